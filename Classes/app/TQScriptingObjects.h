#pragma once
// The objects the scripting server shows on the bus (TQScripting.h lists their interfaces).
// Internal to TQScripting.cpp; here so that the meta-object compiler sees them.
#include "Classes/app/TQScripting.h"
#include "Classes/model/TQBasicMovieDocument.h"

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QPointer>
#include <QStringList>

namespace tq {

class ManagedObject;
class TQGraphicsTrack;

// What every object shown on the bus shares: the server, and the check of the caller.
class TQScriptingEndpoint : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit TQScriptingEndpoint(TQScriptingServer *server) : myServer(server) {}

protected:
    // Whether the call comes from a peer of the user the application runs as (calls from within
    // the process are); otherwise the call is answered with an error here.
    bool admitCaller();
    // Answers the call with an error and logs nothing (the callers log their own texts).
    void fail(const QString &errorName, const QString &text);
    // "<Member> of <path> with path "<path>"": a command as its log lines name it.
    QString commandDescription(const QString &path) const;
    // The import command's "path" as a file URL; empty, with the log line written and the call
    // answered with an error, when there is no path or it names no local file.
    QUrl commandFileURL(const QString &path);

    TQScriptingServer *myServer;
};

class TQScriptingApplicationObject : public TQScriptingEndpoint {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.scenira.Scenira.Application")
public:
    using TQScriptingEndpoint::TQScriptingEndpoint;

public slots:
    Q_SCRIPTABLE QList<QDBusObjectPath> Documents();
};

class TQScriptingDocumentObject : public TQScriptingEndpoint {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.scenira.Scenira.Document")
public:
    TQScriptingDocumentObject(TQScriptingServer *server, TQBasicMovieDocument *document)
        : TQScriptingEndpoint(server), myDocument(document) {}

public slots:
    Q_SCRIPTABLE QList<QDBusObjectPath> ManagedObjects();
    Q_SCRIPTABLE void SetManagedObjects(const QStringList &objects);
    Q_SCRIPTABLE QDBusObjectPath ManagedObjectWithUniqueID(const QString &uniqueID);
    Q_SCRIPTABLE void Import(const QString &path);

private:
    QPointer<TQBasicMovieDocument> myDocument;
};

class TQScriptingModelObject : public TQScriptingEndpoint {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.scenira.Scenira.ModelObject")
public:
    TQScriptingModelObject(TQScriptingServer *server, TQBasicMovieDocument *document, const QString &uriString)
        : TQScriptingEndpoint(server), myDocument(document), myURIString(uriString) {}

public slots:
    Q_SCRIPTABLE QDBusObjectPath ObjectSpecifier(QString &key, QString &uniqueID);

protected:
    // The live object the path stands for; null (the call answered with an error) when it is gone.
    ManagedObject *liveObject();

    QPointer<TQBasicMovieDocument> myDocument;
    QString myURIString;
};

class TQScriptingTrackObject : public TQScriptingModelObject {
    Q_OBJECT
public:
    using TQScriptingModelObject::TQScriptingModelObject;

public slots:
    Q_SCRIPTABLE void MoveUp();
    Q_SCRIPTABLE void MoveDown();
    Q_SCRIPTABLE void Import(const QString &path);

private:
    TQGraphicsTrack *liveTrack();
    void move(bool up);
};

} // namespace tq
