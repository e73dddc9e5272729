#include "Platform/Media/FrameLookahead.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/SoundExtraction.h"
#include "Platform/Media/VideoDecoder.h"
#include "TestMedia.h"
#include "support/Fifo.h"
#include "support/LoadedLibraries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <thread>

using namespace tq;
namespace test {
using namespace tq::testmedia;
using namespace tq::testsupport;
} // namespace test

namespace {

class MovieTest : public ::testing::Test {
protected:
    QString write(const QString &name, const test::Options &options = {})
    {
        const QString path = folder.filePath(name);
        Error error;
        EXPECT_TRUE(test::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
        return path;
    }
    QString writeBytes(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // A PAL DV movie: one tick per frame, fields the reader does not announce.
    static test::Options palDv()
    {
        test::Options dv;
        dv.container = QStringLiteral("dv");
        dv.videoCodec = QStringLiteral("dvvideo");
        dv.width = 720;
        dv.height = 576;
        dv.fps = 25;
        dv.sampleRate = 48000;
        dv.channels = 2;
        return dv;
    }
    static int frameIndex(const VideoFrame &frame)
    {
        return test::frameIndexOfGrey(frame.pixel(frame.width() / 2, frame.height() / 2)[0]);
    }
    QTemporaryDir folder;
};

} // namespace

TEST_F(MovieTest, OpensFromPathUrlAndBytesWithTheSameAttributes)
{
    const QString path = write(QStringLiteral("clip.mov"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(canOpenMovie(path));

    Error error;
    std::unique_ptr<Movie> movies[] = {Movie::openFile(path, &error), Movie::openUrl(QUrl::fromLocalFile(path), &error),
                                       Movie::openData(bytes, QStringLiteral("clip.mov"), &error)};
    for (const auto &movie : movies) {
        ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
        EXPECT_EQ(movie->loadState(), MovieLoadState::Complete);
        EXPECT_NEAR(movie->duration().seconds(), 1.0, 0.01);
        EXPECT_GT(movie->duration().timeScale, 0);
        EXPECT_EQ(movie->naturalSize(), QSizeF(64, 48));
        EXPECT_TRUE(movie->hasVideo());
        EXPECT_TRUE(movie->hasAudio());
        EXPECT_DOUBLE_EQ(movie->frameRate(), 10.0);
        EXPECT_EQ(movie->frameCount(), 10);
        EXPECT_FALSE(movie->isInterlaced());
        EXPECT_FALSE(movie->isEncrypted());
        ASSERT_EQ(movie->tracks().size(), 2);
        EXPECT_EQ(movie->tracks()[0].kind, MovieTrackKind::Video);
        EXPECT_EQ(movie->tracks()[1].kind, MovieTrackKind::Sound);
        EXPECT_EQ(movie->tracks()[1].sampleRate, 8000);
    }
    EXPECT_FALSE(Movie::openUrl(QUrl(QStringLiteral("http://example.org/clip.mov")), &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("example.org"))) << error.localizedDescription().toStdString();
}

TEST_F(MovieTest, FrameAtTimeIsTheExactFrameInAnyOrder)
{
    auto movie = Movie::openFile(write(QStringLiteral("frames.mov")));
    ASSERT_TRUE(movie);
    // A keyframe every 5 frames: requests jump forward, back and past the end.
    const struct { double time; int index; } cases[] = {
        {0.0, 0}, {0.05, 0}, {0.1, 1}, {0.199, 1}, {0.2, 2}, {0.75, 7}, {0.3, 3}, {0.95, 9},
        {0.0, 0}, {0.61, 6}, {0.62, 6}, {0.4, 4}, {5.0, 9}, {0.55, 5},
    };
    for (const auto &c : cases) {
        Error error;
        auto frame = movie->frameImageAtTime(c.time, QSize(), &error);
        ASSERT_TRUE(frame) << c.time << " " << error.localizedDescription().toStdString();
        EXPECT_EQ(frame->size(), QSize(64, 48));
        EXPECT_EQ(frameIndex(*frame), c.index) << "at " << c.time;
        EXPECT_EQ(frame->pixel(3, 3)[3], 255);
    }
    auto small = movie->frameImageAtTime(MediaTime{300, 600}, QSize(32, 20));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(32, 20));
    EXPECT_EQ(frameIndex(*small), 5);
    EXPECT_EQ(small->image().size(), QSize(32, 20));
    EXPECT_EQ(small->image().format(), QImage::Format_RGBA8888_Premultiplied);
    auto poster = movie->posterFrame(QSize());
    ASSERT_TRUE(poster);
    EXPECT_EQ(frameIndex(*poster), 0);
}

TEST_F(MovieTest, ThumbnailsAndFullFramesOfAReorderedStreamAreExactInAnyOrder)
{
    // One keyframe for twelve frames, two B-frames between references: frames before the one
    // asked for that nothing refers to, and frames after it, need not be decoded; small
    // pictures are decoded with less care. Every answer is still the frame at its time.
    test::Options options;
    options.container = QStringLiteral("matroska");
    options.videoCodec = QStringLiteral("libx264");
    options.audioCodec.clear();
    options.frames = 12;
    options.gop = 12;
    options.bFrames = 2;
    Error error;
    auto movie = Movie::openFile(write(QStringLiteral("reordered.mkv"), options), &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    const QSize thumbnail(16, 12), full;
    const struct { int index; QSize size; } steps[] = {
        {7, thumbnail}, {8, thumbnail}, {10, full}, {3, thumbnail}, {4, full}, {5, full}, {0, thumbnail},
        {11, thumbnail}, {2, full}, {9, thumbnail}, {9, full}, {1, thumbnail}, {6, full}, {11, full},
    };
    for (const auto &step : steps) {
        auto frame = movie->frameImageAtTime(step.index / 10.0 + 0.02, step.size, &error);
        ASSERT_TRUE(frame) << step.index << ": " << error.localizedDescription().toStdString();
        EXPECT_EQ(frameIndex(*frame), step.index) << "at frame " << step.index << (step.size.isEmpty() ? " full" : " small");
        EXPECT_NEAR(frame->duration(), 0.1, 0.002) << step.index;
    }
}

TEST_F(MovieTest, DecodesEachContainerAndCodec)
{
    const struct { const char *file, *container, *video, *audio; } cases[] = {
        {"h264.mp4", "mp4", "libx264", "aac"},
        {"prores.mov", "mov", "prores_ks", "pcm_s16le"},
        {"mjpeg.avi", "avi", "mjpeg", "pcm_s16le"},
        {"mpeg4.mkv", "matroska", "mpeg4", "flac"},
    };
    // B-frames reorder decoding; matroska keeps every frame of such streams.
    for (const auto &c : cases) {
        test::Options options;
        options.container = QString::fromLatin1(c.container);
        options.videoCodec = QString::fromLatin1(c.video);
        options.audioCodec = QString::fromLatin1(c.audio);
        options.sampleRate = 44100;
        options.bFrames = options.container == QLatin1String("matroska") ? 2 : 0;
        Error error;
        auto movie = Movie::openFile(write(QString::fromLatin1(c.file), options), &error);
        ASSERT_TRUE(movie) << c.file << ": " << error.localizedDescription().toStdString();
        EXPECT_TRUE(movie->hasVideo() && movie->hasAudio()) << c.file;
        EXPECT_EQ(movie->frameCount(), 10) << c.file;
        for (int index : {4, 8, 2}) {
            auto frame = movie->frameImageAtTime(index / 10.0 + 0.01, QSize(), &error);
            ASSERT_TRUE(frame) << c.file << ": " << error.localizedDescription().toStdString();
            EXPECT_EQ(frameIndex(*frame), index) << c.file;
        }
    }
}

TEST_F(MovieTest, ReadingOnAfterAJumpKeepsEveryFrame)
{
    // After a seek the decoder is drained as soon as the frame asked for is out; reading on must
    // still give each following frame once, in order, across keyframes and reordered B-frames.
    test::Options options;
    options.container = QStringLiteral("matroska");
    options.frames = 40;
    options.gop = 10;
    options.bFrames = 2;
    auto movie = Movie::openFile(write(QStringLiteral("walk.mkv"), options));
    ASSERT_TRUE(movie);
    const struct { int from, to; } walks[] = {{25, 39}, {3, 21}, {30, 33}, {0, 12}};
    for (const auto &walk : walks)
        for (int index = walk.from; index <= walk.to; ++index) {
            Error error;
            auto frame = movie->frameImageAtTime(index / 10.0 + 0.03, QSize(16, 12), &error);
            ASSERT_TRUE(frame) << index << ": " << error.localizedDescription().toStdString();
            EXPECT_EQ(frameIndex(*frame), index % 12) << "frame " << index;
            EXPECT_NEAR(frame->time().seconds(), index / 10.0, 0.002) << "frame " << index;
        }
}

TEST_F(MovieTest, FramesOfATransportStreamWalkedForwardInStepsAreEachTheFrameAtItsTime)
{
    // A transport stream has no index: a seek lands on whichever packet is stamped before the
    // time. Film strips and mini movies walk a movie forward a few frames at a time, each step
    // asked of the frames decoded so far; every answer is the frame at its time.
    test::Options oneGroup;
    oneGroup.container = QStringLiteral("mpegts");
    oneGroup.videoCodec = QStringLiteral("libx264");
    oneGroup.audioCodec = QStringLiteral("aac");
    oneGroup.sampleRate = 48000;
    oneGroup.fps = 25;
    oneGroup.frames = 50;
    oneGroup.gop = 50;
    test::Options groups = oneGroup;
    groups.audioCodec = QStringLiteral("ac3");
    groups.gop = 12;
    groups.bFrames = 2;
    const struct { const char *file; test::Options options; } cases[] = {{"group.ts", oneGroup}, {"groups.ts", groups}};
    for (const auto &c : cases) {
        Error error;
        auto movie = Movie::openFile(write(QString::fromLatin1(c.file), c.options), &error);
        ASSERT_TRUE(movie) << c.file << ": " << error.localizedDescription().toStdString();
        // The muxer starts the sound a little before the picture: frames are timed from the first.
        auto first = movie->frameImageAtTime(0.0, QSize(), &error);
        ASSERT_TRUE(first) << c.file << ": " << error.localizedDescription().toStdString();
        const double frame = 1.0 / c.options.fps;
        for (int step = 1; step <= 8; ++step)
            for (const QSize size : {QSize(16, 12), QSize()})
                // Each walk begins past the start, where a seek lands inside the stream.
                for (int index = 2 + step; index < c.options.frames; index += step) {
                    auto image = movie->frameImageAtTime(first->time().seconds() + (index + 0.25) * frame, size, &error);
                    ASSERT_TRUE(image) << c.file << ": " << error.localizedDescription().toStdString();
                    EXPECT_EQ(frameIndex(*image), index % 12)
                        << c.file << " frame " << index << " in steps of " << step << (size.isEmpty() ? " full" : " small");
                }
    }
}

TEST_F(MovieTest, FramesOfAGStreamerTransportStreamWalkedForwardReachItsLastFrame)
{
    // GStreamer's x264enc ! h264parse ! mpegtsmux: walked forward in steps of one to eight
    // frames, every frame is served, the last ones too.
    const QString gstreamer = QStringLiteral("gst-launch-1.0"), ffmpeg = QStringLiteral("ffmpeg");
    if (!test::hasProgram(gstreamer) || !test::hasProgram(ffmpeg))
        GTEST_SKIP() << "needs gst-launch-1.0 and ffmpeg (scripts/setup installs them)";
    test::Options options;
    options.container = QStringLiteral("matroska");
    options.audioCodec.clear();
    options.fps = 25;
    options.frames = 50;
    const QString source = write(QStringLiteral("source.mkv"), options);
    const QString raw = folder.filePath(QStringLiteral("source.y4m")), ts = folder.filePath(QStringLiteral("gst.ts"));
    Error error;
    ASSERT_TRUE(test::runProgram(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), source,
                                          QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), raw}, &error))
        << error.localizedDescription().toStdString();
    ASSERT_TRUE(test::runProgram(gstreamer, {QStringLiteral("-q"), QStringLiteral("filesrc"), QStringLiteral("location=") + raw, QStringLiteral("!"),
                                             QStringLiteral("y4mdec"), QStringLiteral("!"), QStringLiteral("x264enc"), QStringLiteral("key-int-max=12"),
                                             QStringLiteral("!"), QStringLiteral("h264parse"), QStringLiteral("!"), QStringLiteral("mpegtsmux"),
                                             QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + ts}, &error))
        << error.localizedDescription().toStdString();
    auto movie = Movie::openFile(ts, &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    EXPECT_EQ(movie->frameCount(), options.frames);
    const double frame = 1.0 / options.fps;
    for (int step = 1; step <= 8; ++step) {
        for (const QSize size : {QSize(16, 12), QSize()}) {
            int last = -1;
            for (int index = 0; index < options.frames; index += step) {
                auto image = movie->frameImageAtTime((index + 0.25) * frame, size, &error);
                ASSERT_TRUE(image) << error.localizedDescription().toStdString();
                EXPECT_EQ(frameIndex(*image), index % 12) << "frame " << index << " in steps of " << step << (size.isEmpty() ? " full" : " small");
                last = index;
            }
            // The last frame, from wherever the walk ended.
            auto end = movie->frameImageAtTime((options.frames - 1 + 0.25) * frame, size, &error);
            ASSERT_TRUE(end) << error.localizedDescription().toStdString();
            EXPECT_EQ(frameIndex(*end), (options.frames - 1) % 12) << "the last frame after frame " << last << " in steps of " << step;
        }
    }
}

TEST_F(MovieTest, NaturalSizeAppliesSampleAspectRatioAndRotation)
{
    test::Options wide;
    wide.sarNum = 2;
    auto anamorphic = Movie::openFile(write(QStringLiteral("wide.mov"), wide));
    ASSERT_TRUE(anamorphic);
    EXPECT_EQ(anamorphic->naturalSize(), QSizeF(128, 48));
    EXPECT_EQ(anamorphic->frameImageAtTime(0.0, QSize())->size(), QSize(128, 48));

    // A pixel aspect so wide that the shown width is over the frame limit: both sides are
    // scaled, in the natural size and in every frame, whatever size is asked for.
    test::Options veryWide;
    veryWide.width = 320;
    veryWide.height = 240;
    veryWide.sarNum = 100;
    auto stretched = Movie::openFile(write(QStringLiteral("verywide.mov"), veryWide));
    ASSERT_TRUE(stretched);
    EXPECT_EQ(stretched->naturalSize(), QSizeF(16384, 123)) << "32000 x 240 scaled as a whole";
    for (const QSize asked : {QSize(), QSize(32000, 240), stretched->naturalSize().toSize()}) {
        const std::optional<VideoFrame> frame = stretched->frameImageAtTime(0.0, asked);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size(), QSize(16384, 123)) << asked.width() << " x " << asked.height();
    }

    test::Options turned;
    turned.rotation = 90;
    auto rotated = Movie::openFile(write(QStringLiteral("turned.mov"), turned));
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->naturalSize(), QSizeF(48, 64));
    auto frame = rotated->frameImageAtTime(0.3, QSize());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSize(48, 64));
    EXPECT_EQ(frameIndex(*frame), 3);
}

TEST_F(MovieTest, InterlacedSourcesAreDeinterlaced)
{
    test::Options options;
    options.videoCodec = QStringLiteral("mpeg2video");
    options.interlaced = true;
    options.height = 64;
    auto movie = Movie::openFile(write(QStringLiteral("fields.mov"), options));
    ASSERT_TRUE(movie);
    EXPECT_TRUE(movie->isInterlaced());
    for (int index : {0, 3, 9, 5}) {
        auto frame = movie->frameImageAtTime(index / 10.0 + 0.02, QSize());
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size(), QSize(64, 64));
        EXPECT_EQ(frameIndex(*frame), index);
    }
}

// Whether libavfilter came with the program's libraries (before any test ran).
const bool kFilterLibraryLoadedAtStart = test::libraryIsLoaded("libavfilter");

// FFmpeg's filter library (and some thirty libraries it brings) loads only when a decoder needs a
// graph, here to deinterlace: a progressive movie, the usual first frame of a launch, does without.
TEST_F(MovieTest, TheFilterLibraryIsLoadedOnlyWhenAMovieNeedsDeinterlacing)
{
    EXPECT_FALSE(kFilterLibraryLoadedAtStart) << "libavfilter is loaded with the program";
    if (!kFilterLibraryLoadedAtStart && test::libraryIsLoaded("libavfilter"))
        GTEST_SKIP() << "an earlier test in this process loaded libavfilter";
    auto progressive = Movie::openFile(write(QStringLiteral("frames.mov")));
    ASSERT_TRUE(progressive);
    ASSERT_TRUE(progressive->frameImageAtTime(0.32, QSize()));
    EXPECT_FALSE(test::libraryIsLoaded("libavfilter"));

    test::Options options;
    options.videoCodec = QStringLiteral("mpeg2video");
    options.interlaced = true;
    options.height = 64;
    auto interlaced = Movie::openFile(write(QStringLiteral("fields.mov"), options));
    ASSERT_TRUE(interlaced);
    auto frame = interlaced->frameImageAtTime(0.32, QSize());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameIndex(*frame), 3);
    EXPECT_TRUE(test::libraryIsLoaded("libavfilter"));
}

TEST_F(MovieTest, AFrameShowsUntilTheNextOneStartsInStreamsOfOneTickPerFrame)
{
    // AVI and DV count time in frames: a time past the middle of a frame is still that frame.
    test::Options avi;
    avi.container = QStringLiteral("avi");
    test::Options dv = palDv();
    const struct { const char *file; test::Options options; } cases[] = {{"ticks.avi", avi}, {"ticks.dv", dv}};
    for (const auto &c : cases) {
        Error error;
        auto movie = Movie::openFile(write(QString::fromLatin1(c.file), c.options), &error);
        ASSERT_TRUE(movie) << c.file << ": " << error.localizedDescription().toStdString();
        const double frame = 1.0 / c.options.fps;
        for (int index : {0, 3, 7, 2, 9, 8}) {
            for (double part : {0.0, 0.6, 0.9}) {
                auto image = movie->frameImageAtTime((index + part) * frame, QSize(), &error);
                ASSERT_TRUE(image) << c.file << ": " << error.localizedDescription().toStdString();
                EXPECT_EQ(frameIndex(*image), index) << c.file << " at " << index + part << " frames";
            }
        }
        // A time of 1/600 s units at a frame's start asks for that frame.
        auto rounded = movie->frameImageAtTime(MediaTime{int64_t(std::floor(4 * frame * 600)), 600}, QSize(), &error);
        ASSERT_TRUE(rounded);
        EXPECT_EQ(frameIndex(*rounded), 4) << c.file;
    }
}

TEST_F(MovieTest, ATimeBeforeAFramesStartIsTheFrameBeforeHoweverTheMovieIsRead)
{
    // 29.97 fps: frame 15 starts at 0.5005 s, so 0.5 s (a time on the 1/600 s grid) still shows
    // frame 14, read on from the start, after a seek and through a look-ahead alike.
    test::Options ntsc;
    ntsc.container = QStringLiteral("mp4");
    ntsc.videoCodec = QStringLiteral("libx264");
    ntsc.audioCodec.clear();
    ntsc.fps = 30000;
    ntsc.fpsDen = 1001;
    ntsc.frames = 40;
    ntsc.gop = 40;
    const QString path = write(QStringLiteral("ntsc.mp4"), ntsc);
    const double frame = 1001.0 / 30000.0;
    const struct { double time; int index; } cases[] = {
        {0.0, 0}, {0.5, 14}, {15 * frame, 15}, {0.5005, 15}, {0.4999, 14}, {0.5338, 15}, {16 * frame, 16}, {1.0, 29}, {30 * frame, 30},
    };
    Error error;
    auto onward = Movie::openFile(path, &error);
    ASSERT_TRUE(onward) << error.localizedDescription().toStdString();
    std::unique_ptr<FrameLookahead> lookahead = onward->makeFrameLookahead();
    for (const auto &c : cases) {
        auto read = onward->frameImageAtTime(c.time, QSize(), &error);
        ASSERT_TRUE(read) << error.localizedDescription().toStdString();
        EXPECT_EQ(frameIndex(*read), c.index % 12) << "read on, at " << c.time << " s";
        auto fresh = Movie::openFile(path, &error);
        ASSERT_TRUE(fresh) << error.localizedDescription().toStdString();
        auto sought = fresh->frameImageAtTime(c.time, QSize(), &error);
        ASSERT_TRUE(sought) << error.localizedDescription().toStdString();
        EXPECT_EQ(frameIndex(*sought), c.index % 12) << "after a seek, at " << c.time << " s";
        QString why;
        auto ahead = lookahead->frameAt(c.time, QSize(), &why);
        ASSERT_TRUE(ahead) << why.toStdString();
        EXPECT_EQ(frameIndex(*ahead), c.index % 12) << "through a look-ahead, at " << c.time << " s";
    }
}

TEST_F(MovieTest, InterlacingIsSeenInEveryVideoTrackEvenWhenTheReaderDoesNotSayIt)
{
    // The DV reader leaves the field order unknown; its frames are interlaced.
    test::Options dv = palDv();
    dv.frames = 3;
    Error error;
    auto camera = Movie::openFile(write(QStringLiteral("camera.dv"), dv), &error);
    ASSERT_TRUE(camera) << error.localizedDescription().toStdString();
    EXPECT_TRUE(camera->isInterlaced());
    EXPECT_TRUE(camera->tracks()[0].isInterlaced);

    // A progressive main track beside a smaller interlaced one.
    test::Options large;
    large.container = QStringLiteral("matroska");
    large.width = 128;
    large.height = 96;
    large.audioCodec.clear();
    test::Options fields = large;
    fields.videoCodec = QStringLiteral("mpeg2video");
    fields.interlaced = true;
    fields.width = 64;
    fields.height = 64;
    const QString merged = folder.filePath(QStringLiteral("two.mkv"));
    ASSERT_TRUE(test::writeMergedMovie({write(QStringLiteral("large.mkv"), large), write(QStringLiteral("fields.mkv"), fields)},
                                       merged, &error)) << error.localizedDescription().toStdString();
    auto both = Movie::openFile(merged, &error);
    ASSERT_TRUE(both) << error.localizedDescription().toStdString();
    ASSERT_EQ(both->tracks().size(), 2);
    EXPECT_FALSE(both->tracks()[0].isInterlaced);
    EXPECT_TRUE(both->tracks()[1].isInterlaced);
    EXPECT_TRUE(both->isInterlaced());
    EXPECT_EQ(both->naturalSize(), QSizeF(128, 96));
}

// What a header claims is checked against the data it describes: a sample table that claims
// more frames than the track holds, a movie header without a time scale, and frames without
// durations (each header of the track saying 0) still give the frames that are there, each at
// its time.
TEST_F(MovieTest, HeaderClaimsAreCheckedAgainstTheData)
{
    test::Options options;
    options.audioCodec.clear();
    options.frames = 90;
    options.fps = 30;
    const QByteArray movie = test::movieBytes(options);
    ASSERT_FALSE(movie.isEmpty());
    // The 32-bit field at `offset` bytes into the first atom of that type.
    const auto patched = [&](std::initializer_list<std::tuple<const char *, int, uint32_t>> patches) {
        QByteArray bytes = movie;
        for (const auto &[type, offset, value] : patches) {
            const qsizetype at = bytes.indexOf(type) - 4;
            EXPECT_GE(at, 0) << type;
            for (int i = 0; i < 4; ++i)
                bytes[at + offset + i] = char(value >> (24 - 8 * i));
        }
        return bytes;
    };
    const struct {
        const char *what;
        QByteArray bytes;
        double duration;
    } cases[] = {
        {"a sample table claiming 2^31 frames", patched({{"stts", 16, 0x7fffffffu}}), 3.0},
        {"a movie header with time scale 0", patched({{"mvhd", 20, 0}}), 3.0},
        // The movie's time scale is 1000: the header, the track's header and its edit list say
        // 4.5 s, the samples 3 s (a last frame held for 1.5 s).
        {"a last frame held by the track's header and edit list", patched({{"mvhd", 24, 4500}, {"tkhd", 28, 4500}, {"elst", 16, 4500}}), 4.5},
        {"frames without durations", patched({{"stts", 20, 0}, {"mdhd", 24, 0}, {"tkhd", 28, 0}, {"mvhd", 24, 0}}), 3.0},
    };
    for (const auto &c : cases) {
        Error error;
        std::unique_ptr<Movie> opened = Movie::openFile(writeBytes(QStringLiteral("claims.mov"), c.bytes), &error);
        ASSERT_TRUE(opened) << c.what << ": " << error.localizedDescription().toStdString();
        EXPECT_EQ(opened->frameCount(), 90) << c.what;
        const double duration = opened->duration().seconds();
        if (c.duration > 0)
            EXPECT_NEAR(duration, c.duration, 0.05) << c.what;
        else
            EXPECT_GT(duration, 0) << c.what;
        for (const double at : {0.0, duration / 2}) {
            const std::optional<VideoFrame> frame = opened->frameImageAtTime(at, QSize(), &error);
            EXPECT_TRUE(frame) << c.what << " at " << at << ": " << error.localizedDescription().toStdString();
        }
        if (c.duration > 0) {
            // Forward, and back again.
            for (const auto &[at, index] : {std::pair{1.5, 45}, {2.95, 88}, {0.4, 12}}) {
                const std::optional<VideoFrame> frame = opened->frameImageAtTime(at, QSize(), &error);
                ASSERT_TRUE(frame) << c.what;
                EXPECT_EQ(frameIndex(*frame), index % 12) << c.what << ": the frame at " << at << " s";
                EXPECT_NEAR(frame->time().seconds(), index / 30.0, 0.002) << c.what << ": the frame at " << at << " s";
            }
        }
    }
}

TEST_F(MovieTest, FramesOfAVariableRateMovieAreCountedNotMultipliedOut)
{
    // Ten frames, a gap of ten frame lengths, ten more: 20 frames over 3 s at a nominal 10 a second.
    test::Options gap;
    gap.container = QStringLiteral("mp4");
    gap.audioCodec.clear();
    gap.frames = 20;
    gap.gapAfterFrame = 9;
    gap.gapFrames = 10;
    Error error;
    auto counted = Movie::openFile(write(QStringLiteral("gap.mp4"), gap), &error);
    ASSERT_TRUE(counted) << error.localizedDescription().toStdString();
    EXPECT_EQ(counted->frameCount(), 20);
    EXPECT_FALSE(counted->frameCountIsEstimate());
    EXPECT_NEAR(counted->frameRate(), 20 / 3.0, 0.05);
    EXPECT_NEAR(counted->tracks()[0].frameRate, 20 / 3.0, 0.05);

    // Containers without a count of their own have their packets counted (Matroska's index
    // holds only keyframes); only when that cannot be done in time is the
    // count an estimate, the duration times the nominal rate.
    for (const char *container : {"matroska"}) {
        gap.container = QString::fromLatin1(container);
        auto scanned = Movie::openFile(write(QStringLiteral("gap.") + gap.container, gap), &error);
        ASSERT_TRUE(scanned) << error.localizedDescription().toStdString();
        EXPECT_EQ(scanned->frameCount(), 20) << container;
        EXPECT_FALSE(scanned->frameCountIsEstimate()) << container;
        EXPECT_NEAR(scanned->frameRate(), 20 / 3.0, 0.1) << container;
    }
    gap.container = QStringLiteral("matroska");
    const QString matroska = write(QStringLiteral("gap.mkv"), gap);
    qputenv("SCENIRA_FRAME_SCAN_SECONDS", "0");
    auto estimated = Movie::openFile(matroska, &error);
    qunsetenv("SCENIRA_FRAME_SCAN_SECONDS");
    ASSERT_TRUE(estimated) << error.localizedDescription().toStdString();
    EXPECT_TRUE(estimated->frameCountIsEstimate());
    EXPECT_TRUE(estimated->tracks()[0].frameCountIsEstimate);
    EXPECT_EQ(estimated->frameCount(), 30);

    // A frame shows until the next one: the last before the gap for eleven frame lengths.
    for (const char *name : {"gap.mp4", "gap.mkv"}) {
        auto movie = Movie::openFile(folder.filePath(QString::fromLatin1(name)), &error);
        ASSERT_TRUE(movie);
        const struct { double at; int frame; double duration; } frames[] = {
            {0.95, 9, 1.1}, {0.05, 0, 0.1}, {2.15, 11, 0.1}, {1.5, 9, 1.1}, {2.95, -1, 0.1},   // the last
        };
        for (const auto &f : frames) {
            auto image = movie->frameImageAtTime(f.at, QSize(), &error);
            ASSERT_TRUE(image) << name << " at " << f.at;
            if (f.frame >= 0) {
                EXPECT_EQ(frameIndex(*image), f.frame) << name << " at " << f.at;
            }
            EXPECT_NEAR(image->duration(), f.duration, 0.002) << name << " at " << f.at;
        }
    }

    auto steady = Movie::openFile(write(QStringLiteral("steady.mov")), &error);
    ASSERT_TRUE(steady);
    EXPECT_EQ(steady->frameCount(), 10);
    EXPECT_FALSE(steady->frameCountIsEstimate());
    EXPECT_DOUBLE_EQ(steady->frameRate(), 10.0);
}

TEST_F(MovieTest, AMovieCutShortIsAnErrorNotTheEnd)
{
    // The sample table in front promises two seconds; the samples stop after about one.
    test::Options options;
    options.frames = 20;
    options.indexInFront = true;
    options.audioCodec = QStringLiteral("pcm_s16le");
    const QByteArray whole = test::movieBytes(options);
    ASSERT_FALSE(whole.isEmpty());
    const QByteArray cut = whole.left(whole.size() * 6 / 10);
    Error error;
    auto movie = Movie::openData(cut, QStringLiteral("cut.mov"), &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    ASSERT_TRUE(movie->frameImageAtTime(0.1, QSize(), &error)) << error.localizedDescription().toStdString();
    error = Error();
    EXPECT_FALSE(movie->frameImageAtTime(1.85, QSize(), &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("cut.mov")) && error.localizedDescription().contains(QStringLiteral("cannot be read"))) << error.localizedDescription().toStdString();

    error = Error();
    EXPECT_FALSE(extractSound(MediaSource::fromBytes(cut, QStringLiteral("cut.mov")), 0, -1, 8000, 1, &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("cut.mov"))) << error.localizedDescription().toStdString();
    // The whole movie still reads to its end.
    auto sound = extractSound(MediaSource::fromBytes(whole, QStringLiteral("whole.mov")), 0, -1, 8000, 1, &error);
    ASSERT_TRUE(sound) << error.localizedDescription().toStdString();
    EXPECT_NEAR(sound->frameCount(), 16000, 100);
}

// Three seconds of H.264 at 30 frames a second in MP4, without sound: in order, and with B-frames.
static std::vector<test::Options> threeSecondsOfH264WithAndWithoutBFrames()
{
    test::Options options;
    options.container = QStringLiteral("mp4");
    options.videoCodec = QStringLiteral("libx264");
    options.audioCodec.clear();
    options.fps = 30;
    options.frames = 90;
    options.gop = 30;
    test::Options reordered = options;
    reordered.bFrames = 2;
    return {options, reordered};
}

TEST_F(MovieTest, AMovieWhoseEditListShowsNoneOfItsFramesIsRefusedSayingWhy)
{
    // Every duration 0, the edit list's too: its frames lie outside what the edit list shows, so
    // there is no picture to serve, export or play. It is refused at once instead of claiming
    // frames and serving none.
    for (const test::Options &c : threeSecondsOfH264WithAndWithoutBFrames()) {
        const QString path = writeBytes(QStringLiteral("timeless.mp4"), test::withoutDurations(test::movieBytes(c)));
        Error error;
        auto movie = Movie::openFile(path, &error);
        EXPECT_FALSE(movie) << c.bFrames << " B-frames: " << (movie ? movie->duration().seconds() : 0) << " s";
        EXPECT_EQ(error.code(), -2010);
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("timeless.mp4: the movie's edit list shows none of its frames")))
            << error.localizedDescription().toStdString();
    }
}

TEST_F(MovieTest, AMovieWhoseHeadersAndEditListClaimNoTimeIsServedAtItsSamplesRateOrRefused)
{
    // The movie's, tracks', media's and edit's durations 0, the sample table kept: 90 frames at
    // 30 fps in it. Either each frame is served at its time or the movie is refused saying why;
    // never a movie that opens and serves no frame.
    for (const test::Options &c : threeSecondsOfH264WithAndWithoutBFrames()) {
        const QString path = writeBytes(QStringLiteral("unstated.mp4"), test::withoutStatedDurations(test::movieBytes(c)));
        Error error;
        auto movie = Movie::openFile(path, &error);
        if (!movie) {
            EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("unstated.mp4: "))) << error.localizedDescription().toStdString();
            continue;
        }
        EXPECT_NEAR(movie->duration().seconds(), 3.0, 0.05) << c.bFrames << " B-frames";
        EXPECT_EQ(movie->frameCount(), 90) << c.bFrames << " B-frames";
        for (const double time : {0.0, 0.5, 1.7, 2.99, 0.2}) {
            auto frame = movie->frameImageAtTime(time, QSize(), &error);
            ASSERT_TRUE(frame) << c.bFrames << " B-frames at " << time << " s: " << error.localizedDescription().toStdString();
            EXPECT_EQ(frameIndex(*frame), int(std::floor(time * 30 + 1e-9)) % 12) << c.bFrames << " B-frames at " << time << " s";
        }
    }
}

TEST_F(MovieTest, ClicksOfAFragmentedMovieWithReorderedFramesComeWithTheFramesWrittenWithThem)
{
    // Fragmented without an edit list, the muxer starts the picture two frames late (its
    // reordering) and lengthens the first sound sample by as much less the sound's priming: read
    // by their stamps, every click comes with the frame written with it, as the frame's own stamp
    // puts that frame.
    test::Options options;
    options.container = QStringLiteral("mp4");
    options.fragmented = true;
    options.videoCodec = QStringLiteral("libx264");
    options.bFrames = 2;
    options.audioCodec = QStringLiteral("aac");
    options.fps = 25;
    options.frames = 100;
    options.gop = 25;
    options.sampleRate = 48000;
    options.amplitude = 0;
    options.clickTimes = {1.02, 2.02, 3.02}; // within frames 25, 50 and 75
    Error error;
    auto movie = Movie::openFile(write(QStringLiteral("reordered.mp4"), options), &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    auto first = movie->frameImageAtTime(0.0, QSize(), &error);
    ASSERT_TRUE(first) << error.localizedDescription().toStdString();
    EXPECT_NEAR(first->time().seconds(), 2.0 / options.fps, 0.002) << "the picture starts late";
    auto sound = movie->extractSound(0, -1, options.sampleRate, 1, &error);
    ASSERT_TRUE(sound) << error.localizedDescription().toStdString();
    const std::vector<double> clicks = test::clickOnsets(sound->samples.data(), sound->frameCount(), 1, options.sampleRate);
    ASSERT_EQ(clicks.size(), options.clickTimes.size());
    for (size_t i = 0; i < clicks.size(); ++i) {
        auto frame = movie->frameImageAtTime(clicks[i], QSize(), &error);
        ASSERT_TRUE(frame) << error.localizedDescription().toStdString();
        const int written = int(options.clickTimes[i] * options.fps);
        EXPECT_EQ(frameIndex(*frame), written % 12) << "click at " << clicks[i];
        EXPECT_NEAR(clicks[i] - frame->time().seconds(), options.clickTimes[i] - double(written) / options.fps, 0.003)
            << "click at " << clicks[i];
    }
}

TEST_F(MovieTest, SoundOnlyAndProtectedMoviesSayWhatTheyHold)
{
    test::Options sound;
    sound.container = QStringLiteral("wav");
    sound.videoCodec.clear();
    sound.audioSeconds = 0.5;
    auto wav = Movie::openFile(write(QStringLiteral("tone.wav"), sound));
    ASSERT_TRUE(wav);
    EXPECT_FALSE(wav->hasVideo());
    EXPECT_TRUE(wav->hasAudio());
    EXPECT_NEAR(wav->duration().seconds(), 0.5, 0.01);
    Error error;
    EXPECT_FALSE(wav->frameImageAtTime(0.1, QSize(), &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("tone.wav"))) << error.localizedDescription().toStdString();

    test::Options withCover = sound;
    withCover.container = QStringLiteral("ipod");
    withCover.audioCodec = QStringLiteral("aac");
    withCover.coverArt = true;
    auto song = Movie::openFile(write(QStringLiteral("song.m4a"), withCover), &error);
    ASSERT_TRUE(song) << error.localizedDescription().toStdString();
    EXPECT_FALSE(song->hasVideo()); // the picture is cover art, not video
    EXPECT_TRUE(song->hasAudio());
    ASSERT_EQ(song->tracks().size(), 2);
    EXPECT_TRUE(song->tracks()[0].isCoverArt || song->tracks()[1].isCoverArt);
    EXPECT_FALSE(song->frameImageAtTime(0.1, QSize(), &error));

    test::Options locked;
    locked.container = QStringLiteral("mp4");
    locked.videoCodec = QStringLiteral("libx264");
    locked.audioCodec = QStringLiteral("aac");
    locked.sampleRate = 44100;
    locked.encrypt = true;
    auto protectedMovie = Movie::openFile(write(QStringLiteral("locked.mp4"), locked), &error);
    ASSERT_TRUE(protectedMovie) << error.localizedDescription().toStdString();
    EXPECT_TRUE(protectedMovie->isEncrypted());
    EXPECT_FALSE(protectedMovie->frameImageAtTime(0.1, QSize(), &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("protected"))) << error.localizedDescription().toStdString();
}

TEST_F(MovieTest, BadInputIsAClearErrorNamingTheFile)
{
    QFile good(write(QStringLiteral("good.mov")));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray movie = good.readAll();
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString png = folder.filePath(QStringLiteral("still.png"));
    ASSERT_TRUE(picture.save(png));
    const QString huge = folder.filePath(QStringLiteral("huge.avi"));
    ASSERT_TRUE(test::writeClaimedFrameSizeMovie(huge, 40000, 40000));
    QByteArray noise(4096, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);

    // looksLikeMovie: the quick probe reads only the start, so a cut or lying container passes it.
    const struct { const char *name; QString path; bool looksLikeMovie; } cases[] = {
        {"zero-length", writeBytes(QStringLiteral("empty.mov"), {}), false},
        {"truncated header", writeBytes(QStringLiteral("cut.mov"), movie.left(100)), true},
        {"truncated", writeBytes(QStringLiteral("half.mov"), movie.left(movie.size() / 3)), true},
        {"unknown format", writeBytes(QStringLiteral("noise.mov"), noise), false},
        {"text", writeBytes(QStringLiteral("notes.mov"), "These are notes, not a movie.\n"), false},
        {"playlist", writeBytes(QStringLiteral("list.m3u8"), "#EXTM3U\n#EXTINF:1,\n" + good.fileName().toUtf8() + "\n"), false},
        {"image", png, false},
        {"huge frame size", huge, true},
        {"missing", folder.filePath(QStringLiteral("absent.mov")), false},
    };
    for (const auto &c : cases) {
        const QString name = QFileInfo(c.path).fileName();
        Error error;
        EXPECT_FALSE(Movie::openFile(c.path, &error)) << c.name;
        EXPECT_TRUE(error.localizedDescription().startsWith(name)) << c.name << ": " << error.localizedDescription().toStdString();
        EXPECT_EQ(canOpenMovie(c.path), c.looksLikeMovie) << c.name;
        QFile file(c.path);
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(Movie::openData(file.readAll(), name, &error)) << c.name << " in memory";
            EXPECT_TRUE(error.localizedDescription().startsWith(name)) << error.localizedDescription().toStdString();
        }
    }
    EXPECT_TRUE(test::writeClaimedFrameSizeMovie(huge, 40000, 40000));
    Error error;
    Movie::openFile(huge, &error);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("40000"))) << error.localizedDescription().toStdString();
}

TEST_F(MovieTest, OnlyRegularFilesAreOpened)
{
    // Opening a FIFO waits for a writer that never comes; a folder or a FIFO is refused unread.
    const QString fifo = folder.filePath(QStringLiteral("pipe.mov"));
    ASSERT_TRUE(test::makeFifo(fifo));
    const QString dir = folder.filePath(QStringLiteral("folder.mov"));
    ASSERT_TRUE(QDir().mkdir(dir));
    for (const QString &path : {fifo, dir}) {
        Error error;
        EXPECT_TRUE(test::returnsWithoutAWriter(fifo, [&] { return Movie::openFile(path, &error) == nullptr; }));
        EXPECT_TRUE(error.localizedDescription().endsWith(QStringLiteral("not a regular file"))) << error.localizedDescription().toStdString();
        EXPECT_TRUE(test::returnsWithoutAWriter(fifo, [&] { return canOpenMovie(path); }));
        EXPECT_FALSE(canOpenMovie(path));
        auto loading = Movie::openAsync(MediaSource::fromPath(path));
        ASSERT_TRUE(test::waitUntil([&] { return loading->loadState() == MovieLoadState::Error; }, 10000));
    }
}

// At most 64 tracks are read; a movie with more is refused with the count and the limit, not as
// a lack of memory.
TEST_F(MovieTest, AMovieWithMoreTracksThanAreReadSaysHowMany)
{
    test::Options sound;
    sound.videoCodec.clear();
    sound.audioSeconds = 0.2;
    const QString one = write(QStringLiteral("one.mov"), sound);
    const struct { int tracks; const char *message; } cases[] = {
        {64, nullptr}, {65, "has 65 tracks; at most 64 are read"}, {100, "has 100 tracks; at most 64 are read"},
    };
    for (const auto &c : cases) {
        const QString many = folder.filePath(QStringLiteral("many%1.mov").arg(c.tracks));
        Error error;
        ASSERT_TRUE(test::writeMergedMovie(QStringList(c.tracks, one), many, &error)) << error.localizedDescription().toStdString();
        std::unique_ptr<Movie> movie = Movie::openFile(many, &error);
        if (!c.message) {
            ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
            EXPECT_EQ(movie->tracks().size(), c.tracks);
            continue;
        }
        EXPECT_FALSE(movie) << c.tracks;
        EXPECT_TRUE(error.localizedDescription().contains(QString::fromLatin1(c.message))) << error.localizedDescription().toStdString();
    }
}

// A link that leads back to itself is told as such, not as a missing file; a dangling link is missing.
TEST_F(MovieTest, ALoopOfLinksIsToldAsALoop)
{
    const QString first = folder.filePath(QStringLiteral("first.mov")), second = folder.filePath(QStringLiteral("second.mov"));
    ASSERT_TRUE(QFile::link(second, first));
    ASSERT_TRUE(QFile::link(first, second));
    const QString dangling = folder.filePath(QStringLiteral("dangling.mov"));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("gone.mov")), dangling));
    const struct { QString path; const char *reason; } cases[] = {
        {first, "the path is a loop of symbolic links"}, {dangling, "file not found"},
    };
    for (const auto &c : cases) {
        Error error;
        EXPECT_EQ(Movie::openFile(c.path, &error), nullptr);
        EXPECT_TRUE(error.localizedDescription().endsWith(QString::fromLatin1(c.reason))) << error.localizedDescription().toStdString();
        Error soundError;
        EXPECT_FALSE(extractSound(MediaSource::fromPath(c.path), 0, 1, 8000, 1, &soundError));
        EXPECT_TRUE(soundError.localizedDescription().endsWith(QString::fromLatin1(c.reason))) << soundError.localizedDescription().toStdString();
    }
}

TEST_F(MovieTest, ABrokenStreamNeverCrashesTheDecoder)
{
    test::Options options;
    options.frames = 20;
    QFile good(write(QStringLiteral("good.mov"), options));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    QByteArray bytes = good.readAll();
    // Scribble over the sample data in the middle, leaving the index intact.
    for (qsizetype i = bytes.size() / 4; i < bytes.size() / 2; i += 3)
        bytes[i] = char(i * 31);
    Error error;
    auto movie = Movie::openData(bytes, QStringLiteral("scribbled.mov"), &error);
    if (!movie) {
        EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("scribbled.mov"))) << error.localizedDescription().toStdString();
        return;
    }
    for (double t : {0.0, 0.7, 1.9, 0.3, 1.2}) {
        error = Error();
        auto frame = movie->frameImageAtTime(t, QSize(16, 12), &error);
        EXPECT_TRUE(frame || error.localizedDescription().startsWith(QStringLiteral("scribbled.mov"))) << error.localizedDescription().toStdString();
    }
    auto sound = movie->extractSound(0, -1, 8000, 1, &error);
    EXPECT_TRUE(sound || error.localizedDescription().startsWith(QStringLiteral("scribbled.mov")));
}

TEST_F(MovieTest, OpensAsynchronouslyAndSaysSoOnTheMainThread)
{
    const QString path = write(QStringLiteral("later.mov"));
    auto movie = Movie::openAsync(MediaSource::fromPath(path));
    EXPECT_EQ(movie->loadState(), MovieLoadState::Loading);
    EXPECT_FALSE(movie->isLoaded());
    int notices = 0;
    QObject::connect(movie.get(), &Movie::didLoad, [&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++notices;
    });
    ASSERT_TRUE(test::waitUntil([&] { return notices > 0; }));
    EXPECT_EQ(movie->loadState(), MovieLoadState::Complete);
    EXPECT_TRUE(movie->hasVideo());
    EXPECT_TRUE(movie->frameImageAtTime(0.5, QSize()));

    auto broken = Movie::openAsync(MediaSource::fromPath(writeBytes(QStringLiteral("bad.mov"), "nothing")));
    ASSERT_TRUE(test::waitUntil([&] { return broken->loadState() != MovieLoadState::Loading; }));
    EXPECT_EQ(broken->loadState(), MovieLoadState::Error);
    EXPECT_TRUE(broken->error().localizedDescription().startsWith(QStringLiteral("bad.mov")));

    // A movie dropped while it loads is simply forgotten.
    Movie::openAsync(MediaSource::fromPath(path)).reset();
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(notices, 1);
}

// A decoder writes its next picture into one converted before once no one holds it. The pictures
// a player has alive at once (its queue, the one shown) and one the canvas keeps for long must
// keep their own pixels while the decoder converts on, at the movie's size and at a smaller one.
TEST_F(MovieTest, HeldPicturesKeepTheirPixelsWhileTheDecoderConvertsOn)
{
    test::Options options;
    options.frames = 40;
    options.audioCodec.clear();
    const QString path = write(QStringLiteral("held.mov"), options);
    QString why;
    const std::unique_ptr<media::VideoDecoder> decoder = media::VideoDecoder::open(MediaSource::fromPath(path), &why);
    ASSERT_TRUE(decoder) << why.toStdString();
    auto indexOf = [](int frame) { return test::frameIndexOfGrey(int(std::lround((test::lumaOfFrame(frame) - 16) * 255.0 / 219.0))); };
    constexpr size_t kAlive = 6;
    std::deque<std::pair<int, VideoFrame>> alive;
    std::vector<std::pair<int, VideoFrame>> kept;
    for (int i = 0; i < options.frames; ++i) {
        const AVFrame *decoded = decoder->frameAt(i / double(options.fps), &why);
        ASSERT_TRUE(decoded) << "frame " << i << ": " << why.toStdString();
        const QSize size = (i / 10) % 2 ? QSize(32, 24) : QSize(); // smaller for frames 10 to 19 and 30 to 39
        const VideoFrame frame = decoder->convert(decoded, size);
        ASSERT_FALSE(frame.isNull()) << "frame " << i;
        if (i % 7 == 0)
            kept.emplace_back(i, frame);
        alive.emplace_back(i, frame);
        if (alive.size() > kAlive)
            alive.pop_front();
        for (const auto &[index, held] : alive)
            ASSERT_EQ(frameIndex(held), indexOf(index)) << "frame " << index << " after frame " << i << " was converted";
    }
    for (const auto &[index, held] : kept)
        EXPECT_EQ(frameIndex(held), indexOf(index)) << "kept frame " << index;
}

TEST_F(MovieTest, CopiesDecodeOnTheirOwnThreads)
{
    test::Options options;
    options.frames = 30;
    auto movie = Movie::openFile(write(QStringLiteral("shared.mov"), options));
    ASSERT_TRUE(movie);
    std::vector<std::unique_ptr<Movie>> copies;
    for (int i = 0; i < 3; ++i)
        copies.push_back(movie->copy());
    std::vector<int> wrong(copies.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < copies.size(); ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 30; ++n) {
                const int index = int((n * 7 + i * 5) % 30);
                auto frame = copies[i]->frameImageAtTime(index / 10.0 + 0.01, QSize(16, 12));
                if (!frame || frameIndex(*frame) != index % 12)
                    ++wrong[i];
            }
        });
    for (auto &thread : threads)
        thread.join();
    for (int count : wrong)
        EXPECT_EQ(count, 0);
    EXPECT_EQ(frameIndex(*movie->frameImageAtTime(1.15, QSize())), 11);
}

TEST_F(MovieTest, PdfPagesAreOneSecondEach)
{
    const QString path = folder.filePath(QStringLiteral("pages.pdf"));
    ASSERT_TRUE(test::writePagesPdf(path, {Qt::red, Qt::green, Qt::blue}));
    EXPECT_TRUE(canOpenMovie(path));
    Error error;
    auto movie = Movie::openFile(path, &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    EXPECT_TRUE(movie->isPdf());
    EXPECT_DOUBLE_EQ(movie->duration().seconds(), 3.0);
    EXPECT_EQ(movie->naturalSize(), QSizeF(200, 100));
    EXPECT_EQ(movie->frameCount(), 3);
    EXPECT_FALSE(movie->hasAudio());
    const struct { double time; int channel; } cases[] = {{0.2, 0}, {1.5, 1}, {2.0, 2}, {9.0, 2}};
    for (const auto &c : cases) {
        auto frame = movie->frameImageAtTime(c.time, QSize(40, 20), &error);
        ASSERT_TRUE(frame) << error.localizedDescription().toStdString();
        EXPECT_EQ(frame->size(), QSize(40, 20));
        const uint8_t *p = frame->pixel(20, 10);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(p[channel] > 128, channel == c.channel) << "at " << c.time;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(Movie::openData(file.readAll(), QStringLiteral("pages.pdf")));
    EXPECT_FALSE(Movie::openData("%PDF-1.4 garbage", QStringLiteral("fake.pdf"), &error));
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("fake.pdf"))) << error.localizedDescription().toStdString();
}
