// Film strips through the real frame tool on small movies made here (slots, reuse, refetching,
// failures, removal while fetching, the cache's preview movie, slots only near the view) and
// waveforms on envelopes made here (outline, tolerances, one grapher per movie file).
#include "TimelineTestSupport.h"

#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/preview/TQAudioGrapher.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Classes/preview/TQStillcutterManager.h"
#include "Classes/clipwright/TQClipwrightProtocol.h"
#include "Classes/timeline/TQAudioGraphLayer.h"
#include "Classes/timeline/TQMovieFramesLayer.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineItems.h"
#include "Platform/Base/ProcessInfo.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/LayerHostingView.h"
#include "Platform/Kit/PixelCheck.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/TestMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSlider>
#include <QTest>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <gtest/gtest.h>

namespace tq {
namespace {

const QString kStillcutter = QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/Resources/stillcutter");
constexpr double kMovieSeconds = 3.9;   // 40 frames at 10 a second
constexpr int kGreyLevels = 12;          // the test movies' frames repeat their greys after 12

using FramePtr = std::shared_ptr<TQMovieFrameLayer>;

// The frame index that a thumbnail's grey stands for.
int frameIndexShown(const QImage &image)
{
    return testmedia::frameIndexOfGrey(qGray(image.pixel(image.width() / 2, image.height() / 2)));
}

class FilmStripTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        theFolder = new QTemporaryDir;
        qputenv("SCENIRA_STILLCUTTER_SLICE_SECONDS", "5");
        TQMovieCacheOptions options;
        options.cacheDirectory = theFolder->filePath(QStringLiteral("cache"));
        options.workerPath = theFolder->filePath(QStringLiteral("no-worker"));   // requests stay queued
        options.cleansAtStart = false;
        theCache = new TQMovieCacheDB(options);
        theManager = new TQStillcutterManager(kStillcutter);
        TQMovieFramesLayer::setMovieCache(theCache);
        TQMovieFramesLayer::setStillcutterManager(theManager);
        testmedia::Options movie;
        movie.width = 120;
        movie.height = 80;
        movie.frames = 40;
        movie.audioCodec.clear();
        theMoviePath = theFolder->filePath(QStringLiteral("grey frames.mov"));
        Error error;
        ASSERT_TRUE(testmedia::writeMovie(theMoviePath, movie, &error)) << error.localizedDescription().toStdString();
    }
    // A 4-second WAV of a steady tone at half the full level in the suite's folder; empty when
    // it could not be written.
    static QString writeTone(const QString &name)
    {
        testmedia::Options tone;
        tone.videoCodec.clear();
        tone.audioSeconds = 4;
        tone.amplitude = 0.5;
        tone.container = QStringLiteral("wav");
        const QString path = theFolder->filePath(name);
        Error error;
        const bool written = testmedia::writeMovie(path, tone, &error);
        EXPECT_TRUE(written) << error.localizedDescription().toStdString();
        return written ? path : QString();
    }
    static void TearDownTestSuite()
    {
        EXPECT_TRUE(fetchesEnded());
        TQMovieFramesLayer::setMovieCache(nullptr);
        TQMovieFramesLayer::setStillcutterManager(nullptr);
        delete theManager;
        delete theCache;
        delete theFolder;
        qunsetenv("SCENIRA_STILLCUTTER_SLICE_SECONDS");
    }
    static QUrl movieURL() { return QUrl::fromLocalFile(theMoviePath); }

    // A strip of the movie, tiled.
    static std::shared_ptr<TQMovieFramesLayer> strip(double width, double height, double start, double duration, const QUrl &url = movieURL())
    {
        auto s = TQMovieFramesLayer::layer();
        s->setBounds(Rect(0, 0, width, height));
        s->setMovieURL(url);
        s->setMovieDuration(duration);
        s->setStartTime(start);
        s->setSecondsPerPoint(duration / width);
        s->tileIfNeeded();
        return s;
    }
    // Until every thumbnail has its picture or its red slot.
    static bool fetched(const TQMovieFramesLayer &s)
    {
        return testmedia::waitUntil([&] {
            for (const FramePtr &f : s.frameLayers())
                if (f->operation() || (f->contents().isNull() && !f->hasFailed()))
                    return false;
            return true;
        }, 30000);
    }
    // Until the queue is empty and its deliveries made (a tool's start needs the main thread).
    static bool fetchesEnded()
    {
        const bool ended = testmedia::waitUntil([] { return TQMovieFramesLayer::movieFramesOperationsQueue().operationCount() == 0; }, 30000);
        QTest::qWait(20);
        return ended;
    }
    static std::vector<qint64> imageKeys(const TQMovieFramesLayer &s)
    {
        std::vector<qint64> keys;
        for (const FramePtr &f : s.frameLayers())
            keys.push_back(f->contents().cacheKey());
        return keys;
    }

    static inline QTemporaryDir *theFolder = nullptr;
    static inline TQMovieCacheDB *theCache = nullptr;
    static inline TQStillcutterManager *theManager = nullptr;
    static inline QString theMoviePath;
};

TEST_F(FilmStripTest, SlotsFillTheWidthAtTheMoviesAspectAndShowTheirTimes)
{
    // Without attributes in the cache the movie counts as 600 x 400: at 60 points high a slot
    // is 90 wide, so 300 points take four slots of 75.
    auto s = strip(300, 60, 0, kMovieSeconds);
    ASSERT_EQ(s->numberOfFrames(), 4u);
    EXPECT_EQ(s->frameSize(), Size(75, 60));
    ASSERT_EQ(s->frameLayers().size(), 4u);
    ASSERT_TRUE(fetched(*s));
    for (int i = 0; i < 4; ++i) {
        const FramePtr &f = s->frameLayers()[size_t(i)];
        const double t = i * kMovieSeconds / 3;
        EXPECT_NEAR(f->time(), t, 1e-9);
        EXPECT_EQ(f->frame(), Rect(75 * i, 0, 75, 60)) << i;
        EXPECT_EQ(f->backgroundColor().alpha(), 0) << "a loaded thumbnail shows only its picture";
        EXPECT_EQ(frameIndexShown(f->contents()), int(std::lround(t * 10)) % kGreyLevels) << i;
        EXPECT_EQ(s->rectForFrameAtTime(t), f->frame());
    }

    // Narrower than one slot: one thumbnail at the start time.
    auto narrow = strip(50, 60, 1.5, 2);
    ASSERT_EQ(narrow->frameLayers().size(), 1u);
    EXPECT_NEAR(narrow->frameLayers()[0]->time(), 1.5, 1e-9);
    EXPECT_EQ(narrow->frameLayers()[0]->frame(), Rect(0, 0, 50, 60));
    // A placeholder until its picture comes.
    EXPECT_EQ(narrow->frameLayers()[0]->backgroundColor(), kTQMovieFramePlaceholderColor);
    EXPECT_TRUE(fetched(*narrow));
}

TEST_F(FilmStripTest, NoSlotsWithoutADurationOrAMovieSizeAndNoTilingBelowAPoint)
{
    auto zero = strip(300, 60, 0, 0);
    EXPECT_EQ(zero->numberOfFrames(), 0u);
    EXPECT_TRUE(zero->frameLayers().empty());

    // A cache record whose movie has no width.
    const QString path = theFolder->filePath(QStringLiteral("no width.mov"));
    ASSERT_TRUE(QFile::copy(theMoviePath, path));
    TQMovieReference *record = theCache->movieReferenceWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(record);
    record->setMovieAttributes({{clipwright::kNaturalSizeAttribute, QVariant::fromValue(Size(0, 400))},
                                {clipwright::kHasVideoAttribute, true}});
    auto flat = strip(300, 60, 0, 1, QUrl::fromLocalFile(path));
    EXPECT_EQ(flat->numberOfFrames(), 0u);
    EXPECT_TRUE(flat->frameLayers().empty());

    // Bounds under a point leave the earlier thumbnails alone.
    auto s = strip(300, 60, 0, kMovieSeconds);
    ASSERT_EQ(s->frameLayers().size(), 4u);
    const auto before = s->frameLayers();
    for (const Rect r : {Rect(0, 0, 0, 60), Rect(0, 0, 300, 0.5)}) {
        s->setBounds(r);
        s->tileIfNeeded();
        EXPECT_EQ(s->frameLayers(), before);
    }
    EXPECT_TRUE(fetched(*s));
}

TEST_F(FilmStripTest, ThumbnailsAreReusedAfterASmallZoomAndFetchedAgainBeyondTheHeightFactors)
{
    auto s = strip(300, 60, 0, kMovieSeconds);
    ASSERT_TRUE(fetched(*s));
    const auto layers = s->frameLayers();
    const auto keys = imageKeys(*s);
    ASSERT_EQ(s->frameLayers()[0]->image().height(), 60);

    // A slightly different zoom with the start 0.005 s later: every time moves by less than
    // the edge's 0.01 s, so nothing is fetched again.
    s->setBounds(Rect(0, 0, 320, 60));
    s->setSecondsPerPoint(kMovieSeconds / 320);
    s->setStartTime(0.005);
    s->tileIfNeeded();
    EXPECT_EQ(s->frameLayers(), layers);
    for (const FramePtr &f : s->frameLayers())
        EXPECT_FALSE(f->operation());
    EXPECT_EQ(imageKeys(*s), keys);

    // 0.05 s later: the first and last slots are fetched again, the middle ones stay (their
    // half frame span is 0.4 s).
    s->setStartTime(0.05);
    s->tileIfNeeded();
    ASSERT_EQ(s->frameLayers(), layers);
    const std::vector<bool> refetched = {true, false, false, true};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(bool(s->frameLayers()[i]->operation()), refetched[i]) << i;
    ASSERT_TRUE(fetched(*s));

    // Heights with the same four slots: pictures 60 pixels high are kept within [H / 2, 2H].
    const struct {
        double width, height;
        bool fetchedAgain;
    } heights[] = {{500, 100, false}, {605, 121, true}, {145, 29, true}};
    for (const auto &h : heights) {
        auto t = strip(300, 60, 0, kMovieSeconds);
        ASSERT_TRUE(fetched(*t));
        t->setBounds(Rect(0, 0, h.width, h.height));
        t->setSecondsPerPoint(kMovieSeconds / h.width);
        t->tileIfNeeded();
        ASSERT_EQ(t->numberOfFrames(), 4u) << h.height;
        for (const FramePtr &f : t->frameLayers())
            EXPECT_EQ(bool(f->operation()), h.fetchedAgain) << h.height;
        ASSERT_TRUE(fetched(*t));
        EXPECT_EQ(t->frameLayers()[1]->image().height(), h.fetchedAgain ? int(h.height) : 60) << h.height;
    }
}

TEST_F(FilmStripTest, FramesThatFailShowRedSlotsAndAMovieWhoseToolFailedIsNotTiledAgain)
{
    // The tool serves a file it cannot read, but has no frame for any time.
    const QString path = theFolder->filePath(QStringLiteral("broken.mov"));
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(4096, 'x'));
    broken.close();
    auto s = strip(300, 60, 0, 4, QUrl::fromLocalFile(path));
    ASSERT_EQ(s->frameLayers().size(), 4u);
    ASSERT_TRUE(fetched(*s));
    for (const FramePtr &f : s->frameLayers()) {
        EXPECT_TRUE(f->hasFailed());
        EXPECT_TRUE(f->contents().isNull());
        EXPECT_EQ(f->backgroundColor(), kTQMovieFrameFailedColor);
    }

    // A tool that cannot be started: red slots, and the strip is not tiled again.
    TQStillcutterManager missing(theFolder->filePath(QStringLiteral("no-tool")));
    TQMovieFramesLayer::setStillcutterManager(&missing);
    auto t = strip(300, 60, 0, kMovieSeconds);
    ASSERT_EQ(t->frameLayers().size(), 4u);
    ASSERT_TRUE(fetched(*t));
    EXPECT_TRUE(t->frameLayers()[0]->hasFailed());
    EXPECT_FALSE(missing.lastErrorForURL(movieURL()).isNull());
    const auto layers = t->frameLayers();
    t->setBounds(Rect(0, 0, 600, 60));
    t->tileIfNeeded();
    EXPECT_EQ(t->frameLayers(), layers);
    EXPECT_EQ(t->numberOfFrames(), 4u);
    TQMovieFramesLayer::setStillcutterManager(theManager);
}

TEST_F(FilmStripTest, AStripRemovedWhileFetchingSetsNoImageOnItsDiscardedThumbnails)
{
    auto host = Layer::layer();
    auto s = strip(900, 60, 0, kMovieSeconds);
    host->addSublayer(s);
    const auto layers = s->frameLayers();
    ASSERT_EQ(layers.size(), 10u);
    s->removeFromSuperlayer();
    EXPECT_TRUE(s->frameLayers().empty());
    EXPECT_TRUE(s->sublayers().empty());
    ASSERT_TRUE(fetchesEnded());
    for (const FramePtr &f : layers) {
        EXPECT_TRUE(f->contents().isNull());
        EXPECT_TRUE(f->image().isNull());
        EXPECT_FALSE(f->operation());
        EXPECT_EQ(f->movieFramesLayer(), nullptr);
    }
    // The strip itself going while fetches are queued is no harm either.
    auto gone = strip(900, 60, 0, kMovieSeconds);
    gone.reset();
    ASSERT_TRUE(fetchesEnded());
}

TEST_F(FilmStripTest, FramesComeFromTheCachesPreviewMovieOnceItsFileExists)
{
    struct Case {
        const char *what;
        bool previewFile, hasVideo, requests;
    } cases[] = {
        {"preview file in the cache", true, true, false},
        {"no preview yet", false, true, true},
        {"no video", false, false, false},
    };
    int index = 0;
    for (const Case &c : cases) {
        const QString path = theFolder->filePath(QStringLiteral("movie %1.mov").arg(index++));
        ASSERT_TRUE(QFile::copy(theMoviePath, path));
        const QUrl url = QUrl::fromLocalFile(path);
        TQMovieReference *record = theCache->movieReferenceWithURL(url);
        ASSERT_TRUE(record);
        record->setMovieAttributes({{clipwright::kHasVideoAttribute, c.hasVideo}, {clipwright::kHasDurationAttribute, true},
                                    {clipwright::kDurationAttribute, QVariant::fromValue(MediaTime{39, 10})},
                                    {clipwright::kNaturalSizeAttribute, QVariant::fromValue(Size(120, 80))}});
        const QString previewName = QStringLiteral("preview %1.mov").arg(index);
        if (c.previewFile) {
            ASSERT_TRUE(QFile::copy(theMoviePath, QDir(theCache->miniMoviesDirPath()).filePath(previewName)));
            record->setMiniMovieFileName(previewName);
        }
        const qsizetype queued = theCache->queuedCount(TQCacheJobKind::MiniMovie);
        auto s = strip(300, 60, 0, 1, url);
        EXPECT_EQ(s->movieSize(), Size(120, 80)) << c.what;
        EXPECT_DOUBLE_EQ(s->movieDuration(), 1) << "the clip's duration comes after the record's";
        const QUrl expected = c.previewFile ? QUrl::fromLocalFile(QDir(theCache->miniMoviesDirPath()).filePath(previewName)) : url;
        EXPECT_EQ(s->miniMovieURL(), expected) << c.what;
        EXPECT_EQ(theCache->queuedCount(TQCacheJobKind::MiniMovie), queued + (c.requests ? 1 : 0)) << c.what;
        ASSERT_TRUE(fetched(*s));
        if (c.previewFile)
            continue;

        // The preview of another movie changes nothing; this movie's switches the source.
        ASSERT_TRUE(QFile::copy(theMoviePath, QDir(theCache->miniMoviesDirPath()).filePath(previewName)));
        record->setMiniMovieFileName(previewName);
        NotificationCenter::defaultCenter().postNotificationName(kMovieCacheLoadedMiniMovieImageNotification, nullptr,
                                                                 {{kMovieCacheURLStringKey, movieURL().toString()}});
        EXPECT_EQ(s->miniMovieURL(), url) << c.what;
        NotificationCenter::defaultCenter().postNotificationName(kMovieCacheLoadedMiniMovieImageNotification, nullptr,
                                                                 {{kMovieCacheURLStringKey, url.toString(QUrl::FullyEncoded)}});
        EXPECT_EQ(s->miniMovieURL(), QUrl::fromLocalFile(QDir(theCache->miniMoviesDirPath()).filePath(previewName))) << c.what;
        EXPECT_TRUE(s->isTilePending());
        s->tileIfNeeded();
        EXPECT_TRUE(fetched(*s));
    }
}

// A limit smaller than the mini movie a strip shows deletes it only once the strip lets go.
TEST_F(FilmStripTest, TheMiniMovieAStripShowsOutlastsTheCachesSizeLimit)
{
    const QString path = theFolder->filePath(QStringLiteral("kept.mov"));
    ASSERT_TRUE(QFile::copy(theMoviePath, path));
    const QUrl url = QUrl::fromLocalFile(path);
    TQMovieReference *record = theCache->movieReferenceWithURL(url);
    ASSERT_TRUE(record);
    const QString name = uniqueFileName(kMiniMovieExtension);
    const QString mini = QDir(theCache->miniMoviesDirPath()).filePath(name);
    ASSERT_TRUE(QFile::copy(theMoviePath, mini));
    record->setMiniMovieFileName(name);
    ASSERT_TRUE(theCache->save());
    UserDefaults::standard().setDoubleForKey(double(QFileInfo(mini).size()) / 2 / (1024 * 1024), kMovieCacheMaxFileSizeDefault);
    auto s = strip(300, 60, 0, 1, url);
    ASSERT_EQ(s->miniMovieURL(), QUrl::fromLocalFile(mini));
    theCache->clean();
    EXPECT_TRUE(QFile::exists(mini)) << "deleted while the strip shows it";
    s->setMovieURL(QUrl());
    theCache->clean();
    EXPECT_FALSE(QFile::exists(mini));
    EXPECT_EQ(theCache->movieReferenceWithURL(url)->miniMovieFileName(), QString()) << "the record still names it";
    UserDefaults::standard().setObjectForKey(QVariant(), kMovieCacheMaxFileSizeDefault);
}

// Stands in for the frame tools, noting every file asked for that was not there.
class MissingFileNotingSource : public TQStillcutterManager {
public:
    MissingFileNotingSource() : TQStillcutterManager(QStringLiteral("/no-tool-needed")) {}
    QImage frameImage(const QUrl &url, double, QSizeF size, Error *) override
    {
        if (!QFileInfo::exists(url.toLocalFile())) {
            std::lock_guard lock(myLock);
            myMissing << url.toLocalFile();
            return {};
        }
        QImage image(std::max(1, int(size.width())), std::max(1, int(size.height())), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(128, 128, 128));
        return image;
    }
    QStringList missing()
    {
        std::lock_guard lock(myLock);
        return myMissing;
    }

private:
    std::mutex myLock;
    QStringList myMissing;
};

// The cache deleted the preview movie a strip shows (its movie's copy has other dates): the
// strip shows the movie itself, asks for a new preview once, however often it is zoomed, and
// never asks for frames of the file that is gone.
TEST_F(FilmStripTest, APreviewMovieThatGoesIsAskedForAgainOnceAndNeverAskedForFrames)
{
    MissingFileNotingSource source;
    TQMovieFramesLayer::setStillcutterManager(&source);
    const QString path = theFolder->filePath(QStringLiteral("Clip.mov"));
    ASSERT_TRUE(QFile::copy(theMoviePath, path));
    const QUrl url = QUrl::fromLocalFile(path);
    TQMovieReference *record = theCache->movieReferenceWithURL(url);
    ASSERT_TRUE(record);
    record->setMovieAttributes({{clipwright::kHasVideoAttribute, true}, {clipwright::kHasDurationAttribute, true},
                                {clipwright::kDurationAttribute, QVariant::fromValue(MediaTime{39, 10})},
                                {clipwright::kNaturalSizeAttribute, QVariant::fromValue(Size(120, 80))}});
    const QString name = uniqueFileName(kMiniMovieExtension);
    const QString mini = QDir(theCache->miniMoviesDirPath()).filePath(name);
    ASSERT_TRUE(QFile::copy(theMoviePath, mini));
    record->setMiniMovieFileName(name);
    auto s = strip(300, 60, 0, 1, url);
    ASSERT_EQ(s->miniMovieURL(), QUrl::fromLocalFile(mini));
    ASSERT_TRUE(fetched(*s));
    const qsizetype queued = theCache->queuedCount(TQCacheJobKind::MiniMovie);

    record->deleteExternalFiles();   // as the clean does with a record of a changed movie
    ASSERT_FALSE(QFile::exists(mini));
    for (const double zoom : {0.5, 0.25, 0.5, 1.0}) {
        s->setSecondsPerPoint(zoom / 300);
        s->tileIfNeeded();
        ASSERT_TRUE(fetched(*s)) << zoom;
    }
    EXPECT_EQ(s->miniMovieURL(), url);
    EXPECT_EQ(theCache->queuedCount(TQCacheJobKind::MiniMovie), queued + 1);
    for (const FramePtr &f : s->frameLayers())
        EXPECT_FALSE(f->hasFailed());
    EXPECT_EQ(source.missing(), QStringList());
    EXPECT_TRUE(fetchesEnded());
    TQMovieFramesLayer::setStillcutterManager(theManager);
}

// A movie clip's item: the cache's record of its movie, and the preview movie once the cache has
// one; until then the movie itself, and the cache's notice of a preview updates the clip's layer.
TEST_F(FilmStripTest, AMovieClipItemAnswersItsCacheRecordAndThePreviewOnceItExists)
{
    const QString path = theFolder->filePath(QStringLiteral("clip item.mov"));
    ASSERT_TRUE(QFile::copy(theMoviePath, path));
    const QUrl url = QUrl::fromLocalFile(path);
    testmedia::Options small;
    small.width = 60;
    small.height = 40;
    small.frames = 10;
    small.audioCodec.clear();
    const QString previewName = QStringLiteral("clip item preview.mov");
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(theFolder->filePath(previewName), small, &error)) << error.localizedDescription().toStdString();

    test::ModelDocument doc;
    doc.scene()->setDuration(10);
    auto *movie = doc.insert<TQMovieClip>("MovieClip");
    movie->setTrack(doc.track());
    movie->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(url.toString(), doc.context.get()));
    movie->setStartTime(0, 0);
    movie->setDuration(kMovieSeconds);
    TQImage *picture = doc.image(doc.track(), 5, 1);
    UserDefaults::standard().setBoolForKey(false, kTQShowVideoFramesInTimelineKey);
    test::TimelineWindow w(doc, QSize(940, 300));
    w.controller.setMovieCache(theCache);
    w.settle();

    auto still = w.controller.timelineClipWithDataObjectID(picture->objectID());
    EXPECT_EQ(still->movieRef(), nullptr) << "no movie, no record";
    EXPECT_EQ(still->qtMovie(), nullptr);
    EXPECT_FALSE(still->isWaitingForMiniMovie());

    auto item = w.controller.timelineClipWithDataObjectID(movie->objectID());
    TQMovieReference *record = item->movieRef();
    ASSERT_TRUE(record);
    EXPECT_EQ(record, theCache->movieReferenceWithURL(url));
    EXPECT_EQ(QUrl(record->urlString()), url);

    // No preview yet: the movie itself, and the item waits for the cache's notice.
    const std::unique_ptr<Movie> full = item->qtMovie();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->naturalSize(), QSizeF(120, 80));
    EXPECT_TRUE(item->isWaitingForMiniMovie());

    // The notice updates the clip's layer, which then reads the film-strip default again.
    auto layerOf = [&]() -> std::shared_ptr<TQTimelineClipLayer> {
        for (const auto &layer : w.row(0)->clipLayers())
            if (layer->clip() == std::static_pointer_cast<TQTimelineClipProtocol>(item))
                return layer;
        return nullptr;
    };
    ASSERT_TRUE(layerOf());
    UserDefaults::standard().setBoolForKey(true, kTQShowVideoFramesInTimelineKey);
    w.settle();
    EXPECT_FALSE(layerOf()->visualizerLayer()) << "the default alone updates nothing";
    ASSERT_TRUE(QFile::copy(theFolder->filePath(previewName), QDir(theCache->miniMoviesDirPath()).filePath(previewName)));
    record->setMiniMovieFileName(previewName);
    NotificationCenter::defaultCenter().postNotificationName(kMovieCacheLoadedMiniMovieImageNotification, nullptr,
                                                             {{kMovieCacheURLStringKey, url.toString(QUrl::FullyEncoded)}});
    EXPECT_FALSE(item->isWaitingForMiniMovie());
    EXPECT_TRUE(layerOf()->visualizerLayer()) << "the clip's layer was updated";

    const std::unique_ptr<Movie> preview = item->qtMovie();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->naturalSize(), QSizeF(60, 40)) << "the cache's preview movie";
    EXPECT_FALSE(item->isWaitingForMiniMovie());
    UserDefaults::standard().removeObjectForKey(kTQShowVideoFramesInTimelineKey);
    EXPECT_TRUE(fetchesEnded());
}

// Stands in for the frame tools: a picture of one grey for every request, which it notes with
// the thread that asked.
class NotingFrameSource : public TQStillcutterManager {
public:
    NotingFrameSource() : TQStillcutterManager(QStringLiteral("/no-tool-needed")) {}
    QImage frameImage(const QUrl &, double seconds, QSizeF size, Error *) override
    {
        std::lock_guard lock(myLock);
        myAsked.push_back({seconds, std::this_thread::get_id()});
        QImage image(std::max(1, int(size.width())), std::max(1, int(size.height())), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(128, 128, 128));
        return image;
    }
    std::vector<std::pair<double, std::thread::id>> takeAsked()
    {
        std::lock_guard lock(myLock);
        return std::exchange(myAsked, {});
    }

private:
    std::mutex myLock;
    std::vector<std::pair<double, std::thread::id>> myAsked;
};

// The first and the last thumbnails alone are brought to the span's edges, each fetched at once
// on the calling thread; one off by less than 0.01 s stays as it is.
TEST_F(FilmStripTest, TheFirstAndLastThumbnailsAreBroughtToTheSpansEdgesAndFetchedOnTheCallingThread)
{
    NotingFrameSource source;
    TQMovieFramesLayer::setStillcutterManager(&source);
    const struct {
        const char *what;
        double start, duration, width;
        std::optional<double> firstTime, lastTime;   // none: not moved, not fetched
    } cases[] = {
        {"start 0.005 s later", 0.005, kMovieSeconds, 300, std::nullopt, std::nullopt},
        {"start 0.5 s later", 0.5, kMovieSeconds, 300, 0.5, 0.5 + kMovieSeconds},
        {"shorter and wider", 0, 3, 320, std::nullopt, 3.0},
    };
    for (const auto &c : cases) {
        auto s = strip(300, 60, 0, kMovieSeconds);
        ASSERT_TRUE(fetched(*s));
        ASSERT_EQ(s->frameLayers().size(), 4u);
        const auto layers = s->frameLayers();
        std::vector<double> times;
        for (const FramePtr &f : layers)
            times.push_back(f->time());
        // No tiling between the change and the two calls.
        s->setBounds(Rect(0, 0, c.width, 60));
        s->setStartTime(c.start);
        s->setMovieDuration(c.duration);
        source.takeAsked();
        s->updateFirstFrame();
        const auto firstAsked = source.takeAsked();
        s->updateLastFrame();
        const auto lastAsked = source.takeAsked();
        EXPECT_EQ(s->frameLayers(), layers) << c.what;
        for (const auto &[frame, wanted, asked, label] :
             {std::tuple{layers.front(), c.firstTime, firstAsked, "first"}, std::tuple{layers.back(), c.lastTime, lastAsked, "last"}}) {
            const double before = frame == layers.front() ? times.front() : times.back();
            EXPECT_NEAR(frame->time(), wanted.value_or(before), 1e-9) << c.what << ", " << label;
            ASSERT_EQ(asked.size(), wanted ? 1u : 0u) << c.what << ", " << label;
            if (!wanted)
                continue;
            EXPECT_NEAR(asked[0].first, *wanted, 1e-9) << c.what << ", " << label;
            EXPECT_EQ(asked[0].second, std::this_thread::get_id()) << c.what << ", " << label << ": fetched on the calling thread";
            EXPECT_FALSE(frame->image().isNull()) << c.what << ", " << label << ": the picture is there on return";
            EXPECT_FALSE(frame->operation()) << c.what << ", " << label;
        }
        EXPECT_NEAR(layers[1]->time(), times[1], 1e-9) << c.what << ": the middle ones stay";
        EXPECT_NEAR(layers[2]->time(), times[2], 1e-9) << c.what;
        if (c.lastTime) {
            EXPECT_EQ(layers.back()->frame(), s->rectForSlot(3)) << c.what << ": the last one is laid out again";
        }
    }
    // A strip without thumbnails has nothing to bring.
    auto empty = strip(300, 60, 0, 0);
    empty->setStartTime(1);
    empty->updateFirstFrame();
    empty->updateLastFrame();
    EXPECT_TRUE(empty->frameLayers().empty());
    EXPECT_TRUE(source.takeAsked().empty());
    EXPECT_TRUE(fetchesEnded());
    TQMovieFramesLayer::setStillcutterManager(theManager);
}

TEST_F(FilmStripTest, OnlySlotsNearTheVisibleAreaGetThumbnailsAndThoseScrolledFarAwayGo)
{
    // One hour at 0.01 s a point: 360,000 points, thousands of slots.
    LayerHostingView view;
    view.setRootLayer(Layer::layer());
    view.resize(600, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto s = TQMovieFramesLayer::layer();
    s->setAnchorPoint(Point(0, 0));
    s->setBounds(Rect(0, 0, 360000, 60));
    s->setPosition(Point(0, 0));
    view.rootLayer()->addSublayer(s);
    s->setMovieURL(movieURL());
    s->setMovieDuration(3600);
    s->setSecondsPerPoint(0.01);
    s->tileIfNeeded();
    EXPECT_EQ(s->numberOfFrames(), 4000u);
    auto moveTo = [&](double x) {
        Transaction::begin();
        Transaction::setDisableActions(true);
        s->setPosition(Point(x, 0));
        Transaction::commit();
    };
    auto slotsShown = [&] {
        std::pair<double, double> range{1e9, -1e9};
        for (const FramePtr &f : s->frameLayers())
            range = {std::min(range.first, f->frame().minX()), std::max(range.second, f->frame().maxX())};
        return range;
    };
    // 600 visible points and the 512-point margin: 13 slots of 90.
    EXPECT_EQ(s->frameLayers().size(), 13u);
    EXPECT_LE(slotsShown().second, 600 + kTQMovieFramesSlotMargin + 90);

    // Scrolled 100,000 points on (the strip moves left), the next composite retiles there.
    moveTo(-100000);
    view.grab();
    EXPECT_TRUE(s->isTilePending());
    s->tileIfNeeded();
    EXPECT_LE(s->frameLayers().size(), 26u);
    EXPECT_GE(slotsShown().first, 100000 - kTQMovieFramesSlotMargin - 90);
    EXPECT_LE(slotsShown().second, 100600 + kTQMovieFramesSlotMargin + 90);
    ASSERT_TRUE(fetched(*s));

    // Far out of view: dropped at the next turn.
    moveTo(5000);
    view.grab();
    s->tileIfNeeded();
    EXPECT_TRUE(s->frameLayers().empty());
}

// Stands in for the frame tools: every picture is one colour, but the first request for every
// third time is dropped, as by a tool that went away while it was asked.
class DroppingFrameSource : public TQStillcutterManager {
public:
    DroppingFrameSource() : TQStillcutterManager(QStringLiteral("/no-tool-needed")) {}
    static inline const QColor kColour{200, 40, 40};
    QImage frameImage(const QUrl &, double seconds, QSizeF size, Error *error) override
    {
        {
            std::lock_guard lock(myLock);
            const qint64 key = std::llround(seconds * 1000);
            if (myAsked[key]++ == 0 && (myDistinct++ % 3) == 0) {
                ++myDropped;
                if (error)
                    *error = Error::applicationError(1, {{kLocalizedDescriptionKey, QStringLiteral("dropped")}});
                return {};
            }
        }
        QImage image(std::max(1, int(size.width())), std::max(1, int(size.height())), QImage::Format_ARGB32_Premultiplied);
        image.fill(kColour);
        return image;
    }
    int dropped() const
    {
        std::lock_guard lock(myLock);
        return myDropped;
    }

private:
    mutable std::mutex myLock;
    std::map<qint64, int> myAsked;
    int myDistinct = 0, myDropped = 0;
};

TEST_F(FilmStripTest, EverySlotInSightIsDrawnAfterZoomStepsThoughSomeFetchesAreDropped)
{
    DroppingFrameSource source;
    TQMovieFramesLayer::setStillcutterManager(&source);
    // As the timeline view does while the user zooms: thumbnails move at once, no animation.
    struct AtOnce : LayerDelegate {
        LayerAction actionForLayer(Layer &, const QString &) override { return LayerAction::None; }
    } atOnce;
    LayerHostingView view;
    view.setRootLayer(Layer::layer());
    view.rootLayer()->setBackgroundColor(Qt::black);
    view.resize(600, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The sample's 4 s clip and a one-hour movie, zoomed in and out in the steps of the slider.
    for (const double duration : {4.0, 3600.0}) {
        SCOPED_TRACE(testing::Message() << duration << " s");
        auto s = TQMovieFramesLayer::layer();
        s->setDelegate(&atOnce);
        s->setAnchorPoint(Point(0, 0));
        s->setPosition(Point(0, 0));
        view.rootLayer()->addSublayer(s);
        s->setMovieURL(movieURL());
        s->setMovieDuration(duration);
        double pointsPerSecond = 600 / duration;
        for (const double step : {1.0, 1.5, 1.5, 2.25, 1 / 1.5, 3.0, 1 / 2.25, 1.2}) {
            pointsPerSecond *= step;
            s->setBounds(Rect(0, 0, duration * pointsPerSecond, 60));
            s->setSecondsPerPoint(1 / pointsPerSecond);
            s->tileIfNeeded();
            // Until the composite asks for nothing more and every thumbnail has its picture.
            ASSERT_TRUE(testmedia::waitUntil([&] {
                view.grab();
                s->tileIfNeeded();
                return !s->isTilePending() && fetched(*s);
            }, 30000));
            SCOPED_TRACE(testing::Message() << pointsPerSecond << " points a second");
            const double fw = s->frameSize().width;
            const long inSight = long(std::min<double>(s->numberOfFrames(), std::ceil(600 / fw)));
            for (long i = 0; i < inSight; ++i) {
                const Rect slot = s->rectForSlot(i);
                const auto it = std::find_if(s->frameLayers().begin(), s->frameLayers().end(), [&](const FramePtr &f) {
                    return std::abs(f->frame().minX() - slot.minX()) < 0.01 && std::abs(f->frame().width() - slot.width()) < 0.01;
                });
                ASSERT_NE(it, s->frameLayers().end()) << "slot " << i << " has no thumbnail";
                EXPECT_FALSE((*it)->hasFailed()) << "slot " << i;
                EXPECT_FALSE((*it)->contents().isNull()) << "slot " << i;
            }
            // And on screen: the middle of every slot in sight shows the picture.
            const QImage image = view.grab().toImage();
            std::vector<test::ExpectedPixel> expected;
            for (long i = 0; i < inSight; ++i) {
                const Rect slot = s->rectForSlot(i);
                if (slot.midX() < 600)
                    expected.push_back({int(slot.midX()), 30, {DroppingFrameSource::kColour.red(), DroppingFrameSource::kColour.green(), DroppingFrameSource::kColour.blue(), 255}});
            }
            ASSERT_TRUE(test::pixelsMatch(image, expected, 8, QStringLiteral("film-strip-after-zoom")));
        }
        s->removeFromSuperlayer();
        s->setDelegate(nullptr);
    }
    EXPECT_GT(source.dropped(), 0);
    ASSERT_TRUE(fetchesEnded());
    TQMovieFramesLayer::setStillcutterManager(theManager);
}

TEST_F(FilmStripTest, MovieAndSoundClipsShowAFilmStripAndAWaveformInsetInTheirBodies)
{
    UserDefaults::standard().setBoolForKey(true, kTQShowVideoFramesInTimelineKey);
    UserDefaults::standard().setBoolForKey(true, kTQShowAudioGraphsInTimelineKey);
    const QString soundPath = writeTone(QStringLiteral("tone.wav"));
    ASSERT_FALSE(soundPath.isEmpty());

    test::ModelDocument doc;
    doc.scene()->setDuration(10);
    auto clipOf = [&](const QString &path, TQGraphicsTrack *track) {
        auto *c = doc.insert<TQMovieClip>("MovieClip");
        c->setTrack(track);
        c->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(path).toString(), doc.context.get()));
        c->setStartTime(0, 0);
        c->setDuration(kMovieSeconds);
        // Playing a 120-point-wide movie once corrupted the heap: the scaler stores past each row.
        c->setQtMovie(Movie::openFile(path));
        return c;
    };
    clipOf(theMoviePath, doc.track(1));
    TQMovieClip *sound = clipOf(soundPath, doc.track(0));
    ASSERT_TRUE(testmedia::waitUntil([&] { return sound->isAudio(); }));
    // The rows keep about 800 points beside the track header column.
    test::TimelineWindow w(doc, QSize(940, 300));
    std::shared_ptr<TQMovieFramesLayer> strip;
    std::shared_ptr<TQAudioGraphLayer> waveform;
    ASSERT_TRUE(testmedia::waitUntil([&] {
        w.settle();
        for (int row = 0; row < 2; ++row)
            for (const auto &clip : w.row(row)->clipLayers()) {
                if (auto s = std::dynamic_pointer_cast<TQMovieFramesLayer>(clip->visualizerLayer()))
                    strip = s;
                if (auto a = std::dynamic_pointer_cast<TQAudioGraphLayer>(clip->visualizerLayer()))
                    waveform = a;
            }
        return strip && waveform && !strip->frameLayers().empty() && waveform->audioGrapher() && waveform->audioGrapher()->isDone();
    }));
    for (const std::shared_ptr<TQMovieVisualizer> &v : {std::shared_ptr<TQMovieVisualizer>(strip), std::shared_ptr<TQMovieVisualizer>(waveform)}) {
        const Rect body = v->superlayer()->bounds();
        EXPECT_EQ(v->frame(), body.insetBy(kTQClipPictureInset, kTQClipPictureInset));
        EXPECT_EQ(v->compositingFilter(), kTQDarkenCompositingFilter);
        EXPECT_DOUBLE_EQ(v->secondsPerPoint(), w.view().secondsPerPoint());
        EXPECT_DOUBLE_EQ(v->movieDuration(), kMovieSeconds);
    }
    EXPECT_EQ(strip->miniMovieURL(), movieURL());
    ASSERT_TRUE(fetched(*strip));

    // The waveform darkens the body from 2 points above its bottom up to the tone's level (half
    // the height); above it the body keeps its colour.
    const QImage image = w.grab();
    const Rect r = waveform->convertRectToLayer(waveform->bounds(), nullptr);
    const QColor low = image.pixelColor(w.pixel(r.midX(), r.minY() + kTQAudioGraphVerticalInset + 2));
    const QColor high = image.pixelColor(w.pixel(r.midX(), r.maxY() - kTQAudioGraphVerticalInset - 2));
    EXPECT_LT(qGray(low.rgb()), 40) << "waveform";
    EXPECT_GT(qGray(high.rgb()), 100) << "body above the waveform";
    // The first thumbnail shows the movie's first frame through the darkening.
    const Rect first = strip->frameLayers()[0]->convertRectToLayer(strip->frameLayers()[0]->bounds(), nullptr);
    EXPECT_LT(qGray(image.pixelColor(w.pixel(first.midX(), first.midY())).rgb()), 60);

    // Zooming in: the strip follows the view's scale and makes more slots.
    const unsigned before = strip->numberOfFrames();
    w.view().setSecondsPerPoint(w.view().secondsPerPoint() / 2);
    w.settle();
    strip->tileIfNeeded();
    EXPECT_DOUBLE_EQ(strip->secondsPerPoint(), w.view().secondsPerPoint());
    EXPECT_GT(strip->numberOfFrames(), before);
    EXPECT_TRUE(fetched(*strip));
    UserDefaults::standard().removeObjectForKey(kTQShowVideoFramesInTimelineKey);
    UserDefaults::standard().removeObjectForKey(kTQShowAudioGraphsInTimelineKey);
}

// Stands in for the frame tools: every picture is one colour at the size asked for; while held,
// requests wait until let go.
class HeldFrameSource : public TQStillcutterManager {
public:
    HeldFrameSource() : TQStillcutterManager(QStringLiteral("/no-tool-needed")) {}
    static inline const QColor kColour{40, 200, 40};
    QImage frameImage(const QUrl &, double, QSizeF size, Error *) override
    {
        std::unique_lock lock(myLock);
        ++myAsked;
        myReleased.wait(lock, [&] { return !myHeld; });
        QImage image(std::max(1, int(std::lround(size.width()))), std::max(1, int(std::lround(size.height()))), QImage::Format_ARGB32_Premultiplied);
        image.fill(kColour);
        return image;
    }
    void hold(bool held)
    {
        {
            std::lock_guard lock(myLock);
            myHeld = held;
        }
        myReleased.notify_all();
    }
    int asked() const
    {
        std::lock_guard lock(myLock);
        return myAsked;
    }

private:
    mutable std::mutex myLock;
    std::condition_variable myReleased;
    bool myHeld = false;
    int myAsked = 0;
};

// A movie clip in the timeline window with the frame source above.
class FilmStripWindowTest : public FilmStripTest {
protected:
    void SetUp() override
    {
        UserDefaults::standard().setBoolForKey(true, kTQShowVideoFramesInTimelineKey);
        TQMovieFramesLayer::setStillcutterManager(&source);
        doc.scene()->setDuration(kMovieSeconds);
        clip = doc.insert<TQMovieClip>("MovieClip");
        clip->setTrack(doc.track(0));
        clip->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(movieURL().toString(), doc.context.get()));
        clip->setStartTime(0, 0);
        clip->setDuration(kMovieSeconds);
    }
    void open()
    {
        window.reset();
        window = std::make_unique<test::TimelineWindow>(doc, QSize(940, 300));
    }
    void TearDown() override
    {
        source.hold(false);
        window.reset();
        EXPECT_TRUE(fetchesEnded());
        TQMovieFramesLayer::setStillcutterManager(theManager);
        UserDefaults::standard().removeObjectForKey(kTQShowVideoFramesInTimelineKey);
    }
    std::shared_ptr<TQMovieFramesLayer> filmStrip()
    {
        for (const auto &c : window->row(0)->clipLayers())
            if (auto s = std::dynamic_pointer_cast<TQMovieFramesLayer>(c->visualizerLayer()))
                return s;
        return nullptr;
    }
    void zoomTo(double secondsPerPoint)
    {
        window->view().setSecondsPerPoint(secondsPerPoint);
        window->view().updateSize();
        window->settle();
    }
    // Until the strip has thumbnails, none of them waiting for a picture.
    bool stripShown()
    {
        return testmedia::waitUntil([&] {
            window->settle();
            const auto s = filmStrip();
            if (s)
                s->tileIfNeeded();
            return s && !s->isTilePending() && !s->frameLayers().empty() && fetched(*s);
        }, 30000);
    }

    HeldFrameSource source;
    test::ModelDocument doc;
    TQMovieClip *clip = nullptr;
    std::unique_ptr<test::TimelineWindow> window;
};

// Zoomed in from a view of a long scene, where the clip is a dozen points wide and its one
// thumbnail a few: each thumbnail ends up with a picture of about its own slot's size, whether
// the tiny one had come before the zoom or was still being made then.
TEST_F(FilmStripWindowTest, ThumbnailsMadeAtATinySizeAreReplacedAfterZoomingIn)
{
    doc.scene()->setDuration(60 * kMovieSeconds);
    for (const bool inFlight : {false, true}) {
        SCOPED_TRACE(inFlight ? "zoomed while the tiny picture was made" : "zoomed after it came");
        source.hold(inFlight);
        const int before = source.asked();
        open();
        if (inFlight)
            ASSERT_TRUE(testmedia::waitUntil([&] {
                window->settle();
                return source.asked() > before;
            }));
        else
            ASSERT_TRUE(stripShown());
        ASSERT_EQ(filmStrip()->frameLayers().size(), 1u);
        ASSERT_LT(filmStrip()->frameSize().width, 10);
        zoomTo(kMovieSeconds / 600);
        source.hold(false);
        ASSERT_TRUE(stripShown());
        // Pictures within the refetching factor of their slots (a small zoom keeps them).
        const auto s = filmStrip();
        for (const FramePtr &f : s->frameLayers()) {
            SCOPED_TRACE(testing::Message() << "slot " << f->slot());
            const Size shown(f->contents().width(), f->contents().height()), slot = f->frame().size;
            EXPECT_GE(shown.width, slot.width / kTQMovieFramesHeightFactor);
            EXPECT_GE(shown.height, slot.height / kTQMovieFramesHeightFactor);
        }
    }
}

// At every zoom down to the slider's deepest, the strip shows its picture in sight, at the
// clip's start and amid it.
TEST_F(FilmStripWindowTest, AClipShowsItsFilmStripAtEveryZoom)
{
    open();
    QSlider *slider = window->controller.timeScaleSlider();
    ASSERT_TRUE(slider);
    ClipView *clipView = window->controller.scrollView()->clipView();
    for (const int value : {slider->maximum(), slider->maximum() / 10, slider->maximum() / 100, slider->maximum() / 1000, slider->minimum() + 1}) {
        slider->setValue(value);
        window->settle();
        for (const double at : {0.0, 0.5}) {
            SCOPED_TRACE(testing::Message() << window->view().secondsPerPoint() << " seconds a point, at " << at << " of the clip");
            const double x = window->view().xForTime(at * kMovieSeconds);
            clipView->scrollToPoint(Point(std::max(0.0, x - 100), clipView->bounds().minY()));
            ASSERT_TRUE(stripShown());
            const auto s = filmStrip();
            const Rect r = s->convertRectToLayer(s->bounds(), window->view().rootLayer().get());
            const Rect visible = window->view().visibleRect();
            const Rect shown = r.intersection(visible);
            ASSERT_FALSE(shown.isEmpty());
            window->settle();
            const QImage image = window->controller.scrollView()->viewport()->grab().toImage();
            const QPoint p(int(shown.midX() - visible.minX()), int(visible.maxY() - shown.midY()));
            const QColor c = image.pixelColor(p);
            if (c.green() < 120 || c.red() > 120)
                test::saveScreenshot(image, QStringLiteral("film-strip-at-zoom"));
            EXPECT_GT(c.green(), 120) << "the strip's picture, not the body";
            EXPECT_LT(c.red(), 120);
        }
    }
}

// Zoomed in until an envelope value is 20 points wide, a steady tone's outline runs level across
// the edges of the waveform's tiles (each tile once dropped to the bottom over its last value).
TEST_F(FilmStripTest, AWaveformZoomedFarInRunsLevelAcrossItsTileEdges)
{
    UserDefaults::standard().setBoolForKey(true, kTQShowAudioGraphsInTimelineKey);
    const QString soundPath = writeTone(QStringLiteral("steady tone.wav"));
    ASSERT_FALSE(soundPath.isEmpty());
    test::ModelDocument doc;
    doc.scene()->setDuration(4);
    auto *sound = doc.insert<TQMovieClip>("MovieClip");
    sound->setTrack(doc.track(0));
    sound->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(soundPath).toString(), doc.context.get()));
    sound->setStartTime(0, 0);
    sound->setDuration(4);
    sound->setQtMovie(Movie::openFile(soundPath));
    ASSERT_TRUE(testmedia::waitUntil([&] { return sound->isAudio(); }));
    test::TimelineWindow w(doc, QSize(940, 300));
    constexpr double kPointsPerValue = 20;
    w.view().setSecondsPerPoint(1.0 / kEnvelopeValuesPerSecond / kPointsPerValue);
    std::shared_ptr<TQAudioGraphLayer> waveform;
    ASSERT_TRUE(testmedia::waitUntil([&] {
        w.settle();
        for (const auto &clip : w.row(0)->clipLayers())
            if (auto a = std::dynamic_pointer_cast<TQAudioGraphLayer>(clip->visualizerLayer()))
                waveform = a;
        return waveform && waveform->audioGrapher() && waveform->audioGrapher()->isDone();
    }));
    const QImage image = w.grab();
    const Rect r = waveform->convertRectToLayer(waveform->bounds(), nullptr);
    ASSERT_GT(r.width(), 2 * kTileSide + kPointsPerValue);
    // The outline's top amid the first tile, and a row 3 points below it.
    const auto dark = [&](double x, double y) { return qGray(image.pixelColor(w.pixel(x, y)).rgb()) < 60; };
    double top = r.minY() + kTQAudioGraphVerticalInset + 1;
    while (top < r.maxY() && dark(r.minX() + kTileSide / 2, top + 1))
        ++top;
    ASSERT_GT(top - r.minY(), r.height() / 4) << "the tone's outline";
    const double row = top - 3;
    for (const double edge : {kTileSide, 2 * kTileSide})
        for (double x = edge - 2 * kPointsPerValue; x < edge + kPointsPerValue; ++x)
            EXPECT_TRUE(dark(r.minX() + x, row)) << "at " << x << " points, tile edge at " << edge;
    UserDefaults::standard().removeObjectForKey(kTQShowAudioGraphsInTimelineKey);
}

// Waveforms ---------------------------------------------------------------------------------------

TEST(AudioGraphLayer, AnOutlineHasTwoSegmentsAPointBetweenTwoPointsOfTheEdges)
{
    // 100 s of the loudest envelope, 10 values a point: every segment peaks at the top.
    const auto grapher = TQAudioGrapher::withAudioData(QByteArray(4000, char(255)), 0, 100);
    const QPainterPath path = audioGraphPath(*grapher, Rect(256, 0, 256, 40), 40, 0.1, 0);
    // The move to the bottom left, 512 segments, the line to the bottom right and the one that
    // closes it.
    int lines = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        lines += path.elementAt(i).type == QPainterPath::LineToElement;
    EXPECT_EQ(lines, 514);
    const QRectF box = path.boundingRect();
    EXPECT_DOUBLE_EQ(box.top(), 2);
    EXPECT_DOUBLE_EQ(box.bottom(), 38);
    EXPECT_DOUBLE_EQ(box.left(), 256);
    EXPECT_DOUBLE_EQ(box.right(), 512);
    // A span under 0.001 s and an empty rectangle have none.
    EXPECT_TRUE(audioGraphPath(*grapher, Rect(0, 0, 0.05, 40), 40, 0.01, 0).isEmpty());
    EXPECT_TRUE(audioGraphPath(*grapher, Rect(0, 0, 0, 40), 40, 0.01, 0).isEmpty());
}

// Zoomed in until a tile covers less than one envelope value, or a few: the tile still shows the
// values it meets, and a quiet envelope is enlarged until its loudest value reaches most of the
// height (a loud one is drawn as it is).
TEST(AudioGraphLayer, TilesZoomedFarInShowTheirValuesAndQuietEnvelopesAreEnlarged)
{
    const struct {
        int value;
        double secondsPerPoint, top;   // the outline's top in a layer 40 high (inset 2)
    } cases[] = {
        {127, 0.1, 2 + 36 * kTQAudioGraphLoudestLevel},    // quiet: enlarged
        {254, 0.1, 2 + 36 * 254 / 255.0},                  // loud: as it is
        {127, 1e-5, 2 + 36 * kTQAudioGraphLoudestLevel},   // a tile of 2.5 ms, a tenth of a value
        {127, 1e-3, 2 + 36 * kTQAudioGraphLoudestLevel},   // a tile of 10 values
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " at " << c.secondsPerPoint << " s a point");
        const auto grapher = TQAudioGrapher::withAudioData(QByteArray(400, char(c.value)), 0, 10);
        const Rect tile(0, 0, 256, 40);   // from 1 s on
        const QPainterPath path = audioGraphPath(*grapher, tile, 40, c.secondsPerPoint, 1);
        ASSERT_FALSE(path.isEmpty());
        const QRectF box = path.boundingRect();
        EXPECT_NEAR(box.bottom(), c.top, 0.01);
        EXPECT_NEAR(box.top(), 2, 0.01);
        EXPECT_LE(box.left(), tile.minX());
        EXPECT_GE(box.right(), tile.maxX());
    }
}

// A long quiet movie with a few clicks (an hour of a quiet tone, a loud moment now and then):
// the tone is enlarged as a quiet movie without clicks would be, and the clicks reach the top
// instead of keeping the tone flat.
TEST(AudioGraphLayer, AFewLoudMomentsDoNotFlattenAQuietMovie)
{
    const struct {
        const char *what;
        int clicks;   // in 4000 values
        double toneTop;
    } cases[] = {
        {"no clicks", 0, 2 + 36 * kTQAudioGraphLoudestLevel},
        {"a click in a hundred seconds", 1, 2 + 36 * kTQAudioGraphLoudestLevel},
        {"clicks in a hundredth of the values", 40, 2 + 36 * kTQAudioGraphLoudestLevel},
        {"a loud tenth: the loud part is the sound", 400, 2 + 36 * kTQAudioGraphLoudestLevel * 26 / 44.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray envelope(4000, char(26));
        for (int i = 0; i < c.clicks; ++i)
            envelope[(i * 997 + 500) % 4000] = char(44);
        const auto grapher = TQAudioGrapher::withAudioData(envelope, 0, 100);
        // A tile over the tone alone and one over the whole envelope, in a layer 40 high.
        const QRectF tone = audioGraphPath(*grapher, Rect(0, 0, 2, 40), 40, 0.001, 0).boundingRect();
        EXPECT_NEAR(tone.bottom(), c.toneTop, 0.05) << "the tone";
        const QRectF all = audioGraphPath(*grapher, Rect(0, 0, 200, 40), 40, 0.5, 0).boundingRect();
        EXPECT_LE(all.bottom(), 38 + 0.01) << "nothing above the layer's top inset";
        if (c.clicks > 0) {
            EXPECT_GT(all.bottom(), c.toneTop + 1) << "the clicks stand out above the tone";
        }
    }
}

TEST(AudioGraphLayer, ClipsOfOneFileShareOneGrapherAbortedWhenTheLastLetsGo)
{
    QTemporaryDir folder;
    testmedia::Options sound;
    sound.videoCodec.clear();
    sound.audioSeconds = 2;
    const QString path = folder.filePath(QStringLiteral("tone.wav"));
    sound.container = QStringLiteral("wav");
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(path, sound, &error)) << error.localizedDescription().toStdString();
    const QUrl url = QUrl::fromLocalFile(path);

    std::vector<std::shared_ptr<TQAudioGraphLayer>> clips;
    for (int i = 0; i < 50; ++i) {
        clips.push_back(TQAudioGraphLayer::layer());
        clips.back()->setBounds(Rect(0, 0, 200, 40));
        clips.back()->setMovieURL(url);
    }
    const std::shared_ptr<TQAudioGrapher> grapher = clips[0]->audioGrapher();
    ASSERT_TRUE(grapher);
    EXPECT_DOUBLE_EQ(grapher->duration(), 2);
    for (const auto &clip : clips) {
        EXPECT_EQ(clip->audioGrapher(), grapher);
        EXPECT_EQ(clip->movie(), clips[0]->movie());
    }
    // The same movie again keeps it; changes of 0.001 s or less are not stored.
    clips[0]->setMovie(clips[0]->movie());
    EXPECT_EQ(clips[0]->audioGrapher(), grapher);
    clips[0]->setStartTime(0.0005);
    EXPECT_EQ(clips[0]->startTime(), 0);
    clips[0]->setMovieDuration(2.001);
    EXPECT_EQ(clips[0]->movieDuration(), 2);
    clips[0]->setStartTime(0.5);
    EXPECT_EQ(clips[0]->startTime(), 0.5);

    // The envelope fills in, and the outline shows it.
    ASSERT_TRUE(testmedia::waitUntil([&] { return grapher->isDone(); }));
    EXPECT_GT(clips[1]->pathInRect(Rect(0, 0, 200, 40)).boundingRect().height(), 10);

    for (size_t i = 1; i < clips.size(); ++i)
        clips[i]->setMovieURL(QUrl());
    EXPECT_TRUE(clips.back()->pathInRect(Rect(0, 0, 200, 40)).isEmpty());
    EXPECT_FALSE(clips.back()->audioGrapher());
    clips.clear();
    EXPECT_EQ(grapher.use_count(), 1) << "nothing keeps a grapher that no clip shows";
}

// A sound longer than the span a waveform asks of its grapher for most movies (10,000 s) is
// graphed to its end: three hours at 100 frames a second, a 20 Hz tone to the last minute.
TEST(AudioGraphLayer, ASoundOfThreeHoursIsGraphedToItsEnd)
{
    QTemporaryDir folder;
    testmedia::Options sound;
    sound.videoCodec.clear();
    sound.container = QStringLiteral("wav");
    sound.sampleRate = 100;
    sound.toneHz = 20;
    constexpr int kMinutes = 180;
    sound.audioSeconds = kMinutes * 60;
    const QString path = folder.filePath(QStringLiteral("three hours.wav"));
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(path, sound, &error)) << error.localizedDescription().toStdString();
    const auto clip = TQAudioGraphLayer::layer();
    clip->setBounds(Rect(0, 0, 200, 40));
    clip->setMovieURL(QUrl::fromLocalFile(path));
    const std::shared_ptr<TQAudioGrapher> grapher = clip->audioGrapher();
    ASSERT_TRUE(grapher);
    EXPECT_NEAR(grapher->duration(), sound.audioSeconds, 0.1);
    ASSERT_TRUE(testmedia::waitUntil([&] { return grapher->isDone(); }, 120000));
    const QByteArray envelope = grapher->audioData();
    EXPECT_NEAR(double(envelope.size()), kEnvelopeValuesPerSecond * sound.audioSeconds, kEnvelopeValuesPerSecond * 0.1);
    constexpr qsizetype kValuesPerMinute = kEnvelopeValuesPerSecond * 60;
    for (int minute = 0; minute < kMinutes; ++minute) {
        const QByteArray values = envelope.mid(minute * kValuesPerMinute, kValuesPerMinute);
        EXPECT_GT(uchar(*std::max_element(values.begin(), values.end(), [](char a, char b) { return uchar(a) < uchar(b); })), 100)
            << "minute " << minute;
    }
    // The outline of the last minute stands up too.
    clip->setSecondsPerPoint(60.0 / 200);
    clip->setStartTime(sound.audioSeconds - 60);
    EXPECT_GT(clip->pathInRect(Rect(0, 0, 200, 40)).boundingRect().height(), 20);
}

} // namespace
} // namespace tq
