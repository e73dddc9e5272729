#include "ImagingTestSupport.h"

#include "Platform/Imaging/ColorConversion.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Imaging/Kernel.h"

#include <QBuffer>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

using namespace tq;
using namespace tq::test;

namespace {

void expectPixel(const Pixel &got, const Pixel &want, float tol = 1e-5f)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], want[c], tol) << "channel " << c;
}

// A gradient with a distinct value per pixel, to see where every pixel lands.
Image ramp(int w, int h)
{
    return makeImage(w, h, [](int x, int y) { return Pixel{x / 100.0f, y / 100.0f, 0, 1}; });
}

} // namespace

TEST(ImageRecipe, ExtentsOfTransformsCropsAndSpecialImages)
{
    const Image img = ramp(10, 20);
    EXPECT_EQ(img.extent(), Rect(0, 0, 10, 20));
    EXPECT_EQ(img.translated(3, -4).extent(), Rect(3, -4, 10, 20));
    EXPECT_EQ(img.transformed(AffineMatrix::scale(2, 0.5)).extent(), Rect(0, 0, 20, 10));
    EXPECT_EQ(img.cropped(Rect(5, 5, 100, 100)).extent(), Rect(5, 5, 5, 15));
    EXPECT_TRUE(img.cropped(Rect(50, 50, 1, 1)).extent().isNull());
    EXPECT_TRUE(Image::constantColor({1, 0, 0, 1}).extent().isInfinite());
    EXPECT_TRUE(Image::constantColor({1, 0, 0, 1}).translated(5, 5).extent().isInfinite());
    EXPECT_EQ(Image::constantColor({1, 0, 0, 1}).cropped(Rect(1, 2, 3, 4)).extent(), Rect(1, 2, 3, 4));
    EXPECT_TRUE(Image::empty().extent().isNull());
    EXPECT_TRUE(Image().extent().isNull());
    EXPECT_TRUE(img.clampedToExtent().extent().isInfinite());
}

TEST(ImageRecipe, PixelsLandWhereTransformsSayAndOutsideIsTransparent)
{
    const Image img = ramp(10, 10);
    expectPixel(pixelAt(img, 3, 7), {0.03f, 0.07f, 0, 1});
    expectPixel(pixelAt(img, 12, 3), {0, 0, 0, 0});
    // Integer translation is exact.
    expectPixel(pixelAt(img.translated(5, 2), 8, 9), {0.03f, 0.07f, 0, 1});
    // Scale by 2: output pixel centre (6.5, 6.5) samples (3.25, 3.25): between pixels 2 and 3.
    const Pixel s = pixelAt(img.transformed(AffineMatrix::scale(2, 2)), 6, 6);
    EXPECT_NEAR(s[0], 0.0275f, 1e-5f);
    // A 90 degree rotation about the origin: (x, y) -> (-y, x).
    expectPixel(pixelAt(img.transformed(AffineMatrix::rotation(M_PI / 2)), -8, 3), {0.03f, 0.07f, 0, 1}, 1e-4f);
    // Clamping repeats the edge pixels.
    expectPixel(pixelAt(img.clampedToExtent(), 40, -5), {0.09f, 0, 0, 1});
    // Crops with fractional edges keep pixels whose centre lies inside.
    const Image c = img.cropped(Rect(2.6, 0, 3, 10));
    expectPixel(pixelAt(c, 2, 0), {0, 0, 0, 0});
    expectPixel(pixelAt(c, 3, 0), {0.03f, 0, 0, 1});
    expectPixel(pixelAt(c, 5, 0), {0.05f, 0, 0, 1});
    expectPixel(pixelAt(c, 6, 0), {0, 0, 0, 0});
}

// Pixels drawn at twice the resolution, placed at half size, moved by whole pixels and shown
// at twice the size again come out as they were drawn: the stretches fold through the move
// into one sampling, which here is no resampling at all.
TEST(ImageRecipe, AStretchFoldsThroughAWholePixelMoveIntoALaterStretch)
{
    const Image drawn = ramp(20, 20);
    const Image shown = drawn.transformed(AffineMatrix::scale(0.5, 0.5)).translated(3, 4).transformed(AffineMatrix::scale(2, 2));
    EXPECT_EQ(shown.extent(), Rect(6, 8, 20, 20));
    for (const auto &[x, y] : {std::pair{0, 0}, {7, 13}, {19, 19}})
        expectPixel(pixelAt(shown, 6 + x, 8 + y), {x / 100.0f, y / 100.0f, 0, 1});
}

TEST(ImageRecipe, SourceOverOfPremultipliedPixels)
{
    const Image fg = solid(4, 4, {0.2f, 0.1f, 0, 0.5f});
    const Image bg = solid(8, 8, {0, 0, 0.6f, 1}, -2, -2);
    const Image out = fg.compositedOver(bg);
    EXPECT_EQ(out.extent(), Rect(-2, -2, 8, 8));
    expectPixel(pixelAt(out, 1, 1), {0.2f, 0.1f, 0.3f, 1});
    expectPixel(pixelAt(out, -1, -1), {0, 0, 0.6f, 1});
}

TEST(ImageRecipe, FusedPointChainsMatchStepByStepRendering)
{
    const Image in = ramp(300, 40);
    auto half = [](const Image &i) {
        return Kernel::applyPoint(i.extent(), {i}, [](const float *const *s, float *o, int n, int, int) {
            for (int k = 0; k < n * 4; ++k)
                o[k] = s[0][k] * 0.5f;
        });
    };
    // Two chained point kernels against the same work done through an accumulator between.
    const Image fused = half(half(in));
    ImageAccumulator acc(in.extent(), PixelFormat::RGBAf);
    EXPECT_TRUE(acc.setImage(half(in), linearContext()));
    const Image stepwise = half(acc.image());
    const Rendered a = renderLinear(fused, {0, 0, 300, 40}), b = renderLinear(stepwise, {0, 0, 300, 40});
    EXPECT_EQ(a.data, b.data);
    expectPixel(a.at(200, 20), {0.5f, 0.05f, 0, 0.25f});
}

TEST(Context, TilingAndThreadCountDoNotChangeTheResult)
{
    const Image img = ramp(700, 300).transformed(AffineMatrix::rotation(0.3)).compositedOver(Image::constantColor({0.2f, 0.4f, 0.6f, 1}));
    ContextOptions one;
    one.threadCount = 1;
    one.tileSize = 64;
    ContextOptions many;
    many.threadCount = 8;
    const Rect r(-50, -20, 640, 360);
    std::vector<unsigned char> a(640 * 360 * 4), b(a.size());
    EXPECT_TRUE(Context(one).render(img, r, a.data(), 640 * 4, PixelFormat::RGBA8));
    EXPECT_TRUE(Context(many).render(img, r, b.data(), 640 * 4, PixelFormat::RGBA8));
    EXPECT_EQ(a, b);
}

TEST(Context, TilesAreSizedForEveryThreadToHaveSeveral)
{
    struct Case {
        int width, height, maxSide, threads;
    };
    for (const Case &c : {Case{1280, 720, 256, 15}, Case{1920, 1080, 256, 15}, Case{1920, 1080, 256, 1},
                          Case{640, 360, 64, 4}, Case{100, 80, 256, 15}, Case{4000, 3000, 256, 64}}) {
        const int side = tileSideFor(c.width, c.height, c.maxSide, c.threads);
        const int tiles = ((c.width + side - 1) / side) * ((c.height + side - 1) / side);
        EXPECT_LE(side, c.maxSide) << c.width << "x" << c.height;
        EXPECT_EQ(side % 16, 0) << c.width << "x" << c.height;
        EXPECT_TRUE(tiles >= kTilesPerThread * c.threads || side == kMinTileSide) << c.width << "x" << c.height;
    }
    EXPECT_EQ(tileSideFor(1920, 1080, 256, 1), 256); // one thread keeps the large tiles
    EXPECT_EQ(tileSideFor(100, 80, 256, 15), kMinTileSide);
}

TEST(Context, OutputIsTopDownAndEncodedAsSrgb)
{
    // Bottom row red, top row blue, in y-up space.
    const Image img = makeImage(2, 2, [](int, int y) { return y == 0 ? Pixel{1, 0, 0, 1} : Pixel{0, 0, 1, 1}; });
    const QImage q = Context::shared().createQImage(img, img.extent());
    ASSERT_EQ(q.size(), QSize(2, 2));
    EXPECT_EQ(q.pixel(0, 0), qRgb(0, 0, 255)); // first row is the top
    EXPECT_EQ(q.pixel(1, 1), qRgb(255, 0, 0));
    // Linear 0.2140 is sRGB 128; premultiplied by alpha 0.5 gives 64.
    const Image grey = Image::constantLinearPremultiplied(std::array<float, 4>{0.2140f * 0.5f, 0.2140f * 0.5f, 0.2140f * 0.5f, 0.5f}.data());
    unsigned char px[4];
    EXPECT_TRUE(Context::shared().render(grey, Rect(0, 0, 1, 1), px, 4, PixelFormat::RGBA8));
    EXPECT_NEAR(px[0], 64, 1);
    EXPECT_EQ(px[3], 128);
    EXPECT_TRUE(Context::shared().render(grey, Rect(0, 0, 1, 1), px, 4, PixelFormat::ARGB8));
    EXPECT_EQ(px[0], 128);
}

TEST(Context, QImageRoundTripKeepsColours)
{
    QImage src(3, 2, QImage::Format_ARGB32);
    const QRgb colours[6] = {qRgba(255, 0, 0, 255), qRgba(0, 128, 0, 255), qRgba(10, 20, 30, 255),
                             qRgba(200, 100, 50, 128), qRgba(0, 0, 0, 0), qRgba(255, 255, 255, 255)};
    for (int i = 0; i < 6; ++i)
        src.setPixel(i % 3, i / 3, colours[i]);
    const QImage back = Context::shared().createQImage(Image::fromQImage(src), Rect(0, 0, 3, 2)).convertToFormat(QImage::Format_ARGB32);
    for (int i = 0; i < 6; ++i) {
        const QRgb a = colours[i], b = back.pixel(i % 3, i / 3);
        EXPECT_NEAR(qAlpha(a), qAlpha(b), 1);
        if (qAlpha(a) == 255) {
            EXPECT_NEAR(qRed(a), qRed(b), 1);
            EXPECT_NEAR(qGreen(a), qGreen(b), 1);
            EXPECT_NEAR(qBlue(a), qBlue(b), 1);
        }
    }
}

TEST(Accumulator, HandedOutImagesStayAsTheyWere)
{
    for (PixelFormat f : {PixelFormat::RGBAf, PixelFormat::RGBA8}) {
        ImageAccumulator acc(Rect(0, 0, 4, 4), f);
        EXPECT_TRUE(acc.setImage(solid(4, 4, {1, 0, 0, 1}), linearContext()));
        const Image first = acc.image();
        EXPECT_TRUE(acc.setImage(solid(4, 4, {0, 1, 0, 1}), linearContext()));
        expectPixel(pixelAt(first, 1, 1), {1, 0, 0, 1}, 1e-3f);
        expectPixel(pixelAt(acc.image(), 1, 1), {0, 1, 0, 1}, 1e-3f);
        // A dirty rect replaces only its part.
        EXPECT_TRUE(acc.setImage(solid(4, 4, {0, 0, 1, 1}), Rect(0, 0, 2, 4), linearContext()));
        expectPixel(pixelAt(acc.image(), 0, 0), {0, 0, 1, 1}, 1e-3f);
        expectPixel(pixelAt(acc.image(), 3, 0), {0, 1, 0, 1}, 1e-3f);
        EXPECT_EQ(acc.image().extent(), Rect(0, 0, 4, 4));
    }
}

TEST(DrawingLayer, PaintsInYUpSpace)
{
    DrawingLayer layer(Size(10, 10));
    QPainter *p = layer.beginPainting();
    ASSERT_NE(p, nullptr);
    p->fillRect(QRectF(0, 0, 10, 3), Qt::red); // the bottom three rows in y-up space
    layer.endPainting();
    const Image img = layer.image();
    EXPECT_EQ(img.extent(), Rect(0, 0, 10, 10));
    expectPixel(pixelAt(img, 5, 1), {1, 0, 0, 1}, 1e-3f);
    expectPixel(pixelAt(img, 5, 8), {0, 0, 0, 0}, 1e-3f);
    EXPECT_FALSE(DrawingLayer(Size(100000, 10)).isValid());
}

TEST(ColorConversion, TablesMatchTheTransferFunction)
{
    for (float v : {0.0f, 0.001f, 0.01f, 0.2f, 0.5f, 0.9f, 1.0f})
        EXPECT_NEAR(color::encodeFast(v), color::linearToSrgb(v), 2e-4f) << v;
    EXPECT_NEAR(color::decodeTable8(true)[128], 0.2158f, 1e-4f);
}

TEST(ImageFiles, ReadsCommonFormatsJpeg2000AndPdfPages)
{
    QTemporaryDir dir;
    QImage src(6, 4, QImage::Format_RGB32);
    src.fill(qRgb(30, 160, 90));
    const QString png = dir.filePath("a.png");
    ASSERT_TRUE(src.save(png));
    Error error;
    const QImage read = readImageFile(png, &error);
    ASSERT_FALSE(read.isNull()) << error.localizedDescription().toStdString();
    EXPECT_EQ(read.size(), QSize(6, 4));
    EXPECT_EQ(imageFromFile(png).extent(), Rect(0, 0, 6, 4));

    // JPEG 2000: lossless round trip and a lossy one close to the source.
    const QByteArray lossless = encodeJpeg2000(src, 1.0, &error);
    ASSERT_FALSE(lossless.isEmpty()) << error.localizedDescription().toStdString();
    EXPECT_TRUE(looksLikeJpeg2000(lossless));
    const QImage back = decodeJpeg2000(lossless, &error);
    ASSERT_FALSE(back.isNull()) << error.localizedDescription().toStdString();
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32).pixel(2, 2), qRgb(30, 160, 90));
    const QImage lossy = readImageData(encodeJpeg2000(src, 0.9));
    ASSERT_FALSE(lossy.isNull());
    EXPECT_NEAR(qGreen(lossy.pixel(3, 1)), 160, 6);

    // A PDF page becomes an image of the page's size in points.
    const QString pdf = dir.filePath("page.pdf");
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QSizeF(200, 100), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        painter.fillRect(QRectF(0, 0, 100, 100), Qt::black);
    }
    EXPECT_EQ(pdfPageCount(pdf), 1);
    const QImage page = readImageFile(pdf, &error);
    ASSERT_FALSE(page.isNull()) << error.localizedDescription().toStdString();
    EXPECT_NEAR(page.width(), 200, 1);
    EXPECT_NEAR(page.height(), 100, 1);
    EXPECT_TRUE(renderPdfPage(pdf, 3, 1.0, &error).isNull());
    EXPECT_FALSE(error.isNull());
}

TEST(ImageFiles, BadFilesAreClearErrors)
{
    QTemporaryDir dir;
    Error error;
    EXPECT_TRUE(readImageFile(dir.filePath("missing.png"), &error).isNull());
    EXPECT_TRUE(error.localizedDescription().contains("could not be opened")) << error.localizedDescription().toStdString();

    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("\x89PNG\r\n\x1a\n garbage that is not an image");
    junk.close();
    error = Error();
    EXPECT_TRUE(readImageFile(junk.fileName(), &error).isNull());
    EXPECT_FALSE(error.isNull());

    // A file that declares a huge size is refused before decoding.
    QImage small(64, 64, QImage::Format_RGB32);
    small.fill(Qt::white);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    small.save(&buf, "PNG");
    ImageDecodeLimits tight;
    tight.maxPixels = 1000;
    error = Error();
    EXPECT_TRUE(readImageData(png, &error, tight).isNull());
    EXPECT_TRUE(error.localizedDescription().contains("too large")) << error.localizedDescription().toStdString();

    // Truncated JPEG 2000 data.
    QImage src(32, 32, QImage::Format_RGB32);
    src.fill(Qt::blue);
    const QByteArray jp2 = encodeJpeg2000(src, 1.0);
    error = Error();
    EXPECT_TRUE(decodeJpeg2000(jp2.left(jp2.size() / 3), &error).isNull());
    EXPECT_FALSE(error.isNull());
    error = Error();
    EXPECT_TRUE(decodeJpeg2000(jp2, &error, tight).isNull());
    EXPECT_TRUE(error.localizedDescription().contains("too large"));
}

// Components of fewer than eight bits span the whole range: a two-bit grey codestream of the
// codes 0 to 3 reads as black, two even greys and white.
TEST(ImageFiles, Jpeg2000OfFewBitsSpansTheRange)
{
    const QByteArray twoBitGrey = QByteArray::fromRawData(
        "\xff\x4f\xff\x51\x00\x29\x00\x00\x00\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x01\x01\x01\xff\x52\x00"
        "\x0c\x00\x00\x00\x01\x00\x00\x04\x04\x00\x01\xff\x5c\x00\x04\x40\x10\xff\x90\x00\x0a\x00\x00\x00"
        "\x00\x00\x12\x00\x01\xff\x93\xdd\x08\x06\x69\xff\xd9",
        85);
    Error error;
    const QImage img = decodeJpeg2000(twoBitGrey, &error);
    ASSERT_FALSE(img.isNull()) << error.localizedDescription().toStdString();
    ASSERT_EQ(img.size(), QSize(4, 1));
    const int expected[4] = {0, 85, 170, 255};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(qRed(img.pixel(x, 0)), expected[x]) << "code " << x;
}

namespace {

// A PNG of a header declaring w x h (checksums correct) and no pixels.
QByteArray pngHeaderOnly(quint32 w, quint32 h)
{
    auto crc32 = [](const QByteArray &data) {
        quint32 c = 0xffffffffu;
        for (char ch : data) {
            c ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return c ^ 0xffffffffu;
    };
    auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        const QByteArray body = type + data;
        return be32(quint32(data.size())) + body + be32(crc32(body));
    };
    // An empty data chunk so that the header can be read; decoding it would need w x h pixels.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(w) + be32(h) + QByteArray("\x08\x06\x00\x00\x00", 5))
        + chunk("IDAT", {}) + chunk("IEND", {});
}

} // namespace

TEST(ImageFiles, HugeDeclaredSizesAreRefusedBeforeDecoding)
{
    // With the default limits: a header claiming 100000 x 100000 pixels, and one whose pixel
    // count alone is too large although each side is allowed.
    for (auto [w, h] : {std::pair{100000u, 100000u}, {30000u, 30000u}}) {
        Error error;
        EXPECT_TRUE(readImageData(pngHeaderOnly(w, h), &error).isNull()) << w;
        EXPECT_TRUE(error.localizedDescription().contains("too large")) << error.localizedDescription().toStdString();
        EXPECT_TRUE(imageFromData(pngHeaderOnly(w, h)).isNull());
    }
    // A PDF page at a scale that would make it huge.
    QTemporaryDir dir;
    const QString pdf = dir.filePath("page.pdf");
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QSizeF(200, 100), QPageSize::Point));
        QPainter painter(&writer);
        painter.fillRect(QRectF(0, 0, 10, 10), Qt::black);
    }
    Error error;
    EXPECT_TRUE(renderPdfPage(pdf, 0, 1000.0, &error).isNull());
    EXPECT_TRUE(error.localizedDescription().contains("too large")) << error.localizedDescription().toStdString();
    error = Error();
    EXPECT_TRUE(renderPdfPage(pdf, 0, -1.0, &error).isNull());
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(renderPdfPage(pdf, -1, 1.0).isNull());
}

TEST(Context, NeighbourhoodKernelsHaveNoTileSeams)
{
    // Blurs read margins around each tile: small tiles and one thread must give what large
    // tiles on many threads give, also where the blur spreads beyond the image.
    // A pointwise input (read a row at a time) and a warped one (read as a region).
    const Image flat = ramp(300, 200).compositedOver(solid(300, 200, {0, 0, 0.5f, 1}));
    const Image turned = flat.transformed(AffineMatrix::rotation(0.2));
    for (const Image &src : {flat, turned})
    for (const char *name : {"CIGaussianBlur", "CIBoxBlur", "CIDiscBlur"}) {
        const FilterPtr f = Filter::filterWithNameAndDefaults(name);
        ASSERT_TRUE(f->setValue("inputImage", QVariant::fromValue(src)));
        ASSERT_TRUE(f->setValue("inputRadius", 7.0));
        const Image out = f->outputImage();
        ContextOptions small, large;
        // Many threads on small tiles, one on large ones (a render shrinks tiles for more threads).
        small.threadCount = 8;
        small.tileSize = 48;
        large.threadCount = 1;
        large.tileSize = 512;
        small.outputColorSpace = large.outputColorSpace = QColorSpace(QColorSpace::SRgbLinear);
        const PixelRect r{-20, -15, 340, 230};
        const Rendered a = renderLinear(out, r, Context(small)), b = renderLinear(out, r, Context(large));
        float worst = 0;
        for (std::size_t i = 0; i < a.data.size(); ++i)
            worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
        EXPECT_LT(worst, 1e-4f) << name; // rounding only: a seam would be off by far more
    }
}

namespace {

// A solid square that counts the pixels it is asked to render.
class CountingNode final : public ImageNode {
public:
    CountingNode(const Rect &extent, Pixel colour) : ImageNode(extent), myColour(colour) {}
    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &) const override
    {
        rendered += std::int64_t(r.w) * r.h;
        for (int y = r.y; y < r.maxY(); ++y)
            for (int x = r.x; x < r.maxX(); ++x)
                std::copy(myColour.begin(), myColour.end(), dst.at(x, y));
    }
    mutable std::atomic<std::int64_t> rendered{0}; // counted from the render threads
    Pixel myColour;
};

} // namespace

TEST(ImageRecipe, SourceOverRendersTheForegroundOnlyWhereItLies)
{
    auto fg = std::make_shared<CountingNode>(Rect(10, 20, 30, 5), Pixel{0.25f, 0, 0, 0.5f});
    auto bg = std::make_shared<CountingNode>(Rect(0, 0, 200, 100), Pixel{0, 0, 0.5f, 1});
    const Image out = Image(fg).compositedOver(Image(bg));
    const Rendered r = renderLinear(out, {0, 0, 200, 100});
    EXPECT_EQ(fg->rendered.load(), 30 * 5);
    EXPECT_EQ(bg->rendered.load(), 200 * 100);
    expectPixel(r.at(15, 22), {0.25f, 0, 0.25f, 1});
    expectPixel(r.at(5, 5), {0, 0, 0.5f, 1});
    expectPixel(r.at(45, 22), {0, 0, 0.5f, 1});
}

TEST(ImageRecipe, SourceOverRendersTheBackgroundOnlyUnderWhatIsNotOpaque)
{
    // A foreground over the whole frame, opaque but for a band of rows (or none), over a
    // background that counts what it renders and over a bitmap (read a row at a time).
    ContextOptions options;
    options.threadCount = 2;
    options.tileSize = 32;
    options.outputColorSpace = QColorSpace(QColorSpace::SRgbLinear);
    const Context context(options);
    for (const bool band : {false, true}) {
        const Image fg = makeImage(200, 100, [band](int, int y) {
            return band && y >= 40 && y < 45 ? Pixel{0.25f, 0, 0, 0.5f} : Pixel{0.5f, 0.25f, 0, 1};
        });
        auto counting = std::make_shared<CountingNode>(Rect(0, 0, 200, 100), Pixel{0, 0, 0.5f, 1});
        for (const Image &bg : {Image(counting), solid(200, 100, {0, 0, 0.5f, 1})}) {
            const Rendered r = renderLinear(fg.compositedOver(bg), {0, 0, 200, 100}, context);
            expectPixel(r.at(10, 10), {0.5f, 0.25f, 0, 1});
            expectPixel(r.at(150, 42), band ? Pixel{0.25f, 0, 0.25f, 1} : Pixel{0.5f, 0.25f, 0, 1});
        }
        // Only the tiles the band crosses render the background.
        if (band)
            EXPECT_LE(counting->rendered.load(), 200 * 64);
        else
            EXPECT_EQ(counting->rendered.load(), 0);
    }
}

TEST(ImageRecipe, RecipesThatRenderTheSamePixelsAreRecognised)
{
    const Image bitmap = solid(8, 8, {0.1f, 0.2f, 0.3f, 1});
    const Image other = solid(8, 8, {0.1f, 0.2f, 0.3f, 1}); // equal pixels, other memory
    const Image colour = Image::constantColor({1, 0, 0, 1});
    auto chain = [&](const Image &b, double angle) {
        return b.transformed(AffineMatrix::rotation(angle)).translated(3, 4).cropped(Rect(0, 0, 5, 5)).compositedOver(colour);
    };
    struct Case {
        const char *what;
        Image a, b;
        bool same;
    } cases[] = {
        {"one image", bitmap, bitmap, true},
        {"two null images", Image(), Image(), true},
        {"null and not", Image(), bitmap, false},
        {"one chain built twice", chain(bitmap, 0.3), chain(bitmap, 0.3), true},
        {"another angle", chain(bitmap, 0.3), chain(bitmap, 0.31), false},
        {"other memory", chain(bitmap, 0.3), chain(other, 0.3), false},
        {"colours", Image::constantColor({1, 0, 0, 1}), colour, true},
        {"another colour", Image::constantColor({1, 0, 0, 0.5f}), colour, false},
        {"empty and cropped empty", Image::empty(), Image::empty().cropped(Rect(0, 0, 1, 1)), false},
        {"clamped", bitmap.clampedToExtent(), bitmap.clampedToExtent(), true},
        {"clamped and not", bitmap.clampedToExtent(), bitmap, false},
        {"a kernel only as itself", Kernel::applyPoint(bitmap.extent(), {bitmap}, nullptr),
         Kernel::applyPoint(bitmap.extent(), {bitmap}, nullptr), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.a.rendersSameAs(c.b), c.same) << c.what;
        EXPECT_EQ(c.b.rendersSameAs(c.a), c.same) << c.what << " (turned round)";
    }
}

TEST(Accumulator, PremultipliedCopyMatchesARenderOfItsImage)
{
    // Straight 8-bit content of every kind of alpha, copied without the working space.
    const Image content = makeImage(40, 30, [](int x, int y) {
        const float a = (x % 5) / 4.0f;
        return Pixel{0.8f * a, (y / 30.0f) * a, 0.3f * a, a};
    });
    ImageAccumulator acc(Rect(0, 0, 40, 30), PixelFormat::RGBA8);
    ASSERT_TRUE(acc.setImage(content, linearContext()));
    QImage copied(40, 30, QImage::Format_RGBA8888_Premultiplied);
    copied.fill(Qt::transparent);
    ASSERT_TRUE(acc.copyPremultipliedInto(copied, Rect(0, 0, 40, 30)));
    QImage rendered(40, 30, QImage::Format_RGBA8888_Premultiplied);
    ASSERT_TRUE(Context::shared().render(acc.image(), Rect(0, 0, 40, 30), rendered.bits(), rendered.bytesPerLine(), PixelFormat::RGBA8));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(copied.constScanLine(y)[x * 4 + c], rendered.constScanLine(y)[x * 4 + c], 1) << x << "," << y << " channel " << c;

    // Only the asked rect is written; another size or format is refused.
    QImage part(40, 30, QImage::Format_RGBA8888_Premultiplied);
    part.fill(Qt::transparent);
    ASSERT_TRUE(acc.copyPremultipliedInto(part, Rect(0, 0, 5, 30)));
    EXPECT_EQ(qAlpha(part.pixel(20, 10)), 0);
    EXPECT_EQ(part.constScanLine(10)[4 * 4 + 3], 255);
    QImage small(10, 10, QImage::Format_RGBA8888_Premultiplied);
    EXPECT_FALSE(acc.copyPremultipliedInto(small, Rect(0, 0, 10, 10)));
    ImageAccumulator floats(Rect(0, 0, 40, 30), PixelFormat::RGBAf);
    EXPECT_FALSE(floats.copyPremultipliedInto(copied, Rect(0, 0, 40, 30)));
}

TEST(ImageRecipe, AStretchFollowedByATransformIsSampledOnce)
{
    // A picture stretched along its axes and transformed again is sampled through both matrices
    // at once: where they undo each other the pixels come back exact, not blurred twice, and the
    // extent is the one the two steps give.
    // Values that no straight line through their neighbours reproduces, so that any second
    // resampling shows.
    auto value = [](int x, int y) { return float((x * 37 + y * 11) % 17) / 17; };
    const Image img = makeImage(12, 8, [&](int x, int y) { return Pixel{value(x, y), value(y, x), 0, 1}; });
    struct Case {
        const char *name;
        AffineMatrix stretch, then;
        int x, y;   // a pixel of the result
        Pixel want; // what it shows
    };
    const Case cases[] = {
        {"shrunk and grown back", AffineMatrix::scale(0.4, 0.5), AffineMatrix::scale(2.5, 2), 5, 3, {value(5, 3), value(3, 5), 0, 1}},
        {"grown, shrunk and moved", AffineMatrix::scale(3, 3), AffineMatrix::scale(1.0 / 3, 1.0 / 3).concat(AffineMatrix::translation(4, 2)),
         9, 6, {value(5, 4), value(4, 5), 0, 1}},
        {"grown then turned a quarter", AffineMatrix::scale(2, 2), AffineMatrix::scale(0.5, 0.5).concat(AffineMatrix::rotation(M_PI / 2)),
         -4, 7, {value(7, 3), value(3, 7), 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Image twice = img.transformed(c.stretch).transformed(c.then);
        expectPixel(pixelAt(twice, c.x, c.y), c.want, 1e-4f);
        const Rect steps = c.then.mapRect(c.stretch.mapRect(img.extent()));
        EXPECT_NEAR(twice.extent().minX(), steps.minX(), 1e-9);
        EXPECT_NEAR(twice.extent().minY(), steps.minY(), 1e-9);
        EXPECT_NEAR(twice.extent().width(), steps.width(), 1e-9);
        EXPECT_NEAR(twice.extent().height(), steps.height(), 1e-9);
    }
}
