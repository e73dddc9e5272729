/*
 * Exercises key-value access and change notices on small object classes wired as a chain: a
 * graphic refers to a track, a track to a scene, and a scene lists its tracks. Keys come from Qt
 * properties or from accessors registered on a class's meta object, and registration has to
 * precede use of the key. Changes made outside the key setters are bracketed by will and did
 * calls, with the mutation between them. A recorder stores the notices it receives, and the tests
 * compare that list after the changes.
 */
#include "Platform/Base/Exception.h"
#include "Platform/Base/Object.h"

#include <gtest/gtest.h>

using namespace tq;

namespace {

// Only title and duration are Qt properties. myTracks is a plain field, so the tests that read
// "tracks" register an accessor for it themselves.
class Scene : public Object {
    Q_OBJECT
    Q_PROPERTY(QString title MEMBER myTitle)
    Q_PROPERTY(double duration MEMBER myDuration)
public:
    QString myTitle;
    double myDuration = 0;
    QVariantList myTracks;

    // A to-many key with set-mutation notices.
    void addTracks(const QVariantList &tracks)
    {
        // The notice carries the whole argument, including objects already present. Observers are
        // still expected to hear only of those that join, so the list must not change before this
        // call.
        willChangeValueForKey("tracks", SetMutationKind::Union, tracks);
        // The contains check keeps the list free of duplicates: adding a, b and c to a list
        // holding a appends just b and c.
        for (const QVariant &t : tracks)
            if (!myTracks.contains(t))
                myTracks << t;
        didChangeValueForKey("tracks", SetMutationKind::Union, tracks);
    }
    void removeTracks(const QVariantList &tracks)
    {
        willChangeValueForKey("tracks", SetMutationKind::Minus, tracks);
        for (const QVariant &t : tracks)
            myTracks.removeAll(t);
        didChangeValueForKey("tracks", SetMutationKind::Minus, tracks);
    }
};

class Track : public Object {
    Q_OBJECT
public:
    // Registration is per class, and subclasses share it: SelfAwareTrack uses "layer" without
    // registering anything. The static_casts in the accessors rely on the object being a Track or
    // derived from it.
    static void registerKeys()
    {
        registerAccessor(&staticMetaObject, "layer",
            [](const Object *o) { return static_cast<const Track *>(o)->myLayer; },
            [](Object *o, const QVariant &v) { static_cast<Track *>(o)->myLayer = v.toDouble(); }, true);
        // The track does not own the scene. An object of another class makes qobject_cast return
        // null, which clears the reference instead of storing a wrong pointer.
        registerAccessor(&staticMetaObject, "scene",
            [](const Object *o) { return toVariant(static_cast<const Track *>(o)->myScene); },
            [](Object *o, const QVariant &v) { static_cast<Track *>(o)->myScene = qobject_cast<Scene *>(objectFromVariant(v)); });
        // Writes go through setManual rather than to the field, so setting by key and calling the
        // setter send the same notices.
        registerAccessor(&staticMetaObject, "manual",
            [](const Object *o) { return static_cast<const Track *>(o)->myManual; },
            [](Object *o, const QVariant &v) { static_cast<Track *>(o)->setManual(v.toInt()); });
    }
    void setManual(int v)
    {
        // Returning before the will call keeps will and did paired when nothing changes.
        if (v == myManual)
            return; // a setter that notifies itself, and only for real changes
        willChangeValueForKey("manual");
        myManual = v;
        didChangeValueForKey("manual");
    }
    // Automatic notices are off for "manual" because setManual sends its own; with both, a set by
    // key would be reported twice.
    bool automaticallyNotifiesObserversForKey(const QString &key) const override { return key != "manual"; }
    void setNilValueForKey(const QString &key) override
    {
        // 0.0 is not nil, so the nested set reaches the accessor and does not come back here.
        // Other keys fall through to the base behaviour.
        if (key == "layer")
            setValueForKey(0.0, key); // nil means layer 0
        else
            Object::setNilValueForKey(key);
    }
    double myLayer = 0;
    Scene *myScene = nullptr;
    int myManual = 0;
};

class Graphic : public Object {
    Q_OBJECT
public:
    static void registerKeys()
    {
        registerAccessor(&staticMetaObject, "track",
            [](const Object *o) { return toVariant(static_cast<const Graphic *>(o)->myTrack); },
            [](Object *o, const QVariant &v) { static_cast<Graphic *>(o)->myTrack = qobject_cast<Track *>(objectFromVariant(v)); });
        // "scene" is computed through the track and has no setter. Without a track it yields the
        // variant of a null object.
        registerAccessor(&staticMetaObject, "scene", [](const Object *o) {
            const Graphic *g = static_cast<const Graphic *>(o);
            return toVariant(g->myTrack ? g->myTrack->myScene : nullptr);
        });
        // Makes observers of "scene" hear both a replaced track and a new scene on the current
        // track, though neither change sets "scene" itself.
        registerAffectingKeyPaths(&staticMetaObject, "scene", {"track.scene"});
    }
    Track *myTrack = nullptr;
};

// A track that keeps a log of its own changes through the cheap hooks.
class SelfAwareTrack : public Track {
    Q_OBJECT
public:
    // Borrowed from the test. It must be set before the first change, since the hooks below use it
    // without a check.
    QStringList *log = nullptr;

protected:
    // These hooks run without anyone observing the key, as the "manual" and "items" entries in the
    // test show.
    void ownValueWillChange(const QString &key) override { log->append("will " + key); }
    void ownValueDidChange(const QString &key) override { log->append("did " + key); }
};

struct Recorder : KeyValueObserver {
    struct Notice { QString keyPath; KeyValueChange change; void *context; };
    std::vector<Notice> notices;
    // Runs after the notice is stored, so the callback can read it as notices.back(). It may also
    // add or remove observations while a change is being delivered.
    std::function<void()> onNotice;
    void observeValueForKeyPath(const QString &keyPath, Object *, const KeyValueChange &change, void *context) override
    {
        notices.push_back({keyPath, change, context});
        if (onNotice)
            onNotice();
    }
};

struct KeyValue : ::testing::Test {
    // Runs once before the first test of the suite; what it registers belongs to the classes, not
    // to a single test.
    static void SetUpTestSuite()
    {
        Track::registerKeys();
        Graphic::registerKeys();
    }
};

} // namespace

TEST_F(KeyValue, ValuesByKeyAndKeyPathWithCollectionOperators)
{
    Scene scene;
    scene.setValueForKey("Intro", "title");
    EXPECT_EQ(scene.valueForKey("title").toString(), "Intro");
    Track t1, t2, t3;
    t1.setValueForKey(3.0, "layer");
    t2.setValueForKey(7.5, "layer");
    t3.setValueForKey(-1.0, "layer");
    t1.setValueForKey(toVariant(&scene), "scene");
    scene.addTracks({toVariant(&t1), toVariant(&t2), toVariant(&t3)});
    Graphic g;
    g.setValueForKey(toVariant(&t1), "track");

    EXPECT_EQ(g.valueForKeyPath("track.scene.title").toString(), "Intro");
    EXPECT_EQ(objectFromVariant(g.valueForKey("scene")), &scene);
    // The path is walked up to its last key, which is set on the object found there. t1's layer
    // goes from 3 to 12, which the maximum and sum below depend on.
    g.setValueForKeyPath(12.0, "track.layer");
    EXPECT_EQ(t1.myLayer, 12.0);

    Object::registerAccessor(&Scene::staticMetaObject, "tracks", [](const Object *o) { return QVariant(static_cast<const Scene *>(o)->myTracks); });
    EXPECT_EQ(scene.valueForKeyPath("tracks.@count").toLongLong(), 3);
    EXPECT_EQ(scene.valueForKeyPath("tracks.@max.layer").toDouble(), 12.0);
    EXPECT_EQ(scene.valueForKeyPath("tracks.@min.layer").toDouble(), -1.0);
    // The layers are now 12, 7.5 and -1, which add up to 18.5.
    EXPECT_EQ(scene.valueForKeyPath("tracks.@sum.layer").toDouble(), 18.5);
    // A plain key after a list is read from each element, so the result is a list of three layers.
    EXPECT_EQ(scene.valueForKeyPath("tracks.layer").toList().size(), 3);
    // An empty list yields an invalid variant rather than 0, so a caller can tell "no maximum"
    // from a maximum of 0.
    EXPECT_FALSE(Scene().valueForKeyPath("tracks.@max.layer").isValid()); // nothing to compare
    EXPECT_EQ(valueForKeyPath(QVariantMap{{"inputAngle", 0.5}}, "inputAngle").toDouble(), 0.5);

    // Nil for a scalar key goes to setNilValueForKey; unknown keys are errors.
    t1.setValueForKey(QVariant(), "layer");
    EXPECT_EQ(t1.myLayer, 0.0);
    try {
        // Scene does not override setNilValueForKey, so nil for its double reaches the base
        // version, which throws.
        scene.setValueForKey(QVariant(), "duration");
        FAIL();
    } catch (const Exception &x) {
        EXPECT_EQ(x.name(), kInvalidArgumentException);
    }
    try {
        scene.valueForKey("noSuchKey");
        FAIL();
    } catch (const Exception &x) {
        EXPECT_EQ(x.name(), kUnknownKeyException);
    }
    EXPECT_THROW(scene.valueForKeyPath("tracks.@median.layer"), Exception);
}

TEST_F(KeyValue, ObserversHearAutomaticAndManualChangesWithPriorOldNewAndContext)
{
    Track t;
    Recorder r;
    // Just the addresses matter: they are distinct tokens that tell which observation a notice
    // belongs to.
    int ctxA = 0, ctxB = 0;
    t.addObserver(&r, "layer", kObserveNew | kObserveOld | kObservePrior, &ctxA);
    // The initial option delivers a notice during addObserver itself, before anything changes.
    t.addObserver(&r, "manual", kObserveNew | kObserveInitial, &ctxB);
    ASSERT_EQ(r.notices.size(), 1u); // the initial notice
    EXPECT_EQ(r.notices[0].change.newValue.toInt(), 0);
    r.notices.clear();

    // One set gives two notices: the prior one with the old value 0, then the final one with old 0
    // and new 2.
    t.setValueForKey(2.0, "layer");
    ASSERT_EQ(r.notices.size(), 2u);
    EXPECT_TRUE(r.notices[0].change.isPrior);
    EXPECT_EQ(r.notices[0].change.oldValue.toDouble(), 0.0);
    EXPECT_FALSE(r.notices[1].change.isPrior);
    EXPECT_EQ(r.notices[1].change.oldValue.toDouble(), 0.0);
    EXPECT_EQ(r.notices[1].change.newValue.toDouble(), 2.0);
    EXPECT_EQ(r.notices[1].context, &ctxA);
    r.notices.clear();

    t.setValueForKey(5, "manual"); // the setter's own notices only, not doubled
    t.setValueForKey(5, "manual"); // no change, no notice
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].change.newValue.toInt(), 5);
    EXPECT_EQ(r.notices[0].context, &ctxB);

    r.notices.clear();
    t.removeObserver(&r, "layer", &ctxA);
    t.setValueForKey(3.0, "layer");
    EXPECT_TRUE(r.notices.empty());
}

TEST_F(KeyValue, AnObjectHearsItsOwnChangesByEveryRouteBeforeItsObservers)
{
    SelfAwareTrack t;
    QStringList log;
    t.log = &log;
    Recorder r;
    // The observer writes to the same log as the object's own hooks, so the list shows the order
    // between them.
    r.onNotice = [&] { log.append(QString(r.notices.back().change.isPrior ? "observer before " : "observer after ") + r.notices.back().keyPath); };
    // The prior option adds a notice before the change and does not replace the one after it.
    t.addObserver(&r, "layer", kObservePrior);
    t.setValueForKey(2.0, "layer");                // automatic notices
    t.setManual(4);                                // a setter's own notices
    // "items" has no accessor and no observer; the will and did calls must still reach the
    // object's hooks.
    t.willChangeValuesAtIndexes(KeyValueChangeKind::Insertion, {0}, "items");
    t.didChangeValuesAtIndexes(KeyValueChangeKind::Insertion, {0}, "items");
    EXPECT_EQ(log, QStringList({"will layer", "observer before layer", "did layer", "observer after layer", "will manual", "did manual",
                                "will items", "did items"}));
}

TEST_F(KeyValue, KeyPathsFollowReplacedObjectsAndDependentKeysCrossObjects)
{
    Scene s1, s2;
    s1.myTitle = "one";
    s2.myTitle = "two";
    Track t1, t2;
    // The fields are set directly and before anyone observes, so this setup produces no notices.
    t1.myScene = &s1;
    t2.myScene = &s2;
    Graphic g;
    g.myTrack = &t1;
    Recorder path, dependent;
    g.addObserver(&path, "track.scene.title");
    g.addObserver(&dependent, "scene");

    // The title changes but the scene object stays the same, so the path observer hears it and the
    // observer of "scene" does not.
    s1.setValueForKey("uno", "title");
    ASSERT_EQ(path.notices.size(), 1u);
    EXPECT_EQ(path.notices[0].change.oldValue.toString(), "one");
    EXPECT_EQ(path.notices[0].change.newValue.toString(), "uno");
    EXPECT_TRUE(dependent.notices.empty());

    // One set serves both observers: the path reports the title now at its end, and the dependent
    // key reports the scene now reached.
    g.setValueForKey(toVariant(&t2), "track"); // re-wires the tail onto t2 and s2
    ASSERT_EQ(path.notices.size(), 2u);
    EXPECT_EQ(path.notices[1].change.newValue.toString(), "two");
    ASSERT_EQ(dependent.notices.size(), 1u);
    EXPECT_EQ(objectFromVariant(dependent.notices[0].change.newValue), &s2);

    s1.setValueForKey("ignored", "title"); // no longer on the path
    EXPECT_EQ(path.notices.size(), 2u);
    t2.setValueForKey(toVariant(&s1), "scene"); // "scene" of the graphic depends on "track.scene"
    ASSERT_EQ(dependent.notices.size(), 2u);
    EXPECT_EQ(objectFromVariant(dependent.notices[1].change.oldValue), &s2);
    EXPECT_EQ(objectFromVariant(dependent.notices[1].change.newValue), &s1);
}

TEST_F(KeyValue, SetMutationsReportOnlyTheObjectsThatJoinOrLeave)
{
    // Registered again in every test that reads "tracks", so each of them can run on its own.
    Object::registerAccessor(&Scene::staticMetaObject, "tracks", [](const Object *o) { return QVariant(static_cast<const Scene *>(o)->myTracks); });
    Scene scene;
    Track a, b, c;
    scene.addTracks({toVariant(&a)});
    Recorder r;
    // No options are passed, yet the checks below read both new and old values, so the default
    // must include both.
    scene.addObserver(&r, "tracks");
    scene.addObserver(&r, "tracks.@count");
    // a is already in the set, so the insertion names b and c. The count is not a set, so its
    // notice is a plain setting, from 1 to 3.
    scene.addTracks({toVariant(&a), toVariant(&b), toVariant(&c)});
    ASSERT_EQ(r.notices.size(), 2u);
    EXPECT_EQ(r.notices[0].change.kind, KeyValueChangeKind::Insertion);
    EXPECT_EQ(r.notices[0].change.newValue.toList(), QVariantList({toVariant(&b), toVariant(&c)}));
    EXPECT_EQ(r.notices[1].keyPath, "tracks.@count");
    EXPECT_EQ(r.notices[1].change.kind, KeyValueChangeKind::Setting);
    EXPECT_EQ(r.notices[1].change.newValue.toLongLong(), 3);
    r.notices.clear();
    scene.removeTracks({toVariant(&b)});
    ASSERT_EQ(r.notices.size(), 2u);
    EXPECT_EQ(r.notices[0].change.kind, KeyValueChangeKind::Removal);
    EXPECT_EQ(r.notices[0].change.oldValue.toList(), QVariantList({toVariant(&b)}));
}

TEST_F(KeyValue, UnionOperatorsJoinListsAndKeepTheFirstOfEqualObjects)
{
    Track a, b, c;
    a.setValueForKey(1.0, "layer");
    // a and b have equal layers but are different objects: a distinct union of tracks keeps both,
    // while one of layers merges them into a single 1.0.
    b.setValueForKey(1.0, "layer");
    c.setValueForKey(2.0, "layer");
    const QVariant ab = QVariantList{toVariant(&a), toVariant(&b)};
    const QVariant bc = QVariantList{toVariant(&b), toVariant(&c)};
    // b is in two groups, so it shows twice in the plain union and once in the distinct one. The
    // last group lacks "tracks": it adds nothing to a union of arrays but counts as 0 in a union
    // of objects.
    const QVariant groups = QVariantList{QVariantMap{{"tracks", ab}}, QVariantMap{{"tracks", bc}}, QVariantMap{}};
    const QVariantList all{toVariant(&a), toVariant(&b), toVariant(&b), toVariant(&c)};
    const QVariantList distinct{toVariant(&a), toVariant(&b), toVariant(&c)};
    struct Case { const char *path; QVariantList expected; };
    const Case cases[] = {
        {"@unionOfArrays.tracks", all},
        {"@distinctUnionOfArrays.tracks", distinct},
        // Equal values that are different objects stay apart; plain values merge by equality.
        {"@distinctUnionOfArrays.tracks.layer", {1.0, 2.0}},
        {"@unionOfObjects.tracks.@count", {qlonglong(2), qlonglong(2), qlonglong(0)}},
        {"@distinctUnionOfObjects.tracks.@count", {qlonglong(2), qlonglong(0)}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valueForKeyPath(groups, c.path).toList(), c.expected) << c.path;
}

TEST_F(KeyValue, OrderedMutationsReportTheIndexesAndTheObjectsAtThem)
{
    Object::registerAccessor(&Scene::staticMetaObject, "tracks", [](const Object *o) { return QVariant(static_cast<const Scene *>(o)->myTracks); });
    Scene scene;
    Track a, b, c;
    scene.myTracks = {toVariant(&a), toVariant(&c)};
    Recorder r;
    scene.addObserver(&r, "tracks", kObserveNew | kObserveOld);
    // For an insertion the index is the place the object has afterwards: b ends up at 1, between a
    // and c.
    scene.willChangeValuesAtIndexes(KeyValueChangeKind::Insertion, {1}, "tracks");
    scene.myTracks.insert(1, toVariant(&b));
    scene.didChangeValuesAtIndexes(KeyValueChangeKind::Insertion, {1}, "tracks");
    // For a removal the index is the place before the change. a is still at 0 here; once removeAt
    // has run, index 0 holds b.
    scene.willChangeValuesAtIndexes(KeyValueChangeKind::Removal, {0}, "tracks");
    scene.myTracks.removeAt(0);
    scene.didChangeValuesAtIndexes(KeyValueChangeKind::Removal, {0}, "tracks");
    ASSERT_EQ(r.notices.size(), 2u);
    EXPECT_EQ(r.notices[0].change.kind, KeyValueChangeKind::Insertion);
    EXPECT_EQ(r.notices[0].change.indexes, QList<int>({1}));
    EXPECT_EQ(r.notices[0].change.newValue.toList(), QVariantList({toVariant(&b)}));
    // The old value was asked for, but an insertion has none to report.
    EXPECT_FALSE(r.notices[0].change.oldValue.isValid());
    EXPECT_EQ(r.notices[1].change.kind, KeyValueChangeKind::Removal);
    EXPECT_EQ(r.notices[1].change.oldValue.toList(), QVariantList({toVariant(&a)}));
}

TEST_F(KeyValue, RemovalDuringANoticeAndObserversThatDieAreSafe)
{
    Track t;
    Recorder first, second;
    // Both observations end while the notice is being delivered, one of them still waiting for its
    // turn, so delivery must cope with its list shrinking.
    first.onNotice = [&] { t.removeObserver(&second, "layer"); t.removeObserver(&first, "layer"); };
    t.addObserver(&first, "layer");
    t.addObserver(&second, "layer");
    t.setValueForKey(1.0, "layer");
    EXPECT_EQ(first.notices.size(), 1u);
    EXPECT_TRUE(second.notices.empty()); // removed before its turn
    t.setValueForKey(2.0, "layer");
    EXPECT_EQ(first.notices.size(), 1u);

    {
        // Goes out of scope without removeObserver; its destruction alone has to end the
        // observation.
        Recorder shortLived;
        t.addObserver(&shortLived, "layer");
    } // ends its observation
    t.setValueForKey(3.0, "layer");

    Recorder watcher;
    {
        // Locals are destroyed in reverse order, so t2 goes before g, while g.myTrack still holds
        // its address. Destruction is not a change, so the watcher hears nothing.
        Graphic g;
        Track t2;
        g.myTrack = &t2;
        g.addObserver(&watcher, "track.layer");
    } // the observed objects go first; the observer outlives them safely
    EXPECT_TRUE(watcher.notices.empty());
}

#include "KeyValueTest.moc"
