/*
 * Exercises the media library browser: the registry, a page with its node tree and object view,
 * the folder-backed parser and the panel of tabs. Most tests register an in-memory parser and page
 * under the media type "fake", reload a page so that the parser builds its tree, then drive the
 * widgets and compare the outcome with three known fruits. Thumbnails arrive asynchronously, so
 * tests that need them show the page, wait for exposure and poll until none are pending.
 * Registrations and stored page settings outlast a single test, so tests that change settings
 * remove the stored key at their end.
 */
#include "KitTestSupport.h"
#include "PixelCheck.h"

#include "Platform/Base/BackgroundWork.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/LibraryBrowser.h"

#include <QApplication>
#include <QDrag>
#include <QStyleHints>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <atomic>

using namespace tq;

namespace {

// Two categories sharing one object; thumbnails are solid colours made on the worker.
class FakeParser : public LibraryParser {
public:
    FakeParser() : LibraryParser(QStringLiteral("fake")) {}
    // Atomic because worker threads write these while the test reads them from the main thread.
    std::atomic<int> thumbnailsMade{0};
    // The height is fixed at 16, so the default gives a square picture and 64 gives one of 4:1.
    std::atomic<int> thumbnailWidth{16};
    std::atomic<bool> madeOnMainThread{false};

    // Ignores the old node and builds new objects on every call, and leaves the error untouched.
    LibraryNodePtr nodeWithOldNode(const LibraryNodePtr &, Error *) override
    {
        auto make = [this](const QString &name) {
            auto object = std::make_shared<LibraryObject>();
            object->location = QStringLiteral("/tmp/") + name;
            object->name = name;
            object->parser = this;
            return object;
        };
        const auto apple = make(QStringLiteral("Apple")), banana = make(QStringLiteral("Banana")),
                   cherry = make(QStringLiteral("Cherry"));
        auto root = std::make_shared<LibraryNode>();
        root->name = QStringLiteral("Fruit");
        root->parser = this;
        root->objects = {apple, banana, cherry};
        auto red = std::make_shared<LibraryNode>();
        red->name = QStringLiteral("Red");
        red->parser = this;
        // Holds the same pointers as the root, not copies, so a thumbnail made for Apple through
        // one node serves the other too.
        red->objects = {apple, cherry};
        red->isLeaf = true;
        root->subnodes = {red};
        return root;
    }
    QImage thumbnailForObject(const LibraryObject &) override
    {
        if (QThread::currentThread() == qApp->thread())
            madeOnMainThread = true;
        ++thumbnailsMade;
        QImage image(thumbnailWidth.load(), 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        return image;
    }
};

// The media type matches the key used in registerFake, and the class name is the one under which
// page settings are registered and stored. The count formats have their "%d" replaced, giving "1
// fruit" or "3 fruits".
class FakePage : public LibraryPage {
public:
    QString mediaType() const override { return QStringLiteral("fake"); }
    QImage icon() const override { return {}; }
    QString displayName() const override { return QStringLiteral("Fake"); }
    QString objectCountFormatSingular() const override { return QStringLiteral("%d fruit"); }
    QString objectCountFormatPlural() const override { return QStringLiteral("%d fruits"); }
    QString pageClassName() const override { return QStringLiteral("FakePage"); }
};

std::shared_ptr<FakeParser> registerFake()
{
    auto parser = std::make_shared<FakeParser>();
    // The factory captures the shared pointer and returns the same parser each time, so the caller
    // can read the counters of the very instance the page uses and the registry keeps it alive.
    LibraryRegistry::registerParserClass(QStringLiteral("fake"), QStringLiteral("FakeParser"), [parser] { return parser; });
    LibraryRegistry::registerPageClass(QStringLiteral("fake"), [] { return new FakePage; });
    return parser;
}

// Polls for about five seconds at most (500 waits of 10 ms). qWait runs the event loop, which lets
// finished thumbnails be delivered to the page. A timeout is not reported here, so the caller's
// own expectations have to catch it.
void waitForThumbnails(const LibraryPage &page)
{
    for (int i = 0; i < 500 && page.pendingThumbnails() > 0; ++i)
        QTest::qWait(10);
}

} // namespace

TEST(LibraryBrowser, PageShowsTreeSearchesByNameAndCounts)
{
    registerFake();
    FakePage page;
    page.reload();
    // Fatal on failure, because the lines below index into the first root.
    ASSERT_EQ(page.rootNodes().size(), 1);
    EXPECT_EQ(page.nodeView()->topLevelItem(0)->text(0), QStringLiteral("Fruit"));
    EXPECT_EQ(page.nodeView()->topLevelItem(0)->child(0)->text(0), QStringLiteral("Red"));
    // Apple and Cherry also sit in the Red subnode but are not counted twice.
    EXPECT_EQ(page.countText(), QStringLiteral("3 fruits"));

    page.setSearchString(QStringLiteral("an"));  // case-insensitive, anywhere in the name
    ASSERT_EQ(page.arrangedObjects().size(), 1);
    EXPECT_EQ(page.arrangedObjects().first()->name, QStringLiteral("Banana"));
    EXPECT_EQ(page.countText(), QStringLiteral("1 fruit"));

    // The search is cleared first, so the count of 2 comes from the selected Red node alone.
    page.setSearchString({});
    page.nodeView()->setCurrentItem(page.nodeView()->topLevelItem(0)->child(0));
    EXPECT_EQ(page.countText(), QStringLiteral("2 fruits"));
    // The object shared by two nodes is one object.
    EXPECT_EQ(page.arrangedObjects().first(), page.rootNodes().first()->objects.first());
}

TEST(LibraryBrowser, ThumbnailsAreMadeOnWorkersWhenShown)
{
    auto parser = registerFake();
    FakePage page;
    page.resize(600, 800);  // every cell in view
    page.reload();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    waitForThumbnails(page);
    EXPECT_EQ(page.pendingThumbnails(), 0);
    // One per distinct object: three, although the tree refers to objects five times.
    EXPECT_EQ(parser->thumbnailsMade.load(), 3);
    EXPECT_FALSE(parser->madeOnMainThread.load());
    for (const auto &object : page.arrangedObjects())
        EXPECT_FALSE(object->imageRepresentation.isNull()) << object->name.toStdString();

    // Asked once: showing again makes no more.
    page.nodeView()->setCurrentItem(page.nodeView()->topLevelItem(0)->child(0));
    // A fixed wait, since nothing should become pending that could be polled; it gives an unwanted
    // request time to run and raise the counter.
    QTest::qWait(50);
    EXPECT_EQ(parser->thumbnailsMade.load(), 3);
}

TEST(LibraryBrowser, PageDestroyedWhileThumbnailsAreMadeIsSafe)
{
    registerFake();
    {
        // Allocated on the heap so that it can be deleted right after exposure, without first
        // waiting for its thumbnails.
        auto *page = new FakePage;
        page->resize(300, 400);
        page->reload();
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
        delete page;
    }
    // The order matters: the workers must finish before the event loop runs, so that whatever they
    // posted for the deleted page is handled within this test.
    background::queue(BackgroundWorkKind::Thumbnails).waitUntilAllOperationsAreFinished();
    QTest::qWait(20);  // deliveries for the gone page run and find nothing
}

TEST(LibraryBrowser, DragWritesFileNamesOfTheArrangedObjects)
{
    registerFake();
    FakePage page;
    page.reload();
    page.setSearchString(QStringLiteral("e"));  // Apple, Cherry
    Pasteboard pasteboard;
    // Indexes count within the filtered list, so 1 means Cherry here and not Banana.
    EXPECT_EQ(page.writeItemsAtIndexesToPasteboard({1, 7}, pasteboard), 1);  // an index past the end is skipped
    // Read back through a second pasteboard, as a drop target would; the data is declared first so
    // that it outlives that pasteboard.
    std::unique_ptr<QMimeData> data(pasteboard.takeMimeData());
    Pasteboard dropped(data.get());
    EXPECT_EQ(dropped.filenames(), QStringList{QStringLiteral("/tmp/Cherry")});
    Pasteboard empty;
    EXPECT_EQ(page.writeItemsAtIndexesToPasteboard({}, empty), 0);
}

TEST(LibraryBrowser, PageSettingsHaveRegisteredDefaultsAndAreKept)
{
    registerFake();
    LibraryPage::registerDefaultPageSettings(QStringLiteral("FakePage"), {{QStringLiteral("viewType"), 0}, {QStringLiteral("iconSize"), 0.5}});
    FakePage page;
    page.reload();
    EXPECT_EQ(page.pageSettings().value(QStringLiteral("iconSize")).toDouble(), 0.5);
    EXPECT_EQ(page.objectView()->viewMode(), QListView::IconMode);
    // The width at 0.5, kept to show that 1.0 gives larger icons.
    const int middle = page.objectView()->iconSize().width();

    page.setPageSetting(QStringLiteral("iconSize"), 1.0);
    EXPECT_GT(page.objectView()->iconSize().width(), middle);
    page.setPageSetting(QStringLiteral("viewType"), 1);
    EXPECT_EQ(page.objectView()->viewMode(), QListView::ListMode);

    // A second page of the same class must pick up the stored view type 1 rather than the
    // registered default 0.
    FakePage again;
    again.reload();
    EXPECT_EQ(again.pageSettings().value(QStringLiteral("viewType")).toInt(), 1);
    // Left in place, the stored list mode would override the defaults for later tests using
    // FakePage.
    UserDefaults::standard().removeObjectForKey(QStringLiteral("LibraryPageSettings FakePage"));
}

TEST(LibraryBrowser, FolderSourceListsFilesOfItsKindWithoutFollowingLinks)
{
    QTemporaryDir folder;
    QDir root(folder.path());
    root.mkpath(QStringLiteral("Trip/Day 1"));
    root.mkpath(QStringLiteral("Empty"));
    root.mkpath(QStringLiteral("a/b/c/d"));
    // The files are created empty, so their kind can only be told from their names.
    auto touch = [&](const QString &name) {
        QFile file(root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    touch(QStringLiteral("cat.png"));
    touch(QStringLiteral("notes.txt"));
    touch(QStringLiteral("Trip/Day 1/beach.jpg"));
    touch(QStringLiteral("a/b/c/d/deep.png"));   // below the depth limit
    // Holds an image reachable only through the link; following it would add a "linked" folder to
    // the result.
    QTemporaryDir outside;
    QFile::link(outside.path(), root.filePath(QStringLiteral("linked")));
    QFile(QDir(outside.path()).filePath(QStringLiteral("outside.png"))).open(QIODevice::WriteOnly);

    FolderLibraryParser parser(kLibraryImageMediaType, folder.path(), QStringLiteral("image/"));
    Error error;
    LibraryNodePtr node = parser.nodeWithOldNode(nullptr, &error);
    ASSERT_TRUE(node);
    ASSERT_EQ(node->objects.size(), 1);
    EXPECT_EQ(node->objects.first()->name, QStringLiteral("cat.png"));
    QStringList folders;
    // A std::function because the lambda calls itself. It records a folder before its children,
    // and leaves out the name of the root.
    std::function<void(const LibraryNodePtr &)> walk = [&](const LibraryNodePtr &n) {
        for (const auto &child : n->subnodes) {
            folders.append(child->name);
            walk(child);
        }
    };
    walk(node);
    // "Empty" is dropped for having no images, and so is the whole chain from "a", whose only
    // image lies too deep.
    EXPECT_EQ(folders, (QStringList{QStringLiteral("Trip"), QStringLiteral("Day 1")}));

    // A folder that does not exist still yields a node, just one without objects.
    FolderLibraryParser missing(kLibraryImageMediaType, folder.filePath(QStringLiteral("nope")), QStringLiteral("image/"));
    LibraryNodePtr none = missing.nodeWithOldNode(nullptr, &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->objects.isEmpty());
}

TEST(LibraryBrowser, PanelHasATabPerRegisteredPage)
{
    registerFake();
    LibraryRegistry::registerBuiltInPages();
    LibraryPanel panel;
    EXPECT_TRUE(panel.pageForMediaType(QStringLiteral("fake")));
    EXPECT_TRUE(panel.pageForMediaType(kLibraryImageMediaType));
    EXPECT_TRUE(panel.pageForMediaType(kLibraryMovieMediaType));
    EXPECT_TRUE(panel.pageForMediaType(kLibrarySoundMediaType));
    // Compared with the registry rather than a fixed number, since registrations from other tests
    // remain.
    EXPECT_EQ(panel.tabs()->count(), LibraryRegistry::mediaTypes().size());
}

// A press on a cell and a move past the drag distance start a real drag from the page, carrying
// what the page writes for the pressed object.
TEST(LibraryBrowser, PressAndMoveOnACellStartsADragWithThePagesData)
{
    registerFake();
    FakePage page;
    page.resize(300, 400);
    page.reload();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    waitForThumbnails(page);

    std::unique_ptr<QMimeData> dragged;
    QObject *dragSource = nullptr;
    // The formats are copied one by one because the QDrag owns its mime data, which goes away with
    // it.
    LibraryPage::dragStarterForTests() = [&](QDrag *drag) {
        dragSource = drag->source();
        dragged.reset(new QMimeData);
        for (const QString &format : drag->mimeData()->formats())
            dragged->setData(format, drag->mimeData()->data(format));
    };
    QWidget *viewport = page.objectView()->viewport();
    // With no search set, row 1 is Banana.
    const QPoint start = page.objectView()->visualRect(page.objectView()->model()->index(1, 0)).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    const int distance = QApplication::styleHints()->startDragDistance();
    for (int step = 1; step <= 3; ++step) {
        // Built by hand so that the event reports the left button as held. With a drag distance of
        // 10, the moves end 10, 20 and 30 pixels to the right of the press.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(step * distance, step)), viewport->mapToGlobal(QPointF(start)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start + QPoint(3 * distance, 3));
    // The hook refers to locals of this test, so it is cleared before the assertion below can
    // return early.
    LibraryPage::dragStarterForTests() = nullptr;

    ASSERT_TRUE(dragged) << "no drag started";
    EXPECT_EQ(dragSource, page.objectView());
    EXPECT_EQ(Pasteboard(dragged.get()).filenames(), QStringList{QStringLiteral("/tmp/Banana")});
}

// Each cell is a square of the slider's size holding the picture at its aspect ratio, with the
// name under it; the slider makes cells smaller as well as larger.
TEST(LibraryBrowser, CellsShowThePictureAtItsAspectInASquareOfTheSlidersSizeWithTheName)
{
    auto parser = registerFake();
    // Set before the page is shown, because a thumbnail is made once and then kept.
    parser->thumbnailWidth = 64;  // four times as wide as high
    LibraryPage::registerDefaultPageSettings(QStringLiteral("FakePage"), {{QStringLiteral("viewType"), 0}, {QStringLiteral("iconSize"), 0.5}});
    FakePage page;
    page.resize(500, 600);
    page.reload();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    waitForThumbnails(page);

    // Applies a slider setting, checks the first cell against the expected side in pixels, and
    // returns the cell's size so that two settings can be compared.
    const auto check = [&](double setting, int side) {
        page.setPageSetting(QStringLiteral("iconSize"), setting);
        QTest::qWait(20);
        QListView *view = page.objectView();
        EXPECT_EQ(view->iconSize(), QSize(side, side));
        const QRect cell = view->visualRect(view->model()->index(0, 0));
        EXPECT_GE(cell.width(), side);
        EXPECT_GT(cell.height(), side) << "room for the name under the picture";
        const QImage shot = view->viewport()->grab().toImage();
        // The square starts 4 pixels below the top of the cell and is centred across it, so for a
        // side of 192 the middle lies 100 pixels down.
        const QPoint centre(cell.left() + cell.width() / 2, cell.top() + 4 + side / 2);
        // For a side of 192 the picture is 192 by 48, so half its height is 24; for 32 it is 32 by
        // 8, and half is 4.
        const int bandHalf = side / 8;  // the 4:1 picture fills a quarter of the square's height
        const std::array<int, 4> red{255, 0, 0, 255};
        // Probes the middle, then points 2 pixels inside the left and top edges, which shows that
        // the picture spans the full width and its expected height.
        EXPECT_TRUE(test::pixelsMatch(shot, {{centre.x(), centre.y(), red},
                                             {centre.x() - side / 2 + 2, centre.y(), red},
                                             {centre.x(), centre.y() - bandHalf + 2, red}},
                                      40, QStringLiteral("library-cell-inside")));
        // Three pixels above the picture must not be red; a picture stretched to fill the square
        // would be red there.
        const auto above = test::rgbaAt(shot, centre.x(), centre.y() - bandHalf - 3);
        EXPECT_FALSE(above[0] > 200 && above[1] < 60) << "the picture is squashed or stretched at side " << side;
        // The name is written under the square: some dark pixels there.
        int dark = 0;
        for (int y = cell.top() + 4 + side; y < cell.bottom(); ++y)
            for (int x = cell.left(); x < cell.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 128)
                    ++dark;
        EXPECT_GT(dark, 3) << "no name under the picture at side " << side;
        return cell.size();
    };
    // The two ends of the slider: 1.0 gives 192 pixels and 0.0 gives 32.
    const QSize large = check(1.0, 192);
    const QSize small = check(0.0, 32);
    EXPECT_LT(small.width(), large.width());
    EXPECT_LT(small.height(), large.height());
    UserDefaults::standard().removeObjectForKey(QStringLiteral("LibraryPageSettings FakePage"));
}

TEST(LibraryBrowser, EveryTabOfThePanelIsShownWhole)
{
    registerFake();
    LibraryRegistry::registerBuiltInPages();
    LibraryPanel panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTabBar *bar = panel.tabs()->tabBar();
    // Tab rectangles are in the bar's own coordinates, so a tab that is scrolled away or clipped
    // reaches outside the bar's rectangle.
    for (int i = 0; i < bar->count(); ++i)
        EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << "tab " << i << " is cut off";
}
