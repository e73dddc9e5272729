// The pasteboard flavours of graphics: the clip dictionary (a full archive), the object URI,
// a TIFF picture of the graphic's own image in scene coordinates, and the media's file URL.
#include "Classes/model/TQGraphicPasteboard.h"

#include "Classes/model/TQImageContext.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Log.h"
#include "Platform/Store/ManagedObjectContext.h"
#include "Platform/Imaging/ImageAdditions.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Kit/Pasteboard.h"   // the type names only: the model links no kit

#include <cfloat>
#include <cmath>

namespace tq {

namespace {
// A picture smaller than this on a side is made at the fallback size instead.
constexpr double kSmallestPictureSide = 1.0;
constexpr double kFallbackPictureSide = 2000.0;

QVariantMap clipDictionary(const TQGraphic &graphic)
{
    Error error;
    const QByteArray archive = TQManagedObject::archivedDataWithRootObject(&graphic, &error);
    if (archive.isEmpty()) {
        logMessage(error.localizedDescription());
        return {};
    }
    QVariantMap attributes;
    for (const QString &name : graphic.archivableAttributes()) {
        const QVariant value = graphic.valueForKey(name);
        if (value.isValid() && !value.isNull())
            attributes.insert(name, value);
    }
    return {{QStringLiteral("entityName"), graphic.entity()->name()},
            {QStringLiteral("attributes"), attributes},
            {QStringLiteral("archivedObject"), archive}};
}

QByteArray tiffPicture(TQGraphic &graphic)
{
    Image image = graphic.transformedToGlobalOutputCIImage();
    if (image.isNull())
        return {};
    const TQScene *scene = graphic.scene();
    Rect extent = image.extent();
    double width = extent.size.width, height = extent.size.height;
    if (extent.isInfinite() || !(std::abs(extent.origin.x) <= FLT_MAX) || !(std::abs(extent.origin.y) <= FLT_MAX)) {
        const double sceneWidth = scene ? scene->width() : 0, sceneHeight = scene ? scene->height() : 0;
        image = image.cropped(Rect(0, 0, sceneWidth, sceneHeight));
        width = sceneWidth;
        height = sceneHeight;
    }
    width = std::floor(width);
    height = std::floor(height);
    // NaN fails both tests as well; a size beyond the surface budget is refused by the engine.
    if (!(width > kSmallestPictureSide && height > kSmallestPictureSide))
        width = height = kFallbackPictureSide;
    QImage bitmap;
    tqRenderWithSceneContext(scene, [&](const Context &context, PixelFormat) {
        bitmap = bitmapWithCIImage(image, Size(width, height), &context);
    });
    if (bitmap.isNull())
        return {};
    ImageWriteOptions options;
    options.tiffCompression = TiffCompression::LZW;
    Error error;
    const QByteArray tiff = encodeTiff(bitmap, options, &error);
    if (tiff.isEmpty())
        logMessage(error.localizedDescription());
    return tiff;
}
} // namespace

QStringList TQGraphic::writablePasteboardTypes() const
{
    QStringList types;
    if (!pasteboardURL().isEmpty())
        types << NSURLPboardType;   // images and clips whose media has a URL
    if (canBeFilterRootGraphic() && !isTransition())
        types << TQGraphicClipDictionaryPboardType;
    types << TQURIStringPboardType << NSTIFFPboardType;
    return types;
}

std::optional<TQPasteboardFlavour> TQGraphic::pasteboardFlavourForType(const QString &type)
{
    if (type == NSURLPboardType) {
        const QUrl url = pasteboardURL();
        if (url.isEmpty())
            return std::nullopt;
        return TQPasteboardFlavour{TQPasteboardFlavour::URL, url};
    }
    if (type == TQURIStringPboardType) {
        const QString uri = objectURIString();
        if (uri.isEmpty())
            return std::nullopt;
        return TQPasteboardFlavour{TQPasteboardFlavour::String, uri};
    }
    if (type == TQGraphicClipDictionaryPboardType) {
        const QVariantMap dictionary = clipDictionary(*this);
        if (dictionary.isEmpty())
            return std::nullopt;
        return TQPasteboardFlavour{TQPasteboardFlavour::PropertyList, dictionary};
    }
    if (type == NSTIFFPboardType) {
        const QByteArray tiff = tiffPicture(*this);
        if (tiff.isEmpty())
            return std::nullopt;
        return TQPasteboardFlavour{TQPasteboardFlavour::Data, tiff};
    }
    return std::nullopt;
}

TQGraphic *tqGraphicFromClipArchive(const QByteArray &archive, ManagedObjectContext *context)
{
    if (archive.isEmpty() || !context)
        return nullptr;
    Error error;
    TQManagedObject *object = TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(archive, context, &error);
    auto *graphic = qobject_cast<TQGraphic *>(object);
    if (!graphic) {
        if (object)
            context->deleteObject(object); // an archive of something that is no graphic
        logWarning(QStringLiteral("Copied clip not read: %1").arg(error.localizedDescription()));
    }
    return graphic;
}

} // namespace tq
