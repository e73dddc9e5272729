// Feeds arbitrary bytes to the image readers: the TIFF decoder directly (any header libtiff
// accepts, so mutations reach its codecs), then the general reader and the density parsers.
// Tight limits keep each run fast; the point is that no header leads to a crash or a large
// allocation.
#include "Platform/Imaging/ImageIO.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    tq::ImageDecodeLimits limits;
    limits.maxSide = 2048;
    limits.maxPixels = 512 * 512;
    tq::Error error;
    (void)tq::decodeTiff(bytes, &error, limits);
    (void)tq::readImageData(bytes, &error, limits);
    (void)tq::imageDensityOfData(bytes);
    return 0;
}
