/*
 * Keeps the open documents, each in an entry with its responder and windows, and takes them
 * through opening, saving, reverting and closing. Opening and creating both end in adopt, which
 * makes the entry; closeDocument is where an entry is removed. Questions to the user are
 * asynchronous: a sheet or panel is started, the call returns, and a callback carries on later, so
 * the callbacks hold QPointers and test them before use. Handlers set from outside can replace the
 * built-in alerts. Recent files live in the user defaults and are rewritten after a successful
 * open or save.
 */
#include "Platform/Kit/DocumentController.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Store/PersistentStore.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>

namespace tq {

namespace {

// Returns a reference to the pointer itself, so the constructor and destructor can assign through
// it. The static inside the function is null until the first controller registers.
DocumentController *&sharedController()
{
    static DocumentController *controller = nullptr;
    return controller;
}

// Any URL that is not a local file counts as untitled, an empty one included. Such a document
// takes part in the numbering done in adopt.
bool isUntitled(const PersistentDocument &document) { return !document.fileURL().isLocalFile(); }

// Skips controllers whose window is not loaded. When none is loaded the result is nullptr, and a
// save panel started with it has no parent and blocks the whole application instead of one window.
QWidget *firstWindowOf(const std::vector<WindowController *> &controllers)
{
    for (WindowController *c : controllers)
        if (c->isWindowLoaded())
            return c->window();
    return nullptr;
}

// The type a save in place keeps: the store type the file holds, whatever its name says.
QString documentTypeForURL(const QUrl &url)
{
    // Whatever is not an XML store is given the movie type, so this never returns an empty type;
    // turning away a file of neither kind is left to the call that reads it.
    return PersistentStore::storeTypeOfFile(url.toLocalFile()) == kXMLStoreType ? kSceniraXMLMovieDocumentType
                                                                                : kSceniraMovieDocumentType;
}

} // namespace

// The document's end of the responder chain: undo and redo through its undo manager, saving,
// saving as and reverting.
class DocumentResponder : public CommandResponder {
public:
    DocumentResponder(DocumentController &controller, PersistentDocument &document) : myController(controller), myDocument(document) {}

    const CommandTable &commandTable() const override
    {
        using R = DocumentResponder;
        // Built once and shared by all responders, which works because it holds member pointers
        // and not objects. The third item of a row, where present, is the method that validates
        // the command.
        static const CommandTable table = CommandTable::of<R>({
            {"undo:", &R::undo, &R::canUndo},
            {"redo:", &R::redo, &R::canRedo},
            {"saveDocument:", &R::save},
            {"saveDocumentAs:", &R::saveAs},
            {"revertDocumentToSaved:", &R::revert, &R::canRevert},
        });
        return table;
    }

private:
    // Validation also renames the menu item after the action that would be undone. Without an undo
    // manager the title stays as it was and the item is disabled.
    bool canUndo(CommandItem &item)
    {
        UndoManager *undo = myDocument.undoManager();
        item.title = undo ? undo->undoMenuItemTitle() : item.title;
        return undo && undo->canUndo();
    }
    bool canRedo(CommandItem &item)
    {
        UndoManager *undo = myDocument.undoManager();
        item.title = undo ? undo->redoMenuItemTitle() : item.title;
        return undo && undo->canRedo();
    }
    // Only a document with a file and changes since it was read or saved.
    bool canRevert(CommandItem &) { return myDocument.fileURL().isLocalFile() && myDocument.isDocumentEdited(); }
    // Tests canUndo again, so a command that arrives without validation, or after the stack has
    // emptied, does nothing.
    void undo(QObject *)
    {
        if (UndoManager *u = myDocument.undoManager(); u && u->canUndo())
            u->undo();
    }
    void redo(QObject *)
    {
        if (UndoManager *u = myDocument.undoManager(); u && u->canRedo())
            u->redo();
    }
    // Looked up at the time of the command and not stored, because windows can be added to the
    // document or closed while the responder lives.
    QWidget *window() const { return firstWindowOf(myController.windowControllers(&myDocument)); }
    void save(QObject *) { myController.saveDocument(&myDocument, window()); }
    void saveAs(QObject *) { myController.saveDocumentAs(&myDocument, window()); }
    void revert(QObject *) { myController.revertDocumentToSaved(&myDocument, window()); }

    // Plain references: the controller must outlive its entries, and the entry must keep the
    // document alive as long as this responder.
    DocumentController &myController;
    PersistentDocument &myDocument;
};

// The order of the members matters. They are destroyed from last to first, so windows go before
// the responder they are chained to, and the responder goes before the document it refers to.
struct DocumentController::Entry {
    std::unique_ptr<PersistentDocument> document;
    std::unique_ptr<DocumentResponder> responder;
    std::vector<std::unique_ptr<WindowController>> windows;
    // Set as soon as closing begins. From then on documents() leaves the document out, its windows
    // close without a question, and further closed signals are ignored.
    bool isClosing = false;
    int untitledNumber = 0;   // of an untitled document: 1 "Untitled", 2 "Untitled 2", …
};

DocumentController *DocumentController::shared() { return sharedController(); }

// The first controller made becomes the shared one; a later one works by itself but is not
// returned by shared() while the first is registered.
DocumentController::DocumentController(QObject *parent) : QObject(parent)
{
    if (!sharedController())
        sharedController() = this;
}

DocumentController::~DocumentController()
{
    // Documents are closed before the shared pointer is cleared, so code that runs during their
    // closing can still reach this controller through shared().
    closeAllDocuments();
    if (sharedController() == this)
        sharedController() = nullptr;
}

namespace {
// A critical alert that says what failed, why and what may be done about it.
void describeErrorInAlert(Alert &alert, const Error &error)
{
    alert.setStyle(Alert::Style::Critical);
    alert.setMessageText(error.localizedDescription());
    QString more = error.localizedFailureReason();
    // The line break is added only between two texts: reason "A" with suggestion "B" gives "A", a
    // new line and "B", while a suggestion alone gives just "B".
    if (!error.localizedRecoverySuggestion().isEmpty())
        more += (more.isEmpty() ? QString() : QStringLiteral("\n")) + error.localizedRecoverySuggestion();
    alert.setInformativeText(more);
}
} // namespace

// The description is logged in either case. A presenter set from outside then replaces the alert
// entirely.
void DocumentController::presentError(const Error &error, QWidget *window)
{
    logWarning(error.localizedDescription());
    if (myPresenter) {
        myPresenter(error, window);
        return;
    }
    // The error is captured by reference and belongs to the caller, so the configuring function
    // may use it only while this call is running. The same holds for the other configuring
    // functions here that capture by reference.
    beginAlertSheet(window, [&error](Alert &alert) {
        describeErrorInAlert(alert, error);
    });
}

// Compares addresses only and never dereferences the argument, so null or a pointer to a document
// already gone simply finds nothing. Unlike documents(), it also finds entries that are closing.
DocumentController::Entry *DocumentController::entryFor(const PersistentDocument *document) const
{
    for (const auto &e : myEntries)
        if (e->document.get() == document)
            return e.get();
    return nullptr;
}

// Documents that are closing are left out, so opening their file again makes a new document
// instead of returning one about to be destroyed, and quitting does not ask about them.
std::vector<PersistentDocument *> DocumentController::documents() const
{
    std::vector<PersistentDocument *> out;
    for (const auto &e : myEntries)
        if (!e->isClosing)
            out.push_back(e->document.get());
    return out;
}

PersistentDocument *DocumentController::documentForURL(const QUrl &url) const
{
    // The canonical path resolves symbolic links and "..", so one file reached by two paths
    // matches the same document. It is empty for a file that does not exist, hence the isEmpty
    // test below: without it two missing files would compare equal.
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    for (PersistentDocument *d : documents())
        if (d->fileURL().isLocalFile() && !path.isEmpty() && QFileInfo(d->fileURL().toLocalFile()).canonicalFilePath() == path)
            return d;
    return nullptr;
}

std::vector<WindowController *> DocumentController::windowControllers(const PersistentDocument *document) const
{
    std::vector<WindowController *> out;
    if (Entry *e = entryFor(document))
        for (const auto &w : e->windows)
            out.push_back(w.get());
    return out;
}

// A failure goes to one place only: into error when the caller passes it, otherwise to the user
// through presentError. openDocumentWithContentsOfURL follows the same rule.
PersistentDocument *DocumentController::openUntitledDocument(Error *error)
{
    if (!myFactory)
        return nullptr;
    std::unique_ptr<PersistentDocument> document = myFactory();
    Error reason;
    if (!document || !document->initWithType(kSceniraMovieDocumentType, &reason)) {
        if (error)
            *error = reason;
        else
            presentError(reason);
        return nullptr;
    }
    return adopt(std::move(document), true);
}

namespace {

// Why a document did not open, in words for its user: the alert already names the file, so the
// reason does not name it again ("could not be opened… could not be opened: …"), and the store's
// own checks stay in the underlying error, for the log.
QString readableFailureReason(const Error &reason)
{
    // These two store errors are recognised by domain and code before any text is examined, so the
    // wording of their descriptions has no influence.
    if (reason.domain() == kStoreErrorDomain && reason.code() == kStoreFileCorruptError)
        return tq_translateString(QStringLiteral("The file is damaged."));
    if (reason.domain() == kStoreErrorDomain && reason.code() == kStoreModelMismatchError)
        return tq_translateString(QStringLiteral("The file is a document of another kind, or of a newer version of the program."));
    // Leading clauses that only say again that a file or document could not be opened or read.
    static const QRegularExpression wrapper(QStringLiteral("^The (file|document|media file) (\\S+|\"[^\"]*\"|\u201c[^\u201d]*\u201d) "
                                                           "(could not be opened|could not be read|cannot be read)$"));
    // Example: 'The file "a b" could not be opened: The document c could not be read: disk
    // failure' splits into three clauses. The first two match the pattern and are dropped, and the
    // result is "Disk failure." The last clause is kept even if it matches, so something is left
    // to show.
    QStringList clauses = reason.localizedDescription().split(QStringLiteral(": "));
    while (clauses.size() > 1 && wrapper.match(clauses.front()).hasMatch())
        clauses.removeFirst();
    QString text = clauses.join(QStringLiteral(": ")).trimmed();
    // Must come before the first character is capitalised, since an empty string has none.
    if (text.isEmpty())
        return text;
    text[0] = text.at(0).toUpper();
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

} // namespace

Error DocumentController::openError(const QUrl &url, const Error &reason) const
{
    const QString name = url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.toString();
    // Starts from the reason's own details so that its other keys survive, then overwrites the
    // description and the failure reason. The complete original stays available under
    // kUnderlyingErrorKey.
    QVariantMap info = reason.isNull() ? QVariantMap() : reason.userInfo();
    info.insert(kLocalizedDescriptionKey, tq_translateString(QStringLiteral("The document \"%1\" could not be opened.")).arg(name));
    if (!reason.isNull()) {
        info.insert(kLocalizedFailureReasonErrorKey, readableFailureReason(reason));
        info.insert(kUnderlyingErrorKey, QVariant::fromValue(reason));
    }
    info.insert(kFilePathErrorKey, url.isLocalFile() ? url.toLocalFile() : url.toString());
    // Domain and code are those of the reason, so callers can still tell failures apart after the
    // text has been replaced.
    return Error(reason.isNull() ? applicationErrorDomain() : reason.domain(), reason.isNull() ? 4 : reason.code(), info);
}

PersistentDocument *DocumentController::openDocumentWithContentsOfURL(const QUrl &url, bool display, Error *error)
{
    // A file that is already open is not read again: its document is returned as it is, with
    // unsaved changes, and its windows are only brought up when display is set.
    if (PersistentDocument *open = documentForURL(url)) {
        if (display)
            for (WindowController *w : windowControllers(open))
                w->showWindow();
        return open;
    }
    Error reason;
    std::unique_ptr<PersistentDocument> document = myFactory ? myFactory() : nullptr;
    const bool isFile = url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile();
    if (!isFile)
        reason = Error::withDescription(applicationErrorDomain(), 4, tq_translateString(QStringLiteral("File not found")),
                                        url.toLocalFile());
    // Evaluated from left to right, so the file's type is looked up and its contents read only
    // when there is a document and a regular file. A document that fails here was never put in
    // myEntries and is destroyed on return.
    if (!document || !isFile || !document->initWithContentsOfURL(url, documentTypeForURL(url), &reason)) {
        const Error shown = openError(url, reason);
        if (error)
            *error = shown;
        else
            presentError(shown);
        return nullptr;
    }
    // Noted only after the file was read, so a failed open does not enter the recent list.
    noteNewRecentDocumentURL(url);
    return adopt(std::move(document), display);
}

QString DocumentController::displayName(const PersistentDocument &document) const
{
    if (!isUntitled(document))
        return QFileInfo(document.fileURL().toLocalFile()).fileName();
    // The number is shown from 2 upwards. A document without an entry, such as one not yet
    // adopted, gets the plain name.
    const Entry *entry = entryFor(&document);
    const QString untitled = tq_translateString(QStringLiteral("Untitled"));
    return entry && entry->untitledNumber > 1 ? QStringLiteral("%1 %2").arg(untitled).arg(entry->untitledNumber) : untitled;
}

// Takes ownership of a document that is already initialised and must not be null. Both ways of
// getting a document, new and from a file, end here.
PersistentDocument *DocumentController::adopt(std::unique_ptr<PersistentDocument> document, bool display)
{
    auto entry = std::make_unique<Entry>();
    if (isUntitled(*document)) {
        // The lowest number no open untitled document has, as desktop programs count them.
        std::vector<int> taken;
        // Goes through myEntries and not documents(), so an untitled document that is closing
        // still holds its number. With 1 and 3 taken the new one gets 2. A document that has since
        // been saved to a file no longer counts, and its number is free again.
        for (const auto &e : myEntries)
            if (isUntitled(*e->document))
                taken.push_back(e->untitledNumber);
        entry->untitledNumber = 1;
        while (std::find(taken.begin(), taken.end(), entry->untitledNumber) != taken.end())
            ++entry->untitledNumber;
    }
    // The responder is made before the move, because afterwards the local pointer is empty. Its
    // reference stays valid: the move hands over the pointer, and the document keeps its address.
    entry->responder = std::make_unique<DocumentResponder>(*this, *document);
    entry->document = std::move(document);
    PersistentDocument *d = entry->document.get();
    myEntries.push_back(std::move(entry));
    // The entry has to be in myEntries by now, since the maker adds windows through
    // addWindowController, which looks the document up and refuses one it does not find.
    if (myWindowsMaker)
        myWindowsMaker(*d, *this);
    if (display)
        for (WindowController *w : windowControllers(d))
            w->showWindow();
    // Sent last, so that receivers find the document listed and its windows already made.
    emit documentOpened(d);
    return d;
}

// Takes ownership of the controller. For a document without an entry the result is nullptr and the
// controller passed in is destroyed. Commands the window does not handle go on to the document's
// responder.
WindowController *DocumentController::addWindowController(PersistentDocument &document, std::unique_ptr<WindowController> controller)
{
    Entry *e = entryFor(&document);
    if (!e || !controller)
        return nullptr;
    WindowController *c = controller.get();
    c->setDocument(&document);
    c->setNextResponder(e->responder.get());
    c->setShouldCloseHandler([this](WindowController &w) { return shouldCloseWindow(w); });
    connect(c, &WindowController::closed, this, &DocumentController::windowDidClose);
    e->windows.push_back(std::move(controller));
    return c;
}

// Answers at once: true lets the window close, false keeps it open for now. An entry already
// closing gets true, so closeDocument is not held up by a question.
bool DocumentController::shouldCloseWindow(WindowController &controller)
{
    PersistentDocument *document = controller.document();
    Entry *e = entryFor(document);
    if (!e || e->isClosing)
        return true;
    int open = 0;
    for (const auto &w : e->windows)
        open += w->isClosed() ? 0 : 1;
    // The window being asked about is one of those counted, so a count of 2 means another stays
    // open and the document with it. Only with a count of 1 and unsaved changes is there something
    // to ask.
    if (open > 1 || !document->isDocumentEdited())
        return true;
    // The last window of an edited document: the sheet decides, and closes it later.
    QPointer<WindowController> window(&controller);
    // The window can disappear while the question is up, so it is held weakly. closeWithoutAsking
    // is needed here because an ordinary close would ask again.
    askToSave(*document, controller.window(), [window](bool closeIt) {
        if (closeIt && window)
            window->closeWithoutAsking();
    });
    return false;
}

// done receives whether the caller may go on closing: true after Don't Save or a successful save,
// false after Cancel, a failed save or a cancelled save panel. It is called without a test, so it
// must not be empty.
void DocumentController::askToSave(PersistentDocument &document, QWidget *window, std::function<void(bool)> done)
{
    QPointer<PersistentDocument> guard(&document);
    auto answer = [this, guard, window = QPointer<QWidget>(window), done](CloseAnswer a) {
        if (!guard || a == CloseAnswer::Cancel) {
            // Two cases in one: a document that has gone meanwhile has nothing left to save and
            // gives true, while Cancel with the document still there gives false.
            done(!guard);
            return;
        }
        if (a == CloseAnswer::DontSave) {
            done(true);
            return;
        }
        saveDocument(guard, window, done);
    };
    if (myCloseQuestion) {
        myCloseQuestion(document, window, answer);
        return;
    }
    const QString name = displayName(document);
    beginAlertSheet(window, [&name](Alert &alert) {
        alert.setMessageText(tq_translateString(QStringLiteral("Do you want to save the changes you made in the document \"%1\"?")).arg(name));
        alert.setInformativeText(tq_translateString(QStringLiteral("Your changes will be lost if you don't save them.")));
        alert.addButton(tq_translateString(QStringLiteral("Save")));
        alert.addButton(tq_translateString(QStringLiteral("Cancel")));
        alert.addButton(tq_translateString(QStringLiteral("Don't Save")));
    }, [answer](int response) {
        // Answers are told apart by button position, so this has to follow the order of the
        // addButton calls above: Save, Cancel, Don't Save. Any other response counts as Cancel.
        answer(response == kAlertFirstButtonReturn ? CloseAnswer::Save
               : response == kAlertThirdButtonReturn ? CloseAnswer::DontSave : CloseAnswer::Cancel);
    });
}

void DocumentController::windowDidClose(WindowController *controller)
{
    Entry *e = entryFor(controller->document());
    if (!e || e->isClosing)
        return;
    for (const auto &w : e->windows)
        if (!w->isClosed())
            return;
    // The document's last window closed: the document goes, after the close event returns.
    PersistentDocument *document = e->document.get();
    // Set now and not in the queued call, so that another closed signal in between does not queue
    // a second closing.
    e->isClosing = true;
    // Queued because the signal comes from a window this closing destroys, and destroying it
    // inside its own close event would leave the event running on a dead object. The guard covers
    // a document closed by other means in the meantime; if the controller goes first, Qt drops the
    // call.
    QMetaObject::invokeMethod(this, [this, guard = QPointer<PersistentDocument>(document)] {
        if (guard)
            closeDocument(guard);
    }, Qt::QueuedConnection);
}

// Closes without asking about unsaved changes; any question must have been settled before. A null
// or unknown document is ignored.
void DocumentController::closeDocument(PersistentDocument *document)
{
    Entry *e = entryFor(document);
    if (!e)
        return;
    // Has to precede closing the windows: their closed signals lead to windowDidClose, which then
    // returns early instead of queueing another closing.
    e->isClosing = true;
    for (const auto &w : e->windows)
        w->closeWithoutAsking();
    // Sent while the document still exists, so receivers can use the pointer during the signal but
    // must not keep it.
    emit documentClosed(document);
    // Searched for only after the signal, since a receiver that opens a document may make the
    // vector reallocate. The entry pointer itself stays valid because entries are allocated
    // separately.
    const auto it = std::find_if(myEntries.begin(), myEntries.end(), [e](const auto &p) { return p.get() == e; });
    // The entry leaves the list before its parts are destroyed, so a lookup made while the windows
    // go down no longer finds it.
    std::unique_ptr<Entry> gone = std::move(*it);
    myEntries.erase(it);
    gone->windows.clear(); // the windows go before their document
}

void DocumentController::closeAllDocuments()
{
    // Closes the latest document first. The list is read anew each time round because
    // closeDocument erases from it.
    while (!myEntries.empty())
        closeDocument(myEntries.back()->document.get());
}

// The common end of saving in place and saving under a new name; the document must not be null.
// Returns true only when the file was written, and the recent list and the window titles are
// updated only then.
bool DocumentController::saveDocumentToURL(PersistentDocument *document, const QUrl &url, SaveOperation operation, QWidget *window)
{
    Error error;
    if (!document->saveToURL(url, document->fileType().isEmpty() ? kSceniraMovieDocumentType : document->fileType(), operation, &error)) {
        // The file was changed by something else since it was read, so the user gets a choice
        // instead of a plain error. The result is false while that question may still be open, so
        // a close or quit waiting for this save does not proceed.
        if (PersistentDocument::isChangedElsewhereError(error)) {
            offerSaveAsOrRevert(document, error, window);
            return false;
        }
        QVariantMap info = error.userInfo();
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        // The store's description moves down to become the reason, and the new description names
        // the file, so the alert says first what failed and then why.
        info.insert(kLocalizedDescriptionKey, tq_translateString(QStringLiteral("The document \"%1\" could not be saved.")).arg(name));
        info.insert(kLocalizedFailureReasonErrorKey, error.localizedDescription());
        presentError(Error(error.isNull() ? applicationErrorDomain() : error.domain(), error.code(), info), window);
        return false;
    }
    noteNewRecentDocumentURL(url);
    for (WindowController *w : windowControllers(document))
        w->synchronizeWindowTitleWithDocumentName();
    return true;
}

void DocumentController::offerSaveAsOrRevert(PersistentDocument *document, const Error &error, QWidget *window)
{
    logWarning(error.localizedDescription());
    QPointer<PersistentDocument> guard(document);
    auto answer = [this, guard, window = QPointer<QWidget>(window)](ChangedElsewhereAnswer choice) {
        if (!guard)
            return;
        // Save As goes through the panel with an empty callback, as the original save has already
        // reported false. Revert skips its usual confirmation because this choice was the
        // confirmation.
        if (choice == ChangedElsewhereAnswer::SaveAs)
            runSavePanel(guard, window, {});
        else if (choice == ChangedElsewhereAnswer::Revert)
            revertWithoutAsking(guard, window);
    };
    if (myChangedElsewhereQuestion) {
        myChangedElsewhereQuestion(*document, error, window, answer);
        return;
    }
    beginAlertSheet(window, [&error](Alert &alert) {
        describeErrorInAlert(alert, error);
        alert.addButton(tq_translateString(QStringLiteral("Save As…")));
        alert.addButton(tq_translateString(QStringLiteral("Revert")));
        alert.addButton(tq_translateString(QStringLiteral("Cancel")));
    }, [answer](int response) {
        answer(response == kAlertFirstButtonReturn    ? ChangedElsewhereAnswer::SaveAs
               : response == kAlertSecondButtonReturn ? ChangedElsewhereAnswer::Revert
                                                      : ChangedElsewhereAnswer::Cancel);
    });
}

// With a file, done is called before this returns; without one it is called later, when the save
// panel or the question after it is finished. Callers must cope with both. A null document reports
// false.
void DocumentController::saveDocument(PersistentDocument *document, QWidget *window, std::function<void(bool)> done)
{
    if (!document) {
        if (done)
            done(false);
        return;
    }
    if (!document->fileURL().isEmpty()) {
        const bool saved = saveDocumentToURL(document, document->fileURL(), SaveOperation::Save, window);
        if (done)
            done(saved);
        return;
    }
    runSavePanel(document, window, std::move(done));
}

void DocumentController::saveDocumentAs(PersistentDocument *document, QWidget *window, std::function<void(bool)> done)
{
    if (!document) {
        if (done)
            done(false);
        return;
    }
    runSavePanel(document, window, std::move(done));
}

const std::vector<DocumentController::WritableType> &DocumentController::writableTypes()
{
    // The order matters: the first type is the fallback for an unknown filter and for a document
    // whose own type cannot be written. The names are translated when a filter is built and not
    // here.
    static const std::vector<WritableType> types{
        {kSceniraMovieDocumentType, QStringLiteral("Scenira Document")},
        {kSceniraXMLMovieDocumentType, QStringLiteral("Scenira XML Document")},
    };
    return types;
}

QString DocumentController::nameFilterForType(const QString &type)
{
    for (const WritableType &t : writableTypes())
        if (t.type == type)
            return QStringLiteral("%1 (*.%2)").arg(tq_translateString(t.name), PersistentDocument::fileExtensionForType(t.type));
    // An empty result means the type is not writable, and runSavePanel uses it as that test.
    return {};
}

// Finds the type by building each filter again and comparing, so it works in the user's language
// as long as both sides come from nameFilterForType.
QString DocumentController::typeForNameFilter(const QString &filter)
{
    for (const WritableType &t : writableTypes())
        if (nameFilterForType(t.type) == filter)
            return t.type;
    return writableTypes().front().type;
}

// Suppose the wanted extension is "xx" and the other document type's is "yyy". "cut.xx" stays as
// it is; "cut.yyy" keeps its first 7 - 3 = 4 characters, "cut.", and becomes "cut.xx"; "cut"
// becomes "cut.xx" and "cut.v2" becomes "cut.v2.xx".
QString DocumentController::fileNameForType(const QString &fileName, const QString &type)
{
    const QString wanted = PersistentDocument::fileExtensionForType(type);
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix == wanted)
        return fileName;
    // Another document type's extension gives way; any other name keeps what it has.
    for (const WritableType &t : writableTypes())
        if (suffix == PersistentDocument::fileExtensionForType(t.type))
            return fileName.left(fileName.size() - suffix.size()) + wanted;
    return fileName + QLatin1Char('.') + wanted;
}

void DocumentController::runSavePanel(PersistentDocument *document, QWidget *window, std::function<void(bool)> done)
{
    const QString type = nameFilterForType(document->fileType()).isEmpty() ? writableTypes().front().type : document->fileType();
    const QUrl current = document->fileURL();
    // Only the last extension is removed, so "a.b.ext" suggests "a.b" and the type's extension is
    // added again below. An untitled document suggests its display name.
    const QString base = current.isLocalFile() ? QFileInfo(current.toLocalFile()).completeBaseName() : displayName(*document);
    QPointer<PersistentDocument> guard(document);
    const QString folder = current.isLocalFile() ? QFileInfo(current.toLocalFile()).absolutePath() : QString();
    // The callback for the result needs the panel, which does not exist yet. Both functions share
    // this holder: prepare fills it in, and the QPointer inside turns null if the panel is
    // destroyed.
    auto shown = std::make_shared<QPointer<QFileDialog>>();
    const auto prepare = [this, guard, type, folder, shown](QFileDialog *panel) {
        *shown = panel;
        QStringList filters;
        for (const WritableType &t : writableTypes())
            filters << nameFilterForType(t.type);
        panel->setNameFilters(filters);
        panel->selectNameFilter(nameFilterForType(type));
        panel->setDefaultSuffix(PersistentDocument::fileExtensionForType(type));
        // The type chosen decides the store; the name's extension follows it, and typing the
        // other type's extension chooses that type.
        QPointer<QFileDialog> dialog(panel);
        connect(panel, &QFileDialog::filterSelected, panel, [dialog](const QString &filter) {
            const QString chosen = typeForNameFilter(filter);
            dialog->setDefaultSuffix(PersistentDocument::fileExtensionForType(chosen));
            // "fileNameEdit" is the object name of the name field in Qt's own dialog, which
            // beginSavePanel asks for in place of the native one. If the field is not found, only
            // the renaming is skipped.
            if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")); field && !field->text().isEmpty()) {
                const QString renamed = fileNameForType(field->text(), chosen);
                if (renamed != field->text())
                    field->setText(renamed);
            }
        });
        // textEdited is sent for typing and not for setText, so the renaming done by the filter
        // handler above does not come back through here.
        if (auto *field = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            connect(field, &QLineEdit::textEdited, panel, [dialog](const QString &text) {
                const QString suffix = QFileInfo(text).suffix();
                for (const WritableType &t : writableTypes())
                    if (suffix == PersistentDocument::fileExtensionForType(t.type) && dialog->selectedNameFilter() != nameFilterForType(t.type)) {
                        dialog->selectNameFilter(nameFilterForType(t.type));
                        dialog->setDefaultSuffix(suffix);
                    }
            });
        // A saved document's panel starts in its folder.
        if (!folder.isEmpty())
            panel->setDirectory(folder);
        // Runs after the panel's own settings, so the preparer can override them; the suggested
        // name is filled in after it.
        if (guard && mySavePanelPreparer)
            mySavePanelPreparer(*guard, panel);
    };
    beginSavePanel(window, base + QLatin1Char('.') + PersistentDocument::fileExtensionForType(type),
                   [this, guard, window = QPointer<QWidget>(window), done, shown](const QUrl &url) {
                       // An empty URL is what beginSavePanel delivers for a cancelled panel.
                       if (!guard || url.isEmpty()) {
                           if (done)
                               done(false);
                           return;
                       }
                       // The document continues as a file of the chosen type.
                       const QString chosen = *shown ? typeForNameFilter((*shown)->selectedNameFilter()) : guard->fileType();
                       const QFileInfo file(url.toLocalFile());
                       // The name finally written may differ from the one the panel returned,
                       // because the extension is made to fit the chosen type. The folder stays
                       // the same.
                       const QFileInfo named(file.dir().filePath(fileNameForType(file.fileName(), chosen)));
                       // Copies all it needs, since it runs either right away or after the replace
                       // question, when this function's locals are gone.
                       const auto save = [this, guard, window, done, chosen, named] {
                           bool saved = false;
                           if (guard) {
                               // Set before saving because saveDocumentToURL takes the type to
                               // write from the document.
                               guard->setFileType(chosen);
                               saved = saveDocumentToURL(guard, QUrl::fromLocalFile(named.filePath()), SaveOperation::SaveAs, window);
                           }
                           if (done)
                               done(saved);
                       };
                       // The panel asked about the name it showed; a file under the name with the
                       // type's extension added is asked about here.
                       if (named.fileName() == file.fileName() || !named.exists()) {
                           save();
                           return;
                       }
                       beginAlertSheet(window, [&named](Alert &alert) {
                           alert.setStyle(Alert::Style::Warning);
                           alert.setMessageText(tq_translateString(QStringLiteral("\"%1\" already exists. Do you want to replace it?")).arg(named.fileName()));
                           alert.setInformativeText(tq_translateString(QStringLiteral("Replacing it overwrites its contents.")));
                           alert.addButton(tq_translateString(QStringLiteral("Cancel")));
                           alert.addButton(tq_translateString(QStringLiteral("Replace")));
                       }, [save, done](int response) {
                           // Replace is the second button here, with Cancel first, so dismissing
                           // the alert or any other response leaves the existing file alone.
                           if (response == kAlertSecondButtonReturn)
                               save();
                           else if (done)
                               done(false);
                       });
                   },
                   prepare);
}

void DocumentController::revertWithoutAsking(PersistentDocument *document, QWidget *window)
{
    Error error;
    // The type is determined afresh from the file and not taken from the document, since the file
    // on disk decides how it must be read.
    if (!document->revertToContentsOfURL(document->fileURL(), documentTypeForURL(document->fileURL()), &error)) {
        QVariantMap info = error.userInfo();
        info.insert(kLocalizedDescriptionKey,
                    tq_translateString(QStringLiteral("The document \"%1\" could not be reverted.")).arg(displayName(*document)));
        info.insert(kLocalizedFailureReasonErrorKey, error.localizedDescription());
        presentError(Error(error.isNull() ? applicationErrorDomain() : error.domain(), error.code(), info), window);
    }
    for (WindowController *w : windowControllers(document))
        w->synchronizeWindowTitleWithDocumentName();
}

void DocumentController::revertDocumentToSaved(PersistentDocument *document, QWidget *window)
{
    // A document that has never been saved has nothing to go back to, so the command does nothing.
    if (!document || !document->fileURL().isLocalFile())
        return;
    QPointer<PersistentDocument> guard(document);
    auto answer = [this, guard, window = QPointer<QWidget>(window)](bool revert) {
        if (guard && revert)
            revertWithoutAsking(guard, window);
    };
    if (myRevertQuestion) {
        myRevertQuestion(*document, window, answer);
        return;
    }
    const QString name = displayName(*document);
    beginAlertSheet(window, [&name](Alert &alert) {
        alert.setMessageText(tq_translateString(QStringLiteral("Do you want to revert to the most recently saved version of the document \"%1\"?")).arg(name));
        alert.setInformativeText(tq_translateString(QStringLiteral("Your current changes will be lost.")));
        alert.addButton(tq_translateString(QStringLiteral("Revert")));
        alert.addButton(tq_translateString(QStringLiteral("Cancel")));
    }, [answer](int response) { answer(response == kAlertFirstButtonReturn); });
}

// Collects the edited documents once at the start, weakly, because some may close while the user
// is answering. With none edited, done(true) follows at once. done must not be empty, and no
// document is closed here.
void DocumentController::reviewUnsavedDocumentsBeforeQuitting(std::function<void(bool)> done)
{
    std::vector<QPointer<PersistentDocument>> edited;
    for (PersistentDocument *d : documents())
        if (d->isDocumentEdited())
            edited.emplace_back(d);
    reviewNext(std::move(edited), std::move(done));
}

// Asks about one document at a time, each answer starting the next question. With A, B and C
// edited, saving A and cancelling at B calls done(false): C is never asked about, and A stays
// saved.
void DocumentController::reviewNext(std::vector<QPointer<PersistentDocument>> remaining, std::function<void(bool)> done)
{
    while (!remaining.empty() && !remaining.front())
        remaining.erase(remaining.begin());
    if (remaining.empty()) {
        done(true);
        return;
    }
    PersistentDocument *document = remaining.front();
    // Removed before asking, so the callback goes on with the rest and does not ask about this one
    // again.
    remaining.erase(remaining.begin());
    askToSave(*document, firstWindowOf(windowControllers(document)),
              [this, remaining = std::move(remaining), done](bool mayClose) {
                  if (!mayClose)
                      done(false);
                  else
                      reviewNext(remaining, done);
              });
}

QList<QUrl> DocumentController::recentDocumentURLs() const
{
    QList<QUrl> urls;
    for (const QVariant &v : UserDefaults::standard().arrayForKey(kRecentDocumentsDefaultsKey)) {
        const QUrl url(v.toString());
        // Entries that are not local files are passed over, so an unusable stored value does not
        // reach the menu.
        if (url.isLocalFile())
            urls << url;
    }
    return urls;
}

void DocumentController::noteNewRecentDocumentURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return;
    // The new file goes first and an older mention of it is skipped: noting b with a, b, c stored
    // gives b, a, c. The new entry counts towards the maximum, so the oldest one drops off a full
    // list.
    QVariantList list{url.toString()};
    for (const QUrl &u : recentDocumentURLs())
        if (u != url && list.size() < kMaximumRecentDocumentCount)
            list << u.toString();
    UserDefaults::standard().setObjectForKey(list, kRecentDocumentsDefaultsKey);
}

void DocumentController::clearRecentDocuments() { UserDefaults::standard().removeObjectForKey(kRecentDocumentsDefaultsKey); }

void DocumentController::installRecentDocumentsMenu(QMenu *menu)
{
    if (!menu)
        return;
    // Filled each time it is about to be shown, so changes to the recent list need not be
    // announced to the menu. Tying the connection to the menu ends it when the menu is destroyed.
    connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
        menu->clear();
        for (const QUrl &url : recentDocumentURLs()) {
            QAction *item = menu->addAction(QFileInfo(url.toLocalFile()).fileName());
            item->setData(url);
            item->setToolTip(url.toLocalFile());
            QPointer<DocumentController> self(this);
            connect(item, &QAction::triggered, item, [self, url] {
                if (self)
                    self->openDocumentWithContentsOfURL(url, true);
            });
        }
        menu->addSeparator();
        QAction *clear = menu->addAction(tq_translateString(QStringLiteral("Clear Menu")));
        setCommand(clear, QStringLiteral("clearRecentDocuments:"));
        // The item has just been made, so it is validated here; hasRecentDocuments decides whether
        // it is enabled.
        validateAction(clear, menu->parentWidget() ? menu->parentWidget()->window() : nullptr);
    });
}

// Returns as soon as the panel is open, and done is called later, with an empty list if the user
// cancels. The dialog deletes itself when closed, so callers that keep the result should hold it
// in a QPointer.
QFileDialog *DocumentController::beginOpenPanel(QWidget *window, bool allowsMultipleSelection, const QStringList &nameFilters,
                                                std::function<void(const QList<QUrl> &)> done)
{
    auto *dialog = new QFileDialog(window ? window->window() : nullptr);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!nameFilters.isEmpty())
        dialog->setNameFilters(nameFilters);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        if (done)
            done(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>());
    });
    dialog->open();
    return dialog;
}

QFileDialog *DocumentController::beginSavePanel(QWidget *window, const QString &suggestedName, std::function<void(const QUrl &)> done,
                                                const std::function<void(QFileDialog *)> &prepare)
{
    auto *dialog = new QFileDialog(window ? window->window() : nullptr);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Must come before selectFile, so that the folder, filters and default suffix are in place
    // when the suggested name is entered.
    if (prepare)
        prepare(dialog);
    dialog->selectFile(suggestedName);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QList<QUrl> urls = dialog->selectedUrls();
        // Accepted without a file is treated like Cancel: both deliver an empty URL.
        if (done)
            done(result == QDialog::Accepted && !urls.isEmpty() ? urls.first() : QUrl());
    });
    dialog->open();
    return dialog;
}

// Passes no Error, so a failure is presented to the user.
void DocumentController::newDocument(QObject *) { openUntitledDocument(); }

void DocumentController::openDocument(QObject *)
{
    const QStringList filters{tq_translateString(QStringLiteral("Scenira Movies (*.%1 *.%2)"))
                                  .arg(PersistentDocument::fileExtensionForType(kSceniraMovieDocumentType),
                                       PersistentDocument::fileExtensionForType(kSceniraXMLMovieDocumentType)),
                              tq_translateString(QStringLiteral("All Files (*)"))};
    // Not tied to a window, since opening belongs to no existing document. The files are opened
    // one by one, so if one fails its error is presented and the next is still tried.
    beginOpenPanel(nullptr, true, filters, [this](const QList<QUrl> &urls) {
        for (const QUrl &url : urls)
            openDocumentWithContentsOfURL(url, true);
    });
}

const CommandTable &DocumentController::commandTable() const
{
    // These commands concern the application and not one document; saving, reverting and undoing
    // are in the table of DocumentResponder.
    static const CommandTable table = CommandTable::of<DocumentController>({
        {"newDocument:", &DocumentController::newDocument},
        {"openDocument:", &DocumentController::openDocument},
        {"clearRecentDocuments:", &DocumentController::clearRecentDocumentsCommand, &DocumentController::hasRecentDocuments},
    });
    return table;
}

} // namespace tq
