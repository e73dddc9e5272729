#pragma once
// Notices a canvas posts, with itself as the object and no user info; movie clips hear them
// from any canvas and then read the playback state through their scene's TQSceneView.
#include <QString>

namespace tq {

// The canvas started or stopped playing, or changed its speed.
inline const QString kTQCanvasPlayingChangedNotification = QStringLiteral("TQCanvasPlayingChangedNotification");
// The canvas's volume changed.
inline const QString kTQCanvasVolumeChangedNotification = QStringLiteral("TQCanvasVolumeChangedNotification");

} // namespace tq
