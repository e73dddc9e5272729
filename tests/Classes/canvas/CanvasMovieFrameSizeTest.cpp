// Movie clips decode at the size the canvas shows them (the clip's scale times the zoom, never
// above the movie's own size), while a capture still shows the frame for the time.
#include "MovieClipTestSupport.h"

#include "bench/support/FrameStamp.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Platform/Media/Player.h"
#include "Platform/Media/PlayerClock.h"
#include "Platform/Media/SoundOutput.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace tq {

TEST(CanvasMovieFrames, ClipsDecodeAtTheSizeTheyAreShownAndCapturesStillShowTheFrame)
{
    constexpr int kWidth = 160, kHeight = 120, kFrames = 30, kFps = 10;
    QTemporaryDir folder;
    testmedia::Options options;
    const QString path = folder.filePath(QStringLiteral("sized.mov"));
    Error error;
    ASSERT_TRUE(test::writeSilentMovie(path, options, kWidth, kHeight, kFrames, kFps, &error)) << error.localizedDescription().toStdString();

    const test::ManualPlayerEnvironment players;
    {
        test::ModelDocument doc;
        TQMovieClip *clip = test::addWholeMovieClip(doc, doc.track(0), path, kWidth, kHeight, kFrames, kFps);
        clip->setGraphicAttributeValueForKey(QVariant::fromValue(Size(0.5, 0.5)), QStringLiteral("scale"), 0, false);
        // Turned: a rotation turns about the clip's middle, which the size's measure needs too.
        clip->setGraphicAttributeValueForKey(0.3, QStringLiteral("angle"), 0, false);

        TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
        canvas.setScene(doc.scene());
        canvas.setup();
        canvas.show();
        // The clip's middle, where its frame number shows, in bitmap pixels.
        auto middle = [&](const QImage &bitmap) {
            const Rect extent = clip->track()->filteredAndTransformedToGlobalOutputCIImage().extent();
            return benchstamp::pixelOfScenePoint(bitmap.size(), Rect(0, 0, kWidth, kHeight), false, Point(extent.midX(), extent.midY()));
        };
        auto shows = [&](int frame, QSize decoded) {
            return testmedia::waitUntil([&] {
                canvas.display();
                const Player *player = clip->player();
                return player && player->currentFrame().size() == decoded
                    && benchstamp::stampedIndex(canvas.frameBitmap(), middle(canvas.frameBitmap())) == benchstamp::stampOfFrame(frame);
            });
        };
        canvas.setTime(0.5);
        EXPECT_TRUE(shows(5, QSize(kWidth / 2, kHeight / 2))) << "half the scale, half the pixels";
        const Rect extent = clip->track()->filteredAndTransformedToGlobalOutputCIImage().extent();
        EXPECT_NEAR(extent.width(), kWidth / 2 * std::cos(0.3) + kHeight / 2 * std::sin(0.3), 1) << "the clip keeps its place and size";

        // A capture at the scene's size shows the same frame, without a new size for the player.
        const QImage captured = canvas.bitmapOfCurrentFrameWithSize(Size(kWidth, kHeight));
        EXPECT_EQ(benchstamp::stampedIndex(captured, middle(captured)), benchstamp::stampOfFrame(5));
        EXPECT_EQ(clip->player()->currentFrame().size(), QSize(kWidth / 2, kHeight / 2));

        // Zoomed out further, fewer pixels; a small change keeps the size; full scale, full size.
        canvas.setScale(0.5);
        canvas.setTime(0.7);
        EXPECT_TRUE(shows(7, QSize(kWidth / 4, kHeight / 4)));
        canvas.setScale(0.45);
        canvas.setTime(0.8);
        EXPECT_TRUE(shows(8, QSize(kWidth / 4, kHeight / 4))) << "a change within the margin asks for nothing new";
        canvas.setScale(1.0);
        clip->setGraphicAttributeValueForKey(QVariant::fromValue(Size(1, 1)), QStringLiteral("scale"), 0, false);
        canvas.setTime(0.9);
        EXPECT_TRUE(shows(9, QSize(kWidth, kHeight))) << "never above the movie's own size";
        canvas.cleanUp();
    }
}

} // namespace tq
