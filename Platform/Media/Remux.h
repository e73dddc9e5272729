#pragma once
// Copying a written movie stream by stream into a new file, without recompressing: the way
// chapters are added after an export. The new file gets the given chapters (and none of the
// source's chapter track); QuickTime and MPEG-4 files get their index at the front, so they
// play while they load. A chapter track covers the whole movie, so readers of the track see the
// first chapter from the movie's start; the chapter list beside it keeps every exact start.
#include "Platform/Media/Chapter.h"
#include "Platform/Media/MediaError.h"

#include <cstdint>
#include <functional>

namespace tq {

// Told the share of the source copied so far (0 to 1) now and then; answering false cancels.
using RemuxProgress = std::function<bool(double fraction)>;

// Writes destination (a different path from source) in the format its extension names. Answers
// 0, -50 for unusable arguments, -43 for a source that cannot be opened, -47 for a destination
// that is busy, -128 when the progress cancelled, or another failure code, with the error
// (carrying the same code) set; a failed write leaves no partial destination behind.
[[nodiscard]] int16_t remuxMovieWithChapters(const QString &source, const QString &destination,
                               const std::vector<Chapter> &chapters, Error *error = nullptr,
                               const RemuxProgress &progress = {});

} // namespace tq
