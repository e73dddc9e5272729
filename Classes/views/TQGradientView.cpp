/*
 * Paints a view with a two-colour linear gradient by rendering an image filter into a bitmap. One
 * filter, made on first need, holds the state between drawings: the colour setters all end in
 * setColor, which writes into it, while each drawing writes the end points anew from the current
 * bounds. Only the dirty part is rendered. A drawing that fails on the way logs a warning and
 * paints nothing.
 */
#include "Classes/views/TQGradientView.h"

#include "Platform/Base/Log.h"
#include "Platform/Imaging/Context.h"

#include <QPainter>

namespace tq {

namespace {

const QString kLinearGradientFilterName = QStringLiteral("CILinearGradient");
const QString kColor0Key = QStringLiteral("inputColor0"); // top
const QString kColor1Key = QStringLiteral("inputColor1"); // bottom
const QString kPoint0Key = QStringLiteral("inputPoint0");
const QString kPoint1Key = QStringLiteral("inputPoint1");

std::optional<Color> colorFromQColor(const QColor &color)
{
    // An invalid QColor becomes no colour, which setColor takes as the order to drop the filter.
    if (!color.isValid())
        return std::nullopt;
    const QColor rgb = color.toRgb(); // other models go through RGB first
    return Color(float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF()), float(rgb.alphaF()));
}

} // namespace

TQGradientView::~TQGradientView() = default;

Filter *TQGradientView::gradientFilter()
{
    if (!myGradientFilter) {
        myGradientFilter = Filter::filterWithNameAndDefaults(kLinearGradientFilterName);
        if (!myGradientFilter) {
            logWarning(QStringLiteral("There is no filter %1 to draw %2").arg(kLinearGradientFilterName, viewDescription()));
            return nullptr;
        }
        // A filter that refuses either colour is dropped again, so a half-configured one is never
        // kept; the next call starts over from creation.
        if (!myGradientFilter->setValue(kColor0Key, QVariant::fromValue(kTQGradientDefaultTopColor)) ||
            !myGradientFilter->setValue(kColor1Key, QVariant::fromValue(kTQGradientDefaultBottomColor))) {
            logWarning(QStringLiteral("The filter %1 refuses the colours of %2").arg(kLinearGradientFilterName, viewDescription()));
            myGradientFilter.reset();
            return nullptr;
        }
    }
    return myGradientFilter.get();
}

void TQGradientView::setColor(const QString &key, std::optional<Color> color)
{
    // Dropping the filter forgets the colours of both ends, not only the one under this key.
    if (!color) {
        myGradientFilter.reset();
    } else if (Filter *filter = gradientFilter()) {
        Error error;
        if (!filter->setValue(key, QVariant::fromValue(*color), &error))
            logWarning(error.localizedDescription());
    }
    setNeedsDisplay();
    if (layer())
        layer()->setNeedsDisplay();
}

void TQGradientView::setTopColor(std::optional<Color> color) { setColor(kColor0Key, color); }
void TQGradientView::setBottomColor(std::optional<Color> color) { setColor(kColor1Key, color); }
void TQGradientView::setTopQColor(const QColor &color) { setTopColor(colorFromQColor(color)); }
void TQGradientView::setBottomQColor(const QColor &color) { setBottomColor(colorFromQColor(color)); }

void TQGradientView::drawRect(QPainter &painter, const Rect &dirty)
{
    Filter *filter = gradientFilter();
    const Rect area = dirty.intersection(bounds()).integral();
    if (!filter || area.isEmpty())
        return;
    const Rect b = bounds();
    Error error;
    // The points depend on the bounds, so they are set before each rendering. With bounds of 200
    // by 100 at the origin the top colour sits at (0, 100) and the bottom colour at (100, 0).
    if (!filter->setValue(kPoint1Key, QVariant::fromValue(Vector{float(b.minX() + b.width() * 0.5), 0.0f}), &error) ||
        !filter->setValue(kPoint0Key, QVariant::fromValue(Vector{0.0f, float(b.minY() + b.height())}), &error)) {
        logWarning(QStringLiteral("%1 could not draw its gradient: %2").arg(viewDescription(), error.localizedDescription()));
        return;
    }
    const QImage pixels = Context::shared().createQImage(filter->outputImage(), area, QImage::Format_ARGB32_Premultiplied, &error);
    if (pixels.isNull()) {
        logWarning(QStringLiteral("%1 could not draw its gradient: %2").arg(viewDescription(), error.localizedDescription()));
        return;
    }
    // The painter is y-up; the bitmap's rows go down.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Puts the origin at the area's top edge and turns y round, so that bitmap row 0 lands on top.
    // For an area from y 20 to 50, the first row is drawn at 50 and the last ends at 20.
    painter.translate(area.minX(), area.maxY());
    painter.scale(1, -1);
    painter.drawImage(QRectF(0, 0, area.width(), area.height()), pixels);
    painter.restore();
}

} // namespace tq
