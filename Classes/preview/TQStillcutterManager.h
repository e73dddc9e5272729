#pragma once
// The application's client of the frame tools: one stillcutter process per movie file, started
// on first need, whose frames come back as images. A movie whose tool could not be started is
// remembered (by its standardized path) and not tried again while the application runs.
//
// Frame requests block the calling thread and are meant for background threads; starting a tool
// runs the launch on the main thread, whose event loop must be running (or the caller is the
// main thread itself). The tables are guarded by a short lock of their own, never held while a
// tool starts or answers, so the death and termination handlers never wait for a start.
#include "Platform/Base/Connection.h"
#include "Platform/Base/Error.h"

#include <QImage>
#include <QObject>
#include <QList>
#include <QSizeF>
#include <QUrl>
#include <map>
#include <memory>
#include <mutex>

namespace tq {

class Task;

// Request and reply time-outs of a frame tool's connection.
constexpr double kStillcutterTimeoutSeconds = 20.0;

class TQStillcutterManager {
public:
    // The shared manager, with the bundle's tool; it lives to the end of the process and ends
    // its tools when the application quits.
    static TQStillcutterManager &defaultManager();
    // A manager of the given tool program (empty: the bundle's "stillcutter") and time-out.
    explicit TQStillcutterManager(QString toolPath = {}, double timeoutSeconds = kStillcutterTimeoutSeconds);
    // Ends the tools it started.
    ~TQStillcutterManager();
    TQStillcutterManager(const TQStillcutterManager &) = delete;
    TQStillcutterManager &operator=(const TQStillcutterManager &) = delete;

    // The frame of the movie at the time, scaled by the tool to the size (under 1 on either side:
    // the natural size); a null image when there is none, with the error when something failed.
    static QImage frameImageForMovieAtURL(const QUrl &url, double seconds, QSizeF size, Error *error = nullptr);
    QImage frameImage(const QUrl &url, double seconds, QSizeF size, Error *error = nullptr);

    Error lastErrorForURL(const QUrl &url) const;
    // Remembers the error for the URL's file; a null error forgets it.
    void setErrorForURL(const Error &error, const QUrl &url);

    // The proxy of the movie's tool, started when needed; null with the error on failure.
    std::shared_ptr<ConnectionProxy> toolWithMovieURL(const QUrl &url, Error *error = nullptr);

    // Sends every launched tool the termination signal (at quit).
    void killAllTasks();
    // Process ids of the tools still running (tests watch them).
    QList<qint64> toolProcessIdentifiers() const;

private:
    struct Tool;
    std::shared_ptr<ConnectionProxy> startTool(const QUrl &url, const std::shared_ptr<Tool> &tool, Error &error);
    void connectionDidDie(const ConnectionProxy *proxy);
    void taskDidTerminate(Task *task);
    void terminateTool(const QUrl &url, const std::shared_ptr<ConnectionProxy> &proxy);
    QString toolPath() const;

    const QString myToolPath;
    const double myTimeout;

    // Guards the three tables below and every Tool's proxy and task; held only briefly.
    mutable std::mutex myTablesMutex;
    std::map<QString, std::shared_ptr<Tool>> myTools;   // by the movie URL's string
    std::map<QString, Error> myErrors;                   // by the standardized path
    QList<Task *> myTasks;
    QMetaObject::Connection myQuitObservation;
};

} // namespace tq
