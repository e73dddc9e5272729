#pragma once
// Atom containers: trees of typed, numbered atoms whose serialised form is the platform's
// big-endian layout (a 12-byte header, then the root atom 'sean'; every atom has a 20-byte header
// of size, type, id, reserved, child count, reserved). Export settings, export templates and
// tween descriptions are kept in this form byte for byte, so a container read from a file and
// written again gives the same bytes.
//
// An atom holds either data or child atoms. Among the children of one parent, atoms of one type
// are numbered by id (unique per type) and by a 1-based index (their order).
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ResultCodes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tq {

using FourCharCode = uint32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5])
{
    return (FourCharCode(uint8_t(code[0])) << 24) | (FourCharCode(uint8_t(code[1])) << 16) |
           (FourCharCode(uint8_t(code[2])) << 8) | FourCharCode(uint8_t(code[3]));
}
QString fourCharCodeString(FourCharCode code);

// Big-endian number forms used in atom data.
QByteArray bigEndian16(uint16_t value);
QByteArray bigEndian32(uint32_t value);
uint16_t readBigEndian16(const char *bytes);
uint32_t readBigEndian32(const char *bytes);

class AtomContainer {
public:
    using Atom = int32_t;
    static constexpr Atom Root = 0;       // parent argument for atoms at the top level
    static constexpr Atom None = -1;      // answer of a lookup that found nothing
    static constexpr int MaxDepth = 32;   // deeper nesting is refused when parsing
    static constexpr int HeaderSize = 12;
    static constexpr int AtomHeaderSize = 20;

    AtomContainer();

    // Parses serialised bytes; sizes, child counts, nesting and duplicate ids are checked.
    // The error (-2156) describes what is wrong with the bytes.
    static std::optional<AtomContainer> fromBytes(const QByteArray &bytes, Error *error = nullptr);
    QByteArray toBytes() const;

    // id 0 makes the container pick an id unused among the parent's atoms of that type;
    // index 0 appends, otherwise the atom becomes that 1-based index among its type.
    [[nodiscard]] int16_t insertChild(Atom parent, FourCharCode type, int32_t id, int16_t index,
                        const QByteArray &data = {}, Atom *newAtom = nullptr);
    // Deep copies of every top-level atom of source, appended under parent.
    [[nodiscard]] int16_t insertChildren(Atom parent, const AtomContainer &source);
    [[nodiscard]] int16_t setData(Atom atom, const QByteArray &data);
    [[nodiscard]] int16_t removeAtom(Atom atom);

    Atom findChildByID(Atom parent, FourCharCode type, int32_t id) const;
    Atom findChildByIndex(Atom parent, FourCharCode type, int16_t index, int32_t *id = nullptr) const;
    int countChildrenOfType(Atom parent, FourCharCode type) const;   // type 0 counts all
    std::vector<Atom> children(Atom parent) const;

    bool isValid(Atom atom) const;
    FourCharCode type(Atom atom) const;
    int32_t id(Atom atom) const;
    std::optional<QByteArray> data(Atom atom) const;   // none for an invalid atom

    // The data of a leaf read as a big-endian number: none unless it is exactly that wide.
    std::optional<uint8_t> dataUInt8(Atom atom) const;
    std::optional<uint16_t> dataUInt16(Atom atom) const;
    std::optional<uint32_t> dataUInt32(Atom atom) const;

    friend bool operator==(const AtomContainer &a, const AtomContainer &b)
    {
        return a.toBytes() == b.toBytes();
    }

private:
    struct Node {
        FourCharCode type = 0;
        int32_t id = 0;
        Atom parent = None;
        std::vector<Atom> children;
        QByteArray data;
        bool alive = true;
    };
    std::vector<Node> myNodes;

    static std::optional<AtomContainer> parse(const QByteArray &bytes, QString *error);
    bool parseAtom(const char *bytes, qsizetype size, Atom parent, int depth, QString *error);
    void serialise(Atom atom, QByteArray &out) const;
    qsizetype serialisedSize(Atom atom) const;
    Atom copyFrom(const AtomContainer &source, Atom sourceAtom, Atom parent);
};

} // namespace tq
