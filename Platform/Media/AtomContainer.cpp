/*
 * Keeps a tree of typed atoms in one growing array and converts it to and from big-endian bytes.
 * An atom handle is an index into that array; slots are appended and marked dead but not reused,
 * so handles stay stable while the tree changes. The editing methods check their arguments before
 * they touch a node and answer a result code. Writing and parsing both walk the tree depth first,
 * parent before children, and parsing fills a fresh container that is dropped on the first error.
 */
#include "Platform/Media/AtomContainer.h"

#include <algorithm>
#include <limits>

namespace tq {

// Meant for display, as it loses information: bytes outside printable ASCII become '?', so
// 0x74726B00 gives "trk?".
QString fourCharCodeString(FourCharCode code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? QChar(c) : QChar('?');
    }
    return text;
}

QByteArray bigEndian16(uint16_t value)
{
    const char bytes[2] = {char(value >> 8), char(value)};
    // The explicit length keeps zero bytes, which would otherwise end the string: 0x0100 must give
    // two bytes.
    return QByteArray(bytes, 2);
}

QByteArray bigEndian32(uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

uint16_t readBigEndian16(const char *bytes)
{
    // The casts matter where char is signed: bytes 01 80 give 0x0180, but a sign-extended 0x80
    // would turn the result into 0xFF80. The caller guarantees two readable bytes.
    return uint16_t((uint8_t(bytes[0]) << 8) | uint8_t(bytes[1]));
}

uint32_t readBigEndian32(const char *bytes)
{
    // Each byte is widened to 32 unsigned bits before shifting, so a high byte of 0x80 or more
    // does not shift into the sign bit of an int.
    return (uint32_t(uint8_t(bytes[0])) << 24) | (uint32_t(uint8_t(bytes[1])) << 16) |
           (uint32_t(uint8_t(bytes[2])) << 8) | uint32_t(uint8_t(bytes[3]));
}

namespace {
constexpr FourCharCode kRootType = fourCharCode("sean");

// Always answers false, so that a failed check can store its message and return in one statement;
// the message is dropped when error is null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}
} // namespace

// Slot 0 is the root from the start, which makes Root a valid parent in an empty container. Its
// own parent stays None.
AtomContainer::AtomContainer()
{
    Node root;
    root.type = kRootType;
    root.id = 1;
    myNodes.push_back(root);
}

bool AtomContainer::isValid(Atom atom) const
{
    // The alive test rejects handles of removed atoms, whose slots are still in the array.
    return atom >= 0 && atom < Atom(myNodes.size()) && myNodes[atom].alive;
}

FourCharCode AtomContainer::type(Atom atom) const { return isValid(atom) ? myNodes[atom].type : 0; }
// An id of 0 does not prove the atom invalid, since parsing accepts 0 as an id; isValid tells the
// two apart.
int32_t AtomContainer::id(Atom atom) const { return isValid(atom) ? myNodes[atom].id : 0; }

// A valid atom without data, such as one with children, answers an empty array rather than none.
std::optional<QByteArray> AtomContainer::data(Atom atom) const
{
    if (!isValid(atom))
        return std::nullopt;
    return myNodes[atom].data;
}

std::optional<uint8_t> AtomContainer::dataUInt8(Atom atom) const
{
    const auto bytes = data(atom);
    if (!bytes || bytes->size() != 1)
        return std::nullopt;
    return uint8_t(bytes->at(0));
}

std::optional<uint16_t> AtomContainer::dataUInt16(Atom atom) const
{
    const auto bytes = data(atom);
    if (!bytes || bytes->size() != 2)
        return std::nullopt;
    return readBigEndian16(bytes->constData());
}

std::optional<uint32_t> AtomContainer::dataUInt32(Atom atom) const
{
    const auto bytes = data(atom);
    if (!bytes || bytes->size() != 4)
        return std::nullopt;
    return readBigEndian32(bytes->constData());
}

std::vector<AtomContainer::Atom> AtomContainer::children(Atom parent) const
{
    // A copy, so the caller may insert or remove atoms while going through it.
    return isValid(parent) ? myNodes[parent].children : std::vector<Atom>{};
}

int AtomContainer::countChildrenOfType(Atom parent, FourCharCode type) const
{
    if (!isValid(parent))
        return 0;
    // Needs no alive test, because removeAtom unlinks an atom from its parent's list.
    return int(std::count_if(myNodes[parent].children.begin(), myNodes[parent].children.end(),
                             [&](Atom a) { return type == 0 || myNodes[a].type == type; }));
}

AtomContainer::Atom AtomContainer::findChildByID(Atom parent, FourCharCode type, int32_t id) const
{
    if (!isValid(parent))
        return None;
    for (Atom child : myNodes[parent].children)
        if (myNodes[child].type == type && myNodes[child].id == id)
            return child;
    return None;
}

AtomContainer::Atom AtomContainer::findChildByIndex(Atom parent, FourCharCode type, int16_t index,
                                                    int32_t *id) const
{
    if (!isValid(parent) || index < 1)
        return None;
    int seen = 0;
    for (Atom child : myNodes[parent].children) {
        // The count goes up only for atoms of the wanted type. Among A, B, A, index 2 of type A
        // skips B and finds the third child.
        if (myNodes[child].type != type || ++seen != index)
            continue;
        if (id)
            *id = myNodes[child].id;
        return child;
    }
    return None;
}

// Every check comes before the first change, so a refused insertion leaves the container as it was
// and newAtom at None.
int16_t AtomContainer::insertChild(Atom parent, FourCharCode type, int32_t id, int16_t index,
                                   const QByteArray &data, Atom *newAtom)
{
    if (newAtom)
        *newAtom = None;
    if (!isValid(parent) || type == 0 || id < 0 || index < 0)
        return ResultCode::ParameterError;
    if (!myNodes[parent].data.isEmpty())
        return ResultCode::InvalidAtom;   // an atom holds data or children, never both
    // Picks the lowest free id from 1 upwards: with 1, 2 and 4 taken it becomes 3. Other types do
    // not count.
    if (id == 0) {
        id = 1;
        while (findChildByID(parent, type, id) != None)
            ++id;
    } else if (findChildByID(parent, type, id) != None) {
        return ResultCode::DuplicateAtomTypeAndID;
    }
    const int sameType = countChildrenOfType(parent, type);
    // One past the last index is allowed and appends: with two atoms of the type, 3 is accepted
    // and 4 refused.
    if (index > sameType + 1)
        return ResultCode::AtomIndexInvalid;

    Node node;
    node.type = type;
    node.id = id;
    node.parent = parent;
    node.data = data;
    const Atom atom = Atom(myNodes.size());
    myNodes.push_back(node);

    // Taken only after push_back, which may move the nodes and would leave an earlier reference
    // dangling.
    auto &siblings = myNodes[parent].children;
    auto position = siblings.end();
    // The index counts one type, the list holds all: inserting A at index 2 into A, B, A puts it
    // third, just before the second A.
    if (index != 0 && index <= sameType) {
        // Before the atom that holds that index now.
        position = std::find(siblings.begin(), siblings.end(), findChildByIndex(parent, type, index));
    }
    siblings.insert(position, atom);
    if (newAtom)
        *newAtom = atom;
    return ResultCode::NoError;
}

// Copies a subtree with its types, ids and order but new handles. It checks neither duplicates nor
// arguments, which insertChildren does beforehand, and source must be another container, since the
// reference to its node has to survive the push_back.
AtomContainer::Atom AtomContainer::copyFrom(const AtomContainer &source, Atom sourceAtom, Atom parent)
{
    const Node &from = source.myNodes[sourceAtom];
    Node node;
    node.type = from.type;
    node.id = from.id;
    node.parent = parent;
    node.data = from.data;
    const Atom atom = Atom(myNodes.size());
    myNodes.push_back(node);
    myNodes[parent].children.push_back(atom);
    for (Atom child : from.children)
        copyFrom(source, child, atom);
    return atom;
}

int16_t AtomContainer::insertChildren(Atom parent, const AtomContainer &source)
{
    if (!isValid(parent))
        return ResultCode::ParameterError;
    if (&source == this) {
        // Copying from itself would read the nodes while adding to them.
        const AtomContainer snapshot = source;
        // The snapshot has another address, so this goes one call deep and no further.
        return insertChildren(parent, snapshot);
    }
    const auto &top = source.myNodes[Root].children;
    if (!top.empty() && !myNodes[parent].data.isEmpty())
        return ResultCode::InvalidAtom;
    // All conflicts are looked for before the first copy, so a duplicate does not leave half of
    // the atoms inserted.
    for (Atom child : top)
        if (findChildByID(parent, source.myNodes[child].type, source.myNodes[child].id) != None)
            return ResultCode::DuplicateAtomTypeAndID;
    for (Atom child : top)
        copyFrom(source, child, parent);
    return ResultCode::NoError;
}

int16_t AtomContainer::setData(Atom atom, const QByteArray &data)
{
    // The root takes no data, as parsing refuses a root that holds any.
    if (!isValid(atom) || atom == Root)
        return ResultCode::ParameterError;
    if (!myNodes[atom].children.empty())
        return ResultCode::NotLeafAtom;
    myNodes[atom].data = data;
    return ResultCode::NoError;
}

int16_t AtomContainer::removeAtom(Atom atom)
{
    if (!isValid(atom) || atom == Root)
        return ResultCode::ParameterError;
    auto &siblings = myNodes[myNodes[atom].parent].children;
    // The search finds the atom, because each live atom other than the root is listed once under
    // its parent.
    siblings.erase(std::find(siblings.begin(), siblings.end(), atom));
    // The whole subtree is marked dead, not just its top, or handles to descendants would still
    // pass isValid. Children join the pending list before their parent's list is cleared.
    std::vector<Atom> pending{atom};
    while (!pending.empty()) {
        const Atom next = pending.back();
        pending.pop_back();
        myNodes[next].alive = false;
        pending.insert(pending.end(), myNodes[next].children.begin(), myNodes[next].children.end());
        myNodes[next].children.clear();
    }
    return ResultCode::NoError;
}

// Counts the header, the data and all descendants. A root with one leaf of 4 bytes takes 20 + (20
// + 4) = 44 bytes, or 56 with the container header.
qsizetype AtomContainer::serialisedSize(Atom atom) const
{
    const Node &node = myNodes[atom];
    qsizetype size = AtomHeaderSize + node.data.size();
    for (Atom child : node.children)
        size += serialisedSize(child);
    return size;
}

void AtomContainer::serialise(Atom atom, QByteArray &out) const
{
    const Node &node = myNodes[atom];
    // The fields must add up to AtomHeaderSize and keep this order, since parseAtom reads the type
    // at offset 4, the id at 8 and the child count at 14.
    out += bigEndian32(uint32_t(serialisedSize(atom)));
    out += bigEndian32(node.type);
    out += bigEndian32(uint32_t(node.id));
    out += bigEndian16(0);
    out += bigEndian16(uint16_t(node.children.size()));
    out += bigEndian32(0);
    if (node.children.empty())
        out += node.data;
    for (Atom child : node.children)
        serialise(child, out);
}

QByteArray AtomContainer::toBytes() const
{
    QByteArray out(HeaderSize, '\0');   // ten reserved bytes and a lock count of 0
    out.reserve(HeaderSize + serialisedSize(Root));
    serialise(Root, out);
    return out;
}

// Parent None means the root, whose node already exists; other atoms get a new node. The size must
// cover at least the atom header. On failure, nodes added so far remain, and parse discards the
// container.
bool AtomContainer::parseAtom(const char *bytes, qsizetype size, Atom parent, int depth, QString *error)
{
    // bytes/size: exactly one atom, its size already checked against the space of its parent.
    const FourCharCode type = readBigEndian32(bytes + 4);
    const int32_t id = int32_t(readBigEndian32(bytes + 8));
    const int childCount = readBigEndian16(bytes + 14);
    // The root is at depth 0, so depth 32 still passes and 33 fails. This also bounds the
    // recursion.
    if (depth > MaxDepth)
        return fail(error, QStringLiteral("The atom container is nested deeper than %1 levels.").arg(MaxDepth));
    if (type == 0 || id < 0)
        return fail(error, QStringLiteral("The atom container holds an atom without a valid type or id."));

    Atom atom = Root;
    if (parent != None) {
        if (findChildByID(parent, type, id) != None)
            return fail(error, QStringLiteral("The atom container holds two atoms '%1' with id %2.")
                                   .arg(fourCharCodeString(type)).arg(id));
        Node node;
        node.type = type;
        node.id = id;
        node.parent = parent;
        atom = Atom(myNodes.size());
        myNodes.push_back(node);
        myNodes[parent].children.push_back(atom);
    }

    const char *payload = bytes + AtomHeaderSize;
    qsizetype remaining = size - AtomHeaderSize;
    // Without children, the rest of the atom is its data, copied so that it does not depend on the
    // input buffer.
    if (childCount == 0) {
        if (parent == None && remaining > 0)
            return fail(error, QStringLiteral("The root of the atom container holds data instead of atoms."));
        myNodes[atom].data = QByteArray(payload, remaining);
        return true;
    }
    for (int i = 0; i < childCount; ++i) {
        if (remaining < AtomHeaderSize)
            return fail(error, QStringLiteral("The atom container is truncated: atom '%1' lists %2 children but has room for %3.")
                                   .arg(fourCharCodeString(type)).arg(childCount).arg(i));
        const uint32_t childSize = readBigEndian32(payload);
        // A size below 20 would make the remaining length negative in the nested call, and one
        // beyond the remaining bytes would read past the parent. With 24 bytes left, 24 passes and
        // 25 fails.
        if (childSize < uint32_t(AtomHeaderSize) || childSize > uint64_t(remaining))
            return fail(error, QStringLiteral("The atom container is truncated or corrupt: a child of '%1' claims %2 bytes where %3 remain.")
                                   .arg(fourCharCodeString(type)).arg(childSize).arg(remaining));
        if (!parseAtom(payload, childSize, atom, depth + 1, error))
            return false;
        payload += childSize;
        remaining -= childSize;
    }
    // Bytes after the last child have no place in a node and would be lost when writing, so they
    // are refused.
    if (remaining != 0)
        return fail(error, QStringLiteral("The atom '%1' has %2 bytes beyond its children.")
                               .arg(fourCharCodeString(type)).arg(remaining));
    return true;
}

std::optional<AtomContainer> AtomContainer::fromBytes(const QByteArray &bytes, Error *error)
{
    QString why;
    std::optional<AtomContainer> parsed = parse(bytes, &why);
    if (!parsed)
        setMediaError(error, ResultCode::InvalidAtomContainer, why);
    return parsed;
}

std::optional<AtomContainer> AtomContainer::parse(const QByteArray &bytes, QString *error)
{
    // At least 12 + 20 = 32 bytes are needed before the root's header can be read.
    if (bytes.size() < HeaderSize + AtomHeaderSize) {
        fail(error, QStringLiteral("The atom container is truncated: %1 bytes.").arg(bytes.size()));
        return std::nullopt;
    }
    const char *root = bytes.constData() + HeaderSize;
    const qsizetype available = bytes.size() - HeaderSize;
    const uint32_t rootSize = readBigEndian32(root);
    if (readBigEndian32(root + 4) != kRootType) {
        fail(error, QStringLiteral("The data is not an atom container."));
        return std::nullopt;
    }
    // The root must fill the rest exactly; this is the size check that parseAtom relies on for its
    // first call.
    if (rootSize != uint64_t(available)) {
        fail(error, rootSize > uint64_t(available)
                        ? QStringLiteral("The atom container is truncated: it claims %1 bytes, %2 are there.").arg(rootSize).arg(available)
                        : QStringLiteral("The atom container is followed by %1 stray bytes.").arg(available - qsizetype(rootSize)));
        return std::nullopt;
    }
    AtomContainer container;
    // parseAtom checks the root's id but does not store it, so it is taken over here to be written
    // back unchanged.
    container.myNodes[Root].id = int32_t(readBigEndian32(root + 8));
    if (!container.parseAtom(root, available, None, 0, error))
        return std::nullopt;
    return container;
}

} // namespace tq
