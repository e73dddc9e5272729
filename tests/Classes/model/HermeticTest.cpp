/*
 * Verifies that the home folder, the standard writable folders and both settings stores lie below
 * the temporary folder, and that the default image duration is either unset or 5.0.
 */
#include "Classes/model/TQGraphic.h"
#include "Platform/Base/UserDefaults.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tq;

// The model reads durations and switches from the user's defaults: the test programs keep them
// in a private folder, so a developer's own settings never change a result.
TEST(TestEnvironment, UserFoldersAndDefaultsArePrivateToTheRun)
{
    // Both sides are made canonical, so a symbolic link in the temporary path cannot spoil the
    // comparison. The added slash keeps a sibling folder whose name merely begins the same from
    // matching.
    const QString temp = QDir(QDir::tempPath()).canonicalPath();
    auto isPrivate = [&](const QString &path) { return QDir(path).canonicalPath().startsWith(temp + QLatin1Char('/')); };
    EXPECT_TRUE(isPrivate(QDir::homePath())) << QDir::homePath().toStdString();
    for (auto location : {QStandardPaths::ConfigLocation, QStandardPaths::GenericConfigLocation, QStandardPaths::CacheLocation,
                          QStandardPaths::GenericCacheLocation, QStandardPaths::AppDataLocation, QStandardPaths::GenericDataLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        // The folder has to exist first: canonicalPath gives an empty string for a missing one,
        // and the check would fail.
        QDir().mkpath(path);
        EXPECT_TRUE(isPrivate(path)) << path.toStdString();
    }
    const QString defaults = QFileInfo(UserDefaults::standard().storagePath()).absolutePath();
    QDir().mkpath(defaults);
    EXPECT_TRUE(isPrivate(defaults)) << defaults.toStdString();
    const QString settings = QFileInfo(QSettings().fileName()).absolutePath();
    QDir().mkpath(settings);
    EXPECT_TRUE(isPrivate(settings)) << settings.toStdString();
    EXPECT_FALSE(UserDefaults::standard().objectForKey(kTQDefaultImageDurationKey).isValid()
                 && UserDefaults::standard().doubleForKey(kTQDefaultImageDurationKey) != 5.0);
}
