#include "ModelTestSupport.h"

#include <QTemporaryDir>
#include <functional>
#include <optional>

using namespace tq;
using namespace tq::test;

TEST(GraphicsTrack, ShowsTheTransitionOrTheClipThatStartedLast)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    EXPECT_DOUBLE_EQ(track->duration(), 0.0);
    EXPECT_FALSE(track->canBeFilterRootGraphic());
    EXPECT_EQ(track->graphicAtTime(1.0), nullptr);
    TQImage *a = doc.image(track, 0, 6, "A"), *b = doc.image(track, 4, 6, "B");
    EXPECT_TRUE(track->canBeFilterRootGraphic());
    EXPECT_DOUBLE_EQ(track->duration(), 10.0);
    EXPECT_DOUBLE_EQ(doc.scene()->duration(), 10.0);
    EXPECT_EQ(track->graphicAtTime(2.0), a);
    EXPECT_EQ(track->graphicAtTime(5.0), b);
    // A filter on a clip shows as its clip.
    TQImageFilter *blur = doc.filter("CIGaussianBlur");
    blur->setFilterParentGraphic(b);
    blur->setTrack(track);
    EXPECT_EQ(track->graphicAtTime(5.0), b);
    // A transition between them wins while it is on, and keeps to the clips' overlap.
    TQImageFilter *dissolve = doc.filter("CIDissolveTransition");
    dissolve->setStartTime(4.5, 0);   // where it is dropped, near the join
    dissolve->setTrack(track);
    EXPECT_EQ(dissolve->sourceGraphic(), a);
    EXPECT_EQ(dissolve->targetGraphic(), b);
    EXPECT_DOUBLE_EQ(dissolve->startTime(), 4.0);
    EXPECT_DOUBLE_EQ(dissolve->duration(), 2.0);
    EXPECT_EQ(track->graphicAtTime(5.0), dissolve);
    EXPECT_EQ(track->graphicAtTime(7.0), b);
    // Moving the target moves the transition with it.
    b->setStartTime(3.0, 0);
    EXPECT_DOUBLE_EQ(dissolve->startTime(), 3.0);
    EXPECT_DOUBLE_EQ(dissolve->duration(), 3.0);
    const auto heads = track->rootGraphicsSortedByTimeIncludeTransitions(false);
    EXPECT_EQ(heads, (std::vector<TQGraphic *>{a, b}));
}

TEST(GraphicsTrack, FindsThePairOfClipsATransitionCanJoin)
{
    struct Clip {
        double start, duration;
    };
    struct Case {
        std::vector<Clip> clips;
        double time;
        bool result;
        int source, target;   // indexes into the clips, -1 for none
    } cases[] = {
        {{{0, 5}}, 2.0, false, -1, -1},
        {{{0, 5}, {5, 5}}, 4.0, true, 0, 1},
        {{{0, 4}, {6, 4}}, 5.0, false, 0, 1},   // a gap: no, but both set
        {{{0, 5}, {5, 5}, {10, 5}}, 6.0, true, 0, 1},
        {{{0, 5}, {5, 5}, {10, 5}}, 9.0, true, 1, 2},
    };
    for (const Case &c : cases) {
        ModelDocument doc;
        TQGraphicsTrack *track = doc.track();
        std::vector<TQGraphic *> clips;
        for (const Clip &clip : c.clips)
            clips.push_back(doc.image(track, clip.start, clip.duration));
        TQGraphic *source = reinterpret_cast<TQGraphic *>(1), *target = reinterpret_cast<TQGraphic *>(1);
        EXPECT_EQ(track->getTransitionSourceGraphicTargetGraphicForTime(&source, &target, c.time), c.result) << c.time;
        EXPECT_EQ(source, c.source < 0 ? nullptr : clips[size_t(c.source)]) << c.time;
        EXPECT_EQ(target, c.target < 0 ? nullptr : clips[size_t(c.target)]) << c.time;
    }
}

TEST(GraphicsTrack, InsertsInTimeOrderAndUndoesIt)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    TQImage *first = doc.image(nullptr, 3, 4);
    track->insertObjectInGraphicsSortedByTimeAtIndex(first, 0);
    EXPECT_DOUBLE_EQ(first->startTime(), 0.0);
    auto *plain = doc.insert<TQGraphic>("RectangleGraphic");   // no duration of its own
    track->insertObjectInGraphicsSortedByTimeAtIndex(plain, 1);
    EXPECT_DOUBLE_EQ(plain->startTime(), 4.0);
    TQImage *third = doc.image(nullptr, 0, 1);
    track->insertObjectInGraphicsSortedByTimeAtIndex(third, 2);
    EXPECT_DOUBLE_EQ(plain->duration(), 5.0);
    EXPECT_DOUBLE_EQ(third->startTime(), 9.0);
    EXPECT_DOUBLE_EQ(doc.scene()->duration(), 10.0);
    doc.turn();
    track->removeObjectFromGraphicsSortedByTimeAtIndex(0);
    EXPECT_EQ(track->graphics().size(), 2u);
    doc.undo.undo();
    EXPECT_EQ(track->graphics().size(), 3u);
    EXPECT_EQ(first->track(), track);
}

TEST(GraphicsTrack, MovesUpAndDownAndRenumbersCollapsedLayers)
{
    ModelDocument doc;
    TQGraphicsTrack *t0 = doc.track(0), *t1 = doc.track(1), *t2 = doc.track(2);
    auto order = [&] {
        std::vector<ManagedObject *> v = doc.scene()->sortedGraphicTracks();
        return v;
    };
    using Order = std::vector<ManagedObject *>;
    t2->moveUp();   // the last stays
    EXPECT_FLOAT_EQ(t2->layer(), 2.0f);
    t0->moveDown();   // the first stays
    EXPECT_FLOAT_EQ(t0->layer(), 0.0f);
    t1->moveUp();   // the next one is the last: its layer + 1
    EXPECT_FLOAT_EQ(t1->layer(), 3.0f);
    EXPECT_EQ(order(), (Order{t0, t2, t1}));
    t2->moveDown();   // the previous one is the first: its layer - 1
    EXPECT_FLOAT_EQ(t2->layer(), -1.0f);
    t0->moveUp();   // the next one is the last again
    EXPECT_FLOAT_EQ(t0->layer(), 4.0f);
    EXPECT_EQ(order(), (Order{t2, t1, t0}));
    TQGraphicsTrack *t3 = doc.track(5);
    t2->moveUp();   // slides in between the next two
    EXPECT_FLOAT_EQ(t2->layer(), 3.5f);
    EXPECT_EQ(order(), (Order{t1, t2, t0, t3}));
    doc.turn();
    doc.undo.undo();
    EXPECT_FLOAT_EQ(t0->layer(), 0.0f);

    // Equal layers sort by age and are renumbered before a move between them.
    ModelDocument same;
    TQGraphicsTrack *a = same.track(1), *b = same.track(1), *c = same.track(1), *d = same.track(1);
    EXPECT_EQ(same.scene()->sortedGraphicTracks(), (Order{a, b, c, d}));
    a->moveUp();
    EXPECT_EQ(same.scene()->sortedGraphicTracks(), (Order{b, a, c, d}));
    d->moveDown();
    EXPECT_EQ(same.scene()->sortedGraphicTracks(), (Order{b, a, d, c}));

    ModelDocument other;
    TQGraphicsTrack *stranger = other.insert<TQGraphicsTrack>("GraphicsTrack");
    EXPECT_THROW(stranger->moveUp(), Exception);
}

TEST(GraphicsTrack, NewTracksAreVisibleAndEverythingComesBackFromTheStore)
{
    for (const QString &type : {kXMLStoreType, kSQLiteStoreType}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("doc");
        {
            ModelDocument doc(type, path);
            TQGraphicsTrack *track = doc.track(2.5);
            EXPECT_TRUE(track->visible());
            TQGraphicAttribute *visible = track->graphicAttributeForKey("visible");
            ASSERT_TRUE(visible);
            ASSERT_EQ(visible->timedValues().size(), 1u);
            EXPECT_EQ(visible->timedValues()[0]->stringValue(), "Yes");
            track->setCompositeFilterName("CIMultiplyCompositing");
            visible->setValueAtTime(false, 3.0, true);
            TQImage *a = doc.image(track, 0, 5, "A");
            TQImageFilter *blur = doc.filter("CIGaussianBlur");
            blur->setFilterParentGraphic(a);
            blur->setStartTime(1.0, 0);
            a->graphicAttributeForKey("offset")->setValueAtTime(QVariant::fromValue(Point(10, 20)), 2.0, true);
            ASSERT_TRUE(doc.context->save());
        }
        ModelDocument doc(type, path);
        std::vector<TQScene *> scenes = doc.fetch<TQScene>("Scene");
        ASSERT_EQ(scenes.size(), 1u);
        TQScene *scene = scenes[0];
        ASSERT_EQ(scene->sortedGraphicTracks().size(), 1u);
        auto *track = qobject_cast<TQGraphicsTrack *>(scene->sortedGraphicTracks()[0]);
        ASSERT_TRUE(track);
        EXPECT_FLOAT_EQ(track->layer(), 2.5f);
        EXPECT_EQ(track->compositeFilterName(), "CIMultiplyCompositing");
        scene->setTime(4.0);
        track->prepareForRendering();
        EXPECT_FALSE(track->visible());
        TQGraphic *a = track->currentGraphic();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->name(), "A");
        TQGraphic *blur = a->leafFilter();
        ASSERT_TRUE(blur);
        EXPECT_DOUBLE_EQ(blur->startTime(), 1.0);
        EXPECT_EQ(blur->track(), track);
        a->prepareForRendering();
        EXPECT_EQ(a->offset(), Point(10, 20));
        EXPECT_FALSE(doc.context->hasChanges());
    }
}

TEST(GraphicsTrack, SceneDurationFollowsShorterGraphicsAndDeletedTracks)
{
    ModelDocument doc;
    TQGraphicsTrack *first = doc.track(0), *second = doc.track(1);
    TQImage *longest = doc.image(first, 0, 10);
    TQImage *other = doc.image(second, 0, 4);
    EXPECT_DOUBLE_EQ(doc.scene()->duration(), 10.0);
    doc.turn();
    struct Step {
        const char *name;
        std::function<void()> edit;
        double duration;
    } steps[] = {
        {"shorten the longest", [&] { longest->setDuration(6); }, 6.0},
        {"move the other later", [&] { other->setStartTime(3, 0); }, 7.0},
        {"move it back", [&] { other->setStartTime(0, 0); }, 6.0},
        {"delete the track of the longest", [&] { doc.context->deleteObject(first); }, 4.0},
        {"remove the last graphic", [&] { second->removeObjectFromGraphicsSortedByTimeAtIndex(0); }, 0.0},
    };
    std::vector<double> before;
    for (const Step &s : steps) {
        before.push_back(doc.scene()->duration());
        s.edit();
        EXPECT_DOUBLE_EQ(doc.scene()->duration(), s.duration) << s.name;
        doc.turn();
    }
    for (size_t i = std::size(steps); i-- > 0;) {
        doc.undo.undo();
        EXPECT_DOUBLE_EQ(doc.scene()->duration(), before[i]) << "undo: " << steps[i].name;
        doc.turn();
    }
}

TEST(Track, ANewTopTrackIsNamedForTheTracksThereAreAndUniquely)
{
    ModelDocument doc;
    TQGraphicsTrack *first = doc.scene()->insertNewTopTrack();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "Track 1");
    // A graphic already named as the next track would be: the track takes a free name.
    doc.image(first, 0, 1, "Track 2");
    doc.turn();
    TQGraphicsTrack *second = doc.scene()->insertNewTopTrack();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name(), "Track 2.1");
    EXPECT_EQ(doc.scene()->sortedGraphicTracks().front(), second) << "on top of all";
    EXPECT_EQ(doc.scene()->insertNewTopTrack()->name(), "Track 3");
}

// A split changes only the clip it splits: every transition keeps its time and length and blends
// from or into the half it overlapped, no other clip moves, and undo and redo give back exact
// times. A split point inside a transition's span is refused.
TEST(GraphicsTrack, ASplitChangesOnlyTheClipItSplits)
{
    struct Span {
        double start, duration;
    };
    // Clips A (optional), X (the one split) and B (optional) with a transition between each
    // pair present; X.1 is X's second half.
    struct Case {
        const char *arrangement;
        std::optional<Span> a;
        Span x;
        std::optional<Span> b;
        double splitAt;   // scene time
        bool splits;
    } cases[] = {
        {"transition after", std::nullopt, {0, 4}, Span{3, 5}, 2.0, true},
        {"transition after, split close to it", std::nullopt, {0, 4}, Span{3, 5}, 2.9, true},
        {"transition before", Span{0, 3}, {2, 6}, std::nullopt, 5.0, true},
        {"transitions on both sides", Span{0, 3}, {2, 6}, Span{7, 5}, 5.0, true},
        {"inside the transition after", std::nullopt, {0, 4}, Span{3, 5}, 3.5, false},
        {"at the start of the transition after", std::nullopt, {0, 4}, Span{3, 5}, 3.0, false},
        {"inside the transition before", Span{0, 3}, {2, 6}, std::nullopt, 2.5, false},
        {"at the end of the transition before", Span{0, 3}, {2, 6}, Span{7, 5}, 3.0, false},
        {"inside the second of two", Span{0, 3}, {2, 6}, Span{7, 5}, 7.5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arrangement);
        ModelDocument doc;
        doc.scene()->setDuration(20);
        TQGraphicsTrack *track = doc.track();
        TQImage *a = c.a ? doc.image(track, c.a->start, c.a->duration, "A") : nullptr;
        TQImage *x = doc.image(track, c.x.start, c.x.duration, "X");
        TQImage *b = c.b ? doc.image(track, c.b->start, c.b->duration, "B") : nullptr;
        // Each transition dropped where its target starts, as the sample's is.
        const auto join = [&](TQGraphic *source, TQGraphic *target) {
            TQImageFilter *t = doc.filter("CIDissolveTransition");
            t->setStartTime(target->startTime(), 0);
            t->setTrack(track);
            EXPECT_EQ(t->sourceGraphic(), source);
            EXPECT_EQ(t->targetGraphic(), target);
            return t;
        };
        TQImageFilter *before = a ? join(a, x) : nullptr;
        TQImageFilter *after = b ? join(x, b) : nullptr;
        doc.turn();
        doc.undo.removeAllActions();

        using Times = std::vector<std::pair<double, double>>;
        const auto times = [](std::initializer_list<TQGraphic *> graphics) {
            Times r;
            for (TQGraphic *g : graphics)
                if (g)
                    r.emplace_back(g->startTime(), g->duration());
            return r;
        };
        const Times others = times({a, before, after, b});
        const Times original = times({x});
        const size_t count = track->graphics().size();

        EXPECT_EQ(x->canSplitAtAttributeTime(c.splitAt - c.x.start), c.splits);
        TQGraphic *second = x->splitAtAttributeTime(c.splitAt - c.x.start);
        doc.turn();
        if (!c.splits) {
            EXPECT_EQ(second, nullptr);
            EXPECT_EQ(times({x}), original);
            EXPECT_EQ(times({a, before, after, b}), others);
            EXPECT_EQ(track->graphics().size(), count);
            EXPECT_FALSE(doc.undo.canUndo()) << "a refused split changes nothing";
            continue;
        }
        ASSERT_NE(second, nullptr);
        const Times halves{{c.x.start, c.splitAt - c.x.start}, {c.splitAt, c.x.start + c.x.duration - c.splitAt}};
        const auto check = [&](const char *step) {
            SCOPED_TRACE(step);
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_NEAR(times({x, second})[i].first, halves[i].first, 1e-9);
                EXPECT_NEAR(times({x, second})[i].second, halves[i].second, 1e-9);
            }
            EXPECT_EQ(times({a, before, after, b}), others) << "nothing else moves";
            if (before) {
                EXPECT_EQ(before->sourceGraphic(), a);
                EXPECT_EQ(before->targetGraphic(), x) << "the transition before joins the first half";
            }
            if (after) {
                EXPECT_EQ(after->sourceGraphic(), second) << "the transition after joins the second half";
                EXPECT_EQ(after->targetGraphic(), b);
            }
        };
        check("split");
        ASSERT_TRUE(doc.undo.canUndo());
        doc.undo.undo();
        doc.turn();
        EXPECT_EQ(times({x}), original);
        EXPECT_EQ(times({a, before, after, b}), others);
        EXPECT_EQ(track->graphics().size(), count);
        if (after) {
            EXPECT_EQ(after->sourceGraphic(), x);
        }
        doc.undo.redo();
        doc.turn();
        check("redo");
    }
}
