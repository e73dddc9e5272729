/*
 * Checks which observers hear a notification, in what order, on which thread and with what
 * payload. Callbacks append to a list or counter owned by the test, which is then compared with
 * the expected result. A post made on the main thread has reached its observers when the call
 * returns. One made by a worker, or enqueued, needs the main run loop to turn, so those tests
 * drive it until a condition holds or five seconds pass.
 */
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/NotificationQueue.h"
#include "Platform/Base/RunLoop.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace tq;

TEST(NotificationCenter, FiltersOnNameAndSenderAndRemovalDuringAPostHolds)
{
    NotificationCenter center;
    QObject a, b, owner;
    QStringList heard;
    center.addObserver("Changed", &a, [&](const Notification &n) { heard << "a:" + n.name; });
    center.addObserver("", nullptr, [&](const Notification &n) { heard << "any:" + n.name + ":" + n.userInfo.value("key").toString(); });
    // Declared ahead of the callback that captures it by reference; the real id is stored after
    // that callback is registered but before the first post reads it.
    ObserverId second = 0;
    center.addObserver("Changed", nullptr, [&](const Notification &) {
        heard << "first";
        center.removeObserver(second); // removed while the post runs: not called
        center.addObserver("Changed", nullptr, [&](const Notification &) { heard << "late"; }, &owner);
    }, &owner);
    second = center.addObserver("Changed", nullptr, [&](const Notification &) { heard << "second"; }, &owner);

    center.postNotificationName("Changed", &b, {{"key", "x"}});
    // "a:" is missing because the sender is b, and "late" because an observer added during a post
    // does not take part in that post.
    EXPECT_EQ(heard, QStringList({"any:Changed:x", "first"}));
    heard.clear();
    center.removeObserver(&owner); // every observation of the owner, the late one included
    center.postNotificationName("Changed", &a);
    EXPECT_EQ(heard, QStringList({"a:Changed", "any:Changed:"}));
}

TEST(NotificationCenter, AnObserverEndsWithItsOwnerAndBackgroundPostsArriveOnTheMainThread)
{
    NotificationCenter center;
    int calls = 0;
    {
        QObject owner;
        center.addObserver("N", nullptr, [&](const Notification &) { ++calls; }, &owner);
    }
    center.postNotificationName("N");
    EXPECT_EQ(calls, 0);

    QThread *mainThread = QThread::currentThread();
    QThread *seenOn = nullptr;
    center.addObserver("Done", nullptr, [&](const Notification &) { seenOn = QThread::currentThread(); });
    QThread *worker = QThread::create([&] { center.postNotificationName("Done"); });
    worker->start();
    // Blocks the main thread without running its loop, so the worker's post is complete but cannot
    // have been delivered when seenOn is checked.
    worker->wait();
    delete worker;
    EXPECT_EQ(seenOn, nullptr); // not delivered on the poster's thread, nor yet
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return seenOn != nullptr; }, 5));
    EXPECT_EQ(seenOn, mainThread);
}

TEST(NotificationQueue, PostsAtTheNextTurnCoalescedOnNameAndSender)
{
    NotificationCenter center;
    NotificationQueue queue(center);
    QObject s1, s2;
    QStringList heard;
    center.addObserver("", nullptr, [&](const Notification &n) {
        // Senders are told apart by address: "@1" is s1, "@2" is s2, and "@-" covers null as well
        // as an object that is neither.
        heard << n.name + (n.object == &s1 ? "@1" : n.object == &s2 ? "@2" : "@-") + n.userInfo.value("v").toString();
    });
    queue.enqueueNotification({"Filters", &s1, {{"v", "first"}}});
    queue.enqueueNotification({"Filters", &s1, {{"v", "second"}}}); // coalesced away
    queue.enqueueNotification({"Filters", &s2, {}});
    queue.enqueueNotification({"Other", &s1, {}}, kNotificationCoalescingOnSender); // same sender waits already
    // Enters the queue because the "Other" before it was coalesced into the waiting "Filters" of
    // s1, so no notification of this name is pending yet. Three of the five enqueued remain.
    queue.enqueueNotification({"Other", &s1, {}}, kNotificationCoalescingOnName);
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return queue.pendingCount() == 0; }, 5));
    EXPECT_EQ(heard, QStringList({"Filters@1first", "Filters@2", "Other@1"}));

    heard.clear();
    {
        auto gone = std::make_unique<QObject>();
        queue.enqueueNotification({"Filters", gone.get(), {}});
    }
    queue.enqueueNotification({"Later", nullptr, {}});
    queue.dequeueNotificationsMatching({"Later", nullptr, {}}, kNotificationCoalescingOnName);
    RunLoop::main().runUntil([&] { return queue.pendingCount() == 0; }, 5);
    EXPECT_TRUE(heard.isEmpty()); // a dead sender's notification is dropped, a dequeued one too

    // A new sender at a dead one's address is not coalesced into the dead one's notification.
    heard.clear();
    // Reusing one block of storage guarantees that both objects have the same address, which two
    // heap allocations would not. Placement new also means that each destructor has to be called
    // by hand.
    alignas(QObject) unsigned char slot[sizeof(QObject)];
    auto *dead = new (slot) QObject;
    queue.enqueueNotification({"Filters", dead, {}});
    dead->~QObject();
    auto *reborn = new (slot) QObject;
    queue.enqueueNotification({"Filters", reborn, {}});
    RunLoop::main().runUntil([&] { return queue.pendingCount() == 0; }, 5);
    // One entry, not two: the dead sender's notification is dropped and the new sender's is
    // delivered. It reads "@-" because reborn is neither s1 nor s2.
    EXPECT_EQ(heard, QStringList({"Filters@-"}));
    reborn->~QObject();
}
