// The image browser: items from a data source, selection notices, clicks, scrolling, fonts.
#include "Platform/Kit/Events.h"
#include "Platform/Kit/ImageBrowserView.h"

#include <QTest>
#include <gtest/gtest.h>

namespace tq {
namespace {

// `count` swatches named "Item i"; the delegate side writes down what it heard.
class Swatches : public ImageBrowserDataSource, public ImageBrowserDelegate {
public:
    int count = 6;
    std::vector<QList<int>> notices; // the selection at each notice
    std::vector<int> doubleClicks;
    int backgroundRightClicks = 0;

    int numberOfItemsInImageBrowser(ImageBrowserView &) override { return count; }
    ImageBrowserItem imageBrowserItemAtIndex(ImageBrowserView &, int i) override
    {
        QImage image(32, 24, QImage::Format_RGB32);
        // Each item's hue is 40 degrees on from the last, so neighbours differ; the hues repeat
        // after nine items.
        image.fill(QColor::fromHsv(i * 40 % 360, 200, 200));
        return {QStringLiteral("id%1").arg(i), image, QStringLiteral("Item %1").arg(i), QStringLiteral("Sub %1").arg(i)};
    }
    // Asks the browser for its selection at the moment of the notice, so a notice sent before the
    // change took effect would record the old one.
    void imageBrowserSelectionDidChange(ImageBrowserView &b) override { notices.push_back(b.selectionIndexes()); }
    void imageBrowserCellWasDoubleClickedAtIndex(ImageBrowserView &, int i) override { doubleClicks.push_back(i); }
    void imageBrowserBackgroundWasRightClickedWithEvent(ImageBrowserView &, const MouseEvent &) override { ++backgroundRightClicks; }
};

// The browser is given the address of swatches. Members are destroyed in reverse order, so
// swatches must stay declared first in order to outlive it.
struct BrowserFixture {
    Swatches swatches;
    ImageBrowserView browser;

    explicit BrowserFixture(int count = 6, QSize size = QSize(400, 300))
    {
        // Set before the data source is connected, so that the browser finds the right number from
        // the start.
        swatches.count = count;
        browser.setDelegate(&swatches);
        browser.setDataSource(&swatches);
        browser.resize(size);
        browser.show();
        // EXPECT and not ASSERT, since a constructor cannot use the early return that ASSERT
        // makes.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&browser));
    }
    QPoint cellCentre(int i) const { return browser.itemFrameAtIndex(i).center(); }
    // Near the bottom right corner, which is only empty while the items leave it free, as six do
    // in the default size.
    QPoint emptySpace() const { return QPoint(browser.viewport()->width() - 5, browser.viewport()->height() - 5); }
};

TEST(ImageBrowserView, SelectionsOfNoneOneOrSeveralAreAnnounced)
{
    BrowserFixture f;
    ASSERT_EQ(f.browser.numberOfItems(), 6);
    EXPECT_EQ(f.browser.itemAtIndex(2).identifier, "id2");
    EXPECT_EQ(f.browser.indexOfItemAtPoint(f.emptySpace()), -1);
    // The cells are drawn in the viewport and receive their clicks there, so the mouse events are
    // sent to it and not to the browser.
    QWidget *cells = f.browser.viewport();

    // Each step starts from the selection the one before it left, so the order of the table
    // matters.
    struct Step {
        const char *what;
        std::function<void()> act;
        QList<int> selection;
    };
    // Shift runs from the item clicked before, 1, to 4. Setting {5, 0, 99} gives {0, 5}: the
    // indexes come back in order, and 99 is dropped because there are only six items. Extending by
    // 2 keeps both.
    const Step steps[] = {
        {"a click selects one", [&] { QTest::mouseClick(cells, Qt::LeftButton, {}, f.cellCentre(1)); }, {1}},
        {"Shift extends", [&] { QTest::mouseClick(cells, Qt::LeftButton, Qt::ShiftModifier, f.cellCentre(4)); }, {1, 2, 3, 4}},
        {"Ctrl takes one out", [&] { QTest::mouseClick(cells, Qt::LeftButton, Qt::ControlModifier, f.cellCentre(3)); }, {1, 2, 4}},
        {"empty space clears", [&] { QTest::mouseClick(cells, Qt::LeftButton, {}, f.emptySpace()); }, {}},
        {"code selects too", [&] { f.browser.setSelectionIndexes({5, 0, 99}); }, {0, 5}},
        {"code extends", [&] { f.browser.setSelectionIndexes({2}, true); }, {0, 2, 5}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // Emptied before the step acts, so the last notice is sure to come from this step.
        f.swatches.notices.clear();
        s.act();
        EXPECT_EQ(f.browser.selectionIndexes(), s.selection);
        ASSERT_FALSE(f.swatches.notices.empty()) << "every change is announced";
        EXPECT_EQ(f.swatches.notices.back(), s.selection);
    }

    // One at most when multiple selection is off.
    f.browser.setAllowsMultipleSelection(false);
    // The first index is kept and the rest are dropped.
    f.browser.setSelectionIndexes({1, 2});
    EXPECT_EQ(f.browser.selectionIndexes(), QList<int>{1});
    // Ctrl would otherwise add item 3 to item 1; with multiple selection off it replaces it.
    QTest::mouseClick(cells, Qt::LeftButton, Qt::ControlModifier, f.cellCentre(3));
    EXPECT_EQ(f.browser.selectionIndexes(), QList<int>{3});
}

TEST(ImageBrowserView, DoubleClicksOnCellsAndRightClicksOnTheBackgroundReachTheDelegate)
{
    BrowserFixture f;
    QWidget *cells = f.browser.viewport();
    QTest::mouseDClick(cells, Qt::LeftButton, {}, f.cellCentre(2));
    EXPECT_EQ(f.swatches.doubleClicks, std::vector<int>{2});
    QTest::mouseDClick(cells, Qt::LeftButton, {}, f.emptySpace());
    EXPECT_EQ(f.swatches.doubleClicks.size(), 1u) << "a double click beside the cells is no cell's";

    // A right click on a cell must not count as one on the background, so the counter stays at 0
    // until the empty space is clicked.
    QTest::mouseClick(cells, Qt::RightButton, {}, f.cellCentre(0));
    EXPECT_EQ(f.swatches.backgroundRightClicks, 0);
    QTest::mouseClick(cells, Qt::RightButton, {}, f.emptySpace());
    EXPECT_EQ(f.swatches.backgroundRightClicks, 1);
}

TEST(ImageBrowserView, ScrollsAnItemIntoView)
{
    // Two hundred items in a small window make sure that the last one starts out of sight.
    BrowserFixture f(200, QSize(260, 160));
    // Item frames are given in viewport coordinates and move as the view scrolls, so this
    // rectangle can stay the same throughout.
    const QRect visible = f.browser.viewport()->rect();
    EXPECT_FALSE(visible.intersects(f.browser.itemFrameAtIndex(199)));
    f.browser.scrollIndexToVisible(199);
    EXPECT_TRUE(visible.contains(f.browser.itemFrameAtIndex(199)));
    f.browser.scrollIndexToVisible(500); // no such item: nothing moves
    EXPECT_TRUE(visible.contains(f.browser.itemFrameAtIndex(199)));
    // A reload asks the data source again.
    f.swatches.count = 3;
    // The changed count is only noticed when the browser asks again.
    f.browser.reloadData();
    EXPECT_EQ(f.browser.numberOfItems(), 3);
    EXPECT_TRUE(f.browser.selectionIndexes().isEmpty());
}

TEST(ImageBrowserView, TitlesAndSubtitlesUseTheirFontsAndColours)
{
    BrowserFixture f(1);
    f.browser.setBackgroundColor(Qt::black);
    f.browser.setCellsStyleMask(kImageBrowserCellOutlined | kImageBrowserCellTitled | kImageBrowserCellSubtitled);
    QFont title = f.browser.font();
    title.setBold(true);
    title.setPointSize(11);
    QFont subtitle = f.browser.font();
    subtitle.setPointSize(9);
    f.browser.setTitleFont(title);
    f.browser.setTitleColor(Qt::white);
    f.browser.setSubtitleFont(subtitle);
    f.browser.setSubtitleColor(Qt::green);
    EXPECT_TRUE(f.browser.titleFont().bold());
    EXPECT_EQ(f.browser.subtitleFont().pointSize(), 9);

    // Below the image: a band of the title's colour, then one of the subtitle's.
    const QImage shot = f.browser.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect cell = f.browser.itemFrameAtIndex(0);
    // Worked out from the bottom of the cell upwards: a margin of 4, the subtitle's line, then the
    // title's line above it. A change to the cell's layout has to be followed here.
    const int subtitleTop = cell.bottom() - 4 - QFontMetrics(subtitle).height();
    const int titleTop = subtitleTop - QFontMetrics(title).height();
    // Looks for one pixel of exactly the given colour, as the edges of smoothed letters are mixed
    // with the background.
    auto bandHas = [&](int top, int bottom, QColor colour) {
        for (int y = top; y <= bottom; ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (shot.pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    const bool titleWhite = bandHas(titleTop, subtitleTop - 1, Qt::white);
    const bool subtitleGreen = bandHas(subtitleTop, cell.bottom(), Qt::green);
    // Keeps a picture of the view when a text is not found, so the failure can be looked at.
    if (!titleWhite || !subtitleGreen)
        shot.save(QStringLiteral("ImageBrowserView-texts.png"));
    EXPECT_TRUE(titleWhite);
    EXPECT_TRUE(subtitleGreen);
    // Guards the order of the two lines: the subtitle's green must not appear where the title
    // belongs.
    EXPECT_FALSE(bandHas(titleTop, subtitleTop - 1, Qt::green));
}

} // namespace
} // namespace tq
