// Intra-only streams decoded on several threads: the same pictures in the same order as one
// decoder gives, across flushes, the end of the input and damaged packets; and through Movie.
#include "Platform/Media/IntraDecoderThreads.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/VideoDecoder.h"
#include "TestMedia.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace tq;
using namespace tq::media;
namespace test = tq::testmedia;

namespace {

struct Picture {
    int64_t pts = 0;
    std::vector<uint8_t> luma;
    bool operator==(const Picture &) const = default;
};

Picture pictureOf(const AVFrame *frame)
{
    Picture p{frame->best_effort_timestamp, {}};
    for (int y = 0; y < frame->height; ++y)
        p.luma.insert(p.luma.end(), frame->data[0] + y * frame->linesize[0], frame->data[0] + y * frame->linesize[0] + frame->width);
    return p;
}

class IntraDecoderThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::Options options;
        options.container = QStringLiteral("avi");
        options.videoCodec = QStringLiteral("mjpeg");
        options.frames = kFrames;
        options.audioCodec.clear();
        path = folder.filePath(QStringLiteral("intra.avi"));
        Error error;
        ASSERT_TRUE(test::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
    }
    std::unique_ptr<FormatInput> openInput(AVStream **stream)
    {
        QString error;
        auto input = FormatInput::open(MediaSource::fromPath(path), &error);
        EXPECT_TRUE(input) << error.toStdString();
        *stream = nullptr;
        for (unsigned i = 0; input && i < input->context()->nb_streams; ++i)
            if (input->context()->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                *stream = input->context()->streams[i];
        EXPECT_TRUE(*stream);
        return input;
    }
    // Every packet from the current read position through the decoders, as
    // VideoDecoder feeds them: a packet whenever a picture is not ready, the end at the end.
    static std::vector<Picture> decodeAll(IntraDecoderThreads &threads, FormatInput &input, AVStream *stream, int maxPictures = 1 << 30)
    {
        std::vector<Picture> out;
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        bool pending = false; // a packet read that the decoders did not take yet
        while (int(out.size()) < maxPictures) {
            const int status = threads.receive(frame.get());
            if (status == 0) {
                out.push_back(pictureOf(frame.get()));
                av_frame_unref(frame.get());
                continue;
            }
            if (status == AVERROR_EOF)
                break;
            EXPECT_EQ(status, AVERROR(EAGAIN));
            if (!pending) {
                QString error;
                if (readStreamPacket(input, stream, packet.get(), &error) != PacketRead::Got) {
                    threads.send(nullptr, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT);
                    continue;
                }
                pending = true;
            }
            const int sent = threads.send(packet.get(), AVDISCARD_DEFAULT, AVDISCARD_DEFAULT);
            EXPECT_TRUE(sent == 0 || sent == AVERROR(EAGAIN)) << sent;
            if (sent == 0) {
                av_packet_unref(packet.get());
                pending = false;
            }
        }
        return out;
    }

    static constexpr int kFrames = 23; // not a multiple of the decoder counts
    QTemporaryDir folder;
    QString path;
};

} // namespace

TEST_F(IntraDecoderThreadsTest, GivesOneDecodersPicturesInOrderAcrossFlushesAndTheEnd)
{
    AVStream *stream = nullptr;
    auto input = openInput(&stream);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(IntraDecoderThreads::suits(stream));
    QString error;
    // The reference: each packet decoded alone by a decoder of its own, in order.
    std::vector<Picture> reference;
    {
        CodecPtr codec(openDecoder(*input, stream, 1, &error));
        ASSERT_TRUE(codec);
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        while (readStreamPacket(*input, stream, packet.get(), &error) == PacketRead::Got) {
            ASSERT_EQ(avcodec_send_packet(codec.get(), packet.get()), 0);
            av_packet_unref(packet.get());
            ASSERT_EQ(avcodec_receive_frame(codec.get(), frame.get()), 0);
            reference.push_back(pictureOf(frame.get()));
        }
    }
    ASSERT_EQ(int(reference.size()), kFrames);
    for (int count : {2, 3, 8}) {
        auto threads = IntraDecoderThreads::open(*input, stream, count, &error);
        ASSERT_TRUE(threads) << error.toStdString();
        ASSERT_GE(av_seek_frame(input->context(), stream->index, 0, AVSEEK_FLAG_BACKWARD), 0);
        EXPECT_EQ(decodeAll(*threads, *input, stream), reference) << count << " decoders";
        threads->flush();
        // A flush in the middle, with pictures in flight, then from the start again.
        ASSERT_GE(av_seek_frame(input->context(), stream->index, 0, AVSEEK_FLAG_BACKWARD), 0);
        const std::vector<Picture> part = decodeAll(*threads, *input, stream, 5);
        EXPECT_EQ(part, std::vector<Picture>(reference.begin(), reference.begin() + 5));
        threads->flush();
        ASSERT_GE(av_seek_frame(input->context(), stream->index, 0, AVSEEK_FLAG_BACKWARD), 0);
        EXPECT_EQ(decodeAll(*threads, *input, stream), reference) << count << " decoders after a flush";
    }
}

TEST_F(IntraDecoderThreadsTest, DamagedPacketsAreSkippedAndAMovieReadsFrameForFrame)
{
    // The movie through VideoDecoder: in order and after jumps both ways; then with a few
    // pictures' data scribbled over: a damaged picture is skipped or shows damage, never a crash.
    auto movie = Movie::openFile(path);
    ASSERT_TRUE(movie);
    for (int index : {0, 1, 2, 3, 4, 5, 17, 18, 19, 6, 22, 9, 10, 0}) {
        Error error;
        auto frame = movie->frameImageAtTime(index / 10.0 + 0.03, QSize(), &error);
        ASSERT_TRUE(frame) << index << ": " << error.localizedDescription().toStdString();
        EXPECT_EQ(test::frameIndexOfGrey(frame->pixel(frame->width() / 2, frame->height() / 2)[0]), index % 12) << index;
        EXPECT_NEAR(frame->time().seconds(), index / 10.0, 0.002) << index;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    for (qsizetype i = bytes.size() / 3; i < bytes.size() / 2; i += 5)
        bytes[i] = char(i * 29);
    Error error;
    auto scribbled = Movie::openData(bytes, QStringLiteral("scribbled.avi"), &error);
    ASSERT_TRUE(scribbled) << error.localizedDescription().toStdString();
    for (int index = 0; index < kFrames; ++index) {
        error = Error();
        auto frame = scribbled->frameImageAtTime(index / 10.0 + 0.03, QSize(16, 12), &error);
        EXPECT_TRUE(frame || error.localizedDescription().startsWith(QStringLiteral("scribbled.avi"))) << error.localizedDescription().toStdString();
    }
    EXPECT_TRUE(scribbled->frameImageAtTime(0.03, QSize(), &error)) << error.localizedDescription().toStdString();
}
