/*
 * Builds compositions out of small movies written for each test and checks what they hold, how
 * they sound and how they fail. Tones of known amplitude are written to a temporary directory,
 * opened as movies, copied into tracks with a range, a volume or a volume tween, and rendered to a
 * buffer whose level is measured. A sine of amplitude A has an rms of A / √2, so the loudness of a
 * mix can be worked out by hand. Other tests compare samples with the source, delete a source
 * before rendering, and tell two streams of one file apart.
 */
#include "ExportTestSupport.h"
#include "Platform/Base/Exception.h"
#include "Platform/Media/Composition.h"
#include "Platform/Media/TweenAtoms.h"
#include "TestMedia.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tq;
using namespace tq::test;

namespace {

// PCM keeps the amplitude as generated, where a lossy codec would disturb the levels measured
// later. A failed write marks the test as failed but still returns the path, so the test goes on.
QString writeTone(const QTemporaryDir &dir, const char *name, double seconds, double hz, double amplitude)
{
    testmedia::Options o;
    o.videoCodec.clear();
    o.audioCodec = "pcm_s16le";
    o.sampleRate = 48000;
    o.channels = 1;
    o.toneHz = hz;
    o.amplitude = amplitude;
    o.audioSeconds = seconds;
    const QString path = dir.filePath(name);
    Error error;
    EXPECT_TRUE(testmedia::writeMovie(path, o, &error)) << error.localizedDescription().toStdString();
    return path;
}

// Returns the track's own index field, which is what the composition calls are given, or -1 when
// the movie has no sound track.
int soundTrackIndex(const Movie &movie)
{
    for (const MovieTrack &t : movie.tracks())
        if (t.kind == MovieTrackKind::Sound)
            return t.index;
    return -1;
}

// A list tween as the mixer builds it: values × 255 over a duration in composition units.
AtomContainer listTween(const std::vector<uint16_t> &values, int32_t duration)
{
    // The elements are gathered in one container and then placed under the data atom of the tween
    // entry in the other. They share the duration evenly: {255, 255, 0, 0} over 2400 units at 600
    // a second gives each element one second.
    AtomContainer tween, list;
    AtomContainer::Atom entry;
    EXPECT_EQ(AddTweenEntryAtom(&tween, AtomContainer::Root, 1, kListTweenType, 0, duration, 0, 100 << 16, std::nullopt, &entry), 0);
    EXPECT_EQ(list.insertChild(AtomContainer::Root, kListDataTypeAtomType, 1, 1, bigEndian32(1)), 0);
    EXPECT_EQ(list.insertChild(AtomContainer::Root, kListElementTypeAtomType, 1, 1, "pcid"), 0);
    // Ids and indexes count from 1 and run in step. The value must take exactly two bytes here,
    // since a four-byte element is refused as a volume tween.
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(list.insertChild(AtomContainer::Root, kListElementAtomType, int32_t(i + 1), int16_t(i + 1), bigEndian16(values[i])), 0);
    EXPECT_EQ(AddTweenDataAtom(&tween, entry, 1, 0, nullptr, &list, 0, nullptr), 0);
    return tween;
}

// Root mean square of one channel from the first time up to, but not including, the second.
// Samples are interleaved, so frame i of a channel sits at i * channels + channel. The window must
// lie inside the buffer and span at least one frame, or the division is by zero.
double rms(const SoundBuffer &sound, double from, double to, int channel = 0)
{
    const int64_t a = int64_t(from * sound.sampleRate), b = int64_t(to * sound.sampleRate);
    double sum = 0;
    for (int64_t i = a; i < b; ++i) {
        const double v = sound.samples[size_t(i * sound.channels + channel)];
        sum += v * v;
    }
    return std::sqrt(sum / double(b - a));
}

} // namespace

TEST(Composition, TracksCopyRangesOfOtherMoviesAndTypedEmptyTracks)
{
    QTemporaryDir dir;
    const auto movie = Movie::openFile(writeTone(dir, "long.mov", 16, 440, 0.5));
    ASSERT_TRUE(movie);
    const int sound = soundTrackIndex(*movie);
    Composition composition;
    // Takes the media type and sample rate from the source track but none of its sound, so it has
    // no segments and adds nothing to the duration.
    CompositionTrack *empty = composition.addEmptyTrackWithSourceTrack(*movie, sound);
    EXPECT_EQ(empty->mediaType(), kSoundMediaType);
    EXPECT_EQ(empty->properties().sampleRate, 48000);
    EXPECT_TRUE(empty->segments().empty());

    // The source range is given in 48000ths and comes back in the composition's 600ths: 4 seconds
    // are 2400 units. The new track starts at 0 wherever the range began; the segment is what
    // remembers second 10 of the source.
    CompositionTrack *copy = composition.addTrackWithContentsOfTrack(*movie, sound, MediaTime{10 * 48000, 48000}, MediaTime{4 * 48000, 48000});
    EXPECT_EQ(copy->rangeStart(), (MediaTime{0, 600}));
    EXPECT_EQ(copy->rangeDuration(), (MediaTime{2400, 600}));
    ASSERT_EQ(copy->segments().size(), 1u);
    EXPECT_EQ(copy->segments()[0].sourceStart.seconds(), 10.0);
    // Moves the track within the composition: 1200 + 1800 = 3000 units, the end of the latest
    // track so far and so the duration of the whole.
    copy->setRange({1200, 600}, {1800, 600});
    EXPECT_EQ(composition.duration(), (MediaTime{3000, 600}));
    const CompositionTrack *whole = composition.addTrackWithContentsOfTrack(*movie, sound);
    EXPECT_NEAR(whole->rangeDuration().seconds(), 16.0, 0.01);
    // Copying a composition track keeps its place in time, so the copy starts at 1200 too, unlike
    // a track copied from a movie.
    const CompositionTrack *again = composition.addTrackWithContentsOfTrack(*copy);
    EXPECT_EQ(again->rangeStart(), copy->rangeStart());
    EXPECT_EQ(composition.trackCount(), 4);

    CompositionTrack *typed = composition.addTrackOfMediaType(kTweenMediaType, QSizeF(70000.7, 12.9), 0x80);
    EXPECT_EQ(typed->mediaType(), kTweenMediaType);
    // The size keeps whole 16-bit numbers only: 70000 wraps to 70000 - 65536 = 4464, and 12.9
    // loses its fraction. The volume counts 0x100 as full, so 0x80 is 0.5.
    EXPECT_EQ(typed->size(), QSizeF(double(int16_t(70000)), 12.0));
    EXPECT_FLOAT_EQ(typed->volume(), 0.5f);
    composition.setEditable(false);
    // A composition that is not editable refuses new tracks by throwing, not through an error
    // argument.
    EXPECT_THROW(composition.addTrackOfMediaType(kSoundMediaType, {}, 0x100), tq::Exception);
    EXPECT_THROW(composition.addEmptyTrackWithSourceTrack(*movie, 7), tq::Exception);
    EXPECT_FALSE(composition.isInterlaced());

    testmedia::Options interlaced;
    interlaced.interlaced = true;
    interlaced.videoCodec = "mpeg2video";
    interlaced.height = 64;
    ASSERT_TRUE(testmedia::writeMovie(dir.filePath("fields.mov"), interlaced));
    const auto fields = Movie::openFile(dir.filePath("fields.mov"));
    ASSERT_TRUE(fields);
    // Makes sure the file itself came out interlaced, so that a failure further down points at the
    // composition.
    ASSERT_TRUE(fields->isInterlaced());
    Composition pictures;
    for (const MovieTrack &t : fields->tracks())
        if (t.kind == MovieTrackKind::Video)
            pictures.addTrackWithContentsOfTrack(*fields, t.index);
    EXPECT_TRUE(pictures.isInterlaced());
    // Progressive video and sound alone are not interlaced.
    testmedia::Options progressive;
    progressive.videoCodec = "mpeg4";
    ASSERT_TRUE(testmedia::writeMovie(dir.filePath("frames.mov"), progressive));
    const auto frames = Movie::openFile(dir.filePath("frames.mov"));
    ASSERT_TRUE(frames);
    Composition plain;
    for (const MovieTrack &t : frames->tracks())
        plain.addTrackWithContentsOfTrack(*frames, t.index);
    EXPECT_FALSE(plain.isInterlaced());
}

TEST(Composition, MixdownFollowsVolumesAndTheEnvelope)
{
    QTemporaryDir dir;
    const auto loud = Movie::openFile(writeTone(dir, "a.mov", 4, 440, 0.5));
    const auto soft = Movie::openFile(writeTone(dir, "b.mov", 2, 330, 0.25));
    ASSERT_TRUE(loud && soft);
    Composition composition;
    composition.setDuration({2400, 600});
    // This track covers all 4 seconds. The second one, added below, sounds only from second 2 to
    // 4, where the envelope has already silenced this one.
    CompositionTrack *a = composition.addTrackWithContentsOfTrack(*loud, soundTrackIndex(*loud));
    // Full volume for a second, down to silence over the next, silent after.
    ASSERT_TRUE(a->setVolumeTween(listTween({255, 255, 0, 0}, 2400)));
    // The gains made along the lines are the gains at each time, across element boundaries
    // and past the last element.
    for (const double from : {0.0, 0.9995, 1.7, 2.9999}) {
        // 3000 gains at 2000 a second cover 1.5 seconds. The starts are picked for the joins:
        // 0.9995 reaches the one at second 1 with its second gain, and 2.9999 runs on to about
        // 4.5, past the end of the tween at 4.
        std::vector<float> gains(3000);
        a->envelopeGains(from, 1 / 2000.0, int(gains.size()), gains.data());
        for (size_t i = 0; i < gains.size(); i += 7)
            ASSERT_NEAR(gains[i], a->envelopeGainAt(from + double(i) / 2000.0), 1e-5) << from << " " << i;
    }
    CompositionTrack *b = composition.addTrackWithContentsOfTrack(*soft, soundTrackIndex(*soft));
    b->setRange({1200, 600}, {1200, 600});
    b->setVolume(0.5f);

    Error error;
    const auto mix = composition.renderSound({0, 600}, {2400, 600}, 44100, 2, &error);
    ASSERT_TRUE(mix) << error.localizedDescription().toStdString();
    EXPECT_EQ(mix->frameCount(), 4 * 44100);
    // The rms of a sine of amplitude 1, about 0.707.
    const double sine = 1 / std::sqrt(2.0);
    // Expected levels are tone amplitude × gain × 0.707. At 1.5 seconds the envelope is at half,
    // giving 0.5 × 0.5 × 0.707 = 0.177; the short window lies evenly around that point so the
    // slope averages out. From second 2 only b sounds, at 0.25 × 0.5 × 0.707 = 0.088.
    const struct { double from, to, expected; } windows[] = {
        {0.2, 0.8, 0.5 * sine},          // a alone at full volume
        {1.45, 1.55, 0.5 * 0.5 * sine},  // a half way down its ramp
        {2.2, 2.8, 0.25 * 0.5 * sine},   // a silent, b at its track volume
        {3.2, 3.8, 0.25 * 0.5 * sine},
    };
    // Both channels are measured because the sources are mono: the tone has to reach left and
    // right at full level.
    for (const auto &w : windows)
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR(rms(*mix, w.from, w.to, channel), w.expected, w.expected * 0.03) << w.from;

    // A stretch in the middle renders the same sound as the whole (to within the resampler's
    // phase after a seek, a fraction of a sample).
    const auto part = composition.renderSound({1500, 600}, {300, 600}, 44100, 2);
    ASSERT_TRUE(part);
    // 2.5 seconds are 110250 frames, or 220500 interleaved samples. The odd step of 997 below
    // makes the comparison alternate between left and right.
    const size_t offset = size_t(int64_t(2.5 * 44100) * 2);
    for (size_t i = 0; i < part->samples.size(); i += 997)
        EXPECT_NEAR(part->samples[i], mix->samples[offset + i], 0.01);

    // Written as MPEG-4 with AAC and opened like any movie.
    const QString path = dir.filePath("mix.mp4");
    ASSERT_TRUE(composition.writeSoundToMPEG4File(path, &error)) << error.localizedDescription().toStdString();
    const auto written = Movie::openFile(path);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->hasAudio());
    EXPECT_FALSE(written->hasVideo());
    // AAC codes sound in blocks of 1024 samples, so the length can differ a little from the 4
    // seconds asked for. The levels below get wider margins than in the buffer because the codec
    // is lossy.
    EXPECT_NEAR(written->duration().seconds(), 4.0, 0.05);
    // A length of -1 reads to the end of the sound.
    const auto back = written->extractSound(0, -1, 44100, 2);
    ASSERT_TRUE(back);
    EXPECT_NEAR(rms(*back, 0.2, 0.8), 0.5 * sine, 0.5 * sine * 0.05);
    EXPECT_NEAR(rms(*back, 2.2, 2.8), 0.125 * sine, 0.125 * sine * 0.08);
}

TEST(Composition, TracksOfAnotherRateAreMixedAtTheirsAndResampledTogether)
{
    QTemporaryDir dir;
    const QString path = writeTone(dir, "tone48.mov", 3, 1000, 0.5);
    const auto movie = Movie::openFile(path);
    ASSERT_TRUE(movie);
    Composition composition;
    // The same number serves as start time and volume, so the track that starts at 0.25 plays at a
    // quarter and the one at 0.5 at half. Both last 2 seconds, although the source has 3.
    for (const double offset : {0.25, 0.5}) {
        CompositionTrack *track = composition.addTrackWithContentsOfTrack(*movie, soundTrackIndex(*movie));
        track->setRange(MediaTime::fromSeconds(offset, 600), {1200, 600});
        track->setVolume(float(offset));
    }
    // What each track should give: the source resampled on its own, delayed and scaled.
    const auto source = movie->extractSound(0, -1, 44100, 2);
    ASSERT_TRUE(source);
    // Works out the left sample of a composition frame. Frame 22050, for example, takes source
    // frame 22050 - 11025 = 11025 at a quarter and source frame 0 at half. The upper limit is the
    // 2 seconds a track lasts, not the length of the source.
    auto expected = [&](int64_t frame) {
        double sum = 0;
        for (const double offset : {0.25, 0.5}) {
            const int64_t at = frame - int64_t(std::llround(offset * 44100));
            if (at >= 0 && at < 2 * 44100)
                sum += offset * source->samples[size_t(at * 2)];
        }
        return sum;
    };
    // The second pass starts in the middle of both tracks, so the mixer has to seek in the
    // sources, and runs to second 3.3, past their ends, where silence is expected.
    for (const double from : {0.0, 1.3}) {
        const auto mix = composition.renderSound(MediaTime::fromSeconds(from, 600), {1200, 600}, 44100, 2);
        ASSERT_TRUE(mix);
        const int64_t first = int64_t(std::llround(from * 44100));
        // Away from the tracks' edges, where a lone resampler and a resampled sum see different
        // neighbours.
        for (int64_t i = 0; i < mix->frameCount(); i += 13) {
            const double t = double(first + i) / 44100;
            // The first track runs from 0.25 to 2.25 and the second from 0.5 to 2.5; 10 ms on
            // either side of these times are skipped.
            if (std::fabs(t - 0.25) < 0.01 || std::fabs(t - 0.5) < 0.01 || std::fabs(t - 2.25) < 0.01 || std::fabs(t - 2.5) < 0.01)
                continue;
            // The margin is tight enough to catch a slip of one frame: that turns a 1000 Hz tone
            // by about 0.14 radians, which changes the louder track by up to 0.5 × 0.5 × 0.14 =
            // 0.036.
            ASSERT_NEAR(mix->samples[size_t(i * 2)], expected(first + i), 2e-3) << from << " " << i;
        }
    }
}

TEST(Composition, RefusesBadTweensAndReportsASourceThatIsGone)
{
    QTemporaryDir dir;
    const QString firstPath = writeTone(dir, "first.mov", 1, 440, 0.5);
    const QString secondPath = writeTone(dir, "second.mov", 1, 440, 0.5);
    const auto first = Movie::openFile(firstPath), second = Movie::openFile(secondPath);
    Composition composition;
    CompositionTrack *track = composition.addTrackWithContentsOfTrack(*first, soundTrackIndex(*first));

    // Replaces the tween type inside the entry, so the elements are in order but the entry no
    // longer says it is a list.
    AtomContainer notList = listTween({255}, 600);
    EXPECT_EQ(notList.setData(notList.findChildByID(notList.findChildByIndex(AtomContainer::Root, kTweenEntryAtomType, 1),
                                                    kTweenTypeAtomType, 1), bigEndian32(1)), 0);
    AtomContainer wideElement = listTween({255, 3}, 600);
    {
        // Walks from the entry to its data atom to the second element and gives it four bytes
        // where two are expected. The first element stays right, so the check must go through the
        // whole list.
        const auto entry = wideElement.findChildByIndex(AtomContainer::Root, kTweenEntryAtomType, 1);
        const auto data = wideElement.findChildByIndex(entry, kTweenDataAtomType, 1);
        EXPECT_EQ(wideElement.setData(wideElement.findChildByIndex(data, kListElementAtomType, 2), bigEndian32(3)), 0);
    }
    // With a duration of 0 there is no time to spread the elements over.
    AtomContainer noDuration = listTween({255}, 0);
    AtomContainer empty;
    for (const AtomContainer *bad : {&notList, &wideElement, &noDuration, &empty}) {
        Error error;
        EXPECT_FALSE(track->setVolumeTween(*bad, &error));
        EXPECT_EQ(error.code(), -50);
        EXPECT_EQ(error.domain(), kOSStatusErrorDomain);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
    // A refused tween leaves the track as it was, here without an envelope and therefore at full
    // gain.
    EXPECT_FALSE(track->volumeTween());
    EXPECT_FLOAT_EQ(track->envelopeGainAt(0.5), 1.0f);

    // The second second comes from a movie that disappears before the export reaches it.
    CompositionTrack *later = composition.addTrackWithContentsOfTrack(*second, soundTrackIndex(*second));
    later->setRange({600, 600}, {600, 600});
    // The movie is already open and copied into the track at this point. The failure is expected
    // later, when rendering reaches for the file, and the error must name it.
    ASSERT_TRUE(QFile::remove(secondPath));
    Error error;
    EXPECT_FALSE(composition.renderSound({0, 600}, {1200, 600}, 48000, 2, &error));
    EXPECT_TRUE(error.localizedDescription().contains("second.mov")) << error.localizedDescription().toStdString();
    EXPECT_EQ(error.code(), ResultCode::FileNotFound);

    auto component = openComponent("mpg4");
    FrameSource frames;
    frames.seconds = 2.0;
    // The video source can deliver its full 2 seconds, so only the sound can stop this export.
    EXPECT_EQ(component->addVideoDataSource(600, frames.propertyProc(), frames.dataProc()), 0);
    EXPECT_EQ(component->addSoundDataSource(composition.soundSource()), 0);
    const QString path = dir.filePath("partial.mp4");
    // The export reports the failure of its sound source but leaves a file that opens and holds
    // the pictures written up to then; the two packet limits bound how many.
    EXPECT_EQ(component->exportFromProceduresToFile(path), ResultCode::FileNotFound);
    EXPECT_TRUE(component->lastError().localizedDescription().contains("second.mov"));
    const MovieFacts facts = readMovie(path);
    ASSERT_TRUE(facts.opened);
    EXPECT_GT(facts.video.packets, 10);
    EXPECT_LT(facts.video.packets, 50);
}

TEST(Composition, EachCopiedSoundTrackPlaysItsOwnStream)
{
    // Two sound tracks of one movie, loud and quiet; the copy of each mixes that one only.
    QTemporaryDir dir;
    const QString both = dir.filePath("two.mkv");
    Error error;
    ASSERT_TRUE(testmedia::writeMergedMovie({writeTone(dir, "loud.wav", 1, 440, 0.8), writeTone(dir, "quiet.wav", 1, 440, 0.2)},
                                            both, &error)) << error.localizedDescription().toStdString();
    const auto movie = Movie::openFile(both, &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    ASSERT_EQ(movie->tracks().size(), 2);
    for (const MovieTrack &track : movie->tracks()) {
        EXPECT_EQ(track.kind, MovieTrackKind::Sound);
        EXPECT_GT(track.timeScale, 0);
        EXPECT_EQ(track.rangeStart, 0.0);
        EXPECT_EQ(track.volume, 1.0f); // the mixer multiplies it in
    }
    const double sine = 1 / std::sqrt(2.0);
    // The loud track should give 0.8 × 0.707 = 0.566 and the quiet one 0.2 × 0.707 = 0.141.
    // Playing the wrong stream, or both together, misses by far more than the margin of 0.02.
    for (const auto &[index, amplitude] : {std::pair{0, 0.8}, std::pair{1, 0.2}}) {
        Composition composition;
        CompositionTrack *copy = composition.addTrackWithContentsOfTrack(*movie, index, {0, 600}, {600, 600});
        EXPECT_EQ(copy->timeScale(), 600);
        // The copy takes over the volume of the movie's track, so the level measured below is
        // right only because that volume is 1.
        EXPECT_EQ(copy->volume(), movie->tracks()[index].volume);
        const auto sound = composition.renderSound({0, 600}, {600, 600}, 48000, 1, &error);
        ASSERT_TRUE(sound) << error.localizedDescription().toStdString();
        EXPECT_NEAR(rms(*sound, 0.1, 0.9), amplitude * sine, 0.02) << "track " << index;
        // A copy of the copy plays the same stream.
        Composition again;
        // The source here is a composition track, so the choice of stream has to travel with it;
        // the file alone would not tell which of the two to play.
        again.addTrackWithContentsOfTrack(*copy);
        const auto copied = again.renderSound({0, 600}, {600, 600}, 48000, 1, &error);
        ASSERT_TRUE(copied) << error.localizedDescription().toStdString();
        EXPECT_NEAR(rms(*copied, 0.1, 0.9), amplitude * sine, 0.02) << "track " << index;
    }
}
