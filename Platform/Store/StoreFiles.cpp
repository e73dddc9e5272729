#include "Platform/Store/StoreFiles.h"

#include "Platform/Base/Log.h"
#include "Platform/Store/Model.h"
#include "Platform/Store/PersistentStore.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tq {

namespace {

const QString kAsideSuffix = QStringLiteral(".new");
const QString kJournalSuffix = QStringLiteral("-journal");
// The first bytes of an SQLite rollback journal.
const QByteArray kJournalMagic = QByteArray::fromHex("d9d505f920a163d7");

QByteArray head(const QString &path, qint64 bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

QString asidePath(const QString &path) { return path + kAsideSuffix; }

void removeLeftovers(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString aside = asidePath(path);
    if (isRegularFile(aside) && (QFileInfo(aside).size() == 0 || !PersistentStore::storeTypeOfFile(aside).isEmpty()))
        QFile::remove(aside);
    // SQLite leaves a journal's header zeroed until it syncs it, so a killed save's journal
    // is known by its name alone once the side file it belonged to is gone.
    const QString journal = aside + kJournalSuffix;
    if (isRegularFile(journal)
        && (!QFileInfo::exists(aside) || QFileInfo(journal).size() == 0 || head(journal, kJournalMagic.size()) == kJournalMagic))
        QFile::remove(journal);
}

bool removeJournals(const QString &path, Error *error)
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

bool moveIntoPlace(const QString &from, const QString &to, Error *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        if (error)
            *error = storeError(kStoreIOError, QStringLiteral("Could not move the store into place at %1: %2").arg(to, systemError()), to);
        return false;
    }
    // The rename is only durable once the folder that holds the name is. A folder that cannot
    // be opened, or a file system that cannot sync one (EINVAL), leaves the save as durable as
    // that file system makes it; a failing sync is a failed save.
    const QByteArray folder = QFile::encodeName(QFileInfo(to).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        logWarning(QStringLiteral("Could not open the folder of %1 to sync it: %2").arg(to, systemError()));
        return true;
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const QString problem = synced ? QString() : systemError();
    ::close(fd);
    if (!synced) {
        if (error)
            *error = storeError(kStoreIOError, QStringLiteral("Could not make the save of %1 durable: %2").arg(to, problem), to);
        return false;
    }
    return true;
}

// --- StoreFileWriter ---------------------------------------------------------------------------

namespace {
constexpr qint64 kWriterBufferBytes = qint64(1) << 20;
}

StoreFileWriter::~StoreFileWriter() { close(); }

bool StoreFileWriter::create(const QString &path)
{
    myFd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

bool StoreFileWriter::flushBuffer()
{
    const bool ok = writeThrough(myBuffer.constData(), myBuffer.size());
    myBuffer.resize(0); // keeps its room: clear() would give it back
    return ok;
}

qint64 StoreFileWriter::writeData(const char *data, qint64 length)
{
    if (myFd < 0 || myErrno != 0)
        return -1;
    myWritten += length;
    if (myBuffer.size() + length <= kWriterBufferBytes) {
        myBuffer.append(data, length);
        return length;
    }
    if (!flushBuffer())
        return -1;
    if (length >= kWriterBufferBytes)
        return writeThrough(data, length) ? length : -1;
    myBuffer.append(data, length);
    return length;
}

bool StoreFileWriter::finish()
{
    if (myFd < 0 || !flushBuffer())
        return false;
    if (::fsync(myFd) != 0) {
        myErrno = errno;
        return false;
    }
    return true;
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
