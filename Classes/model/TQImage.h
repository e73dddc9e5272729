#pragma once
// A still image placed on a track. It heads its own effect chain and carries the offset,
// scale and angle attributes every placed graphic has; its pixels come from a shared image
// media record (TQMediaData.h), so any number of images, and both halves of a split, show one
// file decoded once.
#include "Classes/model/TQGraphic.h"

namespace tq {

class TQImageMediaData;

class TQImage : public TQGraphic {
    Q_OBJECT
public:
    TQImageMediaData *mediaData() const;
    void setMediaData(TQImageMediaData *media);

    bool canBeFilterRootGraphic() const override { return true; }
    // The media record's image; null without media.
    Image outputCIImage() override;
    // The media record's poster, shared by every image of the record and made in the
    // background (TQPosterCache.h): null until it arrives.
    QImage posterImage() override;
    QImage posterImageNow() override;
    // The second half shows the same media record.
    TQGraphic *splitAtAttributeTime(double attributeTime) override;
    // The media's URL string, offered first on the pasteboard.
    QUrl pasteboardURL() const override;

    void awakeFromInsert() override;
    // The graphic's archive, then its media: the URL where the file can be found, else the bytes.
    void encodeWithCoder(ArchiveEncoder &coder) const override;
    // Pasted bytes are decoded (within the imaging layer's limits) before they are kept.
    void initWithCoder(ArchiveDecoder &coder) override;
};

// The placement attributes of a graphic, each with its default as first keyframe: "offset"
// (the zero point), "scale" ((1, 1)) and "angle" (0, slider 0 to 2 pi).
TQGraphicAttribute *tqAddOffsetAttribute(TQGraphic *graphic);
TQGraphicAttribute *tqAddScaleAttribute(TQGraphic *graphic);
TQGraphicAttribute *tqAddAngleAttribute(TQGraphic *graphic);

} // namespace tq
