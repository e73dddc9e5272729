#pragma once
// Source bitmaps: pixel memory wrapped as an image node without copying. 8-bit layouts are
// decoded into working floats tile by tile; float bitmaps hold working values already and are
// read in place.
#include "Platform/Imaging/Image.h"

#include <QImage>
#include <memory>

namespace tq {

enum class BitmapLayout {
    RGBAf,              // float premultiplied working values
    RGBA8,              // bytes R, G, B, A, straight, encoded
    RGBA8Premultiplied, // bytes R, G, B, A, premultiplied, encoded
    BGRA8,              // QImage::Format_ARGB32 on little-endian machines
    BGRA8Premultiplied, // QImage::Format_ARGB32_Premultiplied
};

struct BitmapData {
    BitmapLayout layout = BitmapLayout::RGBAf;
    int width = 0, height = 0;
    const unsigned char *bytes = nullptr; // first stored row
    std::ptrdiff_t rowBytes = 0;
    bool topDown = false;                 // first stored row is the top one
    QImage keepAlive;                     // the QImage the bytes belong to, if any
    std::shared_ptr<const void> owner;    // or any other owner of the bytes
};

class BitmapNode final : public ImageNode {
public:
    BitmapNode(BitmapData data, int originX, int originY);
    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const override;
    bool directView(const PixelRect &r, PixelView &out, const RenderContext &rc) const override;
    bool isPointwise() const override { return true; }
    // The same memory, seen the same way at the same place.
    bool rendersSameAs(const ImageNode &other) const override;
    const BitmapData &data() const { return myData; }

private:
    const unsigned char *storedRow(int y) const; // y in image space
    BitmapData myData;
    int myX, myY;
};

// Byte positions of R, G, B, A for an 8-bit layout.
const int *byteOrder(BitmapLayout layout);

} // namespace tq
