#pragma once
// The frame tool's wire format for frames: baseline TIFF, uncompressed, one strip of 8-bit
// premultiplied RGBA (associated alpha), little-endian. The reader takes only this layout and
// checks every offset and the image's size against the caller's limits.
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tq::stillcutter {

// Format_RGBA8888_Premultiplied pixels (other formats are converted first).
QByteArray tiffDataFromImage(const QImage &image);
// A null image, with the reason, for data that is not such a TIFF or exceeds maximumSize.
QImage imageFromTiffData(const QByteArray &data, QSize maximumSize, QString *reason = nullptr);

} // namespace tq::stillcutter
