/*
 * Runs a helper program through QProcess, collects its output and reports how it ended. launch
 * checks the path, sets up the channels and starts the program; the output then arrives through
 * signals, and finished gathers the rest, records the status and tells the handler and the
 * observers. These signals need a running event loop, which waitUntilExit provides. terminate,
 * interrupt and kill do nothing unless the program is running.
 */
#include "Platform/Base/Task.h"

#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"

#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace tq {

namespace {
// The exit status of a helper whose launcher was gone before it could start.
constexpr int kLauncherGoneExitStatus = 125;
} // namespace

Task::Task(QObject *parent) : QObject(parent) {}

Task::~Task()
{
    if (myProcess && myProcess->state() != QProcess::NotRunning) {
        // Disconnected first, so that waiting below does not call back into a task being
        // destroyed. The two waits can block for about 3 seconds.
        myProcess->disconnect(this);
        myProcess->terminate();
        if (!myProcess->waitForFinished(2000)) {
            myProcess->kill();
            myProcess->waitForFinished(1000);
        }
    }
}

bool Task::launch(Error *error)
{
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = Error(QStringLiteral("NSCocoaErrorDomain"), 4, {{kLocalizedDescriptionKey, reason}, {kFilePathErrorKey, myLaunchPath}});
        return false;
    };
    // myProcess stays set after a failed start, so that task cannot be launched again; a refused
    // path leaves it unset and can be corrected.
    if (myProcess)
        return fail(QStringLiteral("the task has been launched already"));
    const QFileInfo exe(myLaunchPath);
    // An absolute path is required because QProcess would look up a bare name in PATH.
    if (!exe.isAbsolute() || !exe.isFile() || !exe.isExecutable())
        return fail(QStringLiteral("launch path '%1' is not an executable file").arg(myLaunchPath));
    myProcess = new QProcess(this);
    myProcess->setProgram(exe.absoluteFilePath());
    myProcess->setArguments(myArguments);
    if (!myDirectory.isEmpty())
        myProcess->setWorkingDirectory(myDirectory);
    if (myHasEnvironment)
        myProcess->setProcessEnvironment(myEnvironment);
    // Three cases: both channels captured, only standard error read here while output passes
    // through, or both passed through.
    myProcess->setProcessChannelMode(myCaptures              ? QProcess::SeparateChannels
                                     : myKeepsStandardError ? QProcess::ForwardedOutputChannel
                                                            : QProcess::ForwardedChannels);
    // Gives the child a pipe as input, closed once it has started, so a child that reads gets end
    // of file and does not wait on the launcher's terminal.
    myProcess->setInputChannelMode(QProcess::ManagedInputChannel);
    if (myEndsWithLauncher) {
        // Taken in the parent, since getpid in the child would give the child's own id.
        const pid_t launcher = ::getpid();
        myProcess->setChildProcessModifier([launcher] {
            // In the child, before it runs: only system calls here.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != launcher)
                ::_exit(kLauncherGoneExitStatus);   // the launcher ended before the signal was set
        });
    }
    connect(myProcess, &QProcess::finished, this, &Task::finished);
    if (myCaptures) {
        connect(myProcess, &QProcess::readyReadStandardOutput, this, [this] { myOutput += myProcess->readAllStandardOutput(); });
        connect(myProcess, &QProcess::readyReadStandardError, this, [this] { myErrorOutput += myProcess->readAllStandardError(); });
    } else if (myKeepsStandardError) {
        connect(myProcess, &QProcess::readyReadStandardError, this, &Task::readStandardError);
    }
    myProcess->start(QIODevice::ReadWrite);
    if (!myProcess->waitForStarted(10000)) {
        const QString reason = myProcess->errorString();
        // QProcess sends no finished signal when the start fails, so the end is recorded here;
        // otherwise waitUntilExit would run to its timeout.
        myEnded = true;
        return fail(reason);
    }
    myProcess->closeWriteChannel();
    return true;
}

void Task::finished(int code, QProcess::ExitStatus status)
{
    // Takes what is still buffered, so the handler sees the complete output.
    if (myCaptures) {
        myOutput += myProcess->readAllStandardOutput();
        myErrorOutput += myProcess->readAllStandardError();
    } else if (myKeepsStandardError) {
        readStandardError();
    }
    myEnded = true;
    myReason = status == QProcess::CrashExit ? TerminationReason::UncaughtSignal : TerminationReason::Exit;
    myStatus = code;
    // The status is already set, so the handler can read it. The task must outlive the handler,
    // because the notification below names it as sender.
    if (myHandler)
        myHandler(*this);
    NotificationCenter::defaultCenter().postNotificationName(kTaskDidTerminateNotification, this);
}

void Task::readStandardError()
{
    const QByteArray read = myProcess->readAllStandardError();
    if (read.isEmpty())
        return;
    // Ours is where the child's lines would have gone; a closed one loses nothing we keep.
    if (std::fwrite(read.constData(), 1, size_t(read.size()), stderr) == size_t(read.size()))
        std::fflush(stderr);
    myErrorOutput += read;
    // Keeps the newest bytes: when the text is 10 bytes over the limit, the first 10 go.
    if (myErrorOutput.size() > kKeptStandardErrorBytes)
        myErrorOutput.remove(0, myErrorOutput.size() - kKeptStandardErrorBytes);
}

void Task::terminate()
{
    if (isRunning())
        myProcess->terminate();
}

void Task::interrupt()
{
    // QProcess has no call for SIGINT, so it is sent directly to the process id.
    if (isRunning())
        ::kill(pid_t(myProcess->processId()), SIGINT);
}

void Task::kill()
{
    if (isRunning())
        myProcess->kill();
}

bool Task::isRunning() const { return myProcess && !myEnded && myProcess->state() != QProcess::NotRunning; }

qint64 Task::processIdentifier() const { return myProcess ? myProcess->processId() : 0; }

// Answers true at once when nothing was launched. On a timeout it answers false and leaves the
// program running.
bool Task::waitUntilExit(double timeoutSeconds)
{
    if (!myProcess)
        return true;
    return RunLoop::main().runUntil([this] { return myEnded; }, timeoutSeconds);
}

// Null on failure, with the task already deleted. Without a parent, the caller must delete the
// returned task.
Task *Task::launchedTask(const QString &path, const QStringList &arguments, Error *error, QObject *parent)
{
    auto *task = new Task(parent);
    task->setLaunchPath(path);
    task->setArguments(arguments);
    if (!task->launch(error)) {
        delete task;
        return nullptr;
    }
    return task;
}

} // namespace tq
