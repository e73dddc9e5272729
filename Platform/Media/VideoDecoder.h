#pragma once
// Decodes one video stream of a container: exact frames at a time (seek to the keyframe before,
// decode forward) and sequential frames, deinterlaced with yadif when the source is interlaced,
// converted to premultiplied RGBA at any size. Internal to the media layer.
#include "Platform/Media/DecoderSupport.h"
#include "Platform/Media/VideoFrame.h"

#include <QSize>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libswscale/swscale.h>
}

namespace tq::media {

class VideoDecoder {
public:
    ~VideoDecoder();
    // Takes over an opened input (or opens the source) and the best video stream that is not
    // cover art. Null with an error naming the file when there is none or it cannot be decoded.
    static std::unique_ptr<VideoDecoder> open(std::unique_ptr<FormatInput> input, QString *error);
    static std::unique_ptr<VideoDecoder> open(const MediaSource &source, QString *error);

    // The decoded frame shown at movie time t (seconds from the movie's start). The frame stays
    // valid until the next call. Null at an error (with the reason) or for an empty stream.
    const AVFrame *frameAt(double t, QString *error);
    // The next frame in decode order (after frameAt or a seek); null at the end or at an error.
    const AVFrame *nextFrame(QString *error);
    // Positions before the keyframe at or before t; nextFrame then continues from there.
    bool seek(double t);

    // Movie time (seconds) of a frame delivered by this decoder, and its display duration.
    double frameTime(const AVFrame *frame) const;
    double frameDuration(const AVFrame *frame) const;

    // RGBA conversion of a delivered frame. An empty size means the display size (sample aspect
    // ratio and rotation applied); rotation is applied at any size.
    VideoFrame convert(const AVFrame *frame, QSize size);

    int rotationDegrees() const { return myRotation; }
    QSize displaySize() const;
    const FormatInput &input() const { return *myInput; }
    const AVStream *stream() const { return myStream; }

private:
    VideoDecoder() = default;
    int receive(AVFrame *out, QString *error); // 0, AVERROR_EOF or an error
    bool setUpDeinterlacer(const AVFrame *frame);
    void decodeUpTo(int64_t target, QString *error);
    int64_t toStreamTime(double t) const;

    std::unique_ptr<FormatInput> myInput;
    AVStream *myStream = nullptr;
    CodecPtr myCodec;
    PacketPtr myPacket;
    FramePtr myDecoded;
    FramePtr myCurrent;   // the frame last handed out
    FramePtr myLookahead; // a frame decoded past the one asked for, kept for the next request
    bool myHaveCurrent = false;
    bool myHaveLookahead = false;
    bool myInputEnded = false;
    bool myDecoderEnded = false;
    bool myFilterEnded = false;
    int myRotation = 0;
    double myStartTime = 0; // stream start in seconds, subtracted so that movie time starts at 0

    AVFilterGraph *myGraph = nullptr;
    AVFilterContext *mySourceFilter = nullptr;
    AVFilterContext *mySinkFilter = nullptr;
    bool myDeinterlace = false;

    SwsContext *myScaler = nullptr;
};

} // namespace tq::media
