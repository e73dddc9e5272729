#include "Classes/exporter/TQExportDestination.h"

#include "Platform/Media/MediaError.h"
#include "Platform/Media/ResultCodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tq {

namespace {

QString systemErrorText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The path as the file system resolves it, also for a file that does not exist yet.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : QDir(folder).filePath(info.fileName());
}

} // namespace

TQExportDestination::TQExportDestination(QString destination, QString folder, QString extension)
    : myDestination(std::move(destination)), myFolder(std::move(folder)), myExtension(std::move(extension))
{
}

TQExportDestination::TQExportDestination(TQExportDestination &&other) noexcept
    : myDestination(std::move(other.myDestination)), myFolder(std::exchange(other.myFolder, QString())),
      myExtension(std::move(other.myExtension))
{
}

TQExportDestination &TQExportDestination::operator=(TQExportDestination &&other) noexcept
{
    if (this != &other) {
        removeFolder();
        myDestination = std::move(other.myDestination);
        myFolder = std::exchange(other.myFolder, QString());
        myExtension = std::move(other.myExtension);
    }
    return *this;
}

TQExportDestination::~TQExportDestination() { removeFolder(); }

std::optional<TQExportDestination> TQExportDestination::prepare(const QString &destination, const QStringList &pathsInUse,
                                                                const QString &defaultExtension, Error *error)
{
    if (destination.isEmpty() || !QDir::isAbsolutePath(destination)) {
        setMediaError(error, ResultCode::ParameterError, QStringLiteral("The movie needs an absolute file path, not “%1”.").arg(destination));
        return std::nullopt;
    }
    const QFileInfo info(destination);
    if (info.isDir()) {
        setMediaError(error, ResultCode::ParameterError, QStringLiteral("“%1” is a folder, not a movie file.").arg(destination));
        return std::nullopt;
    }
    const QString resolved = resolvedPath(destination);
    for (const QString &used : pathsInUse) {
        if (!used.isEmpty() && resolvedPath(used) == resolved) {
            setMediaError(error, ResultCode::ParameterError,
                          QStringLiteral("The movie cannot be written to “%1”: the document itself uses that file.").arg(destination));
            return std::nullopt;
        }
    }
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir()) {
        setMediaError(error, ResultCode::FileNotFound, QStringLiteral("The folder “%1” does not exist.").arg(parent));
        return std::nullopt;
    }
    // mkdtemp makes the folder exclusively with mode 0700: nobody else can have named it.
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(QStringLiteral(".%1.export-XXXXXX").arg(info.fileName())));
    if (!mkdtemp(pattern.data())) {
        setMediaError(error, ResultCode::IOError,
                      QStringLiteral("The movie cannot be written in the folder “%1”: %2").arg(parent, systemErrorText()));
        return std::nullopt;
    }
    return TQExportDestination(QDir::cleanPath(info.absoluteFilePath()), QFile::decodeName(pattern),
                               info.suffix().isEmpty() ? defaultExtension : info.suffix());
}

QString TQExportDestination::writtenPath() const { return QDir(myFolder).filePath(QStringLiteral("written.%1").arg(myExtension)); }

QString TQExportDestination::flattenedPath() const
{
    return QDir(myFolder).filePath(QStringLiteral("flattened.%1").arg(myExtension));
}

bool TQExportDestination::replaceDestinationWith(const QString &path, Error *error) const
{
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(myDestination).constData()) == 0)
        return true;
    setMediaError(error, ResultCode::IOError, QStringLiteral("The movie cannot be put at “%1”: %2").arg(myDestination, systemErrorText()));
    return false;
}

void TQExportDestination::removeFolder()
{
    if (myFolder.isEmpty())
        return;
    // Only the folder this export made, and only what it holds.
    QDir(myFolder).removeRecursively();
    myFolder.clear();
}

} // namespace tq
