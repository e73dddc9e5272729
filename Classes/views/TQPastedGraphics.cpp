/*
 * Turns pasteboard bytes into text or picture graphics in a scene. Reading and inserting are
 * separate steps: the read functions give a decoded value or nothing, the insert functions make
 * the records in the scene's managed object context, and the two "pasted" functions chain one
 * after the other. Failure is passed on as an empty optional or a null pointer, so callers must
 * test each result.
 */
#include "Classes/views/TQPastedGraphics.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQText.h"
#include "Classes/model/TQTextReaders.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Store/ManagedObjectContext.h"

namespace tq {

namespace {
const QString kAttributedStringKey = QStringLiteral("attributedString");
// The English text doubles as the key looked up in the main bundle's strings.
QString text(const QString &english) { return localizedString(Bundle::main(), english); }
} // namespace

std::optional<TQAttributedString> tqReadPastedText(const Pasteboard &pasteboard, const QString &type)
{
    // The size cap goes along with the request. A type with no data gives nothing and logs no
    // warning, unlike data that a reader rejects.
    const std::optional<QByteArray> data = pasteboard.dataForType(type, kTQMaximumTextFileBytes);
    if (!data)
        return std::nullopt;
    Error error;
    std::optional<TQAttributedString> string;
    if (type == NSRTFPboardType)
        string = tqReadRtf(*data, &error);
    else if (type == NSHTMLPboardType)
        string = tqReadHtml(*data, &error);
    else
        string = tqReadPlainText(*data, &error);
    if (!string)
        logWarning(QStringLiteral("Dropped text not read: %1").arg(error.localizedDescription()));
    return string;
}

namespace {

// The pasteboard's bitmap, kept as JPEG 2000: a type offered without data of its own.
std::optional<TQPastedPicture> readPastedBitmap(const Pasteboard &pasteboard)
{
    const std::optional<QImage> bitmap = pasteboard.bitmapImage();
    if (!bitmap)
        return std::nullopt;
    Error error;
    // The image half is the bitmap as it came, not a decoding of the JPEG 2000 bytes, so the two
    // can differ slightly by the compression.
    TQPastedPicture picture{encodeJpeg2000(*bitmap, kTQPastedBitmapQuality, &error), *bitmap};
    if (picture.bytes.isEmpty()) {
        logWarning(QStringLiteral("Dropped image not kept: %1").arg(error.localizedDescription()));
        return std::nullopt;
    }
    return picture;
}

} // namespace

std::optional<TQPastedPicture> tqReadPastedPicture(const Pasteboard &pasteboard, const QString &type)
{
    const std::optional<QByteArray> data = pasteboard.dataForType(type);
    // Missing and empty data are treated alike: the pasteboard may still offer a bitmap for the
    // type.
    if (!data || data->isEmpty())
        return readPastedBitmap(pasteboard);
    // Decoded within the imaging layer's limits before anything is kept.
    Error error;
    // The original bytes are kept unchanged for every type but PDF; decoding them first proves
    // that they are a picture.
    TQPastedPicture picture{*data, readImageData(*data, &error)};
    if (picture.image.isNull()) {
        logWarning(QStringLiteral("Dropped image not read: %1").arg(error.localizedDescription()));
        return std::nullopt;
    }
    // Only the bytes are replaced here; the image stays the page as first decoded.
    if (type == NSPDFPboardType) {
        // Kept as a picture: a PDF page is no image file a record can show.
        picture.bytes = encodeJpeg2000(picture.image, kTQPastedBitmapQuality, &error);
        if (picture.bytes.isEmpty())
            return std::nullopt;
    }
    return picture;
}

TQImage *tqInsertImageWithData(const QByteArray &bytes, TQScene &scene)
{
    ManagedObjectContext *context = scene.managedObjectContext();
    if (!context || bytes.isEmpty())
        return nullptr;
    // The bytes live in a media record of their own, which the image record points to. The casts
    // give null when the context returns nothing or an object of another class.
    auto *media = qobject_cast<TQImageMediaData *>(context->insertNewObject(QStringLiteral("ImageMediaData")));
    auto *image = qobject_cast<TQImage *>(context->insertNewObject(QStringLiteral("Image")));
    if (!media || !image)
        return nullptr;
    media->setData(bytes);
    image->setMediaData(media);
    image->setUniqueNameFromName(text(QStringLiteral("Pasted image")), &scene);
    return image;
}

TQImage *tqInsertPastedImage(const Pasteboard &pasteboard, const QString &type, TQScene &scene)
{
    // Checked before reading, so that no picture is decoded when there is no context to hold it.
    if (!scene.managedObjectContext())
        return nullptr;
    const std::optional<TQPastedPicture> picture = tqReadPastedPicture(pasteboard, type);
    return picture ? tqInsertImageWithData(picture->bytes, scene) : nullptr;
}

TQText *tqInsertTextGraphic(const TQAttributedString &string, TQScene &scene)
{
    ManagedObjectContext *context = scene.managedObjectContext();
    if (!context)
        return nullptr;
    auto *graphic = qobject_cast<TQText *>(context->insertNewObject(QStringLiteral("Text")));
    if (!graphic)
        return nullptr;
    graphic->setUniqueNameFromName(text(QStringLiteral("Pasted text")), &scene);
    // The text is stored as the current value of the graphic's attribute, not in the graphic
    // itself.
    if (TQGraphicAttribute *attribute = graphic->graphicAttributeForKey(kAttributedStringKey))
        attribute->setCurrentValue(QVariant::fromValue(string));
    return graphic;
}

TQText *tqInsertPastedText(const Pasteboard &pasteboard, const QString &type, TQScene &scene)
{
    // As for images, the context comes first, which spares parsing text that could not be
    // inserted.
    if (!scene.managedObjectContext())
        return nullptr;
    const std::optional<TQAttributedString> string = tqReadPastedText(pasteboard, type);
    return string ? tqInsertTextGraphic(*string, scene) : nullptr;
}

// Only fills in the alert; showing it and acting on the answer are the caller's part. Swapping the
// addButton calls would swap what the first button means.
void tqConfigureVideoPropertiesAlert(Alert &alert)
{
    alert.setMessageText(text(QStringLiteral("Use video properties?")));
    alert.setInformativeText(text(QStringLiteral("Do you want to make the size and frame rate of the project to be the same as in this clip?")));
    alert.addButton(text(QStringLiteral("Yes")));
    alert.addButton(text(QStringLiteral("No, leave them")));
}

} // namespace tq
