/*
 * Exercises the image filters that are built as plug-in bundles: how the loader finds, registers
 * and refuses bundles, and which extents and pixels the loaded filters give. The built bundles are
 * loaded once for the process through a shared helper; the tests then create filters by name, feed
 * them small synthetic images and read single pixels back as linear floats. Registration is shared
 * by the process, so a bundle that one test loads stays registered for the tests after it. The
 * same holds for switches set on a filter class.
 */
#include "Platform/Base/Bundle.h"
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Imaging/PlugInLoader.h"
#include "support/LogWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <optional>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// The folder the build fills with plug-ins; the first test requires that the main bundle's own
// plug-ins path resolves to this same place.
const QString kPlugIns = QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/PlugIns");
const QStringList kFilters{"TQBlurCircleFilter", "TQAlphaFromHSB", "TQPasspartourFilter", "TQBlurEdgesFilter", "TQTransparencyFilter"};

// The static is initialised on the first call only, so a plug-in that fails to load is reported as
// a failure of whichever test gets here first, and not again in later ones.
void loadOnce()
{
    static const bool loaded = [] {
        const QList<Error> errors = loadBuiltInPlugIns();
        for (const Error &e : errors)
            ADD_FAILURE() << e.localizedFailureReason().toStdString();
        return true;
    }();
    (void)loaded;
}

using Pixel = std::array<float, 4>;

// Renders a rectangle of one pixel into four floats. The linear output colour space keeps a
// transfer curve from bending the values, so they compare directly with linear input. The 16
// matches one RGBA pixel of four 4-byte floats.
Pixel pixelAt(const Image &image, int x, int y)
{
    ContextOptions o;
    o.outputColorSpace = QColorSpace(QColorSpace::SRgbLinear);
    Pixel p{};
    EXPECT_TRUE(Context(o).render(image, Rect(x, y, 1, 1), p.data(), 16, PixelFormat::RGBAf));
    return p;
}

Image solid(int w, int h, Pixel p)
{
    // The cast comes first so that the whole product is computed as size_t instead of int; a 100
    // by 100 image gives 40000 floats.
    std::vector<float> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = p[i % 4];
    return Image::fromLinearPixels(px.data(), w, h);
}

// Loads the plug-ins itself, so a test can run alone. A null image leaves the input unset, which
// the cases without an image depend on. An unknown name fails the test but the null filter is
// still returned.
FilterPtr make(const QString &name, const Image &input)
{
    loadOnce();
    FilterPtr f = Filter::filterWithName(name);
    EXPECT_NE(f, nullptr) << name.toStdString();
    if (f && input) {
        EXPECT_TRUE(f->setValue(kCIInputImageKey, QVariant::fromValue(input)));
    }
    return f;
}

// Copies a built plug-in bundle (or only its library) under another name.
void copyBundle(const QString &from, const QString &toFolder, const QString &name, bool withResources)
{
    const QString src = kPlugIns + "/" + from + ".plugin";
    const QString dst = toFolder + "/" + name + ".plugin";
    // The Resources folder is made in both cases, so without resources it is the description files
    // that are missing, not their folder.
    QDir().mkpath(dst + "/Resources");
    // The library is renamed along with its bundle, as a built bundle's library carries the
    // bundle's name. A failing ASSERT ends only this helper; the calling test goes on.
    ASSERT_TRUE(QFile::copy(src + "/" + from + ".so", dst + "/" + name + ".so"));
    if (withResources) {
        ASSERT_TRUE(QFile::copy(src + "/Resources/Description.plist", dst + "/Resources/Description.plist"));
        ASSERT_TRUE(QFile::copy(src + "/Resources/Description.qm", dst + "/Resources/Description.qm"));
    }
}

} // namespace

TEST(FilterPlugIns, LoadFromTheInstallsPlugInsFolderWithTheirAttributes)
{
    // Canonical paths on both sides, so that symbolic links or dot segments do not count as a
    // difference.
    EXPECT_EQ(QDir(Bundle::main().builtInPlugInsPath()).canonicalPath(), QDir(kPlugIns).canonicalPath());
    loadOnce();
    for (const QString &name : kFilters) {
        const FilterPtr f = Filter::filterWithName(name);
        ASSERT_NE(f, nullptr) << name.toStdString();
        EXPECT_TRUE(QDir(f->plugInPath()).canonicalPath().startsWith(QDir(kPlugIns).canonicalPath())) << f->plugInPath().toStdString();
        EXPECT_FALSE(f->inputKeys().isEmpty());
        EXPECT_EQ(f->attributes(), f->attributes());
    }
    // Loading again changes nothing and reports nothing.
    EXPECT_TRUE(loadBuiltInPlugIns().isEmpty());
    // Compared as a list, so the order of the names counts as well as the names.
    EXPECT_EQ(Filter::filterNamesInCategory("Transparency"), (QStringList{"TQAlphaFromHSB", "TQTransparencyFilter"}));
    EXPECT_EQ(Filter::filterNamesInCategory("Feldmoor").size(), 4);

    // The alpha filter is created by its short name but described by its class's entry.
    const QVariantMap attrs = Filter::filterWithName("TQAlphaFromHSB")->attributes();
    EXPECT_EQ(attrs.value(kCIAttributeFilterDisplayName).toString(), "Alpha from HSB");
    EXPECT_TRUE(attrs.value(kCIAttributeDescription).toString().startsWith("Makes the pixels")); // translated "TQ..." key
    // Each input key has a map of its own inside the attributes, and its default is found there
    // under one common key, whatever its type.
    EXPECT_EQ(attrs.value("inputColor").toMap().value(kCIAttributeDefault).value<Color>(), Color(0, 1, 0, 1));
    EXPECT_DOUBLE_EQ(attrs.value("inputHueTolerance").toMap().value(kCIAttributeDefault).toDouble(), 0.02);
    EXPECT_EQ(Filter::filterWithName("TQPasspartourFilter")->attributes().value("inputColor").toMap().value(kCIAttributeDefault).value<Color>(),
              Color(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(Filter::localizedNameForFilterName("TQBlurEdgesFilter"), "Blur Edges");
}

// Fills a folder with eight entries: five that must each give an error, one good bundle, one that
// is passed over silently and one plain file that is not tried.
TEST(FilterPlugIns, BrokenBundlesAreReportedAndTheOthersStillLoad)
{
    loadOnce();
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("Empty.plugin"));                           // no code
    copyBundle("TQTransparencyFilter", dir.path(), "NoDescription", false); // code without its description list
    QDir().mkpath(dir.filePath("Garbage.plugin"));
    {
        // The braces close the file, so its bytes are on disk before the loader looks at it.
        QFile junk(dir.filePath("Garbage.plugin/Garbage.so"));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not a shared library");
    }
    // A real shared library that is no plug-in: it loads but has no entry point.
    QDir().mkpath(dir.filePath("NoEntry.plugin"));
    ASSERT_TRUE(QFile::copy("/lib/x86_64-linux-gnu/libdl.so.2", dir.filePath("NoEntry.plugin/NoEntry.so")));
    copyBundle("TQPasspartourFilter", dir.path(), "ZGood", true); // loads after the broken ones
    QFile(dir.filePath("readme.txt")).open(QIODevice::WriteOnly);   // not a plug-in: ignored
    QDir().mkpath(dir.filePath("Oddplugin"));                        // a name that ends in "plugin" is tried
    // A plug-in that raises an error of its own while loading: passed over without a message.
    QDir().mkpath(dir.filePath("Raising.plugin"));
    ASSERT_TRUE(QFile::copy(RAISING_PLUGIN_LIBRARY, dir.filePath("Raising.plugin/Raising.so")));

    // Held in an optional so that watching can end right after the load; the lines are copied out
    // first because the reset destroys the watch.
    std::optional<test::LogWatch> watch(std::in_place);
    const QList<Error> errors = loadPlugInsInFolder(dir.path());
    const QStringList logged = watch->lines();
    watch.reset();
    // Fatal, because errors[2] and errors[3] are read below.
    ASSERT_EQ(errors.size(), 5);
    EXPECT_EQ(logged.filter("Could not load plugin").size(), 5) << logged.join('\n').toStdString();
    EXPECT_TRUE(logged.filter("Raising.plugin").isEmpty()) << logged.join('\n').toStdString() << ": passed over without a message";
    QStringList paths;
    for (const Error &e : errors) {
        EXPECT_EQ(e.code(), 256);
        EXPECT_EQ(e.domain(), applicationErrorDomain());
        EXPECT_EQ(e.localizedDescription(), "Could not load plugin");
        EXPECT_FALSE(e.localizedFailureReason().isEmpty());
        paths << e.userInfo().value(kFilePathErrorKey).toString();   // the name as listed
    }
    // Sorted by name, not by creation: NoDescription was made second but comes third, after
    // Garbage.
    EXPECT_EQ(paths, (QStringList{"Empty.plugin", "Garbage.plugin", "NoDescription.plugin", "NoEntry.plugin", "Oddplugin"}));
    EXPECT_TRUE(errors[2].localizedFailureReason().contains("Could not find Description.plist")) << errors[2].localizedFailureReason().toStdString();
    EXPECT_TRUE(errors[3].localizedFailureReason().contains("no entry point")) << errors[3].localizedFailureReason().toStdString();
    // ZGood holds a copy of a bundle that loadOnce has already loaded, with the same filter name;
    // the registration made later takes over.
    EXPECT_TRUE(Filter::descriptionForName("TQPasspartourFilter")->plugInPath.endsWith("ZGood.plugin"));
    // A second walk of the same folder tries nothing again.
    EXPECT_TRUE(loadPlugInsInFolder(dir.path()).isEmpty());
}

TEST(FilterPlugIns, BlurCircleDefaultsAndDomains)
{
    const FilterPtr f = make("TQBlurCircleFilter", solid(640, 480, {0.5f, 0.5f, 0.5f, 1}));
    // For 640 by 480 these are a quarter and a half of the shorter side, 480 / 4 = 120 and 480 / 2
    // = 240, with the centre in the middle of the image.
    EXPECT_DOUBLE_EQ(f->value("inputMinRadius").toDouble(), 120);
    EXPECT_DOUBLE_EQ(f->value("inputMaxRadius").toDouble(), 240);
    EXPECT_EQ(f->value("inputCenter").value<Vector>(), (Vector{320, 240}));
    // A square of twice the maximum radius around the centre: it starts at 320 - 240 = 80 and 240
    // - 240 = 0, with sides of 480.
    EXPECT_EQ(f->outputImage().extent(), Rect(80, 0, 480, 480));
    // Sharp at the centre, the blurred (here equal) image farther out.
    const Pixel c = pixelAt(f->outputImage(), 320, 240);
    EXPECT_NEAR(c[0], 0.5f, 1e-4);
    // Maximum below minimum: the whole extent.
    EXPECT_TRUE(f->setValue("inputMaxRadius", 50.0));
    // The maximum of 50 is below the minimum, still 120 from the defaults.
    EXPECT_EQ(f->outputImage().extent(), Rect(0, 0, 640, 480));
    // A centre near a corner: the square's part inside the image.
    EXPECT_TRUE(f->setValue("inputMaxRadius", 240.0));
    EXPECT_TRUE(f->setValue("inputCenter", QVariant::fromValue(Vector{10, 20})));
    // The square spans -230 to 250 across and -220 to 260 up; cut off at zero, 250 by 260 remain.
    EXPECT_EQ(f->outputImage().extent(), Rect(0, 0, 250, 260));
    // Without an image: no defaults, no output.
    const FilterPtr empty = make("TQBlurCircleFilter", {});
    EXPECT_FALSE(empty->value("inputMinRadius").isValid());
    EXPECT_TRUE(empty->outputImage().isNull());
    // An infinite image has no computed defaults either.
    const FilterPtr inf = make("TQBlurCircleFilter", Image::constantColor({1, 0, 0, 1}));
    EXPECT_FALSE(inf->value("inputCenter").isValid());
    EXPECT_TRUE(inf->outputImage().isNull());
}

TEST(FilterPlugIns, AlphaFromHsbKeysOutTheColourWithOrWithoutTheMedian)
{
    // Red everywhere with one green pixel, and a green block.
    std::vector<float> px(40 * 20 * 4);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            // The single pixel is small enough for a median to remove, while the block, 10 columns
            // wide, keeps its inside.
            const bool green = (x == 10 && y == 10) || x >= 30;
            const Pixel p = green ? Pixel{0, 1, 0, 1} : Pixel{1, 0, 0, 1};
            // Four floats a pixel, row by row: pixel (10, 10) starts at (10 * 40 + 10) * 4 = 1640.
            std::copy(p.begin(), p.end(), px.begin() + (y * 40 + x) * 4);
        }
    const Image img = Image::fromLinearPixels(px.data(), 40, 20);
    const FilterPtr f = make("TQAlphaFromHSB", img);
    EXPECT_EQ(f->value("inputColor").value<Color>(), Color(0, 1, 0, 1)); // set when made
    EXPECT_NEAR(pixelAt(f->outputImage(), 35, 10)[3], 0, 1e-6);
    EXPECT_NEAR(pixelAt(f->outputImage(), 10, 10)[3], 0, 1e-6);
    const Pixel red = pixelAt(f->outputImage(), 5, 5);
    EXPECT_NEAR(red[0], 1, 1e-6);
    EXPECT_NEAR(red[3], 1, 1e-6);
    f->setClassWideSwitch("useMedianFilter", true);
    // The median fills the lone keyed pixel; the block stays keyed.
    const FilterPtr other = f->clone();
    EXPECT_NEAR(pixelAt(other->outputImage(), 10, 10)[3], 1, 1e-6);
    EXPECT_NEAR(pixelAt(other->outputImage(), 35, 10)[3], 0, 1e-6);
    // The switch belongs to the class, so setting it through f also changes the clone. Turning it
    // off here keeps it from staying on for filters made later in the process.
    f->setClassWideSwitch("useMedianFilter", false);
    EXPECT_NEAR(pixelAt(other->outputImage(), 10, 10)[3], 0, 1e-6);
    EXPECT_TRUE(make("TQAlphaFromHSB", {})->outputImage().isNull());
}

TEST(FilterPlugIns, PassepartoutBlurEdgesAndTransparency)
{
    const Image img = solid(100, 100, {0.2f, 0.4f, 0.6f, 1});
    const FilterPtr mat = make("TQPasspartourFilter", img);
    EXPECT_TRUE(mat->outputImage().isNull()); // no colour yet
    mat->setDefaults();
    // Set again after setDefaults, so that the output does not depend on whether the defaults
    // leave the image in place.
    EXPECT_TRUE(mat->setValue(kCIInputImageKey, QVariant::fromValue(img)));
    ASSERT_FALSE(mat->outputImage().isNull());
    EXPECT_EQ(mat->outputImage().extent(), Rect(0, 0, 100, 100));
    const float grey = 0.2140f; // sRGB 0.5 in the linear working space
    // Column 2 lies in the mat and shows its colour: (0.5 + 0.055) / 1.055 is about 0.526, which
    // to the power 2.4 gives 0.214. The centre keeps the picture's blue.
    EXPECT_NEAR(pixelAt(mat->outputImage(), 2, 50)[0], grey, 1e-3);
    EXPECT_NEAR(pixelAt(mat->outputImage(), 50, 50)[2], 0.6f, 1e-6);

    const FilterPtr edges = make("TQBlurEdgesFilter", img);
    EXPECT_FALSE(edges->hasValue("inputRadius"));
    const Image first = edges->outputImage();
    EXPECT_DOUBLE_EQ(edges->value("inputRadius").toDouble(), 20.0);
    const Image second = edges->outputImage();
    EXPECT_DOUBLE_EQ(edges->value("inputRadius").toDouble(), 20.0);
    // The radius is the description's default, read, not written into the filter by its output.
    EXPECT_FALSE(edges->hasValue("inputRadius"));
    const FilterPtr twenty = make("TQBlurEdgesFilter", img);
    EXPECT_TRUE(twenty->setValue("inputRadius", 20.0));
    // Compared exactly, without a tolerance: the default radius and an explicit 20 must lead to
    // the same computation.
    EXPECT_EQ(pixelAt(second, 3, 40), pixelAt(twenty->outputImage(), 3, 40));
    EXPECT_NEAR(pixelAt(second, 50, 50)[2], 0.6f, 1e-5);
    // The opaque input turns partly transparent at the corner, while the extent stays that of the
    // image.
    EXPECT_LT(pixelAt(second, 0, 0)[3], 0.9f);
    EXPECT_EQ(first.extent(), Rect(0, 0, 100, 100));
    EXPECT_TRUE(make("TQBlurEdgesFilter", {})->outputImage().isNull());

    const FilterPtr t = make("TQTransparencyFilter", img);
    EXPECT_TRUE(t->outputImage().isNull()); // no alpha
    EXPECT_TRUE(t->setValue("inputAlpha", 0.5));
    const Pixel p = pixelAt(t->outputImage(), 10, 10);
    EXPECT_NEAR(p[3], 0.5f, 1e-6);
    // The colour is scaled along with the alpha, as premultiplied pixels need: 0.6 * 0.5 = 0.3.
    EXPECT_NEAR(p[2], 0.3f, 1e-6);
    // A string is refused for a numeric input, and setValue tells so by returning false.
    EXPECT_FALSE(t->setValue("inputAlpha", QString("half")));
}
