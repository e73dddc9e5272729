#include "Platform/Kit/LayerImages.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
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

// One box pass over each row (horizontal) or column of premultiplied ARGB pixels.
void boxPass(QImage &image, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    const int w = image.width(), h = image.height();
    const int lines = horizontal ? h : w, length = horizontal ? w : h;
    std::vector<uint32_t> line(static_cast<size_t>(length));
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        auto px = [&](int i) -> uint32_t & {
            return horizontal ? reinterpret_cast<uint32_t *>(image.scanLine(l))[i] : reinterpret_cast<uint32_t *>(image.scanLine(i))[l];
        };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = px(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const uint32_t v = line[size_t(i)];
            for (int c = 0; c < 4; ++c)
                sum[c] += sign * int((v >> (8 * c)) & 0xff);
        };
        for (int i = -radius; i < radius; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            add(i + radius, 1);
            uint32_t out = 0;
            for (int c = 0; c < 4; ++c)
                out |= uint32_t(std::clamp(sum[c] / window, 0, 255)) << (8 * c);
            px(i) = out;
            add(i - radius, -1);
        }
    }
}

} // namespace

QImage newLayerImage(Size size, double devicePixelRatio)
{
    const double w = std::ceil(size.width * devicePixelRatio), h = std::ceil(size.height * devicePixelRatio);
    if (!(w >= 1 && h >= 1) || w > kMaximumLayerImageSide || h > kMaximumLayerImageSide)
        return {};
    QImage image(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    setPointDensity(image);
    return image;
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
    struct Entry {
        qint64 key;
        QSize size;
        QImage scaled;
    };
    static std::vector<Entry> cache; // most recent last
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->key == image.cacheKey() && it->size == pixels) {
            std::rotate(it, it + 1, cache.end());
            return cache.back().scaled;
        }
    }
    QImage scaled = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (cache.size() >= size_t(kSharedScaledImageEntries))
        cache.erase(cache.begin());
    cache.push_back({image.cacheKey(), pixels, scaled});
    return scaled;
}

QImage sharedRoundedShadow(Size size, double cornerRadius, const QColor &color, double radius, double pad, double devicePixelRatio,
                           const std::function<QImage()> &shape)
{
    // Bodies of one size and look share their shadow (a row of equal clips renders it once).
    struct Key {
        double w, h, corner, radius, pad, dpr;
        QRgb color;
        bool operator==(const Key &) const = default;
    };
    static std::vector<std::pair<Key, QImage>> cache; // most recent last
    const Key key{size.width, size.height, cornerRadius, radius, pad, devicePixelRatio, color.rgba()};
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->first == key) {
            std::rotate(it, it + 1, cache.end());
            return cache.back().second;
        }
    }
    QImage image = makeShadowImage(shape(), color, radius, pad, devicePixelRatio);
    if (cache.size() >= size_t(kSharedShadowCacheEntries))
        cache.erase(cache.begin());
    cache.emplace_back(key, image);
    return image;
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
    {
        QPainter p(&out);
        p.drawImage(int(pad * devicePixelRatio), int(pad * devicePixelRatio), shape);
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
    for (int i = 0; i < 3; ++i) {
        boxPass(work, box, true);
        boxPass(work, box, false);
    }
    if (factor > 1)
        out = work.scaled(out.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied);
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
