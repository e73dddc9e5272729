// The layer tree on a real display: compositing order, hit tests, conversions, text
// truncation, transactions and actions, constraints, compositing filters by pixels, prepared
// images against straight drawing, and the tiled layer's threads, fades and dropped tiles.
#include "Platform/Kit/FieldEditor.h"
#include "Platform/Kit/Layer.h"
#include "Platform/Kit/LayerHostingView.h"
#include "Platform/Kit/LayerImages.h"
#include "Platform/Kit/TiledLayer.h"
#include "PixelCheck.h"

#include <QApplication>
#include <QBackingStore>
#include <QPainterPath>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <random>
#include <vector>
#include <gtest/gtest.h>

namespace tq {
namespace {

using test::ExpectedPixel;
using test::pixelsMatch;

LayerPtr solidLayer(const Rect &frame, QColor color, double z = 0)
{
    LayerPtr l = Layer::layer();
    l->setFrame(frame);
    l->setBackgroundColor(color);
    l->setZPosition(z);
    return l;
}

// A shown layer-hosting view of the size given, with an opaque white root.
struct Host {
    explicit Host(Size size = Size(200, 100))
    {
        view.setFrame(Rect(0, 0, size.width, size.height));
        root = Layer::layer();
        root->setBackgroundColor(Qt::white);
        view.setRootLayer(root);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QImage grab()
    {
        Transaction::flush();
        return view.grab().toImage();
    }
    LayerHostingView view;
    LayerPtr root;
};

// A fixed clock for actions and fades.
struct ManualClock {
    ManualClock() { setLayerClock([this] { return now; }); }
    ~ManualClock() { setLayerClock({}); }
    double now = 100;
};

std::array<int, 4> rgba(QColor c) { return {c.red(), c.green(), c.blue(), 255}; }

TEST(Layer, CompositesByZPositionThenInsertionOrder)
{
    Host host;
    // Image rows run top down; the y-up layer at y 0..50 fills the image's lower half.
    host.root->addSublayer(solidLayer(Rect(0, 0, 100, 50), Qt::red, 1));
    host.root->addSublayer(solidLayer(Rect(0, 0, 100, 50), Qt::green, 0)); // added later, lower z
    host.root->addSublayer(solidLayer(Rect(100, 0, 100, 50), Qt::blue, 0));
    host.root->addSublayer(solidLayer(Rect(100, 0, 100, 50), Qt::yellow, 0)); // same z, added later
    const QImage image = host.grab();
    EXPECT_TRUE(pixelsMatch(image, {{50, 75, rgba(Qt::red)}, {150, 75, rgba(Qt::yellow)}, {50, 25, rgba(Qt::white)}}, 2,
                            QStringLiteral("layer_z_order")));
    const auto &order = host.root->sublayersInCompositingOrder();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.back()->backgroundColor(), QColor(Qt::red));
}

TEST(Layer, HitTestFindsTheFrontmostVisibleLayerUnderThePoint)
{
    LayerPtr root = solidLayer(Rect(0, 0, 200, 100), Qt::white);
    LayerPtr back = solidLayer(Rect(10, 10, 100, 50), Qt::red, 0);
    LayerPtr front = solidLayer(Rect(50, 20, 100, 50), Qt::green, 5);
    LayerPtr inner = solidLayer(Rect(5, 5, 10, 10), Qt::blue);
    LayerPtr hidden = solidLayer(Rect(0, 0, 200, 100), Qt::black, 10);
    hidden->setHidden(true);
    root->addSublayer(front);
    root->addSublayer(back);
    root->addSublayer(hidden);
    front->addSublayer(inner);
    struct Case {
        Point point;
        Layer *want;
    } cases[] = {
        {{20, 20}, back.get()},   // only the back layer
        {{100, 50}, front.get()}, // both: the higher z wins though it was added first
        {{57, 27}, inner.get()},  // front's sublayer at its (5, 5)
        {{190, 95}, root.get()},  // nothing but the root
        {{250, 50}, nullptr},     // outside the root
    };
    for (const Case &c : cases)
        EXPECT_EQ(root->hitTest(c.point), c.want) << c.point.x << ", " << c.point.y;
}

TEST(Layer, ConvertsBetweenLayersThroughTheirBoundsOrigins)
{
    LayerPtr root = solidLayer(Rect(0, 0, 300, 300), Qt::white);
    LayerPtr a = solidLayer(Rect(10, 20, 100, 100), Qt::red);
    LayerPtr b = solidLayer(Rect(5, 5, 50, 50), Qt::green);
    a->setBounds(Rect(100, 0, 100, 100)); // a's own coordinates start at x 100
    root->addSublayer(a);
    a->addSublayer(b);
    EXPECT_EQ(b->convertPointToLayer(Point(0, 0), root.get()), Point(10 - 100 + 5, 20 + 5));
    EXPECT_EQ(root->convertPointToLayer(Point(10, 20), a.get()), Point(100, 0));
    EXPECT_EQ(a->convertRectFromLayer(Rect(0, 0, 5, 5), b.get()), Rect(5, 5, 5, 5));
    EXPECT_EQ(convertRectFromBase(convertRectToBase(Rect(1, 2, 3, 4))), Rect(1, 2, 3, 4));
}

// A row of many sublayers, most far beyond the kept area, as a timeline row holds its clips:
// the compositor visits only those near the view, which must not show.
struct Row {
    static constexpr int kCells = 40;
    static constexpr double kSpacing = 300; // 12,000 points: most cells lie beyond the kept area
    explicit Row(Host &host)
    {
        row = Layer::layer();
        row->setFrame(Rect(0, 0, kCells * kSpacing, 100));
        host.root->addSublayer(row);
        for (int i = 0; i < kCells; ++i) {
            cells.push_back(solidLayer(Rect(i * kSpacing, 0, 20, 50), QColor::fromHsv((i * 37) % 360, 220, 220)));
            row->addSublayer(cells.back());
        }
    }
    void moveCell(int i, double x) { cells[size_t(i)]->setFrame(Rect(x, 0, 20, 50)); }
    QColor color(int i) const { return cells[size_t(i)]->backgroundColor(); }
    LayerPtr row;
    std::vector<LayerPtr> cells;
};

TEST(Layer, SublayersOfALongRowShowAsDrawnWhateverChangedSinceTheLastFrame)
{
    ManualClock clock;
    Host host(Size(300, 100));
    Row r(host);
    host.grab(); // the first frame sorts the row's cells
    // Image rows run top down: the cells (y 0 … 50) fill the lower half, sampled at row 75.
    EXPECT_TRUE(pixelsMatch(host.grab(), {{10, 75, rgba(r.color(0))}, {150, 75, rgba(Qt::white)}}, 2, QStringLiteral("row_first")));
    {
        TransactionScope noActions(true);
        r.moveCell(30, 100); // from far away into view
        r.moveCell(3, 40);
    }
    EXPECT_TRUE(pixelsMatch(host.grab(), {{110, 75, rgba(r.color(30))}, {50, 75, rgba(r.color(3))}}, 2, QStringLiteral("row_moved")));
    auto extra = solidLayer(Rect(250, 0, 20, 50), Qt::black);
    {
        TransactionScope noActions(true);
        r.moveCell(35, 100);
        r.cells[35]->setZPosition(1); // above cell 30, though far and first in no order
        r.moveCell(38, 160);
        r.moveCell(37, 160); // same z: the later added shows
        r.moveCell(39, 200);
        r.cells[39]->setZPosition(-1);
        r.moveCell(36, 200);
        r.cells[36]->setZPosition(-2);
        r.row->addSublayer(extra);
        r.cells[0]->removeFromSuperlayer();
    }
    EXPECT_TRUE(pixelsMatch(host.grab(),
                            {{110, 75, rgba(r.color(35))},
                             {170, 75, rgba(r.color(38))},
                             {210, 75, rgba(r.color(39))},
                             {260, 75, rgba(Qt::black)},
                             {10, 75, rgba(Qt::white)},
                             {50, 75, rgba(r.color(3))}},
                            2, QStringLiteral("row_changed")));

    // A cell animating away shows where it is, not where it goes; a far cell passed by counts as
    // shown, as every sublayer of a composited layer does.
    r.moveCell(3, 1e5);
    ASSERT_TRUE(r.cells[3]->hasRunningAnimations());
    r.moveCell(20, 6100);
    EXPECT_TRUE(r.cells[20]->hasRunningAnimations());
    EXPECT_TRUE(pixelsMatch(host.grab(), {{50, 75, rgba(r.color(3))}}, 2, QStringLiteral("row_animating")));
    clock.now += kDefaultLayerAnimationDuration;
    host.grab(); // the animation ends: the cell is sorted by its frame again
    EXPECT_TRUE(pixelsMatch(host.grab(), {{50, 75, rgba(Qt::white)}}, 2, QStringLiteral("row_animated")));
    EXPECT_FALSE(r.cells[3]->hasRunningAnimations());
    {
        TransactionScope noActions(true);
        r.moveCell(3, 40);
    }
    EXPECT_TRUE(pixelsMatch(host.grab(), {{50, 75, rgba(r.color(3))}}, 2, QStringLiteral("row_back")));
}

TEST(Layer, ASublayerOfALongRowThatLeavesTheKeptAreaDropsItsCaches)
{
    // It leaves by its own move, or by its row's (which leaves the row's order as it was).
    for (const bool rowMoves : {false, true}) {
        Host host(Size(300, 100));
        Row r(host);
        auto text = TextLayer::layer();
        text->setFrame(Rect(100, 60, 80, 20));
        text->setString(QStringLiteral("Clip"));
        text->setFontSize(12);
        r.row->addSublayer(text);
        host.grab();
        ASSERT_TRUE(text->hasCaches()) << rowMoves;
        auto move = [&](double dx) {
            TransactionScope noActions(true);
            Layer &moved = rowMoves ? *r.row : *text;
            moved.setPosition(Point(moved.position().x + dx, moved.position().y));
        };
        move(rowMoves ? -5000 : 5000);
        host.grab();
        EXPECT_FALSE(text->hasCaches()) << rowMoves;
        move(rowMoves ? 5000 : -5000);
        host.grab();
        EXPECT_TRUE(text->hasCaches()) << "drawn again on its return, " << rowMoves;
    }
}

TEST(Layer, ALayerNearButOutsideTheViewShowsTheSublayersThatReachIntoIt)
{
    Host host(Size(300, 100));
    auto holder = solidLayer(Rect(600, 0, 40, 50), Qt::blue); // beyond the view and its prefetch margin
    auto reaching = solidLayer(Rect(5, 0, 20, 50), Qt::red);
    holder->addSublayer(reaching);
    host.root->addSublayer(holder);
    EXPECT_TRUE(pixelsMatch(host.grab(), {{110, 75, rgba(Qt::white)}}, 2, QStringLiteral("reach_none")));
    {
        TransactionScope noActions(true);
        reaching->setFrame(Rect(-500, 0, 20, 50)); // into view, its holder still outside
    }
    EXPECT_TRUE(pixelsMatch(host.grab(), {{110, 75, rgba(Qt::red)}}, 2, QStringLiteral("reach_into_view")));
}

TEST(TextLayer, TruncatesLinesLongerThanItsWidthWhereAsked)
{
    const QString text = QStringLiteral("Beginning of a very long clip title that cannot fit at all End");
    const QString ellipsis = QString(QChar(0x2026));
    struct Case {
        TextTruncation mode;
        bool startKept, endKept;
    } cases[] = {
        {TextTruncation::End, true, false},
        {TextTruncation::Start, false, true},
        {TextTruncation::Middle, true, true},
    };
    for (const Case &c : cases) {
        auto layer = TextLayer::layer();
        layer->setFontSize(11);
        layer->setBounds(Rect(0, 0, 120, 14));
        layer->setTruncationMode(c.mode);
        layer->setString(text);
        const QString shown = layer->displayedLines().value(0);
        EXPECT_TRUE(shown.contains(ellipsis)) << shown.toStdString();
        EXPECT_EQ(shown.startsWith(QStringLiteral("Beg")), c.startKept) << shown.toStdString();
        EXPECT_EQ(shown.endsWith(QStringLiteral("End")), c.endKept) << shown.toStdString();
    }
    auto wide = TextLayer::layer();
    wide->setBounds(Rect(0, 0, 4000, 40));
    wide->setTruncationMode(TextTruncation::Middle);
    wide->setString(QStringLiteral("short\nsecond line"));
    EXPECT_EQ(wide->displayedLines(), QStringList({QStringLiteral("short"), QStringLiteral("second line")}));
}

// Drawn off the main thread, a title shows (with its shadow) as drawn straight on, once ready;
// until then the text there was stays; a drawing for text changed meanwhile never shows.
TEST(TextLayer, DrawnAsynchronouslyLooksAsDrawnStraightOnOnceReady)
{
    ManualClock clock;
    const auto title = [](bool async, const QString &text) {
        auto t = TextLayer::layer();
        t->setFrame(Rect(10, 30, 150, 16));
        t->setFontSize(12);
        t->setForegroundColor(Qt::white);
        t->setShadowColor(Qt::black);
        t->setShadowOpacity(1);
        t->setShadowRadius(6);
        t->setShadowOffset(Size(0, 0));
        t->setDrawsAsynchronously(async);
        t->setString(text);
        return t;
    };
    Host straight(Size(200, 80)), later(Size(200, 80));
    straight.root->setBackgroundColor(QColor(90, 140, 200));
    later.root->setBackgroundColor(QColor(90, 140, 200));
    straight.root->addSublayer(title(false, QStringLiteral("Clip title")));
    const auto async = title(true, QStringLiteral("Clip title"));
    later.root->addSublayer(async);
    const QImage expected = straight.grab();
    const QImage empty = later.grab(); // asks for the drawing
    const auto differing = [](const QImage &a, const QImage &b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    };
    EXPECT_GT(differing(expected, empty), 50) << "nothing drawn on the main thread in the first frame";
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    EXPECT_EQ(differing(expected, later.grab()), 0);

    // A new string: the old text shows until the new one arrives.
    async->setString(QStringLiteral("Renamed"));
    EXPECT_EQ(differing(expected, later.grab()), 0) << "the old title meanwhile";
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    Host renamed(Size(200, 80));
    renamed.root->setBackgroundColor(QColor(90, 140, 200));
    renamed.root->addSublayer(title(false, QStringLiteral("Renamed")));
    EXPECT_EQ(differing(renamed.grab(), later.grab()), 0);

    // Changed again while its drawing is under way: only the last text ever shows.
    async->setString(QStringLiteral("First"));
    later.grab();
    async->setString(QStringLiteral("Clip title"));
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    later.grab();
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    EXPECT_EQ(differing(expected, later.grab()), 0);
}

class NoOpacityAction : public LayerDelegate {
public:
    LayerAction actionForLayer(Layer &, const QString &key) override
    {
        return key == QStringLiteral("opacity") ? LayerAction::None : LayerAction::Default;
    }
};

TEST(Transaction, ActionsAnimateUnlessDisabledOrAnsweredNone)
{
    ManualClock clock;
    Host host;
    LayerPtr layer = solidLayer(Rect(0, 0, 50, 50), Qt::red);
    host.root->addSublayer(layer);
    layer->setOpacity(0.5);
    EXPECT_FALSE(layer->hasRunningAnimations()) << "a layer never shown changes at once";
    host.grab();

    {
        TransactionScope scope(true);
        layer->setOpacity(0.2);
        layer->setPosition(Point(80, 40));
    }
    EXPECT_FALSE(layer->hasRunningAnimations()) << "actions disabled";

    NoOpacityAction delegate;
    layer->setDelegate(&delegate);
    layer->setOpacity(0.9);
    EXPECT_FALSE(layer->hasRunningAnimations()) << "the delegate answered none";
    layer->setPosition(Point(20, 20));
    ASSERT_TRUE(layer->hasRunningAnimations());
    EXPECT_EQ(layer->presentationPosition(), Point(80, 40)) << "starts where it was shown";
    clock.now += kDefaultLayerAnimationDuration / 2;
    EXPECT_NEAR(layer->presentationPosition().x, 50, 1e-9) << "half way (eased in and out)";
    clock.now += kDefaultLayerAnimationDuration;
    EXPECT_EQ(layer->presentationPosition(), Point(20, 20));
    layer->setDelegate(nullptr);
}

TEST(Layer, ObserversHearEachGeometryChangeOnceAndAnUnchangedFrameAnnouncesNothing)
{
    Host host;
    LayerPtr layer = solidLayer(Rect(10, 10, 40, 20), Qt::red);
    host.root->addSublayer(layer);
    host.grab();
    struct Heard {
        QString key;
        QVariant oldValue, newValue;
    };
    std::vector<Heard> heard;
    FunctionObserver observer([&](const QString &key, Object *, const KeyValueChange &c) { heard.push_back({key, c.oldValue, c.newValue}); });
    const QStringList keys{"bounds", "position", "opacity", "hidden", "zPosition"};
    for (const QString &key : keys)
        layer->addObserver(&observer, key);
    {
        TransactionScope scope(true);
        layer->setFrame(Rect(20, 30, 60, 20)); // moved and wider
        layer->setFrame(Rect(20, 30, 60, 20)); // the same again
        layer->setOpacity(0.5);
        layer->setHidden(true);
        layer->setHidden(true);
        layer->setZPosition(2);
    }
    ASSERT_EQ(heard.size(), 5u);
    EXPECT_EQ(heard[0].key, "position");
    EXPECT_EQ(heard[0].oldValue.value<Point>(), Point(30, 20));
    EXPECT_EQ(heard[0].newValue.value<Point>(), Point(50, 40));
    EXPECT_EQ(heard[1].key, "bounds");
    EXPECT_EQ(heard[1].oldValue.value<Rect>(), Rect(0, 0, 40, 20));
    EXPECT_EQ(heard[1].newValue.value<Rect>(), Rect(0, 0, 60, 20));
    EXPECT_EQ(heard[2].key, "opacity");
    EXPECT_EQ(heard[3].key, "hidden");
    EXPECT_EQ(heard[4].key, "zPosition");
    for (const QString &key : keys)
        layer->removeObserver(&observer, key);
    heard.clear();
    layer->setFrame(Rect(0, 0, 10, 10));
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(layer->frame(), Rect(0, 0, 10, 10)) << "unobserved changes still apply";
}

// Each paint's dirty rect, in the view's coordinates.
class DirtyRecordingView : public LayerHostingView {
public:
    void drawRect(QPainter &painter, const Rect &dirty) override
    {
        painted.push_back(dirty);
        LayerHostingView::drawRect(painter, dirty);
    }
    std::vector<Rect> painted;
};

TEST(LayerHost, RepaintsWhatChangedAlsoAfterAChangeThatCoveredTheWholeView)
{
    DirtyRecordingView view;
    view.setFrame(Rect(0, 0, 200, 100));
    LayerPtr root = Layer::layer();
    root->setBackgroundColor(Qt::white);
    view.setRootLayer(root);
    LayerPtr small = solidLayer(Rect(150, 10, 20, 20), Qt::blue);
    root->addSublayer(small);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto paintNow = [&] {
        view.painted.clear();
        Transaction::flush();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        Rect all = Rect::null();
        for (const Rect &r : view.painted)
            all = all.isNull() ? r : all.unionWith(r);
        return all;
    };
    paintNow();

    // The whole view marked, then more layers, then the view grows: all of it repaints.
    root->setBackgroundColor(Qt::gray);
    small->setBackgroundColor(Qt::red);
    view.setFrame(Rect(0, 0, 300, 120));
    const Rect grown = paintNow();
    EXPECT_TRUE(grown.containsRect(Rect(0, 0, 300, 120))) << grown.minX() << " " << grown.minY() << " " << grown.width() << " " << grown.height();

    // Later marks are small again: a small change repaints about its own area.
    small->setBackgroundColor(Qt::green);
    const Rect dirty = paintNow();
    EXPECT_TRUE(dirty.containsRect(small->frame()));
    EXPECT_LT(dirty.width(), 100);
    EXPECT_LT(dirty.height(), 100);
    EXPECT_TRUE(pixelsMatch(view.grab().toImage(), {{160, 100, rgba(Qt::green)}, {100, 60, rgba(Qt::gray)}}, 2, QStringLiteral("layer_host_dirty")));
}

TEST(Transaction, NestedTransactionsLayOutAtTheOutermostCommit)
{
    class CountingDelegate : public LayerDelegate {
    public:
        bool layoutLayerSublayers(Layer &) override { ++layouts; return true; }
        int layouts = 0;
    } delegate;
    LayerPtr layer = Layer::layer();
    layer->setDelegate(&delegate);
    Transaction::flush();
    delegate.layouts = 0;
    Transaction::begin();
    Transaction::begin();
    layer->setNeedsLayout();
    Transaction::commit();
    EXPECT_EQ(delegate.layouts, 0) << "inner commit";
    EXPECT_TRUE(Transaction::disableActions() == false);
    Transaction::commit();
    EXPECT_EQ(delegate.layouts, 1) << "outermost commit";

    layer->setNeedsLayout(); // implicit: at the end of the turn
    EXPECT_EQ(delegate.layouts, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.layouts, 2);
    layer->setDelegate(nullptr);
}

TEST(ConstraintLayoutManager, PlacesSublayersFromTheSuperlayerAndSiblings)
{
    using A = ConstraintAttribute;
    struct Case {
        const char *what;
        std::vector<LayerConstraint> constraints;
        Rect want;
    } cases[] = {
        {"inset 4 on every side",
         {LayerConstraint::make(A::MinX, kSuperlayerConstraintSource, A::MinX, 4), LayerConstraint::make(A::MaxX, kSuperlayerConstraintSource, A::MaxX, -4),
          LayerConstraint::make(A::MinY, kSuperlayerConstraintSource, A::MinY, 4), LayerConstraint::make(A::MaxY, kSuperlayerConstraintSource, A::MaxY, -4)},
         Rect(4, 4, 192, 52)},
        {"2 from left and bottom, own size kept",
         {LayerConstraint::make(A::MinX, kSuperlayerConstraintSource, A::MinX, 2), LayerConstraint::make(A::MinY, kSuperlayerConstraintSource, A::MinY, 2)},
         Rect(2, 2, 20, 10)},
        {"centred, half as wide",
         {LayerConstraint::make(A::MidX, kSuperlayerConstraintSource, A::MidX), LayerConstraint::make(A::Width, kSuperlayerConstraintSource, A::Width, 0, 0.5),
          LayerConstraint::make(A::MaxY, kSuperlayerConstraintSource, A::MaxY)},
         Rect(50, 50, 100, 10)},
        {"right of the sibling",
         {LayerConstraint::make(A::MinX, QStringLiteral("sibling"), A::MaxX, 1), LayerConstraint::make(A::MidY, QStringLiteral("sibling"), A::MidY)},
         Rect(31, 5, 20, 10)},
    };
    for (const Case &c : cases) {
        LayerPtr super = Layer::layer();
        super->setBounds(Rect(0, 0, 200, 60));
        super->setLayoutManager(ConstraintLayoutManager::layoutManager());
        LayerPtr sibling = solidLayer(Rect(10, 0, 20, 20), Qt::red);
        sibling->setName(QStringLiteral("sibling"));
        LayerPtr l = solidLayer(Rect(0, 0, 20, 10), Qt::green);
        super->addSublayer(sibling);
        super->addSublayer(l);
        l->setConstraints(c.constraints);
        super->layoutIfNeeded();
        EXPECT_EQ(l->frame(), c.want) << c.what;
    }
    // The constraints follow the superlayer's size.
    LayerPtr super = Layer::layer();
    super->setBounds(Rect(0, 0, 100, 40));
    super->setLayoutManager(ConstraintLayoutManager::layoutManager());
    LayerPtr l = Layer::layer();
    super->addSublayer(l);
    l->setConstraints(cases[0].constraints);
    super->setBounds(Rect(0, 0, 300, 40));
    super->layoutIfNeeded();
    EXPECT_EQ(l->frame(), Rect(4, 4, 292, 32));
}

TEST(ConstraintLayoutManager, ASubtreeBuiltApartLaysOutWithTheTreeItJoins)
{
    // A clip body builds its title with constraints before any row holds it; the body's later
    // size changes must still reach the title through the tree's layout pass.
    LayerPtr root = Layer::layer();
    root->setBounds(Rect(0, 0, 400, 100));
    LayerPtr body = Layer::layer();
    body->setLayoutManager(ConstraintLayoutManager::layoutManager());
    LayerPtr title = Layer::layer();
    title->setBounds(Rect(0, 0, 200, 12));
    title->setConstraints({LayerConstraint::make(ConstraintAttribute::MinX, kSuperlayerConstraintSource, ConstraintAttribute::MinX, 2),
                           LayerConstraint::make(ConstraintAttribute::MinY, kSuperlayerConstraintSource, ConstraintAttribute::MinY, 2)});
    body->addSublayer(title);
    root->addSublayer(body);
    body->setFrame(Rect(50, 10, 300, 60));
    root->layoutIfNeeded();
    EXPECT_EQ(title->frame(), Rect(2, 2, 200, 12));
}

TEST(Layer, DarkenFilterTakesTheDarkerOfEachChannel)
{
    Host host;
    const QColor below(200, 100, 50), above(100, 150, 60);
    LayerPtr body = solidLayer(Rect(0, 0, 200, 100), below);
    LayerPtr picture = solidLayer(Rect(0, 0, 100, 100), above);
    picture->setCompositingFilter(QStringLiteral("CIDarkenBlendMode"));
    LayerPtr plain = solidLayer(Rect(100, 0, 100, 100), above);
    host.root->addSublayer(body);
    body->addSublayer(picture);
    body->addSublayer(plain);
    const QImage image = host.grab();
    EXPECT_TRUE(pixelsMatch(image, {{50, 50, {100, 100, 50, 255}}, {150, 50, rgba(above)}}, 2, QStringLiteral("layer_darken")));
    EXPECT_TRUE(compositionModeForFilterName(QStringLiteral("CIDarkenBlendMode")) == QPainter::CompositionMode_Darken);
    EXPECT_FALSE(compositionModeForFilterName(QStringLiteral("NoSuchBlendMode")));
}

TEST(Layer, MasksCornersBordersAndShadows)
{
    Host host(Size(200, 200));
    LayerPtr rounded = solidLayer(Rect(20, 20, 160, 160), Qt::blue);
    rounded->setCornerRadius(40);
    rounded->setMasksToBounds(true);
    rounded->addSublayer(solidLayer(Rect(0, 0, 160, 160), Qt::red)); // clipped to the corners
    LayerPtr mask = solidLayer(Rect(0, 0, 80, 160), Qt::black);      // only the left half shows
    rounded->setMask(mask);
    rounded->setBorderWidth(4);
    rounded->setBorderColor(Qt::green);
    host.root->addSublayer(rounded);
    const QImage image = host.grab();
    EXPECT_TRUE(pixelsMatch(image,
                            {{24, 24, rgba(Qt::white)},   // outside the rounded corner
                             {60, 100, rgba(Qt::red)},    // the sublayer inside
                             {150, 100, rgba(Qt::white)}, // masked away
                             {22, 100, rgba(Qt::green)}}, // the border on the left edge
                            3, QStringLiteral("layer_masks")));

    LayerPtr casting = solidLayer(Rect(60, 60, 80, 80), Qt::white);
    casting->setShadowOpacity(1);
    casting->setShadowRadius(4);
    casting->setShadowOffset(Size(0, 0));
    host.root->sublayers().front()->removeFromSuperlayer();
    host.root->addSublayer(casting);
    const QImage shadowed = host.grab();
    const int edge = test::rgbaAt(shadowed, 100, 200 - 60 + 2)[0]; // just below the layer
    EXPECT_LT(edge, 230) << "the shadow darkens next to the layer";
    EXPECT_EQ(test::rgbaAt(shadowed, 100, 10)[0], 255) << "and nothing far from it";
}

// The largest difference of any channel of any pixel.
int largestDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size())
        return 256;
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                              std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

TEST(Layer, RoundedBodiesMaskedPicturesAndTextLookAsIfDrawnStraightOn)
{
    // A clip-like body (rounded, translucent, bordered, with a darkening rounded picture) and a
    // title with a wide shadow, each at whole and at half points: what the compositor blends
    // from its prepared images must match drawing every shape straight onto the view.
    for (const double shift : {0.0, 0.5}) {
        Host host(Size(200, 100));
        const QColor fill(50, 200, 80, 128), border(0, 0, 255, 128);
        const Rect bodyFrame(20 + shift, 20, 80, 60), pictureFrame(4, 4, 72, 52), titleFrame(110 + shift, 30, 80, 12);
        QImage picture(40, 20, QImage::Format_ARGB32);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                picture.setPixel(x, y, qRgb(6 * x, 255 - 12 * y, 128));
        LayerPtr body = solidLayer(bodyFrame, fill);
        body->setCornerRadius(6);
        body->setBorderWidth(1);
        body->setBorderColor(border);
        body->setOpacity(0.9);
        LayerPtr poster = Layer::layer();
        poster->setFrame(pictureFrame);
        poster->setCornerRadius(6);
        poster->setMasksToBounds(true);
        poster->setContents(picture);
        poster->setContentsGravity(ContentsGravity::ResizeAspectFill);
        poster->setCompositingFilter(QStringLiteral("CIDarkenBlendMode"));
        body->addSublayer(poster);
        auto title = TextLayer::layer();
        title->setFrame(titleFrame);
        title->setString(QStringLiteral("Clip 12"));
        title->setFontSize(9);
        title->setForegroundColor(Qt::white);
        title->setShadowOpacity(1);
        title->setShadowRadius(10);
        title->setShadowOffset(Size(0, 0));
        title->setOpacity(0.8);
        host.root->addSublayer(body);
        host.root->addSublayer(title);
        host.grab();                      // the first frame learns what each layer draws
        const QImage shown = host.grab(); // the second blends the prepared images

        QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::white);
        QPainter p(&expected);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(0, 100);
        p.scale(1, -1);
        auto rounded = [](const Rect &r, double radius) {
            QPainterPath path;
            path.addRoundedRect(r.toQRectF(), radius, radius);
            return path;
        };
        p.setOpacity(0.9);
        p.fillPath(rounded(bodyFrame, 6), fill);
        const Rect pictureRect = pictureFrame.offsetBy(bodyFrame.minX(), bodyFrame.minY());
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Darken);
        p.setClipPath(rounded(pictureRect, 6), Qt::IntersectClip);
        const Rect target = contentsRect(ContentsGravity::ResizeAspectFill, pictureRect, Size(40, 20));
        drawImageInRect(p, target, picture.scaled(int(std::lround(target.width())), int(std::lround(target.height())),
                                                  Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                        0.9);
        p.restore();
        QPen pen(border, 1);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.setOpacity(0.9);
        p.drawPath(rounded(bodyFrame.insetBy(0.5, 0.5), 5.5));
        auto textImage = [&] {
            QImage image = newLayerImage(titleFrame.size, 1);
            QPainter t(&image);
            t.setRenderHint(QPainter::Antialiasing);
            t.setRenderHint(QPainter::TextAntialiasing);
            t.translate(0, titleFrame.height());
            t.scale(1, -1);
            title->drawInContext(t);
            return image;
        };
        const QImage text = textImage();
        drawImageInRect(p, titleFrame.insetBy(-20, -20), makeShadowImage(text, Qt::black, 10, 20, 1), 0.8);
        drawImageInRect(p, titleFrame, text, 0.8);
        p.end();
        const int worst = largestDifference(shown, expected);
        EXPECT_LE(worst, 3) << "shifted by " << shift;
        if (worst > 3) {
            test::saveScreenshot(shown, QStringLiteral("layer_prepared_images_shown"));
            test::saveScreenshot(expected, QStringLiteral("layer_prepared_images_expected"));
        }
    }
}

TEST(LayerHost, ALargeAreaReplaysInBandsAndShowsWhatDrawingStraightOnShows)
{
    // Rows of clip-like bodies at whole and half points (prepared images and path fills),
    // rounded clips and a mask reaching across band edges, titles with shadows: the window as
    // its backing store holds it after a banded repaint, an image rendered and a grab, all in bands,
    // must match drawing the tree straight onto an image.
    Host host(Size(480, 360));
    QImage picture(40, 20, QImage::Format_ARGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            picture.setPixel(x, y, qRgb(6 * x, 255 - 12 * y, 128));
    for (int row = 0; row < 6; ++row) {
        for (int col = 0; col < 6; ++col) {
            LayerPtr body = solidLayer(Rect(10 + 78 * col + (row % 2) * 0.5, 8 + 58 * row, 70, 50), QColor(40 * col, 200, 30 * row, 160));
            body->setCornerRadius(6);
            body->setBorderWidth(1);
            body->setBorderColor(QColor(0, 0, 255, 128));
            body->setOpacity(0.9);
            body->setShadowOpacity(0.6);
            body->setShadowRadius(3);
            LayerPtr poster = Layer::layer();
            poster->setFrame(Rect(4, 4, 40, 30));
            poster->setCornerRadius(4);
            poster->setMasksToBounds(true);
            poster->setContents(picture);
            poster->setContentsGravity(ContentsGravity::ResizeAspectFill);
            poster->setCompositingFilter(QStringLiteral("CIDarkenBlendMode"));
            body->addSublayer(poster);
            host.root->addSublayer(body);
        }
        auto title = TextLayer::layer();
        title->setFrame(Rect(12, 8 + 58 * row + 36, 200, 12));
        title->setString(QStringLiteral("Row %1").arg(row));
        title->setFontSize(9);
        title->setShadowOpacity(1);
        title->setShadowRadius(4);
        title->setOpacity(0.8);
        host.root->addSublayer(title);
    }
    LayerPtr clipped = solidLayer(Rect(300, 40, 150, 280), QColor(255, 0, 0, 90)); // across bands
    clipped->setCornerRadius(30);
    clipped->setMasksToBounds(true);
    clipped->addSublayer(solidLayer(Rect(-20, 100, 190, 60), QColor(0, 0, 0, 120)));
    host.root->addSublayer(clipped);
    LayerPtr masked = solidLayer(Rect(200, 60, 60, 240), QColor(0, 120, 0));
    masked->addSublayer(solidLayer(Rect(10, 10, 40, 220), QColor(255, 255, 0)));
    masked->setMask(solidLayer(Rect(0, 0, 30, 240), Qt::black));
    host.root->addSublayer(masked);
    host.grab(); // the first frame learns what each layer draws
    const QImage grabbed = host.grab();
    EXPECT_GT(host.view.layerHost().lastPaintBands(), 1) << "grabbing the view replays in bands";

    // The tree drawn straight onto an image, as the view paints it.
    QImage straight(host.view.size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&straight);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(0, straight.height());
        p.scale(1, -1);
        Layer::RenderContext context;
        context.visible = context.keep = context.prefetch = host.view.bounds();
        context.now = layerClockNow();
        p.setClipRect(context.visible.toQRectF());
        DirectLayerPainter direct(p);
        host.root->composite(direct, context);
    }

    // The window's own pixels (its backing store; the screen is shared with other tests' windows).
    host.view.repaint();
    EXPECT_GT(host.view.layerHost().lastPaintBands(), 1) << "a full window repaint replays in bands";
    QPaintDevice *store = host.view.backingStore() ? host.view.backingStore()->paintDevice() : nullptr;
    ASSERT_TRUE(store && store->devType() == QInternal::Image);
    const QImage window = static_cast<QImage *>(store)->copy(QRect(QPoint(0, 0), host.view.size()));
    // A scrub step's strip (nothing else waiting) is drawn on the painting thread, with no hand-off.
    host.view.repaint(QRect(0, 100, 480, 3));
    EXPECT_EQ(host.view.layerHost().lastPaintBands(), 0);

    QImage rendered(host.view.size(), QImage::Format_ARGB32_Premultiplied);
    rendered.fill(Qt::transparent);
    host.view.render(&rendered);
    EXPECT_GT(host.view.layerHost().lastPaintBands(), 1) << "so does rendering into an image";

    for (const auto &[name, image] : {std::pair{"window", window}, std::pair{"rendered", rendered}, std::pair{"grabbed", grabbed}}) {
        const int worst = largestDifference(image, straight);
        EXPECT_LE(worst, 1) << name;
        if (worst > 1) {
            test::saveScreenshot(image, QStringLiteral("layer_bands_%1").arg(QLatin1String(name)));
            test::saveScreenshot(straight, QStringLiteral("layer_bands_straight"));
        }
    }
}

// A narrow shadow (no downscaled copy) is three box passes each way, each pixel the mean of its
// window with the pixels beyond the edges counting as transparent; a black shadow and a coloured
// one of the same shape carry the same alpha.
TEST(LayerImages, ShadowsBlurByBoxPassesAndKeepTheirAlphaWhateverTheColour)
{
    // Every pixel covered, so that the windows meet the image's edges (no room around).
    QImage shape(12, 7, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < shape.height(); ++y)
        for (int x = 0; x < shape.width(); ++x)
            shape.setPixel(x, y, qRgba(0, 0, 0, (37 * x + 71 * y) % 256));
    const double radius = 2, pad = 0;
    const int box = 1; // a deviation of half the radius (1 pixel) is a box of radius 1
    // What the blur should give, computed pixel by pixel.
    const int w = shape.width() + 2 * int(pad), h = shape.height() + 2 * int(pad);
    std::vector<int> alpha(size_t(w * h), 0);
    for (int y = 0; y < shape.height(); ++y)
        for (int x = 0; x < shape.width(); ++x)
            alpha[size_t((y + int(pad)) * w + x + int(pad))] = qAlpha(shape.pixel(x, y));
    auto pass = [&](bool horizontal) {
        std::vector<int> out(alpha.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int d = -box; d <= box; ++d) {
                    const int xx = horizontal ? x + d : x, yy = horizontal ? y : y + d;
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h)
                        sum += alpha[size_t(yy * w + xx)];
                }
                out[size_t(y * w + x)] = sum / (2 * box + 1);
            }
        alpha = out;
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    const QImage black = makeShadowImage(shape, Qt::black, radius, pad, 1);
    const QImage red = makeShadowImage(shape, Qt::red, radius, pad, 1);
    ASSERT_EQ(black.size(), QSize(w, h));
    ASSERT_EQ(red.size(), QSize(w, h));
    int wrongBlack = 0, wrongRed = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int expected = alpha[size_t(y * w + x)];
            const QRgb b = black.pixel(x, y), r = red.pixel(x, y);
            wrongBlack += qAlpha(b) != expected || (b & 0x00ffffffu) != 0;
            wrongRed += qAlpha(r) != expected || std::abs(qRed(r) - expected) > 1 || qGreen(r) != 0 || qBlue(r) != 0;
        }
    EXPECT_EQ(wrongBlack, 0);
    EXPECT_EQ(wrongRed, 0);
    // A wide shadow (blurred on a smaller copy) has the same alpha in black and in colour.
    const QImage wideBlack = makeShadowImage(shape, Qt::black, 10, 20, 1);
    const QImage wideBlue = makeShadowImage(shape, QColor(0, 0, 255), 10, 20, 1);
    ASSERT_EQ(wideBlack.size(), wideBlue.size());
    int differentAlpha = 0;
    for (int y = 0; y < wideBlack.height(); ++y)
        for (int x = 0; x < wideBlack.width(); ++x)
            differentAlpha += qAlpha(wideBlack.pixel(x, y)) != qAlpha(wideBlue.pixel(x, y));
    EXPECT_EQ(differentAlpha, 0);
}

// Shadows blur a smaller copy and enlarge it again: the enlarging must give Qt's smooth
// scaling's very pixels, colour or alpha alone, by whole and odd factors.
TEST(LayerImages, ShadowsEnlargeToQtsSmoothScalingPixelForPixel)
{
    struct Case {
        QSize from, to;
        bool alphaOnly;
    };
    const Case cases[] = {
        {{1, 1}, {4, 4}, true},       {{3, 2}, {13, 9}, false},    {{28, 13}, {112, 52}, true},
        {{28, 13}, {113, 55}, false}, {{7, 30}, {21, 123}, true}, {{150, 60}, {600, 243}, false},
    };
    std::mt19937 random(26);
    for (const Case &c : cases) {
        QImage image(c.from, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int a = int(random() % 4 == 0 ? 0 : random() % 256);
                auto channel = [&] { return c.alphaOnly || a == 0 ? 0 : int(random() % uint(a + 1)); };
                const int r = channel(), g = channel(), b = channel();
                reinterpret_cast<QRgb *>(image.scanLine(y))[x] = qRgba(r, g, b, a);
            }
        const QImage expected =
            image.scaled(c.to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage enlarged = smoothlyEnlarged(image, c.to, c.alphaOnly);
        ASSERT_EQ(enlarged.size(), expected.size());
        int different = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                different += reinterpret_cast<const QRgb *>(enlarged.constScanLine(y))[x]
                             != reinterpret_cast<const QRgb *>(expected.constScanLine(y))[x];
        EXPECT_EQ(different, 0) << c.from.width() << "x" << c.from.height() << " to " << c.to.width() << "x" << c.to.height();
    }
}

// A part of a scaled picture is that part of the whole scaled by Qt: pixel for pixel for
// opaque and premultiplied pixels in either byte order and for reductions, within two levels
// for straight alpha, 24-bit and grey ones (which Qt paints transformed); enlarged (where only
// the part is computed) and reduced, parts in the middle, at the edges and reaching beyond.
TEST(LayerImages, APartOfAScaledPictureIsThatPartOfTheWholeScaledByQt)
{
    struct Case {
        QSize from;
        QImage::Format format;
        QSize to;
        QRect part;
        int tolerance;
    };
    const Case cases[] = {
        {{640, 360}, QImage::Format_RGB32, {4000, 2250}, {0, 1099, 4000, 56}, 0},          // a poster filling a long body
        {{640, 360}, QImage::Format_RGBX8888, {4000, 2250}, {1200, 0, 1290, 40}, 0},       // its top, where a view shows it
        {{37, 19}, QImage::Format_ARGB32_Premultiplied, {311, 160}, {290, 150, 40, 40}, 0}, // beyond the far corner
        {{37, 19}, QImage::Format_RGBA8888_Premultiplied, {311, 160}, {1, 77, 309, 3}, 0},
        {{28, 13}, QImage::Format_ARGB32_Premultiplied, {28, 13}, {3, 2, 10, 5}, 0},        // the same size
        {{640, 360}, QImage::Format_RGB32, {89, 50}, {10, 0, 60, 50}, 0},                  // a reduction
        {{40, 20}, QImage::Format_ARGB32, {23, 60}, {0, 20, 23, 20}, 0},                   // reduced one way
        {{37, 19}, QImage::Format_ARGB32, {311, 160}, {3, 5, 150, 50}, 2},
        {{37, 19}, QImage::Format_RGBA8888, {700, 360}, {650, 300, 60, 70}, 2},
        {{64, 36}, QImage::Format_RGB888, {4000, 2250}, {0, 1099, 4000, 56}, 2},
        {{37, 19}, QImage::Format_Grayscale8, {311, 160}, {3, 5, 150, 50}, 2},
    };
    std::mt19937 random(58);
    for (const Case &c : cases) {
        // Random pixels, made in ARGB32 (premultiplied ones from premultiplied values) and converted.
        const bool premultiplied = c.format == QImage::Format_ARGB32_Premultiplied || c.format == QImage::Format_RGBA8888_Premultiplied;
        QImage made(c.from, premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
        for (int y = 0; y < made.height(); ++y)
            for (int x = 0; x < made.width(); ++x) {
                const int a = int(random() % 256);
                auto channel = [&] { return int(random() % uint((premultiplied ? a : 255) + 1)); };
                const int r = channel(), g = channel(), b = channel();
                reinterpret_cast<QRgb *>(made.scanLine(y))[x] = qRgba(r, g, b, a);
            }
        const QImage image = made.convertToFormat(c.format);
        const QImage whole =
            image.scaled(c.to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QRect inside = c.part & QRect(QPoint(0, 0), c.to);
        const QImage expected = whole.copy(inside);
        for (const QImage &part : {scaledImagePart(image, c.to, c.part), sharedScaledImagePart(image, c.to, c.part)}) {
            ASSERT_EQ(part.size(), expected.size()) << c.from.width() << "x" << c.from.height() << " to " << c.to.width() << "x" << c.to.height();
            ASSERT_EQ(part.format(), QImage::Format_ARGB32_Premultiplied);
            if (c.tolerance == 0) {
                int different = 0;
                for (int y = 0; y < expected.height(); ++y)
                    for (int x = 0; x < expected.width(); ++x)
                        different += part.pixel(x, y) != expected.pixel(x, y);
                EXPECT_EQ(different, 0) << c.from.width() << "x" << c.from.height() << " to " << c.to.width() << "x" << c.to.height()
                                        << " part at " << inside.x() << "," << inside.y();
            } else {
                // Premultiplied levels (straight ones of faint pixels would magnify a rounding).
                int worst = 0;
                for (int y = 0; y < expected.height(); ++y)
                    for (int x = 0; x < expected.width(); ++x) {
                        const QRgb p = part.pixel(x, y), q = expected.pixel(x, y);
                        worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
                    }
                EXPECT_LE(worst, c.tolerance) << "format " << int(c.format);
            }
        }
    }
}

// A wide layer's images made in part (its shapes, masked contents and shadow near the view)
// are those parts of the whole images, pixel for pixel: at the ends, in the middle, across the
// stretched middle of a shadow, at two pixel densities.
TEST(LayerImages, PartsOfAWideLayersImagesAreThosePartsOfTheWholeImages)
{
    QImage picture(64, 36, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(4 * x, 255 - 7 * y, (x * y) % 256));
    const QColor fill(50, 200, 80, 128), border(0, 0, 255, 128);
    struct Case {
        Size size;
        double dpr;
        ImageColumns columns;
    };
    const Case cases[] = {
        {{3000, 52}, 1, {0, 1792}}, {{3000, 52}, 1, {1280, 3000}}, {{3000, 52}, 1, {512, 2304}}, {{2600.5, 60}, 2, {2048, 4096}},
        {{2600.5, 60}, 2, {4096, 5201}},
    };
    const auto equalPart = [](const QImage &part, const QImage &whole, int first, const char *what) {
        const QImage expected = whole.copy(first, 0, part.width(), whole.height());
        ASSERT_EQ(part.size(), expected.size()) << what;
        int different = 0;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x)
                different += part.pixel(x, y) != expected.pixel(x, y);
        EXPECT_EQ(different, 0) << what << " from column " << first;
    };
    for (const Case &c : cases) {
        const ImageColumns &k = c.columns;
        equalPart(sharedRoundedShape(c.size, 6, fill, 0, c.dpr, k), sharedRoundedShape(c.size, 6, fill, 0, c.dpr), k.first, "background");
        equalPart(sharedRoundedShape(c.size, 6, border, 1, c.dpr, k), sharedRoundedShape(c.size, 6, border, 1, c.dpr), k.first, "border");
        equalPart(sharedMaskedContents(picture, ContentsGravity::ResizeAspectFill, c.size, 6, c.dpr, k),
                  sharedMaskedContents(picture, ContentsGravity::ResizeAspectFill, c.size, 6, c.dpr), k.first, "poster");
        // The shadow's image is `pad` wider on each side: its columns reach that much further.
        const double pad = 6;
        const int padPixels = int(pad * c.dpr);
        const ImageColumns shadowColumns{k.first, k.end + 2 * padPixels};
        equalPart(sharedRoundedShadow(c.size, 6, Qt::black, 3, pad, c.dpr, shadowColumns),
                  sharedRoundedShadow(c.size, 6, Qt::black, 3, pad, c.dpr), k.first, "shadow");
    }
    // The tiles in view, and all of a layer that is not wide.
    const Rect bounds(0, 0, 3000, 52);
    EXPECT_EQ(preparedColumns(bounds, Rect(1000, 0, 300, 52), 1), (ImageColumns{512, 1536}));
    EXPECT_EQ(preparedColumns(bounds, Rect(-200, 0, 300, 52), 1), (ImageColumns{0, 512}));
    EXPECT_EQ(preparedColumns(bounds, Rect(2900, 0, 1280, 52), 1), (ImageColumns{2560, 3000}));
    EXPECT_EQ(preparedColumns(Rect(100, 0, 3000, 52), Rect(1000, 0, 300, 52), 2), (ImageColumns{1536, 2560}));
    EXPECT_EQ(preparedColumns(Rect(0, 0, 2000, 52), Rect(1000, 0, 300, 52), 1), (ImageColumns{0, 2000}));
    const std::vector<ImageColumns> tiles{{300, 512}, {512, 1024}, {1024, 1536}, {1536, 1600}};
    EXPECT_EQ(columnTiles({300, 1600}), tiles);
    EXPECT_EQ(columnTiles({300, 1600}, false), (std::vector<ImageColumns>{{300, 1600}}));
}

// A wide body's shadow, made in tiles, shows as its whole shadow does: in view with the body,
// and beside the view's edge where only the shadow reaches in.
TEST(Layer, AWideBodysShadowShowsAsItsWholeShadowWhereverItIsInView)
{
    for (const double left : {-1500.0, -3074.0}) {   // the body in view; just left of it (its shadow in view)
        Host host(Size(300, 80));
        LayerPtr body = Layer::layer();
        const Rect frame(left, 20, 3072, 40);
        body->setFrame(frame);
        body->setCornerRadius(6);
        body->setShadowOpacity(0.8);
        body->setShadowRadius(3);
        body->setShadowOffset(Size(0, -3));
        host.root->addSublayer(body);
        const QImage shown = host.grab();

        QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::white);
        QPainter p(&expected);
        p.translate(0, 80);
        p.scale(1, -1);
        const double pad = 6;
        drawImageInRect(p, Rect(frame.minX() - pad, frame.minY() - 3 - pad, frame.width() + 2 * pad, frame.height() + 2 * pad),
                        sharedRoundedShadow(frame.size, 6, Qt::black, 3, pad, 1), 0.8);
        p.end();
        EXPECT_LE(largestDifference(shown, expected), 1) << "body at " << left;
        EXPECT_LT(test::rgbaAt(shown, 1, 80 - 30)[0], 250) << "the shadow shows at the view's edge, body at " << left;
    }
}

// A rounded poster filling a body zoomed far in (far wider than its picture, which overflows it
// above and below) looks as the whole picture scaled and clipped to the body would, at whole
// points (its masked image) and at half points (a rounded clip), in view and scrolled along.
TEST(Layer, APosterFillingALongBodyLooksAsTheWholePictureScaledAndClipped)
{
    QImage picture(64, 36, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(4 * x, 255 - 7 * y, (x * y) % 256));
    for (const double shift : {0.0, 0.5}) {
        for (const double left : {-20.0, -1700.0}) {
            Host host(Size(300, 80));
            const Rect frame(left + shift, 10, 2400, 52);
            LayerPtr poster = Layer::layer();
            poster->setFrame(frame);
            poster->setCornerRadius(6);
            poster->setMasksToBounds(true);
            poster->setContents(picture);
            poster->setContentsGravity(ContentsGravity::ResizeAspectFill);
            poster->setCompositingFilter(QStringLiteral("CIDarkenBlendMode"));
            host.root->addSublayer(poster);
            host.grab();                      // the first frame learns that the layer draws only contents
            const QImage shown = host.grab();

            QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::white);
            QPainter p(&expected);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.translate(0, 80);
            p.scale(1, -1);
            p.setCompositionMode(QPainter::CompositionMode_Darken);
            p.setClipPath(roundedLayerPath(frame, 6), Qt::IntersectClip);
            const Rect target = contentsRect(ContentsGravity::ResizeAspectFill, frame, Size(64, 36));
            drawImageInRect(p, target, picture.scaled(int(std::lround(target.width())), int(std::lround(target.height())),
                                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            p.end();
            const int worst = largestDifference(shown, expected);
            EXPECT_LE(worst, 3) << "shifted by " << shift << ", at " << left;
            if (worst > 3) {
                test::saveScreenshot(shown, QStringLiteral("layer_long_poster_shown"));
                test::saveScreenshot(expected, QStringLiteral("layer_long_poster_expected"));
            }
        }
    }
}

// A rounded body's shared shadow is its rounded rect blurred, at every size: small bodies whole,
// long and tall ones stretched from the corners of a small one. Narrow shadows give the blur's
// very pixels; wide ones (blurred on a smaller copy, whose sampling follows the size) stay
// within a few levels of it.
TEST(LayerImages, RoundedShadowsOfEverySizeAreTheirShapeBlurred)
{
    struct Case {
        Size size;
        double corner, radius, dpr;
        QColor color;
        int tolerance;
    };
    const Case cases[] = {
        {{20, 14}, 4, 3, 1, QColor(0, 0, 0), 0},          // smaller than two corners: made whole
        {{80, 60}, 4, 3, 1, QColor(0, 0, 0), 0},          // a clip body
        {{53.33, 60}, 4, 2, 1, QColor(0, 0, 0), 0},       // off whole pixels at its far edge
        {{1200.5, 47.25}, 4, 3, 1, QColor(0, 0, 0), 0},   // long
        {{90, 700}, 6, 1.5, 1, QColor(200, 0, 40, 128), 0}, // tall, coloured, half transparent
        {{12, 300}, 4, 3, 1, QColor(0, 0, 0), 0},         // narrow and tall: only its rows repeat
        {{300, 9.5}, 4, 3, 1, QColor(0, 0, 0), 0},        // low and long: only its columns
        {{300, 20}, 30, 3, 1, QColor(0, 0, 0), 0},        // a corner beyond half its height
        {{80.5, 60}, 4, 3, 2, QColor(0, 0, 0), 3},        // twice as dense: a wide blur in pixels
        {{400, 90}, 8, 10, 1, QColor(0, 0, 0), 3},        // wide
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height << " corner " << c.corner << " blur " << c.radius
                                        << " at " << c.dpr);
        const double pad = std::ceil(2 * c.radius);
        QImage shape = newLayerImage(c.size, c.dpr);
        {
            QPainter p(&shape);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(c.dpr, c.dpr);
            p.fillPath(roundedLayerPath(Rect(0, 0, c.size.width, c.size.height), c.corner), Qt::black);
        }
        const QImage expected = makeShadowImage(shape, c.color, c.radius, pad, c.dpr);
        const QImage shared = sharedRoundedShadow(c.size, c.corner, c.color, c.radius, pad, c.dpr);
        ASSERT_EQ(shared.size(), expected.size());
        int worst = 0;
        QPoint at;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb e = expected.pixel(x, y), g = shared.pixel(x, y);
                const int d = std::max({std::abs(qAlpha(e) - qAlpha(g)), std::abs(qRed(e) - qRed(g)), std::abs(qGreen(e) - qGreen(g)),
                                        std::abs(qBlue(e) - qBlue(g))});
                if (d > worst) {
                    worst = d;
                    at = QPoint(x, y);
                }
            }
        EXPECT_LE(worst, c.tolerance) << "at " << at.x() << "," << at.y();
    }
}

// A title casts its shadow from the pixels of its backing: the same shape as drawing it anew,
// on whole points (its backing cut to its pixels) and off them.
TEST(TextLayer, CastsItsShadowFromItsBackingAsFromItsDrawing)
{
    class Title : public TextLayer {
    public:
        QImage shape() { return shadowShape(1); }
    };
    for (const Size size : {Size(80, 14), Size(80.5, 14.25)}) {
        Host host(Size(200, 100));
        auto title = std::make_shared<Title>();
        title->setFrame(Rect(Point(20, 30), size));
        title->setString(QStringLiteral("Clip 12 of track 3"));
        title->setFontSize(9);
        title->setShadowOpacity(1);
        title->setShadowRadius(10);
        host.root->addSublayer(title);
        host.grab();
        ASSERT_TRUE(title->hasCaches());
        QImage drawn = newLayerImage(size, 1);
        QPainter p(&drawn);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(0, size.height);
        p.scale(1, -1);
        title->drawInContext(p);
        p.end();
        EXPECT_TRUE(title->shape() == drawn) << size.width;
    }
}

// Draws a solid colour and notes the thread it ran on.
class SolidTiles : public TiledLayer {
public:
    QColor color = Qt::red;
    mutable std::atomic<int> snapshots{0};
    std::shared_ptr<std::atomic<int>> offMainThread = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> drawn = std::make_shared<std::atomic<int>>(0);

protected:
    std::shared_ptr<const TileDrawing> makeTileDrawing() const override
    {
        ++snapshots;
        struct Drawing : TileDrawing {
            QColor color;
            Rect bounds;
            std::shared_ptr<std::atomic<int>> offMain, drawn;
            void draw(QPainter &p) const override
            {
                if (TiledLayer::isTileThread())
                    ++*offMain;
                ++*drawn;
                p.fillRect(bounds.toQRectF(), color);
            }
        };
        auto d = std::make_shared<Drawing>();
        d->color = color;
        d->bounds = bounds();
        d->offMain = offMainThread;
        d->drawn = drawn;
        return d;
    }
};

TEST(TiledLayer, DrawsVisibleTilesOffTheMainThreadAndFadesThemIn)
{
    ManualClock clock;
    Host host(Size(300, 200));
    auto tiles = std::make_shared<SolidTiles>();
    tiles->setFrame(Rect(0, 0, 300, 200));
    host.root->addSublayer(tiles);
    host.grab(); // asks for the tiles
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    EXPECT_EQ(tiles->tileCount(), 2) << "300 x 200 points: two tiles of 256";
    EXPECT_EQ(tiles->offMainThread->load(), tiles->drawn->load());
    EXPECT_EQ(tiles->snapshots.load(), 1) << "one snapshot for the tiles queued together";

    auto red = [](const QImage &image) { return test::rgbaAt(image, 150, 100); };
    EXPECT_EQ(red(host.grab())[1], 255) << "arrived now: still transparent over white";
    clock.now += kTiledLayerFadeDuration / 2;
    EXPECT_NEAR(red(host.grab())[1], 128, 3) << "half faded in";
    clock.now += kTiledLayerFadeDuration;
    EXPECT_TRUE(pixelsMatch(host.grab(), {{150, 100, rgba(Qt::red)}}, 2, QStringLiteral("tiles_faded")));

    // A redraw keeps the old pixels until the new ones are there, then shows them without a fade.
    tiles->color = Qt::blue;
    tiles->setNeedsDisplay();
    EXPECT_TRUE(pixelsMatch(host.grab(), {{150, 100, rgba(Qt::red)}}, 2, QStringLiteral("tiles_old_kept")));
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    EXPECT_TRUE(pixelsMatch(host.grab(), {{150, 100, rgba(Qt::blue)}}, 2, QStringLiteral("tiles_redrawn")));
}

TEST(TiledLayer, DrawsOnlyNearTheVisibleAreaAndDropsFarTiles)
{
    ManualClock clock;
    Host host(Size(300, 200));
    auto tiles = std::make_shared<SolidTiles>();
    tiles->setFrame(Rect(0, 0, 100 * kTileSide, 200));
    host.root->addSublayer(tiles);
    host.grab();
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    const int near = tiles->tileCount();
    EXPECT_GE(near, 2);
    EXPECT_LE(near, int(std::ceil((300 + 2 * kLayerPrefetchMargin) / kTileSide)) + 1) << "not the whole layer";

    // Moving the layer far to the left leaves its first tiles far from view.
    Transaction::begin();
    Transaction::setDisableActions(true);
    tiles->setPosition(Point(tiles->position().x - 50 * kTileSide, tiles->position().y));
    host.grab();
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    host.grab();
    EXPECT_LE(tiles->tileCount(), near + 2) << "memory follows the window";

    // A layer far from view holds nothing.
    tiles->setPosition(Point(1e6, tiles->position().y));
    Transaction::commit();
    host.grab();
    EXPECT_EQ(tiles->tileCount(), 0) << tiles->frame().minX();
}

TEST(TiledLayer, ADeliveredTileOfAGoneOrChangedLayerIsDropped)
{
    ManualClock clock;
    Host host;
    auto tiles = std::make_shared<SolidTiles>();
    tiles->setFrame(Rect(0, 0, 200, 100));
    host.root->addSublayer(tiles);
    host.grab();
    tiles->color = Qt::green;
    tiles->setNeedsDisplay(); // changed while the first job runs
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    host.grab(); // asks again for the changed tile
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    clock.now += 10;
    EXPECT_TRUE(pixelsMatch(host.grab(), {{100, 50, rgba(Qt::green)}}, 2, QStringLiteral("tiles_changed")));

    host.grab();
    tiles->setNeedsDisplay();
    host.grab();
    tiles->removeFromSuperlayer();
    tiles.reset(); // the job finds its layer gone
    EXPECT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    EXPECT_EQ(TiledLayer::pendingTileJobs(), 0);
}

// Notes the region of every paint a widget gets.
struct PaintRegions : QObject {
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent *>(event)->region());
        return false;
    }
    std::vector<QRegion> regions;
};

TEST(TiledLayer, AnArrivingOrFadingTilePaintsOnlyItsOwnPartOfTheView)
{
    ManualClock clock;
    Host host(Size(600, 200));
    auto wide = std::make_shared<SolidTiles>(); // two tiles across
    wide->setFrame(Rect(0, 0, 400, 100));
    auto small = std::make_shared<SolidTiles>();
    small->setFrame(Rect(500, 120, 50, 50));
    host.root->addSublayer(wide);
    host.grab();
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    clock.now += 10; // faded in
    host.grab();

    PaintRegions paints;
    host.view.installEventFilter(&paints);
    const auto inWidget = [&](const Rect &r) { return host.view.convertRectToWidget(r.insetBy(-1, -1)).toAlignedRect(); };
    // One tile drawn again: only its part paints when it arrives.
    wide->color = Qt::blue;
    wide->setNeedsDisplayInRect(Rect(300, 10, 10, 10));
    host.grab();
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    QCoreApplication::processEvents();
    ASSERT_FALSE(paints.regions.empty());
    EXPECT_TRUE(QRegion(inWidget(Rect(kTileSide, 0, 400 - kTileSide, 100))).contains(paints.regions.back().boundingRect()))
        << "the second tile only, not the whole layer";

    // A new small layer fades in: the frames meanwhile paint only where it is.
    host.root->addSublayer(small);
    host.grab();
    ASSERT_TRUE(TiledLayer::waitUntilAllTilesDrawn());
    paints.regions.clear();
    QTest::qWait(100); // several frames of the fade
    ASSERT_GE(paints.regions.size(), 2u) << "the fade goes on painting";
    for (const QRegion &r : paints.regions)
        EXPECT_TRUE(QRegion(inWidget(small->frame())).contains(r.boundingRect())) << r.boundingRect().x() << ", " << r.boundingRect().y() << " " << r.boundingRect().width() << " x " << r.boundingRect().height();
    clock.now += 10;
    QTest::qWait(50);
    paints.regions.clear();
    QTest::qWait(100);
    EXPECT_TRUE(paints.regions.empty()) << "faded in: no more frames";
    host.view.removeEventFilter(&paints);
}

class EndRecorder : public FieldEditorDelegate {
public:
    void fieldEditorTextDidChange(FieldEditor &) override { ++changes; }
    void fieldEditorDidEndEditing(FieldEditor &editor, FieldEditorEnd how) override
    {
        ended = editor.text();
        endedHow = how;
    }
    int changes = 0;
    QString ended;
    std::optional<FieldEditorEnd> endedHow;
};

TEST(FieldEditor, TellsItsDelegateOfChangesAndTheEndUnlessTheDelegateWent)
{
    QWidget window;
    window.resize(300, 200);
    auto *view = new View(Rect(0, 0, 300, 200), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    FieldEditor *editor = FieldEditor::fieldEditorForWindow(view);
    EXPECT_EQ(editor, FieldEditor::fieldEditorForWindow(&window)) << "one per window";

    auto delegate = std::make_shared<EndRecorder>();
    editor->beginEditing(*view, Rect(10, 10, 200, 16), QStringLiteral("Old"), delegate);
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("Old"));
    QTest::keyClicks(editor, QStringLiteral("New"));
    EXPECT_EQ(delegate->changes, 3);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(delegate->ended, QStringLiteral("New"));
    EXPECT_TRUE(delegate->endedHow == FieldEditorEnd::Return);
    EXPECT_FALSE(editor->isEditing());

    auto gone = std::make_shared<EndRecorder>();
    editor->beginEditing(*view, Rect(10, 10, 200, 16), QStringLiteral("x"), gone);
    const EndRecorder *seen = gone.get();
    gone.reset();
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_FALSE(editor->isEditing()) << "ended quietly";
    Q_UNUSED(seen);

    editor->beginEditing(*view, Rect(10, 10, 200, 16), QStringLiteral("y"), delegate);
    delete view; // the editor went with its view
    EXPECT_NE(FieldEditor::fieldEditorForWindow(&window), nullptr) << "a new one is made";
}

} // namespace
} // namespace tq
