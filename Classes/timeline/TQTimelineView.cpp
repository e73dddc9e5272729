/*
 * Hosts the timeline's layer tree and keeps its rows in step with the data source's tracks. An
 * update sizes the view, then adds and removes rows, and each row matches its own clips; layout
 * stacks the rows and they place their clips by the shared time to x mapping. Updates can be held
 * back until the next turn of the run loop, with clips changed meanwhile remembered. Size changes
 * are laid out without animation and keep the rows at the top of the scroll view in place.
 * Selection, cursor zones and key-value changes of time, scale and track height are also kept
 * here.
 */
#include "Classes/timeline/TQTimelineView.h"

#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineHeaderView.h"
#include "Classes/timeline/TQTimelineTimebarView.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/FieldEditor.h"
#include "Platform/Kit/ScrollView.h"
#include "Platform/Kit/WindowNotices.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <algorithm>
#include <utility>
#include <cmath>

namespace tq {

namespace {

// What the program's view base knows of the hosted tree: tiled, so wide views are fine.
class HostedLayer : public TQViewLayer {
public:
    // Passes redraw requests on to the view, which paints the hosted layers itself.
    explicit HostedLayer(TQTimelineView &view) : myView(view) {}
    bool isTiled() const override { return true; }
    void setNeedsDisplay() override { myView.setNeedsDisplay(); }
    QString description() const override { return QStringLiteral("TQTiledLayer"); }

private:
    TQTimelineView &myView;
};

QVariantList rowsAsVariants(const std::vector<TQTimelineTrackLayerRef> &rows)
{
    QVariantList list;
    for (const auto &row : rows)
        list << toVariant(row.get());
    return list;
}

} // namespace

void TQTimelineView::registerDefaults()
{
    UserDefaults::standard().registerDefaults(
        {{kTQTrackHeightDefaultsKey, kTQTimelineDefaultTrackHeight}, {kTQAutoSizesTrackHeightToFitDefaultsKey, true}});
}

TQTimelineView::TQTimelineView(QWidget *parent) : TQView(parent), myHost(*this)
{
    registerDefaults();
    myTrackHeight = UserDefaults::standard().doubleForKey(kTQTrackHeightDefaultsKey);
    // Written as a negated comparison so that NaN is caught as well as zero and negative values;
    // infinity needs the second test.
    if (!(myTrackHeight > 0) || !std::isfinite(myTrackHeight))
        myTrackHeight = kTQTimelineDefaultTrackHeight;
    myAutoSizesToFit = UserDefaults::standard().boolForKey(kTQAutoSizesTrackHeightToFitDefaultsKey);
    // Qt no longer clears the background, so painting has to cover the whole dirty area; the
    // content layer's opaque grey does that behind the rows.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    myRootLayer = Layer::layer();
    myHost.setRootLayer(myRootLayer);
    setLayer(std::make_shared<HostedLayer>(*this));
    disableUpdate(); // nothing is rebuilt before the first turn
}

TQTimelineView::~TQTimelineView()
{
    // Observers and timers go first, because their callbacks capture this view and must not run
    // while it is being taken apart.
    NotificationCenter::defaultCenter().removeObserver(this);
    myUpdateTimer.invalidate();
    myUpdateTimebarAndRulerTimer.invalidate();
    myNearRowsTimer.invalidate();
    // The playhead and the ruler hear nothing more from a view half torn down.
    delete std::exchange(myTimebarView, nullptr);
    if (myRuler && myRuler->clientView() == this)
        myRuler->setClientView(nullptr);
    // The list is moved out before the bars close, so that nothing reached from closing them can
    // alter the list being walked. A bar already destroyed elsewhere reads as null.
    const auto bars = std::exchange(myStickBars, {});
    for (const QPointer<SnapBarPanel> &bar : bars)
        if (bar)
            bar->stopAndClose();
    // Rows are shared and may outlive the view, and the content layer holds the view as its
    // delegate and layout manager without owning it. These links are cut here.
    for (const auto &row : myTrackLayers) {
        row->setDelegate(nullptr);
        row->setTimelineView(nullptr);
    }
    if (myContentLayer) {
        myContentLayer->setDelegate(nullptr);
        myContentLayer->setLayoutManager(nullptr);
    }
}

void TQTimelineView::setup()
{
    // The content layer marks the setup as done, so a second call changes nothing.
    if (myContentLayer)
        return;
    if (View *clip = superview())
        setPostsFrameChangedNotifications(*clip, true);
    // The clip bodies' colours follow the window's key state; the view hears it for all of them.
    if (QWidget *w = window()) {
        postWindowNotices(w);
        NotificationCenter &center = NotificationCenter::defaultCenter();
        // Registered with this view as the observer, which is what lets the destructor remove both
        // with one call.
        center.addObserver(kWindowDidBecomeKeyNotification, w, [this](const Notification &) { windowIsKeyChanged(); }, this);
        center.addObserver(kWindowDidResignKeyNotification, w, [this](const Notification &) { windowIsKeyChanged(); }, this);
    }
    const Rect b = bounds();
    TransactionScope scope(true);

    myHelpTextLayer = TextLayer::layer();
    myHelpTextLayer->setString(tq_translateString(QStringLiteral("Drop media (movie clips, images, music)")) + QLatin1Char('\n')
                               + tq_translateString(QStringLiteral("here to add them to the movie.")));
    myHelpTextLayer->setAlignmentMode(TextAlignment::Center);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    font.setPointSizeF(11);
    myHelpTextLayer->setFont(font);
    myHelpTextLayer->setFontSize(13);
    myHelpTextLayer->setShadowOpacity(1);
    myHelpTextLayer->setShadowOffset(Size(0, 0));
    myHelpTextLayer->setShadowColor(Qt::black);
    myHelpTextLayer->setShadowRadius(4);
    myHelpTextLayer->setForegroundColor(QColor::fromRgbF(0.7f, 0.7f, 0.7f, 1));
    myHelpTextLayer->setName(kTQTimelineHelpLayerName);
    // Centred vertically: in a view 300 high the 40 point text runs from 130 to 170. The flexible
    // margins above and below keep it centred when the height changes.
    myHelpTextLayer->setFrame(Rect(150, b.minY() + b.height() / 2 - 20, 400, 40));
    myHelpTextLayer->setAutoresizingMask(kLayerMinYMargin | kLayerMaxYMargin | kLayerMaxXMargin);
    // The text joins the root before the content layer does, so the z position is what lifts it
    // above the rows.
    myHelpTextLayer->setZPosition(1);
    myHelpTextLayer->setOpacity(0.75);
    myRootLayer->addSublayer(myHelpTextLayer);

    auto content = TQTiledLayer::layer();
    // An aliasing shared pointer with an empty owner: it points to the view but never deletes it.
    // The destructor therefore has to clear it before the view is gone.
    content->setLayoutManager(std::shared_ptr<LayoutManager>(std::shared_ptr<LayoutManager>{}, this));
    content->setDelegate(this);
    content->setNeedsDisplayOnBoundsChange(false);
    content->setBackgroundColor(QColor::fromRgbF(float(kTQTimelineContentGrey), float(kTQTimelineContentGrey), float(kTQTimelineContentGrey), 1));
    content->setFrame(myRootLayer->bounds());
    content->setAutoresizingMask(kLayerWidthSizable | kLayerHeightSizable);
    myContentLayer = content;
    myRootLayer->addSublayer(myContentLayer);
    myRootLayer->setNeedsDisplayOnBoundsChange(false);
    setHelpTextHidden(!myTrackLayers.empty());

    // The playhead: a child widget, so it stands above every layer the view hosts; its height
    // follows the view's.
    myTimebarView = new TQTimelineTimebarView(Rect(b.minX(), b.minY(), kTQTimelineTimebarWidth, b.height()), this);
    myTimebarView->show();
    myTimebarView->raise();
    myTimebarView->update();
    setUpRulers();
}

// Time and scale ------------------------------------------------------------------------------

double TQTimelineView::xForTime(double seconds) const
{
    return float((seconds / mySecondsPerPoint + kTQTimelineLeftMargin) * kUserSpaceScaleFactor);
}

double TQTimelineView::timeForX(double x) const { return (x - kTQTimelineLeftMargin) * mySecondsPerPoint / kUserSpaceScaleFactor; }

void TQTimelineView::setTime(double seconds)
{
    // Changes within the tolerance are dropped without notice, which also ends a loop of observers
    // that set the same time on each other. The time is not limited to the movie's length here.
    if (!std::isfinite(seconds) || std::abs(seconds - myTime) <= kTQTimelineTimeTolerance)
        return;
    keyValueObject().willChangeValueForKey(QStringLiteral("time"));
    myTime = seconds;
    updateTimeBarAndRuler();
    keyValueObject().didChangeValueForKey(QStringLiteral("time"));
}

// Changes the scale and marks the rows for layout, but leaves the view's width alone; updateSize
// has to follow, as in zoomToSecondsPerPoint.
void TQTimelineView::setSecondsPerPoint(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return; // a zero slider, an unlaid scroll view or a zero duration
    const double longest = maxTime();
    // The finest scale at which the whole movie still fits the greatest view width. With 30000
    // usable points, for instance, a 3000 second movie could not go below 0.1 seconds per point.
    // An empty movie gives 0, which is no limit.
    const double least = longest / (kTQTimelineMaximumViewWidth - kTQTimelineLeftMargin - kTQTimelineTrailingRoom);
    seconds = std::max(seconds, least);
    // Compared after limiting, so zooming in further at the limit announces nothing.
    if (seconds == mySecondsPerPoint)
        return;
    keyValueObject().willChangeValueForKey(QStringLiteral("secondsPerPoint"));
    mySecondsPerPoint = seconds;
    keyValueObject().didChangeValueForKey(QStringLiteral("secondsPerPoint"));
    if (myContentLayer)
        myContentLayer->setNeedsLayout();
    // Every clip's place follows the scale, and so does the playhead.
    for (const auto &row : myTrackLayers)
        row->setNeedsLayout();
    if (myTimebarView)
        myTimebarView->update();
}

void TQTimelineView::setTrackHeight(double height)
{
    if (!std::isfinite(height) || height <= 0 || std::abs(height - myTrackHeight) <= kTQTimelineTrackHeightTolerance)
        return;
    keyValueObject().willChangeValueForKey(QStringLiteral("trackHeight"));
    myTrackHeight = height;
    keyValueObject().didChangeValueForKey(QStringLiteral("trackHeight"));
    // A height outside these bounds still applies to this view but is not stored for the next one.
    if (height > kTQTimelineLeastSavedTrackHeight && height < kTQTimelineGreatestSavedTrackHeight)
        UserDefaults::standard().setDoubleForKey(height, kTQTrackHeightDefaultsKey);
    updateSize();
    if (myContentLayer)
        myContentLayer->setNeedsLayout();
}

void TQTimelineView::zoomOutHorizontal(QObject *) { zoomToSecondsPerPoint(mySecondsPerPoint * kTQTimelineZoomOutFactor); }

// Zooms around a fixed point: the playhead while it is in sight, otherwise the time in the middle
// of the visible part. That point keeps its distance from the left edge.
void TQTimelineView::zoomToSecondsPerPoint(double seconds)
{
    const Rect visible = visibleRect();
    const double playheadX = xForTime(myTime);
    const bool playheadShown = !visible.isEmpty() && playheadX >= visible.minX() && playheadX <= visible.maxX();
    const double anchor = playheadShown ? myTime : timeForX(visible.midX() * kUserSpaceScaleFactor);
    // With the visible part starting at x 400 and the anchor at 600 this is 200. If the new scale
    // puts the anchor at 350, the visible part has to start at 150.
    const double fromLeft = xForTime(anchor) - visible.minX();
    setSecondsPerPoint(seconds);
    // The view takes its new width before the scroll, because the wanted position may lie beyond
    // the old one.
    updateSize();
    ClipView *clip = enclosingClipView();
    if (!clip || visible.isEmpty() || !std::isfinite(anchor))
        return;
    // Read again because resizing may have moved the visible part. The scroll below keeps the clip
    // view's own y and changes just the horizontal position.
    const Rect now = visibleRect();
    const Rect wanted = convertRectToView(Rect(xForTime(anchor) - fromLeft, now.minY(), now.width(), now.height()), clip);
    clip->scrollToPoint(Point(wanted.minX(), clip->bounds().minY()));
}

double TQTimelineView::maxTime() const
{
    double longest = 0;
    if (myDataSource) {
        const double d = myDataSource->durationForTimelineView(const_cast<TQTimelineView &>(*this));
        if (std::isfinite(d) && d > 0)
            longest = d;
    }
    // Clips being dropped count too, so the view has room for them before they belong to a track.
    // Ends that are not finite are left out, and the result is never negative.
    for (const auto &clip : myDroppedClips) {
        const double end = clip->startTime() + clip->duration();
        if (std::isfinite(end))
            longest = std::max(longest, end);
    }
    return longest;
}

QVariant TQTimelineView::valueForKey(const QString &key) const
{
    if (key == QLatin1String("time"))
        return myTime;
    if (key == QLatin1String("secondsPerPoint"))
        return mySecondsPerPoint;
    if (key == QLatin1String("trackHeight"))
        return myTrackHeight;
    return TQView::valueForKey(key);
}

// Goes through the setters, so their checks apply. A value that does not convert reads as 0: scale
// and track height ignore it, while the time goes to the start.
void TQTimelineView::setValueForKey(const QVariant &value, const QString &key)
{
    if (key == QLatin1String("time"))
        setTime(value.toDouble());
    else if (key == QLatin1String("secondsPerPoint"))
        setSecondsPerPoint(value.toDouble());
    else if (key == QLatin1String("trackHeight"))
        setTrackHeight(value.toDouble());
    else
        TQView::setValueForKey(value, key);
}

bool TQTimelineView::automaticallyNotifiesObserversForKey(const QString &key) const
{
    if (key == QLatin1String("time") || key == QLatin1String("secondsPerPoint") || key == QLatin1String("trackHeight"))
        return false; // the setters announce real changes only
    return TQView::automaticallyNotifiesObserversForKey(key);
}

const CommandTable &TQTimelineView::commandTable() const
{
    // Built once on the first call and shared by all timeline views. Left and backward have the
    // same handler, as have right and forward, since time runs to the right.
    static const CommandTable table = CommandTable::of<TQTimelineView>({
        {"zoomOutHorizontal:", &TQTimelineView::zoomOutHorizontal},
        {"moveBackward:", &TQTimelineView::moveBackward},
        {"moveLeft:", &TQTimelineView::moveBackward},
        {"moveForward:", &TQTimelineView::moveForward},
        {"moveRight:", &TQTimelineView::moveForward},
        {"moveToBeginningOfDocument:", &TQTimelineView::moveToBeginningOfDocument},
        {"moveToEndOfDocument:", &TQTimelineView::moveToEndOfDocument},
        {"moveWordBackward:", &TQTimelineView::moveWordBackward},
        {"moveWordForward:", &TQTimelineView::moveWordForward},
    });
    return table;
}

CommandResponder *TQTimelineView::forwardingTargetForCommand(const QString &) const
{
    // The last selected item of the focused kind gets the command. There is no falling back: with
    // the focus on clips and none selected the answer is null, even when a track is selected. An
    // item that is not a responder also gives null.
    if (myFocusIsOnClips)
        return mySelectedClips.empty() ? nullptr : dynamic_cast<CommandResponder *>(mySelectedClips.back().get());
    return mySelectedTracks.empty() ? nullptr : dynamic_cast<CommandResponder *>(mySelectedTracks.back().get());
}

// Rows ------------------------------------------------------------------------------------------

void TQTimelineView::addTrackLayersObject(const TQTimelineTrackLayerRef &row)
{
    if (!row || std::find(myTrackLayers.begin(), myTrackLayers.end(), row) != myTrackLayers.end())
        return;
    Object &kv = keyValueObject();
    const QVariantList objects{toVariant(row.get())};
    kv.willChangeValueForKey(QStringLiteral("trackLayers"), SetMutationKind::Union, objects);
    myTrackLayers.push_back(row);
    if (myContentLayer) {
        myContentLayer->addSublayer(row);
        myContentLayer->setNeedsLayout();
    }
    row->setDelegate(this);
    // Must come before update: the row hands this view to its new clip layers as their delegate
    // and asks it whether updates are disabled.
    row->setTimelineView(this);
    row->update();
    kv.didChangeValueForKey(QStringLiteral("trackLayers"), SetMutationKind::Union, objects);
    setHelpTextHidden(true);
}

void TQTimelineView::removeTrackLayersObject(const TQTimelineTrackLayerRef &row)
{
    const auto it = std::find(myTrackLayers.begin(), myTrackLayers.end(), row);
    if (it == myTrackLayers.end())
        return;
    // Holds the row through the rest of the method, since erasing it from the list may drop the
    // last other reference.
    const TQTimelineTrackLayerRef keep = row;
    Object &kv = keyValueObject();
    const QVariantList objects{toVariant(row.get())};
    kv.willChangeValueForKey(QStringLiteral("trackLayers"), SetMutationKind::Minus, objects);
    myTrackLayers.erase(it);
    row->setTimelineView(nullptr);
    row->setDelegate(nullptr);
    row->removeFromSuperlayer();
    if (myContentLayer)
        myContentLayer->setNeedsLayout();
    kv.didChangeValueForKey(QStringLiteral("trackLayers"), SetMutationKind::Minus, objects);
    setHelpTextHidden(!myTrackLayers.empty());
}

void TQTimelineView::setHelpTextHidden(bool hidden)
{
    if (myHelpTextLayer)
        myHelpTextLayer->setHidden(hidden);
}

TQTimelineTrackLayerRef TQTimelineView::trackLayerAtPoint(Point point) const
{
    // The point is in the view's coordinates. A point in the margins, outside the rows, gives
    // null.
    for (const auto &row : myTrackLayers)
        if (row->rectInView().containsPoint(point))
            return row;
    return nullptr;
}

TQTimelineTrackRef TQTimelineView::trackAtPoint(Point point) const
{
    const auto row = trackLayerAtPoint(point);
    return row ? row->track() : nullptr;
}

TQTimelineTrackLayerRef TQTimelineView::trackLayerWithTrack(const TQTimelineTrackRef &track) const
{
    // A null track finds a row that has no track, if there is one, so callers with a track that
    // may be null should check it first.
    for (const auto &row : myTrackLayers)
        if (row->track() == track)
            return row;
    return nullptr;
}

std::shared_ptr<TQTimelineClipLayer> TQTimelineView::clipLayerWithClip(const TQTimelineClipRef &clip) const
{
    for (const auto &row : myTrackLayers)
        for (const auto &layer : row->clipLayers())
            if (layer->clip() == clip) {
                row->layOutIfDeferred(); // whoever asks for a clip's layer reads its place
                return layer;
            }
    return nullptr;
}

// Updates ---------------------------------------------------------------------------------------

void TQTimelineView::update()
{
    // While updates are disabled the call is dropped, not queued; the timer that ends the pause
    // runs a full update itself.
    if (hasDisabledUpdates())
        return;
    ++myUpdateCount;
    TransactionScope scope;
    updateSize();
    updateTrackLayers();
    // Clips may have moved while updates were deferred.
    for (const auto &row : myTrackLayers)
        row->setNeedsLayout();
    if (myTimebarView)
        myTimebarView->update();
}

void TQTimelineView::updateTimeBarAndRuler()
{
    // A delayed update still waiting would repeat the work done here.
    myUpdateTimebarAndRulerTimer.invalidate();
    if (myTimebarView)
        myTimebarView->update();
    updateTimeRulerMarkers();
}

void TQTimelineView::delayedUpdateTimebarAndRuler()
{
    // Requests made while one is pending share it, and the delay is not started anew, so steady
    // requests cannot put the update off forever.
    if (myUpdateTimebarAndRulerTimer.isValid())
        return;
    myUpdateTimebarAndRulerTimer.schedule(kTQTimelineTimebarUpdateDelay, false, [this] { updateTimeBarAndRuler(); });
}

void TQTimelineView::updateSize()
{
    const ClipView *clip = enclosingClipView();
    // How far the top of the visible part lies below the top of the view, with y pointing up. A
    // view reaching to 900 whose clip view shows up to 700 gives 200.
    updateSize(clip ? std::max(0.0, frame().maxY() - clip->bounds().maxY()) : 0);
}

void TQTimelineView::updateSize(double fromTop)
{
    std::vector<TQTimelineTrackRef> tracks;
    if (myDataSource)
        tracks = myDataSource->tracksForTimelineView(*this);
    double rows = double(tracks.size());
    // A row showing its attribute is twice as high. Three tracks, one of them with its attribute
    // shown, count as four rows; at a height of 60 that is 240 points plus the vertical room.
    for (const auto &row : myTrackLayers)
        if (row->attributeValuesVisible())
            rows += 1;
    // A drop row whose track does not exist yet is missing from the data source's list, so it is
    // added by hand.
    if (rows != 0 && myDropTrackLayer && !myDropTrackLayer->track())
        rows += 1;
    // The scroll view's content area, which the view always fills.
    const ClipView *clip = enclosingClipView();
    const Size visible = clip ? clip->bounds().size : Size(0, 0);
    // The movie's end plus some room, up to the greatest width; a scroll view wider than that is
    // still filled.
    const double lastX = std::min(xForTime(maxTime()) + kTQTimelineTrailingRoom, kTQTimelineMaximumViewWidth);
    const double width = std::ceil(std::max(visible.width, lastX));
    const double height = std::ceil(std::max(visible.height, rows * myTrackHeight + kTQTimelineVerticalRoom));
    if (Size(width, height) != bounds().size) {
        // Without animation, as geometryDidChange lays out: the header column hears of the new
        // frame first, and its layout reads the rows' frames, which lays them out at its commit
        // (a zoom's clips would slide, each casting a shadow of every size in between).
        const bool animations = animationsEnabled();
        setAnimationsEnabled(false);
        // The frame is in the superview's units and the size worked out above in the view's own,
        // hence the magnification.
        setFrameSize(Size(width * magnification(), height * magnification()));
        setAnimationsEnabled(animations);
        if (myContentLayer)
            myContentLayer->setNeedsLayout();
    } else if (myPlacedSecondsPerPoint != mySecondsPerPoint) {
        // A new scale in the same frame (zoomed out past the whole movie) places the clips at
        // once too: laid out at the commit, with animation, every body would slide from its
        // place, redrawn at each size in between, which costs a frame ten times over.
        const bool animations = animationsEnabled();
        TransactionScope scope;
        setAnimationsEnabled(false);
        for (const auto &row : myTrackLayers)
            row->layoutIfNeeded();
        setAnimationsEnabled(animations);
    }
    // Remembered so that the next call can tell a changed scale from a call where neither size nor
    // scale is new.
    myPlacedSecondsPerPoint = mySecondsPerPoint;
    // y-up, a clip view keeps its bottom: the rows seen at the top stay there instead.
    if (ClipView *c = enclosingClipView()) {
        const Rect b = c->bounds();
        // Puts the top of the visible part the same distance below the view's top as before. With
        // fromTop 200 and a clip view 500 high, a view that grows from 900 to 1000 moves the
        // origin from 200 to 300.
        c->scrollToPoint(Point(b.minX(), frame().maxY() - fromTop - b.height()));
    }
}

// Rows whose track is still in the data source stay; the others leave and tracks without a row get
// one. Without a data source the remaining rows all leave, apart from the drop row. With
// refreshRows false the kept rows and the header column are not updated.
void TQTimelineView::updateTrackLayers(bool refreshRows)
{
    if (hasDisabledUpdates())
        return;
    std::vector<TQTimelineTrackLayerRef> added;
    std::vector<TQTimelineTrackLayerRef> candidates = myTrackLayers;
    if (myDataSource) {
        for (const auto &track : myDataSource->tracksForTimelineView(*this)) {
            const auto it = std::find_if(candidates.begin(), candidates.end(), [&](const TQTimelineTrackLayerRef &r) { return r->track() == track; });
            if (it != candidates.end()) {
                candidates.erase(it);
                continue;
            }
            auto row = TQTimelineTrackLayer::layer();
            row->setTrack(track);
            added.push_back(row);
        }
    }
    // The drop row may have no track in the data source yet, and must survive updates made during
    // the drag.
    if (myDropTrackLayer)
        candidates.erase(std::remove(candidates.begin(), candidates.end(), myDropTrackLayer), candidates.end());
    if (!candidates.empty()) {
        for (const auto &row : candidates)
            removeTrackLayersObject(row);
        // Posted after the removal, while the local list still holds the rows, so receivers get
        // live objects.
        postRows(kTQTimelineDidRemoveTrackLayers, candidates);
    }
    if (!added.empty()) {
        for (const auto &row : added)
            addTrackLayersObject(row);
        postRows(kTQTimelineDidAddTrackLayers, added);
    }
    if (!candidates.empty() || !added.empty()) {
        updateTrackingAreas();
        if (myContentLayer)
            myContentLayer->setNeedsLayout();
    }
    // Rows that stay follow their tracks' clips.
    if (!refreshRows)
        return;
    // New rows were already updated when they were added, so they are skipped here.
    for (const auto &row : myTrackLayers)
        if (std::find(added.begin(), added.end(), row) == added.end())
            row->update();
    if (myTrackHeaderView)
        myTrackHeaderView->updateGUI();
}

void TQTimelineView::postRows(const QString &name, const std::vector<TQTimelineTrackLayerRef> &rows)
{
    NotificationCenter::defaultCenter().postNotificationName(name, this, {{kTQTimelineLayersKey, rowsAsVariants(rows)}});
}

void TQTimelineView::updateLayerWithTrack(const TQTimelineTrackRef &track)
{
    if (hasDisabledUpdates())
        return;
    if (auto row = trackLayerWithTrack(track))
        row->update();
    if (myTrackHeaderView)
        myTrackHeaderView->updateGUI();
}

void TQTimelineView::updateLayerWithClip(const TQTimelineClipRef &clip)
{
    if (hasDisabledUpdates()) {
        // A transition replaced by a drop is renamed while the drop defers updates.
        if (clip && std::find(myClipsChangedWhileDeferred.begin(), myClipsChangedWhileDeferred.end(), clip) == myClipsChangedWhileDeferred.end())
            myClipsChangedWhileDeferred.push_back(clip);
        return;
    }
    if (auto layer = clipLayerWithClip(clip))
        layer->update();
}

void TQTimelineView::updateLayersOfClipsChangedWhileDeferred()
{
    // The list is emptied before the walk, so a clip recorded while a layer updates lands in a
    // fresh list. Clips that have no layer by now are passed over.
    const std::vector<TQTimelineClipRef> clips = std::exchange(myClipsChangedWhileDeferred, {});
    for (const TQTimelineClipRef &clip : clips)
        if (auto layer = clipLayerWithClip(clip))
            layer->update();
}

void TQTimelineView::disableUpdate()
{
    if (hasDisabledUpdates())
        return;
    // Fires once at the next turn of the run loop, also while events are being tracked, as during
    // a drag. Calls made before that do not postpone it.
    myUpdateTimer.schedule(0, false, [this] { updateTimerFired(); }, RunLoopModes{RunLoopMode::Default, RunLoopMode::EventTracking});
}

// Ends the pause early and updates just the clips recorded meanwhile. It runs no full update: a
// caller that changed tracks has to ask for one.
void TQTimelineView::reenableUpdate()
{
    myUpdateTimer.invalidate();
    updateLayersOfClipsChangedWhileDeferred();
}

void TQTimelineView::updateTimerFired()
{
    // Has to come before update, which returns at once while updates are disabled. The recorded
    // clips follow last, when the rows and clip layers they are looked up in exist.
    myUpdateTimer.invalidate();
    update();
    updateLayersOfClipsChangedWhileDeferred();
}

// Layout ------------------------------------------------------------------------------------------

void TQTimelineView::layoutSublayersOfLayer(Layer &layer)
{
    if (&layer == myContentLayer.get())
        layoutTrackLayers();
}

// Stacks the rows from the top down, lowest layer value first. With a list given just those rows
// get new frames, but the others still take up their height, so the places come out the same as in
// a full layout.
void TQTimelineView::layoutTrackLayers(const std::vector<TQTimelineTrackLayerRef> *only)
{
    // Ascending layer values; rows without a usable one (a damaged document) last, so that the
    // order stays a strict one. Each row's value is read once (a lookup of its track's object).
    std::vector<std::pair<float, TQTimelineTrackLayer *>> rows;
    rows.reserve(myTrackLayers.size());
    for (const auto &row : myTrackLayers)
        rows.emplace_back(row->trackLayer(), row.get());
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        // Values 2, NaN and 1 come out as 1, 2, NaN. Rows with equal values keep the order of the
        // list, because the sort is stable.
        const float la = a.first, lb = b.first;
        if (std::isnan(la) || std::isnan(lb))
            return !std::isnan(la) && std::isnan(lb);
        return la < lb;
    });
    const Rect b = bounds();
    double top = b.height() - kTQTimelineRowTopMargin;
    // One point wider than the view on either side, so a border one point wide falls outside it: a
    // view 1000 wide gives rows from -1 to 1001.
    const double w = b.width() + 2;
    double z = 0;
    for (const auto &entry : rows) {
        TQTimelineTrackLayer *const row = entry.second;
        const double rh = row->attributeValuesVisible() ? 2 * myTrackHeight : myTrackHeight;
        top -= rh;
        if (!only || std::any_of(only->begin(), only->end(), [row](const TQTimelineTrackLayerRef &r) { return r.get() == row; })) {
            const Rect f = convertRectToBase(Rect(-1, top, w, rh));
            // The row's coordinates are the view's: time t lies at xForTime(t) in both.
            row->setBounds(Rect(f.minX(), 0, f.width(), f.height()));
            row->setPosition(Point(f.midX(), f.midY()));
        }
        // Set for rows outside the list as well. Values fall going down, so a row lies above the
        // ones below it where they overlap.
        row->setZPosition(z);
        z -= 1;
    }
}

LayerAction TQTimelineView::actionForLayer(Layer &, const QString &)
{
    // The rows and their clip layers have this view as delegate, so this is where switching
    // animations off takes effect for them.
    return animationsEnabled() && classAnimationsEnabled() ? LayerAction::Default : LayerAction::None;
}

// The order matters: the host takes the new geometry, the rows are laid out in it, and then the
// titles are shifted by the rows' new frames. Animations stay off for all three and are then set
// back to what they were.
void TQTimelineView::geometryDidChange()
{
    TQView::geometryDidChange();
    const bool animations = animationsEnabled();
    TransactionScope scope;
    setAnimationsEnabled(false);
    myHost.viewGeometryDidChange();
    if (myContentLayer)
        myContentLayer->layoutIfNeeded();
    visibleEdgeDidMove();
    setAnimationsEnabled(animations);
    if (myTimebarView) {
        const Rect b = bounds();
        if (myTimebarView->frame().height() != b.height())
            myTimebarView->setFrame(Rect(myTimebarView->frame().minX(), b.minY(), kTQTimelineTimebarWidth, b.height()));
        myTimebarView->update(); // the scale or the left edge may have changed
    }
}

void TQTimelineView::visibleEdgeDidMove()
{
    const Rect visible = visibleRect();
    // With nothing visible the edge is minus infinity, which lies left of any clip, so no title
    // needs shifting.
    const double was = myVisibleEdgeX, edge = visible.isEmpty() ? -std::numeric_limits<double>::infinity() : visible.minX();
    if (edge == was)
        return;
    myVisibleEdgeX = edge;
    // Only clips across the old or the new edge move their titles (the rows' x is the view's);
    // a title left shifted, with its clip now wholly right of the edge, lies across the old one.
    const double lo = std::min(was, edge), hi = std::max(was, edge);
    for (const auto &row : myTrackLayers) {
        const Rect r = row->frame();
        // Rows above or below the visible part are left out, which keeps a horizontal scroll cheap
        // in a tall timeline.
        if (row->isHidden() || r.maxY() < visible.minY() || r.minY() > visible.maxY())
            continue;
        for (const auto &layer : row->clipLayers()) {
            const Rect f = layer->frame();
            if (f.minX() < hi && f.maxX() > lo)
                layer->followVisibleEdge(edge);
        }
    }
}

void TQTimelineView::resizeWithOldSuperviewSize(Size oldSize)
{
    ClipView *clip = enclosingClipView();
    if (!clip)
        return;
    // The clip view has its new size but its old origin: how far below the rows' top its old
    // visible part began.
    const double fromTop = oldSize.height > 0 ? std::max(0.0, frame().maxY() - (clip->bounds().minY() + oldSize.height)) : 0;
    const Rect now = clip->bounds();
    // Only a pane grown beyond the view needs it sized again (asking the data source for every
    // track); otherwise the view keeps its size and the top its place.
    if (now.width() > frame().width() || now.height() > frame().height())
        updateSize(fromTop);
    else
        clip->scrollToPoint(Point(now.minX(), frame().maxY() - fromTop - now.height()));
}

bool TQTimelineView::isNearVisibleArea(const Rect &rect) const { return isNear(rect, visibleRect()); }

bool TQTimelineView::isNear(const Rect &rect, const Rect &visible)
{
    if (visible.isEmpty())
        return true; // not on screen yet: lay everything out
    // Within the compositor's prefetch margin: rows beyond it are drawn by nothing (no tiles are
    // asked for there), and are placed when a scroll brings them this near.
    return rect.intersects(visible.insetBy(-kLayerPrefetchMargin, -kLayerPrefetchMargin));
}

void TQTimelineView::scheduleNearRowsLayout()
{
    // One pending pass serves all rows that ask, since it goes through every row.
    if (myNearRowsTimer.isValid())
        return;
    myNearRowsTimer.schedule(0, false, [this] {
        // Read when the timer fires, not when it was set, so a scroll in between is taken into
        // account. Rows out of sight are not asked to wait this time and are placed.
        const Rect visible = visibleRect();
        for (const auto &row : myTrackLayers)
            row->layOutNearVisibleArea(visible);
    }, RunLoopModes{RunLoopMode::Default, RunLoopMode::EventTracking});
}

void TQTimelineView::drawRect(QPainter &painter, const Rect &dirty)
{
    // Carries out pending layout first, so the rows' placed spans are current when they are looked
    // at below.
    Transaction::flush();
    const Rect visible = visibleRect();
    bool rowsWait = false;
    // The call stands to the left of the or on purpose: the other way round, the first row that
    // has to wait would keep the rows after it from being placed before they are painted.
    for (const auto &row : myTrackLayers)
        rowsWait = row->layOutNearVisibleArea(visible, true) || rowsWait;
    if (rowsWait)
        scheduleNearRowsLayout();
    myHost.paint(painter, dirty);
}

// Selection -------------------------------------------------------------------------------------

void TQTimelineView::setSelectedClips(const std::vector<TQTimelineClipRef> &clips)
{
    // Stored first because isSelectedClip, used for each layer below, reads it.
    mySelectedClips = clips;
    // Selecting clips selects exactly the rows that hold them (and no other row).
    std::vector<TQTimelineTrackRef> rows;
    for (const auto &row : myTrackLayers) {
        const TQTimelineTrackRef track = row->track();
        const bool holdsSelectedClip = track && std::any_of(clips.begin(), clips.end(), [&](const TQTimelineClipRef &c) {
            return c && c->track() == track;
        });
        row->setIsSelected(holdsSelectedClip);
        if (holdsSelectedClip)
            rows.push_back(track);
        // Comes after the row's own state, since deselecting a row clears its clips. The selected
        // tracks end up in the order of the rows, not of the clips passed in.
        for (const auto &layer : row->clipLayers())
            layer->setIsSelected(isSelectedClip(layer->clip()));
    }
    mySelectedTracks = std::move(rows);
}

bool TQTimelineView::isSelectedClip(const TQTimelineClipRef &clip) const
{
    return clip && std::find(mySelectedClips.begin(), mySelectedClips.end(), clip) != mySelectedClips.end();
}

// The list of selected clips is left unchanged; only what the layers show is brought in line with
// it again.
void TQTimelineView::setSelectedTracks(const std::vector<TQTimelineTrackRef> &tracks)
{
    mySelectedTracks = tracks;
    for (const auto &row : myTrackLayers) {
        const bool selected = row->track() && std::find(tracks.begin(), tracks.end(), row->track()) != tracks.end();
        row->setIsSelected(selected);
    }
    // Deselecting a row deselects its clips; the clip selection shows again on the others.
    for (const auto &row : myTrackLayers)
        for (const auto &layer : row->clipLayers())
            layer->setIsSelected(isSelectedClip(layer->clip()));
}

// Tracking areas ---------------------------------------------------------------------------------

int TQTimelineView::addTrackingAreaForOwner(const Rect &rect, const std::shared_ptr<Layer> &owner) const
{
    // The owner is held weakly, so a zone does not keep a removed layer alive. The returned number
    // is the count of zones so far, starting at 1.
    myZones.push_back({rect, owner});
    return int(myZones.size());
}

// Drops the gathered zones and puts a single area over the whole view in place of the old one. The
// zones are searched by point in cursorAt, so they need no areas of their own.
void TQTimelineView::updateTrackingAreas()
{
    if (myViewArea)
        removeTrackingArea(myViewArea);
    myZones.clear();
    myZonesValid = false; // gathered when the pointer first asks: a zoom or a scroll costs no walk over every clip
    ++myTrackingAreaGeneration;
    myViewArea = addTrackingArea(bounds(), kTrackingCursorUpdate | kTrackingMouseMoved);
}

void TQTimelineView::gatherZones() const
{
    if (myZonesValid)
        return;
    // Set before the walk, so a call that comes back here while zones are being added returns at
    // once instead of adding them twice.
    myZonesValid = true;
    for (const auto &row : myTrackLayers)
        row->updateTrackingAreas();
}

int TQTimelineView::trackingAreaCount() const
{
    gatherZones();
    return int(myZones.size());
}

Qt::CursorShape TQTimelineView::cursorAt(Point point) const
{
    gatherZones();
    // The first zone that holds the point and has a living owner able to answer decides. Zones of
    // layers already gone are passed over.
    for (const Zone &zone : myZones) {
        if (!zone.rect.containsPoint(point))
            continue;
        const auto owner = zone.owner.lock();
        if (const auto *o = dynamic_cast<const TQTimelineTrackingOwner *>(owner.get()))
            return o->cursorForPoint(point);
    }
    return Qt::ArrowCursor;
}

void TQTimelineView::cursorUpdate(const TrackingArea &, const MouseEvent &event) { setCursor(cursorAt(locationOfEvent(event))); }

void TQTimelineView::mouseMovedInTrackingArea(const TrackingArea &, const MouseEvent &event)
{
    setCursor(cursorAt(locationOfEvent(event)));
}

void TQTimelineView::windowIsKeyChanged()
{
    for (const auto &row : myTrackLayers)
        for (const auto &clip : row->clipLayers())
            clip->updateGradient();
}

bool TQTimelineView::isFirstResponderInKeyWindow() const { return hasFocus() && isKeyWindow(window()); }

void TQTimelineView::abortTitleEditing()
{
    // The field editor belongs to the window and may be editing a title in another view, such as
    // the header column, so it is stopped only when it edits this one.
    if (FieldEditor *editor = FieldEditor::fieldEditorForWindow(const_cast<TQTimelineView *>(this)); editor && editor->editedView() == this)
        editor->abortEditing();
}

} // namespace tq
