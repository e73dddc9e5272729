// A blur around a circle: sharp inside the minimum radius, blurred more and more out to the
// maximum radius; the output covers the square around the larger circle.
#include "Platform/Imaging/Filters/FilterLibrary.h"
#include "Platform/Imaging/PlugIn.h"

#include <limits>
#include <optional>

namespace {

using namespace tq;

// Blends the input with a Gaussian-blurred copy of itself, weighted by each pixel's distance from
// a centre point. Both radii and the centre come from stored values or, while unset, from the
// input's extent. Parameter reads and rendering go through the same accessors, so a caller is told
// the numbers that are drawn with. If a parameter can be neither read nor derived, the output is
// an empty image.
bool isUsableExtent(const Rect &e)
{
    // An infinite or empty extent has no side or middle to derive from. The origin is held to the
    // float range because the derived centre is narrowed to float.
    return !e.isInfinite() && !e.isEmpty() && e.origin.x <= std::numeric_limits<float>::max() && e.origin.y <= std::numeric_limits<float>::max();
}

class TQBlurCircleFilter final : public Filter {
public:
    explicit TQBlurCircleFilter(FilterDescriptionPtr d) : Filter(std::move(d)) {}

    // Stored values, else (with a finite input) 0.25 and 0.5 of the smaller side and the
    // centre of the extent, made anew on every read.
    std::optional<double> inputMinRadius() const { return radius(QStringLiteral("inputMinRadius"), 0.25); }
    std::optional<double> inputMaxRadius() const { return radius(QStringLiteral("inputMaxRadius"), 0.5); }
    std::optional<Vector> inputCenter() const
    {
        if (hasValue(QStringLiteral("inputCenter")))
            return vectorValue(QStringLiteral("inputCenter"));
        const Image in = imageValue(kCIInputImageKey);
        if (!in || !isUsableExtent(in.extent()))
            return std::nullopt;
        return Vector{float(in.extent().midX()), float(in.extent().midY())};
    }

    QVariant value(const QString &key) const override
    {
        // These keys skip the plain lookup so that derived values show up too; an invalid QVariant
        // means that nothing could be derived.
        if (key == QLatin1String("inputMinRadius") || key == QLatin1String("inputMaxRadius")) {
            const auto v = key == QLatin1String("inputMinRadius") ? inputMinRadius() : inputMaxRadius();
            return v ? QVariant(*v) : QVariant();
        }
        if (key == QLatin1String("inputCenter")) {
            const auto v = inputCenter();
            return v ? QVariant::fromValue(*v) : QVariant();
        }
        return Filter::value(key);
    }

protected:
    Image computeOutput() const override
    {
        const Image in = imageValue(kCIInputImageKey);
        const auto center = inputCenter();
        const auto maxR = inputMaxRadius(), minR = inputMinRadius();
        if (!in || !center || !maxR || !minR)
            return {};
        const float cx = center->x(), cy = center->y(), lo = float(*minR), hi = float(*maxR);
        Rect domain = in.extent();
        // With a real ramp the output is the square around the outer circle, clipped to a finite
        // input: centre (100, 100) and hi 50 give 50 to 150 on both axes. Otherwise the input's
        // whole extent is kept.
        if (hi > lo) {
            const double r = std::max(lo, hi);
            domain = Rect(cx - r, cy - r, 2 * r, 2 * r);
            if (!in.extent().isInfinite() && !in.extent().isEmpty())
                domain = domain.intersection(in.extent());
        }
        // A quarter of the ramp's width, at least 1: radii 100 and 200 blur by 25.
        const Image blurred = filters::gaussianBlur(in, std::max(1.0f, std::abs(hi - lo) / 4));
        return Kernel::applyPoint(domain, {in, blurred}, [cx, cy, lo, hi](const float *const *s, float *o, int n, int x, int y) {
            const float py = y + 0.5f - cy;
            for (int i = 0; i < n; ++i) {
                const float px = float(x + i) + 0.5f - cx;
                const float d = std::sqrt(px * px + py * py);
                // The weight is 0 for the sharp input and 1 for the blurred one. Without a ramp
                // (hi not above lo) it becomes a hard step at lo.
                const float t = hi > lo ? filters::smoothstep(lo, hi, d) : (d < lo ? 0.0f : 1.0f);
                for (int c = 0; c < 4; ++c)
                    o[i * 4 + c] = s[0][i * 4 + c] + (s[1][i * 4 + c] - s[0][i * 4 + c]) * t;
            }
        });
    }
    FilterPtr copy() const override { return std::make_shared<TQBlurCircleFilter>(*this); }

private:
    std::optional<double> radius(const QString &key, double fraction) const
    {
        if (hasValue(key))
            return numberValue(key);
        const Image in = imageValue(kCIInputImageKey);
        if (!in || !isUsableExtent(in.extent()))
            return std::nullopt;
        // A 400 by 300 input gives radii of 75 and 150.
        return fraction * std::min(in.extent().width(), in.extent().height());
    }
};

} // namespace

TQ_FILTER_PLUGIN_ENTRY
{
    return tq::registerPlugInFilterClass<TQBlurCircleFilter>(bundlePath, QStringLiteral("TQBlurCircleFilter"));
}
