// The canvas pane under Xvfb: its set-up, the scene link and the canvas size, playback, speed
// and zoom commands, the tool toolbar, the volume pop-up and the clean-up.
#include "MovieCanvasControllerTestSupport.h"

#include "Classes/canvas/TQTargetKeyValueAnimation.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/ScrollView.h"

#include <QSignalSpy>
#include <QToolButton>
#include <QWidgetAction>
#include <functional>

namespace tq {
namespace {

using test::PaneFixture;

// Lets a running zoom animation reach its end at once.
void finishZoom(TQCanvas &canvas)
{
    // A fatal assertion leaves this helper but not the test that called it: without an animation
    // the failure is recorded, the next line is not reached, and the caller goes on to its own
    // checks.
    ASSERT_TRUE(canvas.scaleAnimation());
    canvas.scaleAnimation()->setCurrentTime(TQTargetKeyValueAnimation::kDurationSeconds);
    QCoreApplication::processEvents();
}

TEST(CanvasPane, SetsUpTheCanvasTheSceneLinkTheVolumeAndTheSaveFrameDefaults)
{
    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    TQCanvas &canvas = f.canvas();
    EXPECT_TRUE(canvas.isInitialized());
    EXPECT_EQ(canvas.selectionManager(), &f.selections);
    EXPECT_EQ(canvas.delegate(), &f.pane);
    EXPECT_EQ(canvas.enclosingScrollView(), f.pane.view()->findChild<ScrollView *>(QStringLiteral("canvasScrollView")));
    // The scene link goes both ways, and the canvas has the scene's size.
    EXPECT_EQ(canvas.scene(), f.doc.scene());
    EXPECT_EQ(f.doc.scene()->canvas(), &canvas);
    EXPECT_EQ(f.pane.scene(), f.doc.scene());
    EXPECT_EQ(canvas.frame().size, Size(test::kPaneSceneWidth, test::kPaneSceneHeight));
    EXPECT_DOUBLE_EQ(canvas.scale(), 1.0);
    // The volume pop-up and the canvas follow each other.
    EXPECT_EQ(boundBindings(f.pane.volumeControl()->slider()), QStringList{"value"});
    canvas.setVolume(0.3f);
    EXPECT_NEAR(canvas.volume(), 0.3f, 1e-6);
    // The control holds a double and the canvas was given a float: 0.3f is about 0.300000012 as a
    // double, so an exact comparison with 0.3 would fail where 1e-6 passes.
    EXPECT_NEAR(f.pane.volumeControl()->doubleValue(), 0.3, 1e-6);
    EXPECT_EQ(f.pane.imageForPopupSliderCell(*f.pane.volumeControl()).isNull(), false);
    // The toolbar shows the current tool; Save Frame starts as JPEG 2000, LZW, 0.9.
    EXPECT_EQ(f.pane.selectedToolbarItemIdentifier(), "TQArrowCanvasTool");
    EXPECT_EQ(f.saver().imageCodecType(), kTQDefaultExportFrameCodecType);
    EXPECT_EQ(f.saver().tiffCompressionType(), kTQTiffCompressionLZW);
    EXPECT_EQ(f.saver().imageCompressionQuality(), 0.9f);
    // The stop button stops the canvas.
    canvas.play();
    // The button toggles playback, so the press below counts as a stop only if the canvas is
    // already playing.
    ASSERT_TRUE(canvas.isPlaying());
    f.pane.stopButton()->click();
    EXPECT_FALSE(canvas.isPlaying());
}

// The pane's play button names what a press will do, however playback started or stopped.
TEST(CanvasPane, ThePlayButtonNamesWhatAPressWillDo)
{
    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    TQCanvas &canvas = f.canvas();
    QAbstractButton *button = f.pane.stopButton();
    ASSERT_NE(button, nullptr);
    const auto shows = [&](const char *title) {
        EXPECT_EQ(button->text(), QString::fromLatin1(title));
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(title));
    };
    ASSERT_FALSE(canvas.isPlaying());
    shows("Play");
    // The steps form a chain, each starting from the state the one before left: stopped, then
    // playing, stopped, playing, stopped, playing, stopped. Moving or removing one changes what
    // the toggling steps after it do, and so their expected values.
    struct Step {
        const char *what;
        std::function<void()> act;
        bool playing;
    } steps[] = {
        {"a press while stopped", [&] { QTest::mouseClick(button, Qt::LeftButton); }, true},
        {"a press while playing", [&] { QTest::mouseClick(button, Qt::LeftButton); }, false},
        {"the play command", [&] { f.pane.togglePlay(nullptr); }, true},
        {"the stop command", [&] { f.pane.stop(nullptr); }, false},
        {"the space bar on the canvas", [&] { QTest::keyClick(&canvas, Qt::Key_Space); }, true},
        {"a step forward", [&] { canvas.stepForward(); }, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // Fatal, because a wrong state here would turn the later toggles round and bury the first
        // failure under others.
        ASSERT_EQ(canvas.isPlaying(), s.playing);
        shows(s.playing ? "Stop" : "Play");
    }
}

TEST(CanvasPane, TheCanvasFrameIsTheSceneSizeTimesTheZoomAtTheSameOrigin)
{
    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    TQCanvas &canvas = f.canvas();
    TQScene *scene = f.doc.scene();
    scene->setWidth(1280);
    scene->setHeight(720);
    EXPECT_EQ(canvas.frame().size, Size(1280, 720));
    canvas.setScale(0.5);
    // Read after the zoom, so the comparison below covers the change of scene width alone.
    const Point origin = canvas.frame().origin;
    scene->setWidth(640);
    // 640 at a scale of 0.5 gives 320, and the untouched height of 720 gives 360. The bounds stay
    // in scene units, 640 by 720, so the zoom shows in the frame and not in them.
    EXPECT_DOUBLE_EQ(canvas.frame().width(), 320);
    EXPECT_DOUBLE_EQ(canvas.frame().height(), 360);
    EXPECT_EQ(canvas.frame().origin, origin);
    EXPECT_DOUBLE_EQ(canvas.scale(), 0.5);
    EXPECT_EQ(canvas.bounds().size, Size(640, 720));
}

TEST(CanvasPane, PlaybackSpeedAndZoomCommandsGoToTheCanvas)
{
    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    TQCanvas &canvas = f.canvas();
    const CommandTable &commands = f.pane.commandTable();
    // Goes through the command table by selector, so a command that is missing from the table
    // fails here even if the method behind it works.
    const auto send = [&](const char *selector) { EXPECT_TRUE(commands.perform(&f.pane, QString::fromLatin1(selector), nullptr)) << selector; };

    send("togglePlay:");
    EXPECT_TRUE(canvas.isPlaying());
    send("togglePlay:");
    EXPECT_FALSE(canvas.isPlaying());
    canvas.setTime(1.0);
    send("rewind:");
    EXPECT_NEAR(canvas.time(), 0.0, 1e-9);
    send("stepForward:");
    EXPECT_GT(canvas.time(), 0.0);
    send("stepBackward:");
    // Looser than the check after rewind: a step back need not land exactly on the start.
    EXPECT_NEAR(canvas.time(), 0.0, 0.011);

    // Faster three times from 1 is 8, unbounded by the canvas; slower halves; reset is 1.
    for (int i = 0; i < 3; ++i)
        send("faster:");
    EXPECT_DOUBLE_EQ(canvas.speed(), 8.0);
    send("slower:");
    EXPECT_DOUBLE_EQ(canvas.speed(), 4.0);
    send("resetSpeedToNormal:");
    EXPECT_DOUBLE_EQ(canvas.speed(), 1.0);

    // Zooms animate: twice, half, back to 1.
    send("zoomIn:");
    finishZoom(canvas);
    EXPECT_NEAR(canvas.scale(), 2.0, 1e-5);
    send("zoomOut:");
    send("zoomOut:"); // from the magnification of this moment: the first has not moved yet
    finishZoom(canvas);
    // Both zoom-outs start from 2, since no animation time has passed between them, and so both
    // aim at 1. Had the second built on the target of the first, the scale would end at 0.5.
    EXPECT_NEAR(canvas.scale(), 1.0, 1e-5);
    send("zoomOut:");
    finishZoom(canvas);
    EXPECT_NEAR(canvas.scale(), 0.5, 1e-5);
    send("unzoom:");
    finishZoom(canvas);
    EXPECT_NEAR(canvas.scale(), 1.0, 1e-5);

    // Zoom to fit: the whole scene inside the scroll view, 1 point in from every side.
    ScrollView *scroller = canvas.enclosingScrollView();
    ASSERT_TRUE(scroller);
    // The tighter side decides. For instance, a view of 402 by 302 around a scene of 200 by 100
    // gives 400 / 200 = 2 and 300 / 100 = 3, so the scale is 2 and the width fills the view.
    const double expected = std::min((scroller->width() - 2.0) / test::kPaneSceneWidth, (scroller->height() - 2.0) / test::kPaneSceneHeight);
    EXPECT_DOUBLE_EQ(f.pane.fittingScale(), expected);
    send("zoomToFit:");
    finishZoom(canvas);
    // The computed scale above is compared as an exact double, but this one has passed through the
    // animation and gets a small tolerance, as do the frame sizes below.
    EXPECT_NEAR(canvas.scale(), expected, 1e-4);
    EXPECT_LE(canvas.frame().width(), scroller->width() - 2.0 + 1e-3);
    EXPECT_LE(canvas.frame().height(), scroller->height() - 2.0 + 1e-3);
}

TEST(CanvasPane, TheToolbarsToolSelectionAndTheCanvasFollowEachOther)
{
    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    TQCanvas &canvas = f.canvas();
    const QStringList tools = f.pane.canvasToolIdentifiers();
    // The order is part of the check, because the rest of the test works by position: 2 is the
    // oval, 3 the line, 4 the text and 5 the zoom tool.
    EXPECT_EQ(tools, (QStringList{"TQArrowCanvasTool", "TQRectangleCanvasTool", "TQOvalCanvasTool", "TQLineCanvasTool",
                                  "TQTextCanvasTool", "TQZoomCanvasTool"}));
    EXPECT_EQ(f.pane.toolbarSelectableItemIdentifiers(), tools);

    QObject items;
    // Listens from before the first click, so that the signal sent by the click is recorded.
    QSignalSpy selections(&f.pane, &TQMovieCanvasController::selectedToolbarItemIdentifierChanged);
    auto *segmentsItem = qobject_cast<QWidgetAction *>(f.pane.toolbarItemForItemIdentifier(kTQCanvasToolsToolbarItemIdentifier, &items));
    ASSERT_TRUE(segmentsItem);
    EXPECT_EQ(segmentsItem->text(), "Tool");
    QWidget *control = segmentsItem->defaultWidget();
    ASSERT_TRUE(control);
    // Six segments of 30 and a margin of 20 make a width of 200; another tool changes this number
    // as well as the list above.
    EXPECT_EQ(control->size(), QSize(30 * 6 + 20, 26));
    const QList<QToolButton *> segments = control->findChildren<QToolButton *>();
    ASSERT_EQ(segments.size(), 6);
    EXPECT_EQ(segments[2]->toolTip(), "Oval") << "the tool's name from the strings table";

    // Built in the order of tools, so that toolItems[i], segments[i] and canvas tool i stand for
    // the same tool.
    std::vector<QAction *> toolItems;
    for (const QString &identifier : tools)
        toolItems.push_back(f.pane.toolbarItemForItemIdentifier(identifier, &items));
    EXPECT_EQ(toolItems[3]->data().toInt(), 3);
    EXPECT_EQ(toolItems[3]->text(), "Line");
    EXPECT_TRUE(toolItems[0]->isChecked());
    // An identifier that is not a canvas tool still yields an action, named after it, but one that
    // cannot be checked and so takes no part in the tool selection.
    QAction *bare = f.pane.toolbarItemForItemIdentifier(QStringLiteral("splitClipAtCurrentTime"), &items);
    EXPECT_EQ(bare->objectName(), "splitClipAtCurrentTime");
    EXPECT_FALSE(bare->isCheckable());

    // A click on the third segment: its tool is current and its item is selected.
    control->show();
    QTest::mouseClick(segments[2], Qt::LeftButton);
    EXPECT_EQ(canvas.currentCanvasToolIndex(), 2u);
    EXPECT_EQ(f.pane.selectedToolbarItemIdentifier(), "TQOvalCanvasTool");
    EXPECT_TRUE(toolItems[2]->isChecked());
    EXPECT_FALSE(toolItems[0]->isChecked());
    // Calling last() on an empty spy would be undefined, hence the fatal check first.
    ASSERT_FALSE(selections.isEmpty());
    EXPECT_EQ(selections.last().at(0).toString(), "TQOvalCanvasTool");

    // The current tool set from elsewhere moves the segments and the toolbar.
    canvas.setCurrentCanvasToolIndex(4);
    EXPECT_TRUE(segments[4]->isChecked());
    EXPECT_EQ(f.pane.selectedToolbarItemIdentifier(), "TQTextCanvasTool");

    // A tool item's click.
    toolItems[5]->trigger();
    // The third way in: after a segment and the canvas itself, a toolbar action sets the tool, and
    // the other two have to follow.
    EXPECT_EQ(canvas.currentCanvasToolIndex(), 5u);
    EXPECT_TRUE(segments[5]->isChecked());
    EXPECT_TRUE(toolItems[5]->isChecked());
}

TEST(CanvasPane, AnUndoOrRedoAnywhereRedrawsTheCanvas)
{
    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    TQCanvas &canvas = f.canvas();
    // Belongs to no document, so the canvas passes only if it listens to the notifications of undo
    // managers other than its own document's.
    UndoManager elsewhere;
    for (const QString &name : {kUndoManagerDidUndoChangeNotification, kUndoManagerDidRedoChangeNotification}) {
        // The redraw asked for in one round has to be finished before the next, or a flag left
        // over from the undo would let the redo pass unnoticed.
        canvas.displayIfNeeded();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas.needsDisplay(); }, 5000));
        NotificationCenter::defaultCenter().postNotificationName(name, &elsewhere);
        EXPECT_TRUE(canvas.needsDisplay()) << name.toStdString();
    }
}

TEST(CanvasPane, TheVolumeIconFollowsTheVolume)
{
    struct Case {
        double volume;
        const char *image;
    };
    // The values at the edges fix the limits as inclusive from below: 0.005 is still volume_0 but
    // 0.01 is volume_1, and 0.7 is already volume_3. The change from volume_1 to volume_2 is only
    // known to lie above 0.1 and no higher than 0.5.
    for (const Case &c : {Case{0.005, "volume_0"}, Case{0.1, "volume_1"}, Case{0.5, "volume_2"}, Case{0.8, "volume_3"},
                          Case{0.01, "volume_1"}, Case{0.7, "volume_3"}, Case{1.0, "volume_3"}})
        EXPECT_EQ(TQMovieCanvasController::volumeImageNameForValue(c.volume), c.image) << c.volume;

    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    f.canvas().setVolume(1.0f);
    // A copy of the picture at full volume, so the later image is compared with it by its pixels.
    const QImage loud = f.pane.volumeControl()->image();
    f.canvas().setVolume(0.0f);
    f.pane.volumeControl()->updateImage();
    EXPECT_NE(f.pane.volumeControl()->image(), loud);
}

TEST(CanvasPane, CleanUpStopsDetachesAndEmptiesTheAccessoryView)
{
    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    // Guarded pointers turn null if their widget is deleted, so the checks after the clean-up can
    // tell a widget that was emptied or detached from one that is gone.
    QPointer<TQCanvas> canvas = &f.canvas();
    QPointer<QWidget> accessory = f.saver().exportFrameAccessoryView();
    ASSERT_TRUE(accessory);
    EXPECT_FALSE(accessory->findChildren<QWidget *>().isEmpty());
    // The open save panel and the running playback give the clean-up something to close and to
    // stop; without them the checks on both would pass even if it did nothing.
    f.pane.saveFrame();
    ASSERT_TRUE(f.saver().saveFrameSavePanel());
    canvas->play();
    test::ChangeCounter sceneChanges(f.pane, QStringLiteral("scene"));

    f.pane.cleanUp();
    EXPECT_EQ(sceneChanges.count, 1);
    // Read by key as well as counted, since an observer of the scene has to find it already empty.
    EXPECT_EQ(objectFromVariant(f.pane.valueForKey(QStringLiteral("scene"))), nullptr);
    EXPECT_FALSE(canvas->isPlaying());
    EXPECT_EQ(canvas->scene(), nullptr);
    EXPECT_EQ(f.doc.scene()->canvas(), nullptr);
    EXPECT_EQ(canvas->selectionManager(), nullptr);
    EXPECT_EQ(f.pane.movieCanvas(), nullptr);
    EXPECT_EQ(f.pane.selectionManager(), nullptr);
    EXPECT_EQ(f.saver().saveFrameSavePanel(), nullptr);
    // The accessory view itself has to survive the clean-up; it is its child widgets that go.
    ASSERT_TRUE(accessory);
    EXPECT_TRUE(accessory->findChildren<QWidget *>().isEmpty());
    f.pane.cleanUp(); // twice is safe
    // With nothing left, the commands do nothing.
    f.pane.togglePlay();
    f.pane.zoomToFit();
}

} // namespace
} // namespace tq
