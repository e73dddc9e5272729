// Editing through the clip and track items: trimming and moving edges of clips and
// transitions, the setters' undo names, split, copy, cut and delete with their validation, and
// the view handing commands to its last selected clip or track.
#include "TimelineTestSupport.h"

#include "Classes/model/TQImageFilter.h"
#include "Platform/Kit/Pasteboard.h"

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
    Pasteboard::generalPasteboard().declareTypes({NSStringPboardType});
    Pasteboard::generalPasteboard().setString(QStringLiteral("before"));
    ASSERT_TRUE(f.send("cut:"));
    EXPECT_TRUE(f.c->isDeleted());
    EXPECT_EQ(f.doc.undo.undoActionName(), QStringLiteral("Cut"));
    EXPECT_NE(Pasteboard::generalPasteboard().types(), QStringList{NSStringPboardType}) << "the clip went to the pasteboard first";
}

} // namespace
} // namespace tq
