#pragma once
// The notice that a helper process of the previews could not be reached (the frame tools of the
// film strips, the workers of the movie cache): strips, posters and mini movies then stay empty.
// Each service tells it once a run, not once per frame or movie.
#include "Platform/Base/Error.h"

#include <QString>
#include <atomic>

namespace tq {

// Posted on the main thread; the application presents the error (user info
// kPreviewConnectionErrorKey).
inline const QString kPreviewConnectionFailedNotification = QStringLiteral("TQPreviewConnectionFailedNotification");
inline const QString kPreviewConnectionErrorKey = QStringLiteral("error");

// Any thread; posts when `told` was not set yet, and sets it.
void announcePreviewConnectionFailure(const Error &error, std::atomic<bool> &told);

} // namespace tq
