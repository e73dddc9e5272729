#include "Platform/Store/StoreFiles.h"

#include "Platform/Base/Log.h"
#include "Platform/Store/Model.h"
#include "Platform/Store/PersistentStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <ctime>
#include <limits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

const QString kAsideSuffix = QStringLiteral(".new");
const QString kJournalSuffix = QStringLiteral("-journal");
// The unique part of a side file's name: "<path>.new-" and this many letters or digits.
constexpr int kSideNameLetters = 6;
constexpr int kSideNameAttempts = 100;
// The first bytes of an SQLite rollback journal.
const QByteArray kJournalMagic = QByteArray::fromHex("d9d505f920a163d7");

QString systemError(int number = errno) { return QString::fromLocal8Bit(std::strerror(number)); }

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

constexpr qint64 kNanosecondsPerSecond = 1000000000;
// The coarsest times of a file system that keeps whole seconds (FAT keeps two).
constexpr qint64 kCoarseTimeTickNanoseconds = 2 * kNanosecondsPerSecond;
// The tick of the clock the kernel stamps files with where they keep nanoseconds (a jiffy at
// 100 Hz), with room to spare.
constexpr qint64 kFineTimeTickNanoseconds = 20000000;

std::atomic<qint64> gTimeResolutionForTesting{0};

qint64 nanosecondsOf(const timespec &t)
{
    const qint64 ns = qint64(t.tv_sec) * kNanosecondsPerSecond + qint64(t.tv_nsec);
    const qint64 resolution = gTimeResolutionForTesting.load();
    return resolution > 0 ? ns - ns % resolution : ns;
}

qint64 clockNanoseconds()
{
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return std::numeric_limits<qint64>::max();   // an unknown time makes every state racy
    return qint64(now.tv_sec) * kNanosecondsPerSecond + qint64(now.tv_nsec);
}

FileState stateOf(const struct stat &st)
{
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), nanosecondsOf(st.st_mtim), nanosecondsOf(st.st_ctim),
            clockNanoseconds()};
}

// Syncs the folder that holds `path`'s name. A folder that cannot be opened, or a file system
// that cannot sync one (EINVAL), leaves the save as durable as that file system makes it.
[[nodiscard]] bool syncFolderOf(const QString &path, Error *error)
{
    const QByteArray folder = encoded(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        logWarning(QStringLiteral("Could not open the folder of %1 to sync it: %2").arg(path, systemError()));
        return true;
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const QString problem = synced ? QString() : systemError();
    ::close(fd);
    if (!synced && error)
        *error = storeError(kStoreIOError, QStringLiteral("Could not make the save of %1 durable: %2").arg(path, problem), path);
    return synced;
}

// A file opened without following a link, to look at or remove; closed when it goes.
struct Opened {
    explicit Opened(const QString &path) : fd(::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {}
    ~Opened()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    bool isRegular() const
    {
        struct stat st;
        return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    }
    qint64 size() const
    {
        struct stat st;
        return fd >= 0 && ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
    }
    QByteArray head(qint64 bytes) const
    {
        QByteArray data(qsizetype(bytes), '\0');
        const ssize_t n = fd >= 0 ? ::pread(fd, data.data(), size_t(bytes), 0) : -1;
        data.resize(n > 0 ? qsizetype(n) : 0);
        return data;
    }
    // No living save holds it.
    bool isAbandoned() const { return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0; }
    // Removes the name when it still is this file.
    void removeAt(const QString &path) const
    {
        struct stat named, mine;
        if (::lstat(encoded(path).constData(), &named) == 0 && ::fstat(fd, &mine) == 0 && named.st_dev == mine.st_dev
            && named.st_ino == mine.st_ino)
            ::unlink(encoded(path).constData());
    }
    int fd;
};

bool isStoreHead(const QByteArray &head)
{
    if (head.startsWith("SQLite format 3"))
        return true;
    const QByteArray start = head.trimmed();
    return (start.startsWith("<?xml") || start.startsWith("<scenira-store")) && head.contains("<scenira-store");
}

// The longest file name the folder that holds `path` takes, in bytes.
qint64 longestNameIn(const QString &path)
{
    constexpr qint64 kUsualLongestName = 255;
    const long longest = ::pathconf(encoded(QFileInfo(path).absolutePath()).constData(), _PC_NAME_MAX);
    return longest > 0 ? qint64(longest) : kUsualLongestName;
}

// A side file of a document whose name leaves no room for the side file's suffix and SQLite's
// journal of it is named by a digest of the document's name instead: "." and this many hex
// digits, then the usual suffix.
constexpr int kShortSideStemDigits = 16;

// The side files' names of `target` start with this: the target itself, or, where its name is
// too long for that, the short stem in the same folder.
QString sideFileStem(const QString &target)
{
    const QFileInfo info(target);
    const qint64 longestSideName = encoded(info.fileName()).size() + kAsideSuffix.size() + 1 + kSideNameLetters + kJournalSuffix.size();
    if (longestSideName <= longestNameIn(target))
        return target;
    const QByteArray digest = QCryptographicHash::hash(encoded(info.fileName()), QCryptographicHash::Sha1).toHex().left(kShortSideStemDigits);
    return info.absolutePath() + QStringLiteral("/.") + QString::fromLatin1(digest);
}

bool isSideName(const QString &name, const QString &documentName)
{
    const QString prefix = documentName + kAsideSuffix;
    if (name == prefix)   // the fixed name earlier versions used
        return true;
    if (name.size() != prefix.size() + 1 + kSideNameLetters || !name.startsWith(prefix) || name[prefix.size()] != QLatin1Char('-'))
        return false;
    for (qsizetype i = prefix.size() + 1; i < name.size(); ++i)
        if (!name[i].isLetterOrNumber() || name[i].unicode() > 127)
            return false;
    return true;
}

} // namespace

std::optional<FileState> FileState::ofPath(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(encoded(path).constData(), &st) != 0)
        return std::nullopt;
    return stateOf(st);
}

std::optional<FileState> FileState::ofDescriptor(int fd)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return stateOf(st);
}

bool FileState::isRacy() const
{
    const qint64 stamped = std::max(modifiedNanoseconds, changedNanoseconds);
    // Times in whole seconds are a file system that keeps no more.
    const bool coarse = modifiedNanoseconds % kNanosecondsPerSecond == 0 && changedNanoseconds % kNanosecondsPerSecond == 0;
    return takenNanoseconds - stamped < (coarse ? kCoarseTimeTickNanoseconds : kFineTimeTickNanoseconds);
}

void setFileTimeResolutionForTesting(qint64 nanoseconds) { gTimeResolutionForTesting.store(std::max<qint64>(nanoseconds, 0)); }

std::optional<Error> fileChangeError(const QString &path, const std::optional<FileState> &now, const FileState &noted, bool goneIsFine)
{
    struct stat named;
    const bool gone = !now && ::lstat(encoded(path).constData(), &named) != 0 && errno == ENOENT;   // not even a link
    if (!now && goneIsFine && gone)
        return std::nullopt;
    if (!now || !now->isSameFile(noted))
        return storeError(kStoreFileReplacedError,
                          QStringLiteral("The file %1 was moved or replaced by another application since it was opened; nothing was saved.").arg(path),
                          path);
    return storeError(kStoreFileChangedError,
                      QStringLiteral("The file %1 was changed by another application since it was opened; nothing was saved.").arg(path), path);
}

namespace {
// Whether the permissions of `st` let this process write it: some write bit at all (the
// superuser passes access() whatever they say), and access() for whose bits apply.
bool isWritable(const QByteArray &path, const struct stat &st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.constData(), W_OK) == 0;
}
} // namespace

std::optional<Error> writeRefusal(const QString &path, bool checksFile)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray file = encoded(path);
    struct stat st;
    if (checksFile && ::stat(file.constData(), &st) == 0 && S_ISREG(st.st_mode) && !isWritable(file, st))
        return storeError(kStoreFileReadOnlyError, QStringLiteral("The file %1 is read-only; nothing was saved.").arg(path), path);
    // The side file of a save in place, and SQLite's journal, are made in the folder of the file
    // a link leads to; a new file replaces the name itself.
    const QString resolved = checksFile ? QFileInfo(path).canonicalFilePath() : QString();
    const QString folderPath = QFileInfo(resolved.isEmpty() ? path : resolved).absolutePath();
    const QByteArray folder = encoded(folderPath);
    if (::stat(folder.constData(), &st) == 0 && !isWritable(folder, st))
        return storeError(kStoreFileReadOnlyError,
                          QStringLiteral("The folder %1 that holds %2 is read-only; nothing was saved.").arg(folderPath, QFileInfo(path).fileName()),
                          path);
    return std::nullopt;
}

// --- SideFile ----------------------------------------------------------------------------------

SideFile::~SideFile()
{
    if (myFd < 0)
        return;
    if (!myIsMoved) {
        Opened self(myPath);
        if (self.fd >= 0)
            self.removeAt(myPath);
    }
    ::close(myFd);
}

bool SideFile::create(const QString &target, Error *error, unsigned mode)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int lastErrno = EEXIST;
    for (int attempt = 0; attempt < kSideNameAttempts && myFd < 0; ++attempt) {
        QString name = sideFileStem(target) + kAsideSuffix + QLatin1Char('-');
        for (int i = 0; i < kSideNameLetters; ++i)
            name += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))]);
        const int fd = ::open(encoded(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
        if (fd < 0) {
            lastErrno = errno;
            if (lastErrno != EEXIST)
                break;
            continue;
        }
        // Held until the side file is in place or gone, so that no other save takes it for a
        // killed save's leftover.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            lastErrno = errno;
            ::unlink(encoded(name).constData());
            ::close(fd);
            break;
        }
        myFd = fd;
        myPath = name;
    }
    if (myFd < 0 && error)
        *error = storeError(kStoreIOError, QStringLiteral("Could not write the store at %1: %2").arg(target, systemError(lastErrno)), target);
    return myFd >= 0;
}

bool SideFile::moveInto(const QString &target, Error *error)
{
    struct stat named, mine;
    if (::lstat(encoded(myPath).constData(), &named) != 0 || ::fstat(myFd, &mine) != 0 || !S_ISREG(named.st_mode)
        || named.st_dev != mine.st_dev || named.st_ino != mine.st_ino) {
        if (error)
            *error = storeError(kStoreIOError,
                                QStringLiteral("Could not move the store into place at %1: its side file %2 was replaced meanwhile").arg(target, myPath),
                                target);
        return false;
    }
    if (std::rename(encoded(myPath).constData(), encoded(target).constData()) != 0) {
        if (error)
            *error = storeError(kStoreIOError, QStringLiteral("Could not move the store into place at %1: %2").arg(target, systemError()), target);
        return false;
    }
    myIsMoved = true;
    // The rename is only durable once the folder that holds the name is; a failing sync is a
    // failed save.
    return syncFolderOf(target, error);
}

std::optional<Error> journalNameRefusal(const QString &path)
{
    const qint64 excess = encoded(QFileInfo(path).fileName() + kJournalSuffix).size() - longestNameIn(path);
    if (excess <= 0)
        return std::nullopt;
    const QString shorter = excess == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(excess);
    return storeError(kStoreIOError,
                      QStringLiteral("The name of %1 leaves no room for the journal that a save of this type writes beside the file "
                                     "(the name and \"%2\"); nothing was saved. Make the name %3 shorter.")
                          .arg(path, kJournalSuffix, shorter),
                      path);
}

namespace {
// The document name a side file's name (journals' "-journal" taken off) belongs to, or empty.
QString documentOfSideName(const QString &name)
{
    if (name.endsWith(kAsideSuffix))   // the fixed name earlier versions used
        return name.chopped(kAsideSuffix.size());
    const qsizetype unique = kAsideSuffix.size() + 1 + kSideNameLetters;
    const QString document = name.size() > unique ? name.chopped(unique) : QString();
    return !document.isEmpty() && isSideName(name, document) ? document : QString();
}
} // namespace

void removeLeftovers(const QString &path)
{
    if (path.isEmpty())
        return;
    const QFileInfo document(path);
    QDir folder = document.absoluteDir();
    const QString name = document.fileName();
    const QStringList entries = folder.entryList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &entry : entries) {
        const bool isJournal = entry.endsWith(kJournalSuffix);
        const QString sideName = isJournal ? entry.chopped(kJournalSuffix.size()) : entry;
        // Compared literally: a name filter would read wildcards in the document's name.
        const QString owner = documentOfSideName(sideName);
        if (owner.isEmpty())
            continue;
        // Another document's side files are its own saves' business, unless no file is at its
        // name: then they can only be what a first Save As left (under a unique name: the fixed
        // one could be a user's file).
        struct stat named;
        if (owner != name
            && (sideName == owner + kAsideSuffix || !(::lstat(encoded(folder.filePath(owner)).constData(), &named) != 0 && errno == ENOENT)))
            continue;
        const QString aside = folder.filePath(sideName);
        if (!isJournal) {
            Opened side(aside);
            if (side.isRegular() && side.isAbandoned() && (side.size() == 0 || isStoreHead(side.head(256))))
                side.removeAt(aside);
            continue;
        }
        // SQLite leaves a journal's header zeroed until it syncs it, so a killed save's journal
        // is known by its name alone once the side file it belonged to is gone.
        const QString journalPath = folder.filePath(entry);
        Opened journal(journalPath);
        if (!journal.isRegular())
            continue;
        Opened side(aside);
        const bool sideGone = side.fd < 0 && errno == ENOENT;
        if (!sideGone && !side.isAbandoned())
            continue;
        if (sideGone || journal.size() == 0 || journal.head(kJournalMagic.size()) == kJournalMagic)
            journal.removeAt(journalPath);
    }
}

[[nodiscard]] bool removeJournals(const QString &path, Error *error)
{
    for (const QString &suffix : {kJournalSuffix, QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString journal = path + suffix;
        if (QFileInfo::exists(journal) && !QFile::remove(journal)) {
            if (error)
                *error = storeError(kStoreIOError, QStringLiteral("Could not remove the old journal %1 before saving").arg(journal), path);
            return false;
        }
    }
    return true;
}

// --- StoreFileWriter ---------------------------------------------------------------------------

namespace {
// Large enough that the system calls and the hand-over to the digest cost nothing next to the
// bytes, small enough to stay in the processor's cache while they are written and digested.
constexpr qint64 kWriterBufferBytes = qint64(4) << 20;
}

// Digests the buffers the writer has written, one at a time, on a thread of its own.
class StoreFileWriter::Digester {
public:
    Digester() : myThread([this] { run(); }) {}
    ~Digester()
    {
        {
            std::lock_guard lock(myMutex);
            myIsStopping = true;
        }
        myChanged.notify_all();
        myThread.join();
    }
    Digester(const Digester &) = delete;
    Digester &operator=(const Digester &) = delete;

    // Takes the bytes of `buffer` to digest after those given before, and leaves in it the
    // buffer digested before (emptied, its room kept), once that one is done.
    void add(QByteArray *buffer)
    {
        std::unique_lock lock(myMutex);
        myChanged.wait(lock, [this] { return !myIsBusy; });
        std::swap(*buffer, myPiece);
        buffer->resize(0);
        myIsBusy = true;
        myChanged.notify_all();
    }
    // The digest of every byte given, once the last of them is digested.
    QByteArray result()
    {
        std::unique_lock lock(myMutex);
        myChanged.wait(lock, [this] { return !myIsBusy; });
        return myDigest.result();
    }

private:
    void run()
    {
        std::unique_lock lock(myMutex);
        for (;;) {
            myChanged.wait(lock, [this] { return myIsBusy || myIsStopping; });
            if (!myIsBusy)
                return;
            // The piece and the digest are this thread's alone while it is busy.
            lock.unlock();
            myDigest.addData(myPiece);
            lock.lock();
            myIsBusy = false;
            myChanged.notify_all();
        }
    }

    std::mutex myMutex;
    std::condition_variable myChanged;
    bool myIsBusy = false;
    bool myIsStopping = false;
    QByteArray myPiece;
    ContentDigest myDigest;
    std::thread myThread;   // last: it starts once the rest is made
};

StoreFileWriter::StoreFileWriter() = default;

StoreFileWriter::~StoreFileWriter() { close(); }

bool StoreFileWriter::create(const QString &path)
{
    myFd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (myFd < 0) {
        myErrno = errno;
        return false;
    }
    myBuffer.reserve(kWriterBufferBytes);
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool StoreFileWriter::writeThrough(const char *data, qint64 length)
{
    while (length > 0 && myErrno == 0) {
        const ssize_t n = ::write(myFd, data, size_t(std::min<qint64>(length, qint64(1) << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            myErrno = n < 0 ? errno : ENOSPC;
            break;
        }
        data += n;
        length -= n;
    }
    return myErrno == 0;
}

bool StoreFileWriter::flushBuffer(bool last)
{
    if (!writeThrough(myBuffer.constData(), myBuffer.size()))
        return false;
    const qint64 size = myBuffer.size();
    if (!last) {
        // Only a hint, which the sync in finish() makes good: the disk starts on these bytes
        // while the next are made.
        (void)::sync_file_range(myFd, myFlushed, size, SYNC_FILE_RANGE_WRITE);
        if (!myDigester)
            myDigester = std::make_unique<Digester>();
    }
    myFlushed += size;
    if (myDigester) {
        myDigester->add(&myBuffer);
        myBuffer.reserve(kWriterBufferBytes);
    } else {
        myDigest.addData(myBuffer);
        myBuffer.resize(0); // keeps its room: clear() would give it back
    }
    return true;
}

qint64 StoreFileWriter::writeData(const char *data, qint64 length)
{
    if (myFd < 0 || myErrno != 0)
        return -1;
    // Every byte goes through the buffer: the digest reads it there after this call returns.
    for (qint64 done = 0; done < length;) {
        const qint64 n = std::min(length - done, kWriterBufferBytes - qint64(myBuffer.size()));
        myBuffer.append(data + done, qsizetype(n));
        done += n;
        if (myBuffer.size() >= kWriterBufferBytes && !flushBuffer(false))
            return -1;
    }
    myWritten += length;
    return length;
}

bool StoreFileWriter::finish()
{
    if (myFd < 0 || !flushBuffer(true))
        return false;
    if (::fsync(myFd) != 0) {
        myErrno = errno;
        return false;
    }
    return true;
}

QByteArray StoreFileWriter::digest() const
{
    return myDigester ? myDigester->result() : myDigest.result();
}

void StoreFileWriter::close()
{
    if (myFd >= 0)
        ::close(myFd);
    myFd = -1;
    myBuffer.clear();
    QIODevice::close();
}

QString StoreFileWriter::problem() const
{
    return QString::fromLocal8Bit(std::strerror(myErrno != 0 ? myErrno : EIO));
}

} // namespace tq
