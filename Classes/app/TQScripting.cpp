/*
 * Puts documents on D-Bus so that scripts can find them, look up their model objects by URI,
 * reorder tracks and import files. The server keeps an entry per document with its bus path and
 * exported objects; start() claims the service name and shows the application object, while
 * addDocument() puts a document on a path below it. A script's call is checked for its caller
 * first, then the document or model object is looked up afresh, and failures go back as D-Bus
 * error replies. Script paths pass through tqScriptFileURL before an importer sees them.
 */
#include "Classes/app/TQScripting.h"

#include "Classes/app/TQScriptingObjects.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQScene.h"

#include "Platform/Base/Bundle.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UndoManager.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QHash>
#include <QPointer>

#include <unistd.h>

namespace tq {

namespace {

const QString kScriptingErrorDomain = QStringLiteral("org.scenira.ScriptingErrorDomain");
enum ScriptingErrorCode { kBusError = 1, kNotALocalFile = 2, kNoDocument = 3 };

Error scriptingError(int code, const QString &description)
{
    return Error::withDescription(kScriptingErrorDomain, code, description);
}

// The D-Bus error for a failed import: a URL of another scheme is the caller's mistake.
QString importErrorName(const Error &error)
{
    // Domain and code are tested together, because a code means something only within its domain.
    // An error built by scriptingError therefore gets the general import-failed name.
    if (error.domain() == kTQImportErrorDomain && error.code() == kTQImportNotALocalFileError)
        return kTQScriptingNotALocalFileError;
    return kTQScriptingImportFailedError;
}

} // namespace

// ---- the path argument ---------------------------------------------------------------------

QUrl tqScriptFileURL(const QString &path, Error *error)
{
    // Every refusal returns an empty QUrl, which is what commandFileURL tests for; the error is
    // filled in only if the caller passed one.
    const auto refuse = [&](int code, const QString &text) {
        if (error)
            *error = scriptingError(code, text);
        return QUrl();
    };
    if (path.isEmpty())
        return refuse(kNotALocalFile, QStringLiteral("The path is empty."));
    if (QDir::isAbsolutePath(path))
        return QUrl::fromLocalFile(QDir::cleanPath(path));
    const QUrl url(path, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) {
        if (url.isLocalFile() && url.host().isEmpty() && QDir::isAbsolutePath(url.toLocalFile()))
            return QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()));
        return refuse(kNotALocalFile, QStringLiteral("\u201c%1\u201d is not a local file.").arg(path));
    }
    return refuse(kNotALocalFile, QStringLiteral("\u201c%1\u201d is not an absolute path.").arg(path));
}

// ---- importing onto a new track ------------------------------------------------------------

Error tqImportFilesOntoNewTrack(TQBasicMovieDocument *document, const QList<QUrl> &urls)
{
    TQScene *scene = document ? document->scene() : nullptr;
    ManagedObjectContext *context = document ? document->managedObjectContext() : nullptr;
    if (!scene || !context)
        return scriptingError(kNoDocument, QStringLiteral("The document has no scene to import into."));
    std::vector<TQGraphic *> graphics;
    Error firstFailure;
    // A file that fails is skipped and the rest are still tried. Only the first failure is kept,
    // and it is returned only if no file at all could be imported.
    for (const QUrl &url : urls) {
        Error failure;
        if (TQGraphic *graphic = scene->importGraphicsFromURL(url, &failure))
            graphics.push_back(graphic);
        else if (firstFailure.isNull())
            firstFailure = failure;
    }
    // The track is made after this test, so an import that yields nothing leaves no empty track
    // behind. An empty list of URLs also ends here, with a null error.
    if (graphics.empty())
        return firstFailure;
    TQGraphicsTrack *track = scene->insertNewTopTrack();
    if (!track)
        return scriptingError(kNoDocument, QStringLiteral("The document cannot hold a new track."));
    // Graphics go in at 0, 1, 2 and so on in the order of the URLs, without gaps for failed files:
    // if the second of three fails, the third lands at index 1.
    for (size_t i = 0; i < graphics.size(); ++i)
        track->insertObjectInGraphicsSortedByTimeAtIndex(graphics[i], int(i));
    if (UndoManager *undo = context->undoManager())
        undo->setActionName(localizedString(Bundle::main(), QStringLiteral("Import Graphics")));
    return {};
}

// ---- the server ----------------------------------------------------------------------------

struct TQScriptingServer::DocumentEntry {
    // Clears itself when the document is destroyed, so it has to be tested before use.
    QPointer<TQBasicMovieDocument> document;
    QString path;
    std::unique_ptr<TQScriptingDocumentObject> object;
    // Maps an object's URI string to the bus path already given out for it, so that asking again
    // yields the same path.
    QHash<QString, QString> pathsByURI;
    // Owns the exported model objects, since registering an object on a QDBusConnection does not
    // hand over ownership.
    std::vector<std::unique_ptr<QObject>> objects;
    int nextObjectNumber = 1;
    QMetaObject::Connection destroyed;
};

// Claims nothing on the bus yet; that waits for start() and addDocument(). The importer is set
// from the outset so that documentImporter() is callable without a prior setDocumentImporter().
TQScriptingServer::TQScriptingServer(const QDBusConnection &connection, QObject *parent)
    : QObject(parent), myConnection(connection), myImporter(tqImportFilesOntoNewTrack)
{
}

TQScriptingServer::~TQScriptingServer()
{
    // Documents are taken off here because stop() deals only with the application object and the
    // service name, and returns early if the server was not started.
    for (const std::unique_ptr<DocumentEntry> &entry : myDocuments)
        unregisterEntry(*entry);
    stop();
}

bool TQScriptingServer::start(Error *error)
{
    const auto refuse = [&](const QString &text) {
        logMessage(text);
        if (error)
            *error = scriptingError(kBusError, text);
        return false;
    };
    // A second start succeeds without registering anything again.
    if (myIsStarted)
        return true;
    if (!myConnection.isConnected())
        return refuse(QStringLiteral("Scripting is off: there is no session bus (%1).").arg(myConnection.lastError().message()));
    if (!myConnection.registerService(kTQScriptingServiceName))
        return refuse(QStringLiteral("Scripting is off: the name %1 is taken (%2).")
                          .arg(kTQScriptingServiceName, myConnection.lastError().message()));
    myApplicationObject = std::make_unique<TQScriptingApplicationObject>(this);
    if (!myConnection.registerObject(kTQScriptingApplicationPath, myApplicationObject.get(), QDBusConnection::ExportScriptableSlots)) {
        // Gives the name back and drops the object, so that a failed start leaves nothing claimed
        // and can be tried again.
        myConnection.unregisterService(kTQScriptingServiceName);
        myApplicationObject.reset();
        return refuse(QStringLiteral("Scripting is off: %1 cannot be shown.").arg(kTQScriptingApplicationPath));
    }
    myIsStarted = true;
    return true;
}

void TQScriptingServer::stop()
{
    if (!myIsStarted)
        return;
    // UnregisterNode removes this one node only; the document nodes below it belong to their
    // entries and stay until unregisterEntry().
    myConnection.unregisterObject(kTQScriptingApplicationPath, QDBusConnection::UnregisterNode);
    myConnection.unregisterService(kTQScriptingServiceName);
    myApplicationObject.reset();
    myIsStarted = false;
}

// The document must not be null: an entry whose document is gone holds a null pointer and would
// compare equal to it. Callers rule null out first.
TQScriptingServer::DocumentEntry *TQScriptingServer::entryFor(const TQBasicMovieDocument *document) const
{
    for (const std::unique_ptr<DocumentEntry> &entry : myDocuments)
        if (entry->document == document)
            return entry.get();
    return nullptr;
}

void TQScriptingServer::addDocument(TQBasicMovieDocument *document)
{
    if (!document || entryFor(document))
        return;
    auto entry = std::make_unique<DocumentEntry>();
    entry->document = document;
    // The counter only goes up, so the path of a removed document is not given to a later one:
    // after document1 and document2, the next is document3 even if document1 has gone.
    entry->path = QStringLiteral("%1/document%2").arg(kTQScriptingApplicationPath).arg(myNextDocumentNumber++);
    entry->object = std::make_unique<TQScriptingDocumentObject>(this, document);
    if (!myConnection.registerObject(entry->path, entry->object.get(), QDBusConnection::ExportScriptableSlots))
        logMessage(QStringLiteral("Scripting: %1 cannot be shown.").arg(entry->path));
    // The captured pointer serves only for comparison and is not dereferenced, since the document
    // is already being destroyed when the signal arrives.
    entry->destroyed = connect(document, &QObject::destroyed, this, [this, document] { removeDocument(document); });
    myDocuments.push_back(std::move(entry));
}

void TQScriptingServer::unregisterEntry(DocumentEntry &entry)
{
    // Disconnected first, so that a document that outlives its entry does not call back into the
    // server when it is destroyed later.
    QObject::disconnect(entry.destroyed);
    // The document's node and every object below it.
    myConnection.unregisterObject(entry.path, QDBusConnection::UnregisterTree);
    // The objects are freed only after the tree has left the bus, so that no path still leads to a
    // deleted object.
    entry.objects.clear();
    entry.object.reset();
}

// Also matches an entry whose pointer is null, because QPointer is already cleared when QObject
// emits destroyed(); comparing with the document alone would miss the entry in that case. Erasing
// invalidates the iterator, hence the immediate return.
void TQScriptingServer::removeDocument(TQBasicMovieDocument *document)
{
    for (auto it = myDocuments.begin(); it != myDocuments.end(); ++it)
        if ((*it)->document == document || (*it)->document.isNull()) {
            unregisterEntry(**it);
            myDocuments.erase(it);
            return;
        }
}

QList<TQBasicMovieDocument *> TQScriptingServer::documents() const
{
    QList<TQBasicMovieDocument *> result;
    for (const std::unique_ptr<DocumentEntry> &entry : myDocuments)
        if (entry->document)
            result.append(entry->document.data());
    return result;
}

QString TQScriptingServer::pathForDocument(const TQBasicMovieDocument *document) const
{
    const DocumentEntry *entry = document ? entryFor(document) : nullptr;
    return entry ? entry->path : QString();
}

// Returns the object's bus path, exporting the object on the first request and reusing the path
// afterwards. The result is empty if the document has no entry, the URI finds no object or the
// registration fails.
QString TQScriptingServer::pathForObjectURI(TQBasicMovieDocument *document, const QString &uriString)
{
    DocumentEntry *entry = document ? entryFor(document) : nullptr;
    if (!entry)
        return {};
    ManagedObject *object = tqManagedObjectForURIString(document->managedObjectContext(), uriString);
    if (!object)
        return {};
    // Keyed by the object's own URI string, so that two spellings of one URI share a path.
    const QString uri = object->objectID().uriRepresentation().toString(QUrl::FullyEncoded);
    if (const auto found = entry->pathsByURI.constFind(uri); found != entry->pathsByURI.constEnd())
        return *found;
    // The number is used up even if registration fails. The first object of a document at
    // ".../document1" gets ".../document1/object1".
    const QString path = QStringLiteral("%1/object%2").arg(entry->path).arg(entry->nextObjectNumber++);
    std::unique_ptr<QObject> shown;
    // The exported object is given the URI rather than the model object itself, and looks the
    // latter up on each call through liveObject(). A track gets its own type, which adds moving
    // and importing.
    if (qobject_cast<TQGraphicsTrack *>(object))
        shown = std::make_unique<TQScriptingTrackObject>(this, document, uri);
    else
        shown = std::make_unique<TQScriptingModelObject>(this, document, uri);
    if (!myConnection.registerObject(path, shown.get(), QDBusConnection::ExportScriptableSlots)) {
        logMessage(QStringLiteral("Scripting: %1 cannot be shown.").arg(path));
        return {};
    }
    // Recorded only after registration succeeded, so a failed attempt is not remembered and a
    // later request tries again.
    entry->objects.push_back(std::move(shown));
    entry->pathsByURI.insert(uri, path);
    return path;
}

void TQScriptingServer::setDocumentImporter(DocumentImporter importer)
{
    // An empty function brings back the default importer, so that Import can call the result
    // without testing it.
    myImporter = importer ? std::move(importer) : DocumentImporter(tqImportFilesOntoNewTrack);
}

// ---- the objects on the bus ----------------------------------------------------------------

bool TQScriptingEndpoint::admitCaller()
{
    if (!calledFromDBus())
        return true;
    QDBusConnectionInterface *bus = connection().interface();
    if (bus) {
        const QDBusReply<uint> uid = bus->serviceUid(message().service());
        if (uid.isValid() && uid.value() == uint(::getuid()))
            return true;
    }
    fail(kTQScriptingAccessDeniedError, QStringLiteral("Scripts of another user are not served."));
    return false;
}

// Does nothing for a call made within the process. On the bus, sendErrorReply also suppresses the
// normal reply, so whatever the slot returns afterwards is not sent.
void TQScriptingEndpoint::fail(const QString &errorName, const QString &text)
{
    if (calledFromDBus())
        sendErrorReply(errorName, text);
}

QString TQScriptingEndpoint::commandDescription(const QString &path) const
{
    const QString member = calledFromDBus() ? message().member() : QStringLiteral("Import");
    const QString target = calledFromDBus() ? message().path() : QString();
    return QStringLiteral("%1 of %2 with path \"%3\"").arg(member, target, path);
}

QUrl TQScriptingEndpoint::commandFileURL(const QString &path)
{
    // Tested here although tqScriptFileURL refuses an empty path too, so that the script gets the
    // invalid-arguments error rather than the one for a path that is not a local file.
    if (path.isEmpty()) {
        logMessage(QStringLiteral("No path in script command: %1").arg(commandDescription(path)));
        fail(kTQScriptingInvalidArgumentsError, QStringLiteral("The import command needs a path."));
        return {};
    }
    Error reason;
    const QUrl url = tqScriptFileURL(path, &reason);
    if (url.isEmpty()) {
        logMessage(QStringLiteral("Could not create URL from file path in script command: %1").arg(commandDescription(path)));
        fail(kTQScriptingNotALocalFileError, reason.localizedDescription());
    }
    return url;
}

QList<QDBusObjectPath> TQScriptingApplicationObject::Documents()
{
    QList<QDBusObjectPath> paths;
    if (!admitCaller())
        return paths;
    for (TQBasicMovieDocument *document : myServer->documents())
        paths.append(QDBusObjectPath(myServer->pathForDocument(document)));
    return paths;
}

QList<QDBusObjectPath> TQScriptingDocumentObject::ManagedObjects()
{
    // The result can be ignored because the list is empty either way; the call is needed for the
    // error reply to a refused caller.
    admitCaller();
    return {};
}

void TQScriptingDocumentObject::SetManagedObjects(const QStringList &objects)
{
    if (!admitCaller())
        return;
    logMessage(QStringLiteral("setManagedObjects:%1").arg(objects.join(QStringLiteral(", "))));
}

QDBusObjectPath TQScriptingDocumentObject::ManagedObjectWithUniqueID(const QString &uniqueID)
{
    if (!admitCaller())
        return {};
    QString path;
    // An exception during the lookup is logged and leaves the path empty, so it ends in the same
    // reply as an unknown ID or a closed document instead of leaving the slot.
    try {
        path = myDocument ? myServer->pathForObjectURI(myDocument.data(), uniqueID) : QString();
    } catch (const std::exception &e) {
        logMessage(QStringLiteral("%1 Exception %2 when getting object uri %3")
                       .arg(myServer->pathForDocument(myDocument.data()), QString::fromUtf8(e.what()), uniqueID));
    }
    if (path.isEmpty()) {
        fail(kTQScriptingNoSuchObjectError, QStringLiteral("No object of the document has the unique ID \u201c%1\u201d.").arg(uniqueID));
        return {};
    }
    return QDBusObjectPath(path);
}

void TQScriptingDocumentObject::Import(const QString &path)
{
    if (!admitCaller())
        return;
    const QUrl url = commandFileURL(path);
    if (url.isEmpty())
        return;
    // Tested after the path, so a bad path is reported as such even when the document has gone.
    if (!myDocument) {
        fail(kTQScriptingNoSuchObjectError, QStringLiteral("The document is closed."));
        return;
    }
    // With one URL in the list, the default importer cannot hide a failed file behind a successful
    // one: its failure is the result.
    const Error failure = myServer->documentImporter()(myDocument.data(), {url});
    if (!failure.isNull())
        fail(importErrorName(failure), failure.localizedDescription());
}

QDBusObjectPath TQScriptingModelObject::ObjectSpecifier(QString &key, QString &uniqueID)
{
    key = kTQManagedObjectsKey;
    uniqueID = myURIString;
    // The order matters: a refused caller gets the access error alone, since liveObject() would
    // send a second reply. "/" stands in because an empty string is not a valid D-Bus object path.
    if (!admitCaller() || !liveObject())
        return QDBusObjectPath(QStringLiteral("/"));
    const QString container = myServer->pathForDocument(myDocument.data());
    return QDBusObjectPath(container.isEmpty() ? QStringLiteral("/") : container);
}

// Finds the object anew from its URI on each call instead of keeping a pointer, which could dangle
// once the object is deleted. When it returns null the error reply has been sent, so callers only
// need to return.
ManagedObject *TQScriptingModelObject::liveObject()
{
    ManagedObject *object = myDocument ? tqManagedObjectForURIString(myDocument->managedObjectContext(), myURIString) : nullptr;
    if (!object)
        fail(kTQScriptingNoSuchObjectError, QStringLiteral("The object \u201c%1\u201d is no longer in the document.").arg(myURIString));
    return object;
}

TQGraphicsTrack *TQScriptingTrackObject::liveTrack()
{
    return qobject_cast<TQGraphicsTrack *>(liveObject());
}

void TQScriptingTrackObject::move(bool up)
{
    if (!admitCaller())
        return;
    TQGraphicsTrack *track = liveTrack();
    if (!track)
        return;
    // Exceptions from the model become an error reply here rather than passing into the D-Bus
    // dispatch that called the slot.
    try {
        up ? track->moveUp() : track->moveDown();
    } catch (const std::exception &e) {
        fail(kTQScriptingCommandFailedError, QString::fromUtf8(e.what()));
    }
}

void TQScriptingTrackObject::MoveUp() { move(true); }
void TQScriptingTrackObject::MoveDown() { move(false); }

void TQScriptingTrackObject::Import(const QString &path)
{
    if (!admitCaller())
        return;
    const QUrl url = commandFileURL(path);
    if (url.isEmpty())
        return;
    TQGraphicsTrack *track = liveTrack();
    if (!track)
        return;
    TQScene *scene = track->scene();
    // Filled in beforehand for a track without a scene, because the importer is then not called
    // and the reply below still needs a reason.
    Error failure = scene ? Error() : scriptingError(kNoDocument, QStringLiteral("The track is in no scene."));
    TQGraphic *graphic = scene ? scene->importGraphicsFromURL(url, &failure) : nullptr;
    if (!graphic) {
        logMessage(QStringLiteral("Could not create graphic from file path in script command: %1").arg(commandDescription(path)));
        fail(importErrorName(failure), failure.localizedDescription());
        return;
    }
    // The present size is the index just past the last graphic, so the new one is appended: a
    // track with three graphics gets it at index 3.
    track->insertObjectInGraphicsSortedByTimeAtIndex(graphic, int(track->graphics().size()));
}

} // namespace tq
