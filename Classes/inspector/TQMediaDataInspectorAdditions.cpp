/*
 * Computes what a media record shows in the inspector (status text and colour, path, poster file)
 * and changes the file it is linked to. The display values are registered as accessors on the
 * record class, so they can be read by key name once registration has run. Path and poster both go
 * through resolved(), which asks the record for its URL and keeps the outcome in one static map
 * per record. Typed text, a poster URL and a drop each become a URL with aliases resolved, are
 * checked, and then end in the same relinking step.
 */
#include "Classes/inspector/TQMediaDataInspectorAdditions.h"

#include "Classes/model/TQMediaData.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UrlAdditions.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Media/Movie.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <unordered_map>

namespace tq {

namespace {

const QString kErrorKey = QStringLiteral("error");
const QString kStatusKey = QStringLiteral("localizedStatus");
const QString kStatusColorKey = QStringLiteral("statusColor");
const QString kSearchPathKey = QStringLiteral("localizedSearchPath");
const QString kPosterImageURLKey = QStringLiteral("posterImageURL");
const QString kProtectedMoviePosterName = QStringLiteral("DRM");
const QString kProtectedMovieImage = QStringLiteral("drm_movie");
const QString kMusicImage = QStringLiteral("music");
const QString kImageType = QStringLiteral("png");
const QString kHasVideoAttribute = QStringLiteral("QTMovieHasVideoAttribute");
const QString kHasAudioAttribute = QStringLiteral("QTMovieHasAudioAttribute");
// The shown path of each record, with the URL string it was made from: filters and sorts ask
// for it thousands of times a keystroke. An entry goes with its record.
struct ShownPath {
    // The record's stored string when the entry was made. An entry whose string differs from the
    // record's present one is stale and gets replaced.
    QString urlString;
    QUrl url;
    QString shown;
};
// The keys are bare addresses, so an entry left behind by a dead record could answer for a new one
// at the same address; resolved() therefore ties each entry to its record's destruction. The map
// has no lock and must be used from one thread.
std::unordered_map<const QObject *, ShownPath> &shownPaths()
{
    static std::unordered_map<const QObject *, ShownPath> paths;
    return paths;
}

// With the format untranslated and 3 results this gives " Found 3". The leading space parts it
// from the sentence the status puts before it.
QString found(MetadataQuery *query)
{
    return tq_translateString(kTQFoundStatusFormat)
        .replace(QLatin1String("%@"), tq_translateString(QStringLiteral("Found")))
        .replace(QLatin1String("%d"), QString::number(query->resultCount()));
}

QUrl bundleImageURL(const QString &name)
{
    const QString path = Bundle::main().pathForResource(name, kImageType);
    return path.isEmpty() ? QUrl() : urlByResolvingAliases(QUrl::fromLocalFile(path));
}

// Exactly one URL on the drag's pasteboard, and it names a local file.
QUrl droppedFileURL(const Pasteboard &pasteboard)
{
    // Without URL data the drop is refused, whatever the file names say.
    if (pasteboard.availableTypeFromArray({NSURLPboardType, NSFilenamesPboardType}).isEmpty())
        return {};
    const std::optional<QByteArray> list = pasteboard.dataForType(NSURLPboardType);
    if (!list)
        return {};
    int entries = 0;
    for (const QByteArray &line : list->split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith('#'))
            ++entries;
    }
    const QStringList files = pasteboard.filenames();
    // Both counts must be one, so that a drop mixing a file with other URLs is refused too and not
    // cut down to its file.
    if (entries != 1 || files.size() != 1)
        return {};
    return urlByResolvingAliases(QUrl::fromLocalFile(files.first()));
}

// Decides for drops and poster edits alike. An empty URL is not a local file, so callers can pass
// on a failed lookup unchecked; folders fail the isFile() test, and a record that is neither movie
// nor image takes nothing.
bool takesFile(TQMediaData *record, const QUrl &url, TQMovieOpenCheck &check)
{
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile())
        return false;
    if (qobject_cast<TQMovieMediaData *>(record))
        return check.opens(url);
    if (qobject_cast<TQImageMediaData *>(record))
        return conformsToUTI(url, kImageTypeIdentifier) && contentConformsToUTI(url.toLocalFile(), kImageTypeIdentifier);
    return false;
}

} // namespace

// The URL is stored as given, so whatever check a caller wants has to come first. Naming the undo
// step is also left to the caller.
void tqRelinkMediaData(TQMediaData *record, const QUrl &url)
{
    // The old error belongs to the file being left. If it stayed, the status would go on showing
    // it and a filter on "error" would still match the record.
    record->setError(Error());
    record->setUrlString(QString::fromUtf8(url.toEncoded()));
    // The search was for the file the record lost: it is over, and the status says the
    // record's state again.
    record->setMetadataQuery(nullptr);
}

// The static's initializer runs once, however many inspectors call this, so the accessors are not
// registered twice.
void TQRegisterMediaDataInspectorAdditions()
{
    static const bool registered = [] {
        const QMetaObject *cls = &TQMediaData::staticMetaObject;
        // Getters see a const object; finding the file (url()) notes its error on the record.
        auto record = [](const Object *o) { return const_cast<TQMediaData *>(static_cast<const TQMediaData *>(o)); };
        // A null error becomes an invalid variant, which is the nil that a predicate such as
        // "error != nil" tests for.
        Object::registerAccessor(cls, kErrorKey, [](const Object *o) {
            const Error e = static_cast<const TQMediaData *>(o)->error();
            return e.isNull() ? QVariant() : QVariant(e.localizedDescription());
        });
        // The empty setter makes a write to this derived key do nothing; the colour below is
        // treated the same way.
        Object::registerAccessor(cls, kStatusKey, [record](const Object *o) { return QVariant(tqLocalizedStatus(record(o))); },
                                 [](Object *, const QVariant &) {});
        Object::registerAccessor(cls, kStatusColorKey, [record](const Object *o) { return QVariant(tqStatusColor(record(o))); },
                                 [](Object *, const QVariant &) {});
        Object::registerAccessor(cls, kSearchPathKey, [record](const Object *o) { return QVariant(tqLocalizedSearchPath(record(o))); },
                                 [](Object *o, const QVariant &v) { tqSetLocalizedSearchPath(static_cast<TQMediaData *>(o), v.toString()); });
        Object::registerAccessor(cls, kPosterImageURLKey, [record](const Object *o) { return QVariant(tqPosterImageURL(record(o))); },
                                 [](Object *o, const QVariant &v) { tqSetPosterImageURL(static_cast<TQMediaData *>(o), v.toUrl()); });
        // The status depends on the query's state as well as on the error, so the paths reach
        // through the record's query to its own properties.
        const QStringList stateKeys{kErrorKey, QStringLiteral("metadataQuery.isStarted"), QStringLiteral("metadataQuery.isGathering"),
                                    QStringLiteral("metadataQuery.isStopped"), QStringLiteral("metadataQuery.resultCount")};
        Object::registerAffectingKeyPaths(cls, kStatusKey, stateKeys);
        Object::registerAffectingKeyPaths(cls, kStatusColorKey, stateKeys);
        Object::registerAffectingKeyPaths(cls, kSearchPathKey, {QStringLiteral("url"), QStringLiteral("urlString")});
        Object::registerAffectingKeyPaths(cls, kPosterImageURLKey, {QStringLiteral("url"), QStringLiteral("urlString")});
        return true;
    }();
    Q_UNUSED(registered);
}

// A query hides the record's error for as long as the record holds it, even after it has stopped.
// A stopped query with 2 results reads "Stopped searching. Found 2" untranslated; a query in none
// of the three states shows the count alone.
QString tqLocalizedStatus(TQMediaData *record)
{
    if (MetadataQuery *query = record->metadataQuery()) {
        if (query->isStopped())
            return tq_translateString(QStringLiteral("Stopped searching.")) + found(query);
        if (query->isGathering())
            return tq_translateString(QStringLiteral("Searching...")) + found(query);
        if (query->isStarted())
            return tq_translateString(QStringLiteral("Started searching...")) + found(query);
        return found(query);
    }
    if (!record->error().isNull())
        return record->error().localizedDescription();
    return tq_translateString(record->urlString().isEmpty() ? QStringLiteral("Pending") : QStringLiteral("OK"));
}

// Tests in the same order as the status text, with one difference: a query in none of the three
// states falls through to the colour for the error or the URL.
QColor tqStatusColor(TQMediaData *record)
{
    if (MetadataQuery *query = record->metadataQuery()) {
        if (query->isStopped())
            return Qt::black;
        if (query->isGathering())
            return Qt::blue;
        if (query->isStarted())
            return Qt::yellow;
    }
    if (!record->error().isNull())
        return Qt::red;
    return record->urlString().isEmpty() ? QColor(Qt::darkGray) : QColor(Qt::green);
}

namespace {
// The record's file as url() finds it, and its shown path, found once per URL string.
const ShownPath &resolved(TQMediaData *record)
{
    const QString stored = record->urlString();
    auto &paths = shownPaths();
    const auto cached = paths.find(record);
    // A null string is not answered from the map, so such a record is resolved again on each call.
    // For an unchanged string url() is not called, so code that needs a fresh look at the file
    // must call url() itself.
    if (cached != paths.end() && cached->second.urlString == stored && !stored.isNull())
        return cached->second;
    const QUrl url = record->url();
    QString shown;
    if (url.isLocalFile()) {
        shown = QDir::cleanPath(url.toLocalFile());
    } else if (!url.isEmpty()) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.toEncoded());
        // Stateless decoding reports a sequence cut off at the end as an error. The decoding
        // happens in the assignment to the string, so hasError() has to come after it. "%C3%A9" is
        // shown as "é", while "%FF" is not UTF-8 and leaves the stored string.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        shown = utf8(bytes);
        if (utf8.hasError())
            shown = stored;
    }
    // Connected for the first entry alone, so a record whose URL changes often still has one
    // connection. The record is half destroyed when the signal comes, so its address is used and
    // nothing else.
    if (cached == paths.end())
        QObject::connect(record, &QObject::destroyed, [key = static_cast<const QObject *>(record)] { shownPaths().erase(key); });
    // The reference stays valid when the map grows, but the entry is overwritten at the record's
    // next change and erased with it, so callers copy what they need.
    return paths[record] = ShownPath{stored, url, shown};
}
} // namespace

QString tqLocalizedSearchPath(TQMediaData *record) { return resolved(record).shown; }

QUrl tqLocalFileURLFromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('/')))
        return urlByResolvingAliases(QUrl::fromLocalFile(QDir::cleanPath(trimmed)));
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file") || (!url.host().isEmpty() && url.host() != QLatin1String("localhost")))
        return {};
    // A URL like "file:a.mov" has a relative path and is refused. The result is rebuilt from the
    // path, which drops "localhost", a query and a fragment.
    const QString path = url.path();
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    return urlByResolvingAliases(QUrl::fromLocalFile(QDir::cleanPath(path)));
}

bool tqSetLocalizedSearchPath(TQMediaData *record, const QString &text)
{
    if (text.isEmpty())
        return false;
    const QUrl url = tqLocalFileURLFromText(text);
    if (url.isEmpty()) {
        // The text is captured by value because this call has returned by the time the alert is
        // built.
        QApplication::beep();
        // Told after the edit has ended: the text goes back to the record's path.
        RunLoop::main().performAfterDelay(nullptr, 0.0, [text] {
            beginAlertSheet(QApplication::activeWindow(), [&text](Alert &alert) {
                alert.setStyle(Alert::Style::Warning);
                alert.setMessageText(tq_translateString(QStringLiteral("\"%1\" is not a file on this computer.")).arg(text));
                alert.setInformativeText(tq_translateString(QStringLiteral("Media can be linked only to local files: type the file's path, starting with \"/\", or its file URL.")));
            });
        });
        return false;
    }
    tqRelinkMediaData(record, url);
    return true;
}

QUrl tqPosterImageURL(TQMediaData *record, TQMovieCacheDB *cache)
{
    if (qobject_cast<TQImageMediaData *>(record))
        return resolved(record).url;
    if (!qobject_cast<TQMovieMediaData *>(record))
        return {};
    const QUrl url = resolved(record).url;
    if (url.isEmpty())
        return {};
    TQMovieCacheDB &movieCache = cache ? *cache : TQMovieCacheDB::sharedMovieCacheDB();
    if (TQMovieReference *reference = movieCache.movieReferenceWithURL(url)) {
        const QString name = reference->posterImageFileName();
        if (name == kProtectedMoviePosterName)
            return bundleImageURL(kProtectedMovieImage);
        if (!name.isEmpty()) {
            const QString folder = movieCache.posterImagesDirPath();   // none when refused
            // A name that is not plain could lead out of the posters folder, so it gives no poster
            // at all; the sound image is not tried then.
            return isPlainFileName(name) && !folder.isEmpty() ? urlByResolvingAliases(QUrl::fromLocalFile(folder + QLatin1Char('/') + name))
                                                              : QUrl();
        }
        const QVariantMap attributes = reference->storedMovieAttributes();
        // The stored attributes must say outright that there is no video. If that key is absent,
        // the file's type decides below.
        if (attributes.contains(kHasVideoAttribute) && !attributes.value(kHasVideoAttribute).toBool()
            && attributes.value(kHasAudioAttribute).toBool())
            return bundleImageURL(kMusicImage);
    }
    if (conformsToUTI(url, kAudioTypeIdentifier))
        return bundleImageURL(kMusicImage);
    return {};
}

bool tqSetPosterImageURL(TQMediaData *record, const QUrl &url)
{
    // Writing back the shown value must not relink: for a movie it may be the cached poster
    // picture and not the movie itself.
    if (url == tqPosterImageURL(record))
        return false;
    TQMovieOpenCheck check;
    const QUrl file = url.isLocalFile() ? urlByResolvingAliases(url) : QUrl();
    if (!takesFile(record, file, check)) {
        QApplication::beep();
        return false;
    }
    tqRelinkMediaData(record, file);
    return true;
}

bool TQMovieOpenCheck::opens(const QUrl &fileURL)
{
    const QFileInfo info(fileURL.toLocalFile());
    // Size and modification time are part of the key, so a file rewritten under the same path is
    // asked about again. Refusals are remembered as well as successes.
    const QString key = QStringLiteral("%1\n%2\n%3").arg(info.absoluteFilePath()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
    const auto it = myAnswers.constFind(key);
    if (it != myAnswers.constEnd())
        return *it;
    const bool opens = Movie::openUrl(fileURL) != nullptr;
    myAnswers.insert(key, opens);
    return opens;
}

unsigned tqMediaInspectorValidateDrop(TQMediaData *record, const DraggingInfo &info, TQMovieOpenCheck &check)
{
    return takesFile(record, droppedFileURL(info.draggingPasteboard()), check) ? unsigned(kDragOperationGeneric) : unsigned(kDragOperationNone);
}

// Checks the drop afresh and does not rely on an earlier validation. With the same check object an
// unchanged movie file is answered from memory.
bool tqMediaInspectorAcceptDrop(TQMediaData *record, const DraggingInfo &info, TQMovieOpenCheck &check)
{
    const QUrl url = droppedFileURL(info.draggingPasteboard());
    if (!takesFile(record, url, check))
        return false;
    tqRelinkMediaData(record, url);
    return true;
}

} // namespace tq
