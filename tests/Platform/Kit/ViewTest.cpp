// Kit views on a real display: float frame and bounds, magnification, conversions, the one
// flip of painting, display, visible rects and scrolling, cursor rectangles and tracking areas.
#include "Platform/Kit/ScrollView.h"
#include "Platform/Kit/View.h"
#include "PixelCheck.h"

#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace tq {
namespace {

// The tolerance absorbs floating-point rounding from scaling and flipping, nothing larger.
void expectPoint(Point got, Point want, const char *what)
{
    EXPECT_NEAR(got.x, want.x, 1e-9) << what;
    EXPECT_NEAR(got.y, want.y, 1e-9) << what;
}

TEST(View, BoundsFollowTheFrameUntilSetThenTheRatioIsTheMagnification)
{
    View parent(Rect(0, 0, 400, 300));
    // The parent widget owns the child and deletes it, so none of these tests frees child views.
    auto *child = new View(Rect(10, 20, 200, 100), &parent);
    EXPECT_EQ(child->bounds(), Rect(0, 0, 200, 100));
    EXPECT_EQ(child->magnification(), 1.0);

    child->setFrameSize(Size(400, 200));
    EXPECT_EQ(child->bounds(), Rect(0, 0, 400, 200)) << "bounds not set: they follow the frame";

    child->setBounds(Rect(0, 0, 200, 100));
    child->setFrameSize(Size(300, 150));
    EXPECT_EQ(child->bounds(), Rect(0, 0, 200, 100)) << "explicit bounds stay";
    // Frame width over bounds width: 300 / 200 = 1.5.
    EXPECT_DOUBLE_EQ(child->magnification(), 1.5);
    // The parent is y-up: a frame at y = 20 with height 150 has its top 130 points below the
    // parent's top edge.
    EXPECT_EQ(child->geometry(), QRect(10, 130, 300, 150));

    // A width of 0.5 first makes the ratio 300 / 0.5 = 600, so the 1.0 expected below cannot be a
    // value left from before. With zero width there is nothing to divide by and the answer falls
    // back to 1.
    child->setBounds(Rect(0, 0, 0.5, 1));
    child->setBounds(Rect(0, 0, 0, 0));
    EXPECT_EQ(child->magnification(), 1.0) << "no bounds width: no magnification";
}

TEST(View, FloatFrameIsTheTruthAndTheWidgetFollowsRounded)
{
    View parent(Rect(0, 0, 400, 300));
    // With a flipped parent, y counts down as in Qt, so only rounding separates frame from
    // geometry.
    parent.setFlipped(true);
    auto *child = new View(Rect(10.4, 20.6, 100.2, 50.5), &parent);
    EXPECT_EQ(child->frame(), Rect(10.4, 20.6, 100.2, 50.5));
    // The edges are rounded, not the size. Left 10.4 becomes 10 and right 110.6 becomes 111, so
    // the width is 101; top 20.6 becomes 21 and bottom 71.1 becomes 71, so the height is 50.
    EXPECT_EQ(child->geometry(), QRect(10, 21, 101, 50));
    // Many small steps do not drift: the float frame accumulates, the widget only follows.
    for (int i = 0; i < 10; ++i)
        child->setFrameOrigin(Point(child->frame().origin.x + 0.1, child->frame().origin.y));
    // Ten steps of 0.1 from 10.4. Were the rounded position fed back, 10 + 0.1 would round to 10
    // again and the view would never move.
    EXPECT_NEAR(child->frame().origin.x, 11.4, 1e-9);
    EXPECT_EQ(child->geometry().x(), 11);
}

TEST(View, ConvertsBetweenOwnSuperviewWindowAndOtherViews)
{
    // Take (25, 10), which magnification 2 turns into an offset of (50, 20). Unflipped it counts
    // from the child's lower-left corner (10, 20), giving (60, 40). Flipped it counts down from
    // the child's top at y = 120, giving (60, 100).
    struct Case {
        bool childFlipped;
        Point inChild;
        Point inParent; // parent: y-up, 400 x 300, top-level
    };
    // Child frame (10, 20, 200, 100) with bounds (0, 0, 100, 50): magnification 2.
    const Case cases[] = {
        {false, {0, 0}, {10, 20}},
        {false, {100, 50}, {210, 120}},
        {false, {25, 10}, {60, 40}},
        {true, {0, 0}, {10, 120}},
        {true, {100, 50}, {210, 20}},
        {true, {25, 10}, {60, 100}},
    };
    for (const Case &c : cases) {
        View parent(Rect(0, 0, 400, 300));
        auto *child = new View(Rect(10, 20, 200, 100), &parent);
        child->setBounds(Rect(0, 0, 100, 50));
        child->setFlipped(c.childFlipped);
        expectPoint(child->convertPointToSuperview(c.inChild), c.inParent, "to superview");
        expectPoint(child->convertPointFromSuperview(c.inParent), c.inChild, "from superview");
        expectPoint(child->convertPointToView(c.inChild, &parent), c.inParent, "to view");
        // Here the point is in the coordinates of the view passed as second argument, and the
        // result is in the child's own.
        expectPoint(child->convertPoint(c.inParent, &parent), c.inChild, "from view");
        // Window coordinates are Qt's (y-down) of the top-level widget.
        const QPointF w = child->convertPointToWindow(c.inChild);
        EXPECT_NEAR(w.x(), c.inParent.x, 1e-9);
        // The parent is the top-level widget and 300 high, so the parent's y = 40 is the window's
        // y = 260.
        EXPECT_NEAR(w.y(), 300 - c.inParent.y, 1e-9);
        expectPoint(child->convertPointFromWindow(w), c.inChild, "from window");
        // Between siblings the window carries the point.
        auto *sibling = new View(Rect(100, 100, 50, 50), &parent);
        // For the first (25, 10) case this is (60 - 100, 40 - 100) = (-40, -60). Conversion does
        // not clip to the sibling's bounds, so the way back still finds the point.
        const Point viaSibling = sibling->convertPoint(c.inChild, child);
        expectPoint(child->convertPoint(viaSibling, sibling), c.inChild, "round trip through a sibling");
        // Goes to the screen and back, because the window's place on the screen is not known here.
        expectPoint(parent.convertPointFromScreen(parent.convertPointToScreen(c.inParent)), c.inParent, "screen");
    }
}

class SquareView : public View {
public:
    using View::View;
    // Counted separately so that a test can compare the number of announcements with the number of
    // paints.
    int willDraw = 0, drawn = 0;
    void viewWillDraw() override { ++willDraw; }
    void drawRect(QPainter &painter, const Rect &) override
    {
        ++drawn;
        painter.fillRect(QRectF(0, 0, 10, 10), Qt::red); // the lower-left corner in y-up bounds
    }
};

TEST(View, PaintsThroughOneFlipAndDisplaysOnlyWhenNeeded)
{
    for (const bool flipped : {false, true}) {
        SquareView view(Rect(0, 0, 40, 30));
        view.setFlipped(flipped);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QImage image = view.grab().toImage();
        // The view is 30 high and the square covers y from 0 to 10. In y-up bounds that is image
        // rows 20 to 29, sampled at 25; flipped, it is rows 0 to 9, sampled at 5.
        const int redRow = flipped ? 5 : 25;
        const int otherRow = flipped ? 25 : 5;
        EXPECT_TRUE(test::pixelsMatch(image, {{5, redRow, {255, 0, 0, 255}}}, 2, flipped ? "view-flipped" : "view-yup"));
        // The opposite end must not be red, or a view painted red all over would pass too.
        EXPECT_NE(image.pixelColor(5, otherRow), QColor(Qt::red));

        // Showing and grabbing have already painted the view. Displaying once more leaves nothing
        // marked, and the counts taken next serve as the baseline.
        view.display();
        const int before = view.drawn;
        const int composedBefore = view.willDraw;
        EXPECT_FALSE(view.needsDisplay());
        view.displayIfNeeded();
        EXPECT_EQ(view.drawn, before) << "nothing marked: nothing drawn";
        // Marks only a corner, yet this must lead to exactly one drawRect call.
        view.setNeedsDisplayInRect(Rect(0, 0, 5, 5));
        EXPECT_TRUE(view.needsDisplay());
        view.displayIfNeeded();
        EXPECT_EQ(view.drawn, before + 1);
        EXPECT_EQ(view.willDraw, composedBefore + 1) << "viewWillDraw runs before each paint";
        EXPECT_FALSE(view.needsDisplay());
    }
}

TEST(View, LayoutsPlaceKitViewsAndTheFrameFollows)
{
    // The parent is a plain widget without y-up coordinates, so the frame takes over the
    // geometry's y = 10 unflipped.
    QWidget window;
    window.resize(200, 100);
    auto *view = new View(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Goes through QWidget and not through setFrame, so the view has to notice the change and
    // update its float frame and bounds itself.
    view->setGeometry(20, 10, 80, 40); // what a layout does
    EXPECT_EQ(view->frame(), Rect(20, 10, 80, 40));
    EXPECT_EQ(view->bounds(), Rect(0, 0, 80, 40));
}

TEST(ScrollView, VisibleRectScrollingAutoscrollAndZoom)
{
    ScrollView scroll;
    scroll.resize(220, 170);
    // Larger than the scroll view in both directions, so there is room to scroll both ways.
    auto *doc = new View(Rect(0, 0, 1000, 800));
    scroll.setDocumentView(doc);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    // A copy from before any scrolling. Later steps use only its size, since the clip view's
    // bounds origin moves with the scroll position.
    const Rect clip = scroll.clipView()->bounds();
    ASSERT_GT(clip.width(), 0);

    Rect visible = doc->visibleRect();
    EXPECT_NEAR(visible.width(), clip.width(), 1e-9);
    EXPECT_NEAR(visible.height(), clip.height(), 1e-9);

    const Rect target(500, 400, 50, 50);
    // The result tells whether anything moved: true here, and false when the same call is repeated
    // below.
    EXPECT_TRUE(doc->scrollRectToVisible(target));
    visible = doc->visibleRect();
    EXPECT_TRUE(visible.containsRect(target)) << stringFromRect(visible).toStdString();
    EXPECT_FALSE(doc->scrollRectToVisible(target)) << "already visible: no scroll";
    // A strip as high as the document scrolls sideways only: the visible rows stay.
    const double rowsShown = doc->visibleRect().minY();
    EXPECT_TRUE(doc->scrollRectToVisible(Rect(50, 0, 100, 800)));
    EXPECT_NEAR(doc->visibleRect().minX(), 50, 1e-9);
    EXPECT_NEAR(doc->visibleRect().minY(), rowsShown, 1e-9);
    // Comes to the target from the left again, as the first scroll did, so it must stop at the
    // same x. The rect kept from that first scroll therefore still gives the value expected of the
    // scroll bar.
    EXPECT_TRUE(doc->scrollRectToVisible(target));
    EXPECT_EQ(scroll.horizontalScrollBar()->value(), int(std::lround(visible.minX())));

    // A drag 30 points right of the clip view scrolls by 30.
    MouseEvent drag;
    drag.type = MouseEvent::Type::Dragged;
    // Taken from the clip view's present bounds, then turned into window coordinates as a real
    // mouse event would carry them.
    const Point rightOfClip(scroll.clipView()->bounds().maxX() + 30, scroll.clipView()->bounds().midY());
    drag.windowPosition = scroll.clipView()->convertPointToWindow(rightOfClip);
    const double xBefore = doc->visibleRect().minX();
    EXPECT_TRUE(doc->autoscroll(drag));
    EXPECT_NEAR(doc->visibleRect().minX(), xBefore + 30, 1e-6);
    // The middle of the clip view, worked out anew because the autoscroll above has shifted its
    // bounds by 30.
    drag.windowPosition = scroll.clipView()->convertPointToWindow(Point(clip.width() / 2 + scroll.clipView()->bounds().minX(), rightOfClip.y));
    EXPECT_FALSE(doc->autoscroll(drag)) << "inside: no scroll";

    // The scroll bars drive the clip view; the vertical bar counts from the top of a y-up
    // document.
    scroll.verticalScrollBar()->setValue(0);
    EXPECT_NEAR(doc->visibleRect().maxY(), 800, 1e-6);
    scroll.horizontalScrollBar()->setValue(100);
    EXPECT_NEAR(doc->visibleRect().minX(), 100, 1e-6);

    // Zoom: frame twice the bounds; the visible part in document units halves.
    doc->setBounds(Rect(0, 0, 1000, 800));
    doc->setFrameSize(Size(2000, 1600));
    EXPECT_DOUBLE_EQ(doc->magnification(), 2.0);
    EXPECT_NEAR(doc->visibleRect().width(), clip.width() / 2, 1e-6);
    // The scroll bar counts in frame units, not document units: the 2000 wide frame less the part
    // that shows.
    EXPECT_EQ(scroll.horizontalScrollBar()->maximum(), int(std::lround(2000 - clip.width())));

    // A small document sits in the middle and shows whole.
    doc->setFrameSize(Size(100, 50));
    EXPECT_EQ(doc->visibleRect(), doc->bounds());
    const QPoint centre = doc->mapTo(scroll.viewport(), doc->rect().center());
    // One pixel of slack, because the centres are whole numbers and odd sizes round.
    EXPECT_NEAR(centre.x(), scroll.viewport()->width() / 2, 1);
    EXPECT_NEAR(centre.y(), scroll.viewport()->height() / 2, 1);
}

TEST(ScrollView, ZoomControlsMakeRoomAndKeepTheScrollBarsShown)
{
    ScrollView scroll;
    // The buttons exist only while their controls are switched on; before that the lookup answers
    // null.
    EXPECT_EQ(scroll.zoomButton(ZoomButton::HorizontalZoomIn), nullptr);
    scroll.setHasHorizontalZoomControls(true);
    scroll.setHasVerticalZoomControls(true);
    for (ZoomButton b : {ZoomButton::HorizontalZoomIn, ZoomButton::HorizontalZoomOut, ZoomButton::VerticalZoomIn,
                         ZoomButton::VerticalZoomOut})
        EXPECT_NE(scroll.zoomButton(b), nullptr);
    EXPECT_EQ(scroll.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(scroll.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Switching the vertical controls off again takes their buttons away.
    scroll.setHasVerticalZoomControls(false);
    EXPECT_EQ(scroll.zoomButton(ZoomButton::VerticalZoomIn), nullptr);
}

class HoverView : public View {
public:
    using View::View;
    // Each callback adds its name and the area's id, so one comparison checks the order, the
    // number and the area of the events.
    QStringList log;
    int areaId = 0;
    void resetCursorRects() override { addCursorRect(Rect(0, 0, 50, 50), QCursor(Qt::CrossCursor)); }
    void mouseEntered(const TrackingArea &a, const MouseEvent &) override { log << QStringLiteral("enter %1").arg(a.id); }
    void mouseExited(const TrackingArea &a, const MouseEvent &) override { log << QStringLiteral("exit %1").arg(a.id); }
    void mouseMovedInTrackingArea(const TrackingArea &a, const MouseEvent &) override { log << QStringLiteral("move %1").arg(a.id); }
    void cursorUpdate(const TrackingArea &a, const MouseEvent &) override { log << QStringLiteral("cursor %1").arg(a.id); }
};

TEST(View, CursorRectsAndTrackingAreasFollowThePointer)
{
    HoverView view(Rect(0, 0, 100, 100));
    const int area = view.addTrackingArea(Rect(50, 50, 50, 50),
                                          kTrackingEnteredAndExited | kTrackingMouseMoved | kTrackingCursorUpdate);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Moves go to the window, so Qt finds the view and delivers enter, move and cursor changes as
    // it does for a real pointer.
    QWindow *window = view.windowHandle();
    // Widget points: y-down. The cursor rect is the lower-left quarter, the area the upper right.
    QTest::mouseMove(window, QPoint(20, 80));
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    QTest::mouseMove(window, QPoint(70, 20));
    EXPECT_NE(view.cursor().shape(), Qt::CrossCursor);
    QTest::mouseMove(window, QPoint(80, 25));
    QTest::mouseMove(window, QPoint(20, 80));
    const QString id = QString::number(area);
    // Entering at (70, 20) gives enter and cursor but no move, the step to (80, 25) gives the only
    // move, and going back gives exit. The first stop at (20, 80) lies outside the area and logs
    // nothing.
    EXPECT_EQ(view.log, (QStringList{"enter " + id, "cursor " + id, "move " + id, "exit " + id}));

    view.removeTrackingArea(area);
    view.log.clear();
    // The same point that entered the area before; with the area removed it must log nothing.
    QTest::mouseMove(window, QPoint(70, 20));
    EXPECT_TRUE(view.log.isEmpty());
}

} // namespace
} // namespace tq
