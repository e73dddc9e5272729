#pragma once
// The application's client of the frame tools: one stillcutter process per movie file, started
// on first need, whose frames come back as images. A movie whose tool could not be started is
// remembered (by its standardized path) and not tried again while the application runs; a tool
// that was killed, while it started or later, is not such a failure: the next request starts
// another. A failed request ends only the tool it was sent to; a tool that does not answer
// within kStillcutterAnswerSeconds is killed (SIGKILL, which also ends a stopped one).
//
// Frame requests block the calling thread and are meant for background threads. A tool is
// launched on the main thread (where its end is noticed) and then waited for by a background
// operation; callers for the same movie wait for that one start without holding a lock. The
// launch never waits for the main thread: it is queued there, and a main-thread caller that
// finds it still queued makes it itself, so a main-thread request never waits on work the main
// thread would have to do. The tables are guarded by a short lock of their own, never held
// while a tool starts or answers. At its start the manager removes the connection names that
// killed tools left behind.
#include "Platform/Base/Connection.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/OperationQueue.h"

#include <QImage>
#include <QObject>
#include <QList>
#include <QSizeF>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tq {

class Task;

// Request and reply time-outs of a frame tool's connection.
constexpr double kStillcutterTimeoutSeconds = 20.0;
// A tool that has not answered a frame request by then (it hangs, or was stopped) is ended
// with SIGKILL; the next request starts another. A frame takes milliseconds: the movie is open
// before the tool takes requests.
constexpr double kStillcutterAnswerSeconds = 5.0;

class TQStillcutterManager {
public:
    // The shared manager, with the bundle's tool; it lives to the end of the process and ends
    // its tools when the application quits.
    static TQStillcutterManager &defaultManager();
    // A manager of the given tool program (empty: the bundle's "stillcutter") and time-out;
    // a frame is waited for no longer than kStillcutterAnswerSeconds, or the time-out if shorter.
    explicit TQStillcutterManager(QString toolPath = {}, double timeoutSeconds = kStillcutterTimeoutSeconds);
    // Ends the tools it started.
    virtual ~TQStillcutterManager();
    TQStillcutterManager(const TQStillcutterManager &) = delete;
    TQStillcutterManager &operator=(const TQStillcutterManager &) = delete;

    // The frame of the movie at the time, scaled by the tool to the size (under 1 on either side:
    // the natural size); a null image when there is none, with the error when something failed.
    static QImage frameImageForMovieAtURL(const QUrl &url, double seconds, QSizeF size, Error *error = nullptr);
    // Virtual so that tests can stand in for the tools.
    virtual QImage frameImage(const QUrl &url, double seconds, QSizeF size, Error *error = nullptr);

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
    // Main thread: launches the tool of a start and hands the wait for its name to the
    // background queue.
    void launchTool(const QUrl &url, const std::shared_ptr<Tool> &tool);
    // Background: waits for the launched tool's name to appear.
    void connectTool(const QUrl &url, const std::shared_ptr<Tool> &tool, Operation &operation);
    // `remember`: a failed start is remembered for the file (a tool killed while it started is not).
    void finishStart(const QUrl &url, const std::shared_ptr<Tool> &tool, std::shared_ptr<ConnectionProxy> proxy, const Error &error,
                     bool remember = true);
    void connectionDidDie(const ConnectionProxy *proxy);
    void taskDidTerminate(Task *task);
    // Ends the tool behind the proxy, and no other: one that did not answer at once with SIGKILL.
    void terminateTool(const std::shared_ptr<ConnectionProxy> &proxy, bool unanswered);
    QString toolPath() const;

    const QString myToolPath;
    const double myTimeout;

    // Guards the tables below and every Tool's state; held only briefly.
    mutable std::mutex myTablesMutex;
    std::condition_variable myStartEnded;   // a start of some tool has ended
    std::map<QString, std::shared_ptr<Tool>> myTools;   // by the movie URL's string
    std::map<QString, Error> myErrors;                   // by the standardized path
    QList<Task *> myTasks;                               // main thread's objects
    std::map<const Task *, qint64> myTaskPids;
    std::map<const ConnectionProxy *, Task *> myProxyTasks;   // the task behind each connection
    std::vector<OperationRef> myConnecting;              // waits for names under way
    QMetaObject::Connection myQuitObservation;
    std::shared_ptr<int> myAlive = std::make_shared<int>(0);   // queued launches check it
    std::atomic<bool> myToldConnectionFailure{false};   // the user hears of the first one only
};

} // namespace tq
