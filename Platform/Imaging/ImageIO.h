#pragma once
// Images from files and data, and files from images.
//   - Readers: Qt's for PNG, JPEG, GIF and BMP; libtiff for TIFF (TiffIO.cpp); OpenJPEG for
//     JPEG 2000; poppler for PDF pages (PdfDocument, the one PDF renderer of the system).
//   - Writers: Qt's for PNG, JPEG and BMP; libtiff for TIFF (none, LZW, PackBits or JPEG
//     compression); giflib for GIF (GifIO.cpp); OpenJPEG for JPEG 2000.
//   - The pixel density a file states in its own header (ImageDensity.cpp).
// Every reader checks the declared size before decoding, so a huge or lying file is a clear
// error, never an allocation storm. Failures are imaging errors (ImagingError.h); the texts of
// the file functions name the file.
#include "Platform/Base/BitmapFileType.h"
#include "Platform/Base/Error.h"
#include "Platform/Imaging/Image.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <memory>

namespace tq {

struct ImageDecodeLimits {
    int maxSide = 32768;                      // pixels per side
    qint64 maxPixels = qint64(16384) * 16384; // width x height
};

// A decoded image brought into sRGB; null with `error` set on failure. The image's dots per
// metre are the density the file states (imageDensityOfFile), 72 dpi when it states none.
QImage readImageFile(const QString &path, Error *error = nullptr, const ImageDecodeLimits &limits = {});
QImage readImageData(const QByteArray &data, Error *error = nullptr, const ImageDecodeLimits &limits = {});
// The same as engine images (null on failure).
Image imageFromFile(const QString &path, Error *error = nullptr);
Image imageFromData(const QByteArray &data, Error *error = nullptr);

// ---- pixel density ------------------------------------------------------------------------

// The density of an image whose file says nothing about it.
constexpr double kDefaultImageDensityDpi = 72.0;

struct ImageDensity {
    double x = kDefaultImageDensityDpi; // dots per inch
    double y = kDefaultImageDensityDpi;
    bool fromFile = false;              // the file stated it
    // An image's size in points is its pixel size times this.
    Size pointsPerPixel() const { return Size(72.0 / x, 72.0 / y); }
};

// The density stated in the file's own header: PNG pHYs, JPEG JFIF or EXIF, TIFF resolution.
// The default for other formats, for a header that states none (or an aspect ratio only) and
// for values that are not positive and finite.
ImageDensity imageDensityOfFile(const QString &path);
ImageDensity imageDensityOfData(const QByteArray &data);

// ---- formats ------------------------------------------------------------------------------

bool looksLikeJpeg2000(const QByteArray &head);
QImage decodeJpeg2000(const QByteArray &data, Error *error = nullptr, const ImageDecodeLimits &limits = {});
// JP2 file data; quality in [0, 1], 1 is lossless.
QByteArray encodeJpeg2000(const QImage &image, double quality, Error *error = nullptr);

bool looksLikeTiff(const QByteArray &head);
// The first image of a TIFF file, any compression libtiff reads.
QImage decodeTiff(const QByteArray &data, Error *error = nullptr, const ImageDecodeLimits &limits = {});

enum class TiffCompression { None, LZW, PackBits, JPEG };

struct ImageWriteOptions {
    double quality = 0.9; // JPEG, JPEG 2000 and JPEG-compressed TIFF: 0 to 1
    TiffCompression tiffCompression = TiffCompression::LZW;
    ImageDensity density; // written where the format holds one
};

// 8-bit RGB, with straight alpha when the image has an alpha channel.
QByteArray encodeTiff(const QImage &image, const ImageWriteOptions &options = {}, Error *error = nullptr);
// An 8-bit palette of the image's colours (reduced by median cut beyond 256); pixels with less
// than half opacity become the transparent entry.
QByteArray encodeGif(const QImage &image, Error *error = nullptr);
// The image as a file of the type (BitmapFileType.h); empty with `error` set on failure.
QByteArray encodeImage(const QImage &image, int bitmapFileType, const ImageWriteOptions &options = {},
                       Error *error = nullptr);
// Written aside and renamed into place, so that a failed write leaves an earlier file whole.
[[nodiscard]] bool writeImageFile(const QImage &image, const QString &path, int bitmapFileType, const ImageWriteOptions &options = {},
                    Error *error = nullptr);

// ---- PDF pages ----------------------------------------------------------------------------

bool looksLikePdf(const QByteArray &head);

// A PDF document whose pages render as images within the surface budget (Context.h). The one
// renderer of PDF pages: the image readers and the media layer's PDF movies both use it.
// Rendering is serialised per document, so one document may be shared between threads.
class PdfDocument {
public:
    // Null with `error` set when the data is no readable PDF. A document protected by a password
    // opens, is locked and has no pages to render.
    static std::unique_ptr<PdfDocument> open(const QString &path, Error *error = nullptr);
    static std::unique_ptr<PdfDocument> openData(const QByteArray &data, const QString &name, Error *error = nullptr);
    ~PdfDocument();

    bool isLocked() const;
    int pageCount() const;
    // In points; empty for a page that does not exist or cannot be read.
    QSizeF pageSize(int pageIndex) const;
    // The page stretched to fill `pixels` (its own shape at pageSize x scale), transparent areas
    // kept white as PDF viewers show them. Null with `error` set for a missing page or a size
    // beyond the budget.
    QImage renderPage(int pageIndex, QSize pixels, Error *error = nullptr, qint64 maxPixels = 0) const;

private:
    struct Data;
    explicit PdfDocument(std::unique_ptr<Data> data);
    std::unique_ptr<Data> d;
};

// The largest size of `size`'s shape (rounded to whole pixels, at least one each way) that
// holds at most `maxPixels`; `size` itself when it fits.
QSize sizeWithinPixelBudget(QSizeF size, qint64 maxPixels);

int pdfPageCount(const QString &path, Error *error = nullptr);
// A PDF page rendered at `scale` pixels per point; refused beyond the limits and the budget.
QImage renderPdfPage(const QString &path, int pageIndex, double scale = 1.0, Error *error = nullptr,
                     const ImageDecodeLimits &limits = {});

} // namespace tq

#include <QStringList>

namespace tq {

// Lower-case file name extensions of the formats readImageFile reads: Qt's image readers
// present at run time, JPEG 2000 and PDF.
QStringList readableImageFileExtensions();

} // namespace tq
