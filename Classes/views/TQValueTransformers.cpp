/*
 * Builds the converters between stored values and what a field shows, some of them working both
 * ways. One static table maps class names to factories; registration, creation by name and the
 * list of names all walk it. The factories wrap small functions in one of two transformer classes,
 * which differ in how they treat nil and missing functions. Values come in as variants and are
 * recognised by their exact type; the text and vector converters log a wrong kind, while the
 * point, rect and size components quietly answer nil. The time functions at the end format and
 * parse in single precision.
 */
#include "Classes/views/TQValueTransformers.h"

#include "Classes/model/TQGraphicAttributeType.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/Vector.h"
#include "Platform/Kit/Binding.h"

#include <QLocale>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>

namespace tq {

namespace {

// A wrong kind of value is a wiring mistake in an interface file: said in the log, shown as nil.
QVariant refuse(const char *condition)
{
    // Returning the nil value from here lets a converter log and answer in a single expression.
    logWarning(QStringLiteral("Invalid parameter not satisfying: %1 (TQValueTransformers)").arg(QString::fromLatin1(condition)));
    return {};
}

bool isText(const QVariant &v) { return v.metaType().id() == QMetaType::QString; }

// Numbers of any type (booleans are numbers too), as the kit's bindings count them.
bool isNumber(const QVariant &v) { return !isNilValue(v) && valueFitsType(v, QMetaType::fromType<double>()); }

// Accepts the kit's point and both Qt points. The type is compared first, so a text is never
// converted by accident; everything else gives no value, and the caller decides whether to log
// that.
std::optional<Point> pointOf(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<Point>())
        return v.value<Point>();
    if (v.metaType().id() == QMetaType::QPointF || v.metaType().id() == QMetaType::QPoint)
        return Point::fromQPointF(v.toPointF());
    return std::nullopt;
}

std::optional<Rect> rectOf(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<Rect>())
        return v.value<Rect>();
    // An integer rect goes through toRectF, which keeps position and size: a QRect at 0, 0 of 10
    // by 5 still has width 10.
    if (v.metaType().id() == QMetaType::QRectF || v.metaType().id() == QMetaType::QRect)
        return Rect::fromQRectF(v.toRectF());
    return std::nullopt;
}

std::optional<Size> sizeOf(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<Size>())
        return v.value<Size>();
    if (v.metaType().id() == QMetaType::QSizeF || v.metaType().id() == QMetaType::QSize)
        return Size::fromQSizeF(v.toSizeF());
    return std::nullopt;
}

// Components are single precision in the document; the number shows that value widened.
QVariant widened(double value) { return double(float(value)); }

// A transformer made of two functions; a null reverse makes it one-way.
class FunctionTransformer : public ValueTransformer {
public:
    using Convert = std::function<QVariant(const QVariant &)>;
    FunctionTransformer(QMetaType valueClass, Convert forward, Convert reverse)
        : myValueClass(valueClass), myForward(std::move(forward)), myReverse(std::move(reverse))
    {
    }
    QMetaType transformedValueClass() const override { return myValueClass; }
    QVariant transformedValue(const QVariant &value) const override { return myForward(value); }
    bool allowsReverseTransformation() const override { return bool(myReverse); }
    // Without a reverse function the value comes back unchanged, not as nil; ask
    // allowsReverseTransformation() to tell the cases apart.
    QVariant reverseTransformedValue(const QVariant &value) const override { return myReverse ? myReverse(value) : value; }

private:
    QMetaType myValueClass;
    Convert myForward, myReverse;
};

// The vector family: nil gives 0.
FunctionTransformer::Convert vectorComponent(int index)
{
    return [index](const QVariant &v) -> QVariant {
        if (isNilValue(v))
            return 0.0;
        // The type must match exactly, since value<Vector>() on another kind would give a default
        // vector instead of an error.
        if (v.metaType() != QMetaType::fromType<Vector>())
            return refuse("[value isKindOfClass:[CIVector class]]");
        return double(v.value<Vector>().valueAtIndex(index));
    };
}

QVariant pointToText(const QVariant &v)
{
    // Nil is answered before the type check, so an empty field does not fill the log with
    // refusals. The other text converters keep the same order.
    if (isNilValue(v))
        return {};
    const std::optional<Point> p = pointOf(v);
    return p ? QVariant(stringFromPoint(*p)) : refuse("[value isKindOfClass:[NSValue class]]");
}

QVariant textToPoint(const QVariant &v)
{
    if (isNilValue(v))
        return {};
    // Only the kind of value is checked here; what malformed text turns into is decided by
    // pointFromString.
    return isText(v) ? QVariant::fromValue(pointFromString(v.toString())) : refuse("[value isKindOfClass:[NSString class]]");
}

QVariant rectToText(const QVariant &v)
{
    if (isNilValue(v))
        return {};
    const std::optional<Rect> r = rectOf(v);
    return r ? QVariant(stringFromRect(*r)) : refuse("[value isKindOfClass:[NSValue class]]");
}

QVariant textToRect(const QVariant &v)
{
    if (isNilValue(v))
        return {};
    // The result holds the kit's Rect, even where the forward direction was given a QRectF.
    return isText(v) ? QVariant::fromValue(rectFromString(v.toString())) : refuse("[value isKindOfClass:[NSString class]]");
}

QVariant secondsToText(const QVariant &v)
{
    if (isNilValue(v))
        return {};
    // Booleans pass as numbers, so true is shown as one second, "1.00s".
    return isNumber(v) ? QVariant(TQTimeStringFromSeconds(v.toDouble())) : refuse("[value isKindOfClass:[NSNumber class]]");
}

QVariant textToSeconds(const QVariant &v)
{
    if (isNilValue(v))
        return {};
    return isText(v) ? QVariant(TQSecondsFromTimeString(v.toString())) : refuse("[value isKindOfClass:[NSString class]]");
}

// Upper case at the start of every word, the rest as it is.
QString capitalized(const QString &key)
{
    QString out = key;
    bool wordStart = true;
    for (QChar &c : out) {
        // Digits belong to a word and every other character ends it: "frame rate" becomes "Frame
        // Rate", "a_b" becomes "A_B", and "3d view" becomes "3d View", because the 3 already used
        // up the word start.
        if (c.isLetterOrNumber()) {
            if (wordStart)
                c = c.toUpper();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return out;
}

QVariant localizedKey(const QVariant &v)
{
    if (isNilValue(v))
        return {};
    // There is no kind check here, unlike in the other text converters: the number 5 is looked up
    // as the key "5".
    const QString key = v.toString();
    return localizedString(Bundle::main(), key, capitalized(key));
}

// Numbers convert; anything else passes unchanged.
FunctionTransformer::Convert scaled(double factor)
{
    // For radians to degrees, pi / 2 times 180 / pi gives 90. Nil is not a number to isNumber, so
    // it passes through as nil, and a text passes without a log entry.
    return [factor](const QVariant &v) { return isNumber(v) ? QVariant(v.toDouble() * factor) : v; };
}

// One class of the table: its name, how a new transformer of it is made, and whether the class
// answers "valueTransformer" itself (the component, vector and angle transformers do).
struct Entry {
    QString name;
    // Every call must build a new object, because the registry and TQValueTransformerOfClass each
    // ask for their own.
    std::function<std::shared_ptr<ValueTransformer>()> make;
    bool makesItself;
};

using Convert = FunctionTransformer::Convert;

std::shared_ptr<ValueTransformer> toText(Convert forward, Convert reverse = {})
{
    return std::make_shared<FunctionTransformer>(QMetaType::fromType<QString>(), std::move(forward), std::move(reverse));
}

std::shared_ptr<ValueTransformer> toNumber(Convert forward, Convert reverse = {})
{
    return std::make_shared<FunctionTransformer>(QMetaType::fromType<double>(), std::move(forward), std::move(reverse));
}

// Leaving out the reverse makes the transformer one-way. Leaving `of` empty as well gives the
// family's base, which answers nil to everything.
std::shared_ptr<ValueTransformer> component(TQValueToNumberValueTransformer::Component of, TQValueToNumberValueTransformer::Component reverse = {})
{
    return std::make_shared<TQValueToNumberValueTransformer>(std::move(of), std::move(reverse));
}

const std::vector<Entry> &transformerTable()
{
    // As a compile-time constant it can be used inside the factories below without being captured.
    constexpr double pi = std::numbers::pi;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The order of the entries is also the order of TQValueTransformerNames().
    static const std::vector<Entry> table = {
        {kTQPointValueTransformerName, [] { return toText(pointToText, textToPoint); }, false},
        {kTQRectValueTransformerName, [] { return toText(rectToText, textToRect); }, false},
        {kTQTimeStringValueTransformerName, [] { return toText(secondsToText, textToSeconds); }, false},
        {kTQLocalizedStringValueTransformerName, [] { return toText(localizedKey); }, false},
        {kTQAngleValueTransformerName, [] { return toNumber(scaled(180.0 / pi), scaled(pi / 180.0)); }, true},
        // The base of the component family knows no component.
        {QStringLiteral("TQValueToNumberValueTransformer"), [] { return component({}); }, true},
        {QStringLiteral("TQIdentityValueTransformer"),
         [] {
             // Giving the function for both directions makes this the one component transformer in
             // the table that allows the reverse.
             const auto same = [](const QVariant &v) { return v; };
             return component(same, same);
         }, true},
        {QStringLiteral("TQPointToXValueTransformer"), [] { return component([](const QVariant &v) { auto p = pointOf(v); return p ? widened(p->x) : QVariant(); }); }, true},
        {QStringLiteral("TQPointToYValueTransformer"), [] { return component([](const QVariant &v) { auto p = pointOf(v); return p ? widened(p->y) : QVariant(); }); }, true},
        {QStringLiteral("TQRectToMinXValueTransformer"), [] { return component([](const QVariant &v) { auto r = rectOf(v); return r ? widened(r->origin.x) : QVariant(); }); }, true},
        {QStringLiteral("TQRectToMinYValueTransformer"), [] { return component([](const QVariant &v) { auto r = rectOf(v); return r ? widened(r->origin.y) : QVariant(); }); }, true},
        {QStringLiteral("TQRectToWidthValueTransformer"), [] { return component([](const QVariant &v) { auto r = rectOf(v); return r ? widened(r->size.width) : QVariant(); }); }, true},
        {QStringLiteral("TQRectToHeightValueTransformer"), [] { return component([](const QVariant &v) { auto r = rectOf(v); return r ? widened(r->size.height) : QVariant(); }); }, true},
        {QStringLiteral("TQSizeToWidthValueTransformer"), [] { return component([](const QVariant &v) { auto s = sizeOf(v); return s ? widened(s->width) : QVariant(); }); }, true},
        {QStringLiteral("TQSizeToHeightValueTransformer"), [] { return component([](const QVariant &v) { auto s = sizeOf(v); return s ? widened(s->height) : QVariant(); }); }, true},
        {QStringLiteral("TQVectorToXValueTransformer"), [] { return toNumber(vectorComponent(0)); }, true},
        {QStringLiteral("TQVectorToYValueTransformer"), [] { return toNumber(vectorComponent(1)); }, true},
        {QStringLiteral("TQVectorToZValueTransformer"), [] { return toNumber(vectorComponent(2)); }, true},
        {QStringLiteral("TQVectorToWValueTransformer"), [] { return toNumber(vectorComponent(3)); }, true},
    };
    return table;
}

// Digits from `pos` on; an empty text when there are none.
QString scanDigits(const QString &text, qsizetype &pos)
{
    // The caller's position moves past the digits, so scanning goes on right behind them; without
    // digits it stays where it was.
    const qsizetype start = pos;
    while (pos < text.size() && text.at(pos).isDigit())
        ++pos;
    return text.mid(start, pos - start);
}

// A number as the scanner of the user's locale reads it: digits, then the locale's decimal
// separator and more digits.
std::optional<float> scanNumber(const QString &text, qsizetype &pos, QChar decimalPoint)
{
    const QString whole = scanDigits(text, pos);
    if (whole.isEmpty())
        return std::nullopt;
    QString number = whole;
    // The separator is taken only when a digit follows. In "3.s" the point is left unread for the
    // caller and the number is 3.
    if (pos + 1 < text.size() && text.at(pos) == decimalPoint && text.at(pos + 1).isDigit()) {
        ++pos;
        number += QLatin1Char('.') + scanDigits(text, pos);
    }
    // The text was put together with a plain point whatever the user's locale is, so it must be
    // read with the C locale: "3,45" typed with a decimal comma arrives here as "3.45".
    return QLocale::c().toFloat(number);
}

} // namespace

TQValueToNumberValueTransformer::TQValueToNumberValueTransformer(Component component, Component reverse)
    : myComponent(std::move(component)), myReverse(std::move(reverse))
{
}

QMetaType TQValueToNumberValueTransformer::transformedValueClass() const { return QMetaType::fromType<double>(); }

QVariant TQValueToNumberValueTransformer::transformedValue(const QVariant &value) const
{
    // Nil stops here, so an override of transformedNSValue need not handle it.
    return isNilValue(value) ? QVariant() : transformedNSValue(value);
}

QVariant TQValueToNumberValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    return myReverse ? myReverse(value) : value;
}

QVariant TQValueToNumberValueTransformer::transformedNSValue(const QVariant &value) const
{
    // An empty component must be tested, as calling an empty std::function throws.
    return myComponent ? myComponent(value) : QVariant();
}

std::shared_ptr<ValueTransformer> TQValueTransformerOfClass(const QString &className)
{
    // A listed class that does not make itself gives null just like an unknown name:
    // "TQPointValueTransformer" gives null, "TQAngleValueTransformer" a new object.
    for (const Entry &entry : transformerTable())
        if (entry.name == className)
            return entry.makesItself ? entry.make() : nullptr;
    return nullptr;
}

void TQRegisterValueTransformers()
{
    // A name that is already taken keeps its transformer, so a repeated call does not swap objects
    // that may be in use. Unlike creation by name, this ignores makesItself.
    for (const Entry &entry : transformerTable())
        if (!ValueTransformer::valueTransformerForName(entry.name))
            ValueTransformer::setValueTransformer(entry.make(), entry.name);
}

QStringList TQValueTransformerNames()
{
    QStringList names;
    // Reads the table, not the registry, so the names are the same before and after registration.
    for (const Entry &entry : transformerTable())
        names << entry.name;
    return names;
}

QString TQTimeStringFromSeconds(double seconds)
{
    // Hundredths: as many decimals as the time tolerance has.
    const int decimals = int(std::ceil(-std::log10(TQTimeTolerance)));
    const float t = float(seconds);
    // Must come first: every comparison with NaN is false, so it would fall through all the tests
    // and be printed as a number of seconds.
    if (std::isnan(t))
        return QStringLiteral("0");
    // Tested before the sign, so that -0.004 gives "0" and not a negative zero.
    if (std::fabs(t) < float(TQTimeTolerance))
        return QStringLiteral("0");
    // The sign goes in front of the whole text: -65.5 becomes "-1m 5.50s". The negated value is
    // positive, so this recurses only once.
    if (t < 0)
        return QStringLiteral("-") + TQTimeStringFromSeconds(-t);
    // Infinity has to leave before the split, where infinity minus infinity would give NaN for the
    // minutes and seconds.
    if (std::isinf(t))
        return QString::asprintf("%.0fh", double(t));
    // For 3723.45 the hours are 1 with 123.45 left, the minutes 2 with 3.45 left, which gives "1h
    // 2m 3.45s".
    const float h = std::floor(t / 3600.0f);
    const float rest = t - h * 3600.0f;
    const float m = std::floor(rest / 60.0f);
    const float s = rest - m * 60.0f;
    // Units are dropped only from the top. Once there are hours the minutes appear even when zero,
    // so 3600 gives "1h 0m 0.00s".
    if (h > 0)
        return QString::asprintf("%.0fh %.0fm %.*fs", double(h), double(m), decimals, double(s));
    if (m > 0)
        return QString::asprintf("%.0fm %.*fs", double(m), decimals, double(s));
    return QString::asprintf("%.*fs", decimals, double(s));
}

double TQSecondsFromTimeString(const QString &text)
{
    constexpr float kSecondsPerHour = 3600.0f;
    constexpr float kSecondsPerMinute = 60.0f;
    constexpr float kFractionDivisor = 100.0f; // the text's two decimals
    // Each leading minus negates what follows; counted in a loop, so that any number of them is safe.
    qsizetype minusCount = 0;
    while (minusCount < text.size() && text.at(minusCount) == QLatin1Char('-'))
        ++minusCount;
    // All leading signs are cut off at once, so the recursion goes one level deep: "--5" gives 5
    // and "---5" gives -5. A minus further on is skipped like any other character between numbers.
    if (minusCount > 0) {
        const double magnitude = TQSecondsFromTimeString(text.mid(minusCount));
        return minusCount % 2 == 1 ? -magnitude : magnitude;
    }
    const QChar decimalPoint = QLocale().decimalPoint().isEmpty() ? QLatin1Char('.') : QLocale().decimalPoint().at(0);
    // Text without a digit never adds anything, so an empty field reads as 0.
    float total = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && !text.at(pos).isDigit())
            ++pos;
        std::optional<float> n = scanNumber(text, pos, decimalPoint);
        // After the skip above, a missing number means the text is used up, so this ends the loop
        // and cannot spin.
        if (!n)
            continue;
        // Punctuation after the number: a decimal separator of any kind starts the hundredths.
        const qsizetype punctuationStart = pos;
        while (pos < text.size() && text.at(pos).isPunct())
            ++pos;
        if (pos > punctuationStart) {
            const QChar first = text.at(punctuationStart);
            // With a decimal comma in the locale, scanNumber stops at the point of "3.45s" with 3.
            // The 45 is then read here and added as 45 / 100, giving 3.45.
            if (first == decimalPoint || first == QLatin1Char('.') || first == QLatin1Char(','))
                if (std::optional<float> f = scanNumber(text, pos, decimalPoint))
                    *n += *f / kFractionDivisor;
        }
        const qsizetype unitStart = pos;
        while (pos < text.size() && !text.at(pos).isDigit())
            ++pos;
        // Everything up to the next digit counts as the unit, but only its first letter decides,
        // so "h", "H" and " hours " are equal.
        const QString unit = text.mid(unitStart, pos - unitStart).trimmed().toLower();
        if (unit.startsWith(QLatin1Char('h')))
            *n *= kSecondsPerHour;
        else if (unit.startsWith(QLatin1Char('m')))
            *n *= kSecondsPerMinute;
        // The parts add up in whatever order they come: "1h 2m 3s" gives 3600 + 120 + 3 = 3723. A
        // number without an hour or minute unit counts as seconds.
        total += *n;
    }
    return double(total);
}

} // namespace tq
