// A movie with clicks played by the real canvas on real clocks into a real PulseAudio server of
// the test's own (a null sink, on a socket in a temporary folder, never the user's), whose
// monitor parec records: the clicks are heard at the times the picture shows them, across start,
// stop, seek and speed changes; a sink that stops taking sound is given up for the null output,
// logged, and the picture plays on; a server started after the document opened is taken at the
// next start.
#include "CanvasTestSupport.h"

#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Platform/Base/Log.h"
#include "Platform/Media/Player.h"
#include "Platform/Media/SoundOutput.h"
#include "Platform/Media/TestMedia.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>

namespace tq {
namespace {

constexpr int kRate = SoundOutput::kSampleRate, kChannels = SoundOutput::kChannels;
constexpr int kFrameBytes = kChannels * int(sizeof(float));
constexpr double kSceneSeconds = 20;
constexpr double kClickInterval = 0.5;        // a click every half second of the movie
constexpr double kAudioVideoTolerance = 0.040;
const QString kSinkName = QStringLiteral("scenira_test");

// A PulseAudio server of the test's own: its runtime, state and configuration folders and its
// socket in a temporary folder, a null sink as its default, no other module. The test process
// reaches it (and only it) through PULSE_SERVER.
class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        const QString script = myFolder.filePath(QStringLiteral("server.pa"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("load-module module-null-sink sink_name=%1 rate=%2 channels=%3\n"
                                  "load-module module-native-protocol-unix socket=%4 auth-anonymous=1\n"
                                  "set-default-sink %1\n")
                       .arg(kSinkName).arg(kRate).arg(kChannels).arg(socket())
                       .toUtf8());
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME"})
            environment.insert(QString::fromLatin1(name), myFolder.filePath(QString::fromLatin1(name).toLower()));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        // Not on the session bus, where servers of tests running beside this one would clash
        // over the server's name; and not on the display.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + myFolder.filePath(QStringLiteral("no-bus")));
        environment.remove(QStringLiteral("DISPLAY"));
        myServer.setProcessEnvironment(environment);
        myServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // No default script, no autospawned or system-wide instance, no exit when idle; as root
        // (CI) it runs with a warning.
        myServer.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--system=no"), QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                        QStringLiteral("-F"), script});
        if (!myServer.waitForStarted())
            return;
        myIsRunning = testmedia::waitUntil([&] { return myServer.state() == QProcess::Running && pactl({QStringLiteral("info")}); }, 15000);
        if (!myIsRunning)
            return;
        qputenv("PULSE_SERVER", serverAddress().toUtf8());
        qputenv("PULSE_COOKIE", myFolder.filePath(QStringLiteral("cookie")).toUtf8());
    }
    ~PrivateSoundServer() { stop(); }
    // Ends the server; whether it ended.
    bool stop()
    {
        if (myServer.state() == QProcess::NotRunning)
            return true;
        myServer.terminate();
        if (!myServer.waitForFinished(5000)) {
            myServer.kill();
            myServer.waitForFinished(5000);
        }
        return myServer.state() == QProcess::NotRunning;
    }
    bool isRunning() const { return myIsRunning; }
    QString socket() const { return myFolder.filePath(QStringLiteral("native")); }
    QString serverAddress() const { return QStringLiteral("unix:") + socket(); }
    // Runs pactl on the server; whether it succeeded.
    bool pactl(const QStringList &arguments) const
    {
        QProcess tool;
        tool.setStandardErrorFile(QProcess::nullDevice());   // "connection refused" until the server is up
        tool.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), serverAddress()} + arguments);
        return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }
    QString filePath(const QString &name) const { return myFolder.filePath(name); }

private:
    QTemporaryDir myFolder;
    QProcess myServer;
    bool myIsRunning = false;
};

// The null sink's monitor recorded as raw float stereo at 48 kHz into a file, and the moment
// (on the test's clock) of the recording's first frame.
class MonitorRecording {
public:
    MonitorRecording(const PrivateSoundServer &server, const QElapsedTimer &clock) : myClock(clock), myPath(server.filePath(QStringLiteral("monitor.raw")))
    {
        myRecorder.setStandardOutputFile(myPath);
        myRecorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        myRecorder.start(QStringLiteral("parec"), {QStringLiteral("-s"), server.serverAddress(), QStringLiteral("-d"), kSinkName + QStringLiteral(".monitor"),
                                                   QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(kRate),
                                                   QStringLiteral("--channels=%1").arg(kChannels), QStringLiteral("--latency-msec=5"),
                                                   QStringLiteral("--raw")});
    }
    ~MonitorRecording() { stop(); }
    bool isRecording() { return myRecorder.waitForStarted() && testmedia::waitUntil([&] { return observe() > 0; }); }
    // Notes how much has arrived by now: each frame arrives no earlier than it is recorded, so
    // the earliest of (arrival − position) over many looks tells when the first frame was.
    int64_t observe()
    {
        const int64_t frames = QFileInfo(myPath).size() / kFrameBytes;
        const double now = myClock.nsecsElapsed() / 1e9;
        if (frames > 0)
            myStart = std::min(myStart, now - double(frames) / kRate);
        return frames;
    }
    void stop()
    {
        if (myRecorder.state() == QProcess::NotRunning)
            return;
        myRecorder.terminate();
        if (!myRecorder.waitForFinished(5000))
            myRecorder.kill();
        myRecorder.waitForFinished(5000);
    }
    // The test-clock times of the clicks heard.
    std::vector<double> clickTimes()
    {
        QFile file(myPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        std::vector<double> times = testmedia::clickOnsets(reinterpret_cast<const float *>(bytes.constData()), bytes.size() / kFrameBytes, kChannels, kRate);
        for (double &t : times)
            t += myStart;
        return times;
    }

private:
    const QElapsedTimer &myClock;
    QString myPath;
    QProcess myRecorder;
    double myStart = 1e300;
};

// What the picture showed when: the player's time (the movie frame the canvas shows) on the
// test's clock, while it played at a rate.
struct Look {
    double at, movieTime, rate;
};

// A click heard: its time in the movie, and the rate the picture played at.
struct HeardClick {
    double movieTime, rate;
};

// How often the click at movie time t was heard while the picture played at `rate`.
long timesHeard(const std::vector<HeardClick> &heard, double t, double rate)
{
    return std::count_if(heard.begin(), heard.end(), [&](const HeardClick &click) { return click.movieTime == t && click.rate == rate; });
}

class CanvasSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() || QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty())
            GTEST_FAIL() << "pulseaudio and parec (Debian: pulseaudio, pulseaudio-utils) are needed";
        qunsetenv("SCENIRA_NULL_SOUND_OUTPUT");
        previousLog = setLogHandler([this](const QString &line) {
            std::lock_guard lock(logLock);
            log.push_back(line);
        });
        clock.start();
        if (serverStartsLate)
            qputenv("PULSE_SERVER", (QStringLiteral("unix:") + folder.filePath(QStringLiteral("no-server"))).toUtf8());
        else
            startServer();
        if (!HasFatalFailure())
            openDocument();
    }
    void startServer()
    {
        server = std::make_unique<PrivateSoundServer>();
        ASSERT_TRUE(server->isRunning()) << "the private sound server did not start";
    }
    // A scene with one clip of a movie that clicks, on the canvas, the clip's movie opened.
    void openDocument()
    {
        testmedia::Options options;
        options.frames = int(kSceneSeconds * 10);
        options.fps = 10;
        options.sampleRate = kRate;
        options.channels = kChannels;
        options.amplitude = 0;   // the clicks alone
        for (double t = kClickInterval; t < kSceneSeconds; t += kClickInterval)
            options.clickTimes.push_back(t);
        const QString path = folder.filePath(QStringLiteral("clicks.mov"));
        Error error;
        ASSERT_TRUE(testmedia::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
        doc.scene()->setWidth(64);
        doc.scene()->setHeight(48);
        doc.scene()->setDuration(kSceneSeconds);
        auto *track = qobject_cast<TQGraphicsTrack *>(doc.context->insertNewObject("GraphicsTrack"));
        doc.scene()->addObjectForKey(track, "graphicTracks");
        clip = qobject_cast<TQMovieClip *>(doc.context->insertNewObject("MovieClip"));
        clip->setTrack(track);
        clip->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(path).toString(), doc.context.get()));
        clip->setStartTime(0, 0);
        clip->setMovieStartTime(0);
        clip->setDuration(kSceneSeconds);
        canvas = std::make_unique<TQCanvas>(Rect(0, 0, 64, 48));
        canvas->setScene(doc.scene());
        canvas->setup();
        ASSERT_TRUE(testmedia::waitUntil([&] {
            clip->openMovie();
            return clip->player() != nullptr;
        }));
    }
    void TearDown() override
    {
        if (canvas)
            canvas->cleanUp();
        setLogHandler(previousLog);
    }
    // Plays on for `seconds` of the test's clock, looking at the picture all along.
    void playFor(double seconds)
    {
        const double until = now() + seconds;
        testmedia::waitUntil([&] {
            if (recording)
                recording->observe();
            if (Player *player = clip->player(); player && canvas->isPlaying() && !player->isPrerolling() && player->rate() > 0)
                looks.push_back({now(), player->currentSeconds(), player->rate()});
            return now() >= until;
        }, int(seconds * 1000) + 5000);
    }
    // Stopped, the canvas moves to a time and draws it (which positions the movie).
    void showTime(double seconds)
    {
        canvas->setTime(seconds);
        EXPECT_FALSE(canvas->bitmapOfCurrentFrame().isNull());
        playFor(0.2);
    }
    // Plays on until the picture shows `movieTime` (on the test's clock, with a margin).
    void playUntilMovieTime(double movieTime)
    {
        testmedia::waitUntil([&] {
            playFor(0.005);
            return clip->player() && !clip->player()->isPrerolling() && clip->player()->currentSeconds() >= movieTime;
        }, int(kSceneSeconds * 1000));
    }
    double now() const { return clock.nsecsElapsed() / 1e9; }
    // The clicks heard, each expected where the picture showed it, within the tolerance; the
    // picture's time at a moment is taken from the nearest looks at it (they are milliseconds
    // apart).
    std::vector<HeardClick> clicksHeardWhereThePictureIs();
    // The clicks the picture passed over while it played at `rate`, with the tolerance kept at
    // each end of every stretch it played.
    std::vector<double> clicksPassed(double rate) const;
    void expectGivenUpAndPlayingOn(const std::function<bool()> &breakIt, const QString &why);
    bool logged(const QString &text) { return timesLogged(text) > 0; }
    long timesLogged(const QString &text)
    {
        std::lock_guard lock(logLock);
        return std::count_if(log.begin(), log.end(), [&](const QString &line) { return line.contains(text); });
    }

    bool serverStartsLate = false; // started by the test, after the document opened
    QTemporaryDir folder;
    std::unique_ptr<PrivateSoundServer> server;
    std::unique_ptr<MonitorRecording> recording;
    QElapsedTimer clock;
    test::ModelDocument doc;
    TQMovieClip *clip = nullptr;
    std::unique_ptr<TQCanvas> canvas;
    std::vector<Look> looks;
    std::mutex logLock;
    std::vector<QString> log;
    LogHandler previousLog;
};

TEST_F(CanvasSoundServerTest, ClicksAreHeardWhereThePictureIsAcrossStartStopSeekAndSpeed)
{
    recording = std::make_unique<MonitorRecording>(*server, clock);
    ASSERT_TRUE(recording->isRecording());

    // Start, stop, a seek, twice the speed and back, each part long enough for a few clicks.
    showTime(0.2);
    canvas->play();
    playFor(2.2);
    ASSERT_FALSE(SoundOutput::shared().isNull()) << "the output plays on the private server";
    EXPECT_TRUE(SoundOutput::shared().deviceName().contains(server->socket())) << SoundOutput::shared().deviceName().toStdString();
    canvas->stop();
    playFor(0.6);
    showTime(8.1);
    canvas->play();
    playFor(1.7);
    clip->allowRateAdjustments();
    canvas->setSpeed(2.0);
    playFor(2.2);
    canvas->setSpeed(1.0);
    playFor(1.7);
    canvas->stop();
    playFor(0.5);
    recording->stop();
    ASSERT_FALSE(looks.empty());

    const std::vector<HeardClick> heard = clicksHeardWhereThePictureIs();
    // Every click the picture passed over at the normal speed is heard, once; at twice the speed
    // the time-stretched sound softens some clicks, and a few must still be heard.
    const std::vector<double> passed = clicksPassed(1.0), passedFast = clicksPassed(2.0);
    int heardFast = 0;
    for (const double t : passedFast)
        heardFast += int(timesHeard(heard, t, 2.0));
    EXPECT_GE(passed.size(), 9u) << "2 s at the start, 1.7 s after the seek and after the speed's change back";
    for (const double t : passed)
        EXPECT_EQ(timesHeard(heard, t, 1.0), 1) << "the click at " << t << " s of the movie";
    EXPECT_GE(passedFast.size(), 7u);
    EXPECT_GE(heardFast, 2) << "clicks at twice the speed";
}

std::vector<HeardClick> CanvasSoundServerTest::clicksHeardWhereThePictureIs()
{
    std::vector<HeardClick> heard;
    if (looks.empty()) {
        ADD_FAILURE() << "the picture never played";
        return heard;
    }
    for (const double at : recording->clickTimes()) {
        const auto look = std::min_element(looks.begin(), looks.end(), [&](const Look &a, const Look &b) { return std::abs(a.at - at) < std::abs(b.at - at); });
        if (std::abs(look->at - at) >= 0.05) {
            ADD_FAILURE() << "a click heard at " << at << " s while the picture stood still";
            continue;
        }
        const double shown = look->movieTime + (at - look->at) * look->rate;
        const double click = std::round(shown / kClickInterval) * kClickInterval;
        EXPECT_NEAR(shown, click, kAudioVideoTolerance * look->rate) << "the click at " << click << " s of the movie";
        heard.push_back({click, look->rate});
    }
    return heard;
}

std::vector<double> CanvasSoundServerTest::clicksPassed(double rate) const
{
    std::vector<double> passed;
    for (size_t first = 0, last = 0; first < looks.size(); first = ++last) {
        while (last + 1 < looks.size() && looks[last + 1].at - looks[last].at < 0.05 && looks[last + 1].rate == looks[first].rate)
            ++last;
        if (looks[first].rate != rate)
            continue;
        for (double t = kClickInterval; t < kSceneSeconds; t += kClickInterval)
            if (looks[first].movieTime + kAudioVideoTolerance < t && t < looks[last].movieTime - kAudioVideoTolerance)
                passed.push_back(t);
    }
    return passed;
}

// Ten stops and starts in a row at each speed, stopped for a while of a few lengths, with no
// seek between them: each start finds the sound where the picture is, not where the last
// sound mixed before the stop left off.
TEST_F(CanvasSoundServerTest, ClicksStayWithThePictureThroughStopsAndStartsWithoutASeek)
{
    constexpr int kCycles = 10;
    constexpr double kPlayedPerCycle = 1.5;            // movie seconds played between stops
    constexpr double kPauses[] = {0.1, 0.4, 1.0, 0.25}; // seconds stopped, in turn
    recording = std::make_unique<MonitorRecording>(*server, clock);
    ASSERT_TRUE(recording->isRecording());
    clip->allowRateAdjustments();
    for (const double speed : {1.0, 2.0}) {
        SCOPED_TRACE(speed);
        canvas->setSpeed(speed);
        // Stops fall halfway between clicks: what was mixed before a stop is heard after it.
        showTime(kClickInterval / 2);
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            canvas->play();
            playUntilMovieTime(kClickInterval / 2 + (cycle + 1) * kPlayedPerCycle);
            canvas->stop();
            playFor(kPauses[cycle % std::size(kPauses)]);
        }
    }
    canvas->setSpeed(1.0);
    recording->stop();
    ASSERT_FALSE(SoundOutput::shared().isNull()) << "the output plays on the private server";

    // Every click passed over at the normal speed is heard once; at twice the speed, where the
    // time-stretched sound softens some, clicks of the last cycles are heard too.
    const std::vector<HeardClick> heard = clicksHeardWhereThePictureIs();
    const std::vector<double> passed = clicksPassed(1.0), passedFast = clicksPassed(2.0);
    EXPECT_GE(passed.size(), size_t(kCycles * 2));
    for (const double t : passed)
        EXPECT_EQ(timesHeard(heard, t, 1.0), 1) << "the click at " << t << " s of the movie";
    EXPECT_GE(passedFast.size(), size_t(kCycles * 2));
    const double lastCycles = kClickInterval / 2 + (kCycles - 3) * kPlayedPerCycle;
    EXPECT_GE(std::count_if(heard.begin(), heard.end(), [&](const HeardClick &click) { return click.rate == 2.0 && click.movieTime > lastCycles; }), 2)
        << "clicks at twice the speed after " << kCycles - 3 << " cycles";
}

// Plays, breaks the sound with `breakIt`, plays on: the output is given up with a log line that
// says `why`, and the picture runs at real speed again from 3.5 s after the break on.
void CanvasSoundServerTest::expectGivenUpAndPlayingOn(const std::function<bool()> &breakIt, const QString &why)
{
    showTime(0.2);
    canvas->play();
    playFor(1.0);
    ASSERT_FALSE(SoundOutput::shared().isNull());
    ASSERT_FALSE(looks.empty());
    ASSERT_TRUE(breakIt());
    const double broken = now();
    playFor(5.0);
    EXPECT_TRUE(logged(why)) << "logged: " << why.toStdString();
    EXPECT_TRUE(SoundOutput::shared().isNull());
    const auto late = std::find_if(looks.begin(), looks.end(), [&](const Look &look) { return look.at > broken + 3.5; });
    ASSERT_NE(late, looks.end()) << "the picture stood still";
    ASSERT_GT(looks.back().at - late->at, 1.0);
    EXPECT_NEAR(looks.back().movieTime - late->movieTime, looks.back().at - late->at, 0.1);
    canvas->stop();
}

// A suspended sink asks for no sound while the stream stays open and playing.
TEST_F(CanvasSoundServerTest, ASinkThatStopsTakingSoundIsGivenUpAndThePicturePlaysOn)
{
    expectGivenUpAndPlayingOn([&] { return server->pactl({QStringLiteral("suspend-sink"), kSinkName, QStringLiteral("1")}); },
                              QStringLiteral("took no sound"));
    // The sink taking sound again makes no picture wait for the latency the stream reports.
    ASSERT_TRUE(server->pactl({QStringLiteral("suspend-sink"), kSinkName, QStringLiteral("0")}));
    playFor(0.5);
    EXPECT_EQ(SoundOutput::shared().latencySeconds(), 0.0);
}

TEST_F(CanvasSoundServerTest, AServerThatGoesAwayIsGivenUpAndThePicturePlaysOn)
{
    expectGivenUpAndPlayingOn([&] { return server->stop(); }, QStringLiteral("went away"));
}

// The document opens, and plays, while there is no sound server: the picture plays and the
// log says once why it is silent; a server started then is taken at the next start.
class CanvasLateSoundServerTest : public CanvasSoundServerTest {
protected:
    CanvasLateSoundServerTest() { serverStartsLate = true; }
};

TEST_F(CanvasLateSoundServerTest, AServerStartedAfterTheDocumentOpenedIsHeardAtTheNextStart)
{
    const QString noServer = QStringLiteral("no sound server: playing without sound");
    showTime(kClickInterval / 2);
    for (int start = 0; start < 2; ++start) {
        canvas->play();
        playFor(0.6);
        canvas->stop();
        EXPECT_TRUE(SoundOutput::shared().isNull());
    }
    ASSERT_FALSE(looks.empty()) << "the picture plays without sound";
    EXPECT_EQ(timesLogged(noServer), 1) << "logged once: " << noServer.toStdString();

    startServer();
    ASSERT_FALSE(HasFatalFailure());
    recording = std::make_unique<MonitorRecording>(*server, clock);
    ASSERT_TRUE(recording->isRecording());
    looks.clear();
    const double from = clip->player()->currentSeconds();
    canvas->play();
    playUntilMovieTime(std::ceil(from / kClickInterval) * kClickInterval + 4 * kClickInterval + kClickInterval / 2);
    canvas->stop();
    playFor(0.3);
    recording->stop();
    ASSERT_FALSE(SoundOutput::shared().isNull()) << "the output plays on the server started late";
    EXPECT_TRUE(SoundOutput::shared().deviceName().contains(server->socket())) << SoundOutput::shared().deviceName().toStdString();
    EXPECT_EQ(timesLogged(noServer), 1);
    const std::vector<HeardClick> heard = clicksHeardWhereThePictureIs();
    const std::vector<double> passed = clicksPassed(1.0);
    EXPECT_GE(passed.size(), 3u);
    for (const double t : passed)
        EXPECT_EQ(timesHeard(heard, t, 1.0), 1) << "the click at " << t << " s of the movie";
}

} // namespace
} // namespace tq
