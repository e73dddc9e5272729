// Cleaning the movie cache: records of movies that changed or went away, files that no record
// names, and the oldest mini movies beyond the size limit. Only regular files named as the
// cache names its files are ever deleted, by name inside a folder opened without following
// links, so a clean never reaches outside the cache's folders.
#include "Classes/clipwright/TQClipwrightProtocol.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/MainThread.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

using namespace clipwright;

namespace {

constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;
// A folder over the limit is shrunk to this share of it.
constexpr double kShrinkBytesPerMegabyte = 1024.0 * 900.0;
// Dates read back from the store may differ from the file's by rounding.
constexpr qint64 kDateToleranceMilliseconds = 1;

struct CacheFile {
    QString name;
    qint64 size = 0;
    timespec modified {};
};

// A folder of the cache, opened without following a link, and the cache's files in it.
class CacheFolder {
public:
    explicit CacheFolder(const QString &path)
        : myPath(path), myFd(path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
    }
    ~CacheFolder()
    {
        if (myFd >= 0)
            ::close(myFd);
    }
    CacheFolder(const CacheFolder &) = delete;
    CacheFolder &operator=(const CacheFolder &) = delete;

    // Regular files named by a UUID and the extension; links and anything else are left out.
    std::vector<CacheFile> files(const QString &extension) const
    {
        std::vector<CacheFile> found;
        const int listing = myFd >= 0 ? ::dup(myFd) : -1;
        DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            if (listing >= 0)
                ::close(listing);
            return found;
        }
        ::rewinddir(dir);
        while (const dirent *entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (!isCacheFileName(name, extension))
                continue;
            struct stat st {};
            if (::fstatat(myFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            found.push_back({name, qint64(st.st_size), st.st_mtim});
        }
        ::closedir(dir);
        return found;
    }
    bool remove(const QString &name, QString *error) const
    {
        if (myFd >= 0 && ::unlinkat(myFd, QFile::encodeName(name).constData(), 0) == 0)
            return true;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(myFd >= 0 ? errno : EBADF));
        return false;
    }
    QString path() const { return myPath; }

private:
    QString myPath;
    int myFd;
};

bool sameDate(const QDateTime &stored, const QDateTime &actual)
{
    if (stored.isValid() != actual.isValid())
        return false;
    return !stored.isValid() || std::llabs(stored.toMSecsSinceEpoch() - actual.toMSecsSinceEpoch()) <= kDateToleranceMilliseconds;
}

// Whether the record still describes its movie: a URL that is not a file URL never goes stale.
bool isCachedMovieReferenceValid(const TQMovieReference &record)
{
    const QUrl url(record.urlString());
    if (!url.isLocalFile())
        return true;
    const QFileInfo info(url.toLocalFile());
    if (!info.exists())
        return false;
    return sameDate(record.modificationDate(), info.lastModified()) && sameDate(record.creationDate(), info.birthTime());
}

bool isBefore(const timespec &time, const QDateTime &date)
{
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000 < date.toMSecsSinceEpoch();
}

} // namespace

void TQMovieCacheDB::startBackgroundClean()
{
    std::lock_guard lock(myMutex);
    if (myStopping)
        return;
    myCleanThreads.emplace_back([this] {
        clean();
        forgetThreadContext();
    });
}

double TQMovieCacheDB::maxFileSizeBytes() const
{
    return UserDefaults::standard().doubleForKey(kMovieCacheMaxFileSizeDefault) * kBytesPerMegabyte;
}

void TQMovieCacheDB::clean()
{
    ManagedObjectContext *context = managedObjectContext();
    if (context) {
        resetThreadContext(context);
        const QStringList refreshed = cleanUpdatedMovies(context);
        std::weak_ptr<Alive> alive = myAlive;
        performOnMainThread([alive, refreshed] {
            if (alive.lock())
                NotificationCenter::defaultCenter().postNotificationName(kMovieCacheRefreshedURLsNotification, nullptr,
                                                                         {{kMovieCacheURLStringsKey, refreshed}});
        });
        cleanUnusedFiles(context);
    }
    shrinkUntilValidSize();
}

QStringList TQMovieCacheDB::cleanUpdatedMovies(ManagedObjectContext *context)
{
    Error error;
    const auto records = context->executeFetchRequest(FetchRequest(QStringLiteral("MovieReference")), &error);
    if (!error.isNull()) {
        logMessage(error.localizedDescription());
        return {};
    }
    QStringList removed;
    for (ManagedObject *object : records) {
        auto *record = static_cast<TQMovieReference *>(object);
        if (isCachedMovieReferenceValid(*record))
            continue;
        const QString url = record->urlString();
        removed.append(url);
        {
            std::lock_guard lock(myMutex);
            myPosters->alreadyQueued.remove(url);
            myMiniMovies->alreadyQueued.remove(url);
        }
        record->deleteExternalFiles();
        context->deleteObject(record);
    }
    if (!removed.isEmpty() && !context->save(&error)) {
        logMessage(QStringLiteral("Error %1 when saving after cleaning movie cache").arg(error.localizedDescription()));
        std::lock_guard lock(myMutex);
        myPosters->alreadyQueued.clear();
        myMiniMovies->alreadyQueued.clear();
        resetThreadContext(context);
    }
    return removed;
}

void TQMovieCacheDB::cleanUnusedFiles(ManagedObjectContext *context)
{
    Error error;
    const auto records = context->executeFetchRequest(FetchRequest(QStringLiteral("MovieReference")), &error);
    if (!error.isNull()) {
        logMessage(QStringLiteral("Fetch error %1 when looking for %2").arg(error.localizedDescription(), QStringLiteral("MovieReference")));
        return;
    }
    QSet<QString> named;
    for (ManagedObject *object : records) {
        const auto *record = static_cast<const TQMovieReference *>(object);
        named.insert(record->miniMovieFileName());
        named.insert(record->posterImageFileName());
    }
    // Files of jobs that are out, and files younger than the last save (their records may not
    // be saved yet), are not orphans.
    QSet<QString> jobs;
    QDateTime lastSave;
    {
        std::lock_guard lock(myMutex);
        for (const Kind *k : {myPosters.get(), myMiniMovies.get()})
            for (const auto &[url, pending] : k->pending)
                jobs.insert(QFileInfo(pending.destinationPath).fileName());
        lastSave = myLastSave;
    }
    const struct { QString folder; QString extension; bool staging; } folders[] = {
        {miniMoviesDirPath(), kMiniMovieExtension, false},
        {posterImagesDirPath(), kPosterImageExtension, false},
        {stagingDirPath(), kMiniMovieExtension, true},
        {stagingDirPath(), kPosterImageExtension, true},
    };
    for (const auto &f : folders) {
        const CacheFolder folder(f.folder);
        for (const CacheFile &file : folder.files(f.extension)) {
            if (jobs.contains(file.name) || (!f.staging && (named.contains(file.name) || !isBefore(file.modified, lastSave))))
                continue;
            QString why;
            if (!folder.remove(file.name, &why)) {
                logMessage(QStringLiteral("Error when deleting unused file %1. '%2'").arg(f.folder + QLatin1Char('/') + file.name, why));
                break;
            }
        }
    }
}

void TQMovieCacheDB::shrinkUntilValidSize()
{
    const CacheFolder folder(miniMoviesDirPath());
    std::vector<CacheFile> files = folder.files(kMiniMovieExtension);
    quint64 total = 0;
    for (const CacheFile &file : files)
        total += quint64(file.size);
    const double megabytes = maxFileSizeBytes() / kBytesPerMegabyte;
    if (megabytes * kBytesPerMegabyte > double(total))
        return;
    std::sort(files.begin(), files.end(), [](const CacheFile &a, const CacheFile &b) {
        return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec < b.modified.tv_sec : a.modified.tv_nsec < b.modified.tv_nsec;
    });
    const double target = megabytes * kShrinkBytesPerMegabyte;
    for (const CacheFile &file : files) {
        if (double(total) <= target)
            break;
        folder.remove(file.name, nullptr);   // a failed deletion is ignored; its size counts as gone
        total -= std::min<quint64>(total, quint64(file.size));
    }
}

} // namespace tq
