/*
 * Holds an object graph in memory and keeps it on disk as one XML document that is read whole and
 * written whole. On reading, a scanner walks the bytes in place, a parser on top of it checks the
 * file's schema against the model and builds a list of objects sorted by number, and the store
 * keeps that list for later reads and saves. A save merges its changes into a copy of the list,
 * writes the complete document to a side file and moves that over the old one once the old one is
 * seen to be unchanged. The digest and file state noted at each read or save are what the next
 * save compares with, so they must describe the same bytes as the list in memory. Large binary
 * values bypass the XML writer, and the places noted for them let values be read back from the
 * written file instead of staying in memory.
 */
#include "Platform/Store/XMLStore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamWriter>

#include "Platform/Base/Log.h"
#include "Platform/Store/Base64.h"
#include "Platform/Store/LazyBytes.h"
#include "Platform/Store/StoreFiles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <string>
#include <string_view>

namespace tq {

namespace {

const char kRoot[] = "scenira-store";
// Compared for equality in parseIdentity, so a file with a different number is refused outright.
// Raising it makes the existing files unreadable unless the parser learns to accept both.
const int kFormatVersion = 2;
// 2147483647 bytes, one less than 2 GiB. The reader refuses larger files before loading them and
// the writer refuses to finish one, so both sides must use the same limit, or a save could produce
// a document that cannot be opened again.
const qint64 kMaxFileSize = qint64(2) * 1024 * 1024 * 1024 - 1;
// Bounds the comparison of each new attribute with all earlier ones in Scanner::next, whose cost
// grows with the square of the count. `_entity` and `_id` count too, which leaves an object
// element room for 254 values.
const size_t kMaxAttributesPerElement = 256;
// Marks an attribute whose text is the base64 of UTF-8 bytes. The dot is a name character for the
// scanner but not a name start, so a marked name still reads as one name.
const std::string_view kBase64Suffix = ".base64";
// Binary values from this size on are encoded piece by piece straight into the file rather than
// into one text (the base64 bytes, then the same as UTF-16, then as UTF-8: several times the
// media a document holds).
constexpr qint64 kStreamedBinaryBytes = qint64(1) << 20;
// Pieces of a multiple of 3 bytes, so that only the last one carries base64 padding.
constexpr qint64 kBase64PieceBytes = qint64(3) << 18;
// A file's content is read back for its digest in pieces of this many bytes.
constexpr qint64 kDigestPieceBytes = qint64(1) << 20;

// --- reading ----------------------------------------------------------------------------------

// The store is read by a small scanner for the subset of XML the writer produces: elements with
// attributes, whitespace between them, comments and the XML declaration. Anything else
// (character data, document type declarations, CDATA, processing instructions) is refused, so
// no entity can expand and nothing outside the file is ever named. The scanner works on the
// bytes in place; it is several times faster than a general reader on documents of this shape.
struct XmlAttribute {
    // Both views point into the file's bytes, so they are good for as long as the byte array being
    // parsed is.
    std::string_view name;
    std::string_view raw;   // between the quotes, references not yet resolved
};

// One element's start tag. The parser hands the same Tag to the scanner again and again; every new
// start tag overwrites name and attributes, so whatever is needed later has to be copied out
// before the next call of next().
struct Tag {
    std::string_view name;
    std::vector<XmlAttribute> attributes;
};

// A pull scanner: the caller asks for one child after another and gets Start or End, with the
// nesting kept in a stack of open names. The position stays between the beginning and the end of
// the bytes, and each read of a byte is preceded by a comparison with the end, as the bytes are
// not taken to be terminated by a zero.
class Scanner {
public:
    enum Result { Start, End, Failed };

    Scanner(const char *begin, const char *end) : myBegin(begin), myPos(begin), myEnd(end) {}

    // Up to the root element: an optional byte-order mark and XML declaration, then whitespace
    // and comments.
    bool prolog()
    {
        // The three bytes are the UTF-8 byte-order mark. It is skipped only here, at the very
        // start; anywhere else it would count as text between elements and be refused.
        if (myEnd - myPos >= 3 && std::memcmp(myPos, "\xEF\xBB\xBF", 3) == 0)
            myPos += 3;
        // The white space after the five characters tells the declaration from a processing
        // instruction whose name merely begins the same way, such as `<?xml-stylesheet`. That one
        // is left in place and then refused by next().
        if (startsWith("<?xml") && myEnd - myPos > 5 && isSpace(myPos[5])) {
            const char *close = find("?>");
            if (!close)
                return error("unterminated XML declaration");
            // A declaration without an encoding passes, since XML then means UTF-8. With one, the
            // name has to appear in all upper or all lower case; a declared ISO-8859-1 stops the
            // read here instead of producing wrong letters later.
            const std::string_view declaration(myPos, size_t(close - myPos));
            if (declaration.find("encoding") != std::string_view::npos && declaration.find("UTF-8") == std::string_view::npos
                && declaration.find("utf-8") == std::string_view::npos)
                return error("the store is not in UTF-8");
            myPos = close + 2;
        }
        return true;
    }

    // The next child of the open element: Start with `tag` filled, End at the open element's
    // end tag (an empty-element tag ends at once), Failed on anything malformed.
    Result next(Tag *tag)
    {
        // The second half of an empty-element tag: `<a/>` is answered with Start, and the next
        // call comes here and answers End without moving the position. Callers can therefore treat
        // `<a/>` and `<a></a>` alike.
        if (myPendingEnd) {
            myPendingEnd = false;
            myOpen.pop_back();
            return End;
        }
        if (!skipMisc())
            return Failed;
        if (myPos >= myEnd)
            return fail("the store ends early");
        if (*myPos != '<')
            return fail("text where elements belong");
        ++myPos;
        if (myPos < myEnd && *myPos == '/') {
            ++myPos;
            std::string_view name;
            if (!readName(&name))
                return Failed;
            skipSpace();
            if (myPos >= myEnd || *myPos != '>')
                return fail("malformed end tag");
            ++myPos;
            // The stack is checked for being empty first, because back() on an empty vector is
            // undefined. The comparison with the innermost open name is what keeps the nesting
            // right, so callers need not look at the names of end tags.
            if (myOpen.empty() || myOpen.back() != name)
                return fail("mismatched end tag");
            myOpen.pop_back();
            return End;
        }
        // Comments are already gone, skipped by skipMisc above, so `<!` can only begin a document
        // type declaration or CDATA here, both of which the store does not use.
        if (myPos < myEnd && (*myPos == '!' || *myPos == '?'))
            return fail("declarations and processing instructions are not allowed here");
        if (!readName(&tag->name))
            return Failed;
        tag->attributes.clear();
        for (;;) {
            // Remembered because white space is required before an attribute but not before `>` or
            // `/>`: `<a b="1">` is fine, while `a="1"b="2"` is refused below.
            const bool spaced = skipSpace();
            if (myPos >= myEnd)
                return fail("the store ends inside a tag");
            if (*myPos == '>') {
                ++myPos;
                break;
            }
            if (*myPos == '/') {
                if (myPos + 1 >= myEnd || myPos[1] != '>')
                    return fail("malformed tag");
                myPos += 2;
                myPendingEnd = true;
                break;
            }
            if (!spaced)
                return fail("attributes must be separated by white space");
            XmlAttribute attribute;
            if (!readName(&attribute.name))
                return Failed;
            skipSpace();
            if (myPos >= myEnd || *myPos != '=')
                return fail("an attribute without a value");
            ++myPos;
            skipSpace();
            if (myPos >= myEnd || (*myPos != '"' && *myPos != '\''))
                return fail("an attribute value without quotes");
            const char quote = *myPos++;
            // The value runs to the next quote of the kind that opened it, so `'say "hi"'` is one
            // value. The search is bounded by the end of the bytes, and a missing quote is an
            // error rather than a read past the end.
            const char *close = static_cast<const char *>(std::memchr(myPos, quote, size_t(myEnd - myPos)));
            if (!close)
                return fail("the store ends inside an attribute value");
            attribute.raw = std::string_view(myPos, size_t(close - myPos));
            if (attribute.raw.find('<') != std::string_view::npos)
                return fail("'<' in an attribute value");
            myPos = close + 1;
            // Names are compared as written, so `title` and `title.base64` are two different
            // attributes here. That pair is caught later, by the parser's own list of properties
            // seen.
            for (const XmlAttribute &other : tag->attributes)
                if (other.name == attribute.name)
                    return fail("a repeated attribute");
            if (tag->attributes.size() >= kMaxAttributesPerElement)
                return fail("too many attributes on one element");
            tag->attributes.push_back(attribute);
        }
        // Pushed for an empty-element tag as well, since the pending End pops one name in the same
        // way.
        myOpen.push_back(tag->name);
        return Start;
    }

    // After the root element: whitespace and comments only.
    bool epilog()
    {
        if (!skipMisc())
            return false;
        // Skipping stops at the first byte that is neither white space nor part of a comment, so
        // any position short of the end means there is more content, a second root element for
        // instance.
        return myPos == myEnd || error("content after the store");
    }

    // The line is counted from the start of the bytes on demand, so that scanning itself pays
    // nothing for it. It is the line where the scanner stands; an error the parser finds in a tag
    // already read is given the line where that tag ended.
    QString problem() const
    {
        const int line = 1 + int(std::count(myBegin, std::min(myPos, myEnd), '\n'));
        return QStringLiteral("%1 (line %2)").arg(myProblem).arg(line);
    }
    // Returns false so that a caller can set the message and leave in one statement. fail() does
    // the same for functions that answer a Result, and failWith() for messages put together at run
    // time. The latest message replaces an earlier one.
    bool error(const char *what)
    {
        myProblem = QString::fromLatin1(what);
        return false;
    }
    Result fail(const char *what)
    {
        error(what);
        return Failed;
    }
    bool failWith(const QString &what)
    {
        myProblem = what;
        return false;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
    // Names are limited to ASCII, a narrower set than XML allows. Bytes of 0x80 and above fall
    // outside every range here whether char is signed or not.
    static bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
    static bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool startsWith(const char *text) const
    {
        // The length is compared first, so that memcmp does not read past the end when fewer bytes
        // are left than the text has.
        const size_t n = std::strlen(text);
        return size_t(myEnd - myPos) >= n && std::memcmp(myPos, text, n) == 0;
    }
    const char *find(const char *text) const
    {
        const std::string_view rest(myPos, size_t(myEnd - myPos));
        const size_t at = rest.find(text);
        return at == std::string_view::npos ? nullptr : myPos + at;
    }
    bool skipSpace()
    {
        const char *start = myPos;
        while (myPos < myEnd && isSpace(*myPos))
            ++myPos;
        return myPos != start;
    }
    bool skipMisc()
    {
        for (;;) {
            skipSpace();
            if (!startsWith("<!--"))
                return true;
            // Stepping past the whole opening before looking for the end keeps its own dashes from
            // closing the comment: in `<!-->` the search starts at `>` and finds no end there.
            myPos += 4;
            const char *close = find("-->");
            if (!close)
                return error("unterminated comment");
            myPos = close + 3;
        }
    }
    bool readName(std::string_view *name)
    {
        const char *start = myPos;
        if (myPos >= myEnd || !isNameStart(*myPos))
            return error("a malformed name");
        while (myPos < myEnd && isNameChar(*myPos))
            ++myPos;
        *name = std::string_view(start, size_t(myPos - start));
        return true;
    }

    const char *myBegin;
    const char *myPos;
    const char *myEnd;
    // Set when next() answers Start for an empty-element tag and cleared by the call after it,
    // which owes the caller the End.
    bool myPendingEnd = false;
    // The names of the elements now open, outermost first, as views into the file's bytes.
    std::vector<std::string_view> myOpen;
    QString myProblem;
};

// The characters XML 1.0 allows. decodeValue asks this of numeric references, so `&#0;` or a
// surrogate such as `&#xD800;` makes the value unreadable instead of slipping in a character the
// document could not hold literally.
bool isXmlChar(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a code that has passed isXmlChar, as it checks nothing itself. For 0xE9 the second
// branch applies: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits are 0x29, giving 0xA9, the two
// bytes of that letter in UTF-8.
void appendUtf8(std::string &out, uint c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// An attribute value with its references resolved and literal white space normalised as XML
// says; a view into `raw` when nothing needs resolving, else into `buffer`.
bool decodeValue(std::string_view raw, std::string &buffer, std::string_view *out)
{
    // A first pass decides whether a copy is needed at all; most numbers and base64 texts need
    // none and come back as a view of the file. Control characters other than tab, line feed and
    // carriage return are refused in the same pass, so the second one need not look for them.
    bool plain = true;
    for (char c : raw) {
        if (c == '&' || c == '\t' || c == '\n' || c == '\r') {
            plain = false;
        } else if (uchar(c) < 0x20) {
            return false;
        }
    }
    if (plain) {
        *out = raw;
        return true;
    }
    // The buffer belongs to the caller and is used again for the next value, so a view handed out
    // from it lasts until the next call with the same buffer. The parser turns each value into one
    // of its own before it decodes another.
    buffer.clear();
    // Enough for the whole result, because no reference is shorter than what it stands for: `&lt;`
    // is four bytes for one, `&#x10FFFF;` ten bytes for four.
    buffer.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;   // one space for the line break
        // Literal white space becomes a space, but a character given by reference does not pass
        // through here: `&#10;` keeps its line feed. A line feed in a text thus survives only when
        // it is written as a reference.
        if (c == '\t' || c == '\n' || c == '\r') {
            buffer += ' ';
            continue;
        }
        if (c != '&') {
            buffer += c;
            continue;
        }
        const size_t semicolon = raw.find(';', i);
        // The longest reference that means anything, `&#x10FFFF;`, has its semicolon 9 characters
        // after the ampersand. The bound also keeps a lone ampersand from being matched with a
        // semicolon far along in the text.
        if (semicolon == std::string_view::npos || semicolon - i > 10)
            return false;
        const std::string_view ref = raw.substr(i + 1, semicolon - i - 1);
        i = semicolon;
        if (ref == "lt") buffer += '<';
        else if (ref == "gt") buffer += '>';
        else if (ref == "amp") buffer += '&';
        else if (ref == "quot") buffer += '"';
        else if (ref == "apos") buffer += '\'';
        else if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            // For `&#x41;` the reference is `#x41`, the digits are `41` and, read in base 16, the
            // code is 65, the letter A. The tests below refuse `&#x;`, which has no digits, a
            // number too large for the type and anything left over after the digits.
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            uint code = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !isXmlChar(code))
                return false;
            appendUtf8(buffer, code);
        } else {
            return false;
        }
    }
    *out = buffer;
    return true;
}

// Strict UTF-8 (malformed bytes are an error, not a replacement character).
bool toText(std::string_view bytes, QString *text)
{
    // Pure ASCII is the same in Latin-1, so such bytes can skip the decoder. One byte of 0x80 or
    // more sends the whole text down the slower path.
    bool ascii = true;
    for (char c : bytes)
        if (uchar(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        *text = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
        return true;
    }
    // The decoder puts replacement characters where the bytes are malformed, so the text is filled
    // in even when the answer is false; callers must go by the answer.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !decoder.hasError();
}

// The base64 text is wrapped rather than copied for decoding, which matters for media of many
// megabytes. A character outside the alphabet is an error instead of being skipped, and `bytes` is
// left alone in that case.
bool toBytes(std::string_view base64, QByteArray *bytes)
{
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(base64.data(), qsizetype(base64.size())),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    *bytes = *decoded;
    bytes->detach();   // never keep a view into the file's bytes
    return true;
}

// The whole text must be the number. from_chars takes no leading white space and no plus sign,
// reports a value out of range and ignores the locale, so ` 5`, `+5` and `5x` are all refused and
// a decimal comma set by the user's system changes nothing.
template <typename T>
bool toNumber(std::string_view text, T *value)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The reading side of valueText and writeText; a change of either form has to be made on both
// sides. `base64` says that the attribute carried the suffix, which is accepted for strings alone:
// a binary value is base64 by its type and goes under its plain name.
bool parseValue(const AttributeDescription *a, std::string_view text, bool base64, QVariant *value)
{
    if (base64 && a->type != AttributeType::String)
        return false;
    switch (a->type) {
    case AttributeType::String: {
        QString s;
        if (base64) {
            QByteArray utf8;
            if (!toBytes(text, &utf8) || !toText(std::string_view(utf8.constData(), size_t(utf8.size())), &s))
                return false;
        } else if (!toText(text, &s)) {
            return false;
        }
        *value = s;
        return true;
    }
    case AttributeType::Binary: {
        QByteArray bytes;
        if (!toBytes(text, &bytes))
            return false;
        *value = bytes;
        return true;
    }
    case AttributeType::Double: case AttributeType::Float: {
        // A float is read as a double and then narrowed. The writer gives it nine significant
        // digits, which is enough to come back to the same float.
        double d = 0;
        if (!toNumber(text, &d))
            return false;
        *value = a->type == AttributeType::Double ? QVariant(d) : QVariant(float(d));
        return true;
    }
    case AttributeType::Integer: {
        qint64 i = 0;
        if (!toNumber(text, &i))
            return false;
        *value = i;
        return true;
    }
    case AttributeType::Boolean:
        if (text == "1" || text == "0") {
            *value = text == "1";
            return true;
        }
        return false;
    case AttributeType::Date: {
        // Dates are kept as a number of seconds. The conversion can refuse a number, and the value
        // then counts as unreadable like any other malformed one.
        double d = 0;
        QDateTime date;
        if (!toNumber(text, &d) || !dateFromStoredSeconds(d, &date))
            return false;
        *value = date;
        return true;
    }
    case AttributeType::Undefined:
        return false;
    }
    return false;
}

QString latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// An entity as the file describes it: which of its properties the file keeps.
struct FileEntity {
    // Kept as UTF-8 so that it can be compared directly with the bytes of each object element,
    // without making a QString for every object read.
    std::string name;
    const EntityDescription *entity = nullptr;
    // A property listed in the file's schema. At most one of the two pointers is set.
    struct Property {
        std::string name;
        const AttributeDescription *attribute = nullptr;      // null with relationship null: dropped since
        const RelationshipDescription *relationship = nullptr;
    };
    std::vector<Property> properties;
    std::vector<bool> storedAttributes;   // by slot: the file keeps it (absent on an object means nil)
};

// --- writing ----------------------------------------------------------------------------------

// Whether XML 1.0 can carry the text unchanged (no control characters but tab and line feed, no
// lone surrogates, no non-characters).
bool isXmlSafe(const QString &text)
{
    // A carriage return counts as unsafe, because XML readers turn line breaks into line feeds.
    // The text `a\rb` is therefore written by writeText as base64, `YQ1i`, and comes back
    // unchanged.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != 0x9 && c != 0xA)
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return false;
            // Steps over the low half of the pair just accepted, which the next round would
            // otherwise take for a lone surrogate.
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// The callers pass 17 digits for a double and 9 for a float, the counts at which reading the text
// back gives the same value. 0.1 is written as 0.10000000000000001, longer than needed but exact
// on return.
QString numberText(double value, int precision)
{
    return QString::number(value, 'g', precision);   // QString::number always uses the C locale
}

QString valueText(const AttributeDescription *a, const QVariant &v)
{
    switch (a->type) {
    case AttributeType::String: return v.toString();
    case AttributeType::Binary: return QString::fromLatin1(v.toByteArray().toBase64());
    case AttributeType::Double: return numberText(v.toDouble(), 17);
    case AttributeType::Float: return numberText(v.toFloat(), 9);
    case AttributeType::Integer: return QString::number(v.toLongLong());
    case AttributeType::Boolean: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case AttributeType::Date: return numberText(storedSeconds(v.toDateTime()), 17);
    case AttributeType::Undefined: break;
    }
    return {};
}

// Writes `name`="text", in base64 under name.base64 when XML cannot carry the text.
void writeText(QXmlStreamWriter &w, const QString &name, const QString &text)
{
    if (isXmlSafe(text))
        w.writeAttribute(name, text);
    else
        w.writeAttribute(name + QLatin1String(kBase64Suffix.data(), qsizetype(kBase64Suffix.size())), QString::fromLatin1(text.toUtf8().toBase64()));
}

} // namespace

XMLStore::XMLStore(const QString &path, std::shared_ptr<const ManagedObjectModel> model)
    : PersistentStore(kXMLStoreType, path, std::move(model))
{
}

// Starts the store empty and counts it as loaded, so readAll hands out the empty list instead of
// looking for a file. With no path the store lives in memory alone and there is nothing to write.
bool XMLStore::create(Error *error)
{
    myObjects.clear();
    myLoaded = true;
    if (myPath.isEmpty())
        return true;
    return writeFile(myObjects, myMetadata, myNextNumber, error);
}

namespace {

// Reads a store document in steps: the root element's identity, the metadata, the schema's
// entities, then the objects. Each step fails with the scanner's problem set.
class StoreParser {
public:
    // Keeps pointers into the bytes and a reference to the model, so both must outlive the parser.
    StoreParser(const QByteArray &bytes, const ManagedObjectModel &model)
        : myScanner(bytes.constData(), bytes.constData() + bytes.size()), myModel(model)
    {
    }

    // The results are filled in as the document is read, so after a failure they may hold part of
    // it. The caller should pass variables it can throw away.
    bool parse(StoreSnapshot *snapshot, QVariantMap *metadata, QUuid *identifier, qint64 *nextNumber)
    {
        Tag tag;
        if (!myScanner.prolog())
            return false;
        // The parser's message replaces the scanner's here: whatever is wrong before or in the
        // root tag, the file is reported as not being a store.
        if (myScanner.next(&tag) != Scanner::Start || tag.name != kRoot)
            return fail(QStringLiteral("not a store document"));
        if (!parseIdentity(tag, identifier, nextNumber))
            return false;
        snapshot->objects.clear();
        // Moves forward only: metadata at most once, then entities, then objects. An entity is
        // enough to end the metadata part, so a file without metadata is still read. The order is
        // relied on: an object can be checked only against entities already described.
        enum { Metadata, Schema, Objects } part = Metadata;
        Scanner::Result result;
        while ((result = myScanner.next(&tag)) == Scanner::Start) {
            if (tag.name == "metadata") {
                if (part != Metadata || !tag.attributes.empty())
                    return fail(QStringLiteral("misplaced metadata"));
                part = Schema;
                if (!parseMetadata(metadata))
                    return false;
            } else if (tag.name == "entity") {
                if (part == Objects)
                    return fail(QStringLiteral("a misplaced or malformed entity"));
                part = Schema;
                if (!parseEntity(tag))
                    return false;
            } else if (tag.name == "object") {
                part = Objects;
                StoredObject o;
                if (!parseObject(&tag, &o))
                    return false;
                snapshot->objects.push_back(std::move(o));
            } else {
                return fail(QStringLiteral("unexpected element <%1>").arg(latin1(tag.name)));
            }
        }
        // The loop ends with End when the root closes and with Failed on malformed input, where
        // the scanner has set the message. Only after the root is closed does it make sense to ask
        // whether anything follows.
        if (result == Scanner::Failed || !myScanner.epilog())
            return false;
        // The order in the file need not be by number. The search for repeated numbers in readAll
        // and the merge in write() both depend on the sorted list.
        sortStoredObjects(snapshot->objects);
        return true;
    }

    QString problem() const { return myScanner.problem(); }
    bool isOtherModel() const { return myIsOtherModel; }

private:
    bool fail(const QString &what) { return myScanner.failWith(what); }
    // For files that are well formed but do not fit this model. The flag lets readAll report a
    // model mismatch rather than a corrupt file.
    bool mismatch(const QString &what)
    {
        myIsOtherModel = true;
        return fail(what);
    }

    // The decoded value of the tag's attribute `name`, or of name.base64.
    bool text(const Tag &tag, std::string_view name, QString *out)
    {
        for (const XmlAttribute &a : tag.attributes) {
            // Compared piecewise to avoid building the longer name for every attribute. For
            // `value` the marked form has 5 + 7 = 12 characters, begins with `value` and ends with
            // the suffix.
            const bool encoded = a.name.size() == name.size() + kBase64Suffix.size() && a.name.substr(0, name.size()) == name
                                 && a.name.substr(name.size()) == kBase64Suffix;
            if (a.name != name && !encoded)
                continue;
            std::string_view value;
            if (!decodeValue(a.raw, myBuffer, &value))
                return false;
            if (!encoded)
                return toText(value, out);
            // Two decodings follow each other: the references of XML first, then base64 to the
            // UTF-8 bytes of the text. The answer is false for a missing attribute as well as for
            // an unreadable one.
            QByteArray utf8;
            return toBytes(value, &utf8) && toText(std::string_view(utf8.constData(), size_t(utf8.size())), out);
        }
        return false;
    }

    // Every attribute of the tag is one of `allowed` (or its base64 form).
    static bool only(const Tag &tag, std::initializer_list<std::string_view> allowed)
    {
        // Looks for names that do not belong. Missing ones are not noticed here but by the calls
        // of text() that ask for them.
        for (const XmlAttribute &a : tag.attributes) {
            std::string_view name = a.name;
            if (name.size() > kBase64Suffix.size() && name.substr(name.size() - kBase64Suffix.size()) == kBase64Suffix)
                name = name.substr(0, name.size() - kBase64Suffix.size());
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
                return false;
        }
        return true;
    }

    // An element that must have no children.
    bool leaf(Tag *t)
    {
        // Uses the tag given as scratch space, so a child element would overwrite what it holds;
        // callers take what they need from it first. For Failed the scanner has already said why,
        // and only an unexpected child needs a message here.
        const Scanner::Result r = myScanner.next(t);
        if (r == Scanner::Start)
            myScanner.error("unexpected element");
        return r == Scanner::End;
    }

    bool parseIdentity(const Tag &tag, QUuid *identifier, qint64 *nextNumber)
    {
        QString value;
        // The format is checked before anything else, so that a file of another format is reported
        // as that and not as lacking some attribute. The `modelVersion` the writer adds is not
        // looked at: whether the file fits is decided by the schema it carries.
        if (!text(tag, "format", &value) || value != QString::number(kFormatVersion))
            return fail(QStringLiteral("unknown store format"));
        if (!text(tag, "model", &value) || value != myModel.name())
            return mismatch(QStringLiteral("a store of another kind of document (\"%1\")").arg(value));
        if (!text(tag, "uuid", &value) || (*identifier = QUuid::fromString(value)).isNull())
            return fail(QStringLiteral("the store has no identifier"));
        bool ok = false;
        // The comma operator stores the number first and then yields whether the conversion
        // failed, so the test for being below 1 sees a converted value.
        if (!text(tag, "next", &value) || (*nextNumber = value.toLongLong(&ok), !ok) || *nextNumber < 1)
            return fail(QStringLiteral("the store has no object counter"));
        return true;
    }

    bool parseMetadata(QVariantMap *metadata)
    {
        Tag tag;
        Scanner::Result result;
        while ((result = myScanner.next(&tag)) == Scanner::Start) {
            QString key, type, entry;
            // All three parts are required and a key may appear once. Key and value are read
            // through text(), so either may come in its base64 form.
            if (tag.name != "entry" || !only(tag, {"key", "type", "value"}) || !text(tag, "key", &key) || !text(tag, "type", &type)
                || !text(tag, "value", &entry) || metadata->contains(key))
                return fail(QStringLiteral("a malformed or repeated metadata entry"));
            if (!leaf(&tag))
                return false;
            QVariant v;
            if (!metadataValue(type, entry, &v))
                return fail(QStringLiteral("the metadata entry \"%1\" has a wrong type").arg(key));
            metadata->insert(key, v);
        }
        return result != Scanner::Failed;
    }

    // The type names are those writeMetadataElement writes. An unknown one leaves `good` false,
    // which fails the whole read rather than dropping the entry and losing it at the next save.
    static bool metadataValue(const QString &type, const QString &entry, QVariant *v)
    {
        bool good = false;
        if (type == QLatin1String("string")) {
            *v = entry;
            good = true;
        } else if (type == QLatin1String("integer")) {
            *v = entry.toLongLong(&good);
        } else if (type == QLatin1String("real")) {
            double d = 0;
            const QByteArray latin = entry.toLatin1();
            good = toNumber(std::string_view(latin.constData(), size_t(latin.size())), &d);
            *v = d;
        } else if (type == QLatin1String("bool")) {
            good = entry == QLatin1String("1") || entry == QLatin1String("0");
            *v = entry == QLatin1String("1");
        } else if (type == QLatin1String("data")) {
            QByteArray data;
            const QByteArray latin = entry.toLatin1();
            good = toBytes(std::string_view(latin.constData(), size_t(latin.size())), &data);
            *v = data;
        }
        return good;
    }

    // An entity of the schema with its stored properties, checked against the model.
    bool parseEntity(const Tag &entityTag)
    {
        QString value;
        if (!only(entityTag, {"name"}) || !text(entityTag, "name", &value))
            return fail(QStringLiteral("a misplaced or malformed entity"));
        const EntityDescription *entity = myModel.entity(value);
        if (!entity)
            return mismatch(QStringLiteral("objects of the unknown entity \"%1\"").arg(value));
        // Each entity is described once, so that the search by name in parseObject has a single
        // answer. An abstract one is refused because no object can be of it.
        if (entity->isAbstract() || myFileEntityOf.contains(entity))
            return fail(QStringLiteral("the entity \"%1\" is abstract or described twice").arg(value));
        FileEntity file;
        file.name = entity->name().toStdString();
        file.entity = entity;
        // All slots start as not stored, and parseProperty marks those the file lists. What stays
        // unmarked tells parseObject which attributes the model gained after the file was written.
        file.storedAttributes.assign(size_t(entity->attributeSlotCount()), false);
        Tag tag;
        Scanner::Result result;
        while ((result = myScanner.next(&tag)) == Scanner::Start)
            if (!parseProperty(&tag, &file))
                return false;
        if (result == Scanner::Failed)
            return false;
        myFileEntityOf.insert(entity, int(myFileEntities.size()));
        myFileEntities.push_back(std::move(file));
        return true;
    }

    bool parseProperty(Tag *tag, FileEntity *file)
    {
        const EntityDescription *entity = file->entity;
        QString name, type;
        const bool isAttribute = tag->name == "attribute";
        // The comparison with `isAttribute` covers two rules at once: an attribute must have a
        // type and a relationship must not have one.
        if ((!isAttribute && tag->name != "relationship") || !only(*tag, {"name", "type"}) || !text(*tag, "name", &name)
            || (isAttribute != text(*tag, "type", &type)) || file->properties.size() >= kMaxAttributesPerElement)
            return fail(QStringLiteral("a malformed property of \"%1\"").arg(entity->name()));
        if (!leaf(tag))
            return false;
        const QByteArray utf8 = name.toUtf8();
        for (const FileEntity::Property &p : file->properties)
            if (p.name == utf8.constData())
                return fail(QStringLiteral("%1.%2 is described twice").arg(entity->name(), name));
        FileEntity::Property property;
        property.name = utf8.toStdString();
        const AttributeDescription *a = entity->attribute(name);
        const RelationshipDescription *r = entity->relationship(name);
        // A stored attribute has to have the same type in the model. Changed types, attributes
        // made transient, and attributes turned into relationships or the reverse are refused as a
        // mismatch, since the stored text would be read as something it is not.
        if (isAttribute && a) {
            if (a->isTransient || attributeTypeName(a->type) != type)
                return mismatch(QStringLiteral("%1.%2 as %3, which cannot be migrated").arg(entity->name(), name, type));
            property.attribute = a;
            file->storedAttributes[size_t(a->slot)] = true;
        } else if (!isAttribute && r) {
            if (r->isToMany)
                return mismatch(QStringLiteral("%1.%2 as a to-one relationship, which cannot be migrated").arg(entity->name(), name));
            property.relationship = r;
        } else if (a || r) {
            return mismatch(QStringLiteral("%1.%2 as another kind of property, which cannot be migrated").arg(entity->name(), name));
        }   // else dropped from the model since: ignored
        // A property the model no longer has is recorded too, with both pointers null. Without
        // that entry, parseObjectValue would refuse the objects' values for it as not described;
        // with it, it accepts and drops them.
        file->properties.push_back(std::move(property));
        return true;
    }

    // An object element: its entity and number, then each value by the schema.
    bool parseObject(Tag *tag, StoredObject *o)
    {
        // Two passes over the attributes: the first finds the entity and the number wherever they
        // stand in the tag, the second reads the values, which need the entity to be known.
        const FileEntity *file = nullptr;
        bool haveNumber = false;
        for (const XmlAttribute &a : tag->attributes) {
            if (a.name == "_entity") {
                // Objects name only entities the schema described, so the schema's list serves.
                for (const FileEntity &f : myFileEntities)
                    if (f.name == a.raw) {
                        // The pointer into the vector holds because parse() refuses an entity
                        // element after the first object, so the vector no longer grows by then.
                        file = &f;
                        o->entity = f.entity;
                        break;
                    }
                if (!file)
                    return fail(QStringLiteral("an object of \"%1\", which the store does not describe").arg(latin1(a.raw)));
            } else if (a.name == "_id") {
                // Numbers start at 1. Zero is kept free because it means "no target" in the to-one
                // slots.
                haveNumber = toNumber(a.raw, &o->number) && o->number > 0;
                if (!haveNumber)
                    return fail(QStringLiteral("an object without a valid id"));
            }
        }
        if (!file || !haveNumber)
            return fail(QStringLiteral("an object without its entity or id"));
        // Every slot starts as an invalid value, which is nil. A property the schema lists but
        // this object leaves out stays nil, while one the schema does not list gets the model's
        // default below. Treating both alike would turn a value the user cleared back into the
        // default.
        o->attributes.resize(size_t(o->entity->attributeSlotCount()));
        o->toOnes.assign(size_t(o->entity->toOneSlotCount()), 0);
        // Attributes the file does not keep were added to the model later.
        for (const AttributeDescription *a : o->entity->attributes())
            if (!a->isTransient && !file->storedAttributes[size_t(a->slot)])
                o->attributes[size_t(a->slot)] = a->defaultValue;
        mySeen.clear();
        for (const XmlAttribute &x : tag->attributes)
            if (x.name != "_entity" && x.name != "_id" && !parseObjectValue(x, *file, o))
                return false;
        return leaf(tag);
    }

    // Finds the property by name in the file's schema, not in the model, so that values of dropped
    // properties are recognised. Their text must still decode, but it is then ignored.
    bool parseObjectValue(const XmlAttribute &x, const FileEntity &file, StoredObject *o)
    {
        std::string_view name = x.name;
        const bool base64 = name.size() > kBase64Suffix.size() && name.substr(name.size() - kBase64Suffix.size()) == kBase64Suffix;
        if (base64)
            name = name.substr(0, name.size() - kBase64Suffix.size());
        const FileEntity::Property *property = nullptr;
        for (const FileEntity::Property &p : file.properties)
            if (p.name == name) {
                property = &p;
                break;
            }
        // The scanner has ruled out the same name twice, yet `title` and `title.base64` would both
        // pass it. Both lead to the same property here, and the second is refused.
        if (!property || std::find(mySeen.begin(), mySeen.end(), property) != mySeen.end())
            return fail(QStringLiteral("%1 of object %2 is repeated or not described").arg(latin1(name)).arg(o->number));
        mySeen.push_back(property);
        std::string_view v;
        if (!decodeValue(x.raw, myBuffer, &v))
            return fail(QStringLiteral("%1 of object %2 has an unreadable value").arg(latin1(name)).arg(o->number));
        if (property->attribute) {
            if (!parseValue(property->attribute, v, base64, &o->attributes[size_t(property->attribute->slot)]))
                return fail(QStringLiteral("%1 of object %2 has an unreadable value").arg(latin1(name)).arg(o->number));
        } else if (property->relationship) {
            // A reference is the number of another object and must be positive. An object without
            // a target has no attribute at all, so a written 0 is an error and not another way to
            // say none.
            qint64 target = 0;
            if (base64 || !toNumber(v, &target) || target <= 0)
                return fail(QStringLiteral("%1 of object %2 is not a reference").arg(latin1(name)).arg(o->number));
            o->toOnes[size_t(property->relationship->slot)] = target;
        }
        return true;
    }

    Scanner myScanner;
    const ManagedObjectModel &myModel;
    // Shared by all values of the document, which saves an allocation for most of them. A view
    // into it is overwritten by the next decodeValue.
    std::string myBuffer;
    std::vector<FileEntity> myFileEntities;
    QHash<const EntityDescription *, int> myFileEntityOf;
    std::vector<const FileEntity::Property *> mySeen;   // of the object being read
    bool myIsOtherModel = false;
};

} // namespace

// `problem` is set on failure only, and `otherModel`, which may be null, tells a file of another
// model from a damaged one.
bool XMLStore::parse(const QByteArray &bytes, const ManagedObjectModel &model, StoreSnapshot *snapshot, QVariantMap *metadata,
                     QUuid *identifier, qint64 *nextNumber, QString *problem, bool *otherModel)
{
    StoreParser parser(bytes, model);
    const bool ok = parser.parse(snapshot, metadata, identifier, nextNumber);
    if (!ok)
        *problem = parser.problem();
    if (otherModel)
        *otherModel = !ok && parser.isOtherModel();
    return ok;
}

bool XMLStore::readAll(StoreSnapshot *snapshot, Error *error)
{
    // The file is read by the first call; later ones answer from memory. The store counts as
    // loaded only after everything below has succeeded, so a failed read is tried again by the
    // next call.
    if (!myLoaded) {
        QFile file(myPath);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = storeError(kStoreIOError, QStringLiteral("Could not read the store at %1: %2").arg(shownPath(), file.errorString()), shownPath());
            return false;
        }
        // Asked before reading, so that an oversized file is not brought into memory just to be
        // refused.
        if (file.size() > kMaxFileSize) {
            if (error)
                *error = corrupt(QStringLiteral("the file is too large"));
            return false;
        }
        // Saves replace the file whole, so the state of the one opened is the state read.
        const std::optional<FileState> state = FileState::ofDescriptor(file.handle());
        const QByteArray bytes = file.readAll();
        // A read that fails midway returns what it got so far, and only the length gives that
        // away. Parsing the part would report a damaged store where the disk is to blame.
        if (bytes.size() != file.size()) {
            if (error)
                *error = storeError(kStoreIOError, QStringLiteral("Could not read the store at %1: %2").arg(shownPath(), file.errorString()), shownPath());
            return false;
        }
        StoreSnapshot read;
        QVariantMap metadata;
        QUuid identifier;
        qint64 next = 1;
        QString problem;
        bool otherModel = false;
        if (!parse(bytes, *myModel, &read, &metadata, &identifier, &next, &problem, &otherModel)) {
            if (error) {
                *error = otherModel ? storeError(kStoreModelMismatchError, QStringLiteral("The store at %1 holds %2").arg(shownPath(), problem), shownPath())
                                    : corrupt(problem);
            }
            return false;
        }
        myIdentifier = identifier;
        noteNextNumber(next);
        // Metadata set before the first read is newer than what the file holds, so it stays.
        if (!myMetadataChanged)
            myMetadata = metadata;
        // The list is sorted, so equal numbers are neighbours: for 3, 7, 7 the comparison fails at
        // the third object.
        for (size_t i = 1; i < read.objects.size(); ++i) {
            if (read.objects[i].number == read.objects[i - 1].number) {
                if (error)
                    *error = corrupt(QStringLiteral("two objects share the number %1").arg(read.objects[i].number));
                return false;
            }
        }
        myObjects = std::move(read.objects);
        myLoaded = true;
        // State and digest are noted together and describe the same bytes. The state is the quick
        // check of a later save, the digest what confirmContent falls back on.
        noteFileState(state);
        myDigest = ContentDigest::hash(bytes);
    }
    snapshot->objects = myObjects;
    return true;
}

bool XMLStore::write(const StoreChanges &changes, const QVariantMap &metadata, qint64 nextNumber, Error *error)
{
    // Checked before any merging or writing, so a change too large for the store leaves both
    // memory and file as they were.
    if (!checkSizes({}, &changes, metadata, error))
        return false;
    // Apply to a copy, so that a failed write leaves what the file holds. Both lists are sorted
    // by number, so the new graph is one merge.
    std::vector<StoredObject> replacing;
    replacing.reserve(changes.inserted.size() + changes.updated.size());
    for (const StoredObject &o : changes.inserted)
        replacing.push_back(o);
    for (const StoreChanges::Update &u : changes.updated)
        replacing.push_back(u.object);
    std::sort(replacing.begin(), replacing.end(), [](const StoredObject &a, const StoredObject &b) { return a.number < b.number; });
    std::vector<qint64> deleted;
    for (const StoredObject &o : changes.deleted)
        deleted.push_back(o.number);
    std::sort(deleted.begin(), deleted.end());
    std::vector<StoredObject> next;
    next.reserve(myObjects.size() + changes.inserted.size());
    auto r = replacing.begin();
    // With objects 1, 3 and 5 in the store, 3 updated, 6 inserted and 5 deleted: 1 is copied, 3 is
    // taken from the replacements, 5 is left out, and 6, larger than all of them, is added by the
    // loop after this one. The result is 1, 3, 6, sorted again for the next merge.
    for (const StoredObject &o : myObjects) {
        for (; r != replacing.end() && r->number < o.number; ++r)
            next.push_back(std::move(*r));
        if (r != replacing.end() && r->number == o.number)
            next.push_back(std::move(*r++));
        else if (!std::binary_search(deleted.begin(), deleted.end(), o.number))
            next.push_back(o);
    }
    for (; r != replacing.end(); ++r)
        next.push_back(std::move(*r));
    if (!myPath.isEmpty() && !writeFile(next, metadata, nextNumber, error))
        return false;
    // Reached only when the file, if there is one, holds the new graph. Assigning earlier would
    // leave memory ahead of the file after a failed save.
    myObjects = std::move(next);
    return true;
}

namespace {

// The element is written even without entries, which the reader accepts. The map iterates in key
// order, so the same metadata gives the same bytes. Values of other types are passed over before
// their element is begun, leaving no half-written entry.
void writeMetadataElement(QXmlStreamWriter &w, const QVariantMap &metadata)
{
    w.writeStartElement(QStringLiteral("metadata"));
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        const QVariant &v = it.value();
        QString type, text;
        switch (v.metaType().id()) {
        case QMetaType::QString: type = QStringLiteral("string"); text = v.toString(); break;
        case QMetaType::Bool: type = QStringLiteral("bool"); text = v.toBool() ? QStringLiteral("1") : QStringLiteral("0"); break;
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
            type = QStringLiteral("integer"); text = QString::number(v.toLongLong()); break;
        case QMetaType::Double: case QMetaType::Float: type = QStringLiteral("real"); text = numberText(v.toDouble(), 17); break;
        case QMetaType::QByteArray: type = QStringLiteral("data"); text = QString::fromLatin1(v.toByteArray().toBase64()); break;
        default: continue;   // only plain values are kept in metadata
        }
        w.writeEmptyElement(QStringLiteral("entry"));
        writeText(w, QStringLiteral("key"), it.key());
        w.writeAttribute(QStringLiteral("type"), type);
        writeText(w, QStringLiteral("value"), text);
    }
    w.writeEndElement();
}

// The schema of every entity that has objects.
void writeSchema(QXmlStreamWriter &w, const ManagedObjectModel &model, const std::vector<StoredObject> &objects)
{
    // The entities present are collected first and then written in the model's order, so the order
    // of the objects does not affect the schema.
    std::vector<const EntityDescription *> present;
    for (const StoredObject &o : objects)
        if (std::find(present.begin(), present.end(), o.entity) == present.end())
            present.push_back(o.entity);
    const QString kName = QStringLiteral("name");
    for (const EntityDescription *e : model.entities()) {
        if (std::find(present.begin(), present.end(), e) == present.end())
            continue;
        w.writeStartElement(QStringLiteral("entity"));
        w.writeAttribute(kName, e->name());
        // Every stored attribute is listed, even one that is nil in all objects. The reader takes
        // an unlisted attribute for one added later and would fill in its default in place of nil.
        for (const AttributeDescription *a : e->attributes()) {
            if (a->isTransient)
                continue;
            w.writeEmptyElement(QStringLiteral("attribute"));
            w.writeAttribute(kName, a->name);
            w.writeAttribute(QStringLiteral("type"), attributeTypeName(a->type));
        }
        // Written without a type, which parseProperty insists on for relationships.
        for (const RelationshipDescription *r : e->toOneRelationships()) {
            w.writeEmptyElement(QStringLiteral("relationship"));
            w.writeAttribute(kName, r->name);
        }
        w.writeEndElement();
    }
}

// A large value in a file the store wrote, decoded from its base64 text when it is used.
class Base64Source final : public LazyBytes::Source {
public:
    // Shares the open descriptor instead of keeping a name. A later save renames another file over
    // the path, but the bytes this descriptor refers to stay readable until its last owner lets
    // go.
    Base64Source(std::shared_ptr<const XMLStore::WrittenFile> file, const XMLStore::Place &place, QString path)
        : myFile(std::move(file)), myOffset(place.offset), myLength(place.length), mySize(place.size), myPath(std::move(path))
    {
    }
    qint64 size() const override { return mySize; }
    bool read(const LazyBytes::Sink &sink, QString *problem) const override
    {
        // Four characters of base64 stand for three bytes, so pieces cut at a multiple of four
        // decode independently of each other. A full piece of 4194304 characters gives 3145728
        // bytes.
        constexpr qint64 kTextPiece = qint64(4) << 20;   // a multiple of four
        QByteArray text;
        qint64 decoded = 0;
        for (qint64 done = 0; done < myLength;) {
            const qint64 n = std::min(kTextPiece, myLength - done);
            text.resize(qsizetype(n));
            // pread takes the offset as an argument and leaves the descriptor's position alone, so
            // several values can read through the same descriptor without disturbing each other.
            const ssize_t got = ::pread(myFile->fd, text.data(), size_t(n), off_t(myOffset + done));
            if (got < 0 && errno == EINTR)
                continue;
            // Covers a read error and a file shorter than expected alike. An interrupted call has
            // been sent round again above, with `done` unchanged, so it repeats the same piece.
            if (got != n)
                return fail(problem);
            const auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
            if (!result)
                return fail(problem);
            decoded += result.decoded.size();
            // The sink can end the read. No problem is set then, since the reason lies with the
            // caller.
            if (!sink(result.decoded.constData(), result.decoded.size()))
                return false;
            done += n;
        }
        // The last check: the pieces may decode well and still not add up to the size noted when
        // the value was written.
        return decoded == mySize || fail(problem);
    }

private:
    bool fail(QString *problem) const
    {
        if (problem)
            *problem = QStringLiteral("The media bytes kept in %1 could not be read").arg(QFileInfo(myPath).fileName());
        return false;
    }
    std::shared_ptr<const XMLStore::WrittenFile> myFile;
    qint64 myOffset, myLength, mySize;
    QString myPath;
};

// Writes ` name="<base64>"` to the file in pieces, within the start tag the writer has open:
// the writer writes through to its device, so what it wrote before is already there. A lazy
// value is encoded from where its bytes are as they are read. Answers where the text starts.
bool writeStreamedBinary(StoreFileWriter &file, const QString &name, const QVariant &value, qint64 *start, QString *problem)
{
    bool ok = file.write(QStringLiteral(" %1=\"").arg(name).toUtf8()) > 0;
    *start = file.written();
    // Pieces of 4 and then 5 bytes show the carrying: the first encodes 3 bytes and carries 1; the
    // second gives 2 to complete the carried three, encodes them, and then encodes its other 3.
    // Nine bytes become 12 characters with no padding in the middle, where it would make the text
    // undecodable.
    if (const LazyBytes *lazy = lazyBytesOf(value)) {
        // Pieces of any size: the bytes past a multiple of three wait for the next one.
        QByteArray carry, text;
        qint64 total = 0;
        const bool read = ok && lazy->read([&](const char *data, qint64 n) {
            total += n;
            text.resize(0); // the room stays for the next piece
            if (!carry.isEmpty()) {
                const qint64 fill = std::min<qint64>(3 - carry.size(), n);
                carry.append(data, qsizetype(fill));
                data += fill;
                n -= fill;
                if (carry.size() < 3)
                    return true;
                appendBase64(carry.constData(), 3, &text);
                carry.clear();
            }
            const qint64 whole = n / 3 * 3;
            appendBase64(data, whole, &text);
            carry.append(data + whole, qsizetype(n - whole));
            // When the file cannot be written, `ok` turns false and ends the read. The problem is
            // then left empty, so that writeTo reports the system's reason for the failed write.
            ok = file.write(text) == text.size();
            return ok;
        }, problem);
        if (ok && !read && problem && problem->isEmpty())
            *problem = QStringLiteral("a value could not be read");
        // Zero, one or two bytes are left at the end, and padding can occur here alone. The total
        // is compared with the size the value claims, because that size is noted as its place in
        // the file and checked when it is read back.
        const QByteArray rest = carry.toBase64();
        ok = ok && read && total == lazy->size() && file.write(rest) == rest.size();
    } else {
        const QByteArray bytes = value.toByteArray();
        QByteArray piece;
        // Each piece but the last has 786432 bytes, a multiple of three, and becomes 1048576
        // characters without padding, so the pieces joined are the base64 of the whole value.
        for (qint64 offset = 0; ok && offset < bytes.size(); offset += kBase64PieceBytes) {
            piece.clear();
            appendBase64(bytes.constData() + offset, std::min(kBase64PieceBytes, bytes.size() - offset), &piece);
            ok = file.write(piece) == piece.size();
        }
    }
    return ok && file.write("\"", 1) == 1;
}

// False when a value written past the writer could not be written; `places` get where each
// streamed value's text is.
bool writeObjects(QXmlStreamWriter &w, StoreFileWriter &file, const std::vector<StoredObject> &objects,
                  std::vector<XMLStore::Place> *places, QString *problem)
{
    const QString kObject = QStringLiteral("object"), kEntity = QStringLiteral("_entity"), kId = QStringLiteral("_id");
    for (const StoredObject &o : objects) {
        w.writeEmptyElement(kObject);
        w.writeAttribute(kEntity, o.entity->name());
        w.writeAttribute(kId, QString::number(o.number));
        // Large values wait until the writer has written the attributes it handles itself. The
        // start tag is still open then, as the writer closes it when the next element begins or
        // the parent ends.
        std::vector<std::pair<QString, QVariant>> streamed;
        for (const AttributeDescription *a : o.entity->attributes()) {
            if (a->isTransient)
                continue;
            const QVariant &v = o.attributes[size_t(a->slot)];
            if (!v.isValid() || v.isNull())
                continue;   // absent: nil
            if (a->type == AttributeType::String)
                writeText(w, a->name, v.toString());
            else if (a->type == AttributeType::Binary && binarySize(v) >= kStreamedBinaryBytes)
                streamed.emplace_back(a->name, v);
            else
                w.writeAttribute(a->name, valueText(a, v));
        }
        for (const RelationshipDescription *r : o.entity->toOneRelationships()) {
            const qint64 target = o.toOnes[size_t(r->slot)];
            if (target > 0)
                w.writeAttribute(r->name, QString::number(target));
        }
        for (const auto &[name, value] : streamed) {
            qint64 start = 0;
            // The text ends one byte before the closing quote just written, hence the 1 taken off
            // below. For a value of 1048576 bytes starting at offset 100, written() is 1398205
            // afterwards, and 1398205 - 1 - 100 = 1398104 characters, just what base64 makes of
            // that many bytes.
            if (!writeStreamedBinary(file, name, value, &start, problem))
                return false;
            places->push_back({o.number, name, start, file.written() - 1 - start, binarySize(value)});
        }
    }
    return true;
}

// The bytes a value takes in the file, references and escapes aside.
qint64 xmlSize(AttributeType type, const QVariant &value)
{
    // An estimate for checkSizes, made without encoding anything. Five bytes of binary give (5 +
    // 2) / 3 * 4 = 8 characters. 24 is the length of the longest double written with 17 digits,
    // such as -1.7976931348623157e+308; 64-bit integers are shorter.
    if (!value.isValid() || value.isNull())
        return 0;
    switch (type) {
    case AttributeType::String: return utf8Size(value.toString());
    case AttributeType::Binary: return (binarySize(value) + 2) / 3 * 4;   // base64
    default: return 24;
    }
}

} // namespace

namespace {

// An exclusive lock on the file now at a path (none when nothing is there), taken with a bound
// on the wait: another save holds it only while it checks and renames.
class DocumentLock {
public:
    explicit DocumentLock(const QString &path) : myPath(path)
    {
        // O_NONBLOCK matters if the name leads to a pipe, where a plain open for reading would
        // wait for a writer. The lock belongs to the file opened here, not to the name, so whoever
        // gets it after a rename holds the old file and must still check what the name now leads
        // to.
        myFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (myFd < 0)
            return;
        // 1000 attempts with 10 milliseconds between them make about ten seconds. A signal during
        // the call is treated like a lock held by another and tried again; any other error ends
        // the wait without the lock.
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (::flock(myFd, LOCK_EX | LOCK_NB) == 0) {
                myIsHeld = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            std::this_thread::sleep_for(kWait);
        }
    }
    ~DocumentLock()
    {
        // Closing the descriptor releases the lock, on every way out of the save.
        if (myFd >= 0)
            ::close(myFd);
    }
    // A copy would close the same descriptor a second time and give up the lock early.
    DocumentLock(const DocumentLock &) = delete;
    DocumentLock &operator=(const DocumentLock &) = delete;
    // A file that is not there needs no lock (the check that follows says it is gone).
    [[nodiscard]] bool isHeld(Error *error) const
    {
        if (myFd < 0 || myIsHeld)
            return true;
        if (error)
            *error = storeError(kStoreIOError, QStringLiteral("Could not save the store at %1: another program keeps it locked").arg(myPath), myPath);
        return false;
    }

private:
    static constexpr int kAttempts = 1000;
    static constexpr std::chrono::milliseconds kWait{10};
    QString myPath;
    int myFd = -1;
    bool myIsHeld = false;
};

} // namespace

// Runs when the store and the last value read from the file have let go of it. If the file has
// been replaced meanwhile, this is also when its disk space can be freed.
XMLStore::WrittenFile::~WrittenFile()
{
    ::close(fd);
}

qint64 xmlStoreFileSizeLimit()
{
    return kMaxFileSize;
}

qint64 XMLStore::typeObjectSizeLimit() const
{
    return kMaxFileSize;   // what the reader accepts
}

bool XMLStore::checkSizes(const std::vector<StoredObject> &objects, const StoreChanges *changes, const QVariantMap &metadata,
                          Error *error) const
{
    // Collects pointers, so no object is copied for the check; they are used within this call. A
    // save passes only its changes and a new file all its objects, and the common check measures
    // them with xmlSize.
    std::vector<const StoredObject *> written;
    for (const StoredObject &o : objects)
        written.push_back(&o);
    if (changes) {
        for (const StoredObject &o : changes->inserted)
            written.push_back(&o);
        for (const StoreChanges::Update &u : changes->updated)
            written.push_back(&u.object);
    }
    return PersistentStore::checkSizes(written, metadata, xmlSize, error);
}

bool XMLStore::writeTo(const QString &target, const std::vector<StoredObject> &objects, const QVariantMap &metadata, qint64 nextNumber,
                       Error *error)
{
    StoreFileWriter file;
    // Closes and deletes the unfinished file, so a failure leaves no partial document behind. The
    // callers pass the problem in as a text, taken before the file is closed.
    auto fail = [&](int code, const QString &problem) {
        file.close();
        QFile::remove(target);
        if (error)
            *error = storeError(code, QStringLiteral("Could not write the store at %1: %2").arg(shownPath(), problem), shownPath());
        return false;
    };
    if (!file.create(target))
        return fail(kStoreIOError, file.problem());
    QXmlStreamWriter w(&file);
    // Puts each element on a line of its own, which also gives the line number in a reader's error
    // some meaning.
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    w.writeStartDocument();
    w.writeStartElement(QLatin1String(kRoot));
    w.writeAttribute(QStringLiteral("format"), QString::number(kFormatVersion));
    w.writeAttribute(QStringLiteral("model"), myModel->name());
    w.writeAttribute(QStringLiteral("modelVersion"), QString::number(myModel->version()));
    w.writeAttribute(QStringLiteral("uuid"), myIdentifier.toString(QUuid::WithoutBraces));
    w.writeAttribute(QStringLiteral("next"), QString::number(nextNumber));
    writeMetadataElement(w, metadata);
    writeSchema(w, *myModel, objects);
    std::vector<Place> places;
    QString problem;
    // The result is looked at after the closing tags, together with the writer's own error state:
    // one covers the values written past the writer, the other everything that went through it.
    const bool objectsWritten = writeObjects(w, file, objects, &places, &problem);
    w.writeEndElement();
    w.writeEndDocument();
    if (!objectsWritten || w.hasError())
        return fail(kStoreIOError, problem.isEmpty() ? file.problem() : problem);
    // checkSizes works on estimates that leave out escapes and markup, so the real length is
    // compared here once more, before time is spent on the sync.
    if (file.written() > kMaxFileSize)
        return fail(kStoreObjectTooLargeError, QStringLiteral("the document takes %1 bytes, more than the %2 bytes a store of type XML can hold")
                                                    .arg(file.written()).arg(kMaxFileSize));
    // finish() writes out what is still buffered and syncs it. The digest taken below counts only
    // after it has succeeded.
    if (!file.finish())
        return fail(kStoreIOError, file.problem());
    file.close();
    // Where the large values now are: the file as written, whatever is renamed over it later.
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    myWrittenFile = fd >= 0 ? std::make_shared<const WrittenFile>(fd) : nullptr;
    // The places are offsets into the file just opened, so the two are replaced together. Should
    // that open have failed, the save still stands and adoptLazyValues keeps the values in memory.
    myPlaces = std::move(places);
    // Not yet the store's digest: the file may still be a side file whose move is refused.
    // writeFile takes it over after the move.
    myWrittenDigest = file.digest();
    return true;
}

void XMLStore::adoptLazyValues(const std::vector<LazyValue> &values)
{
    // Grouped by object, so that each value is compared with the few places of its own object
    // rather than with all of them.
    std::unordered_map<qint64, std::vector<const Place *>> byNumber;
    for (const Place &p : myPlaces)
        byNumber[p.number].push_back(&p);
    for (const LazyValue &v : values) {
        auto it = byNumber.find(v.number);
        // A place fits when attribute name and size agree as well as the object's number. Values
        // without one go on living in memory. This depends on the places of the last write, so it
        // has to run after it and before another one.
        const Place *place = nullptr;
        if (it != byNumber.end())
            for (const Place *p : it->second)
                if (p->attribute == v.attribute->name && p->size == v.value.size())
                    place = p;
        // A small value was written as text of its element: it is kept in memory.
        if (place && myWrittenFile)
            v.value.moveTo(std::make_shared<Base64Source>(myWrittenFile, *place, myPath));
        else
            v.value.keepInMemory();
    }
}

bool XMLStore::writeFile(const std::vector<StoredObject> &objects, const QVariantMap &metadata, qint64 nextNumber, Error *error)
{
    // A document reached through a link is saved where the link points, and keeps its permissions.
    const QFileInfo existing(myPath);
    // A link whose target does not exist has no canonical path; the link's own name is then used
    // as the target. Otherwise the side file is created beside the real file, which keeps the
    // rename within one folder.
    const QString linked = existing.isSymLink() ? existing.canonicalFilePath() : QString();
    const QString target = linked.isEmpty() ? myPath : linked;
    SideFile side;
    if (!side.create(target, error) || !writeTo(side.path(), objects, metadata, nextNumber, error))
        return false;
    struct stat old;
    // Done after writing, because writeTo opens the side file by name, and old permissions without
    // read or write for the owner could prevent that. Failing to set them is logged and does not
    // cost the user the save.
    if (::stat(QFile::encodeName(target).constData(), &old) == 0 && ::fchmod(side.descriptor(), old.st_mode & 07777) != 0)
        logWarning(QStringLiteral("Could not give the saved %1 the permissions it had").arg(myPath));
    // Held while the file is checked and replaced: a second save of the same file waits, then
    // finds it replaced.
    DocumentLock lock(target);
    // The order matters: the check means something only while the lock is held, and the move must
    // follow before it is released. If any of the three fails, the old file stays, and SideFile
    // removes the new one.
    if (!lock.isHeld(error) || !checkFileUnchanged(error) || !side.moveInto(target, error))
        return false;
    // Taken after the rename, which can itself change the status time of the file. A state from
    // before it would make the next save believe that someone else had touched the document.
    noteFileState(FileState::ofDescriptor(side.descriptor()));
    myDigest = myWrittenDigest;
    return true;
}

std::optional<FileState> XMLStore::confirmContent(const FileState &, bool)
{
    // Read whole and digested: the state noted is that of the very file read.
    if (myDigest.isEmpty())
        return std::nullopt;
    // Compares the file now at the path with the digest noted, for when times and sizes cannot
    // settle whether it changed. A store that has noted no digest has nothing to compare and
    // confirms nothing.
    QFile file(myPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Taken from the open descriptor before reading, so it belongs to the file being read even if
    // the name is given to another one meanwhile.
    const std::optional<FileState> state = FileState::ofDescriptor(file.handle());
    if (!state || state->size > kMaxFileSize)
        return std::nullopt;
    ContentDigest digest;
    QByteArray piece(int(kDigestPieceBytes), Qt::Uninitialized);
    for (qint64 n; (n = file.read(piece.data(), piece.size())) > 0;)
        digest.addData(QByteArrayView(piece.constData(), n));
    // The position after reading must equal the size noted beforehand, which catches a file that
    // grew or shrank during the read. The state is returned, for use as the one to compare with
    // from now on, only when the digest agrees too.
    if (file.error() != QFileDevice::NoError || file.pos() != state->size || digest.result() != myDigest)
        return std::nullopt;
    return state;
}

// Takes the objects by value, so that the caller can hand them over and they are moved into the
// store at the end. They are kept only after the file is written; a failure leaves the store's
// list as it was.
bool XMLStore::writeNew(std::vector<StoredObject> objects, const QVariantMap &metadata, qint64 nextNumber, Error *error)
{
    if (!checkSizes(objects, nullptr, metadata, error))
        return false;
    // A new file that nothing relies on yet: written where it is, without a copy aside.
    if (!myPath.isEmpty() && !writeTo(myPath, objects, metadata, nextNumber, error))
        return false;
    myObjects = std::move(objects);
    myLoaded = true;
    return true;
}

} // namespace tq
