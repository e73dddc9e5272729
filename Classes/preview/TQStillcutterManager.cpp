#include "Classes/preview/TQStillcutterManager.h"

#include "Classes/frametool/TQStillcutterServer.h"
#include "Classes/frametool/TiffFrameData.h"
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
#include <cmath>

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
    std::mutex startMutex;   // held by the one caller starting this movie's tool
    std::shared_ptr<ConnectionProxy> proxy;
    Task *task = nullptr;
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
}

TQStillcutterManager::~TQStillcutterManager()
{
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
    const auto proxy = toolWithMovieURL(url, error);
    if (!proxy)
        return {};
    const bool atSize = size.width() >= 1 && size.height() >= 1;
    const QSize limit = atSize ? QSize(int(std::lround(std::min<double>(size.width(), kMaximumFrameDimension))),
                                       int(std::lround(std::min<double>(size.height(), kMaximumFrameDimension))))
                               : QSize(kMaximumFrameDimension, kMaximumFrameDimension);
    proxy->setMaximumMessageSize(qint64(limit.width()) * limit.height() * 4 + kReplyOverheadBytes);
    QString name, reason;
    try {
        const QCborValue answer = proxy->call(kFrameImageMethod, {seconds, size.width(), size.height()});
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
    terminateTool(url, proxy);
    return {};
}

void TQStillcutterManager::terminateTool(const QUrl &url, const std::shared_ptr<ConnectionProxy> &proxy)
{
    // Told over the connection while it still works; a tool that hangs or broke the protocol
    // cannot hear that, so it also gets the termination signal.
    if (proxy->isValid()) {
        proxy->setRequestTimeout(kTerminateTimeoutSeconds);
        proxy->setReplyTimeout(kTerminateTimeoutSeconds);
        try {
            proxy->call(kTerminateMethod);
        } catch (const Exception &exception) {
            logCaughtException(QStringLiteral("terminate"), exception);
        }
    }
    proxy->invalidate();   // drops the proxy from the table (connectionDidDie)
    const QString movie = url.toString(QUrl::FullyEncoded);
    performOnMainThread([this, movie] {
        std::lock_guard lock(myTablesMutex);
        for (Task *task : myTasks)
            if (task->arguments().value(0) == movie)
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
    std::shared_ptr<Tool> tool;
    std::shared_ptr<ConnectionProxy> proxy;
    {
        std::lock_guard lock(myTablesMutex);
        auto &entry = myTools[key];
        if (!entry)
            entry = std::make_shared<Tool>();
        tool = entry;
        proxy = tool->proxy;
    }
    // Validity is checked outside the table lock: noticing a death runs a handler that takes it.
    if (proxy && proxy->isValid())
        return proxy;
    // Callers for the same movie wait here for each other, so that one tool is started.
    std::lock_guard start(tool->startMutex);
    {
        std::lock_guard lock(myTablesMutex);
        proxy = tool->proxy;
    }
    if (proxy && proxy->isValid())
        return proxy;
    Error failure;
    proxy = startTool(url, tool, failure);
    if (error)
        *error = failure;
    setErrorForURL(failure, url);
    return proxy;
}

std::shared_ptr<ConnectionProxy> TQStillcutterManager::startTool(const QUrl &url, const std::shared_ptr<Tool> &tool, Error &error)
{
    const QString path = toolPath();
    if (path.isEmpty() || !QFileInfo(path).isExecutable()) {
        error = stillcutterError(kFileNotFoundErrorCode, QStringLiteral("Could not find stillcutter"), kReinstallSuggestion);
        return nullptr;
    }
    const QVariantMap where{{kFilePathErrorKey, path}, {kUrlErrorKey, url.toString()}};
    const QString name = globallyUniqueString();
    Task *task = nullptr;
    // The task lives on the main thread, where its termination is noticed.
    performOnMainThread([&] {
        Error launchError;
        task = Task::launchedTask(path, {url.toString(QUrl::FullyEncoded), name}, &launchError);
        if (!task)
            return;
        task->setTerminationHandler([this](Task &ended) { taskDidTerminate(&ended); });
        std::lock_guard lock(myTablesMutex);
        myTasks.append(task);
        tool->task = task;
        if (!myQuitObservation && QCoreApplication::instance())
            myQuitObservation = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] { killAllTasks(); });
    }, true);
    if (!task) {
        error = stillcutterError(kProgramFailedErrorCode, QStringLiteral("Could not launch stillcutter"), kReinstallSuggestion, where);
        return nullptr;
    }
    std::shared_ptr<ConnectionProxy> proxy;
    for (int poll = 0; poll < kConnectPolls && !proxy; ++poll) {
        QThread::msleep(kConnectPollMilliseconds);
        proxy = ConnectionProxy::connectToName(name);
    }
    if (!proxy) {
        // The tool stays in the task list and ends by itself when idle.
        error = stillcutterError(kProgramFailedErrorCode, QStringLiteral("Could not connect to stillcutter"), kRestartSuggestion, where);
        return nullptr;
    }
    proxy->setRequestTimeout(myTimeout);
    proxy->setReplyTimeout(myTimeout);
    const ConnectionProxy *raw = proxy.get();
    proxy->setDeathHandler([this, raw] { connectionDidDie(raw); });
    std::lock_guard lock(myTablesMutex);
    tool->proxy = proxy;
    myTools[url.toString()] = tool;   // again, should a death have dropped the entry meanwhile
    return proxy;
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
        const QString movie = task->arguments().value(0);
        std::erase_if(myTools, [&](const auto &entry) {
            return entry.second->task == task || QUrl(entry.first).toString(QUrl::FullyEncoded) == movie;
        });
        myTasks.removeAll(task);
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
    for (Task *task : myTasks)
        if (task->isRunning())
            ids.append(task->processIdentifier());
    return ids;
}

} // namespace tq
