#pragma once
// Showing a file in the desktop's file manager: an asynchronous ShowItems call (the file's URI,
// an empty startup id) to the session bus's org.freedesktop.FileManager1 service. When the call
// fails, or no answer comes within kRevealTimeoutMilliseconds, the file's folder goes to the
// desktop's URL opener instead. Nothing blocks; main thread.
//
// The desktop's URL opener is the program kDesktopOpenerProgram found on PATH, started without
// a shell with the URL as its one argument, and its exit status read: it opened the URL when it
// exits with 0, or is still running after kDesktopOpenerGraceMilliseconds (it stayed as the
// program that shows it). Without the program, Qt's own opener is asked.
#include <QString>
#include <QUrl>
#include <functional>

namespace tq {

inline const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
inline const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
inline const QString kFileManagerInterface = QStringLiteral("org.freedesktop.FileManager1");
inline const QString kFileManagerShowItemsMethod = QStringLiteral("ShowItems");
constexpr int kRevealTimeoutMilliseconds = 2000;
inline const QString kDesktopOpenerProgram = QStringLiteral("xdg-open");
constexpr int kDesktopOpenerGraceMilliseconds = 10000;

// What an opening came to: empty when the URL was opened, else why not, in words for the user.
using OpenFinished = std::function<void(const QString &failure)>;
// Hands the URL to the desktop's opener; `finished` hears once, on the main thread, later.
void openURLOnDesktop(const QUrl &url, OpenFinished finished);

// Opens a folder URL; answers whether it did. Tests set their own, so that they start no program.
using FolderOpener = std::function<bool(const QUrl &folder)>;
// A null opener restores the desktop's (QDesktopServices).
void setRevealFolderOpener(FolderOpener opener);
// The bus name asked; empty restores kFileManagerService. Tests that share a bus with a stand-in
// of the file manager name one that nobody holds.
void setFileManagerService(const QString &service);

// Only for a local file URL; answers false (and does nothing) for anything else. `failed`
// hears why when neither the file manager nor the opener could show the folder.
bool revealFileInFileManager(const QUrl &fileURL, OpenFinished failed = {});

} // namespace tq
