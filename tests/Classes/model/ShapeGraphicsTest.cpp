// Shapes: their attributes and defaults, thresholds and caching, and their pixels against
// geometry computed here.
#include "Classes/model/TQShapeGraphics.h"
#include "ModelTestSupport.h"
#include "ShapeTestSupport.h"

#include <cmath>
#include <numbers>

using namespace tq;
using namespace tq::test;

namespace {

const Color kRed(1, 0, 0, 1);
const Color kGreen(0, 1, 0, 1);
const Color kClear(0, 0, 0, 0);

// Puts its shapes on one common track, because a shape on no track has no scene and gives a null
// image.
struct ShapeDocument : ModelDocument {
    // Initialised after the ModelDocument base is complete, so calling its track() here is in
    // order.
    TQGraphicsTrack *shapes = track();
    template <typename T>
    T *shape(const QString &entity)
    {
        T *g = insert<T>(entity);
        g->setTrack(shapes);
        return g;
    }
};

TEST(ShapeGraphics, NewShapesHaveTheirAttributesAndDefaults)
{
    ShapeDocument doc;
    auto *rectangle = doc.shape<TQRectangleGraphic>("RectangleGraphic");
    auto *oval = doc.shape<TQOvalGraphic>("OvalGraphic");
    auto *line = doc.shape<TQLineGraphic>("LineGraphic");
    EXPECT_EQ(rectangle->graphicAttributeKeys(), (QSet<QString>{"angle", "lineWidth", "strokeColor", "fillColor", "frame", "cornerRoundness"}));
    EXPECT_EQ(oval->graphicAttributeKeys(), (QSet<QString>{"angle", "lineWidth", "strokeColor", "fillColor", "frame"}));
    // A line has no fill and no frame; its two points take their place.
    EXPECT_EQ(line->graphicAttributeKeys(), (QSet<QString>{"angle", "lineWidth", "strokeColor", "startPoint", "endPoint"}));
    EXPECT_FLOAT_EQ(rectangle->graphicAttributeForKey("angle")->maxSliderValue(), float(2 * std::numbers::pi));
    EXPECT_FLOAT_EQ(rectangle->graphicAttributeForKey("lineWidth")->maxSliderValue(), 100.0f);
    EXPECT_FLOAT_EQ(rectangle->graphicAttributeForKey("cornerRoundness")->maxValue(), 1.0f);
    EXPECT_DOUBLE_EQ(rectangle->duration(), rectangle->defaultDuration());
    // The list type is spelled out because the three pointers have different types, from which no
    // common element type would be deduced.
    for (TQBezierPathGraphic *g : std::initializer_list<TQBezierPathGraphic *>{rectangle, oval, line})
        EXPECT_TRUE(g->canBeFilterRootGraphic());

    const Image image = rectangle->outputCIImage(); // pushes the attributes' defaults
    EXPECT_EQ(rectangle->frame(), Rect(0, 0, 100, 100));
    EXPECT_EQ(rectangle->lineWidth(), 0.0f);
    EXPECT_EQ(rectangle->strokeColor(), Color(0.7f, 0.8f, 1.0f, 1.0f));
    EXPECT_EQ(rectangle->fillColor(), Color(0.2f, 0.3f, 1.0f, 0.3f));
    // With a line width of 0 nothing is added around the frame, so the extent is the frame's own
    // size.
    EXPECT_EQ(image.extent(), Rect(0, 0, 100, 100));
    // Called for its side effect on the attributes, as above; the image itself is not needed.
    line->outputCIImage();
    EXPECT_EQ(line->startPoint(), Point(0, 0));
    EXPECT_EQ(line->endPoint(), Point(10, 10));
}

// Draws one rectangle with square corners and then with round ones. The frame's origin, (30, 40),
// must not show in the pixels: half the stroke is 4 / 2 = 2, so the extent starts at -2 and
// measures 100 + 4 by 50 + 4.
TEST(ShapeGraphics, RectangleCornersAndRoundedCorners)
{
    ShapeDocument doc;
    auto *g = doc.shape<TQRectangleGraphic>("RectangleGraphic");
    setShapeValue(g, "frame", Rect(30, 40, 100, 50));
    setShapeValue(g, "strokeColor", kRed);
    setShapeValue(g, "fillColor", kGreen);
    setShapeValue(g, "lineWidth", 4.0);
    Image image = g->outputCIImage();
    // In the shape's own coordinates, grown by half the stroke.
    ASSERT_EQ(image.extent(), Rect(-2, -2, 104, 54));
    ShapePixels square(image);
    // These points tell a square stroke corner from a round one. Each is 1.5 out in both
    // directions, about 2.12 from the frame's corner, which a round join of radius 2 would not
    // reach.
    for (const Point corner : {Point(-1.5, -1.5), Point(101.5, -1.5), Point(101.5, 51.5), Point(-1.5, 51.5)})
        EXPECT_TRUE(square.near(corner, kRed)) << corner.x << "," << corner.y;
    EXPECT_TRUE(square.near({50, 25}, kGreen));
    EXPECT_TRUE(square.near({50, 3}, kGreen)); // just inside the stroke
    // Roundness 1 on 100 x 50: radius 25, half circles on the short sides.
    setShapeValue(g, "lineWidth", 0.0);
    // With no stroke left, a pixel is either fill or clear, which the geometry below can decide.
    setShapeValue(g, "strokeColor", kClear);
    setShapeValue(g, "cornerRoundness", 1.0);
    ShapePixels rounded(g->outputCIImage());
    const double r = 25;
    for (double x = 0.5; x < 100; x += 3)
        for (double y = 0.5; y < 50; y += 3) {
            // Clamping gives the nearest point of the inner rectangle that the corner circles are
            // centred on, here the segment from (25, 25) to (75, 25). A pixel is inside when it is
            // less than 25 from it. For (0.5, 0.5) the nearest is (25, 25), about 34.6 away, so it
            // must be clear.
            const double cx = std::clamp(x, r, 100 - r), cy = std::clamp(y, r, 50 - r);
            const double d = std::hypot(x - cx, y - cy);
            if (std::fabs(d - r) < 1.5)
                continue; // anti-aliased edge
            EXPECT_TRUE(rounded.near({x, y}, d < r ? kGreen : kClear)) << x << "," << y;
        }
    // Roundness 0.0001: a radius under 0.01 draws the plain rectangle (its corner pixel filled).
    setShapeValue(g, "cornerRoundness", 0.0001);
    // The radius would be 0.0001 x 25 = 0.0025, which is under that limit.
    EXPECT_TRUE(ShapePixels(g->outputCIImage()).near({0.5, 0.5}, kGreen));
}

TEST(ShapeGraphics, OvalEdge)
{
    ShapeDocument doc;
    auto *g = doc.shape<TQOvalGraphic>("OvalGraphic");
    setShapeValue(g, "frame", Rect(0, 0, 120, 60));
    setShapeValue(g, "fillColor", kRed);
    setShapeValue(g, "strokeColor", kClear);
    g->setCornerRoundness(1); // plays no part in an oval
    ShapePixels oval(g->outputCIImage());
    ASSERT_EQ(oval.extent(), Rect(0, 0, 120, 60));
    int checked = 0;
    for (double x = 0.5; x < 120; x += 2)
        for (double y = 0.5; y < 60; y += 2) {
            // Distance from the centre in units of the half axes, 60 and 30, so the edge is at 1
            // for every direction. The pixel at (0.5, 0.5) gives about 1.4 and must be clear. The
            // band left out, 0.05 either way, is 3 pixels at the long ends and 1.5 at top and
            // bottom.
            const double e = std::hypot((x - 60) / 60, (y - 30) / 30);
            if (std::fabs(e - 1) < 0.05)
                continue;
            EXPECT_TRUE(oval.near({x, y}, e < 1 ? kRed : kClear)) << x << "," << y;
            ++checked;
        }
    // The grid has 60 x 30 = 1800 points. This makes sure that the skipped band has not swallowed
    // most of them.
    EXPECT_GT(checked, 1000);
}

TEST(ShapeGraphics, LineEnds)
{
    ShapeDocument doc;
    auto *g = doc.shape<TQLineGraphic>("LineGraphic");
    setShapeValue(g, "startPoint", Point(200, 300));
    setShapeValue(g, "endPoint", Point(40, 0));
    setShapeValue(g, "strokeColor", kRed);
    setShapeValue(g, "lineWidth", 6.0);
    ShapePixels line(g->outputCIImage());
    ASSERT_EQ(line.extent(), Rect(-3, -3, 46, 6));
    EXPECT_TRUE(line.near({0.5, 0}, kRed));
    EXPECT_TRUE(line.near({39.5, 0}, kRed));
    // Still inside the stroke, which reaches 3 to either side of the line.
    EXPECT_TRUE(line.near({20, 2}, kRed));
    EXPECT_TRUE(line.near({-2, 0}, kClear)); // flat caps end at the points
    EXPECT_TRUE(line.near({42, 0}, kClear));

    // A point-long line of width 0 still gets a one-pixel layer, grown by half the shape's own
    // width (0), not by the 1.0 its path strokes with.
    setShapeValue(g, "lineWidth", 0.0);
    setShapeValue(g, "endPoint", Point(0, 0));
    EXPECT_EQ(g->outputCIImage().extent(), Rect(0, 0, 1, 1));
}

// Small changes keep the cached image and larger ones drop it, while moving or turning the shape
// leaves it alone. The cases share one shape and build on each other, so 2.2 is set after 2.05 and
// their order matters.
TEST(ShapeGraphics, LookChangesPastTheirThresholdsRedraw)
{
    ShapeDocument doc;
    auto *g = doc.shape<TQRectangleGraphic>("RectangleGraphic");
    setShapeValue(g, "frame", Rect(0, 0, 100, 50));
    setShapeValue(g, "lineWidth", 2.0);
    setShapeValue(g, "strokeColor", kRed);
    struct Case {
        const char *what;
        // Runs when the loop reaches the case, not when the table is built. The frame move
        // therefore reads the size that the earlier cases left and changes only the origin.
        std::function<void()> change;
        bool redraws;
    } cases[] = {
        {"width by 0.05", [&] { g->setLineWidth(2.05f); }, false},
        {"width by 0.2", [&] { g->setLineWidth(2.2f); }, true},
        {"size by 0.4", [&] { g->setSize({100.4, 50.4}); }, false},
        {"size by 0.5", [&] { g->setSize({100.9, 50.4}); }, true},
        {"roundness by 5e-8", [&] { g->setCornerRoundness(5e-8f); }, false},
        {"roundness by 0.5", [&] { g->setCornerRoundness(0.5f); }, true},
        {"an equal colour", [&] { g->setStrokeColor(Color(1, 0, 0, 1)); }, false},
        {"another colour", [&] { g->setStrokeColor(Color(1, 0, 0, 0.5f)); }, true},
        {"a move", [&] { g->setOffset({70, 80}); }, false},
        {"a rotation", [&] { g->setAngle(1.0f); }, false},
        {"a frame move", [&] { g->setFrame(Rect(5, 5, g->size().width, g->size().height)); }, false},
    };
    for (const Case &c : cases) {
        // Fills the cache again before each change. Without this, a case following one that
        // dropped the image would look like a redraw whatever it did.
        g->outputCIImage();
        ASSERT_TRUE(g->hasCachedImage());
        c.change();
        EXPECT_EQ(!g->hasCachedImage(), c.redraws) << c.what;
    }
    // The last values set are still there after several more draws, so drawing again does not put
    // back the 2.0 and the 100 x 50 given through the attributes.
    EXPECT_FLOAT_EQ(g->lineWidth(), 2.2f);
    EXPECT_EQ(g->size(), Size(100.9, 50.4));
}

TEST(ShapeGraphics, FramesAreNormalisedAndAbsurdOnesRefused)
{
    ShapeDocument doc;
    auto *g = doc.shape<TQRectangleGraphic>("RectangleGraphic");
    // The first draw pushes the attributes' defaults, so it comes before the setters; otherwise it
    // could overwrite what they set.
    g->outputCIImage();
    // The negative width is turned round: the left edge becomes 50 - 20 = 30 and the width 20.
    g->setFrame(Rect(50, 50, -20, 10));
    EXPECT_EQ(g->offset(), Point(30, 50));
    EXPECT_EQ(g->size(), Size(20, 10));

    // A size that is not a number is no size: the old one stays.
    g->setFrame(Rect(0, 0, 100, NAN));
    EXPECT_EQ(g->size(), Size(20, 10));
    // A negative width gets no further by being normalised, and 20000 x 10 is refused for its one
    // long side although its area is small.
    for (const Rect absurd : {Rect(0, 0, 1e20, 100), Rect(0, 0, -1e20, 100), Rect(0, 0, 20000, 10)}) {
        setShapeValue(g, "frame", absurd);
        EXPECT_TRUE(g->outputCIImage().isNull()) << absurd.size.width;
        EXPECT_FALSE(g->hasCachedImage());
    }
    // The refusal does not stick: the same shape draws again once its frame is reasonable.
    setShapeValue(g, "frame", Rect(0, 0, 10, 10));
    EXPECT_EQ(g->outputCIImage().extent(), Rect(0, 0, 10, 10));
}

TEST(ShapeGraphics, NothingToDrawOnIsNotCached)
{
    // A plain ModelDocument, as ShapeDocument would put the shape on a track at once.
    ModelDocument doc;
    auto *g = doc.insert<TQRectangleGraphic>("RectangleGraphic"); // on no track: no scene
    EXPECT_TRUE(g->outputCIImage().isNull());
    EXPECT_FALSE(g->hasCachedImage());
    // The same object must now draw. Had the null image been cached, it would be returned here
    // again.
    g->setTrack(doc.track());
    EXPECT_FALSE(g->outputCIImage().isNull());
    EXPECT_TRUE(g->hasCachedImage());
}

TEST(ShapeGraphics, NearlyClearColoursAreNotDrawn)
{
    ShapeDocument doc;
    auto *g = doc.shape<TQRectangleGraphic>("RectangleGraphic");
    setShapeValue(g, "fillColor", kClear);
    setShapeValue(g, "lineWidth", 10.0);
    for (const auto &[alpha, drawn] : {std::pair{0.001f, false}, std::pair{0.5f, true}}) {
        setShapeValue(g, "strokeColor", Color(1, 1, 1, alpha));
        ShapePixels pixels(g->outputCIImage());
        // The frame's corner is in the middle of the stroke, which covers 5 to either side. The
        // fill is clear, so alpha here can come only from the stroke.
        EXPECT_EQ(pixels.alphaAt({0, 0}) > 0, drawn) << alpha;
    }
}

// An invalid value set by key means back to the default, not an error. The shape is drawn first to
// get the push of the defaults out of the way, then three values are moved off their defaults so
// that a reset can be seen.
TEST(ShapeGraphics, NilValuesByKey)
{
    ShapeDocument doc;
    auto *g = doc.shape<TQRectangleGraphic>("RectangleGraphic");
    g->outputCIImage();
    g->setFillColor(kRed);
    g->setLineWidth(5);
    g->setCornerRoundness(0.5f);
    for (const char *key : {"fillColor", "lineWidth", "cornerRoundness", "frame", "size"})
        g->setValueForKey(QVariant(), key);
    EXPECT_EQ(g->fillColor(), kTQDefaultFillColor);
    EXPECT_EQ(g->lineWidth(), 0.0f);
    EXPECT_EQ(g->cornerRoundness(), 0.0f);
    // The size still had its default of 100 x 100, so this shows that clearing "frame" and "size"
    // does not collapse it to nothing.
    EXPECT_EQ(g->size(), Size(100, 100));
    // A line's colour clears too, where its base would refuse the key.
    auto *line = doc.shape<TQLineGraphic>("LineGraphic");
    line->setStrokeColor(kRed);
    line->setValueForKey(QVariant(), "strokeColor");
    EXPECT_EQ(line->strokeColor(), kTQDefaultStrokeColor);
}

} // namespace

namespace {

// One change of look gives exactly one notice, even when it alters both sides of the size. The
// test asks for no new image between cases, so each change has to be announced without that.
TEST(ShapeGraphics, ObserversOfTheImageHearOfLookChangesOnly)
{
    ShapeDocument doc;
    auto *rectangle = doc.shape<TQRectangleGraphic>("RectangleGraphic");
    auto *line = doc.shape<TQLineGraphic>("LineGraphic");
    rectangle->outputCIImage();
    line->outputCIImage();
    int told = 0;
    FunctionObserver observer([&](const QString &, Object *, const KeyValueChange &) { ++told; });
    rectangle->addObserver(&observer, "outputCIImage");
    line->addObserver(&observer, "outputCIImage");
    struct Case {
        const char *what;
        std::function<void()> change;
        int notices;
    } cases[] = {
        {"line width", [&] { rectangle->setLineWidth(3); }, 1},
        {"fill colour", [&] { rectangle->setFillColor(kRed); }, 1},
        {"roundness", [&] { rectangle->setCornerRoundness(0.3f); }, 1},
        {"size", [&] { rectangle->setSize({10, 10}); }, 1},
        {"end point", [&] { line->setEndPoint({3, 4}); }, 1},
        {"a width under the threshold", [&] { rectangle->setLineWidth(3.05f); }, 0},
    };
    // The last case relies on the first having left the width at 3: 3.05 is then only 0.05 away,
    // too little to count.
    for (const Case &c : cases) {
        told = 0;
        c.change();
        EXPECT_EQ(told, c.notices) << c.what;
    }
    // The observer is a local object, so both shapes have to let go of it before it is destroyed.
    rectangle->removeObserver(&observer, "outputCIImage");
    line->removeObserver(&observer, "outputCIImage");
}

} // namespace
