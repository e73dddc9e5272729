// Transitions from inputImage (time 0) to inputTargetImage (time 1).
#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <numbers>

namespace tq::filters {

namespace {

constexpr double kPi = std::numbers::pi;

template <class F>
Image perPixel2At(const Image &a, const Image &b, const Rect &domain, F f)
{
    return Kernel::applyPoint(domain, {a, b}, [f](const float *const *s, float *o, int n, int x, int y) {
        const float py = y + 0.5f;
        for (int i = 0; i < n; ++i)
            f(s[0] + 4 * i, s[1] + 4 * i, o + 4 * i, float(x + i) + 0.5f, py);
    });
}

inline void lerpPixel(const float *a, const float *b, float t, float *o)
{
    for (int c = 0; c < 4; ++c)
        o[c] = a[c] + (b[c] - a[c]) * t;
}

// Source, target and time of every transition; null output without both images.
struct Inputs {
    Image source, target;
    float time = 0;
    Rect domain;
    bool ok = false;
};

Inputs inputsOf(const Filter &f)
{
    Inputs in;
    in.source = f.imageValue(kCIInputImageKey);
    in.target = f.imageValue(kCIInputTargetImageKey);
    in.time = clamp01(float(f.numberValue(kCIInputTimeKey, 0)));
    in.ok = in.source && in.target;
    if (in.ok)
        in.domain = in.source.extent().unionWith(in.target.extent());
    return in;
}

FilterBuilder transition(const QString &name, const QString &display, const QString &description)
{
    FilterBuilder b(name, display, {kCICategoryTransition, kCICategoryStillImage, kCICategoryVideo});
    b.description(description).image(kCIInputImageKey).image(kCIInputTargetImageKey);
    b.numberSlider(kCIInputTimeKey, 0, 0, 1, 0, 1, kCIAttributeTypeTime).identity(0.0);
    return b;
}

// A band sweeping over the extent along a direction: behind it the target, ahead the source.
Image swipe(const Inputs &in, const Rect &extent, const Color &color, double angle, double width, double opacity, bool light)
{
    const float dx = float(std::cos(angle)), dy = float(std::sin(angle));
    const Rect e = extent.isEmpty() || extent.isInfinite() ? in.domain : extent;
    // Projections of the extent's corners on the direction.
    float lo = 1e30f, hi = -1e30f;
    for (double cx : {e.minX(), e.maxX()})
        for (double cy : {e.minY(), e.maxY()}) {
            const float p = float(cx) * dx + float(cy) * dy;
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
    const float w = float(std::max(0.0, width));
    const float edge = lo - w + in.time * (hi - lo + 2 * w);
    float col[4];
    workingStraight(color, col);
    const float op = float(opacity);
    const float t = in.time;
    return perPixel2At(in.source, in.target, in.domain, [=](const float *s, const float *g, float *o, float x, float y) {
        const float p = x * dx + y * dy;
        if (t >= 1) {
            std::copy(g, g + 4, o);
            return;
        }
        if (p < edge) {
            std::copy(g, g + 4, o);
        } else if (p < edge + w) {
            // Inside the band: the source seen through the coloured band.
            const float k = clamp01(op * (light ? 1 - std::abs((p - edge) / std::max(w, 1e-3f) * 2 - 1) : 1.0f));
            float band[4];
            storePremultiplied(col, 1.0f, band);
            const float *under = light ? g : s;
            lerpPixel(under, band, k * col[3], o);
        } else {
            std::copy(s, s + 4, o);
        }
    });
}

} // namespace

void registerTransitions()
{
    transition("CIDissolveTransition", "Dissolve", "Uses a dissolve to transition from one image to another.")
        .output([](const Filter &f) -> Image {
            const Inputs in = inputsOf(f);
            if (!in.ok)
                return {};
            const float t = in.time;
            return perPixel2(in.source, in.target, in.domain, [t](const float *a, const float *b, float *o) { lerpPixel(a, b, t, o); });
        });

    transition("CISwipeTransition", "Swipe", "Transitions from one image to another by simulating a swiping action.")
        .vector("inputExtent", {0, 0, 300, 300}, kCIAttributeTypeRectangle)
        .color("inputColor", Color(1, 1, 1, 1))
        .numberSlider("inputAngle", 0, -kPi, kPi, -kPi, kPi, kCIAttributeTypeAngle)
        .numberSlider("inputWidth", 300, 0.1, 800, 0.1, 800, kCIAttributeTypeDistance)
        .numberSlider("inputOpacity", 0, 0, 1, 0, 1)
        .output([](const Filter &f) -> Image {
            const Inputs in = inputsOf(f);
            if (!in.ok)
                return {};
            return swipe(in, vectorRect(f.vectorValue("inputExtent", {0, 0, 300, 300})), f.colorValue("inputColor", Color(1, 1, 1, 1)),
                         f.numberValue("inputAngle", 0), f.numberValue("inputWidth", 300), f.numberValue("inputOpacity", 0), false);
        });

    transition("CICopyMachineTransition", "Copy Machine", "Transitions from one image to another by simulating the effect of a copy machine.")
        .vector("inputExtent", {0, 0, 300, 300}, kCIAttributeTypeRectangle)
        .color("inputColor", Color(0.6f, 1, 0.8f, 1))
        .numberSlider("inputAngle", 0, 0, 2 * kPi, 0, 2 * kPi, kCIAttributeTypeAngle)
        .numberSlider("inputWidth", 200, 0.1, 500, 0.1, 500, kCIAttributeTypeDistance)
        .numberSlider("inputOpacity", 1.3, 0, 3, 0, 3)
        .output([](const Filter &f) -> Image {
            const Inputs in = inputsOf(f);
            if (!in.ok)
                return {};
            return swipe(in, vectorRect(f.vectorValue("inputExtent", {0, 0, 300, 300})), f.colorValue("inputColor", Color(0.6f, 1, 0.8f, 1)),
                         f.numberValue("inputAngle", 0), f.numberValue("inputWidth", 200), f.numberValue("inputOpacity", 1.3), true);
        });

    transition("CIBarsSwipeTransition", "Bars Swipe", "Transitions from one image to another by passing a bar over the source image.")
        .numberSlider("inputAngle", kPi, 0, 2 * kPi, 0, 2 * kPi, kCIAttributeTypeAngle)
        .numberSlider("inputWidth", 30, 2, 300, 2, 300, kCIAttributeTypeDistance)
        .numberSlider("inputBarOffset", 10, 1, 100, 1, 100)
        .output([](const Filter &f) -> Image {
            const Inputs in = inputsOf(f);
            if (!in.ok)
                return {};
            const double angle = f.numberValue("inputAngle", kPi);
            const float dx = float(std::cos(angle)), dy = float(std::sin(angle));
            const float width = float(std::max(2.0, f.numberValue("inputWidth", 30)));
            const float offset = float(f.numberValue("inputBarOffset", 10));
            const Rect e = in.domain;
            float lo = 1e30f, hi = -1e30f;
            for (double cx : {e.minX(), e.maxX()})
                for (double cy : {e.minY(), e.maxY()}) {
                    const float p = float(cx) * dx + float(cy) * dy;
                    lo = std::min(lo, p), hi = std::max(hi, p);
                }
            const float span = std::max(1.0f, hi - lo);
            const float t = in.time;
            return perPixel2At(in.source, in.target, in.domain, [=](const float *s, const float *g, float *o, float x, float y) {
                // Bars across the direction; each starts a little later than its neighbour.
                const float along = (x * dx + y * dy - lo) / span;
                const float across = -x * dy + y * dx;
                const float bar = std::floor(across / width);
                const float delay = std::fmod(std::abs(bar * offset), 100.0f) / 100.0f * 0.5f;
                const float local = (t - delay) / 0.5f;
                const bool shown = t >= 1 || along < local;
                std::copy(shown ? g : s, (shown ? g : s) + 4, o);
            });
        });

    transition("CIFlashTransition", "Flash", "Transitions from one image to another by creating a flash.")
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .vector("inputExtent", {0, 0, 300, 300}, kCIAttributeTypeRectangle)
        .color("inputColor", Color(1, 0.8f, 0.6f, 1))
        .numberSlider("inputMaxStriationRadius", 2.58, 0, 10, 0, 10)
        .numberSlider("inputStriationStrength", 0.5, 0, 3, 0, 3)
        .numberSlider("inputStriationContrast", 1.375, 0, 5, 0, 5)
        .numberSlider("inputFadeThreshold", 0.85, 0, 1, 0, 1)
        .output([](const Filter &f) -> Image {
            const Inputs in = inputsOf(f);
            if (!in.ok)
                return {};
            const Point c = vectorPoint(f.vectorValue("inputCenter", {150, 150}));
            const Rect e = vectorRect(f.vectorValue("inputExtent", {0, 0, 300, 300}));
            const float reach = float(std::max({1.0, e.width(), e.height()}));
            float col[4];
            workingStraight(f.colorValue("inputColor", Color(1, 0.8f, 0.6f, 1)), col);
            const float fade = clamp01(float(f.numberValue("inputFadeThreshold", 0.85)));
            const float striation = float(f.numberValue("inputStriationStrength", 0.5));
            const float cx = float(c.x), cy = float(c.y), t = in.time;
            return perPixel2At(in.source, in.target, in.domain, [=](const float *s, const float *g, float *o, float x, float y) {
                // The flash grows from the centre until mid-time, then fades into the target.
                const float d = std::hypot(x - cx, y - cy) / reach;
                const float ang = std::atan2(y - cy, x - cx);
                const float rays = 1 + striation * 0.2f * std::sin(ang * 16);
                const float grow = t < 0.5f ? t * 2 : 1.0f;
                const float flash = clamp01((grow * 1.5f * rays - d) * 4) * (t < fade ? 1.0f : clamp01((1 - t) / std::max(1e-3f, 1 - fade)));
                float base[4];
                lerpPixel(s, g, t < 0.5f ? 0.0f : 1.0f, base);
                float fl[4];
                storePremultiplied(col, 1.0f, fl);
                if (t >= 1) {
                    std::copy(g, g + 4, o);
                    return;
                }
                lerpPixel(base, fl, flash * col[3], o);
            });
        });

    transition("CIModTransition", "Mod", "Transitions from one image to another by revealing the target image through irregularly shaped holes.")
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .numberSlider("inputAngle", 2, -kPi, kPi, -kPi, kPi, kCIAttributeTypeAngle)
        .numberSlider("inputRadius", 150, 1, 200, 1, 200, kCIAttributeTypeDistance)
        .numberSlider("inputCompression", 300, 1, 800, 1, 800, kCIAttributeTypeDistance)
        .output([](const Filter &f) -> Image {
            const Inputs in = inputsOf(f);
            if (!in.ok)
                return {};
            const Point c = vectorPoint(f.vectorValue("inputCenter", {150, 150}));
            const float angle = float(f.numberValue("inputAngle", 2));
            const float radius = float(std::max(1.0, f.numberValue("inputRadius", 150)));
            const float compression = float(std::max(1.0, f.numberValue("inputCompression", 300)));
            const float cs = std::cos(angle), sn = std::sin(angle), cx = float(c.x), cy = float(c.y), t = in.time;
            return perPixel2At(in.source, in.target, in.domain, [=](const float *s, const float *g, float *o, float x, float y) {
                // Rounded holes on a rotated lattice, squeezed along one axis, open with time.
                const float u = ((x - cx) * cs - (y - cy) * sn) / radius;
                const float v = ((x - cx) * sn + (y - cy) * cs) / (radius * compression / 300.0f);
                const float fu = u - std::floor(u) - 0.5f, fv = v - std::floor(v) - 0.5f;
                const float hole = std::sqrt(fu * fu + fv * fv) / 0.7072f; // 0 at the centre, 1 at corners
                const bool shown = t >= 1 || hole < t;
                std::copy(shown ? g : s, (shown ? g : s) + 4, o);
            });
        });

    transition("CIRippleTransition", "Ripple", "Transitions from one image to another by creating a circular wave that expands from the center point, revealing the new image in the wake of the wave.")
        .image("inputShadingImage")
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .vector("inputExtent", {0, 0, 300, 300}, kCIAttributeTypeRectangle)
        .numberSlider("inputWidth", 100, 1, 1000, 1, 1000, kCIAttributeTypeDistance)
        .numberSlider("inputScale", 50, -50, 50, -50, 50)
        .output([](const Filter &f) -> Image {
            const Inputs in = inputsOf(f);
            if (!in.ok)
                return {};
            const Point c = vectorPoint(f.vectorValue("inputCenter", {150, 150}));
            const Rect e = vectorRect(f.vectorValue("inputExtent", {0, 0, 300, 300}));
            const float width = float(std::max(1.0, f.numberValue("inputWidth", 100)));
            const float reach = float(std::hypot(std::max(std::abs(e.minX() - c.x), std::abs(e.maxX() - c.x)),
                                                 std::max(std::abs(e.minY() - c.y), std::abs(e.maxY() - c.y)))) + width;
            const float ring = in.time * reach, cx = float(c.x), cy = float(c.y), t = in.time;
            const float scale = float(f.numberValue("inputScale", 50)) * 0.002f;
            return perPixel2At(in.source, in.target, in.domain, [=](const float *s, const float *g, float *o, float x, float y) {
                const float d = std::hypot(x - cx, y - cy);
                if (t >= 1 || d < ring - width) {
                    std::copy(g, g + 4, o);
                } else if (d < ring) {
                    // In the wave: the target, brightened or darkened by the wave's slope.
                    const float phase = (ring - d) / width;
                    const float shade = 1 + scale * std::sin(phase * float(2 * kPi)) * 5;
                    for (int k = 0; k < 3; ++k)
                        o[k] = std::clamp(g[k] * shade, 0.0f, g[3]);
                    o[3] = g[3];
                } else {
                    std::copy(s, s + 4, o);
                }
            });
        });

    transition("CIDisintegrateWithMaskTransition", "Disintegrate With Mask", "Transitions from one image to another using the shape defined by a mask.")
        .image("inputMaskImage")
        .numberSlider("inputShadowRadius", 8, 0, 50, 0, 50, kCIAttributeTypeDistance)
        .numberSlider("inputShadowDensity", 0.65, 0, 1, 0, 1)
        .vector("inputShadowOffset", {0, -10}, kCIAttributeTypeOffset)
        .output([](const Filter &f) -> Image {
            const Inputs in = inputsOf(f);
            const Image mask = f.imageValue("inputMaskImage");
            if (!in.ok || !mask)
                return {};
            const float t = in.time;
            const float density = clamp01(float(f.numberValue("inputShadowDensity", 0.65)));
            const Vector off = f.vectorValue("inputShadowOffset", {0, -10});
            // The shadow is the mask's edge, softened and shifted.
            const Image shadowMask = gaussianBlur(mask, f.numberValue("inputShadowRadius", 8) / 2).translated(off.x(), off.y());
            return Kernel::applyPoint(in.domain, {in.source, in.target, mask, shadowMask}, [t, density](const float *const *s, float *o, int n, int, int) {
                for (int i = 0; i < n; ++i) {
                    const float *src = s[0] + 4 * i, *tgt = s[1] + 4 * i, *m = s[2] + 4 * i, *sh = s[3] + 4 * i;
                    float mrgb[3], srgb[3];
                    unpremultiply(m, mrgb);
                    unpremultiply(sh, srgb);
                    const float level = luminance(mrgb) * m[3];
                    const float shadowLevel = luminance(srgb) * sh[3];
                    float *d = o + 4 * i;
                    if (t >= 1 || level < t) {
                        std::copy(tgt, tgt + 4, d);
                        // Target pixels near the disintegrating edge lie in its shadow.
                        if (t < 1 && shadowLevel >= t) {
                            const float k = 1 - density * clamp01((shadowLevel - t) * 8);
                            for (int c = 0; c < 3; ++c)
                                d[c] *= k;
                        }
                    } else {
                        std::copy(src, src + 4, d);
                    }
                }
            });
        });
}

} // namespace tq::filters
