/*
 * Builds, prints, parses and compares vectors in a fixed array of which only the first myCount
 * slots are in use.
 */
#include "Platform/Base/Vector.h"

#include <QStringList>

namespace tq {

Vector::Vector(std::initializer_list<float> values)
{
    for (float v : values) {
        // Stops before a fifth value would be written past the array.
        if (myCount == kMaxCount)
            break;
        myValues[size_t(myCount++)] = v;
    }
}

float Vector::valueAtIndex(int index) const
{
    return index >= 0 && index < myCount ? myValues[size_t(index)] : 0.0f;
}

QString Vector::stringRepresentation() const
{
    QStringList parts;
    for (int i = 0; i < myCount; ++i)
        parts << stringFromFloat(myValues[size_t(i)]);
    return QLatin1Char('[') + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
}

Vector Vector::fromString(const QString &text)
{
    double v[kMaxCount];
    const int n = numbersFromString(text, v, kMaxCount);
    Vector result;
    for (int i = 0; i < n; ++i)
        result.myValues[size_t(i)] = float(v[i]);
    result.myCount = n;
    return result;
}

// The counts must match too: [1] and [1 0] differ, though valueAtIndex(1) is 0 for both.
bool operator==(const Vector &a, const Vector &b)
{
    if (a.myCount != b.myCount)
        return false;
    for (int i = 0; i < a.myCount; ++i)
        if (a.myValues[size_t(i)] != b.myValues[size_t(i)])
            return false;
    return true;
}

} // namespace tq
