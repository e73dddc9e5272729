#pragma once
// The controller of the document window's canvas pane (interface file "canvas"): it wires the
// canvas to the window's selection manager and to the scene, binds the volume pop-up to the
// canvas's volume and picks its icon, keeps the canvas frame at the scene size times the zoom,
// redraws after every undo and redo, keeps the toolbar's tool selection and the canvas's
// current tool in step, and owns the Save Frame controller.
//
// Life, in this order: the window's controller makes it, adds it to the window's panes (so that
// the pane answers its playback, speed, zoom and Save Frame commands through the responder
// chain, each row with its validator), gives it the selection manager and the scene, calls
// setup; it builds the tool items of the window's toolbar through
// toolbarItemForItemIdentifier; when the window closes it calls cleanUp. The pane never owns
// the selection manager: the window does, and cleanUp drops the pointer.
#include "Classes/app/TQSaveFrameController.h"
#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/TQScene.h"
#include "Classes/selection/TQSelectionManaging.h"
#include "Classes/views/TQPopupSlider.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Object.h"
#include "Platform/Kit/Responder.h"

#include <QAbstractButton>
#include <QAction>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>

namespace tq {

inline const QString kTQCanvasPaneInterfaceName = QStringLiteral("canvas");
// The toolbar item that holds the tools as one segmented control.
inline const QString kTQCanvasToolsToolbarItemIdentifier = QStringLiteral("canvasTools");

// Zoom and speed steps of the pane's commands.
inline constexpr double kTQPaneZoomFactor = 2.0;
inline constexpr double kTQPaneSpeedFactor = 2.0;
inline constexpr double kTQPaneNormalSpeed = 1.0;
// The speeds the pane plays at: halving and doubling stop here.
inline constexpr double kTQPaneMinimumSpeed = 1.0 / 32.0;
inline constexpr double kTQPaneMaximumSpeed = 64.0;
// Zoom to fit leaves this margin inside the scroll view on every side.
inline constexpr double kTQZoomToFitInset = 1.0;
// The segmented control of the tools.
inline constexpr double kTQToolSegmentWidth = 30;
inline constexpr double kTQToolSegmentedControlExtraWidth = 20;
inline constexpr double kTQToolSegmentedControlHeight = 26;

// The speed text of the Faster and Slower titles: "1", "1/%1" below 1, else a whole number.
QString speedText(double speed);

class TQMovieCanvasController : public Object, public TQPopupSliderDelegate, public PaneResponder {
    Q_OBJECT
public:
    explicit TQMovieCanvasController(QObject *parent = nullptr);
    ~TQMovieCanvasController() override;

    // Registers the interface file's view classes with the loader (done by loadView too).
    static void registerViewClasses();
    // Loads "canvas" with `parent` as the view's parent and finds its outlets; false with
    // `error` naming what is missing.
    [[nodiscard]] bool loadView(QWidget *parent, Error *error = nullptr);
    QWidget *view() const { return myView; }
    TQCanvas *movieCanvas() const { return myCanvas; }
    void setMovieCanvas(TQCanvas *canvas) { myCanvas = canvas; }
    TQPopupSlider *volumeControl() const { return myVolumeControl; }
    // The pane's play button: a press plays or stops, and its title names what a press will do.
    QAbstractButton *stopButton() const { return myStopButton; }

    TQSelectionManaging *selectionManager() const { return mySelectionManager; }
    void setSelectionManager(TQSelectionManaging *manager) { mySelectionManager = manager; }
    TQScene *scene() const { return myScene; }
    // Detaches the canvas from the old scene and attaches it to the new one (or none).
    void setRepresentedObject(TQScene *scene);
    void setScene(TQScene *scene) { setRepresentedObject(scene); }

    void setup();
    bool isSetUp() const { return myIsSetUp; }
    // Safe twice; the destructor runs it too.
    void cleanUp();

    // Commands of the canvas, reached through the responder chain ---------------------------
    const CommandTable &commandTable() const override;
    void togglePlay(QObject *sender = nullptr);
    // Plays when the canvas is not playing.
    void play(QObject *sender = nullptr);
    void stop(QObject *sender = nullptr);
    void stepForward(QObject *sender = nullptr);
    void stepBackward(QObject *sender = nullptr);
    void rewind(QObject *sender = nullptr);
    void faster(QObject *sender = nullptr);
    void slower(QObject *sender = nullptr);
    void resetSpeedToNormal(QObject *sender = nullptr);
    void zoomIn(QObject *sender = nullptr);
    void zoomOut(QObject *sender = nullptr);
    void unzoom(QObject *sender = nullptr);
    // The magnification that shows the whole scene inside the enclosing scroll view.
    void zoomToFit(QObject *sender = nullptr);
    double fittingScale() const;

    // The canvas frame: the scene size times the magnification, at the same origin.
    void sizeMovieCanvasToScene();

    // The volume pop-up's icon: "volume_0" below 0.01, "volume_1" below 0.25, "volume_2"
    // below 0.7, else "volume_3".
    QImage imageForPopupSliderCell(const TQPopupSlider &slider) override;
    static QString volumeImageNameForValue(double volume);

    // Toolbar ---------------------------------------------------------------------------------
    // The class names of the canvas's tools, in tool order; each names its toolbar item.
    QStringList canvasToolIdentifiers() const;
    QStringList toolbarSelectableItemIdentifiers() const { return canvasToolIdentifiers(); }
    // A new item: the segmented control of all tools for "canvasTools", a tool's item for a
    // tool's class name (tagged with its index, checkable), a bare item for anything else.
    QAction *toolbarItemForItemIdentifier(const QString &identifier, QObject *parent);
    // A tool item was clicked: its tool becomes the canvas's current one.
    void toolClicked(QAction *item);
    // The tool item the toolbar shows selected.
    QString selectedToolbarItemIdentifier() const { return mySelectedToolIdentifier; }

    // Save Frame ------------------------------------------------------------------------------
    TQSaveFrameController *saveFrameController() const { return mySaveFrameController.get(); }
    // Shows Save Frame's panel as a sheet on the pane's window.
    void saveFrame(QObject *sender = nullptr);

    // Key-value face: "scene" follows "representedObject".
    QVariant valueForKey(const QString &key) const override;
    void setValueForKey(const QVariant &value, const QString &key) override;
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;
    QStringList keyPathsForValuesAffectingKey(const QString &key) const override;

signals:
    void selectedToolbarItemIdentifierChanged(const QString &identifier);

private:
    // Validators of the command rows: whether the command can run now, and its title.
    bool canStepBackward(CommandItem &item);
    bool canStepForward(CommandItem &item);
    bool canPlay(CommandItem &item);
    bool canStop(CommandItem &item);
    bool canGoSlower(CommandItem &item);
    bool canGoFaster(CommandItem &item);
    bool canResetSpeed(CommandItem &item);
    bool canUnzoom(CommandItem &item);

    void selectToolbarItemForToolIndex(unsigned index);
    void updatePlayButtonTitle();
    QString toolLocalizedName(int index) const;
    QImage toolIcon(int index) const;

    QPointer<QWidget> myView;
    QPointer<TQCanvas> myCanvas;
    QPointer<TQPopupSlider> myVolumeControl;
    QPointer<QAbstractButton> myStopButton;
    std::unique_ptr<TQSaveFrameController> mySaveFrameController;
    TQSelectionManaging *mySelectionManager = nullptr;
    QPointer<TQScene> myScene;
    std::unique_ptr<FunctionObserver> mySceneObserver;
    std::unique_ptr<FunctionObserver> myToolIndexObserver;
    QPointer<TQCanvas> myObservedCanvas;
    QList<QPointer<QAction>> myToolItems;
    QString mySelectedToolIdentifier;
    bool myIsSetUp = false;
};

} // namespace tq
