#pragma once
// The program's exceptions: a name, a reason and a user info dictionary. Exceptions that stand
// for an error carry it under "NSError", so that whoever catches one can present the error.
#include "Platform/Base/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <exception>

namespace tq {

inline const QString kGenericException = QStringLiteral("NSGenericException");
inline const QString kInvalidArgumentException = QStringLiteral("NSInvalidArgumentException");
inline const QString kInternalInconsistencyException = QStringLiteral("NSInternalInconsistencyException");
inline const QString kRangeException = QStringLiteral("NSRangeException");
inline const QString kUnknownKeyException = QStringLiteral("NSUnknownKeyException");
inline const QString kErrorUserInfoKey = QStringLiteral("NSError");

class Exception : public std::exception {
public:
    Exception(QString name, QString reason, QVariantMap userInfo = {});

    QString name() const { return myName; }
    QString reason() const { return myReason; }
    QVariantMap userInfo() const { return myUserInfo; }
    // The error under "NSError", or a null error.
    Error error() const;

    const char *what() const noexcept override { return myWhat.constData(); }

    // A generic exception carrying `error` (not thrown).
    static Exception withError(const Error &error, const QString &reason);
    [[noreturn]] static void raiseError(const Error &error, const QString &reason);
    // Named after the domain itself, carrying an error of that domain and code with looked-up texts.
    [[noreturn]] static void raiseErrorDomain(const QString &domain, int code, const QString &reason);
    // A generic exception carrying an error of the status-code domain.
    [[noreturn]] static void raiseOSStatus(int status, const QString &reason);
    // An invalid-argument exception; by convention the reason begins with the function's name.
    [[noreturn]] static void raiseInvalidArgument(const QString &reason);

private:
    QString myName;
    QString myReason;
    QVariantMap myUserInfo;
    QByteArray myWhat;
};

// The log line of a handler that catches and carries on: "<where>: Caught <name>: <reason>".
void logCaughtException(const QString &where, const std::exception &exception);
// The log line "Exception <reason> in <where>" (a failed fetch names the method it ran in).
void logExceptionIn(const QString &where, const std::exception &exception);

} // namespace tq
