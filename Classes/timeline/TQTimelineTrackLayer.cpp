/*
 * Keeps one clip layer for each clip of the row's track, matched by item, and places those layers
 * by time. The view calls update, which matches layers to clips; layoutSublayers then sets the
 * frames. Placing is partial: the span last placed records which x range is up to date, and the
 * hit test and the view's draw extend it when they need more. Snapping and finding a clip at a
 * point work on the clips' times instead of frames, so they do not depend on what has been placed.
 * Changes of properties are announced around each mutation, and most setters return early when
 * nothing changes.
 */
#include "Classes/timeline/TQTimelineTrackLayer.h"

#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/Log.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tq {

TQTimelineTrackingOwner::~TQTimelineTrackingOwner() = default;

namespace {

QColor grey(double g, double a) { return QColor::fromRgbF(float(g), float(g), float(g), float(a)); }
QColor rgb(double r, double g, double b, double a) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

bool excluded(const TQTimelineClipRef &clip, const std::vector<TQTimelineClipRef> &exclude)
{
    return std::find(exclude.begin(), exclude.end(), clip) != exclude.end();
}

// A time and duration the row can place; anything else keeps the layer hidden (logged once).
bool isUsableTiming(double start, double duration, const TQTimelineView &view)
{
    // A zero duration passes and gives an empty frame; NaN and infinity fail here before any
    // arithmetic is done on them.
    if (!std::isfinite(start) || !std::isfinite(duration) || duration < 0)
        return false;
    // Two finite times can still add up to an infinite end, so the resulting x values are tested
    // again. Both ends must also lie within the greatest width the view can take, on either side
    // of zero.
    const double x0 = view.xForTime(start), x1 = view.xForTime(start + duration);
    return std::isfinite(x0) && std::isfinite(x1) && std::abs(x0) <= kTQTimelineMaximumViewWidth && std::abs(x1) <= kTQTimelineMaximumViewWidth;
}

} // namespace

// A row keeps this look until it is first selected, because setIsSelected(false) on an unselected
// row returns early. Deselecting gives a darker border, grey 0.7 in place of 0.9.
TQTrackLook trackLookNew() { return {grey(0, 0.1), grey(0.9, 0.5), 1}; }
TQTrackLook trackLookSelected() { return {rgb(0, 0.2, 1, 0.1), rgb(0.4, 0.6, 1, 0.5), 2}; }
TQTrackLook trackLookDeselected() { return {grey(0, 0.1), grey(0.7, 0.5), 1}; }

TQTimelineTrackLayer::TQTimelineTrackLayer()
{
    applyLook(trackLookNew());
    // Without an attribute the row has no separator to draw, so a new size needs no redraw;
    // setAttributeValuesVisible switches this along with the separator.
    setNeedsDisplayOnBoundsChange(false);
}

// Clip layers are shared and may outlive the row, so their plain pointers back to the row and
// their delegate are cleared before it goes.
TQTimelineTrackLayer::~TQTimelineTrackLayer()
{
    for (const auto &clip : myClipLayers) {
        clip->setDelegate(nullptr);
        clip->setTrackLayer(nullptr);
    }
}

TQTimelineView *TQTimelineTrackLayer::timelineView() const { return myTimelineView; }

void TQTimelineTrackLayer::setTimelineView(TQTimelineView *view) { myTimelineView = view; }

void TQTimelineTrackLayer::applyLook(const TQTrackLook &look)
{
    setBackgroundColor(look.background);
    setBorderColor(look.border);
    setBorderWidth(look.borderWidth);
}

// Announces the new track but leaves the clip layers as they are: update has to follow for the row
// to show the new track's clips.
void TQTimelineTrackLayer::setTrack(const TQTimelineTrackRef &track)
{
    if (track == myTrack)
        return;
    willChangeValueForKey(QStringLiteral("track"));
    myTrack = track;
    didChangeValueForKey(QStringLiteral("track"));
}

float TQTimelineTrackLayer::trackLayer() const { return myTrack ? myTrack->layer() : myLayer; }

// Null and a layer already in the row are ignored, so a clip layer appears in the list once. The
// layer is in the list, in the layer tree and updated before the change is announced as done, so
// observers find it complete.
void TQTimelineTrackLayer::addClipLayersObject(const TQTimelineClipLayerRef &layer)
{
    if (!layer || std::find(myClipLayers.begin(), myClipLayers.end(), layer) != myClipLayers.end())
        return;
    const QVariantList objects{toVariant(layer.get())};
    willChangeValueForKey(QStringLiteral("clipLayers"), SetMutationKind::Union, objects);
    myClipLayers.push_back(layer);
    addSublayer(layer);
    setNeedsLayout();
    layer->setDelegate(timelineView());
    layer->setTrackLayer(this);
    layer->update();
    didChangeValueForKey(QStringLiteral("clipLayers"), SetMutationKind::Union, objects);
}

void TQTimelineTrackLayer::removeClipLayersObject(const TQTimelineClipLayerRef &layer)
{
    const auto it = std::find(myClipLayers.begin(), myClipLayers.end(), layer);
    if (it == myClipLayers.end())
        return;
    // Erasing the entry may drop the last other reference, and the layer is still used below and
    // by the observers of the change.
    const TQTimelineClipLayerRef keep = layer;
    const QVariantList objects{toVariant(layer.get())};
    willChangeValueForKey(QStringLiteral("clipLayers"), SetMutationKind::Minus, objects);
    myClipLayers.erase(it);
    layer->setTrackLayer(nullptr);
    layer->setDelegate(nullptr);
    layer->removeFromSuperlayer();
    didChangeValueForKey(QStringLiteral("clipLayers"), SetMutationKind::Minus, objects);
    // The view's zones were gathered from the clip layers, so they are out of date once one of
    // them leaves.
    if (TQTimelineView *view = timelineView())
        view->updateTrackingAreas();
}

// The old layer loses its delegate before it leaves the tree, and the new one gets the view as
// delegate before it enters. Null takes the attribute layer away.
void TQTimelineTrackLayer::setAttributeLayer(LayerPtr layer)
{
    if (layer == myAttributeLayer)
        return;
    willChangeValueForKey(QStringLiteral("attributeLayer"));
    if (myAttributeLayer) {
        myAttributeLayer->setDelegate(nullptr);
        myAttributeLayer->removeFromSuperlayer();
    }
    myAttributeLayer = std::move(layer);
    if (myAttributeLayer) {
        myAttributeLayer->setDelegate(timelineView());
        addSublayer(myAttributeLayer);
    }
    setNeedsLayout();
    didChangeValueForKey(QStringLiteral("attributeLayer"));
}

void TQTimelineTrackLayer::setAttributeValuesVisible(bool visible)
{
    if (visible == myAttributeValuesVisible)
        return;
    willChangeValueForKey(QStringLiteral("attributeValuesVisible"));
    myAttributeValuesVisible = visible;
    didChangeValueForKey(QStringLiteral("attributeValuesVisible"));
    // The row's own halves change and so does its height, which the superlayer's layout decides;
    // the view's size counts a row with visible attributes twice, so it is worked out again after
    // the flag has changed.
    setNeedsLayout();
    if (superlayer())
        superlayer()->setNeedsLayout();
    setNeedsDisplay();
    if (TQTimelineView *view = timelineView())
        view->updateSize();
    // The separator lies at half the height, so a new size must redraw it while it is shown.
    setNeedsDisplayOnBoundsChange(visible);
}

void TQTimelineTrackLayer::setIsSelected(bool selected)
{
    if (selected == myIsSelected)
        return;
    willChangeValueForKey(QStringLiteral("isSelected"));
    myIsSelected = selected;
    applyLook(selected ? trackLookSelected() : trackLookDeselected());
    setNeedsDisplay();
    didChangeValueForKey(QStringLiteral("isSelected"));
    // Deselecting reaches down to the clips, while selecting the row leaves them alone. Code that
    // deselects rows and wants clips to stay selected has to set the clips' state afterwards, as
    // the view's selection setters do.
    if (!selected)
        for (const auto &clip : myClipLayers)
            clip->setIsSelected(false);
}

void TQTimelineTrackLayer::update()
{
    TQTimelineView *view = timelineView();
    if (view && view->hasDisabledUpdates())
        return;
    updateClipLayers();
    updateAttributeViews();
}

// Starts with all present layers as stale and takes out each one whose clip is still there. What
// is left over at the end is removed, and a clip without a layer gets a new one. Layers that match
// are kept as they are, not updated.
void TQTimelineTrackLayer::updateClipLayers()
{
    TQTimelineView *view = timelineView();
    if (view && view->hasDisabledUpdates())
        return;
    std::vector<TQTimelineClipLayerRef> stale = myClipLayers;
    std::vector<TQTimelineClipRef> clips = myTrack ? myTrack->clips() : std::vector<TQTimelineClipRef>();
    // During a drag over this row the dropped clips count as its own and are laid end to end from
    // the drop time. With a drop time of 10 and offsets of 4 and 3, the first starts at 10 and the
    // second at 14.
    if (view && view->dropTrackLayer() == this && view->dragOperation() != 0) {
        double t = view->dropTime();
        for (const auto &dropped : view->droppedClips()) {
            dropped->setStartTime(t);
            t += dropped->timeOffsetForClipsAfterThis();
            clips.push_back(dropped);
        }
    }
    for (const auto &clip : clips) {
        const auto it = std::find_if(stale.begin(), stale.end(), [&](const TQTimelineClipLayerRef &l) { return l->clip() == clip; });
        if (it != stale.end()) {
            stale.erase(it);
            continue;
        }
        TQTimelineClipLayerRef layer = clip->mediaType() == kTQTimelineTransitionMediaType
                                           ? std::static_pointer_cast<TQTimelineClipLayer>(TQTimelineTransitionLayer::layer())
                                           : TQTimelineClipLayer::layer();
        layer->setClip(clip);
        addClipLayersObject(layer);
    }
    if (!stale.empty()) {
        for (const auto &layer : stale)
            removeClipLayersObject(layer);
        if (view)
            view->updateTrackingAreas();
    }
}

void TQTimelineTrackLayer::layoutSublayers()
{
    const double w = bounds().width(), h = bounds().height();
    if (myAttributeValuesVisible && myAttributeLayer) {
        myAttributeLayer->setFrame(Rect(0, 0, w, h / 2));
        myAttributeLayer->setHidden(false);
    } else if (myAttributeLayer) {
        myAttributeLayer->setHidden(true);
    }
    TQTimelineView *view = timelineView();
    // Times cannot be turned into x values without a view, so the clips stay where they are.
    if (!view) {
        placeHiddenAttributeLayer();
        return;
    }
    // A row far from view waits; a row in sight places the clips the compositor keeps around the
    // visible part (zooms and edits cost what is in sight, not the whole document), a row near
    // it but out of sight right after the frame. Scrolling places more, and then further ahead
    // (layOutNearVisibleArea).
    const Rect inView = rectInView();
    const Rect visible = view->visibleRect();
    if (!visible.isEmpty() && !inView.intersects(visible)) {
        // Marks the whole row as unplaced, so that hasDeferredLayout answers true and a later
        // scroll, hit test or lookup places the clips. Nothing is moved here.
        myPlacedSpan = Span::none();
        if (TQTimelineView::isNear(inView, visible))
            view->scheduleNearRowsLayout();
        return;
    }
    placeClipLayers(*view, spanAroundVisibleArea(visible, inView, kLayerCacheKeepMargin));
}

TQTimelineTrackLayer::Span TQTimelineTrackLayer::spanAroundVisibleArea(const Rect &visible, const Rect &inView, double margin) const
{
    if (visible.isEmpty())
        return Span::all(); // not on screen yet: everything
    const double toRow = bounds().minX() - inView.minX(); // view to row coordinates
    return {visible.minX() - margin + toRow, visible.maxX() + margin + toRow};
}

// Places the clips over the full width, for callers that are about to read a clip's frame. It
// costs nothing once the row has been placed in full.
void TQTimelineTrackLayer::layOutIfDeferred()
{
    if (!hasDeferredLayout())
        return;
    if (TQTimelineView *view = timelineView())
        placeClipLayersNow(*view, Span::all());
}

// Answers true just when the row still needs placing but is left for after the frame. False covers
// the other cases alike: nothing to do, too far away, or placed now.
bool TQTimelineTrackLayer::layOutNearVisibleArea(const Rect &visible, bool outOfSightWaits)
{
    TQTimelineView *view = timelineView();
    if (!view || !hasDeferredLayout())
        return false;
    const Rect inView = rectInView();
    if (!TQTimelineView::isNear(inView, visible))
        return false;
    // The test uses the compositor's keep margin while the placing below uses a wider one. With x
    // from 3000 to 3800 visible, a margin of 1024 places 1976 to 4824, and short scrolls inside
    // that range find nothing to do.
    const Span needed = spanAroundVisibleArea(visible, inView, kLayerCacheKeepMargin);
    if (myPlacedSpan.contains(needed))
        return false;
    if (outOfSightWaits && !visible.isEmpty() && !inView.intersects(visible))
        return true; // near, out of sight: right after the frame
    placeClipLayersNow(*view, spanAroundVisibleArea(visible, inView, kTQRowPlacedMargin));
    return false;
}

void TQTimelineTrackLayer::placeClipLayersNow(const TQTimelineView &view, Span span)
{
    // Nobody saw the old places: the clips jump, they do not slide in.
    const bool actionsWereDisabled = Transaction::disableActions();
    Transaction::setDisableActions(true);
    placeClipLayers(view, span);
    Transaction::setDisableActions(actionsWereDisabled);
}

Layer *TQTimelineTrackLayer::hitTest(Point point)
{
    // The base class tests the clip layers' frames, so those must be current first. The point is
    // in the superlayer's coordinates, like the row's frame.
    if (hasDeferredLayout() && !isHidden() && frame().containsPoint(point))
        layOutIfDeferred();
    return TQTiledLayer::hitTest(point);
}

// A hidden attribute layer keeps the row's width (placed with the clips: nobody sees it).
void TQTimelineTrackLayer::placeHiddenAttributeLayer()
{
    if (myAttributeLayer && !myAttributeValuesVisible)
        myAttributeLayer->setFrame(Rect(0, 0, bounds().width(), 1));
}

// Sets the frame, z position and title shift of the clips that touch the span. Clips with unusable
// times are hidden, and shown again as soon as their times are usable.
void TQTimelineTrackLayer::placeClipLayers(const TQTimelineView &view, Span span)
{
    myPlacedSpan = span;
    placeHiddenAttributeLayer();
    const double h = bounds().height();
    // With an attribute shown the clips take the half from h / 2 upwards, and layoutSublayers
    // gives the attribute layer the half below it.
    const Rect band = myAttributeValuesVisible ? Rect(0, h / 2, bounds().width(), h / 2) : Rect(0, 0, bounds().width(), h);
    const bool isDropRow = view.dropTrackLayer() == this;
    const double edge = view.visibleEdgeX();
    std::vector<TQTimelineClipLayer *> transitions;
    for (const auto &layer : myClipLayers) {
        const TQTimelineClipRef &clip = layer->clip();
        if (!clip)
            continue;
        const TQTimelineClipProtocol::Placement place = clip->placement();
        double t = place.startTime;
        const double d = place.duration;
        if (!isUsableTiming(t, d, view)) {
            layer->setHidden(true);
            // The mark on the layer keeps a damaged clip from writing the warning again at each
            // layout.
            if (!layer->property("tqLoggedTiming").toBool()) {
                layer->setProperty("tqLoggedTiming", true);
                logWarning(QStringLiteral("clip \"%1\" has an unusable time (start %2, duration %3); it is not shown")
                               .arg(clip->title().left(80))
                               .arg(t)
                               .arg(d));
            }
            continue;
        }
        layer->setHidden(false);
        // Clips from the drop time on move aside to show the gap, while the dropped clips
        // themselves stay. With a drop time of 10 and an offset of 4, a clip at 9.99995 is within
        // the tolerance and is shown at 13.99995.
        if (isDropRow && t >= view.dropTime() - kTQDropTimeTolerance && !excluded(clip, view.droppedClips()))
            t += view.timeOffsetAfterDropTime();
        const double x0 = view.xForTime(t), x1 = view.xForTime(t + d);
        const Rect f = Rect(x0, band.minY(), x1 - x0, band.height()).integral();
        // Outside the span both where it stands and where it goes, a clip waits (it is not drawn).
        const Rect old = layer->frame();
        // Testing the old frame matters as well: a clip that has left the span but still stands
        // inside it must be moved, or it would go on being drawn at its old place.
        if (!span.meets(f.minX(), f.maxX()) && !span.meets(old.minX(), old.maxX()))
            continue;
        layer->setFrame(f);
        layer->followVisibleEdge(edge);
        // Later clips lie above earlier ones, and the factor lifts transitions over the clips
        // around them: a transition starting at 12 gets 12000, a clip starting at 13 gets 13.
        layer->setZPosition(place.mediaType == kTQTimelineTransitionMediaType ? kTQTransitionZFactor * float(t) : float(t));
        if (place.mediaType == kTQTimelineTransitionMediaType)
            transitions.push_back(layer.get());
    }
    // A transition lies over the start of the clip it leads to: that clip's title starts after it.
    for (TQTimelineClipLayer *transition : transitions) {
        const TQTimelineClipRef target = transition->clip()->targetClip();
        for (const auto &layer : myClipLayers)
            if (target && layer->clip() == target && !layer->isTransitionLayer())
                layer->setTitleCover(std::max(0.0, transition->frame().maxX() - layer->frame().minX()));
    }
}

void TQTimelineTrackLayer::removeFromSuperlayer()
{
    // Each clip layer lets go of its picture and any rename first.
    for (const auto &clip : myClipLayers)
        clip->removeFromSuperlayer();
    Layer::removeFromSuperlayer();
}

namespace {

class SeparatorDrawing : public TileDrawing {
public:
    explicit SeparatorDrawing(Rect bounds) : myBounds(bounds) {}
    void draw(QPainter &p) const override
    {
        // Rounding puts both lines on half points, one either side of the middle: for a row 80
        // high from zero they lie at 40.5 and 39.5.
        const double y = std::rint(myBounds.midY());
        // Lines run across the painter's clip, which keeps them short in a wide row; without a
        // clip they span the whole row.
        const QRectF clip = p.clipBoundingRect().isEmpty() ? myBounds.toQRectF() : p.clipBoundingRect();
        p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.1f), 0.5));
        p.drawLine(QPointF(clip.left(), y + 0.5), QPointF(clip.right(), y + 0.5));
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.1f), 0.5));
        p.drawLine(QPointF(clip.left(), y - 0.5), QPointF(clip.right(), y - 0.5));
    }

private:
    Rect myBounds;
};

} // namespace

std::shared_ptr<const TileDrawing> TQTimelineTrackLayer::makeTileDrawing() const
{
    if (!myAttributeValuesVisible)
        return nullptr;
    return std::make_shared<SeparatorDrawing>(bounds());
}

std::vector<TQTimelineTrackLayer::StickySpan> TQTimelineTrackLayer::stickySpans(const std::vector<TQTimelineClipRef> &exclude) const
{
    std::vector<StickySpan> spans;
    if (!myTrack)
        return spans;
    for (const auto &clip : myTrack->clips()) {
        if (excluded(clip, exclude) || clip->mediaType() == kTQTimelineTransitionMediaType)
            continue;
        const double s = clip->startTime();
        spans.push_back({s, s + clip->duration()});
    }
    return spans;
}

// A span offers its end when t is past it, and its start when t lies inside; the largest offer
// wins. With clips at 2 to 5 and 8 to 10, t = 6 gives 5 and t = 9 gives 8. A t exactly on an end
// counts as inside, so 5 gives 2.
double TQTimelineTrackLayer::stickyTimeBefore(const std::vector<StickySpan> &spans, double t)
{
    double best = 0;
    for (const StickySpan &span : spans)
        if (span.start <= t)
            best = std::max(best, t > span.end ? span.end : span.start);
    return best;
}

// The mirror case: a span ahead offers its start, one that holds t offers its end, and the
// smallest offer wins. With clips at 2 to 5 and 8 to 10, t = 3 gives 5, t = 6 gives 8 and t = 11
// gives none.
std::optional<double> TQTimelineTrackLayer::stickyTimeAfter(const std::vector<StickySpan> &spans, double t)
{
    std::optional<double> best;
    for (const StickySpan &span : spans) {
        if (t > span.end)
            continue;
        const double offer = span.start > t ? span.start : span.end;
        best = best ? std::min(*best, offer) : offer;
    }
    return best;
}

double TQTimelineTrackLayer::stickyXBeforeX(double x, const std::vector<TQTimelineClipRef> &exclude) const
{
    TQTimelineView *view = timelineView();
    if (!view)
        return x;
    // With no edge before x the time is 0, so the answer is the x of the movie's start.
    return view->xForTime(stickyTimeBefore(stickySpans(exclude), view->timeForX(x)));
}

double TQTimelineTrackLayer::stickyXAfterX(double x, const std::vector<TQTimelineClipRef> &exclude) const
{
    TQTimelineView *view = timelineView();
    if (!view)
        return x;
    const std::optional<double> best = stickyTimeAfter(stickySpans(exclude), view->timeForX(x));
    // With no edge after x the row's right end stands in for one.
    return best ? view->xForTime(*best) : frame().maxX();
}

// Compares times, not frames, and ignores the point's y, so the caller must already know the row.
// The end is exclusive: with clips at 0 to 5 and 5 to 8, time 5 finds the second. Where clips
// overlap, the first in the list wins.
TQTimelineClipLayerRef TQTimelineTrackLayer::clipLayerAtPoint(Point point) const
{
    TQTimelineView *view = timelineView();
    if (!view)
        return nullptr;
    const double t = view->timeForX(point.x);
    for (const auto &layer : myClipLayers) {
        const TQTimelineClipRef &clip = layer->clip();
        if (clip && clip->startTime() <= t && t < clip->startTime() + clip->duration())
            return layer;
    }
    return nullptr;
}

Rect TQTimelineTrackLayer::rectInView() const
{
    TQTimelineView *view = timelineView();
    // The empty rect also turns the resize zones off, since their height is a fraction of the
    // rect's.
    if (!view || !view->rootLayer())
        return Rect(0, 0, 0, 0);
    return convertRectFromBase(convertRectToLayer(bounds(), view->rootLayer().get()));
}

double TQTimelineTrackLayer::resizeZone() const
{
    // A row 80 high gets the full 6 points, one 40 high gets 5, and one 7 high gets none because
    // 0.875 is below one point.
    const double zone = std::min(kTQTrackResizeZone, rectInView().height() * kTQTrackResizeZoneFraction);
    return zone < 1 ? 0 : zone;
}

void TQTimelineTrackLayer::updateTrackingAreas()
{
    // The clips add their zones before the row does, and the view's cursorAt takes the first
    // match, so a clip's zone wins where it overlaps the row's edge strips.
    for (const auto &clip : myClipLayers)
        clip->updateTrackingAreas();
    TQTimelineView *view = timelineView();
    const double zone = resizeZone();
    if (!view || zone <= 0)
        return;
    const Rect r = rectInView();
    const LayerPtr self = std::const_pointer_cast<Layer>(shared_from_this());
    view->addTrackingAreaForOwner(Rect(r.minX(), r.maxY() - zone, r.width(), zone), self);
    view->addTrackingAreaForOwner(Rect(r.minX(), r.minY(), r.width(), zone), self);
}

Qt::CursorShape TQTimelineTrackLayer::cursorForPoint(Point point) const
{
    // The strips are worked out again here exactly as updateTrackingAreas builds them; the two
    // must change together.
    const Rect r = rectInView();
    const double zone = resizeZone();
    if (zone > 0 && Rect(r.minX(), r.maxY() - zone, r.width(), zone).containsPoint(point))
        return Qt::SizeVerCursor; // resize down
    if (zone > 0 && Rect(r.minX(), r.minY(), r.width(), zone).containsPoint(point))
        return Qt::SizeVerCursor; // resize up
    return Qt::ArrowCursor;
}

} // namespace tq
