/*
 * Connects an object graph to its file. Creating or reading a document adds a store to the
 * coordinator, and the context works on that store; closed undo groups, undos and redos move a
 * change count whose distance from zero means edited. Saving goes from saveToURL() through the
 * overridable writeToURL() to the context. A successful read, save or revert ends in
 * continueWithFile(), which takes over the URL and type and zeroes the count, while a failed save
 * leaves all three alone.
 */
#include "Platform/Document/PersistentDocument.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Translate.h"
#include "Platform/Store/PersistentStore.h"

#include <QFileInfo>

#include <mutex>

namespace tq {

namespace {

std::mutex gPresenterMutex;
// One presenter serves all documents; gPresenterMutex guards it.
PersistentDocument::ErrorPresenter gPresenter;

Error documentError(const QString &description, const QString &path)
{
    return storeError(kStoreIOError, description, path);
}

} // namespace

// The coordinator is built from myModel because the parameter has already been moved from; this
// relies on myModel being declared before myCoordinator.
PersistentDocument::PersistentDocument(std::shared_ptr<const ManagedObjectModel> model, QObject *parent)
    : Object(parent), myModel(std::move(model)), myCoordinator(std::make_shared<PersistentStoreCoordinator>(myModel)),
      myUndoManager(std::make_unique<UndoManager>())
{
    myContext = std::make_unique<ManagedObjectContext>(myCoordinator);
    myContext->setUndoManager(myUndoManager.get());
    observeUndoManager();
}

PersistentDocument::~PersistentDocument()
{
    // The observers capture this, so they go before any member does. The context is then destroyed
    // while the undo manager it was given a raw pointer to still exists.
    NotificationCenter::defaultCenter().removeObserver(this);
    myContext.reset();
}

void PersistentDocument::observeUndoManager()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // The observers are registered for this document's own undo manager, so that edits in another
    // document do not count here.
    UndoManager *undo = myUndoManager.get();
    center.addObserver(kUndoManagerDidCloseUndoGroupNotification, undo, [this](const Notification &) { updateChangeCount(DocumentChange::Done); }, this);
    center.addObserver(kUndoManagerDidUndoChangeNotification, undo, [this](const Notification &) { updateChangeCount(DocumentChange::Undone); }, this);
    center.addObserver(kUndoManagerDidRedoChangeNotification, undo, [this](const Notification &) { updateChangeCount(DocumentChange::Redone); }, this);
}

// From a saved state at 0, two edits give 2 and two undos return to 0, unedited again. Undoing
// past the saved state gives -1, which also counts as edited. The signal goes out only when the
// count leaves or reaches zero, so a step from 1 to 2 is silent.
void PersistentDocument::updateChangeCount(DocumentChange change)
{
    const bool wasEdited = isDocumentEdited();
    switch (change) {
    case DocumentChange::Done:
    case DocumentChange::Redone:
        ++myChangeCount;
        break;
    case DocumentChange::Undone:
        --myChangeCount;
        break;
    case DocumentChange::Cleared:
        myChangeCount = 0;
        break;
    }
    if (isDocumentEdited() != wasEdited)
        emit documentEditedChanged(isDocumentEdited());
}

QString PersistentDocument::persistentStoreTypeForFileType(const QString &fileType) const
{
    if (fileType == kXMLStoreType || fileType == kSceniraXMLMovieDocumentType)
        return kXMLStoreType;
    // Any type not recognised as XML, an empty one included, gets the SQLite store.
    return kSQLiteStoreType;
}

// Static, so it does not follow a subclass's persistentStoreTypeForFileType(); a new document type
// has to be added in both.
QString PersistentDocument::fileExtensionForType(const QString &fileType)
{
    return fileType == kSceniraXMLMovieDocumentType || fileType == kXMLStoreType ? QStringLiteral("sceniraxml") : QStringLiteral("scenira");
}

bool PersistentDocument::initWithType(const QString &typeName, Error *error)
{
    // The empty path makes this the in-memory store. typeName is only remembered; it does not
    // affect the store type here.
    if (!myCoordinator->addPersistentStore(kXMLStoreType, {}, error))
        return false;
    myFileType = typeName;
    myFileURL = QUrl();
    return true;
}

bool PersistentDocument::openStore(const QString &path, Error *error)
{
    const QString storeType = PersistentStore::storeTypeOfFile(path);
    if (storeType.isEmpty()) {
        if (error)
            *error = documentError(QStringLiteral("The file \"%1\" is not a document or cannot be read.").arg(path), path);
        return false;
    }
    return myCoordinator->addPersistentStore(storeType, path, error) != nullptr;
}

void PersistentDocument::setFileURL(const QUrl &url)
{
    // A save in place passes the same URL again and must not signal a file change.
    if (url == myFileURL)
        return;
    myFileURL = url;
    emit fileURLChanged();
}

void PersistentDocument::continueWithFile(const QUrl &url, const QString &typeName)
{
    setFileURL(url);
    myFileType = typeName;
    updateChangeCount(DocumentChange::Cleared);
}

bool PersistentDocument::readFromURL(const QUrl &url, const QString &typeName, Error *error)
{
    if (!url.isLocalFile()) {
        if (error)
            *error = documentError(QStringLiteral("Only documents on this computer can be opened."), url.toString());
        return false;
    }
    // On failure the URL, type and change count keep their old values, as continueWithFile() is
    // not reached.
    if (!openStore(url.toLocalFile(), error))
        return false;
    continueWithFile(url, typeName);
    return true;
}

bool PersistentDocument::writeToURL(const QUrl &url, const QString &typeName, SaveOperation operation, Error *error)
{
    if (!url.isLocalFile()) {
        if (error)
            *error = documentError(QStringLiteral("Documents can only be saved on this computer."), url.toString());
        return false;
    }
    const QString path = url.toLocalFile();
    const QString storeType = persistentStoreTypeForFileType(typeName);
    PersistentStore *store = myCoordinator->persistentStore();
    // In place needs a store that has a path, with the same path and the same store type. An
    // untitled document's store has no path, and saving a SQLite document as XML under its old
    // path fails the type test; both need saveAs().
    const bool inPlace = store && !store->path().isEmpty() && store->path() == path && store->type() == storeType;
    // Only a plain Save of an untitled document is refused. Save to a different path on a titled
    // one still writes a whole new file, and SaveAs onto the current path and type becomes an
    // ordinary save.
    if (operation == SaveOperation::Save && !inPlace && myFileURL.isEmpty()) {
        if (error)
            *error = documentError(QStringLiteral("An untitled document must be saved under a name first."), path);
        return false;
    }
    return inPlace ? myContext->save(error) : myContext->saveAs(storeType, path, error);
}

bool PersistentDocument::isChangedElsewhereError(const Error &error)
{
    // The domain is checked as well because a code has meaning only within its domain.
    return error.domain() == kStoreErrorDomain && (error.code() == kStoreFileChangedError || error.code() == kStoreFileReplacedError);
}

bool PersistentDocument::saveToURL(const QUrl &url, const QString &typeName, SaveOperation operation, Error *error)
{
    // Collected locally so that the texts can be rewritten before the caller, who may have passed
    // null, gets the error.
    Error failure;
    if (!writeToURL(url, typeName, operation, &failure)) {
        // The document's own words for a file another program saved, moved or replaced; what
        // the store found stays the reason.
        if (isChangedElsewhereError(failure)) {
            // Starts from a copy so that entries not replaced below survive.
            QVariantMap info = failure.userInfo();
            // Names the document's own file where it has one, otherwise the save's target.
            const QString name = QFileInfo(myFileURL.isLocalFile() ? myFileURL.toLocalFile() : url.toLocalFile()).fileName();
            info.insert(kLocalizedDescriptionKey, tq_translateString(QStringLiteral("The document \"%1\" was changed by another application.")).arg(name));
            info.insert(kLocalizedFailureReasonErrorKey,
                        failure.code() == kStoreFileReplacedError
                            ? tq_translateString(QStringLiteral("Its file was moved or replaced since it was opened or saved here."))
                            : tq_translateString(QStringLiteral("Its file was saved by another application since it was opened or saved here.")));
            info.insert(kLocalizedRecoverySuggestionErrorKey,
                        tq_translateString(QStringLiteral("Save your changes under another name with Save As, or revert to the file's version.")));
            // Domain and code are kept, so isChangedElsewhereError() still answers true for the
            // reworded error.
            failure = Error(failure.domain(), failure.code(), info);
        }
        if (error)
            *error = failure;
        return false;
    }
    continueWithFile(url, typeName);
    return true;
}

bool PersistentDocument::revertToContentsOfURL(const QUrl &url, const QString &typeName, Error *error)
{
    // The file is read once, before anything is dropped: a gone or damaged file keeps the
    // document as it is.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    // A URL that is not a local file leaves the path empty and ends in the same error as an
    // unreadable file.
    const QString storeType = path.isEmpty() ? QString() : PersistentStore::storeTypeOfFile(path);
    if (storeType.isEmpty()) {
        if (error)
            *error = documentError(QStringLiteral("The document cannot be reverted: its file is gone or damaged."), url.toString());
        return false;
    }
    // The objects and the undo actions that refer to them are dropped before their store is
    // removed and the file's store added.
    myContext->reset();
    myUndoManager->removeAllActions();
    myCoordinator->removePersistentStore();
    if (!myCoordinator->addPersistentStore(storeType, path, error))
        return false;
    continueWithFile(url, typeName);
    return true;
}

Error PersistentDocument::willPresentError(const Error &error) const
{
    return error;
}

bool PersistentDocument::presentError(const Error &error)
{
    const Error shown = willPresentError(error);
    ErrorPresenter presenter;
    {
        std::lock_guard lock(gPresenterMutex);
        // Copied under the lock but called outside it: the mutex is not recursive, so a presenter
        // that itself presents an error or replaces the presenter would otherwise deadlock.
        presenter = gPresenter;
    }
    if (presenter)
        return presenter(this, shown);
    logMessage(shown.localizedDescription());
    return false;
}

// Setting an empty function sends errors back to the log, where presentError() answers false.
void PersistentDocument::setErrorPresenter(ErrorPresenter presenter)
{
    std::lock_guard lock(gPresenterMutex);
    gPresenter = std::move(presenter);
}

} // namespace tq
