/*
 * Runs delayed calls and timers on Qt's event loop, held back by the current mode. Entries wait in
 * one list; arm sets a single Qt shot for the earliest entry the mode allows, and fire runs one
 * due entry and arms again. myArmedDueNs is the due time that shot serves, or -1, and myGeneration
 * makes all but the latest shot do nothing. A change that could make an entry run sooner must be
 * followed by arm. Timer owns at most one entry in this list.
 */
#include "Platform/Base/RunLoop.h"

#include "Platform/Base/MainThread.h"
#include "Platform/Base/Timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace tq {

namespace {
// The steady clock does not jump when the system time is changed, so due times stay in order.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t secondsToNs(double s)
{
    // Written this way round so that NaN gives 0 too, as negative delays do.
    if (!(s > 0))
        return 0;
    // Capped at 1e9 seconds: 1e18 ns fits in 64 bits and leaves room to add the current time. 0.25
    // gives 250000000.
    return std::int64_t(std::min(s, 1e9) * 1e9);
}
} // namespace

RunLoop::RunLoop() { myModes.push_back(RunLoopMode::Default); }

RunLoop &RunLoop::main()
{
    static RunLoop loop;
    return loop;
}

RunLoopMode RunLoop::currentMode() const { return myModes.back(); }

void RunLoop::pushMode(RunLoopMode mode)
{
    myModes.push_back(mode);
    // Work waiting for this mode may run now.
    myArmedDueNs = -1;
    arm();
}

void RunLoop::popMode()
{
    if (myModes.size() > 1)
        myModes.pop_back();
    // Makes arm choose a new shot for the mode now on top, not keep the one set for the mode just
    // left.
    myArmedDueNs = -1;
    arm();
}

bool RunLoop::isEligible(const Entry &e) const
{
    return e.modes.contains(currentMode());
}

PerformId RunLoop::schedule(Entry entry)
{
    // Ids start at 1, which leaves 0 free to mean "no entry" in Timer and in performs from other
    // threads.
    entry.id = myNextId++;
    entry.order = myNextOrder++;
    const PerformId id = entry.id;
    myEntries.push_back(std::move(entry));
    arm();
    return id;
}

bool RunLoop::reschedule(PerformId id, std::int64_t dueNs)
{
    for (auto &e : myEntries) {
        if (e.id == id) {
            e.dueNs = dueNs;
            e.order = myNextOrder++;
            arm();
            return true;
        }
    }
    return false;
}

PerformId RunLoop::performAfterDelay(const QObject *target, const QString &key, const QVariant &argument, double delaySeconds,
                                     std::function<void()> call, RunLoopModes modes)
{
    if (!isMainThread()) {
        // Handed to the main thread; the id of a perform made elsewhere cannot be cancelled by id.
        QPointer<const QObject> guard = target;
        // A null guard alone could mean either no target or a dead one; only the second drops the
        // call.
        const bool hadTarget = target != nullptr;
        performOnMainThread([=, call = std::move(call)]() mutable {
            if (!hadTarget || guard)
                RunLoop::main().performAfterDelay(guard.data(), key, argument, delaySeconds, std::move(call), modes);
        });
        return 0;
    }
    Entry e;
    e.dueNs = nowNs() + secondsToNs(delaySeconds);
    // The plain pointer is only compared, never followed. It stays set when the target dies and
    // the QPointer turns null, which is how fire sees the death.
    e.targetKey = target;
    e.target = target;
    e.key = key;
    e.argument = argument;
    e.modes = modes;
    e.call = std::move(call);
    return schedule(std::move(e));
}

void RunLoop::cancelPerform(PerformId id)
{
    // The shot can stay armed: if it finds nothing due, fire arms again for what is left.
    myEntries.remove_if([id](const Entry &e) { return e.id == id; });
}

void RunLoop::cancelPreviousPerformRequests(const QObject *target)
{
    if (target)
        myEntries.remove_if([target](const Entry &e) { return e.targetKey == target && e.repeatNs == 0; });
}

void RunLoop::cancelPreviousPerformRequests(const QObject *target, const QString &key, const QVariant &argument)
{
    if (!target)
        return; // performs without a target, and timers, are cancelled only by id
    myEntries.remove_if([&](const Entry &e) {
        return e.targetKey == target && e.repeatNs == 0 && e.key == key && e.argument == argument;
    });
}

bool RunLoop::hasPendingPerforms(const QObject *target) const
{
    return std::any_of(myEntries.begin(), myEntries.end(), [target](const Entry &e) { return e.targetKey == target && e.repeatNs == 0; });
}

void RunLoop::arm()
{
    std::int64_t earliest = -1;
    for (const auto &e : myEntries)
        if (isEligible(e) && (earliest < 0 || e.dueNs < earliest))
            earliest = e.dueNs;
    if (earliest < 0)
        return;
    // An earlier shot is enough, since fire arms again. With one armed for 100 ms, an entry due at
    // 150 ms changes nothing, while one due at 50 ms gets a new shot and the old one is ignored.
    if (myArmedDueNs >= 0 && myArmedDueNs <= earliest)
        return;
    myArmedDueNs = earliest;
    const std::uint64_t generation = ++myGeneration;
    // Overdue entries wait 0. Below, the wait is rounded up to whole milliseconds so the shot does
    // not come early: 1500000 ns becomes 2 ms.
    const std::int64_t waitNs = std::max<std::int64_t>(0, earliest - nowNs());
    // A fresh single-shot each time, so that a perform that runs a nested event loop (a drag,
    // a modal dialog) does not keep the others from firing inside it.
    QTimer::singleShot(std::chrono::milliseconds((waitNs + 999999) / 1000000), Qt::PreciseTimer, QCoreApplication::instance(),
                       [this, generation] { fire(generation); });
}

void RunLoop::fire(std::uint64_t generation)
{
    if (generation != myGeneration)
        return; // a later arm superseded this one
    myArmedDueNs = -1;
    const std::int64_t now = nowNs();
    // The earliest due eligible entry, by due time and then by the order it was scheduled in.
    auto best = myEntries.end();
    for (auto it = myEntries.begin(); it != myEntries.end(); ++it) {
        // Checked again because the mode may have changed since the shot was armed.
        if (!isEligible(*it) || it->dueNs > now)
            continue;
        if (best == myEntries.end() || it->dueNs < best->dueNs || (it->dueNs == best->dueNs && it->order < best->order))
            best = it;
    }
    if (best == myEntries.end()) {
        arm();
        return;
    }
    std::function<void()> call;
    const bool targetDied = best->targetKey && !best->target;
    if (best->repeatNs > 0) {
        // Copied, because the call may cancel its own timer and destroy the entry while it runs.
        call = best->call;
        // Repeats missed while the mode excluded the timer are not made up.
        best->dueNs += best->repeatNs;
        // With a period of 100, due at 100 and now at 350, the next due time is first 200, already
        // past, and so becomes 450.
        if (best->dueNs <= now)
            best->dueNs = now + best->repeatNs;
        best->order = myNextOrder++;
    } else {
        call = std::move(best->call);
        myEntries.erase(best);
    }
    arm(); // first, so the next one can fire inside a nested loop this call may run
    if (!targetDied && call)
        call();
}

bool RunLoop::runUntil(const std::function<bool()> &done, double timeoutSeconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > qint64(timeoutSeconds * 1000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        // processEvents leaves deleteLater requests waiting here, so they are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Timer ------------------------------------------------------------------------------------

void Timer::schedule(double intervalSeconds, bool repeats, std::function<void()> fireCall, RunLoopModes modes)
{
    invalidate();
    myInterval = intervalSeconds;
    myRepeats = repeats;
    myFire = std::make_shared<std::function<void()>>(std::move(fireCall));
    RunLoop &loop = RunLoop::main();
    RunLoop::Entry e;
    // A repeating timer gets at least 1 ms, since a repeatNs of 0 would mark it as a one-shot.
    const std::int64_t interval = std::max<std::int64_t>(secondsToNs(intervalSeconds), repeats ? 1000000 : 0);
    e.dueNs = nowNs() + interval;
    e.modes = modes;
    e.repeatNs = repeats ? interval : 0;
    // The entry holds the callback only weakly, so a call already taken out by the loop does
    // nothing after invalidate.
    std::weak_ptr<std::function<void()>> weak = myFire;
    e.call = [this, weak] {
        auto f = weak.lock();
        if (!f)
            return;
        if (!myRepeats)
            myId = 0; // a one-shot timer is spent once it fires
        (*f)();
    };
    myId = loop.schedule(std::move(e));
}

void Timer::invalidate()
{
    if (myId)
        RunLoop::main().cancelPerform(myId);
    myId = 0;
    myFire.reset();
}

bool Timer::isValid() const { return myId != 0; }

void Timer::fire()
{
    if (!myFire)
        return;
    // Keeps the callback alive while it runs, even if invalidate or the callback itself drops
    // myFire.
    const auto keep = myFire;
    if (!myRepeats)
        invalidate();
    (*keep)();
}

} // namespace tq
