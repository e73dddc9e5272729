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

// What a lookup reads of the attribute and its keyframes on every frame, kept instead of read
// again through the store: the type, the vector kind and each sorted keyframe's interpolation
// flag (the attribute drops this cache when its keyframes, type or key change), and the curves,
// made on first demand.
struct TQCurveCache final : TQInterpolationCache {
    int type = 0, vectorType = 0;
    bool canInterpolate = false;
    std::vector<bool> interpolates;
    bool pathsMade = false;
    std::optional<TQComponentPaths> paths;
};

TQCurveCache &lookupCache(const TQGraphicAttribute &attribute)
{
    const auto &sorted = attribute.timedValuesSortedByTime();
    auto *cache = static_cast<TQCurveCache *>(attribute.interpolationCache());
    if (cache && cache->interpolates.size() == sorted.size())
        return *cache;
    auto made = std::make_unique<TQCurveCache>();
    made->type = attribute.type();
    made->vectorType = attribute.vectorType();
    made->canInterpolate = TQAttributeTypeCanInterpolate(made->type);
    made->interpolates.reserve(sorted.size());
    for (const TQTimedValue *k : sorted)
        made->interpolates.push_back(k->interpolates());
    cache = made.get();
    attribute.setInterpolationCache(std::move(made));
    return *cache;
}

const TQCurveCache &curveCache(const TQGraphicAttribute &attribute)
{
    TQCurveCache &cache = lookupCache(attribute);
    if (cache.pathsMade)
        return cache;
    cache.pathsMade = true;
    const auto &sorted = attribute.timedValuesSortedByTime();
    if (sorted.size() >= 2) {
        std::vector<TQKeyframeSample> samples;
        samples.reserve(sorted.size());
        for (const TQTimedValue *k : sorted) {
            TQKeyframeSample s;
            s.time = k->attributeTime();
            s.smoothness = k->smoothness();
            s.components = tqComponentsOfValue(cache.type, k->value());
            samples.push_back(s);
        }
        cache.paths = tqBuildComponentPaths(samples);
    }
    return cache;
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
    return TQInterpolatedValueAtAttributeTime(attribute, attribute.attributeTimeForSceneTime(sceneTime), TQFrameRateUnknown);
}

QVariant TQInterpolatedValueAtAttributeTime(const TQGraphicAttribute &attribute, double a, double framesPerSecond)
{
    const std::ptrdiff_t earlier = attribute.closestEarlierIndexAtAttributeTime(a);
    if (earlier < 0)
        return {};
    const auto &sorted = attribute.timedValuesSortedByTime();
    TQTimedValue *before = sorted[size_t(earlier)];
    const TQCurveCache &lookups = lookupCache(attribute);
    if (!lookups.canInterpolate)
        return before->value();
    if (sorted.size() < 2)
        return sorted.back()->value();
    const size_t after = attribute.closestLaterIndexAtAttributeTime(a);
    // The two lookups share a tolerance but not a rounding: at a time 0.01 s before a keyframe
    // both can answer that keyframe, which is then simply the one in effect.
    if (after >= sorted.size() || after == size_t(earlier) || !lookups.interpolates[after])
        return before->value();
    const TQCurveCache &cache = curveCache(attribute);
    if (!cache.paths)
        return before->value();
    const QVariant v = tqInterpolatedValue(*cache.paths, cache.type, cache.vectorType, a,
                                           tqSearchTolerance(framesPerSecond < 0 ? framesPerSecondOf(attribute) : framesPerSecond));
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
