#pragma once
// Media records: one per media file of a document, shared by every graphic that shows the
// file. A record keeps the file's URL string, optionally the file's bytes (self-contained
// documents, pasted or dropped image data) and an archived metadata dictionary. It finds a
// file that moved with the one search order of the system (url()) and reports a file found
// nowhere as the application error "File not found" (code 4), set once.
//
// Image records give the decoded image, movie records the movie from which each movie clip
// takes its own. Everything runs on the main thread.
#include "Classes/model/TQManagedObject.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Base/MetadataQuery.h"
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/Image.h"

#include <QImage>
#include <QUrl>
#include <memory>
#include <optional>

namespace tq {

class Movie;
class TQGraphic;

// The most bytes a record reads from its file into the document; a bigger file is refused
// with an error rather than read.
constexpr qint64 kTQMaxMediaDataBytes = qint64(4) * 1024 * 1024 * 1024;

class TQMediaData : public TQManagedObject {
    Q_OBJECT
public:
    TQMediaData();
    ~TQMediaData() override;

    QString urlString() const;
    // Repoints the record: the cached image or movie and the error go, the graphics redraw.
    void setUrlString(const QString &urlString);
    QByteArray data() const;
    void setData(const QByteArray &data);
    // Without reading bytes that are not in memory.
    bool hasData() const { return dataSize() > 0; }
    qint64 dataSize() const;

    QVariantMap metadataDict() const;
    void setMetadataDict(const QVariantMap &dictionary);

    // The file: the stored URL when a file is there, else the first match of the URL's last
    // component in the "Media" folder beside the document, the document's folder and the
    // resources folder. Found nowhere, the stored location comes back and the error is set
    // (once). A URL with a scheme other than "file" comes back unchanged, never searched.
    QUrl url();
    // The last path component of the URL string, percent escapes replaced.
    QString filename() const;
    // Reads the file at url() into `data` (at most kTQMaxMediaDataBytes); none on failure
    // (an empty file too), with the error set.
    std::optional<QByteArray> fetchData();
    // What a self-contained save does: the same checks, but the bytes stay in the file until
    // the store writes them, reading the file once as it writes; from then on they come from
    // the document's file. The file must not change meanwhile (a save that finds it changed
    // fails, naming it).
    bool fetchDataWhenSaved();
    // The conditions of the metadata search for a missing file ("kMDItemFSName == %@" and the
    // like) with their arguments.
    struct SearchCondition {
        QString format;
        QString argument;
    };
    virtual std::vector<SearchCondition> missingFilePredicates() const;
    // The file name as the file system holds it: the URL string's last component with its
    // percent escapes decoded to bytes (which need not be UTF-8).
    QByteArray fileSystemName() const;

    // The search for the record's missing file, or null; owned, not stored. Cleared (and so
    // stopped) when the record turns into a fault or is deleted. Observable as "metadataQuery".
    MetadataQuery *metadataQuery() const { return myMetadataQuery.get(); }
    void setMetadataQuery(std::unique_ptr<MetadataQuery> query);

    // The graphics that show the record.
    virtual std::vector<TQGraphic *> graphics() const { return {}; }

    // The last resolution or loading failure; null while the media is fine.
    Error error() const { return myError; }
    void setError(const Error &error);

    // Logs "Could not resolve media data at '…'. Error:…" once per URL string per process.
    static void reportMissingURLString(const QString &urlString, const Error &error);

    // Copy and paste of a graphic's media: the URL string where the file can still be found,
    // else the bytes the record holds (under "urlString" or "mediaData").
    void encodeReferenceWithCoder(ArchiveEncoder &coder);
    struct ArchivedReference {
        QString urlString;
        QByteArray bytes;
    };
    // What a pasted graphic says of its media; anything of the wrong kind fails the paste.
    static ArchivedReference decodeReference(ArchiveDecoder &coder);
    // The pasted bytes go to a record that has none: a document's shared record keeps its own.
    void takeBytesIfEmpty(const QByteArray &bytes);
    // The record a pasted graphic shows: the context's record of the URL string, else (with
    // bytes) the graphic's current record or a new one; the bytes go to it when it has none.
    template <typename Record>
    static Record *pastedRecord(const ArchivedReference &reference, Record *current, ManagedObjectContext *context,
                                Record *(*withURLString)(const QString &, ManagedObjectContext *), const QString &entity)
    {
        Record *record = reference.urlString.isEmpty() ? nullptr : withURLString(reference.urlString, context);
        if (!reference.bytes.isEmpty()) {
            if (!record)
                record = current;
            if (!record && context)
                record = qobject_cast<Record *>(context->insertNewObject(entity));
            if (record)
                record->takeBytesIfEmpty(reference.bytes);
        }
        return record;
    }
    // The URL the graphics offer on the pasteboard: the URL string's, none without one.
    QUrl pasteboardURL() const { return urlString().isEmpty() ? QUrl() : QUrl(urlString()); }

    void willTurnIntoFault() override;
    void prepareForDeletion() override;

protected:
    // Drops what was made from the file (image, movie).
    virtual void dropCachedMedia() {}
    // The folders the search looks in, in order.
    std::vector<QString> searchFolders() const;

private:
    void setDataValue(const QVariant &data);
    void postGraphicsChangedURL();
    Error myError;
    std::unique_ptr<MetadataQuery> myMetadataQuery;
};

class TQImageMediaData : public TQMediaData {
    Q_OBJECT
public:
    TQImageMediaData();
    ~TQImageMediaData() override;

    // The record of that URL string in the context (exactly equal), inserted when there is
    // none; null when the fetch fails.
    static TQImageMediaData *imageMediaDataWithURLString(const QString &urlString, ManagedObjectContext *context);
    // The still-image file name extensions the imaging layer reads.
    static QStringList fileTypes();

    std::vector<TQGraphic *> graphics() const override;
    std::vector<SearchCondition> missingFilePredicates() const override;

    // Decoded from the bytes, else from the file (never a network URL); not cached.
    QImage bitmap();
    // Points per pixel in each direction; (1, 1) without a readable image.
    Size defaultImageScale();
    // The image, loaded on first use and cached until the URL or the pixel format changes.
    Image ciImage();
    // Decodes the images of those records that hold their bytes and have none cached yet, on the
    // engine's threads at once rather than one after another at each ciImage(); each record then
    // holds what its ciImage() makes. Main thread only.
    static void decodeImagesTogether(const std::vector<TQImageMediaData *> &records);
    PixelFormat ciFormat() const { return myCIFormat; }

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willTurnIntoFault() override;

protected:
    void dropCachedMedia() override;

private:
    void startObservingDefaults();
    Image myCIImage;
    PixelFormat myCIFormat = PixelFormat::ARGB8;
    QObject myDefaultsOwner;
};

class TQMovieMediaData : public TQMediaData {
    Q_OBJECT
public:
    TQMovieMediaData();
    ~TQMovieMediaData() override;

    static TQMovieMediaData *movieMediaDataWithURLString(const QString &urlString, ManagedObjectContext *context);
    // The movie and sound file name extensions the media layer opens.
    static QStringList fileTypes();

    std::vector<TQGraphic *> graphics() const override;

    // The record's movie, opened in the background on first use from the bytes, else (or when
    // the bytes do not open) from the file. While the error is set it is not tried again. A
    // failed open sets the error and announces "qtMovie" again.
    Movie *qtMovie();

protected:
    void dropCachedMedia() override;

private:
    bool openMovieFromURL();
    void movieDidLoad();
    std::unique_ptr<Movie> myQTMovie;
    bool myMovieIsFromStoredBytes = false;
};

// The current pixel format of new image records ("FloatingPointImages").
PixelFormat tqDefaultImagePixelFormat();

} // namespace tq
