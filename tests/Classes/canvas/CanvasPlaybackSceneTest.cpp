// A scene of a picture over a movie played by the real canvas on injected clocks: the frames
// shown at given times, the sound's position, stop, speed and volume; the same scene in a
// self-contained document and in one whose media moved beside it, after reopening; and a
// revert, around which the canvas lets go of the old scene and takes the new one.
#include "CanvasTestSupport.h"

#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Platform/Kit/PixelCheck.h"
#include "Platform/Media/Player.h"
#include "Platform/Media/PlayerClock.h"
#include "Platform/Media/SoundOutput.h"
#include "Platform/Media/TestMedia.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tq {
namespace {

constexpr int kWidth = 64, kHeight = 48;          // the movie's size too
constexpr int kMovieFrames = 100, kMovieFps = 10; // numbered grey frames, with sound
constexpr double kSceneSeconds = 10;
constexpr int kTolerance = 3;
const QSize kPictureSize(16, 12);

// The movie the media tests make: grey frames whose level tells their index.
QString writeNumberedMovie(const QString &path)
{
    testmedia::Options options;
    options.frames = kMovieFrames;
    options.fps = kMovieFps;
    options.gop = 10;
    Error error;
    EXPECT_TRUE(testmedia::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
    return path;
}

QByteArray redPng()
{
    QImage image(kPictureSize, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// A picture (front) over a movie clip of the whole scene (back), both from 0 to the end.
struct SceneContent {
    TQMovieClip *clip = nullptr;
    TQGraphicsTrack *pictureTrack = nullptr;
};

SceneContent fillScene(ManagedObjectContext *context, TQScene *scene, TQMovieMediaData *movie, TQImageMediaData *picture)
{
    scene->setWidth(kWidth);
    scene->setHeight(kHeight);
    scene->setFramesPerSecond(25);
    scene->setDuration(kSceneSeconds);
    scene->setBackgroundColor(QVariant::fromValue(Color(0, 0, 1, 1)));
    auto track = [&](float layer) {
        auto *t = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
        t->setLayer(layer);
        scene->addObjectForKey(t, "graphicTracks");
        return t;
    };
    SceneContent content;
    content.clip = qobject_cast<TQMovieClip *>(context->insertNewObject("MovieClip"));
    content.clip->setTrack(track(1));
    content.clip->setMediaData(movie);
    content.clip->setStartTime(0, 0);
    content.clip->setMovieStartTime(0);
    content.clip->setDuration(kSceneSeconds);
    content.pictureTrack = track(0);
    auto *image = qobject_cast<TQImage *>(context->insertNewObject("Image"));
    image->setTrack(content.pictureTrack);
    image->setMediaData(picture);
    image->setStartTime(0, 0);
    image->setDuration(kSceneSeconds);
    return content;
}

// Players keep time by a manual clock and mix into a sound output of their own.
struct PlayerEnvironment {
    PlayerEnvironment() { TQMovieClip::setPlayerEnvironment(clock, output.get()); }
    ~PlayerEnvironment() { TQMovieClip::setPlayerEnvironment(nullptr, nullptr); }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<SoundOutput> output = SoundOutput::createDetached();
};

Rect placed(TQGraphicsTrack *track) { return track->filteredAndTransformedToGlobalOutputCIImage().extent().intersection(Rect(0, 0, kWidth, kHeight)); }

// The movie frame the canvas shows in a corner the picture leaves free, once the player has
// decoded the frame `frame` (its grey levels repeat every 12 frames); -1 without a movie.
int shownFrame(TQCanvas &canvas, int frame)
{
    int shown = -1;
    testmedia::waitUntil([&] {
        const QImage captured = canvas.bitmapOfCurrentFrame();
        shown = captured.isNull() ? -1 : testmedia::frameIndexOfGrey(qGray(captured.pixel(1, 1)));
        return shown == frame % 12;
    }, 5000);
    return shown == frame % 12 ? frame : shown;
}

// The picture shows red where the model places it.
bool showsPicture(TQCanvas &canvas, TQGraphicsTrack *pictureTrack, const char *name)
{
    const Rect r = placed(pictureTrack);
    EXPECT_EQ(r.size, Size(kPictureSize.width(), kPictureSize.height()));
    return test::pixelsMatch(canvas.bitmapOfCurrentFrame(), {{int(r.midX()), kHeight - 1 - int(r.midY()), {255, 0, 0, 255}}}, kTolerance, name);
}

Player *waitForPlayer(TQMovieClip *clip)
{
    clip->openMovie();
    EXPECT_TRUE(testmedia::waitUntil([&] {
        clip->openMovie();
        return clip->player() != nullptr;
    }));
    return clip->player();
}

// A player that starts playing positions itself first (its preroll), on its clock's hold.
void settle(Player *player)
{
    EXPECT_TRUE(testmedia::waitUntil([player] {
        player->update();
        return !player->isPrerolling();
    }));
}

struct CanvasClock {
    double now = 100;
    std::function<double()> function() { return [this] { return now; }; }
};

TEST(CanvasPlayback, APictureOverAMovieOnInjectedClocks)
{
    QTemporaryDir dir;
    const QString moviePath = writeNumberedMovie(dir.filePath("numbers.mov"));
    PlayerEnvironment players;
    test::ModelDocument doc;
    auto *picture = qobject_cast<TQImageMediaData *>(doc.context->insertNewObject("ImageMediaData"));
    picture->setData(redPng());
    const SceneContent content =
        fillScene(doc.context.get(), doc.scene(),
                  TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(moviePath).toString(), doc.context.get()), picture);
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    CanvasClock canvasClock;
    canvas.setPlaybackClock(canvasClock.function());
    canvas.setScene(doc.scene());
    canvas.setup();
    Player *player = waitForPlayer(content.clip);
    ASSERT_TRUE(player);

    // Stopped: a time shows the movie's frame for it, under the picture.
    canvas.setTime(2.0);
    EXPECT_EQ(shownFrame(canvas, 20), 20);
    EXPECT_TRUE(showsPicture(canvas, content.pictureTrack, "playback-stopped"));
    EXPECT_FALSE(content.clip->isMoviePlaying());

    // Playing: the scene and the movie's sound run on from there at rate 1.
    canvas.play();
    ASSERT_TRUE(canvas.isPlaying());
    EXPECT_TRUE(content.clip->isMoviePlaying());
    EXPECT_DOUBLE_EQ(player->rate(), 1.0);
    settle(player);
    EXPECT_NEAR(player->currentSeconds(), 2.0, 1e-6);
    // Quarter seconds of both clocks (binary fractions: the frame index of a time is exact).
    constexpr double kStep = 0.25;
    for (int step = 1; step <= 6; ++step) {
        canvasClock.now += kStep;
        players.clock->advance(kStep);
        canvas.playTimerTick();
        const double t = 2.0 + step * kStep;
        EXPECT_NEAR(canvas.time(), t, 1e-9);
        EXPECT_NEAR(player->currentSeconds(), t, 1e-6) << "the sound is where the picture is";
        const int frame = int(t * kMovieFps);
        EXPECT_EQ(shownFrame(canvas, frame), frame) << "at " << t << " s";
    }
    EXPECT_TRUE(showsPicture(canvas, content.pictureTrack, "playback-playing"));

    // Volume: the player's is the canvas's times the clip's own.
    canvas.setVolume(0.5f);
    EXPECT_FLOAT_EQ(player->volume(), 0.5f);
    EXPECT_FLOAT_EQ(content.clip->movieVolume(), 1.0f);

    // Speed: the scene goes on from where it is at twice the rate, and the movie follows.
    content.clip->allowRateAdjustments(); // the start's delay, passed
    canvas.setSpeed(2.0);
    canvasClock.now += 0.1;
    players.clock->advance(0.1);
    canvas.playTimerTick();
    EXPECT_NEAR(canvas.time(), 3.7, 1e-9);
    EXPECT_DOUBLE_EQ(player->rate(), 2.0);

    // Stop: the movie stops with the canvas, and the clocks no longer move the scene.
    canvas.stop();
    EXPECT_FALSE(canvas.isPlaying());
    EXPECT_FALSE(content.clip->isMoviePlaying());
    EXPECT_DOUBLE_EQ(player->rate(), 0.0);
    const double stoppedAt = player->currentSeconds();
    canvasClock.now += 1.0;
    players.clock->advance(1.0);
    EXPECT_NEAR(canvas.time(), 3.7, 1e-9);
    EXPECT_NEAR(player->currentSeconds(), stoppedAt, 1e-9);

    // Played to the end, the canvas stops at the scene's duration.
    canvas.play();
    canvasClock.now += 2 * kSceneSeconds;
    canvas.playTimerTick();
    EXPECT_FALSE(canvas.isPlaying());
    EXPECT_DOUBLE_EQ(canvas.time(), kSceneSeconds);
    canvas.cleanUp();
}

// Saves a document of the scene at `path`; `prepare` chooses how its media are held.
void saveSceneDocument(const QString &path, const std::function<void(TQMovieMediaData *, TQImageMediaData *)> &prepare,
                       const QString &movieURL, const QString &pictureURL)
{
    TQBasicMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    ManagedObjectContext *context = doc.managedObjectContext();
    auto *movie = TQMovieMediaData::movieMediaDataWithURLString(movieURL, context);
    auto *picture = TQImageMediaData::imageMediaDataWithURLString(pictureURL, context);
    prepare(movie, picture);
    fillScene(context, doc.scene(), movie, picture);
    Error error;
    ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::SaveAs, &error))
        << error.localizedDescription().toStdString();
}

// Opens the document and checks that its scene plays: the movie's frames and the picture.
void expectReopenedDocumentPlays(const QString &path, const char *name)
{
    PlayerEnvironment players;
    TQBasicMovieDocument doc;
    ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType));
    ASSERT_TRUE(doc.scene());
    const std::vector<ManagedObject *> clips = doc.managedObjectContext()->executeFetchRequest(FetchRequest("MovieClip"));
    ASSERT_EQ(clips.size(), 1u);
    auto *clip = qobject_cast<TQMovieClip *>(clips.front());
    TQGraphicsTrack *pictureTrack = nullptr;
    for (ManagedObject *t : doc.scene()->sortedGraphicTracks())
        if (auto *track = qobject_cast<TQGraphicsTrack *>(t); track && track->layer() == 0)
            pictureTrack = track;
    ASSERT_TRUE(pictureTrack);
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    CanvasClock canvasClock;
    canvas.setPlaybackClock(canvasClock.function());
    canvas.setScene(doc.scene());
    canvas.setup();
    Player *player = waitForPlayer(clip);
    ASSERT_TRUE(player) << name;
    EXPECT_TRUE(clip->mediaData()->error().isNull()) << name;
    canvas.setTime(4.0);
    EXPECT_EQ(shownFrame(canvas, 40), 40) << name;
    EXPECT_TRUE(showsPicture(canvas, pictureTrack, name));
    canvas.play();
    settle(player);
    for (const int frame : {45, 50}) {
        canvasClock.now += 0.5;
        players.clock->advance(0.5);
        canvas.playTimerTick();
        EXPECT_EQ(shownFrame(canvas, frame), frame) << name;
    }
    canvas.stop();
    canvas.cleanUp();
}

TEST(CanvasPlayback, ASelfContainedDocumentPlaysWithoutItsFiles)
{
    QTemporaryDir dir;
    const QString moviePath = writeNumberedMovie(dir.filePath("numbers.mov"));
    const QString documentPath = dir.filePath("inside." + PersistentDocument::fileExtensionForType(kSceniraMovieDocumentType));
    saveSceneDocument(documentPath, [&](TQMovieMediaData *movie, TQImageMediaData *picture) {
        movie->setData(fileBytes(moviePath));
        picture->setData(redPng());
    }, QUrl::fromLocalFile(moviePath).toString(), QUrl::fromLocalFile(dir.filePath("gone.png")).toString());
    ASSERT_TRUE(QFile::remove(moviePath));
    expectReopenedDocumentPlays(documentPath, "self-contained");
}

TEST(CanvasPlayback, ADocumentWhoseMediaMovedBesideItPlays)
{
    QTemporaryDir before, after;
    const QString moviePath = writeNumberedMovie(before.filePath("numbers.mov"));
    const QString picturePath = before.filePath("picture.png");
    {
        QFile file(picturePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(redPng()), redPng().size());
    }
    const QString name = "moved." + PersistentDocument::fileExtensionForType(kSceniraMovieDocumentType);
    saveSceneDocument(before.filePath(name), [](TQMovieMediaData *, TQImageMediaData *) {},
                      QUrl::fromLocalFile(moviePath).toString(), QUrl::fromLocalFile(picturePath).toString());
    // The document moves with its movie in the "Media" folder beside it and its picture in its
    // own folder; the old places are gone.
    ASSERT_TRUE(QDir(after.path()).mkdir("Media"));
    ASSERT_TRUE(QFile::rename(before.filePath(name), after.filePath(name)));
    ASSERT_TRUE(QFile::rename(moviePath, after.filePath("Media/numbers.mov")));
    ASSERT_TRUE(QFile::rename(picturePath, after.filePath("picture.png")));
    expectReopenedDocumentPlays(after.filePath(name), "moved");
}

TEST(CanvasPlayback, ARevertReplacesTheSceneTheCanvasShows)
{
    QTemporaryDir dir;
    const QUrl url = QUrl::fromLocalFile(dir.filePath("revert." + PersistentDocument::fileExtensionForType(kSceniraMovieDocumentType)));
    TQBasicMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    TQScene *saved = doc.scene();
    saved->setWidth(kWidth);
    saved->setHeight(kHeight);
    saved->setFramesPerSecond(25);
    saved->setDuration(kSceneSeconds);
    saved->setBackgroundColor(QVariant::fromValue(Color(0, 1, 0, 1)));
    ASSERT_TRUE(doc.saveToURL(url, kSceniraMovieDocumentType, SaveOperation::SaveAs));
    saved->setBackgroundColor(QVariant::fromValue(Color(1, 0, 0, 1))); // an edit the revert drops

    test::TestSelectionManager selections;
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setSelectionManager(&selections);
    canvas.setScene(saved);
    canvas.setup();
    selections.setSelectedGraphicsTracks({toVariant(saved)});
    ASSERT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), {{1, 1, {255, 0, 0, 255}}}, kTolerance, "revert-before"));
    canvas.play();

    // Another document's notices pass by.
    TQBasicMovieDocument other;
    ASSERT_TRUE(other.initWithType(kSceniraMovieDocumentType));
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.postNotificationName(kTQDocumentWillResetNotification, &other);
    EXPECT_EQ(canvas.scene(), saved);
    EXPECT_TRUE(canvas.isPlaying());

    center.postNotificationName(kTQDocumentWillResetNotification, &doc);
    EXPECT_EQ(canvas.scene(), nullptr);
    EXPECT_EQ(saved->canvas(), nullptr);
    EXPECT_FALSE(canvas.isPlaying());
    EXPECT_FALSE(canvas.image());
    EXPECT_TRUE(selections.selectedGraphicsTracks().isEmpty());
    ASSERT_TRUE(doc.revertToContentsOfURL(url, kSceniraMovieDocumentType));
    center.postNotificationName(kTQDocumentDidResetNotification, &doc);
    TQScene *reverted = doc.scene();
    ASSERT_TRUE(reverted);
    EXPECT_EQ(canvas.scene(), reverted);
    EXPECT_EQ(reverted->canvas(), &canvas);
    EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), {{1, 1, {0, 255, 0, 255}}}, kTolerance, "revert-after"));
    // A did-reset without its will-reset changes nothing.
    center.postNotificationName(kTQDocumentDidResetNotification, &other);
    EXPECT_EQ(canvas.scene(), reverted);
    canvas.cleanUp();
}

} // namespace
} // namespace tq
