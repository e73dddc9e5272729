#pragma once
// Where an export writes: a private folder beside the destination, made exclusively, that holds
// the movie as the component writes it and its flattened copy. The destination itself is only
// ever replaced by renaming a finished movie over it, so a failed or stopped export leaves the
// user's file as it was; a destination the document itself reads from is refused.
#include "Platform/Base/Error.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tq {

class TQExportDestination {
public:
    // Checks the destination (an absolute path of a file in an existing, writable folder, none
    // of `pathsInUse`) and makes the private folder. The files in it take the destination's
    // extension, or `defaultExtension` when it has none, so their format is known.
    static std::optional<TQExportDestination> prepare(const QString &destination, const QStringList &pathsInUse,
                                                      const QString &defaultExtension, Error *error = nullptr);
    TQExportDestination(TQExportDestination &&other) noexcept;
    TQExportDestination &operator=(TQExportDestination &&other) noexcept;
    TQExportDestination(const TQExportDestination &) = delete;
    TQExportDestination &operator=(const TQExportDestination &) = delete;
    // Removes the private folder and whatever is left in it.
    ~TQExportDestination();

    const QString &destination() const { return myDestination; }
    const QString &folder() const { return myFolder; }
    // The movie as the component writes it, and the copy flattening makes; both in the folder,
    // with the destination's extension.
    QString writtenPath() const;
    QString flattenedPath() const;

    // Renames a file of the folder over the destination in one step.
    bool replaceDestinationWith(const QString &path, Error *error = nullptr) const;
    void removeFolder();

private:
    TQExportDestination(QString destination, QString folder, QString extension);
    QString myDestination;
    QString myFolder;
    QString myExtension;
};

} // namespace tq
