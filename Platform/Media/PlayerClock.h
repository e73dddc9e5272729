#pragma once
// Clocks a player keeps time by: seconds that only ever increase. A player takes its sound as the
// master clock when it has sound, a monotonic clock otherwise; tests hand it a manual clock.
#include <QElapsedTimer>

#include <atomic>

namespace tq {

class PlayerClock {
public:
    virtual ~PlayerClock() = default;
    virtual double seconds() const = 0; // callable from any thread
};

class MonotonicClock final : public PlayerClock {
public:
    MonotonicClock() { myTimer.start(); }
    double seconds() const override { return myTimer.nsecsElapsed() / 1e9; }

private:
    QElapsedTimer myTimer;
};

// Moves only when told to.
class ManualClock final : public PlayerClock {
public:
    double seconds() const override { return myNow.load(); }
    void advance(double seconds) { myNow.store(myNow.load() + seconds); }

private:
    std::atomic<double> myNow{0.0};
};

} // namespace tq
