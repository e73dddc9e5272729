/*
 * Runs one asynchronous check for a newer package of the running program, as a chain of callbacks
 * on a single object. The owner lookup through dpkg-query yields a package name, which leads to a
 * PackageKit transaction, whose signals fill in the newer version or an error until its end signal
 * picks the result. Every outcome goes through finish(), which lets the first one win, so
 * timeouts, failed replies and late signals can overlap without a second answer. The transaction
 * path doubles as the mark that signals may be connected.
 */
#include "Classes/app/TQUpdateCheck.h"

#include "Platform/Base/Log.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QTimer>

namespace tq {

namespace {

const QString kPackageKitService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPackageKitPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kPackageKitInterface = QStringLiteral("org.freedesktop.PackageKit");
const QString kTransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
const QString kBusAddressVariable = QStringLiteral("SCENIRA_PACKAGE_MANAGER_BUS");
const QString kPrivateBusName = QStringLiteral("scenira-package-manager-bus");

// PackageKit's filter bit field with only "none" set, and its exit code for success.
constexpr qulonglong kPackageKitFilterNone = 1ull << 1;
constexpr uint kPackageKitExitSuccess = 1;

} // namespace

QString tqPackageFromOwnerLine(const QString &line)
{
    // Colon plus space ends the owner part, so an architecture suffix does not split early: in
    // "scenira:amd64: /usr/bin/Scenira" the match is at 13. Not found (-1) and an empty owner (0)
    // both give no package.
    const qsizetype separator = line.indexOf(QStringLiteral(": "));
    if (separator <= 0)
        return {};
    // Several packages may share a folder ("a, b: /usr/bin"); a file has one.
    const QString package = line.left(separator).section(QLatin1Char(','), 0, 0).trimmed();
    // Drops the architecture, "scenira:amd64" becoming "scenira", because packageListed() compares
    // with the bare name in a package ID.
    return package.section(QLatin1Char(':'), 0, 0);
}

QDBusConnection TQUpdateCheck::packageManagerBus()
{
    const QString address = qEnvironmentVariable(kBusAddressVariable.toLatin1().constData());
    if (address.isEmpty())
        return QDBusConnection::systemBus();
    // The fixed connection name makes later calls return the same connection, so signals are
    // disconnected on the one they were connected on.
    return QDBusConnection::connectToBus(address, kPrivateBusName);
}

TQUpdateCheck::TQUpdateCheck(const QString &programPath, Done done, QObject *parent)
    : QObject(parent), myProgramPath(programPath), myDone(std::move(done))
{
}

// Does nothing when no transaction is open. Destroying an unfinished check does not call the done
// callback.
TQUpdateCheck::~TQUpdateCheck() { listenToTransaction(false); }

void TQUpdateCheck::start()
{
    // Which package holds the program: the path is one argument of its own, never read by a shell.
    auto *dpkg = new QProcess(this);
    connect(dpkg, &QProcess::finished, this, [this, dpkg](int exitCode, QProcess::ExitStatus status) {
        dpkg->deleteLater();
        const QString line = QString::fromUtf8(dpkg->readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
        // A crash, a kill by the timer below or a nonzero exit counts as no owner.
        ownerFound(status == QProcess::NormalExit && exitCode == 0 ? tqPackageFromOwnerLine(line) : QString());
    });
    connect(dpkg, &QProcess::errorOccurred, this, [this, dpkg](QProcess::ProcessError error) {
        // Other errors are ignored here; a killed process still emits finished, which would
        // otherwise make ownerFound() run twice.
        if (error != QProcess::FailedToStart)
            return;
        dpkg->deleteLater();
        ownerFound({});   // no dpkg: no package installed the program
    });
    // With dpkg as its context, the timer is dropped once the process object is deleted.
    QTimer::singleShot(kOwnerLookupTimeoutMilliseconds, dpkg, [dpkg] { dpkg->kill(); });
    // The "--" keeps a path that starts with a dash from being read as an option.
    dpkg->start(QStringLiteral("dpkg-query"), {QStringLiteral("--search"), QStringLiteral("--"), myProgramPath});
}

void TQUpdateCheck::ownerFound(const QString &packageName)
{
    myPackageName = packageName;
    if (myPackageName.isEmpty()) {
        finish({TQUpdateCheckResult::Kind::NotInstalledFromPackage, {}, {}, {}});
        return;
    }
    QDBusConnection bus = packageManagerBus();
    if (!bus.isConnected()) {
        finish({TQUpdateCheckResult::Kind::NoPackageManager, myPackageName, {}, bus.lastError().message()});
        return;
    }
    // One limit spans both creating the transaction and listing the updates. It is not cancelled;
    // firing after an answer has no effect.
    QTimer::singleShot(kAnswerTimeoutMilliseconds, this, [this] {
        finish({TQUpdateCheckResult::Kind::Failed, myPackageName, {}, QStringLiteral("The package manager did not answer in time.")});
    });
    const QDBusMessage create = QDBusMessage::createMethodCall(kPackageKitService, kPackageKitPath, kPackageKitInterface, QStringLiteral("CreateTransaction"));
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(create), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            // A missing service is an expected outcome with its own kind, and finish() logs only
            // Failed.
            const bool absent = error.type() == QDBusError::ServiceUnknown;
            finish({absent ? TQUpdateCheckResult::Kind::NoPackageManager : TQUpdateCheckResult::Kind::Failed, myPackageName, {}, error.message()});
            return;
        }
        transactionCreated(reply.value().path());
    });
}

bool TQUpdateCheck::listenToTransaction(bool on)
{
    if (myTransactionPath.isEmpty())
        return false;
    QDBusConnection bus = packageManagerBus();
    // Only the transaction's own signals, from the service that made it.
    const struct {
        const char *name;
        const char *slot;
    } signalsOfTransaction[] = {
        {"Package", SLOT(packageListed(uint, QString, QString))},
        {"ErrorCode", SLOT(errorReported(uint, QString))},
        {"Finished", SLOT(transactionFinished(uint, uint))},
    };
    bool all = true;
    for (const auto &signal : signalsOfTransaction) {
        const QString name = QString::fromLatin1(signal.name);
        // The call stands before "&& all" so that one failure does not short-circuit the remaining
        // signals, which matters when disconnecting.
        all = (on ? bus.connect(kPackageKitService, myTransactionPath, kTransactionInterface, name, this, signal.slot)
                  : bus.disconnect(kPackageKitService, myTransactionPath, kTransactionInterface, name, this, signal.slot)) &&
              all;
    }
    return all;
}

void TQUpdateCheck::transactionCreated(const QString &transactionPath)
{
    // The timeout may have answered while the transaction was being created. Going on would
    // connect signals that finish(), returning early, would not disconnect.
    if (myIsFinished)
        return;
    myTransactionPath = transactionPath;
    // Listening starts before GetUpdates is sent, so no early signal is lost.
    if (!listenToTransaction(true)) {
        finish({TQUpdateCheckResult::Kind::Failed, myPackageName, {}, packageManagerBus().lastError().message()});
        return;
    }
    QDBusMessage getUpdates = QDBusMessage::createMethodCall(kPackageKitService, transactionPath, kTransactionInterface, QStringLiteral("GetUpdates"));
    getUpdates << QVariant::fromValue(kPackageKitFilterNone);
    auto *watcher = new QDBusPendingCallWatcher(packageManagerBus().asyncCall(getUpdates), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<> reply = *call;
        // A successful reply carries no updates; they arrive as Package signals, and Finished
        // closes the list.
        if (reply.isError())
            finish({TQUpdateCheckResult::Kind::Failed, myPackageName, {}, reply.error().message()});
    });
}

void TQUpdateCheck::packageListed(uint, const QString &packageId, const QString &)
{
    // A package ID is "name;version;architecture;data".
    const QStringList parts = packageId.split(QLatin1Char(';'));
    // GetUpdates lists only updates, so a matching name is enough and no versions are compared.
    // "scenira;2.1;amd64;x" stores "2.1"; a later match replaces it.
    if (parts.size() >= 2 && parts[0] == myPackageName)
        myNewerVersion = parts[1];
}

void TQUpdateCheck::errorReported(uint code, const QString &details)
{
    // Only stored, for transactionFinished() to report. The fallback text keeps it non-empty,
    // since emptiness there means no error.
    myError = details.isEmpty() ? QStringLiteral("PackageKit error %1").arg(code) : details;
}

void TQUpdateCheck::transactionFinished(uint exit, uint)
{
    // A reported error outweighs a successful exit code and any version already found.
    if (!myError.isEmpty() || exit != kPackageKitExitSuccess) {
        finish({TQUpdateCheckResult::Kind::Failed, myPackageName, {},
                myError.isEmpty() ? QStringLiteral("The package manager stopped without listing its updates (exit %1).").arg(exit) : myError});
        return;
    }
    if (!myNewerVersion.isEmpty())
        finish({TQUpdateCheckResult::Kind::NewerVersionAvailable, myPackageName, myNewerVersion, {}});
    else
        finish({TQUpdateCheckResult::Kind::UpToDate, myPackageName, {}, {}});
}

void TQUpdateCheck::finish(TQUpdateCheckResult result)
{
    if (myIsFinished)
        return;
    myIsFinished = true;
    // Must precede clearing the path, which disconnecting needs.
    listenToTransaction(false);
    myTransactionPath.clear();
    if (result.kind == TQUpdateCheckResult::Kind::Failed)
        logMessage(QStringLiteral("The check for updates failed: %1").arg(result.detail));
    if (myDone)
        myDone(result);
}

} // namespace tq
