#pragma once
// Save Frame: writes the canvas's current frame as an image file, in the format and with the
// settings chosen in the save panel's accessory view ("exportFrameAccessoryView", bound to this
// controller). The frame is captured at the scene's pixel size whatever the zoom, encoded by the
// image layer and written aside and renamed into place, so that a failed write leaves an
// earlier file whole; every failure is presented on the window.
//
// The canvas pane owns one and hands it the canvas and the window of each Save Frame.
#include "Classes/canvas/TQCanvas.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/Object.h"
#include "Platform/Kit/Panel.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace tq {

inline const QString kTQExportFrameAccessoryInterfaceName = QStringLiteral("exportFrameAccessoryView");

// The formats (the bitmap file types) and TIFF compressions.
inline constexpr unsigned kTQTiffCompressionNone = 1;
inline constexpr unsigned kTQTiffCompressionLZW = 5;
inline constexpr unsigned kTQTiffCompressionPackBits = 32773;
inline constexpr unsigned kTQDefaultExportFrameCodecType = 5; // JPEG 2000
inline constexpr unsigned kTQDefaultExportFrameTiffCompression = kTQTiffCompressionLZW;
inline constexpr float kTQDefaultExportFrameQuality = 0.9f;
inline const QString kTQCompressionSettingsIdentifier = QStringLiteral("compression");
inline const QString kTQQualitySettingsIdentifier = QStringLiteral("quality");
inline const QString kTQEmptySettingsIdentifier = QStringLiteral("empty");

// Save Frame's save panel. The controller talks to it through this interface, so that tests
// answer it without a dialog; the program's own is Qt's file dialog (not the desktop's, so that
// the accessory view can sit below it), shown as a window-modal sheet.
class TQSaveFramePanel {
public:
    virtual ~TQSaveFramePanel();
    // Shown below the panel's own controls; the panel does not take it over.
    virtual void setAccessoryView(QWidget *view) = 0;
    // File name extensions without dots, the first proposed; empty allows any.
    virtual void setAllowedFileTypes(const QStringList &extensions) = 0;
    virtual QStringList allowedFileTypes() const = 0;
    // Returns at once; `completion` hears whether the user chose OK, and the file.
    virtual void beginSheet(QWidget *window, std::function<void(bool ok, const QString &path)> completion) = 0;
};

std::unique_ptr<TQSaveFramePanel> TQMakeSaveFramePanel();

class TQSaveFrameController : public Object {
    Q_OBJECT
public:
    explicit TQSaveFrameController(QObject *parent = nullptr);
    ~TQSaveFrameController() override;

    // The canvas whose frame is saved (null: none, and a save says it could not capture).
    void setMovieCanvas(TQCanvas *canvas) { myCanvas = canvas; }
    TQCanvas *movieCanvas() const { return myCanvas; }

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
    // Back to the default format and settings.
    void resetSettings();

    // Loaded on first use from "exportFrameAccessoryView", bound to this controller.
    QWidget *exportFrameAccessoryView();
    // Shows the save panel as a sheet on `window`.
    void saveFrame(QWidget *window);
    // The sheet's end: on OK the current frame is written to `path`; a failure is presented.
    void saveFramePanelDidEnd(bool ok, const QString &path);
    // Lets go of the panel and empties the accessory view (the pane's clean-up); safe twice.
    void cleanUp();

    // Tests make their own panel and see the errors.
    void setSavePanelFactory(std::function<std::unique_ptr<TQSaveFramePanel>()> factory) { mySavePanelFactory = std::move(factory); }
    void setErrorPresenter(std::function<void(const Error &)> presenter) { myErrorPresenter = std::move(presenter); }
    TQSaveFramePanel *saveFrameSavePanel() const { return mySavePanel.get(); }

    // Key-value face of the accessory view's bindings.
    QVariant valueForKey(const QString &key) const override;
    void setValueForKey(const QVariant &value, const QString &key) override;
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;
    // The settings identifier follows the format.
    QStringList keyPathsForValuesAffectingKey(const QString &key) const override;

private:
    void presentError(const Error &error);
    void emptyAccessoryView();
    void showSettingsForCodec();

    QPointer<TQCanvas> myCanvas;
    QPointer<QWidget> myWindow; // of the last sheet
    QPointer<QWidget> myExportFrameAccessoryView;
    unsigned myExportFrameCodecType = kTQDefaultExportFrameCodecType;
    unsigned myExportFrameTiffCompression = kTQDefaultExportFrameTiffCompression;
    float myExportFrameQuality = kTQDefaultExportFrameQuality;
    std::unique_ptr<TQSaveFramePanel> mySavePanel;
    std::function<std::unique_ptr<TQSaveFramePanel>()> mySavePanelFactory;
    std::function<void(const Error &)> myErrorPresenter;
    std::unique_ptr<Alert> myErrorAlert; // the sheet showing the last failure
};

} // namespace tq
