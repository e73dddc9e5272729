#include "Platform/Kit/ExportSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tq {

namespace {

QString codecTitle(FourCharCode codec)
{
    switch (codec) {
    case kCodecH264: return ExportSettingsDialog::tr("H.264");
    case kCodecMPEG4: return ExportSettingsDialog::tr("MPEG-4 Video");
    case kCodecProRes: return ExportSettingsDialog::tr("ProRes 422");
    case kCodecMotionJPEG: return ExportSettingsDialog::tr("Photo - JPEG");
    case kCodecPNG: return ExportSettingsDialog::tr("PNG");
    case kCodecAnimation: return ExportSettingsDialog::tr("Animation");
    case kSoundFormatAAC: return ExportSettingsDialog::tr("AAC");
    case kSoundFormatPCM: return ExportSettingsDialog::tr("Linear PCM");
    case kSoundFormatALAC: return ExportSettingsDialog::tr("Apple Lossless");
    default: return fourCharCodeString(codec);
    }
}

void selectData(QComboBox *box, uint32_t value)
{
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

ExportSettingsDialog::ExportSettingsDialog(const ExportComponentInfo &info, const ExportSettings &s, QWidget *parent)
    : QDialog(parent), myBase(s)
{
    setWindowTitle(tr("%1 Settings").arg(info.name));
    auto *layout = new QVBoxLayout(this);
    myStillView = new QLabel(this);
    myStillView->setObjectName("still");
    myStillView->setAlignment(Qt::AlignCenter);
    myStillView->hide();
    layout->addWidget(myStillView, 0, Qt::AlignHCenter);

    auto *video = new QGroupBox(tr("Video"), this);
    auto *videoForm = new QFormLayout(video);
    myVideoEnabled = new QCheckBox(tr("Export video"), video);
    myVideoEnabled->setObjectName("videoEnabled");
    myVideoEnabled->setChecked(s.videoEnabled && !info.videoCodecs.isEmpty());
    myVideoEnabled->setEnabled(!info.videoCodecs.isEmpty());
    videoForm->addRow(myVideoEnabled);
    myVideoCodec = new QComboBox(video);
    myVideoCodec->setObjectName("videoCodec");
    for (FourCharCode codec : info.videoCodecs)
        myVideoCodec->addItem(codecTitle(codec), codec);
    selectData(myVideoCodec, s.videoCodec);
    videoForm->addRow(tr("Compression:"), myVideoCodec);
    myWidth = new QSpinBox(video);
    myWidth->setObjectName("width");
    myHeight = new QSpinBox(video);
    myHeight->setObjectName("height");
    for (QSpinBox *box : {myWidth, myHeight}) {
        box->setRange(0, 16384);
        box->setSpecialValueText(tr("Current"));
    }
    myWidth->setValue(s.width);
    myHeight->setValue(s.height);
    videoForm->addRow(tr("Width:"), myWidth);
    videoForm->addRow(tr("Height:"), myHeight);
    myScaling = new QComboBox(video);
    myScaling->setObjectName("scaling");
    myScaling->addItem(tr("Fit within size"), kScaleFit);
    myScaling->addItem(tr("Letterbox"), kScaleLetterbox);
    myScaling->addItem(tr("Crop"), kScaleTrim);
    selectData(myScaling, s.scalingMode);
    videoForm->addRow(tr("Scaling:"), myScaling);
    myFrameRate = new QDoubleSpinBox(video);
    myFrameRate->setObjectName("frameRate");
    myFrameRate->setRange(0, 120);
    myFrameRate->setDecimals(3);
    myFrameRate->setSpecialValueText(tr("Current"));
    myFrameRate->setValue(s.frameRate);
    videoForm->addRow(tr("Frames per second:"), myFrameRate);
    myKeyFrameRate = new QSpinBox(video);
    myKeyFrameRate->setObjectName("keyFrameRate");
    myKeyFrameRate->setRange(0, 10000);
    myKeyFrameRate->setSpecialValueText(tr("Automatic"));
    myKeyFrameRate->setValue(s.keyFrameRate);
    videoForm->addRow(tr("Key frame every:"), myKeyFrameRate);
    myQuality = new QComboBox(video);
    myQuality->setObjectName("quality");
    myQuality->addItem(tr("Low"), kQualityLow);
    myQuality->addItem(tr("Medium"), kQualityNormal);
    myQuality->addItem(tr("High"), kQualityHigh);
    myQuality->addItem(tr("Best"), kQualityLossless);
    selectData(myQuality, s.spatialQuality >= kQualityLossless ? kQualityLossless : s.spatialQuality >= kQualityHigh ? kQualityHigh
                          : s.spatialQuality >= kQualityNormal ? kQualityNormal : kQualityLow);
    videoForm->addRow(tr("Quality:"), myQuality);
    myVideoBitRate = new QSpinBox(video);
    myVideoBitRate->setObjectName("videoBitRate");
    myVideoBitRate->setRange(0, 500000);
    myVideoBitRate->setSuffix(tr(" kbit/s"));
    myVideoBitRate->setSpecialValueText(tr("Automatic"));
    myVideoBitRate->setValue(int(s.videoDataRate * 8 / 1000));
    videoForm->addRow(tr("Data rate:"), myVideoBitRate);
    layout->addWidget(video);

    auto *sound = new QGroupBox(tr("Sound"), this);
    auto *soundForm = new QFormLayout(sound);
    mySoundEnabled = new QCheckBox(tr("Export sound"), sound);
    mySoundEnabled->setObjectName("soundEnabled");
    mySoundEnabled->setChecked(s.soundEnabled);
    soundForm->addRow(mySoundEnabled);
    mySoundFormat = new QComboBox(sound);
    mySoundFormat->setObjectName("soundFormat");
    for (FourCharCode format : info.soundFormats)
        mySoundFormat->addItem(codecTitle(format), format);
    selectData(mySoundFormat, s.soundFormat);
    soundForm->addRow(tr("Format:"), mySoundFormat);
    mySampleRate = new QComboBox(sound);
    mySampleRate->setObjectName("sampleRate");
    for (int rate : {22050, 32000, 44100, 48000, 96000})
        mySampleRate->addItem(tr("%1 kHz").arg(rate / 1000.0, 0, 'f', rate % 1000 ? 3 : 0), rate);
    selectData(mySampleRate, uint32_t(s.sampleRate));
    soundForm->addRow(tr("Rate:"), mySampleRate);
    myChannels = new QSpinBox(sound);
    myChannels->setObjectName("channels");
    myChannels->setRange(1, 8);
    myChannels->setValue(s.channels);
    soundForm->addRow(tr("Channels:"), myChannels);
    mySoundBitRate = new QSpinBox(sound);
    mySoundBitRate->setObjectName("soundBitRate");
    mySoundBitRate->setRange(32, 512);
    mySoundBitRate->setSuffix(tr(" kbit/s"));
    mySoundBitRate->setValue(s.soundBitRate / 1000);
    soundForm->addRow(tr("Bit rate:"), mySoundBitRate);
    layout->addWidget(sound);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    for (QCheckBox *box : {myVideoEnabled, mySoundEnabled})
        connect(box, &QCheckBox::toggled, this, &ExportSettingsDialog::updateEnabledState);
    connect(mySoundFormat, &QComboBox::currentIndexChanged, this, &ExportSettingsDialog::updateEnabledState);
    updateEnabledState();
}

void ExportSettingsDialog::setStill(const QImage &still)
{
    myStill = still;
    if (still.isNull()) {
        myStillView->clear();
        myStillView->hide();
        return;
    }
    const QSize shown = still.size().boundedTo(kStillSize) == still.size() ? still.size() : still.size().scaled(kStillSize, Qt::KeepAspectRatio);
    myStillView->setPixmap(QPixmap::fromImage(still.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    myStillView->setFixedSize(shown);
    myStillView->show();
}

void ExportSettingsDialog::updateEnabledState()
{
    const bool video = myVideoEnabled->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{myVideoCodec, myWidth, myHeight, myScaling, myFrameRate,
                                                       myKeyFrameRate, myQuality, myVideoBitRate})
        w->setEnabled(video);
    const bool sound = mySoundEnabled->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{mySoundFormat, mySampleRate, myChannels})
        w->setEnabled(sound);
    mySoundBitRate->setEnabled(sound && mySoundFormat->currentData().toUInt() == kSoundFormatAAC);
}

ExportSettings ExportSettingsDialog::settings() const
{
    ExportSettings s = myBase;
    s.videoEnabled = myVideoEnabled->isChecked();
    if (myVideoCodec->count() > 0)
        s.videoCodec = myVideoCodec->currentData().toUInt();
    s.width = myWidth->value();
    s.height = myHeight->value();
    s.hasScalingMode = true;
    s.scalingMode = myScaling->currentData().toUInt();
    s.frameRate = myFrameRate->value();
    s.keyFrameRate = myKeyFrameRate->value();
    s.spatialQuality = myQuality->currentData().toUInt();
    s.videoDataRate = int64_t(myVideoBitRate->value()) * 1000 / 8;
    s.soundEnabled = mySoundEnabled->isChecked();
    if (s.soundEnabled && s.soundEnabledValue == 0)
        s.soundEnabledValue = kSoundAAC;
    if (mySoundFormat->count() > 0)
        s.soundFormat = mySoundFormat->currentData().toUInt();
    s.sampleRate = mySampleRate->currentData().toInt();
    s.channels = myChannels->value();
    s.soundBitRate = mySoundBitRate->value() * 1000;
    return s;
}

namespace {

std::optional<ExportSettings> runDialog(const ExportComponentInfo &info, const ExportSettings &settings, QWidget *parent)
{
    ExportSettingsDialog dialog(info, settings, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.settings();
}

// Loading the kit registers the dialog: every program with windows links the kit.
const bool gDialogRegistered = [] {
    ExportComponentRegistry::setSettingsDialogRunner(runDialog);
    return true;
}();

} // namespace

} // namespace tq
