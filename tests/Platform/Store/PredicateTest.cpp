/*
 * Checks predicates from format text to answer: Predicate::parse turns a format and its arguments
 * into a predicate, or into a null one with an Error, and evaluate then answers it for a QVariant
 * holding a map or an Object. Most accepted formats are run against the one map that sample()
 * builds, so their expected answers depend on its values. Refused formats are never evaluated;
 * being null is the whole result. The last test swaps the log handler and must put the previous
 * one back before it ends.
 */
#include "Platform/Store/Predicate.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/Object.h"

#include <gtest/gtest.h>

using namespace tq;

namespace {

// "urlString" is a key with an invalid variant, while "missing", which a case below asks for, is
// no key at all; both have to equal nil. The two lists, one empty and one of two maps, are there
// for @count.
QVariantMap sample()
{
    return {
        {"name", QStringLiteral("Track 1")},
        {"title", QStringLiteral("Café Crème")},
        {"type", 10},
        {"layer", 2.5},
        {"data", QByteArray("x")},
        {"urlString", QVariant()},
        {"graphicAttribute", QVariantMap{{"type", 1}}},
        {"imagesThatReferenceMe", QVariantList{}},
        {"graphics", QVariantList{QVariantMap{{"name", "a"}}, QVariantMap{{"name", "b"}}}},
    };
}

} // namespace

TEST(Predicate, EvaluatesTheFormsTheModelUses)
{
    // The arguments fill the %@ and %d places from left to right. With graphicAttribute.type at 1,
    // {10, 1} makes the second half of the OR true, and {10, 11} makes neither half true.
    struct Case {
        const char *format;
        QVariantList arguments;
        // The answer for sample(). LIKE has to match the whole value, so 'Track' fails on "Track
        // 1" where "Track ?" matches. [cd] finds "cafe creme" in "Café Crème", but [c] alone still
        // tells é from e.
        bool expected;
    } cases[] = {
        {"name == %@", {QStringLiteral("Track 1")}, true},
        {"name == %@", {QStringLiteral("track 1")}, false},
        {"name ==[c] %@", {QStringLiteral("track 1")}, true},
        {"name != 'Track 1'", {}, false},
        {"name LIKE %@", {QStringLiteral("Track ?")}, true},
        {"name LIKE %@", {QStringLiteral("T*1")}, true},
        {"name LIKE %@", {QStringLiteral("T*2")}, false},
        {"name LIKE %@", {QStringLiteral("*")}, true},
        {"name LIKE 'Track'", {}, false},
        {"title CONTAINS[cd] %@", {QStringLiteral("cafe creme")}, true},
        {"title CONTAINS[c] %@", {QStringLiteral("cafe")}, false},
        {"title BEGINSWITH 'Caf'", {}, true},
        {"urlString == nil", {}, true},
        {"data != nil AND urlString != nil", {}, false},
        {"data != nil AND urlString == nil", {}, true},
        {"missing == nil", {}, true},
        {"imagesThatReferenceMe.@count == 0", {}, true},
        {"graphics.@count == 2", {}, true},
        {"graphics.@count > %d", {1}, true},
        {"graphicAttribute.type == %d || graphicAttribute.type == %d", {10, 1}, true},
        {"graphicAttribute.type == %d OR graphicAttribute.type == %d", {10, 11}, false},
        {"NOT (type == 10)", {}, false},
        {"!(type < 5) && layer >= 2.5", {}, true},
        {"layer > 2 AND layer < 3", {}, true},
        {"type == 10.0", {}, true},
        {"type IN %@", {QVariant(QVariantList{1, 10})}, true},   // one argument: the list
        {"TRUEPREDICATE", {}, true},
        {"FALSEPREDICATE OR (name = 'Track 1')", {}, true},
    };
    const QVariant object = sample();
    for (const Case &c : cases) {
        Error error;
        const Predicate p = Predicate::parse(QString::fromUtf8(c.format), c.arguments, &error);
        // A format that does not parse ends the test here, since a null predicate has no answer
        // worth comparing; a wrong answer is only recorded and the loop goes on.
        ASSERT_FALSE(p.isNull()) << c.format << ": " << error.localizedDescription().toStdString();
        EXPECT_EQ(p.evaluate(object), c.expected) << c.format;
    }
}

TEST(Predicate, NullBytesAndTextsAreNilButEmptyOnesAreNot)
{
    // As accessors answer unset values: null, but held in a valid variant.
    const QVariant unset = QVariantMap{{"data", QVariant(QByteArray())}, {"urlString", QVariant(QString())}};
    // QByteArray("") and QString("") are empty but not null, so isEmpty() could not tell them from
    // the unset values above, while isNull() can.
    const QVariant empty = QVariantMap{{"data", QVariant(QByteArray(""))}, {"urlString", QVariant(QString(""))}};
    EXPECT_TRUE(Predicate::parse("data == nil AND urlString == nil").evaluate(unset));
    // The OR is false only if both values count as nil, so a single one taken for a value shows
    // up.
    EXPECT_FALSE(Predicate::parse("data != nil OR urlString != nil").evaluate(unset));
    EXPECT_TRUE(Predicate::parse("data != nil AND urlString != nil").evaluate(empty));
}

TEST(Predicate, ArgumentsAreValuesNeverText)
{
    // Text that would be syntax if it were pasted into the format stays one string value.
    const Predicate p = Predicate::parse("name == %@", {QStringLiteral("x' OR name LIKE '*")});
    ASSERT_FALSE(p.isNull());
    // Pasted between quotes, the argument would end in OR name LIKE '*' and match "Track 1"; as
    // one string it differs from that name.
    EXPECT_FALSE(p.evaluate(sample()));
    const QVariant wild = QVariantMap{{"name", QStringLiteral("x' OR name LIKE '*")}};
    // An object with exactly that text as its name does match, so the argument arrived whole,
    // quotes included.
    EXPECT_TRUE(p.evaluate(wild));
    // In LIKE, * and ? of the argument are wildcards, but nothing else is parsed.
    EXPECT_TRUE(Predicate::parse("name LIKE %@", {QStringLiteral("Track*")}).evaluate(sample()));
}

TEST(Predicate, MalformedFormatsAreErrors)
{
    const char *const bad[] = {"", "name ==", "== 3", "name === 3", "(name == 3", "name == 'open", "name ~ 3",
                               "name == %@", "name == %@ AND type == %@", "type == %d", "name LIKE[x] 'a'", "name == %s",
                               "a == 1 b == 2", "a. == 1"};
    for (const char *format : bad) {
        Error error;
        QVariantList args;
        // Compared as QByteArray because == on two char pointers compares addresses. This format
        // gets one value for its two places; the plain "name == %@" gets none.
        if (QByteArray(format) == "name == %@ AND type == %@")
            args = {QStringLiteral("x")};
        if (QByteArray(format) == "type == %d")
            args = {QStringLiteral("not a number")};
        EXPECT_TRUE(Predicate::parse(QString::fromUtf8(format), args, &error).isNull()) << format;
        EXPECT_FALSE(error.isNull()) << format;
    }
    // Too many arguments is an error too, and so is nesting without end.
    EXPECT_TRUE(Predicate::parse("name == 'a'", {1}).isNull());
    // The parentheses balance, so only their depth of 5000 can be the reason for refusal. A parser
    // that recurses for each one without a limit could run out of stack.
    EXPECT_TRUE(Predicate::parse(QString(5000, QLatin1Char('(')) + "a == 1" + QString(5000, QLatin1Char(')'))).isNull());
}

namespace {
// Answers "name", knows no "colour", and fails reading "broken".
class Shaky : public Object {
public:
    QVariant valueForKey(const QString &key) const override
    {
        if (key == QLatin1String("broken"))
            throw Exception(QStringLiteral("TQTestException"), QStringLiteral("the store went away"));
        if (key == QLatin1String("name"))
            return QStringLiteral("a");
        // Other keys, such as "colour", get the base class's answer for a key it does not know,
        // which the test expects to stay out of the log.
        return Object::valueForKey(key);
    }
};
} // namespace

// An unknown key matches nothing quietly; any other failure to read a value matches nothing too,
// and the log says why.
TEST(Predicate, AKeyThatCannotBeReadMatchesNothingAndAFailureSaysWhy)
{
    QStringList lines;
    // The handler holds a reference to lines, so it must not stay installed after this function
    // returns.
    const LogHandler previous = setLogHandler([&](const QString &l) { lines << l; });
    Shaky object;
    const QVariant value = toVariant(&object);
    // A key that can be read comes first: it shows that evaluate reaches the object, so the false
    // answers below are due to their keys.
    EXPECT_TRUE(Predicate::parse(QStringLiteral("name == 'a'")).evaluate(value));
    EXPECT_FALSE(Predicate::parse(QStringLiteral("colour == 'a'")).evaluate(value));
    EXPECT_TRUE(lines.isEmpty()) << "an unknown key is no failure";
    EXPECT_FALSE(Predicate::parse(QStringLiteral("broken == 'a'")).evaluate(value));
    // Put back before the ASSERT, which returns at once when it fails and would leave a handler
    // that writes to a destroyed list.
    setLogHandler(previous);
    // The list was empty before "broken" was read, so the one line comes from that failure; the
    // check also guards lines[0].
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("the store went away")) << lines[0].toStdString();
}
