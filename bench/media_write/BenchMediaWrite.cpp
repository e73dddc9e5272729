// Benchmark of making movies: an H.264 export of generated 1920 × 1080 frames with mixed sound,
// timed against the ffmpeg program encoding the same raw frames and sound with the same encoder
// settings, and the mixdown of eight sound tracks with volume envelopes on one core.
//
// Arguments: --frames N (default 600 at 30 fps, in all), --rounds R (default 5), --mix-seconds S
// (default 60). The sound sources
// are 16-bit PCM at 48 kHz; the mixdown is timed at that rate and resampled to 44.1 kHz.
#include "bench/support/Quick.h"
#include "Platform/Media/Composition.h"
#include "Platform/Media/ExportComponent.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/TweenAtoms.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace tq;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr int kDistinctFrames = 24;   // cycled: generating 600 full frames would dominate the run
constexpr int kMixRate = 48000;

void print(const char *name, double value) { std::printf("%s: %.3f\n", name, value); }

[[noreturn]] void die(const QString &text)
{
    std::fprintf(stderr, "bench_media_write: %s\n", qPrintable(text));
    std::exit(1);
}

[[noreturn]] void die(const Error &error) { die(error.localizedDescription()); }

// A tone with a slow tremolo, so that the encoders see sound that changes.
class ToneSource : public ExportSoundSource {
public:
    ToneSource(double seconds, int rate, double hz) : myRate(rate), myFrames(int64_t(seconds * rate)), myHz(hz) {}
    int sampleRate() const override { return myRate; }
    int channelCount() const override { return 2; }
    MediaTime duration() const override { return {myFrames, myRate}; }
    bool readSound(int64_t start, int count, float *out, Error *) override
    {
        for (int i = 0; i < count; ++i) {
            const double t = double(start + i) / myRate;
            const float v = start + i < myFrames ? float(0.4 * std::sin(2 * M_PI * myHz * t) * (0.75 + 0.25 * std::sin(t))) : 0.f;
            out[2 * i] = v;
            out[2 * i + 1] = -v;
        }
        return true;
    }

private:
    int myRate;
    int64_t myFrames;
    double myHz;
};

// A sound-only QuickTime movie with 16-bit PCM: the kind of clip whose sound the mixer copies.
QString writeToneMovie(const QString &path, double seconds, double hz)
{
    auto component = ExportComponentRegistry::open({kMovieExportComponentType, fourCharCode("MooV"), 0, 0, 0});
    ExportSettings s = component->settings();
    s.videoEnabled = false;
    s.soundFormat = kSoundFormatPCM;
    s.sampleRate = kMixRate;
    Error error;
    if (component->setSettingsFromAtomContainer(s.toAtomContainer(), &error) != ResultCode::NoError ||
        component->addSoundDataSource(std::make_shared<ToneSource>(seconds, kMixRate, hz), &error) != ResultCode::NoError)
        die(error);
    if (component->exportFromProceduresToFile(path) != ResultCode::NoError)
        die(component->lastError().localizedDescription());
    return path;
}

// The envelope as the mixer builds it: the volume every 0.1 s, × 255, as a list tween.
AtomContainer envelope(double seconds, int32_t timeScale, int phase)
{
    AtomContainer tween, list;
    AtomContainer::Atom entry;
    int16_t result = AddTweenEntryAtom(&tween, AtomContainer::Root, 1, kListTweenType, 0, int32_t(seconds * timeScale), 0,
                                       100 << 16, std::nullopt, &entry);
    if (!result)
        result = list.insertChild(AtomContainer::Root, kListDataTypeAtomType, 1, 1, bigEndian32(1));
    if (!result)
        result = list.insertChild(AtomContainer::Root, kListElementTypeAtomType, 1, 1, "pcid");
    const int count = std::max(1, int(seconds * 10));
    for (int n = 1; n <= count && n < 32767 && !result; ++n) {
        const double v = 0.5 + 0.5 * std::sin(n * 0.05 + phase);
        result = list.insertChild(AtomContainer::Root, kListElementAtomType, n, int16_t(n), bigEndian16(uint16_t(v * 255)));
    }
    if (!result)
        result = AddTweenDataAtom(&tween, entry, 1, 0, nullptr, &list, 0, nullptr);
    if (result)
        die(QStringLiteral("the envelope cannot be built (error %1)").arg(result));
    return tween;
}

void addTracks(Composition &composition, const std::vector<QString> &files, double seconds)
{
    for (size_t i = 0; i < files.size(); ++i) {
        const auto movie = Movie::openFile(files[i]);
        if (!movie)
            die(QStringLiteral("cannot open %1").arg(files[i]));
        int sound = -1;
        for (const MovieTrack &t : movie->tracks())
            if (t.kind == MovieTrackKind::Sound)
                sound = t.index;
        CompositionTrack *track = composition.addTrackWithContentsOfTrack(
            *movie, sound, {0, 600}, MediaTime::fromSeconds(seconds, 600));
        track->setVolume(0.5f);
        if (!track->setVolumeTween(envelope(seconds, composition.timeScale(), int(i))))
            die(QStringLiteral("envelope refused"));
    }
    composition.setDuration(MediaTime::fromSeconds(seconds, 600));
}

// Frames in the byte order a, r, g, b: a moving gradient over fixed noise, so that the encoder
// has detail and motion to work on.
std::vector<std::vector<uint8_t>> makeFrames()
{
    std::vector<uint8_t> noise(size_t(kWidth) * kHeight);
    uint32_t seed = 12345;
    for (auto &n : noise) {
        seed = seed * 1664525u + 1013904223u;
        n = uint8_t(seed >> 27);   // 0..31
    }
    std::vector<std::vector<uint8_t>> frames(kDistinctFrames, std::vector<uint8_t>(size_t(kWidth) * kHeight * 4));
    for (int f = 0; f < kDistinctFrames; ++f) {
        uint8_t *p = frames[size_t(f)].data();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x, p += 4) {
                const int shifted = (x + 8 * f) % kWidth;
                const uint8_t n = noise[size_t(y) * kWidth + size_t(shifted)];
                p[0] = 255;
                p[1] = uint8_t(((x + 6 * f) * 255 / kWidth + n) & 0xff);
                p[2] = uint8_t((y * 255 / kHeight + n) & 0xff);
                p[3] = uint8_t(((x + y + 12 * f) / 8 + n) & 0xff);
            }
    }
    return frames;
}

double exportSeconds(const QString &path, const std::vector<std::vector<uint8_t>> &frames, int frameCount,
                     const Composition &sound)
{
    auto component = ExportComponentRegistry::open(ExportComponentRegistry::defaultDescription());
    ExportSettings s = component->settings();
    s.frameRate = kFps;
    Error error;
    if (component->setSettingsFromAtomContainer(s.toAtomContainer(), &error) != ResultCode::NoError)
        die(error);
    ExportImageDescription description;
    description.width = kWidth;
    description.height = kHeight;
    description.rowBytes = 4 * kWidth;
    description.dataSize = int64_t(description.rowBytes) * kHeight;
    const MediaTime duration{int64_t(frameCount) * 600 / kFps, 600};
    const int16_t addedVideo = component->addVideoDataSource(
        600,
        [&](FourCharCode property, void *value) -> int16_t {
            if (property != kVideoPropertyDuration)
                return ResultCode::ParameterError;
            *static_cast<MediaTime *>(value) = duration;
            return ResultCode::NoError;
        },
        [&](ExportFrameRequest &r) -> int16_t {
            const int64_t index = r.requestedTime * kFps / r.sourceTimeScale;
            r.actualTime = r.requestedTime;
            r.data = frames[size_t(index % kDistinctFrames)].data();
            r.dataSize = description.dataSize;
            r.description = &description;
            r.descriptionType = fourCharCode("vide");
            r.actualSampleCount = 1;
            return ResultCode::NoError;
        }, &error);
    if (addedVideo != ResultCode::NoError || component->addSoundDataSource(sound.soundSource(kMixRate, 2), &error) != ResultCode::NoError)
        die(error);
    QElapsedTimer timer;
    timer.start();
    if (component->exportFromProceduresToFile(path) != ResultCode::NoError)
        die(component->lastError().localizedDescription());
    return timer.nsecsElapsed() / 1e9;
}

// The same frames and the same (already mixed) sound as raw files that ffmpeg reads from the
// page cache: its fastest way in.
void writeRawInputs(const QTemporaryDir &dir, const std::vector<std::vector<uint8_t>> &frames, const SoundBuffer &mix)
{
    QFile raw(dir.filePath("frames.argb"));
    if (!raw.open(QIODevice::WriteOnly))
        die(QStringLiteral("cannot write raw frames"));
    for (const auto &f : frames)
        raw.write(reinterpret_cast<const char *>(f.data()), qint64(f.size()));
    QFile sound(dir.filePath("mix.f32"));
    if (!sound.open(QIODevice::WriteOnly))
        die(QStringLiteral("cannot write raw sound"));
    sound.write(reinterpret_cast<const char *>(mix.samples.data()), qint64(mix.samples.size() * sizeof(float)));
}

double ffmpegSeconds(const QString &ffmpeg, const QTemporaryDir &dir, int frameCount)
{
    // The settings of the MPEG-4 component: libx264 veryfast at CRF 23 in 4:2:0, bicubic
    // conversion, AAC at 160 kbit/s, 48 kHz stereo; threads as the encoder chooses.
    const QStringList arguments = {
        "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        "-f", "rawvideo", "-pix_fmt", "argb", "-s", QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
        "-framerate", QString::number(kFps), "-stream_loop", "-1", "-i", dir.filePath("frames.argb"),
        "-f", "f32le", "-ar", QString::number(kMixRate), "-ac", "2", "-i", dir.filePath("mix.f32"),
        // The movie's length for both streams: a frame count would stop the sound short of it.
        "-map", "0:v", "-map", "1:a", "-t", QString::number(double(frameCount) / kFps, 'f', 6),
        "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-sws_flags", "bicubic",
        "-c:a", "aac", "-b:a", "160k", "-ar", QString::number(kMixRate), "-ac", "2",
        dir.filePath("ffmpeg.mp4")};
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(ffmpeg, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        die(QStringLiteral("ffmpeg failed"));
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int frameCount = benchSize(600, 30);
    int rounds = benchSize(5, 1);
    double mixSeconds = benchSize(60.0, 2.0);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--frames")
            frameCount = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--rounds")
            rounds = std::clamp(args[i + 1].toInt(), 1, 20);
        else if (args[i] == "--mix-seconds")
            mixSeconds = std::max(1.0, args[i + 1].toDouble());
    }
    const double exportSecondsOfSound = double(frameCount) / kFps;

    QTemporaryDir dir;
    if (!dir.isValid())
        die(QStringLiteral("no temporary folder"));
    std::vector<QString> files;
    for (int i = 0; i < 8; ++i)
        files.push_back(writeToneMovie(dir.filePath(QStringLiteral("tone%1.mov").arg(i)), std::max(mixSeconds, exportSecondsOfSound),
                                       220.0 * (i + 1) / 2));

    // Mixdown: eight tracks with envelopes, rendered on one core; at the sources' rate, and
    // resampled to 44.1 kHz.
    print("mixdown_tracks", 8);
    for (const int rate : {kMixRate, 44100}) {
        Composition composition;
        addTracks(composition, files, mixSeconds);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        cpu_set_t all;
        sched_getaffinity(0, sizeof all, &all);
        sched_setaffinity(0, sizeof one, &one);
        // The best of three: the machine is shared, and the figure is of the mixdown alone.
        double seconds = 1e9;
        for (int run = 0; run < benchSize(3, 1); ++run) {
            QElapsedTimer timer;
            timer.start();
            Error error;
            const auto mix = composition.renderSound({0, 600}, MediaTime::fromSeconds(mixSeconds, 600), rate, 2, &error);
            seconds = std::min(seconds, timer.nsecsElapsed() / 1e9);
            if (!mix)
                die(error);
        }
        sched_setaffinity(0, sizeof all, &all);
        if (rate == kMixRate) {
            print("mixdown_seconds", seconds);
            print("mixdown_realtime_x", mixSeconds / seconds);
        } else {
            print("mixdown_resampled_realtime_x", mixSeconds / seconds);
        }
    }

    // Export against ffmpeg: four of the tracks mixed for the length of the movie. The frames
    // go in rounds that alternate who runs first, so that both meet the same load of a shared
    // machine; the figure is the median of the rounds' ratios.
    const int perRound = std::max(1, frameCount / rounds);
    const std::vector<std::vector<uint8_t>> frames = makeFrames();
    Composition sound;
    addTracks(sound, {files.begin(), files.begin() + 4}, double(perRound) / kFps);
    Error error;
    const auto mix = sound.renderSound({0, 600}, sound.duration(), kMixRate, 2, &error);
    if (!mix)
        die(error);
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (!ffmpeg.isEmpty())
        writeRawInputs(dir, frames, *mix);
    else
        std::fprintf(stderr, "bench_media_write: ffmpeg is not installed; no comparison\n");
    double ours = 0, theirs = 0;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double mine = 0, other = 0;
        if (round % 2 == 1 && !ffmpeg.isEmpty())
            other = ffmpegSeconds(ffmpeg, dir, perRound);
        mine = exportSeconds(dir.filePath("export.mp4"), frames, perRound, sound);
        if (round % 2 == 0 && !ffmpeg.isEmpty())
            other = ffmpegSeconds(ffmpeg, dir, perRound);
        ours += mine;
        theirs += other;
        if (other > 0)
            ratios.push_back(mine / other);
    }
    // Both sides must have written the same movie: as many seconds of sound as of picture.
    auto soundSeconds = [&](const QString &path) {
        Error why;
        auto movie = Movie::openFile(path, &why);
        if (!movie)
            die(why);
        for (const MovieTrack &track : movie->tracks())
            if (track.kind == MovieTrackKind::Sound)
                return track.duration;
        die(path + QStringLiteral(" has no sound"));
    };
    const double movieSeconds = double(perRound) / kFps;
    print("export_sound_seconds", soundSeconds(dir.filePath("export.mp4")));
    if (!ffmpeg.isEmpty())
        print("ffmpeg_sound_seconds", soundSeconds(dir.filePath("ffmpeg.mp4")));
    print("export_movie_seconds", movieSeconds);
    print("export_frames", double(perRound) * rounds);
    print("export_rounds", rounds);
    print("export_seconds", ours);
    print("export_fps", perRound * rounds / ours);
    if (ratios.empty())
        return 0;
    std::sort(ratios.begin(), ratios.end());
    print("ffmpeg_seconds", theirs);
    print("export_vs_ffmpeg", ratios.size() % 2 ? ratios[ratios.size() / 2]
                                                : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2);
    return 0;
}
