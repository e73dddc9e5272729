/*
 * Appends base64 text to a byte array in stages. Whole groups of three bytes go first through an
 * AVX2 loop where the processor has it, then through a table that gives two characters per
 * look-up; one or two bytes left over go to Qt, which adds the padding. Each stage starts where
 * the one before stopped.
 */
#include "Platform/Store/Base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tq {

namespace {

// Two characters per table look-up.
const std::array<quint16, 4096> &characterPairs()
{
    static const std::array<quint16, 4096> pairs = [] {
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::array<quint16, 4096> table{};
        for (int i = 0; i < 4096; ++i) {
            const char two[2] = {alphabet[i >> 6], alphabet[i & 63]};
            // Copied as bytes, so the pair lies in memory in text order whatever the machine's
            // byte order.
            std::memcpy(&table[size_t(i)], two, 2);
        }
        return table;
    }();
    return pairs;
}

// `size` must be a multiple of three, as each step reads three bytes. "Man" is 0x4D616E: the upper
// 12 bits, 0x4D6, give "TW" and the lower, 0x16E, give "Fu".
void encodeGroups(const uchar *in, qint64 size, char *o)
{
    const std::array<quint16, 4096> &pairs = characterPairs();
    for (qint64 i = 0; i < size; i += 3, o += 4) {
        const quint32 bits = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(o, &pairs[bits >> 12], 2);
        std::memcpy(o + 2, &pairs[bits & 0xfff], 2);
    }
}

#if defined(__x86_64__)
// 24 bytes into 32 characters per step: each lane spreads four groups of three bytes over four
// bytes, moves the 6-bit fields into place with two multiplications and maps them to the
// alphabet by ranges. Answers the bytes encoded (a multiple of 24; it reads 4 bytes past them).
__attribute__((target("avx2"))) qint64 encodeGroupsWide(const uchar *in, qint64 size, char *o)
{
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    qint64 i = 0;
    // The second load ends at byte i + 28, hence the bound, though a step uses up only 24.
    for (; i + 28 <= size; i += 24, o += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 12));
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
        const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
        const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
        const __m256i sixBits = _mm256_or_si256(ac, bd);
        // Numbers the ranges: 0 for A-Z, 1 for a-z, 2 to 11 for the digits, 12 for + and 13 for /.
        // Value 52 gives 1, then 2 once the comparison's -1 is subtracted; its offset -4 makes 48,
        // the character 0.
        __m256i range = _mm256_subs_epu8(sixBits, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(sixBits, _mm256_set1_epi8(25)));
        const __m256i text = _mm256_add_epi8(sixBits, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), text);
    }
    return i;
}

bool hasWideEncoder()
{
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
#endif

} // namespace

void appendBase64(const char *data, qint64 size, QByteArray *out)
{
    if (size <= 0)
        return;
    const qint64 whole = size / 3 * 3;
    const qsizetype start = out->size();
    out->resize(start + qsizetype(whole / 3 * 4));
    char *o = out->data() + start;
    const auto *in = reinterpret_cast<const uchar *>(data);
    qint64 done = 0;
#if defined(__x86_64__)
    if (hasWideEncoder())
        done = encodeGroupsWide(in, whole, o);
#endif
    // With AVX2, 100 bytes make `whole` 99: 72 go wide into 96 characters, these 27 follow into
    // 36, and the last byte becomes four padded characters.
    encodeGroups(in + done, whole - done, o + done / 3 * 4);
    if (whole < size)
        out->append(QByteArray::fromRawData(data + whole, qsizetype(size - whole)).toBase64());
}

} // namespace tq
