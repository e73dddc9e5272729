/*
 * Asks a separate program about OpenGL, so that a crash or hang there does not take the
 * application with it. start spawns the program with its standard output on a pipe; answer, which
 * needs a successful start, reads the pipe to its end, collects the exit status and weighs the
 * two. No value means no certain answer, while a default OpenGLFacts stands for a probe that
 * crashed, failed or ran out of time. The run owns the process and the pipe's read end, and finish
 * releases whichever is still held.
 */
#include "Platform/Kit/OpenGLProbe.h"

#include "Platform/Base/Log.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// After every Qt header: Xlib defines macros (None, Bool, Status) that Qt's headers use as names.
#include <X11/Xlib.h>

extern char **environ;

namespace tq {

namespace {

// The program's status when it has no certain answer.
constexpr int kNoCertainAnswerStatus = 2;
// More than the program could print.
constexpr qsizetype kMaxOutputBytes = 4096;

} // namespace

// Takes exactly "available 0" or "available 1" on the first line and "renderer " plus a name on
// the second; the offsets 10 and 9 are the lengths of those prefixes. "available 10" or output cut
// off before the second line gives no value. Further lines are ignored.
std::optional<OpenGLFacts> parseOpenGLProbeOutput(const QByteArray &output)
{
    const QList<QByteArray> lines = output.split('\n');
    if (lines.size() < 2 || !lines[0].startsWith("available ") || !lines[1].startsWith("renderer "))
        return std::nullopt;
    const QByteArray available = lines[0].mid(10);
    if (available != "0" && available != "1")
        return std::nullopt;
    return OpenGLFacts{available == "1", QString::fromLatin1(lines[1].mid(9))};
}

OpenGLProbeRun::~OpenGLProbeRun()
{
    // The kill has to come first: finish waits without a time limit, and a program still running
    // would block the destructor.
    if (myPid > 0)
        kill(myPid, SIGKILL);
    finish();
}

bool OpenGLProbeRun::start(const QString &program, const QByteArray &displayName)
{
    if (isStarted() || program.isEmpty())
        return false;
    int pipe[2];
    // Close-on-exec keeps both pipe ends out of the program and any other process started
    // meanwhile. The copy made by dup2 does not carry the flag, so standard output stays open.
    if (pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(pipe[0]);
        close(pipe[1]);
        return false;
    }
    const QByteArray path = QFile::encodeName(program);
    QByteArray display = displayName;
    char *arguments[] = {const_cast<char *>(path.constData()), display.data(), nullptr};
    pid_t pid = -1;
    const bool spawned = posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO) == 0 &&
                         posix_spawn(&pid, path.constData(), &actions, nullptr, arguments, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its write end, or read would never report the end of output and
    // each answer would last until the deadline.
    close(pipe[1]);
    if (!spawned) {
        close(pipe[0]);
        return false;
    }
    myPid = pid;
    myOutput = pipe[0];
    return true;
}

std::optional<OpenGLFacts> OpenGLProbeRun::answer(double timeoutSeconds)
{
    if (!isStarted())
        return std::nullopt;
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    bool ended = false, timedOut = false;
    while (!ended) {
        // Worked out anew each round, so interruptions do not extend the wait: with a timeout of 2
        // s and 1500 ms gone, poll gets 500. Reading and the wait for the exit below share this
        // one allowance.
        const qint64 left = qint64(timeoutSeconds * 1000) - clock.elapsed();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd waiting{myOutput, POLLIN, 0};
        const int ready = poll(&waiting, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue; // the deadline is checked above
        char buffer[512];
        const ssize_t n = read(myOutput, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ended = true;
        else
            output.append(buffer, n);
        if (output.size() > kMaxOutputBytes) {
            kill(myPid, SIGKILL); // not the program we know: it would fill the pipe and wait
            ended = true;
        }
    }
    // The program may close its output before it ends: it has the rest of the time to end.
    int status = 0;
    // 0 means still running, the pid means ended with status filled in, and a negative value means
    // there was no child left to wait for.
    pid_t reaped = 0;
    while (!timedOut) {
        reaped = waitpid(myPid, &status, WNOHANG);
        if (reaped < 0 && errno == EINTR)
            continue;
        if (reaped != 0)
            break;
        if (clock.elapsed() >= qint64(timeoutSeconds * 1000))
            timedOut = true;
        else
            poll(nullptr, 0, 5);
    }
    if (timedOut) {
        logMessage(QStringLiteral("The OpenGL probe did not answer in %1 s; views show frames drawn on the CPU").arg(timeoutSeconds));
        kill(myPid, SIGKILL);
        do
            reaped = waitpid(myPid, &status, 0);
        while (reaped < 0 && errno == EINTR);
    }
    // Already reaped, so the pid is forgotten before finish, which then only closes the pipe; the
    // system may give the number to another process.
    myPid = -1;
    finish();
    if (timedOut)
        return OpenGLFacts{};
    const std::optional<OpenGLFacts> facts = parseOpenGLProbeOutput(output);
    if (reaped < 0) // reaped by someone else: the output is all there is to go by
        return facts;
    // Checked before the output counts: this status gives no value even when the lines parse.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoCertainAnswerStatus)
        return std::nullopt;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && facts)
        return facts;
    logMessage(WIFSIGNALED(status) ? QStringLiteral("The OpenGL probe crashed (signal %1); views show frames drawn on the CPU").arg(WTERMSIG(status))
                                   : QStringLiteral("The OpenGL probe failed; views show frames drawn on the CPU"));
    return OpenGLFacts{};
}

// Can be called repeatedly, as -1 marks what is already released. The wait is repeated only when a
// signal interrupts it; any other error ends it.
void OpenGLProbeRun::finish()
{
    if (myPid > 0) {
        int status = 0;
        while (waitpid(myPid, &status, 0) < 0 && errno == EINTR) {
        }
        myPid = -1;
    }
    if (myOutput >= 0) {
        close(myOutput);
        myOutput = -1;
    }
}

// Empty when there is no GUI application or it does not run on X11. The name is copied, since the
// string belongs to the display connection.
QByteArray applicationX11DisplayName()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    return display ? QByteArray(DisplayString(display)) : QByteArray();
}

} // namespace tq
