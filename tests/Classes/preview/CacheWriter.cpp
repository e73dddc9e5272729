// Another Scenira adding records to the shared movie cache, for the tests of two programs on one
// cache: `cache_writer <cache folder> <prefix> <count>` waits for a line on its standard input,
// then opens the cache and adds <count> records of "http://example.com/<prefix>/<n>.mov", each
// saved shortly after it was made. It ends with 0 when every save went through, 1 (saying why) otherwise.
#include "Classes/clipwright/TQClipwrightProtocol.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Platform/Base/Error.h"

#include <QCoreApplication>
#include <QUrl>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {
constexpr std::chrono::milliseconds kSaveDelay{20};
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4)
        return 2;
    std::string go;
    std::getline(std::cin, go);
    tq::TQMovieCacheOptions options;
    options.cacheDirectory = QString::fromLocal8Bit(argv[1]);
    options.workerPath = QStringLiteral("/nonexistent/clipwright");
    options.cleansAtStart = false;
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    tq::TQMovieCacheDB cache(options);
    if (!cache.setAsideStorePath().isEmpty()) {
        std::fprintf(stderr, "set the store aside as %s\n", qPrintable(cache.setAsideStorePath()));
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        tq::TQMovieReference *record = cache.movieReferenceWithURL(QUrl(QStringLiteral("http://example.com/%1/%2.mov").arg(prefix).arg(i)));
        if (!record) {
            std::fprintf(stderr, "no record for %d\n", i);
            return 1;
        }
        record->setPosterImageFileName(tq::clipwright::kProtectedMoviePath);
        // The application saves a while after its results came; another program saves meanwhile.
        std::this_thread::sleep_for(kSaveDelay);
        tq::Error error;
        if (!cache.save(&error)) {
            std::fprintf(stderr, "save %d failed: %s\n", i, qPrintable(error.localizedDescription()));
            return 1;
        }
    }
    return 0;
}
