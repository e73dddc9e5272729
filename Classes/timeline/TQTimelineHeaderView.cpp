/*
 * Shows a column of track headers beside the timeline and keeps it level with the timeline's rows.
 * The headers are layers under one root layer that this view hosts and paints; notifications from
 * the timeline add and remove them, and layout copies each row's frame to its header. Scrolling
 * passes both ways between the two clip views, with a shared flag that stops one side's move from
 * being sent back by the other. Mouse events reach the headers through tracking areas and hit
 * tests, and what they do not take goes to the timeline. The timeline has to be set before
 * awakeFromNib, which does the wiring.
 */
#include "Classes/timeline/TQTimelineHeaderView.h"

#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Kit/ScrollView.h"
#include "Platform/Kit/WindowNotices.h"

#include <QScopedValueRollback>
#include <QTimer>
#include <algorithm>

namespace tq {

namespace {

// What the program's view base knows of the hosted tree.
class HostedLayer : public TQViewLayer {
public:
    // Keeps a plain reference, so the view has to outlive this layer; the view hands it to its own
    // base in the constructor.
    explicit HostedLayer(TQTimelineHeaderView &view) : myView(view) {}
    bool isTiled() const override { return false; }
    // Redraw requests are turned over to the view, whose drawRect paints the hosted tree.
    void setNeedsDisplay() override { myView.setNeedsDisplay(); }
    QString description() const override { return QStringLiteral("CALayer"); }

private:
    TQTimelineHeaderView &myView;
};

// Gives null when the value holds no object or one of another kind. The variant yields a raw
// pointer, so shared_from_this is used to join the row's existing ownership; a second, separate
// shared_ptr would delete the row twice.
std::shared_ptr<TQTimelineTrackLayer> rowFromVariant(const QVariant &value)
{
    auto *row = dynamic_cast<TQTimelineTrackLayer *>(objectFromVariant(value));
    return row ? std::static_pointer_cast<TQTimelineTrackLayer>(row->shared_from_this()) : nullptr;
}

} // namespace

TQTimelineHeaderView::TQTimelineHeaderView(QWidget *parent) : TQView(parent), myHost(*this)
{
    // Qt does not clear the background before painting with this attribute, so drawRect has to
    // cover the whole area; the root layer's background colour does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    myRootLayer = Layer::layer();
    myHost.setRootLayer(myRootLayer);
    setLayer(std::make_shared<HostedLayer>(*this));
}

TQTimelineHeaderView::~TQTimelineHeaderView()
{
    // Observers go first, so no notification arrives during the teardown. Headers and root layer
    // are shared objects that others may still hold, hence their pointers back to this view are
    // cleared instead of relying on their destruction.
    stopObserving();
    for (const auto &header : trackHeaderLayers()) {
        header->detach();
        header->setHeaderDelegate(nullptr);
    }
    myRootLayer->setDelegate(nullptr);
    myRootLayer->setLayoutManager(nullptr);
    if (myTimelineView && myTimelineView->trackHeaderView() == this)
        myTimelineView->setTrackHeaderView(nullptr);
}

void TQTimelineHeaderView::setTimelineView(TQTimelineView *view)
{
    if (view == myTimelineView)
        return;
    // The old timeline is released only while it still points here; if another column has taken
    // this one's place, that link is left alone.
    if (myTimelineView && myTimelineView->trackHeaderView() == this)
        myTimelineView->setTrackHeaderView(nullptr);
    myTimelineView = view;
    if (view)
        view->setTrackHeaderView(this);
}

// Every observer in awakeFromNib is added with this view as its owner, so one call removes them
// all.
void TQTimelineHeaderView::stopObserving() { NotificationCenter::defaultCenter().removeObserver(this); }

void TQTimelineHeaderView::awakeFromNib()
{
    // Without a timeline the view is not marked awake, so a later call can still do the setup.
    // Once marked, a repeated call cannot add the observers twice.
    if (myIsAwake || !myTimelineView)
        return;
    myIsAwake = true;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    setPostsFrameChangedNotifications(*myTimelineView, true);
    center.addObserver(kViewFrameDidChangeNotification, myTimelineView, [this](const Notification &) { timelineViewFrameChanged(); }, this);
    center.addObserver(kTQTimelineDidAddTrackLayers, myTimelineView, [this](const Notification &n) { timelineDidAddTrackLayers(n); }, this);
    center.addObserver(kTQTimelineDidRemoveTrackLayers, myTimelineView, [this](const Notification &n) { timelineDidRemoveTrackLayers(n); }, this);
    // The clip view's bounds change when the timeline scrolls, its frame when the room for it
    // changes; the two lead to different handlers.
    if (ClipView *clip = myTimelineView->enclosingClipView()) {
        setPostsBoundsChangedNotifications(*clip, true);
        center.addObserver(kViewBoundsDidChangeNotification, clip, [this](const Notification &) { timelineViewScrolled(); }, this);
        setPostsFrameChangedNotifications(*clip, true);
        center.addObserver(kViewFrameDidChangeNotification, clip, [this](const Notification &) { matchTimelineClipView(); }, this);
    }
    if (ClipView *clip = enclosingClipView()) {
        setPostsBoundsChangedNotifications(*clip, true);
        center.addObserver(kViewBoundsDidChangeNotification, clip, [this](const Notification &) { superviewScrolled(); }, this);
        // The window lays out the column's pane apart from the timeline's, often after it: the
        // room measured when the timeline's clip view moved is then stale.
        setPostsFrameChangedNotifications(*clip, true);
        center.addObserver(kViewFrameDidChangeNotification, clip, [this](const Notification &) { matchTimelineClipView(); }, this);
    }
    const double g = kTQTimelineHeaderGrey;
    myRootLayer->setBackgroundColor(QColor::fromRgbF(float(g), float(g), float(g), 1));
    // The view outlives its layer's use of it: the layer holds it without owning it.
    myRootLayer->setLayoutManager(std::shared_ptr<LayoutManager>(std::shared_ptr<LayoutManager>{}, this));
    myRootLayer->setDelegate(this);
    myRootLayer->setNeedsDisplayOnBoundsChange(false);
    matchTimelineClipView();
    // Asked for again because matchTimelineClipView returns early when, for instance, there is no
    // scroll view; the column must get its frame in that case too.
    timelineViewFrameChanged();
}

void TQTimelineHeaderView::matchTimelineClipView()
{
    ScrollView *own = enclosingScrollView();
    ClipView *ownClip = enclosingClipView();
    ClipView *timeline = myTimelineView ? myTimelineView->enclosingClipView() : nullptr;
    QWidget *window = own ? own->window() : nullptr;
    // Positions are compared in window coordinates, so both clip views have to be in the same
    // window. The flag stops the call that the new insets set off from within.
    if (!own || !ownClip || !timeline || !window || timeline->window() != window || myMatchingClipView)
        return;
    // Setting the insets moves the column's own clip view, which asks again.
    const QScopedValueRollback matching(myMatchingClipView, true);
    own->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    own->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both visible areas must stand level, whatever the timeline keeps above (a ruler) or
    // below (its scroll bar): the column's scroll view leaves the same room.
    const auto [oldTop, oldBottom] = own->clipViewInsets();
    const int timelineTop = timeline->mapTo(window, QPoint(0, 0)).y();
    const int ownTop = ownClip->mapTo(window, QPoint(0, 0)).y();
    const int timelineBottom = timelineTop + timeline->height();
    const int ownBottom = ownTop + ownClip->height();
    // The positions were measured with the old insets in force, so only the differences are added.
    // With insets of 0, a timeline spanning 60 to 460 and a column spanning 40 to 480, the new
    // insets are 20 above and 20 below. A second run then finds no difference and changes nothing.
    own->setClipViewInsets(oldTop + timelineTop - ownTop, oldBottom + ownBottom - timelineBottom);
    timelineViewFrameChanged();
    timelineViewScrolled();
}

// Returns a fresh vector of owning pointers, so callers can remove headers from the root layer
// while they loop over it.
std::vector<std::shared_ptr<TQTimelineTrackHeaderLayer>> TQTimelineHeaderView::trackHeaderLayers() const
{
    std::vector<std::shared_ptr<TQTimelineTrackHeaderLayer>> headers;
    for (const LayerPtr &sublayer : myRootLayer->sublayers())
        if (auto header = std::dynamic_pointer_cast<TQTimelineTrackHeaderLayer>(sublayer))
            headers.push_back(std::move(header));
    return headers;
}

// Compares addresses and never looks into the row. A null row would match a header that has no
// row, so callers test for null first.
std::shared_ptr<TQTimelineTrackHeaderLayer> TQTimelineHeaderView::headerForRow(const Layer *row) const
{
    for (const auto &header : trackHeaderLayers())
        if (header->trackLayer().get() == row)
            return header;
    return nullptr;
}

void TQTimelineHeaderView::updateGUI()
{
    for (const auto &header : trackHeaderLayers())
        header->updateGUI();
    // Replaces the grey set in awakeFromNib with the timeline's own background as soon as there is
    // a content layer.
    if (myTimelineView && myTimelineView->contentLayer())
        myRootLayer->setBackgroundColor(myTimelineView->contentLayer()->backgroundColor());
}

// Following the timeline -----------------------------------------------------------------------

void TQTimelineHeaderView::timelineViewFrameChanged()
{
    View *clip = superview();
    if (!myTimelineView || !clip)
        return;
    // The timeline's place in its own clip view: both clip views scroll to the same y, so the
    // column stands where the timeline stands. Converting across the two clip views would add
    // the difference of their scrolls, which is not yet settled while a scroll is being followed.
    const Rect r = myTimelineView->enclosingClipView() ? myTimelineView->frame() : clip->convertRect(myTimelineView->bounds(), myTimelineView);
    const Rect f = frame();
    // The interface file gives the column's clip view its width; the column fills it.
    const double width = clip->bounds().width() > 0 ? clip->bounds().width() : f.width();
    const Rect wanted(clip->bounds().minX(), r.minY(), width, r.height());
    // Setting the frame only when it differs ends the chain of notifications that a change of
    // frame can start.
    if (wanted != f) {
        // The column's clip view corrects its position for the new size: that is no scroll of
        // the user's, the timeline stays where it is and the column follows it.
        const bool syncing = mySyncingScroll;
        mySyncingScroll = true;
        setFrame(wanted);
        // The former value is put back instead of false: should this run while a scroll is being
        // passed on, clearing the flag would let the column's position reach the timeline.
        mySyncingScroll = syncing;
        myRootLayer->setNeedsLayout();
        timelineViewScrolled();
    }
}

void TQTimelineHeaderView::timelineViewScrolled()
{
    ClipView *own = enclosingClipView();
    ClipView *timeline = myTimelineView ? myTimelineView->enclosingClipView() : nullptr;
    if (!own || !timeline || mySyncingScroll)
        return;
    // While the flag is set, superviewScrolled ignores the column's own move. Only y is taken
    // over: a timeline at (300, 120) puts the column at (0, 120).
    mySyncingScroll = true;
    own->scrollToPoint(Point(0, timeline->bounds().minY()));
    mySyncingScroll = false;
}

void TQTimelineHeaderView::resizeWithOldSuperviewSize(Size)
{
    // The size noted here is what superviewScrolled compares with to tell a resize from a scroll.
    if (const ClipView *own = enclosingClipView())
        myOwnClipSize = own->bounds().size;
    followTimelineLater();
}

// Puts the column back at the timeline's position once control returns to the event loop, when the
// resize has run its course. The flag merges repeated requests into one and keeps
// superviewScrolled quiet until then. The timer is bound to this view, so it does not fire after
// the view is destroyed.
void TQTimelineHeaderView::followTimelineLater()
{
    if (myFollowsAfterResize)
        return;
    myFollowsAfterResize = true;
    QTimer::singleShot(0, this, [this] {
        myFollowsAfterResize = false;
        timelineViewScrolled();
    });
}

void TQTimelineHeaderView::superviewScrolled()
{
    ClipView *own = enclosingClipView();
    ClipView *timeline = myTimelineView ? myTimelineView->enclosingClipView() : nullptr;
    if (!own || !timeline || mySyncingScroll || myFollowsAfterResize)
        return;
    // A clip view changing size (it tells its column after it moved) corrects its position for
    // the new size: no scroll of the user's.
    if (own->bounds().size != myOwnClipSize) {
        // With 400 noted as the height and 350 found now, the new y is taken for a correction: the
        // column goes back to the timeline, not the timeline to the column.
        followTimelineLater();
        return;
    }
    mySyncingScroll = true;
    // The timeline keeps its horizontal position. If it stands at (300, 120) and the column is
    // scrolled to y = 200, it moves to (300, 200).
    timeline->scrollToPoint(Point(timeline->bounds().minX(), own->bounds().minY()));
    mySyncingScroll = false;
}

void TQTimelineHeaderView::timelineDidAddTrackLayers(const Notification &notification)
{
    for (const QVariant &value : notification.userInfo.value(kTQTimelineLayersKey).toList()) {
        const auto row = rowFromVariant(value);
        // Values that are not rows are passed over, and so are rows that already have a header, so
        // hearing of the same row twice adds no second header.
        if (!row || headerForRow(row.get()))
            continue;
        auto header = TQTimelineTrackHeaderLayer::layer();
        header->setTrackLayer(row);
        header->setHeaderDelegate(this);
        myRootLayer->addSublayer(header);
        header->updateGUI();
    }
    // The new headers have no frame yet. updateTrackingAreas lays out the root layer before it
    // measures, so the areas are built from the final frames.
    myRootLayer->setNeedsLayout();
    updateTrackingAreas();
}

void TQTimelineHeaderView::timelineDidRemoveTrackLayers(const Notification &notification)
{
    for (const QVariant &value : notification.userInfo.value(kTQTimelineLayersKey).toList()) {
        const Layer *row = dynamic_cast<Layer *>(objectFromVariant(value));
        for (const auto &header : trackHeaderLayers())
            if (row && header->trackLayer().get() == row) {
                // The header is cut off from its row and from this view before it leaves the tree,
                // because a mouse press in progress may still hold it.
                header->detach();
                header->setHeaderDelegate(nullptr);
                header->removeFromSuperlayer();
            }
    }
    myRootLayer->setNeedsLayout();
    updateTrackingAreas();
}

// Layout ----------------------------------------------------------------------------------------

void TQTimelineHeaderView::layoutSublayersOfLayer(Layer &layer)
{
    if (&layer != myRootLayer.get())
        return;
    bool changed = false;
    // The view's width is converted to layer units; the row frames are copied as they are.
    const double width = bounds().width() * kUserSpaceScaleFactor;
    for (const auto &header : trackHeaderLayers()) {
        Rect f(0, 0, 0, 0);
        // A header without a row gets an empty frame and so takes up no room.
        if (const auto &row = header->trackLayer()) {
            const Rect rf = row->frame();
            f = Rect(rf.minX(), rf.minY(), width, rf.height());
        }
        if (f != header->frame()) {
            header->setFrame(f);
            changed = true;
        }
    }
    // This may run from within updateTrackingAreas, which asks for layout itself. The nesting ends
    // there, since a second pass finds the frames in place and reports no change.
    if (changed)
        updateTrackingAreas();
}

// Animation needs the consent of this view, of the class-wide switch and of the timeline, so
// headers do not slide while the rows beside them jump. Without a timeline nothing animates.
LayerAction TQTimelineHeaderView::actionForLayer(Layer &, const QString &)
{
    const bool animates = animationsEnabled() && classAnimationsEnabled() && myTimelineView && myTimelineView->animationsEnabled();
    return animates ? LayerAction::Default : LayerAction::None;
}

void TQTimelineHeaderView::geometryDidChange()
{
    TQView::geometryDidChange();
    const bool animations = animationsEnabled();
    TransactionScope scope;
    // Headers should follow a resize at once. The layout is forced before the former setting
    // returns, because actionForLayer reads the setting at the moment a frame changes; a layout
    // left for later would animate.
    setAnimationsEnabled(false);
    myHost.viewGeometryDidChange();
    myRootLayer->setNeedsLayout();
    myRootLayer->layoutIfNeeded();
    setAnimationsEnabled(animations);
}

void TQTimelineHeaderView::drawRect(QPainter &painter, const Rect &dirty)
{
    // Pending layer changes are committed first, so that the painting shows the tree as it now
    // stands.
    Transaction::flush();
    myHost.paint(painter, dirty);
}

// Tracking areas and cursors ------------------------------------------------------------------

int TQTimelineHeaderView::addTrackingAreaForHeader(const Rect &rect, unsigned options, const std::shared_ptr<TQTimelineTrackHeaderLayer> &owner,
                                                  const TQTimelineTrackHeaderLayer::AreaInfo &info)
{
    // The id ties later mouse events to the header and its info. The owner is held weakly, so an
    // area does not keep a removed header alive.
    const int id = addTrackingArea(rect, options);
    myAreas.insert(id, Area{owner, info, rect});
    return id;
}

void TQTimelineHeaderView::updateTrackingAreas()
{
    TQView::updateTrackingAreas();
    // Laying out may rebuild the areas already (a header moved).
    myRootLayer->layoutIfNeeded();
    // The areas lie in the view's own space: scrolling, which comes here at every step, moves
    // none of them, and rebuilding a thousand areas each time would cost a frame's worth.
    const auto headers = trackHeaderLayers();
    std::vector<const Layer *> owners;
    std::vector<Rect> geometry{myRootLayer->frame()};
    owners.reserve(headers.size());
    // Only a reservation: ten headers reserve 41 rectangles, the first of them for the root layer,
    // and more would still fit.
    geometry.reserve(1 + 4 * headers.size());
    for (const auto &header : headers) {
        owners.push_back(header.get());
        header->appendTrackingGeometry(geometry);
    }
    // Both lists must match. Equal rectangles with other headers still need a rebuild, because
    // each area remembers its owner.
    if (owners == myAreasHeaders && geometry == myAreasGeometry)
        return;
    QSet<int> old;
    old.reserve(myAreas.size());
    for (auto it = myAreas.cbegin(); it != myAreas.cend(); ++it)
        old.insert(it.key());
    // Only the ids recorded in myAreas are removed; tracking areas added in other ways stay.
    removeTrackingAreas(old);
    myAreas.clear();
    for (const auto &header : headers)
        header->addTrackingAreasToView(*this);
    myAreasHeaders = std::move(owners);
    myAreasGeometry = std::move(geometry);
}

// Many headers can move in one pass. The first one starts the timer and the rest find the flag
// set, so fifty moves cost one update.
void TQTimelineHeaderView::headerDidMove()
{
    if (myAreasUpdatePending)
        return;
    myAreasUpdatePending = true;
    QTimer::singleShot(0, this, [this] {
        myAreasUpdatePending = false;
        updateTrackingAreas();
    });
}

Qt::CursorShape TQTimelineHeaderView::cursorAt(Point point) const
{
    for (const TrackingArea &area : trackingAreas()) {
        const auto it = myAreas.find(area.id);
        // The first area in the list that contains the point decides. It has to be one recorded
        // for a header and to ask for cursor updates; otherwise the arrow is shown.
        if (it != myAreas.end() && (area.options & kTrackingCursorUpdate) && area.rect.containsPoint(point))
            return it->info.cursor.shape();
    }
    return Qt::ArrowCursor;
}

void TQTimelineHeaderView::cursorUpdate(const TrackingArea &area, const MouseEvent &event)
{
    const auto it = myAreas.find(area.id);
    // An unknown area, or one whose header has gone, is left to the base class.
    if (const auto owner = it != myAreas.end() ? it->owner.lock() : nullptr)
        owner->cursorUpdate(it->info, *this);
    else
        TQView::cursorUpdate(area, event);
}

// Unlike cursorUpdate there is no fallback: an entry into an area without a living header is
// dropped.
void TQTimelineHeaderView::mouseEntered(const TrackingArea &area, const MouseEvent &)
{
    const auto it = myAreas.find(area.id);
    if (const auto owner = it != myAreas.end() ? it->owner.lock() : nullptr)
        owner->mouseEntered(it->info);
}

void TQTimelineHeaderView::mouseExited(const TrackingArea &area, const MouseEvent &)
{
    const auto it = myAreas.find(area.id);
    if (const auto owner = it != myAreas.end() ? it->owner.lock() : nullptr)
        owner->mouseExited(it->info);
}

// Events and commands --------------------------------------------------------------------------

void TQTimelineHeaderView::mouseDown(const MouseEvent &event)
{
    // Taking the focus brings key presses to this view, and keyDown hands them on to the timeline.
    setFocus(Qt::MouseFocusReason);
    const Point p = convertPointToBase(locationOfEvent(event));
    for (const auto &header : trackHeaderLayers()) {
        if (!header->hitTest(p))
            continue;
        // The press may remove the header (a menu choice rebuilding the rows): it is held here.
        if (header->trackMouse(event, *this))
            return;
    }
    // Reached when no header lies under the point or those that do decline the press; the timeline
    // then treats the event as its own.
    if (myTimelineView)
        myTimelineView->mouseDown(event);
}

bool TQTimelineHeaderView::keyDown(const KeyEvent &event)
{
    // With a timeline its answer is final, even when it did not use the key; the base class is
    // asked only when there is none.
    if (myTimelineView)
        return myTimelineView->keyDown(event);
    return TQView::keyDown(event);
}

const CommandTable &TQTimelineHeaderView::commandTable() const
{
    // Empty, as the column answers no command itself: forwardingTargetForCommand names the
    // timeline for every command, or null when there is none.
    static const CommandTable table = CommandTable::of<TQTimelineHeaderView>({});
    return table;
}

CommandResponder *TQTimelineHeaderView::forwardingTargetForCommand(const QString &) const { return myTimelineView.data(); }

} // namespace tq
