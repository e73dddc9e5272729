/*
 * Holds the object graph of one store for one thread: it loads rows into objects, changes them,
 * groups the changes into notifications, and saves or rolls them back. Edits pass through
 * setAttributeValue and setToOne, which send notices, mark the object and record an undo. Marks go
 * two ways: the inserted, updated and deleted sets last until a save, the pending lists until
 * processPendingChanges reports them. Fetches, lookups and inserts call syncWithStore first to
 * pick up what other contexts saved. Objects stay in myOwned until destroyAll, even when deleted,
 * because undo closures keep raw pointers to them.
 */
#include "Platform/Store/ManagedObjectContext.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/MainThread.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"

#include <algorithm>
#include <set>

namespace tq {

namespace {

// Invalid and null count as the same value here, so setting a null over an empty slot is no
// change. The type test keeps an int 1 and a double 1.0 apart, which QVariant's own comparison can
// treat as equal.
bool sameValue(const QVariant &a, const QVariant &b)
{
    const bool an = !a.isValid() || a.isNull(), bn = !b.isValid() || b.isNull();
    if (an || bn)
        return an == bn;
    return a.metaType() == b.metaType() && a == b;
}

QVariantList variantList(const std::vector<ManagedObject *> &objects)
{
    QVariantList list;
    list.reserve(qsizetype(objects.size()));
    for (ManagedObject *o : objects)
        list.append(toVariant(o));
    return list;
}

} // namespace

std::vector<ManagedObject *> ManagedObjectContext::sortedByNumber(const std::unordered_set<ManagedObject *> &set)
{
    // Sorting the numbers beside the pointers keeps the sort in cache for large saves.
    std::vector<std::pair<qint64, ManagedObject *>> keyed;
    keyed.reserve(set.size());
    for (ManagedObject *o : set)
        keyed.emplace_back(o->myNumber, o);
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<ManagedObject *> list;
    list.reserve(keyed.size());
    for (const auto &entry : keyed)
        list.push_back(entry.second);
    return list;
}

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator, QObject *parent)
    : QObject(parent), myCoordinator(std::move(coordinator)), myThread(QThread::currentThread())
{
}

ManagedObjectContext::~ManagedObjectContext()
{
    // Recorded undos hold this context and raw object pointers, so they must go before destroyAll
    // releases the objects.
    if (myUndoManager)
        myUndoManager->removeAllActionsWithTarget(this);
    destroyAll();
}

bool ManagedObjectContext::checkThread(const char *what) const
{
    if (QThread::currentThread() == myThread)
        return true;
    logWarning(QStringLiteral("A context was used from another thread than its own (%1); the call was ignored").arg(QLatin1String(what)));
    return false;
}

void ManagedObjectContext::setUndoManager(UndoManager *undoManager)
{
    if (myUndoManager && myUndoManager != undoManager)
        myUndoManager->removeAllActionsWithTarget(this);
    myUndoManager = undoManager;
}

// An undo closure calls one of the change methods, which records its own opposite here in turn;
// that is what gives redo something to run. Nothing is recorded without a manager or while undo or
// tracking is switched off.
void ManagedObjectContext::recordUndo(std::function<void()> undo)
{
    if (myUndoManager && myUndoDisabled == 0 && myTrackingDisabled == 0)
        myUndoManager->registerUndo(this, std::move(undo));
}

int ManagedObjectContext::addChangeListener(ChangeListener listener)
{
    myListeners.emplace_back(myNextListener, std::move(listener));
    return myNextListener++;
}

void ManagedObjectContext::removeChangeListener(int id)
{
    myListeners.erase(std::remove_if(myListeners.begin(), myListeners.end(), [id](const auto &e) { return e.first == id; }),
                      myListeners.end());
}

// --- registry ---------------------------------------------------------------------------------

void ManagedObjectContext::addToMaps(ManagedObject *object)
{
    object->myIsRegistered = true;
    myByNumber[object->myNumber] = object;
    // The entity map is the one that fetches read, so a deleted object is kept out of it.
    if (!object->myIsDeleted)
        myByEntity[object->myEntity][object->myNumber] = object;
}

void ManagedObjectContext::removeFromMaps(ManagedObject *object, bool keepNumber)
{
    auto it = myByEntity.find(object->myEntity);
    if (it != myByEntity.end())
        it->second.erase(object->myNumber);
    // A deletion keeps the number so that adoptRows, meeting the row that is still stored, finds
    // the object known and does not make a second one for it. Callers drop the number when no row
    // is left to meet.
    if (!keepNumber) {
        myByNumber.erase(object->myNumber);
        object->myIsRegistered = false;
    }
}

// A main-thread context processes its changes when the turn of the event loop that made them
// ends (in drags and modal panels too), so that every observer of objects-did-change hears of an
// edit, an undo or a redo without the editor asking; an explicit processPendingChanges comes
// first and leaves the turn's end nothing to do.
void ManagedObjectContext::scheduleProcessingPendingChanges()
{
    // A context on another thread gets no automatic pass: its changes wait for an explicit
    // processPendingChanges or a save.
    if (myProcessingIsScheduled || !isMainThread())
        return;
    myProcessingIsScheduled = true;
    RunLoop::main().performAfterDelay(this, 0, [this] {
        // Cleared before the work starts, so that changes made by listeners during the pass can
        // schedule another.
        myProcessingIsScheduled = false;
        processPendingChanges();
    }, RunLoopModes::common());
}

// Each object sits in at most one pending list; the map says which, so that noting a change is
// constant time however many objects one turn touches. An object that moves to another list
// leaves a stale entry behind, which processPendingChanges drops.
void ManagedObjectContext::notePending(std::vector<ManagedObject *> &list, ManagedObject *object)
{
    scheduleProcessingPendingChanges();
    auto [it, fresh] = myPendingKind.try_emplace(object, &list);
    if (!fresh) {
        if (it->second == &list)
            return;
        it->second = &list;
    }
    list.push_back(object);
}

bool ManagedObjectContext::isPendingIn(const std::vector<ManagedObject *> &list, ManagedObject *object) const
{
    auto it = myPendingKind.find(object);
    return it != myPendingKind.end() && it->second == &list;
}

void ManagedObjectContext::clearPending()
{
    myPendingInserted.clear();
    myPendingUpdated.clear();
    myPendingDeleted.clear();
    myPendingKind.clear();
}

void ManagedObjectContext::markChanged(ManagedObject *object)
{
    if (!object || myTrackingDisabled)
        return;
    // New objects are left out of myUpdated because myInserted already has them written whole.
    if (object->myIsInStore && !object->myIsDeleted)
        myUpdated.insert(object);
    // An object already noted keeps its kind: insert a scene and rename it in the same turn, and
    // listeners hear of an insert alone.
    if (!myPendingKind.count(object))
        notePending(myPendingUpdated, object);
}

void ManagedObjectContext::noteAttributeChanged(ManagedObject *object, const AttributeDescription *attribute)
{
    if (myTrackingDisabled)
        return;
    // A transient value makes the object count as updated without asking for a row: saveChanges
    // skips an updated object unless myHasStoredChanges is set.
    if (attribute->isTransient) {
        object->myHasTransientChanges = true;
    } else {
        object->myChangedAttributes[size_t(attribute->slot)] = true;
        object->myHasStoredChanges = true;
    }
    markChanged(object);
}

void ManagedObjectContext::noteToOneChanged(ManagedObject *object, const RelationshipDescription *relationship)
{
    if (myTrackingDisabled)
        return;
    object->myChangedToOnes[size_t(relationship->slot)] = true;
    object->myHasStoredChanges = true;
    markChanged(object);
}

// --- changes ----------------------------------------------------------------------------------

void ManagedObjectContext::setAttributeValue(ManagedObject *object, const AttributeDescription *attribute, const QVariant &value, bool notify)
{
    if (!checkThread("set value"))
        return;
    bool ok = false;
    // Brought to the attribute's type before the comparison, so that setting what is already held,
    // in another form, can be recognised and causes no notice and no undo step.
    const QVariant v = attribute->coerced(value, &ok);
    if (!ok) {
        logWarning(QStringLiteral("%1.%2 takes a %3 value, not a %4; the value was ignored")
                       .arg(object->myEntity->name(), attribute->name, attributeTypeName(attribute->type), QString::fromLatin1(value.typeName())));
        return;
    }
    QVariant &slot = object->myValues[size_t(attribute->slot)];
    if (sameValue(slot, v))
        return;
    const QVariant old = slot;
    if (notify)
        object->willChangeValueForKey(attribute->name);
    slot = v;
    if (notify)
        object->didChangeValueForKey(attribute->name);
    noteAttributeChanged(object, attribute);
    recordUndo([this, object, attribute, old] { setAttributeValue(object, attribute, old, true); });
}

// Changes both ends of a link in one call; the other end is written here directly, not by calling
// setToOne again. The relationship must have an inverse, which is used unchecked. To move a clip
// from track A to track B, the clip leaves A's list with a Minus notice, joins the end of B's with
// a Union notice, and then its own slot is set.
void ManagedObjectContext::setToOne(ManagedObject *object, const RelationshipDescription *relationship, ManagedObject *target, bool notify)
{
    if (!checkThread("set relationship"))
        return;
    ManagedObject *old = object->myToOnes[size_t(relationship->slot)];
    // Lets a repeated add pass without effect: setValueForUndefinedKey adds the members it wants
    // even if they are already in the list, and without this they would be appended twice.
    if (old == target)
        return;
    // Slots are laid out per entity and objects are owned per context, so a target of another kind
    // or context cannot be linked. A null target skips the test and just clears the link.
    if (target && (target->myContext != this || !target->myEntity->isKindOfEntity(relationship->destination))) {
        logWarning(QStringLiteral("%1.%2 cannot refer to that object").arg(object->myEntity->name(), relationship->name));
        return;
    }
    const RelationshipDescription *inverse = relationship->inverse;
    if (notify)
        object->willChangeValueForKey(relationship->name);
    if (inverse->isToMany) {
        if (old) {
            const QVariantList change{toVariant(object)};
            if (notify)
                old->willChangeValueForKey(inverse->name, SetMutationKind::Minus, change);
            auto &members = old->myToManys[size_t(inverse->slot)];
            members.erase(std::remove(members.begin(), members.end(), object), members.end());
            if (notify)
                old->didChangeValueForKey(inverse->name, SetMutationKind::Minus, change);
        }
        if (target) {
            const QVariantList change{toVariant(object)};
            if (notify)
                target->willChangeValueForKey(inverse->name, SetMutationKind::Union, change);
            target->myToManys[size_t(inverse->slot)].push_back(object);
            if (notify)
                target->didChangeValueForKey(inverse->name, SetMutationKind::Union, change);
        }
    } else {
        if (old) {
            if (notify)
                old->willChangeValueForKey(inverse->name);
            old->myToOnes[size_t(inverse->slot)] = nullptr;
            if (notify)
                old->didChangeValueForKey(inverse->name);
            noteToOneChanged(old, inverse);
        }
        if (target) {
            // One-to-one: the target leaves the object it was paired with.
            if (ManagedObject *previous = target->myToOnes[size_t(inverse->slot)]) {
                if (notify)
                    previous->willChangeValueForKey(relationship->name);
                previous->myToOnes[size_t(relationship->slot)] = nullptr;
                if (notify)
                    previous->didChangeValueForKey(relationship->name);
                noteToOneChanged(previous, relationship);
                // Suppose A takes T, which was paired with P. The undo recorded at the end returns
                // A to its old target but knows nothing of P; this one pairs P with T again.
                recordUndo([this, previous, relationship, target] { setToOne(previous, relationship, target, true); });
            }
            if (notify)
                target->willChangeValueForKey(inverse->name);
            target->myToOnes[size_t(inverse->slot)] = object;
            if (notify)
                target->didChangeValueForKey(inverse->name);
            noteToOneChanged(target, inverse);
        }
    }
    object->myToOnes[size_t(relationship->slot)] = target;
    if (notify)
        object->didChangeValueForKey(relationship->name);
    noteToOneChanged(object, relationship);
    // A to-many side gets no stored flag: it is reported as updated, but a save writes no row on
    // that account, because the link is stored at the to-one end.
    markChanged(old);
    markChanged(target);
    recordUndo([this, object, relationship, old] { setToOne(object, relationship, old, true); });
}

ManagedObject *ManagedObjectContext::insertNewObject(const QString &entityName)
{
    if (!checkThread("insert"))
        return nullptr;
    const EntityDescription *entity = model().entity(entityName);
    if (!entity || entity->isAbstract()) {
        logWarning(QStringLiteral("Cannot insert an object of the %1 entity \"%2\"").arg(entity ? "abstract" : "unknown", entityName));
        return nullptr;
    }
    std::shared_ptr<PersistentStore> store = myCoordinator->currentStore();
    if (!store) {
        logWarning(QStringLiteral("Cannot insert \"%1\": the context has no store").arg(entityName));
        return nullptr;
    }
    Error error;
    // Done before the object exists: syncWithStore takes an empty number map for a first load,
    // when objects are joined without notices, and an object added earlier would rule that out.
    if (!syncWithStore(&error)) {
        logWarning(QStringLiteral("Cannot insert \"%1\": %2").arg(entityName, error.localizedDescription()));
        return nullptr;
    }
    ManagedObject *object = ManagedObject::create(entity);
    // From here the context owns the object, and an undone insert does not free it: redo needs the
    // same pointer.
    myOwned.emplace_back(object);
    object->myContext = this;
    object->myNumber = store->allocateNumber();
    for (const AttributeDescription *a : entity->attributes())
        object->myValues[size_t(a->slot)] = a->defaultValue;
    addToMaps(object);
    noteInserted(object);
    notePending(myPendingInserted, object);
    recordUndo([this, object] { uninsert(object); });
    // Runs last, so that the hook meets a registered object, and what it sets is tracked and
    // undoable like other edits.
    object->awakeFromInsert();
    return object;
}

void ManagedObjectContext::nullifyRelationships(ManagedObject *object)
{
    for (const RelationshipDescription *r : object->myEntity->toOneRelationships())
        setToOne(object, r, nullptr, true);
    for (const RelationshipDescription *r : object->myEntity->toManyRelationships()) {
        // A copy, because setToOne erases from the list being read. The walk runs backwards for
        // the sake of undo: [a, b, c] is unlinked as c, b, a, and undoing last-first appends a, b,
        // c in their old order.
        const std::vector<ManagedObject *> members = object->myToManys[size_t(r->slot)];
        for (auto it = members.rbegin(); it != members.rend(); ++it)
            setToOne(*it, r->inverse, nullptr, true);
    }
}

void ManagedObjectContext::deleteObject(ManagedObject *object)
{
    if (!checkThread("delete") || !object || object->myContext != this || object->myIsDeleted || !object->myIsRegistered)
        return;
    object->prepareForDeletion();
    nullifyRelationships(object);
    // Set after the links are cut: undo steps run the other way round, so undelete makes the
    // object live before its links return.
    object->myIsDeleted = true;
    removeFromMaps(object, true);
    if (object->myIsInStore) {
        // Cutting the links may have just put the object in myUpdated, which would have its row
        // updated as well as deleted.
        myUpdated.erase(object);
        myDeleted.insert(object);
    } else {
        myInserted.erase(object);
    }
    // A new object deleted in the turn that made it was not announced, so listeners hear of
    // neither event.
    if (isPendingIn(myPendingInserted, object)) {
        myPendingKind.erase(object);   // its entry in the list is dropped when the turn is processed
    } else {
        notePending(myPendingDeleted, object);
    }
    recordUndo([this, object] { undelete(object); });
}

// Covers three states. A stored object returns with its row untouched, and its kept change flags
// tell whether it belongs in myUpdated. One that was not saved becomes an insert again. So does
// one whose deletion was saved, because the save cleared myIsInStore; it is written again under
// its old number.
void ManagedObjectContext::undelete(ManagedObject *object)
{
    if (!object->myIsDeleted)
        return;
    object->myIsDeleted = false;
    addToMaps(object);
    if (object->myIsInStore) {
        myDeleted.erase(object);
        if (object->myHasStoredChanges || object->myHasTransientChanges)
            myUpdated.insert(object);
    } else {
        noteInserted(object);
    }
    notePending(myPendingInserted, object);
    recordUndo([this, object] { deleteObject(object); });
}

// Undoing an insert takes the object out whether or not it was saved since: an object the
// store holds leaves as a delete does, so that the next save removes its row.
void ManagedObjectContext::uninsert(ManagedObject *object)
{
    if (!object->myIsRegistered || (object->myIsInStore && object->myIsDeleted))
        return;
    nullifyRelationships(object);
    // Past the guard above, this is true just for an unsaved object that was deleted; that
    // deletion was already dealt with, so it is not noted again.
    const bool wasDeleted = object->myIsDeleted;
    if (object->myIsInStore) {
        object->myIsDeleted = true;
        removeFromMaps(object, true);
        myUpdated.erase(object);
        myDeleted.insert(object);
    } else {
        removeFromMaps(object, false);
        myInserted.erase(object);
        object->myIsDeleted = false;
    }
    if (isPendingIn(myPendingInserted, object))
        myPendingKind.erase(object);   // its entry in the list is dropped when the turn is processed
    else if (!wasDeleted)
        notePending(myPendingDeleted, object);
    recordUndo([this, object] { reinsert(object); });
}

void ManagedObjectContext::reinsert(ManagedObject *object)
{
    // Tells the outcomes of uninsert apart. A stored object kept its number and was marked
    // deleted, so it is still registered; an unsaved one, or one whose removal was saved since, is
    // unregistered and returns as a new insert. A registered object in another state was not taken
    // out by uninsert, and the call does nothing.
    const bool takenFromStore = object->myIsRegistered && object->myIsInStore && object->myIsDeleted;
    if (object->myIsRegistered && !takenFromStore)
        return;
    object->myIsDeleted = false;
    addToMaps(object);
    if (takenFromStore) {
        // Back as it was, its row untouched.
        myDeleted.erase(object);
        if (object->myHasStoredChanges || object->myHasTransientChanges)
            myUpdated.insert(object);
    } else {
        noteInserted(object);
    }
    notePending(myPendingInserted, object);
    recordUndo([this, object] { uninsert(object); });
}

void ManagedObjectContext::discardInsertedObjects(const std::vector<ManagedObject *> &objects)
{
    UndoDisabler noUndo(this);
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        if ((*it)->myContext == this && !(*it)->myIsInStore)
            uninsert(*it);
}

void ManagedObjectContext::registerUndoOfInsertion(const std::vector<ManagedObject *> &objects)
{
    // One undo step for a whole batch. The closure holds a copy of the list, and uninsert passes
    // over objects that have already been taken out. Its calls record their own opposites, a
    // reinsert for each object removed.
    recordUndo([this, objects] {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
            uninsert(*it);
    });
}

// --- loading ----------------------------------------------------------------------------------

bool ManagedObjectContext::syncWithStore(Error *error)
{
    quint64 serial = 0, predecessor = 0, predecessorGeneration = 0;
    // The serial tells which store is current and the generation which state of it. Together they
    // show whether the context's objects are up to date; a synced serial of 0 means that nothing
    // has been loaded.
    std::shared_ptr<PersistentStore> store = myCoordinator->currentStore(&serial, &predecessor, &predecessorGeneration);
    if (!store)
        return true;
    const quint64 generation = store->generation();
    if (serial == mySyncedSerial && generation == mySyncedGeneration)
        return true;
    // With serial 3 at generation 7 synced, a copy with serial 4 that names 3 and 7 as its
    // predecessor holds the same rows, so taking over its marks spares a reload.
    if (mySyncedSerial != 0 && predecessor == mySyncedSerial && predecessorGeneration == mySyncedGeneration) {
        // The store was copied from the one we know (Save As): same objects, same numbers.
        mySyncedSerial = serial;
        mySyncedGeneration = generation;
        return true;
    }
    StoreSnapshot snapshot;
    // On failure nothing has been touched and the marks keep their old values, so the next call
    // tries again.
    if (!store->load(&snapshot, error))
        return false;

    UndoDisabler noUndo(this);
    // Loaded values are not edits: while this is raised, observers still get notices, but no
    // object is marked changed or pending and no undo is kept.
    ++myTrackingDisabled;
    // Must be read before adoptRows fills the map.
    const bool firstLoad = myByNumber.empty();
    std::vector<ManagedObject *> fetched;
    std::vector<std::pair<ManagedObject *, const StoredObject *>> refreshed;
    adoptRows(snapshot, &fetched, &refreshed);
    // Relationships: on a first load the objects are joined directly (nobody observes them
    // yet); later loads go through setToOne so that observers hear of the changes.
    {
        // The fetched objects follow the order of the rows, so one index is enough to pair them.
        // With rows 1, 2, 3 and object 2 already known, fetched is [1, 3]: row 1 matches, row 2 is
        // passed over and row 3 matches. The objects are made beforehand so that a row can refer
        // to a later one.
        size_t i = 0;
        for (const StoredObject &stored : snapshot.objects) {
            if (i < fetched.size() && fetched[i]->myNumber == stored.number)
                resolveToOnes(fetched[i++], stored, firstLoad);
        }
    }
    for (auto &[object, stored] : refreshed)
        resolveToOnes(object, *stored, false);
    if (!firstLoad)
        dropObjectsGoneFromStore(snapshot);
    // Called once the links are in place and while tracking is still off, so what the hook sets
    // does not make a freshly loaded object look edited.
    for (ManagedObject *object : fetched)
        object->awakeFromFetch();
    --myTrackingDisabled;
    mySyncedSerial = serial;
    // The generation of the snapshot itself, not the one read earlier: another context may have
    // saved between the two reads.
    mySyncedGeneration = snapshot.generation;
    return true;
}

// Makes an object for every row the context does not hold yet (its values moved out of the
// row), and gives unchanged objects the values another context saved since.
void ManagedObjectContext::adoptRows(StoreSnapshot &snapshot, std::vector<ManagedObject *> *fetched,
                                     std::vector<std::pair<ManagedObject *, const StoredObject *>> *refreshed)
{
    fetched->reserve(snapshot.objects.size());
    if (myByNumber.empty()) {
        myByNumber.reserve(snapshot.objects.size());
        myOwned.reserve(myOwned.size() + snapshot.objects.size());
    }
    for (StoredObject &stored : snapshot.objects) {
        auto it = myByNumber.find(stored.number);
        if (it == myByNumber.end()) {
            ManagedObject *object = ManagedObject::create(stored.entity);
            myOwned.emplace_back(object);
            object->myContext = this;
            object->myNumber = stored.number;
            object->myIsInStore = true;
            // Taken whole, without notices, as the object is new. The row keeps its to-one
            // numbers, which resolveToOnes still needs.
            object->myValues = std::move(stored.attributes);
            addToMaps(object);
            fetched->push_back(object);
        } else if (ManagedObject *object = it->second; object->myIsInStore && !object->hasChanges()) {
            if (object->myEntity != stored.entity)
                continue;   // never: numbers are not reused
            // Objects with unsaved changes do not get here, so a local edit is kept over what
            // another context saved.
            for (const AttributeDescription *a : stored.entity->attributes()) {
                if (a->isTransient)
                    continue;
                const QVariant &v = stored.attributes[size_t(a->slot)];
                if (!sameValue(object->myValues[size_t(a->slot)], v)) {
                    object->willChangeValueForKey(a->name);
                    object->myValues[size_t(a->slot)] = v;
                    object->didChangeValueForKey(a->name);
                }
            }
            // Points into the snapshot, whose object list must therefore not grow or move until
            // the links are resolved.
            refreshed->emplace_back(object, &stored);
        }
    }
}

// Turns the stored target numbers into pointers. 0 stands for no target, and a target that is
// missing or deleted here is treated the same way. The direct form writes both ends without
// notices and relies on the slots being empty; members join a to-many list in row order.
void ManagedObjectContext::resolveToOnes(ManagedObject *object, const StoredObject &stored, bool direct)
{
    for (const RelationshipDescription *r : stored.entity->toOneRelationships()) {
        const qint64 number = stored.toOnes[size_t(r->slot)];
        ManagedObject *target = nullptr;
        if (number > 0) {
            auto t = myByNumber.find(number);
            target = t == myByNumber.end() || t->second->myIsDeleted ? nullptr : t->second;
        }
        if (!direct) {
            setToOne(object, r, target, true);
        } else if (target) {
            object->myToOnes[size_t(r->slot)] = target;
            if (r->inverse->isToMany)
                target->myToManys[size_t(r->inverse->slot)].push_back(object);
            else
                target->myToOnes[size_t(r->inverse->slot)] = object;
        }
    }
}

// Stored objects that another context has deleted since.
void ManagedObjectContext::dropObjectsGoneFromStore(const StoreSnapshot &snapshot)
{
    std::unordered_set<qint64> present;
    present.reserve(snapshot.objects.size());
    for (const StoredObject &stored : snapshot.objects)
        present.insert(stored.number);
    // Collected first, since removeFromMaps erases from the map being walked. Objects with local
    // changes stay, though their row is gone.
    std::vector<ManagedObject *> gone;
    for (auto &[number, object] : myByNumber)
        if (object->myIsInStore && !object->hasChanges() && !present.count(number))
            gone.push_back(object);
    for (ManagedObject *object : gone) {
        object->willTurnIntoFault();
        nullifyRelationships(object);
        removeFromMaps(object, false);
        object->myIsInStore = false;
        object->didTurnIntoFault();
    }
}

// --- fetching ---------------------------------------------------------------------------------

std::vector<ManagedObject *> ManagedObjectContext::executeFetchRequest(const FetchRequest &request, Error *error)
{
    if (!checkThread("fetch"))
        return {};
    const EntityDescription *entity = model().entity(request.entityName);
    if (!entity) {
        if (error)
            *error = storeError(kStoreModelMismatchError, QStringLiteral("The model has no entity \"%1\"").arg(request.entityName));
        return {};
    }
    // Fetches answer from memory, so the objects must match the store first. Unsaved inserts are
    // found as well, and unsaved deletes are not, because the entity maps reflect both at once.
    if (!syncWithStore(error))
        return {};
    std::vector<ManagedObject *> result;
    std::vector<const EntityDescription *> entities{entity};
    // The list grows while it is walked, hence the index: push_back can invalidate iterators.
    // Subentities are added behind their parent until no level is left.
    if (request.includesSubentities)
        for (size_t i = 0; i < entities.size(); ++i)
            for (const EntityDescription *sub : entities[i]->subentities())
                entities.push_back(sub);
    for (const EntityDescription *e : entities) {
        auto it = myByEntity.find(e);
        if (it == myByEntity.end())
            continue;
        for (const auto &[number, object] : it->second)
            if (request.predicate.isNull() || request.predicate.evaluate(toVariant(object)))
                result.push_back(object);
    }
    // Each entity has its own map, so the results of several arrive in blocks; sorting by number
    // interleaves them.
    if (entities.size() > 1)
        std::sort(result.begin(), result.end(), [](const ManagedObject *a, const ManagedObject *b) { return a->myNumber < b->myNumber; });
    if (!request.sortDescriptors.empty()) {
        std::vector<std::pair<std::vector<QVariant>, ManagedObject *>> keyed;
        keyed.reserve(result.size());
        for (ManagedObject *o : result) {
            std::vector<QVariant> keys;
            for (const SortDescriptor &d : request.sortDescriptors)
                keys.push_back(predicateValueForKeyPath(toVariant(o), d.keyPath));
            keyed.emplace_back(std::move(keys), o);
        }
        // Later descriptors decide where earlier ones tie, and the stable sort leaves full ties in
        // the order they came in. Objects 1, 2, 3 named b, a, a come out as 2, 3, 1.
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto &a, const auto &b) {
            for (size_t i = 0; i < request.sortDescriptors.size(); ++i) {
                const int c = compareValues(a.first[i], b.first[i]);
                if (c != 0)
                    return request.sortDescriptors[i].ascending ? c < 0 : c > 0;
            }
            return false;
        });
        for (size_t i = 0; i < keyed.size(); ++i)
            result[i] = keyed[i].second;
    }
    // Cut after sorting, so the limit keeps the first objects in the requested order; 0 or less
    // means no limit.
    if (request.fetchLimit > 0 && result.size() > size_t(request.fetchLimit))
        result.resize(size_t(request.fetchLimit));
    return result;
}

qsizetype ManagedObjectContext::countForFetchRequest(const FetchRequest &request, Error *error)
{
    // Runs the whole fetch, so the fetch limit caps the count. A failed fetch counts 0, and the
    // error tells it from an empty result.
    return qsizetype(executeFetchRequest(request, error).size());
}

ManagedObject *ManagedObjectContext::objectWithID(const ManagedObjectID &id)
{
    if (!checkThread("look up") || id.isNull())
        return nullptr;
    std::shared_ptr<PersistentStore> store = myCoordinator->currentStore();
    if (!store || store->identifier() != id.storeIdentifier())
        return nullptr;
    if (!syncWithStore(nullptr))
        return nullptr;
    // The entity must match exactly: an id made for a parent entity does not find an object of a
    // subentity.
    auto it = myByNumber.find(id.number());
    if (it == myByNumber.end() || it->second->myIsDeleted || it->second->myEntity != id.entity())
        return nullptr;
    return it->second;
}

ManagedObject *ManagedObjectContext::objectForURI(const QUrl &uri)
{
    return objectWithID(myCoordinator->managedObjectIDForURIRepresentation(uri));
}

// --- pending changes and saving -----------------------------------------------------------------

void ManagedObjectContext::processPendingChanges()
{
    // A listener that asks for processing during a pass gets none; what it changed goes into the
    // emptied lists and is reported by a later pass.
    if (!checkThread("process changes") || myIsProcessing)
        return;
    if (myPendingKind.empty()) {
        clearPending();
        return;
    }
    ObjectsDidChange change;
    // Keep each object once, in the list it ended up in.
    auto take = [this](std::vector<ManagedObject *> &list, std::vector<ManagedObject *> &into) {
        into.reserve(list.size());
        for (ManagedObject *o : list) {
            auto it = myPendingKind.find(o);
            if (it != myPendingKind.end() && it->second == &list) {
                into.push_back(o);
                // An object can sit twice in one list: insert, undo and redo in one turn leave [o,
                // o]. Setting its entry to null after the first match drops the second.
                it->second = nullptr;
            }
        }
    };
    take(myPendingInserted, change.inserted);
    take(myPendingUpdated, change.updated);
    take(myPendingDeleted, change.deleted);
    clearPending();
    if (change.inserted.empty() && change.updated.empty() && change.deleted.empty())
        return;
    myIsProcessing = true;
    // A copy, as a listener may add or remove listeners while the loop runs.
    const auto listeners = myListeners;
    for (const auto &[id, listener] : listeners)
        listener(change);
    if (isMainThread())
        NotificationCenter::defaultCenter().postNotificationName(kObjectsDidChangeNotification, this,
                                                                 {{kInsertedObjectsKey, variantList(change.inserted)},
                                                                  {kUpdatedObjectsKey, variantList(change.updated)},
                                                                  {kDeletedObjectsKey, variantList(change.deleted)}});
    myIsProcessing = false;
}

void ManagedObjectContext::noteInserted(ManagedObject *object)
{
    // Also reached by undelete and reinsert, so an open log can hold the same object more than
    // once.
    myInserted.insert(object);
    for (InsertionLog *log : myInsertionLogs)
        log->myObjects.push_back(object);
}

ManagedObjectContext::InsertionLog::InsertionLog(ManagedObjectContext *context) : myContext(context)
{
    // The context keeps a plain pointer to the log until the log's destructor takes it out, and
    // that destructor uses the context, so the context has to outlive the log.
    myContext->myInsertionLogs.push_back(this);
}

ManagedObjectContext::InsertionLog::~InsertionLog()
{
    auto &logs = myContext->myInsertionLogs;
    logs.erase(std::remove(logs.begin(), logs.end(), this), logs.end());
}

std::vector<ManagedObject *> ManagedObjectContext::InsertionLog::objects() const
{
    // The set drops repeats, and the test against myInserted leaves out objects that have since
    // been deleted, undone or saved.
    std::unordered_set<ManagedObject *> still;
    for (ManagedObject *o : myObjects)
        if (myContext->myInserted.count(o))
            still.insert(o);
    return sortedByNumber(still);
}

bool ManagedObjectContext::hasChanges() const
{
    return !myInserted.empty() || !myUpdated.empty() || !myDeleted.empty();
}

std::vector<ManagedObject *> ManagedObjectContext::insertedObjects() const
{
    return sortedByNumber(myInserted);
}

std::vector<ManagedObject *> ManagedObjectContext::updatedObjects() const
{
    return sortedByNumber(myUpdated);
}

std::vector<ManagedObject *> ManagedObjectContext::deletedObjects() const
{
    return sortedByNumber(myDeleted);
}

bool ManagedObjectContext::save(Error *error)
{
    return saveChanges(nullptr, QString(), error);
}

bool ManagedObjectContext::saveAs(const QString &type, const QString &path, Error *error)
{
    return saveChanges(&type, path, error);
}

// Runs in a fixed order: listeners and willSave hooks get to make their last changes, the sets are
// turned into rows, the store writes them, and the change marks are cleared once that has
// succeeded. A failed write leaves the sets and flags in place, so the save can be tried again. A
// null newType saves in place; otherwise the store is copied.
bool ManagedObjectContext::saveChanges(const QString *newType, const QString &newPath, Error *error)
{
    if (!checkThread("save")) {
        if (error)
            *error = storeError(kStoreNoStoreError, QStringLiteral("A context can only be saved on its own thread"));
        return false;
    }
    processPendingChanges();
    quint64 serial = 0;
    std::shared_ptr<PersistentStore> store = myCoordinator->currentStore(&serial);
    if (!store) {
        if (error)
            *error = storeError(kStoreNoStoreError, QStringLiteral("There is no store to save to"));
        return false;
    }
    {
        // What the hooks change goes into this save but not into the undo history. The loop runs
        // over a merged copy, because willSave may alter the three sets.
        UndoDisabler noUndo(this);
        std::unordered_set<ManagedObject *> all = myInserted;
        all.insert(myUpdated.begin(), myUpdated.end());
        all.insert(myDeleted.begin(), myDeleted.end());
        for (ManagedObject *object : sortedByNumber(all))
            object->willSave();
    }
    processPendingChanges();

    // Transient slots stay empty but keep their place, so the slot numbers still match. Links are
    // written as numbers, 0 for none. A new object has had its number since its insertion, so a
    // row may refer to another that is inserted in the same save.
    auto stored = [](const ManagedObject *object) {
        StoredObject s;
        s.number = object->myNumber;
        s.entity = object->myEntity;
        s.attributes.resize(object->myValues.size());
        for (const AttributeDescription *a : object->myEntity->attributes())
            if (!a->isTransient)
                s.attributes[size_t(a->slot)] = object->myValues[size_t(a->slot)];
        s.toOnes.reserve(object->myToOnes.size());
        for (const ManagedObject *t : object->myToOnes)
            s.toOnes.push_back(t ? t->myNumber : 0);
        return s;
    };
    const std::vector<ManagedObject *> inserted = sortedByNumber(myInserted);
    const std::vector<ManagedObject *> updated = sortedByNumber(myUpdated);
    const std::vector<ManagedObject *> deleted = sortedByNumber(myDeleted);
    StoreChanges changes;
    changes.inserted.reserve(inserted.size());
    for (ManagedObject *o : inserted)
        changes.inserted.push_back(stored(o));
    for (ManagedObject *o : updated) {
        // Objects that are here for a transient value or a to-many list alone have nothing to
        // write.
        if (!o->myHasStoredChanges)
            continue;
        changes.updated.push_back({stored(o), o->myChangedAttributes, o->myChangedToOnes});
    }
    for (ManagedObject *o : deleted) {
        StoredObject s;
        s.number = o->myNumber;
        s.entity = o->myEntity;
        changes.deleted.push_back(std::move(s));
    }
    if (newType && store->isFileChangedElsewhere()) {
        // Another program saved over the file this context read: reading it again would mix
        // its objects with ours. The copy is made from what this context holds, all of it.
        StoreChanges whole;
        whole.isWholeGraph = true;
        std::unordered_set<ManagedObject *> live;
        for (const auto &[number, object] : myByNumber)
            if (!myDeleted.count(object))
                live.insert(object);
        for (ManagedObject *o : sortedByNumber(live))
            whole.inserted.push_back(stored(o));
        changes = std::move(whole);
    }
    const quint64 before = store->generation();
    if (newType) {
        // The copy holds the changes: the new file is written once, whole, or not at all.
        if (!myCoordinator->migratePersistentStore(*newType, newPath, &changes, error))
            return false;
        quint64 copySerial = 0;
        std::shared_ptr<PersistentStore> copy = myCoordinator->currentStore(&copySerial);
        // The copy's marks are taken over if the context was up to date with the original.
        // Otherwise the old marks stay, so the next sync does not mistake the context for current.
        if (serial == mySyncedSerial && before == mySyncedGeneration && copy) {
            mySyncedSerial = copySerial;
            mySyncedGeneration = copy->generation();
        }
    } else {
        if (!store->save(changes, error))
            return false;
        const quint64 after = store->generation();
        // From 7 to 8 is this save alone. From 7 to 9 means that another context saved too, so the
        // mark stays at 7 and the next syncWithStore loads its rows.
        if (serial == mySyncedSerial && before == mySyncedGeneration && after <= before + 1)
            mySyncedGeneration = after;
    }

    auto clearChanges = [](ManagedObject *o) {
        std::fill(o->myChangedAttributes.begin(), o->myChangedAttributes.end(), false);
        std::fill(o->myChangedToOnes.begin(), o->myChangedToOnes.end(), false);
        o->myHasStoredChanges = false;
        o->myHasTransientChanges = false;
    };
    for (ManagedObject *o : inserted) {
        o->myIsInStore = true;
        clearChanges(o);
    }
    for (ManagedObject *o : updated)
        clearChanges(o);
    for (ManagedObject *o : deleted) {
        // Stays alive (undo may bring it back as a new insert) but is no longer registered.
        removeFromMaps(o, false);
        o->myIsInStore = false;
        clearChanges(o);
    }
    // Emptied before didSave runs, so what a hook changes counts toward the next save.
    myInserted.clear();
    myUpdated.clear();
    myDeleted.clear();
    for (auto *list : {&inserted, &updated})
        for (ManagedObject *o : *list)
            o->didSave();
    for (ManagedObject *o : deleted)
        o->didSave();
    return true;
}

// Rollback sets every value back at once and tells observers only then, so that what they
// recompute from one value sees all the others restored too. What they change in turn is an
// ordinary change, which the next save writes.
void ManagedObjectContext::rollback()
{
    if (!checkThread("roll back"))
        return;
    UndoDisabler noUndo(this);
    StoreSnapshot snapshot;
    if (std::shared_ptr<PersistentStore> store = myCoordinator->currentStore()) {
        Error error;
        if (!store->load(&snapshot, &error))
            logWarning(QStringLiteral("Could not reread the store to roll back: %1").arg(error.localizedDescription()));
    }
    std::unordered_map<qint64, const StoredObject *> rows;
    for (const StoredObject &s : snapshot.objects)
        rows.emplace(s.number, &s);
    // Objects never saved leave; deleted ones come back; changed ones take their stored values.
    std::vector<ManagedObject *> unsaved;
    for (auto &[number, object] : myByNumber)
        if (!object->myIsInStore)
            unsaved.push_back(object);
    std::vector<ManagedObject *> restore = sortedByNumber(myUpdated);
    for (ManagedObject *o : sortedByNumber(myDeleted))
        restore.push_back(o);
    // Worked out before the maps and flags below are altered, because it looks up targets in
    // myByNumber and compares with the current values.
    RollbackChanges changes = rollbackChanges(unsaved, restore, rows);

    // The context forgets its changes first, so that whatever observers do next is tracked.
    std::vector<ManagedObject *> announce[3];   // inserted, updated, deleted
    for (ManagedObject *object : unsaved) {
        if (!isPendingIn(myPendingInserted, object))
            announce[2].push_back(object);   // listeners were told of it
        removeFromMaps(object, false);
        object->myIsDeleted = false;
    }
    for (ManagedObject *object : restore) {
        if (object->myIsDeleted) {
            if (!isPendingIn(myPendingDeleted, object))
                announce[0].push_back(object);
            object->myIsDeleted = false;
            addToMaps(object);
        } else {
            announce[1].push_back(object);
        }
        std::fill(object->myChangedAttributes.begin(), object->myChangedAttributes.end(), false);
        std::fill(object->myChangedToOnes.begin(), object->myChangedToOnes.end(), false);
        object->myHasStoredChanges = object->myHasTransientChanges = false;
    }
    for (const auto &[key, members] : changes.toManys)
        announce[1].push_back(key.first);
    myInserted.clear();
    myUpdated.clear();
    myDeleted.clear();
    clearPending();
    // An object can be in more than one of these lists. Updates skip objects that already have a
    // kind or have left the maps, so a returning object is reported as inserted.
    for (ManagedObject *o : announce[0])
        notePending(myPendingInserted, o);
    for (ManagedObject *o : announce[1])
        if (o->myIsRegistered && !myPendingKind.count(o))
            notePending(myPendingUpdated, o);
    for (ManagedObject *o : announce[2])
        notePending(myPendingDeleted, o);
    applyRollback(changes);
    if (myUndoManager)
        myUndoManager->removeAllActionsWithTarget(this);
}

bool ManagedObjectContext::RollbackChanges::ByNumber::operator()(const std::pair<ManagedObject *, const RelationshipDescription *> &a,
                                                                  const std::pair<ManagedObject *, const RelationshipDescription *> &b) const
{
    // Orders by number and slot instead of by address, so the order does not depend on where
    // objects lie in memory, and the changes of one to-many side gather under one key.
    return std::pair(a.first->myNumber, a.second->slot) < std::pair(b.first->myNumber, b.second->slot);
}

ManagedObjectContext::RollbackChanges ManagedObjectContext::rollbackChanges(const std::vector<ManagedObject *> &unsaved,
                                                                            const std::vector<ManagedObject *> &restore,
                                                                            const std::unordered_map<qint64, const StoredObject *> &rows) const
{
    RollbackChanges changes;
    std::unordered_set<ManagedObject *> leaving(unsaved.begin(), unsaved.end());
    std::set<std::pair<ManagedObject *, const RelationshipDescription *>> scheduled;
    // The first plan for a slot wins. Say an object points to unsaved 9 and its row names 5: the
    // row plans 5, and the later pass that clears links to 9 finds the slot already planned and is
    // ignored.
    auto schedule = [&](ManagedObject *object, const RelationshipDescription *r, ManagedObject *target) {
        if (object->myToOnes[size_t(r->slot)] != target && scheduled.emplace(object, r).second)
            changes.toOnes.push_back({object, r, target});
    };
    for (ManagedObject *object : restore) {
        auto row = rows.find(object->myNumber);
        if (row == rows.end())
            continue;
        for (const AttributeDescription *a : object->myEntity->attributes()) {
            if (a->isTransient)
                continue;
            bool ok = false;
            const QVariant v = a->coerced(row->second->attributes[size_t(a->slot)], &ok);
            if (ok && !sameValue(object->myValues[size_t(a->slot)], v))
                changes.attributes.push_back({object, a, v});
        }
        for (const RelationshipDescription *r : object->myEntity->toOneRelationships()) {
            auto t = myByNumber.find(row->second->toOnes[size_t(r->slot)]);
            ManagedObject *target = t == myByNumber.end() || leaving.count(t->second) ? nullptr : t->second;
            // Checked here because applyRollback writes the pointer directly, without the test in
            // setToOne.
            schedule(object, r, target && target->myEntity->isKindOfEntity(r->destination) ? target : nullptr);
        }
    }
    // Whatever still refers to a leaving object lets go of it.
    for (ManagedObject *object : unsaved) {
        for (const RelationshipDescription *r : object->myEntity->toOneRelationships()) {
            if (ManagedObject *target = object->myToOnes[size_t(r->slot)]; target && !r->inverse->isToMany
                && target->myToOnes[size_t(r->inverse->slot)] == object)
                schedule(target, r->inverse, nullptr);
            schedule(object, r, nullptr);
        }
        for (const RelationshipDescription *r : object->myEntity->toManyRelationships())
            for (ManagedObject *member : object->myToManys[size_t(r->slot)])
                schedule(member, r->inverse, nullptr);
    }
    // The to-many sides follow from the to-ones.
    for (const RollbackChanges::ToOne &c : changes.toOnes) {
        if (!c.relationship->inverse->isToMany)
            continue;
        // Reads the current pointers, so it must run before they are overwritten. An object that
        // moves from track 4 to track 6 is listed as removed under 4 and as added under 6.
        const RelationshipDescription *inverse = c.relationship->inverse;
        if (ManagedObject *old = c.object->myToOnes[size_t(c.relationship->slot)])
            changes.toManys[{old, inverse}].removed.push_back(c.object);
        if (c.target)
            changes.toManys[{c.target, inverse}].added.push_back(c.object);
    }
    return changes;
}

void ManagedObjectContext::applyRollback(const RollbackChanges &changes)
{
    // Every will-change first, then every value, then every did-change in reverse order.
    for (const RollbackChanges::ToOne &c : changes.toOnes)
        c.object->willChangeValueForKey(c.relationship->name);
    // Members are grouped, so three objects leaving one list make one Minus notice and not three.
    for (const auto &[key, members] : changes.toManys) {
        if (!members.removed.empty())
            key.first->willChangeValueForKey(key.second->name, SetMutationKind::Minus, variantList(members.removed));
        if (!members.added.empty())
            key.first->willChangeValueForKey(key.second->name, SetMutationKind::Union, variantList(members.added));
    }
    for (const RollbackChanges::Attribute &c : changes.attributes)
        c.object->willChangeValueForKey(c.attribute->name);

    // Written straight into the slots: going through setAttributeValue or setToOne would notify
    // one by one and mark the objects as changed again.
    for (const RollbackChanges::Attribute &c : changes.attributes)
        c.object->myValues[size_t(c.attribute->slot)] = c.value;
    for (const RollbackChanges::ToOne &c : changes.toOnes)
        c.object->myToOnes[size_t(c.relationship->slot)] = c.target;
    for (const auto &[key, members] : changes.toManys) {
        auto &list = key.first->myToManys[size_t(key.second->slot)];
        for (ManagedObject *m : members.removed)
            list.erase(std::remove(list.begin(), list.end(), m), list.end());
        list.insert(list.end(), members.added.begin(), members.added.end());
    }

    for (auto it = changes.attributes.rbegin(); it != changes.attributes.rend(); ++it)
        it->object->didChangeValueForKey(it->attribute->name);
    for (auto it = changes.toManys.rbegin(); it != changes.toManys.rend(); ++it) {
        // Union closes before Minus because it was opened after it, which keeps the pairs nested.
        if (!it->second.added.empty())
            it->first.first->didChangeValueForKey(it->first.second->name, SetMutationKind::Union, variantList(it->second.added));
        if (!it->second.removed.empty())
            it->first.first->didChangeValueForKey(it->first.second->name, SetMutationKind::Minus, variantList(it->second.removed));
    }
    for (auto it = changes.toOnes.rbegin(); it != changes.toOnes.rend(); ++it)
        it->object->didChangeValueForKey(it->relationship->name);
}

void ManagedObjectContext::destroyAll()
{
    // The hooks run in two full rounds before any object loses its context, so an object can still
    // reach the others from them.
    for (auto &object : myOwned)
        if (object->myIsRegistered)
            object->willTurnIntoFault();
    for (auto &object : myOwned)
        if (object->myIsRegistered)
            object->didTurnIntoFault();
    for (auto &object : myOwned)
        object->myContext = nullptr;
    myByNumber.clear();
    myByEntity.clear();
    myInserted.clear();
    myUpdated.clear();
    myDeleted.clear();
    clearPending();
    myOwned.clear();
    // Makes the next syncWithStore a first load again.
    mySyncedSerial = 0;
    mySyncedGeneration = 0;
}

void ManagedObjectContext::reset()
{
    if (!checkThread("reset"))
        return;
    // Posted while the objects are still there, so observers can let go of their pointers.
    if (isMainThread())
        NotificationCenter::defaultCenter().postNotificationName(kContextWillResetNotification, this);
    if (myUndoManager)
        myUndoManager->removeAllActionsWithTarget(this);
    destroyAll();
}

} // namespace tq
