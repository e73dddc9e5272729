// The install as a user makes it: cmake --install into a temporary prefix, then the installed
// programs started from there (they find their layers, bundle and plug-ins relative to
// themselves), the desktop entry, the icon and the documents' MIME type. Every check runs: a
// tool it needs that is missing fails the test (scripts/setup installs them).
#include "tests/Classes/exporter/ExporterTestSupport.h"

#include "Classes/exporter/TQExporterMain.h"
#include "Classes/exporter/TQMovieExportDocument.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Classes/preview/TQMovieReference.h"
#include "Classes/preview/TQStillcutterManager.h"
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Media/TestMedia.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>

using namespace tq;

namespace {

constexpr int kProcessWaitMilliseconds = 120000;
const QString kDocumentMimeType = QStringLiteral("application/x-scenira-movie");
// The last offset at which the MIME rule looks for the SQLite store's own table.
constexpr int kSQLiteMarkerRangeEnd = 65536;
// And the last at which it looks for the XML store's root element.
constexpr int kXMLMarkerRangeEnd = 256;

struct ProgramRun {
    bool finished = false;
    int status = -1;
    QString output;
};

ProgramRun run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun result;
    result.finished = process.waitForFinished(kProcessWaitMilliseconds);
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// A tool the checks need, from the system's PATH; a missing one fails the test that asks.
QString requiredTool(const QString &name)
{
    const QString path = QStandardPaths::findExecutable(name);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString() << " is not installed (scripts/setup installs it)";
    return path;
}

bool isELF(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\x7f" "ELF", 4);
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(prefix.isValid());
        const ProgramRun install = run(QStringLiteral(SCENIRA_CMAKE_COMMAND),
                                {QStringLiteral("--install"), QStringLiteral(SCENIRA_BUILD_DIR), QStringLiteral("--prefix"), prefix.path()});
        ASSERT_TRUE(install.finished);
        ASSERT_EQ(install.status, 0) << install.output.toStdString();
    }
    QString installed(const QString &relative) const { return prefix.filePath(relative); }

    QTemporaryDir prefix;
    QTemporaryDir work;
};

} // namespace

TEST_F(InstallTest, TheTreeHasTheLayoutTheBundleLookupExpects)
{
    for (const char *file : {"bin/Scenira", "lib/scenira/libscenira_base.so", "lib/scenira/libscenira_app.so", "lib/scenira/libscenira_inspector.so",
                             "lib/scenira/Resources/TQMovieDocument.momd", "lib/scenira/Resources/MovieDocument.ui",
                             "lib/scenira/Resources/mediaDataInspector.ui", "lib/scenira/Resources/Localizable.qm",
                             "lib/scenira/Resources/Help/index.html", "lib/scenira/Resources/stillcutter",
                             "lib/scenira/Resources/clipwright", "lib/scenira/Resources/openglprobe",
                             "lib/scenira/Resources/Reelbinder/Reelbinder", "lib/scenira/Resources/Reelbinder/Resources/TQMovieDocument.momd",
                             "share/applications/org.scenira.Scenira.desktop", "share/mime/packages/org.scenira.Scenira.xml",
                             "share/icons/hicolor/scalable/apps/org.scenira.Scenira.svg",
                             "share/icons/hicolor/48x48/apps/org.scenira.Scenira.png"})
        EXPECT_TRUE(QFileInfo(installed(QString::fromLatin1(file))).exists()) << file;
    int plugIns = 0;
    for (QDirIterator it(installed(QStringLiteral("lib/scenira/PlugIns")), {QStringLiteral("*.so")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++plugIns;
    EXPECT_EQ(plugIns, 5);
    for (const char *program : {"bin/Scenira", "lib/scenira/Resources/Reelbinder/Reelbinder", "lib/scenira/Resources/stillcutter",
                                "lib/scenira/Resources/openglprobe"})
        EXPECT_TRUE(QFileInfo(installed(QString::fromLatin1(program))).isExecutable()) << program;
    EXPECT_FALSE(QFileInfo(installed(QStringLiteral("tests"))).exists()) << "tests are not installed";
    // The private libraries stay out of the folder every program's linker searches.
    EXPECT_EQ(QDir(installed(QStringLiteral("lib"))).entryList({QStringLiteral("*.so*")}, QDir::Files), QStringList());
}

TEST_F(InstallTest, EveryProgramLibraryAndPlugInFindsThePrivateLibrariesInTheInstall)
{
    const QString ldd = requiredTool(QStringLiteral("ldd"));
    ASSERT_FALSE(ldd.isEmpty());
    // Only the files' own run paths count, as when a user starts them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    const QString privateFolder = QDir(installed(QStringLiteral("lib/scenira"))).canonicalPath();
    int checked = 0;
    QStringList kinds;
    for (QDirIterator it(prefix.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        if (!isELF(file))
            continue;
        ++checked;
        const ProgramRun listing = run(ldd, {file}, environment);
        ASSERT_TRUE(listing.finished) << file.toStdString();
        EXPECT_FALSE(listing.output.contains(QStringLiteral("not found"))) << file.toStdString() << "\n" << listing.output.toStdString();
        for (const QString &line : listing.output.split(QLatin1Char('\n'))) {
            const QString entry = line.trimmed();
            if (!entry.startsWith(QStringLiteral("libscenira_")))
                continue;
            const QString resolved = entry.section(QStringLiteral(" => "), 1).section(QLatin1Char(' '), 0, 0);
            EXPECT_EQ(QFileInfo(resolved).canonicalPath(), privateFolder) << file.toStdString() << ": " << entry.toStdString();
        }
        if (file.endsWith(QStringLiteral("/bin/Scenira")))
            kinds << QStringLiteral("program");
        else if (file.contains(QStringLiteral("/PlugIns/")))
            kinds << QStringLiteral("plug-in");
        else if (QFileInfo(file).fileName().startsWith(QStringLiteral("libscenira_")))
            kinds << QStringLiteral("library");
    }
    EXPECT_GE(checked, 20);
    for (const char *kind : {"program", "plug-in", "library"})
        EXPECT_TRUE(kinds.contains(QString::fromLatin1(kind))) << kind;
}

TEST_F(InstallTest, TheInstalledFrameToolAndCacheWorkerServeAMovie)
{
    const QString movie = work.filePath(QStringLiteral("clip.mov"));
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(movie, {}, &error)) << error.localizedDescription().toStdString();

    // The tools' connections are named in a runtime folder of the test's own.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(work.path()));
    {
        TQStillcutterManager frames(installed(QStringLiteral("lib/scenira/Resources/stillcutter")));
        // Asked from a thread of its own, as the film strip asks; the client launches the tool on
        // the main thread, whose events run meanwhile.
        auto fetched = std::async(std::launch::async, [&] { return frames.frameImage(QUrl::fromLocalFile(movie), 0.5, QSizeF(), &error); });
        ASSERT_TRUE(testmedia::waitUntil([&] { return fetched.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
        EXPECT_FALSE(fetched.get().isNull()) << error.localizedDescription().toStdString();
        frames.killAllTasks();
    }

    TQMovieCacheOptions options;
    options.cacheDirectory = work.filePath(QStringLiteral("cache"));
    options.workerPath = installed(QStringLiteral("lib/scenira/Resources/clipwright"));
    options.cleansAtStart = false;
    options.processorCount = 1;
    TQMovieCacheDB cache(options);
    TQMovieReference *record = cache.movieReferenceWithURL(QUrl::fromLocalFile(movie));
    ASSERT_NE(record, nullptr);
    record->movieAttributes(); // asks the worker for them
    EXPECT_TRUE(testmedia::waitUntil([&] { return !cache.movieReferenceWithURL(QUrl::fromLocalFile(movie))->storedMovieAttributes().isEmpty(); }, 60000))
        << "the installed clipwright delivered the movie's attributes";
    qputenv("XDG_RUNTIME_DIR", runtime);
}

TEST_F(InstallTest, TheInstalledExporterRendersASavedDocument)
{
    const QString document = test::saveDocument(work.path(), {.duration = 1.0, .framesPerSecond = 10});
    const QString destination = work.filePath(QStringLiteral("exported.mp4"));
    const QString choice = test::writeChoiceTemplate(work.filePath(QStringLiteral("choice.feldmoorExportTemplate")), test::choiceFor(destination));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kExportChoiceVariable), choice);
    environment.insert(QString::fromLatin1(kExportDestinationVariable), destination);
    const ProgramRun exporter = run(installed(QStringLiteral("lib/scenira/Resources/Reelbinder/Reelbinder")), {QStringLiteral("-NSOpen"), document}, environment);
    ASSERT_TRUE(exporter.finished);
    EXPECT_EQ(exporter.status, TQMovieExportDocument::kExportSucceededStatus) << exporter.output.toStdString();
    EXPECT_GT(QFileInfo(destination).size(), 0);
    // Opening the document loaded the installed plug-ins into the installed exporter.
    EXPECT_FALSE(exporter.output.contains(QStringLiteral("Could not load plugin"))) << exporter.output.toStdString();
}

// The exporter takes the plug-ins of the application around it; a copy outside any application
// folder takes those of the application the desktop knows as Scenira (its desktop entry), and
// without one it exports with the built-in filters only.
TEST_F(InstallTest, ACopiedExporterLoadsTheInstalledApplicationsPlugIns)
{
    const QString document = test::saveDocument(work.path(), {.duration = 0.5, .framesPerSecond = 10});
    const QString destination = work.filePath(QStringLiteral("exported.mp4"));
    const QString choice = test::writeChoiceTemplate(work.filePath(QStringLiteral("choice.feldmoorExportTemplate")), test::choiceFor(destination));
    // The exporter's bundle copied out of the application's folder; its libraries stay found.
    const QString copy = work.filePath(QStringLiteral("elsewhere/Reelbinder"));
    ASSERT_TRUE(QDir().mkpath(copy));
    const ProgramRun copied = run(QStringLiteral("cp"), {QStringLiteral("-R"), installed(QStringLiteral("lib/scenira/Resources/Reelbinder")) + QStringLiteral("/."), copy});
    ASSERT_EQ(copied.status, 0) << copied.output.toStdString();
    QTemporaryDir noEntries;
    const struct {
        const char *what;
        QString program;
        QString dataHome;   // where the desktop entries are looked for
        int plugIns;
    } cases[] = {
        {"the installed exporter", installed(QStringLiteral("lib/scenira/Resources/Reelbinder/Reelbinder")), noEntries.path(), 5},
        {"a copy, with the desktop entry", copy + QStringLiteral("/Reelbinder"), installed(QStringLiteral("share")), 5},
        {"a copy, without", copy + QStringLiteral("/Reelbinder"), noEntries.path(), 0},
    };
    for (const auto &c : cases) {
        QFile::remove(destination);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kExportChoiceVariable), choice);
        environment.insert(QString::fromLatin1(kExportDestinationVariable), destination);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), c.dataHome);
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), noEntries.path());
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), installed(QStringLiteral("lib/scenira")));
        const ProgramRun exporter = run(c.program, {QStringLiteral("-NSOpen"), document}, environment);
        ASSERT_TRUE(exporter.finished) << c.what;
        EXPECT_EQ(exporter.status, TQMovieExportDocument::kExportSucceededStatus) << c.what << ": " << exporter.output.toStdString();
        EXPECT_TRUE(exporter.output.contains(QStringLiteral("plug_ins_loaded: %1\n").arg(c.plugIns))) << c.what << ": " << exporter.output.toStdString();
        EXPECT_GT(QFileInfo(destination).size(), 0) << c.what;
    }
}

TEST_F(InstallTest, TheInstalledApplicationStartsOnADocument)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "no session bus to see the program on (scripts/test runs the tests in one)";
    const QString document = test::saveDocument(work.path(), {.duration = 1.0});
    QProcess scenira;
    scenira.setProcessChannelMode(QProcess::MergedChannels);
    scenira.start(installed(QStringLiteral("bin/Scenira")), {document});
    ASSERT_TRUE(scenira.waitForStarted());
    // Started through: the program's own connection to the session bus shows up, which it
    // makes once its layers are loaded and the application has launched.
    const auto onBus = [&] {
        for (const QString &name : bus.interface()->registeredServiceNames().value())
            if (name.startsWith(QLatin1Char(':')) && bus.interface()->servicePid(name).value() == uint(scenira.processId()))
                return true;
        return false;
    };
    const bool started = RunLoop::main().runUntil([&] { return onBus() || scenira.state() == QProcess::NotRunning; }, 60);
    ASSERT_TRUE(started && scenira.state() == QProcess::Running) << QString::fromUtf8(scenira.readAll()).toStdString();
    ::kill(pid_t(scenira.processId()), SIGTERM);
    ASSERT_TRUE(scenira.waitForFinished(kProcessWaitMilliseconds));
    const QString output = QString::fromUtf8(scenira.readAll());
    for (const char *complaint : {"Cannot load", "Could not find", "cannot be set up"})
        EXPECT_FALSE(output.contains(QString::fromLatin1(complaint))) << output.toStdString();
}

TEST_F(InstallTest, TheDesktopEntryOpensFilesWithTheInstalledProgram)
{
    QFile entry(installed(QStringLiteral("share/applications/org.scenira.Scenira.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + installed(QStringLiteral("bin/Scenira")) + QStringLiteral(" %F\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=") + kDocumentMimeType + QLatin1Char(';')));
    EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=org.scenira.Scenira\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nVersion=1.4\n"))) << "the newest version the entry's keys need";
    const QString validator = requiredTool(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty());
    const ProgramRun validation = run(validator, {entry.fileName()});
    EXPECT_EQ(validation.status, 0) << validation.output.toStdString();
    EXPECT_FALSE(validation.output.contains(QStringLiteral("error"))) << validation.output.toStdString();
}

TEST_F(InstallTest, DocumentsOfBothStoreTypesAreKnownByTheirContent)
{
    const QString updater = requiredTool(QStringLiteral("update-mime-database"));
    ASSERT_FALSE(updater.isEmpty());
    // The type joins the test's private data folder, as a user's install joins theirs.
    const QString mime = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/mime");
    ASSERT_TRUE(QDir().mkpath(mime + QStringLiteral("/packages")));
    QFile::remove(mime + QStringLiteral("/packages/org.scenira.Scenira.xml"));
    ASSERT_TRUE(QFile::copy(installed(QStringLiteral("share/mime/packages/org.scenira.Scenira.xml")), mime + QStringLiteral("/packages/org.scenira.Scenira.xml")));
    const ProgramRun update = run(updater, {mime});
    ASSERT_EQ(update.status, 0) << update.output.toStdString();

    // Saved without their extensions, so that only their content tells. Qt's own reader looks
    // at 16 KiB only (short of the schema of a store of 64 KiB pages) and lets "<?xml" decide
    // before later rules, so the rules are checked on the files as readers that honour their
    // ranges apply them, and Qt is asked where its reading reaches.
    struct Case {
        QString type;
        const char *name;
        QByteArray first;
        QByteArray marker;
        int rangeEnd;
    };
    const Case cases[] = {
        {kSceniraMovieDocumentType, "sqlite-document", "SQLite format 3", "Z_METADATA", kSQLiteMarkerRangeEnd},
        {kSceniraXMLMovieDocumentType, "xml-document", "<?xml", "<scenira-store", kXMLMarkerRangeEnd},
    };
    for (const Case &c : cases) {
        TQBasicMovieDocument document;
        ASSERT_TRUE(document.initWithType(c.type));
        const QString path = work.filePath(QString::fromLatin1(c.name));
        Error error;
        ASSERT_TRUE(document.saveToURL(QUrl::fromLocalFile(path), c.type, SaveOperation::SaveAs, &error)) << error.localizedDescription().toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(c.rangeEnd + 64);
        EXPECT_TRUE(head.startsWith(c.first)) << c.name;
        const qsizetype marker = head.indexOf(c.marker);
        EXPECT_GE(marker, 0) << c.name;
        EXPECT_LE(marker, c.rangeEnd) << c.name;
    }
    QFile rules(installed(QStringLiteral("share/mime/packages/org.scenira.Scenira.xml")));
    ASSERT_TRUE(rules.open(QIODevice::ReadOnly));
    const QByteArray text = rules.readAll();
    EXPECT_TRUE(text.contains(QStringLiteral("value=\"Z_METADATA\" offset=\"100:%1\"").arg(kSQLiteMarkerRangeEnd).toUtf8()));
    EXPECT_TRUE(text.contains(QStringLiteral("value=\"&lt;scenira-store\" offset=\"0:%1\"").arg(kXMLMarkerRangeEnd).toUtf8()));
    EXPECT_EQ(QMimeDatabase().mimeTypeForData(QByteArray("<scenira-store version=\"1\">")).name(), kDocumentMimeType)
        << "the installed rules are the ones read";
    // Another SQLite database and another XML file are not documents; the save panel's name is.
    QFile database(work.filePath(QStringLiteral("other-database")));
    ASSERT_TRUE(database.open(QIODevice::WriteOnly));
    database.write(QByteArray("SQLite format 3") + QByteArray(1, '\0') + QByteArray(4096, '\0'));
    database.close();
    EXPECT_NE(QMimeDatabase().mimeTypeForFile(database.fileName(), QMimeDatabase::MatchContent).name(), kDocumentMimeType);
    QFile xml(work.filePath(QStringLiteral("other-xml")));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write("<?xml version=\"1.0\"?>\n<plist/>\n");
    xml.close();
    EXPECT_NE(QMimeDatabase().mimeTypeForFile(xml.fileName(), QMimeDatabase::MatchContent).name(), kDocumentMimeType);
    EXPECT_EQ(QMimeDatabase().mimeTypeForFile(work.filePath(QStringLiteral("untitled.") + PersistentDocument::fileExtensionForType(kSceniraMovieDocumentType)),
                                              QMimeDatabase::MatchExtension).name(),
              kDocumentMimeType);
}
