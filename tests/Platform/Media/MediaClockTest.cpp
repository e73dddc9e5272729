// Picture and sound of a movie on one clock, as the file's stamps place them, in every container
// a camera, a phone or an editor writes.
#include "Platform/Media/FrameLookahead.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/Player.h"
#include "Platform/Media/SoundExtraction.h"
#include "Platform/Media/VideoDecoder.h"
#include "TestMedia.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tq;
namespace test = tq::testmedia;

namespace {

constexpr int kRate = 48000;
constexpr int kFps = 10;
// Clicks and flashes agree within this: well under a sound frame of 1024 samples.
constexpr double kSyncTolerance = 0.005;
// Click times of the sound as written: mid-frame, so that a frame boundary is never in doubt.
const std::vector<double> kClicks = {0.55, 1.55, 2.25};

struct Layout {
    const char *what;
    const char *container, *videoCodec, *audioCodec;
    int bFrames = 0;
    double soundDelay = 0;     // the sound's stamps start this much after the picture's
    int videoDelayFrames = 0;  // the picture's start this many frames after the sound's
    bool fragmented = false;
};

const Layout kLayouts[] = {
    {"Matroska, sound 0.5 s late", "matroska", "mpeg4", "pcm_s16le", 0, 0.5},
    {"MP4, sound 0.5 s late (edit list)", "mp4", "mpeg4", "aac", 0, 0.5},
    {"QuickTime with PCM, sound 0.5 s late", "mov", "mpeg4", "pcm_s16le", 0, 0.5},
    {"MPEG-TS, sound 0.5 s late", "mpegts", "libx264", "mp2", 0, 0.5},
    {"MPEG-TS with B-frames", "mpegts", "libx264", "mp2", 3, 0},
    {"Matroska, picture 0.5 s late", "matroska", "mpeg4", "pcm_s16le", 0, 0, 5},
    {"Matroska with B-frames", "matroska", "libx264", "pcm_s16le", 3, 0},
    {"fragmented MP4 with B-frames", "mp4", "libx264", "aac", 3, 0, 0, true},
    {"fragmented MP4 with B-frames, sound 0.5 s late", "mp4", "libx264", "aac", 3, 0.5, 0, true},
};

class MediaClockTest : public ::testing::Test {
protected:
    static test::Options optionsFor(const Layout &layout)
    {
        test::Options options;
        options.container = QString::fromLatin1(layout.container);
        options.videoCodec = QString::fromLatin1(layout.videoCodec);
        options.audioCodec = QString::fromLatin1(layout.audioCodec);
        options.bFrames = layout.bFrames;
        options.fps = kFps;
        options.frames = 30;
        options.gop = 10;
        options.sampleRate = kRate;
        options.amplitude = 0;
        options.audioSeconds = 2.5;
        options.clickTimes = kClicks;
        if (layout.soundDelay > 0) {
            options.soundGapAfter = 0;
            options.soundGapSeconds = layout.soundDelay;
        }
        options.videoDelayFrames = layout.videoDelayFrames;
        options.fragmented = layout.fragmented;
        return options;
    }
    QString write(const QString &name, const test::Options &options)
    {
        const QString path = folder.filePath(name);
        Error error;
        EXPECT_TRUE(test::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
        return path;
    }
    static int frameIndex(const VideoFrame &frame)
    {
        return test::frameIndexOfGrey(frame.pixel(frame.width() / 2, frame.height() / 2)[0]);
    }
    QTemporaryDir folder;
};

// Where the frame showing at a click must start, by the stamps as written: the click at sound
// time s is at s + soundDelay, and frame k at k / fps + videoDelay, on one clock.
struct Expected {
    int frame;          // the frame showing at the click
    double clickAfter;  // the click's distance from that frame's start
};

Expected expectedAt(const Layout &layout, double click)
{
    const double videoDelay = double(layout.videoDelayFrames) / kFps;
    const double clickTime = click + layout.soundDelay;
    const int frame = int(std::floor((clickTime - videoDelay) * kFps));
    return {frame, clickTime - (videoDelay + double(frame) / kFps)};
}

} // namespace

// The sound extracted and the frames served (one at a time, and walking forward as an export and
// a film strip do) keep the offset between picture and sound that the stamps give.
TEST_F(MediaClockTest, PictureAndSoundOfAMovieShareOneClock)
{
    for (const Layout &layout : kLayouts) {
        const QString suffix = QString::fromLatin1(layout.container) == QLatin1String("matroska") ? QStringLiteral("mkv")
                               : QString::fromLatin1(layout.container);
        const QString path = write(QStringLiteral("clock.") + suffix, optionsFor(layout));
        Error error;
        std::unique_ptr<Movie> movie = Movie::openFile(path, &error);
        ASSERT_TRUE(movie) << layout.what << ": " << error.localizedDescription().toStdString();
        const std::optional<SoundBuffer> sound = movie->extractSound(0, -1, kRate, 1, &error);
        ASSERT_TRUE(sound) << layout.what << ": " << error.localizedDescription().toStdString();
        const std::vector<double> clicks = test::clickOnsets(sound->samples.data(), sound->frameCount(), 1, kRate);
        ASSERT_EQ(clicks.size(), kClicks.size()) << layout.what;
        FrameLookahead walker(MediaSource::fromPath(path));
        for (size_t i = 0; i < clicks.size(); ++i) {
            const Expected expected = expectedAt(layout, kClicks[i]);
            QString why;
            const std::optional<VideoFrame> atClick = movie->frameImageAtTime(clicks[i], QSize(), &error);
            const std::optional<VideoFrame> walked = walker.frameAt(clicks[i], QSize(), &why);
            ASSERT_TRUE(atClick) << layout.what << ": " << error.localizedDescription().toStdString();
            ASSERT_TRUE(walked) << layout.what << ": " << why.toStdString();
            for (const VideoFrame &frame : {*atClick, *walked}) {
                EXPECT_EQ(frameIndex(frame), expected.frame % 12) << layout.what << ", click " << i << " at " << clicks[i];
                EXPECT_NEAR(clicks[i] - frame.time().seconds(), expected.clickAfter, kSyncTolerance)
                    << layout.what << ", click " << i;
            }
        }
        // A read after a seek hears each click at the same time as a read from the start.
        const std::optional<SoundBuffer> late = movie->extractSound(clicks[1] - 0.3, 1.0, kRate, 1, &error);
        ASSERT_TRUE(late) << layout.what << ": " << error.localizedDescription().toStdString();
        const std::vector<double> lateClicks = test::clickOnsets(late->samples.data(), late->frameCount(), 1, kRate);
        ASSERT_FALSE(lateClicks.empty()) << layout.what;
        EXPECT_NEAR(lateClicks.front(), 0.3, 0.001) << layout.what;
    }
}

// MPEG transport streams (camcorders' .mts and .m2ts) have no index: every frame ffmpeg decodes
// is served at its time, from the first one on, with or without B-frames and in one long
// keyframe group.
TEST_F(MediaClockTest, EveryFrameOfATransportStreamIsServed)
{
    for (const int bFrames : {0, 3}) {
        test::Options options;
        options.container = QStringLiteral("mpegts");
        options.videoCodec = QStringLiteral("libx264");
        options.audioCodec = QStringLiteral("mp2");
        options.sampleRate = kRate;
        options.fps = 25;
        options.frames = 50;
        options.gop = 250; // one keyframe, as long as x264 leaves it by default
        options.bFrames = bFrames;
        const QString path = write(QStringLiteral("camera.mts"), options);
        Error error;
        std::unique_ptr<Movie> movie = Movie::openFile(path, &error);
        ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
        EXPECT_EQ(movie->frameCount(), 50) << bFrames << " B-frames";
        // The muxer starts the picture a little after the sound; the movie starts with the sound.
        const std::optional<VideoFrame> first = movie->frameImageAtTime(0.0, QSize(), &error);
        ASSERT_TRUE(first) << bFrames << " B-frames: " << error.localizedDescription().toStdString();
        EXPECT_EQ(frameIndex(*first), 0);
        const double start = first->time().seconds();
        EXPECT_LT(start, 0.1);
        for (const double seconds : {0.5, 1.0, 1.96, 0.2}) {
            const std::optional<VideoFrame> frame = movie->frameImageAtTime(start + seconds, QSize(), &error);
            ASSERT_TRUE(frame) << bFrames << " B-frames, at " << seconds << ": " << error.localizedDescription().toStdString();
            const int index = int(std::floor(seconds * 25 + 1e-6));
            EXPECT_EQ(frameIndex(*frame), index % 12) << bFrames << " B-frames, at " << seconds;
            EXPECT_NEAR(frame->time().seconds(), start + index / 25.0, 0.002) << bFrames << " B-frames, at " << seconds;
        }
        QString why;
        auto decoder = media::VideoDecoder::open(MediaSource::fromPath(path), &why);
        ASSERT_TRUE(decoder) << why.toStdString();
        ASSERT_TRUE(decoder->seek(0));
        int frames = 0;
        while (const AVFrame *frame = decoder->nextFrame(&why)) {
            EXPECT_NEAR(decoder->frameTime(frame), start + frames / 25.0, 0.002) << bFrames << " B-frames, frame " << frames;
            ++frames;
        }
        EXPECT_EQ(frames, 50) << bFrames << " B-frames: " << why.toStdString();
    }
}

// The player (the canvas's playback) hears each click with the frame written for its time, as
// the extraction and the export do.
TEST_F(MediaClockTest, ThePlayerHearsAndShowsTheSameClock)
{
    const Layout *played[] = {&kLayouts[0], &kLayouts[3], &kLayouts[5]};
    for (const Layout *layout : played) {
        const QString path = write(QStringLiteral("played.") + QString::fromLatin1(layout->container), optionsFor(*layout));
        Error error;
        std::unique_ptr<Movie> movie = Movie::openFile(path, &error);
        ASSERT_TRUE(movie) << layout->what << ": " << error.localizedDescription().toStdString();
        auto clock = std::make_shared<ManualClock>();
        auto output = SoundOutput::createDetached();
        Player player(*movie, clock, output.get());
        int shown = -1;
        player.setFrameSink([&](const VideoFrame &frame) { shown = frameIndex(frame); });
        player.play();
        ASSERT_TRUE(test::waitUntil([&] {
            player.update();
            return !player.isPrerolling();
        }, 5000)) << layout->what;
        // Taken in pieces as a device takes them, each once the sound threads have had time to
        // fill; the frame shown is noted at the end of each piece.
        constexpr int kPiece = 2400;   // 50 ms
        const double until = kClicks.back() + layout->soundDelay + 0.1;
        std::vector<float> heard, piece(size_t(kPiece) * SoundOutput::kChannels);
        std::vector<int> shownAfter;
        while (heard.size() < size_t(until * SoundOutput::kSampleRate) * SoundOutput::kChannels) {
            test::waitUntil([] { return false; }, 50);
            output->render(piece.data(), kPiece);
            heard.insert(heard.end(), piece.begin(), piece.end());
            clock->advance(double(kPiece) / SoundOutput::kSampleRate);
            test::waitUntil([&] {
                player.update();
                return false;
            }, 5);
            shownAfter.push_back(shown);
        }
        const std::vector<double> clicks = test::clickOnsets(heard.data(), int64_t(heard.size() / SoundOutput::kChannels),
                                                             SoundOutput::kChannels, SoundOutput::kSampleRate);
        ASSERT_EQ(clicks.size(), kClicks.size()) << layout->what;
        for (size_t i = 0; i < clicks.size(); ++i) {
            EXPECT_NEAR(clicks[i], kClicks[i] + layout->soundDelay, kSyncTolerance) << layout->what << ", click " << i;
            // The piece that ends at the click (clicks fall on piece ends, mid-frame).
            const size_t pieceIndex = size_t(std::lround(clicks[i] * SoundOutput::kSampleRate / kPiece)) - 1;
            ASSERT_LT(pieceIndex, shownAfter.size()) << layout->what;
            EXPECT_EQ(shownAfter[pieceIndex], expectedAt(*layout, kClicks[i]).frame % 12) << layout->what << ", click " << i;
        }
    }
}

// One packet of sound stamped half a minute ahead of the packets around it, in containers whose
// duration then counts that stamp: the stamp is damage (the packets after it go on from the ones
// before), so no silence is owed for it and every click comes at its time, read from the start
// or after a seek past the packet.
TEST_F(MediaClockTest, ALoneStampFarAheadIsDamageNotAGap)
{
    const struct {
        const char *what, *container, *audioCodec, *name;
        bool fragmented;
    } cases[] = {
        {"Matroska", "matroska", "pcm_s16le", "stray.mkv", false},
        {"fragmented MP4", "mp4", "aac", "stray.mp4", true},
    };
    std::vector<double> written;
    for (int i = 0; i < 21; ++i)
        written.push_back(0.25 + 0.5 * i);
    for (const auto &c : cases) {
        test::Options options;
        options.container = QString::fromLatin1(c.container);
        options.audioCodec = QString::fromLatin1(c.audioCodec);
        options.fragmented = c.fragmented;
        options.frames = 105;
        options.sampleRate = kRate;
        options.amplitude = 0;
        options.audioSeconds = 10.5;
        options.clickTimes = written;
        options.soundStrayAt = 5.0;
        options.soundStraySeconds = 30;
        const QString path = write(QString::fromLatin1(c.name), options);
        Error error;
        std::unique_ptr<Movie> movie = Movie::openFile(path, &error);
        ASSERT_TRUE(movie) << c.what << ": " << error.localizedDescription().toStdString();
        // Fragments keep no edit list for AAC's priming: its 1024 samples are heard first, as
        // ffmpeg plays them.
        const double priming = c.fragmented ? 1024.0 / kRate : 0.0;
        for (const double from : {0.0, 6.0}) {
            const std::optional<SoundBuffer> sound = movie->extractSound(from, -1, kRate, 1, &error);
            ASSERT_TRUE(sound) << c.what << ": " << error.localizedDescription().toStdString();
            EXPECT_NEAR(double(sound->frameCount()) / kRate, 10.5 - from, 0.1) << c.what << " from " << from;
            const std::vector<double> clicks = test::clickOnsets(sound->samples.data(), sound->frameCount(), 1, kRate);
            const auto firstHeard = std::find_if(written.begin(), written.end(), [&](double t) { return t >= from; });
            ASSERT_EQ(clicks.size(), size_t(written.end() - firstHeard)) << c.what << " from " << from;
            for (size_t i = 0; i < clicks.size(); ++i)
                EXPECT_NEAR(clicks[i] + from, firstHeard[i] + priming, 0.002) << c.what << " from " << from << ", click " << i;
        }
    }
}
