// Items and the controller: live reads through object IDs, the cache, time and selection in
// step with the scene, the zoom slider and its field, resets, and the faults of dead items,
// nil IDs and unset frame rates.
#include "TimelineTestSupport.h"

#include "Platform/Base/Translate.h"

#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/timeline/TQChapterMarkerEditor.h"
#include "Platform/Kit/Panel.h"

#include <QDoubleSpinBox>
#include <QLineEdit>

namespace tq {
namespace {

using test::ModelDocument;
using test::TimelineWindow;

// Builds a small document model per test, attaches a timeline window to it, changes one side and
// checks what reaches the other. The data runs from model objects through object IDs to timeline
// items and on to the view, while time, selection and scale also travel back to the scene and the
// main controller. The tests share no state: a fresh document comes first, then the window that
// refers to it. Model edits count as delivered after processPendingChanges, and work put off to a
// later turn needs turn() or settle() before it is checked.
TEST(TimelineItems, ReadTheLiveObjectAndAnswerNothingOnceTheirControllerWent)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    TQImage *image = doc.image(track, 2, 3, QStringLiteral("Picture"));
    auto controller = std::make_unique<TimelineWindow>(doc);
    auto item = controller->controller.timelineClipWithDataObjectID(image->objectID());
    EXPECT_EQ(item, controller->controller.timelineClipWithDataObjectID(image->objectID())) << "one item per ID";
    EXPECT_EQ(item->title(), QStringLiteral("Picture"));
    image->setName(QStringLiteral("Renamed"));
    EXPECT_EQ(item->title(), QStringLiteral("Renamed")) << "read through the ID every time";
    // The clip starts at 2 and lasts 3, so the expected offset is its length, 3, and not its end
    // at 5.
    EXPECT_DOUBLE_EQ(item->timeOffsetForClipsAfterThis(), 3.0);
    EXPECT_TRUE(item->movieURL().isEmpty()) << "no movie for an image";
    EXPECT_EQ(item->track(), controller->controller.timelineTrackWithDataObjectID(track->objectID()));

    // This destroys the whole window with the controller inside it, while the document and the
    // image live on. The reads below must therefore give null, empty or zero because the item has
    // lost its controller, not because the data is gone.
    controller.reset(); // the item outlives its controller (a layer, a pasteboard still holds it)
    EXPECT_EQ(item->dataObject(), nullptr);
    EXPECT_TRUE(item->title().isEmpty());
    EXPECT_EQ(item->startTime(), 0);
    EXPECT_EQ(item->duration(), 0);
    EXPECT_EQ(item->track(), nullptr);
    // A write through a detached item has to be dropped without a crash. The image still exists,
    // so its unchanged name proves that nothing slipped through.
    item->setTitle(QStringLiteral("into nothing"));
    EXPECT_EQ(image->name(), QStringLiteral("Renamed"));
}

TEST(TimelineItems, AttributesAreTheNumberAttributesOfTheGraphicAndItsRelatedGraphics)
{
    ModelDocument doc;
    TimelineWindow w(doc);
    TQImage *image = doc.image(doc.track(), 0, 5);
    // The expected keys are gathered straight from the model, graphic by graphic. Comparing whole
    // lists pins the order and any repeated keys as well as the membership.
    QStringList expected;
    for (const TQGraphic *g : image->graphicAndRelatedGraphics())
        for (TQGraphicAttribute *a : g->graphicAttributes())
            if (a->type() == 0)
                expected << a->key();
    auto item = w.controller.timelineClipWithDataObjectID(image->objectID());
    QStringList keys;
    for (const auto &a : item->attributes())
        keys << a->key();
    EXPECT_EQ(keys, expected);
    for (const auto &a : item->attributes()) {
        // The cast is unchecked, so it relies on attributes() of a graphic's clip holding nothing
        // but TQTimelineAttribute items. An item of another class in that list would make this
        // undefined behaviour.
        auto *attribute = static_cast<TQTimelineAttribute *>(a.get())->graphicAttribute();
        EXPECT_EQ(attribute->type(), 0) << a->key().toStdString();
    }
}

TEST(TimelineItems, AGraphicOnNoTrackHasNoTrackAndANilIdIsRefusedWithAReport)
{
    ModelDocument doc;
    TimelineWindow w(doc);
    TQImage *loose = doc.image(nullptr, 0, 1);
    auto item = w.controller.timelineClipWithDataObjectID(loose->objectID());
    EXPECT_EQ(item->track(), nullptr);
    // The watch has to exist before the two lookups so that it sees their messages. One report
    // from each gives the minimum of 2 checked below.
    test::LogWatch log;
    EXPECT_EQ(w.controller.timelineAttributeWithDataObjectID(ManagedObjectID()), nullptr);
    EXPECT_EQ(w.controller.timelineTrackWithDataObjectID(ManagedObjectID()), nullptr);
    EXPECT_GE(log.count(QStringLiteral("objID != nil")), 2);
}

TEST(TimelineController, ADeletedClipLeavesTheCacheAndUndoMakesANewItem)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    TQImage *image = doc.image(track, 0, 2);
    // Insertion is processed and its turn ended before the deletion, so that the single undo
    // further down brings the clip back rather than also undoing its creation.
    doc.context->processPendingChanges();
    TimelineWindow w(doc);
    ModelDocument::turn();
    // The ID is taken while the image is alive. After the deletion the test uses this ID and
    // leaves the image pointer alone.
    const ManagedObjectID id = image->objectID();
    // Holding the old item keeps its address in use, so the later inequality cannot be upset by a
    // new item being allocated in the same place.
    auto before = w.controller.timelineClipWithDataObjectID(id);
    // Without this check the later "not cached" result would also pass if the item had never been
    // cached.
    ASSERT_TRUE(w.controller.cachedItemForID(id));
    doc.context->deleteObject(image);
    doc.context->processPendingChanges();
    EXPECT_FALSE(w.controller.cachedItemForID(id));
    ModelDocument::turn();
    doc.undo.undo();
    doc.context->processPendingChanges();
    auto after = w.controller.timelineClipWithDataObjectID(id);
    EXPECT_NE(after, before) << "a new item";
    EXPECT_TRUE(after->dataObject());
}

TEST(TimelineController, KeepsTheViewTimeAndTheSceneTimeTogetherBeyondTheTolerance)
{
    ModelDocument doc;
    doc.scene()->setDuration(100);
    doc.image(doc.track(), 0, 100);
    TimelineWindow w(doc);
    struct Case {
        double viewTime, sceneTime;
        int resets;
    } cases[] = {
        {0.005, 0, 0}, // within 0.01 s: the scene stays
        {2.0, 2.0, 1}, // further: the scene follows and the canvas re-anchors
        {2.008, 2.0, 1},
    };
    // The cases run in order on one window, each starting from the state the last one left, and
    // resets is a running total. In the third, 2.008 is only 0.008 from the scene's 2.0, so the
    // scene stays and the count remains 1.
    for (const Case &c : cases) {
        w.view().setTime(c.viewTime);
        EXPECT_DOUBLE_EQ(doc.scene()->time(), c.sceneTime) << c.viewTime;
        EXPECT_EQ(w.main.canvasResets, c.resets) << c.viewTime;
    }
    // Now the other direction: the scene moves and the view must follow, without sending the
    // change back as another canvas reset.
    doc.scene()->setTime(50);
    EXPECT_DOUBLE_EQ(w.view().time(), 50);
    // The probe sits one point to the right of the time's position and at mid-height, so it tests
    // the horizontal scroll alone and avoids the edge of the rectangle.
    const Rect visible = w.view().visibleRect();
    EXPECT_TRUE(visible.containsPoint(Point(w.view().xForTime(50) + 1, visible.midY()))) << "scrolled to the time";
    EXPECT_EQ(w.main.canvasResets, 1) << "the scene's own change goes no further";
}

TEST(TimelineController, StartsAtTheWholeSceneOrSixtySecondsAndTheFieldShowsTheSliderSpan)
{
    struct Case {
        double duration, shown;
    } cases[] = {{0.5, 60}, {0.0, 60}};
    for (const Case &c : cases) {
        ModelDocument doc;
        doc.image(doc.track(), 0, c.duration);
        doc.scene()->setDuration(c.duration);
        TimelineWindow w(doc);
        const double width = w.controller.scrollView()->viewport()->width();
        // Seconds per point times the viewport's width is the span on show. For a viewport 600
        // points wide, 60 seconds would mean 0.1 seconds per point.
        EXPECT_NEAR(w.view().secondsPerPoint() * width, c.shown, 1e-6) << c.duration;
    }
    ModelDocument doc;
    doc.scene()->setDuration(30);
    TimelineWindow w(doc);
    // A fixed width makes the field's value predictable: 100 points at 0.05 seconds each is 5
    // seconds. The span is that of the slider, not of the timeline's viewport.
    w.controller.timeScaleSlider()->setFixedWidth(100);
    w.view().setSecondsPerPoint(0.05);
    w.controller.updateTimeScaleField();
    EXPECT_EQ(w.controller.timeScaleField()->text().toDouble(), 5.0);
    // The slider and the scale are each other's inverse.
    const double v = w.controller.sliderValueForSecondsPerPoint(0.05);
    // Only the round trip is pinned, not the slider value itself, so the curve between the two may
    // change as long as both conversions change together.
    EXPECT_NEAR(w.controller.secondsPerPointForSliderValue(v), 0.05, 1e-6);
}

TEST(TimelineController, StartingScaleWaitsForTheSceneAndTheLaidOutWidth)
{
    // The document window sets the pane up before its scene is set and before it shows: the
    // whole scene still fills the visible width once both are known, in either order.
    for (const bool showFirst : {false, true}) {
        ModelDocument doc;
        doc.image(doc.track(), 0, 120);
        for (int i = 1; i < 8; ++i) // more rows than the pane shows
            doc.image(doc.track(float(i)), 0, 60);
        doc.scene()->setDuration(120);
        // The parts are put together by hand here because the test has to choose whether the
        // window is shown before or after the controller gets its scene.
        test::FakeMainController main(doc);
        main.sceneShown = doc.scene();
        QWidget window;
        window.resize(900, 300);
        auto *layout = new QVBoxLayout(&window);
        // Without margins the pane gets the full width of the window.
        layout->setContentsMargins(0, 0, 0, 0);
        TQTimelineController controller;
        Error error;
        ASSERT_TRUE(controller.loadView(&window, &error));
        layout->addWidget(controller.view());
        if (showFirst) {
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        }
        controller.setup();
        controller.setMainController(&main);
        controller.setScene(doc.scene());
        if (!showFirst) {
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        }
        // Scaling and scrolling may wait for the layout, so a turn has to pass before they are
        // measured.
        ModelDocument::turn();
        const double width = controller.scrollView()->viewport()->width();
        // A width from before the layout could satisfy the scale check with a meaningless number,
        // so this first makes sure that the real width is in use.
        EXPECT_GT(width, 600) << "laid out";
        EXPECT_NEAR(controller.timelineView()->secondsPerPoint() * width, 120, 120 * 0.05) << "shown first: " << showFirst;
        // It opens on the first rows (the top of a y-up view), at time 0.
        const Rect visible = controller.timelineView()->visibleRect(), bounds = controller.timelineView()->bounds();
        // If all rows fitted, the view would be at its top wherever it had been scrolled, and the
        // next check would prove nothing.
        EXPECT_LT(visible.height(), bounds.height()) << "the rows do not all fit";
        EXPECT_NEAR(visible.maxY(), bounds.maxY(), 1.0);
        EXPECT_NEAR(visible.minX(), bounds.minX(), 1.0);
        // Taken once: a later zoom and a resize keep the user's scale.
        controller.timelineView()->setSecondsPerPoint(0.01);
        // The width changes after the scale was set by hand. Fitting the scene again here would
        // replace 0.01 with roughly 120 seconds divided by the new width.
        window.resize(1000, 300);
        ModelDocument::turn();
        EXPECT_EQ(controller.timelineView()->secondsPerPoint(), 0.01);
        // The controller is shut down explicitly while the window, the main controller and the
        // document it refers to still exist.
        controller.cleanUp();
    }
}

TEST(TimelineController, UnusableScalesAndFrameRatesNeverReachTheView)
{
    ModelDocument doc;
    doc.scene()->setDuration(30);
    TimelineWindow w(doc);
    const double spp = w.view().secondsPerPoint();
    // NaN needs its own guard: it compares false with everything, so a plain "not above zero" test
    // that catches 0 and -1 would let it through.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        w.view().setSecondsPerPoint(bad);
        EXPECT_EQ(w.view().secondsPerPoint(), spp) << bad;
    }
    w.controller.timeScaleSlider()->setValue(0); // a zero slider value
    EXPECT_EQ(w.view().secondsPerPoint(), spp);
    // At this scale the 30 seconds would need 3e13 points. The two checks below belong together:
    // cutting the frame's width alone would meet the first but leave the scene's end outside the
    // view.
    w.view().setSecondsPerPoint(1e-12); // so fine that the view would outgrow the widget limit
    w.view().updateSize();
    EXPECT_LE(w.view().frame().width(), kTQTimelineMaximumViewWidth);
    EXPECT_LE(w.view().xForTime(w.view().maxTime()), w.view().frame().width()) << "the scene's end stays within reach";

    // The scene's frame rate has not been set yet, and dividing by 0 would give an infinite step.
    // Once it is 25, the step is 0.04 seconds.
    EXPECT_DOUBLE_EQ(w.controller.timeStepForTimelineView(w.view()), 1.0 / kTQFallbackFramesPerSecond) << "0 fps";
    doc.scene()->setFramesPerSecond(25);
    EXPECT_DOUBLE_EQ(w.controller.timeStepForTimelineView(w.view()), 1.0 / 25);
}

TEST(TimelineController, SelectionsCrossBothWaysAndARevertKeepsTheScroll)
{
    ModelDocument doc;
    doc.scene()->setDuration(600);
    TQGraphicsTrack *track = doc.track();
    TQImage *a = doc.image(track, 0, 5), *b = doc.image(track, 300, 5);
    TimelineWindow w(doc);
    // From the main controller to the view: the selection holds model objects, which the timeline
    // has to turn into its own clip items and selected layers.
    w.main.selection.controller(test::TestSelectionManager::Clips).setSelected({toVariant(b)});
    ASSERT_EQ(w.view().selectedClips().size(), 1u);
    EXPECT_EQ(w.view().selectedClips()[0], w.controller.timelineClipWithDataObjectID(b->objectID()));
    EXPECT_TRUE(w.view().clipLayerWithClip(w.view().selectedClips()[0])->isSelected());

    w.view().setSelectedClips({w.controller.timelineClipWithDataObjectID(a->objectID())});
    // The test makes the view's report itself after setting the selection. One clip then has to
    // arrive in both the clip selection and the effect selection.
    w.controller.timelineViewSelectedClipsChanged(w.view());
    EXPECT_EQ(w.main.selection.selectedGraphicClips(), QVariantList{toVariant(a)});
    EXPECT_EQ(w.main.selection.selectedGraphicClipEffects(), QVariantList{toVariant(a)});

    w.view().scrollRectToVisible(Rect(w.view().xForTime(300), 0, 100, 10));
    const Rect before = w.view().visibleRect();
    // The scroll must really have left the start, or a reset that jumped back to the start would
    // pass for one that kept the position.
    ASSERT_GT(before.minX(), 0);
    const auto itemBefore = w.controller.timelineClipWithDataObjectID(b->objectID());
    // The two notifications form a pair, posted with the main controller as their object. Between
    // them the old items are detached and window updates are off, and they stay off after the
    // second until the window has settled.
    NotificationCenter::defaultCenter().postNotificationName(kTQDocumentWillResetNotification, &w.main);
    EXPECT_EQ(itemBefore->timelineController(), nullptr) << "every item let go";
    EXPECT_FALSE(w.window.updatesEnabled()) << "the window shows the rebuilt rows once";
    NotificationCenter::defaultCenter().postNotificationName(kTQDocumentDidResetNotification, &w.main);
    EXPECT_FALSE(w.window.updatesEnabled());
    w.settle();
    EXPECT_TRUE(w.window.updatesEnabled()) << "and repaints from the next turn on";
    EXPECT_EQ(w.view().visibleRect(), before);
    // One row for the one track: the rebuild must not leave the old row beside the new one.
    EXPECT_EQ(w.view().trackLayers().size(), 1u);
}

TEST(TimelineController, FollowsTheDocumentsScene)
{
    ModelDocument doc;
    TimelineWindow w(doc);
    // A bare object is enough as the document, because it only has to announce changes of "scene";
    // the scene itself comes from the main controller. It is destroyed before the window, so the
    // controller must have let go of it by the end of the test.
    Object document;
    // The main controller is taken away and given back so that the controller picks up the
    // document assigned in between.
    w.controller.setMainController(nullptr);
    w.main.document = &document;
    w.controller.setMainController(&w.main);
    ASSERT_EQ(w.controller.scene(), doc.scene());

    // The document's scene changes: the timeline takes the scene the document now gives.
    auto *other = doc.insert<TQScene>(QStringLiteral("Scene"));
    // The new scene is in place before the change is announced, since the timeline asks for it in
    // response.
    w.main.sceneShown = other;
    document.willChangeValueForKey(QStringLiteral("scene"));
    document.didChangeValueForKey(QStringLiteral("scene"));
    EXPECT_EQ(w.controller.scene(), other);

    // Once the controller has let go of the document, its changes reach the timeline no more.
    w.controller.setMainController(nullptr);
    // Pointing back to the first scene makes a leftover observation visible: if the controller
    // still listened, it would switch away from the other scene.
    w.main.sceneShown = doc.scene();
    document.willChangeValueForKey(QStringLiteral("scene"));
    document.didChangeValueForKey(QStringLiteral("scene"));
    EXPECT_EQ(w.controller.scene(), other);
}

TEST(ChapterMarkerEditor, ShowsTheLastMarkerEditsOneStepEachAndLetsGoOfADeletedOne)
{
    ModelDocument doc;
    auto *first = doc.insert<TQChapterMarker>(QStringLiteral("ChapterMarker"));
    auto *second = doc.insert<TQChapterMarker>(QStringLiteral("ChapterMarker"));
    first->setName(QStringLiteral("One"));
    second->setName(QStringLiteral("Two"));
    second->setTime(4);
    // The set-up edits are processed and their turn ended, so that the time change below forms an
    // undo step of its own.
    doc.context->processPendingChanges();
    ModelDocument::turn();
    TQChapterMarkerEditor editor;
    ASSERT_TRUE(editor.window());
    editor.setRepresentedObject(first);
    editor.window()->orderFront();
    editor.setRepresentedObject(second);
    EXPECT_TRUE(editor.window()->isVisible()) << "replaced, not closed";
    EXPECT_EQ(editor.nameField()->text(), QStringLiteral("Two"));

    editor.timeField()->setValue(6);
    // Setting a spin box's value from code does not emit editingFinished, so the test sends the
    // signal that Return or a loss of focus would cause.
    emit editor.timeField()->editingFinished();
    EXPECT_DOUBLE_EQ(second->time(), 6);
    ModelDocument::turn();
    // The expected name goes through the same translation as the interface, so the check does not
    // depend on the language.
    EXPECT_EQ(doc.undo.undoActionName(), tq_translateString(QStringLiteral("Change Chapter time")));

    doc.context->deleteObject(second);
    doc.context->processPendingChanges();
    // The editor must drop its object once the deletion is processed, or a later edit in its
    // fields would write to a deleted marker.
    EXPECT_EQ(editor.representedObject(), nullptr);
    EXPECT_FALSE(editor.window()->isVisible());
}

} // namespace
} // namespace tq
