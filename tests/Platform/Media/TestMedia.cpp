/*
 * Makes small movie, sound and PDF files whose content can be recognised again after decoding: a
 * frame's grey tells its index modulo twelve, and clicks mark known moments in the sound.
 * writeMovie builds a file through FFmpeg, with Writer holding the encoders and the muxer while
 * frames pass through its drain. movieBytes returns such a file's bytes, and joinedRecordings
 * strings several together. The functions named with or without something patch finished bytes in
 * place, keeping their size, so that offsets stored in the file stay valid. The remaining movie
 * writers copy packets or write raw ones without encoding.
 */
#include "TestMedia.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QThread>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tq::testmedia {

namespace {

// lumaOfFrame turns these into 32, 48 and so on up to 208, so frames 0 and 12 look the same and a
// test can tell a frame only modulo 12.
constexpr int kLevels = 12; // distinct grey levels before they repeat
// With darkFrames the picture cycles through luma 32, 48 and 64 only.
constexpr int kDarkLevels = 3; // the darkest of them, for Options::darkFrames

// Owns the muxer, the encoders and the packet for the length of writeMovie, so that an early
// return there releases them. The two streams belong to the output context and are not freed
// separately.
struct Writer {
    AVFormatContext *output = nullptr;
    AVCodecContext *video = nullptr;
    AVCodecContext *audio = nullptr;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    // One packet serves both encoders and the cover art. That works because
    // av_interleaved_write_frame takes over its content and leaves it blank for the next use.
    AVPacket *packet = av_packet_alloc();
    QString error;

    // The file handle is reached through the output context, so it is closed before the context is
    // freed. It is still null when writeMovie fails before opening the file.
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

    // Returns false so that callers can record the reason and leave in one statement. writeMovie
    // later moves the text into the caller's Error.
    bool fail(const QString &why)
    {
        error = why;
        return false;
    }

    // Both are counted in samples, the unit of the sound encoder's time base. A negative strayAt
    // switches the shift off.
    int64_t strayAt = -1, strayBy = 0; // the sound packet holding that sample is stamped so much later

    // Hands one frame to the encoder and writes whatever packets it has ready, which may be none
    // or several because encoders delay and reorder. A null frame tells the encoder that the input
    // has ended, so the loop then runs until AVERROR_EOF rather than until it asks for more input.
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
            // Set before the rescaling below, while one video tick still means one frame.
            if (packet->duration <= 0) // muxers need it for the last sample
                packet->duration = codec->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : 0;
            // Compared in samples, so it has to precede the rescaling. The range excludes its end,
            // so a sample on a border belongs to one packet: with 1024-sample packets starting at
            // multiples of 1024, sample 48000 lies in the one from 47104 to 48128.
            if (codec == audio && strayAt >= 0 && packet->pts <= strayAt && strayAt < packet->pts + packet->duration)
                packet->pts += strayBy; // its decode time stays, as muxers require of times

            // The muxer may replace a stream's time base when the header is written, so the value
            // is read from the stream here instead of being assumed equal to the encoder's.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(output, packet) < 0)
                return fail(QStringLiteral("writing failed"));
        }
    }
};

// Picks a format that the fill functions can paint: three planes, with either 8 bits or 10 bits a
// sample. The full-range format of MJPEG is recognised there by its value, so changing it here
// means changing those checks too.
AVPixelFormat pixelFormatFor(const AVCodec *codec)
{
    if (codec->id == AV_CODEC_ID_MJPEG)
        return AV_PIX_FMT_YUVJ420P;
    if (codec->id == AV_CODEC_ID_PRORES)
        return AV_PIX_FMT_YUV422P10LE;
    if (codec->id == AV_CODEC_ID_DVVIDEO)
        return AV_PIX_FMT_YUV420P; // PAL DV (720 x 576 at 25 frames a second)
    return codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
}

// Paints the whole frame in the one grey that stands for index. Chroma stays at 128, which is
// neutral, so the decoded red, green and blue come out equal.
void fillFrame(AVFrame *frame, int index)
{
    const int luma = lumaOfFrame(index);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // More than 8 bits is treated as exactly 10 in 16-bit samples. A deeper format would need
    // another shift than the 2 used below.
    const bool tenBit = descriptor->comp[0].depth > 8;
    const bool fullRange = frame->format == AV_PIX_FMT_YUVJ420P;
    // Stretches video range, 16 to 235, to 0 to 255 for full-range formats, so both kinds decode
    // to nearly the same grey. Luma 32 becomes 16 * 255 / 219 = 18.
    const int y = fullRange ? (luma - 16) * 255 / 219 : luma;
    for (int plane = 0; plane < 3; ++plane) {
        const int value = plane == 0 ? y : 128;
        // Rounds up, so that the chroma of an odd size covers the last row as well: 5 luma rows
        // halved give 3 chroma rows.
        const int h = plane == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, descriptor->log2_chroma_h);
        const int w = plane == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, descriptor->log2_chroma_w);
        for (int row = 0; row < h; ++row) {
            // Rows are found through linesize, which is in bytes and can exceed the visible width
            // because of padding.
            uint8_t *line = frame->data[plane] + row * frame->linesize[plane];
            if (tenBit)
                for (int x = 0; x < w; ++x)
                    reinterpret_cast<uint16_t *>(line)[x] = uint16_t(value << 2);
            else
                std::memset(line, value, size_t(w));
        }
    }
}

// A textured picture larger than the frame (a gradient with fine detail on top), shown through a
// window that moves a little each frame: motion an encoder can follow, detail it has to keep.
// Prepared once per plane, so that a frame is a few row copies. The index grey is painted over
// the middle afterwards.
class Texture {
public:
    // Copies a frame-sized window out of the larger prepared planes, at an offset that depends on
    // index alone, so the same index gives the same picture.
    void fill(AVFrame *frame, int index)
    {
        const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
        // The first frame's size and format fix the planes, so one Texture serves only frames of
        // that same size and format.
        if (myPlanes[0].empty())
            prepare(frame, descriptor);
        const bool tenBit = descriptor->comp[0].depth > 8;
        const int phase = index % 64; // the window swings back every 64 frames, like a slow pan
        // Both offsets rise for 32 frames and fall for 32 without a jump: shiftX goes 62, 64, 62
        // at phases 31, 32 and 33. The largest values, 64 across and 32 down, stay within kMargin.
        const int shiftX = phase < 32 ? phase * 2 : (64 - phase) * 2, shiftY = phase < 32 ? phase : 64 - phase;
        for (int plane = 0; plane < 3; ++plane) {
            const int sx = plane ? descriptor->log2_chroma_w : 0, sy = plane ? descriptor->log2_chroma_h : 0;
            const int h = AV_CEIL_RSHIFT(frame->height, sy), w = AV_CEIL_RSHIFT(frame->width, sx);
            for (int row = 0; row < h; ++row) {
                // The offset is halved along with a subsampled plane, so colour moves together
                // with brightness: a shiftX of 10 moves chroma of half width by 5 samples.
                const uint8_t *source = myPlanes[plane].data() + size_t(row + (shiftY >> sy)) * size_t(myStride[plane])
                                        + size_t(shiftX >> sx);
                uint8_t *line = frame->data[plane] + row * frame->linesize[plane];
                if (!tenBit) {
                    std::memcpy(line, source, size_t(w));
                    continue;
                }
                // The planes hold 8-bit samples, so ten-bit frames are widened here: 128 becomes
                // 512.
                for (int x = 0; x < w; ++x)
                    reinterpret_cast<uint16_t *>(line)[x] = uint16_t(source[x] << 2);
            }
        }
    }

private:
    // Extra columns and rows in each plane. It must be at least the largest shift in fill, or the
    // row copies there would run past the prepared picture.
    static constexpr int kMargin = 64;

    // Builds the three planes once. The generator starts from a fixed state, so separate runs
    // produce identical pictures.
    void prepare(const AVFrame *frame, const AVPixFmtDescriptor *descriptor)
    {
        uint32_t state = 12345;
        // Relies on unsigned arithmetic wrapping modulo 2^32. The top eight bits of the state,
        // less 128, give a value from -128 to 127.
        auto noise = [&] {
            state = state * 1664525u + 1013904223u;
            return int(state >> 24) - 128;
        };
        // Each plane gets the margin in its own samples, not subsampled. That is more than chroma
        // needs, since its shift is smaller.
        for (int plane = 0; plane < 3; ++plane) {
            const int sx = plane ? descriptor->log2_chroma_w : 0, sy = plane ? descriptor->log2_chroma_h : 0;
            const int w = AV_CEIL_RSHIFT(frame->width, sx) + kMargin, h = AV_CEIL_RSHIFT(frame->height, sy) + kMargin;
            myStride[plane] = w;
            std::vector<int> detail(size_t(w) * size_t(h));
            for (int &value : detail)
                value = noise();
            std::vector<uint8_t> &out = myPlanes[plane];
            out.resize(detail.size());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Detail softened over a 2x2 neighbourhood: a camera never shows single-pixel noise.
                    const int x1 = std::min(x + 1, w - 1), y1 = std::min(y + 1, h - 1);
                    const int soft = (detail[size_t(y) * w + x] + detail[size_t(y) * w + x1] + detail[size_t(y1) * w + x]
                                      + detail[size_t(y1) * w + x1]) / 4;
                    // Luma rises from left to right with the detail on top, between 48 - 25 = 23
                    // and 48 + 149 + 25 = 222. Chroma forms diagonal stripes that repeat every 96
                    // samples, with opposite signs in the two planes, and stays within about 34 of
                    // neutral.
                    const int value = plane == 0 ? 48 + x * 150 / w + soft / 5
                                                 : 128 + (plane == 1 ? 1 : -1) * ((x + y) % 96 - 48) / 2 + soft / 12;
                    out[size_t(y) * w + x] = uint8_t(std::clamp(value, 16, 235));
                }
        }
    }

    // Empty until the first call of fill, which uses that to know whether prepare has run.
    std::vector<uint8_t> myPlanes[3];
    // Plane widths in samples, margin included. One sample is one byte here even when the frame
    // has ten bits.
    int myStride[3] = {};
};

// Paints the index grey over the middle quarter of a textured frame.
void fillIndexBlock(AVFrame *frame, int index)
{
    // The grey is computed as in fillFrame, so a reader can identify plain and textured frames by
    // the same rule as long as it samples the centre.
    const int luma = lumaOfFrame(index);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const bool tenBit = descriptor->comp[0].depth > 8;
    const bool fullRange = frame->format == AV_PIX_FMT_YUVJ420P;
    const int y = fullRange ? (luma - 16) * 255 / 219 : luma;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma is set back to neutral too, otherwise the texture's coloured stripes would tint
        // the block and falsify its grey.
        const int value = plane == 0 ? y : 128;
        const int sx = plane == 0 ? 0 : descriptor->log2_chroma_w, sy = plane == 0 ? 0 : descriptor->log2_chroma_h;
        const int h = AV_CEIL_RSHIFT(frame->height, sy), w = AV_CEIL_RSHIFT(frame->width, sx);
        // Three to five eighths of each side, taken in the plane's own size, so luma and chroma
        // cover the same area: rows 90 to 149 of 240 luma rows and 45 to 74 of 120 chroma rows.
        for (int row = h * 3 / 8; row < h * 5 / 8; ++row) {
            uint8_t *line = frame->data[plane] + row * frame->linesize[plane];
            for (int x = w * 3 / 8; x < w * 5 / 8; ++x) {
                if (tenBit)
                    reinterpret_cast<uint16_t *>(line)[x] = uint16_t(value << 2);
                else
                    line[x] = uint8_t(value);
            }
        }
    }
}

// About 48 samples at 48000 a second, far shorter than the quiet time that clickOnsets asks for
// between two clicks.
constexpr double kClickSeconds = 0.001;
constexpr double kClickLevel = 0.9;

// Fills a sound frame with tone and clicks. first is the position of its first sample in the whole
// soundtrack, so the sine continues across frames without a break in phase.
void fillSound(AVFrame *frame, int64_t first, const Options &o)
{
    const int channels = frame->ch_layout.nb_channels;
    for (int i = 0; i < frame->nb_samples; ++i) {
        const double seconds = double(first + i) / o.sampleRate;
        double value = seconds < o.toneStart ? 0.0 : o.amplitude * std::sin(2 * M_PI * o.toneHz * seconds);
        // A click replaces the tone instead of adding to it, so the sum cannot overflow the
        // integer formats. It also sounds before toneStart, where the tone is still silent.
        for (const double click : o.clickTimes)
            if (seconds >= click && seconds < click + kClickSeconds)
                value = kClickLevel;
        for (int c = 0; c < channels; ++c) {
            // Interleaved formats keep all channels in data[0], at i * channels + c, while the
            // planar ones, ending in P, have one buffer a channel. Other formats are left
            // untouched, which keeps the silence that writeMovie put there.
            switch (frame->format) {
            case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t *>(frame->data[0])[i * channels + c] = int16_t(value * 32767); break;
            case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t *>(frame->data[c])[i] = int16_t(value * 32767); break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float *>(frame->data[0])[i * channels + c] = float(value); break;
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float *>(frame->data[c])[i] = float(value); break;
            case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t *>(frame->data[0])[i * channels + c] = int32_t(value * 2147483647.0); break;
            case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t *>(frame->data[c])[i] = int32_t(value * 2147483647.0); break;
            default: break;
            }
        }
    }
}

} // namespace

// Returns the start of each loud passage in seconds. It expects interleaved samples and looks at
// the first channel only. The level has to lie above the tone's amplitude for clicks to stand out.
std::vector<double> clickOnsets(const float *samples, int64_t frames, int channels, int sampleRate, float level)
{
    // A twentieth of a second, 2400 samples at 48000 a second. Clicks closer together than that
    // count as one.
    const int64_t quiet = sampleRate / 20;
    std::vector<double> onsets;
    // Starts a full quiet period before the first sample, so that a click at sample 0 is reported.
    int64_t lastLoud = -quiet;
    for (int64_t i = 0; i < frames; ++i) {
        if (std::abs(samples[i * channels]) <= level)
            continue;
        if (i - lastLoud >= quiet)
            onsets.push_back(double(i) / sampleRate);
        // Moves on with each loud sample, not only at an onset, so the quiet time is measured from
        // the end of a passage and a long loud stretch yields a single onset.
        lastLoud = i;
    }
    return onsets;
}

// Gives the grey in video range: index 5 gives 112, and index 13 gives 48 as index 1 does.
int lumaOfFrame(int index) { return 32 + 16 * (index % kLevels); }

// The inverse of lumaOfFrame for a decoded full-range grey of 0 to 255. Returns 0 to 11, or -1
// when the grey is not close to one of the levels.
int frameIndexOfGrey(int grey)
{
    // Back to video range: frame 5 has luma 112, which decodes to grey 112, and 112 * 219 / 255 +
    // 16 = 112.2 rounds to index 5.
    const double luma = grey * 219.0 / 255.0 + 16.0;
    const int index = int(std::lround((luma - 32.0) / 16.0));
    // Levels are 16 apart and the tolerance is under 5, so a grey halfway between two levels, such
    // as a blend of neighbouring frames, gives -1 rather than a wrong index. The range is tested
    // as well because lumaOfFrame would wrap index 12 round to 0.
    return index >= 0 && index < kLevels && std::abs(luma - lumaOfFrame(index)) < 5 ? index : -1;
}

// Polls condition while running the calling thread's event loop, so that work delivered through
// events can make it true. The condition is tested before the clock, so it is checked at least
// once even with zero milliseconds.
bool waitUntil(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (condition())
            return true;
        if (timer.elapsed() >= milliseconds)
            return false;
        // Returns at once when nothing is pending, so the short sleep below keeps the loop from
        // using a whole processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Sets up the streams, opens the file, writes the header, encodes pictures and sound in order of
// time, flushes the encoders and writes the trailer. The steps cannot be swapped: streams have to
// exist before the header, and packets can only be written after it.
bool writeMovie(const QString &path, const Options &o, Error *error)
{
    Writer w;
    // Each return goes through here, so that the reason stored by Writer reaches the caller. After
    // a failed drain the text is already set, which is why done(false) is enough there.
    auto done = [&](bool ok) {
        if (!ok && error)
            *error = Error(QStringLiteral("test"), -1, {{kLocalizedDescriptionKey, w.error}});
        return ok;
    };
    const QByteArray file = path.toUtf8();
    if (avformat_alloc_output_context2(&w.output, nullptr, o.container.toUtf8().constData(), file.constData()) < 0)
        return done(w.fail(QStringLiteral("no muxer ") + o.container));
    // Some containers keep the codec's setup data in their own header instead of in the packets.
    // The encoder has to be told before it is opened.
    const bool globalHeader = w.output->oformat->flags & AVFMT_GLOBALHEADER;

    if (!o.videoCodec.isEmpty()) {
        const AVCodec *codec = avcodec_find_encoder_by_name(o.videoCodec.toUtf8().constData());
        if (!codec)
            return done(w.fail(QStringLiteral("no encoder ") + o.videoCodec));
        w.video = avcodec_alloc_context3(codec);
        w.video->width = o.width;
        w.video->height = o.height;
        // One tick is one frame, so presentation times are plain frame numbers. A rate of
        // 30000/1001 is given as fps 30000 and fpsDen 1001.
        w.video->time_base = AVRational{o.fpsDen, o.fps};
        w.video->framerate = AVRational{o.fps, o.fpsDen};
        w.video->pix_fmt = pixelFormatFor(codec);
        w.video->gop_size = o.gop;
        // The whole chain of comparisons is the condition: these three codecs get the requested
        // B-frames and the others get none, whatever the options ask.
        w.video->max_b_frames = codec->id == AV_CODEC_ID_MPEG4 || codec->id == AV_CODEC_ID_MPEG2VIDEO
                                        || codec->id == AV_CODEC_ID_H264 ? o.bFrames : 0;
        w.video->sample_aspect_ratio = AVRational{o.sarNum, o.sarDen};
        w.video->thread_count = o.threads;
        if (o.videoBitRate > 0)
            w.video->bit_rate = o.videoBitRate;
        if (codec->id == AV_CODEC_ID_H264) {
            av_opt_set(w.video->priv_data, "preset", o.preset.toUtf8().constData(), 0);
            // Keyframes at the requested interval only, as a camera writes them.
            av_opt_set(w.video->priv_data, "x264-params", "scenecut=0", 0);
        }
        // Declares top field first for the stream. The frames carry the same order in their own
        // flags further down, and the two have to agree.
        if (o.interlaced) {
            w.video->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            w.video->field_order = AV_FIELD_TT;
        }
        if (globalHeader)
            w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(w.video, codec, nullptr) < 0)
            return done(w.fail(QStringLiteral("cannot open video encoder")));
        w.videoStream = avformat_new_stream(w.output, nullptr);
        // Copied only after the encoder is open, because opening it produces the setup data the
        // container header needs.
        avcodec_parameters_from_context(w.videoStream->codecpar, w.video);
        w.videoStream->time_base = w.video->time_base;
        w.videoStream->sample_aspect_ratio = w.video->sample_aspect_ratio;
        // The nine integers form a 3 x 3 matrix that tells players how to turn the picture. The
        // frames themselves are still encoded at width x height.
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
        // The encoder's first listed format, which has to be one that fillSound writes, or the
        // sound stays silent.
        w.audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        // One tick is one sample, which is what lets sample positions serve directly as times for
        // the sound gap and the stray packet.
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
    QByteArray cover;
    AVStream *coverStream = nullptr;
    // A red PNG carried as an attached picture. It bypasses the encoders, so the stream's
    // parameters are filled in by hand, and it is added last so that picture and sound keep their
    // stream numbers.
    if (o.coverArt) {
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QBuffer buffer(&cover);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        coverStream = avformat_new_stream(w.output, nullptr);
        coverStream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        coverStream->codecpar->codec_id = AV_CODEC_ID_PNG;
        coverStream->codecpar->width = picture.width();
        coverStream->codecpar->height = picture.height();
        coverStream->disposition = AV_DISPOSITION_ATTACHED_PIC;
        coverStream->time_base = AVRational{1, 90000};
    }
    // Opened only once the encoders are ready, so an unknown or refused codec creates no file.
    if (avio_open(&w.output->pb, file.constData(), AVIO_FLAG_WRITE) < 0)
        return done(w.fail(QStringLiteral("cannot create ") + path));
    AVDictionary *muxerOptions = nullptr;
    if (o.indexInFront)
        av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
    // Setting the key again replaces its earlier value, so fragmented takes precedence over
    // indexInFront. Fragments begin at video keyframes, which makes gop decide their length.
    if (o.fragmented) // each fragment's data found from its own header, so that fragments can be joined
        av_dict_set(&muxerOptions, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    if (o.encrypt) {
        av_dict_set(&muxerOptions, "encryption_scheme", "cenc-aes-ctr", 0);
        av_dict_set(&muxerOptions, "encryption_key", "00112233445566778899aabbccddeeff", 0);
        av_dict_set(&muxerOptions, "encryption_kid", "ffeeddccbbaa99887766554433221100", 0);
    }
    const int headerStatus = avformat_write_header(w.output, &muxerOptions);
    // The muxer takes out the options it used and leaves the rest, so the dictionary is freed
    // before the status is examined, on success and failure alike.
    av_dict_free(&muxerOptions);
    if (headerStatus < 0)
        return done(w.fail(QStringLiteral("cannot write header")));
    // The picture is a single packet, and it can go out only now that the header has been written.
    if (coverStream) {
        av_new_packet(w.packet, int(cover.size()));
        std::memcpy(w.packet->data, cover.constData(), size_t(cover.size()));
        w.packet->stream_index = coverStream->index;
        w.packet->flags |= AV_PKT_FLAG_KEY;
        w.packet->pts = w.packet->dts = 0;
        const int status = av_interleaved_write_frame(w.output, w.packet);
        av_packet_unref(w.packet);
        if (status < 0)
            return done(w.fail(QStringLiteral("cannot write the cover art")));
    }

    // Converted from seconds to samples, so 1.5 seconds at 48000 is sample 72000. It has to be set
    // before the first sound packet is drained.
    if (w.audio && o.soundStrayAt >= 0) {
        w.strayAt = std::llround(o.soundStrayAt * o.sampleRate);
        w.strayBy = std::llround(o.soundStraySeconds * o.sampleRate);
    }
    // The gap counts towards the length, so the sound runs on through it: 100 frames and a gap of
    // 50 at 25 a second make 6 seconds.
    const double videoSeconds = w.video ? double(o.frames + std::max(0, o.gapFrames)) * o.fpsDen / o.fps : 0;
    // A length of zero or more is taken as given. Otherwise the sound lasts as long as the
    // pictures, or one second when there are none.
    const double soundSeconds = o.audioSeconds >= 0 ? o.audioSeconds : (w.video ? videoSeconds : 1.0);
    const int64_t soundFrames = int64_t(std::llround(soundSeconds * o.sampleRate));
    // A frame_size of zero means that the encoder accepts any number of samples, as PCM does.
    const int chunk = w.audio && w.audio->frame_size > 0 ? w.audio->frame_size : 1024;
    std::optional<Texture> texture;
    if (o.textured && w.video)
        texture.emplace();
    AVFrame *frame = av_frame_alloc();
    int nextVideo = 0;
    int64_t nextSound = 0;
    // Each pass encodes one frame of whichever stream is behind, the picture on a tie, so packets
    // reach the muxer roughly in order of time. A finished or absent stream gets the time 1e300
    // and is no longer chosen.
    while ((w.video && nextVideo < o.frames) || (w.audio && nextSound < soundFrames)) {
        // Leaves a hole in the times without skipping an index: with gapAfterFrame 9 and gapFrames
        // 5, frame 9 is stamped 9 and frame 10 is stamped 15. The delay moves all frames alike.
        const auto videoPts = [&](int index) {
            return o.videoDelayFrames + (index > o.gapAfterFrame && o.gapAfterFrame >= 0 ? index + o.gapFrames : index);
        };
        const double videoTime = w.video && nextVideo < o.frames ? double(videoPts(nextVideo)) * o.fpsDen / o.fps : 1e300;
        const double soundTime = w.audio && nextSound < soundFrames ? double(nextSound) / o.sampleRate : 1e300;
        // Drops the previous buffers and resets the fields. The encoder may still hold a reference
        // to them, so a new buffer is taken for each frame instead of painting over the old one.
        av_frame_unref(frame);
        if (videoTime <= soundTime) {
            frame->format = w.video->pix_fmt;
            frame->width = o.width;
            frame->height = o.height;
            av_frame_get_buffer(frame, 0);
            // Only the grey is limited to the dark levels. The texture keeps moving with the true
            // frame number.
            const int greyIndex = o.darkFrames ? nextVideo % kDarkLevels : nextVideo;
            if (texture) {
                texture->fill(frame, nextVideo);
                fillIndexBlock(frame, greyIndex);
            } else {
                fillFrame(frame, greyIndex);
            }
            frame->pts = videoPts(nextVideo);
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
            // The last piece may be shorter: 2500 samples go out as 1024, 1024 and 452.
            frame->nb_samples = int(std::min<int64_t>(chunk, soundFrames - nextSound));
            // fillSound runs over the padding too, so the tone carries on there and the sound can
            // end up to one sample short of a chunk later than soundFrames.
            if (w.audio->frame_size > 0 && !(w.audio->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
                frame->nb_samples = chunk; // fixed-size encoders: pad the last frame
            av_frame_get_buffer(frame, 0);
            av_samples_set_silence(frame->data, 0, frame->nb_samples, o.channels, AVSampleFormat(frame->format));
            fillSound(frame, nextSound, o);
            frame->pts = nextSound;
            // Only the stamps move. The samples continue where they stopped, so nothing is lost
            // across the gap. The shift begins with a whole chunk: after 1.0 second at 48000, with
            // chunks of 1024, that is the one starting at sample 48128.
            if (o.soundGapAfter >= 0 && double(nextSound) / o.sampleRate >= o.soundGapAfter)
                frame->pts += std::llround(o.soundGapSeconds * o.sampleRate);
            if (!w.drain(w.audio, w.audioStream, frame))
                return done(false);
            nextSound += frame->nb_samples;
        }
    }
    av_frame_free(&frame);
    // Encoders still hold delayed frames here. The null frame brings them out, and that must
    // happen before the trailer completes the file.
    if ((w.video && !w.drain(w.video, w.videoStream, nullptr)) || (w.audio && !w.drain(w.audio, w.audioStream, nullptr)))
        return done(false);
    if (av_write_trailer(w.output) < 0)
        return done(w.fail(QStringLiteral("cannot write trailer")));
    return done(true);
}

// Goes through a real file, because a muxer may seek back to complete what it wrote earlier. The
// folder disappears with the function, and a failure gives an empty array without a reason.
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

namespace {
// The top-level boxes of an MPEG-4 file past its header (ftyp, moov): its fragments.
QByteArray fragmentsOf(const QByteArray &bytes)
{
    QByteArray fragments;
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        const auto byte = [&](qsizetype i) { return uint32_t(uint8_t(bytes[at + i])); };
        // The size includes the box's own eight header bytes. Anything smaller stops the walk,
        // since it would not move past the header. That covers 0 and 1, which the format reserves
        // for boxes reaching to the end and for 64-bit sizes.
        const qsizetype size = qsizetype(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
        if (size < 8)
            break;
        const QByteArray type = bytes.mid(at + 4, 4);
        // Everything else is kept in its order, sample data included, because each fragment's
        // header is followed by the data it describes.
        if (type != "ftyp" && type != "moov")
            fragments += bytes.mid(at, size);
        at += size;
    }
    return fragments;
}
} // namespace

// Makes one recording for each length and appends them. Plain files are joined whole. Fragmented
// ones keep only the first header, so the later fragments are read with it and rely on identical
// stream settings. Times are not adjusted, so each recording keeps its own.
QByteArray joinedRecordings(const Options &options, const std::vector<double> &seconds, std::vector<QByteArray> *recordings)
{
    QByteArray joined;
    for (const double length : seconds) {
        Options one = options;
        // Takes fps as frames a second, which holds when fpsDen is 1: 2 seconds at 25 give 50
        // frames.
        one.frames = int(std::lround(length * one.fps));
        one.audioSeconds = length;
        // Click times from the options are discarded. Each recording gets the same regular pattern
        // counted from its own start.
        one.clickTimes.clear();
        for (double t = kRecordingClickStart; t < length; t += kRecordingClickSpacing)
            one.clickTimes.push_back(t);
        // One failure makes the whole result empty, though recordings may already hold the earlier
        // ones. That list is appended to, not cleared first.
        const QByteArray bytes = movieBytes(one);
        if (bytes.isEmpty())
            return {};
        joined += joined.isEmpty() || !one.fragmented ? bytes : fragmentsOf(bytes);
        if (recordings)
            recordings->push_back(bytes);
    }
    return joined;
}

namespace {

// An output stream for each stream of input, with its parameters, for copying packets.
void addStreamsOf(const AVFormatContext *input, AVFormatContext *output)
{
    // Keeps the input's order, so a stream's number in the output is its input number plus the
    // streams that were there before. Both packet copiers count on this.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream *stream = avformat_new_stream(output, nullptr);
        avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar);
        // The tag belongs to the input's container. Zero lets the output muxer choose its own,
        // where a foreign one could be refused.
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[i]->time_base;
        stream->sample_aspect_ratio = input->streams[i]->sample_aspect_ratio;
    }
}

} // namespace

namespace {
uint32_t bigEndian32(const QByteArray &bytes, qsizetype at)
{
    // The cast through uint8_t matters because char may be signed, and a byte above 127 would
    // otherwise spread ones over the higher bits. Callers have to make sure that four bytes exist
    // at the position.
    const auto byte = [&](qsizetype i) { return uint32_t(uint8_t(bytes[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Zeroes count big-endian bytes at at.
void zero(QByteArray &bytes, qsizetype at, int count)
{
    // Ranges outside the data are ignored, so a table claiming more entries than the bytes hold
    // cannot cause writes past the end.
    if (at >= 0 && at + count <= bytes.size())
        std::memset(bytes.data() + at, 0, size_t(count));
}

// Walks the boxes from from up to to, enters the ones that contain others and clears durations on
// the way. With samplesToo it also clears the length of each sample, from which a reader could
// otherwise work the duration out.
void zeroDurationsIn(QByteArray &bytes, qsizetype from, qsizetype to, bool samplesToo)
{
    for (qsizetype at = from; at + 8 <= to;) {
        const qsizetype size = qsizetype(bigEndian32(bytes, at));
        // A box that is too small or reaches beyond its parent ends the walk at this level, and
        // the boxes after it stay as they are.
        if (size < 8 || at + size > to)
            return;
        const QByteArray type = bytes.mid(at + 4, 4);
        const qsizetype body = at + 8;
        // The first byte of these boxes is their version. Version 1 stores times and durations in
        // 8 bytes instead of 4, which moves the fields behind them.
        const bool version1 = bytes[body] == 1;
        // Offsets add up the fields in front. In mvhd and mdhd these are flags, two times and the
        // scale: 4 + 4 + 4 + 4 = 16, or 4 + 8 + 8 + 4 = 24 in version 1. tkhd has a track id and a
        // reserved word instead of the scale, giving 20 or 28. Entries of elst start at 8 with
        // their duration, and those of stts hold it in their second half.
        if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" || type == "edts")
            zeroDurationsIn(bytes, body, at + size, samplesToo);
        else if (type == "mvhd" || type == "mdhd") // version, flags, times, scale, then the duration
            version1 ? zero(bytes, body + 24, 8) : zero(bytes, body + 16, 4);
        else if (type == "tkhd") // version, flags, times, track id, reserved, then the duration
            version1 ? zero(bytes, body + 28, 8) : zero(bytes, body + 20, 4);
        else if (type == "elst")
            for (uint32_t i = 0, n = bigEndian32(bytes, body + 4); i < n; ++i)
                version1 ? zero(bytes, body + 8 + qsizetype(i) * 20, 8) : zero(bytes, body + 8 + qsizetype(i) * 12, 4);
        else if (type == "stts" && samplesToo) // count, then (samples, delta) pairs
            for (uint32_t i = 0, n = bigEndian32(bytes, body + 4); i < n; ++i)
                zero(bytes, body + 8 + qsizetype(i) * 8 + 4, 4);
        at += size;
    }
}
} // namespace

namespace {
uint64_t bigEndian64(const QByteArray &bytes, qsizetype at)
{
    return uint64_t(bigEndian32(bytes, at)) << 32 | bigEndian32(bytes, at + 4);
}

// Writes from the last byte backwards. Bits that do not fit into count bytes are dropped.
void putBigEndian(QByteArray &bytes, qsizetype at, uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i, value >>= 8)
        bytes[at + i] = char(value & 0xff);
}

// The boxes of type directly inside [from, to): their body's start and their end.
std::vector<std::pair<qsizetype, qsizetype>> boxesIn(const QByteArray &bytes, qsizetype from, qsizetype to, const QByteArray &type)
{
    // Does not look inside the boxes it finds, so nested ones are reached by calling it again with
    // a returned range. The positions stay valid as long as edits keep the length of bytes.
    std::vector<std::pair<qsizetype, qsizetype>> found;
    for (qsizetype at = from; at + 8 <= to;) {
        const qsizetype size = qsizetype(bigEndian32(bytes, at));
        if (size < 8 || at + size > to)
            break;
        if (bytes.mid(at + 4, 4) == type)
            found.emplace_back(at + 8, at + size);
        at += size;
    }
    return found;
}

// A transport stream's 33-bit time in a PES header: 5 bytes, marker bits kept.
int64_t pesTime(const QByteArray &b, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return int64_t(uint8_t(b[at + i])); };
    // The 33 bits are split into 3, 15 and 15, each group followed by a marker bit, hence the odd
    // shifts. The bytes are widened to 64 bits first because the top group lands above bit 31.
    return ((byte(0) >> 1) & 7) << 30 | byte(1) << 22 | (byte(2) >> 1) << 15 | byte(3) << 7 | byte(4) >> 1;
}

// The inverse of pesTime. The first byte keeps its upper half and marker, while the other two
// markers are set to 1. One second, 90000, gives the last four bytes 00 05 BF 21. Bits above the
// 33rd are lost, so times wrap as they do in the stream.
void putPesTime(QByteArray &b, qsizetype at, int64_t time)
{
    b[at] = char((uint8_t(b[at]) & 0xF1) | ((time >> 29) & 0x0E));
    b[at + 1] = char((time >> 22) & 0xff);
    b[at + 2] = char(((time >> 14) & 0xFE) | 1);
    b[at + 3] = char((time >> 7) & 0xff);
    b[at + 4] = char(((time << 1) & 0xFE) | 1);
}
} // namespace

// Moves the sound's stamps by by seconds, beginning from seconds after the first sound stamp.
// Pictures and clock references stay, so the sound alone jumps against them.
QByteArray withTransportSoundShifted(QByteArray ts, double from, double by)
{
    constexpr qsizetype kPacket = 188;
    constexpr double kTicks = 90000.0;
    int64_t first = -1;
    for (qsizetype at = 0; at + kPacket <= ts.size(); at += kPacket) {
        const auto byte = [&](qsizetype i) { return uint8_t(ts[at + i]); };
        // Needs the sync byte and the flag for a payload start, as only such packets hold the
        // beginning of a PES header. Packets are expected to be aligned from the first byte on.
        if (byte(0) != 0x47 || !(byte(1) & 0x40))
            continue;
        const int adaptation = (byte(3) >> 4) & 3;
        // An adaptation field, present for the values 2 and 3, lies before the payload and gives
        // its own length in byte 4. With a length of 7 the payload starts at byte 12.
        const qsizetype pes = at + (adaptation >= 2 ? 5 + byte(4) : 4);
        // The test below demands 19 bytes within the packet, 9 of fixed header and 5 for each of
        // two times, so the reads and writes that follow stay inside it. It then checks the start
        // code 0, 0, 1, a stream id from C0 to DF and the flag for a presentation time.
        const auto pesByte = [&](qsizetype i) { return uint8_t(ts[pes + i]); };
        // A PES header of a sound stream (MPEG audio ids) with its times.
        if (pes + 19 > at + kPacket || pesByte(0) != 0 || pesByte(1) != 0 || pesByte(2) != 1 || (pesByte(3) & 0xE0) != 0xC0
            || !(pesByte(7) & 0x80))
            continue;
        const int64_t pts = pesTime(ts, pes + 9);
        // Taken before any shift, so from is measured in the original times.
        if (first < 0)
            first = pts;
        if (pts - first < std::llround(from * kTicks))
            continue;
        const int64_t shift = std::llround(by * kTicks);
        putPesTime(ts, pes + 9, pts + shift);
        // Both flags set means that a decode time follows the presentation time. It moves by the
        // same amount, so their distance is kept.
        if ((pesByte(7) & 0xC0) == 0xC0)
            putPesTime(ts, pes + 14, pesTime(ts, pes + 14) + shift);
    }
    return ts;
}

// Moves the start times of fragments at or after from seconds by by seconds. An empty handler
// selects all tracks, and a negative count sets no limit. Otherwise only the first count fragments
// that really change are moved.
QByteArray withFragmentsShifted(QByteArray mp4, double from, double by, const QByteArray &handler, int count)
{
    // Each track's time scale and handler, by its id.
    struct Track {
        uint32_t scale = 0;
        QByteArray handler;
    };
    QHash<uint32_t, Track> tracks;
    for (const auto &[moov, moovEnd] : boxesIn(mp4, 0, mp4.size(), "moov"))
        for (const auto &[trak, trakEnd] : boxesIn(mp4, moov, moovEnd, "trak")) {
            const auto header = boxesIn(mp4, trak, trakEnd, "tkhd");
            const auto media = boxesIn(mp4, trak, trakEnd, "mdia");
            if (header.empty() || media.empty())
                continue;
            const qsizetype tkhd = header.front().first;
            // The id follows the version, flags and two times: 4 + 4 + 4 = 12, or 4 + 8 + 8 = 20
            // in version 1. The scale in mdhd sits at the same offsets.
            const uint32_t id = bigEndian32(mp4, tkhd + (mp4[tkhd] == 1 ? 20 : 12));
            const auto mdhd = boxesIn(mp4, media.front().first, media.front().second, "mdhd");
            const auto hdlr = boxesIn(mp4, media.front().first, media.front().second, "hdlr");
            if (mdhd.empty() || hdlr.empty())
                continue;
            tracks.insert(id, {bigEndian32(mp4, mdhd.front().first + (mp4[mdhd.front().first] == 1 ? 20 : 12)),
                               mp4.mid(hdlr.front().first + 8, 4)});
        }
    int shifted = 0;
    // The list of fragments is complete before the first edit and the edits keep all sizes, so its
    // positions stay correct throughout.
    for (const auto &[moof, moofEnd] : boxesIn(mp4, 0, mp4.size(), "moof")) {
        if (count >= 0 && shifted >= count)
            break;
        bool any = false;
        for (const auto &[traf, trafEnd] : boxesIn(mp4, moof, moofEnd, "traf")) {
            const auto tfhd = boxesIn(mp4, traf, trafEnd, "tfhd");
            const auto tfdt = boxesIn(mp4, traf, trafEnd, "tfdt");
            if (tfhd.empty() || tfdt.empty())
                continue;
            // An id not found in the header yields a default Track with scale 0, which the next
            // check skips.
            const Track track = tracks.value(bigEndian32(mp4, tfhd.front().first + 4));
            if (track.scale == 0 || (!handler.isEmpty() && track.handler != handler))
                continue;
            const qsizetype at = tfdt.front().first;
            const bool wide = mp4[at] == 1;
            // This is the track's decode time at the fragment's start, in units of its scale: from
            // 2 seconds at a scale of 12800 means 25600 and later.
            const int64_t time = int64_t(wide ? bigEndian64(mp4, at + 4) : bigEndian32(mp4, at + 4));
            if (time < std::llround(from * track.scale))
                continue;
            // Written back in the width it was read, since a wider field would change the box's
            // size and every position after it.
            putBigEndian(mp4, at + 4, uint64_t(time + std::llround(by * track.scale)), wide ? 8 : 4);
            any = true;
        }
        // A fragment counts once, however many of its tracks were moved.
        shifted += any ? 1 : 0;
    }
    return mp4;
}

// Works on its own copy, so the caller's bytes are unchanged. Sample lengths are cleared along
// with the stated durations.
QByteArray withoutDurations(QByteArray mp4)
{
    zeroDurationsIn(mp4, 0, mp4.size(), true);
    return mp4;
}

// Leaves the sample lengths alone, so a reader can still add up the duration that the headers no
// longer state.
QByteArray withoutStatedDurations(QByteArray mp4)
{
    zeroDurationsIn(mp4, 0, mp4.size(), false);
    return mp4;
}

bool hasProgram(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Runs a program to its end, for at most a minute. Success means that it finished, did not crash
// and returned 0. A program that cannot be started fails in the same way. The error holds the
// command and what it wrote to its error output.
bool runProgram(const QString &program, const QStringList &arguments, Error *error)
{
    constexpr int kRunMilliseconds = 60000;
    QProcess process;
    process.start(program, arguments);
    const bool ok = process.waitForFinished(kRunMilliseconds) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    if (!ok && error)
        *error = Error(QStringLiteral("test"), -1, {{kLocalizedDescriptionKey, program + QStringLiteral(" ") + arguments.join(QLatin1Char(' '))
                                                                               + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError())}});
    return ok;
}

// Because -ss stands before -i, ffmpeg seeks in the input. Copied packets cannot be cut inside a
// group of pictures, so the result may hold pictures from a keyframe before start.
bool writeStreamCopyCut(const QString &from, const QString &to, double start, const QString &format, Error *error)
{
    return runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                 QStringLiteral("-ss"), QString::number(start), QStringLiteral("-i"), from,
                                                 QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"), format, to},
                      error);
}

// Reads all packets into memory and writes them times times over, each round moved on by the
// length of the leading stream. Nothing is encoded again, so the repeats have the same compressed
// data.
bool writeRepeatedMovie(const QString &from, const QString &to, int times, Error *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = Error(QStringLiteral("test"), -1, {{kLocalizedDescriptionKey, why}});
        return false;
    };
    AVFormatContext *input = nullptr;
    const QByteArray inName = from.toUtf8(), outName = to.toUtf8();
    if (avformat_open_input(&input, inName.constData(), nullptr, nullptr) < 0)
        return fail(QStringLiteral("cannot open ") + from);
    // Refers to the caller's input pointer because closing also sets it to null. It exists only
    // once the input is open, and it cleans up on each return after that.
    struct Closer {
        AVFormatContext *&input;
        AVFormatContext *output = nullptr;
        ~Closer()
        {
            avformat_close_input(&input);
            if (output) {
                if (output->pb)
                    avio_closep(&output->pb);
                avformat_free_context(output);
            }
        }
    } closer{input};
    if (avformat_find_stream_info(input, nullptr) < 0)
        return fail(QStringLiteral("cannot read the streams of ") + from);
    if (avformat_alloc_output_context2(&closer.output, nullptr, nullptr, outName.constData()) < 0)
        return fail(QStringLiteral("no muxer for ") + to);
    AVFormatContext *output = closer.output;
    addStreamsOf(input, output);

    // Every packet, and where each stream starts.
    std::vector<AVPacket *> packets;
    // Starts at the largest value, so the minimum below works from the first packet that has a
    // time.
    std::vector<int64_t> firstPts(input->nb_streams, INT64_MAX);
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        int64_t &first = firstPts[size_t(packet->stream_index)];
        if (packet->pts != AV_NOPTS_VALUE)
            first = std::min(first, packet->pts);
        // The clone holds its own reference to the data, so it outlives the unref that prepares
        // packet for the next read.
        packets.push_back(av_packet_clone(packet));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    auto freePackets = [&] {
        for (AVPacket *&p : packets)
            av_packet_free(&p);
    };

    // The period: the first video stream's length (the sound is cut to it, not the other way).
    int lead = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A file without pictures is measured by its first stream.
    if (lead < 0)
        lead = 0;
    // Takes the latest end instead of the last packet's, since B-frames store packets in another
    // order than they are shown.
    int64_t leadEnd = INT64_MIN;
    for (const AVPacket *p : packets)
        if (p->stream_index == lead && p->pts != AV_NOPTS_VALUE)
            leadEnd = std::max(leadEnd, p->pts + std::max<int64_t>(p->duration, 0));
    // Without a timed packet in the leading stream there is no period, and the subtraction below
    // would work on the extreme starting values.
    if (packets.empty() || leadEnd == INT64_MIN) {
        freePackets();
        return fail(from + QStringLiteral(" holds no packets"));
    }
    const AVRational leadBase = input->streams[lead]->time_base;
    const int64_t leadPeriod = leadEnd - firstPts[size_t(lead)];

    bool ok = avio_open(&output->pb, outName.constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
    for (int round = 0; ok && round < times; ++round) {
        for (const AVPacket *p : packets) {
            const size_t s = size_t(p->stream_index);
            const AVRational base = input->streams[s]->time_base;
            // Converts the period into this stream's units: 25600 ticks of 1/12800 are 2 seconds,
            // or 96000 ticks of 1/48000.
            const int64_t period = av_rescale_q(leadPeriod, leadBase, base);
            // A packet that starts at or after the period would overlap the next round, so it is
            // left out of each round. Packets without a time are kept.
            if (p->pts != AV_NOPTS_VALUE && p->pts - firstPts[s] >= period)
                continue;
            AVPacket *copy = av_packet_clone(p);
            // Both times move by the same amount, so decode order and display order keep their
            // relation. Round 0 keeps the original times.
            const int64_t shift = period * round;
            if (copy->pts != AV_NOPTS_VALUE)
                copy->pts += shift;
            if (copy->dts != AV_NOPTS_VALUE)
                copy->dts += shift;
            av_packet_rescale_ts(copy, base, output->streams[s]->time_base);
            ok = av_interleaved_write_frame(output, copy) >= 0;
            // Writing takes over the content but not the packet structure, which still has to be
            // freed here, also after a failure.
            av_packet_free(&copy);
            if (!ok)
                break;
        }
    }
    // These are plain pointers that Closer knows nothing about, so they are freed whether or not
    // the writing worked.
    freePackets();
    ok = ok && av_write_trailer(output) >= 0;
    return ok || fail(QStringLiteral("cannot write ") + to);
}

// Puts the streams of several files side by side in one, with their times kept, so they play
// together instead of one after another.
bool writeMergedMovie(const QStringList &from, const QString &to, Error *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = Error(QStringLiteral("test"), -1, {{kLocalizedDescriptionKey, why}});
        return false;
    };
    std::vector<AVFormatContext *> inputs;
    AVFormatContext *output = nullptr;
    // Declared before anything is opened and bound to the variables themselves, so it closes
    // whatever exists at any return.
    struct Closer {
        std::vector<AVFormatContext *> &inputs;
        AVFormatContext *&output;
        ~Closer()
        {
            for (AVFormatContext *&input : inputs)
                avformat_close_input(&input);
            if (output) {
                if (output->pb)
                    avio_closep(&output->pb);
                avformat_free_context(output);
            }
        }
    } closer{inputs, output};
    const QByteArray outName = to.toUtf8();
    if (avformat_alloc_output_context2(&output, nullptr, nullptr, outName.constData()) < 0)
        return fail(QStringLiteral("no muxer for ") + to);
    std::vector<int> firstStream; // of each input, in the output
    for (const QString &path : from) {
        AVFormatContext *input = nullptr;
        if (avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr) < 0)
            return fail(QStringLiteral("cannot open ") + path);
        inputs.push_back(input);
        if (avformat_find_stream_info(input, nullptr) < 0)
            return fail(QStringLiteral("cannot read the streams of ") + path);
        // Noted before this input's streams are added: inputs with 2, 1 and 1 streams start at 0,
        // 2 and 3.
        firstStream.push_back(int(output->nb_streams));
        addStreamsOf(input, output);
    }
    // Waits until all inputs have added their streams, since the header fixes the list.
    if (avio_open(&output->pb, outName.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output, nullptr) < 0)
        return fail(QStringLiteral("cannot start ") + to);
    AVPacket *packet = av_packet_alloc();
    bool ok = true;
    // Reads one input to its end before the next and leaves the interleaving to the muxer.
    for (size_t n = 0; ok && n < inputs.size(); ++n) {
        while (ok && av_read_frame(inputs[n], packet) >= 0) {
            const int target = firstStream[n] + packet->stream_index;
            // Has to come before stream_index is overwritten, because the input's time base is
            // looked up by the old number.
            av_packet_rescale_ts(packet, inputs[n]->streams[packet->stream_index]->time_base, output->streams[target]->time_base);
            packet->stream_index = target;
            // The position refers to the input file and means nothing in the output, so it is
            // marked unknown.
            packet->pos = -1;
            ok = av_interleaved_write_frame(output, packet) >= 0;
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    ok = ok && av_write_trailer(output) >= 0;
    return ok || fail(QStringLiteral("cannot write ") + to);
}

// Writes one page for each colour, filled to the edges.
bool writePagesPdf(const QString &path, const QList<QColor> &colours)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QSizeF(200, 100), QPageSize::Point));
    writer.setPageMargins(QMarginsF());
    // At 72 dots an inch one painter unit is one point, so the 200 x 100 rectangle below covers
    // the page exactly. Size, margins and resolution are set before the painter starts on the
    // first page.
    writer.setResolution(72);
    QPainter painter(&writer);
    for (qsizetype i = 0; i < colours.size(); ++i) {
        // The writer already starts with a page, so a new one is needed only from the second
        // colour on. An empty list leaves one blank page.
        if (i)
            writer.newPage();
        painter.fillRect(QRect(0, 0, 200, 100), colours[i]);
    }
    // Ending the painter finishes the document. It returns false when painting never started, for
    // instance because the file could not be opened.
    return painter.end();
}

// Writes an AVI whose header states any width and height for MJPEG, without an encoder and without
// a picture of that size ever existing in memory.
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
        // Plain filler, not a JPEG image, which would begin with FF D8. The stated size is
        // therefore known from the header alone.
        std::memset(packet->data, 0x5a, 64);
        // One tick is a tenth of a second, so the three packets last 0.3 seconds.
        packet->pts = packet->dts = i;
        packet->flags = AV_PKT_FLAG_KEY;
        ok = av_interleaved_write_frame(output, packet) >= 0;
    }
    av_packet_free(&packet);
    ok = ok && av_write_trailer(output) >= 0;
    // Reached after a failed open as well, where the handle is null and closing it does nothing.
    avio_closep(&output->pb);
    avformat_free_context(output);
    return ok;
}

} // namespace tq::testmedia
