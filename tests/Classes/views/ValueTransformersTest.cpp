// The inspector's value transformers: each conversion both ways by name, the time texts and
// what a wrong kind of value gives.
#include "Platform/Kit/KitTestSupport.h"

#include "Classes/views/TQValueTransformers.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Vector.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tq {
namespace {

// Looks a transformer up by name, registering first so that a test can run alone or in any order.
// A missing name is a non-fatal failure and null is returned, so a caller that goes on to use the
// pointer needs its own ASSERT.
std::shared_ptr<const ValueTransformer> transformer(const QString &name)
{
    TQRegisterValueTransformers();
    auto t = ValueTransformer::valueTransformerForName(name);
    EXPECT_TRUE(t) << name.toStdString();
    return t;
}

// Restores the default locale when it goes.
struct LocaleScope {
    explicit LocaleScope(const QLocale &locale) { QLocale::setDefault(locale); }
    // Goes back to the C locale, not to the one that was the default before, so a scope nested in
    // another would leave the outer one's locale switched off.
    ~LocaleScope() { QLocale::setDefault(QLocale::c()); }
};

TEST(ValueTransformers, AllNineteenRegisteredByClassName)
{
    // The lookups below go straight to ValueTransformer and not through transformer(), so the
    // registration has to be made here.
    TQRegisterValueTransformers();
    const QStringList names = TQValueTransformerNames();
    // A new transformer changes this count and also needs a row in the table of the next test.
    EXPECT_EQ(names.size(), 19);
    for (const QString &name : names)
        EXPECT_TRUE(ValueTransformer::valueTransformerForName(name)) << name.toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("TQVectorToWValueTransformer")));
}

// Each class says what it gives; the component, vector and angle classes make new transformers
// of themselves, and the component family converts a value that is not nil with transformedNSValue.
TEST(ValueTransformers, ClassesSayWhatTheyGiveAndTheNumberFamilyMakesItsOwn)
{
    TQRegisterValueTransformers();
    const QMetaType text = QMetaType::fromType<QString>(), number = QMetaType::fromType<double>();
    // The four classes that give text have makesItself false: they can be looked up by name, but
    // TQValueTransformerOfClass returns null for them.
    const struct {
        const char *name;
        QMetaType gives;
        bool makesItself;
    } classes[] = {
        {"TQPointValueTransformer", text, false},       {"TQRectValueTransformer", text, false},
        {"TQTimeStringValueTransformer", text, false},  {"TQLocalizedStringValueTransformer", text, false},
        {"TQAngleValueTransformer", number, true},      {"TQValueToNumberValueTransformer", number, true},
        {"TQIdentityValueTransformer", number, true},   {"TQPointToXValueTransformer", number, true},
        {"TQPointToYValueTransformer", number, true},   {"TQRectToMinXValueTransformer", number, true},
        {"TQRectToMinYValueTransformer", number, true}, {"TQRectToWidthValueTransformer", number, true},
        {"TQRectToHeightValueTransformer", number, true}, {"TQSizeToWidthValueTransformer", number, true},
        {"TQSizeToHeightValueTransformer", number, true}, {"TQVectorToXValueTransformer", number, true},
        {"TQVectorToYValueTransformer", number, true},  {"TQVectorToZValueTransformer", number, true},
        {"TQVectorToWValueTransformer", number, true},
    };
    // Ties the table to the registered names, so a class added to one and not to the other fails
    // here instead of going untested.
    EXPECT_EQ(std::size(classes), size_t(TQValueTransformerNames().size()));
    for (const auto &c : classes) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(transformer(name)->transformedValueClass(), c.gives) << c.name;
        const std::shared_ptr<ValueTransformer> made = TQValueTransformerOfClass(name);
        EXPECT_EQ(made != nullptr, c.makesItself) << c.name;
        // For the text classes null is the expected answer, already checked above, and there is
        // nothing to dereference.
        if (!made)
            continue;
        EXPECT_NE(made.get(), transformer(name).get()) << "a new transformer, not the registered one";
        EXPECT_EQ(made->transformedValueClass(), c.gives) << c.name;
    }
    // An unknown name gives null, not some default transformer.
    EXPECT_EQ(TQValueTransformerOfClass("NoSuchValueTransformer"), nullptr);

    // Makes a new transformer on each call and casts it to the family's base, through which
    // transformedNSValue is called. The cast gives null for a class outside the family.
    const auto numberOf = [](const char *name) {
        return std::dynamic_pointer_cast<TQValueToNumberValueTransformer>(TQValueTransformerOfClass(QString::fromLatin1(name)));
    };
    ASSERT_TRUE(numberOf("TQRectToWidthValueTransformer"));
    EXPECT_EQ(numberOf("TQRectToWidthValueTransformer")->transformedNSValue(QVariant::fromValue(Rect(1, 2, 3.5, 4))).toDouble(), 3.5);
    EXPECT_EQ(numberOf("TQSizeToHeightValueTransformer")->transformedNSValue(QVariant::fromValue(Size(7, 8.25))).toDouble(), 8.25);
    // The base returns an invalid QVariant even for a Point, which has components: choosing one is
    // left to classes such as TQPointToXValueTransformer.
    EXPECT_FALSE(numberOf("TQValueToNumberValueTransformer")->transformedNSValue(QVariant::fromValue(Point(1, 2))).isValid()) << "the base knows no component";
    EXPECT_FALSE(numberOf("TQPointToXValueTransformer")->transformedValue(QVariant()).isValid()) << "nil stays nil";
    // The table above showed that this class does make itself, so the null here comes from the
    // cast and not from an unknown name.
    EXPECT_FALSE(numberOf("TQVectorToXValueTransformer")) << "the vector family is no value-to-number transformer";
}

// Runs each value forward, then feeds the actual result, not the expected text, back through the
// reverse where the case allows it. An invalid QVariant stands for nil throughout.
TEST(ValueTransformers, ForwardAndBackByName)
{
    struct Case {
        QString name;
        QVariant in, out;
        bool reverses; // whether out goes back to in
    };
    const double pi = std::numbers::pi;
    // The inputs at the edges: text given to the angle transformer passes unchanged both ways, and
    // a nil vector gives 0.0 where a nil point stays nil. Point(1.1, 2) must give double(1.1f),
    // about 1.1 + 2.4e-8, because the component passes through single precision; the 1e-12
    // tolerance below tells the two apart.
    const std::vector<Case> cases = {
        {kTQPointValueTransformerName, QVariant::fromValue(Point(1, 2)), QStringLiteral("{1, 2}"), true},
        {kTQRectValueTransformerName, QVariant::fromValue(Rect(1, 2, 3.5, 4)), QStringLiteral("{{1, 2}, {3.5, 4}}"), true},
        {kTQTimeStringValueTransformerName, 65.0, QStringLiteral("1m 5.00s"), true},
        {kTQAngleValueTransformerName, pi / 2, 90.0, true},
        {kTQAngleValueTransformerName, QStringLiteral("ninety"), QStringLiteral("ninety"), true},
        {kTQLocalizedStringValueTransformerName, QStringLiteral("input radius"), QStringLiteral("Input Radius"), false},
        {kTQLocalizedStringValueTransformerName, QVariant(), QVariant(), false},
        {"TQIdentityValueTransformer", 3.25, 3.25, true},
        {"TQValueToNumberValueTransformer", 3.25, QVariant(), false},
        {"TQPointToXValueTransformer", QVariant::fromValue(Point(1.1, 2)), double(1.1f), false},
        {"TQPointToYValueTransformer", QVariant::fromValue(Point(1, 2)), 2.0, false},
        {"TQRectToMinXValueTransformer", QVariant::fromValue(Rect(1, 2, 3, 4)), 1.0, false},
        {"TQRectToMinYValueTransformer", QVariant::fromValue(Rect(1, 2, 3, 4)), 2.0, false},
        {"TQRectToWidthValueTransformer", QVariant::fromValue(Rect(1, 2, 3, 4)), 3.0, false},
        {"TQRectToHeightValueTransformer", QVariant::fromValue(Rect(1, 2, 3, 4)), 4.0, false},
        {"TQSizeToWidthValueTransformer", QVariant::fromValue(Size(5, 6)), 5.0, false},
        {"TQSizeToHeightValueTransformer", QVariant::fromValue(Size(5, 6)), 6.0, false},
        {"TQPointToXValueTransformer", QVariant(), QVariant(), false},
        {"TQVectorToXValueTransformer", QVariant::fromValue(Vector{1, 2, 3, 4}), 1.0, false},
        {"TQVectorToYValueTransformer", QVariant::fromValue(Vector{1, 2, 3, 4}), 2.0, false},
        {"TQVectorToZValueTransformer", QVariant::fromValue(Vector{1, 2, 3, 4}), 3.0, false},
        {"TQVectorToWValueTransformer", QVariant::fromValue(Vector{1, 2, 3, 4}), 4.0, false},
        {"TQVectorToWValueTransformer", QVariant(), 0.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " " + c.in.toString().toStdString());
        const auto t = transformer(c.name);
        ASSERT_TRUE(t);
        const QVariant out = t->transformedValue(c.in);
        if (c.out.metaType().id() == QMetaType::Double) {
            ASSERT_EQ(out.metaType().id(), QMetaType::Double);
            EXPECT_NEAR(out.toDouble(), c.out.toDouble(), 1e-12);
        } else {
            EXPECT_EQ(out, c.out);
        }
        EXPECT_EQ(t->allowsReverseTransformation(), c.reverses || c.name == kTQTimeStringValueTransformerName);
        if (c.reverses) {
            // Numbers coming back get a wider tolerance than going forward, while points, rects
            // and strings must return exactly equal.
            const QVariant back = t->reverseTransformedValue(out);
            if (c.in.metaType().id() == QMetaType::Double)
                EXPECT_NEAR(back.toDouble(), c.in.toDouble(), 1e-5);
            else
                EXPECT_EQ(back, c.in);
        }
    }
    // nil goes both ways as nil without a word in the log.
    test::LogWatch log;
    for (const QString &name : {kTQPointValueTransformerName, kTQRectValueTransformerName, kTQTimeStringValueTransformerName}) {
        EXPECT_FALSE(transformer(name)->transformedValue(QVariant()).isValid());
        EXPECT_FALSE(transformer(name)->reverseTransformedValue(QVariant()).isValid());
    }
    // The watch also covers the transformer() calls in the loop, so registering again must be as
    // silent as converting nil.
    EXPECT_TRUE(log.lines.isEmpty());
}

// A value of the wrong type, unlike nil, is logged with the condition it failed, and the result is
// still nil. Forward and reverse expect different types, so the same 3.0 fails the point
// transformer with a different condition each way.
TEST(ValueTransformers, AWrongKindOfValueIsRefusedWithTheConditionAndGivesNil)
{
    struct Case {
        QString name;
        QVariant in;
        bool reverse;
        QString condition;
    };
    // Nothing is coerced: the string "12" is refused as a time although it reads as a number, and
    // "{1, 2}" is refused going forward because strings belong to the reverse direction.
    const std::vector<Case> cases = {
        {kTQPointValueTransformerName, 3.0, false, "[value isKindOfClass:[NSValue class]]"},
        {kTQPointValueTransformerName, 3.0, true, "[value isKindOfClass:[NSString class]]"},
        {kTQRectValueTransformerName, QStringLiteral("{1, 2}"), false, "[value isKindOfClass:[NSValue class]]"},
        {kTQTimeStringValueTransformerName, QStringLiteral("12"), false, "[value isKindOfClass:[NSNumber class]]"},
        {kTQTimeStringValueTransformerName, 12.0, true, "[value isKindOfClass:[NSString class]]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A new watch for each case, so the count of exactly one below can't include a message
        // from an earlier case.
        test::LogWatch log;
        const auto t = transformer(c.name);
        const QVariant out = c.reverse ? t->reverseTransformedValue(c.in) : t->transformedValue(c.in);
        EXPECT_FALSE(out.isValid());
        EXPECT_EQ(log.count("Invalid parameter not satisfying: " + c.condition), 1);
    }
}

TEST(ValueTransformers, TimeTexts)
{
    struct Case {
        double seconds;
        QString text;
    };
    // Once hours are shown the minutes are too, even at 0, as in "1h 0m 0.00s". A value that
    // rounds to zero hundredths becomes a bare "0" without sign or unit. Rounding does not carry:
    // 59.999 gives "60.00s", not "1m 0.00s".
    const std::vector<Case> cases = {
        {3600 + 120 + 3.45, "1h 2m 3.45s"}, {65, "1m 5.00s"}, {0.5, "0.50s"}, {3600, "1h 0m 0.00s"},
        {0.004, "0"}, {-0.004, "0"}, {-65, "-1m 5.00s"}, {59.999, "60.00s"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TQTimeStringFromSeconds(c.seconds), c.text) << c.seconds;

    struct Reverse {
        QString text;
        double seconds;
    };
    // A number without a unit counts as seconds, minutes may exceed 59 (62 × 60 + 3.45 = 3723.45),
    // and text without digits gives 0. One leading minus covers the whole time, so "-1m 5.00s" is
    // -65. Minus signs cancel in pairs: 100,000 of them leave 5 and 100,001 give -5, which also
    // shows that a very long run of signs is read to its end.
    const std::vector<Reverse> reverse = {
        {"1h 2m 3.45s", 3723.45}, {"62m 3.45s", 3723.45}, {"3723.45", 3723.45}, {"90", 90},
        {"3,45s", 3.45}, {"1.5m", 90}, {"-1m 5.00s", -65}, {"-", 0}, {"no digits", 0}, {"", 0},
        {"--5", 5}, {QString(100000, QLatin1Char('-')) + "5", 5}, {QString(100001, QLatin1Char('-')) + "5", -5},
    };
    for (const Reverse &r : reverse)
        EXPECT_NEAR(TQSecondsFromTimeString(r.text), r.seconds, 0.01) << r.text.toStdString();

    // Where the comma is the separator, one digit after a point counts as hundredths.
    {
        // The block ends this scope before the round trip below, which therefore runs in the C
        // locale.
        LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
        // The 5 is read as 5 hundredths, so this is 1.05 × 60 = 63 seconds; the same text gave 90
        // in the table above.
        EXPECT_NEAR(TQSecondsFromTimeString("1.5m"), 63, 0.01);
        EXPECT_NEAR(TQSecondsFromTimeString("3,45s"), 3.45, 0.01);
        // With two digits after the point the hundredths reading and the decimal reading agree, so
        // the forward texts, which have two decimals, still read back correctly here.
        EXPECT_NEAR(TQSecondsFromTimeString("1h 2m 3.45s"), 3723.45, 0.01);
    }

    // The forward text of any time reads back within the tolerance.
    for (double t = -36000; t <= 36000; t += 123.457)
        EXPECT_NEAR(TQSecondsFromTimeString(TQTimeStringFromSeconds(t)), t, 0.01) << t;
}

} // namespace
} // namespace tq
