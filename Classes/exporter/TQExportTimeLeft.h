#pragma once
// The time an export still takes, as the progress window tells it. The first frames of an export
// come slowly (movies open, decoders and caches fill), so the time taken so far says little at
// first: no estimate is told until the export has rendered for kWarmUpSeconds and done
// kWarmUpProgress of its work, measured from its first progress. From then on the rate is that
// of the last kWindowSeconds, and the time shown counts down, drawn towards each new estimate
// with the time constant kSmoothingSeconds, so that it neither jumps nor lags far behind a
// change of pace.
#include <deque>
#include <optional>

namespace tq {

class TQExportTimeLeft {
public:
    static constexpr double kWarmUpSeconds = 10;
    static constexpr double kWarmUpProgress = 0.005;
    static constexpr double kWindowSeconds = 30;
    static constexpr double kSmoothingSeconds = 4;

    // The progress (0 to 1) at a time of the progress window's clock (seconds). Times never go
    // back; a progress that goes back (another pass over the movie) starts the measure anew.
    void addSample(double seconds, double progress);
    // Seconds left; none while the estimate is not steady yet, and none once the export is done.
    std::optional<double> secondsLeft() const { return myShown; }

private:
    struct Sample {
        double seconds, progress;
    };
    std::optional<Sample> myOrigin;   // the first sample with progress
    std::deque<Sample> myWindow;
    std::optional<double> myShown;
};

} // namespace tq
