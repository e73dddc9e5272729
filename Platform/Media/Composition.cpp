/*
 * Holds an editable movie as tracks of segments that point into source files, and mixes its sound
 * down to float PCM. Tracks are added through appendTrack, which gives them the composition's time
 * scale. For sound, SoundRenderer splits the audible tracks by native sample rate: DirectRenderer
 * decodes and sums those of one rate, and ResampledGroup wraps such a renderer and converts its
 * sum to the output rate. The renderers add into the caller's buffer, so it has to be zeroed
 * first. They keep decoders and positions between calls, so consecutive ranges read straight on
 * while a jump costs a seek or a fresh resampler.
 */
#include "Platform/Media/Composition.h"

#include "Platform/Base/Assert.h"
#include "Platform/Media/TweenAtoms.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace tq {

namespace {

double seconds(MediaTime t) { return t.seconds(); }

// Converts a time to another scale without going through floating point; a time whose own scale is
// zero or less becomes 0. For example 1001/30000 in scale 600 is (1001 * 600 * 2 + 30000) / 60000
// = 20. The 128-bit product keeps a large value times the scale from overflowing.
MediaTime inScale(MediaTime t, int32_t timeScale)
{
    if (t.timeScale == timeScale || t.timeScale <= 0)
        return {t.timeScale <= 0 ? 0 : t.value, timeScale};
    // Rounded to the nearest unit; times are whole units of their own scale.
    const __int128 scaled = (__int128(t.value) * timeScale * 2 + t.timeScale) / (__int128(t.timeScale) * 2);
    return {int64_t(scaled), timeScale};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tracks

void CompositionTrack::insertSegment(const CompositionSegment &segment)
{
    // Inserting pushes later material back: segments that start at or after the new one move by
    // its length. The 1e-9 tolerance lets a start that differs by floating-point noise still count
    // as the same point.
    const double at = seconds(segment.trackStart);
    const double length = seconds(segment.duration);
    for (auto &existing : mySegments)
        if (seconds(existing.trackStart) >= at - 1e-9)
            existing.trackStart = MediaTime::fromSeconds(seconds(existing.trackStart) + length, myTimeScale);
    // Added after the shift, or the new segment would be moved by its own length as well.
    mySegments.push_back(segment);
    std::stable_sort(mySegments.begin(), mySegments.end(), [](const auto &a, const auto &b) {
        return seconds(a.trackStart) < seconds(b.trackStart);
    });
}

// A range set explicitly wins; otherwise the range reaches to the end of the segment that ends
// last, and is 0 for a track without segments.
MediaTime CompositionTrack::rangeDuration() const
{
    if (myRangeDuration)
        return *myRangeDuration;
    double end = 0;
    for (const auto &segment : mySegments)
        end = std::max(end, seconds(segment.trackStart) + seconds(segment.duration));
    return MediaTime::fromSeconds(end, myTimeScale);
}

void CompositionTrack::setRange(MediaTime start, MediaTime duration)
{
    // Once set, the duration no longer follows the segments: inserting more leaves it as it is,
    // and the sound mixdown cuts segments off at its end.
    myRangeStart = start;
    myRangeDuration = duration;
}

// Reads a list tween of 16-bit values into gains spread over the tween's duration. The members
// change after the last check has passed, so a refused tween leaves the earlier envelope in place.
bool CompositionTrack::setVolumeTween(const AtomContainer &tween, Error *error)
{
    auto refuse = [&](const QString &text) {
        setMediaError(error, ResultCode::ParameterError, text);
        return false;
    };
    const auto entry = tween.findChildByIndex(AtomContainer::Root, kTweenEntryAtomType, 1);
    if (entry == AtomContainer::None)
        return refuse(QStringLiteral("The volume tween has no tween entry."));
    const auto type = tween.dataUInt32(tween.findChildByID(entry, kTweenTypeAtomType, 1));
    if (type != kListTweenType)
        return refuse(QStringLiteral("The volume tween is not a list tween."));
    const auto durationAtom = tween.findChildByID(entry, kTweenDurationAtomType, 1);
    const auto duration = tween.dataUInt32(durationAtom);
    // Values with the top bit set are refused along with zero, which keeps the duration positive;
    // the envelope methods divide by it.
    if (!duration || int32_t(*duration) <= 0)
        return refuse(QStringLiteral("The volume tween has no duration."));
    const auto data = tween.findChildByIndex(entry, kTweenDataAtomType, 1);
    if (data == AtomContainer::None)
        return refuse(QStringLiteral("The volume tween has no list of values."));
    const auto dataType = tween.findChildByID(data, kListDataTypeAtomType, 1);
    // The data type atom may be absent, and the list then counts as 16-bit; when present it has to
    // say so.
    if (dataType != AtomContainer::None && tween.dataUInt32(dataType) != 1u)
        return refuse(QStringLiteral("The volume tween's values are not 16-bit numbers."));
    const int count = tween.countChildrenOfType(data, kListElementAtomType);
    if (count == 0)
        return refuse(QStringLiteral("The volume tween's list is empty."));
    std::vector<float> gains;
    gains.reserve(size_t(count));
    for (int16_t i = 1; i <= count; ++i) {
        const auto value = tween.dataUInt16(tween.findChildByIndex(data, kListElementAtomType, i));
        if (!value)
            return refuse(QStringLiteral("The volume tween's value %1 is not a 16-bit number.").arg(i));
        // Values are signed and 255 is full gain, so 255 gives 1.0 and 51 gives 0.2.
        gains.push_back(float(int16_t(*value)) / 255.0f);
    }
    myTween = tween;
    myEnvelope = std::move(gains);
    // The tween counts in the track's time scale, so 1200 at scale 600 is 2 s. It is kept in
    // seconds because appendTrack can give a copied track another scale, and the envelope must not
    // change length with it.
    myEnvelopeSeconds = double(*duration) / myTimeScale;
    return true;
}

// Gain at a time from the start of the track's range, interpolated between elements. With n
// elements over a duration D, element k stands at k * D / n, so the last is reached before the end
// and held from there on. For gains 0 and 1 over 2 s, 0.5 s gives 0.5, and 1 s and later give 1. A
// track without an envelope has gain 1.
float CompositionTrack::envelopeGainAt(double trackSeconds) const
{
    if (myEnvelope.empty())
        return 1.0f;
    const double position = std::max(0.0, trackSeconds) / myEnvelopeSeconds * double(myEnvelope.size());
    const size_t k = size_t(position);
    if (k + 1 >= myEnvelope.size())
        return myEnvelope.back();
    const float fraction = float(position - double(k));
    return myEnvelope[k] + (myEnvelope[k + 1] - myEnvelope[k]) * fraction;
}

// Fills the gains of count frames that lie step seconds apart, by the same interpolation as
// envelopeGainAt but a straight run at a time, so that the position is not worked out again for
// each frame.
void CompositionTrack::envelopeGains(double trackSeconds, double step, int count, float *gains) const
{
    if (myEnvelope.empty()) {
        std::fill(gains, gains + count, 1.0f);
        return;
    }
    const size_t n = myEnvelope.size();
    const double perFrame = step / myEnvelopeSeconds * double(n);   // envelope elements per frame
    int i = 0;
    while (i < count) {
        // Computed afresh from the frame number at each run, so that rounding errors do not add up
        // over a long buffer.
        const double position = std::max(0.0, trackSeconds + double(i) * step) / myEnvelopeSeconds * double(n);
        const size_t k = size_t(position);
        // From the last element on the gain is constant, so the remaining frames are filled at
        // once.
        if (k + 1 >= n) {
            std::fill(gains + i, gains + count, myEnvelope.back());
            return;
        }
        // Frames up to the next element lie on one straight line.
        int run = perFrame > 0 ? int(std::min<double>(count - i, std::ceil((double(k + 1) - position) / perFrame))) : count - i;
        // With 4 elements over 1 s and a step of 0.1 s, a frame covers 0.4 elements: the first run
        // is ceil(1 / 0.4) = 3 frames at 0, 0.4 and 0.8, and the next begins at 1.2 in the second
        // interval. At least one frame per run guarantees that the loop moves on.
        run = std::max(run, 1);
        const float slope = myEnvelope[k + 1] - myEnvelope[k];
        const float first = myEnvelope[k] + slope * float(position - double(k));
        const float increment = slope * float(perFrame);
        float *to = gains + i;
        for (int j = 0; j < run; ++j)
            to[j] = first + increment * float(j);
        i += run;
    }
}

// ---------------------------------------------------------------------------------------------
// Composition

Composition::Composition(int32_t timeScale) : myTimeScale(timeScale > 0 ? timeScale : 600) {}

MediaTime Composition::duration() const
{
    // A duration set explicitly wins over the end of the track that reaches furthest.
    if (myDuration)
        return *myDuration;
    double end = 0;
    for (const auto &track : myTracks)
        end = std::max(end, seconds(track->rangeStart()) + seconds(track->rangeDuration()));
    return MediaTime::fromSeconds(end, myTimeScale);
}

// Gives null for an index out of range. The composition keeps ownership of the track.
CompositionTrack *Composition::track(int index)
{
    return index >= 0 && index < trackCount() ? myTracks[size_t(index)].get() : nullptr;
}

const CompositionTrack *Composition::track(int index) const
{
    return index >= 0 && index < trackCount() ? myTracks[size_t(index)].get() : nullptr;
}

std::vector<CompositionTrack *> Composition::tracksOfMediaType(FourCharCode mediaType)
{
    std::vector<CompositionTrack *> found;
    for (auto &track : myTracks)
        if (track->mediaType() == mediaType)
            found.push_back(track.get());
    return found;
}

// Takes ownership and puts the track on the composition's time scale, starting at 0. Its range
// duration is left alone, so callers that want a fixed range set it afterwards. The returned
// pointer survives later additions, since the vector holds pointers to the tracks, but not the
// track's removal.
CompositionTrack *Composition::appendTrack(std::unique_ptr<CompositionTrack> track)
{
    track->myTimeScale = myTimeScale;
    track->myRangeStart = {0, myTimeScale};
    myTracks.push_back(std::move(track));
    return myTracks.back().get();
}

void Composition::removeTrack(int index)
{
    // The track is destroyed and those after it move down one index; an index out of range does
    // nothing.
    if (index >= 0 && index < trackCount())
        myTracks.erase(myTracks.begin() + index);
}

// Copies the source track's kind, size, volume and properties but no media. No range is set, so
// the duration follows whatever segments are inserted later.
CompositionTrack *Composition::addEmptyTrackWithSourceTrack(const Movie &movie, int trackIndex)
{
    TQ_ASSERT(trackIndex >= 0 && trackIndex < movie.tracks().size());
    const MovieTrack &source = movie.tracks()[trackIndex];
    auto track = std::make_unique<CompositionTrack>();
    switch (source.kind) {
    case MovieTrackKind::Video: track->myMediaType = kVideoMediaType; break;
    case MovieTrackKind::Sound: track->myMediaType = kSoundMediaType; break;
    case MovieTrackKind::Text: track->myMediaType = kTextMediaType; break;
    default: track->myMediaType = fourCharCode("data"); break;
    }
    // The mixdown reads the sample rate from these properties to decide at which rate the track is
    // mixed.
    track->myProperties = source;
    track->mySize = source.kind == MovieTrackKind::Video ? QSizeF(source.pixelSize) : QSizeF();
    track->myInterlaced = source.kind == MovieTrackKind::Video && source.isInterlaced;
    track->setVolume(source.volume);
    return appendTrack(std::move(track));
}

// Adds a track with a single segment that starts at the track's 0 and shows the source from start
// on. The segment keeps its times in the scales they came in, while the track's range is
// converted: 96000/48000 becomes 1200 at scale 600.
CompositionTrack *Composition::addTrackWithContentsOfTrack(const Movie &movie, int trackIndex, MediaTime start,
                                                           MediaTime duration)
{
    CompositionTrack *track = addEmptyTrackWithSourceTrack(movie, trackIndex);
    CompositionSegment segment;
    segment.source = movie.source();
    segment.sourceTrack = trackIndex;
    segment.sourceStart = start;
    segment.duration = duration;
    segment.trackStart = {0, myTimeScale};
    track->insertSegment(segment);
    track->setRange({0, myTimeScale}, inScale(duration, myTimeScale));
    return track;
}

CompositionTrack *Composition::addTrackWithContentsOfTrack(const Movie &movie, int trackIndex)
{
    TQ_ASSERT(trackIndex >= 0 && trackIndex < movie.tracks().size());
    // A track that gives no length of its own is taken to last as long as its movie.
    const double length = movie.tracks()[trackIndex].duration > 0 ? movie.tracks()[trackIndex].duration
                                                                   : movie.duration().seconds();
    return addTrackWithContentsOfTrack(movie, trackIndex, {0, myTimeScale}, MediaTime::fromSeconds(length, myTimeScale));
}

// Copies a track, from this or another composition, with its segments and settings. The range is
// set again after appending because appendTrack moves the start to 0; a duration that followed the
// segments in the source becomes a fixed one in the copy.
CompositionTrack *Composition::addTrackWithContentsOfTrack(const CompositionTrack &source)
{
    auto track = std::make_unique<CompositionTrack>(source);
    const MediaTime start = source.rangeStart(), length = source.rangeDuration();
    CompositionTrack *added = appendTrack(std::move(track));
    added->setRange(inScale(start, myTimeScale), inScale(length, myTimeScale));
    return added;
}

CompositionTrack *Composition::addTrackOfMediaType(FourCharCode mediaType, QSizeF size, int16_t volume)
{
    TQ_ASSERT_MSG(isEditable(), QStringLiteral("Can't add a track when the movie isn't editable"));
    auto track = std::make_unique<CompositionTrack>();
    track->myMediaType = mediaType;
    // Sizes are whole 16-bit numbers, as the track header keeps them.
    track->mySize = QSizeF(double(int16_t(int(size.width()))), double(int16_t(int(size.height()))));
    // The volume is fixed point with 8 fractional bits: 256 is full volume, 128 is half.
    track->myVolume = float(volume) / 256.0f;
    track->myProperties.kind = mediaType == kVideoMediaType ? MovieTrackKind::Video
                               : mediaType == kSoundMediaType ? MovieTrackKind::Sound : MovieTrackKind::Other;
    CompositionTrack *added = appendTrack(std::move(track));
    // The new track spans the composition as long as it is now. Being still empty it adds nothing
    // to that duration itself, and its range does not grow with the composition afterwards.
    added->setRange({0, myTimeScale}, duration());
    return added;
}

bool Composition::isInterlaced() const
{
    return std::any_of(myTracks.begin(), myTracks.end(),
                       [](const auto &t) { return t->mediaType() == kVideoMediaType && t->isInterlaced(); });
}

// ---------------------------------------------------------------------------------------------
// Sound

namespace {

// The rate at which a track's sound is mixed before it is resampled: its source's own.
int nativeRate(const CompositionTrack &track, int outputRate)
{
    const int rate = track.properties().sampleRate;
    // A missing or implausible rate falls back to the output rate, which puts the track among
    // those mixed directly. The limits are the ones renderSound sets for its output.
    return rate >= 1000 && rate <= 384000 ? rate : outputRate;
}

// Tracks that fail this are skipped before their source is opened, so a muted track costs no
// decoding and its missing file raises no error.
bool isAudible(const CompositionTrack &track)
{
    return track.mediaType() == kSoundMediaType && track.volume() > 0;
}

// Mixes consecutive stretches, at a rate, of the sound tracks whose native rate (for a mixdown at
// outputRate) is the given one: each segment keeps its decoder and position, so reading on where
// the last stretch ended decodes every sample once.
class DirectRenderer {
public:
    DirectRenderer(const Composition &composition, int rate, int channels, int outputRate)
        : myComposition(composition), myRate(rate), myChannels(channels), myOutputRate(outputRate) {}

    // Adds frameCount frames from frame start (of the composition's time at the rate) into out,
    // a stretch at a time so that the sound of every track passes through the cache once.
    [[nodiscard]] int16_t render(int64_t start, int64_t frameCount, float *out, QString *error)
    {
        constexpr int64_t kStretch = 8192;
        for (int64_t done = 0; done < frameCount; done += kStretch) {
            // Each stretch continues where the one before ended: 20000 frames are rendered as
            // 8192, 8192 and 3616.
            const int16_t result = renderStretch(start + done, std::min(kStretch, frameCount - done), out + done * myChannels, error);
            if (result != ResultCode::NoError)
                return result;
        }
        return ResultCode::NoError;
    }

private:
    [[nodiscard]] int16_t renderStretch(int64_t start, int64_t frameCount, float *out, QString *error)
    {
        for (int t = 0; t < myComposition.trackCount(); ++t) {
            const CompositionTrack &track = *myComposition.track(t);
            // This test shares the tracks out so that none is mixed twice: in a 48000 Hz mixdown a
            // 44100 Hz track is passed over by the direct renderer and taken by the 44100 Hz
            // group.
            if (!isAudible(track) || nativeRate(track, myOutputRate) != myRate)
                continue;
            const double rangeStart = track.rangeStart().seconds();
            const int64_t trackEnd = frameAt(rangeStart + track.rangeDuration().seconds());
            for (size_t s = 0; s < track.segments().size(); ++s) {
                const CompositionSegment &segment = track.segments()[s];
                // Start and end are both rounded from absolute times, so that adjoining segments
                // meet without a gap or an overlap. Two segments of 1.5 frames each end at frames
                // 2 and 3; adding up rounded lengths would put the second end at 4.
                const int64_t segmentStart = frameAt(rangeStart + segment.trackStart.seconds());
                const int64_t segmentEnd = std::min(trackEnd, frameAt(rangeStart + segment.trackStart.seconds() +
                                                                      segment.duration.seconds()));
                const int64_t from = std::max(start, segmentStart), to = std::min(start + frameCount, segmentEnd);
                if (from >= to)
                    continue;
                // The offset places the overlap within the stretch: for a stretch from frame 8192
                // and a segment from 10000, writing starts 1808 frames into out.
                const int16_t result = mix(track, t, s, segment, segmentStart, from, to, out + (from - start) * myChannels, error);
                if (result != ResultCode::NoError)
                    return result;
            }
        }
        return ResultCode::NoError;
    }

    // The decoding state of one segment of one track. Segments of the same file have a reader
    // each, so reading one does not disturb the position of another.
    struct Reader {
        std::unique_ptr<SoundExtractor> extractor;
        int64_t nextFrame = -1;   // the composition frame the next read gives
        bool failedOpen = false;
    };

    int64_t frameAt(double seconds) const { return int64_t(std::llround(seconds * myRate)); }

    // Decodes composition frames from up to to of one segment and adds them to out, scaled by the
    // track's volume and envelope. The range must lie within the segment, as renderStretch has
    // clipped it.
    [[nodiscard]] int16_t mix(const CompositionTrack &track, int trackIndex, size_t segmentIndex, const CompositionSegment &segment,
                int64_t segmentStart, int64_t from, int64_t to, float *out, QString *error)
    {
        Reader &reader = myReaders[{trackIndex, segmentIndex}];
        bool justOpened = false;
        if (!reader.extractor) {
            justOpened = true;
            Error openError;
            // The extractor is asked for this renderer's rate and channel count, so its frames can
            // be summed without further conversion.
            reader.extractor = SoundExtractor::open(segment.source, myRate, myChannels, &openError, segment.sourceTrack);
            if (!reader.extractor) {
                if (error)
                    *error = openError.localizedDescription();
                return ResultCode::FileNotFound;
            }
        }
        // Consecutive stretches match here and read on without a seek. After a jump the position
        // is worked out from the segment: at 48000 Hz, with a segment at frame 48000 showing its
        // source from 10 s, frame 72000 is 10.5 s into the source.
        if (reader.nextFrame != from) {
            const double sourceSeconds = segment.sourceStart.seconds() + double(from - segmentStart) / myRate;
            // A reader just opened stands at the source's first sample with its decoder primed
            // (AAC's priming samples skipped as the file says); a seek there would skip the
            // priming packet and fade the first samples in.
            const bool atFirstSample = justOpened && sourceSeconds <= 0;
            if (!atFirstSample && !reader.extractor->seek(std::max(0.0, sourceSeconds))) {
                if (error)
                    *error = QStringLiteral("The sound of “%1” cannot be read at %2 s.")
                                 .arg(segment.source.displayName()).arg(sourceSeconds, 0, 'f', 2);
                return ResultCode::InvalidMovie;
            }
        }
        const int64_t count = to - from;
        // The buffer is shared by the readers and grows to the largest stretch asked for; its
        // contents are used up before the next call.
        if (myBuffer.size() < size_t(count * myChannels))
            myBuffer.resize(size_t(count * myChannels));
        Error readError;
        const int64_t got = reader.extractor->read(myBuffer.data(), count, &readError);
        if (got < 0) {
            if (error)
                *error = readError.isNull() ? QStringLiteral("The sound of “%1” cannot be decoded.").arg(segment.source.displayName())
                                            : readError.localizedDescription();
            return ResultCode::InvalidMovie;
        }
        reader.nextFrame = from + got;   // short reads leave silence: the source has ended

        const float volume = track.volume();
        const float *source = myBuffer.data();
        // Without an envelope one factor serves all samples. Samples are added here and below,
        // since other tracks may already be in out.
        if (!track.volumeTween()) {
            for (int64_t i = 0; i < got * myChannels; ++i)
                out[i] += source[i] * volume;
            return ResultCode::NoError;
        }
        myGains.resize(size_t(got));
        // Envelope time runs from the start of the track's range, not of the segment, so a fade
        // carries on across segments. With a range starting at 2 s, frame 144000 at 48000 Hz is 1
        // s into the envelope.
        track.envelopeGains(double(from) / myRate - track.rangeStart().seconds(), 1.0 / myRate, int(got), myGains.data());
        // Stereo is the general loop below written out for two channels, without the inner loop.
        if (myChannels == 2) {
            for (int64_t i = 0; i < got; ++i) {
                const float gain = myGains[size_t(i)] * volume;
                out[2 * i] += source[2 * i] * gain;
                out[2 * i + 1] += source[2 * i + 1] * gain;
            }
        } else {
            for (int64_t i = 0; i < got; ++i)
                for (int c = 0; c < myChannels; ++c)
                    out[i * myChannels + c] += source[i * myChannels + c] * myGains[size_t(i)] * volume;
        }
        return ResultCode::NoError;
    }

    // A reference, not a copy: the composition has to outlive the renderer.
    const Composition &myComposition;
    int myRate, myChannels, myOutputRate;
    // Keyed by track index and segment index, so adding, removing or reordering either while a
    // renderer is in use would pair readers with the wrong segments.
    std::map<std::pair<int, size_t>, Reader> myReaders;
    std::vector<float> myBuffer;
    std::vector<float> myGains;
};

// The tracks of one native rate, mixed at that rate and resampled once as a whole: resampling is
// the dear part of a mixdown, and a sum resamples like its parts.
class ResampledGroup {
public:
    ResampledGroup(const Composition &composition, int nativeRate, int rate, int channels)
        : myInner(composition, nativeRate, channels, rate), myNativeRate(nativeRate), myRate(rate), myChannels(channels)
    {
        // Input frames that are a multiple of this start on an output frame exactly.
        myAlignment = nativeRate / std::gcd(nativeRate, rate);
    }
    ~ResampledGroup() { swr_free(&myResampler); }
    // The resampler is a raw pointer freed by the destructor, so a copy would free it twice.
    ResampledGroup(const ResampledGroup &) = delete;
    ResampledGroup &operator=(const ResampledGroup &) = delete;

    // Adds resampled frames into out. A start other than where the last call ended rebuilds the
    // resampler; otherwise frames left over from the last block are used first and further blocks
    // are produced as needed.
    [[nodiscard]] int16_t render(int64_t start, int64_t frameCount, float *out, QString *error)
    {
        if (start != myNextOutput) {
            const int16_t result = restart(start, error);
            if (result != ResultCode::NoError)
                return result;
        }
        while (frameCount > 0) {
            const int64_t available = int64_t(myOutput.size() - myOutputOffset) / myChannels;
            if (available > 0) {
                const int64_t n = std::min(available, frameCount);
                const float *from = myOutput.data() + myOutputOffset;
                for (int64_t i = 0; i < n * myChannels; ++i)
                    out[i] += from[i];
                myOutputOffset += size_t(n * myChannels);
                out += n * myChannels;
                frameCount -= n;
                myNextOutput += n;
                continue;
            }
            // This also works past the end of the tracks: the inner renderer then leaves its input
            // silent, and resampling that silence still yields frames to finish the loop.
            const int16_t result = produce(error);
            if (result != ResultCode::NoError)
                return result;
        }
        return ResultCode::NoError;
    }

private:
    static constexpr int kInputStretch = 8192;
    static constexpr int64_t kLeadIn = 256;   // input frames before the start, past the filter's reach

    // Prepares the resampler to deliver from output frame start. Input begins earlier, so that the
    // filter has real sound behind it, and on an aligned frame. For start 48000 from 44100 to
    // 48000 Hz: 44100 - 256 = 43844, rounded down to a multiple of 147 is 43806, which is output
    // frame 47680, so 320 output frames are dropped.
    [[nodiscard]] int16_t restart(int64_t start, QString *error)
    {
        // Freeing also discards the filter's history, which belongs to the old position, and nulls
        // the pointer so that the next call allocates a new context.
        swr_free(&myResampler);
        AVChannelLayout layout;
        av_channel_layout_default(&layout, myChannels);
        const int made = swr_alloc_set_opts2(&myResampler, &layout, AV_SAMPLE_FMT_FLT, myRate, &layout, AV_SAMPLE_FMT_FLT,
                                             myNativeRate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (made < 0 || swr_init(myResampler) < 0) {
            if (error)
                *error = QStringLiteral("The sound cannot be resampled from %1 Hz to %2 Hz.").arg(myNativeRate).arg(myRate);
            return ResultCode::CodecError;
        }
        const int64_t ideal = av_rescale_rnd(start, myNativeRate, myRate, AV_ROUND_DOWN) - kLeadIn;
        // Near the beginning there is no room for the whole lead-in, so input starts at frame 0,
        // which is aligned for any pair of rates.
        myNextInput = ideal <= 0 ? 0 : ideal / myAlignment * myAlignment;
        myDrop = start - av_rescale(myNextInput, myRate, myNativeRate);   // exact: myNextInput is aligned
        myNextOutput = start;
        myOutput.clear();
        myOutputOffset = 0;
        return ResultCode::NoError;
    }

    // Mixes one block of input at the native rate and appends its resampled frames to myOutput. It
    // may leave nothing to read, when the filter holds the samples back or all of them fall in the
    // lead-in; render then calls it again.
    [[nodiscard]] int16_t produce(QString *error)
    {
        // Zeroed for each block because the inner renderer adds to what is there.
        myInput.assign(size_t(kInputStretch) * myChannels, 0.f);
        const int16_t result = myInner.render(myNextInput, kInputStretch, myInput.data(), error);
        if (result != ResultCode::NoError)
            return result;
        myNextInput += kInputStretch;
        // Starting again from the front once everything is read keeps the buffer at about one
        // block, however long the mixdown.
        if (myOutputOffset == myOutput.size()) {
            myOutput.clear();
            myOutputOffset = 0;
        }
        // An upper bound that includes what the resampler still holds. The buffer is sized to it
        // and cut back below to the frames that came out.
        const int capacity = swr_get_out_samples(myResampler, kInputStretch);
        const size_t used = myOutput.size();
        myOutput.resize(used + size_t(std::max(capacity, 0)) * myChannels);
        // The samples are interleaved, so the resampler sees a single plane whatever the channel
        // count.
        uint8_t *to[1] = {reinterpret_cast<uint8_t *>(myOutput.data() + used)};
        const uint8_t *from[1] = {reinterpret_cast<const uint8_t *>(myInput.data())};
        const int got = swr_convert(myResampler, to, capacity, from, kInputStretch);
        if (got < 0) {
            if (error)
                *error = QStringLiteral("The sound cannot be resampled from %1 Hz to %2 Hz.").arg(myNativeRate).arg(myRate);
            return ResultCode::CodecError;
        }
        myOutput.resize(used + size_t(got) * myChannels);
        // Output before the asked-for start (the lead-in) is dropped.
        const int64_t drop = std::min<int64_t>(myDrop, got);
        // Dropping just moves the read offset. If the block holds fewer frames than are to be
        // dropped, the rest stays in myDrop for the next one.
        myOutputOffset += size_t(drop * myChannels);
        myDrop -= drop;
        return ResultCode::NoError;
    }

    DirectRenderer myInner;
    int myNativeRate, myRate, myChannels;
    // From 44100 to 48000 Hz the greatest common divisor is 300, so this is 147: every 147 input
    // frames span exactly 160 output frames.
    int64_t myAlignment = 1;
    SwrContext *myResampler = nullptr;
    int64_t myNextOutput = -1;   // the output frame the next render must start at to go on
    int64_t myNextInput = 0;
    // Output frames still to be thrown away before the start that was asked for.
    int64_t myDrop = 0;
    std::vector<float> myInput;
    std::vector<float> myOutput;
    size_t myOutputOffset = 0;
};

// A composition's sound at a rate: tracks at that rate mixed directly, the others per native
// rate and resampled.
class SoundRenderer {
public:
    SoundRenderer(const Composition &composition, int rate, int channels) : myDirect(composition, rate, channels, rate)
    {
        // The distinct native rates of audible tracks are gathered once, here. Tracks whose rate
        // or volume changes later would not get a group, so the composition should stay as it is
        // while the renderer lives.
        std::vector<int> rates;
        for (int t = 0; t < composition.trackCount(); ++t) {
            const CompositionTrack &track = *composition.track(t);
            const int native = nativeRate(track, rate);
            if (isAudible(track) && native != rate && std::find(rates.begin(), rates.end(), native) == rates.end())
                rates.push_back(native);
        }
        for (int native : rates)
            myGroups.push_back(std::make_unique<ResampledGroup>(composition, native, rate, channels));
    }

    [[nodiscard]] int16_t render(int64_t start, int64_t frameCount, float *out, QString *error)
    {
        // The direct tracks and then each group add into the same buffer. The first error stops
        // the rest, and out may then hold part of the mix.
        int16_t result = myDirect.render(start, frameCount, out, error);
        for (size_t g = 0; g < myGroups.size() && result == ResultCode::NoError; ++g)
            result = myGroups[g]->render(start, frameCount, out, error);
        return result;
    }

private:
    DirectRenderer myDirect;
    std::vector<std::unique_ptr<ResampledGroup>> myGroups;
};

// Hands the mixdown to an exporter block by block. The duration is taken at construction, but the
// sound is read from the composition itself, which must stay alive and unchanged. Reading moves
// decoder positions without a lock, so one thread at a time may call readSound.
class CompositionSoundSource : public ExportSoundSource {
public:
    CompositionSoundSource(const Composition &composition, int rate, int channels)
        : myDuration(composition.duration()), myRate(rate), myChannels(channels), myRenderer(composition, rate, channels) {}
    int sampleRate() const override { return myRate; }
    int channelCount() const override { return myChannels; }
    MediaTime duration() const override { return myDuration; }
    [[nodiscard]] bool readSound(int64_t startFrame, int frameCount, float *interleaved, Error *error) override
    {
        // The renderer adds to the buffer, so whatever the caller left in it has to be cleared
        // first.
        std::fill(interleaved, interleaved + int64_t(frameCount) * myChannels, 0.f);
        QString why;
        const int16_t result = myRenderer.render(startFrame, frameCount, interleaved, &why);
        if (result != ResultCode::NoError)
            setMediaError(error, result, why);
        return result == ResultCode::NoError;
    }

private:
    MediaTime myDuration;
    int myRate, myChannels;
    SoundRenderer myRenderer;
};

} // namespace

// Renders a range in one go with a renderer of its own, so nothing carries over between calls. An
// error gives no buffer rather than a partial one, and a duration of 0 gives an empty one.
std::optional<SoundBuffer> Composition::renderSound(MediaTime start, MediaTime duration, int sampleRate, int channels,
                                                    Error *error) const
{
    if (sampleRate < 1000 || sampleRate > 384000 || channels < 1 || channels > 8 || duration.value < 0 ||
        duration.timeScale <= 0 || start.timeScale <= 0) {
        setMediaError(error, ResultCode::ParameterError,
                      QStringLiteral("Sound cannot be rendered at %1 Hz with %2 channels over that range.").arg(sampleRate).arg(channels));
        return std::nullopt;
    }
    SoundBuffer buffer;
    buffer.sampleRate = sampleRate;
    buffer.channels = channels;
    const int64_t first = int64_t(std::llround(start.seconds() * sampleRate));
    const int64_t count = int64_t(std::llround(duration.seconds() * sampleRate));
    // One float per channel and frame: 1 s of stereo at 48000 Hz is 96000 samples. Ranges that no
    // track covers stay at this silence.
    buffer.samples.assign(size_t(count * channels), 0.f);
    SoundRenderer renderer(*this, sampleRate, channels);
    QString why;
    if (const int16_t result = renderer.render(first, count, buffer.samples.data(), &why); result != ResultCode::NoError) {
        setMediaError(error, result, why);
        return std::nullopt;
    }
    return buffer;
}

// The source refers to this composition without keeping it alive, so the caller must hold on to
// the composition until the source is done with.
std::shared_ptr<ExportSoundSource> Composition::soundSource(int sampleRate, int channels) const
{
    return std::make_shared<CompositionSoundSource>(*this, sampleRate, channels);
}

bool Composition::writeSoundToMPEG4File(const QString &path, Error *error) const
{
    auto component = ExportComponentRegistry::open({kMovieExportComponentType, fourCharCode("mpg4"), fourCharCode("appl"), 0, 0});
    if (!component) {
        setMediaError(error, ResultCode::CodecError, QStringLiteral("The MPEG-4 exporter is not available."));
        return false;
    }
    // Starts from the component's own settings, so the sample rate and channel count are its
    // defaults. The sound source below is created with the same two values, so that what it
    // delivers matches what the exporter was told.
    ExportSettings settings = component->settings();
    settings.videoEnabled = false;
    settings.soundEnabled = true;
    settings.soundFormat = kSoundFormatAAC;
    // Written with the component's defaults or without its sound, the file would not be what
    // was asked for.
    if (component->setSettingsFromAtomContainer(settings.toAtomContainer(), error) != ResultCode::NoError ||
        component->addSoundDataSource(soundSource(settings.sampleRate, settings.channels), error) != ResultCode::NoError)
        return false;
    const int16_t result = component->exportFromProceduresToFile(path);
    if (result != ResultCode::NoError) {
        if (error)
            *error = component->lastError();
        return false;
    }
    return true;
}

} // namespace tq
