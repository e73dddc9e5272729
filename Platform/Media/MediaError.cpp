/*
 * Builds the errors the media layer reports and picks the code for a source that will not open.
 */
#include "Platform/Media/MediaError.h"

#include <QFile>

namespace tq {

Error mediaError(int16_t code, const QString &description)
{
    return Error(kOSStatusErrorDomain, code, {{kLocalizedDescriptionKey, description}});
}

void setMediaError(Error *out, int16_t code, const QString &description)
{
    if (out)
        *out = mediaError(code, description);
}

[[nodiscard]] int16_t openFailureCode(const MediaSource &source)
{
    // The disk is consulted only for a valid source that is not in memory; others get
    // InvalidMovie.
    return source.isValid() && !source.isInMemory() && !QFile::exists(source.path()) ? ResultCode::FileNotFound
                                                                                      : ResultCode::InvalidMovie;
}

} // namespace tq
