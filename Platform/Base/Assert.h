#pragma once
// Internal invariants that hold in release builds too. A failed one logs
// "Invalid parameter not satisfying: <condition>" with the source file and line, then throws an
// internal-inconsistency exception that the surrounding handlers log and carry on from.
#include <QString>

namespace tq {

[[noreturn]] void assertionFailed(const QString &description, const char *file, int line);

} // namespace tq

#define TQ_ASSERT(condition)                                                                       \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::tq::assertionFailed(QStringLiteral("Invalid parameter not satisfying: %1")           \
                                      .arg(QString::fromUtf8(#condition)),                         \
                                  __FILE__, __LINE__);                                             \
    } while (0)

// An invariant with its own text ("Could not find TQMovieDocument.momd").
#define TQ_ASSERT_MSG(condition, message)                                                          \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::tq::assertionFailed((message), __FILE__, __LINE__);                                  \
    } while (0)
