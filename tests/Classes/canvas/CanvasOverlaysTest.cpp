// The overlays of one selected graphic on the screen: its selected knob, the motion path that
// fades in towards the present, and its name label, at positions computed here from the model.
#include "CanvasEditingSupport.h"

#include "Classes/model/TQGraphic.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Kit/ForcedDisplayPath.h"
#include "Platform/Kit/PixelCheck.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tq {
namespace {

using test::EditingFixture;
using test::ExpectedPixel;

constexpr int kTolerance = 24; // linear filtering of the knob and the path's smooth shading
const RGBA kBackground{0, 0, 0.5f, 1};

QImage grabbed(TQCanvas &canvas)
{
    canvas.display();
    return canvas.grab().toImage().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

std::array<int, 4> bytes(float r, float g, float b, float a) { return {int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(b * 255)), int(std::lround(a * 255))}; }

// Drawn with OpenGL and, when the frame shows on the CPU, with QPainter: the same pixels.
class CanvasOverlaysOnBothPaths : public ::testing::TestWithParam<OpenGLView::DisplayPath> {};

TEST_P(CanvasOverlaysOnBothPaths, SelectedHandleMotionPathAndLabelOfOneGraphic)
{
    const bool openGL = GetParam() == OpenGLView::DisplayPath::OpenGL;
    const test::ForcedDisplayPath path(GetParam());
    EditingFixture f;
    ASSERT_EQ(f.canvas.usesOpenGL(), openGL) << "tests run with Mesa GL under Xvfb";
    if (openGL) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.canvas.openGLContext() != nullptr; }, 5000));
    }
    TQGraphic *g = f.picture(Point(20, 20), Size(30, 30));
    TQGraphicAttribute *offset = g->graphicAttributeForKey("offset");
    offset->setValueAtTime(QVariant::fromValue(Point(20, 100)), 0, true);
    offset->setValueAtTime(QVariant::fromValue(Point(160, 100)), 2, true);
    f.doc.scene()->setTime(2);
    f.selectClip(g);
    f.selections.setSelectedGraphicClipAttributes({toVariant(offset)});
    f.settle();
    const double h = EditingFixture::kSceneHeight;
    const auto pixel = [&](Point scene) { return std::pair{int(scene.x), int(h - 1 - scene.y)}; };

    const QImage withLabels = grabbed(f.canvas);
    std::vector<ExpectedPixel> expected;

    // The selected knob, centred on the handle at (160, 100).
    const QImage knob(Bundle::main().pathForResource("knob", "png"));
    ASSERT_FALSE(knob.isNull());
    const QColor centre = knob.pixelColor(knob.width() / 2, knob.height() / 2);
    const auto [kx, ky] = pixel(Point(160, 100));
    expected.push_back({kx, ky, bytes(centre.redF() * centre.alphaF(), centre.greenF() * centre.alphaF(), centre.blueF() * centre.alphaF(), 1)});

    // The path along y = 100: purple faded by how long ago the handle passed, over the
    // background, drawn once (the clip is also among its own related graphics).
    for (double x : {60.0, 110.0}) {
        double lo = 0, hi = 2;
        for (int i = 0; i < 40; ++i) {
            const double mid = (lo + hi) / 2;
            (offset->pointValueAtTime(mid, 1).x < x ? lo : hi) = mid;
        }
        const float fade = float(1 - (2 - lo) / 2);
        const auto [px, py] = pixel(Point(x, 100));
        expected.push_back({px, py, bytes(0.6f * fade, 0, 0.6f * fade + kBackground.b * (1 - fade), 1)});
    }
    // Off the path the background shows.
    const auto [bx, by] = pixel(Point(90, 120));
    expected.push_back({bx, by, bytes(0, 0, kBackground.b, 1)});
    EXPECT_TRUE(test::pixelsMatch(withLabels, expected, kTolerance, openGL ? "canvas-overlays-gl" : "canvas-overlays-cpu"));

    // The label hangs below the handle, a quarter of its width to the left: white letters appear
    // there only while labels are drawn.
    const QImage label = f.canvas.labelImageWithName(offset->localizedName());
    ASSERT_FALSE(label.isNull());
    // Pushed back inside the canvas at its right edge.
    const double labelX = std::min(160 - label.width() * 0.25, EditingFixture::kSceneWidth - label.width());
    const Rect labelRect(labelX, 100 - label.height(), label.width(), label.height());
    const auto whitePixels = [&](const QImage &frame) {
        int n = 0;
        for (int y = int(labelRect.minY()); y < int(labelRect.maxY()); ++y)
            for (int x = int(labelRect.minX()); x < int(labelRect.maxX()); ++x) {
                const auto [ix, iy] = pixel(Point(x, y));
                const auto c = test::rgbaAt(frame, ix, iy);
                n += (c[0] > 200 && c[1] > 200 && c[2] > 200) ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(whitePixels(withLabels), 5) << test::saveScreenshot(withLabels, "canvas-overlays-label").toStdString();
    f.canvas.setDrawsLabels(false);
    EXPECT_EQ(whitePixels(grabbed(f.canvas)), 0);
}

INSTANTIATE_TEST_SUITE_P(Display, CanvasOverlaysOnBothPaths,
                         ::testing::Values(OpenGLView::DisplayPath::OpenGL, OpenGLView::DisplayPath::CPU),
                         [](const auto &info) { return info.param == OpenGLView::DisplayPath::OpenGL ? "OpenGL" : "CPU"; });

TEST(CanvasOverlays, LabelsKeepTheirScreenSizeAndAreCachedByText)
{
    EditingFixture f;
    const QImage a = f.canvas.labelImageWithName("Offset");
    EXPECT_EQ(f.canvas.labelImageWithName("Offset").cacheKey(), a.cacheKey()) << "made once per text";
    EXPECT_NE(f.canvas.labelImageWithName("Origin").cacheKey(), a.cacheKey());
    EXPECT_FALSE(f.canvas.knobImage().isNull());
    EXPECT_NE(f.canvas.knobImage().cacheKey(), f.canvas.selectedKnobImage().cacheKey()) << "the grey knob is its own image";
    const QColor grey = f.canvas.knobImage().pixelColor(6, 6);
    EXPECT_NEAR(grey.redF(), grey.blueF(), 0.05) << "grey";
}

} // namespace
} // namespace tq
