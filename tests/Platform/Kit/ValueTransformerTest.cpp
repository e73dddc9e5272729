/*
 * Checks value transformers found by name: what the built-in ones compute, how damaged archives
 * are handled, and how a custom one is added and removed. The name registry is reached through
 * static calls and so is shared between tests, which is why a test that registers a name also
 * takes it away again.
 */
#include "KitTestSupport.h"

#include "Platform/Base/Archive.h"
#include "Platform/Kit/ValueTransformer.h"

using namespace tq;

TEST(ValueTransformer, TheStandardFourByName)
{
    const QVariantMap plain{{"a", 1}, {"b", QStringLiteral("two")}};
    struct Case {
        QString name;
        QVariant in, out;
    };
    // Nil means an invalid variant or a null object pointer. A plain 0 is a value, so it negates
    // to true and also counts as not nil.
    const std::vector<Case> cases = {
        {kNegateBooleanTransformerName, true, false},
        {kNegateBooleanTransformerName, 0, true},
        {kIsNilTransformerName, QVariant(), true},
        {kIsNilTransformerName, QVariant::fromValue<Object *>(nullptr), true},
        {kIsNilTransformerName, QStringLiteral(""), false},
        {kIsNotNilTransformerName, QVariant(), false},
        {kIsNotNilTransformerName, 0, true},
        {kUnarchiveFromDataTransformerName, archivedDataWithValue(plain), plain},
        {kUnarchiveFromDataTransformerName, QVariant(), QVariant()},
    };
    for (const Case &c : cases) {
        // Adds the transformer's name to any failure message, since all cases share the same
        // checks.
        SCOPED_TRACE(c.name.toStdString());
        const auto t = ValueTransformer::valueTransformerForName(c.name);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->transformedValue(c.in), c.out);
    }
    const auto negate = ValueTransformer::valueTransformerForName(kNegateBooleanTransformerName);
    EXPECT_TRUE(negate->allowsReverseTransformation());
    EXPECT_EQ(negate->reverseTransformedValue(false), QVariant(true));
    EXPECT_FALSE(ValueTransformer::valueTransformerForName(kIsNilTransformerName)->allowsReverseTransformation());
    const auto unarchive = ValueTransformer::valueTransformerForName(kUnarchiveFromDataTransformerName);
    // The reverse direction archives and the forward one unarchives, so the map must come back
    // equal.
    EXPECT_EQ(unarchive->transformedValue(unarchive->reverseTransformedValue(plain)), QVariant(plain));
    EXPECT_FALSE(ValueTransformer::valueTransformerForName(QStringLiteral("NoSuchTransformer")));
}

TEST(ValueTransformer, DamagedDataUnarchivesToNilWithAWarning)
{
    const auto unarchive = ValueTransformer::valueTransformerForName(kUnarchiveFromDataTransformerName);
    // Three kinds of damage: bytes that are no archive, a string where bytes are expected, and a
    // real archive cut to 3 bytes. The explicit length 9 is needed because the zero byte would
    // otherwise end the first one after 1 byte.
    for (const QVariant &bad : {QVariant(QByteArray("\xff\x00garbage", 9)), QVariant(QStringLiteral("not data")), QVariant(archivedDataWithValue(1).left(3))}) {
        // A fresh watch for each input, so the warning must come from this one and not from an
        // earlier round.
        test::LogWatch log;
        EXPECT_FALSE(unarchive->transformedValue(bad).isValid());
        EXPECT_TRUE(log.contains(kUnarchiveFromDataTransformerName));
    }
}

TEST(ValueTransformer, RegisteredByNameReplacedAndRemoved)
{
    class Doubler : public ValueTransformer {
    public:
        QVariant transformedValue(const QVariant &v) const override { return v.toDouble() * 2; }
    };
    const QString name = QStringLiteral("TQDoublerValueTransformer");
    ValueTransformer::setValueTransformer(std::make_shared<Doubler>(), name);
    EXPECT_TRUE(ValueTransformer::valueTransformerNames().contains(name));
    EXPECT_EQ(ValueTransformer::valueTransformerForName(name)->transformedValue(2), QVariant(4.0));
    // A null transformer removes the name, and the lookup then returns null.
    ValueTransformer::setValueTransformer(nullptr, name);
    EXPECT_FALSE(ValueTransformer::valueTransformerForName(name));
}
