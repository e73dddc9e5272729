#pragma once
// What the media inspector's table shows of a media record, and how a record is relinked from
// a typed path, a dropped file or a poster. The keys below are registered on the record
// classes (TQRegisterMediaDataInspectorAdditions) so that tables, filters and sorts reach them
// by name; their values change with the keys listed beside them.
//
//   "localizedStatus", "statusColor"  the record's state; with "error" and its query's state
//   "localizedSearchPath"              the file's path as the user sees it; with "url", "urlString"
//   "posterImageURL"                   the file of the poster image; with "url", "urlString"
//   "error"                            the error's description, nil while the media is fine
//
// Relinking (a path, a drop, a poster) takes only local files: absolute paths, and file URLs
// without a host or with "localhost". A movie record takes a file the media layer opens, an
// image record a file whose name and content are a picture's. Anything else changes nothing.
#include "Platform/Kit/DragDestination.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <QUrl>

namespace tq {

class TQMediaData;
class TQMovieCacheDB;

inline const QString kTQFoundStatusFormat = QStringLiteral(" %@ %d");

void TQRegisterMediaDataInspectorAdditions();

QString tqLocalizedStatus(TQMediaData *record);
QColor tqStatusColor(TQMediaData *record);

// For a file: its path (display names are the file names here); otherwise the URL's text with
// its escapes decoded as UTF-8, else the stored URL string. Kept per URL string.
QString tqLocalizedSearchPath(TQMediaData *record);
// An absolute path is a file's path, any other text a URL. False (the system beeps and an alert
// says why) when that is not a local file; then nothing changes. Empty text changes nothing.
bool tqSetLocalizedSearchPath(TQMediaData *record, const QString &text);

// The poster's file: image records their own file; movie records the movie cache's poster
// (asked without decoding it: "DRM" gives the bundle's "drm_movie.png", another plain name that
// file in the cache's "PosterImages"), else the bundle's "music.png" for sound; else none.
// The cache is the shared one unless `cache` names another.
QUrl tqPosterImageURL(TQMediaData *record, TQMovieCacheDB *cache = nullptr);
// Relinks only to what a drop onto the record takes; an equal URL changes nothing.
bool tqSetPosterImageURL(TQMediaData *record, const QUrl &url);

// Relinks the record to `url` (a file URL, aliases resolved), as every way of relinking does:
// its error is cleared and its search, if any, stopped and cleared.
void tqRelinkMediaData(TQMediaData *record, const QUrl &url);

// The local file a text names (an absolute path, a file URL on this host), aliases resolved;
// none for anything else.
QUrl tqLocalFileURLFromText(const QString &text);

// Remembers, per file (path, size and modification time), whether the media layer opens it, so
// that a drag moving over rows asks once.
class TQMovieOpenCheck {
public:
    bool opens(const QUrl &fileURL);

private:
    QHash<QString, bool> myAnswers;
};

// A drop onto the record's row: exactly one local file, of the record's kind. Validation answers
// the generic operation or none; acceptance clears the error and relinks.
unsigned tqMediaInspectorValidateDrop(TQMediaData *record, const DraggingInfo &info, TQMovieOpenCheck &check);
bool tqMediaInspectorAcceptDrop(TQMediaData *record, const DraggingInfo &info, TQMovieOpenCheck &check);

} // namespace tq
