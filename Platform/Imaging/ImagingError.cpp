#include "Platform/Imaging/ImagingError.h"

namespace tq {

Error imagingError(int code, const QString &description, const QString &path)
{
    QVariantMap info{{kLocalizedDescriptionKey, description}};
    if (!path.isEmpty())
        info.insert(kFilePathErrorKey, path);
    return Error(kImagingErrorDomain, code, info);
}

bool setImagingError(Error *error, int code, const QString &description, const QString &path)
{
    if (error)
        *error = imagingError(code, description, path);
    return false;
}

} // namespace tq
