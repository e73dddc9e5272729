#pragma once
// Comparisons of geometry within a tolerance t (absolute differences <= t).
#include "Platform/Base/Geometry.h"

namespace tq {

// Both the x and the y differences are within t.
bool TQEqualPointsWithTolerance(Point a, Point b, double t);
// The x or the y difference is within t (the points lie on a shared horizontal or vertical).
bool TQPointsShareCoordinateWithTolerance(Point a, Point b, double t);
// The origins match within t on both axes, and the widths or the heights match within t.
bool TQRectsMatchWithTolerance(const Rect &a, const Rect &b, double t);

} // namespace tq
