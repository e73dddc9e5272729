#include "Classes/exporter/TQExportTimeLeft.h"

#include <algorithm>
#include <cmath>

namespace tq {

double TQExportTimeLeft::paceSince(double from) const
{
    double count = 0, meanSeconds = 0, meanProgress = 0;
    for (const Sample &s : myWindow)
        if (s.seconds >= from) {
            ++count;
            meanSeconds += s.seconds;
            meanProgress += s.progress;
        }
    if (count < 2)
        return 0;
    meanSeconds /= count;
    meanProgress /= count;
    double covariance = 0, variance = 0;
    for (const Sample &s : myWindow)
        if (s.seconds >= from) {
            covariance += (s.seconds - meanSeconds) * (s.progress - meanProgress);
            variance += (s.seconds - meanSeconds) * (s.seconds - meanSeconds);
        }
    return variance > 0 ? covariance / variance : 0;
}

void TQExportTimeLeft::addSample(double seconds, double progress)
{
    if (progress >= 1 || (myOrigin && (progress < myWindow.back().progress || seconds < myWindow.back().seconds))) {
        *this = TQExportTimeLeft();
        if (progress >= 1)
            return;
    }
    if (!myOrigin) {
        if (!(progress > 0))
            return;
        myOrigin = Sample{seconds, progress};
    }
    myWindow.push_back({seconds, progress});
    // The window keeps one sample at or before its start, so that it always spans it.
    while (myWindow.size() > 2 && seconds - myWindow[1].seconds >= kWindowSeconds)
        myWindow.pop_front();

    const double elapsed = seconds - myOrigin->seconds;
    if (elapsed < kWarmUpSeconds || progress - myOrigin->progress < kWarmUpProgress) {
        myShown.reset();
        return;
    }
    // A slow start (the last of the warm-up's frames are already at speed) leaves the pace.
    const double slowStartEnd = myOrigin->seconds + kSlowStartSeconds;
    double rate = paceSince(myWindow.front().seconds);
    if (myWindow.front().seconds < slowStartEnd) {
        const Sample &at = *std::find_if(myWindow.begin(), myWindow.end(), [&](const Sample &s) { return s.seconds >= slowStartEnd; });
        const double early = at.seconds > myOrigin->seconds ? (at.progress - myOrigin->progress) / (at.seconds - myOrigin->seconds) : 0;
        const double later = paceSince(at.seconds);
        if (early < later)
            rate = later;
    }
    if (!(rate > 0)) {
        myShown.reset();
        return;
    }
    const double estimate = (1 - progress) / rate;
    if (!myShown) {
        myShown = estimate;
        myIsRising = false;
        return;
    }
    // Frames seen only as they come leave the pace uncertain by about a frame's share of the
    // work the window spans: an estimate within that of the time shown is no reason to rise.
    double largestStep = 0;
    for (size_t i = 1; i < myWindow.size(); ++i)
        largestStep = std::max(largestStep, myWindow[i].progress - myWindow[i - 1].progress);
    const double spanned = progress - myWindow.front().progress;
    const double steadyShare = std::max(kSteadyShare, spanned > 0 ? kUncertainFrames * largestStep / spanned : 0.0);
    const double step = seconds - myWindow[myWindow.size() - 2].seconds;
    const double countedDown = std::max(0.0, *myShown - step);
    const double drawn = countedDown + (1 - std::exp(-step / kSmoothingSeconds)) * (estimate - countedDown);
    // The time shown rises only once the pace has really slowed (until it meets the estimate);
    // within the pace's uncertainty an estimate above it holds it still at most.
    const double gap = estimate - countedDown;
    if (gap > steadyShare * countedDown)
        myIsRising = true;
    else if (gap <= 0)
        myIsRising = false;
    myShown = myIsRising ? drawn : std::min(drawn, *myShown);
}

} // namespace tq
