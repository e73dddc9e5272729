#pragma once
// The time an export still takes, as the progress window tells it. The first frames of an export
// come slowly (movies open, decoders and caches fill), so the time taken so far says little at
// first: no estimate is told until the export has rendered for kWarmUpSeconds and done
// kWarmUpProgress of its work, measured from its first progress, and its first kSlowStartSeconds
// do not count in the pace when they went slower than the rest. The pace is the least-squares
// slope of the progress over the last kWindowSeconds, so that frames that come in steps between
// the window's looks at them do not make it waver. The time shown counts down, drawn towards
// each new estimate with the time constant kSmoothingSeconds; it rises only once an estimate
// lies more than kSteadyShare above it, or more than kUncertainFrames of the largest step of
// progress the window saw (a frame) against all the progress it spans (a pace that really
// slowed), and then until it meets the estimate. So it never rises while frames keep coming at
// the same rate.
#include <deque>
#include <optional>

namespace tq {

class TQExportTimeLeft {
public:
    static constexpr double kWarmUpSeconds = 10;
    static constexpr double kWarmUpProgress = 0.005;
    static constexpr double kSlowStartSeconds = kWarmUpSeconds / 2;
    static constexpr double kWindowSeconds = 30;
    static constexpr double kSmoothingSeconds = 4;
    static constexpr double kSteadyShare = 0.01;
    static constexpr double kUncertainFrames = 2;

    // The progress (0 to 1) at a time of the progress window's clock (seconds). Times never go
    // back; a progress that goes back (another pass over the movie) starts the measure anew.
    void addSample(double seconds, double progress);
    // Seconds left; none while the estimate is not steady yet, and none once the export is done.
    std::optional<double> secondsLeft() const { return myShown; }

private:
    struct Sample {
        double seconds, progress;
    };
    // Progress per second over the samples from `from` on; 0 without two distinct times.
    double paceSince(double from) const;

    std::optional<Sample> myOrigin;   // the first sample with progress
    std::deque<Sample> myWindow;
    std::optional<double> myShown;
    bool myIsRising = false;          // drawn up towards an estimate well above it
};

} // namespace tq
