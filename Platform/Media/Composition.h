#pragma once
// A movie made in memory rather than opened: tracks of segments, each segment a range of a track
// of another movie, placed in the track's time; a track sits at an offset in the composition and
// plays for its range. Sound tracks have a volume and a volume envelope read from a list tween.
// The sound of any range renders as float PCM (each segment decoded and resampled, scaled by its
// track's volume and envelope, all tracks summed), and can be written to an MPEG-4 file.
//
// A Composition is used from one thread at a time; rendering opens decoders of its own.
#include "Platform/Media/AtomContainer.h"
#include "Platform/Media/ExportComponent.h"
#include "Platform/Media/MediaSource.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/SoundExtraction.h"

#include <QSizeF>

#include <memory>
#include <optional>
#include <vector>

namespace tq {

constexpr FourCharCode kVideoMediaType = fourCharCode("vide");
constexpr FourCharCode kSoundMediaType = fourCharCode("soun");
constexpr FourCharCode kTweenMediaType = fourCharCode("twen");
constexpr FourCharCode kTextMediaType = fourCharCode("text");

struct CompositionSegment {
    MediaSource source;      // the movie the segment shows
    int sourceTrack = 0;     // index among that movie's tracks
    MediaTime sourceStart;   // in the source's time
    MediaTime duration;
    MediaTime trackStart;    // where it begins in its track's own time
};

class CompositionTrack {
public:
    FourCharCode mediaType() const { return myMediaType; }
    // What the track was modelled on (codec, size, rate, channels), or a plain description.
    const MovieTrack &properties() const { return myProperties; }
    QSizeF size() const { return mySize; }
    bool isInterlaced() const { return myInterlaced; }
    // The time scale of the track's own times (its composition's).
    int32_t timeScale() const { return myTimeScale; }

    float volume() const { return myVolume; }
    void setVolume(float volume) { myVolume = volume < 0 ? 0 : volume; }

    const std::vector<CompositionSegment> &segments() const { return mySegments; }
    // Inserts a segment at a time of the track; later segments move back by its duration.
    void insertSegment(const CompositionSegment &segment);

    // The range: where the track's time 0 lies in the composition, and how long it plays.
    MediaTime rangeStart() const { return myRangeStart; }
    MediaTime rangeDuration() const;
    void setRange(MediaTime start, MediaTime duration);

    // The volume envelope from a list tween ('twen' of type 'atom', its 'twdu' duration in the
    // composition's time scale, a 'data' atom holding 16-bit 'pcid' elements, 255 being full
    // volume): the elements lie evenly over the duration from the track's start, with straight
    // lines between them, the last held to the end. A container of the wrong kind is refused
    // (-50).
    [[nodiscard]] bool setVolumeTween(const AtomContainer &tween, Error *error = nullptr);
    const std::optional<AtomContainer> &volumeTween() const { return myTween; }
    // The envelope's gain at a time of the track (1 without an envelope).
    float envelopeGainAt(double trackSeconds) const;
    // The gains of count frames from a time of the track, one frame every step seconds: the
    // same values as envelopeGainAt, made along the envelope's straight lines.
    void envelopeGains(double trackSeconds, double step, int count, float *gains) const;

private:
    friend class Composition;
    FourCharCode myMediaType = 0;
    MovieTrack myProperties;
    QSizeF mySize;
    bool myInterlaced = false;
    float myVolume = 1.0f;
    std::vector<CompositionSegment> mySegments;
    MediaTime myRangeStart{0, 600};
    std::optional<MediaTime> myRangeDuration;
    std::optional<AtomContainer> myTween;
    std::vector<float> myEnvelope;     // gains
    double myEnvelopeSeconds = 0;
    int32_t myTimeScale = 600;
};

class Composition {
public:
    explicit Composition(int32_t timeScale = 600);

    int32_t timeScale() const { return myTimeScale; }
    bool isEditable() const { return myEditable; }
    void setEditable(bool editable) { myEditable = editable; }
    // The explicit duration when one is set, else the end of the last track.
    MediaTime duration() const;
    void setDuration(MediaTime duration) { myDuration = duration; }

    int trackCount() const { return int(myTracks.size()); }
    CompositionTrack *track(int index);
    const CompositionTrack *track(int index) const;
    std::vector<CompositionTrack *> tracksOfMediaType(FourCharCode mediaType);

    // An empty track with the source track's properties and media type. The index must name a
    // track of the movie.
    CompositionTrack *addEmptyTrackWithSourceTrack(const Movie &movie, int trackIndex);
    // A track holding that range of the source track (in the source's time), starting at 0.
    CompositionTrack *addTrackWithContentsOfTrack(const Movie &movie, int trackIndex, MediaTime start, MediaTime duration);
    CompositionTrack *addTrackWithContentsOfTrack(const Movie &movie, int trackIndex);
    // A copy of a track of another composition, segments, range, volume and envelope included.
    CompositionTrack *addTrackWithContentsOfTrack(const CompositionTrack &source);
    // A new empty track of a media type; volume in 8.8 fixed (0x100 is full). The composition
    // must be editable.
    CompositionTrack *addTrackOfMediaType(FourCharCode mediaType, QSizeF size, int16_t volume);
    void removeTrack(int index);

    // Whether one of the video tracks shows interlaced material.
    bool isInterlaced() const;

    // The mixed sound from start for duration, at a rate and channel count.
    std::optional<SoundBuffer> renderSound(MediaTime start, MediaTime duration, int sampleRate, int channels,
                                           Error *error = nullptr) const;
    // The mixed sound as a source for an export (it reads the composition while the export runs).
    std::shared_ptr<ExportSoundSource> soundSource(int sampleRate = 48000, int channels = 2) const;
    // Writes the mixed sound over the composition's duration as an MPEG-4 file with AAC sound;
    // the error carries the export's result code.
    [[nodiscard]] bool writeSoundToMPEG4File(const QString &path, Error *error = nullptr) const;

private:
    int32_t myTimeScale;
    bool myEditable = true;
    std::optional<MediaTime> myDuration;
    std::vector<std::unique_ptr<CompositionTrack>> myTracks;

    CompositionTrack *appendTrack(std::unique_ptr<CompositionTrack> track);
};

} // namespace tq
