#pragma once
// The faces through which the timeline's view and layers read and edit the document: the
// data source (the timeline controller), clips, tracks, attributes and attribute rows. The
// view and its layers hold only these, never model objects.
#include "Platform/Kit/Layer.h"
#include "Platform/Kit/RulerView.h"

#include <QImage>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <vector>

namespace tq {

class DraggingInfo;
class Pasteboard;
class UndoManager;
class TQTimelineView;
class TQTimelineClipProtocol;
class TQTimelineTrackProtocol;
class TQTimelineAttributeProtocol;

// How a clip is drawn.
using TQTimelineMediaType = std::int32_t;
inline constexpr TQTimelineMediaType kTQTimelineStillMediaType = 0;      // image, text, shape, effect
inline constexpr TQTimelineMediaType kTQTimelineMovieMediaType = 1;      // movie with video
inline constexpr TQTimelineMediaType kTQTimelineSoundMediaType = 2;      // movie with sound only
inline constexpr TQTimelineMediaType kTQTimelineTransitionMediaType = 3; // transition

// The edge that moveEdge moves.
using TQTimelineClipEdge = std::int32_t;
inline constexpr TQTimelineClipEdge kTQTimelineStartEdge = 0;
inline constexpr TQTimelineClipEdge kTQTimelineEndEdge = 1;
inline constexpr TQTimelineClipEdge kTQTimelineWholeClip = 2;

using TQTimelineClipRef = std::shared_ptr<TQTimelineClipProtocol>;
using TQTimelineTrackRef = std::shared_ptr<TQTimelineTrackProtocol>;
using TQTimelineAttributeRef = std::shared_ptr<TQTimelineAttributeProtocol>;

class TQTimelineAttributeProtocol {
public:
    virtual ~TQTimelineAttributeProtocol();
    virtual QString localizedName() const = 0;
    virtual QString key() const = 0;
};

// Times are scene seconds unless said otherwise.
class TQTimelineClipProtocol {
public:
    virtual ~TQTimelineClipProtocol();
    virtual TQTimelineMediaType mediaType() const = 0;
    virtual QImage posterImage() const = 0;
    // The movie of a movie or sound clip; empty otherwise.
    virtual QUrl movieURL() const = 0;
    // The movie time shown at the clip's start, in movie seconds.
    virtual double movieStartTime() const = 0;
    // A transition's outgoing and incoming clips.
    virtual TQTimelineClipRef sourceClip() const = 0;
    virtual TQTimelineClipRef targetClip() const = 0;
    virtual QString title() const = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual TQTimelineTrackRef track() const = 0;
    virtual void setTrack(const TQTimelineTrackRef &track) = 0;
    virtual double startTime() const = 0;
    virtual void setStartTime(double seconds) = 0;
    // Moves one edge, or the whole clip, by `seconds`.
    virtual void moveEdge(TQTimelineClipEdge edge, double seconds) = 0;
    virtual double duration() const = 0;
    virtual void setDuration(double seconds) = 0;
    // How far the clips after this one move when it is inserted (negative for a transition).
    virtual double timeOffsetForClipsAfterThis() const = 0;
    virtual std::vector<TQTimelineAttributeRef> attributes() const = 0;
    // What a row reads to place the clip, in one go (an item looks its object up once).
    struct Placement {
        double startTime, duration;
        TQTimelineMediaType mediaType;
    };
    virtual Placement placement() const { return {startTime(), duration(), mediaType()}; }
};

class TQTimelineTrackProtocol {
public:
    virtual ~TQTimelineTrackProtocol();
    // In time order, transitions included.
    virtual std::vector<TQTimelineClipRef> clips() const = 0;
    // Puts the clip on this track; the track keeps time order itself, so the index is not used.
    virtual void insertObjectInClipsAtIndex(const TQTimelineClipRef &clip, unsigned index) = 0;
    virtual void removeObjectFromClipsAtIndex(unsigned index) = 0;
    virtual float layer() const = 0;
    virtual void setLayer(float layer) = 0;
    // -1, 0 or 1 by the tracks' own layer comparison.
    virtual int compareLayer(const TQTimelineTrackProtocol &other) const = 0;
    virtual QString title() const = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual QString compositeFilterName() const = 0;
    virtual void setCompositeFilterName(const QString &name) = 0;
    virtual std::vector<TQTimelineAttributeRef> attributes() const = 0;
};

// A layer that shows one attribute in the lower half of a row.
class TQTimelineAttributeLayerProtocol {
public:
    virtual ~TQTimelineAttributeLayerProtocol();
    virtual TQTimelineAttributeRef timelineAttribute() const = 0;
    virtual void setTimelineAttribute(const TQTimelineAttributeRef &attribute) = 0;
    // Whether the layer handled a press.
    virtual bool trackMouseDownEvent(const QPointF &location, TQTimelineView &view) = 0;
};

// Also the client of the time ruler's markers other than the current time's (the view passes
// their reports on); a data source without markers keeps the defaults.
class TQTimelineViewDataSource : public RulerClient {
public:
    virtual ~TQTimelineViewDataSource();
    virtual UndoManager *undoManagerForTimelineView(TQTimelineView &view) = 0;
    virtual double durationForTimelineView(TQTimelineView &view) = 0;
    // The scene's tracks in the scene's order.
    virtual std::vector<TQTimelineTrackRef> tracksForTimelineView(TQTimelineView &view) = 0;
    // A new track with that layer value and title (a generated one when empty).
    virtual TQTimelineTrackRef trackForTimelineView(TQTimelineView &view, float layer, const QString &title) = 0;
    // A new attribute row for a number attribute, else null.
    virtual LayerPtr attributeLayerForForTimelineView(TQTimelineView &view, const TQTimelineAttributeRef &attribute) = 0;
    // One frame.
    virtual double timeStepForTimelineView(TQTimelineView &view) = 0;
    virtual void timelineViewSelectedClipsChanged(TQTimelineView &view) = 0;
    virtual void timelineViewSelectedTracksChanged(TQTimelineView &view) = 0;

    // Drops. The clips a drag's pasteboard becomes (none refuses the drag); the operation at each
    // update (0 none, 1 copy), after the view has set the drop row and time; the drop carried
    // into the document (false abandons it); its naming, after the view has put the dropped
    // items in place; and a drag that left.
    virtual std::vector<TQTimelineClipRef> timelineViewClipsInPasteboard(TQTimelineView &, const Pasteboard &) { return {}; }
    virtual unsigned timelineViewDraggingUpdated(TQTimelineView &, const DraggingInfo &) { return 0; }
    virtual bool timelineViewWillPerformDrop(TQTimelineView &, const DraggingInfo &) { return false; }
    virtual void timelineViewDidPerformDrop(TQTimelineView &) {}
    virtual void timelineViewWillAbortDrop(TQTimelineView &) {}

    // A drag that moves clips, in time or to another track, begins and ends; both are told
    // inside the drag's undo step, so what the data source changes at the end undoes with it.
    virtual void timelineViewWillDragClips(TQTimelineView &) {}
    virtual void timelineViewDidDragClips(TQTimelineView &) {}
};

} // namespace tq
