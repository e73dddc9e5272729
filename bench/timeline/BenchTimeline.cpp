// bench_timeline: the timeline pane as a user meets it, on a document of 200 tracks × 50 clips
// (titles, posters of 20 PNG files, made in the background as the clips come into view) in a 1280 × 800 window.
//   scroll_frame_ms   p95 main-thread time of one frame while scrolling by 100 points either way
//                     (only steps that move: none starts against an edge)
//   zoom_in_frame_ms, zoom_out_frame_ms  p95 of one step of the zoom slider dragged through
//                     scales not seen before, ÷ or × 1.04 a step (the slider's change, the
//                     view's size, layout, composite)
//   zoom_frame_ms     p95 of those steps in both directions
//   zoom_tiles_ms     p95 from a zoom step to a new scale until every visible tile is drawn
//   scroll_frame_ms_loaded, zoom_frame_ms_loaded  the same with one busy process per core beside it
//   tiles_visible_ms  from a jump to an unseen part until every visible tile is drawn
//   edit_frame_ms     p95 of a clip's start changed, through its notice and the row layout to the frame
//   drag_step_ms      p95 of a horizontal drag step of one selected clip, sticking on (edge search,
//                     moveEdge, notices, layout, frame)
//   drag_step_20_ms   the same with 20 clips on 20 tracks selected
//   reorder_step_ms   p95 of a re-ordering drag step of two selected rows in 3-point steps (row
//                     positions, passing, re-spacing, layout of the other rows, frame)
//   scrub_step_ms     p95 of a playhead scrub step in 3-point steps: the time (and the scene's),
//                     the playhead, the ruler's marker, and the strips they uncover painted
//   ruler_rebuild_ms  p95 of a rebuild of the ruler's markers for one attribute of 1,000
//                     keyframes and 100 chapters, markers already there
//   drag_update_ms, drop_ms  drops onto the timeline (BenchTimelineDrops.cpp)
//   memory_mb, memory_scroll_growth_mb  resident growth with the document shown, and after
//                     scrolling end to end and back
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQPosterCache.h"
#include "Classes/model/TQScene.h"
#include "Classes/selection/TQSelectionManaging.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineTimebarView.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/TemporaryDirectory.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/ScrollView.h"
#include "Platform/Kit/TiledLayer.h"
#include "Platform/Store/ManagedObjectContext.h"
#include "Platform/Store/PersistentStoreCoordinator.h"
#include "support/BenchPng.h"
#include "support/BenchTimelineMain.h"
#include "support/BusyProcesses.h"
#include "support/PosterClipsScene.h"
#include "support/Quick.h"
#include "support/TimelineSteps.h"
#include "BenchTimelineDrops.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace tq;

namespace {

const int kTracks = benchSize(200, 20);
const int kClipsPerTrack = benchSize(50, 10);
const int kKeyframes = benchSize(1000, 50);
const int kChapters = benchSize(100, 10);
// A step of the zoom slider, as a drag makes them: a scale this much smaller or larger.
constexpr double kZoomStep = 1.04;
const int kZoomSteps = benchSize(40, 4);
const int kZoomTileSteps = benchSize(8, 2);
const int kScrollSteps = benchSize(30, 3);   // each way

// What a small change costs on screen: pending layout committed and only the window's dirty
// regions painted, as the next frame would.
void paintDirty(QWidget &window)
{
    Transaction::flush();
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// Counts the paints a widget gets (to see that a measured step did paint).
struct PaintCounter : QObject {
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(TQDocumentModel());
    Error error;
    coordinator->addPersistentStore(kXMLStoreType, QString(), &error);
    ManagedObjectContext context(coordinator);
    UndoManager undo;
    context.setUndoManager(&undo);
    auto *scene = qobject_cast<TQScene *>(context.insertNewObject(QStringLiteral("Scene")));

    QTemporaryDir folder;
    if (!addPosterClips(context, scene, folder.path(), kTracks, kClipsPerTrack))
        return 1;
    RunLoop::main().runUntil([] { return false; }, 0.05);
    const double before = residentMb();

    BenchMain main;
    main.context = &context;
    main.scene = scene;
    QWidget window;
    window.resize(1280, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    TQTimelineController controller;
    if (!controller.loadView(&window, &error)) {
        std::fprintf(stderr, "bench_timeline: %s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    layout->addWidget(controller.view());
    window.show();
    RunLoop::main().runUntil([&] { return window.isVisible(); }, 5);
    controller.setup();
    controller.setMainController(&main);
    controller.setScene(scene);
    TQTimelineView &view = *controller.timelineView();
    view.setSecondsPerPoint(0.05); // 20 points a second: a clip is 80 points wide
    RunLoop::main().runUntil([&] { return !view.hasDisabledUpdates(); }, 10);
    view.update();
    // Shown: bodies' tiles drawn, then the titles and pictures they ask for, drawn too.
    for (int round = 0; round < 3; ++round) {
        frame(view);
        TiledLayer::waitUntilAllTilesDrawn();
        RunLoop::main().runUntil([] { return false; }, 0.05);
    }
    frame(view);
    QScrollBar *horizontal = controller.scrollView()->horizontalScrollBar();
    QScrollBar *vertical = controller.scrollView()->verticalScrollBar();
    const double shown = residentMb();

    if (!controller.timeScaleSlider()) {
        std::fprintf(stderr, "bench_timeline: the timeline has no zoom slider\n");
        return 1;
    }
    TimelineSteps hand(controller);
    hand.setName("bench_timeline");
    QElapsedTimer timer;
    const auto scrollSteps = [&] { return hand.scroll(kScrollSteps, 100).frame; };
    const auto zoomSteps = [&](const char *what, double factor, int count) { return hand.zoom(what, factor, count).frame; };
    const auto settleAt = [&](int x, int y, double secondsPerPoint) { hand.settleAt(x, y, secondsPerPoint); };
    const auto slideToScale = [&](double secondsPerPoint, int direction) { hand.slideToScale(secondsPerPoint, direction); };
    // Each zoom run starts from a scale of its own: the scales of the steps are all new (none
    // a power of the step from another run's start).
    const double shownScale = view.secondsPerPoint();
    settleAt(horizontal->minimum(), vertical->minimum(), shownScale);
    const std::vector<double> scroll = scrollSteps();
    settleAt(horizontal->value(), vertical->value(), shownScale * 1.01);
    const std::vector<double> zoomIn = zoomSteps("in", 1 / kZoomStep, kZoomSteps);
    settleAt(horizontal->value(), vertical->value(), shownScale * 1.02);
    const std::vector<double> zoomOut = zoomSteps("out", kZoomStep, kZoomSteps);
    std::vector<double> zoom = zoomIn;
    zoom.insert(zoom.end(), zoomOut.begin(), zoomOut.end());
    // A zoom step until the tiles in sight are drawn at the new scale, either way.
    std::vector<double> zoomTiles;
    for (const double factor : {1 / kZoomStep, kZoomStep}) {
        settleAt(horizontal->value(), vertical->value(), shownScale * (factor < 1 ? 1.005 : 1.015));
        for (int i = 0; i < kZoomTileSteps; ++i) {
            const double target = view.secondsPerPoint() * factor;
            timer.start();
            slideToScale(target, factor > 1 ? 1 : -1);
            frame(view);
            TiledLayer::waitUntilAllTilesDrawn();
            frame(view);
            zoomTiles.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    // The same beside one busy process per core (a build beside the editor), at a part and
    // scales not seen yet, so that the steps meet new sizes as the quiet ones did.
    std::vector<double> scrollLoaded, zoomLoaded;
    {
        settleAt(horizontal->maximum() / 2, vertical->maximum() / 2, shownScale * 1.2);
        const BusyProcesses busy(QThread::idealThreadCount());
        scrollLoaded = scrollSteps();
        zoomLoaded = zoomSteps("in beside the load", 1 / kZoomStep, kZoomSteps / 2);
        settleAt(horizontal->value(), vertical->value(), shownScale * 1.25);
        const std::vector<double> out = zoomSteps("out beside the load", kZoomStep, kZoomSteps / 2);
        zoomLoaded.insert(zoomLoaded.end(), out.begin(), out.end());
    }
    settleAt(horizontal->minimum(), vertical->minimum(), shownScale);

    // A jump to an unseen part, until its tiles are there.
    std::vector<double> tiles;
    for (int i = 0; i < benchSize(5, 2); ++i) {
        TiledLayer::waitUntilAllTilesDrawn();
        timer.start();
        horizontal->setValue(i % 2 ? horizontal->minimum() + 2000 * (i + 1) : horizontal->maximum() - 2000 * i);
        vertical->setValue(i % 2 ? vertical->maximum() - 300 * i : vertical->minimum() + 300 * i);
        frame(view);
        TiledLayer::waitUntilAllTilesDrawn();
        tiles.push_back(timer.nsecsElapsed() / 1e6);
    }

    // An edit: a visible clip's start moves; its notice, the row layout and the frame.
    std::vector<double> edit;
    horizontal->setValue(0);
    vertical->setValue(0);
    frame(view);
    auto *firstTrack = qobject_cast<TQGraphicsTrack *>(scene->sortedGraphicTracks().front());
    TQGraphic *clip = firstTrack->graphicsSortedByTime().front();
    for (int i = 0; i < 30; ++i) {
        timer.start();
        clip->setStartTime(clip->startTime() + (i % 2 ? -0.5 : 0.5), 0);
        context.processPendingChanges();
        frame(view);
        edit.push_back(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }

    // Drag steps: the pointer goes right and back in 3-point steps, as a hand does.
    auto dragSteps = [&](size_t clips) {
        std::vector<double> steps;
        std::vector<TQTimelineClipRef> selection;
        const auto tracks = scene->sortedGraphicTracks();
        for (size_t t = 0; t < clips && t < tracks.size(); ++t) {
            TQGraphic *g = qobject_cast<TQGraphicsTrack *>(tracks[t])->graphicsSortedByTime().at(1);
            selection.push_back(controller.timelineClipWithDataObjectID(g->objectID()));
        }
        view.setSelectedClips(selection);
        const auto layer = view.clipLayerWithClip(selection.front());
        const Rect pressed = layer->rectInView();
        const double x0 = pressed.midX();
        TQTimelineHorizontalDrag drag(view, x0, pressed, selection);
        frame(view);
        double lastX = x0;
        for (int i = 0; i < 60; ++i) {
            const double x = x0 + 3 * (i < 30 ? i + 1 : 59 - i);
            timer.start();
            drag.step(x, x - lastX, 0);
            lastX = x;
            context.processPendingChanges();
            frame(view);
            steps.push_back(timer.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
        return steps;
    };
    const std::vector<double> drag1 = dragSteps(1);
    const std::vector<double> drag20 = dragSteps(20);
    view.setSelectedClips({});

    // Re-ordering: two adjacent rows near the top dragged down and back in 3-point steps, passing rows.
    std::vector<double> reorder, reorderWork;
    {
        std::vector<TQTimelineTrackLayerRef> rows = view.trackLayers();
        std::sort(rows.begin(), rows.end(), [](auto &a, auto &b) { return a->trackLayer() < b->trackLayer(); });
        view.setSelectedTracks({rows[2]->track(), rows[3]->track()});
        const double y0 = rows[2]->rectInView().midY();
        TQTimelineRowDrag drag(view, y0);
        frame(view);
        QElapsedTimer work;
        for (int i = 0; i < 80; ++i) {
            const double y = y0 - 3 * (i < 40 ? i + 1 : 79 - i);
            timer.start();
            drag.step(y);
            reorderWork.push_back(timer.nsecsElapsed() / 1e6);
            frame(view);
            reorder.push_back(timer.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
        drag.finish();
        view.setSelectedTracks({});
        context.processPendingChanges();
        frame(view);
    }

    // Memory after scrolling end to end and back.
    for (int x = horizontal->minimum(); x <= horizontal->maximum(); x += 600) {
        horizontal->setValue(x);
        vertical->setValue(vertical->minimum() + (x / 600) % (vertical->maximum() + 1));
        frame(view);
        TiledLayer::waitUntilAllTilesDrawn();
    }
    for (int x = horizontal->maximum(); x >= horizontal->minimum(); x -= 600) {
        horizontal->setValue(x);
        frame(view);
        TiledLayer::waitUntilAllTilesDrawn();
    }
    frame(view);
    const double scrolled = residentMb();

    // Drops add to the document, so they come after the memory figures.
    horizontal->setValue(horizontal->minimum());
    frame(view);
    const BenchDropFigures drops = benchTimelineDrops(view, context, undo, folder.path());

    // Scrubbing: the playhead dragged right and back in 3-point steps over the first clips.
    std::vector<double> scrub, scrubTime;
    {
        horizontal->setValue(0);
        vertical->setValue(0);
        frame(view);
        PaintCounter paints;
        view.installEventFilter(&paints);
        TQTimelineTimebarView *playhead = view.timebarView();
        const double x0 = view.xForTime(2);
        view.setTime(2);
        paintDirty(window);
        for (int i = 0; i < 80; ++i) {
            const double x = x0 + 3 * (i < 40 ? i + 1 : 79 - i);
            timer.start();
            view.setTime(view.timeForX(x));
            playhead->update();
            scrubTime.push_back(timer.nsecsElapsed() / 1e6);
            paintDirty(window);
            scrub.push_back(timer.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
        view.removeEventFilter(&paints);
        std::fprintf(stderr, "bench_timeline: %d scrub steps painted the view %d times; p95 without painting %.2f ms\n", 80,
                     paints.paints, p95(scrubTime));
    }

    // The ruler's markers: one attribute of 1,000 keyframes and 100 chapters.
    std::vector<double> rulerRebuild;
    {
        // A clip long enough for 1,000 keyframes further apart than the keyframes' time tolerance.
        TQGraphic *graphic = firstTrack->graphicsSortedByTime().front();
        graphic->setDuration(kKeyframes * 0.05);
        TQGraphicAttribute *angle = graphic->graphicAttributeForKey(QStringLiteral("angle"));
        for (int k = 0; k < kKeyframes; ++k)
            angle->setValueAtTime(k * 0.001, graphic->startTime() + k * 0.05, true);
        for (int c = 0; c < kChapters; ++c) {
            auto *chapter = qobject_cast<TQChapterMarker *>(context.insertNewObject(QStringLiteral("ChapterMarker")));
            chapter->setTime(c * 2.5);
            scene->addObjectForKey(chapter, QStringLiteral("chapterMarkers"));
        }
        context.processPendingChanges();
        main.selection.clipAttributes = {toVariant(angle)};
        controller.updateRulerView();
        std::fprintf(stderr, "bench_timeline: %lld markers on the ruler\n", (long long)view.timeRuler()->markers().size());
        for (int i = 0; i < 40; ++i) {
            view.setSecondsPerPoint(view.secondsPerPoint() * (i % 2 ? 1 / 1.01 : 1.01)); // every marker moves
            timer.start();
            controller.updateRulerView();
            rulerRebuild.push_back(timer.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
    }


    // What of the growth the shared posters hold (one per media record, within the cache's budget).
    const TQPosterCache &cache = TQPosterCache::shared();
    std::fprintf(stderr, "bench_timeline: %d posters hold %.1f MB\n", cache.heldPosterCount(),
                 double(cache.heldBytes()) / 1048576.0);
    std::printf("scroll_frame_ms: %.2f\n", p95(scroll));
    std::printf("zoom_in_frame_ms: %.2f\n", p95(zoomIn));
    std::printf("zoom_out_frame_ms: %.2f\n", p95(zoomOut));
    std::printf("zoom_frame_ms: %.2f\n", p95(zoom));
    std::printf("zoom_tiles_ms: %.2f\n", p95(zoomTiles));
    std::printf("scroll_frame_ms_loaded: %.2f\n", p95(scrollLoaded));
    std::printf("zoom_frame_ms_loaded: %.2f\n", p95(zoomLoaded));
    std::printf("tiles_visible_ms: %.2f\n", p95(tiles));
    std::printf("edit_frame_ms: %.2f\n", p95(edit));
    std::printf("drag_step_ms: %.2f\n", p95(drag1));
    std::printf("drag_step_20_ms: %.2f\n", p95(drag20));
    std::fprintf(stderr, "bench_timeline: re-ordering steps without the frame: p95 %.2f ms\n", p95(reorderWork));
    std::printf("reorder_step_ms: %.2f\n", p95(reorder));
    std::printf("scrub_step_ms: %.2f\n", p95(scrub));
    std::printf("ruler_rebuild_ms: %.2f\n", p95(rulerRebuild));
    std::fprintf(stderr, "bench_timeline: a drag update up to the frame, p95 %.2f ms\n", drops.dragUpdateWithoutFrameP95Ms);
    std::printf("drag_update_ms: %.2f\n", drops.dragUpdateP95Ms);
    std::printf("drop_ms: %.2f\n", drops.dropMedianMs);
    std::printf("memory_mb: %.1f\n", shown - before);
    std::printf("memory_scroll_growth_mb: %.1f\n", scrolled - shown);
    controller.cleanUp();
    return 0;
}
