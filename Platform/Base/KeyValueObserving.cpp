// Observation of key paths: each registration keeps one listener per key along its path and
// re-wires the tail whenever an object along the way is replaced; keys declared as affecting
// an observed key are observed too and reported as changes of that key.
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/Object.h"

#include <algorithm>

namespace tq {

namespace kvo_detail {

// Details of one change, recorded by notifyWill and picked up again by notifyDid, so that both
// notices describe the same mutation.
struct ChangeInfo {
    KeyValueChangeKind kind = KeyValueChangeKind::Setting;
    QList<int> indexes;
    // Set mutations: the objects that actually leave and join the collection.
    QVariantList removedObjects;
    QVariantList insertedObjects;
    bool isSetMutation = false;
};

} // namespace kvo_detail

// One listener on one key: the level of the registration's path it serves. Shared with the
// snapshots taken while listeners are told, so that one removed meanwhile is skipped, not freed.
struct Object::ListenerEntry {
    // Cleared before the entry leaves its object's list; a snapshot still holding the entry then
    // skips it and does not touch the observation pointer.
    bool alive = true;
    kvo_detail::PathObservation *observation = nullptr;
    int level = 0;
};

namespace kvo_detail {

namespace {
// Dependencies that affect dependencies are followed this deep; deeper means a cycle.
constexpr int kMaxDependencyDepth = 8;

// A path that cannot be read counts as an empty value, so an Exception from a getter does not
// break off the notification halfway.
QVariant safeValue(Object *object, const QString &keyPath)
{
    try {
        return object->valueForKeyPath(keyPath);
    } catch (const Exception &) {
        return {};
    }
}

QVariant safeKeyValue(Object *object, const QString &key)
{
    try {
        return object->valueForKey(key);
    } catch (const Exception &) {
        return {};
    }
}

// Positions outside the list are dropped, so the result can be shorter than indexes: [a, b, c]
// with 0, 2 and 7 gives [a, c].
QVariantList valuesAtIndexes(const QVariant &collection, const QList<int> &indexes)
{
    const QVariantList list = collection.toList();
    QVariantList out;
    for (int i : indexes)
        if (i >= 0 && i < list.size())
            out << list.at(i);
    return out;
}
} // namespace

// Watches one key path from a root object, with one link per level and nested observations for
// affecting keys. Instances must be owned by a shared_ptr, because the callbacks take shared and
// weak references to themselves. That is also why wiring happens in start() and not in the
// constructor, where no such reference exists yet.
class PathObservation : public std::enable_shared_from_this<PathObservation> {
public:
    using Sink = std::function<void(bool did, const ChangeInfo &info, bool lastLevel)>;

    // A plain key (most registrations) keeps no list of components.
    PathObservation(Object *root, const QString &keyPath, int depth) : myRoot(root), myKeyPath(keyPath),
        myComponents(keyPath.contains(QLatin1Char('.')) ? keyPath.split(QLatin1Char('.')) : QStringList()), myDepth(depth) {}
    ~PathObservation() { detachFrom(0); }

    void setSink(Sink sink) { mySink = std::move(sink); }
    void start() { attachFrom(0, myRoot); }
    void stop()
    {
        // Set first, so that a notice already under way is ignored from here on. Stopping twice is
        // harmless, since the second call finds no links.
        myCancelled = true;
        detachFrom(0);
    }

    // Public registrations.
    KeyValueObserver *observer = nullptr;
    void *context = nullptr;
    unsigned options = 0;
    QString keyPath() const { return myKeyPath; }
    Object *root() const { return myRoot; }
    bool cancelled() const { return myCancelled; }
    std::vector<QVariant> oldValues; // one per will-change not yet matched by its did-change

    // Told by a listener of level `level` (entries of stopped observations are never told).
    void onChange(int level, bool did, const ChangeInfo &info)
    {
        if (myCancelled)
            return;
        // The sink may lead to removeObserver, which drops the owning reference; this one keeps
        // the object alive until the call returns.
        const auto keep = shared_from_this();
        // After an object along the path is replaced, the deeper links still sit on the old one.
        // For "a.b.c" a change of a re-wires b and c before the sink runs. The will-notice leaves
        // the links alone, as the old objects are still in place.
        if (did && level + 1 < componentCount() && size_t(level) < myLinks.size()) {
            Object *o = myLinks[size_t(level)].object;
            attachFrom(level + 1, o ? objectFromVariant(safeKeyValue(o, component(level))) : nullptr);
        }
        const bool last = level + 1 == componentCount();
        // Indexes and kinds of a change higher up do not describe the value at the end of the
        // path, so such a change is passed on as a plain setting.
        if (mySink)
            mySink(did, last ? info : ChangeInfo{}, last);
    }

private:
    struct Link {
        // Becomes null when the object is destroyed, which tells detachFrom that there is no
        // listener list left to clean.
        QPointer<Object> object;
        QString key;
        std::shared_ptr<Object::ListenerEntry> entry;
        std::vector<std::shared_ptr<PathObservation>> dependencies;
    };

    void detachFrom(size_t level)
    {
        // Works from the deepest link up to and including the given level; level 0 removes
        // everything.
        while (myLinks.size() > level) {
            Link &l = myLinks.back();
            l.entry->alive = false;
            if (l.object)
                l.object->removeListener(l.key, l.entry.get());
            for (auto &d : l.dependencies)
                d->stop();
            myLinks.pop_back();
        }
    }

    int componentCount() const { return myComponents.isEmpty() ? 1 : int(myComponents.size()); }
    const QString &component(int i) const { return myComponents.isEmpty() ? myKeyPath : myComponents.at(i); }

    // Wires the path from the given level down, starting at object. A null object ends the walk,
    // leaving fewer links than components until a change higher up attaches the rest.
    void attachFrom(int level, Object *object)
    {
        detachFrom(size_t(level));
        // Weak, because this observation owns its dependencies and they own the sinks; a strong
        // capture would form a cycle that is never freed.
        const std::weak_ptr<PathObservation> self = weak_from_this();
        for (int i = level; i < componentCount() && object; ++i) {
            const QString &key = component(i);
            // For "items.@count" only items gets a link. As it is not the last component, its
            // changes arrive as plain settings of the whole path.
            if (key.startsWith(QLatin1Char('@')))
                break; // collection operators are computed from the collection observed before them
            Link link;
            link.object = object;
            link.key = key;
            link.entry = std::make_shared<Object::ListenerEntry>();
            // A raw pointer is enough: detachFrom, which the destructor runs too, clears the
            // entry's alive flag before this object goes away.
            link.entry->observation = this;
            link.entry->level = i;
            object->addListener(key, link.entry);
            const QStringList affecting = object->keyPathsForValuesAffectingKey(key);
            // A registration starts at depth 0 and each nested dependency adds one. At depth 8 the
            // key itself is still observed, but its affecting keys are not, which ends a cycle
            // such as two keys that affect each other.
            if (!affecting.isEmpty() && myDepth >= kMaxDependencyDepth) {
                logWarning(QStringLiteral("key %1 of %2 depends on itself").arg(key, QString::fromLatin1(object->metaObject()->className())));
            } else {
                for (const QString &path : affecting) {
                    // The affecting path is relative to the object at this level, not to the root
                    // of the whole registration.
                    auto dep = std::make_shared<PathObservation>(object, path, myDepth + 1);
                    // A change of the affecting key is reported as a change of level i, with blank
                    // details since its indexes belong to another value. If level i lies mid-path,
                    // the did-notice re-wires the tail too.
                    dep->setSink([self, i](bool did, const ChangeInfo &, bool) {
                        if (auto s = self.lock())
                            s->onChange(i, did, ChangeInfo{});
                    });
                    dep->start();
                    link.dependencies.push_back(std::move(dep));
                }
            }
            myLinks.push_back(std::move(link));
            // The value under the last key is not read here; nothing is attached below it.
            object = i + 1 < componentCount() ? objectFromVariant(safeKeyValue(object, key)) : nullptr;
        }
    }

    Object *myRoot;
    QString myKeyPath;
    QStringList myComponents; // empty for a plain key
    int myDepth;
    Sink mySink;
    // The position in the vector is the level: attachFrom cuts back to its starting level and then
    // appends in order.
    std::vector<Link> myLinks;
    bool myCancelled = false;
};

} // namespace kvo_detail

using kvo_detail::ChangeInfo;
using kvo_detail::PathObservation;

// Listeners on keys of this object -----------------------------------------------------------

void Object::addListener(const QString &key, const std::shared_ptr<ListenerEntry> &entry)
{
    for (auto &[k, list] : myListeners)
        if (k == key) {
            list.push_back(entry);
            return;
        }
    myListeners.emplace_back(key, std::vector<std::shared_ptr<ListenerEntry>>{entry});
}

void Object::removeListener(const QString &key, const ListenerEntry *entry)
{
    for (auto it = myListeners.begin(); it != myListeners.end(); ++it) {
        if (it->first != key)
            continue;
        std::erase_if(it->second, [entry](const auto &e) { return e.get() == entry; });
        // A key with no listeners loses its slot, and isObserved relies on that: the presence of a
        // key means someone listens. The erase invalidates the iterator, so the function returns
        // right after.
        if (it->second.empty())
            myListeners.erase(it);
        return;
    }
}

bool Object::isObserved(const QString &key) const
{
    for (const auto &l : myListeners)
        if (l.first == key)
            return true;
    return false;
}

void Object::notifyWill(const QString &key, const ChangeInfo &info)
{
    // Recorded even when nobody listens, so that the matching did-call finds its own entry and not
    // that of an enclosing change.
    myPendingChanges.emplace_back(key, std::make_shared<ChangeInfo>(info));
    ownValueWillChange(key);
    // Looked up after the object's own hook has run, so listeners added or removed by the hook are
    // taken into account.
    const auto it = std::find_if(myListeners.begin(), myListeners.end(), [&](const auto &l) { return l.first == key; });
    if (it == myListeners.end())
        return;
    const auto snapshot = it->second; // listeners may come and go while they are told
    for (const auto &e : snapshot)
        if (e->alive)
            e->observation->onChange(e->level, false, info);
}

void Object::notifyDid(const QString &key)
{
    ChangeInfo info;
    // Searches from the newest entry, so nested changes of one key pair up inside out, while
    // changes of different keys may interleave freely. A did-call without a will-call goes out as
    // a plain setting.
    for (auto it = myPendingChanges.rbegin(); it != myPendingChanges.rend(); ++it) {
        if (it->first == key) {
            info = *it->second;
            // A reverse iterator's base() points one past its element, so the next one's base() is
            // the element itself. The erase invalidates the iterators, hence the break.
            myPendingChanges.erase(std::next(it).base());
            break;
        }
    }
    ownValueDidChange(key);
    const auto it = std::find_if(myListeners.begin(), myListeners.end(), [&](const auto &l) { return l.first == key; });
    if (it == myListeners.end())
        return;
    const auto snapshot = it->second;
    for (const auto &e : snapshot)
        if (e->alive)
            e->observation->onChange(e->level, true, info);
}

void Object::willChangeValueForKey(const QString &key) { notifyWill(key, ChangeInfo{}); }
void Object::didChangeValueForKey(const QString &key) { notifyDid(key); }

// Kind and indexes given here are the ones delivered afterwards too; the did-counterpart ignores
// its own and uses the recorded ones.
void Object::willChangeValuesAtIndexes(KeyValueChangeKind kind, const QList<int> &indexes, const QString &key)
{
    ChangeInfo info;
    info.kind = kind;
    info.indexes = indexes;
    notifyWill(key, info);
}

void Object::didChangeValuesAtIndexes(KeyValueChangeKind, const QList<int> &, const QString &key) { notifyDid(key); }

// Must be called before the collection changes, because the objects really leaving or joining are
// worked out against its current content. With a and b present, Set to b and c records a as
// removed and c as inserted. Union and Minus count an object listed twice once.
void Object::willChangeValueForKey(const QString &key, SetMutationKind mutation, const QVariantList &objects)
{
    ChangeInfo info;
    info.isSetMutation = true;
    // Reading the collection may be costly, so it is skipped when there is no listener to tell.
    const QVariantList current = isObserved(key) ? kvo_detail::safeKeyValue(this, key).toList() : QVariantList();
    switch (mutation) {
    case SetMutationKind::Union:
        info.kind = KeyValueChangeKind::Insertion;
        for (const QVariant &o : objects)
            if (!current.contains(o) && !info.insertedObjects.contains(o))
                info.insertedObjects << o;
        break;
    case SetMutationKind::Minus:
        info.kind = KeyValueChangeKind::Removal;
        for (const QVariant &o : objects)
            if (current.contains(o) && !info.removedObjects.contains(o))
                info.removedObjects << o;
        break;
    case SetMutationKind::Intersect:
        info.kind = KeyValueChangeKind::Removal;
        for (const QVariant &o : current)
            if (!objects.contains(o))
                info.removedObjects << o;
        break;
    case SetMutationKind::Set:
        info.kind = KeyValueChangeKind::Replacement;
        for (const QVariant &o : current)
            if (!objects.contains(o))
                info.removedObjects << o;
        for (const QVariant &o : objects)
            if (!current.contains(o) && !info.insertedObjects.contains(o))
                info.insertedObjects << o;
        break;
    }
    notifyWill(key, info);
}

void Object::didChangeValueForKey(const QString &key, SetMutationKind, const QVariantList &) { notifyDid(key); }

// Registrations ------------------------------------------------------------------------------

namespace {
// Turns a raw notice into what the observer asked for. The will-notice saves the old value and may
// send a prior notice; the did-notice takes the saved value back and sends the main one.
void deliver(PathObservation &r, bool did, const ChangeInfo &info, bool last)
{
    if (r.cancelled() || !r.observer)
        return;
    Object *root = r.root();
    KeyValueChange change;
    change.kind = last ? info.kind : KeyValueChangeKind::Setting;
    change.indexes = last ? info.indexes : QList<int>();
    if (!did) {
        // The old value only for an observer that asked for it (a row's headers hear every zoom
        // step's bounds of every row, and read none).
        const QVariant old = r.options & kObserveOld ? kvo_detail::safeValue(root, r.keyPath()) : QVariant();
        // Pushed even when empty, so that each did-notice can pop exactly one entry and nested
        // changes get their own old values.
        r.oldValues.push_back(old);
        if (!(r.options & kObservePrior))
            return;
        change.isPrior = true;
        if (r.options & kObserveOld)
            change.oldValue = change.kind == KeyValueChangeKind::Setting ? old : QVariant(info.isSetMutation ? info.removedObjects : kvo_detail::valuesAtIndexes(old, info.indexes));
        r.observer->observeValueForKeyPath(r.keyPath(), root, change, r.context);
        return;
    }
    QVariant old;
    // Empty when the registration was added between the will-call and the did-call; the old value
    // then stays blank.
    if (!r.oldValues.empty()) {
        old = r.oldValues.back();
        r.oldValues.pop_back();
    }
    const bool wantsNew = r.options & kObserveNew, wantsOld = r.options & kObserveOld;
    if (change.kind == KeyValueChangeKind::Setting) {
        if (wantsOld)
            change.oldValue = old;
        // Read only now, after the change and after the path's tail was re-wired.
        if (wantsNew)
            change.newValue = kvo_detail::safeValue(root, r.keyPath());
    } else if (info.isSetMutation) {
        if (wantsOld && change.kind != KeyValueChangeKind::Insertion)
            change.oldValue = info.removedObjects;
        if (wantsNew && change.kind != KeyValueChangeKind::Removal)
            change.newValue = info.insertedObjects;
    } else {
        // Old objects are picked from the list saved before the change, new ones from the list as
        // it is now. Inserting x at 1 into [a, b] gives index 1 in [a, x, b], so the new value is
        // [x]. A replacement reports both.
        if (wantsOld && change.kind != KeyValueChangeKind::Insertion)
            change.oldValue = kvo_detail::valuesAtIndexes(old, info.indexes);
        if (wantsNew && change.kind != KeyValueChangeKind::Removal)
            change.newValue = kvo_detail::valuesAtIndexes(kvo_detail::safeValue(root, r.keyPath()), info.indexes);
    }
    r.observer->observeValueForKeyPath(r.keyPath(), root, change, r.context);
}
} // namespace

void Object::addObserver(KeyValueObserver *observer, const QString &keyPath, unsigned options, void *context)
{
    if (!observer || keyPath.isEmpty())
        Exception::raiseInvalidArgument(QStringLiteral("addObserver: needs an observer and a key path"));
    auto r = std::make_shared<PathObservation>(this, keyPath, 0);
    r->observer = observer;
    r->context = context;
    r->options = options;
    PathObservation *raw = r.get();
    // A raw pointer, since the observation owns this sink and a shared one would keep it alive
    // forever.
    r->setSink([raw](bool did, const ChangeInfo &info, bool last) { deliver(*raw, did, info, last); });
    r->start();
    myRegistrations.push_back(r);
    // Registrations that have ended leave expired entries behind; clearing them here keeps a
    // long-lived observer's list from growing.
    std::erase_if(observer->myObservations, [](const auto &w) { return w.expired(); });
    observer->myObservations.push_back(r);
    if (options & kObserveInitial) {
        // Sent directly and not through deliver: it has no will-notice and no old value, and its
        // kind is Setting.
        KeyValueChange change;
        if (options & kObserveNew)
            change.newValue = kvo_detail::safeValue(this, keyPath);
        observer->observeValueForKeyPath(keyPath, this, change, context);
    }
}

// Removes one registration per call, the newest that matches; a null context matches any. Without
// a match nothing happens.
void Object::removeObserver(KeyValueObserver *observer, const QString &keyPath, void *context)
{
    for (auto it = myRegistrations.rbegin(); it != myRegistrations.rend(); ++it) {
        PathObservation &r = **it;
        if (r.observer == observer && r.keyPath() == keyPath && (!context || r.context == context) && !r.cancelled()) {
            // Stopped before it is dropped, because a notice in progress may hold another
            // reference and must find it cancelled.
            r.stop();
            myRegistrations.erase(std::next(it).base());
            return;
        }
    }
}

void Object::dropRegistration(const PathObservation *registration)
{
    std::erase_if(myRegistrations, [registration](const auto &r) { return r.get() == registration; });
}

Object::Object(QObject *parent) : QObject(parent) {}

Object::~Object()
{
    // Stopping comes first, while this object's listener lists still exist for the links to be
    // removed from.
    for (auto &r : myRegistrations)
        r->stop();
    // Entries still listed belong to observations that start at other objects and pass through
    // this one. Those live on, so their entries are only marked dead.
    for (auto &[key, list] : myListeners)
        for (auto &e : list)
            e->alive = false;
    // Registrations are freed here; their observers hold them only weakly.
    myRegistrations.clear();
}

KeyValueObserver::~KeyValueObserver()
{
    for (auto &weak : myObservations) {
        // Fails for registrations already freed with their root. The others are stopped before
        // they are dropped, so no later change calls an observer that is gone.
        if (auto r = weak.lock()) {
            r->stop();
            if (Object *root = r->root())
                root->dropRegistration(r.get());
        }
    }
}

} // namespace tq
