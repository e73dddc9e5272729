#pragma once
// Errors at the media layer's public interfaces: a tq::Error in the status-code domain whose code
// is the movie layer's result code (ResultCodes.h: -39 at the end of a source, -50 for a bad
// argument, -128 for a cancelled export, -2010 for a movie that cannot be read, ...) and whose
// description is the text naming the file.
#include "Platform/Base/Error.h"
#include "Platform/Media/MediaSource.h"
#include "Platform/Media/ResultCodes.h"

namespace tq {

Error mediaError(int16_t code, const QString &description);
// Sets *out to that error when the caller asked for one.
void setMediaError(Error *out, int16_t code, const QString &description);
// The code of a source that cannot be opened: -43 when its file is not there, else -2010.
[[nodiscard]] int16_t openFailureCode(const MediaSource &source);

} // namespace tq
