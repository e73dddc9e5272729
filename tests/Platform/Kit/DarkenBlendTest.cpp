// The fast darken blend against Qt's own CompositionMode_Darken: the same pixels, or no drawing
// where it does not apply (the caller then draws through Qt).
#include "Platform/Kit/DarkenBlend.h"

#include <QPainterPath>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// Pixels of every alpha, premultiplied, some fully transparent and some opaque.
QImage sourceImage()
{
    QImage image(37, 23, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Alpha runs over the whole range within the 37 by 23 pixels: (0, 0) gives 0, and (29,
            // 4) gives 29 * 7 + 4 * 13 = 255.
            const int a = (x * 7 + y * 13) % 256;
            // The colour is given unpremultiplied; setPixelColor multiplies it by the alpha for
            // this format.
            image.setPixelColor(x, y, QColor((x * 31) % 256, (y * 53) % 256, (x * y) % 256, a));
        }
    return image;
}

QImage destinationImage(QImage::Format format)
{
    QImage image(64, 48, format);
    // An RGB32 destination stays opaque. The other format gets alphas from 0 at (0, 0) to 63 * 3 +
    // 47 = 236, so each of its pixels lets the result's alpha matter.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor((x * 11) % 256, (y * 5) % 256, 200, format == QImage::Format_RGB32 ? 255 : (x * 3 + y) % 256));
    return image;
}

enum class Clip { None, Rect, RoundedPath };

struct Case {
    const char *name;
    QImage::Format format;
    double opacity;
    Clip clip;
    QTransform transform;
    bool fast; // whether the fast blend takes it
};

// Gives both painters the same state, so a difference in pixels can come only from the way the
// image is blended.
void prepare(QPainter &p, const Case &c)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(c.transform);
    // Set after the transform, so the clip is in the image's coordinates and moves with it: under
    // a translation by (4, 3), the corner (3, 2) lands on device pixel (7, 5).
    if (c.clip == Clip::Rect)
        p.setClipRect(QRect(3, 2, 30, 17));
    if (c.clip == Clip::RoundedPath) {
        QPainterPath path;
        path.addRoundedRect(QRectF(2, 2, 30, 18), 5, 5);
        p.setClipPath(path);
    }
    p.setCompositionMode(QPainter::CompositionMode_Darken);
    p.setOpacity(c.opacity);
}

} // namespace

TEST(DarkenBlend, MatchesQtsDarkenPixelForPixelOrLeavesItToQt)
{
    const QTransform flipped = QTransform::fromTranslate(9, 40).scale(1, -1); // y-up, as layers draw
    // Each row that is left to Qt breaks one condition: the clip is no rectangle, the offset is no
    // whole number, or the image is scaled. In the row partly outside, a translation by (40, 35)
    // leaves 64 - 40 = 24 columns and 48 - 35 = 13 rows to draw.
    const Case cases[] = {
        {"opaque destination, full opacity", QImage::Format_RGB32, 1.0, Clip::None, QTransform::fromTranslate(5, 7), true},
        {"opaque destination, body opacity", QImage::Format_RGB32, 0.9, Clip::None, QTransform::fromTranslate(5, 7), true},
        {"opaque destination, low opacity", QImage::Format_RGB32, 0.1, Clip::None, QTransform::fromTranslate(5, 7), true},
        {"premultiplied destination, low opacity", QImage::Format_ARGB32_Premultiplied, 0.37, Clip::None, QTransform::fromTranslate(5, 7), true},
        {"a rectangular clip", QImage::Format_ARGB32_Premultiplied, 0.9, Clip::Rect, QTransform::fromTranslate(4, 3), true},
        {"flipped twice: a plain translation", QImage::Format_RGB32, 0.9, Clip::Rect, flipped * QTransform::fromScale(1, -1), true},
        {"partly outside the destination", QImage::Format_RGB32, 0.9, Clip::None, QTransform::fromTranslate(40, 35), true},
        {"a rounded clip", QImage::Format_RGB32, 0.9, Clip::RoundedPath, QTransform::fromTranslate(4, 3), false},
        {"a fractional translation", QImage::Format_RGB32, 0.9, Clip::None, QTransform::fromTranslate(4.5, 3), false},
        {"scaled", QImage::Format_RGB32, 0.9, Clip::None, QTransform::fromScale(2, 2), false},
    };
    const QImage source = sourceImage();
    for (const Case &c : cases) {
        QImage expected = destinationImage(c.format);
        // Copied before anything is drawn, so both images start from the same pixels.
        QImage actual = expected.copy();
        {
            QPainter p(&expected);
            prepare(p, c);
            p.drawImage(QRectF(0, 0, source.width(), source.height()), source);
        }
        bool taken = false;
        {
            QPainter p(&actual);
            prepare(p, c);
            // A refusal has to leave the destination untouched, because the whole image is then
            // drawn through Qt; pixels already blended would be darkened a second time.
            taken = blendDarkenOntoRasterImage(p, QRectF(0, 0, source.width(), source.height()), source);
            if (!taken)
                p.drawImage(QRectF(0, 0, source.width(), source.height()), source);
        }
        EXPECT_EQ(taken, c.fast) << c.name;
        // Counts the differing pixels, so a bad case reports one number and not up to 64 * 48 =
        // 3072 failures.
        int wrong = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                wrong += expected.pixel(x, y) != actual.pixel(x, y);
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST(DarkenBlend, TakesOnlyDarkenOfPremultipliedImages)
{
    QImage destination = destinationImage(QImage::Format_RGB32);
    QPainter p(&destination);
    // The same size as the images below, so no scaling gets in the way of the conditions tested
    // here.
    const QRectF target(0, 0, 8, 8);
    QImage premultiplied(8, 8, QImage::Format_ARGB32_Premultiplied);
    premultiplied.fill(Qt::red);
    // Has to come before the mode is set: a new painter starts with source-over.
    EXPECT_FALSE(blendDarkenOntoRasterImage(p, target, premultiplied)) << "source-over stays with Qt's own fast path";
    p.setCompositionMode(QPainter::CompositionMode_Darken);
    // Only the pixel format differs from the accepted call below.
    EXPECT_FALSE(blendDarkenOntoRasterImage(p, target, premultiplied.convertToFormat(QImage::Format_ARGB32))) << "not premultiplied";
    EXPECT_TRUE(blendDarkenOntoRasterImage(p, target, premultiplied));
}
