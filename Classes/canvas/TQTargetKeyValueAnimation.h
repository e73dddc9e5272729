#pragma once
// An animation that drives one numeric key of an object by key-value coding: from the key's
// value when the animation is made (0 when it has none) to a stop value, over 0.3 s with the
// ease-in-out curve. The canvas zooms with it under the key "scale".
#include "Platform/Base/Object.h"
#include "Platform/Kit/Animation.h"

#include <QPointer>

namespace tq {

class TQTargetKeyValueAnimation : public Animation {
    Q_OBJECT
public:
    static constexpr double kDurationSeconds = 0.3;

    TQTargetKeyValueAnimation(Object *target, const QString &key, float stopValue, QObject *parent = nullptr);

    float startValue() const { return myStartValue; }
    float stopValue() const { return myStopValue; }
    // Sets the key to start + (stop - start) * progress, computed in single precision.
    void setCurrentProgress(double progress);

private:
    float myStartValue;
    float myStopValue;
    QPointer<Object> myTarget;
    QString myKey;
};

} // namespace tq
