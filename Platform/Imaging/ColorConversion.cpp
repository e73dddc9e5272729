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
    std::array<std::uint8_t, kStepCount> encodeSteps{};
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

void encodeRow8(const float *__restrict src, std::uint8_t *__restrict dst, int n, bool linear, const int order[4])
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
        const float a = std::clamp(src[3], 0.0f, 1.0f);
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
            float s = std::clamp(src[c] * inv, 0.0f, 1.0f);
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

void encodeRowStraight8(const float *src, std::uint8_t *dst, int n, bool linear)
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
        const float a = std::clamp(src[3], 0.0f, 1.0f);
        if (a <= 0.0f) {
            dst[0] = dst[1] = dst[2] = dst[3] = 0;
            continue;
        }
        const float inv = 1.0f / a;
        for (int c = 0; c < 3; ++c) {
            float s = std::clamp(src[c] * inv, 0.0f, 1.0f);
            if (linear)
                s = encodeFast(s);
            dst[c] = std::uint8_t(s * 255.0f + 0.5f);
        }
        dst[3] = std::uint8_t(a * 255.0f + 0.5f);
    }
}

void decodeRow8(const std::uint8_t *__restrict src, float *__restrict dst, int n, bool linear, const int order[4], bool premultiplied)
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

} // namespace tq::color
