#include "Classes/model/TQChapterMarker.h"

#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/Remux.h"
#include "Platform/Media/ResultCodes.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <limits>

namespace tq {

namespace {

const QString kTime = QStringLiteral("time");
const QString kName = QStringLiteral("name");
const QString kChapterMarkers = QStringLiteral("chapterMarkers");

// The time scale of chapters when the scene has no usable frame rate (never set, or damaged).
constexpr int32_t kFallbackChapterTimeScale = 600;

TQChapterMarker *marker(Object *o) { return static_cast<TQChapterMarker *>(o); }
const TQChapterMarker *marker(const Object *o) { return static_cast<const TQChapterMarker *>(o); }

// The setter sends its own change notices, so key-value coding goes through it.
const bool registered = [] {
    Object::registerAccessor(&TQChapterMarker::staticMetaObject, kTime,
                             [](const Object *o) { return QVariant(marker(o)->time()); },
                             [](Object *o, const QVariant &v) { marker(o)->setTime(v.toDouble()); }, true);
    return true;
}();

// A marker's time as a place in the movie: inside [0, duration], NaN at the end, and never so
// far that it has no time value in the time scale, so that the integer conversion that follows
// is always defined.
double chapterSeconds(double time, double sceneDuration, int32_t timeScale)
{
    const double latest = double(std::numeric_limits<int64_t>::max() / 2) / timeScale;
    const double end = std::isfinite(sceneDuration) && sceneDuration > 0 ? std::min(sceneDuration, latest) : 0.0;
    if (std::isnan(time) || time > end)
        return end;
    return std::max(0.0, time);
}

} // namespace

// Times a user types one hundredth apart (1.01 after 1.0) are within the tolerance, although
// their binary difference lies a hair above it.
void TQChapterMarker::setTime(double seconds)
{
    // A time that is not finite is no time: documents never hold one.
    if (!std::isfinite(seconds) || !(std::fabs(seconds - time()) > TQTimeLookupTolerance))
        return;
    willChangeValueForKey(kTime);
    setPrimitiveValueForKey(seconds, kTime);
    didChangeValueForKey(kTime);
    NotificationCenter::defaultCenter().postNotificationName(kTQChapterMarkerTimeChangedNotification, this);
}

void TQChapterMarker::setName(const QString &name)
{
    setValueForKey(name.isNull() ? QVariant() : QVariant(name), kName);
}

int TQChapterMarker::compare(const TQChapterMarker *other) const
{
    if (!other || other->time() - time() > TQTimeLookupTolerance)
        return -1;
    if (time() - other->time() > TQTimeLookupTolerance)
        return 1;
    return 0;
}

void TQChapterMarker::setNilValueForKey(const QString &key)
{
    if (key == kTime)
        setTime(0.0);
    else
        ManagedObject::setNilValueForKey(key);
}

bool TQChapterMarker::automaticallyNotifiesObserversForKey(const QString &key) const
{
    return key != kTime && ManagedObject::automaticallyNotifiesObserversForKey(key);
}

// --- the scene's chapter track -----------------------------------------------------------------

int32_t TQScene::chapterTimeScale() const
{
    // Whole frames a second, as the movie's own time runs; a rate below 1 would give no usable
    // time scale at all.
    const double rate = framesPerSecond();
    if (!(rate >= 1.0 && rate <= double(std::numeric_limits<int32_t>::max())))
        return kFallbackChapterTimeScale;
    return int32_t(rate);
}

std::vector<Chapter> TQScene::chapterList() const
{
    struct Entry {
        const TQChapterMarker *marker;
        double seconds;
    };
    const double sceneDuration = duration();
    const int32_t scale = chapterTimeScale();
    std::vector<Entry> entries;
    for (ManagedObject *o : objectsForKey(kChapterMarkers))
        if (const auto *m = qobject_cast<const TQChapterMarker *>(o))
            entries.push_back({m, chapterSeconds(m->time(), sceneDuration, scale)});
    // The exact times order the markers the way compare() does wherever it tells them apart,
    // and (unlike a comparison with a tolerance) always give one consistent order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.seconds < b.seconds; });

    const QLocale locale;
    std::vector<Chapter> chapters;
    chapters.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const QString name = entries[i].marker->name();
        chapters.push_back({name.isEmpty() ? locale.toString(qulonglong(i + 1)) : name,
                            MediaTime{int64_t(entries[i].seconds * scale), scale}});
    }
    return chapters;
}

bool TQScene::addChapterMarkersToMovie(const QString &moviePath, Error *error) const
{
    const std::vector<Chapter> chapters = chapterList();
    if (chapters.empty())
        return false;
    // The movie is copied with its chapters beside itself and then takes the copy's place, so a
    // failure leaves the written movie as it was.
    const QFileInfo movie(moviePath);
    QTemporaryFile copy(movie.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX.%2").arg(movie.completeBaseName(), movie.suffix())));
    if (!copy.open()) {
        setMediaError(error, ResultCode::IOError,
                      QStringLiteral("The chapters cannot be added to “%1”: %2").arg(moviePath, copy.errorString()));
        return true;
    }
    // Kept open: its inode tells whether the name is still the file made here when the copy
    // is renamed over the movie (a link or another file put there meanwhile is never moved).
    struct stat made = {};
    if (::fstat(int(copy.handle()), &made) != 0) {
        setMediaError(error, ResultCode::IOError,
                      QStringLiteral("The chapters cannot be added to “%1”: %2").arg(moviePath, QString::fromLocal8Bit(std::strerror(errno))));
        return true;
    }
    if (remuxMovieWithChapters(movie.absoluteFilePath(), copy.fileName(), chapters, error) != ResultCode::NoError)
        return true;
    struct stat named = {};
    if (::lstat(QFile::encodeName(copy.fileName()).constData(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_dev != made.st_dev
        || named.st_ino != made.st_ino) {
        copy.setAutoRemove(false);   // not ours any more: left alone
        setMediaError(error, ResultCode::IOError,
                      QStringLiteral("The chapters cannot be added to “%1”: its copy %2 was replaced meanwhile").arg(moviePath, copy.fileName()));
        return true;
    }
    copy.close();
    if (std::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(movie.absoluteFilePath()).constData()) != 0) {
        setMediaError(error, ResultCode::IOError,
                      QStringLiteral("The chapters cannot be added to “%1”: %2").arg(moviePath, QString::fromLocal8Bit(std::strerror(errno))));
        return true;
    }
    copy.setAutoRemove(false);   // it is the movie now
    return true;
}

} // namespace tq
