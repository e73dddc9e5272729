// The playback clock on an injected steady clock: start and stop with their notices, the scene
// time at given ticks, the end of the scene, speed changes, stepping, volume notices and the
// frame-rate log.
#include "CanvasTestSupport.h"

#include "Platform/Base/UserDefaults.h"

#include <gtest/gtest.h>
#include <limits>

namespace tq {
namespace {

using test::ChangeCounter;
using test::LogWatch;
using test::ModelDocument;

constexpr double kDuration = 10.0;
constexpr double kFps = 25.0;

struct ClockFixture {
    ClockFixture()
    {
        doc.scene()->setWidth(32);
        doc.scene()->setHeight(24);
        doc.scene()->setDuration(kDuration);
        doc.scene()->setFramesPerSecond(kFps);
        canvas.setScene(doc.scene());
        canvas.setPlaybackClock([this] { return now; });
        center.addObserver(kTQCanvasPlayingChangedNotification, nullptr, [this](const Notification &n) {
            events.push_back(QStringLiteral("playing %1 at %2").arg(canvas.isPlaying()).arg(canvas.time()));
            EXPECT_EQ(n.object, &canvas);
        }, &owner);
        center.addObserver(kTQCanvasVolumeChangedNotification, nullptr, [this](const Notification &) {
            events.push_back(QStringLiteral("volume %1").arg(canvas.volume()));
        }, &owner);
    }
    ~ClockFixture() { canvas.stop(); }
    // Advances the injected clock and ticks once.
    void tickAt(double seconds)
    {
        now = seconds;
        canvas.playTimerTick();
    }
    NotificationCenter &center = NotificationCenter::defaultCenter();
    QObject owner;
    ModelDocument doc;
    TQCanvas canvas;
    double now = 1000.0;
    QStringList events;
};

TEST(PlaybackClock, StartsAndStopsOnceWithNoticesAndTicksFromTheAnchor)
{
    ClockFixture f;
    ChangeCounter playing(f.canvas.keyValueObject(), kTQCanvasIsPlayingKey);
    f.doc.scene()->setTime(2.0);
    f.canvas.play();
    f.canvas.play(); // already playing: nothing
    EXPECT_TRUE(f.canvas.isPlaying());
    EXPECT_EQ(f.events, QStringList{QStringLiteral("playing 1 at 2")});
    // Times come from the anchor, not from tick to tick: a late tick catches up at once.
    const struct { double clock, sceneTime; } ticks[] = {{1000.5, 2.5}, {1003.0, 5.0}, {1003.005, 5.0}, {1004.0, 6.0}};
    for (const auto &t : ticks) {
        f.tickAt(t.clock);
        EXPECT_NEAR(f.canvas.time(), t.sceneTime, 1e-9) << t.clock;
    }
    f.canvas.stop();
    f.canvas.stop();
    EXPECT_FALSE(f.canvas.isPlaying());
    EXPECT_EQ(f.events.size(), 2);
    EXPECT_EQ(playing.count, 2); // one change notice per start and stop
    EXPECT_NEAR(f.canvas.time(), 6.0, 1e-9) << "stopping keeps the time";
}

TEST(PlaybackClock, TheTickPastTheEndStopsFirstThenLandsOnTheDurationAndPlayStartsOver)
{
    ClockFixture f;
    f.doc.scene()->setTime(9.0);
    f.canvas.play();
    f.tickAt(1001.5);
    EXPECT_FALSE(f.canvas.isPlaying());
    EXPECT_DOUBLE_EQ(f.canvas.time(), kDuration);
    EXPECT_EQ(f.events, (QStringList{QStringLiteral("playing 1 at 9"), QStringLiteral("playing 0 at 9")}));
    // At the end, play anchors at the start; the first tick moves the scene back.
    f.canvas.play();
    f.tickAt(1001.6);
    EXPECT_NEAR(f.canvas.time(), 0.1, 1e-9);
}

// A sound-only document has no frame rate of its own: it plays and steps at the fallback rate.
TEST(PlaybackClock, NoUsableFrameRatePlaysAndStepsAtTheFallbackRate)
{
    for (const double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(rate);
        ClockFixture f;
        f.doc.scene()->setPrimitiveValueForKey(rate, QStringLiteral("framesPerSecond")); // in place: the setter takes no NaN
        f.canvas.play();
        ASSERT_TRUE(f.canvas.isPlaying());
        f.tickAt(1001.0);
        EXPECT_NEAR(f.canvas.time(), 1.0, 1e-9);
        f.canvas.stop();
        f.canvas.stepForward();
        EXPECT_NEAR(f.canvas.time(), 1.0 + 1.0 / TQCanvas::kFallbackFramesPerSecond, 1e-9);
    }
}

// Any rate above 0.01 a second is the scene's own: a slide show of one picture every two seconds
// plays and steps at that rate, as a rate outside the usual ones does.
TEST(PlaybackClock, SlowAndFastFrameRatesPlayAndStepAtTheirOwnRate)
{
    for (const double rate : {0.5, 0.02, 50.0}) {
        SCOPED_TRACE(rate);
        ClockFixture f;
        f.doc.scene()->setDuration(1000);
        f.doc.scene()->setFramesPerSecond(rate);
        f.canvas.play();
        ASSERT_TRUE(f.canvas.isPlaying());
        f.tickAt(1001.0);
        EXPECT_NEAR(f.canvas.time(), 1.0, 1e-9);
        f.canvas.stop();
        f.canvas.stepForward();
        EXPECT_NEAR(f.canvas.time(), 1.0 + 1.0 / rate, 1e-9);
        f.canvas.stepBackward();
        EXPECT_NEAR(f.canvas.time(), 1.0, 1e-9);
    }
}

TEST(PlaybackClock, SpeedChangeWhilePlayingContinuesFromTheCurrentTime)
{
    ClockFixture f;
    ChangeCounter speed(f.canvas.keyValueObject(), kTQCanvasSpeedKey);
    f.canvas.setSpeed(1.0 + 1e-8); // within the tolerance: ignored
    EXPECT_EQ(speed.count, 0);
    f.canvas.play();
    f.tickAt(1002.0);
    f.canvas.setSpeed(2.0);
    EXPECT_EQ(f.canvas.speed(), 2.0);
    f.tickAt(1003.0);
    EXPECT_NEAR(f.canvas.time(), 4.0, 1e-9);
    // Slow motion: the scene takes only moves above 0.01 s, but no time is lost.
    f.canvas.setSpeed(1.0 / 32);
    f.tickAt(1003.2);
    EXPECT_NEAR(f.canvas.time(), 4.0, 1e-9);
    f.tickAt(1003.4);
    EXPECT_NEAR(f.canvas.time(), 4.0125, 1e-9);
    f.canvas.stop();
    f.canvas.setSpeed(1.0); // while stopped only stored
    EXPECT_NEAR(f.canvas.time(), 4.0125, 1e-9);
    EXPECT_EQ(speed.count, 3);
}

TEST(PlaybackClock, StepsStopPlaybackAndStayWithinTheScene)
{
    ClockFixture f;
    const double frame = 1.0 / kFps;
    const struct { double from; bool forward; double to; } cases[] = {
        {2.0, true, 2.0 + frame}, {2.0, false, 2.0 - frame}, {frame, false, 0.0}, {0.02, false, 0.0}, {kDuration - 0.02, true, kDuration},
    };
    for (const auto &c : cases) {
        f.doc.scene()->setTime(c.from);
        f.canvas.play();
        c.forward ? f.canvas.stepForward() : f.canvas.stepBackward();
        EXPECT_FALSE(f.canvas.isPlaying());
        EXPECT_NEAR(f.canvas.time(), c.to, 1e-9) << c.from << " " << c.forward;
    }
    f.canvas.setTime(3.0);
    f.canvas.rewind();
    EXPECT_EQ(f.canvas.time(), 0.0);
}

TEST(PlaybackClock, VolumeChangesAreAnnouncedOnlyWhenAccepted)
{
    ClockFixture f;
    ChangeCounter volume(f.canvas.keyValueObject(), kTQCanvasVolumeKey);
    f.canvas.setVolume(1.0f);
    f.canvas.setVolume(1.0f + 5e-8f);
    EXPECT_EQ(volume.count, 0);
    f.canvas.setVolume(0.25f);
    f.canvas.setVolume(0.25f);
    EXPECT_EQ(volume.count, 1);
    EXPECT_EQ(f.events, QStringList{QStringLiteral("volume 0.25")});
}

TEST(PlaybackClock, FrameRateIsLoggedAtMostEveryTwoSecondsWhenAsked)
{
    UserDefaults &defaults = UserDefaults::standard();
    for (const bool logs : {false, true}) {
        defaults.setBoolForKey(logs, QStringLiteral("logPerformance"));
        ClockFixture f;
        LogWatch log;
        f.canvas.play();
        for (double t = 1000.5; t <= 1005.01; t += 0.5)
            f.tickAt(t);
        // Ticks past 2 s at 1002.5 and 1005.0.
        EXPECT_EQ(log.count(QStringLiteral("frameRate = 0.0")), logs ? 2 : 0);
    }
    defaults.removeObjectForKey(QStringLiteral("logPerformance"));
}

} // namespace
} // namespace tq
