#pragma once
// Pasteboards: the general pasteboard (the clipboard) and drag pasteboards (a drag's
// QMimeData), written and read by pasteboard type. One table maps each type to a MIME type:
//
//   type                               MIME type                                   holds
//   NSStringPboardType                 text/plain                                  UTF-8 text
//   NSRTFPboardType, NSHTMLPboardType  text/rtf, text/html                         bytes
//   NSFilenamesPboardType              text/uri-list (local files only)            paths
//   NSURLPboardType                    text/uri-list                               one URL
//   NSColorPboardType                  application/x-color                         a colour
//   NSTIFFPboardType ... (images)      image/tiff, image/png, image/jpeg, image/gif,
//                                      image/bmp, image/jp2                        image bytes
//   NSPDFPboardType                    application/pdf                             bytes
//   TQFilterNamesPboardType            application/x-scenira-filter-names          XML property list
//   TQGraphicClipDictionaryPboardType  application/x-scenira-graphic-clip-dictionary  XML property list
//   TQURIStringPboardType              application/x-scenira-uri-string            XML property list
//   URIsData                           application/x-scenira-uris-data             bytes
//   CorePasteboardFlavorType 0x6974756E
//     (the music library's tracks)     application/x-scenira-music-library         XML property list
//
// Writing declares the types first; data for a declared type may be given then or provided
// lazily, when a reader first asks for it. Everything read is outside input: sizes are capped,
// property lists are checked for their type, and only local file URLs count as file names.
#include "Platform/Base/PropertyList.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;

namespace tq {

inline const QString NSStringPboardType = QStringLiteral("NSStringPboardType");
inline const QString NSRTFPboardType = QStringLiteral("NSRTFPboardType");
inline const QString NSHTMLPboardType = QStringLiteral("NSHTMLPboardType");
inline const QString NSFilenamesPboardType = QStringLiteral("NSFilenamesPboardType");
inline const QString NSURLPboardType = QStringLiteral("NSURLPboardType");
inline const QString NSColorPboardType = QStringLiteral("NSColorPboardType");
inline const QString NSTIFFPboardType = QStringLiteral("NSTIFFPboardType");
inline const QString NSPNGPboardType = QStringLiteral("NSPNGPboardType");
inline const QString NSJPEGPboardType = QStringLiteral("NSJPEGPboardType");
inline const QString NSGIFPboardType = QStringLiteral("NSGIFPboardType");
inline const QString NSBMPPboardType = QStringLiteral("NSBMPPboardType");
inline const QString NSJPEG2000PboardType = QStringLiteral("NSJPEG2000PboardType");
inline const QString NSPDFPboardType = QStringLiteral("NSPDFPboardType");
inline const QString TQFilterNamesPboardType = QStringLiteral("TQFilterNamesPboardType");
inline const QString TQGraphicClipDictionaryPboardType = QStringLiteral("TQGraphicClipDictionaryPboardType");
inline const QString TQURIStringPboardType = QStringLiteral("TQURIStringPboardType");
inline const QString TQURIsDataPboardType = QStringLiteral("URIsData");
inline const QString MusicLibraryPboardType = QStringLiteral("CorePasteboardFlavorType 0x6974756E");

// Bytes of one type a reader takes at most; a bigger offer is refused.
constexpr qsizetype kMaxPasteboardDataBytes = qsizetype(256) * 1024 * 1024;
// The largest bitmap a reader takes, as the image decoder's own limits.
constexpr int kMaxPasteboardBitmapSide = 32768;
constexpr qint64 kMaxPasteboardBitmapPixels = qint64(16384) * 16384;

// Empty for a type the table does not know.
QString mimeTypeForPasteboardType(const QString &type);
// The types a MIME type stands for (both file names and URL for "text/uri-list").
QStringList pasteboardTypesForMimeType(const QString &mimeType);
// The image types the bitmap reader takes, and the text types, in order of preference.
QStringList imagePasteboardTypes();
QStringList textPasteboardTypes();

class LazyMimeData;

class Pasteboard {
public:
    // Called once per type, when a reader first asks for data the writer has not given yet;
    // it gives the data with setData and the like.
    using DataProvider = std::function<void(Pasteboard &pasteboard, const QString &type)>;

    // The clipboard.
    static Pasteboard &generalPasteboard();
    // An empty pasteboard for a drag that is about to start; takeMimeData hands it to QDrag.
    Pasteboard();
    // The pasteboard of a drag that arrives (read only).
    explicit Pasteboard(const QMimeData *dropped);
    ~Pasteboard();
    Pasteboard(const Pasteboard &) = delete;
    Pasteboard &operator=(const Pasteboard &) = delete;

    // Writing ---------------------------------------------------------------------------------
    // Forgets what the pasteboard held and offers these types. False for a read-only
    // pasteboard or a type without MIME type (nothing is declared then).
    [[nodiscard]] bool declareTypes(const QStringList &types, DataProvider provider = {});
    [[nodiscard]] bool addTypes(const QStringList &types, DataProvider provider = {});
    // Each answers false for a type that was not declared.
    [[nodiscard]] bool setData(const QByteArray &data, const QString &type);
    [[nodiscard]] bool setPropertyList(const QVariant &propertyList, const QString &type);
    [[nodiscard]] bool setString(const QString &string, const QString &type = NSStringPboardType);
    [[nodiscard]] bool setFilenames(const QStringList &paths);
    [[nodiscard]] bool setURL(const QUrl &url);
    [[nodiscard]] bool setColor(const QColor &color);
    // The drag's data, for QDrag::setMimeData (the pasteboard keeps reading it).
    QMimeData *takeMimeData();

    // Reading ---------------------------------------------------------------------------------
    QStringList types() const;
    // The first of the preferred types that the pasteboard offers; empty when none.
    QString availableTypeFromArray(const QStringList &preferred) const;
    // Nothing when the type is not offered or its data is larger than `maxBytes`.
    std::optional<QByteArray> dataForType(const QString &type, qsizetype maxBytes = kMaxPasteboardDataBytes) const;
    // A property list of the expected type (QVariantList, QVariantMap, QString, ...); nothing,
    // with a warning, for damaged data or another type.
    std::optional<QVariant> propertyListForType(const QString &type, QMetaType expected) const;
    // A property list that is an array of texts, or nothing.
    std::optional<QStringList> stringListForType(const QString &type) const;
    std::optional<QString> stringForType(const QString &type = NSStringPboardType) const;
    // The local files among the URLs; URLs of other kinds are no file names.
    QStringList filenames() const;
    std::optional<QUrl> url() const;
    std::optional<QColor> color() const;
    // The bitmap another program put on the pasteboard without data of an image type of ours
    // (Qt's own image flavour); nothing when there is none or it is larger than the limits.
    std::optional<QImage> bitmapImage(int maxSide = kMaxPasteboardBitmapSide, qint64 maxPixels = kMaxPasteboardBitmapPixels) const;

private:
    friend class LazyMimeData;
    explicit Pasteboard(bool general);
    explicit Pasteboard(LazyMimeData *writer);   // what a provider writes through
    const QMimeData *source() const;
    LazyMimeData *writable(const QString &type);
    QList<QUrl> urls() const;

    bool myIsGeneral = false;
    const QMimeData *myDropped = nullptr;
    QPointer<LazyMimeData> myData;              // what this pasteboard wrote (the clipboard owns it)
    std::unique_ptr<LazyMimeData> myOwnedData;  // a drag's, until QDrag takes it
};

} // namespace tq
