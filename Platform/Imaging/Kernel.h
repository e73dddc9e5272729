#pragma once
// Kernels: C++ functions applied over a domain, each input read through a sampler over the
// region of interest the kernel asks for, so a filter reads only what it needs.
//   - point kernels see the pixels of their inputs at the same position, a row at a time;
//     chains of point kernels are fused, row by row, without intermediate tiles;
//   - tile kernels see each input fetched over a region of interest (blurs, convolutions);
//   - warp kernels say where each output pixel samples its input (transforms, distortions).
#include "Platform/Imaging/Image.h"

#include <functional>
#include <vector>

namespace tq {

enum class WrapMode { Black, Clamp };
enum class FilterMode { Nearest, Linear };

class Sampler {
public:
    Sampler() = default;
    Sampler(Image image, WrapMode wrap = WrapMode::Black, FilterMode filter = FilterMode::Linear)
        : myImage(std::move(image)), myWrap(wrap), myFilter(filter) {}

    const Image &image() const { return myImage; }
    WrapMode wrapMode() const { return myWrap; }
    FilterMode filterMode() const { return myFilter; }
    // Where the sampler has values: the image's extent, or everywhere when clamping a finite image.
    Rect domain() const;
    Rect extent() const { return myImage.extent(); }

private:
    Image myImage;
    WrapMode myWrap = WrapMode::Black;
    FilterMode myFilter = FilterMode::Linear;
};

// One input fetched for one tile: a view over the region of interest and how to sample it.
struct SampledRegion {
    PixelView view;
    WrapMode wrap = WrapMode::Black;
    FilterMode filter = FilterMode::Linear;

    // Sample at image coordinates (pixel centres at i + 0.5). Black wrap: transparent outside
    // the fetched region; clamp: the nearest pixel of it.
    void sample(float x, float y, float out[4]) const;
    // The pixel (x, y), transparent (or clamped) outside the fetched region.
    const float *pixel(int x, int y) const;

private:
    static const float kZero[4];
};

// Regions of interest larger than this are not fetched whole: the kernel then fetches the few
// pixels around each sample instead (extreme scales of infinite images).
constexpr long long kMaxFetchPixels = 1LL << 24;

// One sample of a node without fetching a region first.
void sampleSparse(const ImageNode &node, WrapMode wrap, FilterMode filter, float x, float y, float out[4], RenderContext &rc);

class Kernel {
public:
    // in[i] points at input i's pixels of the row (n pixels from x at row y); out receives n pixels.
    using PointRowFn = std::function<void(const float *const *in, float *out, int n, int x, int y)>;
    // The tile function writes every pixel of `out`.
    using TileFn = std::function<void(const std::vector<SampledRegion> &in, const MutablePixelView &out, RenderContext &rc)>;
    // The region of input `input` needed for the output pixels `out`.
    using RoiFn = std::function<PixelRect(int input, const PixelRect &out)>;
    // For n output pixels starting at column x of row y, the input coordinates to sample
    // (pixel centres at i + 0.5). Coordinates may be NaN for "transparent".
    using WarpRowFn = std::function<void(int x, int y, int n, float *sx, float *sy)>;

    static Image applyPoint(const Rect &domain, std::vector<Image> inputs, PointRowFn fn);
    static Image applyTile(const Rect &domain, std::vector<Sampler> inputs, RoiFn roi, TileFn fn);
    static Image applyWarp(const Rect &domain, Sampler input, RoiFn roi, WarpRowFn fn);

    // A region of interest that is the output grown by (dx, dy), for every input.
    static RoiFn grownRoi(int dx, int dy);
};

} // namespace tq
