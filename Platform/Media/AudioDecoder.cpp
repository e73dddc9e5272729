#include "Platform/Media/AudioDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
}

namespace tq::media {

namespace {
constexpr int kMaxChannels = 16;
constexpr int kMaxSampleRate = 384000;
// Compressed sound decodes right only some frames after a seek (MP3's bit reservoir, the
// overlapping transforms of AAC and Vorbis): reading starts this much before the time asked
// for, or the stream's own preroll when it says more (Opus: 80 ms), and what comes before the
// time is dropped.
constexpr double kCompressedSeekPrerollSeconds = 0.2;
// Timestamps that differ from the samples played so far by no more than this, or than the
// longest frame of the stream, are taken as rounding (containers stamp in milliseconds; Ogg
// interpolates the stamps of the packets within a page by estimated lengths that Vorbis' block
// switches miss by up to a block); beyond it, a gap is filled with silence and an overlap is
// trimmed.
constexpr double kTimestampSlackSeconds = 0.005;
// Stamps that jump back by more than this are a new run of times (a recording restarted), not
// sound to drop; stamps past the sound's end (or a day, when it does not say) are damage, not a
// gap to fill. Either way the sound goes on by its samples.
constexpr double kMaxTrimmedOverlapSeconds = 2.0;
constexpr double kMaxUnknownGapSeconds = 86400.0;

bool hasPicture(const AVFormatContext *context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            && !(context->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return true;
    return false;
}

// An Opus header whose fields were written little-endian (some muxers write MPEG-4's that way:
// a pre-skip of 312 read as 14337, an input rate of 48000 Hz read as over two billion) is put
// right before the decoder reads it, which would skip the first 0.3 s of sound.
void mendByteSwappedOpusHeader(const AVStream *stream)
{
    constexpr uint32_t kMaxInputRate = 768000; // Hz
    AVCodecParameters *p = stream->codecpar;
    if (p->codec_id != AV_CODEC_ID_OPUS || p->extradata_size < 19 || std::memcmp(p->extradata, "OpusHead", 8) != 0)
        return;
    const uint32_t rate = AV_RL32(p->extradata + 12), swapped = av_bswap32(rate);
    if (rate <= kMaxInputRate || swapped == 0 || swapped > kMaxInputRate)
        return;
    const uint16_t preSkip = av_bswap16(AV_RL16(p->extradata + 10));
    AV_WL16(p->extradata + 10, preSkip);
    AV_WL32(p->extradata + 12, swapped);
    AV_WL16(p->extradata + 16, av_bswap16(AV_RL16(p->extradata + 16))); // the output gain
    p->initial_padding = preSkip;
}

CodecPtr openSoundDecoder(const FormatInput &input, const AVStream *stream, QString *error)
{
    mendByteSwappedOpusHeader(stream);
    CodecPtr codec(openDecoder(input, stream, 1, error));
    if (codec && codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int count = codec->ch_layout.nb_channels;
        av_channel_layout_uninit(&codec->ch_layout);
        av_channel_layout_default(&codec->ch_layout, count);
    }
    return codec;
}

bool isPcm(AVCodecID codec)
{
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(codec);
    return descriptor && descriptor->props & AV_CODEC_PROP_LOSSLESS && descriptor->props & AV_CODEC_PROP_INTRA_ONLY;
}
} // namespace

AudioDecoder::~AudioDecoder()
{
    swr_free(&myResampler);
    av_channel_layout_uninit(&myInLayout);
    filtergraph::freeGraph(&myGraph);
}

std::unique_ptr<AudioDecoder> AudioDecoder::open(const MediaSource &source, QString *error, int streamIndex)
{
    auto input = FormatInput::open(source, error);
    return input ? open(std::move(input), error, streamIndex) : nullptr;
}

std::unique_ptr<AudioDecoder> AudioDecoder::open(std::unique_ptr<FormatInput> input, QString *error, int streamIndex)
{
    AVFormatContext *context = input->context();
    if (streamIndex != kMainSoundStream
        && (streamIndex < 0 || unsigned(streamIndex) >= context->nb_streams
            || context->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)) {
        if (error)
            *error = input->describe(QStringLiteral("the movie has no sound track %1").arg(streamIndex));
        return nullptr;
    }
    const int index = streamIndex != kMainSoundStream ? streamIndex
                                                      : av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        if (error)
            *error = input->describe(QStringLiteral("the movie has no sound"));
        return nullptr;
    }
    AVStream *stream = context->streams[index];
    if (streamIsEncrypted(stream)) {
        if (error)
            *error = input->describe(QStringLiteral("the movie is protected and cannot be decoded"));
        return nullptr;
    }
    const AVCodecParameters *p = stream->codecpar;
    if (p->sample_rate <= 0 || p->sample_rate > kMaxSampleRate || p->ch_layout.nb_channels <= 0
        || p->ch_layout.nb_channels > 64) {
        if (error)
            *error = input->describe(QStringLiteral("the sound stream has an unusable format"));
        return nullptr;
    }
    std::unique_ptr<AudioDecoder> decoder(new AudioDecoder);
    decoder->myCodec = openSoundDecoder(*input, stream, error);
    if (!decoder->myCodec)
        return nullptr;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    decoder->myStream = stream;
    decoder->myPacket.reset(av_packet_alloc());
    decoder->myAheadPacket.reset(av_packet_alloc());
    decoder->myDecoded.reset(av_frame_alloc());
    decoder->myHeldFrame.reset(av_frame_alloc());
    decoder->myOrigin = movieOrigin(context);
    if (stream->start_time != AV_NOPTS_VALUE)
        decoder->mySoundStart = stream->start_time * av_q2d(stream->time_base) - decoder->myOrigin;
    decoder->myInput = std::move(input);
    decoder->findFirstPresentedTime();
    if (!hasPicture(context)) {
        // Sound alone starts at its first sample shown.
        decoder->myOrigin += decoder->mySoundStart;
        decoder->mySoundStart = 0;
    }
    decoder->myDiscardUntil = 0;   // a read from here starts at the sound's time 0, as after a seek there
    decoder->configure(decoder->myCodec->sample_rate, std::min(2, decoder->myCodec->ch_layout.nb_channels));
    return decoder;
}

void AudioDecoder::findFirstPresentedTime()
{
    // Streams that start with samples to skip (Opus' pre-skip, encoder priming) stamp their
    // first packet before the sound starts, and the decoder moves the first frame's time past
    // what it skips. The sound starts at that first sample shown, so that reads after a seek,
    // stamped by their packets, agree with a read from the start.
    constexpr int kProbePackets = 16;
    myInput->armDeadline();
    for (int sent = 0; sent < kProbePackets;) {
        // (the first packet is where a read from the start begins: AAC's priming packet, which
        // stamps before time 0 and which the decoder needs to start cleanly)
        const int status = receiveFrame();
        if (status >= 0) {
            const int64_t pts = myDecoded->pts != AV_NOPTS_VALUE ? myDecoded->pts : myDecoded->best_effort_timestamp;
            av_frame_unref(myDecoded.get());
            if (pts != AV_NOPTS_VALUE)
                mySoundStart = std::max(mySoundStart, pts * av_q2d(myStream->time_base) - myOrigin);
            break;
        }
        if (status != AVERROR(EAGAIN))
            break;
        if (readStreamPacket(*myInput, myStream, myPacket.get(), nullptr) != PacketRead::Got)
            break;
        if (sent == 0)
            myFirstPacketTime = myPacket->dts != AV_NOPTS_VALUE ? myPacket->dts : myPacket->pts;
        sendPacket();
        ++sent;
    }
    rewindToFirstPacket();
}

bool AudioDecoder::rewindToFirstPacket()
{
    // Back to the first packet itself, not to time 0: a seek to 0 would pass over a priming
    // packet stamped before it.
    const int64_t first = myFirstPacketTime != AV_NOPTS_VALUE ? myFirstPacketTime
                          : myStream->start_time != AV_NOPTS_VALUE ? myStream->start_time : 0;
    int status = myInput->seekStream(myStream, first, AVSEEK_FLAG_BACKWARD);
    if (status < 0)
        status = myInput->seekStream(myStream, first, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    flushDecoder();
    forgetTheRun();
    return status >= 0;
}

int AudioDecoder::sendPacket()
{
    size_t size = 0;
    const uint8_t *skip = av_packet_get_side_data(myPacket.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (skip && size >= 4 && AV_RL32(skip) > 0)
        mySkipPending = true;
    const int status = avcodec_send_packet(myCodec.get(), myPacket.get());
    av_packet_unref(myPacket.get());
    return status;
}

int AudioDecoder::receiveFrame()
{
    const int status = avcodec_receive_frame(myCodec.get(), myDecoded.get());
    if (status >= 0)
        mySkipPending = false; // a frame comes out only once the samples to skip are passed
    return status;
}

void AudioDecoder::flushDecoder()
{
    // A flush keeps what the decoder still has to skip of a packet that said to skip samples
    // (the priming before an edit list's start, which a cut by stream copy makes up to a second
    // long): it would be skipped from wherever reading goes next. A fresh decoder skips nothing.
    if (std::exchange(mySkipPending, false)) {
        if (CodecPtr fresh = openSoundDecoder(*myInput, myStream, nullptr)) {
            myCodec = std::move(fresh);
            return;
        }
    }
    avcodec_flush_buffers(myCodec.get());
}

double AudioDecoder::duration() const
{
    if (const StampRuns *runs = myInput->stampRuns())
        return std::max(0.0, runs->length() - mySoundStart);
    if (myStream->duration != AV_NOPTS_VALUE && myStream->duration > 0)
        return myStream->duration * av_q2d(myStream->time_base);
    const AVFormatContext *context = myInput->context();
    return context->duration > 0 ? context->duration / double(AV_TIME_BASE) : 0.0;
}

bool AudioDecoder::configure(int sampleRate, int channels, double tempo)
{
    myRate = std::clamp(sampleRate, 1000, kMaxSampleRate);
    myChannels = std::clamp(channels, 1, kMaxChannels);
    myTempo = std::isfinite(tempo) && tempo > 0 ? tempo : 1.0;
    return resetPipeline();
}

bool AudioDecoder::resetPipeline()
{
    filtergraph::freeGraph(&myGraph);
    myTempoSource = myTempoSink = nullptr;
    myPending.clear();
    myPendingOffset = 0;
    myOutputTime = -1;
    myNextInputTime = -1;
    mySilenceFrames = 0;
    myTrimmingOverlap = false;
    if (myHeldFrame)
        av_frame_unref(myHeldFrame.get());
    myTempoPts = 0;
    myFlushed = false;

    if (!openResampler(myCodec->ch_layout, myCodec->sample_fmt, myCodec->sample_rate) || !makeTempoGraph()) {
        myFailed = true;
        return false;
    }
    myFailed = false;
    return true;
}

bool AudioDecoder::makeTempoGraph()
{
    filtergraph::freeGraph(&myGraph);
    myTempoSource = myTempoSink = nullptr;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, myChannels);
    if (std::abs(myTempo - 1.0) > 1e-6) {
        myGraph = filtergraph::allocGraph();
        if (!myGraph) {
            av_channel_layout_uninit(&outLayout);
            return false;
        }
        myGraph->nb_threads = 1;
        char layoutName[128] = {};
        av_channel_layout_describe(&outLayout, layoutName, sizeof layoutName);
        const QByteArray arguments = QStringLiteral("sample_rate=%1:sample_fmt=flt:channel_layout=%2:time_base=1/%1")
                                         .arg(myRate).arg(QString::fromLatin1(layoutName)).toUtf8();
        // atempo takes 0.5 to 100 per instance; slower rates chain several.
        QStringList chain;
        double rest = myTempo;
        while (rest < 0.5) {
            chain << QStringLiteral("atempo=0.5");
            rest /= 0.5;
        }
        chain << QStringLiteral("atempo=%1").arg(rest, 0, 'f', 6);
        const QByteArray description = chain.join(',').toUtf8();
        AVFilterInOut *inputs = filtergraph::allocInOut();
        AVFilterInOut *outputs = filtergraph::allocInOut();
        const char *formatArgs = nullptr;
        bool ok = inputs && outputs
                  && filtergraph::createFilter(&myTempoSource, filtergraph::filterByName("abuffer"), "in", arguments.constData(), myGraph) >= 0
                  && filtergraph::createFilter(&myTempoSink, filtergraph::filterByName("abuffersink"), "out", formatArgs, myGraph) >= 0;
        if (ok) {
            static const enum AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
            av_opt_set_int_list(myTempoSink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
            outputs->name = av_strdup("in");
            outputs->filter_ctx = myTempoSource;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = myTempoSink;
            ok = filtergraph::parse(myGraph, description.constData(), &inputs, &outputs) >= 0
                 && filtergraph::configure(myGraph) >= 0;
        }
        filtergraph::freeInOut(&inputs);
        filtergraph::freeInOut(&outputs);
        if (!ok) {
            filtergraph::freeGraph(&myGraph);
            myTempoSource = myTempoSink = nullptr;
            av_channel_layout_uninit(&outLayout);
            return false;
        }
    }
    av_channel_layout_uninit(&outLayout);
    return true;
}

bool AudioDecoder::openResampler(const AVChannelLayout &layout, int format, int rate)
{
    swr_free(&myResampler);
    av_channel_layout_uninit(&myInLayout);
    myInFormat = AV_SAMPLE_FMT_NONE;
    myInRate = 0;
    AVChannelLayout inLayout{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, layout.nb_channels);
    else if (av_channel_layout_copy(&inLayout, &layout) < 0)
        return false;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, myChannels);
    const int status = swr_alloc_set_opts2(&myResampler, &outLayout, AV_SAMPLE_FMT_FLT, myRate, &inLayout,
                                           AVSampleFormat(format), rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    // Mono opens into both speakers at full level and stereo folds down to the mean, as a user
    // expects of a sound editor; other layouts take the resampler's standard downmix.
    const int inChannels = inLayout.nb_channels;
    if (status >= 0 && inChannels == 1 && myChannels == 2) {
        const double matrix[2] = {1.0, 1.0};
        swr_set_matrix(myResampler, matrix, 1);
    } else if (status >= 0 && inChannels == 2 && myChannels == 1) {
        const double matrix[2] = {0.5, 0.5};
        swr_set_matrix(myResampler, matrix, 2);
    }
    if (status < 0 || swr_init(myResampler) < 0) {
        av_channel_layout_uninit(&inLayout);
        swr_free(&myResampler);
        return false;
    }
    myInLayout = inLayout; // owned from here on
    myInFormat = format;
    myInRate = rate;
    return true;
}

bool AudioDecoder::resamplerTakes(const AVFrame *frame) const
{
    if (frame->format != myInFormat || frame->sample_rate != myInRate || frame->ch_layout.nb_channels != myInLayout.nb_channels)
        return false;
    return frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_compare(&frame->ch_layout, &myInLayout) == 0;
}

int AudioDecoder::drainResampler()
{
    const int64_t delayed = swr_get_delay(myResampler, myRate) + 16;
    myScratch.resize(size_t(delayed) * myChannels);
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(myScratch.data())};
    return swr_convert(myResampler, outPlanes, int(delayed), nullptr, 0);
}

void AudioDecoder::deliver(int converted)
{
    if (converted <= 0)
        return;
    int skip = 0;
    if (myDiscardUntil > myOutputTime)
        skip = int(std::min<double>(converted, std::floor((myDiscardUntil - myOutputTime) * myRate + 0.5)));
    myOutputTime += double(converted) / myRate;
    if (skip >= converted)
        return;
    myDiscardUntil = -1;
    pushTempo(myScratch.data() + size_t(skip) * myChannels, converted - skip);
}

void AudioDecoder::deliverSilence(int64_t frames)
{
    if (frames <= 0)
        return;
    int64_t skip = 0;
    if (myDiscardUntil > myOutputTime)
        skip = std::min<int64_t>(frames, int64_t(std::floor((myDiscardUntil - myOutputTime) * myRate + 0.5)));
    myOutputTime += double(frames) / myRate;
    if (skip >= frames)
        return;
    myDiscardUntil = -1;
    // atempo plays everything faster or slower; its silence too.
    mySilenceFrames += int64_t(std::llround(double(frames - skip) / myTempo));
}

void AudioDecoder::holdAfterGap(double frameTime)
{
    // Everything before the gap leaves the resampler and atempo first; both start again after it.
    deliver(drainResampler());
    AVChannelLayout layout{};
    const bool copied = av_channel_layout_copy(&layout, &myInLayout) >= 0;
    if (!copied || !openResampler(layout, myInFormat, myInRate))
        myFailed = true;
    av_channel_layout_uninit(&layout);
    if (myGraph) {
        pushTempo(nullptr, 0);
        myTempoPts = 0;
        if (!makeTempoGraph())
            myFailed = true;
    }
    deliverSilence(int64_t(std::llround((frameTime - myOutputTime) * myRate)));
    myOutputTime = frameTime;
    myNextInputTime = frameTime;
    av_frame_move_ref(myHeldFrame.get(), myDecoded.get());
}

bool AudioDecoder::seek(double t)
{
    t = std::max(0.0, t);
    myInput->armDeadline();
    const AVCodecParameters *p = myStream->codecpar;
    double preroll = 0;
    if (!isPcm(p->codec_id))
        preroll = std::max(kCompressedSeekPrerollSeconds, p->sample_rate > 0 ? double(p->seek_preroll) / p->sample_rate : 0.0);
    int status;
    if (t - preroll <= mySoundStart) {
        // Within the preroll of the sound's start: read from the start, priming included.
        status = rewindToFirstPacket() ? 0 : -1;
    } else {
        const int64_t target = int64_t(std::llround((t - preroll + myOrigin) / av_q2d(myStream->time_base)));
        status = myInput->seekStream(myStream, target, AVSEEK_FLAG_BACKWARD);
        if (status < 0)
            status = rewindToFirstPacket() ? 0 : -1;
        else
            flushDecoder();
    }
    forgetTheRun();
    myInputEnded = myDecoderEnded = false;
    resetPipeline();
    myDiscardUntil = t;
    return status >= 0;
}

void AudioDecoder::append(const float *data, int frames)
{
    if (myPendingOffset > 0 && myPendingOffset == myPending.size()) {
        myPending.clear();
        myPendingOffset = 0;
    }
    myPending.insert(myPending.end(), data, data + size_t(frames) * myChannels);
}

bool AudioDecoder::pushTempo(const float *data, int frames)
{
    if (!myGraph) {
        if (frames > 0)
            append(data, frames);
        return true;
    }
    if (frames > 0) {
        AVFrame *frame = av_frame_alloc();
        frame->format = AV_SAMPLE_FMT_FLT;
        frame->sample_rate = myRate;
        av_channel_layout_default(&frame->ch_layout, myChannels);
        frame->nb_samples = frames;
        frame->pts = myTempoPts;
        myTempoPts += frames;
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return false;
        }
        std::memcpy(frame->data[0], data, size_t(frames) * myChannels * sizeof(float));
        const int status = filtergraph::addFrame(myTempoSource, frame);
        av_frame_free(&frame);
        if (status < 0)
            return false;
    } else {
        (void)!filtergraph::addFrame(myTempoSource, nullptr);
    }
    AVFrame *out = av_frame_alloc();
    while (filtergraph::getFrame(myTempoSink, out) >= 0) {
        append(reinterpret_cast<const float *>(out->data[0]), out->nb_samples);
        av_frame_unref(out);
    }
    av_frame_free(&out);
    return true;
}

bool AudioDecoder::produce(QString *error)
{
    myInput->armDeadline();
    int failedPackets = 0;
    for (;;) {
        if (myFailed)
            return false;
        if (myHeldFrame->nb_samples > 0) {
            // The frame after a gap, now that its silence has been read.
            av_frame_move_ref(myDecoded.get(), myHeldFrame.get());
            if (!convertDecoded(error))
                return false;
            if (myPendingOffset < myPending.size() || mySilenceFrames > 0)
                return true;
            continue;
        }
        if (myInput->deadlinePassed()) {
            if (error)
                *error = myInput->describe(QStringLiteral("decoding the sound took too long"));
            myFailed = true;
            return false;
        }
        if (myDecoderEnded)
            return flushAtEnd();
        const int status = receiveFrame();
        if (status >= 0) {
            if (!convertDecoded(error))
                return false;
            if (myPendingOffset < myPending.size() || mySilenceFrames > 0)
                return true;
            continue;
        }
        if (status == AVERROR_EOF) {
            myDecoderEnded = true;
            continue;
        }
        if (status != AVERROR(EAGAIN)) {
            if (error)
                *error = myInput->describe(QStringLiteral("cannot decode the sound (%1)").arg(avErrorText(status)));
            myFailed = true;
            return false;
        }
        if (!feedPacket(failedPackets, error))
            return false;
    }
}

bool AudioDecoder::flushAtEnd()
{
    if (myFlushed)
        return false;
    myFlushed = true;
    const int flushed = drainResampler();
    if (flushed > 0)
        pushTempo(myScratch.data(), flushed);
    pushTempo(nullptr, 0);
    return myPendingOffset < myPending.size();
}

bool AudioDecoder::convertDecoded(QString *error)
{
    AVFrame *frame = myDecoded.get();
    const int64_t pts = frame->best_effort_timestamp;
    const bool stamped = pts != AV_NOPTS_VALUE;
    const double frameTime = stamped ? pts * av_q2d(myStream->time_base) - myOrigin : 0.0;
    // A read that begins before the first sound it finds (a seek into a gap, a sound that starts
    // a little after the picture) starts with silence up to it, to the sample: however short, it
    // is the same silence a read from a seek before the sound's start has.
    bool startsLater = false;
    if (myOutputTime < 0) {
        myOutputTime = myNextInputTime = frameTime;
        if (myDiscardUntil >= 0 && stamped && frame->sample_rate > 0 && frameTime > myDiscardUntil + 0.5 / frame->sample_rate) {
            myOutputTime = myNextInputTime = myDiscardUntil;
            startsLater = true;
        }
    }
    if (frame->sample_rate <= 0 || frame->nb_samples <= 0) {
        av_frame_unref(frame);
        return true;
    }
    // Placed at its timestamp: silence for a gap, and what overlaps the sound already played is
    // dropped. Unstamped frames follow the ones before.
    myLongestFrameSeconds = std::max(myLongestFrameSeconds, double(frame->nb_samples) / frame->sample_rate);
    const double slack = std::max(kTimestampSlackSeconds, myLongestFrameSeconds);
    int skip = 0;
    const double end = duration() > 0 ? mySoundStart + duration() + 1.0 : kMaxUnknownGapSeconds;
    if (stamped && (startsLater || frameTime > myNextInputTime + slack) && frameTime <= end) {
        holdAfterGap(frameTime);
        return !myFailed;
    }
    // Once an overlap is beyond the slack, it is trimmed to the sample, over as many frames as it takes.
    const double early = stamped && myNextInputTime - frameTime <= kMaxTrimmedOverlapSeconds ? myNextInputTime - frameTime : 0.0;
    myTrimmingOverlap = early > slack || (myTrimmingOverlap && early * frame->sample_rate > 0.5);
    if (myTrimmingOverlap) {
        const double overlap = std::min(early, double(frame->nb_samples) / frame->sample_rate);
        skip = int(std::min<int64_t>(frame->nb_samples, std::llround(overlap * frame->sample_rate)));
        if (skip >= frame->nb_samples) {
            av_frame_unref(frame);
            return true;
        }
    }
    myNextInputTime += double(frame->nb_samples - skip) / frame->sample_rate;
    if (!resamplerTakes(frame)) {
        const int channels = frame->ch_layout.nb_channels;
        if (frame->sample_rate <= 0 || frame->sample_rate > kMaxSampleRate || channels <= 0 || channels > 64) {
            av_frame_unref(frame);
            return true; // a frame of nonsense is skipped
        }
        deliver(drainResampler());
        if (!openResampler(frame->ch_layout, frame->format, frame->sample_rate)) {
            av_frame_unref(frame);
            if (error)
                *error = myInput->describe(QStringLiteral("the sound changes to a format that cannot be converted"));
            myFailed = true;
            return false;
        }
    }
    const int samples = frame->nb_samples - skip;
    const int capacity = swr_get_out_samples(myResampler, samples);
    if (capacity < 0) {
        av_frame_unref(frame);
        return true;
    }
    // The input from the first sample kept: each plane of planar sound, or the one interleaved plane.
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    const int bytesPerSample = av_get_bytes_per_sample(AVSampleFormat(frame->format));
    std::vector<const uint8_t *> inPlanes(size_t(planar ? channels : 1));
    for (size_t c = 0; c < inPlanes.size(); ++c)
        inPlanes[c] = frame->extended_data[c] + size_t(skip) * size_t(bytesPerSample) * size_t(planar ? 1 : channels);
    myScratch.resize(size_t(capacity) * myChannels);
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(myScratch.data())};
    const int converted = swr_convert(myResampler, outPlanes, capacity, inPlanes.data(), samples);
    av_frame_unref(frame);
    deliver(converted);
    return true;
}

PacketRead AudioDecoder::readPacket(QString *error)
{
    if (myAheadRead == PacketRead::Got) {
        av_packet_move_ref(myPacket.get(), myAheadPacket.get());
        myAheadRead = PacketRead::Ended;
        myHaveAhead = false;
        return PacketRead::Got;
    }
    if (myHaveAhead) { // the read after the one looked at ended or failed
        myHaveAhead = false;
        if (error)
            *error = myAheadError;
        return myAheadRead;
    }
    return readStreamPacket(*myInput, myStream, myPacket.get(), error);
}

void AudioDecoder::keepToTheRun()
{
    // A packet stamped ahead of the packets before it is a gap when the packets after it go on
    // from its stamp, and a damaged stamp when they go on from the packets before it: the next
    // packet is read to tell, and a damaged stamp is replaced by where the run had got to.
    AVPacket *packet = myPacket.get();
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const int64_t length = packet->duration > 0 ? packet->duration : myLastPacketLength;
    const double base = av_q2d(myStream->time_base);
    const int64_t slack = std::max<int64_t>(std::llround(kTimestampSlackSeconds / base), length);
    if (stamp != AV_NOPTS_VALUE && myRunEnd != AV_NOPTS_VALUE && stamp - myRunEnd > slack && !myHaveAhead) {
        myAheadRead = readStreamPacket(*myInput, myStream, myAheadPacket.get(), &myAheadError);
        myHaveAhead = true;
        const AVPacket *ahead = myAheadPacket.get();
        const int64_t next = myAheadRead != PacketRead::Got ? AV_NOPTS_VALUE : ahead->pts != AV_NOPTS_VALUE ? ahead->pts : ahead->dts;
        if (next != AV_NOPTS_VALUE && next >= myRunEnd && next < stamp && next - myRunEnd <= length + slack) {
            packet->pts = myRunEnd;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts = myRunEnd;
        }
    }
    const int64_t placed = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (packet->duration > 0)
        myLastPacketLength = packet->duration;
    if (placed != AV_NOPTS_VALUE)
        myRunEnd = placed + std::max<int64_t>(0, length);
}

void AudioDecoder::forgetTheRun()
{
    myRunEnd = AV_NOPTS_VALUE;
    myHaveAhead = false;
    myAheadRead = PacketRead::Ended;
    av_packet_unref(myAheadPacket.get());
}

bool AudioDecoder::feedPacket(int &failedPackets, QString *error)
{
    if (myInputEnded) {
        avcodec_send_packet(myCodec.get(), nullptr);
        return true;
    }
    const PacketRead next = readPacket(error);
    if (next == PacketRead::Got)
        keepToTheRun();
    if (next == PacketRead::Protected || next == PacketRead::Failed) {
        myFailed = true;
        return false;
    }
    if (next == PacketRead::Ended) {
        myInputEnded = true;
        avcodec_send_packet(myCodec.get(), nullptr);
        return true;
    }
    const int status = sendPacket();
    if (status < 0 && status != AVERROR(EAGAIN)) {
        if (++failedPackets > kMaxFailedPackets) {
            if (error)
                *error = myInput->describe(QStringLiteral("the sound stream is broken (%1)").arg(avErrorText(status)));
            myFailed = true;
            return false;
        }
    } else {
        failedPackets = 0;
    }
    return true;
}

int64_t AudioDecoder::read(float *out, int64_t frames, QString *error)
{
    myInput->armDeadline();
    int64_t done = 0;
    while (done < frames) {
        const size_t available = (myPending.size() - myPendingOffset) / size_t(myChannels);
        if (available == 0 && mySilenceFrames > 0) {
            // The silence of a gap, after the sound before it and before the sound after it.
            const int64_t take = std::min(mySilenceFrames, frames - done);
            std::fill_n(out + done * myChannels, size_t(take) * size_t(myChannels), 0.0f);
            mySilenceFrames -= take;
            done += take;
            continue;
        }
        if (available == 0) {
            if (!produce(error)) {
                if (myFailed) // the samples read so far stop short of the end: not a short read
                    return -1;
                break;
            }
            continue;
        }
        const int64_t take = std::min<int64_t>(int64_t(available), frames - done);
        std::memcpy(out + done * myChannels, myPending.data() + myPendingOffset, size_t(take) * myChannels * sizeof(float));
        myPendingOffset += size_t(take) * myChannels;
        done += take;
    }
    return done;
}

} // namespace tq::media
