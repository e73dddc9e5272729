// The stillcutter program run as a process, and the client that starts and talks to it.
#include "Classes/frametool/TQStillcutterServer.h"
#include "Classes/frametool/TiffFrameData.h"
#include "Classes/preview/TQPreviewConnectionFailure.h"
#include "Classes/preview/TQStillcutterManager.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Connection.h"
#include "Platform/Base/ProcessInfo.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/TestMedia.h"
#include "support/Fifo.h"
#include "support/StaleSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <array>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <unistd.h>

using namespace tq;

namespace {

const QString kStillcutter = QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/Resources/stillcutter");
const QString kFakeStillcutter = QStringLiteral(SCENIRA_BUILD_DIR "/tests/fake_stillcutter");

// Child processes of this test that are still alive (zombies do not count).
QStringList livingChildren()
{
    QStringList names;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile stat(it.next() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(stat.readAll());
        const int close = line.lastIndexOf(QLatin1Char(')'));
        const QStringList fields = line.mid(close + 2).split(QLatin1Char(' '));
        if (fields.size() > 2 && fields[1].toLongLong() == ::getpid() && fields[0] != QLatin1String("Z"))
            names << line.mid(line.indexOf(QLatin1Char('(')) + 1, close - line.indexOf(QLatin1Char('(')) - 1);
    }
    return names;
}

// Runs the event loop until the future is ready: the client launches tools on the main thread.
template <typename T>
T await(std::future<T> &future)
{
    testmedia::waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
    return future.get();
}

class StillcutterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(myFolder.isValid());
        myOldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", myFolder.path().toUtf8());
        qputenv("SCENIRA_STILLCUTTER_SLICE_SECONDS", "0.5");
        testmedia::Options options;
        options.width = 64;
        options.height = 48;
        options.frames = 10;
        myMoviePath = myFolder.filePath(QStringLiteral("grey frames.mov"));
        tq::Error error;
        ASSERT_TRUE(testmedia::writeMovie(myMoviePath, options, &error)) << error.localizedDescription().toStdString();
    }
    void TearDown() override
    {
        qunsetenv("FAKE_STILLCUTTER_MODE");
        qunsetenv("FAKE_STILLCUTTER_MARK");
        qunsetenv("SCENIRA_STILLCUTTER_SLICE_SECONDS");
        qputenv("XDG_RUNTIME_DIR", myOldRuntime);
        EXPECT_TRUE(testmedia::waitUntil([] { return livingChildren().isEmpty(); }, 10000)) << livingChildren().join(u' ').toStdString();
    }
    QUrl movieUrl() const { return QUrl::fromLocalFile(myMoviePath); }

    // Frames fetched on a thread of its own, as the film strip does.
    QImage fetch(TQStillcutterManager &manager, const QUrl &url, double seconds, QSizeF size, Error *error)
    {
        auto future = std::async(std::launch::async, [&] { return manager.frameImage(url, seconds, size, error); });
        return await(future);
    }

    QTemporaryDir myFolder;
    QByteArray myOldRuntime;
    QString myMoviePath;
};

int runStillcutter(const QStringList &arguments)
{
    QProcess process;
    process.start(kStillcutter, arguments);
    if (!process.waitForFinished(20000))
        return -1000;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2000;
}

} // namespace

TEST_F(StillcutterTest, ExitStatusesOfTheProgram)
{
    const QString url = movieUrl().toString(QUrl::FullyEncoded);
    const QString name = globallyUniqueString();
    ConnectionServer holder;
    ASSERT_TRUE(holder.registerName(QStringLiteral("taken-name")));
    const QString fifo = myFolder.filePath(QStringLiteral("pipe.mov"));
    ASSERT_TRUE(testsupport::makeFifo(fifo));
    const struct {
        QStringList arguments;
        int status;
    } cases[] = {
        {{}, 255},
        {{url}, 255},
        {{url, name, QStringLiteral("extra")}, 255},
        {{QStringLiteral("file:///one with a space.mov"), name}, 254},
        {{QStringLiteral("http://example.org/movie.mov"), name}, 254},
        {{QStringLiteral("movie.mov"), name}, 254},
        {{url, QStringLiteral("../not-a-token")}, 253},
        {{url, QStringLiteral("taken-name")}, 253},
        {{url, name}, 0},   // serves one empty slice and ends
        {{QUrl::fromLocalFile(myFolder.filePath(QStringLiteral("missing.mov"))).toString(), name}, 0},
        {{QUrl::fromLocalFile(fifo).toString(), name}, 0},   // refused unopened, not waited on
    };
    for (const auto &c : cases)
        EXPECT_EQ(runStillcutter(c.arguments), c.status) << c.arguments.join(u' ').toStdString();
}

TEST_F(StillcutterTest, FramesMatchTheMediaLayersOwn)
{
    TQStillcutterManager manager(kStillcutter);
    auto movie = Movie::openFile(myMoviePath);
    ASSERT_TRUE(movie);
    const struct {
        double seconds;
        QSizeF size;
        QSize expected;
    } cases[] = {
        {0.25, {32, 24}, {32, 24}},
        {0.55, {0, 0}, {64, 48}},     // natural size
        {0.85, {160, 0}, {64, 48}},   // natural size too
    };
    for (const auto &c : cases) {
        Error error;
        const QImage image = fetch(manager, movieUrl(), c.seconds, c.size, &error);
        ASSERT_FALSE(image.isNull()) << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.isNull());
        EXPECT_EQ(image.size(), c.expected);
        const auto own = movie->frameImageAtTime(c.seconds, c.expected == QSize(64, 48) ? QSize() : c.expected);
        ASSERT_TRUE(own);
        const QImage reference = own->image();
        const QPoint centre(c.expected.width() / 2, c.expected.height() / 2);
        EXPECT_NEAR(qRed(image.pixel(centre)), qRed(reference.pixel(centre)), 2) << c.seconds;
        EXPECT_NEAR(testmedia::frameIndexOfGrey(qGreen(image.pixel(centre))), int(c.seconds * 10), 0) << c.seconds;
    }
    EXPECT_EQ(manager.toolProcessIdentifiers().size(), 1) << "one tool per movie";
}

TEST_F(StillcutterTest, TwoThreadsAskingForANewMovieStartOneTool)
{
    TQStillcutterManager manager(kStillcutter);
    auto first = std::async(std::launch::async, [&] { return manager.frameImage(movieUrl(), 0.1, {16, 12}); });
    auto second = std::async(std::launch::async, [&] { return manager.frameImage(movieUrl(), 0.2, {16, 12}); });
    EXPECT_FALSE(await(first).isNull());
    EXPECT_FALSE(await(second).isNull());
    EXPECT_EQ(manager.toolProcessIdentifiers().size(), 1);
}

TEST_F(StillcutterTest, AMissingToolIsRememberedForTheFile)
{
    TQStillcutterManager manager(myFolder.filePath(QStringLiteral("no-such-tool")));
    Error first, second;
    EXPECT_TRUE(fetch(manager, movieUrl(), 0, {16, 12}, &first).isNull());
    EXPECT_EQ(first.code(), kFileNotFoundErrorCode);
    EXPECT_EQ(first.localizedDescription(), QStringLiteral("Could not find stillcutter"));
    EXPECT_EQ(first.localizedRecoverySuggestion(), QStringLiteral("You might try resinstalling Scenira"));
    // The same path written another way is the same file.
    const QUrl other = QUrl::fromLocalFile(myFolder.path() + QStringLiteral("/./grey frames.mov"));
    EXPECT_TRUE(fetch(manager, other, 0, {16, 12}, &second).isNull());
    EXPECT_TRUE(second.isSameObject(first));
}

TEST_F(StillcutterTest, AToolThatRegistersTooLateCannotBeReached)
{
    qputenv("FAKE_STILLCUTTER_MODE", "late");
    TQStillcutterManager manager(kFakeStillcutter);
    Error error;
    auto start = std::async(std::launch::async, [&] { return manager.frameImage(movieUrl(), 0, {16, 12}, &error); });
    // While the tool is being waited for, the tables answer at once: the start holds no lock
    // that the main thread's handlers need.
    ASSERT_TRUE(testmedia::waitUntil([&] { return !manager.toolProcessIdentifiers().isEmpty(); }));
    EXPECT_TRUE(manager.lastErrorForURL(QUrl::fromLocalFile(QStringLiteral("/other.mov"))).isNull());
    EXPECT_EQ(start.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_TRUE(await(start).isNull());
    EXPECT_EQ(error.code(), kProgramFailedErrorCode);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Could not connect to stillcutter"));
    EXPECT_EQ(error.localizedRecoverySuggestion(), QStringLiteral("You might try restarting Scenira, or simply wait a while."));
    EXPECT_TRUE(manager.lastErrorForURL(movieUrl()) == error);
}

TEST_F(StillcutterTest, FailedRequestsEndTheToolAndAreNotRemembered)
{
    const QString mark = myFolder.filePath(QStringLiteral("asked"));
    const struct {
        const char *mode;
        bool kill;
        QString exception;
    } cases[] = {
        {"hang", false, kPortTimeoutException},
        {"hang", true, kInvalidReceivePortException},   // killed mid-request
        {"garbage", false, kPortReceiveException},
        {"large", false, kPortReceiveException},        // larger than asked for
    };
    for (const auto &c : cases) {
        QFile::remove(mark);
        qputenv("FAKE_STILLCUTTER_MODE", c.mode);
        qputenv("FAKE_STILLCUTTER_MARK", mark.toUtf8());
        TQStillcutterManager manager(kFakeStillcutter, c.kill ? 30 : 1);
        Error error;
        auto future = std::async(std::launch::async, [&] { return manager.frameImage(movieUrl(), 0, {16, 12}, &error); });
        if (c.kill) {
            ASSERT_TRUE(testmedia::waitUntil([&] { return QFile::exists(mark); }));
            const auto ids = manager.toolProcessIdentifiers();
            ASSERT_EQ(ids.size(), 1);
            ::kill(pid_t(ids.first()), SIGKILL);
        }
        EXPECT_TRUE(await(future).isNull()) << c.mode;
        EXPECT_EQ(error.code(), kProgramFailedErrorCode) << c.mode;
        EXPECT_EQ(error.localizedDescription(), c.exception) << c.mode;
        EXPECT_FALSE(error.localizedFailureReason().isEmpty()) << c.mode;
        EXPECT_TRUE(manager.lastErrorForURL(movieUrl()).isNull()) << c.mode;
        // The failed tool is ended; nothing else is left behind.
        EXPECT_TRUE(testmedia::waitUntil([&] { return manager.toolProcessIdentifiers().isEmpty(); })) << c.mode;
    }
}

// A stopped tool hears neither `terminate` nor the termination signal: it is killed once it has
// not answered in time, and the film strip's next request gets its frame from a new tool.
TEST_F(StillcutterTest, AStoppedToolIsKilledAndReplaced)
{
    qputenv("SCENIRA_STILLCUTTER_SLICE_SECONDS", "30");
    TQStillcutterManager manager(kStillcutter, 2);
    Error error;
    ASSERT_FALSE(fetch(manager, movieUrl(), 0.1, {16, 12}, &error).isNull()) << error.localizedDescription().toStdString();
    const auto stopped = manager.toolProcessIdentifiers();
    ASSERT_EQ(stopped.size(), 1);
    ASSERT_EQ(::kill(pid_t(stopped.first()), SIGSTOP), 0);
    EXPECT_TRUE(fetch(manager, movieUrl(), 0.2, {16, 12}, &error).isNull());
    EXPECT_EQ(error.localizedDescription(), kPortTimeoutException);
    EXPECT_TRUE(testmedia::waitUntil([&] { return !manager.toolProcessIdentifiers().contains(stopped.first()); }))
        << "the stopped tool lingers";
    EXPECT_FALSE(fetch(manager, movieUrl(), 0.3, {16, 12}, &error).isNull()) << error.localizedDescription().toStdString();
    const auto replaced = manager.toolProcessIdentifiers();
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_NE(replaced.first(), stopped.first());
    manager.killAllTasks();
    EXPECT_TRUE(testmedia::waitUntil([&] { return manager.toolProcessIdentifiers().isEmpty(); }));
}

TEST_F(StillcutterTest, TerminateHidesTheNameAndTheToolEndsAfterItsSlice)
{
    const QString name = globallyUniqueString();
    QProcess process;
    process.start(kStillcutter, {movieUrl().toString(QUrl::FullyEncoded), name});
    std::shared_ptr<ConnectionProxy> proxy;
    ASSERT_TRUE(testmedia::waitUntil([&] { return bool(proxy = ConnectionProxy::connectToName(name)); }));
    proxy->setReplyTimeout(20);
    const QByteArray tiff = proxy->call(stillcutter::kFrameImageMethod, {0.3, 20, 10}).toByteArray();
    EXPECT_EQ(stillcutter::imageFromTiffData(tiff, {20, 10}).size(), QSize(20, 10));
    // Times and sizes out of range answer nothing.
    for (const QCborArray &arguments : {QCborArray{-1.0, 20, 10}, QCborArray{qQNaN(), 20, 10}, QCborArray{0.0, 1e9, 10}})
        EXPECT_TRUE(proxy->call(stillcutter::kFrameImageMethod, arguments).isNull());
    EXPECT_THROW(proxy->call(stillcutter::kFrameImageMethod, {QStringLiteral("soon"), 20, 10}), Exception);
    // An oversized request ends that connection only.
    auto greedy = ConnectionProxy::connectToName(name);
    ASSERT_TRUE(greedy);
    greedy->setReplyTimeout(20);
    EXPECT_THROW(greedy->call(stillcutter::kFrameImageMethod, {QByteArray(100000, 'x'), 20, 10}), Exception);
    EXPECT_FALSE(greedy->isValid());
    EXPECT_FALSE(proxy->call(stillcutter::kFrameImageMethod, {0.3, 20, 10}).isNull());

    proxy->call(stillcutter::kTerminateMethod);
    EXPECT_FALSE(ConnectionProxy::connectToName(name));
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
}

// How many descriptors of the process are open on the file.
int descriptorsOpenOn(qint64 pid, const QString &path)
{
    const QByteArray file = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    int count = 0;
    for (const QString &entry : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t size = ::readlink(QFile::encodeName(folder + QLatin1Char('/') + entry).constData(), target, sizeof target);
        if (size > 0 && QByteArray(target, int(size)) == file)
            ++count;
    }
    return count;
}

// Requests in flight together on one connection are decoded side by side, each by a decoder
// of its own (the movie is opened a second time, never more), and each gets its own frame.
TEST_F(StillcutterTest, RequestsInFlightTogetherAreDecodedSideBySideEachGettingItsFrame)
{
    const QString name = globallyUniqueString();
    QProcess process;
    process.start(kStillcutter, {movieUrl().toString(QUrl::FullyEncoded), name});
    std::shared_ptr<ConnectionProxy> proxy;
    ASSERT_TRUE(testmedia::waitUntil([&] { return bool(proxy = ConnectionProxy::connectToName(name)); }));
    proxy->setReplyTimeout(20);
    EXPECT_EQ(descriptorsOpenOn(process.processId(), myMoviePath), 1);
    constexpr int kThreads = 4, kRequests = 20;
    std::vector<std::future<int>> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.push_back(std::async(std::launch::async, [&, t] {
            int wrong = 0;
            for (int i = 0; i < kRequests; ++i) {
                const int index = (t * 3 + i * 7) % 10;   // every thread in an order of its own
                QImage image;
                try {
                    image = stillcutter::imageFromTiffData(proxy->call(stillcutter::kFrameImageMethod, {index / 10.0 + 0.05, 16, 12}).toByteArray(),
                                                           {16, 12});
                } catch (const Exception &) {
                }
                if (image.isNull() || testmedia::frameIndexOfGrey(qGreen(image.pixel(8, 6))) != index)
                    ++wrong;
            }
            return wrong;
        }));
    for (auto &thread : threads)
        EXPECT_EQ(thread.get(), 0);
    EXPECT_EQ(descriptorsOpenOn(process.processId(), myMoviePath), stillcutter::kConcurrentFrameRequests);
    proxy->call(stillcutter::kTerminateMethod);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
}

TEST(TiffFrameData, RoundTripsAndRefusesWhatItDidNotWrite)
{
    QImage image(5, 3, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgba(x * 40, y * 80, 7, 255));
    const QByteArray tiff = stillcutter::tiffDataFromImage(image);
    EXPECT_EQ(stillcutter::imageFromTiffData(tiff, {5, 3}), image);
    // Qt's own TIFF reader, where installed, agrees.
    const QImage byQt = QImage::fromData(tiff, "TIFF");
    if (!byQt.isNull()) {
        EXPECT_EQ(byQt.convertToFormat(QImage::Format_RGBA8888_Premultiplied), image);
    }

    EXPECT_TRUE(stillcutter::imageFromTiffData(tiff, {4, 3}).isNull()) << "larger than allowed";
    EXPECT_TRUE(stillcutter::imageFromTiffData(tiff.left(tiff.size() - 1), {5, 3}).isNull()) << "cut short";
    EXPECT_TRUE(stillcutter::imageFromTiffData(tiff.left(20), {5, 3}).isNull());
    EXPECT_TRUE(stillcutter::imageFromTiffData(QByteArray("MM\0*", 4), {5, 3}).isNull());
    QByteArray badOffset = tiff;
    badOffset[4] = char(0xf0);
    EXPECT_TRUE(stillcutter::imageFromTiffData(badOffset, {5, 3}).isNull());
}

TEST_F(StillcutterTest, AToolThatDiesIsReplacedAndQuittingEndsEveryTool)
{
    qputenv("SCENIRA_STILLCUTTER_SLICE_SECONDS", "30");
    TQStillcutterManager manager(kStillcutter);
    Error error;
    ASSERT_FALSE(fetch(manager, movieUrl(), 0.1, {16, 12}, &error).isNull());
    const auto first = manager.toolProcessIdentifiers();
    ASSERT_EQ(first.size(), 1);
    ::kill(pid_t(first.first()), SIGKILL);
    ASSERT_TRUE(testmedia::waitUntil([&] { return manager.toolProcessIdentifiers().isEmpty(); }));
    EXPECT_FALSE(fetch(manager, movieUrl(), 0.2, {16, 12}, &error).isNull()) << error.localizedDescription().toStdString();
    EXPECT_TRUE(error.isNull());

    // Two more movies: three tools, all sent the termination signal at quit.
    for (const char *name : {"second.mov", "third.mov"}) {
        const QString path = myFolder.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(myMoviePath, path));
        EXPECT_FALSE(fetch(manager, QUrl::fromLocalFile(path), 0.1, {16, 12}, &error).isNull());
    }
    EXPECT_EQ(manager.toolProcessIdentifiers().size(), 3);
    manager.killAllTasks();
    EXPECT_TRUE(testmedia::waitUntil([&] { return manager.toolProcessIdentifiers().isEmpty(); }));
}

// Tools ended at quit (by the termination signal) take their names' sockets with them: the
// runtime folder keeps none for the next start to clear away.
TEST_F(StillcutterTest, ToolsEndedAtQuitLeaveNoNameBehind)
{
    const QDir names(connection::connectionsDirectory());
    const auto sockets = [&] { return names.entryList(QDir::System | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); };
    TQStillcutterManager manager(kStillcutter);
    Error error;
    for (const char *name : {"first.mov", "second.mov"}) {
        const QString path = myFolder.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(myMoviePath, path));
        ASSERT_FALSE(fetch(manager, QUrl::fromLocalFile(path), 0.1, {16, 12}, &error).isNull()) << error.localizedDescription().toStdString();
    }
    ASSERT_EQ(sockets().size(), 2) << "the tools' names";
    manager.killAllTasks();
    ASSERT_TRUE(testmedia::waitUntil([&] { return manager.toolProcessIdentifiers().isEmpty(); }));
    EXPECT_TRUE(sockets().isEmpty()) << sockets().join(u' ').toStdString();
}

TEST_F(StillcutterTest, AMainThreadRequestForAMovieBeingStartedWaitsOnNothingOfTheMainThread)
{
    // A background request starts a tool that is slow to register; the main thread, which runs
    // none of its events meanwhile, asks for the same movie and shares that start. Should the
    // two wait for each other, nothing could end the wait: a watchdog ends the program.
    qputenv("FAKE_STILLCUTTER_MODE", "late");
    TQStillcutterManager manager(kFakeStillcutter);
    std::promise<void> answered;
    std::thread watchdog([done = answered.get_future()] {
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "the main thread's request never returned: deadlock\n");
            std::_Exit(1);
        }
    });
    Error backgroundError, mainError;
    auto background = std::async(std::launch::async, [&] { return manager.frameImage(movieUrl(), 0, {16, 12}, &backgroundError); });
    // Gives the background request time to begin its start first; either order must work.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(manager.frameImage(movieUrl(), 0, {16, 12}, &mainError).isNull());
    answered.set_value();
    watchdog.join();
    EXPECT_TRUE(await(background).isNull());
    EXPECT_EQ(mainError.localizedDescription(), QStringLiteral("Could not connect to stillcutter"));
    EXPECT_TRUE(mainError == backgroundError) << "one start, one error";
    EXPECT_EQ(manager.toolProcessIdentifiers().size(), 1);
    manager.killAllTasks();
}

TEST_F(StillcutterTest, ThreadsAskingOneToolForDifferentSizesEachGetTheirFrames)
{
    testmedia::Options options;
    options.width = 320;
    options.height = 240;
    options.frames = 10;
    options.audioCodec.clear();
    const QString path = myFolder.filePath(QStringLiteral("larger.mov"));
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
    const QUrl url = QUrl::fromLocalFile(path);
    TQStillcutterManager manager(kStillcutter);
    ASSERT_FALSE(fetch(manager, url, 0, {16, 12}, &error).isNull()) << error.localizedDescription().toStdString();
    // A natural-size frame is far larger than the small one's reply may be.
    const auto ask = [&](QSizeF size, QSize expected) {
        int good = 0;
        for (int i = 0; i < 20; ++i) {
            Error failure;
            if (manager.frameImage(url, (i % 10) / 10.0, size, &failure).size() == expected)
                ++good;
        }
        return good;
    };
    std::vector<std::future<int>> small;
    for (int i = 0; i < 3; ++i)
        small.push_back(std::async(std::launch::async, ask, QSizeF(16, 12), QSize(16, 12)));
    auto natural = std::async(std::launch::async, ask, QSizeF(0, 0), QSize(320, 240));
    for (auto &future : small)
        EXPECT_EQ(await(future), 20);
    EXPECT_EQ(await(natural), 20);
    EXPECT_EQ(manager.toolProcessIdentifiers().size(), 1) << "the tool was never torn down";
    manager.killAllTasks();
}

TEST_F(StillcutterTest, AManagerStartsByRemovingNamesThatKilledToolsLeft)
{
    const QString stale = connection::connectionsDirectory() + QStringLiteral("/killed-tool");
    ASSERT_TRUE(testsupport::leaveStaleSocket(stale));
    TQStillcutterManager manager(kStillcutter);
    EXPECT_FALSE(QFile::exists(stale));
}

// Four threads keep asking one movie's tool for frames while the tool is killed again and
// again: after every kill each thread gets frames again, from a new tool, and nothing is
// remembered as a failed start.
TEST_F(StillcutterTest, ThreadsKeepGettingFramesAfterEveryKillOfTheirTool)
{
    qputenv("SCENIRA_STILLCUTTER_SLICE_SECONDS", "30");
    TQStillcutterManager manager(kStillcutter);
    constexpr int kThreads = 4, kKills = 5;
    std::atomic<bool> stop{false};
    std::atomic<int> finished{0};
    std::array<std::atomic<int>, kThreads> frames{};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                Error error;
                if (!manager.frameImage(movieUrl(), (i % 10) / 10.0, {16, 12}, &error).isNull())
                    ++frames[size_t(t)];
            }
            ++finished;
        });
    auto everyThreadGotMoreThan = [&](const std::array<int, kThreads> &before) {
        return testmedia::waitUntil([&] {
            for (int t = 0; t < kThreads; ++t)
                if (frames[size_t(t)] <= before[size_t(t)])
                    return false;
            return true;
        }, 30000);
    };
    std::array<int, kThreads> before{};
    ASSERT_TRUE(everyThreadGotMoreThan(before));
    for (int kill = 0; kill < kKills; ++kill) {
        const auto ids = manager.toolProcessIdentifiers();
        ASSERT_FALSE(ids.isEmpty());
        for (qint64 id : ids)
            ::kill(pid_t(id), SIGKILL);
        // Counted from once the killed tool is gone.
        testmedia::waitUntil([&] { return !manager.toolProcessIdentifiers().contains(ids.first()); }, 10000);
        for (int t = 0; t < kThreads; ++t)
            before[size_t(t)] = frames[size_t(t)];
        EXPECT_TRUE(everyThreadGotMoreThan(before)) << "no frames after kill " << kill;
        EXPECT_TRUE(manager.lastErrorForURL(movieUrl()).isNull()) << manager.lastErrorForURL(movieUrl()).localizedDescription().toStdString();
    }
    stop = true;
    // The threads' launches need the main thread's events until they return.
    EXPECT_TRUE(testmedia::waitUntil([&] { return finished == kThreads; }, 60000));
    for (std::thread &thread : threads)
        thread.join();
    manager.killAllTasks();
    EXPECT_TRUE(testmedia::waitUntil([&] { return manager.toolProcessIdentifiers().isEmpty(); }));
}

// Without a session runtime folder, a folder at the user's name in the temporary folder that
// someone else made first stops no frame tool: a private folder of the user's own takes its
// place, for the client and the tools it starts, and the squatted one is left as it is.
TEST_F(StillcutterTest, ASquattedRuntimeFolderStopsNoFrameTool)
{
    // A temporary folder of its own, holding the squatted named folder.
    QTemporaryDir temporary(QStringLiteral("/tmp/sq-XXXXXX"));
    const QString squatted = temporary.filePath(QStringLiteral("scenira-%1").arg(::geteuid()));
    ASSERT_EQ(::mkdir(QFile::encodeName(squatted).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(squatted).constData(), 0777), 0);
    if (::geteuid() == 0) {   // as root the squatter can be another user outright
        ASSERT_EQ(::chown(QFile::encodeName(squatted).constData(), 65534, 65534), 0);
    }
    const QByteArray oldTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("SCENIRA_RUNTIME_DIR");
    {
        TQStillcutterManager manager(kStillcutter);
        Error error;
        EXPECT_FALSE(fetch(manager, movieUrl(), 0.1, {16, 12}, &error).isNull()) << error.localizedDescription().toStdString();
        const QString folder = qEnvironmentVariable("SCENIRA_RUNTIME_DIR");
        EXPECT_TRUE(folder.startsWith(squatted + "-")) << folder.toStdString();
        EXPECT_TRUE(connection::connectionsDirectory().startsWith(folder + "/"));
        EXPECT_TRUE(QDir(squatted).isEmpty()) << "the squatted folder was used";
        manager.killAllTasks();
        EXPECT_TRUE(testmedia::waitUntil([&] { return manager.toolProcessIdentifiers().isEmpty(); }));
    }
    qunsetenv("SCENIRA_RUNTIME_DIR");
    if (oldTemporary.isEmpty()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", oldTemporary);
    }
}

// Film strips come whatever the host's name: the frame tool's connection name carries it, and
// with a host name of 63 characters below a runtime folder of /run/user/1000's length, the
// name's socket file would pass what a socket address holds. The test runs itself again in a
// host-name namespace of its own, where the machine allows one.
TEST_F(StillcutterTest, AToolIsReachedWhateverTheHostName)
{
    const char kInNamespace[] = "SCENIRA_TEST_IN_HOST_NAMESPACE";
    if (qEnvironmentVariableIsSet(kInNamespace)) {
        QTemporaryDir runtime(QStringLiteral("/tmp/rt-XXXXXX"));
        ASSERT_EQ(runtime.path().size(), QStringLiteral("/run/user/1000").size());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        TQStillcutterManager manager(kStillcutter);
        Error error;
        EXPECT_FALSE(fetch(manager, movieUrl(), 0.1, {16, 12}, &error).isNull()) << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.isNull());
        manager.killAllTasks();
        EXPECT_TRUE(testmedia::waitUntil([&] { return manager.toolProcessIdentifiers().isEmpty(); }));
        return;
    }
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-u"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "this machine allows no host-name namespace (unshare -u)";
    const QString host = QString(63, QLatin1Char('h'));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInNamespace), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), {QStringLiteral("-u"), QStringLiteral("sh"), QStringLiteral("-c"),
                                            QStringLiteral("hostname \"$0\" && exec \"$1\" --gtest_filter=StillcutterTest.AToolIsReachedWhateverTheHostName"),
                                            host, QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// Tools that cannot be reached leave every strip empty: the user hears of it once, not once per
// movie or frame.
TEST_F(StillcutterTest, ToolsThatCannotBeReachedAreToldToTheUserOnce)
{
    // A connections folder that others may enter: neither the tools nor the client use it.
    ASSERT_EQ(::mkdir(QFile::encodeName(myFolder.filePath(QStringLiteral("org.scenira.connections"))).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(myFolder.filePath(QStringLiteral("org.scenira.connections"))).constData(), 0755), 0);
    const QString second = myFolder.filePath(QStringLiteral("second.mov"));
    ASSERT_TRUE(QFile::copy(myMoviePath, second));
    std::vector<Error> told;
    QObject owner;
    NotificationCenter::defaultCenter().addObserver(kPreviewConnectionFailedNotification, nullptr, [&](const Notification &n) {
        told.push_back(n.userInfo.value(kPreviewConnectionErrorKey).value<Error>());
    }, &owner);
    {
        TQStillcutterManager manager(kStillcutter);
        for (const QUrl &url : {movieUrl(), QUrl::fromLocalFile(second), movieUrl()}) {
            Error error;
            EXPECT_TRUE(fetch(manager, url, 0.1, {16, 12}, &error).isNull());
            EXPECT_EQ(error.localizedDescription(), QStringLiteral("Could not connect to stillcutter"));
        }
        testmedia::waitUntil([&] { return livingChildren().isEmpty(); }, 10000);
        QCoreApplication::processEvents();
    }
    NotificationCenter::defaultCenter().removeObserver(&owner);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().localizedDescription(), QStringLiteral("Could not connect to stillcutter"));
}

// A movie file that is not there starts no frame tool, and is not remembered: it may come back.
TEST_F(StillcutterTest, AMissingMovieFileStartsNoTool)
{
    TQStillcutterManager manager(kStillcutter);
    const QUrl gone = QUrl::fromLocalFile(myFolder.filePath(QStringLiteral("deleted preview.mov")));
    Error error;
    EXPECT_TRUE(fetch(manager, gone, 0.1, {16, 12}, &error).isNull());
    EXPECT_EQ(error.code(), kFileNotFoundErrorCode);
    EXPECT_TRUE(manager.toolProcessIdentifiers().isEmpty());
    EXPECT_TRUE(livingChildren().isEmpty());
    EXPECT_TRUE(manager.lastErrorForURL(gone).isNull());
    ASSERT_TRUE(QFile::copy(myMoviePath, gone.toLocalFile()));
    EXPECT_FALSE(fetch(manager, gone, 0.1, {16, 12}, &error).isNull()) << error.localizedDescription().toStdString();
    manager.killAllTasks();
}
