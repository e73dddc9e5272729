#include "Platform/Media/VideoDecoder.h"

#include "Platform/Media/PictureConversion.h"

#include <QHash>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <utility>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tq::media {

namespace {

// Forward decoding is preferred over a seek for gaps up to this long (seconds); without an index,
// for gaps up to the second value.
constexpr double kForwardDecodeAlways = 0.5;
constexpr double kForwardDecodeWithoutIndex = 2.0;
// Frames asked for at a quarter of the picture's size or less (film strips, posters) are
// decoded without the deblocking filter.
constexpr int kReducedDecodeFactor = 4;
// Frame threads of a decoder that reads a movie through (film strips, exports): as fast as the
// ffmpeg program on one movie, while every thread holds pictures of its own.
constexpr int kReadingFrameThreads = 8;
// Conversion threads per decoder; more buys little for one picture.
constexpr int kMaxScalerThreads = 8;
// Packets beyond the reorder depth a stream declares before an early drain: a guard against
// streams that reorder deeper than they say.
constexpr int kReorderMargin = 2;
// receive(): the decoder was drained early after a seek; more frames need leaveEarlyDrain().
constexpr int kDrainedEarly = AVERROR(EAGAIN);
// Output buffers kept for reuse per decoder: as many as a player has alive at once (its queue,
// the frame shown, the one the canvas still draws from and the one being converted), so that
// playing and stepping reuse them instead of mapping and faulting in fresh pages for each frame.
// Only buffers in use are added, and spares of another size go when a new size is asked for, so
// a decoder holds no more than it once had in use at the same time.
constexpr size_t kRecycledFrames = 8;
// Times reach the decoder through sums and products of floats: a time this little before a
// frame's start still asks for that frame. Far below any frame's length, so a time rounded
// before a frame's start (as to 1/600 s) gets the frame before, as the player shows it then;
// the exporter asks for its frames' exact times.
constexpr double kFrameTimeToleranceSeconds = 1e-6;
// The unit of a frame's time when the stream's ticks are not whole fractions of a second (µs).
constexpr int32_t kFallbackFrameTimeScale = 1000000;

std::atomic<int64_t> gPacketsDecoded{0};
std::atomic<int64_t> gSeeksAfterDecoding{0};
std::mutex gOpenedLock;
QHash<QString, int> gDecodersOpened; // by path

int swsColorspace(const AVFrame *frame)
{
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601; // the usual convention
    }
}

bool isFullRange(const AVFrame *frame)
{
    if (frame->color_range == AVCOL_RANGE_JPEG)
        return true;
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return false;
    }
}

void premultiply(VideoFrame &frame)
{
    for (int y = 0; y < frame.height(); ++y) {
        uint8_t *p = frame.bits() + y * frame.bytesPerRow();
        for (int x = 0; x < frame.width(); ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255)
                continue;
            p[0] = uint8_t((p[0] * a + 127) / 255);
            p[1] = uint8_t((p[1] * a + 127) / 255);
            p[2] = uint8_t((p[2] * a + 127) / 255);
        }
    }
}

VideoFrame rotated(const VideoFrame &source, int degrees)
{
    const bool swap = degrees == 90 || degrees == 270;
    VideoFrame out = VideoFrame::uninitialized(swap ? source.height() : source.width(), swap ? source.width() : source.height());
    const int w = source.width(), h = source.height();
    for (int y = 0; y < h; ++y) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(source.constBits() + y * source.bytesPerRow());
        for (int x = 0; x < w; ++x) {
            int ox, oy;
            switch (degrees) {
            case 90: ox = h - 1 - y; oy = x; break; // clockwise
            case 180: ox = w - 1 - x; oy = h - 1 - y; break;
            default: ox = y; oy = w - 1 - x; break; // 270
            }
            std::memcpy(out.bits() + oy * out.bytesPerRow() + ox * 4, &row[x], 4);
        }
    }
    return out;
}

} // namespace

VideoDecoder::~VideoDecoder()
{
    filtergraph::freeGraph(&myGraph);
    sws_freeContext(myScaler);
}

std::unique_ptr<VideoDecoder> VideoDecoder::open(const MediaSource &source, QString *error, int frameThreads)
{
    auto input = FormatInput::open(source, error);
    if (!input)
        return nullptr;
    return open(std::move(input), error, frameThreads);
}

std::unique_ptr<VideoDecoder> VideoDecoder::open(std::unique_ptr<FormatInput> input, QString *error, int frameThreads)
{
    AVFormatContext *context = input->context();
    AVStream *best = nullptr;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream *stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (!best || int64_t(stream->codecpar->width) * stream->codecpar->height
                         > int64_t(best->codecpar->width) * best->codecpar->height)
            best = stream;
    }
    if (!best) {
        if (error)
            *error = input->describe(QStringLiteral("the movie has no video"));
        return nullptr;
    }
    if (streamIsEncrypted(best)) {
        if (error)
            *error = input->describe(QStringLiteral("the movie is protected and cannot be decoded"));
        return nullptr;
    }
    std::unique_ptr<VideoDecoder> decoder(new VideoDecoder);
    const int threads = frameThreads > 0 ? frameThreads : kReadingFrameThreads;
    decoder->myCodec.reset(openDecoder(*input, best, threads, error));
    if (!decoder->myCodec)
        return nullptr;
    if (threads > 1 && IntraDecoderThreads::suits(best)) {
        decoder->myIntraThreads = IntraDecoderThreads::open(*input, best, threads, error);
        if (!decoder->myIntraThreads)
            return nullptr;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = context->streams[i] == best ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    decoder->myStream = best;
    decoder->myPacket.reset(av_packet_alloc());
    decoder->myDecoded.reset(av_frame_alloc());
    decoder->myCurrent.reset(av_frame_alloc());
    decoder->myLookahead.reset(av_frame_alloc());
    if (const auto *matrix = reinterpret_cast<const int32_t *>(av_stream_get_side_data(best, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        const double angle = av_display_rotation_get(matrix);
        if (std::isfinite(angle)) {
            int degrees = int(std::lround(-angle / 90.0)) * 90 % 360;
            decoder->myRotation = degrees < 0 ? degrees + 360 : degrees;
        }
    }
    decoder->myStartTime = movieOrigin(context);
    if (hasUntimedFrames(best)) {
        const double rate = nominalFrameRate(best) > 0 ? nominalFrameRate(best) : kUntimedFramesPerSecond;
        decoder->myUntimedTick = std::max<int64_t>(1, std::llround(1.0 / (rate * av_q2d(best->time_base))));
    }
    // A restarted recording's runs keep keyframes of their own to seek to.
    decoder->myUnindexed = (isReadBy(context, "mpegts") || isReadBy(context, "mpeg"))
                           && !(input->stampRuns() && input->stampRuns()->stream(best->index));
    decoder->myDeinterlace = best->codecpar->field_order != AV_FIELD_PROGRESSIVE
                             && best->codecpar->field_order != AV_FIELD_UNKNOWN;
    if (!input->source().isInMemory()) {
        const std::lock_guard guard(gOpenedLock);
        ++gDecodersOpened[input->source().path()];
    }
    decoder->myInput = std::move(input);
    return decoder;
}

QSize VideoDecoder::displaySize() const
{
    const AVCodecParameters *p = myStream->codecpar;
    double width = p->width;
    const AVRational sar = av_guess_sample_aspect_ratio(myInput->context(), myStream, nullptr);
    if (sar.num > 0 && sar.den > 0)
        width = width * sar.num / sar.den;
    const QSize size = fitWithinFrameDimension(QSizeF(std::max(1.0, std::round(width)), std::max(1, p->height))).toSize();
    return (myRotation == 90 || myRotation == 270) ? size.transposed() : size;
}

int64_t VideoDecoder::toStreamTime(double t) const
{
    // A frame shows over [its time, the next frame's time): the tick at or before t, never the
    // nearest one, which for a stream of one tick per frame would be the next frame from the
    // middle of a frame on.
    const double seconds = std::max(0.0, t) + myStartTime + kFrameTimeToleranceSeconds;
    return int64_t(std::floor(seconds / av_q2d(myStream->time_base)));
}

double VideoDecoder::frameTime(const AVFrame *frame) const
{
    return frame->pts * av_q2d(myStream->time_base) - myStartTime;
}

int64_t VideoDecoder::streamEnd() const
{
    if (const StampRuns *runs = myInput->stampRuns())
        return std::llround((myStartTime + runs->length()) / av_q2d(myStream->time_base));
    const int64_t start = myStream->start_time != AV_NOPTS_VALUE ? myStream->start_time : 0;
    if (myStream->duration != AV_NOPTS_VALUE && myStream->duration > 0)
        return start + myStream->duration;
    const AVFormatContext *context = myInput->context();
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        const int64_t containerStart = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
        return av_rescale_q(containerStart + context->duration, AV_TIME_BASE_Q, myStream->time_base);
    }
    return AV_NOPTS_VALUE;
}

double VideoDecoder::frameDuration(const AVFrame *frame)
{
    const double base = av_q2d(myStream->time_base);
    if (frame == myCurrent.get() && myHaveCurrent && frame->pts != AV_NOPTS_VALUE) {
        // The next frame: decoded already, or decoded now (reading on, not after an early
        // drain, whose packets past the target say where the next frame starts).
        if (!myHaveLookahead && !myDrainedEarly && !myDecoderEnded && myPendingStatus == 0) {
            const int status = receive(myLookahead.get(), &myPendingError);
            if (status == 0)
                myHaveLookahead = true;
            else if (status != AVERROR_EOF && status != kDrainedEarly)
                myPendingStatus = status;
        }
        int64_t next = myHaveLookahead && myLookahead->pts != AV_NOPTS_VALUE ? myLookahead->pts : AV_NOPTS_VALUE;
        if (myDrainedEarly && myFirstPtsPastTarget != AV_NOPTS_VALUE && (next == AV_NOPTS_VALUE || myFirstPtsPastTarget < next))
            next = myFirstPtsPastTarget;
        if (next == AV_NOPTS_VALUE && myDecoderEnded && !myDrainedEarly)
            next = streamEnd();
        if (next != AV_NOPTS_VALUE && next > frame->pts)
            return (next - frame->pts) * base;
    }
    if (frame->pkt_duration > 0)
        return frame->pkt_duration * base;
    const AVRational rate = myStream->avg_frame_rate.num > 0 ? myStream->avg_frame_rate : myStream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.0;
}

bool VideoDecoder::setUpDeinterlacer(const AVFrame *frame)
{
    filtergraph::freeGraph(&myGraph);
    myGraph = filtergraph::allocGraph();
    if (!myGraph)
        return false;
    myGraph->nb_threads = 1;
    const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    const QByteArray arguments = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                                     .arg(frame->width).arg(frame->height).arg(frame->format)
                                     .arg(myStream->time_base.num).arg(myStream->time_base.den)
                                     .arg(sar.num).arg(sar.den).toUtf8();
    AVFilterContext *yadif = nullptr;
    bool ok = filtergraph::createFilter(&mySourceFilter, filtergraph::filterByName("buffer"), "in", arguments.constData(), myGraph) >= 0
              && filtergraph::createFilter(&yadif, filtergraph::filterByName("yadif"), "deinterlace",
                                           "mode=send_frame:parity=auto:deint=interlaced", myGraph) >= 0
              && filtergraph::createFilter(&mySinkFilter, filtergraph::filterByName("buffersink"), "out", nullptr, myGraph) >= 0
              && filtergraph::link(mySourceFilter, 0, yadif, 0) >= 0 && filtergraph::link(yadif, 0, mySinkFilter, 0) >= 0
              && filtergraph::configure(myGraph) >= 0;
    if (!ok) {
        filtergraph::freeGraph(&myGraph);
        mySourceFilter = mySinkFilter = nullptr;
    }
    myFilterEnded = false;
    return ok;
}

int VideoDecoder::receive(AVFrame *out, QString *error)
{
    av_frame_unref(out); // moving a frame into one that still holds data would leak it
    int failedPackets = 0;
    int64_t lastPts = AV_NOPTS_VALUE;
    const auto ended = [this] { return myDrainedEarly ? kDrainedEarly : AVERROR_EOF; };
    for (;;) {
        if (myInput->deadlinePassed()) {
            if (error)
                *error = myInput->describe(QStringLiteral("decoding took too long"));
            return AVERROR(ETIMEDOUT);
        }
        if (myGraph) {
            const int status = takeFiltered(out);
            if (status == 0)
                return 0;
            if (status == AVERROR_EOF)
                return ended();
        }
        if (myDecoderEnded) {
            if (myGraph && !myFilterEnded) {
                (void)!filtergraph::addFrame(mySourceFilter, nullptr);
                myFilterEnded = true;
                continue;
            }
            return ended();
        }
        const int status = myIntraThreads ? myIntraThreads->receive(myDecoded.get()) : avcodec_receive_frame(myCodec.get(), myDecoded.get());
        if (status >= 0) {
            if (passDecoded(out, lastPts))
                return 0;
            continue;
        }
        if (status == AVERROR_EOF) {
            myDecoderEnded = true;
            continue;
        }
        if (status != AVERROR(EAGAIN)) {
            if (error)
                *error = myInput->describe(QStringLiteral("cannot decode the video (%1)").arg(avErrorText(status)));
            return status;
        }
        if (const int fed = feedPacket(failedPackets, error); fed < 0)
            return fed;
    }
}

int VideoDecoder::takeFiltered(AVFrame *out)
{
    for (;;) {
        const int status = filtergraph::getFrame(mySinkFilter, out);
        if (status < 0)
            return status;
        // yadif doubles the time base; hand out stream time like unfiltered frames.
        const AVRational base = filtergraph::sinkTimeBase(mySinkFilter);
        if (out->pts != AV_NOPTS_VALUE)
            out->pts = av_rescale_q(out->pts, base, myStream->time_base);
        if (delivered(out))
            return 0;
    }
}

bool VideoDecoder::passDecoded(AVFrame *out, int64_t &lastPts)
{
    AVFrame *frame = myDecoded.get();
    frame->pts = frame->best_effort_timestamp;
    if (frame->pts == AV_NOPTS_VALUE && lastPts != AV_NOPTS_VALUE)
        frame->pts = lastPts + std::max<int64_t>(1, frame->pkt_duration);
    lastPts = frame->pts;
    myDecodedSinceSeek = true;
    if (!myGraph && (myDeinterlace || frame->interlaced_frame)) {
        myDeinterlace = true;
        setUpDeinterlacer(frame);
    }
    if (myGraph) {
        if (filtergraph::addFrame(mySourceFilter, frame) < 0)
            av_frame_unref(frame);
        return false;
    }
    av_frame_move_ref(out, frame);
    return delivered(out);
}

int VideoDecoder::feedPacket(int &failedPackets, QString *error)
{
    if (myInputEnded) { // drained input: flush the decoder once
        sendToDecoder(nullptr);
        return 0;
    }
    if (mySendQueue.empty()) {
        const PacketRead next = readStreamPacket(*myInput, myStream, myPacket.get(), error);
        if (next == PacketRead::Protected)
            return AVERROR(EPERM);
        if (next == PacketRead::Failed)
            return AVERROR(EIO);
        if (next == PacketRead::Ended && myAwaitingKeyframe && myFallbackPos >= 0) {
            // No keyframe after where the seek landed: back to the one known before the time.
            myAwaitingKeyframe = false;
            return av_seek_frame(myInput->context(), -1, myFallbackPos, AVSEEK_FLAG_BYTE) < 0 ? AVERROR(EIO) : 0;
        }
        if (next == PacketRead::Ended) {
            // Packets held past the drain's target are not needed: nothing at or before it
            // followed them. Reading on must then start again from a seek, as after a drain.
            if (!myHeldPackets.empty()) {
                myHeldPackets.clear();
                myDrainedEarly = true;
            }
            myInputEnded = true;
            sendToDecoder(nullptr);
            return 0;
        }
        if (myUnindexed && !startsAtKeyframe(*myPacket)) {
            av_packet_unref(myPacket.get());
            return 0;
        }
        if (myUntimedTick > 0) { // one frame after the other, in the order they are stored
            myPacket->pts = myPacket->dts = myUntimedPackets++ * myUntimedTick;
            myPacket->duration = myUntimedTick;
        }
        if (drainsEarlyBefore(*myPacket)) {
            av_packet_unref(myPacket.get());
            myHeldPackets.clear();
            myDrainedEarly = true;
            myInputEnded = true;
            sendToDecoder(nullptr);
            return 0;
        }
        PacketPtr packet(av_packet_alloc());
        av_packet_move_ref(packet.get(), myPacket.get());
        // While a drain is armed and a frame at or before its target is in, a packet shown
        // after the target is held back: it is decoded only if a frame at or before the target
        // follows it (and may refer to it).
        if (myDrainTarget != AV_NOPTS_VALUE && myPacketsSent > 0 && packet->pts != AV_NOPTS_VALUE && packet->pts > myDrainTarget) {
            myHeldPackets.push_back(std::move(packet));
            return 0;
        }
        for (PacketPtr &held : myHeldPackets)
            mySendQueue.push_back(std::move(held));
        myHeldPackets.clear();
        mySendQueue.push_back(std::move(packet));
    }
    PacketPtr packet = std::move(mySendQueue.front());
    mySendQueue.pop_front();
    if (mySkipTarget != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE) {
        // A packet before one already read that still shows at or before the target is not
        // the frame shown there: the decoder may drop it unless other frames refer to it.
        const bool passed = myLatestPtsUpToTarget != AV_NOPTS_VALUE && packet->pts < myLatestPtsUpToTarget;
        myCodec->skip_frame = passed ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        if (packet->pts <= mySkipTarget && (myLatestPtsUpToTarget == AV_NOPTS_VALUE || packet->pts > myLatestPtsUpToTarget))
            myLatestPtsUpToTarget = packet->pts;
    }
    myCodec->skip_loop_filter = myReducedDecode ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
    const int status = sendToDecoder(packet.get());
    if (status == AVERROR(EAGAIN)) {
        mySendQueue.push_front(std::move(packet));   // taken once the decoder hands out a frame
        return 0;
    }
    ++myPacketsSent;
    gPacketsDecoded.fetch_add(1, std::memory_order_relaxed);
    if (status < 0) {
        // A damaged packet: skip it, the decoder recovers at the next good one.
        if (++failedPackets > kMaxFailedPackets) {
            if (error)
                *error = myInput->describe(QStringLiteral("the video stream is broken (%1)").arg(avErrorText(status)));
            return status;
        }
    } else {
        failedPackets = 0;
    }
    return 0;
}

int VideoDecoder::sendToDecoder(const AVPacket *packet)
{
    if (myIntraThreads) {
        const int status = myIntraThreads->send(packet, myCodec->skip_frame, myCodec->skip_loop_filter);
        if (status != IntraDecoderThreads::kPicturesSpanPackets)
            return status;
        // Fields in packets of their own: the one decoder reads on from this packet.
        myIntraThreads.reset();
    }
    return avcodec_send_packet(myCodec.get(), packet);
}

bool VideoDecoder::drainsEarlyBefore(const AVPacket &packet)
{
    if (myDrainTarget == AV_NOPTS_VALUE)
        return false;
    // Frames come out of order by at most the stream's reorder depth: once more packets than
    // that in a row show after the target, every frame up to it is in the decoder. Drain it
    // then, instead of feeding the frames past the target that a frame-threaded decoder wants
    // before it lets the target out. Demuxers' decode times are not trusted (some repeat the
    // display time).
    if (packet.pts == AV_NOPTS_VALUE || packet.pts <= myDrainTarget) {
        myPacketsPastTarget = 0;
    } else {
        ++myPacketsPastTarget;
        if (myFirstPtsPastTarget == AV_NOPTS_VALUE || packet.pts < myFirstPtsPastTarget)
            myFirstPtsPastTarget = packet.pts;
    }
    const int depth = std::max(myCodec->has_b_frames, myStream->codecpar->video_delay) + kReorderMargin;
    return myPacketsSent > 0 && myPacketsPastTarget > depth;
}

bool VideoDecoder::delivered(AVFrame *frame)
{
    if (myDiscardThrough != AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE && frame->pts <= myDiscardThrough) {
        av_frame_unref(frame); // handed out before an early drain; the decode after it repeats it
        return false;
    }
    myDiscardThrough = AV_NOPTS_VALUE;
    return true;
}

void VideoDecoder::leaveEarlyDrain()
{
    // Past the drain's target the frames at hand may skip one (the packet that set off the drain
    // was never decoded): drop them and decode on again from the last frame known good.
    av_frame_unref(myLookahead.get());
    myHaveLookahead = false;
    if (!myHaveCurrent || myCurrent->pts == AV_NOPTS_VALUE || myCurrent->pts > myDrainTarget) {
        av_frame_unref(myCurrent.get());
        myHaveCurrent = false;
        reposition(myDrainTarget);
        return;
    }
    const int64_t last = myCurrent->pts;
    reposition(last);
    myDiscardThrough = last;
}

int64_t VideoDecoder::packetsDecoded() { return gPacketsDecoded.load(std::memory_order_relaxed); }

int VideoDecoder::decodersOpenedOn(const QString &path)
{
    const std::lock_guard guard(gOpenedLock);
    return gDecodersOpened.value(path);
}

int64_t VideoDecoder::seeksAfterDecoding() { return gSeeksAfterDecoding.load(std::memory_order_relaxed); }

bool VideoDecoder::seek(double t)
{
    const bool ok = reposition(toStreamTime(t));
    av_frame_unref(myCurrent.get());
    av_frame_unref(myLookahead.get());
    myHaveCurrent = myHaveLookahead = false;
    myDiscardThrough = AV_NOPTS_VALUE;
    return ok;
}

bool VideoDecoder::reposition(int64_t target)
{
    myInput->armDeadline();
    if (std::exchange(myDecodedSinceSeek, false))
        gSeeksAfterDecoding.fetch_add(1, std::memory_order_relaxed);
    int status = 0;
    if (myUntimedTick > 0) {
        status = restartUntimed() ? 0 : -1;
    } else {
        AVFormatContext *context = myInput->context();
        const bool atStart = target <= std::max(toStreamTime(0), myStream->start_time);
        status = atStart ? seekToStreamStart(context, myStream) : myInput->seekStream(myStream, target, AVSEEK_FLAG_BACKWARD);
        if (status < 0)
            status = avformat_seek_file(context, myStream->index, INT64_MIN, target, target, 0);
        if (status < 0) // last resort: back to the start
            status = seekToStreamStart(context, myStream);
        myAwaitingKeyframe = myUnindexed && !atStart;
        myAwaitTarget = target;
        const auto after = std::upper_bound(myKeyframes.begin(), myKeyframes.end(), target,
                                            [](int64_t t, const KnownKeyframe &k) { return t < k.pts; });
        myFallbackPos = after != myKeyframes.begin() ? (after - 1)->pos : -1;
    }
    avcodec_flush_buffers(myCodec.get());
    if (myIntraThreads)
        myIntraThreads->flush();
    filtergraph::freeGraph(&myGraph);
    mySourceFilter = mySinkFilter = nullptr;
    myInputEnded = myDecoderEnded = myFilterEnded = myDrainedEarly = false;
    myDrainTarget = AV_NOPTS_VALUE;
    myFirstPtsPastTarget = AV_NOPTS_VALUE;
    myLatestPtsUpToTarget = AV_NOPTS_VALUE;
    myHeldPackets.clear();
    mySendQueue.clear();
    myPendingStatus = 0;
    myPacketsSent = myPacketsPastTarget = 0;
    return status >= 0;
}

bool VideoDecoder::restartUntimed()
{
    // Frames all stamped at one time cannot be found by a seek (it lands wherever the index's
    // search does): reading starts again from the first one, on the container opened anew.
    auto input = FormatInput::open(myInput->source(), nullptr);
    if (!input || unsigned(myStream->index) >= input->context()->nb_streams)
        return false;
    AVFormatContext *context = input->context();
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = int(i) == myStream->index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    myStream = context->streams[myStream->index];
    myInput = std::move(input);
    myUntimedPackets = 0;
    return true;
}

void VideoDecoder::rememberKeyframe(const AVPacket &packet)
{
    if (!(packet.flags & AV_PKT_FLAG_KEY) || packet.pts == AV_NOPTS_VALUE || packet.pos < 0)
        return;
    const auto at = std::lower_bound(myKeyframes.begin(), myKeyframes.end(), packet.pts,
                                     [](const KnownKeyframe &k, int64_t pts) { return k.pts < pts; });
    if (at == myKeyframes.end() || at->pts != packet.pts)
        myKeyframes.insert(at, KnownKeyframe{packet.pts, packet.pos});
}

bool VideoDecoder::startsAtKeyframe(const AVPacket &packet)
{
    rememberKeyframe(packet);
    if (!myAwaitingKeyframe)
        return true;
    if (!(packet.flags & AV_PKT_FLAG_KEY))
        return false;
    myAwaitingKeyframe = false;
    if (packet.pts == AV_NOPTS_VALUE || packet.pts <= myAwaitTarget || myFallbackPos < 0)
        return true;
    // This keyframe shows after the time: the frames up to it come from an earlier one.
    if (av_seek_frame(myInput->context(), -1, myFallbackPos, AVSEEK_FLAG_BYTE) < 0)
        return true;
    return false;
}

const AVFrame *VideoDecoder::nextFrame(QString *error)
{
    myInput->armDeadline();
    if (myDrainedEarly)
        leaveEarlyDrain();
    myDrainTarget = AV_NOPTS_VALUE;
    if (myPendingStatus < 0 && !myHaveLookahead) {
        // Decoding ahead for a duration met an error: this is where it shows.
        if (error)
            *error = myPendingError;
        myPendingStatus = 0;
        av_frame_unref(myCurrent.get());
        myHaveCurrent = false;
        return nullptr;
    }
    if (myHaveLookahead) {
        av_frame_unref(myCurrent.get());
        av_frame_move_ref(myCurrent.get(), myLookahead.get());
        myHaveLookahead = false;
        myHaveCurrent = true;
        return myCurrent.get();
    }
    av_frame_unref(myCurrent.get());
    myHaveCurrent = false;
    const int status = receive(myCurrent.get(), error);
    if (status < 0)
        return nullptr;
    myHaveCurrent = true;
    return myCurrent.get();
}

bool VideoDecoder::decodeUpTo(int64_t target, QString *error)
{
    // Frames that cannot be the one shown at the target need not be decoded when nothing
    // refers to them (feedPacket); the target holds for this call only.
    mySkipTarget = target;
    struct ClearTarget {
        VideoDecoder *decoder;
        ~ClearTarget()
        {
            decoder->mySkipTarget = AV_NOPTS_VALUE;
            decoder->myCodec->skip_frame = AVDISCARD_DEFAULT;
        }
    } clear{this};
    for (;;) {
        AVFrame *candidate = myLookahead.get();
        if (!myHaveLookahead) {
            const int status = receive(candidate, error);
            if (status == AVERROR_EOF || status == kDrainedEarly)
                return true; // the frames at hand are all there is
            if (status < 0)
                return false; // an error, already described
        }
        myHaveLookahead = false;
        if (!myHaveCurrent || candidate->pts <= target) {
            av_frame_unref(myCurrent.get());
            av_frame_move_ref(myCurrent.get(), candidate);
            myHaveCurrent = true;
            if (myCurrent->pts > target)
                return true; // the stream starts after t: its first frame shows
            continue;
        }
        myHaveLookahead = true; // decoded past t: keep it for the next request
        return true;
    }
}

void VideoDecoder::setOutputSize(QSize size)
{
    // Deblocking is invisible once a picture is shrunk this much, and a good part of the
    // decode. Frames decoded without it are never the references of a full-size frame: going
    // back to full size starts again from a keyframe.
    const QSize source = displaySize();
    const bool reduced = !size.isEmpty() && size.width() * kReducedDecodeFactor <= source.width()
                         && size.height() * kReducedDecodeFactor <= source.height();
    if (myReducedDecode && !reduced)
        myReducedFramesAtHand = true;
    myReducedDecode = reduced;
}

const AVFrame *VideoDecoder::frameAt(double t, QString *error)
{
    myInput->armDeadline();
    const int64_t target = toStreamTime(t);
    if (std::exchange(myReducedFramesAtHand, false))
        seek(t);
    if (myDrainedEarly && target > myDrainTarget)
        leaveEarlyDrain();
    else if (!myDrainedEarly)
        myDrainTarget = AV_NOPTS_VALUE; // a drain serves only the request whose seek set it
    bool needSeek = true;
    if (myHaveCurrent && myCurrent->pts != AV_NOPTS_VALUE && myCurrent->pts <= target) {
        if (myHaveLookahead && myLookahead->pts > target)
            return myCurrent.get(); // the frame already handed out is still the one showing
        if (!myHaveLookahead && myDecoderEnded && !myDrainedEarly && (!myGraph || myFilterEnded))
            return myCurrent.get(); // nothing follows it
        // Decoding on from the frames at hand beats a seek unless a keyframe lies between them
        // and t, and the gap is long: a seek restarts the decoder (and its threads) from cold.
        const int64_t reached = myHaveLookahead ? std::max(myLookahead->pts, myCurrent->pts) : myCurrent->pts;
        const double gap = (target - reached) * av_q2d(myStream->time_base);
        if (gap <= kForwardDecodeAlways) {
            needSeek = false;
        } else if (myUnindexed) {
            // Its reader's index lists packets, not keyframes: only the keyframes read so far count.
            const auto after = std::upper_bound(myKeyframes.begin(), myKeyframes.end(), target,
                                                [](int64_t t, const KnownKeyframe &k) { return t < k.pts; });
            needSeek = (after != myKeyframes.begin() && (after - 1)->pts > reached) || gap > kForwardDecodeWithoutIndex;
        } else {
            const int index = av_index_search_timestamp(myStream, target, AVSEEK_FLAG_BACKWARD);
            if (const AVIndexEntry *entry = index >= 0 ? avformat_index_get_entry(myStream, index) : nullptr)
                needSeek = entry->timestamp > reached;
            else
                needSeek = gap > kForwardDecodeWithoutIndex;
        }
    }
    auto seekFor = [&](double from) {
        seek(from);
        if (myDrainAfterSeek && !myDeinterlace)
            myDrainTarget = target;
    };
    if (needSeek)
        seekFor(t);
    // A frame that cannot be read is an error, never the last frame read before it.
    if (!decodeUpTo(target, error))
        return nullptr;
    // A seek can land on a keyframe whose frames cannot be shown (open GOPs, edit lists, damage):
    // step further back until a frame at or before t comes out.
    for (double back = 1.0; myStartTime + t > 0 && (!myHaveCurrent || myCurrent->pts > target) && back <= 64; back *= 2) {
        if (myInput->deadlinePassed())
            break;
        seekFor(std::max(0.0, t - back));
        if (!decodeUpTo(target, error))
            return nullptr;
        if (t - back <= 0)
            break;
    }
    if (!myHaveCurrent) {
        if (error && error->isEmpty())
            *error = myInput->describe(QStringLiteral("the movie has no frame at %1 s").arg(t));
        return nullptr;
    }
    return myCurrent.get();
}

bool VideoDecoder::prepareScaler(const AVFrame *frame, QSize size)
{
    const bool shrinks = size.width() < frame->width && size.height() < frame->height;
    const ScalerSetup setup{frame->width, frame->height, frame->format, size.width(), size.height(),
                            swsColorspace(frame), myQuickShrinking && shrinks ? SWS_AREA : SWS_BICUBIC, isFullRange(frame)};
    if (myScaler && setup == myScalerSetup)
        return true;
    sws_freeContext(myScaler);
    myScaler = sws_alloc_context();
    if (!myScaler)
        return false;
    // Slices of the picture convert on several threads: at 1080p the conversion costs about as
    // much as a frame-threaded decode, and would otherwise be the one serial step.
    const int threads = std::clamp(QThread::idealThreadCount(), 1, kMaxScalerThreads);
    av_opt_set_int(myScaler, "srcw", frame->width, 0);
    av_opt_set_int(myScaler, "srch", frame->height, 0);
    av_opt_set_int(myScaler, "src_format", frame->format, 0);
    av_opt_set_int(myScaler, "dstw", size.width(), 0);
    av_opt_set_int(myScaler, "dsth", size.height(), 0);
    av_opt_set_int(myScaler, "dst_format", AV_PIX_FMT_RGBA, 0);
    av_opt_set_int(myScaler, "sws_flags", setup.flags, 0);
    av_opt_set_int(myScaler, "threads", threads, 0);
    if (sws_init_context(myScaler, nullptr, nullptr) < 0) {
        sws_freeContext(myScaler);
        myScaler = nullptr;
        return false;
    }
    sws_setColorspaceDetails(myScaler, sws_getCoefficients(setup.colorspace), setup.fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    myScalerSetup = setup;
    if (!myScaled)
        myScaled.reset(av_frame_alloc());
    return myScaled != nullptr;
}

VideoFrame VideoDecoder::outputFrame(QSize size)
{
    // Frames handed out and since dropped are written again: a fresh 8 MB buffer per 1080p frame
    // costs page faults that add up to a good part of the conversion.
    for (const VideoFrame &spare : myRecycled)
        if (spare.size() == size && spare.isUnshared())
            return spare;
    std::erase_if(myRecycled, [&](const VideoFrame &spare) { return spare.size() != size && spare.isUnshared(); });
    VideoFrame fresh = VideoFrame::uninitialized(size.width(), size.height());
    if (myRecycled.size() >= kRecycledFrames)
        myRecycled.erase(myRecycled.begin());
    myRecycled.push_back(fresh);
    return fresh;
}

VideoFrame VideoDecoder::convert(const AVFrame *frame, QSize size)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return {};
    if (size.isEmpty())
        size = displaySize();
    size = fitWithinFrameDimension(QSizeF(size)).toSize();
    const bool swap = myRotation == 90 || myRotation == 270;
    const QSize scaled = swap ? size.transposed() : size;
    VideoFrame out;
    if (!convertDirectly(frame, scaled, &out)) {
        if (!convertThroughScaler(frame, scaled, &out))
            return {};
    }
    if (myRotation != 0)
        out = rotated(out, myRotation);
    // In the stream's own ticks where they fit, so that the time is the frame's to the tick: a
    // time rounded to a coarser unit can lie before the frame's start, which asks for the frame before.
    const double seconds = frameTime(frame);
    const AVRational base = myStream->time_base;
    const int32_t scale = base.num == 1 && base.den > 0 ? base.den : kFallbackFrameTimeScale;
    out.setTime(MediaTime{int64_t(std::llround(seconds * scale)), scale});
    out.setDuration(frameDuration(frame));
    return out;
}

bool VideoDecoder::convertDirectly(const AVFrame *frame, QSize size, VideoFrame *out)
{
    // 8-bit 4:2:0 at its own size in the two common matrices, which is nearly every movie;
    // the rest goes through the scaler. So do odd heights, where the scaler interpolates chroma
    // (at even ones it takes each sample for its block, as here).
    const int colorspace = swsColorspace(frame);
    if ((frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) || size != QSize(frame->width, frame->height) ||
        frame->height % 2 != 0 || (colorspace != SWS_CS_ITU709 && colorspace != SWS_CS_ITU601))
        return false;
    ConstYUVPlanes source;
    for (int plane = 0; plane < 3; ++plane) {
        source.data[plane] = frame->data[plane];
        source.rowBytes[plane] = frame->linesize[plane];
    }
    source.width = frame->width;
    source.height = frame->height;
    // Rows read bottom up (a negative stride) are left to the scaler.
    if (source.rowBytes[0] < 0 || source.rowBytes[1] < 0 || source.rowBytes[2] < 0)
        return false;
    VideoFrame target = outputFrame(size);
    if (!yuv420ToRGBA(source, target.bits(), target.bytesPerRow(), colorspace == SWS_CS_ITU709 ? YUVMatrix::BT709 : YUVMatrix::BT601,
                      isFullRange(frame)))
        return false;
    *out = std::move(target);
    return true;
}

bool VideoDecoder::convertThroughScaler(const AVFrame *frame, QSize scaled, VideoFrame *result)
{
    if (!prepareScaler(frame, scaled))
        return false;
    VideoFrame out = outputFrame(scaled);
    AVFrame *target = myScaled.get();
    target->format = AV_PIX_FMT_RGBA;
    target->width = scaled.width();
    target->height = scaled.height();
    // The scaler writes into a caller's frame only when it is reference counted; the reference
    // borrows the pixels, which the VideoFrame owns.
    target->buf[0] = av_buffer_create(out.bits(), size_t(out.bytesPerRow()) * size_t(out.height()) + VideoFrame::kTailPadding,
                                      [](void *, uint8_t *) {}, nullptr, 0);
    if (!target->buf[0])
        return {};
    target->data[0] = out.bits();
    target->linesize[0] = out.bytesPerRow();
    const int status = sws_scale_frame(myScaler, target, frame);
    av_frame_unref(target);
    if (status < 0)
        return false;
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA))
        premultiply(out);
    *result = std::move(out);
    return true;
}

} // namespace tq::media
