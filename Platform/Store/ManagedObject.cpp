/*
 * Gives model objects their key-value coding and their creation from an entity. Reads go straight
 * to the slot vectors, with the index taken from the entity's description of the key. Writes are
 * handed to the owning context, which sends notices, keeps inverses in step and records undo, so
 * nothing here changes a slot once create() has filled it. create() leaves the context and number
 * unset, and the context supplies them. A to-many change is turned into a to-one change on the
 * member.
 */
#include "Platform/Store/ManagedObject.h"

#include "Platform/Base/Log.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QHash>
#include <mutex>

namespace tq {

namespace {

// Maps a model class name to the function that makes its objects; the mutex is there because
// contexts on different threads can create objects.
struct ClassRegistry {
    std::mutex mutex;
    QHash<QString, ManagedObject::Factory> factories;
};

ClassRegistry &registry()
{
    // Built on first use, so a class can register from another file's static initialiser.
    static ClassRegistry r;
    return r;
}

const std::vector<ManagedObject *> kNoObjects;

} // namespace

ManagedObject::ManagedObject() = default;
ManagedObject::~ManagedObject() = default;

void ManagedObject::registerClass(const QString &className, Factory factory)
{
    std::lock_guard lock(registry().mutex);
    registry().factories.insert(className, std::move(factory));
}

ManagedObject *ManagedObject::create(const EntityDescription *entity)
{
    // The lock covers the lookup alone. The factory runs after it is released, so a factory that
    // itself registers a class does not deadlock on this non-recursive mutex.
    Factory factory;
    {
        std::lock_guard lock(registry().mutex);
        for (const EntityDescription *e = entity; e && !factory; e = e->superentity())
            factory = registry().factories.value(e->className());
    }
    ManagedObject *object = factory ? factory() : new ManagedObject;
    object->myEntity = entity;
    // The slot vectors get their full length here, with matching changed flags, because later code
    // indexes by slot without a bounds check.
    object->myValues.resize(size_t(entity->attributeSlotCount()));
    object->myToOnes.assign(size_t(entity->toOneSlotCount()), nullptr);
    object->myToManys.resize(size_t(entity->toManySlotCount()));
    object->myChangedAttributes.assign(object->myValues.size(), false);
    object->myChangedToOnes.assign(object->myToOnes.size(), false);
    return object;
}

ManagedObjectID ManagedObject::objectID() const
{
    if (!myContext)
        return {};
    std::shared_ptr<PersistentStore> store = myContext->persistentStoreCoordinator()->currentStore();
    // The number is given at insertion, so an unsaved object already has an id; without a store
    // the id carries a null UUID.
    return ManagedObjectID(store ? store->identifier() : QUuid(), myEntity, myNumber);
}

bool ManagedObject::isInserted() const
{
    return myIsRegistered && !myIsInStore && !myIsDeleted;
}

bool ManagedObject::isDeleted() const
{
    return myIsDeleted;
}

bool ManagedObject::isUpdated() const
{
    return myIsInStore && !myIsDeleted && (myHasStoredChanges || myHasTransientChanges);
}

QVariant ManagedObject::primitiveValueForKey(const QString &key) const
{
    if (!myEntity)
        return {};
    if (const AttributeDescription *a = myEntity->attribute(key))
        return myValues[size_t(a->slot)];
    if (const RelationshipDescription *r = myEntity->relationship(key)) {
        if (!r->isToMany)
            return toVariant(myToOnes[size_t(r->slot)]);
        QVariantList list;
        const auto &members = myToManys[size_t(r->slot)];
        list.reserve(qsizetype(members.size()));
        for (ManagedObject *m : members)
            list.append(toVariant(m));
        return list;
    }
    return {};
}

void ManagedObject::setPrimitiveValueForKey(const QVariant &value, const QString &key)
{
    if (!myEntity || !myContext)
        return;
    if (const AttributeDescription *a = myEntity->attribute(key)) {
        myContext->setAttributeValue(this, a, value, false);
    } else if (const RelationshipDescription *r = myEntity->relationship(key); r && !r->isToMany) {
        myContext->setToOne(this, r, qobject_cast<ManagedObject *>(objectFromVariant(value)), false);
    } else {
        logWarning(QStringLiteral("%1 has no primitive \"%2\" to set").arg(myEntity->name(), key));
    }
}

QVariant ManagedObject::valueForUndefinedKey(const QString &key) const
{
    // Modelled keys are told apart first, because primitiveValueForKey answers an unknown key with
    // an invalid value, which would hide it from Object's handling.
    if (myEntity && (myEntity->attribute(key) || myEntity->relationship(key)))
        return primitiveValueForKey(key);
    return Object::valueForUndefinedKey(key);
}

void ManagedObject::setValueForUndefinedKey(const QVariant &value, const QString &key)
{
    if (!myEntity || !myContext)
        return Object::setValueForUndefinedKey(value, key);
    if (const AttributeDescription *a = myEntity->attribute(key))
        return myContext->setAttributeValue(this, a, value, true);
    const RelationshipDescription *r = myEntity->relationship(key);
    if (!r)
        return Object::setValueForUndefinedKey(value, key);
    if (!r->isToMany) {
        ManagedObject *target = qobject_cast<ManagedObject *>(objectFromVariant(value));
        // A null value clears the relationship. An object of another class is refused, since the
        // failed cast would otherwise look like a request to clear.
        if (!target && value.isValid() && !value.isNull() && objectFromVariant(value)) {
            logWarning(QStringLiteral("%1.%2 takes model objects only").arg(myEntity->name(), key));
            return;
        }
        return myContext->setToOne(this, r, target, true);
    }
    // A whole new set: remove what is not in it, then add what is new, in the given order.
    std::vector<ManagedObject *> wanted;
    for (const QVariant &v : value.toList())
        if (auto *m = qobject_cast<ManagedObject *>(objectFromVariant(v)))
            wanted.push_back(m);
    // Copied, because a removal edits the member list itself. With [A, B, C] held and [C, D, A]
    // wanted, B goes and D is appended, giving [A, C, D]: members that stay keep their places.
    const std::vector<ManagedObject *> current = myToManys[size_t(r->slot)];
    for (ManagedObject *m : current)
        if (std::find(wanted.begin(), wanted.end(), m) == wanted.end())
            removeObjectForKey(m, key);
    for (ManagedObject *m : wanted)
        addObjectForKey(m, key);
}

ManagedObject *ManagedObject::objectForKey(const QString &toOneKey) const
{
    const RelationshipDescription *r = myEntity ? myEntity->relationship(toOneKey) : nullptr;
    return r && !r->isToMany ? myToOnes[size_t(r->slot)] : nullptr;
}

// Answers the live list, which setToOne edits in place, so a caller that changes members while
// looping needs a copy.
const std::vector<ManagedObject *> &ManagedObject::objectsForKey(const QString &toManyKey) const
{
    const RelationshipDescription *r = myEntity ? myEntity->relationship(toManyKey) : nullptr;
    return r && r->isToMany ? myToManys[size_t(r->slot)] : kNoObjects;
}

void ManagedObject::addObjectForKey(ManagedObject *object, const QString &toManyKey)
{
    const RelationshipDescription *r = myEntity ? myEntity->relationship(toManyKey) : nullptr;
    if (!r || !r->isToMany || !object || !myContext) {
        logWarning(QStringLiteral("%1 has no to-many \"%2\"").arg(myEntity ? myEntity->name() : QString(), toManyKey));
        return;
    }
    // The to-one side is the one that is stored: setting it updates this side with its notices.
    myContext->setToOne(object, r->inverse, this, true);
}

void ManagedObject::removeObjectForKey(ManagedObject *object, const QString &toManyKey)
{
    const RelationshipDescription *r = myEntity ? myEntity->relationship(toManyKey) : nullptr;
    if (!r || !r->isToMany || !object || !myContext)
        return;
    // The entity test comes first because the inverse's slot index is meant for objects of the
    // destination entity. An object that points elsewhere is left alone, so its real link is not
    // cut.
    if (object->myEntity->isKindOfEntity(r->destination) && object->myToOnes[size_t(r->inverse->slot)] == this)
        myContext->setToOne(object, r->inverse, nullptr, true);
}

} // namespace tq
