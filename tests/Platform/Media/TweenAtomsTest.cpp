/*
 * Checks how tween atoms are built in an AtomContainer: entries, their data atoms, the built-in
 * element lists and sequence elements. Results are compared either as the container's full
 * serialized bytes, which pins down sizes, ids, child counts and order, or by looking up single
 * children. The atom handle returned by one call is the parent for the next, so the calls within a
 * test depend on their order. Each test also passes bad arguments and expects an error code.
 */
#include "Platform/Media/TweenAtoms.h"

#include <gtest/gtest.h>

using namespace tq;

namespace {
// Spaces only group the digits by field and are removed before decoding.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
const QByteArray kHeader = hex("00000000 00000000 0000 0000");
} // namespace

TEST(TweenAtoms, EntryWritesOnlyNonZeroChildrenInTheirLayout)
{
    AtomContainer tween;
    AtomContainer::Atom entry = AtomContainer::None;
    ASSERT_EQ(AddTweenEntryAtom(&tween, AtomContainer::Root, 1, kListTweenType, 0, 0, 0, 100 << 16,
                                std::nullopt, &entry), 0);
    // Sizes count the whole atom: a 20-byte header plus its contents. Each leaf is 20 + 4 = 24
    // (0x18), the entry 20 + 24 + 24 = 68 (0x44), and the root 20 + 68 = 88 (0x58). The start,
    // duration and minimum passed as 0 leave no child.
    EXPECT_EQ(tween.toBytes(), kHeader + hex("00000058 7365616e 00000001 0000 0001 00000000"
                                             "00000044 7477656e 00000001 0000 0002 00000000"
                                             "00000018 74776e74 00000001 0000 0000 00000000 61746f6d"
                                             "00000018 6f6d6178 00000001 0000 0000 00000000 00640000"));

    AtomContainer named;
    ASSERT_EQ(AddTweenEntryAtom(&named, AtomContainer::Root, 3, 1, 10, 600, -1, 0, QByteArray("vol"), &entry), 0);
    EXPECT_EQ(named.id(entry), 3);
    // Captures by reference, so it searches whichever atom entry holds when called; these lookups
    // must come before entry is overwritten below. The array of 5 is four type characters and the
    // terminating zero.
    const auto child = [&](const char (&type)[5]) { return named.data(named.findChildByID(entry, fourCharCode(type), 1)); };
    EXPECT_EQ(child("twnt"), hex("00000001"));
    EXPECT_EQ(child("twst"), hex("0000000a"));
    EXPECT_EQ(child("twdu"), hex("00000258"));
    EXPECT_EQ(child("omin"), hex("ffffffff"));
    // The maximum was passed as 0, so its atom is missing rather than present with a zero value.
    EXPECT_EQ(child("omax"), std::nullopt);
    // The name is stored with a leading length byte, here 3.
    EXPECT_EQ(child("name"), hex("03 766f6c"));

    // The entry made so far comes back even when a child fails: a second 'twen' id 3 fails at once,
    // while a parent that holds data cannot take the entry.
    EXPECT_EQ(AddTweenEntryAtom(&named, AtomContainer::Root, 3, 1, 0, 0, 0, 0, std::nullopt, &entry),
              ResultCode::DuplicateAtomTypeAndID);
    EXPECT_EQ(AddTweenEntryAtom(nullptr, AtomContainer::Root, 1, 1, 0, 0, 0, 0, std::nullopt, &entry), -50);
    EXPECT_EQ(AddTweenEntryAtom(&named, AtomContainer::Root, 0, 1, 0, 0, 0, 0, std::nullopt, &entry), -50);
    EXPECT_EQ(entry, AtomContainer::None);
}

TEST(TweenAtoms, DataAtomHoldsBytesOrCopiedChildrenAndItsInterpolation)
{
    const auto list = CreateTweenListAtomContainer(1);
    ASSERT_TRUE(list);
    // The elements carry 2-byte values, so each is 22 bytes (0x16), and the root is 20 + 2 * 24 +
    // 3 * 22 = 134 (0x86).
    EXPECT_EQ(list->toBytes(), kHeader + hex("00000086 7365616e 00000001 0000 0005 00000000"
                                             "00000018 64617479 00000001 0000 0000 00000000 00000001"
                                             "00000018 74797065 00000001 0000 0000 00000000 70636964"
                                             "00000016 70636964 00000001 0000 0000 00000000 0014"
                                             "00000016 70636964 00000002 0000 0000 00000000 0037"
                                             "00000016 70636964 00000003 0000 0000 00000000 0056"));
    const auto second = CreateTweenListAtomContainer(2);
    EXPECT_EQ(second->dataUInt16(second->findChildByIndex(AtomContainer::Root, kListElementAtomType, 3)), 23);
    // A list number without elements still gives a container, not a null result.
    EXPECT_EQ(CreateTweenListAtomContainer(7)->countChildrenOfType(AtomContainer::Root, kListElementAtomType), 0);

    AtomContainer tween;
    AtomContainer::Atom entry, data;
    EXPECT_EQ(AddTweenEntryAtom(&tween, AtomContainer::Root, 1, kListTweenType, 0, 600, 0, 100 << 16, std::nullopt, &entry), 0);
    ASSERT_EQ(AddTweenDataAtom(&tween, entry, 1, 0, nullptr, &*list, 0, &data), 0);
    EXPECT_EQ(tween.countChildrenOfType(data, kListElementAtomType), 3);
    // Interpolation 0 writes no atom.
    EXPECT_EQ(tween.countChildrenOfType(entry, kTweenInterpolationAtomType), 0);

    const char raw[] = {1, 2, 3};
    ASSERT_EQ(AddTweenDataAtom(&tween, entry, 2, 3, raw, nullptr, 5, &data), 0);
    EXPECT_EQ(tween.data(data), QByteArray(raw, 3));
    // The interpolation atom is a sibling of the data atom under the entry, and the two are paired
    // by sharing id 2.
    const auto interpolation = tween.findChildByID(entry, kTweenInterpolationAtomType, 2);
    EXPECT_EQ(tween.dataUInt32(interpolation), 5u);

    // The remaining rows are an id of 0, bytes and children together, and neither of them: a data
    // atom takes exactly one source.
    const struct { int32_t id, size; const void *bytes; const AtomContainer *children; } bad[] = {
        {1, 0, raw, nullptr} /* id 1 taken */, {0, 3, raw, nullptr}, {4, 3, raw, &*list}, {4, 3, nullptr, nullptr},
    };
    EXPECT_EQ(AddTweenDataAtom(&tween, entry, bad[0].id, bad[0].size, bad[0].bytes, bad[0].children, 0, &data),
              ResultCode::DuplicateAtomTypeAndID);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(AddTweenDataAtom(&tween, entry, bad[i].id, bad[i].size, bad[i].bytes, bad[i].children, 0, &data), -50) << i;
    EXPECT_EQ(AddTweenDataAtom(nullptr, entry, 9, 3, raw, nullptr, 0, &data), -50);
}

TEST(TweenAtoms, SequenceElementsCheckTheirEndPercentageAndIds)
{
    AtomContainer c;
    AtomContainer::Atom tween, element;
    ASSERT_EQ(InsertTweenAtom(&c, AtomContainer::Root, 4, &tween), 0);
    EXPECT_EQ(c.type(tween), kTweenEntryAtomType);
    EXPECT_EQ(c.children(tween).size(), 0u);
    EXPECT_EQ(InsertTweenAtom(&c, AtomContainer::Root, 0, &tween), -50);

    ASSERT_EQ(InsertTweenSequenceAtom(&c, AtomContainer::Root, 0x8000, 1, 2, &element), 0);
    // The end percentage is 16.16 fixed point: 0x8000 is one half, and 0x10000, the whole, is the
    // highest value accepted.
    EXPECT_EQ(c.data(element), hex("00008000 00000001 00000002"));
    ASSERT_EQ(InsertTweenSequenceAtom(&c, AtomContainer::Root, 0x10000, 3, 4, &element), 0);
    EXPECT_EQ(c.id(element), 2);   // ids assigned by the container
    // Snapshot to show that the rejected calls below leave no partial element behind.
    const auto before = c.toBytes();
    EXPECT_EQ(InsertTweenSequenceAtom(&c, AtomContainer::Root, 0x10001, 1, 2, &element), -50);
    EXPECT_EQ(InsertTweenSequenceAtom(&c, AtomContainer::Root, 0x100, 0, 2, &element), -50);
    EXPECT_EQ(InsertTweenSequenceAtom(&c, AtomContainer::Root, 0x100, 1, 0, &element), -50);
    EXPECT_EQ(c.toBytes(), before);
}
