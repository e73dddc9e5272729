#pragma once
// The focus ring: the band a view draws around itself (or a part of it) while it has the
// keyboard focus in the key window, in the palette's highlight colour. A view that draws one
// repaints when it gains or loses the focus and when its window becomes or stops being key
// (focusInEvent, focusOutEvent, QEvent::WindowActivate and WindowDeactivate).
#include "Platform/Base/Geometry.h"

class QPainter;
class QPalette;
class QWidget;

namespace tq {

// The ring's width in points, drawn outside the rectangle it rings.
inline constexpr double kFocusRingWidth = 3.0;

// Whether `widget` has the keyboard focus and its window is the key (active) one.
bool isFirstResponderInKeyWindow(const QWidget &widget);
// Rings `rect` (in the painter's coordinates).
void drawFocusRing(QPainter &painter, const Rect &rect, const QPalette &palette);

} // namespace tq
