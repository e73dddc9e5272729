/*
 * Implements a keyframe, one value of a graphic attribute at one time, and the conversions of such
 * values to and from text and archives. The live value sits beside its stored forms: a text, an
 * archive or bytes, or a reference to a graphic. setValue writes the stored form, and the text and
 * byte setters read theirs back through setValue; the equality checks at the top of each setter
 * end that round. After a fetch or a paste, rebuildValueFromStoredForm makes the live value again.
 * The attribute supplies the type, so it must be set before values are converted; changes make it
 * drop its curves.
 */
#include "Classes/model/TQTimedValue.h"

#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQStoredDocumentCheck.h"
#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Assert.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationQueue.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/Vector.h"
#include "Platform/Imaging/Filter.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace tq {

namespace {

const QString kValue = QStringLiteral("value");
const QString kStringValue = QStringLiteral("stringValue");
const QString kDataValue = QStringLiteral("dataValue");
const QString kGraphicValue = QStringLiteral("graphicValue");
const QString kGraphicAttribute = QStringLiteral("graphicAttribute");
const QString kAttributeTime = QStringLiteral("attributeTime");
const QString kSmoothness = QStringLiteral("smoothness");
const QString kInterpolates = QStringLiteral("interpolates");
const QString kGlobalTime = QStringLiteral("globalTime");
const QString kLocalizedStringValue = QStringLiteral("localizedStringValue");

// Keyframes being decoded from an archive: their flags are taken as archived, since the
// attribute that gives the defaults is not known yet.
thread_local int gDecoding = 0;

TQTimedValue *tv(Object *o) { return static_cast<TQTimedValue *>(o); }
const TQTimedValue *tv(const Object *o) { return static_cast<const TQTimedValue *>(o); }

// Runs once during static initialisation and ties each key to its getter and setter, so that
// access by key takes the same checks and side effects as a direct call. Reading "value" by key
// therefore also derives the image of a referenced graphic.
const bool registered = [] {
    const QMetaObject *cls = &TQTimedValue::staticMetaObject;
    Object::registerAccessor(cls, kValue, [](const Object *o) { return tv(o)->value(); },
                             [](Object *o, const QVariant &v) { tv(o)->setValue(v); });
    Object::registerAccessor(cls, kStringValue, [](const Object *o) { return QVariant(tv(o)->stringValue()); },
                             [](Object *o, const QVariant &v) { tv(o)->setStringValue(v.isNull() ? QString() : v.toString()); });
    Object::registerAccessor(cls, kDataValue, [](const Object *o) {
        const QByteArray d = tv(o)->dataValue();
        // Null bytes are passed as an invalid variant and back, which keeps "no data" apart from
        // data of length 0.
        return d.isNull() ? QVariant() : QVariant(d);
    }, [](Object *o, const QVariant &v) { tv(o)->setDataValue(v.isNull() ? QByteArray() : v.toByteArray()); });
    Object::registerAccessor(cls, kGraphicValue, [](const Object *o) { return toVariant(tv(o)->graphicValue()); },
                             [](Object *o, const QVariant &v) { tv(o)->setGraphicValue(tqGraphicFromVariant(v)); });
    Object::registerAccessor(cls, kAttributeTime, [](const Object *o) { return QVariant(tv(o)->attributeTime()); },
                             [](Object *o, const QVariant &v) { tv(o)->setAttributeTime(v.toDouble()); }, true);
    Object::registerAccessor(cls, kSmoothness, [](const Object *o) { return QVariant(tv(o)->smoothness()); },
                             [](Object *o, const QVariant &v) { tv(o)->setSmoothness(v.toFloat()); }, true);
    Object::registerAccessor(cls, kInterpolates, [](const Object *o) { return QVariant(tv(o)->interpolates()); },
                             [](Object *o, const QVariant &v) { tv(o)->setInterpolates(v.toBool()); }, true);
    Object::registerAccessor(cls, kGlobalTime, [](const Object *o) { return QVariant(tv(o)->globalTime()); },
                             [](Object *o, const QVariant &v) { tv(o)->setGlobalTime(v.toDouble()); }, true);
    Object::registerAccessor(cls, kLocalizedStringValue, [](const Object *o) { return QVariant(tv(o)->localizedStringValue()); },
                             [](Object *o, const QVariant &v) { tv(o)->setLocalizedStringValue(v.toString()); });
    // globalTime is not stored but computed from the attribute time and the start of a graphic
    // found through the attribute, so both keys are declared as what it depends on.
    Object::registerAffectingKeyPaths(cls, kGlobalTime, {kAttributeTime, kGraphicAttribute});
    return true;
}();

// True for the types whose text alone is enough to rebuild the value. A styled string is not among
// them although it has a text too: its runs are found only in its archive.
bool isTextStored(int type)
{
    switch (type) {
    case TQNumberAttributeType: case TQStringAttributeType: case TQPointAttributeType: case TQRectAttributeType:
    case TQSizeAttributeType: case TQVectorAttributeType: case TQColorAttributeType: case TQAffineTransformAttributeType:
    case TQBooleanAttributeType: case TQScaleAttributeType:
        return true;
    default:
        return false;
    }
}

// Values of the number and boolean types are held as double and bool, whatever they came as.
QVariant normalised(int type, const QVariant &v)
{
    // TQSameAttributeValue compares the held types as well, so an int 3 set over a double 3.0
    // would count as a change without this step. A value that is no number, such as a string,
    // passes through as it is.
    if (type == TQNumberAttributeType && TQIsNumberValue(v) && v.metaType().id() != QMetaType::Double)
        return v.toDouble();
    if (type == TQBooleanAttributeType && TQIsNumberValue(v) && v.metaType().id() != QMetaType::Bool)
        return v.toBool();
    return v;
}

} // namespace

// Goes by the held type, not by whether the value could be converted: a bool counts as a number,
// the string "3" does not.
bool TQIsNumberValue(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Bool: case QMetaType::Short: case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool TQSameAttributeValue(const QVariant &a, const QVariant &b)
{
    // Invalid and null variants count as the same "no value". Otherwise the types must match too,
    // because QVariant's own comparison converts between number types and would call an int 1 and
    // a double 1.0 equal.
    const bool an = !a.isValid() || a.isNull(), bn = !b.isValid() || b.isNull();
    if (an || bn)
        return an == bn;
    return a.metaType() == b.metaType() && a == b;
}

// --- text and byte forms ----------------------------------------------------------------------

QString TQStringFromAffineTransform(const AffineTransform &t)
{
    // Two decimals are written, so an entry of 0.3333 is stored as 0.33 and reads back as 0.33.
    return QString::asprintf("{%.2f, %.2f, %.2f, %.2f, %.2f, %.2f}", t.m11, t.m12, t.m21, t.m22, t.tX, t.tY);
}

AffineTransform TQAffineTransformFromString(const QString &text)
{
    if (!text.startsWith(QLatin1Char('{')))
        return {};
    // The separator must be a comma with one blank, as TQStringFromAffineTransform writes it:
    // "{1,0,0,1,5,5}" gives one piece instead of six and so the default transform. The opening
    // brace is cut from the first piece; the last one is passed on with its closing brace.
    const QStringList pieces = text.split(QStringLiteral(", "));
    if (pieces.size() != 6)
        return {};
    float f[6];
    for (int i = 0; i < 6; ++i)
        f[i] = float(doubleFromString(i == 0 ? pieces[0].mid(1) : pieces[i]));
    return {f[0], f[1], f[2], f[3], f[4], f[5]};
}

bool TQBoolFromString(const QString &text)
{
    // A leading integer decides first, whatever follows it: "12 px" gives 12 and so true. A zero
    // falls through to the word comparisons, matches none and ends as false, as does a text that
    // is neither a number nor a yes.
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == QLatin1Char('-') || trimmed[end] == QLatin1Char('+')))
        ++end;
    const qsizetype digits = end;
    // isDigit also accepts the digits of other scripts, hence the limit to ASCII, which is what
    // toLongLong reads.
    while (end < trimmed.size() && trimmed[end].isDigit() && trimmed[end].unicode() < 128)
        ++end;
    if (end > digits) {
        bool ok = false;
        const qlonglong n = trimmed.left(end).toLongLong(&ok);
        if (!ok || n != 0)
            return true;   // also an integer too long to read: it is not 0
    }
    if (text.compare(QStringLiteral("yes"), Qt::CaseInsensitive) == 0)
        return true;
    return text.compare(localized(QStringLiteral("Yes")), Qt::CaseInsensitive) == 0;
}

QString TQStringFromAttributeValue(int type, const QVariant &value, bool *hasText)
{
    // hasText tells "has no text form" from "the text is empty". It is false for a number without
    // a value and for the types not listed, true for a null string or colour, whose text is empty.
    // setValue and setStringValue leave a text alone when it is false.
    auto result = [&](const QString &s, bool has = true) {
        if (hasText)
            *hasText = has;
        return s;
    };
    const bool none = !value.isValid() || value.isNull();
    switch (type) {
    case TQNumberAttributeType:
        if (none || !TQIsNumberValue(value))
            return result({}, false);
        return result(stringFromDouble(value.toDouble()));
    case TQStringAttributeType:
        if (none)
            return result({});
        return result(value.toString());
    case TQPointAttributeType:
        // Points, rectangles, sizes and transforms have no text for "nothing": a missing value is
        // written as a default-constructed one, and so reads back as a value.
        return result(stringFromPoint(none ? Point() : value.value<Point>()));
    case TQRectAttributeType:
        return result(stringFromRect(none ? Rect() : value.value<Rect>()));
    case TQSizeAttributeType:
    case TQScaleAttributeType:
        return result(stringFromSize(none ? Size() : value.value<Size>()));
    case TQVectorAttributeType:
        if (none || value.metaType() != QMetaType::fromType<Vector>())
            return result({});
        return result(value.value<Vector>().stringRepresentation());
    case TQColorAttributeType:
        if (none || value.metaType() != QMetaType::fromType<Color>())
            return result({});
        return result(value.value<Color>().stringRepresentation());
    case TQAffineTransformAttributeType:
        return result(TQStringFromAffineTransform(none ? AffineTransform() : value.value<AffineTransform>()));
    case TQBooleanAttributeType:
        // The stored words are the untranslated ones, so that a file does not depend on the
        // language it was written in; localizedStringValue translates them for display.
        return result(!none && value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No"));
    default:
        return result({}, false);
    }
}

// The lenient reader, for stored and scripted texts: it has no way to refuse, so a boolean text it
// does not understand becomes false. Text typed by a user goes through
// TQAttributeValueFromTypedText, which refuses and says why.
QVariant TQAttributeValueFromString(int type, const QString &text)
{
    switch (type) {
    case TQNumberAttributeType:
        return doubleFromString(text);
    case TQStringAttributeType:
        return text;
    case TQPointAttributeType:
        return QVariant::fromValue(pointFromString(text));
    case TQRectAttributeType:
        return QVariant::fromValue(rectFromString(text));
    case TQSizeAttributeType:
    case TQScaleAttributeType:
        return QVariant::fromValue(sizeFromString(text));
    case TQVectorAttributeType:
        return QVariant::fromValue(Vector::fromString(text));
    case TQColorAttributeType:
        return QVariant::fromValue(Color::fromString(text));
    case TQAffineTransformAttributeType:
        return QVariant::fromValue(TQAffineTransformFromString(text));
    case TQBooleanAttributeType:
        return TQBoolFromString(text);
    default:
        return {};
    }
}

namespace {

// The numbers of a typed value: none when the text holds anything but numbers, blanks, commas,
// braces and brackets (or a number too large for a float).
std::optional<std::vector<double>> typedNumbers(const QString &text)
{
    // Numbers are picked out one by one and everything between them is gathered in rest, which may
    // hold only blanks and punctuation. "{10, 20}" gives 10 and 20 with the rest "{, }" and
    // passes; "10; 20" fails on the semicolon. An empty text gives an empty list, which the caller
    // refuses by its count.
    static const QRegularExpression number(QStringLiteral(R"([-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?)"));
    static const QString punctuation = QStringLiteral(",{}[]()");
    std::vector<double> numbers;
    QString rest;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = number.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        rest += text.mid(from, m.capturedStart() - from);
        const double v = m.captured().toDouble();
        // Some values are held as float, so 1e39, a fine double but beyond the float range, is
        // refused here instead of becoming infinite later.
        if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
            return std::nullopt;
        numbers.push_back(v);
        from = m.capturedEnd();
    }
    rest += text.mid(from);
    for (const QChar c : rest)
        if (!c.isSpace() && !punctuation.contains(c))
            return std::nullopt;
    return numbers;
}

// How many numbers a value of the type is typed with (at least, at most); {0, 0} for the types
// that are not numbers.
std::pair<size_t, size_t> typedNumberCount(int type)
{
    constexpr size_t kVectorMostComponents = 4;
    switch (type) {
    case TQNumberAttributeType: return {1, 1};
    case TQPointAttributeType:
    case TQSizeAttributeType:
    case TQScaleAttributeType: return {2, 2};
    case TQRectAttributeType: return {4, 4};
    case TQVectorAttributeType: return {1, kVectorMostComponents};
    case TQColorAttributeType: return {3, 4}; // alpha 1 when left out
    case TQAffineTransformAttributeType: return {6, 6};
    default: return {0, 0};
    }
}

} // namespace

bool TQAttributeTypeCanBeTyped(int type)
{
    return type == TQStringAttributeType || type == TQAttributedStringAttributeType || type == TQBooleanAttributeType || typedNumberCount(type).second > 0;
}

std::optional<QVariant> TQAttributeValueFromTypedText(int type, const QString &text, QString *why)
{
    const auto refuse = [why](const QString &reason) -> std::optional<QVariant> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    switch (type) {
    case TQStringAttributeType:
        return QVariant(text);
    case TQAttributedStringAttributeType:
        return QVariant::fromValue(TQAttributedString(text));
    case TQBooleanAttributeType: {
        const QString t = text.trimmed();
        bool isInteger = false;
        // An integer must fill the whole trimmed text here: "2" is true and "0" is false, while "2
        // px" is refused, unlike in TQBoolFromString. The words are accepted both untranslated and
        // in the user's language.
        const qlonglong n = t.toLongLong(&isInteger);
        if (isInteger)
            return QVariant(n != 0);
        for (const auto &[word, yes] : {std::pair{QStringLiteral("Yes"), true}, std::pair{QStringLiteral("No"), false}})
            if (t.compare(word, Qt::CaseInsensitive) == 0 || t.compare(localized(word), Qt::CaseInsensitive) == 0)
                return QVariant(yes);
        return refuse(localized(QStringLiteral("“%1” is neither Yes nor No.")).arg(text));
    }
    default:
        break;
    }
    // Strings, styled strings and booleans have returned by now, so what passes this check is
    // typed as numbers and has a count range that is not {0, 0}.
    if (!TQAttributeTypeCanBeTyped(type))
        return refuse(localized(QStringLiteral("A value of this kind cannot be typed.")));
    const auto [fewest, most] = typedNumberCount(type);
    const std::optional<std::vector<double>> numbers = typedNumbers(text);
    if (!numbers || numbers->size() < fewest || numbers->size() > most) {
        // The range picks the wording: two numbers for a colour give "is not 3 to 4 numbers",
        // three for a point give "is not 2 numbers".
        if (fewest == 1 && most == 1)
            return refuse(localized(QStringLiteral("“%1” is not a number.")).arg(text));
        if (fewest == most)
            return refuse(localized(QStringLiteral("“%1” is not %2 numbers.")).arg(text).arg(fewest));
        return refuse(localized(QStringLiteral("“%1” is not %2 to %3 numbers.")).arg(text).arg(fewest).arg(most));
    }
    const std::vector<double> &v = *numbers;
    switch (type) {
    case TQNumberAttributeType: return QVariant(v[0]);
    case TQPointAttributeType: return QVariant::fromValue(Point(v[0], v[1]));
    case TQSizeAttributeType:
    case TQScaleAttributeType: return QVariant::fromValue(Size(v[0], v[1]));
    case TQRectAttributeType: return QVariant::fromValue(Rect(v[0], v[1], v[2], v[3]));
    case TQColorAttributeType: return QVariant::fromValue(Color(float(v[0]), float(v[1]), float(v[2]), float(v.size() > 3 ? v[3] : 1.0)));
    case TQAffineTransformAttributeType: return QVariant::fromValue(AffineTransform(v[0], v[1], v[2], v[3], v[4], v[5]));
    default: { // a vector, in its own text form
        QStringList components;
        // Typed "1, 2.5" becomes "[1 2.5]", which Vector::fromString reads for any count from 1 to
        // 4. max_digits10 is the number of digits (9 for a usual float) at which a float survives
        // the way through text unchanged.
        for (double c : v)
            components << QString::number(c, 'g', std::numeric_limits<float>::max_digits10);
        return QVariant::fromValue(Vector::fromString(QLatin1Char('[') + components.join(QLatin1Char(' ')) + QLatin1Char(']')));
    }
    }
}

QByteArray TQArchivedAttributeValue(int type, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    QVariant plain = value;
    // A styled string is reduced to plain values first, because TQAttributeValueFromArchive
    // decodes with objects switched off.
    if (type == TQAttributedStringAttributeType) {
        if (value.metaType() != QMetaType::fromType<TQAttributedString>())
            return {};
        plain = value.value<TQAttributedString>().toPlainValue();
    }
    // A value of a type the encoder does not take makes it throw. That is logged and gives empty
    // data, so setting such a value still succeeds, but the keyframe then has no archive to
    // rebuild it from.
    try {
        ArchiveEncoder encoder(ArchiveKind::Classic);
        encoder.encodeValue(plain);
        return encoder.encodedData();
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("A keyframe value of type %1 cannot be archived: %2").arg(type).arg(QString::fromUtf8(e.what())));
        return {};
    }
}

QVariant TQAttributeValueFromArchive(int type, const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    ArchiveDecoder decoder(data);
    // Data that is damaged, of another archive kind or fails while decoding gives up with an
    // invalid value instead of an exception, so one bad keyframe does not stop the loading of the
    // others.
    if (!decoder.isValid() || decoder.kind() != ArchiveKind::Classic)
        return {};
    decoder.setAllowsObjects(false);   // values only: an archive never makes objects here
    QVariant value;
    try {
        value = decoder.decodeValue();
    } catch (const std::exception &) {
        return {};
    }
    return type == TQAttributedStringAttributeType ? TQAttributedString::fromPlainValue(value) : value;
}

// --- the keyframe -----------------------------------------------------------------------------

TQTimedValue::TQTimedValue() = default;

TQTimedValue::~TQTimedValue()
{
    // The call scheduled by initWithCoder captures this pointer and would run on a destroyed
    // keyframe.
    RunLoop::main().cancelPreviousPerformRequests(this);
}

bool TQTimedValue::automaticallyNotifiesObserversForKey(const QString &key) const
{
    // The setters of these keys send their own change notices, and only when something really
    // changes. Automatic ones would announce each change twice and would also fire for calls that
    // return early.
    if (key == kValue || key == kStringValue || key == kDataValue || key == kGraphicValue || key == kAttributeTime
        || key == kSmoothness || key == kInterpolates || key == kGlobalTime || key == kLocalizedStringValue)
        return false;
    return TQManagedObject::automaticallyNotifiesObserversForKey(key);
}

TQGraphicAttribute *TQTimedValue::graphicAttribute() const
{
    return qobject_cast<TQGraphicAttribute *>(objectForKey(kGraphicAttribute));
}

void TQTimedValue::setGraphicAttribute(TQGraphicAttribute *attribute)
{
    setValueForKey(toVariant(attribute), kGraphicAttribute);
}

int TQTimedValue::attributeType() const
{
    const TQGraphicAttribute *a = graphicAttribute();
    // Without an attribute the type is -1, which matches no case: setValue then keeps the live
    // value but writes no stored form, and setValueFromStringValue does nothing.
    return a ? a->type() : -1;
}

QVariant TQTimedValue::value() const
{
    // A referenced graphic wins over a live value. Its image is asked for anew on each read, after
    // the graphic has been prepared, and is not kept in the keyframe.
    if (TQGraphic *g = graphicValue()) {
        g->prepareForRendering();
        QVariant image;
        try {
            image = g->valueForKey(imageKey());
        } catch (const std::exception &) {
            // Graphics that make no images of that kind feed an empty image.
        }
        // Whoever reads an image input gets an image even when the graphic could not make one, so
        // a missing picture does not look like a missing value.
        if (!image.isValid() || image.isNull())
            return QVariant::fromValue(Image::empty());
        return image;
    }
    return primitiveValueForKey(kValue);
}

void TQTimedValue::setTransientValue(const QVariant &value)
{
    // Writes the live value alone: no stored form, no change notice, no cleared curves. Callers
    // either add those themselves, as setValue does, or are rebuilding from a stored form that
    // must stay as it is.
    setPrimitiveValueForKey(value, kValue);
}

void TQTimedValue::setValue(const QVariant &newValue)
{
    const int type = attributeType();
    const QVariant v = normalised(type, newValue);
    TQGraphicAttribute *attribute = graphicAttribute();
    if (type == TQImageAttributeType) {
        // A graphic is stored as the reference, and its image is derived from it on every
        // read. Any other image (a filter input's default picture) is kept as the transient
        // value only: it is not stored, and a reference, when there is one, still wins.
        if (TQGraphic *g = tqGraphicFromVariant(v)) {
            // setGraphicValue may refuse a reference that closes a cycle; the old one then stays.
            // Unlike the other types, this branch does not return early, so the scene is marked
            // below even when nothing changed.
            setGraphicValue(g);
        } else if (!TQSameAttributeValue(primitiveValueForKey(kValue), v)) {
            willChangeValueForKey(kValue);
            setTransientValue(v);
            if (attribute)
                attribute->clearBezierPaths();
            didChangeValueForKey(kValue);
        }
    } else {
        if (TQSameAttributeValue(primitiveValueForKey(kValue), v))
            return;
        willChangeValueForKey(kValue);
        setTransientValue(v);   // QVariants are values: the keyframe holds its own copy
        if (attribute)
            attribute->clearBezierPaths();
        didChangeValueForKey(kValue);
        // The live value must be set before its stored form. setStringValue reads a new text back
        // through setValue, which finds the same value and stops. Where the text rounds, the round
        // is made once more: a transform entry of 0.3333 is stored as 0.33, 0.33 becomes the live
        // value, and its text is the one already stored.
        switch (type) {
        case TQNumberAttributeType: {
            bool hasText = false;
            const QString text = TQStringFromAttributeValue(type, v, &hasText);
            if (hasText)
                setStringValue(text);
            break;
        }
        case TQStringAttributeType: case TQPointAttributeType: case TQRectAttributeType: case TQSizeAttributeType:
        case TQScaleAttributeType: case TQVectorAttributeType: case TQColorAttributeType:
        case TQAffineTransformAttributeType: case TQBooleanAttributeType:
            setStringValue(TQStringFromAttributeValue(type, v));
            break;
        case TQObjectAttributeType:
            setDataValue(TQArchivedAttributeValue(type, v));
            break;
        case TQAttributedStringAttributeType:
            // The text setter calls setValueFromStringValue, which leaves the live value alone
            // because its string is already this text. Were the live value not set yet, an
            // unstyled one would be made from the text and the runs lost. The archive then keeps
            // the runs.
            setStringValue(v.isValid() && !v.isNull() ? v.value<TQAttributedString>().string : QString());
            setDataValue(TQArchivedAttributeValue(type, v));
            break;
        case TQDataAttributeType:
            setDataValue(v.isNull() ? QByteArray() : v.toByteArray());
            break;
        default:
            break;
        }
    }
    // The graphic's scene is its track's: found once for the mark and the push. The graphic
    // pushes all its values again when it is next prepared; the push here keeps its current
    // value right at once, and is left out where this keyframe cannot change it (building a
    // long attribute would otherwise build its curves once per keyframe).
    TQGraphic *graphic = attribute ? attribute->graphic() : nullptr;
    // Reached by setters that call each other too, so one change may pass here more than once. A
    // keyframe whose attribute, graphic or scene is not connected yet skips this part.
    if (TQScene *scene = graphic ? graphic->scene() : nullptr) {
        scene->setIsPreparedForRenderingForGraphic(false, graphic);
        const double now = scene->time();
        if (attribute->isAffectedAtAttributeTimeByTimedValue(this, attribute->attributeTimeForSceneTime(now)))
            attribute->updateGraphicAtTime(now);
    }
}

QString TQTimedValue::stringValue() const
{
    const QVariant v = primitiveValueForKey(kStringValue);
    return v.isValid() ? v.toString() : QString();
}

void TQTimedValue::setStringValue(const QString &given)
{
    // A text that is not in the form its type writes (typed, pasted or scripted) is kept as
    // the value it reads as: a file never holds a keyframe text that its open refuses.
    const int type = attributeType();
    QString text = given;
    if (!text.isNull() && isTextStored(type) && !TQIsStoredTextOfType(type, text)) {
        bool hasText = false;
        // Reads the text and writes it again in the form of its type. A boolean text "1", if not
        // accepted as it stands, is read as true and kept as "Yes". Types without a text form keep
        // what was given.
        const QString canonical = TQStringFromAttributeValue(type, TQAttributeValueFromString(type, text), &hasText);
        if (hasText)
            text = canonical;
    }
    const QString current = stringValue();
    // Qt calls a null and an empty string equal, so isNull is compared as well; otherwise clearing
    // an empty text to "no text" would be lost.
    if (current.isNull() == text.isNull() && current == text)
        return;
    willChangeValueForKey(kStringValue);
    setPrimitiveValueForKey(text.isNull() ? QVariant() : QVariant(text), kStringValue);
    didChangeValueForKey(kStringValue);
    // Setting the text sets the value too. When the call came from setValue, this is the way back
    // that ends at its equality check.
    setValueFromStringValue(text);
}

QByteArray TQTimedValue::dataValue() const
{
    const QVariant v = primitiveValueForKey(kDataValue);
    return v.isValid() ? v.toByteArray() : QByteArray();
}

void TQTimedValue::setDataValue(const QByteArray &data)
{
    const QByteArray current = dataValue();
    if (current.isNull() == data.isNull() && current == data)
        return;
    willChangeValueForKey(kDataValue);
    setPrimitiveValueForKey(data.isNull() ? QVariant() : QVariant(data), kDataValue);
    didChangeValueForKey(kDataValue);
    // Only plain bytes are read back here. An archive set for an object or a styled string does
    // not change the live value; takeStoredValueFrom therefore sets that itself afterwards.
    if (attributeType() == TQDataAttributeType)
        setValue(data.isNull() ? QVariant() : QVariant(data));
}

TQGraphic *TQTimedValue::graphicValue() const
{
    return qobject_cast<TQGraphic *>(objectForKey(kGraphicValue));
}

void TQTimedValue::setGraphicValue(TQGraphic *graphic)
{
    if (graphicValue() == graphic)
        return;
    if (graphic) {
        const TQGraphicAttribute *a = graphicAttribute();
        // If the graphic already draws on the owner, taking it as an input would make each image
        // wait for the other. The refusal is only logged, so a caller that must know has to read
        // graphicValue again. Clearing the reference needs no such check.
        if (TQGraphic *owner = a ? a->graphic() : nullptr; owner && tqReferenceClosesCycle(owner, graphic)) {
            logWarning(QStringLiteral("%1 cannot take %2 as an input: %2 already takes its image from %1").arg(owner->name(), graphic->name()));
            return;
        }
    }
    willChangeValueForKey(kGraphicValue);
    setPrimitiveValueForKey(toVariant(graphic), kGraphicValue);
    didChangeValueForKey(kGraphicValue);
    // Coalesced by name and sender: several keyframes that take the same graphic before the queue
    // posts lead to one notification. The sender is the new graphic, null when the reference was
    // cleared.
    NotificationQueue::defaultQueue().enqueueNotification({kTQGraphicFiltersDidChangeNotification, graphic, {}},
                                                          kNotificationCoalescingOnName | kNotificationCoalescingOnSender,
                                                          RunLoopModes::common());
}

bool TQTimedValue::setValueFromTypedText(const QString &text, QString *why)
{
    const TQGraphicAttribute *attribute = graphicAttribute();
    if (!attribute) {
        if (why)
            *why = localized(QStringLiteral("The value belongs to no attribute."));
        return false;
    }
    std::optional<QVariant> typed = TQAttributeValueFromTypedText(attribute->type(), text, why);
    if (!typed)
        return false;
    if (attribute->type() == TQAttributedStringAttributeType) {
        // Typed characters take on the look of the text's first run.
        const QVariant old = value();
        const QVariantList runs = old.canConvert<TQAttributedString>() ? old.value<TQAttributedString>().runs : QVariantList();
        if (!runs.isEmpty()) {
            // One run is stretched over the whole new text: "Hello" typed over a text that starts
            // in bold becomes bold from location 0 with length 5, and further runs are dropped.
            // Lengths are in UTF-16 units, which is what size() counts.
            QVariantMap run = runs.front().toMap();
            run.insert(QStringLiteral("location"), 0);
            run.insert(QStringLiteral("length"), int(text.size()));
            typed = QVariant::fromValue(TQAttributedString(text, {run}));
        }
    }
    setValue(*typed);
    return true;
}

void TQTimedValue::setValueFromStringValue(const QString &text)
{
    const int type = attributeType();
    if (type < 0)
        return;
    // A null text means "no value" and clears it; an empty one is read like any other, as an empty
    // string for instance.
    if (text.isNull()) {
        setValue(QVariant());
        return;
    }
    switch (type) {
    case TQImageAttributeType: {
        // For an image the text is the name of a graphic, looked up in the same context. The first
        // match is taken. Without a context, a match or a successful fetch, the current reference
        // stays.
        ManagedObjectContext *context = managedObjectContext();
        if (!context)
            return;
        Error error;
        const std::vector<ManagedObject *> found = context->executeFetchRequest(
            FetchRequest(QStringLiteral("Graphic"), Predicate::withFormat(QStringLiteral("name LIKE %@"), text)), &error);
        if (error.isNull() && !found.empty())
            setGraphicValue(qobject_cast<TQGraphic *>(found.front()));
        return;
    }
    case TQAttributedStringAttributeType: {
        const QVariant current = primitiveValueForKey(kValue);
        // Keeps the runs when the text has not changed. A different text replaces the value by an
        // unstyled one, since the old runs belong to other character positions.
        if (current.metaType() == QMetaType::fromType<TQAttributedString>() && current.value<TQAttributedString>().string == text)
            return;
        setValue(QVariant::fromValue(TQAttributedString(text)));
        return;
    }
    default:
        if (isTextStored(type))
            setValue(TQAttributeValueFromString(type, text));
        return;
    }
}

QString TQTimedValue::localizedStringValue() const
{
    const QString s = stringValue();
    if (attributeType() == TQBooleanAttributeType && !s.isEmpty())
        return localized(s);
    return s;
}

void TQTimedValue::setLocalizedStringValue(const QString &text)
{
    // The value is read from the text as given, because TQBoolFromString knows the translated yes;
    // the text stored afterwards is then written from the value.
    setValueFromStringValue(text);
    // The stored text in its canonical form (a translated yes becomes "Yes").
    const int type = attributeType();
    if (isTextStored(type) && type != TQNumberAttributeType) {
        const QVariant v = primitiveValueForKey(kValue);
        // setValue has stored a text already if the value changed, and this call then finds it
        // equal. It matters when the value stayed the same and setValue returned early.
        if (v.isValid())
            setStringValue(TQStringFromAttributeValue(type, v));
    }
}

// Goes through setTransientValue, not setValue: the stored form is the source here and must not be
// rewritten, nor the scene marked as changed, just because a keyframe was loaded. Image keyframes
// need nothing, as value() derives their picture from the reference.
void TQTimedValue::rebuildValueFromStoredForm()
{
    const int type = attributeType();
    if (isTextStored(type)) {
        const QString s = stringValue();
        setTransientValue(s.isNull() ? QVariant() : TQAttributeValueFromString(type, s));
    } else if (type == TQObjectAttributeType || type == TQAttributedStringAttributeType) {
        const QByteArray data = dataValue();
        // No archive leaves the live value as it is and is not worth a warning; only data that is
        // present but cannot be read is logged.
        if (data.isEmpty())
            return;
        const QVariant v = TQAttributeValueFromArchive(type, data);
        if (!v.isValid())
            logWarning(QStringLiteral("A keyframe's stored value cannot be read; it stays empty"));
        setTransientValue(v);
    } else if (type == TQDataAttributeType) {
        const QByteArray data = dataValue();
        setTransientValue(data.isNull() ? QVariant() : QVariant(data));
    }
}

void TQTimedValue::takeStoredValueFrom(const TQTimedValue *other)
{
    if (!other)
        return;
    const int type = attributeType();
    if (isTextStored(type)) {
        setStringValue(other->stringValue());
        // The setter reads the value back unless the text was equal already.
        const QString s = stringValue();
        // If the texts were equal, setStringValue returned before reading the value, and the live
        // value might still differ or be missing. If it already matches, setValue returns at once.
        if (!s.isNull())
            setValue(TQAttributeValueFromString(type, s));
    } else if (type == TQObjectAttributeType || type == TQAttributedStringAttributeType) {
        // The value read from the other's archive writes this keyframe's stored forms, the text
        // of a styled string too. (The text set first would make an unstyled value, whose
        // archive then replaces the styled one.) Only a text without archive gives the text.
        const QByteArray data = other->dataValue();
        if (data.isEmpty() && type == TQAttributedStringAttributeType && !other->stringValue().isNull()) {
            setStringValue(other->stringValue());
            return;
        }
        setDataValue(data);
        // For a styled string this writes the text from the decoded value and archives it again,
        // so text, archive and live value agree at the end.
        setValue(TQAttributeValueFromArchive(type, data));
    } else if (type == TQDataAttributeType) {
        setDataValue(other->dataValue());
    } else if (type == TQImageAttributeType) {
        // The reference is shared, not the graphic copied, and it can still be refused if it would
        // close a cycle with this keyframe's own owner. An image held only as a live value is not
        // taken over.
        setGraphicValue(other->graphicValue());
    }
}

QString TQTimedValue::imageKey() const
{
    const TQGraphicAttribute *attribute = graphicAttribute();
    const TQGraphic *owner = attribute ? attribute->graphic() : nullptr;
    // Without an owner the filtered image in track coordinates is used,
    // "filteredAndTransformedToTrackOutputCIImage". Mode 0 is the untransformed output and 2 the
    // one in global coordinates; any other mode means the track.
    const bool filtered = owner ? owner->usesFilteredImagesForAttribute(attribute) : true;
    const int mode = owner ? owner->imageTransformationModeForAttribute(attribute) : 1;
    if (mode == 0)
        return filtered ? QStringLiteral("filteredOutputCIImage") : QStringLiteral("outputCIImage");
    if (mode == 2)
        return filtered ? QStringLiteral("filteredAndTransformedToGlobalOutputCIImage") : QStringLiteral("transformedToGlobalOutputCIImage");
    return filtered ? QStringLiteral("filteredAndTransformedToTrackOutputCIImage") : QStringLiteral("transformedToTrackOutputCIImage");
}

double TQTimedValue::attributeTime() const
{
    return primitiveValueForKey(kAttributeTime).toDouble();
}

void TQTimedValue::setAttributeTime(double seconds)
{
    // NaN and infinity are refused: NaN compares neither above nor below any time, so
    // compareAttributeTime would call it equal to every keyframe and sorting would break. Moves
    // below a ten-millionth of a second count as none.
    if (!std::isfinite(seconds) || std::fabs(seconds - attributeTime()) < double(1e-7f))
        return;
    willChangeValueForKey(kAttributeTime);
    setPrimitiveValueForKey(seconds, kAttributeTime);
    didChangeValueForKey(kAttributeTime);
    // Told here as well because ownValueDidChange stays silent until the keyframe has been
    // awakened. The attribute keeps its keyframes sorted by time and has to hear of every move.
    if (TQGraphicAttribute *a = graphicAttribute())
        a->timedValuesDidChange();
    NotificationCenter::defaultCenter().postNotificationName(kTQTimedValueChangedNotification, this);
}

TQGraphic *TQTimedValue::graphicForGlobalTime() const
{
    const TQGraphicAttribute *attribute = graphicAttribute();
    TQGraphic *g = attribute ? attribute->graphic() : nullptr;
    if (!g)
        return nullptr;
    // Lying on a track means being held by one (a track lies on itself), not being reached
    // through the effects that use a graphic.
    auto liesOnTrack = [](const TQGraphic *graphic) { return qobject_cast<const TQGraphicsTrack *>(graphic) || graphic->storedTrack(); };
    // First choice: climb to the last filter of the chain the graphic is in, or stay at the
    // graphic if there is none, and go from there to the chain's root. That root is the anchor
    // when it lies on a track.
    TQGraphic *leaf = g->leafFilter();
    TQGraphic *root = (leaf ? leaf : g)->filterRootGraphic();
    if (root && liesOnTrack(root))
        return root;
    // A side input: the graphic that takes it as an input, when that graphic lies on a track
    // itself or heads (or sits in) a chain whose head does.
    for (TQTimedValue *user : g->timedValuesThatHaveMeAsGraphicValue()) {
        // Keyframes without an owner, and those of the graphic itself, cannot anchor it and are
        // passed over. The first user that qualifies wins; with none the result is null and global
        // times fall back to attribute times.
        const TQGraphicAttribute *a = user->graphicAttribute();
        TQGraphic *owner = a ? a->graphic() : nullptr;
        if (!owner || owner == g)
            continue;
        const TQGraphic *ownerRoot = owner->filterRootGraphic();
        if (liesOnTrack(owner) || (ownerRoot && ownerRoot != g && liesOnTrack(ownerRoot)))
            return owner;
    }
    return nullptr;
}

double TQTimedValue::globalTime() const
{
    // Attribute times count from the anchor's start: with a start of 10, a keyframe at attribute
    // time 2.5 has the global time 12.5. setGlobalTime is the inverse and turns 12.5 back into
    // 2.5.
    if (const TQGraphic *anchor = graphicForGlobalTime())
        return attributeTime() + anchor->startTime();
    logWarning(QStringLiteral("-[TQTimedValue globalTime] called with no graphic"));
    return attributeTime();
}

void TQTimedValue::setGlobalTime(double seconds)
{
    if (const TQGraphic *anchor = graphicForGlobalTime()) {
        // The difference goes through setAttributeTime, with its finite check, its tolerance and
        // its notices, so nothing of that is repeated here.
        setAttributeTime(seconds - anchor->startTime());
        return;
    }
    logWarning(QStringLiteral("-[TQTimedValue setGlobalTime:] called with no graphic"));
    setAttributeTime(seconds);
}

int TQTimedValue::compareAttributeTime(const TQTimedValue *other) const
{
    TQ_ASSERT(other != nullptr);
    const double a = attributeTime(), b = other->attributeTime();
    // An exact comparison without tolerance: 1, -1 or 0 as this keyframe lies after, before or at
    // the other's time.
    return a > b ? 1 : a < b ? -1 : 0;
}

int TQTimedValue::compareGlobalTime(const TQTimedValue *other) const
{
    TQ_ASSERT(other != nullptr);
    // Each side finds its own anchor, so keyframes of different graphics can be compared. That
    // search runs on every call, which makes this dearer than compareAttributeTime when sorting.
    const double a = globalTime(), b = other->globalTime();
    return a > b ? 1 : a < b ? -1 : 0;
}

float TQTimedValue::smoothness() const
{
    const QVariant v = primitiveValueForKey(kSmoothness);
    // A smoothness that was never set reads as 0.5, so setting 0.5 on a new keyframe changes and
    // stores nothing.
    return v.isValid() ? v.toFloat() : 0.5f;
}

void TQTimedValue::setSmoothness(float smoothness)
{
    if (!std::isfinite(smoothness) || !(std::fabs(smoothness - this->smoothness()) > 1e-7f))
        return;
    willChangeValueForKey(kSmoothness);
    // Stored as a double and read back as a float, which returns exactly the number given.
    setPrimitiveValueForKey(double(smoothness), kSmoothness);
    didChangeValueForKey(kSmoothness);
    if (TQGraphicAttribute *a = graphicAttribute())
        a->clearBezierPaths();
    NotificationCenter::defaultCenter().postNotificationName(kTQTimedValueChangedNotification, this);
}

bool TQTimedValue::interpolates() const
{
    const QVariant v = primitiveValueForKey(kInterpolates);
    if (v.isValid())
        return v.toBool();
    // An unset flag follows the attribute, and is false without one. It can therefore change its
    // answer when the keyframe joins another attribute; once set, it no longer does.
    const TQGraphicAttribute *a = graphicAttribute();
    return a && a->canInterpolate();
}

void TQTimedValue::setInterpolates(bool interpolates)
{
    // While decoding there is no attribute, so interpolates() answers false and an archived false
    // would look like no change. Left unset, it would later read as true on an attribute that can
    // interpolate; hence the check is skipped and the flag written.
    if (gDecoding == 0 && interpolates == this->interpolates())
        return;
    willChangeValueForKey(kInterpolates);
    setPrimitiveValueForKey(interpolates, kInterpolates);
    didChangeValueForKey(kInterpolates);
    if (TQGraphicAttribute *a = graphicAttribute()) {
        if (TQGraphic *g = a->graphic())
            g->postAttributedValueChangedForKey(a->key());
        a->clearBezierPaths();
    }
}

bool TQTimedValue::isCurrentValue() const
{
    const TQGraphicAttribute *a = graphicAttribute();
    return a && a->currentTimedValue() == this;
}

void TQTimedValue::ownValueWillChange(const QString &key)
{
    // Runs before the relation changes, so graphicAttribute() still gives the attribute being
    // left. ownValueDidChange runs after it and gives the one joined; between them both sides are
    // told.
    TQManagedObject::ownValueWillChange(key);
    // Leaving an attribute by any route tells the one left, which then drops its sorted
    // keyframes unless it made the move.
    if (myReactsToOwnChanges && key == kGraphicAttribute)
        if (TQGraphicAttribute *a = graphicAttribute())
            a->timedValueWillMove(this);
}

void TQTimedValue::ownValueDidChange(const QString &key)
{
    TQManagedObject::ownValueDidChange(key);
    // Off until the keyframe is awake, and again once it is a fault, so that values filled in by
    // loading do not make the attribute drop its caches.
    if (!myReactsToOwnChanges)
        return;
    TQGraphicAttribute *a = graphicAttribute();
    if (!a)
        return;
    if (key == kGraphicAttribute) {
        a->timedValueWillMove(this); // the attribute joined
        return;
    }
    // Every change of what the curves are made of, by whatever route (undo and redo included),
    // drops the attribute's caches and has the graphic push its values again.
    if (key == kAttributeTime) {
        a->timedValuesDidChange();
    } else if (key == kSmoothness || key == kInterpolates) {
        a->clearBezierPaths();
    } else if (key == kValue || key == kGraphicValue) {
        a->clearBezierPaths();
        if (TQGraphic *g = a->graphic())
            if (TQScene *scene = g->scene())
                scene->setIsPreparedForRenderingForGraphic(false, g);
    }
}

void TQTimedValue::awakeFromInsert()
{
    TQManagedObject::awakeFromInsert();
    // A new keyframe has no stored form to rebuild from, so it only starts to report its changes.
    myReactsToOwnChanges = true;
}

void TQTimedValue::awakeFromFetch()
{
    TQManagedObject::awakeFromFetch();
    // The live value is not stored and must be made here. The flag is raised only afterwards, so
    // this rebuild does not count as a change to the attribute or mark the scene.
    rebuildValueFromStoredForm();
    myReactsToOwnChanges = true;
}

void TQTimedValue::willTurnIntoFault()
{
    TQManagedObject::willTurnIntoFault();
    RunLoop::main().cancelPreviousPerformRequests(this, QStringLiteral("awakeFromArchiving"), {});
}

void TQTimedValue::didTurnIntoFault()
{
    // Cancelled again after willTurnIntoFault, in case a call was scheduled in between; it would
    // otherwise run on a keyframe whose values are gone. awakeFromFetch turns the reports on
    // again.
    RunLoop::main().cancelPreviousPerformRequests(this, QStringLiteral("awakeFromArchiving"), {});
    myReactsToOwnChanges = false;
    TQManagedObject::didTurnIntoFault();
}

void TQTimedValue::encodeWithCoder(ArchiveEncoder &coder) const
{
    TQManagedObject::encodeWithCoder(coder);
    // The reference is built on an empty shared_ptr: it points at the graphic without owning it,
    // so letting go of it does not delete the graphic. Nothing is written without a graphic, which
    // is why the decoder asks for the key first.
    if (TQGraphic *g = graphicValue())
        coder.encodeObject(CodingRef(std::shared_ptr<Coding>(), static_cast<Coding *>(g)), kGraphicValue);
}

void TQTimedValue::initWithCoder(ArchiveDecoder &coder)
{
    // A counter and not a flag, so that an inner decode on the same thread does not end the outer
    // one's state. It must also go down when decoding throws, or setInterpolates would go on
    // skipping its equality check.
    ++gDecoding;
    try {
        TQManagedObject::initWithCoder(coder);
    } catch (...) {
        --gDecoding;
        throw;
    }
    --gDecoding;
    if (coder.containsValueForKey(kGraphicValue)) {
        const CodingRef ref = coder.decodeObject(kGraphicValue);
        // A reference of the wrong kind fails the decoding as damaged data, instead of being
        // dropped without notice by the cast below.
        if (ref && !dynamic_cast<TQGraphic *>(ref.get()))
            ArchiveDecoder::fail(QStringLiteral("a keyframe refers to something that is not a graphic"));
        setGraphicValue(dynamic_cast<TQGraphic *>(ref.get()));
    }
    // The stored form can be read only when the type is known, and the attribute is not connected
    // yet. With a delay of 0 the rebuild runs from the main run loop, after the decoding under way
    // there has returned.
    RunLoop::main().performAfterDelay(this, QStringLiteral("awakeFromArchiving"), {}, 0, [this] { awakeFromArchiving(); },
                                      RunLoopModes::common());
}

void TQTimedValue::awakeFromArchiving()
{
    ManagedObjectContext *context = managedObjectContext();
    // The keyframe may have left its context, or never joined one, by the time the delayed call
    // runs; there is then nothing to rebuild for.
    if (!context)
        return;
    // Part of the paste, which is one undo step of its own.
    ManagedObjectContext::UndoDisabler noUndo(context);
    rebuildValueFromStoredForm();
}

} // namespace tq
