#include "Platform/Base/Exception.h"

namespace tq {

Exception::Exception(QString name, QString reason, QVariantMap userInfo)
    : myName(std::move(name)), myReason(std::move(reason)), myUserInfo(std::move(userInfo)),
      myWhat((myName + QStringLiteral(": ") + myReason).toUtf8())
{
}

Error Exception::error() const
{
    const QVariant v = myUserInfo.value(kErrorUserInfoKey);
    return v.canConvert<Error>() ? v.value<Error>() : Error();
}

Exception Exception::withError(const Error &error, const QString &reason)
{
    return Exception(kGenericException, reason, {{kErrorUserInfoKey, QVariant::fromValue(error)}});
}

void Exception::raiseError(const Error &error, const QString &reason) { throw withError(error, reason); }

void Exception::raiseErrorDomain(const QString &domain, int code, const QString &reason)
{
    throw Exception(domain, reason, {{kErrorUserInfoKey, QVariant::fromValue(Error::withLookedUpUserInfo(domain, code))}});
}

void Exception::raiseOSStatus(int status, const QString &reason)
{
    raiseError(Error::withLookedUpUserInfo(kOSStatusErrorDomain, status), reason);
}

void Exception::raiseInvalidArgument(const QString &reason) { throw Exception(kInvalidArgumentException, reason); }

} // namespace tq
