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
