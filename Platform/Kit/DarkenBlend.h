#pragma once
// Darkening an image onto a raster painter's own image, as Qt's CompositionMode_Darken does,
// pixel for pixel, but several times faster: Qt's darken runs a generic per-pixel function that
// costs a timeline frame more than all its other blending (a poster of every clip body darkens).
#include <QImage>
#include <QPainter>

namespace tq {

// Blends `image` (premultiplied ARGB32) into `target`, in the painter's current coordinates,
// with the painter's opacity, clip and darken mode, when the painter draws on a 32-bit image
// with a whole-pixel translation and the image is not scaled. Answers false (having drawn
// nothing) otherwise, and the caller draws through the painter.
bool blendDarkenOntoRasterImage(QPainter &painter, const QRectF &target, const QImage &image);

// One row: Qt's darken of premultiplied pixels, then mixed with the destination by
// `constAlpha` (0–255) as Qt's partial coverage mixes. Exposed for tests.
void darkenRow(quint32 *destination, const quint32 *source, int length, int constAlpha);

} // namespace tq
