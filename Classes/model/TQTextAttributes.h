#pragma once
// The closed set of run attributes a text may carry, their checks, the normal form in which
// equal texts compare equal, and the conversion to and from QTextDocument, which lays out and
// draws text.
//
// A run is a map {"location", "length", attribute: value...} over UTF-16 indexes of the string.
// The attributes (anything else is dropped when a text is read):
//
// | key                                  | value                                  |
// |--------------------------------------|----------------------------------------|
// | "fontFamily"                         | string, 1 to 256 characters            |
// | "fontSize"                           | points, 1 to kTQMaximumFontSize        |
// | "bold", "italic"                     | bool                                   |
// | "underline", "strikethrough"         | bool                                   |
// | "foregroundColor", "backgroundColor" | "r g b a" (0 to 1 each)                |
// | "alignment"                          | "left", "center", "right", "justified" |
// | "lineSpacing"                        | extra points between lines             |
// | "spaceBefore", "spaceAfter"          | points before and after a paragraph    |
// | "firstLineIndent", "leftIndent",     | points                                 |
// | "rightIndent"                        |                                        |
//
// The paragraph attributes (alignment, spacing, indents) hold for the whole paragraph in
// which a run starts. Spacing and indents are 0 to kTQMaximumTextSpacing.
#include "Classes/model/TQAttributedString.h"

#include <QTextDocument>
#include <memory>

namespace tq {

inline constexpr double kTQMaximumFontSize = 1000;
inline constexpr double kTQMaximumTextSpacing = 10000;
inline constexpr int kTQMaximumFontFamilyLength = 256;

// The normal form: runs inside the string, sorted, not overlapping (a later run wins where
// runs overlap), only known attributes with values of their type and within their bounds,
// no empty runs, neighbours with equal attributes merged. `dropped` counts what was removed.
TQAttributedString tqNormalizedAttributedString(const TQAttributedString &text, int *dropped = nullptr);

// A document holding the text, with no margin of its own; its resources load nothing.
std::unique_ptr<QTextDocument> tqTextDocumentFromAttributedString(const TQAttributedString &text);
// The text and runs of a document, in normal form.
TQAttributedString tqAttributedStringFromTextDocument(const QTextDocument &document);

// A text document that never loads a resource (no file, no network: an <img> or a style sheet
// of outside HTML stays empty).
class TQTextDocumentWithoutResources : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

// Characters as the user sees them (grapheme clusters): how many, and the UTF-16 index where
// the character at `index` starts (the string's end beyond the last).
int tqCharacterCount(const QString &text);
qsizetype tqUtf16IndexOfCharacter(const QString &text, qsizetype index);
// The part of the text from character `location`, `length` characters long (to its end when
// longer or 0); cut only at character boundaries, runs cut with it.
TQAttributedString tqAttributedSubstring(const TQAttributedString &text, qsizetype location, qsizetype length);

} // namespace tq
