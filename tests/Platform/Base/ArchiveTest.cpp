/*
 * Round-trips objects and plain values through CBOR archives, then feeds the reader broken ones.
 * Node stores its fields under keys and Pair stores them by position, which covers both archive
 * kinds. Reading creates objects from their class names, so the fixture registers a factory for
 * both classes before the first test runs. The malformed cases mostly start from a valid Node
 * archive in which archiveWith replaces one top-level entry, so that each fails for one chosen
 * reason.
 */
#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Archive.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Vector.h"

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QSize>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tq;

namespace {
// A tree whose children point back at their parent: shared references and a cycle.
struct Node : Coding {
    QString name;
    QVariant payload;
    std::vector<CodingRef> children;
    // Weak, because the parent already owns its children; a strong pointer back would keep both
    // alive forever.
    std::weak_ptr<Coding> parent;
    CodingRef alias; // another path to a node met elsewhere

    QString classNameForArchiver() const override { return "Node"; }
    // Differs from the initial 0 of the version field, so a test can tell that the number really
    // travelled through the archive.
    int classVersionForArchiver() const override { return 3; }
    void encodeWithCoder(ArchiveEncoder &c) const override
    {
        // The keys must be the same strings that initWithCoder asks for.
        c.encodeValue(name, "name");
        c.encodeValue(payload, "payload");
        // The children travel as a list value whose elements are object references, so each is
        // wrapped in a QVariant.
        QVariantList list;
        for (const auto &ch : children)
            list << QVariant::fromValue(ch);
        c.encodeValue(list, "children");
        // Gives null for a node without a living parent, such as the root, so null references are
        // part of the round trip.
        c.encodeObject(parent.lock(), "parent");
        c.encodeObject(alias, "alias");
    }
    void initWithCoder(ArchiveDecoder &c) override
    {
        version = c.classVersion();
        name = c.decodeString("name");
        payload = c.decodeValue("payload");
        for (const QVariant &v : c.decodeValue("children").toList())
            children.push_back(v.value<CodingRef>());
        // The parent may still be in the middle of reading its own fields at this point, because
        // of the cycle. Only the pointer is stored; nothing is read from it. Being weak, it does
        // not keep the parent alive either.
        parent = c.decodeObject("parent");
        alias = c.decodeObject("alias");
    }
    // Set only by reading; a node built by hand keeps 0.
    int version = 0;
};

// The classic form: values in order, no keys.
struct Pair : Coding {
    qint64 a = 0;
    QString b;
    QString classNameForArchiver() const override { return "Pair"; }
    void encodeWithCoder(ArchiveEncoder &c) const override
    {
        // Without keys the order is the format: initWithCoder must read the integer first and the
        // string second, with matching types.
        c.encodeValue(a);
        c.encodeValue(b);
    }
    void initWithCoder(ArchiveDecoder &c) override
    {
        a = c.decodeInteger();
        b = c.decodeString();
    }
};

struct Archives : ::testing::Test {
    // The test framework calls this once, ahead of the first test in the suite. Each factory makes
    // an empty object, which initWithCoder then fills.
    static void SetUpTestSuite()
    {
        ArchiveDecoder::registerClass("Node", [] { return std::make_shared<Node>(); });
        ArchiveDecoder::registerClass("Pair", [] { return std::make_shared<Pair>(); });
    }
};

// Builds a valid archive of one Node, turns it back into a CBOR map and lays the patch over it. An
// existing key is replaced as a whole: patching "objects" discards the original object list, while
// "top" still holds its reference to the root.
QByteArray archiveWith(const QCborMap &patch)
{
    Node n;
    n.name = "x";
    QCborMap top = QCborValue::fromCbor(ArchiveEncoder::archivedDataWithRootObject(n)).toMap();
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it)
        top.insert(it.key(), it.value());
    return QCborValue(top).toCbor();
}
} // namespace

TEST_F(Archives, KeyedArchivesKeepSharedReferencesCyclesAndEveryValueType)
{
    auto root = std::make_shared<Node>();
    root->name = "scene";
    // One entry for each kind of value that must survive. The byte array is given its length of 2
    // because it starts with a zero byte, which would otherwise end the string.
    const QVariantMap payload{
        {"bool", true}, {"int", qint64(-7)}, {"double", 0.25}, {"text", "ü"}, {"data", QByteArray("\0\1", 2)},
        {"date", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)}, {"url", QUrl("file:///tmp/a b.mov")},
        {"list", QVariantList{1, "two", QVariant()}}, {"point", QVariant::fromValue(Point(1, 2))},
        {"size", QVariant::fromValue(Size(3, 4))}, {"rect", QVariant::fromValue(Rect(1, 2, 3, 4))},
        {"transform", QVariant::fromValue(AffineTransform(1, 2, 3, 4, 5, 6))},
        {"color", QVariant::fromValue(Color(0.5f, 0.25f, 1, 0.75f))}, {"vector", QVariant::fromValue(Vector({1, 2, 3}))},
    };
    root->payload = payload;
    auto a = std::make_shared<Node>(), b = std::make_shared<Node>();
    a->name = "a";
    b->name = "b";
    a->parent = root;
    b->parent = root;
    // Node a is now reachable twice, as a child of the root and as the alias of b, which is what
    // the identity check on b2 relies on.
    b->alias = a;
    root->children = {a, b};

    const QByteArray data = ArchiveEncoder::archivedDataWithRootObject(*root);
    Error error;
    // The cast gives null both when reading fails and when the root has another class, so the
    // assertion below covers both.
    const auto back = std::dynamic_pointer_cast<Node>(ArchiveDecoder::unarchiveRootObject(data, &error));
    ASSERT_TRUE(back) << error.localizedDescription().toStdString();
    EXPECT_EQ(back->name, "scene");
    EXPECT_EQ(back->version, 3);
    EXPECT_EQ(back->payload.toMap(), payload);
    ASSERT_EQ(back->children.size(), 2u);
    auto a2 = std::dynamic_pointer_cast<Node>(back->children[0]);
    auto b2 = std::dynamic_pointer_cast<Node>(back->children[1]);
    EXPECT_EQ(a2->parent.lock(), back);  // the cycle closes on the same object
    EXPECT_EQ(b2->alias, a2);            // one object, not a copy
    back->children.clear();

    // Values outside the closed set are refused when writing.
    Node bad;
    // QSize is a Qt type outside the set, although the payload above carries a Size without
    // trouble. The refusal is an exception on writing, not an error on reading.
    bad.payload = QVariant::fromValue(QSize(1, 1));
    EXPECT_THROW(ArchiveEncoder::archivedDataWithRootObject(bad), Exception);
}

TEST_F(Archives, ClassicArchivesReadBackInOrderAndPlainValuesRoundTrip)
{
    Pair p;
    p.a = 42;
    p.b = "forty-two";
    // The archive kind is given only when writing; the reader has to find it in the data.
    const auto back = std::dynamic_pointer_cast<Pair>(
        ArchiveDecoder::unarchiveRootObject(ArchiveEncoder::archivedDataWithRootObject(p, ArchiveKind::Classic)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->a, 42);
    EXPECT_EQ(back->b, "forty-two");

    const QVariantMap metadata{{"duration", 12.5}, {"tracks", QVariantList{"video", "sound"}}};
    EXPECT_EQ(valueFromArchivedData(archivedDataWithValue(metadata)).value_or(QVariant()).toMap(), metadata);
    // A plain-value reader takes no objects.
    Error error;
    Node n;
    // The data is a valid archive, yet a reader of plain values reports it as corrupt because it
    // contains an object.
    EXPECT_FALSE(valueFromArchivedData(ArchiveEncoder::archivedDataWithRootObject(n), &error).has_value());
    EXPECT_EQ(error.code(), kCoderReadCorruptError);
}

TEST_F(Archives, MalformedArchivesAreClearErrors)
{
    // This is well-formed CBOR: 100000 one-element arrays around the integer 0. A reader that
    // recursed without a limit could exhaust the stack.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep.append(char(0x81)); // arrays of one element, nested
    deep.append(char(0x00));
    QCborArray badObjects;
    // The list has a single record whose name refers to object 99. This puts the dangling
    // reference inside a field, while the "dangling uid" case has it at the root.
    badObjects.append(QCborMap{{"class", "Node"}, {"version", 0}, {"fields", QCborMap{{"name", QCborValue(QCborTag(27000), 99)}}}});
    QCborMap cyclicFields{{"name", "n"}};

    // The label identifies a failing case in the output. The random bytes carry an explicit length
    // of 10 because of the zero byte among them. In the nested records everything but the tested
    // part is well formed, as with the rect that has two numbers instead of four.
    struct Case { const char *what; QByteArray data; } cases[] = {
        {"empty", QByteArray()},
        {"random bytes", QByteArray("\xff\x00\x13garbage", 10)},
        {"deep nesting", deep},
        {"not a map", QCborValue(QCborArray{1, 2}).toCbor()},
        {"another format", archiveWith({{"format", "org.example"}})},
        {"newer version", archiveWith({{"version", 2}})},
        {"unknown kind", archiveWith({{"kind", "binary"}})},
        {"objects not a list", archiveWith({{"objects", 5}})},
        {"object record malformed", archiveWith({{"objects", QCborArray{QCborMap{{"class", 1}}}}})},
        {"dangling uid", archiveWith({{"top", QCborMap{{"root", QCborValue(QCborTag(27000), 7)}}}})},
        {"negative uid", archiveWith({{"top", QCborMap{{"root", QCborValue(QCborTag(27000), -1)}}}})},
        {"unknown class", archiveWith({{"objects", QCborArray{QCborMap{{"class", "Evil"}, {"version", 0}, {"fields", QCborMap{}}}}}})},
        {"wrong field type", archiveWith({{"objects", QCborArray{QCborMap{{"class", "Node"}, {"version", 0}, {"fields", QCborMap{{"name", 5}}}}}}})},
        {"uid inside object", archiveWith({{"objects", badObjects}})},
        {"root not an object", archiveWith({{"top", QCborMap{{"root", "text"}}}})},
        {"short rect", archiveWith({{"objects", QCborArray{QCborMap{{"class", "Node"}, {"version", 0}, {"fields", QCborMap{{"payload", QCborValue(QCborTag(27003), QCborArray{1, 2})}}}}}}})},
        {"unknown tag", archiveWith({{"objects", QCborArray{QCborMap{{"class", "Node"}, {"version", 0}, {"fields", QCborMap{{"payload", QCborValue(QCborTag(27999), 1)}}}}}}})},
        {"non-text map key", archiveWith({{"objects", QCborArray{QCborMap{{"class", "Node"}, {"version", 0}, {"fields", QCborMap{{"payload", QCborMap{{1, 2}}}}}}}}})},
    };
    for (const auto &c : cases) {
        Error error;
        // Bad data must not throw out of this call: it returns null and fills in the error, with
        // both a domain and a readable description.
        EXPECT_EQ(ArchiveDecoder::unarchiveRootObject(c.data, &error), nullptr) << c.what;
        EXPECT_EQ(error.domain(), kCocoaErrorDomain) << c.what;
        EXPECT_FALSE(error.localizedDescription().isEmpty()) << c.what;
    }

    // Reading more classic values than were written is an error, not a wild read.
    Pair p;
    ArchiveEncoder e(ArchiveKind::Classic);
    e.encodeValue(1);
    ArchiveDecoder d(e.encodedData());
    // Checked first, so that the exception below can only come from running out of values, not
    // from a bad archive.
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(d.decodeInteger(), 1);
    // Used directly, the decoder throws, whereas unarchiveRootObject above reports failure through
    // its error argument.
    EXPECT_THROW(d.decodeInteger(), Exception);
}
