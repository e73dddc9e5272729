// Porter-Duff compositing and the blend modes, on premultiplied pixels: inputImage is the
// source (foreground), inputBackgroundImage the destination.
#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <algorithm>

namespace tq::filters {

namespace {

using PixelFn = void (*)(const float *s, const float *b, float *o);

// Separable blend functions B(Cb, Cs) on straight colour.
float blendMultiply(float cb, float cs) { return cb * cs; }
// The complement of multiplying complements: 0.5 with 0.5 gives 0.75, and 0 on either side returns
// the other value.
float blendScreen(float cb, float cs) { return cb + cs - cb * cs; }
float blendHardLight(float cb, float cs) { return cs <= 0.5f ? cb * 2 * cs : blendScreen(cb, 2 * cs - 1); }
// Hard light with the roles swapped, so the background picks the branch; a change to
// blendHardLight changes this mode too.
float blendOverlay(float cb, float cs) { return blendHardLight(cs, cb); }
float blendDarken(float cb, float cs) { return std::min(cb, cs); }
float blendLighten(float cb, float cs) { return std::max(cb, cs); }
// Divides the background by the source's complement: cb = 0.3 with cs = 0.5 gives 0.6.
float blendColorDodge(float cb, float cs)
{
    // This test must come first: black stays black even under a full source, where the division
    // would be 0 / 0.
    if (cb <= 0)
        return 0;
    if (cs >= 1)
        return 1;
    return std::min(1.0f, cb / (1 - cs));
}
// The mirror image of blendColorDodge, working on complements: cb = 0.8 with cs = 0.5 gives 1 -
// 0.2 / 0.5 = 0.6.
float blendColorBurn(float cb, float cs)
{
    // Tested before the source, so a white background stays white even where the source is 0.
    if (cb >= 1)
        return 1;
    if (cs <= 0)
        return 0;
    return 1 - std::min(1.0f, (1 - cb) / cs);
}
float blendSoftLight(float cb, float cs)
{
    // At cs = 0.5 both this branch and the one below return cb, so there is no jump between
    // darkening and lightening.
    if (cs <= 0.5f)
        return cb - (1 - 2 * cs) * cb * (1 - cb);
    // The cubic replaces the square root near black, where the root's slope grows without bound.
    // Both give 0.5 at cb = 0.25, so the curve is continuous.
    const float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
    return cb + (2 * cs - 1) * (d - cb);
}
float blendDifference(float cb, float cs) { return std::abs(cb - cs); }
float blendExclusion(float cb, float cs) { return cb + cs - 2 * cb * cs; }

// result = (1 - ab) * S + (1 - as) * D + as * ab * B(Cb, Cs), alpha = as + ab - as * ab.
template <float (*B)(float, float)>
void separable(const float *s, const float *b, float *o)
{
    // The blend function needs straight colours, while the two outer terms use the premultiplied
    // ones as they are. Where one image is clear, the as * ab weight is 0 and the other image
    // comes through unchanged. An opaque background of 0.5 multiplied by white at alpha 0.5 gives
    // 0.25 + 0.5 * 0.5 = 0.5.
    const float as = s[3], ab = b[3];
    float cs[3], cb[3];
    unpremultiply(s, cs);
    unpremultiply(b, cb);
    for (int c = 0; c < 3; ++c)
        o[c] = (1 - ab) * s[c] + (1 - as) * b[c] + as * ab * B(cb[c], cs[c]);
    o[3] = as + ab - as * ab;
}

// Non-separable modes (hue, saturation, colour, luminosity).
float lum(const float *c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
// Pulls a colour back into 0 to 1 by shrinking its distance from its own grey, which keeps the
// luminosity that cutting each component would change. Needs a luminosity within 0 to 1, so that l
// - n and x - l are above 0 when used. For example, (1.2, 0.5, 0.4) has l = 0.699 and its red
// comes back to 1.
void clipColor(float *c)
{
    const float l = lum(c);
    // The extremes are taken before the loop changes c, so all three components are scaled by the
    // same factor.
    const float n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; ++i) {
        if (n < 0)
            c[i] = l + (c[i] - l) * l / (l - n);
        if (x > 1)
            c[i] = l + (c[i] - l) * (1 - l) / (x - l);
    }
}
void setLum(const float *c, float l, float *out)
{
    // The weights in lum add up to 1, so adding d to each component raises the luminosity by
    // exactly d. The shift can push components out of range, which is why clipColor follows.
    const float d = l - lum(c);
    for (int i = 0; i < 3; ++i)
        out[i] = c[i] + d;
    clipColor(out);
}
float sat(const float *c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
// Stretches the colour so that its smallest component is 0 and its largest is s, with the middle
// one keeping its relative place. For (0.8, 0.5, 0.2) and s = 0.3 the result is (0.3, 0.15, 0).
// This changes the luminosity, so callers run setLum afterwards.
void setSat(const float *c, float s, float *out)
{
    int imax = 0, imin = 0;
    for (int i = 1; i < 3; ++i) {
        // Strict comparisons keep the first index on a tie, so imax and imin are equal only when
        // all three components are.
        if (c[i] > c[imax])
            imax = i;
        if (c[i] < c[imin])
            imin = i;
    }
    // A grey has no hue to stretch, and the division below would be by 0.
    if (imax == imin) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    // The indices 0, 1 and 2 add up to 3, so subtracting two of them leaves the third.
    const int imid = 3 - imax - imin;
    out[imid] = (c[imid] - c[imin]) * s / (c[imax] - c[imin]);
    out[imax] = s;
    out[imin] = 0;
}

enum class NonSep { Hue, Saturation, Color, Luminosity };

// The mode is a template argument so that each instance has the plain PixelFn signature and can be
// registered like the separable blends.
template <NonSep M>
void nonSeparable(const float *s, const float *b, float *o)
{
    const float as = s[3], ab = b[3];
    float cs[3], cb[3], t[3], r[3];
    unpremultiply(s, cs);
    unpremultiply(b, cb);
    switch (M) {
    // Saturation is set before luminosity because setSat disturbs the latter. A grey source has no
    // hue to give, so the result is a grey with the background's luminosity.
    case NonSep::Hue: setSat(cs, sat(cb), t); setLum(t, lum(cb), r); break;
    // A grey background stays grey whatever the source's saturation, as setSat returns black for
    // it and setLum restores its brightness.
    case NonSep::Saturation: setSat(cb, sat(cs), t); setLum(t, lum(cb), r); break;
    case NonSep::Color: setLum(cs, lum(cb), r); break;
    case NonSep::Luminosity: setLum(cb, lum(cs), r); break;
    }
    // The same coverage formula as in separable, with the finished colour r in place of the
    // per-component blend.
    for (int c = 0; c < 3; ++c)
        o[c] = (1 - ab) * s[c] + (1 - as) * b[c] + as * ab * r[c];
    o[3] = as + ab - as * ab;
}

// The loop includes alpha, which gives as + ab * (1 - as).
void sourceOver(const float *s, const float *b, float *o)
{
    const float k = 1 - s[3];
    for (int c = 0; c < 4; ++c)
        o[c] = s[c] + b[c] * k;
}
// Scales the whole source pixel by the background's alpha; the background's colour plays no part.
void sourceIn(const float *s, const float *b, float *o)
{
    for (int c = 0; c < 4; ++c)
        o[c] = s[c] * b[3];
}
void sourceOut(const float *s, const float *b, float *o)
{
    for (int c = 0; c < 4; ++c)
        o[c] = s[c] * (1 - b[3]);
}
// For alpha the two terms add up to ab, so the result has exactly the background's coverage.
void sourceAtop(const float *s, const float *b, float *o)
{
    for (int c = 0; c < 4; ++c)
        o[c] = s[c] * b[3] + b[c] * (1 - s[3]);
}
// Only alpha is capped. Two opaque pixels of 0.8 give a colour of 1.6 at alpha 1.
void addition(const float *s, const float *b, float *o)
{
    for (int c = 0; c < 4; ++c)
        o[c] = s[c] + b[c];
    o[3] = std::min(1.0f, o[3]);
}

// Names the area a result covers. It has to fit the formula: sourceIn is clear where either image
// is, so the intersection is enough, while sourceAtop carries the background's alpha and so takes
// the background's extent.
enum class Domain { Union, Intersection, Source, Background };

void registerComposite(const QString &name, const QString &display, const QString &description, PixelFn fn, Domain domain,
                       bool blendMode)
{
    FilterBuilder(name, display, {kCICategoryCompositeOperation, kCICategoryStillImage, kCICategoryVideo})
        .description(description)
        .image(kCIInputImageKey)
        .image(kCIInputBackgroundImageKey)
        .output([fn, domain, blendMode](const Filter &f) -> Image {
            const Image s = f.imageValue(kCIInputImageKey);
            const Image b = f.imageValue(kCIInputBackgroundImageKey);
            // Both images are required; if either is missing the result is an empty image, and no
            // extent is read.
            if (!s || !b)
                return {};
            // Source Over takes this path, so its result comes from compositedOver, and editing
            // the arithmetic in sourceOver does not change that filter. The pointer serves here as
            // the mark of the operation.
            if (fn == &sourceOver && !blendMode)
                return s.compositedOver(b);
            Rect d;
            switch (domain) {
            case Domain::Union: d = s.extent().unionWith(b.extent()); break;
            case Domain::Intersection: d = s.extent().intersection(b.extent()); break;
            case Domain::Source: d = s.extent(); break;
            case Domain::Background: d = b.extent(); break;
            }
            // The order {s, b} fixes in[0] as source and in[1] as background, matching the
            // parameters of PixelFn; swapping them would reverse the asymmetric modes. Pixels are
            // four floats each, hence the stride.
            return Kernel::applyPoint(d, {s, b}, [fn](const float *const *in, float *out, int n, int, int) {
                for (int i = 0; i < n; ++i)
                    fn(in[0] + 4 * i, in[1] + 4 * i, out + 4 * i);
            });
        });
}

} // namespace

void registerCompositing()
{
    registerComposite("CISourceOverCompositing", "Source Over", "Places the input image over the background image.", sourceOver, Domain::Union, false);
    registerComposite("CISourceInCompositing", "Source In", "Uses the background image to define what to leave in the input image.", sourceIn, Domain::Intersection, false);
    // Covers the whole source because the source is kept in full where the background is clear.
    registerComposite("CISourceOutCompositing", "Source Out", "Uses the background image to define what to take out of the input image.", sourceOut, Domain::Source, false);
    registerComposite("CISourceAtopCompositing", "Source Atop", "Places the input image over the background image, using the luminance of the background image to determine what to show.", sourceAtop, Domain::Background, false);
    registerComposite("CIAdditionCompositing", "Addition", "Adds color components to achieve a brightening effect.", addition, Domain::Union, false);
    // Multiply, minimum and maximum combine the colours where both images cover a pixel and keep
    // each image alone where the other is clear: multiplying or comparing premultiplied
    // components instead would make every pixel that the source leaves clear clear too, and a
    // track composited that way would blacken the scene around its picture.
    registerComposite("CIMultiplyCompositing", "Multiply", "Multiplies the color components of two input images.", separable<blendMultiply>, Domain::Union, false);
    registerComposite("CIMinimumCompositing", "Minimum", "Computes the minimum value, by color component, of two input images.", separable<blendDarken>, Domain::Union, false);
    registerComposite("CIMaximumCompositing", "Maximum", "Computes the maximum value, by color component, of two input images.", separable<blendLighten>, Domain::Union, false);

    // Runs the same function over the same area as CIMultiplyCompositing, so a change to
    // blendMultiply reaches both filters. Darken shares its blend with Minimum in the same way,
    // and Lighten with Maximum.
    registerComposite("CIMultiplyBlendMode", "Multiply Blend Mode", "Multiplies the input image samples with the background image samples.", separable<blendMultiply>, Domain::Union, true);
    registerComposite("CIScreenBlendMode", "Screen Blend Mode", "Multiplies the inverse of the input image samples with the inverse of the background image samples.", separable<blendScreen>, Domain::Union, true);
    registerComposite("CIOverlayBlendMode", "Overlay Blend Mode", "Either multiplies or screens the input image samples with the background image samples, depending on the background color.", separable<blendOverlay>, Domain::Union, true);
    registerComposite("CIDarkenBlendMode", "Darken Blend Mode", "Creates composite image samples by choosing the darker samples.", separable<blendDarken>, Domain::Union, true);
    registerComposite("CILightenBlendMode", "Lighten Blend Mode", "Creates composite image samples by choosing the lighter samples.", separable<blendLighten>, Domain::Union, true);
    registerComposite("CIColorDodgeBlendMode", "Color Dodge Blend Mode", "Brightens the background image samples to reflect the input image samples.", separable<blendColorDodge>, Domain::Union, true);
    registerComposite("CIColorBurnBlendMode", "Color Burn Blend Mode", "Darkens the background image samples to reflect the input image samples.", separable<blendColorBurn>, Domain::Union, true);
    registerComposite("CISoftLightBlendMode", "Soft Light Blend Mode", "Either darkens or lightens colors, depending on the input image sample color.", separable<blendSoftLight>, Domain::Union, true);
    registerComposite("CIHardLightBlendMode", "Hard Light Blend Mode", "Either multiplies or screens colors, depending on the input image sample color.", separable<blendHardLight>, Domain::Union, true);
    registerComposite("CIDifferenceBlendMode", "Difference Blend Mode", "Subtracts the darker of the two colors from the lighter one.", separable<blendDifference>, Domain::Union, true);
    registerComposite("CIExclusionBlendMode", "Exclusion Blend Mode", "Produces an effect similar to the difference blend mode but with lower contrast.", separable<blendExclusion>, Domain::Union, true);
    // These four take hue, saturation and luminosity from different images, so swapping the inputs
    // changes the result; Color and Luminosity are each other's counterpart with the roles
    // exchanged.
    registerComposite("CIHueBlendMode", "Hue Blend Mode", "Uses the luminance and saturation of the background with the hue of the input image.", nonSeparable<NonSep::Hue>, Domain::Union, true);
    registerComposite("CISaturationBlendMode", "Saturation Blend Mode", "Uses the luminance and hue of the background with the saturation of the input image.", nonSeparable<NonSep::Saturation>, Domain::Union, true);
    registerComposite("CIColorBlendMode", "Color Blend Mode", "Uses the luminance of the background with the hue and saturation of the input image.", nonSeparable<NonSep::Color>, Domain::Union, true);
    registerComposite("CILuminosityBlendMode", "Luminosity Blend Mode", "Uses the hue and saturation of the background with the luminance of the input image.", nonSeparable<NonSep::Luminosity>, Domain::Union, true);
}

} // namespace tq::filters
