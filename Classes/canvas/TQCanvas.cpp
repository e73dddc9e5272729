/*
 * Sets the canvas up, ties it to its scene, selection manager, window and defaults, and undoes
 * those ties again. setup runs once and starts the observations; nearly every notice they bring
 * ends in setNeedsDisplay, and those about the screen or the defaults rebuild the image context
 * first. cleanUp drops the observations, the scene and the bindings, on the window's closing or in
 * the destructor. A document reset takes the scene away and brings the new one through setScene,
 * so both sides of that link change together. Tools, attribute mode and key-value access share one
 * pattern: a will-change notice, the change, the bound object's update, a did-change notice.
 */
#include "Classes/canvas/TQCanvas.h"

#include "Classes/canvas/TQTargetKeyValueAnimation.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Store/ManagedObject.h"

#include <QEvent>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <mutex>

namespace tq {

namespace {

const QString kPixelFormatKey = QStringLiteral("pixelFormat");
const QString kOpenGLContextKey = QStringLiteral("openGLContext");
const QString kSelectionKey = QStringLiteral("selection");
const QString kCopyCommand = QStringLiteral("copy:");
const QString kFloatingPointImagesDefault = QStringLiteral("FloatingPointImages");

PixelFormat formatFromDefaults()
{
    return UserDefaults::standard().boolForKey(kFloatingPointImagesDefault) ? PixelFormat::RGBAf : PixelFormat::ARGB8;
}

// Logs a bad scene value once until another bad value comes.
void logBadSceneValueOnce(const QString &what, const QString &value)
{
    // The table is shared by all canvases and keeps one last value per kind of fault, so it needs
    // a lock of its own. Bad sizes A, A, B, A give three log lines: the second A is silent, the
    // last one is logged again because B replaced it.
    static std::mutex lock;
    static QHash<QString, QString> lastLogged;
    std::lock_guard guard(lock);
    if (lastLogged.value(what) == value)
        return;
    lastLogged.insert(what, value);
    logWarning(QStringLiteral("TQCanvas ignores the scene's %1 %2").arg(what, value));
}

} // namespace

TQCanvas::TQCanvas(const Rect &frame, QWidget *parent) : OpenGLView(frame, parent)
{
    // Graphics may ask for the context before set-up: it exists from the start.
    displayProfileChanged();
}

TQCanvas::~TQCanvas()
{
    // If the window closed earlier, this is the second run; it finds no observed controllers, no
    // scene and no recorded bindings left, so it has little to do.
    cleanUp();
    stopScaleAnimation();
}

// Set-up --------------------------------------------------------------------------------------

void TQCanvas::setup()
{
    // cleanUp leaves this flag set, so a canvas that has been cleaned up is not set up again by
    // another call.
    if (myIsInitialized)
        return;
    myIsInitialized = true;
    // Read before the image context is rebuilt below, so that the new context and the format come
    // from the same defaults.
    myCIFormat = formatFromDefaults();
    setPixelFormat(defaultPixelFormat());
    displayProfileChanged();
    mySelectionRect = Rect();
    myShouldDrawHandles = true;
    myShouldDrawLabels = true;
    mySpeed = 1.0;
    myVolume = 1.0f;
    registerForDraggedTypes(draggedTypes());
    // A unique_ptr cannot be moved out of an initializer list, so the tools are pushed one by one.
    // Their order fixes their indexes: the arrow gets 0, which is also the tool currentCanvasTool
    // falls back to.
    const auto makeTools = [] {
        std::vector<std::unique_ptr<TQCanvasTool>> tools;
        tools.push_back(std::make_unique<TQArrowCanvasTool>());
        tools.push_back(std::make_unique<TQRectangleCanvasTool>());
        tools.push_back(std::make_unique<TQOvalCanvasTool>());
        tools.push_back(std::make_unique<TQLineCanvasTool>());
        tools.push_back(std::make_unique<TQTextCanvasTool>());
        tools.push_back(std::make_unique<TQZoomCanvasTool>());
        return tools;
    };
    // The current size as index means append, so the indexes run 0, 1, 2 and so on, and each
    // insertion sends its own change notice. The loop keeps the returned vector alive until it
    // ends.
    for (std::unique_ptr<TQCanvasTool> &tool : makeTools())
        insertObjectInCanvasToolsAtIndex(std::move(tool), int(myCanvasTools.size()));
    // Without a selection manager at this point nothing is observed, and setting one later does
    // not make up for it.
    observeSelections(true);
    observeNotifications();
    RunLoop::main().performAfterDelay(this, 0, [this] { setNeedsDisplay(); });
}

// Starts or ends the redraws on selection changes. Starting twice without ending would register
// and record the controllers a second time.
void TQCanvas::observeSelections(bool observe)
{
    if (observe) {
        if (!mySelectionManager)
            return;
        // One observer object serves all controllers and is kept for the canvas's life, because
        // removal has to name the same pointer that was added.
        if (!mySelectionObserver)
            mySelectionObserver = std::make_unique<FunctionObserver>([this](const QString &, Object *, const KeyValueChange &) {
                setNeedsDisplay();
            });
        // In this order: tracks, track effects, track attributes, clips, clip effects, clip attributes.
        for (Object *controller : {mySelectionManager->tracksArrayController(), mySelectionManager->trackEffectsArrayController(),
                                   mySelectionManager->trackAttributesArrayController(), mySelectionManager->clipsArrayController(),
                                   mySelectionManager->clipEffectsArrayController(),
                                   mySelectionManager->clipAttributesArrayController()}) {
            if (!controller)
                continue;
            controller->addObserver(mySelectionObserver.get(), kSelectionKey, 0);
            // Removal works from this record and not from the manager, which may have been
            // replaced by then. The guarded pointer turns null when a controller dies first, and
            // the removal loop skips it.
            myObservedControllers.emplace_back(controller);
        }
        return;
    }
    for (const QPointer<Object> &controller : myObservedControllers)
        if (controller)
            controller->removeObserver(mySelectionObserver.get(), kSelectionKey);
    myObservedControllers.clear();
}

// Registers with this as the owner, which lets cleanUp drop all of these with a single
// removeObserver call. No sender is named, so handlers that care whose notice it is compare the
// sender themselves.
void TQCanvas::observeNotifications()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    const auto update = [this](const Notification &) { setNeedsDisplay(); };
    for (const QString &name : {kTQSceneTimeDidChangeNotification, kTQGraphicAttributedValueChangedNotification,
                                kUndoManagerDidUndoChangeNotification, kUndoManagerDidRedoChangeNotification})
        center.addObserver(name, nullptr, update, this);
    center.addObserver(kTQGraphicFiltersDidChangeNotification, nullptr,
                       [this](const Notification &n) { updateIfMyManagedObjectContext(n); }, this);
    center.addObserver(kUserDefaultsDidChangeNotification, nullptr, [this](const Notification &) { userDefaultsDidChange(); },
                       this);
    center.addObserver(kTQDocumentWillResetNotification, nullptr, [this](const Notification &n) { documentWillReset(n); }, this);
    center.addObserver(kTQDocumentDidResetNotification, nullptr, [this](const Notification &n) { documentDidReset(n); }, this);
    // From here on event() follows the window; the call below covers the window the canvas is
    // already in.
    myIsObserving = true;
    watchWindow();
}

// The window's closing cleans up; its screen changing rebuilds the image context. The window
// is found again whenever the canvas moves or shows.
void TQCanvas::watchWindow()
{
    QWidget *top = window();
    // The close filter moves with the canvas: the old top-level widget loses it before the new one
    // gets it, so closing a window the canvas has left does not clean it up.
    if (top != myWatchedWindow) {
        if (myWatchedWindow)
            myWatchedWindow->removeEventFilter(this);
        myWatchedWindow = top;
        if (top != this) // the canvas's own closing reaches event()
            top->installEventFilter(this);
    }
    // The handle is null until the widget has a native window. Nothing is connected then, and the
    // next Show event brings the canvas back here to try again.
    QWindow *handle = top->windowHandle();
    if (handle == myScreenWindow)
        return;
    // Breaks the link to the previous screen window, so that its screen changes no longer rebuild
    // the context. On the first pass there is no connection yet and this does nothing.
    QObject::disconnect(myScreenConnection);
    myScreenWindow = handle;
    if (handle)
        myScreenConnection = connect(handle, &QWindow::screenChanged, this, [this] {
            displayProfileChanged();
            setNeedsDisplay();
        });
}

void TQCanvas::stopWatchingWindow()
{
    // The canvas never filters itself, so there is nothing to remove when it is its own top-level
    // window.
    if (myWatchedWindow && myWatchedWindow != this)
        myWatchedWindow->removeEventFilter(this);
    myWatchedWindow = nullptr;
    QObject::disconnect(myScreenConnection);
    myScreenWindow = nullptr;
}

bool TQCanvas::eventFilter(QObject *watched, QEvent *event)
{
    // cleanUp removes this very filter while it is running, which Qt allows. The event still goes
    // on to the base class below, so the cleaning does not swallow the close.
    if (watched == myWatchedWindow && event->type() == QEvent::Close)
        cleanUp();
    return OpenGLView::eventFilter(watched, event);
}

bool TQCanvas::event(QEvent *event)
{
    // Outside the span from setup to cleanUp events just pass through; otherwise a late Show would
    // put the window's filter back on a canvas already cleaned up.
    if (myIsObserving) {
        switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Show:
            watchWindow();
            break;
        case QEvent::Close:
            // Only a canvas that is itself a top-level window cleans up here; as a child it waits
            // for its window's close, seen in eventFilter.
            if (isWindow())
                cleanUp();
            break;
        default:
            break;
        }
    }
    return OpenGLView::event(event);
}

void TQCanvas::updateIfMyManagedObjectContext(const Notification &notification)
{
    // A sender that is no managed object casts to null and is ignored, and so is an object from
    // another document's context.
    const auto *object = qobject_cast<const ManagedObject *>(notification.object);
    if (object && myScene && object->managedObjectContext() == myScene->managedObjectContext())
        setNeedsDisplay();
}

void TQCanvas::userDefaultsDidChange()
{
    // Runs for a change of any default, since the key is not looked at. The format is read first
    // because the context rebuilt next depends on it.
    myCIFormat = formatFromDefaults();
    displayProfileChanged();
    setNeedsDisplay();
}

void TQCanvas::cleanUp()
{
    // This is the lock that guards the image context, so cleaning waits for a holder on another
    // thread. It is recursive: code called from here may take it again on the same thread.
    std::lock_guard guard(myLock);
    observeSelections(false);
    // Notices end before the scene and manager go, so no handler is called for the changes made
    // below.
    NotificationCenter::defaultCenter().removeObserver(this);
    myIsObserving = false;
    stopWatchingWindow();
    setSelectionManager(nullptr);
    setScene(nullptr);
    // The loop walks a copy, so unbind may change myBindings without disturbing it.
    const QStringList bound = myBindings;
    for (const QString &name : bound)
        unbind(name);
    myBindings.clear();
}

// The one link between the scene and the view that shows it.
void TQCanvas::setScene(TQScene *scene)
{
    if (scene == myScene)
        return;
    // The old scene's link is cleared only if it still points here. A scene that another canvas
    // has taken over in the meantime keeps its new link.
    if (myScene && myScene->canvas() == this)
        myScene->setCanvas(nullptr);
    myScene = scene;
    if (scene)
        scene->setCanvas(this);
    setNeedsDisplay();
}

void TQCanvas::documentWillReset(const Notification &notification)
{
    // Only the document whose context holds the shown scene counts. A canvas without a scene
    // ignores the notice, and then ignores the matching did-reset notice too.
    auto *document = qobject_cast<TQBasicMovieDocument *>(notification.object);
    if (!document || !myScene || myScene->managedObjectContext() != document->managedObjectContext())
        return;
    // Remembered because the scene is let go below; afterwards there is no context left to
    // compare, and documentDidReset recognises its document by this pointer alone.
    myResettingDocument = document;
    // Playback ends while the scene is still attached, before anything is taken away.
    stop();
    if (mySelectionManager) {
        // Emptied from the inside out, attributes and effects before the clips or tracks that
        // carry them, so no selection keeps objects the reset replaces.
        mySelectionManager->setSelectedGraphicClipAttributes({});
        mySelectionManager->setSelectedGraphicClipEffects({});
        mySelectionManager->setSelectedGraphicClips({});
        mySelectionManager->setSelectedGraphicTrackAttributes({});
        mySelectionManager->setSelectedGraphicTrackEffects({});
        mySelectionManager->setSelectedGraphicsTracks({});
    }
    // Frames hold images the old objects made.
    myComposedFrame.reset();
    myImage = Image();
    setScene(nullptr);
}

void TQCanvas::documentDidReset(const Notification &notification)
{
    // A did-reset notice without an accepted will-reset, or from another document, leaves the
    // current scene alone.
    if (!myResettingDocument || notification.object != myResettingDocument)
        return;
    auto *document = qobject_cast<TQBasicMovieDocument *>(myResettingDocument.data());
    // Cleared before the new scene is set, so a repeated did-reset notice does nothing.
    myResettingDocument = nullptr;
    setScene(document ? document->scene() : nullptr);
}

std::optional<Size> TQCanvas::usableSceneSize(const TQScene *scene)
{
    if (!scene)
        return std::nullopt;
    const double w = scene->width(), h = scene->height();
    // Both sides must pass, and the finite test comes first to keep out NaN and infinity. A size
    // of 640 x 0.5 is refused as a whole and logged as "640 x 0.5"; sides are never clamped.
    const auto usable = [](double v) { return std::isfinite(v) && v >= 1 && v <= kMaxScenePixelsPerSide; };
    if (usable(w) && usable(h))
        return Size(w, h);
    logBadSceneValueOnce(QStringLiteral("size"), QStringLiteral("%1 x %2").arg(w).arg(h));
    return std::nullopt;
}

double TQCanvas::usableFrameRate(const TQScene *scene)
{
    // Callers must expect 0 here and not divide by it; with a scene the result is always above
    // kMinPlayableFramesPerSecond.
    if (!scene)
        return 0;
    const double rate = scene->framesPerSecond();
    if (isUsableFrameRate(rate))
        return rate;
    // A rate of 24 is returned above; 0 gives 30 silently; 0.005 gives 30 and a log line. NaN
    // differs from 0, so it is logged as well.
    if (rate != 0) // unset is 0, which is no fault of the document
        logBadSceneValueOnce(QStringLiteral("frame rate"), QString::number(rate));
    return kFallbackFramesPerSecond;
}

// The bound itself is excluded: exactly 0.01 is not usable.
bool TQCanvas::isUsableFrameRate(double rate) { return std::isfinite(rate) && rate > kMinPlayableFramesPerSecond; }

// Tools ----------------------------------------------------------------------------------------

std::vector<TQCanvasTool *> TQCanvas::canvasTools() const
{
    // The pointers are borrowed. Each is good only until its tool is removed or the canvas ends.
    std::vector<TQCanvasTool *> tools;
    for (const auto &tool : myCanvasTools)
        tools.push_back(tool.get());
    return tools;
}

void TQCanvas::insertObjectInCanvasToolsAtIndex(std::unique_ptr<TQCanvasTool> tool, int index)
{
    // An index equal to the size is allowed and appends. A refused tool is destroyed with the
    // argument, and no notice is sent.
    if (!tool || index < 0 || index > int(myCanvasTools.size()))
        return;
    if (myCanvasTools.empty())
        myCanvasTools.reserve(10);
    // The will and did notices must enclose the change with the same kind and index, since the
    // canvas has no automatic notices to fall back on.
    keyValueObject().willChangeValuesAtIndexes(KeyValueChangeKind::Insertion, {index}, kTQCanvasToolsBinding);
    myCanvasTools.insert(myCanvasTools.begin() + index, std::move(tool));
    keyValueObject().didChangeValuesAtIndexes(KeyValueChangeKind::Insertion, {index}, kTQCanvasToolsBinding);
    updateBindingsTargetForBinding(kTQCanvasToolsBinding);
}

void TQCanvas::removeObjectFromCanvasToolsAtIndex(int index)
{
    if (index < 0 || index >= int(myCanvasTools.size()))
        return;
    keyValueObject().willChangeValuesAtIndexes(KeyValueChangeKind::Removal, {index}, kTQCanvasToolsBinding);
    // Held until the function returns, so the tool outlives its removal notice and the binding
    // update, and observers can still touch it. The current tool index is not adjusted.
    std::unique_ptr<TQCanvasTool> removed = std::move(myCanvasTools[size_t(index)]);
    myCanvasTools.erase(myCanvasTools.begin() + index);
    keyValueObject().didChangeValuesAtIndexes(KeyValueChangeKind::Removal, {index}, kTQCanvasToolsBinding);
    updateBindingsTargetForBinding(kTQCanvasToolsBinding);
}

void TQCanvas::setCurrentCanvasToolIndex(unsigned index)
{
    // The two no-tool values are dropped without a log line, unlike other indexes beyond the list.
    // With six tools, 5 is accepted and 6 is refused with a warning.
    if (index == myCurrentCanvasToolIndex || index == kNotFoundToolIndex || index == kAllBitsToolIndex)
        return;
    // The pane selects the toolbar item at this index: an index beyond the list is refused.
    if (index >= myCanvasTools.size()) {
        logWarning(QStringLiteral("TQCanvas has no tool at index %1").arg(index));
        return;
    }
    keyValueObject().willChangeValueForKey(kTQCanvasCurrentToolIndexBinding);
    myCurrentCanvasToolIndex = index;
    // The cursor rects belong to the previous tool, so they are discarded; resetCursorRects asks
    // the new current tool for its own.
    invalidateCursorRects();
    updateBindingsTargetForBinding(kTQCanvasCurrentToolIndexBinding);
    if (TQCanvasTool *tool = currentCanvasTool())
        setCursor(tool->cursor());
    keyValueObject().didChangeValueForKey(kTQCanvasCurrentToolIndexBinding);
}

TQCanvasTool *TQCanvas::currentCanvasTool() const
{
    if (myCanvasTools.empty())
        return nullptr;
    // Removing tools can leave the index beyond the list. With index 5 and five tools left, the
    // first tool is answered while the stored index stays 5.
    if (myCurrentCanvasToolIndex >= myCanvasTools.size())
        return myCanvasTools.front().get();
    return myCanvasTools[myCurrentCanvasToolIndex].get();
}

void TQCanvas::resetCursorRects()
{
    if (TQCanvasTool *tool = currentCanvasTool())
        tool->resetCursorRectsForCanvas(*this);
}

const CommandTable &TQCanvas::commandTable() const
{
    // Built once and shared by all canvases. A command added here is enabled at all times unless
    // validateCommand gets a case for it.
    static const CommandTable table = CommandTable::of<TQCanvas>({
        {"copy:", &TQCanvas::copy},
        {"paste:", &TQCanvas::paste},
        {"selectAll:", &TQCanvas::selectAll},
    });
    return table;
}

bool TQCanvas::validateCommand(const QString &selector) const
{
    if (selector == kCopyCommand)
        return mySelectionManager && mySelectionManager->selectedGraphicsTracks().size() == 1;
    if (selector == QLatin1String("paste:"))
        return canPaste();
    if (selector == QLatin1String("selectAll:"))
        return mySelectionManager && myScene && !myScene->sortedGraphicTracks().empty();
    return true;
}

// Attribute mode and routing -----------------------------------------------------------------------

void TQCanvas::setAttributeMode(int mode)
{
    // An unchanged mode sends nothing, which also stops a bound object from echoing the value back
    // and forth.
    if (mode == myAttributeMode)
        return;
    keyValueObject().willChangeValueForKey(kTQCanvasAttributeModeBinding);
    // The selected graphics, attributes and effects are read through this mode, so their getters
    // answer from the other half of the selection from here on, though no notice is sent for them.
    myAttributeMode = mode;
    updateBindingsTargetForBinding(kTQCanvasAttributeModeBinding);
    setNeedsDisplay();
    keyValueObject().didChangeValueForKey(kTQCanvasAttributeModeBinding);
}

// The selection manager's clip or track half, as the mode says.
QVariantList TQCanvas::selectedGraphics() const { return TQSelectedObjectsInMode(mySelectionManager, myAttributeMode, TQRoutedSelection::Graphics); }
void TQCanvas::setSelectedGraphics(const QVariantList &objects) { TQSetSelectedObjectsInMode(mySelectionManager, myAttributeMode, TQRoutedSelection::Graphics, objects); }
QVariantList TQCanvas::selectedGraphicAttributes() const { return TQSelectedObjectsInMode(mySelectionManager, myAttributeMode, TQRoutedSelection::Attributes); }
void TQCanvas::setSelectedGraphicAttributes(const QVariantList &objects) { TQSetSelectedObjectsInMode(mySelectionManager, myAttributeMode, TQRoutedSelection::Attributes, objects); }
QVariantList TQCanvas::selectedGraphicEffects() const { return TQSelectedObjectsInMode(mySelectionManager, myAttributeMode, TQRoutedSelection::Effects); }
void TQCanvas::setSelectedGraphicEffects(const QVariantList &objects) { TQSetSelectedObjectsInMode(mySelectionManager, myAttributeMode, TQRoutedSelection::Effects, objects); }

// Key-value face -----------------------------------------------------------------------------------

QVariant TQCanvas::valueForKey(const QString &key) const
{
    if (key == kTQCanvasScaleBinding)
        return scale();
    if (key == kTQCanvasCurrentToolIndexBinding)
        return myCurrentCanvasToolIndex;
    if (key == kTQCanvasAttributeModeBinding)
        return myAttributeMode;
    if (key == kTQCanvasIsPlayingKey)
        return isPlaying();
    if (key == kTQCanvasSpeedKey)
        return mySpeed;
    if (key == kTQCanvasVolumeKey)
        return myVolume;
    if (key == kTQCanvasToolsBinding) {
        // Wraps the canvas's own tools without giving them away. The list is read-only by key:
        // setValueForKey has no case for it and hands it to the view.
        QVariantList tools;
        for (const auto &tool : myCanvasTools)
            tools.append(toVariant(tool.get()));
        return tools;
    }
    return OpenGLView::valueForKey(key);
}

void TQCanvas::setValueForKey(const QVariant &value, const QString &key)
{
    // Each case goes through the public setter, so its checks and notices apply. A value that does
    // not convert becomes 0: as a scale that is refused, as a tool index it selects the first
    // tool.
    if (key == kTQCanvasScaleBinding)
        setScale(value.toDouble());
    else if (key == kTQCanvasCurrentToolIndexBinding)
        setCurrentCanvasToolIndex(value.toUInt());
    else if (key == kTQCanvasAttributeModeBinding)
        setAttributeMode(value.toInt());
    else if (key == kTQCanvasIsPlayingKey)
        setIsPlaying(value.toBool());
    else if (key == kTQCanvasSpeedKey)
        setSpeed(value.toDouble());
    else if (key == kTQCanvasVolumeKey)
        setVolume(value.toFloat());
    else
        OpenGLView::setValueForKey(value, key);
}

// A new observable key therefore needs a setter that sends its own will and did notices; without
// them its observers hear nothing.
bool TQCanvas::automaticallyNotifiesObserversForKey(const QString &) const
{
    return false; // every change notice of the canvas is sent by hand around the change
}

QStringList TQCanvas::keyPathsForValuesAffectingKey(const QString &key) const
{
    // A pixel format change thus counts as a change of the OpenGL context and of the image
    // context, while a change of the OpenGL context alone reaches only the image context.
    if (key == kTQCanvasCiContextKey)
        return {kPixelFormatKey, kOpenGLContextKey};
    if (key == kOpenGLContextKey)
        return {kPixelFormatKey};
    return OpenGLView::keyPathsForValuesAffectingKey(key);
}

} // namespace tq
