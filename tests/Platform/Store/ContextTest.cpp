/*
 * Exercises a managed object context through its whole working cycle: inserting, editing,
 * relating, fetching, undoing, saving, rolling back and resetting objects. Most tests share a
 * fixture that owns a store stack, a reference to its context and an undo manager that stays
 * unconnected until a test hands it over. Changes gather in the context and are announced when
 * processPendingChanges runs or the event loop's turn ends, so the tests that count notices choose
 * those moments with care. The lifecycle hook test builds its own stacks on an SQLite file,
 * because it has to close the store and open it again.
 */
#include "StoreTestSupport.h"

#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "support/RunLoopTurn.h"

using namespace tq;

namespace {

// GoogleTest builds a new fixture for each test, so no objects or undo steps carry over. The
// context reference is bound from the stack while the members are initialised, so the stack must
// stay declared above it.
struct ContextTest : ::testing::Test {
    test::Stack stack{kXMLStoreType, QString()};
    ManagedObjectContext &context = *stack.context;
    UndoManager undo;

    // Undo steps are explicit groups here, so that each can be undone alone.
    void useUndo()
    {
        // With grouping by event, everything a test does without returning to the event loop would
        // fall into one group, and a single undo would take it all back.
        undo.setGroupsByEvent(false);
        // Until this call the context does not know the manager, so objects that a test inserts
        // and saves beforehand leave no undo step in it.
        context.setUndoManager(&undo);
    }
    // One undo step around `change`.
    template <typename F>
    void step(F change)
    {
        undo.beginUndoGrouping();
        change();
        undo.endUndoGrouping();
    }
    // The name is set without checking the new object for null, so pass one only for entities that
    // can be inserted. Tests of refused entities call insertNewObject directly.
    ManagedObject *insert(const char *entity, const char *name = nullptr)
    {
        ManagedObject *o = context.insertNewObject(entity);
        if (name)
            o->setValueForKey(QString::fromUtf8(name), "name");
        return o;
    }
    // Keeps the order and the duplicates of the objects, so a comparison checks the order of a
    // fetch too. An object without a name gives an empty string.
    QStringList names(const std::vector<ManagedObject *> &objects)
    {
        QStringList list;
        for (ManagedObject *o : objects)
            list << o->valueForKey("name").toString();
        return list;
    }
};

} // namespace

TEST_F(ContextTest, InsertGivesDefaultsAndRefusesWhatCannotBe)
{
    ManagedObject *value = insert("TimedValue");
    ASSERT_TRUE(value);
    // Nothing has set this value, so 0.5 can only come from the model. An attribute without a
    // default, such as stringValue below, reads as an invalid variant.
    EXPECT_FLOAT_EQ(value->valueForKey("smoothness").toFloat(), 0.5f);
    EXPECT_FALSE(value->valueForKey("stringValue").isValid());
    EXPECT_TRUE(value->isInserted());
    // The object has an ID before any save, so it can be looked up by ID while it exists only in
    // memory.
    EXPECT_FALSE(value->objectID().isNull());
    EXPECT_EQ(context.insertNewObject("Graphic"), nullptr);     // abstract
    EXPECT_EQ(context.insertNewObject("NoSuchThing"), nullptr);
    // A value of the wrong type is refused, the old one stays.
    value->setValueForKey(QStringLiteral("soft"), "smoothness");
    EXPECT_FLOAT_EQ(value->valueForKey("smoothness").toFloat(), 0.5f);
    // An unknown key throws, unlike an unknown entity, which gives null, and a value of the wrong
    // type, which leaves the old one in place.
    EXPECT_THROW(value->valueForKey("noSuchKey"), std::exception);
}

TEST_F(ContextTest, InversesAreKeptOnBothSidesWithSetMutationNotices)
{
    ManagedObject *track = insert("GraphicsTrack", "T1");
    ManagedObject *other = insert("GraphicsTrack", "T2");
    ManagedObject *image = insert("Image", "I");
    std::vector<std::pair<QString, KeyValueChangeKind>> heard;
    // Skipping the prior notices keeps a change from being counted twice when it is announced both
    // before and after it happens. One observer serves both tracks, so the list shows the order of
    // events across them.
    FunctionObserver observer([&](const QString &keyPath, Object *, const KeyValueChange &change) {
        if (!change.isPrior)
            heard.emplace_back(keyPath, change.kind);
    });
    track->addObserver(&observer, "graphics");
    other->addObserver(&observer, "graphics");

    track->addObjectForKey(image, "graphics");
    EXPECT_EQ(image->objectForKey("track"), track);
    // Only the image's side is written. The context itself has to take the image out of the first
    // track's set and put it into the second's.
    image->setValueForKey(toVariant(other), "track");
    EXPECT_TRUE(track->objectsForKey("graphics").empty());
    ASSERT_EQ(other->objectsForKey("graphics").size(), 1u);
    EXPECT_EQ(other->valueForKey("graphics").toList().value(0), toVariant(image));
    // The first insertion is the add to T1. The move then gives a removal from T1 followed by an
    // insertion into T2. The key path is the same for both tracks, so the checks above are what
    // tell which track holds the image.
    const decltype(heard) expected{{"graphics", KeyValueChangeKind::Insertion},
                                   {"graphics", KeyValueChangeKind::Removal},
                                   {"graphics", KeyValueChangeKind::Insertion}};
    EXPECT_EQ(heard, expected);
    // The observer is a local variable, while the tracks live on in the fixture's context, so it
    // has to be taken off before the test body ends.
    track->removeObserver(&observer, "graphics");
    other->removeObserver(&observer, "graphics");

    // One-to-one: a mixer given to another scene leaves the first.
    ManagedObject *scene1 = insert("Scene"), *scene2 = insert("Scene"), *mixer = insert("AudioMixer");
    scene1->setValueForKey(toVariant(mixer), "audioMixer");
    scene2->setValueForKey(toVariant(mixer), "audioMixer");
    EXPECT_EQ(scene1->objectForKey("audioMixer"), nullptr);
    EXPECT_EQ(mixer->objectForKey("scene"), scene2);
    // Objects of the wrong entity are refused.
    image->setValueForKey(toVariant(scene1), "track");
    EXPECT_EQ(image->objectForKey("track"), other);
}

TEST_F(ContextTest, FetchesArePolymorphicSeeInsertsAndHideDeletes)
{
    ManagedObject *track = insert("GraphicsTrack", "Track");
    insert("Image", "Picture");
    insert("Text", "Title");
    ManagedObject *filter = insert("ImageFilter", "Blur");
    // This is no subentity of Graphic, so it must not show up among the names below.
    insert("GraphicAttribute");
    // Nothing has been saved, so these results come from the pending inserts. They arrive in the
    // order of insertion although four entities are mixed.
    EXPECT_EQ(names(stack.fetch("Graphic")), (QStringList{"Track", "Picture", "Title", "Blur"}));
    EXPECT_EQ(names(stack.fetch("Graphic", Predicate::withFormat("name LIKE %@", QStringLiteral("T*")))), (QStringList{"Track", "Title"}));
    FetchRequest sorted("Graphic");
    sorted.sortDescriptors = {{"name", true}};
    // The limit applies after the sort. The sorted names are Blur, Picture, Title and Track, of
    // which the first two stay. Cutting first would leave Track and Picture.
    sorted.fetchLimit = 2;
    EXPECT_EQ(names(context.executeFetchRequest(sorted)), (QStringList{"Blur", "Picture"}));
    FetchRequest exact("Graphic");
    // Graphic is abstract, so no object has exactly this entity and the result is empty without
    // being a failure.
    exact.includesSubentities = false;
    EXPECT_TRUE(context.executeFetchRequest(exact).empty());
    context.deleteObject(filter);
    EXPECT_EQ(stack.fetch("Graphic").size(), 3u);
    EXPECT_EQ(context.objectWithID(filter->objectID()), nullptr);
    EXPECT_EQ(context.objectWithID(track->objectID()), track);
    EXPECT_EQ(context.objectForURI(track->objectID().uriRepresentation()), track);
    EXPECT_EQ(context.objectForURI(QUrl("x-scenira-object://00000000-0000-0000-0000-000000000001/GraphicsTrack/p1")), nullptr);
    Error error;
    EXPECT_TRUE(context.executeFetchRequest(FetchRequest("Nothing"), &error).empty());
    // An unknown entity gives an empty list as well, so only the error tells this failure from a
    // fetch that found nothing.
    EXPECT_FALSE(error.isNull());
}

TEST_F(ContextTest, UndoAndRedoOfInsertsEditsAndDeletes)
{
    useUndo();
    // Declared outside the steps, because the later checks compare these same pointers: undo and
    // redo must bring back the same objects, not new ones with equal values.
    ManagedObject *track = nullptr, *image = nullptr;
    step([&] {
        track = insert("GraphicsTrack", "T");
        image = insert("Image", "I");
        track->addObjectForKey(image, "graphics");
    });
    step([&] { image->setValueForKey(3.5, "startTime"); });
    step([&] { context.deleteObject(image); });
    EXPECT_TRUE(image->isDeleted());
    EXPECT_TRUE(track->objectsForKey("graphics").empty());

    undo.undo();   // the delete: the same object comes back with its track
    EXPECT_FALSE(image->isDeleted());
    EXPECT_EQ(image->objectForKey("track"), track);
    EXPECT_EQ(track->objectsForKey("graphics"), std::vector<ManagedObject *>{image});
    EXPECT_EQ(stack.fetch("Image"), std::vector<ManagedObject *>{image});

    undo.undo();   // the edit
    EXPECT_EQ(image->valueForKey("startTime").toDouble(), 0.0);
    undo.redo();
    EXPECT_EQ(image->valueForKey("startTime").toDouble(), 3.5);
    undo.undo();
    undo.undo();   // the inserts
    EXPECT_TRUE(stack.fetch("Graphic").empty());
    // The objects were never saved, so once their insertion is undone nothing is left to write and
    // the context counts as unchanged.
    EXPECT_FALSE(context.hasChanges());
    undo.redo();
    EXPECT_EQ(stack.fetch("Graphic").size(), 2u);
    EXPECT_EQ(image->objectForKey("track"), track);
    // The inserts are already back, so these two calls redo the edit and then the delete, which
    // leaves nothing more to redo.
    undo.redo();
    undo.redo();
    EXPECT_TRUE(image->isDeleted());
    EXPECT_FALSE(undo.canRedo());
}

// What an import or a paste made: the objects inserted while the log lives that are still
// there, in number order, also for a log inside another; those from before stay out.
TEST_F(ContextTest, AnInsertionLogHoldsWhatWasInsertedInItsTimeAndStays)
{
    insert("GraphicsTrack", "before");
    std::vector<ManagedObject *> outer, inner;
    {
        const ManagedObjectContext::InsertionLog outerLog(&context);
        insert("Image", "a");
        // Inserted while only the outer log is open and deleted while the inner one is. The outer
        // log must still drop it, and the inner one must not list it.
        ManagedObject *dropped = insert("Image", "dropped");
        {
            const ManagedObjectContext::InsertionLog innerLog(&context);
            insert("Text", "b");
            context.deleteObject(dropped);
            inner = innerLog.objects();
        }
        insert("Image", "c");
        // The objects are read while their log still lives. The outer list includes b, which was
        // inserted while the inner log was open too.
        outer = outerLog.objects();
    }
    EXPECT_EQ(names(inner), QStringList({"b"}));
    EXPECT_EQ(names(outer), QStringList({"a", "b", "c"}));
}

TEST_F(ContextTest, TransientChangesAreUndoableAndCounted)
{
    ManagedObject *scene = insert("Scene");
    // Saving first makes the scene a stored object, so the changed and updated states checked
    // below can come only from the edit of the colour.
    ASSERT_TRUE(context.save());
    EXPECT_FALSE(context.hasChanges());
    useUndo();
    step([&] { scene->setValueForKey(QStringLiteral("red"), "backgroundColor"); });
    EXPECT_TRUE(context.hasChanges());
    EXPECT_TRUE(scene->isUpdated());
    undo.undo();
    EXPECT_FALSE(scene->valueForKey("backgroundColor").isValid());
}

TEST_F(ContextTest, ObjectsDidChangeReportsEachKindOnce)
{
    std::vector<ObjectsDidChange> heard;
    context.addChangeListener([&](const ObjectsDidChange &c) { heard.push_back(c); });
    int posted = 0;
    const ObserverId id = NotificationCenter::defaultCenter().addObserver(kObjectsDidChangeNotification, &context,
                                                                          [&](const Notification &) { ++posted; });
    ManagedObject *a = insert("Text", "a");
    ManagedObject *gone = insert("Text", "gone");
    context.deleteObject(gone);   // inserted and deleted in one turn: not reported
    context.processPendingChanges();
    // The insert has been announced already, so this save must add no notice. The count of three
    // at the end would show one.
    ASSERT_TRUE(context.save());
    a->setValueForKey(QStringLiteral("b"), "name");
    // Two edits of one object before the changes are processed must give a single entry in the
    // updated list.
    a->setValueForKey(QStringLiteral("c"), "name");
    context.processPendingChanges();
    context.deleteObject(a);
    context.processPendingChanges();
    context.processPendingChanges();   // nothing pending: nothing posted
    // The default center outlives this test and the handler refers to a local counter, so the
    // registration must not stay behind.
    NotificationCenter::defaultCenter().removeObserver(id);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].inserted, std::vector<ManagedObject *>{a});
    EXPECT_TRUE(heard[0].deleted.empty());
    EXPECT_EQ(heard[1].updated, std::vector<ManagedObject *>{a});
    EXPECT_EQ(heard[2].deleted, std::vector<ManagedObject *>{a});
    EXPECT_EQ(posted, 3);
}

TEST_F(ContextTest, RollbackAndResetDropUnsavedWork)
{
    ManagedObject *track = insert("GraphicsTrack", "kept");
    ManagedObject *image = insert("Image", "saved");
    track->addObjectForKey(image, "graphics");
    ASSERT_TRUE(context.save());
    useUndo();
    undo.beginUndoGrouping();
    // The ID is kept because reset drops the context's objects. After it, the image is reached
    // through this ID and not through the old pointer.
    const ManagedObjectID imageID = image->objectID();
    image->setValueForKey(QStringLiteral("edited"), "name");
    image->setValueForKey(QVariant(), "track");
    insert("Text", "new");
    context.deleteObject(track);
    undo.endUndoGrouping();
    context.rollback();
    EXPECT_FALSE(context.hasChanges());
    // Rollback clears the undo steps as well, since they describe edits that no longer exist.
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(names(stack.fetch("Graphic")), (QStringList{"kept", "saved"}));
    EXPECT_EQ(image->valueForKey("name").toString(), "saved");
    EXPECT_EQ(image->objectForKey("track"), track);

    context.reset();
    ManagedObject *again = context.objectWithID(imageID);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->valueForKey("name").toString(), "saved");
    EXPECT_EQ(again->objectForKey("track")->valueForKey("name").toString(), "kept");
}

TEST_F(ContextTest, RollbackTellsObserversOnceEveryValueIsBackAndKeepsWhatTheyChange)
{
    // The scene's duration follows the first image's: the sum of both images' durations.
    struct Case {
        // The images are saved with durations 2 and 3, so the observer always arrives at 5 after
        // the rollback. A stored 5 then leaves the scene unchanged, while a stored 99 makes it
        // differ from the file.
        double storedSceneDuration;   // what the file holds
        bool changedAfterRollback;    // the recomputed duration differs from it
    } cases[] = {{5.0, false}, {99.0, true}};
    for (const Case &c : cases) {
        context.reset();
        ManagedObject *scene = insert("Scene");
        ManagedObject *a = insert("Image", "a");
        ManagedObject *b = insert("Image", "b");
        a->setValueForKey(2.0, "duration");
        b->setValueForKey(3.0, "duration");
        scene->setValueForKey(c.storedSceneDuration, "duration");
        ASSERT_TRUE(context.save());
        FunctionObserver follow([&](const QString &, Object *, const KeyValueChange &change) {
            if (!change.isPrior)
                scene->setValueForKey(a->valueForKey("duration").toDouble() + b->valueForKey("duration").toDouble(), "duration");
        });
        // Only the first image is observed. Setting it to 10 makes the scene 10 + 3 = 13, and the
        // later change of the second image to 20 does not update the scene.
        a->addObserver(&follow, "duration");
        a->setValueForKey(10.0, "duration");
        b->setValueForKey(20.0, "duration");
        // The observer runs during the rollback and reads both images. If it were told before the
        // second image was restored, it would compute 2 + 20 = 22. The 5 expected below shows that
        // every value is back first.
        context.rollback();
        a->removeObserver(&follow, "duration");
        EXPECT_EQ(a->valueForKey("duration").toDouble(), 2.0);
        EXPECT_EQ(b->valueForKey("duration").toDouble(), 3.0);
        EXPECT_EQ(scene->valueForKey("duration").toDouble(), 5.0) << c.storedSceneDuration;
        // What the observer writes during the rollback counts as a new edit. With 99 stored the
        // context is left with an unsaved change to 5, and with 5 stored it is clean.
        EXPECT_EQ(context.hasChanges(), c.changedAfterRollback) << c.storedSceneDuration;
        EXPECT_EQ(scene->isUpdated(), c.changedAfterRollback) << c.storedSceneDuration;
        // Memory and store agree once saved.
        const ManagedObjectID sceneID = scene->objectID();
        ASSERT_TRUE(context.save());
        // Reset forces the next read to come from the store, so this checks what was written and
        // not what memory still holds.
        context.reset();
        EXPECT_EQ(context.objectWithID(sceneID)->valueForKey("duration").toDouble(), 5.0) << c.storedSceneDuration;
    }
}

TEST_F(ContextTest, RollbackAnnouncesWhatItChanged)
{
    ManagedObject *track = insert("GraphicsTrack", "track");
    ManagedObject *kept = insert("Image", "kept");
    ManagedObject *gone = insert("Image", "gone");
    track->addObjectForKey(kept, "graphics");
    track->addObjectForKey(gone, "graphics");
    ASSERT_TRUE(context.save());
    kept->setValueForKey(QStringLiteral("renamed"), "name");
    context.deleteObject(gone);
    ManagedObject *fresh = insert("Text", "fresh");
    track->addObjectForKey(fresh, "graphics");
    // Announces the edits before the listener is added, so that the one notice it hears describes
    // the rollback alone.
    context.processPendingChanges();
    std::vector<ObjectsDidChange> heard;
    context.addChangeListener([&](const ObjectsDidChange &c) { heard.push_back(c); });
    context.rollback();
    // The restored image returns to its old place after the kept one, and the object added since
    // then is gone from the set.
    EXPECT_EQ(track->objectsForKey("graphics"), (std::vector<ManagedObject *>{kept, gone}));
    context.processPendingChanges();
    ASSERT_EQ(heard.size(), 1u);
    // The notice is told from the rollback's side: a deleted object that returns counts as
    // inserted, and an unsaved insert that vanishes counts as deleted.
    EXPECT_EQ(heard[0].inserted, std::vector<ManagedObject *>{gone});
    EXPECT_EQ(heard[0].deleted, std::vector<ManagedObject *>{fresh});
    EXPECT_NE(std::find(heard[0].updated.begin(), heard[0].updated.end(), kept), heard[0].updated.end());
    // No attribute of the track was edited. It is listed because its set of graphics changed.
    EXPECT_NE(std::find(heard[0].updated.begin(), heard[0].updated.end(), track), heard[0].updated.end());
}

TEST_F(ContextTest, TheDocumentModelsFetchesFindWhatTheySay)
{
    // The counts in the table rest on these objects. There are three graphics, and only the image
    // has a track. The clip is the only graphic that a timed value refers to, and one of the three
    // media records has data. An object added here can change several counts at once.
    ManagedObject *track = insert("GraphicsTrack", "Track 1");
    ManagedObject *image = insert("Image", "Photo");
    ManagedObject *clip = insert("MovieClip", "Photo copy");
    track->addObjectForKey(image, "graphics");
    ManagedObject *kept = insert("ImageMediaData");
    kept->setValueForKey(QStringLiteral("file:///a.png"), "urlString");
    kept->setValueForKey(QByteArray("bytes"), "data");
    image->setValueForKey(toVariant(kept), "mediaData");
    ManagedObject *unused = insert("ImageMediaData");
    unused->setValueForKey(QStringLiteral("file:///b.png"), "urlString");
    ManagedObject *movie = insert("MovieMediaData");
    movie->setValueForKey(QStringLiteral("file:///m*.mov"), "urlString");
    clip->setValueForKey(toVariant(movie), "mediaData");
    ManagedObject *attribute = insert("GraphicAttribute");
    attribute->setValueForKey(10, "type");
    image->addObjectForKey(attribute, "graphicAttributes");
    insert("GraphicAttribute");   // held by no graphic
    ManagedObject *keyframe = context.insertNewObject("TimedValue");
    attribute->addObjectForKey(keyframe, "timedValues");
    keyframe->setValueForKey(toVariant(clip), "graphicValue");
    context.insertNewObject("TimedValue");   // held by no attribute

    struct Case {
        const char *entity;
        const char *format;
        QVariantList arguments;
        // Two examples: the count of timed values is zero for the track and the image but not for
        // the clip, which gives 2. The test on the attribute's type finds only the keyframe, whose
        // attribute has type 10, because the other timed value has no attribute to follow.
        size_t count;
    } cases[] = {
        {"Graphic", "name == %@", {QStringLiteral("Photo")}, 1},
        {"Graphic", "name LIKE %@", {QStringLiteral("Photo*")}, 2},
        {"Graphic", "timedValuesThatHaveMeAsGraphicValue.@count == 0", {}, 2},
        {"GraphicAttribute", "graphic == nil", {}, 1},
        {"TimedValue", "graphicAttribute == nil", {}, 1},
        {"TimedValue", "graphicAttribute.type == %d || graphicAttribute.type == %d", {10, 1}, 1},
        {"MediaData", "data != nil AND urlString != nil", {}, 1},
        {"MediaData", "data == nil AND urlString != nil", {}, 2},
        {"ImageMediaData", "urlString == %@", {QStringLiteral("file:///b.png")}, 1},
        {"ImageMediaData", "imagesThatReferenceMe.@count == 0", {}, 1},
        {"MovieMediaData", "urlString LIKE %@", {QStringLiteral("file:///m*.mov")}, 1},
        {"MovieMediaData", "movieClipsThatReferenceMe.@count == 0", {}, 0},
        {"Graphic", "track.name CONTAINS[cd] %@", {QStringLiteral("TRACK")}, 1},
        {"Graphic", "NOT (name == %@) AND name != nil", {QStringLiteral("Photo")}, 2},
    };
    for (const Case &c : cases) {
        Error error;
        const Predicate p = Predicate::parse(QString::fromUtf8(c.format), c.arguments, &error);
        // Parsing is checked apart from fetching, so a format that does not parse stops the test
        // here and is not mistaken for a wrong count.
        ASSERT_FALSE(p.isNull()) << c.format;
        EXPECT_EQ(stack.fetch(c.entity, p).size(), c.count) << c.entity << " " << c.format;
    }
}

namespace {

// Records the lifecycle hooks of its objects.
struct Hooked : ManagedObject {
    // Shared by all instances, because the hooks of several objects go into one sequence that is
    // read after the objects are gone. The test clears it between its two phases.
    static inline QStringList calls;
    void note(const char *hook) { calls << QStringLiteral("%1 %2").arg(QLatin1String(hook), valueForKey("name").toString()); }
    // Logged without a name, since the hook runs inside the insertion, before the caller has set
    // one.
    void awakeFromInsert() override { calls << QStringLiteral("awakeFromInsert"); }
    void awakeFromFetch() override { note("awakeFromFetch"); }
    void willSave() override { note("willSave"); }
    void prepareForDeletion() override { note("prepareForDeletion"); }
    void willTurnIntoFault() override { note("willTurnIntoFault"); }
    // Does not read the name, because the object's values have been given up by now. The hook
    // before it is the last that can still use them.
    void didTurnIntoFault() override { calls << QStringLiteral("didTurnIntoFault"); }
};

} // namespace

TEST(ManagedObjectHooks, RunAtInsertFetchSaveDeleteAndFault)
{
    // The factory is registered for the class name and not for one context, so both stacks below
    // create Hooked objects for this entity.
    ManagedObject::registerClass("TQChapterMarker", [] { return new Hooked; });
    QTemporaryDir dir;
    const QString path = dir.filePath("hooks.scenira");
    {
        test::Stack s(kSQLiteStoreType, path);
        ManagedObject *marker = s.context->insertNewObject("ChapterMarker");
        marker->setValueForKey(QStringLiteral("A"), "name");
        ASSERT_TRUE(s.context->save());
        s.context->deleteObject(marker);
        ASSERT_TRUE(s.context->save());
        s.context->insertNewObject("ChapterMarker")->setValueForKey(QStringLiteral("B"), "name");
        ASSERT_TRUE(s.context->save());
    }
    // Marker A runs from its insertion to the save that carries out its deletion, and that save
    // calls willSave on it once more. Marker B is still alive when the block ends, so closing the
    // stack turns it into a fault.
    EXPECT_EQ(Hooked::calls, (QStringList{"awakeFromInsert", "willSave A", "prepareForDeletion A", "willSave A", "awakeFromInsert",
                                          "willSave B", "willTurnIntoFault B", "didTurnIntoFault"}));
    Hooked::calls.clear();
    {
        test::Stack s(kSQLiteStoreType, path);
        EXPECT_EQ(s.fetch("ChapterMarker").size(), 1u);
        // Makes the object a fault, so the next fetch has to wake it a second time. Leaving the
        // block then adds the last pair of fault hooks.
        s.context->reset();
        EXPECT_TRUE(s.fetch("ChapterMarker").size() == 1u);
    }
    EXPECT_EQ(Hooked::calls, (QStringList{"awakeFromFetch B", "willTurnIntoFault B", "didTurnIntoFault", "awakeFromFetch B",
                                          "willTurnIntoFault B", "didTurnIntoFault"}));
    // The registration would outlast this test, so the factory for Hooked is replaced with an
    // empty one.
    ManagedObject::registerClass("TQChapterMarker", {});
}

// Observers hear of every change when its turn of the event loop ends, an undo's included,
// without the editor processing the changes itself.
TEST_F(ContextTest, ChangesAreAnnouncedWhenTheirTurnEnds)
{
    // Leaves grouping by event on, unlike useUndo. The insert and the delete happen in different
    // turns, so the single undo below takes back only the delete.
    context.setUndoManager(&undo);
    int notices = 0;
    QStringList inserted;
    const ObserverId id = NotificationCenter::defaultCenter().addObserver(kObjectsDidChangeNotification, &context, [&](const Notification &n) {
        ++notices;
        // The names are read while the notice is being delivered, when the inserted objects are
        // certain to be there.
        for (const QVariant &v : n.userInfo.value(kInsertedObjectsKey).toList())
            inserted << objectFromVariant(v)->valueForKey("name").toString();
    });
    constexpr double kNoticeTurnLingerSeconds = 0.03;
    const auto endTurn = [] { test::endRunLoopTurn(kNoticeTurnLingerSeconds); };
    ManagedObject *track = insert("GraphicsTrack", "T");
    EXPECT_EQ(notices, 0) << "not before the turn ends";
    endTurn();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(inserted, QStringList{"T"});
    context.deleteObject(track);
    endTurn();
    ASSERT_EQ(notices, 2);
    // Emptied so that the T expected at the end can come only from the undo, not from the first
    // insertion.
    inserted.clear();
    undo.undo();
    endTurn();
    EXPECT_EQ(notices, 3);
    EXPECT_EQ(inserted, QStringList{"T"}) << "the undone delete brings it back";
    NotificationCenter::defaultCenter().removeObserver(id);
}
