#include "Classes/model/TQImage.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQMediaData.h"
#include "Platform/Base/Log.h"
#include "Platform/Imaging/ImageIO.h"

#include <numbers>

namespace tq {

namespace {
const QString kMediaData = QStringLiteral("mediaData");

const bool registered = [] {
    Object::registerAffectingKeyPaths(&TQImage::staticMetaObject, QStringLiteral("outputCIImage"), {kMediaData});
    return true;
}();
} // namespace

TQImageMediaData *TQImage::mediaData() const
{
    return qobject_cast<TQImageMediaData *>(objectForKey(kMediaData));
}

void TQImage::setMediaData(TQImageMediaData *media)
{
    setValueForKey(toVariant(media), kMediaData);
}

Image TQImage::outputCIImage()
{
    TQGraphic::outputCIImage();   // prepares the graphic for rendering
    TQImageMediaData *media = mediaData();
    return media ? media->ciImage() : Image();
}

TQGraphic *TQImage::splitAtAttributeTime(double attributeTime)
{
    auto *second = qobject_cast<TQImage *>(TQGraphic::splitAtAttributeTime(attributeTime));
    if (second)
        second->setMediaData(mediaData());
    return second;
}

QUrl TQImage::pasteboardURL() const
{
    const TQImageMediaData *media = mediaData();
    return media ? media->pasteboardURL() : QUrl();
}

void tqAddPlacementAttributes(TQGraphic &graphic)
{
    if (TQGraphicAttribute *offset = graphic.addNewGraphicAttributeWithKey(QStringLiteral("offset"), TQPointAttributeType))
        offset->setDefaultValue(QVariant::fromValue(Point()));
    if (TQGraphicAttribute *scale = graphic.addNewGraphicAttributeWithKey(QStringLiteral("scale"), TQScaleAttributeType))
        scale->setDefaultValue(QVariant::fromValue(Size(1.0, 1.0)));
    if (TQGraphicAttribute *angle = graphic.addNewGraphicAttributeWithKey(QStringLiteral("angle"), TQNumberAttributeType)) {
        angle->setDefaultValue(0.0);
        angle->setMinSliderValue(0.0f);
        angle->setMaxSliderValue(float(2 * std::numbers::pi));
    }
}

void TQImage::awakeFromInsert()
{
    TQGraphic::awakeFromInsert();
    tqAddPlacementAttributes(*this);
    setDuration(defaultDuration());
}

void TQImage::encodeWithCoder(ArchiveEncoder &coder) const
{
    TQGraphic::encodeWithCoder(coder);
    if (TQImageMediaData *media = mediaData())
        media->encodeReferenceWithCoder(coder);
}

void TQImage::initWithCoder(ArchiveDecoder &coder)
{
    TQGraphic::initWithCoder(coder);
    TQMediaData::ArchivedReference reference = TQMediaData::decodeReference(coder);
    if (!reference.bytes.isEmpty()) {
        Error error;
        if (readImageData(reference.bytes, &error).isNull()) {
            logMessage(QStringLiteral("Pasted image data not kept: %1").arg(error.localizedDescription()));
            reference.bytes.clear();
        }
    }
    setMediaData(TQMediaData::pastedRecord(reference, mediaData(), managedObjectContext(), &TQImageMediaData::imageMediaDataWithURLString,
                                           QStringLiteral("ImageMediaData")));
}

} // namespace tq
