#pragma once
// Decoding of an intra-only stream on several threads, for decoders that have no threads of
// their own (FFmpeg's MJPEG decoder): every packet is a picture of its own, so consecutive
// packets go to decoders of their own, one thread each, and their pictures come out in the
// packets' order. Without it such a movie decodes one picture at a time, on one core.
// Internal to the media layer; used by VideoDecoder from one thread at a time.
#include "Platform/Media/DecoderSupport.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tq::media {

class IntraDecoderThreads {
public:
    // Whether a stream is decoded best this way: intra-only, and its decoder has no threads, no
    // delay, and more than copying to do.
    static bool suits(const AVStream *stream);
    // `count` decoders (two or more) of the stream, each with its thread; null with an error
    // naming the file when one cannot be opened.
    static std::unique_ptr<IntraDecoderThreads> open(const FormatInput &input, const AVStream *stream, int count, QString *error);
    ~IntraDecoderThreads();
    IntraDecoderThreads(const IntraDecoderThreads &) = delete;
    IntraDecoderThreads &operator=(const IntraDecoderThreads &) = delete;

    // As avcodec_send_packet: 0, or AVERROR(EAGAIN) while every decoder holds a picture not yet
    // received; null ends the input. The discard settings apply to this packet.
    // kPicturesSpanPackets (once the pictures in flight are received) for a packet that holds
    // part of a picture, such as a JPEG field of half the stream's height: such a stream must
    // be read by one decoder in turn, from this packet on.
    static constexpr int kPicturesSpanPackets = AVERROR(ENOTSUP);
    int send(const AVPacket *packet, AVDiscard skipFrame, AVDiscard skipLoopFilter);
    // As avcodec_receive_frame: the oldest packet's picture, waiting for it unless a decoder is
    // free for another packet (AVERROR(EAGAIN): send one); AVERROR_EOF once the input has ended
    // and every picture is out. A packet that fails to decode is skipped, as a single decoder
    // skips it, until kMaxFailedPackets fail in a row: then its error is answered.
    int receive(AVFrame *frame);
    // As avcodec_flush_buffers: the pictures in flight are dropped (after those being decoded
    // finish) and the input starts again.
    void flush();

private:
    struct Slot {
        CodecPtr codec;
        PacketPtr packet;
        FramePtr frame;
        AVDiscard skipFrame = AVDISCARD_DEFAULT, skipLoopFilter = AVDISCARD_DEFAULT;
        int status = 0;
        bool queued = false; // holds a packet sent and not yet received
        bool done = false;   // its decode has finished
        std::thread thread;
    };
    IntraDecoderThreads() = default;
    bool holdsPartOfAPicture(const AVPacket &packet) const;
    void work(Slot &slot);
    bool allDone() const;

    std::vector<std::unique_ptr<Slot>> mySlots; // a ring: the oldest packet in flight at myHead
    std::size_t myHead = 0;
    std::size_t myInFlight = 0;
    bool myInputEnded = false;
    bool myPartsSeen = false; // a packet held part of a picture: no more are taken
    AVCodecID myCodecId = AV_CODEC_ID_NONE;
    int myStreamHeight = 0;
    bool myStopping = false;
    int myFailures = 0; // packets in a row that failed to decode
    std::mutex myMutex;
    std::condition_variable myWork;     // a slot was queued, or the threads stop
    std::condition_variable myFinished; // a slot's decode finished
};

} // namespace tq::media
