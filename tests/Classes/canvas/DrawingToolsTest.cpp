// The rectangle, oval, line and zoom tools driven with real presses and drags: the new graphics
// and tracks they make, the ones they throw away again, their undo steps and the tool after.
#include "CanvasEditingSupport.h"

#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQShapeGraphics.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

using test::EditingFixture;

// These values are the indexes the canvas takes in setCurrentCanvasToolIndex and reports from
// currentCanvasToolIndex, so they must keep the order of its tools. The enum is unscoped so that a
// value passes as an unsigned index without a cast.
enum Tool : unsigned { Arrow = 0, Rectangle = 1, Oval = 2, Line = 3, Text = 4, Zoom = 5 };

template <typename T>
std::vector<T *> all(EditingFixture &f, const QString &entity)
{
    return f.doc.fetch<T>(entity);
}

// The attribute must exist: it is dereferenced without a check, so a mistyped key crashes the test
// instead of failing it.
Point pointValue(TQGraphicAttribute *a) { return a->currentValue().value<Point>(); }
Rect rectValue(TQGraphicAttribute *a) { return a->currentValue().value<Rect>(); }

TEST(ShapeTools, ADraggedRectangleGoesOnANewTrackOnTopAndIsNamedForUndo)
{
    // Both tools must give the same result for the same drag, so only the entity looked up
    // differs. Each round builds its own fixture, which keeps the track name and the undo count
    // independent of the round before.
    for (const auto &[tool, entity] : {std::pair{Rectangle, QStringLiteral("RectangleGraphic")}, std::pair{Oval, QStringLiteral("OvalGraphic")}}) {
        EditingFixture f;
        TQGraphicsTrack *existing = nullptr;
        f.picture(Point(150, 100), Size(10, 10), &existing);
        // A time other than 0 shows that the shape takes its start from the scene and not from a
        // default. The undo count is read after settling, so that the picture's setup is not
        // counted with the drag.
        f.doc.scene()->setTime(2);
        f.settle();
        const int steps = f.doc.undo.undoCount();
        f.canvas.setCurrentCanvasToolIndex(tool);
        // The drag runs leftwards from x 100 to 40 and from y 50 to 80, so the press point is not
        // the origin. The track's origin becomes the lowest x and y, (40, 50), and the frame holds
        // only the size, 60 x 30, from (0, 0).
        f.drag(Point(100, 50), {Point(70, 60), Point(40, 80)});
        const std::vector<TQGraphic *> shapes = all<TQGraphic>(f, entity);
        ASSERT_EQ(shapes.size(), 1u) << entity.toStdString();
        TQGraphic *shape = shapes.front();
        TQGraphicsTrack *track = shape->track();
        ASSERT_NE(track, nullptr);
        EXPECT_NE(track, existing);
        EXPECT_EQ(f.doc.scene()->sortedGraphicTracks().front(), track) << "on top of all tracks";
        EXPECT_EQ(track->name(), "Track 2");
        EXPECT_EQ(pointValue(track->graphicAttributeForKey("origin")), Point(40, 50));
        EXPECT_EQ(rectValue(shape->graphicAttributeForKey("frame")), Rect(0, 0, 60, 30));
        EXPECT_NEAR(shape->startTime(), 2.0, 1e-9) << "starts at the scene time";
        EXPECT_FALSE(shape->name().isEmpty());
        EXPECT_EQ(f.selections.selectedGraphicClips(), QVariantList{toVariant(shape)});
        EXPECT_EQ(f.selections.selectedGraphicsTracks(), QVariantList{toVariant(track)});
        EXPECT_EQ(f.canvas.currentCanvasToolIndex(), Arrow);
        f.settle();
        EXPECT_EQ(f.doc.undo.undoCount(), steps + 1);
        EXPECT_EQ(f.doc.undo.undoActionName(), "Draw graphic");
        f.doc.undo.undo();
        EXPECT_EQ(f.doc.scene()->sortedGraphicTracks().size(), 1u) << "undo takes the track away too";
    }
}

TEST(ShapeTools, TooSmallShapesAndClicksLeaveNothingNotEvenAnUndoStep)
{
    EditingFixture f;
    // The selected track exists before any drag, so discarding a shape may take away the shape but
    // not this track.
    TQGraphicsTrack *empty = f.doc.track(5);
    f.selections.setSelectedGraphicsTracks({toVariant(empty)});
    f.settle();
    const int steps = f.doc.undo.undoCount();
    f.canvas.setCurrentCanvasToolIndex(Rectangle);

    f.click(Point(50, 50));
    EXPECT_TRUE(all<TQGraphic>(f, "RectangleGraphic").empty()) << "a click makes nothing";

    struct Case {
        Point to;
        bool stays;
    };
    // 1.9 x 50 is too narrow; 2 x 2 stays.
    for (const Case &c : {Case{{51.9, 100}, false}, Case{{52, 52}, true}}) {
        f.canvas.setCurrentCanvasToolIndex(Rectangle);
        // Mouse positions are whole window points. At scale 10 the end at 51.9 lies 19 points from
        // the start, while at scale 1 it could not be told from 52, the width that stays.
        f.canvas.setScale(10); // window points of 0.1 scene pixels
        f.drag(Point(50, 50), {c.to});
        f.settle();
        const std::vector<TQGraphic *> shapes = all<TQGraphic>(f, "RectangleGraphic");
        if (!c.stays) {
            // A discarded shape may be missing from the fetch, be marked as deleted or merely have
            // lost its track; each of these counts as gone.
            EXPECT_TRUE(shapes.empty() || shapes.front()->isDeleted() || !shapes.front()->track());
            EXPECT_EQ(f.doc.undo.undoCount(), steps) << "the discarded shape leaves no unnamed undo step";
            EXPECT_EQ(f.canvas.currentCanvasToolIndex(), Rectangle) << "the shape tool stays";
            EXPECT_EQ(f.doc.scene()->sortedGraphicTracks().size(), 1u) << "the selected empty track stays";
            EXPECT_TRUE(f.selections.selectedGraphicClips().isEmpty());
        } else {
            ASSERT_FALSE(shapes.empty());
            EXPECT_EQ(shapes.back()->track(), empty) << "the one selected track without a clip takes it";
            EXPECT_EQ(f.doc.undo.undoActionName(), "Draw graphic");
        }
    }
}

TEST(ShapeTools, TrackModeDrawsAClipAndComesBackTheLineToolStaysInClipMode)
{
    EditingFixture f;
    f.canvas.setAttributeMode(TQTrackAttributeMode);
    f.canvas.setCurrentCanvasToolIndex(Rectangle);
    // Drawing while the canvas is in track mode still makes a clip, and the mode is the track mode
    // again once the drag is over.
    f.drag(Point(10, 10), {Point(40, 40)});
    EXPECT_EQ(f.canvas.attributeMode(), TQTrackAttributeMode);
    EXPECT_EQ(all<TQGraphic>(f, "RectangleGraphic").size(), 1u);

    f.canvas.setCurrentCanvasToolIndex(Line);
    // Unlike a rectangle, a line keeps its press point as the track's origin, even when drawn to
    // the lower left. Its end is relative to that: 70 - 100 = -30 and 60 - 100 = -40.
    f.drag(Point(100, 100), {Point(80, 90), Point(70, 60)});
    EXPECT_EQ(f.canvas.attributeMode(), TQClipAttributeMode);
    const std::vector<TQGraphic *> lines = all<TQGraphic>(f, "LineGraphic");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(pointValue(lines.front()->track()->graphicAttributeForKey("origin")), Point(100, 100));
    EXPECT_EQ(pointValue(lines.front()->graphicAttributeForKey("endPoint")), Point(-30, -40)) << "to the lower left stays";
    EXPECT_EQ(pointValue(lines.front()->graphicAttributeForKey("startPoint")), Point(0, 0));
    EXPECT_EQ(f.canvas.currentCanvasToolIndex(), Arrow);
    f.settle();
    EXPECT_EQ(f.doc.undo.undoActionName(), "Draw graphic");

    const int steps = f.doc.undo.undoCount();
    f.canvas.setCurrentCanvasToolIndex(Line);
    // The line is 20 long on the way and 0 at the release, so the final length decides whether it
    // is kept, not the longest one reached.
    f.drag(Point(20, 100), {Point(40, 100), Point(20, 100)});
    f.settle();
    EXPECT_EQ(f.doc.undo.undoCount(), steps) << "a line dragged back to its start goes";
    EXPECT_EQ(f.canvas.currentCanvasToolIndex(), Line);
}

TEST(ZoomTool, ClicksZoomInByTheStepAndOutWithAlt)
{
    EditingFixture f;
    f.canvas.setCurrentCanvasToolIndex(Zoom);
    f.click(Point(30, 30));
    ASSERT_NE(f.canvas.scaleAnimation(), nullptr) << "animated";
    // The scale is compared only once the animation has gone, since it is still moving until then.
    // The Alt click then starts from 1.5 and must come back to 1.0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.canvas.scaleAnimation() == nullptr; }, 5000));
    EXPECT_NEAR(f.canvas.scale(), 1.5, 1e-4);
    f.click(Point(30, 30), Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.canvas.scaleAnimation() == nullptr; }, 5000));
    EXPECT_NEAR(f.canvas.scale(), 1.0, 1e-4);
}

} // namespace
} // namespace tq
