#pragma once
// Builders of tween descriptions inside atom containers: the atoms by which a tween track drives
// a sound track's volume (a list tween over 16-bit values). Each builder answers a result code,
// 0 for success and -50 for a missing container or a zero id; where it hands back an atom, that
// is the atom made so far even when a later child failed.
#include "Platform/Media/AtomContainer.h"

#include <optional>

namespace tq {

constexpr FourCharCode kTweenEntryAtomType = fourCharCode("twen");
constexpr FourCharCode kTweenTypeAtomType = fourCharCode("twnt");
constexpr FourCharCode kTweenStartTimeAtomType = fourCharCode("twst");
constexpr FourCharCode kTweenDurationAtomType = fourCharCode("twdu");
constexpr FourCharCode kTweenOutputMinAtomType = fourCharCode("omin");
constexpr FourCharCode kTweenOutputMaxAtomType = fourCharCode("omax");
constexpr FourCharCode kTweenNameAtomType = fourCharCode("name");
constexpr FourCharCode kTweenDataAtomType = fourCharCode("data");
constexpr FourCharCode kTweenInterpolationAtomType = fourCharCode("intr");
constexpr FourCharCode kTweenSequenceElementAtomType = fourCharCode("seqe");
constexpr FourCharCode kListDataTypeAtomType = fourCharCode("daty");
constexpr FourCharCode kListElementTypeAtomType = fourCharCode("type");
constexpr FourCharCode kListElementAtomType = fourCharCode("pcid");
constexpr FourCharCode kListTweenType = fourCharCode("atom");

// A 'twen' entry (id tweenId, next free index) with its 'twnt' type and, for each non-zero
// argument, 'twst', 'twdu', 'omin', 'omax'; with a name (at most 255 bytes) a 'name' atom
// holding it as a length-prefixed string.
[[nodiscard]] int16_t AddTweenEntryAtom(AtomContainer *container, AtomContainer::Atom parent, int32_t tweenId,
                          FourCharCode tweenType, int32_t start, int32_t duration,
                          int32_t outputMinimum, int32_t outputMaximum,
                          const std::optional<QByteArray> &name, AtomContainer::Atom *entry);

// A 'data' atom (id dataId) holding either dataSize raw bytes from data (no children) or copies
// of the top-level atoms of children (dataSize 0); for a non-zero interpolation id an 'intr'
// atom with the data id under the same parent.
[[nodiscard]] int16_t AddTweenDataAtom(AtomContainer *container, AtomContainer::Atom parent, int32_t dataId,
                         int32_t dataSize, const void *data, const AtomContainer *children,
                         int32_t interpolationTweenId, AtomContainer::Atom *dataAtom);

[[nodiscard]] int16_t InsertTweenAtom(AtomContainer *container, AtomContainer::Atom parent, int32_t tweenId,
                        AtomContainer::Atom *atom);

// A 'seqe' atom: end percentage (16.16 fixed, at most 1.0), tween atom id, data atom id.
[[nodiscard]] int16_t InsertTweenSequenceAtom(AtomContainer *container, AtomContainer::Atom parent,
                                int32_t endPercent, int32_t tweenAtomId, int32_t dataAtomId,
                                AtomContainer::Atom *atom);

// A list container ('daty' 1, 'type' "pcid") with the sample elements of mode 1 (20, 55, 86) or
// mode 2 (97, 60, 23); other modes give no elements.
std::optional<AtomContainer> CreateTweenListAtomContainer(int mode);

} // namespace tq
