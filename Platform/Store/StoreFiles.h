#pragma once
// The files beside a store: how a new version is moved into place, and what a killed save can
// leave behind. Internal to the store layer.
//
// Every store file is written aside, into a side file of its own that each save creates
// exclusively under a unique name ("<path>.new-XXXXXX", or ".<digest of the name>.new-XXXXXX"
// in the same folder where that name and its journal's would pass the folder's longest name;
// never through a link) and holds locked
// while it writes, and renamed over "<path>" only while that name is still the file it made;
// the rename is followed by an fsync of the folder, so that a save that reported success
// survives a power loss. A save or Save As killed midway can leave a side file (and SQLite's
// "-journal" of it); the next open or save of <path> removes those that no living save holds.
//
// A store notes the state of its file (FileState) when it reads or writes it; a save checks
// that the file is still in that state first. When it is not (or the state was taken too soon
// after a change to tell), the store type decides by the content it noted, so that another
// program's save, or a file moved or replaced meanwhile, is refused rather than overwritten or
// merged, while a file only touched or replaced by the same bytes saves as usual.
#include "Platform/Base/Error.h"

#include "Platform/Store/ContentDigest.h"

#include <QIODevice>
#include <QString>
#include <memory>
#include <optional>

namespace tq {

// Which file a name is (device, inode) and which state of it (size, modification and status
// change times), and when that state was taken.
struct FileState {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedNanoseconds = 0;   // of the status: any write, a rename, times put back
    qint64 takenNanoseconds = 0;     // the system's clock when the state was taken; not compared
    bool isSameFile(const FileState &other) const { return device == other.device && inode == other.inode; }
    bool isSameState(const FileState &other) const
    {
        return isSameFile(other) && size == other.size && modifiedNanoseconds == other.modifiedNanoseconds
            && changedNanoseconds == other.changedNanoseconds;
    }
    // A later change could leave the same size and times: the file was changed within a tick
    // of its file system's times before the state was taken (a second where those times are
    // whole seconds). Its content decides then.
    bool isRacy() const;
    // Of the file a name leads to (links followed); none when nothing is there.
    static std::optional<FileState> ofPath(const QString &path);
    static std::optional<FileState> ofDescriptor(int fd);
};

// File times are read as if the file system kept them to this many nanoseconds (0: as it
// keeps them), for tests of a file system with coarse times.
void setFileTimeResolutionForTesting(qint64 nanoseconds);

// The error of a save refused because the file at `path` is `now` (none: nothing is there)
// instead of the file noted: another program changed it (kStoreFileChangedError) or moved or
// replaced it (kStoreFileReplacedError). None when nothing is at `path` any more and
// `goneIsFine` (a store that writes its whole file anew loses nobody's work by making it again).
std::optional<Error> fileChangeError(const QString &path, const std::optional<FileState> &now, const FileState &noted,
                                     bool goneIsFine = false);

// The refusal of a save at `path` when the user may not change it: the file is read-only, or
// the folder that holds the file a link leads to is (a save in place, `checksFile`); the folder
// that holds the name is (a new file). Judged by the permissions, from the mode too, which the
// superuser's open() would ignore. None when the save may go ahead.
std::optional<Error> writeRefusal(const QString &path, bool checksFile = true);

// A side file beside `target`, created exclusively (O_EXCL|O_NOFOLLOW) under a unique name and
// locked while the object lives. Unless moved into place, it is removed when the object goes.
class SideFile {
public:
    SideFile() = default;
    ~SideFile();
    SideFile(const SideFile &) = delete;
    SideFile &operator=(const SideFile &) = delete;

    // Creates the side file of `target` with the mode (the umask applies); `error` names target.
    [[nodiscard]] bool create(const QString &target, Error *error, unsigned mode = 0666);
    QString path() const { return myPath; }
    int descriptor() const { return myFd; }
    // Renames the side file over `target` and syncs the folder, when its name is still the
    // file this object made (a link or another file put there meanwhile is refused).
    [[nodiscard]] bool moveInto(const QString &target, Error *error);

private:
    QString myPath;
    int myFd = -1;
    bool myIsMoved = false;
};

// The refusal of a save that would make SQLite's "-journal" beside the file at `path`, when the
// journal's name does not fit its folder (saying how much shorter the name must be); none
// when it fits.
std::optional<Error> journalNameRefusal(const QString &path);

// Removes what killed saves of the store at `path` left: side files that no living save
// holds, when they are empty or store files; their "-journal" when it is empty, an SQLite
// journal, or the side file is gone. The same for the side files beside it of names that hold
// no file (a first Save As killed). Nothing else.
void removeLeftovers(const QString &path);

// Removes SQLite's journals of the file at `path` ("-journal", "-wal", "-shm"), so that a
// journal left by an earlier crash is never replayed into a new file moved there.
[[nodiscard]] bool removeJournals(const QString &path, Error *error);

// A new store file written through a buffer straight to its descriptor, keeping the system's
// reason for the first failed write (QFile reports a full disk as "Unknown error").
//
// A large file's time is that of its bytes: each full buffer is digested on a thread of its
// own while the next one fills, and the system is asked to start writing it to the disk at
// once, so that the sync at the end waits for little more than the last buffer.
class StoreFileWriter final : public QIODevice {
public:
    StoreFileWriter();
    ~StoreFileWriter() override;

    // Opens the side file made for it (never through a link) and empties it.
    bool create(const QString &path);
    // Writes what is buffered and syncs the file to the disk.
    bool finish();
    // The digest of every byte written (StoreFiles' digest of a file's content), once
    // finish() has succeeded.
    QByteArray digest() const;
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
    class Digester;
    bool writeThrough(const char *data, qint64 length);
    // Writes the buffer out and hands it to the digest; `last` when no more bytes follow.
    bool flushBuffer(bool last);
    int myFd = -1;
    int myErrno = 0;
    qint64 myWritten = 0;
    qint64 myFlushed = 0;   // bytes given to the system
    QByteArray myBuffer;
    std::unique_ptr<Digester> myDigester;   // made when a first full buffer is flushed
    ContentDigest myDigest;                  // of a file that never filled a buffer
};

} // namespace tq
