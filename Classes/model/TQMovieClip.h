#pragma once
// The graphic that shows a span of a movie or sound file on a track. Each clip holds its own
// movie, taken from the file's shared movie media record (the record's own movie when the clip
// is its only user, else one opened in the background on the same source), and plays it with
// a player of its own, so that clips of one file play independently.
//
// While the scene's view plays, the clip follows the scene clock: it starts and stops its movie
// as the scene time enters and leaves it, ignores clock moves under 0.01 s, seeks when stopped
// or more than 1.0 s off, and otherwise nudges the rate (never slowing a movie that is ahead).
// Its image is the player's current frame, handed to the engine without a copy; a view that
// wants exact frames (an export) gets them from a look-ahead reader that decodes the next frame
// while the current one is composed. It trims (the
// movie start time), keeps its duration within the movie, and copies and pastes with its media.
#include "Classes/model/TQGraphic.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/VideoFrame.h"

#include <QPointer>
#include <QTimer>
#include <memory>

namespace tq {

class FrameLookahead;
class Player;
class PlayerClock;
class SoundOutput;
class TQMovieMediaData;
class TQSceneView;

class TQMovieClip : public TQGraphic {
    Q_OBJECT
public:
    // Timings of the clock following (seconds).
    static constexpr double kClockTolerance = 0.01;       // clock moves and drifts below this cost nothing
    static constexpr double kSeekDrift = 1.0;             // beyond this a playing movie seeks
    static constexpr double kNudgeFrames = 10.0;          // rate nudging starts beyond this many frames
    static constexpr double kRateTolerance = 0.005;       // a rate this close to the speed is left
    static constexpr double kPrerollDelay = 1.0;
    static constexpr double kRateAdjustmentDelay = 2.0;   // no nudging this long after a start
    static constexpr double kPrerollTolerance = 0.1;
    static constexpr double kMuteVolume = 0.01;

    TQMovieClip();
    ~TQMovieClip() override;

    // Every player made from now on keeps time by `clock` (its own when null) and mixes into
    // `output` (the shared output when null). Tests use it to play on a manual clock.
    static void setPlayerEnvironment(std::shared_ptr<PlayerClock> clock, SoundOutput *output);

    TQMovieMediaData *mediaData() const;
    void setMediaData(TQMovieMediaData *media);

    // The clip's own movie as held now, or null.
    Movie *qtMovie() const { return myMovie.data(); }
    // The clip's movie, taken from its media when it has none yet (opened in the background).
    Movie *openMovie();
    void setQtMovie(std::unique_ptr<Movie> movie);
    // The player of the loaded movie, or null before it has loaded.
    Player *player() const { return myPlayer.get(); }

    // Trim-in point in seconds, never negative (a damaged value reads as 0).
    double movieStartTime() const;
    // Stores max(0, value) when it differs by 0.01 s or more.
    void setMovieStartTime(double seconds);
    // The movie time for a scene time: max(0, t - start + movieStartTime).
    double movieTimeForSceneTime(double sceneTime) const;

    // The movie's volume relative to the view's volume.
    float movieVolume() const;
    void setMovieVolume(float volume);

    // The clock following. Each may be called at any time; they do nothing without a movie.
    bool isMoviePlaying() const { return myMovieIsPlaying; }
    bool isRateAdjustmentEnabled() const { return myIsRateAdjustmentEnabled; }
    void updateMoviePlaying();
    void setMoviePlaying(bool playing);
    void sceneTimeChanged();
    void canvasIsPlayingChanged();
    void updateVolume();
    void prepareForNextStartTime();
    void allowRateAdjustments();
    void checkQTMovieState();
    // Takes the player's frame for now into `frame`; true when it is a new one.
    bool getCurrentMovieFrame(VideoFrame *frame);
    // A clip plays its movie's sound as it is: it has no processed sound track of its own.
    const MovieTrack *processedAudioTrack() const { return nullptr; }

    // TQGraphic.
    Image outputCIImage() override;
    // The movie's poster, shared by every clip of the media record and made in the background
    // (TQPosterCache.h): null until it arrives; the "music" image for a sound-only clip.
    QImage posterImage() override;
    QImage posterImageNow() override;
    void setDuration(double duration) override;
    void setStartTime(double sceneTime, int mode) override;
    using TQGraphic::setStartTime;
    bool isAudio() const override;
    std::vector<TQGraphicAttribute *> graphicAttributes() const override;
    bool canBeFilterRootGraphic() const override { return true; }
    TQGraphic *splitAtAttributeTime(double attributeTime) override;
    QUrl pasteboardURL() const override;
    void encodeWithCoder(ArchiveEncoder &coder) const override;
    void initWithCoder(ArchiveDecoder &coder) override;
    void setNilValueForKey(const QString &key) override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void prepareForDeletion() override;
    void willTurnIntoFault() override;
    void didTurnIntoFault() override;

private:
    QImage moviePoster(bool now);
    TQSceneView *canvas() const;
    double canvasSpeed() const;
    void seekMovie(double movieTime, double timeScale, bool truncate);
    // The frame for the scene time decoded before answering (exports); the last one on failure.
    Image exactImageAtSceneTime(Movie *movie, double sceneTime);
    // The size the view shows the movie's frames at: the clip's scale to the scene times the
    // view's pixels per scene unit, rounded up, never above the movie's own size.
    QSize shownFrameSize(const Movie &movie);
    // Asks the player for frames of the shown size when it left the range around the size asked.
    void updatePlayerFrameSize(const Movie &movie);
    void setMovieRate(double rate);
    void makePlayer();
    void stopObservingAll();
    void tearDownFrameOutput();
    void releaseMovie();
    void schedulePreroll();
    void observeSceneTime();

    QPointer<Movie> myMovie;                 // the clip's movie: its own or its media's
    std::unique_ptr<Movie> myOwnedMovie;     // set when the movie is the clip's own
    std::unique_ptr<Player> myPlayer;
    std::unique_ptr<FrameLookahead> myFrameLookahead; // exact frames, walking forward
    VideoFrame myCurrentFrame;
    bool myMovieIsPlaying = false;
    int myIsAudio = 0;                       // 0 not known yet, 1 sound only, 2 has video (or neither)
    Image myLastImage;
    double myLastImageTime = 0;
    // The movie times the last image and the last followed scene time stand for: a clip moved
    // in the scene (an edit, an undo, a revert) shows another frame at the same scene time.
    double myLastImageMovieTime = -1;
    double myLastMovieTarget = -1;
    bool myLastImageIsFullSize = true;
    QSize myAskedFrameSize;                  // of the player's frames; empty: the movie's own
    bool myIsMeasuringScale = false;         // shownFrameSize is asking for the clip's transform
    double myLastSceneTime = 0;
    bool myIsRateAdjustmentEnabled = false;
    bool myIsTakingFrame = false;
    QTimer myPrerollTimer;
    QTimer myRateAdjustmentTimer;
    QObject myCanvasObservation;             // owner of the canvas playing observation
    QObject mySceneTimeObservation;
    QObject myPlayingObservation;            // owner of what only a playing clip hears
};

} // namespace tq
