/*
 * Reorders an image's pixels into a, r, g, b bytes in a buffer of its own and points the request
 * there, which holds only until the next delivery.
 */
#include "Platform/Media/ExportFrameBuffer.h"

#include "Platform/Media/ExportSettings.h"

namespace tq {

void ExportFrameBuffer::deliver(const QImage &image, ExportFrameRequest &request)
{
    const QImage rgba = image.format() == QImage::Format_RGBA8888_Premultiplied
                            ? image
                            : image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int width = rgba.width(), height = rgba.height();
    myPixels.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        // Rows are fetched one by one, as a QImage may pad them; the copy is packed, so 100 pixels
        // take exactly 400 bytes.
        const uint8_t *from = rgba.constScanLine(y);
        uint8_t *to = myPixels.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, from += 4, to += 4) {
            // The bytes come as r, g, b, a; alpha moves to the front.
            to[0] = from[3];
            to[1] = from[0];
            to[2] = from[1];
            to[3] = from[2];
        }
    }
    myDescription.width = width;
    myDescription.height = height;
    myDescription.rowBytes = width * 4;
    myDescription.dataSize = qint64(myPixels.size());
    request.actualTime = request.requestedTime;
    request.data = myPixels.data();
    request.dataSize = myDescription.dataSize;
    request.description = &myDescription;
    request.descriptionType = kSettingsVideo;
    request.actualSampleCount = 1;
}

} // namespace tq
