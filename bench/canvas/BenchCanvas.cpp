// bench_canvas: prints "name: value" lines.
//   compose_realtime_x  real time over wall time while stepping frame by frame through 10 s of a
//                       1280x720, 30 fps scene of five layers (three H.264 clips, scaled, one
//                       rotated; two PNG images with alpha). Only steps whose picture shows every
//                       clip's frame for the new time count, each from the new time until that
//                       picture is on screen (the decode wait included): the movies carry their
//                       frame numbers, read back from the displayed bitmap.
//   redraw_ms           one drawing of an unchanged frame (median)
//   capture_ms          one 1920x1080 capture of that scene (median of a few)
//   compose_vs_ffmpeg   our real-time factor over the ffmpeg program's when it composes the same
//                       sources (same scales, rotation, overlays) to nothing: the median of the
//                       rounds' ratios, the two sides taking turns to go first. Neither side's
//                       start-up counts: ours is timed from the second frame with the clips open,
//                       theirs is a whole run less a run that stops after the first frame.
//   playback_late_frames  frames of the scene's rate not shown while the canvas plays the 10 s
//                         in real time (expected frames minus drawings that show a new frame of
//                         the back clip, never below 0)
//   playback_av_offset_ms  the mean distance, at each drawing of that playback, between the
//                         frame the back clip shows and its player's sound position
//   playback_rss_mb     the process's peak resident memory during that playback (the peak is
//                       restarted when playback starts: making the movies is not playback)
//   playback_late_frames_loaded, playback_av_offset_ms_loaded
//                       the same playback with one busy process per core beside it
//   compose_rich_realtime_x  compose_realtime_x for 10 s of the benchmarks' rich scene at
//                       1280x720, 30 fps (bench/support/RichScene.h: two H.264 clips joined by a
//                       dissolve, the first under a gaussian blur, a PNG picture with alpha and a
//                       text with a frame in front), stepped the same way
//   compose_rich_vs_ffmpeg  the same against the ffmpeg program's filter graph (gblur, xfade,
//                       overlay, drawtext) drawing the same picture to nothing. Our displayed frames at three times must agree with
//                       the graph's within 30 dB PSNR, else the benchmark fails.
// Works with OpenGL (a display) and on the CPU path (QT_QPA_PLATFORM=offscreen).
#include "bench/support/BenchPng.h"
#include "bench/support/BusyProcesses.h"
#include "bench/support/FrameStamp.h"
#include "bench/support/Quick.h"
#include "bench/support/RichScene.h"
#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Media/Player.h"
#include "Platform/Media/TestMedia.h"
#include "Platform/Store/PersistentStore.h"
#include "Platform/Store/PersistentStoreCoordinator.h"
#include "store/ResidentSize.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>


extern "C" {
#include <libavutil/log.h>
}

using namespace tq;
namespace test = tq::testmedia;

namespace {

constexpr int kSceneWidth = 1280;
constexpr int kSceneHeight = 720;
constexpr double kFramesPerSecond = 30;
const double kSceneSeconds = benchSize(10.0, 2.0);
constexpr int kCaptureRepeats = 5;
// Rounds of composing against ffmpeg, each side once a round.
const int kComposeRounds = benchSize(3, 1);
const QSize kCaptureSize(1920, 1080);
constexpr double kRotatedClipRadians = 15.0 * M_PI / 180.0;
constexpr int kSoundSampleRate = 48000;
const int kRedrawRepeats = benchSize(15, 3);
constexpr double kRichLeastAlpha = 0.8;
// A step whose new frames are not all shown by then counts as a miss, not as a composed frame.
constexpr double kStepTimeoutSeconds = 2.0;

// Restarts the kernel's count of the peak resident memory (VmHWM) from the current size.
void restartPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
        std::fprintf(stderr, "bench_canvas: the peak memory cannot be restarted; playback_rss_mb includes the set-up\n");
}

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_canvas: %s\n", qPrintable(why));
    std::exit(1);
}

void print(const char *name, double value) { std::printf("%s: %.2f\n", name, value); std::fflush(stdout); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString h264Movie(const QTemporaryDir &folder, const QString &name, int width, int height, bool sound = false,
                  double seconds = kSceneSeconds)
{
    test::Options options;
    options.videoCodec = QStringLiteral("libx264");
    options.preset = QStringLiteral("superfast");
    options.width = width;
    options.height = height;
    options.fps = int(kFramesPerSecond);
    options.frames = int(std::lround(seconds * kFramesPerSecond));
    options.gop = int(kFramesPerSecond);
    options.bFrames = 2;
    options.textured = true;
    options.threads = 0;
    options.videoBitRate = 3000000;
    if (sound) {
        options.audioCodec = QStringLiteral("aac");
        options.sampleRate = kSoundSampleRate;
        options.channels = 2;
    } else {
        options.audioCodec.clear();
    }
    const QString path = folder.filePath(name + QStringLiteral(".mov"));
    Error error;
    if (!test::writeMovie(path, options, &error))
        die(error.localizedDescription());
    return path;
}

// A PNG of an ellipse on clear pixels whose alpha falls from opaque to `leastAlpha` across it,
// over a coloured gradient.
QByteArray alphaPng(int width, int height, QColor from, QColor to, double leastAlpha = 0.2)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    from.setAlphaF(1.0);
    to.setAlphaF(leastAlpha);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(0, 0, width, height);
    painter.end();
    const QByteArray bytes = benchPngBytes(image);
    if (bytes.isEmpty())
        die(QStringLiteral("cannot write a PNG"));
    return bytes;
}

struct Document {
    Document() : coordinator(std::make_shared<PersistentStoreCoordinator>(TQDocumentModel()))
    {
        Error error;
        if (!coordinator->addPersistentStore(kXMLStoreType, QString(), &error))
            die(error.localizedDescription());
        context = std::make_unique<ManagedObjectContext>(coordinator);
        context->setUndoManager(&undo);
        scene = qobject_cast<TQScene *>(context->insertNewObject("Scene"));
        scene->setWidth(kSceneWidth);
        scene->setHeight(kSceneHeight);
        scene->setFramesPerSecond(kFramesPerSecond);
        scene->setDuration(kSceneSeconds);
    }
    TQGraphicsTrack *track(float layer)
    {
        auto *t = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
        t->setLayer(layer);
        scene->addObjectForKey(t, "graphicTracks");
        return t;
    }
    TQMovieClip *clip(float layer, const QString &path, Point offset, double scale, double radians)
    {
        auto *c = qobject_cast<TQMovieClip *>(context->insertNewObject("MovieClip"));
        c->setTrack(track(layer));
        c->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(path).toString(), context.get()));
        c->setStartTime(0, 0);
        c->setMovieStartTime(0);
        c->setDuration(kSceneSeconds);
        place(c, offset, scale, radians);
        return c;
    }
    TQImage *image(float layer, const QByteArray &png, Point offset)
    {
        auto *media = qobject_cast<TQImageMediaData *>(context->insertNewObject("ImageMediaData"));
        media->setData(png);
        auto *g = qobject_cast<TQImage *>(context->insertNewObject("Image"));
        g->setTrack(track(layer));
        g->setMediaData(media);
        g->setStartTime(0, 0);
        g->setDuration(kSceneSeconds);
        place(g, offset, 1.0, 0);
        return g;
    }
    // Through the graphic's attributes, which push the values into its geometry.
    static void place(TQGraphic *g, Point offset, double scale, double radians)
    {
        g->setGraphicAttributeValueForKey(QVariant::fromValue(offset), QStringLiteral("offset"), 0, false);
        g->setGraphicAttributeValueForKey(QVariant::fromValue(Size(scale, scale)), QStringLiteral("scale"), 0, false);
        g->setGraphicAttributeValueForKey(radians, QStringLiteral("angle"), 0, false);
    }
    ~Document() { context.reset(); }

    UndoManager undo;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    TQScene *scene = nullptr;
};

// Wall seconds of one run of the ffmpeg program.
double runFfmpeg(const QStringList &arguments)
{
    QProcess ffmpeg;
    QElapsedTimer clock;
    clock.start();
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        die(QStringLiteral("ffmpeg failed (%1): %2").arg(ffmpeg.exitCode()).arg(QString::fromUtf8(ffmpeg.readAllStandardError())));
    return clock.nsecsElapsed() / 1e9;
}

// Scene seconds per wall second of the ffmpeg program's run of `arguments` (its inputs and graph)
// for `seconds` to a null output, from its second frame on, as our side is timed: the run less
// a run of the same that stops after its first frame (the start-up, the inputs' opening and the
// graph's set-up).
double realtimeWithoutStartUp(const QStringList &arguments, double seconds)
{
    const QStringList toNothing{QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
    const double whole = runFfmpeg(arguments + QStringList{QStringLiteral("-t"), QString::number(seconds)} + toNothing);
    const double first = runFfmpeg(arguments + QStringList{QStringLiteral("-frames:v"), QStringLiteral("1")} + toNothing);
    constexpr double kLeastSeconds = 1e-3;
    return (seconds - 1 / kFramesPerSecond) / std::max(kLeastSeconds, whole - first);
}

// The graph's 4:2:0 pictures made RGB (of the format given) as our players make a movie's: the
// HD matrix, video range.
const QString kShownRgb = QStringLiteral("scale=in_color_matrix=bt709:in_range=tv,format=%1");

// The ffmpeg program composing the same five layers for the scene's length to a null output:
// scene seconds per wall second.
double ffmpegRealtime(const QTemporaryDir &folder, const QStringList &movies, const QList<QByteArray> &pngs)
{
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")};
    for (const QString &movie : movies)
        arguments << QStringLiteral("-i") << movie;
    for (int i = 0; i < pngs.size(); ++i) {
        const QString path = folder.filePath(QStringLiteral("layer%1.png").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(pngs[i]) != pngs[i].size())
            die(QStringLiteral("cannot write ") + path);
        arguments << QStringLiteral("-loop") << QStringLiteral("1") << QStringLiteral("-i") << path;
    }
    const QString angle = QString::number(kRotatedClipRadians);
    const QString graph = QStringLiteral(
        "[1:v]scale=768:432,format=rgba,rotate=%1:c=none:ow=rotw(%1):oh=roth(%1)[r];"
        "[2:v]scale=480:270[s];"
        "[0:v][r]overlay=140:100[a];[a][s]overlay=700:330[b];"
        "[b][3:v]overlay=600:160[c];[c][4:v]overlay=860:20:shortest=1,format=rgba").arg(angle);
    arguments << QStringLiteral("-filter_complex") << graph;
    return realtimeWithoutStartUp(arguments, kSceneSeconds);
}

// The rich scene as the filter graph draws it, made RGBA as our canvas shows it, to a null
// output: scene seconds per wall second.
double ffmpegRichRealtime(const richscene::Layout &layout)
{
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")};
    arguments << richscene::ffmpegInputs(layout) << QStringLiteral("-filter_complex")
              << richscene::ffmpegVideoGraph(layout) + QStringLiteral(";[v]") + kShownRgb.arg(QStringLiteral("rgba")) + QStringLiteral("[out]")
              << QStringLiteral("-map") << QStringLiteral("[out]");
    return realtimeWithoutStartUp(arguments, layout.seconds);
}

// The graph's RGB pictures of the rich scene at `frames` (ascending), each as packed RGB rows. The
// run ends with the last of them: the looped picture would keep it going.
std::vector<std::vector<uint8_t>> ffmpegRichFrames(const QTemporaryDir &folder, const richscene::Layout &layout,
                                                   const std::vector<int64_t> &frames)
{
    QStringList chosen;
    for (const int64_t frame : frames)
        chosen << QStringLiteral("eq(n\\,%1)").arg(frame);
    const QString raw = folder.filePath(QStringLiteral("ffmpeg-frames.rgb"));
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    arguments << richscene::ffmpegInputs(layout) << QStringLiteral("-filter_complex")
              << richscene::ffmpegVideoGraph(layout) + QStringLiteral(";[v]select=") + chosen.join(QLatin1Char('+')) + QLatin1Char(',') +
                     kShownRgb.arg(QStringLiteral("rgb24")) + QStringLiteral("[out]")
              << QStringLiteral("-map") << QStringLiteral("[out]") << QStringLiteral("-fps_mode") << QStringLiteral("passthrough")
              << QStringLiteral("-frames:v") << QString::number(frames.size()) << QStringLiteral("-f") << QStringLiteral("rawvideo") << raw;
    runFfmpeg(arguments);
    QFile file(raw);
    const size_t size = size_t(layout.width) * size_t(layout.height) * 3;
    if (!file.open(QIODevice::ReadOnly) || size_t(file.size()) != size * frames.size())
        die(QStringLiteral("ffmpeg wrote %1 bytes of frames, not %2").arg(file.size()).arg(size * frames.size()));
    const QByteArray bytes = file.readAll();
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t i = 0; i < frames.size(); ++i)
        pictures.emplace_back(bytes.constData() + i * size, bytes.constData() + (i + 1) * size);
    return pictures;
}

// A displayed bitmap as packed RGB rows, top row first.
std::vector<uint8_t> rgbRows(const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> rows;
    rows.reserve(size_t(rgb.width()) * size_t(rgb.height()) * 3);
    for (int y = 0; y < rgb.height(); ++y)
        rows.insert(rows.end(), rgb.constScanLine(y), rgb.constScanLine(y) + rgb.width() * 3);
    return rows;
}

// Lets the background openings and seeks of the clips land.
void settle(double seconds) { RunLoop::main().runUntil([] { return false; }, seconds); }

// Where a clip's frame number shows in the displayed bitmap: a spot of the block in the middle
// of the clip that no layer in front of it covers, given from the clip's centre.
struct Probe {
    const TQMovieClip *clip = nullptr;
    Point scenePoint;
};

Probe probeOf(TQMovieClip *clip, Point fromCentre)
{
    const Rect extent = clip->filteredAndTransformedToGlobalOutputCIImage().extent();
    if (extent.isEmpty() || extent.isInfinite())
        die(QStringLiteral("a clip shows nothing"));
    return {clip, Point(extent.midX() + fromCentre.x, extent.midY() + fromCentre.y)};
}

QPoint bitmapPixel(const TQCanvas &canvas, Point p)
{
    return benchstamp::pixelOfScenePoint(canvas.frameBitmap().size(), canvas.frameBitmapRect(), canvas.isFlipped(), p);
}

bool showsAll(const TQCanvas &canvas, const std::vector<Probe> &probes, int frame)
{
    for (const Probe &probe : probes)
        if (!benchstamp::showsFrame(canvas.frameBitmap(), bitmapPixel(canvas, probe.scenePoint), frame))
            return false;
    return true;
}

struct Playback {
    double lateFrames = 0;
    double offsetMs = 0;
};

// Plays the scene in real time from the start; a drawing counts when the back clip's frame
// number in it is new.
Playback playThrough(TQCanvas &canvas, TQMovieClip *back, const Probe &probe)
{
    canvas.setTime(0);
    settle(0.5);
    unsigned lastCount = canvas.numberOfDrawings();
    int newPictures = 0, lastIndex = -1;
    double offsetSum = 0;
    int offsetSamples = 0;
    canvas.play();
    if (!canvas.isPlaying())
        die(QStringLiteral("the canvas does not play"));
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < qint64(kSceneSeconds * 1e9)) {
        RunLoop::main().runUntil([] { return false; }, 0.002);
        const unsigned count = canvas.numberOfDrawings();
        if (count == lastCount)
            continue;
        lastCount = count;
        const int index = benchstamp::stampedIndex(canvas.frameBitmap(), bitmapPixel(canvas, probe.scenePoint));
        if (index >= 0 && index != lastIndex)
            ++newPictures;
        lastIndex = index;
        const Player *player = back->player();
        if (player && !player->isPrerolling() && !player->currentFrame().isNull()) {
            offsetSum += std::fabs(player->currentFrame().time().seconds() - player->currentSeconds());
            ++offsetSamples;
        }
    }
    canvas.stop();
    if (offsetSamples == 0)
        die(QStringLiteral("the back clip showed no frame while playing"));
    return {std::max(0.0, kSceneSeconds * kFramesPerSecond - newPictures), offsetSum / offsetSamples * 1000};
}

// Fails unless every probe reads the scene's first frame.
void checkProbes(TQCanvas &canvas, const std::vector<Probe> &probes)
{
    canvas.setTime(0);
    settle(1.0);
    canvas.display();
    for (const Probe &probe : probes)
        if (!benchstamp::showsFrame(canvas.frameBitmap(), bitmapPixel(canvas, probe.scenePoint), 0)) {
            const QString dump = QDir::temp().filePath(QStringLiteral("bench_canvas_probes.png"));
            canvas.frameBitmap().save(dump);
            const QPoint at = bitmapPixel(canvas, probe.scenePoint);
            die(QStringLiteral("the frame number of a clip cannot be read at %1, %2 (picture in %3)").arg(at.x()).arg(at.y()).arg(dump));
        }
}

// Every frame time of the scene in turn; a step lasts until its picture shows every clip's new
// frame. The displayed pictures of the `kept` frames are copied (after their step's timing) into
// `keptPictures`. Real time over the composing steps' time.
double composeRealtime(TQCanvas &canvas, const std::vector<Probe> &probes, const std::vector<int64_t> &kept = {},
                       std::vector<QImage> *keptPictures = nullptr)
{
    const int frames = int(kSceneSeconds * kFramesPerSecond);
    canvas.setTime(0);
    settle(0.5);
    QElapsedTimer clock;
    double shownSeconds = 0;
    int shown = 0, missed = 0;
    for (int i = 1; i < frames; ++i) { // frame 0 was checked before
        clock.restart();
        canvas.setTime(i / kFramesPerSecond);
        unsigned seen = canvas.numberOfDrawings();
        bool complete = false;
        while (!complete && clock.nsecsElapsed() < qint64(kStepTimeoutSeconds * 1e9)) {
            RunLoop::main().runUntil([&] { return canvas.numberOfDrawings() != seen; }, 0.001);
            if (canvas.numberOfDrawings() == seen)
                continue;
            seen = canvas.numberOfDrawings();
            complete = showsAll(canvas, probes, i);
        }
        if (complete) {
            shownSeconds += clock.nsecsElapsed() / 1e9;
            ++shown;
        } else if (++missed <= 3) {
            std::fprintf(stderr, "bench_canvas: step %d did not show its new frames\n", i);
        }
        if (keptPictures && std::find(kept.begin(), kept.end(), i) != kept.end()) {
            if (!complete)
                die(QStringLiteral("step %1, whose picture is compared, did not show its new frames").arg(i));
            keptPictures->push_back(canvas.frameBitmap().copy());
        }
    }
    if (!canvas.image() || shown == 0)
        die(QStringLiteral("no step showed its new frames"));
    if (missed > 0)
        std::fprintf(stderr, "bench_canvas: %d of %d steps did not show their new frames within %.1f s\n", missed, frames - 1,
                     kStepTimeoutSeconds);
    return shown / kFramesPerSecond / shownSeconds;
}

// Our real-time factor and ffmpeg's, a round each in turn (who goes first alternating): the
// median of ours, and the median of the rounds' ratios.
std::pair<double, double> againstFfmpeg(const std::function<double()> &ours, const std::function<double()> &theirs)
{
    std::vector<double> mine, ratios;
    for (int round = 0; round < kComposeRounds; ++round) {
        double a = 0, b = 0;
        if (round % 2) {
            b = theirs();
            a = ours();
        } else {
            a = ours();
            b = theirs();
        }
        std::fprintf(stderr, "bench_canvas: round %d: %.2fx real time, ffmpeg %.2fx\n", round + 1, a, b);
        mine.push_back(a);
        ratios.push_back(a / b);
    }
    return {median(mine), median(ratios)};
}

// Today's scene of five layers: composing, redraws, capture and playback.
void fiveLayerFigures(const QTemporaryDir &folder)
{
    const QString full = h264Movie(folder, QStringLiteral("full"), kSceneWidth, kSceneHeight, true);
    const QString small = h264Movie(folder, QStringLiteral("small"), 640, 360);
    const QString large = h264Movie(folder, QStringLiteral("large"), 1920, 1080);

    Document doc;
    // Layer 0 lies in front; the full-size clip is the back layer.
    TQMovieClip *back = doc.clip(4, full, Point(0, 0), 1.0, 0);
    TQMovieClip *middle = doc.clip(3, large, Point(-200, 80), 0.4, kRotatedClipRadians);
    TQMovieClip *front = doc.clip(2, small, Point(300, -150), 0.75, 0);
    const QByteArray warm = alphaPng(400, 300, Qt::red, Qt::yellow);
    const QByteArray cold = alphaPng(320, 320, Qt::cyan, Qt::blue);
    doc.image(1, warm, Point(150, 100));
    doc.image(0, cold, Point(380, 200));

    TQCanvas canvas(Rect(0, 0, kSceneWidth, kSceneHeight));
    canvas.setScene(doc.scene);
    canvas.setup();
    canvas.show();
    settle(2.0);
    std::fprintf(stderr, "bench_canvas: %s path\n", canvas.usesOpenGL() ? "OpenGL" : "CPU");

    // The small clip's block is cut by the scene's bottom edge; the images cover the others' middles.
    const std::vector<Probe> probes{probeOf(back, Point(100, 0)), probeOf(middle, Point(-54, 24)), probeOf(front, Point(0, 23))};
    checkProbes(canvas, probes);
    const auto [composed, ratio] = againstFfmpeg([&] { return composeRealtime(canvas, probes); },
                                                 [&] { return ffmpegRealtime(folder, {full, large, small}, {warm, cold}); });
    print("compose_realtime_x", composed);

    // Redraw: the same frame drawn again, nothing changed.
    QElapsedTimer clock;
    std::vector<double> redraws;
    for (int i = 0; i < kRedrawRepeats; ++i) {
        const unsigned before = canvas.numberOfDrawings();
        clock.restart();
        canvas.setNeedsDisplay();
        if (!RunLoop::main().runUntil([&] { return canvas.numberOfDrawings() != before; }, kStepTimeoutSeconds))
            die(QStringLiteral("a redraw drew nothing"));
        redraws.push_back(clock.nsecsElapsed() / 1e6);
    }
    print("redraw_ms", median(redraws));
    print("compose_vs_ffmpeg", ratio);

    // Capture at 1080p in the middle of the scene.
    canvas.setTime(kSceneSeconds / 2);
    settle(0.5);
    std::vector<double> captures;
    for (int i = 0; i < kCaptureRepeats; ++i) {
        clock.restart();
        const QImage captured = canvas.bitmapOfCurrentFrameWithSize(Size(kCaptureSize.width(), kCaptureSize.height()));
        captures.push_back(clock.nsecsElapsed() / 1e6);
        if (captured.size() != kCaptureSize)
            die(QStringLiteral("capture of the wrong size"));
    }
    print("capture_ms", median(captures));

    restartPeakMemory();
    const Playback quiet = playThrough(canvas, back, probes.front());
    print("playback_late_frames", quiet.lateFrames);
    print("playback_av_offset_ms", quiet.offsetMs);
    print("playback_rss_mb", statusKB("VmHWM") / 1024);
    Playback loaded;
    {
        const BusyProcesses busy(QThread::idealThreadCount());
        loaded = playThrough(canvas, back, probes.front());
    }
    print("playback_late_frames_loaded", loaded.lateFrames);
    print("playback_av_offset_ms_loaded", loaded.offsetMs);
    canvas.cleanUp();
}

// The rich scene: the picture at the top left, the text near the bottom, so that both clips'
// frame numbers show in the middle. The second clip starts 120 frames (ten times the stamp's
// levels) into the scene at its movie's first frame, so both clips carry the scene frame's
// number there, through the dissolve too, while their textures differ.
void richFigures(const QTemporaryDir &folder)
{
    const double clipSeconds = kSceneSeconds * richscene::kClipShare;
    richscene::Layout layout;
    layout.width = kSceneWidth;
    layout.height = kSceneHeight;
    layout.framesPerSecond = int(kFramesPerSecond);
    layout.seconds = kSceneSeconds;
    layout.first = h264Movie(folder, QStringLiteral("rich-first"), kSceneWidth, kSceneHeight, false, clipSeconds);
    layout.second = h264Movie(folder, QStringLiteral("rich-second"), kSceneWidth, kSceneHeight, false, clipSeconds);
    layout.picture = folder.filePath(QStringLiteral("rich-picture.png"));
    layout.pictureSize = QSize(400, 300);
    layout.pictureTopLeft = QPoint(60, 40);
    layout.text = QStringLiteral("Scenira");
    layout.textPixels = 72;
    layout.textBaseline = 620;
    // Translucent only a little: we blend in linear light, the graph in its YUV, which tells a
    // half-clear picture's pixels apart by more than the check allows.
    const QByteArray png = alphaPng(layout.pictureSize.width(), layout.pictureSize.height(), Qt::magenta, Qt::green, kRichLeastAlpha);
    QFile file(layout.picture);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        die(QStringLiteral("cannot write ") + layout.picture);
    file.close();

    Document doc;
    QString why;
    if (!richscene::addRichScene(doc.context.get(), doc.scene, layout, &why))
        die(why);
    TQCanvas canvas(Rect(0, 0, kSceneWidth, kSceneHeight));
    canvas.setScene(doc.scene);
    canvas.setup();
    canvas.show();
    settle(2.0);

    const std::vector<Probe> probes{{nullptr, Point(kSceneWidth / 2.0, kSceneHeight / 2.0)}};
    checkProbes(canvas, probes);
    if (canvas.frameBitmap().size() != QSize(kSceneWidth, kSceneHeight) || canvas.frameBitmapRect() != Rect(0, 0, kSceneWidth, kSceneHeight))
        die(QStringLiteral("the canvas does not show the scene at its own size"));
    const std::vector<int64_t> checked = richscene::checkedFrames(layout);
    std::vector<QImage> ours;
    const double first = composeRealtime(canvas, probes, checked, &ours);

    const std::vector<std::vector<uint8_t>> theirs = ffmpegRichFrames(folder, layout, checked);
    std::vector<double> values;
    for (size_t i = 0; i < checked.size(); ++i)
        values.push_back(richscene::psnr(rgbRows(ours[i]), theirs[i]));
    QString report;
    const double least = richscene::leastPsnr(values, checked, layout.framesPerSecond, &report);
    std::fprintf(stderr, "bench_canvas: the rich scene's displayed frames against ffmpeg's: %s\n", qPrintable(report));
    if (least < richscene::kLeastPsnr) {
        for (size_t i = 0; i < checked.size(); ++i) {
            ours[i].save(QDir::temp().filePath(QStringLiteral("bench_canvas_rich_ours_%1.png").arg(checked[i])));
            QImage(theirs[i].data(), kSceneWidth, kSceneHeight, kSceneWidth * 3, QImage::Format_RGB888)
                .save(QDir::temp().filePath(QStringLiteral("bench_canvas_rich_ffmpeg_%1.png").arg(checked[i])));
        }
        die(QStringLiteral("the canvas and ffmpeg drew different pictures (%1 dB, under %2 dB; pictures in %3)")
                .arg(least, 0, 'f', 1)
                .arg(richscene::kLeastPsnr)
                .arg(QDir::tempPath()));
    }
    // The first composing made the pictures compared; the rounds are timed after it.
    std::fprintf(stderr, "bench_canvas: the rich scene first composed at %.2fx real time\n", first);
    const auto [composed, ratio] = againstFfmpeg([&] { return composeRealtime(canvas, probes); }, [&] { return ffmpegRichRealtime(layout); });
    canvas.cleanUp();
    print("compose_rich_realtime_x", composed);
    print("compose_rich_vs_ffmpeg", ratio);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    QTemporaryDir folder;
    if (!folder.isValid())
        die(QStringLiteral("no temporary folder"));
    fiveLayerFigures(folder);
    richFigures(folder);
    return 0;
}
