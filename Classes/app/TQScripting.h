#pragma once
// Scripting over the D-Bus session bus. The application owns the service "org.scenira.Scenira";
// it shows one object per open document and one per model object a script addresses by its
// object URI (the unique ID of the object's specifier). Scripts import files into a document
// onto a new track, and move a track up or down or import a file onto its end.
//
//   /org/scenira/Scenira                      org.scenira.Scenira.Application
//       Documents() -> ao
//   /org/scenira/Scenira/document<N>          org.scenira.Scenira.Document
//       ManagedObjects() -> ao                  always empty: documents list no objects
//       SetManagedObjects(as)                   logs its argument, changes nothing
//       ManagedObjectWithUniqueID(s uri) -> o   the addressed object's path
//       Import(s path)
//   /org/scenira/Scenira/document<N>/object<M> org.scenira.Scenira.ModelObject
//       ObjectSpecifier() -> (o container, s key, s uniqueID)
//       MoveUp(), MoveDown(), Import(s path)    tracks only
//
// Calls are served only to peers of the same user; QtDBus refuses arguments of the wrong type
// before a method runs; a path must be an absolute local path or a file URL. Object paths hold
// only the object's URI and look the live object up on every call, so that saving, reverting
// and undo never leave a path on a stale object. Failures answer a D-Bus error with the reason.
#include "Platform/Base/Error.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

namespace tq {

class TQBasicMovieDocument;
class TQGraphic;

inline const QString kTQScriptingServiceName = QStringLiteral("org.scenira.Scenira");
inline const QString kTQScriptingApplicationPath = QStringLiteral("/org/scenira/Scenira");
// The key of the specifiers' container: the document's element collection of model objects.
inline const QString kTQManagedObjectsKey = QStringLiteral("managedObjects");

// Error names answered to scripts.
inline const QString kTQScriptingInvalidArgumentsError = QStringLiteral("org.scenira.Scenira.Error.InvalidArguments");
inline const QString kTQScriptingNotALocalFileError = QStringLiteral("org.scenira.Scenira.Error.NotALocalFile");
inline const QString kTQScriptingImportFailedError = QStringLiteral("org.scenira.Scenira.Error.ImportFailed");
inline const QString kTQScriptingNoSuchObjectError = QStringLiteral("org.scenira.Scenira.Error.NoSuchObject");
inline const QString kTQScriptingCommandFailedError = QStringLiteral("org.scenira.Scenira.Error.CommandFailed");
inline const QString kTQScriptingAccessDeniedError = QStringLiteral("org.scenira.Scenira.Error.AccessDenied");

class TQScriptingServer : public QObject {
    Q_OBJECT
public:
    // The document's import command: puts the files on tracks of the document and answers a
    // null error, or the reason nothing was imported. The application hands its window's import
    // here; without one, tqImportFilesOntoNewTrack serves.
    using DocumentImporter = std::function<Error(TQBasicMovieDocument *document, const QList<QUrl> &urls)>;

    // Serves on the given connection (the user's session bus by default; tests bring a private one).
    explicit TQScriptingServer(const QDBusConnection &connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~TQScriptingServer() override;

    // Takes the service name and shows the application object; false with the reason when the
    // bus is not there or the name is taken.
    [[nodiscard]] bool start(Error *error = nullptr);
    void stop();

    // Documents come and go with the application's windows.
    void addDocument(TQBasicMovieDocument *document);
    void removeDocument(TQBasicMovieDocument *document);
    QList<TQBasicMovieDocument *> documents() const;

    // The object path of a document; empty for one that was not added.
    QString pathForDocument(const TQBasicMovieDocument *document) const;
    // The object path of a model object of the document, shown on first request; empty when the
    // URI names no object of the document.
    QString pathForObjectURI(TQBasicMovieDocument *document, const QString &uriString);

    void setDocumentImporter(DocumentImporter importer);
    const DocumentImporter &documentImporter() const { return myImporter; }

    QDBusConnection connection() const { return myConnection; }

private:
    struct DocumentEntry;
    DocumentEntry *entryFor(const TQBasicMovieDocument *document) const;
    void unregisterEntry(DocumentEntry &entry);

    QDBusConnection myConnection;
    bool myIsStarted = false;
    std::unique_ptr<QObject> myApplicationObject;
    std::vector<std::unique_ptr<DocumentEntry>> myDocuments;
    int myNextDocumentNumber = 1;
    DocumentImporter myImporter;
};

// The script's "path" argument as a file URL: an absolute path, or a URL of the file scheme.
// Empty with the reason for anything else (relative paths, other schemes, empty text).
QUrl tqScriptFileURL(const QString &path, Error *error = nullptr);

// Imports the files into the document's scene and puts the graphics made, in order, on a new
// track at the front (index 0 of the sorted tracks), named from "Track %d" with the number of
// tracks; the undo action is "Import Graphics". Files that cannot be imported are skipped; the
// answer is the first one's reason when nothing was imported.
Error tqImportFilesOntoNewTrack(TQBasicMovieDocument *document, const QList<QUrl> &urls);

} // namespace tq
