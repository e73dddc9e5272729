#pragma once
// Keyframe interpolation as plain functions, so that the attribute and keyframe classes stay
// thin and the arithmetic can be checked against tables.
//
// Each numeric component of a value ("x", "y", "z", "w", "width", "height") has its own curve
// in the plane (attribute time, component value): a start point and one cubic Bezier segment
// per further keyframe, in single precision. All six curves of an attribute share their time
// coordinates, so a position found by searching one curve for a time reads every other curve
// at the same moment.
//
// Values travel as QVariants: a number is a double, a point tq::Point, a rect tq::Rect, a
// size or scale tq::Size, a vector tq::Vector, a colour tq::Color.
#include "Classes/model/TQGraphicAttributeType.h"
#include "Platform/Base/Geometry.h"

#include <QVariant>
#include <array>
#include <optional>
#include <vector>

namespace tq {

// The components in their fixed order, which is also the order a vector is assembled in.
enum TQComponent : int { kTQComponentX, kTQComponentY, kTQComponentZ, kTQComponentW, kTQComponentWidth, kTQComponentHeight };
constexpr int kTQComponentCount = 6;
// "x", "y", "z", "w", "width", "height".
const char *tqComponentKey(int component);

using TQComponents = std::array<float, kTQComponentCount>;

// Whether a component exists for a type (and vector sub-type).
bool tqTypeHasComponent(int type, int vectorType, int component);

// --- Curves -------------------------------------------------------------------------------

struct TQCurvePoint {
    float x = 0, y = 0; // x: attribute time in seconds, y: component value
    friend bool operator==(const TQCurvePoint &, const TQCurvePoint &) = default;
};

class TQBezierPath {
public:
    struct Segment {
        TQCurvePoint control1, control2, end;
    };

    TQBezierPath() = default;
    explicit TQBezierPath(TQCurvePoint start) : myStart(start) {}

    void curveTo(TQCurvePoint end, TQCurvePoint control1, TQCurvePoint control2) { mySegments.push_back({control1, control2, end}); }
    void reserve(std::size_t segments) { mySegments.reserve(segments); }

    TQCurvePoint startPoint() const { return myStart; }
    int segmentCount() const { return int(mySegments.size()); }
    const Segment &segment(int index) const { return mySegments[std::size_t(index)]; }

    // The point at a fractional position, spread evenly over the segments (not by length):
    // p is clamped to [0, 1]; 1 is the last end point; otherwise segment floor(p * m) at the
    // local parameter p * m - floor(p * m). A path without segments answers its start point.
    TQCurvePoint pointAtPosition(float position) const;
    // The same for one coordinate only (the time search probes nothing else).
    float timeAtPosition(float position) const;
    float valueAtPosition(float position) const;

private:
    template <bool Time>
    float coordinateAtPosition(float position) const;
    TQCurvePoint myStart;
    std::vector<Segment> mySegments;
};

// One keyframe as the curves see it.
struct TQKeyframeSample {
    double time = 0;         // attribute time
    float smoothness = 0.5f; // clamped to [0, 1] when the curves are built
    TQComponents components{};
};

using TQComponentPaths = std::array<TQBezierPath, kTQComponentCount>;

// The six component curves through keyframes sorted by time; nothing for fewer than two.
// Tangents: flat at both ends and at local extremes (or values equal to a neighbour), the
// neighbours' secant elsewhere; handle lengths are the smoothness times the segment's span.
std::optional<TQComponentPaths> tqBuildComponentPaths(const std::vector<TQKeyframeSample> &keyframes);

// The time tolerance of the search: half a frame, at least 0.01 s. A frame rate that is
// missing, not a number or at most 0.5 (which would give a tolerance of a second or more and
// stop every search at its start) gives 0.01 s.
float tqSearchTolerance(double framesPerSecond);

// The position along `path` whose time is close to `attributeTime`: bisection until two
// successive probes lie at most `tolerance` apart in time; the last probe is the answer. No
// search (position 0) for a tolerance of 1 s or more.
float tqPositionForTime(const TQBezierPath &path, double attributeTime, float tolerance);

// The component whose curve drives the time search: x for numbers, points, rects and
// colours; width for sizes and scales; the first present one for vectors; -1 otherwise.
int tqSearchComponent(int type, int vectorType);

// An interpolated value at attribute time `attributeTime`: the search on the driving curve,
// then every component read at the position found.
QVariant tqInterpolatedValue(const TQComponentPaths &paths, int type, int vectorType, double attributeTime, float tolerance);

// --- Values ---------------------------------------------------------------------------------

// The value of a type built from components read at one position (number, point, rect, size,
// scale, vector by sub-type, colour); an invalid QVariant for the types that are not built so.
QVariant tqValueFromComponents(int type, int vectorType, const TQComponents &components);

// The component of a value as a keyframe reads it (a missing value, or a component the type
// lacks, reads 0). For a point "width" and "height" read x and y again; for a colour red and
// green; for a vector its third and fourth values.
float tqComponentOfValue(int type, const QVariant &value, int component);
TQComponents tqComponentsOfValue(int type, const QVariant &value);

// The value after writing one component, or nothing when the write changes nothing for the
// type (a dash in the table, or a vector component that is already within 1e-7).
std::optional<QVariant> tqValueBySettingComponent(int type, const QVariant &value, int component, float newValue);

// A vector with component `index` replaced by f: without a vector, a four-component vector of
// zeros with that component set; the same vector when the component is already within 1e-7 of
// f or when the index lies beyond its count.
QVariant tqVectorByReplacingComponent(const QVariant &vector, int index, float f);

// --- Handles --------------------------------------------------------------------------------

// The handle point of a location on the rect (x, y, w, h): corners 1 to 4 anticlockwise from
// the lower left, edge middles 5 (left), 6 (right), 7 (bottom), 8 (top), centre 9; 0 and any
// unknown location answer like 1.
Point tqPointForLocation(const Rect &rect, int location);

// A usable output extent for scale handles: finite, no origin coordinate above the largest
// single-precision number, not empty.
bool tqIsUsableExtent(const Rect &extent);

// The handle locations a value offers, ascending. `outputExtent` is the graphic's output image
// extent (nothing when it has no image); only scale handles need it.
std::vector<int> tqPointValueLocations(int type, int vectorType, const std::optional<Rect> &outputExtent);
// Where the handle at `location` lies for `value`, in the attribute's own coordinates.
Point tqPointValueForValue(int type, int vectorType, const QVariant &value, int location, const std::optional<Rect> &outputExtent);
// The value that puts the handle at `location` on `point`, or nothing when nothing changes.
std::optional<QVariant> tqValueBySettingPoint(int type, int vectorType, const QVariant &value, Point point, int location,
                                              const std::optional<Rect> &outputExtent);

// Flips a negative width or height, moving the origin by it.
Rect tqNormalizedRect(const Rect &rect);

} // namespace tq
