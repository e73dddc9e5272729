#pragma once
// Where an export writes: a private folder beside the destination, made exclusively and locked
// while the export runs, that holds the movie as the component writes it and its flattened copy.
// The destination itself is only ever replaced by renaming a finished, synced movie over it, so
// a failed, stopped or killed export leaves the user's file as it was (a stopped one puts its
// movie so far only where no file stood); a destination the
// document itself reads from is refused, and so is one that another export is writing (its
// folder, still locked, names it). Folders of killed exports, which no process holds locked any
// more, are removed at the next export into the same folder.
//
// Exports into one folder make, look over and clean up their private folders under a lock on
// that folder, so that each folder is locked by its export from the moment it exists and two
// exports that start together never both take one destination.
#include "Platform/Base/Error.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tq {

class TQExportDestination {
public:
    // The private folder's name: fixed and short, so that any legal destination name fits beside it.
    static inline const QString kFolderPrefix = QStringLiteral(".scenira-export-");
    // The file in the private folder that names the destination it is written for.
    static inline const QString kDestinationNoteName = QStringLiteral("destination");
    // Where the lock on the destination's folder cannot be had, a private folder that nobody
    // holds is left alone this long after its last change: the moment between its making and
    // its locking.
    static constexpr qint64 kUnlockedFolderSeconds = 10;
    // The longest wait for the lock on the destination's folder (other exports hold it only
    // while they make or clean up their folders).
    static constexpr int kFolderLockWaitMilliseconds = 5000;

    // Checks the destination (an absolute path of a file in an existing, writable folder, none
    // of `pathsInUse`) and makes the private folder. The files in it take `extension`.
    static std::optional<TQExportDestination> prepare(const QString &destination, const QStringList &pathsInUse,
                                                      const QString &extension, Error *error = nullptr);
    TQExportDestination(TQExportDestination &&other) noexcept;
    TQExportDestination &operator=(TQExportDestination &&other) noexcept;
    TQExportDestination(const TQExportDestination &) = delete;
    TQExportDestination &operator=(const TQExportDestination &) = delete;
    // Removes the private folder and whatever is left in it.
    ~TQExportDestination();

    const QString &destination() const { return myDestination; }
    const QString &folder() const { return myFolder; }
    // The movie as the component writes it, and the copy flattening makes; both in the folder.
    QString writtenPath() const;
    QString flattenedPath() const;

    // Syncs a file of the folder, renames it over the destination in one step and syncs the
    // destination's folder. False (with the error) when the file could not be put in place:
    // the destination is then as it was.
    [[nodiscard]] bool replaceDestinationWith(const QString &path, Error *error = nullptr) const;
    void removeFolder();

    // Removes the folders named `prefix` + six characters in `parent` that are the user's own,
    // locked by no process (flock) and untouched for `unlockedSeconds`; answers how many went.
    // `held` hears of each such folder that a process holds.
    static int removeStaleFolders(const QString &parent, const QString &prefix, qint64 unlockedSeconds,
                                  const std::function<void(const QString &folder)> &held = {});
    // Holds an exclusive lock on the folder for as long as the answered descriptor stays open
    // (-1 when it cannot be locked), so that no clean-up takes it for a stale one.
    static int lockFolder(const QString &folder);

private:
    TQExportDestination(QString destination, QString folder, QString extension, int lock);
    QString myDestination;
    QString myFolder;
    QString myExtension;
    int myLock = -1;
};

} // namespace tq
