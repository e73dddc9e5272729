#pragma once
// The movie cache: per user and from run to run, a poster, a small preview movie (the mini
// movie) and the attributes of every movie the application has shown, keyed by the movie's
// absolute URL string. The store "MovieCache.msql" and the folders "MiniMovies" and
// "PosterImages" live in "<XDG cache folder>/<bundle identifier>" (mode 0700).
//
// The application never makes these itself: a request is queued (once per kind in a run, unless
// a failed save or the clean of a changed movie lets its URL be asked for again), worker processes (clipwright, one per processor and kind) fetch jobs over a connection
// served by a thread of the cache, write the files and report back. A result counts only when it
// comes from the worker process that was handed that URL's job, names the destination path
// handed out, and carries attributes of the right types. Results are stored on the main thread,
// announced, and saved 10 s after the last one. Cleaning (a thread of its own, at start and
// 300 s after the start and after the last mini movie) drops records of changed movies, files
// that no record names and the oldest mini movies beyond the size limit, except those in use
// (TQMiniMovieHold); the records of mini movies it deletes forget them.
//
// Every Scenira of the user shares the store: each takes its object numbers from the file, saves
// one at a time and keeps the record another saved first for a URL it asked for too, the store
// is made whole before it is linked into place, and files another program may still be
// writing or about to record are left alone.
//
// Each thread works in a context of its own on one coordinator; records never cross threads.
#include "Classes/preview/TQMovieReference.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/Timer.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tq {

class Task;

inline const QString kMovieCacheLoadedMiniMovieImageNotification = QStringLiteral("PZMovieCacheLoadedMiniMovieImageNotification");
inline const QString kMovieCacheLoadedPosterImageNotification = QStringLiteral("PZMovieCacheLoadedPosterImageNotification");
inline const QString kMovieCacheRefreshedURLsNotification = QStringLiteral("PZMovieCacheDBRefreshedURLsNotification");
// Posted on the main thread when the store could not be opened even after setting a damaged one
// aside (or after the retries of a busy one); the application presents the error to the user.
inline const QString kMovieCacheStoreFailedNotification = QStringLiteral("TQMovieCacheStoreFailedNotification");
inline const QString kMovieCacheErrorKey = QStringLiteral("error");
// User info of the notifications: the URL string (loaded), a QStringList of them (refreshed).
inline const QString kMovieCacheURLStringKey = QStringLiteral("urlString");
inline const QString kMovieCacheURLStringsKey = QStringLiteral("urlStrings");

inline const QString kMovieCacheMaxFileSizeDefault = QStringLiteral("PZMovieCacheMaxFileSizeInMB");
constexpr double kMovieCacheDefaultMaxFileSizeMB = 300.0;

inline const QString kMovieCacheStoreName = QStringLiteral("MovieCache.msql");
inline const QString kMiniMoviesFolderName = QStringLiteral("MiniMovies");
inline const QString kPosterImagesFolderName = QStringLiteral("PosterImages");
inline const QString kMiniMovieExtension = QStringLiteral("mov");
inline const QString kPosterImageExtension = QStringLiteral("jp2");

enum class TQCacheJobKind { PosterAndAttributes, MiniMovie };

struct TQMovieCacheOptions {
    QString cacheDirectory;      // empty: "<caches folder>/<bundle identifier>"
    QString workerPath;          // empty: the bundle's "clipwright"
    QString settingsPath;        // empty: the bundle's "minimovie.atomdata"
    int processorCount = 0;      // 0: the machine's
    bool cleansAtStart = true;
    double saveDelaySeconds = 10.0;
    double cleanDelaySeconds = 300.0;
};

struct TQCacheJob {
    QString sourceURLString;
    QString destinationPath;
};

// A mini movie in use: while a hold lives, no clean of any program that shares the cache
// deletes the file, whatever the size limit (a shared lock on the file, which a clean must be
// able to take exclusively before it deletes).
class TQMiniMovieHold {
public:
    // Null when the file is not there (or a clean just deleted it).
    static std::shared_ptr<TQMiniMovieHold> take(const QString &path);
    ~TQMiniMovieHold();
    TQMiniMovieHold(const TQMiniMovieHold &) = delete;
    TQMiniMovieHold &operator=(const TQMiniMovieHold &) = delete;
    QString path() const { return myPath; }

private:
    TQMiniMovieHold(QString path, int fd) : myPath(std::move(path)), myFd(fd) {}
    QString myPath;
    int myFd;
};

class TQMovieCacheDB {
public:
    // The process-wide cache, made on first use; it lives to the end of the process.
    static TQMovieCacheDB &sharedMovieCacheDB();
    // The cache whose store the coordinator holds; null when it is no cache's.
    static TQMovieCacheDB *cacheOfCoordinator(const PersistentStoreCoordinator *coordinator);
    explicit TQMovieCacheDB(TQMovieCacheOptions options = {});
    // Ends the workers and waits for the server and clean threads. Main thread.
    ~TQMovieCacheDB();
    TQMovieCacheDB(const TQMovieCacheDB &) = delete;
    TQMovieCacheDB &operator=(const TQMovieCacheDB &) = delete;

    // The record of the movie in the calling thread's context, made (unsaved) when missing;
    // null for an empty URL or a failed fetch.
    TQMovieReference *movieReferenceWithURL(const QUrl &url);
    // The calling thread's context; null when the store could not be opened at all.
    ManagedObjectContext *managedObjectContext();
    // Saves the calling thread's context. On failure both already-queued sets are emptied and
    // the context is reset.
    [[nodiscard]] bool save(Error *error = nullptr);

    QString cacheDirectory() const { return myCacheDirectory; }
    QString databasePath() const;
    // The cache's folders, made when missing; empty when what is there is no private folder of
    // this user (a link, say), which is then never written.
    QString miniMoviesDirPath();
    QString posterImagesDirPath();
    QString stagingDirPath();
    QString uniqueMiniMovieFilePath();
    QString uniquePosterImageFilePath();
    // The store file that a damaged store was moved to at start, or empty.
    QString setAsideStorePath() const { return mySetAsidePath; }

    // Queue a request; a URL asked for before in this run is not queued again, until a failed
    // save or a clean that drops its record as stale forgets it.
    void generateMiniMovieForURLString(const QString &urlString);
    void generatePosterImageAndAttributesForURLString(const QString &urlString);
    // Ends every worker (at quit).
    void killTasks();

    // The worker protocol, as the server thread answers it: `workerPid` is the calling process.
    std::optional<TQCacheJob> nextJob(TQCacheJobKind kind, qint64 workerPid);
    // Results; false (and logged) when refused.
    bool setFilePathForURLString(TQCacheJobKind kind, const QString &path, const QString &urlString, qint64 workerPid);
    bool setMovieAttributesForURLString(const QCborValue &attributes, const QString &urlString, qint64 workerPid);
    // The attributes a worker sent, type-checked and converted (duration to a MediaTime, size
    // to a Size); none when a known key has a value of the wrong type.
    static std::optional<QVariantMap> checkedMovieAttributes(const QCborValue &attributes);

    // A clean on the calling thread (what the background clean runs); and one on a new thread.
    // The clean at start leaves the size limit to the delayed clean.
    void clean(bool appliesSizeLimit = true);
    void startBackgroundClean(bool appliesSizeLimit = true);
    // The size limit of "MiniMovies" in bytes, from the user default.
    double maxFileSizeBytes() const;

    // Where things stand (tests and benchmarks).
    int runningWorkerCount(TQCacheJobKind kind) const;
    qsizetype queuedCount(TQCacheJobKind kind) const;
    bool isServing() const;
    int processorCount() const { return myProcessorCount; }

private:
    struct Worker {
        Task *task = nullptr;   // null while its launch is on the way
        qint64 pid = -1;
        QElapsedTimer lastHeard;   // since its launch or its last call
    };
    struct Pending {
        QString destinationPath;
        qint64 pid = -1;        // the worker it was handed to
        QElapsedTimer handedOut;
        bool gotFile = false;
    };
    // The requests, jobs and workers of one kind of job.
    struct Kind {
        TQCacheJobKind which;
        double deadlineSeconds;
        std::vector<QString> queue;              // URL strings in order of arrival
        QSet<QString> alreadyQueued;             // every URL requested in this run
        std::map<QString, Pending> pending;      // jobs out, by URL string
        std::vector<std::shared_ptr<Worker>> workers;
    };
    struct Alive {};
    Kind &kind(TQCacheJobKind which);
    const Kind &kind(TQCacheJobKind which) const;
    void openStore();
    // Drops the calling thread's context of this cache (threads of the cache, as they end).
    void forgetThreadContext();
    // Resets the calling thread's context and forgets its records' index.
    void resetThreadContext(ManagedObjectContext *context);
    // Before a save: a record this context made whose URL another program saved a record of
    // meanwhile gives what it holds to that record and goes, so that each URL has one record.
    void adoptRecordsSavedElsewhere(ManagedObjectContext *context);
    QString folderPath(const QString &name, QString &cached);
    void queueRequest(TQCacheJobKind which, const QString &urlString);
    void runServer();
    void launchToolsIfNeeded();
    void expireJobs();
    void taskDidTerminate(Task *task);
    QCborValue handleCall(const QString &method, const QCborArray &arguments, qint64 pid);
    void storeResult(TQCacheJobKind which, const QString &urlString, const QString &fileName);
    void storeAttributes(const QString &urlString, const QVariantMap &attributes);
    void delayedSave();
    void delayedClean();
    // Cleaning.
    QStringList cleanUpdatedMovies(ManagedObjectContext *context);
    void cleanUnusedFiles(ManagedObjectContext *context);
    void shrinkUntilValidSize(ManagedObjectContext *context);

    const TQMovieCacheOptions myOptions;
    const QString myCacheDirectory;
    const int myProcessorCount;
    std::shared_ptr<PersistentStoreCoordinator> myCoordinator;
    QString mySetAsidePath;
    const quint64 myInstance;   // keys this cache's contexts in each thread

    mutable std::mutex myMutex;   // guards everything below
    std::unique_ptr<Kind> myPosters;
    std::unique_ptr<Kind> myMiniMovies;
    QString myMiniMoviesDir, myPosterImagesDir, myStagingDir;
    QSet<QString> myRefusedFolders;   // of those, the ones last found to be no private folder
    QString myServerIdentifier;   // empty: no server thread
    bool myStopping = false;
    std::thread myServerThread;
    std::vector<std::thread> myCleanThreads;
    QDateTime myLastSave;         // files younger than this may belong to unsaved records

    std::shared_ptr<Alive> myAlive = std::make_shared<Alive>();   // main-thread calls check it
    std::atomic<bool> myToldConnectionFailure{false};   // the user hears of the first one only
    Timer mySaveTimer, myCleanTimer;
};

// Whether a stored file name is a plain name that stays inside the folder it is joined to.
bool isPlainFileName(const QString &name);
// A movie URL string in the one form the cache keys it by.
QString normalizedMovieURLString(const QString &string);
// Whether the path is a regular file itself (not a link to one).
bool isRegularFileAtPath(const QString &path);
// Whether a name is one the cache gives its files: an upper-case UUID and the extension.
bool isCacheFileName(const QString &name, const QString &extension);

} // namespace tq
