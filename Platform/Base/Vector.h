#pragma once
// A vector of the image engine: up to four float components (a point is (x, y), a rectangle
// (x, y, width, height), a colour-matrix row four numbers).
#include "Platform/Base/Geometry.h"

#include <QMetaType>
#include <QString>
#include <array>
#include <initializer_list>

namespace tq {

class Vector {
public:
    static constexpr int kMaxCount = 4;

    Vector() = default;
    // Components beyond the fourth are dropped.
    Vector(std::initializer_list<float> values);
    static Vector fromPoint(Point p) { return {float(p.x), float(p.y)}; }
    static Vector fromRect(const Rect &r) { return {float(r.origin.x), float(r.origin.y), float(r.size.width), float(r.size.height)}; }

    int count() const { return myCount; }
    // 0 past the end, as the engine answers.
    float valueAtIndex(int index) const;
    float x() const { return valueAtIndex(0); }
    float y() const { return valueAtIndex(1); }
    float z() const { return valueAtIndex(2); }
    float w() const { return valueAtIndex(3); }
    Point pointValue() const { return {x(), y()}; }
    Rect rectValue() const { return {x(), y(), z(), w()}; }

    // "[x y z w]": the components in square brackets separated by blanks, in the C locale.
    QString stringRepresentation() const;
    // The numbers found in order, at most four; "[]" or text without numbers is the empty vector.
    static Vector fromString(const QString &text);

    friend bool operator==(const Vector &a, const Vector &b);

private:
    std::array<float, kMaxCount> myValues{};
    int myCount = 0;
};

} // namespace tq

Q_DECLARE_METATYPE(tq::Vector)
