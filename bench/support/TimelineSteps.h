#pragma once
// What a hand does to a shown timeline, step by step and timed: the zoom slider dragged through
// scales not seen before, and the view scrolled. Each step's time is the main thread's from the
// change to the painted frame, and of it the time the scheduler counts the thread running.
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/ScrollView.h"
#include "Platform/Kit/TiledLayer.h"
#include "support/BenchTimelineMain.h"
#include "support/ThreadTimes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tq {

inline double p95(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[size_t(std::min(v.size() - 1, size_t(double(v.size()) * 0.95)))];
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The steps' times: from the change to the frame (ms), and of each the main thread's running time.
struct StepTimes {
    std::vector<double> frame, running;
    void append(const StepTimes &other)
    {
        frame.insert(frame.end(), other.frame.begin(), other.frame.end());
        running.insert(running.end(), other.running.begin(), other.running.end());
    }
};

class TimelineSteps {
public:
    explicit TimelineSteps(TQTimelineController &controller)
        : myController(controller), myView(*controller.timelineView()), mySlider(controller.timeScaleSlider()),
          myHorizontal(controller.scrollView()->horizontalScrollBar()), myVertical(controller.scrollView()->verticalScrollBar())
    {
    }
    QScrollBar *horizontal() const { return myHorizontal; }
    QScrollBar *vertical() const { return myVertical; }

    // The zoom slider moved to the value of a scale, as a hand moves it: its change sets the
    // view's scale and size. A value the slider holds already is moved on by one step, so that
    // every call makes a new scale.
    void slideToScale(double secondsPerPoint, int direction)
    {
        int value = int(std::lround(myController.sliderValueForSecondsPerPoint(secondsPerPoint) * kTQSliderStepsPerUnit));
        if (value == mySlider->value())
            value += direction;
        mySlider->setValue(value);
    }

    // Zooming as a drag of the slider does: each step a scale not seen before, `factor` times
    // the last, `count` steps; where the main thread's time goes is told on stderr.
    StepTimes zoom(const char *what, double factor, int count)
    {
        StepTimes times;
        std::vector<double> waiting, blocked;
        QElapsedTimer timer;
        for (int i = 0; i < count; ++i) {
            const double target = myView.secondsPerPoint() * factor;
            const ThreadTimes before = threadTimes();
            timer.start();
            slideToScale(target, factor > 1 ? 1 : -1);
            frame(myView);
            times.frame.push_back(double(timer.nsecsElapsed()) / 1e6);
            const ThreadTimes after = threadTimes();
            times.running.push_back(after.running - before.running);
            waiting.push_back(after.waitingForCore - before.waitingForCore);
            blocked.push_back(std::max(0.0, times.frame.back() - times.running.back() - waiting.back()));
            QCoreApplication::processEvents();
        }
        std::fprintf(stderr, "%s: zoom steps %s, medians: %.2f ms running, %.2f waiting for a core, %.2f for others; p95 running %.2f\n",
                     myName, what, median(times.running), median(waiting), median(blocked), p95(times.running));
        return times;
    }

    // Scrolling: `points` a step right and down (half as far), then back, twice; a step that
    // moves nothing (against an edge) is not counted.
    StepTimes scroll(int steps, int points)
    {
        StepTimes times;
        QElapsedTimer timer;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < 2 * steps; ++i) {
                const int step = i < steps ? points : -points;
                const int x = myHorizontal->value(), y = myVertical->value();
                const ThreadTimes before = threadTimes();
                timer.start();
                myHorizontal->setValue(x + step);
                myVertical->setValue(y + step / 2);
                frame(myView);
                const double ms = double(timer.nsecsElapsed()) / 1e6;
                if (myHorizontal->value() != x || myVertical->value() != y) {
                    times.frame.push_back(ms);
                    times.running.push_back(threadTimes().running - before.running);
                }
                QCoreApplication::processEvents();
            }
        }
        return times;
    }

    // Shown where it is, every tile drawn and the pictures they asked for drawn too.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            frame(myView);
            TiledLayer::waitUntilAllTilesDrawn();
            RunLoop::main().runUntil([] { return false; }, 0.05);
        }
        frame(myView);
    }
    void settleAt(int x, int y, double secondsPerPoint)
    {
        slideToScale(secondsPerPoint, 1);
        myHorizontal->setValue(x);
        myVertical->setValue(y);
        settle();
    }
    void setName(const char *name) { myName = name; }

private:
    TQTimelineController &myController;
    TQTimelineView &myView;
    QSlider *mySlider;
    QScrollBar *myHorizontal, *myVertical;
    const char *myName = "bench";
};

} // namespace tq
