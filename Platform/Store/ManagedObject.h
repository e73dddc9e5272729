#pragma once
// A managed object: one object of an entity, owned by its context. Its modelled properties are
// reached by key-value coding: valueForKey("name"), setValueForKey(v, "track"); to-one
// relationships answer an Object pointer, to-many ones a QVariantList of them in insertion
// order. Changes made through key-value coding notify observers, keep inverses on both sides
// (with set-mutation notices on the to-many side) and are undoable through the context.
//
// Subclasses register their own accessors with Object::registerAccessor; those win over the
// generic ones, and reach the stored value through primitiveValueForKey /
// setPrimitiveValueForKey inside will/didChangeValueForKey.
#include "Platform/Base/Object.h"
#include "Platform/Store/Model.h"
#include "Platform/Store/ObjectID.h"

#include <functional>
#include <vector>

namespace tq {

class ManagedObjectContext;

class ManagedObject : public Object {
    Q_OBJECT
public:
    ManagedObject();
    ~ManagedObject() override;

    const EntityDescription *entity() const { return myEntity; }
    // The context that owns the object; null once it has been reset away.
    ManagedObjectContext *managedObjectContext() const { return myContext; }
    ManagedObjectID objectID() const;

    bool isInserted() const;   // inserted since the last save
    bool isDeleted() const;    // deleted, until the next save or undo
    bool isUpdated() const;    // stored object with unsaved changes
    // Its context can fetch it: false once its insert is undone, or its delete saved.
    bool isRegistered() const { return myIsRegistered; }
    bool hasChanges() const { return isInserted() || isDeleted() || isUpdated(); }

    // Key-value coding of the modelled properties (class accessors registered with Object are
    // looked up first).
    QVariant valueForUndefinedKey(const QString &key) const override;
    void setValueForUndefinedKey(const QVariant &value, const QString &key) override;

    // The stored value without notices: attributes as their type, to-ones as an Object
    // pointer, to-manys as a list. Setting marks the object changed and is undoable.
    QVariant primitiveValueForKey(const QString &key) const;
    void setPrimitiveValueForKey(const QVariant &value, const QString &key);

    // Typed access to relationships.
    ManagedObject *objectForKey(const QString &toOneKey) const;
    const std::vector<ManagedObject *> &objectsForKey(const QString &toManyKey) const;
    // With notices on both sides; `toManyKey` must be a to-many relationship.
    void addObjectForKey(ManagedObject *object, const QString &toManyKey);
    void removeObjectForKey(ManagedObject *object, const QString &toManyKey);

    // Lifecycle hooks.
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    virtual void willSave() {}
    virtual void didSave() {}
    virtual void prepareForDeletion() {}
    virtual void willTurnIntoFault() {}
    virtual void didTurnIntoFault() {}

    // A class registered for a model's class name ("TQScene"); entities whose class has no
    // registration use the nearest registered class of a parent entity, else ManagedObject.
    using Factory = std::function<ManagedObject *()>;
    static void registerClass(const QString &className, Factory factory);
    static ManagedObject *create(const EntityDescription *entity);

private:
    friend class ManagedObjectContext;

    const EntityDescription *myEntity = nullptr;
    ManagedObjectContext *myContext = nullptr;
    qint64 myNumber = 0;
    std::vector<QVariant> myValues;                      // by attribute slot
    std::vector<ManagedObject *> myToOnes;               // by to-one slot
    std::vector<std::vector<ManagedObject *>> myToManys; // by to-many slot, insertion order
    // Changes since the last save, for writing only what changed.
    std::vector<bool> myChangedAttributes;
    std::vector<bool> myChangedToOnes;
    bool myIsInStore = false;       // the store holds a row for it
    bool myIsDeleted = false;
    bool myIsRegistered = false;    // fetchable (false after an undone insert or a save of its delete)
    bool myHasStoredChanges = false;
    bool myHasTransientChanges = false;
};

} // namespace tq
