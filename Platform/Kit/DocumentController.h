#pragma once
// The document controller: the application's open documents, each with its window
// controllers. It opens documents by URL through the factory the application sets (the
// document reads either store type by content), makes new untitled ones, keeps the recent
// documents, asks "Save changes?" before an edited document's last window closes and before
// the application quits, and presents a failed open or save as an alert naming the file while
// every other window goes on.
//
// Open and save panels are Qt's own file dialogs (not the desktop's), window-modal sheets on a
// window when one is given, so that tests can drive them.
#include "Platform/Base/Error.h"
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Kit/WindowController.h"

#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

namespace tq {

inline const QString kRecentDocumentsDefaultsKey = QStringLiteral("RecentDocuments");

class DocumentController : public QObject, public CommandResponder {
    Q_OBJECT
public:
    // The most recent documents kept.
    static constexpr int kMaximumRecentDocumentCount = 10;

    // The one controller of the process, null until made.
    static DocumentController *shared();
    explicit DocumentController(QObject *parent = nullptr);
    ~DocumentController() override;

    // A new, empty document of the application's class (not yet opened or read).
    using DocumentFactory = std::function<std::unique_ptr<PersistentDocument>()>;
    void setDocumentFactory(DocumentFactory factory) { myFactory = std::move(factory); }
    // Makes a document's window controllers (adding them with addWindowController).
    using WindowsMaker = std::function<void(PersistentDocument &document, DocumentController &controller)>;
    void setWindowsMaker(WindowsMaker maker) { myWindowsMaker = std::move(maker); }
    // Presents an error (an alert, by default a sheet on `window` or an application-modal alert
    // that does not block); tests replace it.
    using ErrorPresenter = std::function<void(const Error &error, QWidget *window)>;
    void setErrorPresenter(ErrorPresenter presenter) { myPresenter = std::move(presenter); }
    void presentError(const Error &error, QWidget *window = nullptr);

    // Documents ------------------------------------------------------------------------------
    std::vector<PersistentDocument *> documents() const;
    PersistentDocument *documentForURL(const QUrl &url) const;
    std::vector<WindowController *> windowControllers(const PersistentDocument *document) const;
    // The name a document is shown by: its file's name, or for an untitled one "Untitled", and
    // "Untitled 2", "Untitled 3"… while others are open untitled (the lowest number free when it
    // was made, kept until it is saved).
    QString displayName(const PersistentDocument &document) const;
    // A new untitled document with its windows shown; null (the error presented) on failure.
    PersistentDocument *openUntitledDocument(Error *error = nullptr);
    // The open document of the URL brought to the front, or the file read and its windows made
    // (and shown when `display`). On failure nothing opens: the error names the file and is
    // presented unless the caller takes it (`error` not null).
    PersistentDocument *openDocumentWithContentsOfURL(const QUrl &url, bool display, Error *error = nullptr);
    // Adds a window controller to a document the controller holds; it closes with the document.
    WindowController *addWindowController(PersistentDocument &document, std::unique_ptr<WindowController> controller);
    // Closes every window of the document without asking and lets the document go.
    void closeDocument(PersistentDocument *document);

    // Saving: in place, or through the save panel for an untitled document. A failure shows the
    // error and leaves the previous file as it was. `done` hears whether the document was saved.
    void saveDocument(PersistentDocument *document, QWidget *window, std::function<void(bool saved)> done = {});
    // Save As: always through the save panel. The panel lists the writable types by name with
    // their extensions ("Scenira Document (*.scenira)"); the type chosen is the store the file
    // is written in, and the file name's extension follows it (typing the other type's extension
    // chooses that type).
    void saveDocumentAs(PersistentDocument *document, QWidget *window, std::function<void(bool saved)> done = {});
    // The document types a save writes, with the names the panel lists them by, the default first.
    struct WritableType {
        QString type;
        QString name;
    };
    static const std::vector<WritableType> &writableTypes();
    // "<name> (*.<extension>)", translated; empty for a type that is not written.
    static QString nameFilterForType(const QString &type);
    // The type of a listed filter; the default type for any other text.
    static QString typeForNameFilter(const QString &filter);
    // The file name with the type's extension: kept, put in place of another document type's,
    // or added after any other.
    static QString fileNameForType(const QString &fileName, const QString &type);
    // Every save panel of a document is handed to this before it shows (a document's accessory
    // view goes below the panel's controls).
    using SavePanelPreparer = std::function<void(PersistentDocument &document, QFileDialog *panel)>;
    void setSavePanelPreparer(SavePanelPreparer preparer) { mySavePanelPreparer = std::move(preparer); }
    // Asks whether to drop the changes, then reads the saved file again; a failure is presented
    // and leaves the document as it was.
    void revertDocumentToSaved(PersistentDocument *document, QWidget *window);
    // Replaces the revert question (tests answer it directly); `answer` hears whether to revert.
    using RevertQuestion = std::function<void(PersistentDocument &document, QWidget *window, std::function<void(bool revert)> answer)>;
    void setRevertQuestion(RevertQuestion question) { myRevertQuestion = std::move(question); }
    // A save refused because another program saved, moved or replaced the file is not shown as a
    // failure: an alert says so and offers Save As, Revert (without a further question) or
    // Cancel. Tests answer the question directly.
    bool saveDocumentToURL(PersistentDocument *document, const QUrl &url, SaveOperation operation, QWidget *window);
    enum class ChangedElsewhereAnswer { SaveAs, Revert, Cancel };
    using ChangedElsewhereQuestion = std::function<void(PersistentDocument &document, const Error &error, QWidget *window,
                                                        std::function<void(ChangedElsewhereAnswer)> answer)>;
    void setChangedElsewhereQuestion(ChangedElsewhereQuestion question) { myChangedElsewhereQuestion = std::move(question); }

    // Asks "Save changes?" for each edited document in turn, then calls `done` with whether the
    // application may quit (the user cancelled none).
    void reviewUnsavedDocumentsBeforeQuitting(std::function<void(bool mayQuit)> done);
    void closeAllDocuments();

    // Recent documents, newest first, kept in the user defaults.
    QList<QUrl> recentDocumentURLs() const;
    void noteNewRecentDocumentURL(const QUrl &url);
    void clearRecentDocuments();
    // Fills `menu` with the recent documents (each opens its file) and "Clear Menu" each time it
    // is about to show.
    void installRecentDocumentsMenu(QMenu *menu);

    // Panels ----------------------------------------------------------------------------------
    // Runs Qt's file dialog, as a sheet on `window` when given, and hands the chosen URLs (none
    // when cancelled) to `done`; the dialog is returned so that callers and tests can reach it.
    static QFileDialog *beginOpenPanel(QWidget *window, bool allowsMultipleSelection, const QStringList &nameFilters,
                                       std::function<void(const QList<QUrl> &urls)> done);
    // `prepare` sees the dialog before it shows.
    static QFileDialog *beginSavePanel(QWidget *window, const QString &suggestedName,
                                       std::function<void(const QUrl &url)> done,
                                       const std::function<void(QFileDialog *panel)> &prepare = {});
    // The "Save changes?" sheet's answers.
    enum class CloseAnswer { Save, DontSave, Cancel };
    using CloseQuestion = std::function<void(PersistentDocument &document, QWidget *window, std::function<void(CloseAnswer)> answer)>;
    // Replaces the sheet (tests answer it directly).
    void setCloseQuestion(CloseQuestion question) { myCloseQuestion = std::move(question); }

    // The application's commands: "newDocument:", "openDocument:", "clearRecentDocuments:". The
    // controller follows the application delegate at the end of every responder chain.
    const CommandTable &commandTable() const override;

signals:
    void documentOpened(tq::PersistentDocument *document);
    void documentClosed(tq::PersistentDocument *document);

private:
    struct Entry;
    Entry *entryFor(const PersistentDocument *document) const;
    PersistentDocument *adopt(std::unique_ptr<PersistentDocument> document, bool display);
    bool shouldCloseWindow(WindowController &controller);
    void askToSave(PersistentDocument &document, QWidget *window, std::function<void(bool closeIt)> done);
    void windowDidClose(WindowController *controller);
    void reviewNext(std::vector<QPointer<PersistentDocument>> remaining, std::function<void(bool)> done);
    Error openError(const QUrl &url, const Error &reason) const;

    void newDocument(QObject *);
    void openDocument(QObject *);
    void clearRecentDocumentsCommand(QObject *) { clearRecentDocuments(); }
    bool hasRecentDocuments(CommandItem &) { return !recentDocumentURLs().isEmpty(); }
    void runSavePanel(PersistentDocument *document, QWidget *window, std::function<void(bool saved)> done);
    void offerSaveAsOrRevert(PersistentDocument *document, const Error &error, QWidget *window);
    void revertWithoutAsking(PersistentDocument *document, QWidget *window);

    DocumentFactory myFactory;
    WindowsMaker myWindowsMaker;
    ErrorPresenter myPresenter;
    CloseQuestion myCloseQuestion;
    RevertQuestion myRevertQuestion;
    ChangedElsewhereQuestion myChangedElsewhereQuestion;
    SavePanelPreparer mySavePanelPreparer;
    std::vector<std::unique_ptr<Entry>> myEntries;
};

} // namespace tq
