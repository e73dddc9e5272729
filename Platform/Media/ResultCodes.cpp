/*
 * Logs a result code with its source file's bare name and line, at most about once a second across
 * all threads and callers.
 */
#include "Platform/Media/ResultCodes.h"

#include <QDebug>

#include <atomic>
#include <chrono>
#include <cstring>

namespace tq {

void logMediaResult(int code, const char *file, int line)
{
    static std::atomic<int64_t> lastLogMs{-1000000};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = lastLogMs.load();
    // Of threads arriving together, one wins the exchange and logs; the others drop theirs.
    if (now - last < 1000 || !lastLogMs.compare_exchange_strong(last, now))
        return;
    const char *slash = std::strrchr(file, '/');
    qWarning("Error %d in %s:%d", code, slash ? slash + 1 : file, line);
}

} // namespace tq
