/*
 * Checks what the library's filter, image and transition pages list, how they word their counts
 * and what they put on a pasteboard, and follows a generator from the page to a graphic in the
 * scene. Most tests first register a small set of filters of their own, so that the expected names
 * are known whatever else is installed. The drag tests share one path: reload the page, narrow it
 * with a search string, write rows by index to a Pasteboard, then take its QMimeData and read that
 * as the receiving side would.
 */
#include "Classes/app/TQLibraryPages.h"

#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/ModelTestSupport.h"

#include "Platform/Base/Log.h"
#include "Platform/Imaging/Filter.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace tq;

namespace {

const QString kBlurAndDistort = QStringLiteral("TestBlurAndDistort");
const QString kWithTransform = QStringLiteral("TestWithTransform");
const QString kWithoutClass = QStringLiteral("TestWithoutClass");
const QString kGeneratorA = QStringLiteral("TestGeneratorA");
const QString kGeneratorB = QStringLiteral("TestGeneratorB");
const QString kGeneratorC = QStringLiteral("TestGeneratorC");

// Several tests call this in one process, so the static flag makes the later calls return at once
// and the filters are registered a single time.
void registerTestFilters()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // These filters are listed and dragged by name but not rendered here, so an empty image will
    // do as their output.
    auto none = [](const Filter &) { return Image(); };
    FilterBuilder(kBlurAndDistort, QStringLiteral("Blur And Distort"), {kCICategoryBlur, kCICategoryDistortionEffect})
        .image(kCIInputImageKey).number(QStringLiteral("inputRadius"), 1, 0, 10).output(none);
    // The transform input is what sets this filter apart from the one above: the blur category is
    // expected to leave it out.
    FilterBuilder(kWithTransform, QStringLiteral("With Transform"), {kCICategoryBlur})
        .image(kCIInputImageKey).transform(QStringLiteral("inputTransform"), AffineTransform()).output(none);
    FilterBuilder(kWithoutClass, QStringLiteral("Without Class"), {kCICategoryBlur})
        .image(kCIInputImageKey).number(QStringLiteral("inputAmount"), 1, 0, 2).attribute(kCIAttributeClass, QString()).output(none);
    // Nothing in its inputs sets this filter apart, so its absence from the page has to come from
    // something other than the input checks.
    FilterBuilder(QStringLiteral("FCThresholdFilter"), QStringLiteral("Threshold"), {kCICategoryColorEffect})
        .image(kCIInputImageKey).output(none);
    for (const QString &name : {kGeneratorA, kGeneratorB, kGeneratorC})
        FilterBuilder(name, name, {kCICategoryGenerator}).output(none);
}

// Looks at the direct children alone and returns null when none matches, so callers assert the
// result before they use it.
LibraryNodePtr childNamed(const LibraryNodePtr &root, const QString &identifier)
{
    for (const auto &node : root->subnodes)
        if (node->identifier == identifier)
            return node;
    return nullptr;
}

// Keeps order and duplicates, which lets a test count how often a filter is listed. For a filter
// object the location is the filter's name.
QStringList locations(const QList<LibraryObjectPtr> &objects)
{
    QStringList names;
    for (const auto &object : objects)
        names.append(object->location);
    return names;
}

} // namespace

TEST(LibraryPages, FilterPageListsCategoriesAndLeavesOutWhatCannotBeOffered)
{
    registerTestFilters();
    TQFiltersParser parser;
    EXPECT_EQ(parser.supportedCategories().size(), 11);
    // Of the 11 categories, mid(9) leaves those at indexes 9 and 10, so the application's own two
    // have to come last and in this order.
    EXPECT_EQ(parser.supportedCategories().mid(9), (QStringList{kTQCategoryFeldmoor, kTQCategoryTransparency}));

    QStringList warnings;
    const LogHandler previous = setLogHandler([&](const QString &line) { warnings.append(line); });
    Error error;
    const LibraryNodePtr root = parser.nodeWithOldNode(nullptr, &error);
    // The handler writes to the local warnings list by reference, so the earlier one goes back
    // before the first ASSERT could leave the test and destroy that list.
    setLogHandler(previous);

    ASSERT_TRUE(root);
    EXPECT_EQ(root->identifier, QStringLiteral("FilterRoot"));
    EXPECT_EQ(root->name, QStringLiteral("Image Units"));
    // Every supported category gets a node, with filters or without.
    EXPECT_EQ(root->subnodes.size(), 11);
    const LibraryNodePtr blur = childNamed(root, kCICategoryBlur), distortion = childNamed(root, kCICategoryDistortionEffect);
    ASSERT_TRUE(blur && distortion);
    EXPECT_TRUE(childNamed(root, kTQCategoryFeldmoor));

    const QStringList blurNames = locations(blur->objects);
    EXPECT_TRUE(blurNames.contains(kBlurAndDistort));
    EXPECT_FALSE(blurNames.contains(kWithTransform));
    EXPECT_FALSE(blurNames.contains(kWithoutClass));
    EXPECT_TRUE(warnings.join('\n').contains(QStringLiteral("Attribute class is nil for [TestWithoutClass inputAmount]")));
    EXPECT_FALSE(locations(root->objects).contains(QStringLiteral("FCThresholdFilter")));

    // One object per filter, under both its categories and once among the root's.
    const auto inBlur = blur->objects[blurNames.indexOf(kBlurAndDistort)];
    EXPECT_TRUE(distortion->objects.contains(inBlur));
    // The filter sits in two categories, so a root list made by simply joining its children would
    // hold it twice.
    EXPECT_EQ(locations(root->objects).count(kBlurAndDistort), 1);
    EXPECT_EQ(inBlur->name, QStringLiteral("Blur And Distort"));

    // Sorted by name, case-insensitively.
    for (int i = 1; i < root->objects.size(); ++i)
        EXPECT_LE(root->objects[i - 1]->name.compare(root->objects[i]->name, Qt::CaseInsensitive), 0);
}

TEST(LibraryPages, GeneratorsOnTheImagePageDragAsFilterNames)
{
    registerTestFilters();
    TQRegisterLibraryPages();
    std::unique_ptr<LibraryPage> page(LibraryRegistry::makePage(kLibraryImageMediaType));
    ASSERT_TRUE(page);
    page->reload();
    LibraryNodePtr generators;
    for (const auto &root : page->rootNodes())
        if (root->identifier == QStringLiteral("FilterRoot"))
            generators = root;
    ASSERT_TRUE(generators);
    EXPECT_EQ(generators->groupType, 0);
    page->setCurrentNode(generators);
    // The three test generators share this prefix, which cuts the page down to them; the indexes 0
    // to 2 written below count within this searched list.
    page->setSearchString(QStringLiteral("TestGenerator"));
    ASSERT_EQ(page->arrangedObjects().size(), 3);

    Pasteboard pasteboard;
    EXPECT_EQ(page->writeItemsAtIndexesToPasteboard({0, 1, 2}, pasteboard), 3);
    // The unique_ptr owns the data from here on. The second pasteboard reads from the same object
    // and is declared after it, so it is destroyed first.
    std::unique_ptr<QMimeData> data(pasteboard.takeMimeData());
    Pasteboard dropped(data.get());
    EXPECT_EQ(dropped.stringListForType(TQFilterNamesPboardType), (QStringList{kGeneratorA, kGeneratorB, kGeneratorC}));
    EXPECT_TRUE(dropped.filenames().isEmpty());
}

TEST(LibraryPages, FilterAndTransitionPagesDragNamesAndCountInTheirWords)
{
    registerTestFilters();
    TQRegisterLibraryPages();
    TQFilterViewController filters;
    filters.reload();
    EXPECT_FALSE(filters.writesLocalFilesToPasteboard());
    EXPECT_EQ(filters.pageSettings(), (QVariantMap{{QStringLiteral("viewType"), 0}, {QStringLiteral("iconSize"), 0.5}}));
    filters.setSearchString(QStringLiteral("Blur And Distort"));
    EXPECT_EQ(filters.countText(), QStringLiteral("1 filter"));
    Pasteboard pasteboard;
    EXPECT_EQ(filters.writeItemsAtIndexesToPasteboard({0}, pasteboard), 1);
    std::unique_ptr<QMimeData> data(pasteboard.takeMimeData());
    EXPECT_EQ(Pasteboard(data.get()).stringListForType(TQFilterNamesPboardType), QStringList{kBlurAndDistort});

    TQTransitionsViewController transitions;
    transitions.reload();
    EXPECT_EQ(transitions.mediaType(), kTQTransitionMediaType);
    EXPECT_EQ(transitions.pageSettings(), (QVariantMap{{QStringLiteral("viewType"), 0}, {QStringLiteral("iconSize"), 0.5}}));
    ASSERT_EQ(transitions.rootNodes().size(), 1);
    EXPECT_EQ(transitions.rootNodes().first()->subnodes.size(), 1);
    EXPECT_EQ(transitions.rootNodes().first()->subnodes.first()->identifier, kCICategoryTransition);
    // The number of transitions depends on what is registered, so the test reads it and picks the
    // wording to match: 1 takes the singular, while 0 or 2 takes the plural.
    const int count = int(transitions.arrangedObjects().size());
    EXPECT_EQ(transitions.countText(), LibraryPage::formatCount(count == 1 ? QStringLiteral("%d transition") : QStringLiteral("%d transitions"), count));
}

TEST(LibraryPages, AFilterDraggedFromTheLibraryOntoTheCanvasBecomesItsGraphic)
{
    TQRegisterLibraryPages();
    test::ModelDocument doc;
    doc.scene()->setWidth(200);
    doc.scene()->setHeight(100);
    // As large as the scene, so the drop at (20, 20) falls inside it. Declared after doc, the
    // canvas is also destroyed before the scene it points to.
    TQCanvas canvas(Rect(0, 0, 200, 100));
    canvas.setScene(doc.scene());
    canvas.setup();

    std::unique_ptr<LibraryPage> images(LibraryRegistry::makePage(kLibraryImageMediaType));
    images->reload();
    for (const auto &root : images->rootNodes())
        if (root->identifier == QStringLiteral("FilterRoot"))
            images->setCurrentNode(root);
    images->setSearchString(QStringLiteral("Checkerboard"));
    ASSERT_FALSE(images->arrangedObjects().isEmpty());
    Pasteboard pasteboard;
    ASSERT_EQ(images->writeItemsAtIndexesToPasteboard({0}, pasteboard), 1);
    std::unique_ptr<QMimeData> data(pasteboard.takeMimeData());

    // A drop follows an accepted enter, as in a real drag, and both events point to the same data,
    // which has to outlive them. sendEvent() delivers at once, so the events can live on the
    // stack.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &drop);
    ASSERT_TRUE(drop.isAccepted());
    const auto tracks = doc.scene()->sortedGraphicTracks();
    ASSERT_EQ(tracks.size(), 1u);
    const auto graphics = qobject_cast<TQGraphicsTrack *>(tracks.front())->graphicsSortedByTime();
    ASSERT_EQ(graphics.size(), 1u);
    auto *filter = qobject_cast<TQImageFilter *>(graphics.front());
    ASSERT_TRUE(filter);
    // The search used a word of the displayed name, while the graphic has to store the full filter
    // name.
    EXPECT_EQ(filter->filterName(), QStringLiteral("CICheckerboardGenerator"));
    canvas.cleanUp();
}
