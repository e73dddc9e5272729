/*
 * Checks how pasteboard types map to MIME types and how data gets on and off a pasteboard. Writing
 * follows a fixed order: types are declared first, then each gets its data at once or from a
 * provider when it is first read. A drag hands its contents over as a QMimeData object, and a
 * second pasteboard built on that object reads them back. The last test feeds in malformed,
 * foreign or oversized data and expects an empty result instead of a wrong value.
 */
#include "KitTestSupport.h"

#include "Platform/Kit/Pasteboard.h"

#include <QMimeData>

using namespace tq;

TEST(Pasteboard, OneTableOfMimeTypes)
{
    struct Case {
        QString type, mime;
    };
    const std::vector<Case> cases = {
        {NSStringPboardType, "text/plain"},
        {NSFilenamesPboardType, "text/uri-list"},
        {NSURLPboardType, "text/uri-list"},
        {NSColorPboardType, "application/x-color"},
        {NSTIFFPboardType, "image/tiff"},
        {TQFilterNamesPboardType, "application/x-scenira-filter-names"},
        {TQGraphicClipDictionaryPboardType, "application/x-scenira-graphic-clip-dictionary"},
        {TQURIStringPboardType, "application/x-scenira-uri-string"},
        {QStringLiteral("CorePasteboardFlavorType 0x6974756E"), "application/x-scenira-music-library"},
        {QStringLiteral("NoSuchPboardType"), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mimeTypeForPasteboardType(c.type), c.mime) << c.type.toStdString();
    // Two types share this MIME type, so the way back gives both, with file names ahead of URLs.
    EXPECT_EQ(pasteboardTypesForMimeType(QStringLiteral("text/uri-list")), (QStringList{NSFilenamesPboardType, NSURLPboardType}));
    // Parameters after the semicolon are ignored in the lookup.
    EXPECT_EQ(pasteboardTypesForMimeType(QStringLiteral("text/plain;charset=utf-8")), QStringList{NSStringPboardType});
}

TEST(Pasteboard, GeneralPasteboardProvidesDataLazilyAndOnce)
{
    Pasteboard &general = Pasteboard::generalPasteboard();
    int provided = 0;
    ASSERT_TRUE(general.declareTypes({TQFilterNamesPboardType, NSStringPboardType}, [&](Pasteboard &p, const QString &type) {
        ++provided;
        if (type == TQFilterNamesPboardType) {
            EXPECT_TRUE(p.setPropertyList(QVariantList{QStringLiteral("CIGaussianBlur"), QStringLiteral("TQBlurCircle")}, type));
        }
    }));
    // Data given directly settles its type, so the provider is not asked for the string, neither
    // now nor when it is read below.
    ASSERT_TRUE(general.setString(QStringLiteral("given at once")));
    EXPECT_EQ(provided, 0);
    // The order differs from the one in which the types were declared, so callers must not rely on
    // that.
    EXPECT_EQ(general.types(), (QStringList{NSStringPboardType, TQFilterNamesPboardType}));
    // The caller's order decides: colour is not on the pasteboard, so the filter names win over
    // the string that follows them.
    EXPECT_EQ(general.availableTypeFromArray({NSColorPboardType, TQFilterNamesPboardType, NSStringPboardType}), TQFilterNamesPboardType);
    EXPECT_EQ(general.stringListForType(TQFilterNamesPboardType), (QStringList{"CIGaussianBlur", "TQBlurCircle"}));
    EXPECT_EQ(general.stringListForType(TQFilterNamesPboardType)->size(), 2);
    // Two reads of the filter names, one call: the provider's data is kept after the first.
    EXPECT_EQ(provided, 1);
    EXPECT_EQ(general.stringForType(), QStringLiteral("given at once"));

    // Declaring again forgets what was there.
    ASSERT_TRUE(general.declareTypes({NSColorPboardType}));
    ASSERT_TRUE(general.setColor(QColor(10, 20, 30)));
    EXPECT_EQ(general.types(), QStringList{NSColorPboardType});
    EXPECT_EQ(general.color(), QColor(10, 20, 30));
    EXPECT_FALSE(general.stringForType());

    EXPECT_FALSE(general.declareTypes({QStringLiteral("NoSuchPboardType")}));
    // The type itself is known, but data is taken only for types in the latest declaration.
    EXPECT_FALSE(general.setData("x", NSTIFFPboardType));   // not declared
}

TEST(Pasteboard, DragPasteboardCarriesFilesAndURLs)
{
    Pasteboard drag;
    ASSERT_TRUE(drag.declareTypes({NSFilenamesPboardType, TQURIStringPboardType}));
    ASSERT_TRUE(drag.setFilenames({QStringLiteral("/tmp/a movie.mov"), QStringLiteral("/tmp/b.png")}));
    ASSERT_TRUE(drag.setString(QStringLiteral("x-coredata://store/Image/p1"), TQURIStringPboardType));
    // The caller owns the object taken here. It is kept alive to the end of the test because the
    // pasteboards below read from it.
    std::unique_ptr<QMimeData> data(drag.takeMimeData());
    ASSERT_TRUE(data);
    const Pasteboard dropped(data.get());
    EXPECT_EQ(dropped.filenames(), (QStringList{"/tmp/a movie.mov", "/tmp/b.png"}));
    // With only file names on offer, the URL is made from the first of them.
    EXPECT_EQ(dropped.url(), QUrl::fromLocalFile(QStringLiteral("/tmp/a movie.mov")));
    EXPECT_EQ(dropped.stringForType(TQURIStringPboardType), QStringLiteral("x-coredata://store/Image/p1"));
    EXPECT_EQ(dropped.availableTypeFromArray({NSColorPboardType, NSFilenamesPboardType, NSURLPboardType}), NSFilenamesPboardType);

    // A pasteboard built on received data is for reading, so declaring types on it fails.
    Pasteboard readOnly(data.get());
    EXPECT_FALSE(readOnly.declareTypes({NSStringPboardType}));
}

TEST(Pasteboard, WhatArrivesIsCheckedBeforeUse)
{
    // Encodes a well-formed property list, so that those cases are refused for the shape of their
    // content and not for bad bytes.
    auto plist = [](const QVariant &v) {
        Error e;
        return dataFromPropertyList(v, &e);
    };
    struct Case {
        const char *name;
        QByteArray filterNames;   // the offered TQFilterNamesPboardType bytes
    };
    // The first entry passes its length of 9 because the bytes begin with a zero, at which a plain
    // C string would end.
    const std::vector<Case> refused = {
        {"not a property list", QByteArray("\x00\x01garbage", 9)},
        {"a dictionary", plist(QVariantMap{{"name", QStringLiteral("CIGaussianBlur")}})},
        {"a number among the names", plist(QVariantList{QStringLiteral("CIGaussianBlur"), 3})},
        {"a text", plist(QStringLiteral("CIGaussianBlur"))},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setData(mimeTypeForPasteboardType(TQFilterNamesPboardType), c.filterNames);
        // Set up before the read so that it catches the log line: a refusal must leave a trace as
        // well as an empty result.
        test::LogWatch log;
        EXPECT_FALSE(Pasteboard(&data).stringListForType(TQFilterNamesPboardType));
        EXPECT_FALSE(log.lines.isEmpty());
    }

    // Only local files are file names; the URL type takes the first URL of any kind.
    QMimeData links;
    // The comment and the line that is no URL are skipped. The file name comes from the fourth
    // line, although a web address stands before it.
    links.setData(QStringLiteral("text/uri-list"), "# a comment\r\nhttps://example.org/movie.mov\r\nnot a url\r\nfile:///tmp/clip.mov\r\n");
    const Pasteboard dropped(&links);
    EXPECT_EQ(dropped.filenames(), QStringList{"/tmp/clip.mov"});
    EXPECT_EQ(dropped.url(), QUrl(QStringLiteral("https://example.org/movie.mov")));
    QMimeData remoteOnly;
    remoteOnly.setData(QStringLiteral("text/uri-list"), "https://example.org/movie.mov\r\n");
    // The offered types depend on the content: without a local file in the list, the file names
    // type is not reported.
    EXPECT_EQ(Pasteboard(&remoteOnly).types(), QStringList{NSURLPboardType});
    EXPECT_TRUE(Pasteboard(&remoteOnly).filenames().isEmpty());

    // Data over the limit is refused.
    QMimeData image;
    image.setData(QStringLiteral("image/tiff"), QByteArray(1000, 'x'));
    // The limit is inclusive: 1000 bytes are refused at 999 and accepted at 1000.
    EXPECT_FALSE(Pasteboard(&image).dataForType(NSTIFFPboardType, 999));
    EXPECT_EQ(Pasteboard(&image).dataForType(NSTIFFPboardType, 1000)->size(), 1000);
    EXPECT_FALSE(Pasteboard(&image).dataForType(NSPNGPboardType));
}
