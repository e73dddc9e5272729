// Display lists: recorded drawing replayed on one thread and in bands matches drawing straight
// onto a painter; operations outside the area are left out; how many bands an area gets.
#include "Platform/Kit/DisplayList.h"
#include "PixelCheck.h"

#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

namespace tq {
namespace {

// Translucent images, darkened images, a clip shared by several operations (and one within it),
// paths filled and stroked across the height: enough operations to replay in bands.
void drawScene(LayerPainter &painter, const QImage &picture)
{
    QPainterPath round;
    round.addRoundedRect(QRectF(20, 20, 360, 360), 60, 60);
    painter.save();
    painter.clipToPath(round);
    for (int i = 0; i < 40; ++i) {
        painter.save();
        painter.translate(10 + (i % 8) * 47.5, 10 + (i / 8) * 77.25);
        painter.setOpacity(0.3 + 0.015 * i);
        if (i % 3 == 0)
            painter.setCompositionMode(QPainter::CompositionMode_Darken);
        painter.drawImage(QRectF(0, 0, 60, 50), picture);
        painter.restore();
    }
    painter.save();
    QPainterPath inner;
    inner.addEllipse(QRectF(100, 50, 200, 300));
    painter.clipToPath(inner);
    painter.setOpacity(0.5);
    painter.fillPath(round, QColor(0, 0, 255));
    painter.restore();
    painter.restore();
    QPainterPath wave;
    wave.moveTo(0, 0);
    wave.cubicTo(400, 100, -200, 300, 400, 400);
    QPen pen(QColor(255, 0, 0, 200), 3);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setOpacity(1);
    painter.strokePath(wave, pen);
    painter.fillPath(wave, QColor(0, 128, 0, 100));
}

QImage picture()
{
    QImage image(30, 25, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(8 * x, 255 - 10 * y, 100, 255));
    return image;
}

QImage canvas()
{
    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(230, 220, 210));
    return image;
}

void prepare(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(0, 400);
    p.scale(1, -1); // y-up, as the layers draw
}

TEST(DisplayList, ReplaysOnOneThreadAndInBandsAsDrawnStraightOn)
{
    const QImage image = picture();
    const QRectF clip(0, 0, 400, 400);
    QImage straight = canvas();
    {
        QPainter p(&straight);
        prepare(p);
        p.setClipRect(clip, Qt::IntersectClip);
        DirectLayerPainter direct(p);
        drawScene(direct, image);
    }
    QImage inline_ = canvas(), banded = canvas();
    for (QImage *target : {&inline_, &banded}) {
        QPainter p(target);
        prepare(p);
        const std::optional<BandTarget> bands = bandTargetOf(p, clip);
        ASSERT_TRUE(bands);
        EXPECT_EQ(bands->area, QRect(0, 0, 400, 400));
        p.setClipRect(clip, Qt::IntersectClip);
        DisplayListRecorder recorder(bands->deviceBase, bands->area);
        drawScene(recorder, image);
        const DisplayList list = recorder.takeList();
        EXPECT_EQ(list.operations().size(), 43u);
        EXPECT_EQ(list.operations()[0].clip, list.operations()[1].clip) << "one clip shared";
        if (target == &banded) {
            EXPECT_EQ(list.replayInBands(*bands), std::min(6, compositingThreadCount() + 1));
        } else {
            list.replay(p);
        }
    }
    for (const auto &[name, image] : {std::pair{"inline", inline_}, std::pair{"banded", banded}}) {
        EXPECT_TRUE(image == straight) << name;
        if (image != straight) {
            test::saveScreenshot(image, QStringLiteral("display_list_%1").arg(QLatin1String(name)));
            test::saveScreenshot(straight, QStringLiteral("display_list_straight"));
        }
    }
}

TEST(DisplayList, LeavesOutWhatCannotShowAndDrawsPlainPaintersOnly)
{
    // The recorder's area is the upper half of the device: what lies below, or outside a clip, is left out.
    QImage device = canvas();
    QPainter p(&device);
    prepare(p);
    DisplayListRecorder recorder(p.deviceTransform(), QRect(0, 0, 400, 200));
    recorder.drawImage(QRectF(0, 0, 50, 50), picture());      // device rows 350-400
    recorder.drawImage(QRectF(0, 300, 50, 50), picture());    // rows 50-100
    recorder.drawImage(QRectF(0, 300, 50, 50), QImage());     // nothing to draw
    recorder.save();
    QPainterPath corner;
    corner.addRect(QRectF(300, 300, 50, 50));
    recorder.clipToPath(corner);
    recorder.fillPath(corner, QColor(Qt::red));              // within the clip
    recorder.fillPath(corner.translated(-200, 0), QColor(Qt::red)); // beside it
    recorder.strokePath(corner, QPen(Qt::NoPen));
    recorder.restore();
    recorder.restore(); // one more than saved changes nothing
    EXPECT_EQ(recorder.takeList().operations().size(), 2u);

    // A list too short for bands, and painters that are not plain, replay on the caller.
    EXPECT_EQ(DisplayList().replayInBands(*bandTargetOf(p, QRectF(0, 0, 400, 400))), 0);
    p.setOpacity(0.5);
    EXPECT_FALSE(bandTargetOf(p, QRectF(0, 0, 400, 400)));
    p.setOpacity(1);
    p.rotate(10);
    EXPECT_FALSE(bandTargetOf(p, QRectF(0, 0, 400, 400)));
    p.resetTransform();
    EXPECT_FALSE(bandTargetOf(p, QRectF(0, 0, 400, 3))) << "a strip";
    p.setClipRect(QRect(0, 0, 10, 10));
    EXPECT_FALSE(bandTargetOf(p, QRectF(0, 0, 400, 400))) << "a clip of the caller's own";
}

TEST(DisplayList, BandsFollowTheAreaTheOperationsAndTheThreads)
{
    struct Case {
        QRect area;
        qint64 pixels;
        size_t operations;
        int threads;
        int bands;
    };
    const Case cases[] = {
        {QRect(0, 0, 1280, 800), 1280 * 800, 1200, 7, 8},       // a full timeline frame
        {QRect(0, 0, 1280, 800), 1280 * 800, 1200, 3, 4},       // no more than the threads and the caller
        {QRect(0, 0, 1280, 800), 1280 * 800, 1200, 0, 1},       // no threads
        {QRect(0, 0, 1280, 300), 1280 * 300, 1200, 7, 4},       // bands of at least 64 rows
        {QRect(0, 0, 1280, 100), 1280 * 100, 1200, 7, 1},       // too low for two
        {QRect(0, 100, 1280, 600), 2 * 1280 * 3, 1200, 7, 1},   // two scrub strips far apart
        {QRect(0, 0, 1280, 800), 1280 * 800, 31, 7, 1},         // a short list
    };
    for (const Case &c : cases)
        EXPECT_EQ(compositeBandCount(c.area, c.pixels, c.operations, c.threads), c.bands) << c.area.height() << " " << c.operations;
}

} // namespace
} // namespace tq
