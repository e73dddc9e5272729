#include "Classes/model/TQImage.h"

#include "Classes/model/TQGraphicAttribute.h"

#include <numbers>

namespace tq {

void TQImage::awakeFromInsert()
{
    TQGraphic::awakeFromInsert();
    if (TQGraphicAttribute *offset = addNewGraphicAttributeWithKey(QStringLiteral("offset"), TQPointAttributeType))
        offset->setDefaultValue(QVariant::fromValue(Point()));
    if (TQGraphicAttribute *scale = addNewGraphicAttributeWithKey(QStringLiteral("scale"), TQScaleAttributeType))
        scale->setDefaultValue(QVariant::fromValue(Size(1.0, 1.0)));
    if (TQGraphicAttribute *angle = addNewGraphicAttributeWithKey(QStringLiteral("angle"), TQNumberAttributeType)) {
        angle->setDefaultValue(0.0);
        angle->setMinSliderValue(0.0f);
        angle->setMaxSliderValue(float(2 * std::numbers::pi));
    }
    setDuration(defaultDuration());
}

} // namespace tq
