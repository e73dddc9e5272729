// Edits through the whole document window as a user makes them, checked in the model, in what
// each pane shows and in the pixels on the screen: a split next to a transition, a revert to
// the saved file, and the canvas following the scene under the playhead. The movies are made
// here: flat grey frames whose level tells the frame's index, so a pixel tells the time shown.
#include "AppTestSupport.h"

#include "Classes/canvas/TQCanvas.h"
#include "Classes/canvas/TQCanvasTool.h"
#include "Classes/effectgraph/TQNodeItemView.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Classes/model/TQGraphicNodeItem.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/app/TQLibraryPages.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQText.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Kit/LibraryBrowser.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Kit/PixelCheck.h"
#include "Platform/Kit/ScrollView.h"
#include "Platform/Store/FetchRequest.h"
#include "Platform/Store/ManagedObjectContext.h"
#include "Platform/Media/TestMedia.h"
#include "tools/sampledocument/SampleDocument.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMenu>
#include <QSlider>
#include <QScreen>
#include <QLineEdit>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace tq::test {
namespace {

constexpr int kMovieWidth = 160, kMovieHeight = 120, kMovieFps = 10;
constexpr int kGreyTolerance = 6;
constexpr int kScreenTolerance = 24;

QString writeGreyMovie(const QString &path, int frames)
{
    testmedia::Options options;
    options.width = kMovieWidth;
    options.height = kMovieHeight;
    options.frames = frames;
    options.fps = kMovieFps;
    options.gop = 10;
    options.audioCodec.clear();
    Error error;
    EXPECT_TRUE(testmedia::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
    return path;
}

QString writePicture(const QString &path, QColor colour)
{
    QImage picture(kMovieWidth, kMovieHeight, QImage::Format_RGB32);
    picture.fill(colour);
    EXPECT_TRUE(picture.save(path));
    return path;
}

// The grey level a frame of the movie shows (the frame index repeats every 12 levels).
int greyOfMovieTime(double movieSeconds)
{
    const int frame = int(std::floor(movieSeconds * kMovieFps + 1e-6));
    const int luma = testmedia::lumaOfFrame(frame);
    return int(std::lround((luma - 16) * 255.0 / 219.0));
}

// A track of two graphics, the first (4 s from 0 s) dissolving for 1 s into the second (5 s
// from 3 s), in a document saved at `path`.
QUrl saveDissolvingPair(TQBasicMovieDocument &doc, TQGraphic *first, TQGraphic *second, const QString &trackName, const QString &path)
{
    TQScene *scene = doc.scene();
    auto *track = qobject_cast<TQGraphicsTrack *>(doc.managedObjectContext()->insertNewObject("GraphicsTrack"));
    scene->insertObjectInSortedGraphicTracksAtIndex(track, 0);
    track->setName(trackName);
    track->insertObjectInGraphicsSortedByTimeAtIndex(first, 0);
    track->insertObjectInGraphicsSortedByTimeAtIndex(second, 1);
    second->setStartTime(3, 0);
    second->setDuration(5);
    auto *dissolve = qobject_cast<TQImageFilter *>(doc.managedObjectContext()->insertNewObject("ImageFilter"));
    dissolve->setFilterName("CIDissolveTransition");
    dissolve->setName("Dissolve");
    dissolve->setStartTime(3, 0);
    dissolve->setTrack(track);
    EXPECT_EQ(dissolve->sourceGraphic(), first);
    EXPECT_EQ(dissolve->targetGraphic(), second);
    scene->updateDuration();
    const QUrl url = QUrl::fromLocalFile(path);
    Error error;
    EXPECT_TRUE(doc.saveToURL(url, kSceniraMovieDocumentType, SaveOperation::SaveAs, &error)) << error.localizedDescription().toStdString();
    return url;
}

// The sample's row of clips: a movie "Clip" of 4 s dissolving for 1 s into a picture
// "Landscape" that lasts 5 s, saved as a movie document.
QUrl makeClipsDocument(const QString &folder)
{
    TQBasicMovieDocument doc;
    EXPECT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    TQScene *scene = doc.scene();
    scene->setWidth(kMovieWidth);
    scene->setHeight(kMovieHeight);
    scene->setFramesPerSecond(kMovieFps);
    Error error;
    TQGraphic *clip = scene->importGraphicsFromURLScaleLargeGraphics(
        QUrl::fromLocalFile(writeGreyMovie(folder + "/Clip.mov", 4 * kMovieFps)), false, &error);
    TQGraphic *picture = scene->importGraphicsFromURL(QUrl::fromLocalFile(writePicture(folder + "/Landscape.png", Qt::red)), &error);
    EXPECT_TRUE(clip && picture) << error.localizedDescription().toStdString();
    if (!clip || !picture)
        return {};
    clip->setName("Clip");
    picture->setName("Landscape");
    return saveDissolvingPair(doc, clip, picture, "Clips", folder + "/clips.scenira");
}

TQGraphic *graphicNamed(TQScene *scene, const QString &name)
{
    for (ManagedObject *t : scene->sortedGraphicTracks())
        for (TQGraphic *g : qobject_cast<TQGraphicsTrack *>(t)->graphics())
            if (g->name() == name)
                return g;
    return nullptr;
}

struct EditingWindow {
    Application app;
    TQMainWindowController *controller = nullptr;

    QMainWindow *window() const { return controller->window(); }
    TQScene *scene() const { return controller->scene(); }
    TQCanvas *canvas() const { return controller->canvasController()->movieCanvas(); }
    TQTimelineView *timeline() const { return controller->timelineController()->timelineView(); }
    QAction *item(const QString &command) const
    {
        for (QAction *a : window()->findChildren<QAction *>())
            if (commandOf(a) == command && !a->menu())
                return a;
        return nullptr;
    }
    bool choose(const QString &command) const
    {
        QAction *a = item(command);
        if (!a || !validateAction(a, window()->focusWidget()))
            return false;
        a->trigger();
        endTurn();
        return true;
    }
    // Panes settle: deferred updates run and the window paints.
    void settle() const
    {
        for (int i = 0; i < 4; ++i) {
            endTurn();
            QCoreApplication::processEvents();
        }
    }
    // A window point of a timeline point (view coordinates, y-up).
    QPoint inTimeline(double seconds, const TQGraphic *onTrackOf) const
    {
        auto clip = controller->timelineController()->timelineClipWithDataObjectID(onTrackOf->objectID());
        const Rect r = timeline()->clipLayerWithClip(clip)->rectInView();
        return timeline()->convertPointToWindow(Point(timeline()->xForTime(seconds), r.midY())).toPoint();
    }
    // A click on the graphic's box in the clip effects graph: the inspector lists its attributes.
    void chooseInGraph(TQGraphic *g) const
    {
        TQNodeTreeView *graph = controller->clipEffectsGraphController()->graphView();
        TQNodeItemView *box = graph ? graph->nodeItemViewWithNodeItem(TQGraphicNodeItem::nodeForGraphic(g).get()) : nullptr;
        ASSERT_NE(box, nullptr) << g->name().toStdString();
        QWidget *picture = box->pictureView();
        QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, {}, picture->mapTo(window(), picture->rect().center()));
        settle();
    }
    // The timeline scrolled to show the row of a graphic's clip.
    void showRowOf(const TQGraphic *g) const
    {
        auto clip = controller->timelineController()->timelineClipWithDataObjectID(g->objectID());
        timeline()->scrollRectToVisible(timeline()->clipLayerWithClip(clip)->rectInView());
        settle();
    }
    // Where the timeline draws a graphic's clip, in seconds from its left edge.
    double shownStart(const TQGraphic *g) const
    {
        auto clip = controller->timelineController()->timelineClipWithDataObjectID(g->objectID());
        auto layer = clip ? timeline()->clipLayerWithClip(clip) : nullptr;
        return layer ? timeline()->timeForX(layer->rectInView().minX()) : -1;
    }
    // The grey the canvas's frame shows at the middle of the scene, once it settles on `grey`
    // (frames are decoded in the background), or what it showed last.
    int canvasGreyAtSceneMiddle(int grey) const
    {
        int shown = -1;
        QImage frame;
        waitFor([&] {
            settle();
            frame = canvas()->bitmapOfCurrentFrame();
            shown = frame.isNull() ? -1 : qGray(frame.pixel(kMovieWidth / 2, kMovieHeight / 2));
            return std::abs(shown - grey) <= kGreyTolerance;
        }, 5);
        if (std::abs(shown - grey) > kGreyTolerance)
            saveScreenshot(frame, QStringLiteral("EditingWindow-canvas-grey-%1").arg(grey));
        return shown;
    }
    // Whether the screen shows the window as its widgets draw it now (on a grid of points).
    // Other programs' windows share the test display: the window comes to the front, again
    // for a few seconds while another one covers it.
    ::testing::AssertionResult screenShowsTheWindow() const
    {
        QWidget *w = window();
        QImage screen;
        int differing = 0, samples = 0;
        waitFor([&] {
            w->raise();
            settle();
            screen = w->screen()->grabWindow(w->winId(), 0, 0, w->width(), w->height()).toImage();
            const QImage drawn = w->grab().toImage().scaled(w->size()).convertToFormat(QImage::Format_RGB32);
            differing = samples = 0;
            for (int y = 4; y < w->height() - 4; y += 9)
                for (int x = 4; x < w->width() - 4; x += 9) {
                    ++samples;
                    const QColor a = screen.pixelColor(x, y), b = drawn.pixelColor(x, y);
                    if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > kScreenTolerance)
                        ++differing;
                }
            return differing * 50 <= samples;
        }, 5);
        if (differing * 50 <= samples)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << differing << " of " << samples << " points differ; screenshot "
                                             << saveScreenshot(screen, "EditingWindow-screen").toStdString();
    }
    // A click in the window; the press's tracking loop takes the release.
    void click(QPoint at, Qt::KeyboardModifiers modifiers = {}) const
    {
        QWindow *w = window()->windowHandle();
        QTimer::singleShot(0, window(), [w, at, modifiers] { QTest::mouseRelease(w, Qt::LeftButton, modifiers, at); });
        QTest::mousePress(w, Qt::LeftButton, modifiers, at);
        QTest::qWait(0);
        settle();
    }
    // A press at `from`, moves in steps to `to`, each in a turn of its own as the tracking loop
    // takes them, and the release there.
    void drag(QPoint from, QPoint to, int steps = 8) const
    {
        QWidget *top = window();
        QWindow *w = top->windowHandle();
        auto step = std::make_shared<std::function<void(int)>>();
        *step = [=](int i) {
            if (i <= steps) {
                const QPoint p = from + (to - from) * i / steps;
                QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(top->mapToGlobal(p)), Qt::NoButton, Qt::LeftButton, {});
                QApplication::sendEvent(top, &move);
                QTimer::singleShot(0, top, [step, i] { (*step)(i + 1); });
                return;
            }
            QTest::mouseRelease(w, Qt::LeftButton, {}, to);
            *step = nullptr;
        };
        QTimer::singleShot(0, top, [step] { (*step)(1); });
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        QTest::qWait(0);
        waitFor([this] { return controller->document()->undoManager()->groupingLevel() == 0; }, 5);
        settle();
    }
};

// The sample document the program starts on, opened in its window.
TQMainWindowController *openSample(EditingWindow &w)
{
    Error error;
    const QString path = sample::makeSampleDocument(w.app.dir.filePath("sample"), &error);
    EXPECT_FALSE(path.isEmpty()) << error.localizedDescription().toStdString();
    w.controller = path.isEmpty() ? nullptr : w.app.open(QUrl::fromLocalFile(path));
    if (w.controller) {
        w.window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.window()));
        w.settle();
    }
    return w.controller;
}

Rect frameAt(const TQGraphic *g, double seconds)
{
    const TQGraphicAttribute *frame = g->graphicAttributeForKey("frame");
    return frame ? frame->valueAtTime(seconds).value<Rect>() : Rect();
}

// Two sounds on one track, "A" (4 s) dissolving for 1 s into "B" (5 s), saved.
QUrl makeSoundsDocument(const QString &folder)
{
    TQBasicMovieDocument doc;
    EXPECT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    std::vector<TQGraphic *> sounds;
    for (const char *name : {"A", "B"}) {
        testmedia::Options options;
        options.container = "wav";
        options.videoCodec.clear();
        options.audioSeconds = 5;
        const QString path = folder + "/" + name + ".wav";
        Error error;
        EXPECT_TRUE(testmedia::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
        TQGraphic *sound = doc.scene()->importGraphicsFromURL(QUrl::fromLocalFile(path), &error);
        EXPECT_NE(sound, nullptr) << error.localizedDescription().toStdString();
        if (!sound)
            return {};
        sound->setName(name);
        sounds.push_back(sound);
    }
    sounds.front()->setDuration(4);
    return saveDissolvingPair(doc, sounds.front(), sounds.back(), "Sounds", folder + "/sounds.scenira");
}

// In the sample at 2.5 s, a click on the canvas inside the named graphic's body (this far from
// its frame's centre, in scene pixels) selects it, and a click on its box in the effects graph
// lists its attributes in the inspector; null when either does not happen.
TQGraphic *chooseInSample(EditingWindow &w, const QString &name, Point offsetFromCentre)
{
    constexpr double kTime = 2.5;
    w.window()->resize(1800, 1000);
    w.timeline()->setTime(kTime);
    w.settle();
    TQGraphic *graphic = graphicNamed(w.scene(), name);
    if (!graphic)
        return nullptr;
    const Rect frame = frameAt(graphic, kTime);
    w.click(w.canvas()->convertPointToWindow(Point(frame.midX() + offsetFromCentre.x, frame.midY() + offsetFromCentre.y)).toPoint());
    if (w.canvas()->selectedGraphics() != QVariantList{toVariant(graphic)})
        return nullptr;
    w.chooseInGraph(graphic);
    return graphic;
}

using Times = std::vector<std::pair<double, double>>;
Times timesOf(std::initializer_list<const TQGraphic *> graphics)
{
    Times r;
    for (const TQGraphic *g : graphics)
        r.emplace_back(std::round(g->startTime() * 1000) / 1000, std::round(g->duration() * 1000) / 1000);
    return r;
}

} // namespace

// Playhead at 2 s, Clip selected in the timeline, Split Clip from the toolbar: only Clip
// changes; the Dissolve keeps 3 s and 1 s and blends from the second half into Landscape, which
// stays at 3 s; undo and redo give back exact times.
TEST(EditingWindow, SplitClipBesideATransitionChangesOnlyTheClip)
{
    EditingWindow w;
    w.controller = w.app.open(makeClipsDocument(w.app.dir.path()));
    ASSERT_NE(w.controller, nullptr);
    w.settle();
    TQGraphic *clip = graphicNamed(w.scene(), "Clip");
    TQGraphic *landscape = graphicNamed(w.scene(), "Landscape");
    auto *dissolve = qobject_cast<TQImageFilter *>(graphicNamed(w.scene(), "Dissolve"));
    ASSERT_TRUE(clip && landscape && dissolve);
    ASSERT_EQ(timesOf({clip, dissolve, landscape}), (Times{{0, 4}, {3, 1}, {3, 5}}));

    // Select Clip with a click on it, then the playhead to 2 s.
    w.click(w.inTimeline(1.0, clip));
    ASSERT_EQ(w.controller->selectionManager()->selectedGraphicClips(), QVariantList{toVariant(clip)});
    w.timeline()->setTime(2.0);
    w.settle();
    ASSERT_NEAR(w.scene()->time(), 2.0, 1e-6);

    QAction *split = w.item("splitCurrentClipAtCurrentTime:");
    ASSERT_NE(split, nullptr);
    QToolBar *toolbar = w.window()->findChild<QToolBar *>();
    ASSERT_NE(toolbar, nullptr);
    QWidget *button = toolbar->widgetForAction(split);
    ASSERT_NE(button, nullptr);
    w.timeline()->setFocus();
    validateAction(split, w.window()->focusWidget());
    ASSERT_TRUE(split->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    w.settle();
    TQGraphic *second = graphicNamed(w.scene(), "Clip.1");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(w.controller->document()->undoManager()->undoActionName(), "Split Clip");
    const auto splitShown = [&](const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(timesOf({clip, second, dissolve, landscape}), (Times{{0, 2}, {2, 2}, {3, 1}, {3, 5}}));
        EXPECT_EQ(dissolve->sourceGraphic(), second);
        EXPECT_EQ(dissolve->targetGraphic(), landscape);
        EXPECT_NEAR(w.shownStart(dissolve), 3.0, 0.05) << "the timeline draws the Dissolve where it is";
        EXPECT_NEAR(w.shownStart(landscape), 3.0, 0.05);
        EXPECT_NEAR(w.shownStart(second), 2.0, 0.05);
    };
    splitShown("split");
    ASSERT_TRUE(w.choose("undo:"));
    w.settle();
    EXPECT_EQ(timesOf({clip, dissolve, landscape}), (Times{{0, 4}, {3, 1}, {3, 5}}));
    EXPECT_EQ(dissolve->sourceGraphic(), clip);
    EXPECT_EQ(graphicNamed(w.scene(), "Clip.1"), nullptr);
    ASSERT_TRUE(w.choose("redo:"));
    w.settle();
    splitShown("redo");
    EXPECT_TRUE(w.app.errors.empty());
}

// The tool bar follows what a click selects: with the playhead inside Clip, Split Clip is
// greyed until a click selects Clip and greyed again once a click on the empty row after the
// clips leaves no clip selected, with no command or menu in between.
TEST(EditingWindow, SplitClipInTheToolBarFollowsTheClipsAClickSelects)
{
    EditingWindow w;
    w.controller = w.app.open(makeClipsDocument(w.app.dir.path()));
    ASSERT_NE(w.controller, nullptr);
    w.window()->resize(1600, 900);
    w.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window()));
    w.settle();
    TQGraphic *clip = graphicNamed(w.scene(), "Clip");
    ASSERT_NE(clip, nullptr);
    w.timeline()->setTime(2.0);
    w.settle();
    QAction *split = w.item("splitCurrentClipAtCurrentTime:");
    ASSERT_NE(split, nullptr);
    ASSERT_TRUE(w.controller->selectionManager()->selectedGraphicClips().isEmpty());
    EXPECT_FALSE(split->isEnabled()) << "no clip selected";

    w.click(w.inTimeline(1.0, clip));
    ASSERT_EQ(w.controller->selectionManager()->selectedGraphicClips(), QVariantList{toVariant(clip)});
    EXPECT_TRUE(split->isEnabled()) << "Clip selected by the click, the playhead inside it";

    w.click(w.inTimeline(8.5, clip));
    ASSERT_TRUE(w.controller->selectionManager()->selectedGraphicClips().isEmpty());
    EXPECT_FALSE(split->isEnabled()) << "no clip selected after the click on the empty row";
}

// New document, playhead at 14 s, a 20 s movie imported, saved, the clip dragged to 9.48 s,
// File ▸ Revert to Saved ▸ Revert: every pane shows the file's state again and the alert's
// place is painted over; the canvas shows the frame under the playhead at each step.
TEST(EditingWindow, RevertShowsTheSavedStateInEveryPaneAndTheCanvasFollowsThePlayhead)
{
    EditingWindow w;
    Error error;
    PersistentDocument *document = w.app.documents().openUntitledDocument(&error);
    ASSERT_NE(document, nullptr) << error.localizedDescription().toStdString();
    w.controller = qobject_cast<TQMainWindowController *>(w.app.documents().windowControllers(document).front());
    ASSERT_NE(w.controller, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window()));
    w.window()->resize(1200, 800);
    w.settle();
    TQScene *scene = w.scene();
    scene->setWidth(kMovieWidth);
    scene->setHeight(kMovieHeight);
    scene->setDuration(30);
    scene->setTime(14.0);
    w.settle();

    // Import: the canvas shows the movie's frame at 14 s, not its first.
    const QString movie = writeGreyMovie(w.app.dir.filePath("long.mov"), 20 * kMovieFps);
    w.controller->importGraphicsFromURLs({QUrl::fromLocalFile(movie)});
    w.settle();
    auto *clip = qobject_cast<TQMovieClip *>(graphicNamed(scene, "long"));
    ASSERT_NE(clip, nullptr);
    ASSERT_NEAR(clip->startTime(), 0.0, 1e-9);
    EXPECT_NEAR(w.canvasGreyAtSceneMiddle(greyOfMovieTime(14.0)), greyOfMovieTime(14.0), kGreyTolerance) << "after the import";

    const QUrl url = QUrl::fromLocalFile(w.app.dir.filePath("saved.scenira"));
    ASSERT_TRUE(w.app.documents().saveDocumentToURL(document, url, SaveOperation::SaveAs, w.window()));
    w.settle();
    ASSERT_FALSE(document->isDocumentEdited());

    // The clip dragged 9.48 s later in the timeline (as far as the pointer takes it).
    const QPoint from = w.inTimeline(2.0, clip);
    const QPoint to = w.inTimeline(2.0 + 9.48, clip);
    w.drag(from, to);
    const double moved = clip->startTime();
    ASSERT_GT(moved, 5.0) << "the drag moved the clip from " << from.x() << " to " << to.x() << " at " << w.timeline()->secondsPerPoint() << " s/pt, window " << w.window()->width();
    ASSERT_TRUE(document->isDocumentEdited());
    // The playhead follows the drag.
    const int movedGrey = greyOfMovieTime(scene->time() - moved);
    ASSERT_GT(std::abs(movedGrey - greyOfMovieTime(scene->time())), 2 * kGreyTolerance) << "the two frames tell apart";
    EXPECT_NEAR(w.canvasGreyAtSceneMiddle(movedGrey), movedGrey, kGreyTolerance) << "after the move under the playhead";
    // Undo and redo of the move, under the playhead.
    const int unmovedGrey = greyOfMovieTime(scene->time());
    ASSERT_TRUE(w.choose("undo:"));
    ASSERT_NEAR(clip->startTime(), 0.0, 1e-9);
    EXPECT_NEAR(w.canvasGreyAtSceneMiddle(unmovedGrey), unmovedGrey, kGreyTolerance) << "after the undo";
    ASSERT_TRUE(w.choose("redo:"));
    ASSERT_NEAR(clip->startTime(), moved, 1e-9);
    EXPECT_NEAR(w.canvasGreyAtSceneMiddle(movedGrey), movedGrey, kGreyTolerance) << "after the redo";

    const double playhead = scene->time();
    // File ▸ Revert to Saved, answered in its alert.
    ASSERT_TRUE(w.choose("revertDocumentToSaved:"));
    ASSERT_TRUE(waitFor([&] { return answerSheet("Revert"); }));
    w.settle();
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(w.controller->document()->undoManager()->canUndo());

    // The model holds the file's state; the timeline, the inspector and the canvas show it.
    TQScene *reverted = w.scene();
    ASSERT_NE(reverted, nullptr);
    auto *again = qobject_cast<TQMovieClip *>(graphicNamed(reverted, "long"));
    ASSERT_NE(again, nullptr);
    EXPECT_NEAR(again->startTime(), 0.0, 1e-9);
    EXPECT_NEAR(w.shownStart(again), 0.0, 0.05) << "the timeline";
    QTableView *clips = w.controller->clipsTable();
    int row = rowNamed(clips, "long");
    if (row < 0) { // the clip's track selected shows its clips
        w.controller->selectionManager()->setSelectedGraphicsTracks({toVariant(again->track())});
        w.settle();
        row = rowNamed(clips, "long");
    }
    ASSERT_GE(row, 0) << "the inspector lists the clip";
    const int startColumn = 1;
    EXPECT_EQ(clips->model()->index(row, startColumn).data().toString(), "0") << "the inspector";
    EXPECT_NEAR(reverted->time(), playhead, 1e-9) << "the playhead stays where it was";
    EXPECT_NEAR(w.timeline()->time(), playhead, 1e-9);
    EXPECT_NEAR(w.timeline()->time(), reverted->time(), 1e-9) << "the playhead stands at the time the canvas shows";
    const int savedGrey = greyOfMovieTime(playhead - again->startTime());
    EXPECT_NEAR(w.canvasGreyAtSceneMiddle(savedGrey), savedGrey, kGreyTolerance) << "the canvas after the revert";

    // The screen shows what the panes draw now, where the alert was too.
    EXPECT_TRUE(w.screenShowsTheWindow());
    EXPECT_TRUE(w.app.errors.empty());
}

// A line of the test's own on a new front track of the sample, from (300, 250) to (420, 310).
TQGraphic *addLine(TQScene *scene)
{
    auto *track = qobject_cast<TQGraphicsTrack *>(scene->insertNewTopTrack());
    auto *line = track ? qobject_cast<TQGraphic *>(scene->managedObjectContext()->insertNewObject("LineGraphic")) : nullptr;
    if (!line)
        return nullptr;
    line->setTrack(track);
    line->setStartTime(1, 0);
    line->setDuration(6);
    line->setName("Line");
    line->setGraphicAttributeValueForKey(QVariant::fromValue(Point(300, 250)), "startPoint", line->startTime(), false);
    line->setGraphicAttributeValueForKey(QVariant::fromValue(Point(120, 60)), "endPoint", line->startTime(), false);
    return line;
}

// Where a value that moves a graphic whole puts it: a frame's origin, or a line's start.
Point originOf(const QVariant &value) { return value.canConvert<Rect>() ? value.value<Rect>().origin : value.value<Point>(); }

// The sample at 2.5 s: a click selects the Oval (the Title, a line), and a drag that starts
// inside its body, away from every handle, moves it whole by the pointer's travel; one undo puts
// it back where it was, keyframes and all.
TEST(EditingWindow, AShapeAndATextDragByTheirBodiesOnTheCanvasInOneUndoStep)
{
    constexpr double kTime = 2.5;
    constexpr int kTravel = 30; // window points
    const struct {
        const char *name;
        const char *key;      // what moves it whole
        Point fromAnchor;     // scene pixels from the frame's centre or the line's start: inside
                              // the body, off the handles
        const char *undoName;
    } cases[] = {{"Oval", "frame", Point(30, 12), "Move Frame"},
                 {"Title", "frame", Point(60, 20), "Move Frame"},
                 {"Line", "startPoint", Point(60, 30), "Move Start Point"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EditingWindow w;
        ASSERT_NE(openSample(w), nullptr);
        UndoManager *undo = w.controller->document()->undoManager();
        if (QLatin1String(c.name) == QLatin1String("Line")) {
            ASSERT_NE(addLine(w.scene()), nullptr);
            w.settle();
            undo->removeAllActions();
        }
        TQGraphic *graphic = graphicNamed(w.scene(), c.name);
        ASSERT_NE(graphic, nullptr);
        w.timeline()->setTime(kTime);
        w.settle();
        ASSERT_NEAR(w.scene()->time(), kTime, 1e-6);
        TQGraphicAttribute *moving = graphic->graphicAttributeForKey(c.key);
        ASSERT_NE(moving, nullptr);
        const QVariant before = moving->valueAtTime(kTime);
        const size_t keyframes = moving->timedValues().size();
        const Point anchor = before.canConvert<Rect>() ? Point(before.value<Rect>().midX(), before.value<Rect>().midY()) : before.value<Point>();
        const Point press(anchor.x + c.fromAnchor.x, anchor.y + c.fromAnchor.y);
        const QPoint at = w.canvas()->convertPointToWindow(press).toPoint();

        w.click(at);
        ASSERT_EQ(w.canvas()->selectedGraphics(), QVariantList{toVariant(graphic)}) << "the click selects it";
        ASSERT_FALSE(undo->canUndo()) << "a click moves nothing";

        w.drag(at, at + QPoint(kTravel, 0));
        const double travel = w.canvas()->convertPointFromWindow(QPointF(at + QPoint(kTravel, 0))).x - press.x;
        ASSERT_GT(travel, 5.0);
        // The keyframe the drag edited (the nearest one takes the value at the scene time, or
        // a new one is made there, as the user's default says) holds the moved value.
        const TQTimedValue *edited = moving->closestTimedValueAtTime(kTime);
        ASSERT_NE(edited, nullptr);
        const QVariant after = edited->value();
        EXPECT_NEAR(originOf(after).x, originOf(before).x + travel, 1.01) << "moved by the pointer's travel";
        EXPECT_NEAR(originOf(after).y, originOf(before).y, 1e-3);
        if (before.canConvert<Rect>()) {
            EXPECT_NEAR(after.value<Rect>().width(), before.value<Rect>().width(), 1e-3) << "moved, not resized";
            EXPECT_NEAR(after.value<Rect>().height(), before.value<Rect>().height(), 1e-3);
        }
        ASSERT_TRUE(undo->canUndo());
        EXPECT_EQ(undo->undoActionName(), c.undoName);

        ASSERT_TRUE(w.choose("undo:"));
        EXPECT_NEAR(originOf(moving->valueAtTime(kTime)).x, originOf(before).x, 1e-3) << "one undo step";
        EXPECT_NEAR(originOf(moving->valueAtTime(kTime)).y, originOf(before).y, 1e-3);
        EXPECT_EQ(moving->timedValues().size(), keyframes);
        EXPECT_FALSE(undo->canUndo());
        EXPECT_TRUE(w.app.errors.empty());
    }
}

// A clip dragged in the timeline past the clip it dissolves into: while the two still overlap
// the transition goes along and joins them in their new order over their new overlap; once they
// no longer meet it is deleted in the drag's own undo step. One undo gives back the clips and
// the transition as they were. The same for two sounds, and for the second half of a clip split
// beside the transition. In the sample the canvas then shows the picture alone, not dimmed,
// where the transition used to be.
TEST(EditingWindow, ATransitionFollowsTheClipsItJoinsWhenOneIsDraggedPastTheOther)
{
    const struct {
        const char *name;
        bool sounds;
        const char *dragged, *partner;
        double splitAt; // split the dragged clip's original first (0: no split)
        double travel;  // seconds
        bool kept;
    } cases[] = {
        {"clip past the picture", false, "Clip", "Landscape", 0, 6.2, true},
        {"clip beyond the picture's end", false, "Clip", "Landscape", 0, 8.6, false},
        {"sound past the other sound", true, "A", "B", 0, 6.2, true},
        {"second half of a split clip", false, "Clip.1", "Landscape", 2.0, 4.5, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EditingWindow w;
        if (c.sounds) {
            w.controller = w.app.open(makeSoundsDocument(w.app.dir.path()));
            ASSERT_NE(w.controller, nullptr);
            w.window()->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(w.window()));
        } else {
            ASSERT_NE(openSample(w), nullptr);
        }
        w.window()->resize(1800, 900);
        w.settle();
        TQScene *scene = w.scene();
        UndoManager *undo = w.controller->document()->undoManager();
        auto *dissolve = qobject_cast<TQImageFilter *>(graphicNamed(scene, "Dissolve"));
        ASSERT_NE(dissolve, nullptr);
        if (c.splitAt > 0) {
            TQGraphic *whole = dissolve->sourceGraphic();
            ASSERT_NE(whole, nullptr);
            w.showRowOf(whole);
            w.click(w.inTimeline(whole->startTime() + 0.5, whole));
            w.timeline()->setTime(c.splitAt);
            w.settle();
            w.timeline()->setFocus();
            ASSERT_TRUE(w.choose("splitCurrentClipAtCurrentTime:"));
            w.settle();
        }
        TQGraphic *dragged = graphicNamed(scene, c.dragged);
        TQGraphic *partner = graphicNamed(scene, c.partner);
        ASSERT_TRUE(dragged && partner);
        ASSERT_EQ(dissolve->sourceGraphic(), dragged);
        ASSERT_EQ(dissolve->targetGraphic(), partner);
        const Times before = timesOf({dragged, partner, dissolve});
        const int undoSteps = undo->undoCount();

        const double grab = dragged->startTime() + 0.5;
        w.showRowOf(dragged);
        w.drag(w.inTimeline(grab, dragged), w.inTimeline(grab + c.travel, dragged));
        ASSERT_NEAR(dragged->startTime(), before[0].first + c.travel, 0.1) << "the drag moved the clip";
        EXPECT_EQ(undo->undoCount(), undoSteps + 1) << "one undo step";
        if (c.kept) {
            ASSERT_FALSE(dissolve->isDeleted());
            EXPECT_EQ(dissolve->sourceGraphic(), partner) << "the clips changed places";
            EXPECT_EQ(dissolve->targetGraphic(), dragged);
            EXPECT_NEAR(dissolve->startTime(), dragged->startTime(), 1e-6) << "over the clips' new overlap";
            EXPECT_NEAR(dissolve->stopTime(), partner->stopTime(), 1e-6);
            EXPECT_NEAR(w.shownStart(dissolve), dissolve->startTime(), 0.05) << "the timeline draws it there";
        } else {
            EXPECT_TRUE(dissolve->isDeleted() || dissolve->track() == nullptr) << "the clips no longer meet";
            TQGraphicsTrack *track = partner->track();
            for (TQGraphic *g : track->graphics())
                EXPECT_FALSE(g->isTransition()) << "no transition stays over one clip";
        }
        if (!c.sounds && c.kept) {
            // The picture alone, before the clip's new start, is drawn as at its middle.
            const auto shownAt = [&](double t) {
                w.timeline()->setTime(t);
                w.settle();
                return w.canvas()->bitmapOfCurrentFrame();
            };
            const QImage early = shownAt(partner->startTime() + 0.5), later = shownAt(dragged->startTime() - 0.2);
            ASSERT_FALSE(early.isNull() || later.isNull());
            const QPoint free(early.width() * 15 / 16, early.height() / 2); // off the oval and the title
            const QColor a = early.pixelColor(free), b = later.pixelColor(free);
            EXPECT_LE(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), kGreyTolerance)
                << "not dimmed; screenshot " << saveScreenshot(early, "EditingWindow-transition-left-behind").toStdString();
        }

        ASSERT_TRUE(w.choose("undo:"));
        w.settle();
        ASSERT_FALSE(dissolve->isDeleted());
        EXPECT_EQ(timesOf({dragged, partner, dissolve}), before);
        EXPECT_EQ(dissolve->sourceGraphic(), dragged);
        EXPECT_EQ(dissolve->targetGraphic(), partner);
        EXPECT_TRUE(w.app.errors.empty());
    }
}

// The sample's Oval at 2.5 s selected with a click on the canvas: in the inspector a click on an
// attribute's row lists its keyframes, and a keyframe's Value and Time cells open an editor on a
// double click or F2 and take a typed value of the attribute's type, each edit one named undo
// step. Text that is not a value of the type is refused with an alert: the value stays and no
// undo step is made.
TEST(EditingWindow, KeyframeValuesAndTimesAreTypedInTheInspectorAsTheirTypesSay)
{
    EditingWindow w;
    ASSERT_NE(openSample(w), nullptr);
    ASSERT_NE(chooseInSample(w, "Oval", Point(30, 12)), nullptr);
    auto *attributes = w.window()->findChild<QTableView *>("clipAttributesTable");
    QTableView *keyframes = w.controller->clipTimedValuesTable();
    ASSERT_TRUE(attributes && keyframes);
    UndoManager *undo = w.controller->document()->undoManager();

    // The cell's editor, opened by a double click or by F2 on the selected row, given the text.
    const auto type = [&](int column, const QString &text, bool byKey) {
        const QRect cell = keyframes->visualRect(keyframes->model()->index(0, column));
        if (byKey) {
            QTest::mouseClick(w.window()->windowHandle(), Qt::LeftButton, {}, keyframes->viewport()->mapTo(w.window(), cell.center()));
            w.settle();
            QTest::keyClick(keyframes, Qt::Key_F2);
        } else { // as the window system delivers one
            QTest::mouseDClick(w.window()->windowHandle(), Qt::LeftButton, {}, keyframes->viewport()->mapTo(w.window(), cell.center()));
        }
        w.settle();
        QLineEdit *editor = nullptr;
        for (QLineEdit *e : keyframes->findChildren<QLineEdit *>())
            if (e->isVisible())
                editor = e;
        if (!editor)
            return false;
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        w.settle();
        return true;
    };
    const struct {
        const char *attribute;
        int column; // 0 time, 1 value
        const char *text;
        bool byKey;
        bool accepted;
        const char *undoName;
        std::function<bool(const TQTimedValue *)> holds;
    } cases[] = {
        {"Line Width", 1, "4.5", false, true, "Change Line Width", [](const TQTimedValue *k) { return k->value().toDouble() == 4.5; }},
        {"Line Width", 1, "thick", true, false, "", [](const TQTimedValue *k) { return k->value().toDouble() == 4.5; }},
        {"Line Width", 1, "4 5", false, false, "", [](const TQTimedValue *k) { return k->value().toDouble() == 4.5; }},
        {"Line Width", 0, "3.25", true, true, "Change keyframe time", [](const TQTimedValue *k) { return std::abs(k->globalTime() - 3.25) < 1e-6; }},
        {"Line Width", 0, "soon", false, false, "", [](const TQTimedValue *k) { return std::abs(k->globalTime() - 3.25) < 1e-6; }},
        {"Frame", 1, "{10, 20, 30, 40}", false, true, "Change Frame",
         [](const TQTimedValue *k) { return k->value().value<Rect>() == Rect(10, 20, 30, 40); }},
        {"Frame", 1, "{10, 20, 30}", true, false, "", [](const TQTimedValue *k) { return k->value().value<Rect>() == Rect(10, 20, 30, 40); }},
        {"Fill Color", 1, "1 0 0", false, true, "Change Fill Color",
         [](const TQTimedValue *k) { return k->value().value<Color>() == Color(1, 0, 0, 1); }},
        {"Fill Color", 1, "red", false, false, "", [](const TQTimedValue *k) { return k->value().value<Color>() == Color(1, 0, 0, 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + " ← " + c.text);
        const int row = rowNamed(attributes, c.attribute);
        ASSERT_GE(row, 0);
        clickRow(attributes, row);
        w.settle();
        if (keyframes->model()->rowCount() == 0) { // a keyframe to type into
            keyframes->setFocus();
            ASSERT_TRUE(w.choose("newClipTimedValue:"));
        }
        ASSERT_GE(keyframes->model()->rowCount(), 1);
        auto *keyframe = qobject_cast<TQTimedValue *>(objectFromVariant(w.controller->selectionManager()->clipTimedValuesArrayController()->arrangedObjects().value(0)));
        ASSERT_NE(keyframe, nullptr);
        const int steps = undo->undoCount();
        const size_t errors = w.app.errors.size();
        ASSERT_TRUE(type(c.column, c.text, c.byKey)) << "an editor opens";
        waitFor([&] { return w.app.errors.size() > errors || c.accepted; }, 2);
        EXPECT_TRUE(c.holds(keyframe));
        if (c.accepted) {
            EXPECT_EQ(undo->undoCount(), steps + 1);
            EXPECT_EQ(undo->undoActionName(), c.undoName);
            EXPECT_EQ(w.app.errors.size(), errors);
        } else {
            EXPECT_EQ(undo->undoCount(), steps) << "no undo step";
            EXPECT_EQ(w.app.errors.size(), errors + 1) << "the refusal is told";
        }
    }
}

// The sample's Title selected, its Text attribute chosen: the box under the keyframe table shows
// the title's text in its own look; what is typed there becomes the keyframe's text, still in
// that look, when the box is left, as one undo step.
TEST(EditingWindow, ATitlesTextIsTypedInTheBoxUnderTheKeyframeTable)
{
    EditingWindow w;
    ASSERT_NE(openSample(w), nullptr);
    TQGraphic *title = chooseInSample(w, "Title", Point(60, 20));
    ASSERT_NE(title, nullptr);
    auto *attributes = w.window()->findChild<QTableView *>("clipAttributesTable");
    auto *box = w.window()->findChild<QTextEdit *>("clipTimedValueTextView");
    ASSERT_TRUE(attributes && box);
    const int row = rowNamed(attributes, "Text");
    ASSERT_GE(row, 0);
    clickRow(attributes, row);
    w.settle();
    EXPECT_EQ(box->toPlainText(), "Scenira");
    EXPECT_FALSE(box->isReadOnly());

    TQGraphicAttribute *text = title->graphicAttributeForKey("attributedString");
    ASSERT_NE(text, nullptr);
    const TQAttributedString before = text->currentValue().value<TQAttributedString>();
    ASSERT_FALSE(before.runs.isEmpty());
    UndoManager *undo = w.controller->document()->undoManager();
    const int steps = undo->undoCount();
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->viewport()->rect().center());
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, "Hello");
    w.settle();
    // The box is left for the keyframe table, with a click as the window system delivers it.
    QTableView *keyframes = w.controller->clipTimedValuesTable();
    w.click(keyframes->viewport()->mapTo(w.window(), keyframes->viewport()->rect().center()));
    ASSERT_FALSE(box->hasFocus());
    const TQAttributedString after = text->currentValue().value<TQAttributedString>();
    EXPECT_EQ(after.string, "Hello");
    ASSERT_FALSE(after.runs.isEmpty());
    EXPECT_EQ(after.runs.front().toMap().value("fontSize").toDouble(), before.runs.front().toMap().value("fontSize").toDouble()) << "in the title's look";
    EXPECT_EQ(undo->undoCount(), steps + 1);
    EXPECT_EQ(undo->undoActionName(), "Change Text");
    ASSERT_TRUE(w.choose("undo:"));
    w.settle();
    EXPECT_EQ(text->currentValue().value<TQAttributedString>().string, "Scenira");
    EXPECT_EQ(box->toPlainText(), "Scenira") << "the box follows the undo";
    EXPECT_TRUE(w.app.errors.empty());
}

namespace {

// The sum of the channel differences of two colours.
int colourDistance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// What the Library's Filters page puts on the pasteboard for the one filter its search finds.
std::unique_ptr<QMimeData> libraryFilterDrag(const QString &search)
{
    TQFilterViewController filters;
    filters.reload();
    filters.setSearchString(search);
    Pasteboard pasteboard;
    if (filters.arrangedObjects().size() != 1 || filters.writeItemsAtIndexesToPasteboard({0}, pasteboard) != 1)
        return nullptr;
    return std::unique_ptr<QMimeData>(pasteboard.takeMimeData());
}

// A drag from outside entering the timeline at `from`, moving in steps to `to` and dropped
// there (view coordinates), as Qt delivers it; `beforeDrop` sees the drag resting there.
// Answers whether the drop was taken.
bool dragOntoTimeline(EditingWindow &w, QMimeData &data, Point from, Point to, const std::function<void()> &beforeDrop)
{
    TQTimelineView *view = w.timeline();
    const auto at = [&](Point p) { return view->convertPointToWidget(p).toPoint(); };
    QDragEnterEvent enter(at(from), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    constexpr int kSteps = 4;
    for (int i = 1; i <= kSteps; ++i) {
        const Point p(from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps);
        QDragMoveEvent move(at(p), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        w.settle();
    }
    beforeDrop();
    QDropEvent drop(QPointF(at(to)), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    w.settle();
    return drop.isAccepted();
}

// The middle of the canvas's frame at a time, once the canvas shows that time.
QColor canvasMiddleAt(EditingWindow &w, double seconds)
{
    w.timeline()->setTime(seconds);
    w.settle();
    const QImage frame = w.canvas()->bitmapOfCurrentFrame();
    return frame.isNull() ? QColor() : frame.pixelColor(frame.width() * 3 / 4, frame.height() / 2);
}

TQTimelineClipRef itemOf(EditingWindow &w, const TQGraphic *g)
{
    return w.controller->timelineController()->timelineClipWithDataObjectID(g->objectID());
}

// The timeline scrolled to its start, at a scale that shows this many seconds across.
void showSecondsAcross(EditingWindow &w, double seconds)
{
    ClipView *clip = w.timeline()->enclosingClipView();
    ASSERT_NE(clip, nullptr);
    w.timeline()->zoomToSecondsPerPoint(seconds / clip->bounds().width());
    w.settle();
    clip->scrollToPoint(Point(0, clip->bounds().minY()));
    w.settle();
}

} // namespace

// In the sample, Bloom dragged from the Library's Filters onto Landscape at 6.5 s, where the
// Dissolve from Clip lies at Landscape's start: the timeline shows Landscape as the target, the
// effect joins Landscape's chain (after its Sepia) for its whole length, the graph feeds it from
// the Sepia, and the canvas shows it alone at 6 s and blended by the Dissolve at 3.5 s.
TEST(EditingWindow, AFilterDroppedOnAClipWithATransitionAppliesToTheClip)
{
    EditingWindow w;
    ASSERT_NE(openSample(w), nullptr);
    w.window()->resize(1800, 900);
    w.settle();
    TQScene *scene = w.scene();
    TQGraphic *landscape = graphicNamed(scene, "Landscape");
    auto *dissolve = qobject_cast<TQImageFilter *>(graphicNamed(scene, "Dissolve"));
    ASSERT_TRUE(landscape && dissolve);
    TQGraphic *sepia = landscape->leafFilter();
    ASSERT_NE(sepia, nullptr);
    const QColor aloneBefore = canvasMiddleAt(w, 6), blendedBefore = canvasMiddleAt(w, 3.5);
    ASSERT_TRUE(aloneBefore.isValid() && blendedBefore.isValid());

    auto data = libraryFilterDrag("Bloom");
    ASSERT_NE(data, nullptr);
    w.showRowOf(landscape);
    const Rect row = w.timeline()->clipLayerWithClip(itemOf(w, landscape))->rectInView();
    const Point over(w.timeline()->xForTime(6.5), row.midY());
    const auto target = itemOf(w, landscape);
    ASSERT_TRUE(dragOntoTimeline(w, *data, Point(over.x - 40, over.y), over, [&] {
        EXPECT_EQ(w.timeline()->dropTargetClips(), std::vector<TQTimelineClipRef>{target}) << "the timeline shows Landscape as the target";
    }));

    TQGraphic *bloom = nullptr;
    for (ManagedObject *o : w.controller->document()->managedObjectContext()->executeFetchRequest(FetchRequest("ImageFilter")))
        if (auto *f = qobject_cast<TQImageFilter *>(o); f && f->filterName() == "CIBloom")
            bloom = f;
    ASSERT_NE(bloom, nullptr) << "the drop made the effect";
    EXPECT_EQ(bloom->filterRootGraphic(), landscape) << "on the clip, not on the transition";
    EXPECT_EQ(bloom->filterParentGraphic(), sepia) << "after the clip's own effect";
    EXPECT_EQ(dissolve->targetGraphic(), landscape);
    EXPECT_NEAR(bloom->startTime(), landscape->startTime(), 1e-6);
    EXPECT_NEAR(bloom->shownDuration(), landscape->duration(), 1e-6) << "for the clip's whole length";

    // The graph of the selected clip feeds the effect from the Sepia.
    TQNodeTreeView *graph = w.controller->clipEffectsGraphController()->graphView();
    ASSERT_NE(graph, nullptr);
    TQNodeItemView *bloomBox = graph->nodeItemViewWithNodeItem(TQGraphicNodeItem::nodeForGraphic(bloom).get());
    TQNodeItemView *sepiaBox = graph->nodeItemViewWithNodeItem(TQGraphicNodeItem::nodeForGraphic(sepia).get());
    ASSERT_TRUE(bloomBox && sepiaBox);
    EXPECT_EQ(graph->viewsConnectedToInputsOfNodeItemView(bloomBox), std::vector<TQNodeItemView *>{sepiaBox});

    // The canvas: the glow on Landscape alone, and under the Dissolve.
    const QColor aloneAfter = canvasMiddleAt(w, 6), blendedAfter = canvasMiddleAt(w, 3.5);
    EXPECT_GT(colourDistance(aloneAfter, aloneBefore), kGreyTolerance) << "Landscape glows at 6 s";
    EXPECT_GT(colourDistance(blendedAfter, blendedBefore), kGreyTolerance / 2) << "the Dissolve blends the glowing Landscape";
    EXPECT_TRUE(w.app.errors.empty());
}

// Drags that start near the timeline's right edge, the playhead following the pointer: the view
// stays where it is while the pointer is inside it, and the dragged edge moves by the pointer's
// travel in time (Landscape moved from 25 points before the edge, Clip's end trimmed 82 points
// before it).
TEST(EditingWindow, ADragNearTheTimelinesRightEdgeFollowsThePointersTime)
{
    const struct {
        const char *name;
        const char *clip;
        double fromRightEdge; // points, where the press is
        bool trimsEnd;        // the press on the clip's end edge there, else in its body
        double travel;        // points to the left
    } cases[] = {
        {"whole move", "Landscape", 25, false, 500},
        {"end trim", "Clip", 82, true, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EditingWindow w;
        ASSERT_NE(openSample(w), nullptr);
        w.window()->resize(1800, 900);
        w.settle();
        TQGraphic *dragged = graphicNamed(w.scene(), c.clip);
        ASSERT_NE(dragged, nullptr);
        w.showRowOf(dragged);
        ClipView *clip = w.timeline()->enclosingClipView();
        ASSERT_NE(clip, nullptr);
        const double width = clip->bounds().width();
        // Landscape (3 s to 8 s) reaches past the right edge; Clip (0 s to 4 s) ends this far
        // from it. The 8 s of the sample are wider than the view either way.
        showSecondsAcross(w, c.trimsEnd ? dragged->stopTime() * width / (width - c.fromRightEdge - kTQTimelineLeftMargin) : 5);
        const Rect shown = w.timeline()->visibleRect();
        ASSERT_GT(w.timeline()->bounds().width(), shown.width() + 100) << "room to scroll";
        const double pressX = shown.maxX() - c.fromRightEdge - (c.trimsEnd ? 2 : 0);
        const Rect body = w.timeline()->clipLayerWithClip(itemOf(w, dragged))->rectInView();
        ASSERT_TRUE(body.containsPoint(Point(pressX, body.midY())));
        const double spp = w.timeline()->secondsPerPoint();
        const double start = dragged->startTime(), end = dragged->stopTime();

        const auto window = [&](double x) { return w.timeline()->convertPointToWindow(Point(x, body.midY())).toPoint(); };
        w.drag(window(pressX), window(pressX - c.travel), 12);
        EXPECT_DOUBLE_EQ(w.timeline()->visibleRect().minX(), shown.minX()) << "the view did not scroll";
        const double expected = (c.trimsEnd ? end : start) - c.travel * spp;
        EXPECT_NEAR(c.trimsEnd ? dragged->stopTime() : dragged->startTime(), expected, 2 * spp) << "moved by the pointer's travel";
        if (c.trimsEnd) {
            EXPECT_NEAR(dragged->startTime(), start, 1e-6);
        }
        EXPECT_TRUE(w.app.errors.empty());
    }
}

// Clips dragged left stop where the earliest of the selection reaches 0: three selected clips
// (the Title at 0.5 s, the Oval at 1 s, Landscape at 3 s) dragged 3 s left keep their spacing
// from 0 on; the Title's start edge trimmed 2 s left stops at 0.
TEST(EditingWindow, ClipsDraggedLeftStopWhereTheFirstReachesTheStart)
{
    const struct {
        const char *name;
        std::vector<const char *> selected; // the last one is pressed
        bool trimsStart;
        double travel; // seconds to the left
        std::vector<double> starts;
    } cases[] = {
        {"three clips moved", {"Title", "Oval", "Landscape"}, false, 3, {0, 0.5, 2.5}},
        {"a start trimmed", {"Title"}, true, 2, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EditingWindow w;
        ASSERT_NE(openSample(w), nullptr);
        w.window()->resize(1800, 900);
        w.settle();
        showSecondsAcross(w, 12);
        std::vector<TQGraphic *> graphics;
        for (const char *name : c.selected) {
            TQGraphic *g = graphicNamed(w.scene(), name);
            ASSERT_NE(g, nullptr) << name;
            graphics.push_back(g);
        }
        const auto pointOn = [&](const TQGraphic *g, double seconds) {
            const Rect r = w.timeline()->clipLayerWithClip(itemOf(w, g))->rectInView();
            return w.timeline()->convertPointToWindow(Point(w.timeline()->xForTime(seconds), r.midY())).toPoint();
        };
        for (size_t i = 0; i < graphics.size(); ++i) {
            w.showRowOf(graphics[i]);
            w.click(pointOn(graphics[i], graphics[i]->startTime() + 1), i == 0 ? Qt::NoModifier : Qt::ControlModifier);
        }
        ASSERT_EQ(w.timeline()->selectedClips().size(), graphics.size());
        TQGraphic *pressed = graphics.back();
        const double grab = pressed->startTime() + (c.trimsStart ? 0.01 : 1);
        const double duration = pressed->duration();
        w.drag(pointOn(pressed, grab), pointOn(pressed, grab - c.travel));
        for (size_t i = 0; i < graphics.size(); ++i)
            EXPECT_NEAR(graphics[i]->startTime(), c.starts[i], 0.02) << c.selected[i];
        if (c.trimsStart) {
            EXPECT_NEAR(pressed->stopTime(), c.starts.back() + duration + 0.5, 0.02) << "the end stays";
        }
        EXPECT_TRUE(w.app.errors.empty());
    }
}

// A three-hour document with the playhead at 2:35: the zoom slider moved keeps the playhead where
// it stands in the view; with the playhead scrolled out of view it keeps the time at the view's
// centre.
TEST(EditingWindow, AZoomKeepsThePlayheadOrTheCentreInPlace)
{
    for (const bool playheadShown : {true, false}) {
        SCOPED_TRACE(playheadShown ? "playhead in view" : "playhead out of view");
        EditingWindow w;
        ASSERT_NE(openSample(w), nullptr);
        w.window()->resize(1800, 900);
        TQGraphic *landscape = graphicNamed(w.scene(), "Landscape");
        ASSERT_NE(landscape, nullptr);
        landscape->setDuration(3 * 3600);
        w.scene()->updateDuration();
        w.settle();
        QSlider *slider = w.controller->timelineController()->timeScaleSlider();
        ASSERT_NE(slider, nullptr);
        slider->setValue(slider->maximum() / 4);
        w.settle();
        constexpr double kPlayhead = 2 * 60 + 35;
        w.timeline()->setTime(kPlayhead);
        w.settle();
        ClipView *clip = w.timeline()->enclosingClipView();
        ASSERT_NE(clip, nullptr);
        if (!playheadShown) {
            clip->scrollToPoint(Point(clip->bounds().minX() + 3 * clip->bounds().width(), clip->bounds().minY()));
            w.settle();
        }
        const Rect before = w.timeline()->visibleRect();
        const double playheadX = w.timeline()->xForTime(kPlayhead);
        ASSERT_EQ(before.minX() <= playheadX && playheadX <= before.maxX(), playheadShown);
        const double anchor = playheadShown ? kPlayhead : w.timeline()->timeForX(before.midX());
        const double fromLeft = w.timeline()->xForTime(anchor) - before.minX();

        slider->setFocus();
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(slider, Qt::Key_PageDown); // the slider to the left: closer in
        w.settle();
        const Rect after = w.timeline()->visibleRect();
        EXPECT_NEAR(w.timeline()->xForTime(anchor) - after.minX(), fromLeft, 1) << "stays where the user looks";
        EXPECT_NEAR(w.timeline()->time(), kPlayhead, 1e-6);
        EXPECT_TRUE(w.app.errors.empty());
    }
}

} // namespace tq::test

namespace tq::test {
namespace {

constexpr unsigned kTextToolIndex = 4;

TQTextCanvasTool *textToolOf(const EditingWindow &w) { return qobject_cast<TQTextCanvasTool *>(w.canvas()->canvasTools().at(kTextToolIndex)); }

// A double click in the window; each press tracks the mouse until its release comes, and a
// plain release ends that loop without moving QTest's clock, which would break the double click.
void doubleClick(const EditingWindow &w, QPoint at)
{
    QWidget *top = w.window();
    QTimer releaser;
    QObject::connect(&releaser, &QTimer::timeout, [&] {
        if (RunLoop::main().currentMode() != RunLoopMode::EventTracking)
            return;
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), QPointF(top->mapToGlobal(at)), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(top, &up);
    });
    releaser.start(10);
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, at);
    releaser.stop();
    QTest::qWait(0);
    w.settle();
}

size_t graphicCount(TQScene *scene)
{
    size_t n = 0;
    for (ManagedObject *t : scene->sortedGraphicTracks())
        n += qobject_cast<TQGraphicsTrack *>(t)->graphics().size();
    return n;
}

} // namespace

// A double click on the title with the arrow edits the title, whichever tab the inspector shows
// (with the Track tab the canvas names the title's track, not the title, as what a press hits).
// Leaving it unchanged makes no text, no track and no undo step.
TEST(EditingWindow, ADoubleClickOnTheTitleEditsItWithEitherInspectorTab)
{
    constexpr double kTime = 2.5;
    for (int tab : {0, 1}) {
        SCOPED_TRACE(tab == 0 ? "Clip tab" : "Track tab");
        EditingWindow w;
        ASSERT_NE(openSample(w), nullptr);
        w.window()->resize(1800, 1000);
        w.controller->clipAndTrackTabView()->setCurrentIndex(tab);
        w.timeline()->setTime(kTime);
        w.settle();
        ASSERT_EQ(w.canvas()->attributeMode(), tab == 0 ? TQClipAttributeMode : TQTrackAttributeMode);
        TQGraphic *title = graphicNamed(w.scene(), "Title");
        ASSERT_NE(title, nullptr);
        const size_t tracks = w.scene()->sortedGraphicTracks().size(), graphics = graphicCount(w.scene());
        UndoManager *undo = w.controller->document()->undoManager();
        const int steps = undo->undoCount();
        const Rect frame = frameAt(title, kTime);
        doubleClick(w, w.canvas()->convertPointToWindow(Point(frame.midX() + 60, frame.midY() + 20)).toPoint());

        TQTextCanvasTool *tool = textToolOf(w);
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(w.canvas()->currentCanvasToolIndex(), kTextToolIndex);
        EXPECT_EQ(static_cast<TQGraphic *>(tool->editedTextGraphic()), title) << "the title is edited, not a new text";
        ASSERT_NE(tool->editingWindow(), nullptr);
        EXPECT_EQ(tool->editingWindow()->textView()->toPlainText(), "Scenira");
        tool->endEditing();
        w.settle();
        EXPECT_EQ(w.scene()->sortedGraphicTracks().size(), tracks) << "no new track";
        EXPECT_EQ(graphicCount(w.scene()), graphics) << "no new text";
        EXPECT_EQ(undo->undoCount(), steps) << "an edit that changed nothing leaves no step";
        EXPECT_TRUE(w.app.errors.empty());
    }
}

// A click with the text tool opens the editor on a new text; one left without a character goes
// again with no undo step, one with text stays as the step "Typing".
TEST(EditingWindow, ANewTextLeftEmptyIsNotKept)
{
    for (const QString &typed : {QString(), QStringLiteral("Hi")}) {
        SCOPED_TRACE(typed.toStdString());
        EditingWindow w;
        ASSERT_NE(openSample(w), nullptr);
        w.timeline()->setTime(2.5);
        w.controller->selectionManager()->setSelectedGraphicsTracks({});
        w.settle();
        const size_t tracks = w.scene()->sortedGraphicTracks().size(), graphics = graphicCount(w.scene());
        UndoManager *undo = w.controller->document()->undoManager();
        const int steps = undo->undoCount();
        const QString lastName = undo->undoActionName();
        w.canvas()->setCurrentCanvasToolIndex(kTextToolIndex);
        w.click(w.canvas()->convertPointToWindow(Point(560, 60)).toPoint());
        TQTextCanvasTool *tool = textToolOf(w);
        ASSERT_NE(tool->editedTextGraphic(), nullptr) << "the click opened the editor on a new text";
        QTest::keyClicks(tool->editingWindow()->textView(), typed);
        // A click back on the canvas ends the typing.
        w.click(w.canvas()->convertPointToWindow(Point(300, 300)).toPoint());
        ASSERT_EQ(tool->editedTextGraphic(), nullptr);
        EXPECT_FALSE(undo->groupingLevel() > 1);
        if (typed.isEmpty()) {
            EXPECT_EQ(w.scene()->sortedGraphicTracks().size(), tracks) << "the text's new track went with it";
            EXPECT_EQ(graphicCount(w.scene()), graphics) << "no empty text is kept";
            EXPECT_EQ(undo->undoCount(), steps);
            EXPECT_EQ(undo->undoActionName(), lastName);
            EXPECT_EQ(undo->redoCount(), 0) << "nor a step to redo";
        } else {
            EXPECT_EQ(graphicCount(w.scene()), graphics + 1);
            EXPECT_EQ(undo->undoCount(), steps + 1);
            EXPECT_EQ(undo->undoActionName(), "Typing");
        }
        EXPECT_TRUE(w.app.errors.empty());
    }
}

// Characters that come as an input method's commits (a compose or dead key, a candidate
// chosen in a candidate window) or as key events with text but no key code (a layout's key
// xkb does not name), delivered as the window system delivers them: to the focus widget.
struct TypedStep {
    enum Kind { Commit, Preedit, KeyText } kind;
    QString text;
    int replaceFrom = 0, replaceLength = 0; // of a commit, around the caret
};
const TypedStep kTypedSteps[] = {
    {TypedStep::Commit, QStringLiteral("ê")},
    {TypedStep::Commit, QStringLiteral("–")},
    {TypedStep::Preedit, QStringLiteral("xia")}, // shown while composing, not yet text
    {TypedStep::Commit, QStringLiteral("夏")},
    {TypedStep::KeyText, QStringLiteral("ê")},
    {TypedStep::Commit, QStringLiteral("ü"), -1, 1}, // the method replaces the character before the caret
};
const QString kTypedText = QStringLiteral("ê–夏ü");

// Sends the steps to the application's focus widget, which must be `field`.
void typeSteps(QWidget *field)
{
    ASSERT_EQ(QApplication::focusWidget(), field) << "the field has the keyboard";
    ASSERT_TRUE(field->testAttribute(Qt::WA_InputMethodEnabled)) << "input methods are on while editing";
    for (const TypedStep &step : kTypedSteps) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_EQ(focus, field);
        if (step.kind == TypedStep::KeyText) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, step.text);
            QApplication::sendEvent(focus, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, step.text);
            QApplication::sendEvent(focus, &release);
            continue;
        }
        QList<QInputMethodEvent::Attribute> attributes;
        if (step.kind == TypedStep::Preedit)
            attributes << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(step.text.size()), 1);
        QInputMethodEvent event(step.kind == TypedStep::Preedit ? step.text : QString(), attributes);
        if (step.kind == TypedStep::Commit)
            event.setCommitString(step.text, step.replaceFrom, step.replaceLength);
        QApplication::sendEvent(focus, &event);
    }
}

// What a candidate window asks of the focused field: the text around the caret, and the
// caret's rectangle, which lies inside the field on the screen.
void expectInputMethodAnswers(QWidget *field, const QString &text)
{
    EXPECT_TRUE(field->inputMethodQuery(Qt::ImEnabled).toBool());
    EXPECT_EQ(field->inputMethodQuery(Qt::ImSurroundingText).toString().toStdString(), text.toStdString());
    EXPECT_EQ(field->inputMethodQuery(Qt::ImCursorPosition).toInt(), int(text.size()));
    const QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_FALSE(caret.isEmpty() && caret.topLeft().isNull()) << "a caret rectangle is answered";
    const QRect onScreen(field->mapToGlobal(caret.topLeft()), caret.size());
    const QRect fieldOnScreen(field->mapToGlobal(QPoint(0, 0)), field->size());
    EXPECT_TRUE(fieldOnScreen.adjusted(-1, -1, 1, 1).contains(onScreen.center()))
        << "caret at " << onScreen.x() << "," << onScreen.y() << " field at " << fieldOnScreen.x() << "," << fieldOnScreen.y()
        << " " << fieldOnScreen.width() << "x" << fieldOnScreen.height();
}

// Typing into the title on the canvas through an input method and with keys that carry text but
// no key code: every character reaches the title's text, and the editor answers the input
// method's questions so that its candidate window sits at the caret.
TEST(EditingWindow, ATitleOnTheCanvasTakesInputMethodCommitsAndKeysWithTextAlone)
{
    constexpr double kTime = 2.5;
    EditingWindow w;
    ASSERT_NE(openSample(w), nullptr);
    w.window()->resize(1800, 1000);
    w.timeline()->setTime(kTime);
    w.settle();
    TQGraphic *title = graphicNamed(w.scene(), "Title");
    ASSERT_NE(title, nullptr);
    const Rect frame = frameAt(title, kTime);
    doubleClick(w, w.canvas()->convertPointToWindow(Point(frame.midX() + 60, frame.midY() + 20)).toPoint());
    TQTextCanvasTool *tool = textToolOf(w);
    ASSERT_NE(tool, nullptr);
    ASSERT_EQ(static_cast<TQGraphic *>(tool->editedTextGraphic()), title);
    QTextEdit *editor = tool->editingWindow()->textView();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == editor; }, 5));
    typeSteps(editor);
    expectInputMethodAnswers(editor, kTypedText);
    EXPECT_EQ(editor->toPlainText().toStdString(), kTypedText.toStdString());
    w.click(w.canvas()->convertPointToWindow(Point(300, 300)).toPoint()); // ends the typing
    ASSERT_EQ(tool->editedTextGraphic(), nullptr);
    auto *text = qobject_cast<TQText *>(title);
    ASSERT_TRUE(text && text->attributedString());
    EXPECT_EQ(text->attributedString()->string.toStdString(), kTypedText.toStdString());
    EXPECT_EQ(w.controller->document()->undoManager()->undoActionName(), "Typing");
    EXPECT_TRUE(w.app.errors.empty());
}

// The same typing into a clip's name in the clip table and into the save panel's name field
// (Qt's own line editors): both take every character.
TEST(EditingWindow, ACellAndTheSavePanelsNameTakeInputMethodCommitsAndKeysWithTextAlone)
{
    EditingWindow w;
    ASSERT_NE(openSample(w), nullptr);
    QTableView *clips = w.controller->clipsTable();
    ASSERT_NE(clips, nullptr);
    TQGraphic *title = graphicNamed(w.scene(), "Title");
    ASSERT_NE(title, nullptr);
    w.controller->selectionManager()->setSelectedGraphicsTracks({toVariant(title->track())});
    w.settle();
    ASSERT_GT(clips->model()->rowCount(), 0);
    const QModelIndex cell = clips->model()->index(0, 0);
    auto *clip = qobject_cast<TQGraphic *>(objectFromVariant(w.controller->selectionManager()->clipsArrayController()->arrangedObjects().value(0)));
    ASSERT_NE(clip, nullptr);
    clips->setFocus();
    clips->setCurrentIndex(cell);
    clips->edit(cell);
    w.settle();
    QLineEdit *nameEditor = nullptr;
    for (QLineEdit *e : clips->findChildren<QLineEdit *>())
        if (e->isVisible())
            nameEditor = e;
    ASSERT_NE(nameEditor, nullptr);
    nameEditor->selectAll();
    typeSteps(nameEditor);
    expectInputMethodAnswers(nameEditor, kTypedText);
    QTest::keyClick(nameEditor, Qt::Key_Return);
    w.settle();
    EXPECT_EQ(clip->name().toStdString(), kTypedText.toStdString());

    ASSERT_TRUE(w.choose("saveDocumentAs:"));
    QFileDialog *panel = shownFileDialog(5);
    ASSERT_NE(panel, nullptr);
    auto *fileName = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(fileName, nullptr);
    panel->activateWindow();
    fileName->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == fileName; }, 5));
    fileName->clear();
    typeSteps(fileName);
    expectInputMethodAnswers(fileName, kTypedText);
    EXPECT_EQ(fileName->text().toStdString(), kTypedText.toStdString());
    panel->reject();
    w.settle();
    EXPECT_TRUE(w.app.errors.empty());
}

// A filter dragged from the Library onto the canvas: the document window becomes the key
// window, so Undo from the keyboard takes the drop back without a click into the window first.
TEST(EditingWindow, AfterADropFromTheLibraryTheDocumentWindowTakesTheKeyboard)
{
    EditingWindow w;
    ASSERT_NE(openSample(w), nullptr);
    w.app.delegate.showLibraryPanel(nullptr);
    LibraryPanel *library = w.app.delegate.libraryPanel();
    ASSERT_NE(library, nullptr);
    library->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(library));

    std::unique_ptr<LibraryPage> images(LibraryRegistry::makePage(kLibraryImageMediaType));
    images->reload();
    for (const auto &root : images->rootNodes())
        if (root->identifier == QStringLiteral("FilterRoot"))
            images->setCurrentNode(root);
    images->setSearchString(QStringLiteral("Checkerboard"));
    ASSERT_FALSE(images->arrangedObjects().isEmpty());
    Pasteboard pasteboard;
    ASSERT_EQ(images->writeItemsAtIndexesToPasteboard({0}, pasteboard), 1);
    std::unique_ptr<QMimeData> data(pasteboard.takeMimeData());

    const size_t tracks = w.scene()->sortedGraphicTracks().size();
    TQCanvas *canvas = w.canvas();
    const QPoint at(canvas->width() / 2, canvas->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &drop);
    ASSERT_TRUE(drop.isAccepted());
    ASSERT_EQ(w.scene()->sortedGraphicTracks().size(), tracks + 1);

    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == w.window(); }, 5)) << "the window the drop went to is key";
    QWidget *keys = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(keys, nullptr);
    QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
    w.settle();
    EXPECT_EQ(w.scene()->sortedGraphicTracks().size(), tracks) << "Ctrl+Z took the drop back";
    EXPECT_TRUE(w.app.errors.empty());
}

} // namespace tq::test
