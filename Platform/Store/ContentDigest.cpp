#include "Platform/Store/ContentDigest.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tq {

namespace {

constexpr std::array<std::uint32_t, 5> kInitialState{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

#if defined(__x86_64__)
bool processorHasShaInstructions()
{
    // Asked of the processor itself: not every compiler's __builtin_cpu_supports knows "sha".
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1))
            return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
    }();
    return has;
}

// One group of four of SHA-1's rounds, g from 1 to 19 (the round function changes every five
// groups): the group's message words come from the four groups before, w[g % 4] holding those
// of group g - 4 until they are replaced; the fifth state word is derived from the state before
// the group before (`previous`).
template <int g>
[[gnu::target("sha,sse4.1"), gnu::always_inline]] inline void roundGroup(__m128i (&w)[4], __m128i &abcd, __m128i &previous)
{
    __m128i &slot = w[g % 4];
    if constexpr (g >= 4)
        slot = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(slot, w[(g + 1) % 4]), w[(g + 2) % 4]), w[(g + 3) % 4]);
    const __m128i e = _mm_sha1nexte_epu32(previous, slot);
    previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, g / 5);
}

template <int... gs>
[[gnu::target("sha,sse4.1"), gnu::always_inline]] inline void roundGroups(std::integer_sequence<int, gs...>, __m128i (&w)[4], __m128i &abcd,
                                                                          __m128i &previous)
{
    (roundGroup<gs + 1>(w, abcd, previous), ...);
}

// SHA-1's 80 rounds over `blocks` blocks of 64 bytes, four rounds an instruction.
[[gnu::target("sha,sse4.1")]] void compressWide(std::uint32_t state[5], const unsigned char *data, std::size_t blocks)
{
    const __m128i bigEndian = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdBefore = abcd, eBefore = e0;
        __m128i w[4];
        for (int k = 0; k < 4; ++k)
            w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * k)), bigEndian);
        __m128i previous = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, w[0]), 0);
        roundGroups(std::make_integer_sequence<int, 19>{}, w, abcd, previous);
        e0 = _mm_sha1nexte_epu32(previous, eBefore);
        abcd = _mm_add_epi32(abcd, abcdBefore);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = std::uint32_t(_mm_extract_epi32(e0, 3));
}
#else
bool processorHasShaInstructions() { return false; }
void compressWide(std::uint32_t *, const unsigned char *, std::size_t) {}
#endif

} // namespace

ContentDigest::ContentDigest() : myWide(processorHasShaInstructions()), myState(kInitialState) {}

bool ContentDigest::usesProcessorInstructions() { return processorHasShaInstructions(); }

void ContentDigest::addData(QByteArrayView data)
{
    if (!myWide) {
        myPortable.addData(data);
        return;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    std::size_t size = std::size_t(data.size());
    if (size == 0)
        return;   // an empty view may have no data at all
    myTotalBytes += size;
    if (myPendingBytes > 0) {
        const std::size_t taken = std::min(size, std::size_t(kBlockBytes - myPendingBytes));
        std::memcpy(myPending.data() + myPendingBytes, bytes, taken);
        myPendingBytes += int(taken);
        bytes += taken;
        size -= taken;
        if (myPendingBytes < kBlockBytes)
            return;
        compressWide(myState.data(), myPending.data(), 1);
        myPendingBytes = 0;
    }
    const std::size_t blocks = size / kBlockBytes;
    compressWide(myState.data(), bytes, blocks);
    bytes += blocks * kBlockBytes;
    size -= blocks * kBlockBytes;
    std::memcpy(myPending.data(), bytes, size);
    myPendingBytes = int(size);
}

QByteArray ContentDigest::result() const
{
    if (!myWide)
        return myPortable.result();
    // The padding: a one bit, zeros up to 8 bytes short of a block, the length in bits.
    std::array<unsigned char, 2 * kBlockBytes> tail{};
    std::memcpy(tail.data(), myPending.data(), std::size_t(myPendingBytes));
    tail[std::size_t(myPendingBytes)] = 0x80;
    const std::size_t tailBytes = myPendingBytes + 1 + 8 <= kBlockBytes ? kBlockBytes : 2 * kBlockBytes;
    const std::uint64_t bits = myTotalBytes * 8;
    for (int k = 0; k < 8; ++k)
        tail[tailBytes - 1 - std::size_t(k)] = static_cast<unsigned char>(bits >> (8 * k));
    std::array<std::uint32_t, 5> state = myState;
    compressWide(state.data(), tail.data(), tailBytes / kBlockBytes);
    QByteArray digest(20, Qt::Uninitialized);
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = char(state[std::size_t(i)] >> (24 - 8 * k));
    return digest;
}

QByteArray ContentDigest::hash(QByteArrayView data)
{
    ContentDigest digest;
    digest.addData(data);
    return digest.result();
}

} // namespace tq
