// bench_inspector: prints "name: value" lines, in one process.
//   search_50_of_100k_ms  a tree of 100,000 files in 2,000 folders, a document of 50 records
//                         whose files were moved into it: from searching all 50 until every
//                         record shows "Stopped searching. Found 1"; goal at most 2000
//   cancel_ms             every query of such a search stopped mid-walk, until the walk's worker
//                         has ended (and nothing was delivered after); goal at most 100
//   filter_keystroke_ms   1,000 records, half of them missing: one more character of a
//                         three-word filter, the list rearranged and drawn; median, goal at most 16
#include "bench/support/Quick.h"
#include "Classes/inspector/TQMediaInspector.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/TableView.h"
#include "bench/support/BenchPng.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace tq;

namespace {

// Must stay a multiple of kRecords: makeTree puts one moved file in every (kFolders / kRecords)th
// folder, here every 40th, which gives exactly the 50 names that makeSearchSession asks for.
constexpr int kFolders = 2000;
const int kFilesPerFolder = benchSize(50, 10);
constexpr int kRecords = 50;
const int kFilterRecords = benchSize(1000, 50);
const int kKeystrokeSamples = benchSize(15, 3);
// Limit for a single wait on the run loop, not for the whole run.
constexpr double kTimeoutSeconds = 120;

QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return benchPngBytes(image);
}

// An empty array still creates the file and counts as success, since 0 bytes written equals its
// size; makeTree relies on this for its filler files. A short write returns false.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// 100,000 files; the moved ones spread evenly through the folders.
bool makeTree(const QString &root)
{
    const QByteArray png = pngBytes();
    for (int folder = 0; folder < kFolders; ++folder) {
        // Groups of 50 folders keep the top level at 40 entries: folder 1234 becomes g24/f1234.
        const QString dir = QStringLiteral("%1/g%2/f%3").arg(root).arg(folder / 50).arg(folder);
        if (!QDir().mkpath(dir))
            return false;
        for (int i = 0; i < kFilesPerFolder; ++i) {
            // The moved file takes the place of file-0.dat, so the number of files per folder
            // stays the same. Folder 280 is divisible by 40 and gets moved-7.png.
            const bool moved = i == 0 && folder % (kFolders / kRecords) == 0;
            const QString name = moved ? QStringLiteral("moved-%1.png").arg(folder / (kFolders / kRecords)) : QStringLiteral("file-%1.dat").arg(i);
            if (!writeFile(dir + QLatin1Char('/') + name, moved ? png : QByteArray()))
                return false;
        }
    }
    return true;
}

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Order of use: initialise the document, add its records, then call open(), which sets the
// inspector. The inspector and record pointers are plain and are not deleted here.
struct Session {
    std::unique_ptr<TQBasicMovieDocument> document = std::make_unique<TQBasicMovieDocument>();
    TQMediaInspector *inspector = nullptr;
    std::vector<TQMediaData *> records;

    bool open()
    {
        // Record insertions still pending in the context are processed before the inspector is
        // made for the document.
        document->managedObjectContext()->processPendingChanges();
        inspector = TQMediaInspector::inspectorForDocument(*document, nullptr);
        inspector->showWindow();
        // After the window shows, the run loop turns for another 50 ms on a condition that is
        // never true; the comma discards that result, so only a window that stays hidden makes
        // this false.
        return RunLoop::main().runUntil([&] { return inspector->window()->isVisible(); }, kTimeoutSeconds)
            && (RunLoop::main().runUntil([] { return false; }, 0.05), true);
    }
};

// The records point into a folder that is never created, so their files are missing, while each
// file name occurs once in the tree: old/moved-7.png is found as tree/g5/f280/moved-7.png.
bool makeSearchSession(Session &s, const QString &oldFolder)
{
    if (!s.document->initWithType(kSceniraMovieDocumentType))
        return false;
    for (int i = 0; i < kRecords; ++i)
        s.records.push_back(TQImageMediaData::imageMediaDataWithURLString(
            QUrl::fromLocalFile(QStringLiteral("%1/moved-%2.png").arg(oldFolder).arg(i)).toString(), s.document->managedObjectContext()));
    return s.open();
}

// Needs an opened session. The indexes refer to the arranged list, so only the rows it currently
// holds are selected.
void selectAll(Session &s)
{
    QList<int> all;
    for (int i = 0; i < int(s.inspector->mediaDataArrayController()->arrangedObjects().size()); ++i)
        all << i;
    s.inspector->mediaDataArrayController()->setSelectionIndexes(all);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before QApplication exists, so that settings and caches looked up from then on land in
    // the temporary home.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral(".cache"))));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("tree"));
    if (!makeTree(root)) {
        std::fprintf(stderr, "bench_inspector: cannot make the tree in %s\n", qPrintable(root));
        return 1;
    }
    TQMovieCacheOptions options;
    options.cacheDirectory = dir.filePath(QStringLiteral("cache"));
    options.workerPath = QStringLiteral("/nonexistent/clipwright");
    options.cleansAtStart = false;
    TQMovieCacheDB cache(options);
    // Only a pointer to this local is handed over, so the cache has to outlive the sessions below;
    // the pointer is cleared before main returns at the end.
    TQMediaInspector::setMovieCache(&cache);
    // The walk starts at the tree alone, leaving out the sibling folders made in the same
    // temporary directory.
    TQMediaInspector::setSearchScopes({root});
    // Compared as a whole string, so a record that found any other number would never count as
    // done.
    const QString stopped = QStringLiteral("Stopped searching. Found 1");

    // search_50_of_100k_ms
    {
        Session s;
        if (!makeSearchSession(s, dir.filePath(QStringLiteral("old")))) {
            std::fprintf(stderr, "bench_inspector: cannot open the inspector\n");
            return 1;
        }
        selectAll(s);
        QElapsedTimer t;
        t.start();
        s.inspector->searchForSelectedMedia();
        const bool done = RunLoop::main().runUntil([&] {
            return std::all_of(s.records.begin(), s.records.end(), [&](TQMediaData *r) { return tqLocalizedStatus(r) == stopped; });
        }, kTimeoutSeconds);
        const double ms = msSince(t);
        if (!done) {
            std::fprintf(stderr, "bench_inspector: the search did not end: %s\n", qPrintable(tqLocalizedStatus(s.records.front())));
            return 1;
        }
        std::printf("search_50_of_100k_ms: %.1f\n", ms);
    }

    // cancel_ms
    {
        Session s;
        if (!makeSearchSession(s, dir.filePath(QStringLiteral("old"))))
            return 1;
        selectAll(s);
        bool walking = false;
        QObject owner;
        s.inspector->searchForSelectedMedia();
        for (TQMediaData *r : s.records)
            NotificationCenter::defaultCenter().addObserver(kMetadataQueryDidStartGatheringNotification, r->metadataQuery(),
                                                            [&](const Notification &) { walking = true; }, &owner);
        // Both conditions are needed: a query has reported its start and a worker is running now,
        // so the stop lands in the middle of a walk.
        RunLoop::main().runUntil([&] { return walking && MetadataQuery::runningWalkCount() > 0; }, kTimeoutSeconds);
        // A QPointer turns null if its query is deleted, which the stopping loop checks for.
        std::vector<QPointer<MetadataQuery>> queries;
        for (TQMediaData *r : s.records)
            queries.emplace_back(r->metadataQuery());
        int deliveries = 0;
        for (const QPointer<MetadataQuery> &q : queries)
            NotificationCenter::defaultCenter().addObserver(kMetadataQueryGatheringProgressNotification, q, [&](const Notification &) { ++deliveries; }, &owner);
        QElapsedTimer t;
        t.start();
        for (const QPointer<MetadataQuery> &q : queries)
            if (q)
                q->stopQuery();
        // The count is not tied to one query, so the time runs until no walk is left, not just
        // until the stop calls return.
        RunLoop::main().runUntil([] { return MetadataQuery::runningWalkCount() == 0; }, kTimeoutSeconds);
        const double ms = msSince(t);
        // Gives late deliveries 300 ms to arrive and be counted; the time was taken before, so
        // this wait is not in the figure.
        RunLoop::main().runUntil([] { return false; }, 0.3);
        if (deliveries != 0) {
            std::fprintf(stderr, "bench_inspector: %d deliveries after the stop\n", deliveries);
            return 1;
        }
        std::printf("cancel_ms: %.2f\n", ms);
    }

    // filter_keystroke_ms
    {
        Session s;
        if (!s.document->initWithType(kSceniraMovieDocumentType))
            return 1;
        const QByteArray png = pngBytes();
        const QString present = dir.filePath(QStringLiteral("Movies/Summer 2009/present"));
        QDir().mkpath(present);
        for (int i = 0; i < kFilterRecords; ++i) {
            // Even numbers get a real file; odd ones point into a folder that is never made.
            const bool missing = i % 2 == 1;
            const QString file = missing ? dir.filePath(QStringLiteral("Movies/Summer 2009/gone/clip-%1.png").arg(i))
                                         : QStringLiteral("%1/clip-%2.png").arg(present).arg(i);
            if (!missing)
                writeFile(file, png);
            TQImageMediaData::imageMediaDataWithURLString(QUrl::fromLocalFile(file).toString(), s.document->managedObjectContext());
        }
        if (!s.open())
            return 1;
        // Keeps the records whose files are present in the list along with the missing ones.
        s.inspector->setShowOnlyProblems(false);
        std::vector<double> samples;
        const QString words = QStringLiteral("movies summer clip-");
        for (int k = 0; k < kKeystrokeSamples; ++k) {
            // Each sample starts again from the unfinished filter, with 10 ms for the run loop to
            // settle, so the timer sees only the step of adding one digit. Among 1,000 records,
            // "clip-3" occurs in 111 names: 3, 30 to 39 and 300 to 399.
            s.inspector->setFilterString(words);
            RunLoop::main().runUntil([] { return false; }, 0.01);
            QElapsedTimer t;
            t.start();
            s.inspector->setFilterString(words + QString::number(k % 10));
            // repaint() draws before it returns, where update() would only schedule the drawing
            // outside the timed span.
            s.inspector->mediaTable()->viewport()->repaint();
            samples.push_back(msSince(t));
        }
        std::sort(samples.begin(), samples.end());
        // With 15 sorted samples this is index 7, the middle one.
        std::printf("filter_keystroke_ms: %.2f\n", samples[samples.size() / 2]);
    }
    TQMediaInspector::setMovieCache(nullptr);
    return 0;
}
