#pragma once
// Shared by the store tests: the document model from the source tree and a fresh store.
#include "Platform/Store/ManagedObjectContext.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tq::test {

inline std::shared_ptr<const ManagedObjectModel> documentModel()
{
    static std::shared_ptr<const ManagedObjectModel> model = [] {
        Error error;
        auto m = ManagedObjectModel::fromFile(QStringLiteral(SCENIRA_SOURCE_DIR "/Resources/TQMovieDocument.momd"), &error);
        EXPECT_TRUE(m) << error.localizedDescription().toStdString();
        return m;
    }();
    return model;
}

inline QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A coordinator with a store of `type` at `path` (empty: in memory) and one context on it.
struct Stack {
    Stack(const QString &type, const QString &path, std::shared_ptr<const ManagedObjectModel> model = documentModel())
        : coordinator(std::make_shared<PersistentStoreCoordinator>(model))
    {
        store = coordinator->addPersistentStore(type, path, &error);
        context = std::make_unique<ManagedObjectContext>(coordinator);
    }
    std::vector<ManagedObject *> fetch(const QString &entity, const Predicate &p = {})
    {
        Error e;
        auto r = context->executeFetchRequest(FetchRequest(entity, p), &e);
        EXPECT_TRUE(e.isNull()) << e.localizedDescription().toStdString();
        return r;
    }
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    PersistentStore *store = nullptr;
    Error error;
    std::unique_ptr<ManagedObjectContext> context;
};

} // namespace tq::test
