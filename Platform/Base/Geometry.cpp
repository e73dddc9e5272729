/*
 * Implements rectangle algebra, affine transforms and the text forms of geometry values. Rect
 * operations deal with the null and infinite states first, then work on the min/max edges, so a
 * rect with negative width or height gives the same result as its standardized twin. Number
 * parsing funnels through numbersFromString, which the point, size, rect and double readers share.
 * Formatting goes through stringFromDouble, from which point, size and rect texts are composed.
 * Both directions use one C-locale object, so the decimal separator is a point whatever the user's
 * locale.
 */
#include "Platform/Base/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace tq {

namespace {
// An infinite origin coordinate marks the null rect; isNull looks at nothing else.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The infinite rect spans the largest finite range so that arithmetic on it stays finite.
constexpr double kHuge = std::numeric_limits<double>::max();

// strtod in the C locale, whatever the process locale is.
locale_t cLocale()
{
    // Created on first use and kept for the life of the process; initialization of a
    // function-local static is thread-safe.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

} // namespace

int numbersFromString(const QString &text, double *out, int count)
{
    const QByteArray bytes = text.toUtf8();
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    int found = 0;
    // A character that starts no usable number is stepped over singly, while a parsed number moves
    // p to its end. "{3, 4}" skips the brace, stores 3, skips the comma and space, then stores 4;
    // "1-2" gives 1 and -2. Slots of out beyond the returned count stay untouched, so callers fill
    // in defaults beforehand.
    while (p < end && found < count) {
        // Only plain decimal numbers start here: no "nan" out of a word, no hex floats.
        const bool starts = (*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.';
        char *next = nullptr;
        const double v = starts ? strtod_l(p, &next, cLocale()) : 0;
        const auto isHex = [&] { for (const char *q = p; q < next; ++q) if (*q == 'x' || *q == 'X') return true; return false; };
        // A lone "-" or "." leaves next at p, and "-inf" parses but is not finite; both are passed
        // over.
        if (starts && next != p && std::isfinite(v) && !isHex()) {
            out[found++] = v;
            p = next;
        } else {
            ++p;
        }
    }
    return found;
}

namespace {
int scanNumbers(const QString &text, double *out, int count) { return numbersFromString(text, out, count); }
} // namespace

Rect Rect::null() { return {kInf, kInf, 0, 0}; }
Rect Rect::infinite() { return {-kHuge / 2, -kHuge / 2, kHuge, kHuge}; }

bool Rect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
// Exact comparison, which is why the operations below return an infinite rect unchanged instead of
// doing arithmetic on it.
bool Rect::isInfinite() const { return *this == infinite(); }
bool Rect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0 || std::isnan(size.width) || std::isnan(size.height); }

// With origin.x 10 and width -4 the edges are 6 and 10: the origin is then the right edge, hence
// min and max rather than a plain sum.
double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }

Rect Rect::standardized() const
{
    if (isNull() || isInfinite())
        return *this;
    return {minX(), minY(), std::abs(size.width), std::abs(size.height)};
}

Rect Rect::integral() const
{
    if (isNull() || isInfinite())
        return *this;
    const Rect s = standardized();
    // Rounds the edges outward, not the size: x 0.5 with width 1 spans 0.5 to 1.5 and becomes 0 to
    // 2, so the width grows to 2.
    const double x0 = std::floor(s.minX()), y0 = std::floor(s.minY());
    return {x0, y0, std::ceil(s.maxX()) - x0, std::ceil(s.maxY()) - y0};
}

Rect Rect::insetBy(double dx, double dy) const
{
    if (isNull() || isInfinite())
        return *this;
    const Rect s = standardized();
    // Negative insets enlarge the rect. A width of 10 inset by 5 leaves a zero-width rect at the
    // middle; inset by 6 it would be -2, and the result is null.
    const Rect r{s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy};
    return (r.size.width < 0 || r.size.height < 0) ? null() : r;
}

Rect Rect::offsetBy(double dx, double dy) const
{
    if (isNull() || isInfinite())
        return *this;
    return {origin.x + dx, origin.y + dy, size.width, size.height};
}

bool Rect::containsPoint(Point p) const
{
    if (isNull())
        return false;
    if (isInfinite())
        return true;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::containsRect(const Rect &other) const
{
    if (isNull() || other.isNull())
        return false;
    if (isInfinite())
        return true;
    if (other.isInfinite())
        return false;
    // Shared edges count as contained here, whereas containsPoint excludes the max edges. A rect
    // therefore contains itself.
    return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() && other.maxY() <= maxY();
}

bool Rect::intersects(const Rect &other) const { return !intersection(other).isEmpty(); }

Rect Rect::intersection(const Rect &other) const
{
    if (isNull() || other.isNull())
        return null();
    if (isInfinite())
        return other.standardized();
    if (other.isInfinite())
        return standardized();
    // The overlap runs from the larger min to the smaller max. Spans 0 to 10 and 10 to 15 give 10
    // and 10, no positive width, hence null.
    const double x0 = std::max(minX(), other.minX()), x1 = std::min(maxX(), other.maxX());
    const double y0 = std::max(minY(), other.minY()), y1 = std::min(maxY(), other.maxY());
    if (x1 <= x0 || y1 <= y0)
        return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect &other) const
{
    if (isNull())
        return other.standardized();
    if (other.isNull())
        return standardized();
    if (isInfinite() || other.isInfinite())
        return infinite();
    // A zero-size rect that is not null still has a place and stretches the result: a point-like
    // rect at (5, 5) joined with {0, 0, 1, 1} gives {0, 0, 5, 5}.
    const double x0 = std::min(minX(), other.minX()), x1 = std::max(maxX(), other.maxX());
    const double y0 = std::min(minY(), other.minY()), y1 = std::max(maxY(), other.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

AffineMatrix AffineMatrix::rotation(double radians)
{
    const double c = std::cos(radians), s = std::sin(radians);
    // Sends (1, 0) to (cos, sin), which is counter-clockwise for positive angles in y-up space.
    return {c, s, -s, c, 0, 0};
}

AffineMatrix AffineMatrix::concat(const AffineMatrix &t) const
{
    // Order matters: scale(2, 2) then translation(5, 0) takes x = 1 to 7, while the reverse order
    // takes it to 12.
    return {a * t.a + b * t.c, a * t.b + b * t.d, c * t.a + d * t.c, c * t.b + d * t.d,
            tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineMatrix AffineMatrix::inverted(bool *invertible) const
{
    const double det = a * d - b * c;
    const bool ok = det != 0 && std::isfinite(det);
    if (invertible)
        *invertible = ok;
    if (!ok)
        return identity();
    // For a = 2, d = 4, tx = 6 and the rest zero, det is 8, giving a = 0.5 and tx = -3, which
    // undoes x' = 2x + 6.
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineMatrix::mapRect(const Rect &r) const
{
    if (r.isNull() || r.isInfinite())
        return r;
    const Rect s = r.standardized();
    // All four corners are mapped because rotation or shear can make any of them the extreme one.
    // A quarter turn takes {0, 0, 2, 1} to {-1, 0, 1, 2}, up to rounding.
    const Point corners[4] = {map({s.minX(), s.minY()}), map({s.maxX(), s.minY()}),
                              map({s.minX(), s.maxY()}), map({s.maxX(), s.maxY()})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const Point &p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

QString stringFromDouble(double value)
{
    if (value == 0)
        return QStringLiteral("0"); // also folds -0
    char buf[40];
    // snprintf follows the thread's LC_NUMERIC; documents are always written in the C locale.
    const locale_t previous = uselocale(cLocale());
    // Shortest form that reads back to the same double.
    for (int precision = 6; precision <= 17; ++precision) {
        // 0.1 already reads back at 6 digits, while a third needs 16. Seventeen digits suffice for
        // any finite double; NaN equals nothing, so it runs through every precision.
        snprintf(buf, sizeof buf, "%.*g", precision, value);
        if (strtod_l(buf, nullptr, cLocale()) == value)
            break;
    }
    // uselocale changes the whole thread's locale, so the previous one has to be put back before
    // returning.
    uselocale(previous);
    return QString::fromLatin1(buf);
}

QString stringFromFloat(float value)
{
    if (value == 0)
        return QStringLiteral("0");
    char buf[40];
    const locale_t previous = uselocale(cLocale());
    for (int precision = 6; precision <= 9; ++precision) {
        snprintf(buf, sizeof buf, "%.*g", precision, double(value));
        // Compared after narrowing to float, so 0.1f is written "0.1" and not with the digits of
        // its double expansion. Nine digits suffice for any finite float.
        if (float(strtod_l(buf, nullptr, cLocale())) == value)
            break;
    }
    uselocale(previous);
    return QString::fromLatin1(buf);
}

double doubleFromString(const QString &text, bool *ok)
{
    double v = 0;
    // Text before the number is skipped as well: "x = 2.5" gives 2.5.
    const bool found = scanNumbers(text, &v, 1) == 1;
    if (ok)
        *ok = found;
    return found ? v : 0;
}

QString stringFromPoint(Point p)
{
    // The two-argument arg() replaces both markers in one pass.
    return QStringLiteral("{%1, %2}").arg(stringFromDouble(p.x), stringFromDouble(p.y));
}

QString stringFromSize(Size s)
{
    return QStringLiteral("{%1, %2}").arg(stringFromDouble(s.width), stringFromDouble(s.height));
}

QString stringFromRect(const Rect &r)
{
    return QStringLiteral("{%1, %2}").arg(stringFromPoint(r.origin), stringFromSize(r.size));
}

Point pointFromString(const QString &text)
{
    double v[2] = {0, 0};
    scanNumbers(text, v, 2);
    return {v[0], v[1]};
}

Size sizeFromString(const QString &text)
{
    double v[2] = {0, 0};
    scanNumbers(text, v, 2);
    return {v[0], v[1]};
}

Rect rectFromString(const QString &text)
{
    // Braces carry no meaning for the scan; only the order x, y, width, height counts, so "1 2 3
    // 4" reads like the nested form.
    double v[4] = {0, 0, 0, 0};
    scanNumbers(text, v, 4);
    return {v[0], v[1], v[2], v[3]};
}

} // namespace tq
