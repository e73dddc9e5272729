// Feeds arbitrary bytes to the property-list reader; whatever it reads must write out again.
#include "Platform/Base/PropertyList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto plist = tq::propertyListFromData(bytes);
    if (plist) {
        const QByteArray again = tq::dataFromPropertyList(*plist);
        if (!again.isEmpty() && !tq::propertyListFromData(again))
            std::abort(); // what we write, we must read
    }
    return 0;
}
