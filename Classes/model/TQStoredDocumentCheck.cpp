/*
 * Checks the objects of a stored document before use and describes the first problem found as
 * text, or returns an empty string when there is none. Small readers at the top test a value's
 * text form or fetch a stored value by slot without copying it; the main check combines them in
 * two passes over the objects. The first pass judges numbers, attributes, scenes and media and
 * records each attribute's type; the second judges keyframes against those types. The objects must
 * be in ascending number order, since both passes look things up by binary search. The check is
 * registered with the persistent store during static initialisation.
 */
#include "Classes/model/TQStoredDocumentCheck.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Archive.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <cmath>

namespace tq {

namespace {

// Reads one number as the keyframes write it at `p`: the shortest "%g" form, "%.2f" in
// transforms, or the words C's printf uses for infinities and NaN (a null rect's origin is
// infinite). Digits that no double holds ("1e999") read as some other number: no number.
const QChar *number(const QChar *p, const QChar *end)
{
    auto is = [&](const QChar *q, char c) { return q < end && q->unicode() == char16_t(c); };
    // Only ASCII digits count, not the other Unicode digits, so the narrowing to `char` further
    // down loses nothing.
    auto digit = [&](const QChar *q) { return q < end && q->unicode() >= u'0' && q->unicode() <= u'9'; };
    const QChar *start = p;
    if (is(p, '-'))
        ++p;
    // The words return here, ahead of the finite test at the end, which is how "-inf" passes while
    // "1e999" does not. Only the three letters are consumed: after "infinity" the caller meets an
    // "i" where it wants a separator or the end, and refuses the text.
    for (const char *word : {"inf", "nan"}) {
        const QChar *q = p;
        while (*word && is(q, *word))
            ++q, ++word;
        if (!*word)
            return q;
    }
    const QChar *digits = p;
    while (digit(p))
        ++p;
    bool any = p > digits;
    if (is(p, '.')) {
        ++p;
        const QChar *fraction = p;
        while (digit(p))
            ++p;
        any = any || p > fraction;
    }
    // Digits on either side of the point are enough, so "5." and ".5" both pass, while "-", "."
    // and an empty range do not.
    if (!any)
        return nullptr;
    if (is(p, 'e') || is(p, 'E')) {
        const QChar *q = p + 1;
        if (is(q, '-') || is(q, '+'))
            ++q;
        const QChar *exponent = q;
        while (digit(q))
            ++q;
        // An exponent mark must be followed by digits: "1e" and "1e+" are refused outright instead
        // of being read as 1 with text left over.
        if (q == exponent)
            return nullptr;
        p = q;
    }
    char text[64];
    const qsizetype length = p - start;
    // Forms of 64 characters or more are refused, which keeps the copy inside the buffer. No
    // terminator is added because `from_chars` takes an explicit end.
    if (length >= qsizetype(sizeof text))
        return nullptr;
    for (qsizetype i = 0; i < length; ++i)
        text[i] = char(start[i].unicode());
    double value = 0;
    const auto [last, ec] = std::from_chars(text, text + length, value);
    // The scan above settles the shape, and the conversion settles the range: `from_chars` reports
    // an error for a value out of range. It also ignores the locale, so the point is the decimal
    // separator everywhere.
    return ec == std::errc() && last == text + length && std::isfinite(value) ? p : nullptr;
}

// Whether `text` is exactly `form`, where each '#' stands for a number.
bool matches(const QString &text, const char *form)
{
    // Everything but '#' must match character for character, spaces included. With "{#, #}", the
    // text "{1, 2.5}" matches "{", reads 1, matches ", ", reads 2.5, matches "}" and ends at
    // `end`; "{1,2.5}" fails at the missing space.
    const QChar *p = text.constData(), *end = p + text.size();
    for (; *form; ++form) {
        if (*form == '#') {
            p = number(p, end);
            if (!p)
                return false;
        } else if (p == end || p->unicode() != char16_t(*form)) {
            return false;
        } else {
            ++p;
        }
    }
    // Text left over after the form is a mismatch.
    return p == end;
}

// "[1 2 3]", "[]".
bool isVectorText(const QString &text)
{
    const QChar *p = text.constData(), *end = p + text.size();
    if (p == end || *p != u'[')
        return false;
    ++p;
    if (p < end && *p == u']')
        return p + 1 == end;
    // Each round reads one number, then needs either the closing bracket as the very last
    // character or a single space before another number. "[1 2]" passes; "[1 ]" and "[1  2]" fail
    // because no number starts after the space.
    for (;;) {
        p = number(p, end);
        if (!p || p == end)
            return false;
        if (*p == u']')
            return p + 1 == end;
        if (*p != u' ')
            return false;
        ++p;
    }
}

// Filter graphics mirror their filter's inputs as attributes of these keys.
const QString kFilterKeyPrefix = QStringLiteral("ciFilter.");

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
    // The shared invalid variant lets the function return a reference even for slot -1 or a slot
    // beyond the object's values, so callers need no test of their own.
    static const QVariant none;
    return slot >= 0 && size_t(slot) < o.attributes.size() ? o.attributes[size_t(slot)] : none;
}

qint64 targetAt(const StoredObject &o, int slot)
{
    // 0 stands for no target, and is also the answer for a relationship the entity does not have.
    return slot >= 0 && size_t(slot) < o.toOnes.size() ? o.toOnes[size_t(slot)] : 0;
}

// Whether a stored number is finite, read in place; anything else is no number of ours to judge.
bool isFinite(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Double: return std::isfinite(*static_cast<const double *>(v.constData()));
    case QMetaType::Float: return std::isfinite(*static_cast<const float *>(v.constData()));
    default: return true;
    }
}

// A stored text, read in place (every stored string is one); a null text for anything else.
const QString &textOf(const QVariant &v)
{
    static const QString none;
    return v.metaType().id() == QMetaType::QString ? *static_cast<const QString *>(v.constData()) : none;
}

// Bytes held in memory; large values left in the file (media) are not read for the check.
const QByteArray *heldBytes(const QVariant &v)
{
    if (v.metaType().id() != QMetaType::QByteArray)
        return nullptr;
    // The pointer refers to bytes inside the variant, so it is good only while the stored object
    // is. Empty bytes give null, like absent ones, and callers then skip their decoding test.
    const auto *bytes = static_cast<const QByteArray *>(v.constData());
    return bytes->isEmpty() ? nullptr : bytes;
}

bool metadataReads(const QByteArray &bytes)
{
    ArchiveDecoder decoder(bytes);
    if (!decoder.isValid())
        return false;
    // Decoding may throw on damaged bytes; that counts as unreadable here, so the exception does
    // not escape the check. A root that decodes to something other than a map is refused too.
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
    switch (type) {
    case TQNumberAttributeType: return matches(text, "#");
    case TQPointAttributeType: case TQSizeAttributeType: case TQScaleAttributeType: return matches(text, "{#, #}");
    case TQRectAttributeType: return matches(text, "{{#, #}, {#, #}}");
    case TQAffineTransformAttributeType: return matches(text, "{#, #, #, #, #, #}");
    case TQVectorAttributeType: return isVectorText(text);
    case TQColorAttributeType: return matches(text, "# # # #");
    // The two words are matched exactly, case included.
    case TQBooleanAttributeType: return text == QLatin1String("Yes") || text == QLatin1String("No");
    // The remaining types have no text form to test, so whatever text they carry is accepted.
    default: return true;
    }
}

QString TQStoredDocumentProblem(const ManagedObjectModel &model, const std::vector<StoredObject> &objects)
{
    const EntityDescription *attributeEntity = model.entity(QStringLiteral("GraphicAttribute"));
    const EntityDescription *timedValueEntity = model.entity(QStringLiteral("TimedValue"));
    const EntityDescription *sceneEntity = model.entity(QStringLiteral("Scene"));
    const EntityDescription *mediaEntity = model.entity(QStringLiteral("MediaData"));
    const EntityDescription *filterEntity = model.entity(QStringLiteral("ImageFilter"));
    // A model lacking one of these entities is not judged at all: the result is the same as for a
    // document without problems.
    if (!attributeEntity || !timedValueEntity || !sceneEntity || !mediaEntity || !filterEntity)
        return {};
    // Slots are looked up by name once, before the loops, because each lookup is a linear search
    // through the entity's properties.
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
        // The search needs `objects` sorted by number; it gives null for a number that is not
        // there.
        auto it = std::lower_bound(objects.begin(), objects.end(), number, [](const StoredObject &o, qint64 n) { return o.number < n; });
        return it != objects.end() && it->number == number ? &*it : nullptr;
    };
    // The type an attribute gives its keyframes; an unset type reads as a number.
    auto typeOf = [&](const StoredObject &attribute) {
        const QVariant &t = valueAt(attribute, typeSlot);
        return t.isValid() ? int(t.toLongLong()) : int(TQNumberAttributeType);
    };
    // What the check asks of each entity, found once per entity.
    struct Facts {
        std::vector<const AttributeDescription *> numbers;
        bool isMedia = false;
    };
    std::unordered_map<const EntityDescription *, Facts> factsOf;
    auto facts = [&](const EntityDescription *entity) -> const Facts & {
        auto it = factsOf.find(entity);
        if (it == factsOf.end()) {
            Facts f;
            // Transient properties are left out, so the finite test covers only persistent doubles
            // and floats.
            for (const AttributeDescription *a : entity->attributes())
                if (!a->isTransient && (a->type == AttributeType::Double || a->type == AttributeType::Float))
                    f.numbers.push_back(a);
            // Media are recognised through their parent entities too, whereas attributes,
            // keyframes and scenes are compared with their exact entity below.
            f.isMedia = entity->isKindOfEntity(mediaEntity);
            it = factsOf.emplace(entity, std::move(f)).first;
        }
        // References into an `unordered_map` survive later insertions, so the returned facts stay
        // good as the map grows.
        return it->second;
    };
    QHash<QPair<qint64, QString>, qint64> attributeOfKey;
    // Each attribute's type by number, in the objects' order: a search of it stays in cache.
    std::vector<std::pair<qint64, int>> attributeTypes;
    for (const StoredObject &o : objects) {
        const EntityDescription *entity = o.entity;
        const Facts &known = facts(entity);
        // Times, durations, sizes, rates, layers, smoothness and ranges: the model holds none
        // that is not finite.
        for (const AttributeDescription *a : known.numbers) {
            const QVariant &v = valueAt(o, a->slot);
            if (!isFinite(v))
                return QStringLiteral("the %1 of %2 %3 is not a finite number (%4)").arg(a->name, entity->name()).arg(o.number).arg(numberText(v));
        }
        if (entity == attributeEntity) {
            const int type = typeOf(o);
            const QString &key = textOf(valueAt(o, keySlot));
            // This test comes first so that the archive readers and the keyframe pass only meet
            // known types.
            if (!TQAttributeTypeIsKnown(type))
                return QStringLiteral("the attribute \"%1\" (object %2) has the type %3, which is no type").arg(key).arg(o.number).arg(type);
            // Image inputs take their defaults from their filter, never from the store.
            if (const QByteArray *bytes = heldBytes(valueAt(o, defaultSlot)); bytes && (type == TQImageAttributeType || !TQDefaultValueFromArchive(type, *bytes).isValid()))
                return QStringLiteral("the default value of the attribute \"%1\" (object %2) does not read as its type").arg(key).arg(o.number);
            const qint64 graphic = targetAt(o, graphicSlot);
            // The key prefix alone is not enough: an attribute without a graphic passes. A
            // non-zero graphic number must belong to one of `objects`, as the object found is used
            // directly.
            if (key.startsWith(kFilterKeyPrefix) && graphic != 0 && !byNumber(graphic)->entity->isKindOfEntity(filterEntity))
                return QStringLiteral("the attribute \"%1\" (object %2) is a filter's input on %3 %4, which is no filter")
                    .arg(key)
                    .arg(o.number)
                    .arg(byNumber(graphic)->entity->name())
                    .arg(graphic);
            // Attributes with no graphic or no key text cannot clash. If objects 5 and 9 both have
            // the key "width" on graphic 3, object 5 is entered first and object 9 finds it, so
            // the message names both.
            if (graphic != 0 && !key.isNull()) {
                const auto it = attributeOfKey.constFind({graphic, key});
                if (it != attributeOfKey.constEnd())
                    return QStringLiteral("graphic %1 has two attributes \"%2\" (objects %3 and %4)").arg(graphic).arg(key).arg(*it).arg(o.number);
                attributeOfKey.insert({graphic, key}, o.number);
            }
            // Appending in object order keeps this list sorted by number, which the binary search
            // in the second pass depends on.
            attributeTypes.push_back({o.number, type});
        } else if (entity == timedValueEntity) {
            continue;   // below, once every attribute's type is known
        } else if (entity == sceneEntity) {
            if (const QByteArray *bytes = heldBytes(valueAt(o, backgroundSlot)); bytes && !tqColorFromArchivedData(*bytes))
                return QStringLiteral("the background colour of scene %1 does not read as a colour").arg(o.number);
        } else if (known.isMedia) {
            if (const QByteArray *bytes = heldBytes(valueAt(o, metadataSlot)); bytes && !metadataReads(*bytes))
                return QStringLiteral("the metadata of %1 %2 do not read").arg(entity->name()).arg(o.number);
        }
    }
    // A second pass is needed because a keyframe may have a lower number than the attribute it
    // belongs to.
    for (const StoredObject &o : objects) {
        if (o.entity != timedValueEntity)
            continue;
        const qint64 owner = targetAt(o, ownerSlot);
        const auto it = std::lower_bound(attributeTypes.begin(), attributeTypes.end(), owner,
                                         [](const std::pair<qint64, int> &a, qint64 n) { return a.first < n; });
        if (it == attributeTypes.end() || it->first != owner)
            continue;   // a keyframe of no attribute shapes nothing
        const int type = it->second;
        // Called only when a message is being built. The owner was found among the attribute
        // types, which come from `objects`, so `byNumber` cannot give null here.
        auto keyOfOwner = [&] { return textOf(valueAt(*byNumber(owner), keySlot)); };
        const QVariant &text = valueAt(o, stringSlot);
        // The type of the variant is tested first because a keyframe without text is acceptable,
        // while its null text would fail a form such as "{#, #}".
        if (text.metaType().id() == QMetaType::QString && !TQIsStoredTextOfType(type, textOf(text)))
            return QStringLiteral("the keyframe %1 of \"%2\" holds \"%3\", which is not a value of its type")
                .arg(o.number)
                .arg(keyOfOwner(), text.toString().left(64));
        // Bytes are decoded only for the two types named here; on a keyframe of another type they
        // are not examined.
        if (const QByteArray *bytes = heldBytes(valueAt(o, dataSlot));
            bytes && (type == TQObjectAttributeType || type == TQAttributedStringAttributeType) && !TQAttributeValueFromArchive(type, *bytes).isValid())
            return QStringLiteral("the keyframe %1 of \"%2\" holds an archive that does not read").arg(o.number).arg(keyOfOwner());
        if (targetAt(o, graphicValueSlot) != 0 && type != TQImageAttributeType)
            return QStringLiteral("the keyframe %1 of \"%2\" refers to a graphic, which is no value of its type").arg(o.number).arg(keyOfOwner());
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
