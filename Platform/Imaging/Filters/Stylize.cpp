// Halftones, stylize effects and tiles.
#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <cstdint>
#include <numbers>

namespace tq::filters {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The largest cell of pixellate and crystallize: far beyond any image, and small enough that the
// regions grown by a cell stay inside int pixel coordinates.
constexpr double kMaxCellSize = 100000;

// A halftone: the luminance against a screen pattern in a rotated frame around the centre.
template <class P>
Image screen(const Filter &f, const Image &in, P pattern)
{
    const Point c = vectorPoint(f.vectorValue("inputCenter"));
    const float angle = float(f.numberValue("inputAngle"));
    // The floor of 1 keeps the divisions by width below away from zero.
    const float width = float(std::max(1.0, f.numberValue("inputWidth")));
    const float sharp = clamp01(float(f.numberValue("inputSharpness")));
    const float cs = std::cos(angle), sn = std::sin(angle), cx = float(c.x), cy = float(c.y);
    return perPixelAt(in, in.extent(), [=](const float *p, float *o, float x, float y) {
        // The offset from the centre is turned into the screen's frame and counted in cells: u
        // runs along the angle, v across it. With angle 0, width 6 and centre x 150, a pixel
        // centre at x = 153 gives u = 0.5, half a cell out.
        const float u = ((x - cx) * cs + (y - cy) * sn) / width;
        const float v = (-(x - cx) * sn + (y - cy) * cs) / width;
        const float threshold = pattern(u, v);
        float rgb[3];
        // The luminance is taken from the colour without its alpha, so a half transparent white
        // pixel screens like an opaque one.
        unpremultiply(p, rgb);
        const float l = luminance(rgb);
        // Half the width of the ramp from black to white: 0.151 at sharpness 0.7, 0.001 at
        // sharpness 1. The small constant keeps the two edges of smoothstep apart, as equal edges
        // would divide by zero.
        const float soft = (1 - sharp) * 0.5f + 1e-3f;
        const float g = smoothstep(threshold - soft, threshold + soft, l);
        // The grey level is multiplied by the alpha again, since pixels leave the kernel
        // premultiplied; the alpha itself passes through unchanged.
        o[0] = o[1] = o[2] = g * p[3];
        o[3] = p[3];
    });
}

// A repeatable pseudo-random number in [0, 1) for a lattice cell. The result depends on the
// arguments alone, so different pixels looking at the same cell agree on it; the salt gives one
// cell several unrelated values.
inline float cellHash(int x, int y, std::uint32_t salt)
{
    // The casts to unsigned let negative cell indices and overflowing products wrap around, which
    // is well defined, unlike signed overflow.
    std::uint32_t h = std::uint32_t(x) * 0x9e3779b1u ^ std::uint32_t(y) * 0x85ebca77u ^ salt * 0xc2b2ae3du;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    // Only the top 24 bits are used because a float holds them exactly. Converting all 32 could
    // round the largest values up to 1.0 and push a point out of its cell.
    return float(h >> 8) / float(1u << 24);
}

} // namespace

// Each chain declares a filter's inputs and ends with the function that builds its output image.
// That function reads and limits the inputs once, then hands a kernel lambda plain copies of them,
// so the kernels hold no reference to the filter. Keep captures by value when adding a filter.
void registerStylize()
{
    const QStringList halftone{kCICategoryHalftoneEffect, kCICategoryStillImage, kCICategoryVideo};
    const QStringList stylize{kCICategoryStylize, kCICategoryStillImage, kCICategoryVideo};
    const QStringList tile{kCICategoryTileEffect, kCICategoryStillImage, kCICategoryVideo};

    FilterBuilder("CIDotScreen", "Dot Screen", halftone)
        .description("Simulates the dot patterns of a halftone screen.")
        .image(kCIInputImageKey)
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .numberSlider("inputAngle", 0, -kPi, kPi, -kPi, kPi, kCIAttributeTypeAngle)
        .numberSlider("inputWidth", 6, 1, 50, 2, 50, kCIAttributeTypeDistance)
        .numberSlider("inputSharpness", 0.7, 0, 1, 0, 1)
        .output(withImage([](const Filter &f, const Image &in) {
            // The two cosines sum to between -2 and 2, which the scaling maps to thresholds from 0
            // to 1. At whole u and v the threshold is 1, so dark dots sit there; halfway between,
            // at (0.5, 0.5), it is 0 and nearly everything turns white.
            return screen(f, in, [](float u, float v) {
                return (std::cos(2 * kPi * u) + std::cos(2 * kPi * v)) * 0.25f + 0.5f;
            });
        }));

    FilterBuilder("CILineScreen", "Line Screen", halftone)
        .description("Simulates the line pattern of a halftone screen.")
        .image(kCIInputImageKey)
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .numberSlider("inputAngle", 0, -kPi, kPi, -kPi, kPi, kCIAttributeTypeAngle)
        .numberSlider("inputWidth", 6, 1, 50, 2, 50, kCIAttributeTypeDistance)
        .numberSlider("inputSharpness", 0.7, 0, 1, 0, 1)
        .output(withImage([](const Filter &f, const Image &in) {
            // The threshold ignores v, so the lines run across the direction of the angle, darkest
            // at whole u.
            return screen(f, in, [](float u, float) { return std::cos(2 * kPi * u) * 0.5f + 0.5f; });
        }));

    FilterBuilder("CIPixellate", "Pixellate", stylize)
        .description("Makes an image blocky by mapping the image to colored squares whose color is defined by the replaced pixels.")
        .image(kCIInputImageKey)
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .numberSlider("inputScale", 8, 1, 100, 1, 100, kCIAttributeTypeDistance).identity(1.0)
        .output(withImage([](const Filter &f, const Image &in) {
            const Point c = vectorPoint(f.vectorValue("inputCenter"));
            // The lower limit keeps the divisions by s valid; the upper one bounds the growth
            // computed below before it is cast to int.
            const float s = float(std::clamp(f.numberValue("inputScale"), 1.0, kMaxCellSize));
            const float cx = float(c.x), cy = float(c.y);
            // A square's centre is at most s / 2 from its pixels on each axis, so this growth
            // covers each read with room to spare: for s = 8 it is 9, while the farthest read is 4
            // away.
            const int grow = int(std::ceil(s)) + 1;
            // Each square takes the colour at its centre.
            return Kernel::applyWarp(in.extent(), Sampler(in, WrapMode::Clamp, FilterMode::Nearest), Kernel::grownRoi(grow, grow),
                [s, cx, cy](int x, int y, int n, float *sx, float *sy) {
                    // The row shares one sample height, so it is computed once. floor, unlike a
                    // cast to int, keeps the squares equally large on both sides of the centre.
                    // With s = 8 and cy = 150, row 153 samples at 154 and row 149 at 146.
                    const float py = (std::floor((y + 0.5f - cy) / s) + 0.5f) * s + cy;
                    for (int i = 0; i < n; ++i) {
                        sx[i] = (std::floor((float(x + i) + 0.5f - cx) / s) + 0.5f) * s + cx;
                        sy[i] = py;
                    }
                });
        }));

    FilterBuilder("CICrystallize", "Crystallize", stylize)
        .description("Creates polygon-shaped color blocks by aggregating source pixel-color values.")
        .image(kCIInputImageKey)
        .numberSlider("inputRadius", 20, 1, 100, 1, 100, kCIAttributeTypeDistance)
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .output(withImage([](const Filter &f, const Image &in) {
            const float r = float(std::clamp(f.numberValue("inputRadius"), 1.0, kMaxCellSize));
            const Point c = vectorPoint(f.vectorValue("inputCenter"));
            const float cx = float(c.x), cy = float(c.y);
            // The pixel's own cell always offers a point less than r away on each axis, so the
            // nearest point found is closer than 2r and the grown region holds it. A radius of 20
            // gives 41.
            const int grow = int(std::ceil(2 * r)) + 1;
            // Every pixel takes the colour of the nearest jittered lattice point.
            return Kernel::applyWarp(in.extent(), Sampler(in, WrapMode::Clamp, FilterMode::Nearest), Kernel::grownRoi(grow, grow),
                [r, cx, cy](int x, int y, int n, float *sx, float *sy) {
                    const float py = y + 0.5f;
                    for (int i = 0; i < n; ++i) {
                        const float px = float(x + i) + 0.5f;
                        // The lattice cell holding the pixel, counted from the centre; floor gives
                        // cells left of or below the centre their own negative indices.
                        const int gx = int(std::floor((px - cx) / r)), gy = int(std::floor((py - cy) / r));
                        // The start distance is far above any the size limit allows, so the first
                        // candidate replaces it.
                        float best = 1e30f, bx = px, by = py;
                        // The neighbouring cells are searched too, because a pixel near its cell's
                        // border can be closer to a point next door than to its own.
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int cxl = gx + dx, cyl = gy + dy;
                                // The point is displaced from its cell's corner by up to one cell
                                // on each axis, with salt 1 for x and 2 for y. Using one salt for
                                // both would line the points up on the cells' diagonals.
                                const float fx = cx + (float(cxl) + cellHash(cxl, cyl, 1)) * r;
                                const float fy = cy + (float(cyl) + cellHash(cxl, cyl, 2)) * r;
                                const float d = (fx - px) * (fx - px) + (fy - py) * (fy - py);
                                if (d < best)
                                    best = d, bx = fx, by = fy;
                            }
                        sx[i] = bx, sy[i] = by;
                    }
                });
        }));

    FilterBuilder("CIEdges", "Edges", stylize)
        .description("Finds all edges in an image and displays them in color.")
        .image(kCIInputImageKey)
        .numberSlider("inputIntensity", 1, 0, 10, 0, 10).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            const float k = float(f.numberValue("inputIntensity"));
            // The gradient reads one pixel to every side, so the source region is grown by 1; a
            // wider kernel needs a larger growth here.
            return Kernel::applyTile(in.extent(), {Sampler(in, WrapMode::Clamp)}, Kernel::grownRoi(1, 1),
                [k](const std::vector<SampledRegion> &src, const MutablePixelView &out, RenderContext &) {
                    const PixelRect r = out.rect;
                    for (int y = r.y; y < r.maxY(); ++y)
                        for (int x = r.x; x < r.maxX(); ++x) {
                            float *o = out.at(x, y);
                            const float a = src[0].pixel(x, y)[3];
                            for (int c = 0; c < 3; ++c) {
                                // Neighbours are read premultiplied, so a change in alpha counts
                                // as an edge as well as a change in colour.
                                auto p = [&](int dx, int dy) { return src[0].pixel(x + dx, y + dy)[c]; };
                                // Sobel weights: the right column minus the left, the middle row
                                // counting double. A vertical step from 0 to 1 gives 4, so from an
                                // intensity of 0.25 such an edge is already at full strength.
                                const float gx = (p(1, -1) + 2 * p(1, 0) + p(1, 1)) - (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1));
                                const float gy = (p(-1, 1) + 2 * p(0, 1) + p(1, 1)) - (p(-1, -1) + 2 * p(0, -1) + p(1, -1));
                                // Clamping before multiplying by the alpha keeps the colour no
                                // larger than the alpha, as premultiplied pixels require.
                                o[c] = clamp01(k * std::sqrt(gx * gx + gy * gy)) * a;
                            }
                            o[3] = a;
                        }
                });
        }));

    FilterBuilder("CIBloom", "Bloom", stylize)
        .description("Softens edges and applies a pleasant glow to an image.")
        .image(kCIInputImageKey)
        .numberSlider("inputRadius", 10, 0, 100, 0, 100, kCIAttributeTypeDistance)
        .numberSlider("inputIntensity", 0.5, 0, 1, 0, 1).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            const float k = float(f.numberValue("inputIntensity"));
            const Image glow = gaussianBlur(in, f.numberValue("inputRadius"));
            // The blurred image screened over the original, scaled by the intensity.
            return perPixel2(in, glow, in.extent(), [k](const float *a, const float *b, float *o) {
                for (int c = 0; c < 4; ++c) {
                    // Screening brightens without passing 1 for values within [0, 1]: a = 0.5, b =
                    // 0.4 and k = 0.5 give g = 0.2 and 0.5 + 0.2 - 0.1 = 0.6. At k = 0 the
                    // original remains.
                    const float g = b[c] * k;
                    o[c] = a[c] + g - a[c] * g;
                }
                // The loop above also screened the alpha, so the original is put back first and
                // then caps the colours. The glow therefore adds nothing where the image is fully
                // transparent.
                o[3] = a[3];
                for (int c = 0; c < 3; ++c)
                    o[c] = std::min(o[c], o[3]);
            });
        }));

    FilterBuilder("CIGloom", "Gloom", stylize)
        .description("Dulls the highlights of an image.")
        .image(kCIInputImageKey)
        .numberSlider("inputRadius", 10, 0, 100, 0, 100, kCIAttributeTypeDistance)
        .numberSlider("inputIntensity", 0.5, 0, 1, 0, 1).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            const float k = float(f.numberValue("inputIntensity"));
            const Image dull = gaussianBlur(in, f.numberValue("inputRadius"));
            // The original multiplied by its blurred colour, mixed by the intensity.
            return perPixel2(in, dull, in.extent(), [k](const float *a, const float *b, float *o) {
                float bs[3];
                // The blurred colour is used without its alpha; otherwise the thinning alpha near
                // transparent areas would darken the image there.
                unpremultiply(b, bs);
                // The factor never exceeds 1 for intensities in [0, 1], so the result is no
                // brighter than the original. With a = 0.8, blurred colour 0.5 and k = 0.5 it is
                // 0.8 * 0.75 = 0.6.
                for (int c = 0; c < 3; ++c)
                    o[c] = a[c] * ((1 - k) + k * std::min(1.0f, bs[c]));
                o[3] = a[3];
            });
        }));

    FilterBuilder("CIAffineTile", "Affine Tile", tile)
        .description("Applies an affine transform to an image and then tiles the transformed image.")
        .image(kCIInputImageKey)
        .transform("inputTransform", AffineTransform())
        .output(withImage([](const Filter &f, const Image &in) -> Image {
            const Rect e = in.extent();
            // Wrapping divides by the width and height, and the kernel asks for the whole extent
            // as its source, so both need a finite, non-empty rect. Other images are returned
            // untiled and untransformed.
            if (e.isInfinite() || e.isEmpty())
                return in;
            const AffineMatrix m = f.valueOrDefault("inputTransform").value<AffineTransform>().toEngineMatrix();
            bool ok = false;
            // The warp asks where each output pixel comes from, so it needs the inverse; a
            // transform that flattens the plane has none and yields an empty result.
            const AffineMatrix inv = m.inverted(&ok);
            if (!ok)
                return {};
            const float x0 = float(e.minX()), y0 = float(e.minY()), w = float(e.width()), h = float(e.height());
            const float a = float(inv.a), b = float(inv.b), c = float(inv.c), d = float(inv.d), tx = float(inv.tx), ty = float(inv.ty);
            // Every output pixel maps back into the image, wrapped around its extent.
            return Kernel::applyWarp(Rect::infinite(), Sampler(in, WrapMode::Clamp), [e](int, const PixelRect &) { return PixelRect::covering(e); },
                [=](int x, int y, int n, float *sx, float *sy) {
                    const float py = y + 0.5f;
                    for (int i = 0; i < n; ++i) {
                        const float px = float(x + i) + 0.5f;
                        float u = a * px + c * py + tx - x0, v = b * px + d * py + ty - y0;
                        // floor brings negative offsets into the tile too: with w = 100, u = -10
                        // becomes 90, where fmod would leave it at -10.
                        u -= std::floor(u / w) * w;
                        v -= std::floor(v / h) * h;
                        sx[i] = x0 + u, sy[i] = y0 + v;
                    }
                });
        }));

    FilterBuilder("CIKaleidoscope", "Kaleidoscope", tile)
        .description("Produces a kaleidoscopic image from a source image by applying 12-way symmetry.")
        .image(kCIInputImageKey)
        .numberSlider("inputCount", 6, 1, 64, 1, 64, kCIAttributeTypeCount)
        .vector("inputCenter", {150, 150}, kCIAttributeTypePosition)
        .numberSlider("inputAngle", 0, -kPi, kPi, -kPi, kPi, kCIAttributeTypeAngle)
        .output(withImage([](const Filter &f, const Image &in) {
            // Rounded to a whole number so the sectors close the circle, and at least 1 so that
            // the sector angle stays finite.
            const int count = std::max(1, int(std::lround(f.numberValue("inputCount"))));
            const Point c = vectorPoint(f.vectorValue("inputCenter"));
            const float angle = float(f.numberValue("inputAngle"));
            const float sector = 2 * kPi / float(count), cx = float(c.x), cy = float(c.y);
            // Each sector mirrors the wedge at the given angle.
            return Kernel::applyWarp(Rect::infinite(), Sampler(in),
                [cx, cy](int, const PixelRect &r) {
                    // Samples lie no farther from the centre than the rect's farthest corner.
                    const float fx = std::max(std::abs(r.x - cx), std::abs(r.maxX() - cx));
                    const float fy = std::max(std::abs(r.y - cy), std::abs(r.maxY() - cy));
                    // The mapping turns and mirrors but keeps the distance from the centre, so a
                    // square of this half size holds all samples; the extra pixel is a margin
                    // around them.
                    const float d = std::sqrt(fx * fx + fy * fy) + 1;
                    return PixelRect::covering(Rect(cx - d, cy - d, 2 * d, 2 * d));
                },
                [=](int x, int y, int n, float *sx, float *sy) {
                    const float py = y + 0.5f;
                    for (int i = 0; i < n; ++i) {
                        const float px = float(x + i) + 0.5f;
                        const float dx = px - cx, dy = py - cy;
                        const float d = std::sqrt(dx * dx + dy * dy);
                        float phi = std::atan2(dy, dx) - angle;
                        // Folds the angle into [0, sector), and the second half is then mirrored
                        // onto the first. With 6 sectors of 60 degrees, 50 becomes 10, and -20
                        // becomes 40, then 20. Only the first 30 degrees of the wedge are ever
                        // shown.
                        phi -= std::floor(phi / sector) * sector;
                        if (phi > sector / 2)
                            phi = sector - phi;
                        // Adding the angle back undoes its subtraction above, so the wedge is read
                        // where it lies in the source. At the centre itself d is 0 and the sample
                        // is the centre, whatever the angle.
                        sx[i] = cx + d * std::cos(phi + angle);
                        sy[i] = cy + d * std::sin(phi + angle);
                    }
                });
        }));
}

} // namespace tq::filters
