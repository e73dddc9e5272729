#pragma once
// What the system tells a process about its machine and user: processor count, unique names
// and the caches folder.
#include <QString>

namespace tq {

// The count the system reports when it cannot tell.
constexpr int kFallbackProcessorCount = 2;

// Processors online; kFallbackProcessorCount when the query fails.
int activeProcessorCount();

// A new UUID in its text form, upper case without braces ("68753A44-4D6F-1226-9C60-0050E4C00067").
QString uuidString();
// A string unique to this process and run: the UUID with the host and process id before it.
QString globallyUniqueString();
// A new file name for a cache folder: a UUID with the extension ("…-0050E4C00067.jp2").
QString uniqueFileName(const QString &extension);

// The user's caches folder ($XDG_CACHE_HOME, else ~/.cache); empty when there is none.
QString userCachesDirectory();
// "<caches folder>/<main bundle identifier>", or the temporary folder when the system names no
// caches folder. Not made on disk.
QString applicationCachesDirectory();

} // namespace tq
