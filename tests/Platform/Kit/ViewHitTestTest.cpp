// Hit testing that passes presses, drags and the cursor to the view beneath; view alpha over
// subviews; one animation of many views' frames and fades; a panel's fade that orders it out;
// dragging out of a view and the source a destination sees.
#include "Platform/Kit/DragSource.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Kit/View.h"
#include "Platform/Kit/ViewAnimation.h"
#include "PixelCheck.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace tq {
namespace {

// Paints one colour and counts what reaches it.
class Recorder : public View {
public:
    Recorder(const Rect &frame, QColor colour, QWidget *parent) : View(frame, parent), myColour(colour) { setFlipped(true); }
    int downs = 0, drags = 0, ups = 0;
    std::function<void(const MouseEvent &)> onDown;
    std::optional<QCursor> cursorInside;
    void resetCursorRects() override
    {
        if (cursorInside)
            addCursorRect(bounds(), *cursorInside);
    }
    void drawRect(QPainter &p, const Rect &) override { p.fillRect(bounds().toQRectF(), myColour); }

protected:
    void mouseDown(const MouseEvent &e) override
    {
        ++downs;
        if (onDown)
            onDown(e);
    }
    void mouseDragged(const MouseEvent &) override { ++drags; }
    void mouseUp(const MouseEvent &) override { ++ups; }
    void mouseMoved(const MouseEvent &) override { ++moves; }
public:
    int moves = 0;

private:
    QColor myColour;
};

// Covers its whole frame but takes only a band in the middle, as a curve does.
class Band : public Recorder {
public:
    using Recorder::Recorder;
    View *hitTest(Point p) override
    {
        const Point local = convertPointFromSuperview(p);
        return frame().containsPoint(p) && std::abs(local.x - bounds().width() / 2) <= 5 ? this : nullptr;
    }
    void drawRect(QPainter &, const Rect &) override {}
};

struct Scene {
    Scene()
    {
        root.setFlipped(true);
        below = new Recorder(Rect(10, 10, 100, 100), Qt::red, &root);
        below->cursorInside = QCursor(Qt::CrossCursor);
        over = new Band(Rect(0, 0, 200, 200), Qt::transparent, &root);
        root.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
    }
    Recorder root{Rect(0, 0, 200, 200), Qt::white, nullptr};
    Recorder *below;
    Band *over;
};

TEST(ViewHitTest, APressAViewDoesNotTakeGoesToTheViewBeneathWithItsDragAndRelease)
{
    Scene s;
    struct Case {
        QPoint at;
        int belowDowns, overDowns, rootDowns;
    };
    const Case cases[] = {
        {QPoint(40, 40), 1, 0, 0},    // over the box, off the band: the box
        {QPoint(100, 40), 0, 1, 0},   // on the band: the covering view
        {QPoint(150, 150), 0, 0, 1},  // off the band and the box: the view under both
    };
    for (const Case &c : cases) {
        s.below->downs = s.over->downs = s.root.downs = s.below->ups = 0;
        QTest::mousePress(s.over, Qt::LeftButton, {}, c.at);
        QTest::mouseMove(s.over, c.at + QPoint(3, 3));
        QTest::mouseRelease(s.over, Qt::LeftButton, {}, c.at + QPoint(3, 3));
        EXPECT_EQ(s.below->downs, c.belowDowns) << c.at.x();
        EXPECT_EQ(s.over->downs, c.overDowns) << c.at.x();
        EXPECT_EQ(s.root.downs, c.rootDowns) << c.at.x();
        EXPECT_EQ(s.below->ups, c.belowDowns) << "the release follows the press";
    }
}

TEST(ViewHitTest, TheCursorIsTheOneOfTheViewThatWouldTakeThePress)
{
    Scene s;
    // The covering view lies at the window's origin: window points are its points.
    QTest::mouseMove(s.root.windowHandle(), QPoint(40, 40));
    EXPECT_EQ(s.over->cursor().shape(), Qt::CrossCursor);
    QTest::mouseMove(s.root.windowHandle(), QPoint(150, 150));
    EXPECT_EQ(s.over->cursor().shape(), Qt::ArrowCursor);
}

// Two covering views that both pass a point on (two curves whose frames overlap away from
// both curves) hand moves and presses to what lies beneath them, never to each other.
TEST(ViewHitTest, OverlappingViewsThatBothPassAnEventHandItBeneathNotToEachOther)
{
    Scene s;
    auto *second = new Band(Rect(0, 0, 200, 200), Qt::transparent, &s.root);
    second->show();
    QWindow *window = s.root.windowHandle();
    s.below->moves = s.root.moves = 0;
    QTest::mouseMove(window, QPoint(40, 40));
    QTest::mouseMove(window, QPoint(150, 150));
    EXPECT_GE(s.below->moves + s.root.moves, 1) << "the move reached a view beneath both";
    EXPECT_EQ(second->cursor().shape(), Qt::ArrowCursor);
    s.below->downs = s.root.downs = 0;
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(s.below->downs, 1);
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_EQ(s.root.downs, 1);
    EXPECT_EQ(s.over->downs + second->downs, 0);
    EXPECT_FALSE(s.over->testAttribute(Qt::WA_TransparentForMouseEvents)) << "each view takes presses again afterwards";
    EXPECT_FALSE(second->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(ViewAlpha, CoversSubviewsAndLeavesNoEffectAtOne)
{
    Recorder root(Rect(0, 0, 60, 30), Qt::white, nullptr);
    auto *child = new Recorder(Rect(0, 0, 60, 30), Qt::red, &root);
    new Recorder(Rect(30, 0, 30, 30), Qt::blue, child);   // the child's own subview
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));

    child->setAlphaValue(0.5);
    EXPECT_DOUBLE_EQ(child->alphaValue(), 0.5);
    ASSERT_NE(qobject_cast<QGraphicsOpacityEffect *>(child->graphicsEffect()), nullptr);
    const QImage half = root.grab().toImage();
    EXPECT_TRUE(test::pixelsMatch(half, {{10, 15, {255, 128, 128, 255}}, {45, 15, {128, 128, 255, 255}}}, 3, "view-alpha-half"));

    child->setAlphaValue(1);
    EXPECT_EQ(child->graphicsEffect(), nullptr);
    const QImage full = root.grab().toImage();
    EXPECT_TRUE(test::pixelsMatch(full, {{10, 15, {255, 0, 0, 255}}, {45, 15, {0, 0, 255, 255}}}, 3, "view-alpha-full"));
}

TEST(ViewAnimation, MovesAndFadesManyViewsRetargetsFromWhereTheyAreAndEndsOnce)
{
    Recorder root(Rect(0, 0, 300, 300), Qt::white, nullptr);
    auto *mover = new Recorder(Rect(0, 0, 10, 10), Qt::red, &root);
    auto *newcomer = new Recorder(Rect(50, 50, 10, 10), Qt::green, &root);
    newcomer->hide();
    auto *leaver = new Recorder(Rect(80, 80, 10, 10), Qt::blue, &root);
    root.show();

    int ends = 0;
    ViewAnimation animation({{mover, Rect(100, 0, 10, 10), ViewAnimationEntry::Fade::None},
                             {newcomer, std::nullopt, ViewAnimationEntry::Fade::In},
                             {leaver, std::nullopt, ViewAnimationEntry::Fade::Out}});
    animation.setDurationSeconds(1.0);
    animation.setEndHandler([&] { ++ends; });
    animation.start();
    EXPECT_TRUE(newcomer->isVisibleTo(&root)) << "a view fading in shows at once";
    animation.setCurrentTime(0.5);
    EXPECT_NEAR(mover->frame().minX(), 50, 1e-6) << "half way along an ease-in-out curve";
    EXPECT_NEAR(newcomer->alphaValue(), 0.5, 1e-6);
    EXPECT_NEAR(leaver->alphaValue(), 0.5, 1e-6);

    // A new list while running goes on from the current frames.
    animation.setViewAnimations({{mover, Rect(50, 100, 10, 10), ViewAnimationEntry::Fade::None}});
    EXPECT_TRUE(animation.isAnimating());
    EXPECT_NEAR(mover->frame().minX(), 50, 1e-6) << "retargeting does not jump";
    animation.setCurrentTime(0.5);
    EXPECT_NEAR(mover->frame().minX(), 50, 1e-6);
    EXPECT_NEAR(mover->frame().minY(), 50, 1e-6);
    animation.setCurrentTime(1.0);
    EXPECT_FALSE(animation.isAnimating());
    EXPECT_EQ(mover->frame(), Rect(50, 100, 10, 10));
    EXPECT_EQ(ends, 1);
    animation.setCurrentTime(1.0);
    EXPECT_EQ(ends, 1) << "the end comes once";

    // A fade-out that reaches its end hides the view with its alpha back at 1.
    ViewAnimation out({{leaver, std::nullopt, ViewAnimationEntry::Fade::Out}});
    out.start();
    out.setCurrentTime(out.durationSeconds());
    EXPECT_TRUE(leaver->isHidden());
    EXPECT_DOUBLE_EQ(leaver->alphaValue(), 1.0);

    // Stopped: everything stays where it is and no end runs.
    int stoppedEnds = 0;
    ViewAnimation stopped({{mover, Rect(0, 0, 10, 10), ViewAnimationEntry::Fade::None}});
    stopped.setEndHandler([&] { ++stoppedEnds; });
    stopped.start();
    stopped.setCurrentTime(stopped.durationSeconds() / 2);
    const Rect halfway = mover->frame();
    stopped.stop();
    EXPECT_EQ(mover->frame(), halfway);
    EXPECT_EQ(stoppedEnds, 0);
}

TEST(PanelFade, OrdersThePanelOutAtTheEndEvenWhereNothingShowsIt)
{
    Panel panel(kPanelBorderless | kPanelFloating);
    panel.resize(40, 20);
    panel.orderFront();
    ASSERT_TRUE(panel.isVisible());
    panel.fadeOut(3.0);
    ASSERT_NE(panel.fadeAnimation(), nullptr);
    panel.fadeAnimation()->setCurrentTime(1.5);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_NEAR(panel.alphaValue(), 0.5, 0.02);
    panel.fadeAnimation()->setCurrentTime(3.0);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_NEAR(panel.alphaValue(), 1.0, 0.02);
}

TEST(DragSource, CarriesThePasteboardImageAndMasksAndTheDestinationSeesItsSource)
{
    Recorder root(Rect(0, 0, 300, 200), Qt::white, nullptr);
    auto *source = new Recorder(Rect(10, 10, 100, 100), Qt::red, &root);
    auto *destination = new Recorder(Rect(150, 10, 100, 100), Qt::green, &root);
    destination->registerForDraggedTypes({NSStringPboardType});
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));

    struct Seen {
        View *active = nullptr;
        QString text;
        QPoint hotSpot;
        unsigned local = 0, outside = 0;
        View *sourceAtDestination = nullptr;
        unsigned maskAtDestination = 0;
    } seen;
    setDragRunner([&](DragRequest &request) {
        std::unique_ptr<QMimeData> data(request.data);
        seen.active = activeDragSourceView();
        seen.text = QString::fromUtf8(data->data(mimeTypeForPasteboardType(NSStringPboardType)));
        seen.hotSpot = request.hotSpot;
        seen.local = request.localOperationMask;
        seen.outside = request.outsideOperationMask;
        const DraggingInfo info(data.get(), Point(5, 5), kDragOperationEvery,
                                activeDragMimeData() == data.get() ? activeDragSourceView() : nullptr);
        seen.sourceAtDestination = info.draggingSource();
        seen.maskAtDestination = activeDragLocalOperationMask();
        return unsigned(kDragOperationCopy);
    });
    unsigned taken = 0;
    source->onDown = [&](const MouseEvent &e) {
        Pasteboard pasteboard;
        EXPECT_TRUE(pasteboard.declareTypes({NSStringPboardType}));
        EXPECT_TRUE(pasteboard.setString(QStringLiteral("dragged")));
        QImage image(20, 10, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        taken = dragImageFromView(*source, image, Point(0, 0), e, pasteboard, 5, 5);
    };
    // Flipped source: the image's origin is its top-left at the view's (0, 0).
    QTest::mousePress(source, Qt::LeftButton, {}, QPoint(7, 4));
    setDragRunner({});
    EXPECT_EQ(taken, unsigned(kDragOperationCopy));
    EXPECT_EQ(seen.active, source);
    EXPECT_EQ(seen.text, "dragged");
    EXPECT_EQ(seen.hotSpot, QPoint(7, 4));
    EXPECT_EQ(seen.local, 5u);
    EXPECT_EQ(seen.outside, 5u);
    EXPECT_EQ(seen.sourceAtDestination, source);
    EXPECT_EQ(seen.maskAtDestination, 5u);
    EXPECT_EQ(activeDragSourceView(), nullptr) << "the drag is over";
    QTest::mouseRelease(source, Qt::LeftButton, {}, QPoint(7, 4));
}

// Takes a drop only over its right half, as a graph takes a filter only below a box.
class HalfDestination : public Recorder {
public:
    using Recorder::Recorder;
    int drops = 0;
    unsigned answer(const DraggingInfo &info) const
    {
        return info.draggingLocation().x > bounds().width() / 2 ? kDragOperationCopy : kDragOperationNone;
    }
    unsigned draggingEntered(const DraggingInfo &info) override { return answer(info); }
    unsigned draggingUpdated(const DraggingInfo &info) override { return answer(info); }
    bool performDragOperation(const DraggingInfo &) override { return ++drops, true; }
};

// A destination that refuses a drag where it enters still hears where the drag moves (the
// window system sends an enter and then moves, through the window as a real drag does), and
// takes the drop where its answer turns.
TEST(DragDestination, ARefusalWhereTheDragEntersStillHearsItsMovesAndTakesTheDrop)
{
    Recorder root(Rect(0, 0, 300, 200), Qt::white, nullptr);
    auto *destination = new HalfDestination(Rect(100, 0, 200, 200), Qt::green, &root);
    destination->registerForDraggedTypes({NSStringPboardType});
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    QMimeData data;
    data.setData(mimeTypeForPasteboardType(NSStringPboardType), "dragged");
    QWindow *window = root.windowHandle();
    const QPoint refused(120, 100), taken(280, 100);
    QDragEnterEvent enter(refused, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDragMoveEvent atEntry(refused, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &atEntry);
    EXPECT_FALSE(atEntry.isAccepted()) << "no drop where the destination refuses";
    QDragMoveEvent over(taken, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &over);
    EXPECT_TRUE(over.isAccepted()) << "the move reached the destination, which takes it here";
    QDropEvent drop(taken, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    EXPECT_EQ(destination->drops, 1);
}

} // namespace
} // namespace tq
