#pragma once
// The benchmarks' own movies carry their frame's index as a grey block in the middle of each
// frame (tests/Platform/Media/TestMedia). Read back from a composed picture, it tells a step
// that shows a clip's new frame from one that redrew the old picture.
#include "Platform/Base/Geometry.h"
#include "Platform/Media/TestMedia.h"

#include <QImage>
#include <QPoint>

#include <cmath>
#include <cstdlib>

namespace tq::benchstamp {

// A patch is read around the pixel, so that one stray pixel of the encoder's noise cannot name
// a frame; a patch whose channels differ by more than this is no grey block.
constexpr int kPatchRadius = 2;
constexpr int kMaxChannelSpread = 12;

// The index (modulo the stamp's levels) the picture shows around `pixel` (top-left origin),
// -1 when the patch there is not a block's grey.
inline int stampedIndex(const QImage &picture, QPoint pixel)
{
    if (picture.isNull())
        return -1;
    const QImage rgba = picture.format() == QImage::Format_RGBA8888_Premultiplied
                            ? picture
                            : picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    long sum[3] = {};
    int count = 0;
    for (int y = pixel.y() - kPatchRadius; y <= pixel.y() + kPatchRadius; ++y)
        for (int x = pixel.x() - kPatchRadius; x <= pixel.x() + kPatchRadius; ++x) {
            if (x < 0 || y < 0 || x >= rgba.width() || y >= rgba.height())
                return -1;
            const uchar *p = rgba.constScanLine(y) + x * 4;
            if (p[3] != 255)
                return -1; // a block is opaque; anything seen through is not one
            for (int c = 0; c < 3; ++c)
                sum[c] += p[c];
            ++count;
        }
    const int r = int(sum[0] / count), g = int(sum[1] / count), b = int(sum[2] / count);
    if (std::abs(r - g) > kMaxChannelSpread || std::abs(g - b) > kMaxChannelSpread || std::abs(r - b) > kMaxChannelSpread)
        return -1;
    return testmedia::frameIndexOfGrey((r + g + b) / 3);
}

// The pixel (top-left origin) of a bitmap shown at `bitmapRect` in scene coordinates (y up
// unless flipped) that a scene point falls on; (-1, -1), outside every bitmap, while no bitmap
// is shown (an empty rectangle).
inline QPoint pixelOfScenePoint(QSize bitmapSize, const Rect &bitmapRect, bool flipped, Point p)
{
    const Rect r = bitmapRect.standardized();
    const double sx = bitmapSize.width() / r.width(), sy = bitmapSize.height() / r.height();
    const double row = flipped ? (p.y - r.minY()) * sy : (r.maxY() - p.y) * sy;
    const double column = (p.x - r.minX()) * sx;
    // Beyond int's range the conversion is undefined; such a pixel lies outside the bitmap anyway.
    constexpr double kFarOutside = 1e9;
    if (!(std::abs(column) < kFarOutside) || !(std::abs(row) < kFarOutside))
        return QPoint(-1, -1);
    return QPoint(int(std::floor(column)), int(std::floor(row)));
}

// The stamp index frame `frame` of such a movie carries.
inline int stampOfFrame(int frame)
{
    return testmedia::frameIndexOfGrey(int(std::lround((testmedia::lumaOfFrame(frame) - 16) * 255.0 / 219.0)));
}

inline bool showsFrame(const QImage &picture, QPoint pixel, int frame)
{
    const int index = stampedIndex(picture, pixel);
    return index >= 0 && index == stampOfFrame(frame);
}

} // namespace tq::benchstamp
