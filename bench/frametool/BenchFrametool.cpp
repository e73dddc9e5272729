// bench_frametool: prints "name: value" lines.
//   strip_20_ms          20 thumbnails of 160x90 spread over a 10-minute 1080p H.264 movie at
//                        the times a strip's slots fall on (from the start to the end in 19
//                        equal parts, most between keyframes), asked as a film strip asks: by
//                        as many threads as it fetches at a
//                        time, through one frame tool started before the timing by a first
//                        such pair of requests (goal <= 400)
//   strip_20_tool_cpu_ms the frame tool's processor time (user and system, all its threads) over
//                        those 20 thumbnails: the work behind strip_20_ms, which on a busy
//                        machine also holds the time the tool waited for a core
//   ipc_overhead_ms      per 160x90 request, the client's time over the tool's own frame time
//                        (decode, scale, TIFF), measured in process on the same frames (goal <= 2)
//   envelope_realtime_x  sound envelope of a 10-minute stereo AAC movie: duration / wall time
//                        (goal >= 600)
#include "bench/support/Quick.h"
#include "Classes/frametool/TiffFrameData.h"
#include "Classes/preview/TQAudioGrapher.h"
#include "Classes/preview/TQStillcutterManager.h"
#include "Classes/timeline/TQMovieFramesLayer.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/TestMedia.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <QDir>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

using namespace tq;
namespace test = tq::testmedia;

namespace {

constexpr int kClipSeconds = 10;
const int kRepeats = benchSize(60, 6);   // 10 minutes
const double kMovieSeconds = kClipSeconds * kRepeats;
constexpr int kThumbnails = 20;
const int kOverheadRequests = benchSize(30, 3);
const QSizeF kThumbnailSize(160, 90);

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_frametool: %s\n", qPrintable(why));
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char *name, double value) { std::printf("%s: %.2f\n", name, value); std::fflush(stdout); }

QString longMovie(const QTemporaryDir &folder, const QString &name, const test::Options &options)
{
    const QString clip = folder.filePath(name + QStringLiteral("-clip.mov"));
    const QString movie = folder.filePath(name + QStringLiteral(".mov"));
    tq::Error error;
    if (!test::writeMovie(clip, options, &error) || !test::writeRepeatedMovie(clip, movie, kRepeats, &error))
        die(error.localizedDescription());
    return movie;
}

// The movie's duration as the strip knows it, from the movie itself.
double movieDuration(const QString &path)
{
    auto movie = Movie::openFile(path);
    if (!movie)
        die(QStringLiteral("cannot open the movie"));
    return movie->duration().seconds();
}

// Processor time (ms) of this process's children run from `program`: the frame tools it started.
double childrenProcessorMs(const QString &program)
{
    const std::string name = QFileInfo(program).fileName().left(15).toStdString(); // the kernel's command name
    const double ticksPerMs = sysconf(_SC_CLK_TCK) / 1000.0;
    double total = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream file(QStringLiteral("/proc/%1/stat").arg(entry).toStdString());
        std::string stat;
        if (!std::getline(file, stat))
            continue;
        // pid (comm) state ppid ... utime stime: fields 14 and 15, counted after the command name.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != name)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long long ppid = 0, skipped = 0, user = 0, system = 0;
        fields >> state >> ppid;
        for (int i = 0; i < 9; ++i)
            fields >> skipped;
        fields >> user >> system;
        if (ppid == getpid())
            total += (user + system) / ticksPerMs;
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    QTemporaryDir folder;
    if (!folder.isValid())
        die(QStringLiteral("no temporary folder"));
    qputenv("XDG_RUNTIME_DIR", folder.path().toUtf8());

    // The same shape of H.264 as bench_media_read's: one keyframe a second, two B-frames.
    test::Options h264;
    h264.videoCodec = QStringLiteral("libx264");
    h264.preset = QStringLiteral("superfast");
    h264.width = 1920;
    h264.height = 1080;
    h264.fps = 30;
    h264.frames = kClipSeconds * 30;
    h264.gop = 30;
    h264.bFrames = 2;
    h264.textured = true;
    h264.threads = 0;
    h264.videoBitRate = 4000000;
    h264.audioCodec.clear();
    const QString video = longMovie(folder, QStringLiteral("h264"), h264);

    test::Options aac;
    aac.videoCodec.clear();
    aac.audioCodec = QStringLiteral("aac");
    aac.sampleRate = 48000;
    aac.channels = 2;
    aac.audioSeconds = kClipSeconds;
    const QString sound = longMovie(folder, QStringLiteral("aac"), aac);

    // Film strip: the thumbnails at the times, each thread of the strip's fetches taking the
    // next one. The tool is started by a first request (on the main thread, where tools are
    // launched), then serves a first strip of a frame per fetch (which opens its decoders for
    // requests that overlap), then 20 thumbnails are timed.
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/scenira/Resources/stillcutter");
    TQStillcutterManager manager(tool);
    const QUrl url = QUrl::fromLocalFile(video);
    const auto strip = [&](const std::vector<double> &times) {
        std::atomic<size_t> next{0};
        std::vector<std::future<QString>> fetches;
        for (int f = 0; f < kTQMovieFramesConcurrentFetches; ++f)
            fetches.push_back(std::async(std::launch::async, [&] {
                for (size_t i; (i = next++) < times.size();) {
                    Error failure;
                    if (manager.frameImage(url, times[i], kThumbnailSize, &failure).isNull())
                        return failure.localizedDescription();
                }
                return QString();
            }));
        for (auto &fetch : fetches)
            if (const QString failure = fetch.get(); !failure.isEmpty())
                die(QStringLiteral("no thumbnail: ") + failure);
    };
    Error error;
    if (manager.frameImage(url, 0, kThumbnailSize, &error).isNull())
        die(QStringLiteral("no first frame: ") + error.localizedDescription());
    std::vector<double> times;
    for (int f = 0; f < kTQMovieFramesConcurrentFetches; ++f)
        times.push_back((f + 1) * kMovieSeconds / (kTQMovieFramesConcurrentFetches + 1) + 0.2);
    strip(times);
    times.clear();
    // A strip's slot i of n shows the time i × duration / (n − 1) (TQMovieFramesLayer).
    const double duration = movieDuration(video);
    for (int i = 0; i < kThumbnails; ++i)
        times.push_back(i * duration / (kThumbnails - 1));
    const double toolCpuBefore = childrenProcessorMs(tool);
    QElapsedTimer clock;
    clock.start();
    strip(times);
    print("strip_20_ms", clock.nsecsElapsed() / 1e6);
    print("strip_20_tool_cpu_ms", childrenProcessorMs(tool) - toolCpuBefore);

    // Connection cost: the same consecutive frames through the tool and in process (decode,
    // scale, TIFF), taken in turns so that both decoders are in the same state; medians.
    auto movie = Movie::openFile(video);
    if (!movie)
        die(QStringLiteral("cannot open the movie"));
    const double from = kMovieSeconds / 3;
    movie->frameImageAtTime(from - 1.0 / 30, QSize(160, 90));
    manager.frameImage(url, from - 1.0 / 30, kThumbnailSize, &error);
    std::vector<double> throughTool, inProcess;
    for (int i = 0; i < kOverheadRequests; ++i) {
        const double t = from + i / 30.0;
        clock.restart();
        const auto frame = movie->frameImageAtTime(t, QSize(160, 90));
        if (!frame || stillcutter::tiffDataFromImage(frame->image()).isEmpty())
            die(QStringLiteral("no frame in process"));
        inProcess.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        if (manager.frameImage(url, t, kThumbnailSize, &error).isNull())
            die(QStringLiteral("no frame: ") + error.localizedDescription());
        throughTool.push_back(clock.nsecsElapsed() / 1e6);
    }
    print("ipc_overhead_ms", median(throughTool) - median(inProcess));

    // Envelope of the whole sound movie.
    auto soundMovie = Movie::openFile(sound);
    if (!soundMovie)
        die(QStringLiteral("cannot open the sound movie"));
    clock.restart();
    auto grapher = TQAudioGrapher::create(*soundMovie, 0, 10000);
    if (!grapher)
        die(QStringLiteral("no envelope"));
    test::waitUntil([&] { return grapher->isDone(); }, 600000);
    print("envelope_realtime_x", grapher->duration() / (clock.nsecsElapsed() / 1e9));
    return 0;
}
