// Distortions: each output pixel samples the input at a displaced position inside a circle.
#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <numbers>

namespace tq::filters {

namespace {

constexpr double kPi = std::numbers::pi;

// Position and size in pixel coordinates, narrowed to float. The warp lambdas capture it by value,
// so an output image does not depend on the filter's later values.
struct Circle {
    float cx, cy, radius;
};

Circle circleOf(const Filter &f)
{
    // The 1e-3 floor on the radius keeps d / radius finite in the warps when the slider is at 0.
    // With so small a circle, practically every pixel then takes the branch that samples itself.
    const Point c = vectorPoint(f.vectorValue("inputCenter"));
    return {float(c.x), float(c.y), float(std::max(1e-3, f.numberValue("inputRadius")))};
}

// Input needed for an output rect: the rect itself and, when it touches the circle, the
// circle grown by `reach`.
Kernel::RoiFn circleRoi(Circle c, float reach)
{
    // `reach` is the farthest a displaced sample may lie from the centre, counted in radii. With
    // radius 300 and reach 1.5, R is 450 and disc is a 900-pixel square around the centre.
    return [c, reach](int, const PixelRect &r) {
        const float R = c.radius * reach;
        const PixelRect disc = PixelRect::covering(Rect(c.cx - R, c.cy - R, 2 * R, 2 * R));
        // The rect itself stays in the result because pixels outside the circle sample their own
        // position. The margin of one pixel covers samples that fall between pixel centres.
        return r.united(r.intersected(disc).isEmpty() ? PixelRect{} : disc).grown(1, 1);
    };
}

// q = c + (p - c) * factor(t) with t = distance / radius, inside the circle only.
template <class F>
Image radialWarp(const Image &in, const Rect &extent, Circle c, float reach, F factor)
{
    // The callback fills sx and sy for a run of n pixels starting at (x, y). Each entry is the
    // input position that the output pixel shows, so the mapping runs from output back to input.
    return Kernel::applyWarp(extent, Sampler(in), circleRoi(c, reach), [c, factor](int x, int y, int n, float *sx, float *sy) {
        const float py = y + 0.5f;
        for (int i = 0; i < n; ++i) {
            const float px = float(x + i) + 0.5f;
            const float dx = px - c.cx, dy = py - c.cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Beyond the radius the pixel samples itself. This also keeps t below 1 for `factor`,
            // and a factor that tends to 1 at the rim joins the two areas without a visible step.
            if (d >= c.radius) {
                sx[i] = px, sy[i] = py;
                continue;
            }
            const float k = factor(d / c.radius);
            sx[i] = c.cx + dx * k;
            sy[i] = c.cy + dy * k;
        }
    });
}

// q = c + rotate(p - c, angle(t)), inside the circle only.
template <class F>
Image rotationWarp(const Image &in, Circle c, F angleAt)
{
    // Rotation keeps a sample at its own distance from the centre, so a reach of 1 covers every
    // displaced sample.
    return Kernel::applyWarp(in.extent(), Sampler(in), circleRoi(c, 1.0f), [c, angleAt](int x, int y, int n, float *sx, float *sy) {
        const float py = y + 0.5f;
        for (int i = 0; i < n; ++i) {
            const float px = float(x + i) + 0.5f;
            const float dx = px - c.cx, dy = py - c.cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            if (d >= c.radius) {
                sx[i] = px, sy[i] = py;
                continue;
            }
            // The angle depends on the distance alone, so each ring turns as a whole. An angle
            // that falls to 0 at t = 1 meets the untouched surroundings smoothly.
            const float a = angleAt(d / c.radius);
            const float cs = std::cos(a), sn = std::sin(a);
            sx[i] = c.cx + dx * cs - dy * sn;
            sy[i] = c.cy + dx * sn + dy * cs;
        }
    });
}

// Sets up the inputs that the distortions share and hands the builder back, so that each caller
// can chain its own sliders and its output function.
FilterBuilder distortion(const QString &name, const QString &display, const QString &description, double radius)
{
    FilterBuilder b(name, display, {kCICategoryDistortionEffect, kCICategoryStillImage, kCICategoryVideo});
    b.description(description).image(kCIInputImageKey).vector("inputCenter", {150, 150}, kCIAttributeTypePosition);
    b.numberSlider("inputRadius", radius, 0, 10000, 0, 800, kCIAttributeTypeDistance);
    return b;
}

} // namespace

void registerDistortions()
{
    distortion("CIBumpDistortion", "Bump Distortion", "Creates a bump that originates at a specified point in the image.", 300)
        .numberSlider("inputScale", 0.5, -10, 10, -1, 1).identity(0.0)
        .output([](const Filter &f) -> Image {
            const Image in = f.imageValue(kCIInputImageKey);
            if (!in)
                return {};
            const Circle c = circleOf(f);
            // The cap at 0.99 keeps the factor positive at the centre, where it is 1 - s; above 1
            // the samples would cross to the other side. With s = 0.5, radius 300 and d = 150, the
            // factor is 1 - 0.5 * 0.25 = 0.875 and the sample lies 131.25 from the centre. A
            // negative s pushes samples outwards by at most a factor of 1 + |s|, hence the larger
            // reach.
            const float s = std::clamp(float(f.numberValue("inputScale")), -10.0f, 0.99f);
            // Samples pulled towards the centre magnify it (s > 0); pushed out, they shrink it.
            return radialWarp(in, in.extent(), c, 1.0f + std::max(0.0f, -s), [s](float t) { return 1 - s * (1 - t) * (1 - t); });
        });

    distortion("CIPinchDistortion", "Pinch Distortion", "Creates a rectangular area that pinches source pixels inward, distorting those pixels closest to the rectangle the most.", 300)
        .numberSlider("inputScale", 0.5, 0, 2, 0, 2).identity(0.0)
        .output([](const Filter &f) -> Image {
            const Image in = f.imageValue(kCIInputImageKey);
            if (!in)
                return {};
            const Circle c = circleOf(f);
            const float s = std::clamp(float(f.numberValue("inputScale")), 0.0f, 2.0f);
            // The factor is at least 1, so samples move outwards and the content shrinks towards
            // the centre. With s = 1 and t = 0.5 it is 1.25. It peaks at 1 + s in the centre,
            // which makes that a sufficient reach.
            return radialWarp(in, in.extent(), c, 1.0f + s, [s](float t) { return 1 + s * (1 - t) * (1 - t); });
        });

    distortion("CITwirlDistortion", "Twirl Distortion", "Rotates pixels around a point to give a twirling effect.", 300)
        .numberSlider("inputAngle", kPi, -4 * kPi, 4 * kPi, -4 * kPi, 4 * kPi, kCIAttributeTypeAngle).identity(0.0)
        .output([](const Filter &f) -> Image {
            const Image in = f.imageValue(kCIInputImageKey);
            if (!in)
                return {};
            const float a = float(f.numberValue("inputAngle"));
            // The angle falls linearly from the full value at the centre to 0 at the rim: the
            // default of pi gives a quarter turn at half the radius.
            return rotationWarp(in, circleOf(f), [a](float t) { return a * (1 - t); });
        });

    distortion("CIVortexDistortion", "Vortex Distortion", "Rotates pixels around a point to simulate a vortex.", 300)
        .numberSlider("inputAngle", 56.55, -94.25, 94.25, -94.25, 94.25, kCIAttributeTypeAngle).identity(0.0)
        .output([](const Filter &f) -> Image {
            const Image in = f.imageValue(kCIInputImageKey);
            if (!in)
                return {};
            const float a = float(f.numberValue("inputAngle"));
            // The squared falloff gathers the turning near the centre. At half the radius a
            // quarter of the angle is left, about 14.14 of the default 56.55 radians.
            return rotationWarp(in, circleOf(f), [a](float t) { return a * (1 - t) * (1 - t); });
        });

    distortion("CICircleSplashDistortion", "Circle Splash Distortion", "Distorts the pixels starting at the circumference of a circle and emanating outward.", 150)
        .output([](const Filter &f) -> Image {
            const Image in = f.imageValue(kCIInputImageKey);
            if (!in)
                return {};
            const Circle c = circleOf(f);
            // Outside the circle every pixel repeats the circle's edge along its ray.
            return Kernel::applyWarp(Rect::infinite(), Sampler(in),
                [c](int, const PixelRect &r) {
                    // The whole disc is requested for any output rect, however far away, because a
                    // pixel outside the circle reads from the rim. The part of r inside the disc
                    // adds nothing to it.
                    const PixelRect disc = PixelRect::covering(Rect(c.cx - c.radius, c.cy - c.radius, 2 * c.radius, 2 * c.radius)).grown(1, 1);
                    return r.intersected(disc).united(disc);
                },
                [c](int x, int y, int n, float *sx, float *sy) {
                    const float py = y + 0.5f;
                    for (int i = 0; i < n; ++i) {
                        const float px = float(x + i) + 0.5f;
                        const float dx = px - c.cx, dy = py - c.cy;
                        const float d = std::sqrt(dx * dx + dy * dy);
                        if (d < c.radius) {
                            sx[i] = px, sy[i] = py;
                        } else {
                            // Scales the offset so that the sample lands half a pixel inside the
                            // rim. With radius 150 and d = 300, k is 149.5 / 300 and the sample
                            // lies 149.5 from the centre. Here d is at least the radius, which
                            // circleOf keeps above 0, so the division is defined.
                            const float k = (c.radius - 0.5f) / d;
                            sx[i] = c.cx + dx * k, sy[i] = c.cy + dy * k;
                        }
                    }
                });
        });
}

} // namespace tq::filters
