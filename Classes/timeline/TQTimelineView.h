#pragma once
// The timeline pane's view: the scene's tracks as rows stacked from the top down, time from
// left to right at an adjustable number of seconds per point. It hosts its own layer tree (a
// content layer holding the rows, and a help text shown while there are no rows), composited
// on the CPU. Everything it shows comes from its data source and the items it hands out.
//
// Updates are deferred: while the one-shot 0 s timer that disableUpdate schedules is pending
// (in the default and event-tracking modes, so also while the mouse is held down), every
// update is a no-op, and a burst of model changes costs one rebuild when it fires.
#include "Classes/timeline/TQTimelineProtocols.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/views/TQView.h"
#include "Platform/Base/Timer.h"
#include "Platform/Kit/LayerHostingView.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Kit/RulerView.h"
#include "Platform/Kit/SnapBarPanel.h"

#include <QPointer>
#include <optional>

#include <QHash>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tq {

class TQTimelineTrackLayer;
class TQTimelineClipLayer;
class TQTimelineHeaderView;
class TQTimelineTrackingOwner;
struct TQTimelineDropEdges;
class TQTimelineTimebarView;
using TQTimelineTrackLayerRef = std::shared_ptr<TQTimelineTrackLayer>;

inline const QString kTQTimelineDidAddTrackLayers = QStringLiteral("TQTimelineDidAddTrackLayers");
inline const QString kTQTimelineDidRemoveTrackLayers = QStringLiteral("TQTimelineDidRemoveTrackLayers");
// User info key of both: a list of the rows (as layer pointers wrapped by toVariant).
inline const QString kTQTimelineLayersKey = QStringLiteral("layers");
inline const QString kTQTrackHeightDefaultsKey = QStringLiteral("trackHeight");
inline const QString kTQAutoSizesTrackHeightToFitDefaultsKey = QStringLiteral("autoSizesTrackHeightToFit");

inline constexpr double kTQTimelineLeftMargin = 8;        // before time 0
inline constexpr double kTQTimelineInitialSecondsPerPoint = 0.2;
inline constexpr double kTQTimelineZoomOutFactor = 1.5;
inline constexpr double kTQTimelineTrailingRoom = 8;      // after the last time
inline constexpr double kTQTimelineVerticalRoom = 16;     // above and below the rows, in all
inline constexpr double kTQTimelineRowTopMargin = 8;
inline constexpr double kTQTimelineDefaultTrackHeight = 60;
inline constexpr double kTQTimelineTimeTolerance = 0.001; // setTime ignores smaller changes
inline constexpr double kTQTimelineContentGrey = 0.1;
// The widest a kit view may be (Qt's widget limit is 2^24 − 1): the scale keeps the view within it.
inline constexpr double kTQTimelineMaximumViewWidth = 16'000'000;
// Editing by hand: a drag starts beyond this travel; edges stick within the reach.
inline constexpr double kTQTimelineDragThreshold = 1;
inline constexpr double kTQTimelineEdgeGrabZone = 8;
inline constexpr double kTQTimelineEdgeGrabFraction = 1.0 / 3;
inline constexpr double kTQTimelineSnapReach = 10;
inline constexpr double kTQTimelineSnapNudge = 0.0001;
inline constexpr double kTQTimelineSnapBarWidth = 3;
// Row heights: a drag keeps them within these; only heights strictly between the saved
// bounds become the default; smaller changes are ignored.
inline constexpr double kTQTimelineMinimumDraggedTrackHeight = 15;
inline constexpr double kTQTimelineMaximumDraggedTrackHeight = 500;
inline constexpr double kTQTimelineLeastSavedTrackHeight = 20;
inline constexpr double kTQTimelineGreatestSavedTrackHeight = 200;
inline constexpr double kTQTimelineTrackHeightTolerance = 0.5;
inline constexpr double kTQTimelineReorderingOpacity = 0.8;
// Drops: the drop time follows the pointer beyond this horizontal travel and snaps to an edge
// within the reach; new rows open in zones min(zone, row height / 2) deep above and below the
// rows, only after this pause without horizontal travel; later clips move beyond the least shift.
inline constexpr double kTQTimelineDropTimeTravel = 0.5;
inline constexpr double kTQTimelineDropSnapReach = 10;
inline constexpr double kTQTimelineCreateTrackZone = 8;
inline constexpr double kTQTimelineCreateTrackPause = 0.1;
inline constexpr double kTQTimelineLeastDropShift = 0.0001;
inline const QString kTQTimelineHelpLayerName = QStringLiteral("titleLayer");
// The deferred playhead and ruler update waits this long.
inline constexpr double kTQTimelineTimebarUpdateDelay = 0.05;
// The time ruler: room for markers below the rule, and the current-time marker.
inline constexpr double kTQTimelineRulerMarkerThickness = 2;
inline const QString kTQCurrentTimeMarkerObject = QStringLiteral("currentTime");
inline const QString kTQTimeKnobImageName = QStringLiteral("timeKnob");
inline constexpr Point kTQTimeKnobImageOrigin{9, 8};
// The current-time marker moves only beyond this distance (points).
inline constexpr double kTQCurrentTimeMarkerSlack = 1;
// A press hits a marker within its image grown by this much on every side.
inline constexpr double kTQRulerMarkerHitMargin = 1;
// Units by points per second: hours below the first bound, minutes below the second.
inline constexpr double kTQRulerHoursBelowPointsPerSecond = 0.1;
inline constexpr double kTQRulerMinutesBelowPointsPerSecond = 2.0;

class TQTimelineView : public TQView, public LayerDelegate, public LayoutManager, public CommandResponder, public RulerClient {
    Q_OBJECT
public:
    static void registerDefaults();
    explicit TQTimelineView(QWidget *parent = nullptr);
    ~TQTimelineView() override;

    TQTimelineViewDataSource *dataSource() const { return myDataSource; }
    void setDataSource(TQTimelineViewDataSource *source) { myDataSource = source; }
    // Builds the layer tree; sent once by the controller at the end of its own set-up.
    void setup();
    bool isSetUp() const { return myContentLayer != nullptr; }

    // Time and scale ----------------------------------------------------------------------------
    double xForTime(double seconds) const;
    double timeForX(double x) const;
    double time() const { return myTime; }
    void setTime(double seconds);
    double secondsPerPoint() const { return mySecondsPerPoint; }
    // Keeps only finite positive values, no smaller than the view's width limit allows.
    void setSecondsPerPoint(double seconds);
    double trackHeight() const { return myTrackHeight; }
    void setTrackHeight(double height);
    bool autoSizesToFit() const { return myAutoSizesToFit; }
    void setAutoSizesToFit(bool on) { myAutoSizesToFit = on; }
    void zoomOutHorizontal(QObject *sender = nullptr);
    // A new scale that keeps in place, where the user looks, the playhead when it is in view,
    // else the time at the view's centre; the view resizes to the new scale.
    void zoomToSecondsPerPoint(double seconds);
    double minTime() const { return 0; }
    double maxTime() const;

    // The column of track headers beside the rows (set by the column itself), or null.
    TQTimelineHeaderView *trackHeaderView() const { return myTrackHeaderView; }
    void setTrackHeaderView(TQTimelineHeaderView *column) { myTrackHeaderView = column; }

    // Layers ------------------------------------------------------------------------------------
    const LayerPtr &rootLayer() const { return myRootLayer; }
    const LayerPtr &contentLayer() const { return myContentLayer; }
    const std::shared_ptr<TextLayer> &helpTextLayer() const { return myHelpTextLayer; }
    LayerHost &layerHost() { return myHost; }
    // The rows, in the order they joined.
    const std::vector<TQTimelineTrackLayerRef> &trackLayers() const { return myTrackLayers; }
    void addTrackLayersObject(const TQTimelineTrackLayerRef &row);
    void removeTrackLayersObject(const TQTimelineTrackLayerRef &row);
    TQTimelineTrackLayerRef trackLayerAtPoint(Point point) const;
    TQTimelineTrackRef trackAtPoint(Point point) const;
    TQTimelineTrackLayerRef trackLayerWithTrack(const TQTimelineTrackRef &track) const;
    std::shared_ptr<TQTimelineClipLayer> clipLayerWithClip(const TQTimelineClipRef &clip) const;

    // Updates -----------------------------------------------------------------------------------
    void update();
    // The size the scene and the rows need, within the visible area; the part of the rows seen
    // at the top stays at the top (`fromTop` points below the rows' top; by default where it is).
    void updateSize();
    void updateSize(double fromTop);
    // The pane or the window was resized: the view fills the new area at once, its rows from the
    // top and time 0 at the left margin, and the part of the rows seen at the top stays there.
    void resizeWithOldSuperviewSize(Size oldSize) override;

    // Rows for the data source's tracks joined and left; with refreshRows, the others follow
    // their tracks' clips too (a drag update leaves that to the rows it changes).
    void updateTrackLayers(bool refreshRows = true);
    void updateLayerWithTrack(const TQTimelineTrackRef &track);
    void updateLayerWithClip(const TQTimelineClipRef &clip);
    void disableUpdate();
    void reenableUpdate();
    void updateLayersOfClipsChangedWhileDeferred();
    bool hasDisabledUpdates() const { return myUpdateTimer.isValid(); }
    // The playhead and the ruler's time marker follow the time, now or once a little later.
    void updateTimeBarAndRuler();
    void delayedUpdateTimebarAndRuler();
    TQTimelineTimebarView *timebarView() const { return myTimebarView; }

    // The time ruler (TQTimelineViewRuler.cpp) -------------------------------------------------
    // The enclosing scroll view gets a horizontal ruler measuring this view from time 0.
    void setUpRulers();
    // Null without an enclosing scroll view (every ruler operation then does nothing).
    RulerView *timeRuler() const;
    // The unit of the current scale: named by its points per second ("%.1f"), registered again
    // whenever the name stands for another factor, so that scales printing alike still measure right.
    void updateTimeRulerUnits();
    RulerMarkerRef currentTimeRulerMarker();
    void updateTimeRulerMarkers();
    double rulerViewWillMoveMarker(RulerView &ruler, RulerMarker &marker, double location) override;
    void rulerViewDidMoveMarker(RulerView &ruler, RulerMarker &marker) override;
    void rulerViewDidRemoveMarker(RulerView &ruler, RulerMarker &marker) override;
    void rulerViewHandleMouseDown(RulerView &ruler, const MouseEvent &event) override;
    // The first marker, in the ruler's order, whose image grown by a point holds p (ruler coordinates).
    static RulerMarkerRef rulerMarkerAtPoint(const RulerView &ruler, Point p);
    // Stacks the rows from the top down by their tracks' layer values (all rows when null).
    void layoutTrackLayers(const std::vector<TQTimelineTrackLayerRef> *only = nullptr);
    // The left edge of the visible part (view coordinates; −∞ before the view is shown): clip
    // titles keep to it while their clip's start lies left of it.
    double visibleEdgeX() const { return myVisibleEdgeX; }
    // Whether a rect (view coordinates) lies within the visible area and its cache margin.
    bool isNearVisibleArea(const Rect &rect) const;
    // The same for a visible rect the caller has (a paint asks once for every row).
    static bool isNear(const Rect &rect, const Rect &visible);
    // Rows near the visible area but out of sight are placed right after the frame, not in it
    // (a row asks when its layout waits; the paint places the rows in sight).
    void scheduleNearRowsLayout();
    // How many full rebuilds ran (tests count them).
    int updateCount() const { return myUpdateCount; }

    // Selection (set by the controller and the pointer handling) ----------------------------
    const std::vector<TQTimelineClipRef> &selectedClips() const { return mySelectedClips; }
    void setSelectedClips(const std::vector<TQTimelineClipRef> &clips);
    const std::vector<TQTimelineTrackRef> &selectedTracks() const { return mySelectedTracks; }
    void setSelectedTracks(const std::vector<TQTimelineTrackRef> &tracks);
    bool isSelectedClip(const TQTimelineClipRef &clip) const;
    // Where commands the view does not answer itself go: the last selected clip while the focus
    // is on clips (the tracks are never asked then), else the last selected track.
    bool focusIsOnClips() const { return myFocusIsOnClips; }
    void setFocusIsOnClips(bool onClips) { myFocusIsOnClips = onClips; }
    CommandResponder *forwardingTargetForCommand(const QString &selector) const override;

    // Drops (TQTimelineViewDragging.cpp) ------------------------------------------------------
    // The clips being dragged in, in pasteboard order, then the dropped items. With replaceOld
    // and as many new clips as old ones, each row's layer of an old clip shows the new one.
    const std::vector<TQTimelineClipRef> &droppedClips() const { return myDroppedClips; }
    void setDroppedClips(std::vector<TQTimelineClipRef> clips, bool replaceOld = false);
    TQTimelineTrackLayer *dropTrackLayer() const { return myDropTrackLayer.get(); }
    void setDropTrackLayer(TQTimelineTrackLayerRef row) { myDropTrackLayer = std::move(row); }
    // The drop row's track; null for a new-track row.
    TQTimelineTrackRef dropTrack() const;
    const std::vector<TQTimelineClipRef> &dropTargetClips() const { return myDropTargetClips; }
    void setDropTargetClips(std::vector<TQTimelineClipRef> clips) { myDropTargetClips = std::move(clips); }
    double dropTime() const { return myDropTime; }
    void setDropTime(double seconds) { myDropTime = float(seconds); }
    unsigned dragOperation() const { return myDragOperation; }
    void setDragOperation(unsigned operation) { myDragOperation = operation; }
    double timeOffsetAfterDropTime() const { return myTimeOffsetAfterDropTime; }
    void setTimeOffsetAfterDropTime(double seconds) { myTimeOffsetAfterDropTime = seconds; }
    Point lastDragLocation() const { return myLastDragLocation; }
    void setLastDragLocation(Point location) { myLastDragLocation = location; }
    // New rows wait kTQTimelineCreateTrackPause after each horizontal move and each new row.
    bool isAddingTrackLayersDuringDragDisabled() const { return myAddingTrackLayersDisabled; }
    void disableCreateTrackDuringDrag();
    void enableCreateTrackDuringDrag();
    unsigned draggingEntered(const DraggingInfo &info) override;
    unsigned draggingUpdated(const DraggingInfo &info) override;
    void draggingExited() override;
    bool prepareForDragOperation(const DraggingInfo &info) override;
    bool performDragOperation(const DraggingInfo &info) override;
    void concludeDragOperation(const DraggingInfo &info) override;

    // Tracking areas that rows and clips add, with their owners -------------------------------
    // The zones live in the view's own list under one kit tracking area over the bounds, so
    // that tens of thousands of clips cost the pointer one lookup, not one area each.
    // The rows add their zones when the pointer first needs them after an update.
    int addTrackingAreaForOwner(const Rect &rect, const std::shared_ptr<Layer> &owner) const;
    void updateTrackingAreas() override;
    int trackingAreaCount() const;
    int trackingAreaGeneration() const { return myTrackingAreaGeneration; }
    Qt::CursorShape cursorAt(Point point) const;

    // Whether the view has the keyboard focus in the key window (the clip outline's inset).
    bool isFirstResponderInKeyWindow() const;
    // Ends any rename in progress without writing it.
    void abortTitleEditing();

    // Editing by hand ----------------------------------------------------------------------------
    // Which edge a press at x moves in a clip spanning `frame` (view coordinates).
    static TQTimelineClipEdge edgeForPress(double x, const Rect &frame);
    void updateSelectionWithEvent(const MouseEvent &event, const TQTimelineTrackLayerRef &row,
                                  const std::shared_ptr<TQTimelineClipLayer> &clipLayer);
    void handleMouseDownOnBackground(const MouseEvent &event);
    void trackMouseEventInClipLayer(const MouseEvent &press, const std::shared_ptr<TQTimelineClipLayer> &clipLayer);
    void trackHorizontalMouseEvent(const MouseEvent &press, const std::shared_ptr<TQTimelineClipLayer> &clipLayer,
                                   const MouseEvent &first);
    void trackVerticalMouseEvent(const MouseEvent &press, const MouseEvent &first);
    double stickyXBeforeX(double x, const std::vector<TQTimelineClipRef> &exclude) const;
    double stickyXAfterX(double x, const std::vector<TQTimelineClipRef> &exclude) const;
    void flashStickAtX(double x);
    void resizeTrackHeightWithEvent(const MouseEvent &press, double direction);
    void trackMouseEventInTrackLayer(const MouseEvent &press, const TQTimelineTrackLayerRef &row);
    // New stacking values for the rows' tracks, evenly spaced strictly between a and b from the
    // last row to the first; false (nothing written) when single precision cannot keep them
    // distinct and strictly inside.
    static bool respaceTrackLayerValues(const std::vector<TQTimelineTrackLayerRef> &rows, double a, double b);
    // Numbers every track 0, 1, 2, … in its stacking order (ties keep the tracks' own order).
    void renumberTrackLayerValues();
    // The snap bars still fading, by their x truncated to an integer.
    const QHash<int, QPointer<SnapBarPanel>> &stickBars() const { return myStickBars; }
    void moveBackward(QObject *sender = nullptr);
    void moveForward(QObject *sender = nullptr);
    void moveToBeginningOfDocument(QObject *sender = nullptr);
    void moveToEndOfDocument(QObject *sender = nullptr);
    void moveWordBackward(QObject *sender = nullptr);
    void moveWordForward(QObject *sender = nullptr);
    // The keys that move the time or play, the same for the view and its playhead: space,
    // Home, End, Page Up and Down and Option-arrows. Plain arrows are the caller's (the view
    // moves its clips by a frame, the playhead the time); arrows with other modifiers do nothing.
    enum class TimeKey { Handled, PlainArrow, Other };
    TimeKey handleTimeKey(const KeyEvent &event, QWidget *from);
    void mouseDown(const MouseEvent &event) override;
    bool keyDown(const KeyEvent &event) override;
    bool doCommandBySelector(const QString &selector) override;

    // Layer delegate and layout -----------------------------------------------------------------
    LayerAction actionForLayer(Layer &layer, const QString &key) override;
    void layoutSublayersOfLayer(Layer &layer) override;

    const CommandTable &commandTable() const override;
    QVariant valueForKey(const QString &key) const override;
    void setValueForKey(const QVariant &value, const QString &key) override;
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;

    void drawRect(QPainter &painter, const Rect &dirty) override;

protected:
    void geometryDidChange() override;
    void cursorUpdate(const TrackingArea &area, const MouseEvent &event) override;
    void mouseMovedInTrackingArea(const TrackingArea &area, const MouseEvent &event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool acceptsFirstResponder() const override { return true; }

private:
    void updateTimerFired();
    // Drops: the drag's state cleared, and the former drop row redrawn (new-track rows go).
    void clearDragState();
    TQTimelineTrackLayerRef addNewTrackRowForDrag(float layer);
    // The clip edges nearest before and after x, as stickyXBeforeX and stickyXAfterX answer
    // them, from the edges noted once per drag (nothing edits the clips while a drag is over).
    std::pair<double, double> dropSnapEdgesAroundX(double x);
    bool insertDroppedClips(const TQTimelineTrackLayerRef &row);
    void postRows(const QString &name, const std::vector<TQTimelineTrackLayerRef> &rows);
    void setHelpTextHidden(bool hidden);
    void windowIsKeyChanged();
    void moveSelectedClipsBy(double steps);
    UndoManager *undoManager() const;
    double playheadLineX() const;
    void focusPlayhead();

    TQTimelineViewDataSource *myDataSource = nullptr;
    TQTimelineHeaderView *myTrackHeaderView = nullptr; // the column clears it when it goes
    double myTime = 0;
    double mySecondsPerPoint = kTQTimelineInitialSecondsPerPoint;
    double myPlacedSecondsPerPoint = 0;   // the scale updateSize last placed the clips at
    double myTrackHeight = kTQTimelineDefaultTrackHeight;
    LayerHost myHost;
    LayerPtr myRootLayer;
    LayerPtr myContentLayer;
    std::shared_ptr<TextLayer> myHelpTextLayer;
    std::vector<TQTimelineTrackLayerRef> myTrackLayers;
    std::vector<TQTimelineClipRef> myDroppedClips;
    TQTimelineTrackLayerRef myDropTrackLayer;
    float myDropTime = 0;
    unsigned myDragOperation = 0;
    double myTimeOffsetAfterDropTime = 0;
    std::vector<TQTimelineClipRef> myDropTargetClips;
    Point myLastDragLocation{0, 0};
    bool myAddingTrackLayersDisabled = false;
    Timer myCreateTrackTimer;
    std::shared_ptr<TQTimelineDropEdges> myDropEdges;
    Timer myUpdateTimer;
    // Clips whose name, poster or movie changed while updates were deferred: their layers are
    // brought up to date when the deferral ends (a row keeps its layers without updating them).
    std::vector<TQTimelineClipRef> myClipsChangedWhileDeferred;
    Timer myUpdateTimebarAndRulerTimer;
    Timer myNearRowsTimer;
    TQTimelineTimebarView *myTimebarView = nullptr;
    QPointer<RulerView> myRuler; // the ruler this view is the client of
    bool myAutoSizesToFit = true;
    std::vector<TQTimelineClipRef> mySelectedClips;
    std::vector<TQTimelineTrackRef> mySelectedTracks;
    bool myFocusIsOnClips = false;
    QHash<int, QPointer<SnapBarPanel>> myStickBars;
    struct Zone {
        Rect rect;
        std::weak_ptr<Layer> owner;
    };
    void gatherZones() const;
    mutable std::vector<Zone> myZones;
    mutable bool myZonesValid = false;
    int myViewArea = 0;
    double myVisibleEdgeX = -std::numeric_limits<double>::infinity();
    // The titles of clips across the visible part's left edge follow it.
    void visibleEdgeDidMove();
    int myTrackingAreaGeneration = 0;
    int myUpdateCount = 0;
};

// One horizontal drag of the selected clips: each step moves (or trims) every selected clip so
// that its edge has travelled, in all, as far as the pointer, the first clip visited sticking to
// other clips' edges. It holds clip items only: layers may be rebuilt between steps.
class TQTimelineHorizontalDrag {
public:
    TQTimelineHorizontalDrag(TQTimelineView &view, double x0, const Rect &pressedFrame, std::vector<TQTimelineClipRef> selection);
    TQTimelineClipEdge edge() const { return myEdge; }
    // x: the pointer in view coordinates; pointerTravel: how far the pointer itself went along
    // since the event before, on the screen (points, right positive), which tells the direction:
    // a view scrolled under a resting pointer moves x but not the pointer.
    void step(double x, double pointerTravel, ModifierFlags modifiers);

private:
    double referenceValue(const TQTimelineClipProtocol &clip) const;
    double refOfTestedEdge(const TQTimelineClipProtocol &clip) const;
    std::optional<double> snap(const TQTimelineClipProtocol &clip, double delta) const;
    // The view's nearest sticking edges, from spans read once: the clips that edges stick to
    // are never moved by the drag, so a step need not read every track again.
    double stickyXBeforeX(double x) const;
    double stickyXAfterX(double x) const;
    void refreshStickySpans() const;

    TQTimelineView &myView;
    struct StickyRow {
        std::weak_ptr<TQTimelineTrackLayer> row; // weak: never mistaken for a new row at the same address
        size_t clipLayers;
        std::vector<TQTimelineTrackLayer::StickySpan> spans;
    };
    mutable std::vector<StickyRow> myStickyRows;
    mutable int myStickyUpdateCount = -1;
    std::vector<TQTimelineClipRef> mySelection;
    std::vector<double> myBase;
    double myT0;
    TQTimelineClipEdge myEdge;
    // The farthest left the pointer's travel may take the selection: where its earliest start
    // reaches time 0 (none further left for a selection already before it).
    double myLeastTravel = -std::numeric_limits<double>::infinity();
    std::vector<TQTimelineClipRef> myExcluded;
    bool myMovingRight = false;
};

// One re-ordering drag of the selected rows: each step moves them with the pointer, lets them
// pass the row they crossed (new stacking values, the tracks renumbered first when single
// precision has no room left) and lays out only the other rows. finish() lays out all of them
// and brings their opacity back.
class TQTimelineRowDrag {
public:
    TQTimelineRowDrag(TQTimelineView &view, double y0);
    bool isEmpty() const { return mySelected.empty(); }
    void step(double y);
    void finish();

private:
    void respace(const TQTimelineTrackLayerRef &other, const TQTimelineTrackLayerRef *neighbour, double fallback, bool before);

    TQTimelineView &myView;
    double myY0, myPreviousY;
    std::vector<TQTimelineTrackLayerRef> mySelected, myOthers;
    std::unordered_map<const TQTimelineTrackLayer *, Point> myStart;
};

} // namespace tq
