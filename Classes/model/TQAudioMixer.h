#pragma once
// The scene's record that mixes the clips' sound into an exported movie. The exporter makes an
// editable composition as long as the scene and asks the mixer to fill it with one sound track
// per sound track of every sound-bearing movie clip, placed at the clip's start, cut to what the
// clip shows and to the scene's end, at the clip's volume; afterwards it deletes the temporary
// files that this made. A clip whose volume is keyframed, or not 1, is rendered through a
// volume tween into a temporary MPEG-4 file in the private temporary folder, and that file's
// sound is used. The export then sounds as the canvas plays: each clip once at its volume
// curve times its sound track's own volume.
#include "Classes/model/TQManagedObject.h"
#include "Platform/Media/AtomContainer.h"
#include "Platform/Media/MediaTime.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace tq {

class Composition;
class Error;
class Movie;
class TQGraphicAttribute;
class TQMovieClip;

class TQAudioMixer : public TQManagedObject {
    Q_OBJECT
public:
    TQAudioMixer();
    // Leaves the temporary files alone: the exporter deletes them.
    ~TQAudioMixer() override;

    ManagedObject *scene() const { return objectForKey(QStringLiteral("scene")); }

    // Adds the clips' sound to the movie (its duration is the scene's; its time scale places
    // the tracks). Clips and tracks that cannot sound are passed over. A clip's sound that cannot
    // be given its volume fails, the error naming the clip: the movie would not sound as the scene.
    [[nodiscard]] bool addAudioTracksToMovie(Composition &movie, Error *error = nullptr);
    // Deletes the files written since the last call and forgets them. Only files inside the
    // private temporary folder are ever removed.
    void deleteTempFiles();
    const QStringList &tempFiles() const { return myTempFiles; }

    // A movie whose last sound track is the range [start, start + duration) of the clip's
    // sound track, its volume curve rendered into the sound; written to a new temporary file.
    // None, with the reason, when it cannot be made.
    struct ProcessedCopy {
        std::unique_ptr<Movie> movie;
        int trackIndex = 0;
    };
    std::optional<ProcessedCopy> processedCopyOfSourceTrack(const Movie &movie, int trackIndex, MediaTime start,
                                                            MediaTime duration, const TQMovieClip &clip,
                                                            double sceneStart, Error *error = nullptr);

    // The list tween of a volume curve: `volume` sampled from `sceneStart` over `seconds`
    // (every 0.1 s, or in 10000 even steps when longer than 1000 s; 1 without an attribute),
    // 255 being full volume, spread over `tweenDuration` units of the tween's time scale.
    static AtomContainer volumeTween(const TQGraphicAttribute *volume, double sceneStart, double seconds,
                                     int32_t tweenDuration, int16_t *result = nullptr);

private:
    [[nodiscard]] bool addSoundOfClip(Composition &movie, TQMovieClip &clip, double sceneDuration, Error *error);
    // A new, empty file in the private temporary folder, named after the current time.
    QString makeTempFile();

    QStringList myTempFiles;
};

} // namespace tq
