/*
 * Images are trees of nodes that hold their inputs by shared pointer and make no pixels until a
 * region is asked for. The Image methods only wrap nodes in new nodes; rendering then pulls a
 * rectangle from the root, and each node asks its inputs for the part it needs, down to bitmaps
 * and constants. Nodes reach their inputs through renderNode, which clips to the input's bounds
 * and clears the rest, or through the fetch functions, which may lend stored pixels without a
 * copy. Pixels travel as four premultiplied floats. Temporary buffers come from the context's
 * arena and last until the caller releases its mark.
 */
#include "Platform/Imaging/Image.h"

#include "Platform/Imaging/Bitmap.h"
#include "Platform/Imaging/ColorConversion.h"
#include "Platform/Imaging/Kernel.h"

#include <QColorSpace>
#include <QImage>
#include <cmath>
#include <cstring>

namespace tq {

// ---- rectangles ---------------------------------------------------------------------------

namespace {
// Coordinates stay far inside int range so that growing a rect never overflows.
constexpr double kPixelLimit = 1 << 29;

// Clamps while the value is still a double, because converting a double outside int range to int
// is undefined. 1e12 becomes 536870912.
int clampCoord(double v) { return int(std::clamp(v, -kPixelLimit, kPixelLimit)); }
} // namespace

// The max edges are exclusive, so rects that only touch do not intersect: x 0 to 10 and x 10 to 15
// give the default rect.
PixelRect PixelRect::intersected(const PixelRect &o) const
{
    const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const int x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// An empty rect is skipped, since its position would otherwise stretch the union towards it.
PixelRect PixelRect::united(const PixelRect &o) const
{
    if (isEmpty())
        return o;
    if (o.isEmpty())
        return *this;
    const int x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
}

PixelRect PixelRect::grown(int dx, int dy) const
{
    if (isEmpty())
        return *this;
    return {x - dx, y - dy, w + 2 * dx, h + 2 * dy};
}

// Rounds outwards, so every pixel touched is included: 0.2 to 3.1 becomes 0 to 4. An infinite rect
// becomes a finite one from -2^28 to 2^28, which leaves room to grow or move it within int.
PixelRect PixelRect::covering(const Rect &r)
{
    if (r.isEmpty())
        return {};
    if (r.isInfinite())
        return {-int(kPixelLimit) / 2, -int(kPixelLimit) / 2, int(kPixelLimit), int(kPixelLimit)};
    const Rect s = r.standardized();
    const int x0 = clampCoord(std::floor(s.minX())), y0 = clampCoord(std::floor(s.minY()));
    const int x1 = clampCoord(std::ceil(s.maxX())), y1 = clampCoord(std::ceil(s.maxY()));
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

void MutablePixelView::clear() const
{
    for (int y = rect.y; y < rect.maxY(); ++y)
        std::memset(row(y), 0, sizeof(float) * 4 * std::size_t(rect.w));
}

// ---- tile memory --------------------------------------------------------------------------

float *TileArena::allocate(std::size_t floats)
{
    // At least one pixel, so that an empty request still gets a buffer of its own.
    floats = std::max<std::size_t>(floats, 4);
    if (myUsed == myBlocks.size())
        myBlocks.push_back({});
    Block &b = myBlocks[myUsed];
    if (b.size < floats) {
        // Only a slot not in use is replaced, and its old pixels are lost. Buffers handed out
        // earlier keep their address even when myBlocks grows, because each has its own heap
        // allocation.
        b.data.reset(new float[floats]);
        b.size = floats;
    }
    ++myUsed;
    return b.data.get();
}

// Without zeroed the buffer may hold pixels of an earlier use, so the caller has to write each one
// before reading it.
MutablePixelView TileArena::allocateView(const PixelRect &r, bool zeroed)
{
    const std::size_t n = std::size_t(std::max(r.w, 1)) * std::size_t(std::max(r.h, 1)) * 4;
    float *p = allocate(n);
    if (zeroed)
        std::memset(p, 0, n * sizeof(float));
    return {p, std::ptrdiff_t(r.w) * 4, r};
}

// ---- nodes --------------------------------------------------------------------------------

ImageNode::~ImageNode() = default;

bool ImageNode::directView(const PixelRect &, PixelView &, const RenderContext &) const { return false; }

// Writes every pixel of r: those outside the node's bounds become transparent, and the node's
// render gets a non-empty rect inside its bounds. dst has to start at r.x, because the border
// offsets are counted from there.
void renderNode(const ImageNode &node, const PixelRect &r, const MutablePixelView &dst, RenderContext &rc)
{
    if (r.isEmpty())
        return;
    const PixelRect inner = r.intersected(node.pixelBounds());
    if (inner.isEmpty()) {
        dst.clear();
        return;
    }
    if (inner != r) {
        // Clear only the border that the node does not cover.
        for (int y = r.y; y < r.maxY(); ++y) {
            float *row = dst.row(y);
            if (y < inner.y || y >= inner.maxY()) {
                std::memset(row, 0, sizeof(float) * 4 * std::size_t(r.w));
                continue;
            }
            // With r from x 0 to 10 and inner from 2 to 7, this clears 2 pixels on the left, then
            // 3 starting at pixel 7.
            std::memset(row, 0, sizeof(float) * 4 * std::size_t(inner.x - r.x));
            std::memset(row + std::ptrdiff_t(inner.maxX() - r.x) * 4, 0, sizeof(float) * 4 * std::size_t(r.maxX() - inner.maxX()));
        }
    }
    node.render(inner, dst.sub(inner), rc);
}

// Lends the node's own pixels only when all of r lies in its bounds, since pixels outside must
// read as transparent. Otherwise it renders into an arena buffer. No mark is set here: the caller
// takes one before the call and releases it when done with the view.
PixelView fetchNode(const ImageNode &node, const PixelRect &r, RenderContext &rc)
{
    PixelView v;
    if (r.isEmpty())
        return {nullptr, 0, r};
    if (node.pixelBounds().contains(r) && node.directView(r, v, rc))
        return v;
    const MutablePixelView buf = rc.arena.allocateView(r);
    renderNode(node, r, buf, rc);
    return buf.view();
}

// Like fetchNode, but pixels outside the bounds repeat the nearest edge pixel. With bounds x 0 to
// 10 and r from 8 to 14, only columns 8 and 9 are fetched, and columns 10 to 13 copy column 9.
// Empty bounds have no edge to repeat, so they give transparent pixels.
PixelView fetchNodeClamped(const ImageNode &node, const PixelRect &r, RenderContext &rc)
{
    const PixelRect b = node.pixelBounds();
    if (b.contains(r) || b.isEmpty())
        return fetchNode(node, r, rc);
    // The part of the bounds nearest to r: every coordinate of r clamped into the bounds.
    const int x0 = std::clamp(r.x, b.x, b.maxX() - 1), x1 = std::clamp(r.maxX() - 1, b.x, b.maxX() - 1) + 1;
    const int y0 = std::clamp(r.y, b.y, b.maxY() - 1), y1 = std::clamp(r.maxY() - 1, b.y, b.maxY() - 1) + 1;
    const PixelRect s{x0, y0, x1 - x0, y1 - y0};
    const PixelView src = fetchNode(node, s, rc);
    const MutablePixelView out = rc.arena.allocateView(r);
    for (int y = r.y; y < r.maxY(); ++y) {
        const float *srow = src.row(std::clamp(y, s.y, s.maxY() - 1));
        float *drow = out.row(y);
        for (int x = r.x; x < r.maxX(); ++x) {
            const float *p = srow + std::ptrdiff_t(std::clamp(x, s.x, s.maxX() - 1) - s.x) * 4;
            float *q = drow + std::ptrdiff_t(x - r.x) * 4;
            q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = p[3];
        }
    }
    return out.view();
}

// ---- bitmaps ------------------------------------------------------------------------------

namespace {
constexpr std::ptrdiff_t kCacheLineBytes = 64;
} // namespace

// Entry i is the byte position of channel i in R, G, B, A order: in BGRA, red is read from byte 2
// and blue from byte 0. Alpha is byte 3 in both.
const int *byteOrder(BitmapLayout layout)
{
    static const int rgba[4] = {0, 1, 2, 3};
    static const int bgra[4] = {2, 1, 0, 3};
    return (layout == BitmapLayout::BGRA8 || layout == BitmapLayout::BGRA8Premultiplied) ? bgra : rgba;
}

BitmapNode::BitmapNode(BitmapData data, int originX, int originY)
    : ImageNode(Rect(originX, originY, data.width, data.height)), myData(std::move(data)), myX(originX), myY(originY)
{
}

// Image y grows upwards, so a top-down bitmap is read from its end: with height 10 and origin 0, y
// 0 is stored row 9. y has to lie inside the bitmap, as nothing is checked here.
const unsigned char *BitmapNode::storedRow(int y) const
{
    const int local = y - myY;
    const int stored = myData.topDown ? myData.height - 1 - local : local;
    return myData.bytes + std::ptrdiff_t(stored) * myData.rowBytes;
}

// Only float pixels can be lent, as 8-bit ones need decoding. A top-down bitmap gets a negative
// stride: 160 bytes a row give -40 floats, so stepping up one y goes back one row in memory.
bool BitmapNode::directView(const PixelRect &r, PixelView &out, const RenderContext &) const
{
    if (myData.layout != BitmapLayout::RGBAf)
        return false;
    const std::ptrdiff_t strideFloats = (myData.topDown ? -myData.rowBytes : myData.rowBytes) / std::ptrdiff_t(sizeof(float));
    out.rect = r;
    out.stride = strideFloats;
    out.data = reinterpret_cast<const float *>(storedRow(r.y)) + std::ptrdiff_t(r.x - myX) * 4;
    return true;
}

// Compares the address of the pixels, not their values. Equal pixels stored in two places count as
// different.
bool BitmapNode::rendersSameAs(const ImageNode &other) const
{
    if (this == &other)
        return true;
    const auto *o = dynamic_cast<const BitmapNode *>(&other);
    return o && o->myData.bytes == myData.bytes && o->myData.layout == myData.layout && o->myData.width == myData.width
        && o->myData.height == myData.height && o->myData.rowBytes == myData.rowBytes && o->myData.topDown == myData.topDown
        && o->myX == myX && o->myY == myY;
}

void BitmapNode::render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const
{
    const bool premultiplied = myData.layout == BitmapLayout::RGBA8Premultiplied || myData.layout == BitmapLayout::BGRA8Premultiplied;
    const std::ptrdiff_t pixelBytes = myData.layout == BitmapLayout::RGBAf ? 16 : 4;
    for (int y = r.y; y < r.maxY(); ++y) {
        const unsigned char *row = storedRow(y);
        // Readers go down a region row by row, often one row a call (blurs feed their lines so):
        // the next row's pixels are fetched while this one converts.
        if (y + 1 < myY + myData.height) {
            // The check above keeps this row inside the bitmap. Offsets are in bytes, 16 a pixel
            // for floats and 4 otherwise, so 100 pixels of 8-bit data take 7 fetches of 64 bytes.
            const unsigned char *next = storedRow(y + 1) + std::ptrdiff_t(r.x - myX) * pixelBytes;
            for (std::ptrdiff_t offset = 0; offset < r.w * pixelBytes; offset += kCacheLineBytes)
                __builtin_prefetch(next + offset);
        }
        if (myData.layout == BitmapLayout::RGBAf) {
            std::memcpy(dst.row(y), reinterpret_cast<const float *>(row) + std::ptrdiff_t(r.x - myX) * 4, sizeof(float) * 4 * std::size_t(r.w));
        } else {
            // 8-bit rows are decoded for the working space of this render, while float rows above
            // are copied unchanged.
            color::decodeRow8(row + std::ptrdiff_t(r.x - myX) * 4, dst.row(y), r.w, rc.linearWorkingSpace, byteOrder(myData.layout), premultiplied);
        }
    }
}

// ---- constant colour, transforms, crops ---------------------------------------------------

namespace {

// Holds either a finished pixel, copied as it is, or a straight colour. The straight one is
// converted in render, because only the context tells whether the working space is linear.
class ConstantNode final : public ImageNode {
public:
    explicit ConstantNode(const float px[4]) : ImageNode(Rect::infinite()) { std::copy(px, px + 4, myPixel); }
    explicit ConstantNode(const RGBA &c) : ImageNode(Rect::infinite()), myColor(c), myStraight(true) {}
    bool isPointwise() const override { return true; }

    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const override
    {
        float px[4];
        if (myStraight)
            color::premultipliedWorking(myColor, rc.linearWorkingSpace, px);
        else
            std::copy(myPixel, myPixel + 4, px);
        for (int y = r.y; y < r.maxY(); ++y) {
            float *row = dst.row(y);
            for (int i = 0; i < r.w; ++i)
                for (int c = 0; c < 4; ++c)
                    row[i * 4 + c] = px[c];
        }
    }

    bool rendersSameAs(const ImageNode &other) const override
    {
        const auto *o = dynamic_cast<const ConstantNode *>(&other);
        return o && o->myStraight == myStraight && o->myColor == myColor && std::equal(myPixel, myPixel + 4, o->myPixel);
    }

private:
    float myPixel[4] = {0, 0, 0, 0};
    RGBA myColor;
    bool myStraight = false;
};

// Its extent is null, so renderNode clears the target without calling render. render still clears,
// for a direct call.
class EmptyNode final : public ImageNode {
public:
    EmptyNode() : ImageNode(Rect::null()) {}
    void render(const PixelRect &, const MutablePixelView &dst, RenderContext &) const override { dst.clear(); }
    bool isPointwise() const override { return true; }
    bool rendersSameAs(const ImageNode &other) const override { return dynamic_cast<const EmptyNode *>(&other); }
};

// Whether two nodes of the same kind have inputs that render the same.
template <class Node>
const Node *sameKind(const ImageNode &self, const ImageNode &other)
{
    // Null also when both are the same object, so callers must test for that first; otherwise a
    // node would seem to differ from itself.
    return &self == &other ? nullptr : dynamic_cast<const Node *>(&other);
}

// The pointer test comes first, so a shared subtree is not walked. Two null inputs are the same,
// and one null input never equals a node.
bool sameInput(const ImageNodePtr &a, const ImageNodePtr &b) { return a == b || (a && b && a->rendersSameAs(*b)); }

// The comparison is exact: a move of 2 passes, one of 2.5 does not and has to be resampled. The
// limit makes the later conversion of tx and ty to int valid.
bool isIntegerTranslation(const AffineMatrix &m)
{
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.tx == std::round(m.tx) && m.ty == std::round(m.ty)
        && std::abs(m.tx) < kPixelLimit && std::abs(m.ty) < kPixelLimit;
}

class TranslateNode final : public ImageNode {
public:
    TranslateNode(ImageNodePtr input, int dx, int dy)
        : ImageNode(input->extent().offsetBy(dx, dy)), myInput(std::move(input)), myDx(dx), myDy(dy) {}

    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const override
    {
        const PixelRect src = r.translated(-myDx, -myDy);
        // The memory stays the same and only its coordinates change. With dx 10, a tile starting
        // at x 12 is rendered by the input as one starting at x 2, straight into dst.
        renderNode(*myInput, src, {dst.data, dst.stride, src}, rc);
    }
    bool isPointwise() const override { return myInput->isPointwise(); }
    bool directView(const PixelRect &r, PixelView &out, const RenderContext &rc) const override
    {
        const PixelRect src = r.translated(-myDx, -myDy);
        // The bounds are tested again because the input's directView does not test them itself.
        if (!myInput->pixelBounds().contains(src) || !myInput->directView(src, out, rc))
            return false;
        out.rect = r;
        return true;
    }

    bool rendersSameAs(const ImageNode &other) const override
    {
        if (this == &other)
            return true;
        const auto *o = sameKind<TranslateNode>(*this, other);
        return o && o->myDx == myDx && o->myDy == myDy && sameInput(o->myInput, myInput);
    }

private:
    ImageNodePtr myInput;
    int myDx, myDy;
};

// Works backwards: each output pixel centre is mapped through the inverse matrix and the input is
// sampled there, so the output has no holes when the image is enlarged.
class TransformNode final : public ImageNode {
public:
    TransformNode(ImageNodePtr input, const AffineMatrix &m, FilterMode filter)
        : ImageNode(m.mapRect(input->extent())), myInput(std::move(input)), myMatrix(m), myInverse(m.inverted()), myFilter(filter) {}

    const ImageNodePtr &input() const { return myInput; }
    const AffineMatrix &matrix() const { return myMatrix; }
    FilterMode filter() const { return myFilter; }

    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const override
    {
        const std::size_t mark = rc.arena.mark();
        // One pixel is added on each side for the neighbours that bilinear sampling reads. At
        // scale 2, output 0 to 4 needs source 0 to 2, which grows to -1 to 3 before clipping.
        const PixelRect roi = PixelRect::covering(myInverse.mapRect(r.toRect())).grown(1, 1).intersected(myInput->pixelBounds());
        if (roi.isEmpty()) {
            dst.clear();
            return;
        }
        // A strong reduction can map a small tile to a huge source area. Past the limit, points
        // are sampled one by one instead of fetching the area whole. The product is 64-bit because
        // it can exceed int.
        if (std::int64_t(roi.w) * roi.h > kMaxFetchPixels) {
            for (int y = r.y; y < r.maxY(); ++y)
                for (int x = r.x; x < r.maxX(); ++x) {
                    const Point q = myInverse.map({x + 0.5, y + 0.5});
                    sampleSparse(*myInput, WrapMode::Black, myFilter, float(q.x), float(q.y), dst.at(x, y), rc);
                }
            rc.arena.release(mark);
            return;
        }
        SampledRegion src;
        src.view = fetchNode(*myInput, roi, rc);
        src.filter = myFilter;
        const float ia = float(myInverse.a), ib = float(myInverse.b);
        for (int y = r.y; y < r.maxY(); ++y) {
            float *out = dst.row(y);
            const double py = y + 0.5;
            const double px0 = r.x + 0.5;
            // Each row starts from a fresh double result, and the steps are multiplied by i rather
            // than added up, so rounding errors do not build up. At scale 2, from x 0, the samples
            // lie at 0.25, 0.75, 1.25.
            float qx = float(myInverse.a * px0 + myInverse.c * py + myInverse.tx);
            float qy = float(myInverse.b * px0 + myInverse.d * py + myInverse.ty);
            for (int i = 0; i < r.w; ++i) {
                src.sample(qx + ia * i, qy + ib * i, out + i * 4);
            }
        }
        rc.arena.release(mark);
    }

    bool rendersSameAs(const ImageNode &other) const override
    {
        if (this == &other)
            return true;
        const auto *o = sameKind<TransformNode>(*this, other);
        // n falls back to this node's matrix only so that the reference is valid; the test of o
        // below stops before it is compared.
        const AffineMatrix &m = myInverse, &n = o ? o->myInverse : myInverse;
        return o && o->myFilter == myFilter && m.a == n.a && m.b == n.b && m.c == n.c && m.d == n.d && m.tx == n.tx
            && m.ty == n.ty && sameInput(o->myInput, myInput);
    }

private:
    ImageNodePtr myInput;
    AffineMatrix myMatrix;
    AffineMatrix myInverse;
    FilterMode myFilter;
};

// For a whole-pixel rect, clipping to the node's bounds is the entire crop, so render and
// directView pass through to the input. A fractional rect has bounds that can include pixels it
// should not show, and myKeep leaves those out.
class CropNode final : public ImageNode {
public:
    CropNode(ImageNodePtr input, const Rect &rect)
        : ImageNode(input->extent().intersection(rect)), myInput(std::move(input)), myRect(rect.standardized())
    {
        myIntegral = myRect.isInfinite() || myRect.integral() == myRect;
        // Pixels whose centre lies inside the rect.
        if (!myIntegral)
            myKeep = {int(std::ceil(myRect.minX() - 0.5)), int(std::ceil(myRect.minY() - 0.5)), 0, 0};
        if (!myIntegral) {
            // A centre on the min edge is kept and one on the max edge is not, so crops that share
            // an edge never both keep a pixel. From 0.6 to 3.6, pixels 1 to 3 are kept; from 0.6
            // to 0.9, none.
            const int x1 = int(std::ceil(myRect.maxX() - 0.5)), y1 = int(std::ceil(myRect.maxY() - 0.5));
            myKeep.w = x1 - myKeep.x;
            myKeep.h = y1 - myKeep.y;
        }
    }

    bool isPointwise() const override { return myInput->isPointwise(); }
    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const override
    {
        if (myIntegral) {
            renderNode(*myInput, r, dst, rc);
            return;
        }
        const PixelRect keep = r.intersected(myKeep);
        if (keep.isEmpty()) {
            dst.clear();
            return;
        }
        // Pixels of r outside keep get no other write, so they are cleared first.
        dst.clear();
        renderNode(*myInput, keep, dst.sub(keep), rc);
    }
    bool directView(const PixelRect &r, PixelView &out, const RenderContext &rc) const override
    {
        return myIntegral && myInput->pixelBounds().contains(r) && myInput->directView(r, out, rc);
    }

    bool rendersSameAs(const ImageNode &other) const override
    {
        if (this == &other)
            return true;
        const auto *o = sameKind<CropNode>(*this, other);
        return o && o->myRect == myRect && sameInput(o->myInput, myInput);
    }

private:
    ImageNodePtr myInput;
    Rect myRect;
    bool myIntegral = true;
    PixelRect myKeep;
};

// Gives the input an infinite extent by repeating its edge pixels. Inside the input's bounds
// nothing changes, which is why directView can lend the input's pixels there.
class ClampNode final : public ImageNode {
public:
    explicit ClampNode(ImageNodePtr input) : ImageNode(Rect::infinite()), myInput(std::move(input)) {}
    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const override
    {
        const std::size_t mark = rc.arena.mark();
        const PixelView v = fetchNodeClamped(*myInput, r, rc);
        for (int y = r.y; y < r.maxY(); ++y)
            std::memcpy(dst.row(y), v.row(y), sizeof(float) * 4 * std::size_t(r.w));
        // Released only after the copy, since v may point into the arena.
        rc.arena.release(mark);
    }
    bool directView(const PixelRect &r, PixelView &out, const RenderContext &rc) const override
    {
        return myInput->pixelBounds().contains(r) && myInput->directView(r, out, rc);
    }
    bool rendersSameAs(const ImageNode &other) const override
    {
        if (this == &other)
            return true;
        const auto *o = sameKind<ClampNode>(*this, other);
        return o && sameInput(o->myInput, myInput);
    }

private:
    ImageNodePtr myInput;
};

// Source-over of a foreground on a background: the background is rendered into the tile, and
// only the part of the tile the foreground covers is blended, so that a small layer costs
// little however large the frame. The sum is the one every source-over uses:
// f + b * (1 - alpha of f), on premultiplied pixels.
class SourceOverNode final : public ImageNode {
public:
    SourceOverNode(ImageNodePtr foreground, ImageNodePtr background)
        : ImageNode(foreground->extent().unionWith(background->extent())), myForeground(std::move(foreground)),
          myBackground(std::move(background)) {}

    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const override
    {
        const PixelRect covered = r.intersected(myForeground->pixelBounds());
        if (covered == r) {
            renderOverCoveredTile(r, dst, rc);
            return;
        }
        // The background goes into the whole tile first, transparent where it has no pixels, so
        // the blend below can read dst as the background.
        renderNode(*myBackground, r, dst, rc);
        if (covered.isEmpty())
            return;
        const std::size_t mark = rc.arena.mark();
        const PixelView f = fetchNode(*myForeground, covered, rc);
        for (int y = covered.y; y < covered.maxY(); ++y) {
            const float *s = f.row(y);
            float *d = dst.at(covered.x, y);
            for (int i = 0; i < covered.w * 4; i += 4) {
                // With foreground red 0.5 at alpha 0.5 over background red 1, the result is 0.5 +
                // 1 * 0.5 = 1.
                const float k = 1.0f - s[i + 3];
                d[i + 0] = s[i + 0] + d[i + 0] * k;
                d[i + 1] = s[i + 1] + d[i + 1] * k;
                d[i + 2] = s[i + 2] + d[i + 2] * k;
                d[i + 3] = s[i + 3] + d[i + 3] * k;
            }
        }
        rc.arena.release(mark);
    }
    bool isPointwise() const override { return myForeground->isPointwise() && myBackground->isPointwise(); }
    bool rendersSameAs(const ImageNode &other) const override
    {
        if (this == &other)
            return true;
        const auto *o = sameKind<SourceOverNode>(*this, other);
        return o && sameInput(o->myForeground, myForeground) && sameInput(o->myBackground, myBackground);
    }

private:
    // Alpha this close to one leaves less than a millionth of the background: none of it shows.
    static constexpr float kOpaque = 1.0f - 1.0f / (1 << 20);

    // A tile the foreground covers: the foreground is rendered straight into it, and the
    // background only for rows where the foreground is not opaque (an opaque clip over the
    // scene's background colour then costs one pass, not two and a blend).
    void renderOverCoveredTile(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const
    {
        // dst holds the foreground from here on, and the background is added to it in place.
        renderNode(*myForeground, r, dst, rc);
        const std::size_t mark = rc.arena.mark();
        // A pointwise background is rendered only for the rows that need it; any other once
        // for the tile, when the first row needs it.
        const bool byRow = myBackground->isPointwise();
        float *line = nullptr;
        PixelView back;
        bool fetched = false;
        for (int y = r.y; y < r.maxY(); ++y) {
            float *d = dst.row(y);
            bool opaque = true;
            for (int i = 0; i < r.w; ++i)
                opaque &= d[i * 4 + 3] >= kOpaque;
            // One pixel below the threshold sends the whole row through the blend.
            if (opaque)
                continue;
            const float *b;
            if (byRow) {
                if (!line)
                    line = rc.arena.allocate(std::size_t(r.w) * 4);
                const PixelRect row{r.x, y, r.w, 1};
                // A stride of 0 will do, because the view has a single row. The same line buffer
                // serves each row that needs the background.
                renderNode(*myBackground, row, {line, 0, row}, rc);
                b = line;
            } else {
                if (!fetched) {
                    back = fetchNode(*myBackground, r, rc);
                    fetched = true;
                }
                b = back.at(r.x, y);
            }
            for (int i = 0; i < r.w * 4; i += 4) {
                // Taken before d's alpha is overwritten, as the four sums all need the
                // foreground's own alpha.
                const float k = 1.0f - d[i + 3];
                d[i + 0] += b[i + 0] * k;
                d[i + 1] += b[i + 1] * k;
                d[i + 2] += b[i + 2] * k;
                d[i + 3] += b[i + 3] * k;
            }
        }
        rc.arena.release(mark);
    }

    ImageNodePtr myForeground;
    ImageNodePtr myBackground;
};

} // namespace

// ---- Image --------------------------------------------------------------------------------

Rect Image::extent() const { return myNode ? myNode->extent() : Rect::null(); }

bool Image::rendersSameAs(const Image &o) const { return sameInput(myNode, o.myNode); }

// All empty images share one node. Unlike a default Image, which has no node, an empty one can be
// transformed and composited like any other.
Image Image::empty()
{
    static const ImageNodePtr node = std::make_shared<EmptyNode>();
    return Image(node);
}

Image Image::constantColor(const RGBA &color) { return Image(std::make_shared<ConstantNode>(color)); }

Image Image::constantLinearPremultiplied(const float rgba[4]) { return Image(std::make_shared<ConstantNode>(rgba)); }

// An image without a colour space is taken as sRGB, and others are converted. The conversion works
// on a copy, so the caller's image does not change.
Image Image::fromQImage(const QImage &source)
{
    if (source.isNull())
        return {};
    QImage image = source;
    const QColorSpace cs = image.colorSpace();
    if (cs.isValid() && cs != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    BitmapLayout layout;
    switch (image.format()) {
    case QImage::Format_ARGB32_Premultiplied: layout = BitmapLayout::BGRA8Premultiplied; break;
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32: layout = BitmapLayout::BGRA8; break;
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888: layout = BitmapLayout::RGBA8; break;
    case QImage::Format_RGBA8888_Premultiplied: layout = BitmapLayout::RGBA8Premultiplied; break;
    default:
        // Other formats, such as indexed or 24-bit ones, become 32-bit first, because BitmapLayout
        // is given only four-byte pixels here.
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        layout = image.hasAlphaChannel() ? BitmapLayout::BGRA8Premultiplied : BitmapLayout::BGRA8;
        break;
    }
    BitmapData d;
    d.layout = layout;
    d.width = image.width();
    d.height = image.height();
    // constBits does not detach, so the pointer and the copy in keepAlive refer to the same
    // buffer. That copy keeps the buffer alive, and if the caller edits its image later, Qt
    // detaches the caller's.
    d.bytes = image.constBits();
    d.rowBytes = image.bytesPerLine();
    // QImage stores the top row first, while y grows upwards here, so the bottom-left pixel lands
    // at the origin.
    d.topDown = true;
    d.keepAlive = image;
    return Image(std::make_shared<BitmapNode>(std::move(d), 0, 0));
}

// Copies the pixels, so the caller may free its buffer afterwards. The node's owner pointer keeps
// the copy alive.
Image Image::fromLinearPixels(const float *rgba, int width, int height, double x, double y)
{
    if (!rgba || width <= 0 || height <= 0)
        return empty();
    auto storage = std::shared_ptr<float[]>(new float[std::size_t(width) * std::size_t(height) * 4]);
    std::memcpy(storage.get(), rgba, sizeof(float) * std::size_t(width) * std::size_t(height) * 4);
    BitmapData d;
    d.layout = BitmapLayout::RGBAf;
    d.width = width;
    d.height = height;
    d.bytes = reinterpret_cast<const unsigned char *>(storage.get());
    d.rowBytes = std::ptrdiff_t(width) * 16;
    d.owner = std::shared_ptr<const void>(storage, storage.get());
    Image img(std::make_shared<BitmapNode>(std::move(d), 0, 0));
    return (x == 0 && y == 0) ? img : img.translated(x, y);
}

Image Image::transformed(const AffineMatrix &m) const
{
    if (!myNode)
        return {};
    if (m.isIdentity())
        return *this;
    // A bilinear stretch along the axes followed by another transform (a whole-pixel move too,
    // so that a later stretch still finds it) is sampled once, through both matrices: a second
    // resampling would cost a render of the stretched pixels and blur them twice. Only
    // axis-aligned inner stretches fold, whose extent maps exactly, so the folded image keeps
    // the extent the two steps give.
    if (const auto *inner = dynamic_cast<const TransformNode *>(myNode.get());
        inner && inner->filter() == FilterMode::Linear && inner->matrix().b == 0 && inner->matrix().c == 0) {
        // The inner stretch applies first, then m.
        const AffineMatrix both = inner->matrix().concat(m);
        // The two steps can cancel out: a stretch by 2 followed by one by 0.5 gives the identity,
        // and the call returns the inner input itself, with no resampling.
        if (isIntegerTranslation(both))
            return Image(inner->input()).transformed(both);
        return Image(std::make_shared<TransformNode>(inner->input(), both, FilterMode::Linear));
    }
    // A whole-pixel move copies pixels exactly and can still lend the input's memory, so it avoids
    // the sampling node.
    if (isIntegerTranslation(m))
        return Image(std::make_shared<TranslateNode>(myNode, int(m.tx), int(m.ty)));
    return Image(std::make_shared<TransformNode>(myNode, m, FilterMode::Linear));
}

// A whole-pixel move needs no filter, so it takes the common path. Other nearest steps stay nodes
// of their own, since transformed folds only linear ones and merging would change the filter.
Image Image::transformedNearest(const AffineMatrix &m) const
{
    if (!myNode)
        return {};
    if (isIntegerTranslation(m))
        return transformed(m);
    return Image(std::make_shared<TransformNode>(myNode, m, FilterMode::Nearest));
}

Image Image::cropped(const Rect &rect) const
{
    if (!myNode)
        return {};
    // An infinite rect removes nothing, so no node is added.
    if (rect.isInfinite())
        return *this;
    if (rect.isEmpty())
        return empty();
    return Image(std::make_shared<CropNode>(myNode, rect));
}

// An infinite image has no edge to repeat, and an empty one has no pixel to repeat, so both come
// back unchanged.
Image Image::clampedToExtent() const
{
    if (!myNode)
        return {};
    const Rect e = extent();
    if (e.isInfinite() || e.isEmpty())
        return *this;
    return Image(std::make_shared<ClampNode>(myNode));
}

// A missing side leaves the other as the result, and two missing sides give an Image without a
// node.
Image Image::compositedOver(const Image &background) const
{
    if (!myNode)
        return background;
    if (!background)
        return *this;
    return Image(std::make_shared<SourceOverNode>(myNode, background.node()));
}

} // namespace tq
