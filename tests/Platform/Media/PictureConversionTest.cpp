/*
 * Makes small 4:2:0 pictures in memory, converts them to RGBA and holds the result against the
 * portable conversion, libswscale's output and colours worked out beforehand. Each test fills a
 * Decoded and passes its view() to yuv420ToRGBA; the view only points into the planes, so the
 * picture has to outlive the call. Rows are padded in source and target alike, and where stray
 * writes matter the target is first filled with a marker byte. Two of the tests walk one table of
 * sizes, matrices and ranges.
 */
#include "Platform/Media/PictureConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

using namespace tq::media;

namespace {

// With rows longer than their pixels, a conversion that steps by the width instead of the row
// bytes goes wrong from the second row on.
constexpr int kRowPadding = 12;       // bytes past each row's end, source and target
// Differs from the 255 of opaque alpha, so an alpha byte written into the padding cannot pass for
// an untouched one.
constexpr std::uint8_t kUntouched = 0xA5;

// A decoded 4:2:0 picture, odd sizes allowed, planes padded.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> plane[3];
    // Rounds up, so the last column of an odd width has its own chroma sample: width 7 gives 4,
    // width 1 gives 1.
    int chromaWidth() const { return (width + 1) / 2; }
    // Plane 0 is luma, 1 and 2 are chroma. Width 9 gives 21 bytes a luma row and 5 + 12 = 17 a
    // chroma row.
    int rowBytes(int k) const { return (k ? chromaWidth() : width) + kRowPadding; }
    int rows(int k) const { return k ? (height + 1) / 2 : height; }
    ConstYUVPlanes view() const
    {
        // Holds bare pointers into the vectors: resizing a plane or destroying the picture leaves
        // them dangling.
        ConstYUVPlanes v;
        for (int k = 0; k < 3; ++k) {
            v.data[k] = plane[k].data();
            v.rowBytes[k] = rowBytes(k);
        }
        v.width = width;
        v.height = height;
        return v;
    }
};

// `smooth`: gentle gradients within the limited range; else random bytes, out of range too.
Decoded decoded(int width, int height, bool smooth, unsigned seed)
{
    Decoded d{width, height, {}};
    // The standard fixes this generator's sequence, so a seed gives the same picture on every
    // platform and a failure can be repeated.
    std::mt19937 random(seed);
    for (int k = 0; k < 3; ++k) {
        d.plane[k].resize(std::size_t(d.rowBytes(k)) * std::size_t(d.rows(k)));
        // The padding gets values too. In an 8 by 8 smooth picture, luma at x 19 of row 7 would be
        // 20 + 200 * 26 / 16 = 345, hence the limit of 235; chroma stays between 68 and 188.
        for (int row = 0; row < d.rows(k); ++row)
            for (int x = 0; x < d.rowBytes(k); ++x)
                d.plane[k][std::size_t(row * d.rowBytes(k) + x)] =
                    smooth ? std::uint8_t(k ? 128 + 60 * std::sin((x + row + 40 * k) * 0.07)
                                            : std::min(235, 20 + (200 * (x + row)) / (d.width + d.height)))
                           : std::uint8_t(random());
    }
    return d;
}

int rgbaRowBytes(int width) { return 4 * width + kRowPadding; }

// The decoder's scaler as it is set up for frames not converted directly.
std::vector<std::uint8_t> rgbaThroughScaler(const Decoded &d, YUVMatrix matrix, bool fullRange)
{
    // Its wide steps write past the last row's end, as the decoder's frames allow for.
    constexpr std::size_t kScalerTail = 256;
    // Longer than the tests' own targets by the tail, so results are compared byte by byte within
    // the rows, not as whole vectors.
    std::vector<std::uint8_t> out(std::size_t(rgbaRowBytes(d.width)) * std::size_t(d.height) + kScalerTail, kUntouched);
    SwsContext *scaler = sws_getContext(d.width, d.height, fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P, d.width, d.height,
                                        AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    // An ASSERT would not compile in a function that returns a value, hence the check and the
    // early return; the caller then compares against marker bytes.
    EXPECT_NE(scaler, nullptr);
    if (!scaler)
        return out;
    // Without this call the scaler would keep its default matrix for BT.709 pictures too. The
    // target is full range, brightness 0, and 1 << 16 is a contrast and saturation of 1.0 in fixed
    // point.
    EXPECT_GE(sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix == YUVMatrix::BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601), fullRange ? 1 : 0,
                                       sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16),
              0);
    const ConstYUVPlanes planes = d.view();
    std::uint8_t *target[1] = {out.data()};
    const int targetStride[1] = {rgbaRowBytes(d.width)};
    // The picture goes in as one slice from row 0, so the rows returned must equal its height.
    EXPECT_EQ(sws_scale(scaler, planes.data, planes.rowBytes, 0, d.height, target, targetStride), d.height);
    sws_freeContext(scaler);
    return out;
}

struct DecodedCase {
    int width, height;
    YUVMatrix matrix;
    bool fullRange;
};

// Odd sizes, sizes around the wide path's step of 8 pixels, and the smallest.
const DecodedCase kDecodedCases[] = {
    {1, 1, YUVMatrix::BT709, false},  {3, 5, YUVMatrix::BT601, true},    {7, 2, YUVMatrix::BT709, false},
    {8, 8, YUVMatrix::BT601, false},  {9, 3, YUVMatrix::BT709, true},    {17, 11, YUVMatrix::BT709, false},
    {64, 36, YUVMatrix::BT709, false}, {101, 67, YUVMatrix::BT601, false}, {1921, 40, YUVMatrix::BT709, false},
    {250, 96, YUVMatrix::BT601, true},
};

// Names the failing case in the trace, such as "17x11 709 limited".
std::string describe(const DecodedCase &c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height) + (c.matrix == YUVMatrix::BT709 ? " 709" : " 601") +
           (c.fullRange ? " full" : " limited");
}

} // namespace

TEST(PictureConversion, DecodedFramesGiveTheOneThreadPortableBytesAtEverySizeAndNothingPastTheRows)
{
    for (const DecodedCase &c : kDecodedCases) {
        SCOPED_TRACE(describe(c));
        const Decoded d = decoded(c.width, c.height, false, unsigned(c.width * 7 + c.height));
        // The second buffer is copied with its marker bytes, so comparing whole vectors covers the
        // padding as well.
        std::vector<std::uint8_t> fast(std::size_t(rgbaRowBytes(c.width)) * std::size_t(c.height), kUntouched), portable = fast;
        ASSERT_TRUE(yuv420ToRGBA(d.view(), fast.data(), rgbaRowBytes(c.width), c.matrix, c.fullRange));
        ASSERT_TRUE(yuv420ToRGBAPortable(d.view(), portable.data(), rgbaRowBytes(c.width), c.matrix, c.fullRange));
        EXPECT_EQ(fast, portable);
        // Equality alone would miss both paths writing the same bytes past a row, so the padding
        // is also held against the marker.
        for (int row = 0; row < c.height; ++row)
            for (int x = 4 * c.width; x < rgbaRowBytes(c.width); ++x)
                ASSERT_EQ(fast[std::size_t(row * rgbaRowBytes(c.width) + x)], kUntouched) << "row " << row;
    }
}

// The bytes the decoder's scaler made of the same picture, smooth or random, alpha opaque.
// Pictures of an odd height the decoder leaves to the scaler, which then interpolates chroma; at
// an odd width the scaler gives the last column no chroma at all, which is not copied.
TEST(PictureConversion, DecodedFramesAreTheScalersBytes)
{
    constexpr int kTolerance = 0;
    for (const DecodedCase &c : kDecodedCases)
        for (const bool smooth : {true, false}) {
            // Leaves 8x8, 64x36, 1921x40 and 250x96, each compared smooth and random.
            if (c.width < 8 || c.height < 8 || c.height % 2)
                continue;
            SCOPED_TRACE(describe(c) + (smooth ? " smooth" : " random"));
            // Clears the lowest bit: 1921 becomes 1920, while 250 stays.
            const int comparedWidth = c.width & ~1;
            const Decoded d = decoded(c.width, c.height, smooth, 1);
            std::vector<std::uint8_t> ours(std::size_t(rgbaRowBytes(c.width)) * std::size_t(c.height), kUntouched);
            ASSERT_TRUE(yuv420ToRGBA(d.view(), ours.data(), rgbaRowBytes(c.width), c.matrix, c.fullRange));
            const std::vector<std::uint8_t> theirs = rgbaThroughScaler(d, c.matrix, c.fullRange);
            // Keeping the largest difference gives one failure per picture instead of one per
            // byte.
            int worst = 0;
            for (int row = 0; row < c.height; ++row)
                for (int x = 0; x < 4 * comparedWidth; ++x) {
                    const std::size_t at = std::size_t(row * rgbaRowBytes(c.width) + x);
                    worst = std::max(worst, std::abs(int(ours[at]) - int(theirs[at])));
                    if (x % 4 == 3) {
                        ASSERT_EQ(ours[at], 255);
                    }
                }
            EXPECT_LE(worst, kTolerance);
        }
}

TEST(PictureConversion, DecodedKnownColoursGiveTheirRGB)
{
    struct Colour {
        std::uint8_t y, cb, cr;
        YUVMatrix matrix;
        bool fullRange;
        int r, g, b;
    };
    // The BT.709 red: (63 - 16) * 1.164 is about 55, and (240 - 128) * 1.793 adds about 201, which
    // makes 255. Luma 0 in limited range falls below black and must clamp to 0.
    const Colour colours[] = {
        {16, 128, 128, YUVMatrix::BT709, false, 0, 0, 0},      {235, 128, 128, YUVMatrix::BT709, false, 255, 255, 255},
        {0, 128, 128, YUVMatrix::BT601, false, 0, 0, 0},       {255, 128, 128, YUVMatrix::BT601, true, 255, 255, 255},
        {63, 102, 240, YUVMatrix::BT709, false, 255, 0, 0},    {41, 240, 110, YUVMatrix::BT601, false, 0, 0, 255},
        {150, 44, 21, YUVMatrix::BT601, true, 0, 255, 0},
    };
    for (const Colour &c : colours) {
        // One colour throughout, so the way chroma is spread over the pixels cannot affect the
        // result.
        Decoded d{2, 2, {}};
        for (int k = 0; k < 3; ++k)
            d.plane[k].assign(std::size_t(d.rowBytes(k)) * std::size_t(d.rows(k)), k == 0 ? c.y : k == 1 ? c.cb : c.cr);
        std::uint8_t out[2 * (8 + kRowPadding)] = {};
        ASSERT_TRUE(yuv420ToRGBA(d.view(), out, rgbaRowBytes(2), c.matrix, c.fullRange));
        const int got[3] = {out[0], out[1], out[2]}, want[3] = {c.r, c.g, c.b};
        // One step of tolerance, as the YUV values are themselves rounded to whole bytes.
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(got[k] - want[k]), 1) << int(c.y) << " " << int(c.cb) << " " << int(c.cr) << " channel " << k;
        EXPECT_EQ(out[3], 255);
    }
}

TEST(PictureConversion, DecodedFramesRefuseEmptySizesAndMissingPlanes)
{
    const Decoded d = decoded(4, 4, false, 3);
    std::vector<std::uint8_t> out(std::size_t(rgbaRowBytes(4)) * 4, kUntouched);
    // Each copy spoils one field and leaves the others valid, so a refusal can only come from that
    // field.
    ConstYUVPlanes empty = d.view();
    empty.width = 0;
    ConstYUVPlanes missing = d.view();
    missing.data[2] = nullptr;
    ConstYUVPlanes narrow = d.view();
    // Width 4 needs two chroma samples a row.
    narrow.rowBytes[1] = 1;
    for (const ConstYUVPlanes &planes : {empty, missing, narrow})
        EXPECT_FALSE(yuv420ToRGBA(planes, out.data(), rgbaRowBytes(4), YUVMatrix::BT709, false));
    EXPECT_FALSE(yuv420ToRGBA(d.view(), out.data(), 15, YUVMatrix::BT709, false));   // rows shorter than four pixels
    // The four refused calls share this buffer, so one look shows that none of them wrote before
    // refusing.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == kUntouched; }));
}

// The last column of an odd width has a chroma sample of its own, which it keeps (the scaler
// shows it grey).
TEST(PictureConversion, TheLastColumnOfAnOddWidthKeepsItsColour)
{
    // Width 1 is nothing but a last column; the others lie one pixel past a multiple of 8, so that
    // column falls outside the wide steps.
    for (const int width : {1, 9, 17, 33}) {
        Decoded d{width, 2, {}};
        const std::uint8_t red[3] = {63, 102, 240};   // BT.709, limited range
        for (int k = 0; k < 3; ++k)
            d.plane[k].assign(std::size_t(d.rowBytes(k)) * std::size_t(d.rows(k)), red[k]);
        std::vector<std::uint8_t> out(std::size_t(rgbaRowBytes(width)) * 2, kUntouched);
        ASSERT_TRUE(yuv420ToRGBA(d.view(), out.data(), rgbaRowBytes(width), YUVMatrix::BT709, false));
        for (int row = 0; row < 2; ++row) {
            const std::uint8_t *last = out.data() + std::size_t(row * rgbaRowBytes(width) + 4 * (width - 1));
            // Without chroma this luma would come out near 55 in all three channels, far from
            // these bounds.
            EXPECT_GE(last[0], 250) << width << " row " << row;
            EXPECT_LE(last[1], 5) << width << " row " << row;
            EXPECT_LE(last[2], 5) << width << " row " << row;
        }
    }
}
