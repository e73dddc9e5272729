/*
 * Checks that background jobs stay within the limit for their kind and that results are delivered
 * only to receivers that still exist. Jobs are queued with background::add and may hand a result
 * to background::deliver, whose callback runs on the main thread. The tests therefore keep
 * processing main-thread events while they wait.
 */
#include "Platform/Base/BackgroundWork.h"
#include "Platform/Base/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <condition_variable>

using namespace tq;

namespace {

// Gives up after 20 seconds so that a lost result cannot hang the run. It returns nothing either
// way, so callers must check the condition themselves afterwards.
void runMainEventsUntil(const std::function<bool()> &condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(BackgroundWork, EachKindRunsNoMoreThanItsCapAtOnce)
{
    for (BackgroundWorkKind kind : {BackgroundWorkKind::FilmStrips, BackgroundWorkKind::Envelopes, BackgroundWorkKind::Thumbnails}) {
        const int cap = background::concurrentOperationLimit(kind);
        ASSERT_GE(cap, 1);
        std::atomic<int> running{0}, most{0}, done{0};
        std::mutex mutex;
        std::condition_variable wake;
        bool release = false;
        // Three more than the limit, so some jobs have to queue: a cap of 4 gives 7 jobs.
        const int count = cap + 3;
        for (int i = 0; i < count; ++i)
            background::add(kind, [&](Operation &) {
                most = std::max(most.load(), ++running);
                std::unique_lock lock(mutex);
                // Holds each job for up to 50 ms so that others can overlap with it. Waiting
                // releases the mutex, so the jobs wait side by side instead of one after another.
                wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return release; });
                --running;
                ++done;
            });
        runMainEventsUntil([&] { return done == count; });
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        wake.notify_all();
        EXPECT_EQ(done, count);
        EXPECT_LE(most, cap) << int(kind);
    }
}

TEST(BackgroundWork, ResultsReachOnlyObjectsThatStillExist)
{
    // A page that closed before its result came back is not called.
    auto *kept = new QObject;
    auto *closed = new QObject;
    std::atomic<int> arrived{0};
    bool calledClosed = false, onMainThread = false;
    // The raw pointer serves only to tell the two objects apart and is never dereferenced. The
    // QPointer guard becomes null when its object is deleted.
    for (QObject *object : {kept, closed})
        background::add(BackgroundWorkKind::Thumbnails, [&, guard = QPointer<QObject>(object), object](Operation &) {
            background::deliver(guard, [&, object] {
                onMainThread = isMainThread();
                if (object == closed)
                    calledClosed = true;
                ++arrived;
            });
        });
    // No events have been processed yet, so a result already queued for this object has not run.
    delete closed;
    auto shared = std::make_shared<int>(7);
    // The only owner of the 8 is a temporary, so dropped has expired by the next statement. Had it
    // been delivered, seen would not end at 7.
    std::weak_ptr<int> held = shared, dropped = std::make_shared<int>(8);
    int seen = 0;
    background::deliver(held, [&](int &value) { seen += value; });
    background::deliver(dropped, [&](int &value) { seen += value; });
    runMainEventsUntil([&] { return arrived == 1 && seen == 7; });
    // One more pass gives an unwanted late call the chance to show up before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived, 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(calledClosed);
    EXPECT_EQ(seen, 7);
    delete kept;
}
