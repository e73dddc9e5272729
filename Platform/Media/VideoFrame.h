#pragma once
// One decoded picture handed to the canvas: 8-bit premultiplied RGBA, rows top-down, each row
// padded (see bytesPerRow). The pixels are shared between copies (cheap to pass around); image()
// views them without copying.
#include "Platform/Media/MediaTime.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>

namespace tq {

class VideoFrame {
public:
    VideoFrame() = default;
    VideoFrame(int width, int height); // zero-filled (transparent)
    // Pixels left as they come, for writers that fill every one (decoders, renderers).
    static VideoFrame uninitialized(int width, int height);

    bool isNull() const { return !myPixels; }
    // True when no other frame shares the pixels: a writer may then reuse them.
    bool isUnshared() const { return myPixels && myPixels.use_count() == 1; }
    int width() const { return myWidth; }
    int height() const { return myHeight; }
    QSize size() const { return {myWidth, myHeight}; }
    int bytesPerRow() const { return myBytesPerRow; }
    uint8_t *bits() { return myPixels.get(); }
    const uint8_t *constBits() const { return myPixels.get(); }
    const uint8_t *pixel(int x, int y) const { return constBits() + y * myBytesPerRow + x * 4; }

    // A QImage (Format_RGBA8888_Premultiplied) on the same pixels; it keeps them alive.
    QImage image() const;

    // Movie time of the frame and how long it shows (seconds; 0 when unknown).
    MediaTime time() const { return myTime; }
    void setTime(MediaTime time) { myTime = time; }
    double duration() const { return myDuration; }
    void setDuration(double seconds) { myDuration = seconds; }

    // Rows start at multiples of this many bytes; writers may store past a row's last pixel up to
    // the next row and past the last row into a tail of kTailPadding bytes.
    static constexpr int kRowAlignment = 64;
    static constexpr int kTailPadding = 64;

private:
    VideoFrame(int width, int height, bool zeroed);

    std::shared_ptr<uint8_t[]> myPixels;
    int myWidth = 0;
    int myHeight = 0;
    int myBytesPerRow = 0;
    MediaTime myTime;
    double myDuration = 0;
};

} // namespace tq
