#include "Classes/preview/TQStillcutterManager.h"

#include "Classes/frametool/TQStillcutterServer.h"
#include "Classes/preview/TQPreviewConnectionFailure.h"
#include "Classes/frametool/TiffFrameData.h"
#include "Platform/Base/BackgroundWork.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/MainThread.h"
#include "Platform/Base/ProcessInfo.h"
#include "Platform/Base/Task.h"
#include "Platform/Base/Translate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace tq {

using namespace stillcutter;

namespace {

// The tool registers its name once its movie is open: look for it this often, this far apart.
constexpr int kConnectPolls = 20;
constexpr int kConnectPollMilliseconds = 100;
// Room for the TIFF header and the message around the pixels.
constexpr qint64 kReplyOverheadBytes = 64 * 1024;
// How long a tool that just failed a request may take to answer `terminate`.
constexpr double kTerminateTimeoutSeconds = 1.0;
const QString kToolName = QStringLiteral("stillcutter");
const QString kUrlErrorKey = QStringLiteral("NSURL");
const QString kFrameMethodName = QStringLiteral("frameImageForMovieAtURL:atTime:withSize:error:");
const QString kProxyMethodName = QStringLiteral("toolWithMovieURL:error:");

QString standardizedPath(const QUrl &url) { return QDir::cleanPath(url.isLocalFile() ? url.toLocalFile() : url.path()); }

Error stillcutterError(int code, const QString &description, const QString &suggestion, const QVariantMap &more = {})
{
    QVariantMap info = more;
    info.insert(kLocalizedDescriptionKey, tq_translateString(description));
    if (!suggestion.isEmpty())
        info.insert(kLocalizedRecoverySuggestionErrorKey, tq_translateString(suggestion));
    return Error::applicationError(code, info);
}

const QString kReinstallSuggestion = QStringLiteral("You might try resinstalling Scenira");
const QString kRestartSuggestion = QStringLiteral("You might try restarting Scenira, or simply wait a while.");

} // namespace

struct TQStillcutterManager::Tool {
    enum class State { Idle, Starting, Ready, Failed };
    // All under the manager's table lock.
    State state = State::Idle;
    bool launchClaimed = false;   // the launch has been made, or is being made, on the main thread
    std::shared_ptr<ConnectionProxy> proxy;
    Error error;                  // why the start failed
    Task *task = nullptr;
    QString name;
    std::atomic<bool> taskEnded{false};   // the launched tool ended while its name was awaited
    std::atomic<bool> taskKilled{false};  // ... by a signal: it died, it did not fail to start
};

TQStillcutterManager &TQStillcutterManager::defaultManager()
{
    // Lives to the end of the process: its tools are ended at quit, not by static destruction.
    static TQStillcutterManager *manager = new TQStillcutterManager();
    return *manager;
}

TQStillcutterManager::TQStillcutterManager(QString toolPath, double timeoutSeconds)
    : myToolPath(std::move(toolPath)), myTimeout(timeoutSeconds)
{
    // Tools that were killed leave their names' socket files behind.
    connection::removeStaleNames();
}

TQStillcutterManager::~TQStillcutterManager()
{
    myAlive.reset();
    std::vector<OperationRef> connecting;
    {
        std::lock_guard lock(myTablesMutex);
        connecting.swap(myConnecting);
    }
    for (const OperationRef &operation : connecting) {
        operation->cancel();
        operation->waitUntilFinished();
    }
    std::map<QString, std::shared_ptr<Tool>> tools;
    QList<Task *> tasks;
    {
        std::lock_guard lock(myTablesMutex);
        tools.swap(myTools);
        tasks.swap(myTasks);
    }
    for (const auto &[url, tool] : tools)
        if (tool->proxy)
            tool->proxy->setDeathHandler({});
    // Tasks live on the main thread; deleting one ends its process.
    performOnMainThread([this, tasks] {
        QObject::disconnect(myQuitObservation);
        for (Task *task : tasks) {
            task->setTerminationHandler({});
            delete task;
        }
    }, true);
}

QString TQStillcutterManager::toolPath() const
{
    return myToolPath.isEmpty() ? Bundle::main().pathForResource(kToolName, QString()) : myToolPath;
}

QImage TQStillcutterManager::frameImageForMovieAtURL(const QUrl &url, double seconds, QSizeF size, Error *error)
{
    return defaultManager().frameImage(url, seconds, size, error);
}

QImage TQStillcutterManager::frameImage(const QUrl &url, double seconds, QSizeF size, Error *error)
{
    if (const Error remembered = lastErrorForURL(url); !remembered.isNull()) {
        if (error)
            *error = remembered;
        return {};
    }
    // A movie file that is not there (a preview movie the cache deleted) starts no tool; not
    // remembered, as the file may come back.
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        if (error)
            *error = stillcutterError(kFileNotFoundErrorCode, QStringLiteral("The movie file does not exist"), {},
                                      {{kFilePathErrorKey, url.toLocalFile()}, {kUrlErrorKey, url.toString()}});
        return {};
    }
    const auto proxy = toolWithMovieURL(url, error);
    if (!proxy)
        return {};
    const bool atSize = size.width() >= 1 && size.height() >= 1;
    const QSize limit = atSize ? QSize(int(std::lround(std::min<double>(size.width(), kMaximumFrameDimension))),
                                       int(std::lround(std::min<double>(size.height(), kMaximumFrameDimension))))
                               : QSize(kMaximumFrameDimension, kMaximumFrameDimension);
    // The limit goes with this request: another thread may ask the same tool for another size.
    const qint64 replyLimit = qint64(limit.width()) * limit.height() * 4 + kReplyOverheadBytes;
    QString name, reason;
    try {
        const QCborValue answer = proxy->call(kFrameImageMethod, {seconds, size.width(), size.height()}, replyLimit);
        if (answer.isNull())
            return {};
        if (!answer.isByteArray()) {
            name = kPortReceiveException;
            reason = QStringLiteral("the frame tool answered no data");
        } else {
            QImage image = imageFromTiffData(answer.toByteArray(), limit, &reason);
            if (!image.isNull())
                return image;
            name = kPortReceiveException;
        }
    } catch (const Exception &exception) {
        name = exception.name();
        reason = exception.reason();
    }
    logMessage(QStringLiteral("%1 caught %2: %3 when getting server root proxy for %4").arg(kFrameMethodName, name, reason, url.toString()));
    if (error) {
        QVariantMap info{{kLocalizedDescriptionKey, name}, {kLocalizedFailureReasonErrorKey, reason}, {kUrlErrorKey, url.toString()}};
        *error = Error::applicationError(kProgramFailedErrorCode, info);
    }
    terminateTool(proxy, name == kPortTimeoutException);
    return {};
}

void TQStillcutterManager::terminateTool(const std::shared_ptr<ConnectionProxy> &proxy, bool unanswered)
{
    // Only the tool behind this connection: another thread may have started the movie's next
    // tool already.
    Task *task = nullptr;
    {
        std::lock_guard lock(myTablesMutex);
        const auto it = myProxyTasks.find(proxy.get());
        if (it != myProxyTasks.end())
            task = it->second;
    }
    // Told over the connection while it still works; a tool that broke the protocol cannot
    // hear that, so it also gets the termination signal. One that hangs, or was stopped, hears
    // neither: it is killed at once.
    if (!unanswered && proxy->isValid()) {
        proxy->setRequestTimeout(kTerminateTimeoutSeconds);
        proxy->setReplyTimeout(kTerminateTimeoutSeconds);
        try {
            proxy->call(kTerminateMethod);
        } catch (const Exception &exception) {
            logCaughtException(QStringLiteral("terminate"), exception);
        }
    }
    proxy->invalidate();   // drops the proxy from the table (connectionDidDie)
    if (!task)
        return;   // already ended and dropped
    performOnMainThread([this, task, unanswered] {
        std::lock_guard lock(myTablesMutex);
        if (!myTasks.contains(task))   // ended meanwhile
            return;
        if (unanswered)
            task->kill();
        else
            task->terminate();
    });
}

Error TQStillcutterManager::lastErrorForURL(const QUrl &url) const
{
    std::lock_guard lock(myTablesMutex);
    const auto it = myErrors.find(standardizedPath(url));
    return it == myErrors.end() ? Error() : it->second;
}

void TQStillcutterManager::setErrorForURL(const Error &error, const QUrl &url)
{
    std::lock_guard lock(myTablesMutex);
    if (error.isNull())
        myErrors.erase(standardizedPath(url));
    else
        myErrors[standardizedPath(url)] = error;
}

std::shared_ptr<ConnectionProxy> TQStillcutterManager::toolWithMovieURL(const QUrl &url, Error *error)
{
    const QString key = url.toString();
    std::unique_lock lock(myTablesMutex);
    std::shared_ptr<Tool> tool = myTools[key];
    if (tool && tool->state == Tool::State::Ready) {
        const auto proxy = tool->proxy;
        // Validity is checked outside the lock: noticing a death runs a handler that takes it.
        lock.unlock();
        if (proxy->isValid()) {
            if (error)
                *error = Error();
            return proxy;
        }
        lock.lock();
        tool = myTools[key];
        if (tool && tool->state == Tool::State::Ready && tool->proxy == proxy)
            tool.reset();   // dead, and its handler has not dropped it yet
    }
    if (!tool || tool->state == Tool::State::Failed) {
        tool = std::make_shared<Tool>();
        myTools[key] = tool;
    }
    if (tool->state == Tool::State::Idle) {
        tool->state = Tool::State::Starting;
        const QString path = toolPath();
        if (path.isEmpty() || !QFileInfo(path).isExecutable()) {
            lock.unlock();
            finishStart(url, tool, nullptr,
                        stillcutterError(kFileNotFoundErrorCode, QStringLiteral("Could not find stillcutter"), kReinstallSuggestion));
            lock.lock();
        } else if (!isMainThread()) {
            // Queued, never waited for: a main-thread caller of this movie may make it first.
            std::weak_ptr<int> alive = myAlive;
            performOnMainThread([this, alive, url, tool] {
                if (!alive.lock())
                    return;
                {
                    std::lock_guard claim(myTablesMutex);
                    if (std::exchange(tool->launchClaimed, true))
                        return;
                }
                launchTool(url, tool);
            });
        }
    }
    // Wait for the start, holding no lock; on the main thread, make a launch still queued.
    while (tool->state == Tool::State::Starting) {
        if (isMainThread() && !tool->launchClaimed) {
            tool->launchClaimed = true;
            lock.unlock();
            launchTool(url, tool);
            lock.lock();
            continue;
        }
        myStartEnded.wait(lock);
    }
    if (error)
        *error = tool->state == Tool::State::Ready ? Error() : tool->error;
    return tool->state == Tool::State::Ready ? tool->proxy : nullptr;
}

void TQStillcutterManager::launchTool(const QUrl &url, const std::shared_ptr<Tool> &tool)
{
    const QString path = toolPath();
    const QVariantMap where{{kFilePathErrorKey, path}, {kUrlErrorKey, url.toString()}};
    const QString name = globallyUniqueString();
    Error launchError;
    Task *task = Task::launchedTask(path, {url.toString(QUrl::FullyEncoded), name}, &launchError);
    if (!task) {
        finishStart(url, tool, nullptr,
                    stillcutterError(kProgramFailedErrorCode, QStringLiteral("Could not launch stillcutter"), kReinstallSuggestion, where));
        return;
    }
    task->setTerminationHandler([this](Task &ended) { taskDidTerminate(&ended); });
    std::lock_guard lock(myTablesMutex);
    myTasks.append(task);
    myTaskPids[task] = task->processIdentifier();
    tool->task = task;
    tool->name = name;
    if (!myQuitObservation && QCoreApplication::instance())
        myQuitObservation = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] { killAllTasks(); });
    myConnecting.push_back(background::add(BackgroundWorkKind::FrameTools,
                                           [this, url, tool](Operation &operation) { connectTool(url, tool, operation); }));
}

void TQStillcutterManager::connectTool(const QUrl &url, const std::shared_ptr<Tool> &tool, Operation &operation)
{
    const QString path = toolPath();
    const QVariantMap where{{kFilePathErrorKey, path}, {kUrlErrorKey, url.toString()}};
    QString name;
    {
        std::lock_guard lock(myTablesMutex);
        name = tool->name;
    }
    // The tool registers its name once its movie is open.
    std::shared_ptr<ConnectionProxy> proxy;
    for (int poll = 0; poll < kConnectPolls && !proxy && !tool->taskEnded && !operation.isCancelled(); ++poll) {
        QThread::msleep(kConnectPollMilliseconds);
        proxy = ConnectionProxy::connectToName(name);
    }
    if (!proxy) {
        // A tool still running stays in the task list and ends by itself when idle. One that
        // was killed is not remembered: the next request starts another.
        const Error error =
            stillcutterError(kProgramFailedErrorCode, QStringLiteral("Could not connect to stillcutter"), kRestartSuggestion, where);
        // A tool killed while it started is replaced at the next request; any other leaves the
        // strips empty, which the user hears of once.
        if (!tool->taskKilled && !operation.isCancelled())
            announcePreviewConnectionFailure(error, myToldConnectionFailure);
        finishStart(url, tool, nullptr, error, !tool->taskKilled);
        return;
    }
    proxy->setRequestTimeout(myTimeout);
    proxy->setReplyTimeout(std::min(myTimeout, kStillcutterAnswerSeconds));
    const ConnectionProxy *raw = proxy.get();
    proxy->setDeathHandler([this, raw] { connectionDidDie(raw); });
    finishStart(url, tool, proxy, Error());
}

void TQStillcutterManager::finishStart(const QUrl &url, const std::shared_ptr<Tool> &tool, std::shared_ptr<ConnectionProxy> proxy,
                                       const Error &error, bool remember)
{
    // Remembered before anyone is woken, so that a failed start is never tried again.
    if (remember)
        setErrorForURL(error, url);
    {
        std::lock_guard lock(myTablesMutex);
        if (proxy)
            myProxyTasks[proxy.get()] = tool->task;
        tool->proxy = std::move(proxy);
        tool->error = error;
        tool->state = tool->proxy ? Tool::State::Ready : Tool::State::Failed;
        std::erase_if(myConnecting, [](const OperationRef &operation) { return operation->isFinished(); });
    }
    myStartEnded.notify_all();
}

void TQStillcutterManager::connectionDidDie(const ConnectionProxy *proxy)
{
    std::lock_guard lock(myTablesMutex);
    std::erase_if(myTools, [&](const auto &entry) { return entry.second->proxy.get() == proxy; });
}

void TQStillcutterManager::taskDidTerminate(Task *task)
{
    {
        std::lock_guard lock(myTablesMutex);
        // A start under way ends by itself, at once when it was this task's. Only this task's
        // tool goes: the movie's next tool may be running already.
        std::erase_if(myTools, [&](const auto &entry) {
            if (entry.second->task != task)
                return false;
            if (entry.second->state == Tool::State::Starting) {
                entry.second->taskKilled = task->terminationReason() == Task::TerminationReason::UncaughtSignal;
                entry.second->taskEnded = true;
                return false;
            }
            return true;
        });
        myTasks.removeAll(task);
        myTaskPids.erase(task);
        std::erase_if(myProxyTasks, [&](const auto &entry) { return entry.second == task; });
    }
    task->deleteLater();
}

void TQStillcutterManager::killAllTasks()
{
    std::lock_guard lock(myTablesMutex);
    for (Task *task : myTasks)
        task->terminate();
}

QList<qint64> TQStillcutterManager::toolProcessIdentifiers() const
{
    std::lock_guard lock(myTablesMutex);
    QList<qint64> ids;
    for (const auto &[task, pid] : myTaskPids)
        ids.append(pid);
    return ids;
}

} // namespace tq
