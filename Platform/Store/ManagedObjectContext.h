#pragma once
// A managed object context: the objects of one store as one thread sees them, with their
// unsaved changes. The context owns every object it holds; deleted objects stay valid until
// save or reset (so that undo can bring them back). A context is confined to the thread that
// made it; several contexts on several threads may share one coordinator.
//
// Every change is undoable through the undo manager when one is set (the document's): attribute values, transient ones included, relationships, inserts and deletes; an
// undone delete brings the same object back. processPendingChanges() posts
// kObjectsDidChangeNotification (on the main thread's contexts) and tells the context's own
// listeners, with the objects inserted, updated and deleted since the last time; a main-thread
// context runs it itself when the turn of the event loop that made a change ends.
#include "Platform/Base/Error.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Store/FetchRequest.h"
#include "Platform/Store/ManagedObject.h"
#include "Platform/Store/PersistentStoreCoordinator.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tq {

inline const QString kObjectsDidChangeNotification = QStringLiteral("ManagedObjectContextObjectsDidChangeNotification");
// User info keys of the notification: QVariantLists of the objects.
inline const QString kInsertedObjectsKey = QStringLiteral("inserted");
inline const QString kUpdatedObjectsKey = QStringLiteral("updated");
inline const QString kDeletedObjectsKey = QStringLiteral("deleted");
// Posted (on the main thread's contexts) by reset() while its objects are still alive, so that
// whoever holds them lets go.
inline const QString kContextWillResetNotification = QStringLiteral("ManagedObjectContextWillResetNotification");

struct ObjectsDidChange {
    std::vector<ManagedObject *> inserted, updated, deleted;
};

class ManagedObjectContext : public QObject {
    Q_OBJECT
public:
    explicit ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator, QObject *parent = nullptr);
    ~ManagedObjectContext() override;

    PersistentStoreCoordinator *persistentStoreCoordinator() const { return myCoordinator.get(); }
    std::shared_ptr<PersistentStoreCoordinator> coordinatorPointer() const { return myCoordinator; }
    const ManagedObjectModel &model() const { return myCoordinator->model(); }

    // A new object of the entity, with its default values, after awakeFromInsert. Null (and a
    // warning) for an unknown or abstract entity or when the coordinator has no store.
    ManagedObject *insertNewObject(const QString &entityName);
    // Marks the object deleted and nullifies its relationships (both sides).
    void deleteObject(ManagedObject *object);

    std::vector<ManagedObject *> executeFetchRequest(const FetchRequest &request, Error *error = nullptr);
    qsizetype countForFetchRequest(const FetchRequest &request, Error *error = nullptr);
    // The object for an ID, or null when the context has no such object (never throws).
    ManagedObject *objectWithID(const ManagedObjectID &id);
    ManagedObject *objectForURI(const QUrl &uri);

    void processPendingChanges();
    bool hasChanges() const;
    std::vector<ManagedObject *> insertedObjects() const;
    std::vector<ManagedObject *> updatedObjects() const;
    std::vector<ManagedObject *> deletedObjects() const;

    // Writes the changes in one store transaction; on failure nothing changes in the context.
    [[nodiscard]] bool save(Error *error = nullptr);
    // Save As: writes the stored graph with the changes as a new store of `type` at `path`,
    // checked whole before it replaces what is there, and continues with it. On failure the
    // file at `path`, the current store and the context stay as they were.
    [[nodiscard]] bool saveAs(const QString &type, const QString &path, Error *error = nullptr);
    // Drops every unsaved change and the undo actions.
    void rollback();
    // Forgets every object (they turn into faults and are destroyed) and the undo actions.
    void reset();

    // The undo manager that takes the undo of every change (registered with the context as
    // target); none by default.
    void setUndoManager(UndoManager *undoManager);
    UndoManager *undoManager() const { return myUndoManager; }
    // Changes made inside the scope are not undoable (loading, saving).
    class UndoDisabler {
    public:
        explicit UndoDisabler(ManagedObjectContext *context) : myContext(context) { ++myContext->myUndoDisabled; }
        ~UndoDisabler() { --myContext->myUndoDisabled; }
    private:
        ManagedObjectContext *myContext;
    };

    // Objects made while decoding a paste: when the paste fails they leave without a trace (no
    // undo, no notices); when it succeeds one undo step takes them all out again.
    void discardInsertedObjects(const std::vector<ManagedObject *> &objects);
    void registerUndoOfInsertion(const std::vector<ManagedObject *> &objects);
    // The objects inserted while it lives and still inserted, in number order: what such a step
    // made, found without going over every unsaved object of a large document.
    class InsertionLog {
    public:
        explicit InsertionLog(ManagedObjectContext *context);
        ~InsertionLog();
        InsertionLog(const InsertionLog &) = delete;
        InsertionLog &operator=(const InsertionLog &) = delete;
        std::vector<ManagedObject *> objects() const;

    private:
        friend class ManagedObjectContext;
        ManagedObjectContext *myContext;
        std::vector<ManagedObject *> myObjects;
    };

    // Listeners of processed changes, called on the context's thread.
    using ChangeListener = std::function<void(const ObjectsDidChange &)>;
    int addChangeListener(ChangeListener listener);
    void removeChangeListener(int id);

    // Called by ManagedObject.
    void setAttributeValue(ManagedObject *object, const AttributeDescription *attribute, const QVariant &value, bool notify);
    void setToOne(ManagedObject *object, const RelationshipDescription *relationship, ManagedObject *target, bool notify);

private:
    // What a rollback sets back: stored values, to-ones, and the to-many sides that follow.
    struct RollbackChanges {
        struct Attribute {
            ManagedObject *object;
            const AttributeDescription *attribute;
            QVariant value;
        };
        struct ToOne {
            ManagedObject *object;
            const RelationshipDescription *relationship;
            ManagedObject *target;
        };
        struct Members {
            std::vector<ManagedObject *> removed, added;
        };
        std::vector<Attribute> attributes;
        std::vector<ToOne> toOnes;
        // By object number, so that observers hear of them in a fixed order.
        struct ByNumber {
            bool operator()(const std::pair<ManagedObject *, const RelationshipDescription *> &a,
                            const std::pair<ManagedObject *, const RelationshipDescription *> &b) const;
        };
        std::map<std::pair<ManagedObject *, const RelationshipDescription *>, Members, ByNumber> toManys;
    };
    RollbackChanges rollbackChanges(const std::vector<ManagedObject *> &unsaved, const std::vector<ManagedObject *> &restore,
                                    const std::unordered_map<qint64, const StoredObject *> &rows) const;
    void applyRollback(const RollbackChanges &changes);

    [[nodiscard]] bool saveChanges(const QString *newType, const QString &newPath, Error *error);
    bool checkThread(const char *what) const;
    [[nodiscard]] bool syncWithStore(Error *error);
    void adoptRows(StoreSnapshot &snapshot, std::vector<ManagedObject *> *fetched,
                   std::vector<std::pair<ManagedObject *, const StoredObject *>> *refreshed);
    void resolveToOnes(ManagedObject *object, const StoredObject &stored, bool direct);
    void dropObjectsGoneFromStore(const StoreSnapshot &snapshot);
    void registerObject(ManagedObject *object);
    void unregisterObject(ManagedObject *object);
    void recordUndo(std::function<void()> undo);
    void markChanged(ManagedObject *object);
    void noteAttributeChanged(ManagedObject *object, const AttributeDescription *attribute);
    void noteToOneChanged(ManagedObject *object, const RelationshipDescription *relationship);
    void undelete(ManagedObject *object);
    void uninsert(ManagedObject *object);
    void reinsert(ManagedObject *object);
    void nullifyRelationships(ManagedObject *object);
    void addToMaps(ManagedObject *object);
    void removeFromMaps(ManagedObject *object, bool keepNumber);
    void notePending(std::vector<ManagedObject *> &list, ManagedObject *object);
    void noteInserted(ManagedObject *object);
    void scheduleProcessingPendingChanges();
    bool isPendingIn(const std::vector<ManagedObject *> &list, ManagedObject *object) const;
    void clearPending();
    static std::vector<ManagedObject *> sortedByNumber(const std::unordered_set<ManagedObject *> &set);
    void destroyAll();

    std::shared_ptr<PersistentStoreCoordinator> myCoordinator;
    QThread *myThread = nullptr;
    quint64 mySyncedSerial = 0;
    quint64 mySyncedGeneration = 0;

    std::vector<std::unique_ptr<ManagedObject>> myOwned;              // every object ever made here
    std::unordered_map<qint64, ManagedObject *> myByNumber;           // registered objects
    std::unordered_map<const EntityDescription *, std::map<qint64, ManagedObject *>> myByEntity;

    // Since the last save.
    std::unordered_set<ManagedObject *> myInserted, myUpdated, myDeleted;
    // Since the last processPendingChanges.
    std::vector<ManagedObject *> myPendingInserted, myPendingUpdated, myPendingDeleted;
    std::unordered_map<ManagedObject *, std::vector<ManagedObject *> *> myPendingKind;   // the list each is in
    std::vector<InsertionLog *> myInsertionLogs;

    QPointer<UndoManager> myUndoManager;
    int myUndoDisabled = 0;
    int myTrackingDisabled = 0;   // loading: changes are not changes
    bool myIsProcessing = false;
    bool myProcessingIsScheduled = false;

    std::vector<std::pair<int, ChangeListener>> myListeners;
    int myNextListener = 1;
};

} // namespace tq
