// Feeds arbitrary bytes to the XML store reader: every input must open as a checked store, whose
// objects a context can then load and save, or fail with a clear error; never crash, and never
// change the file when it fails.
#include "Platform/Store/ManagedObjectContext.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace tq;

namespace {

std::shared_ptr<const ManagedObjectModel> model()
{
    static std::shared_ptr<const ManagedObjectModel> m = [] {
        Error error;
        auto loaded = ManagedObjectModel::fromFile(QStringLiteral(SCENIRA_SOURCE_DIR "/Resources/TQMovieDocument.momd"), &error);
        if (!loaded)
            std::abort();
        return loaded;
    }();
    return m;
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = dir.filePath(QStringLiteral("input.sceniraxml"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            std::abort();
    }
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model());
    Error error;
    if (!coordinator->addPersistentStore(kXMLStoreType, path, &error)) {
        if (error.isNull() || error.localizedDescription().isEmpty() || contents(path) != bytes)
            std::abort();   // a refusal must say why and leave the file alone
        return 0;
    }
    // An accepted store loads into a context, and what it saves opens again with the same objects.
    ManagedObjectContext context(coordinator);
    const size_t count = context.executeFetchRequest(FetchRequest(QStringLiteral("Scene"))).size()
                         + context.executeFetchRequest(FetchRequest(QStringLiteral("Graphic"))).size();
    coordinator->setMetadata(coordinator->metadata());   // so that the save rewrites the file
    if (!context.save(&error))
        std::abort();
    auto again = std::make_shared<PersistentStoreCoordinator>(model());
    if (!again->addPersistentStore(kXMLStoreType, path, &error))
        std::abort();
    ManagedObjectContext second(again);
    const size_t reread = second.executeFetchRequest(FetchRequest(QStringLiteral("Scene"))).size()
                          + second.executeFetchRequest(FetchRequest(QStringLiteral("Graphic"))).size();
    if (reread != count)
        std::abort();
    return 0;
}
