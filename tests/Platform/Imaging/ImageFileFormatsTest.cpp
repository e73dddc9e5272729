// TIFF and GIF through the image layer, the density files state in their headers, and the one
// PDF renderer's budget. Fixtures are made here: small images written by our writers or by Qt,
// and headers built byte by byte where a writer could not make the case.
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Imaging/ImagingError.h"
#include "support/Fifo.h"
#include "support/LoadedLibraries.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// Four opaque colours and, when asked, a transparent pixel at (1, 1).
QImage fourColours(bool withTransparency)
{
    QImage image(5, 3, withTransparency ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QRgb colours[4] = {qRgb(200, 30, 10), qRgb(10, 180, 40), qRgb(20, 40, 220), qRgb(250, 250, 250)};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, colours[(x + y) % 4]);
    if (withTransparency)
        image.setPixel(1, 1, qRgba(0, 0, 0, 0));
    return image;
}

// A smooth image of far more than 256 colours.
QImage gradient()
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, 128 + (x - y)));
    return image;
}

// How far b's pixels lie from a's: the largest difference of any channel (colours of opaque
// pixels only: those of transparent ones mean nothing) and the mean of the colour channels.
struct Difference {
    int largest = 0;
    double mean = 0;
};
Difference differenceOf(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    Difference d;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            const int colour[3] = {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))};
            d.mean += colour[0] + colour[1] + colour[2];
            d.largest = std::max(d.largest, std::abs(qAlpha(p) - qAlpha(q)));
            if (qAlpha(p) == 255)
                d.largest = std::max({d.largest, colour[0], colour[1], colour[2]});
        }
    d.mean /= 3.0 * x.width() * x.height();
    return d;
}
int largestDifference(const QImage &a, const QImage &b) { return differenceOf(a, b).largest; }
double meanDifference(const QImage &a, const QImage &b) { return differenceOf(a, b).mean; }

// A little-endian TIFF of one grey strip whose first directory says what the caller gives.
struct TiffEntry {
    quint16 tag, type;
    quint32 count, value; // the value itself, or an offset into the file
};
QByteArray tinyTiff(quint32 width, quint32 height, std::vector<TiffEntry> more = {})
{
    const quint32 pixels = 4 * 2;
    std::vector<TiffEntry> entries = {
        {256, 4, 1, width},  {257, 4, 1, height}, {258, 3, 1, 8},      {259, 3, 1, 1},
        {262, 3, 1, 1},      {273, 4, 1, 8},      {277, 3, 1, 1},      {278, 4, 1, height},
        {279, 4, 1, pixels},
    };
    entries.insert(entries.end(), more.begin(), more.end());
    std::sort(entries.begin(), entries.end(), [](const TiffEntry &a, const TiffEntry &b) { return a.tag < b.tag; });
    QByteArray out("II*\0", 4);
    auto u16 = [&](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { u16(quint16(v & 0xffff)); u16(quint16(v >> 16)); };
    u32(8 + pixels);
    out.append(QByteArray(int(pixels), char(0x80)));
    u16(quint16(entries.size()));
    for (const TiffEntry &e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        u32(e.value);
    }
    u32(0);
    return out;
}

// Appends a rational to a TIFF and answers its offset.
quint32 appendRational(QByteArray &tiff, quint32 numerator, quint32 denominator)
{
    const quint32 at = quint32(tiff.size());
    char bytes[8];
    qToLittleEndian(numerator, bytes);
    qToLittleEndian(denominator, bytes + 4);
    tiff.append(bytes, 8);
    return at;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A JPEG of Qt's whose JFIF segment is taken out and an EXIF block stating 180 x 90 dpi put in.
QByteArray jpegWithExifOnly()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    EXPECT_EQ(quint8(jpeg[3]), 0xe0); // Qt writes JFIF first
    const int jfifLength = (quint8(jpeg[4]) << 8) | quint8(jpeg[5]);
    const QByteArray rest = jpeg.mid(4 + jfifLength);
    // A big-endian TIFF structure: one directory of three entries, then the two rationals.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    auto be16 = [&](quint16 v) { tiff.append(char(v >> 8)).append(char(v & 0xff)); };
    auto be32 = [&](quint32 v) { be16(quint16(v >> 16)); be16(quint16(v & 0xffff)); };
    be16(3);
    be16(282), be16(5), be32(1), be32(8 + 2 + 36 + 4);
    be16(283), be16(5), be32(1), be32(8 + 2 + 36 + 4 + 8);
    be16(296), be16(3), be32(1), be32(quint32(2) << 16);
    be32(0);
    be32(180), be32(1), be32(90), be32(1);
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    segment.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xff)).append(body);
    return jpeg.left(2) + segment + rest;
}

QString writePdf(const QString &path, QSizeF points)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    painter.fillRect(QRectF(0, 0, 50, 50), Qt::black);
    return path;
}

} // namespace

TEST(TiffFiles, EveryCompressionRoundTripsWithAndWithoutAlpha)
{
    struct Case {
        TiffCompression compression;
        bool alpha;
        int tolerance;
    };
    const Case cases[] = {
        {TiffCompression::None, false, 0},     {TiffCompression::None, true, 0},   {TiffCompression::LZW, false, 0},
        {TiffCompression::LZW, true, 0},       {TiffCompression::PackBits, false, 0}, {TiffCompression::PackBits, true, 0},
        {TiffCompression::JPEG, false, 40},    {TiffCompression::JPEG, true, 40},
    };
    for (const Case &c : cases) {
        const QImage source = c.tolerance ? gradient() : fourColours(c.alpha);
        const QImage withAlpha = c.alpha && c.tolerance ? source.convertToFormat(QImage::Format_ARGB32) : source;
        ImageWriteOptions options;
        options.tiffCompression = c.compression;
        Error error;
        const QByteArray tiff = encodeTiff(withAlpha, options, &error);
        ASSERT_FALSE(tiff.isEmpty()) << int(c.compression) << ": " << error.localizedDescription().toStdString();
        EXPECT_TRUE(looksLikeTiff(tiff));
        const QImage back = readImageData(tiff, &error);
        ASSERT_FALSE(back.isNull()) << int(c.compression) << ": " << error.localizedDescription().toStdString();
        ASSERT_EQ(back.size(), source.size());
        EXPECT_EQ(back.hasAlphaChannel(), c.alpha) << int(c.compression);
        EXPECT_LE(largestDifference(back, withAlpha), c.tolerance) << int(c.compression) << " alpha " << c.alpha;
    }
    // The smooth image's JPEG is much smaller than the uncompressed one.
    ImageWriteOptions none, jpeg;
    none.tiffCompression = TiffCompression::None;
    jpeg.tiffCompression = TiffCompression::JPEG;
    EXPECT_LT(encodeTiff(gradient(), jpeg).size() * 2, encodeTiff(gradient(), none).size());
}

TEST(TiffFiles, FilesAreWrittenAndReadByTypeAndBadOnesNameTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("frame.tiff");
    ImageWriteOptions options;
    options.density = ImageDensity{144, 144, true};
    Error error;
    ASSERT_TRUE(writeImageFile(fourColours(false), path, kBitmapFileTypeTIFF, options, &error)) << error.localizedDescription().toStdString();
    const QImage read = readImageFile(path, &error);
    ASSERT_FALSE(read.isNull()) << error.localizedDescription().toStdString();
    EXPECT_EQ(largestDifference(read, fourColours(false)), 0);
    EXPECT_NEAR(imageDensityOfFile(path).x, 144, 1e-3);

    // Truncated, and declaring a size beyond the limits: errors that name the file, no decode.
    QFile whole(path);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const std::pair<const char *, QByteArray> bad[] = {
        {"cut.tif", bytes.left(40)},
        {"huge.tif", tinyTiff(200000, 200000)},
        {"wide.tif", tinyTiff(40000, 2)},
        // Tiles of 65536 x 65536 declared for a 4 x 2 image: no decode buffer of that size.
        {"tiles.tif", tinyTiff(4, 2, {{322, 4, 1, 65536}, {323, 4, 1, 65536}, {324, 4, 1, 8}, {325, 4, 1, 8}})},
    };
    for (const auto &[name, data] : bad) {
        const QString file = dir.filePath(name);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
        out.close();
        Error failed;
        EXPECT_TRUE(readImageFile(file, &failed).isNull()) << name;
        EXPECT_EQ(failed.domain(), kImagingErrorDomain);
        EXPECT_TRUE(failed.localizedDescription().contains(file)) << failed.localizedDescription().toStdString();
    }
    Error huge;
    EXPECT_TRUE(decodeTiff(tinyTiff(200000, 200000), &huge).isNull());
    EXPECT_EQ(huge.code(), kImagingTooLargeError);
    // A small hand-made TIFF of libtiff's own kind reads.
    EXPECT_EQ(readImageData(tinyTiff(4, 2)).size(), QSize(4, 2));
}

TEST(GifFiles, FewColoursStayExactManyAreReducedAndTransparencyKept)
{
    Error error;
    const QByteArray few = encodeGif(fourColours(true), &error);
    ASSERT_FALSE(few.isEmpty()) << error.localizedDescription().toStdString();
    EXPECT_TRUE(few.startsWith("GIF89a"));
    const QImage back = readImageData(few, &error);
    ASSERT_FALSE(back.isNull()) << error.localizedDescription().toStdString();
    EXPECT_EQ(largestDifference(back, fourColours(true)), 0);
    EXPECT_EQ(qAlpha(back.pixel(1, 1)), 0);

    // Median cut: close on the whole, a few pixels further off.
    const QImage many = readImageData(encodeGif(gradient()));
    ASSERT_FALSE(many.isNull());
    EXPECT_LE(meanDifference(many, gradient()), 8.0);
    EXPECT_LE(largestDifference(many, gradient()), 64);
}

TEST(ImageFiles, EveryBitmapFileTypeEncodesAndReadsBack)
{
    // Lossless types keep the few colours exactly; the lossy ones are checked on a smooth image.
    const struct {
        int type;
        bool lossy;
    } types[] = {
        {kBitmapFileTypeTIFF, false}, {kBitmapFileTypeBMP, false}, {kBitmapFileTypeGIF, false},
        {kBitmapFileTypeJPEG, true},  {kBitmapFileTypePNG, false}, {kBitmapFileTypeJPEG2000, true},
    };
    for (const auto &[type, lossy] : types) {
        const QImage source = lossy ? gradient() : fourColours(false);
        Error error;
        const QByteArray data = encodeImage(source, type, {}, &error);
        ASSERT_FALSE(data.isEmpty()) << type << ": " << error.localizedDescription().toStdString();
        const QImage back = readImageData(data, &error);
        ASSERT_FALSE(back.isNull()) << type << ": " << error.localizedDescription().toStdString();
        if (lossy)
            EXPECT_LE(meanDifference(back, source), 3.0) << type;
        else
            EXPECT_EQ(largestDifference(back, source), 0) << type;
    }
    Error error;
    EXPECT_TRUE(encodeImage(fourColours(false), 9, {}, &error).isEmpty());
    EXPECT_EQ(error.code(), kImagingUnsupportedError);
    EXPECT_TRUE(encodeImage(QImage(), kBitmapFileTypePNG, {}, &error).isEmpty());
}

TEST(ImageDensities, ComeFromTheFilesOwnHeaderOrAre72Dpi)
{
    auto png = [](int dotsPerMetre) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::white);
        if (dotsPerMetre) {
            image.setDotsPerMeterX(dotsPerMetre);
            image.setDotsPerMeterY(dotsPerMetre);
        }
        return pngOf(image);
    };
    // Qt writes a pHYs chunk always: 0 dots per metre leaves Qt's default; strip the chunk.
    QByteArray noDensity = png(0);
    const int at = noDensity.indexOf("pHYs");
    if (at >= 4)
        noDensity.remove(at - 4, 4 + 4 + 9 + 4);
    ASSERT_EQ(noDensity.indexOf("pHYs"), -1);
    ImageWriteOptions tiff300;
    tiff300.density = ImageDensity{300, 150, true};
    QByteArray centimetres = tinyTiff(4, 2, {{282, 5, 1, 0}, {283, 5, 1, 0}, {296, 3, 1, 3}});
    const quint32 xAt = appendRational(centimetres, 100, 1), yAt = appendRational(centimetres, 50, 1);
    // Patch the two offsets into the entries (sorted: 282 and 283 come after the strip entries).
    const int entries = int(qFromLittleEndian<quint32>(centimetres.constData() + 4));
    for (int i = 0; i < 12; ++i) {
        const int entry = entries + 2 + i * 12;
        const quint16 tag = qFromLittleEndian<quint16>(centimetres.constData() + entry);
        if (tag == 282 || tag == 283) {
            char offset[4];
            qToLittleEndian(tag == 282 ? xAt : yAt, offset);
            centimetres.replace(entry + 8, 4, QByteArray(offset, 4));
        }
    }
    QImage jfif300(4, 4, QImage::Format_RGB32);
    jfif300.fill(Qt::white);
    jfif300.setDotsPerMeterX(11811); // 300 dpi
    jfif300.setDotsPerMeterY(11811);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        jfif300.save(&buffer, "JPEG");
    }
    const struct {
        const char *what;
        QByteArray data;
        double x, y;
        bool stated;
    } cases[] = {
        {"PNG of 72 dpi", png(2835), 72.009, 72.009, true},
        {"PNG of 144 dpi", png(5669), 143.99, 143.99, true},
        {"PNG without pHYs", noDensity, 72, 72, false},
        {"JPEG with JFIF", jpeg, 300, 300, true},
        {"JPEG with EXIF only", jpegWithExifOnly(), 180, 90, true},
        {"TIFF in inches", encodeTiff(fourColours(false), tiff300), 300, 150, true},
        {"TIFF in centimetres", centimetres, 254, 127, true},
        {"TIFF without resolution", tinyTiff(4, 2), 72, 72, false},
        {"GIF", encodeGif(fourColours(false)), 72, 72, false},
        {"not an image", QByteArray("hello"), 72, 72, false},
    };
    for (const auto &c : cases) {
        const ImageDensity d = imageDensityOfData(c.data);
        EXPECT_NEAR(d.x, c.x, 0.01) << c.what;
        EXPECT_NEAR(d.y, c.y, 0.01) << c.what;
        EXPECT_EQ(d.fromFile, c.stated) << c.what;
        const QImage image = readImageData(c.data);
        if (!image.isNull()) { // the decoded image carries the same density
            EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, c.x, 0.02) << c.what;
        }
    }
    // Points per pixel: a 144 dpi image is half its pixel size in points.
    EXPECT_NEAR(imageDensityOfData(png(5669)).pointsPerPixel().width, 0.5, 1e-3);
    // The same from a file.
    QTemporaryDir dir;
    QFile file(dir.filePath("exif.jpg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpegWithExifOnly());
    file.close();
    EXPECT_NEAR(imageDensityOfFile(file.fileName()).y, 90, 1e-6);
    EXPECT_FALSE(imageDensityOfFile(dir.filePath("missing.png")).fromFile);
}

// Whether libpoppler came with the program's libraries (before any test ran).
const bool kPopplerLoadedAtStart = test::libraryIsLoaded("libpoppler");

// Poppler and its libraries load with the first PDF, not with the imaging layer.
TEST(PdfPages, PopplerIsLoadedWhenTheFirstPdfIsOpened)
{
    EXPECT_FALSE(kPopplerLoadedAtStart) << "libpoppler is loaded with the program";
    if (!kPopplerLoadedAtStart && test::libraryIsLoaded("libpoppler"))
        GTEST_SKIP() << "an earlier test in this process opened a PDF";
    QTemporaryDir dir;
    const QString letter = writePdf(dir.filePath("letter.pdf"), QSizeF(612, 792));
    EXPECT_FALSE(test::libraryIsLoaded("libpoppler"));
    Error error;
    const QImage page = renderPdfPage(letter, 0, 0.5, &error);
    ASSERT_FALSE(page.isNull()) << error.localizedDescription().toStdString();
    EXPECT_EQ(page.size(), QSize(306, 396));
    EXPECT_TRUE(test::libraryIsLoaded("libpoppler"));
}

TEST(PdfPages, OneRendererHoldsEveryPageToOnePixelBudget)
{
    QTemporaryDir dir;
    // 14,400 points square: far beyond the budget at one pixel per point, though each side is allowed.
    const QString poster = writePdf(dir.filePath("poster.pdf"), QSizeF(14400, 14400));
    Error error;
    const std::unique_ptr<PdfDocument> document = PdfDocument::open(poster, &error);
    ASSERT_TRUE(document) << error.localizedDescription().toStdString();
    EXPECT_EQ(document->pageCount(), 1);
    EXPECT_NEAR(document->pageSize(0).width(), 14400, 1);
    EXPECT_TRUE(document->renderPage(0, QSize(14400, 14400), &error).isNull());
    EXPECT_EQ(error.code(), kImagingTooLargeError);
    EXPECT_TRUE(renderPdfPage(poster, 0, 1.0, &error).isNull());
    EXPECT_EQ(error.code(), kImagingTooLargeError);

    // Reading the file as an image gives the page at the largest size of its shape the limits allow.
    ImageDecodeLimits limits;
    limits.maxPixels = 300 * 300;
    const QImage page = readImageFile(poster, &error, limits);
    ASSERT_FALSE(page.isNull()) << error.localizedDescription().toStdString();
    EXPECT_LE(qint64(page.width()) * page.height(), limits.maxPixels);
    EXPECT_GE(page.width(), 299);
    EXPECT_EQ(page.width(), page.height());

    // The fit keeps the shape and never exceeds the budget.
    for (const QSizeF &size : {QSizeF(14400, 14400), QSizeF(16384, 100), QSizeF(200, 100), QSizeF(0.2, 0.2)}) {
        const QSize fitted = sizeWithinPixelBudget(size, surfacePixelBudget(PixelFormat::RGBA8));
        EXPECT_LE(qint64(fitted.width()) * fitted.height(), surfacePixelBudget(PixelFormat::RGBA8));
        EXPECT_GE(fitted.width(), 1);
        EXPECT_NEAR(double(fitted.width()) / fitted.height(), std::max(1.0, std::round(size.width())) / std::max(1.0, std::round(size.height())), 0.01);
    }
    EXPECT_EQ(sizeWithinPixelBudget(QSizeF(200, 100), 1 << 20), QSize(200, 100));
    EXPECT_TRUE(PdfDocument::openData(QByteArray("%PDF-1.4 nothing"), QStringLiteral("junk"), &error) == nullptr);
    EXPECT_TRUE(error.localizedDescription().contains("junk"));
}

TEST(ImageDensities, WholeDotsPerInchWrittenPerMetreReadBackWhole)
{
    const struct {
        int dotsPerMetre;
        double dpi;
    } cases[] = {
        {2835, 72.0},      // 72 dpi as PNG writes it
        {5669, 144.0},
        {11811, 300.0},
        {2834, 2834 * 0.0254},   // not the nearest count to any whole density
        {2836, 2836 * 0.0254},
    };
    for (const auto &c : cases) {
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.setDotsPerMeterX(c.dotsPerMetre);
        image.setDotsPerMeterY(c.dotsPerMetre);
        const ImageDensity d = imageDensityOfData(pngOf(image));
        EXPECT_DOUBLE_EQ(d.x, c.dpi) << c.dotsPerMetre;
        EXPECT_DOUBLE_EQ(d.y, c.dpi) << c.dotsPerMetre;
    }
}

TEST(ImageFiles, OnlyRegularFilesAreRead)
{
    QTemporaryDir folder;
    const QString fifo = folder.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(tq::testsupport::makeFifo(fifo));
    tq::Error error;
    EXPECT_TRUE(tq::testsupport::returnsWithoutAWriter(fifo, [&] { return tq::readImageFile(fifo, &error); }));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("not a regular file"))) << error.localizedDescription().toStdString();
    EXPECT_TRUE(tq::readImageFile(folder.path(), &error).isNull()) << "a folder";
}
