#pragma once
// The settings dialog of an export component: the interface file "exportSettingsDialog" with
// the choices its settings offer for picture and sound, above them the movie's still when one
// is given, translated by the bundle's strings table. Only the encoders the component writes
// are listed. The kit registers it with the export component registry when the kit is loaded,
// so ExportComponent::runSettingsDialog shows it, run modally as the kit runs every dialog.
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Error.h"
#include "Platform/Media/ExportComponent.h"

#include <QDialog>
#include <QImage>

class QCheckBox;
class QLabel;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QDialogButtonBox;

namespace tq {

class ExportSettingsDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString kInterfaceName = QStringLiteral("exportSettingsDialog");

    // Loads the interface file of `bundle`; a file or outlet that is missing leaves the dialog
    // empty, with loadError() saying why.
    ExportSettingsDialog(const ExportComponentInfo &info, const ExportSettings &settings, QWidget *parent = nullptr,
                         const Bundle &bundle = Bundle::main());
    bool isLoaded() const { return myLoadError.isNull(); }
    const Error &loadError() const { return myLoadError; }
    // The settings as shown, over those the dialog was opened with.
    ExportSettings settings() const;

    // The still of the movie being exported, scaled down to fit kStillSize; a null image hides it.
    static constexpr QSize kStillSize{320, 240};
    void setStill(const QImage &still);
    QImage still() const { return myStill; }

private:
    bool loadInterfaceFile(const Bundle &bundle);
    void fill(const ExportComponentInfo &info, const ExportSettings &settings, const Bundle &bundle);
    void updateEnabledState();

    ExportSettings myBase;
    Error myLoadError;
    QImage myStill;
    QLabel *myStillView = nullptr;
    QCheckBox *myVideoEnabled = nullptr;
    QComboBox *myVideoCodec = nullptr;
    QSpinBox *myWidth = nullptr;
    QSpinBox *myHeight = nullptr;
    QComboBox *myScaling = nullptr;
    QDoubleSpinBox *myFrameRate = nullptr;
    QSpinBox *myKeyFrameRate = nullptr;
    QComboBox *myQuality = nullptr;
    QSpinBox *myVideoBitRate = nullptr;
    QCheckBox *mySoundEnabled = nullptr;
    QComboBox *mySoundFormat = nullptr;
    QComboBox *mySampleRate = nullptr;
    QSpinBox *myChannels = nullptr;
    QSpinBox *mySoundBitRate = nullptr;
    QDialogButtonBox *myButtons = nullptr;
};

} // namespace tq
