#pragma once
// A persistent store: the stored rows of one object graph in one file, with a metadata
// dictionary. Two types: "SQLite" (one table per root entity, bound statements, one transaction
// per save that writes only what changed) and "XML" (the whole graph in one file, written aside
// and renamed into place; without a path it is an in-memory store for untitled documents).
//
// Opening checks everything before any object is made: the model's name, every entity, every
// value's type and every reference. A store that fails opens nothing and is never written.
// Attributes the model added since the store was written read as their defaults; attributes it
// dropped are ignored (and, in SQLite, left in their columns).
//
// Saves that would write a value the store cannot hold (SQLite's length limit, the XML store's
// file size) fail before anything is written, naming the object and its size. Files are moved
// into place as StoreFiles.h says.
//
// A store may be shared by several contexts on several threads; its methods lock.
#include "Platform/Base/Error.h"
#include "Platform/Store/LazyBytes.h"
#include "Platform/Store/Model.h"
#include "Platform/Store/StoreFiles.h"

#include <QDateTime>
#include <QUuid>
#include <QVariantMap>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tq {

inline const QString kSQLiteStoreType = QStringLiteral("SQLite");
inline const QString kXMLStoreType = QStringLiteral("XML");

// One stored object. Attribute values are indexed by the entity's attribute slots (transient
// slots stay invalid); to-ones hold the destination's number or 0. To-many relationships are
// never stored: they follow from their inverse to-ones.
struct StoredObject {
    qint64 number = 0;
    const EntityDescription *entity = nullptr;
    std::vector<QVariant> attributes;
    std::vector<qint64> toOnes;
};

// Puts stored objects in ascending order of number (readers call it).
void sortStoredObjects(std::vector<StoredObject> &objects);

// The bytes of a text in UTF-8, counted without converting it.
qint64 utf8Size(const QString &text);

// Dates are stored as seconds since 1970 UTC; a stored number beyond 1e14 seconds, or not
// finite, is damage (false).
double storedSeconds(const QDateTime &date);
bool dateFromStoredSeconds(double seconds, QDateTime *date);

struct StoreSnapshot {
    std::vector<StoredObject> objects;   // ascending by number
    quint64 generation = 0;
};

struct StoreChanges {
    std::vector<StoredObject> inserted;
    // Updated objects carry every stored value; the masks say which of them changed.
    struct Update {
        StoredObject object;
        std::vector<bool> changedAttributes;
        std::vector<bool> changedToOnes;
    };
    std::vector<Update> updated;
    std::vector<StoredObject> deleted;   // number and entity suffice
    // The inserted objects are the whole graph: a copy made with these changes reads nothing
    // from the store (whose file another program changed).
    bool isWholeGraph = false;
    bool isEmpty() const { return inserted.empty() && updated.empty() && deleted.empty(); }
    // The objects whose values are written: inserted and updated ones.
    std::vector<const StoredObject *> written() const
    {
        std::vector<const StoredObject *> objects;
        objects.reserve(inserted.size() + updated.size());
        for (const StoredObject &o : inserted)
            objects.push_back(&o);
        for (const Update &u : updated)
            objects.push_back(&u.object);
        return objects;
    }
};

// A check of a stored graph that only the model's own classes can make, of values whose meaning
// the store does not know (a keyframe's text that must be a point, a type code that must name a
// type). It answers what is damaged, or an empty text when nothing is. Registered once per model
// name by the library that holds the model's classes.
using StoredGraphCheck = std::function<QString(const ManagedObjectModel &model, const std::vector<StoredObject> &objects)>;

class PersistentStore {
public:
    virtual ~PersistentStore();

    // Every store of a model of this name runs the check after its own whenever it reads a file
    // (an open, a reload, the copy a Save As writes) and refuses a file that fails it as damaged.
    static void setStoredGraphCheck(const QString &modelName, StoredGraphCheck check);

    // Opens the store of `type` at `path`, creating it when no file is there. Refuses (and
    // writes nothing) when the file is not a store of this model. An XML store with an empty
    // path lives in memory only.
    static std::unique_ptr<PersistentStore> open(const QString &type, const QString &path,
                                                 std::shared_ptr<const ManagedObjectModel> model, Error *error);
    // The type a file is by its content ("SQLite", "XML"), or empty when it is neither.
    static QString storeTypeOfFile(const QString &path);

    // What a store of a type can hold, for callers that check before they gather the values
    // (a document about to read media files into itself): the bytes of one object, and of the
    // whole file (0: no limit of its own).
    struct Limits {
        qint64 objectBytes = 0;
        qint64 fileBytes = 0;
    };
    static Limits limitsOfType(const QString &type);
    // The bytes a binary value of `bytes` bytes takes in a store of the type.
    static qint64 storedBinarySize(const QString &type, qint64 bytes);

    QString type() const { return myType; }
    QString path() const { return myPath; }
    QUuid identifier() const { return myIdentifier; }
    const ManagedObjectModel &model() const { return *myModel; }
    std::shared_ptr<const ManagedObjectModel> modelPointer() const { return myModel; }

    // The metadata dictionary (string keys; values are strings, numbers, booleans or bytes).
    // Changes reach the file with the next save.
    QVariantMap metadata() const;
    void setMetadata(const QVariantMap &metadata);

    // A new object number, unique within the store: a number once given out is never given
    // again, whatever the file says when it is read again. A store shared with other programs
    // takes its numbers from the file, a block at a time inside a write transaction, so that
    // no two programs give out the same number.
    qint64 allocateNumber();
    // The most bytes one object may hold, all its values together; the type's own limit by
    // default. It can only be lowered (tests reach the limit with small values).
    qint64 maximumObjectSize() const;
    void setMaximumObjectSize(qint64 bytes);
    // Counts successful saves, so that contexts can tell when others have saved.
    quint64 generation() const;
    // The file is no longer as this store last read or wrote it (another program saved, moved
    // or replaced it); `error` then says which. Saves in place are refused meanwhile. Decided
    // on content: a file whose times changed but whose content did not is unchanged.
    [[nodiscard]] bool isFileChangedElsewhere(Error *error = nullptr);
    // A store that several programs write on purpose, each merging its rows (a cache), turns the
    // check off; documents keep it.
    void setRefusesChangesElsewhere(bool refuses);
    // For such a store: the contexts read the file again at their next fetch, and so see the
    // rows other programs saved since (a context otherwise reads only after saves of this one).
    void noteChangesElsewhere();

    // The stored graph, checked. The first call after opening answers what opening read.
    [[nodiscard]] bool load(StoreSnapshot *snapshot, Error *error);
    // Writes the changes (and the metadata) at once or not at all. Refused with
    // kStoreFileReadOnlyError when the file or its folder is read-only.
    [[nodiscard]] bool save(const StoreChanges &changes, Error *error);
    // Writes the whole stored graph with its identifier and metadata, and `changes` when given,
    // as a new store of `type` at `path` (written aside, checked, renamed into place once) and
    // answers the store opened there. On failure nothing at `path` changes.
    std::unique_ptr<PersistentStore> copyTo(const QString &type, const QString &path, Error *error)
    {
        return copyTo(type, path, nullptr, error);
    }
    std::unique_ptr<PersistentStore> copyTo(const QString &type, const QString &path, const StoreChanges *changes, Error *error);

protected:
    PersistentStore(QString type, QString path, std::shared_ptr<const ManagedObjectModel> model);

    // Implementations; called with the lock held.
    [[nodiscard]] virtual bool readAll(StoreSnapshot *snapshot, Error *error) = 0;
    [[nodiscard]] virtual bool write(const StoreChanges &changes, const QVariantMap &metadata, qint64 nextNumber, Error *error) = 0;
    [[nodiscard]] virtual bool create(Error *error) = 0;
    // Takes `count` numbers from the file for this store alone (raising the file's counter past
    // them); false when the type cannot, or the file refused.
    [[nodiscard]] virtual bool reserveNumbers(qint64 count, qint64 *first, Error *error);
    // A new file holding `objects` (a Save As); by default created, then written.
    [[nodiscard]] virtual bool writeNew(std::vector<StoredObject> objects, const QVariantMap &metadata, qint64 nextNumber, Error *error);
    // The type's own limit of one object's size.
    virtual qint64 typeObjectSizeLimit() const = 0;
    // Whether a save may make the file again when it is gone: true for a type that writes the
    // whole file anew; SQLite would write into the file it still holds open, wherever that went.
    virtual bool writesWholeFile() const { return false; }
    // Closes what the store holds open on its file, before the file is renamed.
    virtual void closeFile() {}
    // A lazy binary value of a stored object (LazyBytes.h).
    struct LazyValue {
        LazyBytes value;
        qint64 number;
        const EntityDescription *entity;
        const AttributeDescription *attribute;
    };
    static std::vector<LazyValue> lazyValuesOf(const std::vector<const StoredObject *> &objects);
    // After the values were written: they read from this store from now on.
    virtual void adoptLazyValues(const std::vector<LazyValue> &) {}

    // Fails when one of the objects, or one metadata value, takes more than the limit as
    // `measure` counts a value's bytes in the file.
    using ValueSize = qint64 (*)(AttributeType type, const QVariant &value);
    [[nodiscard]] bool checkSizes(const std::vector<const StoredObject *> &objects, const QVariantMap &metadata, ValueSize measure,
                    Error *error) const;
    // Takes the larger of our counter and the one a file holds.
    void noteNextNumber(qint64 fromFile) { myNextNumber = std::max(myNextNumber, fromFile); }

    // False with kStoreFileChangedError or kStoreFileReplacedError when the file is no longer
    // in the state noted last and the store type finds its content changed; true for a store
    // without a noted state (in memory, a copy). `mayReopen`: outside a write, the store may go
    // on with a file put in place of its own that holds the same bytes.
    [[nodiscard]] bool checkFileUnchanged(Error *error, bool mayReopen = false);
    // The state to note when the file now at the path (in state `now`, not the one noted, or
    // noted too soon to tell) holds what this store last read or wrote; none when it does not
    // or the type cannot tell.
    virtual std::optional<FileState> confirmContent(const FileState &now, bool mayReopen)
    {
        (void)now;
        (void)mayReopen;
        return std::nullopt;
    }
    // Notes the state in which this store read or wrote its file.
    void noteFileState(std::optional<FileState> state) { myFileState = state; }

    // Checks references, entity kinds and one-to-one agreement of rows read from a file.
    [[nodiscard]] bool validate(const StoreSnapshot &snapshot, Error *error) const;
    Error corrupt(const QString &what) const;
    // The path that messages name: a copy written aside is named by its destination.
    QString shownPath() const { return myShownPath.isEmpty() ? myPath : myShownPath; }

    QString myType;
    QString myPath;
    QString myShownPath;
    std::shared_ptr<const ManagedObjectModel> myModel;
    QUuid myIdentifier;
    QVariantMap myMetadata;
    bool myMetadataChanged = false;
    qint64 myNextNumber = 1;
    qint64 myReservedEnd = 0;   // a shared store's numbers up to here are its own
    qint64 myMaximumObjectSize = std::numeric_limits<qint64>::max();
    quint64 myGeneration = 1;
    std::unique_ptr<StoreSnapshot> myOpeningSnapshot;
    mutable std::recursive_mutex myMutex;

    bool myIsCopy = false;   // a new copy, checked whole before it replaces a file
    std::optional<FileState> myFileState;   // of the file as last read or written
    bool myRefusesChangesElsewhere = true;

private:
    static std::unique_ptr<PersistentStore> openFile(const QString &type, const QString &path,
                                                     std::shared_ptr<const ManagedObjectModel> model, bool isCopy, Error *error,
                                                     const QString &shownPath = {});
};

} // namespace tq
