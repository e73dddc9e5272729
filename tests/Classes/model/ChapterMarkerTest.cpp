/*
 * Checks chapter markers from the single object up to the written movie: how a marker's time is
 * set and compared, how the scene turns its markers into a chapter list, and how that list reaches
 * a file. The markers are added in any order; the scene sorts them by time, converts the times to
 * whole units of its time scale and numbers those without a name. Times are mostly stored
 * directly, past the setter, so that odd values reach the scene unaltered. The file tests compare
 * hashes to show when a movie must stay untouched.
 */
#include "Classes/model/TQChapterMarker.h"
#include "ModelTestSupport.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Media/ExportTestSupport.h"
#include "Platform/Media/TestMedia.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

using namespace tq;
using namespace tq::test;

namespace {

// The time goes in as the primitive value, so the setter's tolerance and notification play no part
// and NaN or infinity is stored as it is. A null name leaves the marker unnamed, while an empty
// one is really set, which lets the table below test both.
TQChapterMarker *addMarker(ModelDocument &doc, double time, const QString &name = {})
{
    auto *m = doc.insert<TQChapterMarker>("ChapterMarker");
    m->setPrimitiveValueForKey(time, "time");
    if (!name.isNull())
        m->setName(name);
    doc.scene()->addObjectForKey(m, "chapterMarkers");
    return m;
}

// An unreadable file gives an empty result, which differs from the hash of any file that could be
// read, even an empty one.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

} // namespace

// A change of 0.01 s or less is ignored: the time stays and no notice is posted.
TEST(ChapterMarker, MovesBeyondTheToleranceStoreAndPostTheirNotice)
{
    ModelDocument doc;
    TQChapterMarker *m = addMarker(doc, 1.0);
    int posted = 0;
    // Registered for this marker alone. The observer refers to the local counter, so it is removed
    // at the end of the test.
    const ObserverId id = NotificationCenter::defaultCenter().addObserver(kTQChapterMarkerTimeChangedNotification, m,
                                                                          [&](const Notification &n) {
                                                                              EXPECT_EQ(n.object, m);
                                                                              ++posted;
                                                                          });
    // The steps run in order on one marker and posts is the running total. Since 1.01 was not
    // stored, 1.005 is measured against 1.0 again, and 1.02 is the first move beyond the
    // tolerance.
    const struct { double to; double expected; int posts; } steps[] = {
        {1.01, 1.0, 0},    // exactly the tolerance: nothing
        {1.005, 1.0, 0},
        {1.02, 1.02, 1},
        {0.5, 0.5, 2},
    };
    for (const auto &s : steps) {
        m->setTime(s.to);
        EXPECT_DOUBLE_EQ(m->time(), s.expected) << s.to;
        EXPECT_EQ(posted, s.posts) << s.to;
    }
    // Key-value coding goes through the setter, and a null time is 0.
    m->setValueForKey(2.0, "time");
    EXPECT_DOUBLE_EQ(m->time(), 2.0);
    EXPECT_EQ(posted, 3);
    // Going from 2.0 to 0 is a move beyond the tolerance, so the null time posts a notice too.
    m->setValueForKey(QVariant(), "time");
    EXPECT_DOUBLE_EQ(m->time(), 0.0);
    EXPECT_EQ(posted, 4);
    NotificationCenter::defaultCenter().removeObserver(id);
}

// Markers at most 0.01 s apart compare as equal. Against 2.0, a marker at 2.01 gives 0 and one at
// 2.02 gives -1, and swapping the two turns the sign around.
TEST(ChapterMarker, ComparesByTimeWithinTheTolerance)
{
    ModelDocument doc;
    TQChapterMarker *a = addMarker(doc, 2.0);
    const struct { double other; int expected; } cases[] = {
        {3.0, -1}, {2.02, -1}, {2.005, 0}, {2.01, 0}, {1.995, 0}, {1.99, 0}, {1.98, 1}, {0.0, 1},
    };
    for (const auto &c : cases) {
        TQChapterMarker *b = addMarker(doc, c.other);
        EXPECT_EQ(a->compare(b), c.expected) << c.other;
        EXPECT_EQ(b->compare(a), -c.expected) << c.other;
    }
    // A missing marker sorts after a real one.
    EXPECT_EQ(a->compare(nullptr), -1);
}

// The time scale is the frame rate cut to a whole number, or 600 when the rate gives no usable
// one. Starts are times in that scale: at 29.97 the scale is 29, so 2 s becomes 58.
TEST(ChapterMarker, SceneListsChaptersInTimeOrderNamedOrNumbered)
{
    struct Marker { double time; QString name; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct Case {
        const char *what;
        double rate;
        double duration;
        std::vector<Marker> markers;
        int32_t scale;
        // Each pair is the start in units of scale and the title. An unnamed chapter is titled
        // with its position in time order, written in the default locale, and named chapters count
        // towards that position.
        std::vector<std::pair<int64_t, QString>> chapters;
    } cases[] = {
        {"named and unnamed", 25, 10, {{5.0, "Intro"}, {1.0, {}}, {3.0, "End"}}, 25,
         {{25, QLocale().toString(1)}, {75, "End"}, {125, "Intro"}}},
        {"a rate with a fraction truncates", 12.5, 10, {{1.0, "A"}}, 12, {{12, "A"}}},
        {"29.97", 29.97, 10, {{2.0, "A"}}, 29, {{58, "A"}}},
        {"an empty name counts as none", 25, 10, {{1.0, ""}, {2.0, {}}}, 25,
         {{25, QLocale().toString(1)}, {50, QLocale().toString(2)}}},
        // A scene whose rate was never set, or is below 1, has no usable whole rate.
        {"no rate", 0, 10, {{1.0, "A"}}, 600, {{600, "A"}}},
        {"rate below 1", 0.5, 10, {{1.0, "A"}}, 600, {{600, "A"}}},
        {"rate not a number", nan, 10, {{1.0, "A"}}, 600, {{600, "A"}}},
        {"huge rate", 1e30, 10, {{1.0, "A"}}, 600, {{600, "A"}}},
        // Times outside the movie stay in it, whatever the document holds.
        {"times clamped into the scene", 25, 4,
         {{nan, "nan"}, {1e300, "huge"}, {-3.0, "before"}, {std::numeric_limits<double>::infinity(), "inf"}}, 25,
         {{0, "before"}, {100, "nan"}, {100, "huge"}, {100, "inf"}}},
    };
    for (const Case &c : cases) {
        ModelDocument doc;
        doc.scene()->setFramesPerSecond(c.rate);
        // A time beyond the duration is held to it, so with 4 s at 25 the last start is 100. A
        // negative time becomes 0, and NaN goes to the end.
        doc.scene()->setPrimitiveValueForKey(c.duration, "duration");
        for (const Marker &m : c.markers)
            addMarker(doc, m.time, m.name);
        EXPECT_EQ(doc.scene()->chapterTimeScale(), c.scale) << c.what;
        const std::vector<Chapter> chapters = doc.scene()->chapterList();
        ASSERT_EQ(chapters.size(), c.chapters.size()) << c.what;
        for (size_t i = 0; i < chapters.size(); ++i) {
            EXPECT_EQ(chapters[i].start, (MediaTime{c.chapters[i].first, c.scale})) << c.what << " " << i;
            EXPECT_EQ(chapters[i].title, c.chapters[i].second) << c.what << " " << i;
        }
    }
    // A damaged duration: the times still have values in the time scale.
    ModelDocument doc;
    doc.scene()->setFramesPerSecond(25);
    // With such a duration the clamp to the scene no longer helps: 1e299 s times 25 is far outside
    // 64 bits, and converting a double that does not fit is undefined in C++.
    doc.scene()->setPrimitiveValueForKey(1e300, "duration");
    addMarker(doc, 1e299, "far");
    addMarker(doc, 1.0, "near");
    const std::vector<Chapter> chapters = doc.scene()->chapterList();
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0].start.value, 25);
    // The far start has to remain a large positive value, so that it still sorts behind the near
    // one.
    EXPECT_GT(chapters[1].start.value, int64_t(1) << 60);
}

// The return value and the error say different things: false means the scene had no markers and
// nothing was done, while true means it had some, and only the error tells whether writing worked.
TEST(ChapterMarker, ChaptersReachTheWrittenMovie)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("export.mov");
    testmedia::Options options;
    options.frames = 60;   // 6 s
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();

    ModelDocument doc;
    doc.scene()->setFramesPerSecond(10);
    doc.scene()->setPrimitiveValueForKey(6.0, "duration");
    const QByteArray before = fileHash(path);
    Error failure;
    // The file's hash must be the same afterwards, so without markers it may not even be
    // rewritten.
    EXPECT_FALSE(doc.scene()->addChapterMarkersToMovie(path, &failure));   // no markers: untouched
    EXPECT_TRUE(failure.isNull());
    EXPECT_EQ(fileHash(path), before);

    // Added out of time order on purpose; the unnamed marker at 2.5 s ends up second and is
    // therefore titled 2.
    addMarker(doc, 4.0, "Last");
    addMarker(doc, 0.0, "First");
    addMarker(doc, 2.5, {});
    EXPECT_TRUE(doc.scene()->addChapterMarkersToMovie(path, &failure));
    EXPECT_TRUE(failure.isNull()) << failure.localizedDescription().toStdString();
    const MovieFacts facts = readMovie(path);
    ASSERT_EQ(facts.chapters.size(), 3u);
    EXPECT_EQ(facts.chapters[0].second, "First");
    EXPECT_EQ(facts.chapters[1].second, QLocale().toString(2));
    EXPECT_EQ(facts.chapters[2].second, "Last");
    // The tolerance is slightly more than one frame, which lasts 0.1 s in this movie.
    EXPECT_NEAR(facts.chapters[1].first, 2.5, 0.11);
    EXPECT_NEAR(facts.chapters[2].first, 4.0, 0.11);
    // All 60 video packets must survive the rewriting of the file.
    EXPECT_EQ(facts.video.packets, 60);
    // Hidden files are counted too, so a leftover working copy would be noticed even under a
    // dotted name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);   // no copy left over

    // A file that is not a movie: true (the scene has markers) with the error, file untouched.
    const QString notes = dir.filePath("notes.mov");
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie");
    text.close();
    EXPECT_TRUE(doc.scene()->addChapterMarkersToMovie(notes, &failure));
    EXPECT_FALSE(failure.isNull());
    EXPECT_TRUE(failure.localizedDescription().contains("notes.mov")) << failure.localizedDescription().toStdString();
    EXPECT_EQ(fileHash(notes), QCryptographicHash::hash("not a movie", QCryptographicHash::Sha1));
    // Only the exported movie and the notes remain, so the failed attempt left no copy either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}
