#include "Platform/Media/VideoFrame.h"

namespace tq {

VideoFrame::VideoFrame(int width, int height) : VideoFrame(width, height, true) {}

VideoFrame::VideoFrame(int width, int height, bool zeroed)
    : myWidth(std::max(0, width)), myHeight(std::max(0, height)),
      myBytesPerRow((std::max(0, width) * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment)
{
    // FFmpeg's scaler stores whole vectors: up to 32 bytes past a row's last pixel, into the next
    // row (where another slice thread may already have written) and past the last row. Aligned
    // rows and a tail keep those stores inside the frame's own padding.
    // A decoded 1080p frame is 8 MB: clearing it first costs as much as converting it.
    const size_t size = size_t(myBytesPerRow) * size_t(myHeight) + (myHeight > 0 ? kTailPadding : 0);
    myPixels = zeroed ? std::make_shared<uint8_t[]>(size) : std::make_shared_for_overwrite<uint8_t[]>(size);
}

VideoFrame VideoFrame::uninitialized(int width, int height)
{
    return VideoFrame(width, height, false);
}

QImage VideoFrame::image() const
{
    if (!myPixels || myWidth == 0 || myHeight == 0)
        return {};
    auto *keeper = new std::shared_ptr<uint8_t[]>(myPixels);
    return QImage(static_cast<const uchar *>(myPixels.get()), myWidth, myHeight, myBytesPerRow, QImage::Format_RGBA8888_Premultiplied,
                  [](void *info) { delete static_cast<std::shared_ptr<uint8_t[]> *>(info); }, keeper);
}

} // namespace tq
