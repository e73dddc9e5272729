// The image graphic with its shared media record: output, splits, copy and paste between
// documents, and the pasteboard flavours every graphic writes.
#include "ModelTestSupport.h"

#include "Classes/model/TQGraphicPasteboard.h"
#include "Classes/model/TQMediaData.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Kit/Pasteboard.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

using namespace tq;
using namespace tq::test;

namespace {

// What a copy writes, by type, in the calls the kit's pasteboard takes.
struct RecordingPasteboard {
    QMap<QString, QVariant> written;
    // Every setter accepts what it is given, so a false result from the writer means that the
    // graphic had nothing to offer for that type.
    bool setPropertyList(const QVariant &v, const QString &type) { written[type] = v; return true; }
    bool setString(const QString &v, const QString &type) { written[type] = v; return true; }
    bool setData(const QByteArray &v, const QString &type) { written[type] = v; return true; }
    // A URL arrives without a type name, so it is filed under the one that graphics list for it.
    bool setURL(const QUrl &v) { written["NSURLPboardType"] = v; return true; }
};

TQImage *imageWithMedia(ModelDocument &doc, TQImageMediaData *media)
{
    TQImage *image = doc.image(doc.track(), 0, 5);
    image->setMediaData(media);
    return image;
}

TQImage *paste(const QByteArray &archive, ModelDocument &into)
{
    Error error;
    // The cast gives null both when the archive cannot be read and when its root is not an image.
    // The expectation prints the error, and callers assert on the result before using it.
    auto *pasted = qobject_cast<TQImage *>(TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(archive, into.context.get(), &error));
    EXPECT_TRUE(pasted) << error.localizedDescription().toStdString();
    return pasted;
}

// The archive with the media's bytes added beside what the copy wrote.
QByteArray withBytesAdded(const QByteArray &archive, const QByteArray &bytes)
{
    QCborMap top = QCborValue::fromCbor(archive).toMap();
    QCborArray objects = top.value(QStringLiteral("objects")).toArray();
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The CBOR containers hand out copies, so a change has to be stored back at each level:
        // the fields into the object, the object into the array, and the array into the top map.
        // Leaving out one of these steps would return the archive unchanged.
        QCborMap o = objects.at(i).toMap();
        if (o.value(QStringLiteral("class")).toString() != QLatin1String("TQImage"))
            continue;
        QCborMap fields = o.value(QStringLiteral("fields")).toMap();
        fields.insert(QStringLiteral("mediaData"), QCborValue(bytes));
        o.insert(QStringLiteral("fields"), fields);
        objects[i] = o;
    }
    top.insert(QStringLiteral("objects"), objects);
    return QCborValue(top).toCbor();
}

} // namespace

TEST(ImageGraphic, DefaultsOutputAndSplitsShareTheRecord)
{
    ModelDocument doc;
    TQImage *image = doc.image(doc.track(), 0, 0);
    // The image is made with a duration of 0, so the 5 s checked next come from the model's
    // default and not from the helper.
    image->setDuration(image->defaultDuration());
    EXPECT_DOUBLE_EQ(image->duration(), 5.0);
    EXPECT_TRUE(image->canBeFilterRootGraphic());
    EXPECT_TRUE(image->outputCIImage().isNull());   // no media

    auto *media = qobject_cast<TQImageMediaData *>(doc.context->insertNewObject("ImageMediaData"));
    media->setData(pngBytes(8, 5));
    image->setMediaData(media);
    EXPECT_EQ(image->outputCIImage().extent(), Rect(0, 0, 8, 5));

    auto *second = qobject_cast<TQImage *>(image->splitAtAttributeTime(2.0));
    ASSERT_TRUE(second);
    // A split shares the media record instead of copying it, so the record now lists both halves
    // as its graphics.
    EXPECT_EQ(second->mediaData(), media);
    EXPECT_EQ(media->graphics().size(), 2u);
    doc.context->deleteObject(image);
    // The pending deletion is worked through before the check, so that its effect on the record is
    // visible. The record has to outlive the first half, because the second one still draws from
    // it.
    doc.context->processPendingChanges();
    EXPECT_FALSE(media->isDeleted());
    EXPECT_EQ(second->outputCIImage().extent(), Rect(0, 0, 8, 5));
}

TEST(ImageGraphic, CopyAndPasteCarriesTheURLOrTheBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("still.png");
    {
        // The file closes at the end of this scope, which puts its bytes on disk before a copy
        // looks for it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pngBytes(6, 4));
    }
    const QString url = QUrl::fromLocalFile(path).toString();
    // The held picture is 3 by 2 and the file's is 6 by 4, so the extent of the pasted image tells
    // which of the two it was read from.
    const QByteArray held = pngBytes(3, 2);

    struct Case {
        const char *what;
        QString urlString;
        QByteArray bytes;
        bool expectURL;
        QSize expectedSize;   // empty: no media
    };
    const std::vector<Case> cases = {
        {"a file that exists travels as its URL", url, {}, true, QSize(6, 4)},
        {"a moved file travels as the bytes the document holds", "file:///gone/still.png", held, false, QSize(3, 2)},
        {"bytes without URL", {}, held, false, QSize(3, 2)},
        {"neither", "file:///gone/still.png", {}, false, QSize()},
    };
    for (const Case &c : cases) {
        ModelDocument from, into;
        auto *media = qobject_cast<TQImageMediaData *>(from.context->insertNewObject("ImageMediaData"));
        if (!c.urlString.isEmpty())
            media->setUrlString(c.urlString);
        media->setData(c.bytes);
        TQImage *original = imageWithMedia(from, media);
        TQImage *pasted = paste(TQManagedObject::archivedDataWithRootObject(original), into);
        ASSERT_TRUE(pasted) << c.what;
        TQImageMediaData *got = pasted->mediaData();
        // When neither a file nor bytes exist, the paste still succeeds but gives an image without
        // a record, and so without output.
        if (c.expectedSize.isEmpty()) {
            EXPECT_EQ(got, nullptr) << c.what;
            EXPECT_TRUE(pasted->outputCIImage().isNull()) << c.what;
            continue;
        }
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->urlString(), c.expectURL ? c.urlString : QString()) << c.what;
        // The URL and the bytes exclude each other in a paste: a record that came by its URL holds
        // no bytes, and one that came by its bytes has no URL.
        EXPECT_EQ(got->hasData(), !c.expectURL) << c.what;
        EXPECT_EQ(pasted->outputCIImage().extent(), Rect(0, 0, c.expectedSize.width(), c.expectedSize.height())) << c.what;
        // A second paste of a URL shares the record made by the first.
        if (c.expectURL) {
            // The second paste goes into the same document, where a record with this URL already
            // exists, so it is found and used again.
            EXPECT_EQ(paste(TQManagedObject::archivedDataWithRootObject(original), into)->mediaData(), got) << c.what;
        }
    }
}

TEST(ImageGraphic, PastedBytesNeverReplaceASharedRecordsBytesAndAreDecodedFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(pngBytes(5, 5)) > 0);
    file.close();
    const QString url = QUrl::fromLocalFile(path).toString();
    const QByteArray own = pngBytes(7, 7, Qt::green);
    ModelDocument from, into;
    // This record has the URL that the paste will bring, and 7 by 7 bytes of its own. The paste
    // must join it through the URL and leave those bytes alone, although the archive carries a 2
    // by 2 picture.
    auto *target = TQImageMediaData::imageMediaDataWithURLString(url, into.context.get());
    target->setData(own);
    TQImage *original = imageWithMedia(from, TQImageMediaData::imageMediaDataWithURLString(url, from.context.get()));
    const QByteArray archive = TQManagedObject::archivedDataWithRootObject(original);

    TQImage *pasted = paste(withBytesAdded(archive, pngBytes(2, 2)), into);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->mediaData(), target);
    EXPECT_EQ(target->data(), own);

    // A record without bytes takes them, but only bytes that decode.
    ModelDocument other;
    // The bytes begin with a valid PNG signature and then break off into text, so a check of the
    // signature alone would let them through. The record itself is still made from the URL, just
    // without bytes.
    TQImage *damaged = paste(withBytesAdded(archive, "\x89PNG\r\n\x1a\n not an image"), other);
    ASSERT_TRUE(damaged && damaged->mediaData());
    EXPECT_FALSE(damaged->mediaData()->hasData());
    TQImage *good = paste(withBytesAdded(archive, pngBytes(2, 2)), other);
    EXPECT_EQ(good->mediaData(), damaged->mediaData());
    // The file at the URL is 5 by 5 and the pasted bytes are 2 by 2, so this extent shows that
    // bytes held by the record are used before the file.
    EXPECT_EQ(good->outputCIImage().extent(), Rect(0, 0, 2, 2));
}

TEST(ImageGraphic, PasteboardFlavours)
{
    ModelDocument doc;
    auto *media = qobject_cast<TQImageMediaData *>(doc.context->insertNewObject("ImageMediaData"));
    media->setData(pngBytes(8, 5, Qt::blue));
    TQImage *image = imageWithMedia(doc, media);
    image->setName("Still");
    EXPECT_EQ(image->writablePasteboardTypes(), QStringList({"TQGraphicClipDictionaryPboardType", "TQURIStringPboardType", "NSTIFFPboardType"}));
    media->setUrlString("file:///gone/blue.png");
    // The URL type appears once the record has a URL, and it comes first. The file need not exist
    // for that.
    EXPECT_EQ(image->writablePasteboardTypes().first(), "NSURLPboardType");

    RecordingPasteboard pasteboard;
    for (const QString &type : image->writablePasteboardTypes())
        EXPECT_TRUE(tqWriteGraphicToPasteboard(*image, pasteboard, type)) << type.toStdString();
    EXPECT_FALSE(tqWriteGraphicToPasteboard(*image, pasteboard, "NSStringPboardType"));
    EXPECT_EQ(pasteboard.written["NSURLPboardType"].toUrl(), QUrl("file:///gone/blue.png"));
    EXPECT_EQ(pasteboard.written["TQURIStringPboardType"].toString(), image->objectURIString());

    const QVariantMap clip = pasteboard.written["TQGraphicClipDictionaryPboardType"].toMap();
    EXPECT_EQ(clip.size(), 3);
    EXPECT_EQ(clip.value("entityName").toString(), "Image");
    EXPECT_EQ(clip.value("attributes").toMap().value("name").toString(), "Still");
    EXPECT_DOUBLE_EQ(clip.value("attributes").toMap().value("duration").toDouble(), 5.0);
    ModelDocument other;
    // The archived object alone is enough to rebuild the image in another document; the name and
    // duration beside it in the dictionary are not used here.
    TQImage *pasted = paste(clip.value("archivedObject").toByteArray(), other);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->graphicAttributeKeys(), image->graphicAttributeKeys());
    EXPECT_EQ(pasted->graphicAttributes().size(), image->graphicAttributes().size());

    const QImage tiff = decodeTiff(pasteboard.written["NSTIFFPboardType"].toByteArray());
    ASSERT_EQ(tiff.size(), QSize(8, 5));
    const QColor centre = tiff.pixelColor(4, 2);
    // The distances from pure blue are added over the three channels, so the whole colour may be
    // off by 6 in total, not each channel.
    EXPECT_LE(std::abs(centre.blue() - 255) + centre.red() + centre.green(), 6);

    // A picture smaller than 2 x 2 pixels is written at 2000 x 2000; no image, no picture.
    media->setData(pngBytes(1, 1));
    media->setUrlString({});
    RecordingPasteboard small;
    ASSERT_TRUE(tqWriteGraphicToPasteboard(*image, small, "NSTIFFPboardType"));
    EXPECT_EQ(decodeTiff(small.written["NSTIFFPboardType"].toByteArray()).size(), QSize(2000, 2000));
    image->setMediaData(nullptr);
    EXPECT_FALSE(tqWriteGraphicToPasteboard(*image, small, "NSTIFFPboardType"));
}

// A copy is whole or nothing: a flavour the pasteboard refuses empties it again, so that a paste
// never takes the rest (a name, a picture) for the clip.
TEST(ImageGraphic, ACopyWithARefusedFlavourLeavesThePasteboardEmpty)
{
    struct RefusingPasteboard {
        QString refused;
        QStringList declared;
        QMap<QString, QVariant> written;
        // Declaring types drops what was written before. That is what lets a writer empty the
        // pasteboard by declaring an empty list.
        bool declareTypes(const QStringList &types)
        {
            declared = types;
            written.clear();
            return true;
        }
        bool take(const QString &type, const QVariant &value)
        {
            if (type == refused)
                return false;
            written[type] = value;
            return true;
        }
        bool setPropertyList(const QVariant &v, const QString &type) { return take(type, v); }
        bool setString(const QString &v, const QString &type) { return take(type, v); }
        bool setData(const QByteArray &v, const QString &type) { return take(type, v); }
        bool setURL(const QUrl &v) { return take("NSURLPboardType", v); }
    };
    ModelDocument doc;
    auto *media = qobject_cast<TQImageMediaData *>(doc.context->insertNewObject("ImageMediaData"));
    media->setData(pngBytes(8, 5, Qt::blue));
    media->setUrlString("file:///gone/blue.png");
    TQImage *image = imageWithMedia(doc, media);
    const QStringList types = image->writablePasteboardTypes();
    ASSERT_EQ(types.size(), 4);
    const auto flavourOf = [image](const QString &type) { return image->pasteboardFlavourForType(type); };
    // The added first entry is an empty name that matches no type, so nothing is refused in that
    // round. The four others refuse one type each, which covers a failure at every position from
    // the first to the last.
    for (const QString &refused : QStringList{QString()} + types) {
        SCOPED_TRACE(refused.isEmpty() ? std::string("nothing refused") : refused.toStdString());
        RefusingPasteboard pasteboard;
        pasteboard.refused = refused;
        const bool wrote = tqWriteFlavoursToPasteboard(types, pasteboard, flavourOf);
        EXPECT_EQ(wrote, refused.isEmpty());
        // After a refusal the declared list is empty too, not just the contents. If the third type
        // is refused, the two already written have to disappear with it.
        EXPECT_EQ(pasteboard.declared, refused.isEmpty() ? types : QStringList());
        EXPECT_EQ(pasteboard.written.keys().size(), refused.isEmpty() ? types.size() : 0);
    }
}

TEST(ImageGraphic, InfinitePicturesTakeTheSceneSizeWithinTheBudget)
{
    struct Case {
        const char *what;
        float width, height;
        QSize expected;   // empty: no picture
    };
    const std::vector<Case> cases = {
        {"the scene's size", 320, 200, QSize(320, 200)},
        {"an empty scene gives the fallback size", 0, 0, QSize(2000, 2000)},
        {"a scene beyond the surface budget gives no picture", 1e20f, 1e20f, QSize()},
    };
    for (const Case &c : cases) {
        ModelDocument doc;
        doc.scene()->setWidth(c.width);
        doc.scene()->setHeight(c.height);
        // This generator's picture has no edges, so its size has to come from somewhere else. The
        // scene's width and height set above decide it.
        TQImageFilter *generator = doc.filter("CIConstantColorGenerator");
        generator->setTrack(doc.track());
        generator->setDuration(5);
        ASSERT_TRUE(generator->canBeFilterRootGraphic());
        RecordingPasteboard pasteboard;
        const bool wrote = tqWriteGraphicToPasteboard(*generator, pasteboard, "NSTIFFPboardType");
        // A default QSize counts as empty, so the row beyond the budget expects the write to be
        // refused instead of giving a smaller picture.
        EXPECT_EQ(wrote, !c.expected.isEmpty()) << c.what;
        if (wrote) {
            EXPECT_EQ(decodeTiff(pasteboard.written["NSTIFFPboardType"].toByteArray()).size(), c.expected) << c.what;
        }
    }
}

TEST(ImageGraphic, ACopyOnTheKitsPasteboardReadsBack)
{
    ModelDocument doc;
    auto *media = qobject_cast<TQImageMediaData *>(doc.context->insertNewObject("ImageMediaData"));
    media->setData(pngBytes(4, 4));
    media->setUrlString("file:///gone/four.png");
    TQImage *image = imageWithMedia(doc, media);
    Pasteboard drag;
    const QStringList types = image->writablePasteboardTypes();
    // The types are declared before the flavours are written, in the order the graphic lists them.
    ASSERT_TRUE(drag.declareTypes(types));
    for (const QString &type : types)
        EXPECT_TRUE(tqWriteGraphicToPasteboard(*image, drag, type)) << type.toStdString();
    // The pasteboard hands over ownership of the data here, and the reading pasteboard below works
    // on the bare pointer. The owner is therefore declared first, so that it is destroyed last.
    std::unique_ptr<QMimeData> mime(drag.takeMimeData());
    const Pasteboard dropped(mime.get());
    EXPECT_EQ(dropped.url(), QUrl("file:///gone/four.png"));
    EXPECT_EQ(dropped.stringForType(TQURIStringPboardType), image->objectURIString());
    const auto clip = dropped.propertyListForType(TQGraphicClipDictionaryPboardType, QMetaType::fromType<QVariantMap>());
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->toMap().value("entityName").toString(), "Image");
    const auto tiff = dropped.dataForType(NSTIFFPboardType);
    ASSERT_TRUE(tiff);
    EXPECT_EQ(decodeTiff(*tiff).size(), QSize(4, 4));
}
