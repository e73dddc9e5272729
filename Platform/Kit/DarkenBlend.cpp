#include "Platform/Kit/DarkenBlend.h"

#include <QPaintEngine>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cmath>

namespace tq {

namespace {

inline int divideBy255(int x) { return (x + (x >> 8) + 0x80) >> 8; }

inline int darkenChannel(int d, int s, int da, int sa) { return divideBy255(std::min(s * da, d * sa) + s * (255 - da) + d * (255 - sa)); }

// x·a + y·b per channel, each product divided by 255 with Qt's rounding.
inline quint32 interpolate255(quint32 x, int a, quint32 y, int b)
{
    quint32 t = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

bool isThirtyTwoBit(QImage::Format f)
{
    return f == QImage::Format_ARGB32_Premultiplied || f == QImage::Format_RGB32;
}

} // namespace

// The loop vectorizes well only with 32-bit multiplies and minimums of SSE4.1 or AVX2: the
// compiler makes a version for each and the loader picks the one this processor runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(SCENIRA_SANITIZED)
__attribute__((target_clones("avx2", "sse4.1", "default")))
#endif
void darkenRow(quint32 *destination, const quint32 *source, int length, int constAlpha)
{
    for (int i = 0; i < length; ++i) {
        const quint32 d = destination[i], s = source[i];
        const int da = int(d >> 24), sa = int(s >> 24);
        const int a = 255 - divideBy255((255 - sa) * (255 - da));
        const int r = darkenChannel(int((d >> 16) & 0xff), int((s >> 16) & 0xff), da, sa);
        const int g = darkenChannel(int((d >> 8) & 0xff), int((s >> 8) & 0xff), da, sa);
        const int b = darkenChannel(int(d & 0xff), int(s & 0xff), da, sa);
        const quint32 result = (quint32(a) << 24) | (quint32(r) << 16) | (quint32(g) << 8) | quint32(b);
        destination[i] = constAlpha >= 255 ? result : interpolate255(result, constAlpha, d, 255 - constAlpha);
    }
}

bool blendDarkenOntoRasterImage(QPainter &painter, const QRectF &target, const QImage &image)
{
    if (painter.compositionMode() != QPainter::CompositionMode_Darken || image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() || engine->paintDevice()->devType() != QInternal::Image)
        return false;
    auto *device = static_cast<QImage *>(engine->paintDevice());
    if (!isThirtyTwoBit(device->format()))
        return false;
    // Only a whole-pixel translation of an unscaled image: anything else Qt samples.
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || target.width() != image.width() || target.height() != image.height())
        return false;
    const double x = target.x() + t.dx(), y = target.y() + t.dy();
    if (x != std::round(x) || y != std::round(y))
        return false;
    const QRect placed(int(x), int(y), image.width(), image.height());

    QRegion area(placed.intersected(device->rect()));
    if (painter.hasClipping()) {
        // Only a clip of one whole-pixel rectangle: curves or fractions would need coverage.
        const QRegion clip = t.map(painter.clipRegion());
        if (clip.rectCount() != 1 || t.mapRect(painter.clipPath().boundingRect()) != QRectF(clip.boundingRect()))
            return false;
        area &= clip;
    }
    const QRegion system = engine->systemClip();
    if (!system.isEmpty())
        area &= system;

    // Qt mixes by its opacity cut to 1/256, then scaled to a span's full coverage.
    const int constAlpha = (255 * int(painter.opacity() * 256)) >> 8;
    if (constAlpha <= 0)
        return true;
    // Written through the bits the engine paints into: scanLine() would detach a shared image.
    uchar *bits = const_cast<uchar *>(device->constBits());
    const qsizetype stride = device->bytesPerLine();
    for (const QRect &r : area) {
        for (int row = r.top(); row <= r.bottom(); ++row) {
            auto *d = reinterpret_cast<quint32 *>(bits + row * stride) + r.left();
            const auto *s = reinterpret_cast<const quint32 *>(image.constScanLine(row - placed.top())) + (r.left() - placed.left());
            darkenRow(d, s, r.width(), constAlpha);
        }
    }
    return true;
}

} // namespace tq
