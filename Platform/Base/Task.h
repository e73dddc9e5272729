#pragma once
// A child process: an executable and its arguments as a list, started directly (never through
// a shell, so no argument is ever parsed as a command). When it ends, the termination handler
// runs and "NSTaskDidTerminateNotification" is posted with the task, on the main thread.
//
// A task is a helper of the program that launched it: it is sent SIGTERM when that program
// ends, however it ends (SIGKILL too), and one whose launcher is gone before it starts does
// not start. The kernel ties this to the launching thread, so tasks are launched on the main
// thread. A program of its own (the exporter) opts out.
#include "Platform/Base/Error.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace tq {

inline const QString kTaskDidTerminateNotification = QStringLiteral("NSTaskDidTerminateNotification");

class Task : public QObject {
    Q_OBJECT
public:
    enum class TerminationReason { Exit, UncaughtSignal };

    explicit Task(QObject *parent = nullptr);
    // A task still running when destroyed is terminated.
    ~Task() override;

    void setLaunchPath(const QString &path) { myLaunchPath = path; }
    QString launchPath() const { return myLaunchPath; }
    void setArguments(const QStringList &arguments) { myArguments = arguments; }
    QStringList arguments() const { return myArguments; }
    void setCurrentDirectoryPath(const QString &path) { myDirectory = path; }
    void setEnvironment(const QProcessEnvironment &environment) { myEnvironment = environment; myHasEnvironment = true; }
    // Keeps the child's output for standardOutput() instead of passing it to ours.
    void setCapturesOutput(bool captures) { myCaptures = captures; }
    // Passes the child's standard error on to ours as it comes and keeps its last
    // kKeptStandardErrorBytes for standardError(), so that the reason of a failure can be told.
    static constexpr qsizetype kKeptStandardErrorBytes = 16 * 1024;
    void setKeepsStandardError(bool keeps) { myKeepsStandardError = keeps; }
    void setTerminationHandler(std::function<void(Task &)> handler) { myHandler = std::move(handler); }
    // Whether the task ends with the program that launched it (the default).
    void setEndsWithLauncher(bool ends) { myEndsWithLauncher = ends; }

    // Fails, with an error, for a path that is not an executable file or a process that cannot start.
    [[nodiscard]] bool launch(Error *error = nullptr);
    // SIGTERM, SIGINT for interrupt(), and SIGKILL for kill(), which also ends a stopped or
    // hung process.
    void terminate();
    void interrupt();
    void kill();
    bool isRunning() const;
    qint64 processIdentifier() const;
    int terminationStatus() const { return myStatus; }
    TerminationReason terminationReason() const { return myReason; }
    // Runs the main thread's events while waiting; answers whether the task ended in time.
    bool waitUntilExit(double timeoutSeconds = 30);
    QByteArray standardOutput() const { return myOutput; }
    QByteArray standardError() const { return myErrorOutput; }

    // Made, launched and handed back (null, with the error, when it cannot start).
    static Task *launchedTask(const QString &path, const QStringList &arguments, Error *error = nullptr, QObject *parent = nullptr);

private:
    void finished(int code, QProcess::ExitStatus status);
    void readStandardError();

    QString myLaunchPath;
    QStringList myArguments;
    QString myDirectory;
    QProcessEnvironment myEnvironment;
    bool myHasEnvironment = false;
    bool myCaptures = false;
    bool myKeepsStandardError = false;
    bool myEndsWithLauncher = true;
    std::function<void(Task &)> myHandler;
    QProcess *myProcess = nullptr;
    bool myEnded = false;
    int myStatus = 0;
    TerminationReason myReason = TerminationReason::Exit;
    QByteArray myOutput, myErrorOutput;
};

} // namespace tq
