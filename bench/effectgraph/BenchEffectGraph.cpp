// bench_effectgraph: prints "name: value" lines, each the median of its steps, on a graph of
// 500 nodes (100 clips, each with a chain of three filters; 50 blends, each fed by the ends of
// two chains, and one filter below each blend) shown in a visible area of 1600 x 1000 points,
// animation off.
//   tile_500_ms          one tiling after a connection changed (a blend's second input moved
//                        to another chain)
//   draw_500_ms          one repaint of the visible area
//   connect_step_ms      one step of a connect drag across the graph: the box under the
//                        pointer found, the curve refitted, what changed displayed
//   drop_hover_step_ms   one drag update over a connection: the target found, the layout with
//                        its gap, the display
#include "bench/support/Quick.h"
#include "bench/support/ThreadTimes.h"
#include "Classes/effectgraph/TQNodeConnectionView.h"
#include "Classes/effectgraph/TQNodeItemView.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQGraphicNodeItem.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Store/PersistentStore.h"
#include "Platform/Store/PersistentStoreCoordinator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tq;

namespace {

constexpr int kClips = 100;
constexpr int kChainLength = 3;
constexpr int kBlends = 50;
const int kSteps = benchSize(30, 3);
constexpr double kVisibleWidth = 1600;
constexpr double kVisibleHeight = 1000;
const QString kEffectName = QStringLiteral("BenchGraphEffect");
const QString kBlendName = QStringLiteral("BenchGraphBlend");
const QString kImageKey = QStringLiteral("ciFilter.inputImage");

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_effectgraph: %s\n", qPrintable(why));
    std::exit(1);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of `steps` steps' wall times; where the main thread's time went is told on stderr
// (running, waiting for a core, waiting for others such as the display server).
template <typename F>
double medianMs(const char *what, int steps, F &&step)
{
    std::vector<double> times, running, waiting, others;
    for (int i = 0; i < steps; ++i) {
        QElapsedTimer clock;
        const ThreadTimes before = threadTimes();
        clock.start();
        step(i);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        const ThreadTimes after = threadTimes();
        running.push_back(after.running - before.running);
        waiting.push_back(after.waitingForCore - before.waitingForCore);
        others.push_back(std::max(0.0, times.back() - running.back() - waiting.back()));
    }
    std::fprintf(stderr, "bench_effectgraph: %s medians: %.2f ms running, %.2f waiting for a core, %.2f for others; slowest %.2f\n", what,
                 median(running), median(waiting), median(others), *std::max_element(times.begin(), times.end()));
    return median(times);
}

struct Delegate : TQNodeTreeViewDelegate {
    ManagedObjectContext *context = nullptr;
    UndoManager *undo = nullptr;
    TQNodeItemPtr nodeTreeViewCreateNodeForPasteboard(TQNodeTreeView &, const Pasteboard &) override
    {
        auto *f = qobject_cast<TQImageFilter *>(context->insertNewObject("ImageFilter"));
        f->setFilterName(kEffectName);
        return TQGraphicNodeItem::nodeForGraphic(f);
    }
    void nodeTreeViewDidInsertNodeItem(TQNodeTreeView &, const TQNodeItemPtr &) override {}
    void nodeTreeViewDidConnectItem(TQNodeTreeView &, const TQNodeItemPtr &, const QString &, const TQNodeItemPtr &) override {}
    unsigned nodeTreeViewDragOperationForNodeItem(TQNodeTreeView &, const TQNodeItemPtr &, const DraggingInfo &) override { return 1; }
    bool nodeTreeViewDeleteNodes(TQNodeTreeView &, const TQNodeItemList &) override { return false; }
    UndoManager *undoManagerForNodeTreeView(TQNodeTreeView &) override { return undo; }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    FilterBuilder(kEffectName, "Bench Effect", {kCICategoryStylize})
        .image(kCIInputImageKey)
        .output([](const Filter &f) { return f.imageValue(kCIInputImageKey); });
    FilterBuilder(kBlendName, "Bench Blend", {kCICategoryCompositeOperation})
        .image(kCIInputImageKey)
        .image(kCIInputBackgroundImageKey)
        .output([](const Filter &f) { return f.imageValue(kCIInputBackgroundImageKey); });

    auto coordinator = std::make_shared<PersistentStoreCoordinator>(TQDocumentModel());
    Error error;
    if (!coordinator->addPersistentStore(kXMLStoreType, QString(), &error))
        die(error.localizedDescription());
    UndoManager undo;
    auto context = std::make_unique<ManagedObjectContext>(coordinator);
    context->setUndoManager(&undo);
    auto *scene = qobject_cast<TQScene *>(context->insertNewObject("Scene"));
    auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
    scene->addObjectForKey(track, "graphicTracks");
    const auto node = [](TQGraphic *g) { return TQGraphicNodeItem::nodeForGraphic(g); };
    const auto filter = [&](const QString &name, TQGraphic *parent) {
        auto *f = qobject_cast<TQImageFilter *>(context->insertNewObject("ImageFilter"));
        f->setFilterName(name);
        node(f)->connectNodeToInputKey(node(parent).get(), node(f)->nodeMainInputKey());
        return f;
    };
    TQNodeItemList roots;
    std::vector<TQGraphic *> chainEnds;
    for (int c = 0; c < kClips; ++c) {
        auto *clip = qobject_cast<TQImage *>(context->insertNewObject("Image"));
        clip->setTrack(track);
        clip->setStartTime(0, 0);
        clip->setDuration(10);
        roots.push_back(node(clip));
        TQGraphic *end = clip;
        for (int i = 0; i < kChainLength; ++i)
            end = filter(kEffectName, end);
        chainEnds.push_back(end);
    }
    std::vector<TQImageFilter *> blends;
    for (int b = 0; b < kBlends; ++b) {
        TQImageFilter *blend = filter(kBlendName, chainEnds[size_t(2 * b)]);
        node(blend)->connectNodeToInputKey(node(chainEnds[size_t(2 * b + 1)]).get(), kImageKey);
        filter(kEffectName, blend);
        blends.push_back(blend);
    }
    context->processPendingChanges();

    TQView::setClassAnimationsEnabled(false);
    View window(Rect(0, 0, kVisibleWidth, kVisibleHeight));
    window.setFlipped(true);
    auto *tree = new TQNodeTreeView(Rect(0, 0, kVisibleWidth, kVisibleHeight), &window);
    Delegate delegate;
    delegate.context = context.get();
    delegate.undo = &undo;
    tree->setDelegate(&delegate);
    window.show();
    RunLoop::main().runUntil([] { return false; }, 0.2);
    tree->setRootNodes(roots);
    tree->tile();
    if (tree->nodeItemViews().size() != 500)
        die(QStringLiteral("the graph shows %1 boxes, not 500").arg(tree->nodeItemViews().size()));

    const double tileMs = medianMs("tile_500", kSteps, [&](int i) {
        // Outside the timing would be fairer to nothing: the connection change is the cause.
        TQImageFilter *blend = blends[size_t(i % kBlends)];
        node(blend)->connectNodeToInputKey(node(chainEnds[size_t((2 * i + 3) % kClips)]).get(), kImageKey);
        tree->tile();
    });

    // The graph itself: it paints all it covers, so the window's own repaint leaves it be.
    const double drawMs = medianMs("draw_500", kSteps, [&](int) { tree->repaint(); });

    // A connect drag from the first clip's output across the visible area.
    TQNodeItemView *sourceBox = tree->nodeItemViewWithNodeItem(roots.front().get());
    auto *connection = new TQNodeConnectionView(Rect(-20, -20, 40, 40), tree);
    connection->setSourceNodeItemView(sourceBox);
    connection->show();
    const double connectMs = medianMs("connect_step", kSteps, [&](int i) {
        const Point p(40 + (i * 53) % int(kVisibleWidth - 80), 40 + (i * 37) % int(kVisibleHeight - 80));
        connection->dragTo(p, true);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    connection->setSourceNodeItemView(nullptr);
    connection->setTargetNodeItemView(nullptr);
    delete connection;

    // A drag of a new filter hovering over connections of the visible area.
    std::vector<Point> overConnections;
    for (TQNodeConnectionView *c : tree->nodeConnectionViews()) {
        const Rect f = c->frame();
        if (c->sourceNodeItemView() && f.maxX() < kVisibleWidth && f.maxY() < kVisibleHeight)
            overConnections.push_back(Point(f.midX(), f.midY()));
    }
    if (overConnections.empty())
        die("no connection in the visible area");
    Pasteboard pasteboard;
    if (!pasteboard.declareTypes({TQFilterNamesPboardType}) || !pasteboard.setPropertyList(QVariantList{kEffectName}, TQFilterNamesPboardType))
        die("the dragged effect cannot be put on the pasteboard");
    std::unique_ptr<QMimeData> data(pasteboard.takeMimeData());
    tree->draggingEntered(DraggingInfo(data.get(), overConnections.front(), kDragOperationEvery));
    const double hoverMs = medianMs("drop_hover_step", kSteps, [&](int i) {
        tree->draggingUpdated(DraggingInfo(data.get(), overConnections[size_t(i) % overConnections.size()], kDragOperationEvery));
    });
    tree->draggingExited();

    std::printf("tile_500_ms: %.2f\n", tileMs);
    std::printf("draw_500_ms: %.2f\n", drawMs);
    std::printf("connect_step_ms: %.2f\n", connectMs);
    std::printf("drop_hover_step_ms: %.2f\n", hoverMs);
    tree->setDelegate(nullptr);
    return 0;
}
