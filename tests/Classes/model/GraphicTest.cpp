/*
 * Checks how a graphic's start, duration, keyframes and name behave when it is moved, trimmed,
 * split, rendered or deleted, and how a filter takes its times and track from the graphic it is
 * chained to. Every test builds its own ModelDocument and gets its track, images and filters from
 * it. Two time scales meet here: setValueAtTime takes scene time, while attributeTime counts from
 * the graphic's own start. Where a test calls doc.turn(), the place of that call matters to the
 * result. The notification centre and the user defaults outlive a test, so changes made there are
 * taken back.
 */
#include "ModelTestSupport.h"

#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/UserDefaults.h"

#include <QTemporaryDir>

using namespace tq;
using namespace tq::test;

TEST(Graphic, DurationsDefaultAndNeverOutlastTheirChain)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    // A graphic without a duration of its own and without a chain lasts the default.
    auto *plain = doc.insert<TQGraphic>("RectangleGraphic");
    plain->setTrack(track);
    EXPECT_DOUBLE_EQ(plain->duration(), 5.0);
    auto *transition = doc.filter("CIDissolveTransition");
    ASSERT_TRUE(transition->isTransition());
    EXPECT_DOUBLE_EQ(transition->defaultDuration(), 2.0);
    // A default of 0.001 s is too short to be used, so the graphic still answers 5.0.
    UserDefaults::standard().registerDefaults({{kTQDefaultImageDurationKey, 0.001}});
    EXPECT_DOUBLE_EQ(plain->defaultDuration(), 5.0);
    // The defaults are shared by the whole process, so the usual 5.0 is registered again for
    // whatever runs next.
    UserDefaults::standard().registerDefaults({{kTQDefaultImageDurationKey, 5.0}});

    // A filter starting 1.0 s into a 3.0 s chain lasts at most 2.0 s; without a duration of
    // its own it lasts "from its start on".
    TQImage *image = doc.image(track, 0, 3.0);
    auto *blur = doc.filter("CIGaussianBlur");
    blur->setFilterParentGraphic(image);
    ASSERT_EQ(blur->filterRootGraphic(), image);
    // Zero here means "no duration of its own", not "empty": the filter still counts as running at
    // 100 s.
    EXPECT_DOUBLE_EQ(blur->duration(), 0.0);
    EXPECT_TRUE(blur->isTimeInDuration(100.0));
    blur->setStartTime(1.0, 0);
    blur->setDuration(8.0);
    EXPECT_DOUBLE_EQ(blur->nonClippedDuration(), 8.0);
    // The chain's 3.0 s less the start at 1.0 leave 2.0 s. The 8.0 s asked for stay stored and are
    // cut only when read.
    EXPECT_DOUBLE_EQ(blur->duration(), 2.0);
    // The filter's start is kept relative to its chain, so it moves with the chain's head.
    image->setStartTime(10.0, 0);
    EXPECT_DOUBLE_EQ(blur->startTime(), 11.0);
    EXPECT_DOUBLE_EQ(blur->storedStartTime(), 1.0);
}

TEST(Graphic, StartTimeModesAndDurationChangesMoveEndKeyframes)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    struct Case {
        double newStart;
        int mode;
        double start, duration;
    } cases[] = {
        {2.005, 0, 2.0, 4.0},   // below the tolerance: nothing
        {3.0, 0, 3.0, 4.0},     // moves, keeps the duration
        {3.0, 1, 3.0, 3.0},     // trims the head, keeps the stop time
        {6.2, 2, 6.2, 0.01},    // never shorter than 0.01 s
    };
    for (const Case &c : cases) {
        TQImage *g = doc.image(track, 2.0, 4.0);
        int posted = 0;
        // Bound to this one graphic. The lambda holds the counter by reference, so the observer
        // must be removed before the loop body ends.
        const ObserverId id = NotificationCenter::defaultCenter().addObserver(kTQGraphicAttributedValueChangedNotification, g,
                                                                              [&](const Notification &) { ++posted; });
        g->setStartTime(c.newStart, c.mode);
        NotificationCenter::defaultCenter().removeObserver(id);
        EXPECT_NEAR(g->startTime(), c.start, 1e-9) << c.newStart << " mode " << c.mode;
        EXPECT_NEAR(g->duration(), c.duration, 1e-9) << c.newStart << " mode " << c.mode;
        // Tests whether anything was posted, not how often; the ignored move of 0.005 s has to
        // stay silent.
        EXPECT_EQ(posted > 0, c.newStart != 2.005);
    }

    // The keyframe at 3.995 lies 0.005 s before the old end and counts as an end keyframe, so it
    // moves to 6.0 with the new duration, while 3.5 keeps its place. The one at 0.0 comes with the
    // attribute.
    TQImage *g = doc.image(track, 0, 4.0);
    TQGraphicAttribute *a = g->graphicAttributeForKey("angle");
    for (double t : {3.5, 3.995})
        a->setValueAtTime(t, t, true);
    g->setDuration(6.0);
    std::vector<double> times;
    for (TQTimedValue *k : a->timedValuesSortedByTime())
        times.push_back(k->attributeTime());
    EXPECT_EQ(times, (std::vector<double>{0.0, 3.5, 6.0}));
    EXPECT_EQ(g->graphicAttributeForKey(QString()), nullptr);
}

TEST(Graphic, SplitsGiveTheSecondHalfEveryAttributeAndKeepEveryKeyframe)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    TQImage *g = doc.image(track, 2.0, 10.0, "Clip");
    // Of 10.0 s, a cut at 0.01 leaves too little in front, and one at 9.99 too little behind.
    for (double t : {0.01, 9.99})
        EXPECT_FALSE(g->canSplitAtAttributeTime(t)) << t;
    EXPECT_TRUE(g->canSplitAtAttributeTime(4.0));
    // The back half would get only 0.02 - 0.011 = 0.009 s. A refused split returns null, so
    // callers have to check the result.
    TQImage *tiny = doc.image(track, 0, 0.02);
    EXPECT_FALSE(tiny->canSplitAtAttributeTime(0.011));
    EXPECT_EQ(tiny->splitAtAttributeTime(0.011), nullptr);

    TQGraphicAttribute *angle = g->graphicAttributeForKey("angle");
    angle->setValueAtTime(1.0, 2.0 + 4.0, true);   // exactly at the split: stays
    angle->setValueAtTime(2.0, 2.0 + 7.0, true);   // moves to 3.0
    // An attribute the kind does not make for itself, without default keyframe.
    TQGraphicAttribute *extra = g->addNewGraphicAttributeWithKey("custom", TQNumberAttributeType);
    extra->setName("Custom");
    extra->setMinValue(-5);
    extra->setValueAtTime(7.0, 2.0 + 2.0, true);
    extra->setValueAtTime(9.0, 2.0 + 6.0, true);
    // Counted before the split, to compare with the total afterwards. The turn then ends, which
    // keeps the set-up out of the undo step tested below: the undo must leave these keyframes in
    // place.
    const size_t keyframesBefore = doc.fetch("TimedValue").size();
    doc.turn();

    auto *second = qobject_cast<TQImage *>(g->splitAtAttributeTime(4.0));
    ASSERT_TRUE(second);
    EXPECT_DOUBLE_EQ(g->duration(), 4.0);
    EXPECT_DOUBLE_EQ(second->startTime(), 6.0);
    EXPECT_DOUBLE_EQ(second->duration(), 6.0);
    EXPECT_EQ(second->track(), track);
    EXPECT_EQ(second->name(), "Clip.1");

    auto times = [](TQGraphicAttribute *a) {
        std::vector<std::pair<double, double>> r;
        for (TQTimedValue *k : a->timedValuesSortedByTime())
            r.emplace_back(k->attributeTime(), k->value().toDouble());
        return r;
    };
    using Keys = std::vector<std::pair<double, double>>;
    // The keyframe at the cut stays in the first half, and its value 1.0 also opens the second.
    // The later one moves from 7.0 to 7.0 - 4.0 = 3.0.
    EXPECT_EQ(times(angle), (Keys{{0.0, 0.0}, {4.0, 1.0}}));
    EXPECT_EQ(times(second->graphicAttributeForKey("angle")), (Keys{{0.0, 1.0}, {3.0, 2.0}}));
    TQGraphicAttribute *copy = second->graphicAttributeForKey("custom");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->type(), TQNumberAttributeType);
    EXPECT_EQ(copy->name(), "Custom");
    EXPECT_FLOAT_EQ(copy->minValue(), -5.0f);
    // The cut at 4.0 falls between 7.0 at 2.0 and 9.0 at 6.0. The copy opens with 7.0, the value
    // of the keyframe before the cut, not with the midpoint 8.0.
    EXPECT_EQ(times(extra), (Keys{{2.0, 7.0}}));
    EXPECT_EQ(times(copy), (Keys{{0.0, 7.0}, {2.0, 9.0}}));
    // No keyframe lost or detached.
    for (TQTimedValue *k : doc.fetch<TQTimedValue>("TimedValue"))
        EXPECT_TRUE(k->graphicAttribute()) << k->attributeTime();
    // The total may grow, because the second half gains opening keyframes at its own 0.0.
    EXPECT_GE(doc.fetch("TimedValue").size(), keyframesBefore);

    // One undo step takes the split back.
    doc.undo.undo();
    EXPECT_DOUBLE_EQ(g->duration(), 10.0);
    EXPECT_EQ(times(extra), (Keys{{2.0, 7.0}, {6.0, 9.0}}));
    const auto images = doc.fetch("Image");
    EXPECT_EQ(std::find(images.begin(), images.end(), second), images.end());
    // The pointer to the copied attribute is used again after the redo, so undo and redo must
    // bring back the same object, not a new one.
    doc.undo.redo();
    EXPECT_DOUBLE_EQ(g->duration(), 4.0);
    EXPECT_EQ(times(copy), (Keys{{0.0, 7.0}, {2.0, 9.0}}));
}

TEST(Graphic, NamesAreUniqueOnBothRoads)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    for (const char *n : {"Clip", "Clip.1", "Clip.2", "Clip.5", "Take.150"})
        doc.image(track, 0, 1, n);
    // With the cache, a number at the end is dropped and the first gap taken: Clip.5 gives Clip.3,
    // as Clip, Clip.1 and Clip.2 exist. Without it, counting goes on from that number, so Clip.5
    // gives Clip.6, yet Take.150 starts again at Take.1. A free name such as photo.jpg stays as it
    // is.
    struct Case {
        const char *name;
        bool cache;
        const char *result;
    } cases[] = {
        {"Clip", true, "Clip.3"}, {"Clip.5", true, "Clip.3"}, {"Clip.5", false, "Clip.6"},
        {"Clip", false, "Clip.3"}, {"Take.150", false, "Take.1"}, {"photo.jpg", true, "photo.jpg"},
    };
    for (const Case &c : cases) {
        // Several cases expect Clip.3, so the name must be free again each time: hence the new
        // turn here, and the emptied name and deletion at the end of the loop.
        doc.turn();
        auto *g = doc.insert<TQImage>("Image");
        g->setUniqueNameFromName(c.name, c.cache ? doc.scene() : nullptr);
        EXPECT_EQ(g->name(), c.result) << c.name << (c.cache ? " cache" : " fetch");
        g->setName({});
        doc.context->deleteObject(g);
    }
    // Within one turn the cache road hands out distinct names before anything is saved.
    doc.turn();
    auto *a = doc.image(track, 0, 1), *b = doc.image(track, 0, 1);
    a->setUniqueNameFromName("New", doc.scene());
    b->setUniqueNameFromName("New", doc.scene());
    EXPECT_EQ(a->name(), "New");
    EXPECT_EQ(b->name(), "New.1");
}

TEST(Graphic, ValuesArePushedOncePerTurnAndAfterTheTimeMoves)
{
    ModelDocument doc;
    doc.scene()->setDuration(20);
    TQImage *g = doc.image(doc.track(), 0, 10);
    TQGraphicAttribute *offset = g->graphicAttributeForKey("offset");
    offset->setValueAtTime(QVariant::fromValue(Point(0, 0)), 0, true);
    offset->setValueAtTime(QVariant::fromValue(Point(100, 0)), 10, true);
    doc.turn();
    // Counts only the notices for the offset key, since other attributes post under the same name.
    int pushes = 0;
    const ObserverId id = NotificationCenter::defaultCenter().addObserver(
        kTQGraphicAttributedValueChangedNotification, g, [&](const Notification &n) { pushes += n.userInfo.value("key") == "offset"; });
    doc.scene()->setTime(5);
    g->prepareForRendering();
    EXPECT_NEAR(g->offset().x, 50, 2);
    g->prepareForRendering();   // same turn: no second push
    // The scene is still at 5, halfway between 0 and 200, so the offset reads about 100 without
    // another prepareForRendering.
    offset->timedValuesSortedByTime().back()->setValue(QVariant::fromValue(Point(200, 0)));   // a keyframe change pushes at once
    EXPECT_NEAR(g->offset().x, 100, 4);
    doc.scene()->setTime(10);
    g->prepareForRendering();
    EXPECT_EQ(g->offset(), Point(200, 0));
    NotificationCenter::defaultCenter().removeObserver(id);
    // One push for time 5, one for the changed keyframe and one for time 10. Moving the time
    // allows a new push within the same turn.
    EXPECT_EQ(pushes, 3);
}

TEST(Graphic, DeletingAnInputDeletesItsFiltersAndCyclesEndWalks)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    TQImage *image = doc.image(track, 0, 5);
    auto *blur = doc.filter("CIGaussianBlur");
    blur->setFilterParentGraphic(image);
    EXPECT_EQ(blur->track(), track);
    EXPECT_EQ(image->leafFilter(), blur);
    doc.context->deleteObject(image);
    EXPECT_TRUE(blur->isDeleted());

    // Two filters that take each other as their input (a damaged document): the walks end.
    auto *a = doc.filter("CIGaussianBlur"), *b = doc.filter("CIGaussianBlur");
    a->setFilterParentGraphic(b);
    b->setFilterParentGraphic(a);   // refused: it would close the circle
    EXPECT_EQ(b->filterParentGraphic(), nullptr);
    // Writes the input straight into the keyframe, past the check that setFilterParentGraphic
    // makes, to build the circle it refuses.
    b->graphicAttributeForKey("ciFilter.inputImage")->timedValuesSortedByTime().front()->setPrimitiveValueForKey(toVariant(a), "graphicValue");
    ASSERT_EQ(b->filterParentGraphic(), a);
    // A circle has no root, so the track and scene looked up through it are null too. The calls
    // below whose results are dropped only have to return.
    EXPECT_EQ(a->filterRootGraphic(), nullptr);
    EXPECT_EQ(a->track(), nullptr);
    EXPECT_EQ(a->scene(), nullptr);
    (void)a->leafFilter();
    (void)a->currentLeafFilter();
    (void)a->startTime();
    (void)a->duration();
    QHash<qint64, bool> cache;
    EXPECT_FALSE(a->isOrphan(cache));   // met again during its own test: counts as reached
}
