// Generators and gradients: images made from their inputs alone, most of infinite extent.
#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <cstdint>

namespace tq::filters {

namespace {

// Mixes two straight working colours and stores the premultiplied result.
inline void mixColors(const float *c0, const float *c1, float t, float *out)
{
    // Mixing happens on straight components and alpha is multiplied in last. Opaque white and
    // fully transparent black at t = 0.5 mix to 0.5 in all four components, stored as 0.25, 0.25,
    // 0.25, 0.5. t is not clamped here; the callers keep it within 0 to 1.
    float s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = mix(c0[c], c1[c], t);
    storePremultiplied(s, s[3], out);
}

// A reproducible hash of a pixel position into [0, 1).
inline float hashUnit(std::int32_t x, std::int32_t y, std::uint32_t channel)
{
    // The casts to unsigned make negative coordinates wrap, and unsigned products wrap by
    // definition, so every position has a well-defined hash. The channel term gives the components
    // of one pixel different values.
    std::uint32_t h = std::uint32_t(x) * 0x8da6b343u ^ std::uint32_t(y) * 0xd8163841u ^ channel * 0xcb1ab31fu;
    // A multiplication carries only towards higher bits, so the shifts fold the high bits back
    // down between the products.
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    // A float holds 24 significant bits, so h >> 8 converts exactly and the largest result stays
    // just below 1. Converting all 32 bits could round up to 1.
    return float(h >> 8) / float(1u << 24);
}

// Both colours as straight working-space components with alpha last, the form mixColors expects.
struct TwoColors {
    float c0[4], c1[4];
};

// Called once per output, outside the pixel function, so the colour conversion is not repeated for
// every pixel.
TwoColors twoColors(const Filter &f)
{
    TwoColors t;
    workingStraight(f.colorValue("inputColor0"), t.c0);
    workingStraight(f.colorValue("inputColor1"), t.c1);
    return t;
}

} // namespace

void registerGenerators()
{
    const QStringList gen{kCICategoryGenerator, kCICategoryStillImage, kCICategoryVideo};
    const QStringList grad{kCICategoryGradient, kCICategoryStillImage, kCICategoryVideo};
    const Color white(1, 1, 1, 1), black(0, 0, 0, 1);

    FilterBuilder("CIConstantColorGenerator", "Constant Color", gen)
        .description("Generates a solid color.")
        .color("inputColor", Color(1, 0, 0, 1))
        .output([](const Filter &f) -> Image {
            // Without a colour value there is no image at all, rather than one in some fallback
            // colour.
            if (!f.hasValue("inputColor"))
                return {};
            const Color c = f.colorValue("inputColor");
            return Image::constantColor({c.red, c.green, c.blue, c.alpha});
        });

    FilterBuilder("CICheckerboardGenerator", "Checkerboard", gen)
        .description("Generates a checkerboard pattern.")
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .color("inputColor0", white)
        .color("inputColor1", black)
        .numberSlider("inputWidth", 80, 0, 1000, 0, 800, kCIAttributeTypeDistance)
        .numberSlider("inputSharpness", 1, 0, 1, 0, 1)
        .output([](const Filter &f) {
            const TwoColors tc = twoColors(f);
            const Point c = vectorPoint(f.vectorValue("inputCenter"));
            // The floor on the width keeps the divisions by w in the pixel function finite when
            // the slider is at 0.
            const float w = float(std::max(1e-3, f.numberValue("inputWidth")));
            const float sharp = clamp01(float(f.numberValue("inputSharpness")));
            const float cx = float(c.x), cy = float(c.y);
            return generate(Rect::infinite(), [tc, cx, cy, w, sharp](float *o, float x, float y) {
                // Distance to the nearest square edge decides the soft transition.
                const float u = (x - cx) / w, v = (y - cy) / w;
                // floor, unlike truncation, also works left of and below the centre: u = -0.25
                // lies in square -1 with fu = 0.75. Truncation would put it in square 0 and make
                // the squares at the centre twice as wide.
                const float fu = u - std::floor(u), fv = v - std::floor(v);
                // The lowest bit of the sum alternates between neighbours, for negative indices
                // too: squares -1 and 0 add up to -1, which is odd.
                const bool odd = (int(std::floor(u)) + int(std::floor(v))) & 1;
                const float edge = std::min({fu, 1 - fu, fv, 1 - fv}) * w;
                // Width in pixels of the soft band on each side of an edge. Width 80 and sharpness
                // 0.5 give 20; sharpness 1 gives 0, and the test below then skips the division by
                // soft.
                const float soft = (1 - sharp) * w * 0.5f;
                float t = odd ? 1.0f : 0.0f;
                // Both neighbours reach 0.5 on their common edge, so the transition has no step.
                // With a band of 20 and a distance of 10, t is 0.75 in an odd square and 0.25 in
                // an even one.
                if (soft > 0 && edge < soft)
                    t = mix(0.5f, t, edge / soft);
                mixColors(tc.c0, tc.c1, t, o);
            });
        });

    FilterBuilder("CIStripesGenerator", "Stripes", gen)
        .description("Generates a stripe pattern.")
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .color("inputColor0", white)
        .color("inputColor1", black)
        .numberSlider("inputWidth", 80, 0, 1000, 0, 800, kCIAttributeTypeDistance)
        .numberSlider("inputSharpness", 1, 0, 1, 0, 1)
        .output([](const Filter &f) {
            const TwoColors tc = twoColors(f);
            const float cx = vectorPoint(f.vectorValue("inputCenter")).x;
            const float w = float(std::max(1e-3, f.numberValue("inputWidth")));
            const float sharp = clamp01(float(f.numberValue("inputSharpness")));
            // The y coordinate is ignored, so the stripes run vertically and only the x of the
            // centre matters.
            return generate(Rect::infinite(), [tc, cx, w, sharp](float *o, float x, float) {
                const float u = (x - cx) / w;
                const float fu = u - std::floor(u);
                // With centre 150 and width 80, x from 150 to 230 is stripe 0 and takes colour 0,
                // while 70 to 150 is stripe -1 and takes colour 1.
                const bool odd = int(std::floor(u)) & 1;
                const float edge = std::min(fu, 1 - fu) * w;
                const float soft = (1 - sharp) * w * 0.5f;
                float t = odd ? 1.0f : 0.0f;
                // Same blend as in the checkerboard, here against the left and right edges only.
                if (soft > 0 && edge < soft)
                    t = mix(0.5f, t, edge / soft);
                mixColors(tc.c0, tc.c1, t, o);
            });
        });

    FilterBuilder("CIRandomGenerator", "Random Generator", gen)
        .description("Generates an image of infinite extent whose pixel values are made up of random colors.")
        .output([](const Filter &) {
            return generate(Rect::infinite(), [](float *o, float x, float y) {
                // generate passes pixel centres, so floor recovers the integer index. A plain cast
                // would truncate both -0.5 and 0.5 to 0 and give two pixels the same colour. As
                // the colour depends on the position alone, repeated rendering gives the same
                // noise.
                const auto ix = std::int32_t(std::floor(x)), iy = std::int32_t(std::floor(y));
                for (std::uint32_t c = 0; c < 3; ++c)
                    o[c] = hashUnit(ix, iy, c);
                // Full alpha keeps the random components valid as premultiplied colour.
                o[3] = 1.0f;
            });
        });

    FilterBuilder("CILinearGradient", "Linear Gradient", grad)
        .description("Generates a gradient that varies along a linear axis between two defined endpoints.")
        .vector("inputPoint0", {0, 0}, kCIAttributeTypePosition)
        .vector("inputPoint1", {200, 200}, kCIAttributeTypePosition)
        .color("inputColor0", white)
        .color("inputColor1", black)
        .output([](const Filter &f) {
            const TwoColors tc = twoColors(f);
            const Point p0 = vectorPoint(f.vectorValue("inputPoint0"));
            const Point p1 = vectorPoint(f.vectorValue("inputPoint1"));
            // The differences are taken before narrowing to float, so endpoints far from the
            // origin lose less precision.
            const float dx = float(p1.x - p0.x), dy = float(p1.y - p0.y);
            const float len2 = dx * dx + dy * dy;
            const float x0 = float(p0.x), y0 = float(p0.y);
            return generate(Rect::infinite(), [tc, dx, dy, len2, x0, y0](float *o, float x, float y) {
                // Projects the pixel onto the axis. With the default points, (100, 100) gives (100
                // * 200 + 100 * 200) / 80000 = 0.5. Past the endpoints t is clamped, so the end
                // colours continue without limit; coinciding points give colour 0 everywhere.
                const float t = len2 > 0 ? clamp01(((x - x0) * dx + (y - y0) * dy) / len2) : 0.0f;
                mixColors(tc.c0, tc.c1, t, o);
            });
        });

    FilterBuilder("CIRadialGradient", "Radial Gradient", grad)
        .description("Generates a gradient that varies radially between two circles having the same center.")
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .numberSlider("inputRadius0", 5, 0, 10000, 0, 800, kCIAttributeTypeDistance)
        .numberSlider("inputRadius1", 100, 0, 10000, 0, 800, kCIAttributeTypeDistance)
        .color("inputColor0", white)
        .color("inputColor1", black)
        .output([](const Filter &f) {
            const TwoColors tc = twoColors(f);
            const Point c = vectorPoint(f.vectorValue("inputCenter"));
            const float r0 = float(f.numberValue("inputRadius0")), r1 = float(f.numberValue("inputRadius1"));
            const float cx = float(c.x), cy = float(c.y);
            return generate(Rect::infinite(), [tc, cx, cy, r0, r1](float *o, float x, float y) {
                const float d = std::hypot(x - cx, y - cy);
                // The radii may come in either order, since both differences change sign together:
                // with radii 5 and 100, or 100 and 5, a distance of 52.5 gives 0.5. Equal radii
                // would divide by zero and instead give a hard edge, colour 0 inside and colour 1
                // from the radius outwards.
                const float t = r1 != r0 ? clamp01((d - r0) / (r1 - r0)) : (d < r0 ? 0.0f : 1.0f);
                mixColors(tc.c0, tc.c1, t, o);
            });
        });

    FilterBuilder("CIGaussianGradient", "Gaussian Gradient", grad)
        .description("Generates a gradient that varies from one color to another using a Gaussian distribution.")
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .color("inputColor0", white)
        .color("inputColor1", Color(0, 0, 0, 0))
        .numberSlider("inputRadius", 300, 0, 10000, 0, 800, kCIAttributeTypeDistance)
        .output([](const Filter &f) {
            const TwoColors tc = twoColors(f);
            const Point c = vectorPoint(f.vectorValue("inputCenter"));
            // The radius spans three standard deviations.
            const float sigma = float(std::max(1e-3, f.numberValue("inputRadius") / 3.0));
            const float cx = float(c.x), cy = float(c.y);
            return generate(Rect::infinite(), [tc, cx, cy, sigma](float *o, float x, float y) {
                const float d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                // The weight of colour 0 is 1 at the centre and is not cut off at the radius,
                // where exp(-4.5), about 0.011, still remains. With the default radius sigma is
                // 100, so at distance 100 the weight is about 0.61. The floor on sigma avoids a
                // division by zero at radius 0.
                const float wgt = std::exp(-d2 / (2 * sigma * sigma));
                mixColors(tc.c0, tc.c1, 1 - wgt, o);
            });
        });
}

} // namespace tq::filters
