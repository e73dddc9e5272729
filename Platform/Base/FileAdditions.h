#pragma once
// Questions about files asked before they are opened.
#include <QString>

namespace tq {

// Whether the path names a regular file (following symbolic links). Readers ask this before
// opening: opening a FIFO blocks until someone writes to it, and a device never ends.
bool isRegularFile(const QString &path);
// Why a path that is not a regular file cannot be read as one: "file not found", "the path is a
// loop of symbolic links", or "not a regular file"; empty for a regular file.
QString notRegularFileReason(const QString &path);

} // namespace tq
