#include "Platform/Media/FrameLookahead.h"
#include "Platform/Media/DecoderSupport.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/VideoDecoder.h"
#include "TestMedia.h"

#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

using namespace tq;
namespace test = tq::testmedia;

namespace {

int indexOf(const VideoFrame &frame) { return test::frameIndexOfGrey(frame.pixel(frame.width() / 2, frame.height() / 2)[0]); }

} // namespace

TEST(FrameLookahead, WalkingForwardDecodesEveryPacketOnceAndAnyOrderStillAnswers)
{
    QTemporaryDir folder;
    test::Options options;
    options.frames = 40;
    options.fps = 10;
    options.gop = 40; // one keyframe: a needless seek would decode again from the first frame
    options.audioCodec.clear();
    const QString path = folder.filePath(QStringLiteral("walk.mov"));
    Error error;
    ASSERT_TRUE(test::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
    const auto movie = Movie::openFile(path, &error);
    ASSERT_TRUE(movie);

    // The reader takes over the file the movie opened for its attributes.
    const std::unique_ptr<FrameLookahead> made = movie->makeFrameLookahead();
    FrameLookahead &reader = *made;
    const int64_t packetsBefore = media::VideoDecoder::packetsDecoded();
    const int64_t seeksBefore = media::VideoDecoder::seeksAfterDecoding();
    // An export at twice the movie's rate: every frame is asked for twice, in order, and a
    // second past the end, where the last frame shows on.
    for (int step = 0; step < 2 * options.frames + 20; ++step) {
        QString why;
        const std::optional<VideoFrame> frame = reader.frameAt(step * 0.05, QSize(), &why);
        ASSERT_TRUE(frame) << why.toStdString();
        EXPECT_EQ(indexOf(*frame), std::min(step / 2, options.frames - 1) % 12) << "at " << step * 0.05 << " s";
    }
    EXPECT_LE(media::VideoDecoder::packetsDecoded() - packetsBefore, options.frames);
    EXPECT_EQ(media::VideoDecoder::seeksAfterDecoding() - seeksBefore, 0);
    EXPECT_EQ(media::FormatInput::opensOf(path), 1);
    // The movie's own frames open the file again.
    const std::optional<VideoFrame> own = movie->frameImageAtTime(1.0, QSize(), &error);
    ASSERT_TRUE(own) << error.localizedDescription().toStdString();
    EXPECT_EQ(indexOf(*own), 10);
    EXPECT_EQ(media::FormatInput::opensOf(path), 2);

    struct Ask {
        double seconds;
        int frame;
        QSize size;
    };
    for (const Ask &ask : {Ask{1.0, 10, {}}, Ask{0.3, 3, {}}, Ask{0.4, 4, {32, 24}}, Ask{3.95, 39, {}}, Ask{99.0, 39, {}}}) {
        QString why;
        const std::optional<VideoFrame> frame = reader.frameAt(ask.seconds, ask.size, &why);
        ASSERT_TRUE(frame) << why.toStdString();
        EXPECT_EQ(indexOf(*frame), ask.frame % 12) << "at " << ask.seconds << " s";
        EXPECT_EQ(frame->size(), ask.size.isEmpty() ? QSize(options.width, options.height) : ask.size);
    }

    FrameLookahead missing(MediaSource::fromPath(folder.filePath(QStringLiteral("none.mov"))));
    QString why;
    EXPECT_FALSE(missing.frameAt(0, QSize(), &why));
    EXPECT_FALSE(why.isEmpty());
}
