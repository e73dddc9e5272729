/*
 * Turns the bytes of plain text and HTML into attributed strings and picks the reader for a file
 * on disk. tqReadTextFile reads a bounded amount, chooses a reader by the first bytes and the
 * extension, and adds the path to the reader's error. Both readers here check the size before they
 * decode. Plain text then passes through decodeText and withPlainLineEnds; HTML has its nesting
 * checked before QTextDocument parses it, and the text and runs are taken from that document. A
 * failure comes back as an empty optional or a null pointer, with the reason in *error when one
 * was given.
 */
#include "Classes/model/TQTextReaders.h"

#include "Classes/model/TQTextAttributes.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace tq {

namespace {

// Characters a text keeps of the control range: tabs and line ends.
bool isDroppedControl(QChar c)
{
    return c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n');
}

QString withPlainLineEnds(QString text)
{
    // Pairs go first: if single returns were replaced before them, "a\r\nb" would become "a\n\nb",
    // with an empty line between. The control filter comes last because it also drops "\r" and
    // would join the lines of a text that uses it alone.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.removeIf(isDroppedControl);
    return text;
}

std::optional<QString> decodeWith(QStringDecoder &decoder, const QByteArray &data)
{
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The bytes as text: by their byte-order mark, else UTF-8, else Windows-1252.
QString decodeText(const QByteArray &data)
{
    if (const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*marked); // skips the mark
        return decoder.decode(data);
    }
    // Stateless makes a sequence cut off at the end of the data count as an error, instead of
    // being held back for a next call. Such data then falls through to the one-byte encodings
    // below.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    if (std::optional<QString> text = decodeWith(utf8, data))
        return *text;
    QStringDecoder windows("windows-1252");
    // Whether Qt knows Windows-1252 depends on how it was built. Latin-1 is the last resort
    // because it gives each byte a character and so cannot fail.
    if (windows.isValid())
        return windows.decode(data);
    return QString::fromLatin1(data);
}

[[nodiscard]] bool isTooLarge(const QByteArray &data, Error *error)
{
    if (data.size() <= kTQMaximumTextFileBytes)
        return false;
    tqSetTextReaderError(error, kTQTextReaderTooLargeError,
                         QStringLiteral("The text is %1 bytes long; at most %2 bytes are read.").arg(data.size()).arg(kTQMaximumTextFileBytes));
    return true;
}

// Qt's HTML parser resolves each element's style through all its parents (quadratic in the
// depth) and lays nested lists, tables and blocks out recursively: both depths are limited.
// Tags are counted as written; void elements and those HTML lets go unclosed do not count.
constexpr int kMaximumHtmlElementNesting = 1000;

bool isHtmlNestedTooDeep(const QString &html)
{
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-zA-Z][a-zA-Z0-9]*)"));
    static const QSet<QString> uncounted{"p", "li", "dt", "dd", "tr", "td", "th", "thead", "tbody", "tfoot", "option", "colgroup",
                                         "caption", "html", "head", "body", "br", "img", "hr", "meta", "link", "input", "col",
                                         "area", "base", "wbr", "param", "source", "track", "embed", "basefont", "frame", "keygen"};
    static const QSet<QString> blocks{"table", "ul", "ol", "dl", "blockquote", "div"};
    int depth = 0, blockDepth = 0;
    std::vector<bool> isBlock; // of the open elements counted
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2).toLower();
        if (uncounted.contains(name))
            continue;
        if (m.capturedView(1).isEmpty()) {
            isBlock.push_back(blocks.contains(name));
            blockDepth += isBlock.back();
            // Both counters include the element just opened, so the 1000th open element still
            // passes and the 1001st is refused; for lists, tables and blocks the 101st is. A block
            // counts in both depths.
            if (++depth > kMaximumHtmlElementNesting || blockDepth > kTQMaximumTextNesting)
                return true;
        } else if (depth > 0) {
            // The three stay in step: isBlock has one entry per counted open element, and
            // blockDepth is the number of true entries. A closing tag at depth 0 is ignored, so
            // that nothing is popped from an empty vector.
            --depth;
            blockDepth -= isBlock.back();
            isBlock.pop_back();
        }
    }
    return false;
}

} // namespace

std::nullopt_t tqSetTextReaderError(Error *error, int code, const QString &description)
{
    if (error)
        *error = Error(kTQTextReaderErrorDomain, code, {{kLocalizedDescriptionKey, description}});
    return std::nullopt;
}

std::optional<TQAttributedString> tqReadPlainText(const QByteArray &data, Error *error)
{
    if (isTooLarge(data, error))
        return std::nullopt;
    return TQAttributedString(withPlainLineEnds(decodeText(data)));
}

std::unique_ptr<QTextDocument> tqHtmlTextDocument(const QByteArray &data, Error *error)
{
    if (isTooLarge(data, error))
        return nullptr;
    QString html;
    if (const std::optional<QStringConverter::Encoding> declared = QStringConverter::encodingForHtml(data)) {
        QStringDecoder decoder(*declared);
        html = decoder.decode(data);
    } else {
        html = decodeText(data);
    }
    if (isHtmlNestedTooDeep(html)) {
        tqSetTextReaderError(error, kTQTextReaderTooLargeError,
                             QStringLiteral("The HTML nests its elements too deep (lists, tables or blocks more than %1 deep, other elements more than %2).")
                                 .arg(kTQMaximumTextNesting).arg(kMaximumHtmlElementNesting));
        return nullptr;
    }
    auto document = std::make_unique<TQTextDocumentWithoutResources>();
    document->setUndoRedoEnabled(false);
    document->setHtml(html);
    return document;
}

std::optional<TQAttributedString> tqReadHtml(const QByteArray &data, Error *error)
{
    const std::unique_ptr<QTextDocument> document = tqHtmlTextDocument(data, error);
    if (!document)
        return std::nullopt;
    TQAttributedString text = tqAttributedStringFromTextDocument(*document);
    text.string.removeIf(isDroppedControl);
    return text;
}

std::optional<TQAttributedString> tqReadTextFile(const QString &path, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tqSetTextReaderError(error, kTQTextReaderFileError, QStringLiteral("The file %1 could not be read: %2").arg(path, file.errorString()));
    if (file.size() > kTQMaximumTextFileBytes)
        return tqSetTextReaderError(error, kTQTextReaderTooLargeError,
                                    QStringLiteral("The file %1 is too large for a text (at most %2 bytes).").arg(path).arg(kTQMaximumTextFileBytes));
    // One byte beyond the limit is asked for, so that a file that grew after the size check still
    // arrives too long and isTooLarge can refuse it, rather than being cut without notice.
    const QByteArray data = file.read(kTQMaximumTextFileBytes + 1);
    const QByteArray start = data.left(512).trimmed().toLower();
    const QString extension = QFileInfo(path).suffix().toLower();
    std::optional<TQAttributedString> text;
    // The reader's error is caught locally, so that its code can be passed on while the path is
    // added to its description, whether or not the caller wants an error.
    Error failure;
    if (start.startsWith("{\\rtf"))
        text = tqReadRtf(data, &failure);
    else if (start.startsWith("<!doctype html") || start.contains("<html") || extension == QLatin1String("html") || extension == QLatin1String("htm"))
        text = tqReadHtml(data, &failure);
    else
        text = tqReadPlainText(data, &failure);
    if (!text)
        return tqSetTextReaderError(error, failure.code(), QStringLiteral("%1 (%2)").arg(failure.localizedDescription(), path));
    return text;
}

} // namespace tq
