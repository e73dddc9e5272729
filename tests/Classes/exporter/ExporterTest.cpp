// The exporter's document (progress window, hidden canvas at the scene's size, Stop) and the
// Reelbinder program's command line, run as a process.
#include "Classes/exporter/TQExporterMain.h"
#include "Classes/exporter/TQMovieExportDocument.h"
#include "Classes/model/TQScene.h"
#include "ExporterTestSupport.h"
#include "Platform/Base/Color.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QProgressBar>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sys/time.h>

namespace tq {
namespace {

// saveDocument gives the scene this size, and the document tests further down compare the hidden
// canvas and its window with the same two constants, so a change here moves both sides together.
constexpr int kSceneWidth = 320, kSceneHeight = 180;
// The upper bound, one minute, for a single wait on a process or on its first written bytes. The
// waits end as soon as the event comes, so a passing run does not spend this time; only a hanging
// exporter does.
constexpr int kProcessWaitMilliseconds = 60000;

// The adjacent literals are joined at compile time, so SCENIRA_BUILD_DIR has to be defined as a
// quoted string. The tests start the program from the build tree, which means it must have been
// built there before they run.
QString exporterProgram() { return QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/Resources/Reelbinder/Reelbinder"); }

// A saved document whose scene has a size and a coloured background.
QString saveDocument(const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("movie.scenira"));
    // The document lives only in this function. Callers get a path and read the saved file back,
    // so what they see has gone through saving and loading.
    TQBasicMovieDocument document;
    // The checks here are EXPECT and not ASSERT, because a fatal assertion returns without a value
    // and does not compile in a function that answers a QString. After a failure the path is still
    // answered, and the caller fails in turn when it opens the file.
    EXPECT_TRUE(document.initWithType(kSceniraMovieDocumentType));
    document.scene()->setWidth(kSceneWidth);
    document.scene()->setHeight(kSceneHeight);
    document.scene()->setDuration(2);
    document.scene()->setBackgroundColor(QVariant::fromValue(Color(1, 0, 0, 1)));
    Error error;
    EXPECT_TRUE(document.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::SaveAs, &error))
        << error.localizedDescription().toStdString();
    return path;
}

// What is kept of a finished process: its exit code and its whole standard error, read as UTF-8.
// The status starts at -1, so a run that was not filled in is not taken for an exit with 0.
struct ExporterRun {
    int status = -1;
    QString errors;
};

// Runs the program to its end and blocks meanwhile. Failures to finish or a crash are recorded as
// non-fatal, so a result is still answered and the caller's own checks add the status and the
// error text. Tests that must act while the exporter runs use startWriting or a QProcess of their
// own instead.
ExporterRun runExporter(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(exporterProgram(), arguments);
    EXPECT_TRUE(process.waitForFinished(kProcessWaitMilliseconds)) << arguments.join(' ').toStdString();
    // Qt gives a meaningful exit code only after a normal exit, so this is checked before
    // exitCode() is used. A process ended by a signal it did not handle counts as a crash here.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "never a crash: " << arguments.join(' ').toStdString();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

TEST(ExporterProgram, RefusesAWrongCommandLineWithAClearError)
{
    QTemporaryDir folder;
    const QString document = saveDocument(folder);
    // Each entry breaks one thing: no arguments, an option without its value, a wrong option name,
    // a bare file name, a path where nothing is, a folder in place of a file, and one argument too
    // many. The document really exists, so the entries that name it by its full path can only be
    // refused for the rest of their command line.
    const QList<QStringList> wrong{
        {},
        {QStringLiteral("-NSOpen")},
        {QStringLiteral("-open"), document},
        {QStringLiteral("-NSOpen"), QStringLiteral("movie.scenira")},
        {QStringLiteral("-NSOpen"), folder.filePath(QStringLiteral("missing.scenira"))},
        {QStringLiteral("-NSOpen"), folder.path()},
        {QStringLiteral("-NSOpen"), document, QStringLiteral("extra")},
    };
    for (const QStringList &arguments : wrong) {
        const ExporterRun run = runExporter(arguments);
        EXPECT_EQ(run.status, kExporterUsageExitStatus) << arguments.join(' ').toStdString();
        // The program's name in front shows that the message was written by the exporter itself,
        // and not by a library that also prints to standard error.
        EXPECT_TRUE(run.errors.contains(QStringLiteral("Reelbinder: "))) << run.errors.toStdString();
    }
}

TEST(ExporterProgram, ADocumentThatCannotBeOpenedEndsWithAnError)
{
    QTemporaryDir folder;
    const QString damaged = folder.filePath(QStringLiteral("damaged.scenira"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists and its path is absolute, so the command line is in order and the failure
    // comes from reading the content. That is why the status expected below is the one for opening
    // and not the one for usage.
    file.write("not a document at all");
    file.close();
    const ExporterRun run = runExporter({QStringLiteral("-NSOpen"), damaged});
    EXPECT_EQ(run.status, kExporterOpenFailureExitStatus);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("could not open"))) << run.errors.toStdString();
    QFile kept(damaged);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not a document at all")) << "the file is only read";
}

// The environment of a test run: the choice's template file and the destination.
QProcessEnvironment choosing(const QString &templatePath, const QString &destination)
{
    // Starts from the test's own environment, so the program keeps settings such as PATH and the
    // display. Inserting replaces a value already there, so export variables set in the shell that
    // runs the tests do not reach the exporter.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kExportChoiceVariable), templatePath);
    environment.insert(QString::fromLatin1(kExportDestinationVariable), destination);
    return environment;
}

TEST(ExporterProgram, ExportsTheChosenMovieWithSoundAndChapters)
{
    QTemporaryDir folder;
    const QString document = test::saveDocument(folder.path(), {.duration = 1.5, .framesPerSecond = 20, .movieClip = true,
                                                                .chapters = {{0, QStringLiteral("One")}, {1, QStringLiteral("Two")}}});
    const QString destination = folder.filePath(QStringLiteral("exported.mp4"));
    const QString choice = test::writeChoiceTemplate(folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")),
                                                     test::choiceFor(destination));
    const ExporterRun run = runExporter({QStringLiteral("-NSOpen"), document}, choosing(choice, destination));
    EXPECT_EQ(run.status, TQMovieExportDocument::kExportSucceededStatus) << run.errors.toStdString();
    const test::MovieFacts facts = test::readMovie(destination);
    ASSERT_TRUE(facts.opened);
    // 1.5 s at 20 frames a second make 30 frames, with one packet each. A frame dropped or doubled
    // at either end would show here, while the duration below is only compared to a tenth of a
    // second.
    EXPECT_EQ(facts.video.packets, 30);
    EXPECT_NEAR(facts.duration, 1.5, 0.1);
    EXPECT_TRUE(facts.sound.present);
    // The first marker is at 0, so no untitled span comes before it and two markers give exactly
    // two chapters. The fatal check also guards the index 1 used in the next lines.
    ASSERT_EQ(facts.chapters.size(), 2u);
    EXPECT_EQ(facts.chapters[1].second, QStringLiteral("Two"));
    // The tolerance is one frame of this scene: 1 / 20 s = 0.05 s.
    EXPECT_NEAR(facts.chapters[1].first, 1.0, 0.05);
    // The movie is written in a private folder beside the destination, so a successful export has
    // to move it out and remove that folder before it exits.
    EXPECT_TRUE(test::leftoverFolders(folder.path()).isEmpty());
}

// The chapters of a movie as ffprobe reads them: start, end and title.
struct ProbedChapter {
    // Both times are in seconds from the start of the movie. The title stays empty for a chapter
    // that has none, which is how the span before a late first marker is recognised.
    double start = 0, end = 0;
    QString title;
};
// Asks a separate program, so the chapters are judged by a reader that shares no code with these
// tests. If ffprobe is missing or prints something else, the list comes back empty; callers
// therefore compare its size before they index it.
std::vector<ProbedChapter> probeChapters(const QString &movie)
{
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    EXPECT_FALSE(ffprobe.isEmpty()) << "ffprobe reads the chapters";
    QProcess probe;
    probe.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"), QStringLiteral("-of"),
                          QStringLiteral("json"), movie});
    EXPECT_TRUE(probe.waitForFinished(kProcessWaitMilliseconds));
    std::vector<ProbedChapter> chapters;
    // Each step of this chain gives an empty value when its input is missing or is not JSON, so a
    // failed probe runs the loop zero times and does not crash.
    for (const QJsonValue &value : QJsonDocument::fromJson(probe.readAllStandardOutput()).object().value(QStringLiteral("chapters")).toArray()) {
        const QJsonObject chapter = value.toObject();
        chapters.push_back({chapter.value(QStringLiteral("start_time")).toString().toDouble(),
                            chapter.value(QStringLiteral("end_time")).toString().toDouble(),
                            chapter.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString()});
    }
    return chapters;
}

// Each marker starts a chapter at its time (in the time scale of the scene's whole frames a
// second), whatever the time of the first marker and the length of the document; the span
// before a first marker later than 0 is a chapter without a marker's title. The movies are
// tiny: a still scene exported at one frame in two seconds.
TEST(ExporterProgram, ChaptersStartAtTheirMarkers)
{
    using Markers = std::vector<std::pair<double, QString>>;
    // The first case lists its markers out of order on purpose: the chapters must come sorted by
    // time. A marker without a name is titled with its place in that order, counting named ones
    // too. So 60.5 is "1" in the first case, but "2" in the second, where "Opening" stands before
    // it.
    const struct {
        const char *what;
        double duration;
        Markers markers;
        Markers expected;   // start and title of each chapter, in order
    } cases[] = {
        {"two markers in ten minutes", 600, {{300.3, {}}, {60.5, {}}}, {{0, {}}, {60.5, QStringLiteral("1")}, {300.3, QStringLiteral("2")}}},
        {"a first marker at 0", 600, {{0, QStringLiteral("Opening")}, {60.5, {}}, {300.3, QStringLiteral("Late")}},
         {{0, QStringLiteral("Opening")}, {60.5, QStringLiteral("2")}, {300.3, QStringLiteral("Late")}}},
        {"one marker late in three hours", 10800, {{10744.98, {}}}, {{0, {}}, {10744.98, QStringLiteral("1")}}},
    };
    // 10 divides the marker times in the ten-minute cases evenly, 25 does not, and 29.97 is not a
    // whole number, so its chapters are counted in 1/29 s.
    for (const double rate : {10.0, 25.0, 29.97}) {
        // Chapter times count whole frames of the scene's rate.
        const double tick = 1.0 / std::trunc(rate);
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << rate << " frames a second");
            QTemporaryDir folder;
            const QString document = test::saveDocument(
                folder.path(), {.width = 32, .height = 18, .duration = c.duration, .framesPerSecond = rate, .chapters = c.markers});
            const QString destination = folder.filePath(QStringLiteral("chapters.mp4"));
            const QString choice = test::writeChoiceTemplate(folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")),
                                                             test::choiceFor(destination, test::mpeg4Component(), [](ExportSettings &s) {
                                                                 // One frame in two seconds keeps the long documents
                                                                 // cheap: 600 s become 300 frames and three hours
                                                                 // 5400. The chapter times must not suffer from it,
                                                                 // since they count in the scene's rate and not in
                                                                 // this one.
                                                                 s.frameRate = 0.5;
                                                                 s.soundEnabled = false;
                                                             }));
            const ExporterRun run = runExporter({QStringLiteral("-NSOpen"), document}, choosing(choice, destination));
            ASSERT_EQ(run.status, TQMovieExportDocument::kExportSucceededStatus) << run.errors.toStdString();
            const std::vector<ProbedChapter> chapters = probeChapters(destination);
            // Fatal, because the loop below indexes the expected list with the positions of the
            // probed one.
            ASSERT_EQ(chapters.size(), c.expected.size());
            for (size_t i = 0; i < chapters.size(); ++i) {
                // A start may lie up to one tick from its marker. At 25 frames a second 60.5 s is
                // frame 1512.5; the chapter starts at frame 1512, which is 60.48 s, and so 0.02 s
                // early with a tick of 0.04 s.
                EXPECT_NEAR(chapters[i].start, c.expected[i].first, tick) << i;
                // Together with the line above this demands rounding down: the nearest frame could
                // lie after the marker. The 1e-6 only allows for the rounding of the printed
                // decimals.
                EXPECT_LE(chapters[i].start, c.expected[i].first + 1e-6) << i << ": never after its marker";
                EXPECT_EQ(chapters[i].title, c.expected[i].second) << i;
                // A chapter ends where the next one starts, and the last one with the document.
                // The tolerance is wide because a single frame of this movie lasts 2 s, so the end
                // of the movie can be off by about that much.
                EXPECT_NEAR(chapters[i].end, i + 1 < chapters.size() ? chapters[i + 1].start : c.duration, 2.5) << i;
            }
        }
    }
}

TEST(ExporterProgram, AFailedExportOrAForeignChoiceEndsWithAnErrorAndKeepsTheFile)
{
    QTemporaryDir folder;
    const QString document = test::saveDocument(folder.path(), {.duration = 1, .movieClip = true});
    const QString clip = folder.filePath(QStringLiteral("clip.mov"));
    QFile original(clip);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The clip is read before the run, so that afterwards its whole content can be compared and
    // not just its presence.
    const QByteArray clipBytes = original.readAll();
    // The destination is the very file the document's clip plays. The QuickTime component suits
    // its .mov name; the MPEG-4 one can add an ending of its own, as notes.txt becomes
    // notes.txt.mp4 in a later test, and the export would then no longer aim at the clip.
    const QString choice = test::writeChoiceTemplate(folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")),
                                                     test::choiceFor(clip, test::quickTimeComponent()));
    ExporterRun run = runExporter({QStringLiteral("-NSOpen"), document}, choosing(choice, clip));
    EXPECT_EQ(run.status, TQMovieExportDocument::kExportFailedStatus);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("the document itself uses"))) << run.errors.toStdString();
    QFile kept(clip);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), clipBytes) << "the document's own clip is never written over";

    const QString foreign = folder.filePath(QStringLiteral("foreign.feldmoorExportTemplate"));
    QFile file(foreign);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file can be read and has the right ending, so only its content can make the exporter
    // refuse it.
    file.write("<plist>not a template</plist>");
    file.close();
    run = runExporter({QStringLiteral("-NSOpen"), document}, choosing(foreign, folder.filePath(QStringLiteral("out.mp4"))));
    // A choice that cannot be used counts as a wrong call of the program and has the usage status.
    // The failed status, expected above, is for an export that was accepted and then could not be
    // done.
    EXPECT_EQ(run.status, kExporterUsageExitStatus);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("cannot be used"))) << run.errors.toStdString();
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("out.mp4"))));
}

// Starts an export of a long scene and answers once the movie is being written.
bool startWriting(QProcess &process, const QString &document, const QProcessEnvironment &environment, const QString &folder)
{
    // The folder must hold no leftover from an earlier export, because the first leftover found is
    // taken for this one's. The process is left running; the caller has to end it and wait for it.
    process.setProcessEnvironment(environment);
    process.start(exporterProgram(), {QStringLiteral("-NSOpen"), document});
    if (!process.waitForStarted())
        return false;
    // Polls with the event loop running, so the QProcess is served meanwhile, and answers false
    // when the time is up without a written byte.
    return QTest::qWaitFor([&] {
        const QStringList folders = test::leftoverFolders(folder);
        // The list is tested for being empty first, since first() needs an element. A file that is
        // not there yet has size 0, so one comparison covers both a missing and an empty movie; a
        // size above 0 means that data has reached the file.
        return !folders.isEmpty() && QFileInfo(QDir(QDir(folder).filePath(folders.first())).filePath(QStringLiteral("written.mp4"))).size() > 0;
    }, kProcessWaitMilliseconds);
}

// The main application quitting (SIGTERM), Ctrl-C and a closed terminal stop the export: what
// was written goes, and the destination is as it was before.
TEST(ExporterProgram, AStoppingSignalLeavesTheDestinationAsItWas)
{
    QTemporaryDir folder;
    // 600 s at 30 frames a second are 18000 frames, so the export is still far from its end when
    // the signal arrives just after the first bytes.
    const QString document = test::saveDocument(folder.path(), {.width = 640, .height = 360, .duration = 600, .framesPerSecond = 30});
    const QByteArray usersMovie = "the user's own movie";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Each signal is tried with a file at the destination and without one, because the two
        // need different results: the old content unchanged, or no file at all.
        for (const bool previousFile : {true, false}) {
            const QString destination = folder.filePath(QStringLiteral("long.mp4"));
            // Clears what the previous pass left, so that the case without a file really starts
            // with none. The file written below is closed at the end of its block, before the
            // exporter starts.
            QFile::remove(destination);
            if (previousFile) {
                QFile file(destination);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(usersMovie);
            }
            const QString choice = test::writeChoiceTemplate(folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")),
                                                             test::choiceFor(destination));
            QProcess process;
            ASSERT_TRUE(startWriting(process, document, choosing(choice, destination), folder.path())) << signal;
            ::kill(pid_t(process.processId()), signal);
            ASSERT_TRUE(process.waitForFinished(kProcessWaitMilliseconds));
            // A normal exit shows that the program handled the signal and ended by itself. With
            // the default action of these signals Qt would report a crash, and there would have
            // been no chance to remove the private folder.
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << signal;
            // The signal's number is added to a base, so the caller can tell from the status which
            // signal stopped the export. SIGINT is 2, for example, and gives the base plus 2.
            EXPECT_EQ(process.exitCode(), TQMovieExportDocument::kExportSignalledStatusBase + signal)
                << signal << process.readAllStandardError().toStdString();
            EXPECT_TRUE(test::leftoverFolders(folder.path()).isEmpty()) << signal << ": the private folder goes";
            QFile kept(destination);
            if (previousFile) {
                ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << signal;
                EXPECT_EQ(kept.readAll(), usersMovie) << signal << ": the user's file stays";
            } else {
                EXPECT_FALSE(kept.exists()) << signal << ": nothing is put where nothing was";
            }
        }
    }
}

// An export of a long document into `folder`, with `temporary` as its temporary folder, killed
// while it writes. Gives the destination and the environment for the export that follows.
void killAnExportWhileItWrites(const QTemporaryDir &folder, const QTemporaryDir &temporary, QString &destination,
                               QProcessEnvironment &environment)
{
    // The function answers through its parameters and returns nothing, because ASSERT can only be
    // used in a void function. Its callers wrap it in ASSERT_NO_FATAL_FAILURE, since a fatal
    // failure in here ends only this function and not the test.
    const QString document = test::saveDocument(folder.path(), {.width = 640, .height = 360, .duration = 600, .framesPerSecond = 30});
    destination = folder.filePath(QStringLiteral("long.mp4"));
    environment = choosing(
        test::writeChoiceTemplate(folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")), test::choiceFor(destination)),
        destination);
    // With a temporary folder of its own, the test sees nothing but this exporter's folders when
    // it lists them, and the next exporter's search for leftovers stays out of the system's
    // temporary folder.
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    QProcess process;
    ASSERT_TRUE(startWriting(process, document, environment, folder.path()));
    ::kill(pid_t(process.processId()), SIGKILL);
    // SIGKILL cannot be handled, so nothing is tidied up. Waiting for the end matters: only when
    // the process is gone has the system closed its files, and only then does no one hold its
    // folders any more.
    ASSERT_TRUE(process.waitForFinished(kProcessWaitMilliseconds));
}

// A killed exporter leaves its folders, the movie it was writing in them; the next export into
// that folder removes those of our pattern that no process holds, however young, and leaves
// everything else.
TEST(ExporterProgram, FoldersOfAKilledExportGoAtTheNextExport)
{
    QTemporaryDir folder, temporary;
    QString destination;
    QProcessEnvironment environment;
    ASSERT_NO_FATAL_FAILURE(killAnExportWhileItWrites(folder, temporary, destination, environment));
    const QStringList killed = test::leftoverFolders(folder.path());
    // Exactly one, so that first() below surely names the killed export's folder.
    ASSERT_EQ(killed.size(), 1);
    ASSERT_TRUE(QFileInfo::exists(QDir(folder.filePath(killed.first())).filePath(QStringLiteral("written.mp4"))));
    const QStringList killedTemporary = QDir(temporary.path()).entryList({QStringLiteral("org.scenira.Reelbinder.*")}, QDir::Dirs);
    ASSERT_EQ(killedTemporary.size(), 1);

    // A folder a living export holds, and one not of our pattern, stay.
    const QString living = folder.filePath(TQExportDestination::kFolderPrefix + QStringLiteral("alive1"));
    // It shares the prefix and differs only in what follows, so it stays only if the exporter
    // looks at the whole name and not just at its beginning.
    const QString foreign = folder.filePath(TQExportDestination::kFolderPrefix + QStringLiteral("not-ours-at-all"));
    ASSERT_TRUE(QDir().mkpath(living) && QDir().mkpath(foreign));
    // The test process plays the living exporter by holding the lock itself. The descriptor has to
    // stay open until the folders have been checked; closing it earlier would turn this folder
    // into a leftover like the other one.
    const int lock = TQExportDestination::lockFolder(living);
    ASSERT_GE(lock, 0);
    // The temporary folder a minute old: past the moment an exporter takes to lock it.
    const timeval minuteAgo[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    // utimes takes the access time and the modification time, in that order, and both are set to
    // 60 s ago. It is a system call that wants bytes, hence the conversion to the file system's
    // encoding.
    ASSERT_EQ(::utimes(QFile::encodeName(QDir(temporary.path()).filePath(killedTemporary.first())).constData(), minuteAgo), 0);

    const QString shortScene = test::saveDocument(folder.path(), {.duration = 0.5});
    // Only the choice is replaced. The destination and TMPDIR stay as they were for the killed
    // export, so the next one comes across both kinds of folder it left.
    environment.insert(QString::fromLatin1(kExportChoiceVariable),
                       test::writeChoiceTemplate(folder.filePath(QStringLiteral("short.feldmoorExportTemplate")), test::choiceFor(destination)));
    QProcess next;
    next.setProcessEnvironment(environment);
    next.start(exporterProgram(), {QStringLiteral("-NSOpen"), shortScene});
    ASSERT_TRUE(next.waitForFinished(kProcessWaitMilliseconds));
    EXPECT_EQ(next.exitCode(), TQMovieExportDocument::kExportSucceededStatus) << next.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(killed.first()))) << "the killed export's folder and its movie go at once";
    // The list must be empty and not just lack the killed folder: this exporter made a temporary
    // folder here as well and has to remove it before it exits.
    EXPECT_TRUE(QDir(temporary.path()).entryList({QStringLiteral("org.scenira.Reelbinder.*")}, QDir::Dirs).isEmpty())
        << "the killed exporter's temporary folder goes, and this one's own at its end";
    EXPECT_TRUE(QFileInfo::exists(living)) << "a folder an export holds stays";
    EXPECT_TRUE(QFileInfo::exists(foreign)) << "a folder not of our pattern stays";
    EXPECT_TRUE(test::readMovie(destination).opened);
    ::close(lock);
}

// Two exports to one path at once: the one that comes second fails at once, saying the file is
// being written by another export, and leaves it alone; the first writes one whole movie. Either
// when the second starts while the first writes, or when both start together.
TEST(ExporterProgram, TwoExportsToOnePathGiveOneWholeMovieAndATruthfulStatusEach)
{
    QTemporaryDir folder;
    // Long enough that two exports started together overlap however the machine is loaded.
    constexpr double kSeconds = 60;
    // The small picture keeps 1800 frames quick to encode, while their number keeps each export
    // running long enough to meet the other.
    const QString document = test::saveDocument(folder.path(), {.width = 160, .height = 90, .duration = kSeconds, .framesPerSecond = 30});
    const QString destination = folder.filePath(QStringLiteral("shared.mp4"));
    const QString choice = test::writeChoiceTemplate(folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")), test::choiceFor(destination));
    const QProcessEnvironment environment = choosing(choice, destination);
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "started together" : "the second while the first writes");
        // Without this the second pass could find the first pass's movie and count it as its own.
        QFile::remove(destination);
        QProcess first, second;
        if (together) {
            // start() returns without waiting, so the two processes are launched one right after
            // the other and either of them may reach the destination first.
            for (QProcess *process : {&first, &second}) {
                process->setProcessEnvironment(environment);
                process->start(exporterProgram(), {QStringLiteral("-NSOpen"), document});
            }
        } else {
            // Returns only when the first export has written data, so it already owns the
            // destination when the second starts. That is what allows the stricter check on the
            // first one's status below.
            ASSERT_TRUE(startWriting(first, document, environment, folder.path()));
            second.setProcessEnvironment(environment);
            second.start(exporterProgram(), {QStringLiteral("-NSOpen"), document});
        }
        ASSERT_TRUE(first.waitForFinished(kProcessWaitMilliseconds) && second.waitForFinished(kProcessWaitMilliseconds));
        const QString firstErrors = QString::fromUtf8(first.readAllStandardError());
        const QString secondErrors = QString::fromUtf8(second.readAllStandardError());
        QList<int> statuses{first.exitCode(), second.exitCode()};
        // Sorting makes the comparison independent of which process won. It relies on the
        // succeeded status being a smaller number than the failed one, as the expected list names
        // them in that order.
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (QList<int>{TQMovieExportDocument::kExportSucceededStatus, TQMovieExportDocument::kExportFailedStatus}))
            << firstErrors.toStdString() << "\n" << secondErrors.toStdString();
        if (!together) {
            EXPECT_EQ(first.exitCode(), TQMovieExportDocument::kExportSucceededStatus) << firstErrors.toStdString();
        }
        // When both start together the loser is not known beforehand, so it is found by its
        // status. The message is then looked for only in the errors of the process that was
        // refused.
        const QString refused = first.exitCode() == TQMovieExportDocument::kExportFailedStatus ? firstErrors : secondErrors;
        EXPECT_TRUE(refused.contains(QStringLiteral("is being written by another export"))) << refused.toStdString();
        const test::MovieFacts facts = test::readMovie(destination);
        ASSERT_TRUE(facts.opened);
        // 60 s at 30 frames a second are 1800 packets. Had both exports written to the file, or
        // had the refused one cut it short, the count would differ or the movie would not open.
        EXPECT_EQ(facts.video.packets, int(kSeconds * 30)) << "one whole movie";
        EXPECT_TRUE(test::leftoverFolders(folder.path()).isEmpty());
    }
}

// The temporary folder of a killed exporter goes at the next export whatever its age: no process
// holds its lock. One that a living exporter holds stays.
TEST(ExporterProgram, TheTemporaryFolderOfAKilledExporterGoesAtTheNextExportWhateverItsAge)
{
    QTemporaryDir folder, temporary;
    QString destination;
    QProcessEnvironment environment;
    ASSERT_NO_FATAL_FAILURE(killAnExportWhileItWrites(folder, temporary, destination, environment));
    const QStringList left = QDir(temporary.path()).entryList({QStringLiteral("org.scenira.Reelbinder.*")}, QDir::Dirs);
    ASSERT_EQ(left.size(), 1);
    // A minute old: past the moment an exporter takes to lock the folder it made, far from stale.
    const QString killedFolder = QDir(temporary.path()).filePath(left.first());
    const timeval minuteAgo[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(killedFolder).constData(), minuteAgo), 0);
    // A living exporter's folder, as old, held by its lock.
    const QString living = QDir(temporary.path()).filePath(QStringLiteral("org.scenira.Reelbinder.alive1"));
    ASSERT_TRUE(QDir().mkpath(living));
    // The folder gets the same age as the killed exporter's, so age cannot explain why one goes
    // and the other stays; the lock is the only difference being tested.
    ASSERT_EQ(::utimes(QFile::encodeName(living).constData(), minuteAgo), 0);
    const int lock = TQExportDestination::lockFolder(living);
    ASSERT_GE(lock, 0);

    environment.insert(QString::fromLatin1(kExportChoiceVariable),
                       test::writeChoiceTemplate(folder.filePath(QStringLiteral("short.feldmoorExportTemplate")), test::choiceFor(destination)));
    QProcess next;
    next.setProcessEnvironment(environment);
    next.start(exporterProgram(), {QStringLiteral("-NSOpen"), test::saveDocument(folder.path(), {.duration = 0.5})});
    ASSERT_TRUE(next.waitForFinished(kProcessWaitMilliseconds));
    EXPECT_EQ(next.exitCode(), TQMovieExportDocument::kExportSucceededStatus) << next.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(killedFolder)) << "the killed exporter's temporary folder stays";
    EXPECT_TRUE(QFileInfo::exists(living)) << "a folder a living exporter holds goes";
    ::close(lock);
}

// Every medium is checked before anything is written: a clip's file that is gone fails the
// export naming it, unless the document's own search finds it where it moved.
TEST(ExporterProgram, MissingMediaFailNamingTheFileUnlessTheDocumentFindsThem)
{
    // What happens to the clip's file after the document has been saved with a reference to it and
    // before the export starts.
    enum Change { Deleted, Moved, Damaged };
    const struct {
        const char *what;
        Change change;
        int status;
    } cases[] = {
        {"deleted", Deleted, TQMovieExportDocument::kExportFailedStatus},
        {"no longer a movie", Damaged, TQMovieExportDocument::kExportFailedStatus},
        {"moved into the Media folder beside the document", Moved, TQMovieExportDocument::kExportSucceededStatus},
    };
    for (const auto &c : cases) {
        QTemporaryDir folder;
        const QString document = test::saveDocument(folder.path(), {.duration = 1, .movieClip = true});
        const QString clip = folder.filePath(QStringLiteral("clip.mov"));
        if (c.change == Moved) {
            ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("Media"))));
            // The document still holds the old path. The export can only succeed if opening the
            // document finds the clip by its name in the Media folder.
            ASSERT_TRUE(QFile::rename(clip, folder.filePath(QStringLiteral("Media/clip.mov"))));
        } else if (c.change == Damaged) {
            QFile damaged(clip);
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The file still exists and can be read, so a check that only asks whether it is there
            // would let it pass; the exporter has to look at the content.
            damaged.write(QByteArray(4096, 'x'));
        } else {
            ASSERT_TRUE(QFile::remove(clip));
        }
        const QString destination = folder.filePath(QStringLiteral("out.mp4"));
        QFile users(destination);
        ASSERT_TRUE(users.open(QIODevice::WriteOnly));
        // This text is not a movie, and the check below makes use of that: if the destination
        // opens as a movie, the user's file has been replaced.
        users.write("the user's own movie");
        users.close();
        const QString choice = test::writeChoiceTemplate(folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")),
                                                         test::choiceFor(destination));
        const ExporterRun run = runExporter({QStringLiteral("-NSOpen"), document}, choosing(choice, destination));
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.errors.toStdString();
        const test::MovieFacts facts = test::readMovie(destination);
        if (c.status == TQMovieExportDocument::kExportFailedStatus) {
            // The full path is looked for, so the user learns which file is meant and not only
            // that one is missing.
            EXPECT_TRUE(run.errors.contains(clip)) << c.what << ": " << run.errors.toStdString();
            EXPECT_FALSE(facts.opened) << c.what << ": the user's file stays";
        } else {
            EXPECT_TRUE(facts.sound.present) << c.what << ": the clip's sound is in the movie";
        }
        EXPECT_TRUE(test::leftoverFolders(folder.path()).isEmpty()) << c.what;
    }
}

// A clip whose sound the exporter cannot read fails the export, naming the clip, whether its sound
// is copied as it is or first given its volume: a movie without it would be reported as written.
TEST(ExporterProgram, ASoundThatCannotBeExportedFailsTheExportNamingTheClip)
{
    const struct {
        const char *what;
        float volume;
    } cases[] = {
        {"copied as it is", 1.0f},
        {"given its volume first", 0.5f},
    };
    for (const auto &c : cases) {
        QTemporaryDir folder;
        // The clip's sound in a format no decoder reads: its sample description renamed.
        const QString clip = test::writeClipMovie(folder.filePath(QStringLiteral("unreadable sound.mov")), 1);
        QFile movie(clip);
        ASSERT_TRUE(movie.open(QIODevice::ReadWrite));
        QByteArray bytes = movie.readAll();
        // Exactly one occurrence means that the replacement changes the sample description alone.
        // A second match, in the sound or picture data for instance, would damage the clip in
        // another way and the test would no longer show what it claims.
        ASSERT_EQ(bytes.count("sowt"), 1) << "the sound's sample description";
        // The new code is as long as the old one, four bytes for four. The sizes and offsets
        // stored in the movie therefore stay right, and the file remains a well-formed movie whose
        // sound format is unknown.
        bytes.replace("sowt", "qqqq");
        // Reading everything left the position at the end; without going back, the changed bytes
        // would be added behind the old ones and the clip would still be readable.
        ASSERT_TRUE(movie.seek(0));
        ASSERT_EQ(movie.write(bytes), bytes.size());
        movie.close();
        const QString document =
            test::saveDocument(folder.path(), {.duration = 1, .movieClip = true, .clipVolume = c.volume, .clipMovie = clip});
        const QString destination = folder.filePath(QStringLiteral("out.mp4"));
        const QString choice = test::writeChoiceTemplate(folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")),
                                                         test::choiceFor(destination));
        const ExporterRun run = runExporter({QStringLiteral("-NSOpen"), document}, choosing(choice, destination));
        EXPECT_EQ(run.status, TQMovieExportDocument::kExportFailedStatus) << c.what << ": " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QStringLiteral("unreadable sound.mov"))) << c.what << ": " << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(destination)) << c.what;
        EXPECT_TRUE(test::leftoverFolders(folder.path()).isEmpty()) << c.what;
    }
}

// A choice given to the exporter is fitted and named as the save panel fits and names it: the
// size never beyond the scene's and even for the encoder, a file type the component writes
// (sound only for ".m4a"), and any legal file name.
TEST(ExporterProgram, AGivenChoiceIsFittedToTheSceneAndNamedAsThePanelDoes)
{
    // 251 letters and the four characters of ".mp4" make 255 bytes, the longest name common file
    // systems take. A working name made by adding anything to it would be refused, so such a name
    // passes only if the exporter does not build one that way.
    const QString longName = QString(251, QLatin1Char('n')) + QStringLiteral(".mp4");   // 255 bytes
    const struct {
        const char *what;
        int width, height;
        QString destination;
        QString written;
        int videoWidth, videoHeight;   // 0: no picture
    } cases[] = {
        {"a template larger than the scene", 640, 360, QStringLiteral("big.mp4"), QStringLiteral("big.mp4"), 640, 360},
        {"an odd scene", 641, 361, QStringLiteral("odd.mp4"), QStringLiteral("odd.mp4"), 640, 360},
        {"a file type the component cannot write", 320, 180, QStringLiteral("notes.txt"), QStringLiteral("notes.txt.mp4"), 320, 180},
        {"a file type of sound only", 320, 180, QStringLiteral("sound.m4a"), QStringLiteral("sound.m4a"), 0, 0},
        {"the longest legal name", 320, 180, longName, longName, 320, 180},
    };
    for (const auto &c : cases) {
        QTemporaryDir folder;
        const QString document = test::saveDocument(folder.path(), {.width = c.width, .height = c.height, .duration = 1,
                                                                    .movieClip = true, .chapters = {{0.5, QStringLiteral("Half")}}});
        const QString destination = folder.filePath(c.destination);
        const QString choice = test::writeChoiceTemplate(
            folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")), test::choiceFor(destination, test::mpeg4Component(), [](ExportSettings &s) {
                // The choice asks for more than every scene in the table has, so each expected
                // size comes from the fitting. The scene of 641 × 361 shows both rules: the limit
                // is the scene's size, and the odd numbers go down to 640 × 360.
                s.width = 1920;
                s.height = 1080;
            }));
        const ExporterRun run = runExporter({QStringLiteral("-NSOpen"), document}, choosing(choice, destination));
        EXPECT_EQ(run.status, TQMovieExportDocument::kExportSucceededStatus) << c.what << ": " << run.errors.toStdString();
        // The private folder is an inner detail: even a warning on a successful export must not
        // show its name, only files the user knows.
        EXPECT_FALSE(run.errors.contains(TQExportDestination::kFolderPrefix)) << c.what << ": " << run.errors.toStdString();
        // Opened under the name expected to be written, which differs from the chosen one when an
        // ending had to be added: notes.txt is looked for as notes.txt.mp4.
        const test::MovieFacts facts = test::readMovie(folder.filePath(c.written));
        ASSERT_TRUE(facts.opened) << c.what;
        EXPECT_EQ(facts.video.present, c.videoWidth > 0) << c.what;
        EXPECT_EQ(facts.video.width, c.videoWidth) << c.what;
        EXPECT_EQ(facts.video.height, c.videoHeight) << c.what;
        EXPECT_TRUE(facts.sound.present) << c.what;
        EXPECT_EQ(facts.chapters.size(), 2u) << c.what << ": the untitled span before the marker and its chapter";
        EXPECT_TRUE(test::leftoverFolders(folder.path()).isEmpty()) << c.what;
    }
}

// A scene rate the movie cannot have is replaced by 30 frames a second, and stderr says so;
// a size beyond the encoder fails naming the limit.
TEST(ExporterProgram, SceneValuesTheMovieCannotHaveAreNamed)
{
    // The first three rates are zero, negative and far too large, and all are replaced in the same
    // way. The last case has a valid rate, so its failure can only come from the width.
    const struct {
        const char *what;
        int width, height;
        double framesPerSecond;
        int status;
        const char *message;
    } cases[] = {
        {"no rate", 320, 180, 0, TQMovieExportDocument::kExportSucceededStatus, "the movie has 30 frames a second"},
        {"a negative rate", 320, 180, -12, TQMovieExportDocument::kExportSucceededStatus, "the movie has 30 frames a second"},
        {"an absurd rate", 320, 180, 1e9, TQMovieExportDocument::kExportSucceededStatus, "the movie has 30 frames a second"},
        {"a picture wider than MPEG-4 allows", 8192, 64, 10, TQMovieExportDocument::kExportFailedStatus,
         "8192 × 64 is larger than the encoder allows"},
    };
    for (const auto &c : cases) {
        QTemporaryDir folder;
        const QString document = test::saveDocument(folder.path(), {.width = c.width, .height = c.height, .duration = 0.5,
                                                                    .framesPerSecond = c.framesPerSecond});
        const QString destination = folder.filePath(QStringLiteral("out.mp4"));
        const QString choice = test::writeChoiceTemplate(
            folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")),
            test::choiceFor(destination, test::mpeg4Component(), [](ExportSettings &s) { s.videoCodec = kCodecMPEG4; }));
        const ExporterRun run = runExporter({QStringLiteral("-NSOpen"), document}, choosing(choice, destination));
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.errors.toStdString();
        // The expected text is decoded as UTF-8 because one of the messages contains the sign ×.
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.message))) << c.what << ": " << run.errors.toStdString();
        // 0.5 s at the replacement rate of 30 make 15 frames, so the rate named in the message is
        // also the one used. For the failed export there is no movie to read, and the count is
        // expected to stay 0.
        EXPECT_EQ(test::readMovie(destination).video.packets, c.status == TQMovieExportDocument::kExportSucceededStatus ? 15 : 0)
            << c.what;
    }
}

// As processes: a frame that does not come within the wait (shortened for the test) fails the
// export, saying why, with the status of an export that wrote nothing; a clip whose movie ends
// early is exported with a warning naming the clip and the times.
TEST(ExporterProgram, ATimeOutFailsAndAShortenedClipIsNamed)
{
    const struct {
        const char *what;
        double movieSeconds;   // of the clip's movie; 0: as long as the scene
        const char *wait;      // the frame wait; empty: the default
        const char *message;
        bool written;
        int status;
    } cases[] = {
        {"a frame that never comes", 0, "0", "Timeout error when waiting for sample data", false, TQMovieExportDocument::kExportFailedStatus},
        {"a shortened clip", 1.0, "", "needs its movie up to 2.00 s, but the movie ends at 1.00 s: its last frame is held from 1.00 s to 2.00 s", true,
         TQMovieExportDocument::kExportSucceededStatus},
    };
    for (const auto &c : cases) {
        QTemporaryDir folder;
        // A length of 0 leaves the name empty, which asks test::saveDocument for its usual clip.
        // Otherwise a clip of 1 s is made for a scene of 2 s.
        const QString movie = c.movieSeconds > 0 ? test::writeClipMovie(folder.filePath(QStringLiteral("short.mov")), c.movieSeconds) : QString();
        const QString document = test::saveDocument(folder.path(), {.duration = 2, .framesPerSecond = 10, .movieClip = true, .clipMovie = movie});
        const QString destination = folder.filePath(QStringLiteral("out.mp4"));
        const QString choice = test::writeChoiceTemplate(folder.filePath(QStringLiteral("choice.feldmoorExportTemplate")), test::choiceFor(destination));
        QProcessEnvironment environment = choosing(choice, destination);
        // Tests the first character, so only an empty text leaves the variable alone. The text "0"
        // is not empty: it is passed on and gives the frame no time to arrive.
        if (*c.wait)
            environment.insert(QString::fromLatin1(kFrameWaitVariable), QString::fromLatin1(c.wait));
        const ExporterRun run = runExporter({QStringLiteral("-NSOpen"), document}, environment);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.message))) << c.what << ": " << run.errors.toStdString();
        EXPECT_EQ(QFileInfo::exists(destination), c.written) << c.what;
        if (c.written) {
            // 2 s at 10 frames a second are 20 frames. The clip's movie has pictures only up to
            // 1.00 s, so the full count shows that the second half was written with the held frame
            // and not left out.
            EXPECT_EQ(test::readMovie(destination).video.packets, 20) << c.what;
        }
        EXPECT_TRUE(test::leftoverFolders(folder.path()).isEmpty()) << c.what;
    }
}

// The bar moves from the first frame, at least a sliver, and the time left is told once the pace
// is steady (an injected clock).
TEST(MovieExportDocument, TheProgressBarMovesFromTheFirstFrameWithTheTimeLeft)
{
    QTemporaryDir folder;
    TQMovieExportDocument document;
    Error error;
    ASSERT_TRUE(document.readFromURL(QUrl::fromLocalFile(saveDocument(folder)), kSceniraMovieDocumentType, &error))
        << error.localizedDescription().toStdString();
    // The clock holds a reference to this variable, so each step sets the time by assigning to it.
    // It starts at 100 and not at 0, which would hide a calculation that takes the clock's value
    // for the time elapsed.
    double now = 100;
    document.setClock([&] { return now; });
    ASSERT_TRUE(document.showProgressWindow());
    auto *bar = document.window()->findChild<QProgressBar *>(QStringLiteral("progressIndicator"));
    ASSERT_NE(bar, nullptr);
    // The bar is judged by its pixels, so the window has to be laid out and shown before it is
    // grabbed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(document.window()));
    // The share of the bar's columns drawn unlike its empty right end.
    const auto filled = [&] {
        const QImage image = bar->grab().toImage();
        const int row = image.height() / 2;
        // The colour of the empty part is taken three columns from the right end, inside the
        // border. This works as long as the bar is not nearly full there; the steps below stop at
        // 0.6.
        const QColor empty = image.pixelColor(image.width() - 3, row);
        int columns = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, row);
            // The differences of the three channels are added, out of at most 765. The threshold
            // of 60 passes over slight shading, so only columns in a clearly different colour
            // count as filled.
            if (std::abs(c.red() - empty.red()) + std::abs(c.green() - empty.green()) + std::abs(c.blue() - empty.blue()) > 60)
                ++columns;
        }
        // The count serves the strict comparison with the empty bar, where a single column
        // matters; the share is checked against the ranges and does not depend on the screen's
        // pixel ratio.
        return std::pair{columns, double(columns) / image.width()};
    };
    // The texts follow from the steps. From 110 to 1900 s the progress grows by 0.5 - 1/4096 in
    // 1790 s; at that pace the remaining 0.5 takes about 1790.9 s, told as 29:51. From 1900 to
    // 3700 s it grows by only 0.1, so the remaining 0.4 takes 4 × 1800 = 7200 s, or 2:00:00. The
    // average over the whole export would give a much shorter time.
    const struct {
        double at, progress;
        const char *timeLeft;
        double minShare, maxShare;
    } steps[] = {
        {100, 0, "", 0, 0.03},   // the bar's own border
        {110, 1.0 / 4096, "", 0.005, 0.05},   // ten seconds into an export: too early to tell
        {1900, 0.5, "29:51 left", 0.4, 0.6},    // the pace since the first frame
        {3700, 0.6, "2:00:00 left", 0.5, 0.7},  // the pace of the last half hour
    };
    // Filled in by the step with progress 0, which therefore has to stay first in the table. The
    // border is drawn unlike the empty part too, so even an empty bar may count some columns, and
    // later steps must exceed that number.
    int emptyColumns = 0;
    for (const auto &step : steps) {
        now = step.at;
        document.canvas()->setExportProgress(float(step.progress));
        // Called directly, so the test does not wait for the timer. The clock and the canvas's
        // progress have to be set before it, as the message and the bar are read right after.
        document.updateProgress();
        EXPECT_EQ(document.timeLeftMessage(), QString::fromUtf8(step.timeLeft)) << step.at;
        const auto [columns, share] = filled();
        if (step.progress == 0)
            emptyColumns = columns;
        else
            EXPECT_GT(columns, emptyColumns) << step.at << ": the bar moves from the first frame";
        EXPECT_GE(share, step.minShare) << step.at;
        EXPECT_LE(share, step.maxShare) << step.at;
        if (HasFailure())
            bar->grab().save(folder.filePath(QStringLiteral("progress.png")));
    }
    document.close();
}

TEST(MovieExportDocument, FindsTheMainBundleAroundTheExporter)
{
    // The main bundle is what remains when Resources and the exporter's own folder are taken off
    // the end, with or without a closing slash. The answer is empty when the parent is not called
    // Resources, and also when nothing but the root would remain.
    const struct {
        const char *exporter;
        const char *main;
    } cases[] = {
        {"/opt/scenira/lib/scenira/Resources/Reelbinder", "/opt/scenira/lib/scenira"},
        {"/opt/scenira/lib/scenira/Resources/Reelbinder/", "/opt/scenira/lib/scenira"},
        {"/opt/Reelbinder", ""},
        {"/Resources/Reelbinder", ""},
        {"/", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQMovieExportDocument::enclosingMainBundlePath(QString::fromUtf8(c.exporter)), QString::fromUtf8(c.main)) << c.exporter;
}

TEST(MovieExportDocument, ShowsProgressBuildsAHiddenCanvasAtTheSceneSizeAndStops)
{
    QTemporaryDir folder;
    const QString path = saveDocument(folder);
    TQMovieExportDocument document;
    Error error;
    ASSERT_TRUE(document.readFromURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, &error))
        << error.localizedDescription().toStdString();
    // Everything checked below, the progress window, the hidden canvas in its own window and the
    // running timer, has to exist when this returns; no event loop runs in between.
    document.showWindows();

    ASSERT_NE(document.window(), nullptr);
    EXPECT_EQ(document.window()->objectName(), kExportDocumentWindowName);
    EXPECT_TRUE(document.window()->isVisible());
    ASSERT_NE(document.canvas(), nullptr);
    EXPECT_EQ(document.canvas()->size(), QSize(kSceneWidth, kSceneHeight));
    EXPECT_EQ(document.canvasWindow()->size(), QSize(kSceneWidth, kSceneHeight));
    EXPECT_FALSE(document.canvasWindow()->isVisible()) << "the rendering window is never on the screen";
    // The link must hold in both directions: the canvas draws this scene, and the scene reports to
    // this canvas.
    EXPECT_EQ(document.canvas()->scene(), document.scene());
    EXPECT_EQ(document.scene()->canvas(), document.canvas());
    EXPECT_FALSE(document.canvas()->shouldUseDisplayColorSpace());
    EXPECT_EQ(document.progressMessage(), QStringLiteral("Initializing..."));
    EXPECT_TRUE(document.isProgressTimerRunning());

    // The status line changes only once the export has really begun.
    const struct {
        // The two values lie on either side of the point where the message changes: half a percent
        // still counts as initializing, one half as rendering.
        float progress;
        const char *message;
    } steps[] = {{0.005f, "Initializing..."}, {0.5f, "Rendering..."}};
    for (const auto &step : steps) {
        document.canvas()->setExportProgress(step.progress);
        document.updateProgress();
        EXPECT_EQ(document.progressMessage(), QString::fromUtf8(step.message)) << step.progress;
    }

    // The spy has to exist before the click, because it only records signals sent after it was
    // made.
    QSignalSpy closed(&document, &TQMovieExportDocument::closed);
    // The button is found by its object name, so renaming it in the window breaks this test
    // although the window still works.
    auto *stop = document.window()->findChild<QWidget *>(QStringLiteral("stopButton"));
    ASSERT_NE(stop, nullptr);
    // The button is held as a plain QWidget, which has no click(), so the slot is called by its
    // name. Both objects live in this thread, so the call is direct and its effects can be checked
    // at once.
    QMetaObject::invokeMethod(stop, "click");
    // Exactly one signal: Stop hides the window, and closing the window stops the export too, as
    // the next test shows. The two paths must not both report the end.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(document.canvas()->isCancellingExport());
    EXPECT_FALSE(document.isProgressTimerRunning());
    EXPECT_FALSE(document.window()->isVisible());
    EXPECT_FALSE(document.isDocumentEdited()) << "the export document never asks to be saved";
}

TEST(MovieExportDocument, ClosingTheProgressWindowStopsTheExport)
{
    QTemporaryDir folder;
    TQMovieExportDocument document;
    ASSERT_TRUE(document.readFromURL(QUrl::fromLocalFile(saveDocument(folder)), kSceniraMovieDocumentType));
    document.showWindows();
    QSignalSpy closed(&document, &TQMovieExportDocument::closed);
    // Closes the window as its title bar would, without the Stop button. The result has to be the
    // same: one closed signal and a canvas told to cancel, so that no export goes on without a
    // window.
    document.window()->close();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(document.canvas()->isCancellingExport());
}

} // namespace
} // namespace tq
