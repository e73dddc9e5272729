#pragma once
// The calling thread's time on a core and waiting for one, from the scheduler's own count (ms):
// what of a step's wall time the thread ran, waited for a core, or waited for others (a lock,
// another process, the display).
#include <fstream>

namespace tq {

struct ThreadTimes {
    double running = 0, waitingForCore = 0;
};

inline ThreadTimes threadTimes()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    double running = 0, waiting = 0;
    stat >> running >> waiting;
    return {running / 1e6, waiting / 1e6};
}

} // namespace tq
