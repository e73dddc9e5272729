// Uniform transparency: every pixel's opacity scaled by inputAlpha.
#include "Platform/Imaging/Filters/FilterLibrary.h"
#include "Platform/Imaging/PlugIn.h"

namespace {

using namespace tq;

// Multiplies each pixel by one clamped factor, giving an empty image when the input or the factor
// is unset.
class TQTransparencyFilter final : public Filter {
public:
    explicit TQTransparencyFilter(FilterDescriptionPtr d) : Filter(std::move(d)) {}

protected:
    Image computeOutput() const override
    {
        const Image in = imageValue(kCIInputImageKey);
        if (!in || !hasValue(QStringLiteral("inputAlpha")))
            return {};
        // Clamping means 1.5 acts as 1 and leaves the picture unchanged.
        const float alpha = filters::clamp01(float(numberValue(QStringLiteral("inputAlpha"))));
        return filters::perPixel(in, [alpha](const float *p, float *o) {
            // Pixels are premultiplied, so colour scales along with alpha: (0.8, 0.4, 0, 1) at 0.5
            // becomes (0.4, 0.2, 0, 0.5).
            for (int c = 0; c < 4; ++c)
                o[c] = p[c] * alpha;
        });
    }
    FilterPtr copy() const override { return std::make_shared<TQTransparencyFilter>(*this); }
};

} // namespace

TQ_FILTER_PLUGIN_ENTRY
{
    return tq::registerPlugInFilterClass<TQTransparencyFilter>(bundlePath, QStringLiteral("TQTransparencyFilter"));
}
