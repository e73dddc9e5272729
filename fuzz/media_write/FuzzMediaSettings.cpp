// Feeds arbitrary bytes to the readers of export settings: the atom container parser (whose
// output must parse again to the same bytes), the settings read from it, a volume tween, and an
// export template read as a property list.
#include "Platform/Base/PropertyList.h"
#include "Platform/Media/Composition.h"
#include "Platform/Media/ExportTemplate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    tq::Error error;
    if (const auto container = tq::AtomContainer::fromBytes(bytes, &error)) {
        const QByteArray written = container->toBytes();
        const auto again = tq::AtomContainer::fromBytes(written);
        if (!again || again->toBytes() != written)
            std::abort();   // what we write we must read back unchanged
        (void)tq::ExportSettings::fromAtomContainer(*container, tq::ExportSettings(), &error);
        tq::CompositionTrack track;
        (void)track.setVolumeTween(*container, &error);
        (void)track.envelopeGainAt(1.0);
        try {
            (void)tq::isSoundEnabledInExportContainer(*container);
        } catch (const std::exception &) {
            // a switch of an odd width is refused by design
        }
    }
    if (const auto plist = tq::propertyListFromData(bytes))
        (void)tq::ExportTemplate::fromPropertyList(*plist, &error);
    return 0;
}
