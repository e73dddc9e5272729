/*
 * Checks the geometry value types: rect containment, intersection and union, their text forms, and
 * the two matrix types with the conversion between them. Results are compared exactly where the
 * arithmetic is exact, and within 1e-12 for the rotations and a transform's round trip.
 * AffineTransform changes itself in place while AffineMatrix returns new values, so the order of
 * composition is pinned for each of them separately.
 */
#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Geometry.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>

using namespace tq;

TEST(Geometry, PointInRectExcludesTheMaxEdges)
{
    // Containment is half-open: 0 <= x < 10 and 0 <= y < 5, so rects that share an edge never both
    // claim a point on it.
    const Rect r{0, 0, 10, 5};
    struct Case { Point p; bool in; } cases[] = {
        {{0, 0}, true}, {{9.99, 4.99}, true}, {{10, 0}, false}, {{0, 5}, false}, {{-0.01, 1}, false}};
    for (const auto &c : cases)
        EXPECT_EQ(r.containsPoint(c.p), c.in) << c.p.x << "," << c.p.y;
    EXPECT_FALSE(Rect::null().containsPoint({0, 0}));
    EXPECT_TRUE(Rect::infinite().containsPoint({1e300, -1e300}));
}

TEST(Geometry, IntersectionNeedsPositiveAreaAndNullAndInfiniteAreDistinct)
{
    const Rect a{0, 0, 10, 10};
    EXPECT_FALSE(a.intersects({10, 0, 5, 5}));             // touching edge
    EXPECT_TRUE(a.intersection({10, 0, 5, 5}).isNull());
    // On each axis 5..15 is cut by 0..10, which leaves 5..10: origin 5 and length 5.
    EXPECT_EQ(a.intersection({5, 5, 10, 10}), Rect(5, 5, 5, 5));
    EXPECT_EQ(a.intersection(Rect::infinite()), a);
    EXPECT_TRUE(a.intersection(Rect::null()).isNull());
    EXPECT_EQ(a.unionWith(Rect::null()), a);
    EXPECT_TRUE(a.unionWith(Rect::infinite()).isInfinite());
    EXPECT_FALSE(Rect::null().isInfinite());
    EXPECT_FALSE(Rect::infinite().isNull());
    EXPECT_TRUE(Rect::null().isEmpty());
    // A negative size extends back from the origin: 10 - 4 = 6 and 10 - 2 = 8 become the new
    // origin.
    EXPECT_EQ(Rect(10, 10, -4, -2).standardized(), Rect(6, 8, 4, 2));
    // The rect covers 0.5..1.5 by 0.2..1.2; rounding outwards gives 0..2 on both axes.
    EXPECT_EQ(Rect(0.5, 0.2, 1, 1).integral(), Rect(0, 0, 2, 2));
}

TEST(Geometry, TextFormsUseTheCLocaleAndReadLeniently)
{
    // A later setlocale call may overwrite the string returned here, so it is copied before the
    // locale changes.
    const char *saved = setlocale(LC_NUMERIC, nullptr);
    const std::string restore = saved ? saved : "C";
    setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may not exist; the C locale must hold either way
    EXPECT_EQ(stringFromPoint({3, 4.5}), "{3, 4.5}");
    EXPECT_EQ(stringFromRect({1, 2, 3.25, -4}), "{{1, 2}, {3.25, -4}}");
    EXPECT_EQ(stringFromDouble(0.1), "0.1");
    EXPECT_EQ(stringFromDouble(-0.0), "0");
    EXPECT_EQ(stringFromDouble(1.0 / 3.0).toDouble(), 1.0 / 3.0);
    // The checks above are EXPECT, which does not leave the test, so the locale is restored even
    // when one fails.
    setlocale(LC_NUMERIC, restore.c_str());

    // Numbers that are absent read as 0 and braces need not balance: "{1" gives x = 1 and zeros.
    struct Case { const char *text; Rect want; } cases[] = {
        {"{{1, 2}, {3, 4}}", {1, 2, 3, 4}},
        {"{{-1.5e2, .5}, {3, 4}}", {-150, 0.5, 3, 4}},
        {"{1", {1, 0, 0, 0}},
        {"garbage nan inf 0x10", {10, 0, 0, 0}}, // no hex, no words: only the digits "10"
        {"", {0, 0, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rectFromString(c.text), c.want) << c.text;
    EXPECT_EQ(pointFromString("{3, 4}"), Point(3, 4));
    EXPECT_EQ(sizeFromString("{5,6}"), Size(5, 6));
}

TEST(AffineTransform, AppendPrependAndInvertFollowRowVectorOrder)
{
    AffineTransform t;
    t.translateBy(10, 0);
    t.scaleBy(2, 2); // prepended: scale first, then translate
    // (1, 1) scales to (2, 2) and then moves to (12, 2); the other order would give (22, 2).
    EXPECT_EQ(t.transformPoint({1, 1}), Point(12, 2));

    AffineTransform u;
    u.appendTransform({1, 0, 0, 1, 5, 5});
    u.appendTransform({2, 0, 0, 2, 0, 0}); // translate first, then scale
    EXPECT_EQ(u.transformPoint({0, 0}), Point(10, 10));

    AffineTransform r;
    r.rotateByDegrees(90);
    const Point p = r.transformPoint({1, 0});
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);

    AffineTransform inv = t;
    ASSERT_TRUE(inv.invert());
    const Point back = inv.transformPoint(t.transformPoint({3, -7}));
    EXPECT_NEAR(back.x, 3, 1e-12);
    EXPECT_NEAR(back.y, -7, 1e-12);
    // The linear part has determinant 0, so invert reports failure and must leave all six fields
    // as they were.
    AffineTransform singular{0, 0, 0, 0, 1, 1};
    EXPECT_FALSE(singular.invert());
    EXPECT_EQ(singular, AffineTransform(0, 0, 0, 0, 1, 1));
}

TEST(AffineTransform, TheEngineConversionSwapsTheOffDiagonalFieldsBothWays)
{
    const AffineTransform t{1, 2, 3, 4, 5, 6};
    const AffineMatrix m = t.toEngineMatrix();
    EXPECT_EQ(m.a, 1);
    EXPECT_EQ(m.b, 3);
    EXPECT_EQ(m.c, 2);
    EXPECT_EQ(m.d, 4);
    EXPECT_EQ(m.tx, 5);
    EXPECT_EQ(m.ty, 6);
    EXPECT_EQ(AffineTransform::fromEngineMatrix(m), t);
}

TEST(AffineMatrix, MapsRectsToTheirBoundingBoxes)
{
    // A quarter turn maps (x, y) to (-y, x), so 0..2 by 0..1 becomes -1..0 by 0..2.
    const AffineMatrix rot = AffineMatrix::rotation(M_PI / 2);
    const Rect r = rot.mapRect({0, 0, 2, 1});
    EXPECT_NEAR(r.origin.x, -1, 1e-12);
    EXPECT_NEAR(r.size.width, 1, 1e-12);
    EXPECT_NEAR(r.size.height, 2, 1e-12);
    EXPECT_TRUE(rot.mapRect(Rect::infinite()).isInfinite());
    // The left operand of concat applies first: (1, 1) moves to (4, 5) and then doubles to (8,
    // 10).
    const AffineMatrix m = AffineMatrix::translation(3, 4).concat(AffineMatrix::scale(2, 2));
    EXPECT_EQ(m.map({1, 1}), Point(8, 10));
    bool ok = false;
    EXPECT_EQ(m.inverted(&ok).map({8, 10}), Point(1, 1));
    EXPECT_TRUE(ok);
}
