#pragma once
// The process's temporary folder: made on first use below the system's temporary folder
// ($TMPDIR, else /tmp) as "<bundle identifier>.XXXXXX", created exclusively with mode 0700 so
// that no other user can read, replace or pre-create what the program writes there. Fixed
// file names ("fmmovie_audio_….mp4", "feldmoor_temp.tiff") are used only inside it. The folder
// and what is left in it are removed when the process ends normally.
#include <QString>

namespace tq {

// The folder's absolute path, without a trailing slash. Throws an exception when the folder
// cannot be made (no writable temporary folder), never answers a path that is not private.
QString temporaryDirectory();

// Whether `path` lies inside the temporary folder (not the folder itself).
bool isInTemporaryDirectory(const QString &path);

} // namespace tq
