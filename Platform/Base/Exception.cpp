/*
 * Builds exceptions that carry an Error in their user info, throws them, and writes the log lines
 * for caught ones. The raise functions differ in the exception's name and in whether the error's
 * texts are looked up first.
 */
#include "Platform/Base/Exception.h"

#include "Platform/Base/Log.h"

namespace tq {

// The parameters are moved from, so myWhat is composed from the members, which must stay declared
// before it. Keeping the bytes in a member keeps the pointer from what() valid as long as the
// exception lives.
Exception::Exception(QString name, QString reason, QVariantMap userInfo)
    : myName(std::move(name)), myReason(std::move(reason)), myUserInfo(std::move(userInfo)),
      myWhat((myName + QStringLiteral(": ") + myReason).toUtf8())
{
}

Error Exception::error() const
{
    const QVariant v = myUserInfo.value(kErrorUserInfoKey);
    // Without the entry the variant is invalid and can't convert, which gives the null error.
    return v.canConvert<Error>() ? v.value<Error>() : Error();
}

Exception Exception::withError(const Error &error, const QString &reason)
{
    return Exception(kGenericException, reason, {{kErrorUserInfoKey, QVariant::fromValue(error)}});
}

void Exception::raiseError(const Error &error, const QString &reason) { throw withError(error, reason); }

void Exception::raiseErrorDomain(const QString &domain, int code, const QString &reason)
{
    // The domain serves as the exception's name, so handlers can tell it by name() without
    // unpacking the error.
    throw Exception(domain, reason, {{kErrorUserInfoKey, QVariant::fromValue(Error::withLookedUpUserInfo(domain, code))}});
}

void Exception::raiseOSStatus(int status, const QString &reason)
{
    raiseError(Error::withLookedUpUserInfo(kOSStatusErrorDomain, status), reason);
}

void Exception::raiseInvalidArgument(const QString &reason) { throw Exception(kInvalidArgumentException, reason); }

void logCaughtException(const QString &where, const std::exception &exception)
{
    if (const auto *x = dynamic_cast<const Exception *>(&exception))
        logMessage(QStringLiteral("%1: Caught %2: %3").arg(where, x->name(), x->reason()));
    else
        logMessage(QStringLiteral("%1: Caught %2: %3").arg(where, QStringLiteral("std::exception"), QString::fromUtf8(exception.what())));
}

void logExceptionIn(const QString &where, const std::exception &exception)
{
    const auto *x = dynamic_cast<const Exception *>(&exception);
    // Takes reason() because what() would put the name in front.
    logMessage(QStringLiteral("Exception %1 in %2").arg(x ? x->reason() : QString::fromUtf8(exception.what()), where));
}

} // namespace tq
