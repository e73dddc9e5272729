/*
 * Wraps C++ callbacks in image nodes and runs them when a tile is rendered. The apply functions
 * compute no pixels themselves: they store the domain, the inputs and the callbacks in a node.
 * Point nodes work on whole rows and absorb point inputs that cover the tile, while tile and warp
 * nodes read through SampledRegion, which applies the wrap and filter modes. Memory that a render
 * takes from the context's arena is released before it returns, so a callback must not keep
 * pointers to its input pixels.
 */
#include "Platform/Imaging/Kernel.h"

#include <cmath>
#include <cstring>

namespace tq {

const float SampledRegion::kZero[4] = {0, 0, 0, 0};

Rect Sampler::domain() const
{
    const Rect e = myImage.extent();
    // An empty image has no edge pixel to repeat, so clamping leaves its domain empty.
    if (myWrap == WrapMode::Clamp && !e.isEmpty())
        return Rect::infinite();
    return e;
}

const float *SampledRegion::pixel(int x, int y) const
{
    const PixelRect &r = view.rect;
    // This test has to come before the clamping: with an empty rectangle the upper bound would lie
    // below the lower one, which std::clamp does not allow.
    if (r.isEmpty())
        return kZero;
    if (wrap == WrapMode::Clamp) {
        // maxX and maxY are exclusive, hence the minus one. With columns 10 to 13 fetched, maxX is
        // 14 and a request for column 20 reads column 13.
        x = std::clamp(x, r.x, r.maxX() - 1);
        y = std::clamp(y, r.y, r.maxY() - 1);
    } else if (x < r.x || y < r.y || x >= r.maxX() || y >= r.maxY()) {
        return kZero;
    }
    return view.at(x, y);
}

void SampledRegion::sample(float x, float y, float out[4]) const
{
    // A warp function marks transparent pixels with NaN. They must be caught before the
    // conversions to int below, which are undefined for NaN.
    if (std::isnan(x) || std::isnan(y)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    if (filter == FilterMode::Nearest) {
        // Floor, not truncation: x = -0.3 lies in pixel -1, where a plain cast would give pixel 0.
        const float *p = pixel(int(std::floor(x)), int(std::floor(y)));
        out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = p[3];
        return;
    }
    // Pixel centres lie at i + 0.5, so half a pixel is taken off to find the left and upper
    // neighbours. For x = 3.25, fx is 2.75, x0 is 2 and tx is 0.75: a quarter of pixel 2 and three
    // quarters of pixel 3.
    const float fx = x - 0.5f, fy = y - 0.5f;
    const float x0f = std::floor(fx), y0f = std::floor(fy);
    const float tx = fx - x0f, ty = fy - y0f;
    const int x0 = int(x0f), y0 = int(y0f);
    const PixelRect &r = view.rect;
    // When all four neighbours lie in the fetched region, plain pointer steps replace the bounds
    // tests of pixel(). A pixel is four floats, and the stride is counted in floats too.
    if (x0 >= r.x && y0 >= r.y && x0 + 1 < r.maxX() && y0 + 1 < r.maxY()) {
        const float *p00 = view.at(x0, y0), *p10 = p00 + 4;
        const float *p01 = p00 + view.stride, *p11 = p01 + 4;
        for (int c = 0; c < 4; ++c) {
            const float top = p00[c] + (p10[c] - p00[c]) * tx;
            const float bottom = p01[c] + (p11[c] - p01[c]) * tx;
            out[c] = top + (bottom - top) * ty;
        }
        return;
    }
    // At the border each neighbour goes through pixel(), so Black blends towards transparent and
    // Clamp repeats the edge. With Black and a region starting at column 0, x = 0.25 gives x0 = -1
    // and tx = 0.75, so column 0 counts for three quarters.
    const float *p00 = pixel(x0, y0), *p10 = pixel(x0 + 1, y0), *p01 = pixel(x0, y0 + 1), *p11 = pixel(x0 + 1, y0 + 1);
    for (int c = 0; c < 4; ++c) {
        const float top = p00[c] + (p10[c] - p00[c]) * tx;
        const float bottom = p01[c] + (p11[c] - p01[c]) * tx;
        out[c] = top + (bottom - top) * ty;
    }
}

void sampleSparse(const ImageNode &node, WrapMode wrap, FilterMode filter, float x, float y, float out[4], RenderContext &rc)
{
    // The limit also catches infinities and keeps the int conversions below in range, with room
    // for the neighbouring pixels.
    if (std::isnan(x) || std::isnan(y) || std::abs(x) > 1e9f || std::abs(y) > 1e9f) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    // This runs once per output pixel, so the arena is released after each sample; otherwise it
    // would grow with the size of the tile.
    const std::size_t mark = rc.arena.mark();
    // Two by two pixels serve both filters. For x = 3.25 columns 2 and 3 are fetched: linear
    // filtering blends them and nearest takes column 3.
    const PixelRect around{int(std::floor(x - 0.5f)), int(std::floor(y - 0.5f)), 2, 2};
    SampledRegion reg;
    reg.wrap = wrap;
    reg.filter = filter;
    reg.view = wrap == WrapMode::Clamp ? fetchNodeClamped(node, around, rc) : fetchNode(node, around, rc);
    reg.sample(x, y, out);
    rc.arena.release(mark);
}

namespace {

// ---- point kernels, fused row by row ------------------------------------------------------

class PointNode final : public ImageNode {
public:
    PointNode(const Rect &domain, std::vector<ImageNodePtr> inputs, Kernel::PointRowFn fn)
        : ImageNode(domain), myInputs(std::move(inputs)), myFn(std::move(fn)) {}

    // What one tile needs of one point node: for each input either a fetched view or the
    // plan of a fused point node, whose row is computed into a small row buffer.
    struct Plan {
        const PointNode *node = nullptr;
        std::vector<PixelView> views;
        std::vector<std::unique_ptr<Plan>> fused; // parallel to views; null where a view is used
        // Null where a view is used. The buffers belong to the arena, so a plan must not be used
        // once render has released its mark.
        std::vector<float *> rowBuffers;
        // Filled again for each row and passed to the kernel function as its array of inputs.
        std::vector<const float *> pointers;
    };

    // Done once per tile: it walks down the chain of point inputs and does the fetching up front,
    // so that evalRow only has to compute.
    static std::unique_ptr<Plan> makePlan(const PointNode &node, const PixelRect &r, RenderContext &rc)
    {
        auto plan = std::make_unique<Plan>();
        plan->node = &node;
        const std::size_t n = node.myInputs.size();
        plan->views.resize(n);
        plan->fused.resize(n);
        plan->rowBuffers.resize(n, nullptr);
        plan->pointers.resize(n, nullptr);
        for (std::size_t i = 0; i < n; ++i) {
            const ImageNode &in = *node.myInputs[i];
            auto *point = dynamic_cast<const PointNode *>(&in);
            // Fusing is limited to inputs that cover the whole tile, because evalRow runs their
            // function over full rows without clipping to their bounds.
            if (point && point->pixelBounds().contains(r)) {
                plan->fused[i] = makePlan(*point, r, rc);
                // One row of four floats per pixel, 1024 floats for a tile 256 wide, overwritten
                // for each row.
                plan->rowBuffers[i] = rc.arena.allocate(std::size_t(r.w) * 4);
            } else {
                plan->views[i] = fetchNode(in, r, rc);
            }
        }
        return plan;
    }

    static void evalRow(Plan &plan, const PixelRect &r, int y, float *out)
    {
        for (std::size_t i = 0; i < plan.views.size(); ++i) {
            if (plan.fused[i]) {
                // Inputs come first, depth first, since their rows must be complete before this
                // node's function reads them. A fused input listed twice has two plans and is
                // computed twice.
                evalRow(*plan.fused[i], r, y, plan.rowBuffers[i]);
                plan.pointers[i] = plan.rowBuffers[i];
            } else {
                plan.pointers[i] = plan.views[i].at(r.x, y);
            }
        }
        plan.node->myFn(plan.pointers.data(), out, r.w, r.x, y);
    }

    bool isPointwise() const override
    {
        // With no inputs all_of gives true, so a point node that generates its pixels counts as
        // pointwise.
        return std::all_of(myInputs.begin(), myInputs.end(), [](const ImageNodePtr &n) { return n->isPointwise(); });
    }

    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const override
    {
        // Marked before the plan is made, since its row buffers must last until the last row is
        // written.
        const std::size_t mark = rc.arena.mark();
        auto plan = makePlan(*this, r, rc);
        for (int y = r.y; y < r.maxY(); ++y)
            evalRow(*plan, r, y, dst.row(y));
        rc.arena.release(mark);
    }

private:
    std::vector<ImageNodePtr> myInputs;
    Kernel::PointRowFn myFn;
};

// ---- tile kernels -------------------------------------------------------------------------

class TileNode final : public ImageNode {
public:
    TileNode(const Rect &domain, std::vector<Sampler> inputs, Kernel::RoiFn roi, Kernel::TileFn fn)
        : ImageNode(domain), myInputs(std::move(inputs)), myRoi(std::move(roi)), myFn(std::move(fn)) {}

    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const override
    {
        const std::size_t mark = rc.arena.mark();
        std::vector<SampledRegion> regions(myInputs.size());
        for (std::size_t i = 0; i < myInputs.size(); ++i) {
            const Sampler &s = myInputs[i];
            SampledRegion &reg = regions[i];
            reg.wrap = s.wrapMode();
            reg.filter = s.filterMode();
            // The slot is kept with an empty region, which reads as transparent, so the indices
            // seen by the tile function still match the inputs.
            if (!s.image()) {
                reg.view = {nullptr, 0, {}};
                continue;
            }
            // Without a region function the input is read over just the output tile.
            const PixelRect roi = myRoi ? myRoi(int(i), r) : r;
            const ImageNode &node = *s.image().node();
            // Black reads as transparent outside the image, so clipping the region loses nothing.
            // Clamp still has edge values there and asks for the whole region.
            if (s.wrapMode() == WrapMode::Clamp)
                reg.view = fetchNodeClamped(node, roi, rc);
            else
                reg.view = fetchNode(node, roi.intersected(node.pixelBounds()), rc);
        }
        myFn(regions, dst, rc);
        rc.arena.release(mark);
    }

private:
    std::vector<Sampler> myInputs;
    Kernel::RoiFn myRoi;
    Kernel::TileFn myFn;
};

// ---- warp kernels -------------------------------------------------------------------------

class WarpNode final : public ImageNode {
public:
    WarpNode(const Rect &domain, Sampler input, Kernel::RoiFn roi, Kernel::WarpRowFn fn)
        : ImageNode(domain), myInput(std::move(input)), myRoi(std::move(roi)), myFn(std::move(fn)) {}

    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &rc) const override
    {
        if (!myInput.image()) {
            dst.clear();
            return;
        }
        const std::size_t mark = rc.arena.mark();
        const ImageNode &node = *myInput.image().node();
        // Without a region function the whole input may be needed, so its full bounds are taken.
        PixelRect roi = myRoi ? myRoi(0, r) : node.pixelBounds();
        if (myInput.wrapMode() == WrapMode::Black)
            roi = roi.intersected(node.pixelBounds());
        float *sx = rc.arena.allocate(std::size_t(r.w));
        float *sy = rc.arena.allocate(std::size_t(r.w));
        // The product is taken in 64 bits, since a region of 100000 x 100000 would overflow an
        // int. A region of 4096 x 4096 is exactly the limit and is still fetched whole.
        if (std::int64_t(roi.w) * roi.h > kMaxFetchPixels) {
            for (int y = r.y; y < r.maxY(); ++y) {
                myFn(r.x, y, r.w, sx, sy);
                float *out = dst.row(y);
                for (int i = 0; i < r.w; ++i)
                    sampleSparse(node, myInput.wrapMode(), myInput.filterMode(), sx[i], sy[i], out + i * 4, rc);
            }
            rc.arena.release(mark);
            return;
        }
        // Fetched once for the whole tile. The region function must cover the coordinates the warp
        // function gives: samples beyond the region turn transparent or repeat the region's edge,
        // even where the image has pixels.
        SampledRegion reg;
        reg.wrap = myInput.wrapMode();
        reg.filter = myInput.filterMode();
        if (reg.wrap == WrapMode::Clamp)
            reg.view = fetchNodeClamped(node, roi, rc);
        else
            reg.view = fetchNode(node, roi, rc);
        for (int y = r.y; y < r.maxY(); ++y) {
            myFn(r.x, y, r.w, sx, sy);
            float *out = dst.row(y);
            for (int i = 0; i < r.w; ++i)
                reg.sample(sx[i], sy[i], out + i * 4);
        }
        rc.arena.release(mark);
    }

private:
    Sampler myInput;
    Kernel::RoiFn myRoi;
    Kernel::WarpRowFn myFn;
};

} // namespace

Image Kernel::applyPoint(const Rect &domain, std::vector<Image> inputs, PointRowFn fn)
{
    // A null image is replaced by the empty one instead of being dropped, so in[i] keeps matching
    // the caller's input i.
    std::vector<ImageNodePtr> nodes;
    nodes.reserve(inputs.size());
    for (const Image &i : inputs)
        nodes.push_back(i ? i.node() : Image::empty().node());
    return Image(std::make_shared<PointNode>(domain, std::move(nodes), std::move(fn)));
}

// The node keeps the functions and calls them at render time, so whatever they capture must stay
// valid for as long as the image can be rendered.
Image Kernel::applyTile(const Rect &domain, std::vector<Sampler> inputs, RoiFn roi, TileFn fn)
{
    return Image(std::make_shared<TileNode>(domain, std::move(inputs), std::move(roi), std::move(fn)));
}

Image Kernel::applyWarp(const Rect &domain, Sampler input, RoiFn roi, WarpRowFn fn)
{
    return Image(std::make_shared<WarpNode>(domain, std::move(input), std::move(roi), std::move(fn)));
}

Kernel::RoiFn Kernel::grownRoi(int dx, int dy)
{
    // The offsets are captured by value, as the function is used long after this call returns.
    return [dx, dy](int, const PixelRect &r) { return r.grown(dx, dy); };
}

} // namespace tq
