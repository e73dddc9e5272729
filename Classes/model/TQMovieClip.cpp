/*
 * Plays a movie or sound as a graphic of a scene, keeping it in step with the scene's time and
 * handing its frames to the renderer. Drawing opens the movie; once it is loaded,
 * checkQTMovieState makes a player, which sceneTimeChanged then starts, stops, seeks or speeds up.
 * The movie is borrowed from the media record or owned by the clip, and releaseMovie lets go of
 * either. The times of the last image serve as its cache key. A view that wants exact frames gets
 * no player: its frames are decoded for the time asked.
 */
#include "Classes/model/TQMovieClip.h"

#include "Classes/model/TQCanvasNotifications.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQPosterCache.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQSceneView.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Imaging/ImageAdditions.h"
#include "Platform/Media/FrameLookahead.h"
#include "Platform/Media/Player.h"

#include <cmath>
#include <limits>

namespace tq {

namespace {

const QString kMediaData = QStringLiteral("mediaData");
const QString kMovieStartTime = QStringLiteral("movieStartTime");
const QString kMovieVolume = QStringLiteral("movieVolume");
const QString kQtMovie = QStringLiteral("qtMovie");
const QString kSoundOnlyAttributeKey = QStringLiteral("qtMovie.volume");
const QString kSoundOnlyPosterResource = QStringLiteral("music");
constexpr float kDefaultMovieVolume = 1.0f;
constexpr float kMaxSliderMovieVolume = 2.0f;
constexpr double kDefaultTimeScale = 600;
constexpr double kPrerollTimeScale = 60;
// The earliest "visible" keyframe is looked for from here down: it stands for none found.
constexpr double kNoVisibleKeyframe = 1000000.0;
// A rate below this counts as stopped, which keeps sceneTimeChanged from dividing by it.
constexpr double kUnmovedRate = 1e-7;
// Up to this canvas volume movieVolume does not divide by it.
constexpr double kSilentCanvasVolume = 1e-7;
// A poster is at most this big.
// A player is asked for a new frame size only when the shown size grows past this factor of the
// size asked for or shrinks below its inverse of kFrameSizeShrink: each new size restarts its queue.
constexpr double kFrameSizeGrow = 1.05;
constexpr double kFrameSizeShrink = 1.25;
constexpr int kPosterWidth = 400;
constexpr int kPosterHeight = 300;

// Read when a player is made, so a change reaches later players and not those already there. The
// output is a bare pointer that the clips do not own.
std::shared_ptr<PlayerClock> gPlayerClock;
SoundOutput *gPlayerOutput = nullptr;

// Stands below the key strings because it uses them: statics of one file are initialized from top
// to bottom. The affecting key paths carry a record's "qtMovie" announcement on to the clip's own
// movie and image, so that observers of those keys hear of it.
const bool registered = [] {
    const QMetaObject *cls = &TQMovieClip::staticMetaObject;
    auto clip = [](Object *o) { return static_cast<TQMovieClip *>(o); };
    auto constClip = [](const Object *o) { return static_cast<const TQMovieClip *>(o); };
    Object::registerAccessor(cls, kMovieStartTime, [constClip](const Object *o) { return QVariant(constClip(o)->movieStartTime()); },
                             [clip](Object *o, const QVariant &v) { clip(o)->setMovieStartTime(v.toDouble()); }, true);
    Object::registerAccessor(cls, kMovieVolume, [constClip](const Object *o) { return QVariant(constClip(o)->movieVolume()); },
                             [clip](Object *o, const QVariant &v) { clip(o)->setMovieVolume(v.toFloat()); }, true);
    Object::registerAffectingKeyPaths(cls, QStringLiteral("outputCIImage"), {kQtMovie, kMovieStartTime, QStringLiteral("mediaData.qtMovie")});
    Object::registerAffectingKeyPaths(cls, QStringLiteral("posterImage"), {kQtMovie});
    Object::registerAffectingKeyPaths(cls, kQtMovie, {QStringLiteral("mediaData.qtMovie")});
    return true;
}();

} // namespace

// Both timers fire once per start, and starting a running one begins its wait again, so a burst of
// changes ends in a single call. The delays are in seconds, the timers take milliseconds.
TQMovieClip::TQMovieClip()
{
    myPrerollTimer.setSingleShot(true);
    myPrerollTimer.setInterval(int(kPrerollDelay * 1000));
    connect(&myPrerollTimer, &QTimer::timeout, this, &TQMovieClip::prepareForNextStartTime);
    myRateAdjustmentTimer.setSingleShot(true);
    myRateAdjustmentTimer.setInterval(int(kRateAdjustmentDelay * 1000));
    connect(&myRateAdjustmentTimer, &QTimer::timeout, this, &TQMovieClip::allowRateAdjustments);
}

// The observers go first because their callbacks hold a bare pointer to the clip.
TQMovieClip::~TQMovieClip()
{
    stopObservingAll();
    myPrerollTimer.stop();
    myRateAdjustmentTimer.stop();
    releaseMovie();
}

void TQMovieClip::setPlayerEnvironment(std::shared_ptr<PlayerClock> clock, SoundOutput *output)
{
    gPlayerClock = std::move(clock);
    gPlayerOutput = output;
}

TQMovieMediaData *TQMovieClip::mediaData() const
{
    return qobject_cast<TQMovieMediaData *>(objectForKey(kMediaData));
}

// The old movie is let go before the record changes, since it may be borrowed from that record.
// Setting the same record again leaves a playing clip undisturbed.
void TQMovieClip::setMediaData(TQMovieMediaData *media)
{
    if (media == mediaData())
        return;
    releaseMovie();
    setValueForKey(toVariant(media), kMediaData);
}

// ---- the movie -------------------------------------------------------------------------------

Movie *TQMovieClip::openMovie()
{
    if (myMovie)
        return myMovie.data();
    if (myPlayer)
        releaseMovie();   // the media's movie went (repointed or failed)
    TQMovieMediaData *media = mediaData();
    // Null without a record or while the record has no usable movie; the clip then stays as it is
    // and the next call asks again.
    Movie *shared = media ? media->qtMovie() : nullptr;
    if (!shared)
        return nullptr;
    willChangeValueForKey(kQtMovie);
    // The only graphic of a record borrows its movie. With more graphics each clip opens its own
    // from the same source, because each plays at a time of its own. The count matters only at
    // this moment: a clip that has borrowed keeps the movie when a second graphic appears, and the
    // second one then opens its own.
    if (media->graphics().size() == 1) {
        myMovie = shared;
    } else {
        myOwnedMovie = Movie::openAsync(shared->source());
        myMovie = myOwnedMovie.get();
    }
    didChangeValueForKey(kQtMovie);
    // Connected before the direct check, so a load is noticed whether it ended before or ends
    // later. If both calls come, the second finds the setup done and returns.
    connect(myMovie.data(), &Movie::didLoad, this, &TQMovieClip::checkQTMovieState);
    checkQTMovieState();
    return myMovie.data();
}

// Takes ownership and replaces the earlier movie together with its player. After a null movie the
// next openMovie turns to the media record again.
void TQMovieClip::setQtMovie(std::unique_ptr<Movie> movie)
{
    releaseMovie();
    willChangeValueForKey(kQtMovie);
    myOwnedMovie = std::move(movie);
    myMovie = myOwnedMovie.get();
    didChangeValueForKey(kQtMovie);
    if (myMovie) {
        connect(myMovie.data(), &Movie::didLoad, this, &TQMovieClip::checkQTMovieState);
        checkQTMovieState();
    }
}

// Sets the clip up once its movie is loaded. It returns while the movie is still loading and when
// the setup is done, which shows in the player or, for an exact view without one, in myIsAudio
// being known.
void TQMovieClip::checkQTMovieState()
{
    Movie *movie = myMovie.data();
    // A view that wants exact frames decodes them itself: such a clip gets no player, which
    // would decode ahead of a clock nobody runs.
    const TQSceneView *view = canvas();
    const bool exactFrames = view && view->wantsExactFrames();
    if (!movie || !movie->isLoaded() || myPlayer || (exactFrames && myIsAudio != 0))
        return;
    if (!exactFrames)
        makePlayer();
    // Only a clip without a stored duration takes the movie's: 10 seconds of movie with a start
    // time of 4 give 6.
    if (primitiveValueForKey(QStringLiteral("duration")).isNull())
        setDuration(std::max(0.0, movie->duration().seconds() - movieStartTime()));
    // 1 means sound only and 2 anything else, a movie with neither picture nor sound included; 0
    // means not known yet.
    myIsAudio = !movie->hasVideo() && movie->hasAudio() ? 1 : 2;
    // Set back by a whole second so that the tolerance tests no longer match at an unchanged scene
    // time: the next call positions the movie and the next draw fetches a frame. The other places
    // that subtract 1 do it for the same reason.
    myLastSceneTime -= 1.0;
    myLastImageTime -= 1.0;
    schedulePreroll();
    // Drops the poster of an earlier movie, so that moviePoster makes a new one for a clip without
    // a record.
    setPosterImage(QImage());
}

void TQMovieClip::makePlayer()
{
    // The player is built on a reference to the movie, so it has to go before the movie does;
    // releaseMovie keeps that order.
    myPlayer = std::make_unique<Player>(*myMovie, gPlayerClock, gPlayerOutput);
    // A frame that arrives on its own (after a seek while stopped) is shown at the next chance.
    myPlayer->setFrameSink([this](const VideoFrame &) {
        myLastImageTime -= 1.0;
        // getCurrentMovieFrame is taking the frame for a draw already under way; asking for a
        // display here would make each draw cause another.
        if (myIsTakingFrame)
            return;
        if (TQSceneView *view = canvas())
            view->setNeedsDisplay();
    });
}

// Undoes openMovie, setQtMovie and makePlayer, and does no harm on a clip without a movie.
// Playback is stopped first, while the player and the playing flag still stand; the player and the
// lookahead go before an owned movie is destroyed.
void TQMovieClip::releaseMovie()
{
    tearDownFrameOutput();
    myMovieIsPlaying = false;
    myIsRateAdjustmentEnabled = false;
    NotificationCenter::defaultCenter().removeObserver(&myPlayingObservation);
    myPlayer.reset();
    myFrameLookahead.reset();
    myAskedFrameSize = QSize();
    // Cuts this clip's connections alone, as a borrowed movie lives on in its record.
    if (myMovie)
        disconnect(myMovie.data(), nullptr, this, nullptr);
    myMovie = nullptr;
    myOwnedMovie.reset();
    myIsAudio = 0;
}

// Forgets the last frame and image but keeps the movie and the player. The stop goes through
// setMoviePlaying so that the rate, the connection and the observer are undone together.
void TQMovieClip::tearDownFrameOutput()
{
    if (myPlayer && myMovieIsPlaying)
        setMoviePlaying(false);
    myCurrentFrame = VideoFrame();
    myLastImage = Image();
    myLastImageTime -= 1.0;
}

// ---- timing ----------------------------------------------------------------------------------

double TQMovieClip::movieStartTime() const
{
    const double stored = primitiveValueForKey(kMovieStartTime).toDouble();
    // A stored value that is negative, infinite or not a number reads as 0, so the time
    // calculations can rely on a finite start.
    return std::isfinite(stored) && stored > 0 ? stored : 0.0;
}

void TQMovieClip::setMovieStartTime(double seconds)
{
    const double value = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    // A change within the tolerance is dropped without a notification.
    if (!(std::fabs(value - movieStartTime()) >= kClockTolerance))
        return;
    willChangeValueForKey(kMovieStartTime);
    setPrimitiveValueForKey(value, kMovieStartTime);
    didChangeValueForKey(kMovieStartTime);
    myLastSceneTime -= 1.0;
    myLastImageTime -= 1.0;
    postAttributedValueChangedForKey(kMovieStartTime);
}

// A clip that starts at scene time 10 with a movie start of 3 shows movie second 5 at scene time
// 12. Times before the movie's beginning give 0; the end is not limited here but in seekMovie.
double TQMovieClip::movieTimeForSceneTime(double sceneTime) const
{
    return std::max(0.0, sceneTime - startTime() + movieStartTime());
}

void TQMovieClip::setStartTime(double sceneTime, int mode)
{
    const double change = sceneTime - parentStartTime() - storedStartTime();
    // Negated so that a time that is not a number, for which the comparison is false, also leaves
    // here.
    if (!(std::fabs(change) >= kClockTolerance))
        return;
    double start = sceneTime;
    // Mode 1 moves the front edge over a movie that stays in place: the movie start moves by the
    // same amount, so each scene time keeps its picture.
    if (mode == 1) {
        const double oldMovieStart = movieStartTime();
        // The front edge cannot go past the movie's beginning. With no parent offset, a start of
        // 10 and a movie start of 2, a move to 7 would need movie second -1; the clip starts at 8
        // instead, with a movie start of 0.
        if (oldMovieStart + change < 0) {
            start = parentStartTime() + storedStartTime() - oldMovieStart;
            setMovieStartTime(0);
        } else {
            setMovieStartTime(oldMovieStart + change);
        }
    }
    TQGraphic::setStartTime(start, mode);
    myLastSceneTime -= 1.0;
    myLastImageTime -= 1.0;
}

// Keeps a clip within what its movie has left after the start time. With 6 seconds left, 8 becomes
// 6 and 3 stays; 0, a negative value or one that is not a number also gives the full 6. Before the
// movie is loaded the value passes unchanged.
void TQMovieClip::setDuration(double duration)
{
    double d = duration;
    const Movie *movie = myMovie.data();
    if (movie && movie->isLoaded()) {
        const double available = std::max(0.0, movie->duration().seconds() - movieStartTime());
        if (!(d <= available) || d < kClockTolerance || std::fabs(d - available) < kClockTolerance)
            d = available;
    }
    TQGraphic::setDuration(d);
}

// The second part shows the same record from further on: a movie start of 2, split at 3, gives it
// a movie start of 5. Null when the base class returns no clip.
TQGraphic *TQMovieClip::splitAtAttributeTime(double attributeTime)
{
    auto *second = qobject_cast<TQMovieClip *>(TQGraphic::splitAtAttributeTime(attributeTime));
    if (second) {
        second->setMediaData(mediaData());
        second->setMovieStartTime(movieStartTime() + attributeTime);
    }
    return second;
}

// False also while the kind is not yet known, so a sound clip is treated as a picture clip until
// its movie has loaded.
bool TQMovieClip::isAudio() const
{
    if (myIsAudio != 0)
        return myIsAudio == 1;
    return false;
}

std::vector<TQGraphicAttribute *> TQMovieClip::graphicAttributes() const
{
    std::vector<TQGraphicAttribute *> all = TQGraphic::graphicAttributes();
    // A sound-only clip lists just the attribute with the sound key, and the full list when it has
    // none.
    if (!isAudio())
        return all;
    for (TQGraphicAttribute *a : all)
        if (a->key() == kSoundOnlyAttributeKey)
            return {a};
    return all;
}

// ---- following the clock ---------------------------------------------------------------------

TQSceneView *TQMovieClip::canvas() const
{
    // Null for a clip outside a scene. The callers then use a speed and a volume of 1 and take the
    // canvas as not playing.
    const TQScene *s = scene();
    return s ? s->canvas() : nullptr;
}

double TQMovieClip::canvasSpeed() const
{
    const TQSceneView *view = canvas();
    const double speed = view ? view->playbackSpeed() : 1.0;
    // The speed becomes a player rate, so zero, negative and non-finite values are replaced by
    // normal speed.
    return std::isfinite(speed) && speed > 0 ? speed : 1.0;
}

void TQMovieClip::setMovieRate(double rate)
{
    if (myPlayer)
        myPlayer->setRate(rate);
}

void TQMovieClip::seekMovie(double movieTime, double timeScale, bool truncate)
{
    if (!myPlayer || !myMovie)
        return;
    // Document values reach here: keep the time within the movie before it becomes units.
    const double length = std::max(0.0, myMovie->duration().seconds());
    const double target = std::clamp(std::isfinite(movieTime) ? movieTime : 0.0, 0.0, length);
    // Truncating does not go past the time asked for, rounding takes the nearest unit: 1.995
    // seconds at 60 units per second are 119.7 units, so 119 truncated and 120 rounded. The scale
    // is also a divisor and must be above zero.
    const double units = truncate ? std::trunc(target * timeScale) : std::nearbyint(target * timeScale);
    myPlayer->setCurrentTime(units / timeScale);
}

void TQMovieClip::updateMoviePlaying()
{
    const TQSceneView *view = canvas();
    const TQGraphicsTrack *t = track();
    const bool trackVisible = !t || t->visible();
    // A hidden track stops a clip only when it cannot be heard: sound goes on while the picture is
    // hidden, and a muted player does not count as audible.
    const bool audible = myMovie && myMovie->isLoaded() && myMovie->hasAudio() && myPlayer && !myPlayer->isMuted();
    setMoviePlaying(myPlayer && isCurrentTimeInDuration() && view && view->isPlaying() && (trackVisible || audible));
}

void TQMovieClip::setMoviePlaying(bool playing)
{
    if (playing == myMovieIsPlaying)
        return;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    if (playing) {
        // Set before the position is corrected, because sceneTimeChanged leads back here through
        // updateMoviePlaying; with the flag set, that inner call returns at the test above.
        myMovieIsPlaying = true;
        sceneTimeChanged();
        setMovieRate(canvasSpeed());
        updateVolume();
        if (myPlayer)
            connect(myPlayer.get(), &Player::rateChanged, this, &TQMovieClip::updateMoviePlaying, Qt::UniqueConnection);
        // Removed before it is added, so that one observation remains however often playback
        // starts.
        center.removeObserver(&myPlayingObservation);
        center.addObserver(kTQCanvasVolumeChangedNotification, nullptr, [this](const Notification &) { updateVolume(); }, &myPlayingObservation);
        observeSceneTime();
        // Catching up by rate waits until the start has settled; allowRateAdjustments turns it on
        // when the timer fires.
        if (!myIsRateAdjustmentEnabled) {
            myRateAdjustmentTimer.start();
        }
    } else {
        myMovieIsPlaying = false;
        if (!isDeleted())
            schedulePreroll();
        // Cut before the rate goes to 0, or that change would call updateMoviePlaying in the
        // middle of the stop.
        if (myPlayer)
            disconnect(myPlayer.get(), &Player::rateChanged, this, &TQMovieClip::updateMoviePlaying);
        setMovieRate(0);
        center.removeObserver(&myPlayingObservation);
        myIsRateAdjustmentEnabled = false;
    }
}

void TQMovieClip::allowRateAdjustments()
{
    // Playback may have stopped since the timer was started, so the state is looked at again.
    myIsRateAdjustmentEnabled = myMovieIsPlaying && myPlayer && myPlayer->isPlaying();
}

// Brings the movie to the scene's time. A stopped movie is seeked; a playing one is seeked when
// the drift is large and otherwise caught up by its rate. It runs on scene time notifications and
// for each frame taken, so it returns early when nothing moved.
void TQMovieClip::sceneTimeChanged()
{
    const TQScene *s = scene();
    if (!s)
        return;
    const double t = s->time();
    const double target = movieTimeForSceneTime(t);
    // Both times must be unchanged: moving the clip or its movie start changes the target while
    // the scene stands still.
    if (std::fabs(t - myLastSceneTime) < kClockTolerance && std::fabs(target - myLastMovieTarget) < kClockTolerance)
        return;
    // Stored before updateMoviePlaying, which can call this method again through setMoviePlaying;
    // the inner call then ends at the test above.
    myLastSceneTime = t;
    myLastMovieTarget = target;
    updateMoviePlaying();
    if (!isTimeInDuration(t) || !myPlayer)
        return;
    // The value that is not a number fails the tolerance test at the top, so the next call gets
    // past it even at the same scene time.
    if (myPlayer->isPrerolling()) {
        // Positioning itself (its preroll after a start or seek), it has no drift yet: the
        // time is followed when the next frame asks again.
        myLastMovieTarget = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const double current = myPlayer->currentSeconds();
    if (!std::isfinite(current))
        return;
    // Positive when the movie is behind the scene: a target of 5.0 with the player at 4.9 gives
    // 0.1.
    const double drift = target - current;
    if (std::fabs(drift) < kClockTolerance)
        return;
    const double scale = myMovie && myMovie->timeScale() > 0 ? myMovie->timeScale() : kDefaultTimeScale;
    const double speed = canvasSpeed();
    if (!myMovieIsPlaying) {
        seekMovie(target, scale, false);
    } else if (std::fabs(drift) > kSeekDrift) {
        // Back to normal speed along with the seek, so that an earlier catch-up rate does not
        // carry the movie ahead again.
        setMovieRate(speed);
        seekMovie(target, scale, false);
    } else if (myIsRateAdjustmentEnabled) {
        const double fps = s->framesPerSecond();
        const bool farBehindOrAhead = std::isfinite(fps) && fps > 0 && std::fabs(drift) > kNudgeFrames / fps;
        const double rate = myPlayer->rate();
        if (farBehindOrAhead) {
            // Catch up by speeding up; a movie that is ahead is never slowed down.
            const double proposed = speed + drift * speed / kNudgeFrames;
            // The test for a stopped player stands first and keeps the division from meeting zero.
            // A running player takes only a higher rate: at 1.05 a proposal of 1.1 is set and one
            // of 1.02 is not.
            if (float(rate) < kUnmovedRate || proposed / rate > 1.0)
                setMovieRate(proposed);
        } else if (std::fabs(speed - rate) > kRateTolerance) {
            // The drift is within the allowed frames again, so the catch-up rate ends.
            setMovieRate(speed);
        }
    }
}

// Follows the scene the clip is in at the time of the call. The earlier observation goes first, so
// repeated calls do not add up and a clip without a scene follows none.
void TQMovieClip::observeSceneTime()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.removeObserver(&mySceneTimeObservation);
    if (TQScene *s = scene())
        center.addObserver(kTQSceneTimeDidChangeNotification, s, [this](const Notification &) { sceneTimeChanged(); }, &mySceneTimeObservation);
}

void TQMovieClip::canvasIsPlayingChanged()
{
    schedulePreroll();
    updateMoviePlaying();
    sceneTimeChanged();
    observeSceneTime();
}

void TQMovieClip::schedulePreroll()
{
    myPrerollTimer.start();
}

// While the canvas plays and this clip does not, moves the waiting movie to where it will be
// needed next, so that the seek is done before the start. This covers a clip that begins later and
// one whose track is hidden for now.
void TQMovieClip::prepareForNextStartTime()
{
    const TQSceneView *view = canvas();
    const TQScene *s = scene();
    if (myMovieIsPlaying || !view || !view->isPlaying() || !s || !myPlayer)
        return;
    const double current = myPlayer->currentSeconds();
    if (!std::isfinite(current))
        return;
    const double t = s->time();
    const TQGraphicsTrack *t0 = track();
    if (startTime() > t) {
        if (std::fabs(current - movieStartTime()) > kClockTolerance)
            seekMovie(movieStartTime(), kPrerollTimeScale, true);
    } else if (t <= stopTime() && t0 && !t0->visible()) {
        // Looks for the earliest later keyframe that turns the track visible. If there is none,
        // the large starting value stays above the stop time of an ordinary clip and no seek
        // follows.
        double next = kNoVisibleKeyframe;
        if (const TQGraphicAttribute *visible = t0->graphicAttributeForKey(QStringLiteral("visible")))
            for (const TQTimedValue *k : visible->timedValues())
                if (k->attributeTime() > t && k->attributeTime() < next && k->value().toBool())
                    next = k->attributeTime();
        if (stopTime() > next) {
            // The movie time at that keyframe: for a keyframe at 15, a clip start of 10 and a
            // movie start of 2 it is 7.
            const double target = next - startTime() + movieStartTime();
            if (std::fabs(target - current) > kPrerollTolerance)
                seekMovie(target, kPrerollTimeScale, true);
        }
    }
}

// ---- volume ----------------------------------------------------------------------------------

void TQMovieClip::updateVolume()
{
    const TQGraphicAttribute *a = graphicAttributeForKey(kMovieVolume);
    const QVariant value = a ? a->currentValue() : QVariant();
    // Without the attribute, or without a value for it, the clip plays at full volume.
    setMovieVolume(value.isValid() ? value.toFloat() : kDefaultMovieVolume);
}

void TQMovieClip::setMovieVolume(float volume)
{
    if (!myPlayer)
        return;
    const TQSceneView *view = canvas();
    // The player gets canvas volume times clip volume, so 0.5 and 2.0 give 1.0; a volume that is
    // not finite counts as silence. The clip's own share is not stored here, and movieVolume works
    // it out again from the player.
    const float product = (view ? view->volume() : 1.0f) * (std::isfinite(volume) ? volume : 0.0f);
    myPlayer->setVolume(product);
    myPlayer->setMuted(product < kMuteVolume);
}

float TQMovieClip::movieVolume() const
{
    if (!myPlayer)
        return kDefaultMovieVolume;
    const TQSceneView *view = canvas();
    const float canvasVolume = view ? view->volume() : 1.0f;
    // Takes the canvas volume out again: 0.4 at the player with a canvas volume of 0.5 is a clip
    // volume of 0.8. On a silent canvas the player's volume is returned as it is.
    return canvasVolume > kSilentCanvasVolume ? myPlayer->volume() / canvasVolume : myPlayer->volume();
}

// ---- frames ----------------------------------------------------------------------------------

bool TQMovieClip::getCurrentMovieFrame(VideoFrame *frame)
{
    // Without a player the caller gets the last frame, with false because it is not new. With a
    // player the caller gets either a new frame and true, or a null frame and false.
    if (!myPlayer) {
        if (frame)
            *frame = myCurrentFrame;
        return false;
    }
    // The player is brought to the scene's time first, so that the update below takes the frame
    // for that time.
    sceneTimeChanged();
    bool isNew = false;
    if (!isAudio()) {
        myIsTakingFrame = true;
        myPlayer->update();
        myIsTakingFrame = false;
        const VideoFrame now = myPlayer->currentFrame();
        // Either difference makes a frame new, the pixel buffer or the time: a buffer may be used
        // again for a later frame.
        isNew = !now.isNull() && (now.constBits() != myCurrentFrame.constBits() || now.time() != myCurrentFrame.time());
        if (isNew)
            myCurrentFrame = now;
    }
    if (frame)
        *frame = isNew ? myCurrentFrame : VideoFrame();
    return isNew;
}

namespace {

// A frame decoded at another size than the movie's own, laid over the movie's own extent: the
// clip's geometry, effects and hit tests stay in the movie's pixels.
// The movie's own size as the decoder rounds it (sample aspect ratio applied) may differ from
// the rounded natural size by a pixel.
bool isFullSize(QSize frame, QSize natural)
{
    // An unknown natural size counts as full, so nothing is scaled by it. For a width of 1920,
    // 1919 passes and 1918 does not.
    return natural.isEmpty() || (std::abs(frame.width() - natural.width()) <= 1 && std::abs(frame.height() - natural.height()) <= 1);
}

Image imageOverNaturalSize(const VideoFrame &frame, QSize natural)
{
    Image image = Image::fromQImage(frame.image());
    // A frame of 960 by 540 from a movie of 1920 by 1080 is scaled by 2 in each direction.
    if (!isFullSize(frame.size(), natural) && frame.width() > 0 && frame.height() > 0)
        image = image.transformed(AffineMatrix::scale(double(natural.width()) / frame.width(), double(natural.height()) / frame.height()));
    return image;
}

QSize naturalPixels(const Movie &movie)
{
    const QSizeF natural = movie.naturalSize();
    return QSize(int(std::lround(natural.width())), int(std::lround(natural.height())));
}

} // namespace

QSize TQMovieClip::shownFrameSize(const Movie &movie)
{
    const QSize natural = naturalPixels(movie);
    const TQSceneView *view = canvas();
    // The transform asks for the clip's extent (a rotation turns about its middle): meanwhile
    // outputCIImage answers with the extent alone.
    myIsMeasuringScale = true;
    const AffineTransform m = affineTransformToGlobal();
    myIsMeasuringScale = false;
    const double pixels = view ? view->pixelsPerSceneUnit() : 1.0;
    // The lengths of the transformed unit vectors, which a rotation leaves alone: a clip at half
    // size gives 0.5 at any angle, times the pixels per scene unit.
    const double sx = std::hypot(m.m11, m.m12) * pixels, sy = std::hypot(m.m21, m.m22) * pixels;
    if (natural.isEmpty() || !std::isfinite(sx) || !std::isfinite(sy) || sx <= 0 || sy <= 0)
        return natural;
    // Rounded up and kept between 1 and the full size: 1921 pixels at 0.25 ask for 481, while an
    // enlarged clip asks for no more than the movie has.
    auto side = [](int full, double factor) { return std::clamp(int(std::ceil(full * std::min(factor, 1.0))), 1, full); };
    return QSize(side(natural.width(), sx), side(natural.height(), sy));
}

void TQMovieClip::updatePlayerFrameSize(const Movie &movie)
{
    const QSize natural = naturalPixels(movie);
    const QSize shown = shownFrameSize(movie);
    // An empty asked size stands for the movie's own.
    const QSize asked = myAskedFrameSize.isEmpty() ? natural : myAskedFrameSize;
    if (asked.isEmpty() || shown.isEmpty())
        return;
    // The larger of the two ratios decides. With 800 by 450 asked for and the shape kept, a width
    // of 820 (1.025) or 700 (0.875) changes nothing, while 860 (1.075) or 600 (0.75) asks for a
    // new size.
    const double ratio = std::max(double(shown.width()) / asked.width(), double(shown.height()) / asked.height());
    if (ratio <= kFrameSizeGrow && ratio >= 1 / kFrameSizeShrink)
        return;
    myAskedFrameSize = isFullSize(shown, natural) ? QSize() : shown;
    myPlayer->setFrameSize(myAskedFrameSize);
}

Image TQMovieClip::outputCIImage()
{
    TQGraphic::outputCIImage();   // prepares the graphic for rendering
    // shownFrameSize is asking for the extent through the transform. A clear image of the movie's
    // size answers it without opening, seeking or measuring again, which would lead back here.
    if (myIsMeasuringScale) {
        const QSize natural = myMovie && myMovie->isLoaded() ? naturalPixels(*myMovie) : QSize();
        return natural.isEmpty() ? myLastImage
                                 : Image::constantColor({0, 0, 0, 0}).cropped(Rect(0, 0, natural.width(), natural.height()));
    }
    const TQScene *s = scene();
    const double t = s ? s->time() : 0.0;
    const TQSceneView *view = canvas();
    const bool capturing = view && view->isCapturing() && !view->wantsExactFrames();
    // The last image serves again only if both the scene time and the movie time are unchanged, so
    // a moved clip is drawn anew. A capture does not accept an image that was decoded smaller.
    if (!myLastImage.isNull() && std::fabs(t - myLastImageTime) < kClockTolerance
        && std::fabs(movieTimeForSceneTime(t) - myLastImageMovieTime) < kClockTolerance && (myLastImageIsFullSize || !capturing))
        return myLastImage;
    Movie *movie = openMovie();
    if (view && view->wantsExactFrames())
        return exactImageAtSceneTime(movie, t);
    if (!movie || !movie->isLoaded() || !myPlayer)
        return {};
    updateMoviePlaying();
    const QSize natural = naturalPixels(*movie);
    // A capture leaves the player's size alone, since it takes its full-size frame separately
    // below and a new size would restart the queue.
    if (!capturing)
        updatePlayerFrameSize(*movie);
    VideoFrame frame;
    if (getCurrentMovieFrame(&frame)) {
        // The frame's own pixels, shared with the player: no copy on the way to the engine.
        myLastImage = imageOverNaturalSize(frame, natural);
        // The key changes only when a new frame came. If none did, the old image is shown and the
        // next draw looks again.
        myLastImageTime = myLastSceneTime;
        myLastImageMovieTime = movieTimeForSceneTime(myLastSceneTime);
        myLastImageIsFullSize = isFullSize(frame.size(), natural);
    }
    if (capturing && !myLastImageIsFullSize && !myLastImage.isNull()) {
        // A capture shows the movie at its full size, whatever size the screen needs.
        if (std::optional<VideoFrame> full = movie->frameImageAtTime(movieTimeForSceneTime(t), QSize())) {
            myLastImage = imageOverNaturalSize(*full, natural);
            myLastImageTime = t;
            myLastImageMovieTime = movieTimeForSceneTime(t);
            myLastImageIsFullSize = true;
        }
    }
    return myLastImage;
}

// Decodes the frame for one scene time without a player. When decoding fails, the reason is logged
// and the last image is returned, which may belong to another time.
Image TQMovieClip::exactImageAtSceneTime(Movie *movie, double sceneTime)
{
    if (!movie || !movie->isLoaded() || !movie->hasVideo() || isAudio())
        return {};
    const double movieTime = movieTimeForSceneTime(sceneTime);
    std::optional<VideoFrame> frame;
    QString why;
    const QSize natural = naturalPixels(*movie);
    // The lookahead is made once and kept until releaseMovie. PDF and encrypted movies are decoded
    // afresh for each call, at full size.
    if (!movie->isPdf() && !movie->isEncrypted()) {
        if (!myFrameLookahead)
            myFrameLookahead = movie->makeFrameLookahead();
        // At the size the export shows the clip.
        const QSize shown = shownFrameSize(*movie);
        frame = myFrameLookahead->frameAt(movieTime, isFullSize(shown, natural) ? QSize() : shown, &why);
    } else {
        Error error;
        frame = movie->frameImageAtTime(movieTime, QSize(), &error);
        why = error.localizedDescription();
    }
    if (!frame) {
        logMessage(why);
        return myLastImage;
    }
    myLastImage = imageOverNaturalSize(*frame, natural);
    myLastImageTime = sceneTime;
    myLastImageMovieTime = movieTimeForSceneTime(sceneTime);
    myLastImageIsFullSize = isFullSize(frame->size(), natural);
    return myLastImage;
}

namespace {
// The movie is opened anew in the maker: the clip's own movie plays on the main thread.
TQPosterCache::Maker moviePosterMaker(const MediaSource &source)
{
    // The source is captured by value, so the maker needs neither the clip nor its movie when it
    // runs.
    return [source]() -> QImage {
        Error error;
        const std::unique_ptr<Movie> movie = Movie::open(source, &error);
        if (!movie || !movie->hasVideo())
            return {};
        const std::optional<VideoFrame> frame = movie->posterFrame(QSize(), &error);
        if (!frame || frame->width() <= 0)
            return {};
        // Limiting the box to the frame's own size keeps small pictures from being enlarged: 1920
        // by 1080 becomes 400 by 225, while 200 by 100 stays.
        return frame->image().scaled(QSize(kPosterWidth, kPosterHeight).boundedTo(frame->size()), Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
    };
}

// One "music" picture for every sound-only clip.
const QImage &soundOnlyPoster()
{
    static const QImage poster = CreateCGImageForImageResource(kSoundOnlyPosterResource);
    return poster;
}
} // namespace

QImage TQMovieClip::posterImage()
{
    return moviePoster(false);
}

QImage TQMovieClip::posterImageNow()
{
    return moviePoster(true);
}

// Null until the movie is loaded. Clips with a record go through the shared cache, where posterNow
// or poster is chosen by the argument; a clip without a record makes its poster here on first
// request.
QImage TQMovieClip::moviePoster(bool now)
{
    Movie *movie = myMovie.data();
    if (!movie || !movie->isLoaded())
        return {};
    if (movie->hasVideo()) {
        // Shared by the clips of one record; a clip without one keeps the poster it made.
        TQMovieMediaData *media = mediaData();
        if (!media) {
            if (myPosterImage.isNull() && myIsSettingPosterImage == 0)
                setPosterImage(moviePosterMaker(movie->source())());
            return myPosterImage;
        }
        const QSize bounds(kPosterWidth, kPosterHeight);
        TQPosterCache &cache = TQPosterCache::shared();
        if (now)
            return cache.posterNow(media, bounds, moviePosterMaker(movie->source()));
        // A poster that is held or on its way needs no maker, so an empty one is passed.
        const bool known = cache.isHeld(media, bounds) || cache.isPending(media, bounds);
        return cache.poster(media, bounds, this, known ? TQPosterCache::Maker() : moviePosterMaker(movie->source()));
    }
    if (isAudio())
        return soundOnlyPoster();
    return {};
}

// ---- copy and paste --------------------------------------------------------------------------

QUrl TQMovieClip::pasteboardURL() const
{
    const TQMovieMediaData *media = mediaData();
    return media ? media->pasteboardURL() : QUrl();
}

void TQMovieClip::encodeWithCoder(ArchiveEncoder &coder) const
{
    TQGraphic::encodeWithCoder(coder);
    if (TQMovieMediaData *media = mediaData())
        media->encodeReferenceWithCoder(coder);
}

void TQMovieClip::initWithCoder(ArchiveDecoder &coder)
{
    TQGraphic::initWithCoder(coder);
    const TQMediaData::ArchivedReference reference = TQMediaData::decodeReference(coder);
    // Pasted bytes may go to the clip's present record when the URL string yields none. With
    // neither a URL string nor bytes the clip ends up without media.
    setMediaData(TQMediaData::pastedRecord(reference, mediaData(), managedObjectContext(), &TQMovieMediaData::movieMediaDataWithURLString,
                                           QStringLiteral("MovieMediaData")));
}

// A null cannot become a number: the volume and the movie start take 0, keys below "qtMovie." are
// ignored, and the rest is left to the base class.
void TQMovieClip::setNilValueForKey(const QString &key)
{
    if (key == kMovieVolume)
        setMovieVolume(0.0f);
    else if (key == kMovieStartTime)
        setMovieStartTime(0.0);
    else if (!key.startsWith(QStringLiteral("qtMovie.")))
        TQGraphic::setNilValueForKey(key);
}

// ---- lifecycle -------------------------------------------------------------------------------

void TQMovieClip::awakeFromInsert()
{
    TQGraphic::awakeFromInsert();
    // The attributes are added on insertion only; awakeFromFetch adds none to a clip that comes
    // from the store.
    if (TQGraphicAttribute *volume = addNewGraphicAttributeWithKey(kMovieVolume, TQNumberAttributeType)) {
        volume->setDefaultValue(double(kDefaultMovieVolume));
        volume->setMinSliderValue(0.0f);
        volume->setMaxSliderValue(kMaxSliderMovieVolume);
        volume->setName(QStringLiteral("Volume"));
    }
    tqAddOffsetAttribute(this);
    tqAddScaleAttribute(this);
    tqAddAngleAttribute(this);
    // The address of myCanvasObservation is the handle by which stopObservingAll removes this
    // observer.
    NotificationCenter::defaultCenter().addObserver(kTQCanvasPlayingChangedNotification, nullptr,
                                                    [this](const Notification &) { canvasIsPlayingChanged(); }, &myCanvasObservation);
}

void TQMovieClip::awakeFromFetch()
{
    TQGraphic::awakeFromFetch();
    // Observers are not part of the stored values, so a fetched clip registers its own again.
    NotificationCenter::defaultCenter().addObserver(kTQCanvasPlayingChangedNotification, nullptr,
                                                    [this](const Notification &) { canvasIsPlayingChanged(); }, &myCanvasObservation);
    schedulePreroll();
}

// The callbacks hold a bare pointer to the clip, so none may outlast it. Both fault methods and
// the destructor call this, so it also runs when nothing is registered any more.
void TQMovieClip::stopObservingAll()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.removeObserver(&myCanvasObservation);
    center.removeObserver(&mySceneTimeObservation);
    center.removeObserver(&myPlayingObservation);
}

void TQMovieClip::prepareForDeletion()
{
    TQGraphic::prepareForDeletion();
    if (myMovieIsPlaying)
        setMoviePlaying(false);
}

void TQMovieClip::willTurnIntoFault()
{
    TQGraphic::willTurnIntoFault();
    stopObservingAll();
    if (myPlayer)
        myPlayer->stop();
    // Cleared before the teardown, which then skips setMoviePlaying and with it a new start of the
    // preroll timer.
    myMovieIsPlaying = false;
    tearDownFrameOutput();
}

// Finishes what willTurnIntoFault began: the timers stop, so that no late call reaches the fault,
// and the movie and player are released.
void TQMovieClip::didTurnIntoFault()
{
    TQGraphic::didTurnIntoFault();
    stopObservingAll();
    myPrerollTimer.stop();
    myRateAdjustmentTimer.stop();
    releaseMovie();
}

} // namespace tq
