/*
 * Decodes independent pictures in parallel and returns them in packet order. Slots form a ring:
 * send() fills the slot after the newest packet, that slot's thread decodes it in work(), and
 * receive() empties the slot at myHead. One mutex guards the ring and the slots' flags, but
 * decoding runs outside it, with `queued` and `done` telling who may touch a slot's codec, packet
 * and frame. After the input ends, or a packet holding part of a picture is met, flush() must run
 * before packets are taken again.
 */
#include "Platform/Media/IntraDecoderThreads.h"

namespace tq::media {

namespace {

// The picture height a JPEG's frame header states, or -1 when the bytes hold none before the
// first scan. Reads only within `size`.
int jpegFrameHeight(const uint8_t *data, int size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) // start of image
        return -1;
    int at = 2;
    // Four bytes are the marker and its length field, so both can be read in each round without a
    // further check.
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return -1;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill
            // Advances one byte only, since the second 0xFF may itself begin the marker.
            ++at;
            continue;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { // markers without a length
            at += 2;
            continue;
        }
        // C4, C8 and CC lie within the range of frame headers but do not start a frame: they are
        // Huffman tables, a reserved code and arithmetic coding conditioning.
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The height is big-endian: for FF C0 00 11 08 02 D0 the bytes at +5 and +6 are 02 and D0,
        // giving 720.
        if (frameHeader) // length, precision, then the height
            return at + 7 <= size ? data[at + 5] << 8 | data[at + 6] : -1;
        if (marker == 0xDA || marker == 0xD9) // a scan or the end before any frame header
            return -1;
        const int length = data[at + 2] << 8 | data[at + 3];
        // The length counts its own two bytes, so a smaller value is malformed. A length of 16
        // moves `at` by 18, past the marker as well.
        if (length < 2)
            return -1;
        at += 2 + length;
    }
    return -1;
}

} // namespace

bool IntraDecoderThreads::suits(const AVStream *stream)
{
    const AVCodecParameters *parameters = stream->codecpar;
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(parameters->codec_id);
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (!descriptor || !codec || !(descriptor->props & AV_CODEC_PROP_INTRA_ONLY))
        return false;
    constexpr int kOwnThreadsOrDelay = AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS | AV_CODEC_CAP_DELAY;
    return !(codec->capabilities & kOwnThreadsOrDelay) && parameters->codec_id != AV_CODEC_ID_RAWVIDEO;
}

std::unique_ptr<IntraDecoderThreads> IntraDecoderThreads::open(const FormatInput &input, const AVStream *stream, int count, QString *error)
{
    std::unique_ptr<IntraDecoderThreads> threads(new IntraDecoderThreads);
    for (int i = 0; i < std::max(2, count); ++i) {
        auto slot = std::make_unique<Slot>();
        slot->codec.reset(openDecoder(input, stream, 1, error));
        slot->packet.reset(av_packet_alloc());
        slot->frame.reset(av_frame_alloc());
        if (!slot->codec || !slot->packet || !slot->frame) {
            if (error && error->isEmpty())
                *error = input.describe(QStringLiteral("cannot set up the decoder"));
            return nullptr; // the threads started so far stop in the destructor
        }
        threads->mySlots.push_back(std::move(slot));
    }
    threads->myCodecId = stream->codecpar->codec_id;
    threads->myStreamHeight = stream->codecpar->height;
    // Threads start only after all slots exist, so the vector no longer changes while workers hold
    // references into it.
    for (auto &slot : threads->mySlots)
        slot->thread = std::thread([raw = threads.get(), s = slot.get()] { raw->work(*s); });
    return threads;
}

IntraDecoderThreads::~IntraDecoderThreads()
{
    {
        // The flag is set under the mutex so that a worker cannot test it, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> lock(myMutex);
        myStopping = true;
    }
    myWork.notify_all();
    for (auto &slot : mySlots)
        if (slot->thread.joinable())
            slot->thread.join();
}

void IntraDecoderThreads::work(Slot &slot)
{
    std::unique_lock<std::mutex> lock(myMutex);
    for (;;) {
        // `done` stays set until receive() takes the result, which keeps a worker from decoding
        // the same packet twice. Stopping is tested first, so packets still waiting are abandoned.
        myWork.wait(lock, [&] { return myStopping || (slot.queued && !slot.done); });
        if (myStopping)
            return;
        // From here until `done` is set the slot's codec, packet and frame belong to this thread,
        // which is why the slow decode can run without the lock.
        lock.unlock();
        // No delay: the packet's picture comes out at once, or not at all when it is dropped.
        AVCodecContext *codec = slot.codec.get();
        codec->skip_frame = slot.skipFrame;
        codec->skip_loop_filter = slot.skipLoopFilter;
        int status = avcodec_send_packet(codec, slot.packet.get());
        if (status >= 0)
            status = avcodec_receive_frame(codec, slot.frame.get());
        av_packet_unref(slot.packet.get());
        lock.lock();
        slot.status = status;
        slot.done = true;
        myFinished.notify_all();
    }
}

bool IntraDecoderThreads::holdsPartOfAPicture(const AVPacket &packet) const
{
    // The JPEG decoder takes a picture of less than three quarters of the stream's height for a
    // field, and pairs it with the next one it reads.
    if (myCodecId != AV_CODEC_ID_MJPEG || myStreamHeight <= 0)
        return false;
    const int height = jpegFrameHeight(packet.data, packet.size);
    // For a stream height of 1080 the limit is 810: a 540-line field counts as a part, a full
    // picture does not. An unreadable header gives -1 and is treated as a whole picture.
    return height > 0 && height < myStreamHeight * 3 / 4;
}

bool IntraDecoderThreads::allDone() const
{
    // Walks from the oldest packet and wraps: with 4 slots, myHead 3 and 2 in flight it looks at
    // slots 3 and 0.
    for (std::size_t i = 0; i < myInFlight; ++i)
        if (!mySlots[(myHead + i) % mySlots.size()]->done)
            return false;
    return true;
}

int IntraDecoderThreads::send(const AVPacket *packet, AVDiscard skipFrame, AVDiscard skipLoopFilter)
{
    std::lock_guard<std::mutex> lock(myMutex);
    if (!packet) {
        myInputEnded = true;
        return 0;
    }
    if (myInputEnded)
        return AVERROR_EOF;
    if (!myPartsSeen && holdsPartOfAPicture(*packet))
        myPartsSeen = true;
    // The packet is not taken in either case. EAGAIN makes the caller receive the earlier pictures
    // first, so it must offer this same packet again to get the final answer.
    if (myPartsSeen) // once the pictures in flight are out, one decoder reads on
        return myInFlight > 0 ? AVERROR(EAGAIN) : kPicturesSpanPackets;
    if (myInFlight == mySlots.size())
        return AVERROR(EAGAIN);
    Slot &slot = *mySlots[(myHead + myInFlight) % mySlots.size()];
    // A failed reference returns before the flags and myInFlight change, so the ring is as it was.
    if (const int status = av_packet_ref(slot.packet.get(), packet); status < 0)
        return status;
    slot.skipFrame = skipFrame;
    slot.skipLoopFilter = skipLoopFilter;
    slot.queued = true;
    slot.done = false;
    ++myInFlight;
    // All workers wait on one condition variable, so notify_one could wake a thread whose slot has
    // nothing to do.
    myWork.notify_all();
    return 0;
}

int IntraDecoderThreads::receive(AVFrame *frame)
{
    std::unique_lock<std::mutex> lock(myMutex);
    for (;;) {
        if (myInFlight == 0)
            return myInputEnded ? AVERROR_EOF : AVERROR(EAGAIN);
        Slot &oldest = *mySlots[myHead];
        if (!oldest.done) {
            if (myInFlight < mySlots.size() && !myInputEnded && !myPartsSeen)
                return AVERROR(EAGAIN); // another packet can be decoded meanwhile
            // Waiting releases the mutex, which the worker needs to store its result. `oldest`
            // stays the right slot because workers never move myHead.
            myFinished.wait(lock, [&] { return oldest.done; });
        }
        const int status = oldest.status;
        // The slot leaves the ring before its status is examined, so a failed packet frees its
        // place too and the loop goes on to the next one.
        oldest.queued = oldest.done = false;
        myHead = (myHead + 1) % mySlots.size();
        --myInFlight;
        if (status >= 0) {
            myFailures = 0;
            av_frame_move_ref(frame, oldest.frame.get());
            return 0;
        }
        av_frame_unref(oldest.frame.get());
        // EAGAIN means a packet gave no picture, as when it was discarded, and neither counts as a
        // failure nor resets the count. Once over the limit, each further failure is answered at
        // once until a picture succeeds or flush() runs.
        if (status != AVERROR(EAGAIN) && ++myFailures > kMaxFailedPackets)
            return status;
    }
}

void IntraDecoderThreads::flush()
{
    std::unique_lock<std::mutex> lock(myMutex);
    // Workers use their codecs without the lock, so the codecs may be flushed only after every
    // packet in flight has finished.
    myFinished.wait(lock, [&] { return allDone(); });
    for (auto &slot : mySlots) {
        av_frame_unref(slot->frame.get());
        slot->queued = slot->done = false;
        avcodec_flush_buffers(slot->codec.get());
    }
    myHead = myInFlight = 0;
    myInputEnded = myPartsSeen = false;
    myFailures = 0;
}

} // namespace tq::media
