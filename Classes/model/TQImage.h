#pragma once
// A still image placed on a track. It heads its own effect chain and carries the offset,
// scale and angle attributes every placed graphic has; its pixels come with the media records.
#include "Classes/model/TQGraphic.h"

namespace tq {

class TQImage : public TQGraphic {
    Q_OBJECT
public:
    bool canBeFilterRootGraphic() const override { return true; }
    void awakeFromInsert() override;
};

// The placement attributes of a graphic, each with its default as first keyframe: "offset"
// (the zero point), "scale" ((1, 1)) and "angle" (0, slider 0 to 2 pi).
TQGraphicAttribute *tqAddOffsetAttribute(TQGraphic *graphic);
TQGraphicAttribute *tqAddScaleAttribute(TQGraphic *graphic);
TQGraphicAttribute *tqAddAngleAttribute(TQGraphic *graphic);

} // namespace tq
