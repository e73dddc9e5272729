// Frames of the canvas on the screen and in captures, with OpenGL and with OpenGL forced off;
// the image context, its rebuilds and colour spaces; the key filter's median switch; scene
// values from a damaged document.
#include "CanvasTestSupport.h"
#include "CompositeDefinitions.h"

#include "Platform/Base/UserDefaults.h"
#include "Platform/Imaging/ColorConversion.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Kit/ForcedDisplayPath.h"
#include "Platform/Kit/PixelCheck.h"

#include <QOpenGLContext>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <limits>

namespace tq {
namespace {

using test::ChangeCounter;
using test::ExpectedPixel;
using test::LogWatch;
using test::ModelDocument;

// The scene and the canvas share this size, so at scale 1 one scene unit is one pixel and a scene
// point maps to a frame pixel by flipping y alone.
constexpr int kWidth = 64, kHeight = 48;
constexpr int kTolerance = 3;

using test::PictureImage; // every "Image" of the test program

// A constant colour has no edges, so the crop gives the picture its extent, with its corner at the
// origin; the track then decides where it lies. The colour is straight, not premultiplied: {1, 0,
// 0, 0.5} is expected as 128, 0, 0, 128 in a captured frame.
Image square(double w, double h, RGBA color) { return Image::constantColor(color).cropped(Rect(0, 0, w, h)); }

// A scene of the canvas's size with an opaque blue background, so that a pixel no track covers
// reads 0, 0, 255. It needs no canvas: a test adds its pictures first and then hands doc.scene()
// to a canvas.
struct SceneFixture {
    SceneFixture()
    {
        doc.scene()->setWidth(kWidth);
        doc.scene()->setHeight(kHeight);
        doc.scene()->setDuration(100);
        doc.scene()->setBackgroundColor(QVariant::fromValue(Color(0, 0, 1, 1)));
    }
    // The cast relies on the test program making a PictureImage for each "Image". The returned
    // pointer isn't checked here, so call this only where that registration is in force.
    PictureImage *image(TQGraphicsTrack *track, Image picture)
    {
        auto *g = dynamic_cast<PictureImage *>(doc.image(track, 0, 10));
        g->picture = std::move(picture);
        return g;
    }
    ModelDocument doc;
};

// Premultiplied bytes of a scene pixel (y-up) in a frame whose top row comes first.
std::array<int, 4> bytes(RGBA c) { return {int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255)), int(std::lround(c.a * 255))}; }
// Scene y grows upwards and image rows downwards: scene y 0 is row 47 and scene y 47 is row 0.
// Fractions are cut off before the flip, so y = 8.5 falls in row 39.
ExpectedPixel at(Point scene, RGBA c) { return {int(scene.x), kHeight - 1 - int(scene.y), bytes(c)}; }

// Where a track's picture lies in the scene, as the model places it.
Rect placed(TQGraphicsTrack *track) { return track->filteredAndTransformedToGlobalOutputCIImage().extent().intersection(Rect(0, 0, kWidth, kHeight)); }

// A canvas gets its OpenGL context only some time after it is shown, so tests that need the
// context or a drawn frame come through here. The assertions leave just this helper: the calling
// test is marked as failed but runs on.
void showAndWait(TQCanvas &canvas)
{
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    if (canvas.usesOpenGL()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return canvas.openGLContext() != nullptr; }, 5000));
    }
    // Runs the event loop a little longer, so that paints queued by the exposure or by the new
    // context are done before the caller looks at pixels or counts notices.
    QTest::qWait(20);
}

// The one image graphic over the background: red inside its rect, blue outside.
std::vector<ExpectedPixel> expectedFrame(const Rect &red)
{
    EXPECT_FALSE(red.isEmpty());
    // The picture may fill the scene in one direction but not in both, or there would be no place
    // left to take the background pixel from.
    EXPECT_TRUE(red.width() < kWidth || red.height() < kHeight) << "some background must show";
    std::vector<ExpectedPixel> pixels{at(Point(red.midX(), red.midY()), {1, 0, 0, 1})};
    // Two units beyond the edge keep the sample clear of blended edge pixels. A right edge at 44
    // gives x = 46; one at 63 would give 65, which is outside the 64 wide frame, so the sample
    // goes above the picture instead.
    const Point outside = red.maxX() + 2 < kWidth ? Point(red.maxX() + 2, red.midY()) : Point(red.midX(), red.maxY() + 2);
    pixels.push_back(at(outside, {0, 0, 1, 1}));
    return pixels;
}

TEST(CanvasFrames, OneImageOverTheBackgroundOnTheScreenAndInCaptures)
{
    const test::ForcedDisplayPath openGL(OpenGLView::DisplayPath::OpenGL);
    ASSERT_TRUE(OpenGLView::isOpenGLAvailable()) << "tests run with Mesa GL under Xvfb";
    SceneFixture f;
    TQGraphicsTrack *track = f.doc.track();
    f.image(track, square(24, 16, {1, 0, 0, 1}));
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setScene(f.doc.scene());
    canvas.setup();
    showAndWait(canvas);
    ASSERT_TRUE(canvas.usesOpenGL());

    ASSERT_TRUE(canvas.image());
    EXPECT_EQ(canvas.image().extent(), Rect(0, 0, kWidth, kHeight));
    // The expected pixels come from where the model puts the picture, not from fixed coordinates,
    // so a change in default placement doesn't break the test. The same list then serves the
    // widget's own picture and the capture.
    const std::vector<ExpectedPixel> expected = expectedFrame(placed(track));
    EXPECT_TRUE(test::pixelsMatch(canvas.grab().toImage(), expected, kTolerance, "canvas-gl-screen"));
    const QImage captured = canvas.capture(QSize(kWidth, kHeight));
    EXPECT_TRUE(test::pixelsMatch(captured, expected, kTolerance, "canvas-gl-capture"));
    EXPECT_EQ(canvas.lastBounds(), Rect(0, 0, kWidth, kHeight));
}

TEST(CanvasFrames, WithOpenGLForcedOffTheComposedFrameStillShows)
{
    // The canvas picks its display path while it is constructed. The switch is global, so it is on
    // just around the constructor; the canvas stays without OpenGL after it is off again, and
    // later tests are not affected.
    OpenGLView::setOpenGLDisabled(true);
    SceneFixture f;
    TQGraphicsTrack *track = f.doc.track();
    f.image(track, square(24, 16, {1, 0, 0, 1}));
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    OpenGLView::setOpenGLDisabled(false);
    canvas.setScene(f.doc.scene());
    canvas.setup();
    showAndWait(canvas);
    EXPECT_FALSE(canvas.usesOpenGL());

    const std::vector<ExpectedPixel> expected = expectedFrame(placed(track));
    EXPECT_TRUE(test::pixelsMatch(canvas.grab().toImage(), expected, kTolerance, "canvas-cpu-screen"));
    EXPECT_TRUE(test::pixelsMatch(canvas.capture(QSize(kWidth, kHeight)), expected, kTolerance, "canvas-cpu-capture"));
    // Graphics render with the canvas's context all the same.
    const QImage rendered = canvas.ciContext().createQImage(Image::constantColor({0, 1, 0, 1}), Rect(0, 0, 2, 2));
    EXPECT_EQ(qGreen(rendered.pixel(0, 0)), 255);
}

TEST(CanvasFrames, TracksStackByLayerAndHiddenOnesAreLeftOut)
{
    SceneFixture f;
    // A lower layer lies nearer the front. The hidden track is behind both others and covers the
    // whole scene in white, so if it were drawn the top-right corner would read white instead of
    // blue.
    TQGraphicsTrack *front = f.doc.track(0), *back = f.doc.track(1), *hidden = f.doc.track(2);
    f.image(front, square(8, 8, {0, 1, 0, 1}));
    f.image(back, square(24, 16, {1, 0, 0, 1}));
    f.image(hidden, square(kWidth, kHeight, {1, 1, 1, 1}));
    hidden->setVisible(false);
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setScene(f.doc.scene());
    canvas.setup();
    const Rect green = placed(front), red = placed(back);
    ASSERT_TRUE(red.containsRect(green)) << "the front picture lies on the back one";
    const QImage frame = canvas.capture(QSize(kWidth, kHeight));
    EXPECT_TRUE(test::pixelsMatch(frame,
                                  {at(Point(green.midX(), green.midY()), {0, 1, 0, 1}), at(Point(red.maxX() - 1, red.maxY() - 1), {1, 0, 0, 1}),
                                   at(Point(kWidth - 1, kHeight - 1), {0, 0, 1, 1})},
                                  kTolerance, "canvas-layers"));

    // No visible track: no image, and the capture shows the background colour.
    front->setVisible(false);
    // With both pictures hidden as well, the capture has to run before image() is checked, so that
    // the check sees the result of composing without tracks and not the frame composed earlier.
    back->setVisible(false);
    const QImage empty = canvas.capture(QSize(kWidth, kHeight));
    EXPECT_FALSE(canvas.image());
    EXPECT_TRUE(test::pixelsMatch(empty, {at(Point(1, 1), {0, 0, 1, 1})}, kTolerance, "canvas-no-track"));
}

TEST(CanvasContext, ExistsFromTheStartAndIsRebuiltWhenItsInputsChange)
{
    const test::ForcedDisplayPath openGL(OpenGLView::DisplayPath::OpenGL);
    SceneFixture f;
    f.image(f.doc.track(), square(24, 16, {1, 0, 0, 1}));
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    EXPECT_EQ(canvas.ciFormat(), PixelFormat::ARGB8);
    EXPECT_EQ(canvas.workingColorSpace(), QColorSpace(QColorSpace::SRgbLinear));
    EXPECT_EQ(canvas.outputColorSpace(), QColorSpace(QColorSpace::SRgb)) << "never the linear working space";
    EXPECT_EQ(canvas.ciContext().options().outputColorSpace, QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(canvas.ciContext().options().workingColorSpace, QColorSpace(QColorSpace::SRgbLinear));
    canvas.setScene(f.doc.scene());
    canvas.setup();
    showAndWait(canvas);

    // The counters start after the canvas is shown, so the notices from set-up and from the first
    // OpenGL context are not in the counts below.
    ChangeCounter context(canvas.keyValueObject(), "ciContext");
    ChangeCounter openGLContext(canvas.keyValueObject(), "openGLContext");
    const Context *before = &canvas.ciContext();

    UserDefaults &defaults = UserDefaults::standard();
    // The standard defaults are shared by the whole process. Each key set here brings exactly one
    // notice, and both are removed again below so that other tests compose with the usual format
    // and renderer.
    defaults.setBoolForKey(true, "FloatingPointImages");
    EXPECT_EQ(canvas.ciFormat(), PixelFormat::RGBAf);
    EXPECT_EQ(context.count, 1);
    defaults.setBoolForKey(true, "UseSoftwareRenderer");
    EXPECT_TRUE(canvas.ciContext().options().useSoftwareRenderer);
    EXPECT_EQ(context.count, 2);
    defaults.removeObjectForKey("FloatingPointImages");
    defaults.removeObjectForKey("UseSoftwareRenderer");
    EXPECT_EQ(canvas.ciFormat(), PixelFormat::ARGB8);
    EXPECT_FALSE(canvas.ciContext().options().useSoftwareRenderer);

    // A pixel-format change: a new OpenGL context and, after it, a new image context.
    const int contextsBefore = context.count;
    // A copy of the current format that differs in its depth size alone, which is enough for the
    // canvas to replace its OpenGL context.
    OpenGLPixelFormat other = canvas.pixelFormat();
    other.depthSize = 24;
    canvas.setPixelFormat(other);
    EXPECT_EQ(openGLContext.count, 1) << "openGLContext depends on pixelFormat";
    EXPECT_GE(context.count, contextsBefore + 2) << "the pixel format's notice, then the new context's";

    // The watch begins only now, so the comparison can demand exactly these five lines in this
    // order. The depth of 24 is the one just set on the format passed in.
    LogWatch log;
    TQCanvas::reportPixelFormat(other);
    EXPECT_EQ(log.lines, (QStringList{"DoubleBuffer = 1", "ColorSize = 24", "AlphaSize = 8", "DepthSize = 24", "Samples = 0"}));

    // A screen change.
    const int beforeScreen = context.count;
    // A widget has a window handle only once its native window exists, which showing the canvas
    // has brought about.
    QWindow *window = canvas.windowHandle();
    ASSERT_TRUE(window);
    // The signal is sent by hand with the screen the window is already on, so one display is
    // enough to test the move to another.
    emit window->screenChanged(window->screen());
    EXPECT_EQ(context.count, beforeScreen + 1);
    EXPECT_NE(&canvas.ciContext(), before);
    showAndWait(canvas);
    EXPECT_TRUE(canvas.image()) << "the frame composes with the new context";
}

// Records the class-wide switches set on the key filter.
class KeyFilterStandIn : public Filter {
public:
    explicit KeyFilterStandIn(FilterDescriptionPtr d) : Filter(std::move(d)) {}
    // Each call is appended, not just the last value kept, so a switch set twice for one context
    // shows up as a list of two and fails the comparison.
    void setClassWideSwitch(const QString &name, bool on) override { switches.append({name, on}); }
    // Static because the canvas works with an instance made by the filter registry, which the test
    // never holds. The list outlives instances and tests, so clear it before each use.
    static inline QList<QPair<QString, bool>> switches;

protected:
    Image computeOutput() const override { return {}; }
    FilterPtr copy() const override { return std::make_shared<KeyFilterStandIn>(*this); }
};

TEST(CanvasContext, MedianFilterSwitchFollowsTheFragmentProgramLimit)
{
    const test::ForcedDisplayPath openGL(OpenGLView::DisplayPath::OpenGL);
    ASSERT_TRUE(OpenGLView::isOpenGLAvailable());
    FilterDescription description;
    description.name = "TQAlphaFromHSB";
    description.inputKeys = {"inputImage"};
    description.make = [](const FilterDescriptionPtr &d) { return std::make_shared<KeyFilterStandIn>(d); };
    Filter::registerFilter(description);

    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    // The two middle cases pin the threshold: a limit of 65 leaves the median filter off and 66
    // turns it on.
    const struct {
        int limit;
        bool median;
    } cases[] = {{0, false}, {65, false}, {66, true}, {1000, true}};
    int depth = 0;
    for (const auto &c : cases) {
        // The limit is read when a context is set up, so the query has to be in place before the
        // pixel format changes. It belongs to the class and not to this canvas, hence the reset to
        // nullptr after the loop.
        TQCanvas::setFragmentProgramLimitQuery([limit = c.limit] { return limit; });
        KeyFilterStandIn::switches.clear();
        // Each new OpenGL context sets the switch once: a new pixel format makes one.
        OpenGLPixelFormat format = canvas.pixelFormat();
        // The depth goes 24, 0, 24, 0 over the four cases, so each format differs from the one
        // before and calls for a new context. Were a format repeated, the wait below could run out
        // without any switch being set.
        format.depthSize = (depth++ % 2) ? 0 : 24;
        canvas.setPixelFormat(format);
        showAndWait(canvas);
        // The context is set up from the event loop, so the switch may come only after showAndWait
        // has returned. Comparing the whole list afterwards checks both its value and that it was
        // set once.
        ASSERT_TRUE(QTest::qWaitFor([] { return !KeyFilterStandIn::switches.isEmpty(); }, 5000)) << c.limit;
        EXPECT_EQ(KeyFilterStandIn::switches, (QList<QPair<QString, bool>>{{"useMedianFilter", c.median}})) << c.limit;
    }
    TQCanvas::setFragmentProgramLimitQuery(nullptr);
    // The limit of the real context is read without harm.
    KeyFilterStandIn::switches.clear();
    OpenGLPixelFormat format = canvas.pixelFormat();
    format.depthSize = format.depthSize ? 0 : 24;
    canvas.setPixelFormat(format);
    showAndWait(canvas);
    // Only the fact that a switch was set is checked here, since its value depends on the limit of
    // the driver the tests run with.
    ASSERT_TRUE(QTest::qWaitFor([] { return !KeyFilterStandIn::switches.isEmpty(); }, 5000));
}

TEST(CanvasScene, DamagedSizesAndRatesReachNoAllocation)
{
    SceneFixture f;
    f.image(f.doc.track(), square(24, 16, {1, 0, 0, 1}));
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setScene(f.doc.scene());
    canvas.setup();
    LogWatch log;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Each entry spoils one side and leaves the other good, so both sides are shown to be checked.
    // 0.5 shows that a positive size below one pixel is refused too, and 16385 that the upper
    // bound lies below it.
    const struct {
        double width, height;
    } bad[] = {{nan, 48}, {64, inf}, {0, 48}, {-64, 48}, {64, 0.5}, {1e9, 48}, {64, 16385}};
    for (const auto &size : bad) {
        // In place, as a damaged store holds them: the setters take no number that is not finite.
        f.doc.scene()->setPrimitiveValueForKey(double(float(size.width)), QStringLiteral("width"));
        f.doc.scene()->setPrimitiveValueForKey(double(float(size.height)), QStringLiteral("height"));
        EXPECT_FALSE(TQCanvas::usableSceneSize(f.doc.scene()));
        // Two captures for each size show that the complaint is not repeated with every frame:
        // seven sizes and fourteen captures must leave seven log lines.
        canvas.capture(QSize(kWidth, kHeight));
        canvas.capture(QSize(kWidth, kHeight));
        EXPECT_FALSE(canvas.image()) << size.width << " x " << size.height;
    }
    EXPECT_EQ(log.count("TQCanvas ignores the scene's size"), int(std::size(bad))) << "each bad size once";

    // Good sizes bring the image back, so a refused size leaves no lasting state in the canvas.
    f.doc.scene()->setWidth(kWidth);
    f.doc.scene()->setHeight(kHeight);
    canvas.capture(QSize(kWidth, kHeight));
    EXPECT_TRUE(canvas.image());

    // A rate that can't be used becomes 30. The lowest usable rate lies above 0.01 and is no
    // higher than 0.02. The comparison is exact, so the result must keep double precision: 0.02
    // passed through a float would no longer be equal.
    const struct {
        double rate, usable;
    } rates[] = {{25, 25}, {0, 30}, {nan, 30}, {inf, 30}, {-30, 30}, {0.01, 30}, {0.02, 0.02}, {0.5, 0.5}, {1e6, 1e6}, {1000, 1000}};
    for (const auto &r : rates) {
        f.doc.scene()->setFramesPerSecond(r.rate);
        EXPECT_EQ(TQCanvas::usableFrameRate(f.doc.scene()), r.usable) << r.rate;
    }
}

TEST(CanvasScene, ABackgroundThatIsNoColourKeepsTheClearColourAndIsLoggedOnce)
{
    SceneFixture f;
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setScene(f.doc.scene());
    canvas.setup();
    // The clear colour is taken from the scene while a frame is drawn, so this first capture sets
    // the blue that the bad values must leave in place.
    canvas.capture(QSize(kWidth, kHeight));
    const RGBA blue{0, 0, 1, 1};
    ASSERT_EQ(canvas.clearColor(), blue);
    LogWatch log;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // What a damaged document or a careless script can leave there.
    const struct {
        const char *what;
        QVariant value;
    } bad[] = {
        {"a colour with a component that is no number", QVariant::fromValue(Color(nan, 0, 0, 1))},
        {"a colour with an infinite alpha", QVariant::fromValue(Color(0, 1, 0, inf))},
        {"a text", QVariant(QStringLiteral("red"))},
        {"a number", QVariant(7)},
    };
    for (const auto &b : bad) {
        f.doc.scene()->setBackgroundColor(b.value);
        canvas.capture(QSize(kWidth, kHeight));
        canvas.capture(QSize(kWidth, kHeight));
        EXPECT_EQ(canvas.clearColor(), blue) << b.what << ": the previous clear colour stays";
    }
    // Four bad values, each captured twice, give four lines. The loop after this also rules out
    // log lines about anything else.
    EXPECT_EQ(log.count(QStringLiteral("can't be converted to RGBA.")), int(std::size(bad))) << log.lines.join('\n').toStdString();
    for (const QString &line : log.lines)
        EXPECT_TRUE(line.contains(QStringLiteral("BG color "))) << line.toStdString();
    // For a value that is no colour at all the message names its type and its content, which helps
    // to find the script or document it came from.
    EXPECT_TRUE(log.lines.join('\n').contains(QStringLiteral("BG color QString red can't be converted to RGBA.")));

    // A colour again is used, and nothing more is logged.
    f.doc.scene()->setBackgroundColor(QVariant::fromValue(Color(1, 0, 0, 1)));
    canvas.capture(QSize(kWidth, kHeight));
    EXPECT_EQ(canvas.clearColor(), (RGBA{1, 0, 0, 1}));
    // The count is still four, so the good colour added no complaint.
    EXPECT_EQ(log.count(QStringLiteral("can't be converted to RGBA.")), int(std::size(bad)));
}

} // namespace
} // namespace tq

namespace tq {
namespace {

// A set-up canvas over one red picture on its own track.
struct RedSquareCanvas {
    RedSquareCanvas()
    {
        f.image(track, square(24, 16, {1, 0, 0, 1}));
        canvas.setScene(f.doc.scene());
        canvas.setup();
    }
    // The order of the members matters: the track comes from the fixture's document, and the
    // canvas, declared last, is destroyed first, while the scene it shows still exists.
    SceneFixture f;
    TQGraphicsTrack *track = f.doc.track();
    TQCanvas canvas{Rect(0, 0, kWidth, kHeight)};
};

TEST(CanvasCapture, AnotherSizeMatchesTheScreenFrameScaledAndLeavesTheCanvasAsItWas)
{
    RedSquareCanvas s;
    TQCanvas &canvas = s.canvas;
    TQGraphicsTrack *track = s.track;
    showAndWait(canvas);
    // The handles must be on to begin with, or the check after the capture that they are on again
    // would prove nothing.
    ASSERT_TRUE(canvas.drawsHandles());
    const Rect frameBefore = canvas.frame(), boundsBefore = canvas.bounds();
    QWidget *parentBefore = canvas.parentWidget();

    // Converted to the format of the captures, so that the bytes of both can be compared channel
    // by channel.
    const QImage screen = canvas.grab().toImage().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage same = canvas.bitmapOfCurrentFrame();
    ASSERT_EQ(same.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(same.format(), QImage::Format_RGBA8888_Premultiplied);
    // 64 pixels of 4 bytes make rows of 256 bytes without padding, so callers may treat the bitmap
    // as one packed block.
    EXPECT_EQ(same.bytesPerLine(), kWidth * 4);
    // The first bytes are the top-left pixel.
    const uchar *first = same.constBits();
    const std::array<int, 4> topLeft = test::rgbaAt(screen, 0, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(first[i], topLeft[i], kTolerance) << i;

    // 32.7 by 24 must give 32 by 24: the fraction is dropped and not rounded up to 33.
    const QImage half = canvas.bitmapOfCurrentFrameWithSize(Size(kWidth / 2.0 + 0.7, kHeight / 2.0));
    ASSERT_EQ(half.size(), QSize(kWidth / 2, kHeight / 2)) << "each side truncated";
    // Every pixel of the half-size capture equals the screen frame at the same place, away
    // from the picture's edges, where scaling blends.
    const Rect red = placed(track);
    ASSERT_FALSE(red.isEmpty());
    std::vector<ExpectedPixel> expected;
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x) {
            // A pixel of the half-size capture covers two by two scene units, and this is their
            // centre. Pixel (0, 0) gives the scene point (1, 47), which is column 1 of row 0 on
            // the screen.
            const Point scene(2 * x + 1, kHeight - 2 * y - 1);
            const Rect near(scene.x - 2, scene.y - 2, 4, 4);
            // Skips a pixel whose surroundings cross the picture's edge; those wholly inside or
            // wholly outside it are compared.
            if (near.intersects(red) && !red.containsRect(near))
                continue;
            // The screen shows the scene's resize handles over the frame; captures never do.
            const auto nearHandle = [&](Point h) { return std::abs(scene.x - h.x) < 8 && std::abs(scene.y - h.y) < 8; };
            if (nearHandle(Point(kWidth, kHeight)) || nearHandle(Point(kWidth / 2.0, kHeight)) || nearHandle(Point(kWidth, kHeight / 2.0)))
                continue;
            expected.push_back({x, y, test::rgbaAt(screen, int(scene.x), kHeight - 1 - int(scene.y))});
        }
    // Guards against the exclusions above emptying the comparison: of the 32 x 24 = 768 pixels
    // more than 100 have to remain.
    EXPECT_GT(expected.size(), 100u);
    EXPECT_TRUE(test::pixelsMatch(half, expected, kTolerance, "canvas-capture-half"));

    EXPECT_TRUE(canvas.drawsHandles()) << "handles come back after the capture";
    EXPECT_EQ(canvas.frame(), frameBefore);
    EXPECT_EQ(canvas.bounds(), boundsBefore);
    EXPECT_EQ(canvas.parentWidget(), parentBefore);
    // A size with an empty side gives a null image, so callers have to check for one.
    EXPECT_TRUE(canvas.bitmapOfCurrentFrameWithSize(Size(0, 10)).isNull());
}

TEST(CanvasCapture, FlipBitmapRowsReversesTheRowOrder)
{
    // No rows, a single row, an even count and an odd count, where the middle row has to stay in
    // place.
    const struct { int rows; } cases[] = {{0}, {1}, {4}, {5}};
    for (const auto &c : cases) {
        std::vector<unsigned char> rows;
        for (int r = 0; r < c.rows; ++r)
            rows.insert(rows.end(), {static_cast<unsigned char>(r), static_cast<unsigned char>(r + 100)});
        // Rows of two bytes hold r and r + 100. Of five rows the first becomes 4, 104 and the
        // third stays 2, 102; the second byte shows that whole rows are swapped and not just their
        // first bytes.
        FlipBitmapRowsInPlace(rows.data(), 2, c.rows);
        for (int r = 0; r < c.rows; ++r) {
            EXPECT_EQ(rows[2 * r], c.rows - 1 - r) << c.rows;
            EXPECT_EQ(rows[2 * r + 1], c.rows - 1 - r + 100) << c.rows;
        }
    }
}


TEST(CanvasCompose, EachTrackUsesItsOwnCompositingFilterOverWhatLiesBehindIt)
{
    SceneFixture f;
    TQGraphicsTrack *front = f.doc.track(0), *back = f.doc.track(1);
    f.image(back, square(24, 16, {1, 0, 0, 1}));
    f.image(front, square(kWidth, kHeight, {0, 1, 0, 1}));
    front->setCompositeFilterName(QStringLiteral("CIAdditionCompositing"));
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setScene(f.doc.scene());
    canvas.setup();
    const Rect red = placed(back);
    // Addition of opaque primaries: the reference is the sum of the components, clamped.
    const auto sum = [](RGBA a, RGBA b) { return RGBA{std::min(1.f, a.r + b.r), std::min(1.f, a.g + b.g), std::min(1.f, a.b + b.b), std::min(1.f, a.a + b.a)}; };
    const RGBA green{0, 1, 0, 1}, blue{0, 0, 1, 1}, redColor{1, 0, 0, 1};
    const unsigned before = canvas.numberOfDrawings();
    // Green added to red gives yellow over the picture, and green added to the blue background
    // gives cyan in the corner. Source-over would show plain green at both places.
    EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(),
                                  {at(Point(red.midX(), red.midY()), sum(green, redColor)), at(Point(kWidth - 1, kHeight - 1), sum(green, blue))},
                                  kTolerance, "canvas-addition"));
    EXPECT_EQ(canvas.numberOfDrawings(), before + 1) << "one drawing per capture";

    // An unknown filter leaves its track out; an empty name composes source-over.
    front->setCompositeFilterName(QStringLiteral("NoSuchCompositing"));
    // Red shows although the green track is still visible and in front: just that track is
    // dropped, and the ones behind it are composed as usual.
    EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), {at(Point(red.midX(), red.midY()), redColor)}, kTolerance, "canvas-unknown-filter"));
    front->setCompositeFilterName(QString());
    EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), {at(Point(red.midX(), red.midY()), green)}, kTolerance, "canvas-source-over"));
}

TEST(CanvasCompose, AHalfTransparentTrackOverAClearBackgroundIsPremultiplied)
{
    SceneFixture f;
    // White with alpha 0 adds nothing once premultiplied. If its colour leaked into the frame,
    // green and blue would no longer be 0.
    f.doc.scene()->setBackgroundColor(QVariant::fromValue(Color(1, 1, 1, 0)));
    f.image(f.doc.track(), square(kWidth, kHeight, {1, 0, 0, 0.5f}));
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setScene(f.doc.scene());
    canvas.setup();
    const QImage frame = canvas.bitmapOfCurrentFrame();
    ASSERT_TRUE(canvas.image()) << "a clear background still composes";
    // Half of 255 is 127.5, so red and alpha are both about 128. A straight, unpremultiplied pixel
    // would have 255 for red.
    EXPECT_TRUE(test::pixelsMatch(frame, {{kWidth / 2, kHeight / 2, {128, 0, 0, 128}}}, kTolerance, "canvas-half-red"));
}

// Every composite operation the track's picker offers, for a half-transparent track over a
// coloured background, against its definition on premultiplied linear pixels: the blend modes
// (1 - ab) S + (1 - as) B + as ab B(Cb, Cs), Porter-Duff's operators, and the colour-combining
// composites in the blend form, so that where the track is clear the scene behind it shows.
TEST(CanvasCompose, EveryCompositeOperationFollowsItsDefinitionOverTheScene)
{
    const auto &definitions = test::compositeDefinitions();
    using Px = test::CompositePixel;

    // The front track's colour over a back track that covers a black scene, straight sRGB, and
    // as the engine holds them.
    const RGBA front{0.9f, 0.3f, 0.6f, 0.5f}, behind{0.2f, 0.5f, 0.8f, 1}, scene{0, 0, 0, 1};
    const auto held = [](RGBA c) { return test::heldColour(c.r, c.g, c.b, c.a); };
    // What the frame shows: the composed pixel drawn over the scene's colour, which the view clears to.
    const auto shown = [scene](Px p) {
        const std::array<float, 3> c = test::shownColour(p, {scene.r, scene.g, scene.b});
        return RGBA{c[0], c[1], c[2], 1};
    };
    // The names come from the filter registry, so an operation added there is tested without a
    // change here, and fails below until it has a reference definition.
    const QStringList offered = Filter::filterNamesInCategory(kCICategoryCompositeOperation);
    ASSERT_FALSE(offered.isEmpty());
    for (const QString &name : offered) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(definitions.count(name)) << "a composite operation without a reference here";
        SceneFixture f;
        f.doc.scene()->setBackgroundColor(QVariant::fromValue(Color(scene.r, scene.g, scene.b, scene.a)));
        TQGraphicsTrack *track = f.doc.track(0), *back = f.doc.track(1);
        f.image(back, square(kWidth, kHeight, behind));
        // The front picture is half as wide as the scene, so one frame shows both cases: the two
        // colours overlapping, and the back colour where the front track is clear.
        f.image(track, square(kWidth / 2, kHeight, front));
        track->setCompositeFilterName(name);
        TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
        canvas.setScene(f.doc.scene());
        canvas.setup();
        const Rect covered = placed(track);
        ASSERT_FALSE(covered.isEmpty());
        ASSERT_TRUE(placed(back).containsRect(Rect(0, 0, kWidth, kHeight))) << "the back track covers the scene";
        const Point inside(covered.midX(), covered.midY());
        const Point outside = covered.maxX() + 4 < kWidth ? Point(covered.maxX() + 4, covered.midY()) : Point(covered.minX() - 4, covered.midY());
        const auto &define = definitions.at(name);
        // Outside the front picture the definition gets a fully clear pixel as its source, because
        // an operation may change what lies behind the track even there.
        EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(),
                                      {at(inside, shown(define(held(front), held(behind)))), at(outside, shown(define(Px{0, 0, 0, 0}, held(behind))))},
                                      kTolerance, "canvas-" + name));
    }
}

TEST(CanvasCompose, TheDamagedRectIsIntegralGrownByOneAndClipped)
{
    const Rect last(0, 0, 100, 50);
    // The first rect spans 10.2 to 14.8 by 5.5 to 8.5, rounds outwards to 10 to 15 by 5 to 9, and
    // grows by one to 9 to 16 by 4 to 10, which is 7 by 6. The third grows to 94 to 107 by 39 to
    // 61 and is cut at 100 and 50, leaving 6 by 11.
    const struct { Rect dirty, expected; } cases[] = {
        {Rect(10.2, 5.5, 4.6, 3.0), Rect(9, 4, 7, 6)},
        {Rect(0, 0, 100, 50), Rect(0, 0, 100, 50)},
        {Rect(95.5, 40, 10, 20), Rect(94, 39, 6, 11)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQCanvas::damagedRectFor(c.dirty, last), c.expected) << c.dirty.minX();
}

TEST(CanvasCompose, TheRubberBandIsAFaintStippledLineOnTheScreenOnly)
{
  for (const OpenGLView::DisplayPath path : {OpenGLView::DisplayPath::OpenGL, OpenGLView::DisplayPath::CPU}) {
    const test::ForcedDisplayPath forced(path);
    SCOPED_TRACE(path == OpenGLView::DisplayPath::OpenGL ? "OpenGL" : "CPU");
    SceneFixture f;
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setScene(f.doc.scene());
    canvas.setup();
    // The half units put the band's edges through pixel centres, so its lower edge falls in a
    // single pixel row and can be sampled along that row.
    canvas.setSelectionRect(Rect(8.5, 8.5, 40, 20));
    showAndWait(canvas);
    canvas.setNeedsDisplay();
    QTest::qWait(50);
    const QImage screen = canvas.grab().toImage();
    // Along the band's lower edge (y = 8.5 in scene units) some pixels are darkened, others not.
    int darker = 0, plain = 0;
    const int row = kHeight - 1 - 8;
    // The band runs from 8.5 to 48.5, so this stretch keeps away from its corners and upright
    // sides.
    for (int x = 12; x < 44; ++x) {
        const int b = qBlue(screen.pixel(x, row));
        (b < 250 ? darker : plain) += 1;
    }
    // Both counts are needed: without a line nothing is darker, and with a solid line nothing
    // stays plain.
    EXPECT_GT(darker, 0);
    EXPECT_GT(plain, 0);
    if (darker == 0 || plain == 0)
        test::saveScreenshot(screen, QStringLiteral("canvas-rubber-band"));
    // Taken while the selection rect is still set, so the plain blue in the band's own row shows
    // that captures leave the band out.
    const QImage captured = canvas.bitmapOfCurrentFrame();
    EXPECT_TRUE(test::pixelsMatch(captured, {{20, row, {0, 0, 255, 255}}, {30, row, {0, 0, 255, 255}}}, kTolerance, "canvas-no-band-in-capture"));
  }
}


TEST(CanvasCompose, ZoomedOutFewerPixelsAreComposedButCapturesKeepTheirResolution)
{
    RedSquareCanvas s;
    TQCanvas &canvas = s.canvas;
    TQGraphicsTrack *track = s.track;
    const Rect red = placed(track);
    ASSERT_FALSE(red.isEmpty());
    canvas.setScale(0.5);
    // Called directly, this composes the frame without the canvas being shown. At scale 0.5 the
    // bitmap has 32 x 24 pixels, while its rect and the image's extent stay in scene units at 64 x
    // 48.
    canvas.viewWillDraw();
    EXPECT_EQ(canvas.frameBitmap().size(), QSize(kWidth / 2, kHeight / 2));
    EXPECT_EQ(canvas.frameBitmapRect(), Rect(0, 0, kWidth, kHeight));
    ASSERT_TRUE(canvas.image());
    EXPECT_EQ(canvas.image().extent(), Rect(0, 0, kWidth, kHeight));
    // A capture at the scene's size composes all of its pixels: the picture's edge stays sharp.
    const QImage full = canvas.bitmapOfCurrentFrameWithSize(Size(kWidth, kHeight));
    // The samples lie half a unit to each side of the picture's right edge. With an edge at 44
    // they are columns 43 and 44, which would blur into each other if the half-size frame were
    // simply enlarged.
    EXPECT_TRUE(test::pixelsMatch(full, {at(Point(red.maxX() - 0.5, red.midY()), {1, 0, 0, 1}), at(Point(red.maxX() + 0.5, red.midY()), {0, 0, 1, 1})},
                                  kTolerance, "canvas-zoomed-out-capture"));
}

} // namespace
} // namespace tq
