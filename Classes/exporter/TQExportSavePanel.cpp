/*
 * Lets the user choose where and how a scene is exported, and turns that into a choice holding a
 * component description, its settings and a destination. In the panel, picking a component opens
 * it and fills the templates popup, the picked template's settings go through updateFromSettings
 * into the open component, and panelDidEnd reads them back for the choice handler.
 * makeExportChoice builds the same choice without a panel, but refuses where the panel only logs.
 * Both paths use fitExportSettingsToScene, so that video size and sound suit the scene.
 */
#include "Classes/exporter/TQExportSavePanel.h"

#include "Classes/exporter/TQExportCanvas.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/ExportSettingsDialog.h"
#include "Platform/Kit/Panel.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace tq {

namespace {

// The ten kinds of export component the exporter offers.
constexpr FourCharCode kOfferedSubtypes[] = {
    fourCharCode("MooV"), fourCharCode("mpg4"), fourCharCode("M4V "), fourCharCode("M4VH"), fourCharCode("M4VP"),
    fourCharCode("iphE"), fourCharCode("TrbA"), fourCharCode("TrbI"), fourCharCode("TrbP"), fourCharCode("Turb"),
};
// Makers whose export components are never offered (hinting and virtual-reality exporters).
constexpr FourCharCode kExcludedManufacturers[] = {
    fourCharCode("hint"), fourCharCode("vrob"), fourCharCode("vrsp"), fourCharCode("vrwe"),
};
constexpr FourCharCode kQuickTimeMovieSubtype = fourCharCode("MooV");
// Kinds for players that take only ".m4v".
constexpr FourCharCode kPlayerSubtypes[] = {fourCharCode("M4V "), fourCharCode("M4VH"), fourCharCode("TrbA"), fourCharCode("TrbI")};
constexpr FourCharCode kHighResolutionAudioProperty = fourCharCode("hrau");

inline const QString kComponentNotFoundMessage = QStringLiteral("could not find export compontent !");

template <class Array>
bool contains(const Array &array, FourCharCode code)
{
    return std::find(std::begin(array), std::end(array), code) != std::end(array);
}

// Opens the first registered match that is also offered, so a description from a template or a
// caller cannot open an excluded component. Null when there is none.
std::unique_ptr<ExportComponent> openOfferedComponent(const ComponentDescription &description)
{
    for (const ExportComponentInfo &info : ExportComponentRegistry::find(description))
        if (isOfferedExportComponent(info))
            return std::make_unique<ExportComponent>(info);
    return nullptr;
}

void switchOnHighResolutionAudio(ExportComponent &component)
{
    // The value is a single byte of 1. A component that refuses the property is still used; the
    // refusal is only logged.
    if (const int16_t result = component.setProperty(kMovieExportComponentType, kHighResolutionAudioProperty, QByteArray(1, 1)))
        TQ_LOG_ERROR_CODE(result);
}

// 'wdth' and 'hegt' under 'vide': a size missing, of 0 or less, or larger than the scene's
// becomes the scene's (its integer part).
void fitVideoSize(AtomContainer &settings, const Size &sceneSize)
{
    using Atom = AtomContainer::Atom;
    Atom video = settings.findChildByID(AtomContainer::Root, kSettingsVideo, 1);
    if (video == AtomContainer::None) {
        // Without a video atom there is nowhere to put the sides, so a failed insert leaves the
        // settings as they were.
        if (const int16_t result = settings.insertChild(AtomContainer::Root, kSettingsVideo, 1, 0, {}, &video)) {
            TQ_LOG_ERROR_CODE(result);
            return;
        }
    }
    const struct { FourCharCode type; double scene; } sides[] = {{kSettingsWidth, sceneSize.width}, {kSettingsHeight, sceneSize.height}};
    for (const auto &side : sides) {
        const int sceneSide = int(side.scene);
        // Sizes are stored as 16.16 fixed point, big-endian: a scene 1280.7 wide gives 1280,
        // stored as 0x05000000. The whole part must fit the upper 16 bits, so the scene size has
        // to be bounded before it gets here.
        const QByteArray sceneFixed = bigEndian32(uint32_t(sceneSide) << 16);
        const Atom atom = settings.findChildByID(video, side.type, 1);
        if (atom == AtomContainer::None) {
            if (const int16_t result = settings.insertChild(video, side.type, 1, 0, sceneFixed))
                TQ_LOG_ERROR_CODE(result);
            continue;
        }
        const std::optional<uint32_t> fixed = settings.dataUInt32(atom);
        // Adding one half (0x8000) before the shift rounds to whole pixels: 640.5 is 0x02808000
        // and becomes 641. The value is read as signed, so a negative size comes out below zero
        // and is replaced, as is an atom without a readable number, which counts as 0.
        const int64_t rounded = fixed ? (int64_t(int32_t(*fixed)) + 0x8000) >> 16 : 0;
        // Each side is judged alone. In a 1280 × 720 scene, settings of 640 × 900 become 640 ×
        // 720: the smaller width is kept and only the height is replaced.
        if (rounded <= 0 || rounded > sceneSide)
            if (const int16_t result = settings.setData(atom, sceneFixed))
                TQ_LOG_ERROR_CODE(result);
    }
}

// The sound switch of the settings the user chose wins over the component's reading of it.
void copySoundSwitch(const AtomContainer &from, AtomContainer &to)
{
    const AtomContainer::Atom source = from.findChildByID(AtomContainer::Root, kSettingsSoundEnabled, 1);
    // Settings that say nothing about sound leave the component's own switch alone. An atom with
    // children holds no switch value to copy.
    if (source == AtomContainer::None || !from.children(source).empty())
        return;
    // The dereference relies on the check above, which lets only an existing atom without children
    // through.
    const QByteArray data = *from.data(source);
    const AtomContainer::Atom target = to.findChildByID(AtomContainer::Root, kSettingsSoundEnabled, 1);
    const int16_t result = target == AtomContainer::None
                               ? to.insertChild(AtomContainer::Root, kSettingsSoundEnabled, 1, 0, data)
                               : to.setData(target, data);
    if (result)
        TQ_LOG_ERROR_CODE(result);
}

// The finite test comes first in the rule because sizes may come from a document: NaN and infinity
// are refused along with sides under one pixel or over the canvas's limit.
bool isUsableSceneSide(double side) { return std::isfinite(side) && side >= 1 && side <= TQCanvas::kMaxScenePixelsPerSide; }

// Sets the error and gives back the empty choice, so that a caller can refuse in a single return
// statement.
std::optional<TQExportChoice> refuseChoice(Error *error, const QString &text)
{
    setMediaError(error, ResultCode::ParameterError, text);
    return std::nullopt;
}

// The file dialog gives a typed name a file type the component takes before it asks about
// replacing a file, so that the file it asks about is the one written.
class ExportFileDialog : public QFileDialog {
public:
    explicit ExportFileDialog(QWidget *parent, const QStringList *fileTypes) : QFileDialog(parent), myFileTypes(fileTypes) {}

    // The name must be corrected before the base class runs, because QFileDialog::accept reads the
    // name again and asks about replacing that file. With the types mp4, m4v and m4a, "clip.v2"
    // becomes "clip.v2.mp4", since "v2" is not an accepted type.
    void accept() override
    {
        const QStringList files = selectedFiles();
        // The list is empty until a component has been opened; the name then passes unchanged.
        if (files.size() == 1 && !myFileTypes->isEmpty()) {
            const QString typed = files.first();
            const QString fixed = exportDestinationWithFileType(QUrl::fromLocalFile(typed), *myFileTypes).toLocalFile();
            // Only a file type is ever added: append it to what was typed, folders and all.
            auto *nameField = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (fixed != typed && nameField)
                nameField->setText(nameField->text() + fixed.mid(typed.size()));
            else if (fixed != typed)
                selectFile(fixed);
        }
        QFileDialog::accept();
    }

private:
    // Points to the save panel's own list, so a change of component is seen here without passing
    // it on. The list must outlive the dialog, which the save panel's destructor ensures.
    const QStringList *myFileTypes;
};

// "Save settings as a template?" with the template's name typed below it.
class SaveTemplateAlert : public QDialog {
public:
    // Measured from the lower left of a strip as high as the name field. The constructor turns it
    // over: 22 - 2 - 17 puts the label 3 pixels below the top.
    static constexpr QRect kNameLabelFrame{0, 2, 150, 17};
    static constexpr QRect kNameFieldFrame{155, 0, 200, 22};

    SaveTemplateAlert(const QString &folder, QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("saveTemplateAlert"));
        auto *layout = new QVBoxLayout(this);
        auto *message = new QLabel(localized(QStringLiteral("Save settings as a template?")), this);
        QFont bold = message->font();
        bold.setBold(true);
        message->setFont(bold);
        layout->addWidget(message);
        layout->addWidget(new QLabel(localized(QStringLiteral("Templates are stored at %@")).replace(QLatin1String("%@"), folder), this));

        // Frames in points with the origin at the lower left, as the accessory views have them.
        auto *accessory = new QWidget(this);
        const int height = kNameFieldFrame.height();
        // QRect::right() is the last column inside the rectangle, so one is added: 155 + 200 - 1 +
        // 1 gives a width of 355.
        accessory->setFixedSize(kNameFieldFrame.right() + 1, height);
        auto *label = new QLabel(localized(QStringLiteral("Template name")), accessory);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(kNameLabelFrame.x(), height - kNameLabelFrame.y() - kNameLabelFrame.height(),
                           kNameLabelFrame.width(), kNameLabelFrame.height());
        myNameField = new QLineEdit(accessory);
        myNameField->setObjectName(QStringLiteral("templateName"));
        myNameField->setGeometry(kNameFieldFrame.x(), 0, kNameFieldFrame.width(), kNameFieldFrame.height());
        layout->addWidget(accessory);

        auto *buttons = new QDialogButtonBox(this);
        QPushButton *save = buttons->addButton(localized(QStringLiteral("Save")), QDialogButtonBox::AcceptRole);
        save->setObjectName(QStringLiteral("save"));
        save->setDefault(true);
        buttons->addButton(localized(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        myNameField->setFocus();
    }

    QString typedName() const { return myNameField->text(); }

private:
    QLineEdit *myNameField = nullptr;
};

// Option held: Alt, or Shift where the window manager takes Alt-clicks for itself.
bool isOptionKeyDown()
{
    return QGuiApplication::keyboardModifiers() & (Qt::AltModifier | Qt::ShiftModifier);
}

} // namespace

// Components -----------------------------------------------------------------------------------

bool isOfferedExportComponent(const ExportComponentInfo &info)
{
    const ComponentDescription &d = info.description;
    // Only these two flags matter: the first must be set and the second clear. Masking before the
    // comparison ignores all the others.
    const uint32_t mask = kComponentCanExportFromProcedures | kComponentIsMissing;
    return d.type == kMovieExportComponentType && (d.flags & mask) == kComponentCanExportFromProcedures &&
           !info.name.isEmpty() && contains(kOfferedSubtypes, d.subtype) && !contains(kExcludedManufacturers, d.manufacturer);
}

std::vector<TQExportComponentItem> exportComponentItems()
{
    std::vector<TQExportComponentItem> items;
    for (const ExportComponentInfo &info : ExportComponentRegistry::components())
        if (isOfferedExportComponent(info))
            items.push_back({info.name, info.information, info.description});
    // The order is by character code, not by language, so "Z" sorts before "a". Components with
    // equal titles keep the registry's order.
    std::stable_sort(items.begin(), items.end(),
                     [](const TQExportComponentItem &a, const TQExportComponentItem &b) { return a.title.compare(b.title) < 0; });
    return items;
}

// The first type listed is the one added to a name and used as the default suffix, so the order
// matters. Each branch gives at least one type, which applyFileTypes relies on when it calls
// first().
QStringList exportFileTypes(FourCharCode subtype)
{
    if (subtype == kQuickTimeMovieSubtype)
        return {QStringLiteral("mov")};
    if (contains(kPlayerSubtypes, subtype))
        return {QStringLiteral("m4v")};
    return {QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("m4a")};
}

// Only ever appends. "FILM.MP4" stays as it is because case is ignored, and "clip.v2" for a
// QuickTime movie becomes "clip.v2.mov". An address that is not a local file has an empty path and
// comes back unchanged.
QUrl exportDestinationWithFileType(const QUrl &destination, const QStringList &fileTypes)
{
    const QString path = destination.toLocalFile();
    if (fileTypes.isEmpty() || path.isEmpty())
        return destination;
    const QString suffix = QFileInfo(path).suffix();
    if (fileTypes.contains(suffix, Qt::CaseInsensitive))
        return destination;
    return QUrl::fromLocalFile(path + QLatin1Char('.') + fileTypes.first());
}

// Settings ---------------------------------------------------------------------------------------

std::optional<TQExportSceneFit> TQExportSceneFit::fromScene(const TQScene *scene, bool hasSound)
{
    // The canvas decides what size is usable, so the panel and the canvas agree on which scenes
    // can be fitted.
    const std::optional<Size> size = TQCanvas::usableSceneSize(scene);
    if (!size)
        return std::nullopt;
    return TQExportSceneFit{*size, hasSound};
}

// Applies the given settings, reads back what the component made of them, corrects size and sound
// there, and sets the result again. If the given settings are refused, the component's current
// ones are fitted instead, so it suits the scene even when an error code is returned. The first
// failure is the one reported.
[[nodiscard]] int16_t fitExportSettingsToScene(ExportComponent &component, const AtomContainer *given, const TQExportSceneFit &scene, Error *error)
{
    int16_t result = ResultCode::NoError;
    bool tookGiven = false;
    if (given) {
        result = component.setSettingsFromAtomContainer(*given, error);
        if (result)
            TQ_LOG_ERROR_CODE(result);
        tookGiven = result == ResultCode::NoError;
    }
    // Reading the settings back rather than editing the given ones keeps whatever the component
    // filled in or adjusted.
    AtomContainer settings = component.settingsAsAtomContainer();
    fitVideoSize(settings, scene.size);
    // A silent scene turns sound off whatever the user chose. The given switch is copied only if
    // the component took those settings; otherwise its own switch stands.
    if (!scene.hasSound)
        setSoundEnabledInExportContainer(settings, false, false);
    else if (tookGiven)
        copySoundSwitch(*given, settings);
    // A separate error keeps a failure of the second step from overwriting the one already
    // reported for the given settings.
    Error fitError;
    if (const int16_t fitted = component.setSettingsFromAtomContainer(settings, &fitError)) {
        TQ_LOG_ERROR_CODE(fitted);
        if (!result) {
            result = fitted;
            if (error)
                *error = fitError;
        }
    }
    return result;
}

// Choices ----------------------------------------------------------------------------------------

TQExportChoice exportChoiceFromComponent(const ExportComponent &component, const QUrl &destination)
{
    // The settings come from the component, so the choice holds what it accepted rather than what
    // was asked for. The file type is checked here as well because destinations given to
    // makeExportChoice never went through the dialog.
    return {component.description(), component.settingsAsAtomContainer(),
            exportDestinationWithFileType(destination, exportFileTypes(component.description().subtype))};
}

// Checks the destination and scene size before opening a component. Missing or empty settings mean
// the component's own, fitted to the scene; bytes that cannot be read, or a fit that fails, end in
// no choice at all.
std::optional<TQExportChoice> makeExportChoice(const ComponentDescription &description, const std::optional<QByteArray> &settings,
                                               const QUrl &destination, const TQExportSceneFit &scene, Error *error)
{
    if (!destination.isLocalFile() || destination.toLocalFile().isEmpty())
        return refuseChoice(error, QStringLiteral("The movie can only be written to a local file, not to “%1”.").arg(destination.toDisplayString()));
    if (!isUsableSceneSide(scene.size.width) || !isUsableSceneSide(scene.size.height))
        return refuseChoice(error, QStringLiteral("A scene of %1 × %2 cannot be exported.").arg(scene.size.width).arg(scene.size.height));
    std::unique_ptr<ExportComponent> component = openOfferedComponent(description);
    if (!component)
        return refuseChoice(error, QStringLiteral("There is no export component '%1' by '%2'.")
                                       .arg(fourCharCodeString(description.subtype), fourCharCodeString(description.manufacturer)));
    // Done before the settings are applied, in the same order as when the panel opens a component.
    switchOnHighResolutionAudio(*component);
    std::optional<AtomContainer> given;
    if (settings && !settings->isEmpty()) {
        given = AtomContainer::fromBytes(*settings, error);
        if (!given)
            return std::nullopt;
    }
    // A result other than zero is an error code, so any failure to apply or fit the settings
    // refuses the choice.
    if (fitExportSettingsToScene(*component, given ? &*given : nullptr, scene, error))
        return std::nullopt;
    return exportChoiceFromComponent(*component, destination);
}

std::optional<TQExportChoice> makeExportChoice(const ExportTemplate &exportTemplate, const QUrl &destination,
                                               const TQExportSceneFit &scene, Error *error)
{
    return makeExportChoice(exportTemplate.description, exportTemplate.atomContainerData, destination, scene, error);
}

// The panel ---------------------------------------------------------------------------------------

TQExportSavePanel::TQExportSavePanel(TQExportCanvas *canvas, std::unique_ptr<TQExportTemplates> templates, QWidget *sheetWindow)
    : QObject(canvas), myCanvas(canvas), myTemplates(std::move(templates)), mySheetWindow(sheetWindow)
{
    // Called by panelDidEnd with an accepted choice; it does nothing when the canvas is gone.
    myChoiceHandler = [this](const TQExportChoice &choice) {
        if (myCanvas)
            myCanvas->exportQTMovieToURL(choice);
    };
}

// The dialog's parent is the sheet window, not this object, so it has to be deleted here. The body
// runs before the members are destroyed, so myFileTypes still exists while the dialog that points
// to it goes away.
TQExportSavePanel::~TQExportSavePanel() { delete myPanel; }

void TQExportSavePanel::begin()
{
    auto *panel = new ExportFileDialog(mySheetWindow, &myFileTypes);
    // Set before the accessory view is made, since the view and its layout hang on myPanel.
    myPanel = panel;
    panel->setObjectName(QStringLiteral("exportSavePanel"));
    // The accessory view is put into the dialog's own layout and the name field is looked up as a
    // child widget; both need Qt's widget dialog, as a native one has neither.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    // The folder of the last export; before the first, the user's home, never the exporter's
    // working folder.
    const QString lastFolder = myTemplates->lastFolder();
    panel->setDirectory(lastFolder.isEmpty() ? QDir::homePath() : lastFolder);
    // Each export starts on the default component, with the template last picked for it.
    if (myComponentDescription == ComponentDescription{})
        myComponentDescription = ExportComponentRegistry::defaultDescription();
    makeAccessoryView();
    fillComponentsPopup();
    // Setting the popup's index from code does not emit activated, so the first component has to
    // be taken by hand. It must follow the two calls above, which make the popup and select its
    // item.
    takeExportComponentFrom();
    // A sheet on the progress window, so that its Stop cannot be pressed meanwhile; without a
    // window to hang on, the panel is application-modal.
    panel->setWindowModality(mySheetWindow ? Qt::WindowModal : Qt::ApplicationModal);
    connect(panel, &QDialog::finished, this, &TQExportSavePanel::panelDidEnd);
    // open() returns at once; the outcome arrives later through finished, in panelDidEnd.
    panel->open();
}

void TQExportSavePanel::makeAccessoryView()
{
    // Deleting the former view also deletes its popups and button, so a second call does not leave
    // two sets in the dialog.
    delete myAccessoryView;
    myAccessoryView = new QWidget(myPanel);
    myAccessoryView->setObjectName(QStringLiteral("exportAccessoryView"));
    myAccessoryView->setFixedSize(kAccessoryViewSize);
    // The frames have their origin at the lower left; Qt's at the upper left.
    const auto place = [](QWidget *widget, const QRect &frame, int tag) {
        // Turns a frame measured from the bottom into one measured from the top: in a view 60
        // high, a frame at y 10 with height 26 lands at 60 - 10 - 26 = 24.
        widget->setGeometry(frame.x(), kAccessoryViewSize.height() - frame.y() - frame.height(), frame.width(), frame.height());
        widget->setProperty("tag", tag);
    };
    myComponentsPopup = new QComboBox(myAccessoryView);
    myComponentsPopup->setObjectName(QStringLiteral("exportComponentsPopup"));
    place(myComponentsPopup, kComponentsPopupFrame, kComponentsPopupTag);
    // activated is emitted only for a choice by the user, so filling or reselecting the popup from
    // code does not open components again.
    connect(myComponentsPopup, &QComboBox::activated, this, [this] { takeExportComponentFrom(); });
    myTemplatesPopup = new QComboBox(myAccessoryView);
    myTemplatesPopup->setObjectName(QStringLiteral("exportTemplatesPopup"));
    place(myTemplatesPopup, kTemplatesPopupFrame, kTemplatesPopupTag);
    connect(myTemplatesPopup, &QComboBox::activated, this, [this] { takeExportTemplateFrom(); });
    mySettingsButton = new QPushButton(localized(QStringLiteral("Settings...")), myAccessoryView);
    mySettingsButton->setObjectName(QStringLiteral("exportSettingsButton"));
    place(mySettingsButton, kSettingsButtonFrame, kSettingsButtonTag);
    connect(mySettingsButton, &QPushButton::clicked, this, [this] { runExportSettingsPanel(); });

    // The Qt file dialog lays itself out in a grid: the accessory view takes a row below it.
    if (auto *grid = qobject_cast<QGridLayout *>(myPanel->layout()))
        grid->addWidget(myAccessoryView, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
    else if (myPanel->layout())
        myPanel->layout()->addWidget(myAccessoryView);
}

void TQExportSavePanel::fillComponentsPopup()
{
    myComponentsPopup->clear();
    // Stays -1 when the remembered component is not offered now; the combo box then keeps the
    // first item, which it selects itself when it is added.
    int selected = -1;
    for (const TQExportComponentItem &item : exportComponentItems()) {
        myComponentsPopup->addItem(item.title, item.description.toHostBytes());
        const int index = myComponentsPopup->count() - 1;
        myComponentsPopup->setItemData(index, item.information, Qt::ToolTipRole);
        // Flags are left out of the comparison: subtype and manufacturer alone identify the
        // component.
        if (item.description.subtype == myComponentDescription.subtype &&
            item.description.manufacturer == myComponentDescription.manufacturer)
            selected = index;
    }
    if (selected >= 0)
        myComponentsPopup->setCurrentIndex(selected);
}

void TQExportSavePanel::takeExportComponentFrom()
{
    const std::optional<ComponentDescription> chosen = ComponentDescription::fromHostBytes(myComponentsPopup->currentData().toByteArray());
    myComponentDescription = chosen.value_or(ComponentDescription{});
    // The former component is let go first, so a failed open leaves none rather than one that does
    // not match the popup.
    myExportComponent.reset();
    if (chosen)
        myExportComponent = openOfferedComponent(*chosen);
    if (!myExportComponent) {
        logMessage(kComponentNotFoundMessage);
        updateExportTemplatePopup();   // empty: no templates of a component that is not there
        return;
    }
    switchOnHighResolutionAudio(*myExportComponent);
    updateExportTemplatePopup();
    // Either way the settings end up fitted to the scene: with no template, the component's own;
    // otherwise those of the template just selected in the popup.
    if (myTemplatesPopup->count() == 0)
        updateFromSettings(nullptr);
    else
        takeExportTemplateFrom();
    // Comes last and only for an open component: without one, the former file types and proposed
    // name stay.
    applyFileTypes(myComponentDescription.subtype);
}

void TQExportSavePanel::applyFileTypes(FourCharCode subtype)
{
    myFileTypes = exportFileTypes(subtype);
    QStringList patterns;
    for (const QString &type : myFileTypes)
        patterns << QStringLiteral("*.") + type;
    // Gives, for example, "MPEG-4 (*.mp4 *.m4v *.m4a)". Passing both values in a single arg call
    // keeps a percent sign in the title from being taken for a placeholder.
    myPanel->setNameFilter(QStringLiteral("%1 (%2)").arg(myComponentsPopup->currentText(), patterns.join(QLatin1Char(' '))));
    myPanel->setDefaultSuffix(myFileTypes.first());
    // Must follow the change of myFileTypes, as the proposal ends in its first type.
    proposeFileName();
}

void TQExportSavePanel::proposeFileName()
{
    // Drops only the last suffix, so a document "film.v2.doc" proposes "film.v2". Without a canvas
    // or a document path nothing is proposed.
    const QString document = myCanvas ? QFileInfo(myCanvas->documentPath()).completeBaseName() : QString();
    auto *nameField = myPanel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (document.isEmpty() || !nameField)
        return;
    // The document's name with the movie's file type, again for another component, until the
    // user types a name of their own.
    if (!nameField->text().isEmpty() && nameField->text() != myProposedFileName)
        return;
    // Kept for the next comparison: "intro.mov" becomes "intro.mp4" on a change of component as
    // long as the field still holds exactly "intro.mov".
    myProposedFileName = document + QLatin1Char('.') + myFileTypes.first();
    nameField->setText(myProposedFileName);
}

void TQExportSavePanel::updateExportTemplatePopup()
{
    mySettingsButton->setEnabled(myExportComponent && myExportComponent->hasSettingsDialog());
    // Remembered under the component's title as shown in the popup, the same key that
    // takeExportTemplateFrom writes.
    const QString remembered = myTemplates->lastTemplateTitle(myComponentsPopup->currentText());
    myTemplatesPopup->clear();
    int defaultIndex = 0;
    if (myExportComponent) {
        for (const ExportTemplate &t : myTemplates->validTemplates(myExportComponent->description())) {
            // The whole template travels as the item's data, so takeExportTemplateFrom can rebuild
            // it without looking it up by name.
            myTemplatesPopup->addItem(localized(t.name), t.toPropertyList());
            if (t.isDefault)
                defaultIndex = myTemplatesPopup->count() - 1;
        }
    }
    myTemplatesPopup->setEnabled(myTemplatesPopup->count() > 0);
    if (myTemplatesPopup->count() == 0)
        return;
    const int rememberedIndex = myTemplatesPopup->findText(remembered);
    // The remembered template comes first, then the one marked as default, then the first in the
    // list. findText gives -1 when the remembered title is no longer there.
    myTemplatesPopup->setCurrentIndex(rememberedIndex >= 0 ? rememberedIndex : defaultIndex);
}

void TQExportSavePanel::takeExportTemplateFrom()
{
    if (!myExportComponent)
        return;
    if (myTemplatesPopup->currentIndex() < 0) {
        updateFromSettings(nullptr);
        return;
    }
    // Stored as the popup shows it, already localized, so that findText can match it later. It is
    // remembered even if the template's settings turn out to be unreadable.
    myTemplates->setLastTemplateTitle(myComponentsPopup->currentText(), myTemplatesPopup->currentText());
    Error error;
    // One error serves both decoding steps: if the property list fails, the second step is
    // skipped. Either failure is logged, and the component's current settings are fitted instead.
    const std::optional<ExportTemplate> t = ExportTemplate::fromPropertyList(myTemplatesPopup->currentData(), &error);
    std::optional<AtomContainer> settings;
    if (t && !t->atomContainerData.isEmpty())
        settings = AtomContainer::fromBytes(t->atomContainerData, &error);
    if (!error.isNull())
        logWarning(error.localizedDescription());
    updateFromSettings(settings ? &*settings : nullptr);
}

// Puts the settings into the open component, fitted to the scene; null means fitting those it
// already has. A failure is logged and the panel goes on.
void TQExportSavePanel::updateFromSettings(const AtomContainer *settings)
{
    if (!myExportComponent)
        return;
    const std::optional<TQExportSceneFit> fit = TQExportSceneFit::fromScene(myCanvas ? myCanvas->scene() : nullptr, mySceneHasSound);
    if (!fit) {
        // Nothing to fit to; the canvas reports the scene's size itself.
        if (settings)
            if (const int16_t result = myExportComponent->setSettingsFromAtomContainer(*settings))
                TQ_LOG_ERROR_CODE(result);
        // Without a usable scene size the settings go in as they are, and null leaves the
        // component untouched.
        return;
    }
    Error error;
    if (fitExportSettingsToScene(*myExportComponent, settings, *fit, &error))
        logWarning(error.localizedDescription());
}

QImage TQExportSavePanel::currentStill() const
{
    const std::optional<TQExportSceneFit> fit = TQExportSceneFit::fromScene(myCanvas ? myCanvas->scene() : nullptr, mySceneHasSound);
    if (!fit)
        return {};
    // The still is made at whole pixels, rounded to the nearest: a side of 719.6 gives 720.
    return myCanvas->bitmapOfCurrentFrameWithSize(Size(std::lround(fit->size.width), std::lround(fit->size.height)));
}

void TQExportSavePanel::runExportSettingsPanel()
{
    if (!myExportComponent || !myExportComponent->hasSettingsDialog())
        return;
    // Read before the dialog runs, while the click's modifier is still current; by the time the
    // dialog closes the key has usually been released.
    const bool offerTemplate = isOptionKeyDown();
    ExportSettingsDialog dialog(myExportComponent->info(), myExportComponent->settings(), myPanel);
    dialog.setObjectName(QStringLiteral("exportSettingsDialog"));
    if (!dialog.isLoaded())
        return;   // the dialog said why in the log
    dialog.setStill(currentStill());
    // The dialog works on the settings handed to it; cancelling returns before anything is written
    // to the component.
    if (runModalDialog(dialog) != QDialog::Accepted)
        return;
    const AtomContainer confirmed = dialog.settings().toAtomContainer();
    // Fitted before they are stored below, so the recent settings hold what the component accepted
    // and not the raw input of the dialog.
    updateFromSettings(&confirmed);
    const ExportTemplate recent =
        myTemplates->setRecentSettings(myExportComponent->description(), myExportComponent->settingsAsAtomContainer().toBytes());
    std::optional<QString> savedName;
    if (offerTemplate)
        savedName = offerToSaveTemplate(recent);
    // Rebuilds the list so that it can show the recent settings and any template just saved; this
    // also resets the selection, which is why one is made again below.
    updateExportTemplatePopup();
    const int index = myTemplatesPopup->findText(savedName ? localized(*savedName) : recent.name);
    // Selecting from code does not run takeExportTemplateFrom, so the component keeps the settings
    // just confirmed.
    if (index >= 0)
        myTemplatesPopup->setCurrentIndex(index);
}

// Gives the saved template's name, or nothing both when the user declines and when saving fails;
// the caller then selects the recent settings instead.
std::optional<QString> TQExportSavePanel::offerToSaveTemplate(const ExportTemplate &recent)
{
    SaveTemplateAlert alert(myTemplates->folders().userFolder, myPanel);
    if (runModalDialog(alert) != QDialog::Accepted)
        return std::nullopt;
    ExportTemplate t = recent;
    // Trimming serves only to detect a blank name, which gets the standard one; a name that is not
    // blank is kept exactly as typed.
    t.name = alert.typedName().trimmed().isEmpty() ? localized(kSavedSettingsTemplateName) : alert.typedName();
    Error error;
    if (!myTemplates->saveUserTemplate(t, &error)) {
        // The user asked for it: a template that silently goes missing would look saved.
        logMessage(QStringLiteral("Could not save the export template “%1”: %2").arg(t.name, error.localizedDescription()));
        Alert failed;
        failed.setMessageText(localized(QStringLiteral("The template could not be saved.")));
        failed.setInformativeText(error.localizedDescription());
        failed.runModal();
        return std::nullopt;
    }
    return t.name;
}

void TQExportSavePanel::panelDidEnd(int result)
{
    // Accepting is not enough: without an open component or a selected file there is nothing to
    // export, and ended then reports false.
    const bool accepted = result == QDialog::Accepted && myExportComponent && !myPanel->selectedFiles().isEmpty();
    if (result == QDialog::Accepted && !myExportComponent)
        logMessage(kComponentNotFoundMessage);
    std::optional<TQExportChoice> choice;
    if (accepted) {
        choice = exportChoiceFromComponent(*myExportComponent, QUrl::fromLocalFile(myPanel->selectedFiles().first()));
        // The folder is remembered only for an accepted export, so cancelling does not change
        // where the next panel opens.
        myTemplates->setLastFolder(QFileInfo(choice->destination.toLocalFile()).absolutePath());
    }
    // The choice carries the settings; the export opens its own component from it.
    myExportComponent.reset();
    if (myPanel)
        myPanel->hide();
    // Deletion waits for the event loop, so this object is still there for the signal and the
    // handler below.
    deleteLater();
    // Listeners hear that the panel has ended before the export starts. The choice is a local
    // value, so it no longer depends on the dialog or the component.
    emit ended(accepted);
    if (choice && myChoiceHandler)
        myChoiceHandler(*choice);
}

// The export canvas's start is the save panel: defined here, beside the panel it opens.
void TQExportCanvas::exportToQTMovie()
{
    // Clears the stop request and progress of an earlier export, so that a former cancel does not
    // carry over into this one.
    myCancelExport.store(false);
    myExportProgress.store(0);
    // The sound movie of the scene's clips, as far as their movies are open now; the export
    // makes it again once every movie has loaded, so the panel keeps its sound settings.
    // A clip's sound that fails here fails the export too, which tells the user why.
    (void)prepareSoundMovie();
    // Removes a panel still attached to the canvas, so that at most one is there; deleting null
    // does nothing.
    delete findChild<TQExportSavePanel *>(QString(), Qt::FindDirectChildrenOnly);
    QWidget *sheetWindow = myExportDelegate ? myExportDelegate->windowForSheet() : nullptr;
    auto *panel = new TQExportSavePanel(
        this, std::make_unique<TQExportTemplates>(TQExportTemplateFolders::standard(), UserDefaults::standard()), sheetWindow);
    // Returns as soon as the panel is open. The canvas owns the panel, which deletes itself after
    // panelDidEnd.
    panel->begin();
}

} // namespace tq
