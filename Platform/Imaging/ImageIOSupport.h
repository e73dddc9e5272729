#pragma once
// Helpers the image readers and writers share (ImageIO.cpp, TiffIO.cpp, GifIO.cpp,
// ImageDensity.cpp, PdfDocument.cpp); not part of the layer's interface.
#include "Platform/Imaging/ImageIO.h"

#include <QIODevice>

namespace tq {

bool withinDecodeLimits(qint64 w, qint64 h, const ImageDecodeLimits &limits);
// Sets the "too large" error; returns false.
bool failTooLarge(Error *error, qint64 w, qint64 h);
// Colour-managed images brought into sRGB; untagged ones are taken as sRGB already.
QImage toSrgb(QImage image);
// The density stated by the header of a file open on a random-access device.
ImageDensity imageDensityOfDevice(QIODevice &device);

} // namespace tq
