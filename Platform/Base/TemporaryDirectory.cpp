/*
 * Makes one private folder on the first request and hands out its path from then on. The folder
 * belongs to a function-local static, whose destructor removes it with its contents at normal
 * exit.
 */
#include "Platform/Base/TemporaryDirectory.h"

#include "Platform/Base/Bundle.h"
#include "Platform/Base/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace tq {

namespace {
struct PrivateFolder {
    QString path;
    PrivateFolder()
    {
        QString base = QDir::tempPath();
        if (!QFileInfo(base).isDir())
            base = QStringLiteral("/tmp");
        QString name = Bundle::main().bundleIdentifier();
        if (name.isEmpty())
            name = QStringLiteral("scenira");
        QByteArray pattern = QFile::encodeName(base + QLatin1Char('/') + name + QStringLiteral(".XXXXXX"));
        // mkdtemp makes the folder exclusively, mode 0700.
        if (!::mkdtemp(pattern.data()))
            throw Exception(kInternalInconsistencyException,
                            QStringLiteral("could not make a temporary folder in %1: %2").arg(base, QString::fromLocal8Bit(std::strerror(errno))));
        // Links are resolved here but not in the argument of isInTemporaryDirectory(), so paths to
        // be tested there should be built from temporaryDirectory().
        path = QFileInfo(QFile::decodeName(pattern)).canonicalFilePath();
    }
    ~PrivateFolder()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

const PrivateFolder &folder()
{
    static const PrivateFolder f; // an exception leaves it unmade, to be tried again
    return f;
}
} // namespace

QString temporaryDirectory() { return folder().path; }

bool isInTemporaryDirectory(const QString &path)
{
    const QString dir = temporaryDirectory() + QLatin1Char('/');
    // Folds "..", so "<dir>/../x" counts as outside; the slash ending `dir` keeps "<dir>2/x" out
    // as well.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return clean.startsWith(dir) && clean.size() > dir.size();
}

} // namespace tq
