// The store's file layer under SQLite: whatever is held back of writes past the end of the file,
// what SQLite reads, commits and rolls back is what it wrote, as another connection that reads
// through SQLite's own layer sees.
#include "Platform/Store/SQLiteFileLayer.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

using namespace tq;

namespace {

constexpr int kPageBytes = 65536;

std::string pattern(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + (i >> 16) + size_t(seed)) & 0xff);
    return bytes;
}

void exec(sqlite3 *db, const char *sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << ": " << sql; }

// Every value of the table in row order, read through SQLite's own layer; the check's answer too.
std::vector<std::string> valuesReadAlone(const QString &path, std::string *check)
{
    sqlite3 *db = nullptr;
    std::vector<std::string> values;
    EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
    *check = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char *>(sqlite3_column_text(s, 0)) : "no answer";
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "SELECT v FROM t ORDER BY rowid", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        values.emplace_back(static_cast<const char *>(sqlite3_column_blob(s, 0)), size_t(sqlite3_column_bytes(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return values;
}

} // namespace

// A value stepped in as zeros and then written piece by piece (some pieces zeros, some
// bytes, over held pages and over written ones), committed: read back alone it is the value,
// and a value kept from before is untouched. Rolled back instead: the file is as it was.
TEST(SQLiteFileLayer, FilesHoldWhatSQLiteWroteWhateverIsHeldBack)
{
    ASSERT_NE(sqliteStoreFileLayerName(), nullptr);
    struct Piece {
        size_t offset, size;
        char seed;   // 0: zeros
    };
    struct Case {
        const char *name;
        size_t size;
        std::vector<Piece> pieces;
    };
    const size_t kLarge = size_t(3) << 20;
    const std::vector<Case> cases = {
        {"zeros only", kLarge, {}},
        {"bytes in one piece", kLarge, {{0, kLarge, 1}}},
        {"bytes then a zero tail", kLarge, {{0, kLarge / 2 + 5, 2}}},
        {"a zero head then bytes", kLarge, {{kLarge / 3, kLarge - kLarge / 3, 3}}},
        {"pieces across pages, zeros over bytes", kLarge,
         {{0, kLarge, 4}, {kPageBytes - 7, 3 * kPageBytes + 11, 0}, {kLarge / 2, 100, 5}, {kLarge - 1, 1, 6}}},
    };
    for (const bool commit : {true, false}) {
        for (const Case &c : cases) {
            QTemporaryDir dir;
            const QString path = dir.filePath("layer.sqlite");
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, sqliteStoreFileLayerName()),
                      SQLITE_OK);
            exec(db, "PRAGMA page_size = 65536");
            exec(db, "CREATE TABLE t (v BLOB)");
            const std::string kept = pattern(kLarge / 2, 9);
            sqlite3_stmt *s = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO t (v) VALUES (?)", -1, &s, nullptr);
            sqlite3_bind_blob(s, 1, kept.data(), int(kept.size()), SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
            sqlite3_finalize(s);
            std::string check;
            const qint64 sizeBefore = QFileInfo(path).size();

            exec(db, "BEGIN IMMEDIATE");
            sqlite3_prepare_v2(db, "INSERT INTO t (v) VALUES (?)", -1, &s, nullptr);
            sqlite3_bind_zeroblob(s, 1, int(c.size));
            ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
            sqlite3_finalize(s);
            sqlite3_blob *blob = nullptr;
            ASSERT_EQ(sqlite3_blob_open(db, "main", "t", "v", sqlite3_last_insert_rowid(db), 1, &blob), SQLITE_OK);
            std::string expected(c.size, '\0');
            for (const Piece &p : c.pieces) {
                const std::string bytes = p.seed ? pattern(p.size, p.seed) : std::string(p.size, '\0');
                ASSERT_EQ(sqlite3_blob_write(blob, bytes.data(), int(bytes.size()), int(p.offset)), SQLITE_OK) << c.name;
                expected.replace(p.offset, p.size, bytes);
            }
            // Read back before the commit, through the connection that holds the writes.
            std::string read(c.size, '\1');
            ASSERT_EQ(sqlite3_blob_read(blob, read.data(), int(read.size()), 0), SQLITE_OK) << c.name;
            EXPECT_TRUE(read == expected) << c.name << ": read back before the commit";
            sqlite3_blob_close(blob);
            exec(db, commit ? "COMMIT" : "ROLLBACK");
            sqlite3_close(db);

            const std::vector<std::string> values = valuesReadAlone(path, &check);
            EXPECT_EQ(check, "ok") << c.name << (commit ? "" : ", rolled back");
            ASSERT_EQ(values.size(), commit ? 2u : 1u) << c.name;
            EXPECT_TRUE(values[0] == kept) << c.name << ": the value kept from before";
            if (commit)
                EXPECT_TRUE(values[1] == expected) << c.name << ": the new value";
            else
                EXPECT_EQ(QFileInfo(path).size(), sizeBefore) << c.name << ": the file rolled back";
        }
    }
}
