// The 8-bit row conversions against the transfer function itself.
#include "Platform/Imaging/ColorConversion.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace tq;

namespace {

// Entry c is the byte position of channel c in red, green, blue, alpha order; in kBgra red goes to
// byte 2 and blue to byte 0.
const int kRgba[4] = {0, 1, 2, 3}, kBgra[4] = {2, 1, 0, 3};

// Encodes a row of one pixel from linear values. The colours passed in are already multiplied by
// alpha.
std::array<std::uint8_t, 4> encodePixel(float r, float g, float b, float a, const int *order = kRgba)
{
    const float px[4] = {r, g, b, a};
    std::array<std::uint8_t, 4> out{};
    color::encodeRow8(px, out.data(), 1, true, order);
    return out;
}

} // namespace

TEST(ColorConversion, EveryByteComesBackAfterDecodingAndEncoding)
{
    // Red rises while green falls and blue runs at half speed, so swapped channels show up: pixel
    // 100 is 100, 155, 50, 255. Alpha stays 255, so that no level is lost to multiplying by it.
    std::vector<std::uint8_t> bytes(256 * 4);
    for (int v = 0; v < 256; ++v)
        bytes[std::size_t(v) * 4] = std::uint8_t(v), bytes[std::size_t(v) * 4 + 1] = std::uint8_t(255 - v), bytes[std::size_t(v) * 4 + 2] = std::uint8_t(v / 2),
        bytes[std::size_t(v) * 4 + 3] = 255;
    for (const int *order : {kRgba, kBgra}) {
        std::vector<float> linear(256 * 4);
        std::vector<std::uint8_t> back(256 * 4);
        color::decodeRow8(bytes.data(), linear.data(), 256, true, order, false);
        color::encodeRow8(linear.data(), back.data(), 256, true, order);
        EXPECT_EQ(back, bytes);
    }
}

TEST(ColorConversion, OpaqueValuesEncodeToTheNearestLevel)
{
    // Off by one only where the exact level lies within a tenth of a rounding boundary.
    int near = 0;
    // Steps through 0 to 1 with both ends included, finely enough to meet each of the 256 levels
    // many times.
    for (int k = 0; k <= 200000; ++k) {
        const float v = float(k) / 200000;
        const double exact = double(color::linearToSrgb(v)) * 255;
        const int got = encodePixel(v, v, v, 1)[1], want = int(exact + 0.5);
        // True when the fraction is between 0.4 and 0.6. An exact level of 127.45 may come out one
        // off, while 127.3 has to give 127.
        const bool boundary = std::abs(exact - std::floor(exact) - 0.5) < 0.1;
        near += boundary;
        if (boundary) {
            EXPECT_LE(std::abs(got - want), 1) << v;
        } else {
            ASSERT_EQ(got, want) << v;
        }
    }
    // The band covers a fifth of each level, so about a fifth of the samples should fall in it.
    // The limit of a quarter keeps the tolerance from excusing much of the sweep.
    EXPECT_LT(near, 200000 / 4);
    // Out of range, NaN, a sum of opaque pixels just below 1, and the byte order.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(encodePixel(-0.5f, nan, 2.0f, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    // Linear 0.2140 is about half once encoded. The alpha here is the float just below 1 and has
    // to give the same bytes as a fully opaque pixel.
    EXPECT_EQ(encodePixel(0.2140f, 0, 1, 0.99999994f), (std::array<std::uint8_t, 4>{128, 0, 255, 255}));
    EXPECT_EQ(encodePixel(0.2140f, 0, 1, 1, kBgra), (std::array<std::uint8_t, 4>{255, 0, 128, 255}));
    // Translucent pixels stay premultiplied in encoded space.
    const std::array<std::uint8_t, 4> half = encodePixel(0.2140f * 0.5f, 0, 0.5f, 0.5f);
    EXPECT_EQ(half[3], 128);
    // Red is divided by alpha, encoded and multiplied again: 0.107 / 0.5 = 0.214, which encodes to
    // about 0.5, and times 0.5 that is about 64. Encoding 0.107 directly would give about 92.
    EXPECT_NEAR(half[0], 64, 1);
    EXPECT_NEAR(half[2], 128, 1);
}

TEST(ColorConversion, TheWidePathsGiveThePortableResults)
{
    // Rows long enough for several groups of eight and a tail, mixing opaque runs with
    // translucent and clear pixels, out-of-range and NaN working values, in every byte order.
    constexpr int kPixels = 8 * 37 + 5;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::uint8_t> bytes(std::size_t(kPixels) * 4);
    std::vector<float> working(std::size_t(kPixels) * 4);
    // A fixed seed and unsigned arithmetic that wraps give the same rows on each run, so a
    // mismatch can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < kPixels; ++i) {
        // Translucency covers whole groups of eight, first pixels 24 to 31, then 64 to 71, so that
        // groups entirely opaque and groups entirely translucent both occur.
        const bool translucentGroup = (i / 8) % 5 == 3;
        for (int c = 0; c < 4; ++c)
            bytes[std::size_t(i) * 4 + std::size_t(c)] = std::uint8_t(next() >> 24);
        if (!translucentGroup) // opaque in each order: alpha is the last byte, or the first
            bytes[std::size_t(i) * 4] = bytes[std::size_t(i) * 4 + 3] = 255;
        float *px = &working[std::size_t(i) * 4];
        // Spreads the colours from -0.1 to just under 1.1, so some need clamping at either end.
        for (int c = 0; c < 3; ++c)
            px[c] = float(next() >> 8) / float(1 << 24) * 1.2f - 0.1f;
        // Opaque groups get an alpha of 1, 0.9999 or 0.9998, to test values just short of opaque.
        px[3] = translucentGroup ? float(next() >> 8) / float(1 << 24) : 1.0f - float(next() % 3) * 1e-4f;
    }
    // The indices count floats, four to a pixel: these land in pixels 2, 4 and 6, all within the
    // first group of eight.
    working[8] = nan, working[17] = -0.0f, working[18] = 1.0f / 8192, working[25] = std::numeric_limits<float>::infinity();
    const int kArgb[4] = {1, 2, 3, 0};
    for (const int *order : {kRgba, kBgra, kArgb}) {
        for (const bool linear : {true, false}) {
            for (const bool premultiplied : {false, true}) {
                std::vector<float> wide(working.size()), portable(working.size());
                color::decodeRow8(bytes.data(), wide.data(), kPixels, linear, order, premultiplied);
                color::decodeRow8Portable(bytes.data(), portable.data(), kPixels, linear, order, premultiplied);
                // The floats have to be equal, with no tolerance. NaN equals nothing, so a decode
                // that produced one would fail here too.
                EXPECT_EQ(wide, portable) << "decode, order " << order[0] << order[1] << order[2] << order[3] << " linear " << linear;
            }
            std::vector<std::uint8_t> wide(bytes.size()), portable(bytes.size());
            color::encodeRow8(working.data(), wide.data(), kPixels, linear, order);
            color::encodeRow8Portable(working.data(), portable.data(), kPixels, linear, order);
            EXPECT_EQ(wide, portable) << "encode, order " << order[0] << order[1] << order[2] << order[3] << " linear " << linear;
        }
    }
    for (const bool linear : {true, false}) {
        std::vector<std::uint8_t> wide(bytes.size()), portable(bytes.size());
        color::encodeRowStraight8(working.data(), wide.data(), kPixels, linear);
        color::encodeRowStraight8Portable(working.data(), portable.data(), kPixels, linear);
        EXPECT_EQ(wide, portable) << "straight, linear " << linear;
    }
    // Checked last, so the comparisons run on any processor, but a pass that compared the portable
    // path with itself is reported as skipped.
    if (!color::hasWideConversions())
        GTEST_SKIP() << "this processor has no wide registers: both sides took the portable path";
}
