// A transparency key: pixels whose hue, saturation, brightness and alpha lie within the
// tolerances of the key colour become transparent. The key mask can be smoothed with a median
// filter, a switch that holds for every instance.
#include "Platform/Imaging/Filters/FilterLibrary.h"
#include "Platform/Imaging/PlugIn.h"

#include <atomic>

namespace {

using namespace tq;

std::atomic<bool> gUseMedianFilter{false};

struct HSB {
    float h, s, b;
};

HSB hsbOf(const float *rgb)
{
    const float mx = std::max({rgb[0], rgb[1], rgb[2]}), mn = std::min({rgb[0], rgb[1], rgb[2]});
    const float d = mx - mn;
    HSB out{0, mx > 0 ? d / mx : 0, mx};
    if (d > 0) {
        float h;
        if (mx == rgb[0])
            h = (rgb[1] - rgb[2]) / d;
        else if (mx == rgb[1])
            h = 2 + (rgb[2] - rgb[0]) / d;
        else
            h = 4 + (rgb[0] - rgb[1]) / d;
        h /= 6;
        out.h = h < 0 ? h + 1 : h;
    }
    return out;
}

// How far a difference is past its tolerance (1 at the tolerance).
float ratio(float d, float tolerance) { return tolerance > 0 ? d / tolerance : (d > 0 ? 1e6f : 0.0f); }

class TQAlphaFromHSBFilter final : public Filter {
public:
    // Made with the key colour and tolerances its description declares.
    explicit TQAlphaFromHSBFilter(FilterDescriptionPtr d)
        : Filter(std::move(d)), myMedian(Filter::filterWithNameAndDefaults(QStringLiteral("CIMedianFilter")))
    {
        setDefaults();
    }

    void setClassWideSwitch(const QString &name, bool on) override
    {
        if (name == QLatin1String("useMedianFilter"))
            gUseMedianFilter = on;
    }

protected:
    Image computeOutput() const override
    {
        const Image in = imageValue(kCIInputImageKey);
        if (!in)
            return {};
        const Color key = colorValue(QStringLiteral("inputColor"));
        const float tol[4] = {float(numberValue(QStringLiteral("inputHueTolerance"))), float(numberValue(QStringLiteral("inputSaturationTolerance"))),
                              float(numberValue(QStringLiteral("inputBrightnessTolerance"))), float(numberValue(QStringLiteral("inputAlphaTolerance")))};
        const float keyRgb[3] = {key.red, key.green, key.blue};
        const HSB k = hsbOf(keyRgb);
        const float keyAlpha = key.alpha;
        // The mask: 0 where the pixel is keyed out, 1 where it stays, a short ramp between.
        Image mask = filters::perPixel(in, [k, keyAlpha, t0 = tol[0], t1 = tol[1], t2 = tol[2], t3 = tol[3]](const float *p, float *o) {
            float rgb[3];
            filters::unpremultiply(p, rgb);
            for (float &c : rgb)
                c = color::encodeFast(c); // hue and saturation are judged on displayed values
            const HSB h = hsbOf(rgb);
            const float dh0 = std::abs(h.h - k.h), dh = std::min(dh0, 1 - dh0);
            const float worst = std::max({ratio(dh, t0), ratio(std::abs(h.s - k.s), t1), ratio(std::abs(h.b - k.b), t2), ratio(std::abs(p[3] - keyAlpha), t3)});
            const float m = filters::clamp01((worst - 1) * 4);
            o[0] = o[1] = o[2] = m;
            o[3] = 1;
        });
        if (gUseMedianFilter && myMedian) {
            // The instance's median filter stays as it was made: the mask goes into a copy.
            const FilterPtr median = myMedian->clone();
            if (median->setValue(kCIInputImageKey, QVariant::fromValue(mask)))
                if (const Image smoothed = median->outputImage())
                    mask = smoothed;
        }
        // The image with the mask as its transparency.
        return Kernel::applyPoint(in.extent(), {in, mask}, [](const float *const *s, float *o, int n, int, int) {
            for (int i = 0; i < n * 4; i += 4) {
                const float m = s[1][i];
                for (int c = 0; c < 4; ++c)
                    o[i + c] = s[0][i + c] * m;
            }
        });
    }
    FilterPtr copy() const override { return std::make_shared<TQAlphaFromHSBFilter>(*this); }

private:
    ConstFilterPtr myMedian; // shared by clones: nobody changes it

};

} // namespace

TQ_FILTER_PLUGIN_ENTRY
{
    const QVariantMap defaults{{QStringLiteral("inputColor"), QVariant::fromValue(tq::Color(0, 1, 0, 1))}};
    return tq::registerPlugInFilterClass<TQAlphaFromHSBFilter>(bundlePath, QStringLiteral("TQAlphaFromHSBFilter"), defaults);
}
