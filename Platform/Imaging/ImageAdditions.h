#pragma once
// Conversions between engine images, QImages (the application's images and bitmaps) and the
// images the program ships or the desktop shows for files:
//   - imageWithCIImage: an image of a size that keeps the recipe and renders it at whatever
//     size it is drawn;
//   - TQCreateCGImage / TQCreateCGImageWithSize: a QImage drawn into a new bitmap of a size,
//     precision and layout;
//   - bitmapWithCIImage: a recipe's extent rendered into an 8-bit bitmap of a size;
//   - CreateCGImageForImageResource: an image resource of the main bundle;
//   - thumbnailImageOfURL: a file's thumbnail (the desktop's thumbnail cache, else our own
//     readers), or the desktop's icon for the file.
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/Image.h"

#include <QColorSpace>
#include <QImage>
#include <QUrl>

namespace tq {

// An image of a size holding one representation: an engine recipe. Resizing keeps the recipe;
// drawing renders the recipe's extent scaled to the size asked for.
class RecipeImage {
public:
    RecipeImage() = default;
    RecipeImage(Image image, Size size) : myImage(std::move(image)), mySize(size) {}

    bool isNull() const { return myImage.isNull(); }
    const Image &ciImage() const { return myImage; }
    Size size() const { return mySize; }
    void setSize(Size size) { mySize = size; }
    // The recipe drawn at `pixels` (its own size when not given), 8-bit premultiplied.
    QImage toQImage(Size pixels = {}, const Context &context = Context::shared()) const;

private:
    Image myImage;
    Size mySize;
};

RecipeImage imageWithCIImage(const Image &image, Size size);

// How the alpha channel of a new bitmap is stored.
enum class BitmapAlphaInfo { PremultipliedLast, PremultipliedFirst, Last, First, NoneSkipLast, NoneSkipFirst };

// `image` drawn, whole and scaled, with copy compositing at full opacity into a new bitmap of
// `size` truncated to whole pixels, with 8, 16 or 32 (float) bits per component, tagged with
// (and converted to) `colorSpace`. A null QImage for a null source, an empty size or one beyond
// the surface budget (Context.h), or bits per component that are none of these.
QImage TQCreateCGImageWithSize(const QImage &image, Size size, int bitsPerComponent, const QColorSpace &colorSpace,
                               BitmapAlphaInfo alphaInfo);
// The same at the image's own size, 8 bits per component, sRGB, premultiplied alpha last.
QImage TQCreateCGImage(const QImage &image);
QImage TQCreateCGImage(const RecipeImage &image);

// A new 8-bit RGBA bitmap (premultiplied, sRGB) of `size` truncated to whole pixels, cleared to
// transparent, with the image's extent drawn into the whole of it through `context` (the shared
// context when null); an infinite image gives its rectangle (0, 0, size). Null for a null
// image, an empty size, one beyond the surface budget (Context.h) or a render that failed.
QImage bitmapWithCIImage(const Image &image, Size size, const Context *context = nullptr);

// The first image of the bundle's image resource of that name (with or without an extension),
// or a null QImage when there is none or it cannot be read.
QImage CreateCGImageForImageResource(const QString &name, const Bundle &bundle = Bundle::main());

// The thumbnail of a local file fitting `size` (never larger than the file's own image), with a
// frame and shadow when `addIconDecor` is set; the image has the thumbnail's own size. When no
// thumbnail can be made, the desktop's icon for the file's type. `cacheFolder` stands for
// the desktop's thumbnail cache ($XDG_CACHE_HOME/thumbnails when empty).
QImage thumbnailImageOfURL(const QUrl &url, Size size, bool addIconDecor, const QString &cacheFolder = {});

} // namespace tq
