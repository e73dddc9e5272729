// The playback clock: a repeating timer of the scene's frame rate sets the scene's time from an
// anchor (a scene time and the clock's instant that belongs to it) and the speed.
#include "Classes/canvas/TQCanvas.h"

#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/UserDefaults.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tq {

namespace {

const QString kLogPerformanceDefault = QStringLiteral("logPerformance");

// "logPerformance" as read when playback last started, for the whole process.
bool gLogsFrameRate = false;

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void TQCanvas::setPlaybackClock(std::function<double()> clock) { myClock = std::move(clock); }

double TQCanvas::clockNow() const { return myClock ? myClock() : steadySeconds(); }

void TQCanvas::setIsPlaying(bool playing)
{
    if (playing == isPlaying())
        return;
    if (playing) {
        const double fps = usableFrameRate(myScene);
        if (!(fps > kMinPlayableFramesPerSecond))
            return; // a scene without a frame rate cannot be played
        startPlayback(fps);
    } else {
        stopPlayback();
    }
    setNeedsDisplay();
    NotificationCenter::defaultCenter().postNotificationName(kTQCanvasPlayingChangedNotification, this);
}

void TQCanvas::startPlayback(double framesPerSecond)
{
    keyValueObject().willChangeValueForKey(kTQCanvasIsPlayingKey);
    myPlayTimer = std::make_unique<Timer>();
    myPlayTimer->schedule(1.0 / std::min(framesPerSecond, kMaxFramesPerSecond), true, [this] { playTimerTick(); }, RunLoopMode::Default);
    gLogsFrameRate = UserDefaults::standard().boolForKey(kLogPerformanceDefault);
    resetAnimation();
    myNumberOfDrawings = 0;
    myLastNumberOfDrawingsResetDate = clockNow();
    keyValueObject().didChangeValueForKey(kTQCanvasIsPlayingKey);
}

void TQCanvas::stopPlayback()
{
    keyValueObject().willChangeValueForKey(kTQCanvasIsPlayingKey);
    // The timer is dropped only after the tick that may be running has used it.
    std::unique_ptr<Timer> timer = std::move(myPlayTimer);
    timer->invalidate();
    keyValueObject().didChangeValueForKey(kTQCanvasIsPlayingKey);
}

void TQCanvas::playTimerTick()
{
    if (!myScene)
        return;
    const double now = clockNow();
    double t = myStartTime + (now - myStartDate) * speed();
    if (t + TQTimeTolerance > myScene->duration()) {
        // Stopped first: the notice arrives while the scene still shows the previous tick's time.
        setIsPlaying(false);
        t = myScene->duration();
    }
    const double measured = now - myLastNumberOfDrawingsResetDate;
    if (gLogsFrameRate && measured > kFrameRateLogInterval) {
        logMessage(QString::asprintf("frameRate = %.1f", myNumberOfDrawings / measured));
        myNumberOfDrawings = 0;
        myLastNumberOfDrawingsResetDate = now;
    }
    setTime(t, false);
}

double TQCanvas::time() const { return myScene ? myScene->time() : 0.0; }

void TQCanvas::setTime(double seconds, bool reanchor)
{
    if (myScene)
        myScene->setTime(seconds);
    if (reanchor)
        resetAnimation();
}

void TQCanvas::resetAnimation()
{
    myStartTime = time();
    // Within a tolerance of the end playback starts over; the next tick moves the scene back.
    if (myScene && myScene->duration() - myStartTime < TQTimeTolerance)
        myStartTime = 0.0;
    myStartDate = clockNow();
}

void TQCanvas::stepForward()
{
    setIsPlaying(false);
    const double fps = usableFrameRate(myScene);
    if (fps > kMinPlayableFramesPerSecond)
        setTime(time() + 1.0 / fps);
}

void TQCanvas::stepBackward()
{
    setIsPlaying(false);
    const double fps = usableFrameRate(myScene);
    if (!(fps > kMinPlayableFramesPerSecond))
        return;
    const double frame = 1.0 / fps;
    setTime(time() > frame ? time() - frame : 0.0);
}

void TQCanvas::setSpeed(double speed)
{
    if (!std::isfinite(speed) || std::abs(mySpeed - speed) <= kPlaybackValueTolerance)
        return;
    // Re-anchored first, so the time goes on from where it is at the new rate.
    if (isPlaying())
        setTime(time(), true);
    keyValueObject().willChangeValueForKey(kTQCanvasSpeedKey);
    mySpeed = speed;
    keyValueObject().didChangeValueForKey(kTQCanvasSpeedKey);
}

void TQCanvas::setVolume(float volume)
{
    if (!std::isfinite(volume) || std::abs(double(myVolume) - double(volume)) <= kPlaybackValueTolerance)
        return;
    keyValueObject().willChangeValueForKey(kTQCanvasVolumeKey);
    myVolume = volume;
    keyValueObject().didChangeValueForKey(kTQCanvasVolumeKey);
    NotificationCenter::defaultCenter().postNotificationName(kTQCanvasVolumeChangedNotification, this);
}

} // namespace tq
