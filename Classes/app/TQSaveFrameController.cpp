/*
 * Saves the canvas's current frame as an image file, with the format, TIFF compression and quality
 * chosen in an accessory view below the save panel's controls. saveFrame makes the panel when
 * there is none and shows it as a sheet; the sheet's answer leads to the capture and the write.
 * Key-value bindings tie the view's controls to three settings fields, so a choice there arrives
 * through the setters. Setting the format also updates the panel's file types and the settings
 * page. The panel stays for later saves until cleanUp, and it borrows the accessory view, which
 * the controller deletes.
 */
#include "Classes/app/TQSaveFrameController.h"

#include "Platform/Base/BitmapFileType.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Kit/WidgetBindings.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QStackedWidget>

namespace tq {

namespace {

// The bindings and the comparisons in valueForKey and setValueForKey share these strings, so a key
// must keep the same spelling on both sides.
const QString kTypeKey = QStringLiteral("type");
const QString kNameKey = QStringLiteral("name");
const QString kAvailableImageCodecTypesKey = QStringLiteral("availableImageCodecTypes");
const QString kTiffCompressionTypesKey = QStringLiteral("tiffCompressionTypes");
const QString kImageCodecTypeKey = QStringLiteral("imageCodecType");
const QString kImageCodecSettingsIdentifierKey = QStringLiteral("imageCodecSettingsIdentifier");
const QString kImageCompressionQualityKey = QStringLiteral("imageCompressionQuality");
const QString kTiffCompressionTypeKey = QStringLiteral("tiffCompressionType");

// The code serves as the pop-up's selected value, as the stored setting and as the file type
// handed to writeImageFile.
struct ImageCodec {
    unsigned code;
    const char *name;
    QStringList extensions; // the first is proposed
};

// In the order the format pop-up lists them.
const std::vector<ImageCodec> &imageCodecs()
{
    // Built once and never changed, so the pointers codecFor returns stay valid.
    static const std::vector<ImageCodec> codecs = {
        {kBitmapFileTypeTIFF, "TIFF", {"tiff", "tif", "TIFF", "TIF"}},
        {kBitmapFileTypeBMP, "BMP", {"bmp", "BMP"}},
        {kBitmapFileTypeGIF, "GIF", {"gif", "GIF"}},
        {kBitmapFileTypeJPEG, "JPEG", {"jpg", "jpeg", "JPG", "JPEG"}},
        {kBitmapFileTypeJPEG2000, "JPEG-2000", {"jp2", "JPG2", "JP2"}},
        {kBitmapFileTypePNG, "PNG", {"png", "PNG"}},
    };
    return codecs;
}

// Null for a code outside the table; setImageCodecType then gives the panel an empty list, which
// allows any extension.
const ImageCodec *codecFor(unsigned code)
{
    for (const ImageCodec &codec : imageCodecs())
        if (codec.code == code)
            return &codec;
    return nullptr;
}

// Pairs the code that the pop-up and the setting use with the value the image writer takes.
struct TiffCompressionChoice {
    unsigned code;
    const char *name;
    TiffCompression compression;
};

const std::vector<TiffCompressionChoice> &tiffCompressions()
{
    static const std::vector<TiffCompressionChoice> choices = {
        {kTQTiffCompressionNone, "None", TiffCompression::None},
        {kTQTiffCompressionLZW, "LZW", TiffCompression::LZW},
        {kTQTiffCompressionPackBits, "Packbits", TiffCompression::PackBits},
    };
    return choices;
}

Error saveFrameError(const QString &description, const QString &path = {})
{
    return Error::withDescription(applicationErrorDomain(), kProgramFailedErrorCode, description, path);
}

// Qt's own file dialog, so that the accessory view can sit below its controls.
class FileDialogSavePanel : public TQSaveFramePanel {
public:
    FileDialogSavePanel()
    {
        // Made without a parent, so the destructor has to delete it; beginSheet gives it one
        // later.
        myDialog = new QFileDialog;
        myDialog->setOption(QFileDialog::DontUseNativeDialog);
        myDialog->setAcceptMode(QFileDialog::AcceptSave);
        myDialog->setFileMode(QFileDialog::AnyFile);
    }
    ~FileDialogSavePanel() override
    {
        // The accessory belongs to the pane, not to the dialog.
        if (myAccessory)
            myAccessory->setParent(nullptr);
        // Null if a parent window has already deleted the dialog, and deleting null does nothing.
        delete myDialog;
    }
    void setAccessoryView(QWidget *view) override
    {
        myAccessory = view;
        // Rows count from 0, so rowCount() is the first free row: with 4 rows the view goes into
        // row 4, across all columns. Adding it makes the dialog its parent, which is why the
        // destructor has to take it out again.
        if (auto *grid = qobject_cast<QGridLayout *>(myDialog ? myDialog->layout() : nullptr); grid && view)
            grid->addWidget(view, grid->rowCount(), 0, 1, grid->columnCount());
    }
    void setAllowedFileTypes(const QStringList &extensions) override
    {
        myTypes = extensions;
        if (!myDialog)
            return;
        QStringList patterns;
        for (const QString &e : extensions)
            patterns << QStringLiteral("*.") + e;
        // The extensions "tiff" and "tif" give the filter "*.tiff *.tif"; an empty list gives "*".
        myDialog->setNameFilter(patterns.isEmpty() ? QStringLiteral("*") : patterns.join(QLatin1Char(' ')));
        // Qt appends the suffix to a name typed without one. value(0) yields an empty string for
        // an empty list, so nothing is appended then.
        myDialog->setDefaultSuffix(extensions.value(0));
    }
    QStringList allowedFileTypes() const override { return myTypes; }
    void beginSheet(QWidget *window, std::function<void(bool, const QString &)> completion) override
    {
        if (!myDialog)
            return;
        QWidget *top = window ? window->window() : nullptr;
        // setParent without flags would turn the dialog into an embedded child widget; passing its
        // own flags keeps it a window.
        myDialog->setParent(top, myDialog->windowFlags());
        // With a window only that window is blocked; without one there is nothing to attach to, so
        // the whole application is.
        myDialog->setWindowModality(top ? Qt::WindowModal : Qt::ApplicationModal);
        // The dialog is reused for each save. Without this, the completions of earlier sheets
        // would run again with the new one.
        QObject::disconnect(myDialog, &QFileDialog::finished, nullptr, nullptr);
        // The dialog is also the connection's context, so the captured pointer is valid whenever
        // this runs. An accepted dialog without a selected file counts as cancelled.
        QObject::connect(myDialog, &QFileDialog::finished, myDialog, [dialog = myDialog.data(), completion = std::move(completion)](int result) {
            const QStringList files = dialog->selectedFiles();
            if (completion)
                completion(result == QDialog::Accepted && !files.isEmpty(), files.value(0));
        });
        // open() returns at once, unlike exec(), so the answer arrives through the connection
        // above.
        myDialog->open();
    }

private:
    // Guarded pointers, because both objects can be deleted elsewhere: the dialog by its parent
    // window, the accessory by the controller.
    QPointer<QFileDialog> myDialog;
    QPointer<QWidget> myAccessory;
    QStringList myTypes;
};

} // namespace

TQSaveFramePanel::~TQSaveFramePanel() = default;

std::unique_ptr<TQSaveFramePanel> TQMakeSaveFramePanel() { return std::make_unique<FileDialogSavePanel>(); }

TQSaveFrameController::TQSaveFrameController(QObject *parent) : Object(parent), mySavePanelFactory(TQMakeSaveFramePanel) {}

TQSaveFrameController::~TQSaveFrameController()
{
    // Has to come first: destroying the panel takes the accessory view out of the dialog, so that
    // the delete below is the view's only one.
    cleanUp();
    // The emptied accessory view goes with the controller.
    delete myExportFrameAccessoryView;
}

void TQSaveFrameController::cleanUp()
{
    // The pop-ups are unbound while they still exist; only then does the panel go, and the dialog
    // with it.
    emptyAccessoryView();
    mySavePanel.reset();
}

void TQSaveFrameController::resetSettings()
{
    myExportFrameCodecType = kTQDefaultExportFrameCodecType;
    myExportFrameTiffCompression = kTQDefaultExportFrameTiffCompression;
    myExportFrameQuality = kTQDefaultExportFrameQuality;
}

// The settings the accessory view shows --------------------------------------------------------

QVariantList TQSaveFrameController::availableImageCodecTypes()
{
    // Each entry holds a code and a localized name. The accessory view's bindings read the two as
    // separate lists through paths such as "availableImageCodecTypes.type".
    QVariantList list;
    for (const ImageCodec &codec : imageCodecs())
        list << QVariantMap{{kTypeKey, codec.code}, {kNameKey, localized(QString::fromLatin1(codec.name))}};
    return list;
}

QVariantList TQSaveFrameController::tiffCompressionTypes()
{
    QVariantList list;
    for (const TiffCompressionChoice &choice : tiffCompressions())
        list << QVariantMap{{kTypeKey, choice.code}, {kNameKey, localized(QString::fromLatin1(choice.name))}};
    return list;
}

// Derived from the format alone: TIFF gives the compression page, both JPEG kinds the quality page
// and any other format the empty page.
QString TQSaveFrameController::imageCodecSettingsIdentifier() const
{
    switch (myExportFrameCodecType) {
    case kBitmapFileTypeTIFF: return kTQCompressionSettingsIdentifier;
    case kBitmapFileTypeJPEG:
    case kBitmapFileTypeJPEG2000: return kTQQualitySettingsIdentifier;
    default: return kTQEmptySettingsIdentifier;
    }
}

void TQSaveFrameController::setImageCodecType(unsigned code)
{
    // Only a real change is announced, but the steps below run even for an equal code: a new panel
    // has no file types yet, though the format may already be JPEG 2000.
    if (code != myExportFrameCodecType) {
        willChangeValueForKey(kImageCodecTypeKey);
        myExportFrameCodecType = code;
        didChangeValueForKey(kImageCodecTypeKey);
    }
    if (mySavePanel) {
        const ImageCodec *codec = codecFor(code);
        mySavePanel->setAllowedFileTypes(codec ? codec->extensions : QStringList());
    }
    showSettingsForCodec();
}

void TQSaveFrameController::setImageCompressionQuality(float quality)
{
    // NaN is refused here because it equals nothing, itself included, and would pass through the
    // clamp. A finite value out of range is kept at the nearer end, so 1.5 is stored as 1.0.
    if (quality == myExportFrameQuality || !std::isfinite(quality))
        return;
    willChangeValueForKey(kImageCompressionQualityKey);
    myExportFrameQuality = std::clamp(quality, 0.0f, 1.0f);
    didChangeValueForKey(kImageCompressionQualityKey);
}

void TQSaveFrameController::setTiffCompressionType(unsigned code)
{
    if (code == myExportFrameTiffCompression)
        return;
    willChangeValueForKey(kTiffCompressionTypeKey);
    myExportFrameTiffCompression = code;
    didChangeValueForKey(kTiffCompressionTypeKey);
}

QVariant TQSaveFrameController::valueForKey(const QString &key) const
{
    if (key == kAvailableImageCodecTypesKey)
        return availableImageCodecTypes();
    if (key == kTiffCompressionTypesKey)
        return tiffCompressionTypes();
    if (key == kImageCodecTypeKey)
        return myExportFrameCodecType;
    if (key == kImageCodecSettingsIdentifierKey)
        return imageCodecSettingsIdentifier();
    if (key == kImageCompressionQualityKey)
        return myExportFrameQuality;
    if (key == kTiffCompressionTypeKey)
        return myExportFrameTiffCompression;
    return Object::valueForKey(key);
}

// Goes through the setters, so a choice made in a bound control has the same effects as a direct
// call.
void TQSaveFrameController::setValueForKey(const QVariant &value, const QString &key)
{
    if (key == kImageCodecTypeKey)
        setImageCodecType(value.toUInt());
    else if (key == kImageCompressionQualityKey)
        setImageCompressionQuality(value.toFloat());
    else if (key == kTiffCompressionTypeKey)
        setTiffCompressionType(value.toUInt());
    else if (key == kImageCodecSettingsIdentifierKey)
        return; // follows the format
    else
        Object::setValueForKey(value, key);
}

// The identifier has no setter that announces it; this dependency makes a change of format count
// as a change of the identifier too.
QStringList TQSaveFrameController::keyPathsForValuesAffectingKey(const QString &key) const
{
    if (key == kImageCodecSettingsIdentifierKey)
        return {kImageCodecTypeKey};
    return Object::keyPathsForValuesAffectingKey(key);
}

// The setters send their own notices for these keys, and none for an equal value. Automatic
// notices would come on top of them.
bool TQSaveFrameController::automaticallyNotifiesObserversForKey(const QString &key) const
{
    static const QStringList manual = {kImageCodecTypeKey, kImageCodecSettingsIdentifierKey, kImageCompressionQualityKey,
                                       kTiffCompressionTypeKey};
    return !manual.contains(key) && Object::automaticallyNotifiesObserversForKey(key);
}

// The accessory view ------------------------------------------------------------------------------

QWidget *TQSaveFrameController::exportFrameAccessoryView()
{
    if (myExportFrameAccessoryView)
        return myExportFrameAccessoryView;
    Error error;
    QWidget *view = loadInterface(kTQExportFrameAccessoryInterfaceName, nullptr, &error);
    QComboBox *format = nullptr;
    QComboBox *compression = nullptr;
    QDoubleSpinBox *quality = nullptr;
    QStackedWidget *settings = nullptr;
    // The outlets are looked up only if the interface loaded. On either failure nothing is stored,
    // so the next call tries again.
    if (!view || !findOutlets(view, kTQExportFrameAccessoryInterfaceName,
                              {outlet("formatPopUp", format), outlet("compressionPopUp", compression),
                               outlet("qualityField", quality), outlet("settingsTabs", settings)},
                              &error)) {
        delete view;
        logWarning(error.localizedDescription());
        return nullptr;
    }
    const auto types = [](const QString &list) { return list + QStringLiteral(".") + kTypeKey; };
    const auto names = [](const QString &list) { return list + QStringLiteral(".") + kNameKey; };
    // The codes are the content and the names just their labels, so the selected object is a code
    // that the setters can take directly.
    bindAll({
        {format, kContentBinding, this, types(kAvailableImageCodecTypesKey)},
        {format, kContentValuesBinding, this, names(kAvailableImageCodecTypesKey)},
        {format, kSelectedObjectBinding, this, kImageCodecTypeKey},
        {compression, kContentBinding, this, types(kTiffCompressionTypesKey)},
        {compression, kContentValuesBinding, this, names(kTiffCompressionTypesKey)},
        {compression, kSelectedObjectBinding, this, kTiffCompressionTypeKey},
        {quality, kValueBinding, this, kImageCompressionQualityKey},
    });
    // Stored before the next call, which finds the settings pages through this field.
    myExportFrameAccessoryView = view;
    showSettingsForCodec();
    return view;
}

// The settings page named like the format's settings identifier.
void TQSaveFrameController::showSettingsForCodec()
{
    auto *settings = myExportFrameAccessoryView ? myExportFrameAccessoryView->findChild<QStackedWidget *>(QStringLiteral("settingsTabs")) : nullptr;
    if (!settings)
        return;
    // Pages are found by object name; if none matches, the current page stays.
    if (QWidget *page = settings->findChild<QWidget *>(imageCodecSettingsIdentifier()))
        settings->setCurrentWidget(page);
}

// Subviews go from the last; a pop-up lets go of its bindings before it goes.
void TQSaveFrameController::emptyAccessoryView()
{
    if (!myExportFrameAccessoryView)
        return;
    // The list is a copy, so deleting the widgets does not disturb the loop. Direct children are
    // enough, as each takes its own descendants along.
    const QList<QWidget *> subviews = myExportFrameAccessoryView->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = subviews.crbegin(); it != subviews.crend(); ++it) {
        QList<QComboBox *> popUps = (*it)->findChildren<QComboBox *>();
        // findChildren does not include the widget it is called on, so a subview that is itself a
        // pop-up is added here.
        if (auto *self = qobject_cast<QComboBox *>(*it))
            popUps << self;
        for (QComboBox *popUp : popUps)
            for (const QString &binding : {kSelectedObjectBinding, kContentValuesBinding, QStringLiteral("contentObjects"), kContentBinding})
                unbind(popUp, binding);
        delete *it;
    }
}

// Saving -------------------------------------------------------------------------------------------

void TQSaveFrameController::saveFrame(QWidget *window)
{
    // Runs for the first save and for the first after cleanUp. Later saves reuse the panel and
    // keep the format the user last chose.
    if (!mySavePanel) {
        mySavePanel = mySavePanelFactory ? mySavePanelFactory() : nullptr;
        if (!mySavePanel)
            return;
        mySavePanel->setAccessoryView(exportFrameAccessoryView());
        // Comes after the panel and its view are in place, since it fills the panel's file types
        // (proposing "jp2") and turns to the quality page.
        setImageCodecType(kBitmapFileTypeJPEG2000);
    }
    myWindow = window;
    // The answer comes after this method has returned, when the controller may be gone; the
    // guarded pointer is null then and the answer is dropped.
    QPointer<TQSaveFrameController> self(this);
    mySavePanel->beginSheet(window, [self](bool ok, const QString &path) {
        if (self)
            self->saveFramePanelDidEnd(ok, path);
    });
}

void TQSaveFrameController::saveFramePanelDidEnd(bool ok, const QString &path)
{
    if (!ok)
        return;
    // Scene pixels, whatever the zoom.
    const Size pixels = myCanvas ? myCanvas->bounds().size : Size();
    // A missing canvas gives a null image, so it ends in the same error as a failed capture.
    const QImage frame = myCanvas ? myCanvas->bitmapOfCurrentFrameWithSize(pixels) : QImage();
    if (frame.isNull()) {
        presentError(saveFrameError(localized(QStringLiteral("The current frame could not be captured.")), path));
        return;
    }
    // Compression and quality are both filled in whatever the format is. A compression code
    // outside the table leaves the option at its default.
    ImageWriteOptions options;
    for (const TiffCompressionChoice &choice : tiffCompressions())
        if (choice.code == myExportFrameTiffCompression)
            options.tiffCompression = choice.compression;
    // The quality as the single-precision value the user chose, widened.
    options.quality = double(myExportFrameQuality);
    Error error;
    if (!writeImageFile(frame, path, int(myExportFrameCodecType), options, &error))
        presentError(error);
}

void TQSaveFrameController::presentError(const Error &error)
{
    logMessage(error.localizedDescription());
    // A presenter, when set, takes the place of the alert; the message is logged in both cases.
    if (myErrorPresenter) {
        myErrorPresenter(error);
        return;
    }
    // Held by the controller so that the alert outlives this call; a later error replaces it.
    myErrorAlert = std::make_unique<Alert>();
    myErrorAlert->setStyle(Alert::Style::Warning);
    myErrorAlert->setMessageText(error.localizedDescription());
    myErrorAlert->beginSheet(myWindow ? myWindow->window() : nullptr, {});
}

} // namespace tq
