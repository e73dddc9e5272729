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
#include <sys/file.h>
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
// Another program that shares the cache saves the records of its newest files only a while
// after they came (each result moves its save on): a file no record names is left this long.
constexpr qint64 kUnsavedFileSeconds = 3600;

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
    enum class Removal { Removed, InUse, Failed };
    // Removes the file unless a program holds it (a mini movie an open document shows, a
    // staging file a worker writes): the file's lock is taken first and held while it goes.
    Removal remove(const QString &name, QString *error) const
    {
        const QByteArray native = QFile::encodeName(name);
        const int file = myFd >= 0 ? ::openat(myFd, native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
        if (file >= 0 && ::flock(file, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            ::close(file);
            if (why == EWOULDBLOCK)
                return Removal::InUse;
            errno = why;
        } else if (file >= 0) {
            const bool removed = ::unlinkat(myFd, native.constData(), 0) == 0;
            const int why = errno;
            ::close(file);
            if (removed)
                return Removal::Removed;
            errno = why;
        }
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(myFd >= 0 ? errno : EBADF));
        return Removal::Failed;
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

void TQMovieCacheDB::startBackgroundClean(bool appliesSizeLimit)
{
    std::lock_guard lock(myMutex);
    if (myStopping)
        return;
    myCleanThreads.emplace_back([this, appliesSizeLimit] {
        clean(appliesSizeLimit);
        forgetThreadContext();
    });
}

double TQMovieCacheDB::maxFileSizeBytes() const
{
    return UserDefaults::standard().doubleForKey(kMovieCacheMaxFileSizeDefault) * kBytesPerMegabyte;
}

void TQMovieCacheDB::clean(bool appliesSizeLimit)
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
    if (appliesSizeLimit)
        shrinkUntilValidSize(context);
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
        lastSave = std::min(myLastSave, QDateTime::currentDateTimeUtc().addSecs(-kUnsavedFileSeconds));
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
            if (folder.remove(file.name, &why) == CacheFolder::Removal::Failed) {
                logMessage(QStringLiteral("Error when deleting unused file %1. '%2'").arg(f.folder + QLatin1Char('/') + file.name, why));
                break;
            }
        }
    }
}

void TQMovieCacheDB::shrinkUntilValidSize(ManagedObjectContext *context)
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
    // Mini movies that an open document shows, in this program or another, stay whatever the
    // limit: the folder then stays over it until they are let go.
    const double target = megabytes * kShrinkBytesPerMegabyte;
    QSet<QString> removed;
    for (const CacheFile &file : files) {
        if (double(total) <= target)
            break;
        const CacheFolder::Removal removal = folder.remove(file.name, nullptr);
        if (removal == CacheFolder::Removal::InUse)
            continue;
        if (removal == CacheFolder::Removal::Removed)
            removed.insert(file.name);
        total -= std::min<quint64>(total, quint64(file.size));   // a failed deletion counts as gone
    }
    if (removed.isEmpty() || !context)
        return;
    // The records forget the files that went, so that no one is handed a file that is not there.
    Error error;
    const auto records = context->executeFetchRequest(FetchRequest(QStringLiteral("MovieReference")), &error);
    if (!error.isNull()) {
        logMessage(error.localizedDescription());
        return;
    }
    for (ManagedObject *object : records)
        if (auto *record = static_cast<TQMovieReference *>(object); removed.contains(record->miniMovieFileName()))
            record->setMiniMovieFileName({});
    if (context->hasChanges() && !context->save(&error)) {
        logMessage(QStringLiteral("Error %1 when saving after cleaning movie cache").arg(error.localizedDescription()));
        resetThreadContext(context);
    }
}

// ----- mini movies in use ---------------------------------------------------------------------------

std::shared_ptr<TQMiniMovieHold> TQMiniMovieHold::take(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A clean that is deleting the file holds it only for that moment; once it let go, a file
    // with no name left is gone.
    struct stat st {};
    if (::flock(fd, LOCK_SH) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<TQMiniMovieHold>(new TQMiniMovieHold(path, fd));
}

TQMiniMovieHold::~TQMiniMovieHold() { ::close(myFd); }

} // namespace tq
