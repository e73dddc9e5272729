// Drops onto the timeline, the view's side: the dragged clips shown in the row under the
// pointer at a drop time that snaps to clip edges, new rows opened above or below the rows
// after a pause, and the drop itself (a track for a new row, later clips moved, the dropped
// items inserted) as one undo group that is taken back whole when any part of it fails. What
// the pasteboard becomes and how a drop enters the document is the data source's.
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/Events.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tq {

// Every clip's start and end on the rows' tracks (transitions and dropped clips left out), sorted.
struct TQTimelineDropEdges {
    std::vector<double> starts, ends;
};

namespace {

std::vector<TQTimelineTrackLayerRef> rowsTopFirst(const std::vector<TQTimelineTrackLayerRef> &rows)
{
    std::vector<TQTimelineTrackLayerRef> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [](const TQTimelineTrackLayerRef &a, const TQTimelineTrackLayerRef &b) {
        return a->trackLayer() < b->trackLayer();
    });
    return sorted;
}

void refreshRow(const TQTimelineTrackLayerRef &row)
{
    if (!row)
        return;
    row->update();
    row->setNeedsLayout();
    row->layoutIfNeeded();
}

} // namespace

void TQTimelineView::setDroppedClips(std::vector<TQTimelineClipRef> clips, bool replaceOld)
{
    if (clips == myDroppedClips)
        return;
    const std::vector<TQTimelineClipRef> old = std::exchange(myDroppedClips, {});
    if (replaceOld && !clips.empty() && clips.size() == old.size())
        for (size_t i = 0; i < old.size(); ++i)
            if (auto layer = clipLayerWithClip(old[i]))
                layer->setClip(clips[i]);
    myDroppedClips = std::move(clips);
    for (const auto &clip : old)
        if (auto layer = clipLayerWithClip(clip))
            layer->setNeedsDisplay();
}

TQTimelineTrackRef TQTimelineView::dropTrack() const { return myDropTrackLayer ? myDropTrackLayer->track() : nullptr; }

void TQTimelineView::disableCreateTrackDuringDrag()
{
    myAddingTrackLayersDisabled = true;
    myCreateTrackTimer.schedule(kTQTimelineCreateTrackPause, false, [this] { enableCreateTrackDuringDrag(); },
                                RunLoopModes{RunLoopMode::Default, RunLoopMode::EventTracking});
}

void TQTimelineView::enableCreateTrackDuringDrag()
{
    myCreateTrackTimer.invalidate();
    myAddingTrackLayersDisabled = false;
}

std::pair<double, double> TQTimelineView::dropSnapEdgesAroundX(double x)
{
    if (myTrackLayers.empty())
        return {0, 0};
    if (!myDropEdges) {
        auto edges = std::make_shared<TQTimelineDropEdges>();
        for (const auto &row : myTrackLayers) {
            if (!row->track())
                continue;
            for (const auto &clip : row->track()->clips()) {
                if (clip->mediaType() == kTQTimelineTransitionMediaType
                    || std::find(myDroppedClips.begin(), myDroppedClips.end(), clip) != myDroppedClips.end())
                    continue;
                const double s = clip->startTime();
                edges->starts.push_back(s);
                edges->ends.push_back(s + clip->duration());
            }
        }
        std::sort(edges->starts.begin(), edges->starts.end());
        std::sort(edges->ends.begin(), edges->ends.end());
        myDropEdges = edges;
    }
    const TQTimelineDropEdges &edges = *myDropEdges;
    // With no edge after x, the rows' right end.
    double rowsMaxX = std::numeric_limits<double>::infinity();
    for (const auto &row : myTrackLayers)
        rowsMaxX = std::min(rowsMaxX, row->frame().maxX());
    const double t = timeForX(x);
    // Before: the last start at or before t, or the last end before it (time 0 at least).
    double before = 0;
    if (auto it = std::upper_bound(edges.starts.begin(), edges.starts.end(), t); it != edges.starts.begin())
        before = std::max(before, *std::prev(it));
    if (auto it = std::lower_bound(edges.ends.begin(), edges.ends.end(), t); it != edges.ends.begin())
        before = std::max(before, *std::prev(it));
    // After: the first start after t, or the first end at or after it.
    std::optional<double> after;
    if (auto it = std::upper_bound(edges.starts.begin(), edges.starts.end(), t); it != edges.starts.end())
        after = *it;
    if (auto it = std::lower_bound(edges.ends.begin(), edges.ends.end(), t); it != edges.ends.end())
        after = after ? std::min(*after, *it) : *it;
    return {xForTime(before), after ? std::min(xForTime(*after), rowsMaxX) : rowsMaxX};
}

unsigned TQTimelineView::draggingEntered(const DraggingInfo &info)
{
    // Whatever an earlier drag left behind goes first.
    if (!myDroppedClips.empty() || myDropTrackLayer)
        clearDragState();
    std::vector<TQTimelineClipRef> clips;
    if (myDataSource)
        clips = myDataSource->timelineViewClipsInPasteboard(*this, info.draggingPasteboard());
    if (clips.empty())
        return kDragOperationNone;
    setDroppedClips(std::move(clips), false);
    // The first update always places the drop time.
    myLastDragLocation = Point(-std::numeric_limits<double>::infinity(), 0);
    return draggingUpdated(info);
}

unsigned TQTimelineView::draggingUpdated(const DraggingInfo &info)
{
    if (!myDataSource || myDroppedClips.empty())
        return kDragOperationNone;
    const Point p = info.draggingLocation();

    // 1. The drop time: only horizontal travel moves it, snapping to the nearest clip edge.
    if (std::abs(p.x - myLastDragLocation.x) > kTQTimelineDropTimeTravel) {
        disableCreateTrackDuringDrag();
        const auto [before, after] = dropSnapEdgesAroundX(p.x);
        const double nearest = after - p.x <= p.x - before ? after : before;
        const double x = std::abs(p.x - nearest) < kTQTimelineDropSnapReach ? nearest : p.x;
        // Nothing lands before the start of the scene.
        setDropTime(std::max(0.0, timeForX(x * kUserSpaceScaleFactor)));
    }

    // 2.–3. The drop row.
    const double zone = std::min(kTQTimelineCreateTrackZone, myTrackHeight / 2);
    const std::vector<TQTimelineTrackLayerRef> rows = rowsTopFirst(myTrackLayers);
    const bool isTransition = myDroppedClips.back()->mediaType() == kTQTimelineTransitionMediaType;
    const TQTimelineTrackLayerRef previous = myDropTrackLayer;
    bool chosen = false;
    if (!isTransition && rows.empty()) {
        myDropTrackLayer = addNewTrackRowForDrag(0);
        chosen = true;
    } else if (!isTransition && !myAddingTrackLayersDisabled) {
        const bool atTop = p.y > bounds().maxY() - zone;
        const bool below = p.y < rows.back()->rectInView().minY();
        if ((atTop || below) && !(myDropTrackLayer && myDropTrackLayer->track())) {
            // Stacked against the rows of tracks (a new-track row is replaced, not stacked on).
            std::vector<TQTimelineTrackLayerRef> tracked;
            std::copy_if(rows.begin(), rows.end(), std::back_inserter(tracked), [](const auto &r) { return r->track() != nullptr; });
            float layer = 0;
            if (!tracked.empty())
                layer = atTop ? tracked.front()->trackLayer() - 1 : tracked.back()->trackLayer() + 1;
            disableCreateTrackDuringDrag();
            myDropTrackLayer = addNewTrackRowForDrag(layer);
            if (previous)
                previous->update();
            chosen = true;
        }
    }
    if (!chosen) {
        if (!myDropTrackLayer) {
            myDropTrackLayer = trackLayerAtPoint(p);
        } else if (rows.size() >= 2) {
            Rect frame = myDropTrackLayer->rectInView();
            if (!myDropTrackLayer->track()) {
                if (myDropTrackLayer == rows.front())
                    frame.size.height += zone;
                else if (myDropTrackLayer == rows.back())
                    frame = Rect(frame.minX(), 0, frame.width(), frame.maxY());
            }
            if (!frame.containsPoint(p)) {
                const TQTimelineTrackLayerRef former = myDropTrackLayer;
                myDropTrackLayer = trackLayerAtPoint(p);
                refreshRow(former);
            }
        }
    }

    // 4.–5. The data source's answer and the shift of later clips.
    myLastDragLocation = p;
    const TQTimelineTrackLayerRef asked = myDropTrackLayer;
    myDragOperation = myDataSource->timelineViewDraggingUpdated(*this, info);
    double offset = 0;
    if (myDragOperation == kDragOperationNone) {
        myDropTrackLayer = nullptr;
    } else if (!(info.modifierFlags() & kShiftKeyMask)) {
        for (const auto &clip : myDroppedClips)
            offset += clip->timeOffsetForClipsAfterThis();
    }
    myTimeOffsetAfterDropTime = std::isfinite(offset) ? offset : 0;

    // 6. One transaction without implicit animations.
    {
        TransactionScope scope(true);
        updateSize();
        updateTrackLayers(false); // only the rows this update touched change
        if (myContentLayer)
            myContentLayer->layoutIfNeeded();
        refreshRow(asked);
        if (previous && previous != asked)
            refreshRow(previous);
    }
    return myDragOperation;
}

TQTimelineTrackLayerRef TQTimelineView::addNewTrackRowForDrag(float layer)
{
    auto row = TQTimelineTrackLayer::layer();
    row->setTrackLayer(layer);
    addTrackLayersObject(row);
    postRows(kTQTimelineDidAddTrackLayers, {row});
    return row;
}

void TQTimelineView::draggingExited()
{
    if (myDataSource)
        myDataSource->timelineViewWillAbortDrop(*this);
    clearDragState();
}

bool TQTimelineView::prepareForDragOperation(const DraggingInfo &) { return true; }

void TQTimelineView::clearDragState()
{
    const TQTimelineTrackLayerRef former = myDropTrackLayer;
    setDroppedClips({}, false);
    myDropTrackLayer = nullptr;
    myDropTargetClips.clear();
    myDropEdges.reset();
    myDragOperation = kDragOperationNone;
    myTimeOffsetAfterDropTime = 0;
    enableCreateTrackDuringDrag();
    TransactionScope scope(true);
    refreshRow(former);
    updateTrackLayers(); // a deferred rebuild takes the rows in instead
    updateSize();
}

bool TQTimelineView::performDragOperation(const DraggingInfo &info)
{
    myDragOperation = kDragOperationNone;
    const TQTimelineTrackLayerRef row = myDropTrackLayer;
    if (!myDataSource || myDroppedClips.empty()) {
        clearDragState();
        return false;
    }
    disableUpdate(); // one rebuild, on the next turn, after every change of the drop
    // The dragged clips start where the row showed them.
    double t = myDropTime;
    for (const auto &clip : myDroppedClips) {
        clip->setStartTime(t);
        t += clip->timeOffsetForClipsAfterThis();
    }
    // A drop is one undo group: one that fails partway takes back what it did on the way.
    bool dropped = false;
    {
        UndoGroupScope group(myDataSource->undoManagerForTimelineView(*this));
        dropped = myDataSource->timelineViewWillPerformDrop(*this, info) && !myDroppedClips.empty() && insertDroppedClips(row);
        if (dropped) {
            setSelectedClips({myDroppedClips.back()});
            myDataSource->timelineViewSelectedClipsChanged(*this);
            myDataSource->timelineViewDidPerformDrop(*this);
        }
        group.setSucceeded(dropped);
    }
    if (!dropped)
        clearDragState();
    return dropped;
}

bool TQTimelineView::insertDroppedClips(const TQTimelineTrackLayerRef &row)
{
    if (!row)
        return false;
    if (!row->track()) {
        TQTimelineTrackRef track;
        try {
            track = myDataSource->trackForTimelineView(*this, row->trackLayer(), QString());
        } catch (const std::exception &exception) {
            logWarning(QStringLiteral("Exception %1 when setTrack in -[%2 %3]")
                           .arg(QString::fromUtf8(exception.what()), QStringLiteral("TQTimelineView"), QStringLiteral("performDragOperation:")));
        }
        if (track)
            row->setTrack(track);
    }
    const TQTimelineTrackRef track = row->track();
    if (!track)
        return false; // nothing may be left on no track
    const std::vector<TQTimelineClipRef> clips = track->clips();
    const double dt = myDropTime, off = myTimeOffsetAfterDropTime;
    unsigned before = 0;
    std::vector<TQTimelineClipRef> later;
    for (const auto &clip : clips) {
        if (clip->startTime() < dt - kTQDropTimeTolerance)
            ++before;
        else if (clip->mediaType() != kTQTimelineTransitionMediaType)
            later.push_back(clip);
    }
    if (std::abs(off) > kTQTimelineLeastDropShift) {
        // The far end first when moving later, so that no clip passes over the next one.
        if (off > 0)
            std::reverse(later.begin(), later.end());
        for (const auto &clip : later)
            clip->setStartTime(clip->startTime() + off);
    }
    unsigned index = before;
    for (const auto &clip : myDroppedClips)
        track->insertObjectInClipsAtIndex(clip, index++);
    return true;
}

void TQTimelineView::concludeDragOperation(const DraggingInfo &)
{
    const TQTimelineTrackLayerRef former = myDropTrackLayer;
    if (former && former->track())
        updateLayerWithTrack(former->track());
    clearDragState();
    updateTrackingAreas();
}

void TQTimelineView::dragEnterEvent(QDragEnterEvent *event)
{
    TQView::dragEnterEvent(event);
    // Clips that cannot land where the drag comes in may land elsewhere in the view: the view
    // stays the drag's target (Qt sends moves and the drop only to a target that took the
    // enter), refusing the drop at this point.
    if (!event->isAccepted() && !myDroppedClips.empty()) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }
}

void TQTimelineView::dropEvent(QDropEvent *event)
{
    TQView::dropEvent(event);
    // A refused drop ends the drag as well: nothing of it stays shown.
    if (!myDroppedClips.empty() || myDropTrackLayer)
        clearDragState();
}

} // namespace tq
