/*
 * Loads the TQMovieDocument model from the main bundle on the first call and hands the same shared
 * instance to later callers.
 */
#include "Classes/model/TQDocumentModel.h"

#include "Platform/Base/Assert.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"

#include <mutex>

namespace tq {

std::shared_ptr<const ManagedObjectModel> TQDocumentModel()
{
    static std::mutex mutex;
    static std::shared_ptr<const ManagedObjectModel> model;
    // Held through the load, so threads that call together wait for one model instead of each
    // reading the file.
    std::lock_guard lock(mutex);
    if (!model) {
        const QString path = Bundle::main().pathForResource(QStringLiteral("TQMovieDocument"), QStringLiteral("momd"));
        TQ_ASSERT_MSG(!path.isEmpty(), QStringLiteral("Could not find TQMovieDocument.momd"));
        Error error;
        model = ManagedObjectModel::fromFile(path, &error);
        if (!model)
            logMessage(error.localizedDescription());
        TQ_ASSERT_MSG(model, QStringLiteral("Could not find TQMovieDocument.momd"));
    }
    return model;
}

} // namespace tq
