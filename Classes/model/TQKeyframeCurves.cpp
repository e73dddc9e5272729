/*
 * Turns keyframes into values over time, and converts attribute values to and from numeric
 * components and handle points. Keyframe samples become six Bezier curves, one per component,
 * built from the same times and smoothness. To read a value, one component's curve is searched for
 * the time, the position found is used on the curve of each component the type has, and the
 * numbers are assembled into a value of that type. The value and handle functions need no curves:
 * they read a value, or build a changed copy and return it. No state is kept between calls apart
 * from constant tables.
 */
#include "Classes/model/TQKeyframeCurves.h"

#include "Classes/model/TQGraphicGeometry.h"

#include "Platform/Base/Color.h"
#include "Platform/Base/Vector.h"

#include <algorithm>
#include <cmath>

namespace tq {

namespace {

constexpr float kComponentEpsilon = 1e-7f;
// Bisection on a float position stalls (two equal probes) after about 30 rounds; the cap only
// guards against curves that hold no numbers.
constexpr int kMaxSearchRounds = 64;

// Weighs the four coordinates by the Bernstein polynomials; u = 0 gives p0 and u = 1 gives p3,
// while p1 and p2 only pull the curve. For 0, 0, 6, 6 at u = 0.5 the weights are 1/8, 3/8, 3/8,
// 1/8 and the result is 3.
float cubic(float p0, float p1, float p2, float p3, float u)
{
    const float v = 1.0f - u;
    return v * v * v * p0 + 3.0f * v * v * u * p1 + 3.0f * v * u * u * p2 + u * u * u * p3;
}

// X and y are present whatever the sub-type, so a vector has two values by default, three for a 3D
// position, and four for a generic vector (z, w) or a rectangle (width, height).
// tqValueFromComponents depends on the count staying between 2 and 4.
bool isVectorComponentPresent(int vectorType, int component)
{
    switch (component) {
    case kTQComponentX:
    case kTQComponentY:
        return true;
    case kTQComponentZ:
        return vectorType == TQVectorTypeGeneric || vectorType == TQVectorTypePosition3D;
    case kTQComponentW:
        return vectorType == TQVectorTypeGeneric;
    case kTQComponentWidth:
    case kTQComponentHeight:
        return vectorType == TQVectorTypeRectangle;
    default:
        return false;
    }
}

// A variant that cannot supply the type reads as a default-constructed value. Points, sizes and
// rects accept what QVariant can convert, whereas vectors and colours must hold exactly that type.
Point pointOf(const QVariant &v) { return v.canConvert<Point>() ? v.value<Point>() : Point(); }
Size sizeOf(const QVariant &v) { return v.canConvert<Size>() ? v.value<Size>() : Size(); }
Rect rectOf(const QVariant &v) { return v.canConvert<Rect>() ? v.value<Rect>() : Rect(); }
bool hasVector(const QVariant &v) { return v.isValid() && v.metaType() == QMetaType::fromType<Vector>(); }
bool hasColor(const QVariant &v) { return v.isValid() && v.metaType() == QMetaType::fromType<Color>(); }
Vector vectorOf(const QVariant &v) { return hasVector(v) ? v.value<Vector>() : Vector(); }

Rect floatRect(double x, double y, double w, double h) { return {float(x), float(y), float(w), float(h)}; }

// The rect a handle drag leaves (before normalising), from the table of handle moves.
Rect rectByMovingHandle(const Rect &r, Point p, int location)
{
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    // Each move keeps the opposite edge or corner fixed. On (0, 0, 10, 10), dragging 3 to (12, 8)
    // gives (0, 0, 12, 8), and dragging 1 to (2, 3) gives (2, 3, 8, 7). Dragging 3 to (-5, 8)
    // leaves a width of -5, which is why callers that keep the size pass the result through
    // tqNormalizedRect.
    switch (location) {
    case 0:
    case 1: return floatRect(p.x, p.y, x + w - p.x, y + h - p.y);
    case 2: return floatRect(x, p.y, p.x - x, y + h - p.y);
    case 3: return floatRect(x, y, p.x - x, p.y - y);
    case 4: return floatRect(p.x, y, x + w - p.x, p.y - y);
    case 5: return floatRect(p.x, y, x + w - p.x, h);
    case 6: return floatRect(x, y, p.x - x, h);
    case 7: return floatRect(x, p.y, w, y + h - p.y);
    case 8: return floatRect(x, y, w, p.y - y);
    // The centre handle moves the rect without resizing it, so that its middle lands on p.
    case 9: return floatRect(p.x - w / 2.0, p.y - h / 2.0, w, h);
    default: return r;
    }
}

} // namespace

const char *tqComponentKey(int component)
{
    static const char *const keys[kTQComponentCount] = {"x", "y", "z", "w", "width", "height"};
    return component >= 0 && component < kTQComponentCount ? keys[component] : "";
}

// Decides which curves tqInterpolatedValue reads; the components refused here stay 0. A colour
// answers true for all six, although only x to w are used when the colour is assembled.
bool tqTypeHasComponent(int type, int vectorType, int component)
{
    switch (component) {
    case kTQComponentX:
        return type == TQNumberAttributeType || type == TQPointAttributeType || type == TQRectAttributeType || type == TQColorAttributeType
            || (type == TQVectorAttributeType && isVectorComponentPresent(vectorType, component));
    case kTQComponentY:
        return type == TQPointAttributeType || type == TQRectAttributeType || type == TQColorAttributeType
            || (type == TQVectorAttributeType && isVectorComponentPresent(vectorType, component));
    case kTQComponentZ:
    case kTQComponentW:
        return type == TQColorAttributeType || (type == TQVectorAttributeType && isVectorComponentPresent(vectorType, component));
    case kTQComponentWidth:
    case kTQComponentHeight:
        return type == TQRectAttributeType || type == TQSizeAttributeType || type == TQColorAttributeType || type == TQScaleAttributeType
            || (type == TQVectorAttributeType && isVectorComponentPresent(vectorType, component));
    default:
        return false;
    }
}

// --- Curves -------------------------------------------------------------------------------

template <bool Time>
float TQBezierPath::coordinateAtPosition(float position) const
{
    const auto pick = [](const TQCurvePoint &p) { return Time ? p.x : p.y; };
    const int m = segmentCount();
    if (m == 0)
        return pick(myStart);
    // NaN clamps to 0, so a broken position still answers a point of the path.
    const float p = position > 0.0f ? std::min(position, 1.0f) : 0.0f;
    // Position 1 has to be answered before the split below, because floor(1 * m) is m, one past
    // the last segment.
    if (p >= 1.0f)
        return pick(mySegments.back().end);
    // The whole part of the scaled position picks the segment and the fraction is the parameter
    // inside it: with three segments, position 0.5 scales to 1.5, which is segment 1 at u = 0.5.
    const float scaled = p * float(m);
    int i = int(std::floor(scaled));
    i = std::clamp(i, 0, m - 1);
    const float u = scaled - float(i);
    // A segment stores no start of its own; it begins where the one before it ended, or at the
    // path's start point for the first.
    const TQCurvePoint &from = i == 0 ? myStart : mySegments[std::size_t(i - 1)].end;
    const Segment &s = mySegments[std::size_t(i)];
    return cubic(pick(from), pick(s.control1), pick(s.control2), pick(s.end), u);
}

float TQBezierPath::timeAtPosition(float position) const { return coordinateAtPosition<true>(position); }
float TQBezierPath::valueAtPosition(float position) const { return coordinateAtPosition<false>(position); }
TQCurvePoint TQBezierPath::pointAtPosition(float position) const { return {timeAtPosition(position), valueAtPosition(position)}; }

std::optional<TQComponentPaths> tqBuildComponentPaths(const std::vector<TQKeyframeSample> &keyframes)
{
    const std::size_t n = keyframes.size();
    if (n < 2)
        return std::nullopt;

    // Smoothness outside [0, 1] would push control points past the neighbouring keyframes,
    // make time run backwards along the curve and send the time search astray.
    std::vector<float> s(n);
    std::vector<float> t(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float sm = keyframes[i].smoothness;
        // std::clamp would pass a NaN through, so NaN is replaced by the default smoothness of 0.5
        // first.
        s[i] = std::isnan(sm) ? 0.5f : std::clamp(sm, 0.0f, 1.0f);
        t[i] = float(keyframes[i].time);
    }

    TQComponentPaths paths;
    std::vector<float> slope(n);
    // Only values and slopes differ between the rounds of this loop. The time coordinates come
    // from t and s alone, so the six paths agree in time at every position, which
    // tqInterpolatedValue depends on.
    for (int c = 0; c < kTQComponentCount; ++c) {
        const auto v = [&](std::size_t i) { return keyframes[i].components[std::size_t(c)]; };
        slope[0] = 0.0f;
        slope[n - 1] = 0.0f;
        for (std::size_t j = 1; j + 1 < n; ++j) {
            const float a = v(j - 1), b = v(j), d = v(j + 1);
            const bool monotone = (a < b && b < d) || (a > b && b > d);
            const float span = t[j + 1] - t[j - 1];
            // Values 0, 2, 6 at times 0, 1, 2 give the middle keyframe a slope of (6 - 0) / (2 -
            // 0) = 3, while 0, 5, 3 has a peak there and gets 0, so the curve does not overshoot
            // it. The span test avoids dividing by zero when the neighbours' times coincide in
            // single precision.
            slope[j] = monotone && span != 0.0f ? (d - a) / span : 0.0f;
        }
        TQBezierPath path({t[0], v(0)});
        path.reserve(n - 1);
        for (std::size_t i = 1; i < n; ++i) {
            const float dt = t[i] - t[i - 1];
            // Both handles lie on the tangent of their own keyframe, at a distance in time of
            // smoothness times dt. For the keyframe (1, 2) with slope 3, smoothness 0.5 and
            // neighbours one second away, the incoming handle is (0.5, 0.5) and the outgoing one
            // (1.5, 3.5). Smoothness 0 puts the handle on the keyframe itself.
            const TQCurvePoint c1{t[i - 1] + s[i - 1] * dt, v(i - 1) + slope[i - 1] * s[i - 1] * dt};
            const TQCurvePoint c2{t[i] - s[i] * dt, v(i) - slope[i] * s[i] * dt};
            path.curveTo({t[i], v(i)}, c1, c2);
        }
        paths[std::size_t(c)] = std::move(path);
    }
    return paths;
}

float tqSearchTolerance(double framesPerSecond)
{
    // Written as a negated comparison so that NaN, for which every ordering test is false, takes
    // this branch together with missing and very low rates.
    if (!(framesPerSecond > 0.5))
        return 0.01f;
    // At 25 frames per second half a frame is 0.02 s; at 100 it would be 0.005 s, so the lower
    // bound of 0.01 s applies.
    return float(std::max(0.01, 0.5 / framesPerSecond));
}

float tqPositionForTime(const TQBezierPath &path, double attributeTime, float tolerance)
{
    float p = 0.0f;
    // The negated test also catches a NaN tolerance, with which the loop below could not end
    // before its cap.
    if (!(tolerance < 1.0f))
        return p;
    float lo = 0.0f, hi = 1.0f, previous = 0.0f, d = 0.0f;
    int rounds = 0;
    do {
        // Halving works because time does not decrease along the path. For keyframes at 0 and 4 s
        // with smoothness 0.5 and a wanted time of 3 s, position 0.5 reads 2 s (go right), 0.75
        // reads 2.8125 s (go right) and 0.875 reads about 3.34 s (go left). A time beyond either
        // end drives the search towards that end.
        p = (lo + hi) * 0.5f;
        const float x = path.timeAtPosition(p);
        if (double(x) > attributeTime)
            hi = p;
        else
            lo = p;
        // What is measured is the step between successive probes, not the distance to the wanted
        // time. The loop condition is negated so that a NaN step counts as not yet close enough
        // and runs on to the cap.
        d = std::fabs(previous - x);
        previous = x;
    } while (!(d <= tolerance) && ++rounds < kMaxSearchRounds);
    return p;
}

int tqSearchComponent(int type, int vectorType)
{
    switch (type) {
    case TQNumberAttributeType:
    case TQPointAttributeType:
    case TQRectAttributeType:
    case TQColorAttributeType:
        return kTQComponentX;
    case TQSizeAttributeType:
    case TQScaleAttributeType:
        return kTQComponentWidth;
    case TQVectorAttributeType:
        // Since x is present for each sub-type, this loop settles on x at once; the order of the
        // component enum is what decides it.
        for (int c = 0; c < kTQComponentCount; ++c)
            if (isVectorComponentPresent(vectorType, c))
                return c;
        return -1;
    default:
        return -1;
    }
}

QVariant tqInterpolatedValue(const TQComponentPaths &paths, int type, int vectorType, double attributeTime, float tolerance)
{
    // Types without a driving curve, for which no component can be searched, give an invalid
    // QVariant, like those tqValueFromComponents does not build.
    const int driver = tqSearchComponent(type, vectorType);
    if (driver < 0)
        return {};
    // One search serves all components. Searching each curve separately would repeat the same
    // probes, as their time coordinates are identical.
    const float p = tqPositionForTime(paths[std::size_t(driver)], attributeTime, tolerance);
    TQComponents c{};
    for (int i = 0; i < kTQComponentCount; ++i)
        if (tqTypeHasComponent(type, vectorType, i))
            c[std::size_t(i)] = paths[std::size_t(i)].valueAtPosition(p);
    return tqValueFromComponents(type, vectorType, c);
}

// --- Values ---------------------------------------------------------------------------------

QVariant tqValueFromComponents(int type, int vectorType, const TQComponents &c)
{
    switch (type) {
    case TQNumberAttributeType:
        return QVariant(double(c[kTQComponentX]));
    case TQPointAttributeType:
        return QVariant::fromValue(Point(c[kTQComponentX], c[kTQComponentY]));
    case TQRectAttributeType:
        return QVariant::fromValue(Rect(c[kTQComponentX], c[kTQComponentY], c[kTQComponentWidth], c[kTQComponentHeight]));
    case TQSizeAttributeType:
    case TQScaleAttributeType:
        return QVariant::fromValue(Size(c[kTQComponentWidth], c[kTQComponentHeight]));
    case TQVectorAttributeType: {
        // The present components are packed without gaps in enum order, so a rectangle becomes x,
        // y, width, height in slots 0 to 3 even though width has component number 4. Slots beyond
        // count stay unset and must not be read.
        float values[kTQComponentCount];
        int count = 0;
        for (int i = 0; i < kTQComponentCount; ++i)
            if (isVectorComponentPresent(vectorType, i))
                values[count++] = c[std::size_t(i)];
        Vector v;
        switch (count) {
        case 2: v = Vector{values[0], values[1]}; break;
        case 3: v = Vector{values[0], values[1], values[2]}; break;
        default: v = Vector{values[0], values[1], values[2], values[3]}; break;
        }
        return QVariant::fromValue(v);
    }
    case TQColorAttributeType:
        return QVariant::fromValue(Color(c[kTQComponentX], c[kTQComponentY], c[kTQComponentZ], c[kTQComponentW]));
    default:
        return {};
    }
}

// Reading is more lenient than writing: a colour reads red and green for width and height, but
// tqValueBySettingComponent refuses to write them. An invalid value reads 0 for each component.
float tqComponentOfValue(int type, const QVariant &value, int component)
{
    if (!value.isValid())
        return 0.0f;
    switch (type) {
    case TQNumberAttributeType:
        return component == kTQComponentX ? float(value.toDouble()) : 0.0f;
    case TQPointAttributeType: {
        const Point p = pointOf(value);
        switch (component) {
        case kTQComponentX:
        case kTQComponentWidth: return float(p.x);
        case kTQComponentY:
        case kTQComponentHeight: return float(p.y);
        default: return 0.0f;
        }
    }
    case TQRectAttributeType: {
        const Rect r = rectOf(value);
        switch (component) {
        case kTQComponentX: return float(r.origin.x);
        case kTQComponentY: return float(r.origin.y);
        case kTQComponentWidth: return float(r.size.width);
        case kTQComponentHeight: return float(r.size.height);
        default: return 0.0f;
        }
    }
    case TQSizeAttributeType:
    case TQScaleAttributeType: {
        const Size s = sizeOf(value);
        switch (component) {
        case kTQComponentX:
        case kTQComponentWidth: return float(s.width);
        case kTQComponentY:
        case kTQComponentHeight: return float(s.height);
        default: return 0.0f;
        }
    }
    case TQVectorAttributeType: {
        const Vector v = vectorOf(value);
        // Maps component numbers to vector slots. Z and width share slot 2, and w and height share
        // slot 3, because a generic vector and a rectangle keep different things there. The table
        // in tqValueBySettingComponent has to stay the same as this one.
        static const int index[kTQComponentCount] = {0, 1, 2, 3, 2, 3};
        return component >= 0 && component < kTQComponentCount ? v.valueAtIndex(index[component]) : 0.0f;
    }
    case TQColorAttributeType: {
        if (!hasColor(value))
            return 0.0f;
        const Color c = value.value<Color>();
        switch (component) {
        case kTQComponentX:
        case kTQComponentWidth: return c.red;
        case kTQComponentY:
        case kTQComponentHeight: return c.green;
        case kTQComponentZ: return c.blue;
        case kTQComponentW: return c.alpha;
        default: return 0.0f;
        }
    }
    default:
        return 0.0f;
    }
}

TQComponents tqComponentsOfValue(int type, const QVariant &value)
{
    TQComponents c{};
    for (int i = 0; i < kTQComponentCount; ++i)
        c[std::size_t(i)] = tqComponentOfValue(type, value, i);
    return c;
}

Rect tqNormalizedRect(const Rect &rect)
{
    Rect r = rect;
    // The flipped rect covers the same area: x = 10 with width -4 becomes x = 6 with width 4. The
    // origin must move first, while the width is still negative.
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

QVariant tqVectorByReplacingComponent(const QVariant &vector, int index, float f)
{
    // Without a vector to start from, the result has four values whatever sub-type the attribute
    // has, since the sub-type is not known here. An index outside 0 to 3 then gives four zeros.
    if (!hasVector(vector)) {
        float values[4] = {0, 0, 0, 0};
        if (index >= 0 && index < 4)
            values[index] = f;
        return QVariant::fromValue(Vector{values[0], values[1], values[2], values[3]});
    }
    const Vector v = vector.value<Vector>();
    const int count = v.count();
    // A write never lengthens a vector: setting index 2 of a two-value vector returns it as it
    // was.
    if (index < 0 || index >= count)
        return vector;
    if (std::fabs(v.valueAtIndex(index) - f) < kComponentEpsilon)
        return vector;
    float values[4];
    for (int i = 0; i < 4; ++i)
        values[i] = i == index ? f : v.valueAtIndex(i);
    Vector out;
    // The new vector is built with the old count, so that a two-value position does not turn into
    // a four-value vector. A count of 0 cannot get here, as every index is then past the end.
    switch (count) {
    case 1: out = Vector{values[0]}; break;
    case 2: out = Vector{values[0], values[1]}; break;
    case 3: out = Vector{values[0], values[1], values[2]}; break;
    default: out = Vector{values[0], values[1], values[2], values[3]}; break;
    }
    return QVariant::fromValue(out);
}

std::optional<QVariant> tqValueBySettingComponent(int type, const QVariant &value, int component, float f)
{
    switch (type) {
    case TQNumberAttributeType:
        if (component != kTQComponentX)
            return std::nullopt;
        return QVariant(double(f));
    case TQPointAttributeType: {
        // The kept coordinate is read through the component getter: 0 without a value.
        Point p(tqComponentOfValue(type, value, kTQComponentX), tqComponentOfValue(type, value, kTQComponentY));
        if (component == kTQComponentX || component == kTQComponentWidth)
            p.x = f;
        else if (component == kTQComponentY || component == kTQComponentHeight)
            p.y = f;
        else
            return std::nullopt;
        return QVariant::fromValue(p);
    }
    case TQRectAttributeType: {
        // Changing x or y moves the rect and keeps its size. Only the width and height cases can
        // make an extent negative, so only they normalise, which may move the origin too: width -4
        // on a rect at x = 10 stores x = 6, width 4.
        Rect r = value.isValid() ? rectOf(value) : Rect();
        switch (component) {
        case kTQComponentX: r.origin.x = f; return QVariant::fromValue(r);
        case kTQComponentY: r.origin.y = f; return QVariant::fromValue(r);
        case kTQComponentWidth: r.size.width = f; return QVariant::fromValue(tqNormalizedRect(r));
        case kTQComponentHeight: r.size.height = f; return QVariant::fromValue(tqNormalizedRect(r));
        default: return std::nullopt;
        }
    }
    case TQSizeAttributeType:
    case TQScaleAttributeType: {
        // Both sides are read first so that the one not being set survives; without a value it is
        // 0.
        Size s(tqComponentOfValue(type, value, kTQComponentWidth), tqComponentOfValue(type, value, kTQComponentHeight));
        if (component == kTQComponentX || component == kTQComponentWidth)
            s.width = f;
        else if (component == kTQComponentY || component == kTQComponentHeight)
            s.height = f;
        else
            return std::nullopt;
        return QVariant::fromValue(s);
    }
    case TQVectorAttributeType: {
        static const int index[kTQComponentCount] = {0, 1, 2, 3, 2, 3};
        if (component < 0 || component >= kTQComponentCount)
            return std::nullopt;
        return tqVectorByReplacingComponent(value, index[component], f);
    }
    case TQColorAttributeType: {
        // A missing colour starts as black with alpha 1, so setting red alone gives an opaque red
        // rather than an invisible one.
        Color c = hasColor(value) ? value.value<Color>() : Color(0, 0, 0, 1);
        switch (component) {
        case kTQComponentX: c.red = f; break;
        case kTQComponentY: c.green = f; break;
        case kTQComponentZ: c.blue = f; break;
        case kTQComponentW: c.alpha = f; break;
        default: return std::nullopt;
        }
        return QVariant::fromValue(c);
    }
    default:
        return std::nullopt;
    }
}

// --- Handles --------------------------------------------------------------------------------

Point tqPointForLocation(const Rect &r, int location)
{
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    // For the rect (10, 20, 30, 40), location 3 is (40, 60), 6 is (40, 40), 8 is (25, 60) and 9 is
    // (25, 40). The numbering must match rectByMovingHandle, or a dragged handle would jump to
    // another corner.
    switch (location) {
    case 2: return {x + w, y};
    case 3: return {x + w, y + h};
    case 4: return {x, y + h};
    case 5: return {x, y + h / 2};
    case 6: return {x + w, y + h / 2};
    case 7: return {x + w / 2, y};
    case 8: return {x + w / 2, y + h};
    case 9: return {x + w / 2, y + h / 2};
    default: return {x, y};
    }
}

bool tqIsUsableExtent(const Rect &e)
{
    return tqIsFiniteExtent(e) && !e.isEmpty();
}

std::vector<int> tqPointValueLocations(int type, int vectorType, const std::optional<Rect> &outputExtent)
{
    static const std::vector<int> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    switch (type) {
    case TQPointAttributeType:
        return {1};
    case TQRectAttributeType:
        return nine;
    case TQVectorAttributeType:
        if (vectorType == TQVectorTypeRectangle)
            return nine;
        if (vectorType == TQVectorTypePosition || vectorType == TQVectorTypeOffset || vectorType == TQVectorTypePosition3D)
            return {1};
        return {};
    case TQScaleAttributeType:
        // A scale has no position of its own; its one handle is the corner of the scaled output
        // image, so there is none without a usable extent.
        if (outputExtent && tqIsUsableExtent(*outputExtent))
            return {3};
        return {};
    default:
        return {};
    }
}

Point tqPointValueForValue(int type, int vectorType, const QVariant &value, int location, const std::optional<Rect> &outputExtent)
{
    if (!value.isValid())
        return {};
    switch (type) {
    case TQPointAttributeType:
        return pointOf(value);
    case TQSizeAttributeType: {
        const Size s = sizeOf(value);
        return {s.width, s.height};
    }
    case TQRectAttributeType:
        return tqPointForLocation(rectOf(value), location);
    case TQVectorAttributeType: {
        const Vector v = vectorOf(value);
        if (vectorType == TQVectorTypeRectangle)
            return tqPointForLocation(v.rectValue(), location);
        if (vectorType == TQVectorTypePosition || vectorType == TQVectorTypeOffset || vectorType == TQVectorTypePosition3D)
            return v.pointValue();
        return {};
    }
    case TQScaleAttributeType: {
        const Size s = sizeOf(value);
        if (!outputExtent || !tqIsUsableExtent(*outputExtent))
            return {s.width, s.height};
        const Rect &e = *outputExtent;
        // The scale is shown as the extent resized from its origin: with an extent of (0, 0, 200,
        // 100) and a scale of (0.5, 0.5), location 3 lies at (100, 50). Without an extent the bare
        // factors are returned as the point.
        return tqPointForLocation(Rect(e.origin.x, e.origin.y, s.width * e.size.width, s.height * e.size.height), location);
    }
    default:
        return {};
    }
}

std::optional<QVariant> tqValueBySettingPoint(int type, int vectorType, const QVariant &value, Point p, int location,
                                              const std::optional<Rect> &outputExtent)
{
    switch (type) {
    case TQPointAttributeType:
        return QVariant::fromValue(Point(float(p.x), float(p.y)));
    case TQSizeAttributeType:
        return QVariant::fromValue(Size(float(p.x), float(p.y)));
    case TQRectAttributeType: {
        const Rect r = value.isValid() ? rectOf(value) : Rect();
        return QVariant::fromValue(tqNormalizedRect(rectByMovingHandle(r, p, location)));
    }
    case TQVectorAttributeType: {
        const Vector v = vectorOf(value);
        // For positions and offsets only the moved origin is used. Their one offered handle is
        // location 1, whose move puts the origin exactly on p whatever the size of the rect.
        const Rect moved = rectByMovingHandle(v.rectValue(), p, location);
        switch (vectorType) {
        case TQVectorTypePosition:
        case TQVectorTypeOffset:
            return QVariant::fromValue(Vector{float(moved.origin.x), float(moved.origin.y)});
        case TQVectorTypePosition3D:
            // The drag is two-dimensional, so the third value is carried over from the old vector.
            return QVariant::fromValue(Vector{float(moved.origin.x), float(moved.origin.y), v.z()});
        case TQVectorTypeRectangle: {
            const Rect r = tqNormalizedRect(moved);
            return QVariant::fromValue(Vector::fromRect(r));
        }
        default:
            return std::nullopt;
        }
    }
    case TQScaleAttributeType: {
        // This check has to come before the arithmetic, as the extent's width is a divisor below.
        if (!outputExtent || !tqIsUsableExtent(*outputExtent))
            return std::nullopt;
        const Rect &e = *outputExtent;
        double aspect = 1.0;
        if (value.isValid()) {
            const Size s = sizeOf(value);
            // A height close to zero gives no usable ratio, so the aspect stays at 1 and both
            // factors come out equal.
            if (std::fabs(s.height) > 1e-7)
                aspect = s.width / s.height;
        }
        double d;
        // Only the horizontal distance from the opposite side counts; p.y is ignored. Handles on
        // the left measure from the right edge and those on the right from the left edge. The
        // other locations take the full width, which gives a horizontal factor of 1.
        switch (location) {
        case 1:
        case 4:
        case 5: d = e.origin.x + e.size.width - p.x; break;
        case 2:
        case 3:
        case 6: d = p.x - e.origin.x; break;
        default: d = e.size.width; break;
        }
        const double sx = d / e.size.width;
        // The vertical factor follows from the old ratio. With an extent 200 wide at x = 0 and a
        // scale of (1, 0.5), the aspect is 2; dragging location 3 to x = 100 gives 100 / 200 = 0.5
        // and 0.5 / 2 = 0.25.
        return QVariant::fromValue(Size(float(sx), float(sx / aspect)));
    }
    default:
        return std::nullopt;
    }
}

} // namespace tq
