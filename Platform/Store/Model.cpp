/*
 * Turns a JSON model description into a linked graph of entities, attributes and relationships,
 * and answers questions about it. fromFile supplies the bytes and fromJson works in passes that
 * build on one another: read the entities, link parents, order parents first, merge and number the
 * properties, resolve inverses, then compare names within each tree. The first broken rule ends
 * the work with an error and a null result, so no half-built model gets out. The model owns its
 * entities and they own their properties; the plain pointers between them last only as long as the
 * model. coerced fits values to an attribute's type, including the defaults read here.
 */
#include "Platform/Store/Model.h"

#include "Platform/Store/LazyBytes.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tq {

Error storeError(int code, const QString &description, const QString &path)
{
    return Error::withDescription(kStoreErrorDomain, code, description, path);
}

QString attributeTypeName(AttributeType type)
{
    // No default branch, so a compiler can point out an enumerator added without a name. These
    // names are also the type words of the JSON format: changing one makes existing model
    // descriptions unreadable.
    switch (type) {
    case AttributeType::String: return QStringLiteral("String");
    case AttributeType::Binary: return QStringLiteral("Binary");
    case AttributeType::Double: return QStringLiteral("Double");
    case AttributeType::Float: return QStringLiteral("Float");
    case AttributeType::Integer: return QStringLiteral("Integer");
    case AttributeType::Boolean: return QStringLiteral("Boolean");
    case AttributeType::Date: return QStringLiteral("Date");
    case AttributeType::Undefined: return QStringLiteral("Undefined");
    }
    // Reached only by a value outside the enumeration, which gets an empty name.
    return {};
}

static bool attributeTypeFromName(const QString &name, AttributeType *type)
{
    // Searches through attributeTypeName, so both directions share one table of names. A new type
    // must be added to this list as well, or descriptions using it are refused. The match is
    // exact: "string" is not "String".
    for (AttributeType t : {AttributeType::String, AttributeType::Binary, AttributeType::Double, AttributeType::Float,
                            AttributeType::Integer, AttributeType::Boolean, AttributeType::Date, AttributeType::Undefined}) {
        if (attributeTypeName(t) == name) {
            *type = t;
            return true;
        }
    }
    // The caller's type is left untouched when the name is unknown.
    return false;
}

static bool isNumberVariant(const QVariant &v)
{
    // Bool counts as a number here. That is why coerced accepts true for an Integer attribute,
    // giving 1, and 0 or 1 for a Boolean one. Numeric strings do not count.
    switch (v.metaType().id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Bool: case QMetaType::Short:
    case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong: case QMetaType::Char:
    case QMetaType::SChar: case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

QVariant AttributeDescription::coerced(const QVariant &value, bool *ok) const
{
    // Each exit goes through this helper, so ok is set whenever it was given and a refused value
    // comes back as an invalid QVariant.
    auto result = [&](const QVariant &v, bool good) {
        if (ok)
            *ok = good;
        return good ? v : QVariant();
    };
    // An unset value fits each type. Its result is also an invalid QVariant, so only ok tells
    // "unset" from "refused".
    if (!value.isValid() || value.isNull())
        return result(QVariant(), true);
    switch (type) {
    // Strings, byte arrays and dates must already have their own type: the number 5 is refused for
    // a String attribute, not turned into "5".
    case AttributeType::String:
        return result(value.toString(), value.metaType().id() == QMetaType::QString);
    case AttributeType::Binary:
        if (lazyBytesOf(value))
            return result(value, true);   // kept lazy: read only where it is written or used
        return result(value.toByteArray(), value.metaType().id() == QMetaType::QByteArray);
    case AttributeType::Double:
        return result(value.toDouble(), isNumberVariant(value));
    case AttributeType::Float:
        // Narrowed to float at once, so the value in memory has no more precision than the type
        // promises: 0.1 becomes the float nearest to it.
        return result(QVariant(float(value.toDouble())), isNumberVariant(value));
    case AttributeType::Integer: {
        if (!isNumberVariant(value))
            return result({}, false);
        const double d = value.toDouble();
        if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float) {
            // Converting a double outside the range of qint64 is undefined in C++, so NaN,
            // infinities and large values are refused first. The bound 9.2e18 lies just below the
            // largest qint64, about 9.223e18. Inside it the fraction is cut off: 2.7 gives 2 and
            // -2.7 gives -2.
            if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
                return result({}, false);
            return result(QVariant(qint64(d)), true);
        }
        // Integer types skip the double, which holds whole numbers exactly only up to 2^53.
        return result(QVariant(value.toLongLong()), true);
    }
    case AttributeType::Boolean:
        return result(QVariant(value.toBool()), isNumberVariant(value));
    case AttributeType::Date:
        return result(value.toDateTime(), value.metaType().id() == QMetaType::QDateTime);
    case AttributeType::Undefined:
        return result(value, true);
    }
    return result({}, false);
}

const EntityDescription *EntityDescription::rootEntity() const
{
    // Ends because fromJson refuses cyclic parents. An entity without a parent is its own root.
    const EntityDescription *e = this;
    while (e->mySuper)
        e = e->mySuper;
    return e;
}

bool EntityDescription::isKindOfEntity(const EntityDescription *other) const
{
    // Walks upwards from this entity, so it counts as a kind of itself. A null other matches
    // nothing, which fromJson relies on when an inverse names an unknown destination.
    for (const EntityDescription *e = this; e; e = e->mySuper)
        if (e == other)
            return true;
    return false;
}

const AttributeDescription *EntityDescription::attribute(const QString &name) const
{
    // The table holds inherited attributes too; an unknown name gives null.
    return myAttributeByName.value(name);
}

const RelationshipDescription *EntityDescription::relationship(const QString &name) const
{
    return myRelationshipByName.value(name);
}

QStringList EntityDescription::propertyNames() const
{
    // Built from the merged lists, so inherited names are included and come first within each of
    // the three groups.
    QStringList names;
    for (auto *a : myAttributes)
        names << a->name;
    for (auto *r : myToOnes)
        names << r->name;
    for (auto *r : myToManys)
        names << r->name;
    return names;
}

namespace {

bool isValidName(const QString &name)
{
    // One letter and up to 63 more letters, digits or underscores. An empty string fails, which is
    // how fromJson catches a missing "name" key.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,63}$"));
    if (!re.match(name).hasMatch())
        return false;
    // "pk" and "ent" are refused in any letter case, while the "Z_" prefix is refused only as
    // written.
    const QString lower = name.toLower();
    return lower != QLatin1String("pk") && lower != QLatin1String("ent") && !name.startsWith(QLatin1String("Z_"));
}

struct Failure {
    QString message;
};

QJsonValue member(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key));
}

} // namespace

std::shared_ptr<const ManagedObjectModel> ManagedObjectModel::fromFile(const QString &path, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = storeError(kStoreModelInvalidError, QStringLiteral("Could not read the model at %1").arg(path), path);
        return nullptr;
    }
    // Checked before reading, so an oversized file is turned away without being loaded into
    // memory. Exactly 16 MiB is still accepted.
    if (file.size() > 16 * 1024 * 1024) {
        if (error)
            *error = storeError(kStoreModelInvalidError, QStringLiteral("The model at %1 is too large").arg(path), path);
        return nullptr;
    }
    return fromJson(file.readAll(), error);
}

std::shared_ptr<const ManagedObjectModel> ManagedObjectModel::fromJson(const QByteArray &json, Error *error)
{
    // Shared exit for every refusal. The model is held by a shared pointer, so returning from any
    // pass frees all that was built.
    auto fail = [&](const QString &message) -> std::shared_ptr<const ManagedObjectModel> {
        if (error)
            *error = storeError(kStoreModelInvalidError, QStringLiteral("Invalid model description: %1").arg(message));
        return nullptr;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not an object"));
    const QJsonObject root = doc.object();
    if (member(root, "format").toString() != QLatin1String("scenira-model"))
        return fail(QStringLiteral("unknown format"));
    // A missing or non-integer version reads as -1 and is refused like any other number but 1.
    if (member(root, "formatVersion").toInt(-1) != 1)
        return fail(QStringLiteral("unsupported format version"));

    auto model = std::make_shared<ManagedObjectModel>();
    model->myName = member(root, "name").toString();
    model->myVersion = member(root, "version").toInt(0);
    if (!isValidName(model->myName) || model->myVersion < 1)
        return fail(QStringLiteral("missing name or version"));
    const QJsonValue entitiesValue = member(root, "entities");
    if (!entitiesValue.isArray() || entitiesValue.toArray().isEmpty())
        return fail(QStringLiteral("no entities"));

    // Lets later passes change the entities, while the model's own table hands out const pointers.
    QHash<QString, EntityDescription *> byName;
    for (const QJsonValue &ev : entitiesValue.toArray()) {
        if (!ev.isObject())
            return fail(QStringLiteral("an entity is not an object"));
        const QJsonObject eo = ev.toObject();
        auto entity = std::make_unique<EntityDescription>();
        entity->myName = member(eo, "name").toString();
        if (!isValidName(entity->myName) || byName.contains(entity->myName))
            return fail(QStringLiteral("bad or repeated entity name \"%1\"").arg(entity->myName));
        entity->myClassName = member(eo, "class").toString();
        entity->mySuperName = member(eo, "parent").toString();
        entity->myIsAbstract = member(eo, "abstract").toBool(false);
        // One set for attributes and relationships together, because both are looked up by name on
        // the same entity and may not share one.
        QSet<QString> own;
        // A missing key gives an empty array, so an entity may leave out its attributes or
        // relationships.
        for (const QJsonValue &av : member(eo, "attributes").toArray()) {
            const QJsonObject ao = av.toObject();
            auto attribute = std::make_unique<AttributeDescription>();
            attribute->name = member(ao, "name").toString();
            if (!isValidName(attribute->name) || own.contains(attribute->name))
                return fail(QStringLiteral("bad or repeated attribute \"%1\" of %2").arg(attribute->name, entity->myName));
            own.insert(attribute->name);
            if (!attributeTypeFromName(member(ao, "type").toString(), &attribute->type))
                return fail(QStringLiteral("unknown type of %1.%2").arg(entity->myName, attribute->name));
            attribute->isTransient = member(ao, "transient").toBool(false);
            if (attribute->type == AttributeType::Undefined && !attribute->isTransient)
                return fail(QStringLiteral("%1.%2: only transient attributes may be Undefined").arg(entity->myName, attribute->name));
            const QJsonValue dv = member(ao, "default");
            // An absent or null default leaves defaultValue invalid, meaning that new objects
            // start with the attribute unset.
            if (!dv.isUndefined() && !dv.isNull()) {
                bool ok = false;
                attribute->defaultValue = attribute->coerced(dv.toVariant(), &ok);
                // JSON has no byte or date values, so these two types can have no default.
                if (!ok || attribute->type == AttributeType::Binary || attribute->type == AttributeType::Date)
                    return fail(QStringLiteral("bad default of %1.%2").arg(entity->myName, attribute->name));
            }
            // The entity lives on the heap, so this pointer stays right when its unique_ptr is
            // moved into the model below.
            attribute->entity = entity.get();
            entity->myOwnAttributes.push_back(std::move(attribute));
        }
        for (const QJsonValue &rv : member(eo, "relationships").toArray()) {
            const QJsonObject ro = rv.toObject();
            auto relationship = std::make_unique<RelationshipDescription>();
            relationship->name = member(ro, "name").toString();
            if (!isValidName(relationship->name) || own.contains(relationship->name))
                return fail(QStringLiteral("bad or repeated relationship \"%1\" of %2").arg(relationship->name, entity->myName));
            own.insert(relationship->name);
            relationship->destinationName = member(ro, "destination").toString();
            relationship->inverseName = member(ro, "inverse").toString();
            relationship->isToMany = member(ro, "toMany").toBool(false);
            relationship->entity = entity.get();
            entity->myOwnRelationships.push_back(std::move(relationship));
        }
        // Must come before the move on the next line, which leaves entity empty.
        byName.insert(entity->myName, entity.get());
        model->myEntities.push_back(std::move(entity));
    }

    // Parents, with cycles refused; then the list ordered parents first.
    for (auto &entity : model->myEntities) {
        // Done after all entities are read, so a child may stand before its parent in the
        // description.
        if (entity->mySuperName.isEmpty())
            continue;
        EntityDescription *parent = byName.value(entity->mySuperName);
        if (!parent)
            return fail(QStringLiteral("unknown parent of %1").arg(entity->myName));
        entity->mySuper = parent;
    }
    for (auto &entity : model->myEntities) {
        // A chain without a cycle has at most as many links as there are entities. With three
        // entities, A below B below A reaches a depth of four and is refused. The recursion in
        // place and the loops over mySuper need this check to have passed.
        int depth = 0;
        for (const EntityDescription *e = entity.get(); e; e = e->mySuper)
            if (++depth > int(model->myEntities.size()))
                return fail(QStringLiteral("cyclic parents at %1").arg(entity->myName));
    }
    // Adds an entity after its ancestors, whatever their order in the description: for C below B
    // below A, placing C first still lists A, B, C. An entity already listed is skipped, so each
    // is added to its parent's subentities just once.
    std::function<void(EntityDescription *)> place = [&](EntityDescription *e) {
        if (std::find(model->myEntityList.begin(), model->myEntityList.end(), e) != model->myEntityList.end())
            return;
        if (e->mySuper)
            place(const_cast<EntityDescription *>(e->mySuper));
        model->myEntityList.push_back(e);
        if (e->mySuper)
            const_cast<EntityDescription *>(e->mySuper)->mySubs.push_back(e);
    };
    for (auto &entity : model->myEntities)
        place(entity.get());
    for (const EntityDescription *ce : model->myEntityList)
        model->myByName.insert(ce->myName, ce);

    // Flattened property lists: inherited first, so slots agree along the tree.
    for (const EntityDescription *ce : model->myEntityList) {
        // The entity was created non-const above, so it may still be changed here.
        auto *e = const_cast<EntityDescription *>(ce);
        // The parent stands earlier in the list, so its own lists are already complete with
        // everything it inherited.
        if (e->mySuper) {
            e->myAttributes = e->mySuper->myAttributes;
            e->myToOnes = e->mySuper->myToOnes;
            e->myToManys = e->mySuper->myToManys;
            e->myAttributeByName = e->mySuper->myAttributeByName;
            e->myRelationshipByName = e->mySuper->myRelationshipByName;
        }
        for (auto &a : e->myOwnAttributes) {
            // Even a redeclaration of the same type is refused: it would give the name two slots
            // in one object. Siblings may share a name, subject to the last pass.
            if (e->myAttributeByName.contains(a->name) || e->myRelationshipByName.contains(a->name))
                return fail(QStringLiteral("%1.%2 hides an inherited property").arg(e->myName, a->name));
            // The slot is the position in the merged list. If a parent has attributes in slots 0
            // and 1, a child's first own attribute gets slot 2, and code that knows only the
            // parent can still read slots 0 and 1 of the child.
            a->slot = int(e->myAttributes.size());
            e->myAttributes.push_back(a.get());
            e->myAttributeByName.insert(a->name, a.get());
        }
        for (auto &r : e->myOwnRelationships) {
            if (e->myAttributeByName.contains(r->name) || e->myRelationshipByName.contains(r->name))
                return fail(QStringLiteral("%1.%2 hides an inherited property").arg(e->myName, r->name));
            // To-one and to-many relationships are numbered separately, each from 0, so a slot
            // means something only together with isToMany.
            auto &list = r->isToMany ? e->myToManys : e->myToOnes;
            r->slot = int(list.size());
            list.push_back(r.get());
            e->myRelationshipByName.insert(r->name, r.get());
        }
        e->myAttributeSlots = int(e->myAttributes.size());
        e->myToOneSlots = int(e->myToOnes.size());
        e->myToManySlots = int(e->myToManys.size());
    }

    // Destinations and inverses.
    for (const EntityDescription *ce : model->myEntityList) {
        auto *e = const_cast<EntityDescription *>(ce);
        for (auto &r : e->myOwnRelationships) {
            // Needs the merged tables of all entities, since the inverse may be inherited by the
            // destination. That is why this is a pass of its own.
            r->destination = model->myByName.value(r->destinationName);
            if (!r->destination)
                return fail(QStringLiteral("unknown destination of %1.%2").arg(e->myName, r->name));
            r->inverse = r->destination->relationship(r->inverseName);
            // The inverse must lead back to this entity or one of its ancestors, and must name
            // this relationship as its own inverse. If Book.author points to Author.books, then
            // books must point to Book and name author. An unknown destination of the inverse
            // fails here too.
            if (!r->inverse || r->inverse->destinationName.isEmpty()
                || !e->isKindOfEntity(model->myByName.value(r->inverse->destinationName))
                || r->inverse->inverseName != r->name)
                return fail(QStringLiteral("%1.%2 needs a matching inverse").arg(e->myName, r->name));
            if (r->isToMany && r->inverse->isToMany)
                return fail(QStringLiteral("%1.%2: many-to-many relationships are not supported").arg(e->myName, r->name));
        }
    }

    // The stores keep one table per root entity, one column per property name: a name used
    // twice in one tree must mean the same kind of value.
    for (const EntityDescription *root : model->myEntityList) {
        if (root->mySuper)
            continue;
        // Starts empty for each root, so separate trees may use a name differently.
        QHash<QString, QString> kinds;
        for (const EntityDescription *e : model->myEntityList) {
            if (!e->isKindOfEntity(root))
                continue;
            for (auto &a : e->myOwnAttributes) {
                // Transience is part of the kind: a String and a transient String of the same name
                // in two sibling entities clash. Relationship kinds differ from every type name,
                // so an attribute clashes with a relationship too.
                const QString kind = attributeTypeName(a->type) + (a->isTransient ? "/t" : "");
                if (kinds.contains(a->name) && kinds.value(a->name) != kind)
                    return fail(QStringLiteral("%1 has two meanings below %2").arg(a->name, root->myName));
                kinds.insert(a->name, kind);
            }
            for (auto &r : e->myOwnRelationships) {
                const QString kind = r->isToMany ? QStringLiteral("many") : QStringLiteral("one");
                if (kinds.contains(r->name) && kinds.value(r->name) != kind)
                    return fail(QStringLiteral("%1 has two meanings below %2").arg(r->name, root->myName));
                kinds.insert(r->name, kind);
            }
        }
    }
    return model;
}

} // namespace tq
