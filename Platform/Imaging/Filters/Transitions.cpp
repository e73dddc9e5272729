// Transitions from inputImage (time 0) to inputTargetImage (time 1).
#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <limits>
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
    in.time = clamp01(float(f.numberValue(kCIInputTimeKey)));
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

// The distance from a point to the farthest corner of a rect.
float farthestCorner(Point c, const Rect &e)
{
    return float(std::hypot(std::max(std::abs(e.minX() - c.x), std::abs(e.maxX() - c.x)),
                            std::max(std::abs(e.minY() - c.y), std::abs(e.maxY() - c.y))));
}

// Rays of the flash around its centre, and the shortest rest of the flash's growth (so that
// its disc, endless at the fade threshold, stays finite just before).
constexpr float kFlashStriationCount = 16;
constexpr float kFlashMinRemainingGrowth = 0.01f;
// Neither phase of the flash shrinks to nothing: some growth and some fading always remain.
constexpr float kFlashMinPhase = 0.01f;

// A flash: a disc of light with rays (striations) grows from the centre, its radius running
// from nothing at time 0 to endless at the fade threshold, when the light covers everything
// and the target takes the source's place under it; the light then fades evenly, revealing
// the target. Light is 1 at the disc's centre and falls smoothly to 0 at its edge, which lies
// farther along the rays: up to the maximum striation radius times the disc's radius, with
// the strength, the contrast narrowing the rays.
struct Flash {
    float cx = 0, cy = 0;
    float reach = 1;      // the centre's distance to the extent's farthest corner
    float threshold = 0.85f;
    float rayGain = 0;    // strength x (maximum striation radius - 1)
    float contrast = 1;

    float light(float x, float y, float t) const
    {
        if (t >= threshold) {
            const float fading = 1 - (t - threshold) / (1 - threshold);
            return fading * fading;
        }
        const float u = t / threshold;
        const float radius = reach * u / std::max(1 - u, kFlashMinRemainingGrowth);
        const float dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
        const float farthest = radius * (1 + rayGain);
        if (!(radius > 0) || d2 >= farthest * farthest)
            return 0;
        const float ray = std::pow(0.5f + 0.5f * std::cos(kFlashStriationCount * std::atan2(dy, dx)), contrast);
        const float edge = radius * (1 + rayGain * ray);
        const float s2 = d2 / (edge * edge);
        return s2 < 1 ? (1 - s2) * (1 - s2) : 0.0f;
    }
};

// The largest tilt of the ripple's wave, reached at the largest scale.
constexpr float kRippleMaxScale = 50;

// A ripple: a wave of the given width whose leading edge runs from the centre past the
// extent's farthest corner; behind it the target, ahead of it the source. The wave is one
// crest across its width; at each point its normal, tilted by the scale, picks the point of
// the shading image (a lit sphere seen from the front: its centre faces the viewer, its rim
// the sides) whose light falls on the target there, strongest on the crest.
struct Ripple {
    float cx = 0, cy = 0;
    float front = 0; // the leading edge's distance from the centre
    float width = 1;
    float tilt = 0;  // scale / largest scale

    // Where (x, y) lies across the wave, in (0, 1] from its leading edge; false off the wave.
    bool phaseAt(float x, float y, float &phase) const
    {
        const float d = std::hypot(x - cx, y - cy);
        if (d >= front || d < front - width)
            return false;
        phase = (front - d) / width;
        return true;
    }
    // The wave's normal at (x, y) on it, in the unit disc.
    void normalAt(float x, float y, float phase, float &nx, float &ny) const
    {
        const float dx = x - cx, dy = y - cy, d = std::max(1e-6f, std::hypot(dx, dy));
        const float slope = std::sin(phase * float(2 * kPi)) * tilt;
        nx = dx / d * slope;
        ny = dy / d * slope;
    }
    // How much of the shading light the wave takes: none at its edges, all on the crest.
    float lightAt(float phase) const { return std::sin(phase * float(kPi)) * std::abs(tilt); }
};

// The shading image's light for every point of the ripple's wave, transparent elsewhere.
Image rippleShading(const Ripple &wave, const Image &shading, const Rect &domain)
{
    if (!shading)
        return Image::empty();
    const Rect e = shading.extent();
    const bool finite = !e.isInfinite() && !e.isEmpty();
    // The normal's disc spans the shading image; an endless one is read around its origin.
    const float mx = finite ? float(e.midX()) : 0, my = finite ? float(e.midY()) : 0;
    const float hw = finite ? float(e.width() / 2) : 1, hh = finite ? float(e.height() / 2) : 1;
    const PixelRect roi = finite ? PixelRect::covering(e) : PixelRect{-2, -2, 4, 4};
    return Kernel::applyWarp(domain, Sampler(shading, WrapMode::Clamp), [roi](int, const PixelRect &) { return roi; },
        [wave, mx, my, hw, hh](int x, int y, int n, float *sx, float *sy) {
            const float py = y + 0.5f;
            for (int i = 0; i < n; ++i) {
                const float px = float(x + i) + 0.5f;
                float phase, nx, ny;
                if (!wave.phaseAt(px, py, phase)) {
                    sx[i] = sy[i] = std::numeric_limits<float>::quiet_NaN();
                    continue;
                }
                wave.normalAt(px, py, phase, nx, ny);
                sx[i] = mx + nx * hw;
                sy[i] = my + ny * hh;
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
            return swipe(in, vectorRect(f.vectorValue("inputExtent")), f.colorValue("inputColor"),
                         f.numberValue("inputAngle"), f.numberValue("inputWidth"), f.numberValue("inputOpacity"), false);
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
            return swipe(in, vectorRect(f.vectorValue("inputExtent")), f.colorValue("inputColor"),
                         f.numberValue("inputAngle"), f.numberValue("inputWidth"), f.numberValue("inputOpacity"), true);
        });

    transition("CIBarsSwipeTransition", "Bars Swipe", "Transitions from one image to another by passing a bar over the source image.")
        .numberSlider("inputAngle", kPi, 0, 2 * kPi, 0, 2 * kPi, kCIAttributeTypeAngle)
        .numberSlider("inputWidth", 30, 2, 300, 2, 300, kCIAttributeTypeDistance)
        .numberSlider("inputBarOffset", 10, 1, 100, 1, 100)
        .output([](const Filter &f) -> Image {
            const Inputs in = inputsOf(f);
            if (!in.ok)
                return {};
            const double angle = f.numberValue("inputAngle");
            const float dx = float(std::cos(angle)), dy = float(std::sin(angle));
            const float width = float(std::max(2.0, f.numberValue("inputWidth")));
            const float offset = float(f.numberValue("inputBarOffset"));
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
            const Point c = vectorPoint(f.vectorValue("inputCenter"));
            const Rect e = vectorRect(f.vectorValue("inputExtent"));
            Flash flash;
            flash.cx = float(c.x), flash.cy = float(c.y);
            flash.reach = std::max(1.0f, farthestCorner(c, e.isEmpty() || e.isInfinite() ? in.domain : e));
            flash.threshold = std::clamp(float(f.numberValue("inputFadeThreshold")), kFlashMinPhase, 1 - kFlashMinPhase);
            flash.rayGain = float(std::max(0.0, f.numberValue("inputStriationStrength")) * std::max(0.0, f.numberValue("inputMaxStriationRadius") - 1));
            flash.contrast = float(std::max(0.0, f.numberValue("inputStriationContrast")));
            float col[4], light[4];
            workingStraight(f.colorValue("inputColor"), col);
            storePremultiplied(col, 1.0f, light);
            const float opacity = col[3], t = in.time;
            return perPixel2At(in.source, in.target, in.domain, [=](const float *s, const float *g, float *o, float x, float y) {
                lerpPixel(t < flash.threshold ? s : g, light, flash.light(x, y, t) * opacity, o);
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
            const Point c = vectorPoint(f.vectorValue("inputCenter"));
            const float angle = float(f.numberValue("inputAngle"));
            const float radius = float(std::max(1.0, f.numberValue("inputRadius")));
            const float compression = float(std::max(1.0, f.numberValue("inputCompression")));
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
            const Point c = vectorPoint(f.vectorValue("inputCenter"));
            const Rect e = vectorRect(f.vectorValue("inputExtent"));
            Ripple wave;
            wave.cx = float(c.x), wave.cy = float(c.y);
            wave.width = float(std::max(1.0, f.numberValue("inputWidth")));
            // At the end the wave has passed everything, the extent's corners or not.
            wave.front = in.time >= 1 ? std::numeric_limits<float>::infinity()
                                      : in.time * (farthestCorner(c, e.isEmpty() || e.isInfinite() ? in.domain : e) + wave.width);
            wave.tilt = std::clamp(float(f.numberValue("inputScale")) / kRippleMaxScale, -1.0f, 1.0f);
            const Image shading = rippleShading(wave, f.imageValue("inputShadingImage"), in.domain);
            return Kernel::applyPoint(in.domain, {in.source, in.target, shading}, [wave](const float *const *s, float *o, int n, int x, int y) {
                const float py = y + 0.5f;
                for (int i = 0; i < n; ++i, o += 4) {
                    const float px = float(x + i) + 0.5f;
                    const float *src = s[0] + 4 * i, *tgt = s[1] + 4 * i, *light = s[2] + 4 * i;
                    float phase;
                    if (wave.phaseAt(px, py, phase)) {
                        // On the wave: the target lit by the shading image.
                        const float k = wave.lightAt(phase);
                        for (int c = 0; c < 3; ++c)
                            o[c] = std::clamp(tgt[c] + light[c] * k, 0.0f, tgt[3]);
                        o[3] = tgt[3];
                    } else {
                        const float *shown = std::hypot(px - wave.cx, py - wave.cy) < wave.front ? tgt : src;
                        std::copy(shown, shown + 4, o);
                    }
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
            const float density = clamp01(float(f.numberValue("inputShadowDensity")));
            const Vector off = f.vectorValue("inputShadowOffset");
            // The shadow is the mask's edge, softened and shifted.
            const Image shadowMask = gaussianBlur(mask, f.numberValue("inputShadowRadius") / 2).translated(off.x(), off.y());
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
