// Rows and clips far from the visible area wait for their layout: what a user sees and every
// reader of a clip's place (hit tests, clipLayerWithClip, rectInView, drags) still finds the
// clips where their times and the current scale put them, also after edits and undo.
#include "TimelineTestSupport.h"

#include <cmath>

namespace tq {
namespace {

using test::ModelDocument;
using test::TimelineWindow;

// 30 rows of 60 clips, 2 s long every 3 s, in a 600 × 300 pane: at 20 points a second a row is
// 3,600 points wide and 60 high, so the last rows and each row's last clips lie far from view.
struct WaitingRows {
    static constexpr int kTracks = 30, kClips = 60;
    static constexpr double kEvery = 3, kLength = 2;

    WaitingRows()
    {
        doc.scene()->setDuration(kClips * kEvery);
        for (int t = 0; t < kTracks; ++t) {
            tracks.push_back(doc.track(float(t)));
            clips.emplace_back();
            for (int c = 0; c < kClips; ++c)
                clips.back().push_back(doc.image(tracks.back(), c * kEvery, kLength));
        }
        doc.context->processPendingChanges();
        window = std::make_unique<TimelineWindow>(doc, QSize(600, 300));
        view().setSecondsPerPoint(0.05);
        window->settle();
        doc.undo.removeAllActions();
    }
    TQTimelineView &view() { return window->view(); }
    TQTimelineClipRef item(const TQGraphic *g) { return window->controller.timelineClipWithDataObjectID(g->objectID()); }
    TQTimelineTrackLayerRef row(int track) { return view().trackLayerWithTrack(window->controller.timelineTrackWithDataObjectID(tracks[size_t(track)]->objectID())); }
    // The layer as it stands, found without asking the view (which would lay its row out).
    std::shared_ptr<TQTimelineClipLayer> standingLayer(int track, const TQGraphic *g)
    {
        const TQTimelineClipRef clip = item(g);
        for (const auto &layer : row(track)->clipLayers())
            if (layer->clip() == clip)
                return layer;
        return nullptr;
    }
    // Where the clip belongs in its row at the current scale.
    Rect expectedFrame(int track, const TQGraphic *g)
    {
        const double x0 = view().xForTime(g->startTime()), x1 = view().xForTime(g->startTime() + g->duration());
        return Rect(x0, 0, x1 - x0, row(track)->bounds().height()).integral();
    }
    void zoom(double factor)
    {
        view().setSecondsPerPoint(view().secondsPerPoint() * factor);
        view().updateSize();
        Transaction::flush();
    }
    Rect expectedRectInView(int track, const TQGraphic *g)
    {
        return convertRectFromBase(row(track)->convertRectToLayer(expectedFrame(track, g), view().rootLayer().get()));
    }
    // The clip well inside the pane (a drag near its edge would scroll it).
    void scrollTo(int track, const TQGraphic *g) { view().scrollRectToVisible(expectedRectInView(track, g).insetBy(-150, -60)); }

    ModelDocument doc;
    std::vector<TQGraphicsTrack *> tracks;
    std::vector<std::vector<TQImage *>> clips;
    std::unique_ptr<TimelineWindow> window;
};

int lightness(const QImage &image, QPoint p) { return image.pixelColor(p).lightness(); }

// Shown where the model puts it now: no implicit action slides it from an old place.
bool standsStill(const Layer &layer) { return layer.presentationBounds() == layer.bounds() && layer.presentationPosition() == layer.position(); }

TEST(TimelineWaitingRows, AFarRowScrolledIntoViewShowsItsClipsAtTheNewScaleWithoutSliding)
{
    WaitingRows f;
    const int last = WaitingRows::kTracks - 1;
    f.zoom(1 / 1.5); // 30 points a second
    ASSERT_TRUE(f.row(last)->hasDeferredLayout()) << "a row far below the pane waits";
    const TQImage *end = f.clips[size_t(last)].back();
    EXPECT_NE(f.standingLayer(last, end)->frame(), f.expectedFrame(last, end)) << "still where the old scale put it";

    f.scrollTo(last, end);
    Transaction::flush();
    f.view().repaint(); // the clock stands still: a clip sliding in would still be at its start
    const Rect visible = f.view().visibleRect();
    for (const TQImage *g : f.clips[size_t(last)]) {
        const auto layer = f.standingLayer(last, g);
        if (f.expectedRectInView(last, g).intersects(visible)) {
            EXPECT_EQ(layer->frame(), f.expectedFrame(last, g)) << g->startTime();
            EXPECT_TRUE(standsStill(*layer)) << g->startTime() << ": nobody saw the old place, the clip must not slide from it";
        }
    }
    const QImage image = f.window->grab();
    int bodies = 0;
    std::vector<int> gaps;
    for (const TQImage *g : f.clips[size_t(last)]) {
        const Rect inView = f.expectedRectInView(last, g);
        if (!inView.intersects(visible))
            continue;
        SCOPED_TRACE(g->startTime());
        // Drawn where it belongs: the body's middle is lighter than the row between the bodies.
        const Point body(inView.midX(), inView.midY()), gap(inView.maxX() + 15, inView.midY());
        if (!visible.containsPoint(body) || !visible.containsPoint(gap))
            continue;
        ++bodies;
        gaps.push_back(lightness(image, f.window->pixel(gap.x, gap.y)));
        EXPECT_GT(lightness(image, f.window->pixel(body.x, body.y)), gaps.back() + 20);
    }
    EXPECT_GE(bodies, 3);
    for (int g : gaps)
        EXPECT_NEAR(g, gaps.front(), 3) << "no body stands in a gap";
}

// A zoom places the rows in sight in its own frame; rows near the pane but out of sight right
// after it (their tiles are asked for ahead), and rows far from it wait.
TEST(TimelineWaitingRows, RowsNearButOutOfSightArePlacedRightAfterTheFrame)
{
    WaitingRows f;
    f.zoom(1 / 1.5);
    f.view().repaint();
    const TQImage *shown = f.clips[0][1];
    EXPECT_EQ(f.standingLayer(0, shown)->frame(), f.expectedFrame(0, shown)) << "in sight: placed in the frame";
    const int nearRow = 7; // 420 to 480 points down a 300-point pane
    const TQImage *nearClip = f.clips[size_t(nearRow)][1];
    ASSERT_FALSE(f.expectedRectInView(nearRow, nearClip).intersects(f.view().visibleRect()));
    ASSERT_TRUE(TQTimelineView::isNear(f.expectedRectInView(nearRow, nearClip), f.view().visibleRect()));
    EXPECT_NE(f.standingLayer(nearRow, nearClip)->frame(), f.expectedFrame(nearRow, nearClip)) << "near, out of sight: not in the frame";
    // By itself, without a scroll or another paint: the turns after the frame place it. The
    // bound only ends a run that never does, on a loaded machine too.
    constexpr double kPlacedWithinSeconds = 10;
    RunLoop::main().runUntil([&] { return f.standingLayer(nearRow, nearClip)->frame() == f.expectedFrame(nearRow, nearClip); },
                             kPlacedWithinSeconds);
    EXPECT_EQ(f.standingLayer(nearRow, nearClip)->frame(), f.expectedFrame(nearRow, nearClip)) << "placed right after it";
    EXPECT_TRUE(standsStill(*f.standingLayer(nearRow, nearClip)));
    EXPECT_TRUE(f.row(WaitingRows::kTracks - 1)->hasDeferredLayout()) << "a far row still waits";
}

TEST(TimelineWaitingRows, EveryReaderOfAClipsPlaceFindsItWhereItsTimeIsNow)
{
    WaitingRows f;
    const int last = WaitingRows::kTracks - 1;
    struct Reader {
        const char *name;
        std::function<void(WaitingRows &, int track, const std::shared_ptr<TQTimelineClipLayer> &, const TQGraphic *)> read;
    } readers[] = {
        {"clipLayerWithClip", [](WaitingRows &w, int, const auto &layer, const TQGraphic *g) {
             EXPECT_EQ(w.view().clipLayerWithClip(w.item(g)), layer);
         }},
        {"rectInView", [](WaitingRows &, int, const auto &layer, const TQGraphic *) { layer->rectInView(); }},
        {"hit test", [](WaitingRows &w, int track, const auto &layer, const TQGraphic *g) {
             const Rect expected = w.expectedFrame(track, g);
             const Point centre = w.row(track)->convertPointToLayer(Point(expected.midX(), expected.midY()), nullptr);
             Layer *hit = w.view().rootLayer()->hitTest(centre);
             while (hit && hit != layer.get())
                 hit = hit->superlayer();
             EXPECT_EQ(hit, layer.get());
         }},
    };
    // A clip of a row far below, and one far to the right in a row in sight.
    const std::pair<int, const TQImage *> places[] = {{last, f.clips[size_t(last)][30]}, {0, f.clips[0].back()}};
    for (const Reader &reader : readers) {
        for (const auto &[track, g] : places) {
            SCOPED_TRACE(testing::Message() << reader.name << ", track " << track);
            f.zoom(0.9); // a scale none of them was placed at
            const auto layer = f.standingLayer(track, g);
            ASSERT_NE(layer->frame(), f.expectedFrame(track, g)) << "the zoom left it waiting";
            reader.read(f, track, layer, g);
            EXPECT_EQ(layer->frame(), f.expectedFrame(track, g));
            EXPECT_TRUE(standsStill(*layer));
        }
    }
}

TEST(TimelineWaitingRows, ADragOnARowLaidOutWhenPressedMovesTheClipPressed)
{
    WaitingRows f;
    const int last = WaitingRows::kTracks - 1;
    f.zoom(1 / 1.5); // 30 points a second, the last row waiting
    TQImage *g = f.clips[size_t(last)][40];
    f.scrollTo(last, g); // pressed before the pane paints again
    const Rect inView = f.expectedRectInView(last, g);
    const double y = inView.midY(), x = inView.midX();
    auto at = [&](Point p) { return f.view().convertPointToWindow(p).toPoint(); };
    test::dragInWindow(f.view().window(), at(Point(x, y)), {at(Point(x + 5, y)), at(Point(x + 12, y))});
    ModelDocument::turn();
    f.window->settle();
    // The pressed clip moved later (the view follows the playhead, so not by exactly the
    // pointer's travel), its neighbours stayed.
    EXPECT_GT(g->startTime(), 40 * WaitingRows::kEvery + 0.1);
    EXPECT_LT(g->startTime(), 41 * WaitingRows::kEvery);
    EXPECT_EQ(f.doc.undo.undoActionName(), QStringLiteral("Change clip start time"));
    for (int c : {39, 41})
        EXPECT_NEAR(f.clips[size_t(last)][size_t(c)]->startTime(), c * WaitingRows::kEvery, 1e-9) << c;
    EXPECT_EQ(f.standingLayer(last, g)->frame(), f.expectedFrame(last, g));
    f.doc.undo.undo();
    f.doc.context->processPendingChanges();
    f.window->settle();
    EXPECT_NEAR(g->startTime(), 40 * WaitingRows::kEvery, 1e-9);
    EXPECT_EQ(f.standingLayer(last, g)->frame(), f.expectedFrame(last, g));
}

TEST(TimelineWaitingRows, EditsAndUndoInWaitingRowsShowWhenTheRowsComeNear)
{
    WaitingRows f;
    const int last = WaitingRows::kTracks - 1;
    TQImage *moved = f.clips[size_t(last)][20];
    TQImage *deleted = f.clips[size_t(last - 1)][10];
    const ManagedObjectID deletedID = deleted->objectID();
    moved->setStartTime(moved->startTime() + 1, 0);
    f.doc.context->deleteObject(deleted);
    f.doc.context->processPendingChanges();
    ModelDocument::turn();
    f.window->settle();
    f.zoom(1.5);
    f.doc.undo.undo(); // both edits, one step
    f.doc.context->processPendingChanges();
    ModelDocument::turn();
    f.window->settle();
    EXPECT_NEAR(moved->startTime(), 20 * WaitingRows::kEvery, 1e-9);
    auto *restored = qobject_cast<TQImage *>(f.doc.context->objectWithID(deletedID));
    ASSERT_TRUE(restored);
    f.zoom(1 / 1.5);

    f.scrollTo(last, moved);
    f.window->settle();
    EXPECT_EQ(f.standingLayer(last, moved)->frame(), f.expectedFrame(last, moved));
    f.scrollTo(last - 1, restored);
    f.window->settle();
    const auto layer = f.standingLayer(last - 1, restored);
    ASSERT_TRUE(layer) << "undo brought a layer for the clip back";
    EXPECT_FALSE(layer->isHidden());
    EXPECT_EQ(layer->frame(), f.expectedFrame(last - 1, restored));
}

} // namespace
} // namespace tq
