#include "Platform/Base/FileAdditions.h"

#include <QFile>

#include <sys/stat.h>

namespace tq {

bool isRegularFile(const QString &path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace tq
