#pragma once
// Points, sizes, rectangles and affine matrices with the semantics the whole system relies on:
// a point lies in a rect when min <= p < max; two rects intersect only with positive area; the
// null rect (no area, nowhere) and the infinite rect (everything) are distinct states.
// Model space is y-up; nothing here flips.
#include <QMetaType>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <limits>

namespace tq {

struct Point {
    double x = 0, y = 0;
    constexpr Point() = default;
    constexpr Point(double x_, double y_) : x(x_), y(y_) {}
    QPointF toQPointF() const { return {x, y}; }
    static Point fromQPointF(QPointF p) { return {p.x(), p.y()}; }
    friend bool operator==(const Point &, const Point &) = default;
};

struct Size {
    double width = 0, height = 0;
    constexpr Size() = default;
    constexpr Size(double w, double h) : width(w), height(h) {}
    QSizeF toQSizeF() const { return {width, height}; }
    static Size fromQSizeF(QSizeF s) { return {s.width(), s.height()}; }
    friend bool operator==(const Size &, const Size &) = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(double x, double y, double w, double h) : origin(x, y), size(w, h) {}
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}

    // The rect of no area that lies nowhere: intersection of disjoint rects, union's identity.
    static Rect null();
    // The rect that covers the whole plane (a generator's extent).
    static Rect infinite();

    bool isNull() const;
    bool isInfinite() const;
    // Null, or zero / negative width or height.
    bool isEmpty() const;

    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double midX() const { return minX() + standardized().size.width / 2; }
    double midY() const { return minY() + standardized().size.height / 2; }
    double width() const { return std::abs(size.width); }
    double height() const { return std::abs(size.height); }

    // Same rect with non-negative width and height.
    Rect standardized() const;
    // Smallest rect with integral coordinates that contains this one.
    Rect integral() const;
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;

    // min <= p < max on both axes.
    bool containsPoint(Point p) const;
    bool containsRect(const Rect &other) const;
    // Positive-area overlap only: rects that merely touch do not intersect.
    bool intersects(const Rect &other) const;
    // The overlap, or the null rect when there is none of positive area.
    Rect intersection(const Rect &other) const;
    // The smallest rect holding both; null is the identity.
    Rect unionWith(const Rect &other) const;

    QRectF toQRectF() const { Rect s = standardized(); return {s.origin.x, s.origin.y, s.size.width, s.size.height}; }
    static Rect fromQRectF(const QRectF &r) { return {r.x(), r.y(), r.width(), r.height()}; }

    friend bool operator==(const Rect &, const Rect &) = default;
};

// An affine matrix in the engine's and drawing code's form:
//   x' = a*x + c*y + tx,  y' = b*x + d*y + ty
struct AffineMatrix {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineMatrix identity() { return {}; }
    static AffineMatrix translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineMatrix scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineMatrix rotation(double radians);

    bool isIdentity() const { return *this == AffineMatrix{}; }
    // this, then `then`.
    AffineMatrix concat(const AffineMatrix &then) const;
    // The inverse; the identity when the matrix is singular (determinant 0).
    AffineMatrix inverted(bool *invertible = nullptr) const;
    Point map(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    Size mapSize(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // Bounding box of the mapped rect; null and infinite rects stay as they are.
    Rect mapRect(const Rect &r) const;

    friend bool operator==(const AffineMatrix &, const AffineMatrix &) = default;
};

// Text forms written into documents and shown in panels: "{3, 4}" and "{{x, y}, {w, h}}",
// always in the C locale. Readers are lenient: they take the numbers in order and answer 0 for
// any that are missing, so "{1" is (1, 0) and garbage is (0, 0).
QString stringFromPoint(Point p);
QString stringFromSize(Size s);
QString stringFromRect(const Rect &r);
Point pointFromString(const QString &text);
Size sizeFromString(const QString &text);
Rect rectFromString(const QString &text);
// A number in the C locale with up to 17 significant digits ("%.17g", trimmed to the shortest
// form that reads back exactly).
QString stringFromDouble(double value);
// The shortest C-locale text that reads back to the same single-precision value.
QString stringFromFloat(float value);
// Reads up to `count` plain decimal numbers from the text in order, skipping anything else
// (no words such as "nan", no hex); answers how many were found.
int numbersFromString(const QString &text, double *out, int count);
// Leading number in the C locale; 0 when there is none, `ok` says whether one was found.
double doubleFromString(const QString &text, bool *ok = nullptr);

} // namespace tq

Q_DECLARE_METATYPE(tq::Point)
Q_DECLARE_METATYPE(tq::Size)
Q_DECLARE_METATYPE(tq::Rect)
Q_DECLARE_METATYPE(tq::AffineMatrix)
