/*
 * Holds what the store types share: opening, loading, saving, copying and checking a store, while
 * reading and writing the format is left to the subclass. Opening reads and validates the whole
 * file and keeps the result for the first load; later loads read again. A save makes sure the file
 * may be written and is still the one known here, then writes and raises the generation. copyTo
 * builds a complete new store beside its destination and moves it into place once it has been read
 * back. myMutex guards the state of each store; private steps such as checkFileUnchanged run with
 * it already held.
 */
#include "Platform/Store/PersistentStore.h"

#include "Platform/Store/SQLiteStore.h"
#include "Platform/Store/StoreFiles.h"
#include "Platform/Store/XMLStore.h"
#include "Platform/Base/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <unordered_map>

#include <algorithm>
#include <cmath>

namespace tq {

void sortStoredObjects(std::vector<StoredObject> &objects)
{
    const auto byNumber = [](const StoredObject &a, const StoredObject &b) { return a.number < b.number; };
    // A list already in order costs a single pass. Others need the sort, because validate and its
    // binary search depend on ascending numbers.
    if (!std::is_sorted(objects.begin(), objects.end(), byNumber))
        std::stable_sort(objects.begin(), objects.end(), byNumber);
}

qint64 utf8Size(const QString &text)
{
    qint64 bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Counts without encoding the text: "a" takes 1 byte, "é" 2 and "€" 3. Each half of a
        // surrogate pair counts 2.
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isSurrogate(u) ? 2 : 3;   // a surrogate pair takes four
    }
    return bytes;
}

// Seconds since 1970 with milliseconds as the fraction: 1500 ms becomes 1.5.
double storedSeconds(const QDateTime &date) { return double(date.toMSecsSinceEpoch()) / 1000.0; }

bool dateFromStoredSeconds(double seconds, QDateTime *date)
{
    // Keeps the product below in range: 1e14 seconds are 1e17 milliseconds, well within qint64.
    // NaN and infinities are refused, and the caller's date stays as it was.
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
    // This type needs a file, so an empty path falls through to the error below. XML accepts one,
    // for a store in memory.
    if (type == kSQLiteStoreType && !file.isEmpty())
        return std::make_unique<SQLiteStore>(file, model);
    if (type == kXMLStoreType)
        return std::make_unique<XMLStore>(file, model);
    if (error)
        *error = storeError(kStoreIOError, QStringLiteral("Unknown store type \"%1\"").arg(type), shownPath);
    return nullptr;
}
} // namespace

// A new store starts with an identifier of its own; copyTo replaces it with that of the source.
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
    // An XML store is recognised only if its root element starts within these first 256 bytes.
    const QByteArray head = file.read(256);
    if (head.startsWith("SQLite format 3"))
        return kSQLiteStoreType;
    // An XML text is a store only when its root element is ours, so that a user's XML file is
    // never taken for a document (nor a document for a text).
    const QByteArray start = head.trimmed();
    if ((start.startsWith("<?xml") || start.startsWith("<scenira-store")) && head.contains("<scenira-store"))
        return kXMLStoreType;
    return {};
}

PersistentStore::Limits PersistentStore::limitsOfType(const QString &type)
{
    if (type == kXMLStoreType)
        return {xmlStoreFileSizeLimit(), xmlStoreFileSizeLimit()};
    return {sqliteStoreLengthLimit(), 0};
}

qint64 PersistentStore::storedBinarySize(const QString &type, qint64 bytes)
{
    // Base64 turns each started group of three bytes into four characters: 3 bytes take 4 and 4
    // bytes take 8.
    return type == kXMLStoreType ? (bytes + 2) / 3 * 4 : bytes;   // base64 in XML
}

std::unique_ptr<PersistentStore> PersistentStore::open(const QString &type, const QString &path,
                                                       std::shared_ptr<const ManagedObjectModel> model, Error *error)
{
    return openFile(type, path, std::move(model), false, error);
}

// Opens an existing file or creates a missing one; an empty path counts as missing. A store is
// returned only after its contents have passed validate. copyTo calls this with isCopy set and the
// destination as shownPath, so that errors name the file the user knows and not the side file.
std::unique_ptr<PersistentStore> PersistentStore::openFile(const QString &type, const QString &path,
                                                           std::shared_ptr<const ManagedObjectModel> model, bool isCopy, Error *error,
                                                           const QString &shownPath)
{
    if (!model) {
        if (error)
            *error = storeError(kStoreModelInvalidError, QStringLiteral("No model for the store"), path);
        return nullptr;
    }
    std::unique_ptr<PersistentStore> store = makeStore(type, path, shownPath.isEmpty() ? path : shownPath, model, error);
    if (!store)
        return nullptr;
    // Nobody else has the store yet, but the steps below run with the lock held as they do
    // elsewhere. Declared after store, the lock is released before a failed store is destroyed.
    std::lock_guard lock(store->myMutex);
    store->myIsCopy = isCopy;
    store->myShownPath = shownPath;
    removeLeftovers(path);
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    if (!exists) {
        if (!store->create(error))
            return nullptr;
        // create may have noted the state already; if not, it is taken from the new file.
        if (!path.isEmpty() && !store->myFileState)
            store->myFileState = FileState::ofPath(path);
        // A new store has no objects, so the first load gets this empty snapshot without reading
        // the file.
        store->myOpeningSnapshot = std::make_unique<StoreSnapshot>();
        store->myOpeningSnapshot->generation = store->myGeneration;
        return store;
    }
    auto snapshot = std::make_unique<StoreSnapshot>();
    if (!store->readAll(snapshot.get(), error) || !store->validate(*snapshot, error))
        return nullptr;
    // A store type that knows the state it read notes it itself.
    if (!store->myFileState)
        store->myFileState = FileState::ofPath(path);
    // validate has shown the numbers to be ascending, so the last object has the highest one. If
    // that is 41, the next number must be at least 42.
    if (!snapshot->objects.empty())
        store->noteNextNumber(snapshot->objects.back().number + 1);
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
    // Lets the next save write even when no object has changed.
    myMetadataChanged = true;
}

qint64 PersistentStore::allocateNumber()
{
    std::lock_guard lock(myMutex);
    // Numbers are taken from the file in blocks, and only when the store has a file, tolerates
    // changes by others and has used up its block. If next is 10 and the file grants 20 as the
    // first, numbers 20 to 83 go out without touching the file again.
    if (!myRefusesChangesElsewhere && !myPath.isEmpty() && myNextNumber >= myReservedEnd) {
        // Another program may have given out the numbers after ours since we read the file.
        constexpr qint64 kReservedNumbersPerBlock = 64;
        qint64 first = 0;
        Error error;
        if (reserveNumbers(kReservedNumbersPerBlock, &first, &error)) {
            myNextNumber = std::max(myNextNumber, first);
            myReservedEnd = myNextNumber + kReservedNumbersPerBlock;
        } else {
            // The store goes on counting by itself. myReservedEnd has not moved, so the next call
            // tries the file again.
            logWarning(QStringLiteral("Could not take object numbers from %1: %2").arg(myPath, error.localizedDescription()));
        }
    }
    return myNextNumber++;
}

bool PersistentStore::reserveNumbers(qint64, qint64 *, Error *error)
{
    // The answer of a store type that does not override this; allocateNumber then falls back to
    // its own counter.
    if (error)
        *error = storeError(kStoreIOError, QStringLiteral("A store of type %1 keeps no shared counter").arg(myType), myPath);
    return false;
}

qint64 PersistentStore::maximumObjectSize() const
{
    std::lock_guard lock(myMutex);
    // The lower of the store's own limit and that of its type applies.
    return std::min(myMaximumObjectSize, typeObjectSizeLimit());
}

void PersistentStore::setMaximumObjectSize(qint64 bytes)
{
    std::lock_guard lock(myMutex);
    // The upper bound is the present limit, so it can only go down: after 100, asking for 500
    // leaves 100. Negative values become 0.
    myMaximumObjectSize = std::clamp<qint64>(bytes, 0, myMaximumObjectSize);
}

quint64 PersistentStore::generation() const
{
    std::lock_guard lock(myMutex);
    return myGeneration;
}

bool PersistentStore::isFileChangedElsewhere(Error *error)
{
    std::lock_guard lock(myMutex);
    // The same test that save makes, but without permission to reopen the file.
    return !checkFileUnchanged(error);
}

void PersistentStore::setRefusesChangesElsewhere(bool refuses)
{
    std::lock_guard lock(myMutex);
    // Turns on the comparison in checkFileUnchanged and turns off the number blocks in
    // allocateNumber.
    myRefusesChangesElsewhere = refuses;
}

void PersistentStore::noteChangesElsewhere()
{
    std::lock_guard lock(myMutex);
    // A new generation shows holders of older snapshots that theirs is out of date. The opening
    // snapshot goes as well, so the next load reads the file.
    ++myGeneration;
    myOpeningSnapshot.reset();
}

// Tells whether the file is still the one this store read or wrote. The caller holds myMutex.
bool PersistentStore::checkFileUnchanged(Error *error, bool mayReopen)
{
    // A store that tolerates changes by others, has no file or has noted no state has nothing to
    // compare.
    if (!myRefusesChangesElsewhere || !myFileState || myPath.isEmpty())
        return true;
    const std::optional<FileState> now = FileState::ofPath(myPath);
    // An equal state settles the matter only when it is not racy; otherwise the content is
    // compared below.
    if (now && now->isSameState(*myFileState) && !myFileState->isRacy())
        return true;
    // Times and size tell only that something happened (a touch, a sync tool's identical
    // copy); the content decides.
    if (now) {
        if (std::optional<FileState> confirmed = confirmContent(*now, mayReopen)) {
            // Noting the confirmed state lets the next check compare against it instead of the
            // outdated one.
            myFileState = confirmed;
            return true;
        }
    }
    // Reached when the file is gone or its content could not be confirmed. No error from here
    // still counts as unchanged.
    std::optional<Error> changed = fileChangeError(myPath, now, *myFileState, writesWholeFile());
    if (changed && error)
        *error = std::move(*changed);
    return !changed;
}

bool PersistentStore::load(StoreSnapshot *snapshot, Error *error)
{
    std::lock_guard lock(myMutex);
    // The snapshot from opening is handed over once and moved, not copied, which saves reading the
    // file twice.
    if (myOpeningSnapshot) {
        *snapshot = std::move(*myOpeningSnapshot);
        myOpeningSnapshot.reset();
        return true;
    }
    // Read into a local first, so a failure leaves the caller's snapshot as it was.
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
    // Refused before anything is written; the store types check again where they commit.
    if (std::optional<Error> refusal = writeRefusal(myPath)) {
        if (error)
            *error = std::move(*refusal);
        return false;
    }
    // Must come before write, which would otherwise save over what another program has put there.
    if (!checkFileUnchanged(error, true))
        return false;
    removeLeftovers(myPath);
    // On failure the metadata flag and the generation stay as they were, so a later save still
    // includes the metadata.
    if (!write(changes, myMetadata, myNextNumber, error))
        return false;
    // Only after a successful write are the bytes of lazy values in this store's file.
    adoptLazyValues(lazyValuesOf(changes.written()));
    myMetadataChanged = false;
    ++myGeneration;
    // The opening snapshot shows the state before this save and must not be loaded any more.
    myOpeningSnapshot.reset();
    return true;
}

bool PersistentStore::writeNew(std::vector<StoredObject> objects, const QVariantMap &metadata, qint64 nextNumber, Error *error)
{
    // A new store has no earlier objects, so all of them are passed as insertions. If create
    // fails, nothing is written.
    StoreChanges changes;
    changes.inserted = std::move(objects);
    return create(error) && write(changes, metadata, nextNumber, error);
}

namespace {
// The stored graph as it is once `changes` are saved.
void applyChanges(std::vector<StoredObject> &objects, const StoreChanges &changes)
{
    std::unordered_map<qint64, size_t> indexOf;
    indexOf.reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        indexOf.emplace(objects[i].number, i);
    // Deleted objects are only marked at first: removing them now would shift the positions in
    // indexOf that the updates still need.
    std::vector<bool> gone(objects.size(), false);
    for (const StoredObject &d : changes.deleted)
        if (auto it = indexOf.find(d.number); it != indexOf.end())
            gone[it->second] = true;
    for (const StoreChanges::Update &u : changes.updated) {
        // An update or deletion of a number that is not stored is passed over.
        if (auto it = indexOf.find(u.object.number); it != indexOf.end())
            objects[it->second] = u.object;
    }
    // Closes the gaps in one pass. With objects 1, 2, 3 and 2 deleted, object 3 moves to index 1,
    // kept ends at 2 and the tail is cut off.
    size_t kept = 0;
    for (size_t i = 0; i < objects.size(); ++i)
        if (!gone[i]) {
            // Avoids moving an object onto itself, which could empty it.
            if (kept != i)
                objects[kept] = std::move(objects[i]);
            ++kept;
        }
    objects.resize(kept);
    // Appended at the end and then sorted in, since readers expect ascending numbers.
    objects.insert(objects.end(), changes.inserted.begin(), changes.inserted.end());
    sortStoredObjects(objects);
}
} // namespace

// Writes this store's objects, with any unsaved changes applied, to a new store of the given type
// and returns it opened. This store's file is not written, and the destination is replaced only
// after the copy has been read back and validated.
std::unique_ptr<PersistentStore> PersistentStore::copyTo(const QString &type, const QString &path, const StoreChanges *changes, Error *error)
{
    std::lock_guard lock(myMutex);
    StoreSnapshot all;
    if (changes && changes->isWholeGraph)
        ;   // the changes hold every object
    else if (myOpeningSnapshot)
        all = *myOpeningSnapshot;
    else if (!readAll(&all, error))
        return nullptr;
    if (changes)
        applyChanges(all.objects, *changes);
    // Build the copy beside its destination, in a side file of its own, check it whole, then
    // move it into place. An empty path makes an in-memory copy, which is the new store itself.
    removeLeftovers(path);
    // A file the copy replaces is the user's to replace; the folder must take the side file.
    if (std::optional<Error> refusal = writeRefusal(path, false)) {
        if (error)
            *error = std::move(*refusal);
        return nullptr;
    }
    SideFile side;
    if (!path.isEmpty() && !side.create(path, error))
        return nullptr;
    const QString aside = side.path();
    std::unique_ptr<PersistentStore> copy = makeStore(type, aside, path, myModel, error);
    if (!copy)
        return nullptr;
    copy->myShownPath = path;
    // Object IDs contain the store's identifier, so with the same one they name the same objects
    // in the copy.
    copy->myIdentifier = myIdentifier;
    copy->myNextNumber = myNextNumber;
    copy->myMetadata = myMetadata;
    copy->myMetadataChanged = true;
    copy->myMaximumObjectSize = myMaximumObjectSize;
    // Every copy of a lazy value shares where its bytes are: the copy becomes that place.
    std::vector<LazyValue> lazyValues;
    {
        // Collected now because writeNew takes the objects away. The pointers into all.objects are
        // used only within this block.
        std::vector<const StoredObject *> copied;
        copied.reserve(all.objects.size());
        for (const StoredObject &o : all.objects)
            copied.push_back(&o);
        lazyValues = lazyValuesOf(copied);
    }
    if (!copy->writeNew(std::move(all.objects), myMetadata, myNextNumber, error)) {
        copy.reset();
        removeLeftovers(path);
        return nullptr;
    }
    // An in-memory copy has no file to read back or move into place.
    if (path.isEmpty())
        return copy;
    copy->closeFile();   // before the file is read again
    // Reading the side file back runs validate on what was really written, before the destination
    // is touched.
    std::unique_ptr<PersistentStore> checked = openFile(type, aside, myModel, true, error, path);
    if (!checked) {
        removeLeftovers(path);
        return nullptr;
    }
    // Closed again because the file is about to be moved.
    checked->closeFile();
    // Values still read from the file the copy replaces are read now.
    detachSQLiteValuesOfFile(path);
    // A journal at the destination belongs to the file the copy replaces; left there, SQLite
    // would replay it into the copy.
    if (!removeJournals(path, error) || !side.moveInto(path, error)) {
        removeLeftovers(path);
        return nullptr;
    }
    std::lock_guard checkedLock(checked->myMutex);
    checked->myPath = path;
    checked->myShownPath.clear();
    // Taken from the open descriptor rather than the path, so it describes the file written here
    // even if another program has replaced the one at path meanwhile.
    checked->myFileState = FileState::ofDescriptor(side.descriptor());
    checked->myRefusesChangesElsewhere = myRefusesChangesElsewhere;
    checked->myIsCopy = false;
    checked->myMaximumObjectSize = myMaximumObjectSize;
    // Opening knew only the highest stored number. The source may have given out higher ones, for
    // objects since deleted, and these must not be used again.
    checked->noteNextNumber(myNextNumber);
    // The contexts that made the copy know its objects already.
    checked->myOpeningSnapshot.reset();
    // The writer knows where it put each value.
    copy->myPath = path;
    copy->myShownPath.clear();
    copy->adoptLazyValues(lazyValues);
    return checked;
}

std::vector<PersistentStore::LazyValue> PersistentStore::lazyValuesOf(const std::vector<const StoredObject *> &objects)
{
    std::vector<LazyValue> values;
    // Only binary attributes that are stored can be lazy values of a file; transient ones are
    // never written. Each entry keeps object number, entity and attribute, which is enough to find
    // the value again.
    for (const StoredObject *o : objects)
        for (const AttributeDescription *a : o->entity->attributes())
            if (a->type == AttributeType::Binary && !a->isTransient)
                if (const LazyBytes *lazy = lazyBytesOf(o->attributes[size_t(a->slot)]))
                    values.push_back({*lazy, o->number, o->entity, a});
    return values;
}

bool PersistentStore::checkSizes(const std::vector<const StoredObject *> &objects, const QVariantMap &metadata, ValueSize measure,
                                 Error *error) const
{
    // The limit applies to one object, not the whole store: with a limit of 100 bytes, values of
    // 60 and 50 in one object are refused, while two objects of 60 pass. A size equal to the limit
    // is accepted. measure supplies the size of a value, so the sum follows the format being
    // written.
    const qint64 limit = std::min(myMaximumObjectSize, typeObjectSizeLimit());
    auto refuse = [&](const QString &what, qint64 size) {
        if (error)
            *error = storeError(kStoreObjectTooLargeError,
                                QStringLiteral("Could not save the store at %1: %2 takes %3 bytes, more than the %4 bytes a store of type %5 can hold in one object")
                                    .arg(shownPath(), what).arg(size).arg(limit).arg(myType),
                                shownPath());
        return false;
    };
    for (const StoredObject *o : objects) {
        qint64 size = 0;
        for (const AttributeDescription *a : o->entity->attributes())
            if (!a->isTransient)
                size += measure(a->type, o->attributes[size_t(a->slot)]);
        if (size > limit)
            return refuse(QStringLiteral("the %1 object %2").arg(o->entity->name()).arg(o->number), size);
    }
    // Each metadata entry is measured by itself against the same limit. Strings count as text, any
    // other value as binary.
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        const AttributeType type = it.value().metaType().id() == QMetaType::QString ? AttributeType::String : AttributeType::Binary;
        const qint64 size = measure(type, it.value());
        if (size > limit)
            return refuse(QStringLiteral("the metadata entry \"%1\"").arg(it.key()), size);
    }
    return true;
}

namespace {

// Shared by all stores in the process, hence a mutex of its own instead of a store's.
struct StoredGraphChecks {
    std::mutex mutex;
    QHash<QString, StoredGraphCheck> byModel;
};

StoredGraphChecks &storedGraphChecks()
{
    // Created on first use, so a check can be registered even while other static objects are being
    // set up.
    static StoredGraphChecks checks;
    return checks;
}

} // namespace

void PersistentStore::setStoredGraphCheck(const QString &modelName, StoredGraphCheck check)
{
    StoredGraphChecks &checks = storedGraphChecks();
    std::lock_guard lock(checks.mutex);
    // A second check for the same model name replaces the first.
    checks.byModel.insert(modelName, std::move(check));
}

Error PersistentStore::corrupt(const QString &what) const
{
    return storeError(kStoreFileCorruptError,
                      QStringLiteral("The store at %1 is damaged: %2").arg(shownPath().isEmpty() ? QStringLiteral("(memory)") : shownPath(), what),
                      shownPath());
}

bool PersistentStore::validate(const StoreSnapshot &snapshot, Error *error) const
{
    // The text given here becomes part of the "damaged" error made by corrupt; the first problem
    // found ends the check.
    auto fail = [&](const QString &what) {
        if (error)
            *error = corrupt(what);
        return false;
    };
    // The objects come sorted by number, so references are found by binary search.
    const std::vector<StoredObject> &objects = snapshot.objects;
    // This pass must finish before the next one: it makes sure that each object has an entity,
    // that its slots can be indexed and that the numbers ascend without repeats.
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
            // Zero means that the to-one relationship is unset, which is possible because real
            // numbers start at 1.
            if (target == 0)
                continue;
            const StoredObject *t = byNumber(target);
            if (!t)
                return fail(QStringLiteral("%1 of object %2 refers to the missing object %3").arg(r->name).arg(o.number).arg(target));
            // An object of a subentity of the destination is accepted too.
            if (!t->entity->isKindOfEntity(r->destination))
                return fail(QStringLiteral("%1 of object %2 refers to a %3").arg(r->name).arg(o.number).arg(t->entity->name()));
            // In a one-to-one pair both ends are stored and must agree: if object 3 points to 7,
            // then 7 must hold 3 in the inverse slot, not 0 or 9. With a to-many inverse there is
            // no second to-one value to compare.
            if (!r->inverse->isToMany) {
                const qint64 back = t->toOnes[size_t(r->inverse->slot)];
                if (back != o.number)
                    return fail(QStringLiteral("%1 of object %2 and its inverse disagree").arg(r->name).arg(o.number));
            }
        }
    }
    StoredGraphCheck check;
    {
        StoredGraphChecks &checks = storedGraphChecks();
        std::lock_guard lock(checks.mutex);
        // Copied under the lock and called after its release, so a slow check does not hold up
        // other stores and may itself register a check without deadlock.
        check = checks.byModel.value(myModel->name());
    }
    if (check) {
        // The model's own check runs last and can rely on every rule tested above. An empty answer
        // means it found nothing wrong.
        const QString problem = check(*myModel, objects);
        if (!problem.isEmpty())
            return fail(problem);
    }
    return true;
}

} // namespace tq
