/*
 * Tells whether the caller is on the application's thread and passes calls to that thread through
 * its event loop.
 */
#include "Platform/Base/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tq {

bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void performOnMainThread(std::function<void()> call, bool wait)
{
    QCoreApplication *app = QCoreApplication::instance();
    // A blocking queued call from the main thread to itself would deadlock.
    if (!app || (wait && isMainThread())) {
        call();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(call), wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

} // namespace tq
