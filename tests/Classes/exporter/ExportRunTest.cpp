// Whole exports in process: the export document opened on a document made in the test, the
// export chosen beforehand, the written movie read back and compared with the canvas.
#include "ExporterTestSupport.h"

#include "Classes/exporter/TQMovieExportDocument.h"
#include "Classes/model/TQImage.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/ResultCodes.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/SoundExtraction.h"
#include "Platform/Media/VideoDecoder.h"
#include "tests/Classes/canvas/CompositeDefinitions.h"

#include <QBuffer>
#include <QImage>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <tuple>

namespace tq {
namespace {

using namespace tq::test;

// A bound on one export in these tests, never a measure of it.
constexpr int kExportWaitMilliseconds = 120000;
// The test movies' grey levels repeat after this many frames.
constexpr int kGreyLevels = 12;
inline const QByteArray kUsersFile = "the user's own movie";

struct Export {
    QTemporaryDir folder;
    QString destination = folder.filePath(QStringLiteral("out.mp4"));
    std::unique_ptr<TQMovieExportDocument> document = std::make_unique<TQMovieExportDocument>();

    void open(const DocumentOptions &options = {})
    {
        Error error;
        ASSERT_TRUE(document->readFromURL(QUrl::fromLocalFile(saveDocument(folder.path(), options)), kSceniraMovieDocumentType, &error))
            << error.localizedDescription().toStdString();
    }
    void putUsersFile()
    {
        QFile file(destination);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kUsersFile);
    }
    QByteArray destinationBytes() const
    {
        QFile file(destination);
        return file.open(QIODevice::ReadOnly) ? file.read(kUsersFile.size()) : QByteArray();
    }
    // Starts the export and runs the events until the document has closed.
    void run(const TQExportChoice &choice, const std::function<void(TQExportCanvas &)> &beforeStart = {},
             const std::function<void(TQMovieExportDocument &)> &whileRunning = {})
    {
        QSignalSpy closed(document.get(), &TQMovieExportDocument::closed);
        document->setExportChoice(choice);
        ASSERT_TRUE(document->showProgressWindow());
        ASSERT_NE(document->canvas(), nullptr);
        if (beforeStart)
            beforeStart(*document->canvas());
        document->beginExport();
        if (whileRunning)
            whileRunning(*document);
        ASSERT_TRUE(closed.count() == 1 || closed.wait(kExportWaitMilliseconds)) << "the export ends";
        EXPECT_EQ(closed.count(), 1) << "the end is told once";
        EXPECT_FALSE(document->canvas()->isExporting()) << "the document closes only after the export";
        EXPECT_TRUE(leftoverFolders(folder.path()).isEmpty()) << "the private folder goes";
    }
};

double meanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888), y = b.convertToFormat(QImage::Format_RGBA8888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row), *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; i += 4)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(p[i + c]) - int(q[i + c]));
    }
    return sum / (double(x.width()) * x.height() * 3);
}

TEST(ExportRun, WritesTheSceneWithItsSoundAndChaptersAsTheCanvasShowsIt)
{
    Export run;
    run.open({.width = 320, .height = 180, .duration = 2, .framesPerSecond = 29.97, .movieClip = true, .clipVolume = 0.5,
              .chapters = {{0, QStringLiteral("Start")}, {1.2, QStringLiteral("Later")}}});
    run.putUsersFile();
    QStringList soundFiles;
    run.run(choiceFor(run.destination), {}, [&](TQMovieExportDocument &document) {
        auto *mixer = qobject_cast<TQAudioMixer *>(document.scene()->objectForKey(QStringLiteral("audioMixer")));
        ASSERT_NE(mixer, nullptr);
        soundFiles = mixer->tempFiles();
    });
    ASSERT_FALSE(soundFiles.isEmpty()) << "the clip's volume is rendered into a sound file of the mixer";
    for (const QString &file : soundFiles)
        EXPECT_FALSE(QFile::exists(file)) << "the mixer's temporary sound files are deleted";
    TQExportCanvas &canvas = *run.document->canvas();
    ASSERT_EQ(canvas.exportOutcome(), TQExportOutcome::Written) << canvas.exportError().localizedDescription().toStdString();
    EXPECT_TRUE(canvas.usesThreadedExport());
    EXPECT_EQ(canvas.framesRenderedNotTaken(), 0) << "the look-ahead renders only frames the export takes";
    EXPECT_EQ(run.document->exitStatus(), TQMovieExportDocument::kExportSucceededStatus);

    const MovieFacts facts = readMovie(run.destination);
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.video.width, 320);
    EXPECT_EQ(facts.video.height, 180);
    EXPECT_EQ(facts.video.packets, 60) << "2 s at 29.97 fps";
    EXPECT_TRUE(facts.sound.present) << "the clip's sound is mixed in";
    ASSERT_EQ(facts.chapters.size(), 2u);
    EXPECT_EQ(facts.chapters[0].second, QStringLiteral("Start"));
    EXPECT_EQ(facts.chapters[1].second, QStringLiteral("Later"));
    EXPECT_NEAR(facts.chapters[1].first, 1.2, 0.05);

    // Frames at given times match the canvas's own capture at those times.
    Error error;
    std::unique_ptr<Movie> movie = Movie::openFile(run.destination, &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    // At frames of the 29.97 fps grid, where the clip (10 fps) shows frames 0, 5 and 15.
    for (const int index : {0, 15, 46}) {
        const double seconds = index * 1001.0 / 30000.0;
        const std::optional<VideoFrame> written = movie->frameImageAtTime(seconds, QSize(), &error);
        ASSERT_TRUE(written) << error.localizedDescription().toStdString();
        canvas.scene()->setTime(seconds);
        const QImage expected = canvas.bitmapOfCurrentFrameWithSize(Size(320, 180));
        EXPECT_LT(meanDifference(written->image(), expected), 6.0) << "at " << seconds << " s";
    }
}

// A 29.97 fps clip exported at 29.97 fps: the export asks for its frames' own times, not times
// rounded to 1/600 s that can lie before a frame's start, so each written frame is the clip's
// frame of the same index.
TEST(ExportRun, AClipAtTheExportsRateGivesEachFrameOnce)
{
    Export run;
    testmedia::Options o;
    o.container = QStringLiteral("mp4");
    o.videoCodec = QStringLiteral("libx264");
    o.audioCodec.clear();
    o.width = 160;
    o.height = 120;
    o.fps = 30000;
    o.fpsDen = 1001;
    o.frames = 45;
    o.gop = 45;
    const QString clip = run.folder.filePath(QStringLiteral("ntsc.mp4"));
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(clip, o, &error)) << error.localizedDescription().toStdString();
    run.open({.width = 160, .height = 120, .duration = 1.5, .framesPerSecond = 29.97, .movieClip = true, .clipMovie = clip});
    run.run(choiceFor(run.destination));
    ASSERT_EQ(run.document->canvas()->exportOutcome(), TQExportOutcome::Written)
        << run.document->canvas()->exportError().localizedDescription().toStdString();
    std::unique_ptr<Movie> movie = Movie::openFile(run.destination, &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    EXPECT_EQ(movie->frameCount(), 45);
    for (int index = 0; index < 45; ++index) {
        // Read in the middle of each written frame: only what was written is judged.
        const std::optional<VideoFrame> frame = movie->frameImageAtTime((index + 0.5) * 1001.0 / 30000.0, QSize(), &error);
        ASSERT_TRUE(frame) << error.localizedDescription().toStdString();
        EXPECT_EQ(testmedia::frameIndexOfGrey(frame->image().pixelColor(80, 60).green()), index % kGreyLevels) << "written frame " << index;
    }
}

// A clip whose sound has a hole in its timestamps: the exported movie plays silence through the
// hole and each click at its time, once.
TEST(ExportRun, SoundAfterAGapInAClipsTimestampsIsExportedAtItsTime)
{
    Export run;
    testmedia::Options o;
    o.container = QStringLiteral("matroska");
    o.width = 160;
    o.height = 120;
    o.frames = 60;
    o.sampleRate = 48000;
    o.amplitude = 0;
    o.audioSeconds = 4.0;
    o.clickTimes = {0.5, 1.5, 2.5, 3.0, 3.5};
    o.soundGapAfter = 2.048;   // a packet boundary: 96 packets of 1024 samples
    o.soundGapSeconds = 2.0;
    const QString clip = run.folder.filePath(QStringLiteral("gap.mkv"));
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(clip, o, &error)) << error.localizedDescription().toStdString();
    run.open({.duration = 6, .framesPerSecond = 10, .movieClip = true, .clipMovie = clip});
    run.run(choiceFor(run.destination));
    TQExportCanvas &canvas = *run.document->canvas();
    ASSERT_EQ(canvas.exportOutcome(), TQExportOutcome::Written) << canvas.exportError().localizedDescription().toStdString();
    const std::optional<SoundBuffer> sound = extractSound(MediaSource::fromPath(run.destination), 0, -1, 48000, 1, &error);
    ASSERT_TRUE(sound) << error.localizedDescription().toStdString();
    const std::vector<double> clicks = testmedia::clickOnsets(sound->samples.data(), sound->frameCount(), 1, 48000);
    const std::vector<double> expected = {0.5, 1.5, 4.5, 5.0, 5.5};
    ASSERT_EQ(clicks.size(), expected.size());
    for (size_t i = 0; i < clicks.size(); ++i)
        EXPECT_NEAR(clicks[i], expected[i], 0.001) << "click " << i;
}

// A document of that length showing clip (sound over the whole scene) exported at 10 frames a
// second: the clicks of the written movie, none (the failure noted) when the export or its
// read-back fails.
std::optional<std::vector<double>> exportedClicks(Export &run, const QString &clip, double duration, const char *what)
{
    run.open({.duration = duration, .framesPerSecond = 10, .movieClip = true, .clipMovie = clip});
    run.run(choiceFor(run.destination));
    TQExportCanvas &canvas = *run.document->canvas();
    if (canvas.exportOutcome() != TQExportOutcome::Written) {
        ADD_FAILURE() << what << ": " << canvas.exportError().localizedDescription().toStdString();
        return std::nullopt;
    }
    Error error;
    const std::optional<SoundBuffer> sound = extractSound(MediaSource::fromPath(run.destination), 0, -1, 48000, 1, &error);
    if (!sound) {
        ADD_FAILURE() << what << ": " << error.localizedDescription().toStdString();
        return std::nullopt;
    }
    return testmedia::clickOnsets(sound->samples.data(), sound->frameCount(), 1, 48000);
}

// A clip whose movie cannot be opened (its edit list shows none of its frames) is no hole to
// export as black: the export fails, saying why.
TEST(ExportRun, AClipWhoseMovieCannotBeOpenedFailsTheExportSayingWhy)
{
    Export run;
    testmedia::Options o;
    o.container = QStringLiteral("mp4");
    o.videoCodec = QStringLiteral("libx264");
    o.audioCodec.clear();
    o.fps = 30;
    o.frames = 90;
    o.gop = 30;
    const QString clip = run.folder.filePath(QStringLiteral("timeless.mp4"));
    {
        QFile file(clip);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = testmedia::withoutDurations(testmedia::movieBytes(o));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    run.open({.duration = 2.5, .framesPerSecond = 10, .movieClip = true, .clipMovie = clip});
    run.run(choiceFor(run.destination));
    TQExportCanvas &canvas = *run.document->canvas();
    EXPECT_EQ(canvas.exportOutcome(), TQExportOutcome::Failed);
    EXPECT_TRUE(canvas.exportError().localizedDescription().contains(QStringLiteral("edit list shows none of its frames")))
        << canvas.exportError().localizedDescription().toStdString();
    EXPECT_FALSE(QFileInfo::exists(run.destination));
}

// Clips whose movies start their sound or their picture later than the other: the exported movie
// has each click with the frame written for its time, as the player and the extraction have them.
TEST(ExportRun, PictureAndSoundOfAClipKeepTheirOffset)
{
    const struct {
        const char *what;
        const char *name, *container, *videoCodec, *soundCodec;
        double soundDelay;
        int videoDelayFrames;
    } cases[] = {
        {"Matroska, sound 0.5 s late", "late.mkv", "matroska", "mpeg4", "pcm_s16le", 0.5, 0},
        {"MP4 with an edit list, sound 0.5 s late", "late.mp4", "mp4", "mpeg4", "aac", 0.5, 0},
        {"MPEG-TS, sound 0.5 s late", "late.mts", "mpegts", "libx264", "mp2", 0.5, 0},
        {"Matroska, picture 0.5 s late", "early.mkv", "matroska", "mpeg4", "pcm_s16le", 0, 5},
    };
    const std::vector<double> written = {0.55, 1.55, 2.25};   // mid-frame, on the sound's own time
    for (const auto &c : cases) {
        Export run;
        testmedia::Options o;
        o.container = QString::fromLatin1(c.container);
        o.videoCodec = QString::fromLatin1(c.videoCodec);
        o.audioCodec = QString::fromLatin1(c.soundCodec);
        o.width = 160;
        o.height = 120;
        o.frames = 30;
        o.sampleRate = 48000;
        o.amplitude = 0;
        o.audioSeconds = 2.5;
        o.clickTimes = written;
        o.soundGapAfter = c.soundDelay > 0 ? 0 : -1;
        o.soundGapSeconds = c.soundDelay;
        o.videoDelayFrames = c.videoDelayFrames;
        const QString clip = run.folder.filePath(QString::fromLatin1(c.name));
        Error error;
        ASSERT_TRUE(testmedia::writeMovie(clip, o, &error)) << c.what << ": " << error.localizedDescription().toStdString();
        const std::optional<std::vector<double>> exported = exportedClicks(run, clip, 3.0, c.what);
        ASSERT_TRUE(exported) << c.what;
        const std::vector<double> &clicks = *exported;
        ASSERT_EQ(clicks.size(), written.size()) << c.what;
        std::unique_ptr<Movie> movie = Movie::openFile(run.destination, &error);
        ASSERT_TRUE(movie) << c.what << ": " << error.localizedDescription().toStdString();
        for (size_t i = 0; i < clicks.size(); ++i) {
            const double at = written[i] + c.soundDelay;
            EXPECT_NEAR(clicks[i], at, 0.005) << c.what << ", click " << i;
            const int index = int(std::floor((at - c.videoDelayFrames / 10.0) * 10));
            const std::optional<VideoFrame> frame = movie->frameImageAtTime(at, QSize(), &error);
            ASSERT_TRUE(frame) << c.what << ": " << error.localizedDescription().toStdString();
            const QColor middle = frame->image().pixelColor(80, 180 - 60);
            EXPECT_EQ(testmedia::frameIndexOfGrey(middle.green()), index % kGreyLevels) << c.what << ", click " << i;
        }
    }
}

// A clip of two recordings joined end to end, the second's stamps starting again (a camcorder's
// transport streams put together, a fragmented MP4 whose recording restarted): the exported
// movie has all of both, each click with the frame written for its time, as the player and the
// extraction read them.
TEST(ExportRun, ARestartedRecordingIsExportedByItsSamples)
{
    const struct {
        const char *what, *name, *container, *soundCodec;
        bool fragmented;
    } cases[] = {
        {"MPEG-TS", "joined.mts", "mpegts", "mp2", false},
        {"fragmented MP4", "joined.mp4", "mp4", "aac", true},
    };
    constexpr double kFirstSeconds = 5.0, kSecondSeconds = 5.5;
    for (const auto &c : cases) {
        Export run;
        testmedia::Options o;
        o.container = QString::fromLatin1(c.container);
        o.videoCodec = QStringLiteral("libx264");
        o.audioCodec = QString::fromLatin1(c.soundCodec);
        o.fragmented = c.fragmented;
        o.width = 160;
        o.height = 120;
        o.fps = 10;
        o.gop = 10;
        o.sampleRate = 48000;
        o.amplitude = 0;
        std::vector<QByteArray> recordings;
        const QByteArray joined = testmedia::joinedRecordings(o, {kFirstSeconds, kSecondSeconds}, &recordings);
        ASSERT_FALSE(joined.isEmpty()) << c.what;
        Error error;
        std::unique_ptr<Movie> first = Movie::openData(recordings.front(), QString::fromLatin1(c.name), &error);
        ASSERT_TRUE(first) << c.what << ": " << error.localizedDescription().toStdString();
        std::unique_ptr<Movie> second = Movie::openData(recordings.back(), QString::fromLatin1(c.name), &error);
        ASSERT_TRUE(second) << c.what << ": " << error.localizedDescription().toStdString();
        const double secondStart = first->duration().seconds();
        const QString clip = run.folder.filePath(QString::fromLatin1(c.name));
        {
            QFile file(clip);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(joined), joined.size());
        }
        const std::optional<std::vector<double>> exported = exportedClicks(run, clip, 11.0, c.what);
        ASSERT_TRUE(exported) << c.what;
        const std::vector<double> &clicks = *exported;
        std::vector<double> written;
        for (const double start : {0.0, secondStart})
            for (double t = testmedia::kRecordingClickStart; t < (start > 0 ? kSecondSeconds : kFirstSeconds); t += testmedia::kRecordingClickSpacing)
                written.push_back(start + t);
        ASSERT_EQ(clicks.size(), written.size()) << c.what;
        std::unique_ptr<Movie> movie = Movie::openFile(run.destination, &error);
        ASSERT_TRUE(movie) << c.what << ": " << error.localizedDescription().toStdString();
        for (size_t i = 0; i < clicks.size(); ++i) {
            // Within a decoder's delay (mp2) or AAC's priming of the time written.
            EXPECT_NEAR(clicks[i], written[i], 0.035) << c.what << ", click " << i;
            // The frame exported for the click's time shows what its recording, read alone, shows then.
            const std::optional<VideoFrame> frame = movie->frameImageAtTime(written[i], QSize(), &error);
            ASSERT_TRUE(frame) << c.what << ": " << error.localizedDescription().toStdString();
            const double shown = frame->time().seconds();
            const bool inSecond = written[i] >= secondStart;
            const std::optional<VideoFrame> own = (inSecond ? *second : *first).frameImageAtTime(shown - (inSecond ? secondStart : 0.0), QSize(), &error);
            ASSERT_TRUE(own) << c.what << ": " << error.localizedDescription().toStdString();
            const QColor middle = frame->image().pixelColor(80, 180 - 60);
            EXPECT_EQ(testmedia::frameIndexOfGrey(middle.green()), testmedia::frameIndexOfGrey(own->pixel(80, 60)[0]))
                << c.what << ", click " << i << " at " << shown;
        }
    }
}

// Sound whose stamps jump back while the picture's run on is exported by its samples: every
// click at its time.
TEST(ExportRun, SoundThatStartsAgainAloneIsExportedByItsSamples)
{
    // The stamps after the jump still come after the first picture's.
    constexpr double kSeconds = 8, kRestartAt = 6, kJump = -5;
    testmedia::Options o;
    o.videoCodec = QStringLiteral("libx264");
    o.width = 160;
    o.height = 120;
    o.fps = 10;
    o.frames = int(kSeconds * o.fps);
    o.gop = 10;
    o.sampleRate = 48000;
    o.amplitude = 0;
    for (double t = 0.25; t < kSeconds; t += 0.5)
        o.clickTimes.push_back(t);
    testmedia::Options fragmented = o;
    o.container = QStringLiteral("mpegts");
    o.audioCodec = QStringLiteral("mp2");
    fragmented.container = QStringLiteral("mp4");
    fragmented.audioCodec = QStringLiteral("aac");
    fragmented.fragmented = true;
    const struct { const char *what, *name; QByteArray bytes; } cases[] = {
        {"MPEG-TS", "restart.mts", testmedia::withTransportSoundShifted(testmedia::movieBytes(o), kRestartAt, kJump)},
        {"fragmented MP4", "restart.mp4", testmedia::withFragmentsShifted(testmedia::movieBytes(fragmented), kRestartAt, kJump, "soun")},
    };
    for (const auto &c : cases) {
        Export run;
        const QString clip = run.folder.filePath(QString::fromLatin1(c.name));
        {
            QFile file(clip);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        }
        const std::optional<std::vector<double>> clicks = exportedClicks(run, clip, kSeconds, c.what);
        ASSERT_TRUE(clicks) << c.what;
        ASSERT_EQ(clicks->size(), o.clickTimes.size()) << c.what;
        for (size_t i = 0; i < clicks->size(); ++i)
            EXPECT_NEAR((*clicks)[i], o.clickTimes[i], 0.035) << c.what << ", click " << i;
    }
}

// The frames the main-thread path delivers are the same; a component whose flags claim thread
// safety it lacks answers -2098 on the export thread, and the export runs again on the main thread.
TEST(ExportRun, AComponentThatIsNotThreadSafeRunsAgainOnTheMainThread)
{
    ExportComponentInfo info = ExportComponentRegistry::find(mpeg4Component()).front();
    info.description.subtype = fourCharCode("tMTO");
    info.refusesOtherThreads = true;
    ExportComponentRegistry::registerComponent(info);
    Export run;
    run.open({.duration = 1, .framesPerSecond = 10, .chapters = {{0.5, QStringLiteral("Half")}}});
    run.run(choiceFor(run.destination, info.description));
    TQExportCanvas &canvas = *run.document->canvas();
    ASSERT_EQ(canvas.exportOutcome(), TQExportOutcome::Written) << canvas.exportError().localizedDescription().toStdString();
    EXPECT_FALSE(canvas.usesThreadedExport());
    const MovieFacts facts = readMovie(run.destination);
    EXPECT_EQ(facts.video.packets, 10);
    // The span before the marker, untitled, and the marker's own chapter.
    ASSERT_EQ(facts.chapters.size(), 2u);
    EXPECT_EQ(facts.chapters[1].second, QStringLiteral("Half"));
    EXPECT_NEAR(facts.chapters[1].first, 0.5, 0.01);
}

// During a main-thread export, Escape and a close of the window cancel at the next frame; the
// document closes once the export has ended.
TEST(ExportRun, EscapeOrClosingTheWindowCancelsAMainThreadExport)
{
    ExportComponentInfo info = ExportComponentRegistry::find(mpeg4Component()).front();
    info.description.subtype = fourCharCode("tMTE");
    info.description.flags &= ~kComponentIsThreadSafe;
    ExportComponentRegistry::registerComponent(info);
    const struct {
        const char *what;
        std::function<QEvent *()> event;
    } cases[] = {
        {"Escape", [] { return new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier); }},
        {"closing the window", [] { return new QCloseEvent; }},
    };
    for (const auto &c : cases) {
        Export run;
        run.open({.duration = 20, .framesPerSecond = 10});
        run.putUsersFile();
        QTimer press;
        run.run(choiceFor(run.destination, info.description), {}, [&](TQMovieExportDocument &document) {
            // Once frames are being delivered, the event reaches the queue.
            QObject::connect(&press, &QTimer::timeout, [&] {
                if (document.canvas()->exportProgress() <= 0)
                    return;
                press.stop();
                QCoreApplication::postEvent(document.window(), c.event());
            });
            press.start(10);
        });
        TQExportCanvas &canvas = *run.document->canvas();
        EXPECT_FALSE(canvas.usesThreadedExport()) << c.what;
        EXPECT_EQ(canvas.exportOutcome(), TQExportOutcome::Cancelled) << c.what;
        EXPECT_EQ(run.document->exitStatus(), TQMovieExportDocument::kExportSucceededStatus) << c.what << ": a stop is no failure";
        EXPECT_EQ(run.destinationBytes(), kUsersFile) << c.what << ": what was written never replaces the user's file";
    }
}

// Escape during a main-thread export answers the frame asked for when it comes: no frame is
// rendered after it.
TEST(ExportRun, EscapeDuringAMainThreadExportRendersNoFrameAfterIt)
{
    ExportComponentInfo info = ExportComponentRegistry::find(mpeg4Component()).front();
    info.description.subtype = fourCharCode("tMTP");
    info.description.flags &= ~kComponentIsThreadSafe;
    ExportComponentRegistry::registerComponent(info);
    Export run;
    run.open({.duration = 20, .framesPerSecond = 10});
    QTimer press;
    qint64 shownAtEscape = 0;
    run.run(choiceFor(run.destination, info.description), {}, [&](TQMovieExportDocument &document) {
        // The timer fires while the export takes its events between two frames; the key goes
        // through at once.
        QObject::connect(&press, &QTimer::timeout, [&] {
            const QImage shown = document.canvas()->lastDeliveredFrame();
            if (shown.isNull())
                return;
            press.stop();
            shownAtEscape = shown.cacheKey();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(document.window(), &escape);
        });
        press.start(10);
    });
    TQExportCanvas &canvas = *run.document->canvas();
    EXPECT_FALSE(canvas.usesThreadedExport());
    EXPECT_EQ(canvas.exportOutcome(), TQExportOutcome::Cancelled);
    ASSERT_NE(shownAtEscape, 0);
    EXPECT_EQ(canvas.lastDeliveredFrame().cacheKey(), shownAtEscape) << "no frame rendered after the Escape";
}

TEST(ExportRun, StopDuringAThreadedExportCancelsAndClosesAfterTheEnd)
{
    Export run;
    run.open({.duration = 20, .framesPerSecond = 10});
    run.putUsersFile();
    run.run(choiceFor(run.destination), [](TQExportCanvas &canvas) { canvas.setRenderingSuspended(true); },
            [](TQMovieExportDocument &document) {
                QSignalSpy closed(&document, &TQMovieExportDocument::closed);
                document.stop();
                EXPECT_EQ(closed.count(), 0) << "the export still reads the document";
                EXPECT_TRUE(document.window()->isVisible());
            });
    TQExportCanvas &canvas = *run.document->canvas();
    EXPECT_TRUE(canvas.usesThreadedExport());
    EXPECT_EQ(canvas.exportOutcome(), TQExportOutcome::Cancelled);
    EXPECT_TRUE(canvas.exportError().isNull()) << "a stop is no time-out and no failure";
    EXPECT_EQ(run.destinationBytes(), kUsersFile) << "stopped before the first frame: nothing replaces the user's file";
}

// The user's Stop where no file stood keeps the movie written so far, with its chapters.
TEST(ExportRun, StopKeepsTheMovieSoFarWhereNoFileStood)
{
    Export run;
    run.open({.duration = 600, .framesPerSecond = 10, .chapters = {{0, QStringLiteral("Start")}}});
    QTimer press;
    run.run(choiceFor(run.destination), {}, [&](TQMovieExportDocument &document) {
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (document.canvas()->exportProgress() <= 0)
                return;
            press.stop();
            document.stop();
        });
        press.start(10);
    });
    TQExportCanvas &canvas = *run.document->canvas();
    EXPECT_EQ(canvas.exportOutcome(), TQExportOutcome::Cancelled);
    EXPECT_TRUE(canvas.exportError().isNull()) << canvas.exportError().localizedDescription().toStdString();
    EXPECT_EQ(run.document->exitStatus(), TQMovieExportDocument::kExportSucceededStatus) << "a stop is no failure";
    const MovieFacts facts = readMovie(run.destination);
    ASSERT_TRUE(facts.opened) << "the movie so far is kept";
    EXPECT_GT(facts.video.packets, 0);
    EXPECT_LT(facts.video.packets, 6000) << "it ends where the export was stopped";
    ASSERT_EQ(facts.chapters.size(), 1u) << "flattened with its chapters";
    EXPECT_EQ(facts.chapters[0].second, QStringLiteral("Start"));
}

// A failing encoder and a refused destination fail with their error, the user's file at the
// destination stays, and the exit status says so.
TEST(ExportRun, FailuresKeepTheUsersFileAndSayWhy)
{
    ExportComponentInfo failing = ExportComponentRegistry::find(mpeg4Component()).front();
    failing.description.subtype = fourCharCode("tFEN");
    failing.videoCodecs = {kCodecAnimation};   // an encoder the MPEG-4 file does not take
    ExportComponentRegistry::registerComponent(failing);
    const struct {
        const char *what;
        std::function<TQExportChoice(Export &)> choice;
        std::function<void(TQExportCanvas &)> beforeStart;
        const char *message;
    } cases[] = {
        {"failing encoder",
         [&](Export &e) { return choiceFor(e.destination, failing.description, [](ExportSettings &s) { s.videoCodec = kCodecAnimation; }); },
         {}, ""},
        {"the document's own file, through a link",
         [](Export &e) {
             const QString link = e.folder.filePath(QStringLiteral("linked.mp4"));
             EXPECT_TRUE(QFile::link(e.folder.filePath(QStringLiteral("movie.scenira")), link));
             return choiceFor(link);
         },
         {}, "the document itself uses"},
        {"the document's clip",
         [](Export &e) { return choiceFor(e.folder.filePath(QStringLiteral("clip.mov")), quickTimeComponent()); }, {}, "the document itself uses"},
        {"a folder that does not exist",
         [](Export &e) { return choiceFor(e.folder.filePath(QStringLiteral("missing/out.mp4"))); }, {}, "does not exist"},
    };
    for (const auto &c : cases) {
        Export run;
        run.open({.duration = 2, .framesPerSecond = 10, .movieClip = true});
        run.putUsersFile();
        const TQExportChoice choice = c.choice(run);
        const QString target = choice.destination.toLocalFile();
        QFile before(target);
        const QByteArray kept = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
        run.run(choice, c.beforeStart);
        TQExportCanvas &canvas = *run.document->canvas();
        EXPECT_EQ(canvas.exportOutcome(), TQExportOutcome::Failed) << c.what;
        EXPECT_TRUE(canvas.exportError().localizedDescription().contains(QString::fromUtf8(c.message)))
            << c.what << ": " << canvas.exportError().localizedDescription().toStdString();
        EXPECT_FALSE(canvas.exportError().localizedDescription().isEmpty()) << c.what;
        EXPECT_EQ(run.document->exitStatus(), TQMovieExportDocument::kExportFailedStatus) << c.what;
        EXPECT_EQ(run.destinationBytes(), kUsersFile) << c.what << ": the user's file survives";
        QFile after(target);
        EXPECT_EQ(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), kept) << c.what;
    }
}

} // namespace
} // namespace tq

namespace tq {
namespace {

using namespace tq::test;

// A frame that does not come within the wait ends the export as a failure, saying why: the
// user's file stays and the exit status is that of an export that wrote nothing (a stop by the
// user keeps its own, above).
TEST(ExportRun, AFrameThatDoesNotComeInTimeFailsTheExport)
{
    Export run;
    run.open({.duration = 2, .framesPerSecond = 10, .movieClip = true});
    run.putUsersFile();
    run.run(choiceFor(run.destination), [](TQExportCanvas &canvas) {
        canvas.setRenderingSuspended(true);
        canvas.setFrameWaitSeconds(0.2);
    });
    TQExportCanvas &canvas = *run.document->canvas();
    EXPECT_EQ(canvas.exportOutcome(), TQExportOutcome::Failed);
    EXPECT_EQ(canvas.exportError().localizedDescription(), QStringLiteral("Timeout error when waiting for sample data"));
    EXPECT_EQ(run.document->exitStatus(), TQMovieExportDocument::kExportFailedStatus);
    EXPECT_EQ(run.destinationBytes(), kUsersFile) << "the user's file survives";
}

// A destination that stays busy is written again every second at most ten times; Escape while
// waiting ends the retries at once, and the movie as exported (without chapters) is put in place.
TEST(ExportRun, EscapeEndsTheRetriesOfABusyDestination)
{
    Export run;
    run.open({.duration = 1, .framesPerSecond = 10, .chapters = {{0.5, QStringLiteral("Half")}}});
    int writes = 0;
    run.run(choiceFor(run.destination), [&](TQExportCanvas &canvas) {
        canvas.setFlattenWriter([&](const QString &, const QString &destination, const std::vector<Chapter> &, Error *error, const RemuxProgress &) {
            ++writes;
            // Pressed while the first write fails: the key waits in the queue for the retry's wait.
            QCoreApplication::postEvent(run.document->window(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            setMediaError(error, ResultCode::FileBusy, QStringLiteral("The file “%1” is busy").arg(destination));
            return int16_t(ResultCode::FileBusy);
        });
    });
    EXPECT_EQ(writes, 1) << "no write after Escape";
    TQExportCanvas &canvas = *run.document->canvas();
    EXPECT_EQ(canvas.exportOutcome(), TQExportOutcome::Written);
    EXPECT_TRUE(canvas.exportError().localizedDescription().contains(QStringLiteral("without its chapters")))
        << canvas.exportError().localizedDescription().toStdString();
    const MovieFacts facts = readMovie(run.destination);
    EXPECT_EQ(facts.video.packets, 10) << "the movie as exported";
    EXPECT_TRUE(facts.chapters.empty());
}

// What the export replaces or holds is told in the window, as well as on stderr: a scene rate
// of 0 exported at 30 frames a second, a clip whose movie ends early.
TEST(ExportRun, WarningsAreShownInTheExportWindow)
{
    Export run;
    const QString shortMovie = writeClipMovie(run.folder.filePath(QStringLiteral("short.mov")), 1.0);
    run.open({.duration = 2, .framesPerSecond = 0, .movieClip = true, .clipMovie = shortMovie});
    bool shown = false;
    run.run(choiceFor(run.destination), {}, [&](TQMovieExportDocument &document) {
        auto *field = document.window()->findChild<QWidget *>(QStringLiteral("warningField"));
        shown = field && field->isVisible();
    });
    EXPECT_TRUE(shown) << "the warnings are in the window while it exports";
    const QString warnings = run.document->warningMessage();
    EXPECT_TRUE(warnings.contains(QStringLiteral("the movie has 30 frames a second"))) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(QStringLiteral("The clip “short.mov” needs its movie up to 2.00 s, but the movie ends at 1.00 s")))
        << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(QStringLiteral("held from 1.00 s to 2.00 s"))) << warnings.toStdString();
    EXPECT_EQ(run.document->canvas()->exportOutcome(), TQExportOutcome::Written);
}

// After the movie is written: chapters that cannot be added leave the movie without them (a
// warning, a success); a movie that cannot be put at the destination fails, and whatever is
// at the destination stays.
TEST(ExportRun, AMovieThatCannotBeFinishedIsNeverReportedAsWritten)
{
    // Matroska is written but never flattened: its chapter step fails.
    ExportComponentInfo unflattened = ExportComponentRegistry::find(mpeg4Component()).front();
    unflattened.description.subtype = fourCharCode("tMKV");
    unflattened.muxer = QStringLiteral("matroska");
    unflattened.fileExtensions = {QStringLiteral("mkv")};
    ExportComponentRegistry::registerComponent(unflattened);
    const struct {
        const char *what;
        ComponentDescription component;
        bool destinationTaken;   // a folder appears at the destination while the export runs
        TQExportOutcome outcome;
        const char *message;
    } cases[] = {
        {"chapters that cannot be added", unflattened.description, false, TQExportOutcome::Written, "without its chapters"},
        {"a destination that cannot be replaced", mpeg4Component(), true, TQExportOutcome::Failed, "cannot be put at"},
        {"both", unflattened.description, true, TQExportOutcome::Failed, "cannot be put at"},
    };
    for (const auto &c : cases) {
        Export run;
        run.destination = run.folder.filePath(c.component == mpeg4Component() ? QStringLiteral("out.mp4") : QStringLiteral("out.mkv"));
        run.open({.duration = 1, .framesPerSecond = 10, .chapters = {{0.5, QStringLiteral("Half")}}});
        run.run(choiceFor(run.destination, c.component), {}, [&](TQMovieExportDocument &) {
            if (c.destinationTaken) {
                ASSERT_TRUE(QDir().mkpath(QDir(run.destination).filePath(QStringLiteral("kept"))));
            }
        });
        TQExportCanvas &canvas = *run.document->canvas();
        EXPECT_EQ(canvas.exportOutcome(), c.outcome) << c.what;
        EXPECT_TRUE(canvas.exportError().localizedDescription().contains(QString::fromUtf8(c.message)))
            << c.what << ": " << canvas.exportError().localizedDescription().toStdString();
        EXPECT_FALSE(canvas.exportError().localizedDescription().contains(TQExportDestination::kFolderPrefix))
            << c.what << ": the private folder means nothing to the user";
        EXPECT_EQ(run.document->exitStatus(), c.outcome == TQExportOutcome::Written ? TQMovieExportDocument::kExportSucceededStatus
                                                                                    : TQMovieExportDocument::kExportFailedStatus)
            << c.what;
        if (c.destinationTaken) {
            EXPECT_TRUE(QFileInfo::exists(QDir(run.destination).filePath(QStringLiteral("kept")))) << c.what;
        } else {
            const MovieFacts facts = readMovie(run.destination);
            EXPECT_EQ(facts.video.packets, 10) << c.what << ": the movie as written is in place";
        }
    }
}

} // namespace
} // namespace tq

namespace tq {
namespace {

using namespace tq::test;

// The first frame of a movie as ffmpeg decodes it (following the file's colour tags), as
// r, g, b rows.
QImage frameDecodedByFFmpeg(const QString &path, const QSize &size)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                            QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                                            QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                                            QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(kExportWaitMilliseconds))
        return {};
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    if (bytes.size() != size.width() * size.height() * 3)
        return {};
    QImage image(size, QImage::Format_RGB888);
    for (int row = 0; row < size.height(); ++row)
        std::memcpy(image.scanLine(row), bytes.constData() + size_t(row) * size.width() * 3, size_t(size.width()) * 3);
    return image;
}

// High-definition pictures are encoded and tagged BT.709, smaller ones BT.601: decoded by ffmpeg
// and by our own movie layer, the colours are those the canvas shows.
TEST(ExportRun, ColoursSurviveTheExportAtEverySize)
{
    const Color patches[] = {Color(0.1, 0.84, 0.2, 1), Color(0.9, 0.2, 0.6, 1), Color(0.2, 0.3, 0.9, 1)};
    const struct {
        int width, height;
        AVColorSpace matrix;
        AVColorPrimaries primaries;
        AVColorTransferCharacteristic transfer;
    } sizes[] = {
        {1920, 1080, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709},
        {640, 360, AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M},
    };
    for (const auto &size : sizes) {
        for (const Color &patch : patches) {
            Export run;
            run.open({.width = size.width, .height = size.height, .duration = 0.2, .framesPerSecond = 10, .background = patch});
            run.run(choiceFor(run.destination));
            TQExportCanvas &canvas = *run.document->canvas();
            ASSERT_EQ(canvas.exportOutcome(), TQExportOutcome::Written) << canvas.exportError().localizedDescription().toStdString();
            const MovieFacts facts = readMovie(run.destination);
            EXPECT_EQ(facts.video.matrix, size.matrix) << size.height;
            EXPECT_EQ(facts.video.primaries, size.primaries) << size.height;
            EXPECT_EQ(facts.video.transfer, size.transfer) << size.height;
            EXPECT_EQ(facts.video.range, AVCOL_RANGE_MPEG) << size.height;

            canvas.scene()->setTime(0);
            const QImage expected = canvas.bitmapOfCurrentFrameWithSize(Size(size.width, size.height));
            const QImage byFFmpeg = frameDecodedByFFmpeg(run.destination, QSize(size.width, size.height));
            ASSERT_FALSE(byFFmpeg.isNull()) << size.height;
            EXPECT_LT(meanDifference(byFFmpeg, expected), 3.0) << size.height << " lines, decoded by ffmpeg";
            Error error;
            std::unique_ptr<Movie> movie = Movie::openFile(run.destination, &error);
            ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
            const std::optional<VideoFrame> ours = movie->frameImageAtTime(0, QSize(), &error);
            ASSERT_TRUE(ours) << error.localizedDescription().toStdString();
            EXPECT_LT(meanDifference(ours->image(), expected), 3.0) << size.height << " lines, decoded by our movie layer";
        }
    }
}

} // namespace
} // namespace tq

namespace tq {
namespace {

using namespace tq::test;

// A frame longer than what is left of the scene ends with the scene, and so does the last
// chapter: an 8 s scene at 0.002 frames a second is an 8 s movie, not one of 500 s.
TEST(ExportRun, TheLastFrameAndChapterEndWithTheScene)
{
    const struct {
        double framesPerSecond;
        int64_t frames;
    } rates[] = {{0.002, 1}, {0.3, 3}, {29.97, 240}};
    for (const auto &rate : rates) {
        Export run;
        run.open({.duration = 8, .framesPerSecond = rate.framesPerSecond, .movieClip = true,
                  .chapters = {{0, QStringLiteral("One")}, {5, QStringLiteral("Two")}}});
        run.run(choiceFor(run.destination));
        TQExportCanvas &canvas = *run.document->canvas();
        ASSERT_EQ(canvas.exportOutcome(), TQExportOutcome::Written) << canvas.exportError().localizedDescription().toStdString();
        const MovieFacts facts = readMovie(run.destination);
        EXPECT_EQ(facts.video.packets, rate.frames) << rate.framesPerSecond;
        EXPECT_NEAR(facts.video.duration, 8, 0.01) << rate.framesPerSecond;
        EXPECT_NEAR(facts.duration, 8, 0.05) << rate.framesPerSecond;
        ASSERT_EQ(facts.chapters.size(), 2u) << rate.framesPerSecond;
        EXPECT_NEAR(facts.lastChapterEnd, 8, 0.05) << rate.framesPerSecond;
        // The first frame shows the scene's start, however long it lasts.
        Error error;
        std::unique_ptr<Movie> movie = Movie::openFile(run.destination, &error);
        ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
        const std::optional<VideoFrame> first = movie->frameImageAtTime(0, QSize(), &error);
        ASSERT_TRUE(first) << error.localizedDescription().toStdString();
        canvas.scene()->setTime(0);
        EXPECT_LT(meanDifference(first->image(), canvas.bitmapOfCurrentFrameWithSize(Size(320, 180))), 6.0) << rate.framesPerSecond;
    }
}

// Two clips one after the other on a track of a 320 x 180 scene at 10 fps, each shown at its
// movie's size in the lower left corner: (movie path, start, duration).
QString saveClipsDocument(const QString &folder, double seconds, const std::vector<std::tuple<QString, double, double>> &clips)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clips.scenira"));
    TQBasicMovieDocument document;
    EXPECT_TRUE(document.initWithType(kSceniraMovieDocumentType));
    TQScene *scene = document.scene();
    scene->setWidth(320);
    scene->setHeight(180);
    scene->setFramesPerSecond(10);
    scene->setBackgroundColor(QVariant::fromValue(Color(1, 0, 0, 1)));
    ManagedObjectContext *context = document.managedObjectContext();
    auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject(QStringLiteral("GraphicsTrack")));
    scene->addObjectForKey(track, QStringLiteral("graphicTracks"));
    for (const auto &[movie, start, duration] : clips) {
        auto *clip = qobject_cast<TQMovieClip *>(context->insertNewObject(QStringLiteral("MovieClip")));
        clip->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(movie).toString(), context));
        clip->setTrack(track);
        clip->setStartTime(start, 0);
        clip->setDuration(duration);
    }
    scene->setDuration(seconds);
    Error error;
    EXPECT_TRUE(document.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::SaveAs, &error))
        << error.localizedDescription().toStdString();
    return path;
}

// An export decodes each source frame once: every clip's movie is opened once and read forward
// without a seek, also where a clip outlasts its movie and shows the last frame on; the frames
// written are the exact ones (the grey level of a clip's frame tells its index).
TEST(ExportRun, DecodesEachSourceFrameOnceReadingEveryClipForward)
{
    Export run;
    const QString first = writeClipMovie(run.folder.filePath(QStringLiteral("first.mov")), 4);    // 40 frames
    const QString second = writeClipMovie(run.folder.filePath(QStringLiteral("second.mov")), 5);  // 50 frames
    Error error;
    ASSERT_TRUE(run.document->readFromURL(QUrl::fromLocalFile(saveClipsDocument(run.folder.path(), 10, {{first, 0, 5}, {second, 5, 5}})),
                                          kSceniraMovieDocumentType, &error))
        << error.localizedDescription().toStdString();
    const int64_t packetsBefore = media::VideoDecoder::packetsDecoded();
    const int64_t seeksBefore = media::VideoDecoder::seeksAfterDecoding();
    run.run(choiceFor(run.destination));
    TQExportCanvas &canvas = *run.document->canvas();
    ASSERT_EQ(canvas.exportOutcome(), TQExportOutcome::Written) << canvas.exportError().localizedDescription().toStdString();
    EXPECT_EQ(media::VideoDecoder::decodersOpenedOn(first), 1);
    EXPECT_EQ(media::VideoDecoder::decodersOpenedOn(second), 1);
    // Each movie is opened once for its attributes and frames (the reader takes over what the
    // movie opened) and once for its sound.
    EXPECT_EQ(media::FormatInput::opensOf(first), 2);
    EXPECT_EQ(media::FormatInput::opensOf(second), 2);
    EXPECT_EQ(media::VideoDecoder::seeksAfterDecoding() - seeksBefore, 0) << "each clip is read forward";
    EXPECT_EQ(media::VideoDecoder::packetsDecoded() - packetsBefore, 90) << "each of the 40 + 50 source frames is decoded once";

    std::unique_ptr<Movie> movie = Movie::openFile(run.destination, &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    const struct {
        double seconds;
        int index; // of the clip's frame shown
    } shown[] = {{0.0, 0}, {1.3, 13}, {3.9, 39}, {4.5, 39}, {4.9, 39}, {5.0, 0}, {7.2, 22}, {9.9, 49}};
    for (const auto &s : shown) {
        const std::optional<VideoFrame> written = movie->frameImageAtTime(s.seconds, QSize(), &error);
        ASSERT_TRUE(written) << error.localizedDescription().toStdString();
        const QColor middle = written->image().pixelColor(80, 180 - 60);
        EXPECT_EQ(testmedia::frameIndexOfGrey(middle.green()), s.index % kGreyLevels) << "at " << s.seconds << " s: " << middle.name().toStdString();
    }
}

} // namespace
} // namespace tq

namespace tq {
namespace {

using namespace tq::test;

// The sound of a movie as ffmpeg decodes it: mono float samples at 48 kHz.
std::vector<float> soundDecodedByFFmpeg(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                            QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                                            QStringLiteral("48000"), QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(kExportWaitMilliseconds))
        return {};
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

float peak(const std::vector<float> &samples, size_t from, size_t count)
{
    float result = 0;
    for (size_t i = from; i < std::min(samples.size(), from + count); ++i)
        result = std::max(result, std::abs(samples[i]));
    return result;
}

// A clip's sound starts at full level from its first sample, whether its movie holds PCM or
// AAC (whose decoder primes itself with samples that are not the clip's).
TEST(ExportRun, AClipsSoundStartsAtItsFirstSample)
{
    for (const QString &codec : {QStringLiteral("pcm_s16le"), QStringLiteral("aac")}) {
        Export run;
        run.destination = run.folder.filePath(QStringLiteral("out.mov"));
        run.open({.duration = 1, .framesPerSecond = 10, .movieClip = true, .clipSoundCodec = codec});
        run.run(choiceFor(run.destination, quickTimeComponent(), [](ExportSettings &s) { s.soundFormat = kSoundFormatPCM; }));
        ASSERT_EQ(run.document->canvas()->exportOutcome(), TQExportOutcome::Written) << codec.toStdString();
        const std::vector<float> sound = soundDecodedByFFmpeg(run.destination);
        ASSERT_GT(sound.size(), 24000u) << codec.toStdString();
        const float steady = peak(sound, 12000, 4800);
        ASSERT_GT(steady, 0.2f) << codec.toStdString();
        // 440 Hz: every 2.5 ms holds a whole period; AAC may overshoot a little, never fade.
        for (size_t window = 0; window < 8; ++window)
            EXPECT_GT(peak(sound, window * 120, 120), 0.85f * steady)
                << codec.toStdString() << ": " << window * 2.5 << " ms into the movie";
    }
}

// A half-transparent track over another that covers a black scene, composited with each
// operation the track's picker offers: the frames the export renders, and the movie it writes
// with multiply, show the operation's definition where the track lies and the track behind it
// where it is clear (multiply once turned that black).
TEST(ExportRun, EveryCompositeOperationLaysATrackOverTheSceneBehindIt)
{
    constexpr int kW = 320, kH = 180;
    // 8-bit straight colours as the pictures store them.
    const QColor front(230, 77, 153, 128), behind(51, 128, 204, 255);
    const auto png = [](QColor colour, int coveredWidth) {
        QImage picture(kW, kH, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < coveredWidth; ++x)
                picture.setPixelColor(x, y, colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(picture.save(&buffer, "PNG"));
        return bytes;
    };
    const QByteArray frontBytes = png(front, kW / 2), behindBytes = png(behind, kW);
    const auto addTracks = [&](TQScene &scene, ManagedObjectContext &context) {
        int layer = 0;
        for (const QByteArray *bytes : {&frontBytes, &behindBytes}) {
            auto *track = qobject_cast<TQGraphicsTrack *>(context.insertNewObject(QStringLiteral("GraphicsTrack")));
            track->setLayer(float(layer++));
            track->setName(bytes == &frontBytes ? QStringLiteral("Front") : QStringLiteral("Behind"));
            if (bytes == &frontBytes)
                track->setCompositeFilterName(QStringLiteral("CIMultiplyCompositing"));
            scene.addObjectForKey(track, QStringLiteral("graphicTracks"));
            auto *media = qobject_cast<TQImageMediaData *>(context.insertNewObject(QStringLiteral("ImageMediaData")));
            media->setData(*bytes);
            auto *image = qobject_cast<TQImage *>(context.insertNewObject(QStringLiteral("Image")));
            image->setMediaData(media);
            image->setTrack(track);
            image->setStartTime(0, 0);
            image->setDuration(0.2);
        }
    };
    Export run;
    run.open({.width = kW, .height = kH, .duration = 0.2, .framesPerSecond = 10, .background = Color(0, 0, 0, 1), .addGraphics = addTracks});
    run.run(choiceFor(run.destination));
    TQExportCanvas &canvas = *run.document->canvas();
    ASSERT_EQ(canvas.exportOutcome(), TQExportOutcome::Written) << canvas.exportError().localizedDescription().toStdString();

    const auto held = [](QColor c) { return test::heldColour(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())); };
    const auto expected = [&](const QString &name, bool covered) {
        const test::CompositePixel source = covered ? held(front) : test::CompositePixel{0, 0, 0, 0};
        return test::shownColour(test::compositeDefinitions().at(name)(source, held(behind)), {0, 0, 0});
    };
    // The mean of a block around a point of a frame whose top row comes first, 0 to 255.
    const auto meanAround = [](const QImage &frame, QPoint at) {
        const QImage f = frame.convertToFormat(QImage::Format_RGBA8888);
        std::array<double, 3> sum{};
        int n = 0;
        for (int y = at.y() - 8; y <= at.y() + 8; ++y)
            for (int x = at.x() - 8; x <= at.x() + 8; ++x, ++n)
                for (int c = 0; c < 3; ++c)
                    sum[size_t(c)] += f.constScanLine(y)[4 * x + c];
        return std::array<double, 3>{sum[0] / n, sum[1] / n, sum[2] / n};
    };
    const QPoint coveredPoint(kW / 4, kH / 2), clearPoint(3 * kW / 4, kH / 2);
    const auto check = [&](const QImage &frame, const QString &name, double tolerance, const char *what) {
        for (const auto &[point, covered] : {std::pair{coveredPoint, true}, std::pair{clearPoint, false}}) {
            const std::array<double, 3> got = meanAround(frame, point);
            const std::array<float, 3> want = expected(name, covered);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[size_t(c)], want[size_t(c)] * 255, tolerance)
                    << what << " " << name.toStdString() << (covered ? " under the track" : " beside it") << ", channel " << c;
        }
    };

    // The written movie, multiply.
    Error error;
    std::unique_ptr<Movie> movie = Movie::openFile(run.destination, &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    const std::optional<VideoFrame> written = movie->frameImageAtTime(0, QSize(), &error);
    ASSERT_TRUE(written) << error.localizedDescription().toStdString();
    check(written->image(), QStringLiteral("CIMultiplyCompositing"), 6, "the written movie");

    // The export canvas's frames, every operation.
    TQGraphicsTrack *frontTrack = nullptr;
    for (ManagedObject *o : canvas.scene()->sortedGraphicTracks())
        if (auto *t = qobject_cast<TQGraphicsTrack *>(o); t && t->name() == QLatin1String("Front"))
            frontTrack = t;
    ASSERT_NE(frontTrack, nullptr);
    canvas.scene()->setTime(0);
    for (const QString &name : Filter::filterNamesInCategory(kCICategoryCompositeOperation)) {
        ASSERT_TRUE(test::compositeDefinitions().count(name)) << name.toStdString();
        frontTrack->setCompositeFilterName(name);
        const QImage frame = canvas.bitmapOfCurrentFrameWithSize(Size(kW, kH));
        ASSERT_FALSE(frame.isNull()) << name.toStdString();
        check(frame, name, 2.5, "the export canvas");
    }
}

} // namespace
} // namespace tq
