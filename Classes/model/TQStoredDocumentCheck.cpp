#include "Classes/model/TQStoredDocumentCheck.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Archive.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tq {

namespace {

// A number as the keyframes write it: the shortest "%g" form, "%.2f" in transforms, and the
// words C's printf uses for infinities and NaN (a null rect's origin is infinite).
const QString kNumber = QStringLiteral("(-?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?|-?inf|-?nan)");

QRegularExpression whole(const QString &pattern)
{
    return QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'));
}

const QRegularExpression &grammarOf(int type)
{
    static const QRegularExpression number = whole(kNumber);
    static const QRegularExpression pair = whole(QStringLiteral("\\{%1, %1\\}").arg(kNumber));
    static const QRegularExpression rect = whole(QStringLiteral("\\{\\{%1, %1\\}, \\{%1, %1\\}\\}").arg(kNumber));
    static const QRegularExpression transform = whole(QStringLiteral("\\{%1, %1, %1, %1, %1, %1\\}").arg(kNumber));
    static const QRegularExpression vector = whole(QStringLiteral("\\[(?:%1(?: %1)*)?\\]").arg(kNumber));
    static const QRegularExpression color = whole(QStringLiteral("%1 %1 %1 %1").arg(kNumber));
    static const QRegularExpression boolean = whole(QStringLiteral("Yes|No"));
    static const QRegularExpression any(QStringLiteral(".*"), QRegularExpression::DotMatchesEverythingOption);
    switch (type) {
    case TQNumberAttributeType: return number;
    case TQPointAttributeType: case TQSizeAttributeType: case TQScaleAttributeType: return pair;
    case TQRectAttributeType: return rect;
    case TQAffineTransformAttributeType: return transform;
    case TQVectorAttributeType: return vector;
    case TQColorAttributeType: return color;
    case TQBooleanAttributeType: return boolean;
    default: return any;
    }
}

// Filter graphics mirror their filter's inputs as attributes of these keys.
const QString kFilterKeyPrefix = QStringLiteral("ciFilter.");

// Digits whose value a double cannot hold ("1e999") read as some other number.
bool numbersAreReadable(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("[-.0-9]+(?:[eE][-+]?[0-9]+)?"));
    for (auto it = digits.globalMatch(text); it.hasNext();) {
        const QString token = it.next().captured(0);
        if (token == QLatin1String("-"))
            continue;
        bool ok = false;
        const double v = token.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
    }
    return true;
}

// The slots of the properties the check reads, by name; -1 where the entity has none.
int attributeSlot(const EntityDescription *entity, const QString &name)
{
    for (const AttributeDescription *a : entity->attributes())
        if (a->name == name)
            return a->slot;
    return -1;
}

int toOneSlot(const EntityDescription *entity, const QString &name)
{
    for (const RelationshipDescription *r : entity->toOneRelationships())
        if (r->name == name)
            return r->slot;
    return -1;
}

const QVariant &valueAt(const StoredObject &o, int slot)
{
    static const QVariant none;
    return slot >= 0 && size_t(slot) < o.attributes.size() ? o.attributes[size_t(slot)] : none;
}

qint64 targetAt(const StoredObject &o, int slot)
{
    return slot >= 0 && size_t(slot) < o.toOnes.size() ? o.toOnes[size_t(slot)] : 0;
}

// Bytes held in memory; large values left in the file (media) are not read for the check.
bool heldBytes(const QVariant &v, QByteArray *bytes)
{
    if (v.metaType().id() != QMetaType::QByteArray)
        return false;
    *bytes = v.toByteArray();
    return !bytes->isEmpty();
}

bool metadataReads(const QByteArray &bytes)
{
    ArchiveDecoder decoder(bytes);
    if (!decoder.isValid())
        return false;
    try {
        return decoder.decodeValue(QStringLiteral("root")).metaType().id() == QMetaType::QVariantMap;
    } catch (const std::exception &) {
        return false;
    }
}

QString numberText(const QVariant &v)
{
    return QString::number(v.toDouble());
}

} // namespace

bool TQIsStoredTextOfType(int type, const QString &text)
{
    return grammarOf(type).match(text).hasMatch() && (type == TQStringAttributeType || numbersAreReadable(text));
}

QString TQStoredDocumentProblem(const ManagedObjectModel &model, const std::vector<StoredObject> &objects)
{
    const EntityDescription *attributeEntity = model.entity(QStringLiteral("GraphicAttribute"));
    const EntityDescription *timedValueEntity = model.entity(QStringLiteral("TimedValue"));
    const EntityDescription *sceneEntity = model.entity(QStringLiteral("Scene"));
    const EntityDescription *mediaEntity = model.entity(QStringLiteral("MediaData"));
    const EntityDescription *filterEntity = model.entity(QStringLiteral("ImageFilter"));
    if (!attributeEntity || !timedValueEntity || !sceneEntity || !mediaEntity || !filterEntity)
        return {};
    const int typeSlot = attributeSlot(attributeEntity, QStringLiteral("type"));
    const int keySlot = attributeSlot(attributeEntity, QStringLiteral("key"));
    const int defaultSlot = attributeSlot(attributeEntity, QStringLiteral("defaultDataValue"));
    const int graphicSlot = toOneSlot(attributeEntity, QStringLiteral("graphic"));
    const int stringSlot = attributeSlot(timedValueEntity, QStringLiteral("stringValue"));
    const int dataSlot = attributeSlot(timedValueEntity, QStringLiteral("dataValue"));
    const int ownerSlot = toOneSlot(timedValueEntity, QStringLiteral("graphicAttribute"));
    const int graphicValueSlot = toOneSlot(timedValueEntity, QStringLiteral("graphicValue"));
    const int backgroundSlot = attributeSlot(sceneEntity, QStringLiteral("backgroundColorData"));
    const int metadataSlot = attributeSlot(mediaEntity, QStringLiteral("metadata"));

    auto byNumber = [&](qint64 number) -> const StoredObject * {
        auto it = std::lower_bound(objects.begin(), objects.end(), number, [](const StoredObject &o, qint64 n) { return o.number < n; });
        return it != objects.end() && it->number == number ? &*it : nullptr;
    };
    // The type an attribute gives its keyframes; an unset type reads as a number.
    auto typeOf = [&](const StoredObject &attribute) {
        const QVariant &t = valueAt(attribute, typeSlot);
        return t.isValid() ? int(t.toLongLong()) : int(TQNumberAttributeType);
    };
    QHash<QPair<qint64, QString>, qint64> attributeOfKey;
    QByteArray bytes;
    for (const StoredObject &o : objects) {
        const EntityDescription *entity = o.entity;
        // Times, durations, sizes, rates, layers, smoothness and ranges: the model holds none
        // that is not finite.
        for (const AttributeDescription *a : entity->attributes()) {
            if (a->isTransient || (a->type != AttributeType::Double && a->type != AttributeType::Float))
                continue;
            const QVariant &v = valueAt(o, a->slot);
            if (v.isValid() && !std::isfinite(v.toDouble()))
                return QStringLiteral("the %1 of %2 %3 is not a finite number (%4)").arg(a->name, entity->name()).arg(o.number).arg(numberText(v));
        }
        if (entity == attributeEntity) {
            const int type = typeOf(o);
            const QString key = valueAt(o, keySlot).toString();
            if (!TQAttributeTypeIsKnown(type))
                return QStringLiteral("the attribute \"%1\" (object %2) has the type %3, which is no type").arg(key).arg(o.number).arg(type);
            if (heldBytes(valueAt(o, defaultSlot), &bytes) && !TQDefaultValueFromArchive(type, bytes).isValid())
                return QStringLiteral("the default value of the attribute \"%1\" (object %2) does not read as its type").arg(key).arg(o.number);
            const qint64 graphic = targetAt(o, graphicSlot);
            if (key.startsWith(kFilterKeyPrefix) && graphic != 0 && !byNumber(graphic)->entity->isKindOfEntity(filterEntity))
                return QStringLiteral("the attribute \"%1\" (object %2) is a filter's input on %3 %4, which is no filter")
                    .arg(key)
                    .arg(o.number)
                    .arg(byNumber(graphic)->entity->name())
                    .arg(graphic);
            if (graphic != 0 && !key.isNull()) {
                const auto it = attributeOfKey.constFind({graphic, key});
                if (it != attributeOfKey.constEnd())
                    return QStringLiteral("graphic %1 has two attributes \"%2\" (objects %3 and %4)").arg(graphic).arg(key).arg(*it).arg(o.number);
                attributeOfKey.insert({graphic, key}, o.number);
            }
        } else if (entity == timedValueEntity) {
            const StoredObject *attribute = byNumber(targetAt(o, ownerSlot));
            if (!attribute)
                continue;   // a keyframe of no attribute shapes nothing
            const int type = typeOf(*attribute);
            const QString key = valueAt(*attribute, keySlot).toString();
            const QVariant &text = valueAt(o, stringSlot);
            if (text.isValid() && !TQIsStoredTextOfType(type, text.toString()))
                return QStringLiteral("the keyframe %1 of \"%2\" holds \"%3\", which is not a value of its type").arg(o.number).arg(key, text.toString().left(64));
            if ((type == TQObjectAttributeType || type == TQAttributedStringAttributeType) && heldBytes(valueAt(o, dataSlot), &bytes)
                && !TQAttributeValueFromArchive(type, bytes).isValid())
                return QStringLiteral("the keyframe %1 of \"%2\" holds an archive that does not read").arg(o.number).arg(key);
            if (targetAt(o, graphicValueSlot) != 0 && type != TQImageAttributeType)
                return QStringLiteral("the keyframe %1 of \"%2\" refers to a graphic, which is no value of its type").arg(o.number).arg(key);
        } else if (entity == sceneEntity) {
            if (heldBytes(valueAt(o, backgroundSlot), &bytes) && !tqColorFromArchivedData(bytes))
                return QStringLiteral("the background colour of scene %1 does not read as a colour").arg(o.number);
        } else if (entity->isKindOfEntity(mediaEntity)) {
            if (heldBytes(valueAt(o, metadataSlot), &bytes) && !metadataReads(bytes))
                return QStringLiteral("the metadata of %1 %2 do not read").arg(entity->name()).arg(o.number);
        }
    }
    return {};
}

namespace {

// The document model's name, as its resource states it.
const bool registered = [] {
    PersistentStore::setStoredGraphCheck(QStringLiteral("TQMovieDocument"), TQStoredDocumentProblem);
    return true;
}();

} // namespace

} // namespace tq
