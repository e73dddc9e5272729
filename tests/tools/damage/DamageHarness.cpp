// Damages copies of a few representative movie documents of both store types in many ways and
// opens each through the document's own open path, counting what happened to it:
//   refused    the open failed with an error (the damage was seen);
//   identical  it opened with the content of the undamaged document;
//   changed    it opened without an error but with other content.
// Every copy must be left as it was by the open, and nothing may crash. Opened changed copies
// are listed with the first value that differs (--list); values that are simply different but
// plausible (a coordinate 10 that became 19) stay undetectable without a checksum.
//   document_damage_harness [--list] [--cases N] [--keep folder]
// Exits 1 when an open changed the file it read or an undamaged document did not open as saved.
#include "tools/sampledocument/SampleDocument.h"

#include "Classes/model/TQAttributedString.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>

using namespace tq;

namespace {

// An unreadable or absent file comes back as an empty array, just as an empty file does, so a
// caller can't tell the two apart.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file, and answers true only when the complete array was taken. The QFile
// closes on return, so a reader that opens the path next sees the new bytes.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Turns a stored value into text that can be compared between two opens. The order of the tests
// matters: byte arrays also convert to QString, so they must be caught before the general
// conversion or their raw bytes would end up in the line.
QString valueText(const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("nil");
    if (v.metaType().id() == QMetaType::QByteArray) {
        const QByteArray b = v.toByteArray();
        // The size and the first 12 hex digits of the SHA-1 stand for the bytes, which keeps the
        // lines short while a single changed byte still shows.
        return QStringLiteral("bytes %1 %2").arg(b.size()).arg(QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha1).toHex().left(12)));
    }
    // Seventeen significant digits tell any two different finite doubles apart, so a change in the
    // last bit isn't rounded away.
    if (v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float)
        return QString::number(v.toDouble(), 'g', 17);
    // Only the characters are compared; a change to the text's attributes alone gives the same
    // line here.
    if (v.metaType() == QMetaType::fromType<TQAttributedString>())
        return QStringLiteral("text ") + v.value<TQAttributedString>().string;
    if (v.canConvert<QString>())
        return v.toString();
    // A type without a text form is shown by its name alone, so two different values of such a
    // type look equal to the comparison.
    return QStringLiteral("(%1)").arg(QString::fromLatin1(v.metaType().name()));
}

// Everything the open gave: every object's stored values and references, each keyframe's value
// as the model reads it, and what the scene makes of its tracks.
QStringList contentOf(TQBasicMovieDocument &doc)
{
    QStringList lines;
    ManagedObjectContext *context = doc.managedObjectContext();
    const ManagedObjectModel &model = context->persistentStoreCoordinator()->model();
    for (const EntityDescription *entity : model.entities()) {
        if (entity->isAbstract())
            continue;
        // Each concrete entity is fetched without its subentities, since those have a turn of
        // their own in the loop. Otherwise an object of a subentity would be listed once more for
        // each concrete parent.
        FetchRequest request(entity->name());
        request.includesSubentities = false;
        Error error;
        std::vector<ManagedObject *> objects = context->executeFetchRequest(request, &error);
        // The lines are later compared by position, so their order must not depend on the order in
        // which the fetch returns objects. Object numbers give the same order at each open of the
        // same content.
        std::sort(objects.begin(), objects.end(), [](ManagedObject *a, ManagedObject *b) { return a->objectID().number() < b->objectID().number(); });
        for (ManagedObject *o : objects) {
            QString line = QStringLiteral("%1 %2:").arg(entity->name()).arg(o->objectID().number());
            for (const AttributeDescription *a : entity->attributes())
                if (!a->isTransient)
                    line += QStringLiteral(" %1=%2").arg(a->name, valueText(o->primitiveValueForKey(a->name)));
            // References are written as the target's object number, with 0 for none, so a
            // reference moved from object 7 to object 9 shows as "->7" against "->9".
            for (const RelationshipDescription *r : entity->toOneRelationships()) {
                ManagedObject *t = o->objectForKey(r->name);
                line += QStringLiteral(" %1->%2").arg(r->name).arg(t ? t->objectID().number() : 0);
            }
            // The stored attributes of a keyframe are already in the line; this adds what value()
            // and attributeType() make of them. Damage that alters only the interpretation is seen
            // this way, and valueText steps in where the conversion reports no text.
            if (auto *tv = qobject_cast<TQTimedValue *>(o)) {
                bool hasText = false;
                const QVariant v = tv->value();
                const QString text = TQStringFromAttributeValue(tv->attributeType(), v, &hasText);
                line += QStringLiteral(" | value=%1").arg(hasText ? text : valueText(v));
            }
            lines << line;
        }
    }
    // The track count goes last, and only when there is a scene, so a document that lost its scene
    // differs by a missing final line.
    if (TQScene *scene = doc.scene())
        lines << QStringLiteral("scene tracks %1").arg(scene->objectsForKey(QStringLiteral("graphicTracks")).size());
    return lines;
}

// Adds nothing to its base; the harness uses this type for the documents it reads, changes and
// saves.
struct SeedDocument : TQBasicMovieDocument {};

// The order is part of the meaning: main uses these values as indexes into its arrays of three
// counts, and prints index 0 as refused, 1 as identical and 2 as changed.
enum class Outcome { Refused, Identical, Changed };

struct Opened {
    Outcome outcome;
    // The error's description after a refusal, the first differing pair of lines after a change,
    // and empty for identical content.
    QString detail;
};

// Opens the file in a document of its own and compares contentOf with `expected`, which must come
// from the undamaged file of the same fixture. The document is gone by the time this returns, so
// the caller's check of the file also covers what closing it does.
Opened openAndCompare(const QString &path, const QString &type, const QStringList &expected)
{
    SeedDocument doc;
    Error error;
    if (!doc.readFromURL(QUrl::fromLocalFile(path), type, &error))
        return {Outcome::Refused, error.localizedDescription()};
    const QStringList content = contentOf(doc);
    if (content == expected)
        return {Outcome::Identical, {}};
    // Lines are paired by position, not by object. If objects 1, 2 and 3 of an entity were
    // expected and 2 is gone, the report says that 2 was there and 3 is there now, although 3
    // itself is unharmed. Past the end of the shorter list, "(none)" takes the line's place.
    for (qsizetype i = 0; i < std::max(content.size(), expected.size()); ++i) {
        const QString a = i < expected.size() ? expected[i] : QStringLiteral("(none)");
        const QString b = i < content.size() ? content[i] : QStringLiteral("(none)");
        if (a != b)
            return {Outcome::Changed, QStringLiteral("was: %1\n      now: %2").arg(a, b)};
    }
    return {Outcome::Changed, {}};
}

// One way to damage a copy: a name for the counts and the change, which answers a description
// of what it did, or an empty text when it found nothing to change.
struct Damage {
    // Main puts the store type before this name, so a kind that exists for both stores is counted
    // separately for each.
    QString kind;
    // Gets the path of a fresh copy and edits it in place. Its random choices come from the
    // generator passed in, and its text is empty when the case should be dropped.
    std::function<QString(const QString &path, std::mt19937 &random)> apply;
};

// A number from 0 to n - 1, each equally likely. For n of 0 or less it gives 0, because the
// distribution needs a range that isn't reversed; a caller that uses the result as an index must
// still see to it that the list has an element.
int pick(std::mt19937 &random, int n)
{
    return n <= 0 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(random));
}

// --- Byte-level damage, either store type ---

QString flipByte(const QString &path, std::mt19937 &random)
{
    QByteArray b = readFile(path);
    const int at = pick(random, int(b.size()));
    const int bit = pick(random, 8);
    // Exclusive or with a single bit can't leave the byte as it was: 0x41 with bit 1 becomes 0x43.
    // The file must hold at least one byte.
    b[at] = char(b[at] ^ (1 << bit));
    writeFile(path, b);
    return QStringLiteral("bit %1 of byte %2").arg(bit).arg(at);
}

QString truncateFile(const QString &path, std::mt19937 &random)
{
    QByteArray b = readFile(path);
    // The new length is at most one less than the old, so something is lost each time: a file of
    // 10 bytes is cut to between 0 and 9.
    const int to = pick(random, int(b.size()));
    writeFile(path, b.left(to));
    return QStringLiteral("cut to %1 of %2 bytes").arg(to).arg(b.size());
}

// --- XML damage: the attributes of object elements ---

struct XmlValue {
    // Positions count bytes from the start of the file. They hold only for the bytes that
    // xmlValues was given, and an edit that changes a length shifts those after it.
    qsizetype start, length;   // of the whole ` name="value"`
    qsizetype valueStart, valueLength;
    QString name;
    QString value;
    qint64 object;             // the element's _id
};

// Finds the attributes of self-closing object elements by pattern instead of with an XML parser,
// because the edits need exact byte positions. With `<object _id="7" x="10"/>` at byte 100, x has
// start 115 and length 7, counting the space before it, and its value has start 119 and length 2.
// Values are raw file text, with any character entities left as written.
std::vector<XmlValue> xmlValues(const QByteArray &bytes)
{
    std::vector<XmlValue> values;
    static const QRegularExpression element(QStringLiteral("<object [^>]*/>"));
    static const QRegularExpression attribute(QStringLiteral(" ([A-Za-z_][A-Za-z0-9_.]*)=\"([^\"]*)\""));
    static const QRegularExpression id(QStringLiteral(" _id=\"([0-9]+)\""));
    // Latin-1 maps each byte to one character, so match positions in the text are also byte
    // positions in the file. Decoding as UTF-8 would shift them after the first character of
    // several bytes.
    const QString text = QString::fromLatin1(bytes);
    for (auto it = element.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch e = it.next();
        // An element without an _id gets the number 0 here, since an empty capture converts to 0.
        const qint64 number = id.match(e.captured(0)).captured(1).toLongLong();
        for (auto at = attribute.globalMatch(e.captured(0)); at.hasNext();) {
            const QRegularExpressionMatch a = at.next();
            values.push_back({e.capturedStart(0) + a.capturedStart(0), a.capturedLength(0), e.capturedStart(0) + a.capturedStart(2),
                              a.capturedLength(2), a.captured(1), a.captured(2), number});
        }
    }
    return values;
}

using XmlFilter = std::function<bool(const XmlValue &)>;

// The shared path of most XML damages: it picks one of the values that `which` accepts, each
// equally likely, and puts the text from `replacement` in its place. If none is accepted, the file
// isn't touched and the empty answer makes main drop the case.
QString editXmlValue(const QString &path, std::mt19937 &random, const XmlFilter &which,
                     const std::function<QString(const XmlValue &, std::mt19937 &)> &replacement)
{
    QByteArray b = readFile(path);
    std::vector<XmlValue> values = xmlValues(b);
    values.erase(std::remove_if(values.begin(), values.end(), [&](const XmlValue &v) { return !which(v); }), values.end());
    if (values.empty())
        return {};
    const XmlValue &v = values[size_t(pick(random, int(values.size())))];
    const QString now = replacement(v, random);
    // The new text may be longer or shorter than the old one; that does no harm because `values`
    // isn't used for another edit afterwards. Latin-1 turns the untouched characters of a
    // multi-byte sequence back into the bytes they came from.
    b.replace(v.valueStart, v.valueLength, now.toLatin1());
    writeFile(path, b);
    // The two values go into one arg call, so a place marker such as %4 inside a document's text
    // isn't taken for one of this message's own.
    return QStringLiteral("%1 of object %2: \"%3\" -> \"%4\"").arg(v.name).arg(v.object).arg(v.value.left(40), now.left(40));
}

// The whole text must be a decimal number: "-3", "2.5" and "1e-05" pass, while an empty text,
// "nan" and ".5" don't. The XML attributes are sorted into numbers and texts by this test alone,
// so a title that reads "2024" counts as a number.
bool isNumber(const QString &s)
{
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?$"));
    return number.match(s).hasMatch();
}

// Changes one digit and keeps the length, so "10" may become "19" or "00", and in "1e-05" the
// exponent may be hit. A text without digits comes back unchanged.
QString changeDigit(const QString &s, std::mt19937 &random)
{
    std::vector<int> digits;
    for (int i = 0; i < s.size(); ++i)
        if (s[i].isDigit())
            digits.push_back(i);
    QString t = s;
    if (digits.empty())
        return t;
    const int at = digits[size_t(pick(random, int(digits.size())))];
    // The step added is 1 to 9, never 0 or 10, so the digit can't stay the same: 7 with a pick of
    // 4 gives (7 + 1 + 4) % 10 = 2.
    t[at] = QChar(u'0' + (t[at].unicode() - u'0' + 1 + pick(random, 9)) % 10);
    return t;
}

// The names of to-one relationships in the model, which the XML keeps as object numbers.
QStringList toOneNames(const ManagedObjectModel &model)
{
    // The names are pooled over all entities, and callers match by name alone. An attribute that
    // shares its name with a reference of another entity is therefore treated as a reference too.
    QStringList names;
    for (const EntityDescription *e : model.entities())
        for (const RelationshipDescription *r : e->toOneRelationships())
            if (!names.contains(r->name))
                names << r->name;
    return names;
}

// Builds the damages for an XML store. Main walks the list by index, so the order decides which
// kinds get the extra cases when the number of cases doesn't divide evenly. The functions outlive
// this call, which is why they capture the names and filters by copy.
std::vector<Damage> xmlDamages(const ManagedObjectModel &model)
{
    const QStringList refs = toOneNames(model);
    auto isRef = [refs](const XmlValue &v) { return refs.contains(v.name); };
    // References and names that begin with an underscore, _id among them, are kept out of the
    // number damages, since changing those has kinds of its own.
    auto isPlainNumber = [refs](const XmlValue &v) { return !refs.contains(v.name) && !v.name.startsWith(u'_') && isNumber(v.value); };
    std::vector<Damage> d;
    d.push_back({"byte flip", flipByte});
    d.push_back({"truncation", truncateFile});
    d.push_back({"digit of a number", [=](const QString &p, std::mt19937 &r) {
                     return editXmlValue(p, r, isPlainNumber, [](const XmlValue &v, std::mt19937 &r2) { return changeDigit(v.value, r2); });
                 }});
    // The texts are put in as they are. "1e999" is different from the others: it is written like
    // an ordinary number but lies beyond the range of a double, which ends near 1.8e308.
    d.push_back({"not a finite number", [=](const QString &p, std::mt19937 &r) {
                     return editXmlValue(p, r, isPlainNumber, [](const XmlValue &, std::mt19937 &r2) {
                         const char *texts[] = {"nan", "inf", "-inf", "1e999"};
                         return QString::fromLatin1(texts[pick(r2, 4)]);
                     });
                 }});
    // The references to the object keep the old number. If _id 12 becomes 15, they lead nowhere,
    // and if there already is a 15, two elements share that number.
    d.push_back({"digit of an id", [=](const QString &p, std::mt19937 &r) {
                     return editXmlValue(p, r, [](const XmlValue &v) { return v.name == "_id"; },
                                         [](const XmlValue &v, std::mt19937 &r2) { return changeDigit(v.value, r2); });
                 }});
    d.push_back({"digit of a reference", [=](const QString &p, std::mt19937 &r) {
                     return editXmlValue(p, r, isRef, [](const XmlValue &v, std::mt19937 &r2) { return changeDigit(v.value, r2); });
                 }});
    // The target is drawn from the _id values in the file, whatever the entity, so the reference
    // mostly leads to an existing object of a possibly wrong kind. Drawing the present target
    // again leaves the bytes equal, and main drops that case.
    d.push_back({"reference to another object", [=](const QString &p, std::mt19937 &r) {
                     const std::vector<XmlValue> all = xmlValues(readFile(p));
                     std::vector<qint64> ids;
                     for (const XmlValue &v : all)
                         if (v.name == "_id")
                             ids.push_back(v.value.toLongLong());
                     return editXmlValue(p, r, isRef, [ids](const XmlValue &, std::mt19937 &r2) {
                         return QString::number(ids[size_t(pick(r2, int(ids.size())))]);
                     });
                 }});
    // Gives two elements the same _id, unless the object's own number is drawn, in which case
    // nothing changes and main drops the case.
    d.push_back({"id of another object", [=](const QString &p, std::mt19937 &r) {
                     const std::vector<XmlValue> all = xmlValues(readFile(p));
                     std::vector<qint64> ids;
                     for (const XmlValue &v : all)
                         if (v.name == "_id")
                             ids.push_back(v.value.toLongLong());
                     return editXmlValue(p, r, [](const XmlValue &v) { return v.name == "_id"; },
                                         [ids](const XmlValue &, std::mt19937 &r2) { return QString::number(ids[size_t(pick(r2, int(ids.size())))]); });
                 }});
    // Sets a number from 0 to 19 on an attribute called "type", in whichever object element it
    // occurs. The draw may repeat the present number, which counts as no damage.
    d.push_back({"keyframe type", [=](const QString &p, std::mt19937 &r) {
                     return editXmlValue(p, r, [](const XmlValue &v) { return v.name == "type"; },
                                         [](const XmlValue &, std::mt19937 &r2) { return QString::number(pick(r2, 20)); });
                 }});
    d.push_back({"character of a text", [=](const QString &p, std::mt19937 &r) {
                     // Texts are what remains after numbers, encoded data, empty values and
                     // underscore names are taken out. The test for empty also protects the pick
                     // below, which needs a character to replace.
                     return editXmlValue(p, r, [](const XmlValue &v) { return !v.name.startsWith(u'_') && !v.value.isEmpty() && !isNumber(v.value) && !v.name.endsWith(QStringLiteral(".base64")); },
                                         [](const XmlValue &v, std::mt19937 &r2) {
                                             QString t = v.value;
                                             const int at = pick(r2, int(t.size()));
                                             const char repl[] = "x5 -.[";
                                             // The array holds six characters and a terminating
                                             // zero; the 6 keeps the zero out of the draw. None of
                                             // the six has to be escaped in an XML attribute, but
                                             // the place hit may lie inside a character entity and
                                             // break it.
                                             t[at] = QChar::fromLatin1(repl[pick(r2, 6)]);
                                             return t;
                                         });
                 }});
    d.push_back({"character of base64", [=](const QString &p, std::mt19937 &r) {
                     // Data is recognised by the .base64 ending of the name, or by a value of more
                     // than 8 characters that ends in the padding sign.
                     return editXmlValue(p, r, [](const XmlValue &v) { return v.name.endsWith(QStringLiteral(".base64")) || (v.value.size() > 8 && v.value.endsWith(u'=')); },
                                         [](const XmlValue &v, std::mt19937 &r2) {
                                             QString t = v.value;
                                             // The last two characters are left alone because
                                             // padding may stand there: in a value of 12
                                             // characters the place is 0 to 9. For very short
                                             // values the range is kept at one place.
                                             const int at = pick(r2, int(std::max<qsizetype>(1, t.size() - 2)));
                                             // Both letters belong to the base64 alphabet and the
                                             // new one differs from the old, so the text still has
                                             // the form of base64 but carries other bits.
                                             t[at] = t[at] == u'A' ? u'B' : u'A';
                                             return t;
                                         });
                 }});
    d.push_back({"deleted attribute", [=](const QString &p, std::mt19937 &r) {
                     QByteArray b = readFile(p);
                     std::vector<XmlValue> values = xmlValues(b);
                     // Underscore names are spared, so the element keeps its _id and this kind
                     // tests a missing value, not a missing identity.
                     values.erase(std::remove_if(values.begin(), values.end(), [](const XmlValue &v) { return v.name.startsWith(u'_'); }), values.end());
                     if (values.empty())
                         return QString();
                     const XmlValue &v = values[size_t(pick(r, int(values.size())))];
                     // The range includes the space before the name, so the rest of the element
                     // stays well formed.
                     b.remove(v.start, v.length);
                     writeFile(p, b);
                     return QStringLiteral("%1 of object %2").arg(v.name).arg(v.object);
                 }});
    d.push_back({"deleted element", [=](const QString &p, std::mt19937 &r) {
                     QByteArray b = readFile(p);
                     // Besides objects this takes in entry, attribute and relationship elements.
                     // The white space before an element goes with it, and references to a deleted
                     // object stay in the file.
                     static const QRegularExpression element(QStringLiteral("\\s*<(object|entry|attribute|relationship) [^>]*/>"));
                     const QString text = QString::fromLatin1(b);
                     std::vector<QRegularExpressionMatch> found;
                     for (auto it = element.globalMatch(text); it.hasNext();)
                         found.push_back(it.next());
                     if (found.empty())
                         return QString();
                     const QRegularExpressionMatch &m = found[size_t(pick(r, int(found.size())))];
                     b.remove(m.capturedStart(0), m.capturedLength(0));
                     writeFile(p, b);
                     return m.captured(0).trimmed().left(60);
                 }});
    d.push_back({"swapped references", [=](const QString &p, std::mt19937 &r) {
                     QByteArray b = readFile(p);
                     std::vector<XmlValue> values = xmlValues(b);
                     values.erase(std::remove_if(values.begin(), values.end(), [&](const XmlValue &v) { return !isRef(v); }), values.end());
                     if (values.size() < 2)
                         return QString();
                     const size_t i = size_t(pick(r, int(values.size())));
                     size_t j = size_t(pick(r, int(values.size())));
                     // Swapping two equal references would change nothing, so another partner is
                     // drawn up to 20 times. The limit ends the search when the references all
                     // hold the same number; the swap then leaves the bytes equal and main drops
                     // the case.
                     for (int tries = 0; tries < 20 && values[j].value == values[i].value; ++tries)
                         j = size_t(pick(r, int(values.size())));
                     // `first` is the one further back in the file, and it is written first. With
                     // "7" at byte 100 and "12" at byte 200, writing the front one first would
                     // push the other to 201 and its noted position would be wrong. The old texts
                     // come from the XmlValue copies, so the first write doesn't lose them.
                     const XmlValue &first = values[std::max(i, j)], &second = values[std::min(i, j)];
                     b.replace(first.valueStart, first.valueLength, second.value.toLatin1());
                     b.replace(second.valueStart, second.valueLength, first.value.toLatin1());
                     writeFile(p, b);
                     return QStringLiteral("%1 of %2 and %3 of %4").arg(first.name).arg(first.object).arg(second.name).arg(second.object);
                 }});
    d.push_back({"store's counter", [=](const QString &p, std::mt19937 &r) {
                     QByteArray b = readFile(p);
                     // Only the first match in the file is changed, wherever it stands; a file
                     // without one gives no case.
                     static const QRegularExpression next(QStringLiteral(" next=\"([0-9]+)\""));
                     const QRegularExpressionMatch m = next.match(QString::fromLatin1(b));
                     if (!m.hasMatch())
                         return QString();
                     const QString now = changeDigit(m.captured(1), r);
                     b.replace(m.capturedStart(1), m.capturedLength(1), now.toLatin1());
                     writeFile(p, b);
                     return QStringLiteral("next %1 -> %2").arg(m.captured(1), now);
                 }});
    return d;
}

// --- SQLite damage: rows and columns edited through SQLite ---

struct Column {
    // `type` is the type the table declares, in upper case. SQLite lets a row hold a value of
    // another type, so it says nothing certain about what is stored.
    QString table, name, type;
    // Decided by the column's name being among the to-one names, not by anything in the table's
    // definition.
    bool isReference = false;
};

struct Db {
    // The result of opening isn't kept; trouble shows later, as exec answering false or rows
    // coming back empty.
    explicit Db(const QString &path) { sqlite3_open(QFile::encodeName(path).constData(), &db); }
    // The damages hold a Db as a local variable, so the connection is closed before main reads the
    // damaged file back.
    ~Db() { sqlite3_close(db); }
    // Runs the statements in `sql` one after another and stops at the first that fails. Without a
    // transaction in the text, those before it stay in effect. The message is null on success,
    // which sqlite3_free accepts.
    bool exec(const QString &sql)
    {
        char *message = nullptr;
        const bool ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK;
        sqlite3_free(message);
        return ok;
    }
    // Gives each value as text in the order of the query's columns. NULL becomes an empty string,
    // so a query that must tell them apart has to filter in SQL. A statement that can't be
    // prepared gives no rows, and an error midway ends the list like a normal end does.
    QList<QStringList> rows(const QString &sql)
    {
        QList<QStringList> result;
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
            return result;
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                row << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)));
            result << row;
        }
        sqlite3_finalize(s);
        return result;
    }
    sqlite3 *db = nullptr;
};

// The model's tables: every table but the store's own (Z_…).
QList<QStringList> modelTables(Db &db) { return db.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'Z\\_%' ESCAPE '\\'")); }

// A random row of a random model table, as its table and pk; none when that table is empty.
std::optional<std::pair<QString, QString>> randomModelRow(Db &db, std::mt19937 &r)
{
    // The table is drawn before the row, so a row in a small table is hit more often than one in a
    // large table. At least one model table must exist.
    const QList<QStringList> tables = modelTables(db);
    const QString table = tables[pick(r, int(tables.size()))][0];
    const QList<QStringList> rows = db.rows(QStringLiteral("SELECT pk FROM \"%1\"").arg(table));
    if (rows.isEmpty())
        return std::nullopt;
    return std::pair{table, rows[pick(r, int(rows.size()))][0]};
}

std::vector<Column> columnsOf(Db &db, const QStringList &refs)
{
    std::vector<Column> columns;
    for (const QStringList &t : modelTables(db)) {
        for (const QStringList &c : db.rows(QStringLiteral("PRAGMA table_info(\"%1\")").arg(t[0]))) {
            // The pk is left out because the edits use it to find their row. In the rows of
            // table_info, index 1 is the column's name and index 2 its declared type.
            if (c[1] == "pk")
                continue;
            columns.push_back({t[0], c[1], c[2].toUpper(), refs.contains(c[1])});
        }
    }
    return columns;
}

// Sets one non-null value of a column chosen by `which` in a random row to what `value` makes of
// the old one (an SQL expression).
QString editSqlValue(const QString &path, std::mt19937 &random, const QStringList &refs, const std::function<bool(const Column &)> &which,
                     const std::function<QString(const QString &old, std::mt19937 &)> &value)
{
    Db db(path);
    std::vector<Column> columns = columnsOf(db, refs);
    columns.erase(std::remove_if(columns.begin(), columns.end(), [&](const Column &c) { return !which(c); }), columns.end());
    // The columns are tried in random order until one has a value to change, so columns that are
    // NULL throughout are passed over without ending the case. The chance is spread over columns,
    // not over rows.
    std::shuffle(columns.begin(), columns.end(), random);
    for (const Column &c : columns) {
        const QList<QStringList> rows = db.rows(QStringLiteral("SELECT pk, \"%1\" FROM \"%2\" WHERE \"%1\" IS NOT NULL").arg(c.name, c.table));
        if (rows.isEmpty())
            continue;
        const QStringList &row = rows[pick(random, int(rows.size()))];
        const QString now = value(row[1], random);
        // `now` goes into the statement as SQL, so a caller that wants a text must supply the
        // quotes. If SQLite refuses the update, for instance because of a constraint, the empty
        // answer makes main drop the case.
        if (!db.exec(QStringLiteral("UPDATE \"%1\" SET \"%2\" = %3 WHERE pk = %4").arg(c.table, c.name, now, row[0])))
            return {};
        return QStringLiteral("%1.%2 of %3: %4 -> %5").arg(c.table, c.name, row[0], row[1].left(30), now.left(30));
    }
    return {};
}

// The counterpart of xmlDamages for an SQLite store. Apart from the first two kinds, the edits go
// through SQLite, so the file stays a well-formed database and the damage lies in its content.
std::vector<Damage> sqliteDamages(const ManagedObjectModel &model)
{
    const QStringList refs = toOneNames(model);
    // The ent column is kept out of the number damages because it has a kind of its own below. A
    // column called "type" is not, so it can be hit by both.
    auto isNumeric = [](const Column &c) { return !c.isReference && c.name != "ent" && (c.type == "REAL" || c.type == "INTEGER" || c.type == "FLOAT"); };
    auto isRef = [](const Column &c) { return c.isReference; };
    // Collects the pks of all model tables into one list. Its connection is closed again before
    // editSqlValue opens one to make the change.
    auto anyPks = [](const QString &path) {
        Db db(path);
        QStringList pks;
        for (const QStringList &t : modelTables(db))
            for (const QStringList &r : db.rows(QStringLiteral("SELECT pk FROM \"%1\"").arg(t[0])))
                pks << r[0];
        return pks;
    };
    std::vector<Damage> d;
    d.push_back({"byte flip", flipByte});
    d.push_back({"truncation", truncateFile});
    d.push_back({"digit of a number", [=](const QString &p, std::mt19937 &r) {
                     return editSqlValue(p, r, refs, isNumeric, [](const QString &old, std::mt19937 &r2) { return changeDigit(old, r2); });
                 }});
    // SQLite has no word for infinity, but a literal too large for a double is read as one, so
    // 9e999 and -9e999 store the two infinities. There is no case for NaN, which SQLite turns into
    // NULL.
    d.push_back({"not a finite number", [=](const QString &p, std::mt19937 &r) {
                     return editSqlValue(p, r, refs, [](const Column &c) { return c.type == "REAL" || c.type == "FLOAT"; },
                                         [](const QString &, std::mt19937 &r2) { return QString::fromLatin1(pick(r2, 2) ? "9e999" : "-9e999"); });
                 }});
    // What is stored depends on the column as well: SQLite turns '12' into the integer 12 in an
    // INTEGER column, but leaves 'abc' a text and x'00ff10' a blob there. References and ent are
    // among the columns that can be hit.
    d.push_back({"wrong type", [=](const QString &p, std::mt19937 &r) {
                     return editSqlValue(p, r, refs, [](const Column &) { return true; }, [](const QString &, std::mt19937 &r2) {
                         const char *values[] = {"'abc'", "x'00ff10'", "1.5", "'12'", "-7"};
                         return QString::fromLatin1(values[pick(r2, 5)]);
                     });
                 }});
    // This is a missing object only as long as no row of the fixtures has pk 99999; documents that
    // grow to such numbers would need a larger one.
    d.push_back({"missing reference", [=](const QString &p, std::mt19937 &r) {
                     return editSqlValue(p, r, refs, isRef, [](const QString &, std::mt19937 &) { return QStringLiteral("99999"); });
                 }});
    d.push_back({"reference to another object", [=](const QString &p, std::mt19937 &r) {
                     // The list spans the tables, so the number drawn may belong to a row of a
                     // table the reference isn't meant for.
                     const QStringList pks = anyPks(p);
                     return editSqlValue(p, r, refs, isRef, [pks](const QString &, std::mt19937 &r2) { return pks[pick(r2, int(pks.size()))]; });
                 }});
    // Adds 1 to 4, so the number does change: 3 becomes 4 to 7. It may pass the highest entity
    // number in use.
    d.push_back({"entity of a row", [=](const QString &p, std::mt19937 &r) {
                     return editSqlValue(p, r, refs, [](const Column &c) { return c.name == "ent"; },
                                         [](const QString &old, std::mt19937 &r2) { return QString::number(old.toInt() + 1 + pick(r2, 4)); });
                 }});
    d.push_back({"keyframe type", [=](const QString &p, std::mt19937 &r) {
                     return editSqlValue(p, r, refs, [](const Column &c) { return c.name == "type"; },
                                         [](const QString &, std::mt19937 &r2) { return QString::number(pick(r2, 20)); });
                 }});
    d.push_back({"character of a text", [=](const QString &p, std::mt19937 &r) {
                     return editSqlValue(p, r, refs, [](const Column &c) { return c.type == "TEXT" || c.type == "VARCHAR"; },
                                         [](const QString &old, std::mt19937 &r2) {
                                             QString t = old;
                                             // An empty text has no character to replace, so it
                                             // gets one instead.
                                             if (t.isEmpty())
                                                 return QStringLiteral("'x'");
                                             const char repl[] = "x5 -.[";
                                             t[pick(r2, int(t.size()))] = QChar::fromLatin1(repl[pick(r2, 6)]);
                                             // A quote inside an SQL text is written twice: it's
                                             // becomes 'it''s'. Without that, such a text would
                                             // end early and the update would fail.
                                             return QStringLiteral("'%1'").arg(t.replace(u'\'', QStringLiteral("''")));
                                         });
                 }});
    // Only the row itself goes; this edit doesn't look for references to its pk in other rows.
    d.push_back({"deleted row", [=](const QString &p, std::mt19937 &r) {
                     Db db(p);
                     const auto row = randomModelRow(db, r);
                     if (!row)
                         return QString();
                     const auto &[table, pk] = *row;
                     db.exec(QStringLiteral("DELETE FROM \"%1\" WHERE pk = %2").arg(table, pk));
                     return QStringLiteral("%1 %2").arg(table, pk);
                 }});
    d.push_back({"copied row", [=](const QString &p, std::mt19937 &r) {
                     Db db(p);
                     const auto row = randomModelRow(db, r);
                     if (!row)
                         return QString();
                     const auto &[table, pk] = *row;
                     // The copy takes a detour through a temporary table because its pk must
                     // change before it enters the real one, where the old number is taken. The
                     // temporary table belongs to the connection and doesn't get into the file.
                     // The number 50000 must be unused in the fixtures.
                     db.exec(QStringLiteral("CREATE TEMP TABLE c AS SELECT * FROM \"%1\" WHERE pk = %2; UPDATE c SET pk = 50000; INSERT INTO \"%1\" SELECT * FROM c")
                                 .arg(table, pk));
                     return QStringLiteral("%1 %2 as 50000").arg(table, pk);
                 }});
    d.push_back({"store's tables", [=](const QString &p, std::mt19937 &r) {
                     Db db(p);
                     const QStringList edits = {
                         QStringLiteral("UPDATE Z_ENTITY SET Z_NAME = Z_NAME || 'x' WHERE rowid = (SELECT rowid FROM Z_ENTITY ORDER BY random() LIMIT 1)"),
                         QStringLiteral("DELETE FROM Z_METADATA WHERE rowid = (SELECT rowid FROM Z_METADATA ORDER BY random() LIMIT 1)"),
                         QStringLiteral("UPDATE Z_META SET Z_VALUE = 1 WHERE rowid = (SELECT rowid FROM Z_META ORDER BY random() LIMIT 1)"),
                     };
                     // The generator decides which edit is made, but the row is chosen by SQLite's
                     // own random(), which the fixed seed doesn't reach. This kind can therefore
                     // hit another row in the next run.
                     const QString edit = edits[pick(r, int(edits.size()))];
                     return db.exec(edit) ? edit.left(50) : QString();
                 }});
    d.push_back({"byte of a blob", [refs](const QString &p, std::mt19937 &r) {
                     Db db(p);
                     std::vector<Column> columns = columnsOf(db, refs);
                     columns.erase(std::remove_if(columns.begin(), columns.end(), [](const Column &c) { return c.type != "BLOB"; }), columns.end());
                     std::shuffle(columns.begin(), columns.end(), r);
                     for (const Column &c : columns) {
                         const QList<QStringList> rows = db.rows(QStringLiteral("SELECT pk, length(\"%1\") FROM \"%2\" WHERE length(\"%1\") > 0").arg(c.name, c.table));
                         if (rows.isEmpty())
                             continue;
                         const QStringList &row = rows[pick(r, int(rows.size()))];
                         // `at` counts from 0 while substr counts from 1. For 5 bytes and at = 2,
                         // the statement joins bytes 1 to 2, the new byte, and the rest from 2 + 2
                         // = 4 on, so byte 3 is replaced and the length stays 5. With at = 0 the
                         // first part is empty.
                         const int at = pick(r, row[1].toInt());
                         // || makes a text of the bytes; the cast gives them back as a blob.
                         db.exec(QStringLiteral("UPDATE \"%1\" SET \"%2\" = CAST(substr(\"%2\", 1, %3) || x'5a' || substr(\"%2\", %3 + 2) AS BLOB) WHERE pk = %4")
                                     .arg(c.table, c.name).arg(at).arg(row[0]));
                         return QStringLiteral("%1.%2 of %3, byte %4").arg(c.table, c.name, row[0]).arg(at);
                     }
                     return QString();
                 }});
    return d;
}

// --- The documents ---

// The sample (a clip dissolving into a picture with an effect, a title, a moving oval, chapters;
// its media in a folder beside it), and the same with its media inside and more keyframes and
// effects, each as an SQLite and as an XML store.
struct Fixture {
    // `type` is the document type given to readFromURL, and main also chooses the list of damages
    // by it. The `name` is shared by the two stores of the same content.
    QString name, path, type;
};

// Appends four fixtures on success. At the first failure it prints the reason and answers false,
// and the list may then hold only some of them.
bool makeFixtures(const QString &folder, std::vector<Fixture> *fixtures)
{
    Error error;
    const QString sample = sample::makeSampleDocument(folder, &error);
    if (sample.isEmpty()) {
        std::fprintf(stderr, "The sample could not be made: %s\n", qPrintable(error.localizedDescription()));
        return false;
    }
    auto saveAs = [&](TQBasicMovieDocument &doc, const QString &name, const QString &type) {
        const QString path = QDir(folder).filePath(name + QLatin1Char('.') + PersistentDocument::fileExtensionForType(type));
        if (!doc.saveToURL(QUrl::fromLocalFile(path), type, SaveOperation::SaveAs, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(error.localizedDescription()));
            return false;
        }
        fixtures->push_back({name, path, type});
        return true;
    };
    SeedDocument doc;
    if (!doc.readFromURL(QUrl::fromLocalFile(sample), kSceniraMovieDocumentType, &error)) {
        std::fprintf(stderr, "The sample does not open: %s\n", qPrintable(error.localizedDescription()));
        return false;
    }
    // Both plain copies are saved before the edits below, because those change this same document.
    if (!saveAs(doc, QStringLiteral("sample"), kSceniraMovieDocumentType) || !saveAs(doc, QStringLiteral("sample"), kSceniraXMLMovieDocumentType))
        return false;
    ManagedObjectContext *context = doc.managedObjectContext();
    for (ManagedObject *o : context->executeFetchRequest(FetchRequest(QStringLiteral("MediaData")))) {
        auto *media = qobject_cast<TQMediaData *>(o);
        // Reads the media file that the object's URL names and stores its bytes in the object, so
        // the second pair of files carries blobs and encoded data for the damages to hit.
        media->setData(readFile(QUrl(media->urlString()).toLocalFile()));
    }
    for (ManagedObject *o : context->executeFetchRequest(FetchRequest(QStringLiteral("OvalGraphic")))) {
        auto *oval = qobject_cast<TQGraphic *>(o);
        auto *blur = qobject_cast<TQImageFilter *>(context->insertNewObject(QStringLiteral("ImageFilter")));
        blur->setFilterName(QStringLiteral("CIGaussianBlur"));
        oval->addFiltersObject(blur);
        // Two values at different times make the radius go from 4 at one after the oval's start to
        // 1 at three after it. The angle set below adds a keyframe on the oval itself, so both a
        // filter and a graphic have keyframes to damage.
        blur->setGraphicAttributeValueForKey(4.0, QStringLiteral("ciFilter.inputRadius"), oval->startTime() + 1, true);
        blur->setGraphicAttributeValueForKey(1.0, QStringLiteral("ciFilter.inputRadius"), oval->startTime() + 3, true);
        oval->setGraphicAttributeValueForKey(0.5f, QStringLiteral("angle"), oval->startTime() + 2, true);
    }
    context->processPendingChanges();
    return saveAs(doc, QStringLiteral("inside"), kSceniraMovieDocumentType) && saveAs(doc, QStringLiteral("inside"), kSceniraXMLMovieDocumentType);
}

} // namespace

// Makes the fixtures, notes what each holds when undamaged, then damages and opens one copy after
// another and prints the counts. It exits with 2 for wrong arguments. Refused and changed copies
// are results to read, not failures, and don't affect the exit status.
int main(int argc, char **argv)
{
    // The platform and the private folders must be in the environment before the application is
    // made, since Qt picks its platform there. A platform set by the caller is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/scenira-damage-home-XXXXXX"));
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral(".cache"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral(".local/share"))));
    QGuiApplication app(argc, argv);
    bool list = false;
    int casesPerDocument = 100;
    QString keep;
    // The application has already taken Qt's own options out of argc and argv, so only the rest is
    // seen here. An option that lacks its value falls through to the usage text, and a count that
    // isn't a number becomes 0 and is raised to 1.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--list")
            list = true;
        else if (a == "--cases" && i + 1 < argc)
            casesPerDocument = std::max(1, atoi(argv[++i]));
        else if (a == "--keep" && i + 1 < argc)
            keep = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--list] [--cases N] [--keep folder]\n", argv[0]);
            return 2;
        }
    }
    QTemporaryDir work;
    // With --keep the fixtures stay in the given folder for inspection; otherwise they go with the
    // temporary one. The damaged copies are removed after each case either way.
    const QString folder = keep.isEmpty() ? work.path() : keep;
    QDir().mkpath(folder);
    std::vector<Fixture> fixtures;
    if (!makeFixtures(folder, &fixtures))
        return 1;

    int failures = 0;
    // The map sorts by name, which puts the SQLite kinds before the XML ones in the table. A new
    // entry starts with three zeros.
    std::map<QString, std::array<int, 3>> byKind;
    std::array<int, 3> total{};
    // A fixed seed repeats the harness's own draws from run to run. One generator serves all
    // fixtures in turn, so another number of cases, or one more draw in a damage, shifts the
    // choices of what follows.
    std::mt19937 random(20261224);
    for (const Fixture &f : fixtures) {
        // The document is a temporary that ends with this statement; the shared pointer keeps the
        // model for the damage lists.
        const std::shared_ptr<const ManagedObjectModel> model = SeedDocument().managedObjectContext()->persistentStoreCoordinator()->modelPointer();
        const std::vector<Damage> damages = f.type == kSceniraMovieDocumentType ? sqliteDamages(*model) : xmlDamages(*model);
        QStringList expected;
        {
            // The expected content is read from the saved file, not taken from the document that
            // was saved. The block closes this document before the file is opened again.
            SeedDocument doc;
            Error error;
            if (!doc.readFromURL(QUrl::fromLocalFile(f.path), f.type, &error)) {
                std::fprintf(stderr, "%s does not open undamaged: %s\n", qPrintable(f.path), qPrintable(error.localizedDescription()));
                return 1;
            }
            expected = contentOf(doc);
        }
        // Without two equal opens of the undamaged file, a difference in a damaged copy would say
        // nothing about the damage. The run goes on, but the exit status will be 1.
        if (openAndCompare(f.path, f.type, expected).outcome != Outcome::Identical) {
            std::fprintf(stderr, "%s does not open the same twice\n", qPrintable(f.path));
            ++failures;
        }
        const QByteArray original = readFile(f.path);
        const QString copy = QDir(folder).filePath(QStringLiteral("damaged.") + QFileInfo(f.path).suffix());
        for (int i = 0; i < casesPerDocument; ++i) {
            // Goes round the kinds in turn, so they get nearly equal shares. With 100 cases and
            // the 14 SQLite kinds, the first two get 8 each and the others 7.
            const Damage &damage = damages[size_t(i) % damages.size()];
            writeFile(copy, original);
            const QString what = damage.apply(copy, random);
            const QByteArray damaged = readFile(copy);
            // A case that changed nothing isn't counted, so it can't pass for damage that went
            // unnoticed. The total printed may thus be below the number of cases asked for.
            if (what.isEmpty() || damaged == original)
                continue;
            const Opened opened = openAndCompare(copy, f.type, expected);
            // The comparison is with the damaged bytes, not the original: an open that repaired
            // the file would count as a failure too. The case is still counted by its outcome
            // afterwards.
            if (readFile(copy) != damaged) {
                std::fprintf(stderr, "FAULT: opening changed the file: %s %s %s\n", qPrintable(f.name), qPrintable(damage.kind), qPrintable(what));
                ++failures;
            }
            const QString kind = QStringLiteral("%1 %2").arg(f.type == kSceniraMovieDocumentType ? "SQLite" : "XML", damage.kind);
            ++byKind[kind][size_t(opened.outcome)];
            ++total[size_t(opened.outcome)];
            if (list && opened.outcome == Outcome::Changed)
                std::printf("changed: %s/%s: %s\n      %s\n", qPrintable(f.name), qPrintable(kind), qPrintable(what), qPrintable(opened.detail));
            // Refusals are listed only when the environment variable is set as well as --list,
            // since they can be many.
            if (list && opened.outcome == Outcome::Refused && qEnvironmentVariableIsSet("DAMAGE_LIST_REFUSED"))
                std::printf("refused: %s/%s: %s\n      %s\n", qPrintable(f.name), qPrintable(kind), qPrintable(what), qPrintable(opened.detail));
            QFile::remove(copy);
            // SQLite may leave a journal beside the copy, named like it with an ending such as
            // -wal, and it must not be applied to the next copy of the same name. Other files
            // called "damaged." plus anything in a kept folder are removed too.
            for (const QString &side : QDir(folder).entryList({QStringLiteral("damaged.*")}))
                QFile::remove(QDir(folder).filePath(side));
        }
    }
    std::printf("%-40s %8s %9s %7s\n", "damage", "refused", "identical", "changed");
    for (const auto &[kind, counts] : byKind)
        std::printf("%-40s %8d %9d %7d\n", qPrintable(kind), counts[0], counts[1], counts[2]);
    const int all = total[0] + total[1] + total[2];
    std::printf("%d of %d damaged files open with changed content (%d refused, %d identical)\n", total[2], all, total[0], total[1]);
    return failures ? 1 : 0;
}
