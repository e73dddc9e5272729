#pragma once
// The SQLite store type. Internal to the store layer; use PersistentStore::open.
//
// Every bind, step and reset is checked: a value SQLite refuses fails the save, which rolls
// back and leaves the file as it was. A file whose size is not its page count times its page
// size is refused. A file up to kQuickCheckFileSizeLimit bytes is given
// SQLite's quick check when it is opened (a copy about to replace a file always is), and a
// file that fails it is refused.
#include "Platform/Store/PersistentStore.h"

#include <QHash>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tq {

// Up to this size the quick check costs little next to reading every row (about a tenth of
// the open of a 140,000-object document); larger files are mostly media bytes, whose pages
// the check would read a second time.
inline constexpr qint64 kQuickCheckFileSizeLimit = qint64(64) * 1024 * 1024;

// Values read lazily from the SQLite file at `path` are read into memory (the file is about to
// be replaced).
void detachSQLiteValuesOfFile(const QString &path);

// SQLite's limit on the length of a row and of each value in it, as a connection reports it.
qint64 sqliteStoreLengthLimit();

class SQLiteStore final : public PersistentStore {
public:
    SQLiteStore(const QString &path, std::shared_ptr<const ManagedObjectModel> model);
    ~SQLiteStore() override;

protected:
    [[nodiscard]] bool readAll(StoreSnapshot *snapshot, Error *error) override;
    [[nodiscard]] bool write(const StoreChanges &changes, const QVariantMap &metadata, qint64 nextNumber, Error *error) override;
    [[nodiscard]] bool create(Error *error) override;
    [[nodiscard]] bool reserveNumbers(qint64 count, qint64 *first, Error *error) override;
    qint64 typeObjectSizeLimit() const override;
    void closeFile() override;
    std::optional<FileState> confirmContent(const FileState &now, bool mayReopen) override;
    void adoptLazyValues(const std::vector<LazyValue> &values) override;

private:
    class Binding;
    using Layout = std::pair<std::vector<int>, std::vector<int>>;   // columns of attribute and to-one slots

    [[nodiscard]] bool openConnection(bool create, Error *error);
    [[nodiscard]] bool exec(const char *sql, Error *error);
    sqlite3_stmt *statement(const QString &sql, Error *error);
    // Steps a statement that returns no rows and resets it; false with the error when a bind
    // failed or SQLite refused the step.
    [[nodiscard]] bool run(sqlite3_stmt *s, const Binding &binding, const QString &what, Error *error);
    Error sqliteError(const QString &what) const;
    qint64 entityId(const EntityDescription *entity);

    // Schema, inside a save's transaction.
    [[nodiscard]] bool prepareSchema(Error *error);
    [[nodiscard]] bool readEntityIds(Error *error);
    [[nodiscard]] bool prepareTable(const EntityDescription *root, Error *error);
    [[nodiscard]] bool setDefaultsOfNewColumn(const EntityDescription *root, const QString &column, Error *error);

    // The change counter in the file's header, which every commit raises.
    static constexpr int kChangeCounterOffset = 24;
    std::optional<quint32> changeCounter() const;
    [[nodiscard]] bool checkChangeCounter(Error *error) const;
    // False with kStoreFileReplacedError when the file the connection has open is no longer
    // at the path (renamed over, moved or removed).
    [[nodiscard]] bool checkFileNotMoved(Error *error) const;
    // Whether the file at `path` holds the bytes of the one the connection has open.
    bool hasSameBytesAs(const QString &path) const;

    // Reading.
    [[nodiscard]] bool readAllInTransaction(StoreSnapshot *snapshot, Error *error);
    [[nodiscard]] bool checkFileSize(Error *error);
    [[nodiscard]] bool quickCheck(Error *error);
    [[nodiscard]] bool readIdentity(Error *error);
    [[nodiscard]] bool readEntities(QHash<qint64, const EntityDescription *> *entityById, Error *error);
    [[nodiscard]] bool readMetadata(Error *error);
    [[nodiscard]] bool readTable(const EntityDescription *root, const QHash<qint64, const EntityDescription *> &entityById,
                   std::vector<StoredObject> *objects, Error *error);
    [[nodiscard]] bool readRow(sqlite3_stmt *s, const EntityDescription *root, const QHash<qint64, const EntityDescription *> &entityById,
                 const QHash<QString, int> &columnOf, QHash<const EntityDescription *, Layout> *layouts, StoredObject *o,
                 Error *error);

    // Writing, inside one transaction.
    [[nodiscard]] bool checkSizes(const StoreChanges &changes, const QVariantMap &metadata, Error *error) const;
    // After a write failed: rolls back and makes the file whole again at once; says in `error`
    // when it could not, unless the file is as it was `before` the write.
    void restoreAfterFailedWrite(Error *error, const std::optional<FileState> &before);
    [[nodiscard]] bool writeDeletes(const StoreChanges &changes, Error *error);
    [[nodiscard]] bool writeInserts(const StoreChanges &changes, Error *error);
    [[nodiscard]] bool writeUpdates(const StoreChanges &changes, Error *error);
    [[nodiscard]] bool writeMetadata(const QVariantMap &metadata, Error *error);
    [[nodiscard]] bool writeNextNumber(qint64 nextNumber, Error *error);
    // Writes the large values a binding held back into the row just stepped.
    [[nodiscard]] bool streamBlobs(const Binding &binding, const EntityDescription *root, qint64 row, Error *error);

    sqlite3 *myDb = nullptr;
    std::optional<quint32> myChangeCounter;      // the file's, as last read or written
    QHash<QString, sqlite3_stmt *> myStatements;
    QHash<QString, qint64> myEntityIds;           // entity name -> id in Z_ENTITY
    QHash<const EntityDescription *, qint64> myEntityIdByPointer;
    QHash<const EntityDescription *, sqlite3_stmt *> myInsertStatements;   // owned by myStatements
    QHash<QString, QStringList> myColumns;        // root table -> columns present
    bool mySchemaReady = false;
    bool myIsChecked = false;                     // the quick check ran (or was not wanted)
    qint64 myLengthLimit = 0;                     // SQLite's limit on a row and each value in it
    std::vector<int> myLengthColumns;             // in a table's read: a binary column's length column, or -1
    qint64 myFileBytes = 0;                       // in a read: the file's size
    qint64 myStreamedBytes = 0;                   // in a read: the lengths the large values claim, together
    struct StreamedValue {
        QString table, column;
        qint64 row = 0, length = 0;
        QString what;                             // the value as an error names it
    };
    std::vector<StreamedValue> myStreamedValues;  // in a read: the large values left in the file
    [[nodiscard]] bool checkStreamedValues(Error *error);
};

} // namespace tq
