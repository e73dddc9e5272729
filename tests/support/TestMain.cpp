// Shared main() of every test program: a QApplication so that event loops, queued calls and
// timers work inside tests (the kit's own application where a program defines
// SCENIRA_KIT_APPLICATION). Unit tests run on Qt's offscreen platform; GUI tests use the X
// display that scripts/test provides.
//
// Tests are hermetic: before anything can read them, the user's home, config, cache, data and
// state folders point into a private temporary folder that goes with the process, so that a
// developer's saved defaults never change what a test sees and tests never write into them.
#include <QApplication>
#include <QDir>
#ifdef SCENIRA_KIT_APPLICATION
#include "Platform/Kit/Application.h"
using TestApplication = tq::Application;
#else
using TestApplication = QApplication;
#endif
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

void setFolder(const char *variable, const QString &path)
{
    QDir().mkpath(path);
    qputenv(variable, QFile::encodeName(path));
}

} // namespace

int main(int argc, char **argv)
{
#ifndef SCENIRA_GUI_TEST
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/scenira-test-home-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "Cannot make a private home folder for the tests: %s\n", qPrintable(home.errorString()));
        return 2;
    }
    // HOME first: QStandardPaths derives every folder not named by XDG_* from it.
    setFolder("HOME", home.path());
    setFolder("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")));
    setFolder("XDG_CACHE_HOME", home.filePath(QStringLiteral(".cache")));
    setFolder("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")));
    setFolder("XDG_STATE_HOME", home.filePath(QStringLiteral(".local/state")));
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
