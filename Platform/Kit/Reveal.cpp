/*
 * Asks the desktop's file manager over the session bus to show a file, and opens the file's folder
 * instead when the bus is not connected or the call ends in an error. That fallback uses the
 * replaceable opener if one is set, else openURLOnDesktop, which runs a program and turns its
 * outcome into one callback. The opener and the bus name are process-wide state, read at the
 * moment they are needed.
 */
#include "Platform/Kit/Reveal.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/Translate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <memory>
#include <utility>

namespace tq {

namespace {

FolderOpener &folderOpener()
{
    static FolderOpener opener;
    return opener;
}

QString &fileManagerService()
{
    static QString service;
    return service;
}

// `failed` hears failures only. With a replaced opener it is called before this function returns;
// through openURLOnDesktop it comes later.
void openFolder(const QUrl &folder, const OpenFinished &failed)
{
    const auto report = [folder, failed](const QString &failure) {
        if (failure.isEmpty())
            return;
        logWarning(QStringLiteral("Cannot open %1: %2").arg(folder.toString(), failure));
        if (failed)
            failed(failure);
    };
    if (const FolderOpener &opener = folderOpener()) {
        report(opener(folder) ? QString() : tq_translateString(QStringLiteral("No program could open it.")));
        return;
    }
    openURLOnDesktop(folder, report);
}

// The crash test comes first because an exit code means something only after a normal exit.
QString openerFailure(const QProcess &process)
{
    if (process.exitStatus() == QProcess::CrashExit)
        return tq_translateString(QStringLiteral("The program \"%1\" ended abnormally.")).arg(kDesktopOpenerProgram);
    return tq_translateString(QStringLiteral("The program \"%1\" could not open it (exit status %2).")).arg(kDesktopOpenerProgram).arg(process.exitCode());
}

} // namespace

void openURLOnDesktop(const QUrl &url, OpenFinished finished)
{
    const QString program = QStandardPaths::findExecutable(kDesktopOpenerProgram);
    if (program.isEmpty()) {
        const bool opened = QDesktopServices::openUrl(url);
        // Deferred to the event loop, so that `finished` is not called before this function has
        // returned.
        QTimer::singleShot(0, qApp, [finished, opened] {
            if (finished)
                finished(opened ? QString() : tq_translateString(QStringLiteral("No program could open it.")));
        });
        return;
    }
    // The process lives until it ends; `finished` hears once, whichever comes first.
    auto *process = new QProcess(qApp);
    // The copies of `tell` share this one callback, and the exchange empties it before the call. A
    // program still running after 10000 ms is reported as opened; if it then exits with 3, nothing
    // more is told.
    auto once = std::make_shared<OpenFinished>(std::move(finished));
    const auto tell = [once](const QString &failure) {
        if (OpenFinished f = std::exchange(*once, nullptr))
            f(failure);
    };
    QObject::connect(process, &QProcess::finished, process, [process, tell] {
        tell(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 ? QString() : openerFailure(*process));
        process->deleteLater();
    });
    // Only a failed start is handled here, since no finished signal follows it; after a crash
    // finished does follow, and reports and deletes there.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, tell](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        tell(tq_translateString(QStringLiteral("The program \"%1\" could not be started: %2")).arg(kDesktopOpenerProgram, process->errorString()));
        process->deleteLater();
    });
    // With the process as context, the timer's call is dropped once the process is deleted.
    QTimer::singleShot(kDesktopOpenerGraceMilliseconds, process, [tell] { tell(QString()); });
    process->setProgram(program);
    process->setArguments({QString::fromUtf8(url.toEncoded())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
}

void setRevealFolderOpener(FolderOpener opener) { folderOpener() = std::move(opener); }
void setFileManagerService(const QString &service) { fileManagerService() = service; }

// True means only that the request was taken up; a later failure arrives through `failed`.
bool revealFileInFileManager(const QUrl &fileURL, OpenFinished failed)
{
    if (!fileURL.isLocalFile())
        return false;
    // For /a/b.txt this is /a.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(fileURL.toLocalFile()).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder, failed);
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService().isEmpty() ? kFileManagerService : fileManagerService(), kFileManagerPath, kFileManagerInterface, kFileManagerShowItemsMethod);
    call << QStringList{QString::fromLatin1(fileURL.toEncoded())} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kRevealTimeoutMilliseconds), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder, failed] {
        // A timeout also arrives here, as an error reply.
        if (watcher->isError())
            openFolder(folder, failed);
        watcher->deleteLater();
    });
    return true;
}

} // namespace tq
