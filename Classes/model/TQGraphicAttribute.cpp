/*
 * Keeps one animatable property of a graphic: the key path it drives, its value type, a default,
 * value ranges and a set of keyframes. To show a moment, a scene time is turned into an attribute
 * time by subtracting the graphic's start, the value is interpolated between keyframes, and the
 * result is written to the graphic under the key. Lookups search a sorted keyframe list and a
 * parallel array of plain times, both built on demand and dropped or patched when keyframes
 * change. What is not stored on the attribute (default, ranges, vector and number kinds) is looked
 * up in the description the graphic's filter gives for the same input. Defaults are stored as
 * small archives, checked against the type when they are read back.
 */
#include "Classes/model/TQGraphicAttribute.h"

#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQInterpolation.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Assert.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Imaging/Filter.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tq {

namespace {

const QString kKey = QStringLiteral("key");
const QString kName = QStringLiteral("name");
const QString kType = QStringLiteral("type");
const QString kGraphic = QStringLiteral("graphic");
const QString kTimedValues = QStringLiteral("timedValues");
const QString kTimedValuesSortedByTime = QStringLiteral("timedValuesSortedByTime");
const QString kCurrentTimedValue = QStringLiteral("currentTimedValue");
const QString kCurrentValue = QStringLiteral("currentValue");
const QString kDefaultValue = QStringLiteral("defaultValue");
const QString kDefaultDataValue = QStringLiteral("defaultDataValue");
const QString kMinValue = QStringLiteral("minValue");
const QString kMaxValue = QStringLiteral("maxValue");
const QString kMinSliderValue = QStringLiteral("minSliderValue");
const QString kMaxSliderValue = QStringLiteral("maxSliderValue");
const QString kFilterPrefix = QStringLiteral("ciFilter.");
const QString kDefaultArchiveKey = QStringLiteral("root");

// The casts are unchecked; they hold because the accessors are registered under this class's own
// meta object.
TQGraphicAttribute *ga(Object *o) { return static_cast<TQGraphicAttribute *>(o); }
const TQGraphicAttribute *ga(const Object *o) { return static_cast<const TQGraphicAttribute *>(o); }

// Runs during static initialisation, so that the string-keyed access of Object reaches these
// getters and setters before an attribute is used.
const bool registered = [] {
    const QMetaObject *cls = &TQGraphicAttribute::staticMetaObject;
    Object::registerAccessor(cls, kName, [](const Object *o) { return QVariant(ga(o)->name()); },
                             [](Object *o, const QVariant &v) { ga(o)->setName(v.isNull() ? QString() : v.toString()); });
    Object::registerAccessor(cls, kType, [](const Object *o) { return QVariant(ga(o)->type()); },
                             [](Object *o, const QVariant &v) { ga(o)->setType(v.toInt()); }, true);
    Object::registerAccessor(cls, QStringLiteral("localizedName"), [](const Object *o) { return QVariant(ga(o)->localizedName()); });
    Object::registerAccessor(cls, kDefaultValue, [](const Object *o) { return ga(o)->defaultValue(); },
                             [](Object *o, const QVariant &v) { ga(o)->setDefaultValue(v); });
    Object::registerAccessor(cls, kMinValue, [](const Object *o) { return QVariant(ga(o)->minValue()); },
                             [](Object *o, const QVariant &v) { ga(o)->setMinValue(v.toFloat()); }, true);
    Object::registerAccessor(cls, kMaxValue, [](const Object *o) { return QVariant(ga(o)->maxValue()); },
                             [](Object *o, const QVariant &v) { ga(o)->setMaxValue(v.toFloat()); }, true);
    Object::registerAccessor(cls, kMinSliderValue, [](const Object *o) { return QVariant(ga(o)->minSliderValue()); },
                             [](Object *o, const QVariant &v) { ga(o)->setMinSliderValue(v.toFloat()); }, true);
    Object::registerAccessor(cls, kMaxSliderValue, [](const Object *o) { return QVariant(ga(o)->maxSliderValue()); },
                             [](Object *o, const QVariant &v) { ga(o)->setMaxSliderValue(v.toFloat()); }, true);
    Object::registerAccessor(cls, kTimedValuesSortedByTime, [](const Object *o) {
        QVariantList list;
        for (TQTimedValue *t : ga(o)->timedValuesSortedByTime())
            list.append(toVariant(t));
        return QVariant(list);
    });
    Object::registerAccessor(cls, kCurrentTimedValue, [](const Object *o) { return toVariant(ga(o)->currentTimedValue()); });
    Object::registerAccessor(cls, kCurrentValue, [](const Object *o) { return ga(o)->currentValue(); },
                             [](Object *o, const QVariant &v) { ga(o)->setCurrentValue(v); });
    // The dependencies chain: a change of timedValues affects the sorted list, which in turn
    // affects the current keyframe and the current value.
    Object::registerAffectingKeyPaths(cls, kTimedValuesSortedByTime, {kTimedValues});
    Object::registerAffectingKeyPaths(cls, kCurrentTimedValue, {kTimedValuesSortedByTime});
    // The current value also moves with the scene clock, hence the path through graphic, track and
    // scene.
    Object::registerAffectingKeyPaths(cls, kCurrentValue, {kTimedValuesSortedByTime, kGraphic, kType, QStringLiteral("graphic.track.scene.time")});
    // An attribute without a stored name shows the end of its key, so a new key can mean a new
    // name.
    Object::registerAffectingKeyPaths(cls, kName, {kKey});
    return true;
}();

// "ciFilter.inputRadius" gives "inputRadius"; a key without a dot comes back whole.
QString lastComponent(const QString &key)
{
    const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? key : key.mid(dot + 1);
}

} // namespace

namespace {

// The archive of a default value; raises the archiver's exception when the value has none.
QByteArray archivedDefaultValueOrRaise(int type, const QVariant &value)
{
    // An empty array means there is nothing to store. Images are left out whatever their value.
    if (!value.isValid() || value.isNull() || type == TQImageAttributeType)
        return {};
    QVariant plain = value;
    // Attributed strings travel as a plain value; decodedDefaultValue() turns them back with
    // fromPlainValue().
    if (value.metaType() == QMetaType::fromType<TQAttributedString>())
        plain = value.value<TQAttributedString>().toPlainValue();
    // Colours use the keyed format and the other types the classic one. decodedDefaultValue()
    // makes the same choice and rejects the other kind, so the two must change together.
    const bool keyed = type == TQColorAttributeType;
    ArchiveEncoder encoder(keyed ? ArchiveKind::Keyed : ArchiveKind::Classic);
    encoder.encodeValue(plain, kDefaultArchiveKey);
    return encoder.encodedData();
}

} // namespace

// The quiet form, for callers that only need to know whether there are bytes to store; willSave()
// uses the raising form so that it can log the reason.
QByteArray TQArchivedDefaultValue(int type, const QVariant &value)
{
    // Empty for a value no archive holds; the save that would have stored it tells of it.
    try {
        return archivedDefaultValueOrRaise(type, value);
    } catch (const std::exception &) {
        return {};
    }
}

namespace {

// Returns an invalid value for each failure: unreadable data, the wrong archive kind, a decoder
// exception or a value of the wrong type. Callers therefore need a single isValid() test.
QVariant decodedDefaultValue(int type, const QByteArray &data)
{
    ArchiveDecoder decoder(data);
    const ArchiveKind expected = type == TQColorAttributeType ? ArchiveKind::Keyed : ArchiveKind::Classic;
    if (!decoder.isValid() || decoder.kind() != expected)
        return {};
    decoder.setAllowsObjects(false);   // one plain value; never a class to make
    QVariant value;
    try {
        value = decoder.decodeValue(kDefaultArchiveKey);
    } catch (const std::exception &) {
        return {};
    }
    // Converted before the type check below, since what was archived is the plain form and not a
    // TQAttributedString.
    if (type == TQAttributedStringAttributeType)
        return TQAttributedString::fromPlainValue(value);
    // The value must be of the attribute's kind; anything else is a damaged document.
    const int id = value.metaType().id();
    auto is = [&](QMetaType t) { return value.metaType() == t; };
    bool fits = true;
    switch (type) {
    case TQNumberAttributeType: case TQBooleanAttributeType:
        // Numbers and booleans accept the same four representations, so a number attribute whose
        // default was archived as a bool or an integer still loads.
        fits = id == QMetaType::Double || id == QMetaType::LongLong || id == QMetaType::Bool || id == QMetaType::Int;
        break;
    case TQStringAttributeType: fits = id == QMetaType::QString; break;
    case TQPointAttributeType: fits = is(QMetaType::fromType<Point>()); break;
    case TQRectAttributeType: fits = is(QMetaType::fromType<Rect>()); break;
    case TQSizeAttributeType: case TQScaleAttributeType: fits = is(QMetaType::fromType<Size>()); break;
    case TQVectorAttributeType: fits = is(QMetaType::fromType<Vector>()); break;
    case TQColorAttributeType: fits = is(QMetaType::fromType<Color>()); break;
    case TQAffineTransformAttributeType: fits = is(QMetaType::fromType<AffineTransform>()); break;
    case TQDataAttributeType: fits = id == QMetaType::QByteArray; break;
    // Types without a case of their own take the decoded value as it is.
    default: break;
    }
    return fits ? value : QVariant();
}

} // namespace

QVariant TQDefaultValueFromArchive(int type, const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    // A document's attributes share a few defaults (every opacity, every scale...): opening
    // one of many graphics decodes each archive once. Per thread, as documents open anywhere.
    constexpr qsizetype kRememberedDefaults = 256;
    // The type is part of the key because the same bytes can be accepted for one type and rejected
    // for another.
    thread_local QHash<QPair<int, QByteArray>, QVariant> decoded;
    const QPair<int, QByteArray> key(type, data);
    if (const auto it = decoded.constFind(key); it != decoded.constEnd())
        return *it;
    // The whole map is emptied at the limit instead of tracking age: with 256 entries held, the
    // next unknown archive clears them and becomes the first of a new set.
    if (decoded.size() >= kRememberedDefaults)
        decoded.clear();
    const QVariant value = decodedDefaultValue(type, data);
    // Failures are remembered too, as invalid values, so a damaged archive shared by many
    // attributes is decoded once while it stays in the map.
    decoded.insert(key, value);
    return value;
}

TQGraphicAttribute::TQGraphicAttribute() = default;

TQGraphicAttribute::~TQGraphicAttribute() = default;

// The setters of these keys announce the change themselves with willChange and didChange;
// automatic notification on top would tell observers twice. A new setter written in that way needs
// its key listed here.
bool TQGraphicAttribute::automaticallyNotifiesObserversForKey(const QString &key) const
{
    if (key == kType || key == kName || key == kDefaultValue || key == kMinValue || key == kMaxValue || key == kMinSliderValue
        || key == kMaxSliderValue)
        return false;
    return TQManagedObject::automaticallyNotifiesObserversForKey(key);
}

QString TQGraphicAttribute::key() const
{
    // Read on every frame by the value push: kept until the stored key changes.
    if (!myKey) {
        const QVariant v = primitiveValueForKey(kKey);
        myKey = v.isValid() ? v.toString() : QString();
    }
    return *myKey;
}

void TQGraphicAttribute::setKey(const QString &key)
{
    // A null string clears the stored key, while an empty but non-null one is stored as an empty
    // string.
    setValueForKey(key.isNull() ? QVariant() : QVariant(key), kKey);
}

// An empty stored name counts as no name: with the key "ciFilter.inputRadius" the result is then
// "inputRadius".
QString TQGraphicAttribute::name() const
{
    const QVariant v = primitiveValueForKey(kName);
    if (v.isValid() && !v.toString().isEmpty())
        return v.toString();
    return lastComponent(key());
}

void TQGraphicAttribute::setName(const QString &name)
{
    const QVariant v = name.isNull() ? QVariant() : QVariant(name);
    // Compares with the stored name and not with name(), so a name equal to the one derived from
    // the key is still stored and then survives a change of key.
    if (TQSameAttributeValue(primitiveValueForKey(kName), v))
        return;
    willChangeValueForKey(kName);
    setPrimitiveValueForKey(v, kName);
    didChangeValueForKey(kName);
}

QString TQGraphicAttribute::localizedName() const
{
    return localized(name());
}

int TQGraphicAttribute::type() const
{
    // An attribute whose type was never stored reads as type 0.
    return int(primitiveValueForKey(kType).toLongLong());
}

void TQGraphicAttribute::setType(int type)
{
    // The validity test matters for type 0: an unset type already reads as 0, and without the test
    // that 0 would never be written.
    if (primitiveValueForKey(kType).isValid() && this->type() == type)
        return;
    willChangeValueForKey(kType);
    setPrimitiveValueForKey(qint64(type), kType);
    didChangeValueForKey(kType);
    // Interpolation depends on the type, so what was cached under the old one has to go.
    timedValuesDidChange();
}

// The has... methods tell which components a value of this type offers. Type 6 is the one whose
// answer can depend on vectorType(), which needs a look at the filter's description.
bool TQGraphicAttribute::hasX() const
{
    switch (type()) {
    case 0: case 2: case 3: case 6: case 7: return true;
    default: return false;
    }
}

bool TQGraphicAttribute::hasY() const
{
    switch (type()) {
    case 2: case 3: case 6: case 7: return true;
    default: return false;
    }
}

bool TQGraphicAttribute::hasZ() const
{
    const int t = type();
    // A type 6 attribute that the filter does not describe counts as generic, and so has both z
    // and w. The type is tested first, which spares other types the filter lookup.
    return t == 7 || (t == 6 && (vectorType() == TQVectorTypeGeneric || vectorType() == TQVectorTypePosition3D));
}

bool TQGraphicAttribute::hasW() const
{
    const int t = type();
    return t == 7 || (t == 6 && vectorType() == TQVectorTypeGeneric);
}

bool TQGraphicAttribute::hasWidth() const
{
    switch (type()) {
    case 3: case 4: case 7: case 13: return true;
    case 6: return vectorType() == TQVectorTypeRectangle;
    default: return false;
    }
}

bool TQGraphicAttribute::hasHeight() const { return hasWidth(); }

// Returns the filter's description of the input this attribute drives, or an empty map if the key
// lacks the filter prefix, or there is no graphic or no filter. Callers can look up entries
// without testing for those cases, since a missing entry reads as an invalid value.
QVariantMap TQGraphicAttribute::filterAttributeDict() const
{
    const QString k = key();
    if (!k.startsWith(kFilterPrefix))
        return {};
    const TQGraphic *g = graphic();
    const std::shared_ptr<Filter> filter = g ? g->ciFilter() : nullptr;
    if (!filter)
        return {};
    // The filter knows its inputs by bare name, so "ciFilter.inputRadius" is looked up as
    // "inputRadius".
    return filter->attributes().value(lastComponent(k)).toMap();
}

int TQGraphicAttribute::vectorType() const
{
    const QString t = filterAttributeDict().value(kCIAttributeType).toString();
    if (t == kCIAttributeTypePosition)
        return TQVectorTypePosition;
    if (t == kCIAttributeTypeOffset)
        return TQVectorTypeOffset;
    if (t == QLatin1String("CIAttributeTypePosition3"))
        return TQVectorTypePosition3D;
    if (t == kCIAttributeTypeRectangle)
        return TQVectorTypeRectangle;
    // Also the answer when there is no filter description at all.
    return TQVectorTypeGeneric;
}

// The filter's own statement wins; the spelling of the key is consulted only when the filter gives
// none of the four known kinds. "rotationAngle" is then an angle and "startTime" a time, and the
// rest are scalars.
int TQGraphicAttribute::numberType() const
{
    const QString t = filterAttributeDict().value(kCIAttributeType).toString();
    if (t == kCIAttributeTypeTime)
        return TQNumberTypeTime;
    if (t == kCIAttributeTypeScalar)
        return TQNumberTypeScalar;
    if (t == kCIAttributeTypeDistance)
        return TQNumberTypeDistance;
    if (t == kCIAttributeTypeAngle)
        return TQNumberTypeAngle;
    const QString k = key();
    const QString last = lastComponent(k);
    if (k == QLatin1String("angle") || last.endsWith(QLatin1String("Angle")) || last.endsWith(QLatin1String("angle")))
        return TQNumberTypeAngle;
    if (k == QLatin1String("time") || last.endsWith(QLatin1String("Time")) || last.endsWith(QLatin1String("time")))
        return TQNumberTypeTime;
    return TQNumberTypeScalar;
}

// Orders attributes with images after the other types, and by name within the rest. The result is
// -1, 0 or 1.
int TQGraphicAttribute::compare(const TQGraphicAttribute *other) const
{
    TQ_ASSERT(other != nullptr);
    const int a = type(), b = other->type();
    if (a != b) {
        if (a == TQImageAttributeType)
            return 1;
        if (b == TQImageAttributeType)
            return -1;
    } else if (a == TQImageAttributeType) {
        // Among images, the input image comes first and the target image second. Comparing
        // inputImage with inputTargetImage ends in the first round with -1, and the reverse call
        // ends there with 1, so the order is consistent both ways.
        for (const char *first : {"ciFilter.inputImage", "ciFilter.inputTargetImage"}) {
            if (key() == QLatin1String(first))
                return other->key() == key() ? 0 : -1;
            if (other->key() == QLatin1String(first))
                return 1;
        }
    }
    const int c = name().compare(other->name());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// --- default value and ranges -----------------------------------------------------------------

QVariant TQGraphicAttribute::defaultValue() const
{
    // A value held here wins over the filter's.
    if (myDefaultValue.isValid())
        return myDefaultValue;
    const QVariant fromFilter = filterAttributeDict().value(kCIAttributeDefault);
    // The filter's default is remembered on first use, without notifying observers since the
    // visible value stays the same. Later calls no longer ask the filter.
    if (fromFilter.isValid())
        const_cast<TQGraphicAttribute *>(this)->myDefaultValue = fromFilter;
    return fromFilter;
}

void TQGraphicAttribute::setDefaultValue(const QVariant &value)
{
    // Compares with the held value alone, so a default that so far comes from the filter and was
    // not yet read does not count as equal.
    if (TQSameAttributeValue(myDefaultValue, value))
        return;
    willChangeValueForKey(kDefaultValue);
    myDefaultValue = value;
    didChangeValueForKey(kDefaultValue);
    // Kept in the store at once: the store writes changed objects only, so a default set on a
    // fetched attribute that changes nothing else would never be archived before a save.
    if (!filterAttributeDict().contains(kCIAttributeDefault)) {
        const QByteArray data = TQArchivedDefaultValue(type(), value);
        // A value that gives no archive clears the stored one, so that the old default does not
        // return on the next fetch. Where the filter supplies a default, the stored archive is
        // left untouched.
        setPrimitiveValueForKey(data.isEmpty() ? QVariant() : QVariant(data), kDefaultDataValue);
    }
    // Giving a default to an attribute without keyframes also creates its first keyframe with that
    // value. Existing keyframes are not altered.
    if (!value.isValid() || value.isNull() || !timedValues().empty())
        return;
    ManagedObjectContext *context = managedObjectContext();
    auto *first = context ? qobject_cast<TQTimedValue *>(context->insertNewObject(QStringLiteral("TimedValue"))) : nullptr;
    if (!first)
        return;
    first->setGraphicAttribute(this);
    addTimedValuesObject(first);
    first->setValue(value);
}

// Looks in three places in turn: the value stored on the attribute, the filter's entries in the
// order given, then the fallback. A null entry of the filter is passed over.
float TQGraphicAttribute::rangeValue(const QString &key, const QStringList &filterKeys, float fallback) const
{
    const QVariant stored = primitiveValueForKey(key);
    if (stored.isValid())
        return stored.toFloat();
    const QVariantMap dict = filterAttributeDict();
    for (const QString &k : filterKeys) {
        const QVariant v = dict.value(k);
        if (v.isValid() && !v.isNull())
            return v.toFloat();
    }
    return fallback;
}

// Limits ask for the filter's hard bound first and the slider bound second; the slider getters ask
// the other way round. A filter that states only one of them thus serves both.
float TQGraphicAttribute::minValue() const { return rangeValue(kMinValue, {kCIAttributeMin, kCIAttributeSliderMin}, 0.0f); }
float TQGraphicAttribute::maxValue() const { return rangeValue(kMaxValue, {kCIAttributeMax, kCIAttributeSliderMax}, 10000.0f); }
float TQGraphicAttribute::minSliderValue() const { return rangeValue(kMinSliderValue, {kCIAttributeSliderMin, kCIAttributeMin}, 0.0f); }

float TQGraphicAttribute::maxSliderValue() const
{
    return rangeValue(kMaxSliderValue, {kCIAttributeSliderMax, kCIAttributeMax},
                      type() == TQRectAttributeType ? float(2 * std::numbers::pi) : 1.0f);
}

void TQGraphicAttribute::setRangeValue(const QString &key, float value, float current)
{
    // NaN and infinity are ignored. The comparison is negated so that a NaN current value also
    // ends here. As current is the effective value, setting 0 where the minimum already resolves
    // to 0 stores nothing, and the range goes on following the filter or the fallback.
    if (!std::isfinite(value) || !(std::fabs(value - current) > 1e-7f))
        return;
    willChangeValueForKey(key);
    setPrimitiveValueForKey(double(value), key);
    didChangeValueForKey(key);
}

void TQGraphicAttribute::setMinValue(float value) { setRangeValue(kMinValue, value, minValue()); }
void TQGraphicAttribute::setMaxValue(float value) { setRangeValue(kMaxValue, value, maxValue()); }
void TQGraphicAttribute::setMinSliderValue(float value) { setRangeValue(kMinSliderValue, value, minSliderValue()); }
void TQGraphicAttribute::setMaxSliderValue(float value) { setRangeValue(kMaxSliderValue, value, maxSliderValue()); }

// --- keyframes --------------------------------------------------------------------------------

TQGraphic *TQGraphicAttribute::graphic() const
{
    return qobject_cast<TQGraphic *>(objectForKey(kGraphic));
}

std::vector<TQTimedValue *> TQGraphicAttribute::timedValues() const
{
    // Leaves the relation's own order; use timedValuesSortedByTime() where order matters.
    std::vector<TQTimedValue *> list;
    for (ManagedObject *o : objectsForKey(kTimedValues))
        if (auto *t = qobject_cast<TQTimedValue *>(o))
            list.push_back(t);
    return list;
}

namespace {

// The keyframe order: by time, ties by age.
bool keyframeOrder(const TQTimedValue *a, double aTime, const TQTimedValue *b, double bTime)
{
    // Times are compared exactly, without the lookup tolerance: a tolerant test would not give a
    // consistent order for sorting. The tie on the object number makes a binary insertion and a
    // full sort agree.
    if (aTime != bTime)
        return aTime < bTime;
    return a->objectID().number() < b->objectID().number();
}

} // namespace

void TQGraphicAttribute::addTimedValuesObject(TQTimedValue *timedValue)
{
    // A keyframe already linked to this attribute is skipped, so adding it twice does not list it
    // twice.
    if (!timedValue || timedValue->graphicAttribute() == this)
        return;
    // The keyframe joins the sorted list in its place (a binary search), so that building a
    // long attribute costs no re-sort per keyframe.
    TQTimedValue *const previousEditor = myEditedTimedValue;
    // Marks the keyframe as handled here, so that a call of timedValueWillMove() for it during the
    // next line does not drop the list. The former mark is put back afterwards because such edits
    // may nest.
    myEditedTimedValue = timedValue;
    addObjectForKey(timedValue, kTimedValues);
    myEditedTimedValue = previousEditor;
    clearBezierPaths();
    // Without a built list there is nothing to insert into, and if the link did not come about the
    // list cannot be patched; in both cases the next reader rebuilds it.
    if (!mySortedIsValid || timedValue->graphicAttribute() != this)
        return timedValuesDidChange();
    const double time = timedValue->attributeTime();
    const auto &k = myTimedValuesSortedByTime;
    // Finds the first keyframe that sorts after the new one. With times 0, 1, 3 and a new 2: mid 1
    // moves lo to 2, mid 2 moves hi to 2, and the keyframe goes in at index 2.
    size_t lo = 0, hi = k.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (keyframeOrder(k[mid], mySortedTimes[mid], timedValue, time))
            lo = mid + 1;
        else
            hi = mid;
    }
    myTimedValuesSortedByTime.insert(myTimedValuesSortedByTime.begin() + std::ptrdiff_t(lo), timedValue);
    // Both arrays must change at the same index; the lookups use an index found in the times to
    // read the keyframes.
    mySortedTimes.insert(mySortedTimes.begin() + std::ptrdiff_t(lo), time);
}

void TQGraphicAttribute::removeTimedValuesObject(TQTimedValue *timedValue)
{
    if (!timedValue)
        return;
    TQTimedValue *const previousEditor = myEditedTimedValue;
    myEditedTimedValue = timedValue;
    removeObjectForKey(timedValue, kTimedValues);
    myEditedTimedValue = previousEditor;
    clearBezierPaths();
    // The list still holds the removed keyframe, because a valid list is not rebuilt. Without the
    // validity test, sortedIndexOf() could build a new list from the relation just to search it.
    const std::ptrdiff_t i = mySortedIsValid ? sortedIndexOf(timedValue) : -1;
    // If the keyframe is not in the list, or is still linked to this attribute, patching would be
    // wrong and the list is dropped instead.
    if (i < 0 || timedValue->graphicAttribute() == this)
        return timedValuesDidChange();
    myTimedValuesSortedByTime.erase(myTimedValuesSortedByTime.begin() + i);
    mySortedTimes.erase(mySortedTimes.begin() + i);
}

// Returns the index in the sorted list, or -1 if the keyframe is not in it. Builds the list if
// needed, so callers may read mySortedTimes directly afterwards.
std::ptrdiff_t TQGraphicAttribute::sortedIndexOf(const TQTimedValue *timedValue) const
{
    const auto &k = timedValuesSortedByTime();
    const double time = timedValue->attributeTime();
    // Jumps to the first entry with this time, then walks the entries that share it. With times 0,
    // 2, 2, 5 and the second keyframe at 2, the search starts at index 1 and ends at 2.
    size_t i = size_t(std::lower_bound(mySortedTimes.begin(), mySortedTimes.end(), time) - mySortedTimes.begin());
    for (; i < k.size() && mySortedTimes[i] == time; ++i)
        if (k[i] == timedValue)
            return std::ptrdiff_t(i);
    // Its time changed since the list was made: look it up the slow way.
    const auto it = std::find(k.begin(), k.end(), timedValue);
    return it == k.end() ? -1 : it - k.begin();
}

// Builds the list on first use after a change. mySortedTimes is filled here as well, so code that
// reads it must have called this first. The reference is to the member itself:
// timedValuesDidChange() empties what the caller holds.
const std::vector<TQTimedValue *> &TQGraphicAttribute::timedValuesSortedByTime() const
{
    if (!mySortedIsValid) {
        myTimedValuesSortedByTime = timedValues();
        std::stable_sort(myTimedValuesSortedByTime.begin(), myTimedValuesSortedByTime.end(), [](const TQTimedValue *a, const TQTimedValue *b) {
            return keyframeOrder(a, a->attributeTime(), b, b->attributeTime());
        });
        // The lookups run for every attribute on every frame: they search these plain times
        // instead of reading each keyframe's stored time.
        mySortedTimes.resize(myTimedValuesSortedByTime.size());
        for (size_t i = 0; i < mySortedTimes.size(); ++i)
            mySortedTimes[i] = myTimedValuesSortedByTime[i]->attributeTime();
        mySortedIsValid = true;
    }
    return myTimedValuesSortedByTime;
}

// Drops what interpolation has cached but keeps the sorted list, for changes that leave the list
// right or patch it.
void TQGraphicAttribute::clearBezierPaths()
{
    myInterpolationCache.reset();
}

// Drops everything derived from the keyframes; nothing is recomputed until the next lookup.
void TQGraphicAttribute::timedValuesDidChange()
{
    mySortedIsValid = false;
    myTimedValuesSortedByTime.clear();
    mySortedTimes.clear();
    myInterpolationCache.reset();
}

// While addTimedValuesObject() or removeTimedValuesObject() works on a keyframe, a call for that
// one is ignored; a call for another keyframe still drops the list.
void TQGraphicAttribute::timedValueWillMove(const TQTimedValue *timedValue)
{
    // Our own additions and removals keep the sorted list themselves.
    if (timedValue != myEditedTimedValue)
        timedValuesDidChange();
}

bool TQGraphicAttribute::isAffectedAtAttributeTimeByTimedValue(const TQTimedValue *timedValue, double attributeTime) const
{
    // A keyframe shapes the curve from two keyframes before it to two after it (the tangents
    // follow the neighbours); elsewhere the value at a time does not depend on it.
    const std::ptrdiff_t i = sortedIndexOf(timedValue);
    // A keyframe not in the list cannot be placed, so the answer leans to "affected", which costs
    // at most a needless update.
    if (i < 0)
        return true;
    const auto &k = myTimedValuesSortedByTime;
    constexpr std::ptrdiff_t kReach = 2;
    // When the reach touches the first or last keyframe, the range is open on that side, since
    // times beyond the ends depend on the end keyframes. With times 0 to 6 and the keyframe at
    // index 3, the affected times lie between 1 and 5, widened by the tolerance; at index 2
    // everything from the start counts.
    const bool fromStart = i - kReach <= 0, toEnd = i + kReach >= std::ptrdiff_t(k.size()) - 1;
    return (fromStart || attributeTime > mySortedTimes[size_t(i - kReach)] - TQTimeLookupTolerance)
        && (toEnd || attributeTime < mySortedTimes[size_t(i + kReach)] + TQTimeLookupTolerance);
}

void TQGraphicAttribute::setInterpolationCache(std::unique_ptr<TQInterpolationCache> cache) const
{
    // Takes ownership and frees the earlier cache. It works on a const attribute because the cache
    // does not belong to its visible state.
    myInterpolationCache = std::move(cache);
}

// With a graphic that starts at 3, scene time 5 is attribute time 2. Times before the start come
// out negative; without a graphic the scene time is used unchanged.
double TQGraphicAttribute::attributeTimeForSceneTime(double sceneTime) const
{
    const TQGraphic *g = graphic();
    return sceneTime - (g ? g->startTime() : 0.0);
}

// Returns the index of a keyframe that coincides with the time, or -1 with lo and hi left as the
// bracket around it. With times 0, 1, 2, 3 and time 1.5 it ends at lo 1, hi 2. An empty list gives
// lo = hi = 0.
std::ptrdiff_t TQGraphicAttribute::bisectSortedTimes(double attributeTime, size_t &lo, size_t &hi) const
{
    lo = 0;
    hi = timedValuesSortedByTime().size();
    // The midpoint is at least 1, so the first keyframe is never reported as a match. Callers find
    // it through lo instead, which is also 0 for times before the first keyframe.
    while (hi - lo >= 2) {
        const size_t mid = (lo + hi) / 2;
        const double t = mySortedTimes[mid];
        if (TQKeyframeTimesCoincide(t, attributeTime))
            return std::ptrdiff_t(mid);
        if (t > attributeTime)
            hi = mid;
        else
            lo = mid;
    }
    return -1;
}

TQTimedValue *TQGraphicAttribute::closestTimedValueAtTime(double sceneTime) const
{
    const double a = attributeTimeForSceneTime(sceneTime);
    size_t lo, hi;
    // Bound before the list may have been built; bisectSortedTimes() fills this same vector, so k
    // must be read only after that call.
    const auto &k = myTimedValuesSortedByTime;
    if (const std::ptrdiff_t exact = bisectSortedTimes(a, lo, hi); exact >= 0)
        return k[size_t(exact)];
    if (k.empty())
        return nullptr;
    // The time is not before the last keyframe, or there is just one, so there is no later
    // neighbour to compare with.
    if (hi == k.size())
        return k[lo];
    // A tie goes to the earlier keyframe: at 2 between keyframes at 1 and 3 both distances are 1
    // and k[lo] is taken. Before the first keyframe the left side is negative, which also selects
    // k[lo].
    return a - mySortedTimes[lo] > mySortedTimes[hi] - a ? k[hi] : k[lo];
}

TQTimedValue *TQGraphicAttribute::closestEarlierTimedValueAtTime(double sceneTime) const
{
    return closestEarlierTimedValueAtAttributeTime(attributeTimeForSceneTime(sceneTime));
}

TQTimedValue *TQGraphicAttribute::closestEarlierTimedValueAtAttributeTime(double attributeTime) const
{
    const std::ptrdiff_t i = closestEarlierIndexAtAttributeTime(attributeTime);
    return i < 0 ? nullptr : myTimedValuesSortedByTime[size_t(i)];
}

// Returns -1 only for an attribute without keyframes. A time before the first keyframe gives index
// 0, so the result may in fact lie later than the time asked for.
std::ptrdiff_t TQGraphicAttribute::closestEarlierIndexAtAttributeTime(double attributeTime) const
{
    size_t lo, hi;
    if (const std::ptrdiff_t exact = bisectSortedTimes(attributeTime, lo, hi); exact >= 0)
        return exact;
    if (myTimedValuesSortedByTime.empty())
        return -1;
    // A keyframe just ahead of the time, within the tolerance, counts as reached, so a small
    // rounding error in the time does not select the one before.
    if (hi < myTimedValuesSortedByTime.size() && mySortedTimes[hi] < attributeTime + TQTimeLookupTolerance)
        return std::ptrdiff_t(hi);
    return std::ptrdiff_t(lo);
}

TQTimedValue *TQGraphicAttribute::closestLaterTimedValueAtTime(double sceneTime) const
{
    return closestLaterTimedValueAtAttributeTime(attributeTimeForSceneTime(sceneTime));
}

TQTimedValue *TQGraphicAttribute::closestLaterTimedValueAtAttributeTime(double attributeTime) const
{
    const size_t i = closestLaterIndexAtAttributeTime(attributeTime);
    return i < myTimedValuesSortedByTime.size() ? myTimedValuesSortedByTime[i] : nullptr;
}

// Returns the first index whose time is at least the tolerance past the given one, or the list's
// size if there is none. A keyframe at the time itself is not "later": with times 0, 1, 2 and time
// 1 the result is 2.
size_t TQGraphicAttribute::closestLaterIndexAtAttributeTime(double attributeTime) const
{
    const auto &k = timedValuesSortedByTime();
    size_t lo = 0, hi = k.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (mySortedTimes[mid] - TQTimeLookupTolerance < attributeTime)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Falls back to 0 when the attribute has no graphic or the graphic no scene.
double TQGraphicAttribute::currentTime() const
{
    const TQGraphic *g = graphic();
    const TQScene *scene = g ? g->scene() : nullptr;
    return scene ? scene->time() : 0.0;
}

TQTimedValue *TQGraphicAttribute::currentTimedValue() const
{
    return closestEarlierTimedValueAtTime(currentTime());
}

QVariant TQGraphicAttribute::currentValue() const
{
    return valueAtTime(currentTime());
}

void TQGraphicAttribute::setCurrentValue(const QVariant &value)
{
    // The user's preference decides whether a change between two keyframes makes a new one or
    // alters the nearest.
    setValueAtTime(value, currentTime(), UserDefaults::standard().boolForKey(QStringLiteral("automaticallyCreateNewTimedValues")));
}

QVariant TQGraphicAttribute::valueAtTime(double sceneTime) const
{
    return TQInterpolatedValueAtTime(*this, sceneTime);
}

void TQGraphicAttribute::setValueAtTime(const QVariant &value, double sceneTime, bool createNewTimedValue)
{
    TQTimedValue *k = closestTimedValueAtTime(sceneTime);
    const double a = attributeTimeForSceneTime(sceneTime);
    const bool none = !value.isValid() || value.isNull();
    if (none) {
        // A null value deletes the keyframe at exactly this time; between keyframes it does
        // nothing.
        if (k && TQKeyframeTimesCoincide(a, k->attributeTime()))
            removeTimedValuesObject(k);
        return;
    }
    // With creation switched off the nearest keyframe takes the value, however far away it is. If
    // the attribute has no keyframe at all, k is null and one is created regardless of the switch.
    if (k && (TQKeyframeTimesCoincide(a, k->attributeTime()) || !createNewTimedValue)) {
        k->setValue(value);
        return;
    }
    // New keyframes never lie before the graphic's start, and two never share a time: a time
    // before the start reuses the keyframe at the start.
    const double time = std::max(0.0, a);
    // If the graphic starts at 10, a change at scene time 8 gives a = -2 and time 0. The nearest
    // keyframe to -2 may be another one than that at 0, so the one at 0 is looked for separately.
    if (a < 0)
        for (TQTimedValue *existing : timedValuesSortedByTime())
            if (TQKeyframeTimesCoincide(existing->attributeTime(), time)) {
                existing->setValue(value);
                return;
            }
    ManagedObjectContext *context = managedObjectContext();
    auto *created = context ? qobject_cast<TQTimedValue *>(context->insertNewObject(QStringLiteral("TimedValue"))) : nullptr;
    if (!created)
        return;
    // The time is set before the keyframe joins, because addTimedValuesObject() uses it to find
    // the place in the sorted list.
    created->setAttributeTime(time);
    addTimedValuesObject(created);
    created->setValue(value);
}

void TQGraphicAttribute::updateGraphic()
{
    TQGraphic *g = graphic();
    TQGraphicsTrack *track = g ? g->track() : nullptr;
    // An attribute whose graphic is not on a track in a scene has no current time to show, so
    // nothing is written.
    if (const TQScene *scene = track ? track->scene() : nullptr)
        updateGraphicAtTime(scene->time());
}

void TQGraphicAttribute::updateGraphicAtTime(double sceneTime)
{
    if (TQGraphic *g = graphic())
        updateGraphicAtAttributeTime(g, attributeTimeForSceneTime(sceneTime), TQFrameRateUnknown);
}

// Pushes the interpolated value to the graphic. The graphic is passed in and must not be null; it
// is used without a test.
void TQGraphicAttribute::updateGraphicAtAttributeTime(TQGraphic *g, double attributeTime, double framesPerSecond)
{
    const QString k = key();
    // Without a key there is no property to write to.
    if (k.isEmpty())
        return;
    // Outside the try block: an exception from interpolation reaches the caller, while one from
    // reading or writing the graphic is logged and ends here.
    const QVariant v = TQInterpolatedValueAtAttributeTime(*this, attributeTime, framesPerSecond);
    try {
        const QVariant old = g->valueForAttributeKeyPath(k);
        // An unchanged value is not written again, which spares the graphic a needless change on
        // each frame.
        if (TQSameAttributeValue(v, old))
            return;
        if (v.isValid() && !v.isNull())
            g->setValueForAttributeKeyPath(v, k);
        else
            g->setNilValueForKey(k);
    } catch (const std::exception &e) {
        logCaughtException(QStringLiteral("%1 %2").arg(QString::fromLatin1(metaObject()->className()), k), e);
    }
}

// --- life -------------------------------------------------------------------------------------

void TQGraphicAttribute::ownValueDidChange(const QString &key)
{
    TQManagedObject::ownValueDidChange(key);
    if (key == kKey) {
        myKey.reset();
        clearBezierPaths(); // the interpolation keeps what the key implies (the vector kind)
    }
    // The keyframes tell their attribute when they join or leave it (see TQTimedValue), so that
    // a change of one keyframe costs no reading of the whole list.
    if (myReactsToOwnChanges && (key == kType || key == kGraphic))
        timedValuesDidChange();
}

void TQGraphicAttribute::awakeFromInsert()
{
    TQManagedObject::awakeFromInsert();
    // From here on a change of type or graphic drops the keyframe lists. The flag is off before
    // the object is awake and again after it becomes a fault.
    myReactsToOwnChanges = true;
}

void TQGraphicAttribute::awakeFromFetch()
{
    TQManagedObject::awakeFromFetch();
    myKey.reset();
    const QByteArray data = primitiveValueForKey(kDefaultDataValue).toByteArray();
    if (!data.isEmpty()) {
        // The stored type picks the archive format to expect. If decoding fails the default stays
        // invalid, and defaultValue() then falls back to the filter's.
        myDefaultValue = TQDefaultValueFromArchive(type(), data);
        if (!myDefaultValue.isValid())
            logWarning(QStringLiteral("The default value of the attribute %1 cannot be read; it stays unset").arg(key()));
    }
    myReactsToOwnChanges = true;
}

// Brings the stored archive in line with the default held in memory, for instance when the type
// changed after the default was set. A default that the filter supplies is not stored.
void TQGraphicAttribute::willSave()
{
    TQManagedObject::willSave();
    if (filterAttributeDict().contains(kCIAttributeDefault))
        return;
    QByteArray data;
    try {
        data = archivedDefaultValueOrRaise(type(), myDefaultValue);
    } catch (const Exception &e) {
        // Nothing is stored and the save goes on.
        logCaughtException(QStringLiteral("<TQGraphicAttribute \"%1\">").arg(key()), e);
        return;
    }
    // Identical bytes are not written again, and an empty archive leaves the stored one as it is.
    if (!data.isEmpty() && primitiveValueForKey(kDefaultDataValue).toByteArray() != data)
        setPrimitiveValueForKey(data, kDefaultDataValue);
}

// Everything read from the store is forgotten, so that the next fetch starts from stored data.
// This attribute's own caches go before the base class does its part.
void TQGraphicAttribute::didTurnIntoFault()
{
    timedValuesDidChange();
    myKey.reset();
    myReactsToOwnChanges = false;
    myDefaultValue = QVariant();
    TQManagedObject::didTurnIntoFault();
}

void TQGraphicAttribute::encodeWithCoder(ArchiveEncoder &coder) const
{
    TQManagedObject::encodeWithCoder(coder);
    QVariantList list;
    // The shared pointer has no owner and merely carries the address: encoding takes no ownership,
    // and the keyframes must outlive the encoder's use of the list.
    for (TQTimedValue *t : timedValues())
        list.append(QVariant::fromValue(CodingRef(std::shared_ptr<Coding>(), static_cast<Coding *>(t))));
    coder.encodeValue(list, kTimedValues);
}

void TQGraphicAttribute::initWithCoder(ArchiveDecoder &coder)
{
    TQManagedObject::initWithCoder(coder);
    const QByteArray data = primitiveValueForKey(kDefaultDataValue).toByteArray();
    if (!data.isEmpty())
        myDefaultValue = TQDefaultValueFromArchive(type(), data);
    // An archive without a keyframe entry leaves the present keyframes alone, unlike one with an
    // empty list, which replaces them with none.
    if (!coder.containsValueForKey(kTimedValues))
        return;
    const QVariant decoded = coder.decodeValue(kTimedValues);
    if (decoded.metaType().id() != QMetaType::QVariantList)
        ArchiveDecoder::fail(QStringLiteral("the keyframes of an archived attribute are not a list"));
    // All entries are checked before an old keyframe is deleted, so a damaged list is refused with
    // the existing keyframes still in place.
    std::vector<TQTimedValue *> keyframes;
    for (const QVariant &v : decoded.toList()) {
        auto *t = v.metaType() == QMetaType::fromType<CodingRef>() ? dynamic_cast<TQTimedValue *>(v.value<CodingRef>().get()) : nullptr;
        if (!t)
            ArchiveDecoder::fail(QStringLiteral("an archived attribute holds something that is not a keyframe"));
        keyframes.push_back(t);
    }
    ManagedObjectContext *context = managedObjectContext();
    // The loop runs over a copy of the relation, so deleting objects does not disturb it.
    for (TQTimedValue *old : timedValues())
        if (context)
            context->deleteObject(old);
    for (TQTimedValue *t : keyframes)
        addTimedValuesObject(t);
}

void TQGraphicAttribute::takeSettingsFromAttribute(const TQGraphicAttribute *other)
{
    if (!other)
        return;
    setType(other->type());
    setKey(other->key());
    // Copies the stored name, not name(): if the other attribute has none, the null string clears
    // ours too and the name goes on being derived from the key.
    setName(other->primitiveValueForKey(kName).toString());
    for (const QString &k : {kMinValue, kMaxValue, kMinSliderValue, kMaxSliderValue}) {
        const QVariant v = other->primitiveValueForKey(k);
        // Only ranges stored on the other attribute are copied. Where it has none, a range stored
        // on this one stays.
        if (v.isValid())
            setValueForUndefinedKey(v, k);
    }
    willChangeValueForKey(kDefaultValue);
    // Set directly and not through setDefaultValue(), which would create a first keyframe in an
    // attribute without any. The stored archive is therefore copied separately below.
    myDefaultValue = other->myDefaultValue;
    didChangeValueForKey(kDefaultValue);
    setPrimitiveValueForKey(other->primitiveValueForKey(kDefaultDataValue), kDefaultDataValue);
}

// --- filter input descriptions ----------------------------------------------------------------

int TQGraphicAttribute::typeFromCIAttributeClassName(const QString &className)
{
    // The classes the filter layer hands values of, with the subclasses their names stand for.
    static const QHash<QString, int> known{
        {QStringLiteral("NSNumber"), TQNumberAttributeType},        {QStringLiteral("NSDecimalNumber"), TQNumberAttributeType},
        {QStringLiteral("NSString"), TQStringAttributeType},        {QStringLiteral("NSMutableString"), TQStringAttributeType},
        {QStringLiteral("CIVector"), TQVectorAttributeType},        {QStringLiteral("CIImage"), TQImageAttributeType},
        {QStringLiteral("NSAffineTransform"), TQAffineTransformAttributeType},
        {QStringLiteral("CIColor"), TQColorAttributeType},          {QStringLiteral("NSData"), TQDataAttributeType},
        {QStringLiteral("NSMutableData"), TQDataAttributeType},
    };
    const auto it = known.constFind(className);
    if (it != known.constEnd())
        return *it;
    // A description without a class entry arrives here with an empty name and is treated as an
    // object too.
    logMessage(QStringLiteral("Unknown CIFilter parameter class: %1. Will be handled as generic object").arg(className));
    return TQObjectAttributeType;
}

bool TQGraphicAttribute::isCompatibleWithCIFilterAttributes(const QVariantMap &attributes) const
{
    return typeFromCIAttributeClassName(attributes.value(kCIAttributeClass).toString()) == type();
}

void TQGraphicAttribute::takeSettingsFromCIFilterAttributes(const QVariantMap &attributes)
{
    // The type goes first because setDefaultValue() archives by the current type. Without a
    // display name the stored name is cleared and the key's last part shows instead.
    setType(typeFromCIAttributeClassName(attributes.value(kCIAttributeClass).toString()));
    const QVariant display = attributes.value(kCIAttributeDisplayName);
    setName(display.isValid() ? display.toString() : QString());
    // May also create the first keyframe, when the description has a default and the attribute has
    // no keyframes yet.
    setDefaultValue(attributes.value(kCIAttributeDefault));
}

} // namespace tq
