// Conversions between engine images, QImages, bundle resources and file thumbnails.
#include "ImagingTestSupport.h"

#include "Platform/Imaging/ImageAdditions.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace tq;
using namespace tq::test;

namespace {

// sRGB encoding of a linear value as an 8-bit sample, from the transfer function's definition.
int srgb8(float linear)
{
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(double(linear), 1 / 2.4) - 0.055;
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// Bytes R, G, B, A of a pixel of an RGBA8888(_Premultiplied) image, row `row` from the top.
std::array<int, 4> bytesAt(const QImage &image, int x, int row)
{
    const uchar *p = image.constScanLine(row) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace

TEST(ImageAdditions, BitmapOfARecipeDrawsItsExtentIntoTheWholeBitmap)
{
    EXPECT_TRUE(bitmapWithCIImage(Image(), Size(10, 10)).isNull());
    const Image pixel = makeImage(4, 2, [](int x, int y) { return Pixel{x * 0.25f, y * 0.5f, 0, 1}; }, 30, 40);
    EXPECT_TRUE(bitmapWithCIImage(pixel, Size(0, 10)).isNull());
    EXPECT_TRUE(bitmapWithCIImage(pixel, Size(1e6, 10)).isNull());

    // A finite extent at (30, 40) of 4 x 2 lands in the whole 8 x 4.7 bitmap (8 x 4 pixels).
    const QImage b = bitmapWithCIImage(pixel, Size(8.9, 4.7));
    ASSERT_EQ(b.size(), QSize(8, 4));
    EXPECT_EQ(b.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(b.colorSpace(), QColorSpace(QColorSpace::SRgb));
    // The top-left bitmap pixel shows the extent's top-left pixel (x 0, y 1); the bottom-right
    // one its bottom-right pixel (x 3, y 0): corners of a 2x enlargement are the corner pixels.
    EXPECT_EQ(bytesAt(b, 0, 0), (std::array<int, 4>{0, srgb8(0.5f), 0, 255}));
    EXPECT_EQ(bytesAt(b, 7, 3), (std::array<int, 4>{srgb8(0.75f), 0, 0, 255}));

    // An infinite image gives its rectangle (0, 0, size): (100, 50) draws (0, 0, 100, 50).
    const Image ramp = makeImage(200, 100, [](int x, int y) { return Pixel{x / 200.0f, y / 100.0f, 0, 1}; }).clampedToExtent();
    const QImage inf = bitmapWithCIImage(ramp, Size(100, 50));
    ASSERT_EQ(inf.size(), QSize(100, 50));
    for (auto [x, y] : {std::pair{0, 0}, {30, 20}, {99, 49}}) {
        const auto got = bytesAt(inf, x, 49 - y);
        EXPECT_EQ(got, (std::array<int, 4>{srgb8(x / 200.0f), srgb8(y / 100.0f), 0, 255})) << x << ", " << y;
    }
    // Translucent pixels stay translucent: the bitmap starts transparent.
    const QImage half = bitmapWithCIImage(solid(2, 2, {0.25f, 0, 0, 0.5f}), Size(2, 2));
    EXPECT_EQ(bytesAt(half, 1, 1), (std::array<int, 4>{int(std::lround(srgb8(0.5f) * 0.5)), 0, 0, 128}));

    // Through a given context: a linear output space keeps the values as they are.
    ContextOptions o;
    o.outputColorSpace = QColorSpace(QColorSpace::SRgbLinear);
    const Context linear(o);
    EXPECT_EQ(bytesAt(bitmapWithCIImage(solid(2, 2, {0.5f, 0.5f, 0.5f, 1}), Size(2, 2), &linear), 0, 0), (std::array<int, 4>{128, 128, 128, 255}));
}

TEST(ImageAdditions, RecipeImagesKeepTheirRecipeWhenResized)
{
    const Image img = solid(10, 10, {0, 0.5f, 0, 1}, 5, 5);
    RecipeImage r = imageWithCIImage(img, Size(10, 10));
    EXPECT_TRUE(r.ciImage().isSameRecipe(img));
    EXPECT_EQ(r.size(), Size(10, 10));
    r.setSize(Size(40, 20));
    EXPECT_TRUE(r.ciImage().isSameRecipe(img));
    const QImage drawn = r.toQImage();
    EXPECT_EQ(drawn.size(), QSize(40, 20));
    EXPECT_EQ(drawn.pixel(39, 0), qRgb(0, srgb8(0.5f), 0));
    EXPECT_EQ(r.toQImage(Size(3, 3)).size(), QSize(3, 3));
    EXPECT_EQ(TQCreateCGImage(r).size(), QSize(40, 20));
    EXPECT_TRUE(TQCreateCGImage(RecipeImage()).isNull());
}

TEST(ImageAdditions, NewBitmapsOfAQImageAtASizeAndLayout)
{
    QImage src(2, 1, QImage::Format_ARGB32);
    src.setPixel(0, 0, qRgba(255, 0, 0, 255));
    src.setPixel(1, 0, qRgba(0, 0, 255, 128));
    src.setColorSpace(QColorSpace(QColorSpace::SRgb));

    const QImage same = TQCreateCGImage(src);
    ASSERT_EQ(same.size(), QSize(2, 1));
    EXPECT_EQ(same.format(), QImage::Format_RGBA8888_Premultiplied);
    // Copy compositing: the translucent pixel keeps its own alpha.
    EXPECT_EQ(same.pixelColor(0, 0), QColor(255, 0, 0, 255));
    EXPECT_EQ(same.pixelColor(1, 0).alpha(), 128);
    EXPECT_EQ(same.pixelColor(1, 0).blue(), 255);

    struct Layout {
        int bits;
        BitmapAlphaInfo info;
        QImage::Format format;
    };
    const Layout layouts[] = {
        {8, BitmapAlphaInfo::PremultipliedFirst, QImage::Format_ARGB32_Premultiplied},
        {8, BitmapAlphaInfo::Last, QImage::Format_RGBA8888},
        {8, BitmapAlphaInfo::NoneSkipLast, QImage::Format_RGBX8888},
        {16, BitmapAlphaInfo::PremultipliedLast, QImage::Format_RGBA64_Premultiplied},
        {32, BitmapAlphaInfo::PremultipliedLast, QImage::Format_RGBA32FPx4_Premultiplied},
        {32, BitmapAlphaInfo::NoneSkipFirst, QImage::Format_RGBX32FPx4},
    };
    QImage opaque = src.copy();
    opaque.setPixel(1, 0, qRgb(0, 0, 255));
    for (const Layout &l : layouts) {
        // Drawn whole into 6.8 x 3.2: 6 x 3 pixels, the left edge red, the right edge blue.
        const QImage out = TQCreateCGImageWithSize(opaque, Size(6.8, 3.2), l.bits, QColorSpace(QColorSpace::SRgb), l.info);
        ASSERT_EQ(out.size(), QSize(6, 3)) << l.bits;
        EXPECT_EQ(out.format(), l.format);
        EXPECT_EQ(out.pixelColor(0, 1).rgb(), qRgb(255, 0, 0));
        EXPECT_EQ(out.pixelColor(5, 1).blue(), 255);
        EXPECT_EQ(out.pixelColor(5, 1).red(), 0);
    }
    EXPECT_TRUE(TQCreateCGImageWithSize(src, Size(4, 4), 12, QColorSpace(QColorSpace::SRgb), BitmapAlphaInfo::Last).isNull());
    EXPECT_TRUE(TQCreateCGImageWithSize(src, Size(0.5, 4), 8, QColorSpace(QColorSpace::SRgb), BitmapAlphaInfo::Last).isNull());
    EXPECT_TRUE(TQCreateCGImageWithSize(QImage(), Size(4, 4), 8, QColorSpace(QColorSpace::SRgb), BitmapAlphaInfo::Last).isNull());

    // Into another colour space: the pixels are converted, not just tagged.
    const QImage p3 = TQCreateCGImageWithSize(src, Size(2, 1), 8, QColorSpace(QColorSpace::DisplayP3), BitmapAlphaInfo::Last);
    EXPECT_EQ(p3.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    EXPECT_LT(p3.pixelColor(0, 0).red(), 255);
    EXPECT_GT(p3.pixelColor(0, 0).green(), 20);
    QImage untagged = src.copy();
    untagged.setColorSpace(QColorSpace());
    EXPECT_EQ(TQCreateCGImageWithSize(untagged, Size(2, 1), 8, QColorSpace(QColorSpace::DisplayP3), BitmapAlphaInfo::Last).pixelColor(0, 0),
              p3.pixelColor(0, 0));
}

TEST(ImageAdditions, ImageResourcesOfTheBundle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("Resources"));
    QImage music(8, 6, QImage::Format_RGB32);
    music.fill(qRgb(10, 200, 30));
    ASSERT_TRUE(music.save(dir.filePath("Resources/music.png")));
    QFile broken(dir.filePath("Resources/broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an image at all");
    broken.close();
    ASSERT_TRUE(QImage(3, 3, QImage::Format_RGB32).save(dir.filePath("outside.png")));
    const Bundle bundle(dir.path(), "org.scenira.test");

    for (const char *name : {"music", "music.png"}) {
        const QImage image = CreateCGImageForImageResource(name, bundle);
        ASSERT_EQ(image.size(), QSize(8, 6)) << name;
        EXPECT_EQ(image.pixel(4, 3), qRgb(10, 200, 30));
    }
    EXPECT_TRUE(CreateCGImageForImageResource("missing", bundle).isNull());
    EXPECT_TRUE(CreateCGImageForImageResource("broken", bundle).isNull());
    EXPECT_TRUE(CreateCGImageForImageResource("../outside", bundle).isNull());
    EXPECT_TRUE(CreateCGImageForImageResource("", bundle).isNull());
}

TEST(ImageAdditions, ThumbnailsFromTheCacheOurReadersOrTheFileIcon)
{
    QTemporaryDir dir;
    const QString cache = dir.filePath("thumbnails");
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(qRgb(200, 0, 0));
    const QString path = dir.filePath("wide.png");
    ASSERT_TRUE(wide.save(path));
    const QUrl url = QUrl::fromLocalFile(path);

    // Our own reader, scaled to fit and keeping the aspect ratio.
    const QImage t = thumbnailImageOfURL(url, Size(100, 100), false, cache);
    ASSERT_EQ(t.size(), QSize(100, 50));
    EXPECT_EQ(t.pixel(50, 25), qRgb(200, 0, 0));
    // Never enlarged beyond the file's own image.
    EXPECT_EQ(thumbnailImageOfURL(url, Size(1000, 1000), false, cache).size(), QSize(400, 200));
    // With the icon decor: the same size, a mat around the picture.
    const QImage decor = thumbnailImageOfURL(url, Size(100, 100), true, cache);
    ASSERT_EQ(decor.size(), QSize(100, 50));
    EXPECT_EQ(decor.pixel(50, 25), qRgb(200, 0, 0));
    EXPECT_EQ(qRed(decor.pixel(2, 2)), 255); // the white mat
    EXPECT_EQ(qGreen(decor.pixel(2, 2)), 255);

    // A thumbnail the desktop made wins while it matches the file's URI and modification time.
    auto writeCached = [&](qint64 mtime) {
        QImage cached(128, 64, QImage::Format_RGB32);
        cached.fill(qRgb(0, 180, 0));
        cached.setText("Thumb::URI", QString::fromLatin1(url.toEncoded()));
        cached.setText("Thumb::MTime", QString::number(mtime));
        QDir().mkpath(cache + "/normal");
        const QString name = QString::fromLatin1(QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Md5).toHex());
        ASSERT_TRUE(cached.save(cache + "/normal/" + name + ".png"));
    };
    const qint64 mtime = QFileInfo(path).lastModified().toSecsSinceEpoch();
    writeCached(mtime);
    EXPECT_EQ(thumbnailImageOfURL(url, Size(100, 100), false, cache).pixel(50, 25), qRgb(0, 180, 0));
    writeCached(mtime - 100); // stale: the file changed since
    EXPECT_EQ(thumbnailImageOfURL(url, Size(100, 100), false, cache).pixel(50, 25), qRgb(200, 0, 0));

    // A file no reader understands: the icon for its type, square at the size asked.
    QFile text(dir.filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello");
    text.close();
    const QImage icon = thumbnailImageOfURL(QUrl::fromLocalFile(text.fileName()), Size(64, 64), false, cache);
    ASSERT_FALSE(icon.isNull());
    EXPECT_LE(icon.width(), 64);
    EXPECT_TRUE(thumbnailImageOfURL(QUrl("https://example.org/a.png"), Size(64, 64), false, cache).isNull());
}
