#pragma once
// A colour of the image engine: red, green, blue and alpha as floats, not premultiplied,
// nominally 0...1 (filters may carry values outside that range).
#include <QMetaType>
#include <QString>

namespace tq {

struct Color {
    float red = 0, green = 0, blue = 0, alpha = 1;

    constexpr Color() = default;
    constexpr Color(float r, float g, float b, float a = 1) : red(r), green(g), blue(b), alpha(a) {}

    // "r g b a" in the C locale, as stored in documents.
    QString stringRepresentation() const;
    // Up to four numbers in order; alpha is 1 when only three are given, missing ones are 0.
    static Color fromString(const QString &text);

    friend bool operator==(const Color &, const Color &) = default;
};

} // namespace tq

Q_DECLARE_METATYPE(tq::Color)
