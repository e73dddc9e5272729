/*
 * Checks an atom tree held in memory against its byte form. The first test builds a small tree,
 * compares its bytes with a hand-written dump and parses that dump back; the second edits trees
 * through atom handles; the third hands the parser damaged or hand-made bytes and expects a
 * refusal with an error. In the bytes, a 12-byte header comes before the root atom, and an atom is
 * 20 bytes of size, type, id, child count and zero fields, followed by its data or its children.
 */
#include "Platform/Media/AtomContainer.h"

#include <gtest/gtest.h>

using tq::AtomContainer;
using tq::fourCharCode;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// 'vide' holding 'wdth' = 640.0 as 16.16 fixed.
const char *kVideoSizeGolden =
    "00000000 00000000 0000 0000"                             // header: reserved, lock count
    "00000040 7365616e 00000001 0000 0001 00000000"           // 'sean' root, one child
    "0000002c 76696465 00000001 0000 0001 00000000"           // 'vide'
    "00000018 77647468 00000001 0000 0000 00000000 02800000"; // 'wdth'

} // namespace

TEST(AtomContainer, SerialisesNestedAtomsByteForByteAndParsesThemBack)
{
    AtomContainer settings;
    AtomContainer::Atom video = AtomContainer::None;
    ASSERT_EQ(settings.insertChild(AtomContainer::Root, fourCharCode("vide"), 1, 1, {}, &video), 0);
    // Sizes add up from the leaf: 20 + 4 data bytes = 24 (0x18) for 'wdth', 20 + 24 = 44 (0x2c)
    // for 'vide', 20 + 44 = 64 (0x40) for the root. 640 << 16 is 0x02800000.
    ASSERT_EQ(settings.insertChild(video, fourCharCode("wdth"), 1, 1, tq::bigEndian32(640u << 16)), 0);
    EXPECT_EQ(settings.toBytes(), hex(kVideoSizeGolden));

    const auto parsed = AtomContainer::fromBytes(hex(kVideoSizeGolden));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toBytes(), hex(kVideoSizeGolden));
    const auto parsedVideo = parsed->findChildByID(AtomContainer::Root, fourCharCode("vide"), 1);
    EXPECT_EQ(parsed->dataUInt32(parsed->findChildByID(parsedVideo, fourCharCode("wdth"), 1)), 640u << 16);
    // An empty container still writes its root, a childless atom of size 20 (0x14) after the
    // header.
    EXPECT_EQ(AtomContainer().toBytes(), hex("00000000 00000000 0000 0000 00000014 7365616e 00000001 0000 0000 00000000"));
}

TEST(AtomContainer, NumbersAtomsByIdAndIndexAndEditsThem)
{
    AtomContainer c;
    const auto type = fourCharCode("pcid");
    AtomContainer::Atom a, b, front, picked;
    ASSERT_EQ(c.insertChild(AtomContainer::Root, type, 5, 0, "a", &a), 0);
    ASSERT_EQ(c.insertChild(AtomContainer::Root, type, 7, 0, "b", &b), 0);
    // Index 0 appends, while a positive index pushes later atoms back. The ids now stand in the
    // order 9, 5, 7, so b has moved from index 2 to 3.
    ASSERT_EQ(c.insertChild(AtomContainer::Root, type, 9, 1, "f", &front), 0);   // becomes index 1
    ASSERT_EQ(c.insertChild(AtomContainer::Root, type, 0, 0, "p", &picked), 0);  // id chosen
    EXPECT_EQ(c.id(picked), 1);
    int32_t id = 0;
    EXPECT_EQ(c.findChildByIndex(AtomContainer::Root, type, 1, &id), front);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(c.findChildByIndex(AtomContainer::Root, type, 3), b);
    EXPECT_EQ(c.findChildByID(AtomContainer::Root, type, 7), b);
    EXPECT_EQ(c.findChildByID(AtomContainer::Root, fourCharCode("none"), 1), AtomContainer::None);
    EXPECT_EQ(c.countChildrenOfType(AtomContainer::Root, type), 4);

    EXPECT_EQ(c.insertChild(AtomContainer::Root, type, 7, 0), tq::ResultCode::DuplicateAtomTypeAndID);
    // Only four atoms of this type exist, so index 9 would leave a gap.
    EXPECT_EQ(c.insertChild(AtomContainer::Root, type, 11, 9), tq::ResultCode::AtomIndexInvalid);
    EXPECT_EQ(c.insertChild(a, type, 1, 0), tq::ResultCode::InvalidAtom);   // a holds data
    EXPECT_EQ(c.setData(b, "bb"), 0);
    EXPECT_EQ(c.data(b), QByteArray("bb"));
    EXPECT_EQ(c.removeAtom(a), 0);
    EXPECT_FALSE(c.isValid(a));
    EXPECT_EQ(c.countChildrenOfType(AtomContainer::Root, type), 3);

    AtomContainer copy;
    AtomContainer::Atom holder;
    EXPECT_EQ(copy.insertChild(AtomContainer::Root, fourCharCode("data"), 1, 0, {}, &holder), 0);
    // Copies the top-level atoms of c, the three left after the removal, under holder. From then
    // on holder has children and cannot take data, the counterpart of the rule that refused a
    // child under a.
    ASSERT_EQ(copy.insertChildren(holder, c), 0);
    EXPECT_EQ(copy.countChildrenOfType(holder, type), 3);
    EXPECT_EQ(copy.setData(holder, "x"), tq::ResultCode::NotLeafAtom);

    // Into itself: a deep copy of what was there before, under the new parent.
    AtomContainer::Atom nested;
    ASSERT_EQ(copy.insertChild(AtomContainer::Root, fourCharCode("self"), 1, 0, {}, &nested), 0);
    ASSERT_EQ(copy.insertChildren(nested, copy), 0);
    EXPECT_EQ(copy.countChildrenOfType(nested, fourCharCode("data")), 1);
    EXPECT_EQ(copy.countChildrenOfType(nested, fourCharCode("self")), 1);
    const auto inner = copy.findChildByID(nested, fourCharCode("data"), 1);
    EXPECT_EQ(copy.countChildrenOfType(inner, type), 3);
    EXPECT_TRUE(copy.children(copy.findChildByID(nested, fourCharCode("self"), 1)).empty());
}

TEST(AtomContainer, RefusesBadBytesWithAnError)
{
    const QByteArray good = hex(kVideoSizeGolden);
    QByteArray tooDeep;
    {
        // 40 nested atoms: deeper than the parser accepts.
        QByteArray inner;
        // Wraps the bytes so far in one more header, from the inside out: the size runs 20, 40, up
        // to 800, and only the innermost atom has a child count of 0. Sizes and counts all agree,
        // so depth is the one reason left to refuse.
        for (int i = 0; i < 40; ++i)
            inner = tq::bigEndian32(uint32_t(20 + inner.size())) + QByteArray("nest") + tq::bigEndian32(1) +
                    tq::bigEndian16(0) + tq::bigEndian16(inner.isEmpty() ? 0 : 1) + tq::bigEndian32(0) + inner;
        tooDeep = QByteArray(12, '\0') + tq::bigEndian32(uint32_t(20 + inner.size())) + "sean" +
                  tq::bigEndian32(1) + tq::bigEndian16(0) + tq::bigEndian16(1) + tq::bigEndian32(0) + inner;
    }
    QByteArray childTooBig = good;
    // The three skipped headers put 'wdth' at byte 52, and + 3 is the low byte of its size: 0x18
    // becomes 0x7f, which claims 127 bytes where 24 remain.
    childTooBig[12 + 20 + 20 + 3] = char(0x7f);     // 'wdth' claims more than 'vide' holds
    QByteArray childCountTooHigh = good;
    // Byte 15 of an atom is the low byte of its child count.
    childCountTooHigh[12 + 20 + 15] = 2;            // 'vide' lists two children
    QByteArray wrongRoot = good;
    wrongRoot[12 + 4] = 'x';
    // The root size is right, 20 + 2 × 20 = 60 (0x3c), and so is the count of two; only the
    // repeated type and id are wrong.
    QByteArray duplicate = hex("00000000 00000000 0000 0000 0000003c 7365616e 00000001 0000 0002 00000000"
                               "00000014 61616161 00000001 0000 0000 00000000"
                               "00000014 61616161 00000001 0000 0000 00000000");
    QByteArray tinyChild = good;
    tinyChild[12 + 20 + 20 + 3] = 8;               // smaller than an atom header

    const struct { const char *what; QByteArray bytes; } cases[] = {
        {"truncated", good.left(good.size() - 3)},
        {"empty", QByteArray()},
        {"stray bytes", good + "zz"},
        {"nested too deep", tooDeep},
        {"child larger than parent", childTooBig},
        {"child count too high", childCountTooHigh},
        {"not a container", wrongRoot},
        {"duplicate id", duplicate},
        {"child smaller than header", tinyChild},
    };
    for (const auto &bad : cases) {
        tq::Error error;
        EXPECT_FALSE(AtomContainer::fromBytes(bad.bytes, &error)) << bad.what;
        EXPECT_FALSE(error.isNull()) << bad.what;
    }
}
