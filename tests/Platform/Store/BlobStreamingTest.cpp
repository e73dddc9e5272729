// Large binary values: written into their SQLite rows piece by piece, on new files (binary
// columns last) and on files whose tables put them elsewhere, and into XML files as base64
// piece by piece; read back whole.
#include "Platform/Store/LazyBytes.h"
#include "StoreTestSupport.h"

#include <sqlite3.h>

using namespace tq;
using namespace tq::test;

namespace {

// Bytes that tell their offsets apart, so that a piece written at the wrong place shows.
QByteArray pattern(qint64 size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + (i >> 16) + seed) & 0xff);
    return bytes;
}

struct MediaRow {
    QByteArray data, metadata;
    QString urlString;
};

MediaRow storedRow(const QString &path, const QString &type = kSQLiteStoreType)
{
    Stack s(type, path);
    EXPECT_TRUE(s.store) << s.error.localizedDescription().toStdString();
    const auto records = s.fetch("ImageMediaData");
    EXPECT_EQ(records.size(), 1u);
    if (records.size() != 1)
        return {};
    ManagedObject *o = records[0];
    return {o->valueForKey("data").toByteArray(), o->valueForKey("metadata").toByteArray(), o->valueForKey("urlString").toString()};
}

QStringList columnTypes(const QString &path, const char *table, int *pageSize)
{
    sqlite3 *db = nullptr;
    QStringList types;
    EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)).toUtf8().constData(), -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        types << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 2)));
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &s, nullptr);
    *pageSize = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return types;
}

void saveMedia(const QString &path, const MediaRow &row, bool insert, const QString &type = kSQLiteStoreType)
{
    Stack s(type, path);
    ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
    ManagedObject *o = insert ? s.context->insertNewObject("ImageMediaData") : s.fetch("ImageMediaData").at(0);
    o->setValueForKey(row.data, "data");
    o->setValueForKey(row.metadata.isEmpty() ? QVariant() : QVariant(row.metadata), "metadata");
    o->setValueForKey(row.urlString, "urlString");
    Error error;
    ASSERT_TRUE(s.context->save(&error)) << error.localizedDescription().toStdString();
}

void expectRow(const QString &path, const MediaRow &expected, const char *what, const QString &type = kSQLiteStoreType)
{
    const MediaRow got = storedRow(path, type);
    EXPECT_TRUE(got.data == expected.data) << what << ": data of " << got.data.size() << " bytes";
    EXPECT_EQ(got.metadata, expected.metadata) << what;
    EXPECT_EQ(got.urlString, expected.urlString) << what;
}

constexpr qint64 kLarge = qint64(3) << 20;

} // namespace

TEST(BlobStreaming, LargeValuesRoundTripThroughInsertsUpdatesAndCopies)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("media.scenira");
    MediaRow row{pattern(kLarge, 1), pattern(10, 2), QStringLiteral("file:///media/a.png")};
    saveMedia(path, row, true);
    expectRow(path, row, "inserted");
    int pageSize = 0;
    const QStringList types = columnTypes(path, "MediaData", &pageSize);
    ASSERT_GE(types.size(), 3);
    EXPECT_EQ(types.mid(types.size() - 2), (QStringList{"BLOB", "BLOB"})) << "binary columns come last: " << types.join(',').toStdString();
    EXPECT_EQ(pageSize, 65536);

    // A smaller large value over a larger one, then a change of the text beside it.
    row.data = pattern(kLarge - 12345, 3);
    saveMedia(path, row, false);
    expectRow(path, row, "updated");
    row.urlString = QStringLiteral("file:///media/b.png");
    saveMedia(path, row, false);
    expectRow(path, row, "text changed");

    // Save As copies every row into a new file.
    const QString copy = dir.filePath("copy.scenira");
    {
        Stack s(kSQLiteStoreType, path);
        ASSERT_TRUE(s.coordinator->migratePersistentStore(kSQLiteStoreType, copy, &s.error)) << s.error.localizedDescription().toStdString();
    }
    expectRow(copy, row, "copied");
}

TEST(BlobStreaming, FilesWithBinaryColumnsBeforeOthersStillGetTheWholeValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("older.scenira");
    MediaRow row{pattern(10, 1), {}, QStringLiteral("file:///media/a.png")};
    saveMedia(path, row, true);
    // The layout of files written before binary columns went last: text after the blobs.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "BEGIN; ALTER TABLE MediaData RENAME TO Old;"
                           "CREATE TABLE MediaData (pk INTEGER PRIMARY KEY, ent INTEGER NOT NULL, \"data\" BLOB, \"metadata\" BLOB, \"urlString\" TEXT);"
                           "INSERT INTO MediaData SELECT pk, ent, data, metadata, urlString FROM Old; DROP TABLE Old; COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    row.data = pattern(kLarge, 4);
    row.metadata = pattern(kLarge / 2, 5);
    saveMedia(path, row, false);
    expectRow(path, row, "updated in the older layout");
}

TEST(BlobStreaming, LargeValuesGoIntoXMLFilesPieceByPiece)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("media.sceniraxml");
    // Sizes that end a base64 piece with no, one and two padding characters.
    for (const qint64 size : {kLarge, kLarge + 1, kLarge + 2}) {
        MediaRow row{pattern(size, char(size)), pattern(10, 2), QStringLiteral("file:///media/a&b.png")};
        QFile::remove(path);
        saveMedia(path, row, true, kXMLStoreType);
        expectRow(path, row, "inserted", kXMLStoreType);
        row.metadata = pattern(kLarge / 3, 7);
        saveMedia(path, row, false, kXMLStoreType);
        expectRow(path, row, "updated", kXMLStoreType);
    }
}

namespace {
class LazyValues : public ::testing::TestWithParam<QString> {};
} // namespace

// A value whose bytes are in a file goes from the file into the store and from then on reads
// from the store: the file may go, later saves and a Save As keep the bytes, and a copy of
// the value taken before its row was rewritten keeps its own bytes.
TEST_P(LazyValues, GoFromTheirFileIntoTheStoreAndThenReadFromIt)
{
    const QString type = GetParam();
    QTemporaryDir dir;
    const QString media = dir.filePath("clip.mov"), path = dir.filePath("doc.store"), other = dir.filePath("other.store");
    const QByteArray bytes = pattern((9 << 20) + 1, 'a');   // pieces of the file that are no multiple of three
    {
        QFile f(media);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString icon = dir.filePath("icon.png");
    const QByteArray small = pattern(1000, 's');
    {
        QFile f(icon);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(small);
    }
    Stack s(type, path);
    ManagedObject *record = s.context->insertNewObject("ImageMediaData");
    record->setValueForKey(QVariant::fromValue(LazyBytes::ofFile(media, bytes.size())), "data");
    EXPECT_EQ(binarySize(record->valueForKey("data")), bytes.size());
    ManagedObject *smallRecord = s.context->insertNewObject("MovieMediaData");
    smallRecord->setValueForKey(QVariant::fromValue(LazyBytes::ofFile(icon, small.size())), "data");
    ASSERT_TRUE(s.context->save(&s.error)) << s.error.localizedDescription().toStdString();
    ASSERT_TRUE(QFile::remove(media));
    ASSERT_TRUE(QFile::remove(icon));
    EXPECT_EQ(record->valueForKey("data").toByteArray(), bytes) << "read from the store";
    EXPECT_EQ(smallRecord->valueForKey("data").toByteArray(), small);
    record->setValueForKey(QStringLiteral("file:///clip.mov"), "urlString");
    ASSERT_TRUE(s.context->save(&s.error)) << s.error.localizedDescription().toStdString();
    EXPECT_EQ(storedRow(path, type).data, bytes);

    // The value before the row takes other bytes keeps its own.
    const QVariant before = record->valueForKey("data");
    const QByteArray replacement = pattern(2 << 20, 'b');
    record->setValueForKey(replacement, "data");
    ASSERT_TRUE(s.context->save(&s.error)) << s.error.localizedDescription().toStdString();
    EXPECT_EQ(before.toByteArray(), bytes);
    EXPECT_EQ(storedRow(path, type).data, replacement);
    if (type == kSQLiteStoreType) {
        // Opened again, the bytes stay in the file until they are used.
        Stack reopened(type, path);
        ManagedObject *o = reopened.fetch("ImageMediaData").at(0);
        EXPECT_TRUE(lazyBytesOf(o->primitiveValueForKey("data")));
        EXPECT_EQ(binarySize(o->primitiveValueForKey("data")), replacement.size());
        EXPECT_EQ(o->valueForKey("data").toByteArray(), replacement);
    }

    record->setValueForKey(before, "data");
    const QString otherType = type == kSQLiteStoreType ? kXMLStoreType : kSQLiteStoreType;
    ASSERT_TRUE(s.context->saveAs(otherType, other, &s.error)) << s.error.localizedDescription().toStdString();
    EXPECT_EQ(storedRow(other, otherType).data, bytes);
    EXPECT_EQ(record->valueForKey("data").toByteArray(), bytes);
}

// A file that changed after it was taken fails the save, naming it, and the store keeps what it had.
TEST_P(LazyValues, AFileThatChangedFailsTheSaveNamingIt)
{
    const QString type = GetParam();
    QTemporaryDir dir;
    const QString media = dir.filePath("changed.mov"), path = dir.filePath("doc.store");
    auto write = [&](const QByteArray &b) {
        QFile f(media);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
    };
    write(pattern(2 << 20, 'c'));
    Stack s(type, path);
    s.context->insertNewObject("Scene");
    ASSERT_TRUE(s.context->save());
    const QByteArray saved = fileHash(path);
    ManagedObject *record = s.context->insertNewObject("ImageMediaData");
    record->setValueForKey(QVariant::fromValue(LazyBytes::ofFile(media, 2 << 20)), "data");
    write(pattern(1 << 20, 'd'));
    Error error;
    EXPECT_FALSE(s.context->save(&error));
    EXPECT_TRUE(error.localizedDescription().contains("changed.mov")) << error.localizedDescription().toStdString();
    EXPECT_EQ(fileHash(path), saved);
}

INSTANTIATE_TEST_SUITE_P(Types, LazyValues, ::testing::Values(kSQLiteStoreType, kXMLStoreType),
                         [](const auto &info) { return info.param.toStdString(); });

// A media file that grows while its bytes are copied fails the copy, whichever store reads it:
// a prefix is never kept as the whole file.
TEST(LazyValues, AFileThatGrowsWhileItIsReadFailsTheRead)
{
    QTemporaryDir dir;
    const QString media = dir.filePath("growing.mov");
    const QByteArray bytes = pattern((9 << 20) + 1, 'g');
    {
        QFile f(media);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const LazyBytes value = LazyBytes::ofFile(media, bytes.size());
    for (const bool grows : {false, true}) {
        SCOPED_TRACE(grows ? "grows" : "stays");
        bool first = true;
        qint64 read = 0;
        QString problem;
        const bool ok = value.read([&](const char *, qint64 n) {
            read += n;
            if (grows && std::exchange(first, false)) {
                QFile f(media);
                EXPECT_TRUE(f.open(QIODevice::Append));
                f.write("more bytes of a recording that goes on");
            }
            return true;
        }, &problem);
        EXPECT_EQ(ok, !grows);
        EXPECT_EQ(read, bytes.size());
        if (grows) {
            EXPECT_TRUE(problem.contains("growing.mov") && problem.contains("it changed while it was being saved")) << problem.toStdString();
        }
    }
}
