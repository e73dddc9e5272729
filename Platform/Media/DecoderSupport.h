#pragma once
// FFmpeg plumbing shared by the decoders: opening an input under our safety rules, error texts and
// decode limits. Internal to the media layer; public headers never include FFmpeg.
#include "Platform/Media/MediaSource.h"

#include <QSizeF>
#include <QString>

#include <chrono>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tq::media {

// Decode limits: a stream claiming more than this is refused before any decoder allocates for it.
constexpr int kMaxFrameDimension = 16384;
constexpr int64_t kMaxFramePixels = int64_t(8192) * 8192;
// At most this many tracks of a container are read; a movie with more is refused, saying so.
constexpr int kMaxTracks = 64;
// A shown size whose longer side is over kMaxFrameDimension, scaled down as a whole (both sides
// by one factor, neither under 1), so that a very wide pixel aspect keeps its shape.
QSizeF fitWithinFrameDimension(QSizeF size);

// Every blocking FFmpeg call runs against a deadline so that no broken file can hang a caller.
constexpr std::chrono::seconds kOperationTimeout{20};
// A stream whose packets keep failing is broken; decoders give up after this many in a row.
constexpr int kMaxFailedPackets = 500;

QString avErrorText(int code);

// FFmpeg's own chatter (an encoder's statistics, its remarks on damaged input) goes nowhere: our
// errors carry the reasons. Called before the first use of a demuxer or a muxer.
void quietFFmpegLog();

// True when the demuxer (its comma-separated name list) is one we accept for movies and sound.
bool isAcceptedDemuxer(const char *names);
// True when the container was read by the demuxer of that name (one of its name list).
bool isReadBy(const AVFormatContext *context, const char *name);

// An opened container: the format context plus the in-memory reader when the source is bytes.
class FormatInput {
public:
    ~FormatInput();
    // Opens, probes the format against the accepted list before any header is read, and reads
    // stream information with limits. Null with an error naming the source on failure.
    static std::unique_ptr<FormatInput> open(const MediaSource &source, QString *error);
    // For tests: how often a file (by path) was opened so far, for attributes, frames or sound.
    static int opensOf(const QString &path);

    AVFormatContext *context() const { return myContext; }
    const MediaSource &source() const { return mySource; }
    // Restart the deadline before a blocking call.
    void armDeadline() { myDeadline = std::chrono::steady_clock::now() + kOperationTimeout; }
    bool deadlinePassed() const { return std::chrono::steady_clock::now() > myDeadline; }
    QString describe(const QString &what) const; // "clip.mov: what"

private:
    FormatInput() = default;
    // The steps of open; each answers why it failed, empty on success.
    QString openReader();     // the file protocol, or our reader of the in-memory bytes
    QString openContainer();  // probe against the accepted list, then the header
    QString readStreamInfo(); // stream information under the decode limits
    // The tracks of a container refused for having too many, read again with a far higher limit
    // (header only); -1 when that fails too.
    int countTracks(const AVInputFormat *format, const QByteArray &name);
    static int interrupt(void *opaque);

    MediaSource mySource;
    AVFormatContext *myContext = nullptr;
    AVIOContext *myIo = nullptr; // our reader: the file protocol, or the in-memory bytes
    bool myIoIsMemory = false;
    int64_t myPosition = 0;       // read position in the in-memory bytes
    std::chrono::steady_clock::time_point myDeadline;

    static int readPacket(void *opaque, uint8_t *buffer, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);
};

// Where the movie's time 0 lies in stream time, in seconds: the earliest start of its picture and
// sound streams as the container and its edit lists place them (else the container's start).
// Every stream of a movie is timed from it, so that picture and sound keep the offset between
// them that the file gives.
double movieOrigin(const AVFormatContext *context);

// Back to the start of stream: to the first byte of a container without an index (MPEG transport
// and program streams), where a seek by time lands on whichever packet is stamped before the time,
// past the first keyframe; else a seek to its first stamp. AVERROR codes as av_seek_frame.
int seekToStreamStart(AVFormatContext *context, const AVStream *stream);

// A video stream's frames a second as its header gives them (0 when it does not, or past 1000).
double nominalFrameRate(const AVStream *stream);
// Frames that carry no durations at all (every stamp the same) are shown one after the other at
// their nominal rate, else at this one.
constexpr double kUntimedFramesPerSecond = 30.0;
// Whether that is so of stream: its sample table lists several frames, all at one time.
bool hasUntimedFrames(const AVStream *stream);

// Checks a stream's claimed frame size against the limits; empty when fine.
QString checkFrameSize(const AVCodecParameters *parameters);

// Opens a decoder for a stream with limits set (max_pixels, threads). Null with error on failure.
AVCodecContext *openDecoder(const FormatInput &input, const AVStream *stream, int threads, QString *error);

struct PacketDeleter { void operator()(AVPacket *p) const { av_packet_free(&p); } };
struct FrameDeleter { void operator()(AVFrame *f) const { av_frame_free(&f); } };
struct CodecDeleter { void operator()(AVCodecContext *c) const { avcodec_free_context(&c); } };
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

// The next packet of stream, past those of other streams. Ended when the input has no more;
// Failed, with the error described, when reading stops short of the end (an I/O error, a file cut
// off before what its index promises); Protected, with the error described, for an encrypted
// packet.
enum class PacketRead { Got, Ended, Failed, Protected };
PacketRead readStreamPacket(const FormatInput &input, AVStream *stream, AVPacket *packet, QString *error);

// A stream that carries protected content we cannot decode.
bool streamIsEncrypted(const AVStream *stream);

} // namespace tq::media
