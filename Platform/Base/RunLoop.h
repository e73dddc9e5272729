#pragma once
// The main run loop's modes over Qt's event loop. The loop keeps a stack of current modes:
// a mouse drag pushes event tracking, a modal dialog pushes modal panel. Delayed performs and
// timers carry the modes they may run in; work that excludes the current mode waits until the
// mode changes to one it allows, then runs in the order it became due.
// All of this lives on the main thread; calls from other threads are handed to it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

namespace tq {

enum class RunLoopMode : unsigned { Default = 1, ModalPanel = 2, EventTracking = 4 };

// A set of modes.
class RunLoopModes {
public:
    constexpr RunLoopModes() = default;
    constexpr RunLoopModes(RunLoopMode m) : myBits(unsigned(m)) {}
    constexpr RunLoopModes(std::initializer_list<RunLoopMode> modes) { for (auto m : modes) myBits |= unsigned(m); }
    // Default, modal panel and event tracking: work that must also run during drags and dialogs.
    static constexpr RunLoopModes common() { return {RunLoopMode::Default, RunLoopMode::ModalPanel, RunLoopMode::EventTracking}; }
    constexpr bool contains(RunLoopMode m) const { return (myBits & unsigned(m)) != 0; }
    constexpr bool isEmpty() const { return myBits == 0; }
    friend constexpr bool operator==(RunLoopModes, RunLoopModes) = default;

private:
    unsigned myBits = 0;
};

using PerformId = std::uint64_t;

class RunLoop {
public:
    static RunLoop &main();

    RunLoopMode currentMode() const;
    void pushMode(RunLoopMode mode);
    // Popping the last pushed mode returns to the one below; the default mode is never popped.
    void popMode();

    // Runs `call` after `delaySeconds` (0: at the next turn) in one of `modes`. `target` names
    // the object the perform is for: it can cancel it, and a perform whose target has died is
    // dropped. `key` and `argument` let a target cancel one kind of perform only.
    PerformId performAfterDelay(const QObject *target, const QString &key, const QVariant &argument, double delaySeconds,
                                std::function<void()> call, RunLoopModes modes = RunLoopMode::Default);
    PerformId performAfterDelay(const QObject *target, double delaySeconds, std::function<void()> call,
                                RunLoopModes modes = RunLoopMode::Default)
    {
        return performAfterDelay(target, {}, {}, delaySeconds, std::move(call), modes);
    }
    void cancelPerform(PerformId id);
    // Every pending perform of the target.
    void cancelPreviousPerformRequests(const QObject *target);
    // The target's pending performs with that key and an equal argument.
    void cancelPreviousPerformRequests(const QObject *target, const QString &key, const QVariant &argument);
    bool hasPendingPerforms(const QObject *target) const;

    // Runs the event loop until `done` answers true or `timeoutSeconds` pass (tests and tools).
    // Answers whether `done` became true.
    bool runUntil(const std::function<bool()> &done, double timeoutSeconds);

private:
    friend class Timer;
    RunLoop();
    struct Entry {
        PerformId id = 0;
        std::int64_t dueNs = 0;
        std::uint64_t order = 0;
        const QObject *targetKey = nullptr;
        QPointer<const QObject> target;
        QString key;
        QVariant argument;
        RunLoopModes modes;
        std::function<void()> call;
        std::int64_t repeatNs = 0; // timers that repeat
    };
    PerformId schedule(Entry entry);
    bool reschedule(PerformId id, std::int64_t dueNs);
    void arm();
    void fire(std::uint64_t generation);
    bool isEligible(const Entry &e) const;

    std::list<RunLoopMode> myModes;
    std::list<Entry> myEntries;
    PerformId myNextId = 1;
    std::uint64_t myNextOrder = 1;
    std::uint64_t myGeneration = 0;
    std::int64_t myArmedDueNs = -1;
};

// Pushes a mode for the scope's life (a drag loop, a modal session).
class RunLoopModeScope {
public:
    explicit RunLoopModeScope(RunLoopMode mode) { RunLoop::main().pushMode(mode); }
    ~RunLoopModeScope() { RunLoop::main().popMode(); }
    RunLoopModeScope(const RunLoopModeScope &) = delete;
    RunLoopModeScope &operator=(const RunLoopModeScope &) = delete;
};

} // namespace tq
