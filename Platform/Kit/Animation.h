#pragma once
// A non-blocking animation: it steps on the main event loop (in every run-loop mode, so a zoom
// goes on during a drag) and hands each step its progress from 0 to 1, shaped by its curve.
// Stopping it leaves the progress where it is and does not run the end handler; only an
// animation that reaches its end runs it. A new animation can start from wherever a stopped
// one left its target.
#include <QObject>
#include <QVariantAnimation>
#include <functional>

namespace tq {

class Animation : public QObject {
    Q_OBJECT
public:
    enum class Curve { Linear, EaseInOut };

    explicit Animation(double durationSeconds, Curve curve = Curve::EaseInOut, QObject *parent = nullptr);
    ~Animation() override;

    void setProgressHandler(std::function<void(double progress)> handler) { myOnProgress = std::move(handler); }
    void setEndHandler(std::function<void()> handler) { myOnEnd = std::move(handler); }

    void start();
    void stop();
    bool isAnimating() const;
    double durationSeconds() const;
    // The shaped progress of the last step (0 before the first).
    double currentProgress() const { return myProgress; }
    // Moves the animation to a point of its time line, as its own clock does; reaching the end
    // of a running animation ends it. Tests step animations so instead of waiting.
    void setCurrentTime(double seconds);

private:
    QVariantAnimation myAnimation;
    std::function<void(double)> myOnProgress;
    std::function<void()> myOnEnd;
    double myProgress = 0;
};

} // namespace tq
