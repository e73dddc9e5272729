// Geometry adjustments: affine transform, crop, Lanczos scaling, straightening.
#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <limits>
#include <numbers>

namespace tq::filters {

namespace {

constexpr double kPi = std::numbers::pi;

// Sinc windowed by a sinc three times as wide, written as a single fraction. It is 1 at 0,
// negative in places, and 0 at the other whole numbers.
float lanczos3(float x)
{
    x = std::abs(x);
    // At 0 the fraction below is 0 / 0, so its limit is returned directly.
    if (x < 1e-6f)
        return 1;
    if (x >= 3)
        return 0;
    const float px = float(kPi) * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Weights of one output coordinate: taps from `first`, normalised.
struct Taps {
    // w[k] belongs to source index first + k. The range ignores the image bounds, so near an edge
    // first can be negative and the last taps can lie past the end.
    int first = 0;
    std::vector<float> w;
};

Taps tapsFor(int out, double scale)
{
    // Downscaling widens the kernel so that it also filters.
    const double support = 3.0 * std::max(1.0, 1.0 / scale);
    // Maps pixel centre to pixel centre. With scale 0.5, output 0 lands at 0.5, midway between
    // source pixels 0 and 1; support is then 6, which gives the 12 taps from -5 to 6.
    const double centre = (out + 0.5) / scale - 0.5;
    Taps t;
    // The + 1 here and the - 1 below leave out positions exactly at the support distance, where
    // the weight is 0 anyway.
    t.first = int(std::floor(centre - support)) + 1;
    const int last = int(std::ceil(centre + support)) - 1;
    // Brings source distances back to kernel units: at scale 0.5 a distance of 6 becomes 3, the
    // kernel's end. Upscaling leaves distances as they are.
    const double k = std::min(1.0, scale);
    double sum = 0;
    for (int i = t.first; i <= last; ++i) {
        const float v = lanczos3(float((i - centre) * k));
        t.w.push_back(v);
        sum += v;
    }
    // The sampled weights rarely add up to exactly 1. Dividing by their sum keeps flat areas at
    // their original value.
    if (sum != 0)
        for (float &v : t.w)
            v = float(v / sum);
    return t;
}

// Both scales must be positive, since they are used as divisors; the scale filter checks this
// before calling.
Image lanczosScale(const Image &in, double sx, double sy)
{
    const Rect e = in.extent();
    // Without a finite, non-empty extent there is no pixel area to resample, so the scaling goes
    // through the plain transform.
    if (e.isInfinite() || e.isEmpty())
        return in.transformed(AffineMatrix::scale(sx, sy));
    // Same support as in tapsFor plus one spare pixel. The two must change together, or taps would
    // fall outside the requested region.
    const double supX = 3.0 * std::max(1.0, 1.0 / sx) + 1, supY = 3.0 * std::max(1.0, 1.0 / sy) + 1;
    const Rect extent(e.minX() * sx, e.minY() * sy, e.width() * sx, e.height() * sy);
    return Kernel::applyTile(extent, {Sampler(in)},
        [sx, sy, supX, supY](int, const PixelRect &r) {
            // Maps the output rect back to the source and widens it on both sides. For x = 100,
            // width 64 and scale 0.5 the support is 7, so the region starts at 193 and is 142
            // wide.
            return PixelRect::covering(Rect(r.x / sx - supX, r.y / sy - supY, r.w / sx + 2 * supX, r.h / sy + 2 * supY));
        },
        [sx, sy](const std::vector<SampledRegion> &src, const MutablePixelView &out, RenderContext &rc) {
            const PixelRect r = out.rect;
            const PixelRect &vr = src[0].view.rect;
            if (vr.isEmpty()) {
                out.clear();
                return;
            }
            // Horizontal pass over every source row of the region, then vertical.
            std::vector<Taps> xt(std::size_t(r.w)), yt(std::size_t(r.h));
            // Weights depend only on the column or the row, so they are computed once for each.
            // Using absolute coordinates makes neighbouring tiles agree on them.
            for (int i = 0; i < r.w; ++i)
                xt[std::size_t(i)] = tapsFor(r.x + i, sx);
            for (int j = 0; j < r.h; ++j)
                yt[std::size_t(j)] = tapsFor(r.y + j, sy);
            // Intermediate image with the source region's height and the output's width, four
            // floats per pixel. The arena owns the memory, so it is not released here.
            float *H = rc.arena.allocate(std::size_t(vr.h) * std::size_t(r.w) * 4);
            for (int y = 0; y < vr.h; ++y) {
                float *h = H + std::ptrdiff_t(y) * r.w * 4;
                for (int i = 0; i < r.w; ++i) {
                    const Taps &t = xt[std::size_t(i)];
                    float acc[4] = {0, 0, 0, 0};
                    for (std::size_t k = 0; k < t.w.size(); ++k) {
                        const float *p = src[0].pixel(t.first + int(k), vr.y + y);
                        for (int c = 0; c < 4; ++c)
                            acc[c] += p[c] * t.w[k];
                    }
                    std::copy(acc, acc + 4, h + i * 4);
                }
            }
            for (int j = 0; j < r.h; ++j) {
                const Taps &t = yt[std::size_t(j)];
                float *o = out.row(r.y + j);
                // The vertical pass adds into the row, so it has to start from zero.
                std::fill(o, o + r.w * 4, 0.0f);
                for (std::size_t k = 0; k < t.w.size(); ++k) {
                    // Converts the absolute source row to a row of H. Taps outside the region are
                    // skipped without rescaling the other weights, so they count as transparent
                    // and the image's top and bottom edges fade out.
                    const int sy_ = t.first + int(k) - vr.y;
                    if (sy_ < 0 || sy_ >= vr.h)
                        continue;
                    const float *h = H + std::ptrdiff_t(sy_) * r.w * 4;
                    const float wk = t.w[k];
                    for (int m = 0; m < r.w * 4; ++m)
                        o[m] += h[m] * wk;
                }
                // Ringing must not leave the premultiplied range.
                for (int i = 0; i < r.w; ++i) {
                    float *p = o + i * 4;
                    // Alpha is clamped first because it is the upper limit for the colours, and
                    // std::clamp needs a limit that is not below 0. Alpha 1.04 with red 1.06
                    // becomes 1 and 1.
                    p[3] = clamp01(p[3]);
                    for (int c = 0; c < 3; ++c)
                        p[c] = std::clamp(p[c], 0.0f, p[3]);
                }
            }
        });
}

} // namespace

void registerGeometry()
{
    const QStringList geometry{kCICategoryGeometryAdjustment, kCICategoryStillImage, kCICategoryVideo};

    FilterBuilder("CIAffineTransform", "Affine Transform", geometry)
        .description("Applies an affine transform to an image.")
        .image(kCIInputImageKey)
        .transform("inputTransform", AffineTransform()).identity(QVariant::fromValue(AffineTransform()))
        .output([](const Filter &f) -> Image {
            const Image in = f.imageValue(kCIInputImageKey);
            if (!in)
                return {};
            // valueOrDefault falls back to the identity registered above when no transform has
            // been set.
            return in.transformed(f.valueOrDefault("inputTransform").value<AffineTransform>().toEngineMatrix());
        });

    // Starting at minus half the maximum keeps origin plus size finite, and the default rectangle
    // reaches far beyond ordinary image coordinates.
    constexpr float kHuge = std::numeric_limits<float>::max();
    FilterBuilder("CICrop", "Crop", geometry)
        .description("Applies a crop to an image.")
        .image(kCIInputImageKey)
        .vector("inputRectangle", {-kHuge / 2, -kHuge / 2, kHuge, kHuge}, kCIAttributeTypeRectangle)
        .output([](const Filter &f) -> Image {
            const Image in = f.imageValue(kCIInputImageKey);
            if (!in)
                return {};
            return in.cropped(vectorRect(f.vectorValue("inputRectangle")));
        });

    FilterBuilder("CILanczosScaleTransform", "Lanczos Scale Transform", geometry)
        .description("Produces a high-quality, scaled version of a source image.")
        .image(kCIInputImageKey)
        .numberSlider("inputScale", 1, 0, 100, 0.05, 1.5).identity(1.0)
        .numberSlider("inputAspectRatio", 1, 0, 100, 0.05, 2).identity(1.0)
        .output([](const Filter &f) -> Image {
            const Image in = f.imageValue(kCIInputImageKey);
            const double s = f.numberValue("inputScale"), a = f.numberValue("inputAspectRatio");
            // Written as !(s > 0) so that NaN is rejected along with zero and negative values.
            if (!in || !(s > 0) || !(a > 0))
                return {};
            if (s == 1 && a == 1)
                return in;
            // The aspect ratio applies to the width only: scale 0.5 with ratio 2 keeps the width
            // and halves the height.
            return lanczosScale(in, s * a, s);
        });

    FilterBuilder("CIStraightenFilter", "Straighten", geometry)
        .description("Rotates the source image by the specified angle in radians and scales it so that it fills its extent.")
        .image(kCIInputImageKey)
        .numberSlider("inputAngle", 0, -kPi, kPi, -kPi, kPi, kCIAttributeTypeAngle).identity(0.0)
        .output([](const Filter &f) -> Image {
            const Image in = f.imageValue(kCIInputImageKey);
            if (!in)
                return {};
            const double a = f.numberValue("inputAngle");
            const Rect e = in.extent();
            // An infinite image has no rectangle to fill, and an empty one would make the
            // divisions by w and h below fail.
            if (a == 0 || e.isInfinite() || e.isEmpty())
                return in;
            const double w = e.width(), h = e.height();
            // Absolute values make the bounding box formula hold for angles in any quadrant. For
            // 200 x 100 at 30 degrees the ratios are about 1.116 and 1.866; the larger is needed
            // to cover both directions.
            const double c = std::abs(std::cos(a)), s = std::abs(std::sin(a));
            // The rotated image scaled just enough to cover the original rectangle.
            const double k = std::max((w * c + h * s) / w, (w * s + h * c) / h);
            const double mx = e.midX(), my = e.midY();
            // Moves the centre to the origin, rotates and scales there, then moves it back, so the
            // middle of the picture stays in place.
            const AffineMatrix m = AffineMatrix::translation(-mx, -my)
                                       .concat(AffineMatrix::rotation(a))
                                       .concat(AffineMatrix::scale(k, k))
                                       .concat(AffineMatrix::translation(mx, my));
            // The enlarged, rotated image sticks out beyond the original rectangle; the crop
            // brings the result back to the input's extent.
            return in.transformed(m).cropped(e);
        });
}

} // namespace tq::filters
