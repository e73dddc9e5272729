/*
 * Produces QImages of a requested size from engine recipes, other QImages, bundle resources and
 * local files. Both RecipeImage::toQImage and the recipe form of TQCreateCGImage end in
 * bitmapWithCIImage, which fits the extent to the bitmap and has a context render it. QImages are
 * redrawn with QPainter instead, after a colour conversion. Thumbnails fall through a chain of
 * cached file, decoded file and icon, each step taken only when the one before gave nothing. Bad
 * input and failed renders come back as a null QImage, so results need an isNull() test before
 * use.
 */
#include "Platform/Imaging/ImageAdditions.h"

#include "Platform/Imaging/ImageIO.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

#include <cmath>

namespace tq {

namespace {

// New bitmaps beyond this many pixels a side are refused, not allocated.
// Bitmaps are surfaces of the engine: the same budget holds for them (Context.h).
bool wholePixels(Size size, int &w, int &h, PixelFormat format = PixelFormat::RGBA8)
{
    return fitsSurfaceBudget(size.width, size.height, format, &w, &h);
}

// Qt has a single channel order for 16 and 32 bits per component, so there the First and Last
// variants share a format and only the kind of alpha still matters. Any other bit depth gives
// Format_Invalid, which the caller must test before allocating.
QImage::Format formatFor(int bitsPerComponent, BitmapAlphaInfo info)
{
    using F = QImage::Format;
    switch (bitsPerComponent) {
    case 8:
        switch (info) {
        case BitmapAlphaInfo::PremultipliedLast: return F::Format_RGBA8888_Premultiplied;
        case BitmapAlphaInfo::PremultipliedFirst: return F::Format_ARGB32_Premultiplied;
        case BitmapAlphaInfo::Last: return F::Format_RGBA8888;
        case BitmapAlphaInfo::First: return F::Format_ARGB32;
        case BitmapAlphaInfo::NoneSkipLast: return F::Format_RGBX8888;
        case BitmapAlphaInfo::NoneSkipFirst: return F::Format_RGB32;
        }
        break;
    case 16:
        switch (info) {
        case BitmapAlphaInfo::PremultipliedLast:
        case BitmapAlphaInfo::PremultipliedFirst: return F::Format_RGBA64_Premultiplied;
        case BitmapAlphaInfo::Last:
        case BitmapAlphaInfo::First: return F::Format_RGBA64;
        case BitmapAlphaInfo::NoneSkipLast:
        case BitmapAlphaInfo::NoneSkipFirst: return F::Format_RGBX64;
        }
        break;
    case 32:
        switch (info) {
        case BitmapAlphaInfo::PremultipliedLast:
        case BitmapAlphaInfo::PremultipliedFirst: return F::Format_RGBA32FPx4_Premultiplied;
        case BitmapAlphaInfo::Last:
        case BitmapAlphaInfo::First: return F::Format_RGBA32FPx4;
        case BitmapAlphaInfo::NoneSkipLast:
        case BitmapAlphaInfo::NoneSkipFirst: return F::Format_RGBX32FPx4;
        }
        break;
    default: break;
    }
    return F::Format_Invalid;
}

// The image's extent (or (0, 0, size) for an infinite one) mapped onto (0, 0, w, h).
Image fittedTo(const Image &image, int w, int h)
{
    const Rect e = image.extent();
    // Infinite extents must leave here, before the divisions below: they have no size to scale
    // from, so the recipe is cut at its own scale.
    if (e.isInfinite())
        return image.cropped(Rect(0, 0, w, h));
    if (e.isEmpty() || e.isNull())
        return {};
    // The axes scale independently and the aspect ratio is not kept: a 200 x 100 extent fitted to
    // 50 x 50 gets sx = 0.25 and sy = 0.5.
    const double sx = w / e.size.width, sy = h / e.size.height;
    if (sx == 1 && sy == 1)
        return image.translated(-e.origin.x, -e.origin.y);
    // Clamped before scaling, so that the edges do not fade into the transparent outside.
    return image.clampedToExtent()
        .transformed(AffineMatrix::translation(-e.origin.x, -e.origin.y).concat(AffineMatrix::scale(sx, sy)))
        .cropped(Rect(0, 0, w, h));
}

// ---- thumbnails -----------------------------------------------------------------------------

QString thumbnailCacheFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/thumbnails");
}

// A thumbnail the desktop made for the file, when one exists that is as large as asked and
// still matches the file (same URI, same modification time).
QImage cachedThumbnail(const QString &path, int side, const QString &folder)
{
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    // The desktop's cache names each thumbnail after the MD5 of the file's encoded URI, so the
    // bytes hashed here must be the same ones compared with Thumb::URI below.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
    const qint64 mtime = QFileInfo(path).lastModified().toSecsSinceEpoch();
    static const std::pair<const char *, int> kSizes[] = {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
    for (const auto &[sub, px] : kSizes) {
        // Sizes run upwards, so the smallest sufficient one wins: for side 200, "normal" is
        // skipped and "large" tried first. The 1024 exemption lets requests above every size still
        // use "xx-large"; for side 2000 it is the only folder looked at, and its result is smaller
        // than asked.
        if (px < side && px != 1024)
            continue;
        const QString file = folder + QLatin1Char('/') + QLatin1String(sub) + QLatin1Char('/') + name;
        if (!QFileInfo::exists(file))
            continue;
        ImageDecodeLimits limits;
        limits.maxSide = 4096;
        limits.maxPixels = 4096 * 4096;
        // The keys hold "::", which the reader's text() splits; the decoded image keeps them whole.
        const QImage image = readImageFile(file, nullptr, limits);
        // Modification times are compared in whole seconds, the unit of Thumb::MTime. A stale,
        // foreign or unreadable entry does not end the search; the next larger size may still
        // match.
        if (!image.isNull() && image.text(QStringLiteral("Thumb::URI")).toUtf8() == uri
            && image.text(QStringLiteral("Thumb::MTime")).toLongLong() == mtime)
            return image;
    }
    return {};
}

QImage withIconDecor(const QImage &thumb)
{
    // A white mat with a thin outline and a soft shadow below, inside the thumbnail's own size.
    QImage out(thumb.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const int side = std::max(thumb.width(), thumb.height());
    // For a 256 pixel square this gives a mat of 8 and a shadow of 5: the frame is 251 x 251 and
    // the picture is shrunk to 235 x 235 inside it. The lower bound of 1 keeps both visible when
    // the division gives 0.
    const int mat = std::max(1, side / 32), shadow = std::max(1, side / 48);
    const QRect frame(0, 0, thumb.width() - shadow, thumb.height() - shadow);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The shadow goes first, since the white frame then covers all of it but a strip along the
    // right and bottom edges.
    p.fillRect(frame.translated(shadow, shadow), QColor(0, 0, 0, 70));
    p.fillRect(frame, Qt::white);
    p.drawImage(frame.adjusted(mat, mat, -mat, -mat), thumb);
    p.setPen(QColor(0, 0, 0, 90));
    // A one pixel pen draws a rectangle one pixel wider and higher than its size, so the outline
    // is pulled in to stay on the frame.
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    return out;
}

QImage fileIcon(const QString &path, int side)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (!icon.isNull()) {
        const QImage image = icon.pixmap(side, side).toImage();
        if (!image.isNull())
            return image;
    }
    // No icon theme (a bare session): a plain page with a folded corner.
    QImage page(side, side, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::transparent);
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    // For side 100 the page is 70 x 90 at (15, 5) with a fold of 21.
    const double w = side * 0.7, h = side * 0.9, x = (side - w) / 2, y = (side - h) / 2, fold = w * 0.3;
    QPainterPath outline;
    outline.moveTo(x, y);
    outline.lineTo(x + w - fold, y);
    outline.lineTo(x + w, y + fold);
    outline.lineTo(x + w, y + h);
    outline.lineTo(x, y + h);
    outline.closeSubpath();
    p.setPen(QPen(QColor(120, 120, 120), std::max(1.0, side / 64.0)));
    p.setBrush(Qt::white);
    p.drawPath(outline);
    p.drawLine(QPointF(x + w - fold, y), QPointF(x + w - fold, y + fold));
    p.drawLine(QPointF(x + w - fold, y + fold), QPointF(x + w, y + fold));
    return page;
}

} // namespace

QImage RecipeImage::toQImage(Size pixels, const Context &context) const
{
    // One missing dimension discards both, so a caller cannot give only a width and have the
    // height derived.
    if (pixels.width <= 0 || pixels.height <= 0)
        pixels = mySize;
    return bitmapWithCIImage(myImage, pixels, &context).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

RecipeImage imageWithCIImage(const Image &image, Size size) { return RecipeImage(image, size); }

QImage TQCreateCGImageWithSize(const QImage &image, Size size, int bitsPerComponent, const QColorSpace &colorSpace,
                               BitmapAlphaInfo alphaInfo)
{
    int w = 0, h = 0;
    const QImage::Format format = formatFor(bitsPerComponent, alphaInfo);
    // Everything is checked before any allocation. Both 16 and 32 bit bitmaps are held to the
    // budget of the float format.
    if (image.isNull() || format == QImage::Format_Invalid
        || !wholePixels(size, w, h, bitsPerComponent > 8 ? PixelFormat::RGBAf : PixelFormat::RGBA8))
        return {};
    QImage source = image;
    // Untagged pixels are sRGB, as everywhere in the engine.
    const QColorSpace target = colorSpace.isValid() ? colorSpace : QColorSpace(QColorSpace::SRgb);
    const QColorSpace from = source.colorSpace().isValid() ? source.colorSpace() : QColorSpace(QColorSpace::SRgb);
    if (from != target) {
        // QPainter does not convert between colour spaces, so the pixels must be converted before
        // drawing. Tagging detaches `source` from the shared data, which leaves the caller's image
        // unchanged.
        source.setColorSpace(from);
        source = source.convertedToColorSpace(target);
    }
    QImage out(w, h, format);
    if (out.isNull())
        return {};
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, w, h), source);
    }
    out.setColorSpace(target);
    return out;
}

QImage TQCreateCGImage(const QImage &image)
{
    return TQCreateCGImageWithSize(image, Size(image.width(), image.height()), 8, QColorSpace(QColorSpace::SRgb),
                                   BitmapAlphaInfo::PremultipliedLast);
}

QImage TQCreateCGImage(const RecipeImage &image)
{
    int w = 0, h = 0;
    if (image.isNull() || !wholePixels(image.size(), w, h))
        return {};
    return bitmapWithCIImage(image.ciImage(), image.size());
}

QImage bitmapWithCIImage(const Image &image, Size size, const Context *context)
{
    int w = 0, h = 0;
    if (image.isNull() || !wholePixels(size, w, h))
        return {};
    QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull())
        return {};
    out.fill(Qt::transparent);
    const Context &c = context ? *context : Context::shared();
    // A non-null image with an empty extent gives a null `fitted`; the render is then skipped and
    // the cleared, transparent bitmap is returned as a valid result.
    const Image fitted = fittedTo(image, w, h);
    // A render that fails is no bitmap, not a transparent one.
    if (fitted && !c.render(fitted, Rect(0, 0, w, h), out.bits(), out.bytesPerLine(), PixelFormat::RGBA8))
        return {};
    out.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return out;
}

QImage CreateCGImageForImageResource(const QString &name, const Bundle &bundle)
{
    static const char *const kTypes[] = {"png", "tiff", "tif", "jpg", "jpeg", "gif", "bmp", "jp2", "pdf"};
    // The name is first tried as it stands, for names that carry their extension. A directory of
    // that name does not count. Otherwise the order of kTypes decides: with both logo.png and
    // logo.jpg present, "logo" gives the PNG.
    QString path = bundle.pathForResource(name, {});
    if (path.isEmpty() || QFileInfo(path).isDir()) {
        path.clear();
        for (const char *type : kTypes) {
            path = bundle.pathForResource(name, QLatin1String(type));
            if (!path.isEmpty())
                break;
        }
    }
    if (path.isEmpty())
        return {};
    return readImageFile(path);
}

QImage thumbnailImageOfURL(const QUrl &url, Size size, bool addIconDecor, const QString &cacheFolder)
{
    // The longer side picks the cache size and the icon size: 300.7 x 200 gives 300, and an empty
    // size gives 1.
    const int side = int(std::clamp(std::floor(std::max(size.width, size.height)), 1.0, 4096.0));
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    // A URL that is not local gives a null image, while a missing file or a directory still gets
    // an icon.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return path.isEmpty() ? QImage() : fileIcon(path, side);
    QImage thumb = cachedThumbnail(path, side, cacheFolder.isEmpty() ? thumbnailCacheFolder() : cacheFolder);
    if (thumb.isNull()) {
        // Our own readers, with limits a thumbnail can afford.
        ImageDecodeLimits limits;
        limits.maxPixels = qint64(12000) * 12000;
        thumb = readImageFile(path, nullptr, limits);
    }
    // Icons return before the decoration step, so addIconDecor has no effect on them.
    if (thumb.isNull())
        return fileIcon(path, side);
    const int w = int(std::floor(std::max(1.0, size.width))), h = int(std::floor(std::max(1.0, size.height)));
    // Only shrinks: a 1000 x 500 image asked for at 200 x 200 becomes 200 x 100, while a smaller
    // one keeps its size.
    if (thumb.width() > w || thumb.height() > h)
        thumb = thumb.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    thumb = thumb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return addIconDecor ? withIconDecor(thumb) : thumb;
}

} // namespace tq
