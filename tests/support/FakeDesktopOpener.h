#pragma once
// A stand-in for the desktop's URL opener program: a script of that name in a private folder put
// first on PATH for the object's life. It notes each URL it was given and ends as the test says
// (an exit status, or killed by a signal), so that no real browser or file manager starts.
#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace tq::testsupport {

class FakeDesktopOpener {
public:
    // `exitStatus` >= 0 exits with it; a negative one kills the script with that signal.
    explicit FakeDesktopOpener(const QString &programName, int exitStatus)
        : myOldPath(qgetenv("PATH"))
    {
        const QString script = myDir.filePath(programName);
        QFile file(script);
        const QByteArray ending = exitStatus >= 0 ? "exit " + QByteArray::number(exitStatus) : "kill -" + QByteArray::number(-exitStatus) + " $$";
        myIsReady = myDir.isValid() && file.open(QIODevice::WriteOnly)
            && file.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/asked\"\n" + ending + "\n") > 0
            && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        file.close();
        qputenv("PATH", QFile::encodeName(myDir.path()) + ':' + myOldPath);
    }
    ~FakeDesktopOpener() { qputenv("PATH", myOldPath); }
    FakeDesktopOpener(const FakeDesktopOpener &) = delete;
    FakeDesktopOpener &operator=(const FakeDesktopOpener &) = delete;

    bool isReady() const { return myIsReady; }
    // The URLs it was given, in order.
    QStringList asked() const
    {
        QFile file(myDir.filePath(QStringLiteral("asked")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir myDir;
    QByteArray myOldPath;
    bool myIsReady = false;
};

} // namespace tq::testsupport
