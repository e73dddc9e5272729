/*
 * Builds the atoms of a tween description inside a container the caller owns, turning numbers into
 * big-endian bytes and handing them to the container's insert calls. The builders keep no state
 * between calls; what links them is the parent atom passed in and the ids, since a sequence
 * element names its tween and data atoms by id alone. Arguments are checked before anything is
 * inserted, but a failure halfway leaves the atoms already inserted in place.
 */
#include "Platform/Media/TweenAtoms.h"

#include "Platform/Base/Log.h"

namespace tq {

using Atom = AtomContainer::Atom;

[[nodiscard]] int16_t AddTweenEntryAtom(AtomContainer *container, Atom parent, int32_t tweenId,
                          FourCharCode tweenType, int32_t start, int32_t duration,
                          int32_t outputMinimum, int32_t outputMaximum,
                          const std::optional<QByteArray> &name, Atom *entry)
{
    // Cleared before the checks, so a refused call leaves None in the caller's handle and not an
    // old atom.
    if (entry)
        *entry = AtomContainer::None;
    if (!container || tweenId == 0 || (name && name->size() > 255))
        return ResultCode::ParameterError;
    Atom made = AtomContainer::None;
    int16_t result = container->insertChild(parent, kTweenEntryAtomType, tweenId, 0, {}, &made);
    if (entry)
        *entry = made;
    if (result != ResultCode::NoError)
        return result;

    // After the first failure the remaining calls do nothing, so result keeps the code of the
    // insert that failed.
    auto add = [&](FourCharCode type, const QByteArray &data) {
        if (result == ResultCode::NoError)
            result = container->insertChild(made, type, 1, 1, data);
    };
    add(kTweenTypeAtomType, bigEndian32(tweenType));
    if (start != 0)
        add(kTweenStartTimeAtomType, bigEndian32(uint32_t(start)));
    if (duration != 0)
        add(kTweenDurationAtomType, bigEndian32(uint32_t(duration)));
    if (outputMinimum != 0)
        add(kTweenOutputMinAtomType, bigEndian32(uint32_t(outputMinimum)));
    if (outputMaximum != 0)
        add(kTweenOutputMaxAtomType, bigEndian32(uint32_t(outputMaximum)));
    // The length goes into a single byte, hence the limit of 255 above: "abc" is stored as 03 61
    // 62 63, and an empty name as one zero byte.
    if (name)
        add(kTweenNameAtomType, char(uint8_t(name->size())) + *name);
    return result;
}

[[nodiscard]] int16_t AddTweenDataAtom(AtomContainer *container, Atom parent, int32_t dataId, int32_t dataSize,
                         const void *data, const AtomContainer *children,
                         int32_t interpolationTweenId, Atom *dataAtom)
{
    if (dataAtom)
        *dataAtom = AtomContainer::None;
    if (!container || dataId == 0 || dataSize < 0)
        return ResultCode::ParameterError;
    // With children the size must be 0 and data is ignored; without them data must not be null,
    // even for a size of 0.
    if (children ? dataSize != 0 : !data)
        return ResultCode::ParameterError;

    Atom made = AtomContainer::None;
    const QByteArray bytes = children ? QByteArray() : QByteArray(static_cast<const char *>(data), dataSize);
    int16_t result = container->insertChild(parent, kTweenDataAtomType, dataId, 0, bytes, &made);
    if (dataAtom)
        *dataAtom = made;
    if (result == ResultCode::NoError && children)
        result = container->insertChildren(made, *children);
    // Sits beside the data atom, not inside it; the shared dataId is what pairs the two.
    if (result == ResultCode::NoError && interpolationTweenId != 0)
        result = container->insertChild(parent, kTweenInterpolationAtomType, dataId, 0,
                                        bigEndian32(uint32_t(interpolationTweenId)));
    return result;
}

[[nodiscard]] int16_t InsertTweenAtom(AtomContainer *container, Atom parent, int32_t tweenId, Atom *atom)
{
    if (atom)
        *atom = AtomContainer::None;
    if (!container || tweenId == 0)
        return ResultCode::ParameterError;
    return container->insertChild(parent, kTweenEntryAtomType, tweenId, 0, {}, atom);
}

[[nodiscard]] int16_t InsertTweenSequenceAtom(AtomContainer *container, Atom parent, int32_t endPercent,
                                int32_t tweenAtomId, int32_t dataAtomId, Atom *atom)
{
    if (atom)
        *atom = AtomContainer::None;
    if (!container || tweenAtomId == 0 || dataAtomId == 0 || endPercent > 0x10000)
        return ResultCode::ParameterError;
    // Twelve bytes in this order: 0x8000 (half), tween 1 and data 2 give 00008000 00000001
    // 00000002.
    const QByteArray data = bigEndian32(uint32_t(endPercent)) + bigEndian32(uint32_t(tweenAtomId)) +
                            bigEndian32(uint32_t(dataAtomId));
    return container->insertChild(parent, kTweenSequenceElementAtomType, 0, 0, data, atom);
}

std::optional<AtomContainer> CreateTweenListAtomContainer(int mode)
{
    AtomContainer list;
    int16_t result = list.insertChild(AtomContainer::Root, kListDataTypeAtomType, 1, 1, bigEndian32(1));
    if (result != ResultCode::NoError)
        TQ_LOG_ERROR_CODE(result);   // the list is still usable without its type atom
    result = list.insertChild(AtomContainer::Root, kListElementTypeAtomType, 1, 1, QByteArrayLiteral("pcid"));
    if (result != ResultCode::NoError)
        return std::nullopt;

    static const uint16_t kMode1[] = {20, 55, 86};
    static const uint16_t kMode2[] = {97, 60, 23};
    // For other modes the null pointer stops the loop before its first round, and the list keeps
    // just its type atoms.
    const uint16_t *elements = mode == 1 ? kMode1 : mode == 2 ? kMode2 : nullptr;
    // n is both id and index and counts from 1, hence n - 1 below: in mode 2, n = 2 stores 60.
    for (int16_t n = 1; elements && n <= 3; ++n) {
        result = list.insertChild(AtomContainer::Root, kListElementAtomType, n, n, bigEndian16(elements[n - 1]));
        if (result != ResultCode::NoError)
            return std::nullopt;
    }
    return list;
}

} // namespace tq
