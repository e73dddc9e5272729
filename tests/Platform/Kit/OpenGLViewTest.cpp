// The OpenGL view under Xvfb with Mesa: the frame bitmap on the screen, offscreen capture at
// any size in both byte orders, the CPU fallback when OpenGL is forced off, pixel-format
// changes and the process-wide limit on GL error logs.
#include "Platform/Base/Log.h"
#include "Platform/Kit/OpenGLProbe.h"
#include "Platform/Kit/OpenGLView.h"
#include "Platform/Kit/ScrollView.h"
#include "ForcedDisplayPath.h"
#include "PixelCheck.h"
#include "Platform/Base/UserDefaults.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>
#include <QTest>
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

namespace tq {
namespace {

using test::ExpectedPixel;

// Both sizes divide evenly by 4, so the sample points at quarters, and those of the half-size
// captures, fall on whole pixels well away from the colour edges at x = 32 and y = 24.
constexpr int kWidth = 64, kHeight = 48;

// Top half: opaque red on the left, half-transparent green (premultiplied) on the right;
// bottom half opaque yellow.
QImage makeFrameBitmap()
{
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < kHeight; ++y) {
        auto *row = reinterpret_cast<uchar *>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            uchar *p = row + 4 * x;
            // Premultiplied means the colour is already scaled by alpha, so green at half alpha is
            // stored as 128 and not as 255.
            const uchar red[4] = {255, 0, 0, 255}, green[4] = {0, 128, 0, 128}, yellow[4] = {255, 255, 0, 255};
            // Rows run from the top down: y 0 to 23 hold red and green, y 24 to 47 yellow.
            const uchar *c = y >= kHeight / 2 ? yellow : (x < kWidth / 2 ? red : green);
            std::copy(c, c + 4, p);
        }
    }
    return image;
}

// Over opaque blue: green at half alpha leaves half the blue.
std::vector<ExpectedPixel> expectedPixels(int w, int h)
{
    // Each point is the middle of its colour patch, given as a fraction of the size so that one
    // list serves each capture size. For 64 by 48 the points are (16, 12), (48, 12) and (32, 36).
    // The blue value comes from 255 * (1 - 128 / 255) = 127, with the premultiplied 128 of green
    // added unscaled.
    return {
        {w / 4, h / 4, {255, 0, 0, 255}},
        {3 * w / 4, h / 4, {0, 128, 127, 255}},
        {w / 2, 3 * h / 4, {255, 255, 0, 255}},
    };
}
// Leaves room for rounding in the blend and in scaled captures, while still telling all the
// colours apart.
constexpr int kTolerance = 3;

// Draws a white square at the lower left on the screen only, as the canvas draws its handles.
class OverlayView : public OpenGLView {
public:
    using OpenGLView::OpenGLView;
    // Counts context set-ups. A test reads it to tell a context that was kept (still 1) from one
    // that was rebuilt (2) or not made at all (0).
    int prepared = 0;
    // Press positions after locationOfEvent has converted them to the view's own coordinates.
    std::vector<Point> presses;

protected:
    void mouseDown(const MouseEvent &event) override { presses.push_back(locationOfEvent(event)); }
    void prepareOpenGL() override
    {
        OpenGLView::prepareOpenGL();
        ++prepared;
    }
    void drawRect(const Rect &dirty) override
    {
        // The base class draws the frame first, so the square lands on top of it.
        OpenGLView::drawRect(dirty);
        // The same method also serves offscreen captures. Without this test the square would show
        // up in captured images too.
        if (isDrawingToScreen()) {
            gl()->glColor4f(1, 1, 1, 1);
            gl()->glRectd(0, 0, 4, 4);
        }
    }
};

void setUpFrame(OpenGLView &view)
{
    // The opaque blue shows through the half-transparent part of the bitmap. The blended value in
    // expectedPixels depends on this colour, so the two must change together.
    view.setClearColor({0, 0, 1, 1});
    view.setFrameBitmap(makeFrameBitmap(), Rect(0, 0, kWidth, kHeight));
}

TEST(OpenGLView, ShowsTheBitmapAndCapturesTheSamePixelsAtAnySize)
{
    // The renderer on a test machine may be a software one, which the automatic choice shows on
    // the CPU. Forcing the path keeps this test on OpenGL, and it has to be in place before the
    // view is built.
    const test::ForcedDisplayPath openGL(OpenGLView::DisplayPath::OpenGL);
    ASSERT_TRUE(OpenGLView::isOpenGLAvailable()) << "tests run with Mesa GL under Xvfb";
    OverlayView view(Rect(0, 0, kWidth, kHeight));
    setUpFrame(view);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(view.usesOpenGL());
    // Exposure of the window does not promise that the context exists yet, so the test waits for
    // it before reading pixels.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.openGLContext() != nullptr; }, 5000));

    const QImage screen = view.grab().toImage();
    std::vector<ExpectedPixel> onScreen = expectedPixels(kWidth, kHeight);
    // Image rows count from the top and the view's y from the bottom. The square covers y 0 to 4
    // of the view, which are image rows 44 to 47, so row 46 lies inside it.
    onScreen.push_back({1, kHeight - 2, {255, 255, 255, 255}}); // the overlay
    EXPECT_TRUE(test::pixelsMatch(screen, onScreen, kTolerance, "gl-screen"));
    EXPECT_EQ(view.prepared, 1);

    const QImage captured = view.capture(QSize(kWidth, kHeight));
    ASSERT_EQ(captured.format(), QImage::Format_RGBA8888_Premultiplied);
    // No padding between rows: 64 pixels of 4 bytes give 256 bytes a line.
    EXPECT_EQ(captured.bytesPerLine(), kWidth * 4);
    std::vector<ExpectedPixel> inCapture = expectedPixels(kWidth, kHeight);
    // The same point as the overlay sample above, now showing the yellow of the bitmap beneath.
    inCapture.push_back({1, kHeight - 2, {255, 255, 0, 255}}); // no overlay off the screen
    EXPECT_TRUE(test::pixelsMatch(captured, inCapture, kTolerance, "gl-capture"));
    const uchar *first = captured.constBits();
    EXPECT_EQ((std::array<int, 4>{first[0], first[1], first[2], first[3]}), (std::array<int, 4>{255, 0, 0, 255}))
        << "the top-left pixel comes first, as R, G, B, A";

    const QImage small = view.capture(QSize(kWidth / 2, kHeight / 2), ByteOrder::BGRA);
    EXPECT_TRUE(test::pixelsMatch(small, expectedPixels(kWidth / 2, kHeight / 2), kTolerance, "gl-capture-small"));
    // Raw bytes are read because a colour lookup through QImage would hide the byte order. The red
    // corner pixel reads 0, 0, 255, 255 here and 255, 0, 0, 255 in the RGBA capture.
    const uchar *b = small.constBits();
    EXPECT_EQ((std::array<int, 4>{b[0], b[1], b[2], b[3]}), (std::array<int, 4>{0, 0, 255, 255})) << "B, G, R, A";

    // 192 by 144 is larger than the view itself, so the picture cannot come from reading back the
    // window's own pixels.
    const QImage large = view.capture(QSize(kWidth * 3, kHeight * 3));
    EXPECT_TRUE(test::pixelsMatch(large, expectedPixels(kWidth * 3, kHeight * 3), kTolerance, "gl-capture-large"));
    EXPECT_EQ(view.prepared, 1) << "capturing keeps the view's context";

    // A size with an empty side or one beyond what can be captured gives a null image, which
    // callers have to check for.
    EXPECT_TRUE(view.capture(QSize(0, 10)).isNull());
    EXPECT_TRUE(view.capture(QSize(100000, 10)).isNull());

    // The GL surface only shows: presses reach the view, in its y-up coordinates.
    QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(10, 8));
    // Qt counts 8 down from the top edge, and the view reports 48 - 8 = 40 up from the bottom.
    // Exactly one press must arrive, so a doubled event fails as well.
    EXPECT_EQ(view.presses, (std::vector<Point>{Point(10, kHeight - 8)}));
}

// The launch runs the probe program beside opening the first window: its answer must be Qt's,
// and running it must not disturb a window that makes and draws with its own context meanwhile.
TEST(OpenGLProbe, TheProgramAgreesWithQtAndRunsBesideAWindowDrawing)
{
    const QByteArray display = applicationX11DisplayName();
    ASSERT_FALSE(display.isEmpty()) << "tests run on Xvfb";
    const test::ForcedDisplayPath openGL(OpenGLView::DisplayPath::OpenGL);
    ASSERT_TRUE(OpenGLView::isOpenGLAvailable()) << "tests run with Mesa GL under Xvfb";
    // Several rounds give the two processes different chances to overlap.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        OpenGLProbeRun probe;
        // The probe starts before the view is built and its answer is collected only after the
        // capture, so the window's context is made and used while the program may still be
        // running.
        ASSERT_TRUE(probe.start(QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/Resources/openglprobe"), display));
        OverlayView view(Rect(0, 0, kWidth, kHeight));
        setUpFrame(view);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.openGLContext() != nullptr; }, 5000));
        EXPECT_TRUE(test::pixelsMatch(view.capture(QSize(kWidth, kHeight)), expectedPixels(kWidth, kHeight), kTolerance, "probe-beside-window"));
        const std::optional<OpenGLFacts> answer = probe.answer(60);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->available);
        // The probe is a separate process, so an equal renderer name shows that both asked the
        // same display and got the same driver.
        EXPECT_EQ(answer->renderer, OpenGLView::openGLRenderer());
    }
}

// Whatever the program does, the answer is one the views can act on: no certain answer leaves
// the question to Qt; a failure, a crash, nonsense or a hang means no OpenGL.
TEST(OpenGLProbe, AProgramThatFailsCrashesHangsOrHasNoAnswerIsNeverTakenForOpenGL)
{
    // `answered` says whether the probe gives any verdict, and the last two fields matter only
    // when it does. The printed text counts only together with a successful exit: an answer
    // followed by exit 1 is a firm no, and exit 2 is no verdict.
    struct Case {
        const char *name;
        const char *script;
        bool answered;
        bool available;
        const char *renderer;
    } cases[] = {
        {"an answer", "printf 'available 1\\nrenderer Some GPU\\n'", true, true, "Some GPU"},
        {"a context below 2.1", "printf 'available 0\\nrenderer Old GPU\\n'", true, false, "Old GPU"},
        {"no certain answer", "exit 2", false, false, ""},
        {"a failure", "exit 1", true, false, ""},
        {"an answer, then a failure", "printf 'available 1\\nrenderer Some GPU\\n'; exit 1", true, false, ""},
        {"a crash", "kill -SEGV $$", true, false, ""},
        {"nonsense", "echo hello", true, false, ""},
        {"endless output", "yes", true, false, ""},
        {"a hang", "exec sleep 60", true, false, ""},
        {"an answer, then a hang", "printf 'available 1\\nrenderer Some GPU\\n'; exec >&-; exec sleep 60", true, false, ""},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = dir.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The shebang line lets the system start the script directly, as it would a compiled
        // program.
        file.write(QByteArray("#!/bin/sh\n") + c.script + "\n");
        // Closing writes out the buffered text. It must also come before the start, since Linux
        // refuses to execute a file that is still open for writing.
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        OpenGLProbeRun probe;
        ASSERT_TRUE(probe.start(program, QByteArray()));
        // The short limit must cut off the scripts that sleep for 60 seconds. One of them prints a
        // good answer and closes its output first, so the end of the output alone must not be
        // taken as success.
        const std::optional<OpenGLFacts> answer = probe.answer(1);
        ASSERT_EQ(answer.has_value(), c.answered);
        if (answer) {
            EXPECT_EQ(answer->available, c.available);
            EXPECT_EQ(answer->renderer, QString::fromLatin1(c.renderer));
        }
    }
    // A program that cannot be started gives no verdict, the same result as exit 2, and asking for
    // its answer afterwards is allowed.
    OpenGLProbeRun missing;
    EXPECT_FALSE(missing.start(dir.filePath(QStringLiteral("no-such-program")), QByteArray()));
    EXPECT_FALSE(missing.answer(1).has_value());
}

TEST(OpenGLProbe, ADisplayThatCannotBeReachedLeavesTheQuestionToQt)
{
    OpenGLProbeRun probe;
    // The real probe program runs here with a display name it cannot connect to. It must report
    // that it does not know, and not that OpenGL is absent.
    ASSERT_TRUE(probe.start(QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/Resources/openglprobe"), ":65000"));
    EXPECT_FALSE(probe.answer(60).has_value());
}

TEST(OpenGLView, CapturesTheWholeBoundsOfAPartlyVisibleViewWithoutMovingIt)
{
    const test::ForcedDisplayPath openGL(OpenGLView::DisplayPath::OpenGL);
    ScrollView scroll;
    scroll.resize(50, 40);
    // A frame of 128 by 96 over bounds of 64 by 48 gives the zoom of 2, and the 50 by 40 scroll
    // view shows only a part of it.
    auto *view = new OverlayView(Rect(0, 0, kWidth * 2, kHeight * 2));
    view->setBounds(Rect(0, 0, kWidth, kHeight)); // zoomed to 2
    setUpFrame(*view);
    scroll.setDocumentView(view);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->openGLContext() != nullptr; }, 5000));
    QOpenGLContext *context = view->openGLContext();
    QWidget *parent = view->parentWidget();
    // Guards the test itself: were the whole view visible, the capture below would prove nothing
    // about hidden parts.
    ASSERT_FALSE(view->visibleRect() == view->bounds());

    const QImage captured = view->capture(QSize(kWidth, kHeight));
    EXPECT_TRUE(test::pixelsMatch(captured, expectedPixels(kWidth, kHeight), kTolerance, "gl-capture-scrolled"));
    // Moving the view into another window to reach its hidden parts would change its parent or its
    // context, so both are compared with the values taken before.
    EXPECT_EQ(view->parentWidget(), parent);
    EXPECT_EQ(view->openGLContext(), context);
}

TEST(OpenGLView, SoftwareRasterisersAndThePreferenceShowFramesOnTheCPU)
{
    struct Case {
        const char *renderer;
        bool software;
    };
    // The hardware names include one that starts with Mesa and one that ends in SSE2, so neither
    // word may be taken as a sign of software rendering.
    for (const Case &c : {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Case{"softpipe", true},
                          Case{"Software Rasterizer (swrast)", true}, Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                          Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false}, Case{"", false}})
        EXPECT_EQ(OpenGLView::isSoftwareRenderer(QString::fromLatin1(c.renderer)), c.software) << c.renderer;

    ASSERT_TRUE(OpenGLView::isOpenGLAvailable()) << "tests run with Mesa GL under Xvfb";
    // The expected path is worked out from the machine's own renderer, so the checks hold with a
    // software driver and with a graphics card.
    const bool software = OpenGLView::isSoftwareRenderer(OpenGLView::openGLRenderer());
    {
        OverlayView chosen(Rect(0, 0, kWidth, kHeight));
        EXPECT_EQ(chosen.usesOpenGL(), !software) << OpenGLView::openGLRenderer().toStdString();
        setUpFrame(chosen);
        chosen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chosen));
        EXPECT_TRUE(test::pixelsMatch(chosen.grab().toImage(), expectedPixels(kWidth, kHeight), kTolerance, "chosen-screen"));
    }
    // The defaults are shared by the process, so the key must be removed again below. Only an
    // EXPECT stands between, which carries on after a failure, so the removal is still reached.
    UserDefaults::standard().setBoolForKey(true, QStringLiteral("UseSoftwareRenderer"));
    {
        const test::ForcedDisplayPath automatic(OpenGLView::DisplayPath::Automatic);
        EXPECT_FALSE(OverlayView(Rect(0, 0, kWidth, kHeight)).usesOpenGL()) << "the preference holds on any renderer";
    }
    UserDefaults::standard().removeObjectForKey(QStringLiteral("UseSoftwareRenderer"));
    // A forced path wins over the automatic choice, even where the renderer is a software one.
    const test::ForcedDisplayPath openGL(OpenGLView::DisplayPath::OpenGL);
    EXPECT_TRUE(OverlayView(Rect(0, 0, kWidth, kHeight)).usesOpenGL());
}

TEST(OpenGLView, ForcedFailureShowsTheFrameOnTheCPUAndStillCaptures)
{
    // The flag counts while the view is being constructed. It is cleared at once so that later
    // tests are not affected, and this view stays on the CPU all the same.
    OpenGLView::setOpenGLDisabled(true);
    OverlayView view(Rect(0, 0, kWidth, kHeight));
    OpenGLView::setOpenGLDisabled(false);
    EXPECT_FALSE(view.usesOpenGL());
    EXPECT_EQ(view.openGLContext(), nullptr);
    setUpFrame(view);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(test::pixelsMatch(view.grab().toImage(), expectedPixels(kWidth, kHeight), kTolerance, "cpu-screen"));
    EXPECT_TRUE(test::pixelsMatch(view.capture(QSize(kWidth, kHeight)), expectedPixels(kWidth, kHeight), kTolerance,
                                  "cpu-capture"));
    EXPECT_TRUE(test::pixelsMatch(view.capture(QSize(kWidth / 2, kHeight / 2), ByteOrder::BGRA),
                                  expectedPixels(kWidth / 2, kHeight / 2), kTolerance, "cpu-capture-small"));
    // The CPU path has no context, so the set-up hook must not run even though the view was shown
    // and captured.
    EXPECT_EQ(view.prepared, 0);
}

TEST(OpenGLView, EngineImagesBecomeTheFrameBitmap)
{
    OpenGLView::setOpenGLDisabled(true);
    OpenGLView view(Rect(0, 0, 20, 10));
    OpenGLView::setOpenGLDisabled(false);
    QImage source(20, 10, QImage::Format_ARGB32_Premultiplied);
    source.fill(QColor(0, 0, 255));
    // Paints the left half yellow over the blue, so the samples at x = 2 and x = 15 fall on either
    // side of the edge at 10. Swapped colour channels would exchange the two.
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 10; ++y)
            source.setPixelColor(x, y, QColor(255, 255, 0));
    view.setFrameImage(Image::fromQImage(source), Rect(0, 0, 20, 10));
    EXPECT_EQ(view.frameBitmapRect(), Rect(0, 0, 20, 10));
    EXPECT_TRUE(test::pixelsMatch(view.frameBitmap(), {{2, 5, {255, 255, 0, 255}}, {15, 5, {0, 0, 255, 255}}}, 1,
                                  "engine-frame"));
    // The refusal also clears the bitmap set before, so no stale frame stays behind.
    view.setFrameImage(Image::fromQImage(source), Rect(0, 0, 1e9, 10));
    EXPECT_TRUE(view.frameBitmap().isNull()) << "an absurd size is refused, not allocated";
}

TEST(OpenGLView, PixelFormatIsObservableAndAChangeRebuildsTheContext)
{
    const test::ForcedDisplayPath openGL(OpenGLView::DisplayPath::OpenGL);
    OverlayView view(Rect(0, 0, kWidth, kHeight));
    setUpFrame(view);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Waiting for the first set-up fixes the count at 1, so that a later 2 can only mean a rebuilt
    // context.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.prepared == 1; }, 5000));
    int notices = 0;
    FunctionObserver observer([&](const QString &key, Object *, const KeyValueChange &) {
        EXPECT_EQ(key, "pixelFormat");
        ++notices;
    });
    view.keyValueObject().addObserver(&observer, QStringLiteral("pixelFormat"));
    OpenGLPixelFormat format = view.pixelFormat();
    EXPECT_EQ(format.attribute("DoubleBuffer"), 1);
    EXPECT_EQ(format.toSurfaceFormat().profile(), QSurfaceFormat::CompatibilityProfile);
    format.depthSize = 16;
    view.setPixelFormat(format);
    view.setPixelFormat(format);
    EXPECT_EQ(notices, 1) << "the same format twice notifies once";
    EXPECT_EQ(view.keyValueObject().valueForKey("pixelFormat").value<OpenGLPixelFormat>().depthSize, 16);
    // The new context may come only once events are handled, so the test waits instead of checking
    // straight after the setter.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.prepared == 2; }, 5000)) << "a new context is prepared";
    EXPECT_TRUE(test::pixelsMatch(view.grab().toImage(), expectedPixels(kWidth, kHeight), kTolerance, "gl-new-context"))
        << "the frame texture is uploaded again into the new context";
    // The observer is declared after the view and is therefore destroyed first, so it has to be
    // taken off before the scope ends.
    view.keyValueObject().removeObserver(&observer, QStringLiteral("pixelFormat"));
}

TEST(OpenGLView, ErrorsAreLoggedAtMostOnceASecondForTheWholeProcess)
{
    // A clock set by hand makes the times exact: errors come at 100.0, 100.5 and 101.1. The third
    // is logged because 1.1 seconds have passed since the last logged one; the refused error at
    // 100.5 does not start a new second.
    double now = 100.0;
    setOpenGLErrorClock([&] { return now; });
    QStringList lines;
    const LogHandler previous = setLogHandler([&](const QString &line) { lines << line; });
    EXPECT_TRUE(recordOpenGLError(1282, "invalid operation", "canvas.cpp", 10));
    now += 0.5;
    EXPECT_FALSE(recordOpenGLError(1285, "out of memory", "other.cpp", 20)) << "another site, same second";
    EXPECT_EQ(lastOpenGLError().code, 1285) << "the record keeps the last error even when not logged";
    now += 0.6;
    EXPECT_TRUE(recordOpenGLError(1281, "invalid value", "other.cpp", 20));
    // The handler and the clock both capture locals of this test, so they must be replaced before
    // those go out of scope.
    setLogHandler(previous);
    setOpenGLErrorClock(nullptr);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("CGLError 1282 'invalid operation' in canvas.cpp:10")) << lines[0].toStdString();
    EXPECT_EQ(lastOpenGLError().file, "other.cpp");
}

TEST(OpenGLView, FlipRowsReversesRowOrder)
{
    // An even count, an odd one whose middle row stays in place, a single row and no rows at all.
    const std::pair<int, std::vector<char>> cases[] = {
        {4, {3, 2, 1, 0}}, {5, {4, 3, 2, 1, 0}}, {1, {0}}, {0, {}}};
    for (const auto &[rows, expected] : cases) {
        // Rows are two bytes wide and both bytes hold the row's number. Reading the second byte
        // afterwards shows that more than the first byte of a row was moved.
        std::vector<char> data(size_t(rows) * 2);
        for (int r = 0; r < rows; ++r)
            data[size_t(r) * 2] = data[size_t(r) * 2 + 1] = char(r);
        flipRowsInPlace(data.data(), 2, rows);
        for (int r = 0; r < rows; ++r)
            EXPECT_EQ(data[size_t(r) * 2 + 1], expected[size_t(r)]) << rows << " rows, row " << r;
    }
}

} // namespace
} // namespace tq
