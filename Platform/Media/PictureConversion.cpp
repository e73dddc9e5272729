#include "Platform/Media/PictureConversion.h"

#include "Platform/Imaging/Context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq::media {

namespace {

// Limited range: Y spans 219 of 255 levels from 16, Cb and Cr 224 around 128.
constexpr int kLimitedLumaLevels = 219, kLimitedChromaLevels = 224, kLimitedLumaFloor = 16;
constexpr int kChromaMiddle = 128;

inline std::uint8_t clampByte(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Rows in bands of at least this many: enough work to pay for a thread.
constexpr int kRowsPerBand = 32;

// Coefficients in 3.13 fixed point (the largest, Cb's weight in blue, is about 2.1).
constexpr int kInverseShift = 13;
constexpr double kInverseOne = 1 << kInverseShift;

struct InverseCoefficients {
    int luma = 0;                        // of Y less its floor
    int redCr = 0, greenCb = 0, greenCr = 0, blueCb = 0;
    int lumaFloor = 0;
};

InverseCoefficients inverseCoefficientsFor(YUVMatrix matrix, bool fullRange)
{
    const double kr = matrix == YUVMatrix::BT709 ? 0.2126 : 0.299;
    const double kb = matrix == YUVMatrix::BT709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    const double lumaScale = fullRange ? 1.0 : 255.0 / kLimitedLumaLevels;
    const double chromaScale = fullRange ? 1.0 : 255.0 / kLimitedChromaLevels;
    InverseCoefficients c;
    c.luma = int(std::lround(lumaScale * kInverseOne));
    c.redCr = int(std::lround(2 * (1 - kr) * chromaScale * kInverseOne));
    c.blueCb = int(std::lround(2 * (1 - kb) * chromaScale * kInverseOne));
    c.greenCb = int(std::lround(-2 * (1 - kb) * kb / kg * chromaScale * kInverseOne));
    c.greenCr = int(std::lround(-2 * (1 - kr) * kr / kg * chromaScale * kInverseOne));
    c.lumaFloor = fullRange ? 0 : kLimitedLumaFloor;
    return c;
}

bool isConvertible(const ConstYUVPlanes &source, const std::uint8_t *rgba, int rowBytes)
{
    return rgba && source.width > 0 && source.height > 0 && rowBytes >= 4 * source.width && source.data[0] && source.data[1] &&
           source.data[2] && source.rowBytes[0] >= source.width && source.rowBytes[1] >= (source.width + 1) / 2 &&
           source.rowBytes[2] >= (source.width + 1) / 2;
}

// Each term is taken down to a whole level on its own, as the scaler's unscaled path does (a
// 16-bit high multiply of the value times 8 by the coefficient), so that frames come out as
// they did through it, to the byte: rounding the sum once instead would make them about a
// level lighter in green, and move the linear-light compositing's pictures further from those
// of programs that blend in YUV.
inline int termOf(int coefficient, int value) { return (coefficient * value) >> kInverseShift; }

// Pixels [from, to) of `row`.
void toRGBAPortable(const InverseCoefficients &c, const ConstYUVPlanes &source, std::uint8_t *out, int row, int from, int to)
{
    const std::uint8_t *luma = source.data[0] + std::size_t(row) * std::size_t(source.rowBytes[0]);
    const std::uint8_t *cb = source.data[1] + std::size_t(row / 2) * std::size_t(source.rowBytes[1]);
    const std::uint8_t *cr = source.data[2] + std::size_t(row / 2) * std::size_t(source.rowBytes[2]);
    for (int x = from; x < to; ++x, out += 4) {
        const int y = termOf(c.luma, luma[x] - c.lumaFloor);
        const int u = cb[x / 2] - kChromaMiddle, v = cr[x / 2] - kChromaMiddle;
        out[0] = clampByte(y + termOf(c.redCr, v));
        out[1] = clampByte(y + termOf(c.greenCb, u) + termOf(c.greenCr, v));
        out[2] = clampByte(y + termOf(c.blueCb, u));
        out[3] = 255;
    }
}

#if defined(__SSE2__)
#define SCENIRA_WIDE_YUV_TO_RGB 1

constexpr int kWideRGBPixels = 8;   // a step: eight pixels of a row, four chroma samples
// Values times 8 in a 16-bit high multiply: (8 v c) >> 16 is (v c) >> 13.
constexpr int kHighMultiplyShift = 16 - kInverseShift;

// Pixels [0, to) of `row`, `to` a multiple of kWideRGBPixels; the same arithmetic as
// toRGBAPortable, so the same bytes.
void toRGBAWide(const InverseCoefficients &c, const ConstYUVPlanes &source, std::uint8_t *out, int row, int to)
{
    const std::uint8_t *luma = source.data[0] + std::size_t(row) * std::size_t(source.rowBytes[0]);
    const std::uint8_t *cb = source.data[1] + std::size_t(row / 2) * std::size_t(source.rowBytes[1]);
    const std::uint8_t *cr = source.data[2] + std::size_t(row / 2) * std::size_t(source.rowBytes[2]);
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi16(255);
    const __m128i floor = _mm_set1_epi16(std::int16_t(c.lumaFloor)), middle = _mm_set1_epi16(kChromaMiddle);
    const __m128i lumaWeight = _mm_set1_epi16(std::int16_t(c.luma)), redCr = _mm_set1_epi16(std::int16_t(c.redCr));
    const __m128i greenCb = _mm_set1_epi16(std::int16_t(c.greenCb)), greenCr = _mm_set1_epi16(std::int16_t(c.greenCr));
    const __m128i blueCb = _mm_set1_epi16(std::int16_t(c.blueCb));
    for (int x = 0; x < to; x += kWideRGBPixels, out += 4 * kWideRGBPixels) {
        std::uint32_t u4, v4;
        std::memcpy(&u4, cb + x / 2, sizeof u4);
        std::memcpy(&v4, cr + x / 2, sizeof v4);
        const __m128i y8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(luma + x)), zero);
        const __m128i y = _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(y8, floor), kHighMultiplyShift), lumaWeight);
        __m128i u = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(u4)), zero), middle), kHighMultiplyShift);
        __m128i v = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v4)), zero), middle), kHighMultiplyShift);
        u = _mm_unpacklo_epi16(u, u);   // each sample for its two pixels
        v = _mm_unpacklo_epi16(v, v);
        const __m128i r = _mm_add_epi16(y, _mm_mulhi_epi16(v, redCr));
        const __m128i g = _mm_add_epi16(_mm_add_epi16(y, _mm_mulhi_epi16(u, greenCb)), _mm_mulhi_epi16(v, greenCr));
        const __m128i b = _mm_add_epi16(y, _mm_mulhi_epi16(u, blueCb));
        const __m128i rg = _mm_packus_epi16(r, g), ba = _mm_packus_epi16(b, opaque);
        const __m128i rgPairs = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8)), baPairs = _mm_unpacklo_epi8(ba, _mm_srli_si128(ba, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(rgPairs, baPairs));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi16(rgPairs, baPairs));
    }
}
#endif

void toRGBARow(const InverseCoefficients &c, const ConstYUVPlanes &source, std::uint8_t *rgba, int rowBytes, int row)
{
    std::uint8_t *out = rgba + std::size_t(row) * std::size_t(rowBytes);
    int done = 0;
#if defined(SCENIRA_WIDE_YUV_TO_RGB)
    done = source.width / kWideRGBPixels * kWideRGBPixels;
    toRGBAWide(c, source, out, row, done);
#endif
    toRGBAPortable(c, source, out + 4 * std::size_t(done), row, done, source.width);
}

} // namespace

bool yuv420ToRGBAPortable(const ConstYUVPlanes &source, std::uint8_t *rgba, int rowBytes, YUVMatrix matrix, bool fullRange)
{
    if (!isConvertible(source, rgba, rowBytes))
        return false;
    const InverseCoefficients c = inverseCoefficientsFor(matrix, fullRange);
    for (int row = 0; row < source.height; ++row)
        toRGBAPortable(c, source, rgba + std::size_t(row) * std::size_t(rowBytes), row, 0, source.width);
    return true;
}

bool yuv420ToRGBA(const ConstYUVPlanes &source, std::uint8_t *rgba, int rowBytes, YUVMatrix matrix, bool fullRange)
{
    if (!isConvertible(source, rgba, rowBytes))
        return false;
    const InverseCoefficients c = inverseCoefficientsFor(matrix, fullRange);
    const int bands = std::max(1, source.height / kRowsPerBand);
    parallelFor(bands, 0, [&](int band) {
        const int first = source.height * band / bands, last = source.height * (band + 1) / bands;
        for (int row = first; row < last; ++row)
            toRGBARow(c, source, rgba, rowBytes, row);
    });
    return true;
}

} // namespace tq::media
