#pragma once
// The value of an attribute at a scene time, computed from its keyframes. Everything about
// curves lives behind these two names, so that the interpolation can be replaced in one place.
#include "Classes/model/TQKeyframeCurves.h"

#include <QVariant>

namespace tq {

class TQGraphicAttribute;

// What the interpolation keeps per attribute between keyframe changes (its curves); the
// attribute drops it whenever its keyframes change.
struct TQInterpolationCache {
    virtual ~TQInterpolationCache() = default;
};

// The attribute's value at a scene time: the keyframe in effect for types that step and where
// the next keyframe does not interpolate; between keyframes the point of the component curves
// whose time lies within half a frame (at least 0.01 s) of it; invalid without keyframes.
QVariant TQInterpolatedValueAtTime(const TQGraphicAttribute &attribute, double sceneTime);
// The same at an attribute time, for callers that know the scene's frame rate already (or
// pass TQFrameRateUnknown to have it looked up when the value needs it).
constexpr double TQFrameRateUnknown = -1.0;
QVariant TQInterpolatedValueAtAttributeTime(const TQGraphicAttribute &attribute, double attributeTime, double framesPerSecond);

} // namespace tq
