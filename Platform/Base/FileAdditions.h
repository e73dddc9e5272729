#pragma once
// Questions about files asked before they are opened.
#include <QString>

namespace tq {

// Whether the path names a regular file (following symbolic links). Readers ask this before
// opening: opening a FIFO blocks until someone writes to it, and a device never ends.
bool isRegularFile(const QString &path);

} // namespace tq
