#pragma once
// The image engine in brief.
//
// An Image is an immutable recipe: a shared graph of nodes (source bitmap, constant colour,
// filter kernel, affine transform, crop) with an extent that is finite, infinite (generators)
// or null (the empty image). Building a recipe costs nothing; a Context renders a rectangle of
// it, in tiles on a thread pool, into 8-bit or float premultiplied RGBA (Context.h).
//
// Pixels inside the engine are float RGBA, premultiplied, in the linear working space. Pixel
// (x, y) covers [x, x+1) x [y, y+1) in y-up image space and is sampled at its centre. A node
// renders any integer rectangle into a caller's buffer; pixels outside its extent are
// transparent. Nodes that hold pixels (bitmaps, accumulators) hand out direct views of their
// memory, so point operations on bitmaps read straight from the source.
//
// Filters (Filter.h) are registered by name with attribute dictionaries and build their output
// recipes from kernels (Kernel.h): C++ functions applied over a domain with a region of
// interest per input.
#include "Platform/Base/Geometry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QImage;

namespace tq {

// An integer pixel rectangle in y-up image space: pixels x .. x+w-1, y .. y+h-1.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;

    bool isEmpty() const { return w <= 0 || h <= 0; }
    int maxX() const { return x + w; }
    int maxY() const { return y + h; }
    bool contains(const PixelRect &o) const { return o.x >= x && o.y >= y && o.maxX() <= maxX() && o.maxY() <= maxY(); }
    PixelRect intersected(const PixelRect &o) const;
    PixelRect united(const PixelRect &o) const;
    PixelRect grown(int dx, int dy) const;
    PixelRect translated(int dx, int dy) const { return {x + dx, y + dy, w, h}; }
    Rect toRect() const { return {double(x), double(y), double(w), double(h)}; }
    // The pixels a rect touches; an infinite rect gives a very large (but int-safe) rectangle,
    // a null or empty rect the empty one.
    static PixelRect covering(const Rect &r);
    friend bool operator==(const PixelRect &, const PixelRect &) = default;
};

// Read access to float RGBA pixels of a rectangle; row y is at data + (y - rect.y) * stride.
// The stride is in floats and may be negative (top-down storage seen y-up).
struct PixelView {
    const float *data = nullptr;
    std::ptrdiff_t stride = 0;
    PixelRect rect;

    const float *row(int y) const { return data + std::ptrdiff_t(y - rect.y) * stride; }
    const float *at(int x, int y) const { return row(y) + std::ptrdiff_t(x - rect.x) * 4; }
};

struct MutablePixelView {
    float *data = nullptr;
    std::ptrdiff_t stride = 0;
    PixelRect rect;

    float *row(int y) const { return data + std::ptrdiff_t(y - rect.y) * stride; }
    float *at(int x, int y) const { return row(y) + std::ptrdiff_t(x - rect.x) * 4; }
    // The same memory seen as a sub-rectangle (which must lie inside).
    MutablePixelView sub(const PixelRect &r) const { return {at(r.x, r.y), stride, r}; }
    PixelView view() const { return {data, stride, rect}; }
    void clear() const;
};

// Scratch memory of one tile: blocks are kept per thread and reused tile after tile, so that
// rendering never pays for fresh pages.
class TileArena {
public:
    float *allocate(std::size_t floats);
    // A zero-filled buffer for a rect, as a mutable view.
    MutablePixelView allocateView(const PixelRect &r, bool zeroed = false);
    std::size_t mark() const { return myUsed; }
    void release(std::size_t mark) { myUsed = mark; }
    void reset() { myUsed = 0; }

private:
    struct Block {
        std::unique_ptr<float[]> data;
        std::size_t size = 0;
    };
    std::vector<Block> myBlocks;
    std::size_t myUsed = 0; // blocks in use
};

// What every node sees while rendering one tile.
struct RenderContext {
    TileArena &arena;
    bool linearWorkingSpace = true; // false: math on encoded values (no working space)
};

class ImageNode {
public:
    explicit ImageNode(const Rect &extent) : myExtent(extent), myPixelBounds(PixelRect::covering(extent)) {}
    virtual ~ImageNode();
    ImageNode(const ImageNode &) = delete;
    ImageNode &operator=(const ImageNode &) = delete;

    const Rect &extent() const { return myExtent; }
    // The pixels the extent touches; every pixel outside is transparent.
    const PixelRect &pixelBounds() const { return myPixelBounds; }

    // Renders `r`, which lies inside pixelBounds(), into `dst` (exactly r).
    virtual void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const = 0;
    // Nodes that hold pixels answer a view of their memory for `r` when they can.
    virtual bool directView(const PixelRect &r, PixelView &out, const RenderContext &rc) const;
    // Whether each pixel depends only on the same pixel of the inputs (bitmaps, colours, point
    // kernels over such nodes): then any tile shape costs the same, and contexts render wide
    // strips, whose long rows the memory prefetchers follow best.
    virtual bool isPointwise() const { return false; }
    // Whether this node renders exactly the pixels `other` renders, judged by its recipe: the
    // same kind of node with the same parameters over inputs that render the same, or over the
    // same source memory. Nodes that cannot tell (kernels of arbitrary functions) answer only
    // for themselves. Lets a context skip regions whose recipe did not change between frames.
    virtual bool rendersSameAs(const ImageNode &other) const { return this == &other; }

private:
    Rect myExtent;
    PixelRect myPixelBounds;
};

using ImageNodePtr = std::shared_ptr<const ImageNode>;

// Renders any rect of a node into dst; what lies outside the node's pixels becomes transparent.
void renderNode(const ImageNode &node, const PixelRect &r, const MutablePixelView &dst, RenderContext &rc);
// A view of `r` of a node: its own memory when it has it, else rendered into the tile arena.
PixelView fetchNode(const ImageNode &node, const PixelRect &r, RenderContext &rc);
// The same with the pixels outside the node's extent taken from the nearest edge pixel.
PixelView fetchNodeClamped(const ImageNode &node, const PixelRect &r, RenderContext &rc);

// A colour as the caller gives it: straight (not premultiplied) components in the output
// colour space (sRGB unless a context says otherwise).
struct RGBA {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const RGBA &, const RGBA &) = default;
};

class Image {
public:
    // The null image ("no image").
    Image() = default;
    explicit Image(ImageNodePtr node) : myNode(std::move(node)) {}

    bool isNull() const { return !myNode; }
    explicit operator bool() const { return bool(myNode); }
    // The null rect for the null image.
    Rect extent() const;
    const ImageNodePtr &node() const { return myNode; }
    bool isSameRecipe(const Image &o) const { return myNode == o.myNode; }
    // Whether both render the same pixels by their recipes (ImageNode::rendersSameAs); two null
    // images do, a null and a non-null one do not.
    bool rendersSameAs(const Image &o) const;

    // The image of no pixels: its extent is the null rect.
    static Image empty();
    // An infinite image of one colour (straight sRGB components).
    static Image constantColor(const RGBA &color);
    // A premultiplied linear colour as it is used inside the engine.
    static Image constantLinearPremultiplied(const float rgba[4]);
    // A QImage's pixels at (0, 0, width, height); rows are shown y-up (the QImage's top row
    // lies at the top). Colour-managed images are brought into sRGB first; no copy is made for
    // the common 32-bit formats.
    static Image fromQImage(const QImage &image);
    // Float premultiplied linear pixels (rows bottom-up, no gaps) at the given rect; copied.
    static Image fromLinearPixels(const float *rgba, int width, int height, double x = 0, double y = 0);

    // The image mapped through an affine matrix (a, b, c, d, tx, ty), sampled bilinearly.
    Image transformed(const AffineMatrix &m) const;
    // Nearest-neighbour sampling instead of bilinear.
    Image transformedNearest(const AffineMatrix &m) const;
    Image translated(double dx, double dy) const { return transformed(AffineMatrix::translation(dx, dy)); }
    // Only the part inside `rect`; pixels whose centre lies outside are transparent.
    Image cropped(const Rect &rect) const;
    // Infinite: every pixel outside the extent repeats the nearest edge pixel.
    Image clampedToExtent() const;
    // This image laid over `background` with source-over. Costs in proportion to the area this
    // image covers: elsewhere the background's pixels pass through untouched.
    Image compositedOver(const Image &background) const;

private:
    ImageNodePtr myNode;
};

} // namespace tq
