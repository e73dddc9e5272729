// The text file readers: encodings, styled runs, and hostile files made here (included files,
// local images and style sheets, deep nesting, huge binary runs, parameters out of bounds).
#include "Classes/model/TQTextAttributes.h"
#include "Classes/model/TQTextReaders.h"
#include "TextTestSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tq;
using tq::test::attributesAt;

namespace {

// Looks at the first occurrence only, so a part must not appear earlier inside another word. A
// leading space in the part matters: " italic" reads the attributes of the space, not of the word.
// When the part is missing, the expectation fails but the lookup still runs with -1, which falls
// in no run that starts at 0 or later and gives an empty map.
QVariantMap attributesOf(const TQAttributedString &text, const QString &part)
{
    const qsizetype at = text.string.indexOf(part);
    EXPECT_GE(at, 0) << part.toStdString() << " in " << text.string.toStdString();
    return attributesAt(text, at);
}

// The assertions return from this helper alone, which is why it returns void; the calling test
// goes on after a failure here. The file is closed when the object goes out of scope, so the bytes
// are on disk before the caller reads them.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(TextReaders, PlainTextEncodings)
{
    // The UTF-16 rows and the control character row pass an explicit length because their bytes
    // include zeros, at which a plain C string would end. In the Windows-1252 row, \xe9 followed
    // by a space cannot be UTF-8, so every byte is read in the code page, where \x80 is the euro
    // sign. Both \r\n and a lone \r become one \n.
    struct Case {
        const char *what;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"UTF-8", "caf\xc3\xa9\r\nline\rend", QStringLiteral("caf\u00e9\nline\nend")},
        {"UTF-8 with a mark", "\xef\xbb\xbf\xc3\xa9", QStringLiteral("\u00e9")},
        {"UTF-16 little-endian", QByteArray("\xff\xfeh\x00\xe9\x00", 6), QStringLiteral("h\u00e9")},
        {"UTF-16 big-endian", QByteArray("\xfe\xff\x00h\x20\xac", 6), QStringLiteral("h\u20ac")},
        {"no UTF-8: Windows-1252", "caf\xe9 \x80", QStringLiteral("caf\u00e9 \u20ac")},
        {"control characters go", QByteArray("a\x00\x01\tb", 5), QStringLiteral("a\tb")},
    };
    for (const Case &c : cases) {
        const std::optional<TQAttributedString> text = tqReadPlainText(c.bytes);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->string, c.text) << c.what;
        EXPECT_TRUE(text->runs.isEmpty());
    }
    // The content is plain ASCII, so the one byte beyond the limit is the only reason to refuse
    // it.
    Error error;
    EXPECT_FALSE(tqReadPlainText(QByteArray(kTQMaximumTextFileBytes + 1, 'a'), &error));
    EXPECT_EQ(error.code(), kTQTextReaderTooLargeError);
}

TEST(TextReaders, HtmlStyledText)
{
    // The expected string has a line feed between the two paragraphs and none after the last. The
    // \xc3\xa9 bytes become one character because the head declares UTF-8.
    const std::optional<TQAttributedString> text = tqReadHtml(
        "<html><head><meta charset=\"utf-8\"></head><body><p align=\"center\"><b>Bold</b> <i>italic</i> <u>under</u> "
        "<s>struck</s> <span style=\"font-family: 'DejaVu Sans'; font-size: 20pt; color: #ff0000; background-color: #0000ff\">"
        "coloured</span> caf\xc3\xa9</p><p>Second</p></body></html>");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string, QStringLiteral("Bold italic under struck coloured caf\u00e9\nSecond"));
    EXPECT_TRUE(attributesOf(*text, "Bold").value("bold").toBool());
    // The space after "Bold" lies outside the <b> element, so this checks that the bold run ends
    // exactly at the word's last letter.
    EXPECT_FALSE(attributesOf(*text, " italic").contains("bold"));
    EXPECT_TRUE(attributesOf(*text, "italic").value("italic").toBool());
    EXPECT_TRUE(attributesOf(*text, "under").value("underline").toBool());
    EXPECT_TRUE(attributesOf(*text, "struck").value("strikethrough").toBool());
    const QVariantMap coloured = attributesOf(*text, "coloured");
    EXPECT_EQ(coloured.value("fontFamily"), "DejaVu Sans");
    EXPECT_EQ(coloured.value("fontSize"), 20.0);
    // Colours are stored as text, red, green, blue and alpha from 0 to 1, so #ff0000 becomes "1 0
    // 0 1".
    EXPECT_EQ(coloured.value("foregroundColor"), "1 0 0 1");
    EXPECT_EQ(coloured.value("backgroundColor"), "0 0 1 1");
    // Alignment belongs to the paragraph but is read from the runs of its characters. The second
    // paragraph must not take over the centring of the first.
    EXPECT_EQ(attributesOf(*text, "Bold").value("alignment"), "center");
    EXPECT_NE(attributesOf(*text, "Second").value("alignment"), "center");
}

TEST(TextReaders, HtmlLoadsNothingItNames)
{
    QTemporaryDir folder;
    const QString picture = folder.filePath("secret.png"), sheet = folder.filePath("sheet.css");
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(picture));
    write(sheet, "body { color: #ff0000; font-size: 40pt }");
    const QUrl pictureUrl = QUrl::fromLocalFile(picture), sheetUrl = QUrl::fromLocalFile(sheet);
    // The style sheet is named twice, by a link and by an @import, and the local picture once by
    // an image tag. The remote picture uses the reserved .invalid domain, which never resolves.
    const QByteArray html = "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + sheetUrl.toEncoded()
        + "\"><style>@import url(" + sheetUrl.toEncoded() + ");</style></head><body>before<img src=\"" + pictureUrl.toEncoded()
        + "\"><img src=\"http://example.invalid/x.png\">after</body></html>";

    // A plain document would read both files; this one reads neither.
    QTextDocument plain;
    // This is the control: an ordinary document loads the picture from this URL. Without it, the
    // null resources below could just as well come from a wrong path or an image that was not
    // written.
    ASSERT_FALSE(plain.resource(QTextDocument::ImageResource, pictureUrl).isNull()) << "the fixture must be loadable";
    const std::unique_ptr<QTextDocument> document = tqHtmlTextDocument(html);
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->resource(QTextDocument::ImageResource, pictureUrl).isNull());
    EXPECT_TRUE(document->resource(QTextDocument::StyleSheetResource, sheetUrl).isNull());

    const std::optional<TQAttributedString> text = tqReadHtml(html);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string, "beforeafter"); // images leave no character behind
    // The sheet would colour the body red at 40 points, so the absence of both keys shows that
    // neither reference to it was followed.
    EXPECT_FALSE(attributesOf(*text, "before").contains("foregroundColor"));
    EXPECT_FALSE(attributesOf(*text, "before").contains("fontSize"));
}

TEST(TextReaders, HtmlNestedTooDeepIsRefused)
{
    // Blocks beyond the block limit; inline elements beyond the general one (Qt styles each
    // element through all its parents, so that 20,000 nested <b> take seconds).
    for (const auto &[tag, count] : {std::pair{QByteArray("div"), kTQMaximumTextNesting + 50}, std::pair{QByteArray("table><tr><td"), kTQMaximumTextNesting + 50},
                                     std::pair{QByteArray("ul><li"), kTQMaximumTextNesting + 50}, std::pair{QByteArray("b"), 20000}}) {
        // The tags come without their outer brackets, so "table><tr><td" gives <table><tr><td> in
        // each round, three elements for one count. None is closed, which leaves them all open
        // around "deep".
        QByteArray html = "<html><body>";
        for (int i = 0; i < count; ++i)
            html += "<" + tag + ">";
        html += "deep</body></html>";
        Error error;
        EXPECT_FALSE(tqReadHtml(html, &error)) << tag.constData();
        EXPECT_EQ(error.code(), kTQTextReaderTooLargeError);
    }
    // Nesting within the limits reads, and elements HTML leaves open do not add up.
    EXPECT_TRUE(tqReadHtml("<ul><li><ul><li>two levels</li></ul></li></ul>"));
    // A new <p> ends the open one and <br> has no content, so these 10,000 tags are siblings. A
    // depth count that only went down at closing tags would refuse this ordinary HTML.
    EXPECT_TRUE(tqReadHtml(QByteArray("<p>para").repeated(5000) + "<li>item" + QByteArray("<br>").repeated(5000)));
}

TEST(TextReaders, RtfStyledText)
{
    const std::optional<TQAttributedString> text = tqReadRtf(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 DejaVu Sans;}{\\f1\\fnil\\fcharset204 Serif;}}\n"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n"
        "{\\*\\generator test;}\\pard\\qc\\sb120\\sa60\\fi-360\\li720\\f0\\fs28\\b Bold\\b0  \\i italic\\i0  \\ul under\\ulnone  "
        "\\strike struck\\strike0  \\cf1 red\\cf0  \\cb2 onblue\\cb0\\par\n"
        "\\pard\\ql\\f1 \\'e0\\'e1 \\f0 caf\\'e9 \\u8364?\\uc0\\u8364  {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}"
        "{\\pict\\pngblip 89504e47}{\\*\\unknown skipped}\\line end\\par}");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string, QStringLiteral("Bold italic under struck red onblue\n\u0430\u0431 caf\u00e9 \u20ac\u20ac link\u2028end\n"));
    // RTF counts font sizes in half points and distances in twentieths of a point: \fs28 gives 14,
    // \sb120 gives 6, \sa60 gives 3, \fi-360 gives -18 and \li720 gives 36.
    const QVariantMap bold = attributesOf(*text, "Bold");
    EXPECT_EQ(bold.value("fontFamily"), "DejaVu Sans");
    EXPECT_EQ(bold.value("fontSize"), 14.0);
    EXPECT_TRUE(bold.value("bold").toBool());
    EXPECT_EQ(bold.value("alignment"), "center");
    EXPECT_EQ(bold.value("spaceBefore"), 6.0);
    EXPECT_EQ(bold.value("spaceAfter"), 3.0);
    EXPECT_EQ(bold.value("firstLineIndent"), -18.0);
    EXPECT_EQ(bold.value("leftIndent"), 36.0);
    EXPECT_FALSE(attributesOf(*text, " italic").contains("bold"));
    EXPECT_TRUE(attributesOf(*text, "italic").value("italic").toBool());
    EXPECT_TRUE(attributesOf(*text, "under").value("underline").toBool());
    EXPECT_TRUE(attributesOf(*text, "struck").value("strikethrough").toBool());
    EXPECT_EQ(attributesOf(*text, "red").value("foregroundColor"), "1 0 0 1");
    EXPECT_EQ(attributesOf(*text, "onblue").value("backgroundColor"), "0 0 1 1");
    // \cf0 selects the empty first entry of the colour table, which means no colour of its own, so
    // the key is absent rather than black.
    EXPECT_FALSE(attributesOf(*text, "onblue").contains("foregroundColor"));
    EXPECT_EQ(attributesOf(*text, QStringLiteral("\u0430")).value("fontFamily"), "Serif");
    EXPECT_EQ(attributesOf(*text, "end").value("alignment"), "left");
}

TEST(TextReaders, RtfHostileFilesAreRefusedOrNeutralised)
{
    QTemporaryDir folder;
    const QString secretPath = folder.filePath("secret.txt");
    write(secretPath, "SECRET");
    // Both fields name a file that exists, so a reader that followed the instructions would show
    // SECRET. Only the text in the \fldrslt groups may appear. The second of these has two spaces:
    // the first ends the control word and the second separates "safe" from "too".
    const QByteArray include = "{\\rtf1{\\field{\\*\\fldinst INCLUDETEXT \"" + secretPath.toUtf8() + "\" \\\\* MERGEFORMAT}{\\fldrslt safe}}"
                               "{\\field{\\fldinst{INCLUDEPICTURE \"file://" + secretPath.toUtf8() + "\"}}{\\fldrslt  too}}}";
    const std::optional<TQAttributedString> included = tqReadRtf(include);
    ASSERT_TRUE(included);
    EXPECT_EQ(included->string, "safe too");

    // Every opened group is closed again, so the depth is the only thing wrong with this file.
    QByteArray deep = "{\\rtf1 ";
    for (int i = 0; i < kTQMaximumTextNesting + 10; ++i)
        deep += "{\\b ";
    deep += "x" + QByteArray(kTQMaximumTextNesting + 10, '}') + "}";

    // The first binary row announces four billion bytes and supplies a few, which must end in an
    // error rather than a skip past the end. The last row switches bold on and off in each repeat,
    // 120,000 style changes in about 540 kB.
    struct Refused {
        const char *what;
        QByteArray rtf;
        int code;
    } refused[] = {
        {"deep nesting", deep, kTQTextReaderTooLargeError},
        {"a huge binary run", "{\\rtf1 {\\pict\\bin4000000000 abc}}", kTQTextReaderMalformedError},
        {"a parameter of eleven digits", "{\\rtf1 {\\pict\\bin99999999999 abc}}", kTQTextReaderMalformedError},
        {"a control word of forty letters", "{\\rtf1 \\" + QByteArray(40, 'a') + " x}", kTQTextReaderMalformedError},
        {"no RTF", "<html>x</html>", kTQTextReaderMalformedError},
        {"too large", "{\\rtf1 " + QByteArray(kTQMaximumTextFileBytes, 'a') + "}", kTQTextReaderTooLargeError},
        {"a style change for every character", "{\\rtf1 " + QByteArray("\\b a\\b0 b").repeated(60000) + "}", kTQTextReaderTooLargeError},
    };
    for (const Refused &c : refused) {
        Error error;
        EXPECT_FALSE(tqReadRtf(c.rtf, &error)) << c.what;
        EXPECT_EQ(error.code(), c.code) << c.what;
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }

    struct Neutralised {
        const char *what;
        QByteArray rtf;
        QString text;
        QVariantMap attributes;
    } neutralised[] = {
        {"binary data inside the file is skipped, braces and all", "{\\rtf1 {\\pict\\bin5 }}}}}}after}", "after", {{"fontSize", 12.0}}},
        {"sizes out of bounds are ignored", "{\\rtf1 \\fs99999999 a\\fs-4 b}", "ab", {{"fontSize", 12.0}}},
        {"colours and fonts the tables lack are ignored", "{\\rtf1{\\colortbl;\\red9\\green9\\blue9;}\\cf7\\cb9\\f3 a}", "a", {{"fontSize", 12.0}}},
        {"colour components are clamped", "{\\rtf1{\\colortbl;\\red999\\green-5\\blue0;}\\cf1 a}", "a", {{"fontSize", 12.0}, {"foregroundColor", "1 0 0 1"}}},
        {"an unknown code page keeps Windows-1252", "{\\rtf1\\ansicpg99999 \\'80}", QStringLiteral("\u20ac"), {{"fontSize", 12.0}}},
        {"Unicode out of range is a replacement character", "{\\rtf1 \\u99999?x}", QStringLiteral("\ufffdx"), {{"fontSize", 12.0}}},
        {"an unpaired surrogate too", "{\\rtf1 \\u-10240?}", QStringLiteral("\ufffd"), {{"fontSize", 12.0}}},
        {"objects show only their result, unknown destinations nothing", "{\\rtf1 {\\object{\\*\\objdata 0105}{\\result kept}}{\\*\\foo bar}x}", "keptx", {{"fontSize", 12.0}}},
        {"a font table's own nesting and indices beyond bounds", "{\\rtf1{\\fonttbl{\\f99999 Big;}{\\f2{\\*\\panose 02}Two;}}\\f2 a\\f99999 b}", "ab",
         {{"fontSize", 12.0}, {"fontFamily", "Two"}}},
    };
    for (const Neutralised &c : neutralised) {
        const std::optional<TQAttributedString> text = tqReadRtf(c.rtf);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->string, c.text) << c.what;
        // The whole map is compared, so an unexpected attribute fails a case just as a missing one
        // does. Only the first character is looked at; later ones are checked through the string
        // alone.
        EXPECT_EQ(attributesAt(*text, 0), c.attributes) << c.what;
    }
}

TEST(TextReaders, FilesByContentAndExtension)
{
    QTemporaryDir folder;
    // An RTF header wins over the extension, and a .rtf file without one is read as plain text.
    // HTML is recognised by its extension or its doctype; tags alone in a .txt file stay as
    // written.
    struct Case {
        const char *name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"a.txt", "{\\rtf1 \\b rtf}", "rtf"},
        {"b.rtf", "plain words", "plain words"},
        {"c.html", "<p>html <b>text</b></p>", "html text"},
        {"d.txt", "<b>not html</b>", "<b>not html</b>"},
        {"e", "<!DOCTYPE html><p>typed</p>", "typed"},
    };
    for (const Case &c : cases) {
        write(folder.filePath(c.name), c.bytes);
        const std::optional<TQAttributedString> text = tqReadTextFile(folder.filePath(c.name));
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->string, c.text) << c.name;
    }
    Error error;
    EXPECT_FALSE(tqReadTextFile(folder.filePath("missing.txt"), &error));
    EXPECT_EQ(error.code(), kTQTextReaderFileError);
    // The message has to name the file, not just say that reading failed.
    EXPECT_TRUE(error.localizedDescription().contains("missing.txt"));
}

} // namespace
