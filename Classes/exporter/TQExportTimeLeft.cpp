#include "Classes/exporter/TQExportTimeLeft.h"

#include <cmath>

namespace tq {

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

    const Sample &first = myWindow.front();
    const double elapsed = seconds - myOrigin->seconds;
    const double rate = seconds > first.seconds ? (progress - first.progress) / (seconds - first.seconds) : 0;
    if (elapsed < kWarmUpSeconds || progress - myOrigin->progress < kWarmUpProgress || !(rate > 0)) {
        myShown.reset();
        return;
    }
    const double estimate = (1 - progress) / rate;
    if (!myShown) {
        myShown = estimate;
        return;
    }
    const double step = seconds - myWindow[myWindow.size() - 2].seconds;
    const double countedDown = *myShown - step;
    myShown = countedDown + (1 - std::exp(-step / kSmoothingSeconds)) * (estimate - countedDown);
}

} // namespace tq
