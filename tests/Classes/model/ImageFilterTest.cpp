// Filter graphics: attributes that follow the filter, intensity, renaming, side inputs, default
// input graphics, documents that keep their keyframes; transitions: timing, progress keyframes,
// default extent and centre, and their pixels over time.
#include "ModelTestSupport.h"

#include "Classes/model/TQFilterCatalogue.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Imaging/Context.h"

#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <numbers>

using namespace tq;
using namespace tq::test;

namespace {

// Test filters for shapes of filter the engine's library lacks.
const bool registeredTestFilters = [] {
    // One image input and the generator category: it heads a chain and is placed like a clip.
    FilterBuilder("TestTintGenerator", "Tint Generator", {kCICategoryGenerator})
        .image(kCIInputImageKey)
        .number("inputAngle", 0, 0, 7, kCIAttributeTypeAngle)
        .output([](const Filter &f) { return f.imageValue(kCIInputImageKey); });
    // A page with a back.
    FilterBuilder("TestPageTurn", "Page Turn", {kCICategoryStylize})
        .image(kCIInputImageKey)
        .image("inputBacksideImage")
        .output([](const Filter &f) { return f.imageValue(kCIInputImageKey); });
    // A transition without a target input.
    FilterBuilder("TestFadeOutTransition", "Fade Out", {kCICategoryTransition})
        .image(kCIInputImageKey)
        .number(kCIInputTimeKey, 0, 0, 1, kCIAttributeTypeTime)
        .output([](const Filter &f) { return f.imageValue(kCIInputImageKey); });
    // Building this filter and setting its input succeed; the exception comes when the output is
    // asked for. The failure test compares the logged line with this text word for word, so the
    // two must change together.
    FilterBuilder("TestBrokenEffect", "Broken Effect", {kCICategoryStylize})
        .image(kCIInputImageKey)
        .output([](const Filter &) -> Image { throw Exception(kGenericException, "the effect broke"); });
    // The value exists so that the lambda runs during static initialisation, which registers the
    // filters before a test body looks one up by name.
    return true;
}();

// A constant colour has no edges, so the crop is what gives the picture a finite extent. Tests
// that need an endless picture call constantColor without it.
Image square(const Rect &r, RGBA color) { return Image::constantColor(color).cropped(r); }

// The cast relies on the test document making its images as PictureImage. The picture is set on
// the object itself, so these tests need no media record.
PictureImage *picture(ModelDocument &doc, TQGraphicsTrack *track, double start, double duration, const Image &image)
{
    auto *g = dynamic_cast<PictureImage *>(doc.image(track, start, duration));
    g->picture = image;
    return g;
}

// The 8-bit sRGB value of a linear component.
int srgb8(double linear)
{
    // This is the sRGB transfer curve, with its straight piece near black. Linear 0.5 gives 1.055
    // × 0.749 - 0.055 = 0.735, which times 255 rounds to 188, not 128. A value blended in linear
    // space therefore has to pass through here before it is compared with a rendered pixel.
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return int(std::lround(v * 255));
}

// Red, green and blue of one pixel of an image.
std::array<int, 3> pixelAt(const Image &image, double x, double y)
{
    // Rendering a rectangle of 1 by 1 whose corner is the wanted point puts that pixel at (0, 0)
    // of the result, so no larger picture has to be drawn.
    const QImage p = Context::shared().createQImage(image, Rect(x, y, 1, 1));
    const QRgb c = p.pixel(0, 0);
    // Alpha is dropped, so a fully transparent pixel reads as 0, 0, 0, the same as opaque black.
    // The swipe test describes uncovered places with that triple.
    return {qRed(c), qGreen(c), qBlue(c)};
}

void expectPixel(const std::array<int, 3> &got, const std::array<int, 3> &want, const std::string &what)
{
    // Three levels of slack per channel absorb rounding in the render and in the conversion to 8
    // bits.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 3) << what << " channel " << i;
}

QStringList keysOf(const TQGraphic *g)
{
    QStringList keys = QStringList(g->graphicAttributeKeys().begin(), g->graphicAttributeKeys().end());
    // Sorting makes the comparison independent of the order in which the graphic lists its keys,
    // so expected lists in the tests must be written in sorted order.
    keys.sort();
    return keys;
}

std::vector<double> valuesOf(const TQGraphicAttribute *a)
{
    std::vector<double> values;
    for (TQTimedValue *k : a->timedValuesSortedByTime())
        values.push_back(k->value().toDouble());
    return values;
}

// The lines `run` logs.
QStringList logLinesOf(const std::function<void()> &run)
{
    QStringList lines;
    // The installed lambda writes into the local list by reference, so the old handler has to be
    // back in place before the function returns.
    const LogHandler old = setLogHandler([&](const QString &line) { lines << line; });
    run();
    setLogHandler(old);
    return lines;
}

// The time counts from the start of the graphic, not of the scene. A new filter's attribute may
// already hold a keyframe with its default, so adding 30 at 2 s to a fresh blur radius makes
// valuesOf give 10, 30.
TQTimedValue *keyframe(ModelDocument &doc, TQGraphicAttribute *a, double time, const QVariant &value)
{
    auto *k = doc.insert<TQTimedValue>("TimedValue");
    a->addTimedValuesObject(k);
    k->setAttributeTime(time);
    k->setValue(value);
    return k;
}

} // namespace

TEST(ImageFilter, AttributesFollowTheFilterAndKeepWhatTheNewFilterShares)
{
    ModelDocument doc;
    TQImageFilter *f = doc.filter("CIGaussianBlur");
    EXPECT_EQ(keysOf(f), (QStringList{"ciFilter.inputImage", "ciFilter.inputRadius", "intensity"}));
    TQGraphicAttribute *intensity = f->graphicAttributeForKey("intensity");
    EXPECT_EQ(intensity->name(), "Filter Intesity");
    EXPECT_EQ(intensity->type(), TQNumberAttributeType);
    EXPECT_FLOAT_EQ(intensity->minSliderValue(), 0.0f);
    EXPECT_FLOAT_EQ(intensity->maxSliderValue(), 1.0f);
    EXPECT_EQ(valuesOf(intensity), std::vector<double>{1.0});

    // The radius is shared with the motion blur: it stays with its keyframes.
    TQGraphicAttribute *radius = f->graphicAttributeForKey("ciFilter.inputRadius");
    // The added 30 proves that the old keyframes survive: an attribute made anew would hold a
    // single default value.
    keyframe(doc, radius, 2.0, 30.0);
    f->setFilterName("CIMotionBlur");
    EXPECT_EQ(f->filterName(), "CIMotionBlur");
    EXPECT_EQ(f->graphicAttributeForKey("ciFilter.inputRadius"), radius);
    EXPECT_EQ(valuesOf(radius), (std::vector<double>{10.0, 30.0}));
    EXPECT_EQ(keysOf(f), (QStringList{"ciFilter.inputAngle", "ciFilter.inputImage", "ciFilter.inputRadius", "intensity"}));

    // An attribute that no longer fits its input's description is made again.
    radius->setType(TQStringAttributeType);
    // The type was changed to string by hand, which no longer fits a number input. Going back to
    // the blur makes the model compare attribute and input again, so the misfit is replaced and
    // its 30 at 2 s goes with it, leaving the default 10.
    f->setFilterName("CIGaussianBlur");
    TQGraphicAttribute *remade = f->graphicAttributeForKey("ciFilter.inputRadius");
    EXPECT_NE(remade, radius);
    EXPECT_EQ(remade->type(), TQNumberAttributeType);
    EXPECT_EQ(valuesOf(remade), std::vector<double>{10.0});
    EXPECT_FALSE(f->graphicAttributeForKey("ciFilter.inputAngle"));

    // A one-input filter that heads a chain is placed like a clip; its own angle input stands
    // for "angle". A filter that cannot head a chain loses the placement again.
    f->setFilterName("TestTintGenerator");
    // There is no "angle" key beside "offset" and "scale", because the filter brings an angle
    // input itself. A second one would give the user two rotations for one graphic.
    EXPECT_EQ(keysOf(f), (QStringList{"ciFilter.inputAngle", "ciFilter.inputImage", "intensity", "offset", "scale"}));
    EXPECT_DOUBLE_EQ(f->duration(), 5.0);   // a chain's head gets the default duration
    f->setFilterName("CIColorInvert");
    EXPECT_EQ(keysOf(f), (QStringList{"ciFilter.inputImage", "intensity"}));

    // Which new filters get an intensity.
    struct Case {
        const char *filter;
        bool intensity;
    } cases[] = {
        {"CIGaussianBlur", true},            // one image input
        {"CISepiaTone", false},              // an intensity of its own
        {"CITwirlDistortion", false},        // a distortion
        {"CICrop", false},                   // a geometry adjustment
        {"CICheckerboardGenerator", false},  // no image input
        {"CIDissolveTransition", false},     // two image inputs
    };
    // The cases use freshly made filters, so an intensity kept from an earlier filter name cannot
    // blur the result. The pointer is turned into a bool to compare presence alone.
    for (const Case &c : cases)
        EXPECT_EQ(bool(doc.filter(c.filter)->graphicAttributeForKey("intensity")), c.intensity) << c.filter;

    // Which graphics head a chain: the catalogue's own test.
    EXPECT_TRUE(doc.filter("CICheckerboardGenerator")->canBeFilterRootGraphic());
    EXPECT_TRUE(doc.filter("CIDissolveTransition")->canBeFilterRootGraphic());
    EXPECT_TRUE(doc.filter("TestTintGenerator")->canBeFilterRootGraphic());
    EXPECT_FALSE(doc.filter("CIGaussianBlur")->canBeFilterRootGraphic());
    EXPECT_FALSE(doc.filter("CIMultiplyBlendMode")->canBeFilterRootGraphic());
    // A blend mode takes its chain through the background input, which leaves inputImage free as a
    // side input. The side input test depends on this split.
    EXPECT_EQ(doc.filter("CIMultiplyBlendMode")->filterParentGraphicKey(), "ciFilter.inputBackgroundImage");
    EXPECT_EQ(doc.filter("CIGaussianBlur")->filterParentGraphicKey(), "ciFilter.inputImage");
    // An empty key means that the filter has no input through which a chain could run, as for the
    // generator, or none that counts as its parent, as for the transition with its two pictures.
    EXPECT_EQ(doc.filter("CICheckerboardGenerator")->filterParentGraphicKey(), "");
    EXPECT_EQ(doc.filter("CIDissolveTransition")->filterParentGraphicKey(), "");
}

TEST(ImageFilter, AFilterNameThatNamesNoFilterLosesNoKeyframes)
{
    ModelDocument doc;
    TQImageFilter *f = doc.filter("CIGaussianBlur");
    keyframe(doc, f->graphicAttributeForKey("ciFilter.inputRadius"), 1.0, 20.0);
    // Setting the unknown name must not reconcile the attributes with a filter that does not
    // exist. Otherwise the radius would be dropped as an input nobody has, and its keyframe of 20
    // with it.
    const QStringList lines = logLinesOf([&] { f->setFilterName("NoSuchFilter"); });
    EXPECT_TRUE(lines.contains("Could not find filter NoSuchFilter"));
    EXPECT_FALSE(f->ciFilter());
    EXPECT_FALSE(f->outputCIImage());
    EXPECT_EQ(valuesOf(f->graphicAttributeForKey("ciFilter.inputRadius")), (std::vector<double>{10.0, 20.0}));
}

TEST(ImageFilter, UndoOfAFilterChangeBringsTheOldFilterBack)
{
    ModelDocument doc;
    TQImageFilter *f = doc.filter("CIGaussianBlur");
    // Ending the turn here closes the undo step that holds the filter's creation. The single undo
    // below then takes back the change of name and nothing before it.
    doc.turn();
    f->setFilterName("CIColorInvert");
    doc.turn();
    ASSERT_EQ(f->ciFilter()->name(), "CIColorInvert");
    doc.undo.undo();
    EXPECT_EQ(f->filterName(), "CIGaussianBlur");
    // The name is the stored value, and the filter object has to follow it on undo and redo as
    // well as through the setter. The attributes that the change removed or added come back in the
    // same step.
    ASSERT_TRUE(f->ciFilter());
    EXPECT_EQ(f->ciFilter()->name(), "CIGaussianBlur");
    EXPECT_TRUE(f->graphicAttributeForKey("ciFilter.inputRadius"));
    doc.undo.redo();
    EXPECT_EQ(f->ciFilter()->name(), "CIColorInvert");
    EXPECT_FALSE(f->graphicAttributeForKey("ciFilter.inputRadius"));
}

TEST(ImageFilter, IntensityDissolvesFromTheInputToTheEffect)
{
    ModelDocument doc;
    doc.scene()->setDuration(20);
    TQGraphicsTrack *track = doc.track();
    PictureImage *image = picture(doc, track, 0, 10, square(Rect(0, 0, 20, 20), RGBA{1, 0, 0, 1}));
    TQImageFilter *invert = doc.filter("CIColorInvert");
    image->addFiltersObject(invert);
    // A new filter has a single intensity keyframe, so changing that one value sets the intensity
    // for the whole duration.
    TQTimedValue *intensity = invert->graphicAttributeForKey("intensity")->timedValuesSortedByTime().front();
    // Red inverted is cyan; the blend is made in the linear working space.
    struct Case {
        double intensity;
        // Red falls as 1 - intensity while green and blue rise as intensity. At 0.25 that is 0.75
        // and 0.25 linear, or 225 and 137 in 8 bits. At 0.999 the leftover red of 0.001 would come
        // to about 3 in 8 bits, within the tolerance around 0.
        double red, green; // linear
    } cases[] = {{1.0, 0, 1}, {0.9995, 0, 1}, {0.999, 0, 1}, {0.5, 0.5, 0.5}, {0.25, 0.75, 0.25}, {0.0, 1, 0}};
    for (const Case &c : cases) {
        intensity->setValue(c.intensity);
        EXPECT_FLOAT_EQ(invert->intensity(), float(c.intensity));
        // The pixel is read from the image's filtered output, so the whole path is covered: the
        // picture goes into the filter, and the blended result comes back through the image.
        expectPixel(pixelAt(image->filteredOutputCIImage(), 10, 10), {srgb8(c.red), srgb8(c.green), srgb8(c.green)},
                    "intensity " + std::to_string(c.intensity));
    }
    // No value for the intensity is full intensity.
    invert->setNilValueForKey("intensity");
    // The loop ended with an intensity of 0, so a result of 1 comes from the handling of the
    // missing value and not from what was set before.
    EXPECT_FLOAT_EQ(invert->intensity(), 1.0f);
}

TEST(ImageFilter, NoOutputWithoutAnInputOrFromAFilterThatFails)
{
    ModelDocument doc;
    doc.scene()->setDuration(20);
    TQImageFilter *blur = doc.filter("CIGaussianBlur");
    EXPECT_TRUE(blur->outputCIImage());   // the catalogue's default image
    // An invalid QVariant empties the input. The default image seen a line earlier must not step
    // in again, so the output becomes null.
    blur->setValueForAttributeKeyPath(QVariant(), "ciFilter.inputImage");
    EXPECT_FALSE(blur->outputCIImage());
    PictureImage *image = picture(doc, doc.track(), 0, 10, square(Rect(0, 0, 20, 20), RGBA{1, 0, 0, 1}));
    TQImageFilter *broken = doc.filter("TestBrokenEffect");
    // The filter needs a real input here. Without one the output would be null before the effect
    // ran, and its exception would never be raised.
    image->addFiltersObject(broken);
    Image output;
    const QStringList lines = logLinesOf([&] { output = broken->outputCIImage(); });
    EXPECT_FALSE(output);
    // Comparing the whole list also proves that the failure is logged once, with the exception's
    // reason and the filter's name.
    EXPECT_EQ(lines, QStringList{"Exception the effect broke in image unit TestBrokenEffect outputImage"});
}

TEST(ImageFilter, RenamesAfterTheFilterUnlessTheUserNamedIt)
{
    ModelDocument doc;
    struct Case {
        const char *name;   // before the change; null keeps the name the filter gave
        const char *after;
    } cases[] = {
        {nullptr, "Motion Blur"},
        {"Title Gaussian Blur", "Motion Blur"},
        {"My effect", "My effect"},
    };
    for (const Case &c : cases) {
        TQImageFilter *f = doc.filter("CIGaussianBlur");
        // The first 13 characters are the length of "Gaussian Blur"; a name given by the model may
        // carry something after it. The later checks compare a prefix for the same reason, so
        // "Title Gaussian Blur" has to lose its "Title" to pass.
        if (c.name)
            f->setName(c.name);
        else
            EXPECT_EQ(f->name().left(13), "Gaussian Blur");
        f->setFilterName("CIMotionBlur");
        EXPECT_EQ(f->name().left(QString(c.after).size()), c.after) << (c.name ? c.name : "(own name)");
        EXPECT_FALSE(f->name().contains("Gaussian")) << c.after;
    }
}

TEST(ImageFilter, SideInputsThatStartedWithTheFilterMoveWithIt)
{
    ModelDocument doc;
    doc.scene()->setDuration(30);
    TQGraphicsTrack *track = doc.track();
    TQImage *main = doc.image(track, 0, 20, "Main");
    TQImage *together = doc.image(nullptr, 2, 5, "Together");
    TQImage *later = doc.image(nullptr, 2.5, 5, "Later");
    struct Case {
        TQImage *side;
        // The blend moves from 2 to 3. The side image that began at 2 started with it and moves by
        // the same second to 3; the one at 2.5 began on its own and stays.
        double startAfter;
    } cases[] = {{together, 3.0}, {later, 2.5}};
    for (const Case &c : cases) {
        TQImageFilter *blend = doc.filter("CIMultiplyBlendMode");
        blend->setFilterParentGraphic(main);
        // The start is set before the side image is attached, so that this first move cannot shift
        // it. Only the move to 3 is under test.
        blend->setStartTime(2, 0);
        ASSERT_DOUBLE_EQ(blend->startTime(), 2);
        keyframe(doc, blend->graphicAttributeForKey("ciFilter.inputImage"), 0, toVariant(c.side));
        blend->setStartTime(3, 0);
        EXPECT_DOUBLE_EQ(blend->startTime(), 3);
        EXPECT_DOUBLE_EQ(c.side->startTime(), c.startAfter) << c.side->name().toStdString();
        EXPECT_DOUBLE_EQ(main->startTime(), 0);   // the main input stays
        // Both cases share the main image, so the blend has to be gone before the next one is
        // attached to it.
        doc.context->deleteObject(blend);
    }
}

TEST(ImageFilter, EmptyImageInputsGetDefaultGraphics)
{
    ModelDocument doc;
    TQImageFilter *mask = doc.filter("CIDisintegrateWithMaskTransition");
    mask->setDefaultGraphicsForMissingAttributeValues();
    // Inputs without an image of their own take the numbered defaults in input order.
    struct Case {
        const char *key;
        const char *file;
    } cases[] = {
        {"ciFilter.inputImage", "CIFilter_inputImage_0"},
        {"ciFilter.inputTargetImage", "CIFilter_inputImage_1"},
        {"ciFilter.inputMaskImage", "CIFilter_inputMaskImage"},
    };
    for (const Case &c : cases) {
        TQGraphicAttribute *a = mask->graphicAttributeForKey(c.key);
        ASSERT_TRUE(a && a->currentTimedValue()) << c.key;
        auto *image = qobject_cast<TQImage *>(a->currentTimedValue()->graphicValue());
        ASSERT_TRUE(image) << c.key;
        EXPECT_EQ(image->name(), c.file);
        auto *media = qobject_cast<ManagedObject *>(objectFromVariant(image->valueForKey("mediaData")));
        ASSERT_TRUE(media) << c.key;
        EXPECT_EQ(media->valueForKey("urlString").toString(), QString(c.file) + ".png");
        // The default graphic is also stored as the attribute's default value, not just in its
        // keyframe.
        EXPECT_EQ(a->defaultValue(), toVariant(image));
    }
    // Inputs that have a graphic keep it.
    const size_t images = doc.fetch<TQImage>("Image").size();
    // A second call has to be harmless: the number of images in the document shows that it inserts
    // nothing when the inputs are already filled.
    mask->setDefaultGraphicsForMissingAttributeValues();
    EXPECT_EQ(doc.fetch<TQImage>("Image").size(), images);

    // The back of a page shows the page's own image.
    TQImage *page = doc.image(doc.track(), 0, 5, "Page");
    TQImageFilter *turn = doc.filter("TestPageTurn");
    // The page fills the filter's main input, so the back is the one input left to fill. It refers
    // to the same object instead of a copy or a default file.
    turn->setFilterParentGraphic(page);
    turn->setDefaultGraphicsForMissingAttributeValues();
    TQTimedValue *back = turn->graphicAttributeForKey("ciFilter.inputBacksideImage")->currentTimedValue();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->graphicValue(), page);
    EXPECT_EQ(turn->filterParentGraphic(), page);
}

TEST(ImageFilter, OpeningASavedDocumentKeepsItsKeyframes)
{
    for (const QString &type : {kXMLStoreType, kSQLiteStoreType}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("doc");
        {
            // The inner scope closes the first document before the same path is opened again, so
            // the checks below read what was saved and not objects still in memory.
            ModelDocument doc(type, path);
            TQImageFilter *blur = doc.filter("CIGaussianBlur");
            blur->setName("Blur");
            keyframe(doc, blur->graphicAttributeForKey("ciFilter.inputRadius"), 2.0, 40.0);
            keyframe(doc, blur->graphicAttributeForKey("intensity"), 3.0, 0.5);
            // An input an earlier version of the filter had, and a filter that is not there.
            keyframe(doc, blur->addNewGraphicAttributeWithKey("ciFilter.inputOldAmount", TQNumberAttributeType), 1.0, 7.0);
            TQImageFilter *gone = doc.filter("CIGaussianBlur");
            gone->setName("Gone");
            keyframe(doc, gone->graphicAttributeForKey("ciFilter.inputRadius"), 1.0, 3.0);
            // Writing the primitive value goes round setFilterName, so the attributes stay as they
            // are and the unknown name is first met when the saved document is opened.
            gone->setPrimitiveValueForKey(QString("NoSuchPlugInFilter"), "filterName");
            ASSERT_TRUE(doc.context->save());
        }
        ModelDocument doc(type, path);
        std::vector<TQImageFilter *> filters;
        // The fetch runs inside the log capture because the missing filter is reported while the
        // saved filters are being loaded.
        const QStringList lines = logLinesOf([&] { filters = doc.fetch<TQImageFilter>("ImageFilter"); });
        ASSERT_EQ(filters.size(), 2u) << type.toStdString();
        for (TQImageFilter *f : filters) {
            // The filters are told apart by name, since the order of the fetched objects is not
            // relied on.
            if (f->name() == "Blur") {
                ASSERT_TRUE(f->ciFilter());
                EXPECT_EQ(f->ciFilter()->name(), "CIGaussianBlur");
                // The scene stands at its start, where the first keyframe with 1 holds; the 0.5
                // belongs to 3 s.
                EXPECT_FLOAT_EQ(f->intensity(), 1.0f);
                EXPECT_EQ(valuesOf(f->graphicAttributeForKey("ciFilter.inputRadius")), (std::vector<double>{10.0, 40.0}));
                EXPECT_EQ(valuesOf(f->graphicAttributeForKey("intensity")), (std::vector<double>{1.0, 0.5}));
                ASSERT_TRUE(f->graphicAttributeForKey("ciFilter.inputOldAmount"));
                EXPECT_EQ(valuesOf(f->graphicAttributeForKey("ciFilter.inputOldAmount")), std::vector<double>{7.0});
            } else {
                EXPECT_FALSE(f->ciFilter());
                EXPECT_EQ(valuesOf(f->graphicAttributeForKey("ciFilter.inputRadius")), (std::vector<double>{10.0, 3.0}));
            }
        }
        EXPECT_TRUE(lines.contains("Could not find filter NoSuchPlugInFilter")) << lines.join('\n').toStdString();
        // Opening a document must not mark it as changed. This fails if loading adds, removes or
        // rewrites an attribute while matching it to its filter.
        EXPECT_FALSE(doc.context->hasChanges());
    }
}

TEST(ImageFilter, PosterIsTheFiltersIcon)
{
    ModelDocument doc;
    TQImageFilter *checker = doc.filter("CICheckerboardGenerator");
    const QImage poster = checker->posterImage();
    ASSERT_FALSE(poster.isNull());
    EXPECT_EQ(poster.size(), QSize(256, 256));
    // Equal cache keys mean that both QImages share the same pixel data, so the poster is the
    // catalogue's icon itself and not a redrawn one that looks alike.
    EXPECT_EQ(poster.cacheKey(), TQFilterCatalogue::shared().cgIcon("CICheckerboardGenerator").cacheKey());
}

TEST(Transition, TimingFollowsSourceAndTarget)
{
    ModelDocument doc;
    doc.scene()->setDuration(40);
    TQGraphicsTrack *track = doc.track();
    TQImage *source = doc.image(track, 0, 10, "Source");
    TQImage *target = doc.image(track, 8.5, 10, "Target");
    TQImageFilter *t = doc.filter("CIDissolveTransition");
    EXPECT_DOUBLE_EQ(t->duration(), 2.0);   // the default transition duration
    t->setSourceGraphic(source);
    // With a source alone the transition keeps its default 2 s and is placed to end with the
    // source, so it runs from 8 to 10.
    EXPECT_DOUBLE_EQ(t->stopTime(), 10.0);  // ends where the source ends
    EXPECT_DOUBLE_EQ(source->startTime(), 0.0); // which began with the new transition, and stays
    t->setTargetGraphic(target);
    // The source ends at 10 and the target begins at 8.5, which leaves 1.5 s in common.
    EXPECT_DOUBLE_EQ(t->duration(), 1.5);   // the overlap
    // This moves the transition away from the overlap on purpose, so that the next call has to
    // find 8.5 and 1.5 again from the two graphics.
    t->setStartTime(0, 0);
    t->takeTimingFromSourceAndTargetGraphic();
    EXPECT_DOUBLE_EQ(t->startTime(), 8.5);
    EXPECT_DOUBLE_EQ(t->duration(), 1.5);
    EXPECT_EQ(t->sourceGraphic(), source);
    EXPECT_EQ(t->targetGraphic(), target);

    // A transition lasts no longer than either graphic, and at least the minimum.
    source->setDuration(3.0);
    target->setDuration(2.0);
    struct Case {
        // With graphics of 3 s and 2 s, a request for 5 is cut to the shorter one's 2, a request
        // for 0.05 is raised to the minimum of 0.1, and 1 lies between the limits and is kept.
        double requested, duration;
    } cases[] = {{5.0, 2.0}, {0.05, 0.1}, {1.0, 1.0}};
    for (const Case &c : cases) {
        t->setDuration(c.requested);
        EXPECT_DOUBLE_EQ(t->duration(), c.duration) << c.requested;
    }
    // It never starts before its source.
    source->setStartTime(4, 0);
    t->setStartTime(1, 0);
    EXPECT_DOUBLE_EQ(t->startTime(), 4.0);

    // A filter that is no transition has neither, whatever its inputs hold.
    TQImageFilter *blend = doc.filter("CIMultiplyBlendMode");
    keyframe(doc, blend->graphicAttributeForKey("ciFilter.inputImage"), 0, toVariant(source));
    EXPECT_FALSE(blend->sourceGraphic());
    EXPECT_FALSE(blend->targetGraphic());
}

TEST(Transition, ProgressKeyframesRunFromStartToEnd)
{
    ModelDocument doc;
    TQImageFilter *t = doc.filter("CIDissolveTransition");
    t->setStartTime(4, 0);
    t->setDuration(1.5);
    TQGraphicAttribute *progress = t->graphicAttributeForKey("ciFilter.inputTime");
    ASSERT_EQ(progress->timedValuesSortedByTime().size(), 2u);
    // The keyframes run from 0 to 1.5 although the transition starts at 4, because their times
    // count from its own start.
    EXPECT_DOUBLE_EQ(progress->timedValuesSortedByTime()[0]->attributeTime(), 0.0);
    EXPECT_DOUBLE_EQ(progress->timedValuesSortedByTime()[1]->attributeTime(), 1.5);
    EXPECT_EQ(valuesOf(progress), (std::vector<double>{0.0, 1.0}));

    // Without a minimum a duration under 0.01 s takes the progress keyframes away; a new
    // duration brings them back.
    UserDefaults::standard().registerDefaults({{kTQMinimumTransitionDurationKey, 0.0}});
    // The minimum was set to 0 just before; with 0.1 in force this duration would be raised and
    // never get below the 0.01 s limit.
    t->setDuration(0.005);
    EXPECT_TRUE(progress->timedValues().empty());
    t->setDuration(3);
    EXPECT_EQ(valuesOf(progress), (std::vector<double>{0.0, 1.0}));
    EXPECT_DOUBLE_EQ(progress->timedValuesSortedByTime()[1]->attributeTime(), 3.0);
    // The defaults belong to the whole process, so the minimum is put back for later tests; the
    // timing test expects 0.05 to become 0.1.
    UserDefaults::standard().registerDefaults({{kTQMinimumTransitionDurationKey, 0.1}});

    // A transition without a target input says so.
    TQImageFilter *fade = doc.filter("TestFadeOutTransition");
    fade->setName("Fade");
    TQImage *next = doc.image(doc.track(), 0, 5);
    EXPECT_EQ(logLinesOf([&] { fade->setTargetGraphic(next); }), QStringList{"Warning: Fade has no attribute for ciFilter.inputTargetImage"});
}

TEST(Transition, DefaultExtentAndCentreCoverSourceAndTarget)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    doc.scene()->setDuration(40);
    const Image none;
    const Image endless = Image::constantColor(RGBA{0, 0, 1, 1});
    const Image small = square(Rect(0, 0, 100, 50), RGBA{1, 0, 0, 1});
    const Image far = square(Rect(700, 100, 200, 300), RGBA{0, 1, 0, 1});
    struct Case {
        const char *what;
        Image source, target;
        // The angle is in radians and turns the picture about its centre. A quarter turn of the
        // 100 by 50 picture about (50, 25) makes it 50 by 100, with its corner at (25, -25).
        double sourceAngle;
        // A source without a finite rectangle is replaced by 600 by 400 at the origin, as the
        // first row shows. The far target reaches 900 across and 400 up, so the union is (0, 0,
        // 900, 400). A target without a picture adds nothing, which is why the rotated source
        // keeps its own box.
        Rect extent;
    } cases[] = {
        {"neither has a rectangle", none, none, 0, Rect(0, 0, 600, 400)},
        {"only the target has one", none, far, 0, Rect(0, 0, 900, 400)},
        {"a rotated source", small, none, std::numbers::pi / 2, Rect(25, -25, 50, 100)},
        {"an endless source", endless, small, 0, Rect(0, 0, 600, 400)},
        {"an endless target", small, endless, 0, Rect(0, 0, 600, 400)},
    };
    for (const Case &c : cases) {
        PictureImage *source = picture(doc, track, 0, 10, c.source);
        PictureImage *target = picture(doc, track, 8, 10, c.target);
        source->graphicAttributeForKey("angle")->timedValuesSortedByTime().front()->setValue(c.sourceAngle);
        TQImageFilter *flash = doc.filter("CIFlashTransition");
        flash->setSourceGraphic(source);
        flash->setTargetGraphic(target);
        flash->setDefaultAttributeValuesFromSourceAndTargetGraphic();
        const Vector extent = flash->graphicAttributeForKey("ciFilter.inputExtent")->timedValuesSortedByTime().back()->value().value<Vector>();
        const Vector center = flash->graphicAttributeForKey("ciFilter.inputCenter")->timedValuesSortedByTime().back()->value().value<Vector>();
        // The extent is stored as x, y, width and height in the four components. The count is
        // asserted first, because the reads below mean nothing for a shorter vector.
        ASSERT_EQ(extent.count(), 4) << c.what;
        EXPECT_NEAR(extent.x(), c.extent.minX(), 0.01) << c.what;
        EXPECT_NEAR(extent.y(), c.extent.minY(), 0.01) << c.what;
        EXPECT_NEAR(extent.z(), c.extent.width(), 0.01) << c.what;
        EXPECT_NEAR(extent.w(), c.extent.height(), 0.01) << c.what;
        EXPECT_NEAR(center.x(), c.extent.midX(), 0.01) << c.what;
        EXPECT_NEAR(center.y(), c.extent.midY(), 0.01) << c.what;
        // The three graphics leave the shared track before the next case, so that no clip of an
        // earlier row is taken for a neighbour.
        for (TQGraphic *g : std::initializer_list<TQGraphic *>{flash, source, target})
            doc.context->deleteObject(g);
    }
}

TEST(Transition, StepsFromSourceToTargetOverItsTime)
{
    ModelDocument doc;
    doc.scene()->setDuration(40);
    doc.scene()->setFramesPerSecond(25);
    TQGraphicsTrack *track = doc.track();
    picture(doc, track, 0, 10, square(Rect(0, 0, 40, 40), RGBA{1, 0, 0, 1}));
    picture(doc, track, 8, 10, square(Rect(0, 0, 80, 40), RGBA{0, 1, 0, 1}));
    const std::array<int, 3> red{255, 0, 0}, green{0, 255, 0}, clear{0, 0, 0};

    // The dissolve mixes in the linear working space.
    TQImageFilter *dissolve = doc.filter("CIDissolveTransition");
    dissolve->setStartTime(8, 0);   // between the clips, where the track looks for its neighbours
    dissolve->setTrack(track);
    // The track gives the transition its source and target from the clips around it; nothing in
    // this test sets them by hand. The overlap of 0 to 10 and 8 to 18 then yields the start of 8
    // and the duration of 2.
    track->updateTransitions();
    ASSERT_DOUBLE_EQ(dissolve->startTime(), 8);
    ASSERT_DOUBLE_EQ(dissolve->duration(), 2);
    for (double progress : {0.0, 0.5, 1.0}) {
        doc.scene()->setTime(8 + 2 * progress);
        // At half time both channels are 0.5 linear, which is 188 in 8 bits. A mix made on the
        // encoded values would give about 128 and fail.
        expectPixel(pixelAt(dissolve->outputCIImage(), 20, 20), {srgb8(1 - progress), srgb8(progress), 0},
                    "dissolve at " + std::to_string(progress));
    }
    // The dissolve has to be gone, and the turn ended, before the swipe takes its place between
    // the same two clips.
    doc.context->deleteObject(dissolve);
    doc.turn();

    // The swipe's edge crosses the extent its defaults gave it, (0, 0, 80, 40): at half time it
    // lies in the middle (within the progress curve's search tolerance), the target behind it.
    TQImageFilter *swipe = doc.filter("CISwipeTransition");
    swipe->setStartTime(8, 0);
    swipe->setTrack(track);
    track->updateTransitions();
    // The defaults are computed from source and target, so this call has to come after
    // updateTransitions. The 40 by 40 and 80 by 40 pictures together give the extent checked next.
    swipe->setDefaultAttributeValuesFromSourceAndTargetGraphic();
    ASSERT_EQ(swipe->graphicAttributeForKey("ciFilter.inputExtent")->timedValuesSortedByTime().back()->value().value<Vector>(),
              (Vector{0, 0, 80, 40}));
    struct Case {
        double progress;
        // The points lie 15 on either side of the middle at 40, well clear of small errors in the
        // edge's place. The red source ends at 40, so x 55 stays empty until the edge has passed
        // it and the target shows.
        std::array<int, 3> at25, at55;
    } cases[] = {{0.0, red, clear}, {0.5, green, clear}, {1.0, green, green}};
    for (const Case &c : cases) {
        doc.scene()->setTime(8 + 2 * c.progress);
        const Image out = swipe->outputCIImage();
        const std::string what = "swipe at " + std::to_string(c.progress);
        expectPixel(pixelAt(out, 25, 20), c.at25, what + ", x 25");
        expectPixel(pixelAt(out, 55, 20), c.at55, what + ", x 55");
    }
}
