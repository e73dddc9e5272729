// The time left the progress window tells, fed with exports simulated at the window's 0.2 s
// updates: none while the pace is not steady, then near the truth, counting down smoothly.
#include "Classes/exporter/TQExportTimeLeft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tq {
namespace {

constexpr double kUpdateSeconds = 0.2;

struct Pace {
    double seconds;   // how long the export runs at this pace
    double weight;    // its share of the work per second, relative to the others
};

// An export made of spans of different pace that ends at the sum of their seconds; answers its
// progress at a time.
std::function<double(double)> exportOf(const std::vector<Pace> &paces)
{
    double work = 0;
    for (const Pace &p : paces)
        work += p.seconds * p.weight;
    return [paces, work](double t) {
        double done = 0;
        for (const Pace &p : paces) {
            const double span = std::min(std::max(t, 0.0), p.seconds);
            done += span * p.weight;
            t -= p.seconds;
        }
        return done / work;
    };
}

// Once a pace has lasted the window and the smoothing, the time told is that of the work left at
// that pace; it never jumps from one update to the next.
TEST(ExportTimeLeft, NoEstimateUntilThePaceIsSteadyThenCloseToTheTruth)
{
    // A pace is steady this long after it began: the window, then the smoothing five times over.
    constexpr double kSettleSeconds = TQExportTimeLeft::kWindowSeconds + 5 * TQExportTimeLeft::kSmoothingSeconds;
    const struct {
        const char *what;
        std::vector<Pace> paces;
        double tolerance;   // share of the time left at the current pace
    } cases[] = {
        {"an hour at one pace", {{3600, 1}}, 0.01},
        // The export that told 2:27:30 four seconds into 8 min 33 s: its first frames were slow.
        {"8 min 33 s after a slow start", {{4, 0.05}, {509, 1}}, 0.02},
        {"three hours that slow down halfway", {{5400, 1}, {5400, 0.5}}, 0.02},
        {"an hour after a slow start of 3 s", {{3, 0.2}, {3600, 1}}, 0.01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto progressAt = exportOf(c.paces);
        double end = 0;
        for (const Pace &p : c.paces)
            end += p.seconds;
        TQExportTimeLeft timeLeft;
        std::optional<double> previous;
        for (int step = 1; step * kUpdateSeconds < end - 1; ++step) {
            const double t = step * kUpdateSeconds;
            const double progress = progressAt(t);
            timeLeft.addSample(t, progress);
            const std::optional<double> left = timeLeft.secondsLeft();
            const bool warm = t - kUpdateSeconds >= TQExportTimeLeft::kWarmUpSeconds &&
                              progress - progressAt(kUpdateSeconds) >= TQExportTimeLeft::kWarmUpProgress;
            if (!warm) {
                ASSERT_FALSE(left) << "no estimate " << t << " s in";
                continue;
            }
            ASSERT_TRUE(left) << t;
            // The time left at the current pace, and how long that pace has lasted.
            double paceBegan = 0, began = 0;
            for (const Pace &p : c.paces) {
                if (t >= began)
                    paceBegan = began;
                began += p.seconds;
            }
            const double rate = (progress - progressAt(t - kUpdateSeconds)) / kUpdateSeconds;
            const double atPace = (1 - progress) / rate;
            EXPECT_LT(*left, 2 * atPace + TQExportTimeLeft::kWindowSeconds) << t << ": never far off";
            if (!previous) {
                EXPECT_NEAR(*left, atPace, 0.05 * atPace) << t << ": the first figure, past the slow start";
            }
            if (t - paceBegan >= kSettleSeconds) {
                EXPECT_NEAR(*left, atPace, c.tolerance * atPace + 1) << t;
            }
            if (previous) {
                EXPECT_LT(std::abs(*left - *previous), 0.1 * atPace + kUpdateSeconds) << t << ": no jumps";
            }
            previous = left;
            if (HasFailure())
                return;
        }
    }
}

// Frames that come at one rate, each some tenths of a second apart and seen by the window's
// updates only as they come: the time told never rises, and stays within 2 % and 10 s of the
// truth.
TEST(ExportTimeLeft, NeverRisesWhileFramesComeAtTheSameRate)
{
    const struct {
        const char *what;
        double frameSeconds;  // one frame this often
        double exportSeconds;
    } cases[] = {
        {"three hours, a frame each 0.7 s", 0.7, 3 * 3600},
        {"an hour, a frame each 0.45 s", 0.45, 3600},
        {"twenty minutes, a frame each 1.3 s", 1.3, 1200},
    };
    constexpr double kNearSeconds = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const double frames = std::round(c.exportSeconds / c.frameSeconds);
        TQExportTimeLeft timeLeft;
        std::optional<double> previous;
        for (int step = 1; step * kUpdateSeconds < c.exportSeconds - 1; ++step) {
            const double t = step * kUpdateSeconds;
            timeLeft.addSample(t, std::floor(t / c.frameSeconds) / frames);
            const std::optional<double> left = timeLeft.secondsLeft();
            if (!left)
                continue;
            const double truth = c.exportSeconds - t;
            if (previous) {
                ASSERT_LE(*left, *previous) << t << " s in";
            }
            ASSERT_NEAR(*left, truth, 0.02 * truth + kNearSeconds) << t << " s in";
            previous = left;
        }
        EXPECT_TRUE(previous) << "an estimate was told";
    }
}

TEST(ExportTimeLeft, ShortDoneAndRestartedExportsTellNone)
{
    // Done in five seconds: never steady enough to tell.
    TQExportTimeLeft quick;
    for (int step = 1; step <= 25; ++step) {
        quick.addSample(step * kUpdateSeconds, step / 25.0 * 0.99);
        EXPECT_FALSE(quick.secondsLeft()) << step;
    }
    // Nothing rendered for a while (movies opening): measured from the first progress.
    TQExportTimeLeft late;
    for (double t = 0; t < 60; t += kUpdateSeconds)
        late.addSample(t, 0);
    late.addSample(60, 0.001);
    late.addSample(65, 0.01);
    EXPECT_FALSE(late.secondsLeft()) << "five seconds of rendering";
    late.addSample(71, 0.02);
    ASSERT_TRUE(late.secondsLeft());
    EXPECT_NEAR(*late.secondsLeft(), 0.98 / (0.019 / 11), 1) << "the pace since rendering began, not since the start";
    // Done, or another pass from the start: no estimate until the new pace is steady.
    late.addSample(72, 0.001);
    EXPECT_FALSE(late.secondsLeft());
    late.addSample(73, 1);
    EXPECT_FALSE(late.secondsLeft());
}

} // namespace
} // namespace tq
