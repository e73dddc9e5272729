#pragma once
// Where an export writes: a private folder beside the destination, made exclusively and locked
// while the export runs, that holds the movie as the component writes it and its flattened copy.
// The destination itself is only ever replaced by renaming a finished, synced movie over it, so
// a failed, stopped or killed export leaves the user's file as it was; a destination the
// document itself reads from is refused. Folders of killed exports are removed at the next
// export into the same folder.
#include "Platform/Base/Error.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tq {

class TQExportDestination {
public:
    // The private folder's name: fixed and short, so that any legal destination name fits beside it.
    static inline const QString kFolderPrefix = QStringLiteral(".scenira-export-");
    // A private folder untouched for this long, and locked by nobody, belongs to no running export.
    static constexpr qint64 kStaleFolderSeconds = 3600;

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
    bool replaceDestinationWith(const QString &path, Error *error = nullptr) const;
    void removeFolder();

    // Removes the folders named `prefix` + six characters in `parent` that are the user's own,
    // locked by no process (flock) and untouched for `staleSeconds`; answers how many went.
    static int removeStaleFolders(const QString &parent, const QString &prefix, qint64 staleSeconds = kStaleFolderSeconds);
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
