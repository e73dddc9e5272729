/*
 * Answers questions about the machine and process and makes unique names and cache paths. The
 * directory functions only compose a path and create nothing.
 */
#include "Platform/Base/ProcessInfo.h"

#include "Platform/Base/Bundle.h"
#include "Platform/Base/TemporaryDirectory.h"

#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <unistd.h>

namespace tq {

int activeProcessorCount()
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf() answers -1 on failure, which the fallback replaces.
    return count >= 1 ? int(count) : kFallbackProcessorCount;
}

QString uuidString() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString globallyUniqueString()
{
    QString host = QSysInfo::machineHostName();
    // Turns "my.host_1" into "my-host-1". It also removes any '%', which the chained arg() calls
    // below could take for a placeholder.
    host.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]")), QStringLiteral("-"));
    return QStringLiteral("%1-%2-%3").arg(host.left(32)).arg(::getpid()).arg(uuidString());
}

QString uniqueFileName(const QString &extension)
{
    return extension.isEmpty() ? uuidString() : uuidString() + QLatin1Char('.') + extension;
}

// A relative path in either variable is ignored as if unset; with neither usable the answer is
// empty, and applicationCachesDirectory() turns to the temporary directory.
QString userCachesDirectory()
{
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return QDir::cleanPath(home) + QStringLiteral("/.cache");
    return {};
}

QString applicationCachesDirectory()
{
    const QString caches = userCachesDirectory();
    return (caches.isEmpty() ? temporaryDirectory() : caches) + QLatin1Char('/') + Bundle::main().bundleIdentifier();
}

} // namespace tq
