// bench_timeline_media: the pictures inside timeline clips, in a 1280-point timeline of 60-point
// rows, on a one-hour 1080p H.264 movie made by the benchmark (a still picture whose grey steps
// each frame, low bit rate; kept in the build tree between runs). The frame tools are started
// before the timings.
//   filmstrip_visible_ms          from showing a clip of the whole movie until every visible
//                                 thumbnail is drawn, frames from the movie itself (no preview)
//   filmstrip_visible_preview_ms  the same with the cache's preview movie of it
//   filmstrip_memory_mb           resident growth after zooming that clip to 0.01 s a point and
//                                 scrolling it end to end
//   waveform_tile_ms              median of one 256-point waveform tile of a one-hour sound clip
//                                 shown across the timeline (outline and fill)
#include "bench/support/Quick.h"
#include "Classes/clipwright/TQClipwrightProtocol.h"
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Classes/preview/TQAudioGrapher.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Classes/preview/TQStillcutterManager.h"
#include "Classes/timeline/TQAudioGraphLayer.h"
#include "Classes/timeline/TQMovieFramesLayer.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/ScrollView.h"
#include "Platform/Kit/TiledLayer.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/TestMedia.h"
#include "Platform/Store/ManagedObjectContext.h"
#include "Platform/Store/PersistentStoreCoordinator.h"
#include "support/BenchTimelineMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

using namespace tq;
namespace test = tq::testmedia;

namespace {

constexpr double kMovieSeconds = 3600;
constexpr int kPieceSeconds = 10;
constexpr int kWindowWidth = 1280;
constexpr double kRowHeight = 60;
constexpr double kZoomedSecondsPerPoint = 0.01;
constexpr double kScrollStep = 640;
constexpr int kWaveformTile = int(tq::kTileSide);

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_timeline_media: %s\n", qPrintable(why));
    std::exit(1);
}

// A one-hour movie of ten-second pieces, made once and kept beside the benchmark.
QString hourMovie(const QString &name, const test::Options &options)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-media");
    QDir().mkpath(folder);
    const QString movie = folder + QLatin1Char('/') + name;
    if (QFile::exists(movie))
        return movie;
    const QString piece = movie + QStringLiteral(".piece.mov");
    const QString partial = movie + QStringLiteral(".partial.mov");
    Error error;
    if (!test::writeMovie(piece, options, &error) || !test::writeRepeatedMovie(piece, partial, int(kMovieSeconds) / kPieceSeconds, &error))
        die(error.localizedDescription());
    QFile::remove(piece);
    if (!QFile::rename(partial, movie))
        die(QStringLiteral("cannot keep ") + movie);
    return movie;
}

// A timeline window showing one movie clip of the whole movie on one row.
struct ClipWindow {
    explicit ClipWindow(const QUrl &url)
    {
        coordinator = std::make_shared<PersistentStoreCoordinator>(TQDocumentModel());
        Error error;
        coordinator->addPersistentStore(kXMLStoreType, QString(), &error);
        context = std::make_unique<ManagedObjectContext>(coordinator);
        scene = qobject_cast<TQScene *>(context->insertNewObject(QStringLiteral("Scene")));
        scene->setDuration(kMovieSeconds);
        auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject(QStringLiteral("GraphicsTrack")));
        track->setName(QStringLiteral("Track 1"));
        track->setScene(scene);
        auto *clip = qobject_cast<TQMovieClip *>(context->insertNewObject(QStringLiteral("MovieClip")));
        clip->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(url.toString(), context.get()));
        clip->setTrack(track);
        clip->setStartTime(0, 0);
        clip->setDuration(kMovieSeconds);
        context->processPendingChanges();
        main.context = context.get();
        main.scene = scene;
        window.resize(kWindowWidth, 200);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        if (!controller.loadView(&window, &error))
            die(error.localizedDescription());
        layout->addWidget(controller.view());
        // The rows themselves are 1280 points wide, beside the track header column.
        if (QWidget *column = controller.timelineHeaderView() ? controller.timelineHeaderView()->enclosingScrollView() : nullptr)
            window.resize(kWindowWidth + column->minimumWidth(), 200);
    }
    ~ClipWindow() { controller.cleanUp(); }
    TQTimelineView &view() { return *controller.timelineView(); }
    // Shows the window at a scale that fits the clip into it; the clip's film strip once made.
    void show()
    {
        window.show();
        RunLoop::main().runUntil([&] { return window.isVisible(); }, 5);
        controller.setup();
        controller.setMainController(&main);
        controller.setScene(scene);
        view().setTrackHeight(kRowHeight);
        view().setSecondsPerPoint(kMovieSeconds / (kWindowWidth - 16));
        RunLoop::main().runUntil([&] { return !view().hasDisabledUpdates(); }, 10);
        view().update();
        frame(view());
    }
    std::shared_ptr<TQMovieFramesLayer> strip()
    {
        for (const auto &row : view().trackLayers())
            for (const auto &clip : row->clipLayers())
                if (auto s = std::dynamic_pointer_cast<TQMovieFramesLayer>(clip->visualizerLayer()))
                    return s;
        return nullptr;
    }
    // Whether every thumbnail within the visible area has its picture.
    bool visibleThumbnailsDrawn()
    {
        const auto s = strip();
        if (!s || s->isTilePending() || s->frameLayers().empty())
            return false;
        const Rect visible = view().visibleRect();
        for (const auto &f : s->frameLayers()) {
            const Rect r = f->convertRectToLayer(f->bounds(), nullptr);
            if (r.intersects(visible) && (f->contents().isNull() || f->operation()))
                return false;
        }
        return true;
    }

    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    TQScene *scene = nullptr;
    BenchMain main;
    QWidget window;
    TQTimelineController controller;
};

// From showing the window to every visible thumbnail drawn and composited.
double timeToVisibleThumbnails(ClipWindow &w)
{
    QElapsedTimer clock;
    clock.start();
    w.show();
    const bool drawn = RunLoop::main().runUntil([&] {
        frame(w.view());
        return w.visibleThumbnailsDrawn();
    }, 120);
    if (!drawn)
        die(QStringLiteral("the visible thumbnails never came"));
    frame(w.view());
    return clock.nsecsElapsed() / 1e6;
}

void setAttributes(TQMovieCacheDB &cache, const QUrl &url, const QString &miniMovie)
{
    TQMovieReference *record = cache.movieReferenceWithURL(url);
    if (!record)
        die(QStringLiteral("no cache record"));
    record->setMovieAttributes({{clipwright::kHasVideoAttribute, true}, {clipwright::kHasDurationAttribute, true},
                                {clipwright::kDurationAttribute, QVariant::fromValue(MediaTime{qint64(kMovieSeconds) * 600, 600})},
                                {clipwright::kNaturalSizeAttribute, QVariant::fromValue(Size(1920, 1080))}});
    if (!miniMovie.isEmpty())
        record->setMiniMovieFileName(miniMovie);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    QTemporaryDir folder;
    if (!folder.isValid())
        die(QStringLiteral("no temporary folder"));
    qputenv("XDG_RUNTIME_DIR", folder.path().toUtf8());
    UserDefaults::standard().setBoolForKey(true, kTQShowVideoFramesInTimelineKey);

    test::Options h264;
    h264.videoCodec = QStringLiteral("libx264");
    h264.width = 1920;
    h264.height = 1080;
    h264.fps = 25;
    h264.frames = kPieceSeconds * h264.fps;
    h264.gop = 2 * h264.fps;
    h264.videoBitRate = 60000;
    h264.audioCodec.clear();
    const QString movie = hourMovie(QStringLiteral("hour-1080p-h264-60k.mov"), h264);
    // The cache's preview of it: Motion JPEG, 12 frames a second, within 240 × 180.
    test::Options preview;
    preview.videoCodec = QStringLiteral("mjpeg");
    preview.width = 240;
    preview.height = 136;
    preview.fps = 12;
    preview.frames = kPieceSeconds * preview.fps;
    preview.gop = 1;
    preview.audioCodec.clear();
    const QString previewMovie = hourMovie(QStringLiteral("hour-preview-mjpeg.mov"), preview);

    // A cache of the benchmark's own, without workers, so that only the given preview is there.
    TQMovieCacheOptions options;
    options.cacheDirectory = folder.filePath(QStringLiteral("cache"));
    options.workerPath = folder.filePath(QStringLiteral("no-worker"));
    options.cleansAtStart = false;
    TQMovieCacheDB cache(options);
    TQMovieFramesLayer::setMovieCache(&cache);
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/scenira/Resources/stillcutter");
    TQStillcutterManager manager(tool);
    TQMovieFramesLayer::setStillcutterManager(&manager);

    // Two copies of the movie, one whose record names the preview.
    const QString withPreview = folder.filePath(QStringLiteral("hour with preview.mov"));
    if (!QFile::copy(movie, withPreview))
        die(QStringLiteral("cannot copy the movie"));
    const QString previewName = QStringLiteral("00000000-0000-0000-0000-000000000001.mov");
    if (!QFile::copy(previewMovie, QDir(cache.miniMoviesDirPath()).filePath(previewName)))
        die(QStringLiteral("cannot place the preview"));
    const QUrl movieURL = QUrl::fromLocalFile(movie), previewedURL = QUrl::fromLocalFile(withPreview);
    setAttributes(cache, movieURL, QString());
    setAttributes(cache, previewedURL, previewName);

    // The frame tools start before the timings.
    Error error;
    const QUrl previewURL = QUrl::fromLocalFile(QDir(cache.miniMoviesDirPath()).filePath(previewName));
    for (const QUrl &url : {movieURL, previewURL})
        if (manager.frameImage(url, 0, QSizeF(92, 52), &error).isNull())
            die(QStringLiteral("no first frame: ") + error.localizedDescription());

    // A first timeline window without film strips, so that neither timing pays for the first
    // window's set-up.
    UserDefaults::standard().setBoolForKey(false, kTQShowVideoFramesInTimelineKey);
    {
        ClipWindow warmUp(movieURL);
        warmUp.show();
        TiledLayer::waitUntilAllTilesDrawn();
        frame(warmUp.view());
    }
    UserDefaults::standard().setBoolForKey(true, kTQShowVideoFramesInTimelineKey);

    ClipWindow previewed(previewedURL);
    const double previewMs = timeToVisibleThumbnails(previewed);
    if (previewed.strip()->miniMovieURL() != previewURL)
        die(QStringLiteral("the preview was not used"));
    ClipWindow plain(movieURL);
    const double plainMs = timeToVisibleThumbnails(plain);

    // Zoomed to 0.01 s a point (360,000 points) and scrolled end to end.
    const double before = residentMb();
    plain.view().setSecondsPerPoint(kZoomedSecondsPerPoint);
    plain.view().updateSize();
    frame(plain.view());
    QScrollBar *horizontal = plain.controller.scrollView()->horizontalScrollBar();
    const int scrolledTo = benchQuick() ? std::min(horizontal->maximum(), horizontal->minimum() + 10 * int(kScrollStep)) : horizontal->maximum();
    for (int x = horizontal->minimum(); x <= scrolledTo; x += int(kScrollStep)) {
        horizontal->setValue(x);
        frame(plain.view());
        RunLoop::main().runUntil([] { return false; }, 0.01);
    }
    RunLoop::main().runUntil([&] {
        frame(plain.view());
        return plain.visibleThumbnailsDrawn();
    }, 60);
    TiledLayer::waitUntilAllTilesDrawn();
    frame(plain.view());
    const double grown = residentMb() - before;
    const auto strip = plain.strip();
    std::fprintf(stderr, "bench_timeline_media: %u slots, %zu thumbnail layers at the end\n", strip ? strip->numberOfFrames() : 0,
                 strip ? strip->frameLayers().size() : size_t(0));

    // Waveform tiles of a one-hour sound clip across the timeline: its envelope of 40 values a
    // second, ready, so that the figure counts the tile alone.
    QByteArray envelope(int(kMovieSeconds) * kEnvelopeValuesPerSecond, 0);
    for (int i = 0; i < envelope.size(); ++i)
        envelope[i] = char((i * 37) % 255);
    const auto grapher = TQAudioGrapher::withAudioData(envelope, 0, kMovieSeconds);
    const double secondsPerPoint = kMovieSeconds / (kWindowWidth - 16);
    const double height = kRowHeight - 2 * kTQClipPictureInset;
    std::vector<double> tiles;
    QImage tile(kWaveformTile, int(height), QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer clock;
    for (int pass = 0; pass < benchSize(20, 2); ++pass)
        for (int x = 0; x + kWaveformTile <= kWindowWidth; x += kWaveformTile) {
            tile.fill(Qt::transparent);
            clock.start();
            QPainter painter(&tile);
            painter.translate(-x, 0);
            const QPainterPath path = audioGraphPath(*grapher, Rect(x, 0, kWaveformTile, height), height, secondsPerPoint, 0);
            painter.fillPath(path, Qt::black);
            painter.end();
            tiles.push_back(clock.nsecsElapsed() / 1e6);
        }
    std::sort(tiles.begin(), tiles.end());

    std::printf("filmstrip_visible_ms: %.1f\n", plainMs);
    std::printf("filmstrip_visible_preview_ms: %.1f\n", previewMs);
    std::printf("filmstrip_memory_mb: %.1f\n", grown);
    std::printf("waveform_tile_ms: %.3f\n", tiles[tiles.size() / 2]);
    std::fflush(stdout);
    TQMovieFramesLayer::setStillcutterManager(nullptr);
    TQMovieFramesLayer::setMovieCache(nullptr);
    return 0;
}
