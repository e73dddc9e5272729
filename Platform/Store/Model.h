#pragma once
// The data model: entities with parents, attributes with their types and values for unset
// attributes, and relationships with inverses. A model is read once from a model description
// file (our own JSON format, see ManagedObjectModel::fromJson) and never changes afterwards;
// every store and context refers to it by pointer.
#include "Platform/Base/Error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

namespace tq {

enum class AttributeType {
    String,
    Binary,
    Double,
    Float,
    Integer,
    Boolean,
    Date,
    // In-memory objects (colours, filters): only allowed on transient attributes.
    Undefined,
};

QString attributeTypeName(AttributeType type);

class EntityDescription;

class AttributeDescription {
public:
    QString name;
    AttributeType type = AttributeType::String;
    bool isTransient = false;
    QVariant defaultValue;       // given to new objects and to rows of stores written before the attribute
    const EntityDescription *entity = nullptr;   // where it is declared
    int slot = -1;               // index among the owning entity tree's attributes (see EntityDescription)

    // The value converted to this attribute's type, or an invalid QVariant when it cannot be.
    QVariant coerced(const QVariant &value, bool *ok = nullptr) const;
};

class RelationshipDescription {
public:
    QString name;
    QString destinationName;
    QString inverseName;
    bool isToMany = false;
    const EntityDescription *entity = nullptr;       // where it is declared
    const EntityDescription *destination = nullptr;
    const RelationshipDescription *inverse = nullptr;
    int slot = -1;               // index among the entity tree's to-one or to-many relationships
};

class EntityDescription {
public:
    QString name() const { return myName; }
    QString className() const { return myClassName; }
    bool isAbstract() const { return myIsAbstract; }
    const EntityDescription *superentity() const { return mySuper; }
    const EntityDescription *rootEntity() const;
    const std::vector<const EntityDescription *> &subentities() const { return mySubs; }
    // Whether this is `other` or below it.
    bool isKindOfEntity(const EntityDescription *other) const;

    // Inherited properties come first, so a parent's slots are the same in every child.
    const std::vector<const AttributeDescription *> &attributes() const { return myAttributes; }
    const std::vector<const RelationshipDescription *> &toOneRelationships() const { return myToOnes; }
    const std::vector<const RelationshipDescription *> &toManyRelationships() const { return myToManys; }

    const AttributeDescription *attribute(const QString &name) const;
    const RelationshipDescription *relationship(const QString &name) const;
    // All property names: attributes, then relationships.
    QStringList propertyNames() const;

    // Number of attribute, to-one and to-many slots an object of the entity tree needs.
    int attributeSlotCount() const { return myAttributeSlots; }
    int toOneSlotCount() const { return myToOneSlots; }
    int toManySlotCount() const { return myToManySlots; }

private:
    friend class ManagedObjectModel;
    QString myName;
    QString myClassName;
    QString mySuperName;
    bool myIsAbstract = false;
    const EntityDescription *mySuper = nullptr;
    std::vector<const EntityDescription *> mySubs;
    std::vector<std::unique_ptr<AttributeDescription>> myOwnAttributes;
    std::vector<std::unique_ptr<RelationshipDescription>> myOwnRelationships;
    std::vector<const AttributeDescription *> myAttributes;
    std::vector<const RelationshipDescription *> myToOnes;
    std::vector<const RelationshipDescription *> myToManys;
    QHash<QString, const AttributeDescription *> myAttributeByName;
    QHash<QString, const RelationshipDescription *> myRelationshipByName;
    int myAttributeSlots = 0;
    int myToOneSlots = 0;
    int myToManySlots = 0;
};

class ManagedObjectModel {
public:
    // Reads a model description:
    //   {"format": "scenira-model", "formatVersion": 1, "name": "...", "version": 1,
    //    "entities": [{"name", "class", "parent", "abstract",
    //                  "attributes": [{"name", "type", "transient", "default"}],
    //                  "relationships": [{"name", "destination", "inverse", "toMany"}]}]}
    // Every relationship needs its inverse; many-to-many pairs are not supported.
    static std::shared_ptr<const ManagedObjectModel> fromJson(const QByteArray &json, Error *error = nullptr);
    static std::shared_ptr<const ManagedObjectModel> fromFile(const QString &path, Error *error = nullptr);

    QString name() const { return myName; }
    int version() const { return myVersion; }
    const EntityDescription *entity(const QString &name) const { return myByName.value(name); }
    const std::vector<const EntityDescription *> &entities() const { return myEntityList; }

private:
    QString myName;
    int myVersion = 0;
    std::vector<std::unique_ptr<EntityDescription>> myEntities;
    std::vector<const EntityDescription *> myEntityList;   // parents before children
    QHash<QString, const EntityDescription *> myByName;
};

// Store errors live in one domain; the description says what is wrong and where.
inline const QString kStoreErrorDomain = QStringLiteral("org.scenira.StoreErrorDomain");
enum StoreErrorCode {
    kStoreModelInvalidError = 1,      // a model description that cannot be used
    kStoreFileCorruptError = 2,       // truncated, malformed or inconsistent store file
    kStoreModelMismatchError = 3,     // a store of another model, or one that cannot be migrated
    kStoreIOError = 4,                // a file that cannot be read or written
    kStoreNoStoreError = 5,           // a save or fetch without a store
    kStoreArchiveError = 6,           // an archive of model objects that cannot be used
    kStoreObjectTooLargeError = 7,    // an object larger than the store type can hold
    kStoreFileChangedError = 8,       // another program saved the file since it was read
    kStoreFileReplacedError = 9,      // the file was moved or replaced since it was read
    kStoreFileReadOnlyError = 10,     // the file, or the folder that holds it, may not be written
};
Error storeError(int code, const QString &description, const QString &path = {});

} // namespace tq
