// Scripting over D-Bus, called by a client on a private bus started by the test: importing into
// a document and onto a track, moving tracks, addressing objects by URI, and the calls refused.
#include "Classes/app/TQScripting.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "support/RunLoopTurn.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// A bus daemon of the test's own, ended with the test.
struct PrivateBus {
    // Must outlive the connections made to it, which is why the fixture declares its bus before
    // its other members.
    QProcess daemon;
    // Stays empty if the daemon does not start or prints nothing in time; SetUp stops on that.
    QString address;
    PrivateBus()
    {
        // With --nofork the daemon stays the direct child of QProcess, so terminate reaches it.
        // --print-address=1 writes the address to standard output, where readLine picks it up.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (daemon.waitForStarted() && daemon.waitForReadyRead(20000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon.terminate();
        // Waits for the exit, because destroying a QProcess that still runs kills it with a
        // warning.
        daemon.waitForFinished();
    }
};

// The document, the server on one connection and a client on another, both on the private bus.
struct ScriptingFixture : ::testing::Test {
    PrivateBus bus;
    QTemporaryDir dir;
    std::unique_ptr<TQBasicMovieDocument> document;
    std::unique_ptr<TQScriptingServer> server;
    // QDBusConnection has no default constructor, so this begins as an unconnected placeholder
    // until SetUp assigns the real one.
    QDBusConnection client{QString()};
    QStringList log;
    LogHandler previousLog;

    void SetUp() override
    {
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
        document = std::make_unique<TQBasicMovieDocument>();
        ASSERT_TRUE(document->initWithType(kSceniraMovieDocumentType));
        // The two connections need different names: connectToBus hands back the existing
        // connection when a name is already taken, and the calls would then not pass between two
        // peers.
        server = std::make_unique<TQScriptingServer>(QDBusConnection::connectToBus(bus.address, QStringLiteral("scenira-server")));
        Error error;
        ASSERT_TRUE(server->start(&error)) << error.localizedDescription().toStdString();
        // The server gets a plain pointer and the fixture keeps ownership, so the document has to
        // outlive the server.
        server->addDocument(document.get());
        client = QDBusConnection::connectToBus(bus.address, QStringLiteral("scenira-client"));
        ASSERT_TRUE(client.isConnected());
        // Installed last, so that lines logged during set-up stay out of `log`.
        previousLog = setLogHandler([this](const QString &line) { log << line; });
    }
    void TearDown() override
    {
        // The handler captures this fixture, so it is taken out first. The server then goes before
        // the document it points to, and the named connections are dropped at the end.
        setLogHandler(previousLog);
        server.reset();
        document.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("scenira-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("scenira-server"));
    }

    // Calls through the bus and serves the call meanwhile; the reply or error message.
    QDBusMessage call(const QString &path, const QString &interface, const QString &member, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kTQScriptingServiceName, path, interface, member);
        message.setArguments(arguments);
        // Sent asynchronously because the server lives in this same thread: a blocking call would
        // keep it from running the method, and the two would wait for each other.
        QDBusPendingCallWatcher watcher(client.asyncCall(message));
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);   // a bound, not a measurement
        // If the reply is already in, its finished signal may have passed and the loop would sit
        // until the 20-second bound.
        if (!watcher.isFinished())
            loop.exec();
        test::endRunLoopTurn();   // the edit's undo group closes
        // If the bound was reached, the reply has the type InvalidMessage, which is neither a
        // reply nor an error, so the type checks in the tests fail on it.
        return watcher.reply();
    }
    QString documentPath()
    {
        const QDBusMessage reply = call(kTQScriptingApplicationPath, "org.scenira.Scenira.Application", "Documents");
        // An error reply has no arguments, so value(0) is an invalid variant and the cast gives an
        // empty list. The result is a path when exactly one document is listed, and otherwise an
        // empty string.
        const auto paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
        return paths.size() == 1 ? paths[0].path() : QString();
    }
    QString objectPath(ManagedObject *object)
    {
        // Makes two bus calls: one to find the document, then one to ask it for the object by its
        // URI. An error gives an empty string, which the callers assert against where it matters.
        const QDBusMessage reply = call(documentPath(), "org.scenira.Scenira.Document", "ManagedObjectWithUniqueID",
                                        {qobject_cast<TQManagedObject *>(object)->objectURIString()});
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).value<QDBusObjectPath>().path() : QString();
    }
    TQGraphicsTrack *addTrack(int index)
    {
        // Edits the model directly, not over the bus, so its undo group is still open until the
        // next call ends the run loop turn. Index 0 is the front track.
        auto *track = qobject_cast<TQGraphicsTrack *>(document->managedObjectContext()->insertNewObject("GraphicsTrack"));
        document->scene()->insertObjectInSortedGraphicTracksAtIndex(track, index);
        return track;
    }
    QString picture(const QString &name)
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::yellow);
        const QString path = dir.filePath(name);
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        // The base name matters: an imported Beach.png becomes a graphic named "Beach".
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    std::vector<ManagedObject *> tracks() { return document->scene()->sortedGraphicTracks(); }
};

} // namespace

TEST_F(ScriptingFixture, DocumentImportPutsTheFileOnANewTrackInFront)
{
    addTrack(0);
    addTrack(1);
    const QString path = documentPath();
    ASSERT_FALSE(path.isEmpty());
    // The path a client finds over the bus must be the one the server gives within the program.
    EXPECT_EQ(path, server->pathForDocument(document.get()));

    const QDBusMessage reply = call(path, "org.scenira.Scenira.Document", "Import", {picture("Beach.png")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(tracks().size(), 3u);
    auto *front = qobject_cast<TQGraphicsTrack *>(tracks()[0]);
    // With two tracks already there the new one is "Track 3", although it stands at index 0: the
    // number does not follow the position.
    EXPECT_EQ(front->name(), "Track 3");
    ASSERT_EQ(front->graphics().size(), 1u);
    EXPECT_TRUE(qobject_cast<TQImage *>(front->graphics()[0]));
    EXPECT_EQ(front->graphics()[0]->name(), "Beach");
    EXPECT_EQ(document->undoManager()->undoActionName(), "Import Graphics");

    // The documents list no objects; setting them only logs.
    const QDBusMessage objects = call(path, "org.scenira.Scenira.Document", "ManagedObjects");
    EXPECT_TRUE(qdbus_cast<QList<QDBusObjectPath>>(objects.arguments().value(0)).isEmpty());
    call(path, "org.scenira.Scenira.Document", "SetManagedObjects", {QStringList{"a"}});
    EXPECT_TRUE(log.contains("setManagedObjects:a")) << log.join('\n').toStdString();
}

TEST_F(ScriptingFixture, TracksMoveAndImportOntoTheirEnd)
{
    TQGraphicsTrack *first = addTrack(0);
    TQGraphicsTrack *second = addTrack(1);
    TQGraphicsTrack *third = addTrack(2);
    const QString path = objectPath(first);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(objectPath(first), path);   // one path per object

    // The specifier: the document, its element key and the object's URI.
    const QDBusMessage specifier = call(path, "org.scenira.Scenira.ModelObject", "ObjectSpecifier");
    ASSERT_EQ(specifier.arguments().size(), 3);
    EXPECT_EQ(specifier.arguments()[0].value<QDBusObjectPath>().path(), documentPath());
    EXPECT_EQ(specifier.arguments()[1].toString(), "managedObjects");
    EXPECT_EQ(specifier.arguments()[2].toString(), first->objectURIString());

    // Up means a higher index: `first` goes from 0 to 1, then to 2, and stays there on the third
    // call. MoveDown brings it back to 1.
    EXPECT_EQ(call(path, "org.scenira.Scenira.ModelObject", "MoveUp").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(tracks(), (std::vector<ManagedObject *>{second, first, third}));
    call(path, "org.scenira.Scenira.ModelObject", "MoveUp");
    call(path, "org.scenira.Scenira.ModelObject", "MoveUp");   // the last stays last
    EXPECT_EQ(tracks(), (std::vector<ManagedObject *>{second, third, first}));
    call(path, "org.scenira.Scenira.ModelObject", "MoveDown");
    EXPECT_EQ(tracks(), (std::vector<ManagedObject *>{second, first, third}));

    for (const QString name : {"One.png", "Two.png"}) {
        // Passes a file URL where the document test passed a plain path; both forms are accepted.
        const QDBusMessage reply = call(path, "org.scenira.Scenira.ModelObject", "Import", {QUrl::fromLocalFile(picture(name)).toString()});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    const std::vector<TQGraphic *> clips = first->graphicsSortedByTime();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0]->name(), "One");
    EXPECT_EQ(clips[1]->name(), "Two");
    // The second import starts where the first clip stops, so clips queue up at the end of the
    // track without overlap or gap.
    EXPECT_NEAR(clips[1]->startTime(), clips[0]->stopTime(), 1e-9);

    // A track that left the scene answers with an error, not a crash.
    document->managedObjectContext()->deleteObject(first);
    const QDBusMessage gone = call(path, "org.scenira.Scenira.ModelObject", "MoveDown");
    // The path was handed out while the track existed. It must still get an answer afterwards, and
    // with the server's own error name, not a general one from D-Bus.
    EXPECT_EQ(gone.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(gone.errorName(), kTQScriptingNoSuchObjectError);
}

TEST_F(ScriptingFixture, BadCallsAreRefusedAndChangeNothing)
{
    TQGraphicsTrack *track = addTrack(0);
    const QString trackPath = objectPath(track);
    const QString documentObject = documentPath();
    QFile unknown(dir.filePath("Data.bin"));
    ASSERT_TRUE(unknown.open(QIODevice::WriteOnly));
    // Sixty-four equal bytes under the extension .bin match no kind that can be imported, although
    // the file exists and can be read.
    unknown.write(QByteArray(64, '\x01'));
    unknown.close();
    // addTrack left an undo step, and the path lookups above have closed its group. Clearing it
    // here means that canUndo in the loop can be true only through one of the refused calls.
    document->undoManager()->removeAllActions();
    struct Case {
        QString path;
        QString member;
        QVariantList arguments;
        QString error;
        // When empty, the log is not checked for that case.
        QString logged;   // the start of the line logged, if any
    } const cases[] = {
        {documentObject, "Import", {QString()}, kTQScriptingInvalidArgumentsError, "No path in script command: "},
        {documentObject, "Import", {QString("relative/Beach.png")}, kTQScriptingNotALocalFileError,
         "Could not create URL from file path in script command: "},
        {documentObject, "Import", {QString("https://example.org/Beach.png")}, kTQScriptingNotALocalFileError,
         "Could not create URL from file path in script command: "},
        {documentObject, "Import", {QString("file://elsewhere/tmp/Beach.png")}, kTQScriptingNotALocalFileError,
         "Could not create URL from file path in script command: "},
        {documentObject, "Import", {dir.filePath("Missing.png")}, kTQScriptingImportFailedError, {}},
        {documentObject, "Import", {42}, "org.freedesktop.DBus.Error.UnknownMethod", {}},
        {documentObject, "ManagedObjectWithUniqueID", {QString("x-coredata://nothing/Graphic/p1")}, kTQScriptingNoSuchObjectError, {}},
        {trackPath, "Import", {QString()}, kTQScriptingInvalidArgumentsError, "No path in script command: "},
        {trackPath, "Import", {unknown.fileName()}, kTQScriptingImportFailedError, "Could not create graphic from file path in script command: "},
        {trackPath, "MoveUp", {QString("extra")}, "org.freedesktop.DBus.Error.UnknownMethod", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.member + " " + c.arguments.value(0).toString()).toStdString());
        log.clear();
        // The interface is left empty, which D-Bus allows: the member is then looked up by name on
        // the object, and the same line serves documents and tracks.
        const QDBusMessage reply = call(c.path, {}, c.member, c.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), c.error) << reply.errorMessage().toStdString();
        if (!c.logged.isEmpty()) {
            // The log is cleared for each case, so exactly one line means that the refusal was
            // reported once.
            ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
            EXPECT_TRUE(log[0].startsWith(c.logged)) << log[0].toStdString();
        }
        EXPECT_EQ(tracks().size(), 1u);
        EXPECT_TRUE(track->graphics().empty());
        // A refused import must not leave even an empty undo step behind.
        EXPECT_FALSE(document->undoManager()->canUndo());
    }
}

TEST_F(ScriptingFixture, ARemovedDocumentLeavesTheBus)
{
    const QString path = documentPath();
    // Both paths are fetched while the document is still on the bus; after the removal they could
    // not be looked up.
    const QString trackPath = objectPath(addTrack(0));
    server->removeDocument(document.get());
    EXPECT_TRUE(server->pathForDocument(document.get()).isEmpty());
    for (const QString &gone : {path, trackPath}) {
        // Each path gets a member that works on it in the tests above, so an error here comes from
        // the missing object and not from an unknown method.
        const QDBusMessage reply = call(gone, {}, gone == path ? "ManagedObjects" : "MoveUp");
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << gone.toStdString();
    }
    const QDBusMessage documents = call(kTQScriptingApplicationPath, "org.scenira.Scenira.Application", "Documents");
    EXPECT_TRUE(qdbus_cast<QList<QDBusObjectPath>>(documents.arguments().value(0)).isEmpty());
}

TEST_F(ScriptingFixture, ImportOntoANewTrackSkipsWhatCannotBeImported)
{
    QFile unknown(dir.filePath("Data.bin"));
    ASSERT_TRUE(unknown.open(QIODevice::WriteOnly));
    unknown.write(QByteArray(64, '\x01'));
    unknown.close();
    const QUrl one = QUrl::fromLocalFile(picture("One.png")), two = QUrl::fromLocalFile(picture("Two.png"));
    const QUrl skipped = QUrl::fromLocalFile(unknown.fileName());

    // Nothing importable: the first reason, and no track.
    const Error none = tqImportFilesOntoNewTrack(document.get(), {skipped});
    // Called directly, without the bus, so the error code can be read from the returned Error.
    EXPECT_EQ(none.code(), kTQImportUnknownKindError);
    // The track must not remain, or be made at all, when no file could go on it.
    EXPECT_TRUE(tracks().empty());

    // The unreadable file stands between two good ones: it is passed over, the import goes on to
    // the next, and the result still counts as success.
    EXPECT_TRUE(tqImportFilesOntoNewTrack(document.get(), {one, skipped, two}).isNull());
    ASSERT_EQ(tracks().size(), 1u);
    auto *track = qobject_cast<TQGraphicsTrack *>(tracks()[0]);
    // "Track 1" also shows that the failed attempt before used up no number.
    EXPECT_EQ(track->name(), "Track 1");
    const std::vector<TQGraphic *> clips = track->graphicsSortedByTime();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0]->name(), "One");
    EXPECT_EQ(clips[1]->name(), "Two");
    // The skipped file leaves no hole in time: "Two" begins right at the stop of "One".
    EXPECT_NEAR(clips[1]->startTime(), clips[0]->stopTime(), 1e-9);
}
