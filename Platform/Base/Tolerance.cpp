/*
 * Compares points and rectangles by absolute differences, all through one inclusive test.
 */
#include "Platform/Base/Tolerance.h"

#include <cmath>

namespace tq {

namespace {
// False when the difference is NaN, so such values never match.
bool within(double a, double b, double t) { return std::abs(a - b) <= t; }
} // namespace

bool TQEqualPointsWithTolerance(Point a, Point b, double t) { return within(a.x, b.x, t) && within(a.y, b.y, t); }

bool TQPointsShareCoordinateWithTolerance(Point a, Point b, double t) { return within(a.x, b.x, t) || within(a.y, b.y, t); }

bool TQRectsMatchWithTolerance(const Rect &a, const Rect &b, double t)
{
    // With t = 1, sizes 100x50 and 100x80 at one origin match by width alone.
    return TQEqualPointsWithTolerance(a.origin, b.origin, t)
        && (within(a.size.width, b.size.width, t) || within(a.size.height, b.size.height, t));
}

} // namespace tq
