/*
 * Sends Qt drag events straight to a view and checks what reaches its dragging methods and what
 * goes back to Qt. An enter reports the place in the view's own y-up coordinates, and the view's
 * answer becomes the event's drop action. While the drag stays over the view, moves and periodic
 * reports can change that answer, and the last one decides whether a drop is taken. A drop then
 * goes through prepare, perform and conclude, stopping at the first refusal. The test views record
 * each step and answer with values the tests change between events.
 */
#include "KitTestSupport.h"

#include "Platform/Kit/View.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>

using namespace tq;

namespace {

// Takes colours for a copy; remembers where and what arrived.
class DropView : public View {
public:
    // Only a colour is registered, so a drag that carries no colour must not reach the methods
    // below.
    explicit DropView(const Rect &frame) : View(frame) { registerForDraggedTypes({NSColorPboardType}); }
    // The answer given to each report; tests change it between events to accept, refuse or
    // mismatch the drag.
    unsigned offer = kDragOperationCopy;
    int entered = 0;
    Point lastLocation;
    std::optional<QColor> dropped;

    unsigned draggingEntered(const DraggingInfo &info) override
    {
        ++entered;
        lastLocation = info.draggingLocation();
        return offer;
    }
    // Succeeds only if a colour can be read from the pasteboard. Having the registered type is not
    // enough, as the data may hold no valid colour.
    bool performDragOperation(const DraggingInfo &info) override
    {
        lastLocation = info.draggingLocation();
        dropped = info.draggingPasteboard().color();
        return dropped.has_value();
    }
};

// Packs a colour as a drag would carry it. The caller owns the result and has to keep it as long
// as the events built on it, because they hold only a plain pointer.
std::unique_ptr<QMimeData> colourData(const QColor &colour)
{
    Pasteboard pasteboard;
    EXPECT_TRUE(pasteboard.declareTypes({NSColorPboardType}));
    EXPECT_TRUE(pasteboard.setColor(colour));
    return std::unique_ptr<QMimeData>(pasteboard.takeMimeData());
}

} // namespace

TEST(DragDestination, OperationsMapToQtActionsBothWays)
{
    // One Qt action stands for two operations, copy and generic, and both of them lead back to the
    // copy action below.
    EXPECT_EQ(dragOperationsFromDropActions(Qt::CopyAction), kDragOperationCopy | kDragOperationGeneric);
    EXPECT_EQ(dragOperationsFromDropActions(Qt::LinkAction), unsigned(kDragOperationLink));
    EXPECT_EQ(dropActionForDragOperation(kDragOperationCopy), Qt::CopyAction);
    EXPECT_EQ(dropActionForDragOperation(kDragOperationGeneric), Qt::CopyAction);
    EXPECT_EQ(dropActionForDragOperation(kDragOperationNone), Qt::IgnoreAction);
}

TEST(DragDestination, DropArrivesInViewCoordinatesOnlyForRegisteredTypes)
{
    DropView view(Rect(0, 0, 200, 100));
    view.show();
    auto data = colourData(QColor(10, 20, 30));

    // Qt counts y downwards from the top, so this point lies 20 below the upper edge.
    QDragEnterEvent enter(QPoint(50, 20), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    // y-up: 20 points below the top of a 100-point view.
    EXPECT_DOUBLE_EQ(view.lastLocation.x, 50);
    EXPECT_DOUBLE_EQ(view.lastLocation.y, 80);

    QDropEvent drop(QPointF(60, 90), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(view.dropped);
    EXPECT_EQ(*view.dropped, QColor(10, 20, 30));
    // The drop reports its own place and not that of the enter: 100 - 90 = 10.
    EXPECT_DOUBLE_EQ(view.lastLocation.y, 10);

    // Text is not registered: the view never hears of it.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    // The count of enters below stays at 1, the one from the colour drag.
    QDragEnterEvent textEnter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &textEnter);
    EXPECT_FALSE(textEnter.isAccepted());
    EXPECT_EQ(view.entered, 1);
}

TEST(DragDestination, RefusedOrDisallowedOperationIgnoresTheDrag)
{
    DropView view(Rect(0, 0, 100, 100));
    auto data = colourData(Qt::red);
    view.offer = kDragOperationNone;
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &refused);
    // The enter is taken, so that the moves still come, but with no action to drop.
    EXPECT_EQ(refused.dropAction(), Qt::IgnoreAction);
    // The refusal shows in the move: an enter may be accepted and still have no action, while the
    // move is ignored outright.
    QDragMoveEvent refusedMove(QPoint(6, 6), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &refusedMove);
    EXPECT_FALSE(refusedMove.isAccepted());

    // A link offered to a source that only copies is no operation.
    view.offer = kDragOperationLink;
    QDragEnterEvent mismatch(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &mismatch);
    EXPECT_EQ(mismatch.dropAction(), Qt::IgnoreAction);
    QDragMoveEvent mismatchMove(QPoint(6, 6), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &mismatchMove);
    EXPECT_FALSE(mismatchMove.isAccepted());

    view.offer = kDragOperationNone;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_FALSE(drop.isAccepted());
    // Still empty, so the refused drop never got as far as reading the colour.
    EXPECT_FALSE(view.dropped);
}

namespace {

// Counts every report and answers the drop in steps; remembers what each report carried.
class RestingDropView : public DropView {
public:
    using DropView::DropView;
    bool prepare = true;
    // Filled by moves and periodic reports alike; an enter does not add to it.
    std::vector<std::pair<Point, unsigned>> updates; // location, modifiers
    QStringList steps;

    unsigned draggingUpdated(const DraggingInfo &info) override
    {
        updates.push_back({info.draggingLocation(), info.modifierFlags()});
        return offer;
    }
    // Its answer decides whether the drop goes on to perform.
    bool prepareForDragOperation(const DraggingInfo &) override
    {
        steps << "prepare";
        return prepare;
    }
    // Notes the step, then lets the base class read the colour, so the result still depends on the
    // data.
    bool performDragOperation(const DraggingInfo &info) override
    {
        steps << "perform";
        return DropView::performDragOperation(info);
    }
    void concludeDragOperation(const DraggingInfo &) override { steps << "conclude"; }
};

} // namespace

TEST(DragDestination, ADragRestingOverTheViewKeepsBeingReported)
{
    RestingDropView view(Rect(0, 0, 100, 100));
    view.show();
    auto data = colourData(Qt::blue);
    QDragEnterEvent enter(QPoint(30, 40), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    ASSERT_TRUE(view.isSendingPeriodicDraggingUpdates());
    // At most 50 ms between reports means at least 20 a second while the pointer rests.
    EXPECT_LE(kDraggingUpdateIntervalMilliseconds, 50);

    // No motion: each step of the interval reports the place where the pointer rests.
    view.sendPeriodicDraggingUpdate();
    // Called by hand instead of waiting for the timer. The event loop does not run between these
    // calls, so the count is exactly two.
    view.sendPeriodicDraggingUpdate();
    ASSERT_EQ(view.updates.size(), 2u);
    EXPECT_DOUBLE_EQ(view.updates[1].first.x, 30);
    // The enter came at y = 40 from the top, which is 100 - 40 = 60 in the view.
    EXPECT_DOUBLE_EQ(view.updates[1].first.y, 60);

    QDragMoveEvent move(QPoint(70, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&view, &move);
    ASSERT_EQ(view.updates.size(), 3u);
    EXPECT_EQ(view.updates[2].second, unsigned(kShiftKeyMask)) << "a move carries its modifiers";
    // The resting place is now that of the move, x = 70, and no longer that of the enter.
    view.sendPeriodicDraggingUpdate();
    EXPECT_DOUBLE_EQ(view.updates.back().first.x, 70);

    // The answer of the last periodic report is the one the drop takes.
    view.offer = kDragOperationNone;
    // This report brings the new refusal to the view's record; the enter and the move before it
    // had both been answered with a copy.
    view.sendPeriodicDraggingUpdate();
    QDropEvent refused(QPointF(70, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(view.isSendingPeriodicDraggingUpdates()) << "the drop ends the reports";
    // After the drop a further periodic call must add nothing, so the count is taken first and
    // compared afterwards.
    const size_t reported = view.updates.size();
    view.sendPeriodicDraggingUpdate();
    EXPECT_EQ(view.updates.size(), reported);

    // Leaving ends them too.
    view.offer = kDragOperationCopy;
    QDragEnterEvent again(QPoint(30, 40), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &again);
    ASSERT_TRUE(view.isSendingPeriodicDraggingUpdates());
    // The drag goes away without a drop, and the reports must not run on for a pointer that is
    // elsewhere.
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.isSendingPeriodicDraggingUpdates());
}

TEST(DragDestination, ADropIsPreparedPerformedAndConcluded)
{
    struct Case {
        bool prepare;
        QColor colour; // invalid: the pasteboard holds nothing the view performs
        QStringList steps;
        bool accepted;
    };
    // The steps end at the first refusal: a failed prepare leaves out perform and conclude, and a
    // failed perform leaves out conclude. Only the full sequence accepts the drop.
    const Case cases[] = {
        {true, Qt::green, {"prepare", "perform", "conclude"}, true},
        {false, Qt::green, {"prepare"}, false},
        {true, QColor(), {"prepare", "perform"}, false},
    };
    for (const Case &c : cases) {
        // A new view for each case, so its steps start empty.
        RestingDropView view(Rect(0, 0, 100, 100));
        view.show();
        view.prepare = c.prepare;
        std::unique_ptr<QMimeData> data;
        if (c.colour.isValid()) {
            data = colourData(c.colour);
        } else {
            data = std::make_unique<QMimeData>();
            // The type is the registered one, so the drag is let in and prepared; the bytes are no
            // colour, so it fails only in perform.
            data->setData(mimeTypeForPasteboardType(NSColorPboardType), "not a colour");
        }
        // Qt delivers a drop only to the widget that took the drag's enter.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &drop);
        EXPECT_EQ(view.steps, c.steps);
        EXPECT_EQ(drop.isAccepted(), c.accepted);
    }
}
