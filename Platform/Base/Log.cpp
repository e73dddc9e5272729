/*
 * Writes text lines to the system log, to stderr when that is a terminal, and to one optional
 * handler. Warnings, error codes and graphics errors build their text first and end in logMessage;
 * the two error forms pass through logRateLimited on the way, which may drop them. One mutex
 * covers both the output and the stored handler, while the per-site times have a mutex of their
 * own.
 */
#include "Platform/Base/Log.h"

#include "Platform/Base/Bundle.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QPair>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>
#include <syslog.h>
#include <unistd.h>

namespace tq {

namespace {
std::mutex &logMutex()
{
    static std::mutex m;
    return m;
}

void writeLine(const QByteArray &line)
{
    // Held for the whole write, so lines from several threads do not mix and openlog runs once.
    std::lock_guard lock(logMutex());
    static bool opened = false;
    static QByteArray ident; // openlog keeps the pointer: it must outlive every call
    if (!opened) {
        ident = Bundle::main().bundleIdentifier().toUtf8();
        openlog(ident.constData(), LOG_PID, LOG_USER);
        opened = true;
    }
    // The text is data, never a format.
    syslog(LOG_NOTICE, "%s", line.constData());
    if (isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "%s\n", line.constData());
        std::fflush(stderr);
    }
}

LogHandler &handlerStore()
{
    static LogHandler handler;
    return handler;
}

using Clock = std::chrono::steady_clock;
} // namespace

LogHandler setLogHandler(LogHandler handler)
{
    std::lock_guard lock(logMutex());
    return std::exchange(handlerStore(), std::move(handler));
}

void logMessage(const QString &message)
{
    writeLine(message.toUtf8());
    LogHandler handler;
    {
        std::lock_guard lock(logMutex());
        // Copied under the lock but called after it is released, so a handler may itself log or
        // set another handler without deadlocking on this non-recursive mutex.
        handler = handlerStore();
    }
    if (handler)
        handler(message);
}

void logWarning(const QString &message)
{
    // Some of the system's own texts already start with the prefix: one prefix, never two.
    static const QString kPrefix = QStringLiteral("Warning: ");
    logMessage(message.startsWith(kPrefix) ? message : kPrefix + message);
}

bool logRateLimited(const QString &message, const char *file, int line)
{
    {
        static std::mutex siteMutex;
        static QHash<QPair<QByteArray, int>, Clock::time_point> lastBySite;
        std::lock_guard lock(siteMutex);
        const auto key = qMakePair(QByteArray(file ? file : ""), line);
        const auto now = Clock::now();
        const auto it = lastBySite.constFind(key);
        if (it != lastBySite.constEnd() && now - it.value() < std::chrono::seconds(1))
            return false;
        // Only an accepted line renews the time: calls at 0, 0.6 and 1.2 s are written, dropped
        // and written. The text is not part of the key, so different messages from one site share
        // the limit.
        lastBySite.insert(key, now);
    }
    logMessage(message);
    return true;
}

bool logErrorCode(int code, const char *file, int line)
{
    return logRateLimited(QStringLiteral("Error %1 in %2:%3").arg(code).arg(QString::fromUtf8(file ? file : "")).arg(line),
                          file, line);
}

bool logGraphicsError(int code, const QString &text, const char *file, int line)
{
    return logRateLimited(QStringLiteral("CGLError %1 '%2' in %3:%4").arg(code).arg(text, QString::fromUtf8(file ? file : "")).arg(line),
                          file, line);
}

} // namespace tq
