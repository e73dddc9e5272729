/*
 * Writes the log line before throwing, because the exception carries only the description and the
 * source position would otherwise be lost.
 */
#include "Platform/Base/Assert.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"

namespace tq {

void assertionFailed(const QString &description, const char *file, int line)
{
    logMessage(QStringLiteral("*** Assertion failure in %1:%2: %3").arg(QString::fromUtf8(file)).arg(line).arg(description));
    throw Exception(kInternalInconsistencyException, description);
}

} // namespace tq
