// Feeds arbitrary bytes to the movie reader: open, attributes, a few frames and some sound.
// Small frame sizes keep each run fast; the decode limits guard the natural size.
#include "Platform/Media/Movie.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    tq::Error error;
    auto movie = tq::Movie::openData(bytes, QStringLiteral("fuzz.mov"), &error);
    if (!movie)
        return 0;
    const double duration = movie->duration().seconds();
    (void)movie->naturalSize();
    (void)movie->frameCount();
    for (double t : {0.0, duration / 2, duration + 1})
        (void)movie->frameImageAtTime(t, QSize(48, 32), &error);
    (void)movie->extractSound(0, 0.25, 8000, 1, &error);
    return 0;
}
