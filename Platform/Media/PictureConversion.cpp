#include "Platform/Media/PictureConversion.h"

#include "Platform/Imaging/Context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq::media {

namespace {

// Coefficients in 1.15 fixed point, indexed by the byte of the pixel they weigh (0 for alpha).
constexpr int kShift = 15;
constexpr double kOne = 1 << kShift;
// Limited range: Y spans 219 of 255 levels from 16, Cb and Cr 224 around 128.
constexpr int kLimitedLumaLevels = 219, kLimitedChromaLevels = 224, kLimitedLumaFloor = 16;
constexpr int kChromaMiddle = 128;

struct Coefficients {
    int y[4] = {}, cb[4] = {}, cr[4] = {};
    int yOffset = 0;
};

Coefficients coefficientsFor(const RGBPicture &source, YUVMatrix matrix, bool fullRange)
{
    const double kr = matrix == YUVMatrix::BT709 ? 0.2126 : 0.299;
    const double kb = matrix == YUVMatrix::BT709 ? 0.0722 : 0.114;
    const double lumaScale = fullRange ? 1.0 : kLimitedLumaLevels / 255.0;
    const double chromaScale = fullRange ? 1.0 : kLimitedChromaLevels / 255.0;
    const int full = int(std::lround(lumaScale * kOne)), half = int(std::lround(chromaScale * kOne / 2));
    Coefficients c;
    // Each set rounded so that its sum is exact: white gives the top of the range, and every
    // grey no chroma.
    const int yr = int(std::lround(kr * lumaScale * kOne)), yb = int(std::lround(kb * lumaScale * kOne));
    const int cbr = int(std::lround(-kr / (2 * (1 - kb)) * chromaScale * kOne));
    const int crb = int(std::lround(-kb / (2 * (1 - kr)) * chromaScale * kOne));
    c.y[source.redByte] = yr;
    c.y[source.greenByte] = full - yr - yb;
    c.y[source.blueByte] = yb;
    c.cb[source.redByte] = cbr;
    c.cb[source.greenByte] = -half - cbr;
    c.cb[source.blueByte] = half;
    c.cr[source.redByte] = half;
    c.cr[source.greenByte] = -half - crb;
    c.cr[source.blueByte] = crb;
    c.yOffset = fullRange ? 0 : kLimitedLumaFloor;
    return c;
}

bool isConvertible(const RGBPicture &source, const YUVPlanes &target)
{
    return source.data && source.width > 0 && source.height > 0 && source.width % 2 == 0 && source.height % 2 == 0 &&
           source.rowBytes >= 4 * source.width && target.data[0] && target.data[1] && target.data[2] &&
           target.rowBytes[0] >= source.width && target.rowBytes[1] >= source.width / 2 && target.rowBytes[2] >= source.width / 2;
}

inline std::uint8_t clampByte(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Rounded: a sum of one pixel in fixed point, of four for chroma.
inline int lumaOf(const Coefficients &c, const std::uint8_t *p)
{
    const int sum = c.y[0] * p[0] + c.y[1] * p[1] + c.y[2] * p[2] + c.y[3] * p[3];
    return (sum + (c.yOffset << kShift) + (1 << (kShift - 1))) >> kShift;
}

inline int chromaOf(const int (&weights)[4], const int (&sums)[4])
{
    const int sum = weights[0] * sums[0] + weights[1] * sums[1] + weights[2] * sums[2] + weights[3] * sums[3];
    return (sum + (kChromaMiddle << (kShift + 2)) + (1 << (kShift + 1))) >> (kShift + 2);
}

// Pixels [from, to) (even) of the row pair starting at `row` (even).
void convertPortable(const Coefficients &c, const RGBPicture &source, const YUVPlanes &target, int row, int from, int to)
{
    const std::uint8_t *top = source.data + std::size_t(row) * std::size_t(source.rowBytes);
    const std::uint8_t *bottom = top + source.rowBytes;
    std::uint8_t *yTop = target.data[0] + std::size_t(row) * std::size_t(target.rowBytes[0]);
    std::uint8_t *yBottom = yTop + target.rowBytes[0];
    std::uint8_t *cb = target.data[1] + std::size_t(row / 2) * std::size_t(target.rowBytes[1]);
    std::uint8_t *cr = target.data[2] + std::size_t(row / 2) * std::size_t(target.rowBytes[2]);
    for (int x = from; x < to; x += 2) {
        const std::uint8_t *p[4] = {top + 4 * x, top + 4 * x + 4, bottom + 4 * x, bottom + 4 * x + 4};
        yTop[x] = clampByte(lumaOf(c, p[0]));
        yTop[x + 1] = clampByte(lumaOf(c, p[1]));
        yBottom[x] = clampByte(lumaOf(c, p[2]));
        yBottom[x + 1] = clampByte(lumaOf(c, p[3]));
        int sums[4];
        for (int k = 0; k < 4; ++k)
            sums[k] = p[0][k] + p[1][k] + p[2][k] + p[3][k];
        cb[x / 2] = clampByte(chromaOf(c.cb, sums));
        cr[x / 2] = clampByte(chromaOf(c.cr, sums));
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define SCENIRA_WIDE_PICTURE_CONVERSION 1

constexpr int kWidePixels = 32;   // a step of the wide path: 32 pixels of two rows

bool processorHasWideRegisters()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Two 16-bit coefficients, for bytes `low` and `low + 2` of a pixel (multiply-add pairs them).
[[gnu::target("avx2")]] inline __m256i pairOf(const int (&weights)[4], int low)
{
    return _mm256_set1_epi32(int(std::uint32_t(std::uint16_t(weights[low])) | std::uint32_t(std::uint16_t(weights[low + 2])) << 16));
}

[[gnu::target("avx2")]] inline __m256i weighed(const __m256i (&pairs)[2], __m256i even, __m256i odd)
{
    return _mm256_add_epi32(_mm256_madd_epi16(even, pairs[0]), _mm256_madd_epi16(odd, pairs[1]));
}

// Sixteen values of chroma in fixed point (two per 32-bit lane of h01 and h23, in the order
// hadd leaves them) to their bytes in order.
[[gnu::target("avx2")]] inline __m128i chromaBytes(__m256i h01, __m256i h23)
{
    const __m256i bias = _mm256_set1_epi32((kChromaMiddle << (kShift + 2)) + (1 << (kShift + 1)));
    h01 = _mm256_srai_epi32(_mm256_add_epi32(h01, bias), kShift + 2);
    h23 = _mm256_srai_epi32(_mm256_add_epi32(h23, bias), kShift + 2);
    // Lanes: c0 c1 c4 c5 c8 c9 c12 c13 | c2 c3 c6 c7 c10 c11 c14 c15.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(h01, h23), _mm256_setzero_si256());
    return _mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
}

// Pixels [0, to) of a row pair, `to` a multiple of kWidePixels; the same arithmetic as
// convertPortable, so the same bytes.
[[gnu::target("avx2")]] void convertWide(const Coefficients &c, const RGBPicture &source, const YUVPlanes &target, int row, int to)
{
    // [0]: the weights of bytes 0 and 2, [1]: of bytes 1 and 3.
    const __m256i yWeights[2] = {pairOf(c.y, 0), pairOf(c.y, 1)};
    const __m256i cbWeights[2] = {pairOf(c.cb, 0), pairOf(c.cb, 1)};
    const __m256i crWeights[2] = {pairOf(c.cr, 0), pairOf(c.cr, 1)};
    const std::uint8_t *rows[2] = {source.data + std::size_t(row) * std::size_t(source.rowBytes),
                                   source.data + std::size_t(row + 1) * std::size_t(source.rowBytes)};
    std::uint8_t *lumaRows[2] = {target.data[0] + std::size_t(row) * std::size_t(target.rowBytes[0]),
                                 target.data[0] + std::size_t(row + 1) * std::size_t(target.rowBytes[0])};
    std::uint8_t *cb = target.data[1] + std::size_t(row / 2) * std::size_t(target.rowBytes[1]);
    std::uint8_t *cr = target.data[2] + std::size_t(row / 2) * std::size_t(target.rowBytes[2]);
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i yBias = _mm256_set1_epi32((c.yOffset << kShift) + (1 << (kShift - 1)));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int x = 0; x < to; x += kWidePixels) {
        __m256i evenSum[4], oddSum[4];
        for (int r = 0; r < 2; ++r) {
            __m256i luma[4];
            for (int k = 0; k < 4; ++k) {
                const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[r] + 4 * (x + 8 * k)));
                const __m256i even = _mm256_and_si256(px, lowBytes), odd = _mm256_srli_epi16(px, 8);
                luma[k] = _mm256_srai_epi32(_mm256_add_epi32(weighed(yWeights, even, odd), yBias), kShift);
                evenSum[k] = r ? _mm256_add_epi16(evenSum[k], even) : even;
                oddSum[k] = r ? _mm256_add_epi16(oddSum[k], odd) : odd;
            }
            // Lanes after packing: pixels 0-3 8-11 16-19 24-27 | 4-7 12-15 20-23 28-31.
            const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(luma[0], luma[1]), _mm256_packs_epi32(luma[2], luma[3]));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(lumaRows[r] + x), _mm256_permutevar8x32_epi32(bytes, order));
        }
        __m256i blue[4], red[4];
        for (int k = 0; k < 4; ++k) {
            blue[k] = weighed(cbWeights, evenSum[k], oddSum[k]);
            red[k] = weighed(crWeights, evenSum[k], oddSum[k]);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cb + x / 2),
                         chromaBytes(_mm256_hadd_epi32(blue[0], blue[1]), _mm256_hadd_epi32(blue[2], blue[3])));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cr + x / 2),
                         chromaBytes(_mm256_hadd_epi32(red[0], red[1]), _mm256_hadd_epi32(red[2], red[3])));
    }
}
#endif

// Row pairs at a time, in bands of at least this many rows: enough work to pay for a thread.
constexpr int kRowsPerBand = 32;

// ---- YUV to RGB ------------------------------------------------------------------------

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

bool rgbToYUV420Portable(const RGBPicture &source, const YUVPlanes &target, YUVMatrix matrix, bool fullRange)
{
    if (!isConvertible(source, target))
        return false;
    const Coefficients c = coefficientsFor(source, matrix, fullRange);
    for (int row = 0; row < source.height; row += 2)
        convertPortable(c, source, target, row, 0, source.width);
    return true;
}

bool rgbToYUV420(const RGBPicture &source, const YUVPlanes &target, YUVMatrix matrix, bool fullRange)
{
    if (!isConvertible(source, target))
        return false;
    const Coefficients c = coefficientsFor(source, matrix, fullRange);
    const int bands = std::max(1, source.height / kRowsPerBand);
    const int pairs = source.height / 2;
#if defined(SCENIRA_WIDE_PICTURE_CONVERSION)
    const bool wide = processorHasWideRegisters();
#endif
    parallelFor(bands, 0, [&](int band) {
        const int first = pairs * band / bands, last = pairs * (band + 1) / bands;
        for (int pair = first; pair < last; ++pair) {
            int done = 0;
#if defined(SCENIRA_WIDE_PICTURE_CONVERSION)
            if (wide) {
                done = source.width / kWidePixels * kWidePixels;
                convertWide(c, source, target, 2 * pair, done);
            }
#endif
            convertPortable(c, source, target, 2 * pair, done, source.width);
        }
    });
    return true;
}

} // namespace tq::media
