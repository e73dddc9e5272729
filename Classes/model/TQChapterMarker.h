#pragma once
// A named time mark of the scene, exported as a chapter. Markers are neither archived nor
// scriptable, so they are plain managed objects.
#include "Platform/Store/ManagedObject.h"

namespace tq {

// Object: the marker; no user info. Posted on the main thread whenever a marker's time changes.
inline const QString kTQChapterMarkerTimeChangedNotification = QStringLiteral("TQChapterMarkerTimeChangedNotification");

class TQChapterMarker : public ManagedObject {
    Q_OBJECT
public:
    double time() const;   // scene seconds, 0 when unset
    // Stores a time that differs from the current one by more than the time tolerance, and
    // then posts the time-changed notice; smaller moves change nothing.
    void setTime(double seconds);
    QString name() const;  // empty when unset
    void setName(const QString &name);
    ManagedObject *scene() const { return objectForKey(QStringLiteral("scene")); }

    // By time, within the time tolerance: -1 when the other marker lies later (or is null),
    // 1 when it lies earlier, 0 when they are within the tolerance of each other.
    int compare(const TQChapterMarker *other) const;

    void setNilValueForKey(const QString &key) override;
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;
};

} // namespace tq
