// The arrow tool driven with real presses and drags: selecting, moving, dragging handles into
// keyframes, the rubber band, resizing the scene from its zones, and the undo steps of each.
#include "CanvasEditingSupport.h"

#include "Classes/model/TQGraphic.h"
#include "Platform/Base/UserDefaults.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

using test::EditingFixture;

// The tests drive the arrow tool through an EditingFixture: they put pictures on its canvas, send
// clicks and drags given in scene points, and then read the model, the selection and the undo
// stack. f.settle() stands between a gesture and a look at the undo stack, so that a step is
// counted or named once its turn is over. The automatic-keyframes setting lives in the standard
// user defaults, which outlast a fixture, so a test that sets it removes it after its drag. The
// last test covers what the tools share: names, cursors and the zones that resize the scene.
const QString kAutoKeyframes = QStringLiteral("automaticallyCreateNewTimedValues");

TQGraphicAttribute *offsetOf(TQGraphic *g) { return g->graphicAttributeForKey("offset"); }
// The offset shown at the scene's time, whichever keyframe it comes from. Tests that care about
// the keyframes themselves read timedValuesSortedByTime(), since the shown value can change while
// the keyframe at time 0 keeps its own.
Point offsetAt(TQGraphic *g) { return offsetOf(g)->currentValue().value<Point>(); }

// The result is compared with the selection as an ordered list, so the order of the arguments
// counts: {a, b} does not equal {b, a}.
QVariantList variants(std::initializer_list<Object *> objects)
{
    QVariantList list;
    for (Object *o : objects)
        list.append(toVariant(o));
    return list;
}

TEST(ArrowTool, APressSelectsTheNextDragMovesAsOneNamedUndoStep)
{
    EditingFixture f;
    TQGraphic *g = f.picture(Point(20, 20));
    f.click(Point(40, 35));
    EXPECT_EQ(f.selections.selectedGraphicClips(), variants({g}));
    EXPECT_EQ(f.selections.selectedGraphicsTracks(), variants({g->track()}));
    EXPECT_EQ(offsetAt(g), Point(20, 20)) << "the selecting press moves nothing";
    EXPECT_FALSE(f.canvas.drawsLabels() == false) << "labels come back";

    f.settle();
    // Counted after the selecting click has settled, so the difference below is the drag's alone.
    const int steps = f.doc.undo.undoCount();
    // The drag has two movements, 10 to the right and then 10 right and 10 up, which add up to
    // (20, 10): the offset goes from (20, 20) to (40, 30), yet only one undo step may come of it.
    f.drag(Point(40, 35), {Point(50, 35), Point(60, 45)});
    EXPECT_EQ(offsetAt(g), Point(40, 30));
    f.settle();
    EXPECT_EQ(f.doc.undo.undoCount(), steps + 1);
    EXPECT_EQ(f.doc.undo.undoActionName(), "Move " + offsetOf(g)->localizedName());
    EXPECT_FALSE(f.canvas.existingInfoWin() && f.canvas.existingInfoWin()->isVisible()) << "the info window goes with the press";
    f.doc.undo.undo();
    EXPECT_EQ(offsetAt(g), Point(20, 20));
}

// Movements too small for a step are kept and added up, not dropped. At scale 5 each movement of
// two window points is 0.4 scene pixels: 0.4 and 0.8 change nothing, and 1.2 is applied whole.
// Applying every movement would already leave 20.8 after the first drag; forgetting the small ones
// would leave 20 after the second.
TEST(ArrowTool, SmallMovementsAddUpToOneStep)
{
    EditingFixture f;
    TQGraphic *g = f.picture(Point(20, 20));
    f.selectClip(g);
    f.canvas.setScale(5.0); // two window points are 0.4 scene pixels
    const QPoint handle = f.at(Point(20, 20));
    // The distances are meant in window points but drag() takes scene points, so each position is
    // converted back at the scale set above.
    const auto scenePoint = [&](int dx) { return f.canvas.convertPointFromWindow(QPointF(handle.x() + dx, handle.y())); };
    f.drag(scenePoint(0), {scenePoint(2), scenePoint(4)});
    EXPECT_EQ(offsetAt(g), Point(20, 20)) << "0.8 in all: no step";
    f.drag(scenePoint(0), {scenePoint(2), scenePoint(4), scenePoint(6)});
    EXPECT_NEAR(offsetAt(g).x, 21.2, 1e-5) << "one step of 1.2 at the third movement";
}

TEST(ArrowTool, HandleDragsEditTheKeyframeWithinTheToleranceOrMakeOneAsTheDefaultSays)
{
    struct Case {
        double time;
        bool autoKeyframes;
        std::vector<double> keyframeTimes; // after the drag
        Point valueAtZero;                 // of the keyframe at time 0 after the drag
    };
    // In the first case 0.009 is close enough to the keyframe at 0 to edit it, although automatic
    // keyframes are on. At 0.5 with the setting on, a second keyframe is made and the one at 0
    // stays at (20, 20). With the setting off, the only keyframe takes the new value, however far
    // away it is in time.
    for (const Case &c : {Case{0.009, true, {0}, {30, 20}}, Case{0.5, true, {0, 0.5}, {20, 20}}, Case{0.5, false, {0}, {30, 20}}}) {
        EditingFixture f;
        UserDefaults::standard().setBoolForKey(c.autoKeyframes, kAutoKeyframes);
        TQGraphic *g = f.picture(Point(20, 20));
        f.selectClip(g);
        f.doc.scene()->setTime(c.time);
        f.settle();
        f.drag(Point(20, 20), {Point(30, 20)});
        // Removed before the first ASSERT, which would leave the test at once and let the setting
        // leak into later tests.
        UserDefaults::standard().removeObjectForKey(kAutoKeyframes);
        std::vector<double> times;
        for (TQTimedValue *k : offsetOf(g)->timedValuesSortedByTime())
            times.push_back(k->globalTime());
        ASSERT_EQ(times.size(), c.keyframeTimes.size()) << c.time << " " << c.autoKeyframes;
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.keyframeTimes[i], 1e-9);
        EXPECT_EQ(offsetOf(g)->timedValuesSortedByTime().front()->pointValueForPointLocation(1), c.valueAtZero) << c.time;
        EXPECT_EQ(offsetAt(g), Point(30, 20)) << "the handle followed the pointer";
        EXPECT_EQ(f.selections.selectedGraphicClipAttributes(), variants({offsetOf(g)})) << "the dragged attribute is shown";
    }
}

// Between two keyframes with automatic keyframes off, the press's first step writes the current
// value into the nearest keyframe; every later step moves that same keyframe by its own step.
TEST(ArrowTool, ADragBetweenKeyframesMovesTheEditedKeyframeByTheDragExactly)
{
    EditingFixture f;
    UserDefaults::standard().setBoolForKey(false, kAutoKeyframes);
    TQGraphic *g = f.picture(Point(20, 20));
    f.selectClip(g);
    // Two keyframes, then stand between them.
    offsetOf(g)->setValueAtTime(QVariant::fromValue(Point(20, 20)), 0.0, true);
    offsetOf(g)->setValueAtTime(QVariant::fromValue(Point(60, 20)), 2.0, true);
    ASSERT_EQ(offsetOf(g)->timedValuesSortedByTime().size(), 2u);
    f.doc.scene()->setTime(0.5);
    f.settle();
    // Read from the attribute and not worked out, so the test does not depend on how values
    // between 20 and 60 are interpolated.
    const Point before = offsetAt(g);
    // Fetched before the drag, so the final check looks at this same keyframe object. It is the
    // one at time 0, which is 0.5 away while the other is 1.5 away.
    TQTimedValue *nearest = offsetOf(g)->closestTimedValueAtTime(0.5);
    ASSERT_TRUE(nearest);

    std::vector<Point> steps;
    // Eight movements, ending 160 to the right. An error made at each step would add up and show
    // against the tolerance of the last check.
    for (int x = 20; x <= 160; x += 20)
        steps.push_back(Point(before.x + x, before.y));
    f.drag(before, steps);
    UserDefaults::standard().removeObjectForKey(kAutoKeyframes);

    EXPECT_EQ(offsetOf(g)->timedValuesSortedByTime().size(), 2u) << "no keyframe made";
    EXPECT_NEAR(nearest->pointValueForPointLocation(1).x, before.x + 160, 1e-3)
        << "the edited keyframe holds the value shown at the press plus the whole drag";
}

TEST(ArrowTool, InfoDecimalsFollowTheMagnification)
{
    // The scales lie on both sides of each change: 1.4 still gives no decimals and 1.6 gives one,
    // 2.5 still gives one and 3.0 gives two. A scale below 1 gives 0, not a negative count.
    for (const auto &[scale, decimals] : {std::pair{1.0, 0}, {2.0, 1}, {3.0, 2}, {1.4, 0}, {1.6, 1}, {2.5, 1}, {0.25, 0}})
        EXPECT_EQ(TQArrowCanvasTool::decimalsForScale(scale), decimals) << scale;
}

// Each modifier is tried in one direction: Shift on the unselected b, which joins after a, and
// Ctrl on the selected a, which leaves b alone.
TEST(ArrowTool, ShiftOrCtrlTogglesAClipInTheSelection)
{
    EditingFixture f;
    TQGraphic *a = f.picture(Point(10, 10));
    TQGraphic *b = f.picture(Point(100, 10));
    f.click(Point(20, 20));
    f.click(Point(110, 20), Qt::ShiftModifier);
    EXPECT_EQ(f.selections.selectedGraphicClips(), variants({a, b}));
    f.click(Point(20, 20), Qt::ControlModifier);
    EXPECT_EQ(f.selections.selectedGraphicClips(), variants({b}));
}

TEST(ArrowTool, RubberBandSelectsTheTracksItMeetsAndCtrlTakesThemAway)
{
    EditingFixture f;
    TQGraphicsTrack *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
    f.picture(Point(10, 10), Size(40, 30), &t1);
    f.picture(Point(60, 10), Size(40, 30), &t2);
    f.picture(Point(110, 10), Size(40, 30), &t3);
    f.settle();
    // The first movement spans y 60 to 100 and meets no picture. The second spans x 5 to 75 and y
    // 15 to 100: it overlaps the first two pictures without enclosing either, which is enough, and
    // stops short of the third at x 110.
    f.drag(Point(5, 100), {Point(30, 60), Point(75, 15)});
    EXPECT_EQ(f.selections.selectedGraphicsTracks(), variants({t1, t2}));
    EXPECT_TRUE(f.canvas.selectionRect().isEmpty()) << "the band goes with the release";

    // This band ends at x 25, so it meets t1 alone and leaves t2 selected.
    f.drag(Point(5, 100), {Point(25, 15)}, Qt::ControlModifier);
    EXPECT_EQ(f.selections.selectedGraphicsTracks(), variants({t2})) << "the first track met was selected: Ctrl takes it away";

    f.click(Point(190, 140));
    EXPECT_TRUE(f.selections.selectedGraphicsTracks().isEmpty()) << "a click on empty canvas deselects";
}

TEST(ArrowTool, ResizeZonesDecideFirstAndTheSceneStaysAtLeastOnePixel)
{
    EditingFixture f;
    TQGraphic *g = f.picture(Point(150, 100));
    f.selectClip(g);
    struct Zone {
        Point at;
        bool width, height;
    };
    // At scale 1 the corner zone is 5 pixels wide and the edge zones 3.3 deep. So x 197 is past
    // 196.7 and changes the width, while 195.5 is not, and at y 75 it is far below the corner.
    for (const Zone &z : {Zone{{196, 146}, true, true}, Zone{{197, 71}, true, false}, Zone{{95, 147}, false, true},
                          Zone{{195.5, 75}, false, false}, Zone{{100, 140}, false, false}}) {
        MouseEvent e;
        e.windowPosition = f.canvas.convertPointToWindow(z.at);
        bool w = false, h = false;
        EXPECT_EQ(TQArrowCanvasTool::getShouldResizeScene(&w, &h, e, f.canvas), z.width || z.height) << z.at.x << "," << z.at.y;
        EXPECT_EQ(w, z.width);
        EXPECT_EQ(h, z.height);
    }

    f.settle();
    const int steps = f.doc.undo.undoCount();
    // The pointer goes out and returns to where it was pressed, so the size is back at its start
    // when the button is released.
    f.drag(Point(198, 148), {Point(204, 152), Point(198, 148)});
    f.settle();
    EXPECT_EQ(f.doc.scene()->width(), 200.0f);
    EXPECT_EQ(f.doc.undo.undoCount(), steps) << "a resize back to the start is no step";

    // The size grows by the distance dragged and does not jump to the pointer: the pointer ends at
    // x 208, but 200 + 10 makes the width 210.
    f.drag(Point(198, 148), {Point(208, 158)});
    EXPECT_EQ(f.doc.scene()->width(), 210.0f);
    EXPECT_EQ(f.doc.scene()->height(), 160.0f);
    EXPECT_EQ(offsetAt(g), Point(150, 100)) << "no handle moved";
    f.settle();
    EXPECT_EQ(f.doc.undo.undoActionName(), "Resize Movie Canvas");

    f.drag(Point(199, 75), {Point(-50, 75)});
    EXPECT_EQ(f.doc.scene()->width(), 1.0f) << "never below one pixel";
    EXPECT_EQ(f.doc.scene()->height(), 160.0f);
}

TEST(ArrowTool, APressWhoseButtonIsAlreadyUpEndsAtOnce)
{
    // A double click's second press can come after its release was taken: no loop may wait.
    EditingFixture f;
    TQGraphic *g = f.picture(Point(20, 20));
    f.selectClip(g);
    // The premise of the test: the event says the button is down while Qt's own state says it is
    // up. No release is ever sent, so a tool that waited for one would hang here.
    ASSERT_FALSE(QGuiApplication::mouseButtons() & Qt::LeftButton);
    MouseEvent press;
    press.button = Qt::LeftButton;
    press.buttons = Qt::LeftButton;
    press.clickCount = 1;
    press.windowPosition = f.canvas.convertPointToWindow(Point(20, 20));
    f.canvas.canvasTools()[0]->mouseDown(press, f.canvas);
    EXPECT_EQ(offsetAt(g), Point(20, 20));
    EXPECT_EQ(f.selections.selectedGraphicClipAttributes(), variants({offsetOf(g)})) << "the release was the first event";
    press.windowPosition = f.canvas.convertPointToWindow(Point(190, 140));
    f.canvas.canvasTools()[0]->mouseDown(press, f.canvas);
    EXPECT_TRUE(f.selections.selectedGraphicsTracks().isEmpty()) << "a rubber band of no drag deselects";
}

TEST(ArrowTool, PlaybackThatRanBeforeThePressRunsAgainAfter)
{
    EditingFixture f;
    f.doc.scene()->setFramesPerSecond(25);
    f.picture(Point(10, 10));
    f.canvas.setIsPlaying(true);
    f.click(Point(20, 20));
    EXPECT_TRUE(f.canvas.isPlaying());
    f.canvas.setIsPlaying(false);
}

TEST(CanvasToolBase, NamesCursorsAndResizeZones)
{
    EditingFixture f;
    const std::vector<TQCanvasTool *> tools = f.canvas.canvasTools();
    // The loop below indexes shapes, which has six entries, by tool, so a different number of
    // tools has to stop the test here.
    ASSERT_EQ(tools.size(), 6u);
    EXPECT_EQ(tools[0]->localizedName(), "Arrow") << "the class name through the strings table";
    // Runs parallel to canvasTools(): shapes[i] is the cursor expected with tools[i], so a change
    // in the order of the tools needs the same change here.
    const Qt::CursorShape shapes[] = {Qt::ArrowCursor, Qt::CrossCursor, Qt::CrossCursor, Qt::ArrowCursor, Qt::IBeamCursor, Qt::ArrowCursor};
    for (unsigned i = 0; i < tools.size(); ++i) {
        f.canvas.setCurrentCanvasToolIndex(i);
        EXPECT_EQ(f.canvas.cursor().shape(), shapes[i]) << tools[i]->className().toStdString();
    }
    f.canvas.setCurrentCanvasToolIndex(0);
    for (double scale : {1.0, 2.0}) {
        f.canvas.setScale(scale);
        const std::array<Rect, 3> zones = TQCanvasTool::sceneResizeCursorRects(f.canvas);
        // The zones keep their size on the screen, so they shrink in scene pixels as the scale
        // grows: 5 and 3.3 at scale 1, 2.5 and 1.65 at scale 2. The array holds the corner, the
        // top edge and the right edge, in that order.
        const double m = 5 / scale, n = double(float(0.66 * 5)) / scale;
        EXPECT_NEAR(zones[0].width(), m, 1e-6) << "the corner is 5 points on the screen";
        EXPECT_NEAR(zones[0].maxX(), 200, 1e-6);
        EXPECT_NEAR(zones[0].maxY(), 150, 1e-6);
        EXPECT_NEAR(zones[1].height(), n, 1e-6);
        EXPECT_NEAR(zones[1].maxX(), 100, 1e-6) << "left of the top edge's middle";
        EXPECT_NEAR(zones[2].width(), n, 1e-6);
        EXPECT_NEAR(zones[2].maxY(), 75, 1e-6) << "below the right edge's middle";
    }
}

} // namespace
} // namespace tq
