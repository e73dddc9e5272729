#pragma once
// Setting a graphic's values through its attributes, and reading its image's pixels by the
// graphic's own y-up coordinates.
#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Color.h"
#include "Platform/Imaging/Context.h"

#include <QImage>
#include <cmath>

namespace tq::test {

// The attribute's value now (its one keyframe's), pushed into the graphic at once.
template <typename T>
void setShapeValue(TQGraphic *graphic, const QString &key, const T &value)
{
    TQGraphicAttribute *attribute = graphic->graphicAttributeForKey(key);
    ASSERT_TRUE(attribute) << key.toStdString();
    const double now = graphic->scene() ? graphic->scene()->time() : 0.0;
    if constexpr (std::is_arithmetic_v<T>)
        attribute->setValueAtTime(QVariant(double(value)), now, false);
    else
        attribute->setValueAtTime(QVariant::fromValue(value), now, false);
    attribute->updateGraphicAtTime(now);
}

class ShapePixels {
public:
    explicit ShapePixels(const Image &image) : myExtent(image.extent())
    {
        if (!image.isNull())
            myPixels = Context::shared().createQImage(image, myExtent).convertToFormat(QImage::Format_RGBA8888);
    }
    Rect extent() const { return myExtent; }
    bool isNull() const { return myPixels.isNull(); }
    // The pixel under the point (x up from the extent's bottom edge), straight (not premultiplied).
    Color at(Point p) const
    {
        const int column = int(std::floor(p.x - myExtent.origin.x));
        const int row = myPixels.height() - 1 - int(std::floor(p.y - myExtent.origin.y));
        if (column < 0 || row < 0 || column >= myPixels.width() || row >= myPixels.height())
            return Color(0, 0, 0, 0);
        const QColor c = myPixels.pixelColor(column, row);
        return Color(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
    }
    float alphaAt(Point p) const { return at(p).alpha; }
    // Within the tolerance of the expected colour; for a clear colour, only the alpha counts.
    bool near(Point p, const Color &expected, float tolerance = 0.1f) const
    {
        const Color c = at(p);
        if (expected.alpha == 0)
            return c.alpha < tolerance;
        return std::fabs(c.red - expected.red) < tolerance && std::fabs(c.green - expected.green) < tolerance
            && std::fabs(c.blue - expected.blue) < tolerance && std::fabs(c.alpha - expected.alpha) < tolerance;
    }
    const QImage &qImage() const { return myPixels; }

private:
    Rect myExtent;
    QImage myPixels;
};

} // namespace tq::test
