#pragma once
// The engine's own filter library: one registration function per family, and the small
// building blocks the families share (per-pixel kernels, blurs, colour helpers).
#include "Platform/Imaging/ColorConversion.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Imaging/Kernel.h"

#include <cmath>

namespace tq::filters {

void registerAll();
void registerCompositing();
void registerTransitions();
void registerGenerators();
void registerBlurs();
void registerColorFilters();
void registerDistortions();
void registerGeometry();
void registerStylize();

// ---- building blocks ----------------------------------------------------------------------

// f(const float *src, float *dst) per pixel, over the input's extent.
template <class F>
Image perPixel(const Image &in, F f)
{
    return Kernel::applyPoint(in.extent(), {in}, [f](const float *const *s, float *o, int n, int, int) {
        const float *a = s[0];
        for (int i = 0; i < n; ++i)
            f(a + 4 * i, o + 4 * i);
    });
}

// f(const float *a, const float *b, float *dst) per pixel, over `domain`.
template <class F>
Image perPixel2(const Image &a, const Image &b, const Rect &domain, F f)
{
    return Kernel::applyPoint(domain, {a, b}, [f](const float *const *s, float *o, int n, int, int) {
        const float *p = s[0], *q = s[1];
        for (int i = 0; i < n; ++i)
            f(p + 4 * i, q + 4 * i, o + 4 * i);
    });
}

// f(float *dst, float x, float y) per pixel at its centre, over `domain`.
template <class F>
Image generate(const Rect &domain, F f)
{
    return Kernel::applyPoint(domain, {}, [f](const float *const *, float *o, int n, int x, int y) {
        const float py = y + 0.5f;
        for (int i = 0; i < n; ++i)
            f(o + 4 * i, float(x + i) + 0.5f, py);
    });
}

// f(const float *src, float *dst, float x, float y) per pixel, over `domain`.
template <class F>
Image perPixelAt(const Image &in, const Rect &domain, F f)
{
    return Kernel::applyPoint(domain, {in}, [f](const float *const *s, float *o, int n, int x, int y) {
        const float py = y + 0.5f;
        for (int i = 0; i < n; ++i)
            f(s[0] + 4 * i, o + 4 * i, float(x + i) + 0.5f, py);
    });
}

// The output of a filter whose only image is "inputImage" and whose work is g(filter, image);
// no image without one.
template <class G>
FunctionFilter::OutputFn withImage(G g)
{
    return [g](const Filter &f) -> Image {
        const Image in = f.imageValue(kCIInputImageKey);
        return in ? g(f, in) : Image();
    };
}

// Premultiplied <-> straight colour of one pixel.
inline void unpremultiply(const float *p, float *rgb)
{
    const float a = p[3];
    const float inv = a > 0 ? 1.0f / a : 0.0f;
    rgb[0] = p[0] * inv, rgb[1] = p[1] * inv, rgb[2] = p[2] * inv;
}
inline void storePremultiplied(const float *rgb, float a, float *out)
{
    out[0] = rgb[0] * a, out[1] = rgb[1] * a, out[2] = rgb[2] * a, out[3] = a;
}
inline float luminance(const float *rgb) { return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]; }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline float smoothstep(float e0, float e1, float x)
{
    if (e1 == e0)
        return x < e0 ? 0.0f : 1.0f;
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// A colour input as the engine's working pixel (premultiplied, linear).
struct WorkingColor {
    float px[4];
};
WorkingColor workingColor(const Color &c);
// A colour's straight components in working space (no premultiplication), alpha in [3].
void workingStraight(const Color &c, float out[4]);

// Blurs, shared by the blur, sharpen and stylize families.
Image gaussianBlur(const Image &in, double sigma);
Image boxBlur(const Image &in, int radius);

// The usual reading of a vector input as a point or a rect.
inline Point vectorPoint(const Vector &v) { return {v.x(), v.y()}; }
Rect vectorRect(const Vector &v);

} // namespace tq::filters
