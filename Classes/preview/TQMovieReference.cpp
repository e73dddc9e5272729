/*
 * Reads and writes one movie's cache record through its stored keys, and turns the file names kept
 * there into opened mini movies and poster images. The folders come from the cache database
 * reached through the record's context; without one, mini movie and poster stay empty. When a name
 * or the attributes are missing, the accessors may ask the database to generate them and return
 * empty for that call, so the caller has to ask again later. They also clear names that lead to no
 * usable file, so asking for a preview can change the record.
 */
#include "Classes/preview/TQMovieReference.h"

#include "Classes/clipwright/TQClipwrightProtocol.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Platform/Base/Archive.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Log.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq {

using namespace clipwright;

namespace {

// The image of a protected movie, and the poster of a movie with sound and no video.
const QString kProtectedMovieImage = QStringLiteral("drm_movie");
const QString kMusicImage = QStringLiteral("music");
const QString kPngType = QStringLiteral("png");
// Posters are small; anything larger than this is not one of ours.
constexpr qint64 kMaximumPosterBytes = 32 * 1024 * 1024;

// The path of a file the record names in a folder of the cache, or empty when the name is not
// a plain name.
QString pathInFolder(const QString &folder, const QString &name)
{
    // Callers treat an empty path like a missing file, so a name that fails the test is neither
    // opened nor deleted.
    return !folder.isEmpty() && isPlainFileName(name) ? folder + QLatin1Char('/') + name : QString();
}

bool existsAtAll(const QString &path)
{
    // lstat does not follow links, so a link counts as existing even when its target is gone.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Marks the file used now (the size limit deletes the least recently used first). False when it
// is not a regular file of ours.
bool touch(const QString &path)
{
    if (!isRegularFileAtPath(path))
        return false;
    // Null times set both access and modification time to now; a link would have its own times
    // changed, not its target's.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

QImage bundleImage(const QString &name)
{
    const QString path = Bundle::main().pathForResource(name, kPngType);
    return path.isEmpty() ? QImage() : QImage(path);
}

} // namespace

TQMovieCacheDB *TQMovieReference::cache() const
{
    const ManagedObjectContext *context = managedObjectContext();
    return context ? TQMovieCacheDB::cacheOfCoordinator(context->persistentStoreCoordinator()) : nullptr;
}

void TQMovieReference::setMiniMovieFileName(const QString &name)
{
    // An empty name is stored as no value; the getter reads that back as an empty string.
    setValueForKey(name.isEmpty() ? QVariant() : QVariant(name), QStringLiteral("miniMovieFileName"));
}

void TQMovieReference::setPosterImageFileName(const QString &name)
{
    setValueForKey(name.isEmpty() ? QVariant() : QVariant(name), QStringLiteral("posterImageFileName"));
}

void TQMovieReference::takeAttributesFromURL(const QUrl &url)
{
    setURLString(url.toString(QUrl::FullyEncoded));
    // For other URLs, and for files that do not exist, the dates already in the record stay
    // untouched.
    if (!url.isLocalFile())
        return;
    const QFileInfo info(url.toLocalFile());
    if (!info.exists())
        return;
    // Not every file system records a birth time; without one the creation date is cleared.
    const QDateTime birth = info.birthTime();
    setValueForKey(birth.isValid() ? QVariant(birth) : QVariant(), QStringLiteral("creationDate"));
    setValueForKey(info.lastModified(), QStringLiteral("modificationDate"));
}

std::unique_ptr<Movie> TQMovieReference::movie() const
{
    const QString string = urlString();
    if (string.isEmpty())
        return nullptr;
    Error error;
    auto opened = Movie::openUrl(QUrl(string), &error);
    if (!opened)
        logMessage(QStringLiteral("Error %1 when creating movie for %2").arg(error.localizedDescription(), string));
    return opened;
}

std::unique_ptr<Movie> TQMovieReference::miniMovie()
{
    TQMovieCacheDB *db = cache();
    if (!db)
        return nullptr;
    const QString name = miniMovieFileName();
    if (!name.isEmpty()) {
        const QString path = pathInFolder(db->miniMoviesDirPath(), name);
        // Only a bad name or an absent file requests a new mini movie. A regular file whose times
        // cannot be set goes on and is still opened.
        if (path.isEmpty() || (!touch(path) && !existsAtAll(path))) {
            setMiniMovieFileName({});
            db->generateMiniMovieForURLString(urlString());
            return nullptr;
        }
        // A link or folder at the path gets here too and is not opened. Its name is cleared, so
        // the next call takes the path for records without a name.
        auto opened = isRegularFileAtPath(path) ? Movie::openFile(path) : nullptr;
        if (!opened)
            setMiniMovieFileName({});
        return opened;
    }
    const QVariantMap attributes = storedMovieAttributes();
    if (attributes.contains(kLoadErrorAttribute))
        return nullptr;
    // The key must be present: a missing one would also read as false and rule out a movie not
    // examined yet.
    if (attributes.contains(kHasVideoAttribute) && !attributes.value(kHasVideoAttribute).toBool())
        return nullptr;   // sound-only movies get no mini movie
    db->generateMiniMovieForURLString(urlString());
    return nullptr;
}

QImage TQMovieReference::posterImage(TQPosterKind *kind)
{
    if (kind)
        *kind = TQPosterKind::None;
    TQMovieCacheDB *db = cache();
    if (!db)
        return {};
    const QString name = posterImageFileName();
    // This value is a marker in the name field, not a file, so it is tested before any path is
    // built.
    if (name == kProtectedMoviePath) {
        if (kind)
            *kind = TQPosterKind::Protected;
        return bundleImage(kProtectedMovieImage);
    }
    if (!name.isEmpty()) {
        const QString path = pathInFolder(db->posterImagesDirPath(), name);
        if (path.isEmpty() || (!touch(path) && !existsAtAll(path))) {
            setPosterImageFileName({});
            db->generatePosterImageAndAttributesForURLString(urlString());
            return {};
        }
        QFile file(path);
        QImage image;
        // The size is checked before reading, so an oversized file is never loaded into memory.
        if (isRegularFileAtPath(path) && file.size() <= kMaximumPosterBytes && file.open(QIODevice::ReadOnly))
            image = decodeJpeg2000(file.readAll());
        if (image.isNull()) {
            setPosterImageFileName({});
            return {};
        }
        if (kind)
            *kind = TQPosterKind::File;
        return image;
    }
    // No poster file: once the attributes are in, the job has run, and a movie without a poster
    // (sound only, unreadable) is not asked for one again.
    const QVariantMap attributes = storedMovieAttributes();
    if (attributes.isEmpty()) {
        db->generatePosterImageAndAttributesForURLString(urlString());
        return {};
    }
    // Missing keys read as false, so the music image needs a stored true for audio.
    if (attributes.contains(kLoadErrorAttribute) || attributes.value(kHasVideoAttribute).toBool()
        || !attributes.value(kHasAudioAttribute).toBool())
        return {};
    if (kind)
        *kind = TQPosterKind::Music;
    return bundleImage(kMusicImage);
}

QVariantMap TQMovieReference::storedMovieAttributes() const
{
    const QByteArray data = valueForKey(QStringLiteral("movieAttributesData")).toByteArray();
    if (data.isEmpty())
        return {};
    Error error;
    const auto value = valueFromArchivedData(data, &error);
    // Unreadable data gives the same empty map as no data: posterImage() then requests the job
    // again, while movieAttributes() tests the raw bytes and does not.
    if (!value || value->metaType().id() != QMetaType::QVariantMap) {
        logMessage(QStringLiteral("Unreadable movie attributes for %1: %2").arg(urlString(), error.localizedDescription()));
        return {};
    }
    return value->toMap();
}

QVariantMap TQMovieReference::movieAttributes()
{
    if (valueForKey(QStringLiteral("movieAttributesData")).toByteArray().isEmpty()) {
        if (TQMovieCacheDB *db = cache())
            db->generatePosterImageAndAttributesForURLString(urlString());
        return {};
    }
    QVariantMap attributes = storedMovieAttributes();
    if (!attributes.contains(kDurationNumberKey))
        return attributes;
    const qint64 scale = attributes.contains(kTimeScaleAttribute) ? attributes.value(kTimeScaleAttribute).toLongLong() : kFallbackTimeScale;
    // With 2.5 seconds, a stored scale of 600 gives 1500/600; a scale of 0 or beyond 32 bits falls
    // back to 60 and gives 150/60.
    const int32_t timeScale = scale > 0 && scale <= INT32_MAX ? int32_t(scale) : kFallbackTimeScale;
    const double seconds = attributes.value(kDurationNumberKey).toDouble();
    // Part units are dropped, so 1.99 seconds at 60 becomes 119; an infinite or NaN duration
    // becomes 0.
    const double value = std::isfinite(seconds) ? std::trunc(seconds * timeScale) : 0.0;
    attributes.insert(kDurationAttribute, QVariant::fromValue(MediaTime{qint64(value), timeScale}));
    return attributes;
}

void TQMovieReference::setMovieAttributes(const QVariantMap &attributes)
{
    // Clearing the data makes the next movieAttributes() call request it again.
    if (attributes.isEmpty()) {
        setValueForKey(QVariant(), QStringLiteral("movieAttributesData"));
        return;
    }
    QVariantMap stored = attributes;
    // The archive holds plain seconds in place of the MediaTime, which movieAttributes() rebuilds;
    // the time scale survives only if the map carries it separately.
    if (stored.contains(kDurationAttribute)) {
        const MediaTime duration = stored.take(kDurationAttribute).value<MediaTime>();
        stored.insert(kDurationNumberKey, duration.seconds());
    }
    setValueForKey(archivedDataWithValue(stored), QStringLiteral("movieAttributesData"));
}

void TQMovieReference::deleteExternalFiles()
{
    TQMovieCacheDB *db = cache();
    if (!db)
        return;
    const struct { QString name; QString folder; void (TQMovieReference::*clear)(const QString &); } files[] = {
        {miniMovieFileName(), db->miniMoviesDirPath(), &TQMovieReference::setMiniMovieFileName},
        {posterImageFileName(), db->posterImagesDirPath(), &TQMovieReference::setPosterImageFileName},
    };
    for (const auto &file : files) {
        // The protected marker has no file behind it and stays in the record.
        if (file.name.isEmpty() || file.name == kProtectedMoviePath)
            continue;
        const QString path = pathInFolder(file.folder, file.name);
        // Whatever lies at such a path is left alone; only the name is dropped.
        if (path.isEmpty() || !isRegularFileAtPath(path)) {
            (this->*file.clear)({});
            continue;
        }
        // The name is cleared only once the file is gone, so after a failure a later call can
        // still find it.
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            (this->*file.clear)({});
        else
            logMessage(QStringLiteral("Error %1 when deleting %2").arg(QString::fromLocal8Bit(std::strerror(errno)), path));
    }
}

} // namespace tq
