#include "Platform/Media/DecoderSupport.h"

#include "Platform/Base/FileAdditions.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <cstring>

extern "C" {
#include <libavutil/encryption_info.h>
#include <libavutil/opt.h>
}

namespace tq::media {

namespace {

// Containers of movies and sound. Left out on purpose: playlists and indirections (hls, concat,
// ffmetadata, dash), every image demuxer (image2, *_pipe, gif, ...), text and subtitle formats,
// raw elementary streams that probe loosely, and anything that opens further URLs.
constexpr std::array kAcceptedDemuxers = {
    "mov", "mp4", "m4a", "3gp", "3g2", "mj2", "matroska", "webm", "avi", "mpegts", "mpeg", "flv",
    "asf", "ogg", "wav", "w64", "mp3", "aac", "flac", "aiff", "caf", "au", "ac3", "eac3", "dv",
    "mxf", "amr", "nut", "wv", "ape", "dts", "truehd", "mlp", "tta", "voc",
};

constexpr int kIoBufferSize = 64 * 1024;
// A movie with more tracks than are read is counted up to this many, to say how many it has.
constexpr int kMaxTrackCount = 4096;

} // namespace

QSizeF fitWithinFrameDimension(QSizeF size)
{
    const double longer = std::max(size.width(), size.height());
    if (!(longer > kMaxFrameDimension))
        return size;
    const double factor = kMaxFrameDimension / longer;
    return QSizeF(std::clamp(std::round(size.width() * factor), 1.0, double(kMaxFrameDimension)),
                  std::clamp(std::round(size.height() * factor), 1.0, double(kMaxFrameDimension)));
}

QString avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

bool isAcceptedDemuxer(const char *names)
{
    if (!names)
        return false;
    const QList<QByteArray> parts = QByteArray(names).split(',');
    for (const QByteArray &part : parts)
        for (const char *accepted : kAcceptedDemuxers)
            if (part == accepted)
                return true;
    return false;
}

bool isReadBy(const AVFormatContext *context, const char *name)
{
    return context && context->iformat && QByteArray(context->iformat->name).split(',').contains(name);
}

QString FormatInput::describe(const QString &what) const
{
    return mySource.displayName() + QStringLiteral(": ") + what;
}

int FormatInput::interrupt(void *opaque)
{
    return static_cast<FormatInput *>(opaque)->deadlinePassed() ? 1 : 0;
}

int FormatInput::readPacket(void *opaque, uint8_t *buffer, int size)
{
    auto *self = static_cast<FormatInput *>(opaque);
    const QByteArray &bytes = self->mySource.bytes();
    const int64_t left = int64_t(bytes.size()) - self->myPosition;
    if (left <= 0)
        return AVERROR_EOF;
    const int count = int(std::min<int64_t>(left, size));
    std::memcpy(buffer, bytes.constData() + self->myPosition, size_t(count));
    self->myPosition += count;
    return count;
}

int64_t FormatInput::seek(void *opaque, int64_t offset, int whence)
{
    auto *self = static_cast<FormatInput *>(opaque);
    const int64_t size = self->mySource.bytes().size();
    whence &= ~AVSEEK_FORCE;
    int64_t target;
    switch (whence) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = self->myPosition + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (target < 0 || target > size)
        return AVERROR(EINVAL);
    self->myPosition = target;
    return target;
}

FormatInput::~FormatInput()
{
    if (myContext)
        avformat_close_input(&myContext);
    if (myIo) {
        if (myIoIsMemory) {
            av_freep(&myIo->buffer);
            avio_context_free(&myIo);
        } else {
            avio_closep(&myIo);
        }
    }
}

void quietFFmpegLog()
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

namespace {
std::mutex gOpensLock;
QHash<QString, int> gOpens; // by path
} // namespace

int FormatInput::opensOf(const QString &path)
{
    const std::lock_guard guard(gOpensLock);
    return gOpens.value(path);
}

std::unique_ptr<FormatInput> FormatInput::open(const MediaSource &source, QString *error)
{
    quietFFmpegLog();
    if (source.isValid() && !source.isInMemory()) {
        const std::lock_guard guard(gOpensLock);
        ++gOpens[source.path()];
    }
    std::unique_ptr<FormatInput> input(new FormatInput);
    input->mySource = source;
    input->armDeadline();
    const QString failure = !source.isValid() ? QStringLiteral("no media source") : input->openReader();
    const QString why = !failure.isEmpty() ? failure : input->openContainer();
    if (!why.isEmpty()) {
        if (error)
            *error = source.displayName() + QStringLiteral(": ") + why;
        return nullptr;
    }
    input->readStampRuns();
    return input;
}

namespace {
// Runs already read, by file (its path, size and change time), so that the packets of a long
// recording are read once however often it is opened.
struct RunsKey {
    QString path;
    qint64 size;
    qint64 changed;
    bool operator==(const RunsKey &) const = default;
};
size_t qHash(const RunsKey &key, size_t seed = 0) { return qHashMulti(seed, key.path, key.size, key.changed); }
std::mutex gRunsLock;
QHash<RunsKey, std::shared_ptr<const StampRuns>> gRuns;
constexpr qsizetype kMaxRememberedRuns = 64;

// Whether a container's own index (a fragmented MP4's samples, in file order) has stamps that
// jump back: only then are its packets' stamps worth reading.
bool indexJumpsBack(const AVFormatContext *context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream *stream = context->streams[i];
        const int64_t back = int64_t(StampRuns::kRestartSeconds / av_q2d(stream->time_base));
        const int count = avformat_index_get_entries_count(stream);
        int64_t highest = INT64_MIN;
        for (int e = 0; e < count; ++e) {
            const AVIndexEntry *entry = avformat_index_get_entry(stream, e);
            if (highest != INT64_MIN && entry->timestamp < highest - back)
                return true;
            highest = std::max(highest, entry->timestamp);
        }
    }
    return false;
}
} // namespace

void FormatInput::readStampRuns()
{
    const bool transport = isReadBy(myContext, "mpegts");
    if (!transport && !(isReadBy(myContext, "mov") && indexJumpsBack(myContext)))
        return;
    std::optional<RunsKey> key;
    if (!mySource.isInMemory()) {
        const QFileInfo info(mySource.path());
        key = RunsKey{info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch()};
        const std::lock_guard guard(gRunsLock);
        if (const auto found = gRuns.constFind(*key); found != gRuns.constEnd()) {
            myRuns = *found;
            myCurrentRuns.assign(myContext->nb_streams, 0);
            return;
        }
    }
    // A file too long to read within the deadline is remembered as read by its stamps, so that
    // no later open of it waits the deadline out again.
    myRuns = StampRuns::read(myContext, *this);
    myCurrentRuns.assign(myContext->nb_streams, 0);
    // Back to the first packet for the decoders, which read on from where open leaves them.
    for (unsigned i = 0; i < myContext->nb_streams; ++i)
        myContext->streams[i]->discard = AVDISCARD_DEFAULT;
    if (transport)
        (void)!av_seek_frame(myContext, -1, 0, AVSEEK_FLAG_BYTE);
    else
        (void)!av_seek_frame(myContext, -1, myContext->start_time != AV_NOPTS_VALUE ? myContext->start_time : 0, AVSEEK_FLAG_BACKWARD);
    armDeadline();
    if (key) {
        const std::lock_guard guard(gRunsLock);
        if (gRuns.size() >= kMaxRememberedRuns)
            gRuns.clear();
        gRuns.insert(*key, myRuns);
    }
}

const StampRuns::Stream *StampRuns::stream(int index) const
{
    return index >= 0 && size_t(index) < myStreams.size() && !myStreams[size_t(index)].runStarts.empty()
               ? &myStreams[size_t(index)] : nullptr;
}

std::shared_ptr<const StampRuns> StampRuns::read(AVFormatContext *context, FormatInput &input)
{
    // Per stream, its runs as the packets come: where each begins, its first stamp and its end.
    struct Run {
        int64_t pos = -1;
        int64_t first = INT64_MAX, end = INT64_MIN, highest = INT64_MIN;
    };
    struct Entry {
        int64_t stamp, pos;
    };
    const unsigned streams = context->nb_streams;
    std::vector<std::vector<Run>> runs(streams);
    std::vector<std::vector<std::vector<Entry>>> entries(streams);
    std::vector<int64_t> spacing(streams), back(streams);
    for (unsigned i = 0; i < streams; ++i) {
        spacing[i] = int64_t(kEntrySpacingSeconds / av_q2d(context->streams[i]->time_base));
        back[i] = int64_t(kRestartSeconds / av_q2d(context->streams[i]->time_base));
    }
    const auto wanted = [&](unsigned i) {
        const AVStream *stream = context->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
    };
    PacketPtr packet(av_packet_alloc());
    input.armDeadline();
    struct Seen {
        int64_t stamp, order, duration, pos;
        bool key;
    };
    // A run of its own starts where the stamps jump back, or where it is asked for.
    const auto take = [&](unsigned i, const Seen &seen, bool ownRun = false) {
        std::vector<Run> &own = runs[i];
        if (own.empty() || ownRun || (own.back().highest != INT64_MIN && seen.order < own.back().highest - back[i])) {
            own.push_back({});
            entries[i].emplace_back();
        }
        Run &run = own.back();
        if (run.pos < 0 && seen.pos >= 0)
            run.pos = seen.pos;
        run.first = std::min(run.first, seen.stamp);
        run.end = std::max(run.end, seen.stamp + std::max<int64_t>(0, seen.duration));
        run.highest = std::max(run.highest, seen.order);
        std::vector<Entry> &points = entries[i].back();
        if (seen.key && seen.pos >= 0 && (points.empty() || seen.stamp - points.back().stamp >= spacing[i]))
            points.push_back({seen.stamp, seen.pos});
    };
    // Packets stamped far ahead of their stream are judged by the packet after them, as the
    // sound decoder judges a lone stamp: when that goes on from the packets before, they are
    // damage. A lone packet then joins no run (the decoders place it); several (a fragment
    // stamped ahead) are a run of their own, which follows the run before by its samples, and
    // the packets after them carry on in a run after it. Packets ahead are judged within
    // kMaxDamagedSeconds of stamps; more is a gap in the stamps, kept.
    constexpr double kMaxDamagedSeconds = 30.0;
    std::vector<std::vector<Seen>> ahead(streams);
    bool damaged = false; // a run of damage: every stream then follows its own samples
    const auto keepAhead = [&](unsigned i) {
        for (const Seen &held : std::exchange(ahead[i], {}))
            take(i, held);
    };
    while (av_read_frame(context, packet.get()) >= 0) {
        const unsigned i = unsigned(packet->stream_index);
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t order = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (i < streams && wanted(i) && stamp != AV_NOPTS_VALUE) {
            const Seen seen{stamp, order, packet->duration, packet->pos, (packet->flags & AV_PKT_FLAG_KEY) != 0};
            const auto highest = [&] { return runs[i].empty() ? INT64_MIN : runs[i].back().highest; };
            std::vector<Seen> &held = ahead[i];
            const double base = av_q2d(context->streams[i]->time_base);
            if (!held.empty() && order < held.front().order - back[i] && order <= highest() + back[i]) {
                damaged = damaged || held.size() > 1;
                if (held.size() > 1)
                    for (size_t k = 0; k < held.size(); ++k)
                        take(i, held[k], k == 0);
                take(i, seen, held.size() > 1);
                held.clear();
            } else if (!held.empty() && order >= held.front().order - back[i]
                       && (order - held.front().order) * base <= kMaxDamagedSeconds) {
                held.push_back(seen);
            } else {
                keepAhead(i);
                if (highest() != INT64_MIN && order > highest() + back[i])
                    held.push_back(seen);
                else
                    take(i, seen);
            }
        }
        av_packet_unref(packet.get());
        if (input.deadlinePassed())
            break;
    }
    for (unsigned i = 0; i < streams; ++i)
        keepAhead(i);
    if (input.deadlinePassed())
        return nullptr; // too long to read at open: the stamps are read as they stand
    // Streams that agree on their runs restarted together: the movie's runs span the streams'
    // own, one after the other. A stream that restarted alone (the picture running on), and
    // every stream of a movie with damaged runs, goes on by its own samples: each of its runs
    // follows the one before it.
    size_t count = 0, most = 0;
    bool agree = true;
    for (unsigned i = 0; i < streams; ++i) {
        if (runs[i].empty())
            continue;
        if (count != 0 && runs[i].size() != count)
            agree = false;
        count = runs[i].size();
        most = std::max(most, runs[i].size());
    }
    if (most < 2)
        return nullptr;
    for (unsigned i = 0; i < streams; ++i)
        for (size_t k = 1; k < runs[i].size(); ++k)
            if (runs[i][k].pos <= runs[i][k - 1].pos)
                return nullptr; // runs told apart by their bytes must lie one after the other
    const double origin = movieOrigin(context);
    // Where each run starts and ends in stream seconds: the movie's (all streams), or each
    // stream's own.
    const auto spans = [&](const std::vector<unsigned> &members, size_t runCount) {
        std::vector<double> starts(runCount, HUGE_VAL), ends(runCount, -HUGE_VAL);
        for (unsigned i : members)
            for (size_t k = 0; k < runs[i].size(); ++k) {
                const double base = av_q2d(context->streams[i]->time_base);
                starts[k] = std::min(starts[k], runs[i][k].first * base);
                ends[k] = std::max(ends[k], runs[i][k].end * base);
            }
        return std::make_pair(starts, ends);
    };
    auto result = std::make_shared<StampRuns>();
    result->myStreams.resize(streams);
    const auto place = [&](const std::vector<unsigned> &members, size_t runCount) {
        auto [starts, ends] = spans(members, runCount);
        // The first run keeps its stamps; each later one starts where the one before ends.
        double at = starts[0] - origin;
        std::vector<double> movieStarts(runCount);
        for (size_t k = 0; k < runCount; ++k) {
            movieStarts[k] = at;
            at += std::max(0.0, ends[k] - starts[k]);
        }
        result->myLength = std::max(result->myLength, at);
        for (unsigned i : members) {
            Stream &stream = result->myStreams[i];
            const double base = av_q2d(context->streams[i]->time_base);
            for (size_t k = 0; k < runs[i].size(); ++k) {
                const int64_t shift = k == 0 ? 0 : std::llround((movieStarts[k] + origin - starts[k]) / base);
                stream.runStarts.push_back(runs[i][k].pos);
                stream.shifts.push_back(shift);
                for (const Entry &entry : entries[i][k])
                    stream.entries.push_back({entry.stamp + shift, entry.pos, int(k)});
            }
        }
    };
    std::vector<unsigned> withRuns;
    for (unsigned i = 0; i < streams; ++i)
        if (!runs[i].empty())
            withRuns.push_back(i);
    if (agree && !damaged) {
        place(withRuns, count);
    } else {
        for (unsigned i : withRuns)
            place({i}, runs[i].size());
    }
    return result;
}

int &FormatInput::currentRun(int streamIndex) const
{
    // Transport streams may add streams as they are read.
    if (size_t(streamIndex) >= myCurrentRuns.size())
        myCurrentRuns.resize(size_t(streamIndex) + 1, 0);
    return myCurrentRuns[size_t(streamIndex)];
}

void FormatInput::continueStamps(AVPacket *packet) const
{
    const StampRuns::Stream *stream = myRuns ? myRuns->stream(packet->stream_index) : nullptr;
    if (!stream)
        return;
    int &current = currentRun(packet->stream_index);
    if (packet->pos >= 0) {
        const auto after = std::upper_bound(stream->runStarts.begin() + 1, stream->runStarts.end(), packet->pos);
        current = int(after - stream->runStarts.begin()) - 1;
    }
    const int64_t shift = stream->shifts[size_t(current)];
    // MPEG-4's reader marks the samples of a later run stamped before what it has read as ones to
    // skip; they are the restarted recording's own.
    if (current > 0)
        packet->flags &= ~AV_PKT_FLAG_DISCARD;
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += shift;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += shift;
}

int FormatInput::seekStream(const AVStream *stream, int64_t target, int flags) const
{
    const StampRuns::Stream *runs = myRuns ? myRuns->stream(stream->index) : nullptr;
    if (!runs)
        return av_seek_frame(myContext, stream->index, target, flags);
    if (isReadBy(myContext, "mpegts")) {
        // By byte, to the last keyframe at or before the time on the movie's clock.
        const auto after = std::upper_bound(runs->entries.begin(), runs->entries.end(), target,
                                            [](int64_t t, const StampRuns::EntryPoint &e) { return t < e.stamp; });
        if (after == runs->entries.begin())
            return seekToStreamStart(myContext, stream);
        const StampRuns::EntryPoint &entry = *(after - 1);
        currentRun(stream->index) = entry.run;
        return av_seek_frame(myContext, -1, entry.pos, AVSEEK_FLAG_BYTE);
    }
    // A container that seeks by its index only, which the restart leaves out of order: from the
    // start, the decoders reading on to the time.
    currentRun(stream->index) = 0;
    return seekToStreamStart(myContext, stream);
}

QString FormatInput::openReader()
{
    if (mySource.isInMemory()) {
        if (mySource.bytes().isEmpty())
            return QStringLiteral("the movie data is empty");
        auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
        myIo = avio_alloc_context(buffer, kIoBufferSize, 0, this, &FormatInput::readPacket, nullptr, &FormatInput::seek);
        if (!myIo) {
            av_free(buffer);
            return QStringLiteral("out of memory");
        }
        myIoIsMemory = true;
        return {};
    }
    const QFileInfo info(mySource.path());
    if (const QString reason = notRegularFileReason(mySource.path()); !reason.isEmpty())
        return reason;
    if (info.size() == 0)
        return QStringLiteral("the file is empty");
    AVDictionary *ioOptions = nullptr;
    // Without its whitelist the file is not opened.
    if (av_dict_set(&ioOptions, "protocol_whitelist", "file", 0) < 0) {
        av_dict_free(&ioOptions);
        return QStringLiteral("out of memory");
    }
    // "file:" keeps a colon in the file name from being read as a protocol.
    const QByteArray url = "file:" + info.absoluteFilePath().toUtf8();
    const AVIOInterruptCB interruptCallback{&FormatInput::interrupt, this};
    const int status = avio_open2(&myIo, url.constData(), AVIO_FLAG_READ, &interruptCallback, &ioOptions);
    av_dict_free(&ioOptions);
    return status < 0 ? QStringLiteral("cannot read the file (%1)").arg(avErrorText(status)) : QString();
}

QString FormatInput::openContainer()
{
    // Probe first and refuse anything outside the accepted demuxers before its header is read:
    // a playlist demuxer would already open other files while reading its header.
    const QByteArray probeName = mySource.displayName().toUtf8();
    const AVInputFormat *format = nullptr;
    const int probed = av_probe_input_buffer2(myIo, &format, probeName.constData(), nullptr, 0, 0);
    if (probed < 0 || !format)
        return QStringLiteral("unknown or unsupported movie format");
    if (!isAcceptedDemuxer(format->name))
        return QStringLiteral("not a movie or sound file (format \"%1\")").arg(QString::fromUtf8(format->name));

    myContext = avformat_alloc_context();
    if (!myContext)
        return QStringLiteral("out of memory");
    myContext->pb = myIo;
    myContext->flags |= AVFMT_FLAG_CUSTOM_IO;
    myContext->interrupt_callback = AVIOInterruptCB{&FormatInput::interrupt, this};

    // Nested opens (references inside a container) may only reach local files, and from
    // in-memory bytes nothing at all.
    AVDictionary *options = nullptr;
    // Opened only with every limit in place.
    if (av_dict_set(&options, "protocol_whitelist", mySource.isInMemory() ? "none" : "file", 0) < 0 ||
        av_dict_set_int(&options, "max_streams", kMaxTracks, 0) < 0 || av_dict_set(&options, "probesize", "10000000", 0) < 0 ||
        av_dict_set(&options, "analyzeduration", "10000000", 0) < 0) {
        av_dict_free(&options);
        return QStringLiteral("out of memory");
    }
    armDeadline();
    const int status = avformat_open_input(&myContext, probeName.constData(), format, &options);
    av_dict_free(&options);
    if (status < 0) { // avformat_open_input frees the context on failure
        // A demuxer that meets a track past the limit answers "out of memory": the count says why.
        if (status == AVERROR(ENOMEM)) {
            const int tracks = countTracks(format, probeName);
            if (tracks > kMaxTrackCount)
                return QStringLiteral("the movie has more than %1 tracks; at most %2 are read").arg(kMaxTrackCount).arg(kMaxTracks);
            if (tracks > kMaxTracks)
                return QStringLiteral("the movie has %1 tracks; at most %2 are read").arg(tracks).arg(kMaxTracks);
        }
        return QStringLiteral("cannot read the movie (%1)").arg(avErrorText(status));
    }
    return readStreamInfo();
}

int FormatInput::countTracks(const AVInputFormat *format, const QByteArray &name)
{
    if (avio_seek(myIo, 0, SEEK_SET) < 0)
        return -1;
    AVFormatContext *counting = avformat_alloc_context();
    if (!counting)
        return -1;
    counting->pb = myIo;
    counting->flags |= AVFMT_FLAG_CUSTOM_IO;
    counting->interrupt_callback = AVIOInterruptCB{&FormatInput::interrupt, this};
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", mySource.isInMemory() ? "none" : "file", 0);
    av_dict_set_int(&options, "max_streams", kMaxTrackCount, 0);
    armDeadline();
    const int status = avformat_open_input(&counting, name.constData(), format, &options);
    av_dict_free(&options);
    if (status < 0)
        return status == AVERROR(ENOMEM) ? kMaxTrackCount + 1 : -1;
    const int tracks = int(counting->nb_streams);
    avformat_close_input(&counting);
    return tracks;
}

QString FormatInput::readStreamInfo()
{
    // Stream information, with every probing decoder under the same pixel limit, and sizes
    // checked before and after (probing may learn a stream's real size).
    auto checkSizes = [this] {
        for (unsigned i = 0; i < myContext->nb_streams; ++i)
            if (const QString problem = checkFrameSize(myContext->streams[i]->codecpar); !problem.isEmpty())
                return problem;
        return QString();
    };
    if (const QString problem = checkSizes(); !problem.isEmpty())
        return problem;
    const unsigned streamCount = myContext->nb_streams;
    std::vector<AVDictionary *> streamOptions(streamCount, nullptr);
    for (unsigned i = 0; i < streamCount; ++i) {
        av_dict_set_int(&streamOptions[i], "max_pixels", kMaxFramePixels, 0);
        av_dict_set(&streamOptions[i], "threads", "1", 0);
    }
    armDeadline();
    const int status = avformat_find_stream_info(myContext, streamCount ? streamOptions.data() : nullptr);
    for (AVDictionary *&d : streamOptions)
        av_dict_free(&d);
    if (status < 0)
        return QStringLiteral("cannot read the movie's streams (%1)").arg(avErrorText(status));
    if (deadlinePassed())
        return QStringLiteral("reading the movie took too long");
    return checkSizes();
}

double movieOrigin(const AVFormatContext *context)
{
    double origin = 0;
    bool found = false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            || stream->start_time == AV_NOPTS_VALUE)
            continue;
        const double start = stream->start_time * av_q2d(stream->time_base);
        if (std::isfinite(start) && (!found || start < origin)) {
            origin = start;
            found = true;
        }
    }
    if (!found && context->start_time != AV_NOPTS_VALUE)
        origin = context->start_time / double(AV_TIME_BASE);
    return origin;
}

int seekToStreamStart(AVFormatContext *context, const AVStream *stream)
{
    if ((isReadBy(context, "mpegts") || isReadBy(context, "mpeg")) && av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) >= 0)
        return 0;
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const int status = av_seek_frame(context, stream->index, start, AVSEEK_FLAG_BACKWARD);
    return status >= 0 ? status : av_seek_frame(context, stream->index, start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
}

double nominalFrameRate(const AVStream *stream)
{
    constexpr double kMaxFramesPerSecond = 1000.0;
    for (AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate})
        if (rate.num > 0 && rate.den > 0 && av_q2d(rate) <= kMaxFramesPerSecond)
            return av_q2d(rate);
    return 0;
}

bool hasUntimedFrames(const AVStream *stream)
{
    AVStream *indexed = const_cast<AVStream *>(stream); // the index is only read
    const int entries = avformat_index_get_entries_count(indexed);
    if (entries < 2)
        return false;
    const AVIndexEntry *first = avformat_index_get_entry(indexed, 0);
    const AVIndexEntry *last = avformat_index_get_entry(indexed, entries - 1);
    return first && last && first->timestamp == last->timestamp;
}

QString checkFrameSize(const AVCodecParameters *parameters)
{
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO)
        return {};
    const int w = parameters->width, h = parameters->height;
    if (w < 0 || h < 0 || w > kMaxFrameDimension || h > kMaxFrameDimension || int64_t(w) * h > kMaxFramePixels)
        return QStringLiteral("the movie claims a frame size of %1 x %2, larger than supported").arg(w).arg(h);
    return {};
}

AVCodecContext *openDecoder(const FormatInput &input, const AVStream *stream, int threads, QString *error)
{
    const AVCodecParameters *parameters = stream->codecpar;
    const QString sizeProblem = checkFrameSize(parameters);
    if (!sizeProblem.isEmpty()) {
        if (error)
            *error = input.describe(sizeProblem);
        return nullptr;
    }
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
        if (error)
            *error = input.describe(QStringLiteral("no decoder for the codec \"%1\"").arg(QString::fromUtf8(avcodec_get_name(parameters->codec_id))));
        return nullptr;
    }
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context || avcodec_parameters_to_context(context, parameters) < 0) {
        avcodec_free_context(&context);
        if (error)
            *error = input.describe(QStringLiteral("cannot set up the decoder"));
        return nullptr;
    }
    context->pkt_timebase = stream->time_base;
    AVDictionary *options = nullptr;
    av_dict_set_int(&options, "max_pixels", kMaxFramePixels, 0);
    av_dict_set_int(&options, "threads", threads, 0);
    const int status = avcodec_open2(context, codec, &options);
    av_dict_free(&options);
    if (status < 0) {
        avcodec_free_context(&context);
        if (error)
            *error = input.describe(QStringLiteral("cannot open the decoder (%1)").arg(avErrorText(status)));
        return nullptr;
    }
    return context;
}

namespace {

bool endsBeforeItsIndex(AVFormatContext *context, AVStream *stream)
{
    const int count = avformat_index_get_entries_count(stream);
    const AVIndexEntry *last = count > 0 ? avformat_index_get_entry(stream, count - 1) : nullptr;
    const int64_t size = context->pb ? avio_size(context->pb) : -1;
    return last && size > 0 && last->pos >= 0 && last->size > 0 && last->pos + last->size > size;
}

} // namespace

PacketRead readStreamPacket(const FormatInput &input, AVStream *stream, AVPacket *packet, QString *error)
{
    for (;;) {
        const int status = av_read_frame(input.context(), packet);
        if (status < 0) {
            // Demuxers answer the end of the data as the end of the file even when the reader
            // failed under them (it keeps its own error) or the file stops before samples that
            // its index lists.
            const AVIOContext *io = input.context()->pb;
            const int ioError = io && io->error < 0 && io->error != AVERROR_EOF ? io->error : 0;
            if (status == AVERROR_EOF && ioError == 0 && !endsBeforeItsIndex(input.context(), stream))
                return PacketRead::Ended;
            if (error) {
                const QString why = input.deadlinePassed() ? QStringLiteral("reading the movie took too long")
                                    : status == AVERROR_EOF && ioError == 0
                                        ? QStringLiteral("the movie cannot be read past this point (the file is cut short)")
                                        : QStringLiteral("the movie cannot be read past this point (%1)")
                                              .arg(avErrorText(ioError ? ioError : status));
                *error = input.describe(why);
            }
            return PacketRead::Failed;
        }
        if (packet->stream_index != stream->index) {
            av_packet_unref(packet);
            continue;
        }
        input.continueStamps(packet);
        if (av_packet_get_side_data(packet, AV_PKT_DATA_ENCRYPTION_INFO, nullptr)) {
            av_packet_unref(packet);
            if (error)
                *error = input.describe(QStringLiteral("the movie is protected and cannot be decoded"));
            return PacketRead::Protected;
        }
        return PacketRead::Got;
    }
}

bool streamIsEncrypted(const AVStream *stream)
{
    size_t size = 0;
    if (av_stream_get_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, &size))
        return true;
    const uint32_t tag = stream->codecpar->codec_tag;
    return tag == MKTAG('e', 'n', 'c', 'v') || tag == MKTAG('e', 'n', 'c', 'a') || tag == MKTAG('d', 'r', 'm', 'i')
           || tag == MKTAG('d', 'r', 'm', 's');
}

} // namespace tq::media
