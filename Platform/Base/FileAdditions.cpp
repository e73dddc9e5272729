/*
 * Tells whether a path leads to a regular file and, if not, why, in words fit for a message.
 */
#include "Platform/Base/FileAdditions.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace tq {

bool isRegularFile(const QString &path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString notRegularFileReason(const QString &path)
{
    struct stat st {};
    if (path.isEmpty())
        return QStringLiteral("file not found");
    // stat follows symbolic links, so a link to a regular file passes. Failures other than a loop,
    // a denied folder included, read as "file not found".
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ELOOP ? QStringLiteral("the path is a loop of symbolic links") : QStringLiteral("file not found");
    return S_ISREG(st.st_mode) ? QString() : QStringLiteral("not a regular file");
}

} // namespace tq
