// Blurred edges: within the radius of the image's border the picture turns into its blurred
// self, which fades out at the border; the inside stays sharp.
#include "Platform/Imaging/Filters/FilterLibrary.h"
#include "Platform/Imaging/PlugIn.h"

namespace {

using namespace tq;

const QString kRadius = QStringLiteral("inputRadius");

class TQBlurEdgesFilter final : public Filter {
public:
    explicit TQBlurEdgesFilter(FilterDescriptionPtr d) : Filter(std::move(d)) {}

    // An unset radius reads as the description's default, the radius the output uses.
    QVariant value(const QString &key) const override { return key == kRadius ? valueOrDefault(key) : Filter::value(key); }

protected:
    Image computeOutput() const override
    {
        const Image in = imageValue(kCIInputImageKey);
        if (!in)
            return {};
        const float radius = float(std::max(0.0, numberValue(kRadius)));
        const Rect e = in.extent();
        if (radius <= 0 || e.isInfinite() || e.isEmpty())
            return in;
        const Image blurred = filters::gaussianBlur(in, radius / 2);
        const float x0 = float(e.minX()), y0 = float(e.minY()), x1 = float(e.maxX()), y1 = float(e.maxY());
        return Kernel::applyPoint(e, {in, blurred}, [=](const float *const *s, float *o, int n, int x, int y) {
            const float py = y + 0.5f;
            for (int i = 0; i < n; ++i) {
                const float px = float(x + i) + 0.5f;
                const float d = std::min({px - x0, x1 - px, py - y0, y1 - py});
                const float w = filters::smoothstep(0, radius, d);
                for (int c = 0; c < 4; ++c)
                    o[i * 4 + c] = s[1][i * 4 + c] + (s[0][i * 4 + c] - s[1][i * 4 + c]) * w;
            }
        });
    }
    FilterPtr copy() const override { return std::make_shared<TQBlurEdgesFilter>(*this); }
};

} // namespace

TQ_FILTER_PLUGIN_ENTRY
{
    return tq::registerPlugInFilterClass<TQBlurEdgesFilter>(bundlePath, QStringLiteral("TQBlurEdgesFilter"));
}
