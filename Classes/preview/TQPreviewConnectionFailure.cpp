/*
 * Passes a connection failure to the application object's thread as a notification.
 */
#include "Classes/preview/TQPreviewConnectionFailure.h"

#include "Platform/Base/NotificationCenter.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tq {

void announcePreviewConnectionFailure(const Error &error, std::atomic<bool> &told)
{
    QCoreApplication *application = QCoreApplication::instance();
    // The application is tested first, so a call without one leaves `told` unset; the exchange
    // lets one of several racing threads through.
    if (!application || told.exchange(true))
        return;
    QMetaObject::invokeMethod(application, [error] {
        NotificationCenter::defaultCenter().postNotificationName(kPreviewConnectionFailedNotification, nullptr,
                                                                 {{kPreviewConnectionErrorKey, QVariant::fromValue(error)}});
    }, Qt::QueuedConnection);
}

} // namespace tq
