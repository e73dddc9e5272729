/*
 * Finds the folder of resources that belongs to the running program and looks files up in it. The
 * two setters only fill process-wide stores, which Bundle::main() reads once, on its first call,
 * to build the single shared bundle. A setter called after that changes nothing in it, and the
 * stores have no lock, so they must be filled before other threads ask for the bundle.
 */
#include "Platform/Base/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <mutex>

// SCENIRA_BUNDLE_FROM_PROGRAMS: the main bundle's path from the programs' folder, set by the build.

namespace tq {

namespace {
QString &identifierStore()
{
    static QString identifier = QStringLiteral("org.scenira.Scenira");
    return identifier;
}

QString &pathStore()
{
    static QString path;
    return path;
}

QString executableDirectory()
{
    // /proc/self/exe works before a QCoreApplication exists.
    QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath();
}
} // namespace

void setMainBundleIdentifier(const QString &identifier) { identifierStore() = identifier; }
void setMainBundlePath(const QString &path) { pathStore() = path; }

Bundle::Bundle(QString path, QString identifier) : myPath(std::move(path)), myIdentifier(std::move(identifier)) {}

QString Bundle::mainBundlePathOfProgram(const QString &programPath)
{
    // absolutePath() drops the program's own name, and cleanPath() then folds any ".." as text,
    // without following symbolic links.
    return QDir::cleanPath(QFileInfo(programPath).absolutePath() + QStringLiteral("/" SCENIRA_BUNDLE_FROM_PROGRAMS));
}

const Bundle &Bundle::main()
{
    static std::once_flag once;
    static Bundle *bundle = nullptr;
    // The first non-empty source wins: the environment, then the path set by the program, then the
    // executable's location.
    std::call_once(once, [] {
        QString path = qEnvironmentVariable("SCENIRA_BUNDLE_DIR");
        if (path.isEmpty())
            path = pathStore();
        // "/program" stands in for a file name, which mainBundlePathOfProgram strips again;
        // without it the last folder would be lost.
        if (path.isEmpty())
            path = mainBundlePathOfProgram(executableDirectory() + QStringLiteral("/program"));
        bundle = new Bundle(path, identifierStore());
    });
    return *bundle;
}

QString Bundle::resourcePath() const { return myPath + QStringLiteral("/Resources"); }
QString Bundle::builtInPlugInsPath() const { return myPath + QStringLiteral("/PlugIns"); }

QString Bundle::pathForResource(const QString &name, const QString &type, const QString &subdirectory) const
{
    // A name never climbs out of the resources folder.
    if (name.isEmpty() || name.contains(QLatin1String("..")) || name.startsWith(QLatin1Char('/')))
        return {};
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    QStringList folders{resourcePath()};
    if (!subdirectory.isEmpty())
        folders << resourcePath() + QLatin1Char('/') + subdirectory;
    // The order matters: a file directly in the resources folder hides one of the same name in the
    // subdirectory.
    for (const QString &folder : folders) {
        const QString candidate = folder + QLatin1Char('/') + file;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

} // namespace tq
