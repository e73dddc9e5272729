/*
 * Keeps a cached pointer to the document's scene and steers the base class around it. Creating and
 * opening a document both run loadPlugins() before the base class does its work; creating then
 * inserts a scene, while opening leaves it to the first scene() call to fetch one. setScene() is
 * where the cached pointer changes, and its counter stops scene() from fetching or inserting while
 * the change notices go out. Reverting drops the pointer first, so the next scene() call looks in
 * the store again.
 */
#include "Classes/model/TQBasicMovieDocument.h"

#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQFileTypes.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Archive.h"
#include "Platform/Base/Assert.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"

#include <QFileInfo>
#include "Platform/Base/StringsTable.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Imaging/PlugInLoader.h"

namespace tq {

namespace {

// Plug-ins load once per process, on the main thread, when the first document is made.
bool gPluginsLoaded = false;

const QString kScene = QStringLiteral("scene");

const bool registered = [] {
    // Reading the key runs scene(), so it can fetch or even insert a scene; that is why the const
    // is cast away.
    Object::registerAccessor(&TQBasicMovieDocument::staticMetaObject, kScene, [](const Object *o) {
        return toVariant(const_cast<TQBasicMovieDocument *>(static_cast<const TQBasicMovieDocument *>(o))->scene());
    });
    return true;
}();

} // namespace

TQBasicMovieDocument::TQBasicMovieDocument() : PersistentDocument(TQDocumentModel())
{
    TQRegisterLayerFileTypes();
}

TQBasicMovieDocument::~TQBasicMovieDocument()
{
    setScene(nullptr);
}

bool TQBasicMovieDocument::pluginsHaveBeenLoaded()
{
    return gPluginsLoaded;
}

QString TQBasicMovieDocument::builtInPlugInsPath() const
{
    return Bundle::main().builtInPlugInsPath();
}

void TQBasicMovieDocument::loadPlugins()
{
    if (gPluginsLoaded)
        return;
    // Set before the loading starts, so a nested call returns at once and bundles that fail are
    // not tried again by the next document.
    gPluginsLoaded = true;
    // The engine's own filters first, then every bundle of the install's plug-ins folder.
    Filter::filterNamesInCategory({});
    for (const Error &error : loadPlugInsInFolder(builtInPlugInsPath())) {
        QVariantMap info = error.userInfo();
        // The bundle's name as listed, not its whole path.
        info.insert(kFilePathErrorKey, QFileInfo(info.value(kFilePathErrorKey).toString()).fileName());
        presentError(Error(error.domain(), error.code(), info));
    }
}

bool TQBasicMovieDocument::readFromURL(const QUrl &url, const QString &typeName, Error *error)
{
    loadPlugins();
    return PersistentDocument::readFromURL(url, typeName, error);
}

bool TQBasicMovieDocument::initWithType(const QString &typeName, Error *error)
{
    loadPlugins();
    if (!PersistentDocument::initWithType(typeName, error))
        return false;
    auto *scene = qobject_cast<TQScene *>(managedObjectContext()->insertNewObject(QStringLiteral("Scene")));
    if (!scene) {
        if (error)
            *error = storeError(kStoreModelInvalidError, QStringLiteral("The document model has no scene"));
        return false;
    }
    setScene(scene);
    // The insertion is processed before the undo stack is emptied; otherwise its undo action could
    // be registered afterwards and undo would remove the new document's scene.
    managedObjectContext()->processPendingChanges();
    undoManager()->removeAllActions();
    updateChangeCount(DocumentChange::Cleared);
    return true;
}

bool TQBasicMovieDocument::revertToContentsOfURL(const QUrl &url, const QString &typeName, Error *error)
{
    setScene(nullptr);   // its objects go with the old context's contents
    return PersistentDocument::revertToContentsOfURL(url, typeName, error);
}

TQScene *TQBasicMovieDocument::scene()
{
    if (myScene)
        return myScene;
    // Observers told that the scene was cleared may ask for it here; without this check that would
    // fetch or insert a scene in the middle of setScene(nullptr).
    if (myIsSettingScene > 0)
        return nullptr;
    ManagedObjectContext *context = managedObjectContext();
    std::vector<ManagedObject *> scenes;
    Error error;
    try {
        scenes = context->executeFetchRequest(FetchRequest(QStringLiteral("Scene")), &error);
    } catch (const std::exception &e) {
        // Nothing half-made is used: no scene this time, the next call tries again.
        logCaughtException(QStringLiteral("TQBasicMovieDocument scene"), e);
        return nullptr;
    }
    if (!error.isNull()) {
        presentError(error);
        return nullptr;
    }
    TQScene *scene = nullptr;
    if (scenes.empty()) {
        // Reached only after a fetch that succeeded and found nothing; inserting after a failed
        // one could give the store a second scene.
        scene = qobject_cast<TQScene *>(context->insertNewObject(QStringLiteral("Scene")));
    } else {
        // Fetches answer objects in the order they were made, so the first is always the same.
        if (scenes.size() > 1)
            logWarning(QStringLiteral("The document holds %1 scenes; the first is used").arg(scenes.size()));
        scene = qobject_cast<TQScene *>(scenes.front());
    }
    if (!scene)
        return nullptr;
    setScene(scene);
    return myScene;
}

void TQBasicMovieDocument::setScene(TQScene *scene)
{
    if (scene == myScene)
        return;
    // A count, not a flag, so that an observer that sets the scene again does not lift the guard
    // before the outer call ends.
    ++myIsSettingScene;
    willChangeValueForKey(kScene);
    myScene = scene;
    didChangeValueForKey(kScene);
    --myIsSettingScene;
}

Error TQBasicMovieDocument::willPresentError(const Error &error) const
{
    if (error.domain() != kCocoaErrorDomain || error.code() != kTQMultipleValidationErrorsCode)
        return error;
    const QVariantList detailed = error.userInfo().value(kTQDetailedErrorsKey).toList();
    const int n = int(detailed.size());
    QString text = localized(QStringLiteral("%u validation errors have occurred")).replace(QStringLiteral("%u"), QString::number(n));
    // With 5 errors the text counts 5 and lists the first 3; with 3 it ends in a colon and lists
    // them all.
    text += n >= 4 ? localized(QStringLiteral(".\nThe first 3 are:\n")) : QStringLiteral(":\n");
    for (int i = 0; i < std::min(n, 3); ++i)
        text += detailed[i].value<Error>().localizedDescription() + QLatin1Char('\n');
    QVariantMap info = error.userInfo();
    info.insert(kLocalizedDescriptionKey, text);
    return Error(error.domain(), error.code(), info);
}

} // namespace tq
