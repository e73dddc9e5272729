#pragma once
// The notification queue: notifications posted as soon as possible (at the next turn of the
// main run loop, in the given modes), with a notification of the same name and/or sender that
// is already waiting taking the place of the new one.
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"

#include <QObject>
#include <list>

namespace tq {

enum NotificationCoalescing : unsigned {
    kNotificationNoCoalescing = 0,
    kNotificationCoalescingOnName = 1,
    kNotificationCoalescingOnSender = 2,
};

class NotificationQueue : public QObject {
    Q_OBJECT
public:
    explicit NotificationQueue(NotificationCenter &center = NotificationCenter::defaultCenter());
    ~NotificationQueue() override;
    static NotificationQueue &defaultQueue();

    // Posting as soon as possible; a waiting notification that matches on the coalescing mask
    // keeps its place and the new one is dropped.
    void enqueueNotification(const Notification &notification, unsigned coalesceMask = kNotificationCoalescingOnName | kNotificationCoalescingOnSender,
                             RunLoopModes modes = RunLoopMode::Default);
    // Drops waiting notifications that match on the mask.
    void dequeueNotificationsMatching(const Notification &notification, unsigned coalesceMask);
    int pendingCount() const { return int(myPending.size()); }

private:
    struct Pending {
        Notification notification;
        QPointer<QObject> sender;
        std::uint64_t seq = 0;
        PerformId perform = 0;
    };
    static bool matches(const Notification &a, const Notification &b, unsigned mask);
    void post(std::uint64_t seq);

    NotificationCenter &myCenter;
    std::list<Pending> myPending;
    std::uint64_t myNextSeq = 1;
};

} // namespace tq
