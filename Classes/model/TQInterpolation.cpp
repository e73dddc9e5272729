// The attribute's side of the keyframe interpolation: its component curves, built from the
// sorted keyframes on first demand and kept in the attribute's interpolation cache until its
// keyframes change, the value at a time, the slope and the handle points (the arithmetic lives
// in TQKeyframeCurves).
#include "Classes/model/TQInterpolation.h"

#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"

#include <cmath>

namespace tq {

namespace {

struct TQCurveCache final : TQInterpolationCache {
    std::optional<TQComponentPaths> paths;
};

const TQCurveCache &curveCache(const TQGraphicAttribute &attribute)
{
    if (auto *cache = static_cast<const TQCurveCache *>(attribute.interpolationCache()))
        return *cache;
    auto cache = std::make_unique<TQCurveCache>();
    const auto &sorted = attribute.timedValuesSortedByTime();
    if (sorted.size() >= 2) {
        const int type = attribute.type();
        std::vector<TQKeyframeSample> samples;
        samples.reserve(sorted.size());
        for (const TQTimedValue *k : sorted) {
            TQKeyframeSample s;
            s.time = k->attributeTime();
            s.smoothness = k->smoothness();
            s.components = tqComponentsOfValue(type, k->value());
            samples.push_back(s);
        }
        cache->paths = tqBuildComponentPaths(samples);
    }
    const TQCurveCache &ref = *cache;
    attribute.setInterpolationCache(std::move(cache));
    return ref;
}

double framesPerSecondOf(const TQGraphicAttribute &attribute)
{
    const TQGraphic *graphic = attribute.graphic();
    const TQGraphicsTrack *track = graphic ? graphic->track() : nullptr;
    const TQScene *scene = track ? track->scene() : nullptr;
    return scene ? scene->framesPerSecond() : 0.0;
}

std::optional<Rect> outputExtentOf(const TQGraphicAttribute &attribute)
{
    const TQGraphic *graphic = attribute.graphic();
    if (!graphic)
        return std::nullopt;
    const Image image = const_cast<TQGraphic *>(graphic)->outputCIImage();
    if (!image)
        return std::nullopt;
    return image.extent();
}

} // namespace

QVariant TQInterpolatedValueAtTime(const TQGraphicAttribute &attribute, double sceneTime)
{
    const double a = attribute.attributeTimeForSceneTime(sceneTime);
    TQTimedValue *before = attribute.closestEarlierTimedValueAtAttributeTime(a);
    if (!before)
        return {};
    if (!attribute.canInterpolate())
        return before->value();
    const auto &sorted = attribute.timedValuesSortedByTime();
    if (sorted.size() < 2)
        return sorted.back()->value();
    TQTimedValue *after = attribute.closestLaterTimedValueAtAttributeTime(a);
    // The two lookups share a tolerance but not a rounding: at a time 0.01 s before a keyframe
    // both can answer that keyframe, which is then simply the one in effect.
    if (!after || after == before || !after->interpolates())
        return before->value();
    const TQCurveCache &cache = curveCache(attribute);
    if (!cache.paths)
        return before->value();
    const QVariant v = tqInterpolatedValue(*cache.paths, attribute.type(), attribute.vectorType(), a,
                                           tqSearchTolerance(framesPerSecondOf(attribute)));
    return v.isValid() ? v : before->value();
}

// --- The attribute's curve interface ---------------------------------------------------------

void TQGraphicAttribute::calculateBezierPaths() const
{
    const_cast<TQGraphicAttribute *>(this)->clearBezierPaths();
    curveCache(*this);
}

const TQBezierPath *TQGraphicAttribute::bezierPathForComponent(int component) const
{
    if (component < 0 || component >= kTQComponentCount || !tqTypeHasComponent(type(), vectorType(), component))
        return nullptr;
    const TQCurveCache &cache = curveCache(*this);
    return cache.paths ? &(*cache.paths)[std::size_t(component)] : nullptr;
}

const TQBezierPath *TQGraphicAttribute::firstBezierPath() const
{
    const int component = tqSearchComponent(type(), vectorType());
    return component < 0 ? nullptr : bezierPathForComponent(component);
}

float TQGraphicAttribute::slopeAtTime(double sceneTime) const
{
    if (type() != TQNumberAttributeType)
        return 0.0f;
    const TQTimedValue *before = closestEarlierTimedValueAtTime(sceneTime);
    const TQTimedValue *after = closestLaterTimedValueAtTime(sceneTime);
    if (!before || !after)
        return 0.0f;
    const double dt = after->attributeTime() - before->attributeTime();
    if (dt < 1e-6)
        return 0.0f;
    return float((after->x() - before->x()) / dt);
}

std::vector<int> TQGraphicAttribute::pointValueLocations() const
{
    const int t = type();
    return tqPointValueLocations(t, vectorType(), t == TQScaleAttributeType ? outputExtentOf(*this) : std::nullopt);
}

Point TQGraphicAttribute::pointValueForValue(const QVariant &value, int location) const
{
    const int t = type();
    return tqPointValueForValue(t, vectorType(), value, location, t == TQScaleAttributeType ? outputExtentOf(*this) : std::nullopt);
}

Point TQGraphicAttribute::pointValueAtTime(double sceneTime, int location) const
{
    return pointValueForValue(valueAtTime(sceneTime), location);
}

std::optional<Rect> TQGraphicAttribute::graphicOutputExtent() const { return outputExtentOf(*this); }

} // namespace tq
