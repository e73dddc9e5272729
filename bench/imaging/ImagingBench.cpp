// Engine speed: source-over of two float 1920x1080 images against this machine's memcpy
// bandwidth, gaussian blur (sigma 10) of an 8-bit 1920x1080 frame against FFmpeg's gblur, and
// how both scale from 1 to 8 threads. Speeds and scalings are the best of a few runs, so other
// load on the machine shows as little as it can; the comparisons with FFmpeg take the two
// sides in turn, several samples each, and compare their medians. Prints "name: value" lines;
// finishes within about a minute.
#include "bench/support/Quick.h"
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/Filter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <vector>

using namespace tq;

namespace {

// A failed render or a refused input would time nothing: the bench stops saying why.
[[noreturn]] void stop(const QString &why)
{
    std::fprintf(stderr, "bench_imaging: %s\n", qPrintable(why));
    std::exit(1);
}

void renderOrStop(const Context &context, const Image &image, const Rect &frame, void *out, std::ptrdiff_t rowBytes, PixelFormat format)
{
    Error error;
    if (!context.render(image, frame, out, rowBytes, format, &error))
        stop(error.localizedDescription());
}

constexpr int kW = 1920, kH = 1080;
constexpr int kThreads = 8;

// Best times of one job at several thread counts, the counts taken in turn within each
// round, so that every count sees the same background load.
std::vector<double> secondsByThreads(const std::function<void(int threads, std::size_t index)> &fn, const std::vector<int> &counts,
                                     double budget)
{
    std::vector<double> best(counts.size(), 1e30);
    for (std::size_t i = 0; i < counts.size(); ++i)
        fn(counts[i], i); // warm up
    double spent = 0;
    const int rounds = benchSize(3, 1);
    if (benchQuick())
        budget = 0;
    for (int round = 0; (round < rounds || spent < budget) && round < 200; ++round) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            fn(counts[i], i);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best[i] = std::min(best[i], s);
            spent += s;
        }
    }
    return best;
}

void print(const char *name, double value) { std::printf("%s: %.3f\n", name, value); }

// Float premultiplied pixels with some variety (alpha below one so that the background shows).
std::vector<float> floatFrame(float seed)
{
    std::vector<float> px(std::size_t(kW) * kH * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        const float a = 0.25f + 0.5f * float((i / 4 * 2654435761u + unsigned(seed * 97)) % 1000) / 1000.0f;
        px[i] = 0.3f * a, px[i + 1] = 0.6f * a, px[i + 2] = seed * a, px[i + 3] = a;
    }
    return px;
}

// Copies `bytes` with `threads` threads, in stripes, as the renderer spreads its tiles.
void parallelCopy(unsigned char *dst, const unsigned char *src, std::size_t bytes, int threads)
{
    constexpr int kStripes = 64;
    const std::size_t stripe = (bytes + kStripes - 1) / kStripes;
    parallelFor(kStripes, threads, [&](int i) {
        const std::size_t from = std::size_t(i) * stripe;
        if (from < bytes)
            std::memcpy(dst + from, src + from, std::min(stripe, bytes - from));
    });
}

// Wall time of one ffmpeg run, or a negative value when it fails.
double ffmpegSeconds(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("/usr/bin/ffmpeg"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    return double(t.nsecsElapsed()) * 1e-9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// FFmpeg's gblur of one decoded 1920x1080 RGBA frame (the raw file `frame`, looped) as planar
// GBRA, with `threads` filter threads: gblur slices its work over the filter graph's threads,
// which a simple graph (-vf) on a decoded input gets from -filter_threads. One sample is a run
// with the blur minus the same run without it, per frame, so that reading, converting and the
// process start are not counted; negative when ffmpeg fails.
double ffmpegBlurSample(const QString &frame, int threads, int frames)
{
    auto args = [&](bool blur) {
        return QStringList{"-hide_banner", "-nostdin", "-loglevel", "error", "-filter_threads", QString::number(threads),
                           "-f", "rawvideo", "-pixel_format", "rgba", "-video_size", QStringLiteral("%1x%2").arg(kW).arg(kH),
                           "-framerate", "25", "-stream_loop", "-1", "-i", frame,
                           "-vf", blur ? QStringLiteral("format=gbrap,gblur=sigma=10") : QStringLiteral("format=gbrap"),
                           "-frames:v", QString::number(frames), "-f", "null", "-"};
    };
    const double with = ffmpegSeconds(args(true)), without = ffmpegSeconds(args(false));
    if (with < 0 || without < 0)
        return -1;
    return std::max(1e-6, with - without) / frames;
}

// Our blur and FFmpeg's at one thread count: the sides in turn (each starting every other
// sample), medians of the samples. Answers ours and FFmpeg's seconds per frame; FFmpeg's is
// negative when it failed.
std::pair<double, double> blurAgainstFfmpeg(const std::function<void()> &ours, const QString &frame, int threads)
{
    const int kSamples = benchSize(5, 1), kOurFrames = benchSize(6, 1), kFfmpegFrames = benchSize(30, 3);
    std::vector<double> mine, theirs;
    ours(); // warm up
    for (int i = 0; i < kSamples; ++i) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (i % 2 == 0)) {
                const auto t0 = std::chrono::steady_clock::now();
                for (int k = 0; k < kOurFrames; ++k)
                    ours();
                mine.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kOurFrames);
            } else {
                const double s = ffmpegBlurSample(frame, threads, kFfmpegFrames);
                if (s < 0)
                    return {median(mine), -1};
                theirs.push_back(s);
            }
        }
    }
    return {median(mine), median(theirs)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // ---- memcpy bandwidth and source-over ------------------------------------------------
    // Traffic counts the bytes read plus the bytes written: a copy of N bytes moves 2N, a
    // source-over of N output bytes moves 3N (two inputs read, one output written).
    const std::size_t frameBytes = std::size_t(kW) * kH * 16;
    std::vector<float> fg = floatFrame(0.2f), bg = floatFrame(0.9f);
    std::vector<float> out(std::size_t(kW) * kH * 4);
    const std::vector<int> counts{1, 2, 4, 8};
    const std::vector<double> copy = secondsByThreads(
        [&](int threads, std::size_t) { parallelCopy(reinterpret_cast<unsigned char *>(out.data()), reinterpret_cast<const unsigned char *>(bg.data()), frameBytes, threads); },
        counts, 3.0);
    const double memcpyBandwidth = 2.0 * double(frameBytes) / copy[3];
    print("memcpy_gb_per_s", memcpyBandwidth * 1e-9);
    // How far memory traffic itself scales here: the ceiling of any memory-bound kernel.
    print("memcpy_scaling_8", copy[0] / copy[3]);

    const Image over = Image::fromLinearPixels(fg.data(), kW, kH).compositedOver(Image::fromLinearPixels(bg.data(), kW, kH));
    const Rect frame(0, 0, kW, kH);
    std::vector<Context> contexts;
    for (int threads : counts) {
        ContextOptions o;
        o.threadCount = threads;
        o.outputColorSpace = QColorSpace(QColorSpace::SRgbLinear); // float out: working values as they are
        contexts.emplace_back(o);
    }
    const std::vector<double> composite = secondsByThreads(
        [&](int, std::size_t i) { renderOrStop(contexts[i], over, frame, out.data(), kW * 16, PixelFormat::RGBAf); }, counts, 6.0);
    const double compositeBandwidth = 3.0 * double(frameBytes) / composite[3];
    print("composite_ms", composite[3] * 1e3);
    print("composite_1_thread_ms", composite[0] * 1e3);
    print("composite_gb_per_s", compositeBandwidth * 1e-9);
    print("composite_memcpy_fraction", compositeBandwidth / memcpyBandwidth);

    // ---- gaussian blur ---------------------------------------------------------------------
    QImage source(kW, kH, QImage::Format_RGBA8888);
    for (int y = 0; y < kH; ++y) {
        uchar *row = source.scanLine(y);
        for (int x = 0; x < kW; ++x) {
            row[x * 4 + 0] = uchar((x * 7 + y) & 255);
            row[x * 4 + 1] = uchar((y * 3) & 255);
            row[x * 4 + 2] = uchar((x ^ y) & 255);
            row[x * 4 + 3] = 255;
        }
    }
    const FilterPtr blur = Filter::filterWithNameAndDefaults("CIGaussianBlur");
    if (!blur->setValue("inputImage", QVariant::fromValue(Image::fromQImage(source))) || !blur->setValue("inputRadius", 10.0))
        stop(QStringLiteral("the blur refuses its inputs"));
    const Image blurred = blur->outputImage();
    std::vector<unsigned char> blurOut(std::size_t(kW) * kH * 4);
    std::vector<Context> srgbContexts;
    for (int threads : counts) {
        ContextOptions o;
        o.threadCount = threads;
        srgbContexts.emplace_back(o);
    }
    const std::vector<double> blurS = secondsByThreads(
        [&](int, std::size_t i) { renderOrStop(srgbContexts[i], blurred, frame, blurOut.data(), kW * 4, PixelFormat::RGBA8); }, counts, 10.0);
    print("blur_sigma10_ms", blurS[3] * 1e3);
    print("blur_sigma10_1_thread_ms", blurS[0] * 1e3);
    // The same frame for FFmpeg, as a raw file it decodes.
    QTemporaryDir scratch;
    const QString frameFile = scratch.filePath(QStringLiteral("frame.rgba"));
    bool haveFrame = false;
    {
        QFile f(frameFile);
        haveFrame = scratch.isValid() && f.open(QIODevice::WriteOnly);
        for (int y = 0; haveFrame && y < kH; ++y)
            haveFrame = f.write(reinterpret_cast<const char *>(source.constScanLine(y)), kW * 4) == kW * 4;
    }
    if (!QFileInfo(QStringLiteral("/usr/bin/ffmpeg")).isExecutable()) {
        std::printf("blur_vs_ffmpeg: /usr/bin/ffmpeg is not installed, no figure\n");
    } else if (!haveFrame) {
        std::printf("blur_vs_ffmpeg: could not write the frame for ffmpeg, no figure\n");
    } else {
        auto render = [&](const Context *context) {
            return [&, context] { renderOrStop(*context, blurred, frame, blurOut.data(), kW * 4, PixelFormat::RGBA8); };
        };
        const auto [mine1, theirs1] = blurAgainstFfmpeg(render(&srgbContexts[0]), frameFile, 1);
        const auto [mine8, theirs8] = blurAgainstFfmpeg(render(&srgbContexts[3]), frameFile, kThreads);
        if (theirs1 <= 0 || theirs8 <= 0) {
            std::printf("blur_vs_ffmpeg: ffmpeg failed to run, no figure\n");
        } else {
            print("blur_median_ms", mine8 * 1e3);
            print("blur_median_1_thread_ms", mine1 * 1e3);
            print("ffmpeg_gblur_sigma10_8_filter_threads_ms", theirs8 * 1e3);
            print("ffmpeg_gblur_sigma10_1_thread_ms", theirs1 * 1e3);
            // With up to 8 threads FFmpeg is at its best with whichever count is faster here
            // (its slices can cost more than they gain).
            print("blur_vs_ffmpeg", mine8 / std::min(theirs1, theirs8));
            print("blur_vs_ffmpeg_1_thread", mine1 / theirs1);
        }
    }

    // ---- scaling ---------------------------------------------------------------------------
    for (std::size_t i = 1; i < counts.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "composite_scaling_%d", counts[i]);
        print(name, composite[0] / composite[i]);
        std::snprintf(name, sizeof name, "blur_scaling_%d", counts[i]);
        print(name, blurS[0] / blurS[i]);
    }
    // What the machine gives right now to a job of that size that only computes (40 tasks of
    // about a millisecond, like a frame's tiles): the ceiling of any kernel's scaling here.
    const std::vector<double> compute = secondsByThreads(
        [&](int threads, std::size_t) {
            std::atomic<double> sink{0};
            parallelFor(40, threads, [&](int i) {
                double x = i;
                for (int k = 0; k < 100000; ++k)
                    x = std::sqrt(x + 1.0);
                sink.store(x, std::memory_order_relaxed);
            });
        },
        counts, 3.0);
    print("compute_scaling_8", compute[0] / compute[3]);
    // The weaker of the two.
    print("thread_scaling_8", std::min(composite[0] / composite[3], blurS[0] / blurS[3]));
    return 0;
}
