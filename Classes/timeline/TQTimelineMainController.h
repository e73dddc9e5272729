#pragma once
// What the timeline needs of the document window's controller: the document and its context,
// the selection manager, the canvas's attribute mode, re-anchoring the canvas's playback
// clock, and playback. The window's controller implements it; tests give one of their own.
#include <QObject>

class QWidget;

namespace tq {

class ManagedObjectContext;
class TQScene;
class TQSelectionManaging;

class TQTimelineMainController {
public:
    virtual ~TQTimelineMainController();
    // The document (the sender of its reset notices), or null.
    virtual QObject *timelineDocument() const = 0;
    virtual ManagedObjectContext *timelineManagedObjectContext() const = 0;
    virtual TQScene *timelineScene() const = 0;
    virtual TQSelectionManaging *timelineSelectionManager() const = 0;
    // 0 clips, 1 tracks.
    virtual int attributeMode() const = 0;
    // The canvas re-anchors its playback clock at the scene's time.
    virtual void resetCanvasAnimation() = 0;
    virtual void togglePlay(QObject *sender) = 0;
};

} // namespace tq
