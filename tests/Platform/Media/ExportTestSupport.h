/*
 * Feeds exports with computed media and reports what ended up in the file. Picture and tone values
 * are worked out from the position asked for, so the tests need no media files. The frame source
 * hands out two callbacks that share its fields: one answers properties, the other fills a buffer
 * and logs the requested time. The tone is a sound source object that the component reads in
 * blocks. After the export, the read-back collects stream parameters, packet counts and chapters
 * into plain structs that stay at their defaults where nothing was found.
 */
#pragma once
// Sources and a read-back for the export tests: frames and sound made on the fly, and what
// libavformat finds in the written file.
#include "Platform/Media/ExportComponent.h"

#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tq::test {

struct StreamFacts {
    bool present = false;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    AVRational frameRate{0, 1};       // average: frames over the duration
    AVRational realFrameRate{0, 1};   // the frames' own spacing
    int64_t packets = 0;
    int sampleRate = 0, channels = 0;
    double duration = 0;   // seconds, of this stream
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

struct MovieFacts {
    // Set only once the stream information has been read; until then the other fields mean
    // nothing.
    bool opened = false;
    double duration = 0;
    StreamFacts video, sound;
    std::vector<std::pair<double, QString>> chapters;   // start in seconds, title
    double lastChapterEnd = 0;
    int streamCount = 0;
};

// Describes the first video and the first sound stream, and counts their packets by reading the
// file through. Failure to open or probe is reported through the opened flag, so callers check
// that first.
inline MovieFacts readMovie(const QString &path)
{
    MovieFacts facts;
    AVFormatContext *format = nullptr;
    // On failure libavformat frees the context itself, so there is nothing to close here, unlike
    // after the next call.
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return facts;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return facts;
    }
    facts.opened = true;
    facts.streamCount = int(format->nb_streams);
    // An unknown duration is a negative marker value in libavformat, which becomes 0 here.
    facts.duration = format->duration > 0 ? format->duration / double(AV_TIME_BASE) : 0;
    int videoIndex = -1, soundIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream *st = format->streams[i];
        // Cover art shows up as a video stream and could otherwise take the place of the real one.
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        StreamFacts *f = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? &facts.video
                         : st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? &facts.sound : nullptr;
        // Later streams of the same kind are skipped, so their packets are not counted either.
        if (!f || f->present)
            continue;
        f->present = true;
        (f == &facts.video ? videoIndex : soundIndex) = int(i);
        f->codec = st->codecpar->codec_id;
        f->width = st->codecpar->width;
        f->height = st->codecpar->height;
        f->frameRate = st->avg_frame_rate;
        f->realFrameRate = st->r_frame_rate;
        f->sampleRate = st->codecpar->sample_rate;
        f->channels = st->codecpar->ch_layout.nb_channels;
        // Ticks times the time base: 2400 ticks of 1/600 make 4.0 s.
        f->duration = st->duration > 0 ? st->duration * av_q2d(st->time_base) : 0;
        f->matrix = st->codecpar->color_space;
        f->primaries = st->codecpar->color_primaries;
        f->transfer = st->codecpar->color_trc;
        f->range = st->codecpar->color_range;
    }
    AVPacket *packet = av_packet_alloc();
    // A read error ends the loop just as the end of the file does, so a damaged file shows up as a
    // lower count.
    while (av_read_frame(format, packet) >= 0) {
        // An index still at -1 matches no packet, so a missing stream keeps a count of 0.
        if (packet->stream_index == videoIndex)
            ++facts.video.packets;
        else if (packet->stream_index == soundIndex)
            ++facts.sound.packets;
        // The one packet is reused, so its data is released before the next read.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVChapter *chapter = format->chapters[i];
        const AVDictionaryEntry *title = av_dict_get(chapter->metadata, "title", nullptr, 0);
        facts.chapters.push_back({chapter->start * av_q2d(chapter->time_base), title ? QString::fromUtf8(title->value) : QString()});
        // Overwritten on each pass, which leaves the end of the last chapter listed.
        facts.lastChapterEnd = chapter->end * av_q2d(chapter->time_base);
    }
    avformat_close_input(&format);
    return facts;
}

// A sine tone, optionally failing from a given frame on (a source that disappears).
class ToneSource : public ExportSoundSource {
public:
    // The length is cut to whole sample frames: 1.5 s at 44100 Hz gives 66150.
    ToneSource(double seconds, int rate = 44100, int channels = 2, double frequency = 440, float amplitude = 0.5f)
        : myRate(rate), myChannels(channels), myFrames(int64_t(seconds * rate)), myFrequency(frequency), myAmplitude(amplitude) {}
    int sampleRate() const override { return myRate; }
    int channelCount() const override { return myChannels; }
    MediaTime duration() const override { return {myFrames, myRate}; }
    // Fills count frames of interleaved samples, so out must hold count times the channel count.
    bool readSound(int64_t start, int count, float *out, Error *error) override
    {
        // A block that reaches past the limit fails as a whole. With failFrom at 44100, a block
        // ending exactly there still succeeds, while one from 43008 with 2048 frames ends at 45056
        // and fails.
        if (failFrom >= 0 && start + count > failFrom) {
            setMediaError(error, ResultCode::FileNotFound, QStringLiteral("the movie file went away"));
            return false;
        }
        for (int i = 0; i < count; ++i) {
            // The phase comes from the absolute position, so blocks join without a jump whatever
            // their size or order. Past the end the tone turns to silence rather than an error.
            const float v = start + i < myFrames ? myAmplitude * float(std::sin(2 * M_PI * myFrequency * double(start + i) / myRate)) : 0.f;
            for (int ch = 0; ch < myChannels; ++ch)
                out[i * myChannels + ch] = v;
        }
        return true;
    }
    int64_t failFrom = -1;

private:
    int myRate, myChannels;
    int64_t myFrames;
    double myFrequency;
    float myAmplitude;
};

// Frames of a given size whose colour changes with time; remembers the times asked for.
struct FrameSource {
    int width = 64, height = 48;
    double seconds = 1.0;
    // 16.16 fixed point; 0 or less makes the property callback refuse the question.
    int32_t frameRateFixed = 25 << 16;
    // Only served frames are logged, so the size is also the index of the next frame, which the
    // two triggers below compare with.
    std::vector<int64_t> requested;
    // The component gets a pointer into this buffer, and the next request overwrites it.
    std::vector<uint8_t> pixels;
    ExportImageDescription description;
    int cancelAtFrame = -1;
    int endAtFrame = -1;
    int32_t durationPerSample = 0;   // as answered with each frame

    ExportVideoPropertyProc propertyProc()
    {
        // Captures this object's address, as the data callback does, so the source must stay in
        // place during the export.
        return [this](FourCharCode property, void *value) -> int16_t {
            if (property == kVideoPropertyDuration) {
                *static_cast<MediaTime *>(value) = MediaTime::fromSeconds(seconds, 600);
                return 0;
            }
            if (property == kVideoPropertyFrameRate && frameRateFixed > 0) {
                *static_cast<int32_t *>(value) = frameRateFixed;
                return 0;
            }
            return ResultCode::ParameterError;
        };
    }
    ExportVideoDataProc dataProc()
    {
        return [this](ExportFrameRequest &r) -> int16_t {
            // Checked before the request is logged: with 12, twelve frames are served and the
            // thirteenth call is refused.
            if (cancelAtFrame >= 0 && int(requested.size()) == cancelAtFrame)
                return ResultCode::UserCancelled;
            if (endAtFrame >= 0 && int(requested.size()) == endAtFrame)
                return ResultCode::EndOfFile;
            requested.push_back(r.requestedTime);
            description.width = width;
            description.height = height;
            description.rowBytes = 4 * width;
            description.dataSize = int64_t(description.rowBytes) * height;
            pixels.assign(size_t(description.dataSize), 0);
            // Repeats every 256 time units; a request at 1001 gives 233.
            const uint8_t shade = uint8_t(r.requestedTime % 256);
            for (size_t i = 0; i < pixels.size(); i += 4) {
                pixels[i] = 255;
                pixels[i + 1] = shade;
                // Varies with the pixel's index, so a frame is not one flat colour.
                pixels[i + 2] = uint8_t(i / 4 % 200);
                pixels[i + 3] = 80;
            }
            r.actualTime = r.requestedTime;
            // Taken after the buffer was resized, since resizing may move it.
            r.data = pixels.data();
            r.dataSize = description.dataSize;
            r.description = &description;
            r.descriptionType = fourCharCode("vide");
            r.actualSampleCount = 1;
            r.durationPerSample = durationPerSample;
            return 0;
        };
    }
};

// The array type accepts a literal of exactly four characters plus its terminator, so a subtype of
// the wrong length does not compile.
inline std::unique_ptr<ExportComponent> openComponent(const char (&subtype)[5])
{
    return ExportComponentRegistry::open({kMovieExportComponentType, fourCharCode(subtype), 0, 0, 0});
}

} // namespace tq::test
