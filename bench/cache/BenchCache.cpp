// bench_cache: prints "name: value" lines.
//   processors           the processor count, which sizes the workers
//   posters_100_s        posters and attributes of 100 short movies made here, through the
//                        clipwright workers (one per processor), from request to stored result
//   posters_100_inproc_s the same work in this process on as many threads
//   posters_ratio        posters_100_s / posters_100_inproc_s (goal <= 1.3)
//   lookup_us            a record looked up by URL in a cache of 10,000 records, median (goal <= 200)
#include "Classes/clipwright/TQClipwright.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Platform/Base/ProcessInfo.h"
#include "Platform/Media/TestMedia.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

using namespace tq;

namespace {

constexpr int kMovies = 100;
constexpr int kRecords = 10000;
constexpr int kLookups = 200;

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_cache: %s\n", qPrintable(why));
    std::exit(1);
}

QStringList makeMovies(const QString &folder)
{
    QStringList urls;
    testmedia::Options options;
    options.width = 640;
    options.height = 360;
    options.frames = 10;
    options.fps = 10;
    for (int i = 0; i < kMovies; ++i) {
        const QString path = QStringLiteral("%1/movie %2.mov").arg(folder).arg(i);
        QString error;
        if (!testmedia::writeMovie(path, options, &error))
            die(error);
        urls << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    }
    return urls;
}

double throughWorkers(const QString &folder, const QStringList &urls)
{
    TQMovieCacheOptions options;
    options.cacheDirectory = folder + QStringLiteral("/workers");
    options.cleansAtStart = false;
    TQMovieCacheDB cache(options);
    QElapsedTimer clock;
    clock.start();
    for (const QString &url : urls)
        cache.generatePosterImageAndAttributesForURLString(url);
    const auto done = [&] {
        for (const QString &url : urls)
            if (cache.movieReferenceWithURL(QUrl(url))->storedMovieAttributes().isEmpty())
                return false;
        return true;
    };
    if (!testmedia::waitUntil(done, 600000))
        die(QStringLiteral("the workers did not deliver"));
    return clock.nsecsElapsed() / 1e9;
}

double inProcess(const QString &folder, const QStringList &urls, int threads)
{
    TQMovieCacheOptions options;
    options.cacheDirectory = folder + QStringLiteral("/inprocess");
    options.cleansAtStart = false;
    TQMovieCacheDB cache(options);
    std::vector<QString> destinations;
    for (int i = 0; i < urls.size(); ++i)
        destinations.push_back(cache.uniquePosterImageFilePath());
    cache.stagingDirPath();
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < urls.size(); i = next++)
                clipwright::makePosterAndAttributes(urls[i], destinations[size_t(i)]);
        });
    for (std::thread &thread : pool)
        thread.join();
    return clock.nsecsElapsed() / 1e9;
}

double lookupMicroseconds(const QString &folder)
{
    TQMovieCacheOptions options;
    options.cacheDirectory = folder + QStringLiteral("/lookup");
    options.cleansAtStart = false;
    TQMovieCacheDB cache(options);
    for (int i = 0; i < kRecords; ++i)
        cache.movieReferenceWithURL(QUrl(QStringLiteral("file:///movies/movie%1.mov").arg(i)));
    if (!cache.save())
        die(QStringLiteral("could not save the records"));
    std::vector<double> times;
    for (int i = 0; i < kLookups; ++i) {
        const QUrl url(QStringLiteral("file:///movies/movie%1.mov").arg((i * 7919) % kRecords));
        QElapsedTimer clock;
        clock.start();
        const TQMovieReference *record = cache.movieReferenceWithURL(url);
        times.push_back(clock.nsecsElapsed() / 1e3);
        if (!record || record->urlString() != url.toString(QUrl::FullyEncoded))
            die(QStringLiteral("lookup found the wrong record"));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    QTemporaryDir folder;
    if (!folder.isValid())
        die(QStringLiteral("no temporary folder"));
    // The cache's connections and defaults stay in the benchmark's own folders.
    qputenv("XDG_RUNTIME_DIR", folder.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    const int processors = activeProcessorCount();
    const QStringList urls = makeMovies(folder.path());
    const double workers = throughWorkers(folder.path(), urls);
    const double local = inProcess(folder.path(), urls, processors);
    std::printf("processors: %d\n", processors);
    std::printf("posters_100_s: %.3f\n", workers);
    std::printf("posters_100_inproc_s: %.3f\n", local);
    std::printf("posters_ratio: %.2f\n", workers / local);
    std::printf("lookup_us: %.1f\n", lookupMicroseconds(folder.path()));
    return 0;
}
