// Feeds arbitrary bytes to the decoder of connection messages; whatever it accepts must encode
// and decode again to the same kind and call number.
#include "Platform/Base/Connection.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto message = tq::connection::decodeMessage(bytes);
    if (message) {
        const auto again = tq::connection::decodeMessage(tq::connection::encodeMessage(*message));
        if (!again || again->kind != message->kind || again->sequence != message->sequence)
            std::abort();
    }
    return 0;
}
