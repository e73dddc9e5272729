/*
 * Checks that small value types keep their value through text and through QVariant. The text tests
 * fix the exact string written, then feed strings to fromString, so writer and reader are held to
 * one format. The last test stores values in variants and compares them there or after taking them
 * out again.
 */
#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Vector.h"

#include <QVariant>
#include <gtest/gtest.h>

using namespace tq;

TEST(Vector, TextFormIsBracketedBlankSeparatedAndReadsBack)
{
    EXPECT_EQ(Vector({150, 150}).stringRepresentation(), "[150 150]");
    EXPECT_EQ(Vector({0.1f, -2, 3.5f, 4}).stringRepresentation(), "[0.1 -2 3.5 4]");
    EXPECT_EQ(Vector().stringRepresentation(), "[]");
    // One third has no finite decimal form and 1e-7 is very small, so the text must carry enough
    // digits for both to read back equal.
    const Vector odd{1.0f / 3.0f, 1e-7f};
    EXPECT_EQ(Vector::fromString(odd.stringRepresentation()), odd);

    // A fifth number is dropped, so the count stays 4 and w is 4. Components that were not given
    // read as 0, and text without brackets gives an empty vector.
    struct Case { const char *text; int count; float x, w; } cases[] = {
        {"[1 2 3 4]", 4, 1, 4}, {"[1 2 3 4 5]", 4, 1, 4}, {"[ 7 ]", 1, 7, 0}, {"[]", 0, 0, 0}, {"junk", 0, 0, 0},
    };
    for (const auto &c : cases) {
        const Vector v = Vector::fromString(c.text);
        EXPECT_EQ(v.count(), c.count) << c.text;
        EXPECT_EQ(v.x(), c.x) << c.text;
        EXPECT_EQ(v.w(), c.w) << c.text;
    }
    EXPECT_EQ(Vector::fromRect({1, 2, 3, 4}).rectValue(), Rect(1, 2, 3, 4));
    // An index past the end reads as 0, like a missing component.
    EXPECT_EQ(Vector({5}).valueAtIndex(9), 0.0f);
}

TEST(Color, TextFormIsFourBlankSeparatedNumbersWithAlphaOneWhenMissing)
{
    EXPECT_EQ(Color(1, 0.5f, 0, 1).stringRepresentation(), "1 0.5 0 1");
    EXPECT_EQ(Color::fromString("0.25 0.5 0.75"), Color(0.25f, 0.5f, 0.75f, 1));
    EXPECT_EQ(Color::fromString("0.25 0.5 0.75 0.2"), Color(0.25f, 0.5f, 0.75f, 0.2f));
    EXPECT_EQ(Color::fromString(""), Color(0, 0, 0, 1));
    const Color c{0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_EQ(Color::fromString(c.stringRepresentation()), c);
}

TEST(ValueTypes, TravelInVariantsAndCompareThere)
{
    // The variants compared are built separately, so they can only be equal through the values
    // they hold.
    const QVariant a = QVariant::fromValue(Color(1, 0, 0, 1));
    EXPECT_EQ(a, QVariant::fromValue(Color(1, 0, 0, 1)));
    EXPECT_NE(a, QVariant::fromValue(Color(0, 1, 0, 1)));
    EXPECT_EQ(QVariant::fromValue(Vector({1, 2})).value<Vector>(), Vector({1, 2}));
    EXPECT_EQ(QVariant::fromValue(AffineTransform(1, 2, 3, 4, 5, 6)).value<AffineTransform>(), AffineTransform(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(QVariant::fromValue(Rect(1, 2, 3, 4)), QVariant::fromValue(Rect(1, 2, 3, 4)));
}
