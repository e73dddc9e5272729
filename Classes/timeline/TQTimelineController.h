#pragma once
// The timeline pane's controller and its view's data source. It hands the view the scene's
// tracks, clips and attributes as items from its cache (one item per model object ID), keeps
// the view's time and the scene's time together, mirrors the selection both ways, runs the
// zoom slider and its time-scale field, makes new tracks, and throws its items away when the
// document resets or the window closes.
//
// Life, in this order: the window's controller loads it (loadView), then sends setup,
// setMainController (itself) and setScene (its document's scene); cleanUp when the window closes.
#include "Classes/timeline/TQChapterMarkerEditor.h"
#include "Classes/timeline/TQTimelineHeaderView.h"
#include "Classes/timeline/TQTimelineItems.h"
#include "Classes/timeline/TQTimelineMainController.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/NotificationCenter.h"
#include "Classes/model/TQScene.h"
#include "Classes/views/TQScrollView.h"
#include "Platform/Base/Object.h"

#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QSlider>

namespace tq {

class ArrayController;
class ManagedObjectContext;
class Pasteboard;
class TQMovieCacheDB;
class TQImageFilter;
class TQScene;
class TQTimelineTemporaryClip;
class TQScrollView;
class TQTimelineView;
class TQTimelineHeaderView;

inline const QString kTQTimelineInterfaceName = QStringLiteral("timeline");
// The cache starts with room for this many items.
inline constexpr int kTQTimelineItemCacheCapacity = 500;
// The view's time moves the scene's only beyond this.
inline constexpr double kTQTimeTolerance = 0.01;
// The scene-time change scrolls a rect this wide at the time into view.
inline constexpr double kTQTimeScrollWidth = 200;
// Durations below these count as this much: for the starting scale, and for the slider.
inline constexpr double kTQMinimumStartDuration = 1;
inline constexpr float kTQMinimumSliderDuration = 0.1f;
inline constexpr double kTQDefaultShownDuration = 60;
// The slider's room: 8 points on each side.
inline constexpr double kTQSliderMargins = 16;
// The slider's integer steps per unit of value.
inline constexpr int kTQSliderStepsPerUnit = 1000;
inline constexpr double kTQSliderMaximumValue = 2;
// The time step when the scene has no usable frame rate: the exporter's fallback rate.
inline constexpr double kTQFallbackFramesPerSecond = 30;
// The most entries of any list a pasteboard offers that a drop or paste takes.
inline constexpr qsizetype kTQMaximumDroppedItems = 256;
// The ruler's markers of keyframes and chapters.
inline const QString kTQKeyFrameKnobImageName = QStringLiteral("keyFrameKnob");
inline constexpr Point kTQKeyFrameKnobImageOrigin{5, 10};
inline const QString kTQChapterMarkerImageName = QStringLiteral("chapterMarker");
inline constexpr Point kTQChapterMarkerImageOrigin{5, 4};
inline constexpr int kTQRulerMarkerIDCapacity = 10;

class TQTimelineController : public Object, public TQTimelineViewDataSource {
    Q_OBJECT
public:
    explicit TQTimelineController(QObject *parent = nullptr);
    ~TQTimelineController() override;
    static void registerViewClasses();

    // Loads "timeline" and finds its outlets; false with `error` naming what is missing.
    [[nodiscard]] bool loadView(QWidget *parent, Error *error = nullptr);
    QWidget *view() const { return myView; }
    TQTimelineView *timelineView() const;
    TQScrollView *scrollView() const { return myScrollView; }
    TQTimelineHeaderView *timelineHeaderView() const { return myTimelineHeaderView; }
    QSlider *timeScaleSlider() const { return myTimeScaleSlider; }
    QLabel *timeScaleField() const { return myTimeScaleField; }
    TQChapterMarkerEditor *chapterMarkerEditor() const { return myChapterMarkerEditor.get(); }

    void setup();
    TQTimelineMainController *mainController() const { return myMainController; }
    void setMainController(TQTimelineMainController *controller);
    TQScene *scene() const { return myScene; }
    void setScene(TQScene *scene);
    void cleanUp();
    void update(QObject *sender = nullptr);
    TQSelectionManaging *selectionManager() const;
    ManagedObjectContext *managedObjectContext() const;

    // The item cache -----------------------------------------------------------------------
    // The cached item of each kind, made as needed; null (an internal error, logged) for a nil ID.
    std::shared_ptr<TQTimelineTrack> timelineTrackWithDataObjectID(const ManagedObjectID &id);
    std::shared_ptr<TQTimelineClip> timelineClipWithDataObjectID(const ManagedObjectID &id);
    std::shared_ptr<TQTimelineAttribute> timelineAttributeWithDataObjectID(const ManagedObjectID &id);
    std::shared_ptr<TQTimelineContentController> cachedItemForID(const ManagedObjectID &id) const { return myItemCache.value(id); }
    int cachedItemCount() const { return int(myItemCache.size()); }

    // The data source ----------------------------------------------------------------------------
    UndoManager *undoManagerForTimelineView(TQTimelineView &view) override;
    double durationForTimelineView(TQTimelineView &view) override;
    std::vector<TQTimelineTrackRef> tracksForTimelineView(TQTimelineView &view) override;
    TQTimelineTrackRef trackForTimelineView(TQTimelineView &view, float layer, const QString &title) override;
    LayerPtr attributeLayerForForTimelineView(TQTimelineView &view, const TQTimelineAttributeRef &attribute) override;
    double timeStepForTimelineView(TQTimelineView &view) override;
    void timelineViewSelectedClipsChanged(TQTimelineView &view) override;
    void timelineViewSelectedTracksChanged(TQTimelineView &view) override;
    // A transition whose two clips met when the drag began and no longer do when it ends is
    // deleted: it would stay over one clip.
    void timelineViewWillDragClips(TQTimelineView &view) override;
    void timelineViewDidDragClips(TQTimelineView &view) override;

    // Drops and pastes (TQTimelineDrops.cpp) -------------------------------------------------------
    // The types the timeline takes, in order of preference: the first a pasteboard offers is read.
    static QStringList pasteboardTypes();
    // An image, movie or sound, or text file's clip; null for anything else (or no local file).
    std::shared_ptr<TQTimelineTemporaryClip> tempClipFromURL(const QUrl &url);
    std::vector<std::shared_ptr<TQTimelineTemporaryClip>> temporaryClipsFromPasteboard(const Pasteboard &pasteboard);
    std::vector<TQTimelineClipRef> timelineViewClipsInPasteboard(TQTimelineView &view, const Pasteboard &pasteboard) override;
    unsigned timelineViewDraggingUpdated(TQTimelineView &view, const DraggingInfo &info) override;
    bool timelineViewWillPerformDrop(TQTimelineView &view, const DraggingInfo &info) override;
    void timelineViewDidPerformDrop(TQTimelineView &view) override;
    // The general pasteboard's clips onto the track: after the selected clip that stops last when
    // the current time lies in it, else after the clip at the current time, else one after
    // another from the current time. One undo step.
    void pasteOntoTrack(TQGraphicsTrack *track);
    bool canPasteOntoTrack() const;
    // The movie cache that dragged movies ask for durations and posters (the shared one when null).
    TQMovieCacheDB *movieCache() const { return myMovieCache; }
    void setMovieCache(TQMovieCacheDB *cache) { myMovieCache = cache; }
    // The ruler's markers of keyframes and chapters (TQTimelineRulerMarkers.cpp) ------------
    // Rebuilds them now, cancelling the rebuilds still pending: one serves every request.
    void updateRulerView();
    // Asks for a rebuild once the current event has been handled (also in modal panels and
    // while the mouse is down).
    void delayedUpdateRulerView();
    // How many rebuilds ran (tests count them).
    int rulerUpdateCount() const { return myRulerUpdateCount; }
    // A marker whose object is gone (deleted before the next rebuild) does nothing.
    void rulerViewDidMoveMarker(RulerView &ruler, RulerMarker &marker) override;
    void rulerViewDidRemoveMarker(RulerView &ruler, RulerMarker &marker) override;
    void rulerViewHandleMouseDown(RulerView &ruler, const MouseEvent &event) override;

    // Selection towards the view.
    void updateClipLayerSelection();
    void updateTrackLayerSelection();
    void updateClipAttributesSelection();
    void updateTrackAttributesSelection();

    // Zoom -------------------------------------------------------------------------------------
    double secondsPerPointForSliderValue(double value) const;
    double sliderValueForSecondsPerPoint(double secondsPerPoint) const;
    void updateTimeScaleField(QObject *sender = nullptr);
    void timesliderChanged(QObject *sender = nullptr);
    // The slider's value (its position over kTQSliderStepsPerUnit).
    double sliderValue() const;

    // Handlers -----------------------------------------------------------------------------------
    void managedObjectContextObjectsDidChange(const Notification &notification);
    void documentWillReset();
    void documentDidReset();
    void graphicAttributedValueChanged(const Notification &notification);
    void sceneTimeChanged();
    void viewTimeChanged();

    QVariant valueForKey(const QString &key) const override;

private:
    template <typename Item>
    std::shared_ptr<Item> itemWithID(const ManagedObjectID &id, const char *kind);
    void observeMainController(bool on);
    void observeScene(bool on);
    void observeView(bool on);
    void dropItems();
    double startingSecondsPerPoint() const;
    // The starting scale needs the scene and the scroll view's laid-out width: taken once, as
    // soon as both are known (set-up runs before the scene is set and before the window shows).
    void takeStartingScaleWhenKnown();
    double sliderWidth() const;
    // The object a marker stands for, while it is alive in the document's context.
    ManagedObject *rulerMarkerObject(const RulerMarker &marker) const;
    ArrayController *timedValuesArrayController() const;
    void showChapterMarkerEditor(TQChapterMarker *marker, QPoint screenPoint);

    QPointer<QWidget> myView;
    QPointer<TQTimelineView> myTimelineView;
    QPointer<TQTimelineHeaderView> myTimelineHeaderView;
    QPointer<TQScrollView> myScrollView;
    QPointer<QLabel> myTimeScaleField;
    QPointer<QSlider> myTimeScaleSlider;
    QHash<ManagedObjectID, std::shared_ptr<TQTimelineContentController>> myItemCache;
    TQTimelineMainController *myMainController = nullptr;
    QPointer<TQScene> myScene;
    // The effects the drop being carried out attached: selected once the view has selected
    // what it dropped, so that the target clip stays the selected clip.
    QVariantList myDroppedEffects;
    // The transitions whose clips met as the clip drag under way began.
    std::vector<QPointer<TQImageFilter>> myTransitionsJoiningClips;
    // While the view drags clips the playhead follows the pointer without scrolling the view:
    // the drag scrolls only at the view's edge, and a scroll under the pointer would move the
    // pointer's time, and the clips with it.
    bool myClipDragInProgress = false;
    TQMovieCacheDB *myMovieCache = nullptr;
    std::unique_ptr<TQChapterMarkerEditor> myChapterMarkerEditor;
    Rect mySavedVisibleRect;
    // The playhead across a reset: the reverted scene is shown where the user was.
    double mySavedTime = 0;
    bool myIsSetUp = false;
    int myRulerUpdateCount = 0;
    bool myStartingScalePending = false;
    bool myCleanedUp = false;
    std::unique_ptr<FunctionObserver> myViewObserver;
    std::unique_ptr<FunctionObserver> mySelectionObserver;
    std::unique_ptr<FunctionObserver> mySceneObserver;
    std::vector<ObserverId> myMainControllerNotices;
    std::vector<ObserverId> mySceneNotices;
    QPointer<Object> myObservedTracksController;
    QPointer<Object> myObservedClipsController;
    // The main controller's document, whose "scene" the timeline follows.
    std::unique_ptr<FunctionObserver> myDocumentSceneObserver;
    QPointer<Object> myObservedDocument;
    bool myDocumentIsResetting = false;   // between the document's will- and did-reset notices
    // The attribute selections and keyframe lists whose changes rebuild the ruler's markers.
    std::vector<std::pair<QPointer<Object>, QString>> myObservedKeyframeSources;
};

} // namespace tq
