/*
 * Builds the image layer's errors under its one domain, either returned directly or stored through
 * an optional pointer by failing callers.
 */
#include "Platform/Imaging/ImagingError.h"

namespace tq {

Error imagingError(int code, const QString &description, const QString &path)
{
    return Error::withDescription(kImagingErrorDomain, code, description, path);
}

bool setImagingError(Error *error, int code, const QString &description, const QString &path)
{
    if (error)
        *error = imagingError(code, description, path);
    return false;
}

} // namespace tq
