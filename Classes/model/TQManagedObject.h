#pragma once
// The base of the model classes: keyed archiving of a model object as its entity name and a
// dictionary of its plain attribute values (graphics add their own keys after these), and
// addressing by object URI for scripts.
#include "Platform/Base/Archive.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QPointer>

namespace tq {

class TQManagedObject : public ManagedObject, public Coding {
    Q_OBJECT
public:
    // The names of the entity's attributes that are stored and of a plain type (integer,
    // double, float, string, boolean, date, binary); transient and undefined ones never are.
    QStringList archivableAttributes() const;

    // Coding. The archive names the entity's class; decoding inserts a new object into the
    // unarchiver's context and fails (for the whole paste) on anything the model does not know.
    QString classNameForArchiver() const override;
    void encodeWithCoder(ArchiveEncoder &coder) const override;
    void initWithCoder(ArchiveDecoder &coder) override;

    // The absolute string of the object ID's URI: the unique ID scripts address the object by.
    QString objectURIString() const;

    // A keyed archive with the object under "rootObject"; empty, with `error` set, when the
    // object cannot be encoded.
    static QByteArray archivedDataWithRootObject(const TQManagedObject *object, Error *error = nullptr);
};

// The keyed unarchiver that carries the context into which decoded model objects are inserted.
class TQManagedObjectUnarchiver : public ArchiveDecoder {
public:
    explicit TQManagedObjectUnarchiver(const QByteArray &data);
    ~TQManagedObjectUnarchiver();
    TQManagedObjectUnarchiver(const TQManagedObjectUnarchiver &) = delete;
    TQManagedObjectUnarchiver &operator=(const TQManagedObjectUnarchiver &) = delete;

    ManagedObjectContext *managedObjectContext() const { return myContext; }
    void setManagedObjectContext(ManagedObjectContext *context);

    // The object archived under "rootObject", inserted with everything below it into the
    // context. On any failure (malformed archive, unknown entity, wrong-typed attribute) the
    // context is left as it was, and `error` says why. A successful paste is one undo step.
    static TQManagedObject *unarchiveObjectWithDataInsertIntoManagedObjectContext(const QByteArray &data, ManagedObjectContext *context,
                                                                                   Error *error = nullptr);

private:
    friend class TQManagedObject;
    QPointer<ManagedObjectContext> myContext;
};

// The model object of a context that a script names by its URI string, or null when the string
// names none of its objects.
ManagedObject *tqManagedObjectForURIString(ManagedObjectContext *context, const QString &uriString);

// Registers a model class for its entity's class name: the store makes objects of it, and
// archives find it.
template <typename T>
struct TQRegisterModelClass {
    explicit TQRegisterModelClass(const char *className)
    {
        ManagedObject::registerClass(QString::fromLatin1(className), [] { return new T; });
    }
};

} // namespace tq
