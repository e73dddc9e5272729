#pragma once
// The application's background work, on shared operation queues: one queue per kind of work,
// each with a cap on how many of its operations run at once, so that previews of many clips
// (film strips, sound envelopes, posters, library thumbnails, imports, frame-tool starts) never
// start a thread each. Work is an Operation (priorities, cancellation; see OperationQueue.h).
//
// Results go back to the main thread by a queued call to a guarded object: the call is made
// only if the object still exists when the main thread gets to it, so a window or a page that
// closed meanwhile is never called.
#include "Platform/Base/OperationQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace tq {

enum class BackgroundWorkKind { FilmStrips, Envelopes, Posters, Thumbnails, Imports, FrameTools };

namespace background {

// The kind's queue, made on first use with its cap; it lives to the end of the process.
OperationQueue &queue(BackgroundWorkKind kind);
// How many operations of the kind run at once.
int concurrentOperationLimit(BackgroundWorkKind kind);

inline OperationRef add(BackgroundWorkKind kind, std::function<void(Operation &)> work,
                        OperationQueuePriority priority = OperationQueuePriority::Normal)
{
    return queue(kind).addOperation(std::move(work), priority);
}

// Queues `call` to the main thread; it runs there only while the guarded object still exists.
// The guard is made where the work is queued (on the object's own thread), never later.
template <typename T, typename Call>
void deliver(const QPointer<T> &guarded, Call call)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, [guarded, call = std::move(call)]() mutable {
        if (guarded)
            call();
    }, Qt::QueuedConnection);
}

// The same for an object held by shared pointers: `call` gets the object, if it is still held.
template <typename T, typename Call>
void deliver(const std::weak_ptr<T> &guard, Call call)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, [guard, call = std::move(call)]() mutable {
        if (const std::shared_ptr<T> object = guard.lock())
            call(*object);
    }, Qt::QueuedConnection);
}

} // namespace background

} // namespace tq
