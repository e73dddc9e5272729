// Editing by hand on the timeline view: what a press hits and selects, the drags that move,
// trim and re-track clips with their edges sticking together, the snap bars, and the keys.
//
// The drag loops hold clip items, never layers: a rebuild during the drag replaces the layers,
// and the items stay valid (they answer nothing once their object is gone).
#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Classes/timeline/TQTimelineTimebarView.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/Layer.h"
#include "Platform/Kit/MouseTracking.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace tq {

namespace {

// A snapped edge this close to the other one lies on it: the view's points are floats.
constexpr double kSnapLandingPrecisionSeconds = 1e-6;

// Clips that share a start are ordered by duration, so the shorter comes first. Two clips equal in
// both compare as equivalent, and sortedByTime then keeps them in the order they came in.
bool startsBefore(const TQTimelineClipRef &a, const TQTimelineClipRef &b)
{
    if (a->startTime() != b->startTime())
        return a->startTime() < b->startTime();
    return a->duration() < b->duration();
}

// Takes its list by value, so the caller's list, often the view's own selection, keeps its order.
std::vector<TQTimelineClipRef> sortedByTime(std::vector<TQTimelineClipRef> clips)
{
    std::stable_sort(clips.begin(), clips.end(), startsBefore);
    return clips;
}

// One undo group around a drag; a drag that changed nothing leaves no step.
class DragUndoGroup {
public:
    // A null manager is accepted and makes the whole group a no-op. The group closes in the
    // destructor, so an early return from a drag can't leave it open.
    explicit DragUndoGroup(UndoManager *undo) : myUndo(undo)
    {
        if (myUndo)
            myUndo->beginUndoGrouping();
    }
    ~DragUndoGroup()
    {
        if (myUndo)
            myUndo->endUndoGrouping();
    }
    // A copy would close the same group a second time.
    DragUndoGroup(const DragUndoGroup &) = delete;
    DragUndoGroup &operator=(const DragUndoGroup &) = delete;

private:
    // Not owned; it has to outlive the drag.
    UndoManager *myUndo;
};

// The bar drawn where an edge sticks: a dashed blue line with a white glow.
class TQStickBarView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The glow is painted first and the dashes over it. At x 1.5 the 3 wide line fills 0 to 3,
        // and the 1 wide dashes sit in its middle.
        QPen glow(QColor(255, 255, 255, 160), 3);
        painter.setPen(glow);
        painter.drawLine(QPointF(1.5, 0), QPointF(1.5, height()));
        QPen pen(QColor(0, 0, 255));
        pen.setWidthF(1);
        // Dash lengths count in pen widths, so the width of 1 set above makes them plain units: 4
        // drawn, 2 left open, repeating every 6.
        pen.setDashPattern({4, 2});
        pen.setDashOffset(1);
        painter.setPen(pen);
        painter.drawLine(QPointF(1.5, 0), QPointF(1.5, height()));
    }
};

} // namespace

UndoManager *TQTimelineView::undoManager() const
{
    // The data source takes a view it may change, hence the cast. Without a data source the result
    // is null, which DragUndoGroup accepts.
    return myDataSource ? myDataSource->undoManagerForTimelineView(const_cast<TQTimelineView &>(*this)) : nullptr;
}

TQTimelineClipEdge TQTimelineView::edgeForPress(double x, const Rect &frame)
{
    // The zone never takes more than a fixed fraction of the clip's width. With a zone of 5 on a
    // frame from 100 to 200, a press at 103 takes the start, one at 197 the end and one at 150 the
    // whole clip. The start is tested first, so it wins wherever both would match.
    const double zone = std::min(kTQTimelineEdgeGrabZone, frame.width() * kTQTimelineEdgeGrabFraction);
    if (x - frame.minX() <= zone)
        return kTQTimelineStartEdge;
    if (frame.maxX() - x <= zone)
        return kTQTimelineEndEdge;
    return kTQTimelineWholeClip;
}

// Pointer ----------------------------------------------------------------------------------------

void TQTimelineView::mouseDown(const MouseEvent &event)
{
    setFocus(Qt::MouseFocusReason);
    const Point p = locationOfEvent(event);
    if (event.clickCount == 2 && myContentLayer)
        if (Layer *hit = myRootLayer ? myRootLayer->hitTest(convertPointToBase(p)) : nullptr)
            if (auto *clipLayer = dynamic_cast<TQTimelineClipLayer *>(hit->superlayer()); clipLayer && dynamic_cast<TextLayer *>(hit)) {
                // Only a double click on a text layer sitting directly in a clip layer gets here.
                // It returns before any selection or drag begins.
                clipLayer->startEditingTitle(*this);
                return;
            }

    TQTimelineTrackLayerRef row;
    for (const auto &candidate : myTrackLayers) {
        const Rect r = candidate->rectInView();
        if (p.y < r.minY() || p.y > r.maxY())
            continue;
        // The rows' resizing edges are theirs before they count as hit.
        const double zone = std::min(kTQTrackResizeZone, r.height() * kTQTrackResizeZoneFraction);
        // At least 1, as the loop is running over the rows. The drag changes one height for the
        // view, so pointer travel is divided by the row count: with 4 rows, pulling an edge by 40
        // changes the height by 10.
        const double n = double(myTrackLayers.size());
        // After a height drag the rows have moved under the press: it selects nothing.
        if (p.y >= r.maxY() - zone) {
            // The upper edge is tested before the lower one, so it wins if the two zones meet.
            resizeTrackHeightWithEvent(event, 1 / n);
            return;
        }
        if (p.y <= r.minY() + zone) {
            // The negative sign turns a pull downwards into a taller row: a travel of -40 times
            // -1/4 gives +10.
            resizeTrackHeightWithEvent(event, -1 / n);
            return;
        }
        // The search goes on after a match, so if rows overlap at this y, the later one is taken.
        row = candidate;
    }
    if (!row) {
        handleMouseDownOnBackground(event);
        return;
    }
    std::shared_ptr<TQTimelineClipLayer> clipLayer;
    row->layOutIfDeferred(); // hidden and placed as the clips are now
    for (const auto &candidate : row->clipLayers()) {
        // This looks at the pick of an earlier pass. Among ordinary clips a later one replaces an
        // earlier one, and a transition found after a clip replaces it too, but once a transition
        // is picked the search ends.
        if (clipLayer && clipLayer->isTransitionLayer())
            break; // a transition wins over the clips it overlaps
        if (!candidate->isHidden() && candidate->rectInView().containsPoint(p))
            clipLayer = candidate;
    }
    const bool modified = event.modifiers & (kShiftKeyMask | kCommandKeyMask);
    if (clipLayer) {
        // The order matters because the drag runs to its end inside the call and works on the
        // selection as it finds it. A press on one of several selected clips must drag them all,
        // so the selection changes afterwards; an unselected clip has to be selected first, or the
        // drag would move the old selection.
        if (modified || clipLayer->isSelected()) {
            trackMouseEventInClipLayer(event, clipLayer);
            updateSelectionWithEvent(event, row, clipLayer);
        } else {
            updateSelectionWithEvent(event, row, clipLayer);
            trackMouseEventInClipLayer(event, clipLayer);
        }
    } else if (modified || row->isSelected()) {
        trackMouseEventInTrackLayer(event, row);
        updateSelectionWithEvent(event, row, nullptr);
    } else {
        // A row drag collects the selected rows when it starts, so an unselected row must be
        // selected before it.
        updateSelectionWithEvent(event, row, nullptr);
        trackMouseEventInTrackLayer(event, row);
    }
}

void TQTimelineView::handleMouseDownOnBackground(const MouseEvent &)
{
    // Both selections are emptied before either notification, so a data source that reads the view
    // in the first callback already finds both empty.
    setSelectedClips({});
    setSelectedTracks({});
    if (myDataSource) {
        myDataSource->timelineViewSelectedClipsChanged(*this);
        myDataSource->timelineViewSelectedTracksChanged(*this);
    }
}

void TQTimelineView::updateSelectionWithEvent(const MouseEvent &event, const TQTimelineTrackLayerRef &row,
                                              const std::shared_ptr<TQTimelineClipLayer> &clipLayer)
{
    const TQTimelineClipRef clip = clipLayer ? clipLayer->clip() : nullptr;
    auto clipsChanged = [this] {
        if (myDataSource)
            myDataSource->timelineViewSelectedClipsChanged(*this);
    };
    auto tracksChanged = [this] {
        if (myDataSource)
            myDataSource->timelineViewSelectedTracksChanged(*this);
    };
    // Command is tested before Shift, so holding both toggles. A toggle touches only one kind:
    // clicking a clip leaves the selected tracks alone, and clicking a track leaves the clips.
    if (event.modifiers & kCommandKeyMask) {
        if (clip) {
            myFocusIsOnClips = true;
            std::vector<TQTimelineClipRef> clips = mySelectedClips;
            if (auto it = std::find(clips.begin(), clips.end(), clip); it != clips.end())
                clips.erase(it);
            else
                clips.push_back(clip);
            setSelectedClips(clips);
            clipsChanged();
        } else if (row && row->track()) {
            myFocusIsOnClips = false;
            std::vector<TQTimelineTrackRef> tracks = mySelectedTracks;
            if (auto it = std::find(tracks.begin(), tracks.end(), row->track()); it != tracks.end())
                tracks.erase(it);
            else
                tracks.push_back(row->track());
            setSelectedTracks(tracks);
            tracksChanged();
        }
        return;
    }
    if (event.modifiers & kShiftKeyMask) {
        // Set before the clip is checked, so a Shift press beside the clips still moves the focus
        // to them while the selection stays as it is.
        myFocusIsOnClips = true;
        if (!clip)
            return;
        // In time order, front is the earliest selected clip and back the latest, the two ends
        // from which the range is extended.
        std::vector<TQTimelineClipRef> current = sortedByTime(mySelectedClips);
        std::vector<TQTimelineClipRef> result;
        if (current.empty()) {
            result = {clip};
        } else {
            const TQTimelineTrackRef track = clip->track();
            // The range runs along the pressed clip's own track, though the selection may hold
            // clips of other tracks.
            const std::vector<TQTimelineClipRef> along = track ? sortedByTime(track->clips()) : std::vector<TQTimelineClipRef>();
            const auto at = std::find(along.begin(), along.end(), clip);
            // A clip its track doesn't list gives no place to walk from, so the selection stays
            // unchanged.
            if (at == along.end())
                return;
            result = current;
            // Covers a press before the selection. With clips starting at 0, 5, 10 and 15, the
            // last one selected and the second pressed, it adds 5 and 10 and stops at 15, which
            // isn't earlier than itself.
            for (auto it = at; it != along.end() && startsBefore(*it, current.front()); ++it)
                result.push_back(*it);
            // Covers a press after the selection, walking back until the latest selected clip is
            // reached. The check inside ends the walk at the first clip, because an iterator must
            // not be moved before begin.
            for (auto it = at; startsBefore(current.back(), *it); --it) {
                result.push_back(*it);
                if (it == along.begin())
                    break;
            }
            // std::unique drops only equal neighbours, so the references are first ordered by
            // identity and put back into time order afterwards.
            std::sort(result.begin(), result.end());
            result.erase(std::unique(result.begin(), result.end()), result.end());
            result = sortedByTime(result);
        }
        setSelectedClips(result);
        clipsChanged();
        return;
    }
    const bool rowSelected = !row || row->isSelected();
    // A plain press on the empty part of a selected row drops the clips but keeps the row
    // selection, so several selected rows survive the click.
    if (rowSelected && !clipLayer) {
        myFocusIsOnClips = false;
        if (row) {
            setSelectedClips({});
            clipsChanged();
        }
        return;
    }
    // The branch above has returned for a null clipLayer, so it can be used here. The selection is
    // kept, so a click on one of several selected clips doesn't reduce it to that one, provided
    // its row is selected too.
    if (rowSelected && clipLayer->isSelected()) {
        myFocusIsOnClips = true;
        return;
    }
    // Empty when the press hit an unselected row beside its clips, which clears the clip
    // selection.
    const std::vector<TQTimelineClipRef> wanted = clip ? std::vector<TQTimelineClipRef>{clip} : std::vector<TQTimelineClipRef>();
    // The data source hears of a change only when there is one. The wanted list holds at most one
    // clip, so sorting can't affect the result.
    if (sortedByTime(mySelectedClips) != wanted) {
        setSelectedClips(wanted);
        clipsChanged();
    }
    const std::vector<TQTimelineTrackRef> wantedTracks =
        row && row->track() ? std::vector<TQTimelineTrackRef>{row->track()} : std::vector<TQTimelineTrackRef>();
    if (selectedTracks() != wantedTracks) {
        setSelectedTracks(wantedTracks);
        tracksChanged();
    }
    myFocusIsOnClips = clipLayer != nullptr;
}

// Drags ------------------------------------------------------------------------------------------

void TQTimelineView::trackMouseEventInClipLayer(const MouseEvent &press, const std::shared_ptr<TQTimelineClipLayer> &clipLayer)
{
    // Measured in the window, so the view scrolling under a resting pointer doesn't count as
    // travel.
    const QPointF start = press.windowPosition;
    bool vertical = false;
    std::optional<MouseEvent> decided;
    // This first loop only decides the direction. Nothing changes in the model until one of the
    // two real drag loops takes over.
    trackMouse(*this, press, [&](const MouseEvent &drag) {
        if (decided)
            return;
        const QPointF d = drag.windowPosition - start;
        if (std::abs(d.x()) <= kTQTimelineDragThreshold && std::abs(d.y()) <= kTQTimelineDragThreshold)
            return;
        // Equal travel both ways counts as horizontal.
        vertical = std::abs(d.y()) > std::abs(d.x());
        // Kept so that the next loop can start with this event; otherwise the travel up to here
        // would show only at the next pointer movement.
        decided = drag;
        endMouseTracking();
    }, MouseTrackingOptions{false, {}});
    if (!decided)
        return; // released without travel: a click
    // The layer may go while the drag goes on; its frame was all the press needed of it.
    if (vertical)
        trackVerticalMouseEvent(press, *decided);
    else
        trackHorizontalMouseEvent(press, clipLayer, *decided);
}

void TQTimelineView::trackVerticalMouseEvent(const MouseEvent &press, const MouseEvent &first)
{
    // A copy, so the drag keeps its clips even if the view's selection changes while it runs.
    const std::vector<TQTimelineClipRef> selection = mySelectedClips;
    if (selection.empty())
        return;
    // Opened before the data source hears of the drag and closed after it hears of the end, so
    // what it changes in either call falls into the same undo step.
    DragUndoGroup group(undoManager());
    if (myDataSource)
        myDataSource->timelineViewWillDragClips(*this);
    MouseTrackingOptions options;
    options.repostedDrag = first;
    trackMouse(*this, press, [&](const MouseEvent &drag) {
        const TQTimelineTrackRef target = trackAtPoint(locationOfEvent(drag));
        // The last selected clip stands for all. Once the pointer is over a track other than that
        // clip's, every clip of the selection goes to it, so a selection spread over several
        // tracks ends up on one.
        const TQTimelineTrackRef current = selection.back()->track();
        // Without a track under the pointer the clips stay where they were last put.
        if (!target || !current || target == current)
            return;
        for (const auto &clip : selection)
            clip->setTrack(target);
    }, options);
    if (myDataSource)
        myDataSource->timelineViewDidDragClips(*this);
}

TQTimelineHorizontalDrag::TQTimelineHorizontalDrag(TQTimelineView &view, double x0, const Rect &pressedFrame,
                                                   std::vector<TQTimelineClipRef> selection)
    : myView(view), mySelection(std::move(selection)),
      myT0(view.timeForX(x0 * kUserSpaceScaleFactor)), myEdge(TQTimelineView::edgeForPress(x0, pressedFrame)),
      myExcluded(mySelection)
{
    // myBase runs parallel to mySelection and keeps each clip's value at the press. The selected
    // clips and their source and target clips are excluded as places to stick to, so a dragged
    // edge can't catch on itself.
    for (const auto &clip : mySelection) {
        myBase.push_back(referenceValue(*clip));
        for (const auto &related : {clip->sourceClip(), clip->targetClip()})
            if (related)
                myExcluded.push_back(related);
    }
    // Moves and start trims stop where the earliest start of the selection reaches 0.
    if (myEdge != kTQTimelineEndEdge && !myBase.empty())
        myLeastTravel = std::min(0.0, -*std::min_element(myBase.begin(), myBase.end()));
}

// The value a drag changes: the end for an end trim, the start for a start trim or a move. A clip
// at 2 lasting 3 gives 5 for an end trim and 2 otherwise.
double TQTimelineHorizontalDrag::referenceValue(const TQTimelineClipProtocol &clip) const
{
    return clip.startTime() + (myEdge == kTQTimelineEndEdge ? clip.duration() : 0);
}

void TQTimelineHorizontalDrag::step(double x, double pointerTravel, ModifierFlags modifiers)
{
    // A step without horizontal travel (the pointer moved only up or down, or rests while the
    // view scrolls under it) keeps the last direction, so that an edge that stuck stays stuck.
    if (pointerTravel != 0)
        myMovingRight = pointerTravel > 0;
    // Travel counts from the press, not from the last step, so rounding and refused changes don't
    // add up. If the earliest start was 3, the least travel is -3, and a pull of -5 counts as -3.
    const double travel = std::max(myView.timeForX(x * kUserSpaceScaleFactor) - myT0, myLeastTravel);
    // Catches a time scale that gives no usable time. A NaN gets through the std::max above
    // because it stands as the first argument.
    if (!std::isfinite(travel))
        return;
    // The time the playhead is set to at the end: the pointer's, unless a snap replaces it.
    double t = myView.timeForX(x * kUserSpaceScaleFactor);
    TransactionScope transaction(true);
    const size_t n = mySelection.size();
    for (size_t k = 0; k < n; ++k) {
        // Moving right takes the list from its end: for three clips 2, 1, 0. Whichever comes first
        // is also the one tested for sticking.
        const size_t i = myMovingRight ? n - 1 - k : k;
        TQTimelineClipProtocol &clip = *mySelection[i];
        const double base = myBase[i];
        const double cur = referenceValue(clip);
        // The way from where the clip is now to where it should be. With a base of 10, a travel of
        // 2 and a present value of 11.5, it is 0.5.
        double delta = travel + base - cur;
        bool snapped = false;
        // Only the first clip handled is tested, and Shift turns sticking off.
        if (k == 0 && !(modifiers & kShiftKeyMask))
            if (const std::optional<double> snapX = snap(clip, delta)) {
                delta = myView.timeForX(*snapX) - refOfTestedEdge(clip);
                // The press time plus the travel the clip really makes. Pressed at 4, with a base
                // of 10, a present value of 11.5 and a snapped delta of 0.3, the travel is 1.8 and
                // the playhead goes to 5.8.
                t = myT0 + delta + cur - base;
                myView.flashStickAtX(*snapX);
                snapped = true;
            }
        // The limit at time 0 is applied again because a snap may have replaced delta. It is
        // written relative to the present value, as delta is.
        delta = std::max(delta, myLeastTravel + base - cur);
        if (delta == 0 || !std::isfinite(delta))
            continue;
        // The model ignores a change below its tolerance, so an edge that came to rest just
        // short of the one it sticks to would stay short: it steps back by twice the tolerance
        // first and then onto the other edge, both changes the model takes.
        if (snapped && std::fabs(delta) >= kSnapLandingPrecisionSeconds && std::fabs(delta) < TQTimeTolerance) {
            // For a delta of 0.4 tolerances the detour is 2: the clip goes back by 2 and forward
            // by 2.4. Both moves exceed the tolerance and their sum is the wanted 0.4.
            const double detour = std::copysign(2 * TQTimeTolerance, delta);
            clip.moveEdge(myEdge, -detour);
            clip.moveEdge(myEdge, delta + detour);
        } else {
            clip.moveEdge(myEdge, delta);
        }
    }
    // Command leaves the playhead where it is.
    if (!(modifiers & kCommandKeyMask))
        myView.setTime(t);
}

double TQTimelineHorizontalDrag::refOfTestedEdge(const TQTimelineClipProtocol &clip) const
{
    // Moving right the edge in front is the end unless the start is dragged; moving left the
    // start unless the end is.
    const bool end = myMovingRight ? myEdge != kTQTimelineStartEdge : myEdge == kTQTimelineEndEdge;
    // This can differ from referenceValue: moving a clip from 2 to 5 as a whole to the right tests
    // its end at 5, while the drag is reckoned from its start at 2.
    return clip.startTime() + (end ? clip.duration() : 0);
}

std::optional<double> TQTimelineHorizontalDrag::snap(const TQTimelineClipProtocol &clip, double delta) const
{
    const double ref = refOfTestedEdge(clip);
    const double newX = myView.xForTime(ref + delta);
    if (myMovingRight) {
        // The search starts slightly behind the edge's present place, so an edge that already
        // sticks finds the same position again instead of the next one.
        const double snapX = stickyXAfterX(myView.xForTime(ref) - kTQTimelineSnapNudge);
        // An edge sticks once it has reached the position and until it is pulled past it by the
        // reach. With a position at 100 and a reach of 8, landing at 103 sticks, while 99 is too
        // early and 108 is free again. An infinite snapX never matches.
        if (snapX <= newX && newX < snapX + kTQTimelineSnapReach)
            return snapX;
    } else {
        // The mirror case for moving left: the nudge goes to the right, and the edge sticks from
        // the position down to the reach below it.
        const double snapX = stickyXBeforeX(myView.xForTime(ref) + kTQTimelineSnapNudge);
        if (snapX - kTQTimelineSnapReach < newX && newX <= snapX)
            return snapX;
    }
    return std::nullopt;
}

void TQTimelineHorizontalDrag::refreshStickySpans() const
{
    // Read again only when the rows or their clips changed (a rebuild during the drag).
    const auto &rows = myView.trackLayers();
    // The spans are reused while the update count, the rows and their clip counts all match. A row
    // that has gone locks to null and so never equals a present one. The dragged clips are
    // excluded, so their own movement doesn't make the spans stale.
    bool current = myStickyUpdateCount == myView.updateCount() && myStickyRows.size() == rows.size();
    for (size_t i = 0; current && i < rows.size(); ++i)
        current = myStickyRows[i].row.lock() == rows[i] && myStickyRows[i].clipLayers == rows[i]->clipLayers().size();
    if (current)
        return;
    myStickyRows.clear();
    for (const auto &row : rows)
        myStickyRows.push_back({row, row->clipLayers().size(), row->stickySpans(myExcluded)});
    myStickyUpdateCount = myView.updateCount();
}

double TQTimelineHorizontalDrag::stickyXBeforeX(double x) const
{
    refreshStickySpans();
    const double t = myView.timeForX(x);
    // With no edge before x in any row, x 0 is the place to stick to.
    double best = 0;
    for (const StickyRow &row : myStickyRows)
        best = std::max(best, myView.xForTime(TQTimelineTrackLayer::stickyTimeBefore(row.spans, t)));
    return best;
}

double TQTimelineHorizontalDrag::stickyXAfterX(double x) const
{
    refreshStickySpans();
    if (myStickyRows.empty())
        return 0;
    const double t = myView.timeForX(x);
    double best = std::numeric_limits<double>::infinity();
    for (const StickyRow &row : myStickyRows) {
        const std::optional<double> after = TQTimelineTrackLayer::stickyTimeAfter(row.spans, t);
        // A row with no later edge offers its right end instead. The weak reference can be used
        // without a check because refreshStickySpans has just matched the rows with those the view
        // holds.
        best = std::min(best, after ? myView.xForTime(*after) : row.row.lock()->frame().maxX());
    }
    return best;
}

void TQTimelineView::trackHorizontalMouseEvent(const MouseEvent &press, const std::shared_ptr<TQTimelineClipLayer> &clipLayer,
                                               const MouseEvent &first)
{
    if (mySelectedClips.empty() || !clipLayer)
        return;
    // Everything the press decides is taken here, before the loop: the time under it, the grabbed
    // edge and the clips' starting values. The layer isn't used afterwards.
    TQTimelineHorizontalDrag drag(*this, locationOfEvent(press).x, clipLayer->rectInView(), mySelectedClips);
    DragUndoGroup group(undoManager());
    if (myDataSource)
        myDataSource->timelineViewWillDragClips(*this);
    MouseTrackingOptions options;
    options.repostedDrag = first;
    double lastPointerX = press.globalPosition.x();
    trackMouse(*this, press, [&](const MouseEvent &event) {
        // Taken from screen positions, so it is 0 when only the view scrolls under the pointer,
        // and step then keeps its direction.
        const double pointerTravel = event.globalPosition.x() - lastPointerX;
        lastPointerX = event.globalPosition.x();
        drag.step(locationOfEvent(event).x, pointerTravel, event.modifiers);
    }, options);
    if (myDataSource)
        myDataSource->timelineViewDidDragClips(*this);
    updateTrackingAreas();
}

// Rows --------------------------------------------------------------------------------------------

void TQTimelineView::resizeTrackHeightWithEvent(const MouseEvent &press, double direction)
{
    if (!std::isfinite(direction))
        return;
    const double y0 = locationOfEvent(press).y;
    // Each event works from the height at the press, so a drag pulled past a limit and back finds
    // the same height again at the same place.
    const double h0 = myTrackHeight;
    trackMouse(*this, press, [&](const MouseEvent &drag) {
        // In the view's y-up coordinates: an upper edge pulled up makes the rows taller.
        const double h = std::max(kTQTimelineMinimumDraggedTrackHeight, h0 + (locationOfEvent(drag).y - y0) * direction);
        TransactionScope transaction(true);
        setTrackHeight(std::min(h, kTQTimelineMaximumDraggedTrackHeight));
        if (myContentLayer)
            myContentLayer->setNeedsLayout();
        updateSize();
    }, MouseTrackingOptions{false, {}});
    updateTrackingAreas();
}

namespace {

double midY(const TQTimelineTrackLayerRef &row) { return row->frame().midY(); }

// Bottom row first.
void sortByMidY(std::vector<TQTimelineTrackLayerRef> &rows)
{
    // Stable, so rows at the same height keep their order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return midY(a) < midY(b); });
}

// A row without a track answers with the layer value it holds itself.
double valueOf(const TQTimelineTrackLayerRef &row) { return row->track() ? double(row->track()->layer()) : double(row->trackLayer()); }

} // namespace

// Spreads the rows' layer values evenly between a and b, leaving out both ends. The rows come
// bottom first and are filled from the last: with a 1, b 5 and three rows, the top one gets 2, the
// middle 3 and the bottom 4. Either of a and b may be the larger.
bool TQTimelineView::respaceTrackLayerValues(const std::vector<TQTimelineTrackLayerRef> &rows, double a, double b)
{
    const size_t n = rows.size();
    std::vector<float> values;
    for (size_t k = 1; k <= n; ++k)
        values.push_back(float(a + double(k) * (b - a) / double(n + 1)));
    // In single precision, values too close together fall onto a, b or each other.
    for (size_t k = 0; k < n; ++k) {
        // Compared as floats, since that is what the tracks store. One value between 16777216 and
        // 16777218 would be 16777217, which a float rounds back to 16777216, so this returns
        // false.
        const float previous = k == 0 ? float(a) : values[k - 1];
        if (!std::isfinite(values[k]) || !(a < b ? previous < values[k] : previous > values[k]))
            return false;
    }
    if (n > 0 && !(a < b ? values.back() < float(b) : values.back() > float(b)))
        return false;
    // Tracks are written only after all values have passed, so a false result leaves every one
    // untouched. A row without a track uses up its value but stores nothing.
    for (size_t k = 0; k < n; ++k)
        if (const TQTimelineTrackRef &track = rows[n - 1 - k]->track())
            track->setLayer(values[k]);
    return true;
}

// Replaces the tracks' values by 0, 1, 2 and so on in their present order, which opens gaps of 1
// for respaceTrackLayerValues to fill. Values such as 1, 1.5 and 7 become 0, 1 and 2.
void TQTimelineView::renumberTrackLayerValues()
{
    std::vector<TQTimelineTrackRef> tracks;
    for (const auto &row : myTrackLayers)
        if (row->track())
            tracks.push_back(row->track());
    std::stable_sort(tracks.begin(), tracks.end(), [](const auto &a, const auto &b) { return a->compareLayer(*b) < 0; });
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i]->setLayer(float(i));
}

TQTimelineRowDrag::TQTimelineRowDrag(TQTimelineView &view, double y0) : myView(view), myY0(y0), myPreviousY(y0)
{
    for (const auto &row : view.trackLayers()) {
        if (row->isSelected()) {
            mySelected.push_back(row);
            // Keyed by the bare pointer, which stays valid because mySelected holds the row.
            myStart[row.get()] = row->position();
        } else {
            myOthers.push_back(row);
        }
        // All rows are dimmed, selected or not, so finish has to follow even when nothing moved.
        row->setOpacity(kTQTimelineReorderingOpacity);
    }
    // After sorting, front is the lowest row and back the highest, which step relies on.
    sortByMidY(mySelected);
    sortByMidY(myOthers);
}

// Gives the selected rows values between row o and its neighbour. At the edge of the stack there
// is no neighbour, and fallback supplies the far bound: with o at 0, a fallback of -1 and before
// set, two rows share the space from -1 to 0.
void TQTimelineRowDrag::respace(const TQTimelineTrackLayerRef &o, const TQTimelineTrackLayerRef *neighbour, double fallback, bool before)
{
    auto bounds = [&] {
        const double vo = valueOf(o);
        const double vn = neighbour ? valueOf(*neighbour) : vo + fallback;
        return before ? std::pair{vn, vo} : std::pair{vo, vn};
    };
    auto [a, b] = bounds();
    if (!TQTimelineView::respaceTrackLayerValues(mySelected, a, b)) {
        // Renumbering changes the values of o and the neighbour, so the bounds must be read again
        // before the second try.
        myView.renumberTrackLayerValues();
        std::tie(a, b) = bounds();
        TQTimelineView::respaceTrackLayerValues(mySelected, a, b);
    }
}

void TQTimelineRowDrag::step(double y)
{
    if (mySelected.empty() || !std::isfinite(y))
        return;
    {
        TransactionScope transaction(true);
        for (const auto &row : mySelected) {
            // Placed from the position at the start plus the whole travel, so the rows don't drift
            // from the pointer.
            const Point p = myStart[row.get()];
            row->setPosition(Point(p.x, p.y + (y - myY0)));
        }
    }
    const double travel = y - myPreviousY;
    myPreviousY = y;
    if (travel > 0) {
        // Moving up, the top selected row decides. The others are searched from the highest down
        // for the first whose middle lies below it, the row it has just passed or already stands
        // on.
        const TQTimelineTrackLayerRef &top = mySelected.back();
        for (auto it = myOthers.rbegin(); it != myOthers.rend(); ++it) {
            if (!(midY(*it) < midY(top)))
                continue;
            // Higher rows have smaller values, so a larger value means the passing isn't recorded
            // yet. If the top row has value 3 and now lies above a row with 1 and below one with
            // 0, it gets 0.5. Later steps find the order right and write nothing.
            if (valueOf(top) > valueOf(*it)) {
                const TQTimelineTrackLayerRef *above = it == myOthers.rbegin() ? nullptr : &*std::prev(it);
                respace(*it, above, -1, true);
            }
            break;
        }
    } else if (travel < 0) {
        // Moving down, the bottom selected row decides, and the search runs from the lowest row
        // up. Below the last row the fallback of 1 gives a larger value.
        const TQTimelineTrackLayerRef &bottom = mySelected.front();
        for (auto it = myOthers.begin(); it != myOthers.end(); ++it) {
            if (!(midY(*it) > midY(bottom)))
                continue;
            if (valueOf(*it) > valueOf(bottom)) {
                const TQTimelineTrackLayerRef *below = it == myOthers.begin() ? nullptr : &*std::prev(it);
                respace(*it, below, 1, false);
            }
            break;
        }
    }
    TransactionScope transaction(true);
    // Only the other rows are laid out, so the selected ones stay with the pointer.
    myView.layoutTrackLayers(&myOthers);
}

void TQTimelineRowDrag::finish()
{
    // Lets the next layout bring the dropped rows from under the pointer into their places.
    if (const LayerPtr &content = myView.contentLayer())
        content->setNeedsLayout();
    // Goes over the rows the view has now, which may not be those the drag began with.
    for (const auto &row : myView.trackLayers())
        row->setOpacity(1.0);
    myView.updateTrackingAreas();
}

void TQTimelineView::trackMouseEventInTrackLayer(const MouseEvent &press, const TQTimelineTrackLayerRef &)
{
    // Rows are held for the drag; a rebuild meanwhile takes them out of the view, and they
    // are then only moved, never consulted for tracks that went.
    TQTimelineRowDrag drag(*this, locationOfEvent(press).y);
    // Without a selected row there is nothing to reorder, so no undo group is opened.
    DragUndoGroup group(drag.isEmpty() ? nullptr : undoManager());
    trackMouse(*this, press, [&](const MouseEvent &event) { drag.step(locationOfEvent(event).y); }, MouseTrackingOptions{false, {}});
    drag.finish();
}

// Asks the rows directly each time, unlike the drag's version, which keeps their spans. The
// playhead jumps use it.
double TQTimelineView::stickyXBeforeX(double x, const std::vector<TQTimelineClipRef> &exclude) const
{
    double best = 0;
    for (const auto &row : myTrackLayers)
        best = std::max(best, row->stickyXBeforeX(x, exclude));
    return best;
}

double TQTimelineView::stickyXAfterX(double x, const std::vector<TQTimelineClipRef> &exclude) const
{
    // Otherwise the minimum over no rows would be infinite.
    if (myTrackLayers.empty())
        return 0;
    double best = std::numeric_limits<double>::infinity();
    for (const auto &row : myTrackLayers)
        best = std::min(best, row->stickyXAfterX(x, exclude));
    return best;
}

void TQTimelineView::flashStickAtX(double x)
{
    if (!std::isfinite(x))
        return;
    // Bars are told apart by whole points: 120.3 and 120.8 share the key 120.
    const int key = int(std::trunc(x));
    if (const auto it = myStickBars.constFind(key); it != myStickBars.constEnd() && *it)
        return; // one bar per place while it fades
    const QRect visible = visibleRegion().boundingRect();
    // The bar starts one point to the left because its line is drawn 1.5 inside it: for x 120.3 it
    // begins at 119 and the line stands at 120.5. It is cut to the visible part, since the panel
    // is placed in screen coordinates.
    const QRect bar = QRect(QPoint(int(std::floor(x - 1)), 0), QSize(int(kTQTimelineSnapBarWidth), height())).intersected(visible);
    if (bar.isEmpty())
        return;
    auto *panel = new SnapBarPanel(QRect(mapToGlobal(bar.topLeft()), bar.size()), new TQStickBarView());
    // Entered before the flash starts, so the callback that removes it can't come first.
    myStickBars.insert(key, panel);
    // The fade may outlast the view, so the callback holds a pointer that turns null with it.
    QPointer<TQTimelineView> self(this);
    panel->flash([self, key] {
        if (self)
            self->myStickBars.remove(key);
    });
}

// Keys -------------------------------------------------------------------------------------------

TQTimelineView::TimeKey TQTimelineView::handleTimeKey(const KeyEvent &event, QWidget *from)
{
    // The key decides, whatever modifiers are held; only Option changes what an arrow does.
    switch (event.keyCode) {
    case kKeyCodeSpace: sendCommand(QStringLiteral("togglePlay:"), from, from); return TimeKey::Handled;
    case kKeyCodeLeftArrow:
    case kKeyCodeRightArrow:
        // A plain arrow is left to the caller, so each widget that passes its keys here can give
        // it its own meaning. With Option it jumps to the previous or next edge.
        if (!(event.modifiers & kOptionKeyMask))
            return TimeKey::PlainArrow;
        event.keyCode == kKeyCodeLeftArrow ? moveWordBackward() : moveWordForward();
        return TimeKey::Handled;
    case kKeyCodeHome: moveToBeginningOfDocument(); return TimeKey::Handled;
    case kKeyCodeEnd: moveToEndOfDocument(); return TimeKey::Handled;
    case kKeyCodePageUp: moveWordBackward(); return TimeKey::Handled;
    case kKeyCodePageDown: moveWordForward(); return TimeKey::Handled;
    default: return TimeKey::Other;
    }
}

bool TQTimelineView::keyDown(const KeyEvent &event)
{
    switch (handleTimeKey(event, this)) {
    case TimeKey::Handled: return true;
    // In this view a plain arrow moves the selected clips by one step instead of the playhead.
    case TimeKey::PlainArrow: event.keyCode == kKeyCodeLeftArrow ? moveBackward() : moveForward(); return true;
    case TimeKey::Other: break;
    }
    return View::keyDown(event);
}

bool TQTimelineView::doCommandBySelector(const QString &selector)
{
    // The standard bindings' commands go along the chain from here, through the forwarding
    // to the selected item.
    return sendCommand(selector, this, this);
}

void TQTimelineView::moveSelectedClipsBy(double steps)
{
    if (!myDataSource)
        return;
    const double step = myDataSource->timeStepForTimelineView(*this);
    // Without a usable positive step the keys leave the clips alone.
    if (!std::isfinite(step) || step <= 0)
        return;
    // The sign of steps gives the direction: with a step of 0.04, -1 moves each clip by -0.04.
    for (const auto &clip : mySelectedClips)
        clip->moveEdge(kTQTimelineWholeClip, steps * step);
}

void TQTimelineView::moveBackward(QObject *) { moveSelectedClipsBy(-1); }
void TQTimelineView::moveForward(QObject *) { moveSelectedClipsBy(1); }
void TQTimelineView::moveToBeginningOfDocument(QObject *) { setTime(minTime()); }
void TQTimelineView::moveToEndOfDocument(QObject *) { setTime(maxTime()); }

// Uses the line as the timebar places it, if there is one, so the jumps start from that place.
double TQTimelineView::playheadLineX() const { return myTimebarView ? myTimebarView->lineX() : xForTime(myTime); }

// The jumps probe half a point beyond the line, so that a playhead standing on an edge steps
// off it; the next edge counts only when it lies later, the previous one only when it is not
// before time 0.
void TQTimelineView::moveWordBackward(QObject *)
{
    const double t = timeForX(stickyXBeforeX(playheadLineX() - kTQTimelineTimebarEdgeProbe, {}));
    if (t >= 0)
        setTime(t);
}

void TQTimelineView::moveWordForward(QObject *)
{
    // With no later edge in any row, this leads to the nearest right end of a row.
    const double t = timeForX(stickyXAfterX(playheadLineX() + kTQTimelineTimebarEdgeProbe, {}));
    if (t > myTime)
        setTime(t);
}

} // namespace tq
