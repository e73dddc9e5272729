#pragma once
// The settings dialog of an export component: the choices its settings offer for picture and
// sound, above them the movie's still when one is given. Only the encoders the component writes
// are listed. The kit registers it with the export
// component registry when the kit is loaded, so ExportComponent::runSettingsDialog shows it.
#include "Platform/Media/ExportComponent.h"

#include <QDialog>
#include <QImage>

class QCheckBox;
class QLabel;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace tq {

class ExportSettingsDialog : public QDialog {
    Q_OBJECT
public:
    ExportSettingsDialog(const ExportComponentInfo &info, const ExportSettings &settings, QWidget *parent = nullptr);
    // The settings as shown, over those the dialog was opened with.
    ExportSettings settings() const;

    // The still of the movie being exported, scaled down to fit kStillSize; a null image hides it.
    static constexpr QSize kStillSize{320, 240};
    void setStill(const QImage &still);
    QImage still() const { return myStill; }

private:
    void updateEnabledState();

    ExportSettings myBase;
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
};

} // namespace tq
