/*
 * Holds one content item and presents it as a selection whose keys can be read, set and observed.
 * A content change goes through changeSelection, which wraps the swap in will and did notices and
 * has the proxy move its observers to the new objects. Reads through the proxy register the key
 * for watching, so a later change on a selected object comes back as a change of the proxy. A
 * destroyed object and the two context notices all end in dropObjects, which clears the content
 * through setContent, so observers hear of a loss as of any other change.
 */
#include "Platform/Kit/ObjectController.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Kit/Binding.h"
#include "Platform/Kit/ValueTransformer.h"
#include "Platform/Store/ManagedObject.h"
#include "Platform/Store/ManagedObjectContext.h"


namespace tq {

// An object never equals a plain value: with one side holding an object, the other pointer is null
// and the comparison fails. Two plain values such as 7 and 7 fall through to QVariant equality.
bool isSameItem(const QVariant &a, const QVariant &b)
{
    Object *oa = objectFromVariant(a), *ob = objectFromVariant(b);
    if (oa || ob)
        return oa == ob;
    return a == b;
}

// Answers the first match, so a duplicate further on is not found: looking for 7 in {4, 7, 7}
// gives 1. An empty list gives -1.
qsizetype indexOfItem(const QVariantList &list, const QVariant &item)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (isSameItem(list.at(i), item))
            return i;
    return -1;
}

// The selection proxy ------------------------------------------------------------------------

struct SelectionProxy::Watch {
    SelectionProxy *proxy = nullptr;
    QStringList keys;
    std::vector<std::unique_ptr<KeyValueObserver>> observers;
    int ownSets = 0;   // the proxy itself is setting: one notice for all objects, sent by it

    // Rebuilds the observers from nothing, one for each pair of selected object and watched key:
    // two objects and three keys make six. Plain values in the selection are skipped, having
    // nothing to observe.
    void rewire()
    {
        observers.clear();
        for (const QVariant &v : proxy->myController->selectedObjects()) {
            Object *o = objectFromVariant(v);
            if (!o)
                continue;
            for (const QString &key : keys) {
                // With kObservePrior the callback runs before and after a change, and each half is
                // passed on as the matching half of the proxy's own notice.
                auto observer = std::make_unique<FunctionObserver>([this, key](const QString &, Object *, const KeyValueChange &change) {
                    if (ownSets)
                        return;
                    if (change.isPrior)
                        proxy->willChangeValueForKey(key);
                    else
                        proxy->didChangeValueForKey(key);
                });
                o->addObserver(observer.get(), key, kObservePrior);
                observers.push_back(std::move(observer));
            }
        }
    }

    void add(const QString &key)
    {
        if (keys.contains(key))
            return;
        // A key stays listed for the life of the proxy, so each later selection is watched for it
        // too. Repeated reads of the same key return above and cost no rewiring.
        keys << key;
        rewire();
    }
};

SelectionProxy::SelectionProxy(ObjectController *controller) : myController(controller), myWatch(std::make_unique<Watch>())
{
    myWatch->proxy = this;
}

SelectionProxy::~SelectionProxy() = default;

QVariant SelectionProxy::valueForKey(const QString &key) const
{
    // Comes before the empty check: a key read while nothing is selected must still be watched
    // once something is.
    myWatch->add(key);
    const QVariantList objects = myController->selectedObjects();
    if (objects.isEmpty())
        return {};
    QVariant shared;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        QVariant v;
        // An object that refuses the key counts as having an invalid value, so next to an object
        // that answers "a" the result is the multiple-values marker.
        try {
            v = tq::valueForKey(objects.at(i), key);
        } catch (const Exception &e) {
            logWarning(QStringLiteral("selection: %1").arg(e.reason()));
        }
        // The first object sets the value to match. With 3, 3, 5 the loop leaves at the third
        // object with the marker; with 3, 3, 3 it runs out and answers 3.
        if (i == 0)
            shared = v;
        else if (!(v == shared))
            return multipleValuesMarker();
    }
    return shared;
}

void SelectionProxy::setValueForKey(const QVariant &value, const QString &key)
{
    const QVariantList objects = myController->selectedObjects();
    willChangeValueForKey(key);
    // Without this count, three watched objects would each send a will and did pair inside the
    // proxy's own. It is a count, not a flag, so that a nested set that ends does not unmute the
    // outer one.
    ++myWatch->ownSets;
    for (const QVariant &v : objects) {
        if (Object *o = objectFromVariant(v)) {
            // Caught per object, so that one refusing the value does not keep the rest from
            // getting it.
            try {
                o->setValueForKey(value, key);
            } catch (const Exception &e) {
                logWarning(QStringLiteral("selection: %1").arg(e.reason()));
            }
        }
    }
    --myWatch->ownSets;
    didChangeValueForKey(key);
}

void SelectionProxy::selectionDidChange() { myWatch->rewire(); }

// The object controller ----------------------------------------------------------------------

namespace {
ObjectController *controller(Object *o) { return static_cast<ObjectController *>(o); }
const ObjectController *controller(const Object *o) { return static_cast<const ObjectController *>(o); }

// The lambda runs during static initialisation, and the bool only gives it something to
// initialise. Keys registered without a setter are read-only through this table. The getters call
// virtual methods, so a subclass's overrides answer for these keys too.
const bool registered = [] {
    const QMetaObject *cls = &ObjectController::staticMetaObject;
    auto getContent = [](const Object *o) { return controller(o)->content(); };
    auto setContent = [](Object *o, const QVariant &v) { controller(o)->setContent(v); };
    Object::registerAccessor(cls, kContentKey, getContent, setContent);
    Object::registerAccessor(cls, kContentObjectBinding, getContent, setContent);
    Object::registerAccessor(cls, kSelectedObjectsKey, [](const Object *o) { return QVariant(controller(o)->selectedObjects()); });
    Object::registerAccessor(cls, kSelectionKey, [](const Object *o) { return toVariant(controller(o)->selection()); });
    Object::registerAccessor(cls, kCanRemoveKey, [](const Object *o) { return QVariant(controller(o)->canRemove()); });
    return true;
}();
} // namespace

ObjectController::ObjectController(QObject *parent) : Object(parent), mySelection(std::make_unique<SelectionProxy>(this)) {}

// Connections and notice observers capture this, so they are cut before any member goes.
ObjectController::~ObjectController()
{
    for (const QMetaObject::Connection &c : myLifetimes)
        disconnect(c);
    for (ObserverId id : myNotices)
        NotificationCenter::defaultCenter().removeObserver(id);
    // The proxy's watch ends before the content it watches could be asked anything.
    mySelection.reset();
}

void ObjectController::setContent(const QVariant &content)
{
    // Both names of the content are announced, since an observer may be registered under either.
    // Nil content leaves an empty watch list, which drops the connections to the former object.
    changeSelection([&] { myContent = content; }, {kContentKey, kContentObjectBinding});
    watchLifetimes(isNilValue(content) ? QVariantList() : QVariantList{content});
}

void ObjectController::watchLifetimes(const QVariantList &held)
{
    for (const QMetaObject::Connection &c : myLifetimes)
        disconnect(c);
    myLifetimes.clear();
    for (const QVariant &v : held) {
        Object *o = objectFromVariant(v);
        if (!o)
            continue;
        // The item itself is handed on: a dying object no longer casts to what it was, but
        // the same QVariant still compares equal.
        myLifetimes.push_back(connect(o, &QObject::destroyed, this, [this, v] { dropObjects({v}); }));
    }
}

// Nil content is an empty selection, not a selection of one nil; canRemove and the proxy's nil
// answer rest on this.
QVariantList ObjectController::selectedObjects() const
{
    return isNilValue(myContent) ? QVariantList() : QVariantList{myContent};
}

// The will notices go out while the old state can still be read, and the did notices follow in
// reverse order so that the pairs nest: content opens first and closes last.
void ObjectController::changeSelection(const std::function<void()> &change, const QStringList &alsoKeys)
{
    const QStringList keys = alsoKeys + QStringList{kSelectedObjectsKey, kSelectionKey, kCanRemoveKey};
    for (const QString &key : keys)
        willChangeValueForKey(key);
    change();
    // Rewired before the did notices, so that an observer reacting to them finds the proxy already
    // watching the new objects. The pointer is null once the destructor has reset it.
    if (mySelection)
        mySelection->selectionDidChange();
    for (auto it = keys.crbegin(); it != keys.crend(); ++it)
        didChangeValueForKey(*it);
}

void ObjectController::setManagedObjectContext(ManagedObjectContext *context)
{
    // Notices of the former context go first, or its deletions would still reach this controller.
    // Passing null just stops the listening.
    for (ObserverId id : myNotices)
        NotificationCenter::defaultCenter().removeObserver(id);
    myNotices.clear();
    myContext = context;
    if (!context)
        return;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    myNotices.push_back(center.addObserver(kObjectsDidChangeNotification, context, [this](const Notification &n) {
        const QVariantList deleted = n.userInfo.value(kDeletedObjectsKey).toList();
        if (!deleted.isEmpty())
            dropObjects(deleted);
    }, this));
    myNotices.push_back(center.addObserver(kContextWillResetNotification, context, [this](const Notification &) {
        // Every object of the context goes; keep only objects of other contexts and plain values.
        QVariantList gone;
        // A list as content is checked item by item, anything else as a list of one. Plain values
        // give a null cast and stay.
        const QVariantList held = myContent.metaType().id() == QMetaType::QVariantList ? myContent.toList() : QVariantList{myContent};
        for (const QVariant &v : held)
            if (auto *m = qobject_cast<ManagedObject *>(objectFromVariant(v)); m && m->managedObjectContext() == myContext)
                gone << v;
        if (!gone.isEmpty())
            dropObjects(gone);
    }, this));
}

ManagedObjectContext *ObjectController::managedObjectContext() const { return myContext; }

// The content is kept or cleared as a whole here: if it is not itself among the gone items,
// nothing changes and no notice is sent.
void ObjectController::dropObjects(const QVariantList &gone)
{
    if (indexOfItem(gone, myContent) >= 0)
        setContent({});
}

} // namespace tq
