#include "Platform/Store/SQLiteStore.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>
#include <sqlite3.h>

namespace tq {

namespace {

const int kFormatVersion = 1;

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

void bindValue(sqlite3_stmt *s, int index, const AttributeDescription *a, const QVariant &value);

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

struct Finalizer {
    sqlite3_stmt *stmt;
    ~Finalizer() { sqlite3_finalize(stmt); }
};

} // namespace

SQLiteStore::SQLiteStore(const QString &path, std::shared_ptr<const ManagedObjectModel> model)
    : PersistentStore(kSQLiteStoreType, path, std::move(model))
{
}

SQLiteStore::~SQLiteStore()
{
    for (sqlite3_stmt *s : std::as_const(myStatements))
        sqlite3_finalize(s);
    if (myDb)
        sqlite3_close(myDb);
}

Error SQLiteStore::sqliteError(const QString &what) const
{
    const int code = myDb ? sqlite3_errcode(myDb) : SQLITE_CANTOPEN;
    const QString message = myDb ? QString::fromUtf8(sqlite3_errmsg(myDb)) : QStringLiteral("cannot open");
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT)
        return corrupt(QStringLiteral("%1 (%2)").arg(what, message));
    return storeError(kStoreIOError, QStringLiteral("Could not %1 the store at %2: %3").arg(what, myPath, message), myPath);
}

bool SQLiteStore::openConnection(bool createFile, Error *error)
{
    if (myDb)
        return true;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (createFile)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(QFile::encodeName(myPath).constData(), &myDb, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = sqliteError(QStringLiteral("open"));
        sqlite3_close(myDb);
        myDb = nullptr;
        return false;
    }
    sqlite3_busy_timeout(myDb, 5000);
    // Documents are opened from anywhere: never follow a file's own requests to load code.
    sqlite3_db_config(myDb, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(myDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(myDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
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

bool SQLiteStore::create(Error *error)
{
    if (!openConnection(true, error))
        return false;
    if (!exec("BEGIN IMMEDIATE", error))
        return false;
    auto rollback = [&] {
        sqlite3_exec(myDb, "ROLLBACK", nullptr, nullptr, nullptr);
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
        const QByteArray k = key.toUtf8();
        sqlite3_bind_text(s, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
        if (value.metaType().id() == QMetaType::QString) {
            const QByteArray v = value.toString().toUtf8();
            sqlite3_bind_text(s, 2, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(s, 2, value.toLongLong());
        }
        if (sqlite3_step(s) != SQLITE_DONE) {
            if (error)
                *error = sqliteError(QStringLiteral("create"));
            return rollback();
        }
    }
    if (!prepareSchema(error))
        return rollback();
    return exec("COMMIT", error) || rollback();
}

// Tables, columns and entity ids for the current model; runs inside the save's transaction,
// so a store is migrated only when it is written.
bool SQLiteStore::prepareSchema(Error *error)
{
    myEntityIds.clear();
    myEntityIdByPointer.clear();
    myColumns.clear();
    {
        sqlite3_stmt *s = statement(QStringLiteral("SELECT id, name FROM Z_ENTITY"), error);
        if (!s)
            return false;
        while (sqlite3_step(s) == SQLITE_ROW)
            myEntityIds.insert(columnText(s, 1), sqlite3_column_int64(s, 0));
        sqlite3_reset(s);
    }
    for (const EntityDescription *e : myModel->entities()) {
        if (myEntityIds.contains(e->name()))
            continue;
        sqlite3_stmt *s = statement(QStringLiteral("INSERT INTO Z_ENTITY (name) VALUES (?)"), error);
        if (!s)
            return false;
        const QByteArray name = e->name().toUtf8();
        sqlite3_bind_text(s, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE) {
            if (error)
                *error = sqliteError(QStringLiteral("write"));
            return false;
        }
        myEntityIds.insert(e->name(), sqlite3_last_insert_rowid(myDb));
    }
    for (const EntityDescription *root : myModel->entities()) {
        if (root->superentity())
            continue;
        const QHash<QString, QString> wanted = columnsOfTree(*myModel, root);
        QStringList present;
        {
            sqlite3_stmt *s = statement(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(root->name())), error);
            if (!s)
                return false;
            while (sqlite3_step(s) == SQLITE_ROW)
                present << columnText(s, 1);
            sqlite3_reset(s);
        }
        if (present.isEmpty()) {
            QString sql = QStringLiteral("CREATE TABLE %1 (pk INTEGER PRIMARY KEY, ent INTEGER NOT NULL").arg(quoted(root->name()));
            QStringList names = wanted.keys();
            names.sort();
            for (const QString &name : names)
                sql += QStringLiteral(", %1 %2").arg(quoted(name), wanted.value(name));
            sql += QLatin1Char(')');
            if (!exec(sql.toUtf8().constData(), error))
                return false;
            present = QStringList{QStringLiteral("pk"), QStringLiteral("ent")} + names;
        } else {
            QStringList names = wanted.keys();
            names.sort();
            for (const QString &name : names) {
                if (present.contains(name))
                    continue;
                const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(quoted(root->name()), quoted(name), wanted.value(name));
                if (!exec(sql.toUtf8().constData(), error))
                    return false;
                present << name;
                // Rows written before the attribute existed read as its default, as they did
                // while the column was missing; the rows this save does not touch keep that.
                for (const EntityDescription *e : myModel->entities()) {
                    const AttributeDescription *a = e->isKindOfEntity(root) ? e->attribute(name) : nullptr;
                    if (!a || a->isTransient || !a->defaultValue.isValid() || !myEntityIds.contains(e->name()))
                        continue;
                    sqlite3_stmt *s = statement(QStringLiteral("UPDATE %1 SET %2 = ? WHERE ent = ?").arg(quoted(root->name()), quoted(name)), error);
                    if (!s)
                        return false;
                    bindValue(s, 1, a, a->defaultValue);
                    sqlite3_bind_int64(s, 2, myEntityIds.value(e->name()));
                    const int rc = sqlite3_step(s);
                    sqlite3_reset(s);
                    if (rc != SQLITE_DONE) {
                        if (error)
                            *error = sqliteError(QStringLiteral("write"));
                        return false;
                    }
                }
            }
        }
        myColumns.insert(root->name(), present);
    }
    return true;
}

bool SQLiteStore::readAll(StoreSnapshot *snapshot, Error *error)
{
    auto fail = [&](const Error &e) {
        if (error)
            *error = e;
        return false;
    };
    if (!openConnection(false, error))
        return false;
    const QString notAStore = QStringLiteral("not a store of this program");

    // Identity: format, model, uuid, next number.
    {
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
        myNextNumber = std::max<qint64>(1, meta.value(QStringLiteral("next")).toLongLong());
    }

    // Entities: every one the store names must be in the model.
    QHash<qint64, const EntityDescription *> entityById;
    {
        sqlite3_stmt *s = statement(QStringLiteral("SELECT id, name FROM Z_ENTITY"), nullptr);
        if (!s)
            return fail(corrupt(notAStore));
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            if (sqlite3_column_type(s, 1) != SQLITE_TEXT)
                return fail(corrupt(QStringLiteral("an entity has no name")));
            const QString name = columnText(s, 1);
            const EntityDescription *e = myModel->entity(name);
            if (!e) {
                sqlite3_reset(s);
                return fail(storeError(kStoreModelMismatchError,
                                       QStringLiteral("The store at %1 holds objects of the unknown entity \"%2\"").arg(myPath, name), myPath));
            }
            entityById.insert(sqlite3_column_int64(s, 0), e);
        }
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return fail(sqliteError(QStringLiteral("read")));
    }

    // Metadata.
    {
        sqlite3_stmt *s = statement(QStringLiteral("SELECT key, type, value FROM Z_METADATA"), nullptr);
        if (!s)
            return fail(corrupt(notAStore));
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
    }

    snapshot->objects.clear();
    for (const EntityDescription *root : myModel->entities()) {
        if (root->superentity())
            continue;
        // Which of the model's columns the table has, with their declared types.
        const QHash<QString, QString> wanted = columnsOfTree(*myModel, root);
        QHash<QString, QString> present;
        {
            sqlite3_stmt *s = statement(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(root->name())), error);
            if (!s)
                return false;
            while (sqlite3_step(s) == SQLITE_ROW)
                present.insert(columnText(s, 1), columnText(s, 2).toUpper());
            sqlite3_reset(s);
        }
        if (present.isEmpty())
            continue;   // an entity tree the store has never held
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
        QString sql = QStringLiteral("SELECT pk, ent");
        for (const QString &c : selected)
            sql += QStringLiteral(", ") + quoted(c);
        sql += QStringLiteral(" FROM %1 ORDER BY pk").arg(quoted(root->name()));
        sqlite3_stmt *s = statement(sql, error);
        if (!s)
            return false;
        QHash<QString, int> columnOf;
        for (int i = 0; i < selected.size(); ++i)
            columnOf.insert(selected[i], i + 2);
        // Per entity: the column of each attribute and to-one slot (-1: not stored yet).
        QHash<const EntityDescription *, std::pair<std::vector<int>, std::vector<int>>> layout;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            if (sqlite3_column_type(s, 0) != SQLITE_INTEGER || sqlite3_column_type(s, 1) != SQLITE_INTEGER) {
                sqlite3_reset(s);
                return fail(corrupt(QStringLiteral("a row of %1 has no key").arg(root->name())));
            }
            StoredObject o;
            o.number = sqlite3_column_int64(s, 0);
            o.entity = entityById.value(sqlite3_column_int64(s, 1));
            if (!o.entity || !o.entity->isKindOfEntity(root)) {
                sqlite3_reset(s);
                return fail(corrupt(QStringLiteral("object %1 has an entity that does not belong in %2").arg(o.number).arg(root->name())));
            }
            auto lit = layout.find(o.entity);
            if (lit == layout.end()) {
                std::vector<int> attributeColumns, toOneColumns;
                for (const AttributeDescription *a : o.entity->attributes())
                    attributeColumns.push_back(a->isTransient ? -1 : columnOf.value(a->name, -1));
                for (const RelationshipDescription *r : o.entity->toOneRelationships())
                    toOneColumns.push_back(columnOf.value(r->name, -1));
                lit = layout.insert(o.entity, {attributeColumns, toOneColumns});
            }
            const auto &[attributeColumns, toOneColumns] = *lit;
            o.attributes.resize(attributeColumns.size());
            for (size_t i = 0; i < attributeColumns.size(); ++i) {
                const AttributeDescription *a = o.entity->attributes()[i];
                const int c = attributeColumns[i];
                if (a->isTransient)
                    continue;
                if (c < 0) {
                    o.attributes[i] = a->defaultValue;
                    continue;
                }
                const int t = sqlite3_column_type(s, c);
                if (t == SQLITE_NULL)
                    continue;
                bool ok = true;
                switch (a->type) {
                case AttributeType::String:
                    ok = t == SQLITE_TEXT;
                    if (ok)
                        o.attributes[i] = columnText(s, c);
                    break;
                case AttributeType::Binary:
                    ok = t == SQLITE_BLOB;
                    if (ok)
                        o.attributes[i] = columnBlob(s, c);
                    break;
                case AttributeType::Double:
                case AttributeType::Float:
                case AttributeType::Date: {
                    ok = t == SQLITE_FLOAT || t == SQLITE_INTEGER;
                    const double d = sqlite3_column_double(s, c);
                    if (ok && a->type == AttributeType::Double)
                        o.attributes[i] = d;
                    else if (ok && a->type == AttributeType::Float)
                        o.attributes[i] = float(d);
                    else if (ok) {
                        QDateTime date;
                        ok = dateFromStoredSeconds(d, &date);
                        if (ok)
                            o.attributes[i] = date;
                    }
                    break;
                }
                case AttributeType::Integer:
                    ok = t == SQLITE_INTEGER;
                    if (ok)
                        o.attributes[i] = qint64(sqlite3_column_int64(s, c));
                    break;
                case AttributeType::Boolean: {
                    const qint64 v = sqlite3_column_int64(s, c);
                    ok = t == SQLITE_INTEGER && (v == 0 || v == 1);
                    if (ok)
                        o.attributes[i] = v == 1;
                    break;
                }
                case AttributeType::Undefined:
                    break;
                }
                if (!ok) {
                    sqlite3_reset(s);
                    return fail(corrupt(QStringLiteral("%1 of object %2 has a value of the wrong type").arg(a->name).arg(o.number)));
                }
            }
            o.toOnes.assign(toOneColumns.size(), 0);
            for (size_t i = 0; i < toOneColumns.size(); ++i) {
                const int c = toOneColumns[i];
                if (c < 0 || sqlite3_column_type(s, c) == SQLITE_NULL)
                    continue;
                const qint64 target = sqlite3_column_int64(s, c);
                if (sqlite3_column_type(s, c) != SQLITE_INTEGER || target <= 0) {
                    sqlite3_reset(s);
                    return fail(corrupt(QStringLiteral("%1 of object %2 is not a reference").arg(o.entity->toOneRelationships()[i]->name).arg(o.number)));
                }
                o.toOnes[i] = target;
            }
            snapshot->objects.push_back(std::move(o));
        }
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return fail(sqliteError(QStringLiteral("read")));
    }
    sortStoredObjects(snapshot->objects);
    return true;
}

namespace {

void bindValue(sqlite3_stmt *s, int index, const AttributeDescription *a, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(s, index);
        return;
    }
    switch (a->type) {
    case AttributeType::String: {
        const QByteArray utf8 = value.toString().toUtf8();
        sqlite3_bind_text(s, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        break;
    }
    case AttributeType::Binary: {
        const QByteArray bytes = value.toByteArray();
        if (bytes.isEmpty())
            sqlite3_bind_zeroblob(s, index, 0);
        else
            sqlite3_bind_blob64(s, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    case AttributeType::Double:
    case AttributeType::Float:
        sqlite3_bind_double(s, index, value.toDouble());
        break;
    case AttributeType::Date:
        sqlite3_bind_double(s, index, storedSeconds(value.toDateTime()));
        break;
    case AttributeType::Integer:
        sqlite3_bind_int64(s, index, value.toLongLong());
        break;
    case AttributeType::Boolean:
        sqlite3_bind_int(s, index, value.toBool() ? 1 : 0);
        break;
    case AttributeType::Undefined:
        sqlite3_bind_null(s, index);
        break;
    }
}

void bindReference(sqlite3_stmt *s, int index, qint64 number)
{
    if (number > 0)
        sqlite3_bind_int64(s, index, number);
    else
        sqlite3_bind_null(s, index);
}

} // namespace

qint64 SQLiteStore::entityId(const EntityDescription *entity)
{
    auto it = myEntityIdByPointer.find(entity);
    if (it == myEntityIdByPointer.end())
        it = myEntityIdByPointer.insert(entity, myEntityIds.value(entity->name()));
    return *it;
}

bool SQLiteStore::write(const StoreChanges &changes, const QVariantMap &metadata, qint64 nextNumber, Error *error)
{
    if (!openConnection(false, error))
        return false;
    if (!exec("BEGIN IMMEDIATE", error))
        return false;
    auto rollback = [&]() {
        sqlite3_exec(myDb, "ROLLBACK", nullptr, nullptr, nullptr);
        mySchemaReady = false;
        return false;
    };
    auto step = [&](sqlite3_stmt *s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE && error)
            *error = sqliteError(QStringLiteral("write"));
        return rc == SQLITE_DONE;
    };
    if (!mySchemaReady && !prepareSchema(error))
        return rollback();
    mySchemaReady = true;

    for (const StoredObject &o : changes.deleted) {
        sqlite3_stmt *s = statement(QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(quoted(o.entity->rootEntity()->name())), error);
        if (!s)
            return rollback();
        sqlite3_bind_int64(s, 1, o.number);
        if (!step(s))
            return rollback();
    }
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
                return rollback();
            myInsertStatements.insert(o.entity, s);
        } else {
            sqlite3_clear_bindings(s);
        }
        int index = 1;
        sqlite3_bind_int64(s, index++, o.number);
        sqlite3_bind_int64(s, index++, entityId(o.entity));
        for (const AttributeDescription *a : o.entity->attributes())
            if (!a->isTransient)
                bindValue(s, index++, a, o.attributes[size_t(a->slot)]);
        for (const RelationshipDescription *r : o.entity->toOneRelationships())
            bindReference(s, index++, o.toOnes[size_t(r->slot)]);
        if (!step(s))
            return rollback();
    }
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
            return rollback();
        int index = 1;
        for (const AttributeDescription *a : o.entity->attributes())
            if (!a->isTransient && u.changedAttributes[size_t(a->slot)])
                bindValue(s, index++, a, o.attributes[size_t(a->slot)]);
        for (const RelationshipDescription *r : o.entity->toOneRelationships())
            if (u.changedToOnes[size_t(r->slot)])
                bindReference(s, index++, o.toOnes[size_t(r->slot)]);
        sqlite3_bind_int64(s, index, o.number);
        if (!step(s))
            return rollback();
    }
    if (myMetadataChanged) {
        if (!exec("DELETE FROM Z_METADATA", error))
            return rollback();
        for (auto it = metadata.begin(); it != metadata.end(); ++it) {
            sqlite3_stmt *s = statement(QStringLiteral("INSERT INTO Z_METADATA (key, type, value) VALUES (?, ?, ?)"), error);
            if (!s)
                return rollback();
            const QByteArray key = it.key().toUtf8();
            sqlite3_bind_text(s, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
            const QVariant &v = it.value();
            const char *type = nullptr;
            switch (v.metaType().id()) {
            case QMetaType::QString: {
                type = "string";
                const QByteArray text = v.toString().toUtf8();
                sqlite3_bind_text(s, 3, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::Bool:
                type = "bool";
                sqlite3_bind_int(s, 3, v.toBool() ? 1 : 0);
                break;
            case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
                type = "integer";
                sqlite3_bind_int64(s, 3, v.toLongLong());
                break;
            case QMetaType::Double: case QMetaType::Float:
                type = "real";
                sqlite3_bind_double(s, 3, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                type = "data";
                const QByteArray bytes = v.toByteArray();
                sqlite3_bind_blob64(s, 3, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            default:
                break;
            }
            if (!type)
                continue;   // only plain values are kept in metadata
            sqlite3_bind_text(s, 2, type, -1, SQLITE_STATIC);
            if (!step(s))
                return rollback();
        }
    }
    sqlite3_stmt *s = statement(QStringLiteral("UPDATE Z_META SET value = max(value, ?) WHERE key = 'next'"), error);
    if (!s)
        return rollback();
    sqlite3_bind_int64(s, 1, nextNumber);
    if (!step(s))
        return rollback();
    if (!exec("COMMIT", error))
        return rollback();
    return true;
}

} // namespace tq
