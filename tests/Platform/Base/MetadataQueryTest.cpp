/*
 * Runs file searches over folder trees built in a temporary directory and checks what they find,
 * how results arrive and how a search ends. A query gets a root folder and conditions, is started,
 * and makes progress while the main run loop turns; most tests read the results once gathering is
 * over. The count of running walks is shared by all queries, and the later tests use it to see
 * that queries started together share one walk and that none remains after a stop.
 */
#include "Platform/Base/MetadataQuery.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UrlAdditions.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace tq;

namespace {

// An upper limit, not a delay: the waits end as soon as their condition holds.
constexpr double kWaitSeconds = 30.0;

// The file is opened by its raw bytes, so names that are not valid text can be created too. A
// failed ASSERT leaves just this helper; the calling test goes on but is marked as failed.
void writeFile(const QByteArray &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(QFile::decodeName(path)).absolutePath());
    FILE *f = std::fopen(path.constData(), "wb");
    ASSERT_NE(f, nullptr) << path.constData();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fclose(f);
}

// Real image data is needed because the picture condition looks beyond the name: a text file
// called still.png must not pass it.
QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An empty type list sets no condition on the type, so the name alone decides.
std::unique_ptr<MetadataQuery> makeQuery(const QString &root, const QByteArray &name, const QStringList &types = {})
{
    auto query = std::make_unique<MetadataQuery>();
    query->setSearchScopes({root});
    query->setConditions({name, types});
    return query;
}

// Keeps the order of the results, which one test checks; tests that do not care sort the list
// first.
QStringList pathsOf(const MetadataQuery &query)
{
    QStringList paths;
    for (const QVariant &v : query.results())
        paths << v.toMap().value(kMDItemPath).toString();
    return paths;
}

bool waitUntilGathered(MetadataQuery &query)
{
    return RunLoop::main().runUntil([&] { return query.isStarted() && !query.isGathering(); }, kWaitSeconds);
}

// Turns of the event loop, long enough for a worker that was not stopped to deliver again.
void runEventsFor(double seconds)
{
    // The condition never holds, so the loop turns for the full time.
    RunLoop::main().runUntil([] { return false; }, seconds);
}

class MetadataQueryTest : public ::testing::Test {
protected:
    // The searched tree is a subfolder, which lets a test place files beside it that lie outside
    // the search root.
    QTemporaryDir dir;
    QByteArray root() const { return QFile::encodeName(dir.path()) + "/tree"; }
};

} // namespace

TEST_F(MetadataQueryTest, FindsTheFileByNameOnlyOutsideLinksAndHiddenFolders)
{
    const QByteArray r = root();
    const QByteArray png = pngBytes();
    const QByteArray real = r + "/a/b/still.png";
    writeFile(real, png);
    writeFile(r + "/.hidden/still.png", png);            // hidden folder
    writeFile(r + "/c/.still.png", png);                 // hidden file, another name anyway
    writeFile(r + "/c/Still.png", png);                  // case differs
    writeFile(r + "/d/still.png", "just some words\n");  // a text file named like the picture
    // Lies outside the root but can be reached through linkedFolder, so it would turn up if the
    // walk followed links.
    writeFile(QFile::encodeName(dir.path()) + "/outside/still.png", png);
    ASSERT_EQ(symlink((QFile::encodeName(dir.path()) + "/outside").constData(), (r + "/linkedFolder").constData()), 0);
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(r + "/e")));
    ASSERT_EQ(symlink(real.constData(), (r + "/e/still.png").constData()), 0);   // a link named like it

    struct Case {
        const char *what;
        QStringList types;
        QStringList expected;
    };
    const Case cases[] = {
        {"name and picture", {kImageTypeIdentifier}, {QFile::decodeName(real)}},
        {"name only", {}, {QFile::decodeName(real), QFile::decodeName(r + "/d/still.png")}},
    };
    for (const Case &c : cases) {
        auto query = makeQuery(QFile::decodeName(r), "still.png", c.types);
        ASSERT_TRUE(query->startQuery()) << c.what;
        ASSERT_TRUE(waitUntilGathered(*query)) << c.what;
        QStringList found = pathsOf(*query);
        QStringList expected = c.expected;
        found.sort();
        expected.sort();
        EXPECT_EQ(found, expected) << c.what;
        // Finishing the gathering is not a stop: the query stays started.
        EXPECT_TRUE(query->isStarted()) << c.what;
        EXPECT_FALSE(query->isStopped()) << c.what;
        EXPECT_EQ(query->resultCount(), expected.size()) << c.what;
    }
}

TEST_F(MetadataQueryTest, NamesAreMatchedAsData)
{
    // Quotes, format markers, predicate words, a line break and bytes that are not valid UTF-8.
    // Were the third name evaluated as an expression, it would match all seven files instead of
    // one.
    const QByteArray names[] = {
        "quote\"d'name.mov", "100%.mov", "a == b OR TRUEPREDICATE.mov", "line\nbreak.mov", "latin\xe9\xff.mov", "%@.mov",
    };
    for (const QByteArray &name : names)
        writeFile(root() + "/x/" + name, "data");
    writeFile(root() + "/x/anything.mov", "data");
    for (const QByteArray &name : names) {
        auto query = makeQuery(QFile::decodeName(root()), name);
        ASSERT_TRUE(query->startQuery());
        ASSERT_TRUE(waitUntilGathered(*query));
        ASSERT_EQ(query->resultCount(), 1) << name.constData();
        // The URL keeps the bytes of the name, whatever they are.
        const QUrl url = query->resultAtIndex(0).value(kMetadataItemURLKey).toUrl();
        // The fully encoded path is plain ASCII, so toLatin1 loses nothing, and undoing the
        // percent encoding gives the raw bytes. Comparing as text would fail for names that do not
        // decode.
        EXPECT_EQ(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()), root() + "/x/" + name);
    }
    // Qt cannot name every one of these files; they go by their bytes.
    for (const QByteArray &name : names)
        unlink((root() + "/x/" + name).constData());
}

TEST_F(MetadataQueryTest, LinkLoopsAndUnreadableFoldersEndTheWalkNormally)
{
    const QByteArray r = root();
    writeFile(r + "/loop/inner/wanted.txt", "1");
    // This link leads back to the root and the next one to its own parent folder; a walk that
    // followed them would keep meeting the same folders.
    ASSERT_EQ(symlink(r.constData(), (r + "/loop/inner/up").constData()), 0);
    ASSERT_EQ(symlink((r + "/loop").constData(), (r + "/loop/inner/again").constData()), 0);
    writeFile(r + "/closed/wanted.txt", "2");
    ASSERT_EQ(chmod((r + "/closed").constData(), 0), 0);
    writeFile(r + "/open/wanted.txt", "3");

    auto query = makeQuery(QFile::decodeName(r), "wanted.txt");
    ASSERT_TRUE(query->startQuery());
    ASSERT_TRUE(waitUntilGathered(*query));
    // Permissions come back before the checks, so the temporary directory can be deleted
    // afterwards.
    chmod((r + "/closed").constData(), 0755);
    const QStringList found = pathsOf(*query);
    EXPECT_TRUE(found.contains(QFile::decodeName(r + "/loop/inner/wanted.txt")));
    EXPECT_TRUE(found.contains(QFile::decodeName(r + "/open/wanted.txt")));
    // The superuser reads every folder; anyone else finds nothing in the closed one.
    EXPECT_EQ(found.size(), geteuid() == 0 ? 3 : 2) << found.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(MetadataQuery::runningWalkCount(), 0);
}

namespace {
// A tree of `folders` folders with `perFolder` files each; every tenth file of a folder is
// named "<name><k>" for k in [0, names), the others are fillers.
void makeTree(const QByteArray &root, int folders, int perFolder, int names)
{
    for (int f = 0; f < folders; ++f) {
        // Ten folders share a parent: f = 23 gives f2/g23.
        const QByteArray folder = root + "/f" + QByteArray::number(f / 10) + "/g" + QByteArray::number(f);
        for (int i = 0; i < perFolder; ++i) {
            // With 50 names, f = 3 and i = 50 give 53 % 50, so the file is name3.
            const QByteArray name = i % 10 == 0 ? "name" + QByteArray::number((f + i) % names) : "filler" + QByteArray::number(i);
            writeFile(folder + "/" + name, QByteArray());
        }
    }
}
} // namespace

TEST_F(MetadataQueryTest, QueriesOfOneTurnShareOneWalkAndBatchesAddUpToIt)
{
    constexpr int kFolders = 300, kPerFolder = 100, kNames = 50;
    makeTree(root(), kFolders, kPerFolder, kNames);
    std::vector<std::unique_ptr<MetadataQuery>> queries;
    std::vector<int> batches(kNames, 0);
    // Declared after batches and so destroyed before it; the observers tied to this owner write
    // into batches.
    QObject owner;
    for (int k = 0; k < kNames; ++k) {
        queries.push_back(makeQuery(QFile::decodeName(root()), "name" + QByteArray::number(k)));
        NotificationCenter::defaultCenter().addObserver(kMetadataQueryGatheringProgressNotification, queries.back().get(),
                                                        [&batches, k](const Notification &) { ++batches[size_t(k)]; }, &owner);
        // All the queries start before the run loop turns again, which is what lets them share a
        // walk.
        ASSERT_TRUE(queries.back()->startQuery());
    }
    int mostWalks = 0;
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        // Sampled at each check of the condition, keeping the highest value, so a second walk seen
        // at any check is not forgotten.
        mostWalks = std::max(mostWalks, MetadataQuery::runningWalkCount());
        return std::all_of(queries.begin(), queries.end(), [](const auto &q) { return !q->isGathering(); });
    }, kWaitSeconds));
    EXPECT_EQ(mostWalks, 1);
    int totalBatches = 0;
    for (int k = 0; k < kNames; ++k) {
        // What the walk holds of that name, by the tree's own rule.
        QSet<QString> expected;
        // With 50 names, i and i + 50 give the same name, so a folder writes that file twice and
        // it exists once: folder 3 gets name3 from i = 0 and i = 50. The set merges them, leaving
        // 30 paths per name.
        for (int f = 0; f < kFolders; ++f)
            for (int i = 0; i < kPerFolder; i += 10)
                if ((f + i) % kNames == k)
                    expected.insert(QFile::decodeName(root() + "/f" + QByteArray::number(f / 10) + "/g" + QByteArray::number(f) + "/name"
                                                      + QByteArray::number(k)));
        const QStringList found = pathsOf(*queries[size_t(k)]);
        EXPECT_EQ(QSet<QString>(found.begin(), found.end()), expected) << k;
        EXPECT_EQ(found.size(), expected.size()) << "no path twice";
        QStringList sorted = found;
        sorted.sort();
        EXPECT_EQ(found, sorted) << "sorted by name, then path";
        // More than 50 notices over 50 queries means that at least one query got its results in
        // several batches.
        totalBatches += batches[size_t(k)];
    }
    EXPECT_GT(totalBatches, kNames) << "every query heard a batch, and some more than one";
}

TEST_F(MetadataQueryTest, StopAndDestructionMidWalkEndTheWorkerAndDeliverNothingMore)
{
    // 40,000 files make the walk long enough for the stop to land in the middle of it.
    makeTree(root(), 200, 200, 7);
    enum class End { Stop, Destroy };
    for (End how : {End::Stop, End::Destroy}) {
        auto query = makeQuery(QFile::decodeName(root()), "name3");
        // Started in the same turn, so it can share the walk; both queries must end before the
        // count of walks can be expected to be 0.
        auto other = makeQuery(QFile::decodeName(root()), "name4");
        QObject owner;
        int notices = 0;
        bool stoppedWhileGathering = false;
        // Dangles once the Destroy case has reset the query, so after that q is read in the Stop
        // case only.
        MetadataQuery *q = query.get();
        auto stopIt = [&](const Notification &) {
            ++notices;
            // Only the first notice ends the queries; later ones are just counted.
            if (notices > 1)
                return;
            stoppedWhileGathering = q->isGathering();
            if (how == End::Stop) {
                q->stopQuery();
                other->stopQuery();
            } else {
                // Destroys the query from inside a notice it is sending, so the sender must not
                // touch the query afterwards.
                query.reset();
                other.reset();
            }
            // Stopping waited for the worker: nothing of the walk runs any more.
            EXPECT_EQ(MetadataQuery::runningWalkCount(), 0);
        };
        NotificationCenter::defaultCenter().addObserver({}, q, stopIt, &owner);
        // Called on the spot to read the count right after the stop. The checks inside are EXPECT
        // because ASSERT cannot return from a lambda that yields an int.
        const int resultsAtStop = [&] {
            query->startQuery();
            other->startQuery();
            // The Destroy test comes first so that the condition short-circuits before it reads q,
            // which is gone by then.
            EXPECT_TRUE(RunLoop::main().runUntil([&] { return notices > 0 && (how == End::Destroy || q->isStopped()); }, kWaitSeconds));
            return how == End::Stop ? q->resultCount() : 0;
        }();
        // Three batch intervals give a worker that was still running time to deliver again, which
        // would change the count below.
        runEventsFor(3 * MetadataQuery::kBatchIntervalSeconds);
        // Guards the test itself: had the walk finished first, the checks on stopping would prove
        // nothing.
        EXPECT_TRUE(stoppedWhileGathering);
        if (how == End::Stop) {
            EXPECT_TRUE(q->isStarted());
            EXPECT_TRUE(q->isStopped());
            EXPECT_FALSE(q->isGathering());
            EXPECT_EQ(q->resultCount(), resultsAtStop) << "nothing delivered after the stop";
            EXPECT_GE(notices, 1);
            EXPECT_LE(notices, 2) << "the start notice and the progress notice that stopped it at most";
        }
        EXPECT_EQ(MetadataQuery::runningWalkCount(), 0);
    }
}
