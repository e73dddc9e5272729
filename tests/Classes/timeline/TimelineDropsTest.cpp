// Drops and pastes onto the timeline as a user makes them: Qt's drag events sent to the view,
// the resting drag stepped through the kit's periodic update, the document and its undo names
// checked after each. Refused and hostile drops leave document and view as they were.
#include "TimelineTestSupport.h"

#include "Classes/model/TQGraphicPasteboard.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Classes/preview/TQMovieReference.h"
#include "Platform/Media/TestMedia.h"
#include "Classes/timeline/TQTemporaryClips.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/Pasteboard.h"

#include <QBuffer>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QMimeData>
#include <QTemporaryDir>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace tq {
namespace {

using test::answerNextAlertWith;
using test::ModelDocument;
using test::TimelineWindow;
using test::written;

// The names stand for the three kinds of filter the tests tell apart: two transitions that join a
// pair of clips, a blur that becomes an effect of one clip, and a generator that makes a clip of
// its own.
const QString kDissolve = QStringLiteral("CIDissolveTransition");
const QString kSwipe = QStringLiteral("CISwipeTransition");
const QString kBlur = QStringLiteral("CIGaussianBlur");
const QString kChecker = QStringLiteral("CICheckerboardGenerator");

// Puts the names on a drag's data as one property list, in the order given. That order matters
// where kinds are mixed, since the dropped items are handled one after the other.
std::unique_ptr<QMimeData> filterNames(const QStringList &names)
{
    // The checks inside the callback are EXPECTs, so a failed write is reported and the data is
    // still handed back to the test.
    return written([&](Pasteboard &p) {
        EXPECT_TRUE(p.declareTypes({TQFilterNamesPboardType}));
        EXPECT_TRUE(p.setPropertyList(names, TQFilterNamesPboardType));
    });
}

// Offers the paths as local file URLs. Nothing is opened here, so a path need not lead to a
// readable file.
std::unique_ptr<QMimeData> files(const QStringList &paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// A window on a document, and a drag over its view in view coordinates (y up).
struct DropFixture {
    // Tests fill the document through this member first and then call show(). The window is built
    // on it and has to go before it.
    ModelDocument doc;
    std::unique_ptr<TimelineWindow> window;
    QTemporaryDir folder;
    // Owned here; the window's controller is only lent a raw pointer to it in show().
    std::unique_ptr<TQMovieCacheDB> cache;

    DropFixture()
    {
        TQMovieCacheOptions options;
        // The cache lives inside the fixture's temporary folder, so each fixture starts with an
        // empty one and it disappears with the folder.
        options.cacheDirectory = folder.filePath(QStringLiteral("cache"));
        options.workerPath = QStringLiteral("/nonexistent/clipwright");
        options.cleansAtStart = false;
        cache = std::make_unique<TQMovieCacheDB>(options);
    }
    // Members are destroyed in reverse order, which would take the cache away before the window
    // whose controller still points to it. Resetting the window first keeps that pointer valid for
    // as long as it can be used.
    ~DropFixture() { window.reset(); }

    // Builds the window once the test has set up its tracks and clips. Until then view(), at() and
    // pointAt() have no window to work with.
    void show()
    {
        doc.scene()->setDuration(60);
        window = std::make_unique<TimelineWindow>(doc, QSize(800, 300));
        window->controller.setMovieCache(cache.get());
        // Every distance in the tests rests on this scale: half a second is 5 points, and a reach
        // of 10 points is one second.
        view().setSecondsPerPoint(0.1); // 10 points a second
        window->settle();
        // Clears the steps that setting up the document left behind, so that a later canUndo() or
        // undoName() speaks only of what the test did.
        doc.undo.removeAllActions();
    }
    TQTimelineView &view() { return window->view(); }
    // Converts from view coordinates to the widget's and rounds to whole pixels, as a drag event's
    // position would be.
    QPoint at(Point p) { return view().convertPointToWidget(p).toPoint(); }
    // The middle of a row's height at the given time. The row must exist, so tests on an empty
    // timeline pass a plain Point instead.
    Point pointAt(double seconds, int row = 0) { return Point(view().xForTime(seconds), window->row(row)->rectInView().midY()); }

    // Starts a drag and answers whether it could be dropped at this point. A refusal does not end
    // the drag: a test may go on with move().
    bool enter(QMimeData &data, Point p, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QDragEnterEvent event(at(p), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(&view(), &event);
        // A view that stays the target while refusing the drop here takes the enter without an action.
        return event.isAccepted() && event.dropAction() != Qt::IgnoreAction;
    }
    // Tells only whether the event was accepted. Unlike enter(), it does not look at the drop
    // action.
    bool move(QMimeData &data, Point p, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QDragMoveEvent event(at(p), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(&view(), &event);
        return event.isAccepted();
    }
    bool drop(QMimeData &data, Point p, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QDropEvent event(QPointF(at(p)), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(&view(), &event);
        // The answer is read before settling, so it is the view's reply to the event itself.
        // Settling then runs the rebuild that the drop deferred, and the caller sees finished
        // rows.
        const bool accepted = event.isAccepted();
        window->settle();
        return accepted;
    }
    // Enter, move once more, then drop, all at one point.
    bool dragAndDrop(QMimeData &data, Point p, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The answers to the enter and the move are passed over; only the drop's answer is
        // returned. Tests that care about the earlier ones call the steps singly.
        enter(data, p, modifiers);
        move(data, p, modifiers);
        return drop(data, p, modifiers);
    }
    // Name of the step that undo would take back now. Pending changes are processed and one turn
    // is taken first, so that edits just made have reached the undo manager before it is asked.
    QString undoName()
    {
        doc.context->processPendingChanges();
        ModelDocument::turn();
        return doc.undo.undoActionName();
    }
    void undo()
    {
        // Called for its side effect: the open changes are closed into a step before that step is
        // undone.
        undoName();
        doc.undo.undo();
        // The undo itself changes objects, so these changes are processed too before the view
        // settles on the restored document.
        doc.context->processPendingChanges();
        window->settle();
    }
    // Writes a small one-coloured picture into the temporary folder and returns its path. The name
    // without its suffix becomes the name of the dropped graphic: "new.png" gives "new".
    QString writePng(const QString &name, QColor colour = Qt::red)
    {
        QImage image(QSize(32, 24), QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // Reads the tracks afresh from the scene, in its own sorted order with the lowest layer number
    // first, so a test sees tracks that a drop has just made or taken back.
    std::vector<TQGraphicsTrack *> tracks()
    {
        std::vector<TQGraphicsTrack *> result;
        for (ManagedObject *o : doc.scene()->sortedGraphicTracks())
            result.push_back(qobject_cast<TQGraphicsTrack *>(o));
        return result;
    }
    // Nothing of a drag is left on the view.
    void expectNoDragState()
    {
        EXPECT_TRUE(view().droppedClips().empty());
        EXPECT_EQ(view().dropTrackLayer(), nullptr);
        EXPECT_TRUE(view().dropTargetClips().empty());
        EXPECT_EQ(view().dragOperation(), 0u);
    }
};

TEST(TimelineDrops, ATransitionGoesBetweenTwoClipsTakingTheirOverlapOrMakingRoom)
{
    // Source runs from 0 to 10 s in both cases. When Target touches it at 10, the 2 s transition
    // needs an overlap: it starts at 10 - 2 = 8, Target moves back to 8 and Last from 20 to 18.
    // When Target starts at 8.5, the overlap of 10 - 8.5 = 1.5 s is already there, so the
    // transition takes just that and nothing moves.
    struct Case {
        const char *what;
        double targetStart;
        double transitionStart, transitionDuration;
        double targetStartAfter, lastStartAfter;
        double draggedOffset;
    } cases[] = {
        {"touching at 10.0 s", 10.0, 8.0, 2.0, 8.0, 18.0, -2.0},
        {"overlapping by 1.5 s", 8.5, 8.5, 1.5, 8.5, 20.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DropFixture f;
        TQGraphicsTrack *track = f.doc.track();
        TQImage *source = f.doc.image(track, 0, 10, QStringLiteral("Source"));
        TQImage *target = f.doc.image(track, c.targetStart, 10, QStringLiteral("Target"));
        TQImage *last = f.doc.image(track, 20, 5, QStringLiteral("Last"));
        f.show();
        auto data = filterNames({kDissolve});
        // Just before the cut in the first case and inside the overlap from 8.5 to 10 s in the
        // second, so one point serves both.
        const Point p = f.pointAt(9.9);
        ASSERT_TRUE(f.enter(*data, p));
        // While dragging, the row shows the transition where it will go.
        ASSERT_EQ(f.view().droppedClips().size(), 1u);
        const TQTimelineClipRef dragged = f.view().droppedClips().front();
        // The drop time is the transition's start, not the pointer's 9.9 s.
        EXPECT_NEAR(f.view().dropTime(), c.transitionStart, 1e-5);
        EXPECT_NEAR(dragged->duration(), c.transitionDuration, 1e-9);
        EXPECT_NEAR(f.view().timeOffsetAfterDropTime(), c.draggedOffset, 1e-9);
        EXPECT_EQ(f.view().dropTrackLayer(), f.window->row(0).get());

        ASSERT_TRUE(f.drop(*data, p));
        // Asked a tenth of a second inside the transition. Source runs at that time too, so this
        // also relies on the lookup giving the transition and not the clip beneath it.
        auto *transition = qobject_cast<TQImageFilter *>(track->graphicAtTime(c.transitionStart + 0.1));
        ASSERT_TRUE(transition && transition->isTransition());
        EXPECT_NEAR(transition->startTime(), c.transitionStart, 1e-6);
        EXPECT_NEAR(transition->duration(), c.transitionDuration, 1e-6);
        EXPECT_EQ(transition->sourceGraphic(), source);
        EXPECT_EQ(transition->targetGraphic(), target);
        EXPECT_NEAR(target->startTime(), c.targetStartAfter, 1e-6);
        EXPECT_NEAR(last->startTime(), c.lastStartAfter, 1e-6);
        EXPECT_EQ(f.undoName(), QStringLiteral("Add Graphic"));
        f.expectNoDragState();
        ASSERT_EQ(f.view().selectedClips().size(), 1u);
        // The selection must hold the clip of the new document object, looked up by its ID, and
        // not the temporary clip that was shown while dragging.
        EXPECT_EQ(f.view().selectedClips().front(), f.window->controller.timelineClipWithDataObjectID(transition->objectID()));

        // One step takes it all back.
        f.undo();
        // Only Source, Target and Last remain; the shift of the two later clips belongs to the
        // same step as the new transition.
        EXPECT_EQ(track->graphics().size(), 3u);
        EXPECT_NEAR(target->startTime(), c.targetStart, 1e-6);
        EXPECT_NEAR(last->startTime(), 20.0, 1e-6);
    }
}

TEST(TimelineDrops, ATransitionOnATransitionChangesOnlyItsFilterAndUndoRestoresIt)
{
    DropFixture f;
    TQGraphicsTrack *track = f.doc.track();
    TQImage *source = f.doc.image(track, 0, 10, QStringLiteral("Source"));
    TQImage *target = f.doc.image(track, 8, 10, QStringLiteral("Target"));
    // The filter gets no start or duration here. Both follow from the clips it joins: Source ends
    // at 10 and Target starts at 8, which gives 8 s and a length of 2 s.
    TQImageFilter *transition = f.doc.filter(kDissolve);
    transition->setTrack(track);
    transition->setSourceGraphic(source);
    transition->setTargetGraphic(target);
    f.show();
    // Counted with the existing transition in place, so an added second one would show.
    const size_t before = track->graphics().size();

    auto data = filterNames({kSwipe});
    // The middle of the transition, which runs from 8 to 10 s.
    const Point p = f.pointAt(9.0);
    ASSERT_TRUE(f.enter(*data, p));
    EXPECT_EQ(f.view().dropTargetClips(),
              std::vector<TQTimelineClipRef>{f.window->controller.timelineClipWithDataObjectID(transition->objectID())});
    ASSERT_TRUE(f.drop(*data, p));
    EXPECT_EQ(transition->filterName(), kSwipe);
    EXPECT_NEAR(transition->startTime(), 8.0, 1e-6);
    EXPECT_NEAR(transition->duration(), 2.0, 1e-6);
    EXPECT_EQ(track->graphics().size(), before) << "no new graphic";
    EXPECT_EQ(f.undoName(), QStringLiteral("Add Graphic"));
    // The body shows the new name, although the drop renamed it while updates waited.
    auto titleShown = [&] {
        // Settling first lets the waiting rebuild run. The layer is looked up again at each call
        // because a rebuild may have replaced the earlier one.
        f.window->settle();
        auto layer = f.view().clipLayerWithClip(f.window->controller.timelineClipWithDataObjectID(transition->objectID()));
        return layer ? layer->titleLayer()->string() : QString();
    };
    EXPECT_EQ(titleShown(), transition->name());
    // Without this check the comparison above would also hold if neither the graphic nor its title
    // had changed.
    EXPECT_NE(transition->name(), QStringLiteral("Dissolve"));
    f.undo();
    EXPECT_EQ(transition->filterName(), kDissolve);
    EXPECT_EQ(titleShown(), transition->name());
}

TEST(TimelineDrops, TransitionsAreRefusedInPairsAndWhereNoTwoClipsMeet)
{
    // The clips touch at 10 s, so 9.9 is a place where a single transition would be taken; two are
    // refused there for being two. The second clip ends at 20, so at 22 s there is no pair to
    // join.
    struct Case {
        const char *what;
        QStringList names;
        double seconds;
    } cases[] = {
        {"two transitions", {kDissolve, kSwipe}, 9.9},
        {"no second clip", {kDissolve}, 22.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DropFixture f;
        TQGraphicsTrack *track = f.doc.track();
        f.doc.image(track, 0, 10);
        f.doc.image(track, 10, 10);
        f.show();
        auto data = filterNames(c.names);
        const Point p = f.pointAt(c.seconds);
        EXPECT_FALSE(f.enter(*data, p));
        EXPECT_EQ(f.view().dropTrackLayer(), nullptr);
        // The drop is sent although the enter was refused, so the view has to decide again and
        // must not count on the sender having stopped.
        EXPECT_FALSE(f.drop(*data, p));
        EXPECT_EQ(track->graphics().size(), 2u);
        EXPECT_FALSE(f.doc.undo.canUndo());
        f.expectNoDragState();
        // No row was opened for the refused drag and left behind.
        EXPECT_EQ(f.view().trackLayers().size(), 1u);
    }
}

TEST(TimelineDrops, AnEffectGoesOntoTheClipUnderThePointerAndTheTimeMovesIntoIt)
{
    DropFixture f;
    TQGraphicsTrack *track = f.doc.track();
    TQImage *clip = f.doc.image(track, 12, 6, QStringLiteral("Shot"));
    f.show();
    // Sets the current time outside the clip, which runs from 12 to 18 s, so that its move to 12
    // after the drop can be seen.
    f.doc.scene()->setTime(1);
    auto data = filterNames({kBlur});

    // Over no clip the effect is refused.
    EXPECT_FALSE(f.enter(*data, f.pointAt(3)));
    const Point p = f.pointAt(14);
    // The same drag goes on after the refused enter and is accepted as soon as it is over a clip.
    ASSERT_TRUE(f.move(*data, p));
    const auto item = f.window->controller.timelineClipWithDataObjectID(clip->objectID());
    EXPECT_EQ(f.view().dropTargetClips(), std::vector<TQTimelineClipRef>{item});
    // The pointer is at 14 s, yet the dragged effect takes the start and the 6 s length of the
    // clip it would belong to.
    EXPECT_NEAR(f.view().dropTime(), 12.0, 1e-5);
    EXPECT_NEAR(f.view().droppedClips().front()->duration(), 6.0, 1e-9);
    EXPECT_DOUBLE_EQ(f.view().timeOffsetAfterDropTime(), 0.0) << "an effect pushes nothing";

    ASSERT_TRUE(f.drop(*data, p));
    TQImageFilter *blur = nullptr;
    // An effect hangs on its parent clip, so it is looked for among all the document's filters and
    // told apart by its filter name.
    for (auto *g : f.doc.fetch<TQImageFilter>(QStringLiteral("ImageFilter")))
        if (g->filterName() == kBlur)
            blur = g;
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->filterParentGraphic(), clip);
    EXPECT_EQ(f.window->main.selection.selectedGraphicClipEffects(), QVariantList{toVariant(blur)});
    // The clip stays the selected clip, the effect one of its effects (an effect selected as a
    // clip of its own leaves the effect graph without the clip's chain).
    EXPECT_EQ(f.window->main.selection.selectedGraphicClips(), QVariantList{toVariant(clip)});
    EXPECT_EQ(f.view().selectedClips(), std::vector<TQTimelineClipRef>{item});
    EXPECT_NEAR(f.doc.scene()->time(), 12.0, 1e-6);
    // The effect is dropped at 14 s, but the clip that receives it keeps its place.
    EXPECT_NEAR(clip->startTime(), 12.0, 1e-9);
}

TEST(TimelineDrops, LaterClipsMakeRoomForTheDroppedClipUnlessShiftIsHeld)
{
    // The new picture lasts 5 s and lands at 10. Without Shift, B goes from 10 to 15 and D from 20
    // to 25: every later clip moves by the full 5 s, although B would then end at 20, just where D
    // stood. With Shift both stay, and the new clip lies over B.
    struct Case {
        Qt::KeyboardModifiers modifiers;
        double second, third;
    } cases[] = {{Qt::NoModifier, 15, 25}, {Qt::ShiftModifier, 10, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.modifiers == Qt::NoModifier ? "plain" : "shift");
        DropFixture f;
        TQGraphicsTrack *track = f.doc.track();
        TQImage *a = f.doc.image(track, 4, 5, QStringLiteral("A"));
        TQImage *b = f.doc.image(track, 10, 5, QStringLiteral("B"));
        TQImage *d = f.doc.image(track, 20, 5, QStringLiteral("D"));
        f.show();
        auto data = files({f.writePng(QStringLiteral("new.png"))});
        // 6 points right of B's start: the drop time snaps to it.
        const Point p = f.pointAt(10.6);
        ASSERT_TRUE(f.dragAndDrop(*data, p, c.modifiers));
        EXPECT_NEAR(a->startTime(), 4, 1e-6);
        EXPECT_NEAR(b->startTime(), c.second, 1e-6);
        EXPECT_NEAR(d->startTime(), c.third, 1e-6);
        const auto graphics = track->graphics();
        ASSERT_EQ(graphics.size(), 4u);
        // The dropped graphic is found by its name, which comes from the file name without the
        // suffix.
        const auto added = std::find_if(graphics.begin(), graphics.end(), [](TQGraphic *g) { return g->name() == QLatin1String("new"); });
        ASSERT_NE(added, graphics.end());
        EXPECT_NEAR((*added)->startTime(), 10, 1e-5);
        EXPECT_NEAR((*added)->duration(), 5, 1e-9);
        // Checked only without Shift: the starts are then 4, 10, 15 and 25 s and the order is
        // plain. With Shift the new clip and B both start at 10, and their order would be a tie.
        if (c.modifiers == Qt::NoModifier) {
            EXPECT_EQ(track->graphicsSortedByTime()[1], *added) << "between A and B";
        }
    }
}

// A drop defers one rebuild of every row, not only of its own: a clip that went over to another
// row meanwhile without telling the view (as undo writes stored values back) shows there.
TEST(TimelineDrops, ADropRebuildsEveryRowOnceOnTheNextTurn)
{
    DropFixture f;
    TQGraphicsTrack *target = f.doc.track(0), *other = f.doc.track(1);
    f.doc.image(target, 4, 5, QStringLiteral("A"));
    TQImage *moved = f.doc.image(target, 12, 5, QStringLiteral("Moved"));
    f.doc.image(other, 2, 5, QStringLiteral("B"));
    f.show();
    auto data = files({f.writePng(QStringLiteral("new.png"))});
    const Point p = f.pointAt(30, 0);
    f.enter(*data, p);
    f.move(*data, p);
    // Taken after the enter and the move, so rebuilds made while dragging are not counted against
    // the drop.
    const int before = f.view().updateCount();
    // The event is sent by hand because the fixture's drop() settles the window at once, which
    // would run the very rebuild that must still be waiting here.
    QDropEvent event(QPointF(f.at(p)), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.view(), &event);
    ASSERT_TRUE(event.isAccepted());
    EXPECT_TRUE(f.view().hasDisabledUpdates());
    // Writes the stored value directly and so bypasses the change notices. The view can learn of
    // the new track only by rebuilding both rows.
    moved->setPrimitiveValueForKey(toVariant(other), QStringLiteral("track"));
    EXPECT_EQ(f.view().updateCount(), before) << "nothing before the next turn";
    f.window->settle();
    EXPECT_EQ(f.view().updateCount(), before + 1) << "one rebuild";
    ASSERT_EQ(target->graphics().size(), 2u) << "A and the dropped picture";
    ASSERT_EQ(other->graphics().size(), 2u);
    const auto row = f.view().trackLayerWithTrack(f.window->controller.timelineTrackWithDataObjectID(other->objectID()));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->clipLayers().size(), 2u) << "the other row was rebuilt too";
    const auto layer = f.view().clipLayerWithClip(f.window->controller.timelineClipWithDataObjectID(moved->objectID()));
    ASSERT_TRUE(layer);
    // The layer must also stand at the right time in its new row, within one point, which is a
    // tenth of a second.
    EXPECT_NEAR(layer->rectInView().minX(), f.view().xForTime(12), 1);
}

TEST(TimelineDrops, TheDropTimeSnapsWithinTenPointsAndTheLaterEdgeWinsATie)
{
    DropFixture f;
    TQGraphicsTrack *track = f.doc.track();
    // The clips leave a gap of one second, 10 points, between 10 and 11 s, so a pointer in between
    // is within reach of both edges.
    f.doc.image(track, 0, 10);
    f.doc.image(track, 11, 5);
    f.show();
    // 10 points a second: edges at 10, 11 and 16 s.
    struct Case {
        double seconds, dropTime;
    } cases[] = {
        {10.3, 10.0},  // 3 points after an end
        {10.5, 11.0},  // halfway between two edges: the later one
        {11.8, 11.0},  // 8 points after a start
        {17.2, 17.2},  // 12 points after the last end: the pointer's own time
        {13.5, 13.5},  // no edge within reach
    };
    auto data = files({f.writePng(QStringLiteral("new.png"))});
    // The drag begins far from all edges and each following move goes sideways to a new time, so
    // the drop time is worked out anew for each case.
    ASSERT_TRUE(f.enter(*data, f.pointAt(30)));
    for (const Case &c : cases) {
        ASSERT_TRUE(f.move(*data, f.pointAt(c.seconds)));
        EXPECT_NEAR(f.view().dropTime(), c.dropTime, 1e-4) << c.seconds;
    }
    // Vertical travel alone leaves the drop time.
    const double kept = f.view().dropTime();
    // Only the height of this point is used; its x is replaced on the next line.
    Point p = f.pointAt(10.3);
    p.x = f.view().xForTime(13.5) + 0.3;
    // With y pointing up, this is 5 points down, against a fraction of a point sideways.
    p.y -= 5;
    f.move(*data, p);
    EXPECT_DOUBLE_EQ(f.view().dropTime(), kept);
    // Ends the drag without a drop by calling the view's own method in place of a leave event.
    f.view().draggingExited();
    f.expectNoDragState();
}

TEST(TimelineDrops, ARestInTheTopZoneOpensANewRowAboveThatTheDropGivesATrack)
{
    DropFixture f;
    // Layer 3 leaves room for a lower number above it: the new row is expected at 3 - 1 = 2.
    TQGraphicsTrack *track = f.doc.track(3);
    f.doc.image(track, 0, 10);
    f.show();
    ASSERT_EQ(f.view().trackLayers().size(), 1u);
    auto data = files({f.writePng(QStringLiteral("new.png"))});
    // Two points below the upper edge of the view, since y grows upwards.
    const Point top(f.view().xForTime(2), f.view().bounds().maxY() - 2);
    ASSERT_TRUE(f.enter(*data, top));
    // Horizontal travel postpones new rows.
    EXPECT_EQ(f.view().trackLayers().size(), 1u);
    EXPECT_TRUE(f.view().isAddingTrackLayersDuringDragDisabled());
    // Waits until the sideways travel no longer holds new rows back, for two seconds at most.
    RunLoop::main().runUntil([&] { return !f.view().isAddingTrackLayersDuringDragDisabled(); }, 2.0);
    // No mouse event arrives while a drag rests, so the update that opens the row is sent here by
    // hand.
    f.view().sendPeriodicDraggingUpdate();
    ASSERT_EQ(f.view().trackLayers().size(), 2u);
    TQTimelineTrackLayer *row = f.view().dropTrackLayer();
    ASSERT_NE(row, nullptr);
    // While the drag lasts, the row exists only in the view. The document gets its track with the
    // drop, so leaving has nothing to undo there.
    EXPECT_EQ(row->track(), nullptr);
    EXPECT_FLOAT_EQ(row->trackLayer(), 2.0f);
    // Moving on sideways inside the zone keeps that row.
    f.move(*data, Point(top.x + 30, top.y));
    EXPECT_EQ(f.view().dropTrackLayer(), row);
    EXPECT_EQ(f.view().trackLayers().size(), 2u);

    ASSERT_TRUE(f.drop(*data, Point(top.x + 30, top.y)));
    // The track made for the new row has the lower layer number and therefore comes first.
    const auto tracks = f.tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_FLOAT_EQ(tracks.front()->layer(), 2.0f);
    EXPECT_EQ(tracks.front()->graphics().size(), 1u);
    EXPECT_EQ(f.view().trackLayers().size(), 2u);
    EXPECT_EQ(f.undoName(), QStringLiteral("Add Graphic"));
}

TEST(TimelineDrops, AnEmptyTimelineOpensARowAtOnceButNeverForATransition)
{
    DropFixture f;
    f.show();
    auto transition = filterNames({kDissolve});
    // A transition needs two clips to join, so an empty timeline refuses it and opens no row for
    // it.
    EXPECT_FALSE(f.enter(*transition, Point(100, 100)));
    EXPECT_TRUE(f.view().trackLayers().empty());
    // Ends this drag before the next one enters, so that nothing of the first is carried into the
    // second.
    f.view().draggingExited();

    // Two files in one drag give two graphics on one track, one step named in the plural, and a
    // selection of only the last graphic.
    auto data = files({f.writePng(QStringLiteral("one.png")), f.writePng(QStringLiteral("two.png"), Qt::blue)});
    ASSERT_TRUE(f.enter(*data, Point(100, 100)));
    EXPECT_EQ(f.view().trackLayers().size(), 1u);
    // Leaving takes the new row away again.
    f.view().draggingExited();
    // Lets deferred updates run before the rows are counted.
    f.window->settle();
    EXPECT_TRUE(f.view().trackLayers().empty());
    f.expectNoDragState();

    ASSERT_TRUE(f.dragAndDrop(*data, Point(100, 100)));
    ASSERT_EQ(f.tracks().size(), 1u);
    const auto sorted = f.tracks().front()->graphicsSortedByTime();
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_NEAR(sorted[1]->startTime(), sorted[0]->stopTime(), 1e-5) << "one after the other";
    EXPECT_EQ(f.undoName(), QStringLiteral("Add Graphics"));
    ASSERT_EQ(f.view().selectedClips().size(), 1u);
    EXPECT_EQ(f.view().selectedClips().front(), f.window->controller.timelineClipWithDataObjectID(sorted[1]->objectID()));
}

// The controller as the view's data source, except that no new track can be made: the store
// refuses it.
class TrackRefusingDataSource : public TQTimelineViewDataSource {
public:
    // Keeps only a reference, so the controller must outlive every call made through this object.
    explicit TrackRefusingDataSource(TQTimelineController &controller) : c(controller) {}
    UndoManager *undoManagerForTimelineView(TQTimelineView &v) override { return c.undoManagerForTimelineView(v); }
    double durationForTimelineView(TQTimelineView &v) override { return c.durationForTimelineView(v); }
    std::vector<TQTimelineTrackRef> tracksForTimelineView(TQTimelineView &v) override { return c.tracksForTimelineView(v); }
    // Fails by throwing instead of returning an empty reference, so the view has to undo what the
    // drop has done so far while handling an exception.
    TQTimelineTrackRef trackForTimelineView(TQTimelineView &, float, const QString &) override
    {
        throw std::runtime_error("the store refuses a new track");
    }
    LayerPtr attributeLayerForForTimelineView(TQTimelineView &v, const TQTimelineAttributeRef &a) override
    {
        return c.attributeLayerForForTimelineView(v, a);
    }
    double timeStepForTimelineView(TQTimelineView &v) override { return c.timeStepForTimelineView(v); }
    void timelineViewSelectedClipsChanged(TQTimelineView &v) override { c.timelineViewSelectedClipsChanged(v); }
    void timelineViewSelectedTracksChanged(TQTimelineView &v) override { c.timelineViewSelectedTracksChanged(v); }
    std::vector<TQTimelineClipRef> timelineViewClipsInPasteboard(TQTimelineView &v, const Pasteboard &p) override
    {
        return c.timelineViewClipsInPasteboard(v, p);
    }
    unsigned timelineViewDraggingUpdated(TQTimelineView &v, const DraggingInfo &i) override { return c.timelineViewDraggingUpdated(v, i); }
    bool timelineViewWillPerformDrop(TQTimelineView &v, const DraggingInfo &i) override { return c.timelineViewWillPerformDrop(v, i); }
    void timelineViewDidPerformDrop(TQTimelineView &v) override { c.timelineViewDidPerformDrop(v); }

private:
    TQTimelineController &c;
};

TEST(TimelineDrops, ADropRefusedPartwayLeavesDocumentAndViewAsTheyWere)
{
    // Each case is accepted on entering and fails only during the drop. With a track the point
    // lies at the given seconds on its row; without one the drop aims at the empty view, a row
    // must be opened, and the seconds are not used.
    struct Case {
        const char *what;
        bool existingTrack;
        std::function<std::unique_ptr<QMimeData>(DropFixture &)> data;
        double seconds;
        bool trackRefused = false;
    };
    const std::vector<Case> cases = {
        // The generator is imported, then the transition finds no pair.
        {"a transition after a generator", true, [](DropFixture &) { return filterNames({kChecker, kDissolve}); }, 30},
        // The clip is made, its import fails: no graphic, and no new track either.
        {"a file that cannot be imported", false,
         [](DropFixture &f) {
             // The suffix lets the file pass for a movie while dragging; its content, 4096 equal
             // bytes, fails only when it is imported.
             QFile file(f.folder.filePath(QStringLiteral("broken.mov")));
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(4096, 'x'));
             file.close();
             return files({file.fileName()});
         },
         2},
        // The picture is imported, then its new row gets no track: nothing of it may stay in
        // the document, on no track and out of sight, nor the drop pass for done.
        {"a new row whose track cannot be made", false, [](DropFixture &f) { return files({f.writePng(QStringLiteral("new.png"))}); }, 2,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<TrackRefusingDataSource> refusing; // outlives the window that asks it
        DropFixture f;
        if (c.existingTrack)
            f.doc.image(f.doc.track(), 0, 10);
        f.show();
        // Has to come after show(), as the object wraps the controller of the window made there.
        if (c.trackRefused)
            f.view().setDataSource(&refusing.emplace(f.window->controller));
        // Counted over the whole document and not by track, so a graphic left behind on no track
        // would be noticed.
        const size_t graphics = f.doc.fetch<TQGraphic>(QStringLiteral("Graphic")).size();
        const size_t rows = f.view().trackLayers().size();
        auto data = c.data(f);
        const Point p = c.existingTrack ? f.pointAt(c.seconds) : Point(100, 100);
        ASSERT_TRUE(f.enter(*data, p));
        EXPECT_FALSE(f.drop(*data, p));
        // Processed first, so that any change still pending would show up in the counts and in the
        // undo manager.
        f.doc.context->processPendingChanges();
        EXPECT_EQ(f.doc.fetch<TQGraphic>(QStringLiteral("Graphic")).size(), graphics);
        EXPECT_EQ(f.tracks().size(), c.existingTrack ? 1u : 0u);
        EXPECT_FALSE(f.doc.undo.canUndo()) << "no step is left";
        f.expectNoDragState();
        EXPECT_EQ(f.view().trackLayers().size(), rows);
    }
}

TEST(TimelineDrops, HostilePasteboardsAreRefusedAtOnce)
{
    DropFixture f;
    f.doc.image(f.doc.track(), 0, 10);
    f.show();
    QStringList many;
    // The loop runs up to and including the maximum, so the list holds exactly one name too many.
    // Each name is a valid filter, which leaves the length as the only ground for refusal.
    for (int i = 0; i <= kTQMaximumDroppedItems; ++i)
        many << kBlur;
    // Builds the nested list a music library offers, with one track under the key "1". The
    // location is a variant so that a case can put a number where a string belongs.
    const auto library = [](const QVariant &location) {
        return written([&](Pasteboard &p) {
            EXPECT_TRUE(p.declareTypes({MusicLibraryPboardType}));
            EXPECT_TRUE(p.setPropertyList(QVariantMap{{QStringLiteral("Tracks"), QVariantMap{{QStringLiteral("1"), QVariantMap{{QStringLiteral("Location"), location}}}}}},
                                          MusicLibraryPboardType));
        });
    };
    struct Case {
        const char *what;
        std::unique_ptr<QMimeData> data;
    };
    Case cases[] = {
        {"names that make no filter", filterNames({QStringLiteral("NoSuchFilter"), QStringLiteral("../../etc/passwd")})},
        {"more filter names than a list may hold", filterNames(many)},
        {"an http URL", [] {
             auto d = std::make_unique<QMimeData>();
             d->setUrls({QUrl(QStringLiteral("http://example.org/a.png"))});
             return d;
         }()},
        {"a music library entry that is no file URL", library(QStringLiteral("http://example.org/song.mp3"))},
        {"a music library entry that is no string", library(42)},
        {"a clip of an unknown entity", written([](Pasteboard &p) {
             EXPECT_TRUE(p.declareTypes({TQGraphicClipDictionaryPboardType}));
             // The dictionary is well formed, but its entity is not a graphic and so can make no
             // clip.
             EXPECT_TRUE(p.setPropertyList(QVariantMap{{QStringLiteral("entityName"), QStringLiteral("Scene")}}, TQGraphicClipDictionaryPboardType));
         })},
        {"image bytes that are no image", written([](Pasteboard &p) {
             EXPECT_TRUE(p.declareTypes({NSPNGPboardType}));
             // The bytes open with the true PNG signature, so looking at the start alone would not
             // be enough; the picture has to be decoded to find out.
             EXPECT_TRUE(p.setData(QByteArray("\x89PNG\r\n\x1a\n") + "garbage", NSPNGPboardType));
         })},
    };
    // The music library's file URLs do make clips.
    const auto song = library(QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("song.mp3"))).toString());
    const auto clips = f.window->controller.temporaryClipsFromPasteboard(Pasteboard(song.get()));
    ASSERT_EQ(clips.size(), 1u);
    ASSERT_TRUE(dynamic_cast<TQTimelineMovieClip *>(clips.front().get()));
    EXPECT_EQ(clips.front()->movieURL().fileName(), QStringLiteral("song.mp3"));
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(f.enter(*c.data, f.pointAt(5)));
        f.expectNoDragState();
        // Sent even after the refused enter, which checks that a drop does not rely on an earlier
        // answer.
        EXPECT_FALSE(f.drop(*c.data, f.pointAt(5)));
        EXPECT_FALSE(f.doc.undo.canUndo());
        EXPECT_EQ(f.view().trackLayers().size(), 1u);
    }
}

TEST(TimelineDrops, PastedPicturesAndTextsBecomeNamedGraphicsAtTheDropTime)
{
    struct Case {
        const char *what;
        QString type;
        QByteArray bytes;
        const char *entity, *name;
    };
    // The picture is encoded in memory, so the pasteboard carries bytes without any file name to
    // take a graphic's name from.
    QImage picture(16, 12, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const Case cases[] = {
        {"picture bytes", NSPNGPboardType, png, "Image", "Pasted image"},
        {"styled text", NSRTFPboardType, QByteArray("{\\rtf1\\ansi Hello {\\b bold} world}"), "Text", "Pasted text"},
        {"plain text", NSStringPboardType, QByteArray("Plain words"), "Text", "Pasted text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DropFixture f;
        TQGraphicsTrack *track = f.doc.track();
        f.doc.image(track, 0, 10);
        f.show();
        auto data = written([&](Pasteboard &p) {
            EXPECT_TRUE(p.declareTypes({c.type}));
            EXPECT_TRUE(p.setData(c.bytes, c.type));
        });
        // At 30 s the nearest clip edge is 20 s away, so nothing snaps and the new graphic starts
        // at the pointer's time.
        ASSERT_TRUE(f.dragAndDrop(*data, f.pointAt(30)));
        const auto graphics = track->graphicsSortedByTime();
        ASSERT_EQ(graphics.size(), 2u);
        EXPECT_EQ(graphics[1]->entity()->name(), QString::fromLatin1(c.entity));
        EXPECT_EQ(graphics[1]->name(), QString::fromLatin1(c.name));
        EXPECT_NEAR(graphics[1]->startTime(), 30, 1e-4);
    }
}

TEST(TimelineDrops, ACopiedClipWinsOverItsFileAndComesBackThroughTheUnarchiver)
{
    DropFixture f;
    TQGraphicsTrack *track = f.doc.track();
    // Its 3 s differ from the 5 s that a dropped picture file gets, so the length alone shows
    // which of the two was used.
    TQImage *original = f.doc.image(track, 0, 3, QStringLiteral("Original"));
    f.show();
    auto data = written([&](Pasteboard &p) {
        // The same pasteboard offers a copied clip and a file. Only one graphic may come of it.
        EXPECT_TRUE(p.declareTypes({TQGraphicClipDictionaryPboardType, NSFilenamesPboardType}));
        EXPECT_TRUE(tqWriteGraphicToPasteboard(*original, p, TQGraphicClipDictionaryPboardType));
        EXPECT_TRUE(p.setFilenames({f.writePng(QStringLiteral("other.png"))}));
    });
    const Point p = f.pointAt(20);
    ASSERT_TRUE(f.enter(*data, p));
    ASSERT_EQ(f.view().droppedClips().size(), 1u);
    // A plain pointer into the view's list. It is used only before the drop, which empties that
    // list.
    auto *dragged = dynamic_cast<TQTimelineTemporaryClip *>(f.view().droppedClips().front().get());
    ASSERT_TRUE(dragged);
    EXPECT_FALSE(dragged->archiveDictionary().isEmpty()) << "the copied clip, not the file";
    EXPECT_NEAR(dragged->duration(), 3.0, 1e-9);
    ASSERT_TRUE(f.drop(*data, p));
    const auto graphics = track->graphicsSortedByTime();
    ASSERT_EQ(graphics.size(), 2u);
    // The original keeps its place at the start, and the pasted one is a second object restored
    // from the archive with the copied length.
    EXPECT_EQ(graphics[0], original);
    EXPECT_TRUE(qobject_cast<TQImage *>(graphics[1]));
    EXPECT_NEAR(graphics[1]->startTime(), 20, 1e-4);
    EXPECT_NEAR(graphics[1]->duration(), 3, 1e-9);
}

TEST(TimelineDrops, TemporaryClipsReadDefaultsWhenAskedAndTakeOnlySoundDurations)
{
    UserDefaults &defaults = UserDefaults::standard();
    // The defaults are shared by the whole process, so the stored value is kept here and put back
    // below before other tests can meet the changed one.
    const QVariant savedTransition = defaults.objectForKey(kTQDefaultTransitionDurationKey);
    auto transition = TQTimelineCIFilterClip::clipWithFilterName(kDissolve);
    ASSERT_TRUE(transition);
    EXPECT_EQ(transition->mediaType(), kTQTimelineTransitionMediaType);
    EXPECT_DOUBLE_EQ(transition->duration(), 2.0);
    // The offset is negative because a transition makes its two clips overlap: later clips move
    // back by its length, 2 s.
    EXPECT_DOUBLE_EQ(transition->timeOffsetForClipsAfterThis(), -2.0);
    defaults.setDoubleForKey(3.0, kTQDefaultTransitionDurationKey);
    EXPECT_DOUBLE_EQ(transition->duration(), 3.0) << "read at every request";
    defaults.setObjectForKey(savedTransition, kTQDefaultTransitionDurationKey);
    // With the offset switched off, later clips stay where they are whatever the duration.
    transition->setShouldOffsetLaterClips(false);
    EXPECT_DOUBLE_EQ(transition->timeOffsetForClipsAfterThis(), 0.0);

    auto generator = TQTimelineCIFilterClip::clipWithFilterName(kChecker);
    auto effect = TQTimelineCIFilterClip::clipWithFilterName(kBlur);
    // A generator takes up 5 s of its own and pushes later clips by as much, while an effect lives
    // inside a clip and pushes nothing.
    EXPECT_DOUBLE_EQ(generator->timeOffsetForClipsAfterThis(), 5.0);
    EXPECT_DOUBLE_EQ(effect->timeOffsetForClipsAfterThis(), 0.0);
    EXPECT_FALSE(TQTimelineCIFilterClip::clipWithFilterName(QStringLiteral("NoSuchFilter")));

    // Only a finite positive number is taken from the archive. The negative, infinite,
    // not-a-number and text values all fall back to 5 s, so none of them can reach the layout or
    // the start times of later clips.
    struct Case {
        QVariant duration;
        double expected;
    } cases[] = {
        {3.5, 3.5},
        {std::numeric_limits<double>::quiet_NaN(), 5.0},
        {std::numeric_limits<double>::infinity(), 5.0},
        {-1.0, 5.0},
        {QStringLiteral("long"), 5.0},
    };
    for (const Case &c : cases) {
        const QVariantMap dictionary{{QStringLiteral("entityName"), QStringLiteral("Image")},
                                     {QStringLiteral("attributes"), QVariantMap{{QStringLiteral("duration"), c.duration}}}};
        auto clip = TQTimelineTemporaryClip::clipWithArchiveDictionary(dictionary);
        ASSERT_TRUE(clip);
        EXPECT_DOUBLE_EQ(clip->duration(), c.expected) << c.duration.toString().toStdString();
    }
    // An archive of an entity that is no graphic gives a null clip, which callers have to check
    // for.
    EXPECT_FALSE(TQTimelineTemporaryClip::clipWithArchiveDictionary({{QStringLiteral("entityName"), QStringLiteral("Scene")}}));

    // Shapes and texts have posters of their own.
    for (const char *entity : {"LineGraphic", "RectangleGraphic", "OvalGraphic"}) {
        auto clip = TQTimelineTemporaryClip::clipWithArchiveDictionary({{QStringLiteral("entityName"), QString::fromLatin1(entity)}});
        ASSERT_TRUE(clip) << entity;
        EXPECT_FALSE(clip->posterImage().isNull()) << entity;
    }
    // Even an empty text gives a poster, so there is an image to show while dragging.
    EXPECT_FALSE(TQTimelineTextClip(TQAttributedString()).posterImage().isNull());
}

TEST(TimelineDrops, ADraggedMovieKnowsItsLengthAndTheFirstIntoAnEmptySceneAsksAfterTheDrop)
{
    DropFixture f;
    // The scene differs from the movie's 96 by 64 in both directions, so taking over the movie's
    // size can be seen.
    f.doc.scene()->setWidth(320);
    f.doc.scene()->setHeight(240);
    f.show();
    testmedia::Options options;
    options.width = 96;
    options.height = 64;
    options.fps = 10;
    // 25 frames at 10 a second make the 2.5 s expected below.
    options.frames = 25;
    const QString movie = f.folder.filePath(QStringLiteral("clip.mov"));
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(movie, options, &error)) << error.localizedDescription().toStdString();

    // No attributes in the cache yet: the movie itself tells, and the clip keeps it.
    TQTimelineMovieClip dragged(QUrl::fromLocalFile(movie), f.cache.get());
    EXPECT_NEAR(dragged.duration(), 2.5, 0.05);
    EXPECT_EQ(dragged.title(), QStringLiteral("clip.mov"));
    TQTimelineMovieClip missing(QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("gone.mov"))), f.cache.get());
    // A movie that cannot be read reports the default length of 5 s.
    EXPECT_DOUBLE_EQ(missing.duration(), 5.0);
    // Calls the base class's version to see the stored value. It stays 0, so the movie can be
    // asked again later.
    EXPECT_DOUBLE_EQ(missing.TQTimelineTemporaryClip::duration(), 0.0) << "the default is not kept";

    auto data = files({movie});
    const Point p(100, 100);
    ASSERT_TRUE(f.enter(*data, p));
    // Sent without the fixture's drop(), whose settling would let deferred work run before the
    // checks that follow.
    QDropEvent drop(QPointF(f.at(p)), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.view(), &drop);
    ASSERT_TRUE(drop.isAccepted());
    ASSERT_EQ(f.tracks().size(), 1u);
    EXPECT_FLOAT_EQ(f.doc.scene()->width(), 320) << "nothing asked inside the drop";
    // The answer must be set up before the run loop turns, because the question comes up only
    // then.
    answerNextAlertWith(QStringLiteral("Yes"));
    // The changed width is the sign that the question was answered; after ten seconds the wait
    // gives up and the test fails.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return f.doc.scene()->width() != 320; }, 10.0));
    EXPECT_FLOAT_EQ(f.doc.scene()->width(), 96);
    EXPECT_FLOAT_EQ(f.doc.scene()->height(), 64);
    EXPECT_EQ(f.undoName(), QStringLiteral("Use Video Properties"));
    // Its own step: undo takes back the size, not the drop.
    f.undo();
    EXPECT_FLOAT_EQ(f.doc.scene()->width(), 320);
    EXPECT_EQ(f.tracks().front()->graphics().size(), 1u);

    // A scene with a track is not asked again.
    bool asked = false;
    // Watches for an alert that should not come. If one does, it is closed here, since an open
    // modal window would otherwise hold up the test.
    QTimer::singleShot(300, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            asked = true;
            modal->close();
        }
    });
    ASSERT_TRUE(f.dragAndDrop(*data, f.pointAt(20)));
    // The condition is never true, so the loop runs the full half second. That outlasts the 300 ms
    // timer, which refers to the local flag and must fire before the test ends.
    RunLoop::main().runUntil([] { return false; }, 0.5);
    EXPECT_FALSE(asked);
}

TEST(TimelinePaste, PastedClipsFollowOneAnotherFromTheTimeOrTheLastSelectedClip)
{
    // At 30 s the track is free, so the three pictures of 5 s start at 30, 35 and 40. At 2 s the
    // time lies inside A, and with A and B selected pasting begins where the later one stops, 5 +
    // 7 = 12, giving 12, 17 and 22.
    struct Case {
        const char *what;
        double time;
        bool selectBoth;
        double firstStart;
    } cases[] = {
        {"no clip at the current time", 30, false, 30},
        {"inside a selected clip: after the selected clip that stops last", 2, true, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DropFixture f;
        TQGraphicsTrack *track = f.doc.track();
        TQImage *a = f.doc.image(track, 0, 5, QStringLiteral("A"));
        TQImage *b = f.doc.image(track, 5, 7, QStringLiteral("B"));
        f.doc.image(f.doc.track(1), 40, 5); // the scene lasts beyond the current time
        f.show();
        f.doc.scene()->setTime(c.time);
        if (c.selectBoth)
            f.window->main.selection.setSelectedGraphicClips({toVariant(a), toVariant(b)});
        // The general pasteboard is shared by the process, so each case declares its types anew
        // and replaces what was there.
        Pasteboard &general = Pasteboard::generalPasteboard();
        ASSERT_TRUE(general.declareTypes({NSFilenamesPboardType}));
        ASSERT_TRUE(general.setFilenames({f.writePng(QStringLiteral("p1.png")), f.writePng(QStringLiteral("p2.png")),
                                          f.writePng(QStringLiteral("p3.png"))}));
        auto item = std::dynamic_pointer_cast<TQTimelineTrack>(f.window->controller.timelineTrackWithDataObjectID(track->objectID()));
        CommandItem command;
        command.selector = QStringLiteral("paste:");
        // Pasting is checked the way a menu would do it: the command is validated first and then
        // carried out.
        ASSERT_TRUE(item->validatePaste(command));
        item->paste();
        const auto sorted = track->graphicsSortedByTime();
        ASSERT_EQ(sorted.size(), 5u);
        std::vector<TQGraphic *> pasted;
        // What remains of the track's five graphics without A and B is the three pasted ones,
        // still sorted by time.
        for (TQGraphic *g : sorted)
            if (g != a && g != b)
                pasted.push_back(g);
        ASSERT_EQ(pasted.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(pasted[i]->startTime(), c.firstStart + 5.0 * double(i), 1e-5) << i;
            EXPECT_NEAR(pasted[i]->duration(), 5.0, 1e-9);
        }
        EXPECT_NEAR(b->startTime(), 5, 1e-9) << "clips on the track stay";
        EXPECT_EQ(f.undoName(), QStringLiteral("Paste 3 clips"));
        // Declaring another type replaces the file names, so the same command on the same track
        // must now be refused.
        EXPECT_TRUE(general.declareTypes({NSColorPboardType}));
        EXPECT_FALSE(item->validatePaste(command)) << "nothing the timeline takes";
    }
}

} // namespace
} // namespace tq
