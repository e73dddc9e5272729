#pragma once
// Readers that turn text files into attributed strings for text graphics: plain text, HTML and
// RTF. Files are outside input: each reader caps what it reads, loads nothing a file names (no
// image, style sheet or included file, local or remote) and gives a text in normal form.
#include "Classes/model/TQAttributedString.h"
#include "Platform/Base/Error.h"

#include <QByteArray>
#include <memory>
#include <optional>

class QTextDocument;

namespace tq {

inline const QString kTQTextReaderErrorDomain = QStringLiteral("org.scenira.TextReaderErrorDomain");
enum TQTextReaderErrorCode {
    kTQTextReaderFileError = 1,      // a file that cannot be opened or read
    kTQTextReaderMalformedError = 2, // data that is not of its kind or is damaged
    kTQTextReaderTooLargeError = 3,  // beyond the size or nesting limits
};

// Files (and texts made from them) larger than this are refused.
inline constexpr qsizetype kTQMaximumTextFileBytes = qsizetype(16) << 20;
// RTF groups nested deeper than this are refused, as are HTML lists, tables and blocks.
inline constexpr int kTQMaximumTextNesting = 100;

// A byte-order mark decides the encoding; without one, UTF-8, and Windows-1252 (else Latin-1)
// when the bytes are no UTF-8. Line ends become "\n".
std::optional<TQAttributedString> tqReadPlainText(const QByteArray &data, Error *error = nullptr);
// HTML through QTextDocument, with the encoding it declares (else as plain text).
std::optional<TQAttributedString> tqReadHtml(const QByteArray &data, Error *error = nullptr);
// The HTML reader's document, for callers that lay it out themselves; null when refused.
std::unique_ptr<QTextDocument> tqHtmlTextDocument(const QByteArray &data, Error *error = nullptr);
// RTF: text, fonts, sizes, styles, colours and paragraph formats; pictures, objects, field
// instructions and unknown destinations are skipped (a field shows its result text only).
std::optional<TQAttributedString> tqReadRtf(const QByteArray &data, Error *error = nullptr);

// A file by its content ("{\rtf" starts RTF; an HTML document type or <html> tag, or the
// extension .htm or .html, makes HTML), else plain text (an .rtf file without RTF in it too).
std::optional<TQAttributedString> tqReadTextFile(const QString &path, Error *error = nullptr);

// Sets *error when given; returns nothing, so that a failing reader can `return fail(...)`.
std::nullopt_t tqSetTextReaderError(Error *error, int code, const QString &description);

} // namespace tq
