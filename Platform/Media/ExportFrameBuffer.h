#pragma once
// One frame handed to an export component's video data procedure: an image turned into the
// 'raw ' rows of a, r, g, b bytes the component reads, kept until the next frame.
#include "Platform/Media/ExportComponent.h"

#include <QImage>

#include <vector>

namespace tq {

class ExportFrameBuffer {
public:
    // Copies the image (premultiplied, as the engine's frames are) and points the request at
    // it: data, description, 'vide', one sample at the requested time. The duration per sample
    // is left to the caller.
    void deliver(const QImage &image, ExportFrameRequest &request);

private:
    std::vector<uint8_t> myPixels;
    ExportImageDescription myDescription;
};

} // namespace tq
