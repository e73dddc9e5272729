#include "TestMedia.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tq::testmedia {

namespace {

constexpr int kLevels = 12; // distinct grey levels before they repeat

struct Writer {
    AVFormatContext *output = nullptr;
    AVCodecContext *video = nullptr;
    AVCodecContext *audio = nullptr;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    AVPacket *packet = av_packet_alloc();
    QString error;

    ~Writer()
    {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (output) {
            if (output->pb)
                avio_closep(&output->pb);
            avformat_free_context(output);
        }
        av_packet_free(&packet);
    }

    bool fail(const QString &why)
    {
        error = why;
        return false;
    }

    bool drain(AVCodecContext *codec, AVStream *stream, const AVFrame *frame)
    {
        if (avcodec_send_frame(codec, frame) < 0)
            return fail(QStringLiteral("encoder refused a frame"));
        for (;;) {
            const int status = avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return true;
            if (status < 0)
                return fail(QStringLiteral("encoding failed"));
            if (packet->duration <= 0) // muxers need it for the last sample
                packet->duration = codec->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : 0;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(output, packet) < 0)
                return fail(QStringLiteral("writing failed"));
        }
    }
};

AVPixelFormat pixelFormatFor(const AVCodec *codec)
{
    if (codec->id == AV_CODEC_ID_MJPEG)
        return AV_PIX_FMT_YUVJ420P;
    if (codec->id == AV_CODEC_ID_PRORES)
        return AV_PIX_FMT_YUV422P10LE;
    return codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
}

void fillFrame(AVFrame *frame, int index)
{
    const int luma = lumaOfFrame(index);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const bool tenBit = descriptor->comp[0].depth > 8;
    const bool fullRange = frame->format == AV_PIX_FMT_YUVJ420P;
    const int y = fullRange ? (luma - 16) * 255 / 219 : luma;
    for (int plane = 0; plane < 3; ++plane) {
        const int value = plane == 0 ? y : 128;
        const int h = plane == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, descriptor->log2_chroma_h);
        const int w = plane == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, descriptor->log2_chroma_w);
        for (int row = 0; row < h; ++row) {
            uint8_t *line = frame->data[plane] + row * frame->linesize[plane];
            if (tenBit)
                for (int x = 0; x < w; ++x)
                    reinterpret_cast<uint16_t *>(line)[x] = uint16_t(value << 2);
            else
                std::memset(line, value, size_t(w));
        }
    }
}

void fillSound(AVFrame *frame, int64_t first, const Options &o)
{
    const int channels = frame->ch_layout.nb_channels;
    for (int i = 0; i < frame->nb_samples; ++i) {
        const double value = o.amplitude * std::sin(2 * M_PI * o.toneHz * double(first + i) / o.sampleRate);
        for (int c = 0; c < channels; ++c) {
            switch (frame->format) {
            case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t *>(frame->data[0])[i * channels + c] = int16_t(value * 32767); break;
            case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t *>(frame->data[c])[i] = int16_t(value * 32767); break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float *>(frame->data[0])[i * channels + c] = float(value); break;
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float *>(frame->data[c])[i] = float(value); break;
            default: break;
            }
        }
    }
}

} // namespace

int lumaOfFrame(int index) { return 32 + 16 * (index % kLevels); }

int frameIndexOfGrey(int grey)
{
    const double luma = grey * 219.0 / 255.0 + 16.0;
    const int index = int(std::lround((luma - 32.0) / 16.0));
    return index >= 0 && index < kLevels && std::abs(luma - lumaOfFrame(index)) < 5 ? index : -1;
}

bool waitUntil(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (condition())
            return true;
        if (timer.elapsed() >= milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

bool writeMovie(const QString &path, const Options &o, QString *error)
{
    Writer w;
    auto done = [&](bool ok) {
        if (!ok && error)
            *error = w.error;
        return ok;
    };
    const QByteArray file = path.toUtf8();
    if (avformat_alloc_output_context2(&w.output, nullptr, o.container.toUtf8().constData(), file.constData()) < 0)
        return done(w.fail(QStringLiteral("no muxer ") + o.container));
    const bool globalHeader = w.output->oformat->flags & AVFMT_GLOBALHEADER;

    if (!o.videoCodec.isEmpty()) {
        const AVCodec *codec = avcodec_find_encoder_by_name(o.videoCodec.toUtf8().constData());
        if (!codec)
            return done(w.fail(QStringLiteral("no encoder ") + o.videoCodec));
        w.video = avcodec_alloc_context3(codec);
        w.video->width = o.width;
        w.video->height = o.height;
        w.video->time_base = AVRational{1, o.fps};
        w.video->framerate = AVRational{o.fps, 1};
        w.video->pix_fmt = pixelFormatFor(codec);
        w.video->gop_size = o.gop;
        w.video->max_b_frames = codec->id == AV_CODEC_ID_MPEG4 || codec->id == AV_CODEC_ID_MPEG2VIDEO ? o.bFrames : 0;
        w.video->sample_aspect_ratio = AVRational{o.sarNum, o.sarDen};
        w.video->thread_count = 1;
        if (codec->id == AV_CODEC_ID_H264)
            av_opt_set(w.video->priv_data, "preset", "ultrafast", 0);
        if (o.interlaced) {
            w.video->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            w.video->field_order = AV_FIELD_TT;
        }
        if (globalHeader)
            w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(w.video, codec, nullptr) < 0)
            return done(w.fail(QStringLiteral("cannot open video encoder")));
        w.videoStream = avformat_new_stream(w.output, nullptr);
        avcodec_parameters_from_context(w.videoStream->codecpar, w.video);
        w.videoStream->time_base = w.video->time_base;
        w.videoStream->sample_aspect_ratio = w.video->sample_aspect_ratio;
        if (o.rotation) {
            auto *matrix = reinterpret_cast<int32_t *>(av_stream_new_side_data(w.videoStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            av_display_rotation_set(matrix, -o.rotation);
        }
    }
    if (!o.audioCodec.isEmpty()) {
        const AVCodec *codec = avcodec_find_encoder_by_name(o.audioCodec.toUtf8().constData());
        if (!codec)
            return done(w.fail(QStringLiteral("no encoder ") + o.audioCodec));
        w.audio = avcodec_alloc_context3(codec);
        w.audio->sample_rate = o.sampleRate;
        av_channel_layout_default(&w.audio->ch_layout, o.channels);
        w.audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        w.audio->time_base = AVRational{1, o.sampleRate};
        w.audio->bit_rate = 128000;
        if (globalHeader)
            w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(w.audio, codec, nullptr) < 0)
            return done(w.fail(QStringLiteral("cannot open sound encoder")));
        w.audioStream = avformat_new_stream(w.output, nullptr);
        avcodec_parameters_from_context(w.audioStream->codecpar, w.audio);
        w.audioStream->time_base = w.audio->time_base;
    }
    if (avio_open(&w.output->pb, file.constData(), AVIO_FLAG_WRITE) < 0)
        return done(w.fail(QStringLiteral("cannot create ") + path));
    AVDictionary *muxerOptions = nullptr;
    if (o.encrypt) {
        av_dict_set(&muxerOptions, "encryption_scheme", "cenc-aes-ctr", 0);
        av_dict_set(&muxerOptions, "encryption_key", "00112233445566778899aabbccddeeff", 0);
        av_dict_set(&muxerOptions, "encryption_kid", "ffeeddccbbaa99887766554433221100", 0);
    }
    const int headerStatus = avformat_write_header(w.output, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (headerStatus < 0)
        return done(w.fail(QStringLiteral("cannot write header")));

    const double videoSeconds = w.video ? double(o.frames) / o.fps : 0;
    const double soundSeconds = o.audioSeconds >= 0 ? o.audioSeconds : (w.video ? videoSeconds : 1.0);
    const int64_t soundFrames = int64_t(std::llround(soundSeconds * o.sampleRate));
    const int chunk = w.audio && w.audio->frame_size > 0 ? w.audio->frame_size : 1024;
    AVFrame *frame = av_frame_alloc();
    int nextVideo = 0;
    int64_t nextSound = 0;
    while ((w.video && nextVideo < o.frames) || (w.audio && nextSound < soundFrames)) {
        const double videoTime = w.video && nextVideo < o.frames ? double(nextVideo) / o.fps : 1e300;
        const double soundTime = w.audio && nextSound < soundFrames ? double(nextSound) / o.sampleRate : 1e300;
        av_frame_unref(frame);
        if (videoTime <= soundTime) {
            frame->format = w.video->pix_fmt;
            frame->width = o.width;
            frame->height = o.height;
            av_frame_get_buffer(frame, 0);
            fillFrame(frame, nextVideo);
            frame->pts = nextVideo;
            if (o.interlaced) {
                frame->interlaced_frame = 1;
                frame->top_field_first = 1;
            }
            if (!w.drain(w.video, w.videoStream, frame))
                return done(false);
            ++nextVideo;
        } else {
            frame->format = w.audio->sample_fmt;
            frame->sample_rate = o.sampleRate;
            av_channel_layout_copy(&frame->ch_layout, &w.audio->ch_layout);
            frame->nb_samples = int(std::min<int64_t>(chunk, soundFrames - nextSound));
            if (w.audio->frame_size > 0 && !(w.audio->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
                frame->nb_samples = chunk; // fixed-size encoders: pad the last frame
            av_frame_get_buffer(frame, 0);
            av_samples_set_silence(frame->data, 0, frame->nb_samples, o.channels, AVSampleFormat(frame->format));
            fillSound(frame, nextSound, o);
            frame->pts = nextSound;
            if (!w.drain(w.audio, w.audioStream, frame))
                return done(false);
            nextSound += frame->nb_samples;
        }
    }
    av_frame_free(&frame);
    if ((w.video && !w.drain(w.video, w.videoStream, nullptr)) || (w.audio && !w.drain(w.audio, w.audioStream, nullptr)))
        return done(false);
    if (av_write_trailer(w.output) < 0)
        return done(w.fail(QStringLiteral("cannot write trailer")));
    return done(true);
}

QByteArray movieBytes(const Options &options)
{
    QTemporaryDir folder;
    const QString suffix = options.container == QLatin1String("matroska") ? QStringLiteral("mkv") : options.container;
    const QString path = folder.filePath(QStringLiteral("movie.") + suffix);
    if (!writeMovie(path, options))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeClaimedFrameSizeMovie(const QString &path, int width, int height)
{
    AVFormatContext *output = nullptr;
    const QByteArray file = path.toUtf8();
    if (avformat_alloc_output_context2(&output, nullptr, "avi", file.constData()) < 0)
        return false;
    AVStream *stream = avformat_new_stream(output, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    stream->time_base = AVRational{1, 10};
    bool ok = avio_open(&output->pb, file.constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
    AVPacket *packet = av_packet_alloc();
    for (int i = 0; ok && i < 3; ++i) {
        av_new_packet(packet, 64);
        std::memset(packet->data, 0x5a, 64);
        packet->pts = packet->dts = i;
        packet->flags = AV_PKT_FLAG_KEY;
        ok = av_interleaved_write_frame(output, packet) >= 0;
    }
    av_packet_free(&packet);
    ok = ok && av_write_trailer(output) >= 0;
    avio_closep(&output->pb);
    avformat_free_context(output);
    return ok;
}

} // namespace tq::testmedia
