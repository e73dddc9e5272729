// Filter outputs against references computed here from the effects' definitions: blend
// formulas, normal distributions, colour matrices and the sample positions of warps. Inputs are
// solid colours, single bright pixels, steps and ramps whose value is a linear function of the
// position (so a bilinear sample at q answers exactly f(q)).
#include "ImagingTestSupport.h"

#include "Platform/Imaging/ColorConversion.h"
#include "Platform/Imaging/Filter.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

using namespace tq;
using namespace tq::test;

namespace {

constexpr double kPi = std::numbers::pi;

QVariant img(const Image &i) { return QVariant::fromValue(i); }
QVariant vec(std::initializer_list<float> v) { return QVariant::fromValue(Vector(v)); }
QVariant col(float r, float g, float b, float a = 1) { return QVariant::fromValue(Color(r, g, b, a)); }

// `lenient`: inputs the filter does not have are skipped (one input set for a whole family).
Image makeFilterOutput(const QString &name, const QVariantMap &inputs, bool lenient = false)
{
    FilterPtr f = Filter::filterWithNameAndDefaults(name);
    EXPECT_NE(f, nullptr) << name.toStdString();
    if (!f)
        return {};
    for (auto it = inputs.begin(); it != inputs.end(); ++it) {
        if (!lenient || f->inputKeys().contains(it.key())) {
            EXPECT_TRUE(f->setValue(it.key(), it.value())) << name.toStdString() << " " << it.key().toStdString();
        }
    }
    return f->outputImage();
}

// Ramp of W x H whose red is x / W and green y / H at pixel centres, opaque.
constexpr int W = 400, H = 300;
const Image &ramp()
{
    static const Image r = makeImage(W, H, [](int x, int y) { return Pixel{(x + 0.5f) / W, (y + 0.5f) / H, 0, 1}; });
    return r;
}
Pixel rampAt(double x, double y) { return {float(x / W), float(y / H), 0, 1}; }

Image impulse(int size, float value = 1)
{
    return makeImage(size, size, [size, value](int x, int y) { return x == size / 2 && y == size / 2 ? Pixel{value, value, value, value} : Pixel{0, 0, 0, 0}; });
}

struct Case {
    const char *filter;
    std::function<QVariantMap()> inputs;
    int x, y;
    std::function<Pixel()> expected;
    float tolerance = 1e-4f;
    bool lenient = false;
};

void runCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        const Image out = makeFilterOutput(c.filter, c.inputs(), c.lenient);
        ASSERT_FALSE(out.isNull()) << c.filter;
        const Pixel got = pixelAt(out, c.x, c.y), want = c.expected();
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], want[k], c.tolerance) << c.filter << " at (" << c.x << ", " << c.y << ") channel " << k;
    }
}

float lin(float s) { return color::srgbToLinear(s); }

// ---- compositing --------------------------------------------------------------------------

// Source and background of the blend tests, straight, and their premultiplied pixels.
const float kCs[3] = {0.8f, 0.3f, 0.5f}, kAs = 0.6f;
const float kCb[3] = {0.2f, 0.7f, 0.4f}, kAb = 0.9f;
Image blendSource() { return solid(8, 8, {kCs[0] * kAs, kCs[1] * kAs, kCs[2] * kAs, kAs}); }
Image blendBackground() { return solid(8, 8, {kCb[0] * kAb, kCb[1] * kAb, kCb[2] * kAb, kAb}); }

// (1 - ab) S + (1 - as) B + as ab B(Cb, Cs) on premultiplied pixels, alpha as + ab - as ab.
Pixel premultipliedBlend(Pixel s, Pixel b, float (*B)(float cb, float cs))
{
    Pixel p;
    for (int c = 0; c < 3; ++c)
        p[c] = (1 - b[3]) * s[c] + (1 - s[3]) * b[c] + s[3] * b[3] * B(b[c] / b[3], s[c] / s[3]);
    p[3] = s[3] + b[3] - s[3] * b[3];
    return p;
}

Pixel separableReference(float (*B)(float cb, float cs))
{
    Pixel p;
    for (int c = 0; c < 3; ++c)
        p[c] = (1 - kAb) * kCs[c] * kAs + (1 - kAs) * kCb[c] * kAb + kAs * kAb * B(kCb[c], kCs[c]);
    p[3] = kAs + kAb - kAs * kAb;
    return p;
}

} // namespace

TEST(FilterOutput, PorterDuffOperators)
{
    const Pixel s{0.2f, 0.1f, 0.05f, 0.5f}, b{0.1f, 0.3f, 0.6f, 0.75f};
    auto inputs = [s, b] { return QVariantMap{{"inputImage", img(solid(4, 4, s))}, {"inputBackgroundImage", img(solid(4, 4, b))}}; };
    auto each = [](std::function<float(float, float, float, float)> f, Pixel s, Pixel b) {
        return Pixel{f(s[0], b[0], s[3], b[3]), f(s[1], b[1], s[3], b[3]), f(s[2], b[2], s[3], b[3]), f(s[3], b[3], s[3], b[3])};
    };
    runCases({
        {"CISourceOverCompositing", inputs, 1, 1, [=] { return each([](float cs, float cb, float as, float) { return cs + cb * (1 - as); }, s, b); }},
        {"CISourceInCompositing", inputs, 1, 1, [=] { return each([](float cs, float, float, float ab) { return cs * ab; }, s, b); }},
        {"CISourceOutCompositing", inputs, 1, 1, [=] { return each([](float cs, float, float, float ab) { return cs * (1 - ab); }, s, b); }},
        {"CISourceAtopCompositing", inputs, 1, 1, [=] { return each([](float cs, float cb, float as, float ab) { return cs * ab + cb * (1 - as); }, s, b); }},
        {"CIAdditionCompositing", inputs, 1, 1, [=] { return Pixel{0.3f, 0.4f, 0.65f, 1.0f}; }},
        // Multiply, minimum and maximum: the blend formula on premultiplied pixels, so that
        // each image stands alone where the other is clear.
        {"CIMultiplyCompositing", inputs, 1, 1, [=] { return premultipliedBlend(s, b, [](float cb, float cs) { return cb * cs; }); }},
        {"CIMinimumCompositing", inputs, 1, 1, [=] { return premultipliedBlend(s, b, [](float cb, float cs) { return std::min(cb, cs); }); }},
        {"CIMaximumCompositing", inputs, 1, 1, [=] { return premultipliedBlend(s, b, [](float cb, float cs) { return std::max(cb, cs); }); }},
    });
}

TEST(FilterOutput, ColourCombiningCompositesKeepTheBackgroundWhereTheSourceIsClear)
{
    // A source that covers only part of the background, and one that is clear everywhere.
    const Pixel b{0.1f, 0.3f, 0.6f, 0.75f};
    const Image part = solid(4, 4, {0.2f, 0.1f, 0.05f, 0.5f}), clear = solid(8, 8, {0, 0, 0, 0});
    for (const char *name : {"CIMultiplyCompositing", "CIMinimumCompositing", "CIMaximumCompositing", "CIAdditionCompositing",
                             "CISourceOverCompositing", "CISourceAtopCompositing"}) {
        for (const Image &source : {part, clear}) {
            const Image out = makeFilterOutput(name, {{"inputImage", img(source)}, {"inputBackgroundImage", img(solid(8, 8, b))}});
            ASSERT_FALSE(out.isNull()) << name;
            EXPECT_EQ(out.extent(), Rect(0, 0, 8, 8)) << name;
            const Pixel got = pixelAt(out, 6, 6);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got[k], b[k], 1e-4f) << name << " channel " << k;
        }
    }
}

TEST(FilterOutput, SeparableBlendModes)
{
    auto inputs = [] { return QVariantMap{{"inputImage", img(blendSource())}, {"inputBackgroundImage", img(blendBackground())}}; };
    auto screen = [](float b, float s) { return b + s - b * s; };
    auto hard = [](float b, float s) { return s <= 0.5f ? 2 * s * b : 1 - 2 * (1 - s) * (1 - b); };
    std::vector<Case> cases;
    auto add = [&](const char *name, float (*B)(float, float)) { cases.push_back({name, inputs, 2, 2, [B] { return separableReference(B); }}); };
    add("CIMultiplyBlendMode", [](float b, float s) { return b * s; });
    add("CIScreenBlendMode", [](float b, float s) { return b + s - b * s; });
    add("CIOverlayBlendMode", [](float b, float s) { return b <= 0.5f ? 2 * s * b : 1 - 2 * (1 - s) * (1 - b); });
    add("CIDarkenBlendMode", [](float b, float s) { return std::min(b, s); });
    add("CILightenBlendMode", [](float b, float s) { return std::max(b, s); });
    add("CIColorDodgeBlendMode", [](float b, float s) { return s >= 1 ? 1.0f : std::min(1.0f, b / (1 - s)); });
    add("CIColorBurnBlendMode", [](float b, float s) { return s <= 0 ? 0.0f : 1 - std::min(1.0f, (1 - b) / s); });
    add("CIHardLightBlendMode", [](float b, float s) { return s <= 0.5f ? 2 * s * b : 1 - 2 * (1 - s) * (1 - b); });
    add("CISoftLightBlendMode", [](float b, float s) {
        // The W3C soft light, written from its definition.
        if (s <= 0.5f)
            return b - (1 - 2 * s) * b * (1 - b);
        const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
        return b + (2 * s - 1) * (d - b);
    });
    add("CIDifferenceBlendMode", [](float b, float s) { return std::abs(b - s); });
    add("CIExclusionBlendMode", [](float b, float s) { return b + s - 2 * b * s; });
    (void)screen;
    (void)hard;
    runCases(cases);
}

TEST(FilterOutput, NonSeparableBlendModes)
{
    // Opaque pure red over opaque mid grey and the reverse: the W3C set-luminosity of red to
    // 0.5 is (1, 2/7, 2/7) after clipping.
    const Image red = solid(4, 4, {1, 0, 0, 1}), grey = solid(4, 4, {0.5f, 0.5f, 0.5f, 1});
    const float c = 0.5f - 0.3f * (0.5f / 0.7f);
    auto over = [](Image s, Image b) { return [s, b] { return QVariantMap{{"inputImage", img(s)}, {"inputBackgroundImage", img(b)}}; }; };
    runCases({
        {"CIColorBlendMode", over(red, grey), 1, 1, [c] { return Pixel{1, c, c, 1}; }},
        {"CILuminosityBlendMode", over(grey, red), 1, 1, [c] { return Pixel{1, c, c, 1}; }},
        {"CIHueBlendMode", over(red, grey), 1, 1, [] { return Pixel{0.5f, 0.5f, 0.5f, 1}; }},
        {"CISaturationBlendMode", over(red, grey), 1, 1, [] { return Pixel{0.5f, 0.5f, 0.5f, 1}; }},
    });
}

TEST(FilterOutput, CompositeExtents)
{
    const Image a = solid(10, 10, {1, 0, 0, 1}), b = solid(10, 10, {0, 1, 0, 1}, 5, 5);
    auto extent = [&](const char *name) {
        return makeFilterOutput(name, {{"inputImage", img(a)}, {"inputBackgroundImage", img(b)}}).extent();
    };
    EXPECT_EQ(extent("CISourceOverCompositing"), Rect(0, 0, 15, 15));
    EXPECT_EQ(extent("CISourceInCompositing"), Rect(5, 5, 5, 5));
    EXPECT_EQ(extent("CISourceAtopCompositing"), Rect(5, 5, 10, 10));
    EXPECT_TRUE(makeFilterOutput("CISourceOverCompositing", {{"inputImage", img(a)}}).isNull());
}

// ---- generators ---------------------------------------------------------------------------

TEST(FilterOutput, GeneratorsAndGradients)
{
    const float g5 = lin(0.5f);
    runCases({
        {"CIConstantColorGenerator", [] { return QVariantMap{{"inputColor", col(1, 0.5f, 0, 0.5f)}}; }, -1000, 77, [g5] { return Pixel{0.5f, g5 * 0.5f, 0, 0.5f}; }},
        // White to black along the diagonal (0, 0) -> (200, 200): t is the projection.
        {"CILinearGradient", [] { return QVariantMap{}; }, 50, 50, [] { const float t = 2 * 50.5f * 200 / 80000.0f; return Pixel{1 - t, 1 - t, 1 - t, 1}; }},
        {"CILinearGradient", [] { return QVariantMap{}; }, -30, -30, [] { return Pixel{1, 1, 1, 1}; }},
        {"CIRadialGradient", [] { return QVariantMap{}; }, 200, 150, [] {
             const float t = (std::hypot(50.5f, 0.5f) - 5) / 95.0f;
             return Pixel{1 - t, 1 - t, 1 - t, 1};
         }},
        // Gaussian falloff with sigma a third of the radius, to transparent black.
        {"CIGaussianGradient", [] { return QVariantMap{}; }, 250, 150, [] {
             const float d2 = 100.5f * 100.5f + 0.25f;
             const float w = std::exp(-d2 / (2 * 100.0f * 100.0f));
             return Pixel{w * w, w * w, w * w, w};
         }},
        {"CICheckerboardGenerator", [] { return QVariantMap{}; }, 160, 160, [] { return Pixel{1, 1, 1, 1}; }},
        {"CICheckerboardGenerator", [] { return QVariantMap{}; }, 240, 160, [] { return Pixel{0, 0, 0, 1}; }},
        {"CICheckerboardGenerator", [] { return QVariantMap{}; }, 240, 240, [] { return Pixel{1, 1, 1, 1}; }},
        {"CIStripesGenerator", [] { return QVariantMap{}; }, 160, -4000, [] { return Pixel{1, 1, 1, 1}; }},
        {"CIStripesGenerator", [] { return QVariantMap{}; }, 100, 5, [] { return Pixel{0, 0, 0, 1}; }},
    });
    for (const char *name : {"CIConstantColorGenerator", "CICheckerboardGenerator", "CIStripesGenerator", "CIRandomGenerator", "CILinearGradient", "CIRadialGradient", "CIGaussianGradient"})
        EXPECT_TRUE(makeFilterOutput(name, {}).extent().isInfinite()) << name;

    // Random: reproducible, uniform in [0, 1).
    const Image noise = makeFilterOutput("CIRandomGenerator", {});
    const Rendered a = renderLinear(noise, {-32, -32, 64, 64}), b = renderLinear(noise, {-32, -32, 64, 64});
    EXPECT_EQ(a.data, b.data);
    double sum = 0;
    for (std::size_t i = 0; i < a.data.size(); i += 4) {
        ASSERT_GE(a.data[i], 0.0f);
        ASSERT_LT(a.data[i], 1.0f);
        sum += a.data[i];
    }
    EXPECT_NEAR(sum / (64 * 64), 0.5, 0.03);
}

// ---- blurs --------------------------------------------------------------------------------

TEST(FilterOutput, GaussianBlurMatchesTheNormalDistribution)
{
    // A small radius uses the exact kernel: the impulse response is g(dx) g(dy).
    const Image small = makeFilterOutput("CIGaussianBlur", {{"inputImage", img(impulse(41))}, {"inputRadius", 2.0}});
    auto g = [](int d, double s) {
        double sum = 0;
        for (int k = -6; k <= 6; ++k)
            sum += std::exp(-k * k / (2 * s * s));
        return std::exp(-d * d / (2 * s * s)) / sum;
    };
    for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 3}})
        EXPECT_NEAR(pixelAt(small, 20 + dx, 20 + dy)[3], g(dx, 2) * g(dy, 2), 1e-5) << dx << "," << dy;

    // Large radii: a step edge follows the normal distribution's CDF, and the extent grows.
    const double sigma = 10;
    const Image step = makeImage(200, 50, [](int x, int) { return x < 100 ? Pixel{1, 1, 1, 1} : Pixel{0, 0, 0, 0}; });
    const Image blurred = makeFilterOutput("CIGaussianBlur", {{"inputImage", img(step)}, {"inputRadius", sigma}});
    auto cdf = [](double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); };
    for (int x : {80, 95, 100, 110, 120}) {
        const double z = (x + 0.5 - 100) / sigma;
        EXPECT_NEAR(pixelAt(blurred, x, 25)[3], cdf(z), 0.015) << x;
    }
    EXPECT_GT(blurred.extent().width(), 200 + 2 * 2 * sigma);
    EXPECT_TRUE(makeFilterOutput("CIGaussianBlur", {{"inputImage", img(Image::constantColor({1, 1, 1, 1}))}}).extent().isInfinite());
    // Mass is kept.
    const Rendered r = renderLinear(makeFilterOutput("CIGaussianBlur", {{"inputImage", img(impulse(101))}, {"inputRadius", 12.0}}), {0, 0, 101, 101});
    double mass = 0;
    for (std::size_t i = 3; i < r.data.size(); i += 4)
        mass += r.data[i];
    EXPECT_NEAR(mass, 1.0, 1e-3);
}

TEST(FilterOutput, ShapedBlursOnAnImpulse)
{
    auto on = [](std::initializer_list<std::pair<const QString, QVariant>> extra) {
        return [extra] {
            QVariantMap m(extra);
            m.insert("inputImage", img(impulse(41)));
            return m;
        };
    };
    runCases({
        {"CIBoxBlur", on({{"inputRadius", 2.0}}), 22, 18, [] { return Pixel{0.04f, 0.04f, 0.04f, 0.04f}; }},
        {"CIBoxBlur", on({{"inputRadius", 2.0}}), 23, 20, [] { return Pixel{0, 0, 0, 0}; }},
        // A disc of radius 3 holds 29 pixels.
        {"CIDiscBlur", on({{"inputRadius", 3.0}}), 20, 23, [] { return Pixel{1 / 29.0f, 1 / 29.0f, 1 / 29.0f, 1 / 29.0f}; }},
        {"CIDiscBlur", on({{"inputRadius", 3.0}}), 22, 23, [] { return Pixel{0, 0, 0, 0}; }},
        // Along the direction over 2 * 3 + 1 samples, nothing across it.
        {"CIMotionBlur", on({{"inputRadius", 3.0}, {"inputAngle", 0.0}}), 23, 20, [] { return Pixel{1 / 7.0f, 1 / 7.0f, 1 / 7.0f, 1 / 7.0f}; }},
        {"CIMotionBlur", on({{"inputRadius", 3.0}, {"inputAngle", kPi / 2}}), 20, 17, [] { return Pixel{1 / 7.0f, 1 / 7.0f, 1 / 7.0f, 1 / 7.0f}; }, 1e-3f},
        {"CIMotionBlur", on({{"inputRadius", 3.0}, {"inputAngle", 0.0}}), 20, 21, [] { return Pixel{0, 0, 0, 0}; }},
        // A lone pixel is noise to the median.
        {"CIMedianFilter", on({}), 20, 20, [] { return Pixel{0, 0, 0, 0}; }},
    });
}

TEST(FilterOutput, SmoothingAndSharpeningKeepFlatAreas)
{
    const Image flat = solid(40, 40, {0.3f, 0.2f, 0.1f, 1});
    auto on = [flat](QVariantMap m) { return [flat, m] { QVariantMap r = m; r.insert("inputImage", img(flat)); return r; }; };
    const auto same = [] { return Pixel{0.3f, 0.2f, 0.1f, 1}; };
    runCases({
        {"CIUnsharpMask", on({}), 20, 20, same},
        {"CISharpenLuminance", on({}), 20, 20, same},
        {"CINoiseReduction", on({}), 20, 20, same},
        {"CIMedianFilter", on({}), 20, 20, same},
        {"CIZoomBlur", on({{"inputCenter", vec({20, 20})}}), 25, 22, same},
    });
    // Unsharp masking lifts the bright side of an edge and lowers the dark side.
    const Image step = makeImage(40, 10, [](int x, int) { return x < 20 ? Pixel{0.6f, 0.6f, 0.6f, 1} : Pixel{0.2f, 0.2f, 0.2f, 1}; });
    const Image sharp = makeFilterOutput("CIUnsharpMask", {{"inputImage", img(step)}});
    EXPECT_GT(pixelAt(sharp, 19, 5)[0], 0.6f);
    EXPECT_LT(pixelAt(sharp, 20, 5)[0], 0.2f);
}

// ---- colour -------------------------------------------------------------------------------

TEST(FilterOutput, ColorAdjustmentsAndEffects)
{
    const Pixel c{0.5f, 0.25f, 0.125f, 1};
    const float luma = 0.2126f * 0.5f + 0.7152f * 0.25f + 0.0722f * 0.125f;
    auto on = [c](QVariantMap m) { return [c, m] { QVariantMap r = m; r.insert("inputImage", img(solid(4, 4, c))); return r; }; };
    // Half-transparent input: colour work happens on the straight colour.
    auto onHalf = [c](QVariantMap m) { return [c, m] { QVariantMap r = m; r.insert("inputImage", img(solid(4, 4, {c[0] * 0.5f, c[1] * 0.5f, c[2] * 0.5f, 0.5f}))); return r; }; };
    runCases({
        {"CIExposureAdjust", on({{"inputEV", 1.0}}), 1, 1, [] { return Pixel{1, 0.5f, 0.25f, 1}; }},
        {"CIExposureAdjust", on({{"inputEV", -2.0}}), 1, 1, [] { return Pixel{0.125f, 0.0625f, 0.03125f, 1}; }},
        {"CIGammaAdjust", on({{"inputPower", 2.0}}), 1, 1, [] { return Pixel{0.25f, 0.0625f, 0.015625f, 1}; }},
        {"CIGammaAdjust", onHalf({{"inputPower", 2.0}}), 1, 1, [] { return Pixel{0.125f, 0.03125f, 0.0078125f, 0.5f}; }},
        {"CIColorControls", on({{"inputSaturation", 0.0}}), 1, 1, [luma] { return Pixel{luma, luma, luma, 1}; }},
        {"CIColorControls", on({{"inputBrightness", 0.1}}), 1, 1, [] { return Pixel{0.6f, 0.35f, 0.225f, 1}; }},
        {"CIColorControls", on({{"inputContrast", 2.0}}), 1, 1, [] { return Pixel{0.5f, 0.0f, 0.0f, 1}; }},
        {"CIHueAdjust", on({{"inputAngle", 0.0}}), 1, 1, [c] { return c; }, 2e-3f},
        {"CIHueAdjust", [] { return QVariantMap{{"inputImage", img(solid(4, 4, {0.4f, 0.4f, 0.4f, 1}))}, {"inputAngle", 2.0}}; }, 1, 1, [] { return Pixel{0.4f, 0.4f, 0.4f, 1}; }, 2e-3f},
        {"CIWhitePointAdjust", on({{"inputColor", col(1, 0.5f, 1)}}), 1, 1, [] { return Pixel{0.5f, 0.25f * lin(0.5f), 0.125f, 1}; }},
        {"CIColorMatrix", on({{"inputRVector", vec({0, 1, 0, 0})}, {"inputBiasVector", vec({0, 0, 0.5f, 0})}}), 1, 1, [] { return Pixel{0.25f, 0.25f, 0.625f, 1}; }},
        {"CIColorMatrix", on({{"inputAVector", vec({0, 0, 0, 0.5f})}}), 1, 1, [] { return Pixel{0.25f, 0.125f, 0.0625f, 0.5f}; }},
        {"CIColorMonochrome", on({{"inputColor", col(1, 1, 1)}}), 1, 1, [luma] { return Pixel{luma, luma, luma, 1}; }},
        {"CIColorMonochrome", on({{"inputIntensity", 0.0}}), 1, 1, [c] { return c; }},
        {"CISepiaTone", on({}), 1, 1, [] {
             return Pixel{0.393f * 0.5f + 0.769f * 0.25f + 0.189f * 0.125f, 0.349f * 0.5f + 0.686f * 0.25f + 0.168f * 0.125f,
                          0.272f * 0.5f + 0.534f * 0.25f + 0.131f * 0.125f, 1};
         }},
        {"CIColorInvert", on({}), 1, 1, [] { return Pixel{0.5f, 0.75f, 0.875f, 1}; }},
        {"CIColorInvert", onHalf({}), 1, 1, [] { return Pixel{0.25f, 0.375f, 0.4375f, 0.5f}; }},
        // Posterize levels are even steps of the encoded values: (0.735, 0.537, 0.389) in sRGB
        // all round to the middle of three levels, encoded 0.5.
        {"CIColorPosterize", on({{"inputLevels", 3.0}}), 1, 1, [] { return Pixel{lin(0.5f), lin(0.5f), lin(0.5f), 1}; }, 2e-4f},
        {"CIFalseColor", on({{"inputColor0", col(0, 0, 0)}, {"inputColor1", col(1, 1, 1)}}), 1, 1, [luma] { return Pixel{luma, luma, luma, 1}; }},
    });
}

TEST(FilterOutput, PosterizeStepsEvenlyThroughTheEncodedValues)
{
    // Greys given by their sRGB value, and four levels: each becomes the nearest of the
    // encoded 0, 1/3, 2/3 and 1. In linear light the dark greys would all turn black.
    std::vector<Case> cases;
    for (float encoded : {0.1f, 0.2f, 0.3f, 0.45f, 0.6f, 0.75f, 0.9f}) {
        const float level = std::round(encoded * 3) / 3, grey = lin(encoded);
        cases.push_back({"CIColorPosterize", [grey] { return QVariantMap{{"inputImage", img(solid(4, 4, {grey, grey, grey, 1}))}, {"inputLevels", 4.0}}; }, 1,
                         1, [level] { return Pixel{lin(level), lin(level), lin(level), 1}; }, 2e-4f});
    }
    // Half-transparent pixels keep their alpha and are posterized on their straight colour.
    cases.push_back({"CIColorPosterize", [] { return QVariantMap{{"inputImage", img(solid(4, 4, {lin(0.3f) / 2, lin(0.3f) / 2, lin(0.3f) / 2, 0.5f}))}, {"inputLevels", 4.0}}; },
                     1, 1, [] { return Pixel{lin(1 / 3.0f) / 2, lin(1 / 3.0f) / 2, lin(1 / 3.0f) / 2, 0.5f}; }, 2e-4f});
    runCases(cases);
}

// ---- distortions and geometry -------------------------------------------------------------

TEST(FilterOutput, DistortionsSampleWhereTheirMappingSays)
{
    const double cx = 200, cy = 150, R = 100;
    auto at = [&](double px, double py, std::function<double(double)> factor) {
        const double dx = px - cx, dy = py - cy, t = std::hypot(dx, dy) / R;
        if (t >= 1)
            return rampAt(px, py);
        const double k = factor(t);
        return rampAt(cx + dx * k, cy + dy * k);
    };
    auto rotated = [&](double px, double py, std::function<double(double)> angle) {
        const double dx = px - cx, dy = py - cy, t = std::hypot(dx, dy) / R;
        if (t >= 1)
            return rampAt(px, py);
        const double a = angle(t);
        return rampAt(cx + dx * std::cos(a) - dy * std::sin(a), cy + dx * std::sin(a) + dy * std::cos(a));
    };
    auto inputs = [&](QVariantMap m) {
        return [m, cx, cy, R] {
            QVariantMap r = m;
            r.insert("inputImage", img(ramp()));
            r.insert("inputCenter", vec({float(cx), float(cy)}));
            r.insert("inputRadius", R);
            return r;
        };
    };
    runCases({
        {"CIBumpDistortion", inputs({{"inputScale", 0.5}}), 230, 170, [&] { return at(230.5, 170.5, [](double t) { return 1 - 0.5 * (1 - t) * (1 - t); }); }},
        {"CIBumpDistortion", inputs({{"inputScale", 0.5}}), 350, 150, [&] { return rampAt(350.5, 150.5); }},
        {"CIPinchDistortion", inputs({{"inputScale", 0.8}}), 180, 120, [&] { return at(180.5, 120.5, [](double t) { return 1 + 0.8 * (1 - t) * (1 - t); }); }},
        {"CITwirlDistortion", inputs({{"inputAngle", 1.0}}), 240, 160, [&] { return rotated(240.5, 160.5, [](double t) { return 1.0 * (1 - t); }); }},
        {"CIVortexDistortion", inputs({{"inputAngle", 2.0}}), 170, 190, [&] { return rotated(170.5, 190.5, [](double t) { return 2.0 * (1 - t) * (1 - t); }); }},
        // Outside the circle every pixel repeats the circle's edge along its ray.
        {"CICircleSplashDistortion", inputs({}), 390, 150, [&] {
             const double dx = 390.5 - cx, dy = 150.5 - cy, k = (R - 0.5) / std::hypot(dx, dy);
             return rampAt(cx + dx * k, cy + dy * k);
         }},
        {"CICircleSplashDistortion", inputs({}), 210, 160, [&] { return rampAt(210.5, 160.5); }},
    });
    EXPECT_TRUE(makeFilterOutput("CICircleSplashDistortion", inputs({})()).extent().isInfinite());
    EXPECT_EQ(makeFilterOutput("CITwirlDistortion", inputs({})()).extent(), Rect(0, 0, W, H));
}

TEST(FilterOutput, GeometryAdjustments)
{
    // m12 = 0.5 becomes the engine's c: x' = 2x + 0.5y + 10, y' = y.
    const AffineTransform t(2, 0, 0.5, 1, 10, 0);
    const Image moved = makeFilterOutput("CIAffineTransform", {{"inputImage", img(ramp())}, {"inputTransform", QVariant::fromValue(t)}});
    const AffineMatrix inv = t.toEngineMatrix().inverted();
    const Point q = inv.map({300.5, 100.5});
    const Pixel got = pixelAt(moved, 300, 100), want = rampAt(q.x, q.y);
    EXPECT_NEAR(got[0], want[0], 1e-4);
    EXPECT_NEAR(got[1], want[1], 1e-4);
    EXPECT_EQ(moved.extent(), t.toEngineMatrix().mapRect(Rect(0, 0, W, H)));

    EXPECT_EQ(makeFilterOutput("CICrop", {{"inputImage", img(ramp())}, {"inputRectangle", vec({10, 20, 30, 40})}}).extent(), Rect(10, 20, 30, 40));
    EXPECT_EQ(makeFilterOutput("CICrop", {{"inputImage", img(ramp())}}).extent(), Rect(0, 0, W, H)); // the default crops nothing

    const Image half = makeFilterOutput("CILanczosScaleTransform", {{"inputImage", img(solid(100, 60, {0.4f, 0.3f, 0.2f, 1}))}, {"inputScale", 0.5}});
    EXPECT_EQ(half.extent(), Rect(0, 0, 50, 30));
    const Pixel l = pixelAt(half, 25, 15);
    EXPECT_NEAR(l[0], 0.4f, 1e-4);
    EXPECT_NEAR(l[3], 1.0f, 1e-4);
    // Lanczos of a linear ramp keeps it linear: pixel centre (x + 0.5) / 0.5 in the source.
    const Image rampHalf = makeFilterOutput("CILanczosScaleTransform", {{"inputImage", img(ramp())}, {"inputScale", 0.5}, {"inputAspectRatio", 2.0}});
    EXPECT_EQ(rampHalf.extent(), Rect(0, 0, W, H / 2));
    EXPECT_NEAR(pixelAt(rampHalf, 100, 50)[0], rampAt(100.5, 0)[0], 1e-3);
    EXPECT_NEAR(pixelAt(rampHalf, 100, 50)[1], rampAt(0, 101)[1], 1e-3);

    const Image straight = makeFilterOutput("CIStraightenFilter", {{"inputImage", img(ramp())}, {"inputAngle", 0.2}});
    EXPECT_EQ(straight.extent(), Rect(0, 0, W, H));
    // The corners are covered: no transparent pixel is left after straightening.
    EXPECT_NEAR(pixelAt(straight, 0, 0)[3], 1.0f, 1e-3);
    EXPECT_NEAR(pixelAt(straight, W - 1, H - 1)[3], 1.0f, 1e-3);
}

// ---- halftone, stylize, tile ----------------------------------------------------------------

TEST(FilterOutput, HalftoneStylizeAndTiles)
{
    auto on = [](Image i, QVariantMap m) { return [i, m] { QVariantMap r = m; r.insert("inputImage", img(i)); return r; }; };
    const Image white = solid(20, 20, {1, 1, 1, 1}), black = solid(20, 20, {0, 0, 0, 1});
    const QVariantMap screen{{"inputCenter", vec({0, 0})}, {"inputSharpness", 1.0}};
    runCases({
        {"CIDotScreen", on(black, screen), 5, 5, [] { return Pixel{0, 0, 0, 1}; }},
        {"CIDotScreen", on(white, screen), 2, 2, [] { return Pixel{1, 1, 1, 1}; }},
        {"CILineScreen", on(black, screen), 5, 5, [] { return Pixel{0, 0, 0, 1}; }},
        {"CILineScreen", on(white, screen), 3, 7, [] { return Pixel{1, 1, 1, 1}; }},
        // Squares of 8 take the pixel at their centre.
        {"CIPixellate", on(ramp(), {{"inputCenter", vec({0, 0})}, {"inputScale", 8.0}}), 13, 21, [] { return rampAt(12.5, 20.5); }},
        {"CICrystallize", on(white, {}), 10, 10, [] { return Pixel{1, 1, 1, 1}; }},
        {"CIEdges", on(white, {}), 10, 10, [] { return Pixel{0, 0, 0, 1}; }},
        // Bloom screens the blur over the image: 0.5 + 0.5 - 0.25 inside a flat area.
        {"CIBloom", on(solid(80, 80, {0.5f, 0.5f, 0.5f, 1}), {{"inputIntensity", 1.0}}), 40, 40, [] { return Pixel{0.75f, 0.75f, 0.75f, 1}; }, 1e-3f},
        {"CIBloom", on(solid(80, 80, {0.5f, 0.5f, 0.5f, 1}), {}), 40, 40, [] { return Pixel{0.625f, 0.625f, 0.625f, 1}; }, 1e-3f},
        {"CIBloom", on(solid(80, 80, {0.5f, 0.5f, 0.5f, 1}), {{"inputIntensity", 0.0}}), 40, 40, [] { return Pixel{0.5f, 0.5f, 0.5f, 1}; }},
        {"CIGloom", on(solid(80, 80, {0.5f, 0.4f, 0.2f, 1}), {{"inputIntensity", 1.0}}), 40, 40, [] { return Pixel{0.25f, 0.16f, 0.04f, 1}; }, 1e-3f},
        {"CIGloom", on(solid(80, 80, {0.5f, 0.4f, 0.2f, 1}), {}), 40, 40, [] { return Pixel{0.375f, 0.28f, 0.12f, 1}; }, 1e-3f},
        // Tiles repeat the image's extent.
        {"CIAffineTile", on(solid(1, 1, {0, 0, 0, 0}).compositedOver(ramp()), {}), W + 13, -H + 4, [] { return rampAt(13.5, 4.5); }},
        // Two sectors: the lower half mirrors the upper.
        {"CIKaleidoscope", on(ramp(), {{"inputCount", 2.0}, {"inputCenter", vec({200, 150})}, {"inputAngle", 0.0}}), 210, 100, [] { return rampAt(210.5, 199.5); }, 1e-3f},
    });
    const Image edge = makeImage(20, 20, [](int x, int) { return x < 10 ? Pixel{1, 1, 1, 1} : Pixel{0, 0, 0, 1}; });
    EXPECT_GT(pixelAt(makeFilterOutput("CIEdges", {{"inputImage", img(edge)}}), 10, 10)[0], 0.5f);
    EXPECT_TRUE(makeFilterOutput("CIAffineTile", on(ramp(), {})()).extent().isInfinite());
}

// ---- transitions ----------------------------------------------------------------------------

TEST(FilterOutput, TransitionsRunFromSourceToTarget)
{
    const Pixel src{0.8f, 0.1f, 0.1f, 1}, tgt{0.1f, 0.2f, 0.9f, 1};
    const Image mask = solid(300, 300, {0.5f, 0.5f, 0.5f, 1});
    auto at = [&](double t) {
        return [=] {
            return QVariantMap{{"inputImage", img(solid(300, 300, src))}, {"inputTargetImage", img(solid(300, 300, tgt))},
                               {"inputTime", t}, {"inputMaskImage", img(mask)}, {"inputShadingImage", img(mask)}};
        };
    };
    std::vector<Case> cases;
    for (const QString &name : Filter::filterNamesInCategory(kCICategoryTransition)) {
        static std::vector<QByteArray> names;
        names.push_back(name.toLatin1());
        const char *n = names.back().constData();
        for (auto [x, y] : {std::pair{10, 10}, {150, 150}, {290, 40}}) {
            cases.push_back({n, at(0), x, y, [=] { return src; }, 1e-4f, true});
            cases.push_back({n, at(1), x, y, [=] { return tgt; }, 1e-4f, true});
        }
    }
    cases.push_back({"CIDissolveTransition", at(0.25), 5, 5, [=] { return Pixel{0.625f, 0.125f, 0.3f, 1}; }, 1e-4f, true});
    // The mask's level (0.5) decides when each pixel changes.
    cases.push_back({"CIDisintegrateWithMaskTransition", at(0.4), 150, 150, [=] { return src; }, 1e-4f, true});
    cases.push_back({"CIDisintegrateWithMaskTransition", at(0.6), 150, 150, [=] { return tgt; }, 1e-4f, true});
    runCases(cases);
    EXPECT_TRUE(makeFilterOutput("CIDissolveTransition", {{"inputImage", img(solid(4, 4, src))}}).isNull());
    EXPECT_TRUE(makeFilterOutput("CIDisintegrateWithMaskTransition", {{"inputImage", img(solid(4, 4, src))}, {"inputTargetImage", img(solid(4, 4, tgt))}}).isNull());
    // A swipe half way: one side shows the target, the other the source.
    const Image swipe = makeFilterOutput("CISwipeTransition", at(0.5)(), true);
    EXPECT_NEAR(pixelAt(swipe, 5, 150)[2], tgt[2], 1e-4);
    EXPECT_NEAR(pixelAt(swipe, 295, 150)[2], src[2], 1e-4);
}

// ---- neighbourhood filters on small patterns ------------------------------------------------

TEST(FilterOutput, NeighbourhoodFiltersOnSmallPatterns)
{
    // Grey 0.2 with one pixel of 0.6 at (2, 2).
    const Image spot = makeImage(5, 5, [](int x, int y) { const float v = x == 2 && y == 2 ? 0.6f : 0.2f; return Pixel{v, v, v, 1}; });
    // Flat 0.3 with one outlier of 0.9 at (2, 2).
    const Image outlier = makeImage(5, 5, [](int x, int y) { const float v = x == 2 && y == 2 ? 0.9f : 0.3f; return Pixel{v, v, v, 1}; });
    auto on = [](const Image &i, QVariantMap m) { return [i, m] { QVariantMap r = m; r.insert("inputImage", img(i)); return r; }; };
    auto grey = [](float v) { return [v] { return Pixel{v, v, v, 1}; }; };
    const float around = (7 * 0.2f + 0.6f) / 8; // mean of the eight neighbours of (3, 2)
    runCases({
        // Luminance sharpening: the pixel plus k times its difference from the mean of its neighbours.
        {"CISharpenLuminance", on(spot, {}), 2, 2, grey(0.6f + 0.4f * (0.6f - 0.2f))},
        {"CISharpenLuminance", on(spot, {}), 3, 2, grey(0.2f + 0.4f * (0.2f - around))},
        {"CISharpenLuminance", on(spot, {{"inputSharpness", 0.0}}), 2, 2, grey(0.6f)},
        // Noise reduction averages only neighbours as bright as the pixel within the noise level:
        // a small level keeps the outlier and its neighbours apart, a large one averages all nine.
        {"CINoiseReduction", on(outlier, {{"inputSharpness", 0.0}}), 2, 2, grey(0.9f)},
        {"CINoiseReduction", on(outlier, {{"inputSharpness", 0.0}}), 1, 2, grey(0.3f)},
        {"CINoiseReduction", on(outlier, {{"inputSharpness", 0.0}, {"inputNoiseLevel", 1.0}}), 2, 2, grey((8 * 0.3f + 0.9f) / 9)},
        // The median of the 3 x 3 neighbourhood removes the outlier.
        {"CIMedianFilter", on(outlier, {}), 2, 2, grey(0.3f)},
        // A zoom blur averages along the segment from the pixel towards the centre, over the
        // amount (percent) of the distance: on a ramp, the ramp at the segment's middle.
        {"CIZoomBlur", on(ramp(), {{"inputCenter", vec({200, 150})}, {"inputAmount", 20.0}}), 300, 200,
         [] { return rampAt(200 + 100.5 * 0.9, 150 + 50.5 * 0.9); }, 2e-3f},
        {"CIZoomBlur", on(ramp(), {{"inputCenter", vec({200, 150})}, {"inputAmount", 0.0}}), 300, 200, [] { return rampAt(300.5, 200.5); }},
    });
}

// ---- transitions half way -------------------------------------------------------------------

TEST(FilterOutput, TransitionsHalfWay)
{
    const Pixel src{0.8f, 0.1f, 0.1f, 1}, tgt{0.1f, 0.2f, 0.9f, 1};
    auto at = [&](double t, QVariantMap more = {}) {
        return [=] {
            QVariantMap m{{"inputImage", img(solid(300, 300, src))}, {"inputTargetImage", img(solid(300, 300, tgt))}, {"inputTime", t}};
            for (auto it = more.begin(); it != more.end(); ++it)
                m.insert(it.key(), it.value());
            return m;
        };
    };
    const auto source = [=] { return src; };
    const auto target = [=] { return tgt; };
    runCases({
        // Copy machine, left to right over (0, 0, 300, 300) with a 200 wide light bar: behind it
        // the target, under its middle the bar's colour, ahead of it the source.
        {"CICopyMachineTransition", at(0.5), 5, 150, target},
        {"CICopyMachineTransition", at(0.5), 250, 150, [] { return Pixel{lin(0.6f), 1, lin(0.8f), 1}; }, 2e-3f},
        {"CICopyMachineTransition", at(0.2), 290, 150, source},
        // Bars swipe towards -x: the side where the bars start shows the target first.
        {"CIBarsSwipeTransition", at(0.5), 295, 150, target},
        {"CIBarsSwipeTransition", at(0.5), 5, 150, source},
        // Flash: at half time the centre is the flash colour; early on far pixels are the source.
        {"CIFlashTransition", at(0.5), 150, 150, [] { return Pixel{1, lin(0.8f), lin(0.6f), 1}; }, 2e-3f},
        {"CIFlashTransition", at(0.1), 5, 5, source},
        // Mod: holes open from the centres of the lattice cells (here cells of 150 pixels).
        {"CIModTransition", at(0.1, {{"inputAngle", 0.0}}), 225, 225, target},
        {"CIModTransition", at(0.9, {{"inputAngle", 0.0}}), 150, 150, source},
        // Ripple: behind the wave the target, ahead of it the source; a flat wave shades nothing.
        {"CIRippleTransition", at(0.5), 150, 150, target},
        {"CIRippleTransition", at(0.5), 295, 295, source},
        {"CIRippleTransition", at(0.5, {{"inputScale", 0.0}}), 150 + 100, 150, target},
    });
}

TEST(FilterOutput, HueAdjustTurnsTheChromaAboutTheGreyAxis)
{
    // In YIQ, a hue turn keeps the luma and the chroma's length and turns its angle.
    auto yiq = [](const Pixel &p) {
        return std::array<double, 3>{0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2], 0.596 * p[0] - 0.274 * p[1] - 0.322 * p[2],
                                     0.211 * p[0] - 0.523 * p[1] + 0.312 * p[2]};
    };
    const Pixel c{0.5f, 0.25f, 0.125f, 1};
    for (double angle : {0.5, 1.0, -2.0}) {
        const Pixel out = pixelAt(makeFilterOutput("CIHueAdjust", {{"inputImage", img(solid(4, 4, c))}, {"inputAngle", angle}}), 1, 1);
        const auto a = yiq(c), b = yiq(out);
        EXPECT_NEAR(b[0], a[0], 2e-3) << angle;
        EXPECT_NEAR(std::hypot(b[1], b[2]), std::hypot(a[1], a[2]), 2e-3) << angle;
        EXPECT_NEAR(std::remainder(std::atan2(b[2], b[1]) - std::atan2(a[2], a[1]) - angle, 2 * kPi), 0.0, 1e-2) << angle;
        EXPECT_FLOAT_EQ(out[3], 1.0f);
    }
}

// A damaged document may carry any radius: the blurs still give a finite, renderable image.
TEST(FilterOutput, BlursOfAbsurdRadiiStillRender)
{
    const Image white = makeImage(20, 20, [](int, int) { return Pixel{1, 1, 1, 1}; });
    for (const char *name : {"CIGaussianBlur", "CIBoxBlur", "CIDiscBlur", "CIMotionBlur"}) {
        const Image out = makeFilterOutput(name, {{"inputImage", img(white)}, {"inputRadius", 1e9}});
        ASSERT_TRUE(out) << name;
        const Pixel p = pixelAt(out, 10, 10);
        EXPECT_TRUE(std::isfinite(p[3]) && p[3] >= 0 && p[3] < 0.05) << name << " " << p[3];
    }
}

// ---- flash and ripple against their definitions ---------------------------------------------

namespace {

// The flash's light, from its definition: a disc with 16 rays whose radius runs from 0 at
// time 0 to endless at the fade threshold T (reach u / (1 - u), u = t / T, the rest of the
// growth never below 0.01), light (1 - s^2)^2 at s = distance / edge; the edge lies farther
// along a ray by strength (maximum striation radius - 1) ray^contrast; after T the light fades
// as the square of what remains of the run.
struct FlashReference {
    double cx = 150, cy = 150, reach = std::hypot(150.0, 150.0);
    double threshold = 0.85, maxStriation = 2.58, strength = 0.5, contrast = 1.375;

    double light(double x, double y, double t) const
    {
        if (t >= threshold)
            return std::pow(1 - (t - threshold) / (1 - threshold), 2);
        const double u = t / threshold, radius = reach * u / std::max(1 - u, 0.01);
        const double dx = x - cx, dy = y - cy;
        const double ray = std::pow(0.5 + 0.5 * std::cos(16 * std::atan2(dy, dx)), contrast);
        const double edge = radius * (1 + strength * (maxStriation - 1) * ray);
        const double s2 = (dx * dx + dy * dy) / (edge * edge);
        return s2 < 1 ? (1 - s2) * (1 - s2) : 0;
    }
};

} // namespace

TEST(FilterOutput, FlashTransitionFlashesOnlyBrieflyWithStriations)
{
    const Pixel src{0.8f, 0.1f, 0.1f, 1}, tgt{0.1f, 0.2f, 0.9f, 1};
    const Pixel flash{1, lin(0.8f), lin(0.6f), 1}; // the default colour
    auto at = [&](double t, QVariantMap more = {}) {
        QVariantMap m{{"inputImage", img(solid(300, 300, src))}, {"inputTargetImage", img(solid(300, 300, tgt))}, {"inputTime", t}};
        for (auto it = more.begin(); it != more.end(); ++it)
            m.insert(it.key(), it.value());
        return makeFilterOutput("CIFlashTransition", m);
    };
    const FlashReference ref;
    auto expected = [&](const FlashReference &r, int x, int y, double t) {
        const Pixel &base = t < r.threshold ? src : tgt;
        const double k = r.light(x + 0.5, y + 0.5, t);
        Pixel p;
        for (int c = 0; c < 4; ++c)
            p[c] = float(base[c] + (flash[c] - base[c]) * k);
        return p;
    };
    // Points on a ray (along +x) and between two rays at the same distance, at the centre and
    // in a corner; times while growing, at the threshold and while fading.
    const int ray[2] = {280, 150}, gap[2] = {277, 175};
    struct Sample {
        double t;
        int x, y;
    };
    const std::vector<Sample> samples = {{0.1, 5, 5},   {0.3, ray[0], ray[1]}, {0.3, gap[0], gap[1]}, {0.5, 150, 150}, {0.5, 3, 3},
                                         {0.7, 3, 3},   {0.85, 3, 3},          {0.92, 150, 150},      {0.92, 3, 296},  {1.0, 150, 150}};
    for (const Sample &s : samples) {
        const Pixel got = pixelAt(at(s.t), s.x, s.y), want = expected(ref, s.x, s.y, s.t);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], want[c], 2e-3) << "t " << s.t << " at (" << s.x << ", " << s.y << ") channel " << c;
    }
    // The rays are the striations: the point on a ray is lit while the one beside it is not,
    // and without striations both are dark.
    EXPECT_GT(ref.light(ray[0] + 0.5, ray[1] + 0.5, 0.3), 0.2);
    EXPECT_EQ(ref.light(gap[0] + 0.5, gap[1] + 0.5, 0.3), 0.0);
    EXPECT_NEAR(pixelAt(at(0.3, {{"inputStriationStrength", 0.0}}), ray[0], ray[1])[0], src[0], 1e-4);

    // The whole picture is the flash colour only around the threshold (under a sixth of the
    // run), not for most of it.
    int flat = 0;
    for (int k = 0; k <= 50; ++k) {
        const Image out = at(k / 50.0);
        bool all = true;
        for (auto [x, y] : {std::pair{150, 150}, {295, 150}, {3, 3}}) {
            const Pixel p = pixelAt(out, x, y);
            for (int c = 0; c < 3; ++c)
                all = all && std::abs(p[c] - flash[c]) < 0.01f;
        }
        flat += all;
    }
    EXPECT_LE(flat, 8);
}

TEST(FilterOutput, RippleTransitionShadesItsWaveWithTheShadingImage)
{
    // A 100 x 100 shading image whose colour is a linear function of the position, so that a
    // bilinear sample at q answers exactly shade(q) away from its border.
    auto shade = [](double qx, double qy) { return Pixel{float(0.5 * qx / 100), float(0.5 * qy / 100), 0.1f, 1}; };
    const Image shading = makeImage(100, 100, [&](int x, int y) { return shade(x + 0.5, y + 0.5); });
    const Pixel src{0.6f, 0.5f, 0.4f, 1}, tgt{0.1f, 0.2f, 0.3f, 1};
    const double t = 0.5, width = 100, scale = 25, cx = 150, cy = 150;
    auto ripple = [&](QVariantMap more) {
        QVariantMap m{{"inputImage", img(solid(300, 300, src))}, {"inputTargetImage", img(solid(300, 300, tgt))}, {"inputTime", t},
                      {"inputScale", scale}};
        for (auto it = more.begin(); it != more.end(); ++it)
            m.insert(it.key(), it.value());
        return makeFilterOutput("CIRippleTransition", m);
    };
    const Image out = ripple({{"inputShadingImage", img(shading)}});
    // The wave's leading edge at t times (farthest corner + width); one crest across the width.
    // Its normal (the radial direction times sin(2 pi phase) times scale / 50) picks the point
    // of the shading image around its centre, whose light falls on the target with the weight
    // sin(pi phase) times scale / 50.
    const double front = t * (std::hypot(150.0, 150.0) + width), tilt = scale / 50;
    auto expected = [&](int x, int y) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d = std::hypot(dx, dy);
        const double phase = (front - d) / width;
        if (phase <= 0)
            return src;
        if (phase > 1)
            return tgt;
        const double slope = std::sin(2 * kPi * phase) * tilt;
        const Pixel light = shade(50 + dx / d * slope * 50, 50 + dy / d * slope * 50);
        const double k = std::sin(kPi * phase) * tilt;
        Pixel p = tgt;
        for (int c = 0; c < 3; ++c)
            p[c] = std::min(1.0f, float(tgt[c] + light[c] * k));
        return p;
    };
    for (auto [x, y] : {std::pair{280, 150}, {20, 150}, {150, 40}, {230, 240}, {150, 150}, {299, 299}}) {
        const Pixel got = pixelAt(out, x, y), want = expected(x, y);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], want[c], 1e-3) << "(" << x << ", " << y << ") channel " << c;
    }
    // Another shading image gives another light; no shading image, or a flat wave, none.
    const Pixel lit = pixelAt(out, 280, 150);
    EXPECT_GT(lit[0], tgt[0] + 0.05f);
    EXPECT_NEAR(pixelAt(ripple({{"inputShadingImage", img(solid(100, 100, {0, 0, 0, 0}))}}), 280, 150)[0], tgt[0], 1e-4);
    EXPECT_NEAR(pixelAt(ripple({}), 280, 150)[0], tgt[0], 1e-4);
    EXPECT_NEAR(pixelAt(ripple({{"inputShadingImage", img(shading)}, {"inputScale", 0.0}}), 280, 150)[0], tgt[0], 1e-4);
}

TEST(FilterOutput, BoxBlurIsTheMeanOfItsWindowOnOddSizes)
{
    // An odd-sized picture of varied pixels, blurred and rendered whole: rows go through the
    // passes two at a time and the last one alone. Every pixel is the mean of its window, with
    // transparency outside the picture.
    constexpr int w = 37, h = 23, r = 5;
    auto at = [](int x, int y) { return Pixel{float((x * 7 + y * 3) % 11) / 10, float((x ^ y) % 5) / 4, 0.5f, 1}; };
    const Image picture = makeImage(w, h, at);
    const Image blurred = makeFilterOutput("CIBoxBlur", {{"inputImage", img(picture)}, {"inputRadius", double(r)}});
    ASSERT_EQ(blurred.extent(), Rect(-r, -r, w + 2 * r, h + 2 * r));
    const Rendered out = renderLinear(blurred, {-r, -r, w + 2 * r, h + 2 * r});
    for (int y = -r; y < h + r; ++y)
        for (int x = -r; x < w + r; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                        for (int c = 0; c < 4; ++c)
                            sum[c] += at(x + dx, y + dy)[c];
            const Pixel got = out.at(x, y);
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(got[c], sum[c] / ((2 * r + 1) * (2 * r + 1)), 1e-5) << x << ", " << y << " channel " << c;
        }
}
