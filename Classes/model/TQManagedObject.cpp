/*
 * Copies model objects into keyed archives and brings them back as new objects in a context.
 * Encoding stores the entity name and a dictionary of plain attribute values. For reading, an
 * unarchiver registers a factory per concrete entity class, each of which inserts an object into
 * the context, and initWithCoder then fills it from the dictionary. The paste function ties this
 * together: it decodes with undo switched off, then either registers one undo for what was
 * inserted or discards it all. A per-thread list of live unarchivers lets initWithCoder refuse
 * other decoders.
 */
#include "Classes/model/TQManagedObject.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"

#include <QDateTime>
#include <algorithm>

namespace tq {

namespace {

// The decoder has no virtual functions: the unarchivers alive on this thread are listed so
// that a model object can tell whether its coder is one.
thread_local std::vector<const ArchiveDecoder *> gUnarchivers;

// Used on both sides: it selects the attributes to write and rejects archived names that would not
// have been written. Transient attributes and those of undefined type stay out.
bool isArchivable(const AttributeDescription *a)
{
    if (a->isTransient)
        return false;
    switch (a->type) {
    case AttributeType::String: case AttributeType::Binary: case AttributeType::Double: case AttributeType::Float:
    case AttributeType::Integer: case AttributeType::Boolean: case AttributeType::Date:
        return true;
    case AttributeType::Undefined:
        return false;
    }
    return false;
}

// Plain values only: numbers, strings, bytes and dates (never structures such as points).
bool isPlainValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return false;
    switch (v.metaType().id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Bool: case QMetaType::QString:
    case QMetaType::QByteArray: case QMetaType::QDateTime:
        return true;
    default:
        return false;
    }
}

QString describe(const QVariantMap &map)
{
    QStringList parts;
    for (auto it = map.begin(); it != map.end(); ++it)
        parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    return QStringLiteral("{%1}").arg(parts.join(QStringLiteral("; ")));
}

} // namespace

QStringList TQManagedObject::archivableAttributes() const
{
    QStringList names;
    for (const AttributeDescription *a : entity()->attributes())
        if (isArchivable(a))
            names << a->name;
    return names;
}

// The name must equal the one setManagedObjectContext registers a factory under; both take it from
// the entity's className.
QString TQManagedObject::classNameForArchiver() const
{
    return entity()->className();
}

void TQManagedObject::encodeWithCoder(ArchiveEncoder &coder) const
{
    coder.encodeValue(entity()->name(), QStringLiteral("entityName"));
    QVariantMap attributes;
    for (const QString &name : archivableAttributes()) {
        const QVariant value = valueForKey(name);   // through the class's accessors
        // Null and structured values are skipped, so on reading, such an attribute keeps whatever
        // the newly inserted object holds.
        if (isPlainValue(value))
            attributes.insert(name, value);
    }
    try {
        coder.encodeValue(attributes, QStringLiteral("attributes"));
    } catch (const std::exception &e) {
        logMessage(QStringLiteral("%1 Exception %2 when encoding attributeDict %3")
                       .arg(classNameForArchiver(), QString::fromUtf8(e.what()), describe(attributes)));
        // Encoding goes on: the archive then lacks the dictionary.
    }
}

void TQManagedObject::initWithCoder(ArchiveDecoder &coder)
{
    // Only a listed unarchiver creates its objects through a context. The comparison is by
    // address, so no cast on the decoder is needed.
    if (std::find(gUnarchivers.begin(), gUnarchivers.end(), &coder) == gUnarchivers.end())
        ArchiveDecoder::fail(QStringLiteral("model objects are read by a model object unarchiver only"));
    const QVariant entityName = coder.decodeValue(QStringLiteral("entityName"));
    // Factories are found by class name, which two entities could share. The stored entity name
    // confirms that the object made belongs to the entity that was archived.
    if (entityName.metaType().id() != QMetaType::QString || entityName.toString() != entity()->name())
        ArchiveDecoder::fail(QStringLiteral("an archived %1 names the entity \"%2\"").arg(entity()->className(), entityName.toString()));
    // No dictionary is a valid archive: encodeWithCoder carries on without one when encoding it
    // fails.
    if (!coder.containsValueForKey(QStringLiteral("attributes")))
        return;
    const QVariant attributes = coder.decodeValue(QStringLiteral("attributes"));
    if (attributes.metaType().id() != QMetaType::QVariantMap)
        ArchiveDecoder::fail(QStringLiteral("the attributes of an archived %1 are not a dictionary").arg(entity()->name()));
    const QVariantMap map = attributes.toMap();
    // Check everything before setting anything.
    for (auto it = map.begin(); it != map.end(); ++it) {
        const AttributeDescription *a = entity()->attribute(it.key());
        bool ok = false;
        // Only ok is wanted from the coercion; its result is dropped. An unknown or non-archivable
        // name leaves ok false and is refused like a value of the wrong kind.
        if (a && isArchivable(a))
            a->coerced(it.value(), &ok);
        if (!ok)
            ArchiveDecoder::fail(QStringLiteral("%1 has no attribute \"%2\" of that kind").arg(entity()->name(), it.key()));
    }
    for (auto it = map.begin(); it != map.end(); ++it)
        setValueForKey(it.value(), it.key());
}

QString TQManagedObject::objectURIString() const
{
    return objectID().uriRepresentation().toString(QUrl::FullyEncoded);
}

QByteArray TQManagedObject::archivedDataWithRootObject(const TQManagedObject *object, Error *error)
{
    try {
        // Thrown inside the try so that a null object takes the same way out as an encoding
        // failure: the error is filled in if the caller passed one, and the data comes back empty.
        if (!object)
            throw Exception(kInvalidArchiveOperationException, QStringLiteral("nothing to archive"));
        ArchiveEncoder encoder(ArchiveKind::Keyed);
        encoder.encodeObject(object, QStringLiteral("rootObject"));
        return encoder.encodedData();
    } catch (const std::exception &e) {
        if (error)
            *error = storeError(kStoreArchiveError, QStringLiteral("The objects could not be copied: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

TQManagedObjectUnarchiver::TQManagedObjectUnarchiver(const QByteArray &data) : ArchiveDecoder(data)
{
    // The list belongs to the current thread, so an unarchiver has to be created, used and
    // destroyed on one thread.
    gUnarchivers.push_back(this);
}

TQManagedObjectUnarchiver::~TQManagedObjectUnarchiver()
{
    // Without this removal a later decoder placed at the same address would pass for a model
    // object unarchiver.
    gUnarchivers.erase(std::remove(gUnarchivers.begin(), gUnarchivers.end(), this), gUnarchivers.end());
}

void TQManagedObjectUnarchiver::setManagedObjectContext(ManagedObjectContext *context)
{
    if (context == myContext)
        return;
    myContext = context;
    if (!context)
        return;
    // Only the model's own classes can be made, each inserted as an object of its entity.
    for (const EntityDescription *entity : context->model().entities()) {
        if (entity->isAbstract() || entity->className().isEmpty())
            continue;
        const QString entityName = entity->name();
        // The factory captures this and reads myContext when it is called, so it follows a later
        // change of context and makes nothing once the context is null. The entity name is
        // captured by value.
        setClassFactory(entity->className(), [this, entityName]() -> CodingRef {
            if (!myContext)
                return {};
            ManagedObject *object = myContext->insertNewObject(entityName);
            auto *model = dynamic_cast<TQManagedObject *>(object);
            if (!model)
                return {};
            // Sharing from an empty shared_ptr gives a pointer without ownership, so releasing the
            // decoder's references does not delete an object the context still holds.
            return CodingRef(std::shared_ptr<Coding>(), static_cast<Coding *>(model));   // the context owns it
        });
    }
}

TQManagedObject *TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(const QByteArray &data,
                                                                                                ManagedObjectContext *context, Error *error)
{
    auto fail = [&](const QString &reason) -> TQManagedObject * {
        if (error)
            *error = storeError(kStoreArchiveError, QStringLiteral("The pasted objects cannot be used: %1").arg(reason));
        return nullptr;
    };
    if (!context)
        return fail(QStringLiteral("there is no document to paste into"));
    TQManagedObjectUnarchiver unarchiver(data);
    // Unreadable data is reported here, before anything has been inserted into the context.
    if (!unarchiver.isValid())
        return fail(unarchiver.error().localizedDescription());
    unarchiver.setManagedObjectContext(context);
    // The log has to exist before decoding begins, as it is the only record of which objects a
    // failed paste must take out again.
    const ManagedObjectContext::InsertionLog log(context);
    TQManagedObject *root = nullptr;
    QString reason;
    {
        // Undo is off only within this block; it ends before registerUndoOfInsertion, which
        // records the whole paste in place of its single steps.
        ManagedObjectContext::UndoDisabler noUndo(context);
        try {
            // The raw pointer outlives the temporary reference because the context owns the
            // object. An empty result and an object of another class both give null.
            root = dynamic_cast<TQManagedObject *>(unarchiver.decodeObject(QStringLiteral("rootObject")).get());
            if (!root)
                reason = QStringLiteral("the archive holds no model object");
        } catch (const Exception &e) {
            reason = e.reason();
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        }
    }
    const std::vector<ManagedObject *> inserted = log.objects();
    if (!root) {
        // Decoding may have stopped halfway with some objects already made, so all logged objects
        // are removed and the context keeps no part of the paste.
        context->discardInsertedObjects(inserted);
        return fail(reason);
    }
    context->registerUndoOfInsertion(inserted);
    return root;
}

ManagedObject *tqManagedObjectForURIString(ManagedObjectContext *context, const QString &uriString)
{
    if (!context)
        return nullptr;
    // Strict mode makes QUrl reject a malformed string instead of repairing it; objectURIString
    // writes the fully encoded form, which parses unchanged.
    return context->objectForURI(QUrl(uriString, QUrl::StrictMode));
}

} // namespace tq
