// The effect graph's arithmetic: box layout, knob places, press zones, resizing, zoom and its
// cap, and connection frames.
#include "Classes/effectgraph/TQNodeGraphGeometry.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

// Compares left, bottom, width and height apart within 1e-9, since values such as 30.5 - 18.3 have
// no exact binary form. The checks are non-fatal, so one call reports each side that is off,
// tagged with `what`.
void expectRect(const Rect &got, const Rect &want, const std::string &what)
{
    EXPECT_NEAR(got.minX(), want.minX(), 1e-9) << what;
    EXPECT_NEAR(got.minY(), want.minY(), 1e-9) << what;
    EXPECT_NEAR(got.width(), want.width(), 1e-9) << what;
    EXPECT_NEAR(got.height(), want.height(), 1e-9) << what;
}

TEST(NodeGeometry, BoxLayoutPictureTitleAndOutputKnob)
{
    // Worked for a 64-point box with y up: the layout loses 3 points at the right and 5 at top and
    // bottom, so it is 61 x 54 and its centre line is x = 30.5, from which the knob places below
    // are measured.
    const Rect b(0, 0, 64, 64);
    const Rect l = tqNodeLayoutRect(b);
    expectRect(l, Rect(0, 5, 61, 54), "layout");
    // Inset 3 vertically; the bottom 13 of that is the title, widened by 4 each side.
    expectRect(tqNodeTitleFrame(l), Rect(-4, 8, 69, 13), "title");
    expectRect(tqNodePictureFrame(l), Rect(0, 21, 61, 35), "picture");
    expectRect(tqNodeOutputKnobFrame(l), Rect(30.5 - 7, 0, 13, 11), "output knob");
    EXPECT_DOUBLE_EQ(tqNodeInputKnobY(b), 52);
}

TEST(NodeGeometry, InputKnobsSpreadAlongTheTop)
{
    const Rect l = tqNodeLayoutRect(Rect(0, 0, 64, 64));
    // With two or more knobs the left edges stand at multiples of layout width / (count + 2): 61 /
    // 4 = 15.25 gives 15.25 and 30.5, 61 / 5 = 12.2 gives 12.2, 24.4 and 36.6. A single knob is
    // instead centred, half its 12 points left of 30.5.
    struct Case {
        int count;
        std::vector<double> xs;
    };
    const Case cases[] = {
        {0, {}},
        {1, {30.5 - 6}},
        {2, {30.5 - 15.25, 30.5}},
        {3, {30.5 - 18.3, 30.5 - 6.1, 30.5 + 6.1}},
    };
    for (const Case &c : cases) {
        const std::vector<double> xs = tqNodeInputKnobXs(l, c.count, 12);
        // A fatal check, because the loop indexes the expected list by the size of the returned
        // one.
        ASSERT_EQ(xs.size(), c.xs.size()) << c.count;
        for (size_t i = 0; i < xs.size(); ++i)
            EXPECT_NEAR(xs[i], c.xs[i], 1e-9) << c.count << " knobs, knob " << i;
    }
}

TEST(NodeGeometry, PressZonesAndTheirResizeMasks)
{
    const Rect b(0, 0, 64, 64);
    struct Case {
        Point p;
        TQNodeBoxZone zone;
        unsigned mask;
    };
    // Points are y up, so y = 3 is near the bottom edge. The corner's mask is both edges' masks
    // combined, and the body's is 0, which means the press resizes nothing.
    const Case cases[] = {
        {{61, 32}, TQNodeBoxZone::RightEdge, kTQNodeResizeWidth},     // 3 inside the right edge, mid-height
        {{61, 3}, TQNodeBoxZone::Corner, kTQNodeResizeWidth | kTQNodeResizeHeight},
        {{30, 3}, TQNodeBoxZone::BottomEdge, kTQNodeResizeHeight},
        {{30, 32}, TQNodeBoxZone::Body, 0},
        {{61, 62}, TQNodeBoxZone::Body, 0},                           // above the right edge's top inset
        {{57, 32}, TQNodeBoxZone::Body, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tqNodeBoxZoneAtPoint(b, c.p), c.zone) << c.p.x << "," << c.p.y;
        EXPECT_EQ(tqNodeResizeMaskForZone(c.zone), c.mask) << c.p.x << "," << c.p.y;
    }
    // Small boxes: the zones are a quarter of a side.
    EXPECT_EQ(tqNodeBoxZoneAtPoint(Rect(0, 0, 16, 16), Point(13, 8)), TQNodeBoxZone::RightEdge);
    // A quarter of 16 is 4, so the right zone starts at x = 12: 13 lies in it and 11 does not.
    EXPECT_EQ(tqNodeBoxZoneAtPoint(Rect(0, 0, 16, 16), Point(11, 8)), TQNodeBoxZone::Body);
}

TEST(NodeGeometry, ResizingFollowsThePointerWithinItsFloorAndCap)
{
    const Size start(64, 64);
    const Point press(100, 100);
    struct Case {
        Point now;
        unsigned mask;
        Size size;
    };
    // The size is the start plus the pointer's travel since the press, on the masked axes only: 64
    // + 20 = 84 and 64 + 30 = 94. Travel of -90 would give -26 and is held at 30; travel of 4900
    // is held at 2045.
    const Case cases[] = {
        {{120, 130}, kTQNodeResizeWidth, {84, 64}},
        {{120, 130}, kTQNodeResizeHeight, {64, 94}},    // moving down makes the box taller
        {{120, 130}, kTQNodeResizeWidth | kTQNodeResizeHeight, {84, 94}},
        {{10, 10}, kTQNodeResizeWidth | kTQNodeResizeHeight, {30, 30}},
        {{5000, 5000}, kTQNodeResizeWidth | kTQNodeResizeHeight, {2045, 2045}},
    };
    for (const Case &c : cases) {
        const Size s = tqNodeResizedSize(start, press, c.now, c.mask);
        EXPECT_DOUBLE_EQ(s.width, c.size.width) << c.now.x << " mask " << c.mask;
        EXPECT_DOUBLE_EQ(s.height, c.size.height) << c.now.x << " mask " << c.mask;
    }
}

TEST(NodeGeometry, ZoomRoundsStopsAt25AndNeverReachesTheSideLimit)
{
    struct Case {
        double side;
        std::optional<double> out, in;
    };
    // Zoom divides or multiplies by 1.5 and rounds halves up, as in 39 * 1.5 = 58.5 to 59. An
    // empty optional means that the step is refused and the caller keeps its size, not that the
    // side is clamped.
    const Case cases[] = {
        {37, std::nullopt, 56}, // 37 / 1.5 rounds to 25, not above 25
        {39, 26, 59},
        {64, 43, 96},
        {1363, 909, 2045},          // 2044.5 rounds to 2045, still below the limit
        {1364, 909, std::nullopt},  // 2046 would reach it: the size stays
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tqNodeZoomedOutSide(c.side), c.out) << c.side;
        EXPECT_EQ(tqNodeZoomedInSide(c.side), c.in) << c.side;
    }
}

TEST(NodeGeometry, ConnectionFrameSpansTheEndsWithItsMargins)
{
    // The margins are added on both sides of the span between the ends: 10 across and 5 down turn
    // a span of 0 x 100 into 20 x 110. A vertical connection thus still has a frame with some
    // width.
    expectRect(tqConnectionFrame(Point(100, 50), Point(100, 150), kTQConnectionFrameMarginX, kTQConnectionFrameMarginY),
               Rect(90, 45, 20, 110), "vertical connection");
    expectRect(tqConnectionFrame(Point(200, 150), Point(100, 50), kTQConnectionFrameMarginX, kTQConnectionFrameMarginY),
               Rect(90, 45, 120, 110), "ends in any order");
    expectRect(tqConnectionFrame(Point(0, 0), Point(10, 10), kTQConnectionDragMargin, kTQConnectionDragMargin), Rect(-5, -5, 20, 20),
               "while dragging");
}

} // namespace
} // namespace tq
