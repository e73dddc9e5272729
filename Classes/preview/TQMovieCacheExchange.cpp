// The movie cache's side of the exchange with its workers: the server thread, the launching
// of workers, the hand-out of jobs and the checks on every result.
#include "Classes/clipwright/TQClipwrightProtocol.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Classes/preview/TQPreviewConnectionFailure.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Connection.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/MainThread.h"
#include "Platform/Base/Task.h"
#include "Platform/Base/Translate.h"
#include "Platform/Media/MediaTime.h"

#include <QCborArray>
#include <QCborMap>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <sys/stat.h>

namespace tq {

using namespace clipwright;

namespace {

// Both names are bundle resources, looked up only when the options give no path of their own.
const QString kWorkerName = QStringLiteral("clipwright");
const QString kSettingsName = QStringLiteral("minimovie");
const QString kSettingsType = QStringLiteral("atomdata");
// The server thread looks at its queues and workers this often.
constexpr double kServerSliceSeconds = 0.5;
// A map with more entries than this is refused whole. Text longer than the limit below refuses the
// whole map under the load error key, but under a key the cache does not know it only drops that
// entry.
constexpr qsizetype kMaximumAttributeCount = 64;
constexpr qsizetype kMaximumAttributeTextLength = 4096;
// Stays below the int32_t maximum of 2,147,483,647, so the narrowing cast of a duration's time
// scale in checkedMovieAttributes cannot change the value.
constexpr qint64 kMaximumTimeScale = 1'000'000'000;
// A worker without a job that has not called for this long is taken for hung and ended.
constexpr double kWorkerIdleDeadlineSeconds = 60.0;

bool isFiniteNumber(const QCborValue &value) { return value.isInteger() || (value.isDouble() && std::isfinite(value.toDouble())); }

} // namespace

// ----- the server thread ---------------------------------------------------------------------------

void TQMovieCacheDB::runServer()
{
    QString name;
    {
        // The name is copied because registering and logging use it without the lock.
        std::lock_guard lock(myMutex);
        name = myServerIdentifier;
    }
    ConnectionServer server;
    server.setMaximumMessageSize(kMaximumMessageBytes);
    // The process number comes from the connection, not from the arguments of the call. nextJob
    // stores it with the job, and the result checks compare against it, so a worker can answer
    // only for jobs it was handed.
    server.setRootObject([this, &server](const QString &method, const QCborArray &arguments) {
        return handleCall(method, arguments, server.callerProcessIdentifier());
    });
    QString reason;
    if (server.registerName(name, &reason)) {
        for (;;) {
            // Launching comes before the test for an end: on the first pass no worker exists yet,
            // and the loop would stop at once. The slots are added inside this call, before any
            // process runs, so the test below already counts them.
            launchToolsIfNeeded();
            {
                std::lock_guard lock(myMutex);
                // Right after a launch round, two empty lists mean that nothing was waiting or
                // that nothing could be started. Idle workers keep the loop going until they end.
                if (myStopping || (myPosters->workers.empty() && myMiniMovies->workers.empty()))
                    break;
            }
            // Each exchange is bounded by the connection's own time-outs; a worker that hangs
            // over a job is ended once the job's deadline passes.
            server.runFor(kServerSliceSeconds);
            // Runs after the slice, so that calls answered during it have already restarted their
            // worker's clock and ended their jobs.
            expireJobs();
        }
        server.unregisterName();
    } else {
        logMessage(QStringLiteral("Could not register movie cache server %1: %2").arg(name, reason));
        // No worker could reach a cache that does not serve: the requests waiting are dropped
        // (and stay marked for this run, so that they are not queued again), and the user hears
        // of it once.
        {
            std::lock_guard lock(myMutex);
            for (Kind *k : {myPosters.get(), myMiniMovies.get()})
                k->queue.clear();
        }
        announcePreviewConnectionFailure(
            Error::applicationError(kProgramFailedErrorCode,
                                    {{kLocalizedDescriptionKey, tq_translateString(QStringLiteral("Could not connect to clipwright"))},
                                     {kLocalizedFailureReasonErrorKey, reason},
                                     {kLocalizedRecoverySuggestionErrorKey,
                                      tq_translateString(QStringLiteral("Posters and mini movies of movies are not made in this run."))}}),
            myToldConnectionFailure);
    }
    // The handler holds this cache and a reference to the local server, so it is dropped before
    // the function returns.
    server.setRootObject({});
    forgetThreadContext();
    std::lock_guard lock(myMutex);
    // Cleared under the same lock as the jobs below, so that whoever sees no server running also
    // sees no job out.
    myServerIdentifier.clear();
    // Jobs of workers that are gone can never be answered.
    for (Kind *k : {myPosters.get(), myMiniMovies.get()})
        k->pending.clear();
}

// Adds workers to each kind while requests wait, up to one per processor. It runs on the server
// thread in three steps: find the programs without the lock, reserve slots under it, then hand the
// actual launches to the main thread.
void TQMovieCacheDB::launchToolsIfNeeded()
{
    const QString worker = myOptions.workerPath.isEmpty() ? Bundle::main().pathForResource(kWorkerName, QString()) : myOptions.workerPath;
    // The requests stay queued here. If no worker is running either, the server loop ends after
    // this return.
    if (worker.isEmpty() || !QFileInfo(worker).isExecutable()) {
        logMessage(QStringLiteral("Could not find path for clipwright"));
        return;
    }
    const QString settings = myOptions.settingsPath.isEmpty() ? Bundle::main().pathForResource(kSettingsName, kSettingsType) : myOptions.settingsPath;
    // What the main thread needs to start one worker once the lock is gone. The slot is shared
    // with the kind's list, so the launch can fill it in or find it again to remove it.
    struct Launch {
        TQCacheJobKind which;
        QStringList arguments;
        std::shared_ptr<Worker> slot;
    };
    std::vector<Launch> launches;
    {
        std::lock_guard lock(myMutex);
        if (myStopping)
            return;
        for (Kind *k : {myPosters.get(), myMiniMovies.get()}) {
            // Busy, idle and still launching workers all count. With 8 processors, 6 workers and 5
            // requests this gives min(2, 5) = 2; with 8 workers it gives 0 and the kind is
            // skipped.
            const qsizetype wanted = std::min<qsizetype>(myProcessorCount - qsizetype(k->workers.size()), qsizetype(k->queue.size()));
            if (wanted < 1)
                continue;
            QStringList arguments;
            if (k->which == TQCacheJobKind::PosterAndAttributes) {
                arguments = {kPosterImagesOption, kServerOption, myServerIdentifier};
            } else if (settings.isEmpty() || !QFileInfo(settings).isFile()) {
                // Only mini movies need the settings, so a missing file passes over this kind and
                // posters are still made.
                logMessage(QStringLiteral("Could not find minimovies settings 'minimovie.atomdata'"));
                continue;
            } else {
                arguments = {kServerOption, myServerIdentifier, kSettingsOption, settings, kMiniMoviesOption};
            }
            // A worker counts as running from here on, while its launch is on the way.
            for (qsizetype i = 0; i < wanted; ++i) {
                k->workers.push_back(std::make_shared<Worker>());
                // Started here because elapsed() means nothing on a timer that never ran, and a
                // worker that never calls at all must reach the idle deadline too.
                k->workers.back()->lastHeard.start();
                launches.push_back({k->which, arguments, k->workers.back()});
            }
        }
    }
    // Tasks live on the main thread, where their end is noticed; the server thread never waits
    // for it, so that a cache ending on the main thread can join this thread.
    std::weak_ptr<Alive> alive = myAlive;
    for (const Launch &launch : launches) {
        performOnMainThread([this, alive, worker, launch] {
            // The cache may be gone by the time this runs. As it is also destroyed on the main
            // thread, one check at the top holds for the whole closure.
            if (!alive.lock())
                return;
            Error error;
            Task *task = new Task();
            task->setLaunchPath(worker);
            task->setArguments(launch.arguments);
            // Set before the launch, so that a process that ends at once is still noticed. It
            // checks for the cache again, since it may run long after this closure.
            task->setTerminationHandler([this, alive](Task &ended) {
                if (alive.lock())
                    taskDidTerminate(&ended);
            });
            // Launched without the lock, so that starting a process does not hold up the server
            // thread's calls.
            const bool launched = task->launch(&error);
            std::lock_guard lock(myMutex);
            if (!launched) {
                logMessage(QStringLiteral("Could not launch %1: %2").arg(worker, error.localizedDescription()));
                // The reserved slot must go: if it stayed, it would take up a processor's place
                // for good and the server loop would never find the lists empty.
                std::erase(kind(launch.which).workers, launch.slot);
                task->deleteLater();
                return;
            }
            // Task and process number are set together under the lock. Until then the null task
            // makes expireJobs and killTasks pass this slot over.
            launch.slot->task = task;
            launch.slot->pid = task->processIdentifier();
        });
    }
}

// Frees the ended worker's place, so that the next slice can launch another if requests wait. When
// the last worker of both kinds has gone, the server loop ends.
void TQMovieCacheDB::taskDidTerminate(Task *task)
{
    {
        std::lock_guard lock(myMutex);
        for (Kind *k : {myPosters.get(), myMiniMovies.get()}) {
            const auto it = std::find_if(k->workers.begin(), k->workers.end(), [&](const auto &w) { return w->task == task; });
            if (it == k->workers.end())
                continue;
            // Its unanswered jobs are lost; their URLs stay queued for this run, so that a movie
            // that ends its worker is not tried over and over.
            const qint64 pid = (*it)->pid;
            // Jobs are tied to their worker by process number alone, so the number is read from
            // the slot before the slot is erased.
            std::erase_if(k->pending, [&](const auto &entry) { return entry.second.pid == pid; });
            k->workers.erase(it);
        }
    }
    // The task is still inside its own termination handler here, so it is deleted later from the
    // event loop and not at once.
    task->deleteLater();
}

// Finds hung workers in two ways: a job past its kind's deadline, or no job and no call for too
// long. It only collects their process numbers; the main thread, where the tasks live, ends them.
void TQMovieCacheDB::expireJobs()
{
    std::vector<qint64> hung;
    {
        std::lock_guard lock(myMutex);
        for (Kind *k : {myPosters.get(), myMiniMovies.get()}) {
            for (auto it = k->pending.begin(); it != k->pending.end();) {
                if (it->second.handedOut.elapsed() > qint64(k->deadlineSeconds * 1000)) {
                    logMessage(QStringLiteral("Worker %1 took too long over %2").arg(it->second.pid).arg(it->first));
                    hung.push_back(it->second.pid);
                    // The job is taken back at once, so a result that still arrives late is
                    // refused, and the same job is not reported again in the next slice.
                    it = k->pending.erase(it);
                } else {
                    ++it;
                }
            }
            for (const auto &w : k->workers) {
                // A worker with a job out may be silent for long and is bound by the job's
                // deadline instead. One whose job was just taken back above counts as idle here
                // and can be listed twice, which does no harm as the list is only searched.
                const bool busy = std::any_of(k->pending.begin(), k->pending.end(), [&](const auto &e) { return e.second.pid == w->pid; });
                if (w->task && !busy && w->lastHeard.elapsed() > qint64(kWorkerIdleDeadlineSeconds * 1000)) {
                    logMessage(QStringLiteral("Worker %1 has not called for %2 s").arg(w->pid).arg(kWorkerIdleDeadlineSeconds));
                    hung.push_back(w->pid);
                    w->lastHeard.restart();   // told once, not every slice
                }
            }
        }
    }
    if (hung.empty())
        return;
    std::weak_ptr<Alive> alive = myAlive;
    performOnMainThread([this, alive, hung] {
        if (!alive.lock())
            return;
        // The numbers are matched against the workers again, because one may have ended since and
        // the system may reuse its number. Ended this way, a worker stays in its list until
        // taskDidTerminate removes it.
        std::lock_guard lock(myMutex);
        for (Kind *k : {myPosters.get(), myMiniMovies.get()})
            for (const auto &w : k->workers)
                if (w->task && std::find(hung.begin(), hung.end(), w->pid) != hung.end())
                    w->task->terminate();
    });
}

// Only asks the workers to end and does not wait. Their slots and jobs are dropped as
// taskDidTerminate hears of each.
void TQMovieCacheDB::killTasks()
{
    std::lock_guard lock(myMutex);
    for (Kind *k : {myPosters.get(), myMiniMovies.get()})
        for (const auto &w : k->workers)
            if (w->task)
                w->task->terminate();
}

// ----- the worker protocol -------------------------------------------------------------------------

QCborValue TQMovieCacheDB::handleCall(const QString &method, const QCborArray &arguments, qint64 pid)
{
    {
        // Any call counts as a sign of life, even one refused below for its method or arguments.
        std::lock_guard lock(myMutex);
        for (Kind *k : {myPosters.get(), myMiniMovies.get()})
            for (const auto &w : k->workers)
                if (w->pid == pid)
                    w->lastHeard.restart();
    }
    // The first argument of the attributes call is exempt, as it is a map; checkedMovieAttributes
    // tests it.
    const auto expectStrings = [&](int count) {
        if (arguments.size() != count)
            throw Exception(kInvalidArgumentException, QStringLiteral("%1 takes %2 arguments").arg(method).arg(count));
        for (int i = 0; i < count; ++i)
            if (!arguments.at(i).isString() && !(i == 0 && method == kSetAttributesMethod))
                throw Exception(kInvalidArgumentException, QStringLiteral("%1 takes strings").arg(method));
    };
    if (method == kNextPosterJobMethod || method == kNextMiniMovieJobMethod) {
        expectStrings(0);
        const auto job = nextJob(method == kNextMiniMovieJobMethod ? TQCacheJobKind::MiniMovie : TQCacheJobKind::PosterAndAttributes, pid);
        // Null tells the worker that there is no job for it now, whether the queue is empty, the
        // cache is stopping or the job was dropped.
        if (!job)
            return QCborValue(QCborValue::Null);
        QCborMap map;
        map.insert(kSourceURLStringKey, job->sourceURLString);
        map.insert(kDestinationPathKey, job->destinationPath);
        return map;
    }
    if (method == kSetMiniMoviePathMethod || method == kSetPosterPathMethod) {
        expectStrings(2);
        // The outcome is not passed on: the worker gets null either way, and a refusal shows only
        // in the log.
        setFilePathForURLString(method == kSetMiniMoviePathMethod ? TQCacheJobKind::MiniMovie : TQCacheJobKind::PosterAndAttributes,
                                arguments.at(0).toString(), arguments.at(1).toString(), pid);
        return QCborValue(QCborValue::Null);
    }
    if (method == kSetAttributesMethod) {
        expectStrings(2);
        setMovieAttributesForURLString(arguments.at(0), arguments.at(1).toString(), pid);
        return QCborValue(QCborValue::Null);
    }
    throw Exception(kInvalidArgumentException, QStringLiteral("-[TQMovieCacheDB %1]: unrecognized selector").arg(method));
}

// Takes a URL off the queue, makes its destination path, then records the job. The lock is
// released in between because a std::mutex cannot be locked twice by one thread, and the cached
// folder paths are among what it guards.
std::optional<TQCacheJob> TQMovieCacheDB::nextJob(TQCacheJobKind which, qint64 workerPid)
{
    QString url;
    {
        std::lock_guard lock(myMutex);
        Kind &k = kind(which);
        if (k.queue.empty() || myStopping)
            return std::nullopt;
        url = k.queue.back();   // the newest request first
        k.queue.pop_back();
    }
    TQCacheJob job{url, which == TQCacheJobKind::MiniMovie ? uniqueMiniMovieFilePath() : uniquePosterImageFilePath()};
    if (job.destinationPath.isEmpty()) {
        // Its folder is refused (logged): nothing is written there, and the URL is not asked
        // for again in this run.
        logMessage(QStringLiteral("Dropped the job for %1: the cache has no folder of its own to put its file in").arg(url));
        return std::nullopt;
    }
    std::lock_guard lock(myMutex);
    // An entry left for the same URL is overwritten field by field, so a result from the worker
    // that had it before no longer matches the process number.
    Pending &pending = kind(which).pending[url];
    pending.destinationPath = job.destinationPath;
    pending.pid = workerPid;
    pending.handedOut.start();
    pending.gotFile = false;
    return job;
}

// Accepts a file for a job. An empty path means that no file was made, and posters may give the
// protected-movie marker instead of a path. For a poster this call must come before the
// attributes, which remove the job.
bool TQMovieCacheDB::setFilePathForURLString(TQCacheJobKind which, const QString &path, const QString &urlString, qint64 workerPid)
{
    // Jobs are keyed by the string taken from the queue, so the queue must already hold normalized
    // URL strings or this lookup would miss them.
    const QString url = normalizedMovieURLString(urlString);
    const bool mini = which == TQCacheJobKind::MiniMovie;
    QString fileName;
    {
        std::lock_guard lock(myMutex);
        Kind &k = kind(which);
        const auto it = k.pending.find(url);
        // A poster job stays listed after its file, waiting for its attributes, so gotFile is what
        // refuses a second file for it.
        if (it == k.pending.end() || it->second.pid != workerPid || (!mini && it->second.gotFile)) {
            logMessage(QStringLiteral("Refused a result for %1 that no job of this worker asked for").arg(urlString));
            return false;
        }
        const bool protectedMovie = !mini && path == kProtectedMoviePath;
        // A refusal here leaves the job out: the worker may still report the right file until the
        // deadline.
        if (!path.isEmpty() && !protectedMovie && (path != it->second.destinationPath || !isRegularFileAtPath(path))) {
            logMessage(QStringLiteral("Refused the file %1 for %2: not the file this job asked for").arg(path, urlString));
            return false;
        }
        // Only the last part of the path is passed on: "/c/PosterImages/A.jp2" gives "A.jp2". The
        // marker is passed on unchanged.
        fileName = protectedMovie ? kProtectedMoviePath : path.isEmpty() ? QString() : QFileInfo(path).fileName();
        if (mini)
            k.pending.erase(it);   // a mini-movie job ends with its file
        else
            it->second.gotFile = true;
    }
    if (fileName.isEmpty())
        return true;   // no file made (no poster: the attributes end the job)
    std::weak_ptr<Alive> alive = myAlive;
    // This runs on the server thread, while records are changed on the main thread, so only plain
    // strings are handed across.
    performOnMainThread([this, alive, which, url, fileName] {
        if (alive.lock())
            storeResult(which, url, fileName);
    });
    return true;
}

bool TQMovieCacheDB::setMovieAttributesForURLString(const QCborValue &attributes, const QString &urlString, qint64 workerPid)
{
    const QString url = normalizedMovieURLString(urlString);
    // Checked before taking the lock, as this needs no shared state and other threads need not
    // wait for it.
    const auto checked = checkedMovieAttributes(attributes);
    {
        std::lock_guard lock(myMutex);
        // Only poster jobs carry attributes.
        Kind &k = *myPosters;
        const auto it = k.pending.find(url);
        if (it == k.pending.end() || it->second.pid != workerPid) {
            logMessage(QStringLiteral("Refused attributes for %1 that no job of this worker asked for").arg(urlString));
            return false;
        }
        k.pending.erase(it);   // a poster job ends with its attributes, good or bad
    }
    // Bad attributes are dropped, but a poster file reported earlier for this job has already been
    // passed on and is not withdrawn.
    if (!checked) {
        logMessage(QStringLiteral("Refused attributes for %1 of the wrong types: %2").arg(urlString, attributes.toDiagnosticNotation()));
        return false;
    }
    std::weak_ptr<Alive> alive = myAlive;
    const QVariantMap values = *checked;
    performOnMainThread([this, alive, url, values] {
        if (alive.lock())
            storeAttributes(url, values);
    });
    return true;
}

// All or nothing for the known keys: one bad value refuses the whole map. Under an unknown key, a
// value that is no plain boolean, finite number or short string is left out without a word and the
// rest is kept.
std::optional<QVariantMap> TQMovieCacheDB::checkedMovieAttributes(const QCborValue &attributes)
{
    if (!attributes.isMap() || attributes.toMap().size() > kMaximumAttributeCount)
        return std::nullopt;
    QVariantMap result;
    const QCborMap map = attributes.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.key().isString())
            return std::nullopt;
        const QString key = it.key().toString();
        const QCborValue value = it.value();
        if (key == kDurationAttribute) {
            // On a value that is no array this gives an empty one, which the test below then
            // refuses.
            const QCborArray pair = value.toArray();
            // [3003, 1000] becomes MediaTime{3003, 1000}, or 3.003 seconds. A length of 0 passes,
            // but a scale of 0 does not, as the value is divided by it.
            if (!value.isArray() || pair.size() != 2 || !pair.at(0).isInteger() || !pair.at(1).isInteger()
                || pair.at(0).toInteger() < 0 || pair.at(1).toInteger() <= 0 || pair.at(1).toInteger() > kMaximumTimeScale)
                return std::nullopt;
            result.insert(key, QVariant::fromValue(MediaTime{pair.at(0).toInteger(), int32_t(pair.at(1).toInteger())}));
        } else if (key == kNaturalSizeAttribute) {
            const QCborArray pair = value.toArray();
            // Width and height may be integers or doubles, and 0 is allowed, as in [0, 0]; a
            // negative side refuses the map.
            if (!value.isArray() || pair.size() != 2 || !isFiniteNumber(pair.at(0)) || !isFiniteNumber(pair.at(1))
                || pair.at(0).toDouble() < 0 || pair.at(1).toDouble() < 0)
                return std::nullopt;
            result.insert(key, QVariant::fromValue(Size(pair.at(0).toDouble(), pair.at(1).toDouble())));
        } else if (key == kTimeScaleAttribute) {
            if (!value.isInteger() || value.toInteger() <= 0 || value.toInteger() > kMaximumTimeScale)
                return std::nullopt;
            result.insert(key, value.toInteger());
        } else if (key == kHasDurationAttribute || key == kHasVideoAttribute || key == kHasAudioAttribute) {
            // The integers 0 and 1 are not taken for booleans.
            if (!value.isBool())
                return std::nullopt;
            result.insert(key, value.toBool());
        } else if (key == kLoadErrorAttribute) {
            // Text of exactly 4096 characters still passes, and so does empty text.
            if (!value.isString() || value.toString().size() > kMaximumAttributeTextLength)
                return std::nullopt;
            result.insert(key, value.toString());
        } else if (value.isBool() || value.isInteger() || (value.isDouble() && std::isfinite(value.toDouble()))
                   || (value.isString() && value.toString().size() <= kMaximumAttributeTextLength)) {
            result.insert(key, value.toVariant());   // other plain attributes are kept as they come
        }
    }
    return result;
}

} // namespace tq
