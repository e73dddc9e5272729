#include "Platform/Kit/FocusRing.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

namespace tq {

namespace {
// The ring fades towards its outside, as a soft glow does.
constexpr int kFocusRingInnerAlpha = 200;
constexpr int kFocusRingOuterAlpha = 90;
} // namespace

bool isFirstResponderInKeyWindow(const QWidget &widget) { return widget.hasFocus() && widget.isActiveWindow(); }

void drawFocusRing(QPainter &painter, const Rect &rect, const QPalette &palette)
{
    if (rect.isNull() || rect.isEmpty())
        return;
    QColor colour = palette.color(QPalette::Active, QPalette::Highlight);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    const Rect r = rect.standardized();
    // Two bands outside the rectangle: the inner one stronger.
    const double half = kFocusRingWidth / 2;
    colour.setAlpha(kFocusRingInnerAlpha);
    painter.setPen(QPen(colour, half));
    painter.drawRect(r.insetBy(-half / 2, -half / 2).toQRectF());
    colour.setAlpha(kFocusRingOuterAlpha);
    painter.setPen(QPen(colour, half));
    painter.drawRect(r.insetBy(-half * 1.5, -half * 1.5).toQRectF());
    painter.restore();
}

} // namespace tq
