#include "Platform/Base/Exception.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "support/RunLoopTurn.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace tq;

namespace {
// A value whose setter registers its own inverse, as model setters do.
struct Value {
    UndoManager &undo;
    int value = 0;
    void set(int v)
    {
        const int old = value;
        undo.registerUndo(this, [this, old] { set(old); });
        value = v;
    }
};

void finishTurn() { test::endRunLoopTurn(); }

// Longer than a turn of the tests runs the loop.
constexpr std::chrono::milliseconds kBusyLoop{60};
} // namespace

TEST(UndoManager, OneStepPerEventTurnWithItsNameAndUndoRedoRoundTrips)
{
    UndoManager um;
    Value v{um};
    v.set(1);
    v.set(2); // same turn: same step
    um.setActionName("Move");
    finishTurn();
    v.set(3);
    um.setActionName("Resize");
    finishTurn();
    EXPECT_EQ(um.undoCount(), 2);
    EXPECT_EQ(um.undoMenuItemTitle(), "Undo Resize");

    um.undo();
    EXPECT_EQ(v.value, 2);
    um.undo();
    EXPECT_EQ(v.value, 0);
    EXPECT_FALSE(um.canUndo());
    EXPECT_EQ(um.redoActionName(), "Move");
    um.redo();
    EXPECT_EQ(v.value, 2);
    EXPECT_EQ(um.undoActionName(), "Move");
    EXPECT_EQ(um.redoActionName(), "Resize");

    v.set(9); // a new change clears what could be redone
    EXPECT_FALSE(um.canRedo());
    um.undo(); // closes the open event group first
    EXPECT_EQ(v.value, 2);
    EXPECT_EQ(um.redoMenuItemTitle(), "Redo");
}

// A turn's end closes its step however late the loop comes to it (a loaded machine): else the
// next change joins the step and one undo takes both.
TEST(UndoManager, AStepEndsWithItsTurnWhenTheLoopComesLate)
{
    UndoManager um;
    Value v{um};
    RunLoop::main().performAfterDelay(nullptr, 0, [] { std::this_thread::sleep_for(kBusyLoop); }, RunLoopModes::common());
    v.set(1);
    finishTurn();
    v.set(2);
    finishTurn();
    EXPECT_EQ(um.undoCount(), 2);
    um.undo();
    EXPECT_EQ(v.value, 1) << "the second change alone is undone";
}

TEST(UndoManager, ExplicitGroupsNestSpanTurnsAndEmptyGroupsLeaveNoStep)
{
    UndoManager um;
    Value v{um};
    um.beginUndoGrouping(); // a drag
    v.set(1);
    finishTurn();           // the event group waits for the drag
    v.set(2);
    um.beginUndoGrouping();
    um.endUndoGrouping();   // nested and empty
    um.endUndoGrouping();
    um.setActionName("Draw graphic");
    EXPECT_EQ(um.groupingLevel(), 1); // the event group closes on its own
    finishTurn();
    EXPECT_EQ(um.groupingLevel(), 0);
    EXPECT_THROW(um.endUndoGrouping(), Exception);
    EXPECT_EQ(um.undoCount(), 1);
    EXPECT_EQ(um.undoActionName(), "Draw graphic");

    um.beginUndoGrouping();
    um.endUndoGrouping();
    finishTurn();
    EXPECT_EQ(um.undoCount(), 1); // nothing registered, no step

    um.beginUndoGrouping();
    EXPECT_THROW(um.undo(), Exception); // an explicit group is still open
    um.endUndoGrouping();
    um.undo();
    EXPECT_EQ(v.value, 0);
}

TEST(UndoManager, UndoingAGivenGroupDiscardsItFromRedo)
{
    UndoManager um;
    Value v{um};
    v.set(5);
    finishTurn();
    // A drag enters: its group holds the node made for it; the drag leaves: the group is undone.
    um.beginUndoGrouping();
    v.set(6);
    um.endUndoGrouping();
    um.undoNestedGroup();
    EXPECT_EQ(v.value, 5);
    finishTurn();
    EXPECT_FALSE(um.canRedo());
    EXPECT_EQ(um.undoCount(), 1); // only the earlier step is left
    um.undo();
    EXPECT_EQ(v.value, 0);
}

TEST(UndoManager, ADragGroupSpansTurnsWithoutKeepingTheLoopBusyAndLeavesNoStepWhenUndone)
{
    UndoManager um;
    Value v{um};
    v.set(1);
    finishTurn();
    um.undo(); // a redo step that the drag must not disturb until it registers
    ASSERT_TRUE(um.canRedo());

    um.beginUndoGrouping(); // the drag enters
    finishTurn();
    // While the drag's group stays open nothing is left pending for the loop to spin on.
    EXPECT_FALSE(RunLoop::main().hasPendingPerforms(&um));
    v.set(2);
    finishTurn();
    EXPECT_EQ(um.groupingLevel(), 2);
    um.endUndoGrouping(); // the drag leaves, turns later
    um.undoNestedGroup();
    EXPECT_EQ(v.value, 0);
    finishTurn();
    EXPECT_EQ(um.groupingLevel(), 0);
    EXPECT_EQ(um.undoCount(), 0);
    EXPECT_FALSE(um.canRedo()); // the drag's change cleared the old redo step; its own undo is gone too

    // A drag that ends in a drop keeps its step, which closes with the turn it ends in.
    um.beginUndoGrouping();
    finishTurn();
    v.set(3);
    um.endUndoGrouping();
    finishTurn();
    EXPECT_EQ(um.groupingLevel(), 0);
    EXPECT_EQ(um.undoCount(), 1);
    um.undo();
    EXPECT_EQ(v.value, 0);
}

TEST(UndoManager, RemovalByTargetDisablingAndNotices)
{
    UndoManager um;
    Value a{um}, b{um};
    a.set(1);
    b.set(1);
    finishTurn();
    um.removeAllActionsWithTarget(&a);
    um.undo();
    EXPECT_EQ(a.value, 1); // a's action is gone
    EXPECT_EQ(b.value, 0);

    um.disableUndoRegistration();
    a.set(2);
    um.enableUndoRegistration();
    EXPECT_THROW(um.enableUndoRegistration(), Exception);
    finishTurn();
    EXPECT_EQ(um.undoCount(), 0);

    QStringList heard;
    NotificationCenter::defaultCenter().addObserver("", &um, [&](const Notification &n) { heard << n.name; }, &um);
    a.set(3);
    um.undo();
    um.redo();
    // The checkpoint comes first, before undo closes the event's open group.
    EXPECT_EQ(heard, QStringList({kUndoManagerCheckpointNotification, kUndoManagerDidCloseUndoGroupNotification,
                                  kUndoManagerWillUndoChangeNotification, kUndoManagerDidUndoChangeNotification,
                                  kUndoManagerCheckpointNotification, kUndoManagerWillRedoChangeNotification,
                                  kUndoManagerDidRedoChangeNotification}));
    um.removeAllActions();
    EXPECT_FALSE(um.canUndo());
    EXPECT_FALSE(um.canRedo());
    NotificationCenter::defaultCenter().removeObserver(&um);
}

TEST(UndoManager, AGroupScopeClosesOnEveryPathAndTakesBackOnlyWhatAFailureDid)
{
    struct Case {
        const char *name;
        bool succeeds;
        bool throws;
        bool changes;
        int value;        // after the scope
        int undoSteps;    // after the turn: the earlier step and perhaps the scope's
    } cases[] = {
        {"succeeds", true, false, true, 2, 2},
        {"fails", false, false, true, 1, 1},
        {"throws", true, true, true, 1, 1},
        {"fails having changed nothing", false, false, false, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool byEvent : {true, false}) {
            SCOPED_TRACE(byEvent ? "grouped by event" : "explicit groups only");
            UndoManager um;
            um.setGroupsByEvent(byEvent);
            Value v{um};
            // An earlier step, which no failure may touch.
            um.beginUndoGrouping();
            v.set(1);
            um.endUndoGrouping();
            finishTurn();
            try {
                UndoGroupScope scope(&um);
                um.beginUndoGrouping(); // an inner group the work leaves open
                if (c.changes)
                    v.set(2);
                scope.setSucceeded(c.succeeds);
                if (c.throws)
                    throw std::runtime_error("fault");
            } catch (const std::runtime_error &) {
            }
            EXPECT_EQ(v.value, c.value);
            finishTurn();
            EXPECT_EQ(um.groupingLevel(), 0);
            EXPECT_EQ(um.undoCount(), c.undoSteps);
            EXPECT_FALSE(um.canRedo()) << "a failure leaves no redo step";
            while (um.canUndo())
                um.undo();
            EXPECT_EQ(v.value, 0);
        }
    }
}

TEST(UndoManager, ClosingEveryOpenGroupKeepsWhatTheyCollectedAsOneStep)
{
    UndoManager um;
    Value v{um};
    EXPECT_EQ(um.closeAllOpenGroups(), 0);
    um.beginUndoGrouping(); // opens the event's group around it
    v.set(1);
    um.beginUndoGrouping();
    v.set(2);
    um.setActionName("Drag");
    EXPECT_THROW(um.undo(), Exception) << "undo inside open explicit groups is refused";
    EXPECT_EQ(um.closeAllOpenGroups(), 3);
    EXPECT_EQ(um.groupingLevel(), 0);
    EXPECT_EQ(um.undoActionName(), "Drag");
    EXPECT_NO_THROW(um.undo());
    EXPECT_EQ(v.value, 0);
    EXPECT_NO_THROW(um.redo());
    EXPECT_EQ(v.value, 2);
    finishTurn();
    EXPECT_EQ(um.undoCount(), 1) << "the event's close at the turn's end found nothing left";

    const auto live = UndoManager::allUndoManagers();
    EXPECT_NE(std::find(live.begin(), live.end(), &um), live.end());
    {
        UndoManager other;
        EXPECT_EQ(UndoManager::allUndoManagers().size(), live.size() + 1);
    }
    EXPECT_EQ(UndoManager::allUndoManagers().size(), live.size());
}
