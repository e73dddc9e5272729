/*
 * Reads and writes object values by string key and by dotted key path. A registry shared by the
 * process and guarded by one mutex holds accessors and affecting paths per class; a key goes to
 * the nearest registered accessor, then to the Qt property, then to the undefined-key handler.
 * Paths are walked one component at a time over QVariants, so objects, maps and lists can mix, and
 * a component starting with '@' hands the rest of the path to a collection operator. Writes go
 * through setValueForKey(), which puts the will/did-change pair around the actual store.
 */
#include "Platform/Base/Object.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"

#include <QMetaProperty>
#include <algorithm>
#include <mutex>
#include <optional>

namespace tq {

// Registry of accessors and affecting key paths per class ------------------------------------

namespace {
struct Accessor {
    Object::Getter getter;
    Object::Setter setter;
    bool scalar = false;
};

struct Registry {
    std::mutex mutex;
    QHash<const QMetaObject *, QHash<QString, Accessor>> accessors;
    QHash<const QMetaObject *, QHash<QString, QStringList>> affecting;
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Walks from the class up to its superclasses, so the registration nearest to the object's own
// class wins. The accessor is copied out because callers run it after the lock is released: a
// getter that reads another key would otherwise lock the same non-recursive mutex again.
bool findAccessor(const QMetaObject *cls, const QString &key, Accessor *out)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    for (; cls; cls = cls->superClass()) {
        const auto it = r.accessors.constFind(cls);
        if (it == r.accessors.constEnd())
            continue;
        const auto a = it->constFind(key);
        if (a != it->constEnd()) {
            *out = *a;
            return true;
        }
    }
    return false;
}

bool isScalarType(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float: case QMetaType::Long:
    case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

QString className(const Object *o) { return QString::fromLatin1(o->metaObject()->className()); }
} // namespace

QVariant toVariant(Object *object) { return QVariant::fromValue(object); }

// The metatype flag is tested first, so a variant of another kind is never read as a pointer; the
// cast then turns QObjects that are no tq::Object into null.
Object *objectFromVariant(const QVariant &value)
{
    if (!value.isValid() || !(value.metaType().flags() & QMetaType::PointerToQObject))
        return nullptr;
    return qobject_cast<Object *>(value.value<QObject *>());
}

void Object::registerAccessor(const QMetaObject *cls, const QString &key, Getter getter, Setter setter, bool scalar)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // Registering a key again for the same class replaces the earlier accessor.
    r.accessors[cls].insert(key, Accessor{std::move(getter), std::move(setter), scalar});
}

void Object::registerAffectingKeyPaths(const QMetaObject *cls, const QString &key, const QStringList &keyPaths)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.affecting[cls].insert(key, keyPaths);
}

// Key-value coding ------------------------------------------------------------------------

QVariant Object::valueForKey(const QString &key) const
{
    Accessor a;
    if (findAccessor(metaObject(), key, &a) && a.getter)
        return a.getter(this);
    // Also reached when an accessor was found but has no getter.
    const int index = metaObject()->indexOfProperty(key.toUtf8().constData());
    if (index >= 0)
        return metaObject()->property(index).read(this);
    return valueForUndefinedKey(key);
}

void Object::setValueForKey(const QVariant &value, const QString &key)
{
    Accessor a;
    // Both branches only prepare the store here, so that the null check and the notifications
    // below are shared by accessors and properties.
    std::function<void()> write;
    bool scalar = false;
    // The nearest accessor decides: if it has no setter, a setter registered for a superclass is
    // not tried, and the key falls through to a writable property or the undefined-key handler.
    if (findAccessor(metaObject(), key, &a) && a.setter) {
        scalar = a.scalar;
        write = [&] { a.setter(this, value); };
    } else if (const int index = metaObject()->indexOfProperty(key.toUtf8().constData()); index >= 0 && metaObject()->property(index).isWritable()) {
        const QMetaProperty p = metaObject()->property(index);
        scalar = isScalarType(p.metaType());
        // The property is captured by value because it is local to this branch and gone when the
        // lambda runs; the other captures outlive it.
        write = [&, p] {
            if (!p.write(this, value))
                Exception::raiseInvalidArgument(QStringLiteral("%1: cannot set the key %2 to a value of type %3").arg(className(this), key, QString::fromLatin1(value.typeName())));
        };
    } else {
        setValueForUndefinedKey(value, key);
        return;
    }
    // Tested before any notification, so a refused null leaves observers undisturbed. An override
    // of setNilValueForKey() that stores a substitute through setValueForKey() gets its own
    // will/did pair there.
    if (scalar && value.isNull()) {
        setNilValueForKey(key);
        return;
    }
    // Asked once and remembered, so will and did stay paired even if the write changes the answer.
    const bool notify = automaticallyNotifiesObserversForKey(key);
    if (notify)
        willChangeValueForKey(key);
    try {
        write();
    } catch (...) {
        // A failed write still closes the change that was opened above, then the exception goes on
        // to the caller.
        if (notify)
            didChangeValueForKey(key);
        throw;
    }
    if (notify)
        didChangeValueForKey(key);
}

// The cast is needed because variants carry non-const object pointers. The walk comes back through
// the virtual valueForKey(), so overrides in subclasses take part.
QVariant Object::valueForKeyPath(const QString &keyPath) const { return tq::valueForKeyPath(toVariant(const_cast<Object *>(this)), keyPath); }

void Object::setValueForKeyPath(const QVariant &value, const QString &keyPath)
{
    // Everything before the last dot is read, and only the last component is written: "a.b.c"
    // reads "a.b" and sets "c" on what it finds.
    const int dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        setValueForKey(value, keyPath);
        return;
    }
    const QVariant target = valueForKeyPath(keyPath.left(dot));
    const QString last = keyPath.mid(dot + 1);
    if (Object *o = objectFromVariant(target)) {
        o->setValueForKey(value, last);
    } else if (target.metaType().id() == QMetaType::QVariantList) {
        // A list as target sets the same value on each object in it and skips elements that are no
        // objects.
        for (const QVariant &element : target.toList())
            if (Object *e = objectFromVariant(element))
                e->setValueForKey(value, last);
    }
    // A path through nothing sets nothing.
}

QVariant Object::valueForUndefinedKey(const QString &key) const
{
    throw Exception(kUnknownKeyException, QStringLiteral("[<%1> valueForUndefinedKey:]: this class is not key value coding-compliant for the key %2.").arg(className(this), key));
}

void Object::setValueForUndefinedKey(const QVariant &, const QString &key)
{
    throw Exception(kUnknownKeyException, QStringLiteral("[<%1> setValue:forUndefinedKey:]: this class is not key value coding-compliant for the key %2.").arg(className(this), key));
}

void Object::setNilValueForKey(const QString &key)
{
    Exception::raiseInvalidArgument(QStringLiteral("[<%1> setNilValueForKey]: could not set nil as the value for the key %2.").arg(className(this), key));
}

bool Object::automaticallyNotifiesObserversForKey(const QString &) const { return true; }

// Joins the lists of the whole class chain, the object's own class first. A subclass adds to the
// paths of its superclasses rather than replacing them, and duplicates are kept.
QStringList Object::keyPathsForValuesAffectingKey(const QString &key) const
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    QStringList paths;
    for (const QMetaObject *cls = metaObject(); cls; cls = cls->superClass()) {
        const auto it = r.affecting.constFind(cls);
        if (it != r.affecting.constEnd())
            paths += it->value(key);
    }
    return paths;
}

// Values of key paths on any value --------------------------------------------------------

namespace {
// Lets operators work on any value: nothing becomes an empty list and a single value a list of
// one, so @count answers 0 and 1 for them.
QVariantList asList(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QVariantList || v.metaType().id() == QMetaType::QStringList)
        return v.toList();
    return {v};
}

// Objects are the same by identity, other values by equality.
bool isSameValue(const QVariant &a, const QVariant &b)
{
    Object *x = objectFromVariant(a);
    Object *y = objectFromVariant(b);
    return (x || y) ? x == y : a == b;
}

// The distinct form compares with every value kept so far, so its cost grows with the square of
// the number of different values.
void appendValue(QVariantList &out, const QVariant &value, bool distinct)
{
    if (!distinct || std::none_of(out.cbegin(), out.cend(), [&](const QVariant &v) { return isSameValue(v, value); }))
        out << value;
}

// @unionOfObjects and @distinctUnionOfObjects list the values of the rest of the path, the
// array forms join the lists it answers; the distinct forms keep the first of equal values.
std::optional<QVariantList> applyUnionOperator(const QVariantList &list, const QString &op, const QString &rest)
{
    // Cutting the 8 letters of "distinct" from "distinctUnionOfArrays" leaves "UnionOfArrays" with
    // a capital U, which is why both spellings are compared below. An empty optional tells the
    // caller to try the other operators.
    const bool distinct = op.startsWith(QLatin1String("distinct"));
    const QString kind = distinct ? op.mid(8) : op;
    const bool arrays = kind == QLatin1String("UnionOfArrays") || kind == QLatin1String("unionOfArrays");
    const bool objects = kind == QLatin1String("UnionOfObjects") || kind == QLatin1String("unionOfObjects");
    if (!arrays && !objects)
        return std::nullopt;
    QVariantList out;
    for (const QVariant &element : list) {
        // An empty rest means the elements themselves. It can't be passed on as a path, since
        // splitting an empty string gives one empty component, which would be looked up as a key.
        const QVariant v = rest.isEmpty() ? element : valueForKeyPath(element, rest);
        if (!v.isValid() || v.isNull())
            continue;
        if (arrays) {
            for (const QVariant &inner : asList(v))
                if (inner.isValid() && !inner.isNull())
                    appendValue(out, inner, distinct);
        } else {
            appendValue(out, v, distinct);
        }
    }
    return out;
}

QVariant applyOperator(const QVariant &collection, const QString &op, const QString &rest)
{
    const QVariantList list = asList(collection);
    // Answered before the rest of the path is looked at, so null elements count and anything after
    // @count is ignored.
    if (op == QLatin1String("count"))
        return qlonglong(list.size());
    if (std::optional<QVariantList> joined = applyUnionOperator(list, op, rest))
        return *joined;
    QVariantList values;
    for (const QVariant &element : list) {
        // Values that are missing or null drop out here and don't weigh in the average: 2, null
        // and 4 give 6 / 2 = 3.
        const QVariant v = rest.isEmpty() ? element : valueForKeyPath(element, rest);
        if (v.isValid() && !v.isNull())
            values << v;
    }
    if (op == QLatin1String("max") || op == QLatin1String("min")) {
        const bool max = op == QLatin1String("max");
        // Stays invalid when there are no values. Equal values and pairs that have no order leave
        // the earlier one in place.
        QVariant best;
        for (const QVariant &v : values) {
            if (!best.isValid()) {
                best = v;
                continue;
            }
            const QPartialOrdering order = QVariant::compare(v, best);
            if ((max && order == QPartialOrdering::Greater) || (!max && order == QPartialOrdering::Less))
                best = v;
        }
        return best;
    }
    if (op == QLatin1String("sum") || op == QLatin1String("avg")) {
        double sum = 0;
        for (const QVariant &v : values)
            sum += v.toDouble();
        // No values average to 0 instead of dividing zero by zero.
        if (op == QLatin1String("avg"))
            return values.isEmpty() ? 0.0 : sum / double(values.size());
        return sum;
    }
    throw Exception(kUnknownKeyException, QStringLiteral("The collection operator @%1 is not supported.").arg(op));
}
} // namespace

// One step of a path. An object without the key raises through its undefined-key handler by
// default, while a missing map entry or a value of another kind gives an invalid variant, which
// passes quietly through later plain keys.
QVariant valueForKey(const QVariant &value, const QString &key)
{
    if (Object *o = objectFromVariant(value))
        return o->valueForKey(key);
    switch (value.metaType().id()) {
    case QMetaType::QVariantMap:
        return value.toMap().value(key);
    case QMetaType::QVariantHash:
        return value.toHash().value(key);
    // Answers one result per element, in order, including invalid ones. When the key is itself
    // to-many the result is a list of lists, which the array operators can join.
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &element : value.toList())
            out << valueForKey(element, key);
        return out;
    }
    default:
        return {};
    }
}

QVariant valueForKeyPath(const QVariant &root, const QString &keyPath)
{
    const QStringList components = keyPath.split(QLatin1Char('.'));
    QVariant current = root;
    for (int i = 0; i < components.size(); ++i) {
        const QString &c = components.at(i);
        if (c.startsWith(QLatin1Char('@')))
            return applyOperator(current, c.mid(1), components.mid(i + 1).join(QLatin1Char('.')));
        current = valueForKey(current, c);
    }
    return current;
}

} // namespace tq
