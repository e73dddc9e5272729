/*
 * Keeps a list of observers and calls the matching ones, in order of registration, for each posted
 * notification. Posts from other threads are passed to the main thread first, and both ways end in
 * deliver(). The list has no lock, so adding and removing belong on the main thread. Entries are
 * shared with the snapshot of a running delivery, which is how a removal takes effect at once.
 */
#include "Platform/Base/NotificationCenter.h"

#include "Platform/Base/MainThread.h"

#include <algorithm>

namespace tq {

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

ObserverId NotificationCenter::addObserver(const QString &name, QObject *object, NotificationHandler handler, QObject *owner)
{
    auto e = std::make_shared<Entry>();
    e->id = myNextId++;
    e->name = name;
    e->objectKey = object;
    e->object = object;
    e->ownerKey = owner;
    e->owner = owner;
    e->handler = std::move(handler);
    myEntries.push_back(e);
    return e->id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    // Marked before erasing, because a running delivery still holds the entry in its snapshot and
    // checks this mark.
    for (auto &e : myEntries)
        if (e->id == id)
            e->removed = true;
    std::erase_if(myEntries, [](const auto &e) { return e->removed; });
}

void NotificationCenter::removeObserver(const QObject *owner)
{
    if (!owner)
        return;
    for (auto &e : myEntries)
        if (e->ownerKey == owner)
            e->removed = true;
    std::erase_if(myEntries, [](const auto &e) { return e->removed; });
}

void NotificationCenter::removeObserver(const QObject *owner, const QString &name, const QObject *object)
{
    for (auto &e : myEntries)
        if (e->ownerKey == owner && (name.isEmpty() || e->name == name) && (!object || e->objectKey == object))
            e->removed = true;
    std::erase_if(myEntries, [](const auto &e) { return e->removed; });
}

void NotificationCenter::postNotification(const Notification &notification)
{
    if (!isMainThread()) {
        // The sender may be gone by then; it is carried as a guarded pointer.
        QPointer<QObject> object = notification.object;
        const bool hadObject = notification.object != nullptr;
        Notification copy = notification;
        performOnMainThread([this, copy, object, hadObject]() mutable {
            // A post that had no sender still goes out; one whose sender has died is dropped,
            // since its copy holds a dangling pointer.
            if (hadObject && !object)
                return;
            deliver(copy);
        });
        return;
    }
    deliver(notification);
}

void NotificationCenter::postNotificationName(const QString &name, QObject *object, const QVariantMap &userInfo)
{
    postNotification({name, object, userInfo});
}

void NotificationCenter::deliver(const Notification &n)
{
    // A snapshot: handlers may add and remove observers while this runs.
    const auto snapshot = myEntries;
    for (const auto &e : snapshot) {
        if (e->removed)
            continue;
        if (e->ownerKey && !e->owner) { // the owner died without removing itself
            e->removed = true;
            continue;
        }
        if (!e->name.isEmpty() && e->name != n.name)
            continue;
        // The address alone is not enough: a new object may reuse that of a dead sender, and the
        // cleared guard tells them apart.
        if (e->objectKey && (!e->object || e->objectKey != n.object))
            continue;
        e->handler(n);
    }
    // Sweeps out entries whose owner was found dead above.
    std::erase_if(myEntries, [](const auto &e) { return e->removed; });
}

} // namespace tq
