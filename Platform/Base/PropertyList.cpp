/*
 * Converts between XML property lists and QVariant trees. Reading passes the bytes through a size
 * check to Reader, which walks the XML once and calls itself for nested containers; writing
 * descends the tree in the same way through writeValue. Both sides count depth from 1 at the top
 * value. A problem found at any level is thrown as Failure and becomes an Error in
 * propertyListFromData or dataFromPropertyList. The two file functions wrap those and report file
 * trouble themselves.
 */
#include "Platform/Base/PropertyList.h"

#include "Platform/Base/Archive.h"
#include "Platform/Base/Geometry.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace tq {

namespace {
// Carries the message out of the recursion in one jump; the text ends up as the localized
// description of the Error.
struct Failure {
    QString reason;
};

// Reads one document, once. The helpers share the stream position: readValue starts on a value's
// start tag and returns on its matching end tag, and nextChild relies on that to tell siblings
// from the parent's end.
class Reader {
public:
    explicit Reader(const QByteArray &data) : myXml(data) {}

    // Accepts a plist element or a bare value as the root. A plist element without a child gives
    // an invalid QVariant, not a failure.
    QVariant read()
    {
        // Prolog: declaration, document type (without entity declarations), comments.
        while (!myXml.atEnd()) {
            const auto token = myXml.readNext();
            // The declarations are known once the DTD token is read, so the refusal comes before
            // any element text could use an entity. The DOCTYPE that dataFromPropertyList writes
            // declares none and passes.
            if (token == QXmlStreamReader::DTD && !myXml.entityDeclarations().isEmpty())
                throw Failure{QStringLiteral("entity declarations are not allowed")};
            if (token == QXmlStreamReader::StartElement)
                break;
        }
        // The loop also ends when the parser fails, so the parser's own error is reported before
        // the general message below.
        checkXml();
        if (!myXml.isStartElement())
            throw Failure{QStringLiteral("the document holds no property list")};
        QVariant value;
        if (myXml.name() == QLatin1String("plist")) {
            bool seen = false;
            while (nextChild()) {
                if (seen)
                    throw Failure{QStringLiteral("a property list holds one value only")};
                // The plist element does not count as a level: its value starts at depth 1, like a
                // bare root value.
                value = readValue(1);
                seen = true;
            }
        } else {
            value = readValue(1);
        }
        // Nothing but comments and white space may follow.
        while (!myXml.atEnd()) {
            if (myXml.readNext() == QXmlStreamReader::StartElement)
                throw Failure{QStringLiteral("content after the property list")};
        }
        // The parser notices malformed text only when it reaches it, so the rest is read before
        // the value is accepted.
        checkXml();
        return value;
    }

private:
    // Turns a parser error into a Failure; does nothing when there is none. A document that is cut
    // off gets its own message. The parser's text is filled in last, so a percent sign in it is
    // not taken for a place marker.
    void checkXml()
    {
        if (myXml.hasError() && myXml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            throw Failure{QStringLiteral("XML error at line %1, column %2: %3").arg(myXml.lineNumber()).arg(myXml.columnNumber()).arg(myXml.errorString())};
        if (myXml.hasError())
            throw Failure{QStringLiteral("the property list ends too early")};
    }

    // Advances to the next child element of the current one; false at its end.
    bool nextChild()
    {
        while (!myXml.atEnd()) {
            // Comments and white space match none of the tests below and are skipped.
            const auto token = myXml.readNext();
            if (token == QXmlStreamReader::StartElement)
                return true;
            // This is the parent's own end tag, since every child was read through to its end
            // before the next call.
            if (token == QXmlStreamReader::EndElement)
                return false;
            if (token == QXmlStreamReader::Characters && !myXml.isWhitespace())
                throw Failure{QStringLiteral("stray text at line %1").arg(myXml.lineNumber())};
        }
        checkXml();
        throw Failure{QStringLiteral("the property list ends too early")};
    }

    // Reads the text of a leaf element and stops on its end tag. A nested element, as in
    // <string>a<b/></string>, sets an error in the stream, which checkXml turns into a Failure.
    QString text()
    {
        const QString t = myXml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        checkXml();
        return t;
    }

    QVariant readValue(int depth)
    {
        // The document decides how deep the recursion goes, so this bounds the stack. With the
        // limit of 256, 256 nested arrays pass, but a value inside the innermost one is at depth
        // 257 and fails.
        if (depth > kMaxPropertyListDepth)
            throw Failure{QStringLiteral("the property list nests deeper than %1 levels").arg(kMaxPropertyListDepth)};
        // Name and line are taken now because reading the content moves the stream on; messages
        // below then point at the start tag.
        const QString name = myXml.name().toString();
        const qint64 line = myXml.lineNumber();
        if (name == QLatin1String("dict")) {
            QVariantMap map;
            while (nextChild()) {
                if (myXml.name() != QLatin1String("key"))
                    throw Failure{QStringLiteral("a dictionary entry at line %1 has no key").arg(myXml.lineNumber())};
                const QString key = text();
                // The value must be the next element. In <key>a</key></dict> the dictionary ends
                // here instead; in <key>a</key><key>b</key> the second key reaches readValue and
                // fails as an unknown element.
                if (!nextChild())
                    throw Failure{QStringLiteral("the key '%1' has no value").arg(key)};
                // A repeated key replaces the earlier value, so the last one wins.
                map.insert(key, readValue(depth + 1));
            }
            return map;
        }
        if (name == QLatin1String("array")) {
            QVariantList list;
            while (nextChild())
                list << readValue(depth + 1);
            return list;
        }
        if (name == QLatin1String("string"))
            return text();
        if (name == QLatin1String("integer")) {
            const QString t = text().trimmed();
            bool ok = false;
            // Decimal and signed 64-bit: empty text, "1.5" and 9223372036854775808 are all
            // refused.
            const qlonglong v = t.toLongLong(&ok);
            if (!ok)
                throw Failure{QStringLiteral("'%1' at line %2 is not an integer").arg(t.left(40)).arg(line)};
            return v;
        }
        if (name == QLatin1String("real")) {
            const QString t = text().trimmed();
            bool ok = false;
            const double v = t.toDouble(&ok); // QString reads the C locale
            if (!ok)
                throw Failure{QStringLiteral("'%1' at line %2 is not a number").arg(t.left(40)).arg(line)};
            return v;
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // Reading the text also moves the stream to the end tag, which is needed even for
            // <true/>.
            if (!text().trimmed().isEmpty())
                throw Failure{QStringLiteral("a boolean at line %1 has content").arg(line)};
            return name == QLatin1String("true");
        }
        if (name == QLatin1String("date")) {
            const QString t = text().trimmed();
            const QDateTime d = QDateTime::fromString(t, Qt::ISODate);
            if (!d.isValid())
                throw Failure{QStringLiteral("'%1' at line %2 is not a date").arg(t.left(40)).arg(line)};
            // Times with an offset are brought to UTC: 12:00:00+02:00 becomes 10:00:00.
            return d.toUTC();
        }
        if (name == QLatin1String("data")) {
            QByteArray bytes = text().toLatin1();
            // Long data is usually wrapped and indented, and the strict decoding below would stop
            // at the first white space.
            bytes.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
            const auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                throw Failure{QStringLiteral("the data at line %1 is not base 64").arg(line)};
            return *decoded;
        }
        throw Failure{QStringLiteral("unknown element <%1> at line %2").arg(name.left(40)).arg(line)};
    }

    QXmlStreamReader myXml;
};

// Whether each character is one that XML 1.0 can carry. Empty text passes; a control character
// such as 0x1 or half a surrogate pair does not.
bool isXmlText(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c == 0x9 || c == 0xA || c == 0xD)
            continue;
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= s.size() || !QChar::isLowSurrogate(s.at(i + 1).unicode()))
                return false;
            // Steps over the low half, so that a low surrogate met at the top of the loop is known
            // to be unpaired.
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// Writes one value as one element, calling itself for the contents of containers. A throw leaves
// the output half written, so the caller must discard it.
void writeValue(QXmlStreamWriter &w, const QVariant &v, int depth)
{
    if (depth > kMaxPropertyListDepth)
        throw Failure{QStringLiteral("the value nests deeper than %1 levels").arg(kMaxPropertyListDepth)};
    const auto checkedText = [](const QString &s) {
        if (!isXmlText(s))
            throw Failure{QStringLiteral("a text holds characters that XML cannot carry")};
        return s;
    };
    // Chosen by the stored type, not by what the value could convert to: the string "5" stays a
    // string.
    switch (v.metaType().id()) {
    case QMetaType::QVariantMap: case QMetaType::QVariantHash: {
        w.writeStartElement(QStringLiteral("dict"));
        // A hash becomes a map first, so keys come out in sorted order either way.
        const QVariantMap map = v.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            w.writeTextElement(QStringLiteral("key"), checkedText(it.key()));
            writeValue(w, it.value(), depth + 1);
        }
        w.writeEndElement();
        return;
    }
    case QMetaType::QVariantList: case QMetaType::QStringList: {
        w.writeStartElement(QStringLiteral("array"));
        for (const QVariant &e : v.toList())
            writeValue(w, e, depth + 1);
        w.writeEndElement();
        return;
    }
    case QMetaType::QString:
        w.writeTextElement(QStringLiteral("string"), checkedText(v.toString()));
        return;
    case QMetaType::Bool:
        w.writeEmptyElement(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        return;
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::ULong:
        w.writeTextElement(QStringLiteral("integer"), QString::number(v.toLongLong()));
        return;
    // Kept unsigned, so 18446744073709551615 is not written as -1.
    case QMetaType::ULongLong:
        w.writeTextElement(QStringLiteral("integer"), QString::number(v.toULongLong()));
        return;
    case QMetaType::Double: case QMetaType::Float:
        w.writeTextElement(QStringLiteral("real"), stringFromDouble(v.toDouble()));
        return;
    case QMetaType::QDateTime:
        // Converted first so that the text ends in Z and names the same instant when read back.
        // This format has whole seconds, so fractions are dropped.
        w.writeTextElement(QStringLiteral("date"), v.toDateTime().toUTC().toString(Qt::ISODate));
        return;
    case QMetaType::QByteArray:
        w.writeTextElement(QStringLiteral("data"), QString::fromLatin1(v.toByteArray().toBase64()));
        return;
    default:
        // An invalid QVariant also lands here, so one empty entry fails the whole list; it may
        // have no type name, hence "none".
        throw Failure{QStringLiteral("a value of type %1 cannot be put in a property list").arg(QString::fromLatin1(v.typeName() ? v.typeName() : "none"))};
    }
}
} // namespace

std::optional<QVariant> propertyListFromData(const QByteArray &data, Error *error)
{
    try {
        // Checked before any parsing. The limit is 64 * 1024 * 1024 = 67108864 bytes, and exactly
        // that many still pass.
        if (data.size() > kMaxPropertyListBytes)
            throw Failure{QStringLiteral("the property list is larger than %1 bytes").arg(kMaxPropertyListBytes)};
        Reader reader(data);
        return reader.read();
    } catch (const Failure &f) {
        if (error)
            *error = Error(kCocoaErrorDomain, kPropertyListReadCorruptError, {{kLocalizedDescriptionKey, f.reason}});
        return std::nullopt;
    }
}

// A successful result always holds at least the document header, so an empty one can only mean
// failure; writePropertyListToFile depends on this.
QByteArray dataFromPropertyList(const QVariant &plist, Error *error)
{
    QByteArray out;
    try {
        QXmlStreamWriter w(&out);
        w.setAutoFormatting(true);
        w.setAutoFormattingIndent(-1); // one tab per level
        w.writeStartDocument();
        w.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
        w.writeStartElement(QStringLiteral("plist"));
        w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
        writeValue(w, plist, 1);
        w.writeEndElement();
        w.writeEndDocument();
    } catch (const Failure &f) {
        if (error)
            *error = Error(kCocoaErrorDomain, kPropertyListWriteInvalidError, {{kLocalizedDescriptionKey, f.reason}});
        return {};
    }
    return out;
}

std::optional<QVariant> propertyListFromFile(const QString &path, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = Error(kCocoaErrorDomain, 260, {{kLocalizedDescriptionKey, file.errorString()}, {kFilePathErrorKey, path}});
        return std::nullopt;
    }
    // Tested before readAll, so an oversized file is not loaded into memory; propertyListFromData
    // tests again the bytes really read.
    if (file.size() > kMaxPropertyListBytes) {
        if (error)
            *error = Error(kCocoaErrorDomain, kPropertyListReadCorruptError, {{kLocalizedDescriptionKey, QStringLiteral("the property list is too large")}, {kFilePathErrorKey, path}});
        return std::nullopt;
    }
    return propertyListFromData(file.readAll(), error);
}

[[nodiscard]] bool writePropertyListToFile(const QVariant &plist, const QString &path, Error *error)
{
    // Converted before the file is opened, so a value that cannot be written never touches the
    // disk; the error is already set.
    const QByteArray data = dataFromPropertyList(plist, error);
    if (data.isEmpty())
        return false;
    QSaveFile file(path);
    // The stages run in order and stop at the first failure. Without a successful commit the
    // QSaveFile drops its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = Error(kCocoaErrorDomain, 512, {{kLocalizedDescriptionKey, file.errorString()}, {kFilePathErrorKey, path}});
        return false;
    }
    return true;
}

} // namespace tq
