// bench_cache: prints "name: value" lines.
//   processors           the processor count, which sizes the workers
//   (both posters figures are medians of three rounds)
//   posters_100_s        posters and attributes of 100 short movies made here, through the
//                        clipwright workers (one per processor), from request to stored result
//   posters_100_inproc_s the same work in this process on as many threads
//   posters_ratio        posters_100_s / posters_100_inproc_s (goal <= 1.3)
//   lookup_us            a record looked up by URL in a cache of 10,000 records, median (goal <= 200)
#include "bench/support/Quick.h"
#include "Classes/clipwright/TQClipwright.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Platform/Base/ProcessInfo.h"
#include "Platform/Media/TestMedia.h"

#include <QCoreApplication>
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

// The movie count can be either of two sizes, but the printed names "posters_100_s" and
// "posters_100_inproc_s" are fixed text and do not follow it.
const int kMovies = benchSize(100, 8);
const int kRecords = benchSize(10000, 200);
const int kLookups = benchSize(200, 10);
// Each side runs this often on fresh caches; the median is reported (the machine may be shared).
const int kRounds = benchSize(3, 1);

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_cache: %s\n", qPrintable(why));
    std::exit(1);
}

// Each movie is ten frames at ten a second, so one second long. The URLs are returned fully
// encoded: the space in "movie 0.mov" becomes "%20".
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
        Error error;
        if (!testmedia::writeMovie(path, options, &error))
            die(error.localizedDescription());
        urls << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    }
    return urls;
}

// Takes its own copy, so sorting leaves the caller's order alone. The list must not be empty. With
// three rounds this is index 1, the middle one; with 200 lookups it is index 100, the upper of the
// two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Requests every movie at once, then waits until the cache holds attributes for all of them. The
// folder carries the round's number, so a round finds no results of an earlier one. Making the
// cache is left out of the time.
double throughWorkers(const QString &folder, const QStringList &urls, int round)
{
    TQMovieCacheOptions options;
    options.cacheDirectory = folder + QStringLiteral("/workers%1").arg(round);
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
    // Giving up ends the program before anything is printed, so a partly finished round never
    // enters a figure.
    if (!testmedia::waitUntil(done, 600000))
        die(QStringLiteral("the workers did not deliver"));
    return clock.nsecsElapsed() / 1e9;
}

// Makes the posters by direct calls from threads of this process; the cache here only supplies the
// file paths. Those are all drawn beforehand on one thread, so the threads share just the two
// lists, which they read, and the counter.
double inProcess(const QString &folder, const QStringList &urls, int threads, int round)
{
    TQMovieCacheOptions options;
    options.cacheDirectory = folder + QStringLiteral("/inprocess%1").arg(round);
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
            // Each thread takes the next index as soon as it is free, so a slow movie does not
            // hold up the others. No index is handed out twice. Each thread stops at its first
            // index past the end: with 100 movies and 4 threads the counter finishes at 104.
            for (int i = next++; i < urls.size(); i = next++)
                clipwright::makePosterAndAttributes(urls[i], destinations[size_t(i)]);
        });
    // The threads use this function's locals by reference, so they must end before it returns.
    // Joining first also makes the time run to the last poster.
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
        // Jumps about the records instead of walking them in order: with 10,000 records the first
        // are 0, 7919, 5838 and 3757. 7919 shares no factor with 10,000 or 200, so no record is
        // looked up twice.
        const QUrl url(QStringLiteral("file:///movies/movie%1.mov").arg((i * 7919) % kRecords));
        QElapsedTimer clock;
        clock.start();
        const TQMovieReference *record = cache.movieReferenceWithURL(url);
        // The time is taken before the check below, so comparing the URLs is not part of it.
        times.push_back(clock.nsecsElapsed() / 1e3);
        if (!record || record->urlString() != url.toString(QUrl::FullyEncoded))
            die(QStringLiteral("lookup found the wrong record"));
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    QTemporaryDir folder;
    if (!folder.isValid())
        die(QStringLiteral("no temporary folder"));
    // The cache's connections and defaults stay in the benchmark's own folders.
    qputenv("XDG_RUNTIME_DIR", folder.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    const int processors = activeProcessorCount();
    const QStringList urls = makeMovies(folder.path());
    std::vector<double> workerTimes, localTimes;
    for (int round = 0; round < kRounds; ++round) {
        workerTimes.push_back(throughWorkers(folder.path(), urls, round));
        localTimes.push_back(inProcess(folder.path(), urls, processors, round));
    }
    // The ratio printed is that of the two medians, not the median of each round's ratio.
    const double workers = median(workerTimes), local = median(localTimes);
    std::printf("processors: %d\n", processors);
    std::printf("posters_100_s: %.3f\n", workers);
    std::printf("posters_100_inproc_s: %.3f\n", local);
    std::printf("posters_ratio: %.2f\n", workers / local);
    // Runs after both posters figures are taken, so filling the large cache cannot disturb them.
    std::printf("lookup_us: %.1f\n", lookupMicroseconds(folder.path()));
    return 0;
}
