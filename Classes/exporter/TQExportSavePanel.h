#pragma once
// The exporter's save panel: where to write the movie and how. A Qt file dialog (never the
// desktop's, so that the accessory view sits below it and tests drive it) shown as a sheet on the
// progress window, with an accessory view of the export components (the ten kinds the exporter
// supports), the templates made for the chosen component and "Settings..." for the component's
// own settings dialog, which shows the movie's current still.
//
// Whatever the user picks is applied to the open component and brought into line with the scene
// (fitExportSettingsToScene); OK turns the component and the file name into a TQExportChoice
// (exportChoiceFromComponent) and hands it to the export canvas. makeExportChoice runs the same
// code without a dialog, for tests and for a choice read from a template file.
#include "Classes/exporter/TQExportChoice.h"
#include "Classes/exporter/TQExportTemplates.h"
#include "Platform/Base/Geometry.h"

#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QPushButton;

namespace tq {

class TQExportCanvas;
class TQScene;

// Components -----------------------------------------------------------------------------------

// One entry of the components pop-up: title, tool tip, and the component it opens.
struct TQExportComponentItem {
    QString title;
    QString information;
    ComponentDescription description;
};

// Whether the exporter offers the component: a 'spit' component that can export from procedures,
// is not missing, is one of the ten supported kinds and comes from no excluded maker.
bool isOfferedExportComponent(const ExportComponentInfo &info);
// The offered components, sorted by title.
std::vector<TQExportComponentItem> exportComponentItems();

// The file types a component's movie takes: "mov" for QuickTime movies, "m4v" for the players'
// kinds, "mp4", "m4v" or "m4a" for every other. The first is the one added to a bare name.
QStringList exportFileTypes(FourCharCode subtype);
// The destination with a file type the component takes: one of them already, or the first added.
QUrl exportDestinationWithFileType(const QUrl &destination, const QStringList &fileTypes);

// Settings ---------------------------------------------------------------------------------------

// What settings are fitted to: the scene's size and whether its sound movie has sound.
struct TQExportSceneFit {
    Size size;
    bool hasSound = true;

    // The scene's size when it can be exported (finite, within the canvas's limits).
    static std::optional<TQExportSceneFit> fromScene(const TQScene *scene, bool hasSound);
};

// Applies `given` (none: the component's own settings) to the component, then limits its output
// size to the scene (a width or height of 0 or less, or beyond the scene's, becomes the scene's)
// and switches sound off when the scene has none. Settings the component refuses are an error;
// the component keeps what it had and is still fitted.
[[nodiscard]] int16_t fitExportSettingsToScene(ExportComponent &component, const AtomContainer *given,
                                 const TQExportSceneFit &scene, Error *error = nullptr);

// Choices ----------------------------------------------------------------------------------------

// The panel's OK: the open component's description and settings, the destination with a file
// type the component takes.
TQExportChoice exportChoiceFromComponent(const ExportComponent &component, const QUrl &destination);

// The choice the panel would make for `component` with `settings` (a settings container's bytes,
// as a template's "atomContainerData"; none or empty: the component's own), fitted to `scene`,
// written to `destination` (a local file; the file type is added when it lacks one). Fails with
// a clear error for a component that is not offered, settings it refuses, or a destination that
// is not a local file.
std::optional<TQExportChoice> makeExportChoice(const ComponentDescription &component,
                                               const std::optional<QByteArray> &settings,
                                               const QUrl &destination, const TQExportSceneFit &scene,
                                               Error *error = nullptr);
// The same from a template (its component and settings), as read from a template file.
std::optional<TQExportChoice> makeExportChoice(const ExportTemplate &exportTemplate, const QUrl &destination,
                                               const TQExportSceneFit &scene, Error *error = nullptr);

// The panel ---------------------------------------------------------------------------------------

class TQExportSavePanel : public QObject {
    Q_OBJECT
public:
    // Accessory view frames in points, origin lower left; the view is 430 × 58.
    static constexpr QRect kComponentsPopupFrame{0, 30, 300, 26};
    static constexpr QRect kTemplatesPopupFrame{0, 0, 300, 26};
    static constexpr QRect kSettingsButtonFrame{300, 26, 130, 32};
    static constexpr QSize kAccessoryViewSize{430, 58};
    enum AccessoryTag { kComponentsPopupTag = 1, kTemplatesPopupTag = 2, kSettingsButtonTag = 3 };

    // The panel for the canvas's scene; a child of the canvas. `sheetWindow` null: application-modal.
    TQExportSavePanel(TQExportCanvas *canvas, std::unique_ptr<TQExportTemplates> templates, QWidget *sheetWindow);
    ~TQExportSavePanel() override;

    // Where OK's choice goes; the canvas's export by default.
    void setChoiceHandler(std::function<void(const TQExportChoice &)> handler) { myChoiceHandler = std::move(handler); }
    // Whether the scene's sound movie has sound (set before begin()).
    void setSceneHasSound(bool hasSound) { mySceneHasSound = hasSound; }

    // Builds the component list, opens the selected (or default) component and shows the panel;
    // returns at once. OK hands the choice on; either end deletes the panel later.
    void begin();

    QFileDialog *panel() const { return myPanel; }
    QWidget *accessoryView() const { return myAccessoryView; }
    QComboBox *componentsPopup() const { return myComponentsPopup; }
    QComboBox *templatesPopup() const { return myTemplatesPopup; }
    QPushButton *settingsButton() const { return mySettingsButton; }
    // The component open for the current choice, or null.
    ExportComponent *exportComponent() const { return myExportComponent.get(); }
    const ComponentDescription &componentDescription() const { return myComponentDescription; }
    const QStringList &allowedFileTypes() const { return myFileTypes; }
    TQExportTemplates &templates() const { return *myTemplates; }

    // The pop-ups' and the button's actions.
    void takeExportComponentFrom();
    void updateExportTemplatePopup();
    void takeExportTemplateFrom();
    void runExportSettingsPanel();
    void updateFromSettings(const AtomContainer *settings);

    // The still the settings dialog shows: the scene's current frame at its size.
    QImage currentStill() const;

signals:
    void ended(bool accepted);

private:
    void makeAccessoryView();
    void fillComponentsPopup();
    void applyFileTypes(FourCharCode subtype);
    void proposeFileName();
    void panelDidEnd(int result);
    std::optional<QString> offerToSaveTemplate(const ExportTemplate &recent);

    QPointer<TQExportCanvas> myCanvas;
    std::unique_ptr<TQExportTemplates> myTemplates;
    QPointer<QWidget> mySheetWindow;
    QPointer<QFileDialog> myPanel;   // a child of the sheet window when there is one
    QWidget *myAccessoryView = nullptr;
    QComboBox *myComponentsPopup = nullptr;
    QComboBox *myTemplatesPopup = nullptr;
    QPushButton *mySettingsButton = nullptr;
    ComponentDescription myComponentDescription;
    std::unique_ptr<ExportComponent> myExportComponent;
    QStringList myFileTypes;
    QString myProposedFileName;
    bool mySceneHasSound = true;
    std::function<void(const TQExportChoice &)> myChoiceHandler;
};

} // namespace tq
