#include "Platform/Media/Player.h"
#include "Platform/Media/VideoDecoder.h"
#include "TestMedia.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

using namespace tq;
namespace test = tq::testmedia;

namespace {

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::Options options;
        options.frames = 20; // 2 s at 10 fps with a 440 Hz tone
        const QString path = folder.filePath(QStringLiteral("play.mov"));
        Error error;
        ASSERT_TRUE(test::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
        movie = Movie::openFile(path, &error);
        ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    }

    // Updates the player until the sink has shown the frame with this index.
    bool shows(Player &player, int index)
    {
        return test::waitUntil([&] {
            player.update();
            return lastIndex == index;
        }, 5000);
    }

    // Updates the player until its preroll is over and its clock runs.
    static bool started(Player &player)
    {
        return test::waitUntil([&] {
            player.update();
            return !player.isPrerolling();
        }, 5000);
    }

    // The onsets of the clicks a started player plays over seconds, its sound taken in pieces as a
    // device takes them, each once the sound threads have had time to fill.
    static std::vector<double> clicksHeard(ManualClock &clock, SoundOutput &output, double seconds)
    {
        constexpr int kPiece = 2400;   // 50 ms, well within the quarter second the sound threads fill ahead
        std::vector<float> heard, piece(size_t(kPiece) * SoundOutput::kChannels);
        while (heard.size() < size_t(seconds * SoundOutput::kSampleRate) * SoundOutput::kChannels) {
            clock.advance(double(kPiece) / SoundOutput::kSampleRate);
            test::waitUntil([] { return false; }, 50);
            output.render(piece.data(), kPiece);
            heard.insert(heard.end(), piece.begin(), piece.end());
        }
        return test::clickOnsets(heard.data(), int64_t(heard.size() / SoundOutput::kChannels), SoundOutput::kChannels,
                                 SoundOutput::kSampleRate);
    }

    void collectFrames(Player &player)
    {
        player.setFrameSink([this](const VideoFrame &frame) {
            lastIndex = test::frameIndexOfGrey(frame.pixel(frame.width() / 2, frame.height() / 2)[0]);
            ++frameCount;
        });
    }

    QTemporaryDir folder;
    std::unique_ptr<Movie> movie;
    int lastIndex = -1;
    int frameCount = 0;
};

float peakOf(const std::vector<float> &samples)
{
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

} // namespace

TEST_F(PlayerTest, AnInjectedClockDrivesTimeRateAndFrames)
{
    auto clock = std::make_shared<ManualClock>();
    auto output = SoundOutput::createDetached();
    Player player(*movie, clock, output.get());
    collectFrames(player);
    std::vector<double> rates;
    int ends = 0;
    QObject::connect(&player, &Player::rateChanged, [&](double rate) { rates.push_back(rate); });
    QObject::connect(&player, &Player::reachedEnd, [&] { ++ends; });

    EXPECT_TRUE(shows(player, 0)); // the first picture comes without playing
    player.play();
    ASSERT_TRUE(started(player));
    clock->advance(0.35);
    EXPECT_DOUBLE_EQ(player.currentSeconds(), 0.35);
    EXPECT_TRUE(shows(player, 3));
    player.setRate(2.0); // the sound is decoded again at the new tempo
    ASSERT_TRUE(started(player));
    clock->advance(0.1);
    EXPECT_NEAR(player.currentSeconds(), 0.55, 1e-9);
    EXPECT_TRUE(shows(player, 5));

    player.setRate(100);
    EXPECT_DOUBLE_EQ(player.rate(), Player::kMaximumRate);
    player.setRate(0.001);
    EXPECT_DOUBLE_EQ(player.rate(), Player::kMinimumRate);
    player.stop();
    const double stopped = player.currentSeconds();
    clock->advance(3.0);
    EXPECT_DOUBLE_EQ(player.currentSeconds(), stopped);
    EXPECT_EQ(rates, (std::vector<double>{1.0, 2.0, Player::kMaximumRate, Player::kMinimumRate, 0.0}));

    player.setCurrentTime(0.95); // scrubbing while stopped shows the frame there
    EXPECT_TRUE(shows(player, 9));
    player.setCurrentTime(0.0);
    EXPECT_TRUE(shows(player, 0));

    // Playing frame by frame: every frame shows once, none late or dropped.
    player.play();
    ASSERT_TRUE(started(player));
    frameCount = 0;
    for (int index = 1; index < 12; ++index) {
        clock->advance(0.1);
        EXPECT_TRUE(shows(player, index));
    }
    EXPECT_EQ(frameCount, 11);
    const Player::Statistics statistics = player.statistics();
    EXPECT_EQ(statistics.presentedFrames, 11);
    EXPECT_EQ(statistics.lateFrames, 0);
    EXPECT_EQ(statistics.droppedFrames, 0);

    clock->advance(10.0);
    player.update();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(player.rate(), 0.0);
    EXPECT_DOUBLE_EQ(player.currentSeconds(), movie->duration().seconds());
    player.update();
    EXPECT_EQ(ends, 1);
}

TEST_F(PlayerTest, StepsForwardDecodeOnAndOnlyStepsBackOrFarSeek)
{
    // One keyframe: a seek anywhere decodes again from the first frame.
    test::Options options;
    options.frames = 40;
    options.gop = 40;
    options.audioCodec.clear();
    const QString path = folder.filePath(QStringLiteral("steps.mov"));
    Error error;
    ASSERT_TRUE(test::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
    const auto steps = Movie::openFile(path, &error);
    ASSERT_TRUE(steps);
    const int64_t packetsBefore = media::VideoDecoder::packetsDecoded();
    Player player(*steps, std::make_shared<ManualClock>(), SoundOutput::createDetached().get());
    collectFrames(player);
    ASSERT_TRUE(shows(player, 0));
    for (int index = 1; index <= 30; ++index) {
        player.setCurrentTime(index * 0.1);
        ASSERT_TRUE(shows(player, index % 12)) << "step to frame " << index;
    }
    // Every step forward took its frame from the queue or decoded on: no packet twice.
    EXPECT_LE(media::VideoDecoder::packetsDecoded() - packetsBefore, options.frames);

    struct Step {
        double seconds;
        int frame;
    };
    for (const Step &step : {Step{1.05, 10}, Step{1.15, 11}, Step{1.25, 12}, Step{3.5, 35}, Step{3.95, 39}, Step{0.0, 0}}) {
        player.setCurrentTime(step.seconds);
        EXPECT_TRUE(shows(player, step.frame % 12)) << "at " << step.seconds << " s";
    }
}

TEST_F(PlayerTest, TheClockAndTheSoundWaitForTheFirstPictureAndSound)
{
    auto clock = std::make_shared<ManualClock>();
    auto output = SoundOutput::createDetached();
    Player player(*movie, clock, output.get());
    collectFrames(player);
    player.play(); // before the decoders have even opened the movie
    EXPECT_TRUE(player.isPrerolling());
    std::vector<float> mix(2400 * SoundOutput::kChannels);
    clock->advance(0.5); // decoding is slow: the clock must not run meanwhile
    output->render(mix.data(), 2400);
    EXPECT_EQ(peakOf(mix), 0.0f);
    EXPECT_DOUBLE_EQ(player.currentSeconds(), 0.0);

    ASSERT_TRUE(started(player));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_DOUBLE_EQ(player.currentSeconds(), 0.0); // the clock starts with the first picture
    EXPECT_EQ(lastIndex, 0);
    output->render(mix.data(), 480);
    EXPECT_GT(peakOf(std::vector<float>(mix.begin(), mix.begin() + 960)), 0.3f); // and the sound with it
    clock->advance(0.3);
    EXPECT_DOUBLE_EQ(player.currentSeconds(), 0.3);
    EXPECT_TRUE(shows(player, 3));

    // A seek while playing prerolls again from the new position.
    player.setCurrentTime(1.0);
    EXPECT_TRUE(player.isPrerolling() || player.currentSeconds() == 1.0);
    clock->advance(0.2);
    ASSERT_TRUE(started(player));
    EXPECT_TRUE(shows(player, 10));
    clock->advance(0.1);
    EXPECT_DOUBLE_EQ(player.currentSeconds(), 1.1);
}

TEST_F(PlayerTest, PlayersMixIntoOneOutputWithVolumeMuteAndPitchKept)
{
    auto clock = std::make_shared<ManualClock>();
    auto output = SoundOutput::createDetached();
    Player first(*movie, clock, output.get());
    first.play();
    ASSERT_TRUE(started(first));
    // The sound threads fill a quarter second ahead; each render takes 50 ms of it.
    auto settle = [] { test::waitUntil([] { return false; }, 100); };
    std::vector<float> mix(2400 * SoundOutput::kChannels);
    auto renderPeak = [&] {
        output->render(mix.data(), 2400);
        return peakOf(mix);
    };
    settle();
    EXPECT_NEAR(renderPeak(), 0.5f, 0.03f);
    first.setVolume(0.5f);
    EXPECT_NEAR(renderPeak(), 0.25f, 0.02f);
    first.setVolume(7.0f);
    EXPECT_FLOAT_EQ(first.volume(), 2.0f);
    first.setMuted(true);
    EXPECT_EQ(renderPeak(), 0.0f);
    first.setMuted(false);
    first.setVolume(1.0f);

    {
        Player second(*movie, clock, output.get());
        second.play();
        first.setCurrentTime(0.0); // in phase with the second: the tones add up
        ASSERT_TRUE(started(first) && started(second));
        settle();
        EXPECT_GT(renderPeak(), 0.9f);
        second.stop();
        EXPECT_NEAR(renderPeak(), 0.5f, 0.03f);
    }

    // Faster or slower, same pitch: 440 rising zero crossings a second of output.
    for (double rate : {2.0, 0.5, Player::kMinimumRate}) {
        first.setCurrentTime(0.0);
        first.setRate(rate);
        ASSERT_TRUE(started(first)) << rate;
        // The sound thread fills a quarter second ahead; on a busy machine that takes a while.
        std::vector<float> heard(9600 * SoundOutput::kChannels);
        auto loud = [&](size_t from) {
            const std::vector<float> part(heard.begin() + long(from) * 2, heard.begin() + long(from + 480) * 2);
            return peakOf(part) > 0.4f;
        };
        const bool filled = test::waitUntil([&] {
            QThread::msleep(50);
            output->render(heard.data(), 9600);
            return loud(0) && loud(9600 - 480);
        }, 5000);
        ASSERT_TRUE(filled) << rate;
        int crossings = 0;
        for (size_t i = 1; i < 9600; ++i)
            if (heard[(i - 1) * 2] < 0 && heard[i * 2] >= 0)
                ++crossings;
        EXPECT_NEAR(crossings * 48000.0 / 9600.0, 440.0, 25.0) << rate;
    }
}

TEST_F(PlayerTest, TheNullOutputConsumesAtItsClocksPace)
{
    struct Counter final : SoundSource {
        std::atomic<int64_t> frames{0};
        void mixInto(float *, int count, int, int) override { frames += count; }
    } counter, other;
    auto clock = std::make_shared<ManualClock>();
    auto output = SoundOutput::createNull(clock);
    EXPECT_TRUE(output->isNull());
    output->addSource(&counter);
    output->addSource(&other);
    clock->advance(0.3);
    EXPECT_TRUE(test::waitUntil([&] { return counter.frames.load() == 14400; })); // 0.3 s at 48 kHz
    EXPECT_EQ(other.frames.load(), 14400);
    output->removeSource(&counter);
    clock->advance(0.1);
    EXPECT_TRUE(test::waitUntil([&] { return other.frames.load() == 19200; }));
    EXPECT_EQ(counter.frames.load(), 14400); // removed sources are never called again

    qputenv("SCENIRA_NULL_SOUND_OUTPUT", "1");
    EXPECT_TRUE(SoundOutput::shared().isNull()); // without a device, the shared output is null
}

TEST_F(PlayerTest, SoundKeepsTimeWhenNoClockIsGiven)
{
    // The sound the output has taken is the clock: render a known amount and read the time.
    auto output = SoundOutput::createDetached();
    Player player(*movie, nullptr, output.get());
    collectFrames(player);
    player.play();
    ASSERT_TRUE(started(player));
    constexpr int kChunk = 480; // 10 ms
    std::vector<float> mix(kChunk * SoundOutput::kChannels);
    for (int i = 0; i < 40; ++i)
        output->render(mix.data(), kChunk);
    // 0.4 s taken, heard after the output's latency; between mixes the clock moves on by at most
    // one chunk.
    const double taken = 40.0 * kChunk / SoundOutput::kSampleRate;
    const double t = player.currentSeconds();
    EXPECT_GE(t, taken - output->latencySeconds() - 1e-9);
    EXPECT_LE(t, taken - output->latencySeconds() + double(kChunk) / SoundOutput::kSampleRate + 1e-9);
    EXPECT_TRUE(shows(player, int(t * 10)));
    EXPECT_TRUE(player.error().isNull());
}

TEST_F(PlayerTest, PdfPagesAndSilentMoviesPlayByTheirOwnClock)
{
    const QString path = folder.filePath(QStringLiteral("pages.pdf"));
    ASSERT_TRUE(test::writePagesPdf(path, {Qt::red, Qt::green, Qt::blue}));
    auto pages = Movie::openFile(path);
    ASSERT_TRUE(pages);
    auto clock = std::make_shared<ManualClock>();
    auto output = SoundOutput::createDetached();
    Player player(*pages, clock, output.get());
    int red = -1, ends = 0;
    player.setFrameSink([&](const VideoFrame &frame) { red = frame.pixel(frame.width() / 2, frame.height() / 2)[0]; });
    QObject::connect(&player, &Player::reachedEnd, [&] { ++ends; });
    auto showsRed = [&](bool wanted) {
        return test::waitUntil([&] {
            player.update();
            return red >= 0 && (red > 128) == wanted;
        }, 5000);
    };
    EXPECT_TRUE(showsRed(true)); // page 1 before playing
    player.play();
    ASSERT_TRUE(started(player));
    red = -1;
    clock->advance(1.2);
    EXPECT_TRUE(showsRed(false)); // page 2 from one second on
    clock->advance(5.0);
    player.update();
    EXPECT_EQ(ends, 1);

    // No sound and no clock given: a monotonic clock keeps the time.
    qputenv("SCENIRA_NULL_SOUND_OUTPUT", "1");
    test::Options silent;
    silent.audioCodec.clear();
    silent.frames = 20;
    const QString mute = folder.filePath(QStringLiteral("mute.mov"));
    ASSERT_TRUE(test::writeMovie(mute, silent));
    auto movie = Movie::openFile(mute);
    ASSERT_TRUE(movie && !movie->hasAudio());
    QElapsedTimer timer;
    timer.start();
    Player quiet(*movie);
    quiet.play();
    ASSERT_TRUE(started(quiet));
    EXPECT_TRUE(test::waitUntil([&] { return quiet.currentSeconds() > 0; }));
    // The clock never runs ahead of the time that has passed.
    const double t = quiet.currentSeconds();
    EXPECT_LE(t, timer.nsecsElapsed() / 1e9);
}

// Played across a hole in its sound's timestamps, a movie's clicks are heard at their times:
// the click at 1.5 s and the one stamped 4.5 s (2.5 s as written, after a 2 s gap) come 3 s apart.
TEST_F(PlayerTest, SoundAfterAGapInItsTimestampsPlaysAtItsTime)
{
    test::Options options;
    options.container = QStringLiteral("matroska");
    options.frames = 60;
    options.sampleRate = 48000;
    options.amplitude = 0;
    options.audioSeconds = 4.0;
    options.clickTimes = {1.5, 2.5};
    options.soundGapAfter = 2.048;   // a packet boundary: 96 packets of 1024 samples
    options.soundGapSeconds = 2.0;
    const QString path = folder.filePath(QStringLiteral("gap.mkv"));
    Error error;
    ASSERT_TRUE(test::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
    std::unique_ptr<Movie> gapped = Movie::openFile(path, &error);
    ASSERT_TRUE(gapped) << error.localizedDescription().toStdString();
    auto clock = std::make_shared<ManualClock>();
    auto output = SoundOutput::createDetached();
    Player player(*gapped, clock, output.get());
    player.setCurrentTime(1.3);
    player.play();
    ASSERT_TRUE(started(player));
    const std::vector<double> clicks = clicksHeard(*clock, *output, 3.6);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_NEAR(clicks[1] - clicks[0], 3.0, 0.001);
}

TEST_F(PlayerTest, PlayedFromInsideAMovieWhoseSoundIsCutOrRestartedEveryClickIsHeard)
{
    // A cut by stream copy (the sound's priming before the cut skipped by its edit list) and a
    // transport stream whose sound's stamps jump back alone: played from inside, every click of
    // the span comes, half a second apart.
    test::Options options;
    options.videoCodec = QStringLiteral("libx264");
    options.fps = 25;
    options.frames = 250;
    options.gop = 50;
    options.sampleRate = 48000;
    options.amplitude = 0;
    for (double t = 0.25; t < 10; t += 0.5)
        options.clickTimes.push_back(t);
    test::Options whole = options;
    whole.container = QStringLiteral("mp4");
    whole.audioCodec = QStringLiteral("aac");
    const QString wholePath = folder.filePath(QStringLiteral("whole.mp4"));
    const QString cutPath = folder.filePath(QStringLiteral("cut.mp4"));
    Error error;
    ASSERT_TRUE(test::writeMovie(wholePath, whole, &error)) << error.localizedDescription().toStdString();
    ASSERT_TRUE(test::writeStreamCopyCut(wholePath, cutPath, 1.3, QStringLiteral("mp4"), &error))
        << error.localizedDescription().toStdString();
    test::Options transport = options;
    transport.container = QStringLiteral("mpegts");
    transport.audioCodec = QStringLiteral("mp2");
    const QString restartPath = folder.filePath(QStringLiteral("restart.ts"));
    {
        QFile file(restartPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::withTransportSoundShifted(test::movieBytes(transport), 6.0, -5.0));
    }
    const struct { const char *what; QString path; double from; } cases[] = {
        {"a cut, 0.8 s in", cutPath, 0.8},
        {"a restart, 7.1 s in", restartPath, 7.1},
    };
    for (const auto &c : cases) {
        std::unique_ptr<Movie> played = Movie::openFile(c.path, &error);
        ASSERT_TRUE(played) << c.what << ": " << error.localizedDescription().toStdString();
        auto clock = std::make_shared<ManualClock>();
        auto output = SoundOutput::createDetached();
        Player player(*played, clock, output.get());
        player.setCurrentTime(c.from);
        player.play();
        ASSERT_TRUE(started(player)) << c.what;
        const std::vector<double> clicks = clicksHeard(*clock, *output, 1.6);
        EXPECT_EQ(clicks.size(), 3u) << c.what;
        for (size_t i = 1; i < clicks.size(); ++i)
            EXPECT_NEAR(clicks[i] - clicks[i - 1], 0.5, 0.001) << c.what;
    }
}
