// The sound envelope, made from small movies written by the test.
#include "Classes/preview/TQAudioGrapher.h"
#include "Platform/Base/BackgroundWork.h"
#include "Platform/Base/MainThread.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/TestMedia.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using namespace tq;

namespace {

class AudioGrapherTest : public ::testing::Test {
protected:
    std::unique_ptr<Movie> soundMovie(double seconds, double amplitude = 0.5, int rate = 8000)
    {
        testmedia::Options options;
        options.videoCodec.clear();
        options.audioSeconds = seconds;
        options.amplitude = amplitude;
        options.sampleRate = rate;
        options.toneHz = 400;
        const QString path = myFolder.filePath(QStringLiteral("tone%1.mov").arg(++myCount));
        tq::Error error;
        EXPECT_TRUE(testmedia::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
        return Movie::openFile(path);
    }
    // Waits for the grapher's finish notice and answers how many were posted.
    int finishNotices(const std::shared_ptr<TQAudioGrapher> &grapher)
    {
        int notices = 0;
        const auto id = NotificationCenter::defaultCenter().addObserver(kAudioGrapherDidFinishNotification, grapher.get(), [&](const auto &) {
            EXPECT_TRUE(isMainThread());
            ++notices;
        });
        EXPECT_TRUE(testmedia::waitUntil([&] { return notices > 0; }, 30000));
        testmedia::waitUntil([] { return false; }, 300);   // a second notice would arrive meanwhile
        NotificationCenter::defaultCenter().removeObserver(id);
        return notices;
    }
    QTemporaryDir myFolder;
    int myCount = 0;
};

} // namespace

TEST_F(AudioGrapherTest, TheSpanIsShortenedToTheMovie)
{
    auto twelveAndAHalf = soundMovie(12.5);
    auto twelve = soundMovie(12);
    ASSERT_TRUE(twelveAndAHalf && twelve);
    const struct {
        Movie *movie;
        double start, duration;
        double expectedDuration;
        int bytes;   // -1: no grapher
    } cases[] = {
        {twelveAndAHalf.get(), 0, 10000, 12.5, 500},
        {twelve.get(), 10, 5, 2, 80},
        {twelve.get(), 11.995, 5, 0, -1},
    };
    for (const auto &c : cases) {
        auto grapher = TQAudioGrapher::create(*c.movie, c.start, c.duration);
        if (c.bytes < 0) {
            EXPECT_FALSE(grapher);
            continue;
        }
        ASSERT_TRUE(grapher);
        EXPECT_NEAR(grapher->duration(), c.expectedDuration, 1e-3);
        EXPECT_EQ(grapher->audioData().size(), c.bytes);
        EXPECT_EQ(finishNotices(grapher), 1);
    }
}

TEST_F(AudioGrapherTest, EveryValueOfASteadyToneIsItsPeakAcrossBuffers)
{
    // 5 s at 8 kHz: five buffers of 8192 frames, whose runs straddle the buffers' ends.
    auto movie = soundMovie(5, 0.5);
    ASSERT_TRUE(movie);
    auto grapher = TQAudioGrapher::create(*movie, 0, 10000);
    ASSERT_TRUE(grapher);
    EXPECT_EQ(finishNotices(grapher), 1);
    EXPECT_TRUE(grapher->isDone());
    const QByteArray envelope = grapher->audioData();
    ASSERT_EQ(envelope.size(), 200);
    // The tone's peak 0.5 is sample 64, the value twice that; the encoder's edges may be softer.
    for (int i = 1; i < envelope.size() - 1; ++i)
        EXPECT_NEAR(uchar(envelope[i]), 128, 4) << "value " << i;
}

TEST_F(AudioGrapherTest, AnAbortedGrapherStopsAndTellsOnce)
{
    auto movie = soundMovie(30);
    ASSERT_TRUE(movie);
    auto grapher = TQAudioGrapher::create(*movie, 0, 10000);
    ASSERT_TRUE(grapher);
    grapher->abort();
    EXPECT_TRUE(grapher->isDone());
    EXPECT_EQ(finishNotices(grapher), 1);
}

TEST_F(AudioGrapherTest, AMovieWithoutSoundIsDoneAndSilent)
{
    testmedia::Options options;
    options.audioCodec.clear();
    options.frames = 20;
    const QString path = myFolder.filePath(QStringLiteral("silent.mov"));
    ASSERT_TRUE(testmedia::writeMovie(path, options));
    auto movie = Movie::openFile(path);
    ASSERT_TRUE(movie);
    auto grapher = TQAudioGrapher::create(*movie, 0, 10000);
    ASSERT_TRUE(grapher);
    EXPECT_EQ(finishNotices(grapher), 1);
    EXPECT_TRUE(grapher->isDone());
    EXPECT_EQ(grapher->audioData(), QByteArray(80, '\0'));
}

TEST(AudioGrapherPath, SegmentsTakeTheLoudestValueOfTheirSpan)
{
    QByteArray envelope(400, '\0');
    for (int i = 0; i < 400; ++i)
        envelope[i] = char(i % 10 == 3 ? 250 : i % 200);
    auto grapher = TQAudioGrapher::withAudioData(envelope, 0, 10);
    EXPECT_TRUE(grapher->isDone());

    // 1 s in 4 segments: 10 values each, peak at the value ending in 3.
    QPainterPath path = grapher->path(0, 1, 4);
    ASSERT_EQ(path.elementCount(), 1 + 4 + 1 + 1);
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(path.elementAt(1 + k).x, k / 4.0);
        EXPECT_DOUBLE_EQ(path.elementAt(1 + k).y, 250 / 255.0);
    }
    // 1 s in 100 segments: fewer than one value each, so one segment a value.
    path = grapher->path(1, 1, 100);
    EXPECT_EQ(path.elementCount(), 1 + 40 + 1 + 1);
    EXPECT_DOUBLE_EQ(path.elementAt(1).y, 40 / 255.0);
    // Mapped by the transform.
    const QTransform scale = QTransform::fromScale(100, 50);
    path = grapher->path(0, 1, 4, &scale);
    EXPECT_DOUBLE_EQ(path.elementAt(2).x, 25);
    EXPECT_TRUE(grapher->path(0, 0.0005, 4).isEmpty());
}

TEST_F(AudioGrapherTest, ManyEnvelopesShareTheEnvelopeQueuesThreads)
{
    // Every grapher is one operation on the shared queue: a dozen at once add at most the
    // queue's threads to the process, not a reader and reducers each.
    const auto threads = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Threads:"))
                return line.mid(8).trimmed().toInt();
        return -1;
    };
    std::vector<std::unique_ptr<Movie>> movies;
    for (int i = 0; i < 12; ++i)
        movies.push_back(soundMovie(20));
    // The queue's threads are made once, on first use.
    auto warmUp = TQAudioGrapher::create(*movies.front(), 0, 10000);
    ASSERT_TRUE(testmedia::waitUntil([&] { return warmUp->isDone(); }, 30000));
    const int before = threads();
    ASSERT_GT(before, 0);
    std::vector<std::shared_ptr<TQAudioGrapher>> graphers;
    for (const auto &movie : movies)
        graphers.push_back(TQAudioGrapher::create(*movie, 0, 10000));
    int most = before;
    ASSERT_TRUE(testmedia::waitUntil([&] {
        most = std::max(most, threads());
        return std::all_of(graphers.begin(), graphers.end(), [](const auto &g) { return g->isDone(); });
    }, 60000));
    EXPECT_LE(most - before, background::concurrentOperationLimit(BackgroundWorkKind::Envelopes));
    for (const auto &grapher : graphers)
        EXPECT_NEAR(uchar(grapher->audioData().at(40)), 128, 4) << "the envelopes are whole";
}
