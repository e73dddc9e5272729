#pragma once
// The effect graph's arithmetic as plain functions: a box's layout rectangle, picture, title
// and knob places, its press zones, the resize and zoom rules, and a connection's frame.
// Boxes are y-up in their own coordinates; the graph and the connections are flipped.
#include "Platform/Base/Geometry.h"

#include <optional>
#include <vector>

namespace tq {

inline constexpr Size kTQNodeBoxDefaultSize{64, 64};
inline constexpr Size kTQNodeSpacingDefault{8, 12};
// Every box side stays below this (wider views would need tiled drawing).
inline constexpr double kTQNodeBoxSideLimit = 2046;
inline constexpr double kTQNodeBoxLargestSide = kTQNodeBoxSideLimit - 1;
inline constexpr double kTQNodeBoxSmallestResizedSide = 30;
inline constexpr double kTQNodeZoomFactor = 1.5;
// Zooming out goes only to sides above this.
inline constexpr double kTQNodeZoomOutFloor = 25;

// The layout rectangle's margins: 5 below and above, 3 on the right.
inline constexpr double kTQNodeLayoutBottomMargin = 5;
inline constexpr double kTQNodeLayoutRightMargin = 3;
inline constexpr double kTQNodePictureVerticalInset = 3;
inline constexpr double kTQNodeTitleHeight = 13;
inline constexpr double kTQNodeTitleWidening = 4;
inline constexpr Size kTQNodeOutputKnobSize{13, 11};
inline constexpr double kTQNodeOutputKnobCentreOffset = 7;
inline constexpr Size kTQNodeInputKnobSize{12, 12};
// End points lie this far inside a knob: below an input knob's top, above the output's bottom.
inline constexpr double kTQNodeKnobEndInset = 2;
inline constexpr double kTQNodeBoxCornerRadius = 5;
inline constexpr double kTQNodeEdgeZoneMaximum = 6;

// Connections: control points 10 beyond each end; the frame grown 10 across and 5 along, and
// another 5 all round while dragging; a press within 5 of the curve hits it.
inline constexpr double kTQConnectionControlDistance = 10;
inline constexpr double kTQConnectionFrameMarginX = 10;
inline constexpr double kTQConnectionFrameMarginY = 5;
inline constexpr double kTQConnectionDragMargin = 5;
inline constexpr double kTQConnectionHitDistance = 5;

Rect tqNodeLayoutRect(const Rect &bounds);
Rect tqNodeTitleFrame(const Rect &layout);
Rect tqNodePictureFrame(const Rect &layout);
Rect tqNodeOutputKnobFrame(const Rect &layout);
// The left edges of n input knobs: one centred, more spread by L.w (i − n/2) / (n + 2).
std::vector<double> tqNodeInputKnobXs(const Rect &layout, int count, double knobWidth);
double tqNodeInputKnobY(const Rect &bounds);

enum class TQNodeBoxZone { Body, RightEdge, BottomEdge, Corner };
// Edge zones min(w/4, 6) wide and min(h/4, 6) high; the corner is the right strip's bottom.
TQNodeBoxZone tqNodeBoxZoneAtPoint(const Rect &bounds, Point p);
Rect tqNodeBoxZoneRect(const Rect &bounds, TQNodeBoxZone zone);

// Resize masks: bit 1 the height, bit 2 the width.
inline constexpr unsigned kTQNodeResizeHeight = 1;
inline constexpr unsigned kTQNodeResizeWidth = 2;
unsigned tqNodeResizeMaskForZone(TQNodeBoxZone zone);
// The box size during a resize drag from `start`, by pointer movement in window coordinates
// (y down, so moving down makes the box taller); never below 30, never at the side limit.
Size tqNodeResizedSize(Size start, Point pressInWindow, Point nowInWindow, unsigned mask);

// The next side of a zoom, or none when the zoom leaves the size: zooming out only to a
// rounded side above 25, zooming in only below the side limit.
std::optional<double> tqNodeZoomedOutSide(double side);
std::optional<double> tqNodeZoomedInSide(double side);

// The rectangle two end points span, grown by the margins.
Rect tqConnectionFrame(Point a, Point b, double marginX, double marginY);

} // namespace tq
