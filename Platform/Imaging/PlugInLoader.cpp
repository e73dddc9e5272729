/*
 * Scans a folder for plug-in entries in name order, opens each one's shared library, calls its
 * entry point and turns failures into errors for the caller. The set of paths already tried and
 * the count of successes last as long as the process and are used only under one mutex. A path
 * enters the set before its load begins, so a bundle that failed is not tried again by a later
 * scan.
 */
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

// The reference is to shared state, so callers hold loaderMutex() for as long as they use it.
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

Error loadError(const QString &bundleFileName, const QString &reason)
{
    return Error::applicationError(kProgramFailedErrorCode,
                                   {{kLocalizedDescriptionKey, localized(QStringLiteral("Could not load plugin"))},
                                    {kLocalizedFailureReasonErrorKey, reason},
                                    {kFilePathErrorKey, bundleFileName}});
}

// How loading one bundle went.
struct BundleLoad {
    QString failureReason;        // empty on success
    bool raisedOwnError = false;  // the failure is an exception carrying an error of its own
};

BundleLoad failedLoad(const QString &reason) { return BundleLoad{reason, false}; }

BundleLoad loadBundle(const QString &bundlePath)
{
    // Only the last suffix goes: "Soft.Blur.plugin" must hold "Soft.Blur.so".
    const QString name = QFileInfo(bundlePath).completeBaseName();
    const QString library = bundlePath + QLatin1Char('/') + name + QStringLiteral(".so");
    if (!QFileInfo(library).isFile())
        return failedLoad(QStringLiteral("The plug-in has no executable code (%1).").arg(name + QStringLiteral(".so")));
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of a
    // later call. RTLD_LOCAL keeps the libraries' symbols apart, which matters because they all
    // export the same entry name.
    void *handle = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return failedLoad(QString::fromLocal8Bit(dlerror()));
    using Entry = bool (*)(const char *);
    auto entry = reinterpret_cast<Entry>(dlsym(handle, TQ_FILTER_PLUGIN_ENTRY_NAME));
    if (!entry)
        return failedLoad(QStringLiteral("The plug-in has no entry point %1.").arg(QLatin1String(TQ_FILTER_PLUGIN_ENTRY_NAME)));
    // Plug-ins stay loaded for the rest of the process, even one that failed: the filters of
    // a partly registered bundle must keep their code.
    try {
        if (!entry(QFile::encodeName(bundlePath).constData()))
            return failedLoad(QStringLiteral("The plug-in did not register its filters."));
    } catch (const Exception &e) {
        // An exception without an error of its own still passes on its reason and is reported like
        // the other failures.
        return BundleLoad{e.reason(), !e.error().isNull()};
    } catch (const std::exception &e) {
        return failedLoad(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return failedLoad(QStringLiteral("The plug-in raised while loading."));
    }
    return {};
}

} // namespace

QList<Error> loadPlugInsInFolder(const QString &folder)
{
    // Held through the whole scan, the entry points included. A second thread waits and then finds
    // the paths already taken; an entry point must not call this function or loadedPlugInCount(),
    // as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(loaderMutex());
    QList<Error> errors;
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &fi : entries) {
        if (!fi.fileName().endsWith(QLatin1String("plugin")))
            continue;
        // Links are resolved, so a bundle reached by two names loads once. The path is empty when
        // the entry no longer exists.
        const QString path = fi.canonicalFilePath();
        if (path.isEmpty() || loadedBundles().contains(path))
            continue;
        loadedBundles().insert(path);
        const BundleLoad load = fi.isDir() ? loadBundle(path) : failedLoad(QStringLiteral("The plug-in is not a bundle folder."));
        if (load.failureReason.isEmpty()) {
            ++bundlesLoadedWithoutError();
            continue;
        }
        // A plug-in that raised an error of its own has said what went wrong: no second message,
        // neither in the log nor to the user.
        if (load.raisedOwnError)
            continue;
        logMessage(QStringLiteral("Could not load plugin %1: %2").arg(path, load.failureReason));
        errors << loadError(fi.fileName(), load.failureReason);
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
