#pragma once
// Object IDs are permanent from insertion: the store's UUID, the entity and a number that is
// unique within the store. The URI form, "x-scenira-object://<store uuid>/<Entity>/p<number>",
// addresses an object from outside the process (scripting, pasteboard).
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace tq {

class EntityDescription;
class ManagedObjectModel;

class ManagedObjectID {
public:
    ManagedObjectID() = default;
    ManagedObjectID(const QUuid &store, const EntityDescription *entity, qint64 number)
        : myStore(store), myEntity(entity), myNumber(number) {}

    bool isNull() const { return myNumber <= 0; }
    QUuid storeIdentifier() const { return myStore; }
    const EntityDescription *entity() const { return myEntity; }
    qint64 number() const { return myNumber; }

    QUrl uriRepresentation() const;
    // The ID named by a URI of this form, with the entity looked up in `model`; a null ID for
    // anything else (wrong scheme, unknown entity, malformed number).
    static ManagedObjectID fromURI(const QUrl &uri, const ManagedObjectModel &model);

    friend bool operator==(const ManagedObjectID &a, const ManagedObjectID &b)
    {
        return a.myNumber == b.myNumber && a.myStore == b.myStore && a.myEntity == b.myEntity;
    }
    friend bool operator!=(const ManagedObjectID &a, const ManagedObjectID &b) { return !(a == b); }

private:
    QUuid myStore;
    const EntityDescription *myEntity = nullptr;
    qint64 myNumber = 0;
};

inline size_t qHash(const ManagedObjectID &id, size_t seed = 0)
{
    return ::qHash(id.number(), seed) ^ qHash(id.storeIdentifier(), seed);
}

inline const QString kObjectURIScheme = QStringLiteral("x-scenira-object");

} // namespace tq

Q_DECLARE_METATYPE(tq::ManagedObjectID)
