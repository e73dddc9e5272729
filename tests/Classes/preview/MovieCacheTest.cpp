// The movie cache with the real clipwright worker, against a cache in a private folder.
#include "Classes/clipwright/TQClipwrightProtocol.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Classes/preview/TQPreviewConnectionFailure.h"
#include "Platform/Base/Connection.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/ProcessInfo.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/TestMedia.h"

#include <QCoreApplication>

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

using namespace tq;
using namespace tq::clipwright;

namespace {

// The user's folders of this test program: private, made once, never the real ones.
class PrivateUserFolders : public ::testing::Environment {
public:
    // GoogleTest runs this after main has begun but before the first test, so a cache or
    // preference object made by a test finds the variables already changed. Anything that read
    // them during static initialisation would still have seen the user's own folders.
    void SetUp() override
    {
        ASSERT_TRUE(myFolder.isValid());
        qputenv("XDG_CONFIG_HOME", myFolder.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_CACHE_HOME", myFolder.filePath(QStringLiteral("cache")).toUtf8());
        // The runtime folder is the temporary folder itself, which exists already. The config and
        // cache folders above are only named here, not made.
        qputenv("XDG_RUNTIME_DIR", myFolder.path().toUtf8());
    }
    // It lives as long as the environment object, so the folders outlast every test and every
    // cache the tests open.
    QTemporaryDir myFolder;
};
// Registering from a static initialiser puts the environment in place before main runs the tests.
// GoogleTest takes ownership of the object and deletes it, so nothing here may delete it through
// this pointer.
const auto *gFolders = ::testing::AddGlobalTestEnvironment(new PrivateUserFolders);

// A qint64, so that products such as ten of these stay 64-bit file sizes.
constexpr qint64 kMegabyte = 1024 * 1024;

class MovieCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(myFolder.isValid());
        // The folder is only named, not made. A test that needs something in it before the cache
        // opens, such as a damaged store, has to make it first.
        myCacheFolder = myFolder.filePath(QStringLiteral("cache"));
    }
    // An empty worker path gives the real clipwright program. Tests that pass
    // "/nonexistent/clipwright" get a cache whose serving ends at once, so its jobs stay queued
    // until the test takes them by hand. Calling this twice in one test gives two caches on the
    // same store, which is how tests check what was really saved.
    std::unique_ptr<TQMovieCacheDB> makeCache(const QString &worker = {}, const QString &settings = {})
    {
        TQMovieCacheOptions options;
        options.cacheDirectory = myCacheFolder;
        options.workerPath = worker;
        options.settingsPath = settings;
        // Cleaning then happens only where a test calls clean(), so files a test has laid out are
        // not removed before it looks at them.
        options.cleansAtStart = false;
        // A fixed count makes the limit on workers the same on any machine; the delivery test
        // relies on never seeing more than two at once.
        options.processorCount = 2;
        return std::make_unique<TQMovieCacheDB>(options);
    }
    QString movie(const QString &name, const testmedia::Options &options = {})
    {
        const QString path = myFolder.filePath(name);
        Error error;
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions work only in functions
        // that return void. The path is returned even when writing failed.
        EXPECT_TRUE(testmedia::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
        return path;
    }
    // Jobs carry the source as a string, and the tests compare it exactly with this one, so the
    // same full encoding has to be used everywhere.
    static QString urlOf(const QString &path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }
    static QStringList filesIn(const QString &folder)
    {
        // Hidden and system entries are included so that a leftover dot file or dangling link
        // shows up too; folders are left out. The result is sorted by name, so a list compared
        // with it must be sorted as well. A missing folder gives an empty list, just like an empty
        // one.
        return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A job the test takes itself, as a worker of process `pid` would.
    TQCacheJob takeJob(TQMovieCacheDB &cache, TQCacheJobKind kind, const QString &url, qint64 pid)
    {
        // Asking is what puts the job in the queue. Since jobs are handed out newest first, the
        // one asked for here is the one nextJob returns below, even if older ones are waiting.
        if (kind == TQCacheJobKind::MiniMovie)
            cache.generateMiniMovieForURLString(url);
        else
            cache.generatePosterImageAndAttributesForURLString(url);
        // Without a worker program the server ends at once; jobs are then taken by hand.
        EXPECT_TRUE(testmedia::waitUntil([&] { return !cache.isServing(); }));
        // The job is bound to this pid: results for it are accepted only when they come with the
        // same number. No process with that pid needs to exist.
        const auto job = cache.nextJob(kind, pid);
        EXPECT_TRUE(job.has_value());
        // An empty job instead of a dereferenced empty optional lets the calling test fail in its
        // own checks rather than crash.
        return job.value_or(TQCacheJob{});
    }

    QTemporaryDir myFolder;
    // Fresh for each test, as GoogleTest makes a new fixture every time. The test with linked
    // folders changes it between rounds to get a new cache each time.
    QString myCacheFolder;
};

// A set of attributes that the cache accepts as it stands. Tests replace one key of it at a time,
// so that a refusal can only be due to that key. The duration is a pair of value and scale, here
// 1000/600 or about 1.67 seconds, and the size is a pair of width and height.
QCborMap goodAttributes()
{
    QCborMap map;
    map.insert(kDurationAttribute, QCborArray{1000, 600});
    map.insert(kTimeScaleAttribute, 600);
    map.insert(kHasVideoAttribute, true);
    map.insert(kHasAudioAttribute, false);
    map.insert(kNaturalSizeAttribute, QCborArray{64, 48});
    return map;
}

} // namespace

// Five movies go through the real worker to cover the different outcomes: two ordinary movies, one
// with sound only, one protected and one that is no movie. Reading an attribute or mini movie that
// is not there yet is what asks for it; the test then polls until the results have come, checks
// each record, and finally reads one back from the saved store.
TEST_F(MovieCacheTest, WorkersDeliverPostersAttributesAndMiniMovies)
{
    auto cache = makeCache();
    testmedia::Options soundOnly;
    // Clearing the codec leaves the video track out of the movie that is written.
    soundOnly.videoCodec.clear();
    // "*" in a file name must not match "x": records are looked up by the exact URL.
    const QString star = movie(QStringLiteral("a*b.mov")), plain = movie(QStringLiteral("axb.mov"));
    const QString sound = movie(QStringLiteral("tone.mov"), soundOnly);
    testmedia::Options protectedOptions;
    protectedOptions.container = QStringLiteral("mp4");
    protectedOptions.videoCodec = QStringLiteral("libx264");
    protectedOptions.audioCodec = QStringLiteral("aac");
    protectedOptions.encrypt = true;
    const QString protectedMovie = movie(QStringLiteral("protected.mp4"), protectedOptions);
    const QString broken = myFolder.filePath(QStringLiteral("broken.mov"));
    QFile junk(broken);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Bytes that form no movie container, so that the job ends in a load error instead of a
    // poster.
    junk.write(QByteArray(4096, 'x'));
    junk.close();

    int posters = 0;
    // A null sender means notices from any object are counted. The block refers to a local
    // variable, so it has to be removed before the test returns.
    const ObserverId observer = NotificationCenter::defaultCenter().addObserver(
        kMovieCacheLoadedPosterImageNotification, nullptr, [&](const Notification &) { ++posters; });
    // Nothing is stored yet, so each call answers an empty map at once and queues the job in
    // passing.
    for (const QString &path : {star, plain, sound, protectedMovie, broken})
        EXPECT_EQ(cache->movieReferenceWithURL(QUrl::fromLocalFile(path))->movieAttributes(), QVariantMap());
    EXPECT_EQ(cache->movieReferenceWithURL(QUrl::fromLocalFile(star))->miniMovie(), nullptr) << "asked for";
    int mostWorkers = 0;
    const auto arrived = [&] {
        // Taken before the early return below, so that each poll samples the count, also while
        // attributes are still missing. The result is the highest number seen at a poll, not
        // necessarily the true peak.
        mostWorkers = std::max(mostWorkers, cache->runningWorkerCount(TQCacheJobKind::PosterAndAttributes));
        for (const QString &path : {star, plain, sound, protectedMovie, broken})
            if (cache->movieReferenceWithURL(QUrl::fromLocalFile(path))->storedMovieAttributes().isEmpty())
                return false;
        // The number of posters is compared exactly, because not every one of the five movies gets
        // one. A fourth notice coming before the rest is complete would keep this false and let
        // the wait run out.
        return posters == 3 && !cache->movieReferenceWithURL(QUrl::fromLocalFile(star))->miniMovieFileName().isEmpty();
    };
    ASSERT_TRUE(testmedia::waitUntil(arrived, 60000));
    NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_GE(mostWorkers, 1);
    EXPECT_LE(mostWorkers, 2) << "one worker per processor";

    TQMovieReference *starRecord = cache->movieReferenceWithURL(QUrl::fromLocalFile(star));
    TQMovieReference *plainRecord = cache->movieReferenceWithURL(QUrl::fromLocalFile(plain));
    EXPECT_NE(starRecord, plainRecord);
    // Each record has a poster file of its own; sharing one would mean that the two URLs had been
    // mixed up.
    EXPECT_NE(starRecord->posterImageFileName(), plainRecord->posterImageFileName());
    for (TQMovieReference *record : {starRecord, plainRecord}) {
        EXPECT_TRUE(isCacheFileName(record->posterImageFileName(), kPosterImageExtension));
        // Set to None first, so that the value checked afterwards must have come from the call.
        TQPosterKind kind = TQPosterKind::None;
        const QImage poster = record->posterImage(&kind);
        EXPECT_EQ(kind, TQPosterKind::File);
        EXPECT_EQ(poster.size(), QSize(64, 48));
        const QVariantMap attributes = record->movieAttributes();
        // The duration can be read in two forms: as a MediaTime, and under the number key as plain
        // seconds. Both have to agree with the length of the movie, about one second.
        EXPECT_NEAR(attributes.value(kDurationAttribute).value<MediaTime>().seconds(), 1.0, 0.01);
        EXPECT_NEAR(attributes.value(kDurationNumberKey).toDouble(), 1.0, 0.01);
        EXPECT_TRUE(attributes.value(kHasVideoAttribute).toBool());
        EXPECT_TRUE(attributes.value(kHasAudioAttribute).toBool());
        EXPECT_EQ(attributes.value(kNaturalSizeAttribute).value<Size>(), Size(64, 48));
    }

    // A sound-only movie shows the music poster; one that cannot be read says so and has none.
    TQPosterKind kind = TQPosterKind::None;
    EXPECT_FALSE(cache->movieReferenceWithURL(QUrl::fromLocalFile(sound))->posterImage(&kind).isNull());
    EXPECT_EQ(kind, TQPosterKind::Music);
    TQMovieReference *protectedRecord = cache->movieReferenceWithURL(QUrl::fromLocalFile(protectedMovie));
    // A protected movie stores this constant in place of the name of a file in the cache.
    // posterImage recognises it and reports the Protected kind with a picture.
    EXPECT_EQ(protectedRecord->posterImageFileName(), kProtectedMoviePath);
    EXPECT_FALSE(protectedRecord->posterImage(&kind).isNull());
    EXPECT_EQ(kind, TQPosterKind::Protected);
    // No mini movie comes for a movie without pictures, and asking must not queue a job either;
    // the count of queued mini movies is checked below.
    EXPECT_EQ(cache->movieReferenceWithURL(QUrl::fromLocalFile(sound))->miniMovie(), nullptr);
    TQMovieReference *brokenRecord = cache->movieReferenceWithURL(QUrl::fromLocalFile(broken));
    // The error is stored as an attribute, so the attributes of an unreadable movie are not empty.
    // That is what ends the wait above for this movie, and what marks it as already tried.
    EXPECT_TRUE(brokenRecord->storedMovieAttributes().contains(kLoadErrorAttribute));
    EXPECT_TRUE(brokenRecord->posterImage(&kind).isNull());
    EXPECT_EQ(kind, TQPosterKind::None);
    EXPECT_TRUE(brokenRecord->posterImageFileName().isEmpty());
    EXPECT_EQ(cache->queuedCount(TQCacheJobKind::PosterAndAttributes), 0) << "nothing asked again";
    EXPECT_EQ(cache->queuedCount(TQCacheJobKind::MiniMovie), 0);

    // The mini movie: a small QuickTime movie in the cache's folder, nothing left in staging.
    const auto mini = starRecord->miniMovie();
    ASSERT_NE(mini, nullptr);
    EXPECT_TRUE(mini->hasVideo());
    EXPECT_FALSE(mini->hasAudio());
    EXPECT_LE(mini->naturalSize().width(), 240);
    EXPECT_TRUE(isCacheFileName(starRecord->miniMovieFileName(), kMiniMovieExtension));
    EXPECT_TRUE(mini->frameImageAtTime(0.5, QSize()).has_value());
    ASSERT_FALSE(mini->tracks().isEmpty());
    EXPECT_EQ(mini->tracks().first().codecName, QStringLiteral("mjpeg")) << "every frame decodes on its own";
    EXPECT_EQ(filesIn(cache->stagingDirPath()), QStringList());

    // Saved, the records come back in a new cache on the same folder.
    ASSERT_TRUE(cache->save());
    // Waits for the workers to end before the cache is destroyed, so that none is still running on
    // the folder when it is opened again.
    ASSERT_TRUE(testmedia::waitUntil([&] { return cache->runningWorkerCount(TQCacheJobKind::PosterAndAttributes) == 0
                                                  && cache->runningWorkerCount(TQCacheJobKind::MiniMovie) == 0; }));
    // Copied before the reset, because the record belongs to the cache and must not be used once
    // the cache is gone.
    const QString posterName = starRecord->posterImageFileName();
    cache.reset();
    // Without a worker no new poster can be made, so the name found here can only come from the
    // store.
    auto reopened = makeCache(QStringLiteral("/nonexistent/clipwright"));
    EXPECT_EQ(reopened->movieReferenceWithURL(QUrl::fromLocalFile(star))->posterImageFileName(), posterName);
    EXPECT_EQ(reopened->setAsideStorePath(), QString());
}

TEST_F(MovieCacheTest, WithoutTheMiniMovieSettingsPostersStillArrive)
{
    // Settings that do not exist keep mini movies from being made, while posters do not need them.
    // The mini movie is asked for first, so that a failure there would hold up the poster if the
    // two kinds depended on each other.
    auto cache = makeCache({}, myFolder.filePath(QStringLiteral("missing.atomdata")));
    const QString first = movie(QStringLiteral("first.mov")), second = movie(QStringLiteral("second.mov"));
    cache->generateMiniMovieForURLString(urlOf(first));
    cache->generatePosterImageAndAttributesForURLString(urlOf(second));
    ASSERT_TRUE(testmedia::waitUntil([&] { return !cache->movieReferenceWithURL(QUrl::fromLocalFile(second))->posterImageFileName().isEmpty(); }, 60000));
    ASSERT_TRUE(testmedia::waitUntil([&] { return !cache->isServing(); }));
    // The request is kept in the queue although serving has ended and no worker was started for
    // it.
    EXPECT_EQ(cache->queuedCount(TQCacheJobKind::MiniMovie), 1);
    EXPECT_EQ(cache->runningWorkerCount(TQCacheJobKind::MiniMovie), 0);
}

TEST_F(MovieCacheTest, RefusesResultsThatNoJobAskedFor)
{
    // The test plays the worker itself. It takes one real job, sends results that are each wrong
    // in one respect, and then sends the right ones. Since those are still accepted, the refusals
    // are also shown to leave the job open.
    auto cache = makeCache(QStringLiteral("/nonexistent/clipwright"));
    const QString url = urlOf(movie(QStringLiteral("movie.mov")));
    const qint64 worker = 4242;
    const TQCacheJob job = takeJob(*cache, TQCacheJobKind::PosterAndAttributes, url, worker);
    ASSERT_EQ(job.sourceURLString, url);
    ASSERT_TRUE(job.destinationPath.startsWith(cache->posterImagesDirPath() + QLatin1Char('/')));
    // It lies in the right folder and has a proper cache file name, so the only reason to refuse
    // it is that it is not the destination given to this job.
    const QString other = cache->posterImagesDirPath() + QLatin1Char('/') + uniqueFileName(kPosterImageExtension);
    const QString outside = myFolder.filePath(QStringLiteral("outside.jp2"));
    for (const QString &path : {other, outside}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("poster");
    }

    // Each row differs from the accepted call in one point. The last has everything right but
    // comes before the file exists, so naming the correct destination is not enough by itself.
    const struct { const char *what; QString path; QString url; qint64 pid; } refused[] = {
        {"a URL nobody asked for", job.destinationPath, urlOf(myFolder.filePath(QStringLiteral("other.mov"))), worker},
        {"another worker", job.destinationPath, url, worker + 1},
        {"another file of the folder", other, url, worker},
        {"a file outside the cache", outside, url, worker},
        {"the destination, not written", job.destinationPath, url, worker},
    };
    for (const auto &c : refused)
        EXPECT_FALSE(cache->setFilePathForURLString(TQCacheJobKind::PosterAndAttributes, c.path, c.url, c.pid)) << c.what;
    // A link at the destination is no file of the worker's.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(job.destinationPath).constData()), 0);
    EXPECT_FALSE(cache->setFilePathForURLString(TQCacheJobKind::PosterAndAttributes, job.destinationPath, url, worker));
    // The link has to go before the real file is written. Opening the destination for writing
    // would otherwise follow it and write into the file outside the cache.
    ASSERT_EQ(::unlink(QFile::encodeName(job.destinationPath).constData()), 0);
    EXPECT_FALSE(cache->setMovieAttributesForURLString(goodAttributes(), url, worker + 1));
    // The path, URL and pid all belong to the job, but it was taken as a poster job; the kind is
    // part of what has to match.
    EXPECT_FALSE(cache->setFilePathForURLString(TQCacheJobKind::MiniMovie, job.destinationPath, url, worker)) << "the wrong kind";

    QFile written(job.destinationPath);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write("poster");
    written.close();
    // The file is reported first and the attributes after it. With both in, the job is over, and
    // sending the same attributes again is refused.
    EXPECT_TRUE(cache->setFilePathForURLString(TQCacheJobKind::PosterAndAttributes, job.destinationPath, url, worker));
    EXPECT_TRUE(cache->setMovieAttributesForURLString(goodAttributes(), url, worker));
    EXPECT_FALSE(cache->setMovieAttributesForURLString(goodAttributes(), url, worker)) << "the job has ended";
    // An accepted result need not be in the record when the call returns, so the test waits for
    // it.
    ASSERT_TRUE(testmedia::waitUntil([&] { return !cache->movieReferenceWithURL(QUrl(url))->storedMovieAttributes().isEmpty(); }));
    EXPECT_EQ(cache->movieReferenceWithURL(QUrl(url))->posterImageFileName(), QFileInfo(job.destinationPath).fileName());
}

TEST_F(MovieCacheTest, AttributesOfTheWrongTypesAreRefused)
{
    // Inserting an existing key replaces its value, so the map differs from the good one in a
    // single entry; a new key is added to it.
    const auto with = [](const QString &key, const QCborValue &value) {
        QCborMap map = goodAttributes();
        map.insert(key, value);
        return QCborValue(map);
    };
    EXPECT_TRUE(TQMovieCacheDB::checkedMovieAttributes(goodAttributes()).has_value());
    // The rows cover a value that is no map, a string where a pair belongs, a scale of 0 that
    // would divide by zero, a pair with one half missing, a negative scale, the integer 1, which
    // in CBOR is not a boolean, a size that is not a number, and an error text of 5000 characters.
    const QCborValue bad[] = {
        QCborValue(QStringLiteral("attributes")),
        with(kDurationAttribute, QStringLiteral("1000/600")),
        with(kDurationAttribute, QCborArray{1000, 0}),
        with(kDurationAttribute, QCborArray{1000}),
        with(kTimeScaleAttribute, -1),
        with(kHasVideoAttribute, 1),
        with(kNaturalSizeAttribute, QCborArray{64, qQNaN()}),
        with(kLoadErrorAttribute, QString(5000, QLatin1Char('x'))),
    };
    for (const QCborValue &value : bad)
        EXPECT_FALSE(TQMovieCacheDB::checkedMovieAttributes(value).has_value()) << value.toDiagnosticNotation().toStdString();
    // Other plain attributes are kept; values that are no plain value are dropped.
    const auto kept = TQMovieCacheDB::checkedMovieAttributes(with(QStringLiteral("QTMovieRateAttribute"), 1.0));
    // Needed before the optional is dereferenced on the next line.
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->value(QStringLiteral("QTMovieRateAttribute")).toDouble(), 1.0);
    EXPECT_FALSE(TQMovieCacheDB::checkedMovieAttributes(with(QStringLiteral("x"), QCborMap()))->contains(QStringLiteral("x")));
}

TEST_F(MovieCacheTest, DurationsReadBackWithTheirTimeScale)
{
    auto cache = makeCache(QStringLiteral("/nonexistent/clipwright"));
    // With its time scale stored, 1000/600 comes back unchanged. Without it, the duration is read
    // back at a scale of 60: 1000 * 60 / 600 = 100, so 100/60. Both are the same number of
    // seconds, about 1.67.
    const struct { bool withScale; qint64 value; int32_t scale; double seconds; qint64 readValue; int32_t readScale; } cases[] = {
        {true, 1000, 600, 1000 / 600.0, 1000, 600},
        {false, 1000, 600, 1000 / 600.0, 100, 60},
    };
    for (const auto &c : cases) {
        // The flag becomes part of the URL, giving "1.mov" and "0.mov", so each case has a record
        // of its own and cannot see the other's attributes.
        TQMovieReference *record = cache->movieReferenceWithURL(QUrl(QStringLiteral("http://example.com/%1.mov").arg(c.withScale)));
        QVariantMap attributes{{kDurationAttribute, QVariant::fromValue(MediaTime{c.value, c.scale})}};
        if (c.withScale)
            attributes.insert(kTimeScaleAttribute, c.scale);
        record->setMovieAttributes(attributes);
        const QVariantMap read = record->movieAttributes();
        EXPECT_DOUBLE_EQ(read.value(kDurationNumberKey).toDouble(), c.seconds);
        EXPECT_EQ(read.value(kDurationAttribute).value<MediaTime>(), (MediaTime{c.readValue, c.readScale}));
        EXPECT_TRUE(record->creationDate().isNull()) << "a URL that is no file URL has no dates";
    }
}

// A URL is asked for once per kind in a run, even after its job ended; a failed save and a clean
// that drops the record of a changed movie let it be asked for again.
TEST_F(MovieCacheTest, RequestsQueueOncePerRunUntilAFailedSaveOrACleanForgetsThem)
{
    auto cache = makeCache(QStringLiteral("/nonexistent/clipwright"));
    // Real files rather than invented URLs, because the clean at the end compares a movie's file
    // date with what its record holds.
    const QString first = urlOf(movie(QStringLiteral("first.mov"))), second = urlOf(movie(QStringLiteral("second.mov")));
    const QString third = urlOf(movie(QStringLiteral("third.mov")));
    // Four requests for three URLs. The repeated one adds nothing to the queue, and it does not
    // move to the front either: the first movie, although asked for last, is still handed out
    // last.
    for (const QString &url : {first, second, third, first})
        cache->generateMiniMovieForURLString(url);
    EXPECT_EQ(cache->queuedCount(TQCacheJobKind::MiniMovie), 3);
    ASSERT_TRUE(testmedia::waitUntil([&] { return !cache->isServing(); }));
    // Newest first.
    const qint64 worker = 77;
    EXPECT_EQ(cache->nextJob(TQCacheJobKind::MiniMovie, worker)->sourceURLString, third);
    EXPECT_EQ(cache->nextJob(TQCacheJobKind::MiniMovie, worker)->sourceURLString, second);
    const TQCacheJob job = *cache->nextJob(TQCacheJobKind::MiniMovie, worker);
    EXPECT_EQ(job.sourceURLString, first);
    EXPECT_FALSE(cache->nextJob(TQCacheJobKind::MiniMovie, worker).has_value());
    cache->generateMiniMovieForURLString(first);
    // The count is 0 because the queue was emptied by handing out jobs; a request for a URL whose
    // job is out is not queued a second time.
    EXPECT_EQ(cache->queuedCount(TQCacheJobKind::MiniMovie), 0) << "its job is out";

    QFile file(job.destinationPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("movie");
    file.close();
    ASSERT_TRUE(cache->setFilePathForURLString(TQCacheJobKind::MiniMovie, job.destinationPath, first, worker));
    // Set inside the waiting block and used after it, for the checks on the missing file.
    TQMovieReference *record = nullptr;
    ASSERT_TRUE(testmedia::waitUntil([&] {
        record = cache->movieReferenceWithURL(QUrl(first));
        return !record->miniMovieFileName().isEmpty();
    }));
    // The file goes missing: the record asks again, but this run asked for it already.
    ASSERT_TRUE(QFile::remove(job.destinationPath));
    // Finding no file, the record drops the name it had stored, so later reads do not keep looking
    // for it.
    EXPECT_EQ(record->miniMovie(), nullptr);
    EXPECT_TRUE(record->miniMovieFileName().isEmpty());
    EXPECT_EQ(cache->queuedCount(TQCacheJobKind::MiniMovie), 0) << "asked for once in this run";

    // A save that fails forgets every request: the next one is queued.
    const QString store = cache->databasePath();
    const QFile::Permissions writable = QFile::permissions(store);
    // Only reading is left, which makes the save below fail. The old permissions are put back
    // right afterwards, because a later save in this test has to succeed.
    ASSERT_TRUE(QFile::setPermissions(store, QFile::ReadOwner | QFile::ReadUser));
    EXPECT_FALSE(cache->save());
    ASSERT_TRUE(QFile::setPermissions(store, writable));
    for (const QString &url : {first, second, third})
        cache->generateMiniMovieForURLString(url);
    EXPECT_EQ(cache->queuedCount(TQCacheJobKind::MiniMovie), 3) << "after a failed save";
    ASSERT_TRUE(testmedia::waitUntil([&] { return !cache->isServing(); }));
    // Takes all three jobs out of the queue. Only then does a count of 0 after asking again mean
    // that the requests were ignored.
    while (cache->nextJob(TQCacheJobKind::MiniMovie, worker).has_value()) {
    }
    for (const QString &url : {first, second, third})
        cache->generateMiniMovieForURLString(url);
    EXPECT_EQ(cache->queuedCount(TQCacheJobKind::MiniMovie), 0) << "each asked for once since";

    // A clean that drops the record of a movie that changed forgets its URL at once.
    ASSERT_NE(cache->movieReferenceWithURL(QUrl(second)), nullptr);
    ASSERT_TRUE(cache->save());
    QFile changed(QUrl(second).toLocalFile());
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    // Two hours back, so the date is older than the one the record was made with. A changed date
    // counts in either direction, not only a newer one.
    ASSERT_TRUE(changed.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-7200), QFileDevice::FileModificationTime));
    changed.close();
    cache->clean();
    cache->generateMiniMovieForURLString(second);
    cache->generateMiniMovieForURLString(third);
    // The second movie's URL was forgotten together with its record. The third was not touched by
    // the clean, so its earlier request still counts and it is not queued.
    EXPECT_EQ(cache->queuedCount(TQCacheJobKind::MiniMovie), 1) << "the changed movie only";
}

TEST_F(MovieCacheTest, CleaningKeepsTheLimitAndDeletesOnlyTheCachesOwnFiles)
{
    // Lays out files of every sort the clean may meet, saves, cleans once and then looks at what
    // is left. Apart from the mini movies named by records, each file tests one reason to keep or
    // delete it.
    auto cache = makeCache(QStringLiteral("/nonexistent/clipwright"));
    const QString minis = cache->miniMoviesDirPath(), posters = cache->posterImagesDirPath();
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-10);
    // The date is set on a second opening, after the first has been closed, so that writing and
    // resizing cannot change it again. ReadWrite is used there because WriteOnly would cut the
    // file back to nothing.
    const auto makeFile = [](const QString &path, qint64 size, const QDateTime &modified) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));   // sparse: sizes count, disk space does not
        file.close();
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    // 31 mini movies of 10 MB named by records, the oldest first: 310 MB against 300.
    QStringList named;
    for (int i = 0; i < 31; ++i) {
        const QString name = uniqueFileName(kMiniMovieExtension);
        // One minute apart, so that the order from oldest to newest is definite and the first five
        // can be named as the ones to go.
        makeFile(minis + QLatin1Char('/') + name, 10 * kMegabyte, longAgo.addSecs(i * 60));
        TQMovieReference *record = cache->movieReferenceWithURL(QUrl(QStringLiteral("http://example.com/%1.mov").arg(i)));
        record->setMiniMovieFileName(name);
        named << name;
    }
    // What is not the cache's own: kept. An orphan of the cache: deleted, unless it is younger
    // than the last save.
    const QString outsideTarget = myFolder.filePath(QStringLiteral("precious.jp2"));
    makeFile(outsideTarget, 10, longAgo);
    // Its name is that of a cache file, but it is a link. Neither the link nor the file it leads
    // to may be deleted.
    const QString link = posters + QLatin1Char('/') + uniqueFileName(kPosterImageExtension);
    ASSERT_EQ(::symlink(QFile::encodeName(outsideTarget).constData(), QFile::encodeName(link).constData()), 0);
    const QString foreign = posters + QStringLiteral("/notes.txt");
    makeFile(foreign, 10, longAgo);
    // Again a proper cache file name, this time on a folder, so the name alone must not decide
    // what gets deleted.
    const QString folderLikeAFile = posters + QLatin1Char('/') + uniqueFileName(kPosterImageExtension);
    ASSERT_TRUE(QDir().mkdir(folderLikeAFile));
    const QString orphan = posters + QLatin1Char('/') + uniqueFileName(kPosterImageExtension);
    makeFile(orphan, 10, longAgo);
    const QString young = posters + QLatin1Char('/') + uniqueFileName(kPosterImageExtension);
    // An hour in the future, so that it is surely younger than the save further down. Such a file
    // may belong to a record that has not been saved yet.
    makeFile(young, 10, QDateTime::currentDateTimeUtc().addSecs(3600));
    const QString staged = cache->stagingDirPath() + QLatin1Char('/') + uniqueFileName(kMiniMovieExtension);
    makeFile(staged, 10, longAgo);

    // A record of a movie that changed since: removed with its poster; its URL is announced.
    const QString changed = movie(QStringLiteral("changed.mov"));
    const QString changedPoster = uniqueFileName(kPosterImageExtension);
    makeFile(posters + QLatin1Char('/') + changedPoster, 10, longAgo);
    cache->movieReferenceWithURL(QUrl::fromLocalFile(changed))->setPosterImageFileName(changedPoster);
    // Has to come before the movie is touched, so that the record is stored with the old date and
    // the change can be noticed. It is also the save against which the age of the orphans is
    // judged.
    ASSERT_TRUE(cache->save());
    QFile touch(changed);
    ASSERT_TRUE(touch.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touch.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-7200), QFileDevice::FileModificationTime));
    touch.close();
    QStringList refreshed;
    const ObserverId observer = NotificationCenter::defaultCenter().addObserver(
        kMovieCacheRefreshedURLsNotification, nullptr,
        [&](const Notification &n) { refreshed = n.userInfo.value(kMovieCacheURLStringsKey).toStringList(); });

    cache->clean();
    // The notice may arrive after clean() has returned. The observer refers to a local list, so it
    // is removed as soon as the list is filled.
    ASSERT_TRUE(testmedia::waitUntil([&] { return !refreshed.isEmpty(); }));
    NotificationCenter::defaultCenter().removeObserver(observer);
    // Only the movie that changed is announced. The records whose mini movies were deleted for
    // size are not in the list.
    EXPECT_EQ(refreshed, QStringList{urlOf(changed)});

    qint64 total = 0;
    QStringList left = filesIn(minis);
    for (const QString &name : left)
        total += QFileInfo(minis + QLatin1Char('/') + name).size();
    // The clean goes down to 300 * 1024 * 900 = 276,480,000 bytes. Each file has 10,485,760, so 26
    // of them make 272,629,760 and fit, while 27 would make 283,115,520. Of the 31 files the five
    // oldest therefore go. The next check makes sure that no more was deleted than needed.
    EXPECT_LE(total, qint64(300 * 1024 * 900));
    EXPECT_GT(total, qint64(300 * 1024 * 900) - 10 * kMegabyte);
    EXPECT_EQ(left.size(), 26);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(left.contains(named[i])) << "the oldest go first";
    EXPECT_TRUE(QFileInfo(outsideTarget).exists());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_TRUE(QFileInfo(folderLikeAFile).isDir());
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_FALSE(QFileInfo::exists(staged)) << "left behind by a worker that died";
    EXPECT_FALSE(QFileInfo::exists(posters + QLatin1Char('/') + changedPoster));

    // Under the limit nothing more goes.
    cache->clean();
    // The 26 files left are already below the mark, so a second clean must not take another one.
    EXPECT_EQ(filesIn(minis).size(), 26);
}

TEST_F(MovieCacheTest, ADamagedStoreIsSetAsideAndANewOneMade)
{
    ASSERT_TRUE(QDir().mkpath(myCacheFolder));
    QFile damaged(myCacheFolder + QLatin1Char('/') + kMovieCacheStoreName);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // A real store begins with these 15 characters and a zero byte. Here 0x7f follows instead, so
    // the file looks almost like a database but cannot be opened as one.
    damaged.write(QByteArray("SQLite format 3") + QByteArray(1000, '\x7f'));
    damaged.close();
    auto cache = makeCache(QStringLiteral("/nonexistent/clipwright"));
    ASSERT_FALSE(cache->setAsideStorePath().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(cache->setAsideStorePath()));
    ASSERT_NE(cache->movieReferenceWithURL(QUrl(QStringLiteral("http://example.com/a.mov"))), nullptr);
    EXPECT_TRUE(cache->save());
    // The folder was there before the cache, made by the test with ordinary permissions. The cache
    // has to close it to the group and others itself, not only when it makes the folder.
    EXPECT_EQ(QFileInfo(myCacheFolder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(MovieCacheTest, AStoreThatCannotBeOpenedEvenOnceMoreIsPresentedToTheUser)
{
    // A folder where the store's file belongs: neither the first nor any later try opens it.
    ASSERT_TRUE(QDir().mkpath(myCacheFolder + QLatin1Char('/') + kMovieCacheStoreName + QStringLiteral("/inside")));
    std::vector<Error> presented;
    // Stands for the observers registered with it, so that they can be removed together through
    // its address.
    QObject owner;
    NotificationCenter::defaultCenter().addObserver(kMovieCacheStoreFailedNotification, nullptr, [&](const Notification &n) {
        presented.push_back(n.userInfo.value(kMovieCacheErrorKey).value<Error>());
    }, &owner);
    auto cache = makeCache(QStringLiteral("/nonexistent/clipwright"));
    EXPECT_TRUE(presented.empty()) << "told on the main thread, after the cache is made";
    // The notice is delivered through the event loop, so events have to be processed here for it
    // to arrive at all.
    EXPECT_TRUE(testmedia::waitUntil([&] {
        QCoreApplication::processEvents();
        return !presented.empty();
    }));
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_FALSE(presented.front().localizedDescription().isEmpty());
    EXPECT_EQ(cache->movieReferenceWithURL(QUrl(QStringLiteral("http://example.com/a.mov"))), nullptr) << "nothing is kept";
    NotificationCenter::defaultCenter().removeObserver(&owner);

    // A damaged store set aside and a new one made: nothing to present.
    presented.clear();
    // The cache is closed before the folder in the store's place is removed, so that the second
    // half starts without anything holding on to it.
    cache.reset();
    ASSERT_TRUE(QDir(myCacheFolder + QLatin1Char('/') + kMovieCacheStoreName).removeRecursively());
    QFile damaged(myCacheFolder + QLatin1Char('/') + kMovieCacheStoreName);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray("SQLite format 3") + QByteArray(1000, '\x7f'));
    damaged.close();
    NotificationCenter::defaultCenter().addObserver(kMovieCacheStoreFailedNotification, nullptr, [&](const Notification &n) {
        presented.push_back(n.userInfo.value(kMovieCacheErrorKey).value<Error>());
    }, &owner);
    cache = makeCache(QStringLiteral("/nonexistent/clipwright"));
    // Gives a delayed notice the chance to arrive. Without this, the empty list would prove
    // nothing, since the first half shows that notices come only after the cache is made.
    QCoreApplication::processEvents();
    EXPECT_TRUE(presented.empty());
    NotificationCenter::defaultCenter().removeObserver(&owner);
}

TEST_F(MovieCacheTest, AWorkerThatDiesMidJobLeavesNoPartOfAFile)
{
    auto cache = makeCache();
    testmedia::Options options;
    // 600 frames at 30 a second make a movie of 20 seconds, long enough for the worker to be still
    // busy when it is killed.
    options.width = 320;
    options.height = 240;
    options.frames = 600;
    options.fps = 30;
    options.audioCodec.clear();
    const QString url = urlOf(movie(QStringLiteral("long.mov"), options));
    cache->generateMiniMovieForURLString(url);
    // An empty queue together with a running worker means that the job has been handed out.
    // Killing earlier would only stop a worker that had not begun.
    ASSERT_TRUE(testmedia::waitUntil([&] {
        return cache->queuedCount(TQCacheJobKind::MiniMovie) == 0 && cache->runningWorkerCount(TQCacheJobKind::MiniMovie) == 1;
    }));
    cache->killTasks();
    ASSERT_TRUE(testmedia::waitUntil([&] { return cache->runningWorkerCount(TQCacheJobKind::MiniMovie) == 0; }));
    // Whatever the worker got to, "MiniMovies" holds only whole movies.
    for (const QString &name : filesIn(cache->miniMoviesDirPath()))
        EXPECT_NE(Movie::openFile(cache->miniMoviesDirPath() + QLatin1Char('/') + name), nullptr) << name.toStdString();
    // The worker had no chance to tidy up, so what it left in staging is removed by the clean.
    cache->clean();
    EXPECT_EQ(filesIn(cache->stagingDirPath()), QStringList());
}

TEST_F(MovieCacheTest, StoredFileNamesAreOnlyPlainNamesInTheirFolder)
{
    auto cache = makeCache(QStringLiteral("/nonexistent/clipwright"));
    const QString victim = myFolder.filePath(QStringLiteral("victim.mov"));
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not the cache's");
    file.close();
    // Seen from the MiniMovies folder, the first name climbs past the cache folder and reaches the
    // victim itself, and the third is its absolute path. A name joined to the folder without a
    // check would therefore hit a real file.
    const QString names[] = {QStringLiteral("../../victim.mov"), QStringLiteral("../../") + QFileInfo(myFolder.path()).fileName() + QStringLiteral("/victim.mov"),
                             victim, QStringLiteral("..")};
    for (const QString &name : names) {
        TQMovieReference *record = cache->movieReferenceWithURL(QUrl(QStringLiteral("http://example.com/movie.mov")));
        record->setMiniMovieFileName(name);
        record->setPosterImageFileName(name);
        // The deletion works from the stored names, so it is the most harmful place for a bad one.
        // The victim must still be there afterwards.
        record->deleteExternalFiles();
        EXPECT_TRUE(QFileInfo::exists(victim)) << name.toStdString();
        // Set again, so that the reading below starts from the bad name whatever the deletion left
        // in the record.
        record->setMiniMovieFileName(name);
        EXPECT_EQ(record->miniMovie(), nullptr) << name.toStdString();
        EXPECT_TRUE(record->miniMovieFileName().isEmpty()) << "a name that is no plain name is dropped";
        record->setPosterImageFileName(name);
        EXPECT_TRUE(record->posterImage().isNull());
        EXPECT_TRUE(record->posterImageFileName().isEmpty());
    }
    EXPECT_TRUE(QFileInfo::exists(victim));
}

TEST_F(MovieCacheTest, AWorkerLeavesAStagingFileItDidNotMakeAlone)
{
    // Another worker is writing the staging file of this job's destination: the job fails and
    // that file stays as it was, for posters and mini movies alike.
    const QString url = urlOf(movie(QStringLiteral("clip.mov")));
    // The build folder is a macro holding a string literal, joined to the rest when compiling. The
    // test therefore runs the worker and settings of this build.
    const QString resources = QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/Resources/");
    // The server option comes last in each list because the server's name is appended right after
    // it when the worker is started.
    const struct {
        const char *kind;
        QString folder;
        QString method;
        QStringList arguments;
    } cases[] = {
        {"poster", QStringLiteral("PosterImages"), kNextPosterJobMethod, {kPosterImagesOption, kServerOption}},
        {"mini movie", QStringLiteral("MiniMovies"), kNextMiniMovieJobMethod,
         {kSettingsOption, resources + QStringLiteral("minimovie.atomdata"), kMiniMoviesOption, kServerOption}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(QDir().mkpath(myCacheFolder + QStringLiteral("/Incoming")));
        ASSERT_TRUE(QDir().mkpath(myCacheFolder + QLatin1Char('/') + c.folder));
        // Used for both the destination and the staging file. The worker stages a file under the
        // name of its destination, so the file made here is exactly in its way.
        const QString name = globallyUniqueString();
        const QString destination = myCacheFolder + QLatin1Char('/') + c.folder + QLatin1Char('/') + name;
        const QString staging = myCacheFolder + QStringLiteral("/Incoming/") + name;
        QFile other(staging);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("the other worker's bytes");
        other.close();

        ConnectionServer server;
        bool handedOut = false;
        server.setRootObject([&](const QString &method, const QCborArray &) -> QCborValue {
            // The first matching request gets the job and later ones get null, which tells the
            // worker that there is no more to do. A call of another method returns before the flag
            // is touched, so it cannot use up the job.
            if (method != c.method || std::exchange(handedOut, true))
                return QCborValue(QCborValue::Null);
            QCborMap job;
            job.insert(kSourceURLStringKey, url);
            job.insert(kDestinationPathKey, destination);
            return job;
        });
        const QString serverName = globallyUniqueString();
        ASSERT_TRUE(server.registerName(serverName));
        QProcess worker;
        worker.start(resources + QStringLiteral("clipwright"), QStringList(c.arguments) << serverName);
        ASSERT_TRUE(worker.waitForStarted());
        // The server answers on this thread, so it has to run in short turns while the worker
        // lives. Only waiting for the process would leave its requests unanswered. The short wait
        // also lets QProcess notice that the worker has ended, as no event loop runs here.
        while (worker.state() != QProcess::NotRunning) {
            server.runFor(0.05);
            worker.waitForFinished(1);
        }
        // Without this the checks below could pass simply because the worker never asked for a
        // job.
        EXPECT_TRUE(handedOut) << c.kind;
        QFile kept(staging);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << c.kind;
        EXPECT_EQ(kept.readAll(), QByteArray("the other worker's bytes")) << c.kind;
        EXPECT_FALSE(QFile::exists(destination)) << c.kind;
        QFile::remove(staging);
    }
}

TEST_F(MovieCacheTest, TheSizeLimitSparesMiniMoviesInUseAndRecordsForgetTheOnesItDeletes)
{
    // A limit smaller than one mini movie: every mini movie is over it.
    UserDefaults::standard().setDoubleForKey(1.0, kMovieCacheMaxFileSizeDefault);
    auto cache = makeCache(QStringLiteral("/nonexistent/clipwright"));
    const QString minis = cache->miniMoviesDirPath();
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-10);
    // Makes a sparse file of 3 MB and a record that names it. The files are dated one second apart
    // in the order of i, so the two that are in use are the oldest and would be the first to go.
    const auto miniMovie = [&](int i) {
        const QString name = uniqueFileName(kMiniMovieExtension);
        QFile file(minis + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(3 * kMegabyte));
        EXPECT_TRUE(file.setFileTime(longAgo.addSecs(i), QFileDevice::FileModificationTime));
        cache->movieReferenceWithURL(QUrl(QStringLiteral("http://example.com/%1.mov").arg(i)))->setMiniMovieFileName(name);
        return name;
    };
    const QString shownHere = miniMovie(0), shownElsewhere = miniMovie(1);
    miniMovie(2);   // shown by nobody
    ASSERT_TRUE(cache->save());
    auto hold = TQMiniMovieHold::take(minis + QLatin1Char('/') + shownHere);
    ASSERT_NE(hold, nullptr);
    // Another program shows the second one.
    QProcess other;
    // The flock program takes a shared lock and keeps it while cat runs. Since cat waits for
    // input, the lock lasts until the test closes the write channel.
    other.start(QStringLiteral("flock"), {QStringLiteral("--shared"), minis + QLatin1Char('/') + shownElsewhere, QStringLiteral("cat")});
    ASSERT_TRUE(other.waitForStarted());
    // That the process has started does not mean it holds the lock yet. The probe asks for an
    // exclusive lock without waiting, which fails once the shared one is there; if it succeeds,
    // closing the file gives the lock back and the test tries again.
    ASSERT_TRUE(testmedia::waitUntil([&] {
        const int fd = ::open(QFile::encodeName(minis + QLatin1Char('/') + shownElsewhere).constData(), O_RDONLY);
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return locked;
    }));

    cache->clean();
    QStringList shown{shownHere, shownElsewhere};
    shown.sort();
    EXPECT_EQ(filesIn(minis), shown) << "only the one nobody shows goes";
    EXPECT_EQ(UserDefaults::standard().doubleForKey(kMovieCacheMaxFileSizeDefault), 1.0) << "the user's limit stays";
    // The record of the deleted one no longer names it, also as another program reads the store.
    {
        // A second cache opened on the same folder sees only what is in the store, so the clean
        // must have saved the change itself. The record of a spared movie has to keep its name.
        auto reader = makeCache(QStringLiteral("/nonexistent/clipwright"));
        EXPECT_EQ(reader->movieReferenceWithURL(QUrl(QStringLiteral("http://example.com/2.mov")))->miniMovieFileName(), QString());
        EXPECT_EQ(reader->movieReferenceWithURL(QUrl(QStringLiteral("http://example.com/0.mov")))->miniMovieFileName(), shownHere);
    }

    // Let go of, they are over the limit like any other.
    hold.reset();
    other.closeWriteChannel();
    // The lock goes only when the other program has ended, so the clean has to wait for that.
    ASSERT_TRUE(other.waitForFinished());
    cache->clean();
    EXPECT_EQ(filesIn(minis), QStringList());
    UserDefaults::standard().setObjectForKey(QVariant(), kMovieCacheMaxFileSizeDefault);
}

namespace {

// cache_writer programs, one per prefix, started on the same moment on the cache in `folder`,
// each adding `count` records of URLs made from its prefix.
void runWriters(const QString &folder, const QStringList &prefixes, int count)
{
    const QString writer = QStringLiteral(SCENIRA_BUILD_DIR "/tests/cache_writer");
    // Held by pointer because a QProcess can be neither copied nor moved.
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString &prefix : prefixes) {
        writers.push_back(std::make_unique<QProcess>());
        // Lets the reason a writer prints for a failure appear in the output of the test.
        writers.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writers.back()->start(writer, {folder, prefix, QString::number(count)});
        EXPECT_TRUE(writers.back()->waitForStarted());
    }
    // Each writer waits for a line before it opens the cache. All are started first and released
    // together, so differences in start-up time do not keep them from meeting in the store.
    for (const auto &w : writers)
        w->write("go\n");
    // Writing only fills a buffer. With no event loop running, this wait is what sends the line to
    // the program.
    for (const auto &w : writers)
        EXPECT_TRUE(w->waitForBytesWritten());
    for (const auto &w : writers) {
        EXPECT_TRUE(w->waitForFinished(60000));
        EXPECT_EQ(w->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(w->exitCode(), 0) << prefixes.join(u' ').toStdString();
    }
}

// The URL of every record of the cache in `folder`, one entry per record.
QStringList storedURLs(const QString &folder)
{
    TQMovieCacheOptions options;
    options.cacheDirectory = folder;
    options.workerPath = QStringLiteral("/nonexistent/clipwright");
    options.cleansAtStart = false;
    TQMovieCacheDB cache(options);
    // A store set aside would mean that the list below comes from a new and empty one.
    EXPECT_TRUE(cache.setAsideStorePath().isEmpty());
    Error error;
    const auto records = cache.managedObjectContext()->executeFetchRequest(FetchRequest(QStringLiteral("MovieReference")), &error);
    QStringList urls;
    for (ManagedObject *record : records)
        urls << static_cast<TQMovieReference *>(record)->urlString();
    // Sorted but with duplicates kept, so that a caller can see two records of the same URL.
    urls.sort();
    return urls;
}

} // namespace

TEST_F(MovieCacheTest, TwoProgramsAddingRecordsAtOnceKeepThemAll)
{
    constexpr int kRecordsEach = 30;
    // Both start on the same moment, on a fresh cache and then on a full one.
    const auto runTwo = [&](const QString &folder, const QString &round) {
        // The two prefixes differ, "fresh0-0" and "fresh0-1" in the first round, so no URL is
        // shared and 2 * 30 = 60 records are expected.
        runWriters(folder, {QStringLiteral("%1-0").arg(round), QStringLiteral("%1-1").arg(round)}, kRecordsEach);
    };
    const auto recordCount = [&](const QString &folder) {
        const QStringList urls = storedURLs(folder);
        // Counts different URLs, so a record stored twice cannot make up for one that was lost.
        return qsizetype(QSet<QString>(urls.begin(), urls.end()).size());
    };
    // Whether the writers really collide depends on timing, so several fresh folders are tried.
    for (int round = 0; round < 5; ++round) {
        const QString folder = myFolder.filePath(QStringLiteral("fresh-%1").arg(round));
        runTwo(folder, QStringLiteral("fresh%1").arg(round));
        EXPECT_EQ(recordCount(folder), 2 * kRecordsEach) << "round " << round;
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, QStringList{kMovieCacheStoreName}) << "nothing set aside or left half made";
    }
    const QString full = myFolder.filePath(QStringLiteral("full"));
    {
        // In a block of its own, so that this cache is closed before the writers start.
        TQMovieCacheOptions options;
        options.cacheDirectory = full;
        options.workerPath = QStringLiteral("/nonexistent/clipwright");
        options.cleansAtStart = false;
        TQMovieCacheDB cache(options);
        for (int i = 0; i < 500; ++i)
            cache.movieReferenceWithURL(QUrl(QStringLiteral("http://example.com/full/%1.mov").arg(i)));
        ASSERT_TRUE(cache.save());
    }
    runTwo(full, QStringLiteral("more"));
    EXPECT_EQ(recordCount(full), 500 + 2 * kRecordsEach);
}

// A cache that cannot serve its workers keeps no job waiting for ever, and the user hears of it
// once, however many movies ask.
TEST_F(MovieCacheTest, ACacheWhoseWorkersCannotReachItDropsItsJobsAndTellsTheUserOnce)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray connections = QFile::encodeName(runtime.filePath(QStringLiteral("org.scenira.connections")));
    ASSERT_EQ(::mkdir(connections.constData(), 0755), 0);
    // The mode given to mkdir is reduced by the umask, so it is set once more to be certain that
    // others may enter.
    ASSERT_EQ(::chmod(connections.constData(), 0755), 0);   // others may enter: not used
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    std::vector<Error> told;
    QObject owner;
    NotificationCenter::defaultCenter().addObserver(kPreviewConnectionFailedNotification, nullptr, [&](const Notification &n) {
        told.push_back(n.userInfo.value(kPreviewConnectionErrorKey).value<Error>());
    }, &owner);
    auto cache = makeCache();
    // One movie comes twice, to show that a URL whose jobs were dropped does not leave anything
    // queued when it is asked for again. The files need not exist, as no worker gets as far as
    // reading them.
    for (const char *name : {"one.mov", "two.mov", "one.mov", "three.mov"}) {
        const QString url = QStringLiteral("file:///movies/%1").arg(QLatin1String(name));
        cache->generatePosterImageAndAttributesForURLString(url);
        cache->generateMiniMovieForURLString(url);
        EXPECT_TRUE(testmedia::waitUntil([&] { return !cache->isServing(); })) << name;
        EXPECT_EQ(cache->queuedCount(TQCacheJobKind::PosterAndAttributes), 0) << name;
        EXPECT_EQ(cache->queuedCount(TQCacheJobKind::MiniMovie), 0) << name;
    }
    testmedia::waitUntil([&] {
        QCoreApplication::processEvents();
        return !told.empty();
    });
    // One more round of events, so that a second notice would be counted before the observer goes.
    QCoreApplication::processEvents();
    NotificationCenter::defaultCenter().removeObserver(&owner);
    // Put back before the assertions, because a failing ASSERT leaves the test at once and the
    // tests after it need the old folder.
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().localizedDescription(), QStringLiteral("Could not connect to clipwright"));
    EXPECT_FALSE(told.front().localizedFailureReason().isEmpty());
}

// Programs that ask for the same movies at once keep one record per URL between them.
TEST_F(MovieCacheTest, ProgramsAskingForTheSameMoviesAtOnceMakeOneRecordPerMovie)
{
    constexpr int kMovies = 5;
    QStringList expected;
    for (int i = 0; i < kMovies; ++i)
        expected << QStringLiteral("http://example.com/same/%1.mov").arg(i);
    for (int round = 0; round < 3; ++round) {
        const QString folder = myFolder.filePath(QStringLiteral("shared-%1").arg(round));
        // The same prefix twice: both programs add "same/0" to "same/4", ten requests in all, and
        // five records have to remain.
        runWriters(folder, {QStringLiteral("same"), QStringLiteral("same")}, kMovies);
        const QStringList stored = storedURLs(folder);
        // The number of entries would show a movie recorded twice; the comparison of sets below
        // would not, but it shows whether the right movies are there.
        EXPECT_EQ(stored.size(), kMovies) << "round " << round << ": " << stored.join(u' ').toStdString();
        EXPECT_EQ(QSet<QString>(stored.begin(), stored.end()), QSet<QString>(expected.begin(), expected.end())) << "round " << round;
    }
}

// A folder of the cache that is a link (to a user's folder, say) is refused, and nothing is
// written where it leads: not by the workers, not by the cache.
TEST_F(MovieCacheTest, AFolderReachedThroughALinkIsNeverWritten)
{
    const QString source = movie(QStringLiteral("linked.mov"));
    const QUrl url = QUrl::fromLocalFile(source);
    // One folder is a link in each round and the other two are ordinary, so each of the three is
    // shown to be checked by itself.
    for (const QString &linked : {kMiniMoviesFolderName, kPosterImagesFolderName, kStagingFolderName}) {
        SCOPED_TRACE(linked.toStdString());
        // A new cache folder for each round, so that the link of the round before is not in it.
        myCacheFolder = myFolder.filePath(QStringLiteral("cache-") + linked);
        const QString users = myFolder.filePath(QStringLiteral("users-") + linked);
        ASSERT_TRUE(QDir().mkpath(myCacheFolder) && QDir().mkpath(users));
        ASSERT_TRUE(QFile::link(users, myCacheFolder + QLatin1Char('/') + linked));
        auto cache = makeCache();
        // A refused folder is reported as an empty path.
        const QString refused = linked == kMiniMoviesFolderName ? cache->miniMoviesDirPath()
                              : linked == kPosterImagesFolderName ? cache->posterImagesDirPath()
                                                                   : cache->stagingDirPath();
        EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
        cache->generatePosterImageAndAttributesForURLString(url.toString());
        cache->generateMiniMovieForURLString(url.toString());
        EXPECT_TRUE(testmedia::waitUntil([&] { return !cache->isServing(); }, 60000));
        QCoreApplication::processEvents();
        TQMovieReference *record = cache->movieReferenceWithURL(url);
        ASSERT_TRUE(record);
        // With the posters folder linked, mini movies may still arrive, so nothing is claimed
        // about them. A linked staging folder stops both kinds, because every result passes
        // through it, and so both checks apply then.
        if (linked != kPosterImagesFolderName) {
            EXPECT_TRUE(record->miniMovieFileName().isEmpty());
        }
        if (linked != kMiniMoviesFolderName) {
            EXPECT_TRUE(record->posterImageFileName().isEmpty());
        }
        // Saving and cleaning also touch the cache's folders, so both are done, and the cache is
        // closed, before the test looks at where the link leads.
        ASSERT_TRUE(cache->save());
        cache->clean();
        cache.reset();
        const QStringList written = QDir(users).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_TRUE(written.isEmpty()) << "written where the link leads: " << written.join(u' ').toStdString();
        EXPECT_TRUE(QFileInfo(myCacheFolder + QLatin1Char('/') + linked).isSymLink()) << "the user's link stays";
    }
}
