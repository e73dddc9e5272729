// mixer_vs_mixdown: four clips of 20 s (48 kHz stereo tones), each fading in, holding and
// fading down through "movieVolume" keyframes, placed 2 s apart on four tracks. The mixer fills
// an export movie (a processed copy per clip: the volume tween rendered into a temporary
// MPEG-4 file) and that movie's sound is rendered; the mixdown puts the same ranges straight
// into a composition with the same volume tweens and renders it. Best of three each, the sides
// in turn; the error says how far the mixer's sound lies from the mixdown's.
#include "MixerBench.h"
#include "bench/support/Quick.h"

#include "Classes/model/TQAudioMixer.h"
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Platform/Media/Composition.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace tq;

namespace {

constexpr int kRate = 48000;
constexpr int kClips = 4;
constexpr double kClipSeconds = 20;
// Shorter than a clip, so the clips overlap: they start at 0, 2, 4 and 6 s and end at 20, 22, 24
// and 26 s, and from 6 s to 20 s all four sound at once.
constexpr double kClipSpacing = 2;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_model: %s\n", qPrintable(why));
    std::exit(1);
}

// A 16-bit stereo WAV file of a tone.
QString writeTone(const QString &path, double hz)
{
    const int frames = int(kClipSeconds * kRate);
    // Four bytes a frame, one 16-bit sample for each of two channels: 20 s at 48000 frames/s make
    // 960000 frames and 3840000 bytes. The loop writes every byte, so the buffer can start
    // uninitialized.
    QByteArray data(frames * 4, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) {
        const auto sample = qint16(std::lround(0.4 * 32767 * std::sin(2 * M_PI * hz * i / kRate)));
        qToLittleEndian(sample, data.data() + i * 4);
        qToLittleEndian(sample, data.data() + i * 4 + 2);
    }
    QByteArray header;
    const auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); header.append(b, 4); };
    const auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); header.append(b, 2); };
    header.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: of the 44 header bytes 36 remain, plus the
    // samples.
    u32(quint32(36 + data.size()));
    header.append("WAVEfmt ");
    // The format chunk in its fixed order: 16 bytes long, PCM, two channels, frames per second,
    // bytes per second (192000), bytes per frame, bits per sample.
    u32(16), u16(1), u16(2), u32(kRate), u32(kRate * 4), u16(4), u16(16);
    header.append("data");
    u32(quint32(data.size()));
    QFile file(path);
    // A short write counts as a failure too. The file is closed when the function returns, so the
    // caller opens it complete.
    if (!file.open(QIODevice::WriteOnly) || file.write(header + data) != header.size() + data.size())
        fail(QStringLiteral("cannot write %1").arg(path));
    return path;
}

// The one scene that both sides render. It is built once, before any timing, and its clips are
// read from files in the folder passed in, which therefore has to outlive it. The context is
// declared after the coordinator so that it is destroyed first.
struct MixerDocument {
    std::shared_ptr<PersistentStoreCoordinator> coordinator = std::make_shared<PersistentStoreCoordinator>(TQDocumentModel());
    std::unique_ptr<ManagedObjectContext> context;
    TQScene *scene = nullptr;
    std::vector<TQMovieClip *> clips;

    explicit MixerDocument(const QTemporaryDir &dir)
    {
        Error error;
        coordinator->addPersistentStore(kXMLStoreType, {}, &error);
        context = std::make_unique<ManagedObjectContext>(coordinator);
        scene = qobject_cast<TQScene *>(context->insertNewObject("Scene"));
        scene->setFramesPerSecond(25);
        for (int i = 0; i < kClips; ++i) {
            auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
            track->setValueForKey(float(i), "layer");
            scene->addObjectForKey(track, "graphicTracks");
            auto *clip = qobject_cast<TQMovieClip *>(context->insertNewObject("MovieClip"));
            Error why;
            // The tones are 220, 440, 660 and 880 Hz, so each clip stays distinct in the mix.
            clip->setQtMovie(Movie::openFile(writeTone(dir.filePath(QStringLiteral("tone%1.wav").arg(i)), 220.0 * (i + 1)), &why));
            if (!clip->qtMovie())
                fail(why.localizedDescription());
            clip->setTrack(track);
            const double start = i * kClipSpacing;
            clip->setStartTime(start, 0);
            clip->setDuration(kClipSeconds);
            TQGraphicAttribute *volume = clip->addNewGraphicAttributeWithKey(QStringLiteral("movieVolume"), TQNumberAttributeType);
            // Keyframe times count from the scene's start, not the clip's: for the third clip,
            // starting at 4 s, they fall at 4, 9 and 19 s.
            volume->setValueAtTime(0.0, start, true);
            volume->setValueAtTime(1.0, start + 5, true);
            volume->setValueAtTime(0.3, start + 15, true);
            clips.push_back(clip);
        }
        // The end of the last clip: 3 × 2 + 20 = 26 s.
        scene->setPrimitiveValueForKey((kClips - 1) * kClipSpacing + kClipSeconds, "duration");
    }
    MediaTime duration() const { return MediaTime::fromSeconds(scene->duration()); }
};

SoundBuffer render(const Composition &movie, MediaTime duration)
{
    Error error;
    std::optional<SoundBuffer> sound = movie.renderSound({0, 600}, duration, kRate, 2, &error);
    if (!sound)
        fail(error.localizedDescription());
    // Moved out of the optional, since copying some 2.5 million floats would add to the time
    // measured.
    return std::move(*sound);
}

SoundBuffer throughMixer(MixerDocument &doc)
{
    auto *mixer = qobject_cast<TQAudioMixer *>(doc.scene->objectForKey(QStringLiteral("audioMixer")));
    Composition movie;
    movie.setDuration(doc.duration());
    if (Error error; !mixer->addAudioTracksToMovie(movie, &error))
        fail(QStringLiteral("the mixer failed: %1").arg(error.localizedDescription()));
    // One track per clip is expected; with fewer, the two sides would not be doing the same work.
    if (movie.trackCount() != kClips)
        fail(QStringLiteral("the mixer made %1 tracks").arg(movie.trackCount()));
    SoundBuffer sound = render(movie, doc.duration());
    // Only after rendering, while the movie may still read these files. The clean-up falls within
    // the time measured for this side.
    mixer->deleteTempFiles();
    return sound;
}

SoundBuffer throughMixdown(MixerDocument &doc)
{
    Composition movie;
    movie.setDuration(doc.duration());
    for (TQMovieClip *clip : doc.clips) {
        const MediaTime length = MediaTime::fromSeconds(kClipSeconds);
        // Takes the clip's sound from its beginning; the next call moves it to the clip's start in
        // the scene.
        CompositionTrack *track = movie.addTrackWithContentsOfTrack(*clip->qtMovie(), 0, {0, 600}, length);
        track->setRange(MediaTime::fromSeconds(clip->startTime()), length);
        // Built from the same attribute the mixer side works from, so both follow one volume
        // curve. The last argument is the clip's length in time scale units, not seconds.
        const AtomContainer tween = TQAudioMixer::volumeTween(clip->graphicAttributeForKey(QStringLiteral("movieVolume")),
                                                              clip->startTime(), kClipSeconds, int32_t(length.value));
        if (!track->setVolumeTween(tween))
            fail(QStringLiteral("the tween was refused"));
    }
    return render(movie, doc.duration());
}

} // namespace

MixerFigures mixerVsMixdown()
{
    QTemporaryDir dir;
    MixerDocument doc(dir);
    // Both times start far above any real run, so the first measurement replaces them.
    MixerFigures figures{1e9, 1e9, 0};
    SoundBuffer mixed, mixdown;
    for (int round = 0; round < benchSize(3, 1); ++round) {
        for (int side = 0; side < 2; ++side) {
            // Round 0 runs the mixer first, round 1 the mixdown, round 2 the mixer again, so
            // neither side always goes first.
            const bool mixerSide = (round + side) % 2 == 0;
            const auto start = std::chrono::steady_clock::now();
            SoundBuffer sound = mixerSide ? throughMixer(doc) : throughMixdown(doc);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double &best = mixerSide ? figures.mixerSeconds : figures.mixdownSeconds;
            best = std::min(best, seconds);
            (mixerSide ? mixed : mixdown) = std::move(sound);
        }
    }
    double difference = 0, power = 0;
    // Only the stretch both sounds have is compared, should their lengths differ.
    const size_t n = std::min(mixed.samples.size(), mixdown.samples.size());
    for (size_t i = 0; i < n; ++i) {
        difference += std::pow(double(mixed.samples[i]) - mixdown.samples[i], 2);
        power += std::pow(double(mixdown.samples[i]), 2);
    }
    // The sample count cancels out of the two means, so the sums are enough: a difference of 0.04
    // against a power of 4 gives 0.1. A silent mixdown gives 0 rather than a division by zero.
    figures.relativeError = power > 0 ? std::sqrt(difference / power) : 0;
    return figures;
}
