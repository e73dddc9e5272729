#include "Platform/Store/PersistentStore.h"

#include "Platform/Store/SQLiteStore.h"
#include "Platform/Store/XMLStore.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tq {

void sortStoredObjects(std::vector<StoredObject> &objects)
{
    const auto byNumber = [](const StoredObject &a, const StoredObject &b) { return a.number < b.number; };
    if (!std::is_sorted(objects.begin(), objects.end(), byNumber))
        std::stable_sort(objects.begin(), objects.end(), byNumber);
}

double storedSeconds(const QDateTime &date) { return double(date.toMSecsSinceEpoch()) / 1000.0; }

bool dateFromStoredSeconds(double seconds, QDateTime *date)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return false;
    *date = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
    return true;
}

namespace {
// A store object of `type` on `file` (not yet opened or created); errors name `shownPath`.
std::unique_ptr<PersistentStore> makeStore(const QString &type, const QString &file, const QString &shownPath,
                                           const std::shared_ptr<const ManagedObjectModel> &model, Error *error)
{
    if (type == kSQLiteStoreType && !file.isEmpty())
        return std::make_unique<SQLiteStore>(file, model);
    if (type == kXMLStoreType)
        return std::make_unique<XMLStore>(file, model);
    if (error)
        *error = storeError(kStoreIOError, QStringLiteral("Unknown store type \"%1\"").arg(type), shownPath);
    return nullptr;
}
} // namespace

PersistentStore::PersistentStore(QString type, QString path, std::shared_ptr<const ManagedObjectModel> model)
    : myType(std::move(type)), myPath(std::move(path)), myModel(std::move(model)), myIdentifier(QUuid::createUuid())
{
}

PersistentStore::~PersistentStore() = default;

QString PersistentStore::storeTypeOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(256);
    if (head.startsWith("SQLite format 3"))
        return kSQLiteStoreType;
    if (head.trimmed().startsWith("<?xml") || head.trimmed().startsWith("<scenira-store"))
        return kXMLStoreType;
    return {};
}

std::unique_ptr<PersistentStore> PersistentStore::open(const QString &type, const QString &path,
                                                       std::shared_ptr<const ManagedObjectModel> model, Error *error)
{
    if (!model) {
        if (error)
            *error = storeError(kStoreModelInvalidError, QStringLiteral("No model for the store"), path);
        return nullptr;
    }
    std::unique_ptr<PersistentStore> store = makeStore(type, path, path, model, error);
    if (!store)
        return nullptr;
    std::lock_guard lock(store->myMutex);
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    if (!exists) {
        if (!store->create(error))
            return nullptr;
        store->myOpeningSnapshot = std::make_unique<StoreSnapshot>();
        store->myOpeningSnapshot->generation = store->myGeneration;
        return store;
    }
    auto snapshot = std::make_unique<StoreSnapshot>();
    if (!store->readAll(snapshot.get(), error) || !store->validate(*snapshot, error))
        return nullptr;
    for (const StoredObject &o : snapshot->objects)
        store->myNextNumber = std::max(store->myNextNumber, o.number + 1);
    snapshot->generation = store->myGeneration;
    store->myOpeningSnapshot = std::move(snapshot);
    return store;
}

QVariantMap PersistentStore::metadata() const
{
    std::lock_guard lock(myMutex);
    return myMetadata;
}

void PersistentStore::setMetadata(const QVariantMap &metadata)
{
    std::lock_guard lock(myMutex);
    myMetadata = metadata;
    myMetadataChanged = true;
}

qint64 PersistentStore::allocateNumber()
{
    std::lock_guard lock(myMutex);
    return myNextNumber++;
}

quint64 PersistentStore::generation() const
{
    std::lock_guard lock(myMutex);
    return myGeneration;
}

bool PersistentStore::load(StoreSnapshot *snapshot, Error *error)
{
    std::lock_guard lock(myMutex);
    if (myOpeningSnapshot) {
        *snapshot = std::move(*myOpeningSnapshot);
        myOpeningSnapshot.reset();
        return true;
    }
    StoreSnapshot read;
    if (!readAll(&read, error) || !validate(read, error))
        return false;
    read.generation = myGeneration;
    *snapshot = std::move(read);
    return true;
}

bool PersistentStore::save(const StoreChanges &changes, Error *error)
{
    std::lock_guard lock(myMutex);
    if (changes.isEmpty() && !myMetadataChanged)
        return true;
    if (!write(changes, myMetadata, myNextNumber, error))
        return false;
    myMetadataChanged = false;
    ++myGeneration;
    myOpeningSnapshot.reset();
    return true;
}

std::unique_ptr<PersistentStore> PersistentStore::copyTo(const QString &type, const QString &path, Error *error)
{
    std::lock_guard lock(myMutex);
    StoreSnapshot all;
    if (myOpeningSnapshot)
        all = *myOpeningSnapshot;
    else if (!readAll(&all, error))
        return nullptr;
    // Build the copy beside its destination, then move it into place.
    const QString aside = path.isEmpty() ? QString() : path + QStringLiteral(".new");
    if (!aside.isEmpty())
        QFile::remove(aside);
    // An empty path makes an in-memory copy, which is the new store itself.
    std::unique_ptr<PersistentStore> copy = makeStore(type, aside, path, myModel, error);
    if (!copy)
        return nullptr;
    copy->myIdentifier = myIdentifier;
    copy->myNextNumber = myNextNumber;
    copy->myMetadata = myMetadata;
    copy->myMetadataChanged = true;
    StoreChanges changes;
    changes.inserted = std::move(all.objects);
    if (!copy->create(error) || !copy->write(changes, myMetadata, myNextNumber, error)) {
        copy.reset();
        if (!aside.isEmpty())
            QFile::remove(aside);
        return nullptr;
    }
    if (path.isEmpty())
        return copy;
    copy.reset();   // closes the file before it moves
    if (std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(aside);
        if (error)
            *error = storeError(kStoreIOError, QStringLiteral("Could not move the store into place at %1").arg(path), path);
        return nullptr;
    }
    return open(type, path, myModel, error);
}

Error PersistentStore::corrupt(const QString &what) const
{
    return storeError(kStoreFileCorruptError,
                      QStringLiteral("The store at %1 is damaged: %2").arg(myPath.isEmpty() ? QStringLiteral("(memory)") : myPath, what),
                      myPath);
}

bool PersistentStore::validate(const StoreSnapshot &snapshot, Error *error) const
{
    auto fail = [&](const QString &what) {
        if (error)
            *error = corrupt(what);
        return false;
    };
    // The objects come sorted by number, so references are found by binary search.
    const std::vector<StoredObject> &objects = snapshot.objects;
    for (size_t i = 0; i < objects.size(); ++i) {
        const StoredObject &o = objects[i];
        if (o.number <= 0)
            return fail(QStringLiteral("an object has no number"));
        if (!o.entity || o.entity->isAbstract())
            return fail(QStringLiteral("object %1 is of an abstract or unknown entity").arg(o.number));
        if (int(o.attributes.size()) != o.entity->attributeSlotCount() || int(o.toOnes.size()) != o.entity->toOneSlotCount())
            return fail(QStringLiteral("object %1 is incomplete").arg(o.number));
        if (i > 0 && objects[i - 1].number >= o.number)
            return fail(objects[i - 1].number == o.number ? QStringLiteral("two objects share the number %1").arg(o.number)
                                                           : QStringLiteral("the objects are out of order"));
    }
    auto byNumber = [&](qint64 number) -> const StoredObject * {
        auto it = std::lower_bound(objects.begin(), objects.end(), number, [](const StoredObject &o, qint64 n) { return o.number < n; });
        return it != objects.end() && it->number == number ? &*it : nullptr;
    };
    for (const StoredObject &o : objects) {
        for (const RelationshipDescription *r : o.entity->toOneRelationships()) {
            const qint64 target = o.toOnes[size_t(r->slot)];
            if (target == 0)
                continue;
            const StoredObject *t = byNumber(target);
            if (!t)
                return fail(QStringLiteral("%1 of object %2 refers to the missing object %3").arg(r->name).arg(o.number).arg(target));
            if (!t->entity->isKindOfEntity(r->destination))
                return fail(QStringLiteral("%1 of object %2 refers to a %3").arg(r->name).arg(o.number).arg(t->entity->name()));
            if (!r->inverse->isToMany) {
                const qint64 back = t->toOnes[size_t(r->inverse->slot)];
                if (back != o.number)
                    return fail(QStringLiteral("%1 of object %2 and its inverse disagree").arg(r->name).arg(o.number));
            }
        }
    }
    return true;
}

} // namespace tq
