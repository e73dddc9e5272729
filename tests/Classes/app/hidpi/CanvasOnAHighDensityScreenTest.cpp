// The sample in its document window on a screen of two device pixels per point: the canvas
// shows the scene in the screen's own pixels, so a title's edges are as sharp as the widgets'
// (an edge goes from the background to the text within a device pixel or two, not the four a
// frame composed in points and scaled up gives), on the CPU path and with OpenGL alike; a click
// on the title still selects it, as hit-testing stays in points. A handle's name label over the
// frame is made in device pixels too.
#include "../AppTestSupport.h"

#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/TQText.h"
#include "Classes/selection/TQSelectionManager.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Kit/ForcedDisplayPath.h"
#include "Platform/Kit/PixelCheck.h"
#include "tools/sampledocument/SampleDocument.h"

#include <QTimer>
#include <algorithm>

namespace tq::test {
namespace {

// Read by the application when it starts, which is after this.
const bool kTwoPixelsPerPoint = qputenv("QT_SCALE_FACTOR", "2");
constexpr double kTime = 2.5;
// The letters' white, the colour change a steady background stays under from one pixel to the
// next, and how far from a letter's edge a ramp is looked for (device pixels).
constexpr int kWhiteLevel = 235;
constexpr int kSteadyStep = 24;
constexpr int kLongestRampLooked = 8;
// Between a letter and its background: at most this many device pixels for most edges.
constexpr int kSharpRampPixels = 1;

TQGraphic *graphicNamed(TQScene *scene, const QString &name)
{
    for (ManagedObject *t : scene->sortedGraphicTracks())
        for (TQGraphic *g : qobject_cast<TQGraphicsTrack *>(t)->graphics())
            if (g->name() == name)
                return g;
    return nullptr;
}

void settle()
{
    for (int i = 0; i < 4; ++i) {
        endTurn();
        QCoreApplication::processEvents();
    }
}

// The title's letters are white. Across each row of `area`, every edge of a run of white
// pixels: how many pixels lie between the white and the background beside it (where the colour
// stops changing).
bool isWhite(QRgb c) { return qRed(c) >= kWhiteLevel && qGreen(c) >= kWhiteLevel && qBlue(c) >= kWhiteLevel; }
int colourStep(QRgb a, QRgb b) { return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)); }

std::vector<int> rampLengths(const QImage &shot, const QRect &area)
{
    std::vector<int> ramps;
    const auto rampFrom = [&](int x, int y, int direction) {
        // x is the last white pixel; the ramp ends where two steps further change little.
        for (int k = 1; k <= kLongestRampLooked; ++k) {
            const int a = x + direction * k;
            const int b = a + direction, c = b + direction;
            if (c < area.left() || c > area.right())
                return -1;
            if (colourStep(shot.pixel(a, y), shot.pixel(b, y)) <= kSteadyStep && colourStep(shot.pixel(b, y), shot.pixel(c, y)) <= kSteadyStep)
                return k - 1;
        }
        return kLongestRampLooked;
    };
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left() + 1; x < area.right(); ++x) {
            const bool white = isWhite(shot.pixel(x, y));
            if (white && !isWhite(shot.pixel(x + 1, y)))
                if (const int r = rampFrom(x, y, 1); r >= 0)
                    ramps.push_back(r);
            if (white && !isWhite(shot.pixel(x - 1, y)))
                if (const int r = rampFrom(x, y, -1); r >= 0)
                    ramps.push_back(r);
        }
    return ramps;
}

// A label's white letters have a black outline. Across each row of `area`, every edge of a run
// of white pixels: how many pixels lie between the white and the outline's dark.
constexpr int kOutlineDarkLevel = 96;
std::vector<int> outlineRampLengths(const QImage &shot, const QRect &area)
{
    std::vector<int> ramps;
    const auto rampFrom = [&](int x, int y, int direction) {
        for (int k = 1; k <= kLongestRampLooked; ++k) {
            const int a = x + direction * k;
            if (a < area.left() || a > area.right())
                return -1;
            if (qGray(shot.pixel(a, y)) < kOutlineDarkLevel)
                return k - 1;
        }
        return kLongestRampLooked;
    };
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left() + 1; x < area.right(); ++x) {
            if (!isWhite(shot.pixel(x, y)))
                continue;
            if (!isWhite(shot.pixel(x + 1, y)))
                if (const int r = rampFrom(x, y, 1); r >= 0)
                    ramps.push_back(r);
            if (!isWhite(shot.pixel(x - 1, y)))
                if (const int r = rampFrom(x, y, -1); r >= 0)
                    ramps.push_back(r);
        }
    return ramps;
}

int median(std::vector<int> values)
{
    if (values.empty())
        return -1;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The sample document opened in its window, made the active one, its canvas on the screen of
// two device pixels a point.
void openSampleInItsActiveWindow(Application &app, TQMainWindowController *&controller, TQCanvas *&canvas)
{
    Error error;
    const QString file = sample::makeSampleDocument(app.dir.filePath("sample"), &error);
    ASSERT_FALSE(file.isEmpty()) << error.localizedDescription().toStdString();
    controller = app.open(QUrl::fromLocalFile(file));
    ASSERT_NE(controller, nullptr);
    QMainWindow *window = controller->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    canvas = controller->canvasController()->movieCanvas();
    ASSERT_NE(canvas, nullptr);
    ASSERT_EQ(canvas->devicePixelRatioF(), 2.0) << "the screen has two device pixels per point";
}

void checkSharpTitleAndClick(OpenGLView::DisplayPath path)
{
    ForcedDisplayPath forced(path);
    Application app;
    TQMainWindowController *controller = nullptr;
    TQCanvas *canvas = nullptr;
    ASSERT_NO_FATAL_FAILURE(openSampleInItsActiveWindow(app, controller, canvas));
    QMainWindow *window = controller->window();
    EXPECT_EQ(canvas->usesOpenGL(), path == OpenGLView::DisplayPath::OpenGL);
    canvas->setScale(1.0);
    controller->timelineController()->timelineView()->setTime(kTime);
    settle();
    TQGraphic *title = graphicNamed(controller->scene(), "Title");
    ASSERT_NE(title, nullptr);
    const TQGraphicAttribute *frameAttribute = title->graphicAttributeForKey("frame");
    ASSERT_NE(frameAttribute, nullptr);
    const Rect frame = frameAttribute->valueAtTime(kTime).value<Rect>();
    static_cast<void>(canvas->scrollRectToVisible(frame));
    settle();

    const QImage shot = canvas->grab().toImage();
    ASSERT_EQ(shot.width(), canvas->width() * 2) << "the shot has the device pixels";
    const QRect inShot = QRectF(canvas->convertRectToWidget(frame).topLeft() * 2, canvas->convertRectToWidget(frame).size() * 2)
                             .toAlignedRect().adjusted(4, 4, -4, -4) & shot.rect();
    ASSERT_FALSE(inShot.isEmpty()) << "the title is in view";
    const std::vector<int> ramps = rampLengths(shot, inShot);
    ASSERT_GE(ramps.size(), 20u) << "the title's letters are shown";
    const int typical = median(ramps);
    EXPECT_LE(typical, kSharpRampPixels) << ramps.size() << " edges; half the letters' edges ramp over at most this many device pixels; screenshot "
                                            << saveScreenshot(shot, "CanvasOnAHighDensityScreen-title").toStdString();

    // A click on the title's box selects it: the press is found in points.
    canvas->setSelectedGraphics({});
    settle();
    QWindow *handle = window->windowHandle();
    const QPoint at = canvas->convertPointToWindow(Point(frame.midX() + 60, frame.midY() + 20)).toPoint();
    QTimer::singleShot(0, window, [handle, at] { QTest::mouseRelease(handle, Qt::LeftButton, {}, at); });
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QTest::qWait(0);
    settle();
    EXPECT_EQ(canvas->selectedGraphics(), QVariantList{toVariant(title)});
    EXPECT_TRUE(app.errors.empty());
}

// The movie clip's selected offset shows its name label. Where the shot with labels differs
// from the one without, the label's white letters go to their black outline within `sharpest`
// device pixels for most edges: one on the CPU, two with OpenGL, whose linear filtering of the
// label placed between device pixels spreads an edge by one more (a label made in points and
// scaled up takes two on the CPU and four with OpenGL).
void checkSharpLabel(OpenGLView::DisplayPath path, int sharpest)
{
    ForcedDisplayPath forced(path);
    Application app;
    TQMainWindowController *controller = nullptr;
    TQCanvas *canvas = nullptr;
    ASSERT_NO_FATAL_FAILURE(openSampleInItsActiveWindow(app, controller, canvas));
    canvas->setScale(1.0);
    controller->timelineController()->timelineView()->setTime(kTime);
    settle();
    TQGraphic *clip = graphicNamed(controller->scene(), "Clip");
    ASSERT_NE(clip, nullptr);
    TQGraphicAttribute *offset = clip->graphicAttributeForKey("offset");
    ASSERT_NE(offset, nullptr);
    // Its handle (and the label below it) in the middle of the frame, away from the edges.
    offset->setValueAtTime(QVariant::fromValue(Point(300, 200)), clip->startTime(), false);
    TQSelectionManager *selections = controller->selectionManager();
    selections->setSelectedGraphicsTracks({toVariant(clip->track())});
    selections->setSelectedGraphicClips({toVariant(clip)});
    selections->setSelectedGraphicClipAttributes({toVariant(offset)});
    canvas->setDrawsLabels(true);
    settle();
    canvas->display();
    const QImage withLabel = canvas->grab().toImage();
    canvas->setDrawsLabels(false);
    settle();
    canvas->display();
    const QImage withoutLabel = canvas->grab().toImage();
    ASSERT_EQ(withLabel.size(), withoutLabel.size());
    QRect label;
    for (int y = 0; y < withLabel.height(); ++y)
        for (int x = 0; x < withLabel.width(); ++x)
            if (colourStep(withLabel.pixel(x, y), withoutLabel.pixel(x, y)) > kSteadyStep)
                label |= QRect(x, y, 1, 1);
    ASSERT_FALSE(label.isEmpty()) << "the label shows; screenshot " << saveScreenshot(withLabel, "CanvasOnAHighDensityScreen-label").toStdString();
    const std::vector<int> ramps = outlineRampLengths(withLabel, label);
    ASSERT_GE(ramps.size(), 20u) << "the label's letters are shown";
    EXPECT_LE(median(ramps), sharpest) << ramps.size() << " edges in " << label.width() << " x " << label.height() << "; screenshot "
                                                << saveScreenshot(withLabel, "CanvasOnAHighDensityScreen-label").toStdString();
    EXPECT_TRUE(app.errors.empty());
}

TEST(CanvasOnAHighDensityScreen, AHandleLabelIsDrawnInDevicePixelsOnTheCPUPath)
{
    ASSERT_TRUE(kTwoPixelsPerPoint);
    checkSharpLabel(OpenGLView::DisplayPath::CPU, 1);
}

TEST(CanvasOnAHighDensityScreen, AHandleLabelIsDrawnInDevicePixelsWithOpenGL)
{
    ASSERT_TRUE(kTwoPixelsPerPoint);
    if (!OpenGLView::isOpenGLAvailable())
        GTEST_SKIP() << "no OpenGL on this display";
    checkSharpLabel(OpenGLView::DisplayPath::OpenGL, 2);
}

TEST(CanvasOnAHighDensityScreen, ATitleIsDrawnInDevicePixelsOnTheCPUPathAndAClickSelectsIt)
{
    ASSERT_TRUE(kTwoPixelsPerPoint);
    checkSharpTitleAndClick(OpenGLView::DisplayPath::CPU);
}

TEST(CanvasOnAHighDensityScreen, ATitleIsDrawnInDevicePixelsWithOpenGLAndAClickSelectsIt)
{
    ASSERT_TRUE(kTwoPixelsPerPoint);
    if (!OpenGLView::isOpenGLAvailable())
        GTEST_SKIP() << "no OpenGL on this display";
    checkSharpTitleAndClick(OpenGLView::DisplayPath::OpenGL);
}

} // namespace
} // namespace tq::test
