#include "Platform/Imaging/ColorConversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tq::color {

namespace {
constexpr int kEncodeSize = 4096;
// Linear values straight to encoded bytes, by a table small enough to stay in the nearest
// cache, indexed by the float's bits: its exponent and the top 10 bits of its mantissa, from
// 2^-13 (below which every value encodes to byte 0) up to 1. An entry holds the byte of its
// step's middle; a step spans a thousandth of its value, which moves no byte by more than a
// tenth of a level, so every byte comes back as itself after decoding.
constexpr std::uint32_t kFirstStepBits = (127u - 13u) << 23; // the float 2^-13
constexpr int kStepShift = 13;                                // 23 mantissa bits, the top 10 kept
constexpr int kStepCount = 13 << (23 - kStepShift);
constexpr std::uint32_t kLastStepBits = kFirstStepBits + (std::uint32_t(kStepCount) << kStepShift) - 1; // just below 1

struct Tables {
    std::array<float, 256> linear8{}, plain8{}, unit8{};
    std::array<float, kEncodeSize + 2> encode{};
    // The steps, then the bytes of values below them (0) and above them (255).
    std::array<std::uint8_t, kStepCount + 2> encodeSteps{};
    Tables()
    {
        for (int i = 0; i < 256; ++i) {
            linear8[i] = srgbToLinear(i / 255.0f);
            plain8[i] = i / 255.0f;
            unit8[i] = i / 255.0f;
        }
        for (int i = 0; i <= kEncodeSize; ++i)
            encode[i] = linearToSrgb(float(i) / kEncodeSize);
        encode[kEncodeSize + 1] = 1.0f;
        for (int k = 0; k < kStepCount; ++k) {
            const std::uint32_t middle = kFirstStepBits + (std::uint32_t(k) << kStepShift) + (1u << (kStepShift - 1));
            float x;
            std::memcpy(&x, &middle, sizeof x);
            encodeSteps[std::size_t(k)] = std::uint8_t(linearToSrgb(x) * 255.0f + 0.5f);
        }
        encodeSteps[kStepCount] = 0;
        encodeSteps[kStepCount + 1] = 255;
    }
};

// Alphas this close to 1 (an eighth of a level; sums of opaque pixels land just below it) are
// encoded as opaque: dividing by them would move no byte by more than a rounding.
constexpr float kOpaqueAlpha = 1.0f - 1.0f / 2040;

const Tables &tables()
{
    static const Tables t;
    return t;
}

// A linear value's encoded byte; NaN and values below 0 give 0, values above 1 give 255.
inline std::uint8_t encodeByte(const std::uint8_t *steps, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if (!(v >= 1.0f / 8192)) // 2^-13, and NaN
        return 0;
    if (bits > kLastStepBits)
        return 255;
    return steps[(bits - kFirstStepBits) >> kStepShift];
}

// v within [0, 1], NaN as 0 (std::clamp passes NaN through, and a NaN turned into a byte is
// undefined): the result the wide paths give.
inline float unitOrZero(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

} // namespace

const float *decodeTable8(bool linear) { return linear ? tables().linear8.data() : tables().plain8.data(); }
const float *unitTable8() { return tables().unit8.data(); }

float encodeFast(float linear)
{
    if (!(linear > 0.0f))
        return 0.0f;
    if (linear >= 1.0f)
        return 1.0f;
    const float f = linear * kEncodeSize;
    const int i = int(f);
    const float t = f - float(i);
    const auto &e = tables().encode;
    return e[i] + (e[i + 1] - e[i]) * t;
}

void premultipliedWorking(const RGBA &c, bool linear, float out[4])
{
    const float a = std::clamp(c.a, 0.0f, 1.0f);
    auto conv = [&](float v) { return linear ? srgbToLinear(std::clamp(v, 0.0f, 1.0f)) : std::clamp(v, 0.0f, 1.0f); };
    out[0] = conv(c.r) * a;
    out[1] = conv(c.g) * a;
    out[2] = conv(c.b) * a;
    out[3] = a;
}

RGBA straightFromWorking(const float px[4], bool linear)
{
    const float a = std::clamp(px[3], 0.0f, 1.0f);
    if (a <= 0.0f)
        return {0, 0, 0, 0};
    auto conv = [&](float v) {
        const float s = std::clamp(v / a, 0.0f, 1.0f);
        return linear ? linearToSrgb(s) : s;
    };
    return {conv(px[0]), conv(px[1]), conv(px[2]), a};
}

void encodeRow8Portable(const float *__restrict src, std::uint8_t *__restrict dst, int n, bool linear, const int order[4])
{
    const float *enc = tables().encode.data();
    const std::uint8_t *steps = tables().encodeSteps.data();
    const int o0 = order[0], o1 = order[1], o2 = order[2], o3 = order[3];
    // Opaque pixels are stored as one word: the byte at position k of memory is bits 8k.
    static_assert(std::endian::native == std::endian::little);
    const int s0 = 8 * o0, s1 = 8 * o1, s2 = 8 * o2, s3 = 8 * o3;
    for (int i = 0; i < n; ++i, src += 4, dst += 4) {
        if (linear && src[3] >= kOpaqueAlpha) {
            // Opaque, the common case of video: one table read per channel.
            const std::uint32_t word = std::uint32_t(encodeByte(steps, src[0])) << s0 | std::uint32_t(encodeByte(steps, src[1])) << s1
                                       | std::uint32_t(encodeByte(steps, src[2])) << s2 | 255u << s3;
            std::memcpy(dst, &word, sizeof word);
            continue;
        }
        const float a = unitOrZero(src[3]);
        if (a <= 0.0f) {
            dst[0] = dst[1] = dst[2] = dst[3] = 0;
            continue;
        }
        const float a255 = a * 255.0f;
#if defined(__SSE2__)
        // The scalar steps below, three channels at a time.
        __m128 v = _mm_loadu_ps(src);
        if (a != 1.0f) // opaque pixels skip the division (it would change nothing)
            v = _mm_mul_ps(v, _mm_set1_ps(1.0f / a));
        v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        if (linear) {
            const __m128 f = _mm_mul_ps(v, _mm_set1_ps(float(kEncodeSize)));
            const __m128i ki = _mm_cvttps_epi32(f);
            const __m128 t = _mm_sub_ps(f, _mm_cvtepi32_ps(ki));
            alignas(16) std::int32_t k[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(k), ki);
            const __m128 e0 = _mm_setr_ps(enc[k[0]], enc[k[1]], enc[k[2]], 0.0f);
            const __m128 e1 = _mm_setr_ps(enc[k[0] + 1], enc[k[1] + 1], enc[k[2] + 1], 0.0f);
            v = _mm_add_ps(e0, _mm_mul_ps(_mm_sub_ps(e1, e0), t));
        }
        alignas(16) std::int32_t q[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(q), _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(a255)), _mm_set1_ps(0.5f))));
        dst[o0] = std::uint8_t(q[0]);
        dst[o1] = std::uint8_t(q[1]);
        dst[o2] = std::uint8_t(q[2]);
#else
        const float inv = 1.0f / a;
        const int oc[3] = {o0, o1, o2};
        for (int c = 0; c < 3; ++c) {
            float s = unitOrZero(src[c] * inv);
            if (linear) {
                const float f = s * kEncodeSize;
                const int k = int(f);
                s = enc[k] + (enc[k + 1] - enc[k]) * (f - float(k));
            }
            dst[oc[c]] = std::uint8_t(s * a255 + 0.5f);
        }
#endif
        dst[o3] = std::uint8_t(a255 + 0.5f);
    }
}

void encodeRowStraight8Portable(const float *src, std::uint8_t *dst, int n, bool linear)
{
    const std::uint8_t *steps = tables().encodeSteps.data();
    for (int i = 0; i < n; ++i, src += 4, dst += 4) {
        if (linear && src[3] >= kOpaqueAlpha) {
            // Opaque, the common case of a composed frame: straight is premultiplied, one table
            // read per channel.
            dst[0] = encodeByte(steps, src[0]);
            dst[1] = encodeByte(steps, src[1]);
            dst[2] = encodeByte(steps, src[2]);
            dst[3] = 255;
            continue;
        }
        const float a = unitOrZero(src[3]);
        if (a <= 0.0f) {
            dst[0] = dst[1] = dst[2] = dst[3] = 0;
            continue;
        }
        const float inv = 1.0f / a;
        for (int c = 0; c < 3; ++c) {
            float s = unitOrZero(src[c] * inv);
            if (linear)
                s = encodeFast(s);
            dst[c] = std::uint8_t(s * 255.0f + 0.5f);
        }
        dst[3] = std::uint8_t(a * 255.0f + 0.5f);
    }
}

void decodeRow8Portable(const std::uint8_t *__restrict src, float *__restrict dst, int n, bool linear, const int order[4], bool premultiplied)
{
    const float *dec = decodeTable8(linear);
    const float *unit = unitTable8();
    const int o0 = order[0], o1 = order[1], o2 = order[2], o3 = order[3];
    // A pixel read as one word: the byte at position k of memory is bits 8k.
    static_assert(std::endian::native == std::endian::little);
    const int s0 = 8 * o0, s1 = 8 * o1, s2 = 8 * o2, s3 = 8 * o3;
    for (int i = 0; i < n; ++i, src += 4, dst += 4) {
        std::uint32_t word;
        std::memcpy(&word, src, sizeof word);
        const std::uint8_t a8 = std::uint8_t(word >> s3);
        if (a8 == 255) {
            const float px[4] = {dec[(word >> s0) & 255], dec[(word >> s1) & 255], dec[(word >> s2) & 255], 1.0f};
            std::memcpy(dst, px, sizeof px);
            continue;
        }
        const float a = unit[a8];
        if (a8 == 0) {
            dst[0] = dst[1] = dst[2] = dst[3] = 0;
            continue;
        }
        if (premultiplied) {
            // Undo the premultiplication in encoded space before linearising.
            for (int c = 0; c < 3; ++c) {
                const int straight = std::min(255, (src[order[c]] * 255 + a8 / 2) / a8);
                dst[c] = dec[straight] * a;
            }
        } else {
            for (int c = 0; c < 3; ++c)
                dst[c] = dec[src[order[c]]] * a;
        }
        dst[3] = a;
    }
}

// ---- the same with the processor's wide registers ----------------------------------------
// Eight pixels a step (the tests on them and the table indices in wide registers, the tables
// read one by one: on some processors a gather costs more than its loads), looked up in the same
// tables, so every value is the portable path's to the bit. Groups with a pixel that is not opaque take the portable path: video and most
// pictures are opaque throughout, and the rest needs divisions the tables do not hold.

namespace {

#if defined(__x86_64__) || defined(__i386__)
#define SCENIRA_WIDE_CONVERSIONS 1

bool processorHasWideRegisters()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

[[gnu::target("avx2")]] void decodeRow8Wide(const std::uint8_t *src, float *dst, int n, bool linear, const int order[4], bool premultiplied)
{
    const float *dec = decodeTable8(linear);
    const __m256i alphaBytes = _mm256_set1_epi32(int(0xFFu << (8 * order[3])));
    const int o0 = order[0], o1 = order[1], o2 = order[2];
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 4 * i));
        if (!_mm256_testc_si256(px, alphaBytes)) { // not every alpha is 255
            decodeRow8Portable(src + 4 * i, dst + 4 * i, 8, linear, order, premultiplied);
            continue;
        }
        const std::uint8_t *s = src + 4 * i;
        for (int p = 0; p < 8; p += 2, s += 8)
            _mm256_storeu_ps(dst + 4 * (i + p), _mm256_setr_ps(dec[s[o0]], dec[s[o1]], dec[s[o2]], 1.0f, dec[s[4 + o0]], dec[s[4 + o1]], dec[s[4 + o2]], 1.0f));
    }
    if (i < n)
        decodeRow8Portable(src + 4 * i, dst + 4 * i, n - i, linear, order, premultiplied);
}

// Eight opaque pixels of linear floats as encoded bytes in `order`, or false (nothing written)
// when one of them is not opaque.
[[gnu::target("avx2")]] inline bool encodeOpaqueGroup(const float *src, std::uint8_t *dst, const std::uint8_t *steps, const int order[4])
{
    __m256 v[4];
    const __m256 opaque = _mm256_set1_ps(kOpaqueAlpha);
    int opaqueAlphas = 0x88; // lanes 3 and 7 hold the two pixels' alphas
    for (int k = 0; k < 4; ++k) {
        v[k] = _mm256_loadu_ps(src + 8 * k);
        opaqueAlphas &= _mm256_movemask_ps(_mm256_cmp_ps(v[k], opaque, _CMP_GE_OQ));
    }
    if (opaqueAlphas != 0x88)
        return false;
    // As encodeByte: below 2^-13 and NaN read the entry past the steps (0), above the last
    // step the one after it (255), else the step's byte. The indices are computed eight at a
    // time, the table read one by one.
    const __m256i first = _mm256_set1_epi32(int(kFirstStepBits)), last = _mm256_set1_epi32(int(kLastStepBits));
    const __m256 smallest = _mm256_set1_ps(1.0f / 8192);
    const __m256i zeroEntry = _mm256_set1_epi32(kStepCount), fullEntry = _mm256_set1_epi32(kStepCount + 1);
    alignas(32) std::int32_t index[32];
    for (int k = 0; k < 4; ++k) {
        const __m256i bits = _mm256_castps_si256(v[k]);
        const __m256 inRange = _mm256_cmp_ps(v[k], smallest, _CMP_GE_OQ);
        const __m256i above = _mm256_cmpgt_epi32(bits, last); // signed: negative values are not above
        __m256i at = _mm256_srli_epi32(_mm256_sub_epi32(_mm256_max_epu32(bits, first), first), kStepShift);
        at = _mm256_blendv_epi8(at, fullEntry, above);
        at = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(zeroEntry), _mm256_castsi256_ps(at), inRange));
        _mm256_store_si256(reinterpret_cast<__m256i *>(index + 8 * k), at);
    }
    const int o0 = order[0], o1 = order[1], o2 = order[2], o3 = order[3];
    for (int p = 0; p < 8; ++p, dst += 4) {
        const std::int32_t *at = index + 4 * p;
        dst[o0] = steps[at[0]];
        dst[o1] = steps[at[1]];
        dst[o2] = steps[at[2]];
        dst[o3] = 255;
    }
    return true;
}

template <class Portable>
[[gnu::target("avx2")]] void encodeRowWide(const float *src, std::uint8_t *dst, int n, const int order[4], const Portable &portable)
{
    const std::uint8_t *steps = tables().encodeSteps.data();
    int i = 0;
    for (; i + 8 <= n; i += 8)
        if (!encodeOpaqueGroup(src + 4 * i, dst + 4 * i, steps, order))
            portable(src + 4 * i, dst + 4 * i, 8);
    if (i < n)
        portable(src + 4 * i, dst + 4 * i, n - i);
}

const int kOrderRGBA[4] = {0, 1, 2, 3};

#else
bool processorHasWideRegisters() { return false; }
#endif

} // namespace

bool hasWideConversions() { return processorHasWideRegisters(); }

void encodeRow8(const float *src, std::uint8_t *dst, int n, bool linear, const int order[4])
{
#if defined(SCENIRA_WIDE_CONVERSIONS)
    if (linear && processorHasWideRegisters())
        return encodeRowWide(src, dst, n, order, [&](const float *s, std::uint8_t *d, int count) { encodeRow8Portable(s, d, count, true, order); });
#endif
    encodeRow8Portable(src, dst, n, linear, order);
}

void encodeRowStraight8(const float *src, std::uint8_t *dst, int n, bool linear)
{
#if defined(SCENIRA_WIDE_CONVERSIONS)
    // Opaque pixels are the same straight as premultiplied.
    if (linear && processorHasWideRegisters())
        return encodeRowWide(src, dst, n, kOrderRGBA, [](const float *s, std::uint8_t *d, int count) { encodeRowStraight8Portable(s, d, count, true); });
#endif
    encodeRowStraight8Portable(src, dst, n, linear);
}

void decodeRow8(const std::uint8_t *src, float *dst, int n, bool linear, const int order[4], bool premultiplied)
{
#if defined(SCENIRA_WIDE_CONVERSIONS)
    if (processorHasWideRegisters())
        return decodeRow8Wide(src, dst, n, linear, order, premultiplied);
#endif
    decodeRow8Portable(src, dst, n, linear, order, premultiplied);
}

} // namespace tq::color
