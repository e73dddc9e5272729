/*
 * Opens real document windows on sample files and drives them through menu commands, keys, clicks
 * and drops, then checks the scene, the selection, the undo names and the alerts that result. Most
 * tests start from a Window, which opens a document with tracks A, B and C and hands the canvas a
 * playback clock the test moves by hand. Commands go through choose(), which validates a menu item
 * against the focused widget before triggering it and then calls endTurn(), so that results are
 * read after the turn has ended. Timeline clicks start from model objects, are turned into layer
 * rectangles and end as window coordinates. The clipboard and the graphic importer are shared by
 * the whole process, so tests that depend on them set them up first and put the importer back.
 */
#include "AppTestSupport.h"

#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/canvas/TQCanvas.h"
#include "Classes/effectgraph/TQEffectsNodeViewController.h"
#include "Classes/effectgraph/TQNodeItemView.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Classes/model/TQGraphicNodeItem.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Kit/PixelCheck.h"
#include "Platform/Kit/Responder.h"

#include <QClipboard>
#include <QMessageBox>

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTabWidget>
#include <QTimer>

using namespace tq;
using namespace tq::test;

namespace {

// One open document with shortcuts to its controller, scene and undo manager. The pointers are
// borrowed, not owned, and stay null when the document could not be opened, which is why the tests
// assert on controller before they touch anything else.
struct Window {
    // Declared first, so it exists before the constructor asks it for a path and opens the
    // document, and it is destroyed after the other members.
    Application app;
    TQMainWindowController *controller = nullptr;
    TQScene *scene = nullptr;
    UndoManager *undo = nullptr;
    // Seconds, as the canvas reads them while playing. Starting at 100 instead of 0 tells elapsed
    // time from absolute time: playing from 100 and ticking at 101 must put the scene at 1 s, not
    // at 101 s.
    double clock = 100.0;

    // Opens the given document, or writes a fresh sample into the application's directory when the
    // URL is empty. If opening fails it returns early and leaves scene and undo null.
    explicit Window(const QUrl &url = {})
    {
        controller = app.open(url.isEmpty() ? makeSampleDocument(app.dir.filePath("sample.scenira")) : url);
        if (!controller)
            return;
        scene = controller->scene();
        undo = controller->document()->undoManager();
        // The lambda reads this object's clock through the captured this pointer, so a Window has
        // to stay where it was built for as long as its canvas can ask for the time.
        controller->canvasController()->movieCanvas()->setPlaybackClock([this] { return clock; });
    }
    // Track names from front to back: index 0 is the topmost track, which is also where a new
    // track turns up.
    std::vector<QString> trackOrder() const { return namesOf(scene->sortedGraphicTracks()); }
    // The window large enough for every pane and the active one, as the Edit menu tests need it;
    // null when it could not be made active.
    QWidget *activeLargeWindow() const
    {
        QWidget *window = controller->window();
        window->resize(1400, 1000);
        window->activateWindow();
        // Activation is answered by the window system at some later moment, and focus and
        // shortcuts depend on it, so the helper waits here before it reports success. Callers
        // assert on the null.
        if (!QTest::qWaitForWindowActive(window))
            return nullptr;
        endTurn();
        return window;
    }
    // Searches the window's actions at any depth for the one carrying the command string. Actions
    // that open a submenu are passed over; the first match is returned, or null when there is
    // none.
    QAction *menuItem(const QString &command) const
    {
        for (QAction *a : controller->window()->findChildren<QAction *>())
            if (commandOf(a) == command && !a->menu())
                return a;
        return nullptr;
    }
    // Validated as the menu would before it shows, then chosen.
    bool choose(const QString &command)
    {
        QAction *item = menuItem(command);
        // The window's own focusWidget() is the child that has the focus, or would get it once the
        // window is active, so validation starts where a key press would go. A false result covers
        // both an item that does not exist and one that is greyed.
        if (!item || !validateAction(item, controller->window()->focusWidget()))
            return false;
        item->trigger();
        endTurn();
        return true;
    }
    // A point of the timeline in the window: the middle of a clip, or a time on a track's row.
    QPoint timelinePoint(TQGraphic *clip) const
    {
        TQTimelineController *timeline = controller->timelineController();
        // Goes from the model to the screen: the graphic's object ID finds the timeline's clip,
        // and that clip finds the layer that draws it.
        const auto layer = timeline->timelineView()->clipLayerWithClip(timeline->timelineClipWithDataObjectID(clip->objectID()));
        // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        // After a failure the empty rectangle below still gives a point, and the test goes on with
        // the failure recorded.
        EXPECT_NE(layer, nullptr);
        const Rect r = layer ? layer->rectInView() : Rect();
        return inWindow(Point(r.midX(), r.midY()));
    }
    QPoint timelinePoint(TQGraphicsTrack *track, double seconds) const
    {
        TQTimelineController *timeline = controller->timelineController();
        const auto row = timeline->timelineView()->trackLayerWithTrack(timeline->timelineTrackWithDataObjectID(track->objectID()));
        EXPECT_NE(row, nullptr);
        const Rect r = row ? row->rectInView() : Rect();
        // The row supplies the height and the time supplies the horizontal position, so a caller
        // can aim at an empty stretch of a track, such as 4 s on row B.
        return inWindow(Point(timeline->timelineView()->xForTime(seconds), r.midY()));
    }
    // A click in the window where a press tracks the mouse until the release (clips, rows).
    void clickTracked(QPoint at, Qt::KeyboardModifiers modifiers = {}) const
    {
        QWindow *handle = controller->window()->windowHandle();
        // The release is queued before the press is sent. The press does not return until the
        // mouse is released, so a release written after it would not be reached; the zero timer
        // fires while the press is still tracking. The values are captured by copy for that later
        // call.
        QTimer::singleShot(0, [=] { QTest::mouseRelease(handle, Qt::LeftButton, modifiers, at); });
        QTest::mousePress(handle, Qt::LeftButton, modifiers, at);
        endTurn();
    }
    QPoint inWindow(Point inTimeline) const
    {
        // Two conversions in order: from the timeline's own coordinates to its widget's, then from
        // the widget to the window, which is where the mouse events are sent.
        TQTimelineView *view = controller->timelineController()->timelineView();
        return view->mapTo(controller->window(), view->convertPointToWidget(inTimeline).toPoint());
    }
    // Undoes, checks, redoes and checks again, so the document ends as it began and the next step
    // of a test can build on it. A failed ASSERT in here leaves this helper and not the calling
    // test.
    void undoAndRedo(const std::function<void()> &checkUndone, const std::function<void()> &checkDone)
    {
        ASSERT_TRUE(choose("undo:"));
        checkUndone();
        ASSERT_TRUE(choose("redo:"));
        checkDone();
    }
};

} // namespace

// One long session in which later steps rely on earlier ones: the track moved in the middle
// decides at which index track A is found afterwards, and the keyframe table filled for the
// deletion later receives the space bar.
TEST(DocumentWindow, DrivenLikeAUserWithUndoNamesAfterEachStep)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    ASSERT_NE(w.scene, nullptr);
    EXPECT_FALSE(w.controller->document()->isDocumentEdited());
    EXPECT_FALSE(w.undo->canUndo()) << "opening leaves no undoable set-up";
    EXPECT_EQ(w.trackOrder(), (std::vector<QString>{"A", "B", "C"}));

    // Select a track: a click in the track list.
    QTableView *tracks = w.controller->tracksTable();
    // The tracks table sits on the "track" page of the tab view. The page has to be in front and
    // exposed before a row has a place on screen that can be clicked.
    w.controller->clipAndTrackTabView()->setCurrentWidget(w.controller->clipAndTrackTabView()->findChild<QWidget *>("track"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tracks));
    clickRow(tracks, rowNamed(tracks, "B"));
    ASSERT_EQ(w.controller->selectionManager()->selectedGraphicsTracks().size(), 1);
    EXPECT_EQ(objectFromVariant(w.controller->selectionManager()->selectedGraphicsTracks().first())->valueForKey("name"), "B");
    // The attribute mode follows the page shown: track mode here, and clip mode once the "clip"
    // page is brought to the front further down.
    EXPECT_EQ(w.controller->attributeMode(), TQTrackAttributeMode);

    // A chapter marker at the current time.
    w.scene->setTime(2.0);
    ASSERT_TRUE(w.choose("newChapterMarker:"));
    ASSERT_EQ(w.scene->objectsForKey("chapterMarkers").size(), 1u);
    const QList<RulerMarkerRef> rulerMarkers = w.controller->timelineController()->timelineView()->timeRuler()->markers();
    const ManagedObjectID chapterID = w.scene->objectsForKey("chapterMarkers").front()->objectID();
    // A ruler marker carries its model object as a variant. The type is compared before the value,
    // since a marker holding something else would otherwise be read as a default-made ID.
    EXPECT_TRUE(std::any_of(rulerMarkers.begin(), rulerMarkers.end(), [&](const RulerMarkerRef &m) {
        return m->representedObject().typeId() == qMetaTypeId<ManagedObjectID>() && m->representedObject().value<ManagedObjectID>() == chapterID;
    })) << "the time ruler shows the chapter";
    EXPECT_DOUBLE_EQ(qobject_cast<TQChapterMarker *>(w.scene->objectsForKey("chapterMarkers").front())->time(), 2.0);
    EXPECT_EQ(w.undo->undoActionName(), "New Chapter");
    w.undoAndRedo([&] { EXPECT_TRUE(w.scene->objectsForKey("chapterMarkers").empty()); },
                  [&] { EXPECT_EQ(w.scene->objectsForKey("chapterMarkers").size(), 1u); });

    // Move B up: A, the neighbour it jumps over, goes behind it (the mean of B and C).
    ASSERT_TRUE(w.choose("moveSelectedGraphicTracksUp:"));
    EXPECT_EQ(w.trackOrder(), (std::vector<QString>{"B", "A", "C"}));
    // The undo name speaks of A, the track whose layer changes: it moves down behind B, although
    // the command was given for B to move up.
    EXPECT_EQ(w.undo->undoActionName(), "Move Down");
    EXPECT_FALSE(validateAction(w.menuItem("moveSelectedGraphicTracksUp:"), tracks)) << "B is the first track now";
    w.undoAndRedo([&] { EXPECT_EQ(w.trackOrder(), (std::vector<QString>{"A", "B", "C"})); },
                  [&] { EXPECT_EQ(w.trackOrder(), (std::vector<QString>{"B", "A", "C"})); });

    // Delete a keyframe: the picture, its opacity, the keyframe at 3 s, picked in the lists.
    w.controller->clipAndTrackTabView()->setCurrentWidget(w.controller->clipAndTrackTabView()->findChild<QWidget *>("clip"));
    EXPECT_EQ(w.controller->attributeMode(), TQClipAttributeMode);
    // Drops the track selection left from the move, so that what follows depends on the clip
    // selection alone.
    w.controller->selectionManager()->setSelectedGraphicsTracks({});
    TQSelectionManager *selections = w.controller->selectionManager();
    const QVariantList pictures = selections->controller(TQSelectionManager::Tracks)->arrangedObjects();
    // Index 1 is track A here, because the move above left the order B, A, C.
    auto *trackA = qobject_cast<TQGraphicsTrack *>(w.scene->sortedGraphicTracks()[1]);
    TQGraphic *picture = trackA->graphics().front();
    // The graphic itself is passed as the selected clip effect. The assertion after it makes sure
    // that the clip selection holds just this picture before the tables are used.
    selections->setSelectedGraphicClipEffects({toVariant(picture)});
    ASSERT_EQ(selections->selectedGraphicClips(), QVariantList{toVariant(picture)});
    QTableView *attributes = w.controller->window()->findChild<QTableView *>("clipAttributesTable");
    // Lets pending events run, so that the attributes table can show the new selection before a
    // row is looked up by name.
    QTest::qWait(0);
    clickRow(attributes, rowNamed(attributes, "Opacity"));
    ASSERT_EQ(selections->selectedGraphicClipAttributes().size(), 1);
    QTableView *keyframes = w.controller->clipTimedValuesTable();
    // The sample's opacity has two keyframes, at 1 s in row 0 and at 3 s in row 1.
    ASSERT_EQ(keyframes->model()->rowCount(), 2);
    clickRow(keyframes, 1);
    EXPECT_NEAR(w.scene->time(), 3.0, 1e-9) << "selecting one keyframe moves the scene time to it";
    QAction *deleteItem = w.menuItem("delete:");
    // Validation also writes the item's title from the selection. One keyframe is named by its
    // time with two decimals, "3.00"; several are named by their number.
    ASSERT_TRUE(validateAction(deleteItem, keyframes));
    EXPECT_EQ(deleteItem->text(), "Delete value at 3.00");
    QTest::keyClick(keyframes, Qt::Key_A, Qt::ControlModifier); // select both
    // Called for its effect on the title alone; the item still showed the text for a single
    // keyframe.
    validateAction(deleteItem, keyframes);
    EXPECT_EQ(deleteItem->text(), "Delete 2 values");
    // A plain click narrows the selection from both keyframes back to the one at 3 s, so the
    // deletion must leave the one at 1 s.
    clickRow(keyframes, 1);
    ASSERT_TRUE(w.choose("delete:"));
    TQGraphicAttribute *opacity = picture->graphicAttributeForKey("opacity");
    ASSERT_EQ(opacity->timedValues().size(), 1u);
    EXPECT_NEAR(opacity->timedValues().front()->attributeTime(), 1.0, 1e-9);
    EXPECT_EQ(w.undo->undoActionName(), "Delete values");
    w.undoAndRedo([&] { EXPECT_EQ(opacity->timedValues().size(), 2u); }, [&] { EXPECT_EQ(opacity->timedValues().size(), 1u); });

    // Play for a second of the canvas's clock.
    TQCanvas *canvas = w.controller->canvasController()->movieCanvas();
    // Playback counts from the scene's time at the start, so this is set to 0 to make one second
    // of the clock end at 1 s.
    w.scene->setTime(0.0);
    ASSERT_TRUE(w.choose("togglePlay:"));
    ASSERT_TRUE(canvas->isPlaying());
    EXPECT_TRUE(validateAction(w.menuItem("stop:")));
    // The clock goes from 100 to 101 and the tick is called by hand, so the expected time does not
    // depend on how fast the test runs.
    w.clock += 1.0;
    canvas->playTimerTick();
    EXPECT_NEAR(w.scene->time(), 1.0, 0.02);
    ASSERT_TRUE(w.choose("stop:"));
    EXPECT_FALSE(canvas->isPlaying());
    // The space bar plays and stops from the window's lists as well.
    QTest::keyClick(keyframes, Qt::Key_Space);
    // Space toggles, so the expected state flips with each press: the key sent to the keyframe
    // list starts playback and the one sent to the window stops it.
    EXPECT_TRUE(canvas->isPlaying());
    QTest::keyClick(w.controller->window(), Qt::Key_Space);
    EXPECT_FALSE(canvas->isPlaying());
    // Whatever modifiers are held.
    for (const Qt::KeyboardModifiers held : {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::AltModifier),
                                             Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::MetaModifier)}) {
        // A round begins and ends with the canvas stopped. The window gets the first press and the
        // list the second, so both routes are tried with the same modifiers held.
        QTest::keyClick(w.controller->window(), Qt::Key_Space, held);
        EXPECT_TRUE(canvas->isPlaying()) << held;
        QTest::keyClick(keyframes, Qt::Key_Space, held);
        EXPECT_FALSE(canvas->isPlaying()) << held;
    }
    EXPECT_TRUE(waitFor([&] { return canvas->numberOfDrawings() > 0; })) << "the canvas composed frames";

    // Zoom in, then back to actual size.
    EXPECT_FALSE(validateAction(w.menuItem("unzoom:"))) << "nothing to unzoom at 1";
    // The scale before zooming is kept, and one Zoom In must multiply it by the pane's zoom
    // factor.
    const double before = canvas->scale();
    ASSERT_TRUE(w.choose("zoomIn:"));
    // Zooming is animated, and the animation pointer becomes null when it has finished. A scale
    // read sooner could be a value from the middle of the animation.
    ASSERT_TRUE(waitFor([&] { return canvas->scaleAnimation() == nullptr; }));
    EXPECT_NEAR(canvas->scale(), before * kTQPaneZoomFactor, 1e-3);
    ASSERT_TRUE(w.choose("unzoom:"));
    ASSERT_TRUE(waitFor([&] { return canvas->scaleAnimation() == nullptr; }));
    EXPECT_NEAR(canvas->scale(), 1.0, 1e-3);
    EXPECT_TRUE(w.app.errors.empty());
}

// The two menu titles name the speed that the command would lead to, not the current one, and the
// items are greyed at the ends of the range while the title still shows the next step.
TEST(DocumentWindow, MenuTitlesSpeedsAndTheirLimits)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    // The speed of a case is 2 to the power of doublings, next to the titles and enabled states
    // expected at that speed.
    struct Case { int doublings; const char *slower; const char *faster; bool slowerEnabled, fasterEnabled; };
    // For -2 the speed is 1/4, so Slower halves it to 1/8 and Faster doubles it to 1/2. For -5 it
    // is 1/32, the slowest allowed: the title offers 1/64 but the item is off. For 6 it is 64, the
    // fastest, where Faster shows 128 and is off.
    const Case cases[] = {
        {0, "Slower (1/2x)", "Faster (2x)", true, true},
        {-2, "Slower (1/8x)", "Faster (1/2x)", true, true},
        {-5, "Slower (1/64x)", "Faster (1/16x)", false, true},
        {6, "Slower (32x)", "Faster (128x)", true, false},
    };
    TQCanvas *canvas = w.controller->canvasController()->movieCanvas();
    for (const Case &c : cases) {
        canvas->setSpeed(std::pow(2.0, c.doublings));
        QAction *slower = w.menuItem("slower:");
        QAction *faster = w.menuItem("faster:");
        // The titles are compared after both validations because validating is what sets them.
        EXPECT_EQ(validateAction(slower), c.slowerEnabled) << c.slower;
        EXPECT_EQ(validateAction(faster), c.fasterEnabled) << c.faster;
        EXPECT_EQ(slower->text(), c.slower);
        EXPECT_EQ(faster->text(), c.faster);
    }
    // The commands stop at the limits, even when sent without asking first.
    QWidget *window = w.controller->window();
    // The last case left the speed at 64, where Faster is already disabled. Sending the command
    // straight to the window skips validation, so the command itself has to hold the limit.
    for (int i = 0; i < 10; ++i)
        sendCommand("faster:", nullptr, window);
    EXPECT_DOUBLE_EQ(canvas->speed(), kTQPaneMaximumSpeed);
    for (int i = 0; i < 20; ++i)
        sendCommand("slower:", nullptr, window);
    // From 64 it takes eleven halvings to reach 1/32, so the remaining nine of the twenty commands
    // must change nothing.
    EXPECT_DOUBLE_EQ(canvas->speed(), kTQPaneMinimumSpeed);
    // The reset item is offered while the speed differs from normal and greyed again once it has
    // been used.
    EXPECT_TRUE(validateAction(w.menuItem("resetSpeedToNormal:")));
    ASSERT_TRUE(w.choose("resetSpeedToNormal:"));
    EXPECT_FALSE(validateAction(w.menuItem("resetSpeedToNormal:")));
    // Whole speeds are written without decimals, and speeds below 1 as a fraction: 0.25 becomes
    // "1/4".
    EXPECT_EQ(speedText(1.0), "1");
    EXPECT_EQ(speedText(0.25), "1/4");
    EXPECT_EQ(speedText(8), "8");
}

// While playing, the scene's time is worked out from the clock's distance to an anchor, so a
// rewind has to move the anchor along with the scene.
TEST(DocumentWindow, RewindWhilePlayingGoesThroughTheCanvasClock)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    TQCanvas *canvas = w.controller->canvasController()->movieCanvas();
    ASSERT_TRUE(w.choose("togglePlay:"));
    ASSERT_TRUE(canvas->isPlaying());
    // The clock now reads 102 against an anchor of 100, which gives the 2 s asserted after the
    // tick.
    w.clock += 2.0;
    canvas->playTimerTick();
    ASSERT_NEAR(w.scene->time(), 2.0, 0.02);
    // The clock does not move between the tick and the rewind, so the new anchor is 102, and the
    // tick at 102.5 must give 0.5 s.
    ASSERT_TRUE(w.choose("rewind:"));
    w.clock += 0.5;
    canvas->playTimerTick();
    // Setting the scene's time alone left the clock's anchor at 0 s two seconds ago: 2.5 s.
    EXPECT_NEAR(w.scene->time(), 0.5, 0.02);
    canvas->stop();
}

// A move normally gives the jumped-over track a layer between its new neighbours. Here those
// neighbours share one layer and no number lies between them.
TEST(DocumentWindow, MovingATrackBetweenEqualLayersNumbersTheTracksAfresh)
{
    // Supplies a directory for the file, since the path is needed before the Window and its own
    // application exist.
    Application app;
    // A lies at layer 0, B and C both at 1. Moving B up would place A at (1 + 1) / 2 = 1, level
    // with both, and the order would no longer be decided by the layers.
    Window w(makeSampleDocument(app.dir.filePath("ties.scenira"), {"A", "B", "C"}, {0, 1, 1}));
    ASSERT_NE(w.controller, nullptr);
    ASSERT_EQ(w.trackOrder(), (std::vector<QString>{"A", "B", "C"}));
    w.controller->selectionManager()->setSelectedGraphicsTracks({toVariant(w.scene->sortedGraphicTracks()[1])});
    // The command is called on the controller directly, without a menu item as its sender.
    w.controller->moveSelectedGraphicTracksUp(nullptr);
    endTurn();
    // The mean of B and C is their own layer: A must still land between them.
    EXPECT_EQ(w.trackOrder(), (std::vector<QString>{"B", "A", "C"}));
    EXPECT_EQ(w.undo->undoActionName(), "Move Down");
    // A single undo must bring back the old order, so whatever layers were changed belong to one
    // step.
    w.undo->undo();
    EXPECT_EQ(w.trackOrder(), (std::vector<QString>{"A", "B", "C"}));
}

TEST(DocumentWindow, NewTracksAndDeletedClipsNameTheirUndoWithTheUsersTextIntact)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    ASSERT_TRUE(w.choose("newTrack:"));
    // The sample has three tracks, so the new one is numbered 4, and it is placed in front of
    // them.
    EXPECT_EQ(w.trackOrder().front(), "Track 4");
    EXPECT_EQ(w.undo->undoActionName(), "New Track");
    // Passes in two cases: the command is refused, or it runs and the newest undo step is still
    // "New Track". It fails when deleting nothing has added a step with another name.
    EXPECT_FALSE(w.choose("deleteSelectedClips:") && w.undo->undoActionName() != "New Track") << "nothing selected: no step";

    // Track A has moved to index 1, behind the track just added.
    auto *trackA = qobject_cast<TQGraphicsTrack *>(w.scene->sortedGraphicTracks()[1]);
    TQGraphic *picture = trackA->graphics().front();
    // %1 and %2 are the place markers of QString::arg(). A name holding them must reach the undo
    // title letter for letter and not be filled in like a format.
    picture->setName("Title %1 of %2");
    endTurn();
    w.controller->selectionManager()->setSelectedGraphicClips({toVariant(picture)});
    ASSERT_TRUE(w.choose("deleteSelectedClips:"));
    EXPECT_TRUE(trackA->graphics().empty());
    EXPECT_EQ(w.undo->undoActionName(), "Delete Title %1 of %2");
    w.undo->undo();
    EXPECT_EQ(trackA->graphics().size(), 1u);
}

TEST(DocumentWindow, ImportPutsTheGraphicsOnANewTrackWhenNoneIsSelected)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    // The importer is set through a static function and applies to every window in the process, so
    // the last line of the test puts the ordinary one back. Returning null means that the file is
    // refused.
    TQMainWindowController::setGraphicImporter([](TQScene &scene, const QUrl &url, Error *) -> TQGraphic * {
        if (!url.path().endsWith(".png"))
            return nullptr;
        auto *g = qobject_cast<TQGraphic *>(scene.managedObjectContext()->insertNewObject("Image"));
        g->setName(url.fileName());
        // A fixed length of 2 s makes the start of the following clip predictable.
        g->setDuration(2);
        return g;
    });
    // The one file offered is refused. The new track must therefore not be made before something
    // has been imported.
    w.controller->importGraphicsFromURLs({QUrl::fromLocalFile("/nowhere/notes.txt")});
    endTurn();
    EXPECT_EQ(w.trackOrder().size(), 3u) << "nothing imported: no track, no undo step";
    EXPECT_FALSE(w.undo->canUndo());

    w.controller->importGraphicsFromURLs({QUrl::fromLocalFile("/nowhere/one.png"), QUrl::fromLocalFile("/nowhere/two.png")});
    endTurn();
    ASSERT_EQ(w.trackOrder().size(), 4u);
    EXPECT_EQ(w.trackOrder().front(), "Track 4");
    EXPECT_EQ(w.undo->undoActionName(), "Import Graphics");
    const QVariantList clips = w.controller->selectionManager()->selectedGraphicClips();
    ASSERT_EQ(clips.size(), 2);
    // The first clip lasts 2 s, so the second must start at 2.0 on the same track.
    EXPECT_EQ(qobject_cast<TQGraphic *>(objectFromVariant(clips.at(1)))->startTime(), 2.0) << "one after the other";
    EXPECT_EQ(w.controller->selectionManager()->selectedGraphicsTracks().size(), 1);
    TQMainWindowController::setGraphicImporter([](TQScene &scene, const QUrl &url, Error *error) { return scene.importGraphicsFromURL(url, error); });
}

// An import goes onto the track selected when it was asked for, whatever the user selects
// while the files are read or the open panel is up.
TEST(DocumentWindow, AnImportGoesOntoTheTrackSelectedWhenItWasAskedFor)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    TQSelectionManager *selections = w.controller->selectionManager();
    // Looks a track up by name in the current order, or gives null. The cast on the last return
    // gives both returns the same type, which the lambda needs to have its return type deduced.
    const auto track = [&](const char *name) {
        for (ManagedObject *o : w.scene->sortedGraphicTracks())
            if (o->valueForKey("name").toString() == QLatin1String(name))
                return qobject_cast<TQGraphicsTrack *>(o);
        return static_cast<TQGraphicsTrack *>(nullptr);
    };
    TQGraphicsTrack *b = track("B"), *c = track("C");
    ASSERT_TRUE(b && c);
    // Run by the importer in the middle of an import, which lets the test change the selection or
    // the tracks at that moment. While it is empty the importer simply carries on.
    std::function<void()> whileReading;
    // Puts the ordinary importer back when the test is left, also through a failed ASSERT. It is
    // declared after whileReading and so destroyed before it, which means the replaced importer is
    // gone before the function it refers to.
    struct ImporterBack {
        ~ImporterBack()
        {
            TQMainWindowController::setGraphicImporter([](TQScene &scene, const QUrl &url, Error *error) { return scene.importGraphicsFromURL(url, error); });
        }
    } importerBack;
    TQMainWindowController::setGraphicImporter([&](TQScene &scene, const QUrl &url, Error *) -> TQGraphic * {
        if (whileReading)
            whileReading();
        auto *g = qobject_cast<TQGraphic *>(scene.managedObjectContext()->insertNewObject("Image"));
        g->setName(url.fileName());
        g->setDuration(2);
        return g;
    });
    // The graphic just imported, found through the selection, because an import selects what it
    // brought in. Anything but exactly one selected clip gives null.
    const auto imported = [&] {
        const QVariantList clips = selections->selectedGraphicClips();
        return clips.size() == 1 ? qobject_cast<TQGraphic *>(objectFromVariant(clips.front())) : nullptr;
    };

    // Another track selected while the file is read.
    selections->setSelectedGraphicsTracks({toVariant(b)});
    whileReading = [&] { selections->setSelectedGraphicsTracks({toVariant(c)}); };
    w.controller->importGraphicsFromURLs({QUrl::fromLocalFile("/nowhere/one.png")});
    endTurn();
    ASSERT_NE(imported(), nullptr);
    EXPECT_EQ(imported()->track(), b);

    // The track asked for deleted while the file is read: a new track takes the file, the
    // deletion stands.
    selections->setSelectedGraphicsTracks({toVariant(b)});
    // From here on b is compared as an address but not read through, because the object it pointed
    // to has been deleted.
    whileReading = [&] { w.scene->managedObjectContext()->deleteObject(b); };
    w.controller->importGraphicsFromURLs({QUrl::fromLocalFile("/nowhere/two.png")});
    endTurn();
    ASSERT_NE(imported(), nullptr);
    EXPECT_NE(imported()->track(), b);
    // Two tracks were left when the import needed a new one, so it is numbered 3 and goes to the
    // front.
    EXPECT_EQ(w.trackOrder(), (std::vector<QString>{"Track 3", "A", "C"}));
    // The import through the panel must run without the deletion above happening a second time.
    whileReading = nullptr;

    // File ▸ Import…: another track selected while the panel is up.
    const QString file = w.app.dir.filePath("three.png");
    // An empty file is enough: the panel needs something that exists to accept, and the replaced
    // importer does not open it.
    QFile touched(file);
    ASSERT_TRUE(touched.open(QIODevice::WriteOnly));
    touched.close();
    selections->setSelectedGraphicsTracks({toVariant(c)});
    ASSERT_TRUE(w.choose("importGraphics:"));
    // Guarded, because closing may delete the panel; the wait below accepts either a panel that is
    // gone or one that is hidden.
    QPointer<QFileDialog> panel = shownFileDialog();
    ASSERT_TRUE(panel);
    // C was selected when the command was chosen and A is selected now, so the final check shows
    // which of the two moments counts.
    selections->setSelectedGraphicsTracks({toVariant(track("A"))});
    auto *field = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setText(file);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !panel || !panel->isVisible(); }));
    endTurn();
    ASSERT_NE(imported(), nullptr);
    EXPECT_EQ(imported()->name(), "three.png");
    EXPECT_EQ(imported()->track(), c);
}

// Closing must announce the reset a single time and while the controller still has its canvas, so
// that observers can let go of the panes before these disappear.
TEST(DocumentWindow, ClosingPostsWillResetOnceBeforeThePanesGo)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    int notices = 0;
    bool paneAlive = false;
    // Registered for this document as the sender, so notices from another document are not
    // counted.
    const ObserverId id = NotificationCenter::defaultCenter().addObserver(kTQDocumentWillResetNotification, w.controller->document(),
        [&](const Notification &) {
            ++notices;
            // Evaluated during the notification, inside close(); asking afterwards would tell
            // nothing about the order.
            paneAlive = w.controller->canvasController() != nullptr;
        });
    // Becomes null by itself when the document is deleted, which is how the test sees that closing
    // released it.
    QPointer<PersistentDocument> doc(w.controller->document());
    w.controller->close();
    endTurn();
    // The observer refers to local variables of this test and has to be removed before they go out
    // of scope.
    NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(paneAlive);
    EXPECT_TRUE(doc.isNull());
}

// Runs twice with different widths, because the second round shows that the sheet opens, takes a
// value and closes again after it has been used once.
TEST(DocumentWindow, MoviePropertiesTakeTheTypedSizeAndOKEndsTheSheetEachTime)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    for (int width : {400, 500}) {
        SCOPED_TRACE(width);
        ASSERT_TRUE(w.choose("showMoviePropertiesPanel:"));
        QDialog *panel = nullptr;
        ASSERT_TRUE(waitFor([&] {
            // The panel is picked by object name and visibility together, since a panel from the
            // previous round may still be a hidden child of the window.
            for (QDialog *d : w.controller->window()->findChildren<QDialog *>())
                if (d->objectName() == "moviePropertiesWindow" && d->isVisible())
                    panel = d;
            return panel != nullptr;
        }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        auto *field = panel->findChild<QDoubleSpinBox *>("widthField");
        auto *ok = panel->findChild<QPushButton *>("doneButton");
        ASSERT_NE(field, nullptr);
        ASSERT_NE(ok, nullptr);
        // The field starts from the scene's width, so in the second round it must show the 400
        // stored by the first.
        EXPECT_DOUBLE_EQ(field->value(), w.scene->width());
        // With everything selected the typed digits replace the old number instead of being added
        // to it.
        field->selectAll();
        QTest::keyClicks(field, QString::number(width));
        // Leaving the field commits the typed text, so the value is in place before OK is pressed.
        QTest::keyClick(field, Qt::Key_Tab);
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return !panel->isVisible(); })) << "OK ends the sheet";
        EXPECT_DOUBLE_EQ(w.scene->width(), width);
    }
}

// A frame rate never set (0) reads as unset with the rate used; OK leaves it unset, a typed rate is stored.
TEST(DocumentWindow, MoviePropertiesShowAnUnsetRateAsUnsetWithTheRateUsed)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    w.scene->setFramesPerSecond(0);
    // Opens the properties panel and waits until it is visible. It returns a value and so records
    // failures with EXPECT; a null result is left to the caller to assert on.
    const auto openPanel = [&]() -> QDialog * {
        EXPECT_TRUE(w.choose("showMoviePropertiesPanel:"));
        QDialog *panel = nullptr;
        EXPECT_TRUE(waitFor([&] {
            for (QDialog *d : w.controller->window()->findChildren<QDialog *>())
                if (d->objectName() == "moviePropertiesWindow" && d->isVisible())
                    panel = d;
            return panel != nullptr;
        }));
        return panel;
    };
    QDialog *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    auto *rate = panel->findChild<QDoubleSpinBox *>("framesPerSecondField");
    auto *ok = panel->findChild<QPushButton *>("doneButton");
    ASSERT_TRUE(rate && ok);
    EXPECT_EQ(rate->text(), QStringLiteral("Not set (30 used)"));
    // OK is pressed without touching the field. The 30 shown as the rate in use must not be
    // written into the scene as if it had been typed.
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !panel->isVisible(); }));
    EXPECT_EQ(w.scene->framesPerSecond(), 0) << "the stored value stays unset";

    panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // The text is still "Not set (30 used)", so it is selected whole and replaced by the digits.
    rate->selectAll();
    QTest::keyClicks(rate, QStringLiteral("25"));
    QTest::keyClick(rate, Qt::Key_Tab);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !panel->isVisible(); }));
    EXPECT_EQ(w.scene->framesPerSecond(), 25);
    EXPECT_EQ(rate->text(), QStringLiteral("25.00"));
}

// Covers three ways a file can be refused: it does not exist, it is a folder named like a picture,
// or it is a file whose content is no movie.
TEST(DocumentWindow, RefusedImportsAreNamedWithTheirReasonsInOneAlertAfterTheImport)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    const QString missing = w.app.dir.filePath("missing.png"), folder = w.app.dir.filePath("folder.png"),
                  broken = w.app.dir.filePath("broken.mov");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 letters x: a file of some size that can be opened but holds nothing a movie reader
    // could use.
    file.write(QByteArray(4096, 'x'));
    file.close();

    // From the open panel's Import: the alert comes once the panel's import has returned.
    ASSERT_TRUE(w.choose("importGraphics:"));
    QFileDialog *panel = shownFileDialog();
    ASSERT_NE(panel, nullptr);
    panel->setDirectory(w.app.dir.path());
    auto *files = panel->findChild<QFileSystemModel *>();
    auto *name = panel->findChild<QLineEdit *>("fileNameEdit");
    ASSERT_TRUE(files && name);
    // The dialog's file model reads directories on a background thread, so the test waits for the
    // folder's entries before it types a name.
    ASSERT_TRUE(waitFor([&] { return files->rowCount(files->index(w.app.dir.path())) > 0; }));
    endTurn();
    name->clear();
    // The bare name is enough, since the panel's directory was set to the folder that holds the
    // file.
    QTest::keyClicks(name, "broken.mov");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !w.app.errors.empty(); }));
    ASSERT_EQ(w.app.errors.size(), 1u);
    EXPECT_EQ(w.app.errors.front().localizedDescription(), "Nothing could be imported.");
    EXPECT_TRUE(w.app.errors.front().localizedFailureReason().startsWith("The file \u201cbroken.mov\u201d cannot be read"))
        << w.app.errors.front().localizedFailureReason().toStdString();

    // Several files: one alert, a line for each with its own reason.
    w.app.errors.clear();
    w.controller->importGraphicsFromURLs({QUrl::fromLocalFile(missing), QUrl::fromLocalFile(folder), QUrl::fromLocalFile(broken)});
    EXPECT_TRUE(w.app.errors.empty()) << "not while the import runs";
    ASSERT_TRUE(waitFor([&] { return !w.app.errors.empty(); }));
    endTurn();
    ASSERT_EQ(w.app.errors.size(), 1u);
    // The reasons are joined with line breaks in the order the files were given: missing, folder,
    // broken.
    const QStringList lines = w.app.errors.front().localizedFailureReason().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "The file \u201cmissing.png\u201d cannot be found.");
    EXPECT_EQ(lines[1], "The file \u201cfolder.png\u201d cannot be read: it is not a regular file");
    // For the unreadable movie just the beginning is compared; the reason that follows is left
    // open and printed when the check fails.
    EXPECT_TRUE(lines[2].startsWith("The file \u201cbroken.mov\u201d cannot be read")) << lines[2].toStdString();
    EXPECT_EQ(w.trackOrder().size(), 3u) << "nothing imported, no track";
}

// Follows the unsaved mark through an edit, undo, redo and save. Undoing back to the saved state
// clears it just as saving does.
TEST(DocumentWindow, TheTitleMarksUnsavedChanges)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    QMainWindow *window = w.controller->window();
    // "[*]" is Qt's place marker in a window title: it is drawn as an asterisk while the window is
    // marked as modified and left out otherwise.
    EXPECT_TRUE(window->windowTitle().contains("[*]"));
    EXPECT_FALSE(window->isWindowModified());
    ASSERT_TRUE(w.choose("newTrack:"));
    EXPECT_TRUE(waitFor([&] { return window->isWindowModified(); })) << "edited";
    ASSERT_TRUE(w.choose("undo:"));
    EXPECT_TRUE(waitFor([&] { return !window->isWindowModified(); })) << "back to the saved state";
    ASSERT_TRUE(w.choose("redo:"));
    // The redo makes the document edited again, so that the save has something to clear.
    ASSERT_TRUE(waitFor([&] { return window->isWindowModified(); }));
    ASSERT_TRUE(w.choose("saveDocument:"));
    ASSERT_TRUE(waitFor([&] { return !w.controller->document()->isDocumentEdited(); }));
    EXPECT_FALSE(window->isWindowModified()) << "saved";
}

// Works with an Application directly, because the same file has to be opened and closed several
// times within one test.
TEST(DocumentWindow, AReopenedWindowComesBackWhereItWas)
{
    Application app;
    const QUrl url = makeSampleDocument(app.dir.filePath("sample.scenira"));
    // At the top of the screen, where a window is moved down to make room for a title bar, and
    // further in.
    for (QRect place : {QRect(0, 0, 1000, 700), QRect(130, 90, 1100, 750)}) {
        // Round 0 places the window and the next two compare. Reopening twice would also show a
        // drift that adds up, such as a window moved down a little each time it comes back.
        for (int round = 0; round < 3; ++round) {
            TQMainWindowController *controller = app.open(url);
            ASSERT_NE(controller, nullptr);
            QMainWindow *window = controller->window();
            if (round == 0) {
                window->resize(place.size());
                window->move(place.topLeft());
                // A move may be carried out later by the window system, so the position is awaited
                // before it is taken as the one to compare with.
                ASSERT_TRUE(waitFor([&] { return window->pos() == place.topLeft(); }));
                place.setSize(window->size()); // within the window's minimum size
            } else {
                EXPECT_EQ(QRect(window->pos(), window->size()), place) << "reopened " << round << " times";
            }
            controller->close();
            endTurn();
        }
    }
}

// Numbers are shortened for display while the stored values stay exact, and attributes appear
// under their readable names.
TEST(DocumentWindow, TheInspectorShowsNamesAndNumbersForPeople)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    TQGraphic *picture = nullptr;
    // Keeps the last graphic met while going through the tracks; which one it is does not matter,
    // as long as there is one.
    for (ManagedObject *track : w.scene->sortedGraphicTracks())
        for (TQGraphic *g : qobject_cast<TQGraphicsTrack *>(track)->graphics())
            picture = g;
    ASSERT_NE(picture, nullptr);
    picture->setStartTime(2.2166666666666668, 0);
    w.controller->selectionManager()->setSelectedGraphicClips({toVariant(picture)});
    endTurn();
    QTableView *clips = w.controller->clipsTable();
    ASSERT_EQ(clips->model()->rowCount(), 1);
    EXPECT_EQ(clips->model()->index(0, 1).data().toString(), "2.22");
    EXPECT_EQ(clips->model()->index(0, 2).data().toString(), "5");
    // The table answers the display role with the rounded "2.22" and the edit role with the full
    // number, so opening and closing an editor does not round the start time.
    EXPECT_DOUBLE_EQ(clips->model()->index(0, 1).data(Qt::EditRole).toDouble(), 2.2166666666666668) << "an edit starts from the whole value";

    w.controller->clipAndTrackTabView()->setCurrentWidget(w.controller->clipAndTrackTabView()->findChild<QWidget *>("clip"));
    w.controller->selectionManager()->setSelectedGraphicClipEffects({toVariant(picture)});
    QTest::qWait(0);
    auto *attributes = w.controller->window()->findChild<QTableView *>("clipAttributesTable");
    ASSERT_NE(attributes, nullptr);
    const int opacity = rowNamed(attributes, "Opacity");
    ASSERT_GE(opacity, 0) << "by its localized name, not its key";
    // -1 is the answer for a name that is not in the table. The lookup tells "opacity" from
    // "Opacity", so the raw key must not be found.
    EXPECT_EQ(rowNamed(attributes, "opacity"), -1);
    clickRow(attributes, opacity);
    endTurn();
    QTableView *keyframes = w.controller->clipTimedValuesTable();
    ASSERT_EQ(keyframes->model()->rowCount(), 2);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) {
            const QString shown = keyframes->model()->index(row, column).data().toString();
            // Counts the characters after the decimal point: "1.25" has two and passes, and a
            // number without a point has none and passes as well.
            EXPECT_LE(shown.section('.', 1).size(), 2) << shown.toStdString();
        }
}

// Every pane of the document window stands in its place: the inspectors and the canvas side by
// side above the timeline, both tabs with their tables and an effect graph (no effects table is
// left), and the media inspector one command away.
TEST(DocumentWindow, EveryPaneStandsInItsPlace)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    QMainWindow *window = w.controller->window();
    // The splitters are found by object name, and their children are then checked by index, which
    // is their order on screen.
    auto *top = window->findChild<QSplitter *>("topSplitView");
    auto *upper = window->findChild<QSplitter *>("canvasAndSettingsSplitView");
    ASSERT_TRUE(top && upper);
    ASSERT_EQ(top->count(), 2);
    EXPECT_EQ(top->widget(0), upper);
    EXPECT_TRUE(qobject_cast<TQTimelineView *>(top->widget(1)) || top->widget(1)->findChild<TQTimelineView *>())
        << "the timeline stands where its placeholder stood";
    ASSERT_EQ(upper->count(), 2);
    EXPECT_EQ(upper->widget(0), w.controller->clipAndTrackTabView());
    EXPECT_TRUE(upper->widget(1)->findChild<TQCanvas *>() || qobject_cast<TQCanvas *>(upper->widget(1)));
    // The placeholders of the layout must have been replaced by the real panes and not merely
    // covered by them.
    for (const char *placeholder : {"inspectorPlaceholder", "canvasPlaceholder", "timelinePlaceholder"})
        EXPECT_EQ(window->findChild<QWidget *>(placeholder), nullptr) << placeholder;

    for (const char *tab : {"clip", "track"}) {
        SCOPED_TRACE(tab);
        QWidget *page = w.controller->clipAndTrackTabView()->findChild<QWidget *>(tab);
        ASSERT_NE(page, nullptr);
        const QString prefix = QString::fromLatin1(tab);
        // The tables' names are built from the tab's name: "clip" gives clipsTable,
        // clipAttributesTable and clipTimedValuesTable, and "track" gives the same three with its
        // own prefix.
        for (const QString &table : {prefix + "sTable", prefix + "AttributesTable", prefix + "TimedValuesTable"})
            EXPECT_TRUE(page->findChild<QTableView *>(table)) << table.toStdString();
        auto *graphs = page->findChild<QWidget *>(prefix + "EffectsGraphScrollView");
        ASSERT_NE(graphs, nullptr);
        EXPECT_TRUE(graphs->findChild<TQNodeTreeView *>()) << "the effect graph in its scroll view";
        auto *split = page->findChild<QSplitter *>(prefix + "EffectsGraphAndParametersSplitView");
        ASSERT_NE(split, nullptr);
        // Accepts the scroll view as the first pane itself or placed inside a container that is
        // the first pane.
        EXPECT_TRUE(split->widget(0) == graphs || split->widget(0)->isAncestorOf(graphs)) << "the graph is the split's first pane";
        for (QTableView *table : page->findChildren<QTableView *>())
            EXPECT_FALSE(table->objectName().contains("Effects")) << table->objectName().toStdString();
    }

    ASSERT_TRUE(w.choose("showMediaDataInspector:"));
    bool shown = false;
    // The media inspector is a window of its own, so it is looked for among the application's
    // top-level widgets.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == "mediaDataInspector" && top->isVisible())
            shown = true;
    EXPECT_TRUE(shown) << "File > Media… shows the document's media inspector";
}

// Files dropped on the canvas that cannot be imported are named with their reasons in one alert
// after the drop, as the open panel's import names them.
TEST(DocumentWindow, RefusedDropsOnTheCanvasAreNamedInOneAlertAfterTheDrop)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    const QString broken = w.app.dir.filePath("broken.mov");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    TQCanvas *canvas = w.controller->canvasController()->movieCanvas();
    ASSERT_NE(canvas, nullptr);
    // The drag events keep a pointer to this data and do not own it, so it has to outlive both of
    // them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(broken)});
    const QPoint at(canvas->width() / 2, canvas->height() / 2);
    // A drop is preceded by an entry, where the canvas decides whether it wants the data. Both are
    // sent by hand at the centre of the canvas, and the answer to the entry is used in the failure
    // message below.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &drop);
    // sendEvent() returns after the drop has been handled, so an alert raised inside the handler
    // would already be in the list here.
    EXPECT_TRUE(w.app.errors.empty()) << "not inside the drop";
    ASSERT_TRUE(waitFor([&] { return !w.app.errors.empty(); })) << "the drop was " << (enter.isAccepted() ? "offered" : "refused at entry");
    ASSERT_EQ(w.app.errors.size(), 1u);
    EXPECT_EQ(w.app.errors.front().localizedDescription(), "Nothing could be imported.");
    EXPECT_TRUE(w.app.errors.front().localizedFailureReason().startsWith("The file \u201cbroken.mov\u201d cannot be read"))
        << w.app.errors.front().localizedFailureReason().toStdString();
    EXPECT_EQ(w.trackOrder().size(), 3u) << "nothing imported, no track";
}

// The clip tab lists each attribute of a selected clip by its name in words from the strings
// table, never by the key the model keeps it under.
TEST(DocumentWindow, TheInspectorNamesEveryAttributeInWords)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    ManagedObjectContext *context = w.scene->managedObjectContext();
    auto *track = qobject_cast<TQGraphicsTrack *>(w.scene->sortedGraphicTracks().front());
    ASSERT_NE(track, nullptr);
    auto *table = w.controller->window()->findChild<QTableView *>("clipAttributesTable");
    ASSERT_NE(table, nullptr);
    w.controller->clipAndTrackTabView()->setCurrentIndex(0);
    // A graphic of each kind listed is put on the first track in turn, so that the attributes of
    // the different kinds pass through the same checks.
    for (const char *entity : {"Text", "RectangleGraphic", "OvalGraphic", "LineGraphic", "Image"}) {
        SCOPED_TRACE(entity);
        auto *graphic = qobject_cast<TQGraphic *>(context->insertNewObject(QString::fromLatin1(entity)));
        ASSERT_NE(graphic, nullptr);
        graphic->setTrack(track);
        graphic->setStartTime(0, 0);
        graphic->setDuration(2);
        endTurn();
        // The clip and its own entry among the effects are both selected, and the turn is ended so
        // that the table can follow before its rows are read.
        w.controller->selectionManager()->setSelectedGraphicClips({toVariant(graphic)});
        w.controller->selectionManager()->setSelectedGraphicClipEffects({toVariant(graphic)});
        endTurn();
        ASSERT_GT(table->model()->rowCount(), 0);
        // The model's keys for this graphic. The comparison is case-sensitive, so "Opacity" is
        // accepted where "opacity" would be reported as a key.
        QStringList keys;
        for (TQGraphicAttribute *a : graphic->graphicAttributes())
            keys << a->key();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QString shown = table->model()->index(row, 0).data().toString();
            EXPECT_FALSE(shown.isEmpty());
            EXPECT_FALSE(keys.contains(shown)) << shown.toStdString() << " is a key, not a name";
            EXPECT_TRUE(shown.front().isUpper()) << shown.toStdString();
        }
    }
    // A picture of the inspector is saved when something failed, to show what the table looked
    // like.
    if (HasFailure())
        test::saveScreenshot(w.controller->window()->grab().toImage(), "inspector-attribute-names");
}

// The Edit menu's Cut, Copy, Paste and Select All: items with their standard shortcuts that go
// to whatever has the focus, greyed where it cannot.
TEST(DocumentWindow, EditMenuCopiesAndPastesClipsInTheTimelineAndTextInAField)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    QWidget *window = w.activeLargeWindow();
    ASSERT_NE(window, nullptr);
    const struct {
        const char *command;
        QKeySequence shortcut;
    } items[] = {{"cut:", QKeySequence::Cut}, {"copy:", QKeySequence::Copy}, {"paste:", QKeySequence::Paste}, {"selectAll:", QKeySequence::SelectAll}};
    for (const auto &item : items) {
        SCOPED_TRACE(item.command);
        QAction *action = w.menuItem(item.command);
        ASSERT_NE(action, nullptr) << "the Edit menu has the item";
        EXPECT_EQ(action->shortcut(), item.shortcut);
    }

    // The timeline: the picture copied with Ctrl+C, its row chosen, Ctrl+V at 6 s.
    auto *trackA = qobject_cast<TQGraphicsTrack *>(w.scene->sortedGraphicTracks().front());
    ASSERT_EQ(trackA->graphics().size(), 1u);
    TQGraphic *picture = trackA->graphics().front();
    // The keys are sent to the window's handle and not to a widget, so they travel through
    // shortcuts and focus as real key presses do.
    QWindow *handle = window->windowHandle();
    w.clickTracked(w.timelinePoint(picture));
    TQTimelineView *timeline = w.controller->timelineController()->timelineView();
    ASSERT_TRUE(timeline->hasFocus());
    EXPECT_TRUE(validateAction(w.menuItem("copy:")));
    EXPECT_TRUE(validateAction(w.menuItem("cut:")));
    EXPECT_FALSE(validateAction(w.menuItem("selectAll:"))) << "nothing in the timeline selects all";
    QTest::keyClick(handle, Qt::Key_C, Qt::ControlModifier);
    endTurn();
    EXPECT_TRUE(Pasteboard::generalPasteboard().types().contains(TQGraphicClipDictionaryPboardType)) << "Ctrl+C copied the clip";
    // Row B added to the tracks with a Ctrl-click: the focus moves to the tracks.
    auto *trackB = qobject_cast<TQGraphicsTrack *>(w.scene->sortedGraphicTracks().at(1));
    ASSERT_TRUE(trackB->graphics().empty());
    w.clickTracked(w.timelinePoint(trackB, 2), Qt::ControlModifier);
    EXPECT_FALSE(timeline->focusIsOnClips());
    // The paste goes to the scene's time and not to where the row was clicked: the click was at 2
    // s and the clip must start at 3 s.
    w.scene->setTime(3);
    endTurn();
    ASSERT_TRUE(validateAction(w.menuItem("paste:")));
    QTest::keyClick(handle, Qt::Key_V, Qt::ControlModifier);
    endTurn();
    ASSERT_EQ(trackB->graphics().size(), 1u) << "Ctrl+V pasted the clip onto the row";
    TQGraphic *pasted = trackB->graphics().front();
    EXPECT_NEAR(pasted->startTime(), 3, 1e-6);
    EXPECT_EQ(w.undo->undoActionName(), "Paste " + pasted->name());
    // And once more through the menu item, after it.
    ASSERT_TRUE(w.choose("paste:"));
    EXPECT_EQ(trackB->graphics().size(), 2u);
    // The source track still holds its one clip, since this was a copy and not a cut.
    EXPECT_EQ(trackA->graphics().size(), 1u);

    // A text field: the same keys and items work on its text, and the document stays as it is.
    // (A field of the window's own: the sample's panes show none without a selection.)
    auto *field = new QLineEdit(w.controller->window()->centralWidget());
    field->setGeometry(10, 10, 200, 24);
    field->show();
    field->setFocus();
    field->setText("Scene one");
    QTest::keyClick(handle, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), "Scene one") << "Ctrl+A selected the field's text";
    QTest::keyClick(handle, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Scene one");
    // Moving the cursor to the end drops the selection, so the paste adds to the text instead of
    // replacing it.
    field->setCursorPosition(field->text().size());
    QTest::keyClick(handle, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "Scene oneScene one") << "Ctrl+V pasted the text";
    EXPECT_EQ(trackB->graphics().size(), 2u) << "no clip was pasted";
    // Through the items, validated by the field: Select All, Cut, then Paste twice.
    ASSERT_TRUE(w.choose("selectAll:"));
    EXPECT_EQ(field->selectedText(), field->text());
    ASSERT_TRUE(w.choose("cut:"));
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(w.choose("paste:"));
    ASSERT_TRUE(w.choose("paste:"));
    // The cut took "Scene oneScene one" away, and pasting that twice gives the words four times.
    EXPECT_EQ(field->text(), "Scene oneScene oneScene oneScene one");
    EXPECT_EQ(trackB->graphics().size(), 2u);
    EXPECT_TRUE(w.app.errors.empty());
    if (HasFailure())
        saveScreenshot(window->grab().toImage(), "edit-menu");
}

// Each pane focused by a click offers in the Edit menu what it can do there, and the item does
// it: the timeline's clips copy, its rows paste; the canvas copies the selected track, pastes
// the copied clip onto a new track at the playhead and selects every track; the graph copies
// its selected node. Paste and Select All are greyed where nothing in the chain takes them.
TEST(DocumentWindow, EditMenuFollowsThePaneThatHasTheFocus)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    QWidget *window = w.activeLargeWindow();
    ASSERT_NE(window, nullptr);
    // An earlier test may have left something on the clipboard, and the first checks expect Paste
    // to have nothing to work with.
    QGuiApplication::clipboard()->clear();
    endTurn();
    TQCanvas *canvas = w.controller->canvasController()->movieCanvas();
    TQTimelineView *timeline = w.controller->timelineController()->timelineView();
    TQNodeTreeView *graph = w.controller->clipEffectsGraphController()->graphView();
    auto *trackA = qobject_cast<TQGraphicsTrack *>(w.scene->sortedGraphicTracks().front());
    auto *trackB = qobject_cast<TQGraphicsTrack *>(w.scene->sortedGraphicTracks().at(1));
    TQGraphic *picture = trackA->graphics().front();
    // Validates the four commands and writes a digit for each, 1 for enabled and 0 for greyed, so
    // one comparison covers the menu: "1100" means that Cut and Copy are on while Paste and Select
    // All are off.
    const auto enabled = [&] {
        std::string shown;
        for (const char *command : {"cut:", "copy:", "paste:", "selectAll:"})
            shown += validateAction(w.menuItem(command)) ? "1" : "0";
        return shown;   // Cut, Copy, Paste, Select All
    };
    // Clicks a pane through the window's coordinates and checks that the focus followed, because
    // the menu's state depends on it.
    const auto clickInWindow = [&](QWidget *pane, QPoint inPane) {
        w.clickTracked(pane->mapTo(window, inPane));
        EXPECT_TRUE(pane->hasFocus()) << pane->metaObject()->className();
    };

    // The picture's clip: Copy and Cut; a clip takes no paste, nothing selects all.
    w.clickTracked(w.timelinePoint(picture));
    ASSERT_TRUE(timeline->hasFocus());
    EXPECT_EQ(enabled(), "1100") << "a clip in the timeline, an empty clipboard";
    ASSERT_TRUE(w.choose("copy:"));
    ASSERT_TRUE(Pasteboard::generalPasteboard().types().contains(TQGraphicClipDictionaryPboardType));
    EXPECT_EQ(enabled(), "1100") << "a clip in the timeline, a clip on the clipboard";
    // Its row B: a row pastes what a clip copied, there at the playhead.
    w.scene->setTime(1);
    // The click at 4 s chooses the row and leaves the playhead alone; the paste must land at 1 s.
    w.clickTracked(w.timelinePoint(trackB, 4));
    ASSERT_FALSE(timeline->focusIsOnClips());
    EXPECT_EQ(enabled(), "0010") << "a row of the timeline";
    ASSERT_TRUE(w.choose("paste:"));
    ASSERT_EQ(trackB->graphics().size(), 1u);
    EXPECT_NEAR(trackB->graphics().front()->startTime(), 1, 1e-6);

    // The canvas, clicked where nothing is drawn: nothing selected to copy; Paste puts the copy
    // on a new top track at the playhead, Select All selects every track.
    w.scene->setTime(2);
    clickInWindow(canvas, QPoint(4, 4));
    // Cleared after the click, so the expected menu state holds whatever the click selected.
    w.controller->selectionManager()->setSelectedGraphicsTracks({});
    EXPECT_EQ(enabled(), "0011") << "the canvas, nothing selected";
    const size_t tracksBefore = w.scene->sortedGraphicTracks().size();
    ASSERT_TRUE(w.choose("paste:"));
    ASSERT_EQ(w.scene->sortedGraphicTracks().size(), tracksBefore + 1) << "a new track";
    // The new track is in front of the others, so it is the first in the sorted order.
    auto *pastedTrack = qobject_cast<TQGraphicsTrack *>(w.scene->sortedGraphicTracks().front());
    ASSERT_EQ(pastedTrack->graphics().size(), 1u);
    TQGraphic *copy = pastedTrack->graphics().front();
    EXPECT_NE(copy, picture);
    EXPECT_NEAR(copy->startTime(), 2, 1e-6);
    EXPECT_NEAR(copy->duration(), picture->duration(), 1e-6);
    EXPECT_EQ(w.undo->undoActionName(), "Paste " + copy->name());
    EXPECT_EQ(w.controller->selectionManager()->selectedGraphicsTracks(), QVariantList{toVariant(pastedTrack)});
    // With one track selected the canvas can copy it, while Cut stays off.
    EXPECT_EQ(enabled(), "0111") << "the canvas, one track selected";
    ASSERT_TRUE(w.choose("selectAll:"));
    QVariantList everyTrack;
    for (ManagedObject *t : w.scene->sortedGraphicTracks())
        everyTrack << toVariant(t);
    EXPECT_EQ(w.controller->selectionManager()->selectedGraphicsTracks(), everyTrack);
    EXPECT_EQ(canvas->selectedGraphics().size(), 3u) << "the graphics at 2 s: the picture, its copy on B and the pasted one";
    // Copy goes off again as soon as more than one track is selected on the canvas.
    EXPECT_EQ(enabled(), "0011") << "the canvas, every track selected";
    // Undone, the paste leaves nothing.
    ASSERT_TRUE(w.choose("undo:"));
    EXPECT_EQ(w.scene->sortedGraphicTracks().size(), tracksBefore);

    // The graph of the picture's clip, its box clicked: Copy copies that node.
    w.clickTracked(w.timelinePoint(picture));
    endTurn();
    auto *tabs = window->findChild<QTabWidget *>("clipAndTrackTabView");
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(0);
    endTurn();
    // Gives most of the room to the graph, so that the node's box has a place where it can be
    // clicked.
    if (auto *split = window->findChild<QSplitter *>("clipEffectsGraphAndParametersSplitView"))
        split->setSizes({600, 100});
    endTurn();
    TQNodeItemView *box = graph->nodeItemViewWithNodeItem(TQGraphicNodeItem::nodeForGraphic(picture).get());
    ASSERT_NE(box, nullptr) << "the graph shows the picture's node";
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, box->pictureView()->mapTo(window, box->pictureView()->rect().center()));
    endTurn();
    ASSERT_TRUE(graph->hasFocus() || graph->isAncestorOf(QApplication::focusWidget()));
    ASSERT_EQ(graph->selectedNodes().size(), 1u);
    // The clipboard still held the clip copied earlier. Emptying it makes the check below prove
    // that the node was copied just now.
    QGuiApplication::clipboard()->clear();
    endTurn();
    EXPECT_EQ(enabled(), "0100") << "a node of the graph";
    ASSERT_TRUE(w.choose("copy:"));
    EXPECT_TRUE(Pasteboard::generalPasteboard().types().contains(TQGraphicClipDictionaryPboardType)) << "the node was copied";
    EXPECT_TRUE(w.app.errors.empty());
    if (HasFailure())
        saveScreenshot(window->grab().toImage(), "edit-menu-panes");
}

// A picture copied in another program arrives as a bitmap without data of an image type of
// ours: pasted on the canvas or onto a row, it becomes an image kept as JPEG 2000.
TEST(DocumentWindow, APictureOnTheClipboardPastesOnTheCanvasAndOntoARow)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    QWidget *window = w.activeLargeWindow();
    ASSERT_NE(window, nullptr);
    TQCanvas *canvas = w.controller->canvasController()->movieCanvas();
    auto *trackB = qobject_cast<TQGraphicsTrack *>(w.scene->sortedGraphicTracks().at(1));
    // One plain colour makes the check after compression simple: any pixel away from the edge has
    // the same expected value.
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(QColor(200, 40, 30));
    // Puts the bitmap on the clipboard and confirms the situation under test: the type is listed,
    // yet asking for its data gives nothing, so the paste has to work from the bitmap.
    const auto putPictureOnTheClipboard = [&] {
        QGuiApplication::clipboard()->setImage(picture);
        endTurn();
        ASSERT_TRUE(Pasteboard::generalPasteboard().types().contains(NSTIFFPboardType));
        ASSERT_FALSE(Pasteboard::generalPasteboard().dataForType(NSTIFFPboardType)) << "a bitmap with no data of its own";
    };
    // Checks that the graphic is an image, that its stored bytes begin like JPEG 2000, and that
    // they decode to the original size and colour. A null graphic fails at the first assertion.
    const auto expectPastedPicture = [&](TQGraphic *graphic) {
        auto *image = qobject_cast<TQImage *>(graphic);
        ASSERT_NE(image, nullptr);
        const QByteArray bytes = image->mediaData()->data();
        EXPECT_TRUE(looksLikeJpeg2000(bytes.left(16)));
        const QImage decoded = decodeJpeg2000(bytes);
        ASSERT_EQ(decoded.size(), picture.size());
        // The centre pixel may differ by up to 4 steps out of 255, since the compression need not
        // keep colours exactly.
        EXPECT_NEAR(decoded.pixelColor(20, 15).red(), 200, 4);
        EXPECT_NEAR(decoded.pixelColor(20, 15).green(), 40, 4);
    };

    // Onto row B of the timeline, at the playhead.
    const size_t onB = trackB->graphics().size();
    w.scene->setTime(1);
    endTurn();
    w.clickTracked(w.timelinePoint(trackB, 4));
    TQTimelineView *timeline = w.controller->timelineController()->timelineView();
    ASSERT_TRUE(timeline->hasFocus());
    ASSERT_FALSE(timeline->focusIsOnClips());
    ASSERT_EQ(w.controller->selectionManager()->selectedGraphicsTracks(), QVariantList{toVariant(trackB)});
    putPictureOnTheClipboard();
    ASSERT_TRUE(w.choose("paste:"));
    ASSERT_EQ(trackB->graphics().size(), onB + 1);
    // Finds the pasted clip by its start at the playhead, 1 s. If none starts there the pointer
    // stays null and the check that follows reports it.
    TQGraphic *pasted = nullptr;
    for (TQGraphic *g : trackB->graphics())
        if (std::abs(g->startTime() - 1) < 1e-6)
            pasted = g;
    expectPastedPicture(pasted);
    // On the canvas: a new top track at the playhead holds it.
    w.scene->setTime(2);
    w.clickTracked(canvas->mapTo(window, QPoint(4, 4)));
    putPictureOnTheClipboard();
    const size_t tracksBefore = w.scene->sortedGraphicTracks().size();
    ASSERT_TRUE(validateAction(w.menuItem("paste:")));
    ASSERT_TRUE(w.choose("paste:"));
    ASSERT_EQ(w.scene->sortedGraphicTracks().size(), tracksBefore + 1);
    auto *pastedTrack = qobject_cast<TQGraphicsTrack *>(w.scene->sortedGraphicTracks().front());
    ASSERT_EQ(pastedTrack->graphics().size(), 1u);
    expectPastedPicture(pastedTrack->graphics().front());
    EXPECT_NEAR(pastedTrack->graphics().front()->startTime(), 2, 1e-6);

    // The clipboard outlives this window, so the picture is not left there for the tests that come
    // after.
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(w.app.errors.empty());
    if (HasFailure())
        saveScreenshot(window->grab().toImage(), "paste-picture");
}

// Keyboard shortcuts reach the document window again once an alert or a save panel over it
// closed: no window manager gives the window back its keys here.
TEST(DocumentWindow, ShortcutsReachTheWindowAgainAfterAnAlertOrASavePanelCloses)
{
    Window w;
    ASSERT_NE(w.controller, nullptr);
    QWidget *window = w.controller->window();
    // A dialog to try: its name for the failure message, the way to open it, and the class that
    // the active window must then have.
    const struct {
        const char *name;
        std::function<void()> open;
        const QMetaObject *kind;
    } modals[] = {
        {"an alert", [] { beginAlertSheet(nullptr, [](Alert &alert) { alert.setMessageText("Something to say"); }); },
         &QMessageBox::staticMetaObject},
        {"the save panel", [&] { QTest::keyClick(window->windowHandle(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); },
         &QFileDialog::staticMetaObject},
    };
    size_t chapters = 0;
    for (const auto &modal : modals) {
        SCOPED_TRACE(modal.name);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        modal.open();
        QWidget *shown = nullptr;
        // Waits until the active window is of the expected class. The document window is active at
        // first and does not count, so shown stays null until the dialog has taken over.
        ASSERT_TRUE(waitFor([&] {
            QWidget *active = QApplication::activeWindow();
            shown = active && active->metaObject()->inherits(modal.kind) ? active : nullptr;
            return shown != nullptr;
        })) << "it takes the keys";
        QTest::keyClick(shown, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !shown->isVisible(); }));
        // The test does not activate the window itself after the dialog has closed; the
        // application has to do that.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "the window is active again";
        // The first chapter is set at 1 s and the second at 2 s, so the two markers do not fall on
        // the same time.
        w.scene->setTime(1.0 + double(chapters));
        QTest::keyClick(window->windowHandle(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        endTurn();
        // The count is raised as part of the comparison: one chapter is expected after the alert
        // and two after the save panel.
        EXPECT_EQ(w.scene->objectsForKey("chapterMarkers").size(), ++chapters) << "the new chapter's shortcut reached the window";
    }
}
