/*
 * Each progress step of the running animation becomes a write to the target's key, blended between
 * a start value read once at construction and the given stop value.
 */
#include "Classes/canvas/TQTargetKeyValueAnimation.h"

namespace tq {

TQTargetKeyValueAnimation::TQTargetKeyValueAnimation(Object *target, const QString &key, float stopValue, QObject *parent)
    : Animation(kDurationSeconds, Curve::EaseInOut, parent),
      myStartValue(target ? float(target->valueForKey(key).toDouble()) : 0.0f),
      myStopValue(stopValue),
      myTarget(target),
      myKey(key)
{
    setProgressHandler([this](double progress) { setCurrentProgress(progress); });
}

void TQTargetKeyValueAnimation::setCurrentProgress(double progress)
{
    // The guarded pointer clears itself when the target is destroyed, so steps that come later do
    // nothing.
    if (!myTarget)
        return;
    const float value = myStartValue + (myStopValue - myStartValue) * float(progress);
    myTarget->setValueForKey(double(value), myKey);
}

} // namespace tq
