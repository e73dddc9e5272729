/*
 * Checks how keyframe samples turn into curves and how attribute values are read from and written
 * back to those curves. Samples become one Bezier path per component, with time on x and the value
 * on y; a bisection finds the path position for a given time, and the values found there are
 * assembled into a number, point, rect, colour or vector according to the attribute type. The
 * later tests leave the curves and cover the mapping between typed values, their component slots
 * and the handles a user drags. The tests share no state beyond two small helpers, so they can run
 * in any order.
 */
#include "Classes/model/TQKeyframeCurves.h"

#include "Platform/Base/Color.h"
#include "Platform/Base/Vector.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tq;

namespace {

// Gives all components the same value, so a test may look at any component's curve and expect the
// same numbers. The default smoothness of 0.5 puts the control points halfway to the neighbouring
// keyframe.
TQKeyframeSample key(double time, float value, float smoothness = 0.5f)
{
    TQKeyframeSample k;
    k.time = time;
    k.smoothness = smoothness;
    k.components.fill(value);
    return k;
}

// Reads the value as a number attribute, which takes a single component. The paths must come from
// a successful build, as callers dereference the result before passing it here.
double numberAt(const TQComponentPaths &paths, double time, float tolerance)
{
    return tqInterpolatedValue(paths, TQNumberAttributeType, 0, time, tolerance).toDouble();
}

} // namespace

TEST(KeyframeCurves, PointAtPositionIsSpreadEvenlyOverSegments)
{
    // Two segments of very different lengths: a position picks the segment by count alone.
    TQBezierPath path({0, 0});
    // The control points lie on the segment's own ends, so the curve is a straight line and its
    // local middle is exactly the midpoint of the two ends.
    path.curveTo({1, 1}, {0, 0}, {1, 1});       // straight, short
    path.curveTo({101, 11}, {1, 1}, {101, 11}); // straight, long
    struct Case {
        float position;
        // Two segments give each one half of the range 0 to 1. Position 0.75 is therefore halfway
        // into the second segment: ((1 + 101) / 2, (1 + 11) / 2) = (51, 6). Positions below 0 or
        // above 1 give the first or the last point.
        TQCurvePoint expected;
    } cases[] = {
        {-1.0f, {0, 0}}, {0.0f, {0, 0}}, {0.25f, {0.5f, 0.5f}}, {0.5f, {1, 1}}, {0.75f, {51, 6}}, {1.0f, {101, 11}}, {7.0f, {101, 11}},
    };
    for (const Case &c : cases) {
        const TQCurvePoint p = path.pointAtPosition(c.position);
        EXPECT_NEAR(p.x, c.expected.x, 1e-4) << c.position;
        EXPECT_NEAR(p.y, c.expected.y, 1e-4) << c.position;
    }
    // A path without segments has nothing to pick from and answers with its start point for any
    // position tried here.
    EXPECT_EQ(TQBezierPath({3, 4}).pointAtPosition(0.7f), (TQCurvePoint{3, 4}));
    // NaN fails every ordered comparison, so a plain range clamp may let it through to the segment
    // index. It has to end at the start point.
    EXPECT_EQ(path.pointAtPosition(std::nanf("")), (TQCurvePoint{0, 0}));
}

TEST(KeyframeCurves, CurvesFollowSmoothnessAndNeighbours)
{
    // One keyframe spans no time, so at least two are needed before there is a curve. Callers must
    // test the result before using it.
    EXPECT_FALSE(tqBuildComponentPaths({}));
    EXPECT_FALSE(tqBuildComponentPaths({key(0, 1)}));

    // Default smoothness: both control points at the middle time, flat at both ends.
    auto paths = tqBuildComponentPaths({key(0, 0), key(2, 10)});
    ASSERT_TRUE(paths);
    // This reference points into paths, which is assigned again further down, so it must not be
    // used after the next build.
    const TQBezierPath::Segment &s = (*paths)[kTQComponentX].segment(0);
    EXPECT_EQ(s.control1, (TQCurvePoint{1, 0}));
    EXPECT_EQ(s.control2, (TQCurvePoint{1, 10}));

    // 0, 5, 10: the middle keyframe lies on a monotone stretch and takes the secant slope 5.
    paths = tqBuildComponentPaths({key(0, 0), key(1, 5), key(2, 10)});
    ASSERT_TRUE(paths);
    for (int c = 0; c < kTQComponentCount; ++c) {
        // The slope is (10 - 0) / (2 - 0) = 5. Each control point is 0.5 s away from the middle
        // keyframe, so its value is 5 - 0.5 * 5 = 2.5 before it and 5 + 0.5 * 5 = 7.5 after it.
        EXPECT_EQ((*paths)[std::size_t(c)].segment(0).control2, (TQCurvePoint{0.5f, 2.5f}));
        EXPECT_EQ((*paths)[std::size_t(c)].segment(1).control1, (TQCurvePoint{1.5f, 7.5f}));
    }

    // The slope is per component: x is monotone at the middle keyframe, y has a maximum there.
    TQKeyframeSample a = key(0, 0), b = key(1, 5), c = key(2, 10);
    // In y the values run 0, 20, 10. A secant slope at the middle would push the curve above 20,
    // so the tangent there is flat and the control point keeps the value 20, while x still gets
    // 7.5.
    b.components[kTQComponentY] = 20;
    paths = tqBuildComponentPaths({a, b, c});
    EXPECT_EQ((*paths)[kTQComponentX].segment(1).control1, (TQCurvePoint{1.5f, 7.5f}));
    EXPECT_EQ((*paths)[kTQComponentY].segment(1).control1, (TQCurvePoint{1.5f, 20.0f}));
}

TEST(KeyframeCurves, SearchToleranceFollowsTheFrameRate)
{
    struct Case {
        double fps;
        // Half a frame in seconds, but at least 0.01: 25 fps gives 0.5 / 25 = 0.02, while 120 fps
        // would give about 0.004 and is raised to 0.01. A result of one second or more, as from
        // 0.5 fps, falls back to 0.01 too, whereas 0.6 fps stays just below at about 0.83.
        float tolerance;
    } cases[] = {
        {25, 0.02f}, {30, float(0.5 / 30)}, {50, 0.01f}, {120, 0.01f}, {0.6, float(0.5 / 0.6)},
        // Missing or tiny frame rates would stop every search at the first keyframe.
        {0, 0.01f}, {0.5, 0.01f}, {0.25, 0.01f}, {-25, 0.01f}, {std::nan(""), 0.01f},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(tqSearchTolerance(c.fps), c.tolerance) << c.fps;
}

TEST(KeyframeCurves, ValuesAlongTheCurves)
{
    const float e25 = tqSearchTolerance(25);

    // Smooth: near the middle at 1 s (the search stops at a probe close to 1.01 s), near 0 at 0.
    auto smooth = tqBuildComponentPaths({key(0, 0), key(2, 10)});
    // The curve is steepest in the middle, about 10 per second against a mean of 5. A time that is
    // off by up to 0.02 s can thus move the value by 0.2, which is why this margin is wider than
    // those at the flat ends.
    EXPECT_NEAR(numberAt(*smooth, 1.0, e25), 5.0, 0.25);
    EXPECT_NEAR(numberAt(*smooth, 0.0, e25), 0.0, 0.05);
    EXPECT_NEAR(numberAt(*smooth, 2.0, e25), 10.0, 0.05);

    // Smoothness 0 on both keyframes: the straight line, exactly at the time the search found.
    auto linear = tqBuildComponentPaths({key(0, 0, 0), key(2, 10, 0)});
    for (double t : {0.1, 0.5, 1.0, 1.37, 1.9}) {
        // The search is inexact in time, but the value must match the time it did find. Checking
        // the two separately allows 0.04 s for the time while the value on the line, 5 * found, is
        // held to 1e-4.
        const float p = tqPositionForTime((*linear)[kTQComponentX], t, e25);
        const float found = (*linear)[kTQComponentX].timeAtPosition(p);
        EXPECT_NEAR(found, t, 2 * e25) << t;
        EXPECT_NEAR((*linear)[kTQComponentX].valueAtPosition(p), 5.0f * found, 1e-4) << t;
    }

    // 0, 10, 0: the maximum is flat and the curve never overshoots it.
    auto peak = tqBuildComponentPaths({key(0, 0), key(1, 10), key(2, 0)});
    // Starts below every value the curve can take. The loop then samples 0 to 2 s in steps of
    // 0.005 s, finer than the search tolerance, so the peak at 1 s is not stepped over.
    double highest = -1;
    for (int i = 0; i <= 400; ++i)
        highest = std::max(highest, numberAt(*peak, i * 0.005, 0.01f));
    EXPECT_LE(highest, 10.0);
    EXPECT_GT(highest, 9.9);

    // Without a frame rate the search still runs at 0.01 s and the value moves.
    EXPECT_NEAR(numberAt(*smooth, 1.0, tqSearchTolerance(0)), 5.0, 0.2);
    // A tolerance of a second or more means no search: the first keyframe's value.
    EXPECT_EQ(numberAt(*smooth, 1.5, 1.0f), 0.0);
}

TEST(KeyframeCurves, SmoothnessOutsideTheUnitRangeIsClamped)
{
    // Smoothness 3 would put control points beyond the neighbours, time would run backwards
    // and the bisection would settle on the wrong side. Clamped, it behaves as smoothness 1.
    auto wild = tqBuildComponentPaths({key(0, 0, 3), key(1, 5, 3), key(2, 10, -2)});
    auto tame = tqBuildComponentPaths({key(0, 0, 1), key(1, 5, 1), key(2, 10, 0)});
    // The step 0.125 is exact in binary, so t reaches 2.0 without rounding and the last keyframe
    // is included.
    for (double t = 0; t <= 2.0; t += 0.125)
        EXPECT_DOUBLE_EQ(numberAt(*wild, t, 0.01f), numberAt(*tame, t, 0.01f)) << t;
    const TQBezierPath &x = (*wild)[kTQComponentX];
    // The bisection needs time that never decreases along the path, otherwise it could discard the
    // half holding the answer. Equal neighbours are allowed, since control points may coincide in
    // time.
    float previous = x.timeAtPosition(0);
    for (int i = 1; i <= 200; ++i) {
        const float now = x.timeAtPosition(i / 200.0f);
        EXPECT_GE(now, previous);
        previous = now;
    }
}

TEST(KeyframeCurves, ValuesAreBuiltPerType)
{
    // Both keyframes hold the same numbers, so the curves are flat and the result does not depend
    // on where the search stops. The values 1 to 6 differ per slot, so each result shows which
    // slots its type reads: 1 and 2 for the location, 5 and 6 for the size.
    TQKeyframeSample a, b;
    a.time = 0;
    b.time = 1;
    a.components = {1, 2, 3, 4, 5, 6};
    b.components = {1, 2, 3, 4, 5, 6};
    auto paths = tqBuildComponentPaths({a, b});
    // Holds paths by reference, so it reads whatever paths contains at the time of the call.
    const auto at = [&](int type, int vectorType = 0) { return tqInterpolatedValue(*paths, type, vectorType, 0.5, 0.01f); };
    EXPECT_EQ(at(TQNumberAttributeType).toDouble(), 1.0);
    EXPECT_EQ(at(TQPointAttributeType).value<Point>(), Point(1, 2));
    EXPECT_EQ(at(TQRectAttributeType).value<Rect>(), Rect(1, 2, 5, 6));
    EXPECT_EQ(at(TQSizeAttributeType).value<Size>(), Size(5, 6));
    EXPECT_EQ(at(TQScaleAttributeType).value<Size>(), Size(5, 6));
    EXPECT_EQ(at(TQColorAttributeType).value<Color>(), Color(1, 2, 3, 4));
    EXPECT_EQ(at(TQVectorAttributeType, TQVectorTypeGeneric).value<Vector>(), (Vector{1, 2, 3, 4}));
    // The vector type decides how many components come out and from which slots. A rectangle skips
    // the third and fourth slots and takes its extent from the size slots, as a Rect does.
    EXPECT_EQ(at(TQVectorAttributeType, TQVectorTypePosition).value<Vector>(), (Vector{1, 2}));
    EXPECT_EQ(at(TQVectorAttributeType, TQVectorTypePosition3D).value<Vector>(), (Vector{1, 2, 3}));
    EXPECT_EQ(at(TQVectorAttributeType, TQVectorTypeRectangle).value<Vector>(), (Vector{1, 2, 5, 6}));
    // Types without a numeric form give an invalid QVariant rather than a zero, so callers can
    // tell "no value" from a value of 0.
    EXPECT_FALSE(at(TQStringAttributeType).isValid());
    EXPECT_FALSE(at(TQBooleanAttributeType).isValid());
    // Scale lives in the size slots, so its search component is the width. The -1 is not an index
    // and must be checked before it is used to pick a path.
    EXPECT_EQ(tqSearchComponent(TQScaleAttributeType, 0), kTQComponentWidth);
    EXPECT_EQ(tqSearchComponent(TQImageAttributeType, 0), -1);
}

TEST(KeyframeCurves, HandleLocationsAndPoints)
{
    // The right edge is 10 + 100 = 110, the bottom 20 + 50 = 70 and the centre (60, 45). Locations
    // 1 to 4 are corners, 5 to 8 edge middles and 9 the centre; 0 and the unknown 42 fall back to
    // the origin.
    const QVariant rect = QVariant::fromValue(Rect(10, 20, 100, 50));
    struct Case {
        int location;
        Point expected;
    } cases[] = {{0, {10, 20}}, {1, {10, 20}}, {2, {110, 20}}, {3, {110, 70}}, {4, {10, 70}},
                 {5, {10, 45}}, {6, {110, 45}}, {7, {60, 20}}, {8, {60, 70}}, {9, {60, 45}}, {42, {10, 20}}};
    for (const Case &c : cases)
        EXPECT_EQ(tqPointValueForValue(TQRectAttributeType, 0, rect, c.location, std::nullopt), c.expected) << c.location;

    const std::vector<int> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(tqPointValueLocations(TQPointAttributeType, 0, std::nullopt), std::vector<int>{1});
    EXPECT_EQ(tqPointValueLocations(TQRectAttributeType, 0, std::nullopt), nine);
    EXPECT_EQ(tqPointValueLocations(TQVectorAttributeType, TQVectorTypeRectangle, std::nullopt), nine);
    EXPECT_EQ(tqPointValueLocations(TQVectorAttributeType, TQVectorTypePosition, std::nullopt), std::vector<int>{1});
    EXPECT_TRUE(tqPointValueLocations(TQVectorAttributeType, TQVectorTypeGeneric, std::nullopt).empty());
    EXPECT_TRUE(tqPointValueLocations(TQColorAttributeType, 0, std::nullopt).empty());

    // Scale handles stand on the scaled output extent, when the graphic has a usable one.
    const QVariant scale = QVariant::fromValue(Size(2, 0.5));
    const Rect extent(0, 0, 100, 100);
    EXPECT_EQ(tqPointValueLocations(TQScaleAttributeType, 0, extent), std::vector<int>{3});
    EXPECT_EQ(tqPointValueForValue(TQScaleAttributeType, 0, scale, 3, extent), Point(200, 50));
    // An extent is unusable when it is missing, infinite, without width, or beyond the float
    // range, which ends near 3.4e38. The scale then has no handles, and asking for a point returns
    // the two factors themselves.
    for (const std::optional<Rect> &none : {std::optional<Rect>(), std::optional<Rect>(Rect::infinite()),
                                            std::optional<Rect>(Rect(0, 0, 0, 10)), std::optional<Rect>(Rect(1e39, 0, 5, 5))}) {
        EXPECT_TRUE(tqPointValueLocations(TQScaleAttributeType, 0, none).empty());
        EXPECT_EQ(tqPointValueForValue(TQScaleAttributeType, 0, scale, 3, none), Point(2, 0.5));
    }

    const QVariant position = QVariant::fromValue(Vector{7, 8});
    // A position has a single point, so the location is ignored, here 5. A rectangle vector uses
    // it like a Rect: location 3 is (10 + 40, 10 + 40).
    EXPECT_EQ(tqPointValueForValue(TQVectorAttributeType, TQVectorTypePosition, position, 5, std::nullopt), Point(7, 8));
    EXPECT_EQ(tqPointValueForValue(TQVectorAttributeType, TQVectorTypeRectangle, QVariant::fromValue(Vector{10, 10, 40, 40}), 3, std::nullopt),
              Point(50, 50));
    EXPECT_EQ(tqPointValueForValue(TQVectorAttributeType, TQVectorTypeGeneric, position, 1, std::nullopt), Point());
    EXPECT_EQ(tqPointValueForValue(TQPointAttributeType, 0, QVariant::fromValue(Point(3, 4)), 7, std::nullopt), Point(3, 4));
    EXPECT_EQ(tqPointValueForValue(TQSizeAttributeType, 0, QVariant::fromValue(Size(3, 4)), 7, std::nullopt), Point(3, 4));
    EXPECT_EQ(tqPointValueForValue(TQRectAttributeType, 0, QVariant(), 3, std::nullopt), Point());
}

TEST(KeyframeCurves, ComponentsReadByType)
{
    struct Case {
        int type;
        QVariant value;
        // The last two slots are the size. Types without a separate size still fill them: points
        // and sizes repeat their pair, a vector repeats its third and fourth numbers, a colour its
        // first two. Strings are not parsed, and an invalid value reads as zeros.
        TQComponents expected;
    } cases[] = {
        {TQNumberAttributeType, 2.5, {2.5f, 0, 0, 0, 0, 0}},
        {TQPointAttributeType, QVariant::fromValue(Point(3, 4)), {3, 4, 0, 0, 3, 4}},
        {TQRectAttributeType, QVariant::fromValue(Rect(1, 2, 3, 4)), {1, 2, 0, 0, 3, 4}},
        {TQSizeAttributeType, QVariant::fromValue(Size(5, 6)), {5, 6, 0, 0, 5, 6}},
        {TQScaleAttributeType, QVariant::fromValue(Size(5, 6)), {5, 6, 0, 0, 5, 6}},
        {TQVectorAttributeType, QVariant::fromValue(Vector{1, 2, 3, 4}), {1, 2, 3, 4, 3, 4}},
        {TQColorAttributeType, QVariant::fromValue(Color(0.1f, 0.2f, 0.3f, 0.4f)), {0.1f, 0.2f, 0.3f, 0.4f, 0.1f, 0.2f}},
        {TQStringAttributeType, QStringLiteral("7"), {0, 0, 0, 0, 0, 0}},
        {TQPointAttributeType, QVariant(), {0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tqComponentsOfValue(c.type, c.value), c.expected) << c.type;
}

TEST(KeyframeCurves, ComponentsWrittenByType)
{
    const auto set = [](int type, const QVariant &value, int component, float f) { return tqValueBySettingComponent(type, value, component, f); };
    // An empty result means the type has no such component, which differs from a write that
    // changes nothing.
    EXPECT_FALSE(set(TQNumberAttributeType, 2.5, kTQComponentY, 1));
    EXPECT_EQ(set(TQNumberAttributeType, 2.5, kTQComponentX, 3)->toDouble(), 3.0);
    // For a point the width slot is another name for x, matching how points are read into both
    // pairs of slots.
    EXPECT_EQ(set(TQPointAttributeType, QVariant::fromValue(Point(3, 4)), kTQComponentWidth, 9)->value<Point>(), Point(9, 4));
    EXPECT_EQ(set(TQPointAttributeType, QVariant(), kTQComponentY, 9)->value<Point>(), Point(0, 9));
    const QVariant rect = QVariant::fromValue(Rect(10, 10, 50, 30));
    // A negative width is folded back into a positive one: from x = 10 a width of -20 reaches -10,
    // so the rect becomes x = -10, width 20.
    EXPECT_EQ(set(TQRectAttributeType, rect, kTQComponentWidth, -20)->value<Rect>(), Rect(-10, 10, 20, 30));
    EXPECT_EQ(set(TQRectAttributeType, rect, kTQComponentX, 5)->value<Rect>(), Rect(5, 10, 50, 30));
    EXPECT_EQ(set(TQScaleAttributeType, QVariant::fromValue(Size(2, 1)), kTQComponentY, 3)->value<Size>(), Size(2, 3));

    const QVariant two = QVariant::fromValue(Vector{3, 4});
    // A vector of two numbers is not extended by a write to z and comes back as it was. Without a
    // value the write starts from four zeros instead.
    EXPECT_EQ(set(TQVectorAttributeType, two, kTQComponentZ, 0.5f)->value<Vector>(), (Vector{3, 4}));
    EXPECT_EQ(set(TQVectorAttributeType, QVariant(), kTQComponentZ, 0.5f)->value<Vector>(), (Vector{0, 0, 0.5f, 0}));
    EXPECT_EQ(set(TQVectorAttributeType, two, kTQComponentX, 3)->value<Vector>(), (Vector{3, 4}));
    EXPECT_EQ(set(TQVectorAttributeType, two, kTQComponentX, 3.5f)->value<Vector>(), (Vector{3.5f, 4}));
    EXPECT_EQ(set(TQVectorAttributeType, QVariant::fromValue(Vector{1, 2, 3, 4}), kTQComponentHeight, 9)->value<Vector>(), (Vector{1, 2, 3, 9}));

    EXPECT_EQ(set(TQColorAttributeType, QVariant(), kTQComponentW, 0.4f)->value<Color>(), Color(0, 0, 0, 0.4f));
    // Colours accept no size slot when writing, even though reading a colour fills those slots.
    EXPECT_FALSE(set(TQColorAttributeType, QVariant::fromValue(Color(1, 0, 0, 1)), kTQComponentWidth, 0.5f));
    EXPECT_FALSE(set(TQBooleanAttributeType, true, kTQComponentX, 0));
}

TEST(KeyframeCurves, HandleDragsBecomeValues)
{
    const auto drag = [](int type, int vectorType, const QVariant &value, Point p, int location, std::optional<Rect> extent = {}) {
        return tqValueBySettingPoint(type, vectorType, value, p, location, extent);
    };
    const QVariant rect = QVariant::fromValue(Rect(0, 0, 100, 50));
    struct Case {
        int location;
        Point to;
        // The side or corner opposite the handle stays put. Dragging location 3 to (-20, 70) gives
        // width -20 from x = 0, folded to x = -20, width 20. Location 9 moves the whole rect: (60
        // - 50, 60 - 25) = (10, 35). Edge handles ignore the other axis, 0 acts like 1, and 12
        // changes nothing.
        Rect expected;
    } cases[] = {
        {3, {-20, 70}, {-20, 0, 20, 70}}, {9, {60, 60}, {10, 35, 100, 50}}, {0, {10, 10}, {10, 10, 90, 40}},
        {1, {10, 10}, {10, 10, 90, 40}},   {2, {90, 10}, {0, 10, 90, 40}},   {4, {10, 60}, {10, 0, 90, 60}},
        {5, {10, 99}, {10, 0, 90, 50}},    {6, {80, 99}, {0, 0, 80, 50}},    {7, {99, 10}, {0, 10, 100, 40}},
        {8, {99, 60}, {0, 0, 100, 60}},    {12, {1, 1}, {0, 0, 100, 50}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(drag(TQRectAttributeType, 0, rect, c.to, c.location)->value<Rect>(), c.expected) << c.location;

    // The fixed corner is (50, 50). Dragging the origin to x = 60 crosses it, so the width 50 - 60
    // = -10 is folded to x = 50, width 10.
    EXPECT_EQ(drag(TQVectorAttributeType, TQVectorTypeRectangle, QVariant::fromValue(Vector{10, 10, 40, 40}), {60, 20}, 1)->value<Vector>(),
              (Vector{50, 20, 10, 30}));
    // A position keeps just the two dragged numbers, while a 3D position carries its third number
    // over.
    EXPECT_EQ(drag(TQVectorAttributeType, TQVectorTypePosition, QVariant::fromValue(Vector{1, 2, 3}), {7, 8}, 1)->value<Vector>(), (Vector{7, 8}));
    EXPECT_EQ(drag(TQVectorAttributeType, TQVectorTypePosition3D, QVariant::fromValue(Vector{1, 2, 3}), {7, 8}, 1)->value<Vector>(), (Vector{7, 8, 3}));
    EXPECT_FALSE(drag(TQVectorAttributeType, TQVectorTypeGeneric, QVariant::fromValue(Vector{1, 2}), {7, 8}, 1));
    EXPECT_EQ(drag(TQPointAttributeType, 0, QVariant(), {7, 8}, 5)->value<Point>(), Point(7, 8));
    EXPECT_EQ(drag(TQSizeAttributeType, 0, QVariant(), {7, 8}, 5)->value<Size>(), Size(7, 8));

    // Scale: the horizontal factor follows the handle, the aspect is kept.
    const QVariant scale = QVariant::fromValue(Size(2, 1));
    const Rect extent(0, 0, 100, 50);
    // The new width factor is 150 / 100 = 1.5. The old aspect 1 / 2 gives the height factor 0.75;
    // the handle's y plays no part.
    EXPECT_EQ(drag(TQScaleAttributeType, 0, scale, {150, 0}, 3, extent)->value<Size>(), Size(1.5, 0.75));
    EXPECT_EQ(drag(TQScaleAttributeType, 0, scale, {150, 0}, 6, extent)->value<Size>(), Size(1.5, 0.75));
    EXPECT_EQ(drag(TQScaleAttributeType, 0, scale, {50, 0}, 1, extent)->value<Size>(), Size(0.5, 0.25));
    // A height factor of 0 has no aspect worth keeping, so both factors take the new value 50 /
    // 100.
    EXPECT_EQ(drag(TQScaleAttributeType, 0, QVariant::fromValue(Size(1, 0)), {50, 0}, 2, extent)->value<Size>(), Size(0.5, 0.5));
    // Without a usable extent there is nothing to divide by, so no value is returned and the
    // caller has to leave the scale alone.
    EXPECT_FALSE(drag(TQScaleAttributeType, 0, scale, {150, 0}, 3));
    EXPECT_FALSE(drag(TQScaleAttributeType, 0, scale, {150, 0}, 3, Rect::infinite()));
    EXPECT_FALSE(drag(TQColorAttributeType, 0, QVariant(), {1, 1}, 1));
}
