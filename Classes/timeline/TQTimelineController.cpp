/*
 * Joins a scene's model to the timeline view and keeps the two in step until the window closes.
 * The view asks for tracks, time steps and undo through the data source calls, and gets wrapper
 * items that are cached by object ID, so one model object keeps one item. Changes in the model
 * arrive as notices and observed keys and are passed on as rebuilds, layer updates, scrolling or a
 * delayed ruler update; selections, time and zoom also travel back from the view. loadView() has
 * to succeed before setup() does anything, and cleanUp() undoes the wiring once. A document reset
 * runs in two halves that save the time and visible part, drop scene and items, and then restore
 * them.
 */
#include "Classes/timeline/TQTimelineController.h"

#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQTimedValue.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQScene.h"
#include "Classes/selection/TQSelectionManaging.h"
#include "Classes/timeline/TQTimelineAttributeLayer.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineHeaderView.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Classes/views/TQScrollView.h"
#include "Classes/views/TQView.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/ArrayController.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/WindowNotices.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <algorithm>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <cmath>

namespace tq {

TQTimelineMainController::~TQTimelineMainController() = default;

namespace {

// The document's key the timeline follows.
const QString kDocumentSceneKey = QStringLiteral("scene");

// Calls back when a widget is resized (the slider's frame changes the time-scale field).
class ResizeWatcher : public QObject {
public:
    // The parent owns the watcher, so it goes when the widget does. Creating it is not enough: the
    // caller must also install it as the widget's event filter.
    ResizeWatcher(QObject *parent, std::function<void()> call) : QObject(parent), myCall(std::move(call)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Show counts as well as Resize, because a widget may already have its final size when it
        // appears, and the starting scale waits for visibility too.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            myCall();
        // The event is only watched; answering true would keep it from the widget.
        return false;
    }

private:
    std::function<void()> myCall;
};

} // namespace

TQTimelineController::TQTimelineController(QObject *parent) : Object(parent) {}

TQTimelineController::~TQTimelineController()
{
    // Does nothing if the window's closing has already cleaned up. The scene is then cleared
    // separately, which takes the observers off a scene that was set after that clean-up.
    cleanUp();
    setScene(nullptr);
}

void TQTimelineController::registerViewClasses()
{
    // The loader makes views from class names, so these names have to be registered before
    // loadInterface() runs; loadView() does so on each call.
    TQRegisterViewClasses();
    InterfaceLoader::registerViewClass(QStringLiteral("TQTimelineView"), [](QWidget *parent) { return new TQTimelineView(parent); });
    InterfaceLoader::registerViewClass(QStringLiteral("TQTimelineHeaderView"), [](QWidget *parent) { return new TQTimelineHeaderView(parent); });
}

bool TQTimelineController::loadView(QWidget *parent, Error *error)
{
    registerViewClasses();
    QWidget *root = loadInterface(kTQTimelineInterfaceName, parent, error);
    if (!root)
        return false;
    // The outlets are collected in locals and copied to the members once they have been found. A
    // failed load therefore deletes the root and leaves the controller as it was, with no pointers
    // into a dead widget tree.
    TQTimelineView *view = nullptr;
    TQScrollView *scroller = nullptr;
    QSlider *slider = nullptr;
    QLabel *field = nullptr;
    TQTimelineHeaderView *header = nullptr;
    TQScrollView *headerScroller = nullptr;
    if (!findOutlets(root, kTQTimelineInterfaceName,
                     {outlet("timelineView", view), outlet("timelineScrollView", scroller), outlet("timeScaleSlider", slider),
                      outlet("timeScaleField", field), outlet("timelineHeaderView", header), outlet("timelineHeaderScrollView", headerScroller)},
                     error)) {
        delete root;
        return false;
    }
    scroller->setDocumentView(view);
    scroller->setHasHorizontalZoomControls(true);
    headerScroller->setDocumentView(header);
    header->setTimelineView(view);
    header->awakeFromNib();
    // The slider counts in whole steps, so the range is scaled up here and sliderValue() divides
    // by the same factor. The signal is connected further down, so a value change made by setting
    // the range does not zoom the view.
    slider->setRange(0, int(kTQSliderMaximumValue * kTQSliderStepsPerUnit));
    myView = root;
    myTimelineView = view;
    myTimelineHeaderView = header;
    myScrollView = scroller;
    myTimeScaleSlider = slider;
    myTimeScaleField = field;
    connect(slider, &QSlider::valueChanged, this, [this] { timesliderChanged(); });
    return true;
}

TQTimelineView *TQTimelineController::timelineView() const { return myTimelineView; }

TQSelectionManaging *TQTimelineController::selectionManager() const
{
    return myMainController ? myMainController->timelineSelectionManager() : nullptr;
}

ManagedObjectContext *TQTimelineController::managedObjectContext() const
{
    return myMainController ? myMainController->timelineManagedObjectContext() : nullptr;
}

QVariant TQTimelineController::valueForKey(const QString &key) const
{
    if (key == QLatin1String("scene"))
        return toVariant(myScene.data());
    return Object::valueForKey(key);
}

// Set-up and teardown -------------------------------------------------------------------------

void TQTimelineController::setup()
{
    // Runs once. A call before loadView() returns without setting the flag, so it can be repeated
    // when the view exists.
    if (myIsSetUp || !myTimelineView)
        return;
    myIsSetUp = true;
    myItemCache.reserve(kTQTimelineItemCacheCapacity);
    // The data source has to be in place before update(), which does nothing for a view that is
    // not fed by this controller.
    myTimelineView->setDataSource(this);
    myTimelineView->registerForDraggedTypes(pasteboardTypes());
    update();
    observeView(true);
    if (myMainController)
        setScene(myMainController->timelineScene());
    // Raised only after the scene was handed over, then tried at once. If the viewport is still
    // hidden or has no width, the watcher below tries again whenever it is shown or resized; once
    // the scale is taken, those calls return on the flag.
    myStartingScalePending = true;
    takeStartingScaleWhenKnown();
    if (myScrollView && myStartingScalePending) {
        // The watcher belongs to the viewport, which may outlive the controller, so the callback
        // holds a guarded pointer and checks it.
        QPointer<TQTimelineController> self(this);
        myScrollView->viewport()->installEventFilter(new ResizeWatcher(myScrollView->viewport(), [self] {
            if (self)
                self->takeStartingScaleWhenKnown();
        }));
    }

    NotificationCenter &center = NotificationCenter::defaultCenter();
    // This is the window the view sits in at the time of setup. Its closing runs the full
    // clean-up, so the observers are gone before the controller itself is destroyed.
    if (QWidget *window = myTimelineView->window()) {
        postWindowNotices(window);
        center.addObserver(kWindowWillCloseNotification, window, [this](const Notification &) { cleanUp(); }, this);
    }
    setPostsFrameChangedNotifications(*myTimelineView, true);
    center.addObserver(kViewFrameDidChangeNotification, myTimelineView, [this](const Notification &) { updateTimeScaleField(); }, this);
    if (myTimeScaleSlider)
        myTimeScaleSlider->installEventFilter(new ResizeWatcher(myTimeScaleSlider, [this] { updateTimeScaleField(); }));
    center.addObserver(kUndoManagerDidUndoChangeNotification, nullptr, [this](const Notification &) { update(); }, this);
    center.addObserver(kUndoManagerDidRedoChangeNotification, nullptr, [this](const Notification &) { update(); }, this);
    // No sender is given here or for the object changes below, so the handlers pick out what
    // concerns this timeline: one by looking in the item cache, the other by comparing the
    // context.
    center.addObserver(kTQGraphicAttributedValueChangedNotification, nullptr,
                       [this](const Notification &n) { graphicAttributedValueChanged(n); }, this);
    center.addObserver(kObjectsDidChangeNotification, nullptr, [this](const Notification &n) { managedObjectContextObjectsDidChange(n); }, this);
    // The ruler's markers: a moved chapter rebuilds them at once, everything else once the event is handled.
    center.addObserver(kTQChapterMarkerTimeChangedNotification, nullptr, [this](const Notification &) { updateRulerView(); }, this);
    center.addObserver(kTQTimedValueChangedNotification, nullptr, [this](const Notification &) { delayedUpdateRulerView(); }, this);

    myChapterMarkerEditor = std::make_unique<TQChapterMarkerEditor>();
    myTimelineView->setup();
    updateTimeScaleField();
}

void TQTimelineController::takeStartingScaleWhenKnown()
{
    // The scale needs a scene for the duration and a visible viewport for the width, and these can
    // come in either order. setup(), setScene() and the viewport's watcher therefore all call
    // this, and the first call that finds everything present does the work.
    if (!myStartingScalePending || !myTimelineView || !myScene || !myScrollView || !myScrollView->isVisible()
        || myScrollView->viewport()->width() <= 0)
        return;
    // Cleared before the calls below, so that a resize event they cause finds nothing left to do.
    // Later scenes keep the scale the user has by then.
    myStartingScalePending = false;
    myTimelineView->setSecondsPerPoint(startingSecondsPerPoint());
    myTimelineView->updateSize();
    updateTimeScaleField();
    // The view is y-up, so a scroll view would first show its bottom rows: open on the first ones,
    // once the rows of this turn are in.
    QTimer::singleShot(0, myTimelineView, [view = QPointer<TQTimelineView>(myTimelineView)] {
        if (!view)
            return;
        // The target is one point at the top left: with bounds from 0 to 300 in height it is the
        // square starting at y 299. The deferred call checks the view again, as it may be gone by
        // the next turn.
        const Rect b = view->bounds();
        view->scrollRectToVisible(Rect(b.minX(), b.maxY() - 1, 1, 1));
    });
}

double TQTimelineController::startingSecondsPerPoint() const
{
    // Written as a negated comparison so that a NaN duration takes the default as well as one that
    // is too short. A duration of 120 s that passes the minimum, in a viewport 800 wide, gives 120
    // / 800 = 0.15 seconds per point.
    double d = myScene ? myScene->duration() : 0;
    if (!(d >= kTQMinimumStartDuration))
        d = kTQDefaultShownDuration;
    const double w = myScrollView ? myScrollView->viewport()->width() : 0;
    return d / w; // infinite or NaN for a scroll view not laid out: the view keeps its scale
}

void TQTimelineController::setMainController(TQTimelineMainController *controller)
{
    if (controller == myMainController)
        return;
    // The old controller's observers come off before the pointer changes. The scene is not taken
    // over here: setup() fetches it, and later changes come through the document's scene key.
    if (myMainController)
        observeMainController(false);
    myMainController = controller;
    if (myMainController)
        observeMainController(true);
}

void TQTimelineController::observeMainController(bool on)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Removal works from the remembered pointers and IDs rather than asking the manager again,
    // which might by now answer with other controllers and leave the old ones observed.
    if (!on) {
        for (ObserverId id : myMainControllerNotices)
            center.removeObserver(id);
        myMainControllerNotices.clear();
        if (myObservedTracksController)
            myObservedTracksController->removeObserver(mySelectionObserver.get(), QStringLiteral("selection"));
        if (myObservedClipsController)
            myObservedClipsController->removeObserver(mySelectionObserver.get(), QStringLiteral("selection"));
        myObservedTracksController = nullptr;
        myObservedClipsController = nullptr;
        // The exchange empties the member before the loop starts, so the list never names sources
        // that have already been released. Null entries were never registered and are skipped.
        for (const auto &[object, key] : std::exchange(myObservedKeyframeSources, {}))
            if (object)
                object->removeObserver(mySelectionObserver.get(), key);
        if (myObservedDocument)
            myObservedDocument->removeObserver(myDocumentSceneObserver.get(), kDocumentSceneKey);
        myObservedDocument = nullptr;
        return;
    }
    // Made once and reused for later main controllers. It has to stay alive as long as it is
    // registered anywhere, since the sources are given its bare address.
    if (!mySelectionObserver) {
        mySelectionObserver = std::make_unique<FunctionObserver>([this](const QString &, Object *object, const KeyValueChange &) {
            if (object == myObservedTracksController)
                updateTrackLayerSelection();
            else if (object == myObservedClipsController)
                updateClipLayerSelection();
            delayedUpdateRulerView(); // any of the observed selections or keyframe lists
        });
    }
    // Without a selection manager the document is still observed below; just the selections and
    // keyframe lists go unwatched.
    if (TQSelectionManaging *manager = myMainController->timelineSelectionManager()) {
        myObservedTracksController = manager->tracksArrayController();
        myObservedClipsController = manager->clipsArrayController();
        if (myObservedTracksController)
            myObservedTracksController->addObserver(mySelectionObserver.get(), QStringLiteral("selection"), 0);
        if (myObservedClipsController)
            myObservedClipsController->addObserver(mySelectionObserver.get(), QStringLiteral("selection"), 0);
        // Attributes are watched for what is selected, timed values for which of them are listed.
        // A missing controller stays in the list as null, and both the adding and the removing
        // loop pass over it.
        myObservedKeyframeSources = {{manager->trackAttributesArrayController(), QStringLiteral("selection")},
                                     {manager->clipAttributesArrayController(), QStringLiteral("selection")},
                                     {manager->trackTimedValuesArrayController(), kArrangedObjectsKey},
                                     {manager->clipTimedValuesArrayController(), kArrangedObjectsKey}};
        for (const auto &[object, key] : myObservedKeyframeSources)
            if (object)
                object->addObserver(mySelectionObserver.get(), key, 0);
    }
    if (QObject *document = myMainController->timelineDocument()) {
        // The document's scene changes: the scene is set again from it. Between a reset's two
        // notices the document forgets and fetches its scene as it saves or reverts; the
        // did-reset notice takes the scene then, once.
        if (!myDocumentSceneObserver)
            myDocumentSceneObserver = std::make_unique<FunctionObserver>([this](const QString &, Object *, const KeyValueChange &) {
                if (!myDocumentIsResetting)
                    setScene(myMainController ? myMainController->timelineScene() : nullptr);
            });
        // A document that is not a key-value Object still gets the two reset observers below; only
        // its scene key cannot be followed.
        myObservedDocument = qobject_cast<Object *>(document);
        if (myObservedDocument)
            myObservedDocument->addObserver(myDocumentSceneObserver.get(), kDocumentSceneKey, 0);
        myMainControllerNotices.push_back(center.addObserver(kTQDocumentWillResetNotification, document, [this](const Notification &) { documentWillReset(); }, this));
        myMainControllerNotices.push_back(center.addObserver(kTQDocumentDidResetNotification, document, [this](const Notification &) { documentDidReset(); }, this));
    }
}

void TQTimelineController::setScene(TQScene *scene)
{
    // Setting the same scene rebuilds nothing, so a caller that needs fresh rows must also call
    // update(), as documentDidReset() does.
    if (scene == myScene)
        return;
    willChangeValueForKey(QStringLiteral("scene"));
    // observeScene() works on myScene, so it has to run once before the pointer changes and once
    // after. Swapping these lines would leave the old scene observed.
    observeScene(false);
    myScene = scene;
    observeScene(true);
    didChangeValueForKey(QStringLiteral("scene"));
    takeStartingScaleWhenKnown();
    // Rows come first, then the selections, which are handed to the view as the same cached items
    // the rows were built from.
    update();
    updateTrackLayerSelection();
    updateClipLayerSelection();
}

void TQTimelineController::observeScene(bool on)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    if (!on) {
        for (ObserverId id : mySceneNotices)
            center.removeObserver(id);
        mySceneNotices.clear();
        // The observer itself is kept for the next scene; only its registrations end here.
        if (myScene && mySceneObserver) {
            myScene->removeObserver(mySceneObserver.get(), QStringLiteral("sortedGraphicTracks"));
            myScene->removeObserver(mySceneObserver.get(), QStringLiteral("duration"));
        }
        return;
    }
    if (!myScene)
        return;
    if (!mySceneObserver) {
        mySceneObserver = std::make_unique<FunctionObserver>([this](const QString &keyPath, Object *, const KeyValueChange &) {
            // New or reordered tracks change the rows at once. A changed duration only asks for
            // the delayed ruler update, so a run of changes does not rebuild the markers each
            // time.
            if (keyPath == QLatin1String("sortedGraphicTracks") && myTimelineView)
                myTimelineView->updateTrackLayers();
            else if (keyPath == QLatin1String("duration"))
                delayedUpdateRulerView();
        });
    }
    myScene->addObserver(mySceneObserver.get(), QStringLiteral("sortedGraphicTracks"), 0);
    myScene->addObserver(mySceneObserver.get(), QStringLiteral("duration"), 0);
    mySceneNotices.push_back(center.addObserver(kTQSceneTimeDidChangeNotification, myScene, [this](const Notification &) { sceneTimeChanged(); }, this));
}

void TQTimelineController::observeView(bool on)
{
    if (!myTimelineView)
        return;
    // Observers are registered on the view's key-value object, not on the widget, and must be
    // removed from that same object.
    Object &kv = myTimelineView->keyValueObject();
    if (!on) {
        if (myViewObserver) {
            kv.removeObserver(myViewObserver.get(), QStringLiteral("time"));
            kv.removeObserver(myViewObserver.get(), QStringLiteral("secondsPerPoint"));
        }
        return;
    }
    myViewObserver = std::make_unique<FunctionObserver>([this](const QString &keyPath, Object *, const KeyValueChange &) {
        if (keyPath == QLatin1String("time"))
            viewTimeChanged();
        else if (keyPath == QLatin1String("secondsPerPoint"))
            delayedUpdateRulerView();
    });
    kv.addObserver(myViewObserver.get(), QStringLiteral("time"), 0);
    kv.addObserver(myViewObserver.get(), QStringLiteral("secondsPerPoint"), 0);
}

void TQTimelineController::cleanUp()
{
    if (myCleanedUp)
        return;
    // Set first, because the window's closing and the destructor both lead here and the second
    // call has to find the work done.
    myCleanedUp = true;
    if (myTimelineView)
        myTimelineView->abortTitleEditing();
    // Items and scene go while the view still has its data source: the update inside setScene()
    // then gets an empty track list and the view can let go of its rows. Taking the data source
    // away first would make that update do nothing.
    dropItems();
    setScene(nullptr);
    setMainController(nullptr);
    if (myTimelineView)
        myTimelineView->setDataSource(nullptr);
    // Needs myTimelineView, so the pointer is cleared only afterwards; the observer is destroyed
    // once it is no longer registered.
    observeView(false);
    myViewObserver.reset();
    myTimelineView = nullptr;
    // Covers the observers from setup(), whose IDs were not kept. Postponed calls are cancelled
    // next, so none reaches a controller that has let go of its view.
    NotificationCenter::defaultCenter().removeObserver(this);
    RunLoop::main().cancelPreviousPerformRequests(this);
}

void TQTimelineController::update(QObject *)
{
    // Quietly does nothing before setup() and after cleanUp(), which lets notices call it without
    // checking the state.
    if (myTimelineView && myTimelineView->dataSource() == this)
        myTimelineView->update();
}

void TQTimelineController::dropItems()
{
    // The view may still hold references to these items, so clearing the cache alone need not
    // destroy them. Each is told to clean up first.
    for (const auto &item : std::as_const(myItemCache))
        item->cleanUp();
    myItemCache.clear();
}

// The item cache ---------------------------------------------------------------------------------

template <typename Item>
std::shared_ptr<Item> TQTimelineController::itemWithID(const ManagedObjectID &id, const char *kind)
{
    if (id.isNull()) {
        // An internal error, not input: reported, never the end of the program.
        logMessage(QStringLiteral("Invalid parameter not satisfying: %1 (%2 lookup, TQTimelineController)")
                       .arg(QStringLiteral("objID != nil"), QLatin1String(kind)));
        return nullptr;
    }
    // The same ID gives the same item for as long as it stays cached. Code that compares items by
    // pointer, such as updateClipLayerSelection(), relies on this. An entry of another item type
    // does not count as a hit and is replaced below.
    if (auto cached = myItemCache.value(id))
        if (auto typed = std::dynamic_pointer_cast<Item>(cached))
            return typed;
    auto item = std::make_shared<Item>(id, this);
    myItemCache.insert(id, item);
    return item;
}

std::shared_ptr<TQTimelineTrack> TQTimelineController::timelineTrackWithDataObjectID(const ManagedObjectID &id)
{
    return itemWithID<TQTimelineTrack>(id, "track");
}

std::shared_ptr<TQTimelineClip> TQTimelineController::timelineClipWithDataObjectID(const ManagedObjectID &id)
{
    return itemWithID<TQTimelineClip>(id, "clip");
}

std::shared_ptr<TQTimelineAttribute> TQTimelineController::timelineAttributeWithDataObjectID(const ManagedObjectID &id)
{
    return itemWithID<TQTimelineAttribute>(id, "attribute");
}

// The data source --------------------------------------------------------------------------------

UndoManager *TQTimelineController::undoManagerForTimelineView(TQTimelineView &)
{
    ManagedObjectContext *context = managedObjectContext();
    return context ? context->undoManager() : nullptr;
}

void TQTimelineController::timelineViewWillDragClips(TQTimelineView &)
{
    // While this is set, sceneTimeChanged() does not scroll, so the rows stay put under the
    // pointer.
    myClipDragInProgress = true;
    myTransitionsJoiningClips.clear();
    if (!myScene)
        return;
    // Remembers which transitions join clips before anything moves. Without this list the end of
    // the drag could not tell a transition that was pulled apart from one that stood apart
    // already. The pointers are guarded, as a transition may be destroyed during the drag.
    for (ManagedObject *object : myScene->sortedGraphicTracks())
        if (auto *track = qobject_cast<TQGraphicsTrack *>(object))
            for (TQImageFilter *transition : track->transitionsJoiningClipsThatMeet())
                myTransitionsJoiningClips.emplace_back(transition);
}

void TQTimelineController::timelineViewDidDragClips(TQTimelineView &)
{
    myClipDragInProgress = false;
    // The list is moved out first, so whatever the deletions set off finds the member empty.
    const std::vector<QPointer<TQImageFilter>> joining = std::move(myTransitionsJoiningClips);
    myTransitionsJoiningClips.clear();
    // Deleted are those that were listed when the drag began and no longer join their clips. If
    // clips and transition moved together, the test still holds and the transition stays.
    for (const QPointer<TQImageFilter> &transition : joining)
        if (transition && !transition->isDeleted() && !transition->joinsClipsThatMeet())
            if (ManagedObjectContext *context = transition->managedObjectContext())
                context->deleteObject(transition);
}

double TQTimelineController::durationForTimelineView(TQTimelineView &) { return myScene ? myScene->duration() : 0; }

std::vector<TQTimelineTrackRef> TQTimelineController::tracksForTimelineView(TQTimelineView &)
{
    std::vector<TQTimelineTrackRef> tracks;
    if (!myScene)
        return tracks;
    const auto sorted = myScene->sortedGraphicTracks();
    tracks.reserve(sorted.size());
    // Keeps the scene's sorted order. Items come from the cache, so a rebuild hands the view the
    // same track objects as before unless the cache was dropped.
    for (ManagedObject *t : sorted)
        if (t)
            if (auto item = timelineTrackWithDataObjectID(t->objectID()))
                tracks.push_back(item);
    return tracks;
}

TQTimelineTrackRef TQTimelineController::trackForTimelineView(TQTimelineView &, float layer, const QString &title)
{
    if (!myScene || !myScene->managedObjectContext())
        return nullptr;
    auto *track = qobject_cast<TQGraphicsTrack *>(myScene->managedObjectContext()->insertNewObject(QStringLiteral("GraphicsTrack")));
    if (!track)
        return nullptr;
    track->setLayer(layer);
    // The new track has not joined the scene yet, so the count plus one is its number: with 2
    // tracks present the name starts as "Track 3". A title that was passed in is used as it is,
    // without being made unique.
    if (!title.isEmpty())
        track->setName(title);
    else
        track->setUniqueNameFromName(tq_translateString(QStringLiteral("Track %1")).arg(myScene->sortedGraphicTracks().size() + 1), myScene);
    // Joining the scene comes last, so that whatever reacts to it finds the layer and the name
    // already set.
    track->setScene(myScene);
    return timelineTrackWithDataObjectID(track->objectID());
}

LayerPtr TQTimelineController::attributeLayerForForTimelineView(TQTimelineView &, const TQTimelineAttributeRef &attribute)
{
    auto *item = dynamic_cast<TQTimelineAttribute *>(attribute.get());
    TQGraphicAttribute *a = item ? item->graphicAttribute() : nullptr;
    // Attributes of another type, and items whose graphic attribute is gone, get no layer; the
    // view is given null for them.
    if (!a || a->type() != 0)
        return nullptr;
    auto layer = TQTimelineAttributeLayer::layer();
    layer->setTimelineAttribute(attribute);
    return layer;
}

double TQTimelineController::timeStepForTimelineView(TQTimelineView &)
{
    // A new document has no frame rate: one step of the exporter's fallback rate, never 1 / 0.
    const double rate = myScene ? TQCanvas::usableFrameRate(myScene) : 0;
    // At 25 frames per second a step is 1 / 25 = 0.04 s.
    return 1.0 / (rate > 0 ? rate : kTQFallbackFramesPerSecond);
}

void TQTimelineController::timelineViewSelectedClipsChanged(TQTimelineView &view)
{
    // Clips whose graphic is gone are left out. If the manager announces this selection in turn,
    // updateClipLayerSelection() finds what the view already shows and hands nothing back, which
    // ends the round trip.
    QVariantList graphics;
    for (const auto &clip : view.selectedClips())
        if (auto *item = dynamic_cast<TQTimelineClip *>(clip.get()))
            if (TQGraphic *g = item->clip())
                graphics << toVariant(g);
    if (TQSelectionManaging *manager = selectionManager()) {
        manager->setSelectedGraphicClips(graphics);
        manager->setSelectedGraphicClipEffects(graphics);
    }
}

void TQTimelineController::timelineViewSelectedTracksChanged(TQTimelineView &view)
{
    QVariantList tracks;
    for (const auto &track : view.selectedTracks())
        if (auto *item = dynamic_cast<TQTimelineTrack *>(track.get()))
            if (TQGraphicsTrack *t = item->graphicsTrack())
                tracks << toVariant(t);
    if (TQSelectionManaging *manager = selectionManager())
        manager->setSelectedGraphicsTracks(tracks);
}

// Selection towards the view -----------------------------------------------------------------------

void TQTimelineController::updateClipLayerSelection()
{
    TQSelectionManaging *manager = selectionManager();
    if (!manager || !myTimelineView)
        return;
    std::vector<TQTimelineClipRef> clips;
    for (const QVariant &v : manager->selectedGraphicClips())
        if (auto *o = qobject_cast<ManagedObject *>(objectFromVariant(v)))
            if (auto item = timelineClipWithDataObjectID(o->objectID()))
                clips.push_back(item);
    // The manager announces its selection again after edits that leave it as it was; the view's
    // rows follow its clips, so only a selection that changed is handed on.
    std::vector<TQTimelineClipRef> shown = myTimelineView->selectedClips();
    // Sorted copies are compared, so order does not matter: shown {A, B} and wanted {B, A} count
    // as equal. The view still receives the list in the manager's order, which is why clips itself
    // is not sorted.
    std::vector<TQTimelineClipRef> wanted = clips;
    std::sort(shown.begin(), shown.end());
    std::sort(wanted.begin(), wanted.end());
    if (shown != wanted)
        myTimelineView->setSelectedClips(clips);
}

void TQTimelineController::updateTrackLayerSelection()
{
    TQSelectionManaging *manager = selectionManager();
    if (!manager || !myTimelineView)
        return;
    std::vector<TQTimelineTrackRef> tracks;
    for (const QVariant &v : manager->selectedGraphicsTracks())
        if (auto *o = qobject_cast<ManagedObject *>(objectFromVariant(v)))
            if (auto item = timelineTrackWithDataObjectID(o->objectID()))
                tracks.push_back(item);
    // Unlike the clips, the tracks are handed on even when the selection is unchanged.
    myTimelineView->setSelectedTracks(tracks);
}

namespace {

// The effect roots of the selected attributes, once each.
std::vector<TQGraphic *> attributeRoots(const QVariantList &attributes)
{
    std::vector<TQGraphic *> roots;
    for (const QVariant &v : attributes) {
        auto *a = qobject_cast<TQGraphicAttribute *>(objectFromVariant(v));
        TQGraphic *g = a ? a->graphic() : nullptr;
        if (!g)
            continue;
        // An attribute may sit on a filter nested under a clip or track. Its root is what has an
        // item in the timeline; a graphic without a root stands for itself.
        TQGraphic *root = g->filterRootGraphic() ? g->filterRootGraphic() : g;
        if (std::find(roots.begin(), roots.end(), root) == roots.end())
            roots.push_back(root);
    }
    return roots;
}

} // namespace

void TQTimelineController::updateClipAttributesSelection()
{
    TQSelectionManaging *manager = selectionManager();
    if (!manager || !myTimelineView)
        return;
    // Looks in the cache without creating items: a root that is not cached has no layer to
    // refresh. The cast leaves out roots that are not clips.
    for (TQGraphic *root : attributeRoots(manager->selectedGraphicClipAttributes()))
        if (auto item = std::dynamic_pointer_cast<TQTimelineClipProtocol>(cachedItemForID(root->objectID())))
            myTimelineView->updateLayerWithClip(item);
}

void TQTimelineController::updateTrackAttributesSelection()
{
    TQSelectionManaging *manager = selectionManager();
    if (!manager || !myTimelineView)
        return;
    // The same walk for tracks; here the cast keeps only items that are tracks.
    for (TQGraphic *root : attributeRoots(manager->selectedGraphicTrackAttributes()))
        if (auto item = std::dynamic_pointer_cast<TQTimelineTrackProtocol>(cachedItemForID(root->objectID())))
            myTimelineView->updateLayerWithTrack(item);
}

// Zoom ---------------------------------------------------------------------------------------------

double TQTimelineController::secondsPerPointForSliderValue(double value) const
{
    // The scale grows with the square of the slider value, which gives finer control when zoomed
    // in. For 60 s and 600 points after margins, value 1 gives 0.1 seconds per point and shows the
    // whole duration, while 0.5 gives 0.025 and shows a quarter of it.
    float d = myScene ? float(myScene->duration()) : 0.f;
    if (!(d >= kTQMinimumSliderDuration))
        d = float(kTQDefaultShownDuration);
    const float w = float((myScrollView ? myScrollView->viewport()->width() : 0) - kTQSliderMargins);
    return value * value * d / w;
}

double TQTimelineController::sliderValueForSecondsPerPoint(double secondsPerPoint) const
{
    // The inverse of secondsPerPointForSliderValue(), with the same fallback duration and margins:
    // 600 points, 0.025 and 60 s give the root of 0.25, which is 0.5. Change both together or the
    // knob moves away from the scale it set. A viewport narrower than the margins makes the root
    // NaN, which the caller filters out.
    float d = myScene ? float(myScene->duration()) : 0.f;
    if (!(d >= kTQMinimumSliderDuration))
        d = float(kTQDefaultShownDuration);
    const float w = float((myScrollView ? myScrollView->viewport()->width() : 0) - kTQSliderMargins);
    return std::sqrt(w * secondsPerPoint / d);
}

double TQTimelineController::sliderValue() const
{
    return myTimeScaleSlider ? double(myTimeScaleSlider->value()) / kTQSliderStepsPerUnit : 0;
}

double TQTimelineController::sliderWidth() const { return myTimeScaleSlider ? myTimeScaleSlider->width() : 0; }

void TQTimelineController::timesliderChanged(QObject *)
{
    if (!myTimelineView)
        return;
    // The view should follow the knob directly, so animations are off during the zoom. The earlier
    // setting is put back rather than simply switched on, as a caller may have disabled them
    // already.
    const bool was = TQView::classAnimationsEnabled();
    TQView::setClassAnimationsEnabled(false);
    myTimelineView->zoomToSecondsPerPoint(secondsPerPointForSliderValue(sliderValue()));
    TQView::setClassAnimationsEnabled(was);
    updateTimeScaleField();
}

void TQTimelineController::updateTimeScaleField(QObject *)
{
    if (!myTimelineView)
        return;
    const double spp = myTimelineView->secondsPerPoint();
    // Shows how many seconds the slider's own width covers at this scale: 200 points at 0.05
    // seconds per point read "10". That is why a resized slider also leads here.
    if (myTimeScaleField)
        myTimeScaleField->setText(QString::number(sliderWidth() * spp, 'g', 4));
    if (myTimeScaleSlider) {
        const double v = sliderValueForSecondsPerPoint(spp);
        // Before layout the result can be NaN or infinite, which has no meaningful rounding to a
        // step; the knob then stays where it is.
        if (std::isfinite(v)) {
            // Without the block, setting the knob would call timesliderChanged() and zoom the view
            // to the scale of the nearest whole step, overriding the exact one just read.
            const QSignalBlocker block(myTimeScaleSlider);
            myTimeScaleSlider->setValue(int(std::lround(v * kTQSliderStepsPerUnit)));
        }
    }
}

// Handlers -----------------------------------------------------------------------------------------

void TQTimelineController::graphicAttributedValueChanged(const Notification &notification)
{
    // Nothing while the view waits for its rebuild, which reads every row afresh.
    if (!myTimelineView || myTimelineView->hasDisabledUpdates())
        return;
    auto *object = qobject_cast<ManagedObject *>(notification.object);
    if (!object)
        return;
    const ManagedObjectID id = object->objectID();
    // An object without a cached item is not shown here, or belongs to another document, and needs
    // no work.
    const auto item = myItemCache.value(id);
    if (!item)
        return;
    // The item leaves the cache before the view updates, so the rebuild cannot pick it up again by
    // its ID.
    if (object->isDeleted()) {
        myItemCache.remove(id);
        myTimelineView->update();
        return;
    }
    const QString key = notification.userInfo.value(QStringLiteral("key")).toString();
    item->dataObjectValueChangedForKey(key);
    // These keys can add, remove or shift ruler markers; other keys concern just the item.
    if (key == QLatin1String("graphicAttributes") || key == QLatin1String("startTime") || key == QLatin1String("duration"))
        delayedUpdateRulerView();
}

void TQTimelineController::managedObjectContextObjectsDidChange(const Notification &notification)
{
    // Changes in another document's context are ignored. With no context to compare, the notice
    // goes through and the cache lookups decide.
    if (managedObjectContext() && notification.object != managedObjectContext())
        return;
    bool left = false;
    // The removal stands before the "or" on purpose: with left tested first, the loop would stop
    // removing after its first hit and keep items of deleted objects.
    for (const QVariant &v : notification.userInfo.value(kDeletedObjectsKey).toList())
        if (auto *o = qobject_cast<ManagedObject *>(objectFromVariant(v)))
            left = myItemCache.remove(o->objectID()) > 0 || left;
    if (left && myTimelineView)
        myTimelineView->update();
    // Undo and redo write stored values back without the graphics' own notices: the bodies of
    // updated clips read their title, poster and movie again (each read is a no-op when unchanged).
    if (myTimelineView)
        for (const QVariant &v : notification.userInfo.value(kUpdatedObjectsKey).toList())
            if (auto *o = qobject_cast<ManagedObject *>(objectFromVariant(v)))
                if (auto clip = std::dynamic_pointer_cast<TQTimelineClipProtocol>(myItemCache.value(o->objectID())))
                    myTimelineView->updateLayerWithClip(clip);
    // A deleted object may have had a marker, and one brought back (an undone deletion) needs one again.
    if (!notification.userInfo.value(kDeletedObjectsKey).toList().isEmpty() || !notification.userInfo.value(kInsertedObjectsKey).toList().isEmpty())
        delayedUpdateRulerView();
}

void TQTimelineController::documentWillReset()
{
    // Both values are read before the scene is dropped below; afterwards there would be no time to
    // save and the view would have lost its rows.
    mySavedVisibleRect = myTimelineView ? myTimelineView->visibleRect() : Rect(0, 0, 0, 0);
    mySavedTime = myScene ? myScene->time() : 0.0;
    // Has to be set before the document changes its scene, so that the scene observer leaves the
    // matter to documentDidReset().
    myDocumentIsResetting = true;
    // The rows are rebuilt in steps, the window shows them once.
    if (myTimelineView) {
        myTimelineView->abortTitleEditing();
        disableScreenUpdatesUntilFlush(myTimelineView->window());
    }
    dropItems();
    setScene(nullptr);
}

void TQTimelineController::documentDidReset()
{
    myDocumentIsResetting = false;
    // Drops once more, because notices between the two halves may have cached items for objects
    // the reset has replaced.
    dropItems();
    setScene(myMainController ? myMainController->timelineScene() : nullptr);
    if (myScene) {
        myScene->setTime(mySavedTime);
        // Called directly as well, so the view gets the time even where setTime() finds it
        // unchanged and posts no notice.
        sceneTimeChanged();
    }
    // setScene() has already updated the view if the scene changed; this also covers a reset that
    // ends without one.
    update();
    updateClipLayerSelection();
    updateTrackLayerSelection();
    // Comes after the rows are back and after sceneTimeChanged(), which scrolls to the current
    // time and would otherwise undo the restored position. The rectangle is empty if there was no
    // view to save it from.
    if (myTimelineView && !mySavedVisibleRect.isEmpty())
        myTimelineView->scrollRectToVisible(mySavedVisibleRect);
    delayedUpdateRulerView();
}

void TQTimelineController::sceneTimeChanged()
{
    if (!myScene || !myTimelineView)
        return;
    const double t = myScene->time();
    const Rect b = myTimelineView->bounds();
    // Scrolls a narrow strip at the new time, as tall as the bounds, into sight. During a clip
    // drag this is left out, while the time itself is still passed on.
    if (!myClipDragInProgress)
        myTimelineView->scrollRectToVisible(Rect(myTimelineView->xForTime(t), b.minY(), kTQTimeScrollWidth, b.height()));
    myTimelineView->setTime(t);
}

void TQTimelineController::viewTimeChanged()
{
    if (!myScene || !myTimelineView)
        return;
    const double t = myTimelineView->time();
    // Ends the loop between scene and view: a time the view received from sceneTimeChanged() comes
    // back here, lies within the tolerance and goes no further.
    if (std::abs(t - myScene->time()) <= kTQTimeTolerance)
        return;
    myScene->setTime(t);
    // Reached only when the view moved the time, such as by scrubbing; a change that began in the
    // scene has returned above and leaves the canvas animation alone.
    if (myMainController)
        myMainController->resetCanvasAnimation();
}

} // namespace tq
