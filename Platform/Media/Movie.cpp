#include "Platform/Media/Movie.h"

#include "Platform/Media/FrameLookahead.h"
#include "Platform/Media/MovieBackend.h"
#include "Platform/Media/VideoDecoder.h"
#include "Platform/Base/FileAdditions.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <limits>
#include <chrono>
#include <utility>
#include <vector>
#include <cmath>

extern "C" {
#include <libavutil/display.h>
}

namespace tq {

namespace media {

namespace {

// Packets read at open to find protected content that the stream headers do not announce.
constexpr int kEncryptionScanPackets = 32;
// Time bases of one tick over more than this are not time scales a movie answers.
constexpr int kMaxTimeScale = 1000000;
// Counting the packets of a container without a frame count may take this long at open; a
// longer movie's count stays an estimate.
constexpr double kFrameScanSeconds = 0.5;
constexpr int64_t kFrameScanClockInterval = 256;
// A movie header whose duration is longer than every track by more than this is not believed
// (a time scale of 0, which the reader takes as 1): the tracks' own durations are.
constexpr double kHeaderDurationSlackSeconds = 1.0;

// A movie header larger than this is not read for its track headers.
constexpr qint64 kMaxMovieHeaderBytes = 64 * 1024 * 1024;
constexpr int kMaxTopLevelAtoms = 4096;

uint64_t bigEndian(const QByteArray &bytes, qsizetype at, int size)
{
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

// The child atoms of [begin, end) of bytes: type and the range of each one's contents.
struct AtomRange {
    QByteArray type;
    qsizetype begin = 0, end = 0;
};
std::vector<AtomRange> childAtoms(const QByteArray &bytes, qsizetype begin, qsizetype end)
{
    std::vector<AtomRange> atoms;
    for (qsizetype at = begin; at + 8 <= end;) {
        uint64_t size = bigEndian(bytes, at, 4);
        qsizetype header = 8;
        if (size == 1 && at + 16 <= end) {
            size = bigEndian(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = uint64_t(end - at);
        }
        if (size < uint64_t(header) || size > uint64_t(end - at))
            break;
        atoms.push_back({bytes.mid(at + 4, 4), at + header, at + qsizetype(size)});
        at += qsizetype(size);
    }
    return atoms;
}

// The movie header ("moov") of a QuickTime or MPEG-4 file, empty when there is none to read.
QByteArray movieHeaderAtom(const MediaSource &source)
{
    QFile file;
    QBuffer buffer;
    QIODevice *device = &file;
    if (source.isInMemory()) {
        buffer.setData(source.bytes());
        device = &buffer;
    } else {
        file.setFileName(source.path());
    }
    if (!device->open(QIODevice::ReadOnly))
        return {};
    for (int i = 0; i < kMaxTopLevelAtoms; ++i) {
        const qint64 at = device->pos();
        const QByteArray head = device->read(16);
        if (head.size() < 8)
            return {};
        uint64_t size = bigEndian(head, 0, 4);
        qint64 header = 8;
        if (size == 1 && head.size() == 16) {
            size = bigEndian(head, 8, 8);
            header = 16;
        } else if (size == 0) {
            size = uint64_t(device->size() - at);
        }
        if (size < uint64_t(header) || size > uint64_t(device->size() - at))
            return {};
        if (head.mid(4, 4) == "moov") {
            if (qint64(size) > kMaxMovieHeaderBytes || !device->seek(at + header))
                return {};
            return device->read(qint64(size) - header);
        }
        if (!device->seek(at + qint64(size)))
            return {};
    }
    return {};
}

// How long each track of a QuickTime or MPEG-4 file lasts in the movie by its own header and edit
// list (seconds, by track ID): a track that holds its last frame past its samples says so there,
// while the reader's stream durations are those of the samples.
QHash<int, double> trackHeaderSeconds(const MediaSource &source)
{
    const QByteArray moov = movieHeaderAtom(source);
    QHash<int, double> seconds;
    uint64_t timeScale = 0;
    const auto version = [&](const AtomRange &atom) { return atom.end > atom.begin ? uint8_t(moov[atom.begin]) : 0xff; };
    const auto unknown = [](uint64_t value, int size) { return value == (size == 8 ? ~uint64_t(0) : uint64_t(0xffffffffu)); };
    for (const AtomRange &atom : childAtoms(moov, 0, moov.size()))
        if (atom.type == "mvhd" && atom.end - atom.begin >= 24)
            timeScale = bigEndian(moov, atom.begin + (version(atom) == 1 ? 20 : 12), 4);
    if (timeScale == 0)
        return {};
    for (const AtomRange &trak : childAtoms(moov, 0, moov.size())) {
        if (trak.type != "trak")
            continue;
        int64_t trackId = -1;
        uint64_t longest = 0;
        for (const AtomRange &atom : childAtoms(moov, trak.begin, trak.end)) {
            const bool wide = version(atom) == 1;
            if (atom.type == "tkhd" && atom.end - atom.begin >= (wide ? 36 : 24)) {
                trackId = int64_t(bigEndian(moov, atom.begin + (wide ? 20 : 12), 4));
                const uint64_t duration = bigEndian(moov, atom.begin + (wide ? 28 : 20), wide ? 8 : 4);
                if (!unknown(duration, wide ? 8 : 4))
                    longest = std::max(longest, duration);
            } else if (atom.type == "edts") {
                for (const AtomRange &elst : childAtoms(moov, atom.begin, atom.end)) {
                    if (elst.type != "elst" || elst.end - elst.begin < 8)
                        continue;
                    const bool wideEntries = version(elst) == 1;
                    const qsizetype entrySize = wideEntries ? 20 : 12;
                    const uint64_t count = std::min<uint64_t>(bigEndian(moov, elst.begin + 4, 4), uint64_t((elst.end - elst.begin - 8) / entrySize));
                    uint64_t total = 0;
                    for (uint64_t e = 0; e < count; ++e) {
                        const uint64_t segment = bigEndian(moov, elst.begin + 8 + qsizetype(e) * entrySize, wideEntries ? 8 : 4);
                        if (!unknown(segment, wideEntries ? 8 : 4))
                            total += std::min<uint64_t>(segment, std::numeric_limits<uint32_t>::max());
                    }
                    longest = std::max(longest, total);
                }
            }
        }
        if (trackId >= 0 && longest > 0)
            seconds.insert(int(trackId), double(longest) / double(timeScale));
    }
    return seconds;
}

MovieTrackKind kindOf(const AVCodecParameters *p)
{
    switch (p->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return MovieTrackKind::Video;
    case AVMEDIA_TYPE_AUDIO: return MovieTrackKind::Sound;
    case AVMEDIA_TYPE_SUBTITLE: return MovieTrackKind::Text;
    case AVMEDIA_TYPE_DATA: return MovieTrackKind::Data;
    default: return MovieTrackKind::Other;
    }
}

bool hasTwoFields(int fieldOrder) { return fieldOrder != AV_FIELD_PROGRESSIVE && fieldOrder != AV_FIELD_UNKNOWN; }

class ContainerMovie final : public MovieBackend {
public:
    static std::unique_ptr<MovieBackend> open(const MediaSource &source, QString *error)
    {
        auto input = FormatInput::open(source, error);
        if (!input)
            return nullptr;
        std::unique_ptr<ContainerMovie> movie(new ContainerMovie);
        if (!movie->describe(*input, error))
            return nullptr;
        movie->myInput = std::move(input);
        return movie;
    }

    std::optional<VideoFrame> frameAt(double seconds, QSize size, QString *error) override
    {
        if (!myInfo.hasVideo) {
            if (error)
                *error = myName + QStringLiteral(": the movie has no video");
            return std::nullopt;
        }
        if (myInfo.encrypted) {
            if (error)
                *error = myName + QStringLiteral(": the movie is protected and cannot be decoded");
            return std::nullopt;
        }
        if (!myDecoder) {
            if (!myDecodeError.isEmpty()) { // a decoder that failed once stays failed
                if (error)
                    *error = myDecodeError;
                return std::nullopt;
            }
            myDecoder = myInput ? VideoDecoder::open(std::move(myInput), &myDecodeError) : VideoDecoder::open(mySource, &myDecodeError);
            if (!myDecoder) {
                if (error)
                    *error = myDecodeError;
                return std::nullopt;
            }
            myDecoder->setDrainAfterSeek(true); // frames at a time are mostly asked out of order
        }
        if (!std::isfinite(seconds))
            seconds = 0;
        myDecoder->setOutputSize(size);
        QString why;
        const AVFrame *frame = myDecoder->frameAt(seconds, &why);
        if (!frame) {
            if (error)
                *error = why.isEmpty() ? myName + QStringLiteral(": no frame at %1 s").arg(seconds) : why;
            return std::nullopt;
        }
        VideoFrame image = myDecoder->convert(frame, size);
        if (image.isNull()) {
            if (error)
                *error = myName + QStringLiteral(": cannot convert the frame at %1 s").arg(seconds);
            return std::nullopt;
        }
        return image;
    }

    std::unique_ptr<FormatInput> takeUnreadInput() override { return myDecoder ? nullptr : std::move(myInput); }

private:
    // The attributes, in steps: each track, the duration, the main video track's size, rate and
    // count, interlacing, and protection that only the packets show.
    bool describe(FormatInput &input, QString *error)
    {
        myName = input.source().displayName();
        mySource = input.source();
        const AVStream *video = describeTracks(input.context(), input.stampRuns());
        if (video && showsNoneOfItsSamples(video)) {
            // Its decoder would drop every frame: no picture to serve, play or export.
            if (error)
                *error = myName + QStringLiteral(": the movie's edit list shows none of its frames (it gives them no time)");
            return false;
        }
        myInfo.durationSeconds = input.stampRuns() ? input.stampRuns()->length() : movieDuration(input.context());
        countUnindexedFrames(input);
        if (video) {
            describeMainVideo(input.context(), video);
            timeUntimedFrames(myInfo.tracks[video->index]);
        }
        detectInterlacing(input);
        scanForProtection(input);
        if (!myInfo.hasVideo && !myInfo.hasAudio) {
            if (error)
                *error = myName + QStringLiteral(": the file holds no video or sound that can be decoded");
            return false;
        }
        return true;
    }

    // Whether a sample table lists samples that its edit list leaves out, every one of them.
    static bool showsNoneOfItsSamples(const AVStream *stream)
    {
        AVStream *indexed = const_cast<AVStream *>(stream); // the index is only read
        const int entries = avformat_index_get_entries_count(indexed);
        for (int i = 0; i < entries; ++i)
            if (const AVIndexEntry *entry = avformat_index_get_entry(indexed, i); entry && !(entry->flags & AVINDEX_DISCARD_FRAME))
                return false;
        return entries > 0;
    }

    // Fills the track list; answers the main video stream (the largest decodable one).
    // A restarted recording's tracks last as long as its runs together.
    const AVStream *describeTracks(const AVFormatContext *context, const StampRuns *runs)
    {
        const AVStream *video = nullptr;
        const double origin = movieOrigin(context);
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVStream *stream = context->streams[i];
            const AVCodecParameters *p = stream->codecpar;
            MovieTrack track;
            track.index = int(i);
            track.kind = kindOf(p);
            track.codecName = QString::fromUtf8(avcodec_get_name(p->codec_id));
            if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
                track.duration = stream->duration * av_q2d(stream->time_base);
            if (stream->time_base.num == 1 && stream->time_base.den >= 1 && stream->time_base.den <= kMaxTimeScale)
                track.timeScale = stream->time_base.den;
            if (stream->start_time != AV_NOPTS_VALUE)
                track.rangeStart = std::max(0.0, stream->start_time * av_q2d(stream->time_base) - origin);
            if (runs && runs->stream(int(i)))
                track.duration = std::max(0.0, runs->length() - track.rangeStart);
            track.isEncrypted = streamIsEncrypted(stream);
            if (const AVDictionaryEntry *language = av_dict_get(stream->metadata, "language", nullptr, 0))
                track.language = QString::fromUtf8(language->value);
            const bool decodable = avcodec_find_decoder(p->codec_id) != nullptr;
            if (track.kind == MovieTrackKind::Video) {
                track.pixelSize = QSize(p->width, p->height);
                track.isCoverArt = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
                track.isInterlaced = hasTwoFields(p->field_order);
                countFrames(context, stream, track);
                if (!track.isCoverArt && decodable && p->width > 0 && p->height > 0) {
                    myInfo.hasVideo = true;
                    if (!video || int64_t(p->width) * p->height > int64_t(video->codecpar->width) * video->codecpar->height)
                        video = stream;
                }
            } else if (track.kind == MovieTrackKind::Sound) {
                track.sampleRate = p->sample_rate;
                track.channels = p->ch_layout.nb_channels;
                if (decodable && p->sample_rate > 0 && p->ch_layout.nb_channels > 0)
                    myInfo.hasAudio = true;
            }
            if (track.isEncrypted && (track.kind == MovieTrackKind::Video || track.kind == MovieTrackKind::Sound))
                myInfo.encrypted = true;
            myInfo.tracks.append(track);
        }
        return video;
    }

    // The container's duration, unless it is missing or longer than every one of its picture
    // and sound tracks (which all state theirs) by more than a rounding: then the tracks'.
    double movieDuration(const AVFormatContext *context) const
    {
        const double header = context->duration > 0 ? context->duration / double(AV_TIME_BASE) : 0.0;
        const bool sampleTables = isReadBy(context, "mov");
        const QHash<int, double> trackHeaders = sampleTables ? trackHeaderSeconds(mySource) : QHash<int, double>();
        double tracks = 0;
        bool anyTrack = false, everyTrackTimed = true;
        for (const MovieTrack &track : myInfo.tracks) {
            if ((track.kind != MovieTrackKind::Video && track.kind != MovieTrackKind::Sound) || track.isCoverArt)
                continue;
            anyTrack = true;
            if (track.duration > 0)
                tracks = std::max({tracks, track.rangeStart + track.duration,
                                   trackHeaders.value(context->streams[track.index]->id)});
            else
                everyTrackTimed = false;
        }
        everyTrackTimed = everyTrackTimed && anyTrack;
        double duration = header;
        if (duration <= 0 || (everyTrackTimed && duration > tracks + kHeaderDurationSlackSeconds))
            duration = tracks > 0 ? tracks : std::max(duration, 0.0);
        if (duration <= 0)
            for (const MovieTrack &track : myInfo.tracks)
                duration = std::max(duration, track.duration);
        return std::isfinite(duration) ? duration : 0.0;
    }

    // Frames whose headers give no durations at all (the movie's, the track's and every
    // sample's 0) still show: one after the other at the rate they claim, else a default one.
    void timeUntimedFrames(MovieTrack &track)
    {
        if (myInfo.durationSeconds > 0 || track.duration > 0 || track.frameCount <= 0)
            return;
        if (!(track.frameRate > 0))
            track.frameRate = kUntimedFramesPerSecond;
        track.duration = double(track.frameCount) / track.frameRate;
        myInfo.durationSeconds = track.duration;
        myInfo.frameRate = track.frameRate;
    }

    // A container's sample table counts the frames, as does an index that lists every frame.
    // Without either, countUnindexedFrames reads the packets; only where that is not possible
    // in time is the count the duration times the nominal rate (which a variable-rate stream
    // does not keep), marked as an estimate.
    void countFrames(const AVFormatContext *context, const AVStream *stream, MovieTrack &track) const
    {
        track.frameRate = nominalFrameRate(stream);
        if (stream->nb_frames > 0)
            setCountedFrames(track, std::min(stream->nb_frames, samplesHeld(context, stream)), track.duration);
        else if (const int64_t indexed = framesInIndex(stream); indexed > 0)
            setCountedFrames(track, indexed, track.duration);
        else
            setEstimatedFrames(track, track.duration);
    }

    // The rate of a counted stream is its frames over its duration where the nominal rate is
    // off by more than a rounding (a stream with gaps).
    static void setCountedFrames(MovieTrack &track, int64_t frames, double duration)
    {
        constexpr double kNominalRateTolerance = 0.01; // relative
        track.frameCount = frames;
        track.frameCountIsEstimate = false;
        if (duration > 0) {
            const double average = double(frames) / duration;
            if (!(std::abs(average - track.frameRate) <= track.frameRate * kNominalRateTolerance))
                track.frameRate = average;
        }
    }

    static void setEstimatedFrames(MovieTrack &track, double duration)
    {
        track.frameCountIsEstimate = true;
        track.frameCount = track.frameRate > 0 ? std::llround(duration * track.frameRate) : 0;
    }

    // The samples a track holds, as far as the container's sample table lists them (QuickTime's
    // and MPEG-4's index has one entry per sample; its time-to-sample table may claim more).
    static int64_t samplesHeld(const AVFormatContext *context, const AVStream *stream)
    {
        const int entries = avformat_index_get_entries_count(stream);
        const bool sampleTable = isReadBy(context, "mov");
        return sampleTable && entries > 0 ? entries : std::numeric_limits<int64_t>::max();
    }

    // An index that holds frames other than keyframes lists every frame (AVI's); one of
    // keyframes only (Matroska's cues) counts nothing.
    static int64_t framesInIndex(const AVStream *stream)
    {
        const int entries = avformat_index_get_entries_count(stream);
        for (int i = 0; i < entries; ++i)
            if (const AVIndexEntry *entry = avformat_index_get_entry(const_cast<AVStream *>(stream), i);
                entry && !(entry->flags & AVINDEX_KEYFRAME))
                return entries;
        return 0;
    }

    // One pass over the packets counts the frames of every video track the container does not
    // count, within a time limit; then the input is rewound.
    void countUnindexedFrames(FormatInput &input)
    {
        AVFormatContext *context = input.context();
        std::vector<int64_t> counts(context->nb_streams, -1);
        bool any = false;
        for (const MovieTrack &track : std::as_const(myInfo.tracks))
            if (track.kind == MovieTrackKind::Video && track.frameCountIsEstimate && !track.isCoverArt && !track.isEncrypted) {
                counts[std::size_t(track.index)] = 0;
                any = true;
            }
        if (!any)
            return;
        const auto limit = std::chrono::steady_clock::now() + frameScanTimeLimit();
        PacketPtr packet(av_packet_alloc());
        input.armDeadline();
        bool complete = false;
        for (int64_t read = 0;; ++read) {
            // The clock is read now and then: a packet takes a microsecond or so.
            if (read % kFrameScanClockInterval == 0 && std::chrono::steady_clock::now() > limit)
                break;
            const int status = av_read_frame(context, packet.get());
            if (status < 0) {
                complete = status == AVERROR_EOF && !(context->pb && context->pb->error < 0);
                break;
            }
            if (packet->stream_index >= 0 && std::size_t(packet->stream_index) < counts.size() && counts[std::size_t(packet->stream_index)] >= 0)
                ++counts[std::size_t(packet->stream_index)];
            av_packet_unref(packet.get());
        }
        rewind(input);
        if (!complete)
            return;
        for (MovieTrack &track : myInfo.tracks)
            if (counts[std::size_t(track.index)] > 0)
                setCountedFrames(track, counts[std::size_t(track.index)], track.duration > 0 ? track.duration : myInfo.durationSeconds);
    }

    static std::chrono::steady_clock::duration frameScanTimeLimit()
    {
        // Tests shorten the limit with this variable; nothing else sets it.
        bool ok = false;
        const double seconds = qEnvironmentVariable("SCENIRA_FRAME_SCAN_SECONDS").toDouble(&ok);
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(ok && seconds >= 0 && seconds < kFrameScanSeconds ? seconds : kFrameScanSeconds));
    }

    void describeMainVideo(AVFormatContext *context, const AVStream *video)
    {
        const AVCodecParameters *p = video->codecpar;
        myInfo.timeScale = myInfo.tracks[video->index].timeScale;
        double width = p->width;
        const AVRational sar = av_guess_sample_aspect_ratio(context, const_cast<AVStream *>(video), nullptr);
        if (sar.num > 0 && sar.den > 0)
            width = width * sar.num / sar.den;
        QSizeF size = fitWithinFrameDimension(QSizeF(std::round(width), p->height));
        if (const auto *matrix = reinterpret_cast<const int32_t *>(av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
            const double angle = av_display_rotation_get(matrix);
            if (std::isfinite(angle) && (std::lround(std::abs(angle) / 90.0) % 2) == 1)
                size.transpose();
        }
        myInfo.naturalSize = size;
        MovieTrack &track = myInfo.tracks[video->index];
        if (track.frameCountIsEstimate && track.duration <= 0 && track.frameRate > 0) // the movie's duration then
            track.frameCount = std::llround(myInfo.durationSeconds * track.frameRate);
        myInfo.frameRate = track.frameRate;
        myInfo.frameCount = track.frameCount;
        myInfo.frameCountIsEstimate = track.frameCountIsEstimate;
    }

    // A stream's field order says whether it is interlaced; where the reader leaves it unknown
    // (DV), the first decoded frame says.
    void detectInterlacing(FormatInput &input)
    {
        AVFormatContext *context = input.context();
        for (MovieTrack &track : myInfo.tracks) {
            const AVStream *stream = context->streams[track.index];
            if (track.kind == MovieTrackKind::Video && !track.isCoverArt && !track.isEncrypted
                && stream->codecpar->field_order == AV_FIELD_UNKNOWN)
                track.isInterlaced = firstFrameIsInterlaced(input, stream);
            if (track.kind == MovieTrackKind::Video && !track.isCoverArt && track.isInterlaced)
                myInfo.interlaced = true;
        }
    }

    static bool firstFrameIsInterlaced(FormatInput &input, const AVStream *stream)
    {
        constexpr int kProbePackets = 32;
        AVFormatContext *context = input.context();
        CodecPtr codec(openDecoder(input, stream, 1, nullptr));
        if (!codec)
            return false;
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        bool interlaced = false, decoded = false;
        input.armDeadline();
        for (int sent = 0; !decoded && sent < kProbePackets;) {
            if (av_read_frame(context, packet.get()) < 0) {
                avcodec_send_packet(codec.get(), nullptr);
                decoded = avcodec_receive_frame(codec.get(), frame.get()) >= 0;
                interlaced = decoded && frame->interlaced_frame;
                break;
            }
            if (packet->stream_index == stream->index) {
                ++sent;
                (void)!avcodec_send_packet(codec.get(), packet.get());
                if (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
                    decoded = true;
                    interlaced = frame->interlaced_frame;
                }
            }
            av_packet_unref(packet.get());
        }
        rewind(input);
        return interlaced;
    }

    static void rewind(FormatInput &input)
    {
        AVFormatContext *context = input.context();
        // A restarted recording's stamps recur in its later runs: back to the first byte.
        if (input.stampRuns() && context->nb_streams > 0)
            (void)!seekToStreamStart(context, context->streams[0]);
        else
            av_seek_frame(context, -1, context->start_time != AV_NOPTS_VALUE ? context->start_time : 0, AVSEEK_FLAG_BACKWARD);
    }

    // Protected samples that the headers do not announce show in the first packets.
    void scanForProtection(FormatInput &input)
    {
        if (myInfo.encrypted || (!myInfo.hasVideo && !myInfo.hasAudio))
            return;
        AVFormatContext *context = input.context();
        PacketPtr packet(av_packet_alloc());
        input.armDeadline();
        for (int i = 0; i < kEncryptionScanPackets && av_read_frame(context, packet.get()) >= 0; ++i) {
            const bool protectedPacket = av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr;
            av_packet_unref(packet.get());
            if (protectedPacket) {
                myInfo.encrypted = true;
                break;
            }
        }
        rewind(input);
    }

    QString myName;
    MediaSource mySource;
    std::unique_ptr<FormatInput> myInput; // handed to the decoder on the first frame request, or taken
    std::unique_ptr<VideoDecoder> myDecoder;
    QString myDecodeError;
};

bool startsLikePdf(const MediaSource &source)
{
    QByteArray head;
    if (source.isInMemory()) {
        head = source.bytes().left(1024);
    } else {
        QFile file(source.path());
        if (file.open(QIODevice::ReadOnly))
            head = file.read(1024);
    }
    return head.contains("%PDF-");
}

} // namespace

std::unique_ptr<MovieBackend> openMovieBackend(const MediaSource &source, QString *error)
{
    if (!source.isValid()) {
        if (error)
            *error = QStringLiteral("no movie source given");
        return nullptr;
    }
    // Nothing but a regular file is opened: a FIFO or a device would block the reader for ever.
    if (!source.isInMemory()) {
        if (const QString reason = notRegularFileReason(source.path()); !reason.isEmpty()) {
            if (error)
                *error = source.displayName() + QStringLiteral(": ") + reason;
            return nullptr;
        }
    }
    if (startsLikePdf(source))
        return openPdfMovie(source, error);
    return ContainerMovie::open(source, error);
}

struct LoadJob {
    MediaSource source;
    std::unique_ptr<MovieBackend> backend;
    QString error;
    Movie *owner = nullptr;           // touched on the main thread only
    std::atomic<bool> abandoned{false}; // the movie went away while it loaded
};

} // namespace media

Movie::Movie(const MediaSource &source) : mySource(source) {}

Movie::~Movie()
{
    if (myJob) {
        myJob->owner = nullptr;
        myJob->abandoned = true;
    }
}


std::unique_ptr<Movie> Movie::open(const MediaSource &source, Error *error)
{
    QString why;
    auto backend = media::openMovieBackend(source, &why);
    if (!backend) {
        setMediaError(error, openFailureCode(source), why);
        return nullptr;
    }
    std::unique_ptr<Movie> movie(new Movie(source));
    movie->myBackend = std::move(backend);
    movie->myLoadState = MovieLoadState::Complete;
    return movie;
}

std::unique_ptr<Movie> Movie::openFile(const QString &path, Error *error)
{
    return open(MediaSource::fromPath(path), error);
}

std::unique_ptr<Movie> Movie::openUrl(const QUrl &url, Error *error)
{
    const MediaSource source = MediaSource::fromUrl(url, error);
    if (!source.isValid())
        return nullptr;
    return open(source, error);
}

std::unique_ptr<Movie> Movie::openData(const QByteArray &bytes, const QString &name, Error *error)
{
    return open(MediaSource::fromBytes(bytes, name), error);
}

std::unique_ptr<Movie> Movie::openAsync(const MediaSource &source)
{
    std::unique_ptr<Movie> movie(new Movie(source));
    auto job = std::make_shared<media::LoadJob>();
    job->source = source;
    job->owner = movie.get();
    movie->myJob = job;
    QThreadPool::globalInstance()->start([job] {
        job->backend = media::openMovieBackend(job->source, &job->error);
        // A movie dropped while it loaded gives its decoder back here, not whenever (or, at exit,
        // whether) the main thread gets to the notice.
        if (job->abandoned) {
            job->backend.reset();
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [job] {
                if (job->owner)
                    job->owner->finishLoading(*job);
            },
            Qt::QueuedConnection);
    });
    return movie;
}

void Movie::finishLoading(media::LoadJob &job)
{
    myJob.reset(); // keeps job alive: the caller holds a reference
    job.owner = nullptr;
    if (job.backend) {
        myBackend = std::move(job.backend);
        myLoadState = MovieLoadState::Complete;
    } else {
        myError = mediaError(openFailureCode(job.source), job.error);
        myLoadState = MovieLoadState::Error;
    }
    emit loadStateChanged(myLoadState);
    emit didLoad();
}

std::unique_ptr<Movie> Movie::copy(Error *error) const
{
    return open(mySource, error);
}

namespace {
const media::MovieInfo &emptyInfo()
{
    static const media::MovieInfo info;
    return info;
}
} // namespace

const media::MovieInfo &Movie::info() const { return myBackend ? myBackend->info() : emptyInfo(); }

bool Movie::isPdf() const { return myBackend && myBackend->isPdf(); }
int32_t Movie::timeScale() const { return info().timeScale; }
MediaTime Movie::duration() const { return MediaTime::fromSeconds(info().durationSeconds, info().timeScale); }
QSizeF Movie::naturalSize() const { return info().naturalSize; }
bool Movie::hasVideo() const { return info().hasVideo; }
bool Movie::hasAudio() const { return info().hasAudio; }
const QList<MovieTrack> &Movie::tracks() const { return info().tracks; }
double Movie::frameRate() const { return info().frameRate; }
int64_t Movie::frameCount() const { return info().frameCount; }
bool Movie::frameCountIsEstimate() const { return info().frameCountIsEstimate; }
bool Movie::isInterlaced() const { return info().interlaced; }
bool Movie::isEncrypted() const { return info().encrypted; }
MediaTime Movie::posterTime() const { return MediaTime{0, info().timeScale}; }

std::optional<VideoFrame> Movie::frameImageAtTime(double seconds, QSize size, Error *error)
{
    if (!myBackend) {
        setMediaError(error, ResultCode::InvalidMovie,
                      mySource.displayName() + (myLoadState == MovieLoadState::Loading ? QStringLiteral(": the movie is still loading")
                                                                                       : QStringLiteral(": the movie could not be opened")));
        return std::nullopt;
    }
    QString why;
    auto frame = myBackend->frameAt(seconds, size, &why);
    if (!frame)
        setMediaError(error, ResultCode::InvalidMovie, why);
    return frame;
}

std::unique_ptr<FrameLookahead> Movie::makeFrameLookahead()
{
    std::unique_ptr<media::FormatInput> unread = myBackend ? myBackend->takeUnreadInput() : nullptr;
    return std::unique_ptr<FrameLookahead>(new FrameLookahead(mySource, std::move(unread)));
}

std::optional<VideoFrame> Movie::frameImageAtTime(MediaTime time, QSize size, Error *error)
{
    return frameImageAtTime(time.seconds(), size, error);
}

std::optional<VideoFrame> Movie::posterFrame(QSize size, Error *error)
{
    return frameImageAtTime(posterTime(), size, error);
}

std::optional<SoundBuffer> Movie::extractSound(double start, double duration, int sampleRate, int channels, Error *error) const
{
    if (!myBackend || !myBackend->info().hasAudio) {
        setMediaError(error, ResultCode::InvalidMovie, mySource.displayName() + QStringLiteral(": the movie has no sound"));
        return std::nullopt;
    }
    return tq::extractSound(mySource, start, duration, sampleRate, channels, error);
}

} // namespace tq
