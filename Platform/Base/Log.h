#pragma once
// The program's log: every line goes to the system log and, when stderr is a terminal, to stderr.
// Lines are the system's own texts; callers format them before logging.
#include <QString>
#include <functional>

namespace tq {

void logMessage(const QString &message);
// Unexpected input that is ignored: "Warning: <message>".
void logWarning(const QString &message);

// "Error <code> in <file>:<line>", at most once a second for each source site, so that a result
// code failing on every frame does not flood the log. Answers whether the line was written.
bool logErrorCode(int code, const char *file, int line);
// "CGLError <code> '<text>' in <file>:<line>" for a graphics-library error, with the same limit.
bool logGraphicsError(int code, const QString &text, const char *file, int line);
// The same limit for any text tied to a site (the graphics errors use their own wording).
bool logRateLimited(const QString &message, const char *file, int line);

// Every line logged is also handed to this handler when one is set (tests watch the log so);
// answers the previous handler.
using LogHandler = std::function<void(const QString &line)>;
LogHandler setLogHandler(LogHandler handler);
} // namespace tq

#define TQ_LOG_ERROR_CODE(code) ::tq::logErrorCode((code), __FILE__, __LINE__)
#define TQ_LOG_GRAPHICS_ERROR(code, text) ::tq::logGraphicsError((code), (text), __FILE__, __LINE__)
