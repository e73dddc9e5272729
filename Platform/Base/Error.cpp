/*
 * Holds an error's domain, code and user info in one immutable block that copies share, so a copy
 * costs a reference count and needs no lock to read. A null error has no block, and the accessors
 * then answer empty values and code 0. Texts are fetched from the main bundle's table when an
 * error is made through the look-up functions, not when they are read; the plain constructor and
 * withDescription look nothing up.
 */
#include "Platform/Base/Error.h"

#include "Platform/Base/Bundle.h"
#include "Platform/Base/StringsTable.h"

namespace tq {

Error::Error(const QString &domain, int code, const QVariantMap &userInfo)
    : myData(std::make_shared<const Data>(Data{domain, code, userInfo}))
{
}

QString Error::domain() const { return myData ? myData->domain : QString(); }
int Error::code() const { return myData ? myData->code : 0; }
QVariantMap Error::userInfo() const { return myData ? myData->userInfo : QVariantMap(); }

QString Error::localizedDescription() const
{
    // A missing entry and an empty one both come out as an empty string, so either leads to the
    // composed text: domain "D" with code 4 gives "(D error 4.)" at its end.
    const QString own = userInfo().value(kLocalizedDescriptionKey).toString();
    if (!own.isEmpty())
        return own;
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(domain()).arg(code());
}

QString Error::localizedFailureReason() const { return userInfo().value(kLocalizedFailureReasonErrorKey).toString(); }
QString Error::localizedRecoverySuggestion() const { return userInfo().value(kLocalizedRecoverySuggestionErrorKey).toString(); }

bool operator==(const Error &a, const Error &b)
{
    if (a.isSameObject(b))
        return true;
    // By value, a null error equals one built with an empty domain, code 0 and no user info,
    // although isSameObject tells them apart.
    return a.domain() == b.domain() && a.code() == b.code() && a.userInfo() == b.userInfo();
}

QVariantMap Error::userInfoForErrorDomain(const QString &domain, int code)
{
    const QString base = QStringLiteral("%1.%2").arg(domain).arg(code);
    static const QString kTable = QStringLiteral("Errors");
    const std::pair<const char *, const QString *> entries[] = {
        {".Description", &kLocalizedDescriptionKey},
        {".FailureReason", &kLocalizedFailureReasonErrorKey},
        {".RecoverySuggestion", &kLocalizedRecoverySuggestionErrorKey},
    };
    QVariantMap info;
    for (const auto &[suffix, infoKey] : entries) {
        // For domain "D" and code 4 the first key is "D.4.Description". A text that isn't found
        // adds no entry, which lets localizedDescription fall back.
        if (auto text = lookUpLocalizedString(Bundle::main(), base + QLatin1String(suffix), kTable))
            info.insert(*infoKey, *text);
    }
    return info;
}

Error Error::withLookedUpUserInfo(const QString &domain, int code, const QVariantMap &userInfo)
{
    QVariantMap info = userInfoForErrorDomain(domain, code);
    // Must follow the look-up, since insert replaces the value of a key already there. Even an
    // empty given text hides the table's.
    for (auto it = userInfo.constBegin(); it != userInfo.constEnd(); ++it)
        info.insert(it.key(), it.value());
    return Error(domain, code, info);
}

Error Error::withDescription(const QString &domain, int code, const QString &description, const QString &path)
{
    QVariantMap info{{kLocalizedDescriptionKey, description}};
    if (!path.isEmpty())
        info.insert(kFilePathErrorKey, path);
    return Error(domain, code, info);
}

Error Error::applicationError(int code, const QVariantMap &userInfo)
{
    return withLookedUpUserInfo(applicationErrorDomain(), code, userInfo);
}

QString applicationErrorDomain() { return Bundle::main().bundleIdentifier() + QStringLiteral(".ErrorDomain"); }

} // namespace tq
