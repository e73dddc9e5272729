#pragma once
// The files beside a store: how a new version is moved into place, and what a killed save can
// leave behind. Internal to the store layer.
//
// Every store file is written aside, as "<path>.new", and renamed over "<path>"; the rename is
// followed by an fsync of the folder, so that a save that reported success survives a power
// loss. A save or Save As killed midway can leave "<path>.new" (and SQLite's
// "<path>.new-journal"); the next open or save of <path> removes them.
#include "Platform/Base/Error.h"

#include <QIODevice>
#include <QString>

namespace tq {

// Where a store at `path` is written aside.
QString asidePath(const QString &path);

// Removes what a killed save of the store at `path` left: "<path>.new" when it is empty or a
// store file, "<path>.new-journal" when it is empty, an SQLite journal, or "<path>.new" is gone.
// Nothing else.
void removeLeftovers(const QString &path);

// Removes SQLite's journals of the file at `path` ("-journal", "-wal", "-shm"), so that a
// journal left by an earlier crash is never replayed into a new file moved there.
bool removeJournals(const QString &path, Error *error);

// Renames `from` over `to` and syncs the folder; errors name `to`.
bool moveIntoPlace(const QString &from, const QString &to, Error *error);

// A new store file written through a buffer straight to its descriptor, keeping the system's
// reason for the first failed write (QFile reports a full disk as "Unknown error").
class StoreFileWriter final : public QIODevice {
public:
    StoreFileWriter() = default;
    ~StoreFileWriter() override;

    // Creates (or empties) the file.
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
