/*
 * Drives a QVariantAnimation from 0 to 1; each shaped value is stored as the progress before the
 * progress handler sees it. Callers speak in seconds, the inner animation in whole milliseconds.
 */
#include "Platform/Kit/Animation.h"

#include <algorithm>
#include <cmath>

namespace tq {

Animation::Animation(double durationSeconds, Curve curve, QObject *parent) : QObject(parent)
{
    myAnimation.setStartValue(0.0);
    myAnimation.setEndValue(1.0);
    // QVariantAnimation takes no negative duration: 0.25 s gives 250, -1 s gives 0.
    myAnimation.setDuration(std::max(0, int(std::lround(durationSeconds * 1000.0))));
    myAnimation.setEasingCurve(curve == Curve::EaseInOut ? QEasingCurve::InOutSine : QEasingCurve::Linear);
    connect(&myAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        myProgress = value.toDouble();
        if (myOnProgress)
            myOnProgress(myProgress);
    });
    // finished() comes only from reaching the end, never from stop().
    connect(&myAnimation, &QAbstractAnimation::finished, this, [this] {
        if (myOnEnd)
            myOnEnd();
    });
}

Animation::~Animation()
{
    // The handlers go first, so that nothing can call into an owner that may itself be going away.
    myOnEnd = nullptr;
    myOnProgress = nullptr;
    myAnimation.stop();
}

void Animation::start() { myAnimation.start(); }

void Animation::stop() { myAnimation.stop(); }

bool Animation::isAnimating() const { return myAnimation.state() == QAbstractAnimation::Running; }

double Animation::durationSeconds() const { return myAnimation.duration() / 1000.0; }

void Animation::setCurrentTime(double seconds)
{
    // For a 0.25 s animation, 0.1 gives 100 and 3 is held at 250.
    myAnimation.setCurrentTime(std::clamp(int(std::lround(seconds * 1000.0)), 0, myAnimation.duration()));
}

} // namespace tq
