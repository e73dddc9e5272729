// Sizes a document may ask for and failures inside a render: every one ends in a refusal or an
// error the caller sees, never a crash, a huge allocation or pixels left unwritten.
#include "ImagingTestSupport.h"

#include "Platform/Imaging/ImagingError.h"

#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

using namespace tq;
using namespace tq::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sizes no surface may have: not finite, not positive, beyond int, beyond the budget (each side
// allowed, the area not), beyond the side limit.
const Size kRefusedSizes[] = {
    {1e20, 1e20}, {kNaN, 10}, {10, kInf}, {-kInf, 10}, {0, 10}, {10000, 10000}, {100000, 10},
};

// An opaque grey image whose tiles throw where they cover the pixel (200, 100).
class FailingNode final : public ImageNode {
public:
    FailingNode() : ImageNode(Rect(0, 0, 512, 256)) {}
    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &) const override
    {
        if (r.x <= 200 && 200 < r.maxX() && r.y <= 100 && 100 < r.maxY())
            throw std::runtime_error("the kernel ran out of road");
        for (int y = r.y; y < r.maxY(); ++y)
            for (int i = 0; i < r.w * 4; ++i)
                dst.row(y)[i] = 0.5f;
    }
};

const Context &smallTilesOnManyThreads()
{
    static const Context c([] {
        ContextOptions o;
        o.tileSize = 32;
        o.threadCount = 4;
        return o;
    }());
    return c;
}

void expectRenderError(const Error &error)
{
    EXPECT_EQ(error.domain(), kImagingErrorDomain);
    EXPECT_EQ(error.code(), kImagingRenderError);
    EXPECT_TRUE(error.localizedDescription().contains("ran out of road")) << error.localizedDescription().toStdString();
}

} // namespace

TEST(SurfaceBudget, DrawingLayersOfUnusableSizesAreRefusedWithAnError)
{
    for (const Size &size : kRefusedSizes) {
        const DrawingLayer layer(size);
        EXPECT_FALSE(layer.isValid()) << size.width << " x " << size.height;
        EXPECT_EQ(layer.error().code(), kImagingTooLargeError) << size.width << " x " << size.height;
        EXPECT_TRUE(layer.image().extent().isNull());
    }
    EXPECT_FALSE(DrawingLayer(Size(-5, 10)).isValid());
    // A layer under the budget is whole pixels of the size asked.
    const DrawingLayer fits(Size(300.7, 20.2));
    EXPECT_TRUE(fits.isValid());
    EXPECT_TRUE(fits.error().isNull());
    EXPECT_EQ(fits.size(), Size(300, 20));
}

TEST(SurfaceBudget, AccumulatorsAndQImagesOfUnusableSizesAreRefused)
{
    const Image red = Image::constantColor({1, 0, 0, 1});
    for (const Size &size : kRefusedSizes) {
        for (PixelFormat format : {PixelFormat::RGBA8, PixelFormat::RGBAf}) {
            ImageAccumulator accumulator(Rect(0, 0, size.width, size.height), format);
            EXPECT_FALSE(accumulator.isValid()) << size.width << " x " << size.height;
            Error error;
            EXPECT_FALSE(accumulator.setImage(red, Context::shared(), &error));
            EXPECT_EQ(error.code(), kImagingTooLargeError);
            EXPECT_TRUE(accumulator.image().extent().isNull());
        }
        Error error;
        EXPECT_TRUE(Context::shared().createQImage(red, Rect(0, 0, size.width, size.height), QImage::Format_ARGB32_Premultiplied, &error).isNull());
        if (size.width > 0 && size.height > 0) { // an empty request is no error, just no image
            EXPECT_EQ(error.code(), kImagingTooLargeError) << size.width << " x " << size.height;
        }
    }
    // Float pixels are four times the bytes: a size 8-bit surfaces may have is too large for them.
    EXPECT_TRUE(ImageAccumulator(Rect(0, 0, 4100, 4100), PixelFormat::RGBA8).isValid());
    EXPECT_FALSE(ImageAccumulator(Rect(0, 0, 4100, 4100), PixelFormat::RGBAf).isValid());
    EXPECT_FALSE(ImageAccumulator(Rect::infinite(), PixelFormat::RGBA8).isValid());
}

TEST(RenderFailure, AFailedTileFailsTheWholeRenderAndLeavesNoStalePixels)
{
    const Image failing(std::make_shared<FailingNode>());
    const Context &context = smallTilesOnManyThreads();
    for (PixelFormat format : {PixelFormat::RGBA8, PixelFormat::BGRA8, PixelFormat::RGBAf}) {
        const int bpp = bytesPerPixel(format);
        std::vector<unsigned char> memory(std::size_t(512) * 256 * bpp, 0xab);
        Error error;
        EXPECT_FALSE(context.render(failing, Rect(0, 0, 512, 256), memory.data(), 512 * bpp, format, &error));
        expectRenderError(error);
        EXPECT_EQ(std::count(memory.begin(), memory.end(), 0), std::ptrdiff_t(memory.size())) << "format " << int(format);
    }
    Error error;
    EXPECT_TRUE(context.createQImage(failing, Rect(0, 0, 512, 256), QImage::Format_ARGB32_Premultiplied, &error).isNull());
    expectRenderError(error);

    // An accumulator keeps what it held outside the rect it failed to render, and is cleared in it.
    for (PixelFormat format : {PixelFormat::RGBA8, PixelFormat::RGBAf}) {
        ImageAccumulator accumulator(Rect(0, 0, 512, 256), format);
        ASSERT_TRUE(accumulator.setImage(Image::constantColor({0, 0, 1, 1}), context));
        Error failed;
        EXPECT_FALSE(accumulator.setImage(failing, Rect(128, 64, 256, 128), context, &failed));
        expectRenderError(failed);
        const Image held = accumulator.image();
        EXPECT_NEAR(pixelAt(held, 10, 10)[2], 1.0f, 1e-3f);
        EXPECT_NEAR(pixelAt(held, 300, 150)[3], 0.0f, 1e-6f);
    }
    // The same context renders a sound image afterwards.
    std::vector<unsigned char> px(4, 0);
    EXPECT_TRUE(context.render(Image::constantColor({1, 1, 1, 1}), Rect(0, 0, 1, 1), px.data(), 4, PixelFormat::RGBA8));
    EXPECT_EQ(px[3], 255);
}

TEST(RenderFailure, ParallelForRethrowsTheFirstFailureAfterTheRunningTasksEnd)
{
    std::atomic<int> ran{0};
    EXPECT_THROW(parallelFor(64, 4,
                             [&](int i) {
                                 ++ran;
                                 if (i == 3)
                                     throw std::runtime_error("task 3");
                             }),
                 std::runtime_error);
    EXPECT_GE(ran.load(), 1);
    EXPECT_LE(ran.load(), 64);
    // The pool still works.
    std::atomic<int> sum{0};
    parallelFor(100, 4, [&](int i) { sum += i; });
    EXPECT_EQ(sum.load(), 4950);
}
