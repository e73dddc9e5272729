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

const int kRgba[4] = {0, 1, 2, 3}, kBgra[4] = {2, 1, 0, 3};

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
    for (int k = 0; k <= 200000; ++k) {
        const float v = float(k) / 200000;
        const double exact = double(color::linearToSrgb(v)) * 255;
        const int got = encodePixel(v, v, v, 1)[1], want = int(exact + 0.5);
        const bool boundary = std::abs(exact - std::floor(exact) - 0.5) < 0.1;
        near += boundary;
        if (boundary) {
            EXPECT_LE(std::abs(got - want), 1) << v;
        } else {
            ASSERT_EQ(got, want) << v;
        }
    }
    EXPECT_LT(near, 200000 / 4);
    // Out of range, NaN, a sum of opaque pixels just below 1, and the byte order.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(encodePixel(-0.5f, nan, 2.0f, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(encodePixel(0.2140f, 0, 1, 0.99999994f), (std::array<std::uint8_t, 4>{128, 0, 255, 255}));
    EXPECT_EQ(encodePixel(0.2140f, 0, 1, 1, kBgra), (std::array<std::uint8_t, 4>{255, 0, 128, 255}));
    // Translucent pixels stay premultiplied in encoded space.
    const std::array<std::uint8_t, 4> half = encodePixel(0.2140f * 0.5f, 0, 0.5f, 0.5f);
    EXPECT_EQ(half[3], 128);
    EXPECT_NEAR(half[0], 64, 1);
    EXPECT_NEAR(half[2], 128, 1);
}
