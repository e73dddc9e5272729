#pragma once
// The canvas: the OpenGL view in which a scene is composed and shown at its current time, and
// the image context every graphic of that scene renders with.
//
// Life: made by its owner (the canvas pane, the exporter), given a selection manager and a
// scene, then set up once (setup); the observations of set-up last until cleanUp, which the
// window's closing or the canvas's end runs and which is safe to run twice.
//
// Frames: before each drawing (and each capture) viewWillDraw composes the scene's visible
// tracks, from the highest layer to the lowest, over the background colour, each through its
// own compositing filter, into an accumulator of the scene's size; the view shows that bitmap
// with OpenGL, or on the CPU when no OpenGL context can be made. The image context is the
// engine's (CPU) and exists from construction on, so graphics always have it; a failed OpenGL
// context changes only how the frame reaches the screen.
//
// Keys: the canvas sends every change notice itself ("scale", "canvasTools",
// "currentCanvasToolIndex", "attributeMode", "ciContext", "pixelFormat"); "ciContext" depends
// on "pixelFormat" and "openGLContext", "openGLContext" on "pixelFormat". The four bindings
// ("scale", "canvasTools", "currentCanvasToolIndex", "attributeMode") are listed in one table
// in TQCanvasBindings.cpp.
//
// Zoom: the magnification is frame width over bounds width; the bounds stay in scene pixels.
// Every zoom step animates over 0.3 s; the "scale" binding hears the value once, at the end.
//
// Routing: the selected graphics, attributes and effects are the selection manager's clip or
// track selections, as the attribute mode says (TQAttributeModeRouting.h).
#include "Classes/canvas/TQCanvasTool.h"
#include "Classes/selection/TQAttributeModeRouting.h"
#include "Classes/selection/TQSelectionManaging.h"
#include "Classes/model/TQCanvasNotifications.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQSceneView.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Timer.h"
#include "Platform/Kit/Binding.h"
#include "Platform/Kit/OpenGLView.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Kit/Panel.h"

#include <QPointer>
#include <QWindow>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tq {

class TQGraphic;
class TQGraphicAttribute;
class TQGraphicsTrack;
class TQTargetKeyValueAnimation;
class TQMovieClip;
class TQGraphicsTrack;

inline const QString kTQCanvasScaleBinding = QStringLiteral("scale");
inline const QString kTQCanvasToolsBinding = QStringLiteral("canvasTools");
inline const QString kTQCanvasCurrentToolIndexBinding = QStringLiteral("currentCanvasToolIndex");
inline const QString kTQCanvasAttributeModeBinding = QStringLiteral("attributeMode");
// The image context's key; it depends on "pixelFormat" and "openGLContext".
inline const QString kTQCanvasCiContextKey = QStringLiteral("ciContext");
// Playback keys, observable; "speed" too.
inline const QString kTQCanvasIsPlayingKey = QStringLiteral("isPlaying");
inline const QString kTQCanvasVolumeKey = QStringLiteral("volume");
inline const QString kTQCanvasSpeedKey = QStringLiteral("speed");
// The canvas posts kTQCanvasPlayingChangedNotification after every start and stop of playback
// and kTQCanvasVolumeChangedNotification after every accepted volume change, with itself as
// object (names in the model's TQCanvasNotifications.h, which the movie clips observe).

// Reverses the row order of a pixel buffer in place (OpenGL's bottom-up rows to the top-down
// rows of bitmaps); the exporter turns the frames it reads itself with it.
inline void FlipBitmapRowsInPlace(void *data, std::ptrdiff_t bytesPerRow, int rows) { flipRowsInPlace(data, bytesPerRow, rows); }

// The outline of a rect as one OpenGL line loop, in the current colour and line state (the
// rubber band, the track outlines).
void strokeRectLineLoop(QOpenGLFunctions_2_1 *gl, const Rect &rect);

class TQCanvas : public OpenGLView, public TQSceneView, public CommandResponder {
    Q_OBJECT
public:
    // No tool: the values the current-tool setter ignores (NSNotFound and -1 as unsigned).
    static constexpr unsigned kNotFoundToolIndex = 0x7fffffffu;
    static constexpr unsigned kAllBitsToolIndex = 0xffffffffu;
    // The largest scene side the canvas composes; a document asking for more is refused.
    static constexpr double kMaxScenePixelsPerSide = kMaxSurfaceSide;
    // The fastest the play timer ticks: a scene of a higher rate steps at its own rate but is
    // drawn at most this often.
    static constexpr double kMaxFramesPerSecond = 1000;
    // The rate a scene without a usable one plays and steps at (a document made around a sound),
    // the rate the exporter falls back to as well.
    static constexpr double kFallbackFramesPerSecond = 30;
    // The magnification the canvas reads and sets: above this, frame over bounds counts as 1.
    static constexpr double kMaxScale = 1000;
    // Zoom steps of the scroll view's zoom buttons.
    static constexpr double kZoomStep = 1.5;
    // The fragment-program size (native ALU instructions) above which the key filter smooths
    // its mask with a median filter.
    static constexpr int kMedianFilterMinimumInstructions = 65;

    explicit TQCanvas(const Rect &frame = Rect(), QWidget *parent = nullptr);
    ~TQCanvas() override;

    // Set-up and life ---------------------------------------------------------------------------
    void setup();
    bool isInitialized() const { return myIsInitialized; }
    void cleanUp();

    TQScene *scene() const { return myScene; }
    void setScene(TQScene *scene);
    // The document of the scene replaces its objects (a revert): on its will-reset notice the
    // canvas stops, empties the selections and lets go of the scene and its frames; on the
    // did-reset notice it takes the document's new scene. Notices of other documents pass by.
    void documentWillReset(const Notification &notification);
    void documentDidReset(const Notification &notification);
    // Set before setup, which observes its array controllers; the canvas does not own it.
    TQSelectionManaging *selectionManager() const { return mySelectionManager; }
    void setSelectionManager(TQSelectionManaging *manager) { mySelectionManager = manager; }
    // The pane controller; the canvas never calls it.
    QObject *delegate() const { return myDelegate; }
    void setDelegate(QObject *delegate) { myDelegate = delegate; }

    bool drawsHandles() const { return myShouldDrawHandles; }
    void setDrawsHandles(bool on) { myShouldDrawHandles = on; }
    bool drawsLabels() const { return myShouldDrawLabels; }
    void setDrawsLabels(bool on) { myShouldDrawLabels = on; }
    bool isDrawingDisabled() const { return myIsDrawingDisabled; }
    void setDrawingDisabled(bool disabled) { myIsDrawingDisabled = disabled; }
    // The rubber band in view coordinates; setting it marks nothing for display.
    Rect selectionRect() const { return mySelectionRect; }
    void setSelectionRect(const Rect &rect) { mySelectionRect = rect; }
    // Playback clock (TQCanvasPlayback.cpp) ---------------------------------------------------
    // The scene time is the anchor time plus the clock's seconds since the anchor times the
    // speed, computed afresh on every tick, so a late timer never makes the clock drift.
    // Seconds of a steady clock; tests inject one (null restores the monotonic clock).
    void setPlaybackClock(std::function<double()> clock);
    bool isPlaying() const override { return myPlayTimer != nullptr; }
    double pixelsPerSceneUnit() const override;
    bool isCapturing() const override { return myCaptureScale > 0; }
    // The device pixels per point of the canvas's screen (at most the largest graphics draw
    // with): frames on the screen are composed with that many pixels per scene unit more.
    double drawingPixelRatio() const override;
    // Starts (at the fallback rate for a scene without a usable one, see usableFrameRate) or
    // stops playback.
    void setIsPlaying(bool playing);
    void togglePlay() { setIsPlaying(!isPlaying()); }
    void play() { setIsPlaying(true); }
    void stop() { setIsPlaying(false); }
    void rewind() { setTime(0.0, true); }
    void stepForward();
    void stepBackward();
    void playTimerTick();
    double time() const;
    void setTime(double seconds, bool resetAnimation);
    void setTime(double seconds) { setTime(seconds, true); }
    // Anchors the clock at the scene's current time (the start when within 0.01 s of the end).
    void resetAnimation();
    double speed() const { return mySpeed; }
    // Changes of kPlaybackValueTolerance or less are ignored; no bound otherwise.
    void setSpeed(double speed);
    float volume() const override { return myVolume; }
    void setVolume(float volume);
    // What the scene's movie clips follow.
    double playbackSpeed() const override { return mySpeed; }
    // Composed images drawn since the frame-rate measurement began.
    unsigned numberOfDrawings() const { return myNumberOfDrawings; }
    // Layers of the last full-size frame shown from pixels kept since an earlier frame.
    int numberOfKeptLayers() const;
    static constexpr double kMinPlayableFramesPerSecond = 0.01;
    static constexpr double kPlaybackValueTolerance = double(1e-7f);
    // Frame-rate logging (the default "logPerformance") writes at most once per this many seconds.
    static constexpr double kFrameRateLogInterval = 2.0;
    // The scene asks for a redraw through its link to the canvas.
    void setNeedsDisplay() override { OpenGLView::setNeedsDisplay(); }

    // The scene's size when it can be composed: finite, at least one pixel and at most
    // kMaxScenePixelsPerSide a side; nothing otherwise (logged once per bad size).
    static std::optional<Size> usableSceneSize(const TQScene *scene);
    // The scene's frame rate when it is finite and above kMinPlayableFramesPerSecond, else
    // kFallbackFramesPerSecond (a bad rate is logged once); 0 without a scene.
    static double usableFrameRate(const TQScene *scene);
    static bool isUsableFrameRate(double framesPerSecond);

    // Tools -------------------------------------------------------------------------------------
    std::vector<TQCanvasTool *> canvasTools() const;
    void insertObjectInCanvasToolsAtIndex(std::unique_ptr<TQCanvasTool> tool, int index);
    void removeObjectFromCanvasToolsAtIndex(int index);
    unsigned currentCanvasToolIndex() const { return myCurrentCanvasToolIndex; }
    void setCurrentCanvasToolIndex(unsigned index);
    // The tool at the current index; tool 0 when the index lies beyond the list; null for none.
    TQCanvasTool *currentCanvasTool() const;
    void resetCursorRects() override;
    // Menu validation: "copy:" needs exactly one selected track, "paste:" a pasteboard the
    // canvas takes, "selectAll:" a track; every other command is enabled.
    bool validateCommand(const QString &selector) const;
    // The commands the canvas answers through the responder chain ("copy:", "paste:",
    // "selectAll:").
    const CommandTable &commandTable() const override;
    bool validateCommand(CommandItem &item) override { return validateCommand(item.selector); }

    // Attribute mode and routing ------------------------------------------------------------------
    int attributeMode() const { return myAttributeMode; }
    void setAttributeMode(int mode);
    QVariantList selectedGraphics() const;
    void setSelectedGraphics(const QVariantList &graphics);
    QVariantList selectedGraphicAttributes() const;
    void setSelectedGraphicAttributes(const QVariantList &attributes);
    QVariantList selectedGraphicEffects() const;
    void setSelectedGraphicEffects(const QVariantList &effects);

    // Zoom ----------------------------------------------------------------------------------------
    double scale() const;
    // At once; keeps the scene point at the centre of the visible area in place. A value that is
    // not finite, not above 0 or above kMaxScale is refused (logged).
    void setScale(double scale);
    void setScale(double scale, bool animate);
    void zoomInHorizontal() { setScale(scale() * kZoomStep, true); }
    void zoomInVertical() { setScale(scale() * kZoomStep, true); }
    void zoomOutHorizontal() { setScale(scale() / kZoomStep, true); }
    void zoomOutVertical() { setScale(scale() / kZoomStep, true); }
    // The running zoom animation, or null.
    TQTargetKeyValueAnimation *scaleAnimation() const { return myScaleAnimation.get(); }

    // Bindings --------------------------------------------------------------------------------------
    static QStringList exposedBindings();
    // Binds a known name through the kit with the canvas's own side (a value of the wrong type
    // is refused with a warning); an unknown name is logged as "TQCanvas Unknown binding %@" and
    // left to the kit's bindings of a view. Either way the name is recorded, so that cleanUp
    // unbinds it. Missing arguments fail an assertion.
    void bind(const QString &bindingName, Object *observableController, const QString &keyPath,
              const BindingOptions &options = {});
    void unbind(const QString &bindingName);
    QStringList bindings() const { return myBindings; }
    // Hands the canvas's own value to the bound object.
    void updateBindingsTargetForBinding(const QString &bindingName);
    bool isUpdatingBindingsTargetForBinding(const QString &bindingName) const;

    // Rendering context ---------------------------------------------------------------------------
    const Context &ciContext() const override;
    QColorSpace workingColorSpace() const override;
    PixelFormat ciFormat() const override { return myCIFormat; }
    void setCiFormat(PixelFormat format) { myCIFormat = format; }
    // The colour space frames are encoded in: the display's, else sRGB (never the linear
    // working space, which would make every frame dark).
    QColorSpace outputColorSpace() const { return myOutputColorSpace; }
    void lockImageContext() override { myLock.lock(); }
    void unlockImageContext() override { myLock.unlock(); }
    // Whether frames are encoded for the display the window is on (the exporter's canvas says no).
    virtual bool shouldUseDisplayColorSpace() const { return true; }
    // Builds a new image context from the display, the defaults and the pixel format.
    void displayProfileChanged();
    // Also rebuilds the image context.
    void setPixelFormat(const OpenGLPixelFormat &format);
    // Logs "<attribute> = <value>" for each attribute of the format (diagnostics).
    static void reportPixelFormat(const OpenGLPixelFormat &format);
    // No display of the platform reports its acceleration: the OpenGL view's default.
    static OpenGLPixelFormat defaultPixelFormat() { return OpenGLView::defaultPixelFormat(); }
    // The visible rect at the last viewport update.
    Rect lastBounds() const { return myLastBounds; }
    // Where the fragment-program limit comes from (tests inject one; null: the OpenGL context).
    static void setFragmentProgramLimitQuery(std::function<int()> query);

    // Composition -----------------------------------------------------------------------------------
    // The damaged rect of the last drawing to the screen: the asked rect made integral, grown by
    // 1 and clipped to lastBounds(); overlays draw only what it touches.
    Rect damagedRect() const { return myDamagedRect; }
    static Rect damagedRectFor(const Rect &dirty, const Rect &lastBounds);
    // The composed frame, null when no track is visible.
    const Image &image() const { return myImage; }
    void viewWillDraw() override;

    // Frame capture (TQCanvasCapture.cpp) -------------------------------------------------------
    // The composed frame without handles or labels, read back as 8-bit premultiplied RGBA, top
    // row first, rows without gaps, in the output colour space. Rendered offscreen through the
    // view's own context at any size (the canvas never moves into another window); the whole
    // bounds are drawn, so a scrolled or zoomed canvas still gives the whole scene.
    // At the frame's size, each side truncated; an empty frame gives a null bitmap.
    QImage bitmapOfCurrentFrame();
    QImage bitmapOfCurrentFrameWithSize(Size pixels);

    // Drops and copy (TQCanvasDrops.cpp) ---------------------------------------------------------
    // The pasteboard types the canvas takes, in order of preference: the first a drag offers
    // decides what the drop is (so file names win over a URL).
    static QStringList draggedTypes();
    unsigned draggingEntered(const DraggingInfo &info) override;
    bool performDragOperation(const DraggingInfo &info) override;
    // The drop's work, inside the undo group performDragOperation opens; false when it failed.
    bool insertDroppedGraphics(const DraggingInfo &info);
    // Who tells the user which dropped files could not be imported, and why (the window).
    using RefusedImportsHandler = std::function<void(const QStringList &reasons, bool nothingImported)>;
    void setRefusedImportsHandler(RefusedImportsHandler handler) { myRefusedImportsHandler = std::move(handler); }
    // The "copy:" command: the selected track's top effect (or the track) to the clipboard,
    // when exactly one track is selected.
    void copy();
    void copy(QObject *) { copy(); }
    // The "paste:" command: the clipboard's graphics on a new top track from the current
    // time, one undo step. A copied graphic comes back as it was copied (its place in the
    // scene too); anything else as a drop of it at the scene's origin would bring it.
    bool paste();
    void paste(QObject *) { paste(); }
    // The "selectAll:" command: every track is selected, and in clip mode every graphic shown.
    void selectAll(QObject *);

    // Key-value face --------------------------------------------------------------------------------
    QVariant valueForKey(const QString &key) const override;
    void setValueForKey(const QVariant &value, const QString &key) override;
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;
    QStringList keyPathsForValuesAffectingKey(const QString &key) const override;

protected:
    void prepareOpenGL() override;
    void reshape() override { myNeedsReshape = true; }
    void drawRect(const Rect &dirty) override;
    void drawRect(QPainter &painter, const Rect &dirty) override;
    bool acceptsFirstResponder() const override { return true; }
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void scheduleDisplay(const QRect *widgetRect) override;

private:
    // After a drop of a movie clip into an empty scene: the clip's size and rate for the scene?
    void askToUseVideoProperties(TQMovieClip *clip, TQGraphicsTrack *track);

    class Endpoint;
    friend class Endpoint;
    void updateMatrices();
    void drawRubberBand();
    void setCiContext(std::shared_ptr<const Context> context);
    void applyMedianFilterSwitch();
    void observeSelections(bool observe);
    void observeNotifications();
    void watchWindow();
    void stopWatchingWindow();
    void updateIfMyManagedObjectContext(const Notification &notification);
    void userDefaultsDidChange();
    void animationDidEnd(TQTargetKeyValueAnimation *animation);
    void stopScaleAnimation();
    // Composition (TQCanvasRendering.cpp): the visible tracks' images and filters, last track
    // first, and the frame kept from the last composition, whose unchanged regions are reused.
    struct ComposedLayer;
    struct ComposedFrame;
    std::vector<ComposedLayer> sceneLayers() const;
    void keepStaticLayers(std::vector<ComposedLayer> &layers, const Rect &sceneRect) const;
    Image composeLayers(const std::vector<ComposedLayer> &layers) const;
    void showComposedFrame(const Image &composed, std::vector<ComposedLayer> layers, const Rect &sceneRect, double pixelScale);
    Image backgroundImage() const;
    QColorSpace screenColorSpace() const;

    double clockNow() const;
    void startPlayback(double framesPerSecond);
    void stopPlayback();

    Image myImage;
    std::shared_ptr<ComposedFrame> myComposedFrame; // null until the first full-size frame
    QPointer<QObject> myResettingDocument; // between its will-reset and did-reset notices
    bool myIsInitialized = false;
    QPointer<QObject> myDelegate;
    std::shared_ptr<const Context> myContext;
    QColorSpace myOutputColorSpace;
    Rect myLastBounds;
    Rect myDamagedRect;
    double myCaptureScale = 0; // pixels per scene unit a running capture asks for
    PixelFormat myCIFormat = PixelFormat::ARGB8;
    std::vector<std::unique_ptr<TQCanvasTool>> myCanvasTools;
    unsigned myCurrentCanvasToolIndex = 0;
    int myAttributeMode = TQClipAttributeMode;
    QPointer<TQScene> myScene;
    // The files of the drop being performed that could not be imported, with their reasons.
    QStringList myRefusedImports;
    RefusedImportsHandler myRefusedImportsHandler;
    void noteRefusedImport(const QUrl &url, const Error &error);
    // Whether the clipboard holds a copied graphic or something a drop on the canvas takes.
    bool canPaste() const;
    // A copied graphic from the clipboard, inserted into the scene's context; null for none.
    TQGraphic *pastedCopiedGraphic() const;
    // Playback clock.
    unsigned myNumberOfDrawings = 0;
    double myLastNumberOfDrawingsResetDate = 0;
    std::unique_ptr<Timer> myPlayTimer;
    double myStartDate = 0;
    double myStartTime = 0;
    double mySpeed = 1.0;
    float myVolume = 1.0f;
    std::function<double()> myClock;
    bool myNeedsReshape = true;
    bool myIsComposing = false;
    QStringList myBindings;
    std::map<QString, Endpoint *> myEndpoints; // owned by the kit's bindings
    std::map<QString, int> myIsUpdatingBindingsTarget;
    bool myShouldDrawHandles = false;
    bool myShouldDrawLabels = false;
    bool myIsDrawingDisabled = false;
    Rect mySelectionRect;
    std::unique_ptr<TQTargetKeyValueAnimation> myScaleAnimation;
    TQSelectionManaging *mySelectionManager = nullptr;
    std::unique_ptr<FunctionObserver> mySelectionObserver;
    std::vector<QPointer<Object>> myObservedControllers;
    bool myIsObserving = false;
    QPointer<QWidget> myWatchedWindow;
    QPointer<QWindow> myScreenWindow;
    QMetaObject::Connection myScreenConnection;
    std::recursive_mutex myLock;

    // Editing (TQCanvasEditing.cpp) and overlays (TQCanvasOverlays.cpp) --------------------------
public:
    // A handle is hit within this distance of the pointer, in scene pixels at any magnification.
    static constexpr float kHandleRadius = 7.0f;
    // What a press addresses (getAttributeKeyForEvent): with `handle` one handle of the one
    // graphic in `graphics`; otherwise the graphics that a drag moves through point location 1
    // of `key` (the move key). The caller's initial values stay when nothing is selected.
    struct Hit {
        QString key;
        int pointLocation = 0;
        QVariantList graphics;
        bool hasGraphics = false;
    };
    // The attribute that moves a whole graphic: "offset" in clip mode, "origin" otherwise.
    QString moveKey() const;
    // A graphic without a move-key attribute moves whole through its frame by the frame's centre
    // handle (a rectangle, an oval, a text), or through a line's start point, which the end
    // follows; null when it has neither. Writes the handle's location.
    static TQGraphicAttribute *attributeMovingWholeGraphic(const TQGraphic *graphic, int *location);
    // Writes each selected graphic's move-key value (or what moves it whole) at the scene time.
    void moveCurrentSelectionWithPoint(Point delta);
    // Nudges of one screen pixel.
    void moveUp() { moveCurrentSelectionWithPoint(Point(0, 1 / scale())); }
    void moveDown() { moveCurrentSelectionWithPoint(Point(0, -1 / scale())); }
    void moveRight() { moveCurrentSelectionWithPoint(Point(1 / scale(), 0)); }
    void moveLeft() { moveCurrentSelectionWithPoint(Point(-1 / scale(), 0)); }
    // Moves the union of the selected graphics' images to the scene's centre.
    void alignCenter();
    // The topmost visible-or-not track whose bounds contain the point (canvas coordinates).
    TQGraphicsTrack *graphicsTrackAtPoint(Point point) const;
    static bool graphicsTrackIntersectsRect(TQGraphicsTrack *track, const Rect &rect);
    bool isAttributeHitAtPoint(const TQGraphicAttribute *attribute, Point point, int *location) const;
    bool getAttributeKeyForGraphic(const TQGraphic *graphic, Point point, QString *key, int *location) const;
    // Answers whether a handle was hit.
    bool getAttributeKeyAtPoint(Point point, Hit &hit) const;
    bool getAttributeKeyForEvent(const MouseEvent &event, Hit &hit) const { return getAttributeKeyAtPoint(locationOfEvent(event), hit); }
    // The borderless floating panel that shows coordinates at the pointer; made and shown on
    // first use, hidden and released with the canvas.
    Panel *infoWin();
    Panel *existingInfoWin() const { return myInfoWin.get(); }
    void setInfoWinText(const QString &text);
    QString infoWinText() const;
    // Handle overlays.
    static QString nameForPointLocation(int location);
    // The label of a handle, cached by text for the canvas's life, at the drawing pixel ratio
    // (its device-independent size is its size in points).
    QImage labelImageWithName(const QString &name);
    // The knob images: the "knob" resource and its grey form; null when the resource is missing.
    QImage selectedKnobImage();
    QImage knobImage();
    static QString helpText();

protected:
    void mouseDown(const MouseEvent &event) override;
    bool keyDown(const KeyEvent &event) override;
    bool doCommandBySelector(const QString &selector) override;

private:
    struct OverlayCache;
    struct OverlayCacheDeleter {
        void operator()(OverlayCache *cache) const;
    };
    // Outlines, handles, scene resize handles and help over the frame, limited to `rect`.
    void drawOverlays(const Rect &rect);
    void drawAttributeHandlesInRect(const Rect &rect);
    void drawHandlesForGraphics(const std::vector<TQGraphic *> &graphics);
    void drawPointGraphForAttribute(const TQGraphicAttribute *attribute, int location);
    void drawSceneResizeHandlesInRect(const Rect &rect);
    void drawHelp();
    // Drops the labels and help text made at another drawing pixel ratio than the canvas's now.
    void matchOverlayTextRatio();
    void drawImageAt(const QImage &image, Point origin, Size size);
    // Overlays go to OpenGL, or to the painter of a drawing on the CPU while one is set.
    void setOverlayColor(const RGBA &premultiplied);
    void strokeOverlayRect(const Rect &rect);
    void fillOverlayRect(const Rect &rect);
    std::unique_ptr<OverlayCache, OverlayCacheDeleter> myOverlayCache;
    QPainter *myOverlayPainter = nullptr;
    RGBA myOverlayColor;
    std::unique_ptr<Panel> myInfoWin;
};

} // namespace tq
