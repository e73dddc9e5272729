/*
 * Keeps one record per image or movie that graphics refer to, with its URL string, its metadata
 * and optionally its bytes, and turns them into a decoded image or an open movie on demand. Stored
 * bytes are tried before the file, which url() looks for at its stored place, then beside the
 * document, then in the resources. Decoded media are cached until the URL string or existing bytes
 * change, or the record turns into a fault. Failures end up in the record's error, which observers
 * see and which keeps a movie from being opened again. The cached state belongs to the main
 * thread.
 */
#include "Classes/model/TQMediaData.h"

#include "Platform/Store/LazyBytes.h"

#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQPosterCache.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/UrlAdditions.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Media/MediaSource.h"
#include "Platform/Media/Movie.h"
#include "Platform/Store/PersistentStoreCoordinator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <algorithm>

namespace tq {

namespace {

const QString kUrlString = QStringLiteral("urlString");
const QString kData = QStringLiteral("data");
const QString kMetadata = QStringLiteral("metadata");
const QString kURLKey = QStringLiteral("url");
const QString kMediaFolderName = QStringLiteral("Media");
const QString kFloatingPointImagesKey = QStringLiteral("FloatingPointImages");
// Same text as the attribute key above, but this one and the next name entries in archives.
// Changing them would leave existing archives unreadable, whatever the attribute is called.
const QString kArchivedURLStringKey = QStringLiteral("urlString");
const QString kArchivedBytesKey = QStringLiteral("mediaData");
// 4 × 1024 × 1024 = 4194304 bytes: both the most that one read asks for and the step by which the
// buffer of a growing file is enlarged.
constexpr qint64 kReadChunkBytes = qint64(4) * 1024 * 1024;

template <typename T>
std::vector<TQGraphic *> graphicsOf(const T *record, const QString &key)
{
    std::vector<TQGraphic *> result;
    for (ManagedObject *o : record->objectsForKey(key))
        if (auto *g = qobject_cast<TQGraphic *>(o))
            result.push_back(g);
    return result;
}

// Runs during static initialisation, so that the keys are known before a record is used. An
// affecting key path makes a change of the listed key count as a change of the derived one:
// setting "urlString" also announces "url", and through it "ciImage" or "qtMovie". A new property
// derived from these attributes needs its entry here, or its observers miss changes.
// "metadataQuery" has a getter only.
const bool registered = [] {
    const QMetaObject *cls = &TQMediaData::staticMetaObject;
    auto md = [](const Object *o) { return static_cast<const TQMediaData *>(o); };
    auto mmd = [](Object *o) { return static_cast<TQMediaData *>(o); };
    Object::registerAccessor(cls, kUrlString, [md](const Object *o) { return QVariant(md(o)->urlString()); },
                             [mmd](Object *o, const QVariant &v) { mmd(o)->setUrlString(v.toString()); });
    Object::registerAccessor(cls, kData, [md](const Object *o) { return QVariant(md(o)->data()); },
                             [mmd](Object *o, const QVariant &v) { mmd(o)->setData(v.toByteArray()); });
    Object::registerAccessor(cls, QStringLiteral("metadataQuery"), [md](const Object *o) { return toVariant(md(o)->metadataQuery()); });
    Object::registerAffectingKeyPaths(cls, QStringLiteral("metadataDict"), {kMetadata});
    Object::registerAffectingKeyPaths(cls, kURLKey, {kUrlString});
    Object::registerAffectingKeyPaths(cls, QStringLiteral("filename"), {kUrlString});
    Object::registerAffectingKeyPaths(&TQImageMediaData::staticMetaObject, QStringLiteral("graphics"), {QStringLiteral("imagesThatReferenceMe")});
    Object::registerAffectingKeyPaths(&TQImageMediaData::staticMetaObject, QStringLiteral("ciImage"),
                                      {kData, kURLKey, QStringLiteral("error"), QStringLiteral("ciFormat")});
    Object::registerAffectingKeyPaths(&TQMovieMediaData::staticMetaObject, QStringLiteral("graphics"), {QStringLiteral("movieClipsThatReferenceMe")});
    Object::registerAffectingKeyPaths(&TQMovieMediaData::staticMetaObject, QStringLiteral("qtMovie"),
                                      {kData, kURLKey, QStringLiteral("error"), kUrlString});
    return true;
}();

// The last path component of a URL string, still percent-escaped; a bare file name is its own.
QString lastEscapedComponent(const QString &urlString)
{
    const QUrl u(urlString);
    const QString path = u.isValid() ? u.path(QUrl::FullyEncoded) : urlString;
    return path.section(QLatin1Char('/'), -1);
}

// A name that stays inside the folder it is joined to, escaped or decoded.
bool isPlainFileName(const QString &escaped, const QString &decoded)
{
    for (const QString &name : {escaped, decoded}) {
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
            || name.contains(QChar(0)))
            return false;
    }
    return true;
}

// A folder of the same name does not count as the media file.
bool fileExists(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile();
}

// Keeps one record per URL string in a context. A failed fetch returns null instead of inserting,
// since the record may exist after all and would then be doubled. Where several match, the last is
// taken. Null also means that there is no context or that the object is not a T.
template <typename T>
T *fetchOrInsert(const QString &entity, const QString &urlString, ManagedObjectContext *context)
{
    if (!context)
        return nullptr;
    FetchRequest request(entity, Predicate::withFormat(QStringLiteral("urlString == %@"), urlString));
    request.includesSubentities = false;
    Error error;
    const std::vector<ManagedObject *> found = context->executeFetchRequest(request, &error);
    if (!error.isNull()) {
        logMessage(error.localizedDescription());
        return nullptr;
    }
    if (!found.empty())
        return qobject_cast<T *>(found.back());
    auto *record = qobject_cast<T *>(context->insertNewObject(entity));
    if (record)
        record->setUrlString(urlString);
    return record;
}

Error readError(const QString &path, const QString &reason)
{
    return Error(kCocoaErrorDomain, 256,
                 {{kLocalizedDescriptionKey, QStringLiteral("The file \"%1\" could not be read: %2").arg(QFileInfo(path).fileName(), reason)},
                  {kFilePathErrorKey, path}});
}

// The whole file, read piece by piece (never mapped: a file cut short meanwhile must not crash)
// into one buffer of the file's size, so that large media are not copied chunk by chunk.
std::optional<QByteArray> readWholeFile(const QString &path, qint64 maxBytes, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = readError(path, file.errorString());
        return std::nullopt;
    }
    const auto tooLarge = [&] {
        *error = readError(path, QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
        return std::nullopt;
    };
    if (file.size() > maxBytes)
        return tooLarge();
    QByteArray bytes(file.size(), Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        // A file that grew meanwhile is read on past its first size, within the cap.
        if (filled == bytes.size()) {
            if (file.atEnd())
                return bytes;
            // The size check before the loop saw only the first size; this one holds the cap for a
            // file that grew while it was read.
            if (bytes.size() >= maxBytes)
                return tooLarge();
            bytes.resize(std::min(maxBytes, bytes.size() + kReadChunkBytes));
        }
        const qint64 n = file.read(bytes.data() + filled, std::min(kReadChunkBytes, bytes.size() - filled));
        if (n < 0) {
            *error = readError(path, file.errorString());
            return std::nullopt;
        }
        // The file ended before its first size was reached. Cutting the buffer to what was read
        // keeps uninitialized bytes out of the result.
        if (n == 0) {
            bytes.truncate(filled);
            return bytes;
        }
        filled += n;
    }
}

} // namespace

PixelFormat tqDefaultImagePixelFormat()
{
    return UserDefaults::standard().boolForKey(kFloatingPointImagesKey) ? PixelFormat::RGBAf : PixelFormat::ARGB8;
}

// ---- TQMediaData ---------------------------------------------------------------------------

TQMediaData::TQMediaData() = default;
TQMediaData::~TQMediaData() = default;

QString TQMediaData::urlString() const
{
    return primitiveValueForKey(kUrlString).toString();
}

void TQMediaData::setUrlString(const QString &urlString)
{
    willChangeValueForKey(kUrlString);
    // A null string is stored as no value, while an empty but non-null one is stored as it is.
    setPrimitiveValueForKey(urlString.isNull() ? QVariant() : QVariant(urlString), kUrlString);
    // The cache and the old error go before the change is announced, so observers that read the
    // media at once get those of the new URL. With the error cleared, url() can report a new one
    // and qtMovie() can open again.
    dropCachedMedia();
    myError = Error();
    didChangeValueForKey(kUrlString);
    postGraphicsChangedURL();
}

QByteArray TQMediaData::data() const
{
    return primitiveValueForKey(kData).toByteArray();
}

void TQMediaData::setData(const QByteArray &data)
{
    setDataValue(data.isEmpty() ? QVariant() : QVariant(data));
}

// Measures the stored value directly instead of going through data(), because fetchDataWhenSaved()
// may have put LazyBytes there.
qint64 TQMediaData::dataSize() const
{
    return binarySize(primitiveValueForKey(kData));
}

void TQMediaData::setDataValue(const QVariant &data)
{
    // Bytes read from the record's own file (a self-contained save) change nothing that was
    // made from it; only bytes that replace other bytes make the image or movie anew.
    const bool replacesBytes = hasData();
    willChangeValueForKey(kData);
    setPrimitiveValueForKey(data, kData);
    if (replacesBytes)
        dropCachedMedia();
    didChangeValueForKey(kData);
}

// Missing bytes, an invalid archive and a root that is not a map all give an empty map.
QVariantMap TQMediaData::metadataDict() const
{
    const QByteArray bytes = primitiveValueForKey(kMetadata).toByteArray();
    if (bytes.isEmpty())
        return {};
    ArchiveDecoder decoder(bytes);
    const QVariant value = decoder.isValid() ? decoder.decodeValue(QStringLiteral("root")) : QVariant();
    return value.toMap();
}

void TQMediaData::setMetadataDict(const QVariantMap &dictionary)
{
    // Stays null for an empty dictionary and also when encoding throws, so a dictionary that
    // cannot be archived removes the metadata stored before.
    QVariant stored;
    if (!dictionary.isEmpty()) {
        try {
            ArchiveEncoder encoder(ArchiveKind::Keyed);
            encoder.encodeValue(dictionary, QStringLiteral("root"));
            stored = encoder.encodedData();
        } catch (const std::exception &e) {
            logMessage(QStringLiteral("Exception %1 when archiving metadata for %2")
                           .arg(QString::fromUtf8(e.what()), QStringList(dictionary.keys()).join(QStringLiteral(", "))));
        }
    }
    willChangeValueForKey(kMetadata);
    setPrimitiveValueForKey(stored, kMetadata);
    didChangeValueForKey(kMetadata);
}

// The order is the search order of url(), where the first hit wins. For a store at /docs/a it is
// /docs/Media, /docs, then the application's resources. The first two are listed only if they
// exist; without a store path only the resources remain.
std::vector<QString> TQMediaData::searchFolders() const
{
    std::vector<QString> folders;
    QString storePath;
    if (ManagedObjectContext *context = managedObjectContext())
        if (PersistentStoreCoordinator *coordinator = context->persistentStoreCoordinator())
            if (PersistentStore *store = coordinator->persistentStore())
                storePath = store->path();
    if (!storePath.isEmpty()) {
        const QString documentFolder = QFileInfo(storePath).absolutePath();
        for (const QString &folder : {documentFolder + QLatin1Char('/') + kMediaFolderName, documentFolder})
            if (QFileInfo(folder).isDir())
                folders.push_back(QDir::cleanPath(folder));
    }
    folders.push_back(QDir::cleanPath(Bundle::main().resourcePath()));
    return folders;
}

QUrl TQMediaData::url()
{
    const QString stored = urlString();
    if (stored.isEmpty())
        return {};
    const QUrl given(stored);
    if (!given.isLocalFile() && !given.scheme().isEmpty())
        return given;   // a network URL: never searched, never opened here
    QUrl fallback = given;
    if (given.isLocalFile() && QFileInfo(given.toLocalFile()).isAbsolute()) {
        fallback = urlByResolvingAliases(given);
        if (fileExists(fallback))
            return fallback;
    }
    const QString escaped = lastEscapedComponent(stored);
    const QString decoded = QUrl::fromPercentEncoding(escaped.toUtf8());
    if (isPlainFileName(escaped, decoded)) {
        for (const QString &folder : searchFolders()) {
            const QUrl candidate = urlByResolvingAliases(QUrl::fromLocalFile(folder + QLatin1Char('/') + decoded));
            if (fileExists(candidate))
                return candidate;
        }
    }
    // An error already held is kept, so repeated calls do not announce a new one each time.
    // Setting it notifies observers of "error", and of "ciImage" or "qtMovie" with it, although
    // the caller only asked for a URL.
    if (myError.isNull()) {
        const QString path = fallback.isLocalFile() ? fallback.toLocalFile() : fallback.toString();
        setError(Error::applicationError(kFileNotFoundErrorCode, {{kLocalizedDescriptionKey, QStringLiteral("File not found")}, {kFilePathErrorKey, path}}));
    }
    return fallback;
}

QString TQMediaData::filename() const
{
    const QString stored = urlString();
    if (stored.isEmpty())
        return {};
    return QUrl::fromPercentEncoding(lastEscapedComponent(stored).toUtf8());
}

// Stores a reference to the file with its size instead of its content, so large media need not be
// held in memory here; fetchData() reads the bytes at once. A URL that is not local leaves the
// record untouched, but a local file that cannot be used removes the bytes stored before.
bool TQMediaData::fetchDataWhenSaved()
{
    const QUrl u = url();
    if (!u.isLocalFile())
        return false;
    const QString path = u.toLocalFile();
    Error error;
    QFile file(path);
    qint64 size = 0;
    if (!file.open(QIODevice::ReadOnly))
        error = readError(path, file.errorString());
    else if (file.size() > kTQMaxMediaDataBytes)
        error = readError(path, QStringLiteral("it is larger than %1 bytes").arg(kTQMaxMediaDataBytes));
    else if (file.size() == 0)
        error = readError(path, QStringLiteral("it is empty"));
    else
        size = file.size();
    // Each failing branch leaves the size at 0, which is why it can stand for failure from here
    // on.
    if (size == 0)
        reportMissingURLString(urlString(), error);
    // On success the error is null, which clears an earlier failure.
    setError(error);
    setDataValue(size > 0 ? QVariant::fromValue(LazyBytes::ofFile(path, size)) : QVariant());
    return size > 0;
}

// Nullopt without any change to the record means the URL is not local. Nullopt after a failed read
// also sets the error and clears the stored bytes.
std::optional<QByteArray> TQMediaData::fetchData()
{
    const QUrl u = url();
    if (!u.isLocalFile())
        return std::nullopt;
    Error error;
    std::optional<QByteArray> bytes = readWholeFile(u.toLocalFile(), kTQMaxMediaDataBytes, &error);
    // An emptied file holds no media: saved as the document's bytes it would leave none.
    if (bytes && bytes->isEmpty()) {
        error = readError(u.toLocalFile(), QStringLiteral("it is empty"));
        bytes.reset();
    }
    if (!bytes)
        reportMissingURLString(urlString(), error);
    setError(error);
    setData(bytes.value_or(QByteArray()));
    return bytes;
}

std::vector<TQMediaData::SearchCondition> TQMediaData::missingFilePredicates() const
{
    std::vector<SearchCondition> conditions;
    conditions.reserve(10);
    const QString name = filename();
    if (!name.isEmpty())
        conditions.push_back({QStringLiteral("kMDItemFSName == %@"), name});
    return conditions;
}

// Gives the unescaped bytes as they are, where filename() reads them as UTF-8. A name in another
// encoding, such as "%E9.jpg", keeps its byte E9 here.
QByteArray TQMediaData::fileSystemName() const
{
    const QString stored = urlString();
    return stored.isEmpty() ? QByteArray() : QByteArray::fromPercentEncoding(lastEscapedComponent(stored).toUtf8());
}

void TQMediaData::setMetadataQuery(std::unique_ptr<MetadataQuery> query)
{
    if (query.get() == myMetadataQuery.get())
        return;
    willChangeValueForKey(QStringLiteral("metadataQuery"));
    // The old query is kept alive across the notification, because observers may still hold on to
    // it until they are told of the change.
    std::unique_ptr<MetadataQuery> old = std::exchange(myMetadataQuery, std::move(query));
    didChangeValueForKey(QStringLiteral("metadataQuery"));
    old.reset();   // stops it, after observers let go of it
}

void TQMediaData::setError(const Error &error)
{
    // Compares identity, not content: a new error with the same text is still announced.
    if (error.isSameObject(myError))
        return;
    willChangeValueForKey(QStringLiteral("error"));
    myError = error;
    didChangeValueForKey(QStringLiteral("error"));
}

// Logs a URL string once per run of the program, whichever record reports it; a later failure with
// another error stays silent too. The lock covers only the set, not the logging.
void TQMediaData::reportMissingURLString(const QString &urlString, const Error &error)
{
    static QMutex mutex;
    static QSet<QString> reported;
    const QString key = urlString.isNull() ? QString(QLatin1String("")) : urlString;
    {
        QMutexLocker lock(&mutex);
        if (reported.contains(key))
            return;
        reported.insert(key);
    }
    logMessage(QStringLiteral("Could not resolve media data at '%1'. Error:%2").arg(key, error.isNull() ? QStringLiteral("(null)") : error.localizedDescription()));
}

// Writes either the URL string or the bytes, not both. A local file that exists, or a network URL,
// is archived by its string even if the record holds bytes. Bytes are written when the local file
// is gone or there is no URL; with neither, nothing is written.
void TQMediaData::encodeReferenceWithCoder(ArchiveEncoder &coder)
{
    const QUrl u = url();
    const QByteArray bytes = data();
    if (u.isLocalFile() && !QFileInfo::exists(u.toLocalFile())) {
        if (!bytes.isEmpty())
            coder.encodeValue(bytes, kArchivedBytesKey);
    } else if (u.isValid() && !u.isEmpty()) {
        coder.encodeValue(urlString(), kArchivedURLStringKey);
    } else if (!bytes.isEmpty()) {
        coder.encodeValue(bytes, kArchivedBytesKey);
    }
}

// Either key may be absent and leaves its field as it was constructed. A value of the wrong type
// fails the decoding instead of being converted, since QVariant would quietly turn a number into
// text.
TQMediaData::ArchivedReference TQMediaData::decodeReference(ArchiveDecoder &coder)
{
    ArchivedReference reference;
    if (coder.containsValueForKey(kArchivedURLStringKey)) {
        const QVariant s = coder.decodeValue(kArchivedURLStringKey);
        if (s.metaType().id() != QMetaType::QString)
            ArchiveDecoder::fail(QStringLiteral("the media URL of an archived graphic is not a text"));
        reference.urlString = s.toString();
    }
    if (coder.containsValueForKey(kArchivedBytesKey)) {
        const QVariant b = coder.decodeValue(kArchivedBytesKey);
        if (b.metaType().id() != QMetaType::QByteArray)
            ArchiveDecoder::fail(QStringLiteral("the media bytes of an archived graphic are not bytes"));
        reference.bytes = b.toByteArray();
    }
    return reference;
}

// Bytes from an archive fill a gap but do not replace what the record already holds.
void TQMediaData::takeBytesIfEmpty(const QByteArray &bytes)
{
    if (!bytes.isEmpty() && !hasData())
        setData(bytes);
}

// graphics() comes from the subclass, which knows the relationship its graphics refer through.
void TQMediaData::postGraphicsChangedURL()
{
    for (TQGraphic *g : graphics())
        g->postAttributedValueChangedForKey(kURLKey);
}

void TQMediaData::willTurnIntoFault()
{
    TQManagedObject::willTurnIntoFault();
    // Cleared directly, without announcing "error".
    myError = Error();
    dropCachedMedia();
    setMetadataQuery(nullptr);
}

void TQMediaData::prepareForDeletion()
{
    TQManagedObject::prepareForDeletion();
    setMetadataQuery(nullptr);
}

// ---- TQImageMediaData ----------------------------------------------------------------------

TQImageMediaData::TQImageMediaData() = default;
TQImageMediaData::~TQImageMediaData()
{
    // The base destructor can no longer reach this class's dropCachedMedia(), so the poster cache
    // is told here.
    TQPosterCache::recordDidChangeMedia(this);
    // The observer's closure holds a bare pointer to this record and must not outlive it.
    NotificationCenter::defaultCenter().removeObserver(&myDefaultsOwner);
}

TQImageMediaData *TQImageMediaData::imageMediaDataWithURLString(const QString &urlString, ManagedObjectContext *context)
{
    return fetchOrInsert<TQImageMediaData>(QStringLiteral("ImageMediaData"), urlString, context);
}

QStringList TQImageMediaData::fileTypes()
{
    return readableImageFileExtensions();
}

std::vector<TQGraphic *> TQImageMediaData::graphics() const
{
    return graphicsOf(this, QStringLiteral("imagesThatReferenceMe"));
}

std::vector<TQMediaData::SearchCondition> TQImageMediaData::missingFilePredicates() const
{
    std::vector<SearchCondition> conditions = TQMediaData::missingFilePredicates();
    // Added only next to a name condition; by itself it would match images of any name.
    if (!conditions.empty())
        conditions.push_back({QStringLiteral("kMDItemContentTypeTree == %@"), QStringLiteral("public.image")});
    return conditions;
}

// Decodes anew on each call. Stored bytes that cannot be read give a null image without trying the
// file, unlike ciImage(), which goes on to the URL.
QImage TQImageMediaData::bitmap()
{
    const QByteArray bytes = data();
    if (!bytes.isEmpty())
        return readImageData(bytes);
    const QUrl u = url();
    if (!u.isLocalFile())
        return {};
    Error error;
    QImage image = readImageFile(u.toLocalFile(), &error);
    if (image.isNull())
        reportMissingURLString(urlString(), this->error().isNull() ? error : this->error());
    return image;
}

// An image that cannot be decoded gets the scale 1 × 1. The 72.009 below arises because 72 dpi is
// 2834.6 dots per metre, held as 2835, and 2835 × 0.0254 is 72.009.
Size TQImageMediaData::defaultImageScale()
{
    const QImage image = bitmap();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return Size(1.0, 1.0);
    // The size in points comes from the density the file's header states: the image's own dots
    // per metre are whole numbers, which turn 72 dpi into 72.009.
    const QByteArray bytes = data();
    // The URL is looked up only when there are no bytes, which spares the search and any error it
    // would set.
    const QUrl u = bytes.isEmpty() ? url() : QUrl();
    const ImageDensity density = !bytes.isEmpty() ? imageDensityOfData(bytes) : imageDensityOfFile(u.toLocalFile());
    return density.pointsPerPixel();
}

Image TQImageMediaData::ciImage()
{
    if (!myCIImage.isNull())
        return myCIImage;
    const QByteArray bytes = data();
    if (!bytes.isEmpty()) {
        const QImage decoded = readImageData(bytes);
        if (!decoded.isNull())
            myCIImage = Image::fromQImage(decoded);
    }
    if (myCIImage.isNull()) {
        const QUrl u = url();
        Error error;
        const QImage decoded = u.isLocalFile() ? readImageFile(u.toLocalFile(), &error) : QImage();
        if (!decoded.isNull()) {
            // Held in the record's pixel format, decoded once.
            const Image image = Image::fromQImage(decoded);
            ImageAccumulator accumulator(image.extent(), myCIFormat);
            // If the image cannot be drawn into the accumulator, the decoded one is kept as it is
            // rather than lost.
            myCIImage = accumulator.isValid() && accumulator.setImage(image) ? accumulator.image() : image;
        }
    }
    // A failure is not cached: the next call tries again, though the log stays quiet for the same
    // URL string.
    if (myCIImage.isNull())
        reportMissingURLString(urlString(), this->error());
    return myCIImage;
}

// Fills the image cache of several records by decoding their stored bytes in parallel. Call it on
// the main thread, before ciImage() is asked. Records without bytes are passed over and left to
// ciImage().
void TQImageMediaData::decodeImagesTogether(const std::vector<TQImageMediaData *> &records)
{
    struct Decoding {
        TQImageMediaData *record;
        QByteArray bytes;
        QImage decoded;
    };
    std::vector<Decoding> decodings;
    for (TQImageMediaData *record : records) {
        if (!record || !record->myCIImage.isNull())
            continue;
        // A record used by several graphics may be listed repeatedly; it is decoded once.
        const bool seen = std::any_of(decodings.begin(), decodings.end(), [&](const Decoding &d) { return d.record == record; });
        if (seen)
            continue;
        // The record's bytes are read here, on the main thread; the threads touch only copies.
        QByteArray bytes = record->data();
        if (!bytes.isEmpty())
            decodings.push_back({record, std::move(bytes), QImage()});
    }
    if (decodings.size() < 2)
        return; // nothing to share out: ciImage() decodes it as before
    // Each thread writes only its own element and the vector no longer grows, so no lock is
    // needed. The records themselves are changed in the loop after it, back on the calling thread.
    parallelFor(int(decodings.size()), 0, [&](int i) { decodings[std::size_t(i)].decoded = readImageData(decodings[std::size_t(i)].bytes); });
    for (const Decoding &d : decodings) {
        // An unreadable image stays undecoded, so that its ciImage() tries the URL and reports it.
        if (!d.decoded.isNull())
            d.record->myCIImage = Image::fromQImage(d.decoded);
    }
}

// Sends no notification for "ciImage"; in the setters that comes from the affecting key paths of
// "urlString" and "data".
void TQImageMediaData::dropCachedMedia()
{
    TQPosterCache::recordDidChangeMedia(this);
    myCIImage = Image();
}

void TQImageMediaData::startObservingDefaults()
{
    myCIFormat = tqDefaultImagePixelFormat();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Removing first leaves a single observer even if the record awakes more than once, for
    // instance when it is fetched again after being a fault.
    center.removeObserver(&myDefaultsOwner);
    center.addObserver(kUserDefaultsDidChangeNotification, nullptr, [this](const Notification &) {
        const PixelFormat format = tqDefaultImagePixelFormat();
        // The notification comes for any changed preference; without this test each would throw
        // the decoded image away.
        if (format == myCIFormat)
            return;
        willChangeValueForKey(QStringLiteral("ciFormat"));
        // Image and format change together between the two calls, so an observer of "ciImage" that
        // reads it afterwards gets one made for the new format.
        myCIImage = Image();
        myCIFormat = format;
        didChangeValueForKey(QStringLiteral("ciFormat"));
    }, &myDefaultsOwner);
}

void TQImageMediaData::awakeFromInsert()
{
    TQMediaData::awakeFromInsert();
    startObservingDefaults();
}

void TQImageMediaData::awakeFromFetch()
{
    TQMediaData::awakeFromFetch();
    startObservingDefaults();
}

void TQImageMediaData::willTurnIntoFault()
{
    // A fault does not follow the preferences; awakeFromFetch() registers it again and picks up
    // the current format.
    NotificationCenter::defaultCenter().removeObserver(&myDefaultsOwner);
    TQMediaData::willTurnIntoFault();
}

// ---- TQMovieMediaData ----------------------------------------------------------------------

TQMovieMediaData::TQMovieMediaData() = default;
TQMovieMediaData::~TQMovieMediaData()
{
    TQPosterCache::recordDidChangeMedia(this);
}

TQMovieMediaData *TQMovieMediaData::movieMediaDataWithURLString(const QString &urlString, ManagedObjectContext *context)
{
    // Exact equality: "*" and "?" are ordinary characters of file names.
    return fetchOrInsert<TQMovieMediaData>(QStringLiteral("MovieMediaData"), urlString, context);
}

QStringList TQMovieMediaData::fileTypes()
{
    return movieFileExtensions();
}

std::vector<TQGraphic *> TQMovieMediaData::graphics() const
{
    return graphicsOf(this, QStringLiteral("movieClipsThatReferenceMe"));
}

// Returns before the movie has loaded; a later failure arrives in movieDidLoad(). While an error
// is set nothing is opened, so a broken file is not tried at each call. A new URL string or a
// successful fetch of the data clears it.
Movie *TQMovieMediaData::qtMovie()
{
    if (myQTMovie || !error().isNull())
        return myQTMovie.get();
    const QByteArray bytes = data();
    // Remembered for movieDidLoad(), which may go on to the file only if these bytes were the
    // source.
    myMovieIsFromStoredBytes = !bytes.isEmpty();
    if (myMovieIsFromStoredBytes)
        myQTMovie = Movie::openAsync(MediaSource::fromBytes(bytes, lastEscapedComponent(urlString())));
    if (myQTMovie)
        connect(myQTMovie.get(), &Movie::didLoad, this, &TQMovieMediaData::movieDidLoad);
    else
        openMovieFromURL();
    if (!myQTMovie) {
        reportMissingURLString(urlString(), error());
        return nullptr;
    }
    return myQTMovie.get();
}

bool TQMovieMediaData::openMovieFromURL()
{
    // Makes the file the last attempt: if this movie fails as well, movieDidLoad() reports it
    // instead of opening it again.
    myMovieIsFromStoredBytes = false;
    const QUrl u = url();
    Error refused;
    const MediaSource source = u.isValid() ? MediaSource::fromUrl(u, &refused) : MediaSource();
    if (source.isValid())
        myQTMovie = Movie::openAsync(source);
    else if (error().isNull() && !refused.isNull())
        setError(refused);
    if (!myQTMovie)
        return false;
    connect(myQTMovie.get(), &Movie::didLoad, this, &TQMovieMediaData::movieDidLoad);
    return true;
}

// The signal comes for success and failure alike; a loaded movie needs nothing more.
void TQMovieMediaData::movieDidLoad()
{
    if (!myQTMovie || myQTMovie->isLoaded())
        return;
    const Error failure = myQTMovie->error();
    logMessage(failure.localizedDescription());
    // The failed movie goes once its own signal has returned.
    willChangeValueForKey(QStringLiteral("qtMovie"));
    // release() empties the pointer at once, which openMovieFromURL() relies on to tell whether it
    // opened a movie. Deleting directly would destroy the object in the middle of its own signal.
    myQTMovie.release()->deleteLater();
    // Stored bytes that do not open give way to the file, where the record names one.
    const bool retried = myMovieIsFromStoredBytes && openMovieFromURL();
    // Announced after the retry, so that observers find the replacement movie if there is one.
    didChangeValueForKey(QStringLiteral("qtMovie"));
    if (retried)
        return;
    setError(failure);
    reportMissingURLString(urlString(), error());
}

void TQMovieMediaData::dropCachedMedia()
{
    TQPosterCache::recordDidChangeMedia(this);
    // Without a movie nothing changes for observers, so none are notified.
    if (!myQTMovie)
        return;
    willChangeValueForKey(QStringLiteral("qtMovie"));
    myQTMovie.reset();
    didChangeValueForKey(QStringLiteral("qtMovie"));
}

} // namespace tq
