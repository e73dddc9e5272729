#pragma once
// Showing a file in the desktop's file manager: an asynchronous ShowItems call (the file's URI,
// an empty startup id) to the session bus's org.freedesktop.FileManager1 service. When the call
// fails, or no answer comes within kRevealTimeoutMilliseconds, the file's folder goes to the
// desktop's URL opener instead. Nothing blocks; main thread.
#include <QString>
#include <QUrl>
#include <functional>

namespace tq {

inline const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
inline const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
inline const QString kFileManagerInterface = QStringLiteral("org.freedesktop.FileManager1");
inline const QString kFileManagerShowItemsMethod = QStringLiteral("ShowItems");
constexpr int kRevealTimeoutMilliseconds = 2000;

// Opens a folder URL; answers whether it did. Tests set their own, so that they start no program.
using FolderOpener = std::function<bool(const QUrl &folder)>;
// A null opener restores the desktop's (QDesktopServices).
void setRevealFolderOpener(FolderOpener opener);
// The bus name asked; empty restores kFileManagerService. Tests that share a bus with a stand-in
// of the file manager name one that nobody holds.
void setFileManagerService(const QString &service);

// Only for a local file URL; answers false (and does nothing) for anything else.
bool revealFileInFileManager(const QUrl &fileURL);

} // namespace tq
