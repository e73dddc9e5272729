/*
 * Reads and writes typed data on the clipboard, in private mime data and from drops, translating
 * pasteboard types to MIME types and back. Readers start at source(), which picks the data object,
 * and mostly pass through dataForType(), which finds the format and applies the size limit.
 * Writers must declare their types first: the declaration fills a LazyMimeData, and the setters
 * reach it through writable(), which refuses undeclared types. Data may be set right after the
 * declaration or left to a provider, which is called when a reader first asks for a type that has
 * no data yet. A drop has no writable data, so declaring and setting fail on it.
 */
#include "Platform/Kit/Pasteboard.h"

#include "Platform/Base/Log.h"

#include <algorithm>
#include <QClipboard>
#include <QImage>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

namespace tq {

namespace {

const QString kUriListMime = QStringLiteral("text/uri-list");
const QString kPlainTextMime = QStringLiteral("text/plain");

// Refers to the type constant without copying it, so the constant must live as long as the table.
struct TypeEntry {
    const QString &type;
    const char *mime;
};

const std::vector<TypeEntry> &typeTable()
{
    // A MIME type may appear more than once: file names and URLs both travel as text/uri-list. The
    // lookup by type therefore gives one answer, and the lookup by MIME type gives a list.
    static const std::vector<TypeEntry> table = {
        {NSStringPboardType, "text/plain"},
        {NSRTFPboardType, "text/rtf"},
        {NSHTMLPboardType, "text/html"},
        {NSFilenamesPboardType, "text/uri-list"},
        {NSURLPboardType, "text/uri-list"},
        {NSColorPboardType, "application/x-color"},
        {NSTIFFPboardType, "image/tiff"},
        {NSPNGPboardType, "image/png"},
        {NSJPEGPboardType, "image/jpeg"},
        {NSGIFPboardType, "image/gif"},
        {NSBMPPboardType, "image/bmp"},
        {NSJPEG2000PboardType, "image/jp2"},
        {NSPDFPboardType, "application/pdf"},
        {TQFilterNamesPboardType, "application/x-scenira-filter-names"},
        {TQGraphicClipDictionaryPboardType, "application/x-scenira-graphic-clip-dictionary"},
        {TQURIStringPboardType, "application/x-scenira-uri-string"},
        {TQURIsDataPboardType, "application/x-scenira-uris-data"},
        {MusicLibraryPboardType, "application/x-scenira-music-library"},
    };
    return table;
}

// "text/plain;charset=utf-8" is text/plain.
QString baseMime(const QString &mime) { return mime.section(QLatin1Char(';'), 0, 0).trimmed().toLower(); }

QList<QUrl> parseUriList(const QByteArray &data)
{
    QList<QUrl> urls;
    for (const QByteArray &raw : data.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url(QString::fromUtf8(line), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            urls << url;
    }
    return urls;
}

} // namespace

// An empty result means the type is unknown; the declaring methods rely on that to reject it.
QString mimeTypeForPasteboardType(const QString &type)
{
    for (const TypeEntry &e : typeTable())
        if (e.type == type)
            return QString::fromLatin1(e.mime);
    return {};
}

// Parameters are ignored, and text/uri-list gives both the file name type and the URL type.
QStringList pasteboardTypesForMimeType(const QString &mimeType)
{
    const QString base = baseMime(mimeType);
    QStringList types;
    for (const TypeEntry &e : typeTable())
        if (base == QLatin1String(e.mime))
            types << e.type;
    return types;
}

QStringList imagePasteboardTypes() { return {NSTIFFPboardType, NSPNGPboardType, NSJPEGPboardType, NSGIFPboardType, NSBMPPboardType, NSJPEG2000PboardType, NSPDFPboardType}; }

QStringList textPasteboardTypes() { return {NSRTFPboardType, NSHTMLPboardType, NSStringPboardType}; }

// Mime data that offers the declared types before their data exists, and asks the writer's
// provider for the data of a type when a reader first wants it.
class LazyMimeData : public QMimeData {
public:
    // What was promised, as opposed to the data already stored in the base class. It is held
    // through a pointer so that the const retrieveData() can record in asked which types the
    // provider has been called for.
    struct Lazy {
        QStringList declaredTypes;
        Pasteboard::DataProvider provider;
        QSet<QString> asked;
    };

    QStringList declaredTypes() const { return myLazy->declaredTypes; }
    void declare(const QStringList &types, Pasteboard::DataProvider provider, bool replace)
    {
        // Replacing drops the stored data, the old promises, the provider and the record of types
        // asked for. Without it, new types join the old ones, and a new provider, if given, also
        // answers for earlier types that have no data yet.
        if (replace) {
            clear();
            *myLazy = Lazy{};
        }
        for (const QString &t : types)
            if (!myLazy->declaredTypes.contains(t))
                myLazy->declaredTypes << t;
        if (provider)
            myLazy->provider = std::move(provider);
    }

    QStringList formats() const override
    {
        // Stored formats come first, then the promised ones. Two types with the same MIME type add
        // it only once.
        QStringList list = QMimeData::formats();
        for (const QString &t : myLazy->declaredTypes)
            if (const QString mime = mimeTypeForPasteboardType(t); !list.contains(mime))
                list << mime;
        return list;
    }
    bool hasFormat(const QString &mime) const override { return formats().contains(mime); }

protected:
    QVariant retrieveData(const QString &mime, QMetaType type) const override
    {
        // The base class's formats() lists only stored data; the override would include the
        // promises, and the provider would never be called.
        if (!QMimeData::formats().contains(mime) && myLazy->provider) {
            for (const QString &t : myLazy->declaredTypes) {
                if (mimeTypeForPasteboardType(t) != mime || myLazy->asked.contains(t))
                    continue;
                // Marked before the call, so a provider that reads the same type back, or writes
                // nothing, is not called again for it.
                myLazy->asked.insert(t);
                // A pasteboard that writes into this very data without owning it; what the
                // provider sets is then found by the base class below.
                Pasteboard writer(myWriter);
                myLazy->provider(writer, t);
            }
        }
        return QMimeData::retrieveData(mime, type);
    }

private:
    friend class Pasteboard;
    // Providers write through a pasteboard of this data; the data itself, not const, is what
    // they change.
    LazyMimeData *myWriter = this;
    std::shared_ptr<Lazy> myLazy = std::make_shared<Lazy>();
};

// Pasteboards --------------------------------------------------------------------------------

Pasteboard &Pasteboard::generalPasteboard()
{
    static Pasteboard general(true);
    return general;
}

Pasteboard::Pasteboard(bool general) : myIsGeneral(general) {}

// A private pasteboard owns its data until takeMimeData() hands it over.
Pasteboard::Pasteboard() : myOwnedData(std::make_unique<LazyMimeData>()) { myData = myOwnedData.get(); }

Pasteboard::Pasteboard(const QMimeData *dropped) : myDropped(dropped) {}

Pasteboard::Pasteboard(LazyMimeData *writer) : myData(writer) {}

Pasteboard::~Pasteboard() = default;

const QMimeData *Pasteboard::source() const
{
    // Asked anew each time, because another program can replace the clipboard's contents between
    // two calls.
    if (myIsGeneral)
        return QGuiApplication::clipboard()->mimeData();
    if (myData)
        return myData.data();
    return myDropped;
}

bool Pasteboard::declareTypes(const QStringList &types, DataProvider provider)
{
    // All types are checked before anything changes, so a rejected declaration leaves the present
    // contents alone.
    for (const QString &t : types) {
        if (mimeTypeForPasteboardType(t).isEmpty()) {
            logWarning(QStringLiteral("The pasteboard type %1 has no MIME type.").arg(t));
            return false;
        }
    }
    if (myIsGeneral) {
        // The clipboard needs a new object for each declaration, since it takes ownership and
        // discards the one before. myData still points at it, so the setters go on filling data
        // the clipboard already holds.
        auto *data = new LazyMimeData;
        data->declare(types, std::move(provider), true);
        myData = data;
        QGuiApplication::clipboard()->setMimeData(data);   // the clipboard owns it now
        return true;
    }
    if (!myData)
        return false;   // a drop is read only
    myData->declare(types, std::move(provider), true);
    return true;
}

bool Pasteboard::addTypes(const QStringList &types, DataProvider provider)
{
    LazyMimeData *data = myData.data();
    // Types can only be added while the clipboard still holds the object this pasteboard put
    // there. Otherwise this becomes a fresh declaration, which replaces the other owner's
    // contents; for a drop it ends in false.
    if (!data || (myIsGeneral && QGuiApplication::clipboard()->mimeData() != data))
        return declareTypes(types, std::move(provider));   // someone else owns the clipboard now
    for (const QString &t : types)
        if (mimeTypeForPasteboardType(t).isEmpty())
            return false;
    data->declare(types, std::move(provider), false);
    return true;
}

// The gate for all setters: null, with a warning, when there is nothing to write to or the type
// was not declared.
LazyMimeData *Pasteboard::writable(const QString &type)
{
    LazyMimeData *data = myData.data();
    if (!data || !data->declaredTypes().contains(type)) {
        logWarning(QStringLiteral("The pasteboard type %1 was not declared before writing.").arg(type));
        return nullptr;
    }
    return data;
}

bool Pasteboard::setData(const QByteArray &data, const QString &type)
{
    LazyMimeData *d = writable(type);
    if (!d)
        return false;
    d->setData(mimeTypeForPasteboardType(type), data);
    return true;
}

bool Pasteboard::setPropertyList(const QVariant &propertyList, const QString &type)
{
    Error error;
    const QByteArray data = dataFromPropertyList(propertyList, &error);
    // Empty output counts as failure, so nothing is stored.
    if (data.isEmpty()) {
        logWarning(QStringLiteral("The pasteboard type %1 cannot hold the value: %2").arg(type, error.localizedDescription()));
        return false;
    }
    return setData(data, type);
}

bool Pasteboard::setString(const QString &string, const QString &type)
{
    // Only the plain string type is stored as text; any other type gets a property list holding
    // the string. stringForType() makes the same distinction when reading, and the two must stay
    // in step.
    if (type != NSStringPboardType)
        return setPropertyList(string, type);
    LazyMimeData *d = writable(type);
    if (!d)
        return false;
    d->setText(string);
    return true;
}

// Uses the same text/uri-list slot as setURL(), so whichever is called later replaces the other's
// data.
bool Pasteboard::setFilenames(const QStringList &paths)
{
    LazyMimeData *d = writable(NSFilenamesPboardType);
    if (!d)
        return false;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    d->setUrls(urls);
    return true;
}

bool Pasteboard::setURL(const QUrl &url)
{
    LazyMimeData *d = writable(NSURLPboardType);
    if (!d || !url.isValid())
        return false;
    d->setUrls({url});
    return true;
}

bool Pasteboard::setColor(const QColor &color)
{
    LazyMimeData *d = writable(NSColorPboardType);
    if (!d || !color.isValid())
        return false;
    d->setColorData(color);
    return true;
}

// The caller owns the result. Null when this pasteboard owns no data (the clipboard, a drop) or
// has already given it away.
QMimeData *Pasteboard::takeMimeData() { return myOwnedData.release(); }

QList<QUrl> Pasteboard::urls() const
{
    const std::optional<QByteArray> data = dataForType(NSURLPboardType);
    return data ? parseUriList(*data) : QList<QUrl>();
}

QStringList Pasteboard::types() const
{
    const QMimeData *data = source();
    if (!data)
        return {};
    QStringList types;
    for (const QString &mime : data->formats()) {
        // A URI list is judged by its contents: a single web link offers only the URL type, a list
        // with at least one local file offers file names too, and a list without a valid URL
        // offers neither. Looking inside means reading the data, so for lazily declared data this
        // can already call the provider.
        if (baseMime(mime) == kUriListMime) {
            const QList<QUrl> list = urls();
            bool anyFile = false;
            for (const QUrl &u : list)
                anyFile = anyFile || u.isLocalFile();
            if (anyFile && !types.contains(NSFilenamesPboardType))
                types << NSFilenamesPboardType;
            if (!list.isEmpty() && !types.contains(NSURLPboardType))
                types << NSURLPboardType;
            continue;
        }
        for (const QString &t : pasteboardTypesForMimeType(mime))
            if (!types.contains(t))
                types << t;
    }
    // A bitmap without data of any image type of ours (Qt's own image flavour, as another
    // program's copied picture arrives) counts as the bitmap type, TIFF, with no data of its own.
    const QStringList images = imagePasteboardTypes();
    const bool anyImageType = std::any_of(types.begin(), types.end(), [&](const QString &t) { return images.contains(t); });
    if (!anyImageType && data->hasImage())
        types << NSTIFFPboardType;
    return types;
}

QString Pasteboard::availableTypeFromArray(const QStringList &preferred) const
{
    // The caller's order decides, not that of the data: with RTF preferred before plain text, RTF
    // is chosen even if the text is offered first.
    const QStringList offered = types();
    for (const QString &t : preferred)
        if (offered.contains(t))
            return t;
    return {};
}

std::optional<QByteArray> Pasteboard::dataForType(const QString &type, qsizetype maxBytes) const
{
    const QMimeData *data = source();
    const QString mime = mimeTypeForPasteboardType(type);
    if (!data || mime.isEmpty())
        return std::nullopt;
    QString format;
    // Compared without parameters, but the full name is kept because the data is stored under it.
    // If several formats match, the last one is used.
    for (const QString &f : data->formats())
        if (baseMime(f) == mime)
            format = f;
    if (format.isEmpty())
        return std::nullopt;
    // text() lets Qt do the decoding, so callers get UTF-8 for the string type; other types give
    // their bytes unchanged.
    const QByteArray bytes = type == NSStringPboardType ? data->text().toUtf8() : data->data(format);
    // Data of exactly maxBytes still passes. Data that is present but empty gives an empty array,
    // not nullopt.
    if (bytes.size() > maxBytes) {
        logWarning(QStringLiteral("The pasteboard's %1 data is too large (%2 bytes).").arg(type).arg(bytes.size()));
        return std::nullopt;
    }
    return bytes;
}

std::optional<QImage> Pasteboard::bitmapImage(int maxSide, qint64 maxPixels) const
{
    const QMimeData *data = source();
    if (!data || !data->hasImage())
        return std::nullopt;
    QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return std::nullopt;
    // The product is computed in 64 bits: 50000 x 50000 is 2,500,000,000, more than a 32-bit int
    // can hold.
    if (image.width() > maxSide || image.height() > maxSide || qint64(image.width()) * image.height() > maxPixels) {
        logWarning(QStringLiteral("The pasteboard's bitmap is too large (%1 x %2 pixels).").arg(image.width()).arg(image.height()));
        return std::nullopt;
    }
    return image;
}

std::optional<QVariant> Pasteboard::propertyListForType(const QString &type, QMetaType expected) const
{
    const std::optional<QByteArray> data = dataForType(type, kMaxPropertyListBytes);
    if (!data)
        return std::nullopt;
    Error error;
    std::optional<QVariant> plist = propertyListFromData(*data, &error);
    if (!plist) {
        logWarning(QStringLiteral("The pasteboard's %1 data is no property list: %2").arg(type, error.localizedDescription()));
        return std::nullopt;
    }
    // The type must match exactly and nothing is converted, so a number where a string is expected
    // is refused.
    if (plist->metaType() != expected) {
        logWarning(QStringLiteral("The pasteboard's %1 property list holds a %2, not a %3.").arg(type, QString::fromLatin1(plist->typeName()), QString::fromLatin1(expected.name())));
        return std::nullopt;
    }
    return plist;
}

std::optional<QStringList> Pasteboard::stringListForType(const QString &type) const
{
    const std::optional<QVariant> plist = propertyListForType(type, QMetaType::fromType<QVariantList>());
    if (!plist)
        return std::nullopt;
    QStringList strings;
    for (const QVariant &v : plist->toList()) {
        // One element that is not a string rejects the whole list, so callers never get a
        // shortened one. An empty list is a valid answer.
        if (v.metaType().id() != QMetaType::QString) {
            logWarning(QStringLiteral("The pasteboard's %1 list holds a %2 among its texts.").arg(type, QString::fromLatin1(v.typeName())));
            return std::nullopt;
        }
        strings << v.toString();
    }
    return strings;
}

std::optional<QString> Pasteboard::stringForType(const QString &type) const
{
    if (type != NSStringPboardType) {
        // Types other than the plain string hold a property list, as setString() writes them.
        const std::optional<QVariant> plist = propertyListForType(type, QMetaType::fromType<QString>());
        return plist ? std::optional<QString>(plist->toString()) : std::nullopt;
    }
    const std::optional<QByteArray> data = dataForType(type);
    return data ? std::optional<QString>(QString::fromUtf8(*data)) : std::nullopt;
}

QStringList Pasteboard::filenames() const
{
    QStringList paths;
    // Web addresses in the list are skipped, so there can be fewer paths than URLs.
    for (const QUrl &u : urls())
        if (u.isLocalFile() && !u.toLocalFile().isEmpty())
            paths << u.toLocalFile();
    return paths;
}

std::optional<QUrl> Pasteboard::url() const
{
    const QList<QUrl> list = urls();
    return list.isEmpty() ? std::nullopt : std::optional<QUrl>(list.first());
}

std::optional<QColor> Pasteboard::color() const
{
    const QMimeData *data = source();
    if (!data || !data->hasColor())
        return std::nullopt;
    const QColor c = qvariant_cast<QColor>(data->colorData());
    // Colour data that does not convert to a QColor gives an invalid colour, which is reported as
    // no colour.
    return c.isValid() ? std::optional<QColor>(c) : std::nullopt;
}

} // namespace tq
