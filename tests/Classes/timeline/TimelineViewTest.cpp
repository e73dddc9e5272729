// The view: time and position, sizes, the help text, rows following the data source with
// their notices, and the deferred update.
#include "TimelineTestSupport.h"

#include "Platform/Base/RunLoop.h"

namespace tq {
namespace {

using test::ModelDocument;
using test::TimelineWindow;

TEST(TimelineView, MapsTimeToXAndZoomsOutByHalfAgain)
{
    TQTimelineView view;
    // The cases pin a scale of 0.2 s a point and an 8-point left margin: 10 s gives 8 + 10 / 0.2 =
    // 58, and -1 s gives 8 - 5 = 3. Times before zero must map too, and each pair is checked in
    // both directions, so the two conversions stay exact inverses.
    struct Case {
        double t, x;
    } cases[] = {{0, 8}, {10, 58}, {-1, 3}};
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(view.xForTime(c.t), c.x) << c.t;
        EXPECT_DOUBLE_EQ(view.timeForX(c.x), c.t) << c.x;
    }
    // Each step multiplies the seconds per point by 1.5, so three steps take 0.2 to 0.2 * 3.375 =
    // 0.675.
    for (int i = 0; i < 3; ++i)
        view.zoomOutHorizontal();
    EXPECT_NEAR(view.secondsPerPoint(), 0.675, 1e-12);
}

TEST(TimelineView, SizesItselfToTheSceneAndTheRowsWithinTheVisibleArea)
{
    ModelDocument doc;
    doc.scene()->setDuration(60);
    for (int i = 0; i < 3; ++i)
        doc.image(doc.track(float(i)), 0, 60);
    TimelineWindow w(doc, QSize(200, 100 + 30));
    // The pane's zoom bar and the time ruler take their share: size the scroll view to a
    // 200 x 100 visible area.
    w.controller.scrollView()->setFrameShape(QFrame::NoFrame);
    w.controller.scrollView()->setFixedSize(200, int(100 + kRuleThickness + kTQTimelineRulerMarkerThickness));
    w.settle();
    // The sizes expected below hold for this visible area, so the test stops here if the added
    // heights of the bar and ruler no longer leave 200 x 100.
    ASSERT_EQ(w.controller.scrollView()->clipView()->bounds().size, Size(200, 100));
    w.view().setSecondsPerPoint(0.2);
    w.view().updateSize();
    // Width: 60 s / 0.2 = 300 points plus 16, the 8-point margin at both ends. Height: three rows
    // of 60 points plus 16.
    EXPECT_EQ(w.view().frame().size, Size(316, 196));
    w.row(1)->setAttributeValuesVisible(true); // counts as two rows
    // Four row heights now, 4 * 60 + 16 = 256. There is no updateSize() in between, so showing the
    // values has to resize the view by itself.
    EXPECT_EQ(w.view().frame().size, Size(316, 256));
}

TEST(TimelineView, ShowsTheHelpTextOnlyWhileThereAreNoRowsAndPostsRowNotices)
{
    ModelDocument doc;
    TimelineWindow w(doc);
    // The same layer object is checked to the end of the test, so the view has to hide and show
    // this one rather than make another.
    auto help = w.view().helpTextLayer();
    ASSERT_TRUE(help);
    EXPECT_FALSE(help->isHidden());
    EXPECT_DOUBLE_EQ(help->frame().minX(), 150);
    EXPECT_NEAR(help->frame().midY(), w.view().bounds().midY(), 1);
    EXPECT_EQ(help->name(), kTQTimelineHelpLayerName);

    int added = 0, removed = 0, layers = 0;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    QObject owner;
    // The callbacks capture the counters by reference, so they must not run once this scope has
    // ended.
    center.addObserver(kTQTimelineDidAddTrackLayers, &w.view(), [&](const Notification &n) {
        ++added;
        layers = int(n.userInfo.value(kTQTimelineLayersKey).toList().size());
    }, &owner);
    center.addObserver(kTQTimelineDidRemoveTrackLayers, &w.view(), [&](const Notification &) { ++removed; }, &owner);

    TQGraphicsTrack *track = doc.track();
    doc.context->processPendingChanges();
    w.settle();
    // Whether settle() has already made the row or this call does, the notice may be posted just
    // once.
    w.view().updateTrackLayers();
    EXPECT_EQ(added, 1);
    EXPECT_EQ(layers, 1);
    EXPECT_TRUE(help->isHidden());
    // A generation number shows a needless rebuild of the tracking areas even when the new areas
    // would equal the old ones.
    const int areas = w.view().trackingAreaGeneration();
    w.view().updateTrackLayers(); // nothing changed
    EXPECT_EQ(added, 1);
    EXPECT_EQ(w.view().trackingAreaGeneration(), areas) << "tracking areas left alone";

    doc.context->deleteObject(track);
    doc.context->processPendingChanges();
    w.settle();
    w.view().updateTrackLayers();
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(help->isHidden());
}

TEST(TimelineView, ABurstOfEditsCostsOneRebuildAlsoWithTheMouseDown)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    TimelineWindow w(doc);
    for (bool mouseDown : {false, true}) {
        // Lives for one pass of the loop, so the run loop is still in event tracking mode while
        // the wait below runs. An update scheduled for the default mode alone would not arrive
        // then.
        std::optional<RunLoopModeScope> tracking;
        if (mouseDown)
            tracking.emplace(RunLoopMode::EventTracking);
        // Opening the window and the earlier pass may have counted updates already, so the test
        // compares with this value and not with zero.
        const int before = w.view().updateCount();
        w.view().disableUpdate();
        for (int i = 0; i < 20; ++i) {
            doc.image(track, i, 1);
            w.view().update();
            w.controller.update();
        }
        EXPECT_EQ(w.view().updateCount(), before) << "nothing while deferred";
        // Nothing here ends the deferral by hand: it has to end from the run loop. On a timeout
        // the count below would still be the old one and the test fails.
        RunLoop::main().runUntil([&] { return !w.view().hasDisabledUpdates(); }, 5);
        EXPECT_EQ(w.view().updateCount(), before + 1) << (mouseDown ? "with the mouse down" : "");
    }
    ASSERT_EQ(w.view().trackLayers().size(), 1u);
    // Both passes add 20 clips to the same track, the second at the same start times as the first,
    // so 40 layers also shows that clips sharing a time are not merged.
    EXPECT_EQ(w.view().trackLayers()[0]->clipLayers().size(), 40u);
}

// A deferred rebuild (a drop's) takes in every row: whatever changed meanwhile in any row, added,
// moved or deleted, every row shows its track afterwards, after one rebuild.
TEST(TimelineView, ADeferredRebuildTakesInWhatChangedMeanwhileInEveryRow)
{
    struct Case {
        const char *what;
        bool deletes;
    } cases[] = {{"clips added to two rows, one moved in a third", false}, {"a clip deleted in a third row", true}};
    // A new document and window for each case keep the first case's edits out of the second's
    // counts.
    for (const Case &c : cases) {
        ModelDocument doc;
        std::vector<TQGraphicsTrack *> tracks;
        std::vector<TQImage *> last;
        for (int i = 0; i < 3; ++i) {
            tracks.push_back(doc.track(float(i)));
            doc.image(tracks.back(), 0, 2);
            last.push_back(doc.image(tracks.back(), 4, 2));
        }
        TimelineWindow w(doc);
        // Looks the row up by its track's object ID at each call, so the checks after the rebuild
        // don't depend on a row layer from before it.
        const auto rowOf = [&](TQGraphicsTrack *t) {
            return w.view().trackLayerWithTrack(w.controller.timelineTrackWithDataObjectID(t->objectID()));
        };
        const int before = w.view().updateCount();
        w.view().disableUpdate();
        doc.image(tracks[0], 8, 2);
        if (c.deletes) {
            doc.context->deleteObject(last[2]);
        } else {
            doc.image(tracks[1], 8, 2);
            last[2]->setStartTime(10, 0);
        }
        // Delivers the model's changes while the view is still deferred; the count must not move
        // until settle() lets the rebuild run.
        doc.context->processPendingChanges();
        EXPECT_EQ(w.view().updateCount(), before) << c.what;
        w.settle();
        EXPECT_EQ(w.view().updateCount(), before + 1) << c.what << ": one rebuild";
        for (size_t t = 0; t < tracks.size(); ++t) {
            const auto row = rowOf(tracks[t]);
            ASSERT_TRUE(row) << c.what;
            // Rows start with two clips each, so the counts expected are 3, 3, 2 in the first case
            // and 3, 2, 1 in the second.
            EXPECT_EQ(row->clipLayers().size(), tracks[t]->graphicsSortedByTime().size()) << c.what << ", row " << t;
            // The count alone would miss the moved clip, whose row keeps two. At 0.2 s a point its
            // move from 4 s to 10 s is 30 points, far more than the 1 point allowed.
            for (const auto &layer : row->clipLayers())
                EXPECT_NEAR(layer->rectInView().minX(), w.view().xForTime(layer->clip()->startTime()), 1) << c.what << ", row " << t;
        }
    }
}

// While the whole view waits for its rebuild the controller passes no change on to the items:
// the rebuild reads every row afresh, so a clip renamed or moved meanwhile shows its new name
// and place.
TEST(TimelineView, ARenameOrAMoveWhileTheWholeViewWaitsShowsAfterTheRebuild)
{
    ModelDocument doc;
    TQImage *image = doc.image(doc.track(), 0, 4, QStringLiteral("Old"));
    TQImage *later = doc.image(doc.track(1), 6, 2, QStringLiteral("Later"));
    TimelineWindow w(doc);
    const auto layerOf = [&](TQImage *g) { return w.view().clipLayerWithClip(w.controller.timelineClipWithDataObjectID(g->objectID())); };
    // Stops the test before the lines below dereference a missing layer.
    ASSERT_TRUE(layerOf(image) && layerOf(later));
    ASSERT_EQ(layerOf(image)->titleLayer()->string(), QStringLiteral("Old"));
    w.view().disableUpdate();
    image->setName(QStringLiteral("New"));
    later->setStartTime(12, 0);
    doc.context->processPendingChanges();
    // Makes sure the edits were processed during the deferral; otherwise the checks below could
    // pass through ordinary updates of the single clips.
    EXPECT_TRUE(w.view().hasDisabledUpdates());
    w.settle();
    EXPECT_EQ(layerOf(image)->titleLayer()->string(), QStringLiteral("New"));
    EXPECT_NEAR(layerOf(later)->rectInView().minX(), w.view().xForTime(12), 1);
}

} // namespace
} // namespace tq
