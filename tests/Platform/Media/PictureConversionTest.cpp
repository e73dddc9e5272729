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

constexpr int kRowPadding = 12;       // bytes past each row's end, source and target
constexpr std::uint8_t kUntouched = 0xA5;

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;   // four bytes a pixel, rows padded
    int rowBytes() const { return 4 * width + kRowPadding; }
    RGBPicture view(bool argb) const
    {
        RGBPicture p{pixels.data(), rowBytes(), width, height};
        if (argb) {
            p.redByte = 1;
            p.greenByte = 2;
            p.blueByte = 3;
        }
        return p;
    }
};

// Random bytes everywhere: the wide path's lanes and the edges of its steps are all exercised.
Picture noise(int width, int height, unsigned seed)
{
    Picture p{width, height, {}};
    p.pixels.resize(std::size_t(p.rowBytes()) * std::size_t(height));
    std::mt19937 random(seed);
    for (std::uint8_t &b : p.pixels)
        b = std::uint8_t(random());
    return p;
}

// Smooth colours in opaque RGBA, as a composed frame mostly is: the two converters' chroma
// filters then agree closely.
Picture gradients(int width, int height)
{
    Picture p{width, height, {}};
    p.pixels.resize(std::size_t(p.rowBytes()) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *px = p.pixels.data() + std::size_t(y) * std::size_t(p.rowBytes()) + 4 * std::size_t(x);
            px[0] = std::uint8_t(255 * x / std::max(1, width - 1));
            px[1] = std::uint8_t(255 * y / std::max(1, height - 1));
            px[2] = std::uint8_t(127.5 + 127.5 * std::sin((x + 2 * y) * 0.05));
            px[3] = 255;
        }
    return p;
}

struct Planes {
    int width = 0, height = 0;
    std::vector<std::uint8_t> plane[3];
    int rowBytes(int k) const { return (k ? width / 2 : width) + kRowPadding; }
    int rows(int k) const { return k ? height / 2 : height; }
    explicit Planes(int w, int h) : width(w), height(h)
    {
        for (int k = 0; k < 3; ++k)
            plane[k].assign(std::size_t(rowBytes(k)) * std::size_t(rows(k)), kUntouched);
    }
    YUVPlanes view()
    {
        YUVPlanes v;
        for (int k = 0; k < 3; ++k) {
            v.data[k] = plane[k].data();
            v.rowBytes[k] = rowBytes(k);
        }
        return v;
    }
};

// The export's scaler as it is set up for pictures not converted directly.
Planes throughScaler(const Picture &picture, bool argb, YUVMatrix matrix, bool fullRange)
{
    Planes out(picture.width, picture.height);
    SwsContext *scaler = sws_getContext(picture.width, picture.height, argb ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGBA, picture.width,
                                        picture.height, fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                        nullptr);
    EXPECT_NE(scaler, nullptr);
    if (!scaler)
        return out;
    EXPECT_GE(sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                       sws_getCoefficients(matrix == YUVMatrix::BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601), fullRange ? 1 : 0, 0,
                                       1 << 16, 1 << 16),
              0);
    const std::uint8_t *source[1] = {picture.pixels.data()};
    const int sourceStride[1] = {picture.rowBytes()};
    YUVPlanes target = out.view();
    EXPECT_EQ(sws_scale(scaler, source, sourceStride, 0, picture.height, target.data, target.rowBytes), picture.height);
    sws_freeContext(scaler);
    return out;
}

struct Case {
    int width, height;
    bool argb;
    YUVMatrix matrix;
    bool fullRange;
};

// Sizes around the wide path's step of 32 pixels, and the smallest.
const Case kCases[] = {
    {2, 2, false, YUVMatrix::BT709, false},   {30, 4, true, YUVMatrix::BT601, false},  {32, 2, false, YUVMatrix::BT601, true},
    {34, 6, false, YUVMatrix::BT709, false},  {62, 10, true, YUVMatrix::BT709, true},  {96, 8, false, YUVMatrix::BT709, false},
    {130, 66, true, YUVMatrix::BT709, false}, {1922, 70, false, YUVMatrix::BT601, false},
};

std::string describe(const Case &c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height) + (c.argb ? " ARGB" : " RGBA") +
           (c.matrix == YUVMatrix::BT709 ? " 709" : " 601") + (c.fullRange ? " full" : " limited");
}

} // namespace

TEST(PictureConversion, EveryThreadAndWidthGivesTheOneThreadPortableBytesAndNothingPastTheRows)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(describe(c));
        const Picture picture = noise(c.width, c.height, unsigned(c.width * 131 + c.height));
        Planes fast(c.width, c.height), portable(c.width, c.height);
        ASSERT_TRUE(rgbToYUV420(picture.view(c.argb), fast.view(), c.matrix, c.fullRange));
        ASSERT_TRUE(rgbToYUV420Portable(picture.view(c.argb), portable.view(), c.matrix, c.fullRange));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(fast.plane[k], portable.plane[k]) << "plane " << k;
            for (int row = 0; row < fast.rows(k); ++row)
                for (int x = fast.rowBytes(k) - kRowPadding; x < fast.rowBytes(k); ++x)
                    ASSERT_EQ(fast.plane[k][std::size_t(row * fast.rowBytes(k) + x)], kUntouched) << "plane " << k << " row " << row;
        }
    }
}

// Within a level of luma and two of chroma (the scaler's chroma filter is a wider cubic, ours
// the mean of each block) of what the scaler made of the same picture.
TEST(PictureConversion, MatchesTheScalerWithinALevelOfLumaAndTwoOfChroma)
{
    constexpr int kLumaTolerance = 1, kChromaTolerance = 2;
    for (const Case &c : kCases) {
        if (c.width < 8 || c.height < 8)
            continue;   // the scaler's cubic has no room on smaller pictures
        SCOPED_TRACE(describe(c));
        const Picture picture = gradients(c.width, c.height);
        Planes ours(c.width, c.height);
        ASSERT_TRUE(rgbToYUV420(picture.view(c.argb), ours.view(), c.matrix, c.fullRange));
        const Planes theirs = throughScaler(picture, c.argb, c.matrix, c.fullRange);
        for (int k = 0; k < 3; ++k) {
            int worst = 0;
            for (int row = 0; row < ours.rows(k); ++row)
                for (int x = 0; x < ours.rowBytes(k) - kRowPadding; ++x) {
                    const std::size_t at = std::size_t(row * ours.rowBytes(k) + x);
                    worst = std::max(worst, std::abs(int(ours.plane[k][at]) - int(theirs.plane[k][at])));
                }
            EXPECT_LE(worst, k ? kChromaTolerance : kLumaTolerance) << "plane " << k;
        }
    }
}

TEST(PictureConversion, KnownColoursGiveTheirStandardValues)
{
    struct Colour {
        std::uint8_t r, g, b;
        YUVMatrix matrix;
        bool fullRange;
        int y, cb, cr;
    };
    const Colour colours[] = {
        {0, 0, 0, YUVMatrix::BT709, false, 16, 128, 128},      {255, 255, 255, YUVMatrix::BT709, false, 235, 128, 128},
        {255, 255, 255, YUVMatrix::BT601, true, 255, 128, 128}, {128, 128, 128, YUVMatrix::BT601, false, 126, 128, 128},
        {255, 0, 0, YUVMatrix::BT709, false, 63, 102, 240},     {0, 0, 255, YUVMatrix::BT601, false, 41, 240, 110},
        {0, 255, 0, YUVMatrix::BT601, true, 150, 44, 21},
    };
    for (const Colour &c : colours) {
        Picture picture{2, 2, {}};
        picture.pixels.assign(std::size_t(picture.rowBytes()) * 2, 0);
        for (int i = 0; i < 4; ++i) {
            std::uint8_t *px = picture.pixels.data() + std::size_t(i / 2) * std::size_t(picture.rowBytes()) + 4 * std::size_t(i % 2);
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
            px[3] = 255;
        }
        Planes out(2, 2);
        ASSERT_TRUE(rgbToYUV420(picture.view(false), out.view(), c.matrix, c.fullRange));
        EXPECT_EQ(int(out.plane[0][0]), c.y) << int(c.r) << " " << int(c.g) << " " << int(c.b);
        EXPECT_EQ(int(out.plane[1][0]), c.cb) << int(c.r) << " " << int(c.g) << " " << int(c.b);
        EXPECT_EQ(int(out.plane[2][0]), c.cr) << int(c.r) << " " << int(c.g) << " " << int(c.b);
    }
}

TEST(PictureConversion, RefusesOddAndEmptySizesWritingNothing)
{
    const std::pair<int, int> sizes[] = {{3, 2}, {2, 3}, {0, 2}, {2, 0}, {-2, 2}};
    const Picture picture = noise(4, 4, 7);
    for (const auto &size : sizes) {
        Planes out(4, 4);
        RGBPicture view = picture.view(false);
        view.width = size.first;
        view.height = size.second;
        EXPECT_FALSE(rgbToYUV420(view, out.view(), YUVMatrix::BT709, false)) << size.first << "x" << size.second;
        EXPECT_TRUE(std::all_of(out.plane[0].begin(), out.plane[0].end(), [](std::uint8_t b) { return b == kUntouched; }));
    }
    RGBPicture missing;
    missing.width = missing.height = 2;
    missing.rowBytes = 8;
    Planes out(2, 2);
    EXPECT_FALSE(rgbToYUV420(missing, out.view(), YUVMatrix::BT709, false));
}

namespace {

// A decoded 4:2:0 picture, odd sizes allowed, planes padded.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> plane[3];
    int chromaWidth() const { return (width + 1) / 2; }
    int rowBytes(int k) const { return (k ? chromaWidth() : width) + kRowPadding; }
    int rows(int k) const { return k ? (height + 1) / 2 : height; }
    ConstYUVPlanes view() const
    {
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
    std::mt19937 random(seed);
    for (int k = 0; k < 3; ++k) {
        d.plane[k].resize(std::size_t(d.rowBytes(k)) * std::size_t(d.rows(k)));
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
    std::vector<std::uint8_t> out(std::size_t(rgbaRowBytes(d.width)) * std::size_t(d.height) + kScalerTail, kUntouched);
    SwsContext *scaler = sws_getContext(d.width, d.height, fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P, d.width, d.height,
                                        AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    EXPECT_NE(scaler, nullptr);
    if (!scaler)
        return out;
    EXPECT_GE(sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix == YUVMatrix::BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601), fullRange ? 1 : 0,
                                       sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16),
              0);
    const ConstYUVPlanes planes = d.view();
    std::uint8_t *target[1] = {out.data()};
    const int targetStride[1] = {rgbaRowBytes(d.width)};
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
        std::vector<std::uint8_t> fast(std::size_t(rgbaRowBytes(c.width)) * std::size_t(c.height), kUntouched), portable = fast;
        ASSERT_TRUE(yuv420ToRGBA(d.view(), fast.data(), rgbaRowBytes(c.width), c.matrix, c.fullRange));
        ASSERT_TRUE(yuv420ToRGBAPortable(d.view(), portable.data(), rgbaRowBytes(c.width), c.matrix, c.fullRange));
        EXPECT_EQ(fast, portable);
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
            if (c.width < 8 || c.height < 8 || c.height % 2)
                continue;
            SCOPED_TRACE(describe(c) + (smooth ? " smooth" : " random"));
            const int comparedWidth = c.width & ~1;
            const Decoded d = decoded(c.width, c.height, smooth, 1);
            std::vector<std::uint8_t> ours(std::size_t(rgbaRowBytes(c.width)) * std::size_t(c.height), kUntouched);
            ASSERT_TRUE(yuv420ToRGBA(d.view(), ours.data(), rgbaRowBytes(c.width), c.matrix, c.fullRange));
            const std::vector<std::uint8_t> theirs = rgbaThroughScaler(d, c.matrix, c.fullRange);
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
    const Colour colours[] = {
        {16, 128, 128, YUVMatrix::BT709, false, 0, 0, 0},      {235, 128, 128, YUVMatrix::BT709, false, 255, 255, 255},
        {0, 128, 128, YUVMatrix::BT601, false, 0, 0, 0},       {255, 128, 128, YUVMatrix::BT601, true, 255, 255, 255},
        {63, 102, 240, YUVMatrix::BT709, false, 255, 0, 0},    {41, 240, 110, YUVMatrix::BT601, false, 0, 0, 255},
        {150, 44, 21, YUVMatrix::BT601, true, 0, 255, 0},
    };
    for (const Colour &c : colours) {
        Decoded d{2, 2, {}};
        for (int k = 0; k < 3; ++k)
            d.plane[k].assign(std::size_t(d.rowBytes(k)) * std::size_t(d.rows(k)), k == 0 ? c.y : k == 1 ? c.cb : c.cr);
        std::uint8_t out[2 * (8 + kRowPadding)] = {};
        ASSERT_TRUE(yuv420ToRGBA(d.view(), out, rgbaRowBytes(2), c.matrix, c.fullRange));
        const int got[3] = {out[0], out[1], out[2]}, want[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(got[k] - want[k]), 1) << int(c.y) << " " << int(c.cb) << " " << int(c.cr) << " channel " << k;
        EXPECT_EQ(out[3], 255);
    }
}

TEST(PictureConversion, DecodedFramesRefuseEmptySizesAndMissingPlanes)
{
    const Decoded d = decoded(4, 4, false, 3);
    std::vector<std::uint8_t> out(std::size_t(rgbaRowBytes(4)) * 4, kUntouched);
    ConstYUVPlanes empty = d.view();
    empty.width = 0;
    ConstYUVPlanes missing = d.view();
    missing.data[2] = nullptr;
    ConstYUVPlanes narrow = d.view();
    narrow.rowBytes[1] = 1;
    for (const ConstYUVPlanes &planes : {empty, missing, narrow})
        EXPECT_FALSE(yuv420ToRGBA(planes, out.data(), rgbaRowBytes(4), YUVMatrix::BT709, false));
    EXPECT_FALSE(yuv420ToRGBA(d.view(), out.data(), 15, YUVMatrix::BT709, false));   // rows shorter than four pixels
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == kUntouched; }));
}

// The last column of an odd width has a chroma sample of its own, which it keeps (the scaler
// shows it grey).
TEST(PictureConversion, TheLastColumnOfAnOddWidthKeepsItsColour)
{
    for (const int width : {1, 9, 17, 33}) {
        Decoded d{width, 2, {}};
        const std::uint8_t red[3] = {63, 102, 240};   // BT.709, limited range
        for (int k = 0; k < 3; ++k)
            d.plane[k].assign(std::size_t(d.rowBytes(k)) * std::size_t(d.rows(k)), red[k]);
        std::vector<std::uint8_t> out(std::size_t(rgbaRowBytes(width)) * 2, kUntouched);
        ASSERT_TRUE(yuv420ToRGBA(d.view(), out.data(), rgbaRowBytes(width), YUVMatrix::BT709, false));
        for (int row = 0; row < 2; ++row) {
            const std::uint8_t *last = out.data() + std::size_t(row * rgbaRowBytes(width) + 4 * (width - 1));
            EXPECT_GE(last[0], 250) << width << " row " << row;
            EXPECT_LE(last[1], 5) << width << " row " << row;
            EXPECT_LE(last[2], 5) << width << " row " << row;
        }
    }
}
