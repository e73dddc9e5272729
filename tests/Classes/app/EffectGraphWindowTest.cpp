// The clip tab's effect graph in a document window, driven as a user does: filters dragged
// from the library's filter page and dropped below boxes, a connection dragged from the other
// clip's output knob, Delete on a box, every step undone by name, and a drag that only passes.
#include "AppTestSupport.h"

#include "Classes/app/TQLibraryPages.h"
#include "Classes/app/TQMovieCanvasController.h"
#include "Classes/canvas/TQCanvas.h"
#include "Classes/effectgraph/TQNodeConnectionView.h"
#include "Classes/effectgraph/TQNodeItemView.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Classes/model/TQGraphicNodeItem.h"
#include "Classes/model/TQImageFilter.h"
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
#include <ranges>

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

    GraphWindow()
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
        for (TQImage *image : controller->movieDocument()->managedObjectContext()->executeFetchRequest(FetchRequest("Image"))
                                  | std::views::transform([](ManagedObject *o) { return qobject_cast<TQImage *>(o); }))
            if (image && image->name() == QLatin1String("Picture"))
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
        if (auto *split = controller->window()->findChild<QSplitter *>("clipEffectsGraphAndParametersSplitView"))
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

} // namespace
