#pragma once
// A document whose contents are an object graph in a store: its file URL and type, reading,
// saving (in place, or as another file and store type), reverting, the change count kept from
// the undo manager, the managed object context with that undo manager, and error
// presentation, which the windowed application fills in with its alerts.
//
// Opening reads either store type by the file's content, whatever its extension. An untitled
// document lives in an in-memory store until it is first saved. Saving never loses the old
// file: the stores write aside and rename into place.
#include "Platform/Base/Error.h"
#include "Platform/Base/Object.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QUrl>
#include <functional>
#include <memory>

namespace tq {

// Document types: the SQLite store with the extension "scenira", the XML store with "sceniraxml".
inline const QString kSceniraMovieDocumentType = QStringLiteral("Scenira Movie");
inline const QString kSceniraXMLMovieDocumentType = QStringLiteral("Scenira XML Movie");

enum class SaveOperation { Save, SaveAs };
enum class DocumentChange { Done, Undone, Redone, Cleared };

class PersistentDocument : public Object {
    Q_OBJECT
public:
    explicit PersistentDocument(std::shared_ptr<const ManagedObjectModel> model, QObject *parent = nullptr);
    ~PersistentDocument() override;

    // A new, untitled document of the type, in memory.
    [[nodiscard]] virtual bool initWithType(const QString &typeName, Error *error = nullptr);
    // Opens the document at the URL; on failure the document holds no store and `error` says why.
    [[nodiscard]] virtual bool readFromURL(const QUrl &url, const QString &typeName, Error *error = nullptr);
    // What opening a file the user chose does: reading it, unless a document class can also
    // be made from other files (a movie document built around a movie).
    [[nodiscard]] virtual bool initWithContentsOfURL(const QUrl &url, const QString &typeName, Error *error = nullptr)
    {
        return readFromURL(url, typeName, error);
    }
    // Save writes the changes in place (an untitled document needs SaveAs). SaveAs writes the
    // whole graph as a new file of the type and continues with it.
    // A save in place is refused while the file is not as this document read or saved it
    // (another program saved, moved or replaced it): the error then says "The document "<name>"
    // was changed by another application." and isChangedElsewhereError answers true for it.
    // A file whose times changed but whose content is as read or saved here saves as usual. A
    // read-only file or folder is refused (kStoreFileReadOnlyError), Save As elsewhere is not.
    [[nodiscard]] bool saveToURL(const QUrl &url, const QString &typeName, SaveOperation operation, Error *error = nullptr);
    static bool isChangedElsewhereError(const Error &error);
    // Drops every unsaved change and reads the file again.
    [[nodiscard]] virtual bool revertToContentsOfURL(const QUrl &url, const QString &typeName, Error *error = nullptr);

    QUrl fileURL() const { return myFileURL; }
    void setFileURL(const QUrl &url);
    QString fileType() const { return myFileType; }
    void setFileType(const QString &type) { myFileType = type; }

    bool isDocumentEdited() const { return myChangeCount != 0; }
    void updateChangeCount(DocumentChange change);

    ManagedObjectContext *managedObjectContext() const { return myContext.get(); }
    UndoManager *undoManager() const { return myUndoManager.get(); }
    std::shared_ptr<const ManagedObjectModel> managedObjectModel() const { return myModel; }

    // The store type for a document type; the store type names stand for themselves.
    virtual QString persistentStoreTypeForFileType(const QString &fileType) const;
    static QString fileExtensionForType(const QString &fileType);

    // Error presentation: the error the document shows for one that occurred (subclasses
    // rewrite texts here), then the application's presenter, or the log without one.
    virtual Error willPresentError(const Error &error) const;
    bool presentError(const Error &error);
    using ErrorPresenter = std::function<bool(PersistentDocument *document, const Error &error)>;
    static void setErrorPresenter(ErrorPresenter presenter);

protected:
    // The store work of a save; subclasses add metadata before and clean up after.
    [[nodiscard]] virtual bool writeToURL(const QUrl &url, const QString &typeName, SaveOperation operation, Error *error);
    [[nodiscard]] bool openStore(const QString &path, Error *error);

signals:
    // The document became edited, or unedited again (an undo back to the saved state, a save).
    void documentEditedChanged(bool edited);
    // The document's file changed (Save As, a save of an untitled document): every window that
    // names the file follows.
    void fileURLChanged();

private:
    void observeUndoManager();
    // After a read, save or revert: the document is the file's, unchanged.
    void continueWithFile(const QUrl &url, const QString &typeName);

    std::shared_ptr<const ManagedObjectModel> myModel;
    std::shared_ptr<PersistentStoreCoordinator> myCoordinator;
    std::unique_ptr<UndoManager> myUndoManager;
    std::unique_ptr<ManagedObjectContext> myContext;
    QUrl myFileURL;
    QString myFileType;
    int myChangeCount = 0;
};

} // namespace tq
