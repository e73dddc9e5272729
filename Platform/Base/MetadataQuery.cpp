/*
 * Finds files by exact name below a list of folders and feeds them to queries on the main thread.
 * startQuery joins or creates a walk, whose begin() runs from a queued call, copies the conditions
 * of its queries and starts one worker thread. The worker puts matches into a mutex-guarded block
 * and queues deliver(), which sorts them out by query and calls takeResults; that updates the
 * observable results and posts the notices. Stopping or destroying the last query of a walk
 * cancels the worker and joins it.
 */
#include "Platform/Base/MetadataQuery.h"

#include "Platform/Base/MainThread.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/UrlAdditions.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

// Raised before a worker thread is created and lowered as the worker's last step, so once end()
// has joined a worker it is no longer counted.
std::atomic<int> gRunningWalks{0};

const QString kIsStartedKey = QStringLiteral("isStarted");
const QString kIsGatheringKey = QStringLiteral("isGathering");
const QString kIsStoppedKey = QStringLiteral("isStopped");
const QString kResultCountKey = QStringLiteral("resultCount");
const QString kResultsKey = QStringLiteral("results");

// Runs during static initialisation and ties each observable key to its getter. It must stay below
// the key strings, since statics of one file are initialised from top to bottom.
const bool registered = [] {
    const QMetaObject *cls = &MetadataQuery::staticMetaObject;
    auto q = [](const Object *o) { return static_cast<const MetadataQuery *>(o); };
    Object::registerAccessor(cls, kIsStartedKey, [q](const Object *o) { return QVariant(q(o)->isStarted()); });
    Object::registerAccessor(cls, kIsGatheringKey, [q](const Object *o) { return QVariant(q(o)->isGathering()); });
    Object::registerAccessor(cls, kIsStoppedKey, [q](const Object *o) { return QVariant(q(o)->isStopped()); });
    Object::registerAccessor(cls, kResultCountKey, [q](const Object *o) { return QVariant(q(o)->resultCount()); });
    Object::registerAccessor(cls, kResultsKey, [q](const Object *o) { return QVariant(q(o)->results()); });
    return true;
}();

// A file URL made from the path's bytes, so that any name survives.
QUrl fileURLFromBytes(const QByteArray &path)
{
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + path.toPercentEncoding("/"), QUrl::StrictMode);
}

// This also covers "." and "..", so the walk never re-enters a folder or climbs to its parent
// through them.
bool isHidden(const char *name) { return name[0] == '.'; }

} // namespace

// One walk of a list of scopes for the queries that started in one turn. The main-thread side
// owns the worker thread; what the two share is the WalkShared state below, under its mutex.
class FileNameWalk : public QObject {
public:
    // A file and the positions in myQueries of the queries it satisfies.
    struct Match {
        MetadataQuery::Found found;
        std::vector<int> queryIndexes;
    };
    // What one query asks of a file.
    struct Wanted {
        // An empty name matches no file; it fills the place of a query that is already gone.
        QByteArray name;
        QStringList types;
    };

    explicit FileNameWalk(QStringList scopes) : myScopes(std::move(scopes)) {}
    ~FileNameWalk() override { end(); }

    const QStringList &scopes() const { return myScopes; }
    bool hasBegun() const { return myHasBegun; }

    // The position returned stays valid for the life of the walk, because slots are cleared but
    // not erased. Queries must be added before begin(), which takes the only copy of their
    // conditions.
    int add(MetadataQuery *query)
    {
        myQueries.emplace_back(query);
        return int(myQueries.size()) - 1;
    }

    // Clears the slot instead of erasing it, so the indexes held by the worker and by pending
    // matches still point to the right queries. When no query is left, this blocks until the
    // worker has exited.
    void remove(MetadataQuery *query)
    {
        for (QPointer<MetadataQuery> &q : myQueries)
            if (q == query)
                q = nullptr;
        if (std::none_of(myQueries.begin(), myQueries.end(), [](const auto &q) { return !q.isNull(); }))
            end();
    }

    // At the turn after the first query joined: the worker starts with the queries' conditions.
    void begin(const std::shared_ptr<FileNameWalk> &self)
    {
        // If every query left before the queued call arrived, the walk has ended and must not
        // start a thread that nobody would wait for.
        if (myHasBegun || myHasEnded)
            return;
        // Set before any notice goes out: a handler that starts another query then gets a new
        // walk, and myQueries does not grow during the loop below.
        myHasBegun = true;
        std::vector<Wanted> wanted;
        // One entry per slot, empty ones included, keeps positions here equal to those in
        // myQueries.
        for (const QPointer<MetadataQuery> &q : myQueries)
            wanted.push_back(q ? Wanted{q->conditions().fileName, q->conditions().typeIdentifiers} : Wanted{});
        // The worker gets only a weak reference. With a strong one it could drop the last
        // reference itself, and the destructor would make the thread join itself.
        std::weak_ptr<FileNameWalk> weak = self;
        myShared = std::make_shared<Shared>();
        std::shared_ptr<Shared> shared = myShared;
        ++gRunningWalks;
        myWorker = std::thread([shared, wanted = std::move(wanted), scopes = myScopes, weak] {
            run(*shared, wanted, scopes, [weak] {
                performOnMainThread([weak] {
                    if (std::shared_ptr<FileNameWalk> walk = weak.lock())
                        walk->deliver();
                });
            });
            --gRunningWalks;
        });
        for (const QPointer<MetadataQuery> &q : myQueries)
            if (q)
                q->walkDidStart();
    }

    // Ends the worker (cancelled unless it finished) and waits for it.
    void end()
    {
        // Can be called repeatedly: a joined thread is no longer joinable, and the flag makes
        // deliver() ignore a call that is still queued.
        myHasEnded = true;
        if (myShared) {
            {
                // Setting the flag under the mutex keeps the worker from missing the wake between
                // testing the flag and going to sleep in its final wait.
                std::lock_guard lock(myShared->mutex);
                myShared->cancelled = true;
            }
            myShared->wake.notify_all();
        }
        if (myWorker.joinable())
            myWorker.join();
    }

private:
    // The mutex guards pending, finished and deliveryQueued. The cancelled flag is atomic as well,
    // so the worker can test it for each entry without locking.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<bool> cancelled{false};
        std::vector<Match> pending;
        bool finished = false;
        bool deliveryQueued = false;
    };
    using Clock = std::chrono::steady_clock;

    void deliver()
    {
        if (!myShared || myHasEnded)
            return;
        std::vector<Match> matches;
        bool finished = false;
        {
            std::lock_guard lock(myShared->mutex);
            // Swapping keeps the lock short, and clearing deliveryQueued lets the worker queue the
            // next call.
            matches.swap(myShared->pending);
            finished = myShared->finished;
            myShared->deliveryQueued = false;
        }
        // Splits the batch by query: two matches with indexes {0} and {0, 2} among three queries
        // give lists of 2, 0 and 1 files.
        std::vector<std::vector<MetadataQuery::Found>> perQuery(myQueries.size());
        for (Match &m : matches)
            for (int i : m.queryIndexes)
                if (i >= 0 && size_t(i) < perQuery.size())
                    perQuery[size_t(i)].push_back(m.found);
        // Joined before any handler runs. The worker has already handed over everything, so it has
        // no more folders to read and the wait is short.
        if (finished)
            end();
        // Queries are taken as pointers first: a handler may stop or destroy any of them.
        const std::vector<QPointer<MetadataQuery>> queries = myQueries;
        // The second test skips a query that an earlier handler stopped, since remove() cleared
        // its slot. The queued lambda holds a strong reference, so the walk itself survives
        // handlers that drop it.
        for (size_t i = 0; i < queries.size(); ++i)
            if (MetadataQuery *q = queries[i]; q && myQueries[i] == q)
                q->takeResults(perQuery[i], finished);
    }

    // The worker: a depth-first walk with one open folder per level.
    static void run(Shared &shared, const std::vector<Wanted> &wanted, const QStringList &scopes, const std::function<void()> &post)
    {
        // Maps a name to the positions of all queries that want it, so one lookup per file serves
        // every query.
        QHash<QByteArray, std::vector<int>> byName;
        for (size_t i = 0; i < wanted.size(); ++i)
            if (!wanted[i].name.isEmpty())
                byName[wanted[i].name].push_back(int(i));
        // Kept across all scopes, so a scope lying inside an earlier one is not read twice.
        std::set<std::pair<dev_t, ino_t>> visited;
        std::vector<Match> local;
        // Dated back by more than the batch interval, so the first match is handed over at once.
        Clock::time_point lastPost = Clock::now() - std::chrono::seconds(1);
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(MetadataQuery::kBatchIntervalSeconds));

        // Moves the local matches into the shared block and queues a delivery unless one is
        // already waiting; that one then picks up these matches too. The final call first waits
        // out the rest of the interval, so the last batch keeps the spacing, but a cancel wakes it
        // early.
        const auto hand = [&](bool finished) {
            std::unique_lock lock(shared.mutex);
            if (finished && !shared.deliveryQueued)
                shared.wake.wait_until(lock, lastPost + interval, [&] { return shared.cancelled.load(); });
            if (shared.cancelled)
                return;
            for (Match &m : local)
                shared.pending.push_back(std::move(m));
            local.clear();
            shared.finished = finished;
            if (!shared.deliveryQueued) {
                shared.deliveryQueued = true;
                lastPost = Clock::now();
                // Released before queuing, so the main thread can take the mutex as soon as the
                // call reaches it.
                lock.unlock();
                post();
            }
        };
        // While a delivery is still waiting, matches stay in the local list, so a busy main thread
        // gets fewer and larger batches. Whatever remains goes out with the final hand(true).
        const auto handIfDue = [&] {
            if (local.empty() || Clock::now() - lastPost < interval)
                return;
            {
                std::lock_guard lock(shared.mutex);
                if (shared.deliveryQueued)
                    return;
            }
            hand(false);
        };

        // An open folder. The path has no trailing slash, and the depth is 0 for the scope itself.
        struct Frame {
            DIR *dir;
            QByteArray path;
            int depth;
        };
        std::vector<Frame> stack;
        // Takes over the descriptor: it is either closed here or given to the DIR, whose closedir
        // closes it. A folder seen before makes insert() report false and is dropped.
        const auto enter = [&](int fd, QByteArray path, int depth) {
            struct stat st {};
            if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !visited.insert({st.st_dev, st.st_ino}).second) {
                close(fd);
                return;
            }
            DIR *dir = fdopendir(fd);
            if (!dir) {
                close(fd);
                return;
            }
            stack.push_back({dir, std::move(path), depth});
        };
        const auto match = [&](const Frame &frame, const char *name) {
            const QByteArray bytes(name);
            const auto it = byName.constFind(bytes);
            if (it == byName.constEnd())
                return;
            const QByteArray path = frame.path + '/' + bytes;
            MetadataQuery::Found found{QFile::decodeName(path), QFile::decodeName(bytes), fileURLFromBytes(path)};
            std::vector<int> indexes;
            for (int i : *it) {
                const QStringList &types = wanted[size_t(i)].types;
                // An empty type list passes, so the name alone is enough. The content is asked
                // about only when the type check by URL has succeeded.
                if (std::all_of(types.begin(), types.end(), [&](const QString &t) { return conformsToUTI(found.url, t) && contentConformsToUTI(found.path, t); }))
                    indexes.push_back(i);
            }
            if (!indexes.empty())
                local.push_back({std::move(found), std::move(indexes)});
        };

        for (const QString &scope : scopes) {
            const QByteArray root = QFile::encodeName(QDir::cleanPath(scope));
            // The scope itself is the caller's choice; everything below it is opened without links.
            const int fd = open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // For "/" the prefix is left empty, so a child becomes "/etc" and not "//etc".
            if (fd >= 0)
                enter(fd, root == "/" ? QByteArray() : root, 0);
            // Reads one entry per turn from the top folder. Entering a child pushes it, so the
            // child is read to its end before its parent continues.
            while (!stack.empty() && !shared.cancelled) {
                Frame &frame = stack.back();
                const dirent *e = readdir(frame.dir);
                if (!e) {
                    closedir(frame.dir);
                    stack.pop_back();
                    continue;
                }
                if (isHidden(e->d_name))
                    continue;
                unsigned char type = e->d_type;
                // Some file systems do not report an entry's type, so it is looked up without
                // following links. Whatever is neither folder nor regular file counts as a link
                // here and is skipped.
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    if (fstatat(dirfd(frame.dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
                }
                if (type == DT_REG) {
                    match(frame, e->d_name);
                    handIfDue();
                } else if (type == DT_DIR && frame.depth < MetadataQuery::kMaxFolderDepth) {
                    // A folder at depth 127 still opens its children, but one at 128 opens none,
                    // so at most 129 folders are open at once, the scope included.
                    const int child = openat(dirfd(frame.dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (child >= 0) {
                        const int depth = frame.depth + 1;
                        // The frame reference must not be used after this call, because the push
                        // may move the stack's storage.
                        enter(child, frame.path + '/' + QByteArray(e->d_name), depth);
                    }
                }
            }
            // Frames remain here only when the walk was cancelled; otherwise the loop has closed
            // them all.
            for (Frame &frame : stack)
                closedir(frame.dir);
            stack.clear();
            if (shared.cancelled)
                return;
        }
        // Sent even without a single match or readable scope, since this is what ends gathering.
        hand(true);
    }

    QStringList myScopes;
    std::vector<QPointer<MetadataQuery>> myQueries;
    std::shared_ptr<Shared> myShared;
    std::thread myWorker;
    bool myHasBegun = false;
    bool myHasEnded = false;
};

namespace {
// Walks that queries of this turn may still join.
std::vector<std::weak_ptr<FileNameWalk>> &openWalks()
{
    // Weak entries keep no walk alive, and main-thread use makes a lock unnecessary.
    static std::vector<std::weak_ptr<FileNameWalk>> walks;
    return walks;
}
} // namespace

MetadataQuery::MetadataQuery(QObject *parent) : Object(parent), myScopes(defaultSearchScopes()) {}

MetadataQuery::~MetadataQuery()
{
    if (myWalk) {
        // Moved into a local, so the query no longer refers to the walk while remove() may wait
        // for the worker.
        std::shared_ptr<FileNameWalk> walk = std::move(myWalk);
        walk->remove(this);
    }
}

QStringList MetadataQuery::defaultSearchScopes()
{
    QStringList scopes{QDir::homePath()};
    const QString user = qEnvironmentVariable("USER");
    // A slash in the name would make the path point below or outside the user's own mount folder.
    if (!user.isEmpty() && !user.contains(QLatin1Char('/')))
        for (const QString &media : {QStringLiteral("/media/"), QStringLiteral("/run/media/")})
            if (QDir(media + user).exists())
                scopes << media + user;
    return scopes;
}

bool MetadataQuery::startQuery()
{
    // myIsStarted is never reset, so a query object runs once; a new search needs a new object.
    if (myIsStarted || myConditions.fileName.isEmpty())
        return false;
    std::vector<std::weak_ptr<FileNameWalk>> &open = openWalks();
    // Forgets walks that are gone or already running, because a running worker cannot take on more
    // conditions.
    open.erase(std::remove_if(open.begin(), open.end(), [](const auto &w) { return w.expired() || w.lock()->hasBegun(); }), open.end());
    // The lists are compared in order, so the same folders in another order get a walk of their
    // own.
    for (const std::weak_ptr<FileNameWalk> &w : open)
        if (std::shared_ptr<FileNameWalk> walk = w.lock(); walk->scopes() == myScopes) {
            myWalk = walk;
            break;
        }
    if (!myWalk) {
        myWalk = std::make_shared<FileNameWalk>(myScopes);
        open.push_back(myWalk);
        std::weak_ptr<FileNameWalk> weak = myWalk;
        // Queued so that other queries started in this turn can still join. Conditions changed
        // before the call runs still count, later changes do not.
        QMetaObject::invokeMethod(myWalk.get(), [weak] {
            if (std::shared_ptr<FileNameWalk> walk = weak.lock())
                walk->begin(walk);
        }, Qt::QueuedConnection);
    }
    myWalk->add(this);
    setFlag(myIsStarted, true, kIsStartedKey);
    setFlag(myIsGathering, true, kIsGatheringKey);
    return true;
}

void MetadataQuery::stopQuery()
{
    if (!myIsStarted || myIsStopped)
        return;
    // Leaves the walk before the flags change, so no batch can follow the notice. After a finished
    // search there is no walk left, and only isStopped changes.
    if (myWalk) {
        std::shared_ptr<FileNameWalk> walk = std::move(myWalk);
        walk->remove(this);
    }
    setFlag(myIsGathering, false, kIsGatheringKey);
    setFlag(myIsStopped, true, kIsStoppedKey);
}

QVariantMap MetadataQuery::resultAtIndex(int index) const
{
    return index >= 0 && index < myResults.size() ? myResults.at(index).toMap() : QVariantMap();
}

int MetadataQuery::runningWalkCount() { return gRunningWalks.load(); }

void MetadataQuery::walkDidStart()
{
    NotificationCenter::defaultCenter().postNotificationName(kMetadataQueryDidStartGatheringNotification, this);
}

void MetadataQuery::takeResults(const std::vector<Found> &found, bool finished)
{
    // Becomes null if a handler destroys the query, and is tested before any member is touched
    // again.
    QPointer<MetadataQuery> self(this);
    if (!found.empty()) {
        willChangeValueForKey(kResultsKey);
        willChangeValueForKey(kResultCountKey);
        for (const Found &f : found) {
            const QVariantMap item{{kMDItemPath, f.path}, {kMDItemFSName, f.name}, {kMetadataItemURLKey, f.url}};
            // True for items that sort before the new file, which lets a binary search find its
            // place: with paths /h/1 and /h/3 under one name, /h/2 goes in at index 1.
            const auto before = [&](const QVariant &v) {
                const QVariantMap m = v.toMap();
                const QString name = m.value(kMDItemFSName).toString();
                return name < f.name || (name == f.name && m.value(kMDItemPath).toString() < f.path);
            };
            myResults.insert(std::partition_point(myResults.begin(), myResults.end(), before), item);
        }
        didChangeValueForKey(kResultCountKey);
        didChangeValueForKey(kResultsKey);
        NotificationCenter::defaultCenter().postNotificationName(kMetadataQueryGatheringProgressNotification, this);
    }
    // A handler of the progress notice may have stopped or destroyed the query.
    if (!finished || !self || myIsStopped)
        return;
    // The walk has already ended here; letting go of it before the notices means that a handler
    // stopping the query has nothing to wait for.
    if (myWalk) {
        myWalk.reset();
    }
    setFlag(myIsGathering, false, kIsGatheringKey);
    NotificationCenter::defaultCenter().postNotificationName(kMetadataQueryDidFinishGatheringNotification, this);
}

void MetadataQuery::setFlag(bool &flag, bool value, const QString &key)
{
    // Observers hear only real changes, so clearing a flag that is already clear is silent.
    if (flag == value)
        return;
    willChangeValueForKey(key);
    flag = value;
    didChangeValueForKey(key);
}

} // namespace tq
