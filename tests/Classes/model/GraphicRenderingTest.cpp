// Attributes animating over time, keyframe components and handles, the effect tree, and each
// graphic's transforms, images and poster, on a real document context.
#include "ModelTestSupport.h"

#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageContext.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQKeyframeCurves.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQSceneView.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/Filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tq;
using tq::test::PictureImage;

namespace {

// A constant colour is infinite; cropping gives it the finite extent that the geometry and poster
// checks rely on.
Image square(double x, double y, double w, double h, RGBA color = {1, 0, 0, 1})
{
    return Image::constantColor(color).cropped(Rect(x, y, w, h));
}

// A complete small document: a store, a context with undo, and a scene of 100 seconds at 25 frames
// with one graphics track. Its helpers insert objects into that context, which owns them, so the
// raw pointers they return are valid as long as the document lives.
struct RenderDocument {
    RenderDocument() : coordinator(std::make_shared<PersistentStoreCoordinator>(TQDocumentModel()))
    {
        Error error;
        // A non-fatal check, because the fatal googletest macros return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(coordinator->addPersistentStore(kXMLStoreType, {}, &error));
        context = std::make_unique<ManagedObjectContext>(coordinator);
        // The context keeps a pointer to this member, so the undo manager has to outlive it.
        context->setUndoManager(&undo);
        scene = qobject_cast<TQScene *>(context->insertNewObject("Scene"));
        scene->setFramesPerSecond(25);
        scene->setDuration(100);
        track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
        scene->addObjectForKey(track, "graphicTracks");
    }
    ~RenderDocument()
    {
        // Queued notifications of this document are delivered before it goes.
        test::endRunLoopTurn();
        // The context goes first, while the coordinator and the undo manager that it uses still
        // exist.
        context.reset();
    }

    // Puts a clip on the track, by default a red 100 x 50 picture shown from 0 to 10 seconds. The
    // cast relies on the "Image" entity producing the test class, whose picture a test can replace
    // at any time.
    PictureImage *image(double start = 0, double duration = 10, Image picture = square(0, 0, 100, 50))
    {
        auto *g = dynamic_cast<PictureImage *>(context->insertNewObject("Image"));
        g->setTrack(track);
        g->setStartTime(start, 0);
        g->setDuration(duration);
        g->picture = picture;
        return g;
    }
    // The filter is not connected to anything yet. Tests attach it through a graphic's filter list
    // or by setting its parent.
    TQImageFilter *filter(const QString &name)
    {
        auto *f = qobject_cast<TQImageFilter *>(context->insertNewObject("ImageFilter"));
        f->setFilterName(name);
        return f;
    }
    // Returns the attribute with no keyframes at all, whether it was just made or came with the
    // graphic, so that a test decides every keyframe itself. The type is used just for a new
    // attribute; an existing one keeps its own.
    TQGraphicAttribute *attribute(TQGraphic *g, const QString &key, int type)
    {
        TQGraphicAttribute *a = g->graphicAttributeForKey(key);
        if (!a)
            a = g->addNewGraphicAttributeWithKey(key, type);
        for (TQTimedValue *k : a->timedValues())
            a->removeTimedValuesObject(k);
        return a;
    }
    // The time counts from the start of the graphic, not of the scene: a keyframe at 1 on a
    // graphic starting at 3 is reached at scene time 4.
    TQTimedValue *key(TQGraphicAttribute *a, double time, const QVariant &value, float smoothness = 0.5f)
    {
        auto *k = qobject_cast<TQTimedValue *>(context->insertNewObject("TimedValue"));
        k->setGraphicAttribute(a);
        a->addTimedValuesObject(k);
        k->setAttributeTime(time);
        k->setSmoothness(smoothness);
        k->setValue(value);
        return k;
    }
    // Sets the value of an attribute the graphic kind made, so that the value push agrees.
    static void set(TQGraphic *g, const QString &key, const QVariant &value)
    {
        TQGraphicAttribute *a = g->graphicAttributeForKey(key);
        // The fatal check leaves this helper but not the test that called it, which goes on after
        // recording the failure.
        ASSERT_TRUE(a) << key.toStdString();
        a->timedValuesSortedByTime().front()->setValue(value);
    }
    // Moves the scene and drops the graphics prepared so far, so that the next request works with
    // values for the new time.
    void setTime(double t)
    {
        scene->setTime(t);
        scene->clearPreparedGraphics();
    }

    // Declared before the context so that it is destroyed after it, even without the explicit
    // reset in the destructor.
    UndoManager undo;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    TQScene *scene = nullptr;
    TQGraphicsTrack *track = nullptr;
};

Point engineMap(const AffineTransform &t, Point p) { return t.toEngineMatrix().map(p); }

void expectNear(Point a, Point b, double tolerance = 1e-3)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

// A canvas stand-in that provides its own context and counts its lock and redraws.
class FakeCanvas : public TQSceneView {
public:
    void setNeedsDisplay() override { ++redraws; }
    int redraws = 0;
    const Context &ciContext() const override { return myContext; }
    QColorSpace workingColorSpace() const override { return QColorSpace(QColorSpace::SRgbLinear); }
    PixelFormat ciFormat() const override { return PixelFormat::RGBAf; }
    // Locks and unlocks are counted apart, so a test can tell a missing unlock from a lock that
    // was never taken.
    void lockImageContext() override { ++locks; }
    void unlockImageContext() override { ++unlocks; }
    int locks = 0, unlocks = 0;

private:
    Context myContext;
};

} // namespace

TEST(AttributeInterpolation, ValuesFollowTheCurves)
{
    RenderDocument doc;
    PictureImage *g = doc.image(0, 10);
    TQGraphicAttribute *a = doc.attribute(g, "opacity", TQNumberAttributeType);
    doc.key(a, 0, 0.0);
    doc.key(a, 2, 10.0);
    // The eased curve is symmetric between two keyframes, so halfway in time is also halfway in
    // value.
    EXPECT_NEAR(a->valueAtTime(1.0).toDouble(), 5.0, 0.25);
    EXPECT_NEAR(a->valueAtTime(0.0).toDouble(), 0.0, 0.05);
    // From 0.01 s before the last keyframe on: exactly its value.
    for (double t : {1.99, 2.0, 5.0})
        EXPECT_EQ(a->valueAtTime(t).toDouble(), 10.0) << t;
    ASSERT_TRUE(a->txBezierPath());
    EXPECT_EQ(a->firstBezierPath(), a->txBezierPath());
    EXPECT_FALSE(a->tyBezierPath()); // numbers have no y
    // The slope is that of the line between the keyframes, (10 - 0) / 2 = 5 per second, and not
    // the steeper tangent of the eased curve at this point.
    EXPECT_FLOAT_EQ(a->slopeAtTime(1.0), 5.0f);

    // Smoothness 0 on both: the straight line.
    for (TQTimedValue *k : a->timedValues())
        k->setSmoothness(0);
    for (double t : {0.5, 1.0, 1.5})
        EXPECT_NEAR(a->valueAtTime(t).toDouble(), 5.0 * t, 0.1) << t;

    // A maximum never overshoots.
    TQGraphicAttribute *peak = doc.attribute(g, "peak", TQNumberAttributeType);
    // A smooth curve through 0, 10, 0 could bulge above the middle keyframe. The loop samples
    // every hundredth of a second to show that 10 is the ceiling.
    doc.key(peak, 0, 0.0);
    doc.key(peak, 1, 10.0);
    doc.key(peak, 2, 0.0);
    for (double t = 0; t <= 2.0; t += 0.01)
        EXPECT_LE(peak->valueAtTime(t).toDouble(), 10.0) << t;

    // The curves move with the graphic's start and are dropped when a keyframe changes.
    g->setStartTime(3, 0);
    EXPECT_NEAR(peak->valueAtTime(4.0).toDouble(), 10.0, 0.05);
    const TQBezierPath *before = peak->txBezierPath();
    // Nobody tells the attribute about this change directly; the next value must still come from
    // curves built anew and reach 20 instead of 10.
    peak->timedValuesSortedByTime()[1]->setValue(20.0);
    EXPECT_NEAR(peak->valueAtTime(4.0).toDouble(), 20.0, 0.1);
    EXPECT_NE(peak->txBezierPath(), nullptr);
    (void)before;
}

TEST(AttributeInterpolation, StepsHoldsAndTypes)
{
    RenderDocument doc;
    PictureImage *g = doc.image(0, 10);
    // A keyframe that does not interpolate is reached by a step 0.01 s before its time.
    TQGraphicAttribute *a = doc.attribute(g, "offset", TQPointAttributeType);
    doc.key(a, 0, QVariant::fromValue(Point(0, 0)));
    // The flag belongs to the keyframe being approached. Set on the second one, it holds the first
    // value over the whole stretch before it.
    doc.key(a, 2, QVariant::fromValue(Point(10, 20)))->setInterpolates(false);
    for (double t : {0.0, 1.0, 1.98})
        EXPECT_EQ(a->valueAtTime(t).value<Point>(), Point(0, 0)) << t;
    // The step comes 0.01 s early, at 2 - 0.01, which the last time of the loop above, 1.98, just
    // misses.
    EXPECT_EQ(a->valueAtTime(1.99).value<Point>(), Point(10, 20));

    // Types that do not interpolate step the same way.
    TQGraphicAttribute *s = doc.attribute(g, "caption", TQStringAttributeType);
    doc.key(s, 0, QStringLiteral("one"));
    doc.key(s, 2, QStringLiteral("two"));
    EXPECT_EQ(s->valueAtTime(1.98).toString(), "one");
    EXPECT_EQ(s->valueAtTime(1.99).toString(), "two");

    // Before the first keyframe: the first keyframe's value (or very close to it).
    TQGraphicAttribute *n = doc.attribute(g, "late", TQNumberAttributeType);
    // The first keyframe sits at 1, so time 0 lies inside the graphic but before any keyframe.
    doc.key(n, 1, 3.0);
    doc.key(n, 2, 7.0);
    EXPECT_NEAR(n->valueAtTime(0.0).toDouble(), 3.0, 0.05);

    // No keyframes: nothing; one keyframe: its value everywhere.
    TQGraphicAttribute *empty = doc.attribute(g, "nothing", TQRectAttributeType);
    // Without keyframes the value is an invalid variant, while the point lookup below falls back
    // to a zero point.
    EXPECT_FALSE(empty->valueAtTime(1).isValid());
    EXPECT_FALSE(empty->txBezierPath());
    EXPECT_EQ(empty->pointValueAtTime(1, 3), Point());
    doc.key(empty, 1, QVariant::fromValue(Rect(1, 2, 3, 4)));
    EXPECT_EQ(empty->valueAtTime(7).value<Rect>(), Rect(1, 2, 3, 4));
    // A curve needs two keyframes; with one, the value is taken from it directly, even at time 7.
    EXPECT_FALSE(empty->txBezierPath());

    // A colour's curves exist for width and height too, but the colour is built from x, y, z, w.
    TQGraphicAttribute *c = doc.attribute(g, "fillColor", TQColorAttributeType);
    doc.key(c, 0, QVariant::fromValue(Color(0, 0, 0, 1)));
    doc.key(c, 2, QVariant::fromValue(Color(1, 0.5f, 0.25f, 1)));
    // Halfway between the keyframes red is 0.5 and green is half of 0.5. Alpha is 1 at both ends
    // and must stay exactly 1.
    const Color mid = c->valueAtTime(1).value<Color>();
    EXPECT_NEAR(mid.red, 0.5, 0.03);
    EXPECT_NEAR(mid.green, 0.25, 0.02);
    EXPECT_FLOAT_EQ(mid.alpha, 1.0f);
    EXPECT_TRUE(c->twidthBezierPath());
}

TEST(AttributeInterpolation, SceneWithoutAFrameRateStillAnimates)
{
    // These rates have no frame length at all, or frames of 2 and 4 seconds, which are as long as
    // the whole animation or longer. One sample per frame would leave nothing between the
    // keyframes.
    for (double fps : {0.0, 0.5, 0.25}) {
        RenderDocument doc;
        doc.scene->setFramesPerSecond(fps);
        PictureImage *g = doc.image(0, 10);
        TQGraphicAttribute *a = doc.attribute(g, "angle", TQNumberAttributeType);
        doc.key(a, 0, 0.0);
        doc.key(a, 2, 10.0);
        EXPECT_NEAR(a->valueAtTime(1.0).toDouble(), 5.0, 0.2) << fps;
        // A straight line would give 7.5 here, so 8.96 shows that the easing survives such a frame
        // rate.
        EXPECT_NEAR(a->valueAtTime(1.5).toDouble(), 8.96, 0.2) << fps;
        // And the value push brings it into the graphic.
        doc.setTime(1.0);
        // Copies the attribute values for the scene's current time into the graphic, so the time
        // has to be set first. Without this call angle() would not follow the keyframes.
        g->prepareForRendering();
        EXPECT_NEAR(g->angle(), 5.0, 0.2) << fps;
    }
}

TEST(KeyframeComponents, ReadAndWrittenThroughTheKeyframe)
{
    RenderDocument doc;
    PictureImage *g = doc.image(0, 10);
    TQTimedValue *number = doc.key(doc.attribute(g, "level", TQNumberAttributeType), 0, 2.5);
    EXPECT_FLOAT_EQ(number->x(), 2.5f);
    EXPECT_EQ(number->valueForKey("x").toFloat(), 2.5f);
    EXPECT_EQ(number->y(), 0.0f);
    // A number has one component. Writing y is accepted and changes nothing, just as reading it
    // gives 0.
    number->setY(7);
    EXPECT_EQ(number->value().toDouble(), 2.5);
    number->setValueForKey(4.0, "x");
    EXPECT_EQ(number->value().toDouble(), 4.0);
    EXPECT_EQ(number->numberValue().toDouble(), 4.0);
    // Setting nil through the key path must not turn the number into 0; the value stays as it was.
    number->setNilValueForKey("x");
    EXPECT_EQ(number->value().toDouble(), 4.0);

    TQTimedValue *rect = doc.key(doc.attribute(g, "frame", TQRectAttributeType), 0, QVariant::fromValue(Rect(10, 10, 50, 30)));
    rect->setWidth(-20);
    // A negative width is normalised: from x = 10 going 20 to the left gives an origin of -10 and
    // a width of 20.
    EXPECT_EQ(rect->value().value<Rect>(), Rect(-10, 10, 20, 30));
    EXPECT_EQ(rect->stringValue(), stringFromRect(Rect(-10, 10, 20, 30)));
    // Location 3 is the corner with the largest x and y. The opposite corner (-10, 10) stays
    // fixed, so dragging to (-20, 70) flips the rectangle to x from -20 to -10, with a height of
    // 60.
    rect->setPointValueForPointLocation({-20, 70}, 3);
    EXPECT_EQ(rect->value().value<Rect>(), Rect(-20, 10, 10, 60));
    // Location 9 is the centre: -20 + 10 / 2 = -15 and 10 + 60 / 2 = 40.
    EXPECT_EQ(rect->pointValueForPointLocation(9), Point(-15, 40));

    TQTimedValue *color = doc.key(doc.attribute(g, "strokeColor", TQColorAttributeType), 0, QVariant());
    // The keyframe has no colour yet, so the components that are not set start from 0.
    color->setW(0.4f);
    EXPECT_EQ(color->value().value<Color>(), Color(0, 0, 0, 0.4f));
    color->setColorValue(QColor::fromRgbF(1, 0.5, 0, 1));
    EXPECT_NEAR(color->value().value<Color>().green, 0.5, 1e-3);
    EXPECT_NEAR(color->colorValue().greenF(), 0.5, 1e-3);
    // An invalid variant clears the value. A value of the wrong type throws instead, and so does a
    // proper colour given to a keyframe that holds numbers.
    color->setColorValue(QVariant());
    EXPECT_FALSE(color->value().isValid());
    EXPECT_THROW(color->setColorValue(QStringLiteral("red")), Exception);
    EXPECT_THROW(number->setColorValue(QColor(Qt::red)), Exception);
    EXPECT_THROW(number->setNumberValue(QStringLiteral("3")), Exception);
    EXPECT_THROW(color->setNumberValue(3.0), Exception);
    EXPECT_THROW(number->setAttributedString(QVariant::fromValue(TQAttributedString(QStringLiteral("a")))), Exception);
    // Reading is more lenient than writing: asking a number for its attributed string gives an
    // invalid variant, no exception.
    EXPECT_FALSE(number->attributedString().isValid());

    // Scale handles stand on the graphic's own image.
    TQGraphicAttribute *scaleAttribute = g->graphicAttributeForKey("scale");
    ASSERT_TRUE(scaleAttribute);
    g->picture = square(0, 0, 100, 100);
    TQTimedValue *scale = scaleAttribute->timedValuesSortedByTime().front();
    scale->setValue(QVariant::fromValue(Size(2, 0.5)));
    EXPECT_EQ(scaleAttribute->pointValueLocations(), std::vector<int>{3});
    // The handle is the picture's far corner after scaling: 100 * 2 = 200 and 100 * 0.5 = 50.
    EXPECT_EQ(scale->pointValueForPointLocation(3), Point(200, 50));
    g->picture = square(0, 0, 100, 50);
    scale->setValue(QVariant::fromValue(Size(2, 1)));
    // Location 6 scales in proportion. The far edge moves from 200 to 150, a factor of 0.75, so
    // the scale (2, 1) becomes (1.5, 0.75), and the y of 0 has no effect.
    scale->setPointValueForPointLocation({150, 0}, 6);
    EXPECT_EQ(scale->value().value<Size>(), Size(1.5, 0.75));
    // Without a picture there is no size to multiply by: no handles are offered, the point is the
    // bare scale value, and dragging leaves the scale alone.
    g->picture = Image();
    EXPECT_TRUE(scaleAttribute->pointValueLocations().empty());
    EXPECT_EQ(scale->pointValueForPointLocation(3), Point(1.5, 0.75));
    scale->setPointValueForPointLocation({10, 0}, 6);
    EXPECT_EQ(scale->value().value<Size>(), Size(1.5, 0.75));
}

TEST(EffectTree, ChainsLeavesAndRelatedGraphics)
{
    RenderDocument doc;
    PictureImage *image = doc.image(0, 10);
    EXPECT_EQ(image->filterRootGraphic(), image);
    EXPECT_FALSE(image->leafFilter());
    EXPECT_TRUE(image->isMainPathFilterRootGraphic());
    // With no effects the filtered output is the picture itself, not a wrapped copy of it.
    EXPECT_TRUE(image->filteredOutputCIImage().isSameRecipe(image->picture));

    TQImageFilter *blur = doc.filter("CIGaussianBlur");
    image->addFiltersObject(blur);
    // Shorter than the clip's 10 seconds, so the time set below has to fall within these 4 seconds
    // for the chain to be complete.
    blur->setDuration(4);
    TQImageFilter *sepia = doc.filter("CISepiaTone");
    image->addFiltersObject(sepia);
    TQImageFilter *invert = doc.filter("CIColorInvert");
    image->addFiltersObject(invert); // below the last filter of the chain
    EXPECT_EQ(blur->filterParentGraphic(), image);
    EXPECT_EQ(sepia->filterParentGraphic(), blur);
    EXPECT_EQ(invert->filterParentGraphic(), sepia);
    EXPECT_EQ(image->leafFilter(), invert);
    EXPECT_EQ(invert->filterRootGraphic(), image);

    doc.setTime(1);
    EXPECT_EQ(image->currentLeafFilter(), invert);
    // The filtered image is the leaf's output, which holds the whole chain.
    const Image filtered = image->filteredOutputCIImage();
    EXPECT_TRUE(filtered);
    EXPECT_FALSE(filtered.isSameRecipe(image->picture));

    // Related graphics: the chain, and a clip joined to it through a side input.
    PictureImage *other = doc.image(0, 10, square(0, 0, 10, 10));
    TQImageFilter *dissolve = doc.filter("CISourceOverCompositing");
    // The chain enters this filter through its main input, which leaves inputImage free to take a
    // second clip.
    dissolve->setFilterParentGraphic(invert);
    TQGraphicAttribute *side = dissolve->graphicAttributeForKey("ciFilter.inputImage");
    ASSERT_TRUE(side);
    // The next line takes the first keyframe, which would be undefined on an empty list, so one is
    // added when the filter did not bring its own.
    if (side->timedValues().empty())
        doc.key(side, 0, QVariant());
    side->timedValuesSortedByTime().front()->setGraphicValue(other);
    // Starts at the side clip and still has to find the main chain, so the walk must go both from
    // a graphic to its users and from a filter back to its inputs.
    const std::vector<TQGraphic *> related = other->graphicAndRelatedGraphics();
    for (TQGraphic *g : std::initializer_list<TQGraphic *>{image, blur, sepia, invert, dissolve, other})
        EXPECT_NE(std::find(related.begin(), related.end(), g), related.end()) << g->name().toStdString();
    EXPECT_EQ(related.front(), other);
    // The same group is found from the other end; only the starting graphic differs, and that one
    // comes first.
    EXPECT_EQ(image->graphicAndRelatedGraphics().size(), related.size());
}

TEST(EffectTree, ReferencesThatWouldCloseACircleAreRefused)
{
    RenderDocument doc;
    PictureImage *image = doc.image(0, 10);
    TQImageFilter *blur = doc.filter("CIGaussianBlur");
    TQImageFilter *sepia = doc.filter("CISepiaTone");
    image->addFiltersObject(blur);
    image->addFiltersObject(sepia);
    QStringList lines;
    const LogHandler old = setLogHandler([&](const QString &line) { lines << line; });
    blur->setFilterParentGraphic(sepia); // sepia already takes blur's image
    // A filter as its own parent is the shortest circle. Both attempts are refused with one log
    // line each and leave the earlier parent in place.
    blur->setFilterParentGraphic(blur);
    setLogHandler(old);
    EXPECT_EQ(blur->filterParentGraphic(), image);
    EXPECT_EQ(lines.size(), 2);
    // The answer depends on the direction: sepia already rests on blur, so blur may not take
    // sepia, while sepia taking blur repeats a link that makes no circle.
    EXPECT_TRUE(tqReferenceClosesCycle(blur, sepia));
    EXPECT_FALSE(tqReferenceClosesCycle(sepia, blur));

    // A damaged document may hold a circle all the same: the walks end.
    TQTimedValue *k = blur->graphicAttributeForKey("ciFilter.inputImage")->timedValuesSortedByTime().front();
    // Writes the stored value directly, past the check in the setter, so that blur and sepia now
    // feed each other. The calls that follow have to return; what most of them return does not
    // matter here.
    k->setPrimitiveValueForKey(toVariant(sepia), "graphicValue");
    EXPECT_FALSE(blur->graphicAndRelatedGraphics().empty());
    (void)blur->filterRootGraphic();
    (void)sepia->leafFilter();
    (void)sepia->currentLeafFilter();
}

TEST(EffectTree, CurrentLeafFollowsTheFiltersSpans)
{
    RenderDocument doc;
    PictureImage *image = doc.image(0, 10);
    TQImageFilter *blur = doc.filter("CIGaussianBlur");
    image->addFiltersObject(blur);
    blur->setStartTime(0, 0);
    // The filter covers the first 4 of the clip's 10 seconds, so time 2 lies inside it and time 6
    // after it.
    blur->setDuration(4);
    doc.setTime(2);
    EXPECT_EQ(image->currentLeafFilter(), blur);
    doc.setTime(6);
    EXPECT_EQ(image->currentLeafFilter(), nullptr);
    // The leaf of the tree does not depend on the time, in contrast to the current leaf, which is
    // null once the filter has ended. The output is then the plain picture again.
    EXPECT_EQ(image->leafFilter(), blur);
    EXPECT_TRUE(image->filteredOutputCIImage().isSameRecipe(image->picture));
    // A filter whose main input is empty has no root; a generator is its own.
    EXPECT_FALSE(doc.filter("CISepiaTone")->filterRootGraphic());
    TQImageFilter *checker = doc.filter("CICheckerboardGenerator");
    EXPECT_EQ(checker->filterRootGraphic(), checker);
}

TEST(GraphicGeometry, TransformsOfRealGraphics)
{
    RenderDocument doc;
    PictureImage *g = doc.image(0, 10, square(0, 0, 100, 50));
    RenderDocument::set(g, "scale", QVariant::fromValue(Size(2, 2)));
    RenderDocument::set(g, "offset", QVariant::fromValue(Point(10, 20)));
    // The scale is applied before the offset: 1 * 2 + 10 = 12 and 1 * 2 + 20 = 22. The offset's
    // own value stays put, and the scale's value is moved by the offset alone.
    expectNear(engineMap(g->affineTransformToTrack(), {1, 1}), {12, 22});
    expectNear(engineMap(g->affineTransformForAttribute(g->graphicAttributeForKey("offset")), {1, 1}), {1, 1});
    expectNear(engineMap(g->affineTransformForAttribute(g->graphicAttributeForKey("scale")), {1, 1}), {11, 21});

    // On a track with origin (100, 0): every attribute moves with it except "origin".
    RenderDocument::set(doc.track, "origin", QVariant::fromValue(Point(100, 0)));
    // These two attributes have no keyframes; the transforms are chosen by their keys.
    TQGraphicAttribute *origin = doc.attribute(g, "origin", TQPointAttributeType);
    TQGraphicAttribute *center = doc.attribute(g, "center", TQPointAttributeType);
    expectNear(engineMap(g->affineTransformToGlobalForAttribute(origin), {1, 1}), {1, 1});
    // The graphic's own transform gives (12, 22), and the track's origin adds 100 to x.
    expectNear(engineMap(g->affineTransformToGlobalForAttribute(center), {1, 1}), {112, 22});
    expectNear(engineMap(g->affineTransformFromGlobalForAttribute(center), {112, 22}), {1, 1});
    expectNear(engineMap(g->affineTransformToGlobal(), {1, 1}), {112, 22});

    // A filter of the chain places its values as the chain's head does.
    TQImageFilter *twirl = doc.filter("CITwirlDistortion");
    g->addFiltersObject(twirl);
    TQGraphicAttribute *twirlCenter = twirl->graphicAttributeForKey("ciFilter.inputCenter");
    ASSERT_TRUE(twirlCenter);
    // The filter has no position of its own. Its centre is placed with the scale and offset of the
    // picture at the head of the chain, so a handle stays on the picture.
    expectNear(engineMap(twirl->affineTransformToGlobalForAttribute(twirlCenter), {1, 1}), {112, 22});
    expectNear(engineMap(twirl->affineTransformForAttribute(twirlCenter), {1, 1}), {12, 22});

    // A rotated graphic on a track scaled (2, 1).
    RenderDocument::set(doc.track, "scale", QVariant::fromValue(Size(2, 1)));
    RenderDocument::set(doc.track, "origin", QVariant::fromValue(Point(0, 0)));
    RenderDocument::set(g, "scale", QVariant::fromValue(Size(1, 1)));
    RenderDocument::set(g, "offset", QVariant::fromValue(Point(0, 0)));
    RenderDocument::set(g, "angle", std::numbers::pi / 2);
    EXPECT_FLOAT_EQ(g->angle(), float(std::numbers::pi / 2));
    const Point c(50, 25);
    const auto R = [](Point p) { return Point(p.y, -p.x); }; // rotation by -90 degrees
    for (Point p : {Point(0, 0), Point(100, 50), Point(30, 10)}) {
        const Point lin = R(Point(2 * p.x, p.y));
        const Point rc = R(c);
        // For the corner (0, 0) the shift is 2 * (50 - 25) = 50 and 25 + 50 = 75. The corner (100,
        // 50) turns to (50, -200) and lands at (100, -125).
        expectNear(engineMap(g->affineTransformToGlobal(), p), Point(lin.x + 2 * (c.x - rc.x), lin.y + (c.y - rc.y)));
    }
    // The image itself lands where the transform says.
    const Image global = g->transformedToGlobalOutputCIImage();
    const Rect e = global.extent();
    // The track doubles the width of 100 before the quarter turn, so 200 becomes the height and 50
    // the width. The tolerance allows for extents that are rounded outwards.
    EXPECT_NEAR(e.width(), 50, 1.0);
    EXPECT_NEAR(e.height(), 200, 1.0);
}

TEST(GraphicImages, AccumulatorPosterAndContexts)
{
    RenderDocument doc;
    PictureImage *g = doc.image(0, 10, square(0, 0, 64, 32));
    TQImageFilter *blur = doc.filter("CIGaussianBlur");
    g->addFiltersObject(blur);
    doc.setTime(1);
    // Small enough to count as unrotated when the rendering path is chosen; the 0.3 used
    // afterwards is not, so both paths are taken.
    RenderDocument::set(g, "angle", 0.005);
    const Image slight = g->filteredAndTransformedToTrackOutputCIImage();
    RenderDocument::set(g, "angle", 0.3);
    const Image turned = g->filteredAndTransformedToGlobalOutputCIImage();
    ASSERT_TRUE(slight);
    ASSERT_TRUE(turned);
    // Rendered once unrotated, the rotated blur still shows the red square at its centre.
    const Rect te = turned.extent();
    // Renders a single pixel at the centre of the extent, far enough from the blurred edges to
    // remain clearly red. The coordinates are floored to hit one whole pixel.
    const QImage pixels = Context::shared().createQImage(turned, Rect(std::floor(te.midX()), std::floor(te.midY()), 1, 1));
    EXPECT_GT(qRed(pixels.pixel(0, 0)), 100);

    // A canvas provides the context and the pixel format; its lock is taken around renders.
    FakeCanvas canvas;
    doc.scene->setCanvas(&canvas);
    EXPECT_EQ(tqImageContextProvider(doc.scene), &canvas);
    EXPECT_TRUE(g->filteredAndTransformedToTrackOutputCIImage());
    // The number of renders may vary, so at least one lock is expected, but the locks and unlocks
    // have to balance.
    EXPECT_GE(canvas.locks, 1);
    EXPECT_EQ(canvas.locks, canvas.unlocks);
    // It redraws when what the scene shows changes outside the graphics' values.
    doc.scene->setBackgroundColor(QVariant::fromValue(Color(1, 1, 1, 1)));
    doc.track->setCompositeFilterName("CIMultiplyCompositing");
    // Exactly one redraw for the background and one for the composite filter. Attaching the canvas
    // and rendering through it have asked for none.
    EXPECT_EQ(canvas.redraws, 2);
    doc.scene->setCanvas(nullptr);
    EXPECT_EQ(tqImageContextProvider(doc.scene), nullptr);
    {
        // A view that goes leaves the scene without one.
        FakeCanvas passing;
        // The view is destroyed at the closing brace while the scene still refers to it, so the
        // scene has to drop the pointer by itself.
        doc.scene->setCanvas(&passing);
    }
    EXPECT_EQ(doc.scene->canvas(), nullptr);
    // Would reach the destroyed view if the scene had kept it.
    doc.scene->setBackgroundColor(QVariant::fromValue(Color(0, 0, 0, 1)));

    // Posters: none under 10 pixels, scaled to 400 wide when that halves it or more.
    struct Case {
        Image picture;
        QSize size;
    } cases[] = {
        {square(0, 0, 5, 200), QSize(0, 0)},
        {square(0, 0, 1000, 600), QSize(400, 240)},
        {square(0, 0, 700, 500), QSize(700, 500)},
        {Image::constantColor({0, 0, 1, 1}), QSize(512, 512)},
    };
    for (const Case &c : cases) {
        // A new graphic for each case, because a poster once made is kept and would hide the next
        // picture's result.
        PictureImage *p = doc.image(0, 10, c.picture);
        EXPECT_EQ(p->posterImage().size(), c.size);
    }
    PictureImage *p = doc.image(0, 10, square(0, 0, 100, 100));
    const QImage first = p->posterImage();
    // Equal cache keys show that the second call returns the kept poster and does not render
    // again.
    EXPECT_EQ(p->posterImage().cacheKey(), first.cacheKey());
    p->picture = square(0, 0, 5, 5);
    // The new picture is too small for a poster. The update reports that with a null image, while
    // the earlier poster remains for callers.
    EXPECT_TRUE(p->updatePosterImage().isNull());
    EXPECT_EQ(p->posterImage().cacheKey(), first.cacheKey()); // kept as it was
    // In contrast to the poster, the clipping rectangle follows the picture at once, and an empty
    // picture gives a zero rectangle.
    EXPECT_EQ(p->clippingRect(), Rect(0, 0, 5, 5));
    p->picture = Image();
    EXPECT_EQ(p->clippingRect(), Rect(0, 0, 0, 0));

    // The track shows its current clip's filtered image in track coordinates.
    doc.setTime(1);
    EXPECT_TRUE(doc.track->outputCIImage());
}

TEST(GraphicImages, TrackBoundsInSceneCoordinatesAndWhatTheyFollow)
{
    RenderDocument doc;
    EXPECT_EQ(doc.track->boundsInGlobalCoordinates(), Rect());   // nothing shows
    EXPECT_FALSE(doc.track->outputCIImage());
    // This clip fills 0 to 5 and an infinite picture follows it, so moving the time switches
    // between a finite and an infinite extent.
    PictureImage *clip = doc.image(0, 5, square(10, 20, 100, 50));
    doc.image(5, 5, Image::constantColor({0, 0, 1, 1}));            // a generator after it
    RenderDocument::set(doc.track, "origin", QVariant::fromValue(Point(100, 0)));
    doc.setTime(1);
    ASSERT_EQ(doc.track->currentGraphic(), clip);
    // The picture's own origin plus that of the track: 10 + 100 = 110, with y unchanged at 20.
    EXPECT_EQ(doc.track->boundsInGlobalCoordinates(), Rect(110, 20, 100, 50));
    doc.setTime(6);
    // An infinite picture has no usable bounds, so the scene's rectangle is reported, and the
    // track's origin does not shift it.
    EXPECT_EQ(doc.track->boundsInGlobalCoordinates(), Rect(0, 0, doc.scene->width(), doc.scene->height()));

    // The canvas observes the track's image and bounds; the scene's time and the track's own
    // transform reach both.
    std::map<QString, int> heard;
    FunctionObserver observer([&](const QString &keyPath, Object *, const KeyValueChange &change) {
        // Notifications sent before a change are skipped, so that a change is not counted twice.
        if (!change.isPrior)
            ++heard[keyPath];
    });
    doc.track->addObserver(&observer, "outputCIImage", 0);
    doc.track->addObserver(&observer, "boundsInGlobalCoordinates", 0);
    doc.setTime(2);
    // One change may be announced along more than one route, so the test asks for at least one
    // notification and not an exact number.
    EXPECT_GE(heard["outputCIImage"], 1);
    // Forgets what the time change caused, so that the next count can come from the scale alone.
    heard.clear();
    RenderDocument::set(doc.track, "scale", QVariant::fromValue(Size(2, 2)));
    EXPECT_GE(heard["boundsInGlobalCoordinates"], 1);
    // The track scales first and then adds its origin: 10 * 2 + 100 = 120 and 20 * 2 = 40, with
    // the size doubled to 200 x 100.
    EXPECT_EQ(doc.track->boundsInGlobalCoordinates(), Rect(120, 40, 200, 100));
    // The observer is destroyed before the document, so it has to be taken off the track while
    // both exist.
    doc.track->removeObserver(&observer, "outputCIImage");
    doc.track->removeObserver(&observer, "boundsInGlobalCoordinates");
}
