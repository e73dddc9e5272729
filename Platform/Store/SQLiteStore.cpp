#include "Platform/Store/SQLiteStore.h"

#include "Platform/Base/Log.h"
#include "Platform/Store/LazyBytes.h"
#include "Platform/Store/SQLiteFileLayer.h"

#include <QDateTime>
#include <QFileInfo>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>
#include <cmath>
#include <cstring>
#include <sqlite3.h>

namespace tq {

namespace {

// Ends the transaction a failure left open. Its own failure is only logged: the failure that led
// here is the one answered, and SQLite has often rolled back already (nothing is left to end).
void rollBack(sqlite3 *db)
{
    if (sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK && !sqlite3_get_autocommit(db))
        logWarning(QStringLiteral("A transaction could not be rolled back: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
}

// How long a statement waits for another connection's lock before it answers busy.
constexpr int kBusyTimeoutMilliseconds = 5000;

// A wait for a lock on a connection just opened: it cannot be refused on a valid handle.
void waitForLocks(sqlite3 *db) { (void)sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds); }

const int kFormatVersion = 1;
// Binary values from this size on are written into their row after it is stepped, through
// SQLite's incremental blob I/O: a bound value would be copied whole into the row's record
// first (and once more when bound as transient), several times the media a document holds.
// The row is stepped with zeros of the value's length, which SQLite keeps out of the record
// only while every column after it is empty too: new tables put their binary columns last, and
// a row with one large value streams all of its binary values.
constexpr qint64 kStreamedBlobBytes = qint64(1) << 20;
// SQLite's largest page size, for new files.
const char *const kNewFilePageSizePragma = "PRAGMA page_size = 65536";

// Whether the object holds a binary value large enough to be streamed (among the changed
// attributes, when a mask is given).
bool hasStreamedBinary(const StoredObject &o, const std::vector<bool> *changed = nullptr)
{
    for (const AttributeDescription *a : o.entity->attributes())
        if (a->type == AttributeType::Binary && !a->isTransient && (!changed || (*changed)[size_t(a->slot)])
            && binarySize(o.attributes[size_t(a->slot)]) >= kStreamedBlobBytes)
            return true;
    return false;
}

QString quoted(const QString &identifier)
{
    // Identifiers come from the model, whose names are plain letters, digits and underscores.
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

QString declaredType(AttributeType type)
{
    switch (type) {
    case AttributeType::String: return QStringLiteral("TEXT");
    case AttributeType::Binary: return QStringLiteral("BLOB");
    case AttributeType::Double: return QStringLiteral("REAL");
    case AttributeType::Float: return QStringLiteral("FLOAT");
    case AttributeType::Integer: return QStringLiteral("INTEGER");
    case AttributeType::Boolean: return QStringLiteral("BOOLEAN");
    case AttributeType::Date: return QStringLiteral("TIMESTAMP");
    case AttributeType::Undefined: break;
    }
    return {};
}
const QString kRefType = QStringLiteral("REF");

// Stored columns of a root entity's table, by name: declared type for each.
QHash<QString, QString> columnsOfTree(const ManagedObjectModel &model, const EntityDescription *root)
{
    QHash<QString, QString> columns;
    for (const EntityDescription *e : model.entities()) {
        if (!e->isKindOfEntity(root))
            continue;
        for (const AttributeDescription *a : e->attributes())
            if (!a->isTransient)
                columns.insert(a->name, declaredType(a->type));
        for (const RelationshipDescription *r : e->toOneRelationships())
            columns.insert(r->name, kRefType);
    }
    return columns;
}

// A column of the current row as text or bytes (empty for NULL).
QString columnText(sqlite3_stmt *s, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(s, column));
}
QByteArray columnBlob(sqlite3_stmt *s, int column)
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_blob(s, column));
    return QByteArray(data, sqlite3_column_bytes(s, column));
}

// The bytes a value takes in a row (a number at most eight).
qint64 storedSize(AttributeType type, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    switch (type) {
    case AttributeType::String: return utf8Size(value.toString());
    case AttributeType::Binary: return binarySize(value);
    default: return 8;
    }
}

// A column's value of the current row as `a` stores it; false when the type is wrong.
bool readValue(sqlite3_stmt *s, int column, const AttributeDescription *a, QVariant *value)
{
    const int t = sqlite3_column_type(s, column);
    if (t == SQLITE_NULL)
        return true;
    switch (a->type) {
    case AttributeType::String:
        if (t != SQLITE_TEXT)
            return false;
        *value = columnText(s, column);
        return true;
    case AttributeType::Binary:
        if (t != SQLITE_BLOB)
            return false;
        *value = columnBlob(s, column);
        return true;
    case AttributeType::Double:
    case AttributeType::Float:
    case AttributeType::Date: {
        if (t != SQLITE_FLOAT && t != SQLITE_INTEGER)
            return false;
        const double d = sqlite3_column_double(s, column);
        if (a->type == AttributeType::Double) {
            *value = d;
        } else if (a->type == AttributeType::Float) {
            *value = float(d);
        } else {
            QDateTime date;
            if (!dateFromStoredSeconds(d, &date))
                return false;
            *value = date;
        }
        return true;
    }
    case AttributeType::Integer:
        if (t != SQLITE_INTEGER)
            return false;
        *value = qint64(sqlite3_column_int64(s, column));
        return true;
    case AttributeType::Boolean: {
        const qint64 v = sqlite3_column_int64(s, column);
        if (t != SQLITE_INTEGER || (v != 0 && v != 1))
            return false;
        *value = v == 1;
        return true;
    }
    case AttributeType::Undefined:
        break;
    }
    return true;
}

// A large value in a row of an SQLite store file, read when it is used through a connection
// of its own, so that it depends on no store object. Before the row or the file changes, the
// store has it read into memory (detach()).
class RowSource final : public LazyBytes::Source {
public:
    RowSource(QString path, QString table, QString column, qint64 row, qint64 size)
        : myPath(std::move(path)), myTable(std::move(table)), myColumn(std::move(column)), myRow(row), mySize(size)
    {
    }
    qint64 size() const override { return mySize; }
    bool read(const LazyBytes::Sink &sink, QString *problem) const override
    {
        std::lock_guard lock(myMutex);
        if (myKept) {
            constexpr qint64 kPiece = qint64(4) << 20;
            for (qint64 offset = 0; offset < myKept->size(); offset += kPiece)
                if (!sink(myKept->constData() + offset, std::min(kPiece, myKept->size() - offset)))
                    return false;
            return true;
        }
        return readFromFile(sink, problem);
    }
    bool isIn(const QString &path) const { return myPath == path; }
    qint64 row() const { return myRow; }
    void detach() const
    {
        std::lock_guard lock(myMutex);
        if (myKept)
            return;
        QByteArray all;
        all.reserve(qsizetype(mySize));
        if (readFromFile([&](const char *data, qint64 n) {
                all.append(data, qsizetype(n));
                return true;
            }, nullptr))
            myKept = std::move(all);
    }

private:
    bool readFromFile(const LazyBytes::Sink &sink, QString *problem) const
    {
        sqlite3 *db = nullptr;
        sqlite3_blob *blob = nullptr;
        int rc = sqlite3_open_v2(QFile::encodeName(myPath).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            waitForLocks(db);
            rc = sqlite3_blob_open(db, "main", myTable.toUtf8().constData(), myColumn.toUtf8().constData(), myRow, 0, &blob);
        }
        bool ok = rc == SQLITE_OK && sqlite3_blob_bytes(blob) == mySize;
        if (!ok && problem)
            *problem = QStringLiteral("The media bytes kept in %1 could not be read: %2")
                           .arg(QFileInfo(myPath).fileName(), rc == SQLITE_OK ? QStringLiteral("the document changed") : QString::fromUtf8(sqlite3_errmsg(db)));
        constexpr qint64 kPiece = qint64(4) << 20;
        QByteArray piece;
        for (qint64 offset = 0; ok && offset < mySize; offset += kPiece) {
            const int n = int(std::min(kPiece, mySize - offset));
            piece.resize(n);
            ok = sqlite3_blob_read(blob, piece.data(), n, int(offset)) == SQLITE_OK;
            if (!ok && problem)
                *problem = QStringLiteral("The media bytes kept in %1 could not be read: %2").arg(QFileInfo(myPath).fileName(), QString::fromUtf8(sqlite3_errmsg(db)));
            ok = ok && sink(piece.constData(), n);
        }
        sqlite3_blob_close(blob);
        sqlite3_close(db);
        return ok;
    }

    mutable std::mutex myMutex;
    mutable std::optional<QByteArray> myKept;
    QString myPath, myTable, myColumn;
    qint64 myRow, mySize;
};

// The row sources given out, so that they are detached before their rows or files change.
std::mutex gRowSourcesMutex;
std::vector<std::weak_ptr<const RowSource>> gRowSources;

std::shared_ptr<const LazyBytes::Source> makeRowSource(const QString &path, const QString &table, const QString &column, qint64 row, qint64 size)
{
    auto source = std::make_shared<const RowSource>(path, table, column, row, size);
    std::lock_guard lock(gRowSourcesMutex);
    std::erase_if(gRowSources, [](const std::weak_ptr<const RowSource> &w) { return w.expired(); });
    gRowSources.push_back(source);
    return source;
}

void detachRowSources(const std::function<bool(const RowSource &)> &affected)
{
    std::vector<std::shared_ptr<const RowSource>> live;
    {
        std::lock_guard lock(gRowSourcesMutex);
        for (const std::weak_ptr<const RowSource> &w : gRowSources)
            if (auto s = w.lock(); s && affected(*s))
                live.push_back(std::move(s));
    }
    for (const auto &s : live)
        s->detach();
}

} // namespace

void detachSQLiteValuesOfFile(const QString &path)
{
    detachRowSources([&](const RowSource &s) { return s.isIn(path); });
}

// Binds the parameters of one statement in order and keeps the first refusal, which run()
// reports before it steps.
class SQLiteStore::Binding {
public:
    explicit Binding(sqlite3_stmt *s) : myStatement(s) {}

    void integer(qint64 v) { note(sqlite3_bind_int64(myStatement, ++myIndex, v)); }
    void real(double v) { note(sqlite3_bind_double(myStatement, ++myIndex, v)); }
    void null() { note(sqlite3_bind_null(myStatement, ++myIndex)); }
    void text(const QString &v)
    {
        const QByteArray utf8 = v.toUtf8();
        note(sqlite3_bind_text64(myStatement, ++myIndex, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    void text(const char *v) { note(sqlite3_bind_text(myStatement, ++myIndex, v, -1, SQLITE_STATIC)); }
    void blob(const QByteArray &v)
    {
        if (v.isEmpty())
            note(sqlite3_bind_zeroblob(myStatement, ++myIndex, 0));
        else
            note(sqlite3_bind_blob64(myStatement, ++myIndex, v.constData(), sqlite3_uint64(v.size()), SQLITE_TRANSIENT));
    }
    // A large value of the column is bound as zeros of its length, its bytes kept (shared, not
    // copied; a lazy value not even read) for streamBlobs() once the row is there.
    void columnBlob(const QString &column, const QVariant &v)
    {
        const LazyBytes *lazy = lazyBytesOf(v);
        const qint64 size = binarySize(v);
        if (size == 0 || (!myStreamsAllBinaries && size < kStreamedBlobBytes))
            return blob(v.toByteArray());
        note(sqlite3_bind_zeroblob64(myStatement, ++myIndex, sqlite3_uint64(size)));
        myStreamed.push_back({column, lazy ? QByteArray() : v.toByteArray(), lazy ? *lazy : LazyBytes(), size});
    }
    void value(const AttributeDescription *a, const QVariant &v)
    {
        if (!v.isValid() || v.isNull())
            return null();
        switch (a->type) {
        case AttributeType::String: return text(v.toString());
        case AttributeType::Binary: return columnBlob(a->name, v);
        case AttributeType::Double:
        case AttributeType::Float: return real(v.toDouble());
        case AttributeType::Date: return real(storedSeconds(v.toDateTime()));
        case AttributeType::Integer: return integer(v.toLongLong());
        case AttributeType::Boolean: return integer(v.toBool() ? 1 : 0);
        case AttributeType::Undefined: return null();
        }
    }
    void reference(qint64 number)
    {
        if (number > 0)
            integer(number);
        else
            null();
    }
    int result() const { return myResult; }
    void setStreamsAllBinaries(bool all) { myStreamsAllBinaries = all; }
    struct Streamed {
        QString column;
        QByteArray bytes;
        LazyBytes lazy;   // instead of the bytes
        qint64 size = 0;
    };
    const std::vector<Streamed> &streamed() const { return myStreamed; }

private:
    void note(int rc)
    {
        if (myResult == SQLITE_OK)
            myResult = rc;
    }
    sqlite3_stmt *myStatement;
    int myIndex = 0;
    int myResult = SQLITE_OK;
    std::vector<Streamed> myStreamed;
    bool myStreamsAllBinaries = false;
};

bool SQLiteStore::streamBlobs(const Binding &binding, const EntityDescription *root, qint64 row, Error *error)
{
    // Pieces below SQLite's int lengths; each goes straight into the row's overflow pages.
    constexpr qint64 kPieceBytes = qint64(64) << 20;
    const QByteArray table = root->name().toUtf8();
    for (const Binding::Streamed &s : binding.streamed()) {
        sqlite3_blob *blob = nullptr;
        int rc = sqlite3_blob_open(myDb, "main", table.constData(), s.column.toUtf8().constData(), row, 1, &blob);
        for (qint64 offset = 0; rc == SQLITE_OK && offset < s.bytes.size(); offset += kPieceBytes) {
            const int n = int(std::min(kPieceBytes, s.bytes.size() - offset));
            rc = sqlite3_blob_write(blob, s.bytes.constData() + offset, n, int(offset));
        }
        // A lazy value goes from where it is (its file) straight into the row, piece by piece.
        QString problem;
        bool sourceFailed = false;
        if (rc == SQLITE_OK && !s.lazy.isNull()) {
            qint64 offset = 0;
            sourceFailed = !s.lazy.read([&](const char *data, qint64 n) {
                if (offset + n > s.size)
                    return false;
                rc = sqlite3_blob_write(blob, data, int(n), int(offset));
                offset += n;
                return rc == SQLITE_OK;
            }, &problem) || (rc == SQLITE_OK && offset != s.size);
            if (sourceFailed && rc == SQLITE_OK && problem.isEmpty())
                problem = QStringLiteral("a value changed its size while it was being saved");
        }
        if (rc != SQLITE_OK && error)
            *error = sqliteError(QStringLiteral("write"));
        else if (sourceFailed && rc == SQLITE_OK && error)
            *error = storeError(kStoreIOError, QStringLiteral("Could not write the store at %1: %2").arg(shownPath(), problem), shownPath());
        sqlite3_blob_close(blob);
        if (rc != SQLITE_OK || sourceFailed)
            return false;
    }
    return true;
}

SQLiteStore::SQLiteStore(const QString &path, std::shared_ptr<const ManagedObjectModel> model)
    : PersistentStore(kSQLiteStoreType, path, std::move(model))
{
}

SQLiteStore::~SQLiteStore() { closeFile(); }

void SQLiteStore::closeFile()
{
    for (sqlite3_stmt *s : std::as_const(myStatements))
        sqlite3_finalize(s);
    myStatements.clear();
    myInsertStatements.clear();
    if (myDb)
        sqlite3_close(myDb);
    myDb = nullptr;
    mySchemaReady = false;
}

qint64 sqliteStoreLengthLimit()
{
    // Every connection of this library starts with the same limit; an in-memory one tells it.
    static const qint64 limit = [] {
        const qint64 kSQLiteDefaultLength = 1000000000;   // SQLite's own default, should no connection open
        sqlite3 *db = nullptr;
        qint64 length = kSQLiteDefaultLength;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) == SQLITE_OK)
            length = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1);
        sqlite3_close(db);
        return length;
    }();
    return limit;
}

qint64 SQLiteStore::typeObjectSizeLimit() const
{
    return myLengthLimit > 0 ? myLengthLimit : sqliteStoreLengthLimit();
}

Error SQLiteStore::sqliteError(const QString &what) const
{
    const int code = myDb ? sqlite3_errcode(myDb) : SQLITE_CANTOPEN;
    const QString message = myDb ? QString::fromUtf8(sqlite3_errmsg(myDb)) : QStringLiteral("cannot open");
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT)
        return corrupt(QStringLiteral("%1 (%2)").arg(what, message));
    if (code == SQLITE_TOOBIG)
        return storeError(kStoreObjectTooLargeError, QStringLiteral("Could not %1 the store at %2: %3").arg(what, shownPath(), message), shownPath());
    // SQLite says "attempt to write a readonly database" whichever file it may not write.
    const int extended = myDb ? sqlite3_extended_errcode(myDb) : code;
    if (extended == SQLITE_READONLY_DBMOVED)
        return *fileChangeError(myPath, std::nullopt, FileState());
    // Another program's change left unfinished (its journal beside the file) must be set back
    // before the file can be read, and that writes the file.
    if (extended == SQLITE_READONLY_ROLLBACK)
        return storeError(kStoreFileReadOnlyError,
                          QStringLiteral("The file %1 holds a change another program did not finish, which can only be set back where "
                                         "the file can be written: copy it together with \"%2\" to a folder you can write to, and "
                                         "open it there.")
                              .arg(shownPath(), QFileInfo(shownPath()).fileName() + QStringLiteral("-journal")),
                          shownPath());
    if (extended == SQLITE_READONLY_DIRECTORY || extended == SQLITE_READONLY) {
        std::optional<Error> refusal = writeRefusal(shownPath());
        if (refusal)
            return *refusal;
        if (extended == SQLITE_READONLY_DIRECTORY)
            return storeError(kStoreFileReadOnlyError,
                              QStringLiteral("Could not %1 the store at %2: its folder takes no new files").arg(what, shownPath()), shownPath());
    }
    // A failed system call (a full disk, an I/O error) is told by the system's own reason.
    // SQLite keeps no system error for a full disk (a short write, or ENOSPC).
    int systemErrno = myDb && (code == SQLITE_FULL || (code & 0xff) == SQLITE_IOERR || code == SQLITE_CANTOPEN) ? sqlite3_system_errno(myDb) : 0;
    if (code == SQLITE_FULL && systemErrno == 0)
        systemErrno = ENOSPC;
    const QString reason = systemErrno != 0 ? QString::fromLocal8Bit(std::strerror(systemErrno)) : message;
    return storeError(kStoreIOError, QStringLiteral("Could not %1 the store at %2: %3").arg(what, shownPath(), reason), shownPath());
}

bool SQLiteStore::openConnection(bool createFile, Error *error)
{
    if (myDb)
        return true;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (createFile)
        flags |= SQLITE_OPEN_CREATE;
    // A new file and a copy are side files made for them: never opened through a link.
    if (createFile || myIsCopy)
        flags |= SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2(QFile::encodeName(myPath).constData(), &myDb, flags, sqliteStoreFileLayerName());
    if (rc != SQLITE_OK) {
        if (error)
            *error = sqliteError(QStringLiteral("open"));
        sqlite3_close(myDb);
        myDb = nullptr;
        return false;
    }
    waitForLocks(myDb);
    // Documents are opened from anywhere: never follow a file's own requests to load code. A
    // connection that cannot be made so is not used.
    if (sqlite3_db_config(myDb, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr) != SQLITE_OK ||
        sqlite3_db_config(myDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK ||
        sqlite3_db_config(myDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) {
        if (error)
            *error = sqliteError(QStringLiteral("open"));
        sqlite3_close(myDb);
        myDb = nullptr;
        return false;
    }
    if (myLengthLimit == 0)
        myLengthLimit = sqlite3_limit(myDb, SQLITE_LIMIT_LENGTH, -1);
    // SQLite enforces a lowered limit too, so that it holds for every bind.
    sqlite3_limit(myDb, SQLITE_LIMIT_LENGTH, int(std::min(myMaximumObjectSize, myLengthLimit)));
    return true;
}

bool SQLiteStore::exec(const char *sql, Error *error)
{
    if (sqlite3_exec(myDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (error)
            *error = sqliteError(QStringLiteral("write"));
        return false;
    }
    return true;
}

sqlite3_stmt *SQLiteStore::statement(const QString &sql, Error *error)
{
    if (sqlite3_stmt *s = myStatements.value(sql)) {
        // Every use resets its statement and checks that; this one only makes sure.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return s;
    }
    sqlite3_stmt *s = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(myDb, utf8.constData(), int(utf8.size()), &s, nullptr) != SQLITE_OK) {
        if (error)
            *error = sqliteError(QStringLiteral("read"));
        return nullptr;
    }
    myStatements.insert(sql, s);
    return s;
}

bool SQLiteStore::run(sqlite3_stmt *s, const Binding &binding, const QString &what, Error *error)
{
    if (binding.result() != SQLITE_OK) {
        if (error)
            *error = sqliteError(what);
        sqlite3_reset(s);   // nothing was stepped, so there is nothing for the reset to report
        return false;
    }
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) {
        if (error)
            *error = sqliteError(what);
        sqlite3_reset(s);   // repeats the step's error, reported above
        return false;
    }
    if (sqlite3_reset(s) != SQLITE_OK) {
        if (error)
            *error = sqliteError(what);
        return false;
    }
    return true;
}

bool SQLiteStore::create(Error *error)
{
    if (!openConnection(true, error))
        return false;
    // Set before the first table, for the file's life: media bytes fill overflow pages, which
    // SQLite reads and writes one at a time.
    if (!exec(kNewFilePageSizePragma, error) || !exec("BEGIN IMMEDIATE", error))
        return false;
    auto rollback = [&] {
        rollBack(myDb);
        return false;
    };
    if (!exec("CREATE TABLE Z_META (key TEXT PRIMARY KEY, value)", error)
        || !exec("CREATE TABLE Z_METADATA (key TEXT PRIMARY KEY, type TEXT NOT NULL, value)", error)
        || !exec("CREATE TABLE Z_ENTITY (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)", error))
        return rollback();
    const std::pair<QString, QVariant> meta[] = {
        {QStringLiteral("format"), kFormatVersion},
        {QStringLiteral("model"), myModel->name()},
        {QStringLiteral("modelVersion"), myModel->version()},
        {QStringLiteral("uuid"), myIdentifier.toString(QUuid::WithoutBraces)},
        {QStringLiteral("next"), myNextNumber},
    };
    for (const auto &[key, value] : meta) {
        sqlite3_stmt *s = statement(QStringLiteral("INSERT INTO Z_META (key, value) VALUES (?, ?)"), error);
        if (!s)
            return rollback();
        Binding b(s);
        b.text(key);
        if (value.metaType().id() == QMetaType::QString)
            b.text(value.toString());
        else
            b.integer(value.toLongLong());
        if (!run(s, b, QStringLiteral("create"), error))
            return rollback();
    }
    if (!prepareSchema(error))
        return rollback();
    if (!exec("COMMIT", error))
        return rollback();
    myChangeCounter = changeCounter();
    return true;
}

// --- schema -------------------------------------------------------------------------------------

// Tables, columns and entity ids for the current model; runs inside the save's transaction,
// so a store is migrated only when it is written.
bool SQLiteStore::prepareSchema(Error *error)
{
    myEntityIdByPointer.clear();
    myColumns.clear();
    if (!readEntityIds(error))
        return false;
    for (const EntityDescription *e : myModel->entities()) {
        if (myEntityIds.contains(e->name()))
            continue;
        sqlite3_stmt *s = statement(QStringLiteral("INSERT INTO Z_ENTITY (name) VALUES (?)"), error);
        if (!s)
            return false;
        Binding b(s);
        b.text(e->name());
        if (!run(s, b, QStringLiteral("write"), error))
            return false;
        myEntityIds.insert(e->name(), sqlite3_last_insert_rowid(myDb));
    }
    for (const EntityDescription *root : myModel->entities())
        if (!root->superentity() && !prepareTable(root, error))
            return false;
    return true;
}

bool SQLiteStore::readEntityIds(Error *error)
{
    myEntityIds.clear();
    sqlite3_stmt *s = statement(QStringLiteral("SELECT id, name FROM Z_ENTITY"), error);
    if (!s)
        return false;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        myEntityIds.insert(columnText(s, 1), sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        if (error)
            *error = sqliteError(QStringLiteral("read"));
        return false;
    }
    return true;
}

// The root's table with a column for every stored property of its tree: made when missing,
// given the columns a later model added.
bool SQLiteStore::prepareTable(const EntityDescription *root, Error *error)
{
    const QHash<QString, QString> wanted = columnsOfTree(*myModel, root);
    QStringList present;
    {
        sqlite3_stmt *s = statement(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(root->name())), error);
        if (!s)
            return false;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            present << columnText(s, 1);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) {
            if (error)
                *error = sqliteError(QStringLiteral("read"));
            return false;
        }
    }
    QStringList names = wanted.keys();
    names.sort();
    // Binary columns last, so that large values can be streamed into their rows.
    std::stable_partition(names.begin(), names.end(), [&](const QString &name) { return wanted.value(name) != declaredType(AttributeType::Binary); });
    if (present.isEmpty()) {
        QString sql = QStringLiteral("CREATE TABLE %1 (pk INTEGER PRIMARY KEY, ent INTEGER NOT NULL").arg(quoted(root->name()));
        for (const QString &name : names)
            sql += QStringLiteral(", %1 %2").arg(quoted(name), wanted.value(name));
        sql += QLatin1Char(')');
        if (!exec(sql.toUtf8().constData(), error))
            return false;
        present = QStringList{QStringLiteral("pk"), QStringLiteral("ent")} + names;
    } else {
        for (const QString &name : names) {
            if (present.contains(name))
                continue;
            const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(quoted(root->name()), quoted(name), wanted.value(name));
            if (!exec(sql.toUtf8().constData(), error) || !setDefaultsOfNewColumn(root, name, error))
                return false;
            present << name;
        }
    }
    myColumns.insert(root->name(), present);
    return true;
}

// Rows written before the attribute existed read as its default, as they did while the column
// was missing; the rows this save does not touch keep that.
bool SQLiteStore::setDefaultsOfNewColumn(const EntityDescription *root, const QString &column, Error *error)
{
    for (const EntityDescription *e : myModel->entities()) {
        const AttributeDescription *a = e->isKindOfEntity(root) ? e->attribute(column) : nullptr;
        if (!a || a->isTransient || !a->defaultValue.isValid() || !myEntityIds.contains(e->name()))
            continue;
        sqlite3_stmt *s = statement(QStringLiteral("UPDATE %1 SET %2 = ? WHERE ent = ?").arg(quoted(root->name()), quoted(column)), error);
        if (!s)
            return false;
        Binding b(s);
        b.value(a, a->defaultValue);
        b.integer(myEntityIds.value(e->name()));
        if (!run(s, b, QStringLiteral("write"), error))
            return false;
    }
    return true;
}

// --- reading --------------------------------------------------------------------------------------

std::optional<quint32> SQLiteStore::changeCounter() const
{
    // Read through SQLite's own descriptor: closing another one of the file would drop the
    // connection's locks.
    sqlite3_file *file = nullptr;
    unsigned char bytes[4];
    if (!myDb || sqlite3_file_control(myDb, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods
        || file->pMethods->xRead(file, bytes, 4, kChangeCounterOffset) != SQLITE_OK)
        return std::nullopt;
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | quint32(bytes[3]);
}

bool SQLiteStore::checkChangeCounter(Error *error) const
{
    if (!myRefusesChangesElsewhere || !myChangeCounter || changeCounter() == myChangeCounter)
        return true;
    if (error)
        *error = storeError(kStoreFileChangedError,
                            QStringLiteral("The file %1 was changed by another application since it was opened; nothing was saved.").arg(myPath),
                            myPath);
    return false;
}

bool SQLiteStore::checkFileNotMoved(Error *error) const
{
    int moved = 0;
    if (!myRefusesChangesElsewhere
        || (myDb && sqlite3_file_control(myDb, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved == 0))
        return true;
    if (error)
        *error = storeError(kStoreFileReplacedError,
                            QStringLiteral("The file %1 was moved or replaced by another application since it was opened; nothing was saved.").arg(myPath),
                            myPath);
    return false;
}

bool SQLiteStore::hasSameBytesAs(const QString &path) const
{
    sqlite3_file *mine = nullptr;
    sqlite3_int64 size = 0;
    if (!myDb || sqlite3_file_control(myDb, "main", SQLITE_FCNTL_FILE_POINTER, &mine) != SQLITE_OK || !mine || !mine->pMethods
        || mine->pMethods->xFileSize(mine, &size) != SQLITE_OK)
        return false;
    QFile other(path);
    if (!other.open(QIODevice::ReadOnly) || other.size() != size)
        return false;
    constexpr qint64 kPieceBytes = qint64(1) << 20;
    QByteArray ours(qsizetype(std::min<qint64>(kPieceBytes, size)), Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += kPieceBytes) {
        const int n = int(std::min(kPieceBytes, size - offset));
        if (mine->pMethods->xRead(mine, ours.data(), n, offset) != SQLITE_OK || other.read(n) != QByteArrayView(ours.constData(), n))
            return false;
    }
    return true;
}

std::optional<FileState> SQLiteStore::confirmContent(const FileState &now, bool mayReopen)
{
    if (!myFileState || !myChangeCounter)
        return std::nullopt;
    if (!now.isSameFile(*myFileState)) {
        // Another file at the name (a sync tool's copy): the store goes on with it when it holds
        // the very bytes of the one the connection has open, and only between writes.
        if (!mayReopen || !myDb || !hasSameBytesAs(myPath))
            return std::nullopt;
        closeFile();
    }
    Error error;
    if (!openConnection(false, &error)) {
        logWarning(error.localizedDescription());
        return std::nullopt;
    }
    // The connection is on the file compared, and every commit raises its change counter,
    // however it left the times.
    const std::optional<FileState> current = FileState::ofPath(myPath);
    if (!current || !current->isSameFile(now) || !checkFileNotMoved(nullptr) || changeCounter() != myChangeCounter)
        return std::nullopt;
    return current;
}

bool SQLiteStore::readAll(StoreSnapshot *snapshot, Error *error)
{
    if (!openConnection(false, error))
        return false;
    // One read transaction: the file's size, its pages and its rows are of one state, also while
    // another program writes a store it shares with us.
    if (!exec("BEGIN", error))
        return false;
    if (!readAllInTransaction(snapshot, error)) {
        rollBack(myDb);
        return false;
    }
    // A read left open would hold the file's shared lock against every writer, and this
    // connection in its transaction: the read counts only once it has ended.
    if (!exec("COMMIT", error)) {
        rollBack(myDb);
        return false;
    }
    return true;
}

bool SQLiteStore::readAllInTransaction(StoreSnapshot *snapshot, Error *error)
{
    if (!checkFileSize(error) || !quickCheck(error) || !readIdentity(error))
        return false;
    myChangeCounter = changeCounter();
    QHash<qint64, const EntityDescription *> entityById;
    if (!readEntities(&entityById, error) || !readMetadata(error))
        return false;
    myFileBytes = QFileInfo(myPath).size();
    myStreamedBytes = 0;
    myStreamedValues.clear();
    snapshot->objects.clear();
    for (const EntityDescription *root : myModel->entities())
        if (!root->superentity() && !readTable(root, entityById, &snapshot->objects, error))
            return false;
    if (!checkStreamedValues(error))
        return false;
    sortStoredObjects(snapshot->objects);
    return true;
}

// A row's header may claim a large value longer than the pages the file keeps for it (and still
// less than the file): read lazily, it would read as no bytes and fail only when it is copied.
// Reading each value's last byte follows its chain of pages to the end; through a memory map
// that touches only each page's link, not its bytes.
bool SQLiteStore::checkStreamedValues(Error *error)
{
    if (myStreamedValues.empty())
        return true;
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(myPath).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        waitForLocks(db);
        const QByteArray mmap = QStringLiteral("PRAGMA mmap_size = %1").arg(myFileBytes).toUtf8();
        (void)sqlite3_exec(db, mmap.constData(), nullptr, nullptr, nullptr);   // without a map the pages are read instead
    }
    for (const StreamedValue &v : myStreamedValues) {
        if (rc != SQLITE_OK)
            break;
        sqlite3_blob *blob = nullptr;
        rc = sqlite3_blob_open(db, "main", v.table.toUtf8().constData(), v.column.toUtf8().constData(), v.row, 0, &blob);
        char last = 0;
        if (rc == SQLITE_OK)
            rc = sqlite3_blob_bytes(blob) == v.length ? sqlite3_blob_read(blob, &last, 1, int(v.length - 1)) : SQLITE_CORRUPT;
        sqlite3_blob_close(blob);
        if (rc != SQLITE_OK && error) {
            *error = (rc & 0xff) == SQLITE_CORRUPT
                ? corrupt(QStringLiteral("the %1 claims %2 bytes, more than the file keeps for it").arg(v.what).arg(v.length))
                : storeError(kStoreIOError, QStringLiteral("Could not read the store at %1: %2").arg(myPath, QString::fromUtf8(sqlite3_errmsg(db))), myPath);
        }
    }
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// A file cut short reads its last page padded with zeros, which may change a value without any
// check noticing: the file must hold exactly the pages its header counts. Asking for the count
// first replays a journal left by a failed save, so that the size is the restored file's.
bool SQLiteStore::checkFileSize(Error *error)
{
    auto pragma = [&](const char *sql, qint64 *value) {
        sqlite3_stmt *s = statement(QString::fromLatin1(sql), nullptr);
        const bool ok = s && sqlite3_step(s) == SQLITE_ROW;
        if (ok)
            *value = sqlite3_column_int64(s, 0);
        if (s)
            sqlite3_reset(s);
        return ok;
    };
    qint64 pages = 0, pageSize = 0;
    if (!pragma("PRAGMA page_count", &pages) || !pragma("PRAGMA page_size", &pageSize)) {
        if (error)
            *error = sqlite3_errcode(myDb) == SQLITE_ERROR ? corrupt(QStringLiteral("not a store of this program")) : sqliteError(QStringLiteral("read"));
        return false;
    }
    const qint64 size = QFileInfo(myPath).size();
    if (size != pages * pageSize) {
        if (error)
            *error = corrupt(QStringLiteral("the file takes %1 bytes where its %2 pages of %3 bytes take %4; it was cut short or added to")
                                 .arg(size).arg(pages).arg(pageSize).arg(pages * pageSize));
        return false;
    }
    return true;
}

// SQLite's quick check, once per opening of a file small enough for it to cost little.
bool SQLiteStore::quickCheck(Error *error)
{
    if (myIsChecked)
        return true;
    if (!myIsCopy && QFileInfo(myPath).size() > kQuickCheckFileSizeLimit) {
        myIsChecked = true;
        return true;
    }
    sqlite3_stmt *s = statement(QStringLiteral("PRAGMA quick_check"), nullptr);
    if (!s) {
        if (error)
            *error = sqlite3_errcode(myDb) == SQLITE_ERROR ? corrupt(QStringLiteral("not a store of this program")) : sqliteError(QStringLiteral("check"));
        return false;
    }
    QStringList problems;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        problems << columnText(s, 0);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        if (error)
            *error = sqliteError(QStringLiteral("check"));
        return false;
    }
    if (problems != QStringList{QStringLiteral("ok")}) {
        if (error)
            *error = corrupt(QStringLiteral("SQLite's check of the file fails (%1)").arg(problems.join(QStringLiteral("; ")).simplified()));
        return false;
    }
    myIsChecked = true;
    return true;
}

// Z_META: format, model, identifier and the counter of object numbers.
bool SQLiteStore::readIdentity(Error *error)
{
    auto fail = [&](const Error &e) {
        if (error)
            *error = e;
        return false;
    };
    const QString notAStore = QStringLiteral("not a store of this program");
    sqlite3_stmt *s = statement(QStringLiteral("SELECT key, value FROM Z_META"), nullptr);
    if (!s)
        return fail(sqlite3_errcode(myDb) == SQLITE_ERROR ? corrupt(notAStore) : sqliteError(QStringLiteral("read")));
    QHash<QString, QVariant> meta;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const QString key = columnText(s, 0);
        if (sqlite3_column_type(s, 1) == SQLITE_INTEGER)
            meta.insert(key, qint64(sqlite3_column_int64(s, 1)));
        else if (sqlite3_column_type(s, 1) == SQLITE_TEXT)
            meta.insert(key, columnText(s, 1));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        return fail(sqliteError(QStringLiteral("read")));
    if (meta.value(QStringLiteral("format")).metaType().id() != QMetaType::LongLong
        || meta.value(QStringLiteral("next")).metaType().id() != QMetaType::LongLong)
        return fail(corrupt(notAStore));
    if (meta.value(QStringLiteral("format")).toLongLong() != kFormatVersion)
        return fail(storeError(kStoreModelMismatchError, QStringLiteral("The store at %1 was written in an unknown format").arg(myPath), myPath));
    if (meta.value(QStringLiteral("model")).toString() != myModel->name())
        return fail(storeError(kStoreModelMismatchError,
                               QStringLiteral("The store at %1 holds another kind of document (\"%2\")").arg(myPath, meta.value(QStringLiteral("model")).toString()),
                               myPath));
    const QUuid uuid = QUuid::fromString(meta.value(QStringLiteral("uuid")).toString());
    if (uuid.isNull())
        return fail(corrupt(QStringLiteral("the store has no identifier")));
    myIdentifier = uuid;
    // Numbers handed out since the file was written stay taken.
    noteNextNumber(meta.value(QStringLiteral("next")).toLongLong());
    return true;
}

// Every entity the store names must be in the model.
bool SQLiteStore::readEntities(QHash<qint64, const EntityDescription *> *entityById, Error *error)
{
    auto fail = [&](const Error &e) {
        if (error)
            *error = e;
        return false;
    };
    sqlite3_stmt *s = statement(QStringLiteral("SELECT id, name FROM Z_ENTITY"), nullptr);
    if (!s)
        return fail(corrupt(QStringLiteral("not a store of this program")));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (sqlite3_column_type(s, 1) != SQLITE_TEXT) {
            sqlite3_reset(s);
            return fail(corrupt(QStringLiteral("an entity has no name")));
        }
        const QString name = columnText(s, 1);
        const EntityDescription *e = myModel->entity(name);
        if (!e) {
            sqlite3_reset(s);
            return fail(storeError(kStoreModelMismatchError,
                                   QStringLiteral("The store at %1 holds objects of the unknown entity \"%2\"").arg(myPath, name), myPath));
        }
        entityById->insert(sqlite3_column_int64(s, 0), e);
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        return fail(sqliteError(QStringLiteral("read")));
    return true;
}

bool SQLiteStore::readMetadata(Error *error)
{
    auto fail = [&](const Error &e) {
        if (error)
            *error = e;
        return false;
    };
    sqlite3_stmt *s = statement(QStringLiteral("SELECT key, type, value FROM Z_METADATA"), nullptr);
    if (!s)
        return fail(corrupt(QStringLiteral("not a store of this program")));
    QVariantMap metadata;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const QString key = columnText(s, 0);
        const QString type = columnText(s, 1);
        const int vt = sqlite3_column_type(s, 2);
        QVariant value;
        if (type == QLatin1String("string") && vt == SQLITE_TEXT)
            value = columnText(s, 2);
        else if (type == QLatin1String("integer") && vt == SQLITE_INTEGER)
            value = qint64(sqlite3_column_int64(s, 2));
        else if (type == QLatin1String("real") && (vt == SQLITE_FLOAT || vt == SQLITE_INTEGER))
            value = sqlite3_column_double(s, 2);
        else if (type == QLatin1String("bool") && vt == SQLITE_INTEGER)
            value = sqlite3_column_int64(s, 2) != 0;
        else if (type == QLatin1String("data") && (vt == SQLITE_BLOB || vt == SQLITE_NULL))
            value = columnBlob(s, 2);
        else {
            sqlite3_reset(s);
            return fail(corrupt(QStringLiteral("the metadata entry \"%1\" has a wrong type").arg(key)));
        }
        metadata.insert(key, value);
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        return fail(sqliteError(QStringLiteral("read")));
    if (!myMetadataChanged)
        myMetadata = metadata;
    return true;
}

// The rows of a root entity's table, checked against the model's columns and types.
bool SQLiteStore::readTable(const EntityDescription *root, const QHash<qint64, const EntityDescription *> &entityById,
                            std::vector<StoredObject> *objects, Error *error)
{
    auto fail = [&](const Error &e) {
        if (error)
            *error = e;
        return false;
    };
    // Which of the model's columns the table has, with their declared types.
    const QHash<QString, QString> wanted = columnsOfTree(*myModel, root);
    QHash<QString, QString> present;
    {
        sqlite3_stmt *s = statement(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(root->name())), error);
        if (!s)
            return false;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            present.insert(columnText(s, 1), columnText(s, 2).toUpper());
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return fail(sqliteError(QStringLiteral("read")));
    }
    if (present.isEmpty())
        return true;   // an entity tree the store has never held
    if (!present.contains(QStringLiteral("pk")) || !present.contains(QStringLiteral("ent")))
        return fail(corrupt(QStringLiteral("the table of %1 lacks its keys").arg(root->name())));
    QStringList selected;
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        if (!present.contains(it.key()))
            continue;   // added by a later model: the default applies
        if (present.value(it.key()) != it.value())
            return fail(storeError(kStoreModelMismatchError,
                                   QStringLiteral("The store at %1 keeps %2.%3 as %4, which cannot be migrated")
                                       .arg(myPath, root->name(), it.key(), present.value(it.key())),
                                   myPath));
        selected << it.key();
    }
    // Large binary values stay in the file until they are used: the query asks for their
    // length alone (which SQLite answers without reading them), in a column after the others.
    QString sql = QStringLiteral("SELECT pk, ent");
    QStringList lengths;
    for (const QString &c : selected) {
        if (wanted.value(c) == declaredType(AttributeType::Binary)) {
            sql += QStringLiteral(", CASE WHEN typeof(%1) = 'blob' AND length(%1) >= %2 THEN NULL ELSE %1 END").arg(quoted(c)).arg(kStreamedBlobBytes);
            lengths << c;
        } else {
            sql += QStringLiteral(", ") + quoted(c);
        }
    }
    for (const QString &c : lengths)
        sql += QStringLiteral(", CASE WHEN typeof(%1) = 'blob' THEN length(%1) ELSE 0 END").arg(quoted(c));
    sql += QStringLiteral(" FROM %1 ORDER BY pk").arg(quoted(root->name()));
    sqlite3_stmt *s = statement(sql, error);
    if (!s)
        return false;
    QHash<QString, int> columnOf;
    for (int i = 0; i < selected.size(); ++i)
        columnOf.insert(selected[i], i + 2);
    myLengthColumns.assign(size_t(selected.size()) + 2, -1);
    for (int i = 0; i < lengths.size(); ++i)
        myLengthColumns[size_t(columnOf.value(lengths[i]))] = int(selected.size()) + 2 + i;
    QHash<const EntityDescription *, Layout> layouts;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        StoredObject o;
        if (!readRow(s, root, entityById, columnOf, &layouts, &o, error)) {
            sqlite3_reset(s);
            return false;
        }
        objects->push_back(std::move(o));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        return fail(sqliteError(QStringLiteral("read")));
    return true;
}

// One row of a root's table as a stored object.
bool SQLiteStore::readRow(sqlite3_stmt *s, const EntityDescription *root, const QHash<qint64, const EntityDescription *> &entityById,
                          const QHash<QString, int> &columnOf, QHash<const EntityDescription *, Layout> *layouts, StoredObject *o,
                          Error *error)
{
    auto fail = [&](const QString &what) {
        if (error)
            *error = corrupt(what);
        return false;
    };
    if (sqlite3_column_type(s, 0) != SQLITE_INTEGER || sqlite3_column_type(s, 1) != SQLITE_INTEGER)
        return fail(QStringLiteral("a row of %1 has no key").arg(root->name()));
    o->number = sqlite3_column_int64(s, 0);
    o->entity = entityById.value(sqlite3_column_int64(s, 1));
    if (!o->entity || !o->entity->isKindOfEntity(root))
        return fail(QStringLiteral("object %1 has an entity that does not belong in %2").arg(o->number).arg(root->name()));
    // Per entity: the column of each attribute and to-one slot (-1: not stored yet).
    auto lit = layouts->find(o->entity);
    if (lit == layouts->end()) {
        std::vector<int> attributeColumns, toOneColumns;
        for (const AttributeDescription *a : o->entity->attributes())
            attributeColumns.push_back(a->isTransient ? -1 : columnOf.value(a->name, -1));
        for (const RelationshipDescription *r : o->entity->toOneRelationships())
            toOneColumns.push_back(columnOf.value(r->name, -1));
        lit = layouts->insert(o->entity, {attributeColumns, toOneColumns});
    }
    const auto &[attributeColumns, toOneColumns] = *lit;
    o->attributes.resize(attributeColumns.size());
    for (size_t i = 0; i < attributeColumns.size(); ++i) {
        const AttributeDescription *a = o->entity->attributes()[i];
        const int c = attributeColumns[i];
        if (a->isTransient)
            continue;
        if (c < 0)
            o->attributes[i] = a->defaultValue;
        else if (!readValue(s, c, a, &o->attributes[i]))
            return fail(QStringLiteral("%1 of object %2 has a value of the wrong type").arg(a->name).arg(o->number));
        else if (a->type == AttributeType::Binary && myLengthColumns[size_t(c)] >= 0 && sqlite3_column_type(s, c) == SQLITE_NULL) {
            const qint64 length = sqlite3_column_int64(s, myLengthColumns[size_t(c)]);
            // A row's header states the length; the bytes are read only when used. A length
            // the file cannot hold is damage, told now rather than read as no bytes later.
            myStreamedBytes += std::max<qint64>(length, 0);
            if (length > myFileBytes || myStreamedBytes > myFileBytes)
                return fail(QStringLiteral("the %1 of %2 %3 claims %4 bytes, which the file of %5 bytes cannot hold")
                                .arg(a->name, o->entity->name())
                                .arg(o->number)
                                .arg(length)
                                .arg(myFileBytes));
            if (length >= kStreamedBlobBytes) {
                o->attributes[i] = QVariant::fromValue(LazyBytes(makeRowSource(myPath, root->name(), a->name, o->number, length)));
                myStreamedValues.push_back({root->name(), a->name, o->number, length,
                                            QStringLiteral("%1 of %2 %3").arg(a->name, o->entity->name()).arg(o->number)});
            }
        }
    }
    o->toOnes.assign(toOneColumns.size(), 0);
    for (size_t i = 0; i < toOneColumns.size(); ++i) {
        const int c = toOneColumns[i];
        if (c < 0 || sqlite3_column_type(s, c) == SQLITE_NULL)
            continue;
        const qint64 target = sqlite3_column_int64(s, c);
        if (sqlite3_column_type(s, c) != SQLITE_INTEGER || target <= 0)
            return fail(QStringLiteral("%1 of object %2 is not a reference").arg(o->entity->toOneRelationships()[i]->name).arg(o->number));
        o->toOnes[i] = target;
    }
    return true;
}

// --- writing --------------------------------------------------------------------------------------

qint64 SQLiteStore::entityId(const EntityDescription *entity)
{
    auto it = myEntityIdByPointer.find(entity);
    if (it == myEntityIdByPointer.end())
        it = myEntityIdByPointer.insert(entity, myEntityIds.value(entity->name()));
    return *it;
}

void SQLiteStore::adoptLazyValues(const std::vector<LazyValue> &values)
{
    // The values this store has written now read from its file, not from where they came.
    for (const LazyValue &v : values)
        if (v.value.size() > 0)
            v.value.moveTo(makeRowSource(myPath, v.entity->rootEntity()->name(), v.attribute->name, v.number, v.value.size()));
}

bool SQLiteStore::write(const StoreChanges &changes, const QVariantMap &metadata, qint64 nextNumber, Error *error)
{
    // SQLite cannot make the journal of a name that leaves no room for it, and says no more
    // than that it cannot open a file. A copy made under such a name (written in a side file
    // of a short name) is refused as well: none of its saves in place could go through.
    if (std::optional<Error> refusal = journalNameRefusal(shownPath())) {
        if (error)
            *error = std::move(*refusal);
        return false;
    }
    if (!openConnection(false, error))
        return false;
    // Values read lazily from rows whose bytes this save rewrites or deletes are read first.
    if (!changes.updated.empty() || !changes.deleted.empty()) {
        std::unordered_set<qint64> rewritten;
        for (const StoreChanges::Update &u : changes.updated)
            for (const AttributeDescription *a : u.object.entity->attributes())
                if (a->type == AttributeType::Binary && u.changedAttributes[size_t(a->slot)])
                    rewritten.insert(u.object.number);
        for (const StoredObject &d : changes.deleted)
            rewritten.insert(d.number);
        detachRowSources([&](const RowSource &s) { return s.isIn(myPath) && rewritten.count(s.row()) > 0; });
    }
    sqlite3_limit(myDb, SQLITE_LIMIT_LENGTH, int(std::min(myMaximumObjectSize, myLengthLimit)));
    if (!checkSizes(changes, metadata, error))
        return false;
    // The file as it was before the transaction, to tell whether a failed one reached it.
    const std::optional<FileState> before = FileState::ofPath(myPath);
    if (!exec("BEGIN IMMEDIATE", error))
        return false;
    auto rollback = [&]() {
        restoreAfterFailedWrite(error, before);
        mySchemaReady = false;
        // Our own write touched the file before it was set back (a file now at the name that is
        // another is not ours to note).
        if (const std::optional<FileState> now = FileState::ofPath(myPath); myFileState && now && now->isSameFile(*myFileState))
            noteFileState(now);
        return false;
    };
    // Checked again while the transaction holds the file: no other program's save can come
    // between the check and the commit. The file's change counter tells a save that left the
    // size and the modification time's tick as they were.
    if (!checkFileUnchanged(error) || !checkChangeCounter(error) || !checkFileNotMoved(error)) {
        rollBack(myDb);
        return false;
    }
    if (!mySchemaReady && !prepareSchema(error))
        return rollback();
    mySchemaReady = true;
    // A rename over the name is no change to the file the transaction holds: it is looked for
    // again just before the commit, and after it, which it may overtake.
    if (!writeDeletes(changes, error) || !writeInserts(changes, error) || !writeUpdates(changes, error)
        || (myMetadataChanged && !writeMetadata(metadata, error)) || !writeNextNumber(nextNumber, error) || !checkFileNotMoved(error)
        || !exec("COMMIT", error))
        return rollback();
    // Committed into a file no longer at the name: the save is not where the user will look.
    // The state is left as noted, so that every later save is refused too.
    const std::optional<FileState> saved = FileState::ofPath(myPath);
    if (!checkFileNotMoved(error))
        return false;
    if (myFileState) {
        if (!saved || !saved->isSameFile(*myFileState)) {
            if (error)
                *error = *fileChangeError(myPath, saved, *myFileState);
            return false;
        }
        noteFileState(saved);
        myChangeCounter = changeCounter();
    }
    return true;
}

void SQLiteStore::restoreAfterFailedWrite(Error *error, const std::optional<FileState> &before)
{
    // SQLite may have rolled back itself, or left the file half-written with a hot journal when
    // writing the journal back failed too (a full disk). The next read on the connection
    // replays such a journal; done now, the file is whole before the error is answered, also
    // for whoever copies it alone.
    rollBack(myDb);
    for (sqlite3_stmt *s : std::as_const(myStatements))
        sqlite3_reset(s);
    Error check;
    const bool sized = checkFileSize(&check);
    // A copy written into a side file goes with its journal when it fails: nothing to keep.
    if (!error || shownPath() != myPath)
        return;
    // A file the failed write never reached is as it was, whatever journal SQLite left of it
    // (one it started and could not finish, which sets back nothing).
    const std::optional<FileState> now = FileState::ofPath(myPath);
    if (before && now && now->isSameState(*before))
        return;
    const QString journal = myPath + QStringLiteral("-journal");
    const bool journalLeft = QFileInfo::exists(journal);
    if (sized && !journalLeft)
        return;
    // The advice names the journal only when there is one to keep.
    const QString advice = journalLeft ? QStringLiteral(": keep \"%1\" beside it, which sets it back when the document is opened again.")
                                             .arg(QFileInfo(journal).fileName())
                                       : QStringLiteral(".");
    QVariantMap info = error->userInfo();
    info.insert(kLocalizedDescriptionKey,
                QStringLiteral("%1. The file %2 could not be set back as it was%3").arg(error->localizedDescription(), myPath, advice));
    *error = Error(error->domain(), error->code(), info);
}

bool SQLiteStore::checkSizes(const StoreChanges &changes, const QVariantMap &metadata, Error *error) const
{
    return PersistentStore::checkSizes(changes.written(), myMetadataChanged ? metadata : QVariantMap(), storedSize, error);
}

bool SQLiteStore::writeDeletes(const StoreChanges &changes, Error *error)
{
    for (const StoredObject &o : changes.deleted) {
        sqlite3_stmt *s = statement(QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(quoted(o.entity->rootEntity()->name())), error);
        if (!s)
            return false;
        Binding b(s);
        b.integer(o.number);
        if (!run(s, b, QStringLiteral("write"), error))
            return false;
    }
    return true;
}

bool SQLiteStore::writeInserts(const StoreChanges &changes, Error *error)
{
    for (const StoredObject &o : changes.inserted) {
        // One prepared statement per entity, made on its first insert.
        sqlite3_stmt *s = myInsertStatements.value(o.entity);
        if (!s) {
            QString columns = QStringLiteral("pk, ent"), marks = QStringLiteral("?, ?");
            for (const AttributeDescription *a : o.entity->attributes()) {
                if (!a->isTransient) {
                    columns += QStringLiteral(", ") + quoted(a->name);
                    marks += QStringLiteral(", ?");
                }
            }
            for (const RelationshipDescription *r : o.entity->toOneRelationships()) {
                columns += QStringLiteral(", ") + quoted(r->name);
                marks += QStringLiteral(", ?");
            }
            s = statement(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(quoted(o.entity->rootEntity()->name()), columns, marks), error);
            if (!s)
                return false;
            myInsertStatements.insert(o.entity, s);
        } else {
            sqlite3_clear_bindings(s);
        }
        Binding b(s);
        b.setStreamsAllBinaries(hasStreamedBinary(o));
        b.integer(o.number);
        b.integer(entityId(o.entity));
        for (const AttributeDescription *a : o.entity->attributes())
            if (!a->isTransient)
                b.value(a, o.attributes[size_t(a->slot)]);
        for (const RelationshipDescription *r : o.entity->toOneRelationships())
            b.reference(o.toOnes[size_t(r->slot)]);
        if (!run(s, b, QStringLiteral("write"), error) || !streamBlobs(b, o.entity->rootEntity(), o.number, error))
            return false;
    }
    return true;
}

bool SQLiteStore::writeUpdates(const StoreChanges &changes, Error *error)
{
    for (const StoreChanges::Update &u : changes.updated) {
        const StoredObject &o = u.object;
        QString assignments;
        for (const AttributeDescription *a : o.entity->attributes())
            if (!a->isTransient && u.changedAttributes[size_t(a->slot)])
                assignments += (assignments.isEmpty() ? QString() : QStringLiteral(", ")) + quoted(a->name) + QStringLiteral(" = ?");
        for (const RelationshipDescription *r : o.entity->toOneRelationships())
            if (u.changedToOnes[size_t(r->slot)])
                assignments += (assignments.isEmpty() ? QString() : QStringLiteral(", ")) + quoted(r->name) + QStringLiteral(" = ?");
        if (assignments.isEmpty())
            continue;
        sqlite3_stmt *s = statement(QStringLiteral("UPDATE %1 SET %2 WHERE pk = ?").arg(quoted(o.entity->rootEntity()->name()), assignments), error);
        if (!s)
            return false;
        Binding b(s);
        b.setStreamsAllBinaries(hasStreamedBinary(o, &u.changedAttributes));
        for (const AttributeDescription *a : o.entity->attributes())
            if (!a->isTransient && u.changedAttributes[size_t(a->slot)])
                b.value(a, o.attributes[size_t(a->slot)]);
        for (const RelationshipDescription *r : o.entity->toOneRelationships())
            if (u.changedToOnes[size_t(r->slot)])
                b.reference(o.toOnes[size_t(r->slot)]);
        b.integer(o.number);
        if (!run(s, b, QStringLiteral("write"), error) || !streamBlobs(b, o.entity->rootEntity(), o.number, error))
            return false;
    }
    return true;
}

bool SQLiteStore::writeMetadata(const QVariantMap &metadata, Error *error)
{
    if (!exec("DELETE FROM Z_METADATA", error))
        return false;
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        const QVariant &v = it.value();
        const char *type = nullptr;
        switch (v.metaType().id()) {
        case QMetaType::QString: type = "string"; break;
        case QMetaType::Bool: type = "bool"; break;
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong: type = "integer"; break;
        case QMetaType::Double: case QMetaType::Float: type = "real"; break;
        case QMetaType::QByteArray: type = "data"; break;
        default: break;
        }
        if (!type)
            continue;   // only plain values are kept in metadata
        sqlite3_stmt *s = statement(QStringLiteral("INSERT INTO Z_METADATA (key, type, value) VALUES (?, ?, ?)"), error);
        if (!s)
            return false;
        Binding b(s);
        b.text(it.key());
        b.text(type);
        switch (v.metaType().id()) {
        case QMetaType::QString: b.text(v.toString()); break;
        case QMetaType::Bool: b.integer(v.toBool() ? 1 : 0); break;
        case QMetaType::Double: case QMetaType::Float: b.real(v.toDouble()); break;
        case QMetaType::QByteArray: b.blob(v.toByteArray()); break;
        default: b.integer(v.toLongLong()); break;
        }
        if (!run(s, b, QStringLiteral("write"), error))
            return false;
    }
    return true;
}

bool SQLiteStore::reserveNumbers(qint64 count, qint64 *first, Error *error)
{
    if (!openConnection(false, error) || !exec("BEGIN IMMEDIATE", error))
        return false;
    auto rollback = [&] {
        rollBack(myDb);
        return false;
    };
    sqlite3_stmt *s = statement(QStringLiteral("SELECT value FROM Z_META WHERE key = 'next'"), error);
    if (!s)
        return rollback();
    const int rc = sqlite3_step(s);
    const bool found = rc == SQLITE_ROW && sqlite3_column_type(s, 0) == SQLITE_INTEGER;
    const qint64 next = found ? qint64(sqlite3_column_int64(s, 0)) : 0;
    sqlite3_reset(s);
    if (!found) {
        if (error)
            *error = rc == SQLITE_ROW || rc == SQLITE_DONE ? corrupt(QStringLiteral("the store has no counter of object numbers"))
                                                           : sqliteError(QStringLiteral("read"));
        return rollback();
    }
    const qint64 start = std::max(next, myNextNumber);
    if (!writeNextNumber(start + count, error) || !exec("COMMIT", error))
        return rollback();
    *first = start;
    return true;
}

bool SQLiteStore::writeNextNumber(qint64 nextNumber, Error *error)
{
    sqlite3_stmt *s = statement(QStringLiteral("UPDATE Z_META SET value = max(value, ?) WHERE key = 'next'"), error);
    if (!s)
        return false;
    Binding b(s);
    b.integer(nextNumber);
    return run(s, b, QStringLiteral("write"), error);
}

} // namespace tq
