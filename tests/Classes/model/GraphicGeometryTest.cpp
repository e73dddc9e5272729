/*
 * Checks the pure geometry functions for graphics without a document: the transform from a graphic
 * to its track, the step from the track to the scene, the choice of rendering through an
 * accumulator, and the size of posters. Expected points are worked out by hand or with a small
 * rotation helper and compared after conversion to the engine's matrix, because that is where the
 * image finally lands. Scale comes first, then rotation about the scaled centre, then the offset.
 * A scaled track complicates this, since its scale ends up inside the rotation.
 */
#include "Classes/model/TQGraphicGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tq;

namespace {

// Its centre (640, 360) is the point that infinite images turn about.
const Size kScene(1280, 720);

// Where the image engine puts a point of the graphic's image under a transform object.
Point engineMap(const AffineTransform &t, Point p) { return t.toEngineMatrix().map(p); }

// The tolerance is needed because angles are passed as float while the expected points are
// computed in double.
void expectNear(Point a, Point b)
{
    EXPECT_NEAR(a.x, b.x, 1e-3);
    EXPECT_NEAR(a.y, b.y, 1e-3);
}

// Turns counter-clockwise for positive radians when y points up. The tests pass the negated angle,
// since a positive graphic angle turns the other way in the engine.
Point rotate(Point p, double radians)
{
    return {p.x * std::cos(radians) - p.y * std::sin(radians), p.x * std::sin(radians) + p.y * std::cos(radians)};
}

} // namespace

TEST(GraphicGeometry, ScaleAndOffsetForImagesAndAttributeValues)
{
    // No extent function is given here; that is allowed because the angle is 0 and no centre is
    // needed.
    const auto t = [](const QString &key, bool image) {
        return tqGraphicTransform(key, image, Size(2, 2), 0, Point(10, 20), nullptr, kScene);
    };
    // Scale, then offset: 1 * 2 + 10 = 12 and 1 * 2 + 20 = 22.
    expectNear(engineMap(t({}, true), {1, 1}), {12, 22});
    // Values already in the parent's coordinates, the scale value itself, any other value.
    for (const char *key : {"offset", "origin", "frame", "startPoint"})
        EXPECT_TRUE(t(key, false).isIdentity()) << key;
    // The scale value must not be scaled by itself, so it gets the offset alone: 1 + 10 and 1 +
    // 20.
    expectNear(engineMap(t("scale", false), {1, 1}), {11, 21});
    expectNear(engineMap(t("ciFilter.inputCenter", false), {1, 1}), {12, 22});
    EXPECT_TRUE(tqGraphicTransform({}, true, Size(1, 1), 0, Point(), nullptr, kScene).isIdentity());
}

TEST(GraphicGeometry, RotationTurnsTheImageAboutItsScaledCentre)
{
    const double angle = std::numbers::pi / 2;
    bool asked = false;
    // Records whether it was called, because working out an extent should be left undone when
    // nothing rotates.
    const auto extent = [&] {
        asked = true;
        return Rect(0, 0, 100, 50);
    };
    const AffineTransform t = tqGraphicTransform({}, true, Size(2, 1), float(angle), Point(5, 7), extent, kScene);
    EXPECT_TRUE(asked);
    const Point c(100, 25); // the centre (50, 25) scaled by (2, 1)
    for (Point p : {Point(0, 0), Point(50, 25), Point(100, 50), Point(13, 41)}) {
        const Point scaled(2 * p.x, p.y);
        // Worked for (0, 0): relative to the centre it is (-100, -25), the quarter turn gives
        // (-25, 100), adding the centre gives (75, 125), and the offset leads to (80, 132).
        const Point r = rotate(Point(scaled.x - c.x, scaled.y - c.y), -angle);
        expectNear(engineMap(t, p), Point(r.x + c.x + 5, r.y + c.y + 7));
    }
    // Attribute values never rotate, and their extent is never needed.
    asked = false;
    const AffineTransform value = tqGraphicTransform("ciFilter.inputCenter", false, Size(2, 1), float(angle), Point(5, 7), extent, kScene);
    EXPECT_FALSE(asked);
    // Scale and offset without the angle: 2 * 1 + 5 = 7 and 1 + 7 = 8.
    expectNear(engineMap(value, {1, 1}), {7, 8});

    // An infinite image (a generator) turns about the scene's centre.
    const AffineTransform g = tqGraphicTransform({}, true, Size(1, 1), float(angle), Point(), [] { return Rect::infinite(); }, kScene);
    expectNear(engineMap(g, {640, 360}), {640, 360});
    // The point lies 100 above the centre and lands 100 to the right of it, so this also fixes the
    // direction of the turn.
    expectNear(engineMap(g, {640, 460}), {740, 360});
}

TEST(GraphicGeometry, RotatedGraphicOnATrackScaledTwoByOne)
{
    const double angle = 0.3;
    const Size s(1.5, 0.5);
    const Point o(10, -4), trackOrigin(100, 30);
    const Rect extent(0, 0, 80, 60);
    const AffineTransform toTrack = tqGraphicTransform({}, true, s, float(angle), o, [&] { return extent; }, kScene);
    const AffineTransform track = tqGraphicTransform({}, true, Size(2, 1), 0, Point(), nullptr, kScene);
    const AffineTransform toGlobal = tqAppendTrackTransform(toTrack, &track, trackOrigin, {});

    // p -> R.S.Ks.p + Ks.(c - R.c + o) + Ko: the composition of transform objects seen through
    // the engine conversion (the track's scale lands inside the rotation).
    const Point c(s.width * extent.midX(), s.height * extent.midY());
    const auto R = [&](Point p) { return rotate(p, -angle); };
    const Point Rc = R(c);
    for (Point p : {Point(0, 0), Point(40, 30), Point(80, 60), Point(-7, 19)}) {
        // The track's scale multiplies the point before the rotation, while the shift below is
        // multiplied after it. Scaling the rotated point instead would skew the expected result.
        const Point sk(s.width * 2 * p.x, s.height * 1 * p.y);
        const Point lin = R(sk);
        const Point shift(2 * (c.x - Rc.x + o.x), 1 * (c.y - Rc.y + o.y));
        expectNear(engineMap(toGlobal, p), Point(lin.x + shift.x + trackOrigin.x, lin.y + shift.y + trackOrigin.y));
    }
    // The inverse is the transform object's inverse.
    AffineTransform fromGlobal = toGlobal;
    // Inverts in place and reports failure, as for a scale of 0, so it works on a copy and the
    // forward transform stays available.
    ASSERT_TRUE(fromGlobal.invert());
    expectNear(fromGlobal.transformPoint(toGlobal.transformPoint({12, 34})), {12, 34});

    // Unrotated, the scene mapping is the graphic's followed by the track's scale and origin.
    const AffineTransform flat = tqAppendTrackTransform(tqGraphicTransform({}, true, s, 0, o, nullptr, kScene), &track, trackOrigin, {});
    // In numbers: x is 2 * (6 + 10) + 100 = 132 and y is 3 - 4 + 30 = 29.
    expectNear(engineMap(flat, {4, 6}), Point(2 * (1.5 * 4 + 10) + 100, 0.5 * 6 - 4 + 30));
}

TEST(GraphicGeometry, TrackOriginMovesEveryAttributeButOrigin)
{
    const AffineTransform none;
    // No track transform is passed, so just the track's origin could move the point, and for this
    // key it must not.
    expectNear(engineMap(tqAppendTrackTransform(none, nullptr, {100, 0}, "origin"), {5, 5}), {5, 5});
    expectNear(engineMap(tqAppendTrackTransform(none, nullptr, {100, 0}, "offset"), {5, 5}), {105, 5});
    expectNear(engineMap(tqAppendTrackTransform(none, nullptr, {100, 0}, {}), {5, 5}), {105, 5});
}

TEST(GraphicGeometry, AccumulatorOnlyForRotatedGraphicsWithEffects)
{
    const Image finite = Image::constantColor({1, 0, 0, 1}).cropped(Rect(0, 0, 10, 10));
    const Image infinite = Image::constantColor({1, 0, 0, 1});
    // The sign of the angle does not count, and the limit lies between 0.005 and 0.02. Effects and
    // a finite image are needed as well; an empty image counts as not needing one.
    EXPECT_FALSE(tqNeedsAccumulator(0.005f, true, finite));
    EXPECT_TRUE(tqNeedsAccumulator(0.02f, true, finite));
    EXPECT_TRUE(tqNeedsAccumulator(-0.02f, true, finite));
    EXPECT_FALSE(tqNeedsAccumulator(0.02f, false, finite));
    EXPECT_FALSE(tqNeedsAccumulator(0.02f, true, infinite));
    EXPECT_FALSE(tqNeedsAccumulator(0.02f, true, Image()));
}

TEST(GraphicGeometry, PosterSizes)
{
    // One side under 10 is enough to refuse a poster, however long the other side is.
    EXPECT_FALSE(tqPosterGeometry(Rect(0, 0, 5, 200)));
    EXPECT_FALSE(tqPosterGeometry(Rect(0, 0, 200, 9.5)));
    EXPECT_FALSE(tqPosterGeometry(Rect::null()));
    const auto big = tqPosterGeometry(Rect(0, 0, 1000, 600));
    ASSERT_TRUE(big);
    // 400 / 1000 = 0.4, and the height follows with 600 * 0.4 = 240. For a width of 700 the factor
    // would be about 0.57, more than a half, so that picture keeps its size and origin.
    EXPECT_DOUBLE_EQ(big->scale, 0.4);
    EXPECT_EQ(big->rect, Rect(0, 0, 400, 240));
    const auto medium = tqPosterGeometry(Rect(10, 20, 700, 500));
    ASSERT_TRUE(medium);
    EXPECT_DOUBLE_EQ(medium->scale, 1.0);
    EXPECT_EQ(medium->rect, Rect(10, 20, 700, 500));
    const auto endless = tqPosterGeometry(Rect::infinite());
    ASSERT_TRUE(endless);
    // An infinite extent has no size to scale, so a fixed square stands in for it.
    EXPECT_EQ(endless->rect, Rect(0, 0, 512, 512));
    EXPECT_DOUBLE_EQ(endless->scale, 1.0);
}
