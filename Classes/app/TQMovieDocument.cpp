/*
 * Opens, saves, reverts, prints and exports a movie document whose model graph sits in a managed
 * object context. A store file is read as it is, while a movie, picture or text gets a new
 * document built around it. Saving removes orphans, then reads media bytes in or drops them,
 * writes metadata and hands over to the base class between a will-reset and a did-reset
 * notification. Export works on the saved file alone, so an edited or untitled document is saved
 * first. Windows, the inspector, save panel, exporter and importer are reached through hooks
 * shared by all documents, and delayed work runs on the main run loop.
 */
#include "Classes/app/TQMovieDocument.h"

#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/StringAdditions.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UrlAdditions.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/InterfaceTranslation.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Media/MediaSource.h"
#include "Platform/Store/PersistentStore.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QPainter>
#include <QPrinter>
#include <QSaveFile>
#include <QSet>
#include <QElapsedTimer>
#include <cmath>

namespace tq {

namespace {

// Hooks the application sets; main thread only.
TQMovieDocument::DocumentHook gWindowControllerMaker;
// Run by makeWindowControllers ahead of the window maker, so once for every document that makes
// its windows.
std::function<void()> gValueTransformerRegistrar;
TQMovieDocument::DocumentHook gMediaDataInspectorShower;
std::function<void(const QString &)> gExportLauncher;
// Needed only to export an untitled document; without it saveBeforeExporting reports an error
// instead of asking for a name.
TQMovieDocument::SavePanelRunner gSavePanelRunner;
std::function<void(TQMovieDocument &, const QList<QUrl> &)> gGraphicsImporter;
const QString kScriptPathArgument = QStringLiteral("path");

// Kept apart from the key of the first check so that postWillReset can cancel waiting slices,
// which hold records, without cancelling a first check, which holds none.
const QString kMissingMediaSliceKey = QStringLiteral("checkForMissingMediaInMediaDatas");
const QString kMissingMediaCheckKey = QStringLiteral("checkForMissingMedia");
const QString kSaveBeforeExportingKey = QStringLiteral("saveBeforeExporting");
const QString kNeedsSaveBeforeExportText = QStringLiteral("The document needs to be saved before exporting can be done.");
// The interface file of the save panel's choice and the name of its check box.
const QString kSavePanelAccessoryInterface = QStringLiteral("savePanelAccessoryView");
// The object name of the check box in the interface file; it must match for prepareSavePanel to
// find and connect the box.
const QString kSelfContainedCheckBoxName = QStringLiteral("isSelfContained");
// The key of the self-contained flag, which the save panel's choice binds to.
const QString kIsSelfContainedKey = QStringLiteral("isSelfContained");
// The capacity of the text-content set (a hint only).
constexpr int kTextContentCapacity = 1000;

Error documentError(int code, const QString &description, const QString &path)
{
    return storeError(code, description, path);
}

// Whether the file is a store by its content: SQLite's header, or the XML store's root element
// near the start. A plain XML file (XHTML, an SVG) is not one and may be imported as text.
bool isStoreFile(const QString &path) { return !PersistentStore::storeTypeOfFile(path).isEmpty(); }

// An error that names the file it is about, as the store's own errors may not.
Error namingFile(const Error &error, const QString &path)
{
    // The file counts as named when its name occurs anywhere in the description. Otherwise the
    // description is wrapped, while domain, code and the remaining user info stay, so callers can
    // still tell errors apart by code.
    const QString name = QFileInfo(path).fileName();
    if (error.localizedDescription().contains(name))
        return error;
    QVariantMap info = error.userInfo();
    info.insert(kLocalizedDescriptionKey, QStringLiteral("The document \"%1\" could not be opened: %2").arg(name, error.localizedDescription()));
    info.insert(kFilePathErrorKey, path);
    return Error(error.domain(), error.code(), info);
}

// The local path of a record's file when the file is there.
QString existingFileOf(TQMediaData *record)
{
    // Empty when the address is not local, when the record already carries an error, or when the
    // path leads to no regular file. Callers take an empty result as "do not rely on this file".
    const QUrl url = record->url();
    if (!url.isLocalFile() || !record->error().isNull())
        return {};
    const QFileInfo info(url.toLocalFile());
    return info.isFile() ? info.absoluteFilePath() : QString();
}

// The lambda runs during static initialisation, so the key is known before a document exists.
// Writing through the key goes by setIsSelfContained and so follows the same no-change rule as a
// direct call.
const bool registered = [] {
    Object::registerAccessor(
        &TQMovieDocument::staticMetaObject, kIsSelfContainedKey,
        [](const Object *o) { return QVariant(static_cast<const TQMovieDocument *>(o)->isSelfContained()); },
        [](Object *o, const QVariant &v) { static_cast<TQMovieDocument *>(o)->setIsSelfContained(v.toBool()); }, true);
    return true;
}();

} // namespace

TQMovieDocument::TQMovieDocument() = default;

TQMovieDocument::~TQMovieDocument()
{
    // The delayed closures capture this, so they must be cancelled before the object is gone.
    RunLoop::main().cancelPreviousPerformRequests(this);
    delete mySavePanelAccessoryView;
}

// --- opening ------------------------------------------------------------------------------------

bool TQMovieDocument::initWithContentsOfURL(const QUrl &url, const QString &typeName, Error *error)
{
    // Stays empty for an address that is not a local file, which is then refused like a missing
    // file; the error carries the whole address in place of a path.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        if (error)
            *error = documentError(kStoreIOError,
                                   QStringLiteral("The document \"%1\" could not be opened: there is no such file.").arg(url.toDisplayString()),
                                   path.isEmpty() ? url.toString() : path);
        return false;
    }
    // The store types come first: an XML store is a kind of text too.
    if (isStoreFile(path))
        return readFromURL(url, typeName, error);
    // One match is enough. Nothing is imported yet, so an unsuitable file is refused before a new
    // document is set up for it.
    const bool importable = canOpenMovie(path) || conformsToUTI(url, kImageTypeIdentifier) || conformsToUTI(url, kTextTypeIdentifier);
    if (!importable) {
        if (error)
            *error = documentError(kStoreIOError,
                                   QStringLiteral("The document \"%1\" could not be opened: it is not a movie document, a movie, an image or a text.")
                                       .arg(QFileInfo(path).fileName()),
                                   path);
        return false;
    }
    return buildAroundFile(url, error);
}

bool TQMovieDocument::readFromURL(const QUrl &url, const QString &typeName, Error *error)
{
    // A local error is used so that the failure can be reworded to name the file, even though the
    // caller may pass no error at all.
    Error failure;
    if (!TQBasicMovieDocument::readFromURL(url, typeName, &failure)) {
        if (error)
            *error = namingFile(failure, url.toLocalFile());
        return false;
    }
    scene();
    // A store written elsewhere has none of our metadata: it gets ours with its next save,
    // which always writes them (made then, not here: the text content and the poster are a
    // walk over the whole document and a render).
    const QVariantMap metadata = managedObjectContext()->persistentStoreCoordinator()->metadata();
    // A store without this key yields 0, hence not self-contained. The field is set directly, so
    // loading sends no change notification for the key.
    myIsSelfContained = metadata.value(kTQIsSelfContainedKey).toLongLong() != 0;
    return true;
}

bool TQMovieDocument::buildAroundFile(const QUrl &url, Error *error)
{
    // The empty XML document must exist first, because the import needs its scene. Placing comes
    // after a successful import, so a refused file adds no track.
    if (!initWithType(kSceniraXMLMovieDocumentType, error))
        return false;
    // A file that gives no graphic opens no document: the user hears why, naming the file.
    TQGraphic *graphic = importGraphicFromURL(url, error);
    if (!graphic)
        return false;
    placeImportedGraphic(graphic);
    return true;
}

TQGraphic *TQMovieDocument::importGraphicFromURL(const QUrl &url, Error *error)
{
    TQScene *scene = this->scene();
    if (!scene)
        return nullptr;
    // The document takes the file's own size, so nothing is scaled down to a default scene.
    return scene->importGraphicsFromURLScaleLargeGraphics(url, false, error);
}

void TQMovieDocument::placeImportedGraphic(TQGraphic *graphic)
{
    TQScene *scene = this->scene();
    // The track is inserted only when there is both a scene and a graphic, so a null graphic
    // leaves no empty track behind.
    TQGraphicsTrack *track = scene && graphic ? scene->insertNewTopTrack() : nullptr;
    if (!track)
        return;
    track->insertObjectInGraphicsSortedByTimeAtIndex(graphic, 0);
    // Measured after insertion, in global coordinates. The scene takes this size only when the
    // bounds are not empty and both sides are under the maximum; otherwise it keeps the size it
    // had. A movie clip is handled afterwards and so has the last word, and the frame rate is
    // tested once the clip has been applied.
    const Rect bounds = track->boundsInGlobalCoordinates();
    if (!bounds.isEmpty() && bounds.width() < kMaximumImportedSceneSide && bounds.height() < kMaximumImportedSceneSide) {
        scene->setHeight(float(bounds.height()));
        scene->setWidth(float(bounds.width()));
    }
    if (auto *clip = qobject_cast<TQMovieClip *>(graphic))
        scene->sizeToMovieClip(clip);
    // A sound or a picture brings no frame rate: the document plays and exports at the canvas's.
    if (!TQCanvas::isUsableFrameRate(scene->framesPerSecond()))
        scene->setFramesPerSecond(TQCanvas::kFallbackFramesPerSecond);
}

// --- window and media check ---------------------------------------------------------------------

void TQMovieDocument::setWindowControllerMaker(DocumentHook maker) { gWindowControllerMaker = std::move(maker); }
// These setters replace a hook for all documents at once. An empty function switches the hook off,
// since its caller tests it before the call.
void TQMovieDocument::setValueTransformerRegistrar(std::function<void()> registrar) { gValueTransformerRegistrar = std::move(registrar); }
void TQMovieDocument::setMediaDataInspectorShower(DocumentHook shower) { gMediaDataInspectorShower = std::move(shower); }
void TQMovieDocument::setExportLauncher(std::function<void(const QString &)> launcher) { gExportLauncher = std::move(launcher); }
void TQMovieDocument::setSavePanelRunner(SavePanelRunner runner) { gSavePanelRunner = std::move(runner); }
void TQMovieDocument::setGraphicsImporter(std::function<void(TQMovieDocument &, const QList<QUrl> &)> importer)
{
    gGraphicsImporter = std::move(importer);
}

void TQMovieDocument::makeWindowControllers()
{
    // Transformers are registered before the window is made, so that they are in place when its
    // interface is built. The media check is put off through the run loop and is scheduled even
    // when no window maker is set.
    if (gValueTransformerRegistrar)
        gValueTransformerRegistrar();
    if (gWindowControllerMaker)
        gWindowControllerMaker(*this);
    RunLoop::main().performAfterDelay(this, kMissingMediaCheckKey, {}, kMissingMediaCheckDelaySeconds, [this] { checkForMissingMedia(); });
}

void TQMovieDocument::showMediaDataInspector()
{
    if (gMediaDataInspectorShower)
        gMediaDataInspectorShower(*this);
}

void TQMovieDocument::endSheetForSendersWindow(QWidget *sender)
{
    // A dialog is finished with an accepted result, so whoever waits for it gets an answer;
    // another kind of window is merely hidden. A null sender does nothing.
    QWidget *sheet = sender ? sender->window() : nullptr;
    if (auto *dialog = qobject_cast<QDialog *>(sheet))
        dialog->done(QDialog::Accepted);
    else if (sheet)
        sheet->hide();
}

void TQMovieDocument::checkForMissingMedia()
{
    // Guarded pointers are needed because later slices run after control has gone back to the run
    // loop, when a record may have been deleted. If the fetch throws, the check goes on with the
    // records gathered so far.
    std::vector<QPointer<TQMediaData>> records;
    try {
        for (TQMediaData *record : fetchMediaData(MediaBytes::Any))
            records.emplace_back(record);
    } catch (const std::exception &e) {
        logMessage(QStringLiteral("Exception %1 in %2").arg(QString::fromUtf8(e.what()), QStringLiteral("checkForMissingMedia")));
    }
    checkForMissingMediaInMediaDatas(records);
}

// Looks for the first record that has no address or carries an error, shows the inspector once and
// stops there. A long list is split over several turns of the run loop to keep the window
// responsive.
void TQMovieDocument::checkForMissingMediaInMediaDatas(const std::vector<QPointer<TQMediaData>> &records)
{
    QElapsedTimer slice;
    slice.start();
    for (size_t i = 0; i < records.size(); ++i) {
        TQMediaData *record = records[i];
        if (!record)
            continue;   // deleted since the slice was scheduled
        if (record->url().isEmpty() || !record->error().isNull()) {
            showMediaDataInspector();
            return;
        }
        // The time is tested after a record has been handled, so every slice makes progress. With
        // 500 records and the time used up at i = 119, remaining is 380 and the next slice would
        // start at index 120. A remainder below the minimum is finished at once instead of being
        // scheduled.
        const size_t remaining = records.size() - i - 1;
        if (slice.nsecsElapsed() / 1e9 > mySliceSeconds && remaining >= size_t(kMissingMediaMinimumRemainingForSlice)) {
            std::vector<QPointer<TQMediaData>> rest(records.begin() + std::ptrdiff_t(i) + 1, records.end());
            // The closure owns its own copy of the remaining pointers, because the list passed to
            // this call need not outlive it.
            RunLoop::main().performAfterDelay(this, kMissingMediaSliceKey, {}, kMissingMediaSliceSeconds,
                                              [this, rest = std::move(rest)] { checkForMissingMediaInMediaDatas(rest); });
            return;
        }
    }
}

bool TQMovieDocument::hasPendingDelayedWork() const
{
    // Covers whatever is scheduled for this document: the first media check, a waiting slice and a
    // save before export.
    return RunLoop::main().hasPendingPerforms(this);
}

// --- saving -------------------------------------------------------------------------------------

void TQMovieDocument::setIsSelfContained(bool selfContained)
{
    // An unchanged value returns before the notifications, so observers hear of real changes only.
    if (selfContained == myIsSelfContained)
        return;
    willChangeValueForKey(kIsSelfContainedKey);
    myIsSelfContained = selfContained;
    didChangeValueForKey(kIsSelfContainedKey);
}

// Gives true on every path: the panel may be shown even when the self-contained choice is switched
// off or its interface cannot be loaded. The view is loaded once and reused for later panels.
bool TQMovieDocument::prepareSavePanel(QFileDialog *panel)
{
    if (!panel)
        return true;
    if (!UserDefaults::standard().boolForKey(kTQAllowMediaInDocumentFileKey)) {
        // The view may remain from an earlier panel, when the setting was still on.
        if (mySavePanelAccessoryView)
            mySavePanelAccessoryView->hide();
        return true;
    }
    if (!mySavePanelAccessoryView) {
        Error error;
        QWidget *view = loadInterface(kSavePanelAccessoryInterface, nullptr, &error);
        if (!view) {
            presentError(error);
            return true;
        }
        translateStrings(view);
        mySavePanelAccessoryView = view;
        if (auto *box = view->findChild<QCheckBox *>(kSelfContainedCheckBoxName)) {
            // The box is set before it is connected, so that its starting state does not come back
            // as a user's choice.
            box->setChecked(myIsSelfContained);
            connect(box, &QCheckBox::toggled, this, [this](bool on) { setIsSelfContained(on); });
        }
    }
    // A save panel of our own widgets takes the view below its own controls.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    // Only Qt's own dialog has this grid, which is why the native one is turned off first. Rows
    // count from 0, so rowCount() is the first free row: in a grid of 4 rows and 3 columns the
    // view goes to row 4 and spans all 3 columns.
    if (auto *grid = qobject_cast<QGridLayout *>(panel->layout()))
        grid->addWidget(mySavePanelAccessoryView, grid->rowCount(), 0, 1, grid->columnCount());
    mySavePanelAccessoryView->show();
    return true;
}

bool TQMovieDocument::canSaveDocument() const
{
    return managedObjectContext()->hasChanges();
}

bool TQMovieDocument::saveDocument(Error *error)
{
    // No changes counts as success and writes nothing, even for an untitled document; the test for
    // a file name comes only after this.
    if (!canSaveDocument())
        return true;
    if (fileURL().isEmpty()) {
        if (error)
            *error = documentError(kStoreIOError, QStringLiteral("An untitled document must be saved under a name first."), {});
        return false;
    }
    return saveToURL(fileURL(), fileType(), SaveOperation::Save, error);
}

std::vector<TQMediaData *> TQMovieDocument::fetchMediaData(MediaBytes bytes)
{
    // A failed fetch is shown to the user here, and callers simply get the records that were
    // found, possibly none.
    Error error;
    std::vector<TQMediaData *> records;
    // Bytes are told by the record itself: an empty value counts as none, as the store keeps it.
    for (ManagedObject *o : managedObjectContext()->executeFetchRequest(FetchRequest(QStringLiteral("MediaData")), &error)) {
        auto *record = qobject_cast<TQMediaData *>(o);
        if (!record)
            continue;
        // Tells only that an address is recorded, not that the file exists; callers that depend on
        // the file ask existingFileOf.
        const bool withFile = !record->urlString().isEmpty();
        if (bytes == MediaBytes::Any || (bytes == MediaBytes::Held && record->hasData())
            || (bytes == MediaBytes::HeldWithFile && record->hasData() && withFile)
            || (bytes == MediaBytes::MissingWithFile && !record->hasData() && withFile))
            records.push_back(record);
    }
    if (!error.isNull())
        presentError(error);
    return records;
}

void TQMovieDocument::removeAllMediaData()
{
    // Records that hold bytes but name no file are left out by this fetch, so their bytes always
    // stay.
    for (TQMediaData *record : fetchMediaData(MediaBytes::HeldWithFile)) {
        // The bytes may be the only copy left of a file that is gone.
        if (!existingFileOf(record).isEmpty())
            record->setData({});
    }
}

bool TQMovieDocument::checkMediaFitsStore(const std::vector<TQMediaData *> &records, const QString &storeType, Error *error)
{
    // The current store's own limit when the save stays in its type (it may be set lower).
    PersistentStore *store = managedObjectContext()->persistentStoreCoordinator()->persistentStore();
    const PersistentStore::Limits limits = PersistentStore::limitsOfType(storeType);
    const qint64 objectLimit = store && store->type() == storeType ? store->maximumObjectSize() : limits.objectBytes;
    // The total starts with the bytes already held and grows file by file. With a file limit of
    // 100, held media of 60 and new files of 30 and 20, the totals are 90 and 110, so the second
    // file is refused and named in the error. Sizes are those the bytes take in the store type,
    // not on disk. A file limit of 0 means none is applied.
    qint64 total = 0;
    for (TQMediaData *record : fetchMediaData(MediaBytes::Held))
        total += PersistentStore::storedBinarySize(storeType, record->dataSize());
    for (TQMediaData *record : records) {
        // A missing file gives an empty path and is not refused here; fetchAllMediaData meets it
        // when it tries to read the record.
        const QString path = existingFileOf(record);
        const qint64 size = PersistentStore::storedBinarySize(storeType, QFileInfo(path).size());
        total += size;
        const bool tooLarge = size > objectLimit || (limits.fileBytes > 0 && total > limits.fileBytes);
        if (!path.isEmpty() && tooLarge) {
            if (error)
                *error = documentError(kStoreObjectTooLargeError,
                                       QStringLiteral("The media file \"%1\" cannot be saved inside the document: the document would take more than "
                                                      "the %2 bytes a document of type %3 can hold. Save the document without its media.")
                                           .arg(QFileInfo(path).fileName())
                                           .arg(limits.fileBytes > 0 ? limits.fileBytes : objectLimit)
                                           .arg(storeType),
                                       path);
            return false;
        }
    }
    return true;
}

bool TQMovieDocument::fetchAllMediaData(const QString &storeType, Error *error)
{
    const std::vector<TQMediaData *> records = fetchMediaData(MediaBytes::MissingWithFile);
    // Every file is measured before any is read: a document too large for its store reads nothing.
    if (!checkMediaFitsStore(records, storeType, error))
        return false;
    // The bytes are read for the save alone: no undoable change, and gone again when the save fails.
    ManagedObjectContext::UndoDisabler noUndo(managedObjectContext());
    for (TQMediaData *record : records) {
        if (record->fetchDataWhenSaved()) {
            // Noted at once, so that if a later file fails the caller can still drop the bytes
            // read up to then; this method does not undo its own reads.
            myFetchedForSave.push_back(record);
            continue;
        }
        const Error failure = record->error();
        if (error) {
            const QString reason = failure.isNull() ? QStringLiteral("it cannot be read") : failure.localizedDescription();
            // Starting from the record's own user info keeps its details while the description and
            // path are replaced. A record that failed without an error is reported as a store
            // input/output error.
            QVariantMap info = failure.userInfo();
            info.insert(kLocalizedDescriptionKey, QStringLiteral("The document could not be saved with its media: the file \"%1\" could not be read (%2).")
                                                      .arg(record->filename(), reason));
            info.insert(kFilePathErrorKey, record->url().toLocalFile());
            *error = failure.isNull() ? Error(kStoreErrorDomain, kStoreIOError, info) : Error(failure.domain(), failure.code(), info);
        }
        return false;
    }
    return true;
}

void TQMovieDocument::dropMediaFetchedForSave()
{
    // Only records filled by the current save are emptied; bytes held before it are not on the
    // list. Undo is off here as it was for the reading, so neither step shows up in the history.
    ManagedObjectContext::UndoDisabler noUndo(managedObjectContext());
    for (const QPointer<TQMediaData> &record : myFetchedForSave)
        if (record)
            record->setData({});
    myFetchedForSave.clear();
}

void TQMovieDocument::cleanOrphans()
{
    // Works from graphic attributes and keyframes through graphics to media. Media come last
    // because a record is unused only when no image or clip refers to it, and removing orphaned
    // graphics can bring that about.
    ManagedObjectContext *context = managedObjectContext();
    auto fetch = [&](const QString &entity, const QString &format) {
        Error error;
        std::vector<ManagedObject *> found = context->executeFetchRequest(FetchRequest(entity, Predicate::parse(format)), &error);
        if (!error.isNull())
            presentError(error);
        return found;
    };
    auto deleteAll = [&](const QString &entity, const QString &format) {
        for (ManagedObject *o : fetch(entity, format))
            context->deleteObject(o);
    };
    deleteAll(QStringLiteral("GraphicAttribute"), QStringLiteral("graphic == nil"));
    deleteAll(QStringLiteral("TimedValue"), QStringLiteral("graphicAttribute == nil"));
    // Having no keyframe that refers to it only makes a graphic a candidate; isOrphan decides.
    const std::vector<ManagedObject *> unreferenced = fetch(QStringLiteral("Graphic"), QStringLiteral("timedValuesThatHaveMeAsGraphicValue.@count == 0"));
    std::vector<TQGraphic *> orphans;
    for (ManagedObject *o : unreferenced) {
        // A fresh memo for each candidate keeps the answers of one walk from being carried into
        // the next.
        QHash<qint64, bool> memo;
        auto *graphic = qobject_cast<TQGraphic *>(o);
        if (graphic && graphic->isOrphan(memo))
            orphans.push_back(graphic);
    }
    // Decided on the whole graph first, then deleted.
    for (TQGraphic *graphic : orphans)
        context->deleteObject(graphic);
    deleteAll(QStringLiteral("ImageMediaData"), QStringLiteral("imagesThatReferenceMe.@count == 0"));
    deleteAll(QStringLiteral("MovieMediaData"), QStringLiteral("movieClipsThatReferenceMe.@count == 0"));
    // Settles the deletions before writeToURL goes on to fetch media records.
    context->processPendingChanges();
}

Size TQMovieDocument::cappedCaptureSize(Size size)
{
    // Rejects sizes that are not finite or are below one pixel; currentFrameBitmap recognises the
    // result by its width.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1)
        return Size();
    const double pixels = size.width * size.height;
    const double budget = double(surfacePixelBudget(PixelFormat::RGBA8));
    // The square root spreads the cut over both sides. With a budget of 2,000,000 pixels, 4000 by
    // 2000 is 8,000,000, so the scale is sqrt(0.25) = 0.5 and the result 2000 by 1000. The longest
    // side is then limited too. The scale starts at no more than 1, so nothing is enlarged;
    // rounding down keeps within the limits, and the lower bound of 1 keeps a thin strip from
    // vanishing.
    double scale = pixels > budget ? std::sqrt(budget / pixels) : 1.0;
    scale = std::min(scale, kMaxSurfaceSide / std::max(size.width, size.height));
    return Size(std::max(1.0, std::floor(size.width * scale)), std::max(1.0, std::floor(size.height * scale)));
}

QImage TQMovieDocument::currentFrameBitmap(Size size)
{
    TQScene *scene = this->scene();
    // A scene that no canvas shows has no frame to draw, so the result is a null image; callers
    // treat that as "no poster" or "cannot print".
    auto *canvas = scene ? dynamic_cast<TQCanvas *>(scene->canvas()) : nullptr;
    const Size capped = cappedCaptureSize(size);
    if (!canvas || capped.width < 1)
        return QImage();
    return canvas->bitmapOfCurrentFrameWithSize(capped);
}

bool TQMovieDocument::setMetadataForStoreAtURL(const QUrl &url)
{
    Q_UNUSED(url);   // the document has one store: its file's, or the in-memory one of an untitled document
    PersistentStoreCoordinator *coordinator = managedObjectContext()->persistentStoreCoordinator();
    if (!coordinator->persistentStore())
        return false;
    // Starts from the metadata already there, so entries not set below survive the save. Without a
    // scene, its size, duration, text and poster entries stay as they were.
    QVariantMap metadata = coordinator->metadata();
    if (TQScene *scene = this->scene()) {
        metadata.insert(kTQMetadataDurationKey, scene->duration());
        metadata.insert(kTQMetadataPixelWidthKey, double(scene->width()));
        metadata.insert(kTQMetadataPixelHeightKey, double(scene->height()));
        metadata.insert(kTQMetadataTextContentKey, textContentForMetadata());
        // A poster that cannot be made now leaves none: an old one would show another frame.
        metadata.remove(kTQPosterImageDataKey);
        // A failure to draw or encode costs only the poster: it is logged and the save continues.
        try {
            const QImage frame = currentFrameBitmap(Size(scene->width(), scene->height()));
            const QByteArray poster = frame.isNull() ? QByteArray() : encodeJpeg2000(frame, kPosterCompressionFactor);
            if (!poster.isEmpty())
                metadata.insert(kTQPosterImageDataKey, poster);
        } catch (const std::exception &e) {
            logMessage(QStringLiteral("Could not save posterImage. Exception: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    metadata.insert(kTQMetadataVersionKey, kTQDocumentVersion);
    metadata.insert(kTQIsSelfContainedKey, qint64(myIsSelfContained ? 1 : 0));
    coordinator->setMetadata(metadata);
    return true;
}

QString TQMovieDocument::textContentForMetadata()
{
    // A set, so text used by several graphics or keyframes is stored once: two graphics named
    // "Title" and a keyframe reading "Hello" give two lines. Their order is not fixed.
    QSet<QString> texts;
    texts.reserve(kTextContentCapacity);
    ManagedObjectContext *context = managedObjectContext();
    Error error;
    for (ManagedObject *o : context->executeFetchRequest(FetchRequest(QStringLiteral("Graphic")), &error))
        if (auto *graphic = qobject_cast<TQGraphic *>(o); graphic && !graphic->name().isEmpty())
            texts.insert(graphic->name());
    // The error is emptied as it is shown, so the check after the second fetch cannot report the
    // first failure again.
    if (!error.isNull())
        presentError(std::exchange(error, Error()));
    const Predicate textKeyframes = Predicate::parse(QStringLiteral("graphicAttribute.type == %d || graphicAttribute.type == %d"),
                                                     {int(TQAttributedStringAttributeType), int(TQStringAttributeType)});
    for (ManagedObject *o : context->executeFetchRequest(FetchRequest(QStringLiteral("TimedValue"), textKeyframes), &error))
        if (auto *keyframe = qobject_cast<TQTimedValue *>(o); keyframe && !keyframe->stringValue().isEmpty())
            texts.insert(keyframe->stringValue());
    if (!error.isNull())
        presentError(error);
    return QStringList(texts.begin(), texts.end()).join(QLatin1Char('\n'));
}

bool TQMovieDocument::writeModelStringsFileToPath(const QString &path) const
{
    // Properties are keyed by name without their entity, so one that several entities share gives
    // a single line.
    QSet<QString> lines;
    auto line = [](const char *kind, const QString &name) {
        return QStringLiteral("\"%1/%2\" = \"%3\";").arg(QLatin1String(kind), name, tqStringBySeparatingCapitalizedWords(name));
    };
    for (const EntityDescription *entity : managedObjectModel()->entities()) {
        lines.insert(line("Entity", entity->name()));
        for (const QString &property : entity->propertyNames())
            lines.insert(line("Property", property));
    }
    QStringList sorted(lines.begin(), lines.end());
    std::sort(sorted.begin(), sorted.end());
    // Added after sorting, since an empty string would sort to the front; joined last, it ends the
    // file with a line break.
    sorted.append(QString());
    // The content reaches the target only on commit, so a failed write leaves an existing file as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(sorted.join(QLatin1Char('\n')).toUtf8()) < 0 || !file.commit()) {
        logMessage(QStringLiteral("%1").arg(file.errorString()));
        return false;
    }
    return true;
}

void TQMovieDocument::postWillReset()
{
    // Delayed work holding model objects must not run on a replaced graph.
    RunLoop::main().cancelPreviousPerformRequests(this, kMissingMediaSliceKey, {});
    NotificationCenter::defaultCenter().postNotificationName(kTQDocumentWillResetNotification, this);
}

void TQMovieDocument::postDidReset()
{
    NotificationCenter::defaultCenter().postNotificationName(kTQDocumentDidResetNotification, this);
}

void TQMovieDocument::forgetScene()
{
    // Called before and after a write or a revert, so that no scene pointer is carried over from
    // the old graph.
    setScene(nullptr);
}

bool TQMovieDocument::writeToURL(const QUrl &url, const QString &typeName, SaveOperation operation, Error *error)
{
    // The order matters. The media step needs the store type of the file being written, not the
    // current one. The metadata step needs the scene and its canvas for the poster, so it precedes
    // the will-reset notice and the dropping of the scene. The base class writes only after that.
    const QString storeType = persistentStoreTypeForFileType(typeName);
    // Orphans go first, so that no bytes are read for media nothing shows.
    cleanOrphans();
    myFetchedForSave.clear();
    if (myIsSelfContained) {
        if (!fetchAllMediaData(storeType, error)) {
            dropMediaFetchedForSave();
            // Nothing was written; observers are told all the same, as after any failed save.
            postWillReset();
            postDidReset();
            return false;
        }
    } else {
        // Drops bytes only where the media file still exists, so a save without media does not
        // lose the last copy.
        removeAllMediaData();
    }
    // A new document's in-memory store hands its metadata on to the file it is saved as.
    setMetadataForStoreAtURL(url);
    postWillReset();
    forgetScene();
    const bool saved = TQBasicMovieDocument::writeToURL(url, typeName, operation, error);
    forgetScene();
    if (saved) {
        // A successful save ends the undo history, after which the document counts as unedited. A
        // failed one keeps both history and edited state, and gives up the bytes it had read.
        undoManager()->removeAllActions();
        updateChangeCount(DocumentChange::Cleared);
    } else {
        dropMediaFetchedForSave();
    }
    // After a success the bytes stay in their records; only the list is emptied, so that a later
    // failure cannot drop them.
    myFetchedForSave.clear();
    postDidReset();
    return saved;
}

bool TQMovieDocument::revertToContentsOfURL(const QUrl &url, const QString &typeName, Error *error)
{
    // Observers are told first, then the canvas is detached while the old scene still exists, and
    // only then is the graph replaced. The did-reset notice follows a failed revert as well, so
    // observers waiting for it are not left hanging.
    postWillReset();
    if (TQScene *scene = this->scene())
        scene->setCanvas(nullptr);
    forgetScene();
    const bool reverted = TQBasicMovieDocument::revertToContentsOfURL(url, typeName, error);
    forgetScene();
    // The flag is read again only from a graph that was really loaded; a failed revert keeps the
    // current value.
    if (reverted) {
        const QVariantMap metadata = managedObjectContext()->persistentStoreCoordinator()->metadata();
        myIsSelfContained = metadata.value(kTQIsSelfContainedKey).toLongLong() != 0;
    }
    postDidReset();
    return reverted;
}

// --- printing -----------------------------------------------------------------------------------

Size TQMovieDocument::documentSize(const QPageLayout &layout)
{
    // The paint rectangle is the page less its margins, in points.
    const QRectF paint = layout.paintRect(QPageLayout::Point);
    return Size(paint.width(), paint.height());
}

QImage TQMovieDocument::printImage()
{
    TQScene *scene = this->scene();
    auto *canvas = scene ? dynamic_cast<TQCanvas *>(scene->canvas()) : nullptr;
    if (!canvas)
        return QImage();
    const Size canvasSize(canvas->frame().width(), canvas->frame().height());
    // A canvas of 400 by 300 asks for 800 by 600, and the ratio set below is 800 / 400 = 2, so the
    // image still measures 400 by 300. If the capture is capped to 600 wide the ratio becomes 1.5
    // and the measured width is 400 again: only sharpness is lost.
    QImage frame = currentFrameBitmap(Size(2 * canvasSize.width, 2 * canvasSize.height));
    if (frame.isNull())
        return frame;
    // Shown at the canvas's size: the frame prints at double resolution.
    frame.setDevicePixelRatio(frame.width() / std::max(1.0, canvasSize.width));
    return frame;
}

bool TQMovieDocument::printToPrinter(QPrinter &printer, Error *error)
{
    const QImage frame = printImage();
    QPainter painter;
    // The frame is tested first, so no print job is begun when there is nothing to print.
    if (frame.isNull() || !painter.begin(&printer)) {
        if (error)
            *error = documentError(kStoreIOError, QStringLiteral("The current frame could not be printed."), fileURL().toLocalFile());
        return false;
    }
    // The page less its margins, in the printer's pixels; the image is only ever scaled down.
    const QRectF page(QPointF(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
    // A point is 1/72 inch. At 300 dots per inch the factor is about 4.17, so an 800 by 600 image
    // becomes about 3333 by 2500; on a page 2400 wide and 3000 high it shrinks to 2400 by 1800 and
    // is centred.
    const double pointsToPixels = printer.resolution() / 72.0;
    QSizeF shown = frame.deviceIndependentSize() * pointsToPixels;
    if (shown.width() > page.width() || shown.height() > page.height())
        shown.scale(page.size(), Qt::KeepAspectRatio);
    const QRectF target(page.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
    painter.drawImage(target, frame);
    if (!painter.end()) {
        // The printer refused the page (a spool or file that could not be written).
        if (error)
            *error = documentError(kStoreIOError, QStringLiteral("The current frame could not be printed."), fileURL().toLocalFile());
        return false;
    }
    return true;
}

// --- export -------------------------------------------------------------------------------------

void TQMovieDocument::saveMovie(QWidget *window)
{
    // An untitled document has no file for the exporter yet: it is saved first like an edited one.
    if (!fileURL().isEmpty() && !isDocumentEdited() && !managedObjectContext()->hasChanges()) {
        exportToQTMovie();
        return;
    }
    // The window and alert are kept in members because the sheet answers later, after this method
    // has returned.
    myExportWindow = window;
    myExportAlert = std::make_unique<Alert>();
    myExportAlert->setMessageText(localized(QStringLiteral("Save changes?")));
    myExportAlert->setInformativeText(localized(kNeedsSaveBeforeExportText));
    // Save must be added first: saveMovieSheetDidEnd goes on only for the first button's code, and
    // any other answer ends the export.
    myExportAlert->addButton(localized(QStringLiteral("Save")));
    myExportAlert->addButton(localized(QStringLiteral("Cancel")));
    myExportAlert->beginSheet(window, [this](int response) { saveMovieSheetDidEnd(response); });
}

void TQMovieDocument::saveMovieSheetDidEnd(int returnCode)
{
    if (returnCode != kAlertFirstButtonReturn)
        return;
    // The save runs from the run loop, after the sheet's callback has returned, rather than inside
    // it.
    RunLoop::main().performAfterDelay(this, kSaveBeforeExportingKey, {}, kSaveBeforeExportDelaySeconds, [this] { saveBeforeExporting(); });
}

void TQMovieDocument::saveBeforeExporting()
{
    // Through the save panel when the document has no file yet; only a save that worked goes on
    // to the exporter.
    if (fileURL().isEmpty()) {
        if (!gSavePanelRunner) {
            presentError(documentError(kStoreIOError, localized(kNeedsSaveBeforeExportText), {}));
            return;
        }
        // The panel may answer after the document has been closed, so the callback holds a guarded
        // pointer and does nothing once the document is gone.
        QPointer<TQMovieDocument> self(this);
        gSavePanelRunner(*this, myExportWindow, [self](bool saved) {
            if (self && saved)
                self->exportToQTMovie();
        });
        return;
    }
    Error error;
    if (!saveToURL(fileURL(), fileType(), SaveOperation::Save, &error)) {
        presentError(error);
        return;
    }
    exportToQTMovie();
}

QString TQMovieDocument::exportPath(Error *error) const
{
    const QUrl url = fileURL();
    // The exporter gets only a path, so the file must match the document in memory. A document
    // that is edited, has unsaved changes or has no local file gives an empty path. This repeats
    // the test in saveMovie because it also guards the way here after a save.
    if (!url.isLocalFile() || isDocumentEdited() || managedObjectContext()->hasChanges()) {
        if (error)
            *error = documentError(kStoreIOError, localized(kNeedsSaveBeforeExportText), url.toLocalFile());
        return {};
    }
    return QFileInfo(url.toLocalFile()).absoluteFilePath();
}

void TQMovieDocument::exportToQTMovie()
{
    Error error;
    const QString path = exportPath(&error);
    if (path.isEmpty()) {
        presentError(error);
        return;
    }
    if (gExportLauncher)
        gExportLauncher(path);
    else
        logWarning(QStringLiteral("No exporter to hand %1 to").arg(path));
}

// --- scripting ----------------------------------------------------------------------------------

void TQMovieDocument::handleImportScriptCommand(const QVariantMap &arguments, const QString &commandDescription)
{
    const QVariant path = arguments.value(kScriptPathArgument);
    // The type must be exactly a string; a number is refused although it could be converted to
    // one.
    if (path.metaType() != QMetaType::fromType<QString>()) {
        logMessage(QStringLiteral("No path in script command: %1").arg(commandDescription));
        return;
    }
    // Only a file of this computer, named by its whole path.
    const QString text = path.toString();
    // A relative path such as "clips/a.mov" becomes an empty address and is logged below instead
    // of being resolved against the working directory. Whether the file exists is not tested here.
    const QUrl url = QFileInfo(text).isAbsolute() ? QUrl::fromLocalFile(text) : QUrl();
    if (!url.isValid() || url.isEmpty()) {
        logMessage(QStringLiteral("Could not create URL from file path in script command: %1").arg(commandDescription));
        return;
    }
    if (gGraphicsImporter)
        gGraphicsImporter(*this, {url});
}

} // namespace tq
