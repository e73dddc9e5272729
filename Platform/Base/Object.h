#pragma once
// The base of every object that takes part in key-value coding and observing.
//
// Values are reached by key ("name") and key path ("ciFilter.inputAngle",
// "graphics.@count", "tracks.@max.layer"). A key is looked up, in order, in the accessors
// registered for the object's class or a superclass, then in the class's Q_PROPERTYs;
// subclasses with their own storage (the object store's managed objects) override
// valueForKey() and setValueForKey(). Objects travel in QVariants as tq::Object pointers
// (toVariant / objectFromVariant); to-many keys answer QVariantLists of them.
//
// Observers of a key path hear every will/did-change pair of each key along the path, and of
// the keys the class declares as affecting an observed key (keyPathsForValuesAffectingKey).
// Changes made through setValueForKey() notify automatically unless the class turns that off
// for the key; setters called directly notify by calling will/didChangeValueForKey themselves.
#include "Platform/Base/KeyValueChange.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

namespace tq {

class Object;
class KeyValueObserver;

QVariant toVariant(Object *object);
// The object a QVariant holds, or null (also for non-objects and other QObjects).
Object *objectFromVariant(const QVariant &value);

namespace kvo_detail {
struct ChangeInfo;
class KeyListener;
class PathObservation;
} // namespace kvo_detail

class Object : public QObject {
    Q_OBJECT
public:
    explicit Object(QObject *parent = nullptr);
    ~Object() override;

    // Key-value coding --------------------------------------------------------------------
    using Getter = std::function<QVariant(const Object *)>;
    using Setter = std::function<void(Object *, const QVariant &)>;
    // Registers a key for a class (and its subclasses). `scalar` keys hand a null value to
    // setNilValueForKey() instead of the setter. A key without setter is read-only.
    static void registerAccessor(const QMetaObject *cls, const QString &key, Getter getter, Setter setter = {}, bool scalar = false);
    // Declares that `key` changes whenever any of the key paths changes ("track.scene").
    static void registerAffectingKeyPaths(const QMetaObject *cls, const QString &key, const QStringList &keyPaths);

    virtual QVariant valueForKey(const QString &key) const;
    virtual void setValueForKey(const QVariant &value, const QString &key);
    QVariant valueForKeyPath(const QString &keyPath) const;
    void setValueForKeyPath(const QVariant &value, const QString &keyPath);

    // Throw an unknown-key exception by default.
    virtual QVariant valueForUndefinedKey(const QString &key) const;
    virtual void setValueForUndefinedKey(const QVariant &value, const QString &key);
    // A null value for a scalar key: throws an invalid-argument exception by default.
    virtual void setNilValueForKey(const QString &key);

    // Key-value observing -----------------------------------------------------------------
    void addObserver(KeyValueObserver *observer, const QString &keyPath, unsigned options = kObserveNew | kObserveOld, void *context = nullptr);
    // The most recent matching observation; a null context matches any.
    void removeObserver(KeyValueObserver *observer, const QString &keyPath, void *context = nullptr);
    bool isObserved(const QString &key) const;

    void willChangeValueForKey(const QString &key);
    void didChangeValueForKey(const QString &key);
    // Ordered to-many keys: objects inserted at, removed from or replaced at the indexes.
    void willChangeValuesAtIndexes(KeyValueChangeKind kind, const QList<int> &indexes, const QString &key);
    void didChangeValuesAtIndexes(KeyValueChangeKind kind, const QList<int> &indexes, const QString &key);
    // Unordered to-many keys: the objects are those of the mutation (added, removed, kept, set).
    void willChangeValueForKey(const QString &key, SetMutationKind mutation, const QVariantList &objects);
    void didChangeValueForKey(const QString &key, SetMutationKind mutation, const QVariantList &objects);

    virtual bool automaticallyNotifiesObserversForKey(const QString &key) const;
    // The registered affecting key paths of the class chain by default.
    virtual QStringList keyPathsForValuesAffectingKey(const QString &key) const;

protected:
    // Every will/did-change of one of the object's own keys, by whatever route, before its
    // observers hear it. A class that reacts to its own changes overrides these instead of
    // observing itself, which costs a registration per key and object.
    virtual void ownValueWillChange(const QString &key) { Q_UNUSED(key); }
    virtual void ownValueDidChange(const QString &key) { Q_UNUSED(key); }

private:
    friend class kvo_detail::PathObservation;
    friend class KeyValueObserver;
    struct ListenerEntry;
    void addListener(const QString &key, const std::shared_ptr<ListenerEntry> &entry);
    void removeListener(const QString &key, const ListenerEntry *entry);
    void notifyWill(const QString &key, const kvo_detail::ChangeInfo &info);
    void notifyDid(const QString &key);
    void dropRegistration(const kvo_detail::PathObservation *registration);

    std::vector<std::pair<QString, std::vector<std::shared_ptr<ListenerEntry>>>> myListeners;
    std::vector<std::shared_ptr<kvo_detail::PathObservation>> myRegistrations;
    std::vector<std::pair<QString, std::shared_ptr<kvo_detail::ChangeInfo>>> myPendingChanges;
};

// An observer of key paths. Its observations end when it is destroyed.
class KeyValueObserver {
public:
    KeyValueObserver() = default;
    KeyValueObserver(const KeyValueObserver &) = delete;
    KeyValueObserver &operator=(const KeyValueObserver &) = delete;
    virtual ~KeyValueObserver();

    virtual void observeValueForKeyPath(const QString &keyPath, Object *object, const KeyValueChange &change, void *context) = 0;

private:
    friend class Object;
    friend class kvo_detail::PathObservation;
    std::vector<std::weak_ptr<kvo_detail::PathObservation>> myObservations;
};

// An observer made of a function, for code that observes one thing.
class FunctionObserver : public KeyValueObserver {
public:
    using Handler = std::function<void(const QString &keyPath, Object *object, const KeyValueChange &change)>;
    explicit FunctionObserver(Handler handler) : myHandler(std::move(handler)) {}
    void observeValueForKeyPath(const QString &keyPath, Object *object, const KeyValueChange &change, void *) override
    {
        myHandler(keyPath, object, change);
    }

private:
    Handler myHandler;
};

// The value of a key path from any value: objects answer by key, maps by entry, lists map
// each element (and take the collection operators @count, @max, @min, @sum, @avg, and
// @unionOfObjects, @distinctUnionOfObjects, @unionOfArrays and @distinctUnionOfArrays, whose
// distinct forms keep the first of equal values, objects by identity).
QVariant valueForKeyPath(const QVariant &root, const QString &keyPath);
QVariant valueForKey(const QVariant &value, const QString &key);

} // namespace tq

Q_DECLARE_METATYPE(tq::Object *)
