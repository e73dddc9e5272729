// What an export renders and hands over, fixed before any buffer exists, and how rendered
// rows are cropped or letterboxed; the frame exchange between an export thread and the
// renderer, with its look-ahead on the export's own frame times.
#include "Classes/exporter/TQExportFrameExchange.h"
#include "Classes/exporter/TQExportGeometry.h"

#include <QImage>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace tq {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A zero argument leaves that setting unset: mode 0 keeps hasScalingMode false and the default
// scalingMode, and sides or a rate of 0 make the geometry fall back to the scene's values, as the
// rate cases below expect.
ExportSettings sized(int width, int height, FourCharCode mode = 0, double rate = 0)
{
    ExportSettings s;
    s.width = width;
    s.height = height;
    s.hasScalingMode = mode != 0;
    if (mode)
        s.scalingMode = mode;
    s.frameRate = rate;
    return s;
}

TEST(ExportGeometry, SizesScalingAndRateFollowTheSettingsAndTheScene)
{
    // Source is the size rendered, target the size handed over. Fit takes the smaller scale: 640 ×
    // 480 into 1920 × 1080 gives min(3, 2.25), so 1440 × 1080. Letterbox scales 1280 × 720 by 0.5
    // to 640 × 360 and keeps the target at 480 rows. Trim takes the larger scale: 600 × 500 by
    // 640/600 gives 533 rows, of which 480 are handed over.
    const struct {
        const char *what;
        TQExportSceneValues scene;
        ExportSettings settings;
        int sourceWidth, sourceHeight, targetWidth, targetHeight;
        double fps;
    } cases[] = {
        {"no settings: the scene's size and rate", {1280, 720, 25, 10}, ExportSettings(), 1280, 720, 1280, 720, 25},
        {"fit, a wider target than a 4:3 scene", {640, 480, 25, 10}, sized(1920, 1080, kScaleFit), 1440, 1080, 1440, 1080, 25},
        {"fit, a narrower target than a 16:9 scene", {1280, 720, 25, 10}, sized(640, 480, kScaleFit), 640, 360, 640, 360, 25},
        {"letterbox a 16:9 scene into 4:3", {1280, 720, 25, 10}, sized(640, 480, kScaleLetterbox), 640, 360, 640, 480, 25},
        {"trim crops a scene taller than 4:3", {600, 500, 25, 10}, sized(640, 480, kScaleTrim), 640, 533, 640, 480, 25},
        {"no scaling mode: rendered at the size handed over", {1280, 720, 25, 10}, sized(320, 200), 320, 200, 320, 200, 25},
        {"a rate from the settings", {320, 240, 25, 10}, sized(0, 0, 0, 29.97), 320, 240, 320, 240, 29.97},
        {"a settings rate of 1000 keeps the scene's", {320, 240, 24, 10}, sized(0, 0, 0, 1000), 320, 240, 320, 240, 24},
        {"the scene's unset rate 0 exports at the default", {320, 240, 0, 10}, ExportSettings(), 320, 240, 320, 240, 30},
        {"a rate that is not finite", {320, 240, kNaN, 10}, ExportSettings(), 320, 240, 320, 240, 30},
        {"a settings side beyond what renders keeps the scene's", {320, 240, 25, 10}, sized(1 << 20, 100), 320, 100, 320, 100, 25},
    };
    for (const auto &c : cases) {
        Error error;
        const std::optional<TQExportGeometry> g = TQExportGeometry::make(c.scene, c.settings, &error);
        // An assertion rather than an expectation, because the lines below dereference g.
        ASSERT_TRUE(g) << c.what << ": " << error.localizedDescription().toStdString();
        EXPECT_EQ(g->sourceWidth, c.sourceWidth) << c.what;
        EXPECT_EQ(g->sourceHeight, c.sourceHeight) << c.what;
        EXPECT_EQ(g->targetWidth, c.targetWidth) << c.what;
        EXPECT_EQ(g->targetHeight, c.targetHeight) << c.what;
        EXPECT_DOUBLE_EQ(g->framesPerSecond, c.fps) << c.what;
        // shapeExportFrame adds or cuts whole rows and has no column handling to fall back on, so
        // the two widths must agree whatever the scaling mode.
        EXPECT_EQ(g->sourceWidth, g->targetWidth) << c.what << ": rows are always the width handed over";
    }
}

TEST(ExportGeometry, RefusesScenesThatCannotBeExported)
{
    // Each entry spoils one value and keeps the rest valid: the first five the width or the
    // height, the last four the duration. The rate stays at 25, so it cannot be the reason for a
    // refusal.
    const TQExportSceneValues refused[] = {
        {kNaN, 720, 25, 10}, {1280, 0, 25, 10}, {-5, 720, 25, 10}, {1e9, 720, 25, 10}, {1280, kInfinity, 25, 10},
        {1280, 720, 25, 0}, {1280, 720, 25, -1}, {1280, 720, 25, kNaN}, {1280, 720, 25, 1e12},
    };
    for (const TQExportSceneValues &scene : refused) {
        Error error;
        EXPECT_FALSE(TQExportGeometry::make(scene, ExportSettings(), &error)) << scene.width << " × " << scene.height << ", " << scene.duration;
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
}

TEST(ExportGeometry, CropsOrLetterboxesTheRenderedRows)
{
    // The first row is half the difference in height: (480 - 360) / 2 = 60 blank rows above, (480
    // - 512) / 2 = -16 for 16 rows cut at the top. With 361 rows the difference is 119, and the
    // odd blank row goes to the bottom, so the picture starts at 59.
    const struct {
        int sourceHeight;
        int firstRow;   // of the output showing rendered row 0 (negative: rendered rows cut above)
    } cases[] = {{360, 60}, {512, -16}, {361, 59}, {480, 0}};
    for (const auto &c : cases) {
        TQExportGeometry g;
        g.sourceWidth = g.targetWidth = 4;
        g.sourceHeight = c.sourceHeight;
        g.targetHeight = 480;
        // Each rendered row holds its own index + 1, so zero rows are the letterbox.
        std::vector<uint8_t> rendered(size_t(g.sourceFrameBytes()));
        // The value wraps at 250 to fit a byte without ever becoming 0: row 249 holds 250 and row
        // 250 holds 1 again.
        for (int row = 0; row < g.sourceHeight; ++row)
            std::fill_n(rendered.begin() + ptrdiff_t(row) * g.rowBytes(), g.rowBytes(), uint8_t(row % 250 + 1));
        // Both vectors have to live as long as out is read, since for a cropped frame out points
        // into rendered itself.
        std::vector<uint8_t> letterbox;
        const uint8_t *out = shapeExportFrame(rendered.data(), g, letterbox);
        for (int row = 0; row < g.targetHeight; ++row) {
            // With 360 rendered rows, output row 59 maps to -1 and row 420 to 360, both outside
            // the picture and so expected to be 0. With 512 rows, output row 0 maps to rendered
            // row 16 and holds 17.
            const int renderedRow = row - c.firstRow;
            const uint8_t expected = renderedRow >= 0 && renderedRow < g.sourceHeight ? uint8_t(renderedRow % 250 + 1) : 0;
            ASSERT_EQ(out[size_t(row) * g.rowBytes()], expected) << c.sourceHeight << " rows, output row " << row;
        }
        // For 512 rows the result must be the rendered buffer advanced by 16 rows, for 480 the
        // buffer itself. For a letterbox the offset is 0 and the comparison must fail, because
        // blank rows cannot be put in front of the rendered ones in place.
        EXPECT_EQ(out == rendered.data() + size_t(std::max(0, -c.firstRow)) * g.rowBytes(), c.firstRow <= 0)
            << "cropping copies nothing";
    }
}

// The export's own request times at 29.97 fps (steps of 20 and 21 in 1/600 s).
std::vector<int64_t> requestKeys(const ExportFrameRate &rate, int count)
{
    std::vector<int64_t> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(rate.requestTime(i, 600));
    return keys;
}

// The export thread's side runs here and the renderer's side on a second thread. Equal counts of
// rendered and requested frames show that the look-ahead predicted each request time exactly; one
// key off by a single unit would leave a frame untaken.
TEST(ExportFrameExchange, RendersAheadExactlyTheFramesTheExportAsksFor)
{
    for (const double fps : {29.97, 30.0, 25.0, 23.976}) {
        const ExportFrameRate rate = ExportFrameRate::forFramesPerSecond(fps);
        const int frames = 90;
        const std::vector<int64_t> keys = requestKeys(rate, frames);
        std::atomic<int> renderRequests{0};
        // The end is one unit past the last key, so the last frame still lies before it and
        // nothing after it is asked for. A later end would let the look-ahead render frames that
        // no request takes, and the counts below would not match.
        TQExportFrameExchange exchange(rate, 600, keys.back() + 1, [&] { ++renderRequests; });
        std::atomic<bool> done{false};
        // The renderer: every key asked for becomes an image of that key.
        std::thread renderer([&] {
            while (!done.load()) {
                if (const std::optional<int64_t> key = exchange.nextKeyToRender()) {
                    QImage frame(1, 1, QImage::Format_RGBA8888_Premultiplied);
                    // The key travels with the image as text, so the taker can tell which frame it
                    // received without looking at pixels.
                    frame.setText(QStringLiteral("key"), QString::number(*key));
                    exchange.putRenderedFrame(*key, frame);
                } else {
                    std::this_thread::yield();
                }
            }
        });
        for (const int64_t key : keys) {
            QImage frame;
            ASSERT_EQ(exchange.takeFrame(key, &frame), TQExportFrameExchange::Answer::Delivered) << fps << " fps, key " << key;
            EXPECT_EQ(frame.text(QStringLiteral("key")), QString::number(key)) << fps;
        }
        // The renderer is stopped and joined before the counters are read, so that no frame is
        // still being put in.
        done.store(true);
        renderer.join();
        EXPECT_EQ(exchange.framesRenderedNotTaken(), 0) << fps << " fps: every frame rendered ahead was taken";
        EXPECT_EQ(exchange.framesRendered(), frames) << fps;
        EXPECT_GT(renderRequests.load(), 0);
    }
}

// Renders what the exchange asks for, in its order; answers the keys.
std::vector<int64_t> renderEverythingAskedFor(TQExportFrameExchange &exchange)
{
    std::vector<int64_t> asked;
    while (const std::optional<int64_t> key = exchange.nextKeyToRender()) {
        asked.push_back(*key);
        exchange.putRenderedFrame(*key, QImage(1, 1, QImage::Format_RGBA8888_Premultiplied));
    }
    return asked;
}

TEST(ExportFrameExchange, AsksTenFramesAheadAndNeverPastTheEnd)
{
    const ExportFrameRate rate = ExportFrameRate::forFramesPerSecond(30);
    // At 600 units a second the end of 600 is one second, and a frame at 30 fps lasts 20 units.
    // The callback does nothing because the test fetches the keys itself.
    TQExportFrameExchange exchange(rate, 600, 600, [] {});
    exchange.setFrameWaitSeconds(0.01);
    QImage frame;
    // Nobody renders, so the wait runs out. The request stays on the list all the same: its key
    // comes first in what is asked for next.
    EXPECT_EQ(exchange.takeFrame(20, &frame), TQExportFrameExchange::Answer::TimedOut);
    // The requested frame counts as one of the ten, so the keys run from 20 to 200 and not to 220.
    const std::vector<int64_t> expected{20, 40, 60, 80, 100, 120, 140, 160, 180, 200};
    EXPECT_EQ(renderEverythingAskedFor(exchange), expected);

    TQExportFrameExchange nearEnd(rate, 600, 600, [] {});
    nearEnd.setFrameWaitSeconds(0.01);
    EXPECT_EQ(nearEnd.takeFrame(560, &frame), TQExportFrameExchange::Answer::TimedOut);
    EXPECT_EQ(renderEverythingAskedFor(nearEnd), (std::vector<int64_t>{560, 580})) << "no frame at or past the end";
}

// Asks for `key` on an export thread while this thread renders whatever is asked; answers the
// keys rendered for this request, in order.
std::vector<int64_t> takeRendering(TQExportFrameExchange &exchange, int64_t key)
{
    std::atomic<bool> done{false};
    // A plain variable is enough: the other thread writes it before it ends, and it is read only
    // after the join.
    TQExportFrameExchange::Answer answer = TQExportFrameExchange::Answer::TimedOut;
    std::thread exportThread([&] {
        QImage frame;
        answer = exchange.takeFrame(key, &frame);
        done.store(true);
    });
    std::vector<int64_t> rendered;
    while (!done.load()) {
        if (const std::optional<int64_t> asked = exchange.nextKeyToRender()) {
            rendered.push_back(*asked);
            exchange.putRenderedFrame(*asked, QImage(1, 1, QImage::Format_RGBA8888_Premultiplied));
        } else {
            std::this_thread::yield();
        }
    }
    exportThread.join();
    // The frame may be delivered while later keys of the same look-ahead are still open. Draining
    // them here makes the list complete whichever thread was quicker.
    const std::vector<int64_t> rest = renderEverythingAskedFor(exchange);
    rendered.insert(rendered.end(), rest.begin(), rest.end());
    EXPECT_EQ(answer, TQExportFrameExchange::Answer::Delivered) << "key " << key;
    return rendered;
}

std::vector<int64_t> keysOfFrames(const ExportFrameRate &rate, int first, int count)
{
    std::vector<int64_t> keys;
    for (int i = first; i < first + count; ++i)
        keys.push_back(rate.requestTime(i, 600));
    return keys;
}

// What each request asks ahead, after the frames handed over before it: the next frames by the
// export's rate, from the first request on, so that a rate whose steps are not all alike is
// followed without a frame rendered in vain.
TEST(ExportFrameExchange, ARequestThatFindsNoFrameAsksTheNextTenByTheRate)
{
    const ExportFrameRate r30 = ExportFrameRate::forFramesPerSecond(30), r2997 = ExportFrameRate::forFramesPerSecond(29.97);
    // Frame 0 brings in frames 0 to 9, so frame 1 asks for nothing more, while frame 12 at key 240
    // starts a new ten up to 420. In the last case frames 0, 10 and 20 each start a batch, and
    // frame 25 is already there from the third.
    const struct {
        const char *what;
        ExportFrameRate rate;
        std::vector<int> handedOver;   // frame indexes taken before, in order
        int requested;                 // the frame then asked for
        std::vector<int64_t> rendered;
    } cases[] = {
        {"the first request", r30, {}, 0, keysOfFrames(r30, 0, 10)},
        {"a frame asked ahead", r30, {0}, 1, {}},
        {"past the frames asked ahead", r30, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, keysOfFrames(r30, 10, 10)},
        {"a frame skipped", r30, {0}, 12, {240, 260, 280, 300, 320, 340, 360, 380, 400, 420}},
        {"29.97 fps across a step of 21", r2997, {0, 10, 20, 21, 22, 23, 24}, 25, {}},
    };
    for (const auto &c : cases) {
        // The end of 6000 units lies far beyond the highest frame used, so it never shortens a
        // look-ahead here.
        TQExportFrameExchange exchange(c.rate, 600, 6000, [] {});
        for (const int index : c.handedOver)
            takeRendering(exchange, c.rate.requestTime(index, 600));
        EXPECT_EQ(takeRendering(exchange, c.rate.requestTime(c.requested, 600)), c.rendered) << c.what;
    }
    // A frame at 29.97 fps lasts about 20.02 units: frame 24 falls at 480.48 and frame 25 at about
    // 500.5, which gives keys 480 and 501.
    EXPECT_EQ(r2997.requestTime(25, 600) - r2997.requestTime(24, 600), 21) << "the step the last case crosses";
}

TEST(ExportFrameExchange, ATimeOutIsNotACancelAndACancelWakesTheWaitingThread)
{
    const ExportFrameRate rate = ExportFrameRate::forFramesPerSecond(10);
    TQExportFrameExchange timing(rate, 600, 6000, [] {});
    timing.setFrameWaitSeconds(0.05);
    QImage frame;
    EXPECT_EQ(timing.takeFrame(0, &frame), TQExportFrameExchange::Answer::TimedOut);
    EXPECT_FALSE(timing.isCancelled());

    TQExportFrameExchange stopping(rate, 600, 6000, [] {});
    // Preset to an answer the test does not expect, so that only a real Cancelled passes.
    TQExportFrameExchange::Answer answer = TQExportFrameExchange::Answer::Delivered;
    std::thread exportThread([&] { answer = stopping.takeFrame(0, &frame); });   // waits up to 60 s
    // A key appears only once the request has been made, so cancelling after this loop meets a
    // thread that has already asked. The key is deliberately not answered, which keeps that thread
    // waiting.
    while (!stopping.nextKeyToRender())
        std::this_thread::yield();
    stopping.cancel();
    exportThread.join();
    EXPECT_EQ(answer, TQExportFrameExchange::Answer::Cancelled);
    EXPECT_FALSE(stopping.nextKeyToRender()) << "nothing is rendered after a stop";
    // The cancel is lasting: a new request for another key gets the same answer.
    EXPECT_EQ(stopping.takeFrame(100, &frame), TQExportFrameExchange::Answer::Cancelled);
}

} // namespace
} // namespace tq
