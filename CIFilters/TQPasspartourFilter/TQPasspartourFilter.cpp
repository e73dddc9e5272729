// A passe-partout: a mat of the given colour around the picture, with a thin shadow line where
// the mat meets the picture.
#include "Platform/Imaging/Filters/FilterLibrary.h"
#include "Platform/Imaging/PlugIn.h"

namespace {

using namespace tq;

// Paints a frame over the outer part of the picture, choosing for each pixel between mat, shadow
// line and untouched input by its distance to the nearest edge. The picture is neither scaled nor
// moved, so the frame hides what lies under it and the extent stays the same.
class TQPasspartourFilter final : public Filter {
public:
    explicit TQPasspartourFilter(FilterDescriptionPtr d) : Filter(std::move(d)) {}

protected:
    Image computeOutput() const override
    {
        const Image in = imageValue(kCIInputImageKey);
        if (!in || !hasValue(QStringLiteral("inputColor")))
            return {};
        const Rect e = in.extent();
        if (e.isInfinite() || e.isEmpty())
            return in;
        const filters::WorkingColor mat = filters::workingColor(colorValue(QStringLiteral("inputColor")));
        // The mat takes 8% of the smaller side; the shadow line is 1.5% wide.
        const float side = float(std::min(e.width(), e.height()));
        const float border = side * 0.08f, line = std::max(1.0f, side * 0.015f);
        const float x0 = float(e.minX()), y0 = float(e.minY()), x1 = float(e.maxX()), y1 = float(e.maxY());
        return filters::perPixelAt(in, e, [=](const float *p, float *o, float x, float y) {
            const float d = std::min({x - x0, x1 - x, y - y0, y1 - y});
            if (d < border) {
                std::copy(mat.px, mat.px + 4, o);
            } else if (d < border + line) {
                // Only the colour is darkened; the mat's alpha is kept, so the line is as opaque
                // as the mat.
                for (int c = 0; c < 3; ++c)
                    o[c] = mat.px[c] * 0.55f;
                o[3] = mat.px[3];
            } else {
                std::copy(p, p + 4, o);
            }
        });
    }
    FilterPtr copy() const override { return std::make_shared<TQPasspartourFilter>(*this); }
};

} // namespace

TQ_FILTER_PLUGIN_ENTRY
{
    const QVariantMap defaults{{QStringLiteral("inputColor"), QVariant::fromValue(tq::Color(0.5f, 0.5f, 0.5f, 1))}};
    return tq::registerPlugInFilterClass<TQPasspartourFilter>(bundlePath, QStringLiteral("TQPasspartourFilter"), defaults);
}
