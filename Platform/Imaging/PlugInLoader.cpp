#include "Platform/Imaging/PlugInLoader.h"

#include "Platform/Base/Bundle.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Imaging/PlugIn.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <dlfcn.h>
#include <mutex>

namespace tq {

namespace {

std::mutex &loaderMutex()
{
    static std::mutex m;
    return m;
}

QSet<QString> &loadedBundles()
{
    static QSet<QString> s;
    return s;
}

int &bundlesLoadedWithoutError()
{
    static int count = 0;
    return count;
}

Error loadError(const QString &bundlePath, const QString &reason)
{
    return Error::applicationError(kProgramFailedErrorCode,
                                   {{kLocalizedDescriptionKey, localized(QStringLiteral("Could not load plugin"))},
                                    {kLocalizedFailureReasonErrorKey, reason},
                                    {kFilePathErrorKey, bundlePath}});
}

// Loads one bundle; answers the reason of a failure, empty on success.
QString loadBundle(const QString &bundlePath)
{
    const QString name = QFileInfo(bundlePath).completeBaseName();
    const QString library = bundlePath + QLatin1Char('/') + name + QStringLiteral(".so");
    if (!QFileInfo(library).isFile())
        return QStringLiteral("The plug-in has no executable code (%1).").arg(name + QStringLiteral(".so"));
    void *handle = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return QString::fromLocal8Bit(dlerror());
    using Entry = bool (*)(const char *);
    auto entry = reinterpret_cast<Entry>(dlsym(handle, TQ_FILTER_PLUGIN_ENTRY_NAME));
    if (!entry)
        return QStringLiteral("The plug-in has no entry point %1.").arg(QLatin1String(TQ_FILTER_PLUGIN_ENTRY_NAME));
    // Plug-ins stay loaded for the rest of the process, even one that failed: the filters of
    // a partly registered bundle must keep their code.
    try {
        if (!entry(QFile::encodeName(bundlePath).constData()))
            return QStringLiteral("The plug-in did not register its filters.");
    } catch (const Exception &e) {
        return e.reason();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("The plug-in raised while loading.");
    }
    return {};
}

} // namespace

QList<Error> loadPlugInsInFolder(const QString &folder)
{
    std::lock_guard<std::mutex> lock(loaderMutex());
    QList<Error> errors;
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &fi : entries) {
        if (!fi.fileName().endsWith(QLatin1String(".plugin")))
            continue;
        const QString path = fi.canonicalFilePath();
        if (path.isEmpty() || loadedBundles().contains(path))
            continue;
        loadedBundles().insert(path);
        const QString reason = fi.isDir() ? loadBundle(path) : QStringLiteral("The plug-in is not a bundle folder.");
        if (!reason.isEmpty()) {
            logMessage(QStringLiteral("Could not load plugin %1: %2").arg(path, reason));
            errors << loadError(path, reason);
        } else {
            ++bundlesLoadedWithoutError();
        }
    }
    return errors;
}

int loadedPlugInCount()
{
    std::lock_guard<std::mutex> lock(loaderMutex());
    return bundlesLoadedWithoutError();
}

QList<Error> loadBuiltInPlugIns() { return loadPlugInsInFolder(Bundle::main().builtInPlugInsPath()); }

} // namespace tq
