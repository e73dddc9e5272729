// The canvas benchmark's frame check: the frame number its movies carry is read back from the
// canvas's displayed bitmap where the clip shows, and nowhere a layer covers it.
#include "MovieClipTestSupport.h"

#include "bench/support/FrameStamp.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Platform/Media/PlayerClock.h"
#include "Platform/Media/SoundOutput.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tq {
namespace {

constexpr int kWidth = 160, kHeight = 120; // the movie's size too
constexpr int kFrames = 30, kFps = 10;

QByteArray halfRedPng()
{
    QImage image(kWidth / 4, kHeight / 4, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

} // namespace

TEST(BenchFrameStamp, TheFrameNumberIsReadWhereTheClipShowsAndNotUnderALayer)
{
    QTemporaryDir folder;
    testmedia::Options options; // the benchmark's kind of movie: texture around the number
    options.textured = true;
    const QString path = folder.filePath(QStringLiteral("stamped.mov"));
    Error error;
    ASSERT_TRUE(test::writeSilentMovie(path, options, kWidth, kHeight, kFrames, kFps, &error)) << error.localizedDescription().toStdString();

    const test::ManualPlayerEnvironment players;
    {
        test::ModelDocument doc;
        test::addWholeMovieClip(doc, doc.track(1), path, kWidth, kHeight, kFrames, kFps);
        // A half-clear picture over the left half of the number block.
        auto *media = doc.insert<TQImageMediaData>("ImageMediaData");
        media->setData(halfRedPng());
        TQImage *picture = doc.image(doc.track(0), 0, double(kFrames) / kFps);
        picture->setMediaData(media);
        picture->setGraphicAttributeValueForKey(QVariant::fromValue(Point(kWidth * 3 / 8 - kWidth / 4 + 4, kHeight * 3 / 8)),
                                                QStringLiteral("offset"), 0, false);

        TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
        canvas.setScene(doc.scene());
        canvas.setup();
        canvas.show();
        const Point free(kWidth * 9 / 16, kHeight / 2), covered(kWidth * 3 / 8 + 2, kHeight / 2);
        auto pixel = [&](Point p) {
            return benchstamp::pixelOfScenePoint(canvas.frameBitmap().size(), canvas.frameBitmapRect(), canvas.isFlipped(), p);
        };
        for (int frame : {0, 1, 7, 12, 13, 29}) {
            canvas.setTime(double(frame) / kFps);
            EXPECT_TRUE(testmedia::waitUntil([&] {
                canvas.display();
                return benchstamp::showsFrame(canvas.frameBitmap(), pixel(free), frame);
            })) << "frame " << frame << " reads " << benchstamp::stampedIndex(canvas.frameBitmap(), pixel(free));
            EXPECT_FALSE(benchstamp::showsFrame(canvas.frameBitmap(), pixel(free), frame + 1)) << "frame " << frame;
            EXPECT_EQ(benchstamp::stampedIndex(canvas.frameBitmap(), pixel(covered)), -1) << "frame " << frame;
        }
        canvas.cleanUp();
    }
}

} // namespace tq
