#pragma once
// Errors of the image layer: one domain, a code saying what kind of failure it was, and a
// description that names the file where there is one.
#include "Platform/Base/Error.h"

namespace tq {

inline const QString kImagingErrorDomain = QStringLiteral("org.scenira.ImagingErrorDomain");
enum ImagingErrorCode {
    kImagingFileError = 1,        // a file that cannot be opened, read or written
    kImagingDataCorruptError = 2, // damaged, truncated or malformed image data
    kImagingTooLargeError = 3,    // beyond the decode limits or the pixel budget
    kImagingUnsupportedError = 4, // a kind of image the readers and writers do not handle
    kImagingRenderError = 5,      // a render that failed inside the engine
};

Error imagingError(int code, const QString &description, const QString &path = {});
// Sets *error when error is given; returns false, so that a failing path can `return fail(...)`.
bool setImagingError(Error *error, int code, const QString &description, const QString &path = {});

} // namespace tq
