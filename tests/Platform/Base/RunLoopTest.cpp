/*
 * Drives the main run loop by hand to check delayed performs, timers and calls handed over from
 * another thread. Work is scheduled first and runs only while runUntil turns the loop, in a mode
 * that the work was scheduled for. RunLoopModeScope sets the mode for a block and restores the
 * former one at its end. A runUntil whose condition is constantly false serves as a fixed wait,
 * which gives unwanted work time to show itself. The tests share the one main loop, so each leaves
 * it in the default mode.
 */
#include "Platform/Base/MainThread.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/Timer.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

using namespace tq;

TEST(RunLoop, DefaultModePerformsWaitOutADragWhileCommonOnesRunInIt)
{
    RunLoop &loop = RunLoop::main();
    QObject target;
    QStringList ran;
    loop.performAfterDelay(&target, 0, [&] { ran << "default"; });
    loop.performAfterDelay(&target, 0, [&] { ran << "common"; }, RunLoopModes::common());
    {
        RunLoopModeScope drag(RunLoopMode::EventTracking);
        EXPECT_EQ(loop.currentMode(), RunLoopMode::EventTracking);
        loop.runUntil([&] { return !ran.isEmpty(); }, 5);
        // The wait above ends as soon as one perform has run; this further 50 ms gives the
        // default-mode one a chance to run wrongly before the list is compared.
        loop.runUntil([] { return false; }, 0.05);
        EXPECT_EQ(ran, QStringList({"common"}));
        {
            RunLoopModeScope modal(RunLoopMode::ModalPanel);
            loop.runUntil([] { return false; }, 0.02);
            EXPECT_EQ(ran, QStringList({"common"}));
        }
    }
    EXPECT_EQ(loop.currentMode(), RunLoopMode::Default);
    loop.popMode(); // the default mode stays
    EXPECT_EQ(loop.currentMode(), RunLoopMode::Default);
    EXPECT_TRUE(loop.runUntil([&] { return ran.size() == 2; }, 5));
    EXPECT_EQ(ran, QStringList({"common", "default"}));
}

TEST(RunLoop, PerformsRunInOrderAndCancelByTargetKeyAndArgument)
{
    RunLoop &loop = RunLoop::main();
    QObject t1, t2;
    QStringList ran;
    loop.performAfterDelay(&t1, "validate", 1, 0, [&] { ran << "v1"; });
    loop.performAfterDelay(&t1, "validate", 2, 0, [&] { ran << "v2"; });
    loop.performAfterDelay(&t1, "other", {}, 0, [&] { ran << "other"; });
    loop.performAfterDelay(nullptr, 0, [&] { ran << "untargeted"; });
    loop.performAfterDelay(&t2, 0, [&] { ran << "t2a"; });
    loop.performAfterDelay(&t2, 0.01, [&] { ran << "t2b"; });
    // Target, key and argument must all match, so "v1" goes while "v2", with the same key but
    // argument 2, stays.
    loop.cancelPreviousPerformRequests(&t1, "validate", 1);
    EXPECT_TRUE(loop.hasPendingPerforms(&t1));
    loop.cancelPreviousPerformRequests(nullptr, {}, {}); // no target names nothing to cancel
    {
        QObject doomed;
        loop.performAfterDelay(&doomed, 0, [&] { ran << "dead"; }); // its target dies first
    }
    // Seven performs were scheduled; one was cancelled and one lost its target, which leaves five.
    // "t2b" comes last because of its 10 ms delay, the rest keep the order of scheduling.
    EXPECT_TRUE(loop.runUntil([&] { return ran.size() == 5; }, 5));
    EXPECT_EQ(ran, QStringList({"v2", "other", "untargeted", "t2a", "t2b"}));

    ran.clear();
    loop.performAfterDelay(&t1, 0, [&] { ran << "x"; });
    loop.performAfterDelay(&t1, 0.01, [&] { ran << "y"; });
    loop.cancelPreviousPerformRequests(&t1);
    EXPECT_FALSE(loop.hasPendingPerforms(&t1));
    loop.runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(ran.isEmpty());
}

TEST(RunLoop, APerformThatRunsANestedLoopDoesNotBlockTheOthers)
{
    RunLoop &loop = RunLoop::main();
    bool innerRan = false, outerDone = false;
    loop.performAfterDelay(nullptr, 0, [&] {
        RunLoopModeScope tracking(RunLoopMode::EventTracking);
        // Runs the loop from inside a perform. Both performs use the common modes, so the second
        // one is eligible in the tracking mode set here.
        loop.runUntil([&] { return innerRan; }, 2);
        outerDone = true;
    }, RunLoopModes::common());
    loop.performAfterDelay(nullptr, 0, [&] { innerRan = true; }, RunLoopModes::common());
    EXPECT_TRUE(loop.runUntil([&] { return outerDone; }, 5));
    // This is the check that tells: had the second perform been held back, the inner wait would
    // still end after two seconds and set outerDone, but with innerRan false.
    EXPECT_TRUE(innerRan);
}

TEST(Timer, RepeatsUntilInvalidatedAndOneShotsFireOnce)
{
    RunLoop &loop = RunLoop::main();
    Timer repeating, once;
    int ticks = 0, shots = 0;
    repeating.schedule(0.005, true, [&] {
        // Invalidates the timer from its own callback. At 5 ms a tick, the 30 ms wait further down
        // would leave room for several more, so a count of 3 shows that it stopped.
        if (++ticks == 3)
            repeating.invalidate();
    });
    once.schedule(0.001, false, [&] { ++shots; });
    EXPECT_TRUE(once.isValid());
    EXPECT_TRUE(loop.runUntil([&] { return ticks == 3 && shots == 1; }, 5));
    loop.runUntil([] { return false; }, 0.03);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(shots, 1);
    EXPECT_FALSE(repeating.isValid());
    // A one-shot timer becomes invalid by firing, without a call to invalidate.
    EXPECT_FALSE(once.isValid());

    // A timer for the default mode waits out a tracking loop, then fires once.
    int late = 0;
    Timer timer;
    {
        RunLoopModeScope tracking(RunLoopMode::EventTracking);
        timer.schedule(0.001, true, [&] { ++late; });
        loop.runUntil([] { return false; }, 0.03);
        EXPECT_EQ(late, 0);
    }
    loop.runUntil([&] { return late > 0; }, 5);
    // About thirty 1 ms intervals passed in the tracking mode, yet the count is 1: missed ticks
    // are not made up one by one.
    EXPECT_EQ(late, 1);
    timer.invalidate();
}

TEST(MainThread, QueuedAndWaitingCallsRunOnTheMainThread)
{
    QThread *mainThread = QThread::currentThread();
    QThread *queuedOn = nullptr, *waitedOn = nullptr;
    bool waited = false;
    QThread *worker = QThread::create([&] {
        performOnMainThread([&] { waitedOn = QThread::currentThread(); }, true);
        waited = waitedOn != nullptr; // the call had run before performOnMainThread returned
        performOnMainThread([&] { queuedOn = QThread::currentThread(); });
    });
    worker->start();
    // The loop has to run before worker->wait(): the worker's first call blocks until the main
    // thread has performed it, so waiting first would leave both threads stuck. Both conditions
    // are needed, as the worker may finish before its queued call arrives.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return worker->isFinished() && queuedOn; }, 5));
    worker->wait();
    delete worker;
    EXPECT_TRUE(waited);
    EXPECT_EQ(waitedOn, mainThread);
    EXPECT_EQ(queuedOn, mainThread);
}
