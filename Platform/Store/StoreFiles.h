#pragma once
// The files beside a store: how a new version is moved into place, and what a killed save can
// leave behind. Internal to the store layer.
//
// Every store file is written aside, into a side file of its own that each save creates
// exclusively under a unique name ("<path>.new-XXXXXX", never through a link) and holds locked
// while it writes, and renamed over "<path>" only while that name is still the file it made;
// the rename is followed by an fsync of the folder, so that a save that reported success
// survives a power loss. A save or Save As killed midway can leave a side file (and SQLite's
// "-journal" of it); the next open or save of <path> removes those that no living save holds.
//
// A store notes the state of its file (FileState) when it reads or writes it; a save checks
// that the file is still in that state first, so that another program's save, or a file moved
// or replaced meanwhile, is refused rather than overwritten or merged.
#include "Platform/Base/Error.h"

#include <QIODevice>
#include <QString>
#include <optional>

namespace tq {

// Which file a name is (device, inode) and which state of it (size, modification time).
struct FileState {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNanoseconds = 0;
    bool isSameFile(const FileState &other) const { return device == other.device && inode == other.inode; }
    bool operator==(const FileState &other) const = default;
    // Of the file a name leads to (links followed); none when nothing is there.
    static std::optional<FileState> ofPath(const QString &path);
    static std::optional<FileState> ofDescriptor(int fd);
};

// The error of a save refused because the file at `path` is no longer `noted`: another program
// changed it (kStoreFileChangedError) or moved or replaced it (kStoreFileReplacedError). None
// when it is still as noted, or when nothing is at `path` any more and `goneIsFine` (a store
// that writes its whole file anew loses nobody's work by making it again).
std::optional<Error> fileChangeError(const QString &path, const FileState &noted, bool goneIsFine = false);

// A side file beside `target`, created exclusively (O_EXCL|O_NOFOLLOW) under a unique name and
// locked while the object lives. Unless moved into place, it is removed when the object goes.
class SideFile {
public:
    SideFile() = default;
    ~SideFile();
    SideFile(const SideFile &) = delete;
    SideFile &operator=(const SideFile &) = delete;

    // Creates the side file of `target` with the mode (the umask applies); `error` names target.
    bool create(const QString &target, Error *error, unsigned mode = 0666);
    QString path() const { return myPath; }
    int descriptor() const { return myFd; }
    // Renames the side file over `target` and syncs the folder, when its name is still the
    // file this object made (a link or another file put there meanwhile is refused).
    bool moveInto(const QString &target, Error *error);

private:
    QString myPath;
    int myFd = -1;
    bool myIsMoved = false;
};

// Removes what killed saves of the store at `path` left: side files that no living save
// holds, when they are empty or store files; their "-journal" when it is empty, an SQLite
// journal, or the side file is gone. Nothing else.
void removeLeftovers(const QString &path);

// Removes SQLite's journals of the file at `path` ("-journal", "-wal", "-shm"), so that a
// journal left by an earlier crash is never replayed into a new file moved there.
bool removeJournals(const QString &path, Error *error);

// A new store file written through a buffer straight to its descriptor, keeping the system's
// reason for the first failed write (QFile reports a full disk as "Unknown error").
class StoreFileWriter final : public QIODevice {
public:
    StoreFileWriter() = default;
    ~StoreFileWriter() override;

    // Opens the side file made for it (never through a link) and empties it.
    bool create(const QString &path);
    // Writes what is buffered and syncs the file to the disk.
    bool finish();
    // Closes the file, leaving what was written.
    void close() override;
    // The bytes written so far, buffered ones included.
    qint64 written() const { return myWritten; }
    // The system's reason for the first failure.
    QString problem() const;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override;

private:
    bool writeThrough(const char *data, qint64 length);
    bool flushBuffer();
    int myFd = -1;
    int myErrno = 0;
    qint64 myWritten = 0;
    QByteArray myBuffer;
};

} // namespace tq
