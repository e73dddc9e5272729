/*
 * Maps a filter name to a plain function that composites one source pixel with one background
 * pixel, giving tests a per-pixel reference to compare with. Three adapters inside the table's
 * initialiser wrap short formulas into such functions: one for per-channel blends, one for blends
 * that mix the channels, and one for operators that treat alpha like colour. Inputs are
 * premultiplied linear pixels with alpha in the fourth component, which heldColour makes from
 * straight sRGB. shownColour then turns a result into the encoded colour seen over a clear colour.
 */
#pragma once
// The composite operations a track's picker offers, from their definitions, on premultiplied
// linear pixels: the blend modes (1 - ab) S + (1 - as) B + as ab B(Cb, Cs) with the W3C
// separable and non-separable functions, Porter-Duff's operators, addition, and multiply,
// minimum and maximum in the blend form. Shared by the canvas's and the exporter's tests.
#include "Platform/Imaging/ColorConversion.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>

namespace tq::test {

using CompositePixel = std::array<float, 4>;
using CompositeDefinition = std::function<CompositePixel(CompositePixel source, CompositePixel background)>;

inline const std::map<QString, CompositeDefinition> &compositeDefinitions()
{
    // Built once, on the first call, and shared by later callers, who get a reference that stays
    // valid until the program's statics are destroyed.
    static const std::map<QString, CompositeDefinition> table = [] {
        using Px = CompositePixel;
        using Blend = std::function<float(float cb, float cs)>;
        // B takes straight colours, background first, while the function returned takes the source
        // first.
        const auto separable = [](Blend B) {
            return [B](Px s, Px b) {
                Px o;
                // The alpha test keeps the divisions from 0/0: with either pixel fully transparent
                // the blend term drops out. Half-covering white (0.5, alpha 0.5) multiplied on
                // opaque 0.4 gives 0 + 0.5 * 0.4 + 0.5 * 0.4 = 0.4.
                for (int c = 0; c < 3; ++c)
                    o[c] = (1 - b[3]) * s[c] + (1 - s[3]) * b[c] + (s[3] > 0 && b[3] > 0 ? s[3] * b[3] * B(b[c] / b[3], s[c] / s[3]) : 0);
                o[3] = s[3] + b[3] - s[3] * b[3];
                return o;
            };
        };
        // The W3C non-separable modes, written from their definitions.
        using Rgb = std::array<float, 3>;
        const auto lum = [](Rgb c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; };
        const auto clip = [lum](Rgb c) {
            // Measured once, before the loop changes c, so that all three channels are scaled
            // about the same luminosity by the same factors.
            const float l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
            for (float &v : c) {
                if (n < 0)
                    v = l + (v - l) * l / (l - n);
                if (x > 1)
                    v = l + (v - l) * (1 - l) / (x - l);
            }
            return c;
        };
        // The weights in lum add up to 1, so adding d to each channel moves the luminosity by
        // exactly d. Red (1, 0, 0) set to 0.5 becomes (1.2, 0.2, 0.2), which clip pulls back to
        // about (1, 0.286, 0.286), still of luminosity 0.5.
        const auto setLum = [lum, clip](Rgb c, float l) {
            const float d = l - lum(c);
            return clip({c[0] + d, c[1] + d, c[2] + d});
        };
        const auto sat = [](Rgb c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); };
        // Stretches the channels linearly so that the lowest lands on 0 and the highest on s:
        // (0.2, 0.5, 0.8) with s = 0.3 gives (0, 0.15, 0.3). A grey has no spread to divide by and
        // becomes black.
        const auto setSat = [](Rgb c, float s) {
            const float lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
            Rgb o{};
            for (int i = 0; i < 3; ++i)
                o[i] = hi > lo ? (c[i] - lo) * s / (hi - lo) : 0;
            return o;
        };
        const auto nonSeparable = [](std::function<Rgb(Rgb cb, Rgb cs)> B) {
            return [B](Px s, Px b) {
                // Without coverage on one side there is no straight colour to divide out, so this
                // falls back to source-over.
                if (s[3] <= 0 || b[3] <= 0)
                    return Px{s[0] + b[0] * (1 - s[3]), s[1] + b[1] * (1 - s[3]), s[2] + b[2] * (1 - s[3]), s[3] + b[3] - s[3] * b[3]};
                const Rgb cs{s[0] / s[3], s[1] / s[3], s[2] / s[3]}, cb{b[0] / b[3], b[1] / b[3], b[2] / b[3]};
                const Rgb r = B(cb, cs);
                Px o;
                for (int c = 0; c < 3; ++c)
                    o[c] = (1 - b[3]) * s[c] + (1 - s[3]) * b[c] + s[3] * b[3] * r[c];
                o[3] = s[3] + b[3] - s[3] * b[3];
                return o;
            };
        };
        // Runs f on alpha too, passing the alphas as s and b, so one formula yields both colour
        // and coverage.
        const auto each = [](std::function<float(float s, float b, float as, float ab)> f) {
            return [f](Px s, Px b) { return Px{f(s[0], b[0], s[3], b[3]), f(s[1], b[1], s[3], b[3]), f(s[2], b[2], s[3], b[3]), f(s[3], b[3], s[3], b[3])}; };
        };
        // Formulas given to separable and nonSeparable name the background first, those given to
        // each the source first; swapping them would exchange overlay with hard light. The helpers
        // are captured by copy because the initialiser's locals are gone when the entries run.
        return std::map<QString, CompositeDefinition>{
            {"CISourceOverCompositing", each([](float s, float b, float as, float) { return s + b * (1 - as); })},
            {"CISourceInCompositing", each([](float s, float, float, float ab) { return s * ab; })},
            {"CISourceOutCompositing", each([](float s, float, float, float ab) { return s * (1 - ab); })},
            {"CISourceAtopCompositing", each([](float s, float b, float as, float ab) { return s * ab + b * (1 - as); })},
            {"CIAdditionCompositing", [](Px s, Px b) { return Px{s[0] + b[0], s[1] + b[1], s[2] + b[2], std::min(1.f, s[3] + b[3])}; }},
            {"CIMultiplyCompositing", separable([](float b, float s) { return b * s; })},
            {"CIMinimumCompositing", separable([](float b, float s) { return std::min(b, s); })},
            {"CIMaximumCompositing", separable([](float b, float s) { return std::max(b, s); })},
            {"CIMultiplyBlendMode", separable([](float b, float s) { return b * s; })},
            {"CIScreenBlendMode", separable([](float b, float s) { return b + s - b * s; })},
            {"CIOverlayBlendMode", separable([](float b, float s) { return b <= 0.5f ? 2 * s * b : 1 - 2 * (1 - s) * (1 - b); })},
            {"CIDarkenBlendMode", separable([](float b, float s) { return std::min(b, s); })},
            {"CILightenBlendMode", separable([](float b, float s) { return std::max(b, s); })},
            {"CIColorDodgeBlendMode", separable([](float b, float s) { return b <= 0 ? 0.f : s >= 1 ? 1.f : std::min(1.f, b / (1 - s)); })},
            {"CIColorBurnBlendMode", separable([](float b, float s) { return b >= 1 ? 1.f : s <= 0 ? 0.f : 1 - std::min(1.f, (1 - b) / s); })},
            {"CISoftLightBlendMode", separable([](float b, float s) {
                 if (s <= 0.5f)
                     return b - (1 - 2 * s) * b * (1 - b);
                 // The two pieces meet at b = 0.25, where both give 0.5.
                 const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
                 return b + (2 * s - 1) * (d - b);
             })},
            {"CIHardLightBlendMode", separable([](float b, float s) { return s <= 0.5f ? 2 * s * b : 1 - 2 * (1 - s) * (1 - b); })},
            {"CIDifferenceBlendMode", separable([](float b, float s) { return std::abs(b - s); })},
            {"CIExclusionBlendMode", separable([](float b, float s) { return b + s - 2 * b * s; })},
            {"CIHueBlendMode", nonSeparable([=](Rgb b, Rgb s) { return setLum(setSat(s, sat(b)), lum(b)); })},
            {"CISaturationBlendMode", nonSeparable([=](Rgb b, Rgb s) { return setLum(setSat(b, sat(s)), lum(b)); })},
            {"CIColorBlendMode", nonSeparable([=](Rgb b, Rgb s) { return setLum(s, lum(b)); })},
            {"CILuminosityBlendMode", nonSeparable([=](Rgb b, Rgb s) { return setLum(b, lum(s)); })},
        };
    }();
    return table;
}

// A straight sRGB colour as the engine holds it: linear, premultiplied.
inline CompositePixel heldColour(float r, float g, float b, float a)
{
    // Linearised before the multiplication by alpha, since the sRGB curve applies to straight
    // colour; alpha itself is not converted.
    return {color::srgbToLinear(r) * a, color::srgbToLinear(g) * a, color::srgbToLinear(b) * a, a};
}

// What a frame shows of a premultiplied linear pixel drawn over a straight sRGB clear colour:
// straight, encoded, premultiplied, then over the colour; components 0 to 1.
inline std::array<float, 3> shownColour(CompositePixel p, std::array<float, 3> clear)
{
    const float a = std::clamp(p[3], 0.f, 1.f);
    std::array<float, 3> c{};
    // Encoding needs the straight colour: 0.5 at alpha 0.5 is white, shown as 0.5 over black,
    // whereas encoding the premultiplied 0.5 would give about 0.74. At alpha 0 the clear colour
    // alone remains.
    for (int i = 0; i < 3; ++i)
        c[i] = (a > 0 ? color::linearToSrgb(std::clamp(p[i] / a, 0.f, 1.f)) * a : 0) + clear[i] * (1 - a);
    return c;
}

} // namespace tq::test
