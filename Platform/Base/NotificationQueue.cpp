#include "Platform/Base/NotificationQueue.h"

namespace tq {

NotificationQueue::NotificationQueue(NotificationCenter &center) : myCenter(center) {}

NotificationQueue::~NotificationQueue() { RunLoop::main().cancelPreviousPerformRequests(this); }

NotificationQueue &NotificationQueue::defaultQueue()
{
    static NotificationQueue *queue = new NotificationQueue; // lives as long as the process
    return *queue;
}

bool NotificationQueue::matches(const Notification &a, const Notification &b, unsigned mask)
{
    if (mask == kNotificationNoCoalescing)
        return false;
    if ((mask & kNotificationCoalescingOnName) && a.name != b.name)
        return false;
    if ((mask & kNotificationCoalescingOnSender) && a.object != b.object)
        return false;
    return true;
}

void NotificationQueue::enqueueNotification(const Notification &notification, unsigned coalesceMask, RunLoopModes modes)
{
    for (const Pending &p : myPending) {
        // A waiting notification whose sender died never stands in for a new one: the new
        // sender may have been given the dead one's address.
        if (p.notification.object && !p.sender)
            continue;
        if (matches(p.notification, notification, coalesceMask))
            return;
    }
    const std::uint64_t seq = myNextSeq++;
    Pending p{notification, notification.object, seq, 0};
    p.perform = RunLoop::main().performAfterDelay(this, 0, [this, seq] { post(seq); }, modes);
    myPending.push_back(std::move(p));
}

void NotificationQueue::dequeueNotificationsMatching(const Notification &notification, unsigned coalesceMask)
{
    for (auto it = myPending.begin(); it != myPending.end();) {
        if (matches(it->notification, notification, coalesceMask)) {
            RunLoop::main().cancelPerform(it->perform);
            it = myPending.erase(it);
        } else {
            ++it;
        }
    }
}

void NotificationQueue::post(std::uint64_t seq)
{
    for (auto it = myPending.begin(); it != myPending.end(); ++it) {
        if (it->seq != seq)
            continue;
        const Pending p = *it;
        myPending.erase(it);
        // A sender that died while the notification waited takes it along.
        if (p.notification.object && !p.sender)
            return;
        myCenter.postNotification(p.notification);
        return;
    }
}

} // namespace tq
