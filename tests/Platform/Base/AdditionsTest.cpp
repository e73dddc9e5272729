/*
 * Runs the small helper functions for strings, lists, image placement, tolerant comparison, bitmap
 * extensions and URLs against literal expected results, mostly through tables of cases. Most tests
 * are pure calls that need no setup. The two URL tests build real files and links in a temporary
 * directory, because type detection and link resolving depend on what is on disk. One of them also
 * swaps the log handler, the one piece of shared state here, and puts the old one back before it
 * checks what was logged.
 */
#include "Platform/Base/ArrayAdditions.h"
#include "Platform/Base/BitmapFileType.h"
#include "Platform/Base/ImageScaling.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringAdditions.h"
#include "Platform/Base/Tolerance.h"
#include "Platform/Base/UrlAdditions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tq;

TEST(StringAdditions, SeparatesCapitalizedWordsAndSplitsKeyPaths)
{
    // A break goes before a capital that follows a lower-case letter, and each word ends up with
    // one leading capital. A run of capitals gives no break, so "URLString" becomes the single
    // word "Urlstring". Spaces in the input are dropped rather than kept as breaks: "a b" gives
    // "Ab" and blanks alone give an empty string.
    struct Case { const char *in, *out; } cases[] = {
        {"GraphicsTrack", "Graphics Track"}, {"backgroundColorData", "Background Color Data"},
        {"URLString", "Urlstring"}, {"inputRadius", "Input Radius"}, {"a b", "Ab"}, {"", ""}, {"   ", ""},
        {"x", "X"}, {"ABC", "Abc"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tqStringBySeparatingCapitalizedWords(c.in), c.out) << c.in;
    EXPECT_EQ(keyPathComponents("ciFilter.inputAngle"), QStringList({"ciFilter", "inputAngle"}));
    EXPECT_EQ(lastKeyPathComponent("ciFilter.inputAngle"), "inputAngle");
    // A path without a dot is its own last component.
    EXPECT_EQ(lastKeyPathComponent("name"), "name");
}

TEST(ArrayAdditions, SetArrayMakesTheFewestChangesAndSortedIndexFindsTheSlot)
{
    // Members that stay keep their old relative order, so the result holds the requested members
    // but not in the requested order: "green" goes, "red" stays ahead of "blue", and the new
    // "yellow" lands at the end.
    QStringList list{"red", "green", "blue"};
    tqSetArray(list, QStringList{"blue", "yellow", "red"});
    EXPECT_EQ(list, QStringList({"red", "blue", "yellow"}));
    QStringList twice{"a", "b", "a"};
    tqSetArray(twice, QStringList{"b"});
    EXPECT_EQ(twice, QStringList({"b"})); // every occurrence goes

    // 5 belongs between 3 and 7, which is slot 2. An element equal to the one sought, as 3 is
    // next, yields its own index rather than the one after it.
    EXPECT_EQ(tqIndexForObjectSortedBy(QList<int>{1, 3, 7}, 5, std::less<int>()), 2);
    EXPECT_EQ(tqIndexForObjectSortedBy(QList<int>{1, 3, 7}, 3, std::less<int>()), 1);
    // An index equal to the count is a valid insertion point and appends. Index 3 in a list of
    // one, tried below, is beyond that and throws, as does removing from an empty list.
    EXPECT_EQ(tq_arrayByInsertingObjectAtIndex(QList<int>{1, 2}, 9, 2), QList<int>({1, 2, 9}));
    EXPECT_EQ(tq_arrayByRemovingObjectAtIndex(QList<int>{1, 2}, 0), QList<int>({2}));
    EXPECT_THROW(tq_arrayByRemovingObjectAtIndex(QList<int>{}, 0), Exception);
    EXPECT_THROW(tq_arrayByInsertingObjectAtIndex(QList<int>{1}, 0, 3), Exception);
}

TEST(ImageScaling, PlacesTheImageAsAnImageViewDoes)
{
    const Rect frame{0, 0, 100, 50};
    // Proportional modes use the smaller of the two ratios. In the first case these are 100/200
    // and 50/50, so 0.5 gives 100 by 25, centred at y = (50 - 25) / 2 = 12.5. A 10 by 10 source
    // scaled up gets min(10, 5) = 5, hence 50 by 50, which leaves 50 spare in x for left or right
    // alignment to place.
    struct Case { Rect src; int scaling, alignment; Rect want; } cases[] = {
        {{0, 0, 200, 50}, kImageScaleProportionallyDown, kImageAlignCenter, {0, 12.5, 100, 25}},
        {{0, 0, 20, 10}, kImageScaleProportionallyDown, kImageAlignCenter, {40, 20, 20, 10}},   // fits: unscaled
        {{0, 0, 20, 10}, kImageScaleProportionallyUpOrDown, kImageAlignCenter, {0, 0, 100, 50}},
        {{0, 0, 10, 10}, kImageScaleProportionallyUpOrDown, kImageAlignLeft, {0, 0, 50, 50}},
        {{0, 0, 10, 10}, kImageScaleProportionallyUpOrDown, kImageAlignRight, {50, 0, 50, 50}},
        {{0, 0, 10, 10}, kImageScaleAxesIndependently, kImageAlignTopLeft, {0, 0, 100, 50}},
        {{0, 0, 10, 10}, kImageScaleNone, kImageAlignTopLeft, {0, 40, 10, 10}},                 // y-up: top is max y
        {{0, 0, 10, 10}, kImageScaleNone, kImageAlignBottomRight, {90, 0, 10, 10}},
        {{0, 0, 10, 10}, kImageScaleNone, kImageAlignTop, {45, 40, 10, 10}},
        {{0, 0, 10, 10}, kImageScaleNone, kImageAlignBottom, {45, 0, 10, 10}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQScaleImageRectToRect(c.src, frame, c.scaling, c.alignment), c.want) << c.scaling << "/" << c.alignment;
    // Written as try and catch because the name and the text of the exception are checked too.
    // FAIL() is reached only if nothing was thrown.
    try {
        TQScaleImageRectToRect(frame, frame, 4, 0);
        FAIL();
    } catch (const Exception &x) {
        EXPECT_EQ(x.name(), kInvalidArgumentException);
        EXPECT_EQ(x.reason(), "TQScaleImageRectToRect():Unexpected image scaling 4");
    }
    // Scaling 0 draws no complaint, so the message reports the alignment alone.
    try {
        TQScaleImageRectToRect(frame, frame, 0, 9);
        FAIL();
    } catch (const Exception &x) {
        EXPECT_EQ(x.reason(), "TQScaleImageRectToRect():Unexpected image alignment 9");
    }
}

TEST(Tolerance, ComparisonsIncludeTheTolerance)
{
    // The tolerance applies to each axis, not to the distance: these points are about 0.71 apart
    // and still count as equal at 0.5. The limit itself is included.
    EXPECT_TRUE(TQEqualPointsWithTolerance({0, 0}, {0.5, -0.5}, 0.5));
    EXPECT_FALSE(TQEqualPointsWithTolerance({0, 0}, {0.5, 0.6}, 0.5));
    // One close coordinate is enough: x differs by 0.1 while y is 9 away.
    EXPECT_TRUE(TQPointsShareCoordinateWithTolerance({0, 0}, {0.1, 9}, 0.1));
    EXPECT_FALSE(TQPointsShareCoordinateWithTolerance({0, 0}, {1, 1}, 0.1));
    // A match needs close origins plus at least one close dimension. The widths, 10 and 99, may
    // differ freely here; in the next case neither dimension agrees, and in the last an x offset
    // of 0.2 spoils identical sizes.
    EXPECT_TRUE(TQRectsMatchWithTolerance({0, 0, 10, 10}, {0.1, 0, 99, 10.1}, 0.1)); // heights match
    EXPECT_FALSE(TQRectsMatchWithTolerance({0, 0, 10, 10}, {0.1, 0, 99, 99}, 0.1));
    EXPECT_FALSE(TQRectsMatchWithTolerance({0, 0, 10, 10}, {0.2, 0, 10, 10}, 0.1));
}

TEST(BitmapFileType, ExtensionsBothWays)
{
    // The position in this array is the numeric file type, so the order must follow the enum
    // values 0 to 5.
    const char *ext[] = {"tiff", "bmp", "gif", "jpg", "png", "jp2"};
    for (int t = 0; t <= 5; ++t) {
        EXPECT_EQ(TQFileExtensionForBitmapFileType(t), ext[t]);
        EXPECT_EQ(TQBitmapFileTypeForFileExtension(ext[t]), t);
    }
    // PNG is the fallback in both directions. Lookup by extension is exact: neither "jpeg" nor
    // upper-case "TIFF" is recognised, so both end up there.
    EXPECT_EQ(TQFileExtensionForBitmapFileType(42), "png");
    EXPECT_EQ(TQBitmapFileTypeForFileExtension("jpeg"), kBitmapFileTypePNG);
    EXPECT_EQ(TQBitmapFileTypeForFileExtension("TIFF"), kBitmapFileTypePNG);
}

TEST(UrlAdditions, TypesComeFromTheMimeDatabaseWithTheExtensionFallbacks)
{
    QTemporaryDir dir;
    // The file is closed when f goes out of scope at the return, so the bytes are on disk before a
    // caller uses the URL. The directory and its files vanish with dir.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QUrl::fromLocalFile(dir.filePath(name));
    };
    const QUrl text = write("notes", "plain words, nothing else\n");
    const QUrl png = write("pic.png", "\x89PNG\r\n\x1a\n");
    // The content is plain text, so the audio type asserted below has to come from the extension.
    const QUrl ogg = write("song.ogg", "not really");
    EXPECT_EQ(utiString(png), "image/png");
    EXPECT_TRUE(conformsToUTI(text, kPlainTextTypeIdentifier)); // no extension: by content
    EXPECT_TRUE(conformsToUTI(png, kImageTypeIdentifier));
    EXPECT_FALSE(conformsToUTI(png, kMovieTypeIdentifier));
    EXPECT_TRUE(conformsToUTI(ogg, kAudioTypeIdentifier));
    // Case does not matter here, unlike in the bitmap extension lookup.
    EXPECT_TRUE(conformsToUTI(QUrl("http://example.com/clip.MOV"), kMovieTypeIdentifier));
    EXPECT_TRUE(conformsToUTI(QUrl("http://example.com/a/sound.wma"), kAudioTypeIdentifier));

    QStringList lines;
    const LogHandler previous = setLogHandler([&](const QString &l) { lines << l; });
    const QUrl missing = QUrl::fromLocalFile(dir.filePath("gone.xyz"));
    EXPECT_TRUE(utiString(missing).isEmpty());
    // Restored before the assertions, since ASSERT_EQ may leave the test early and the handler
    // refers to the local lines.
    setLogHandler(previous);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "Could not determine type of URL '" + missing.toString() + "'");
}

TEST(UrlAdditions, AliasesAnywhereAlongThePathResolveAndAMissingTailIsKept)
{
    QTemporaryDir tmp;
    // The temporary path may itself run through a link, so it is made canonical first; otherwise
    // the expected strings would not equal the resolved ones.
    const QString root = QDir(tmp.path()).canonicalPath();
    ASSERT_TRUE(QDir(root).mkpath("real/inner"));
    ASSERT_TRUE(QFile::link(root + "/real", root + "/link"));
    ASSERT_TRUE(QFile::link(root + "/link", root + "/chain")); // a link to a link
    // The unnamed QFile creates an empty file and closes it at the end of the statement.
    QFile(root + "/real/inner/file.mov").open(QIODevice::WriteOnly);

    EXPECT_EQ(resolveAliasesInPath(root + "/link/inner/file.mov").value_or(""), root + "/real/inner/file.mov");
    EXPECT_EQ(resolveAliasesInPath(root + "/chain/inner").value_or(""), root + "/real/inner");
    // Only the link exists here. It is resolved, and the missing "new/folder/out.mov" is appended
    // unchanged.
    EXPECT_EQ(resolveAliasesInPath(root + "/link/new/folder/out.mov").value_or(""), root + "/real/new/folder/out.mov");
    EXPECT_FALSE(resolveAliasesInPath("").has_value());
    EXPECT_FALSE(resolveAliasesInPath(root + "/real/inner/file.mov/below").has_value()); // a file is no folder

    // Creating a link to a target that does not exist succeeds. Unlike a missing tail, a link that
    // leads nowhere makes the whole path unresolvable.
    ASSERT_TRUE(QFile::link(root + "/nowhere", root + "/dangling"));
    EXPECT_FALSE(resolveAliasesInPath(root + "/dangling/x").has_value());

    const QUrl aliased = QUrl::fromLocalFile(root + "/link/inner/file.mov");
    EXPECT_EQ(urlByResolvingAliases(aliased), QUrl::fromLocalFile(root + "/real/inner/file.mov"));
    const QUrl plain = QUrl::fromLocalFile(root + "/real/inner/file.mov");
    // URLs with nothing to resolve come back equal to the input, including those that are not
    // local files.
    EXPECT_EQ(urlByResolvingAliases(plain), plain);
    EXPECT_EQ(urlByResolvingAliases(QUrl("http://example.com/x")), QUrl("http://example.com/x"));
}
