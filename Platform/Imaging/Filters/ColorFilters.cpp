// Colour adjustments and effects: per-pixel work on straight colour in the working space.
#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <numbers>
#include <vector>

namespace tq::filters {

namespace {

// Bounds the hue angle to half a turn either way, in the radians that std::cos and std::sin take,
// so the range covers the full circle.
constexpr double kPi = std::numbers::pi;
// The most levels posterize makes: its declared range's top.
constexpr double kMaxPosterizeLevels = 300;

// Runs f(rgb, &alpha) on the straight colour of every pixel of the input.
template <class F>
Image onStraight(const Image &in, F f)
{
    // The callback is copied into the per-pixel lambda, which is not mutable, so f must be
    // callable as const. It may rewrite rgb in place and may change alpha through the reference;
    // the callbacks given here leave alpha alone and only change colour.
    return perPixel(in, [f](const float *p, float *o) {
        float rgb[3];
        unpremultiply(p, rgb);
        float a = p[3];
        f(rgb, a);
        // Alpha is limited after f has run, since f receives it by reference, and before it is
        // used to premultiply the colour again.
        a = clamp01(a);
        // Only the lower end is cut: a result such as -0.4 is stored as 0, while a component above
        // 1 passes through, so a filter that needs an upper limit must set it itself.
        for (int c = 0; c < 3; ++c)
            rgb[c] = std::max(0.0f, rgb[c]);
        storePremultiplied(rgb, a, o);
    });
}

} // namespace

// Each output lambda reads its parameters from the filter once, turns them into plain floats or
// tables, and hands those by copy to a pixel function. The pixel function therefore never goes
// back to the Filter. Work that is the same for every pixel, such as std::exp2 or a sine, belongs
// in the outer lambda.
void registerColorFilters()
{
    // The two lists differ only in their first category; the choice between them decides whether a
    // filter is listed as an adjustment or as an effect.
    const QStringList adjust{kCICategoryColorAdjustment, kCICategoryStillImage, kCICategoryVideo};
    const QStringList effect{kCICategoryColorEffect, kCICategoryStillImage, kCICategoryVideo};

    FilterBuilder("CIColorControls", "Color Controls", adjust)
        .description("Adjusts saturation, brightness, and contrast values.")
        .image(kCIInputImageKey)
        .numberSlider("inputSaturation", 1, 0, 1000, 0, 2).identity(1.0)
        .numberSlider("inputBrightness", 0, -1, 1, -1, 1).identity(0.0)
        .numberSlider("inputContrast", 1, 0, 1000, 0.25, 4).identity(1.0)
        .output(withImage([](const Filter &f, const Image &in) {
            const float s = float(f.numberValue("inputSaturation")), b = float(f.numberValue("inputBrightness"));
            const float k = float(f.numberValue("inputContrast"));
            // Needs straight colour: the fixed 0.5 pivot and the added brightness would otherwise
            // weigh differently on pixels of different alpha.
            return onStraight(in, [s, b, k](float *rgb, float &) {
                const float l = luminance(rgb);
                for (int c = 0; c < 3; ++c) {
                    // Saturation moves each component along the line from the pixel's grey to its
                    // own value: 0 leaves pure grey, 1 leaves the colour as it was, and more than
                    // 1 pushes it further from grey.
                    float v = mix(l, rgb[c], s) + b;
                    // Contrast comes last and pivots on 0.5, so it scales the brightness shift
                    // too: a value of 0.6 with brightness 0.1 and contrast 2 becomes 0.7 and then
                    // 0.9.
                    rgb[c] = (v - 0.5f) * k + 0.5f;
                }
            });
        }));

    FilterBuilder("CIExposureAdjust", "Exposure Adjust", adjust)
        .description("Adjusts the exposure setting for an image similar to the way you control exposure for a camera.")
        .image(kCIInputImageKey)
        .numberSlider("inputEV", 0, -10, 10, -10, 10).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            // One unit of EV doubles the light: 1 gives a factor of 2, and -2 gives 0.25.
            const float m = float(std::exp2(f.numberValue("inputEV")));
            // A pure scale can work on premultiplied values directly, because (c * a) * m equals
            // (c * m) * a. Nothing is limited here, so bright components can go above 1.
            return perPixel(in, [m](const float *p, float *o) {
                o[0] = p[0] * m, o[1] = p[1] * m, o[2] = p[2] * m, o[3] = p[3];
            });
        }));

    FilterBuilder("CIGammaAdjust", "Gamma Adjust", adjust)
        .description("Adjusts midtone brightness.")
        .image(kCIInputImageKey)
        .numberSlider("inputPower", 1, 0.0001, 1000, 0.25, 4).identity(1.0)
        .output(withImage([](const Filter &f, const Image &in) {
            const float g = float(f.numberValue("inputPower"));
            // A power is not linear, so it has to see straight colour; raising c * a would also
            // raise the alpha hidden in it. The inner limit at 0 has to come before std::pow,
            // which returns NaN for a negative base with a fractional exponent. With a power of 2,
            // 0.5 becomes 0.25.
            return onStraight(in, [g](float *rgb, float &) {
                for (int c = 0; c < 3; ++c)
                    rgb[c] = std::pow(std::max(0.0f, rgb[c]), g);
            });
        }));

    FilterBuilder("CIHueAdjust", "Hue Adjust", adjust)
        .description("Changes the overall hue, or tint, of the source pixels.")
        .image(kCIInputImageKey)
        .numberSlider("inputAngle", 0, -kPi, kPi, -kPi, kPi, kCIAttributeTypeAngle).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            // Rotation about the grey axis in YIQ.
            const float a = float(f.numberValue("inputAngle"));
            // The sine and cosine are taken once for the whole image, not per pixel.
            const float cs = std::cos(a), sn = std::sin(a);
            return onStraight(in, [cs, sn](float *rgb, float &) {
                // The luma weights add up to 1, and the weights of i and of q each add up to 0. A
                // grey pixel thus has i = q = 0 and stays the same grey at any angle.
                const float y = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
                const float i = 0.596f * rgb[0] - 0.274f * rgb[1] - 0.322f * rgb[2];
                const float q = 0.211f * rgb[0] - 0.523f * rgb[1] + 0.312f * rgb[2];
                // Both results must come from the old i and q, hence the new names. The turn keeps
                // the length of (i, q) and leaves y out, so only the hue moves.
                const float i2 = i * cs - q * sn, q2 = i * sn + q * cs;
                // Going back to RGB can leave the valid range: pure red turned by pi gives about
                // (-0.40, 0.60, 0.60), and onStraight then stores the red as 0.
                rgb[0] = y + 0.956f * i2 + 0.621f * q2;
                rgb[1] = y - 0.272f * i2 - 0.647f * q2;
                rgb[2] = y - 1.106f * i2 + 1.703f * q2;
            });
        }));

    FilterBuilder("CIWhitePointAdjust", "White Point Adjust", adjust)
        .description("Adjusts the reference white point for an image and maps all colors in the source using the new reference.")
        .image(kCIInputImageKey)
        .color("inputColor", Color(1, 1, 1, 1))
        .output(withImage([](const Filter &f, const Image &in) {
            float w[4];
            workingStraight(f.colorValue("inputColor"), w);
            // A white pixel takes on the chosen colour and black stays black. The factors apply to
            // premultiplied values without conversion because alpha is unchanged; the colour's own
            // alpha, w[3], is not used.
            return perPixel(in, [w0 = w[0], w1 = w[1], w2 = w[2]](const float *p, float *o) {
                o[0] = p[0] * w0, o[1] = p[1] * w1, o[2] = p[2] * w2, o[3] = p[3];
            });
        }));

    FilterBuilder("CIColorMatrix", "Color Matrix", adjust)
        .description("Multiplies source color values and adds a bias factor to each color component.")
        .image(kCIInputImageKey)
        .vector("inputRVector", {1, 0, 0, 0})
        .vector("inputGVector", {0, 1, 0, 0})
        .vector("inputBVector", {0, 0, 1, 0})
        .vector("inputAVector", {0, 0, 0, 1})
        .vector("inputBiasVector", {0, 0, 0, 0})
        .output(withImage([](const Filter &f, const Image &in) {
            struct M {
                float m[4][4];
                float bias[4];
            } m{};
            const char *keys[4] = {"inputRVector", "inputGVector", "inputBVector", "inputAVector"};
            // Row r holds the weights that build output channel r, so the order of keys must stay
            // red, green, blue, alpha. For example, an inputRVector of {0, 1, 0, 0} makes the
            // output red a copy of the input green.
            for (int r = 0; r < 4; ++r) {
                const Vector v = f.vectorValue(QString::fromLatin1(keys[r]));
                for (int c = 0; c < 4; ++c)
                    m.m[r][c] = v.valueAtIndex(c);
            }
            // The fourth bias entry is added to alpha, so it can change the coverage of a pixel.
            const Vector b = f.vectorValue("inputBiasVector");
            for (int c = 0; c < 4; ++c)
                m.bias[c] = b.valueAtIndex(c);
            // Unlike the filters built on onStraight, this one feeds alpha into the sums as a
            // fourth input, so each colour can depend on alpha and alpha on each colour.
            return Kernel::applyPoint(in.extent(), {in}, [m](const float *const *s, float *o, int n, int, int) {
                for (int i = 0; i < n; ++i) {
                    const float *p = s[0] + 4 * i;
                    float c[4];
                    unpremultiply(p, c);
                    // unpremultiply fills the three colours only; alpha has to be copied by hand
                    // before the matrix reads c[3].
                    c[3] = p[3];
                    // The sums go to a separate array because all four rows must read the
                    // unmodified input.
                    float r[4];
                    for (int k = 0; k < 4; ++k)
                        r[k] = m.m[k][0] * c[0] + m.m[k][1] * c[1] + m.m[k][2] * c[2] + m.m[k][3] * c[3] + m.bias[k];
                    // The same limits as in onStraight: alpha is held to its range and colours are
                    // cut only below 0.
                    const float a = clamp01(r[3]);
                    for (int k = 0; k < 3; ++k)
                        r[k] = std::max(0.0f, r[k]);
                    storePremultiplied(r, a, o + 4 * i);
                }
            });
        }));

    FilterBuilder("CIColorMonochrome", "Color Monochrome", effect)
        .description("Remaps colors so they fall within shades of a single color.")
        .image(kCIInputImageKey)
        .color("inputColor", Color(0.6f, 0.45f, 0.3f, 1))
        .numberSlider("inputIntensity", 1, 0, 1, 0, 1).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            float col[4];
            workingStraight(f.colorValue("inputColor"), col);
            const float k = float(f.numberValue("inputIntensity"));
            return onStraight(in, [col0 = col[0], col1 = col[1], col2 = col[2], k](float *rgb, float &) {
                const float l = luminance(rgb);
                // The colour is scaled by the pixel's luminance, so white becomes the chosen
                // colour itself and black stays black. Intensity then blends from the original
                // pixel to this tint.
                const float m[3] = {l * col0, l * col1, l * col2};
                for (int c = 0; c < 3; ++c)
                    rgb[c] = mix(rgb[c], m[c], k);
            });
        }));

    FilterBuilder("CISepiaTone", "Sepia Tone", effect)
        .description("Maps the colors of an image to various shades of brown.")
        .image(kCIInputImageKey)
        .numberSlider("inputIntensity", 1, 0, 1, 0, 1).identity(0.0)
        .output(withImage([](const Filter &f, const Image &in) {
            const float k = float(f.numberValue("inputIntensity"));
            return onStraight(in, [k](float *rgb, float &) {
                // The red and green rows add up to 1.351 and 1.203, so bright pixels overshoot.
                // White comes out as (1.351, 1.203, 0.937), which the std::min below brings to (1,
                // 1, 0.937) before the blend with the original.
                const float s[3] = {0.393f * rgb[0] + 0.769f * rgb[1] + 0.189f * rgb[2],
                                    0.349f * rgb[0] + 0.686f * rgb[1] + 0.168f * rgb[2],
                                    0.272f * rgb[0] + 0.534f * rgb[1] + 0.131f * rgb[2]};
                for (int c = 0; c < 3; ++c)
                    rgb[c] = mix(rgb[c], std::min(1.0f, s[c]), k);
            });
        }));

    FilterBuilder("CIColorInvert", "Color Invert", effect)
        .description("Inverts the colors in an image.")
        .image(kCIInputImageKey)
        .output(withImage([](const Filter &, const Image &in) {
            // For example, a component of 0.2 at alpha 0.5 is 0.4 straight; 0.5 - 0.2 = 0.3 is 0.6
            // straight, its complement.
            return perPixel(in, [](const float *p, float *o) {
                // Premultiplied: a - c is the premultiplied form of 1 - straight colour.
                o[0] = p[3] - p[0], o[1] = p[3] - p[1], o[2] = p[3] - p[2], o[3] = p[3];
            });
        }));

    FilterBuilder("CIColorPosterize", "Color Posterize", effect)
        .description("Remaps red, green, and blue color components to the number of brightness values you specify for each color component.")
        .image(kCIInputImageKey)
        .numberSlider("inputLevels", 6, 1, kMaxPosterizeLevels, 2, 30).identity(kMaxPosterizeLevels)
        .output(withImage([](const Filter &f, const Image &in) {
            // Levels are even steps of the encoded (sRGB) values people see and pick them by,
            // not of linear light, where the dark half of the picture would share one level.
            const int levels = int(std::lround(std::clamp(f.numberValue("inputLevels"), 2.0, kMaxPosterizeLevels)));
            // The lower clamp of 2 matters although the parameter may go down to 1: a single level
            // would make levels - 1 zero and the division below 0 / 0. The table keeps the costly
            // srgbToLinear call to one per level instead of three per pixel.
            std::vector<float> linearLevel(static_cast<std::size_t>(levels));
            for (int k = 0; k < levels; ++k)
                linearLevel[std::size_t(k)] = color::srgbToLinear(float(k) / float(levels - 1));
            // Six levels give steps = 5: an encoded value of 0.47 becomes 2.35, rounds to index 2
            // and yields the linear form of 0.4. Encoded 1 lands on the last entry.
            return onStraight(in, [linearLevel = std::move(linearLevel), steps = float(levels - 1)](float *rgb, float &) {
                for (int c = 0; c < 3; ++c)
                    rgb[c] = linearLevel[std::size_t(std::lround(color::encodeFast(rgb[c]) * steps))];
            });
        }));

    FilterBuilder("CIFalseColor", "False Color", effect)
        .description("Maps luminance to a color ramp of two colors.")
        .image(kCIInputImageKey)
        .color("inputColor0", Color(0.3f, 0, 0, 1))
        .color("inputColor1", Color(1, 0.9f, 0.8f, 1))
        .output(withImage([](const Filter &f, const Image &in) {
            float c0[4], c1[4];
            workingStraight(f.colorValue("inputColor0"), c0);
            workingStraight(f.colorValue("inputColor1"), c1);
            // Only the two ramp colours' red, green and blue are captured; the pixel keeps its own
            // alpha.
            return onStraight(in, [a0 = c0[0], a1 = c0[1], a2 = c0[2], b0 = c1[0], b1 = c1[1], b2 = c1[2]](float *rgb, float &) {
                // Luminance is the position on the ramp, so it is held to 0 to 1; a pixel brighter
                // than 1 would otherwise run past inputColor1.
                const float l = clamp01(luminance(rgb));
                rgb[0] = mix(a0, b0, l), rgb[1] = mix(a1, b1, l), rgb[2] = mix(a2, b2, l);
            });
        }));
}

} // namespace tq::filters
