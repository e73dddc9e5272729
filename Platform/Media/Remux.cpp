/*
 * Copies a movie's packets into a new file without decoding them and gives that file a chapter
 * list of its own. The source is opened and the output's streams and chapters are built in memory
 * first; only then is the destination opened and the header, packets and trailer written, in that
 * order. One RemuxRun holds the FFmpeg objects throughout, so an early return frees them. Once the
 * header has been tried, failures are gathered in a code and a text, and a single exit closes and
 * removes the unfinished file.
 */
#include "Platform/Media/Remux.h"

#include "Platform/Media/DecoderSupport.h"
#include "Platform/Media/ResultCodes.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace tq {

namespace {

struct RemuxRun {
    std::unique_ptr<media::FormatInput> reader;
    AVFormatContext *input = nullptr; // the reader's
    AVFormatContext *output = nullptr;
    AVPacket *packet = nullptr;
    bool outputOpen = false;
    ~RemuxRun()
    {
        // The I/O handle hangs on the output context, and freeing the context does not close it,
        // so it is closed first.
        if (outputOpen)
            avio_closep(&output->pb);
        avformat_free_context(output);
        av_packet_free(&packet);
    }
};

int16_t failWith(Error *error, int16_t code, const QString &text)
{
    setMediaError(error, code, text);
    return code;
}

} // namespace

namespace {

// Picture, sound and subtitles are copied; data tracks (the old chapter track among them) are
// not, so that chapters are never written twice. Answers the output stream of each input stream
// (-1: not copied), or none when out of memory.
std::optional<std::vector<int>> addStreams(RemuxRun &run)
{
    std::vector<int> streamMap(run.input->nb_streams, -1);
    for (unsigned i = 0; i < run.input->nb_streams; ++i) {
        const AVStream *in = run.input->streams[i];
        const AVMediaType type = in->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        if (in->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        AVStream *out = avformat_new_stream(run.output, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
            return std::nullopt;
        // Zero lets the muxer pick the tag its own container uses; one carried over from the
        // source may be refused when the header is written.
        out->codecpar->codec_tag = 0;
        // Only a hint: writing the header may settle on another time base, which is why packets
        // are rescaled later rather than passed on as they are.
        out->time_base = in->time_base;
        out->avg_frame_rate = in->avg_frame_rate;
        out->sample_aspect_ratio = in->sample_aspect_ratio;
        out->disposition = in->disposition;
        // A track's language and name go with it, or the copy is not made.
        if (av_dict_copy(&out->metadata, in->metadata, 0) < 0)
            return std::nullopt;
        // Output indexes close up over skipped streams: video, data, sound gives 0, -1, 1.
        streamMap[i] = out->index;
    }
    return streamMap;
}

// Chapters in order of their start; each ends at the next start, the last at the movie's end.
// False when out of memory.
bool addChapters(RemuxRun &run, const std::vector<Chapter> &chapters)
{
    std::vector<Chapter> sorted = chapters;
    // Starts may have different time scales, so they are compared by cross-multiplying: 1500/600
    // against 2/1 becomes 1500 < 1200, which is false, so the 2 s chapter comes first. This holds
    // only for positive scales, which the caller has checked.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Chapter &a, const Chapter &b) {
        return a.start.value * int64_t(b.start.timeScale) < b.start.value * int64_t(a.start.timeScale);
    });
    // An unknown duration comes as a negative number and becomes 0, which keeps every chapter.
    // Otherwise those that start at or after the end are dropped: in a 10 s movie a start of
    // 6000/600 rescales to 10,000,000, which is not below the end.
    const int64_t movieEnd = run.input->duration > 0 ? run.input->duration : 0;   // AV_TIME_BASE units
    std::vector<Chapter> kept;
    for (const Chapter &chapter : sorted)
        if (movieEnd == 0 || av_rescale(chapter.start.value, AV_TIME_BASE, chapter.start.timeScale) < movieEnd)
            kept.push_back(chapter);
    for (size_t i = 0; i < kept.size(); ++i) {
        AVChapter *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        // On success the output context owns the chapter and frees it later; on failure the array
        // is left as it was and the chapter is still ours to free.
        if (!chapter || av_dynarray_add_nofree(&run.output->chapters, reinterpret_cast<int *>(&run.output->nb_chapters), chapter) < 0) {
            av_free(chapter);
            return false;
        }
        const AVRational base{1, kept[i].start.timeScale};
        chapter->id = int64_t(i + 1);
        chapter->time_base = base;
        chapter->start = kept[i].start.value;
        // The end is counted in this chapter's own units: a next start of 5/2 under a scale of 600
        // gives 1500. The last chapter lasts at least one tick, which also covers a movie of
        // unknown length.
        chapter->end = i + 1 < kept.size()
                           ? av_rescale(kept[i + 1].start.value, kept[i].start.timeScale, kept[i + 1].start.timeScale)
                           : std::max(chapter->start + 1, av_rescale_q(movieEnd, AV_TIME_BASE_Q, base));
        if (av_dict_set(&chapter->metadata, "title", kept[i].title.toUtf8().constData(), 0) < 0)
            return false;   // a chapter without its name
    }
    return true;
}

} // namespace

[[nodiscard]] int16_t remuxMovieWithChapters(const QString &source, const QString &destination,
                               const std::vector<Chapter> &chapters, Error *error, const RemuxProgress &progress)
{
    // Opening the destination empties it, so a source at the same path would be lost before it
    // could be copied.
    if (source.isEmpty() || destination.isEmpty() || QFileInfo(source).absoluteFilePath() == QFileInfo(destination).absoluteFilePath())
        return failWith(error, ResultCode::ParameterError, QStringLiteral("A movie cannot be copied onto itself."));
    for (const Chapter &chapter : chapters)
        if (chapter.start.timeScale <= 0 || chapter.start.value < 0)
            return failWith(error, ResultCode::ParameterError,
                            QStringLiteral("The chapter “%1” has no usable start time.").arg(chapter.title));

    RemuxRun run;
    // Opened as every movie is (plain files, probed before any header is read, under a deadline),
    // and copied only when it is of the movie formats the exporter writes.
    QString why;
    run.reader = media::FormatInput::open(MediaSource::fromPath(source), &why);
    if (!run.reader)
        return failWith(error, ResultCode::FileNotFound, QStringLiteral("The movie “%1” cannot be opened: %2").arg(source, why));
    run.input = run.reader->context();
    if (!media::isReadBy(run.input, "mov"))
        return failWith(error, ResultCode::FileNotFound,
                        QStringLiteral("The movie “%1” cannot be opened: it is not a QuickTime or MPEG-4 movie.").arg(source));
    int result = 0;

    const QByteArray outputPath = QFile::encodeName(destination);
    // Chooses the muxer from the file name alone; nothing is written to disk yet, so the returns
    // before avio_open have no file to remove.
    result = avformat_alloc_output_context2(&run.output, nullptr, nullptr, outputPath.constData());
    if (result < 0 || !run.output)
        return failWith(error, ResultCode::ParameterError,
                        QStringLiteral("No movie format is known for “%1”.").arg(destination));
    if (av_dict_copy(&run.output->metadata, run.input->metadata, 0) < 0)
        return failWith(error, ResultCode::OutOfMemory, QStringLiteral("Out of memory while copying the movie."));

    const std::optional<std::vector<int>> streamMap = addStreams(run);
    if (!streamMap)
        return failWith(error, ResultCode::OutOfMemory, QStringLiteral("Out of memory while copying the movie."));
    if (run.output->nb_streams == 0)
        return failWith(error, ResultCode::InvalidMovie, QStringLiteral("The movie “%1” has nothing to copy.").arg(source));
    if (!addChapters(run, chapters))
        return failWith(error, ResultCode::OutOfMemory, QStringLiteral("Out of memory while adding chapters."));

    result = avio_open(&run.output->pb, outputPath.constData(), AVIO_FLAG_WRITE);
    if (result == AVERROR(EBUSY) || result == AVERROR(ETXTBSY))
        return failWith(error, ResultCode::FileBusy,
                        QStringLiteral("The file “%1” is busy: %2").arg(destination, media::avErrorText(result)));
    if (result < 0)
        return failWith(error, ResultCode::IOError,
                        QStringLiteral("The file “%1” cannot be written: %2").arg(destination, media::avErrorText(result)));
    run.outputOpen = true;
    AVDictionary *muxerOptions = nullptr;
    const QByteArray muxer = run.output->oformat->name;
    // The index in front, where players look first; a movie without it is still whole: an option
    // that could not be set only leaves the index at the end.
    if (muxer == "mov" || muxer == "mp4" || muxer == "ipod")
        (void)av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
    result = avformat_write_header(run.output, &muxerOptions);
    av_dict_free(&muxerOptions);

    run.packet = av_packet_alloc();
    int16_t code = ResultCode::NoError;
    QString text;
    // From here a failure sets code instead of returning, which skips the loop and the trailer but
    // still reaches the closing and removal below.
    if (result < 0 || !run.packet) {
        code = ResultCode::IOError;
        text = QStringLiteral("The movie “%1” cannot be started: %2").arg(destination, media::avErrorText(result));
    }
    // Progress goes by the packets' place in the source file, told every few packets.
    constexpr int kPacketsPerProgress = 64;
    const int64_t sourceSize = run.input->pb ? avio_size(run.input->pb) : 0;
    int packetsRead = 0;
    while (code == ResultCode::NoError) {
        run.reader->armDeadline(); // a deadline for each read, not for the whole copy
        if ((result = av_read_frame(run.input, run.packet)) < 0)
            break;
        if (progress && ++packetsRead % kPacketsPerProgress == 0) {
            // The share is 0 when the file size or the packet's place is unknown; a packet at byte
            // 50,000,000 of 200,000,000 tells 0.25.
            const double fraction = sourceSize > 0 && run.packet->pos >= 0 ? double(run.packet->pos) / double(sourceSize) : 0.0;
            if (!progress(std::clamp(fraction, 0.0, 1.0))) {
                code = ResultCode::UserCancelled;
                text = QStringLiteral("Copying the movie “%1” was cancelled.").arg(source);
                av_packet_unref(run.packet);
                break;
            }
        }
        const int target = run.packet->stream_index < int(streamMap->size()) ? (*streamMap)[size_t(run.packet->stream_index)] : -1;
        if (target >= 0) {
            // Must come before stream_index is replaced, since the source's time base is found by
            // the old index. A stamp of 1001 in 1/30000 s becomes 3003 in 1/90000 s.
            av_packet_rescale_ts(run.packet, run.input->streams[run.packet->stream_index]->time_base,
                                 run.output->streams[target]->time_base);
            run.packet->stream_index = target;
            run.packet->pos = -1;
            // Takes over the packet's data even when it fails and leaves the packet blank, so the
            // unref below then does nothing; that one is for packets that were not copied.
            const int written = av_interleaved_write_frame(run.output, run.packet);
            if (written < 0) {
                code = ResultCode::IOError;
                text = QStringLiteral("The movie “%1” could not be written: %2").arg(destination, media::avErrorText(written));
            }
        }
        av_packet_unref(run.packet);
    }
    // Without a code set, the loop ended because a read failed; the end of the file is the one
    // such result that counts as success.
    if (code == ResultCode::NoError && result != AVERROR_EOF) {
        code = ResultCode::InvalidMovie;
        text = QStringLiteral("The movie “%1” could not be read to its end: %2").arg(source, media::avErrorText(result));
    }
    // Writes the index, and with faststart moves it to the front, so the file must still be open
    // here.
    if (code == ResultCode::NoError && (result = av_write_trailer(run.output)) < 0) {
        code = ResultCode::IOError;
        text = QStringLiteral("The movie “%1” could not be finished: %2").arg(destination, media::avErrorText(result));
    }
    avio_closep(&run.output->pb);
    run.outputOpen = false;
    // A packet's place is where it begins, so the loop need not reach 1. The answer is ignored
    // because the copy is already done.
    if (code == ResultCode::NoError && progress)
        progress(1.0);
    if (code != ResultCode::NoError) {
        QFile::remove(destination);
        return failWith(error, code, text);
    }
    return ResultCode::NoError;
}

} // namespace tq
