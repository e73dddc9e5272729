#include "Classes/model/TQImage.h"

#include "Classes/model/TQGraphicAttribute.h"

#include <numbers>

namespace tq {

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
    setDuration(defaultDuration());
}

} // namespace tq
