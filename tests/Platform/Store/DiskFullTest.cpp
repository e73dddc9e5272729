// Saves that run out of disk fail with the system's reason, naming the file, and leave the
// file as it was: whole on its own, with no journal that it needs.
#include "Platform/Store/PersistentStore.h"
#include "tests/Platform/Store/StoreTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tq;

namespace {

// A folder on a small disk: a tmpfs of its own where the test may mount one, else an ordinary
// folder with a limit on the size of the files this process writes, which fails writes past it
// as a full disk does (with its own reason).
struct SmallDisk {
    QTemporaryDir dir;
    bool mounted = false;
    bool limited = false;
    rlimit previous{};
    int reason = ENOSPC;

    SmallDisk()
    {
        const QByteArray options = "size=" + QByteArray::number(kDiskBytes);
        mounted = ::geteuid() == 0 && ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
        if (!mounted)
            reason = EFBIG;
    }
    ~SmallDisk()
    {
        unlimit();
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    QString filePath(const QString &name) const { return dir.filePath(name); }
    // Leaves `free` bytes for what comes next, and no more for any one file beyond its size now
    // (`path`'s, the largest).
    void fill(const QString &path, qint64 free)
    {
        if (mounted) {
            QFile filler(dir.filePath("filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            filler.close();
            ASSERT_TRUE(filler.resize(std::max<qint64>(0, filler.size() - free)));
            return;
        }
        ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit limit = previous;
        limit.rlim_cur = rlim_t(QFileInfo(path).size() + free);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        limited = true;
    }
    void unlimit()
    {
        if (limited)
            ::setrlimit(RLIMIT_FSIZE, &previous);
        limited = false;
    }
    static constexpr qint64 kDiskBytes = qint64(8) << 20;
};

constexpr qint64 kLargeBytes = qint64(3) << 20;

ManagedObject *addMedia(test::Stack &s, const QString &name, qint64 bytes)
{
    ManagedObject *media = s.context->insertNewObject("ImageMediaData");
    media->setValueForKey(name, "urlString");
    media->setValueForKey(QByteArray(bytes, 'm'), "data");
    return media;
}

std::vector<QString> mediaNames(test::Stack &s)
{
    std::vector<QString> names;
    for (ManagedObject *o : s.fetch("ImageMediaData"))
        names.push_back(o->valueForKey("urlString").toString());
    std::sort(names.begin(), names.end());
    return names;
}

class DiskFull : public ::testing::TestWithParam<QString> {};

} // namespace

TEST_P(DiskFull, ASaveThatRunsOutOfDiskFailsWithTheReasonAndLeavesTheFileWhole)
{
    SmallDisk disk;
    const QString path = disk.filePath(GetParam() == kSQLiteStoreType ? "doc.scenira" : "doc.sceniraxml");
    test::Stack s(GetParam(), path);
    ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
    s.context->insertNewObject("Scene");
    addMedia(s, "first", 100000);
    ASSERT_TRUE(s.context->save());
    disk.fill(path, 600000);
    addMedia(s, "second", kLargeBytes);
    Error error;
    EXPECT_FALSE(s.context->save(&error));
    disk.unlimit();
    const QString reason = QString::fromLocal8Bit(std::strerror(disk.reason));
    EXPECT_TRUE(error.localizedDescription().contains(reason)) << error.localizedDescription().toStdString();
    EXPECT_TRUE(error.localizedDescription().contains(path)) << error.localizedDescription().toStdString();
    // Copied alone, at once, the file is the one saved before.
    QFile::remove(disk.filePath("filler"));
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QFileInfo(path).fileName());
    ASSERT_TRUE(QFile::copy(path, copy));
    EXPECT_FALSE(QFile::exists(path + "-journal")) << "a journal the file needs";
    test::Stack reopened(GetParam(), copy);
    ASSERT_TRUE(reopened.store) << reopened.error.localizedDescription().toStdString();
    EXPECT_EQ(mediaNames(reopened), std::vector<QString>{"first"});
    // With room again, the same changes save.
    EXPECT_TRUE(s.context->save(&error)) << error.localizedDescription().toStdString();
    test::Stack saved(GetParam(), path);
    EXPECT_EQ(mediaNames(saved), (std::vector<QString>{"first", "second"}));
}

// On a full disk an SQLite save in place, and a Save As that writes the media into the new
// document, fail with a message that names the document, and advise keeping only files that are
// there afterwards; a file that is as it was is not said to be left changed.
TEST(DiskFullSQLite, AFailedSaveNamesTheDocumentAndAdvisesOnlyAboutFilesThatExist)
{
    // Many small values: more than SQLite's page cache holds, so that it writes pages to the file
    // (its journal synced first) before the commit, where the disk runs out.
    constexpr int kSmallMedia = 3000;
    constexpr qint64 kSmallMediaBytes = 1000;
    for (const bool saveAs : {false, true}) {
        for (const qint64 free : {qint64(0), qint64(300000), qint64(900000), qint64(1500000)}) {
            SCOPED_TRACE(QStringLiteral("%1 with %2 bytes free").arg(saveAs ? "Save As" : "a save in place").arg(free).toStdString());
            SmallDisk disk;
            if (!disk.mounted)
                GTEST_SKIP() << "needs a small tmpfs of its own: mounting one is not allowed here";
            const QString path = disk.filePath("doc.scenira"), out = disk.filePath("out.scenira");
            test::Stack s(kSQLiteStoreType, path);
            ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
            s.context->insertNewObject("Scene");
            addMedia(s, QStringLiteral("first"), 100000);
            ASSERT_TRUE(s.context->save());
            const QByteArray before = test::fileHash(path);
            for (int m = 0; m < kSmallMedia; ++m)
                addMedia(s, QStringLiteral("m%1").arg(m), kSmallMediaBytes);
            disk.fill(path, free);
            Error error;
            EXPECT_FALSE(saveAs ? s.context->saveAs(kSQLiteStoreType, out, &error) : s.context->save(&error));
            const QString message = error.localizedDescription();
            EXPECT_TRUE(message.contains(saveAs ? out : path)) << message.toStdString();
            EXPECT_FALSE(message.contains(QStringLiteral(".new"))) << message.toStdString();
            const QStringList present = QDir(disk.dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
            static const QRegularExpression kept(QStringLiteral("keep \"([^\"]+)\""));
            for (auto it = kept.globalMatch(message); it.hasNext();) {
                const QString name = it.next().captured(1);
                EXPECT_TRUE(present.contains(name)) << name.toStdString() << " is advised to be kept and is not there: " << message.toStdString();
            }
            if (test::fileHash(path) == before) {
                EXPECT_FALSE(message.contains(QStringLiteral("set back"))) << "the file is as it was: " << message.toStdString();
            }
            if (saveAs) {
                EXPECT_EQ(present, (QStringList{"doc.scenira", "filler"}));
            }
        }
    }
}

// A document left with another program's unfinished change (its hot journal) on read-only media
// cannot be set back there: opening it says so, and how to open it elsewhere.
TEST(ReadOnlyMedia, ADocumentWithAnUnfinishedChangeSaysToCopyItWithItsJournal)
{
    SmallDisk disk;
    if (!disk.mounted)
        GTEST_SKIP() << "needs a small tmpfs of its own: mounting one is not allowed here";
    QTemporaryDir making;
    const QString original = making.filePath("doc.scenira");
    {
        test::Stack s(kSQLiteStoreType, original);
        ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
        s.context->insertNewObject("Scene");
        ASSERT_TRUE(s.context->save());
    }
    // Another program's change, copied with its journal while it is under way: a cache of one
    // page makes SQLite write to the file (its journal synced first) before it commits.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(original).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; CREATE TABLE other(x); INSERT INTO other VALUES(zeroblob(200000));", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    const QString path = disk.filePath("doc.scenira");
    ASSERT_TRUE(QFile::copy(original, path));
    ASSERT_TRUE(QFile::copy(original + "-journal", path + "-journal"));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(disk.dir.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    test::Stack s(kSQLiteStoreType, path);
    EXPECT_FALSE(s.store);
    const QString message = s.error.localizedDescription();
    EXPECT_TRUE(message.contains(path)) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("copy it together with \"doc.scenira-journal\""))) << message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Types, DiskFull, ::testing::Values(kSQLiteStoreType, kXMLStoreType),
                         [](const auto &info) { return info.param.toStdString(); });
