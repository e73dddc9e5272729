#include "Platform/Base/Bundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tq::Bundle;

TEST(Bundle, MainBundleLiesBesideTheExecutableInTheBuildTree)
{
    // Tests live in <build>/tests; the bundle is <build>/lib/scenira.
    const QString build = SCENIRA_BUILD_DIR;
    EXPECT_EQ(QDir(Bundle::main().bundlePath()).canonicalPath(), QDir(build + "/lib/scenira").canonicalPath());
    EXPECT_TRUE(Bundle::main().resourcePath().endsWith("/Resources"));
    EXPECT_EQ(Bundle::main().bundleIdentifier(), "org.scenira.Scenira");
}

TEST(Bundle, ResourcesAreFoundByNameAndTypeAndNeverOutsideTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("Resources/sub"));
    QFile(dir.path() + "/Resources/a.plist").open(QIODevice::WriteOnly);
    QFile(dir.path() + "/Resources/sub/b.png").open(QIODevice::WriteOnly);
    QFile(dir.path() + "/secret.txt").open(QIODevice::WriteOnly);
    Bundle b(dir.path(), "org.example");
    EXPECT_EQ(b.pathForResource("a", "plist"), dir.path() + "/Resources/a.plist");
    EXPECT_EQ(b.pathForResource("b", "png", "sub"), dir.path() + "/Resources/sub/b.png");
    EXPECT_TRUE(b.pathForResource("missing", "plist").isEmpty());
    EXPECT_TRUE(b.pathForResource("../secret", "txt").isEmpty());
    EXPECT_TRUE(b.pathForResource("/etc/passwd", "").isEmpty());
}
