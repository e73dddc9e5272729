// Editing on the canvas: the space bar and the arrow keys, centring, the hit tests the tools ask
// and the info window.
#include "CanvasEditingSupport.h"

#include "Classes/model/TQGraphic.h"

#include "Platform/Kit/PixelCheck.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace tq {
namespace {

using test::EditingFixture;
using W = test::TestSelectionManager;

// Reads the attribute's current value as a Point; a variant holding something that cannot convert
// would come back as a default Point, not as a failure.
Point offsetOf(TQGraphic *g) { return g->graphicAttributeForKey("offset")->currentValue().value<Point>(); }

TEST(CanvasEditingKeys, SpaceTogglesPlaybackWithAnyModifierAndArrowsNudgeOneScreenPixel)
{
    EditingFixture f;
    f.doc.scene()->setFramesPerSecond(25);
    TQGraphic *g = f.picture(Point(10, 10));
    f.selectClip(g);
    f.canvas.setFocus();
    // Two presses a pass, so playback is stopped again before the next pass; the second pass holds
    // Shift and Control to show that they change nothing.
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier)}) {
        QTest::keyClick(&f.canvas, Qt::Key_Space, mods);
        EXPECT_TRUE(f.canvas.isPlaying());
        QTest::keyClick(&f.canvas, Qt::Key_Space, mods);
        EXPECT_FALSE(f.canvas.isPlaying());
    }
    // Playing may have moved the time on; 0 lies within the clip's span of 0 to 10 s.
    f.doc.scene()->setTime(0);
    struct Case {
        double scale;
        Qt::Key key;
        Point delta;
    };
    // The step in scene units is 1 divided by the scale: 1 / 2 = 0.5 at scale 2, and 1 / 0.5 = 2
    // at scale 0.5. Scene y grows upwards, so Up adds and Down subtracts.
    for (const Case &c : {Case{1.0, Qt::Key_Right, {1, 0}}, Case{2.0, Qt::Key_Up, {0, 0.5}}, Case{0.5, Qt::Key_Left, {-2, 0}},
                          Case{0.5, Qt::Key_Down, {0, -2}}}) {
        f.canvas.setScale(c.scale);
        // The clip is not put back between cases, so only the difference counts: it goes from (10,
        // 10) to (11, 10), (11, 10.5), (9, 10.5) and (9, 8.5).
        const Point before = offsetOf(g);
        QTest::keyClick(&f.canvas, c.key);
        const Point after = offsetOf(g);
        EXPECT_NEAR(after.x - before.x, c.delta.x, 1e-9) << c.scale;
        EXPECT_NEAR(after.y - before.y, c.delta.y, 1e-9) << c.scale;
    }
}

TEST(CanvasEditingMoves, CentringMovesTheUnionToTheSceneCentreAndIgnoresEndlessImages)
{
    EditingFixture f;
    TQGraphic *a = f.picture(Point(0, 0), Size(20, 10));
    TQGraphic *b = f.picture(Point(30, 20), Size(10, 10));
    TQGraphic *endless = f.picture(Point(0, 0));
    // A constant colour that is not cropped has no finite extent, so it cannot take part in the
    // union.
    dynamic_cast<test::PictureImage *>(endless)->picture = Image::constantColor({0, 1, 0, 1});
    f.selections.setSelectedGraphicClips({toVariant(a), toVariant(b), toVariant(endless)});
    f.canvas.alignCenter();
    // The union (0, 0, 40, 30) comes to the centre (100, 75): moved by (80, 60).
    EXPECT_EQ(offsetOf(a), Point(80, 60));
    EXPECT_EQ(offsetOf(b), Point(110, 80));
    EXPECT_EQ(offsetOf(endless), Point(80, 60)) << "moved with the selection, though not counted";

    // Alone, the endless clip leaves no union to centre, so it must stay where the previous call
    // put it.
    f.selections.setSelectedGraphicClips({toVariant(endless)});
    f.canvas.alignCenter();
    EXPECT_EQ(offsetOf(endless), Point(80, 60)) << "nothing finite to centre";
}

TEST(CanvasEditingHits, HandlesAreHitWithinSevenScenePixelsAtEveryMagnification)
{
    EditingFixture f;
    TQGraphic *g = f.picture(Point(50, 40));
    TQGraphicAttribute *offset = g->graphicAttributeForKey("offset");
    // The offset has a single handle, numbered 1, which is the location a hit must report below.
    ASSERT_EQ(offset->pointValueLocations(), std::vector<int>{1});
    for (double scale : {1.0, 2.0, 0.5}) {
        f.canvas.setScale(scale);
        // The limit itself is a miss. The distance is added in scene coordinates, so the reach on
        // screen varies with the scale: 14 pixels at scale 2, 3.5 at scale 0.5.
        for (const auto &[distance, hit] : {std::pair{6.99, true}, std::pair{7.0, false}}) {
            int location = 0;
            EXPECT_EQ(f.canvas.isAttributeHitAtPoint(offset, Point(50 + distance, 40), &location), hit) << distance << " at " << scale;
            EXPECT_EQ(location, hit ? 1 : 0);
        }
    }
    // A clip on no track shows no handles; a track's own attributes can be hit.
    TQGraphic *loose = f.doc.image(nullptr, 0, 10);
    // The point asked for is exactly the offset, so distance cannot be the reason for the miss.
    loose->graphicAttributeForKey("offset")->setCurrentValue(QVariant::fromValue(Point(120, 120)));
    int location = 0;
    EXPECT_FALSE(f.canvas.isAttributeHitAtPoint(loose->graphicAttributeForKey("offset"), Point(120, 120), &location));
    TQGraphicsTrack *track = g->track();
    EXPECT_TRUE(f.canvas.isAttributeHitAtPoint(track->graphicAttributeForKey("origin"), Point(0, 0), &location));
}

// The result tells whether a handle was hit. On false, the hit can still name the graphics and the
// key that a press there addresses, so both are checked.
TEST(CanvasEditingHits, WhatAPressAddresses)
{
    EditingFixture f;
    TQGraphicsTrack *trackA = nullptr, *trackB = nullptr;
    TQGraphic *a = f.picture(Point(10, 10), Size(40, 30), &trackA);
    TQGraphic *b = f.picture(Point(100, 80), Size(40, 30), &trackB);
    const QVariant va = toVariant(a), vb = toVariant(b);

    TQCanvas::Hit hit;
    // A marker: with nothing selected the hit must be left as it was, though (20, 20) lies on the
    // first picture.
    hit.key = "untouched";
    EXPECT_FALSE(f.canvas.getAttributeKeyAtPoint(Point(20, 20), hit)) << "nothing selected";
    EXPECT_EQ(hit.key, "untouched");

    f.selections.setSelectedGraphicClips({va, vb});
    hit = {};
    EXPECT_FALSE(f.canvas.getAttributeKeyAtPoint(Point(190, 5), hit)) << "two selected: the whole selection, even off them";
    EXPECT_EQ(hit.pointLocation, 1);
    EXPECT_EQ(hit.key, "offset");
    EXPECT_EQ(hit.graphics, (QVariantList{va, vb}));

    f.selectClip(a);
    hit = {};
    // About 2.2 from the handle at (10, 10), so the handle wins although the point also lies on
    // the picture.
    EXPECT_TRUE(f.canvas.getAttributeKeyAtPoint(Point(12, 11), hit)) << "the offset handle";
    EXPECT_EQ(hit.key, "offset");
    EXPECT_EQ(hit.graphics, QVariantList{va});

    hit = {};
    // The middle of the second picture, 25 away from its handle at (100, 80); the selected clip is
    // not the one named.
    EXPECT_FALSE(f.canvas.getAttributeKeyAtPoint(Point(120, 95), hit)) << "another track's clip in clip mode";
    EXPECT_EQ(hit.graphics, QVariantList{vb});
    EXPECT_EQ(hit.pointLocation, 1);

    f.canvas.setAttributeMode(TQTrackAttributeMode);
    f.selections.setSelectedGraphicsTracks({toVariant(trackA)});
    hit = {};
    EXPECT_FALSE(f.canvas.getAttributeKeyAtPoint(Point(120, 95), hit)) << "track mode names the track";
    EXPECT_EQ(hit.graphics, QVariantList{toVariant(trackB)});
    EXPECT_EQ(hit.key, "origin");

    f.canvas.setAttributeMode(TQClipAttributeMode);
    f.selectClip(a);
    TQGraphic *later = f.picture(Point(150, 10));
    // The picture covers (150, 10) to (190, 40), so the point asked below would lie on it if its
    // time had come. The other two clips end at 10.
    later->setStartTime(50, 0);
    f.doc.scene()->setTime(20); // the later clip's track has nothing at this time
    f.settle();
    hit = {};
    // Here a miss must clear the key, unlike the case with no selection, which leaves it alone.
    hit.key = "x";
    EXPECT_FALSE(f.canvas.getAttributeKeyAtPoint(Point(160, 20), hit));
    EXPECT_EQ(hit.pointLocation, 0);
    EXPECT_TRUE(hit.key.isEmpty());
    EXPECT_TRUE(hit.graphics.isEmpty());
}

TEST(CanvasEditingInfo, InfoTextMakesTheWindowAtThePointer)
{
    EditingFixture f;
    EXPECT_EQ(f.canvas.existingInfoWin(), nullptr);
    // Set before the text, because the window takes its place from the pointer.
    QCursor::setPos(QPoint(300, 400));
    f.canvas.setInfoWinText("(1,2)");
    Panel *info = f.canvas.existingInfoWin();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(info->size(), QSize(80, 14));
    EXPECT_EQ(f.canvas.infoWinText(), "(1,2)");
    // QRect's bottom is its last row, top + height - 1: with the pointer at y 400 and a height of
    // 14 that is 399, hence the added 1.
    EXPECT_EQ(info->geometry().bottomLeft() + QPoint(0, 1), QCursor::pos()) << "its lower-left corner at the pointer";

    // As the screen shows it: light behind and beside the text, no black box.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(info));
    // Declared outside the lambda so that the last grab serves the screenshots and the glow count
    // below.
    QImage shown;
    const auto besideTheTextIsLight = [&] {
        const QRect place = info->geometry();
        shown = QGuiApplication::primaryScreen()->grabWindow(0, place.x(), place.y(), place.width(), place.height()).toImage();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = shown.width() / 2; x < shown.width(); ++x)
                if (qGray(shown.pixel(x, y)) < 200)
                    return false;
        // A null grab has no rows, so the loops would pass without having looked at a pixel.
        return !shown.isNull();
    };
    EXPECT_TRUE(QTest::qWaitFor(besideTheTextIsLight)) << test::saveScreenshot(shown, "canvas-info-window").toStdString();

    // The letters stand in a faint white glow: without it no pixel is lighter than the tinted
    // background, with it the pixels around the letters are.
    const QRgb background = shown.pixel(shown.width() - 1, shown.height() / 2);
    int glow = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (qBlue(shown.pixel(x, y)) >= qBlue(background) + 2)
                ++glow;
    EXPECT_GT(glow, 0) << test::saveScreenshot(shown, "canvas-info-window-shadow").toStdString();
}

TEST(CanvasOverlays, PointLocationNames)
{
    // 1 and 9 are named, while 0, which a missed hit test reports, and 10 give an empty name.
    EXPECT_EQ(TQCanvas::nameForPointLocation(1), "Lower left");
    EXPECT_EQ(TQCanvas::nameForPointLocation(9), "Middle");
    EXPECT_EQ(TQCanvas::nameForPointLocation(0), "");
    EXPECT_EQ(TQCanvas::nameForPointLocation(10), "");
}

} // namespace
} // namespace tq
