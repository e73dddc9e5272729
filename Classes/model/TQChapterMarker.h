#pragma once
// A named time mark of the scene, exported as a chapter. Markers are neither archived nor
// scriptable, so they are plain managed objects.
#include "Platform/Store/ManagedObject.h"

namespace tq {

class TQChapterMarker : public ManagedObject {
    Q_OBJECT
public:
    double time() const;   // scene seconds, 0 when unset
    QString name() const;
    ManagedObject *scene() const { return objectForKey(QStringLiteral("scene")); }
};

} // namespace tq
