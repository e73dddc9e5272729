/*
 * Checks how the filter catalogue finds, caches and hands out default images, shared filters,
 * descriptors and icons. Most tests build a small bundle folder on disk, point a catalogue at it
 * and compare the paths or images that come back; others use the process-wide catalogue or the
 * real resources. Test filters are registered by name first, because the catalogue looks filters
 * up by that name. A recurring question is whether two calls give the very same object, not just
 * an equal one, since that shows the cache at work. The last test puts the same questions to one
 * catalogue from eight threads at once.
 */
#include "Classes/model/TQFilterCatalogue.h"
#include "Classes/model/TQFilterInfo.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Imaging/Context.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>

using namespace tq;

namespace {

// Both directories come from compile definitions that must be string literals, since they are
// joined to the rest of the path by literal concatenation.
const QString kResources = QStringLiteral(SCENIRA_SOURCE_DIR "/Resources");
const QString kPlugIns = QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/PlugIns");

// A bundle folder holding copies of some of the real resources under the given names.
class FixtureBundle {
public:
    using Files = QList<QPair<QString, QString>>;
    // The folder is filled once, here. A copy that fails is not reported at this point; it shows
    // up later as a path or image that the test does not find.
    explicit FixtureBundle(const Files &files = {})
    {
        // QFile::copy does not create missing directories, so the Resources folder has to exist
        // before the loop.
        QDir().mkpath(myDir.filePath(QStringLiteral("Resources")));
        for (const auto &[source, name] : files)
            QFile::copy(kResources + QLatin1Char('/') + source, myDir.filePath(QStringLiteral("Resources/") + name));
    }
    // The bundle gets the parent of the Resources folder, not the folder itself. It refers to
    // files that vanish with this fixture, so the fixture must outlive the catalogue's reads.
    Bundle bundle() const { return Bundle(myDir.path(), QStringLiteral("org.scenira.test")); }
    QString resource(const QString &name) const { return myDir.filePath(QStringLiteral("Resources/") + name); }

private:
    // Deletes the folder and the copies when the fixture is destroyed.
    QTemporaryDir myDir;
};

// Registers a filter whose output is simply its first image input. That is enough for the lookup
// tests, which care about the names and order of the inputs and not about pixels.
void registerImageFilter(const QString &name, const QStringList &imageKeys)
{
    FilterBuilder b(name, name, {kCICategoryStillImage});
    for (const QString &key : imageKeys)
        b.image(key);
    // Copied into the lambda by value, because the registered output function runs long after this
    // call has returned. An empty key list gives an empty string here instead of an out-of-range
    // access.
    const QString first = imageKeys.value(0);
    b.output([first](const Filter &f) { return f.imageValue(first); });
}

} // namespace

TEST(FilterCatalogue, DefaultImagesAreHandedOutInInputOrder)
{
    // The order of the keys is what the test is about: numbered defaults are dealt out along this
    // order, so moving a key changes which image it gets.
    registerImageFilter(QStringLiteral("TQTestThreeImages"), {"inputImage", "inputTargetImage", "inputMaskImage"});
    registerImageFilter(QStringLiteral("TQTestPreferred"), {"inputBackgroundImage", "inputImage", "inputTargetImage"});

    FixtureBundle fixture({{"CIFilter_inputImage_0.png", "CIFilter_inputImage_0.png"},
                           {"CIFilter_inputImage_1.png", "CIFilter_inputImage_1.png"},
                           {"CIFilter_inputImage_0.png", "CIFilter_inputImage_3.png"}, // after a gap: never read
                           {"CIFilter_inputMaskImage.png", "TQTestPreferred_inputImage.png"},
                           {"CIFilter_inputMaskImage.png", "CIFilter_inputTargetImage.png"}});
    TQFilterCatalogue catalogue(fixture.bundle());
    const QString image0 = fixture.resource("CIFilter_inputImage_0.png");
    const QString image1 = fixture.resource("CIFilter_inputImage_1.png");
    EXPECT_EQ(catalogue.defaultInputImagePaths(), (QStringList{image0, image1}));

    // No resources of its own: the numbered images in order, nothing for the third input.
    // (inputTargetImage has a key resource, which wins over the numbered default.)
    FilterPtr three = Filter::filterWithName(QStringLiteral("TQTestThreeImages"));
    // Trace for the three inputs: inputImage takes number 0, inputTargetImage finds its key
    // resource and takes no number, and so inputMaskImage gets number 1, although it is the third
    // input.
    EXPECT_EQ(catalogue.defaultImagePathForKey(*three, "inputImage"), image0);
    EXPECT_EQ(catalogue.defaultImagePathForKey(*three, "inputTargetImage"), fixture.resource("CIFilter_inputTargetImage.png"));
    EXPECT_EQ(catalogue.defaultImagePathForKey(*three, "inputMaskImage"), image1);

    // The filter's own resource beats the key's, which beats the numbered ones; inputs that
    // find their own resource do not use up a numbered default.
    FilterPtr preferred = Filter::filterWithName(QStringLiteral("TQTestPreferred"));
    // The background input comes first and has no resource under its own name or the filter's, so
    // it takes number 0. The next two are served by named resources.
    EXPECT_EQ(catalogue.defaultImagePathForKey(*preferred, "inputBackgroundImage"), image0);
    EXPECT_EQ(catalogue.defaultImagePathForKey(*preferred, "inputImage"), fixture.resource("TQTestPreferred_inputImage.png"));
    EXPECT_EQ(catalogue.defaultImagePathForKey(*preferred, "inputTargetImage"), fixture.resource("CIFilter_inputTargetImage.png"));
    // A key that the filter does not have gives an empty path, not the next free numbered image.
    EXPECT_TRUE(catalogue.defaultImagePathForKey(*preferred, "inputNothing").isEmpty());

    // Only two numbered images and no key resources: the third input stays empty.
    FixtureBundle two({{"CIFilter_inputImage_0.png", "CIFilter_inputImage_0.png"}, {"CIFilter_inputImage_1.png", "CIFilter_inputImage_1.png"}});
    TQFilterCatalogue plain(two.bundle());
    const ConstFilterPtr shared = plain.sharedFilterWithName(QStringLiteral("TQTestThreeImages"));
    ASSERT_TRUE(shared);
    // The shared filter arrives with its default images already set as input values; 320 x 240 is
    // the size of the numbered image 0.
    EXPECT_EQ(shared->imageValue("inputImage").extent(), Rect(0, 0, 320, 240));
    EXPECT_TRUE(shared->imageValue("inputTargetImage"));
    // With two numbered images and three inputs nothing is left for the last one. It stays without
    // a value instead of reusing an earlier image.
    EXPECT_FALSE(shared->hasValue("inputMaskImage"));
    EXPECT_EQ(plain.defaultImagePathForKey(*shared, "inputTargetImage"), two.resource("CIFilter_inputImage_1.png"));
}

TEST(FilterCatalogue, UnreadableDefaultImagesAreLoggedAndTriedAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.png");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    // Closing flushes the bytes, so the catalogue reads the complete broken file and not an empty
    // one.
    f.close();
    TQFilterCatalogue catalogue(Bundle(dir.path(), {}));
    QStringList lines;
    // The handler holds a reference to the local list, so the previous handler must be back in
    // place before the list goes out of scope.
    const LogHandler old = setLogHandler([&](const QString &line) { lines << line; });
    EXPECT_FALSE(catalogue.defaultImageForPath(path));
    // An empty path means that there is no default image, which is an ordinary result. It logs
    // nothing, so the list compared below has exactly one line.
    EXPECT_FALSE(catalogue.defaultImageForPath(QString()));
    setLogHandler(old);
    EXPECT_EQ(lines, QStringList{QStringLiteral("Internal error: Could not load image resource %1").arg(path)});

    // QFile::copy refuses to overwrite, so the broken file has to go before the good one can take
    // its path.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(kResources + "/CIFilter_inputImage_0.png", path));
    // The same path now loads, which shows that the earlier failure was not remembered. The
    // success is: the next call returns the same recipe.
    const Image loaded = catalogue.defaultImageForPath(path);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(catalogue.defaultImageForPath(path).isSameRecipe(loaded));
}

TEST(FilterCatalogue, SharedFiltersAndDescriptors)
{
    TQFilterCatalogue &catalogue = TQFilterCatalogue::shared();
    // Shared filters are const in their type: whoever must change one works on a clone.
    static_assert(std::is_same_v<decltype(catalogue.sharedFilterWithName({})), ConstFilterPtr>);
    static_assert(std::is_same_v<decltype(tqSharedFilterWithName({})), ConstFilterPtr>);
    const ConstFilterPtr blur = tqSharedFilterWithName("CIGaussianBlur");
    ASSERT_TRUE(blur);
    // Compares pointers: a second request must give the same object, not a fresh filter with equal
    // values.
    EXPECT_EQ(tqSharedFilterWithName("CIGaussianBlur"), blur);
    EXPECT_EQ(blur->numberValue("inputRadius"), 10.0);
    // The order matters for the check after it: a lookup that fails must not stop a filter
    // registered later from being found.
    EXPECT_FALSE(tqSharedFilterWithName("CINoSuchFilter"));
    registerImageFilter("CINoSuchFilterYet", {"inputImage"});
    EXPECT_TRUE(tqSharedFilterWithName("CINoSuchFilterYet")); // not cached as missing

    EXPECT_EQ(tqImageInputKeys(*tqSharedFilterWithName("CIDissolveTransition")), (QStringList{"inputImage", "inputTargetImage"}));
    // A blur needs an image to work on, so it cannot start an effects stack. The generator needs
    // none, and the transition qualifies although it has two image inputs.
    EXPECT_FALSE(tqCanBeEffectsStackRoot(*blur));
    EXPECT_TRUE(tqCanBeEffectsStackRoot(*tqSharedFilterWithName("CICheckerboardGenerator")));
    EXPECT_TRUE(tqCanBeEffectsStackRoot(*tqSharedFilterWithName("CIDissolveTransition")));
    EXPECT_TRUE(tqFilterCategories(*blur).contains(kCICategoryBlur));

    TQFilterInfo *info = TQFilterInfo::filterInfoWithName("CIGaussianBlur");
    // Descriptors are kept by name, so callers may compare and hold the pointer.
    EXPECT_EQ(TQFilterInfo::filterInfoWithName("CIGaussianBlur"), info);
    EXPECT_EQ(info->name(), "CIGaussianBlur");
    EXPECT_EQ(info->localizedName(), Filter::localizedNameForFilterName("CIGaussianBlur"));
    EXPECT_FALSE(info->filterDescription().isEmpty());
    EXPECT_EQ(info->objectForKey("Rating"), QVariant(0));
    EXPECT_EQ(info->objectForKey("ImagePath"), QVariant("CIFilter/CIGaussianBlur"));
    EXPECT_EQ(info->objectForKey("Caption"), QVariant(info->localizedName()));
    EXPECT_EQ(info->objectForKey("name"), QVariant("CIGaussianBlur"));
    // Unknown keys give an invalid variant instead of throwing, and so does "Keywords", for which
    // this descriptor has no value.
    EXPECT_FALSE(info->objectForKey("noSuchMethod").isValid());
    EXPECT_FALSE(info->objectForKey("Keywords").isValid());
    EXPECT_EQ(info->imageRepresentationType(), IKImageBrowserNSImageRepresentationType);
    EXPECT_EQ(info->imageUID(), "CIGaussianBlur");
    EXPECT_THROW(TQFilterInfo::filterInfoWithName(QString()), Exception);

    // An unknown filter: a descriptor all the same, no icon, a description only from the file.
    FixtureBundle fixture(FixtureBundle::Files{{"filterDescriptions.xml", "filterDescriptions.xml"}});
    TQFilterCatalogue local(fixture.bundle());
    TQFilterInfo *unknown = local.filterInfoWithName("CIUnheardOf");
    EXPECT_TRUE(unknown->image().isNull());
    EXPECT_TRUE(unknown->filterDescription().isEmpty());
    EXPECT_FALSE(local.descriptionForFilterName("CISourceOverCompositing").isEmpty());
    // The comparison gives the sign of the order: "CIUnheardOf" sorts before "CIZzz", hence -1.
    const int before = unknown->compareLocalizedName(*local.filterInfoWithName("CIZzz"));
    EXPECT_EQ(before, -1);
    (void)catalogue;
}

TEST(FilterCatalogue, PlugInDescriptionsAreTranslatedThroughTheirBundle)
{
    // A filter that came from a bundle and carries the untranslated key of its description.
    const QString bundlePath = kPlugIns + "/TQBlurEdgesFilter.plugin";
    ASSERT_TRUE(QDir(bundlePath).exists());
    // Two filters that differ only in their description key: the bundle has a translation for the
    // first and none for the second, which must then show the key itself.
    for (const auto &[name, text] : {std::pair<QString, QString>{"TQTestPlugInTranslated", "TQBlurEdgesFilterDescription"},
                                     std::pair<QString, QString>{"TQTestPlugInUntranslated", "TQNoEntryDescription"}}) {
        // A fresh description for each pass, because the registration at the end of the loop body
        // moves it away.
        FilterDescription d;
        d.name = name;
        d.inputKeys = {"inputImage"};
        d.attributes = {{kCIAttributeFilterName, name}, {kCIAttributeDescription, text},
                        {"inputImage", QVariantMap{{kCIAttributeClass, "CIImage"}}}};
        // This path is what links the filter to the bundle whose translations are searched.
        d.plugInPath = bundlePath;
        d.make = [](const FilterDescriptionPtr &desc) {
            return std::make_shared<FunctionFilter>(desc, [](const Filter &f) { return f.imageValue("inputImage"); });
        };
        Filter::registerFilter(std::move(d));
    }
    EXPECT_EQ(TQFilterInfo::filterInfoWithName("TQTestPlugInTranslated")->filterDescription(), "Softens the edges of the picture.");
    EXPECT_EQ(TQFilterInfo::filterInfoWithName("TQTestPlugInUntranslated")->filterDescription(), "TQNoEntryDescription");
}

TEST(FilterCatalogue, TransitionIconsRenderAtHalfTimeWithoutTouchingTheSharedFilter)
{
    // Bundle expects the folder that contains Resources, so the suffix is cut off the path again.
    TQFilterCatalogue catalogue(Bundle(kResources.chopped(QStringLiteral("/Resources").size()), {}));
    const ConstFilterPtr dissolve = catalogue.sharedFilterWithName("CIDissolveTransition");
    ASSERT_TRUE(dissolve);
    // Read before any icon is made, so that the comparison below would notice a render that
    // changed the shared filter.
    const QVariant timeBefore = dissolve->value(kCIInputTimeKey);

    // This icon is not scaled. It shows the square from 0 to 256 of a 320 x 240 output, so the
    // last 64 columns fall outside it.
    const QImage icon = catalogue.cgIcon("CIDissolveTransition");
    ASSERT_EQ(icon.size(), QSize(256, 256));
    EXPECT_EQ(icon.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(dissolve->value(kCIInputTimeKey), timeBefore);

    // Rebuilds the expected picture on a clone. The shared filter is const and stays as it was,
    // while the clone can be set to the middle of the transition.
    const FilterPtr half = dissolve->clone();
    EXPECT_TRUE(half->setValue(kCIInputTimeKey, 0.5));
    const QImage expected = Context::shared().createQImage(half->outputImage(), Rect(0, 0, 256, 256));
    EXPECT_EQ(icon, expected);
    // The counter-check: at time 0 the picture must differ, otherwise the comparison above would
    // also pass for an icon that ignored the time.
    const FilterPtr start = dissolve->clone();
    EXPECT_TRUE(start->setValue(kCIInputTimeKey, 0.0));
    EXPECT_NE(icon, Context::shared().createQImage(start->outputImage(), Rect(0, 0, 256, 256)));

    // The scaled icon: the whole 320 x 240 output squeezed into the square, kept by name.
    const QImage scaled = catalogue.icon("CIDissolveTransition");
    EXPECT_EQ(scaled.size(), QSize(256, 256));
    EXPECT_EQ(catalogue.namedImage("CIDissolveTransition"), scaled);
    // Equal data pointers mean that both calls return the same cached pixels, which equal contents
    // alone would not show.
    EXPECT_EQ(catalogue.icon("CIDissolveTransition").constBits(), scaled.constBits());
    // A filter that needs an input it does not have gives no icon.
    FixtureBundle empty;
    // An empty bundle offers no default image, so the blur has no input and nothing can be
    // rendered.
    EXPECT_TRUE(TQFilterCatalogue(empty.bundle()).icon("CIGaussianBlur").isNull());
}

TEST(FilterCatalogue, ConcurrentIconRequestsAgree)
{
    // Fresh caches, many threads, the same few filters: every thread gets the same icons and
    // descriptions, and the shared filters keep their values.
    TQFilterCatalogue catalogue(Bundle(kResources.chopped(QStringLiteral("/Resources").size()), {}));
    const QStringList names{"CIDissolveTransition", "CISwipeTransition", "CICheckerboardGenerator", "CISepiaTone", "CIGaussianBlur"};
    constexpr int kThreads = 8;
    const qsizetype n = names.size();
    // All rows are sized before the threads start, and each thread writes to its own row, so the
    // results need no lock and no vector is resized while in use.
    std::vector<std::vector<QImage>> icons(kThreads, std::vector<QImage>(std::size_t(n)));
    std::vector<std::vector<QImage>> cgIcons = icons;
    std::vector<std::vector<QString>> descriptions(kThreads, std::vector<QString>(std::size_t(n)));
    // A starting gate: the threads wait until all eight are running, so that their first requests
    // really meet empty caches together.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            // Each thread walks the names in its own order, half of them descriptor first.
            for (qsizetype i = 0; i < n; ++i) {
                // Shifts the starting point by the thread number. With five names, thread 3 visits
                // 3, 4, 0, 1, 2, so different icons are requested at the same moment.
                const std::size_t k = std::size_t((i + t) % n);
                const QString &name = names.at(qsizetype(k));
                // Odd threads reach the icon through the descriptor first, so both ways into the
                // cache compete with each other.
                if (t % 2)
                    catalogue.filterInfoWithName(name)->image();
                icons[std::size_t(t)][k] = catalogue.icon(name);
                cgIcons[std::size_t(t)][k] = catalogue.cgIcon(name);
                descriptions[std::size_t(t)][k] = catalogue.filterInfoWithName(name)->filterDescription();
            }
        });
    }
    // Joining also makes the threads' writes visible here; the rows must not be read before this.
    for (std::thread &th : threads)
        th.join();
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(descriptions[std::size_t(t)], descriptions[0]);
        for (std::size_t i = 0; i < std::size_t(n); ++i) {
            // Stricter than comparing pixels: if two threads had each rendered and kept their own
            // icon, the contents would match but the addresses would not.
            EXPECT_EQ(icons[std::size_t(t)][i].constBits(), icons[0][i].constBits()) << names.at(qsizetype(i)).toStdString();
            EXPECT_EQ(cgIcons[std::size_t(t)][i].constBits(), cgIcons[0][i].constBits());
        }
    }
    for (std::size_t i = 0; i < std::size_t(n); ++i) {
        EXPECT_FALSE(icons[0][i].isNull()) << names.at(qsizetype(i)).toStdString();
        EXPECT_FALSE(cgIcons[0][i].isNull()) << names.at(qsizetype(i)).toStdString();
        // The descriptor hands out the catalogue's icon, not a second rendering of it.
        EXPECT_EQ(catalogue.filterInfoWithName(names.at(qsizetype(i)))->image().constBits(), icons[0][i].constBits());
    }
    // The value is asked for only when one is set. What must not be found is 0.5, the time used
    // for the icon, left behind in the shared filter.
    EXPECT_FALSE(catalogue.sharedFilterWithName("CIDissolveTransition")->hasValue(kCIInputTimeKey)
                 && catalogue.sharedFilterWithName("CIDissolveTransition")->numberValue(kCIInputTimeKey) == 0.5);
}
