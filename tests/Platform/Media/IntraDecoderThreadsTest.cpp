// Intra-only streams decoded on several threads: the same pictures in the same order as one
// decoder gives, across flushes, the end of the input and damaged packets; and through Movie.
#include "Platform/Media/IntraDecoderThreads.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/VideoDecoder.h"
#include "Platform/Media/VideoFrame.h"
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

TEST_F(IntraDecoderThreadsTest, FieldsInPacketsOfTheirOwnAreReadByOneDecoder)
{
    // Pictures of half the height the file states are fields, two packets a picture: decoders
    // side by side would each get every other field. Such a movie reads as with one decoder.
    test::Options options;
    options.container = QStringLiteral("avi");
    options.videoCodec = QStringLiteral("mjpeg");
    options.height = 24;
    options.frames = 20;
    options.audioCodec.clear();
    const QString fields = folder.filePath(QStringLiteral("fields.avi"));
    Error error;
    ASSERT_TRUE(test::writeMovie(fields, options, &error)) << error.localizedDescription().toStdString();
    QFile file(fields);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The stream's format (BITMAPINFOHEADER: size 40, width 64, height 24) and the main header
    // state a height of 48.
    const qsizetype format = bytes.indexOf(QByteArray("\x28\x00\x00\x00\x40\x00\x00\x00\x18\x00\x00\x00", 12));
    const qsizetype header = bytes.indexOf(QByteArray("\x40\x00\x00\x00\x18\x00\x00\x00", 8), bytes.indexOf("avih"));
    ASSERT_GT(format, 0);
    ASSERT_GT(header, 0);
    bytes[format + 8] = 48;
    bytes[header + 4] = 48;
    ASSERT_TRUE(file.seek(0) && file.write(bytes) == bytes.size());
    file.close();

    auto pictures = [&](int frameThreads) {
        QString why;
        auto decoder = VideoDecoder::open(MediaSource::fromPath(fields), &why, frameThreads);
        EXPECT_TRUE(decoder) << why.toStdString();
        std::vector<std::pair<double, int>> out;
        for (int i = 0; decoder && i < 20; ++i) {
            const AVFrame *frame = decoder->frameAt(i / 10.0 + 0.03, &why);
            if (!frame) {
                out.emplace_back(-1, -1);
                continue;
            }
            const VideoFrame image = decoder->convert(frame, QSize());
            out.emplace_back(decoder->frameTime(frame), image.pixel(image.width() / 2, image.height() / 4)[0]);
        }
        return out;
    };
    const auto one = pictures(1);
    EXPECT_EQ(pictures(VideoDecoder::kPlayerFrameThreads), one);
    EXPECT_EQ(pictures(0), one);
}
