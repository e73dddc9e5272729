// Editing through the clip and track items: trimming and moving edges of clips and
// transitions, the setters' undo names, split, copy, cut and delete with their validation, and
// the view handing commands to its last selected clip or track.
#include "TimelineTestSupport.h"

#include "Classes/model/TQImageFilter.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/Pasteboard.h"

#include <QTimer>
#include <QToolBar>
#include <cmath>
#include <limits>

namespace tq {
namespace {

using test::ModelDocument;
using test::TimelineWindow;

std::shared_ptr<TQTimelineClip> clipItem(TimelineWindow &w, const TQGraphic *g)
{
    return std::dynamic_pointer_cast<TQTimelineClip>(w.controller.timelineClipWithDataObjectID(g->objectID()));
}

std::shared_ptr<TQTimelineTrack> trackItem(TimelineWindow &w, const TQGraphicsTrack *t)
{
    return std::dynamic_pointer_cast<TQTimelineTrack>(w.controller.timelineTrackWithDataObjectID(t->objectID()));
}

TEST(TimelineEditing, MovingAClipsEdgesKeepsItAtLeastTheMinimumAndNamesTheStep)
{
    struct Case {
        TQTimelineClipEdge edge;
        double seconds, start, duration;
        const char *name;
    } cases[] = {
        {kTQTimelineStartEdge, 1.0, 3.0, 2.0, "Change clip start time"},
        {kTQTimelineStartEdge, 5.0, 4.99, 0.01, "Change clip start time"},   // ends where it ended
        {kTQTimelineStartEdge, -1.0, 1.0, 4.0, "Change clip start time"},
        {kTQTimelineEndEdge, -5.0, 2.0, 0.01, "Change clip duration"},       // starts where it started
        {kTQTimelineEndEdge, 1.5, 2.0, 4.5, "Change clip duration"},
        {kTQTimelineWholeClip, 2.5, 4.5, 3.0, "Change clip start time"},
        {7, 2.5, 2.0, 3.0, ""},                                              // no such edge
        {kTQTimelineWholeClip, std::numeric_limits<double>::quiet_NaN(), 2.0, 3.0, nullptr},
        {kTQTimelineEndEdge, std::numeric_limits<double>::infinity(), 2.0, 3.0, nullptr},
    };
    for (const Case &c : cases) {
        ModelDocument doc;
        TQImage *image = doc.image(doc.track(), 2.0, 3.0, QStringLiteral("Shot"));
        TimelineWindow w(doc);
        doc.undo.removeAllActions();
        clipItem(w, image)->moveEdge(c.edge, c.seconds);
        SCOPED_TRACE(testing::Message() << "edge " << c.edge << " by " << c.seconds);
        EXPECT_NEAR(image->startTime(), c.start, 1e-9);
        EXPECT_NEAR(image->duration(), c.duration, 1e-9);
        if (c.name) {
            EXPECT_EQ(doc.undo.undoActionName(), QString::fromUtf8(c.name));
        } else {
            ModelDocument::turn();
            EXPECT_FALSE(doc.undo.canUndo()) << "a step that is not a number changes nothing";
        }
    }
}

TEST(TimelineEditing, ATransitionIsEditedThroughItsSourceAndTarget)
{
    // Source 0–10, target 8–18: the transition spans 8–10.
    struct Case {
        TQTimelineClipEdge edge;
        double seconds;
        double sourceDuration, targetStart;
        const char *name;
    } cases[] = {
        {kTQTimelineWholeClip, 1.0, 11.0, 9.0, "Change clip start time"},
        {kTQTimelineEndEdge, -3.0, 8.01, 8.0, ""},        // the clamped delta: −1.99
        {kTQTimelineEndEdge, 0.5, 10.5, 8.0, ""},
        {kTQTimelineStartEdge, 0.5, 10.0, 8.5, "Change clip start time"},
    };
    for (const Case &c : cases) {
        ModelDocument doc;
        doc.scene()->setDuration(40);
        TQGraphicsTrack *track = doc.track();
        TQImage *source = doc.image(track, 0, 10, QStringLiteral("Source"));
        TQImage *target = doc.image(track, 8, 10, QStringLiteral("Target"));
        TQImageFilter *transition = doc.filter(QStringLiteral("CIDissolveTransition"));
        transition->setSourceGraphic(source);
        transition->setTargetGraphic(target);
        ASSERT_DOUBLE_EQ(transition->duration(), 2.0);
        TimelineWindow w(doc);
        doc.undo.removeAllActions();
        clipItem(w, transition)->moveEdge(c.edge, c.seconds);
        SCOPED_TRACE(testing::Message() << "edge " << c.edge << " by " << c.seconds);
        EXPECT_NEAR(source->startTime(), 0.0, 1e-9);
        EXPECT_NEAR(source->duration(), c.sourceDuration, 1e-9);
        EXPECT_NEAR(target->startTime(), c.targetStart, 1e-9);
        EXPECT_EQ(doc.undo.undoActionName(), QString::fromUtf8(c.name));
    }
}

TEST(TimelineEditing, SettersNameTheirChangesAndATrackItemAlreadyThereChangesNothing)
{
    ModelDocument doc;
    TQGraphicsTrack *first = doc.track(0), *second = doc.track(1);
    TQImage *image = doc.image(first, 1, 2, QStringLiteral("Shot"));
    TimelineWindow w(doc);
    auto item = clipItem(w, image);
    struct Step {
        std::function<void()> edit;
        const char *name;
    } steps[] = {
        {[&] { item->setTitle(QStringLiteral("Renamed")); }, "Change clip name"},
        {[&] { item->setTrack(trackItem(w, second)); }, "Change clip track"},
        {[&] { item->setStartTime(4); }, "Change clip start time"},
        {[&] { item->setDuration(6); }, "Change clip duration"},
    };
    for (const Step &s : steps) {
        s.edit();
        EXPECT_EQ(doc.undo.undoActionName(), QString::fromUtf8(s.name));
        ModelDocument::turn();
    }
    EXPECT_EQ(image->name(), QStringLiteral("Renamed"));
    EXPECT_EQ(image->track(), second);
    EXPECT_DOUBLE_EQ(image->startTime(), 4);
    EXPECT_DOUBLE_EQ(image->duration(), 6);

    doc.undo.removeAllActions();
    item->setTrack(trackItem(w, second));
    item->setStartTime(std::numeric_limits<double>::quiet_NaN());
    item->setDuration(std::numeric_limits<double>::infinity());
    ModelDocument::turn();
    EXPECT_FALSE(doc.undo.canUndo()) << "the same track, or a time that is not a number, changes nothing";
    EXPECT_DOUBLE_EQ(image->duration(), 6);
}

struct EditingFixture {
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track(0);
    TQGraphicsTrack *other = doc.track(1);
    TQImage *a = doc.image(track, 0, 3, QStringLiteral("A"));
    TQImage *b = doc.image(track, 3, 3, QStringLiteral("B"));
    TQImage *c = doc.image(track, 6, 3, QStringLiteral("C"));
    TimelineWindow w{doc};
    EditingFixture() { doc.scene()->setDuration(20); }

    void selectClips(std::initializer_list<TQGraphic *> graphics)
    {
        QVariantList list;
        std::vector<TQTimelineClipRef> items;
        for (TQGraphic *g : graphics) {
            list << toVariant(g);
            items.push_back(clipItem(w, g));
        }
        w.main.selection.setSelectedGraphicClips(list);
        w.view().setSelectedClips(items);
        w.view().setFocusIsOnClips(true);
    }
    void selectTracks(std::initializer_list<TQGraphicsTrack *> tracks)
    {
        QVariantList list;
        std::vector<TQTimelineTrackRef> items;
        for (TQGraphicsTrack *t : tracks) {
            list << toVariant(t);
            items.push_back(trackItem(w, t));
        }
        w.main.selection.setSelectedGraphicsTracks(list);
        w.view().setSelectedTracks(items);
        w.view().setFocusIsOnClips(false);
    }
    // Validated and performed as the menu does, from the view.
    CommandItem validate(const char *selector)
    {
        CommandItem item;
        item.selector = QString::fromLatin1(selector);
        item.title = QStringLiteral("untouched");
        item.checked = validateCommand(item, &w.view());
        return item;
    }
    bool send(const char *selector) { return sendCommand(QString::fromLatin1(selector), nullptr, &w.view()); }
};

TEST(TimelineEditing, DeletingTitlesTheItemAndDeletesTheWholeSelectionInOneUndoStep)
{
    EditingFixture f;
    f.selectClips({f.a, f.b, f.c});
    CommandItem item = f.validate("delete:");
    EXPECT_TRUE(item.checked);
    EXPECT_EQ(item.title, QStringLiteral("Delete 3 clips"));
    EXPECT_FALSE(f.validate("copy:").checked) << "copy and cut need exactly one clip";
    EXPECT_FALSE(f.validate("cut:").checked);
    ASSERT_TRUE(f.send("deleteBackward:"));
    EXPECT_TRUE(f.a->isDeleted() && f.b->isDeleted() && f.c->isDeleted());
    EXPECT_EQ(f.doc.undo.undoActionName(), QStringLiteral("Delete 3 clips"));
    ModelDocument::turn();
    f.doc.undo.undo();
    EXPECT_FALSE(f.a->isDeleted() || f.b->isDeleted() || f.c->isDeleted()) << "one undo restores all three";

    f.selectClips({f.b});
    item = f.validate("delete:");
    EXPECT_EQ(item.title, QStringLiteral("Delete B"));
    EXPECT_TRUE(f.validate("copy:").checked);

    // The view's last selected clip is not among the selection manager's: nothing is deleted,
    // and the item stays titled as it was.
    f.w.main.selection.setSelectedGraphicClips({toVariant(f.a)});
    f.w.view().setSelectedClips({clipItem(f.w, f.b)});
    item = f.validate("delete:");
    EXPECT_FALSE(item.checked);
    EXPECT_EQ(item.title, QStringLiteral("untouched"));
    f.send("delete:");
    EXPECT_FALSE(f.a->isDeleted() || f.b->isDeleted());
}

TEST(TimelineEditing, TracksAreDeletedAndNeverCopiedAndClipFocusNeverAsksThem)
{
    EditingFixture f;
    f.selectTracks({f.track, f.other});
    EXPECT_EQ(f.validate("delete:").title, QStringLiteral("Delete 2 tracks"));
    EXPECT_FALSE(f.validate("copy:").checked);
    f.selectTracks({f.other});
    EXPECT_EQ(f.validate("delete:").title, QStringLiteral("Delete %1").arg(f.other->name()));

    // With the focus on clips and no clip selected, the track's commands are not the view's.
    f.w.view().setFocusIsOnClips(true);
    EXPECT_FALSE(f.validate("delete:").checked);
    EXPECT_FALSE(f.send("delete:"));
    EXPECT_FALSE(f.other->isDeleted());

    f.w.view().setFocusIsOnClips(false);
    ASSERT_TRUE(f.send("delete:"));
    EXPECT_TRUE(f.other->isDeleted());
    EXPECT_EQ(f.doc.undo.undoActionName(), QStringLiteral("Delete %1").arg(f.other->name()));
}

TEST(TimelineEditing, SplitOnlyInsideTheClipAndCutCopiesThenDeletes)
{
    EditingFixture f;
    f.selectClips({f.b});
    f.doc.scene()->setTime(1.0); // inside A, not B
    EXPECT_FALSE(f.validate("splitCurrentClipAtCurrentTime:").checked);
    f.doc.undo.removeAllActions();
    f.send("splitCurrentClipAtCurrentTime:");
    ModelDocument::turn();
    EXPECT_FALSE(f.doc.undo.canUndo());

    f.doc.scene()->setTime(4.0);
    EXPECT_TRUE(f.validate("splitCurrentClipAtCurrentTime:").checked);
    ASSERT_TRUE(f.send("splitCurrentClipAtCurrentTime:"));
    EXPECT_EQ(f.doc.undo.undoActionName(), QStringLiteral("Split Clip"));
    EXPECT_DOUBLE_EQ(f.b->duration(), 1.0);
    EXPECT_EQ(f.track->graphicsSortedByTime().size(), 4u);
    EXPECT_EQ(f.w.view().trackLayerWithTrack(trackItem(f.w, f.track))->clipLayers().size(), 4u) << "the rows rebuilt at once";
    ModelDocument::turn();

    f.selectClips({f.c});
    EXPECT_TRUE(Pasteboard::generalPasteboard().declareTypes({NSStringPboardType}));
    EXPECT_TRUE(Pasteboard::generalPasteboard().setString(QStringLiteral("before")));
    ASSERT_TRUE(f.send("cut:"));
    EXPECT_TRUE(f.c->isDeleted());
    EXPECT_EQ(f.doc.undo.undoActionName(), QStringLiteral("Cut"));
    EXPECT_NE(Pasteboard::generalPasteboard().types(), QStringList{NSStringPboardType}) << "the clip went to the pasteboard first";
}

TEST(TimelineEditing, ATrackCopiesItsOwnPasteboardTypesThoughTheMenusNeverOfferIt)
{
    EditingFixture f;
    f.selectTracks({f.track});
    EXPECT_FALSE(f.validate("copy:").checked) << "Copy is never offered for a track";
    Pasteboard &general = Pasteboard::generalPasteboard();
    EXPECT_TRUE(general.declareTypes({NSStringPboardType}));
    EXPECT_TRUE(general.setString(QStringLiteral("before")));
    trackItem(f.w, f.track)->copy(nullptr);
    EXPECT_EQ(general.types(), f.track->writablePasteboardTypes());
    EXPECT_TRUE(general.types().contains(TQURIStringPboardType));
    EXPECT_FALSE(general.stringForType(TQURIStringPboardType).value_or(QString()).isEmpty());
}

} // namespace
} // namespace tq

namespace tq {
namespace {

// Presses at `from`, then each move and the release (view coordinates); see dragInWindow.
void dragInView(TQTimelineView &view, Point from, std::vector<Point> via, Qt::KeyboardModifiers modifiers = {},
                std::function<void()> beforeRelease = {})
{
    auto at = [&view](Point p) { return view.convertPointToWindow(p).toPoint(); };
    std::vector<QPoint> moves;
    for (Point p : via)
        moves.push_back(at(p));
    test::dragInWindow(view.window(), at(from), moves, modifiers, std::move(beforeRelease));
}

TEST(TimelineEditingWindow, MoveRetrackTrimSnapKeysSplitAndUndoEachStep)
{
    ModelDocument doc;
    doc.scene()->setDuration(20);
    TQGraphicsTrack *a = doc.track(2), *b = doc.track(1), *c = doc.track(0);
    TQImage *x = doc.image(a, 2, 3, QStringLiteral("X"));
    TQImage *y = doc.image(b, 0, 3, QStringLiteral("Y"));
    doc.image(c, 6, 6, QStringLiteral("Z"));
    TimelineWindow w(doc, QSize(700, 320));
    TQTimelineView &view = w.view();
    view.setSecondsPerPoint(0.05); // 20 points a second
    w.settle();
    doc.undo.removeAllActions();
    auto rowY = [&](TQGraphicsTrack *t) { return view.trackLayerWithTrack(trackItem(w, t))->rectInView().midY(); };
    auto xAt = [&](double seconds) { return view.xForTime(seconds); };

    struct Expect {
        TQGraphicsTrack *track;
        double start, duration;
        const char *undoName;
    };
    std::vector<Expect> history{{a, 2, 3, nullptr}};
    auto check = [&](const Expect &e, const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(x->track(), e.track);
        EXPECT_NEAR(x->startTime(), e.start, 1e-6);
        EXPECT_NEAR(x->duration(), e.duration, 1e-6);
        if (e.undoName) {
            EXPECT_EQ(doc.undo.undoActionName(), QString::fromUtf8(e.undoName));
        }
    };
    auto finishStep = [&](Expect e, const char *step) {
        ModelDocument::turn();
        w.settle();
        check(e, step);
        history.push_back(e);
    };

    // Later by 2 s, as a whole (pressed in the middle).
    double yA = rowY(a);
    dragInView(view, Point(xAt(3.5), yA), {Point(xAt(3.5) + 5, yA), Point(xAt(5.5), yA)});
    finishStep({a, 4, 3, "Change clip start time"}, "moved later");
    EXPECT_NEAR(view.time(), 5.5, 1e-6) << "the playhead follows the drag";

    // Onto the next track down (pressed beside the playhead, which stands at 5.5 s and would scrub).
    dragInView(view, Point(xAt(5), yA), {Point(xAt(5), yA - 5), Point(xAt(5), rowY(b))});
    finishStep({b, 4, 3, "Change clip track"}, "onto another track");

    // Its end 2 s later, pressed within the grab zone at its end.
    const double yB = rowY(b);
    dragInView(view, Point(xAt(7) - 2, yB), {Point(xAt(7) + 3, yB), Point(xAt(9) - 2, yB)});
    finishStep({b, 4, 5, "Change clip duration"}, "end trimmed");

    // Its start left until it sticks to Y's end at 3 s: the pointer's own place would be 2.8 s.
    const double pressX = xAt(4) + 2;
    bool barShown = false;
    dragInView(view, Point(pressX, yB), {Point(pressX - 5, yB), Point(pressX - 24, yB)}, {}, [&] {
        const int key = int(std::trunc(xAt(3)));
        ASSERT_TRUE(view.stickBars().contains(key)) << "a bar at the edge it stuck to";
        SnapBarPanel *bar = view.stickBars().value(key);
        ASSERT_TRUE(bar);
        const QPoint expected = view.mapToGlobal(QPoint(int(std::floor(xAt(3) - 1)), 0));
        EXPECT_EQ(bar->geometry().left(), expected.x());
        EXPECT_EQ(bar->geometry().width(), int(kTQTimelineSnapBarWidth));
        const QImage pixels = bar->grab().toImage();
        const QColor dash = pixels.pixelColor(1, 1);
        EXPECT_LT(dash.red(), 80);
        EXPECT_GT(dash.blue(), 200) << "the dashed blue line";
        barShown = true;
    });
    EXPECT_TRUE(barShown);
    finishStep({b, 3, 6, "Change clip start time"}, "start snapped");
    EXPECT_DOUBLE_EQ(y->startTime() + y->duration(), x->startTime());

    // The playhead into X with the keys: Home, then to the next clip edges (3, then Z's start at 6).
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(view.time(), 0);
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_NEAR(view.time(), 3, 1e-6);
    QTest::keyClick(&view, Qt::Key_Right, Qt::AltModifier);
    EXPECT_NEAR(view.time(), 6, 1e-6);
    EXPECT_NEAR(view.time(), 6, 1e-6);
    EXPECT_NEAR(doc.scene()->time(), 6, 1e-6) << "the scene follows the view";

    // Split with a toolbar item, validated and triggered as the window's is.
    QToolBar toolbar(&w.window);
    QAction *split = toolbar.addAction(QStringLiteral("Split Clip"));
    setCommand(split, QStringLiteral("splitCurrentClipAtCurrentTime:"));
    struct WindowResponder : CommandResponder {
        const CommandTable &commandTable() const override
        {
            static const CommandTable none;
            return none;
        }
    } windowResponder;
    setWindowResponder(&w.window, &windowResponder); // items start at the window's focus, as in a document window
    view.setFocus();
    EXPECT_TRUE(validateAction(split));
    split->trigger();
    ModelDocument::turn();
    w.settle();
    EXPECT_EQ(doc.undo.undoActionName(), QStringLiteral("Split Clip"));
    EXPECT_NEAR(x->duration(), 3, 1e-6);
    EXPECT_EQ(b->graphicsSortedByTime().size(), 3u);
    doc.undo.undo();
    ModelDocument::turn();
    EXPECT_EQ(b->graphicsSortedByTime().size(), 2u);
    setWindowResponder(&w.window, nullptr);

    // Undo each drag, one step each.
    for (size_t i = history.size() - 1; i > 0; --i) {
        EXPECT_EQ(doc.undo.undoActionName(), QString::fromUtf8(history[i].undoName));
        doc.undo.undo();
        ModelDocument::turn();
        check(history[i - 1], "undone");
    }
    EXPECT_FALSE(doc.undo.canUndo());
}

} // namespace
} // namespace tq

namespace tq {
namespace {

TEST(TimelineEditingRules, TheEdgeAPressMovesIsDecidedByItsGrabZone)
{
    struct Case {
        double left, width, x;
        TQTimelineClipEdge edge;
    } cases[] = {
        {0, 100, 5, kTQTimelineStartEdge},  {0, 100, 8, kTQTimelineStartEdge}, {0, 100, 30, kTQTimelineWholeClip},
        {0, 100, 93, kTQTimelineEndEdge},   {0, 100, 91, kTQTimelineWholeClip}, {10, 12, 14, kTQTimelineStartEdge},
        {10, 12, 14.5, kTQTimelineWholeClip}, {10, 12, 18, kTQTimelineEndEdge}, // 12 points wide: a zone of 4
    };
    for (const Case &c : cases)
        EXPECT_EQ(TQTimelineView::edgeForPress(c.x, Rect(c.left, 0, c.width, 50)), c.edge) << c.width << " wide at " << c.x;
}

struct DragFixture {
    ModelDocument doc;
    TQGraphicsTrack *top = doc.track(1), *bottom = doc.track(0);
    TQImage *dragged = doc.image(top, 2, 3, QStringLiteral("Dragged"));
    TQImage *other = doc.image(top, 5, 2, QStringLiteral("Other"));
    TQImage *below = doc.image(bottom, 8.25, 2, QStringLiteral("Below"));
    std::unique_ptr<TimelineWindow> w;
    DragFixture()
    {
        doc.scene()->setDuration(20);
        w = std::make_unique<TimelineWindow>(doc, QSize(700, 320));
        view().setSecondsPerPoint(0.05);
        w->settle();
        doc.undo.removeAllActions();
    }
    TQTimelineView &view() { return w->view(); }
    double x(double seconds) { return view().xForTime(seconds); }
    double y(TQGraphicsTrack *t) { return view().trackLayerWithTrack(trackItem(*w, t))->rectInView().midY(); }
    void drag(double fromX, std::vector<double> toX, Qt::KeyboardModifiers modifiers = {})
    {
        std::vector<Point> via;
        for (double to : toX)
            via.emplace_back(to, y(top));
        dragInView(view(), Point(fromX, y(top)), via, modifiers);
        ModelDocument::turn();
        w->settle();
    }
};

TEST(TimelineEditingRules, EdgesStickWithinReachUnlessShiftIsHeldAndCommandKeepsThePlayhead)
{
    // The dragged clip's end (5 s) pulled right, pressed 2 points inside it (4.9 s); Below starts
    // at 8.25 s on the other row. Moving right, an edge sticks once it reaches the other edge,
    // until it is 10 points beyond.
    struct Case {
        double pointerTravel; // points, 20 a second
        Qt::KeyboardModifiers modifiers;
        double end, time;
        bool bar;
    } cases[] = {
        {20, {}, 6.0, 5.9, false},
        {61, {}, 8.05, 7.95, false},                    // not yet there
        {69, {}, 8.25, 8.15, true},                     // 4 points beyond: it sticks, the playhead with it
        {75, {}, 8.75, 8.65, false},                    // 10 points beyond: it follows the pointer again
        {69, Qt::ShiftModifier, 8.45, 8.35, false},     // Shift: nothing sticks
        {69, Qt::ControlModifier, 8.25, 0.0, true},     // Command: the playhead stays
    };
    for (const Case &c : cases) {
        DragFixture f;
        f.other->setTrack(f.bottom); // out of the way on the other row, ending at 7 s
        f.other->setStartTime(0, 0);
        ModelDocument::turn();
        f.w->settle();
        f.drag(f.x(3.5), {}); // selected first: a modified press drags the selection
        f.view().setTime(0);
        SCOPED_TRACE(testing::Message() << "travel " << c.pointerTravel << " modifiers " << int(c.modifiers));
        const double press = f.x(5) - 2;
        f.drag(press, {press + 5, press + c.pointerTravel}, c.modifiers);
        EXPECT_NEAR(f.dragged->startTime() + f.dragged->duration(), c.end, 1e-6);
        EXPECT_NEAR(f.dragged->startTime(), 2, 1e-6);
        EXPECT_NEAR(f.view().time(), c.time, 1e-6);
        EXPECT_EQ(f.view().stickBars().contains(int(std::trunc(f.x(8.25)))), c.bar);
    }
}

// A step without horizontal travel keeps the drag's direction: an end that stuck to Below's start
// moving right stays stuck when the pointer then moves only up or down.
TEST(TimelineEditingRules, AnEdgeThatStuckStaysStuckThroughAStepWithoutHorizontalTravel)
{
    DragFixture f;
    f.other->setTrack(f.bottom);
    f.other->setStartTime(0, 0);
    ModelDocument::turn();
    f.w->settle();
    f.drag(f.x(3.5), {}); // selected first
    const double press = f.x(5) - 2, y = f.y(f.top);
    dragInView(f.view(), Point(press, y), {Point(press + 5, y), Point(press + 69, y), Point(press + 69, y - 2)});
    ModelDocument::turn();
    f.w->settle();
    EXPECT_NEAR(f.dragged->startTime() + f.dragged->duration(), 8.25, 1e-6);
}

// The direction that decides which edge sticks is the pointer's own travel, not the view's: with
// the view scrolled under it, a pointer moved a point left moves the clip right (by the view's
// travel) but tests its start against the edges before it, so the end passes Below's start
// 7 points beyond without sticking.
TEST(TimelineEditingRules, ADragsDirectionIsThePointersOwnTravelNotTheViewsScroll)
{
    DragFixture f;
    f.doc.scene()->setDuration(60); // room to scroll
    f.other->setStartTime(30, 0);
    f.below->setStartTime(6.35, 0);
    ModelDocument::turn();
    f.w->settle();
    f.drag(f.x(3.5), {}); // selected first
    TQTimelineView &view = f.view();
    view.updateSize();
    ASSERT_GT(view.frame().width(), f.w->controller.scrollView()->clipView()->bounds().maxX() + 40);
    const double press = f.x(3.5), y = f.y(f.top);
    auto at = [&view](Point p) { return view.convertPointToWindow(p).toPoint(); };
    const QPoint from = at(Point(press, y));
    const std::vector<QPoint> moves = {from - QPoint(5, 0), from - QPoint(6, 0)};
    test::dragInWindow(view.window(), from, moves, {}, {}, [&](size_t i) {
        if (i != 1)
            return;
        ClipView *clip = f.w->controller.scrollView()->clipView();
        const Rect b = clip->bounds();
        clip->scrollToPoint(Point(b.minX() + 40, b.minY())); // 2 s later under the pointer
    });
    ModelDocument::turn();
    f.w->settle();
    // 34 points right in the view: 1.7 s from 2 s.
    EXPECT_NEAR(f.dragged->startTime(), 3.7, 1e-6);
    EXPECT_FALSE(view.stickBars().contains(int(std::trunc(f.x(6.35)))));
}

// An edge that came to rest just short of another edge (closer than the model's 0.01 s, which it
// ignores as a change) lands exactly on it when the pointer passes it, moving right or left.
TEST(TimelineEditingRules, AnEdgeThatSticksLandsExactlyOnTheOtherEdge)
{
    struct Case {
        const char *what;
        double belowStart, belowDuration; // Below on the other row
        double pressAt;                   // seconds; the press drags the end (4.9 s) or the whole clip
        std::vector<double> travel;       // points, 20 a second
        double expectedEnd;
    } cases[] = {
        // The end rests at 8.35 s, 0.005 s short of Below's start, then passes it.
        {"the end moving right", 8.355, 2, 4.9, {5, 67, 68}, 8.355},
        // Below ends at 1.245 s; the whole clip moves left, its start resting at 1.25 s, then
        // passing Below's end.
        {"the start moving left", 0, 1.245, 3.5, {-5, -15, -16}, 1.245 + 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DragFixture f;
        f.other->setTrack(f.bottom);
        f.other->setStartTime(12, 0);
        f.below->setStartTime(c.belowStart, 0);
        f.below->setDuration(c.belowDuration);
        ModelDocument::turn();
        f.w->settle();
        f.drag(f.x(3.5), {}); // selected first
        const double press = f.x(c.pressAt);
        std::vector<double> to;
        for (double t : c.travel)
            to.push_back(press + t);
        f.drag(press, to);
        EXPECT_NEAR(f.dragged->startTime() + f.dragged->duration(), c.expectedEnd, 1e-4);
    }
}

TEST(TimelineEditingRules, AClickMovesNothingAndADragMakesOneNamedUndoStep)
{
    DragFixture f;
    f.drag(f.x(3.5), {f.x(3.5) + 1});
    EXPECT_DOUBLE_EQ(f.dragged->startTime(), 2);
    EXPECT_FALSE(f.doc.undo.canUndo()) << "a drag that moved nothing leaves no step";
    EXPECT_EQ(f.view().selectedClips().size(), 1u) << "the click selected the clip";

    f.drag(f.x(3.5), {f.x(3.5) - 5, f.x(3.5) - 10, f.x(3.5) - 20});
    EXPECT_NEAR(f.dragged->startTime(), 1, 1e-6);
    EXPECT_EQ(f.doc.undo.undoActionName(), QStringLiteral("Change clip start time"));
    f.doc.undo.undo();
    ModelDocument::turn();
    EXPECT_NEAR(f.dragged->startTime(), 2, 1e-6) << "every step of the drag is one undo";
    EXPECT_FALSE(f.doc.undo.canUndo());
}

TEST(TimelineEditingRules, PressesSelectByTheRules)
{
    DragFixture f;
    TQTimelineView &view = f.view();
    f.doc.image(f.top, 9, 2, QStringLiteral("Third"));
    ModelDocument::turn();
    f.w->settle();
    auto titles = [&] {
        QStringList names;
        for (const auto &clip : view.selectedClips())
            names << clip->title();
        names.sort();
        return names.join(QLatin1Char(','));
    };
    struct Step {
        double seconds;
        Qt::KeyboardModifiers modifiers;
        const char *selected;
        bool focusOnClips;
        bool rowSelected;   // selecting clips selects exactly the rows that hold them
    } steps[] = {
        {3, {}, "Dragged", true, true},
        {10, Qt::ShiftModifier, "Dragged,Other,Third", true, true},  // along the track to the pressed clip
        {6, Qt::ShiftModifier, "Dragged,Other,Third", true, true},   // between the first and the last: no change
        {6, Qt::ControlModifier, "Dragged,Third", true, true},       // Command toggles
        {3, {}, "Dragged,Third", true, true},                        // a selected clip stays selected
        {15, {}, "", false, false},                                  // the empty part of a selected row: no row stays
    };
    const auto topRow = view.trackLayerWithTrack(trackItem(*f.w, f.top));
    for (const Step &s : steps) {
        dragInView(view, Point(f.x(s.seconds), f.y(f.top)), {}, s.modifiers);
        EXPECT_EQ(titles(), QString::fromLatin1(s.selected)) << "press at " << s.seconds;
        EXPECT_EQ(view.focusIsOnClips(), s.focusOnClips) << "press at " << s.seconds;
        EXPECT_EQ(topRow->isSelected(), s.rowSelected) << "press at " << s.seconds;
        EXPECT_EQ(view.selectedTracks().size(), s.rowSelected ? 1u : 0u) << "press at " << s.seconds;
    }
    // Above every row: both selections empty.
    dragInView(view, Point(f.x(3), f.y(f.top)), {});
    dragInView(view, Point(f.x(3), view.bounds().height() - 2), {});
    EXPECT_TRUE(view.selectedClips().empty());
    EXPECT_TRUE(view.selectedTracks().empty());
    // Within a row's resizing edge a press selects nothing.
    const Rect row = view.trackLayerWithTrack(trackItem(*f.w, f.top))->rectInView();
    dragInView(view, Point(f.x(3), row.maxY() - 2), {});
    EXPECT_TRUE(view.selectedClips().empty());
}

TEST(TimelineEditingRules, ArrowsMoveTheSelectedClipsByAFrameAndOtherKeysDoNothing)
{
    DragFixture f;
    TQTimelineView &view = f.view();
    view.setSelectedClips({clipItem(*f.w, f.dragged), clipItem(*f.w, f.other)});
    view.setFocus();
    const double step = 1.0 / 30;
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_NEAR(f.dragged->startTime(), 2 - step, 1e-6);
    EXPECT_NEAR(f.other->startTime(), 5 - step, 1e-6);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_NEAR(f.dragged->startTime(), 2, 1e-6);
    view.setTime(4);
    for (const auto key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Clear, Qt::Key_F13})
        QTest::keyClick(&view, key);
    // The key decides whatever else is held; only Option changes what it does.
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_NEAR(f.dragged->startTime(), 2 - step, 1e-6);
    QTest::keyClick(&view, Qt::Key_Right, Qt::MetaModifier);
    EXPECT_NEAR(f.dragged->startTime(), 2, 1e-6);
    EXPECT_NEAR(view.time(), 4, 1e-6);
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_NEAR(view.time(), 20, 1e-6);
    QTest::keyClick(&view, Qt::Key_PageUp);
    EXPECT_NEAR(view.time(), 10.25, 1e-6) << "the previous clip edge";

    view.setSelectedClips({});
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_NEAR(f.dragged->startTime(), 2, 1e-6) << "nothing selected, nothing moves";
}

} // namespace
} // namespace tq

namespace tq {
namespace {

struct RowsFixture {
    ModelDocument doc;
    TQGraphicsTrack *top = doc.track(1), *middle = doc.track(2), *bottom = doc.track(3);
    std::unique_ptr<TimelineWindow> w;
    RowsFixture()
    {
        doc.scene()->setDuration(20);
        doc.track(4);
        UserDefaults::standard().setDoubleForKey(60.0, kTQTrackHeightDefaultsKey);
        w = std::make_unique<TimelineWindow>(doc, QSize(700, 500));
        w->view().setTrackHeight(60);
        w->settle();
    }
    TQTimelineView &view() { return w->view(); }
    Rect rect(TQGraphicsTrack *t) { return view().trackLayerWithTrack(trackItem(*w, t))->rectInView(); }
};

TEST(TimelineRows, EdgeDragsChangeEveryRowByTheTravelOverTheRowsAndSaveOnlyInsideTheBounds)
{
    // Four rows at 60 points, y up: a press 2 points inside a row's upper (lower) edge.
    struct Case {
        bool upperEdge;
        std::vector<double> travel; // points up, each a step
        double height, saved;
    } cases[] = {
        {true, {40}, 70, 70},
        {false, {40}, 50, 50},
        {true, {-400}, 15, 60},          // never below 15; 15 is not saved
        {true, {-160}, 20, 60},          // exactly 20: not saved
        {true, {300, 600, 2000}, 500, 135}, // the last height below 200 it set stays the default
    };
    for (const Case &c : cases) {
        RowsFixture f;
        SCOPED_TRACE(testing::Message() << (c.upperEdge ? "upper" : "lower") << " edge, " << c.travel.back());
        const Rect r = f.rect(f.middle);
        const Point press(r.midX(), c.upperEdge ? r.maxY() - 2 : r.minY() + 2);
        std::vector<Point> via;
        for (double t : c.travel)
            via.emplace_back(press.x, press.y + t);
        dragInView(f.view(), press, via);
        EXPECT_DOUBLE_EQ(f.view().trackHeight(), c.height);
        EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleForKey(kTQTrackHeightDefaultsKey), c.saved);
        EXPECT_TRUE(f.view().selectedTracks().empty()) << "a press on an edge selects no row";
    }
}

TEST(TimelineRows, RespacingGivesDistinctValuesStrictlyBetweenAndRenumbersWhenPrecisionRunsOut)
{
    RowsFixture f;
    auto row = [&](TQGraphicsTrack *t) { return f.view().trackLayerWithTrack(trackItem(*f.w, t)); };
    struct Case {
        double a, b;
        std::vector<TQGraphicsTrack *> rows; // bottom first
        std::vector<double> values;          // of the same rows
    } cases[] = {
        {1, 2, {f.bottom}, {1.5}},
        {0, 1, {f.bottom}, {0.5}},
        {3, 4, {f.middle, f.top}, {3.0 + 2.0 / 3, 3.0 + 1.0 / 3}}, // the upper row keeps the smaller value
    };
    for (const Case &c : cases) {
        std::vector<TQTimelineTrackLayerRef> rows;
        for (TQGraphicsTrack *t : c.rows)
            rows.push_back(row(t));
        ASSERT_TRUE(TQTimelineView::respaceTrackLayerValues(rows, c.a, c.b));
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_FLOAT_EQ(c.rows[i]->layer(), float(c.values[i]));
    }
    // Two values between neighbours a float cannot tell apart: nothing is written.
    const float a = 1000000.0f, b = std::nextafter(a, 2e6f);
    f.top->setLayer(7);
    f.middle->setLayer(8);
    EXPECT_FALSE(TQTimelineView::respaceTrackLayerValues({row(f.top), row(f.middle)}, a, b));
    EXPECT_EQ(f.top->layer(), 7);
    // Renumbering keeps the order and makes room again; tracks that share a value get distinct ones.
    f.bottom->setLayer(8);
    f.view().renumberTrackLayerValues();
    std::vector<float> values;
    for (TQGraphicsTrack *t : {f.top, f.middle, f.bottom})
        values.push_back(t->layer());
    EXPECT_LT(values[0], values[1]);
    EXPECT_LT(values[1], values[2]) << "the older of two tracks at one value stays first";
}

TEST(TimelineRows, DraggingARowUpPastAnotherGivesItAValueBeforeItAsOneUndoStep)
{
    RowsFixture f; // values 1, 2, 3 and 4 from the top
    ASSERT_GT(f.rect(f.top).midY(), f.rect(f.bottom).midY());
    f.doc.undo.removeAllActions();
    const Rect from = f.rect(f.bottom);
    const double up = f.rect(f.middle).midY() - from.midY() + 5;
    bool dimmed = false;
    dragInView(f.view(), Point(from.midX(), from.midY()), {Point(from.midX(), from.midY() + up)}, {}, [&] {
        dimmed = true;
        for (const auto &r : f.view().trackLayers())
            dimmed = dimmed && r->opacity() == kTQTimelineReorderingOpacity;
    });
    EXPECT_TRUE(dimmed) << "every row at 0.8 while dragging";
    ModelDocument::turn();
    f.w->settle();
    EXPECT_FLOAT_EQ(f.bottom->layer(), 1.5f);
    for (const auto &r : f.view().trackLayers())
        EXPECT_EQ(r->opacity(), 1.0);
    f.doc.undo.undo();
    EXPECT_FLOAT_EQ(f.bottom->layer(), 3.0f);

    // A click on a row re-orders nothing and still restores the opacity.
    dragInView(f.view(), Point(from.midX(), f.rect(f.top).midY()), {});
    EXPECT_FLOAT_EQ(f.top->layer(), 1.0f);
    for (const auto &r : f.view().trackLayers())
        EXPECT_EQ(r->opacity(), 1.0);
}

} // namespace
} // namespace tq
