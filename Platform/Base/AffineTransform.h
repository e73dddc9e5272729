#pragma once
// The affine transform object of the model: fields m11, m12, m21, m22, tX, tY, mapping
//   x' = m11*x + m21*y + tX,  y' = m12*x + m22*y + tY.
// It travels to the image engine and to drawing code only through toEngineMatrix(), and comes
// back only through fromEngineMatrix(): every caller uses this one conversion.
#include "Platform/Base/Geometry.h"

#include <QMetaType>

namespace tq {

class AffineTransform {
public:
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;

    AffineTransform() = default;
    AffineTransform(double m11_, double m12_, double m21_, double m22_, double tX_, double tY_)
        : m11(m11_), m12(m12_), m21(m21_), m22(m22_), tX(tX_), tY(tY_) {}

    // The matrix handed to the engine and to drawing: (a, b, c, d, tx, ty) = (m11, m21, m12, m22, tX, tY).
    AffineMatrix toEngineMatrix() const { return {m11, m21, m12, m22, tX, tY}; }
    static AffineTransform fromEngineMatrix(const AffineMatrix &m) { return {m.a, m.c, m.b, m.d, m.tx, m.ty}; }

    bool isIdentity() const { return *this == AffineTransform{}; }

    // This transform first, then `other`.
    void appendTransform(const AffineTransform &other);
    // `other` first, then this transform.
    void prependTransform(const AffineTransform &other);
    // These apply before the current transform (prepend), as drawing code expects.
    void translateBy(double x, double y);
    void scaleBy(double sx, double sy);
    void rotateByDegrees(double degrees);
    void rotateByRadians(double radians);
    // Leaves the transform unchanged when it is singular; answers whether it inverted.
    bool invert();

    Point transformPoint(Point p) const { return {m11 * p.x + m21 * p.y + tX, m12 * p.x + m22 * p.y + tY}; }
    Size transformSize(Size s) const { return {m11 * s.width + m21 * s.height, m12 * s.width + m22 * s.height}; }

    friend bool operator==(const AffineTransform &, const AffineTransform &) = default;
};

} // namespace tq

Q_DECLARE_METATYPE(tq::AffineTransform)
