/*
 * Shows a component's picture and sound export choices in a dialog and returns them as an
 * ExportSettings. The constructor keeps the incoming settings in myBase, loads the interface file,
 * binds its widgets to members by outlet name and fills them; settings() goes the other way,
 * laying the widgets' values over myBase. A null myLoadError marks a successful load. fill() and
 * updateEnabledState() use the outlets unchecked, so they may run only after that. During static
 * initialisation runDialog() is handed to the export component registry, which makes it the way in
 * from outside.
 */
#include "Platform/Kit/ExportSettingsDialog.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/Panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPixmap>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tq {

namespace {

// The encoders' titles, as the strings table knows them.
QString codecTitle(FourCharCode codec)
{
    switch (codec) {
    case kCodecH264: return QStringLiteral("H.264");
    case kCodecMPEG4: return QStringLiteral("MPEG-4 Video");
    case kCodecProRes: return QStringLiteral("ProRes 422");
    case kCodecMotionJPEG: return QStringLiteral("Photo - JPEG");
    case kCodecPNG: return QStringLiteral("PNG");
    case kCodecAnimation: return QStringLiteral("Animation");
    case kSoundFormatAAC: return QStringLiteral("AAC");
    case kSoundFormatPCM: return QStringLiteral("Linear PCM");
    case kSoundFormatALAC: return QStringLiteral("Apple Lossless");
    default: return fourCharCodeString(codec);
    }
}

// The values of the interface file's fixed pop-up items, in their order there.
constexpr FourCharCode kScalingModes[] = {kScaleFit, kScaleLetterbox, kScaleTrim};
constexpr uint32_t kQualities[] = {kQualityLow, kQualityNormal, kQualityHigh, kQualityLossless};
constexpr int kSampleRates[] = {22050, 32000, 44100, 48000, 96000};

// Pairs values with the items the box already has, by position, so reordering the items in the
// interface file means reordering the array too. Surplus values are dropped, and an item beyond
// the last value gets no data here.
template <typename Values>
void setItemData(QComboBox *box, const Values &values)
{
    int index = 0;
    for (const auto value : values)
        if (index < box->count())
            box->setItemData(index++, uint32_t(value));
}

// A value the box does not hold leaves the current item alone, and settings() will then return
// that item's data. A sample rate of 11025, for instance, is not in kSampleRates, so accepting the
// dialog replaces it.
void selectData(QComboBox *box, uint32_t value)
{
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

ExportSettingsDialog::ExportSettingsDialog(const ExportComponentInfo &info, const ExportSettings &s, QWidget *parent, const Bundle &bundle)
    : QDialog(parent), myBase(s)
{
    // The pattern is translated before the name goes in, so a translation can put the name
    // wherever its grammar wants it.
    setWindowTitle(localizedString(bundle, QStringLiteral("%@ Settings")).replace(QLatin1String("%@"), info.name));
    // fill() dereferences the outlets, so a failed load has to stop here. What remains is an empty
    // dialog whose settings() returns s unchanged.
    if (!loadInterfaceFile(bundle)) {
        logWarning(myLoadError.localizedDescription());
        return;
    }
    fill(info, s, bundle);
}

bool ExportSettingsDialog::loadInterfaceFile(const Bundle &bundle)
{
    InterfaceLoader loader(bundle);
    QWidget *view = loader.loadInterface(kInterfaceName, this, &myLoadError);
    if (!view)
        return false;
    if (!findOutlets(view, kInterfaceName,
                     {outlet(QStringLiteral("still"), myStillView), outlet(QStringLiteral("videoEnabled"), myVideoEnabled),
                      outlet(QStringLiteral("videoCodec"), myVideoCodec), outlet(QStringLiteral("width"), myWidth),
                      outlet(QStringLiteral("height"), myHeight), outlet(QStringLiteral("scaling"), myScaling),
                      outlet(QStringLiteral("frameRate"), myFrameRate), outlet(QStringLiteral("keyFrameRate"), myKeyFrameRate),
                      outlet(QStringLiteral("quality"), myQuality), outlet(QStringLiteral("videoBitRate"), myVideoBitRate),
                      outlet(QStringLiteral("soundEnabled"), mySoundEnabled), outlet(QStringLiteral("soundFormat"), mySoundFormat),
                      outlet(QStringLiteral("sampleRate"), mySampleRate), outlet(QStringLiteral("channels"), myChannels),
                      outlet(QStringLiteral("soundBitRate"), mySoundBitRate), outlet(QStringLiteral("buttons"), myButtons)},
                     &myLoadError)) {
        // The widgets found so far die with the view, so the members that already point at them
        // must be cleared. setStill() relies on this: it tests myStillView before drawing.
        delete view;
        // Nothing half-found stays pointed at.
        myStillView = nullptr;
        myVideoEnabled = mySoundEnabled = nullptr;
        myVideoCodec = myScaling = myQuality = mySoundFormat = mySampleRate = nullptr;
        myWidth = myHeight = myKeyFrameRate = myVideoBitRate = myChannels = mySoundBitRate = nullptr;
        myFrameRate = nullptr;
        myButtons = nullptr;
        return false;
    }
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view);
    return true;
}

// Values go in first and the signals are connected last, so updateEnabledState() does not run over
// half-filled boxes; the single call at the end sets the initial state.
void ExportSettingsDialog::fill(const ExportComponentInfo &info, const ExportSettings &s, const Bundle &bundle)
{
    const auto text = [&bundle](const QString &english) { return localizedString(bundle, english); };
    myStillView->hide();
    // A component without video codecs gets the box unchecked and disabled, which through
    // updateEnabledState() keeps the other video controls off as well.
    myVideoEnabled->setChecked(s.videoEnabled && !info.videoCodecs.isEmpty());
    myVideoEnabled->setEnabled(!info.videoCodecs.isEmpty());
    for (FourCharCode codec : info.videoCodecs)
        myVideoCodec->addItem(text(codecTitle(codec)), codec);
    selectData(myVideoCodec, s.videoCodec);
    // Qt shows the special text instead of the number while a spin box stands at its minimum. The
    // minimum is not set here, so it has to come from the interface file or Qt's default.
    for (QSpinBox *box : {myWidth, myHeight})
        box->setSpecialValueText(text(QStringLiteral("Current")));
    myWidth->setValue(s.width);
    myHeight->setValue(s.height);
    setItemData(myScaling, kScalingModes);
    selectData(myScaling, s.scalingMode);
    myFrameRate->setSpecialValueText(text(QStringLiteral("Current")));
    myFrameRate->setValue(s.frameRate);
    myKeyFrameRate->setSpecialValueText(text(QStringLiteral("Automatic")));
    myKeyFrameRate->setValue(s.keyFrameRate);
    setItemData(myQuality, kQualities);
    // Rounds down to the nearest of the four steps, the lowest also taking what lies below it. A
    // quality between kQualityNormal and kQualityHigh shows as normal, and settings() then returns
    // exactly kQualityNormal.
    selectData(myQuality, s.spatialQuality >= kQualityLossless ? kQualityLossless : s.spatialQuality >= kQualityHigh ? kQualityHigh
                          : s.spatialQuality >= kQualityNormal ? kQualityNormal : kQualityLow);
    const QString kilobits = text(QStringLiteral(" kbit/s"));
    myVideoBitRate->setSuffix(kilobits);
    myVideoBitRate->setSpecialValueText(text(QStringLiteral("Automatic")));
    // Bytes per second become kilobits per second: 250000 * 8 / 1000 shows 2000. The fraction is
    // cut off, so 100 bytes per second becomes 0.
    myVideoBitRate->setValue(int(s.videoDataRate * 8 / 1000));

    mySoundEnabled->setChecked(s.soundEnabled);
    for (FourCharCode format : info.soundFormats)
        mySoundFormat->addItem(text(codecTitle(format)), format);
    selectData(mySoundFormat, s.soundFormat);
    // Whole kilohertz are shown without decimals, others with three: 48000 gives "48 kHz" and
    // 22050 gives "22.050 kHz", before translation.
    for (int rate : kSampleRates)
        mySampleRate->addItem(text(QStringLiteral("%@ kHz")).replace(QLatin1String("%@"), QString::number(rate / 1000.0, 'f', rate % 1000 ? 3 : 0)),
                              rate);
    selectData(mySampleRate, uint32_t(s.sampleRate));
    myChannels->setValue(s.channels);
    mySoundBitRate->setSuffix(kilobits);
    mySoundBitRate->setValue(s.soundBitRate / 1000);

    connect(myButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(myButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QCheckBox *box : {myVideoEnabled, mySoundEnabled})
        connect(box, &QCheckBox::toggled, this, &ExportSettingsDialog::updateEnabledState);
    connect(mySoundFormat, &QComboBox::currentIndexChanged, this, &ExportSettingsDialog::updateEnabledState);
    updateEnabledState();
}

// The image is kept even when the dialog failed to load, so still() returns it either way.
void ExportSettingsDialog::setStill(const QImage &still)
{
    myStill = still;
    if (!myStillView)
        return;
    if (still.isNull()) {
        myStillView->clear();
        myStillView->hide();
        return;
    }
    // Only an image too large in either direction is scaled: 1920x1080 becomes 320x180, while
    // 100x80 keeps its size and is not blown up.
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
    // The bit rate applies to AAC alone, which is why a change of sound format also leads here. An
    // empty format box yields 0 as its data and leaves the field disabled.
    mySoundBitRate->setEnabled(sound && mySoundFormat->currentData().toUInt() == kSoundFormatAAC);
}

ExportSettings ExportSettingsDialog::settings() const
{
    // Starting from myBase carries over the fields that have no control in the dialog.
    ExportSettings s = myBase;
    if (!isLoaded())
        return s;
    s.videoEnabled = myVideoEnabled->isChecked();
    // With no codecs listed there is no current data, and reading it would overwrite the stored
    // codec with 0. The sound format below is guarded in the same way.
    if (myVideoCodec->count() > 0)
        s.videoCodec = myVideoCodec->currentData().toUInt();
    s.width = myWidth->value();
    s.height = myHeight->value();
    s.hasScalingMode = true;
    s.scalingMode = myScaling->currentData().toUInt();
    s.frameRate = myFrameRate->value();
    s.keyFrameRate = myKeyFrameRate->value();
    s.spatialQuality = myQuality->currentData().toUInt();
    // Reverses the conversion in fill(): 2000 kbit/s gives 250000 bytes per second. Widening comes
    // before the multiplication, since 3000000 * 1000 would overflow a 32-bit int.
    s.videoDataRate = int64_t(myVideoBitRate->value()) * 1000 / 8;
    s.soundEnabled = mySoundEnabled->isChecked();
    // Sound switched on needs a non-zero soundEnabledValue; one that is already set is kept.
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

// A failed load and a cancelled dialog both come back as nullopt, so the caller cannot tell them
// apart; the load error has been logged by the constructor.
std::optional<ExportSettings> runDialog(const ExportComponentInfo &info, const ExportSettings &settings, QWidget *parent)
{
    ExportSettingsDialog dialog(info, settings, parent);
    if (!dialog.isLoaded() || runModalDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.settings();
}

// Loading the kit registers the dialog: every program with windows links the kit.
const bool gDialogRegistered = [] {
    // Static initialisation has no fixed order between source files and may come before
    // QApplication exists, so only the function is passed on and no widget is made here.
    ExportComponentRegistry::setSettingsDialogRunner(runDialog);
    return true;
}();

} // namespace

} // namespace tq
