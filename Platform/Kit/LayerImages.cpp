#include "Platform/Kit/LayerImages.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace tq {

namespace {

constexpr double kPointsPerInch = 72;
constexpr double kInchesPerMetre = 1 / 0.0254;

void setPointDensity(QImage &image)
{
    const int dpm = int(std::lround(kPointsPerInch * kInchesPerMetre));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
}

// Whether every pixel's colour channels are zero (a black shadow's premultiplied pixels), so
// that a blur need only move the alpha.
bool colourChannelsAreZero(const QImage &image)
{
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (row[x] & 0x00ffffffu)
                return false;
    }
    return true;
}

// One box pass over each row (horizontal) or column of premultiplied ARGB pixels; with
// `alphaOnly` the colour channels (all zero) are left as they are.
void boxPass(QImage &image, int radius, bool horizontal, bool alphaOnly)
{
    if (radius <= 0)
        return;
    const int w = image.width(), h = image.height();
    const int lines = horizontal ? h : w, length = horizontal ? w : h;
    std::vector<uint32_t> line(static_cast<size_t>(length));
    const int window = 2 * radius + 1;
    const int firstChannel = alphaOnly ? 3 : 0;
    // The pixels are reached through one pointer: scanLine() checks for sharing at every call.
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const qsizetype step = horizontal ? 1 : stride / qsizetype(sizeof(uint32_t));
    for (int l = 0; l < lines; ++l) {
        uint32_t *first = horizontal ? reinterpret_cast<uint32_t *>(bits + l * stride) : reinterpret_cast<uint32_t *>(bits) + l;
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = first[i * step];
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            const uint32_t v = line[size_t(i)];
            for (int c = firstChannel; c < 4; ++c)
                sum[c] += sign * int((v >> (8 * c)) & 0xff);
        };
        // The window around pixel i covers i - radius .. i + radius, within the line.
        for (int i = 0; i < std::min(radius, length); ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            if (i + radius < length)
                add(i + radius, 1);
            uint32_t out = 0;
            for (int c = firstChannel; c < 4; ++c)
                out |= uint32_t(std::clamp(sum[c] / window, 0, 255)) << (8 * c);
            first[i * step] = out;
            if (i - radius >= 0)
                add(i - radius, -1);
        }
    }
}

// A small most-recently-used cache of images made on the main thread, keyed by value.
template <typename Key>
class SharedImages {
public:
    explicit SharedImages(size_t capacity) : myCapacity(capacity) {}
    template <typename Make>
    QImage find(const Key &key, Make make)
    {
        for (auto it = myEntries.begin(); it != myEntries.end(); ++it) {
            if (it->first == key) {
                std::rotate(it, it + 1, myEntries.end());
                return myEntries.back().second;
            }
        }
        QImage image = make();
        if (myEntries.size() >= myCapacity)
            myEntries.erase(myEntries.begin());
        myEntries.emplace_back(key, image);
        return image;
    }

private:
    size_t myCapacity;
    std::vector<std::pair<Key, QImage>> myEntries; // most recent last
};

// A painter on `image` in y-up layer coordinates of `bounds`, as layer backings draw.
void beginLayerPainting(QPainter &p, const Rect &bounds, double devicePixelRatio)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    mapPainterToLayerImage(p, bounds, devicePixelRatio);
}

} // namespace

QPainterPath roundedLayerPath(const Rect &r, double radius)
{
    QPainterPath path;
    const double rr = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (rr > 0)
        path.addRoundedRect(r.toQRectF(), rr, rr);
    else
        path.addRect(r.toQRectF());
    return path;
}

namespace {

// A transparent image of `columns` of a layer image of `size` points, and the bounds (in the
// layer's points, from its left edge) that a painter maps onto it, as mapPainterToLayerImage maps.
QImage newColumnsImage(Size size, const ImageColumns &columns, double devicePixelRatio, Rect &painted)
{
    const Rect whole(0, 0, size.width, size.height);
    if (columns == wholeColumns(size, devicePixelRatio)) {
        painted = whole;
        return newLayerImage(size, devicePixelRatio);
    }
    painted = Rect(columns.first / devicePixelRatio, 0, columns.width() / devicePixelRatio, size.height);
    const int height = int(std::ceil(size.height * devicePixelRatio));
    if (columns.width() <= 0 || columns.width() > kMaximumLayerImageSide || height < 1 || height > kMaximumLayerImageSide)
        return {};
    QImage image(columns.width(), height, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull()) {
        setPointDensity(image);
        image.fill(Qt::transparent);
    }
    return image;
}

} // namespace

ImageColumns wholeColumns(Size size, double devicePixelRatio) { return {0, int(std::ceil(size.width * devicePixelRatio))}; }

ImageColumns preparedColumns(const Rect &bounds, const Rect &visible, double devicePixelRatio)
{
    const ImageColumns whole = wholeColumns(bounds.size, devicePixelRatio);
    const double from = (visible.minX() - bounds.minX()) * devicePixelRatio, to = (visible.maxX() - bounds.minX()) * devicePixelRatio;
    if (whole.end <= kWholeLayerImageColumns || !std::isfinite(from) || !std::isfinite(to))
        return whole;
    const double first = std::floor(std::clamp(from, 0.0, double(whole.end)) / kLayerImageTileColumns) * kLayerImageTileColumns;
    const double end = std::ceil(std::clamp(to, 0.0, double(whole.end)) / kLayerImageTileColumns) * kLayerImageTileColumns;
    const ImageColumns near{int(first), std::min(whole.end, int(end))};
    return near.end > near.first ? near : ImageColumns{0, 0};
}

std::vector<ImageColumns> columnTiles(const ImageColumns &columns, bool tiled)
{
    std::vector<ImageColumns> tiles;
    if (!tiled) {
        if (columns.width() > 0)
            tiles.push_back(columns);
        return tiles;
    }
    for (int first = columns.first; first < columns.end;) {
        const int end = std::min(columns.end, (first / kLayerImageTileColumns + 1) * kLayerImageTileColumns);
        tiles.push_back({first, end});
        first = end;
    }
    return tiles;
}

Rect columnsRect(const Rect &bounds, const ImageColumns &columns, double devicePixelRatio)
{
    if (columns == wholeColumns(bounds.size, devicePixelRatio))
        return bounds;
    return Rect(bounds.minX() + columns.first / devicePixelRatio, bounds.minY(), columns.width() / devicePixelRatio, bounds.height());
}

QImage sharedRoundedShape(Size size, double cornerRadius, const QColor &color, double borderWidth, double devicePixelRatio,
                          std::optional<ImageColumns> columns)
{
    struct Key {
        double w, h, corner, border, dpr;
        QRgb color;
        ImageColumns columns;
        bool operator==(const Key &) const = default;
    };
    const ImageColumns made = columns.value_or(wholeColumns(size, devicePixelRatio));
    static SharedImages<Key> cache(kSharedRoundedShapeEntries);
    return cache.find(Key{size.width, size.height, cornerRadius, borderWidth, devicePixelRatio, color.rgba(), made}, [&] {
        Rect painted;
        QImage image = newColumnsImage(size, made, devicePixelRatio, painted);
        if (image.isNull())
            return image;
        const Rect b(0, 0, size.width, size.height);
        QPainter p(&image);
        beginLayerPainting(p, painted, devicePixelRatio);
        if (borderWidth > 0) {
            QPen pen(color, borderWidth);
            pen.setJoinStyle(Qt::MiterJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(roundedLayerPath(b.insetBy(borderWidth / 2, borderWidth / 2), std::max(0.0, cornerRadius - borderWidth / 2)));
        } else {
            p.fillPath(roundedLayerPath(b, cornerRadius), color);
        }
        return image;
    });
}

QImage sharedMaskedContents(const QImage &contents, ContentsGravity gravity, Size size, double cornerRadius, double devicePixelRatio,
                            std::optional<ImageColumns> columns)
{
    struct Key {
        qint64 contents;
        int gravity;
        double w, h, corner, dpr;
        ImageColumns columns;
        bool operator==(const Key &) const = default;
    };
    const ImageColumns made = columns.value_or(wholeColumns(size, devicePixelRatio));
    static SharedImages<Key> cache(kSharedScaledImageEntries);
    return cache.find(Key{contents.cacheKey(), int(gravity), size.width, size.height, cornerRadius, devicePixelRatio, made}, [&] {
        Rect painted;
        QImage image = newColumnsImage(size, made, devicePixelRatio, painted);
        if (image.isNull() || contents.isNull())
            return image;
        const Rect b(0, 0, size.width, size.height);
        const Rect target = contentsRect(gravity, b, Size(contents.width(), contents.height()));
        const QSize pixels(std::max(1, int(std::lround(target.width() * devicePixelRatio))),
                           std::max(1, int(std::lround(target.height() * devicePixelRatio))));
        // Only what lies within the bounds (and the columns made) is scaled: a poster filling a
        // long body overflows it far above and below.
        const ScaledContentsPart part = scaledContentsPart(target, pixels, b.intersection(painted));
        QPainter p(&image);
        beginLayerPainting(p, painted, devicePixelRatio);
        p.setClipPath(roundedLayerPath(b, cornerRadius), Qt::IntersectClip);
        drawImageInRect(p, part.rect, scaledImagePart(contents, pixels, part.pixels));
        return image;
    });
}

Rect trimTransparentMargins(QImage &image, const Rect &target, double devicePixelRatio)
{
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied
        || std::abs(target.width() * devicePixelRatio - image.width()) > 1e-9
        || std::abs(target.height() * devicePixelRatio - image.height()) > 1e-9)
        return target;
    // Each row is searched from both ends (QImage's accessors are calls: read once).
    const int w = image.width(), h = image.height();
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int first = 0;
        while (first < w && qAlpha(row[first]) == 0)
            ++first;
        if (first == w)
            continue;
        int last = w - 1;
        while (qAlpha(row[last]) == 0)
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (right < 0 || (left == 0 && top == 0 && right == w - 1 && bottom == h - 1))
        return target;
    const QRect kept(left, top, right - left + 1, bottom - top + 1);
    image = image.copy(kept);
    const double s = 1 / devicePixelRatio;
    return Rect(target.minX() + kept.left() * s, target.maxY() - (kept.bottom() + 1) * s, kept.width() * s, kept.height() * s);
}

bool fitsLayerImage(Size size, double devicePixelRatio)
{
    const double w = std::ceil(size.width * devicePixelRatio), h = std::ceil(size.height * devicePixelRatio);
    return w <= kMaximumLayerImageSide && h <= kMaximumLayerImageSide;
}

QImage newUnclearedLayerImage(Size size, double devicePixelRatio)
{
    const double w = std::ceil(size.width * devicePixelRatio), h = std::ceil(size.height * devicePixelRatio);
    if (!(w >= 1 && h >= 1) || w > kMaximumLayerImageSide || h > kMaximumLayerImageSide)
        return {};
    QImage image(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        setPointDensity(image);
    return image;
}

QImage newLayerImage(Size size, double devicePixelRatio)
{
    QImage image = newUnclearedLayerImage(size, devicePixelRatio);
    if (!image.isNull())
        image.fill(Qt::transparent);
    return image;
}

void mapPainterToLayerImage(QPainter &painter, const Rect &bounds, double devicePixelRatio)
{
    painter.scale(devicePixelRatio, devicePixelRatio);
    painter.translate(-bounds.minX(), bounds.maxY());
    painter.scale(1, -1);
}

QPaintDevice *pointMetricsDevice()
{
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        setPointDensity(image);
        return image;
    }();
    return &device;
}

Rect contentsRect(ContentsGravity gravity, const Rect &bounds, Size imageSize)
{
    const double bw = bounds.width(), bh = bounds.height();
    const double iw = std::max(1.0, imageSize.width), ih = std::max(1.0, imageSize.height);
    double w = iw, h = ih;
    switch (gravity) {
    case ContentsGravity::Resize:
        return bounds;
    case ContentsGravity::ResizeAspect: {
        const double s = std::min(bw / iw, bh / ih);
        w = iw * s;
        h = ih * s;
        break;
    }
    case ContentsGravity::ResizeAspectFill: {
        const double s = std::max(bw / iw, bh / ih);
        w = iw * s;
        h = ih * s;
        break;
    }
    default:
        break;
    }
    double x = bounds.minX() + (bw - w) / 2, y = bounds.minY() + (bh - h) / 2;
    if (gravity == ContentsGravity::Top)
        y = bounds.maxY() - h;
    else if (gravity == ContentsGravity::Bottom)
        y = bounds.minY();
    else if (gravity == ContentsGravity::Left)
        x = bounds.minX();
    else if (gravity == ContentsGravity::Right)
        x = bounds.maxX() - w;
    return Rect(x, y, w, h);
}

QImage sharedScaledImage(const QImage &image, QSize pixels)
{
    struct Key {
        qint64 image;
        QSize pixels;
        bool operator==(const Key &) const = default;
    };
    if (pixels.width() > kMaximumLayerImageSide || pixels.height() > kMaximumLayerImageSide)
        return {};
    static SharedImages<Key> cache(kSharedScaledImageEntries);
    return cache.find(Key{image.cacheKey(), pixels}, [&] {
        return image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    });
}

namespace {

// The formats Qt's smooth scaling works on as they are, four bytes a pixel, each byte mixed
// alone: smoothlyEnlarged gives its very pixels on them.
bool smoothlyScaledAsStored(QImage::Format format)
{
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32 || format == QImage::Format_RGBX8888
           || format == QImage::Format_RGBA8888_Premultiplied;
}

// Qt scales other formats (straight alpha, 24-bit, grey) by painting them transformed into an
// image of their format; the part is painted so, moved by its offset (which places a few
// pixels' filter weights a rounding apart: at most two levels from the whole's).
QImage paintedScaledPart(const QImage &image, QSize pixels, QRect part)
{
    QImage out(part.size(), image.format());
    if (out.isNull())
        return out;
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(-part.x(), -part.y());
    p.scale(double(pixels.width()) / image.width(), double(pixels.height()) / image.height());
    p.drawImage(QPoint(0, 0), image);
    p.end();
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

QImage scaledImagePart(const QImage &image, QSize pixels, QRect part)
{
    part &= QRect(QPoint(0, 0), pixels);
    if (part.isEmpty() || pixels.width() > kMaximumLayerImageSide || pixels.height() > kMaximumLayerImageSide || image.isNull())
        return {};
    if (part == QRect(QPoint(0, 0), pixels))
        return sharedScaledImage(image, pixels);
    const bool enlarging = pixels.width() >= image.width() && pixels.height() >= image.height();
    // A reduction is at most the image's own size scaled whole; palettes are scaled by Qt only.
    if (!enlarging || image.depth() < 16)
        return sharedScaledImage(image, pixels).copy(part);
    if (smoothlyScaledAsStored(image.format()))
        return smoothlyEnlargedPart(image, pixels, part).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return paintedScaledPart(image, pixels, part);
}

QImage sharedScaledImagePart(const QImage &image, QSize pixels, QRect part)
{
    struct Key {
        qint64 image;
        QSize pixels;
        QRect part;
        bool operator==(const Key &) const = default;
    };
    part &= QRect(QPoint(0, 0), pixels);
    if (part == QRect(QPoint(0, 0), pixels))
        return sharedScaledImage(image, pixels);
    static SharedImages<Key> cache(kSharedScaledImageEntries);
    return cache.find(Key{image.cacheKey(), pixels, part}, [&] { return scaledImagePart(image, pixels, part); });
}

ScaledContentsPart scaledContentsPart(const Rect &target, QSize pixels, const Rect &area)
{
    // Two pixels beyond the cut on each side: the painter's filtering near the area's edge
    // reads the neighbours it reads in the whole.
    constexpr int kFilterMarginPixels = 2;
    const QRect whole(QPoint(0, 0), pixels);
    const Rect shown = target.intersection(area);
    if (shown.isEmpty() || target.isEmpty() || pixels.isEmpty())
        return {};
    const double kx = pixels.width() / target.width(), ky = pixels.height() / target.height();
    const int x0 = std::max(0, int(std::floor((shown.minX() - target.minX()) * kx)) - kFilterMarginPixels);
    const int x1 = std::min(pixels.width(), int(std::ceil((shown.maxX() - target.minX()) * kx)) + kFilterMarginPixels);
    const int y0 = std::max(0, int(std::floor((target.maxY() - shown.maxY()) * ky)) - kFilterMarginPixels);
    const int y1 = std::min(pixels.height(), int(std::ceil((target.maxY() - shown.minY()) * ky)) + kFilterMarginPixels);
    if (x1 <= x0 || y1 <= y0)
        return {};
    const QRect part(x0, y0, x1 - x0, y1 - y0);
    if (part == whole)
        return {whole, target};
    return {part, Rect(target.minX() + x0 / kx, target.maxY() - y1 / ky, (x1 - x0) / kx, (y1 - y0) / ky)};
}

namespace {

// The blurred corners of the last few shadow sizes made (SmallKey below).
constexpr size_t kSmallShadowEntries = 16;

// The shadow of a rounded rect of `size` points, from one of the least size that holds all of
// its corners: the rows and columns between them are alike (each pixel the blur of the same
// neighbourhood), so the middle row and column of the small one stretch to any size. The cut
// is whole device pixels, so the far edges keep their place on the pixel grid.
QImage stretchedRoundedShadow(Size size, double cornerRadius, const QColor &color, double radius, double pad, double devicePixelRatio,
                              std::optional<ImageColumns> columns)
{
    const int width = int(std::ceil(size.width * devicePixelRatio)), height = int(std::ceil(size.height * devicePixelRatio));
    const int padPixels = int(pad * devicePixelRatio);
    if (width <= 0 || height <= 0 || width + 2 * padPixels > kMaximumLayerImageSide || height + 2 * padPixels > kMaximumLayerImageSide)
        return {};
    // From an edge of the shape, how far in its corner and the blur (a wide one on a copy up to
    // kShadowDownscaleLimit times smaller, enlarged again) still tell one row from the next.
    const int reach = int(std::ceil((std::max(0.0, cornerRadius) + 2 * radius) * devicePixelRatio)) + 2 * kShadowDownscaleLimit + 2;
    const int cutX = std::max(0, width - 2 * reach - 1), cutY = std::max(0, height - 2 * reach - 1);
    // The tiles of a wide body's shadow (each a part of the same stretch) blur it once.
    struct SmallKey {
        double w, h, corner, radius, pad, dpr;
        QRgb color;
        bool operator==(const SmallKey &) const = default;
    };
    static SharedImages<SmallKey> smallShadows(kSmallShadowEntries);
    const QImage small = smallShadows.find(SmallKey{size.width, size.height, cornerRadius, radius, pad, devicePixelRatio, color.rgba()}, [&] {
        QImage shape(width - cutX, height - cutY, QImage::Format_ARGB32_Premultiplied);
        if (shape.isNull())
            return shape;
        shape.fill(Qt::transparent);
        {
            QPainter p(&shape);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(devicePixelRatio, devicePixelRatio);
            const Rect r(0, 0, size.width - cutX / devicePixelRatio, size.height - cutY / devicePixelRatio);
            p.fillPath(roundedLayerPath(r, cornerRadius), Qt::black);
        }
        return makeShadowImage(shape, color, radius, pad, devicePixelRatio);
    });
    const int fullWidth = small.width() + cutX;
    const ImageColumns made = columns ? ImageColumns{std::clamp(columns->first, 0, fullWidth), std::clamp(columns->end, 0, fullWidth)}
                                      : ImageColumns{0, fullWidth};
    if (small.isNull() || made.width() <= 0)
        return {};
    if (cutX == 0 && cutY == 0)
        return made.width() == fullWidth ? small : small.copy(made.first, 0, made.width(), small.height());
    QImage out(made.width(), small.height() + cutY, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    const int midX = padPixels + reach, midY = padPixels + reach;   // a straight column and row of the small one
    // Columns of the whole: left of the middle as they are, then the middle one repeated, then
    // the rest moved by the cut.
    const int repeatedEnd = cutX > 0 ? midX + cutX + 1 : 0;
    const int leftEnd = std::clamp(cutX > 0 ? midX : fullWidth, made.first, made.end);
    const int middleEnd = std::clamp(repeatedEnd, leftEnd, made.end);
    for (int y = 0; y < out.height(); ++y) {
        const int from = cutY == 0 || y <= midY ? y : std::max(midY, y - cutY);
        const auto *in = reinterpret_cast<const QRgb *>(small.constScanLine(from));
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        const auto at = [&](int column) { return row + (column - made.first); };   // by the whole's columns
        std::copy(in + made.first, in + leftEnd, at(made.first));
        if (middleEnd > leftEnd)   // the middle column exists only where the width was cut
            std::fill(at(leftEnd), at(middleEnd), in[midX]);
        if (middleEnd < made.end)
            std::copy(in + middleEnd - cutX, in + made.end - cutX, at(middleEnd));
    }
    return out;
}

} // namespace

QImage sharedRoundedShadow(Size size, double cornerRadius, const QColor &color, double radius, double pad, double devicePixelRatio,
                           std::optional<ImageColumns> columns)
{
    // Bodies of one size and look share their shadow (a row of equal clips renders it once);
    // a new size (a zoom, a body sliding) costs a stretch, not a blur.
    struct Key {
        double w, h, corner, radius, pad, dpr;
        QRgb color;
        std::optional<ImageColumns> columns;
        bool operator==(const Key &) const = default;
    };
    static SharedImages<Key> cache(kSharedShadowCacheEntries);
    return cache.find(Key{size.width, size.height, cornerRadius, radius, pad, devicePixelRatio, color.rgba(), columns},
                      [&] { return stretchedRoundedShadow(size, cornerRadius, color, radius, pad, devicePixelRatio, columns); });
}

namespace {

// Per channel a × (256 − t) / 256 + b × t / 256 of two premultiplied pixels, t in 0 … 256.
inline QRgb mix256(QRgb a, QRgb b, uint t)
{
    const uint s = 256 - t;
    uint lo = (a & 0xff00ff) * s + (b & 0xff00ff) * t;
    lo = (lo >> 8) & 0xff00ff;
    const uint hi = (((a >> 8) & 0xff00ff) * s + ((b >> 8) & 0xff00ff) * t) & 0xff00ff00;
    return hi | lo;
}

// Where each of `to` samples falls in `from` (the source index, and its weight towards the next
// in 256ths), in 16.16 fixed point from the samples' centres, the way Qt's smooth scaling places
// them when it enlarges.
void enlargingSamples(int from, int to, std::vector<int> &index, std::vector<int> &weight)
{
    index.resize(size_t(to));
    weight.resize(size_t(to));
    qint64 at = 0x8000 * qint64(from) / to - 0x8000;
    const qint64 step = (qint64(from) << 16) / to;
    for (int i = 0; i < to; ++i, at += step) {
        const int pos = int(at >> 16);
        index[size_t(i)] = std::max(0, pos);
        weight[size_t(i)] = pos < 0 || pos >= from - 1 ? 0 : int((at >> 8) & 0xff);
    }
}

} // namespace

QImage smoothlyEnlarged(const QImage &image, QSize size, bool alphaOnly)
{
    return smoothlyEnlargedPart(image, size, QRect(QPoint(0, 0), size), alphaOnly);
}

QImage smoothlyEnlargedPart(const QImage &image, QSize size, QRect part, bool alphaOnly)
{
    part &= QRect(QPoint(0, 0), size);
    if (!smoothlyScaledAsStored(image.format()) || size.width() < image.width() || size.height() < image.height() || image.isNull())
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied).copy(part);
    if (part.isEmpty())
        return {};
    QImage out(part.size(), image.format());
    if (out.isNull())
        return out;
    std::vector<int> xs, xw, ys, yw;
    enlargingSamples(image.width(), size.width(), xs, xw);
    enlargingSamples(image.height(), size.height(), ys, yw);
    // Down the columns first, then across, as Qt rounds: each row mixes its two source rows
    // once per source column the part reads. Without colour only the alpha is mixed (zeros mix
    // to zero).
    const int left = part.left(), right = part.right();
    const size_t firstColumn = size_t(xs[size_t(left)]);
    const size_t endColumn = std::min(size_t(image.width()), size_t(xs[size_t(right)]) + 2);
    std::vector<QRgb> column(size_t(image.width()));
    std::vector<uint> alpha(size_t(image.width()));
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const auto *upper = reinterpret_cast<const QRgb *>(image.constScanLine(ys[size_t(y)]));
        const auto *lower = yw[size_t(y)] > 0 ? reinterpret_cast<const QRgb *>(image.constScanLine(ys[size_t(y)] + 1)) : upper;
        const uint ty = uint(yw[size_t(y)]);
        auto *to = reinterpret_cast<QRgb *>(out.scanLine(y - part.top()));
        if (alphaOnly) {
            for (size_t c = firstColumn; c < endColumn; ++c)
                alpha[c] = ((upper[c] >> 24) * (256 - ty) + (lower[c] >> 24) * ty) >> 8;
            const uint *a = alpha.data();
            for (int x = left; x <= right; ++x) {
                const int i = xs[size_t(x)];
                const uint tx = uint(xw[size_t(x)]);
                to[x - left] = (tx > 0 ? (a[i] * (256 - tx) + a[i + 1] * tx) >> 8 : a[i]) << 24;
            }
            continue;
        }
        for (size_t c = firstColumn; c < endColumn; ++c)
            column[c] = ty > 0 ? mix256(upper[c], lower[c], ty) : upper[c];
        const QRgb *mixed = column.data();
        for (int x = left; x <= right; ++x) {
            const int i = xs[size_t(x)];
            const uint tx = uint(xw[size_t(x)]);
            to[x - left] = tx > 0 ? mix256(mixed[i], mixed[i + 1], tx) : mixed[i];
        }
    }
    return out;
}

QImage makeShadowImage(const QImage &shape, const QColor &color, double radius, double pad, double devicePixelRatio)
{
    if (shape.isNull())
        return {};
    QImage out(shape.width() + int(2 * pad * devicePixelRatio), shape.height() + int(2 * pad * devicePixelRatio),
               QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    out.fill(Qt::transparent);
    const int at = int(pad * devicePixelRatio);
    if (color.red() == 0 && color.green() == 0 && color.blue() == 0 && shape.format() == QImage::Format_ARGB32_Premultiplied) {
        // Black: the shape's alpha with no colour, which is what the painter's source-in fill
        // below leaves, without a painter.
        for (int y = 0; y < shape.height(); ++y) {
            const auto *from = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
            auto *to = reinterpret_cast<QRgb *>(out.scanLine(y + at)) + at;
            for (int x = 0, w = shape.width(); x < w; ++x)
                to[x] = from[x] & 0xff000000u;
        }
    } else {
        QPainter p(&out);
        p.drawImage(at, at, shape);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(out.rect(), QColor(color.red(), color.green(), color.blue()));
    }
    // Three box passes approximate a gaussian whose deviation is half the radius; wide blurs
    // run on a smaller copy, which the blur's own softness hides when scaled back.
    const double pixels = radius * devicePixelRatio;
    const int factor = std::clamp(int(pixels / 2), 1, kShadowDownscaleLimit);
    QImage work = factor > 1 ? out.scaled(std::max(1, out.width() / factor), std::max(1, out.height() / factor), Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation)
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                             : out;
    const double sigma = pixels / factor / 2;
    const int box = int(std::lround(std::sqrt(4 * sigma * sigma + 1) / 2));
    const bool alphaOnly = colourChannelsAreZero(work);
    for (int i = 0; i < 3; ++i) {
        boxPass(work, box, true, alphaOnly);
        boxPass(work, box, false, alphaOnly);
    }
    if (factor > 1)
        out = smoothlyEnlarged(work, out.size(), alphaOnly);
    else
        out = work;
    if (color.alphaF() < 1) {
        QPainter p(&out);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(out.rect(), QColor(0, 0, 0, color.alpha()));
    }
    return out;
}

} // namespace tq
