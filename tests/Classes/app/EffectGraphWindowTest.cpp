// The clip tab's effect graph in a document window, driven as a user does: filters dragged
// from the library's filter page and dropped below boxes, a connection dragged from the other
// clip's output knob, Delete on a box, every step undone by name, and a drag that only passes;
// the dividers that give the graph its room, the knobs that show they take a press, and boxes
// that never lie on one another.
#include "AppTestSupport.h"

#include "Classes/app/TQLibraryPages.h"
#include "Classes/app/TQMovieCanvasController.h"
#include "Classes/canvas/TQCanvas.h"
#include "Classes/effectgraph/TQEffectsNodeViewController.h"
#include "Classes/effectgraph/TQNodeConnectionView.h"
#include "Classes/effectgraph/TQNodeItemView.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Classes/model/TQGraphicNodeItem.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQText.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Kit/PixelCheck.h"
#include "Platform/Kit/Responder.h"

#include <QDrag>
#include <QMenu>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTabWidget>
#include <QTimer>

using namespace tq;
using namespace tq::test;

namespace {

const QString kEffect = QStringLiteral("WindowGraphEffect");
const QString kBlend = QStringLiteral("WindowGraphBlend");
const QString kImageKey = QStringLiteral("ciFilter.inputImage");
const QString kBackgroundKey = QStringLiteral("ciFilter.inputBackgroundImage");

void registerGraphFilters()
{
    static const bool done = [] {
        FilterBuilder(kEffect, QStringLiteral("Window Graph Effect"), {kCICategoryStylize})
            .image(kCIInputImageKey)
            .output([](const Filter &f) { return f.imageValue(kCIInputImageKey); });
        FilterBuilder(kBlend, QStringLiteral("Window Graph Blend"), {kCICategoryStylize})
            .image(kCIInputImageKey)
            .image(kCIInputBackgroundImageKey)
            .output([](const Filter &f) { return f.imageValue(kCIInputBackgroundImageKey); });
        return true;
    }();
    (void)done;
}

struct GraphWindow {
    Application app;
    TQMainWindowController *controller = nullptr;
    TQNodeTreeView *graph = nullptr;
    TQImage *picture = nullptr;
    TQImage *second = nullptr;
    UndoManager *undo = nullptr;

    // `sized`: the graph is given its room at once (the tests of the dividers drag it there).
    explicit GraphWindow(bool sized = true)
    {
        registerGraphFilters();
        TQRegisterLibraryPages();
        controller = app.open(makeSampleDocument(app.dir.filePath("graph.scenira")));
        if (!controller)
            return;
        controller->window()->resize(1400, 1000);
        TQScene *scene = controller->scene();
        undo = controller->document()->undoManager();
        ManagedObjectContext *context = scene->managedObjectContext();
        for (ManagedObject *object : controller->movieDocument()->managedObjectContext()->executeFetchRequest(FetchRequest("Image")))
            if (auto *image = qobject_cast<TQImage *>(object); image && image->name() == QLatin1String("Picture"))
                picture = image;
        second = qobject_cast<TQImage *>(context->insertNewObject("Image"));
        second->setName("Second");
        second->setTrack(qobject_cast<TQGraphicsTrack *>(scene->sortedGraphicTracks().at(1)));
        second->setStartTime(0, 0);
        second->setDuration(5);
        endTurn();
        undo->removeAllActions();
        controller->selectionManager()->setSelectedGraphicClips({toVariant(picture), toVariant(second)});
        graph = controller->clipEffectsGraphController()->graphView();
        auto *tabs = controller->window()->findChild<QTabWidget *>("clipAndTrackTabView");
        tabs->setCurrentIndex(0);
        if (auto *split = controller->window()->findChild<QSplitter *>("clipEffectsGraphAndParametersSplitView"); split && sized)
            split->setSizes({600, 100});
        TQView::setClassAnimationsEnabled(false);
        settle();
    }
    ~GraphWindow() { TQView::setClassAnimationsEnabled(true); }

    TQNodeItemPtr node(TQGraphic *g) { return TQGraphicNodeItem::nodeForGraphic(g); }
    TQNodeItemView *box(TQGraphic *g) { return graph->nodeItemViewWithNodeItem(node(g).get()); }
    std::vector<TQImageFilter *> filters()
    {
        std::vector<TQImageFilter *> result;
        for (ManagedObject *o : controller->movieDocument()->managedObjectContext()->executeFetchRequest(FetchRequest("ImageFilter")))
            if (auto *f = qobject_cast<TQImageFilter *>(o); f && !f->isDeleted())
                result.push_back(f);
        return result;
    }
    // What the library's filter page writes for a drag of the filter with this display name.
    std::unique_ptr<QMimeData> libraryDrag(const QString &displayName)
    {
        TQFilterViewController page;
        page.reload();
        page.setSearchString(displayName);
        Pasteboard pasteboard;
        EXPECT_EQ(page.writeItemsAtIndexesToPasteboard({0}, pasteboard), 1) << displayName.toStdString();
        return std::unique_ptr<QMimeData>(pasteboard.takeMimeData());
    }
    // Just below a box, in the graph's widget coordinates.
    QPoint below(TQGraphic *g)
    {
        const Rect f = box(g)->frame();
        return graph->convertPointToWidget(Point(f.midX(), f.maxY() + 6)).toPoint();
    }
    // The drag's events as the window system delivers them: enter, moves, then drop or leave.
    bool deliver(QMimeData &data, QPoint at, bool drop)
    {
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(graph, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(graph, &move);
        if (!drop) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(graph, &leave);
            settle();
            return false;
        }
        QDropEvent dropEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(graph, &dropEvent);
        settle();
        return dropEvent.isAccepted();
    }
    QPoint inWindow(QWidget *w) { return w->mapTo(controller->window(), w->rect().center()); }
    // A filter of the test's own dropped just below a graphic's box; answers the new filter.
    TQImageFilter *dropBelow(TQGraphic *g, const QString &displayName)
    {
        const std::vector<TQImageFilter *> before = filters();
        auto data = libraryDrag(displayName);
        EXPECT_TRUE(deliver(*data, below(g), true)) << displayName.toStdString();
        for (TQImageFilter *f : filters())
            if (std::find(before.begin(), before.end(), f) == before.end())
                return f;
        return nullptr;
    }
    // A press, moves and a release in the document window, as the mouse gives them.
    void dragInWindow(QPoint from, QPoint to)
    {
        QWindow *window = controller->window()->windowHandle();
        to.setY(std::clamp(to.y(), 1, controller->window()->height() - 2));
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(window, from + (to - from) * i / 4);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        settle();
    }
    // The middle of a clip in the timeline, in the window's coordinates.
    QPoint clipInWindow(TQGraphic *g)
    {
        TQTimelineView *timeline = controller->timelineController()->timelineView();
        const auto layer = timeline->clipLayerWithClip(controller->timelineController()->timelineClipWithDataObjectID(g->objectID()));
        EXPECT_NE(layer, nullptr) << g->name().toStdString();
        if (!layer)
            return {};
        const Rect r = layer->rectInView();
        return timeline->mapTo(controller->window(), timeline->convertPointToWidget(Point(r.midX(), r.midY())).toPoint());
    }
    // A place in the graph away from every box and connection.
    QPoint emptyGraphInWindow() { return graph->mapTo(controller->window(), QPoint(graph->width() - 8, 8)); }
    // A drag through Qt's own drag machinery, as a drag from the library panel arrives: Qt
    // picks the widget under each point, enters, moves and leaves it as it goes, and drops at
    // the last point only where the widget under it took the drag.
    Qt::DropAction dragThroughWindow(std::unique_ptr<QMimeData> data, const std::vector<QPoint> &path)
    {
        QWindow *window = controller->window()->windowHandle();
        auto *drag = new QDrag(controller->window());
        drag->setMimeData(data.release());
        QTimer::singleShot(0, [=] {
            for (const QPoint &p : path) {
                QTest::mouseMove(window, p);
                QCoreApplication::processEvents();
            }
            QTest::mouseRelease(window, Qt::LeftButton, {}, path.back());
        });
        const Qt::DropAction result = drag->exec(Qt::CopyAction);
        settle();
        return result;
    }
    // What the library's filter page writes for the filter of this name.
    std::unique_ptr<QMimeData> filterDrag(const QString &filterName)
    {
        Pasteboard pasteboard;
        EXPECT_EQ(TQWriteFilterNamesToPasteboard({filterName}, pasteboard), 1) << filterName.toStdString();
        return std::unique_ptr<QMimeData>(pasteboard.takeMimeData());
    }
    std::vector<TQImageFilter *> filtersNamed(const QString &filterName)
    {
        std::vector<TQImageFilter *> result;
        for (TQImageFilter *filter : filters())
            if (filter->filterName() == filterName)
                result.push_back(filter);
        return result;
    }
    // The turn's end and the tiling it asked for.
    void settle()
    {
        endTurn();
        EXPECT_TRUE(waitFor([this] { return !graph->needsTile(); }, 5));
    }
};

TEST(EffectGraphWindow, DropsConnectionsAndDeletesAreEachOneUndoStepByName)
{
    GraphWindow w;
    ASSERT_TRUE(w.controller && w.picture && w.graph);
    ASSERT_NE(w.box(w.picture), nullptr) << "the selected clips are the graph's roots";
    ASSERT_NE(w.box(w.second), nullptr);
    QWindow *window = w.controller->window()->windowHandle();

    // A drag that enters and leaves leaves no object and no undo or redo step.
    auto passing = w.libraryDrag("Window Graph Effect");
    w.deliver(*passing, w.below(w.picture), false);
    w.controller->movieDocument()->managedObjectContext()->processPendingChanges();
    EXPECT_TRUE(w.filters().empty());
    EXPECT_FALSE(w.undo->canUndo());
    EXPECT_FALSE(w.undo->canRedo());

    // F below the picture, then G below F.
    auto f = w.libraryDrag("Window Graph Effect");
    ASSERT_TRUE(w.deliver(*f, w.below(w.picture), true));
    ASSERT_EQ(w.filters().size(), 1u);
    TQImageFilter *effect = w.filters().front();
    EXPECT_EQ(effect->filterParentGraphic(), w.picture);
    EXPECT_EQ(w.undo->undoActionName(), "Insert " + effect->name());
    ASSERT_NE(w.box(effect), nullptr);

    auto g = w.libraryDrag("Window Graph Blend");
    ASSERT_TRUE(w.deliver(*g, w.below(effect), true));
    TQImageFilter *blend = nullptr;
    for (TQImageFilter *filter : w.filters())
        if (filter->filterName() == kBlend)
            blend = filter;
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->filterParentGraphic(), effect);
    EXPECT_EQ(w.undo->undoActionName(), "Insert " + blend->name());

    // The second clip's output to G's second input.
    TQNodeItemView *blendBox = w.box(blend);
    ASSERT_NE(blendBox, nullptr);
    QWidget *secondInput = nullptr;
    for (TQNodeKnobButton *k : blendBox->inputButtons())
        if (k->representedKey() == kImageKey)
            secondInput = k;
    ASSERT_NE(secondInput, nullptr);
    const QPoint from = w.inWindow(w.box(w.second)->outputButton());
    const QPoint to = w.inWindow(secondInput);
    QTimer::singleShot(0, [=] {
        QTest::mouseMove(window, (from + to) / 2);
        QTest::mouseMove(window, to);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    });
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    w.settle();
    ASSERT_NE(w.node(blend)->nodeConnectedToInputKey(kImageKey), nullptr);
    EXPECT_TRUE(w.node(blend)->nodeConnectedToInputKey(kImageKey)->isEqualToNode(*w.node(w.second)));
    EXPECT_EQ(w.undo->undoActionName(), "Change filter connection");

    // Delete on F: G is fed by the picture.
    QTest::mouseClick(window, Qt::LeftButton, {}, w.inWindow(w.box(effect)->pictureView()));
    ASSERT_EQ(w.graph->selectedNodes().size(), 1u);
    QTest::keyClick(window, Qt::Key_Backspace);
    w.settle();
    EXPECT_TRUE(effect->isDeleted());
    EXPECT_EQ(blend->filterParentGraphic(), w.picture);
    EXPECT_EQ(w.undo->undoActionName(), "Delete " + effect->name());

    // Undo after undo gives the document back.
    w.undo->undo();
    w.settle();
    EXPECT_FALSE(effect->isDeleted());
    EXPECT_EQ(blend->filterParentGraphic(), effect);
    w.undo->undo();
    w.settle();
    EXPECT_NE(w.node(blend)->nodeConnectedToInputKey(kImageKey) ? w.node(blend)->nodeConnectedToInputKey(kImageKey)->nodeIdentifer()
                                                                   : ManagedObjectID(),
              w.second->objectID());
    w.undo->undo();
    w.undo->undo();
    w.settle();
    EXPECT_TRUE(w.filters().empty());
    EXPECT_TRUE(w.picture->timedValuesThatHaveMeAsGraphicValue().empty());
    EXPECT_FALSE(w.undo->canUndo());

    if (HasFailure())
        saveScreenshot(w.controller->window()->grab().toImage(), "effect-graph-window");
}

// The graph starts with room, and the dividers give it most of the tab: the table of clips
// above goes up to a few rows, the parameters below down to their minimum, or out of the way
// altogether when their divider is dragged on past half of it.
TEST(EffectGraphWindow, TheDividersGiveTheGraphMostOfTheTab)
{
    GraphWindow w(false);
    ASSERT_TRUE(w.controller && w.graph);
    auto *graphSplit = w.controller->window()->findChild<QSplitter *>("clipEffectsGraphAndParametersSplitView");
    auto *tableSplit = w.controller->window()->findChild<QSplitter *>("clipsTableSplitView");
    ASSERT_NE(graphSplit, nullptr);
    ASSERT_NE(tableSplit, nullptr);
    QWidget *pane = graphSplit->widget(0), *parameters = graphSplit->widget(1), *table = tableSplit->widget(0);
    QWidget *tab = w.controller->clipAndTrackTabView()->currentWidget();
    const int before = pane->height();
    EXPECT_GE(before, 3 * 64) << "three rows of boxes fit at once";

    const auto handleCentre = [&](QSplitter *split) { return w.inWindow(split->handle(1)); };
    // The table's divider far up, then the parameters' far down.
    w.dragInWindow(handleCentre(tableSplit), handleCentre(tableSplit) - QPoint(0, 400));
    EXPECT_LT(table->height(), 100) << "the table gives its room up to a few rows";
    EXPECT_GT(pane->height(), before);
    const int afterTable = pane->height();
    const int smallest = int(TQMainWindowController::minimumsForSplitView(graphSplit->objectName()).second);
    EXPECT_EQ(parameters->height(), smallest) << "the parameters start at their minimum";
    // The graph's own divider up by 150, then down by 200: it follows the pointer and stops
    // where the parameters reach their minimum.
    w.dragInWindow(handleCentre(graphSplit), handleCentre(graphSplit) - QPoint(0, 150));
    EXPECT_NEAR(pane->height(), afterTable - 150, 2);
    EXPECT_NEAR(parameters->height(), smallest + 150, 2);
    w.dragInWindow(handleCentre(graphSplit), handleCentre(graphSplit) + QPoint(0, 200));
    EXPECT_EQ(parameters->height(), smallest) << "the parameters keep their minimum";
    EXPECT_EQ(pane->height(), afterTable) << "the divider gave the graph its room back";
    // On past half the minimum the parameters collapse: the graph has all of its split view.
    w.dragInWindow(handleCentre(graphSplit), handleCentre(graphSplit) + QPoint(0, 600));
    EXPECT_EQ(graphSplit->sizes().value(1), 0) << "the parameters collapsed";
    EXPECT_EQ(pane->height(), graphSplit->height() - graphSplit->handleWidth());
    EXPECT_GT(pane->height(), tab->height() / 2) << "the graph has most of the tab";
    // A smaller window keeps them collapsed; dragged back, they come back at their minimum at least.
    QWidget *window = w.controller->window();
    window->resize(window->width(), window->height() - 60);
    w.settle();
    EXPECT_EQ(graphSplit->sizes().value(1), 0) << "the window's loss is the graph's";
    window->resize(window->width(), window->height() + 60);
    w.settle();
    w.dragInWindow(handleCentre(graphSplit), handleCentre(graphSplit) - QPoint(0, smallest + 100));
    EXPECT_GE(parameters->height(), smallest) << "the parameters are back";
    // The graph fills its grown pane with its first row at the top.
    w.settle();
    View *clip = w.graph->superview();
    ASSERT_NE(clip, nullptr);
    EXPECT_GE(w.graph->frame().height(), clip->bounds().height());
    EXPECT_LE(w.box(w.picture)->mapTo(clip, QPoint(0, 0)).y(), 1) << "the first row is not centred in a larger pane";

    // And up: the graph keeps its minimum, and past half of it collapses in turn.
    const int graphSmallest = int(TQMainWindowController::minimumsForSplitView(graphSplit->objectName()).first);
    w.dragInWindow(handleCentre(graphSplit), handleCentre(graphSplit) - QPoint(0, pane->height() - graphSmallest + 10));
    EXPECT_EQ(pane->height(), graphSmallest);
    w.dragInWindow(handleCentre(graphSplit), handleCentre(graphSplit) - QPoint(0, 2000));
    EXPECT_EQ(graphSplit->sizes().value(0), 0) << "the graph collapsed";

    if (HasFailure())
        saveScreenshot(w.controller->window()->grab().toImage(), "effect-graph-dividers");
}

// A knob is a plain image-only button: the arrow over it and the same picture whether the
// pointer is over it or not; a drag from a filter's input knob onto another box connects that
// box's node to the input.
TEST(EffectGraphWindow, AKnobStaysPlainUnderThePointerAndADragFromItConnects)
{
    GraphWindow w;
    ASSERT_TRUE(w.controller && w.picture && w.graph);
    TQImageFilter *blend = w.dropBelow(w.picture, "Window Graph Blend");
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->filterParentGraphic(), w.picture);
    TQNodeItemView *blendBox = w.box(blend);
    ASSERT_NE(blendBox, nullptr);
    TQNodeKnobButton *input = nullptr;
    for (TQNodeKnobButton *k : blendBox->inputButtons())
        if (k->representedKey() == kImageKey)
            input = k;
    ASSERT_NE(input, nullptr);
    const TQNodeItemPtr before = w.node(blend)->nodeConnectedToInputKey(kImageKey);
    ASSERT_TRUE(!before || !before->isEqualToNode(*w.node(w.second))) << "the second input starts without the second clip";

    for (TQNodeKnobButton *knob : {input, w.box(w.second)->outputButton()})
        EXPECT_EQ(knob->cursor().shape(), Qt::ArrowCursor) << knob->representedKey().toStdString();
    // The knob's rim with the pointer away, then with the pointer over the knob.
    QWindow *window = w.controller->window()->windowHandle();
    QTest::mouseMove(window, w.inWindow(w.graph) + QPoint(0, 200));
    w.settle();
    const QPoint rim(1, input->height() / 2);
    const std::array<int, 4> away = rgbaAt(input->grab().toImage(), rim.x(), rim.y());
    QTest::mouseMove(window, w.inWindow(input));
    w.settle();
    EXPECT_TRUE(pixelsMatch(input->grab().toImage(), {{rim.x(), rim.y(), away}}, 8, "knob-under-pointer"))
        << "rim with the pointer away " << away[0] << " " << away[1] << " " << away[2];

    // From the input knob to the second clip's picture.
    const QPoint from = w.inWindow(input);
    const QPoint to = w.inWindow(w.box(w.second)->pictureView());
    QTimer::singleShot(0, [=] {
        QTest::mouseMove(window, (from + to) / 2);
        QTest::mouseMove(window, to);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    });
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    w.settle();
    ASSERT_NE(w.node(blend)->nodeConnectedToInputKey(kImageKey), nullptr);
    EXPECT_TRUE(w.node(blend)->nodeConnectedToInputKey(kImageKey)->isEqualToNode(*w.node(w.second)));
    EXPECT_EQ(w.undo->undoActionName(), "Change filter connection");
    EXPECT_NE(w.graph->nodeConnectionViewWith(w.box(w.second), w.box(blend), kImageKey), nullptr) << "the curve is drawn";

    if (HasFailure())
        saveScreenshot(w.controller->window()->grab().toImage(), "effect-graph-knob");
}

// Text dropped on the graph makes a text node even when it cannot be read: the node holds no
// text then.
TEST(EffectGraphWindow, TextThatCannotBeReadStillMakesATextNode)
{
    GraphWindow w;
    ASSERT_TRUE(w.controller && w.graph);
    TQEffectsNodeViewController *graphs = w.controller->clipEffectsGraphController();
    ASSERT_NE(graphs, nullptr);
    struct Case {
        const char *what;
        QByteArray rtf;
        QString text;
    } cases[] = {
        {"readable", "{\\rtf1\\ansi Hello}", "Hello"},
        {"no RTF", "<html>x</html>", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pasteboard pasteboard;
        ASSERT_TRUE(pasteboard.declareTypes({NSRTFPboardType}));
        ASSERT_TRUE(pasteboard.setData(c.rtf, NSRTFPboardType));
        auto *text = qobject_cast<TQText *>(tqGraphicOfNode(graphs->nodeTreeViewCreateNodeForPasteboard(*w.graph, pasteboard).get()));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->name().startsWith("Pasted text")) << text->name().toStdString();
        EXPECT_EQ(text->graphicAttributeForKey("attributedString")->currentValue().value<TQAttributedString>().string.trimmed(), c.text);
    }
}

// Every node has a place of its own: two filters dropped below one clip in a row, a third
// below one of them, and the other clip beside them.
TEST(EffectGraphWindow, NodesAddedOneAfterAnotherNeverLieOnOneAnother)
{
    GraphWindow w;
    ASSERT_TRUE(w.controller && w.picture && w.graph);
    TQImageFilter *first = w.dropBelow(w.picture, "Window Graph Effect");
    ASSERT_NE(first, nullptr);
    TQImageFilter *second = w.dropBelow(w.picture, "Window Graph Effect");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->filterParentGraphic(), w.picture) << "both filters take the clip";
    TQImageFilter *third = w.dropBelow(first, "Window Graph Blend");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->filterParentGraphic(), first);

    const std::vector<TQNodeItemView *> boxes = w.graph->nodeItemViews();
    EXPECT_GE(boxes.size(), 5u) << "two clips and three filters (and the blend's default input)";
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j)
            EXPECT_FALSE(boxes[i]->frame().intersects(boxes[j]->frame()))
                << boxes[i]->nodeItem()->nodeTitle().toStdString() << " and " << boxes[j]->nodeItem()->nodeTitle().toStdString();
    // Each box shows in the pane: its own picture's centre is not covered by another box.
    for (TQNodeItemView *box : boxes)
        EXPECT_EQ(w.graph->nodeItemViewAtPoint(Point(box->frame().midX(), box->frame().midY())), box) << box->nodeItem()->nodeTitle().toStdString();

    if (HasFailure())
        saveScreenshot(w.controller->window()->grab().toImage(), "effect-graph-places");
}

// The steps a user took on a title clip: an effect dropped onto the clip in the timeline, a
// second one into the clip's graph, the same one again onto the clip in the timeline with the
// drag crossing the graph on its way, then one of the two deleted and everything undone.
TEST(EffectGraphWindow, DropsIntoTheGraphAndOntoTheClipAreEachOneClosedUndoStep)
{
    GraphWindow w;
    ASSERT_TRUE(w.controller && w.picture && w.graph);
    TQMainWindowController *controller = w.controller;
    QWindow *window = controller->window()->windowHandle();
    const QString alphaName = kEffect; // an effect dropped twice, as "Alpha from HSB" was
    controller->selectionManager()->setSelectedGraphicClips({toVariant(w.picture)});
    w.settle();
    ASSERT_NE(w.box(w.picture), nullptr);
    const auto balanced = [&](const char *step) {
        w.settle();
        EXPECT_EQ(w.undo->groupingLevel(), 0) << step << ": every group the gesture opened is closed";
    };

    // Bloom onto the clip in the timeline.
    EXPECT_EQ(w.dragThroughWindow(w.filterDrag("CIBloom"), {w.clipInWindow(w.picture) + QPoint(-20, 0), w.clipInWindow(w.picture)}),
              Qt::CopyAction);
    balanced("Bloom onto the clip");
    ASSERT_EQ(w.filtersNamed("CIBloom").size(), 1u);
    TQImageFilter *bloom = w.filtersNamed("CIBloom").front();
    EXPECT_EQ(bloom->filterParentGraphic(), w.picture);
    EXPECT_EQ(w.undo->undoActionName(), "Add Graphic");
    ASSERT_NE(w.box(bloom), nullptr);

    // Alpha from HSB into the graph, below Bloom, coming in over the graph's empty corner.
    EXPECT_EQ(w.dragThroughWindow(w.filterDrag(alphaName), {w.emptyGraphInWindow(), w.graph->mapTo(controller->window(), w.below(bloom))}),
              Qt::CopyAction);
    balanced("Alpha into the graph");
    ASSERT_EQ(w.filtersNamed(alphaName).size(), 1u);
    TQImageFilter *first = w.filtersNamed(alphaName).front();
    EXPECT_EQ(w.undo->undoActionName(), "Insert " + first->name());

    // Alpha from HSB again, onto the clip in the timeline, crossing the graph's empty corner.
    EXPECT_EQ(w.dragThroughWindow(w.filterDrag(alphaName), {w.emptyGraphInWindow(), w.emptyGraphInWindow() + QPoint(-4, 4),
                                                                     w.clipInWindow(w.picture) + QPoint(-20, 0), w.clipInWindow(w.picture)}),
              Qt::CopyAction);
    balanced("Alpha onto the clip");
    const std::vector<TQImageFilter *> alphas = w.filtersNamed(alphaName);
    ASSERT_EQ(alphas.size(), 2u) << "two drops, two filters";
    TQImageFilter *second = alphas.front() == first ? alphas.back() : alphas.front();
    EXPECT_NE(first->name(), second->name());
    EXPECT_EQ(w.undo->undoActionName(), "Add Graphic");
    EXPECT_EQ(second->filterParentGraphic(), first) << "on top of the clip's effects";
    EXPECT_EQ(controller->selectionManager()->selectedGraphicClips(), QVariantList{toVariant(w.picture)}) << "the clip stays selected";
    EXPECT_EQ(controller->selectionManager()->selectedGraphicClipEffects(), QVariantList{toVariant(second)}) << "the effect among its effects";
    ASSERT_NE(w.box(first), nullptr);
    ASSERT_NE(w.box(second), nullptr);
    EXPECT_NE(w.box(first), w.box(second));

    // The graph's delete of that one node, as its Delete command does it.
    ASSERT_EQ(controller->selectionManager()->controller(TQSelectionManager::ClipEffects)->arrangedObjects().size(), 4)
        << "the clip tab lists the clip and its three effects";
    ASSERT_TRUE(controller->clipEffectsGraphController()->nodeTreeViewDeleteNodes(*w.graph, {w.node(second)}));
    balanced("Delete");
    EXPECT_TRUE(second->isDeleted());
    EXPECT_FALSE(first->isDeleted()) << "deleting one node deletes only its filter";
    EXPECT_EQ(w.undo->undoActionName(), "Delete " + second->name());


    // The canvas, the clip, then Ctrl+Z: each step comes back.
    // (A press on the canvas or a clip tracks the mouse until the release.)
    for (const QPoint at : {w.inWindow(controller->canvasController()->movieCanvas()), w.clipInWindow(w.picture)}) {
        QTimer::singleShot(0, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, at); });
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        w.settle();
    }
    w.settle();
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    balanced("Undo Delete");
    EXPECT_FALSE(second->isDeleted());
    EXPECT_EQ(w.undo->undoActionName(), "Add Graphic");
    const auto inDocument = [&](TQImageFilter *filter) {
        const std::vector<TQImageFilter *> all = w.filters();
        return std::find(all.begin(), all.end(), filter) != all.end();
    };
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    balanced("Undo Add Graphic");
    EXPECT_FALSE(inDocument(second));
    EXPECT_TRUE(inDocument(first));
    EXPECT_EQ(w.undo->undoActionName(), "Insert " + first->name());
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    balanced("Undo Insert");
    EXPECT_FALSE(inDocument(first));
    EXPECT_TRUE(inDocument(bloom));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    balanced("Undo the first drop");
    EXPECT_TRUE(w.filters().empty());
    EXPECT_FALSE(w.undo->canUndo());

    if (HasFailure())
        saveScreenshot(controller->window()->grab().toImage(), "effect-drops-window");
}

// A click on the box of an effect that just arrived selects it, wherever it came from: dropped
// onto the clip in the timeline (the selection of the new effect reached the graph before its
// box was made, and the first click found it "selected" already and did nothing), dropped into
// the graph, and brought back by undo and redo. The box is drawn selected, the parameters show
// the effect's attributes, and Delete deletes it.
TEST(EffectGraphWindow, AClickOnTheBoxOfANewEffectSelectsItWhereverTheEffectCameFrom)
{
    struct Case {
        const char *name;
        bool ontoTheClip;   // else into the graph, below the clip's box
        bool undoAndRedo;
    };
    const Case cases[] = {
        {"onto-the-clip", true, false},
        {"into-the-graph", false, false},
        {"onto-the-clip-undone-and-redone", true, true},
        {"into-the-graph-undone-and-redone", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GraphWindow w;
        ASSERT_TRUE(w.controller && w.picture && w.graph);
        TQMainWindowController *controller = w.controller;
        TQSelectionManager *selection = controller->selectionManager();
        QWindow *window = controller->window()->windowHandle();
        // The clip selected by a click in the timeline (a press there tracks the mouse).
        selection->setSelectedGraphicClips({});
        w.settle();
        const QPoint clip = w.clipInWindow(w.picture);
        QTimer::singleShot(0, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, clip); });
        QTest::mousePress(window, Qt::LeftButton, {}, clip);
        w.settle();
        ASSERT_EQ(selection->selectedGraphicClips(), QVariantList{toVariant(w.picture)});
        ASSERT_NE(w.box(w.picture), nullptr);

        const std::vector<QPoint> path = c.ontoTheClip ? std::vector<QPoint>{clip + QPoint(-20, 0), clip}
                                                       : std::vector<QPoint>{w.emptyGraphInWindow(),
                                                                             w.graph->mapTo(controller->window(), w.below(w.picture))};
        ASSERT_EQ(w.dragThroughWindow(w.filterDrag("CIBloom"), path), Qt::CopyAction);
        ASSERT_EQ(w.filtersNamed("CIBloom").size(), 1u);
        TQImageFilter *bloom = w.filtersNamed("CIBloom").front();
        ASSERT_EQ(bloom->filterParentGraphic(), w.picture);
        if (c.undoAndRedo) {
            // Working in the graph, as a user who looks at it while undoing.
            QTest::mouseClick(window, Qt::LeftButton, {}, w.emptyGraphInWindow());
            QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
            w.settle();
            EXPECT_EQ(w.graph->nodeItemViews().size(), 1u) << "only the clip's box is left";
            for (TQNodeItemView *box : w.graph->nodeItemViews())
                EXPECT_TRUE(box->nodeItem() && box->nodeItem()->isEqualToNode(*w.node(w.picture)))
                    << "a box left of the undone effect: \"" << (box->nodeItem() ? box->nodeItem()->nodeTitle().toStdString() : "") << "\"";
            QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            w.settle();
            ASSERT_EQ(w.filtersNamed("CIBloom").size(), 1u);
            bloom = w.filtersNamed("CIBloom").front();
        }
        TQNodeItemView *box = w.box(bloom);
        ASSERT_NE(box, nullptr);

        QTest::mouseClick(window, Qt::LeftButton, {}, w.inWindow(box->pictureView()));
        w.settle();
        EXPECT_TRUE(box->isSelected());
        ASSERT_EQ(w.graph->selectedNodes().size(), 1u);
        EXPECT_TRUE(w.graph->selectedNodes().front()->isEqualToNode(*w.node(bloom)));
        EXPECT_EQ(selection->selectedGraphicClipEffects(), QVariantList{toVariant(bloom)});
        // The parameters list the effect's attributes.
        const QVariantList attributes = selection->controller(TQSelectionManager::ClipAttributes)->arrangedObjects();
        EXPECT_FALSE(attributes.isEmpty());
        for (const QVariant &a : attributes)
            EXPECT_EQ(qobject_cast<TQGraphicAttribute *>(objectFromVariant(a))->graphic(), bloom);
        // Drawn selected: the box's left edge is blue, not the grey of a box that is not.
        const std::array<int, 4> edge = rgbaAt(box->grab().toImage(), 6, int(box->height()) / 3);
        EXPECT_GT(edge[2] - edge[0], 30) << "rgb " << edge[0] << " " << edge[1] << " " << edge[2];

        QTest::keyClick(window, Qt::Key_Backspace);
        w.settle();
        EXPECT_TRUE(bloom->isDeleted() || w.filtersNamed("CIBloom").empty()) << "Delete deletes the clicked effect";
        EXPECT_EQ(w.undo->undoActionName(), "Delete " + bloom->name());

        if (HasFailure()) {
            saveScreenshot(controller->window()->grab().toImage(), QString("effect-graph-click-") + c.name);
            return;
        }
    }
}

} // namespace
