#include "Platform/Store/XMLStore.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace tq {

namespace {

const QLatin1String kRoot("scenira-store");
const int kFormatVersion = 1;
const qint64 kMaxFileSize = qint64(2) * 1024 * 1024 * 1024 - 1;

// Whether XML 1.0 can carry the text unchanged (no control characters, no lone surrogates, no
// carriage returns, which readers fold into line feeds).
bool isXmlSafe(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != 0x9 && c != 0xA)
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

void writeTextElement(QXmlStreamWriter &w, const QString &name, const QString &text, const QXmlStreamAttributes &attributes = {})
{
    w.writeStartElement(name);
    w.writeAttributes(attributes);
    if (isXmlSafe(text)) {
        w.writeCharacters(text);
    } else {
        w.writeAttribute(QStringLiteral("encoding"), QStringLiteral("base64"));
        w.writeCharacters(QString::fromLatin1(text.toUtf8().toBase64()));
    }
    w.writeEndElement();
}

QString numberText(double value, int precision)
{
    return QString::number(value, 'g', precision);   // QString::number always uses the C locale
}

// The text of an element that may say encoding="base64".
bool readText(QXmlStreamReader &r, QString *text)
{
    const bool base64 = r.attributes().value(QLatin1String("encoding")) == QLatin1String("base64");
    if (!r.attributes().value(QLatin1String("encoding")).isEmpty() && !base64)
        return false;
    const QString raw = r.readElementText();
    if (r.hasError())
        return false;
    if (!base64) {
        *text = raw;
        return true;
    }
    auto decoded = QByteArray::fromBase64Encoding(raw.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    *text = QString::fromUtf8(*decoded);
    return true;
}

bool parseValue(const AttributeDescription *a, const QString &text, QVariant *value)
{
    const QLocale c = QLocale::c();
    bool ok = false;
    switch (a->type) {
    case AttributeType::String:
        *value = text;
        return true;
    case AttributeType::Binary: {
        auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return false;
        *value = *decoded;
        return true;
    }
    case AttributeType::Double: {
        const double d = c.toDouble(text, &ok);
        *value = d;
        return ok;
    }
    case AttributeType::Float: {
        const double d = c.toDouble(text, &ok);
        *value = float(d);
        return ok;
    }
    case AttributeType::Integer: {
        const qint64 i = c.toLongLong(text, &ok);
        *value = i;
        return ok;
    }
    case AttributeType::Boolean:
        if (text == QLatin1String("1") || text == QLatin1String("0")) {
            *value = text == QLatin1String("1");
            return true;
        }
        return false;
    case AttributeType::Date: {
        const double d = c.toDouble(text, &ok);
        if (!ok || !std::isfinite(d) || std::fabs(d) > 1e14)
            return false;
        *value = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(d * 1000.0)), Qt::UTC);
        return true;
    }
    case AttributeType::Undefined:
        return false;
    }
    return false;
}

QString valueText(const AttributeDescription *a, const QVariant &v)
{
    switch (a->type) {
    case AttributeType::String: return v.toString();
    case AttributeType::Binary: return QString::fromLatin1(v.toByteArray().toBase64());
    case AttributeType::Double: return numberText(v.toDouble(), 17);
    case AttributeType::Float: return numberText(v.toFloat(), 9);
    case AttributeType::Integer: return QString::number(v.toLongLong());
    case AttributeType::Boolean: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case AttributeType::Date: return numberText(double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0, 17);
    case AttributeType::Undefined: break;
    }
    return {};
}

} // namespace

XMLStore::XMLStore(const QString &path, std::shared_ptr<const ManagedObjectModel> model)
    : PersistentStore(kXMLStoreType, path, std::move(model))
{
}

bool XMLStore::create(Error *error)
{
    myObjects.clear();
    myLoaded = true;
    if (myPath.isEmpty())
        return true;
    return writeFile(myObjects, myMetadata, myNextNumber, error);
}

bool XMLStore::parse(QIODevice *device, const ManagedObjectModel &model, StoreSnapshot *snapshot, QVariantMap *metadata,
                     QUuid *identifier, qint64 *nextNumber, QString *problem, bool *otherModel)
{
    if (otherModel)
        *otherModel = false;
    QXmlStreamReader r(device);
    auto fail = [&](const QString &what) {
        *problem = r.hasError() ? QStringLiteral("%1 (line %2: %3)").arg(what).arg(r.lineNumber()).arg(r.errorString()) : what;
        return false;
    };
    // Moves to the next element start (true) or the parent's end (false); text other than
    // whitespace, and document type declarations, are errors.
    auto nextChild = [&](bool *ok) {
        *ok = true;
        while (!r.atEnd()) {
            switch (r.readNext()) {
            case QXmlStreamReader::StartElement: return true;
            case QXmlStreamReader::EndElement: return false;
            case QXmlStreamReader::Characters:
                if (!r.isWhitespace()) {
                    *ok = false;
                    return false;
                }
                break;
            case QXmlStreamReader::Comment: case QXmlStreamReader::StartDocument: case QXmlStreamReader::ProcessingInstruction:
                break;
            default:
                *ok = false;
                return false;
            }
        }
        *ok = false;
        return false;
    };

    bool ok = false;
    if (!nextChild(&ok) || r.name() != kRoot)
        return fail(QStringLiteral("not a store document"));
    const QXmlStreamAttributes rootAttributes = r.attributes();
    if (rootAttributes.value(QLatin1String("format")) != QString::number(kFormatVersion))
        return fail(QStringLiteral("unknown store format"));
    if (rootAttributes.value(QLatin1String("model")) != model.name()) {
        if (otherModel)
            *otherModel = true;
        return fail(QStringLiteral("a store of another kind of document (\"%1\")").arg(rootAttributes.value(QLatin1String("model"))));
    }
    *identifier = QUuid::fromString(rootAttributes.value(QLatin1String("uuid")));
    if (identifier->isNull())
        return fail(QStringLiteral("the store has no identifier"));
    *nextNumber = rootAttributes.value(QLatin1String("next")).toLongLong(&ok);
    if (!ok || *nextNumber < 1)
        return fail(QStringLiteral("the store has no object counter"));

    snapshot->objects.clear();
    bool seenMetadata = false;
    while (nextChild(&ok)) {
        if (r.name() == QLatin1String("metadata")) {
            if (seenMetadata || !snapshot->objects.empty())
                return fail(QStringLiteral("misplaced metadata"));
            seenMetadata = true;
            while (nextChild(&ok)) {
                if (r.name() != QLatin1String("entry"))
                    return fail(QStringLiteral("unexpected element in the metadata"));
                const QString type = r.attributes().value(QLatin1String("type")).toString();
                QString key, text;
                bool haveKey = false, haveValue = false;
                while (nextChild(&ok)) {
                    if (r.name() == QLatin1String("key") && !haveKey)
                        haveKey = readText(r, &key);
                    else if (r.name() == QLatin1String("value") && !haveValue)
                        haveValue = readText(r, &text);
                    else
                        return fail(QStringLiteral("unexpected element in a metadata entry"));
                    if (!haveKey && !haveValue)
                        return fail(QStringLiteral("unreadable metadata entry"));
                }
                if (!ok || !haveKey || !haveValue || metadata->contains(key))
                    return fail(QStringLiteral("incomplete or repeated metadata entry"));
                QVariant value;
                bool good = false;
                const QLocale c = QLocale::c();
                if (type == QLatin1String("string")) {
                    value = text;
                    good = true;
                } else if (type == QLatin1String("integer")) {
                    value = c.toLongLong(text, &good);
                } else if (type == QLatin1String("real")) {
                    value = c.toDouble(text, &good);
                } else if (type == QLatin1String("bool")) {
                    good = text == QLatin1String("1") || text == QLatin1String("0");
                    value = text == QLatin1String("1");
                } else if (type == QLatin1String("data")) {
                    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                    good = bool(decoded);
                    if (good)
                        value = *decoded;
                }
                if (!good)
                    return fail(QStringLiteral("the metadata entry \"%1\" has a wrong type").arg(key));
                metadata->insert(key, value);
            }
            if (!ok)
                return fail(QStringLiteral("malformed metadata"));
            continue;
        }
        if (r.name() != QLatin1String("object"))
            return fail(QStringLiteral("unexpected element <%1>").arg(r.name()));
        StoredObject o;
        o.entity = model.entity(r.attributes().value(QLatin1String("entity")).toString());
        if (!o.entity && otherModel)
            *otherModel = true;
        if (!o.entity)
            return fail(QStringLiteral("an object of the unknown entity \"%1\"").arg(r.attributes().value(QLatin1String("entity"))));
        o.number = r.attributes().value(QLatin1String("id")).toLongLong(&ok);
        if (!ok || o.number <= 0)
            return fail(QStringLiteral("an object without a valid id"));
        o.attributes.resize(size_t(o.entity->attributeSlotCount()));
        o.toOnes.assign(size_t(o.entity->toOneSlotCount()), 0);
        std::vector<bool> seen(o.attributes.size() + o.toOnes.size(), false);
        while (nextChild(&ok)) {
            const QString name = r.attributes().value(QLatin1String("name")).toString();
            if (r.name() == QLatin1String("attribute")) {
                const AttributeDescription *a = o.entity->attribute(name);
                if (!a) {
                    r.skipCurrentElement();   // dropped from the model since
                    continue;
                }
                if (a->isTransient || seen[size_t(a->slot)])
                    return fail(QStringLiteral("%1 of object %2 is repeated or not stored").arg(name).arg(o.number));
                seen[size_t(a->slot)] = true;
                if (r.attributes().value(QLatin1String("type")) != attributeTypeName(a->type))
                    return fail(QStringLiteral("%1 of object %2 has a value of the wrong type").arg(name).arg(o.number));
                if (r.attributes().value(QLatin1String("nil")) == QLatin1String("1")) {
                    r.skipCurrentElement();
                    continue;
                }
                QString text;
                if (!readText(r, &text) || !parseValue(a, text, &o.attributes[size_t(a->slot)]))
                    return fail(QStringLiteral("%1 of object %2 has an unreadable value").arg(name).arg(o.number));
            } else if (r.name() == QLatin1String("relationship")) {
                const RelationshipDescription *rel = o.entity->relationship(name);
                if (!rel) {
                    r.skipCurrentElement();
                    continue;
                }
                const size_t index = o.attributes.size() + size_t(rel->slot);
                if (rel->isToMany || seen[index])
                    return fail(QStringLiteral("%1 of object %2 is repeated or not stored").arg(name).arg(o.number));
                seen[index] = true;
                const qint64 target = r.attributes().value(QLatin1String("idref")).toLongLong(&ok);
                if (!ok || target <= 0)
                    return fail(QStringLiteral("%1 of object %2 is not a reference").arg(name).arg(o.number));
                o.toOnes[size_t(rel->slot)] = target;
                r.skipCurrentElement();
            } else {
                return fail(QStringLiteral("unexpected element <%1> in object %2").arg(r.name()).arg(o.number));
            }
        }
        if (!ok)
            return fail(QStringLiteral("malformed object %1").arg(o.number));
        // Attributes the store was written without were added to the model later.
        for (const AttributeDescription *a : o.entity->attributes())
            if (!a->isTransient && !seen[size_t(a->slot)])
                o.attributes[size_t(a->slot)] = a->defaultValue;
        snapshot->objects.push_back(std::move(o));
    }
    if (!ok)
        return fail(QStringLiteral("truncated or malformed store"));
    // Nothing but comments may follow the root.
    while (!r.atEnd()) {
        const auto token = r.readNext();
        if (token == QXmlStreamReader::EndDocument || token == QXmlStreamReader::Comment
            || (token == QXmlStreamReader::Characters && r.isWhitespace()))
            continue;
        if (token == QXmlStreamReader::Invalid && r.error() == QXmlStreamReader::PrematureEndOfDocumentError)
            break;
        return fail(QStringLiteral("unexpected content after the store"));
    }
    std::sort(snapshot->objects.begin(), snapshot->objects.end(),
              [](const StoredObject &a, const StoredObject &b) { return a.number < b.number; });
    return true;
}

bool XMLStore::readAll(StoreSnapshot *snapshot, Error *error)
{
    if (!myLoaded) {
        QFile file(myPath);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = storeError(kStoreIOError, QStringLiteral("Could not read the store at %1: %2").arg(myPath, file.errorString()), myPath);
            return false;
        }
        if (file.size() > kMaxFileSize) {
            if (error)
                *error = corrupt(QStringLiteral("the file is too large"));
            return false;
        }
        StoreSnapshot read;
        QVariantMap metadata;
        QUuid identifier;
        qint64 next = 1;
        QString problem;
        bool otherModel = false;
        if (!parse(&file, *myModel, &read, &metadata, &identifier, &next, &problem, &otherModel)) {
            if (error) {
                *error = otherModel ? storeError(kStoreModelMismatchError, QStringLiteral("The store at %1 holds %2").arg(myPath, problem), myPath)
                                    : corrupt(problem);
            }
            return false;
        }
        myIdentifier = identifier;
        myNextNumber = std::max(myNextNumber, next);
        if (!myMetadataChanged)
            myMetadata = metadata;
        myObjects.clear();
        for (StoredObject &o : read.objects) {
            const qint64 number = o.number;
            if (!myObjects.emplace(number, std::move(o)).second) {
                if (error)
                    *error = corrupt(QStringLiteral("two objects share the number %1").arg(number));
                myObjects.clear();
                return false;
            }
        }
        myLoaded = true;
    }
    snapshot->objects.clear();
    snapshot->objects.reserve(myObjects.size());
    for (const auto &[number, o] : myObjects)
        snapshot->objects.push_back(o);
    return true;
}

bool XMLStore::write(const StoreChanges &changes, const QVariantMap &metadata, qint64 nextNumber, Error *error)
{
    // Apply to a copy, so that a failed write leaves what the file holds.
    std::map<qint64, StoredObject> next = myObjects;
    for (const StoredObject &o : changes.deleted)
        next.erase(o.number);
    for (const StoredObject &o : changes.inserted)
        next[o.number] = o;
    for (const StoreChanges::Update &u : changes.updated)
        next[u.object.number] = u.object;
    if (!myPath.isEmpty() && !writeFile(next, metadata, nextNumber, error))
        return false;
    myObjects = std::move(next);
    return true;
}

bool XMLStore::writeFile(const std::map<qint64, StoredObject> &objects, const QVariantMap &metadata, qint64 nextNumber, Error *error)
{
    QSaveFile file(myPath);   // written aside, renamed into place on commit
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = storeError(kStoreIOError, QStringLiteral("Could not write the store at %1: %2").arg(myPath, file.errorString()), myPath);
        return false;
    }
    QXmlStreamWriter w(&file);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    w.writeStartDocument();
    w.writeStartElement(kRoot);
    w.writeAttribute(QStringLiteral("format"), QString::number(kFormatVersion));
    w.writeAttribute(QStringLiteral("model"), myModel->name());
    w.writeAttribute(QStringLiteral("modelVersion"), QString::number(myModel->version()));
    w.writeAttribute(QStringLiteral("uuid"), myIdentifier.toString(QUuid::WithoutBraces));
    w.writeAttribute(QStringLiteral("next"), QString::number(nextNumber));
    w.writeStartElement(QStringLiteral("metadata"));
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        const QVariant &v = it.value();
        QString type, text;
        switch (v.metaType().id()) {
        case QMetaType::QString: type = QStringLiteral("string"); text = v.toString(); break;
        case QMetaType::Bool: type = QStringLiteral("bool"); text = v.toBool() ? QStringLiteral("1") : QStringLiteral("0"); break;
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
            type = QStringLiteral("integer"); text = QString::number(v.toLongLong()); break;
        case QMetaType::Double: case QMetaType::Float: type = QStringLiteral("real"); text = numberText(v.toDouble(), 17); break;
        case QMetaType::QByteArray: type = QStringLiteral("data"); text = QString::fromLatin1(v.toByteArray().toBase64()); break;
        default: continue;   // only plain values are kept in metadata
        }
        w.writeStartElement(QStringLiteral("entry"));
        w.writeAttribute(QStringLiteral("type"), type);
        writeTextElement(w, QStringLiteral("key"), it.key());
        writeTextElement(w, QStringLiteral("value"), text);
        w.writeEndElement();
    }
    w.writeEndElement();
    const QString kName = QStringLiteral("name"), kType = QStringLiteral("type");
    for (const auto &[number, o] : objects) {
        w.writeStartElement(QStringLiteral("object"));
        w.writeAttribute(QStringLiteral("entity"), o.entity->name());
        w.writeAttribute(QStringLiteral("id"), QString::number(number));
        for (const AttributeDescription *a : o.entity->attributes()) {
            if (a->isTransient)
                continue;
            const QVariant &v = o.attributes[size_t(a->slot)];
            QXmlStreamAttributes attributes;
            attributes.append(kName, a->name);
            attributes.append(kType, attributeTypeName(a->type));
            if (!v.isValid() || v.isNull()) {
                w.writeEmptyElement(QStringLiteral("attribute"));
                w.writeAttributes(attributes);
                w.writeAttribute(QStringLiteral("nil"), QStringLiteral("1"));
            } else {
                writeTextElement(w, QStringLiteral("attribute"), valueText(a, v), attributes);
            }
        }
        for (const RelationshipDescription *r : o.entity->toOneRelationships()) {
            const qint64 target = o.toOnes[size_t(r->slot)];
            if (target <= 0)
                continue;
            w.writeEmptyElement(QStringLiteral("relationship"));
            w.writeAttribute(kName, r->name);
            w.writeAttribute(QStringLiteral("idref"), QString::number(target));
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    if (w.hasError() || !file.commit()) {
        if (error)
            *error = storeError(kStoreIOError, QStringLiteral("Could not write the store at %1: %2").arg(myPath, file.errorString()), myPath);
        return false;
    }
    return true;
}

} // namespace tq
