// The export from procedures: one run of a component, from the first frame asked for to the
// finalised file. Frames are numbered and timed by index in the exact frame rate (29.97 fps is
// 30000/1001), so timestamps never drift; the times asked of the video source are those exact
// times rounded to its time scale.
#include "Platform/Media/ExportComponent.h"

#include "Platform/Base/Log.h"
#include "Platform/Media/DecoderSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tq {

namespace {

// The encoder's time base and the times writeVideo asks for both come from this one fraction, so
// they agree: a frame at 30000/1001 lasts exactly 1001/30000 s.
AVRational exactFrameRate(double fps)
{
    const ExportFrameRate rate = ExportFrameRate::forFramesPerSecond(fps);
    return {int(rate.num), int(rate.den)};
}

constexpr int kMaxVideoEncoderThreads = 12;   // see videoEncoderThreadCount

// The largest side of any picture handed over, and of MPEG-4 part 2 pictures (13-bit sizes).
constexpr int kMaxPictureSide = 16384;
constexpr int kMaxMPEG4Side = 8190;

// What openVideo needs to know before it opens an encoder: FFmpeg's name for it, the pixel format
// frames are converted to, and the limits on their size. With evenSize both sides are rounded down
// to even, also for 4:2:2, where only the width is halved.
struct VideoEncoder {
    const char *name;
    AVPixelFormat format;
    bool evenSize;
    int maxSide = kMaxPictureSide;
};

// Codes without a case of their own, kCodecH264 among them, get libx264. Entries that give no
// maxSide keep kMaxPictureSide.
VideoEncoder videoEncoderFor(FourCharCode codec)
{
    switch (codec) {
    case kCodecMPEG4: return {"mpeg4", AV_PIX_FMT_YUV420P, true, kMaxMPEG4Side};
    case kCodecProRes: return {"prores_ks", AV_PIX_FMT_YUV422P10LE, true};
    // The J format is the full-range one; pictureColoursFor recognises it and tags the stream
    // AVCOL_RANGE_JPEG.
    case kCodecMotionJPEG: return {"mjpeg", AV_PIX_FMT_YUVJ420P, true};
    // RGB formats have no subsampled planes, so odd sizes can stay as they are, and the alpha
    // channel is kept.
    case kCodecPNG: return {"png", AV_PIX_FMT_RGBA, false};
    case kCodecAnimation: return {"qtrle", AV_PIX_FMT_ARGB, false};
    default: return {"libx264", AV_PIX_FMT_YUV420P, true};
    }
}

// Pictures of this many lines and more are high definition: BT.709, as decoders assume for
// untagged ones; smaller ones BT.601.
constexpr int kHighDefinitionLines = 720;

// How a picture's colours are encoded and tagged.
struct PictureColours {
    // When false the other fields are not used: openVideo sets no colour tags and leaves the
    // converter at its defaults.
    bool isYUV = false;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    int swsMatrix = SWS_CS_DEFAULT;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// Chooses by the encoded height: 720 lines get BT.709, 718 get BT.601. The stream's tag and
// swscale's matrix come from the same choice, so what a player assumes matches how the pixels were
// converted.
PictureColours pictureColoursFor(AVPixelFormat format, int height, bool fullRange)
{
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    // RGB formats need no matrix, and formats with fewer than three components, such as grey, have
    // no chroma to apply it to; both get the empty description.
    if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_RGB) || descriptor->nb_components < 3)
        return {};
    const bool hd = height >= kHighDefinitionLines;
    return {true,
            hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M,
            hd ? SWS_CS_ITU709 : SWS_CS_ITU601,
            hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M,
            hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M,
            fullRange || format == AV_PIX_FMT_YUVJ420P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG};
}

struct SoundEncoder {
    const char *name;
    AVSampleFormat format;
};

// S16 is interleaved, while S16P and FLTP keep one plane per channel. The fifo, the resampler and
// the sound frame are all set up with the encoder's format, so encodeSoundUntil needs no separate
// case for either.
SoundEncoder soundEncoderFor(FourCharCode format)
{
    switch (format) {
    case kSoundFormatPCM: return {"pcm_s16le", AV_SAMPLE_FMT_S16};
    case kSoundFormatALAC: return {"alac", AV_SAMPLE_FMT_S16P};
    default: return {"aac", AV_SAMPLE_FMT_FLTP};
    }
}

} // namespace

// 8 cores give 8 threads, 32 give 12. openVideo passes the count to whichever encoder it opens.
int videoEncoderThreadCount() { return std::min(QThread::idealThreadCount(), kMaxVideoEncoderThreads); }

[[nodiscard]] bool canEncodePictureSize(FourCharCode codec, int width, int height, Error *error)
{
    const VideoEncoder kind = videoEncoderFor(codec);
    const auto refuse = [&](const QString &limit) {
        setMediaError(error, ResultCode::ParameterError,
                      QStringLiteral("%1 × %2 is larger than the encoder allows (%3).").arg(width).arg(height).arg(limit));
        return false;
    };
    // Tested first because the area check casts the sides to unsigned, where a negative one would
    // turn into a huge number.
    if (width < 1 || height < 1) {
        setMediaError(error, ResultCode::ParameterError, QStringLiteral("A picture of %1 × %2 cannot be encoded.").arg(width).arg(height));
        return false;
    }
    // Subsampled pictures are rounded down to even sides before they are encoded.
    if ((kind.evenSize ? width & ~1 : width) > kind.maxSide || (kind.evenSize ? height & ~1 : height) > kind.maxSide)
        return refuse(QStringLiteral("at most %1 pixels a side").arg(kind.maxSide));
    // The encoders' own limit, checked as they open: (width + 128) × (height + 128) below
    // INT_MAX / 8.
    if (av_image_check_size2(unsigned(width), unsigned(height), INT64_MAX, AV_PIX_FMT_NONE, 0, nullptr) < 0)
        return refuse(QStringLiteral("less than about %1 million pixels in all").arg((INT_MAX / 8) / 1000000));
    return true;
}

// Holds everything one run needs. The calling thread fetches and converts frames and encodes the
// sound; a second thread encodes the pictures. An instance serves a single run: counters and flags
// such as myVideoStop are not reset, and the destructor frees what was allocated, also after a run
// that stopped halfway.
class ExportSession {
public:
    // Both are references, so the component has to outlive the session and its settings must not
    // change during a run: the sample rate, for one, is read again for each frame.
    ExportSession(ExportComponent &component) : c(component), s(component.mySettings) {}
    ~ExportSession()
    {
        // Only the thread is ended here: a run has taken the encoder's result already.
        (void)stopVideoThread();
        // Comes after the join, as the video thread uses the encoder, frames and packets that are
        // freed here.
        release();
    }

    [[nodiscard]] int16_t run(const QString &path);
    // Text of the first failure. It stays empty when a run is cancelled without one.
    QString errorText;

private:
    [[nodiscard]] int16_t checkSources();            // thread, what to write, duration and rate
    [[nodiscard]] int16_t openOutput(const QString &path);
    [[nodiscard]] int16_t writeVideo(const QString &path);
    [[nodiscard]] int16_t writeRemainingSound();

    ExportComponent &c;
    const ExportSettings &s;

    // Owns the streams: myVideoStream and mySoundStream point into it and are not freed on their
    // own.
    AVFormatContext *myFormat = nullptr;
    // Set as soon as the file is open, so that release closes it even if the header then fails.
    bool myFileOpen = false;
    // True between header and trailer. finish does nothing without it.
    bool myHeaderWritten = false;
    // Receives the sound encoder's packets on the calling thread. The video thread has
    // myVideoPacket, so the two threads do not share one.
    AVPacket *myPacket = nullptr;

    bool myWantVideo = false;
    AVStream *myVideoStream = nullptr;
    AVCodecContext *myVideoEncoder = nullptr;
    SwsContext *myScaler = nullptr;
    AVFrame *mySourceFrame = nullptr;   // wraps the rows handed over, never owns them
    // Two frames: one is converted while the video thread encodes the other.
    AVFrame *myVideoFrames[2] = {nullptr, nullptr};
    AVPacket *myVideoPacket = nullptr;
    AVPacket *myHeldVideoPacket = nullptr;   // the last video packet, not yet written
    // Encoders that reorder pictures can start below zero, so writeLastVideoPacket measures from
    // here and not from 0.
    int64_t myFirstVideoDts = AV_NOPTS_VALUE;
    AVRational myFrameRate{30, 1};
    bool myRateFromFirstFrame = false;
    int mySourceWidth = 0, mySourceHeight = 0;   // of the frames handed over
    AVPixelFormat mySourceFormat = AV_PIX_FMT_ARGB;
    int myTargetWidth = 0, myTargetHeight = 0;   // as asked for
    // Also the pts of the next frame, as the encoder's time base is one frame.
    int64_t myFramesWritten = 0;

    bool myWantSound = false;
    AVStream *mySoundStream = nullptr;
    AVCodecContext *mySoundEncoder = nullptr;
    SwrContext *myResampler = nullptr;
    AVAudioFifo *myFifo = nullptr;
    AVFrame *mySoundFrame = nullptr;
    int mySoundFrameSize = 1024;
    // Set by openSound from myDuration, and lowered by encodeSoundUntil if the resampler yields
    // less.
    int64_t mySoundSamplesTotal = 0;     // at the encoder's rate
    int64_t mySoundSamplesQueued = 0;    // converted into the fifo so far
    int64_t mySoundSamplesWritten = 0;
    // Counted at the source's rate, unlike the sample counts above.
    int64_t mySourceFramesRead = 0;
    // Interleaved floats, the layout the resampler is set up to read.
    std::vector<float> mySourceBuffer;

    MediaTime myDuration;

    // The video thread: encodes the frame handed to it while the next is fetched and converted.
    // Packets of both encoders go to the file under myWriteLock.
    std::thread myVideoThread;
    // Guards myVideoPending, myVideoBusy, myVideoStop and myVideoResult. The condition below is
    // signalled both ways: for a frame handed over or the end asked for, and for a frame done.
    std::mutex myVideoLock;
    std::condition_variable myVideoChanged;
    // A slot for one frame, not a queue. The video thread empties it and sets myVideoBusy in the
    // same locked stretch, so a waiter cannot see both clear while a frame is still being encoded.
    AVFrame *myVideoPending = nullptr;
    bool myVideoBusy = false;
    bool myVideoStop = false;
    int16_t myVideoResult = ResultCode::NoError;
    std::mutex myWriteLock;
    // Failures can come from either thread, so errorText is set under this lock.
    std::mutex myErrorLock;

    // Returns the code it is given, so callers record and return in one statement. The first text
    // is kept, so a later failure, such as one while finishing the file, does not hide the one
    // that came before.
    int16_t fail(int16_t code, const QString &text)
    {
        std::lock_guard<std::mutex> locker(myErrorLock);
        if (errorText.isEmpty())
            errorText = text;
        return code;
    }
    int16_t failFFmpeg(int ffmpegCode, const QString &what)
    {
        return fail(ResultCode::CodecError, QStringLiteral("%1: %2").arg(what, media::avErrorText(ffmpegCode)));
    }

    [[nodiscard]] int16_t openVideo(int sourceWidth, int sourceHeight, ExportPixelLayout layout = ExportPixelLayout::ARGB);
    [[nodiscard]] int16_t openSound();
    [[nodiscard]] int16_t writeHeader(const QString &path);
    [[nodiscard]] int16_t convertVideoFrame(const ExportFrameRequest &request, AVFrame *frame);
    [[nodiscard]] int16_t encodeVideoFrame(AVFrame *frame);   // hands it to the video thread
    [[nodiscard]] int16_t stopVideoThread();                   // the first failure of the video thread
    void videoThreadMain();
    [[nodiscard]] int16_t encodeSoundUntil(int64_t samples);
    [[nodiscard]] int16_t drain(AVCodecContext *encoder, AVStream *stream, const AVFrame *frame, AVPacket *packet);
    [[nodiscard]] int16_t writePacket(AVPacket *packet);
    [[nodiscard]] int16_t writeLastVideoPacket();   // cut at the movie's end
    [[nodiscard]] int16_t finish();
    [[nodiscard]] int16_t progress(int message, double fraction);
    void release();
};

// The fraction goes out as 16.16 fixed point: 0.5 becomes 32768 and 1.0 becomes 65536. Without a
// progress procedure nobody can ask to stop, so the run goes on. Callers treat a nonzero answer as
// a cancel, except at the close.
int16_t ExportSession::progress(int message, double fraction)
{
    if (!c.myProgressProc)
        return ResultCode::NoError;
    const int32_t fixed = int32_t(std::clamp(fraction, 0.0, 1.0) * 65536.0);
    return c.myProgressProc(message, kExportProgressOperation, fixed);
}

// Runs before the header is written, because the header needs the finished stream parameters, and
// normally with the first frame, which tells the source's size and layout. On failure, what was
// made so far stays in the members for release to free.
int16_t ExportSession::openVideo(int sourceWidth, int sourceHeight, ExportPixelLayout layout)
{
    mySourceWidth = sourceWidth;
    mySourceHeight = sourceHeight;
    mySourceFormat = layout == ExportPixelLayout::RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_ARGB;
    myTargetWidth = s.width > 0 ? s.width : sourceWidth;
    myTargetHeight = s.height > 0 ? s.height : sourceHeight;
    const VideoEncoder kind = videoEncoderFor(s.videoCodec);
    // Encoders of subsampled formats need even sizes: an odd side is rounded down to even and
    // the picture scaled to it, never padded with repeated pixels.
    if (kind.evenSize) {
        // 1921 becomes 1920. A side of 1 would become 0, so 2 is the least.
        myTargetWidth = std::max(2, myTargetWidth & ~1);
        myTargetHeight = std::max(2, myTargetHeight & ~1);
    }
    const int width = myTargetWidth, height = myTargetHeight;
    Error sizeError;
    if (!canEncodePictureSize(s.videoCodec, width, height, &sizeError))
        return fail(ResultCode::ParameterError, sizeError.localizedDescription());

    const AVCodec *codec = avcodec_find_encoder_by_name(kind.name);
    if (!codec)
        return fail(ResultCode::CodecError, QStringLiteral("The video encoder %1 is not available.").arg(kind.name));
    myVideoEncoder = avcodec_alloc_context3(codec);
    myVideoStream = avformat_new_stream(myFormat, nullptr);
    myVideoFrames[0] = av_frame_alloc();
    myVideoFrames[1] = av_frame_alloc();
    myVideoPacket = av_packet_alloc();
    myHeldVideoPacket = av_packet_alloc();
    // One check covers all the allocations, since the free functions used in release accept
    // pointers that are still null.
    if (!myVideoEncoder || !myVideoStream || !myVideoFrames[0] || !myVideoFrames[1] || !myVideoPacket || !myHeldVideoPacket)
        return fail(ResultCode::OutOfMemory, QStringLiteral("Out of memory while preparing the video encoder."));

    AVCodecContext *e = myVideoEncoder;
    e->width = width;
    e->height = height;
    e->pix_fmt = kind.format;
    // One tick is one frame, 1001/30000 s at 29.97 fps, so pts can simply count frames.
    e->time_base = av_inv_q(myFrameRate);
    e->framerate = myFrameRate;
    e->sample_aspect_ratio = {1, 1};
    e->thread_count = videoEncoderThreadCount();
    if (s.keyFrameRate > 0)
        e->gop_size = s.keyFrameRate;
    // Formats with this flag keep the codec's headers in the file header instead of in the stream.
    // The encoder has to know before avcodec_open2, which produces them.
    if (myFormat->oformat->flags & AVFMT_GLOBALHEADER)
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const uint32_t q = s.spatialQuality;
    // A data rate, in bytes per second, wins over the quality and is turned into bits: 1000000
    // gives 8000000. Without one x264 holds a constant quality, where a lower crf is better: 0 for
    // lossless, 18 for high, 23 for normal, 28 below that.
    if (s.videoCodec == kCodecH264) {
        av_opt_set(e->priv_data, "preset", s.preset.constData(), 0);
        if (s.videoDataRate > 0)
            e->bit_rate = s.videoDataRate * 8;
        else
            av_opt_set_double(e->priv_data, "crf", q >= kQualityLossless ? 0 : q >= kQualityHigh ? 18 : q >= kQualityNormal ? 23 : 28, 0);
    } else if (s.videoCodec == kCodecMPEG4 || s.videoCodec == kCodecMotionJPEG) {
        if (s.videoDataRate > 0 && s.videoCodec == kCodecMPEG4) {
            e->bit_rate = s.videoDataRate * 8;
        } else {
            // A fixed quantiser instead of a bit rate, given in lambda units of 118 a step, so
            // high quality, 2, becomes 236. Motion JPEG comes here even when a data rate is set.
            e->flags |= AV_CODEC_FLAG_QSCALE;
            e->global_quality = FF_QP2LAMBDA * (q >= kQualityLossless ? 1 : q >= kQualityHigh ? 2 : q >= kQualityNormal ? 4 : 8);
        }
    } else if (s.videoCodec == kCodecProRes) {
        // For prores_ks, profile 3 is HQ and 2 the standard one.
        e->profile = q >= kQualityHigh ? 3 : 2;
    }
    // Takes the rounded height and the encoder's own format, so the tags describe the picture as
    // written. They are set before the encoder opens, so that it can put them in its headers.
    const PictureColours colours = pictureColoursFor(e->pix_fmt, height, s.videoCodec == kCodecMotionJPEG);
    if (colours.isYUV) {
        e->colorspace = colours.matrix;
        e->color_primaries = colours.primaries;
        e->color_trc = colours.transfer;
        e->color_range = colours.range;
    }
    int result = avcodec_open2(e, codec, nullptr);
    if (result < 0)
        return failFFmpeg(result, QStringLiteral("The video encoder could not be opened"));
    // Done after opening, since the encoder has its extradata only then.
    result = avcodec_parameters_from_context(myVideoStream->codecpar, e);
    if (result < 0)
        return failFFmpeg(result, QStringLiteral("The video stream could not be described"));
    // This is a wish: the muxer may pick another time base when the header is written, which is
    // why drain rescales every packet.
    myVideoStream->time_base = e->time_base;
    myVideoStream->avg_frame_rate = myFrameRate;

    for (AVFrame *frame : myVideoFrames) {
        frame->format = e->pix_fmt;
        frame->width = width;
        frame->height = height;
        result = av_frame_get_buffer(frame, 0);
        if (result < 0)
            return failFFmpeg(result, QStringLiteral("No frame buffer for the video encoder"));
    }

    // The conversion runs in slices on several threads: done on one, it would hold back an
    // encoder that works on all of them.
    myScaler = sws_alloc_context();
    if (!myScaler)
        return fail(ResultCode::OutOfMemory, QStringLiteral("Out of memory while preparing the video encoder."));
    // The converter is built for one source size and layout, so convertVideoFrame refuses later
    // frames that differ.
    av_opt_set_int(myScaler, "srcw", mySourceWidth, 0);
    av_opt_set_int(myScaler, "srch", mySourceHeight, 0);
    av_opt_set_int(myScaler, "src_format", mySourceFormat, 0);
    av_opt_set_int(myScaler, "dstw", myTargetWidth, 0);
    av_opt_set_int(myScaler, "dsth", myTargetHeight, 0);
    av_opt_set_int(myScaler, "dst_format", e->pix_fmt, 0);
    av_opt_set_int(myScaler, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(myScaler, "threads", std::clamp(QThread::idealThreadCount(), 1, 16), 0);
    if (sws_init_context(myScaler, nullptr, nullptr) < 0)
        return fail(ResultCode::CodecError, QStringLiteral("The frames cannot be converted for the video encoder."));
    // The matrix and range the stream is tagged with; the canvas's pixels are full range.
    if (colours.isYUV)
        sws_setColorspaceDetails(myScaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(colours.swsMatrix),
                                 colours.range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16, 1 << 16);
    // Stays an empty shell until convertVideoFrame points it at a frame's rows.
    mySourceFrame = av_frame_alloc();
    if (!mySourceFrame)
        return fail(ResultCode::OutOfMemory, QStringLiteral("Out of memory while preparing the video encoder."));
    return ResultCode::NoError;
}

// Adds the sound stream before any picture is fetched, so that it is in place when the first frame
// sends out the header. Also builds the chain encodeSoundUntil works through: source floats,
// resampler, fifo, encoder frame.
int16_t ExportSession::openSound()
{
    const SoundEncoder kind = soundEncoderFor(s.soundFormat);
    const AVCodec *codec = avcodec_find_encoder_by_name(kind.name);
    if (!codec)
        return fail(ResultCode::CodecError, QStringLiteral("The sound encoder %1 is not available.").arg(kind.name));
    mySoundEncoder = avcodec_alloc_context3(codec);
    mySoundStream = avformat_new_stream(myFormat, nullptr);
    mySoundFrame = av_frame_alloc();
    if (!mySoundEncoder || !mySoundStream || !mySoundFrame)
        return fail(ResultCode::OutOfMemory, QStringLiteral("Out of memory while preparing the sound encoder."));
    AVCodecContext *e = mySoundEncoder;
    e->sample_fmt = kind.format;
    e->sample_rate = s.sampleRate;
    av_channel_layout_default(&e->ch_layout, s.channels);
    // One tick is one sample, so the pts of a sound frame is the number of samples before it.
    e->time_base = {1, s.sampleRate};
    // PCM and ALAC have no bit rate to choose; their size follows from the samples.
    if (s.soundFormat == kSoundFormatAAC)
        e->bit_rate = s.soundBitRate;
    if (myFormat->oformat->flags & AVFMT_GLOBALHEADER)
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(e, codec, nullptr);
    if (result < 0)
        return failFFmpeg(result, QStringLiteral("The sound encoder could not be opened"));
    result = avcodec_parameters_from_context(mySoundStream->codecpar, e);
    if (result < 0)
        return failFFmpeg(result, QStringLiteral("The sound stream could not be described"));
    mySoundStream->time_base = e->time_base;
    // Encoders that take any size, such as PCM, get frames of 1024 samples; the others dictate
    // theirs.
    mySoundFrameSize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || e->frame_size <= 0 ? 1024 : e->frame_size;

    ExportSoundSource &source = *c.mySoundSource;
    AVChannelLayout sourceLayout;
    av_channel_layout_default(&sourceLayout, source.channelCount());
    // One resampler changes rate, channels and sample format together, from the source's floats to
    // what the encoder takes.
    result = swr_alloc_set_opts2(&myResampler, &e->ch_layout, e->sample_fmt, e->sample_rate, &sourceLayout,
                                 AV_SAMPLE_FMT_FLT, source.sampleRate(), 0, nullptr);
    av_channel_layout_uninit(&sourceLayout);
    if (result < 0 || swr_init(myResampler) < 0)
        return fail(ResultCode::CodecError, QStringLiteral("The sound cannot be converted for the sound encoder."));
    myFifo = av_audio_fifo_alloc(e->sample_fmt, s.channels, mySoundFrameSize * 4);
    if (!myFifo)
        return fail(ResultCode::OutOfMemory, QStringLiteral("Out of memory while preparing the sound encoder."));
    // The sound is held to myDuration, which is the video's when there is video: 1.01 s at 48000
    // Hz is 48480 samples.
    mySoundSamplesTotal = av_rescale(myDuration.value, int64_t(s.sampleRate), myDuration.timeScale);
    return ResultCode::NoError;
}

// The streams have to be in place, as none can be added once the header is out. The file is opened
// only here, so a failure in an earlier step leaves whatever is at the path untouched.
int16_t ExportSession::writeHeader(const QString &path)
{
    int result = avio_open(&myFormat->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE);
    if (result < 0)
        return fail(ResultCode::IOError, QStringLiteral("The file “%1” cannot be written: %2").arg(path, media::avErrorText(result)));
    myFileOpen = true;
    result = avformat_write_header(myFormat, nullptr);
    if (result < 0)
        return failFFmpeg(result, QStringLiteral("The movie file could not be started"));
    myHeaderWritten = true;
    return ResultCode::NoError;
}

// Sends one frame and collects the packets that are ready, which may be none or several, as
// encoders hold pictures back. A null frame asks for the rest. Pictures come through here on the
// video thread and sound on the calling thread; finish flushes both once the video thread has
// ended.
int16_t ExportSession::drain(AVCodecContext *encoder, AVStream *stream, const AVFrame *frame, AVPacket *packet)
{
    int result = avcodec_send_frame(encoder, frame);
    // An encoder that was flushed before answers a null frame with AVERROR_EOF: nothing is left,
    // which is no failure.
    if (result < 0 && !(frame == nullptr && result == AVERROR_EOF))
        return failFFmpeg(result, QStringLiteral("Encoding failed"));
    while ((result = avcodec_receive_packet(encoder, packet)) >= 0) {
        // From the encoder's ticks to the stream's: at 30 fps and a stream time base of 1/15360,
        // pts 3 becomes 1536.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (encoder == myVideoEncoder) {
            // Every picture lasts a frame, the last one only to the end: held back one packet, so
            // that the last can be cut (finish).
            if (packet->duration <= 0)
                packet->duration = av_rescale_q(1, encoder->time_base, stream->time_base);
            // Packets leave the encoder in decoding order, so the first one has the lowest time.
            if (myFirstVideoDts == AV_NOPTS_VALUE)
                myFirstVideoDts = packet->dts;
            // The held packet has no data before the first picture. Writing it gives its data away
            // and leaves it blank, so the new packet is moved in before the result is looked at,
            // and nothing leaks if the write failed.
            const int16_t held = myHeldVideoPacket->data ? writePacket(myHeldVideoPacket) : ResultCode::NoError;
            av_packet_move_ref(myHeldVideoPacket, packet);
            if (held != ResultCode::NoError)
                return held;
            continue;
        }
        const int16_t written = writePacket(packet);
        if (written != ResultCode::NoError)
            return written;
    }
    // EAGAIN means the encoder wants another frame, EOF that it is flushed. Both end the loop
    // normally.
    return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? ResultCode::NoError
                                                              : failFFmpeg(result, QStringLiteral("Encoding failed"));
}

// Reached from the video thread and, for sound, from the calling thread; the lock lets one at a
// time into the muxer. av_interleaved_write_frame sorts the packets of both streams by decoding
// time, so the threads need not agree on an order.
int16_t ExportSession::writePacket(AVPacket *packet)
{
    std::lock_guard<std::mutex> locker(myWriteLock);
    const int result = av_interleaved_write_frame(myFormat, packet);   // takes the packet's data
    if (result < 0)
        return fail(ResultCode::IOError, QStringLiteral("The movie file could not be written: %1").arg(media::avErrorText(result)));
    return ResultCode::NoError;
}

// Needs the flush before it, as only then is the held packet known to be the last. At 30 fps a
// movie of 1.01 s has 31 frames, the last starting at 1.0 s: with a time base of 1/15360 the end
// is at 15514 and the start at 15360, so its 512 ticks are cut to 154.
int16_t ExportSession::writeLastVideoPacket()
{
    if (!myHeldVideoPacket || !myHeldVideoPacket->data)
        return ResultCode::NoError;
    // The movie ends where the scene does: frame times are counted from the first packet's
    // decoding time, so the last packet's end is its distance from there plus its duration.
    const int64_t end = av_rescale_q(myDuration.value, AVRational{1, myDuration.timeScale}, myVideoStream->time_base);
    const int64_t start = myHeldVideoPacket->dts - (myFirstVideoDts == AV_NOPTS_VALUE ? 0 : myFirstVideoDts);
    // This only shortens: if the video stopped early, its last frame keeps the full length. One
    // tick always remains, so the duration cannot become zero or negative.
    if (start + myHeldVideoPacket->duration > end)
        myHeldVideoPacket->duration = std::max<int64_t>(1, end - start);
    return writePacket(myHeldVideoPacket);
}

// Checks the frame against what openVideo prepared, scales it into the given frame and numbers it.
// The source's memory has to stay valid until this returns, but no longer, as the reference to it
// is dropped after scaling.
int16_t ExportSession::convertVideoFrame(const ExportFrameRequest &request, AVFrame *frame)
{
    const ExportImageDescription *d = request.description;
    const AVPixelFormat format = d->layout == ExportPixelLayout::RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_ARGB;
    // Rows may be padded but not short: 1920 pixels need at least 7680 bytes a row, and 1080 such
    // rows 8294400 bytes in all.
    if (d->width != mySourceWidth || d->height != mySourceHeight || format != mySourceFormat || d->rowBytes < 4 * d->width ||
        request.dataSize < int64_t(d->rowBytes) * d->height || !request.data)
        return fail(ResultCode::ParameterError,
                    QStringLiteral("The video source handed over a frame that does not match its description."));
    int result = av_frame_make_writable(frame);   // an encoder may still hold the old picture
    if (result < 0)
        return failFFmpeg(result, QStringLiteral("No frame buffer for the video encoder"));
    // The source's rows are read where they are: a buffer that does not own them (and frees
    // nothing) keeps the converter from copying them first.
    av_frame_unref(mySourceFrame);
    mySourceFrame->format = mySourceFormat;
    mySourceFrame->width = mySourceWidth;
    mySourceFrame->height = mySourceHeight;
    mySourceFrame->buf[0] = av_buffer_create(const_cast<uint8_t *>(request.data), size_t(d->rowBytes) * size_t(d->height),
                                             [](void *, uint8_t *) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!mySourceFrame->buf[0])
        return fail(ResultCode::OutOfMemory, QStringLiteral("Out of memory while converting a frame."));
    mySourceFrame->data[0] = const_cast<uint8_t *>(request.data);
    mySourceFrame->linesize[0] = d->rowBytes;
    result = sws_scale_frame(myScaler, frame, mySourceFrame);
    av_frame_unref(mySourceFrame);
    if (result < 0)
        return failFFmpeg(result, QStringLiteral("A frame could not be converted for the video encoder"));
    // Counted on success only, so pts has no gaps and keeps in step with the frame index in
    // writeVideo.
    frame->pts = myFramesWritten++;
    return ResultCode::NoError;
}

// Waits for a frame or for the end, encodes, and tells the waiters. A pending frame is looked at
// before the stop flag, so a frame that was handed over still gets encoded when the end is asked
// for.
void ExportSession::videoThreadMain()
{
    std::unique_lock<std::mutex> locker(myVideoLock);
    for (;;) {
        myVideoChanged.wait(locker, [this] { return myVideoPending || myVideoStop; });
        if (!myVideoPending)
            return;
        AVFrame *frame = myVideoPending;
        myVideoPending = nullptr;
        myVideoBusy = true;
        // Encoding runs unlocked so that the calling thread can take the lock and wait on the
        // condition; myVideoBusy tells it that the frame is still in use.
        locker.unlock();
        const int16_t result = drain(myVideoEncoder, myVideoStream, frame, myVideoPacket);
        locker.lock();
        myVideoBusy = false;
        // The first failure stays. The loop itself goes on waiting; encodeVideoFrame sees the
        // result and hands over no more frames.
        if (result != ResultCode::NoError && myVideoResult == ResultCode::NoError)
            myVideoResult = result;
        myVideoChanged.notify_all();
    }
}

// Returns when the frame is handed over, not when it is encoded, so a failure shows at the next
// call, or in stopVideoThread for the last frame. The thread starts with the first frame; the
// header has to be out by then, as the thread writes packets.
int16_t ExportSession::encodeVideoFrame(AVFrame *frame)
{
    std::unique_lock<std::mutex> locker(myVideoLock);
    if (!myVideoThread.joinable())
        myVideoThread = std::thread([this] { videoThreadMain(); });
    // The frame before this one is encoded before this one is handed over, so the other of the
    // two frames is free for the next conversion.
    myVideoChanged.wait(locker, [this] { return !myVideoPending && !myVideoBusy; });
    if (myVideoResult != ResultCode::NoError)
        return myVideoResult;
    myVideoPending = frame;
    myVideoChanged.notify_all();
    return ResultCode::NoError;
}

// Lets the frame in hand finish, ends the thread and returns its first failure. A second call, as
// from the destructor, finds no thread and returns the stored result. Afterwards the calling
// thread may use the video encoder itself, which finish relies on.
int16_t ExportSession::stopVideoThread()
{
    {
        std::unique_lock<std::mutex> locker(myVideoLock);
        if (!myVideoThread.joinable())
            return myVideoResult;
        myVideoChanged.wait(locker, [this] { return !myVideoPending && !myVideoBusy; });
        myVideoStop = true;
        myVideoChanged.notify_all();
    }
    // Done outside the lock, which the thread needs in order to wake, see myVideoStop and return.
    myVideoThread.join();
    return myVideoResult;
}

// Encodes sound up to a position counted in samples at the encoder's rate. It works in whole
// frames, so a target of 1600 with frames of 1024 writes 2048. The next call goes on from there,
// and a target already passed does nothing.
int16_t ExportSession::encodeSoundUntil(int64_t samples)
{
    if (!mySoundEncoder)
        return ResultCode::NoError;
    samples = std::min(samples, mySoundSamplesTotal);
    ExportSoundSource &source = *c.mySoundSource;
    const int channels = source.channelCount();
    // The same duration at the source's rate, which may differ from the encoder's: one second can
    // be 44100 frames read and 48000 samples written.
    const int64_t sourceTotal = av_rescale(myDuration.value, int64_t(source.sampleRate()), myDuration.timeScale);
    constexpr int kChunk = 4096;

    while (mySoundSamplesWritten < samples) {
        // Enough converted for the next frame, or the source is used up.
        while (av_audio_fifo_size(myFifo) < mySoundFrameSize && mySoundSamplesQueued < mySoundSamplesTotal) {
            // A source of 10000 frames is read as 4096, 4096 and 1808. After that frames is 0, and
            // the null input given to swr_convert makes it hand out the samples it still holds.
            const int frames = int(std::min<int64_t>(kChunk, sourceTotal - mySourceFramesRead));
            uint8_t **converted = nullptr;
            int convertedCount = 0;
            if (frames > 0) {
                mySourceBuffer.resize(size_t(frames) * channels);
                Error sourceError;
                if (!source.readSound(mySourceFramesRead, frames, mySourceBuffer.data(), &sourceError)) {
                    // A source that fails without saying why counts as InvalidMovie.
                    const int16_t read = sourceError.isNull() ? ResultCode::InvalidMovie : int16_t(sourceError.code());
                    return fail(read, QStringLiteral("The sound source failed at %1 s: %2")
                                          .arg(double(mySourceFramesRead) / source.sampleRate(), 0, 'f', 2)
                                          .arg(sourceError.isNull() ? QStringLiteral("error %1").arg(read)
                                                                    : sourceError.localizedDescription()));
                }
                mySourceFramesRead += frames;
            }
            // An upper bound for this chunk and what the resampler holds back. The 16 extra keep
            // the allocation from being for zero samples during the flush.
            const int capacity = swr_get_out_samples(myResampler, frames) + 16;
            if (av_samples_alloc_array_and_samples(&converted, nullptr, s.channels, capacity, mySoundEncoder->sample_fmt, 0) < 0)
                return fail(ResultCode::OutOfMemory, QStringLiteral("Out of memory while converting sound."));
            const uint8_t *in[1] = {reinterpret_cast<const uint8_t *>(mySourceBuffer.data())};
            convertedCount = swr_convert(myResampler, converted, capacity, frames > 0 ? in : nullptr, frames);
            if (convertedCount > 0) {
                // Resampling can give slightly more than the duration has room for; the surplus is
                // dropped, so the sound does not outlast the movie.
                const int keep = int(std::min<int64_t>(convertedCount, mySoundSamplesTotal - mySoundSamplesQueued));
                av_audio_fifo_write(myFifo, reinterpret_cast<void **>(converted), keep);
                mySoundSamplesQueued += keep;
            }
            // The samples of all planes are one block, freed through the first pointer; the array
            // of pointers is freed separately.
            av_freep(&converted[0]);
            av_freep(&converted);
            // The totals come down to what was really converted; otherwise this loop and
            // writeRemainingSound would go on expecting samples that do not come.
            if (frames <= 0 && convertedCount <= 0) {
                mySoundSamplesTotal = mySoundSamplesQueued;   // the resampler has given all it had
                samples = std::min(samples, mySoundSamplesTotal);
                break;
            }
        }
        const int available = av_audio_fifo_size(myFifo);
        if (available <= 0)
            break;
        const int count = std::min(available, mySoundFrameSize);
        // Set to the full size each time, and before av_frame_get_buffer, which works out the
        // buffer from this count, the format and the channel layout.
        mySoundFrame->nb_samples = mySoundFrameSize;
        mySoundFrame->format = mySoundEncoder->sample_fmt;
        mySoundFrame->sample_rate = mySoundEncoder->sample_rate;
        av_channel_layout_copy(&mySoundFrame->ch_layout, &mySoundEncoder->ch_layout);
        if (!mySoundFrame->data[0] && av_frame_get_buffer(mySoundFrame, 0) < 0)
            return fail(ResultCode::OutOfMemory, QStringLiteral("Out of memory while encoding sound."));
        // The encoder may still refer to the previous frame's samples; in that case the frame gets
        // a new buffer instead of overwriting them.
        if (av_frame_make_writable(mySoundFrame) < 0)
            return fail(ResultCode::OutOfMemory, QStringLiteral("Out of memory while encoding sound."));
        av_audio_fifo_read(myFifo, reinterpret_cast<void **>(mySoundFrame->data), count);
        // Happens only at the end of the sound, as the fifo is filled while there is more. 48480
        // samples make 47 frames of 1024 and a rest of 352, which goes out as a short frame if the
        // encoder takes one, and otherwise with 672 silent samples after it.
        if (count < mySoundFrameSize) {
            const bool smallLast = mySoundEncoder->codec->capabilities &
                                   (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
            if (smallLast)
                mySoundFrame->nb_samples = count;
            else
                av_samples_set_silence(mySoundFrame->data, count, mySoundFrameSize - count, s.channels,
                                       mySoundEncoder->sample_fmt);
        }
        mySoundFrame->pts = mySoundSamplesWritten;
        // Counts the real samples without added silence, so that it ends exactly at
        // mySoundSamplesTotal.
        mySoundSamplesWritten += count;
        const int16_t result = drain(mySoundEncoder, mySoundStream, mySoundFrame, myPacket);
        if (result != ResultCode::NoError)
            return result;
    }
    return ResultCode::NoError;
}

// Flushes the encoders and writes the trailer, also after a failure or a cancel, so that the file
// is closed off in either case. The video thread must have ended, as its encoder and packet are
// used here. The first failure met is the one returned.
int16_t ExportSession::finish()
{
    int16_t result = ResultCode::NoError;
    if (!myHeaderWritten)
        return result;
    if (myVideoEncoder)
        result = drain(myVideoEncoder, myVideoStream, nullptr, myVideoPacket);
    if (myVideoEncoder && result == ResultCode::NoError)
        result = writeLastVideoPacket();
    if (mySoundEncoder) {
        const int16_t sound = drain(mySoundEncoder, mySoundStream, nullptr, myPacket);
        if (result == ResultCode::NoError)
            result = sound;
    }
    const int written = av_write_trailer(myFormat);
    if (written < 0 && result == ResultCode::NoError)
        result = fail(ResultCode::IOError, QStringLiteral("The movie file could not be finished: %1").arg(media::avErrorText(written)));
    myHeaderWritten = false;
    return result;
}

// The file is closed before the context that holds its handle is freed. Members start as null, so
// this copes with a run that ended at any step.
void ExportSession::release()
{
    if (myFileOpen)
        avio_closep(&myFormat->pb);
    myFileOpen = false;
    avformat_free_context(myFormat);
    myFormat = nullptr;
    avcodec_free_context(&myVideoEncoder);
    avcodec_free_context(&mySoundEncoder);
    for (AVFrame *&frame : myVideoFrames)
        av_frame_free(&frame);
    av_packet_free(&myVideoPacket);
    av_packet_free(&myHeldVideoPacket);
    av_frame_free(&mySourceFrame);
    av_frame_free(&mySoundFrame);
    av_packet_free(&myPacket);
    sws_freeContext(myScaler);
    myScaler = nullptr;
    swr_free(&myResampler);
    if (myFifo)
        av_audio_fifo_free(myFifo);
    myFifo = nullptr;
}

// An export in steps: what the sources give, the output and its sound encoder, every frame
// (the header goes out with the first), the sound to the end, and the file finished whatever
// happened before.
int16_t ExportSession::run(const QString &path)
{
    if (const int16_t checked = checkSources(); checked != ResultCode::NoError)
        return checked;
    // Failures up to here return directly: no header is out, so there is nothing to finish, and
    // the destructor frees the rest.
    if (const int16_t opened = openOutput(path); opened != ResultCode::NoError)
        return opened;

    int16_t result = progress(ExportProgressOpen, 0);
    if (result != ResultCode::NoError)
        result = ResultCode::UserCancelled;
    if (myWantVideo && result == ResultCode::NoError)
        result = writeVideo(path);
    // Sends the header if no frame did: for a sound-only export, or when the video ended before
    // its first frame. An open file without a header means writeHeader has failed once, and it is
    // not tried again. A cancelled run gets its header too, and its result stays a cancel.
    if (!myHeaderWritten && (myWantSound || myVideoEncoder) && !myFileOpen &&
        (result == ResultCode::NoError || result == ResultCode::UserCancelled)) {
        const int16_t header = writeHeader(path);
        if (result == ResultCode::NoError)
            result = header;
    }
    if (result == ResultCode::NoError)
        result = writeRemainingSound();
    const int16_t finished = finish();
    if (result == ResultCode::NoError)
        result = finished;
    // A stop asked for at the close comes after the end: there is nothing left to stop.
    (void)progress(ExportProgressClose, 1.0);
    if (result != ResultCode::NoError && result != ResultCode::UserCancelled)
        TQ_LOG_ERROR_CODE(result);
    return result;
}

// Settles what is written, how long and at what rate, before anything is created. With both
// sources the video's duration holds for the sound too; the sound source is asked for its own only
// when there is no picture.
int16_t ExportSession::checkSources()
{
    // Without an application object there is no main thread to compare with, so the check is
    // passed over.
    if ((!c.isThreadSafe() || c.myInfo.refusesOtherThreads) && QCoreApplication::instance() &&
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return fail(ResultCode::NotThreadSafe, QStringLiteral("%1 can only export on the main thread.").arg(c.myInfo.name));

    // A stream needs the setting, a source and a codec offered by the component. One that lacks
    // any of these is left out without an error, as long as the other remains.
    myWantVideo = s.videoEnabled && c.myVideoDataProc && !c.myInfo.videoCodecs.isEmpty();
    myWantSound = s.soundEnabled && c.mySoundSource && !c.myInfo.soundFormats.isEmpty();
    if (!myWantVideo && !myWantSound)
        return fail(ResultCode::ParameterError, QStringLiteral("There is neither picture nor sound to export."));

    if (!myWantVideo) {
        myDuration = c.mySoundSource->duration();
        if (myDuration.timeScale <= 0 || myDuration.value < 0)
            return fail(ResultCode::ParameterError, QStringLiteral("The sound source does not tell its duration."));
        return ResultCode::NoError;
    }
    MediaTime duration;
    if (c.myVideoPropertyProc(kVideoPropertyDuration, &duration) != ResultCode::NoError || duration.timeScale <= 0 ||
        duration.value < 0)
        return fail(ResultCode::ParameterError, QStringLiteral("The video source does not tell its duration."));
    myDuration = duration;
    double fps = s.frameRate;
    int32_t fixedRate = 0;
    // The settings' rate goes first. The source gives its own as 16.16 fixed point: 1966080 /
    // 65536 is 30.
    if (fps <= 0 && c.myVideoPropertyProc(kVideoPropertyFrameRate, &fixedRate) == ResultCode::NoError)
        fps = fixedRate / 65536.0;
    // Without a rate from the settings or the source, the first frame's duration per sample
    // gives it (until then frames are asked for at 30 fps, and the first is at 0 either way).
    myRateFromFirstFrame = !(fps > 0.001 && fps < 1000);
    myFrameRate = exactFrameRate(myRateFromFirstFrame ? 30.0 : fps);
    return ResultCode::NoError;
}

// Sound is opened here and video with the first frame, so when both are written the sound is
// stream 0.
int16_t ExportSession::openOutput(const QString &path)
{
    media::quietFFmpegLog();
    const QByteArray muxer = c.myInfo.muxer.toLatin1();
    if (avformat_alloc_output_context2(&myFormat, nullptr, muxer.constData(), QFile::encodeName(path).constData()) < 0 || !myFormat)
        return fail(ResultCode::CodecError, QStringLiteral("The movie format %1 is not available.").arg(c.myInfo.muxer));
    myPacket = av_packet_alloc();
    if (!myPacket)
        return fail(ResultCode::OutOfMemory, QStringLiteral("Out of memory while preparing the export."));
    return myWantSound ? openSound() : ResultCode::NoError;
}

// For each frame: ask the source, convert, hand over to the video thread, then encode sound up to
// the frame's end, so that the two streams advance together. Every way out of the loop leads
// through stopVideoThread, so the video encoder is idle on return.
int16_t ExportSession::writeVideo(const QString &path)
{
    int16_t result = ResultCode::NoError;
    int64_t num = myFrameRate.num, den = myFrameRate.den;
    const int64_t scale = c.myVideoTimeScale;
    // Frame i is at i * den / num seconds; it exists while that is before the duration.
    auto countFrames = [&] { return ExportFrameRate{num, den}.frameCount(myDuration); };
    int64_t frameCount = countFrames();
    for (int64_t i = 0; i < frameCount && result == ResultCode::NoError; ++i) {
        ExportFrameRequest request;
        request.sourceTimeScale = int32_t(scale);
        // Computed from the index each time, so rounding does not add up: at 30000/1001 and a
        // scale of 600, frame 1 is at 20.02 and asked for at 20, but frame 50 at 1001, not at
        // 1000.
        request.requestedTime = ExportFrameRate{num, den}.requestTime(i, scale);
        request.frameRate = ExportFrameRate{num, den};
        const int16_t answer = c.myVideoDataProc(request);
        // A source may end early; the run goes on to a normal finish with the frames it gave.
        if (answer == ResultCode::EndOfFile)
            break;
        // Passed on without fail, so no error text is set and the component reports a plain
        // cancel.
        if (answer == ResultCode::UserCancelled) {
            result = answer;
            break;
        }
        if (answer != ResultCode::NoError) {
            result = fail(answer, QStringLiteral("The video source failed with error %1 at %2 s.")
                                      .arg(answer).arg(double(request.requestedTime) / scale, 0, 'f', 2));
            break;
        }
        if (!request.description || request.description->width <= 0 || request.description->height <= 0 ||
            request.description->width > kMaxPictureSide || request.description->height > kMaxPictureSide) {
            result = fail(ResultCode::ParameterError, QStringLiteral("The video source handed over a frame without a usable description."));
            break;
        }
        if (!myVideoEncoder) {
            // A scale of 600 and 25 units per sample make 24 fps. The number of frames is counted
            // again, as it was worked out for 30.
            if (myRateFromFirstFrame && request.durationPerSample > 0) {
                myFrameRate = exactFrameRate(double(scale) / request.durationPerSample);
                num = myFrameRate.num;
                den = myFrameRate.den;
                frameCount = countFrames();
            }
            // The order is fixed: the header needs the video stream, and the thread started by
            // encodeVideoFrame needs the header.
            result = openVideo(request.description->width, request.description->height, request.description->layout);
            if (result == ResultCode::NoError)
                result = writeHeader(path);
            if (result != ResultCode::NoError)
                break;
        }
        // Even frames use the first buffer and odd ones the second: while frame 4 is converted,
        // the thread may still be encoding frame 3.
        result = convertVideoFrame(request, myVideoFrames[i % 2]);
        if (result == ResultCode::NoError)
            result = encodeVideoFrame(myVideoFrames[i % 2]);
        // The end of frame i in samples: for frame 0 at 30 fps and 48000 Hz that is 1600.
        if (result == ResultCode::NoError)
            result = encodeSoundUntil(av_rescale(i + 1, den * s.sampleRate, num));
        if (result == ResultCode::NoError && progress(ExportProgressUpdate, double(i + 1) / frameCount) != 0)
            result = ResultCode::UserCancelled;
    }
    // Waits for the last frame and collects its failure, which no further encodeVideoFrame call
    // would report.
    const int16_t encoded = stopVideoThread();
    if (result == ResultCode::NoError)
        result = encoded;
    // A run that ended before any frame still leaves a movie that opens: with the asked-for
    // size when the settings name one.
    if (!myVideoEncoder && !myHeaderWritten && s.width > 0 && s.height > 0 &&
        (result == ResultCode::NoError || result == ResultCode::UserCancelled)) {
        // No frame is converted after this, so the default source layout will do.
        int16_t started = openVideo(s.width, s.height);
        if (started == ResultCode::NoError)
            started = writeHeader(path);
        // A movie that could not be started does not open: never a success.
        if (result == ResultCode::NoError)
            result = started;
    }
    return result;
}

int16_t ExportSession::writeRemainingSound()
{
    // Sound to the end, in steps so that progress goes on for a sound-only export.
    int16_t result = ResultCode::NoError;
    // Two seconds a step, 96000 samples at 48000 Hz.
    const int64_t step = int64_t(s.sampleRate) * 2;
    for (int64_t done = mySoundSamplesWritten; result == ResultCode::NoError && done < mySoundSamplesTotal;) {
        done = std::min(done + step, mySoundSamplesTotal);
        result = encodeSoundUntil(done);
        // With video, writeVideo has already reported progress frame by frame.
        if (!myWantVideo && result == ResultCode::NoError &&
            progress(ExportProgressUpdate, double(done) / std::max<int64_t>(1, mySoundSamplesTotal)) != 0)
            result = ResultCode::UserCancelled;
        // Whole frames can carry the sound to its end before done gets there.
        if (mySoundSamplesWritten >= mySoundSamplesTotal)
            break;
    }
    return result;
}

// Runs one session and keeps its outcome in myLastError, which success clears. The general cancel
// text is used only when no failure left a text of its own. The session's destructor closes the
// file and frees the encoders on return.
int16_t ExportComponent::exportFromProceduresToFile(const QString &path)
{
    ExportSession session(*this);
    const int16_t result = session.run(path);
    if (result == ResultCode::NoError)
        myLastError = Error();
    else
        myLastError = mediaError(result, result == ResultCode::UserCancelled && session.errorText.isEmpty()
                                             ? QStringLiteral("The export was cancelled.")
                                             : session.errorText);
    return result;
}

} // namespace tq
