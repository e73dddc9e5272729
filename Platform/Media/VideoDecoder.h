#pragma once
// Decodes one video stream of a container: exact frames at a time (seek to the keyframe before,
// decode forward) and sequential frames, deinterlaced with yadif when the source is interlaced,
// converted to premultiplied RGBA at any size. Internal to the media layer.
#include "Platform/Media/DecoderSupport.h"
#include "Platform/Media/FilterGraphLibrary.h"
#include "Platform/Media/IntraDecoderThreads.h"
#include "Platform/Media/VideoFrame.h"

#include <QSize>

#include <deque>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace tq::media {

class VideoDecoder {
public:
    ~VideoDecoder();
    // Takes over an opened input (or opens the source) and the best video stream that is not
    // cover art. Null with an error naming the file when there is none or it cannot be decoded.
    // `frameThreads` 0 takes the count for reading a movie through; players ask for
    // kPlayerFrameThreads, since every frame thread holds pictures of its own. Eight, not fewer:
    // beside one busy process per core a player's decoding gets its share of the processors
    // through its threads, and four left frames of a 1080p movie late (bench_canvas).
    static constexpr int kPlayerFrameThreads = 8;
    static std::unique_ptr<VideoDecoder> open(std::unique_ptr<FormatInput> input, QString *error, int frameThreads = 0);
    static std::unique_ptr<VideoDecoder> open(const MediaSource &source, QString *error, int frameThreads = 0);

    // The decoded frame shown at movie time t (seconds from the movie's start). The frame stays
    // valid until the next call. Null at an error (with the reason) or for an empty stream.
    const AVFrame *frameAt(double t, QString *error);
    // The next frame in decode order (after frameAt or a seek); null at the end or at an error.
    const AVFrame *nextFrame(QString *error);
    // Positions before the keyframe at or before t; nextFrame then continues from there.
    bool seek(double t);
    // For random access (film strips, posters): after frameAt has to seek, the decoder is drained
    // as soon as it holds the frame asked for, which frame threads would otherwise hold back for
    // several more frames. Reading on afterwards costs one seek and a decode back to that point.
    void setDrainAfterSeek(bool drain) { myDrainAfterSeek = drain; }

    // The size the frames asked for next are shown at (empty: the display size). Much smaller
    // pictures are decoded with less care where it cannot be seen.
    void setOutputSize(QSize size);

    // Movie time (seconds) of a frame delivered by this decoder, and how long it shows: the time
    // to the next frame (a variable-rate stream's packet durations do not say it), or to the
    // stream's end for the last one. For the frame last handed out this may decode the next
    // frame, which the next request then takes.
    double frameTime(const AVFrame *frame) const;
    double frameDuration(const AVFrame *frame);

    // Frames converted smaller than the movie for a screen (players) are shrunk by averaging
    // areas, which costs half what bicubic does for the same look once shrunk; exports and exact
    // frames keep bicubic.
    void setQuickShrinking(bool quick) { myQuickShrinking = quick; }

    // RGBA conversion of a delivered frame. An empty size means the display size (sample aspect
    // ratio and rotation applied); rotation is applied at any size.
    VideoFrame convert(const AVFrame *frame, QSize size);

    // Packets handed to the video decoders of this process so far: tests count decoding work
    // with it (a packet decoded twice is a seek that could have been avoided).
    static int64_t packetsDecoded();
    // More of that count, for tests: the decoders opened on a file (by path) so far, and the
    // seeks a decoder made after it had decoded frames (a reader walking a movie forward needs
    // none: each one starts again from a keyframe).
    static int decodersOpenedOn(const QString &path);
    static int64_t seeksAfterDecoding();

    int rotationDegrees() const { return myRotation; }
    QSize displaySize() const;
    const FormatInput &input() const { return *myInput; }
    const AVStream *stream() const { return myStream; }

private:
    VideoDecoder() = default;
    int receive(AVFrame *out, QString *error); // 0, AVERROR_EOF, kDrainedEarly or an error
    // The steps of receive: a frame out of the deinterlacer (0, or its status), the decoded frame
    // passed on (true when it went to out), the next packet into the decoder (0, or an error),
    // and whether a packet shows that the frames up to the drain's target are all in.
    int takeFiltered(AVFrame *out);
    bool passDecoded(AVFrame *out, int64_t &lastPts);
    int feedPacket(int &failedPackets, QString *error);
    int sendToDecoder(const AVPacket *packet); // null ends the input
    bool drainsEarlyBefore(const AVPacket &packet);
    bool delivered(AVFrame *frame);            // false for a frame to discard after a drain
    void leaveEarlyDrain();                    // before reading past the drain's target
    bool reposition(int64_t streamTime);       // seek keeping the frames at hand
    bool restartUntimed();                     // back to the first frame of an untimed stream
    // Containers without an index (MPEG transport and program streams) seek by time to any
    // packet stamped before the time, mostly not a keyframe: the packets up to the next keyframe
    // are passed over, and when that one shows after the time, reading goes back to the last
    // keyframe met before it. False when the packet is passed over.
    bool startsAtKeyframe(const AVPacket &packet);
    void rememberKeyframe(const AVPacket &packet);
    bool setUpDeinterlacer(const AVFrame *frame);
    bool decodeUpTo(int64_t target, QString *error); // false at an error, not at the end
    int64_t toStreamTime(double t) const;
    int64_t streamEnd() const;   // stream time where the last frame stops, or AV_NOPTS_VALUE
    bool prepareScaler(const AVFrame *frame, QSize size);
    VideoFrame outputFrame(QSize size);
    // 8-bit 4:2:0 at its own size in one pass; false (nothing done) for any other frame.
    [[nodiscard]] bool convertDirectly(const AVFrame *frame, QSize size, VideoFrame *out);
    [[nodiscard]] bool convertThroughScaler(const AVFrame *frame, QSize size, VideoFrame *out);

    std::unique_ptr<FormatInput> myInput;
    AVStream *myStream = nullptr;
    CodecPtr myCodec; // decodes, or holds the settings and parameters for myIntraThreads
    std::unique_ptr<IntraDecoderThreads> myIntraThreads; // for intra-only streams without threads of their own
    PacketPtr myPacket;
    FramePtr myDecoded;
    FramePtr myCurrent;   // the frame last handed out
    FramePtr myLookahead; // a frame decoded past the one asked for, kept for the next request
    bool myHaveCurrent = false;
    bool myHaveLookahead = false;
    bool myInputEnded = false;
    bool myDecoderEnded = false;
    bool myFilterEnded = false;
    bool myDrainAfterSeek = false;
    bool myDrainedEarly = false;
    bool myReducedDecode = false;
    bool myReducedFramesAtHand = false;   // the frames at hand were decoded reduced
    int64_t myDrainTarget = AV_NOPTS_VALUE;      // the frame asked for after the last seek
    int64_t myPacketsSent = 0;                   // since the last seek
    int myPacketsPastTarget = 0;                 // in a row, showing after the drain's target
    int64_t myDiscardThrough = AV_NOPTS_VALUE;   // frames up to here were handed out already
    int64_t myFirstPtsPastTarget = AV_NOPTS_VALUE; // of the packets read past the drain's target
    bool myDecodedSinceSeek = false;             // for seeksAfterDecoding
    std::deque<PacketPtr> myHeldPackets;   // read past the drain's target, not sent yet
    std::deque<PacketPtr> mySendQueue;     // read and due to be sent, in order
    int64_t mySkipTarget = AV_NOPTS_VALUE;         // decodeUpTo's target while it runs
    int64_t myLatestPtsUpToTarget = AV_NOPTS_VALUE; // of the packets read since the last seek
    int myPendingStatus = 0;                     // an error met decoding ahead, for the next request
    QString myPendingError;
    int myRotation = 0;
    struct KnownKeyframe {
        int64_t pts; // stream ticks
        int64_t pos; // byte position of its packet
    };
    bool myUnindexed = false;                   // the container seeks by time to any packet
    std::vector<KnownKeyframe> myKeyframes;     // of an unindexed container, read so far, by time
    bool myAwaitingKeyframe = false;            // after a seek by time into an unindexed container
    int64_t myAwaitTarget = AV_NOPTS_VALUE;     // the time that seek was for
    int64_t myFallbackPos = -1;                 // the last keyframe known at or before it, or -1
    int64_t myUntimedTick = 0;    // frames without times: each stamped this many ticks after the one before
    int64_t myUntimedPackets = 0; // packets stamped so far since the first
    double myStartTime = 0; // the movie's origin in stream seconds, subtracted so that movie time starts at 0

    AVFilterGraph *myGraph = nullptr;
    AVFilterContext *mySourceFilter = nullptr;
    AVFilterContext *mySinkFilter = nullptr;
    bool myDeinterlace = false;

    struct ScalerSetup {
        int width = 0, height = 0, format = -1, outWidth = 0, outHeight = 0, colorspace = 0, flags = 0;
        bool fullRange = false;
        bool operator==(const ScalerSetup &) const = default;
    };
    bool myQuickShrinking = false;
    SwsContext *myScaler = nullptr;
    ScalerSetup myScalerSetup;
    FramePtr myScaled; // wraps the output pixels for the scaler
    std::vector<VideoFrame> myRecycled;
};

} // namespace tq::media
