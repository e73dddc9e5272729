/*
 * Builds small scenes out of generated tone movies, has the scene's audio mixer add their sound to
 * a Composition, and checks the tracks, the rendered loudness and the temporary files that result.
 * MixerScene does the setup: tone() writes a movie, clip() places it on a track with optional
 * volume keyframes, and mix() sets the scene's length and runs the mixer, so clips must be in
 * place before mix(). The mixer keeps a list of the sound files it made, which grows with further
 * mixes and lasts until deleteTempFiles(). One test leaves the scene's mixer out and reads the
 * atoms of a volume tween directly.
 */
#include "Classes/model/TQAudioMixer.h"
#include "Classes/model/TQMovieClip.h"
#include "ModelTestSupport.h"
#include "Platform/Base/TemporaryDirectory.h"
#include "Platform/Media/Composition.h"
#include "Platform/Media/TestMedia.h"
#include "Platform/Media/TweenAtoms.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

using namespace tq;
using namespace tq::test;

namespace {

// Used both for writing the tones and for rendering the mix. A window of 0.05 s is then 400
// samples, which holds 22 whole cycles of 440 Hz or 50 of 1000 Hz.
constexpr int kRate = 8000;

// Each scene has a folder of its own, so two scenes can use the same file names. The folder goes
// when the scene goes, so a movie shared between scenes must come from the one that lives longest.
struct MixerScene : ModelDocument {
    QTemporaryDir dir;

    // A sound-only movie of a tone.
    QString tone(const QString &name, double hz, double amplitude, double seconds, bool withVideo = false)
    {
        testmedia::Options o;
        o.toneHz = hz;
        o.amplitude = amplitude;
        o.audioSeconds = seconds;
        o.sampleRate = kRate;
        if (withVideo) {
            // The picture runs as long as the sound, cut down to a whole number of frames.
            o.frames = int(seconds * o.fps);
        } else {
            o.videoCodec.clear();
        }
        const QString path = dir.filePath(name);
        Error error;
        EXPECT_TRUE(testmedia::writeMovie(path, o, &error)) << error.localizedDescription().toStdString();
        return path;
    }
    // The volume pairs are (time, value). With no pairs the clip gets no keyframes at all, which
    // the mixer treats differently from a keyframe at 1.
    TQMovieClip *clip(TQGraphicsTrack *track, const QString &path, double start, double duration,
                      const std::vector<std::pair<double, float>> &volume = {}, double movieStart = 0)
    {
        auto *c = insert<TQMovieClip>("MovieClip");
        Error error;
        c->setQtMovie(Movie::openFile(path, &error));
        EXPECT_TRUE(c->qtMovie()) << error.localizedDescription().toStdString();
        c->setTrack(track);
        c->setStartTime(start, 0);
        c->setDuration(duration);
        // Stored as the primitive value, so that even a start past the end of the sound, like the
        // 5 s used below with a 2 s movie, is kept as given.
        c->setPrimitiveValueForKey(movieStart, "movieStartTime");
        if (!volume.empty()) {
            // A clip with sound has its own volume attribute from the start.
            TQGraphicAttribute *a = c->graphicAttributeForKey("movieVolume");
            if (!a)
                a = c->addNewGraphicAttributeWithKey("movieVolume", TQNumberAttributeType);
            for (const auto &[time, value] : volume)
                a->setValueAtTime(double(value), time, true);
        }
        return c;
    }
    TQAudioMixer *mixer() { return qobject_cast<TQAudioMixer *>(scene()->objectForKey("audioMixer")); }
    // The scene's duration as the exporter reads it; set last, so that clips may run past it.
    Composition mix(double sceneDuration)
    {
        scene()->setPrimitiveValueForKey(sceneDuration, "duration");
        Composition movie;
        movie.setDuration(MediaTime::fromSeconds(sceneDuration, movie.timeScale()));
        Error error;
        // A failure is recorded but the movie is still returned, because gtest's ASSERT macros
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(mixer()->addAudioTracksToMovie(movie, &error)) << error.localizedDescription().toStdString();
        return movie;
    }
};

// Root mean square of a stretch of sound; a sine of amplitude 0.5 gives 0.5 / √2, about 0.354.
// Samples are indexed as one channel, so the buffer must be mono. The stretch must lie inside the
// buffer and hold at least one sample, since neither is checked.
double rms(const SoundBuffer &sound, double from, double seconds)
{
    const int64_t first = int64_t(from * sound.sampleRate), count = int64_t(seconds * sound.sampleRate);
    double sum = 0;
    for (int64_t i = first; i < first + count; ++i)
        sum += double(sound.samples[size_t(i)]) * sound.samples[size_t(i)];
    return std::sqrt(sum / double(count));
}

} // namespace

// Loudness is compared window by window rather than sample by sample. Sines of different
// frequencies add in power over whole cycles, so the expected level is the root of the summed mean
// squares, a²/2 for each tone.
TEST(AudioMixer, TwoClipsWithVolumeKeyframesSoundAsTheCanvasPlays)
{
    MixerScene doc;
    // A fades in from 0.2 to 1 over 3 s but the scene ends at 2.5 s; B plays at a steady 0.5
    // from 1 s, from 0.5 s into its movie, also cut at the end.
    TQMovieClip *a = doc.clip(doc.track(0), doc.tone("a.mov", 440, 0.5, 4), 0, 4, {{0, 0.2f}, {3, 1.0f}});
    TQMovieClip *b = doc.clip(doc.track(1), doc.tone("b.mov", 1000, 0.3, 3), 1, 2, {{1, 0.5f}}, 0.5);
    const TQGraphicAttribute *curve = a->graphicAttributeForKey("movieVolume");
    ASSERT_TRUE(curve && b->graphicAttributeForKey("movieVolume"));

    Composition movie = doc.mix(2.5);
    ASSERT_EQ(movie.tracksOfMediaType(kSoundMediaType).size(), 2u);
    for (CompositionTrack *t : movie.tracksOfMediaType(kSoundMediaType))
        EXPECT_FLOAT_EQ(t->volume(), 1.0f);   // the clip's volume is in the sound, not again here
    EXPECT_EQ(doc.mixer()->tempFiles().size(), 2u);

    Error error;
    const std::optional<SoundBuffer> sound = movie.renderSound({0, 600}, MediaTime::fromSeconds(2.5), kRate, 1, &error);
    ASSERT_TRUE(sound) << error.localizedDescription().toStdString();
    constexpr double window = 0.05;
    // Stops short of 2.5 s so that no window touches the cut at the scene's end.
    for (double t = 0.1; t + window < 2.45; t += 0.1) {
        if (std::fabs(t - 1.0) < 0.1)
            continue;   // B's entry
        const double mid = t + window / 2;
        // The gain in the middle stands for the whole window, as the fade changes little in 0.05
        // s. With a gain of 0.5, A gives 0.25² / 2 = 0.03125 and B adds 0.15² / 2 = 0.01125, so
        // the expected level is √0.0425, about 0.206.
        const double gainA = curve->valueAtTime(mid).toDouble();
        double power = std::pow(0.5 * gainA, 2) / 2;
        if (mid >= 1.0)
            power += std::pow(0.3 * 0.5, 2) / 2;
        EXPECT_NEAR(rms(*sound, t, window), std::sqrt(power), 0.015) << "at " << t;
    }

    doc.mixer()->deleteTempFiles();
    EXPECT_TRUE(doc.mixer()->tempFiles().isEmpty());
}

// Each case puts one clip of 1 s into a scene of 3 s. The table tells three outcomes apart: no
// track at all, a track that copies the movie's sound, and a track whose sound was first processed
// into a temporary file.
TEST(AudioMixer, PassesOverWhatCannotSound)
{
    MixerScene doc;
    const QString sound = doc.tone("tone.mov", 440, 0.5, 2);
    const QString video = [&] {
        testmedia::Options o;
        o.audioCodec.clear();
        const QString path = doc.dir.filePath("silent.mov");
        EXPECT_TRUE(testmedia::writeMovie(path, o));
        return path;
    }();
    const QString both = doc.tone("both.mov", 440, 0.5, 2, true);
    const struct Case {
        const char *what;
        QString path;
        double start, movieStart;
        std::vector<std::pair<double, float>> volume;
        // A temporary file means the volume curve is already in the sound, so that track plays at
        // 1. A copied track carries the volume itself, such as 0.995. The track volume is not
        // looked at when no track is expected.
        size_t tracks, tempFiles;
        float trackVolume;
    } cases[] = {
        {"no keyframes: copied as it is", sound, 0, 0, {}, 1, 0, 1.0f},
        {"from 0.5 s into its movie", sound, 0, 0.5, {}, 1, 0, 1.0f},
        {"a movie with video and sound", both, 0, 0, {}, 1, 0, 1.0f},
        {"near 1: copied at that volume", sound, 0, 0, {{0, 0.995f}}, 1, 0, 0.995f},
        {"one keyframe at 0.005: silent", sound, 0, 0, {{0, 0.005f}}, 0, 0, 0},
        {"two keyframes from 0: processed", sound, 0, 0, {{0, 0.0f}, {1, 1.0f}}, 1, 1, 1.0f},
        {"starts within 0.01 s of the end", sound, 2.995, 0, {}, 0, 0, 0},
        {"starts after the end", sound, 3.5, 0, {}, 0, 0, 0},
        {"a movie without sound", video, 0, 0, {}, 0, 0, 0},
        {"begins past its sound's end", sound, 0, 5, {}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // A fresh scene for each case, so the counts of tracks and temporary files start from
        // zero. The movies belong to the outer doc, which outlives them all.
        MixerScene one;
        one.clip(one.track(), c.path, c.start, 1, c.volume, c.movieStart);
        one.image(one.track(1), 0, 3);   // not a clip: passed over
        const Composition movie = one.mix(3);
        ASSERT_EQ(size_t(movie.trackCount()), c.tracks) << c.what;
        EXPECT_EQ(size_t(one.mixer()->tempFiles().size()), c.tempFiles) << c.what;
        if (c.tracks) {
            const CompositionTrack *t = movie.track(0);
            EXPECT_FLOAT_EQ(t->volume(), c.trackVolume) << c.what;
            EXPECT_EQ(t->rangeStart(), MediaTime::fromSeconds(c.start)) << c.what;
            EXPECT_NEAR(t->rangeDuration().seconds(), 1.0, 0.002) << c.what;
            // A copied track must have a single segment that begins at the clip's place in its
            // movie, for example at 0.5 s.
            if (!c.tempFiles) {
                ASSERT_EQ(t->segments().size(), 1u) << c.what;
                EXPECT_NEAR(t->segments()[0].sourceStart.seconds(), c.movieStart, 1e-3) << c.what;
            }
        }
        one.mixer()->deleteTempFiles();
    }
}

// The element count is the length divided by 0.1 s, at least 1 and at most 10000. Each element is
// the curve's value times 255, truncated and held between 0 and 65535.
TEST(AudioMixer, VolumeTweenSamplesTheCurveOverTheLengthGiven)
{
    MixerScene doc;
    TQImage *g = doc.image(doc.track(), 2, 3000);
    TQGraphicAttribute *volume = g->addNewGraphicAttributeWithKey("movieVolume", TQNumberAttributeType);
    // A single keyframe gives a flat curve, so the last element tells the value wherever it is
    // sampled.
    volume->setValueAtTime(0.5, 2, true);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct Case { double seconds; int elements; double value; uint16_t element; } cases[] = {
        {4.0, 40, 0.5, 127},        // every 0.1 s; 0.5 × 255 truncated
        {0.05, 1, 1.0, 255},
        {1000.0, 10000, 0.5, 127},
        {2000.0, 10000, 0.5, 127},  // longer clips: 10000 even steps
        {4.0, 40, -0.5, 0},         // damaged values held to the element's range
        {4.0, 40, nan, 0},
        {4.0, 40, 1e9, 65535},
        {0.0, 1, 0.5, 127},         // no length, or a damaged one: one element
        {nan, 1, 0.5, 127},
        {std::numeric_limits<double>::infinity(), 1, 0.5, 127},
    };
    for (const Case &c : cases) {
        // The value is changed on the keyframe itself, so the curve's stored paths are cleared
        // before the next sampling; otherwise the previous case's value could still be in them.
        volume->timedValuesSortedByTime().front()->setValueForKey(c.value, "value");
        volume->clearBezierPaths();
        // Starts at -1 so that a result of 0 proves the call wrote it.
        int16_t result = -1;
        const AtomContainer tween = TQAudioMixer::volumeTween(volume, 2, c.seconds, 2400, &result);
        ASSERT_EQ(result, 0) << c.seconds;
        // One entry with ID 1 holds the type, the duration, the output maximum and the data; the
        // list elements are children of the data.
        const AtomContainer::Atom entry = tween.findChildByID(AtomContainer::Root, kTweenEntryAtomType, 1);
        EXPECT_EQ(tween.dataUInt32(tween.findChildByIndex(entry, kTweenTypeAtomType, 1)), kListTweenType);
        EXPECT_EQ(tween.dataUInt32(tween.findChildByIndex(entry, kTweenDurationAtomType, 1)), 2400u);
        // 100 as a 16.16 fixed-point number, which is 6553600.
        EXPECT_EQ(tween.dataUInt32(tween.findChildByIndex(entry, kTweenOutputMaxAtomType, 1)), 100u << 16);
        const AtomContainer::Atom data = tween.findChildByID(entry, kTweenDataAtomType, 1);
        EXPECT_EQ(tween.countChildrenOfType(data, kListElementAtomType), c.elements) << c.seconds;
        // Element IDs count from 1, so the ID equal to the count is the last element.
        EXPECT_EQ(tween.dataUInt16(tween.findChildByID(data, kListElementAtomType, c.elements)), c.element) << c.seconds << " " << c.value;
        CompositionTrack track;
        EXPECT_TRUE(track.setVolumeTween(tween));   // the media layer takes it as a volume envelope
    }
}

// Occupies the names the mixer might pick, mixes twice, and checks that both results are new files
// while the planted ones keep their contents.
TEST(AudioMixer, TemporaryFilesAreNewFilesInThePrivateFolder)
{
    MixerScene doc;
    // A keyframe of 0.5 is neither silent nor near 1, so each mix has to write a temporary file.
    doc.clip(doc.track(), doc.tone("tone.mov", 440, 0.5, 2), 0, 2, {{0, 0.5f}});
    // Files already there under the names of the next seconds are never taken over.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QStringList planted;
    for (int i = 0; i < 300; ++i) {
        // Names differ by hundredths of a second, so 300 of them cover the next 3 s.
        const QString path = temporaryDirectory() + QString::asprintf("/fmmovie_audio_%.2f.mp4", now + i * 0.01);
        QFile file(path);
        // NewOnly fails on an existing file, so only files made here are overwritten, listed and
        // removed at the end.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.write("someone else's");
            planted << path;
        }
    }
    // Two mixes in quick succession must not share a name, and the second must not drop the first
    // file from the list.
    doc.mix(2);
    doc.mix(2);
    const QStringList made = doc.mixer()->tempFiles();
    ASSERT_EQ(made.size(), 2);
    EXPECT_NE(made[0], made[1]);
    for (const QString &path : made) {
        EXPECT_TRUE(isInTemporaryDirectory(path)) << path.toStdString();
        EXPECT_FALSE(planted.contains(path)) << path.toStdString();
        EXPECT_TRUE(QFile::exists(path));
    }
    for (const QString &path : std::as_const(planted)) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "someone else's");
    }
    doc.mixer()->deleteTempFiles();
    for (const QString &path : made)
        EXPECT_FALSE(QFile::exists(path));
    for (const QString &path : std::as_const(planted))
        QFile::remove(path);
}
