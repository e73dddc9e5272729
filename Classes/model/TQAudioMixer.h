#pragma once
// The scene's record that mixes the clips' sound into an exported movie. The scene owns one;
// the mixing itself comes with the media layer.
#include "Classes/model/TQManagedObject.h"

namespace tq {

class TQAudioMixer : public TQManagedObject {
    Q_OBJECT
public:
    ManagedObject *scene() const { return objectForKey(QStringLiteral("scene")); }
};

} // namespace tq
