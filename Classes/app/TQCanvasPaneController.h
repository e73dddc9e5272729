#pragma once
// The controller of the document window's canvas pane (interface file "canvas"): it wires the
// canvas to the window's selection manager and to the scene, binds the volume pop-up to the
// canvas's volume and picks its icon, keeps the canvas frame at the scene size times the zoom,
// redraws after every undo and redo, keeps the toolbar's tool selection and the canvas's
// current tool in step, and saves the current frame as an image file (TQSaveFrame.cpp).
//
// Life, in this order: the window's controller makes it (makePane), gives it the selection
// manager and the scene, calls setup; it forwards its playback, speed, zoom and Save Frame
// commands (also listed in commandTable) and builds the tool items of its toolbar through
// toolbarItemForItemIdentifier; when the window closes it calls cleanUp. The pane never owns
// the selection manager: the window does, and cleanUp drops the pointer.
#include "Classes/app/TQPopupSlider.h"
#include "Classes/canvas/TQCanvas.h"
#include "Classes/canvas/TQSelectionManaging.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Object.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Kit/Responder.h"

#include <QAbstractButton>
#include <QAction>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>

namespace tq {

class TQSaveFramePanel;

inline const QString kTQCanvasPaneInterfaceName = QStringLiteral("canvas");
inline const QString kTQExportFrameAccessoryInterfaceName = QStringLiteral("exportFrameAccessoryView");
// The toolbar item that holds the tools as one segmented control.
inline const QString kTQCanvasToolsToolbarItemIdentifier = QStringLiteral("canvasTools");

// Zoom and speed steps of the pane's commands.
inline constexpr double kTQPaneZoomFactor = 2.0;
inline constexpr double kTQPaneSpeedFactor = 2.0;
inline constexpr double kTQPaneNormalSpeed = 1.0;
// Zoom to fit leaves this margin inside the scroll view on every side.
inline constexpr double kTQZoomToFitInset = 1.0;
// The segmented control of the tools.
inline constexpr double kTQToolSegmentWidth = 30;
inline constexpr double kTQToolSegmentedControlExtraWidth = 20;
inline constexpr double kTQToolSegmentedControlHeight = 26;

// Save Frame's formats (the bitmap file types) and TIFF compressions.
inline constexpr unsigned kTQTiffCompressionNone = 1;
inline constexpr unsigned kTQTiffCompressionLZW = 5;
inline constexpr unsigned kTQTiffCompressionPackBits = 32773;
inline constexpr unsigned kTQDefaultExportFrameCodecType = 5; // JPEG 2000
inline constexpr unsigned kTQDefaultExportFrameTiffCompression = kTQTiffCompressionLZW;
inline constexpr float kTQDefaultExportFrameQuality = 0.9f;
inline const QString kTQCompressionSettingsIdentifier = QStringLiteral("compression");
inline const QString kTQQualitySettingsIdentifier = QStringLiteral("quality");
inline const QString kTQEmptySettingsIdentifier = QStringLiteral("empty");

class TQCanvasPaneController : public Object, public TQPopupSliderDelegate, public CommandResponder {
    Q_OBJECT
public:
    explicit TQCanvasPaneController(QObject *parent = nullptr);
    ~TQCanvasPaneController() override;

    // Registers the interface file's view classes with the loader (done by loadView too).
    static void registerViewClasses();
    // Loads "canvas" with `parent` as the view's parent and finds its outlets; false with
    // `error` naming what is missing.
    bool loadView(QWidget *parent, Error *error = nullptr);
    QWidget *view() const { return myView; }
    TQCanvas *movieCanvas() const { return myCanvas; }
    void setMovieCanvas(TQCanvas *canvas) { myCanvas = canvas; }
    TQPopupSlider *volumeControl() const { return myVolumeControl; }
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

    // Commands, forwarded to the canvas -----------------------------------------------------
    const CommandTable &commandTable() const override;
    void togglePlay(QObject *sender = nullptr);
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

    // Save Frame (TQSaveFrame.cpp) -------------------------------------------------------------
    // The image formats and TIFF compressions, as lists of {"type", "name"}, made anew each time.
    static QVariantList availableImageCodecTypes();
    static QVariantList tiffCompressionTypes();
    unsigned imageCodecType() const { return myExportFrameCodecType; }
    // Also restricts the save panel to the format's extensions (any for an unknown code).
    void setImageCodecType(unsigned code);
    // "compression" for TIFF, "quality" for JPEG and JPEG 2000, "empty" otherwise.
    QString imageCodecSettingsIdentifier() const;
    float imageCompressionQuality() const { return myExportFrameQuality; }
    void setImageCompressionQuality(float quality);
    unsigned tiffCompressionType() const { return myExportFrameTiffCompression; }
    void setTiffCompressionType(unsigned code);
    // Loaded on first use from "exportFrameAccessoryView", bound to this controller.
    QWidget *exportFrameAccessoryView();
    // Shows the save panel as a sheet on the pane's window.
    void saveFrame(QObject *sender = nullptr);
    // The sheet's end: on OK the current frame is written to `path` aside and renamed into
    // place, so that a failed write leaves an earlier file whole; a failure is presented.
    void saveFramePanelDidEnd(bool ok, const QString &path);
    // Tests make their own panel and see the errors.
    void setSavePanelFactory(std::function<std::unique_ptr<TQSaveFramePanel>()> factory) { mySavePanelFactory = std::move(factory); }
    void setErrorPresenter(std::function<void(const Error &)> presenter) { myErrorPresenter = std::move(presenter); }
    TQSaveFramePanel *saveFrameSavePanel() const { return mySavePanel.get(); }

    // Key-value face of the accessory view's bindings.
    QVariant valueForKey(const QString &key) const override;
    void setValueForKey(const QVariant &value, const QString &key) override;
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;
    // "scene" follows "representedObject", the settings identifier the format.
    QStringList keyPathsForValuesAffectingKey(const QString &key) const override;

signals:
    void selectedToolbarItemIdentifierChanged(const QString &identifier);

private:
    void selectToolbarItemForToolIndex(unsigned index);
    void presentError(const Error &error);
    void emptyAccessoryView();
    void showSettingsForCodec();
    QString toolLocalizedName(int index) const;
    QImage toolIcon(int index) const;

    QPointer<QWidget> myView;
    QPointer<TQCanvas> myCanvas;
    QPointer<TQPopupSlider> myVolumeControl;
    QPointer<QAbstractButton> myStopButton;
    QPointer<QWidget> myExportFrameAccessoryView;
    unsigned myExportFrameCodecType = kTQDefaultExportFrameCodecType;
    unsigned myExportFrameTiffCompression = kTQDefaultExportFrameTiffCompression;
    float myExportFrameQuality = kTQDefaultExportFrameQuality;
    std::unique_ptr<TQSaveFramePanel> mySavePanel;
    std::function<std::unique_ptr<TQSaveFramePanel>()> mySavePanelFactory;
    std::function<void(const Error &)> myErrorPresenter;
    std::unique_ptr<Alert> myErrorAlert; // the sheet showing the last failure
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
