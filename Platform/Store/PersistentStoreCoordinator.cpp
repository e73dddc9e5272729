/*
 * Holds one store behind a mutex and swaps it when a store is opened, removed or copied elsewhere.
 * Each installed store gets a new serial, so a caller comparing serials can tell a replacement
 * from the same store. Opening and copying run outside the lock, which covers only the swap, and a
 * failure leaves the held store in place.
 */
#include "Platform/Store/PersistentStoreCoordinator.h"

#include <atomic>

namespace tq {

namespace {
// Shared by all coordinators and starting at 1, which leaves 0 to mean no store or no predecessor.
std::atomic<quint64> gNextSerial{1};
}

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : myModel(std::move(model))
{
}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

PersistentStore *PersistentStoreCoordinator::addPersistentStore(const QString &type, const QString &path, Error *error)
{
    std::unique_ptr<PersistentStore> store = PersistentStore::open(type, path, myModel, error);
    if (!store)
        return nullptr;
    std::lock_guard lock(myMutex);
    myStore = std::move(store);
    mySerial = gNextSerial++;
    myPredecessor = 0;
    myPredecessorGeneration = 0;
    // The raw pointer does not keep the store alive; currentStore() gives shared ownership to
    // callers that must outlast a replacement.
    return myStore.get();
}

void PersistentStoreCoordinator::removePersistentStore()
{
    std::lock_guard lock(myMutex);
    myStore.reset();
    mySerial = 0;
}

PersistentStore *PersistentStoreCoordinator::persistentStore() const
{
    std::lock_guard lock(myMutex);
    return myStore.get();
}

std::shared_ptr<PersistentStore> PersistentStoreCoordinator::currentStore(quint64 *serial, quint64 *predecessor,
                                                                          quint64 *predecessorGeneration) const
{
    std::lock_guard lock(myMutex);
    if (serial)
        *serial = mySerial;
    if (predecessor)
        *predecessor = myPredecessor;
    if (predecessorGeneration)
        *predecessorGeneration = myPredecessorGeneration;
    return myStore;
}

PersistentStore *PersistentStoreCoordinator::migratePersistentStore(const QString &type, const QString &path, Error *error)
{
    return migratePersistentStore(type, path, nullptr, error);
}

PersistentStore *PersistentStoreCoordinator::migratePersistentStore(const QString &type, const QString &path, const StoreChanges *changes,
                                                                    Error *error)
{
    // This shared pointer keeps the source alive through the copy, even if another thread removes
    // it from the coordinator meanwhile.
    std::shared_ptr<PersistentStore> old = currentStore();
    if (!old) {
        if (error)
            *error = storeError(kStoreNoStoreError, QStringLiteral("There is no store to save"), path);
        return nullptr;
    }
    // Taken before copying, so a save that lands during the copy makes the source's generation
    // higher than the one recorded.
    const quint64 generation = old->generation();
    std::unique_ptr<PersistentStore> copy = old->copyTo(type, path, changes, error);
    if (!copy)
        return nullptr;
    std::lock_guard lock(myMutex);
    // A copy with changes holds other objects than the store it came from: other contexts
    // read it again.
    const bool sameObjects = !changes || changes->isEmpty();
    // For example, copying serial 3 at generation 5 without changes records 3 and 5; with changes
    // it records 0 and 0.
    myPredecessor = sameObjects ? mySerial : 0;
    myPredecessorGeneration = sameObjects ? generation : 0;
    myStore = std::move(copy);
    mySerial = gNextSerial++;
    return myStore.get();
}

QVariantMap PersistentStoreCoordinator::metadata() const
{
    std::shared_ptr<PersistentStore> store = currentStore();
    return store ? store->metadata() : QVariantMap();
}

void PersistentStoreCoordinator::setMetadata(const QVariantMap &metadata)
{
    if (std::shared_ptr<PersistentStore> store = currentStore())
        store->setMetadata(metadata);
}

ManagedObjectID PersistentStoreCoordinator::managedObjectIDForURIRepresentation(const QUrl &uri) const
{
    const ManagedObjectID id = ManagedObjectID::fromURI(uri, *myModel);
    std::shared_ptr<PersistentStore> store = currentStore();
    // Matches the store's identifier only; whether the object still has a row is not looked up.
    if (id.isNull() || !store || store->identifier() != id.storeIdentifier())
        return {};
    return id;
}

} // namespace tq
