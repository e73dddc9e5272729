// The movie clip on a manual clock with a stand-in for the canvas: the frame for the scene
// time, starting and stopping with the view, following its speed and volume, the drift rules,
// trims and splits, and copy and paste with its media.
#include "ModelTestSupport.h"

#include "Classes/model/TQCanvasNotifications.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQSceneView.h"
#include "Platform/Base/BackgroundWork.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Imaging/Bitmap.h"
#include "Platform/Media/Player.h"
#include "Platform/Media/PlayerClock.h"
#include "Platform/Media/SoundOutput.h"
#include "Platform/Media/TestMedia.h"

#include <QTemporaryDir>
#include <cmath>

using namespace tq;
using namespace tq::test;

namespace {

// The canvas as the model sees it: playback state the test sets, redraw requests counted.
class FakeSceneView : public QObject, public TQSceneView {
public:
    const Context &ciContext() const override { return Context::shared(); }
    QColorSpace workingColorSpace() const override { return QColorSpace(QColorSpace::SRgbLinear); }
    PixelFormat ciFormat() const override { return PixelFormat::ARGB8; }
    void setNeedsDisplay() override { ++redraws; }
    bool isPlaying() const override { return playing; }
    double playbackSpeed() const override { return speed; }
    float volume() const override { return canvasVolume; }

    void setPlaying(bool p)
    {
        playing = p;
        NotificationCenter::defaultCenter().postNotificationName(kTQCanvasPlayingChangedNotification, this);
    }
    void setVolume(float v)
    {
        canvasVolume = v;
        NotificationCenter::defaultCenter().postNotificationName(kTQCanvasVolumeChangedNotification, this);
    }

    bool playing = false;
    double speed = 1.0;
    float canvasVolume = 1.0f;
    int redraws = 0;
};

// Ten seconds of numbered grey frames at 10 fps, with or without sound.
QString writeNumberedMovie(const QTemporaryDir &dir, const QString &name, bool sound)
{
    testmedia::Options options;
    options.frames = 100;
    options.fps = 10;
    options.gop = 10;
    if (!sound)
        options.audioCodec.clear();
    const QString path = dir.filePath(name);
    Error error;
    EXPECT_TRUE(testmedia::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
    return path;
}

struct ClipFixture {
    ClipFixture()
    {
        TQMovieClip::setPlayerEnvironment(clock, output.get());
        scene = doc.scene();
        scene->setFramesPerSecond(25);
        scene->setCanvas(&view);
        track = doc.track();
        doc.image(doc.track(1), 0, 30);   // keeps the scene long whatever the clips do
    }
    ~ClipFixture()
    {
        scene->setCanvas(nullptr);
        TQMovieClip::setPlayerEnvironment(nullptr, nullptr);
    }

    TQMovieClip *clip(const QString &path, double start, double movieStart, double duration)
    {
        auto *c = doc.insert<TQMovieClip>("MovieClip");
        c->setTrack(track);
        c->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(path).toString(), doc.context.get()));
        c->setStartTime(start, 0);
        c->setMovieStartTime(movieStart);
        c->setDuration(duration);
        c->openMovie();
        EXPECT_TRUE(testmedia::waitUntil([&] { return c->player() != nullptr; }));
        return c;
    }

    // The frame the clip shows now, once the player has decoded it, as its grey level tells it
    // (the levels repeat every kGreyLevels frames).
    static constexpr int kGreyLevels = 12;
    int shownFrame(TQMovieClip *c, int frame)
    {
        const int expected = frame % kGreyLevels;
        int shown = -2;
        testmedia::waitUntil([&] {
            const Image image = c->outputCIImage();
            if (image.isNull())
                return false;
            const QImage pixels = Context::shared().createQImage(image, Rect(0, 0, 64, 48));
            shown = pixels.isNull() ? -1 : testmedia::frameIndexOfGrey(qGray(pixels.pixel(32, 24)));
            return shown == expected;
        }, 5000);
        return shown == expected ? frame : shown;
    }

    void setSceneTime(double t) { scene->setTime(t); }
    // A playing player starts its clock once the picture and sound at its position are decoded.
    static void settle(Player *player)
    {
        EXPECT_TRUE(testmedia::waitUntil([player] {
            player->update();
            return !player->isPrerolling();
        }));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<SoundOutput> output = SoundOutput::createDetached();
    ModelDocument doc;
    FakeSceneView view;
    TQScene *scene = nullptr;
    TQGraphicsTrack *track = nullptr;
};

} // namespace

TEST(MovieClip, ShowsTheMovieFrameForTheSceneTime)
{
    QTemporaryDir dir;
    const QString path = writeNumberedMovie(dir, "numbers.mov", false);
    ClipFixture f;
    TQMovieClip *clip = f.clip(path, 2.0, 5.0, 4.0);
    ASSERT_TRUE(clip->player());
    EXPECT_DOUBLE_EQ(clip->movieTimeForSceneTime(5.0), 8.0);
    EXPECT_DOUBLE_EQ(clip->movieTimeForSceneTime(1.0), 4.0);
    EXPECT_DOUBLE_EQ(clip->movieTimeForSceneTime(-5.0), 0.0);

    // Stopped: a jump seeks exactly to the mapped time, and the frame there shows.
    f.setSceneTime(5.0);
    EXPECT_EQ(f.shownFrame(clip, 80), 80);
    EXPECT_NEAR(clip->player()->currentSeconds(), 8.0, 1e-9);
    f.setSceneTime(3.55);
    EXPECT_EQ(f.shownFrame(clip, 65), 65);
    // The image is the player's frame itself, not a copy of it.
    const auto *bitmap = dynamic_cast<const BitmapNode *>(clip->outputCIImage().node().get());
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->data().bytes, clip->player()->currentFrame().constBits());
    // Scrubbing by less than 0.01 s leaves the movie alone.
    const double before = clip->player()->currentSeconds();
    f.setSceneTime(3.559);
    clip->outputCIImage();
    EXPECT_DOUBLE_EQ(clip->player()->currentSeconds(), before);
    EXPECT_FALSE(clip->isMoviePlaying());   // the canvas is not playing
}

TEST(MovieClip, FollowsTheViewsPlayingSpeedAndVolume)
{
    QTemporaryDir dir;
    const QString path = writeNumberedMovie(dir, "numbers.mov", true);
    ClipFixture f;
    TQMovieClip *clip = f.clip(path, 1.0, 2.0, 6.0);
    Player *player = clip->player();
    ASSERT_TRUE(player);
    f.setSceneTime(2.0);
    f.view.canvasVolume = 0.5f;
    f.view.setPlaying(true);
    EXPECT_TRUE(clip->isMoviePlaying());
    EXPECT_DOUBLE_EQ(player->rate(), 1.0);
    f.settle(player);
    EXPECT_NEAR(player->currentSeconds(), 3.0, 1e-9);
    EXPECT_FLOAT_EQ(player->volume(), 0.5f);
    EXPECT_FLOAT_EQ(clip->movieVolume(), 1.0f);
    EXPECT_FALSE(clip->isRateAdjustmentEnabled());

    // On the clock, movie and scene move together: nothing to correct.
    f.clock->advance(1.0);
    f.setSceneTime(3.0);
    EXPECT_NEAR(player->currentSeconds(), 4.0, 1e-9);
    EXPECT_DOUBLE_EQ(player->rate(), 1.0);

    // Before rate nudging is allowed, a drift up to 1 s is left alone.
    player->setCurrentTime(3.5);
    f.settle(player);
    f.setSceneTime(3.02);
    EXPECT_DOUBLE_EQ(player->rate(), 1.0);
    EXPECT_NEAR(player->currentSeconds(), 3.5, 1e-9);
    EXPECT_EQ(f.shownFrame(clip, 35), 35);

    // With nudging: at 25 fps drifts over 0.4 s change the rate, never slowing a movie ahead.
    clip->allowRateAdjustments();
    ASSERT_TRUE(clip->isRateAdjustmentEnabled());
    struct Case {
        const char *what;
        double movieTime;   // where the movie is put before the scene moves to `scene`
        double scene;
        double rateBefore;
        double rateAfter;
        double movieAfter;  // < 0: unchanged
    };
    const std::vector<Case> cases = {
        {"0.5 s behind speeds up", 4.5, 4.0, 1.0, 1.05, -1},
        {"0.5 s ahead keeps its rate", 5.5, 4.0, 1.0, 1.0, -1},
        {"0.3 s off resets the rate to the speed", 4.7, 4.0, 1.05, 1.0, -1},
        {"1.5 s off seeks", 6.5, 4.0, 1.0, 1.0, 5.0},
    };
    for (const Case &c : cases) {
        f.setSceneTime(3.5);   // an unrelated move, so that the next one counts
        player->setRate(c.rateBefore);
        player->setCurrentTime(c.movieTime);
        f.settle(player);
        f.setSceneTime(c.scene);
        EXPECT_NEAR(player->rate(), c.rateAfter, 1e-9) << c.what;
        if (c.movieAfter >= 0) {
            EXPECT_NEAR(player->currentSeconds(), c.movieAfter, 1e-9) << c.what;
        }
    }

    // Speed: the rate follows the canvas speed once the drift is small.
    f.view.speed = 2.0;
    player->setCurrentTime(clip->movieTimeForSceneTime(3.0) - 0.05);
    f.settle(player);
    f.setSceneTime(3.0);
    EXPECT_DOUBLE_EQ(player->rate(), 2.0);
    f.view.speed = 1.0;

    // Volume: the clip's volume times the canvas's; silence mutes.
    f.view.setVolume(0.25f);
    EXPECT_FLOAT_EQ(player->volume(), 0.25f);
    EXPECT_FALSE(player->isMuted());
    f.view.setVolume(0.0f);
    EXPECT_TRUE(player->isMuted());
    f.view.setVolume(1.0f);

    // Stop: the movie stops and nudging goes with it.
    f.view.setPlaying(false);
    EXPECT_FALSE(clip->isMoviePlaying());
    EXPECT_DOUBLE_EQ(player->rate(), 0.0);
    EXPECT_FALSE(clip->isRateAdjustmentEnabled());

    // Playing again, the clip starts when the time enters it and stops when it leaves.
    f.setSceneTime(0.5);
    f.view.setPlaying(true);
    EXPECT_FALSE(clip->isMoviePlaying());
    clip->prepareForNextStartTime();   // the pre-roll puts the movie at its trim point
    EXPECT_NEAR(player->currentSeconds(), 2.0, 1e-9);
    f.setSceneTime(1.5);
    EXPECT_TRUE(clip->isMoviePlaying());
    f.setSceneTime(7.5);
    EXPECT_FALSE(clip->isMoviePlaying());
}

TEST(MovieClip, InvisibleTracksPlayOnlyForSound)
{
    QTemporaryDir dir;
    const QString silent = writeNumberedMovie(dir, "silent.mov", false);
    const QString sound = writeNumberedMovie(dir, "sound.mov", true);
    struct Case {
        const char *what;
        QString path;
        float volume;
        bool plays;
    };
    const std::vector<Case> cases = {
        {"silent movie", silent, 1.0f, false},
        {"movie with sound", sound, 1.0f, true},
        {"muted movie with sound", sound, 0.0f, false},
    };
    for (const Case &c : cases) {
        ClipFixture f;
        f.track->setVisible(false);
        TQMovieClip *clip = f.clip(c.path, 0.0, 0.0, 5.0);
        f.view.canvasVolume = c.volume;
        clip->setMovieVolume(1.0f);
        f.setSceneTime(1.0);
        f.view.setPlaying(true);
        EXPECT_EQ(clip->isMoviePlaying(), c.plays) << c.what;
        EXPECT_EQ(clip->isAudio(), false) << c.what;
    }
}

TEST(MovieClip, TrimsDurationsSplitsAndDamagedTimes)
{
    QTemporaryDir dir;
    const QString path = writeNumberedMovie(dir, "numbers.mov", false);
    ClipFixture f;
    TQMovieClip *clip = f.clip(path, 4.0, 1.0, 5.0);
    // Durations are kept within the movie after the trim point (10 s - 1 s).
    const std::vector<std::pair<double, double>> durations = {{0.0, 9.0}, {8.995, 9.0}, {20.0, 9.0}, {3.0, 3.0}};
    for (const auto &[asked, got] : durations) {
        clip->setDuration(asked);
        EXPECT_NEAR(clip->duration(), got, 1e-9) << asked;
    }
    // A left-edge trim of -3 s moves the start back by the 1 s of movie there is.
    clip->setStartTime(1.0, 1);
    EXPECT_NEAR(clip->startTime(), 3.0, 1e-9);
    EXPECT_DOUBLE_EQ(clip->movieStartTime(), 0.0);
    clip->setStartTime(5.0, 1);
    EXPECT_NEAR(clip->movieStartTime(), 2.0, 1e-9);

    auto *second = qobject_cast<TQMovieClip *>(clip->splitAtAttributeTime(1.5));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mediaData(), clip->mediaData());
    EXPECT_NEAR(second->movieStartTime(), 3.5, 1e-9);
    EXPECT_TRUE(second->canBeFilterRootGraphic());

    // Damaged document values: never negative, never a seek beyond the movie.
    const std::vector<double> damagedTimes = {std::nan(""), -4.0, 1e300, HUGE_VAL};
    for (size_t i = 0; i < damagedTimes.size(); ++i) {
        const double damaged = damagedTimes[i];
        clip->setPrimitiveValueForKey(damaged, "movieStartTime");
        const double start = clip->movieStartTime();
        EXPECT_TRUE(std::isfinite(start) && start >= 0) << damaged;
        f.setSceneTime(clip->startTime() + 0.2 + 0.1 * double(i));
        clip->outputCIImage();
        EXPECT_LE(clip->player()->currentSeconds(), 10.0) << damaged;
        clip->setDuration(0);
        EXPECT_TRUE(std::isfinite(clip->duration()) && clip->duration() >= 0) << damaged;
    }
    clip->setNilValueForKey("movieStartTime");
    EXPECT_DOUBLE_EQ(clip->movieStartTime(), 0.0);
    clip->setNilValueForKey("qtMovie.volume");   // ignored
}

TEST(MovieClip, CopyAndPasteWithTheMedia)
{
    QTemporaryDir dir;
    const QString path = writeNumberedMovie(dir, "take*1.mov", false);
    ClipFixture f;
    TQMovieClip *clip = f.clip(path, 0.0, 0.5, 4.0);
    EXPECT_EQ(clip->writablePasteboardTypes().first(), "NSURLPboardType");
    EXPECT_EQ(clip->writablePasteboardTypes().mid(1), QStringList({"TQGraphicClipDictionaryPboardType", "TQURIStringPboardType", "NSTIFFPboardType"}));

    ModelDocument other;
    Error error;
    auto *pasted = qobject_cast<TQMovieClip *>(TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(
        TQManagedObject::archivedDataWithRootObject(clip), other.context.get(), &error));
    ASSERT_TRUE(pasted) << error.localizedDescription().toStdString();
    ASSERT_TRUE(pasted->mediaData());
    EXPECT_EQ(pasted->mediaData()->urlString(), clip->mediaData()->urlString());
    EXPECT_DOUBLE_EQ(pasted->movieStartTime(), 0.5);
    EXPECT_EQ(pasted->graphicAttributeForKey("movieVolume")->name(), "Volume");

    // A clip whose file went but whose bytes are in the document pastes with the bytes.
    ASSERT_TRUE(clip->mediaData()->fetchData());
    ASSERT_TRUE(QFile::remove(path));
    clip->mediaData()->setUrlString(QUrl::fromLocalFile(path).toString());
    ModelDocument third;
    auto *withBytes = qobject_cast<TQMovieClip *>(TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(
        TQManagedObject::archivedDataWithRootObject(clip), third.context.get(), &error));
    ASSERT_TRUE(withBytes && withBytes->mediaData());
    EXPECT_TRUE(withBytes->mediaData()->urlString().isEmpty());
    EXPECT_TRUE(withBytes->mediaData()->hasData());
    withBytes->openMovie();
    EXPECT_TRUE(testmedia::waitUntil([&] { return withBytes->player() != nullptr; }));
}

TEST(MovieClip, RevertLetsGoOfTheOldScenesMovies)
{
    QTemporaryDir dir;
    const QString path = writeNumberedMovie(dir, "numbers.mov", true);
    ClipFixture f;
    QPointer<TQMovieClip> clip = f.clip(path, 0.0, 0.0, 5.0);
    QPointer<Movie> movie = clip->qtMovie();
    f.setSceneTime(1.0);
    f.view.setPlaying(true);
    ASSERT_TRUE(clip->isMoviePlaying());
    f.scene->setCanvas(nullptr);
    f.doc.context->reset();
    EXPECT_TRUE(!clip || (!clip->player() && !clip->qtMovie()));
    EXPECT_TRUE(movie.isNull());
    // Notices of the view reach no clip of the old scene.
    f.view.setPlaying(false);
    f.view.setVolume(0.5f);
    f.scene = f.doc.insert<TQScene>("Scene");
}

TEST(MovieClip, ClipsOfOneFilePlayTheirOwnMovies)
{
    QTemporaryDir dir;
    const QString path = writeNumberedMovie(dir, "numbers.mov", false);
    ClipFixture f;
    TQMovieClip *first = f.clip(path, 0.0, 0.0, 5.0);
    TQMovieClip *second = f.clip(path, 0.0, 4.0, 5.0);
    ASSERT_EQ(first->mediaData(), second->mediaData());
    EXPECT_EQ(first->qtMovie(), first->mediaData()->qtMovie());   // the only clip then
    EXPECT_NE(second->qtMovie(), first->qtMovie());
    f.setSceneTime(1.0);
    EXPECT_EQ(f.shownFrame(first, 10), 10);
    EXPECT_EQ(f.shownFrame(second, 50), 50);
    EXPECT_NEAR(first->player()->currentSeconds(), 1.0, 1e-9);
    EXPECT_NEAR(second->player()->currentSeconds(), 5.0, 1e-9);
    // Each plays its movie's own sound: no clip has a processed sound track.
    EXPECT_EQ(first->processedAudioTrack(), nullptr);
    EXPECT_EQ(second->processedAudioTrack(), nullptr);
}

TEST(MovieClip, ClipsOfOneFileShareOnePosterMadeInTheBackground)
{
    QTemporaryDir dir;
    const QString path = writeNumberedMovie(dir, "numbers.mov", false);
    const QString soundPath = dir.filePath("sound.wav");
    testmedia::Options sound;
    sound.container = QStringLiteral("wav");
    sound.videoCodec.clear();
    ASSERT_TRUE(testmedia::writeMovie(soundPath, sound, nullptr));
    ClipFixture f;
    TQMovieClip *first = f.clip(path, 0.0, 0.0, 5.0);
    TQMovieClip *second = f.clip(path, 0.0, 4.0, 5.0);
    OperationQueue &posters = background::queue(BackgroundWorkKind::Posters);
    posters.setSuspended(true);
    EXPECT_TRUE(first->posterImage().isNull());   // the asking thread decodes nothing
    EXPECT_TRUE(second->posterImage().isNull());
    EXPECT_EQ(posters.operationCount(), 1);
    posters.setSuspended(false);
    EXPECT_TRUE(testmedia::waitUntil([&] { return !first->posterImage().isNull(); }));
    EXPECT_EQ(first->posterImage().size(), QSize(64, 48));
    EXPECT_EQ(second->posterImage().cacheKey(), first->posterImage().cacheKey());

    TQMovieClip *soundOnly = f.clip(soundPath, 0.0, 0.0, 1.0);
    EXPECT_FALSE(soundOnly->posterImage().isNull()); // the "music" picture, at once
}
