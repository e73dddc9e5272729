#pragma once
// Transfer functions between encoded 8-bit or float values and the linear working space, as
// look-up tables so that converting a frame costs a table read per sample.
#include "Platform/Imaging/Image.h"

#include <cmath>
#include <cstdint>

namespace tq::color {

inline float srgbToLinear(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
inline float linearToSrgb(float c)
{
    if (c <= 0.0f)
        return 0.0f;
    if (c >= 1.0f)
        return 1.0f;
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// 8-bit encoded value -> float working value (linear, or just /255 without a working space).
const float *decodeTable8(bool linear);
// 1/255 .. 255/255 for alpha.
const float *unitTable8();

// Linear float [0, 1] -> encoded float via a fine table (linear interpolation between entries).
float encodeFast(float linear);

// A straight colour given in sRGB -> premultiplied working value.
void premultipliedWorking(const RGBA &c, bool linear, float out[4]);
// A premultiplied working pixel -> straight sRGB colour.
RGBA straightFromWorking(const float px[4], bool linear);

// Rows of premultiplied working floats -> 8-bit premultiplied encoded; `order` gives the byte
// position of R, G, B, A in each pixel.
void encodeRow8(const float *src, std::uint8_t *dst, int n, bool linear, const int order[4]);
// Rows of premultiplied working floats -> 8-bit straight (not premultiplied) encoded RGBA.
void encodeRowStraight8(const float *src, std::uint8_t *dst, int n, bool linear);
// 8-bit pixels -> premultiplied working floats; `premultiplied` tells whether the source is.
void decodeRow8(const std::uint8_t *src, float *dst, int n, bool linear, const int order[4], bool premultiplied);

// The three conversions above take the processor's wide registers where it has them (checked
// once, at the first call), with the same results; these are the portable forms they fall back
// on, kept as the reference.
bool hasWideConversions();
void encodeRow8Portable(const float *src, std::uint8_t *dst, int n, bool linear, const int order[4]);
void encodeRowStraight8Portable(const float *src, std::uint8_t *dst, int n, bool linear);
void decodeRow8Portable(const std::uint8_t *src, float *dst, int n, bool linear, const int order[4], bool premultiplied);

} // namespace tq::color
