#pragma once
// Notices a movie document posts around replacing its object graph (a save that rewrites the
// store, a revert), with the document as the object and no user info, on the main thread.
// Whoever holds model objects (the canvas, selections, controllers, delayed work) lets go of
// them on the first and fetches the scene again from the document on the second.
#include <QString>

namespace tq {

inline const QString kTQDocumentWillResetNotification = QStringLiteral("TQDocumentWillReset");
inline const QString kTQDocumentDidResetNotification = QStringLiteral("TQDocumentDidReset");

} // namespace tq
