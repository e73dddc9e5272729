#pragma once
// The items the timeline controller hands to its view: one per clip (any graphic on a track,
// transitions included), track and keyframed number attribute. An item holds only its model
// object's ID and fetches the live object on every read, so that no layer ever holds a model
// object. It holds its controller weakly: an item that outlives its controller (in a layer, on
// a pasteboard) answers nil, 0 and the empty string, and draws as empty.
#include "Classes/timeline/TQTimelineProtocols.h"
#include "Platform/Base/Object.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Media/Movie.h"
#include "Platform/Store/ObjectID.h"

#include <QPointer>

#include <memory>

namespace tq {

class ManagedObject;
struct Notification;
class TQGraphic;
class TQMovieReference;
class TQGraphicsTrack;
class TQGraphicAttribute;
class TQTimelineController;

// No edit leaves a clip or a transition shorter than this; the model ignores smaller changes.
inline constexpr double kTQTimelineMinimumClipDuration = 0.01;

// How the timeline draws a graphic: a sound-only movie, a movie, a transition, or a still.
TQTimelineMediaType timelineMediaTypeOfGraphic(const TQGraphic *graphic);

class TQTimelineContentController : public Object {
    Q_OBJECT
public:
    // Only the controller's cache makes items.
    TQTimelineContentController(const ManagedObjectID &objectID, TQTimelineController *controller);
    ~TQTimelineContentController() override;

    // Forgets the controller: from now on the item answers nil for its object.
    void cleanUp();
    TQTimelineController *timelineController() const { return myTimelineController; }
    void setTimelineController(TQTimelineController *controller) { myTimelineController = controller; }
    const ManagedObjectID &dataObjectID() const { return myDataObjectID; }
    // The live object, or null (no ID, no controller, or the lookup failed: logged).
    ManagedObject *dataObject() const;
    void setDataObject(ManagedObject *object);
    // An attribute of the object changed; default nothing.
    virtual void dataObjectValueChangedForKey(const QString &key);
    QString description() const;

private:
    ManagedObjectID myDataObjectID;
    QPointer<TQTimelineController> myTimelineController;
};

// Each setter names its change for undo; a clip item answers the edit commands that the view
// forwards to its last selected clip.
class TQTimelineClip : public TQTimelineContentController, public TQTimelineClipProtocol, public CommandResponder {
    Q_OBJECT
public:
    using TQTimelineContentController::TQTimelineContentController;
    TQGraphic *clip() const;

    // Commands (the split toolbar item's included) and their validation.
    const CommandTable &commandTable() const override;
    void splitCurrentClipAtCurrentTime(QObject *sender = nullptr);
    void copy(QObject *sender = nullptr);
    void cut(QObject *sender = nullptr);
    void deleteSelection(QObject *sender = nullptr);
    bool validateSplit(CommandItem &item);
    bool validateCopy(CommandItem &item);
    bool validateDelete(CommandItem &item);

    TQTimelineMediaType mediaType() const override;
    QImage posterImage() const override;
    QUrl movieURL() const override;
    double movieStartTime() const override;
    TQTimelineClipRef sourceClip() const override;
    TQTimelineClipRef targetClip() const override;
    QString title() const override;
    // Renames the clip, named "Change clip name" for undo.
    void setTitle(const QString &title) override;
    // Nil for a graphic on no track.
    TQTimelineTrackRef track() const override;
    void setTrack(const TQTimelineTrackRef &track) override;
    double startTime() const override;
    void setStartTime(double seconds) override;
    void moveEdge(TQTimelineClipEdge edge, double seconds) override;
    double duration() const override;
    Placement placement() const override;
    void setDuration(double seconds) override;
    double timeOffsetForClipsAfterThis() const override;
    std::vector<TQTimelineAttributeRef> attributes() const override;
    void dataObjectValueChangedForKey(const QString &key) override;

    // The movie cache's record of movieURL() (the controller's cache, else the shared one); null
    // without a movie URL.
    TQMovieReference *movieRef() const;
    // The cache's small preview movie when there is one; else the movie itself, and the item
    // listens for the cache's next notice of a preview (miniMovieLoaded). Null when neither opens.
    std::unique_ptr<Movie> qtMovie();
    // The cache's notice of a preview: the view updates this clip's layer; the item stops
    // listening.
    void miniMovieLoaded(const Notification &notification);
    bool isWaitingForMiniMovie() const { return myWaitsForMiniMovie; }

private:
    bool myWaitsForMiniMovie = false;
};

// Setters name no undo action (the caller names it where it needs one); a track item answers
// the edit commands that the view forwards to its last selected track.
class TQTimelineTrack : public TQTimelineContentController, public TQTimelineTrackProtocol, public CommandResponder {
    Q_OBJECT
public:
    using TQTimelineContentController::TQTimelineContentController;
    TQGraphicsTrack *graphicsTrack() const;

    const CommandTable &commandTable() const override;
    // Tracks are never copied from the timeline: the command is listed so that it stays disabled.
    void copy(QObject *sender = nullptr);
    void deleteSelection(QObject *sender = nullptr);
    bool validateCopy(CommandItem &item);
    bool validateDelete(CommandItem &item);
    // The general pasteboard's clips onto this track (TQTimelineDrops.cpp); enabled while the
    // pasteboard offers one of the timeline's types.
    void paste(QObject *sender = nullptr);
    bool validatePaste(CommandItem &item);

    std::vector<TQTimelineClipRef> clips() const override;
    void insertObjectInClipsAtIndex(const TQTimelineClipRef &clip, unsigned index) override;
    void removeObjectFromClipsAtIndex(unsigned index) override;
    float layer() const override;
    void setLayer(float layer) override;
    int compareLayer(const TQTimelineTrackProtocol &other) const override;
    QString title() const override;
    void setTitle(const QString &title) override;
    QString compositeFilterName() const override;
    void setCompositeFilterName(const QString &name) override;
    std::vector<TQTimelineAttributeRef> attributes() const override;
    void dataObjectValueChangedForKey(const QString &key) override;
};

class TQTimelineAttribute : public TQTimelineContentController, public TQTimelineAttributeProtocol {
    Q_OBJECT
public:
    using TQTimelineContentController::TQTimelineContentController;
    TQGraphicAttribute *graphicAttribute() const;
    QString localizedName() const override;
    QString key() const override;
};

} // namespace tq
