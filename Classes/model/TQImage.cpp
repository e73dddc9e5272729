/*
 * Draws a still graphic from a media record it refers to and does not own: the full image comes
 * straight from the record, the poster through the shared poster cache. Without a record the
 * output is null and the posters fall back to the base class. A new graphic gets its three
 * placement attributes and a default duration on insertion; a split or a paste goes through the
 * base class first and then attaches a record. The attribute helpers are free functions because
 * filters that head a chain use them too.
 */
#include "Classes/model/TQImage.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicGeometry.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQPosterCache.h"
#include "Platform/Base/Log.h"
#include "Platform/Imaging/ImageIO.h"

#include <cmath>
#include <numbers>

namespace tq {

namespace {
const QString kMediaData = QStringLiteral("mediaData");

// Ties the output to the media key, so that observers of the output hear of it when another record
// is set.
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

namespace {
// Every image poster fits these bounds (tqPosterGeometry): one cache key per record.
const QSize kImagePosterBounds(400, 300);

// What the record holds is taken on the main thread; decoding and scaling run in the maker.
TQPosterCache::Maker imagePosterMaker(TQImageMediaData *media)
{
    // Bytes held by the record win over its URL, and a URL that is not a local file leaves the
    // path empty, which ends in a null poster. Both values are captured by copy, so the maker
    // never touches the record itself.
    const QByteArray bytes = media->data();
    const QUrl url = bytes.isEmpty() ? media->url() : QUrl();
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    return [bytes, path]() -> QImage {
        const QImage image = !bytes.isEmpty() ? readImageData(bytes) : path.isEmpty() ? QImage() : readImageFile(path);
        if (image.isNull())
            return {};
        const std::optional<TQPosterGeometry> geometry = tqPosterGeometry(Rect(0, 0, image.width(), image.height()));
        if (!geometry)
            return {};
        if (geometry->scale == 1.0)
            return image;
        // The sides are rounded separately, 133.2 to 133 for instance, so the scaling ignores the
        // aspect ratio to hit exactly this size.
        const QSize size(int(std::lround(geometry->rect.width())), int(std::lround(geometry->rect.height())));
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
}
} // namespace

QImage TQImage::posterImage()
{
    TQImageMediaData *media = mediaData();
    if (!media)
        return TQGraphic::posterImage(); // nothing to share: rendered from the graphic's own output
    TQPosterCache &cache = TQPosterCache::shared();
    // A maker is built only when the cache neither holds the poster nor waits for it; otherwise an
    // empty one is passed and the record's bytes are not fetched again.
    const bool known = cache.isHeld(media, kImagePosterBounds) || cache.isPending(media, kImagePosterBounds);
    return cache.poster(media, kImagePosterBounds, this, known ? TQPosterCache::Maker() : imagePosterMaker(media));
}

QImage TQImage::posterImageNow()
{
    TQImageMediaData *media = mediaData();
    return media ? TQPosterCache::shared().posterNow(media, kImagePosterBounds, imagePosterMaker(media)) : TQGraphic::posterImage();
}

TQGraphic *TQImage::splitAtAttributeTime(double attributeTime)
{
    // The cast gives null when the base class made no second half, and that null is returned as it
    // is.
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

TQGraphicAttribute *tqAddOffsetAttribute(TQGraphic *graphic)
{
    TQGraphicAttribute *offset = graphic->addNewGraphicAttributeWithKey(QStringLiteral("offset"), TQPointAttributeType);
    if (offset)
        offset->setDefaultValue(QVariant::fromValue(Point()));
    return offset;
}

TQGraphicAttribute *tqAddScaleAttribute(TQGraphic *graphic)
{
    TQGraphicAttribute *scale = graphic->addNewGraphicAttributeWithKey(QStringLiteral("scale"), TQScaleAttributeType);
    if (scale)
        scale->setDefaultValue(QVariant::fromValue(Size(1.0, 1.0)));
    return scale;
}

TQGraphicAttribute *tqAddAngleAttribute(TQGraphic *graphic)
{
    TQGraphicAttribute *angle = graphic->addNewGraphicAttributeWithKey(QStringLiteral("angle"), TQNumberAttributeType);
    if (angle) {
        angle->setDefaultValue(0.0);
        angle->setMinSliderValue(0.0f);
        angle->setMaxSliderValue(float(2 * std::numbers::pi));
    }
    return angle;
}

void TQImage::awakeFromInsert()
{
    TQGraphic::awakeFromInsert();
    tqAddOffsetAttribute(this);
    tqAddScaleAttribute(this);
    tqAddAngleAttribute(this);
    // Comes after the base class has set the graphic up, so a new image has a length on the track
    // from the start.
    setDuration(defaultDuration());
}

void TQImage::encodeWithCoder(ArchiveEncoder &coder) const
{
    // The order must match initWithCoder, which reads the graphic first and the media reference
    // after it.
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
        // The decoded image is thrown away; only its success counts. Bytes that fail are cleared,
        // while the rest of the reference still goes on to the record lookup below.
        if (readImageData(reference.bytes, &error).isNull()) {
            logMessage(QStringLiteral("Pasted image data not kept: %1").arg(error.localizedDescription()));
            reference.bytes.clear();
        }
    }
    setMediaData(TQMediaData::pastedRecord(reference, mediaData(), managedObjectContext(), &TQImageMediaData::imageMediaDataWithURLString,
                                           QStringLiteral("ImageMediaData")));
}

} // namespace tq
