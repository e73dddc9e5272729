#pragma once
// A record of the movie cache (entity "MovieReference"): what the cache knows of one movie,
// keyed by its absolute URL string. File names are plain names inside the cache's folders.
#include "Platform/Media/Movie.h"
#include "Platform/Store/ManagedObject.h"

#include <QDateTime>
#include <QImage>
#include <QUrl>
#include <QVariantMap>
#include <memory>

namespace tq {

class TQMovieCacheDB;

// Attributes of the movie as stored: the duration in seconds under this key.
inline const QString kDurationNumberKey = QStringLiteral("durationNumber");
// The time scale read back when the attributes hold none.
constexpr int kFallbackTimeScale = 60;

// What a poster is when the record has no poster file of its own.
enum class TQPosterKind { None, File, Protected, Music };

class TQMovieReference : public ManagedObject {
public:
    QString urlString() const { return valueForKey(QStringLiteral("urlString")).toString(); }
    void setURLString(const QString &string) { setValueForKey(string, QStringLiteral("urlString")); }
    QDateTime creationDate() const { return valueForKey(QStringLiteral("creationDate")).toDateTime(); }
    QDateTime modificationDate() const { return valueForKey(QStringLiteral("modificationDate")).toDateTime(); }
    QString miniMovieFileName() const { return valueForKey(QStringLiteral("miniMovieFileName")).toString(); }
    void setMiniMovieFileName(const QString &name);
    QString posterImageFileName() const { return valueForKey(QStringLiteral("posterImageFileName")).toString(); }
    void setPosterImageFileName(const QString &name);

    // Fills a new record: the URL string and, for a file URL, the file's dates (none when its
    // attributes cannot be read).
    void takeAttributesFromURL(const QUrl &url);

    // The movie itself, newly opened; null when it does not open.
    std::unique_ptr<Movie> movie() const;
    // The mini movie, opened; null when there is none (one is requested when it is missing).
    std::unique_ptr<Movie> miniMovie();
    // The poster; null when there is none yet (requested) or the movie has none. `kind` tells
    // the fallbacks apart: the protected-movie image and the "music" image of a sound-only movie.
    QImage posterImage(TQPosterKind *kind = nullptr);

    // The attributes, with kDurationNumberKey and the duration again as a MediaTime; empty
    // (and requested) when none are stored.
    QVariantMap movieAttributes();
    // The attributes as stored, without requesting them.
    QVariantMap storedMovieAttributes() const;
    void setMovieAttributes(const QVariantMap &attributes);

    // Deletes the record's files (only regular files with plain names in the cache's folders).
    void deleteExternalFiles();

    TQMovieCacheDB *cache() const;
};

} // namespace tq
