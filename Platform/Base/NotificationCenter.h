#pragma once
// The notification centre: observers register for a name (or any name) from an object (or any
// object) and are called with the notification on the main thread. Posting from another thread
// delivers on the main thread at a later turn. Observers may be added or removed while a
// notification is being delivered: a removed observer is not called again, an added one first
// hears the next post.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tq {

struct Notification {
    QString name;
    QObject *object = nullptr;
    QVariantMap userInfo;
};

using NotificationHandler = std::function<void(const Notification &)>;
using ObserverId = std::uint64_t;

class NotificationCenter {
public:
    static NotificationCenter &defaultCenter();

    // An empty name hears every name; a null object every sender. When `owner` is given, the
    // observation ends with the owner's life and removeObserver(owner) ends all of its observations.
    ObserverId addObserver(const QString &name, QObject *object, NotificationHandler handler, QObject *owner = nullptr);
    void removeObserver(ObserverId id);
    void removeObserver(const QObject *owner);
    // The owner's observations of that name (empty: any) from that object (null: any).
    void removeObserver(const QObject *owner, const QString &name, const QObject *object);

    void postNotification(const Notification &notification);
    void postNotificationName(const QString &name, QObject *object = nullptr, const QVariantMap &userInfo = {});

private:
    struct Entry {
        ObserverId id = 0;
        QString name;
        const QObject *objectKey = nullptr;   // identity of the sender filter
        QPointer<QObject> object;             // tells a dead sender from a reused address
        const QObject *ownerKey = nullptr;
        QPointer<QObject> owner;
        NotificationHandler handler;
        bool removed = false;
    };
    void deliver(const Notification &notification);
    std::vector<std::shared_ptr<Entry>> myEntries;
    ObserverId myNextId = 1;
};

} // namespace tq
