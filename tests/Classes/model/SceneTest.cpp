/*
 * Tests of a scene object and the tracks, graphics and movie clips around it. Each test builds one
 * or more Documents, each of which stacks an object context on a coordinator on a store, and
 * inserts its objects through that context. The persistence tests save from a Document in an inner
 * scope, let it be destroyed, then open the same path with a second one, so what they read has
 * gone through the store. Most other tests change the scene through its setters or keyed values
 * and compare the state it reports. Observers are local objects or capture locals, so they are
 * unregistered before the test returns.
 */
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Media/TestMedia.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// Members are built in declaration order and destroyed in reverse. The error therefore exists
// before the constructor body passes its address, and the context goes away before the coordinator
// it was made from.
struct Document {
    explicit Document(const QString &type = kXMLStoreType, const QString &path = {})
        : coordinator(std::make_shared<PersistentStoreCoordinator>(TQDocumentModel()))
    {
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // cannot do that. A store that fails to open is reported with its error text, and
        // construction goes on.
        EXPECT_TRUE(coordinator->addPersistentStore(type, path, &error)) << error.localizedDescription().toStdString();
        context = std::make_unique<ManagedObjectContext>(coordinator);
    }
    TQScene *newScene() { return qobject_cast<TQScene *>(context->insertNewObject("Scene")); }
    // Null unless the store holds exactly one scene, so a missing or duplicated scene stops the
    // callers at their ASSERT before they use the pointer.
    TQScene *fetchScene()
    {
        auto scenes = context->executeFetchRequest(FetchRequest("Scene"));
        return scenes.size() == 1 ? qobject_cast<TQScene *>(scenes[0]) : nullptr;
    }
    // The track is inserted into the context but belongs to no scene yet. Tests attach it
    // themselves, either by key or by sorted index.
    ManagedObject *track(float layer)
    {
        ManagedObject *t = context->insertNewObject("GraphicsTrack");
        t->setValueForKey(layer, "layer");
        return t;
    }
    Error error;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
};

// Reads the layers in the order given and does not sort, so the result shows the order the scene
// reported.
std::vector<float> layers(const std::vector<ManagedObject *> &tracks)
{
    std::vector<float> result;
    for (ManagedObject *t : tracks)
        result.push_back(t->valueForKey("layer").toFloat());
    return result;
}

} // namespace

TEST(Scene, NewSceneOwnsAMixerAndAClearBackground)
{
    Document doc;
    TQScene *scene = doc.newScene();
    ASSERT_TRUE(scene);
    // The mixer is made on insertion, as nothing here creates one. The checks follow the
    // relationship both ways, from scene to mixer and back.
    ManagedObject *mixer = scene->objectForKey("audioMixer");
    ASSERT_TRUE(mixer);
    EXPECT_EQ(mixer->entity()->name(), "AudioMixer");
    EXPECT_EQ(mixer->objectForKey("scene"), scene);
    EXPECT_EQ(scene->backgroundColor().value<Color>(), Color(0, 0, 0, 0));
    EXPECT_EQ(scene->time(), 0.0);
    EXPECT_EQ(scene->valueForKey("width").toFloat(), 1280.0f);
}

TEST(Scene, UnsetValuesReadTheirDefaultsAfterFetching)
{
    // Both store types must give the same answers, each in a fresh directory so that the shared
    // file name does not collide.
    for (const QString &type : {kSQLiteStoreType, kXMLStoreType}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("doc");
        {
            Document doc(type, path);
            TQScene *scene = doc.newScene();
            // Blanks what insertion filled in, so the numbers read back later can only be defaults
            // and not values saved earlier.
            for (const char *key : {"width", "height", "duration", "framesPerSecond"})
                scene->setPrimitiveValueForKey(QVariant(), key);
            scene->setPrimitiveValueForKey(QVariant(), "backgroundColor");
            ASSERT_TRUE(doc.context->save());
        }
        Document doc(type, path);
        TQScene *scene = doc.fetchScene();
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->width(), 1280.0f);
        EXPECT_EQ(scene->height(), 720.0f);
        EXPECT_EQ(scene->duration(), 0.0);
        EXPECT_EQ(scene->framesPerSecond(), 0.0);
        EXPECT_FALSE(scene->backgroundColor().isValid());   // no colour data: no colour
        EXPECT_EQ(scene->time(), 0.0);
    }
}

TEST(Scene, BackgroundColourTravelsThroughTheStore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.scenira");
    {
        Document doc(kSQLiteStoreType, path);
        TQScene *scene = doc.newScene();
        scene->setWidth(1920);
        scene->setBackgroundColor(QVariant::fromValue(Color(0.25f, 0.5f, 0.75f, 1)));
        ASSERT_TRUE(doc.context->save());
    }
    Document doc(kSQLiteStoreType, path);
    TQScene *scene = doc.fetchScene();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->backgroundColor().value<Color>(), Color(0.25f, 0.5f, 0.75f, 1));
    EXPECT_EQ(scene->width(), 1920.0f);
    EXPECT_FALSE(doc.context->hasChanges());   // reading the colour back is no change
    // Bytes that cannot be decoded give an empty result rather than some colour.
    EXPECT_FALSE(tqColorFromArchivedData(QByteArray("not an archive")));
}

// The change is measured between the requested time and the current one, before the request is
// bounded. With the time at 10, a request for 12 is 2 away and posts even though the time stays
// 10, while 10.005 is only 0.005 away and is ignored. NaN leaves both the time and the count
// alone.
TEST(Scene, TimeMovesBeyondTheToleranceAndStopsAtTheDuration)
{
    Document doc;
    TQScene *scene = doc.newScene();
    scene->setDuration(10);
    int posted = 0;
    // The centre is shared and outlives this test, and the block writes to a local counter, so the
    // observer has to be removed before the function ends.
    const ObserverId id = NotificationCenter::defaultCenter().addObserver(kTQSceneTimeDidChangeNotification, scene,
                                                                          [&](const Notification &) { ++posted; });
    struct Step {
        double request, time;
        int posted;
    } steps[] = {
        {12, 10, 1},       // bounded by the duration
        {12, 10, 2},       // measured from the requested time: posts again
        {10.005, 10, 2},   // within the tolerance: nothing
        {9.989, 9.989, 3}, // 0.011 away
        {-3, -3, 4},       // no lower bound
        {std::nan(""), -3, 4},
    };
    // The steps build on each other: each starts from the time the one before left, and the
    // expected count is a running total. Reordering them changes the expectations.
    for (const Step &s : steps) {
        scene->setTime(s.request);
        EXPECT_DOUBLE_EQ(scene->time(), s.time) << s.request;
        EXPECT_EQ(posted, s.posted) << s.request;
    }
    NotificationCenter::defaultCenter().removeObserver(id);

    scene->setDuration(10.005);   // below the tolerance
    EXPECT_EQ(scene->duration(), 10.0);
    scene->setDuration(10.02);
    EXPECT_EQ(scene->duration(), 10.02);
}

TEST(Scene, DurationFollowsTheGraphicsOnTracks)
{
    Document doc;
    TQScene *scene = doc.newScene();
    ManagedObject *track = doc.track(0);
    scene->insertObjectInSortedGraphicTracksAtIndex(track, 0);
    for (auto [start, length] : {std::pair{1.0, 4.0}, std::pair{2.0, 7.5}}) {
        ManagedObject *image = doc.context->insertNewObject("Image");
        image->setValueForKey(start, "startTime");
        image->setValueForKey(length, "duration");
        track->addObjectForKey(image, "graphics");
    }
    // The graphics end at 1 + 4 = 5 and 2 + 7.5 = 9.5, and the later end wins. Neither the longest
    // length, 7.5, nor the sum of lengths, 11.5, would pass.
    scene->updateDuration();
    EXPECT_DOUBLE_EQ(scene->duration(), 9.5);
}

// A track whose layer already fits its place keeps it. Otherwise it gets one less than the first
// layer, one more than the last, or the mean of its neighbours. When no float lies between the
// neighbours, the existing tracks are renumbered 0, 1, 2 and so on first: for {3, 3, 3} and index
// 2 they become 0, 1, 2 and the new track gets 1.5.
TEST(Scene, TracksArePlacedByLayerAndRenumberedWhenLayersRunOut)
{
    struct Case {
        const char *what;
        std::vector<float> existing;
        float own;
        int index;
        std::vector<float> expected;   // layers in sorted order afterwards
        int at;                        // where the new track ends up
    } cases[] = {
        {"empty scene keeps the layer", {}, 7, 0, {7}, 0},
        {"in front of layer 2, from 2", {2}, 2, 0, {1, 2}, 0},
        {"in front of layer 2, from 5", {2}, 5, 0, {1, 2}, 0},
        {"in front of layer 2, already below", {2}, 0.5f, 0, {0.5f, 2}, 0},
        {"behind the last", {1, 2}, 0, 2, {1, 2, 3}, 2},
        {"between, at the mean", {1, 2}, 9, 1, {1, 1.5f, 2}, 1},
        {"between, already between", {1, 2}, 1.25f, 1, {1, 1.25f, 2}, 1},
        {"between adjacent floats", {1, std::nextafter(1.0f, 2.0f)}, 0, 1, {0, 0.5f, 1}, 1},
        {"between equal layers", {3, 3, 3}, 0, 2, {0, 1, 1.5f, 2}, 2},
    };
    for (const Case &c : cases) {
        Document doc;
        TQScene *scene = doc.newScene();
        std::vector<ManagedObject *> before;
        for (float layer : c.existing) {
            ManagedObject *t = doc.track(layer);
            scene->addObjectForKey(t, "graphicTracks");
            before.push_back(t);
        }
        // Taken from the scene and not from the table, because tracks with equal layers have no
        // order that their layers alone could predict.
        const std::vector<ManagedObject *> order = scene->sortedGraphicTracks();
        ManagedObject *added = doc.track(c.own);
        scene->insertObjectInSortedGraphicTracksAtIndex(added, c.index);
        const std::vector<ManagedObject *> sorted = scene->sortedGraphicTracks();
        EXPECT_EQ(layers(sorted), c.expected) << c.what;
        // Must stop the test on failure, since the lines below index and erase at the expected
        // position.
        ASSERT_EQ(sorted.size(), order.size() + 1) << c.what;
        EXPECT_EQ(sorted[size_t(c.at)], added) << c.what;
        std::vector<ManagedObject *> others = sorted;
        others.erase(others.begin() + c.at);
        EXPECT_EQ(others, order) << c.what << ": the other tracks keep their order";
    }
    // Halving the same gap again and again stays ordered.
    Document doc;
    TQScene *scene = doc.newScene();
    scene->insertObjectInSortedGraphicTracksAtIndex(doc.track(0), 0);
    scene->insertObjectInSortedGraphicTracksAtIndex(doc.track(1), 1);
    // Index 1 is between the track at 0 and the one added just before, so the layers run 0.5, 0.25
    // and on down by halves.
    for (int i = 0; i < 60; ++i)
        scene->insertObjectInSortedGraphicTracksAtIndex(doc.track(0), 1);
    const std::vector<float> l = layers(scene->sortedGraphicTracks());
    // With greater_equal the search finds a pair that falls or is equal, so finding nothing means
    // the layers rise strictly.
    EXPECT_TRUE(std::adjacent_find(l.begin(), l.end(), std::greater_equal<float>()) == l.end());
    scene->removeObjectFromSortedGraphicTracksAtIndex(0);
    // Two tracks plus sixty, less the one removed.
    EXPECT_EQ(scene->sortedGraphicTracks().size(), 61u);
    scene->removeObjectFromSortedGraphicTracksAtIndex(99);   // out of range: nothing
    EXPECT_EQ(scene->sortedGraphicTracks().size(), 61u);
}

TEST(Scene, ObserversOfSortedTracksHearTrackChangesAndUndoRestoresLayers)
{
    Document doc;
    UndoManager undo;
    // Groups are opened and closed by hand, so that what one undo takes back is decided here and
    // not by passes of the run loop.
    undo.setGroupsByEvent(false);
    TQScene *scene = doc.newScene();
    scene->insertObjectInSortedGraphicTracksAtIndex(doc.track(1), 0);
    int heard = 0;
    FunctionObserver observer([&](const QString &, Object *, const KeyValueChange &change) {
        if (!change.isPrior)
            ++heard;
    });
    scene->addObserver(&observer, "sortedGraphicTracks");
    // Attached only after the first track is in place, which keeps that setup out of the undo
    // history.
    doc.context->setUndoManager(&undo);
    // Creating the track gets its own group. The single undo below then takes back only the
    // placement, and the track is still there to be inspected.
    undo.beginUndoGrouping();
    ManagedObject *track = doc.track(5);
    undo.endUndoGrouping();
    undo.beginUndoGrouping();
    scene->insertObjectInSortedGraphicTracksAtIndex(track, 0);
    undo.endUndoGrouping();
    EXPECT_GE(heard, 1);
    // The track asked for layer 5 but goes in front of layer 1, so it gets 1 - 1 = 0. Undo has to
    // bring back the 5 as well as the missing scene.
    EXPECT_EQ(track->valueForKey("layer").toFloat(), 0.0f);
    undo.undo();
    EXPECT_EQ(scene->sortedGraphicTracks().size(), 1u);
    EXPECT_EQ(track->valueForKey("layer").toFloat(), 5.0f);
    EXPECT_FALSE(track->objectForKey("scene"));
    scene->removeObserver(&observer, "sortedGraphicTracks");
}

TEST(Scene, NameCacheLastsThroughADragAndClearsInTheDefaultMode)
{
    Document doc;
    TQScene *scene = doc.newScene();
    ManagedObject *track = doc.track(0);
    scene->insertObjectInSortedGraphicTracksAtIndex(track, 0);
    track->setValueForKey(QStringLiteral("Track 1"), "name");
    ManagedObject *image = doc.context->insertNewObject("Image");
    image->setValueForKey(QStringLiteral("Image 1"), "name");
    track->addObjectForKey(image, "graphics");
    RunLoop &loop = RunLoop::main();
    {
        RunLoopModeScope drag(RunLoopMode::EventTracking);
        // Held by reference, so the insert below goes into the scene's own cache. No graphic is
        // called "Image 2", which makes that name a marker: it is present while the cache lasts
        // and gone once the names are collected anew.
        QSet<QString> &names = scene->graphicNames();
        EXPECT_EQ(names, QSet<QString>{"Image 1"});   // tracks' own names are not included
        names.insert("Image 2");                      // given out during the drag
        // The condition never holds, so the loop runs until its time limit, here in the tracking
        // mode and below in the default one.
        loop.runUntil([] { return false; }, 0.05);
        EXPECT_TRUE(scene->graphicNames().contains("Image 2"));
    }
    loop.runUntil([] { return false; }, 0.05);
    EXPECT_FALSE(scene->graphicNames().contains("Image 2"));

    // The prepared set lasts one pass, in any mode.
    scene->setIsPreparedForRenderingForGraphic(true, image);
    EXPECT_TRUE(scene->isGraphicPreparedForRendering(image));
    {
        RunLoopModeScope drag(RunLoopMode::EventTracking);
        // Ends as soon as the mark is gone, with 1 as the upper limit. The expectation after it
        // tells a cleared mark from a timeout.
        loop.runUntil([&] { return !scene->isGraphicPreparedForRendering(image); }, 1);
        EXPECT_FALSE(scene->isGraphicPreparedForRendering(image));
    }
    scene->setIsPreparedForRenderingForGraphic(true, image);
    scene->setIsPreparedForRenderingForGraphic(false, image);
    EXPECT_FALSE(scene->isGraphicPreparedForRendering(image));
}

// The movie's size is taken whenever it has video, its rate only if not too high: 30 replaces the
// scene's 12, while 50 leaves the 12 but still sets 64 x 48. A movie with only sound changes
// nothing.
TEST(Scene, SizesToTheMovieOfAClip)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        testmedia::Options options;
        float width, height;
        double rate;   // the scene starts at 12
    } cases[] = {
        {"300 samples over 10 s", [] { testmedia::Options o; o.frames = 300; o.fps = 30; o.width = 96; o.height = 64; o.audioCodec.clear(); return o; }(), 96, 64, 30},
        {"a rate above 40", [] { testmedia::Options o; o.frames = 50; o.fps = 50; o.audioCodec.clear(); return o; }(), 64, 48, 12},
        {"sound only", [] { testmedia::Options o; o.videoCodec.clear(); return o; }(), 1280, 720, 12},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.what) + ".mov");
        Error error;
        ASSERT_TRUE(testmedia::writeMovie(path, c.options, &error)) << error.localizedDescription().toStdString();
        Document doc;
        TQScene *scene = doc.newScene();
        // Differs from both movies' rates, so a rate that was left alone can be told from one that
        // was copied.
        scene->setFramesPerSecond(12);
        auto *clip = qobject_cast<TQMovieClip *>(doc.context->insertNewObject("MovieClip"));
        ASSERT_TRUE(clip);
        scene->sizeToMovieClip(clip);   // no movie yet: nothing changes
        EXPECT_EQ(scene->width(), 1280.0f);
        clip->setQtMovie(Movie::openFile(path, &error));
        ASSERT_TRUE(clip->qtMovie()) << error.localizedDescription().toStdString();
        scene->sizeToMovieClip(clip);
        EXPECT_EQ(scene->width(), c.width) << c.what;
        EXPECT_EQ(scene->height(), c.height) << c.what;
        EXPECT_NEAR(scene->framesPerSecond(), c.rate, 1e-6) << c.what;
    }
}
