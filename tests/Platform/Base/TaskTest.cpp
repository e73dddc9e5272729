/*
 * Checks child processes and the operation queue, two ways of running work beside the caller. The
 * Task tests launch real programs and look at their output, their end and, through /proc, whether
 * they still exist. The queue tests run closures on other threads and collect results in atomics
 * or under a mutex. Each waits for the work to end before it reads what was collected, and the log
 * test puts the former log handler back afterwards.
 */
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/OperationQueue.h"
#include "Platform/Base/Task.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

using namespace tq;

TEST(Task, ArgumentsReachTheProgramLiterallyAndTheEndIsReported)
{
    QTemporaryDir dir;
    // Had a shell interpreted this, the command substitution would have created the file "pwned",
    // whose absence is checked below.
    const QString hostile = "$(touch " + dir.filePath("pwned") + "); `id` | & ;";
    Task task;
    task.setLaunchPath("/bin/echo");
    // The -n keeps echo from adding a newline, so the output is exactly the other two arguments
    // joined by one space.
    task.setArguments({"-n", hostile, "second word"});
    task.setCapturesOutput(true);
    int handled = 0, notified = 0;
    task.setTerminationHandler([&](Task &) { ++handled; });
    QObject owner;
    NotificationCenter::defaultCenter().addObserver(kTaskDidTerminateNotification, &task, [&](const Notification &) { ++notified; }, &owner);
    ASSERT_TRUE(task.launch());
    EXPECT_TRUE(task.waitUntilExit(10));
    EXPECT_EQ(task.standardOutput(), (hostile + " second word").toUtf8());
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned"))); // no shell ever saw it
    EXPECT_EQ(task.terminationStatus(), 0);
    // The handler and the notification have each come once by the time waitUntilExit has returned;
    // no further loop turn is run for them.
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(task.isRunning());

    Error error;
    // A relative path is refused: no task is returned and the error has a text.
    EXPECT_EQ(Task::launchedTask("relative/echo", {}, &error), nullptr);
    EXPECT_FALSE(error.localizedDescription().isEmpty());
    EXPECT_EQ(Task::launchedTask(dir.path(), {}, &error), nullptr); // a folder is no program

    Task sleeper;
    sleeper.setLaunchPath("/bin/sleep");
    sleeper.setArguments({"30"});
    ASSERT_TRUE(sleeper.launch());
    EXPECT_TRUE(sleeper.isRunning());
    sleeper.terminate();
    EXPECT_TRUE(sleeper.waitUntilExit(10));
    // The program would sleep for 30 seconds and the wait is at most 10, so its end within the
    // wait comes from the signal sent by terminate().
    EXPECT_EQ(sleeper.terminationReason(), Task::TerminationReason::UncaughtSignal);
}

namespace {

// Whether the process runs (neither gone nor a zombie waiting to be reaped).
bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The line reads pid, name in parentheses, state. The name may itself contain spaces or
    // parentheses, so the last one is sought. In "4711 (sleep) S 1" it is at index 11 and the
    // state letter at 13.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line[close + 2] != 'Z';
}

bool waitUntilGone(qint64 pid)
{
    QElapsedTimer timer;
    timer.start();
    while (isAlive(pid) && timer.elapsed() < 10000)
        QThread::msleep(20);
    // Asks again instead of assuming a timeout, so a process that ended just at the limit still
    // counts as gone.
    return !isAlive(pid);
}

} // namespace

// A helper ends with the program that launched it, whether that program is terminated or
// killed outright; a program of its own (opted out) goes on.
TEST(Task, AHelperEndsWithItsLauncherHoweverTheLauncherEnds)
{
    // Four runs: either mode combined with a signal the launcher could handle and with SIGKILL,
    // which no process can catch, so no cleanup code in the launcher can run then.
    for (const char *mode : {"ENDS", "STAYS"}) {
        for (const int signal : {SIGTERM, SIGKILL}) {
            SCOPED_TRACE(std::string(mode) + " after signal " + std::to_string(signal));
            QProcess launcher;
            launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            launcher.start(QStringLiteral(SCENIRA_BUILD_DIR "/tests/task_launcher_child"), {mode, "/bin/sleep", "60"});
            ASSERT_TRUE(launcher.waitForStarted());
            // Waits for the first line, which holds the helper's pid. If the launcher ends without
            // printing one, the loop stops, the text converts to 0 and the assertion below fails
            // instead of hanging.
            while (!launcher.canReadLine() && launcher.state() == QProcess::Running)
                launcher.waitForReadyRead(1000);
            const qint64 helper = launcher.readLine().trimmed().toLongLong();
            ASSERT_GT(helper, 0);
            ASSERT_TRUE(isAlive(helper));
            ::kill(pid_t(launcher.processId()), signal);
            ASSERT_TRUE(launcher.waitForFinished(10000));
            if (std::string(mode) == "ENDS") {
                EXPECT_TRUE(waitUntilGone(helper)) << "the helper outlived its launcher";
            } else {
                // The launcher has already finished here, so the helper is on its own. It is
                // killed next, as it would otherwise sleep on for the rest of its 60 seconds.
                EXPECT_TRUE(isAlive(helper));
                ::kill(pid_t(helper), SIGKILL);
                EXPECT_TRUE(waitUntilGone(helper));
            }
        }
    }
}

TEST(OperationQueue, BoundsConcurrencyAndRunsTheHighestPriorityFirst)
{
    OperationQueue queue(2);
    std::atomic<int> running{0}, peak{0};
    for (int i = 0; i < 8; ++i) {
        queue.addOperation([&](Operation &) {
            const int now = ++running;
            int seen = peak;
            // Raises peak to now without a lock. When the exchange fails, seen is reloaded with
            // the current peak: with now 2 and seen 1 it tries again, but once another thread has
            // stored 2 the loop ends.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            // Keeps each operation running long enough to overlap with another; without that, peak
            // might stay at 1 even though two are allowed.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --running;
        });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(peak, 2);
    EXPECT_EQ(queue.operationCount(), 0);

    OperationQueue serial(1);
    // Holds the queue until all four operations are in and adjusted; otherwise "low" could start
    // before the others were added.
    serial.setSuspended(true);
    std::mutex m;
    std::vector<std::string> order;
    const auto record = [&](std::string name) {
        return [&, name](Operation &) { std::lock_guard lock(m); order.push_back(name); };
    };
    auto low = serial.addOperation(record("low"), OperationQueuePriority::Low);
    auto normal = serial.addOperation(record("normal"));
    auto raised = serial.addOperation(record("raised"), OperationQueuePriority::VeryLow);
    auto cancelled = serial.addOperation(record("cancelled"), OperationQueuePriority::VeryHigh);
    bool completed = false;
    cancelled->setCompletionBlock([&] { completed = true; });
    raised->setQueuePriority(OperationQueuePriority::High); // changed while it waits
    cancelled->cancel();
    // A cancelled operation still counts until the queue has dealt with it.
    EXPECT_EQ(serial.operationCount(), 4);
    serial.setSuspended(false);
    serial.waitUntilAllOperationsAreFinished();
    // "raised" moved from VeryLow to High and so overtakes "normal" and "low". "cancelled" had the
    // highest priority, but its body does not run, although it finishes and its completion block
    // is called.
    EXPECT_EQ(order, (std::vector<std::string>{"raised", "normal", "low"}));
    EXPECT_TRUE(cancelled->isFinished());
    EXPECT_TRUE(completed);
    low->waitUntilFinished();
}

// A throw ends its operation and the log says what was thrown; the queue goes on.
TEST(OperationQueue, AThrowIsLoggedWithWhatWasThrown)
{
    QStringList lines;
    std::mutex linesLock;
    // The handler captures locals by reference, so the previous one must be restored before this
    // test returns. The lock is there because operations log from the queue's threads.
    const LogHandler previous = setLogHandler([&](const QString &l) {
        std::lock_guard lock(linesLock);
        lines << l;
    });
    OperationQueue queue(1);
    queue.addOperation([](Operation &) { throw Exception(QStringLiteral("TQTestException"), QStringLiteral("the disk went away")); });
    queue.addOperation([](Operation &) { throw std::runtime_error("no frames left"); });
    queue.addOperation([](Operation &) { throw 42; });
    bool ran = false;
    queue.addOperation([&](Operation &) { ran = true; });
    queue.waitUntilAllOperationsAreFinished();
    setLogHandler(previous);
    EXPECT_TRUE(ran);
    // Stops the test here if the count is wrong, as the lines are indexed below. With one
    // operation at a time and equal priorities, they come in the order of the throws.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains("TQTestException") && lines[0].contains("the disk went away")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("std::runtime_error") && lines[1].contains("no frames left")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains("no std::exception")) << lines[2].toStdString();
}
