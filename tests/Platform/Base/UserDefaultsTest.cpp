#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tq;

TEST(UserDefaults, OwnDomainWinsOverSuitesOverRegistrationAndPersistsWithTypes)
{
    QTemporaryDir config;
    {
        UserDefaults main("org.scenira.Scenira", config.path());
        main.setBoolForKey(true, "allowMediaInDocumentFile");
        main.setDoubleForKey(7.5, "DefaultImageDuration");
        main.setObjectForKey(QVariantList{1, "two"}, "list");
        main.setObjectForKey("from main", "shared");
        EXPECT_TRUE(main.synchronize());
    }
    UserDefaults exporter("org.scenira.Reelbinder", config.path());
    exporter.registerDefaults({{"DefaultImageDuration", 5.0}, {"ShowLibraryOnLaunch", true}, {"shared", "registered"}});
    EXPECT_EQ(exporter.doubleForKey("DefaultImageDuration"), 5.0);
    EXPECT_TRUE(exporter.addSuiteNamed("org.scenira.Scenira"));
    EXPECT_EQ(exporter.doubleForKey("DefaultImageDuration"), 7.5); // the suite is read
    EXPECT_TRUE(exporter.boolForKey("allowMediaInDocumentFile"));
    EXPECT_EQ(exporter.arrayForKey("list"), QVariantList({1, "two"}));
    exporter.setObjectForKey("own", "shared");
    EXPECT_EQ(exporter.stringForKey("shared"), "own");
    EXPECT_TRUE(exporter.boolForKey("ShowLibraryOnLaunch"));
    EXPECT_FALSE(exporter.boolForKey("missing"));
    exporter.removeObjectForKey("shared");
    EXPECT_EQ(exporter.stringForKey("shared"), "from main");
    // A suite is a domain name, never a path.
    EXPECT_FALSE(exporter.addSuiteNamed("../etc/x"));
    EXPECT_FALSE(exporter.addSuiteNamed("a/b"));
}

TEST(UserDefaults, AnyKeyTextRoundTripsAndTypedGettersReadLeniently)
{
    QTemporaryDir config;
    const QStringList keys = {"LastExportSettings-%@-%@", "LastTempate-H.264 ", "with/slash", "a=b;c", "under_score_5F", "[group]", "ü space "};
    {
        UserDefaults d("org.example.keys", config.path());
        for (int i = 0; i < keys.size(); ++i)
            d.setIntegerForKey(i + 1, keys[i]);
        d.setObjectForKey("YES", "textYes");
        d.setObjectForKey("12", "textNumber");
        d.setObjectForKey(QByteArray("\x00\x01", 2), "data");
    }
    UserDefaults d("org.example.keys", config.path());
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ(d.integerForKey(keys[i]), i + 1) << keys[i].toStdString();
    EXPECT_EQ(d.integerForKey("LastTempate-H.264"), 0); // the trailing blank is part of the key
    EXPECT_TRUE(d.boolForKey("textYes"));
    EXPECT_EQ(d.integerForKey("textNumber"), 12);
    EXPECT_EQ(d.doubleForKey("textNumber"), 12.0);
    EXPECT_EQ(d.dataForKey("data"), QByteArray("\x00\x01", 2));
    EXPECT_TRUE(d.dataForKey("textYes").isEmpty()); // wrong kind: nothing
    EXPECT_EQ(d.dictionaryRepresentation().size(), keys.size() + 3);

    // A damaged file loses the unreadable entries only.
    QFile f(d.storagePath());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\ngarbage=@ByteArray(\\xff\\xff)\n");
    f.close();
    UserDefaults reread("org.example.keys", config.path());
    EXPECT_TRUE(reread.boolForKey("textYes"));
}

TEST(UserDefaults, ChangesPostTheDidChangeNotification)
{
    QTemporaryDir config;
    UserDefaults d("org.example.notify", config.path());
    int changes = 0;
    QObject owner;
    NotificationCenter::defaultCenter().addObserver(kUserDefaultsDidChangeNotification, &d, [&](const Notification &) { ++changes; }, &owner);
    d.setBoolForKey(true, "UseSoftwareRenderer");
    d.removeObjectForKey("UseSoftwareRenderer");
    d.removeObjectForKey("UseSoftwareRenderer"); // nothing left to remove
    EXPECT_EQ(changes, 2);
}

// The line the README gives for turning on a setting by hand (the stored value is CBOR: 0xf5 is
// true, 0xf4 false) is read as that setting, and a line the program wrote looks the same.
TEST(UserDefaults, TheReadmesHandWrittenLineTurnsASettingOn)
{
    QTemporaryDir config;
    const QString path = config.filePath("org.scenira.Scenira.conf");
    const struct {
        const char *line;
        bool on;
    } cases[] = {{"allowMediaInDocumentFile=@ByteArray(\\xf5)\n", true}, {"allowMediaInDocumentFile=@ByteArray(\\xf4)\n", false}};
    for (const auto &c : cases) {
        // A folder of its own per case: Qt keeps a parsed settings file while its size and time
        // stay the same, and both lines are as long as each other.
        QTemporaryDir caseConfig;
        QFile file(caseConfig.filePath("org.scenira.Scenira.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[General]\n") + c.line);
        file.close();
        UserDefaults defaults("org.scenira.Scenira", caseConfig.path());
        EXPECT_EQ(defaults.objectForKey("allowMediaInDocumentFile"), QVariant(c.on)) << c.line;
    }
    {
        UserDefaults written("org.scenira.Scenira", config.path());
        written.setBoolForKey(true, "allowMediaInDocumentFile");
        ASSERT_TRUE(written.synchronize());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("allowMediaInDocumentFile=@ByteArray(\\xf5)"));
}
