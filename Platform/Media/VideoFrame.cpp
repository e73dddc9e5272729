#include "Platform/Media/VideoFrame.h"

namespace tq {

VideoFrame::VideoFrame(int width, int height)
    : myWidth(std::max(0, width)), myHeight(std::max(0, height)), myBytesPerRow(std::max(0, width) * 4)
{
    myPixels = std::make_shared<std::vector<uint8_t>>(size_t(myBytesPerRow) * size_t(myHeight), 0);
}

QImage VideoFrame::image() const
{
    if (!myPixels || myWidth == 0 || myHeight == 0)
        return {};
    auto *keeper = new std::shared_ptr<std::vector<uint8_t>>(myPixels);
    return QImage(static_cast<const uchar *>(myPixels->data()), myWidth, myHeight, myBytesPerRow, QImage::Format_RGBA8888_Premultiplied,
                  [](void *info) { delete static_cast<std::shared_ptr<std::vector<uint8_t>> *>(info); }, keeper);
}

} // namespace tq
