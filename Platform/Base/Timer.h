#pragma once
// Timers on the main run loop, in the modes they are scheduled for. A repeating timer fires
// every interval until invalidated; a one-shot timer fires once. A timer that comes due in a
// mode it excludes fires once the mode allows it (missed repeats are not made up).
#include "Platform/Base/RunLoop.h"

#include <functional>

namespace tq {

class Timer {
public:
    Timer() = default;
    ~Timer() { invalidate(); }
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // Schedules the timer afresh (an earlier schedule is invalidated first).
    void schedule(double intervalSeconds, bool repeats, std::function<void()> fire, RunLoopModes modes = RunLoopMode::Default);
    void invalidate();
    bool isValid() const;
    double interval() const { return myInterval; }
    // Fires now, without changing the schedule (a one-shot timer is then invalid).
    void fire();

private:
    PerformId myId = 0;
    double myInterval = 0;
    bool myRepeats = false;
    std::shared_ptr<std::function<void()>> myFire;
};

} // namespace tq
