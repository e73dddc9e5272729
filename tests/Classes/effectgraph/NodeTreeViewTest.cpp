// The graph view: rows and columns from the connections, the gap a hovered connection opens,
// root list changes, the selection and its binding, zoom and its cap, boxes of deleted nodes,
// a damaged circle, and the delete and copy commands.
#include "GraphTestSupport.h"

#include <set>
#include <tuple>

#include "Classes/effectgraph/TQEffectsNodeViewController.h"
#include "Platform/Kit/ArrayController.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/Responder.h"

namespace tq::test {
namespace {

// A box's expected place: the row counts from the topmost box shown, the column from the graph's
// left edge.
struct Cell {
    const char *name;
    int row;
    unsigned column;
};

// Checks the cells and the frames that follow from them, at the default box size. A box that is
// missing ends this helper only, and the calling test goes on.
void expectCells(GraphWindow &g, const std::map<std::string, TQGraphic *> &graphics, const std::vector<Cell> &cells, const char *what)
{
    // Rows are signed and need not start at 0, so the smallest row is subtracted before comparing.
    int r0 = INT_MAX;
    for (TQNodeItemView *b : g.tree->nodeItemViews())
        r0 = std::min(r0, b->row());
    for (const Cell &c : cells) {
        TQNodeItemView *b = g.box(graphics.at(c.name));
        ASSERT_NE(b, nullptr) << what << ": " << c.name;
        EXPECT_EQ(b->row() - r0, c.row) << what << ": " << c.name;
        EXPECT_EQ(b->column(), c.column) << what << ": " << c.name;
        // A cell is the box plus its spacing, 72 across and 76 down, so row 1 in column 0 lies at
        // (0, 76) and row 0 in column 1 at (72, 0).
        const Rect want(c.column * (8.0 + 64), (c.row) * (12.0 + 64), 64, 64);
        EXPECT_EQ(b->frame(), want) << what << ": " << c.name;
    }
}

TEST(NodeTreeView, RowsAndColumnsFollowTheConnections)
{
    {
        GraphWindow g;
        TQImage *a = g.clip("A");
        TQImageFilter *f = g.effect("GraphTestEffect", a);
        TQImageFilter *h = g.effect("GraphTestEffect", f);
        g.show({a});
        // Each filter stands one row below its input, in the same column. Only the clip was given
        // as a root; the filters are found by following its connections.
        expectCells(g, {{"A", a}, {"F", f}, {"G", h}}, {{"A", 0, 0}, {"F", 1, 0}, {"G", 2, 0}}, "a chain");
        EXPECT_EQ(g.tree->nodeConnectionViews().size(), 2u);
    }
    {
        GraphWindow g;
        TQImage *x = g.clip("X");
        TQImage *y = g.clip("Y");
        TQImageFilter *b = g.effect("GraphTestBlend", x);
        g.node(b)->connectNodeToInputKey(g.node(y).get(), kGraphMask);
        // Y is not among the roots and still gets a box, since the blend reached from X takes its
        // mask from it.
        g.show({x});
        expectCells(g, {{"X", x}, {"Y", y}, {"B", b}}, {{"X", 0, 0}, {"Y", 0, 1}, {"B", 1, 0}}, "a blend of two clips");
        // One connection view per input: the unconnected one shows nothing.
        EXPECT_EQ(g.tree->nodeConnectionViews().size(), 3u);
    }
    {
        GraphWindow g;
        TQImage *p = g.clip("P");
        TQImage *q = g.clip("Q");
        g.show({p, q});
        // A set, because the test fixes that the two columns differ and start at 0, not which root
        // gets which.
        std::set<unsigned> columns{g.box(p)->column(), g.box(q)->column()};
        EXPECT_EQ(columns, (std::set<unsigned>{0, 1})) << "two roots stand side by side";
        EXPECT_EQ(g.box(p)->row(), g.box(q)->row());
    }
}

// A connection moved to another box shows between its new boxes only: one shown view per input,
// each with its own source, target and key, whether the view is made anew or handed over.
TEST(NodeTreeView, AMovedConnectionShowsBetweenItsNewBoxesOnly)
{
    GraphWindow g;
    TQImage *x = g.clip("X");
    TQImage *y = g.clip("Y");
    TQImage *z = g.clip("Z");
    TQImageFilter *b = g.effect("GraphTestBlend", x);
    g.node(b)->connectNodeToInputKey(g.node(y).get(), kGraphMask);
    g.show({x, y, z});
    // Collects the connections as source, target and key. Views without a source stand for
    // unconnected inputs and are left out, but they must be visible too; a failed insert means
    // that two views show the same connection.
    const auto shown = [&] {
        std::set<std::tuple<const TQNodeItemView *, const TQNodeItemView *, QString>> connections;
        for (TQNodeConnectionView *c : g.tree->nodeConnectionViews()) {
            EXPECT_TRUE(c->isVisible());
            if (c->sourceNodeItemView()) {
                EXPECT_TRUE(connections.insert({c->sourceNodeItemView(), c->targetNodeItemView(), c->targetNodeKey()}).second)
                    << "one view per connection";
            }
        }
        return connections;
    };
    using Connection = std::tuple<const TQNodeItemView *, const TQNodeItemView *, QString>;
    // The blend's main input stays on X throughout, so a view that wrongly follows the moved
    // connection shows up in the comparison.
    const QString main = g.node(b)->nodeMainInputKey();
    EXPECT_EQ(shown(), (std::set<Connection>{{g.box(x), g.box(b), main}, {g.box(y), g.box(b), kGraphMask}}));
    const size_t views = g.tree->nodeConnectionViews().size();
    // The mask input goes from Y to Z and back to Y, so a view left over from the first place
    // would appear as a second connection at the end.
    for (TQGraphic *to : {static_cast<TQGraphic *>(z), static_cast<TQGraphic *>(y)}) {
        g.node(b)->connectNodeToInputKey(g.node(to).get(), kGraphMask);
        g.tree->tile();
        EXPECT_EQ(shown(), (std::set<Connection>{{g.box(x), g.box(b), main}, {g.box(to), g.box(b), kGraphMask}}));
        // A move changes no number of inputs, so the count of views has to stay the same after
        // each tiling.
        EXPECT_EQ(g.tree->nodeConnectionViews().size(), views);
        for (TQNodeConnectionView *c : g.tree->nodeConnectionViews())
            if (c->sourceNodeItemView() == g.box(to)) {
                EXPECT_TRUE(c->frame().intersects(g.box(to)->frame().unionWith(g.box(b)->frame()))) << "placed between its boxes";
            }
    }
}

// Whatever the connections, each box has a cell of its own and no two frames meet.
TEST(NodeTreeView, EveryBoxHasACellOfItsOwn)
{
    struct Case {
        const char *what;
        // Builds the graphics in the window it is given and answers those to hand over as roots;
        // the rest must be found through the connections.
        std::function<std::vector<TQGraphic *>(GraphWindow &)> build;   // answers the roots
    };
    // The background always goes in through `effect`; a null image or mask leaves that input
    // unconnected.
    const auto blend = [](GraphWindow &g, TQGraphic *background, TQGraphic *image, TQGraphic *mask = nullptr) {
        TQImageFilter *b = g.effect("GraphTestBlend", background);
        if (image)
            g.node(b)->connectNodeToInputKey(g.node(image).get(), kGraphImage);
        if (mask)
            g.node(b)->connectNodeToInputKey(g.node(mask).get(), kGraphMask);
        return b;
    };
    const Case cases[] = {
        {"two filters on one clip, a third on the first", [](GraphWindow &g) {
             // A branches into two filters, and the first branch goes on for one more row, so the
             // branches compete for the columns below.
             TQImage *a = g.clip("A");
             TQImageFilter *f = g.effect("GraphTestEffect", a);
             g.effect("GraphTestEffect", a);
             g.effect("GraphTestEffect", f);
             return std::vector<TQGraphic *>{a};
         }},
        {"a diamond closed by a blend", [&](GraphWindow &g) {
             TQImage *a = g.clip("A");
             // The two effects are made as function arguments, whose order of evaluation is
             // unspecified; the case does not depend on which is made first.
             blend(g, g.effect("GraphTestEffect", a), g.effect("GraphTestEffect", a));
             return std::vector<TQGraphic *>{a};
         }},
        {"two clips crossed by two blends", [&](GraphWindow &g) {
             TQImage *a = g.clip("A"), *b = g.clip("B");
             // Both blends take both clips with the inputs swapped, so the connections cross
             // whatever the order of the columns.
             blend(g, a, b);
             blend(g, b, a);
             return std::vector<TQGraphic *>{a, b};
         }},
        {"a blend reaching past a chain", [&](GraphWindow &g) {
             TQImage *a = g.clip("A");
             TQImageFilter *f = g.effect("GraphTestEffect", a);
             TQImageFilter *h = g.effect("GraphTestEffect", f);
             // The blend takes A directly and also both filters of the chain, so it has inputs
             // from three different rows and its connection to A passes the boxes between.
             blend(g, a, h, f);
             return std::vector<TQGraphic *>{a};
         }},
        {"blends of blends over three clips", [&](GraphWindow &g) {
             TQImage *a = g.clip("A"), *b = g.clip("B"), *c = g.clip("C");
             TQImageFilter *ab = blend(g, a, b, c);
             TQImageFilter *bc = blend(g, g.effect("GraphTestEffect", b), c, a);
             blend(g, ab, bc, g.effect("GraphTestEffect", c));
             // B is left out and the roots are given as C before A, so the layout can lean neither
             // on the order of creation nor on a full list of clips.
             return std::vector<TQGraphic *>{c, a};
         }},
        {"a loose filter beside a clip's chain", [](GraphWindow &g) {
             TQImage *a = g.clip("A");
             TQImageFilter *f = g.effect("GraphTestEffect", a);
             g.effect("GraphTestEffect", f);
             // Has no input and feeds nothing, so no connection leads to it and it must be handed
             // over as a root.
             TQImageFilter *loose = g.effect("GraphTestEffect", nullptr);
             return std::vector<TQGraphic *>{a, loose};
         }},
    };
    for (const Case &c : cases) {
        // A new document and window for each case, so no box or row carries over from the one
        // before.
        GraphWindow g;
        const std::vector<TQGraphic *> roots = c.build(g);
        TQNodeItemList nodes;
        for (TQGraphic *r : roots)
            nodes.push_back(g.node(r));
        g.tree->setRootNodes(nodes);
        g.tree->tile();
        const std::vector<TQNodeItemView *> boxes = g.tree->nodeItemViews();
        // The cells are checked apart from the frames: two boxes in one cell show as a failed
        // insert, and boxes in different cells whose frames still overlap show in the loop over
        // pairs.
        std::set<std::pair<int, unsigned>> cells;
        for (TQNodeItemView *box : boxes)
            EXPECT_TRUE(cells.insert({box->row(), box->column()}).second)
                << c.what << ": " << box->nodeItem()->nodeTitle().toStdString() << " shares row " << box->row() << " column " << box->column();
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_FALSE(boxes[i]->frame().intersects(boxes[j]->frame())) << c.what;
    }
}

TEST(NodeTreeView, TheGraphIsNeverSmallerThanWhatShowsOfIt)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    g.effect("GraphTestEffect", a);
    g.show({a});
    // The two boxes need only 72 x 152, so here the size comes from the area that is shown.
    EXPECT_EQ(g.tree->frame().size, Size(800, 600));
    g.tree->setNodeItemViewSize(Size(900, 400));
    g.tree->tile();
    // Now the content is the larger: one column of 900 + 8 and two rows of 400 + 12, so 908 x 824.
    EXPECT_EQ(g.tree->frame().size, Size(908, 2 * 412.0));
}

TEST(NodeTreeView, AnEqualRootListChangesNothingAndAnyOtherTurnsAnimationOffForTheEvent)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    g.show({a});
    // Lets the set-up's own pending tiling and animation pause run out first, or they would be
    // mistaken for effects of the next call. `animates` is the tree's own state, apart from the
    // class-wide switch that `GraphWindow` turns off.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !g.tree->needsTile() && g.tree->animates(); }, 5));
    g.tree->setRootNodes({g.node(a)});   // another node object of the same graphic
    EXPECT_FALSE(g.tree->needsTile());
    EXPECT_TRUE(g.tree->animates());
    // The list is longer than before, so it counts as a change: a tiling is asked for, and new
    // boxes are placed without sliding in.
    g.tree->setRootNodes({g.node(a), g.node(g.clip("B"))});
    EXPECT_TRUE(g.tree->needsTile());
    EXPECT_FALSE(g.tree->animates());
    // The event is over: the one tiling it asked for ran, and animation is back.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !g.tree->needsTile() && g.tree->animates(); }, 5));
    EXPECT_EQ(g.tree->nodeItemViews().size(), 2u);
}

TEST(NodeTreeView, SelectionFoldsBoxStatesInAndSettersPushToTheBoundController)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImageFilter *f = g.effect("GraphTestEffect", a);
    TQImage *unshown = g.clip("unshown");
    ArrayController controller;
    controller.setContent(QVariantList{toVariant(a), toVariant(f), toVariant(unshown)});
    // Selected before the binding is made, so the tree starts with a selection for which it has no
    // box.
    controller.setSelectedObjects({toVariant(unshown)});
    g.show({a});
    // The binding finds the transformer by its name, so it must be registered first.
    tqRegisterGraphicsToNodeItemsTransformer();
    ASSERT_TRUE(g.tree->bindNodes(kTQSelectedNodesBinding, &controller, "selectedObjects", kTQGraphicsToNodeItemsTransformerName));

    // A node without a box drops out at the next read; the fold does not push.
    EXPECT_TRUE(g.tree->selectedNodes().empty());
    // Reading the selection must not write to the controller, or a graph that shows only part of
    // the document would drop the user's selection elsewhere.
    EXPECT_EQ(controller.selectedObjects(), QVariantList{toVariant(unshown)});

    // Changes the box alone, without telling the tree; the next read of `selectedNodes` has to
    // pick it up.
    g.box(f)->setIsSelected(true);
    ASSERT_EQ(g.tree->selectedNodes().size(), 1u);
    EXPECT_TRUE(g.tree->selectedNodes().front()->isEqualToNode(*g.node(f)));

    g.tree->setSelectedNodes({g.node(a)});
    EXPECT_TRUE(g.box(a)->isSelected());
    EXPECT_FALSE(g.box(f)->isSelected());
    EXPECT_EQ(controller.selectedObjects(), QVariantList{toVariant(a)}) << "a setter pushes";

    // The other direction: the controller's change reaches the boxes with no call on the tree.
    controller.setSelectedObjects({toVariant(f)});
    EXPECT_TRUE(g.box(f)->isSelected()) << "the bound controller's selection shows";
    EXPECT_FALSE(g.box(a)->isSelected());

    // A click on empty space clears it.
    QTest::mouseClick(g.tree, Qt::LeftButton, {}, QPoint(700, 500));
    EXPECT_TRUE(g.tree->selectedNodes().empty());
    // A click counts as a setter, so the empty selection reaches the controller, unlike the node
    // that dropped out on a read above.
    EXPECT_TRUE(controller.selectedObjects().isEmpty());
}

TEST(NodeTreeView, ZoomRoundsKeepsItsFloorAndNeverReachesTheSideLimit)
{
    GraphWindow g;
    struct Case {
        Size start;
        // A pointer to the command under test; the argument is the sender, which the test leaves
        // null.
        void (TQNodeTreeView::*zoom)(QObject *);
        Size end;
    };
    // Each command changes one side and leaves the other. Out from 37 gives 25 and in from 1364
    // gives 2046, so both keep their size; out from 39 gives 26 and is taken.
    const Case cases[] = {
        {{37, 64}, &TQNodeTreeView::zoomOutHorizontal, {37, 64}},
        {{39, 64}, &TQNodeTreeView::zoomOutHorizontal, {26, 64}},
        {{64, 64}, &TQNodeTreeView::zoomInHorizontal, {96, 64}},
        {{64, 64}, &TQNodeTreeView::zoomInVertical, {64, 96}},
        {{64, 39}, &TQNodeTreeView::zoomOutVertical, {64, 26}},
        {{64, 1364}, &TQNodeTreeView::zoomInVertical, {64, 1364}},
    };
    for (const Case &c : cases) {
        g.tree->setNodeItemViewSize(c.start);
        (g.tree->*c.zoom)(nullptr);
        EXPECT_EQ(g.tree->nodeItemViewSize(), c.end) << c.start.width << "x" << c.start.height;
    }
    // A size set directly is held under the same limit as one reached by zooming.
    g.tree->setNodeItemViewSize(Size(5000, 5000));
    EXPECT_LT(g.tree->nodeItemViewSize().width, kTQNodeBoxSideLimit);
    EXPECT_LT(g.tree->nodeItemViewSize().height, kTQNodeBoxSideLimit);
}

TEST(NodeTreeView, ALooseNodeStaysAsARootWhileTheUserWorksInTheGraphButADeletedOneGoes)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImageFilter *f = g.effect("GraphTestEffect", a);
    TQImageFilter *h = g.effect("GraphTestEffect", f);
    g.show({a});
    // A node that has lost its connection is kept only while the graph has the focus, so the focus
    // is set and checked before anything is disconnected.
    g.tree->setFocus();
    ASSERT_EQ(g.window.focusWidget(), g.tree);

    // h loses its input: it stays, as a root.
    g.node(h)->connectNodeToInputKey(nullptr, kGraphImage);
    g.tree->tile();
    EXPECT_NE(g.box(h), nullptr);
    EXPECT_GE(tqIndexOfNode(g.tree->rootNodes(), g.node(h).get()), 0);

    // f is deleted: its box goes and it never becomes a root.
    const TQNodeItemPtr fNode = g.node(f);
    g.doc.context->deleteObject(f);
    g.tree->tile();
    // Having become loose must not be enough: f was shown a moment ago just as h was, but it is no
    // longer in the document.
    EXPECT_EQ(tqIndexOfNode(g.tree->rootNodes(), fNode.get()), -1);
    for (TQNodeItemView *b : g.tree->nodeItemViews())
        EXPECT_FALSE(b->nodeItem()->isEqualToNode(*fNode));
}

TEST(NodeTreeView, ADamagedCircleNeverMakesTheGraphLoop)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImageFilter *f = g.effect("GraphTestEffect", a);
    TQImageFilter *h = g.effect("GraphTestBlend", f);
    // The mask gives the circle an entry from A, so a walk that starts at the root runs into it.
    g.node(h)->connectNodeToInputKey(g.node(a).get(), kGraphMask);
    // f's input names h, which takes its image from f.
    TQTimedValue *k = f->graphicAttributeForKey(kGraphImage)->timedValues().front();
    // Written straight into the stored value instead of through a connect call, to get a state
    // such as a damaged document could hold: f takes h and h takes f.
    k->setPrimitiveValueForKey(toVariant(h), "graphicValue");
    g.show({a, h});
    // Getting here at all is half of the test, as a walk without a stop would not return. Each of
    // the three nodes has one box, though f and h are reached again through each other.
    EXPECT_EQ(g.tree->nodeItemViews().size(), 3u);
    // The depth is asked for separately because it follows the connections on its own, apart from
    // the layout.
    EXPECT_GE(g.tree->generationDepthOfNodeItem(g.node(a).get(), nullptr), 0);
}

TEST(NodeTreeView, HoveringAConnectionOpensARowAndADropPutsTheNodeBetween)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImageFilter *f = g.effect("GraphTestEffect", a);
    g.show({a});
    ASSERT_EQ(g.box(f)->row() - g.box(a)->row(), 1);
    const auto data = GraphWindow::filterDrag("GraphTestEffect");
    // Between A's output and F's input.
    const Point between(32, 70);
    const DraggingInfo info(data.get(), between, kDragOperationEvery);
    // Entering makes the node through the delegate and lays the graph out with the gap at once, so
    // the rows can be read without another tiling.
    EXPECT_EQ(g.tree->draggingEntered(info), unsigned(kDragOperationCopy));
    ASSERT_NE(g.tree->draggedNodeItem(), nullptr);
    auto *connection = qobject_cast<TQNodeConnectionView *>(g.tree->draggingTarget());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->sourceNodeItemView(), g.box(a));
    // The difference was 1 before the drag; the row between is where the dropped node will go.
    EXPECT_EQ(g.box(f)->row() - g.box(a)->row(), 2) << "an empty row opens inside the hovered connection";

    EXPECT_TRUE(g.tree->performDragOperation(info));
    EXPECT_EQ(g.delegate.inserted, 1);
    g.tree->tile();
    // The drop splits the connection: F now takes the new node and the new node takes A, so the
    // chain is A, inserted, F.
    TQNodeItemPtr inserted = g.node(f)->nodeConnectedToInputKey(kGraphImage);
    ASSERT_NE(inserted, nullptr);
    EXPECT_FALSE(inserted->isEqualToNode(*g.node(a)));
    EXPECT_TRUE(inserted->nodeConnectedToInputKey(kGraphImage)->isEqualToNode(*g.node(a)));
    EXPECT_EQ(g.tree->nodeItemViews().size(), 3u);
}

TEST(NodeTreeView, TheOutputKnobLightsWhileADragHoversJustBelowItsBoxAndOnlyThen)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImage *b = g.clip("B");
    g.show({a, b});
    // The middle of the gap under the box, (32, 70) for one in the first cell. No connection runs
    // there, so the box's output is the only thing to attach to.
    const auto below = [&](TQGraphic *clip) {
        const Rect box = g.box(clip)->frame();
        return Point(box.midX(), box.maxY() + g.tree->interNodeSpacing().height / 2);
    };
    const auto data = GraphWindow::filterDrag("GraphTestEffect");
    // Every step after the first lays out a graph that holds still: the mark must follow the
    // pointer all the same.
    struct Step {
        Point location;
        bool aLit, bLit;
    };
    // Goes back and forth between the clips, so each knob must both light and go out again. The
    // first update repeats the place of entry and must change nothing.
    const Step steps[] = {{below(a), true, false}, {below(b), false, true}, {below(a), true, false}, {below(b), false, true}};
    ASSERT_EQ(g.tree->draggingEntered(DraggingInfo(data.get(), steps[0].location, kDragOperationEvery)), unsigned(kDragOperationCopy));
    for (const Step &step : steps) {
        EXPECT_EQ(g.tree->draggingUpdated(DraggingInfo(data.get(), step.location, kDragOperationEvery)), unsigned(kDragOperationCopy));
        EXPECT_EQ(g.box(a)->outputButton()->isChecked(), step.aLit) << step.location.x << ", " << step.location.y;
        EXPECT_EQ(g.box(b)->outputButton()->isChecked(), step.bLit) << step.location.x << ", " << step.location.y;
    }
    // No drop follows, so the mark has to be cleared on leaving and not only when the pointer
    // reaches another box.
    g.tree->draggingExited();
    EXPECT_FALSE(g.box(a)->outputButton()->isChecked() || g.box(b)->outputButton()->isChecked()) << "the mark goes with the drag";
}

TEST(NodeTreeView, RefusedDragsAndADragThatLeavesLeaveNoTrace)
{
    GraphWindow g;
    const auto data = GraphWindow::filterDrag("GraphTestEffect");
    const DraggingInfo info(data.get(), Point(300, 300), kDragOperationEvery);
    // Refused before a node is made, as the next check shows; with no roots there is nothing to
    // undo afterwards.
    EXPECT_EQ(g.tree->draggingEntered(info), 0u) << "no roots: every drop is refused";
    EXPECT_EQ(g.tree->draggedNodeItem(), nullptr);

    TQImage *a = g.clip("A");
    g.show({a});
    // The set-up's own changes are let through before the counts are taken, or they would look
    // like traces of the drag.
    ModelDocument::turn();
    const auto filtersBefore = g.doc.fetch<TQImageFilter>("ImageFilter").size();
    const int undoBefore = g.doc.undo.undoCount();
    // Over empty space an effect that cannot be a root is refused, but the node is made.
    EXPECT_EQ(g.tree->draggingEntered(info), 0u);
    g.tree->draggingExited();
    ModelDocument::turn();
    // Deletions and undo grouping may still be pending, so the context settles them before the
    // counts are compared.
    g.doc.context->processPendingChanges();
    EXPECT_EQ(g.doc.fetch<TQImageFilter>("ImageFilter").size(), filtersBefore);
    EXPECT_EQ(g.doc.undo.undoCount(), undoBefore);
    // The node must vanish without leaving something to redo, or a redo after a mere hover would
    // bring the filter back.
    EXPECT_EQ(g.doc.undo.redoCount(), 0);

    // A generator over empty space becomes a new root.
    const auto generator = GraphWindow::filterDrag("GraphTestGenerator");
    const DraggingInfo over(generator.get(), Point(600, 500), kDragOperationEvery);
    EXPECT_EQ(g.tree->draggingEntered(over), unsigned(kDragOperationCopy));
    // The target is the tree itself and not a box or a connection, which marks the drop as a new
    // root.
    EXPECT_EQ(g.tree->draggingTarget(), g.tree);
    EXPECT_TRUE(g.tree->performDragOperation(over));
    EXPECT_EQ(g.tree->rootNodes().size(), 2u);

    // A drag from the graph's own box is refused.
    const DraggingInfo fromOwnBox(generator.get(), Point(600, 500), kDragOperationEvery, g.box(a));
    EXPECT_EQ(g.tree->draggingEntered(fromOwnBox), 0u);
}

TEST(NodeTreeView, DeleteAsksTheDelegateAndCopyNeedsExactlyOneNode)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    TQImageFilter *f = g.effect("GraphTestEffect", a);
    g.show({a});
    // With nothing selected the delegate is asked all the same and gets an empty list, so it is
    // for the delegate to answer that nothing was deleted.
    g.tree->deleteSelection();
    ASSERT_EQ(g.delegate.deletions.size(), 1u);
    EXPECT_TRUE(g.delegate.deletions.back().empty());

    g.tree->setSelectedNodes({g.node(a), g.node(f)});
    CommandItem copy;
    copy.selector = QStringLiteral("copy:");
    // Both nodes are valid ones; copying is refused because there are two.
    EXPECT_FALSE(g.tree->validateCommand(copy));
    g.tree->setSelectedNodes({g.node(a)});
    // A single node is needed but not enough: it must also offer at least one type for the
    // pasteboard.
    EXPECT_EQ(g.tree->validateCommand(copy), !g.node(a)->nodeWritablePasteboardTypes().isEmpty());
    g.tree->deleteSelection();
    ASSERT_EQ(g.delegate.deletions.size(), 2u);
    EXPECT_TRUE(g.delegate.deletions.back().front()->isEqualToNode(*g.node(a)));
    // The recording delegate answered true without deleting anything, so the tiling is asked for
    // on the strength of its answer alone.
    EXPECT_TRUE(g.tree->needsTile());
}

// Counts the play commands that reach it. The selector in its table has to match the one the graph
// sends on a press of the space bar.
struct PlayCounter : CommandResponder {
    int plays = 0;
    void togglePlay(QObject *) { ++plays; }
    const CommandTable &commandTable() const override
    {
        // Built on the first call and kept, since the function answers a reference.
        static const CommandTable table = CommandTable::of<PlayCounter>({{"togglePlay:", &PlayCounter::togglePlay}});
        return table;
    }
};

TEST(NodeTreeView, TheSpaceBarAsksTheWindowToPlay)
{
    GraphWindow g;
    TQImage *a = g.clip("A");
    g.show({a});
    PlayCounter counter;
    // The tree has no play command of its own to count, so the window's responder is where the
    // command must arrive.
    setWindowResponder(&g.window, &counter);
    g.tree->setFocus();
    // The key goes to the window, which passes it to the widget that has the focus, the way a real
    // key press does.
    QTest::keyClick(g.window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(counter.plays, 1);
    // From a box too: the key goes on to the graph.
    g.box(a)->setFocus();
    QTest::keyClick(g.window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(counter.plays, 2);
    // The counter is destroyed before the window, so the window must let go of it first.
    setWindowResponder(&g.window, nullptr);
}

} // namespace
} // namespace tq::test
