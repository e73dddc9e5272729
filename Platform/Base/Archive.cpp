/*
 * Turns object graphs and plain values into a CBOR document and back. The writer gives an object
 * an index into a record table when it first meets it, and a stack names the record that receives
 * fields while that object encodes itself; later meetings store just the index. The reader checks
 * the outer structure first, then builds objects on demand by index, with a stack of its own for
 * the record being read. Both sides enter an object in their table before handling its contents,
 * which lets shared objects and cycles come through. Decoding failures travel as exceptions, which
 * the one-call readers turn into an error.
 */
#include "Platform/Base/Archive.h"

#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Vector.h"

#include <QCborStreamReader>
#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <cmath>
#include <mutex>

namespace tq {

namespace {
const QString kFormatName = QStringLiteral("org.scenira.archive");
constexpr qint64 kFormatVersion = 1;

// These numbers are written into the archives, so changing one makes existing data unreadable.
enum Tag : quint64 {
    kObjectRefTag = 27000,
    kPointTag = 27001,
    kSizeTag = 27002,
    kRectTag = 27003,
    kTransformTag = 27004,
    kColorTag = 27005,
    kVectorTag = 27006,
};

QCborValue tagged(Tag tag, std::initializer_list<double> numbers)
{
    QCborArray a;
    for (double n : numbers)
        a.append(n);
    return QCborValue(QCborTag(tag), a);
}

struct GlobalFactories {
    std::mutex mutex;
    QHash<QString, ArchiveDecoder::Factory> factories;
};

// A function-local static is made on first use, so classes can be registered from static
// initialisers elsewhere without depending on the order in which those run.
GlobalFactories &globalFactories()
{
    static GlobalFactories g;
    return g;
}

QString kindName(ArchiveKind k) { return k == ArchiveKind::Keyed ? QStringLiteral("keyed") : QStringLiteral("classic"); }
} // namespace

// Writing -----------------------------------------------------------------------------------

ArchiveEncoder::ArchiveEncoder(ArchiveKind kind) : myKind(kind) {}

// Stores into the record on top of the stack, or into the top fields while no object is being
// written. In a keyed archive a repeated key replaces the earlier value.
void ArchiveEncoder::put(QCborValue value, const QString &key)
{
    Record &r = myStack.empty() ? myTop : myRecords[size_t(myStack.back())];
    if (myKind == ArchiveKind::Keyed) {
        if (key.isEmpty())
            throw Exception(kInvalidArchiveOperationException, QStringLiteral("a keyed archive needs a key for every value"));
        r.fields.insert(key, value);
    } else {
        r.values.append(value);
    }
}

void ArchiveEncoder::encodeValue(const QVariant &value, const QString &key)
{
    // Encoding has to finish before put() picks its record: nested objects push and pop the stack
    // and grow myRecords, which can move the records and leave an earlier reference dangling.
    QCborValue encoded = encode(value, 0);
    put(std::move(encoded), key);
}

void ArchiveEncoder::encodeObject(const Coding *object, const QString &key)
{
    QCborValue encoded = object ? QCborValue(QCborTag(kObjectRefTag), uidFor(object)) : QCborValue(nullptr);
    put(std::move(encoded), key);
}

// Returns the object's index in myRecords and writes the object on first sight. Objects are told
// apart by address, so they must stay alive while the encoder is in use; another object made at a
// freed address would be taken for the old one.
qint64 ArchiveEncoder::uidFor(const Coding *object)
{
    if (const auto it = myUids.find(object); it != myUids.end())
        return it->second;
    // This comes after the lookup, so a reference to an object already met is fine at the deepest
    // level, and before the registration, so a refused object leaves no record.
    if (myStack.size() >= size_t(kMaxArchiveDepth))
        throw Exception(kInvalidArchiveOperationException, QStringLiteral("objects nest deeper than %1 levels").arg(kMaxArchiveDepth));
    const qint64 uid = qint64(myRecords.size());
    // Registered before its fields are written, which ends cycles: if object 0 holds object 1 and
    // that one points back, the inner call finds 0 in the map and writes a reference instead of
    // recursing.
    myUids.emplace(object, uid);
    myRecords.push_back(Record{object->classNameForArchiver(), object->classVersionForArchiver(), {}, {}});
    myStack.push_back(uid);
    try {
        object->encodeWithCoder(*this);
    } catch (...) {
        // Keeps the stack balanced, so that a caller who catches the exception goes on writing
        // into its own record.
        myStack.pop_back();
        throw;
    }
    myStack.pop_back();
    return uid;
}

// `depth` counts lists and maps nested within one value. It starts again at 0 for the values of a
// nested object, whose own nesting is limited by the stack in uidFor().
QCborValue ArchiveEncoder::encode(const QVariant &v, int depth)
{
    if (depth > kMaxArchiveDepth)
        throw Exception(kInvalidArchiveOperationException, QStringLiteral("values nest deeper than %1 levels").arg(kMaxArchiveDepth));
    if (!v.isValid())
        return QCborValue(nullptr);
    const int type = v.metaType().id();
    switch (type) {
    case QMetaType::Nullptr:
        return QCborValue(nullptr);
    case QMetaType::Bool:
        return QCborValue(v.toBool());
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::Short:
    case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong: case QMetaType::Char:
    case QMetaType::SChar: case QMetaType::UChar:
        return QCborValue(v.toLongLong());
    case QMetaType::ULongLong:
        // CBOR integers are held here as qint64. 9223372036854775808, one above its maximum, is
        // refused because it would turn negative.
        if (v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            throw Exception(kInvalidArchiveOperationException, QStringLiteral("integer too large to archive"));
        return QCborValue(v.toLongLong());
    case QMetaType::Double: case QMetaType::Float:
        return QCborValue(v.toDouble());
    case QMetaType::QString:
        return QCborValue(v.toString());
    case QMetaType::QByteArray:
        return QCborValue(v.toByteArray());
    case QMetaType::QDateTime:
        // The instant survives, but the original time zone does not.
        return QCborValue(v.toDateTime().toUTC());
    case QMetaType::QUrl:
        return QCborValue(v.toUrl());
    // Both list types end up as the same CBOR array, so a string list is read back as a
    // QVariantList.
    case QMetaType::QStringList: case QMetaType::QVariantList: {
        QCborArray a;
        for (const QVariant &e : v.toList())
            a.append(encode(e, depth + 1));
        return a;
    }
    case QMetaType::QVariantMap: case QMetaType::QVariantHash: {
        QCborMap m;
        // Going through QVariantMap sorts the keys, so the entry order does not depend on a hash's
        // internal order. A hash is read back as a map.
        const QVariantMap map = v.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            m.insert(it.key(), encode(it.value(), depth + 1));
        return m;
    }
    default:
        break;
    }
    // Registered types get their ids at run time, so they are compared here and cannot be case
    // labels above.
    if (type == qMetaTypeId<Point>()) {
        const Point p = v.value<Point>();
        return tagged(kPointTag, {p.x, p.y});
    }
    if (type == qMetaTypeId<Size>()) {
        const Size s = v.value<Size>();
        return tagged(kSizeTag, {s.width, s.height});
    }
    if (type == qMetaTypeId<Rect>()) {
        const Rect r = v.value<Rect>();
        return tagged(kRectTag, {r.origin.x, r.origin.y, r.size.width, r.size.height});
    }
    if (type == qMetaTypeId<AffineTransform>()) {
        const AffineTransform t = v.value<AffineTransform>();
        // This is the order of the constructor's arguments, which decode() relies on. The engine
        // matrix has the middle two swapped.
        return tagged(kTransformTag, {t.m11, t.m12, t.m21, t.m22, t.tX, t.tY});
    }
    if (type == qMetaTypeId<Color>()) {
        const Color c = v.value<Color>();
        return tagged(kColorTag, {c.red, c.green, c.blue, c.alpha});
    }
    if (type == qMetaTypeId<Vector>()) {
        const Vector vec = v.value<Vector>();
        // The array's length carries the number of components; decode() chooses the constructor by
        // it.
        QCborArray a;
        for (int i = 0; i < vec.count(); ++i)
            a.append(double(vec.valueAtIndex(i)));
        return QCborValue(QCborTag(kVectorTag), a);
    }
    if (type == qMetaTypeId<CodingRef>()) {
        const CodingRef ref = v.value<CodingRef>();
        // An object inside a list or map goes into the object table like any other, and the list
        // or map keeps just the reference.
        return ref ? QCborValue(QCborTag(kObjectRefTag), uidFor(ref.get())) : QCborValue(nullptr);
    }
    throw Exception(kInvalidArchiveOperationException, QStringLiteral("cannot archive a value of type %1").arg(QString::fromLatin1(v.typeName())));
}

QByteArray ArchiveEncoder::encodedData() const
{
    QCborArray objects;
    // Records go out in index order because a reference is nothing but a position in this array.
    for (const Record &r : myRecords) {
        QCborMap o;
        o.insert(QStringLiteral("class"), r.className);
        o.insert(QStringLiteral("version"), r.version);
        if (myKind == ArchiveKind::Keyed)
            o.insert(QStringLiteral("fields"), r.fields);
        else
            o.insert(QStringLiteral("fields"), r.values);
        objects.append(o);
    }
    QCborMap top;
    top.insert(QStringLiteral("format"), kFormatName);
    top.insert(QStringLiteral("version"), kFormatVersion);
    top.insert(QStringLiteral("kind"), kindName(myKind));
    if (myKind == ArchiveKind::Keyed)
        top.insert(QStringLiteral("top"), myTop.fields);
    else
        top.insert(QStringLiteral("top"), myTop.values);
    top.insert(QStringLiteral("objects"), objects);
    return QCborValue(top).toCbor();
}

QByteArray ArchiveEncoder::archivedDataWithRootObject(const Coding &root, ArchiveKind kind)
{
    ArchiveEncoder encoder(kind);
    // The root is the first object met and so gets index 0. A classic archive ignores the key, and
    // its top array then holds one reference.
    encoder.encodeObject(&root, QStringLiteral("root"));
    return encoder.encodedData();
}

// Reading -----------------------------------------------------------------------------------

void ArchiveDecoder::fail(const QString &reason) { throw Exception(kInvalidUnarchiveOperationException, reason); }

// Checks the envelope and the shape of the object records, but not the values in their fields,
// which are checked when decoded. A failed check is caught below and kept in myError, and take()
// then refuses to read.
ArchiveDecoder::ArchiveDecoder(const QByteArray &data)
{
    try {
        // Tested before parsing, so that oversized data costs no parse.
        if (data.size() > kMaxArchiveBytes)
            fail(QStringLiteral("the archive is larger than %1 bytes").arg(kMaxArchiveBytes));
        QCborParserError parseError;
        const QCborValue root = QCborValue::fromCbor(data, &parseError);
        if (parseError.error != QCborError::NoError)
            fail(QStringLiteral("the archive is not readable CBOR: %1").arg(parseError.errorString()));
        if (!root.isMap())
            fail(QStringLiteral("the archive is not a map"));
        const QCborMap top = root.toMap();
        if (top.value(QStringLiteral("format")).toString() != kFormatName)
            fail(QStringLiteral("the data is not an archive of this program"));
        const QCborValue version = top.value(QStringLiteral("version"));
        if (!version.isInteger() || version.toInteger() < 1)
            fail(QStringLiteral("the archive has no valid version"));
        if (version.toInteger() > kFormatVersion)
            fail(QStringLiteral("the archive's version %1 is newer than this program reads").arg(version.toInteger()));
        const QString kind = top.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("keyed"))
            myKind = ArchiveKind::Keyed;
        else if (kind == QLatin1String("classic"))
            myKind = ArchiveKind::Classic;
        else
            fail(QStringLiteral("the archive is of unknown kind '%1'").arg(kind));
        const bool keyed = myKind == ArchiveKind::Keyed;
        const QCborValue topFields = top.value(QStringLiteral("top"));
        if (keyed ? !topFields.isMap() : !topFields.isArray())
            fail(QStringLiteral("the archive's top fields are malformed"));
        if (keyed)
            myTopFields = topFields.toMap();
        else
            myTopValues = topFields.toArray();
        const QCborValue objects = top.value(QStringLiteral("objects"));
        if (!objects.isArray())
            fail(QStringLiteral("the archive's object table is malformed"));
        myObjects = objects.toArray();
        for (qsizetype i = 0; i < myObjects.size(); ++i) {
            const QCborValue o = myObjects.at(i);
            const QCborValue cls = o.toMap().value(QStringLiteral("class"));
            const QCborValue fields = o.toMap().value(QStringLiteral("fields"));
            // toMap() on something that is not a map gives an empty map, so the lookups above then
            // yield undefined values and the record is refused here.
            if (!o.isMap() || !cls.isString() || cls.toString().isEmpty() || !o.toMap().value(QStringLiteral("version")).isInteger()
                || (keyed ? !fields.isMap() : !fields.isArray()))
                fail(QStringLiteral("object %1 of the archive is malformed").arg(i));
        }
        // One empty slot per record; null means that the object has not been read yet.
        myDecoded.resize(size_t(myObjects.size()));
    } catch (const Exception &x) {
        myError = Error(kCocoaErrorDomain, kCoderReadCorruptError, {{kLocalizedDescriptionKey, x.reason()}});
    }
}

// Registering a name again replaces its earlier factory.
void ArchiveDecoder::registerClass(const QString &className, Factory factory)
{
    GlobalFactories &g = globalFactories();
    std::lock_guard lock(g.mutex);
    g.factories.insert(className, std::move(factory));
}

void ArchiveDecoder::setClassFactory(const QString &className, Factory factory) { myFactories.insert(className, std::move(factory)); }

// Looks in this decoder's own classes first, then in the shared ones. An unknown name gives an
// empty function, which objectForUid() reports.
ArchiveDecoder::Factory ArchiveDecoder::factoryFor(const QString &className) const
{
    if (auto it = myFactories.constFind(className); it != myFactories.constEnd())
        return *it;
    GlobalFactories &g = globalFactories();
    std::lock_guard lock(g.mutex);
    // Returns a copy, so the lock is released before the factory runs and a factory may itself
    // register classes without a deadlock.
    return g.factories.value(className);
}

// Tells a missing key from a stored null, which decodeValue() answers alike with an invalid
// QVariant. A classic archive has no keys and gives false.
bool ArchiveDecoder::containsValueForKey(const QString &key) const
{
    if (!isValid() || myKind != ArchiveKind::Keyed)
        return false;
    if (myStack.empty())
        return myTopFields.contains(key);
    return myObjects.at(myStack.back().record).toMap().value(QStringLiteral("fields")).toMap().contains(key);
}

int ArchiveDecoder::classVersion() const
{
    if (myStack.empty())
        return 0;
    return int(myObjects.at(myStack.back().record).toMap().value(QStringLiteral("version")).toInteger());
}

// Keyed reads consume nothing: keys may be read in whatever order and repeatedly, and a missing
// one gives an undefined value, which the decode functions treat as null. Classic reads move a
// cursor on, so they must follow the order of writing exactly.
QCborValue ArchiveDecoder::take(const QString &key)
{
    if (!isValid())
        fail(myError.localizedDescription());
    if (myKind == ArchiveKind::Keyed) {
        if (myStack.empty())
            return myTopFields.value(key);
        return myObjects.at(myStack.back().record).toMap().value(QStringLiteral("fields")).toMap().value(key);
    }
    const QCborArray values = myStack.empty() ? myTopValues : myObjects.at(myStack.back().record).toMap().value(QStringLiteral("fields")).toArray();
    // A reference, so that the step below is kept. Records have cursors of their own: with outer
    // values [5, reference, 7], reading the referenced object moves its cursor alone, and the next
    // outer read gives 7.
    qsizetype &cursor = myStack.empty() ? myTopCursor : myStack.back().cursor;
    if (cursor >= values.size())
        fail(QStringLiteral("read past the end of the archived values"));
    return values.at(cursor++);
}

QVariant ArchiveDecoder::decodeValue(const QString &key) { return decode(take(key), 0); }

// A null or missing value gives an empty text. A number is refused here, not converted to text.
QString ArchiveDecoder::decodeString(const QString &key)
{
    const QVariant v = decodeValue(key);
    if (v.isValid() && v.metaType().id() != QMetaType::QString)
        fail(QStringLiteral("the value for '%1' is not a text").arg(key));
    return v.toString();
}

CodingRef ArchiveDecoder::decodeObject(const QString &key)
{
    const QCborValue c = take(key);
    // A missing key looks the same as a stored null, so an initWithCoder() that cannot do without
    // the object has to test for null itself.
    if (c.isNull() || c.isUndefined())
        return nullptr;
    if (!c.isTag() || c.tag() != QCborTag(kObjectRefTag))
        fail(QStringLiteral("the value for '%1' is not an object").arg(key));
    const QCborValue uid = c.taggedValue();
    if (!uid.isInteger())
        fail(QStringLiteral("an object reference is malformed"));
    return objectForUid(uid.toInteger());
}

// Returns the object at this index, making and reading it on first request. Because of cycles the
// result may be an object whose initWithCoder() is still running, so a reader may keep the
// reference but must not rely on the object's contents yet.
CodingRef ArchiveDecoder::objectForUid(qint64 uid)
{
    // References found directly and those nested in lists or maps both pass through here, so this
    // one test covers them.
    if (!myAllowsObjects)
        fail(QStringLiteral("the archive holds objects where only values are expected"));
    // The range check has to come before the index is cast to size_t, which would turn -1 into a
    // huge position.
    if (uid < 0 || uid >= myObjects.size())
        fail(QStringLiteral("an object reference points outside the archive"));
    if (myDecoded[size_t(uid)])
        return myDecoded[size_t(uid)]; // shared, or a cycle back to an object being read
    if (myStack.size() >= size_t(kMaxArchiveDepth))
        fail(QStringLiteral("objects nest deeper than %1 levels").arg(kMaxArchiveDepth));
    const QString className = myObjects.at(uid).toMap().value(QStringLiteral("class")).toString();
    const Factory factory = factoryFor(className);
    if (!factory)
        fail(QStringLiteral("the archive holds an object of unknown class '%1'").arg(className));
    CodingRef object = factory();
    if (!object)
        fail(QStringLiteral("an object of class '%1' could not be made").arg(className));
    // Filled before initWithCoder() runs. If object 0 holds object 1 and that one points back, the
    // inner request finds this slot; otherwise it would make new objects until the depth limit
    // stopped it.
    myDecoded[size_t(uid)] = object;
    myStack.push_back(Frame{qsizetype(uid), 0});
    try {
        object->initWithCoder(*this);
    } catch (...) {
        // Lets a caller who catches the exception go on reading from its own record.
        myStack.pop_back();
        throw;
    }
    myStack.pop_back();
    return object;
}

// The reverse of encode(), though not type for type: integers of whatever width come back as
// qint64 and floats as doubles.
QVariant ArchiveDecoder::decode(const QCborValue &c, int depth)
{
    if (depth > kMaxArchiveDepth)
        fail(QStringLiteral("values nest deeper than %1 levels").arg(kMaxArchiveDepth));
    switch (c.type()) {
    case QCborValue::Null: case QCborValue::Undefined:
        return {};
    case QCborValue::False:
        return false;
    case QCborValue::True:
        return true;
    case QCborValue::Integer:
        return c.toInteger();
    case QCborValue::Double:
        return c.toDouble();
    case QCborValue::String:
        return c.toString();
    case QCborValue::ByteArray:
        return c.toByteArray();
    case QCborValue::DateTime:
        return c.toDateTime();
    case QCborValue::Url:
        return c.toUrl();
    case QCborValue::Array: {
        QVariantList list;
        const QCborArray a = c.toArray();
        list.reserve(a.size());
        for (const QCborValue &e : a)
            list << decode(e, depth + 1);
        return list;
    }
    case QCborValue::Map: {
        QVariantMap map;
        const QCborMap m = c.toMap();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            // CBOR allows other key types, but a QVariantMap holds text keys, so such a map is
            // refused.
            if (!it.key().isString())
                fail(QStringLiteral("a dictionary in the archive has a key that is not a text"));
            map.insert(it.key().toString(), decode(it.value(), depth + 1));
        }
        return map;
    }
    // Dates and URLs are tagged in CBOR too, but Qt gives them value types of their own, handled
    // above. The remaining tags are sorted out below.
    case QCborValue::Tag:
        break;
    default:
        fail(QStringLiteral("the archive holds a value of an unknown type"));
    }
    const quint64 tag = quint64(c.tag());
    const QCborValue content = c.taggedValue();
    // Handled ahead of the other tags because its content is a single integer, not an array of
    // numbers.
    if (tag == kObjectRefTag) {
        if (!content.isInteger())
            fail(QStringLiteral("an object reference is malformed"));
        return QVariant::fromValue(objectForUid(content.toInteger()));
    }
    // Returns the tagged array as doubles once its length and element types are checked, so the
    // cases below can index the result without tests of their own. Integers are accepted as well:
    // [1, 2.5] gives 1.0 and 2.5.
    const auto numbers = [&](qsizetype minCount, qsizetype maxCount) {
        if (!content.isArray())
            fail(QStringLiteral("a tagged value is malformed"));
        const QCborArray a = content.toArray();
        if (a.size() < minCount || a.size() > maxCount)
            fail(QStringLiteral("a tagged value has %1 numbers").arg(a.size()));
        std::vector<double> out;
        for (const QCborValue &e : a) {
            if (!e.isDouble() && !e.isInteger())
                fail(QStringLiteral("a tagged value holds something other than numbers"));
            out.push_back(e.toDouble());
        }
        return out;
    };
    switch (tag) {
    case kPointTag: { const auto n = numbers(2, 2); return QVariant::fromValue(Point(n[0], n[1])); }
    case kSizeTag: { const auto n = numbers(2, 2); return QVariant::fromValue(Size(n[0], n[1])); }
    case kRectTag: { const auto n = numbers(4, 4); return QVariant::fromValue(Rect(n[0], n[1], n[2], n[3])); }
    case kTransformTag: { const auto n = numbers(6, 6); return QVariant::fromValue(AffineTransform(n[0], n[1], n[2], n[3], n[4], n[5])); }
    case kColorTag: { const auto n = numbers(4, 4); return QVariant::fromValue(Color(float(n[0]), float(n[1]), float(n[2]), float(n[3]))); }
    case kVectorTag: {
        const auto n = numbers(0, Vector::kMaxCount);
        Vector v;
        // An empty array matches no case and leaves the default-made vector.
        switch (n.size()) {
        case 1: v = Vector{float(n[0])}; break;
        case 2: v = Vector{float(n[0]), float(n[1])}; break;
        case 3: v = Vector{float(n[0]), float(n[1]), float(n[2])}; break;
        case 4: v = Vector{float(n[0]), float(n[1]), float(n[2]), float(n[3])}; break;
        default: break;
        }
        return QVariant::fromValue(v);
    }
    default:
        fail(QStringLiteral("the archive holds a value with unknown tag %1").arg(tag));
    }
}

// A stored null root, or a missing one in a keyed archive, also gives null but leaves `error`
// untouched, so null alone does not prove a failure. Exceptions of other types, such as one thrown
// by a factory, pass through to the caller.
CodingRef ArchiveDecoder::unarchiveRootObject(const QByteArray &data, Error *error)
{
    ArchiveDecoder decoder(data);
    if (!decoder.isValid()) {
        if (error)
            *error = decoder.error();
        return nullptr;
    }
    try {
        return decoder.decodeObject(QStringLiteral("root"));
    } catch (const Exception &x) {
        if (error)
            *error = Error(kCocoaErrorDomain, kCoderReadCorruptError, {{kLocalizedDescriptionKey, x.reason()}});
        return nullptr;
    }
}

QByteArray archivedDataWithValue(const QVariant &value)
{
    ArchiveEncoder encoder(ArchiveKind::Keyed);
    // valueFromArchivedData() looks for this same key.
    encoder.encodeValue(value, QStringLiteral("root"));
    return encoder.encodedData();
}

// No value means failure. A stored null, or a missing root, gives an optional that does hold
// something: an invalid QVariant.
std::optional<QVariant> valueFromArchivedData(const QByteArray &data, Error *error)
{
    ArchiveDecoder decoder(data);
    decoder.setAllowsObjects(false);
    try {
        // Thrown inside the try block, so a structural error found by the constructor takes the
        // same way out as a decoding error.
        if (!decoder.isValid())
            ArchiveDecoder::fail(decoder.error().localizedDescription());
        // A classic archive would ignore the key and hand back its first value, whatever that is.
        if (decoder.kind() != ArchiveKind::Keyed)
            ArchiveDecoder::fail(QStringLiteral("the archive is not a keyed archive"));
        return decoder.decodeValue(QStringLiteral("root"));
    } catch (const Exception &x) {
        if (error)
            *error = Error(kCocoaErrorDomain, kCoderReadCorruptError, {{kLocalizedDescriptionKey, x.reason()}});
        return std::nullopt;
    }
}

} // namespace tq
