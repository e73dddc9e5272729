#include "Classes/exporter/TQExportDestination.h"

#include "Platform/Base/Log.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ResultCodes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

namespace {

// mkdtemp's six unique characters.
constexpr int kUniqueCharacters = 6;

QString systemErrorText(int code = errno) { return QString::fromLocal8Bit(std::strerror(code)); }

// The path as the file system resolves it, also for a file that does not exist yet.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : QDir(folder).filePath(info.fileName());
}

// fsync of a file or a folder; 0 or the failure's errno.
int syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return result;
}

// The latest change of a folder or of what it holds directly.
qint64 lastChangeSeconds(const QString &folder)
{
    qint64 latest = QFileInfo(folder).lastModified().toSecsSinceEpoch();
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        latest = std::max(latest, entry.lastModified().toSecsSinceEpoch());
    return latest;
}

// The destination's name as the private folder notes it; empty when unreadable.
QString destinationNoted(const QString &folder)
{
    // A file name is at most this long; a longer note is no note of ours.
    constexpr qint64 kLongestNoteBytes = 4096;
    QFile note(QDir(folder).filePath(TQExportDestination::kDestinationNoteName));
    if (!note.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(note.read(kLongestNoteBytes));
}

// An exclusive lock on a folder for the life of this object, waited for a bounded time.
class FolderLock {
public:
    explicit FolderLock(const QString &folder)
    {
        // How often a held lock is tried again.
        constexpr int kRetryMilliseconds = 10;
        myFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (myFd < 0)
            return;
        for (int waited = 0; ::flock(myFd, LOCK_EX | LOCK_NB) != 0; waited += kRetryMilliseconds) {
            if (errno != EWOULDBLOCK || waited >= TQExportDestination::kFolderLockWaitMilliseconds) {
                logMessage(QStringLiteral("The folder “%1” could not be locked: %2").arg(folder, systemErrorText()));
                ::close(myFd);
                myFd = -1;
                return;
            }
            ::usleep(kRetryMilliseconds * 1000);
        }
    }
    ~FolderLock()
    {
        if (myFd >= 0)
            ::close(myFd);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool isHeld() const { return myFd >= 0; }

private:
    int myFd = -1;
};

} // namespace

TQExportDestination::TQExportDestination(QString destination, QString folder, QString extension, int lock)
    : myDestination(std::move(destination)), myFolder(std::move(folder)), myExtension(std::move(extension)), myLock(lock)
{
}

TQExportDestination::TQExportDestination(TQExportDestination &&other) noexcept
    : myDestination(std::move(other.myDestination)), myFolder(std::exchange(other.myFolder, QString())),
      myExtension(std::move(other.myExtension)), myLock(std::exchange(other.myLock, -1))
{
}

TQExportDestination &TQExportDestination::operator=(TQExportDestination &&other) noexcept
{
    if (this != &other) {
        removeFolder();
        myDestination = std::move(other.myDestination);
        myFolder = std::exchange(other.myFolder, QString());
        myExtension = std::move(other.myExtension);
        myLock = std::exchange(other.myLock, -1);
    }
    return *this;
}

TQExportDestination::~TQExportDestination() { removeFolder(); }

int TQExportDestination::lockFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int TQExportDestination::removeStaleFolders(const QString &parent, const QString &prefix, qint64 unlockedSeconds,
                                            const std::function<void(const QString &)> &held)
{
    int removed = 0;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QStringList names = QDir(parent).entryList({prefix + QStringLiteral("*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (name.size() != prefix.size() + kUniqueCharacters)
            continue;
        const QString path = QDir(parent).filePath(name);
        struct stat status = {};
        // Only real folders of this user: never a link, never somebody else's.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
            continue;
        // A running export holds its folder's lock; a folder changed a moment ago may be one
        // that its export has not locked yet (never taken to look, which would keep it from
        // its own lock).
        const bool young = unlockedSeconds > 0 && now - lastChangeSeconds(path) < unlockedSeconds;
        const int lock = young ? -1 : lockFolder(path);
        if (lock < 0) {
            if (held)
                held(path);
            continue;
        }
        if (QDir(path).removeRecursively())
            ++removed;
        else
            logMessage(QStringLiteral("The folder of an earlier export could not be removed: %1").arg(path));
        ::close(lock);
    }
    return removed;
}

std::optional<TQExportDestination> TQExportDestination::prepare(const QString &destination, const QStringList &pathsInUse,
                                                                const QString &extension, Error *error)
{
    if (destination.isEmpty() || !QDir::isAbsolutePath(destination)) {
        setMediaError(error, ResultCode::ParameterError, QStringLiteral("The movie needs an absolute file path, not “%1”.").arg(destination));
        return std::nullopt;
    }
    const QFileInfo info(destination);
    if (info.isDir()) {
        setMediaError(error, ResultCode::ParameterError, QStringLiteral("“%1” is a folder, not a movie file.").arg(destination));
        return std::nullopt;
    }
    const QString resolved = resolvedPath(destination);
    for (const QString &used : pathsInUse) {
        if (!used.isEmpty() && resolvedPath(used) == resolved) {
            setMediaError(error, ResultCode::ParameterError,
                          QStringLiteral("The movie cannot be written to “%1”: the document itself uses that file.").arg(destination));
            return std::nullopt;
        }
    }
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir()) {
        setMediaError(error, ResultCode::FileNotFound, QStringLiteral("The folder “%1” does not exist.").arg(parent));
        return std::nullopt;
    }
    // Under the folder's lock every private folder that nobody holds is a killed export's, and
    // a folder made here is locked before another export looks.
    const FolderLock parentLock(parent);
    const QString name = info.fileName();
    bool taken = false;
    removeStaleFolders(parent, kFolderPrefix, parentLock.isHeld() ? 0 : kUnlockedFolderSeconds,
                       [&](const QString &folder) { taken = taken || destinationNoted(folder) == name; });
    if (taken) {
        setMediaError(error, ResultCode::FileBusy,
                      QStringLiteral("The movie “%1” is being written by another export.").arg(destination));
        return std::nullopt;
    }
    // mkdtemp makes the folder exclusively with mode 0700: nobody else can have named it.
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(kFolderPrefix + QString(kUniqueCharacters, QLatin1Char('X'))));
    if (!mkdtemp(pattern.data())) {
        setMediaError(error, ResultCode::IOError,
                      QStringLiteral("The movie cannot be written in the folder “%1”: %2").arg(parent, systemErrorText()));
        return std::nullopt;
    }
    const QString folder = QFile::decodeName(pattern);
    TQExportDestination made(QDir::cleanPath(info.absoluteFilePath()), folder, extension, lockFolder(folder));
    if (made.myLock < 0)
        logMessage(QStringLiteral("The export's folder could not be locked: %1").arg(folder));
    QFile note(QDir(folder).filePath(kDestinationNoteName));
    if (!note.open(QIODevice::WriteOnly) || note.write(name.toUtf8()) != name.toUtf8().size() || !note.flush()) {
        setMediaError(error, ResultCode::IOError,
                      QStringLiteral("The movie cannot be written in the folder “%1”: %2").arg(parent, note.errorString()));
        return std::nullopt;   // the folder goes with `made`
    }
    return std::optional<TQExportDestination>(std::move(made));
}

QString TQExportDestination::writtenPath() const { return QDir(myFolder).filePath(QStringLiteral("written.%1").arg(myExtension)); }

QString TQExportDestination::flattenedPath() const
{
    return QDir(myFolder).filePath(QStringLiteral("flattened.%1").arg(myExtension));
}

bool TQExportDestination::replaceDestinationWith(const QString &path, Error *error) const
{
    // The movie's bytes are on the disk before its name is: a crash never leaves a short file
    // under the destination's name.
    if (const int failure = syncPath(path, O_RDONLY)) {
        setMediaError(error, ResultCode::IOError, QStringLiteral("The movie cannot be put at “%1”: %2").arg(myDestination, systemErrorText(failure)));
        return false;
    }
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(myDestination).constData()) != 0) {
        setMediaError(error, ResultCode::IOError, QStringLiteral("The movie cannot be put at “%1”: %2").arg(myDestination, systemErrorText()));
        return false;
    }
    // The rename itself lasts once the folder is synced; the movie is in place either way.
    if (const int failure = syncPath(QFileInfo(myDestination).absolutePath(), O_RDONLY | O_DIRECTORY))
        logWarning(QStringLiteral("The folder of “%1” could not be synced: %2").arg(myDestination, systemErrorText(failure)));
    return true;
}

void TQExportDestination::removeFolder()
{
    if (!myFolder.isEmpty()) {
        // Only the folder this export made, and only what it holds.
        if (!QDir(myFolder).removeRecursively())
            logMessage(QStringLiteral("The export's folder could not be removed: %1").arg(myFolder));
        myFolder.clear();
    }
    if (myLock >= 0)
        ::close(myLock);
    myLock = -1;
}

} // namespace tq
