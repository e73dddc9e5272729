#pragma once
// The coordinator joins a model to its persistent store and is shared by every context that
// works on that store, each context on its own thread. It holds one store at a time: a
// document's file, or an in-memory store while the document is untitled.
#include "Platform/Store/ObjectID.h"
#include "Platform/Store/PersistentStore.h"

#include <QUrl>
#include <memory>
#include <mutex>

namespace tq {

class PersistentStoreCoordinator {
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);
    ~PersistentStoreCoordinator();

    const ManagedObjectModel &model() const { return *myModel; }
    std::shared_ptr<const ManagedObjectModel> modelPointer() const { return myModel; }

    // Opens (or creates) the store; fails, opening nothing, when the file is damaged or of
    // another model. An empty path with the XML type gives an in-memory store. Replaces a
    // store that was there before.
    PersistentStore *addPersistentStore(const QString &type, const QString &path, Error *error = nullptr);
    void removePersistentStore();
    PersistentStore *persistentStore() const;

    // Saves the stored graph as a store of `type` at `path` and continues with that store
    // (Save As); object IDs stay the same. Contexts keep their unsaved changes, except those
    // given, which the new store holds (the saving context's).
    PersistentStore *migratePersistentStore(const QString &type, const QString &path, Error *error = nullptr);
    PersistentStore *migratePersistentStore(const QString &type, const QString &path, const StoreChanges *changes, Error *error);

    QVariantMap metadata() const;
    void setMetadata(const QVariantMap &metadata);

    // The ID a URI names when it names an object of this coordinator's store; a null ID
    // otherwise. Never throws.
    ManagedObjectID managedObjectIDForURIRepresentation(const QUrl &uri) const;

    // The store held now, with the serial that tells a replacement from the same store.
    std::shared_ptr<PersistentStore> currentStore(quint64 *serial = nullptr, quint64 *predecessor = nullptr,
                                                  quint64 *predecessorGeneration = nullptr) const;

private:
    std::shared_ptr<const ManagedObjectModel> myModel;
    mutable std::mutex myMutex;
    std::shared_ptr<PersistentStore> myStore;
    quint64 mySerial = 0;
    quint64 myPredecessor = 0;            // serial of the store a migration copied from
    quint64 myPredecessorGeneration = 0;  // its generation at the copy
};

} // namespace tq
