// Blurs and sharpening: gaussian (exact kernel for small radii, a cascade of three box blurs
// otherwise: constant cost per pixel whatever the radius), box, disc, motion, zoom, median,
// noise reduction, unsharp mask and luminance sharpening.
#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numbers>
#include <utility>

namespace tq::filters {

namespace {

constexpr double kPi = std::numbers::pi;

// The largest reach of a blur in pixels, five times the inputs' maximum: beyond it the cost of
// a tile (and the sizes derived from the radius) would grow without bound for no visible gain.
constexpr double kMaxBlurRadius = 500;

// Box radii of three passes whose combined variance matches sigma^2.
std::array<int, 3> boxRadiiForGauss(double sigma)
{
    const int n = 3;
    const double wIdeal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    const int m = int(std::lround(mIdeal));
    std::array<int, 3> r{};
    for (int i = 0; i < n; ++i)
        r[i] = ((i < m ? wl : wu) - 1) / 2;
    return r;
}

// Pixels as vectors of their four channels, one pixel or the same pixel of two rows, so that
// a step's work on them is one instruction each.
using Pixel4 = float __attribute__((vector_size(16)));
using PixelPair = float __attribute__((vector_size(32)));

// The same pixel of each row as one vector, built and taken apart in registers. (All of this
// is inlined into the clones below, so no call passes the wide vectors: GCC's note on their
// calling convention does not apply.)
#pragma GCC diagnostic ignored "-Wpsabi" // for the rest of the file: templates are instantiated at its end
template <class V, int Rows>
[[gnu::always_inline]] inline V loadPixels(const float *const *rows, std::ptrdiff_t offset)
{
    Pixel4 p[Rows];
    for (int r = 0; r < Rows; ++r)
        std::memcpy(&p[r], rows[r] + offset, sizeof(Pixel4));
    if constexpr (Rows == 1)
        return p[0];
    else
        return __builtin_shufflevector(p[0], p[1], 0, 1, 2, 3, 4, 5, 6, 7);
}
template <class V, int Rows>
[[gnu::always_inline]] inline void storePixels(float *const *rows, std::ptrdiff_t offset, const V &v)
{
    if constexpr (Rows == 1) {
        std::memcpy(rows[0] + offset, &v, sizeof(Pixel4));
    } else {
        const Pixel4 lo = __builtin_shufflevector(v, v, 0, 1, 2, 3), hi = __builtin_shufflevector(v, v, 4, 5, 6, 7);
        std::memcpy(rows[0] + offset, &lo, sizeof lo);
        std::memcpy(rows[1] + offset, &hi, sizeof hi);
    }
}

// A pass's line of a pair of rows, other than the input and the last pass's output, holds the
// two rows' pixels side by side (a pair at 2 * offset): read and written as one wide vector.
template <class V, int Rows>
[[gnu::always_inline]] inline V loadLine(const float *const *rows, bool sideBySide, std::ptrdiff_t offset)
{
    if (Rows == 2 && sideBySide) {
        V v;
        std::memcpy(&v, rows[0] + Rows * offset, sizeof v);
        return v;
    }
    return loadPixels<V, Rows>(rows, offset);
}
template <class V, int Rows>
[[gnu::always_inline]] inline void storeLine(float *const *rows, bool sideBySide, std::ptrdiff_t offset, const V &v)
{
    if (Rows == 2 && sideBySide)
        std::memcpy(rows[0] + Rows * offset, &v, sizeof v);
    else
        storePixels<V, Rows>(rows, offset, v);
}

// The horizontal box passes of a cascade over `Rows` rows in a single sweep: in[r] has n
// pixels, pass k writes outs[k * Rows + r] (n minus twice the radii so far; for two rows the
// passes before the last write both rows side by side into outs[k * Rows], twice as long),
// reading what pass k - 1 wrote a few pixels earlier in the same sweep. The passes' running sums thus advance
// side by side, each waiting only on its own last addition, instead of one whole pass after
// the other; two rows at once fill the wide registers where the processor has them.
template <int K, class V, int Rows>
[[gnu::always_inline]] inline void boxRowCascade(const float *const *in, int n, const int *radii, float *const *outs)
{
    V acc[K];
    int window[K];
    float inv[K];
    // Pass k works on pixel j - lag[k] while pixel j arrives: each pass's window lags the ones before.
    int lag[K + 1];
    const float *source[K][Rows];
    float *target[K][Rows];
    lag[0] = 0;
    for (int k = 0; k < K; ++k) {
        acc[k] = V{};
        window[k] = 2 * radii[k] + 1;
        inv[k] = 1.0f / float(window[k]);
        lag[k + 1] = lag[k] + window[k] - 1;
        for (int r = 0; r < Rows; ++r) {
            source[k][r] = k == 0 ? in[r] : outs[(k - 1) * Rows + r];
            target[k][r] = outs[k * Rows + r];
        }
    }
    // Until every pass has a full window, the passes start one after the other.
    const int steady = std::min(n, lag[K - 1] + window[K - 1]);
    int j = 0;
    for (; j < steady; ++j) {
        // Pixel i arrives at pass k: into its sum, the pixel a window back out of it, and once
        // a window is full its mean arrives at the next pass.
        int i = j;
        V x = loadPixels<V, Rows>(source[0], std::ptrdiff_t(j) * 4);
        for (int k = 0; k < K; ++k) {
            V change = x;
            if (i >= window[k])
                change -= loadLine<V, Rows>(source[k], k > 0, std::ptrdiff_t(i - window[k]) * 4);
            acc[k] += change;
            if (i < window[k] - 1)
                break;
            i -= window[k] - 1;
            x = acc[k] * inv[k];
            storeLine<V, Rows>(target[k], k + 1 < K, std::ptrdiff_t(i) * 4, x);
        }
    }
    // Then each pixel goes through every pass without a test (the passes unrolled, so that
    // each one's lines are known to be side by side or not). Both steps are inlined by force:
    // left as calls, they pass the wide vectors through memory at every pixel and take most of
    // a blur's time.
    auto pass = [&]<int k>(std::integral_constant<int, k>, V &x, int at) __attribute__((always_inline)) {
        const int i = at - lag[k];
        acc[k] += x - loadLine<V, Rows>(source[k], k > 0, std::ptrdiff_t(i - window[k]) * 4);
        x = acc[k] * inv[k];
        storeLine<V, Rows>(target[k], k + 1 < K, std::ptrdiff_t(at - lag[k + 1]) * 4, x);
    };
    for (; j < n; ++j) {
        V x = loadPixels<V, Rows>(source[0], std::ptrdiff_t(j) * 4);
        [&]<int... ks>(std::integer_sequence<int, ks...>) __attribute__((always_inline)) {
            (pass(std::integral_constant<int, ks>{}, x, j), ...);
        }(std::make_integer_sequence<int, K>{});
    }
}

// One to three passes over one row, or over two; compiled for the wide registers too, taken
// where the processor has them.
#define SCENIRA_WIDE_CLONES __attribute__((target_clones("avx2", "default")))

SCENIRA_WIDE_CLONES void boxRows(const float *const *in, int n, const int *radii, int passes, float *const *outs)
{
    switch (passes) {
    case 1: boxRowCascade<1, Pixel4, 1>(in, n, radii, outs); break;
    case 2: boxRowCascade<2, Pixel4, 1>(in, n, radii, outs); break;
    default: boxRowCascade<3, Pixel4, 1>(in, n, radii, outs); break;
    }
}

SCENIRA_WIDE_CLONES void boxRowPairs(const float *const *in, int n, const int *radii, int passes, float *const *outs)
{
    switch (passes) {
    case 1: boxRowCascade<1, PixelPair, 2>(in, n, radii, outs); break;
    case 2: boxRowCascade<2, PixelPair, 2>(in, n, radii, outs); break;
    default: boxRowCascade<3, PixelPair, 2>(in, n, radii, outs); break;
    }
}

// One step of a vertical pass over a row: the running sum takes the new row and drops the
// leaving one, and the mean is written out.
SCENIRA_WIDE_CLONES void verticalStep(float *__restrict sum, const float *__restrict row, const float *__restrict leaving, float *__restrict out,
                                      int floats, float inv)
{
    for (int j = 0; j < floats; ++j) {
        sum[j] += row[j] - leaving[j];
        out[j] = sum[j] * inv;
    }
}

// One vertical box pass fed row by row: keeps the running sum of its last 2r + 1 input rows and
// those rows in a ring (two slots more, for the two rows being written), so that a cascade of
// passes needs only a few rows of memory and no row is copied.
struct VerticalBox {
    int radius = 0;
    int floats = 0; // per row
    float *acc = nullptr;
    float *ring = nullptr; // 2r + 3 rows
    int count = 0;

    int span() const { return 2 * radius + 1; }
    int slotCount() const { return span() + 2; }
    // Where the next input row is to be written, and the one after it.
    float *slot() const { return ring + std::ptrdiff_t(count % slotCount()) * floats; }
    float *nextSlot() const { return ring + std::ptrdiff_t((count + 1) % slotCount()) * floats; }
    // Takes the row just written to slot(); writes the next output row to `out` once there is one.
    bool advance(float *__restrict out)
    {
        const float *__restrict row = slot();
        float *__restrict sum = acc;
        if (count >= span()) {
            const float *__restrict leaving = ring + std::ptrdiff_t((count - span()) % slotCount()) * floats;
            if (count + 1 >= span()) {
                // The usual step: the sum and the mean in one sweep of the row.
                verticalStep(sum, row, leaving, out, floats, 1.0f / float(span()));
                ++count;
                return true;
            }
            for (int j = 0; j < floats; ++j)
                sum[j] += row[j] - leaving[j];
        } else {
            for (int j = 0; j < floats; ++j)
                sum[j] += row[j];
        }
        if (++count < span())
            return false;
        const float inv = 1.0f / float(span());
        for (int j = 0; j < floats; ++j)
            out[j] = sum[j] * inv;
        return true;
    }
};

// Separable blur by one to three box passes per axis, reading input over out grown by the sum.
// Each input row goes through the horizontal passes and then straight down the chain of
// vertical passes, so that a tile's working memory is a few rings of rows, not whole planes.
Image boxCascade(const Image &in, const std::vector<int> &radii)
{
    int margin = 0;
    for (int r : radii)
        margin += r;
    if (margin == 0)
        return in;
    const Rect extent = in.extent().isInfinite() ? in.extent() : in.extent().insetBy(-margin, -margin);
    // A pointwise input (a bitmap, a colour chain) is rendered a row at a time straight into
    // the line buffer, instead of being fetched as a whole region first.
    const ImageNodePtr byRow = in.node()->isPointwise() ? in.node() : nullptr;
    Kernel::RoiFn roiFn = byRow ? Kernel::RoiFn([](int, const PixelRect &) { return PixelRect{}; }) : Kernel::grownRoi(margin, margin);
    return Kernel::applyTile(extent, {Sampler(in)}, std::move(roiFn),
        [radii, margin, byRow](const std::vector<SampledRegion> &src, const MutablePixelView &out, RenderContext &rc) {
            const PixelRect r = out.rect;
            const PixelRect roi = r.grown(margin, margin);
            const int rows = roi.h, w = r.w;
            const std::size_t lineFloats = std::size_t(roi.w) * 4;
            // Per row of a pair: its input line and the passes' lines before the last (the
            // first row's long enough for both rows side by side).
            float *lines[2][3];
            for (int q = 0; q < 2; ++q)
                for (int k = 0; k < 3; ++k)
                    lines[q][k] = rc.arena.allocate(q == 0 && k > 0 ? 2 * lineFloats : lineFloats);
            std::vector<VerticalBox> passes(radii.size());
            for (std::size_t k = 0; k < radii.size(); ++k) {
                VerticalBox &p = passes[k];
                p.radius = radii[k];
                p.floats = w * 4;
                p.acc = rc.arena.allocate(std::size_t(w) * 4);
                std::memset(p.acc, 0, sizeof(float) * std::size_t(w) * 4);
                p.ring = rc.arena.allocate(std::size_t(p.slotCount()) * std::size_t(w) * 4);
            }
            const PixelRect &vr = src[0].view.rect;
            int outRow = 0;
            // The input row iy into `line`: the fetched view covers only the input's pixels, the
            // rest is transparent.
            auto readLine = [&](float *line, int iy) {
                if (byRow) {
                    const PixelRect lineRect{roi.x, iy, roi.w, 1};
                    renderNode(*byRow, lineRect, {line, 0, lineRect}, rc);
                    return;
                }
                std::memset(line, 0, lineFloats * sizeof(float));
                if (!vr.isEmpty() && iy >= vr.y && iy < vr.maxY()) {
                    const int x0 = std::max(roi.x, vr.x), x1 = std::min(roi.maxX(), vr.maxX());
                    if (x1 > x0)
                        std::memcpy(line + std::ptrdiff_t(x0 - roi.x) * 4, src[0].view.at(x0, iy), sizeof(float) * 4 * std::size_t(x1 - x0));
                }
            };
            const int passCount = int(radii.size());
            for (int y = 0; y < rows; y += 2) {
                // Two rows at a time through the horizontal passes (the last row may be alone),
                // then each down the vertical passes, each writing into the next one's ring.
                const int pair = std::min(2, rows - y);
                const float *in[2] = {lines[0][0], lines[1][0]};
                float *outs[6];
                for (int q = 0; q < pair; ++q) {
                    readLine(lines[q][0], roi.y + y + q);
                    for (int k = 0; k + 1 < passCount; ++k)
                        outs[k * pair + q] = lines[0][k + 1];
                    outs[(passCount - 1) * pair + q] = q == 0 ? passes[0].slot() : passes[0].nextSlot();
                }
                if (pair == 2)
                    boxRowPairs(in, roi.w, radii.data(), passCount, outs);
                else
                    boxRows(in, roi.w, radii.data(), passCount, outs);
                for (int q = 0; q < pair; ++q) {
                    for (std::size_t k = 0; k < passes.size(); ++k) {
                        const bool last = k + 1 == passes.size();
                        if (!passes[k].advance(last ? out.row(r.y + outRow) : passes[k + 1].slot()))
                            break;
                        if (last)
                            ++outRow;
                    }
                }
            }
        });
}

// Exact separable gaussian for small sigmas.
Image exactGaussian(const Image &in, double sigma)
{
    const int radius = int(std::ceil(3.0 * sigma));
    std::vector<float> weights(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += weights[std::size_t(i + radius)] = float(std::exp(-(i * i) / (2.0 * sigma * sigma)));
    for (float &wgt : weights)
        wgt = float(wgt / sum);
    const Rect extent = in.extent().isInfinite() ? in.extent() : in.extent().insetBy(-radius, -radius);
    return Kernel::applyTile(extent, {Sampler(in)}, Kernel::grownRoi(radius, radius),
        [weights, radius](const std::vector<SampledRegion> &src, const MutablePixelView &out, RenderContext &rc) {
            const PixelRect r = out.rect;
            const int rows = r.h + 2 * radius;
            float *H = rc.arena.allocate(std::size_t(rows) * std::size_t(r.w) * 4);
            for (int y = 0; y < rows; ++y) {
                const int iy = r.y - radius + y;
                float *h = H + std::ptrdiff_t(y) * r.w * 4;
                for (int x = 0; x < r.w; ++x) {
                    float acc[4] = {0, 0, 0, 0};
                    for (int k = -radius; k <= radius; ++k) {
                        const float *p = src[0].pixel(r.x + x + k, iy);
                        const float wk = weights[std::size_t(k + radius)];
                        for (int c = 0; c < 4; ++c)
                            acc[c] += p[c] * wk;
                    }
                    for (int c = 0; c < 4; ++c)
                        h[x * 4 + c] = acc[c];
                }
            }
            const int m = r.w * 4;
            for (int y = 0; y < r.h; ++y) {
                float *o = out.row(r.y + y);
                std::memset(o, 0, sizeof(float) * std::size_t(m));
                for (int k = 0; k <= 2 * radius; ++k) {
                    const float *h = H + std::ptrdiff_t(y + k) * m;
                    const float wk = weights[std::size_t(k)];
                    for (int j = 0; j < m; ++j)
                        o[j] += h[j] * wk;
                }
            }
        });
}

} // namespace

Image gaussianBlur(const Image &in, double sigma)
{
    if (!in || !(sigma > 0.3))
        return in;
    sigma = std::min(sigma, kMaxBlurRadius);
    if (sigma <= 2.5)
        return exactGaussian(in, sigma);
    const auto r = boxRadiiForGauss(sigma);
    return boxCascade(in, {r[0], r[1], r[2]});
}

Image boxBlur(const Image &in, int radius)
{
    if (!in || radius <= 0)
        return in;
    return boxCascade(in, {std::min(radius, int(kMaxBlurRadius))});
}

namespace {

Image discBlur(const Image &in, double radiusValue)
{
    if (!(radiusValue >= 0.5))
        return in;
    const int R = int(std::lround(std::min(radiusValue, kMaxBlurRadius)));
    // Half-widths of the disc's rows.
    std::vector<int> half(std::size_t(2 * R + 1));
    int count = 0;
    for (int dy = -R; dy <= R; ++dy) {
        const int hw = int(std::floor(std::sqrt(double(R * R - dy * dy))));
        half[std::size_t(dy + R)] = hw;
        count += 2 * hw + 1;
    }
    const float inv = 1.0f / float(count);
    const Rect extent = in.extent().isInfinite() ? in.extent() : in.extent().insetBy(-R, -R);
    return Kernel::applyTile(extent, {Sampler(in)}, Kernel::grownRoi(R, R),
        [half, R, inv](const std::vector<SampledRegion> &src, const MutablePixelView &out, RenderContext &rc) {
            const PixelRect r = out.rect;
            const PixelRect roi = r.grown(R, R);
            // Prefix sums per row of the region (one extra leading zero pixel).
            const int pw = roi.w + 1;
            float *P = rc.arena.allocate(std::size_t(roi.h) * std::size_t(pw) * 4);
            for (int y = 0; y < roi.h; ++y) {
                float *row = P + std::ptrdiff_t(y) * pw * 4;
                row[0] = row[1] = row[2] = row[3] = 0;
                for (int x = 0; x < roi.w; ++x) {
                    const float *p = src[0].pixel(roi.x + x, roi.y + y);
                    for (int c = 0; c < 4; ++c)
                        row[(x + 1) * 4 + c] = row[x * 4 + c] + p[c];
                }
            }
            for (int y = 0; y < r.h; ++y) {
                float *o = out.row(r.y + y);
                for (int x = 0; x < r.w; ++x) {
                    float acc[4] = {0, 0, 0, 0};
                    for (int dy = -R; dy <= R; ++dy) {
                        const int hw = half[std::size_t(dy + R)];
                        const float *row = P + std::ptrdiff_t(y + R + dy) * pw * 4;
                        const int x0 = x + R - hw, x1 = x + R + hw + 1;
                        for (int c = 0; c < 4; ++c)
                            acc[c] += row[x1 * 4 + c] - row[x0 * 4 + c];
                    }
                    for (int c = 0; c < 4; ++c)
                        o[x * 4 + c] = acc[c] * inv;
                }
            }
        });
}

Image motionBlur(const Image &in, double radius, double angle)
{
    if (!(radius >= 0.5) || !std::isfinite(angle))
        return in;
    radius = std::min(radius, kMaxBlurRadius);
    const int n = std::max(1, int(std::ceil(radius)));
    const float dx = float(std::cos(angle)), dy = float(std::sin(angle));
    const int mx = int(std::ceil(std::abs(dx) * radius)) + 1, my = int(std::ceil(std::abs(dy) * radius)) + 1;
    const Rect extent = in.extent().isInfinite() ? in.extent() : in.extent().insetBy(-mx, -my);
    const float step = float(radius / n);
    return Kernel::applyTile(extent, {Sampler(in)}, Kernel::grownRoi(mx, my),
        [n, dx, dy, step](const std::vector<SampledRegion> &src, const MutablePixelView &out, RenderContext &) {
            const PixelRect r = out.rect;
            const float inv = 1.0f / float(2 * n + 1);
            for (int y = r.y; y < r.maxY(); ++y) {
                float *o = out.row(y);
                for (int x = r.x; x < r.maxX(); ++x) {
                    float acc[4] = {0, 0, 0, 0}, s[4];
                    for (int k = -n; k <= n; ++k) {
                        src[0].sample(x + 0.5f + dx * step * k, y + 0.5f + dy * step * k, s);
                        for (int c = 0; c < 4; ++c)
                            acc[c] += s[c];
                    }
                    for (int c = 0; c < 4; ++c)
                        o[(x - r.x) * 4 + c] = acc[c] * inv;
                }
            }
        });
}

Image zoomBlur(const Image &in, Point center, double amount)
{
    const float cx = float(center.x), cy = float(center.y);
    // Samples run from the pixel towards the centre, over `amount` percent of the distance.
    const float reach = float(std::clamp(amount / 100.0, 0.0, 1.0));
    constexpr int kSamples = 24;
    return Kernel::applyTile(in.extent(), {Sampler(in)},
        [cx, cy, reach](int, const PixelRect &r) {
            // The output rect pulled towards the centre by `reach`, united with itself.
            const PixelRect c = PixelRect::covering(Rect(cx, cy, 1, 1));
            const PixelRect shrunk = PixelRect::covering(Rect(cx + (r.x - cx) * (1 - reach), cy + (r.y - cy) * (1 - reach),
                                                             r.w * (1 - reach) + 1, r.h * (1 - reach) + 1));
            return r.united(shrunk).united(reach >= 1 ? c : PixelRect{}).grown(1, 1);
        },
        [cx, cy, reach](const std::vector<SampledRegion> &src, const MutablePixelView &out, RenderContext &) {
            const PixelRect r = out.rect;
            for (int y = r.y; y < r.maxY(); ++y) {
                float *o = out.row(y);
                for (int x = r.x; x < r.maxX(); ++x) {
                    const float px = x + 0.5f, py = y + 0.5f;
                    float acc[4] = {0, 0, 0, 0}, s[4];
                    for (int k = 0; k < kSamples; ++k) {
                        const float f = 1.0f - reach * float(k) / float(kSamples);
                        src[0].sample(cx + (px - cx) * f, cy + (py - cy) * f, s);
                        for (int c = 0; c < 4; ++c)
                            acc[c] += s[c];
                    }
                    for (int c = 0; c < 4; ++c)
                        o[(x - r.x) * 4 + c] = acc[c] / kSamples;
                }
            }
        });
}

// 3 x 3 median per channel.
Image median3(const Image &in)
{
    return Kernel::applyTile(in.extent(), {Sampler(in, WrapMode::Clamp)}, Kernel::grownRoi(1, 1),
        [](const std::vector<SampledRegion> &src, const MutablePixelView &out, RenderContext &) {
            const PixelRect r = out.rect;
            for (int y = r.y; y < r.maxY(); ++y) {
                float *o = out.row(y);
                for (int x = r.x; x < r.maxX(); ++x) {
                    for (int c = 0; c < 4; ++c) {
                        float v[9];
                        int k = 0;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                v[k++] = src[0].pixel(x + dx, y + dy)[c];
                        std::nth_element(v, v + 4, v + 9);
                        o[(x - r.x) * 4 + c] = v[4];
                    }
                }
            }
        });
}

// Averages the 3 x 3 neighbours whose luminance lies within the noise level, then sharpens.
Image noiseReduction(const Image &in, double noiseLevel, double sharpness)
{
    const float level = float(std::max(0.0, noiseLevel)), sharp = float(sharpness);
    return Kernel::applyTile(in.extent(), {Sampler(in, WrapMode::Clamp)}, Kernel::grownRoi(1, 1),
        [level, sharp](const std::vector<SampledRegion> &src, const MutablePixelView &out, RenderContext &) {
            const PixelRect r = out.rect;
            for (int y = r.y; y < r.maxY(); ++y) {
                float *o = out.row(y);
                for (int x = r.x; x < r.maxX(); ++x) {
                    const float *p = src[0].pixel(x, y);
                    const float lp = luminance(p);
                    float acc[4] = {0, 0, 0, 0}, box[4] = {0, 0, 0, 0};
                    int n = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const float *q = src[0].pixel(x + dx, y + dy);
                            for (int c = 0; c < 4; ++c)
                                box[c] += q[c] / 9.0f;
                            if (std::abs(luminance(q) - lp) <= level) {
                                for (int c = 0; c < 4; ++c)
                                    acc[c] += q[c];
                                ++n;
                            }
                        }
                    float *d = o + (x - r.x) * 4;
                    for (int c = 0; c < 4; ++c) {
                        const float smooth = acc[c] / float(n);
                        d[c] = smooth + sharp * (p[c] - box[c]);
                    }
                    d[3] = p[3];
                    for (int c = 0; c < 3; ++c)
                        d[c] = std::clamp(d[c], 0.0f, d[3]);
                }
            }
        });
}

} // namespace

void registerBlurs()
{
    const QStringList blur{kCICategoryBlur, kCICategoryStillImage, kCICategoryVideo};
    const QStringList sharpen{kCICategorySharpen, kCICategoryStillImage, kCICategoryVideo};

    FilterBuilder("CIGaussianBlur", "Gaussian Blur", blur)
        .description("Spreads source pixels by an amount specified by a Gaussian distribution.")
        .image(kCIInputImageKey)
        .number("inputRadius", 10, 0, 100, kCIAttributeTypeDistance).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            return gaussianBlur(in, f.numberValue("inputRadius"));
        }));

    FilterBuilder("CIBoxBlur", "Box Blur", blur)
        .description("Blurs an image using a box-shaped convolution kernel.")
        .image(kCIInputImageKey)
        .number("inputRadius", 10, 1, 100, kCIAttributeTypeDistance).identity(1.0)
        .output(withImage([](const Filter &f, const Image &in) {
            return boxBlur(in, int(std::lround(std::min(f.numberValue("inputRadius"), kMaxBlurRadius))));
        }));

    FilterBuilder("CIDiscBlur", "Disc Blur", blur)
        .description("Blurs an image using a disc-shaped convolution kernel.")
        .image(kCIInputImageKey)
        .number("inputRadius", 8, 0, 100, kCIAttributeTypeDistance).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            return discBlur(in, f.numberValue("inputRadius"));
        }));

    FilterBuilder("CIMotionBlur", "Motion Blur", blur)
        .description("Blurs an image to simulate the effect of using a camera that moves while capturing it.")
        .image(kCIInputImageKey)
        .number("inputRadius", 20, 0, 100, kCIAttributeTypeDistance).identity(0.0)
        .numberSlider("inputAngle", 0, -kPi, kPi, -kPi, kPi, kCIAttributeTypeAngle).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            return motionBlur(in, f.numberValue("inputRadius"), f.numberValue("inputAngle"));
        }));

    FilterBuilder("CIZoomBlur", "Zoom Blur", blur)
        .description("Simulates the effect of zooming the camera while capturing the image.")
        .image(kCIInputImageKey)
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .numberSlider("inputAmount", 20, 0, 100, 0, 100, kCIAttributeTypeDistance).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            return zoomBlur(in, vectorPoint(f.vectorValue("inputCenter")), f.numberValue("inputAmount"));
        }));

    FilterBuilder("CIMedianFilter", "Median", blur)
        .description("Computes the median value for a group of neighboring pixels and replaces each pixel value with the median.")
        .image(kCIInputImageKey)
        .output(withImage([](const Filter &, const Image &in) {
            return median3(in);
        }));

    FilterBuilder("CINoiseReduction", "Noise Reduction", blur)
        .description("Reduces noise using a threshold value to define what is considered noise.")
        .image(kCIInputImageKey)
        .numberSlider("inputNoiseLevel", 0.02, 0, 1, 0, 0.1).identity(0.0)
        .numberSlider("inputSharpness", 0.4, 0, 10, 0, 2).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            return noiseReduction(in, f.numberValue("inputNoiseLevel"), f.numberValue("inputSharpness"));
        }));

    FilterBuilder("CIUnsharpMask", "Unsharp Mask", sharpen)
        .description("Increases the contrast of the edges between pixels of different colors in an image.")
        .image(kCIInputImageKey)
        .number("inputRadius", 2.5, 0, 100, kCIAttributeTypeDistance).identity(0.0)
        .numberSlider("inputIntensity", 0.5, 0, 10, 0, 1).identity(0.0)
        .output([](const Filter &f) {
            const Image in = f.imageValue(kCIInputImageKey);
            if (!in)
                return Image();
            const float k = float(f.numberValue("inputIntensity"));
            const Image blurred = gaussianBlur(in, f.numberValue("inputRadius"));
            return perPixel2(in, blurred, in.extent(), [k](const float *a, const float *b, float *o) {
                for (int c = 0; c < 3; ++c)
                    o[c] = std::clamp(a[c] + k * (a[c] - b[c]), 0.0f, a[3]);
                o[3] = a[3];
            });
        });

    FilterBuilder("CISharpenLuminance", "Sharpen Luminance", sharpen)
        .description("Increases image detail by sharpening, on the luminance only.")
        .image(kCIInputImageKey)
        .numberSlider("inputSharpness", 0.4, 0, 10, 0, 2).identity(0.0)
        .output([](const Filter &f) {
            const Image in = f.imageValue(kCIInputImageKey);
            if (!in)
                return Image();
            const float k = float(f.numberValue("inputSharpness"));
            return Kernel::applyTile(in.extent(), {Sampler(in, WrapMode::Clamp)}, Kernel::grownRoi(1, 1),
                [k](const std::vector<SampledRegion> &src, const MutablePixelView &out, RenderContext &) {
                    const PixelRect r = out.rect;
                    for (int y = r.y; y < r.maxY(); ++y)
                        for (int x = r.x; x < r.maxX(); ++x) {
                            const float *p = src[0].pixel(x, y);
                            float around = 0;
                            for (int dy = -1; dy <= 1; ++dy)
                                for (int dx = -1; dx <= 1; ++dx)
                                    if (dx || dy)
                                        around += luminance(src[0].pixel(x + dx, y + dy));
                            const float delta = k * (luminance(p) - around / 8.0f);
                            float *o = out.at(x, y);
                            for (int c = 0; c < 3; ++c)
                                o[c] = std::clamp(p[c] + delta, 0.0f, p[3]);
                            o[3] = p[3];
                        }
                });
        });
}

} // namespace tq::filters
