#pragma once
// The SQLite store type. Internal to the store layer; use PersistentStore::open.
#include "Platform/Store/PersistentStore.h"

#include <QHash>

struct sqlite3;
struct sqlite3_stmt;

namespace tq {

class SQLiteStore final : public PersistentStore {
public:
    SQLiteStore(const QString &path, std::shared_ptr<const ManagedObjectModel> model);
    ~SQLiteStore() override;

protected:
    bool readAll(StoreSnapshot *snapshot, Error *error) override;
    bool write(const StoreChanges &changes, const QVariantMap &metadata, qint64 nextNumber, Error *error) override;
    bool create(Error *error) override;

private:
    bool openConnection(bool create, Error *error);
    bool exec(const char *sql, Error *error);
    sqlite3_stmt *statement(const QString &sql, Error *error);
    bool prepareSchema(Error *error);
    Error sqliteError(const QString &what) const;
    qint64 entityId(const EntityDescription *entity);

    sqlite3 *myDb = nullptr;
    QHash<QString, sqlite3_stmt *> myStatements;
    QHash<QString, qint64> myEntityIds;           // entity name -> id in Z_ENTITY
    QHash<const EntityDescription *, qint64> myEntityIdByPointer;
    QHash<const EntityDescription *, sqlite3_stmt *> myInsertStatements;   // owned by myStatements
    QHash<QString, QStringList> myColumns;        // root table -> columns present
    bool mySchemaReady = false;
};

} // namespace tq
