#pragma once
// The value of an attribute at a scene time, computed from its keyframes. Everything about
// curves lives behind these two names, so that the interpolation can be replaced in one place.
#include <QVariant>

namespace tq {

class TQGraphicAttribute;

// What the interpolation keeps per attribute between keyframe changes (its curves); the
// attribute drops it whenever its keyframes change.
struct TQInterpolationCache {
    virtual ~TQInterpolationCache() = default;
};

// The attribute's value at a scene time: the keyframe in effect for types that step, and
// between keyframes an interpolated value for the types that interpolate; invalid without
// keyframes.
QVariant TQInterpolatedValueAtTime(const TQGraphicAttribute &attribute, double sceneTime);

} // namespace tq
