#include "Classes/preview/TQMovieCacheDB.h"

#include "Classes/clipwright/TQClipwrightProtocol.h"
#include "Platform/Base/Assert.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Connection.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/MainThread.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/ProcessInfo.h"
#include "Platform/Base/Task.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Store/Model.h"

#include <QCborArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

using namespace clipwright;

namespace {

const QString kModelName = QStringLiteral("MovieCache");
const QString kModelType = QStringLiteral("momd");
const QString kEntityName = QStringLiteral("MovieReference");
const QString kDamagedSuffix = QStringLiteral(".damaged-");

// The user hears of a cache that cannot keep anything: on the main thread, whoever opened it.
void announceStoreFailure(const Error &error)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, [error] {
        NotificationCenter::defaultCenter().postNotificationName(kMovieCacheStoreFailedNotification, nullptr,
                                                                 {{kMovieCacheErrorKey, QVariant::fromValue(error)}});
    }, Qt::QueuedConnection);
}
const QString kMakingSuffix = QStringLiteral(".making-");
// A store file that is being made and has not changed for this long was left by a killed program.
constexpr qint64 kAbandonedFileSeconds = 3600;
// Another program may hold the store locked past SQLite's own wait (a long save on a slow disk).
constexpr int kStoreOpenAttempts = 3;
constexpr std::chrono::milliseconds kStoreOpenRetryPause{500};
constexpr mode_t kPrivateFolderMode = 0700;
// How long a worker may take over one job before it is taken for hung and ended.
constexpr double kPosterJobDeadlineSeconds = 120.0;
constexpr double kMiniMovieJobDeadlineSeconds = 600.0;

std::mutex gRegistryMutex;
std::map<const PersistentStoreCoordinator *, TQMovieCacheDB *> &registry()
{
    static std::map<const PersistentStoreCoordinator *, TQMovieCacheDB *> caches;
    return caches;
}

std::atomic<quint64> gNextInstance{1};

// Each thread's contexts, by cache instance; they end with their thread.
thread_local std::map<quint64, std::unique_ptr<ManagedObjectContext>> tContexts;

// Each context's records by URL string, rebuilt whenever the store has been saved since (by any
// context), so that a lookup among thousands of records costs a hash lookup, not a scan.
struct LookupIndex {
    std::shared_ptr<PersistentStore> store;
    quint64 generation = 0;
    QHash<QString, TQMovieReference *> byURL;
};
thread_local std::map<quint64, LookupIndex> tIndexes;

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// Makes the folder (mode 0700) when missing; false, logged (unless `quiet`), when it cannot be
// made or what is there is no folder of ours.
bool makePrivateFolder(const QString &path, bool quiet = false)
{
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0) {
        if (::mkdir(encoded(path).constData(), kPrivateFolderMode) != 0 && errno != EEXIST) {
            if (!quiet)
                logMessage(QStringLiteral("createDirectoryAtPath:%1 returned error: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        if (::lstat(encoded(path).constData(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (!quiet)
            logMessage(QStringLiteral("createDirectoryAtPath:%1 returned error: %2").arg(path, QStringLiteral("not a folder of this user")));
        return false;
    }
    if ((st.st_mode & 0777) != kPrivateFolderMode)
        ::chmod(encoded(path).constData(), kPrivateFolderMode);
    return true;
}

QString defaultCacheDirectory()
{
    // The XDG cache folder itself is made private when we are the ones to make it.
    const QString caches = userCachesDirectory();
    if (!caches.isEmpty() && !QFileInfo::exists(caches) && QDir().mkpath(QFileInfo(caches).absolutePath()))
        makePrivateFolder(caches);
    return applicationCachesDirectory();
}

} // namespace

QString normalizedMovieURLString(const QString &string) { return QUrl(string).toString(QUrl::FullyEncoded); }

bool isRegularFileAtPath(const QString &path)
{
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

bool isCacheFileName(const QString &name, const QString &extension)
{
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && name.mid(dot + 1) == extension && uuid.match(name.left(dot)).hasMatch();
}

// ----- creating the cache and its store -------------------------------------------------------

TQMovieCacheDB &TQMovieCacheDB::sharedMovieCacheDB()
{
    // Lives to the end of the process: its workers are ended at quit, not by static destruction.
    static TQMovieCacheDB *shared = new TQMovieCacheDB();
    return *shared;
}

TQMovieCacheDB *TQMovieCacheDB::cacheOfCoordinator(const PersistentStoreCoordinator *coordinator)
{
    std::lock_guard lock(gRegistryMutex);
    const auto it = registry().find(coordinator);
    return it == registry().end() ? nullptr : it->second;
}

TQMovieCacheDB::TQMovieCacheDB(TQMovieCacheOptions options)
    : myOptions(std::move(options)),
      myCacheDirectory(myOptions.cacheDirectory.isEmpty() ? defaultCacheDirectory() : QDir::cleanPath(myOptions.cacheDirectory)),
      myProcessorCount(myOptions.processorCount > 0 ? myOptions.processorCount : activeProcessorCount()),
      myInstance(gNextInstance++),
      myPosters(new Kind{TQCacheJobKind::PosterAndAttributes, kPosterJobDeadlineSeconds, {}, {}, {}, {}}),
      myMiniMovies(new Kind{TQCacheJobKind::MiniMovie, kMiniMovieJobDeadlineSeconds, {}, {}, {}, {}}),
      myLastSave(QDateTime::currentDateTimeUtc())
{
    UserDefaults::standard().registerDefaults({{kMovieCacheMaxFileSizeDefault, kMovieCacheDefaultMaxFileSizeMB}});
    ManagedObject::registerClass(QStringLiteral("TQMovieReference"), [] { return new TQMovieReference; });
    openStore();
    if (QCoreApplication *application = QCoreApplication::instance()) {
        std::weak_ptr<Alive> alive = myAlive;
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, [this, alive] {
            if (alive.lock())
                killTasks();
        });
    }
    if (myOptions.cleansAtStart) {
        // The size limit waits for the delayed clean: the documents opening now take hold of
        // their mini movies only as their timelines are drawn.
        startBackgroundClean(false);
        std::weak_ptr<Alive> alive = myAlive;
        performOnMainThread([this, alive] {
            if (alive.lock())
                delayedClean();
        });
    }
}

TQMovieCacheDB::~TQMovieCacheDB()
{
    mySaveTimer.invalidate();
    myCleanTimer.invalidate();
    myAlive.reset();
    killTasks();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(myMutex);
        myStopping = true;
        threads.swap(myCleanThreads);
        if (myServerThread.joinable())
            threads.push_back(std::move(myServerThread));
    }
    for (std::thread &thread : threads)
        thread.join();
    for (Kind *k : {myPosters.get(), myMiniMovies.get()})
        for (const auto &worker : k->workers)
            if (worker->task) {
                worker->task->setTerminationHandler({});
                delete worker->task;
            }
    tContexts.erase(myInstance);
    std::lock_guard lock(gRegistryMutex);
    registry().erase(myCoordinator.get());
}

QString TQMovieCacheDB::databasePath() const { return myCacheDirectory + QLatin1Char('/') + kMovieCacheStoreName; }

namespace {

// A store that cannot be read as one (another format or model, damage) is set aside; any other
// failure (a file another program holds locked past SQLite's own wait) is not damage.
bool isDamagedStoreError(const Error &error)
{
    return error.domain() == kStoreErrorDomain && (error.code() == kStoreFileCorruptError || error.code() == kStoreModelMismatchError);
}

// Makes the store file whole beside its place and links it there, so that no program ever opens
// a store that another is still making. False only when none could be made; a store another
// program put there first is taken as it is.
[[nodiscard]] bool makeStoreFile(const QString &path, const std::shared_ptr<const ManagedObjectModel> &model, Error *error)
{
    const QString making = path + kMakingSuffix + uuidString();
    {
        std::unique_ptr<PersistentStore> store = PersistentStore::open(kSQLiteStoreType, making, model, error);
        if (!store) {
            QFile::remove(making);
            return false;
        }
    }
    const int linked = ::link(encoded(making).constData(), encoded(path).constData());
    const int why = errno;
    ::unlink(encoded(making).constData());
    if (linked == 0 || why == EEXIST)
        return true;
    if (error)
        *error = storeError(kStoreIOError, QStringLiteral("Could not make the movie cache at %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(why))), path);
    return false;
}

// Stores being made by programs that were killed meanwhile.
void removeAbandonedStoreFiles(const QString &folder)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kAbandonedFileSeconds);
    const QFileInfoList entries = QDir(folder).entryInfoList({kMovieCacheStoreName + kMakingSuffix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries)
        if (!entry.isSymLink() && entry.lastModified() < before)
            QFile::remove(entry.filePath());
}

} // namespace

void TQMovieCacheDB::openStore()
{
    const QString modelPath = Bundle::main().pathForResource(kModelName, kModelType);
    Error error;
    auto model = modelPath.isEmpty() ? nullptr : ManagedObjectModel::fromFile(modelPath, &error);
    TQ_ASSERT_MSG(model, QStringLiteral("Could not find MovieCache.momd"));
    myCoordinator = std::make_shared<PersistentStoreCoordinator>(model);
    {
        std::lock_guard lock(gRegistryMutex);
        registry()[myCoordinator.get()] = this;
    }
    makePrivateFolder(myCacheDirectory);
    removeAbandonedStoreFiles(myCacheDirectory);
    const QString path = databasePath();
    // Every program of the user adds its movies to the one cache: their saves merge, and each
    // takes its object numbers from the file.
    const auto open = [&](Error *failure) {
        for (int attempt = 1;; ++attempt) {
            if (!QFileInfo::exists(path) && !makeStoreFile(path, model, failure))
                return false;
            if (PersistentStore *store = myCoordinator->addPersistentStore(kSQLiteStoreType, path, failure)) {
                store->setRefusesChangesElsewhere(false);
                return true;
            }
            if (isDamagedStoreError(*failure) || attempt == kStoreOpenAttempts)
                return false;
            std::this_thread::sleep_for(kStoreOpenRetryPause);
        }
    };
    if (open(&error))
        return;
    if (!isDamagedStoreError(error)) {
        logMessage(QStringLiteral("Error %1 when opening movie cache file at %2").arg(error.localizedDescription(), path));
        announceStoreFailure(error);
        return;
    }
    // Another program may have set the damaged store aside and made a new one meanwhile.
    if (open(&error))
        return;
    // A damaged store is set aside, not deleted, and a new one made in its place.
    mySetAsidePath = path + kDamagedSuffix + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    logMessage(QStringLiteral("Error %1 when opening movie cache file at %2. Moving it to %3 and trying again.")
                   .arg(error.localizedDescription(), path, mySetAsidePath));
    for (const QString &suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFileInfo::exists(path + suffix) && ::rename(encoded(path + suffix).constData(), encoded(mySetAsidePath + suffix).constData()) != 0)
            logMessage(QStringLiteral("Could not move %1 aside: %2").arg(path + suffix, QString::fromLocal8Bit(std::strerror(errno))));
    Error second;
    if (open(&second)) {
        logMessage(QStringLiteral("New database at %1 opened OK.").arg(path));
        return;
    }
    logMessage(QStringLiteral("Error %1 when opening movie cache file at %2").arg(second.localizedDescription(), path));
    announceStoreFailure(second);
}

ManagedObjectContext *TQMovieCacheDB::managedObjectContext()
{
    if (!myCoordinator->persistentStore())
        return nullptr;
    auto &context = tContexts[myInstance];
    if (!context)
        context = std::make_unique<ManagedObjectContext>(myCoordinator);
    return context.get();
}

void TQMovieCacheDB::forgetThreadContext()
{
    tIndexes.erase(myInstance);
    tContexts.erase(myInstance);
}

void TQMovieCacheDB::resetThreadContext(ManagedObjectContext *context)
{
    tIndexes.erase(myInstance);
    context->reset();
}

TQMovieReference *TQMovieCacheDB::movieReferenceWithURL(const QUrl &url)
{
    ManagedObjectContext *context = managedObjectContext();
    if (url.isEmpty() || !context)
        return nullptr;
    const QString string = url.toString(QUrl::FullyEncoded);
    const std::shared_ptr<PersistentStore> store = myCoordinator->currentStore();
    LookupIndex &index = tIndexes[myInstance];
    if (index.store != store || index.generation != store->generation()) {
        // Exact match on the whole set: a URL is a key, never a pattern.
        index = {};
        Error error;
        const auto all = context->executeFetchRequest(FetchRequest(kEntityName), &error);
        if (!error.isNull()) {
            logMessage(error.localizedDescription());
            tIndexes.erase(myInstance);
            return nullptr;
        }
        index.store = store;
        index.generation = store->generation();
        for (ManagedObject *object : all)
            if (auto *record = static_cast<TQMovieReference *>(object); !record->isDeleted())
                index.byURL.insert(record->urlString(), record);
    }
    if (TQMovieReference *record = index.byURL.value(string); record && !record->isDeleted() && record->urlString() == string)
        return record;
    auto *record = dynamic_cast<TQMovieReference *>(context->insertNewObject(kEntityName));
    if (record) {
        record->takeAttributesFromURL(url);
        index.byURL.insert(string, record);
    }
    return record;
}

namespace {

// How long a save waits for another program's save before it goes ahead alone.
constexpr int kSaveLockAttempts = 100;
constexpr std::chrono::milliseconds kSaveLockPause{50};

// The saves of all the programs that share the cache, one at a time: each sees the records the
// others saved before it. The lock is on the cache's folder: a descriptor of the store file
// opened and closed here would drop SQLite's locks on it.
class CacheSaveLock {
public:
    explicit CacheSaveLock(const QString &folder)
        : myFd(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        for (int attempt = 0; myFd >= 0 && attempt < kSaveLockAttempts; ++attempt) {
            if (::flock(myFd, LOCK_EX | LOCK_NB) == 0)
                return;
            std::this_thread::sleep_for(kSaveLockPause);
        }
        logMessage(QStringLiteral("Saving the movie cache without waiting for the other programs that use it: %1 cannot be locked").arg(folder));
    }
    ~CacheSaveLock()
    {
        if (myFd >= 0)
            ::close(myFd);
    }
    CacheSaveLock(const CacheSaveLock &) = delete;
    CacheSaveLock &operator=(const CacheSaveLock &) = delete;

private:
    int myFd;
};

bool isUnset(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().isEmpty();
    case QMetaType::QByteArray:
        return value.toByteArray().isEmpty();
    case QMetaType::QDateTime:
        return !value.toDateTime().isValid();
    default:
        return !value.isValid() || value.isNull();
    }
}

// What `from` holds and `into` lacks goes into `into`.
void mergeRecord(TQMovieReference *into, const TQMovieReference *from)
{
    for (const AttributeDescription *attribute : into->entity()->attributes()) {
        const QVariant ours = from->primitiveValueForKey(attribute->name);
        if (!attribute->isTransient && isUnset(into->primitiveValueForKey(attribute->name)) && !isUnset(ours))
            into->setValueForKey(ours, attribute->name);
    }
}

} // namespace

void TQMovieCacheDB::adoptRecordsSavedElsewhere(ManagedObjectContext *context)
{
    QSet<ManagedObject *> made;
    for (ManagedObject *object : context->insertedObjects())
        if (dynamic_cast<TQMovieReference *>(object))
            made.insert(object);
    if (made.isEmpty())
        return;
    myCoordinator->currentStore()->noteChangesElsewhere();
    tIndexes.erase(myInstance);
    Error error;
    const auto all = context->executeFetchRequest(FetchRequest(kEntityName), &error);
    if (!error.isNull()) {
        logMessage(error.localizedDescription());
        return;
    }
    // The oldest saved record of each URL is the one every program keeps.
    QHash<QString, TQMovieReference *> saved;
    for (ManagedObject *object : all) {
        auto *record = static_cast<TQMovieReference *>(object);
        if (made.contains(object) || record->isDeleted())
            continue;
        TQMovieReference *&kept = saved[record->urlString()];
        if (!kept || record->objectID().number() < kept->objectID().number())
            kept = record;
    }
    for (ManagedObject *object : std::as_const(made)) {
        auto *record = static_cast<TQMovieReference *>(object);
        if (TQMovieReference *kept = saved.value(record->urlString())) {
            mergeRecord(kept, record);
            context->deleteObject(record);
        }
    }
}

bool TQMovieCacheDB::save(Error *error)
{
    ManagedObjectContext *context = managedObjectContext();
    const QDateTime started = QDateTime::currentDateTimeUtc();
    Error failure;
    std::optional<CacheSaveLock> saving;
    if (context) {
        // Another program may have saved a record of a movie this one asked for too: the URL
        // keeps that record, which takes what ours holds.
        saving.emplace(myCacheDirectory);
        adoptRecordsSavedElsewhere(context);
    }
    if (!context)
        failure = storeError(kStoreNoStoreError, QStringLiteral("The movie cache has no store"), databasePath());
    else if (context->save(&failure)) {
        std::lock_guard lock(myMutex);
        myLastSave = started;
        return true;
    }
    logMessage(QStringLiteral("Error %1 when saving movie cache").arg(failure.localizedDescription()));
    {
        std::lock_guard lock(myMutex);
        myPosters->alreadyQueued.clear();
        myMiniMovies->alreadyQueued.clear();
    }
    if (context)
        resetThreadContext(context);
    if (error)
        *error = failure;
    return false;
}

// ----- folders and file names ---------------------------------------------------------------------

QString TQMovieCacheDB::folderPath(const QString &name, QString &cached)
{
    std::lock_guard lock(myMutex);
    if (cached.isEmpty())
        cached = QDir::cleanPath(myCacheDirectory + QLatin1Char('/') + name);
    // Looked at every time: a link or another user's folder put in its place meanwhile is
    // refused as well. The log hears of a refusal once.
    const bool refusedBefore = myRefusedFolders.contains(cached);
    if (makePrivateFolder(cached, refusedBefore)) {
        myRefusedFolders.remove(cached);
        return cached;
    }
    myRefusedFolders.insert(cached);
    return {};
}

QString TQMovieCacheDB::miniMoviesDirPath() { return folderPath(kMiniMoviesFolderName, myMiniMoviesDir); }
QString TQMovieCacheDB::posterImagesDirPath() { return folderPath(kPosterImagesFolderName, myPosterImagesDir); }
QString TQMovieCacheDB::stagingDirPath() { return folderPath(kStagingFolderName, myStagingDir); }

namespace {
// A new file's path in the folder; none when the folder, or the staging folder the worker
// writes it in first, is refused.
QString uniqueFilePath(const QString &staging, const QString &folder, const QString &extension)
{
    return staging.isEmpty() || folder.isEmpty() ? QString() : folder + QLatin1Char('/') + uniqueFileName(extension);
}
} // namespace

QString TQMovieCacheDB::uniqueMiniMovieFilePath()
{
    return uniqueFilePath(stagingDirPath(), miniMoviesDirPath(), kMiniMovieExtension);
}

QString TQMovieCacheDB::uniquePosterImageFilePath()
{
    return uniqueFilePath(stagingDirPath(), posterImagesDirPath(), kPosterImageExtension);
}

// ----- requests ------------------------------------------------------------------------------------

TQMovieCacheDB::Kind &TQMovieCacheDB::kind(TQCacheJobKind which)
{
    return which == TQCacheJobKind::MiniMovie ? *myMiniMovies : *myPosters;
}

const TQMovieCacheDB::Kind &TQMovieCacheDB::kind(TQCacheJobKind which) const
{
    return which == TQCacheJobKind::MiniMovie ? *myMiniMovies : *myPosters;
}

void TQMovieCacheDB::generateMiniMovieForURLString(const QString &urlString)
{
    queueRequest(TQCacheJobKind::MiniMovie, urlString);
}

void TQMovieCacheDB::generatePosterImageAndAttributesForURLString(const QString &urlString)
{
    queueRequest(TQCacheJobKind::PosterAndAttributes, urlString);
}

void TQMovieCacheDB::queueRequest(TQCacheJobKind which, const QString &urlString)
{
    TQ_ASSERT_MSG(!urlString.isEmpty(), QStringLiteral("Invalid parameter not satisfying: %1").arg(QStringLiteral("s != nil")));
    const QString key = normalizedMovieURLString(urlString);
    std::lock_guard lock(myMutex);
    Kind &k = kind(which);
    if (myStopping || k.alreadyQueued.contains(key))
        return;
    k.queue.push_back(key);
    k.alreadyQueued.insert(key);
    if (myServerIdentifier.isEmpty()) {
        myServerIdentifier = globallyUniqueString();
        if (myServerThread.joinable())
            myServerThread.join();   // an earlier server that has ended
        myServerThread = std::thread([this] { runServer(); });
    }
}

qsizetype TQMovieCacheDB::queuedCount(TQCacheJobKind which) const
{
    std::lock_guard lock(myMutex);
    return qsizetype(kind(which).queue.size());
}

int TQMovieCacheDB::runningWorkerCount(TQCacheJobKind which) const
{
    std::lock_guard lock(myMutex);
    return int(kind(which).workers.size());
}

bool TQMovieCacheDB::isServing() const
{
    std::lock_guard lock(myMutex);
    return !myServerIdentifier.isEmpty();
}

// ----- storing results (main thread) ------------------------------------------------------------

void TQMovieCacheDB::storeResult(TQCacheJobKind which, const QString &urlString, const QString &fileName)
{
    if (TQMovieReference *record = movieReferenceWithURL(QUrl(urlString))) {
        const bool mini = which == TQCacheJobKind::MiniMovie;
        if (mini)
            record->setMiniMovieFileName(fileName);
        else
            record->setPosterImageFileName(fileName);
        NotificationCenter::defaultCenter().postNotificationName(
            mini ? kMovieCacheLoadedMiniMovieImageNotification : kMovieCacheLoadedPosterImageNotification, nullptr,
            {{kMovieCacheURLStringKey, urlString}});
        delayedSave();
        if (mini)
            delayedClean();
    }
}

void TQMovieCacheDB::storeAttributes(const QString &urlString, const QVariantMap &attributes)
{
    if (TQMovieReference *record = movieReferenceWithURL(QUrl(urlString))) {
        record->setMovieAttributes(attributes);
        NotificationCenter::defaultCenter().postNotificationName(kMovieCacheLoadedMiniMovieImageNotification, nullptr,
                                                                 {{kMovieCacheURLStringKey, urlString}});
        delayedSave();
    }
}

void TQMovieCacheDB::delayedSave()
{
    std::weak_ptr<Alive> alive = myAlive;
    mySaveTimer.schedule(myOptions.saveDelaySeconds, false, [this, alive] {
        // save() logs its failure and starts the queues afresh itself.
        if (alive.lock())
            (void)save();
    });
}

void TQMovieCacheDB::delayedClean()
{
    std::weak_ptr<Alive> alive = myAlive;
    myCleanTimer.schedule(myOptions.cleanDelaySeconds, false, [this, alive] {
        if (alive.lock())
            startBackgroundClean();
    });
}

} // namespace tq
