/*
 * Checks the property list reader and writer in memory and on disk. A map is written to XML and
 * read back for comparison, and a hand-written document covers layout the writer need not produce.
 * Failures are seen through the return value, an empty byte array, an empty optional or false,
 * with the Error argument giving the code and text. The file test relies on a first successful
 * write, since the failed one after it must leave that content readable.
 */
#include "Platform/Base/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tq;

TEST(PropertyList, WritesThePublicXmlFormAndReadsItBack)
{
    const QVariantMap plist{
        {"name", "H.264 <fast> & \"small\""}, {"isDefault", true}, {"count", qint64(-3)}, {"quality", 0.9},
        {"componentDescriptionData", QByteArray("\x00\xff\x10", 3)},
        {"when", QDateTime(QDate(2026, 12, 19), QTime(1, 2, 3), Qt::UTC)},
        {"list", QVariantList{"a", QVariantMap{{"nested", false}}, QVariantList{}}},
        {"empty", QVariantMap{}},
    };
    Error error;
    const QByteArray xml = dataFromPropertyList(plist, &error);
    ASSERT_FALSE(xml.isEmpty()) << error.localizedDescription().toStdString();
    EXPECT_TRUE(xml.contains("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""));
    EXPECT_TRUE(xml.contains("<plist version=\"1.0\">"));
    EXPECT_TRUE(xml.contains("<real>0.9</real>"));
    EXPECT_TRUE(xml.contains("<true/>"));
    // Compares the whole map, nested containers and empty ones included, so a value lost or
    // changed on either the write or the read shows up here.
    EXPECT_EQ(propertyListFromData(xml).value_or(QVariant()).toMap(), plist);

    // A hand-written file in the usual layout.
    const QByteArray handWritten = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<!-- a comment -->
	<key>CIAttributeFilterDisplayName</key>
	<string>Blur Circle</string>
	<key>inputRadius</key>
	<dict><key>CIAttributeDefault</key><real>10</real><key>max</key><integer>+20</integer></dict>
	<key>bytes</key>
	<data>
	AAEC
	AwQ=
	</data>
</dict>
</plist>
)";
    // A failed read becomes an empty map here, so the checks below fail with ordinary messages
    // instead of dereferencing an empty optional.
    const QVariantMap read = propertyListFromData(handWritten, &error).value_or(QVariant()).toMap();
    EXPECT_EQ(read.value("CIAttributeFilterDisplayName").toString(), "Blur Circle");
    EXPECT_EQ(read.value("inputRadius").toMap().value("CIAttributeDefault").toDouble(), 10.0);
    // The leading plus sign in the document is accepted as part of the integer.
    EXPECT_EQ(read.value("inputRadius").toMap().value("max").toLongLong(), 20);
    // The base64 text is split over two indented lines that have to be joined: four characters
    // give three bytes, and the padded four give two, five in all.
    EXPECT_EQ(read.value("bytes").toByteArray(), QByteArray("\x00\x01\x02\x03\x04", 5));
}

TEST(PropertyList, MalformedDocumentsAndUnwritableValuesAreClearErrors)
{
    // 5000 opening tags and no closing ones. The reader has to come back from this with an error
    // rather than exhaust the stack.
    QByteArray deep = "<plist>";
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    struct Case { const char *what; QByteArray data; } cases[] = {
        {"empty", ""},
        {"not XML", "\x01\x02garbage"},
        {"truncated", "<plist><dict><key>a</key><string>b</string>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"value without key", "<plist><dict><string>b</string></dict></plist>"},
        {"bad integer", "<plist><integer>12abc</integer></plist>"},
        {"bad real", "<plist><real>1,5</real></plist>"},
        {"bad date", "<plist><date>yesterday</date></plist>"},
        {"bad data", "<plist><data>!!!!</data></plist>"},
        {"unknown element", "<plist><set/></plist>"},
        {"two values", "<plist><true/><false/></plist>"},
        {"stray text", "<plist><array>text<true/></array></plist>"},
        {"content after", "<plist><true/></plist><plist/>"},
        {"element in string", "<plist><string>a<b/>c</string></plist>"},
        {"too deep", deep},
        {"entity expansion", R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]><plist><string>&b;&b;</string></plist>)"},
    };
    // The Error is created anew for each case, so a code left by one document cannot satisfy the
    // check for the next.
    for (const auto &c : cases) {
        Error error;
        EXPECT_FALSE(propertyListFromData(c.data, &error).has_value()) << c.what;
        EXPECT_EQ(error.code(), kPropertyListReadCorruptError) << c.what;
        EXPECT_FALSE(error.localizedDescription().isEmpty()) << c.what;
    }

    Error error;
    EXPECT_TRUE(dataFromPropertyList(QVariantMap{{"a", QVariant()}}, &error).isEmpty()); // no null in a plist
    EXPECT_EQ(error.code(), kPropertyListWriteInvalidError);
    EXPECT_TRUE(dataFromPropertyList(QString("bell\x07"), &error).isEmpty()); // not representable in XML
}

TEST(PropertyList, FilesAreWrittenAsideAndReplacedWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Template.plist");
    ASSERT_TRUE(writePropertyListToFile(QVariantMap{{"name", "one"}}, path));
    Error error;
    // A null value cannot be written, so this fails after the path already holds "one"; reading
    // "one" back shows that the failure did not truncate or replace the file.
    EXPECT_FALSE(writePropertyListToFile(QVariantMap{{"bad", QVariant()}}, path, &error)); // the old file stays
    EXPECT_EQ(propertyListFromFile(path).value_or(QVariant()).toMap().value("name").toString(), "one");
    EXPECT_FALSE(propertyListFromFile(dir.filePath("missing.plist"), &error).has_value());
    // The error carries the path that was asked for, so a caller can name the file in its message.
    EXPECT_EQ(error.userInfo().value(kFilePathErrorKey).toString(), dir.filePath("missing.plist"));
}
