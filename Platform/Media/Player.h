#pragma once
// Plays one movie against its own clock: a decoder thread keeps a few frames ahead of the clock
// and hands the canvas, through the frame sink, the frame for the current time once per display
// refresh; a sound thread feeds the process-wide sound output through atempo, so that any rate
// from 1/32 to 64 keeps the pitch. The sound is the master clock when the movie has sound (and no
// clock was injected), a monotonic clock otherwise.
//
// A player lives on the main thread: its methods are called there, and its notices and frame
// sink calls arrive there.
#include "Platform/Media/Movie.h"
#include "Platform/Media/PlayerClock.h"
#include "Platform/Media/SoundOutput.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace tq {

class Player : public QObject {
    Q_OBJECT
public:
    static constexpr double kMinimumRate = 1.0 / 32.0;
    static constexpr double kMaximumRate = 64.0;

    // Opens decoders of its own on the movie's source. A player that cannot decode anything has
    // an error and plays silence without pictures.
    explicit Player(const Movie &movie, QObject *parent = nullptr);
    // Keeps time by the given clock and mixes into the given output (the shared one when null).
    Player(const Movie &movie, std::shared_ptr<PlayerClock> clock, SoundOutput *output = nullptr,
           QObject *parent = nullptr);
    ~Player() override;

    // Why the movie cannot be played (null while it can).
    Error error() const;
    MediaTime duration() const;

    // 0 stops; other rates are clamped to [1/32, 64]. Sends rateChanged when the rate changes.
    double rate() const;
    void setRate(double rate);
    // Playing starts with a preroll: the clock and the sound wait until the first picture at the
    // position and the first sound from it are decoded, so that neither runs ahead of the other.
    // A seek while playing prerolls again.
    void play() { setRate(1.0); }
    void stop() { setRate(0.0); }
    bool isPlaying() const { return rate() > 0; }
    bool isPrerolling() const;

    double currentSeconds() const;
    MediaTime currentTime() const;
    void setCurrentTime(double seconds); // seeks; the frame there is delivered when decoded
    void setCurrentTime(MediaTime time) { setCurrentTime(time.seconds()); }

    float volume() const;
    void setVolume(float volume); // 0 to 2 (above 1 amplifies)
    bool isMuted() const;
    void setMuted(bool muted);

    // Size frames are decoded at; empty means the movie's natural size.
    void setFrameSize(QSize size);
    using FrameSink = std::function<void(const VideoFrame &)>;
    void setFrameSink(FrameSink sink);
    // The frame for the current time, as last handed to the sink (null before the first).
    VideoFrame currentFrame() const;

    // Brings the picture to the clock: hands a new frame to the sink, sends reachedEnd at the end.
    // The player's display timer calls it; tests with a manual clock call it themselves.
    void update();

    // Playback counters since the last seek or rate change.
    struct Statistics {
        int presentedFrames = 0;
        int droppedFrames = 0;      // decoded frames whose time passed before they could show
        int lateFrames = 0;         // frames shown after their time had passed
        double maxSoundOffset = 0;  // largest distance of the heard sound from the shown frame (s)
    };
    Statistics statistics() const;

signals:
    void rateChanged(double rate);
    void reachedEnd();

private:
    struct State;
    void reanchor(double movieTime, double rate);
    void startPreroll();
    void finishPrerollIfReady();
    double clockNow() const;
    void scheduleTimer();

    std::shared_ptr<State> myState;
    FrameSink myFrameSink;
    QTimer myTimer;
};

} // namespace tq
