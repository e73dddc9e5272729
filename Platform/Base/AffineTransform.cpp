/*
 * Composes and inverts affine maps: the appending, prepending, moving, scaling and turning calls
 * come down to one product whose left operand acts on a point first, so the argument order decides
 * which map comes first.
 */
#include "Platform/Base/AffineTransform.h"

#include <cmath>

namespace tq {

namespace {
// Row-vector product: apply `first`, then `second`.
AffineTransform multiply(const AffineTransform &first, const AffineTransform &second)
{
    return {first.m11 * second.m11 + first.m12 * second.m21,
            first.m11 * second.m12 + first.m12 * second.m22,
            first.m21 * second.m11 + first.m22 * second.m21,
            first.m21 * second.m12 + first.m22 * second.m22,
            first.tX * second.m11 + first.tY * second.m21 + second.tX,
            first.tX * second.m12 + first.tY * second.m22 + second.tY};
}
} // namespace

void AffineTransform::appendTransform(const AffineTransform &other) { *this = multiply(*this, other); }
void AffineTransform::prependTransform(const AffineTransform &other) { *this = multiply(other, *this); }
void AffineTransform::translateBy(double x, double y) { prependTransform({1, 0, 0, 1, x, y}); }
void AffineTransform::scaleBy(double sx, double sy) { prependTransform({sx, 0, 0, sy, 0, 0}); }
void AffineTransform::rotateByDegrees(double degrees) { rotateByRadians(degrees * M_PI / 180.0); }

void AffineTransform::rotateByRadians(double radians)
{
    const double c = std::cos(radians), s = std::sin(radians);
    prependTransform({c, s, -s, c, 0, 0});
}

bool AffineTransform::invert()
{
    const double det = m11 * m22 - m12 * m21;
    // A NaN or infinite determinant counts as singular too.
    if (det == 0 || !std::isfinite(det))
        return false;
    // The formulas below still need the old fields after the first ones are overwritten.
    const AffineTransform t = *this;
    m11 = t.m22 / det;
    m12 = -t.m12 / det;
    m21 = -t.m21 / det;
    m22 = t.m11 / det;
    // The offset goes back through the inverted matrix: for x' = 2x + 6, y' = 2y, det is 4, m11
    // becomes 0.5 and tX (0*0 - 2*6) / 4 = -3.
    tX = (t.m21 * t.tY - t.m22 * t.tX) / det;
    tY = (t.m12 * t.tX - t.m11 * t.tY) / det;
    return true;
}

} // namespace tq
