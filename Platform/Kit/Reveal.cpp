#include "Platform/Kit/Reveal.h"

#include "Platform/Base/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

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

void openFolder(const QUrl &folder)
{
    const FolderOpener &opener = folderOpener();
    const bool opened = opener ? opener(folder) : QDesktopServices::openUrl(folder);
    if (!opened)
        logWarning(QStringLiteral("Cannot open %1").arg(folder.toString()));
}

} // namespace

void setRevealFolderOpener(FolderOpener opener) { folderOpener() = std::move(opener); }
void setFileManagerService(const QString &service) { fileManagerService() = service; }

bool revealFileInFileManager(const QUrl &fileURL)
{
    if (!fileURL.isLocalFile())
        return false;
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(fileURL.toLocalFile()).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService().isEmpty() ? kFileManagerService : fileManagerService(), kFileManagerPath, kFileManagerInterface, kFileManagerShowItemsMethod);
    call << QStringList{QString::fromLatin1(fileURL.toEncoded())} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kRevealTimeoutMilliseconds), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError())
            openFolder(folder);
        watcher->deleteLater();
    });
    return true;
}

} // namespace tq
