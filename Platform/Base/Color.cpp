/*
 * Stores a colour as four numbers in text and reads it back, tolerating short input.
 */
#include "Platform/Base/Color.h"

#include "Platform/Base/Geometry.h"

namespace tq {

QString Color::stringRepresentation() const
{
    return QStringLiteral("%1 %2 %3 %4").arg(stringFromFloat(red), stringFromFloat(green), stringFromFloat(blue), stringFromFloat(alpha));
}

Color Color::fromString(const QString &text)
{
    double v[4] = {0, 0, 0, 1};
    const int n = numbersFromString(text, v, 4);
    // Sets alpha again whatever the parse left there, so "1 0 0" reads as opaque red.
    if (n < 4)
        v[3] = 1;
    return {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
}

} // namespace tq
