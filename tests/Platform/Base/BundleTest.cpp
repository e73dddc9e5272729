/*
 * Checks where a bundle finds its resources and which paths count as temporary. The bundle tests
 * compare the main bundle with the build tree, then look files up in a throwaway bundle. The last
 * test takes the process's temporary folder, checks its ownership and mode, and tries paths in and
 * around it.
 */
#include "Platform/Base/Bundle.h"
#include "Platform/Base/TemporaryDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using tq::Bundle;
using tq::isInTemporaryDirectory;
using tq::temporaryDirectory;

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
    // This file really exists beside Resources, so the empty result for "../secret" below shows a
    // refusal, not a missing file.
    QFile(dir.path() + "/secret.txt").open(QIODevice::WriteOnly);
    Bundle b(dir.path(), "org.example");
    EXPECT_EQ(b.pathForResource("a", "plist"), dir.path() + "/Resources/a.plist");
    EXPECT_EQ(b.pathForResource("b", "png", "sub"), dir.path() + "/Resources/sub/b.png");
    EXPECT_TRUE(b.pathForResource("missing", "plist").isEmpty());
    EXPECT_TRUE(b.pathForResource("../secret", "txt").isEmpty());
    EXPECT_TRUE(b.pathForResource("/etc/passwd", "").isEmpty());
}

TEST(TemporaryDirectory, IsOneFolderOfThisProcessThatOnlyItsUserCanEnter)
{
    const QString dir = temporaryDirectory();
    EXPECT_EQ(temporaryDirectory(), dir); // made once
    const QFileInfo info(dir);
    ASSERT_TRUE(info.isDir());
    // isDir() follows links, so a link to a folder would pass it; this check tells them apart.
    EXPECT_FALSE(info.isSymLink());
    // Owner bits are masked out: mode 0700 leaves nothing, while 0750 would leave ReadGroup and
    // ExeGroup.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_EQ(info.ownerId(), ::getuid());
    EXPECT_TRUE(QFileInfo(dir).fileName().startsWith(Bundle::main().bundleIdentifier() + "."));

    EXPECT_TRUE(isInTemporaryDirectory(dir + "/fmmovie_audio_12.50.mp4"));
    EXPECT_FALSE(isInTemporaryDirectory(dir));
    EXPECT_FALSE(isInTemporaryDirectory(dir + "/../elsewhere.mp4"));
    // Shares the folder's path as a bare string prefix, so a comparison that ignored the separator
    // would accept it.
    EXPECT_FALSE(isInTemporaryDirectory(dir + "-sibling/x.mp4"));
    EXPECT_FALSE(isInTemporaryDirectory("/etc/passwd"));
}
