// Straight-line interpolation between the keyframe in effect and the next one, a step where
// the next keyframe does not interpolate. The curve interpolation replaces this file.
#include "Classes/model/TQInterpolation.h"

#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Vector.h"

namespace tq {

namespace {

double mix(double a, double b, double f) { return a + (b - a) * f; }

QVariant mixValues(int type, const QVariant &a, const QVariant &b, double f)
{
    switch (type) {
    case TQNumberAttributeType:
        return mix(a.toDouble(), b.toDouble(), f);
    case TQPointAttributeType: {
        const Point p = a.value<Point>(), q = b.value<Point>();
        return QVariant::fromValue(Point(mix(p.x, q.x, f), mix(p.y, q.y, f)));
    }
    case TQSizeAttributeType:
    case TQScaleAttributeType: {
        const Size p = a.value<Size>(), q = b.value<Size>();
        return QVariant::fromValue(Size(mix(p.width, q.width, f), mix(p.height, q.height, f)));
    }
    case TQRectAttributeType: {
        const Rect p = a.value<Rect>(), q = b.value<Rect>();
        return QVariant::fromValue(Rect(mix(p.origin.x, q.origin.x, f), mix(p.origin.y, q.origin.y, f),
                                        mix(p.size.width, q.size.width, f), mix(p.size.height, q.size.height, f)));
    }
    case TQVectorAttributeType: {
        const Vector p = a.value<Vector>(), q = b.value<Vector>();
        const int n = std::max(p.count(), q.count());
        float c[Vector::kMaxCount] = {};
        for (int i = 0; i < n; ++i)
            c[i] = float(mix(p.valueAtIndex(i), q.valueAtIndex(i), f));
        Vector v = n == 1 ? Vector{c[0]} : n == 2 ? Vector{c[0], c[1]} : n == 3 ? Vector{c[0], c[1], c[2]} : n == 4 ? Vector{c[0], c[1], c[2], c[3]} : Vector{};
        return QVariant::fromValue(v);
    }
    case TQColorAttributeType: {
        const Color p = a.value<Color>(), q = b.value<Color>();
        return QVariant::fromValue(Color(float(mix(p.red, q.red, f)), float(mix(p.green, q.green, f)), float(mix(p.blue, q.blue, f)),
                                         float(mix(p.alpha, q.alpha, f))));
    }
    default:
        return a;
    }
}

} // namespace

QVariant TQInterpolatedValueAtTime(const TQGraphicAttribute &attribute, double sceneTime)
{
    TQTimedValue *before = attribute.closestEarlierTimedValueAtTime(sceneTime);
    if (!before)
        return {};
    if (!attribute.canInterpolate() || attribute.timedValuesSortedByTime().size() < 2)
        return before->value();
    TQTimedValue *after = attribute.closestLaterTimedValueAtTime(sceneTime);
    if (!after || !after->interpolates())
        return before->value();
    const TQGraphic *graphic = attribute.graphic();
    const double a = sceneTime - (graphic ? graphic->startTime() : 0.0);
    const double t0 = before->attributeTime(), t1 = after->attributeTime();
    if (!(t1 > t0))
        return before->value();
    const double f = std::clamp((a - t0) / (t1 - t0), 0.0, 1.0);
    const QVariant v0 = before->value(), v1 = after->value();
    if (!v0.isValid() || !v1.isValid())
        return v0;
    return mixValues(attribute.type(), v0, v1, f);
}

} // namespace tq
