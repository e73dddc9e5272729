// Reading movies, measured: sequential decode to RGBA at natural size against the ffmpeg program
// doing the same decode and conversion, random access as a film strip asks for it, and playback
// at rates 1, 2 and 0.5 against the sound clock. Prints one "name: value" line per figure.
//
// Each comparison runs several samples with the two sides alternating who goes first, and takes
// the median of each side; ffmpeg runs with each of its filter-thread settings and the faster one
// counts. Random access is compared with sequential decoding at the same (film-strip) size.
//
// The media are made here: H.264 1920x1080 30 fps with AAC (a clip, and the same clip repeated
// to ten minutes without re-encoding), ProRes 1280x720 and MJPEG 1920x1080.
#include "bench/support/Quick.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/Player.h"
#include "TestMedia.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <functional>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using namespace tq;
namespace test = tq::testmedia;

namespace {

constexpr int kClipFrames = 160;       // 5.33 s at 30 fps: a whole number of AAC frames at 48 kHz
constexpr int kLongRepeats = 113;      // the clip 113 times: a little over ten minutes
const int kRandomRequests = benchSize(60, 5);    // per round
const int kRandomRounds = benchSize(5, 1);
const int kDecodeSamples = benchSize(5, 1);      // per side and format
const double kPlaySeconds = benchSize(10.0, 1.0);
constexpr double kColdStartSeconds = 1.0;
const QSize kFilmStripFrame(240, 135);

void print(const char *name, double value)
{
    std::printf("%s: %.3f\n", name, value);
    std::fflush(stdout);
}

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_media_read: %s\n", qPrintable(why));
    std::exit(1);
}

[[noreturn]] void die(const Error &error) { die(error.localizedDescription()); }

void make(const QString &path, const test::Options &options)
{
    Error error;
    if (!test::writeMovie(path, options, &error))
        die(path + QStringLiteral(": ") + error.localizedDescription());
}

// Frames a second decoding every frame in order at a size (empty: natural size), through the
// public frame API.
double ourFrameRate(const QString &path, int *frames, QSize size = QSize())
{
    Error error;
    auto movie = Movie::openFile(path, &error);
    if (!movie)
        die(error);
    const double rate = movie->frameRate();
    const int64_t count = movie->frameCount();
    QElapsedTimer timer;
    timer.start();
    int decoded = 0;
    for (int64_t i = 0; i < count; ++i) {
        auto frame = movie->frameImageAtTime((double(i) + 0.5) / rate, size, &error);
        if (!frame)
            die(error);
        if (frame->time().seconds() > (double(i) - 0.5) / rate) // a new frame, not the last one again
            ++decoded;
    }
    *frames = decoded;
    return decoded / (timer.nsecsElapsed() / 1e9);
}

// ffmpeg's filter-thread settings tried: its default, and one thread (faster for a lone format
// conversion on some machines).
const QStringList kFfmpegFilterThreads[] = {{}, {QStringLiteral("-filter_threads"), QStringLiteral("1")}};

// The same with the ffmpeg program: decode, convert to RGBA, throw away. Empty without ffmpeg.
std::optional<double> ffmpegFrameRate(const QString &ffmpeg, const QString &path, const QStringList &filterThreads)
{
    QProcess process;
    process.start(ffmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                                      QStringLiteral("-benchmark")}
                              + filterThreads
                              + QStringList{QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                                            QStringLiteral("-pix_fmt"), QStringLiteral("rgba"), QStringLiteral("-f"),
                                            QStringLiteral("null"), QStringLiteral("-")});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return std::nullopt;
    const QString log = QString::fromUtf8(process.readAllStandardError());
    const auto frames = QRegularExpression(QStringLiteral("frame=\\s*(\\d+)")).match(log);
    const auto seconds = QRegularExpression(QStringLiteral("rtime=([0-9.]+)s")).match(log);
    if (!frames.hasMatch() || !seconds.hasMatch() || seconds.captured(1).toDouble() <= 0)
        return std::nullopt;
    return frames.captured(1).toDouble() / seconds.captured(1).toDouble();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

double median(const std::vector<double> &values) { return percentile(values, 0.5); }

// Runs both sides of a comparison, the first one first in even samples: both meet the same load
// of a shared machine.
void alternate(int sample, const std::function<void()> &first, const std::function<void()> &second)
{
    if (sample % 2 == 0) {
        first();
        second();
    } else {
        second();
        first();
    }
}

void runEventLoop(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &condition, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.nsecsElapsed() / 1e9 > seconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR); // the encoders' reports are not figures
    QTemporaryDir folder;
    if (!folder.isValid())
        die(QStringLiteral("no temporary folder"));

    QElapsedTimer total;
    total.start();
    test::Options h264;
    h264.container = QStringLiteral("mov");
    h264.videoCodec = QStringLiteral("libx264");
    h264.preset = QStringLiteral("superfast");
    h264.videoBitRate = 4000000;
    h264.width = 1920;
    h264.height = 1080;
    h264.fps = 30;
    h264.frames = kClipFrames;
    h264.gop = 30;
    h264.bFrames = 2;
    h264.textured = true;
    h264.threads = 0;
    h264.audioCodec = QStringLiteral("aac");
    h264.sampleRate = 48000;
    h264.channels = 2;
    test::Options prores = h264;
    prores.videoCodec = QStringLiteral("prores");
    prores.width = 1280;
    prores.height = 720;
    prores.frames = 90;
    prores.audioCodec.clear();

    test::Options mjpeg = prores;
    mjpeg.container = QStringLiteral("avi");
    mjpeg.videoCodec = QStringLiteral("mjpeg");
    mjpeg.width = 1920;
    mjpeg.height = 1080;
    mjpeg.videoBitRate = 40000000;

    // The three encoders run side by side.
    const QString clip = folder.filePath(QStringLiteral("h264.mov"));
    const QString proresClip = folder.filePath(QStringLiteral("prores.mov"));
    const QString mjpegClip = folder.filePath(QStringLiteral("mjpeg.avi"));
    {
        std::vector<std::thread> encoders;
        encoders.emplace_back([&] { make(proresClip, prores); });
        encoders.emplace_back([&] { make(mjpegClip, mjpeg); });
        make(clip, h264);
        for (std::thread &encoder : encoders)
            encoder.join();
    }

    const QString longClip = folder.filePath(QStringLiteral("long.mov"));
    Error error;
    if (!test::writeRepeatedMovie(clip, longClip, kLongRepeats, &error))
        die(error);
    print("media_generation_s", total.nsecsElapsed() / 1e9);

    // Sequential decode.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const struct { const char *name; QString path; } sequential[] = {
        {"h264_1080p", clip}, {"prores_720p", proresClip}, {"mjpeg_1080p", mjpegClip}};
    double worstRatio = -1;
    for (const auto &s : sequential) {
        const QString name = QString::fromLatin1(s.name);
        std::vector<double> ours;
        std::vector<std::vector<double>> theirs(std::size(kFfmpegFilterThreads));
        for (int sample = 0; sample < kDecodeSamples; ++sample) {
            auto runOurs = [&] {
                int frames = 0;
                ours.push_back(ourFrameRate(s.path, &frames));
            };
            auto runTheirs = [&] {
                for (size_t setting = 0; setting < theirs.size() && !ffmpeg.isEmpty(); ++setting) {
                    const std::optional<double> rate = ffmpegFrameRate(ffmpeg, s.path, kFfmpegFilterThreads[setting]);
                    if (!rate)
                        die(QStringLiteral("ffmpeg could not decode ") + s.path);
                    theirs[setting].push_back(*rate);
                }
            };
            alternate(sample, runOurs, runTheirs);
        }
        const double ourRate = median(ours);
        print(qPrintable(QStringLiteral("decode_fps_%1").arg(name)), ourRate);
        if (ffmpeg.isEmpty())
            continue;
        size_t best = 0;
        for (size_t setting = 1; setting < theirs.size(); ++setting)
            if (median(theirs[setting]) > median(theirs[best]))
                best = setting;
        const double theirRate = median(theirs[best]);
        print(qPrintable(QStringLiteral("ffmpeg_fps_%1").arg(name)), theirRate);
        print(qPrintable(QStringLiteral("ffmpeg_filter_threads_%1").arg(name)),
              kFfmpegFilterThreads[best].isEmpty() ? 0.0 : kFfmpegFilterThreads[best].last().toDouble()); // 0: default
        const double ratio = ourRate / theirRate;
        print(qPrintable(QStringLiteral("decode_vs_ffmpeg_%1").arg(name)), ratio);
        worstRatio = worstRatio < 0 ? ratio : std::min(worstRatio, ratio);
    }
    if (worstRatio >= 0)
        print("decode_vs_ffmpeg", worstRatio); // the weakest of the three formats

    // Random access on the ten-minute file, film-strip sized, against decoding the clip in order
    // at the same size: rounds alternate between the two, each side's figure is the median.
    {
        auto movie = Movie::openFile(longClip, &error);
        if (!movie)
            die(error);
        const double duration = movie->duration().seconds();
        std::mt19937 random(20261219);
        std::uniform_real_distribution<double> when(0.0, duration - 0.1);
        std::vector<double> medians, p95s, sequentialMs;
        auto randomRound = [&] {
            std::vector<double> milliseconds;
            for (int i = 0; i < kRandomRequests; ++i) {
                const double t = when(random);
                QElapsedTimer timer;
                timer.start();
                if (!movie->frameImageAtTime(t, kFilmStripFrame, &error))
                    die(error);
                milliseconds.push_back(timer.nsecsElapsed() / 1e6);
            }
            medians.push_back(median(milliseconds));
            p95s.push_back(percentile(milliseconds, 0.95));
        };
        auto sequentialRound = [&] {
            int frames = 0;
            sequentialMs.push_back(1000.0 / ourFrameRate(clip, &frames, kFilmStripFrame));
        };
        for (int round = 0; round < kRandomRounds; ++round)
            alternate(round, randomRound, sequentialRound);
        const double medianMs = median(medians), p95 = median(p95s), sequential = median(sequentialMs);
        print("random_access_median_ms", medianMs);
        print("random_access_p95_ms", p95);
        print("sequential_film_strip_ms", sequential);
        print("random_access_median_vs_sequential", medianMs / sequential);
        print("random_access_p95_vs_sequential", p95 / sequential);
    }

    // Playback of the 1080p30 movie with sound, ten seconds at each rate.
    {
        auto movie = Movie::openFile(longClip, &error);
        if (!movie)
            die(error);
        Player player(*movie);
        int64_t shown = 0;
        player.setFrameSink([&](const VideoFrame &) { ++shown; });
        int late = 0, dropped = 0;
        double soundOffset = 0;
        const struct { const char *name; double rate, start; } runs[] = {
            {"1", 1.0, 30.0}, {"2", 2.0, 120.0}, {"0_5", 0.5, 300.0}};
        for (const auto &run : runs) {
            const int64_t before = shown;
            player.setCurrentTime(run.start);
            if (!waitFor([&] { return shown > before; }, 10.0))
                die(QStringLiteral("the player showed no frame after a seek"));
            runEventLoop(0.2); // let the decoders fill their queues, as a user's click would
            player.setRate(run.rate);
            runEventLoop(kPlaySeconds);
            const Player::Statistics statistics = player.statistics();
            player.stop();
            print(qPrintable(QStringLiteral("playback_rate_%1_presented_frames").arg(QString::fromLatin1(run.name))),
                  statistics.presentedFrames);
            print(qPrintable(QStringLiteral("playback_rate_%1_late_frames").arg(QString::fromLatin1(run.name))),
                  statistics.lateFrames);
            print(qPrintable(QStringLiteral("playback_rate_%1_dropped_frames").arg(QString::fromLatin1(run.name))),
                  statistics.droppedFrames);
            late += statistics.lateFrames;
            dropped += statistics.droppedFrames;
            soundOffset = std::max(soundOffset, statistics.maxSoundOffset);
        }
        // A cold start: play at once after a jump, as a click on a clip does. The clock should
        // wait for the first picture and sound rather than run ahead of them.
        player.setCurrentTime(450.0);
        player.setRate(1.0);
        runEventLoop(kColdStartSeconds);
        const Player::Statistics cold = player.statistics();
        player.stop();
        print("playback_cold_start_late_frames", cold.lateFrames);
        print("playback_cold_start_dropped_frames", cold.droppedFrames);
        print("playback_cold_start_max_sound_offset_ms", cold.maxSoundOffset * 1000);
        print("playback_late_frames", late);
        print("playback_dropped_frames", dropped);
        print("playback_max_sound_offset_ms", soundOffset * 1000);
    }
    print("total_s", total.nsecsElapsed() / 1e9);
    return 0;
}
