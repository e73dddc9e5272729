/*
 * Converts styled text between its stored form, a string with a list of attribute runs, and Qt's
 * text documents. Both directions pass through tqNormalizedAttributedString, which checks each
 * run, lays it over Segments and reads back sorted runs that do not overlap; the document builder
 * relies on that order. Attributes that fail their check are left out and counted, and reading a
 * stored text logs the count. Locations and lengths in runs are UTF-16 units, while the character
 * functions at the end count what a reader sees as one character and translate between the two.
 */
#include "Classes/model/TQTextAttributes.h"

#include "Platform/Base/Log.h"

#include <QColor>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QUrl>
#include <cmath>
#include <map>
#include <optional>

namespace tq {

namespace {

const QString kLocation = QStringLiteral("location");
const QString kLength = QStringLiteral("length");
const QString kFontFamily = QStringLiteral("fontFamily");
const QString kFontSize = QStringLiteral("fontSize");
const QString kBold = QStringLiteral("bold");
const QString kItalic = QStringLiteral("italic");
const QString kUnderline = QStringLiteral("underline");
const QString kStrikethrough = QStringLiteral("strikethrough");
const QString kForegroundColor = QStringLiteral("foregroundColor");
const QString kBackgroundColor = QStringLiteral("backgroundColor");
const QString kAlignment = QStringLiteral("alignment");
const QString kLineSpacing = QStringLiteral("lineSpacing");
const QString kSpaceBefore = QStringLiteral("spaceBefore");
const QString kSpaceAfter = QStringLiteral("spaceAfter");
const QString kFirstLineIndent = QStringLiteral("firstLineIndent");
const QString kLeftIndent = QStringLiteral("leftIndent");
const QString kRightIndent = QStringLiteral("rightIndent");

const QStringList kAlignments{QStringLiteral("left"), QStringLiteral("center"), QStringLiteral("right"), QStringLiteral("justified")};
// Colours are kept at the precision of 8-bit samples, so that a trip through a document
// gives back the same text.
constexpr double kColorSteps = 255;
// Weights from this one on draw bold.
constexpr int kBoldWeight = QFont::DemiBold;

bool isNumber(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

std::optional<double> numberWithin(const QVariant &v, double low, double high)
{
    if (!isNumber(v))
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < low || d > high)
        return std::nullopt;
    return d;
}

std::optional<bool> boolean(const QVariant &v)
{
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool();
    if (isNumber(v) && (v.toDouble() == 0 || v.toDouble() == 1))
        return v.toDouble() == 1;
    return std::nullopt;
}

// Rounds to 255 steps and writes six digits, so a second pass gives the same text. 0.5 becomes 128
// / 255, written 0.501961; reading that back gives about 128.00006 steps, which rounds to 128
// again.
QString colorText(double r, double g, double b, double a)
{
    QStringList parts;
    for (const double c : {r, g, b, a})
        parts << QString::number(std::round(std::clamp(c, 0.0, 1.0) * kColorSteps) / kColorSteps, 'g', 6);
    return parts.join(QLatin1Char(' '));
}

// Takes three or four numbers from 0 to 1; with three the alpha stays 1. A number out of range
// refuses the whole colour and is not clamped.
std::optional<QString> color(const QVariant &v)
{
    if (v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    const QStringList parts = v.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 3 && parts.size() != 4)
        return std::nullopt;
    double c[4] = {0, 0, 0, 1};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        c[i] = parts[i].toDouble(&ok);
        if (!ok || !std::isfinite(c[i]) || c[i] < 0 || c[i] > 1)
            return std::nullopt;
    }
    return colorText(c[0], c[1], c[2], c[3]);
}

QColor qColor(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    return QColor::fromRgbF(parts.value(0).toFloat(), parts.value(1).toFloat(), parts.value(2).toFloat(), parts.value(3, QStringLiteral("1")).toFloat());
}

// The attribute in canonical form, or nothing for an unknown key or a bad value. False bools
// are dropped: a run without the attribute draws the same.
std::optional<QVariant> canonicalAttribute(const QString &key, const QVariant &v)
{
    if (key == kFontFamily) {
        if (v.metaType().id() != QMetaType::QString)
            return std::nullopt;
        const QString family = v.toString().trimmed();
        if (family.isEmpty() || family.size() > kTQMaximumFontFamilyLength)
            return std::nullopt;
        return QVariant(family);
    }
    if (key == kFontSize) {
        if (auto size = numberWithin(v, 1, kTQMaximumFontSize))
            return QVariant(*size);
        return std::nullopt;
    }
    if (key == kBold || key == kItalic || key == kUnderline || key == kStrikethrough) {
        const std::optional<bool> b = boolean(v);
        if (!b || !*b)
            return std::nullopt;
        return QVariant(true);
    }
    if (key == kForegroundColor || key == kBackgroundColor) {
        if (auto c = color(v))
            return QVariant(*c);
        return std::nullopt;
    }
    if (key == kAlignment) {
        if (v.metaType().id() == QMetaType::QString && kAlignments.contains(v.toString()))
            return v;
        return std::nullopt;
    }
    if (key == kLineSpacing || key == kSpaceBefore || key == kSpaceAfter || key == kLeftIndent || key == kRightIndent) {
        if (auto d = numberWithin(v, 0, kTQMaximumTextSpacing))
            return QVariant(*d);
        return std::nullopt;
    }
    if (key == kFirstLineIndent) { // a hanging first line goes left of the others
        if (auto d = numberWithin(v, -kTQMaximumTextSpacing, kTQMaximumTextSpacing))
            return QVariant(*d);
        return std::nullopt;
    }
    return std::nullopt;
}

// A flag set to false: dropped as the normal form, not as an error.
bool isFalseFlag(const QString &key, const QVariant &v)
{
    // boolean gives an optional, and an empty one does not equal false, so only a readable false
    // counts; a bad value stays an error.
    return (key == kBold || key == kItalic || key == kUnderline || key == kStrikethrough) && boolean(v) == false;
}

std::optional<qint64> index(const QVariant &v)
{
    if (!isNumber(v))
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d))
        return std::nullopt;
    // Keeps location and length within 1e15, so that their sum fits a qint64 and the conversion
    // from double is defined. 3.0 passes as 3, while 3.5 was refused above.
    return qint64(std::clamp(d, -1e15, 1e15));
}

// Piecewise-constant attributes over [0, n): each key of the map starts a segment that lasts
// to the next key.
class Segments {
public:
    // Starting with an empty segment at 0 means that each position above 0 has a segment before
    // it, which split relies on.
    explicit Segments(qsizetype n) : myEnd(n) { mySegments.emplace(0, QVariantMap()); }
    // Cuts at both ends first, so that the loop touches whole segments and what follows `to` keeps
    // its old attributes. Over ten units, bold on [0, 6) and then italic on [4, 10) give bold on
    // [0, 4), both on [4, 6) and italic on [6, 10). For the same key the later call wins. `from`
    // has to lie below the end, or find has no segment to start at.
    void apply(qsizetype from, qsizetype to, const QVariantMap &attributes)
    {
        split(from);
        split(to);
        for (auto it = mySegments.find(from); it != mySegments.end() && it->first < to; ++it)
            for (auto a = attributes.begin(); a != attributes.end(); ++a)
                it->second.insert(a.key(), a.value());
    }
    // Joins neighbouring segments with equal attributes and leaves out those with none, so the
    // cuts made by apply do not show in the result. pending is the run still being extended; flush
    // writes it once a different segment begins or the list ends.
    QVariantList runs() const
    {
        QVariantList result;
        QVariantMap pending;
        qsizetype pendingFrom = 0, pendingTo = 0;
        auto flush = [&] {
            if (!pending.isEmpty() && pendingTo > pendingFrom) {
                QVariantMap run = pending;
                run.insert(kLocation, qint64(pendingFrom));
                run.insert(kLength, qint64(pendingTo - pendingFrom));
                result.append(run);
            }
        };
        for (auto it = mySegments.begin(); it != mySegments.end(); ++it) {
            const auto next = std::next(it);
            const qsizetype to = next == mySegments.end() ? myEnd : next->first;
            if (to <= it->first)
                continue;
            if (it->second == pending && it->first == pendingTo) {
                pendingTo = to;
                continue;
            }
            flush();
            pending = it->second;
            pendingFrom = it->first;
            pendingTo = to;
        }
        flush();
        return result;
    }

private:
    // A cut at the end needs no segment, and one that exists is kept. A new segment copies the
    // attributes of the one it cuts, so a split alone changes nothing in how the text looks.
    void split(qsizetype at)
    {
        if (at >= myEnd || mySegments.count(at))
            return;
        auto before = std::prev(mySegments.upper_bound(at));
        mySegments.emplace(at, before->second);
    }
    qsizetype myEnd;
    std::map<qsizetype, QVariantMap> mySegments;
};

QTextCharFormat charFormat(const QVariantMap &run)
{
    QTextCharFormat f;
    if (run.contains(kFontFamily))
        f.setFontFamilies({run.value(kFontFamily).toString()});
    if (run.contains(kFontSize))
        f.setFontPointSize(run.value(kFontSize).toDouble());
    if (run.contains(kBold))
        f.setFontWeight(QFont::Bold);
    if (run.contains(kItalic))
        f.setFontItalic(true);
    if (run.contains(kUnderline))
        f.setFontUnderline(true);
    if (run.contains(kStrikethrough))
        f.setFontStrikeOut(true);
    if (run.contains(kForegroundColor))
        f.setForeground(qColor(run.value(kForegroundColor).toString()));
    if (run.contains(kBackgroundColor))
        f.setBackground(qColor(run.value(kBackgroundColor).toString()));
    return f;
}

bool hasParagraphAttributes(const QVariantMap &run)
{
    for (const QString &key : {kAlignment, kLineSpacing, kSpaceBefore, kSpaceAfter, kFirstLineIndent, kLeftIndent, kRightIndent})
        if (run.contains(key))
            return true;
    return false;
}

QTextBlockFormat blockFormat(const QVariantMap &run)
{
    QTextBlockFormat f;
    if (run.contains(kAlignment)) {
        const QString a = run.value(kAlignment).toString();
        f.setAlignment(a == QLatin1String("center") ? Qt::AlignHCenter
                       : a == QLatin1String("right") ? Qt::AlignRight
                       : a == QLatin1String("justified") ? Qt::AlignJustify : Qt::AlignLeft);
    }
    // LineDistanceHeight adds the value to a line's own height, so this is extra space and not the
    // full height; addBlockAttributes reads back only this type.
    if (run.contains(kLineSpacing))
        f.setLineHeight(run.value(kLineSpacing).toDouble(), QTextBlockFormat::LineDistanceHeight);
    if (run.contains(kSpaceBefore))
        f.setTopMargin(run.value(kSpaceBefore).toDouble());
    if (run.contains(kSpaceAfter))
        f.setBottomMargin(run.value(kSpaceAfter).toDouble());
    if (run.contains(kFirstLineIndent))
        f.setTextIndent(run.value(kFirstLineIndent).toDouble());
    if (run.contains(kLeftIndent))
        f.setLeftMargin(run.value(kLeftIndent).toDouble());
    if (run.contains(kRightIndent))
        f.setRightMargin(run.value(kRightIndent).toDouble());
    return f;
}

// Copies only properties the format really has, so the values Qt falls back to do not turn into
// attributes. False flags may be written here; the normalization that follows drops them.
void addCharAttributes(QVariantMap &run, const QTextCharFormat &f)
{
    if (f.hasProperty(QTextFormat::FontFamilies)) {
        const QStringList families = f.fontFamilies().toStringList();
        if (!families.isEmpty())
            run.insert(kFontFamily, families.first());
    }
    if (f.hasProperty(QTextFormat::FontPointSize))
        run.insert(kFontSize, f.fontPointSize());
    // A weight of 600 is read as bold and one of 500 is not. charFormat writes bold as 700, so the
    // weight itself is not kept.
    if (f.hasProperty(QTextFormat::FontWeight))
        run.insert(kBold, f.fontWeight() >= kBoldWeight);
    if (f.hasProperty(QTextFormat::FontItalic))
        run.insert(kItalic, f.fontItalic());
    if (f.hasProperty(QTextFormat::FontUnderline) || f.hasProperty(QTextFormat::TextUnderlineStyle))
        run.insert(kUnderline, f.fontUnderline());
    if (f.hasProperty(QTextFormat::FontStrikeOut))
        run.insert(kStrikethrough, f.fontStrikeOut());
    const auto colorOf = [](const QBrush &b) {
        const QColor c = b.color();
        return colorText(c.redF(), c.greenF(), c.blueF(), c.alphaF());
    };
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        run.insert(kForegroundColor, colorOf(f.foreground()));
    if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
        run.insert(kBackgroundColor, colorOf(f.background()));
}

void addBlockAttributes(QVariantMap &run, const QTextBlockFormat &f)
{
    if (f.hasProperty(QTextFormat::BlockAlignment)) {
        const Qt::Alignment a = f.alignment() & Qt::AlignHorizontal_Mask;
        if (a & Qt::AlignHCenter)
            run.insert(kAlignment, QStringLiteral("center"));
        else if (a & Qt::AlignRight)
            run.insert(kAlignment, QStringLiteral("right"));
        else if (a & Qt::AlignJustify)
            run.insert(kAlignment, QStringLiteral("justified"));
        else
            run.insert(kAlignment, QStringLiteral("left"));
    }
    if (f.hasProperty(QTextFormat::LineHeight) && f.lineHeightType() == QTextBlockFormat::LineDistanceHeight)
        run.insert(kLineSpacing, f.lineHeight());
    const auto number = [&](QTextFormat::Property p, const QString &key) {
        if (f.hasProperty(p) && f.doubleProperty(p) != 0)
            run.insert(key, f.doubleProperty(p));
    };
    number(QTextFormat::BlockTopMargin, kSpaceBefore);
    number(QTextFormat::BlockBottomMargin, kSpaceAfter);
    number(QTextFormat::TextIndent, kFirstLineIndent);
    number(QTextFormat::BlockLeftMargin, kLeftIndent);
    number(QTextFormat::BlockRightMargin, kRightIndent);
}

} // namespace

// Each run is clipped to the text, its attributes are made canonical, and it is laid over the ones
// before it. `dropped`, if given, receives the number of losses: one for a run that is not a map
// or has a bad location or length, one for a part beyond the end, and one for each bad or unknown
// attribute. Normalizing the result again changes nothing, which lets setAttributedString compare
// texts.
TQAttributedString tqNormalizedAttributedString(const TQAttributedString &text, int *dropped)
{
    int lost = 0;
    const qsizetype n = text.string.size();
    Segments segments(n);
    for (const QVariant &item : text.runs) {
        if (item.metaType().id() != QMetaType::QVariantMap) {
            ++lost;
            continue;
        }
        const QVariantMap run = item.toMap();
        const std::optional<qint64> location = index(run.value(kLocation)), length = index(run.value(kLength));
        if (!location || !length || *location < 0 || *length < 0 || *location > n) {
            ++lost;
            continue;
        }
        const qsizetype from = *location, to = qsizetype(std::min<qint64>(n, *location + *length));
        if (*location + *length > n)
            ++lost; // the part beyond the end goes
        QVariantMap attributes;
        for (auto it = run.begin(); it != run.end(); ++it) {
            if (it.key() == kLocation || it.key() == kLength)
                continue;
            if (const std::optional<QVariant> value = canonicalAttribute(it.key(), it.value()))
                attributes.insert(it.key(), *value);
            else if (!isFalseFlag(it.key(), it.value()))
                ++lost;
        }
        // apply needs a start inside the text; `to > from` guarantees it, as `to` is at most n. A
        // run of length 0 ends here without counting as a loss.
        if (to > from && !attributes.isEmpty())
            segments.apply(from, to, attributes);
    }
    if (dropped)
        *dropped = lost;
    return TQAttributedString(text.string, segments.runs());
}

std::unique_ptr<QTextDocument> tqTextDocumentFromAttributedString(const TQAttributedString &text)
{
    auto document = std::make_unique<TQTextDocumentWithoutResources>();
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    QTextCursor cursor(document.get());
    const TQAttributedString normal = tqNormalizedAttributedString(text);
    qsizetype at = 0;
    // Inserts the text from `at` up to `to` and moves on, which works only because the runs are
    // sorted and do not overlap. For "Hello world" with bold on 6 to 11 the calls insert "Hello "
    // plain, "world" bold and then nothing. The format is passed for the gaps too, as an empty
    // one, or the cursor would carry on the one before.
    const auto insert = [&](qsizetype to, const QTextCharFormat &format) {
        if (to > at)
            cursor.insertText(normal.string.mid(at, to - at), format);
        at = to;
    };
    for (const QVariant &item : normal.runs) {
        const QVariantMap run = item.toMap();
        const qsizetype location = run.value(kLocation).toLongLong();
        insert(location, QTextCharFormat());
        insert(location + run.value(kLength).toLongLong(), charFormat(run));
    }
    insert(normal.string.size(), QTextCharFormat());
    // Paragraph attributes hold for every paragraph a run touches.
    for (const QVariant &item : normal.runs) {
        const QVariantMap run = item.toMap();
        if (!hasParagraphAttributes(run))
            continue;
        const qsizetype location = run.value(kLocation).toLongLong(), end = location + run.value(kLength).toLongLong();
        const QTextBlockFormat format = blockFormat(run);
        // A newline takes one position in the document too, so a location in the string finds its
        // block. Testing the block's start includes a paragraph the run enters only in part.
        // Merging sets just the properties of this run, so several runs in one paragraph add up
        // and the last one wins where they clash.
        for (QTextBlock b = document->findBlock(int(location)); b.isValid() && b.position() < end; b = b.next())
            QTextCursor(b).mergeBlockFormat(format);
    }
    return document;
}

// Walks blocks and fragments in order and gives each piece a run with its paragraph's and its own
// attributes. Between blocks it adds a newline, since the string has no other mark for a
// paragraph's end. Equal neighbours among these many small runs are joined by the normalization.
TQAttributedString tqAttributedStringFromTextDocument(const QTextDocument &document)
{
    TQAttributedString text;
    QVariantList runs;
    // Has to read the string's size before appending, as that size is the piece's location. An
    // empty piece gives a run of length 0, which the normalization skips.
    const auto add = [&](const QString &part, QVariantMap run) {
        run.insert(kLocation, qint64(text.string.size()));
        run.insert(kLength, qint64(part.size()));
        runs.append(run);
        text.string += part;
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QVariantMap paragraph;
        addBlockAttributes(paragraph, block.blockFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QVariantMap run = paragraph;
            addCharAttributes(run, fragment.charFormat());
            // Objects (images, from HTML) are drawn by nothing here.
            add(QString(fragment.text()).remove(QChar::ObjectReplacementCharacter), run);
        }
        if (block.next().isValid()) {
            // The newline carries the attributes of the paragraph it ends, so that an empty
            // paragraph, which has no characters, still keeps its alignment and spacing. Its
            // character format comes from the next block, because Qt stores a block's character
            // format with the separator in front of it.
            QVariantMap separator = paragraph;
            addCharAttributes(separator, block.next().charFormat());
            add(QStringLiteral("\n"), separator);
        }
    }
    text.runs = runs;
    return tqNormalizedAttributedString(text);
}

TQAttributedString tqAttributedStringReadFromDocument(QString text, const QVariantList &runs)
{
    int dropped = 0;
    TQAttributedString normal = tqNormalizedAttributedString(TQAttributedString(std::move(text), runs), &dropped);
    if (dropped > 0)
        logMessage(QStringLiteral("Warning: %1 attributes of a text were not understood and are left out").arg(dropped));
    return normal;
}

// Answers each request with nothing, so that images or style sheets named in HTML are not loaded;
// QTextDocument itself would try to read local files.
QVariant TQTextDocumentWithoutResources::loadResource(int, const QUrl &)
{
    return {};
}

// Counts grapheme clusters: an e followed by a combining accent is one character though it has two
// units. The finder starts at 0 and reports the end of each cluster, then -1, so "ab" gives 1, 2,
// -1 and a count of 2.
int tqCharacterCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Gives the unit where character number `index` starts. With an e, a combining accent and an a,
// index 1 gives 2. An index past the last character gives the text's size, and one of 0 or less
// gives 0.
qsizetype tqUtf16IndexOfCharacter(const QString &text, qsizetype index)
{
    if (index <= 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < index; ++i) {
        position = finder.toNextBoundary();
        if (position < 0)
            return text.size();
    }
    return position;
}

// Takes location and length in characters and returns runs in units counted from the new start.
// With "Hello world", bold on 6 to 11, location 4 and length 4, the part is "o wo" (4 to 8); the
// bold run is cut to 6 to 8 and stored as location 2, length 2. A length of 0 or less reaches to
// the end.
TQAttributedString tqAttributedSubstring(const TQAttributedString &text, qsizetype location, qsizetype length)
{
    const qsizetype from = tqUtf16IndexOfCharacter(text.string, location);
    const qsizetype to = length <= 0 ? text.string.size() : tqUtf16IndexOfCharacter(text.string, location + length);
    TQAttributedString part(text.string.mid(from, to - from));
    for (const QVariant &item : tqNormalizedAttributedString(text).runs) {
        QVariantMap run = item.toMap();
        const qsizetype a = std::max(from, qsizetype(run.value(kLocation).toLongLong()));
        const qsizetype b = std::min(to, qsizetype(run.value(kLocation).toLongLong() + run.value(kLength).toLongLong()));
        if (b <= a)
            continue;
        run.insert(kLocation, qint64(a - from));
        run.insert(kLength, qint64(b - a));
        part.runs.append(run);
    }
    return part;
}

} // namespace tq
