#pragma once
// The sample document: a few seconds of a movie clip with sound dissolving into a picture with
// a sepia effect, a title, an oval that moves, and two chapter markers, saved as a movie
// document of the SQLite store type with its media in a "Media" folder beside it.
#include "Platform/Base/Error.h"

#include <QString>

namespace tq::sample {

inline const QString kSampleDocumentName = QStringLiteral("Sample");
inline const QString kSampleMediaFolderName = QStringLiteral("Media");

// Makes the media and the document in `folder` (created when missing; an earlier sample there
// is replaced) and answers the document's path; empty with the reason on failure.
QString makeSampleDocument(const QString &folder, Error *error);

} // namespace tq::sample
