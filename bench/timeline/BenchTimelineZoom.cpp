// bench_timeline_zoom: zooming and scrolling the timeline pane (1280 × 800 window) on the
// documents a user meets: the sample (its movie, picture, title and oval, a few long clips with
// posters, made by the sample maker and opened as a user opens it) and 1,000 and 10,000 titled
// picture clips (20 and 200 tracks of 50, posters of 20 PNG files, 80 points wide at the start).
// Every figure is the p95 of a step's main-thread time from the change to the painted frame
// (goal: at most 16 ms); stderr tells how much of it the thread ran.
//   sample_zoom_in_frame_ms   the zoom slider dragged from the starting scale, ÷ 1.04 a step,
//                             until the picture's body is 5,000 points wide (posters far wider
//                             than their pictures)
//   sample_zoom_out_frame_ms  from there, × 1.04 a step, back to the starting scale
//   sample_scroll_frame_ms    scrolling by 100 points either way, zoomed in
//   clips_1000_zoom_in_frame_ms, clips_1000_zoom_out_frame_ms, clips_1000_scroll_frame_ms
//   clips_10000_zoom_in_frame_ms, clips_10000_zoom_out_frame_ms, clips_10000_scroll_frame_ms
//                             40 steps each way from 0.05 s a point, and scrolling there
#include "bench/support/Quick.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQScene.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Store/ManagedObjectContext.h"
#include "Platform/Store/PersistentStoreCoordinator.h"
#include "support/BenchTimelineMain.h"
#include "support/PosterClipsScene.h"
#include "support/TimelineSteps.h"
#include "tools/sampledocument/SampleDocument.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace tq;

namespace {

constexpr double kZoomStep = 1.04;
// The sample is zoomed in until its picture (5 s) spans this many points.
constexpr double kSampleZoomedSecondsPerPoint = 5.0 / 5000;
// Quick mode: a few steps each twice as far, through the same sizes.
const double kSampleZoomStep = benchSize(kZoomStep, 2.0);
const int kClipsZoomSteps = benchSize(40, 4);
const int kScrollSteps = benchSize(30, 3);
constexpr int kScrollPoints = 100;
constexpr double kClipsSecondsPerPoint = 0.05;   // a clip is 80 points wide

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_timeline_zoom: %s\n", qPrintable(why));
    std::exit(1);
}

void print(const std::string &name, const StepTimes &times)
{
    std::fprintf(stderr, "bench_timeline_zoom: %s: p95 running %.2f ms of p95 %.2f\n", name.c_str(), p95(times.running), p95(times.frame));
    std::printf("%s: %.2f\n", name.c_str(), p95(times.frame));
}

// A timeline window on a scene, shown and settled.
struct TimelineWindow {
    TimelineWindow(ManagedObjectContext *context, TQScene *scene)
    {
        main.context = context;
        main.scene = scene;
        window.resize(1280, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        Error error;
        if (!controller.loadView(&window, &error))
            die(error.localizedDescription());
        layout->addWidget(controller.view());
        window.show();
        RunLoop::main().runUntil([&] { return window.isVisible(); }, 5);
        controller.setup();
        controller.setMainController(&main);
        controller.setScene(scene);
        RunLoop::main().runUntil([&] { return !view().hasDisabledUpdates(); }, 10);
        if (!controller.timeScaleSlider())
            die(QStringLiteral("the timeline has no zoom slider"));
    }
    ~TimelineWindow() { controller.cleanUp(); }
    TQTimelineView &view() { return *controller.timelineView(); }
    BenchMain main;
    QWidget window;
    TQTimelineController controller;
};

// Zoom in `inSteps`, out as many, and scroll where the zoom ended.
void zoomAndScroll(const std::string &name, TimelineWindow &w, double startSecondsPerPoint, double factor, int steps)
{
    TimelineSteps hand(w.controller);
    hand.setName("bench_timeline_zoom");
    hand.settleAt(hand.horizontal()->minimum(), hand.vertical()->minimum(), startSecondsPerPoint);
    const StepTimes zoomIn = hand.zoom((name + " in").c_str(), 1 / factor, steps);
    const StepTimes zoomOut = hand.zoom((name + " out").c_str(), factor, steps);
    hand.settleAt(hand.horizontal()->minimum(), hand.vertical()->minimum(), w.view().secondsPerPoint() / std::pow(factor, steps));
    const StepTimes scroll = hand.scroll(kScrollSteps, kScrollPoints);
    print(name + "_zoom_in_frame_ms", zoomIn);
    print(name + "_zoom_out_frame_ms", zoomOut);
    print(name + "_scroll_frame_ms", scroll);
}

void zoomTheSample(const QString &folder)
{
    Error error;
    const QString path = sample::makeSampleDocument(folder, &error);
    if (path.isEmpty())
        die(QStringLiteral("no sample: ") + error.localizedDescription());
    TQBasicMovieDocument document;
    if (!document.readFromURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, &error))
        die(QStringLiteral("the sample does not open: ") + error.localizedDescription());
    TimelineWindow w(document.managedObjectContext(), document.scene());
    // As it opens: the starting scale, the posters made (the movie's from its frames).
    RunLoop::main().runUntil([] { return false; }, 1);
    const double start = w.view().secondsPerPoint();
    const int steps = int(std::ceil(std::log(start / kSampleZoomedSecondsPerPoint) / std::log(kSampleZoomStep)));
    std::fprintf(stderr, "bench_timeline_zoom: the sample from %.4f s a point, %d steps each way\n", start, steps);
    zoomAndScroll("sample", w, start, kSampleZoomStep, steps);
}

void clips(const QString &folder, int tracks, const std::string &name)
{
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(TQDocumentModel());
    Error error;
    if (!coordinator->addPersistentStore(kXMLStoreType, QString(), &error))
        die(error.localizedDescription());
    ManagedObjectContext context(coordinator);
    UndoManager undo;
    context.setUndoManager(&undo);
    auto *scene = qobject_cast<TQScene *>(context.insertNewObject(QStringLiteral("Scene")));
    if (!addPosterClips(context, scene, folder, tracks, benchSize(50, 10)))
        die(QStringLiteral("cannot make the clips"));
    TimelineWindow w(&context, scene);
    w.view().setSecondsPerPoint(kClipsSecondsPerPoint);
    zoomAndScroll(name, w, kClipsSecondsPerPoint * 1.01, kZoomStep, kClipsZoomSteps);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        die(QStringLiteral("no temporary folder"));
    // Documents named on the command line (sample, clips_1000, clips_10000) run alone, as a
    // profile of one wants; by default all of them.
    const QStringList wanted = app.arguments().mid(1);
    const auto runs = [&](const char *name) { return wanted.isEmpty() || wanted.contains(QLatin1String(name)); };
    if (runs("sample"))
        zoomTheSample(folder.filePath(QStringLiteral("sample")));
    if (runs("clips_1000"))
        clips(folder.path(), benchSize(20, 4), "clips_1000");
    if (runs("clips_10000"))
        clips(folder.path(), benchSize(200, 20), "clips_10000");
    return 0;
}
