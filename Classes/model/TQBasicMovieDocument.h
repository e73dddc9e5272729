#pragma once
// The document base of both applications: owns the store's one scene, fetching it or inserting
// it on first use, loads the filter plug-ins into the process before the first document works
// with filters, and rewrites the message for several validation errors into one text.
#include "Platform/Document/PersistentDocument.h"

namespace tq {

class TQScene;

// The validation-errors code of the Cocoa domain and the user info key of its detailed errors.
constexpr int kTQMultipleValidationErrorsCode = 1560;
inline const QString kTQDetailedErrorsKey = QStringLiteral("NSDetailedErrors");

class TQBasicMovieDocument : public PersistentDocument {
    Q_OBJECT
public:
    TQBasicMovieDocument();
    ~TQBasicMovieDocument() override;

    // A new document holds a scene, no undo actions and no changes.
    [[nodiscard]] bool initWithType(const QString &typeName, Error *error = nullptr) override;
    // Every document, new or opened, loads the plug-ins first (once per process).
    [[nodiscard]] bool readFromURL(const QUrl &url, const QString &typeName, Error *error = nullptr) override;
    [[nodiscard]] bool revertToContentsOfURL(const QUrl &url, const QString &typeName, Error *error = nullptr) override;

    // The folder the plug-ins load from: the install's own PlugIns folder.
    virtual QString builtInPlugInsPath() const;
    // Once per process; a bundle that fails is presented as the application error 256.
    void loadPlugins();
    static bool pluginsHaveBeenLoaded();

    // The store's scene: fetched, or inserted when the store has none. A store with several
    // uses the first and says so in the log.
    TQScene *scene();
    void setScene(TQScene *scene);

    Error willPresentError(const Error &error) const override;

private:
    TQScene *myScene = nullptr;
    int myIsSettingScene = 0;
};

} // namespace tq
