// Text graphics and their text: the normal form of runs, the trip through QTextDocument, the
// shown range, measuring, caching and the drawn text against font metrics computed here.
#include "Classes/model/TQText.h"
#include "Classes/model/TQTextAttributes.h"
#include "ModelTestSupport.h"
#include "ShapeTestSupport.h"
#include "TextTestSupport.h"
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTemporaryDir>

using namespace tq;
using namespace tq::test;

namespace {

// Used both in the runs and in the metrics computed by the tests, so that the two sides measure
// the same font.
const QString kFont = QStringLiteral("DejaVu Sans");

QVariantMap run(qint64 location, qint64 length, QVariantMap attributes) { return textRun(location, length, std::move(attributes)); }

// Keeps the runs as given. A test that needs the normal form calls tqNormalizedAttributedString
// itself.
TQAttributedString styled(const QString &text, QVariantList runs) { return TQAttributedString(text, std::move(runs)); }

struct TextDocument : ModelDocument {
    using ModelDocument::ModelDocument;
    // An empty string leaves the attribute untouched and ignores the runs, which gives a graphic
    // whose text has not been set; the size and poster tests start from that. Any other text is
    // written as a keyframe and pushed into the graphic at once.
    TQText *text(const QString &string = {}, const QVariantList &runs = {})
    {
        auto *t = insert<TQText>("Text");
        t->setTrack(track());
        if (!string.isEmpty())
            setShapeValue(t, "attributedString", styled(string, runs));
        return t;
    }
};

// Every case is laid over "Hello world", 11 units long, so a run from 3 with length 100 is cut to
// 11 - 3 = 8.
TEST(TextAttributes, NormalFormKeepsOnlyKnownCheckedAttributesInsideTheString)
{
    // Two conversions show in the expected runs. Sizes come out as doubles, so 12 and 12.0 are
    // equal and their runs merge. A colour part is rounded to a 255th: 0.3 becomes 77 / 255 =
    // 0.301961, while 0.2 is exactly 51 / 255, and a missing alpha becomes 1. A run left without
    // attributes disappears.
    struct Case {
        const char *what;
        QVariantList runs;
        QVariantList normal;
    } cases[] = {
        {"unknown keys and bad values go", {run(0, 5, {{"bold", true}, {"NSLink", "file:///etc/passwd"}, {"fontSize", 1e9}, {"fontFamily", ""}})},
         {run(0, 5, {{"bold", true}})}},
        {"a run past the end is cut, one beyond it goes", {run(3, 100, {{"italic", true}}), run(50, 2, {{"bold", true}})},
         {run(3, 8, {{"italic", true}})}},
        {"neighbours with equal attributes merge", {run(0, 2, {{"fontSize", 12}}), run(2, 3, {{"fontSize", 12.0}})},
         {run(0, 5, {{"fontSize", 12.0}})}},
        {"false flags are no attribute", {run(0, 4, {{"bold", false}, {"underline", 0}})}, {}},
        {"a later run wins where runs overlap", {run(0, 6, {{"fontSize", 10}}), run(3, 3, {{"fontSize", 20}, {"bold", true}})},
         {run(0, 3, {{"fontSize", 10.0}}), run(3, 3, {{"fontSize", 20.0}, {"bold", true}})}},
        {"colours are checked and kept at 8-bit precision", {run(0, 1, {{"foregroundColor", "0.2 0.3 1"}}), run(1, 1, {{"backgroundColor", "2 0 0 1"}})},
         {run(0, 1, {{"foregroundColor", "0.2 0.301961 1 1"}})}},
        {"ranges that are no indexes go", {run(-1, 3, {{"bold", true}}), QVariantMap{{"location", 1.5}, {"length", 2}, {"bold", true}}, QVariant("run")}, {}},
    };
    for (const Case &c : cases) {
        const TQAttributedString normal = tqNormalizedAttributedString(styled("Hello world", c.runs));
        EXPECT_EQ(normal.runs, c.normal) << c.what;
    }
    // The same look split differently compares equal.
    EXPECT_EQ(tqNormalizedAttributedString(styled("abcd", {run(0, 1, {{"bold", true}}), run(1, 3, {{"bold", true}})})),
              tqNormalizedAttributedString(styled("abcd", {run(0, 4, {{"bold", true}})})));
    // Reading a document's value gives the normal form.
    const QVariant read = TQAttributedString::fromPlainValue(QVariantMap{{"string", "abc"}, {"runs", QVariantList{run(0, 9, {{"x", 1}, {"bold", true}})}}});
    // The run of 9 is cut to the 3 units of "abc", and the unknown key "x" is gone.
    EXPECT_EQ(read.value<TQAttributedString>().runs, (QVariantList{run(0, 3, {{"bold", true}})}));
}

// Takes a styled text to a QTextDocument and back, looking at the document in between, so that two
// errors cancelling each other out would still be noticed.
TEST(TextAttributes, TripThroughATextDocumentKeepsTheRuns)
{
    // The newline is at index 5, so the second paragraph starts at 6 with "Body", and "text" is at
    // 11 to 14. The negative first line indent with an equal left indent makes a hanging first
    // line.
    const TQAttributedString text = tqNormalizedAttributedString(styled("Title\nBody text here", {
        run(0, 5, {{"fontFamily", kFont}, {"fontSize", 24}, {"bold", true}, {"alignment", "center"}, {"spaceAfter", 6}}),
        run(6, 4, {{"italic", true}, {"foregroundColor", "1 0 0 1"}, {"firstLineIndent", -10}, {"leftIndent", 10}}),
        run(11, 4, {{"underline", true}, {"strikethrough", true}, {"backgroundColor", "0 0 1 0.5"}}),
    }));
    const std::unique_ptr<QTextDocument> document = tqTextDocumentFromAttributedString(text);
    EXPECT_EQ(document->blockCount(), 2);
    // alignment() can hold vertical flags too, so it is masked before comparing.
    EXPECT_EQ(document->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_TRUE(document->firstBlock().begin().fragment().charFormat().font().bold());
    // The positions compared below fall in the first run (0 and 4), the second (7) and the third
    // (12). The check goes over the attributes of the original, so a paragraph attribute that the
    // trip spreads over the rest of its paragraph is no failure.
    const TQAttributedString back = tqAttributedStringFromTextDocument(*document);
    EXPECT_EQ(back.string, text.string);
    // Paragraph attributes hold for the whole paragraph; compared per character.
    for (qint64 i : {0, 4, 7, 12})
        for (const auto &[key, value] : attributesAt(text, i).toStdMap())
            EXPECT_EQ(attributesAt(back, i).value(key), value) << i << " " << key.toStdString();
}

TEST(TextAttributes, CharactersAreCutOnlyAtTheirBoundaries)
{
    // Six UTF-16 units but four characters: the accent belongs to its e, and the emoji takes two
    // units.
    const QString text = QStringLiteral("e\u0301a\U0001F600b"); // e with a combining accent, a, an emoji, b
    EXPECT_EQ(tqCharacterCount(text), 4);
    struct Case {
        // Location and length count characters, unlike the run below, which covers six units. A
        // length of 0 means up to the end, so {1, 0} shows everything after the accented e, and
        // {4, 0} starts at the end and shows nothing.
        qsizetype location, length;
        QString shown;
    } cases[] = {{1, 0, QStringLiteral("a\U0001F600b")}, {0, 1, QStringLiteral("e\u0301")}, {2, 1, QStringLiteral("\U0001F600")},
                 {3, 100, QStringLiteral("b")}, {4, 0, QString()}};
    for (const Case &c : cases)
        EXPECT_EQ(tqAttributedSubstring(styled(text, {run(0, 6, {{"bold", true}})}), c.location, c.length).string, c.shown) << c.location;
}

TEST(TextGraphic, AttributesRectangleAndShownRange)
{
    TextDocument doc;
    TQText *t = doc.text("Hello world");
    EXPECT_EQ(t->graphicAttributeKeys(), (QSet<QString>{"angle", "lineWidth", "strokeColor", "fillColor", "frame", "attributedString", "bottomMargin",
                                                        "topMargin", "leftMargin", "rightMargin", "characterRangeLocation", "characterRangeLength"}));
    EXPECT_TRUE(t->canBeFilterRootGraphic());
    // Making the image pushes the attributes' values into the graphic, so the margin read next is
    // the attribute's default.
    t->outputCIImage();
    EXPECT_EQ(t->topMargin(), 20.0f);
    setShapeValue(t, "frame", Rect(0, 0, 200, 100));
    setShapeValue(t, "lineWidth", 4.0);
    // The origin is the margin plus half the line width, 20 + 2 = 22. The size loses just the two
    // margins on each axis: 200 - 40 = 160 and 100 - 40 = 60.
    EXPECT_EQ(t->textRectangle(), Rect(22, 22, 160, 60));

    // A length of 0 shows the rest of the text. Values outside the text are brought into it, so -3
    // starts at 0, and 1e300, too large for any integer type, ends at the last character.
    struct Case {
        double location, length;
        QString shown;
    } cases[] = {{6, 0, "world"}, {0, 5, "Hello"}, {11, 0, ""}, {6, 100, "world"}, {0, 0, "Hello world"}, {-3, 1e300, "Hello world"}};
    for (const Case &c : cases) {
        setShapeValue(t, "characterRangeLocation", c.location);
        setShapeValue(t, "characterRangeLength", c.length);
        // Checked first because the next line reads through the optional.
        ASSERT_TRUE(t->clippedAttributedString());
        EXPECT_EQ(t->clippedAttributedString()->string, c.shown) << c.location << "+" << c.length;
    }
    // The sliders' upper ends follow the length of the text, here 42 characters.
    setShapeValue(t, "attributedString", styled(QString(42, 'x'), {}));
    EXPECT_EQ(t->graphicAttributeForKey("characterRangeLocation")->maxSliderValue(), 42.0f);
    EXPECT_EQ(t->graphicAttributeForKey("characterRangeLength")->maxSliderValue(), 42.0f);
}

// The cases run in order on one graphic, and each starts from what the one before left: the margin
// and range cases already work on "Hello!".
TEST(TextGraphic, OnlyRealChangesRedraw)
{
    TextDocument doc;
    TQText *t = doc.text("Hello", {run(0, 5, {{"bold", true}})});
    struct Case {
        const char *what;
        std::function<void()> change;
        bool redraws;
    } cases[] = {
        {"an equal text split otherwise", [&] { t->setAttributedString(styled("Hello", {run(0, 2, {{"bold", true}}), run(2, 3, {{"bold", 1}})})); }, false},
        {"another text", [&] { t->setAttributedString(styled("Hello!", {})); }, true},
        {"a margin by 5e-8", [&] { t->setLeftMargin(t->leftMargin() + 5e-8f); }, false},
        {"a margin by 0.5", [&] { t->setLeftMargin(t->leftMargin() + 0.5f); }, true},
        {"the same range", [&] { t->setCharacterRangeLength(t->characterRangeLength()); }, false},
        {"another range", [&] { t->setCharacterRangeLength(3); }, true},
        {"a move", [&] { t->setOffset({40, 40}); }, false},
    };
    // A new text also makes a new poster, which renders again at once: compare the images made.
    for (const Case &c : cases) {
        // The image's node serves as its identity. The same node afterwards means the cached image
        // was used again, another one that the graphic was drawn anew.
        const Image before = t->outputCIImage();
        // Without a cached image to begin with, a case that expects no redraw would prove nothing.
        ASSERT_TRUE(t->hasCachedImage()) << c.what;
        c.change();
        EXPECT_EQ(t->outputCIImage().node() != before.node(), c.redraws) << c.what;
    }
    // A frame without width gives no image (a shape's gets a one-unit layer).
    setShapeValue(t, "frame", Rect(0, 0, 0, 100));
    EXPECT_TRUE(t->outputCIImage().isNull());
}

TEST(TextGraphic, ANewTextMakesANewPoster)
{
    TextDocument doc;
    TQText *t = doc.text();
    // Frame and fill are set before the text, because setting the text is what makes the poster
    // and it should show both.
    setShapeValue(t, "frame", Rect(0, 0, 1600, 600));
    setShapeValue(t, "fillColor", Color(1, 0, 0, 1));
    t->setAttributedString(styled("poster", {}));
    const QImage poster = t->posterImage();
    // 1600 x 600 scaled by min(400 / 1600, 300 / 600), filled as the frame is.
    ASSERT_EQ(poster.size(), QSize(400, 150));
    // Half way across and ten rows above the bottom edge, clear of the text, which starts at the
    // top; so this is the fill's colour.
    const QColor middle = poster.pixelColor(200, 140);
    EXPECT_NEAR(middle.redF(), 1.0, 0.05);
    EXPECT_NEAR(middle.greenF(), 0.0, 0.05);
    EXPECT_NEAR(middle.alphaF(), 1.0, 0.05);
    // A QImage's cache key stays the same for copies that share its pixels, so a different key
    // below means another image was made.
    const qint64 first = poster.cacheKey();
    t->setAttributedString(styled("poster 2", {}));
    EXPECT_NE(t->posterImage().cacheKey(), first);
}

TEST(TextGraphic, OpeningADocumentChangesNothing)
{
    QTemporaryDir folder;
    const QString path = folder.path() + "/text.xml";
    {
        // The inner scope closes this document before the file is opened again, so the second one
        // reads everything from disk.
        TextDocument doc(kXMLStoreType, path);
        doc.text("Forty-two characters long, more or less ok");
        Error error;
        ASSERT_TRUE(doc.context->save(&error)) << error.localizedDescription().toStdString();
    }
    TextDocument reopened(kXMLStoreType, path);
    std::vector<TQText *> texts = reopened.fetch<TQText>("Text");
    ASSERT_EQ(texts.size(), 1u);
    texts[0]->outputCIImage(); // pushes the text and sets the sliders
    EXPECT_EQ(texts[0]->attributedString()->string.size(), 42);
    // Lets changes still waiting be counted before the question below. A slider range written
    // while drawing would otherwise go unnoticed here and mark a document as edited just by being
    // shown.
    reopened.context->processPendingChanges();
    EXPECT_FALSE(reopened.context->hasChanges());
}

TEST(TextGraphic, RequiredSize)
{
    TextDocument doc;
    TQText *t = doc.text();
    // Without a text there is nothing to measure, whatever the width offered.
    EXPECT_EQ(t->requiredSize(300), Size());
    // One word without a space, so a line can end only between two letters and gets as close to
    // the allowed width as whole glyphs permit.
    setShapeValue(t, "attributedString", styled(QString(3000, 'w'), {run(0, 3000, {{"fontFamily", kFont}, {"fontSize", 12}})}));
    // The width asked for is cut to the layout limit. The result may pass it by one unit of
    // rounding, and falls short of it by less than 20, about the room of a letter that no longer
    // fits.
    const Size wide = t->requiredSize(5000);
    EXPECT_LE(wide.width, kTQMaximumTextLayoutSide + 1.0);
    EXPECT_GT(wide.width, kTQMaximumTextLayoutSide - 20);
    EXPECT_LE(wide.height, kTQMaximumTextLayoutSide);
    const Size narrow = t->requiredSize(100);
    EXPECT_LE(narrow.width, 101.0);
    // The same letters at a width of 100 need more lines, so the size must be taller.
    EXPECT_GT(narrow.height, wide.height);
}

TEST(TextGraphic, FirstGlyphRowStartsAtTheTopEdge)
{
    TextDocument doc;
    const QVariantMap look{{"fontFamily", kFont}, {"fontSize", 40}, {"foregroundColor", "1 1 1 1"}};
    TQText *t = doc.text("T", {run(0, 1, look)});
    setShapeValue(t, "frame", Rect(0, 0, 300, 120));
    // With fill and stroke both clear, any pixel with a high alpha belongs to the glyph.
    setShapeValue(t, "fillColor", Color(0, 0, 0, 0));
    setShapeValue(t, "strokeColor", Color(0, 0, 0, 0));
    ShapePixels pixels(t->outputCIImage());
    ASSERT_FALSE(pixels.isNull());
    // Independently: the glyph's ink starts ascent + its tight top below the line's top.
    QFont font(kFont);
    font.setPointSizeF(40);
    const QFontMetricsF metrics(font);
    // The rectangle is relative to the baseline with y down, so its top is negative for a T.
    // Ascent plus that top is the gap between the line's top and the ink.
    const QRectF ink = metrics.tightBoundingRect("T");
    const double top = 120 - 20; // frame height minus the top margin, y up
    const double expectedInkTop = top - (metrics.ascent() + ink.top());
    const double expectedInkLeft = 20 + ink.left();
    const QImage &image = pixels.qImage();
    // A first row of -1 means no ink yet. The column starts at the image's width, so the first
    // inked pixel lowers it.
    int firstRow = -1, lastRow = -1, firstColumn = image.width();
    for (int row = 0; row < image.height(); ++row)
        for (int column = 0; column < image.width(); ++column)
            if (image.pixelColor(column, row).alphaF() > 0.5) {
                if (firstRow < 0)
                    firstRow = row;
                lastRow = row;
                firstColumn = std::min(firstColumn, column);
            }
    ASSERT_GE(firstRow, 0) << "no text drawn";
    // The upper edge of a row counted from the top, turned into a height from the bottom: in an
    // image 120 high, ink first found in row 20 starts at y = 100.
    const double inkTopY = image.height() - firstRow; // rows are top-down, y is up
    EXPECT_NEAR(inkTopY, expectedInkTop, 2.0);
    EXPECT_NEAR(firstColumn, expectedInkLeft, 2.0);
    // Not mirrored: the T's bar is on top.
    const auto inked = [&](int row) {
        int n = 0;
        for (int column = 0; column < image.width(); ++column)
            n += image.pixelColor(column, row).alphaF() > 0.5;
        return n;
    };
    // One row inside each end of the ink, because the outermost rows can be partly covered by
    // antialiasing. The bar has to be more than three times as wide as the stem; a glyph drawn
    // upside down would turn this round.
    EXPECT_GT(inked(firstRow + 1), 3 * inked(lastRow - 1));
}

} // namespace

// The second half of a split text shows the same styled text as the first: its keyframe at
// its start takes the text with its runs, whether the text was just set or read from a file.
TEST(TextGraphic, BothHalvesOfASplitShowTheStyledText)
{
    QTemporaryDir folder;
    // Put into normal form here, so that it can be compared directly with a value that was read
    // from a file.
    const TQAttributedString words = tqNormalizedAttributedString(
        styled("Scenira", {run(0, 7, {{"fontFamily", kFont}, {"fontSize", 48.0}, {"bold", true}, {"foregroundColor", "1 1 1 1"}})}));
    const struct {
        const char *what;
        bool reopened;
    } cases[] = {{"just set", false}, {"read from the file", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(QString("split-%1.xml").arg(c.reopened));
        // Held by pointer so that the second case can replace it with a document opened from the
        // saved file.
        std::unique_ptr<TextDocument> doc = std::make_unique<TextDocument>(kXMLStoreType, path);
        TQText *title = doc->text();
        title->setStartTime(0.5, 0);
        title->setDuration(6.5);
        // The text's one keyframe is at the title's own start, so the second half begins well
        // after it and has to get its text from the split.
        title->graphicAttributeForKey("attributedString")->setValueAtTime(QVariant::fromValue(words), 0.5, false);
        if (c.reopened) {
            Error error;
            ASSERT_TRUE(doc->context->save(&error)) << error.localizedDescription().toStdString();
            // The new document is opened before the assignment destroys the old one. The title
            // pointer belonged to the old one, so it has to be fetched again before it is used.
            doc = std::make_unique<TextDocument>(kXMLStoreType, path);
            std::vector<TQText *> texts = doc->fetch<TQText>("Text");
            ASSERT_EQ(texts.size(), 1u);
            title = texts.front();
        }
        // The title runs from 0.5 to 7, so the cut at 1.52 leaves a part on both sides. The title
        // itself stays as the first half, and the split returns the second.
        auto *second = qobject_cast<TQText *>(title->splitAtAttributeTime(1.52));
        ASSERT_NE(second, nullptr);
        for (TQText *half : {title, second}) {
            TQGraphicAttribute *a = half->graphicAttributeForKey("attributedString");
            ASSERT_NE(a, nullptr);
            // Just after each half's own start, where the second half depends on the keyframe it
            // was given there.
            const QVariant shown = a->valueAtTime(half->startTime() + 0.01);
            // The type is checked before the value, because value() on a variant of another type
            // may convert it or quietly give an empty text.
            ASSERT_EQ(shown.metaType(), QMetaType::fromType<TQAttributedString>()) << (half == second ? "second" : "first");
            EXPECT_EQ(shown.value<TQAttributedString>(), words) << (half == second ? "second" : "first");
            // The keyframe's value being right is not enough: it is pushed into the graphic, and
            // what the graphic then holds is compared as well.
            a->updateGraphicAtTime(half->startTime() + 0.01);
            ASSERT_TRUE(half->attributedString().has_value());
            EXPECT_EQ(*half->attributedString(), words);
        }
    }
}
