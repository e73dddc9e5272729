// A small RTF reader: one pass over the bytes with an explicit stack of groups (no recursion),
// so that nesting, sizes and every control word's parameter are checked as they come.
#include "Classes/model/TQTextAttributes.h"
#include "Classes/model/TQTextReaders.h"

#include <QHash>
#include <cctype>
#include <QSet>
#include <QStringDecoder>
#include <cmath>
#include <memory>

namespace tq {

namespace {

constexpr int kLongestControlWord = 32;
// Ten digits give at most 9,999,999,999, so the sum in a qint64 cannot overflow. Such a value does
// not fit an int, which is why the word handlers check its range before keeping it.
constexpr int kLongestParameter = 10; // digits
constexpr int kTwipsPerPoint = 20;
// In half points, so 24 is 12 points.
constexpr int kDefaultHalfPoints = 24;
constexpr int kLargestUnicodeSkip = 10;
constexpr int kLargestTableIndex = 32767;
constexpr int kMostTableEntries = 4096;
constexpr int kDefaultCodePage = 1252;
// Style changes beyond this many are refused: each run costs far more memory than its text.
constexpr int kMostRuns = 100000;

// Where characters of the current group go: into the result, nowhere, into the pending font name,
// or into the colour being built.
enum class Destination { Text, Skip, FontTable, ColorTable };

// Everything a group can change. An opening brace copies it and a closing brace drops the copy, so
// the style and the destination fall back to the outer group's without any undo code.
struct GroupState {
    Destination destination = Destination::Text;
    bool bold = false, italic = false, underline = false, strike = false;
    // A font of -1 means the document's default font, and colour index 0 means automatic, so
    // neither is written as a colour or family of its own.
    int font = -1, halfPoints = kDefaultHalfPoints, foreground = 0, background = 0;
    QString alignment;
    double spaceBefore = 0, spaceAfter = 0, lineSpacing = 0, firstIndent = 0, leftIndent = 0, rightIndent = 0;
    int unicodeSkip = 1;
    int fontEntry = -1;     // the font table entry being read
    int fontCodePage = 0;   // its code page from \fcharset
};

struct Font {
    QString name;
    int codePage = 0; // 0: the document's
};

// Windows code pages RTF names and how ICU knows them.
QString codePageName(int codePage)
{
    static const QHash<int, QString> names{
        {437, "IBM437"}, {850, "IBM850"}, {852, "IBM852"}, {866, "IBM866"}, {874, "windows-874"}, {932, "Shift_JIS"},
        {936, "GBK"}, {949, "EUC-KR"}, {950, "Big5"}, {1250, "windows-1250"}, {1251, "windows-1251"}, {1252, "windows-1252"},
        {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"}, {1257, "windows-1257"},
        {1258, "windows-1258"}, {10000, "macintosh"}, {65001, "UTF-8"}};
    return names.value(codePage);
}

// An unlisted charset gives 0, which leaves the choice to the document's code page.
int codePageOfCharset(int charset)
{
    static const QHash<int, int> pages{{0, 1252}, {77, 10000}, {128, 932}, {129, 949}, {134, 936}, {136, 950}, {161, 1253}, {162, 1254},
                                       {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874}, {238, 1250}, {255, 437}};
    return pages.value(charset, 0);
}

// Destinations whose content is never text: pictures, object data, field instructions, tables of
// styles and lists, document information, headers and footers.
bool isSkippedDestination(const QByteArray &word)
{
    static const QSet<QByteArray> skipped{"pict", "objdata", "objclass", "objname", "objalias", "objsect", "objitem", "objtopic", "fldinst", "info", "stylesheet", "header", "headerl", "headerr",
                                          "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "listtable", "listoverridetable",
                                          "revtbl", "rsidtbl", "filetbl", "themedata", "colorschememapping", "latentstyles", "datastore",
                                          "xmlnstbl", "generator", "nonshppict", "shp", "shpinst", "bkmkstart", "bkmkend", "template",
                                          "xe", "tc", "txe", "private", "pn", "pntext", "annotation", "atnid", "atnauthor"};
    return skipped.contains(word);
}

// Walks the bytes once from myAt. read() handles braces and plain characters, readControl() cuts
// out control words, and the word handlers change the top of the stack or emit text. An object
// serves one read(), since nothing resets its fields, and it only refers to the data, which must
// outlive it.
class RtfReader {
public:
    explicit RtfReader(const QByteArray &data) : myData(data) {}
    std::optional<TQAttributedString> read(Error *error);

private:
    bool fail(int code, const QString &description)
    {
        tqSetTextReaderError(myError, code, description);
        return false;
    }
    bool readControl();
    bool controlWord(const QByteArray &word, bool hasParameter, qint64 parameter);
    bool characterWord(const QByteArray &word, bool hasParameter, qint64 parameter);
    bool paragraphWord(const QByteArray &word, bool hasParameter, qint64 parameter);
    void text(const QString &characters);
    void byte(char b);
    void flushBytes();
    void commitFontEntry();
    QStringDecoder *decoderForCurrentFont();
    QVariantMap attributes() const;
    GroupState &state() { return myStack.back(); }

    const QByteArray &myData;
    qsizetype myAt = 0;
    Error *myError = nullptr;
    std::vector<GroupState> myStack;
    bool myIgnorableNext = false; // after \*: an unknown destination is skipped
    // Counted down by whichever comes next: a plain character, an escaped byte, an escaped brace
    // or backslash, or a symbol word.
    int mySkipCharacters = 0;     // left to skip after \u
    int myDocumentCodePage = kDefaultCodePage;
    int myDefaultFont = -1;
    QHash<int, Font> myFonts;
    QString myFontName;
    std::vector<QString> myColors{QString()}; // entry 0 until the table says otherwise: automatic
    int myRed = 0, myGreen = 0, myBlue = 0;
    bool myColorGiven = false; // an entry without components is the automatic colour
    QByteArray myBytes; // \'hh and 8-bit bytes waiting to be decoded together (double-byte pages)
    QHash<int, std::shared_ptr<QStringDecoder>> myDecoders;
    TQAttributedString myText;
    bool myTooManyRuns = false;
};

// Builds the look of text from the top group. False flags, zero spacings and unset colours get no
// key; the font size is always present. text() compares these maps to decide whether two pieces
// belong to one run.
QVariantMap RtfReader::attributes() const
{
    const GroupState &s = myStack.back();
    QVariantMap a;
    // The default font is looked up at use, because \deff normally stands before the font table it
    // points into.
    const int font = s.font >= 0 ? s.font : myDefaultFont;
    if (myFonts.contains(font) && !myFonts.value(font).name.isEmpty())
        a.insert(QStringLiteral("fontFamily"), myFonts.value(font).name);
    a.insert(QStringLiteral("fontSize"), s.halfPoints / 2.0);
    const auto flag = [&](const char *key, bool on) {
        if (on)
            a.insert(QString::fromLatin1(key), true);
    };
    flag("bold", s.bold);
    flag("italic", s.italic);
    flag("underline", s.underline);
    flag("strikethrough", s.strike);
    // The index was checked when \cf was read, but a later \colortbl empties the table while
    // groups may still hold old indexes, so it is checked again here.
    if (s.foreground > 0 && s.foreground < int(myColors.size()) && !myColors[s.foreground].isEmpty())
        a.insert(QStringLiteral("foregroundColor"), myColors[s.foreground]);
    if (s.background > 0 && s.background < int(myColors.size()) && !myColors[s.background].isEmpty())
        a.insert(QStringLiteral("backgroundColor"), myColors[s.background]);
    if (!s.alignment.isEmpty())
        a.insert(QStringLiteral("alignment"), s.alignment);
    const auto number = [&](const char *key, double v) {
        if (v != 0)
            a.insert(QString::fromLatin1(key), v);
    };
    number("spaceBefore", s.spaceBefore);
    number("spaceAfter", s.spaceAfter);
    number("lineSpacing", s.lineSpacing);
    number("firstLineIndent", s.firstIndent);
    number("leftIndent", s.leftIndent);
    number("rightIndent", s.rightIndent);
    return a;
}

// Picks the code page for waiting bytes: in text the current font's, if it has one, otherwise the
// document's. With \fcharset204 the byte C4 is read by page 1251 as a Cyrillic letter, where page
// 1252 would give an accented A. Decoders are kept per page, and a page the converter library
// lacks falls back to Latin-1.
QStringDecoder *RtfReader::decoderForCurrentFont()
{
    int page = myDocumentCodePage;
    if (myStack.back().destination == Destination::Text) {
        const int font = state().font >= 0 ? state().font : myDefaultFont;
        if (myFonts.contains(font) && myFonts.value(font).codePage)
            page = myFonts.value(font).codePage;
    }
    std::shared_ptr<QStringDecoder> &decoder = myDecoders[page];
    if (!decoder) {
        const QString name = codePageName(page);
        decoder = std::make_shared<QStringDecoder>(name.isEmpty() ? "windows-1252" : name.toLatin1().constData());
        if (!decoder->isValid())
            decoder = std::make_shared<QStringDecoder>(QStringConverter::Latin1);
    }
    return decoder.get();
}

// Must run before anything that changes the font, the group or the order of text, because the
// bytes are decoded with the state in force now. Kept together, \'82\'a0 on page 932 becomes one
// Japanese character; decoded singly, the two halves would be lost.
void RtfReader::flushBytes()
{
    if (myBytes.isEmpty())
        return;
    QStringDecoder *decoder = decoderForCurrentFont();
    const QString decoded = decoder->decode(myBytes);
    // A lead byte without its partner must not carry over into the next batch, as the decoder is
    // shared by later text of the same page.
    decoder->resetState();
    myBytes.clear();
    text(decoded);
}

void RtfReader::byte(char b)
{
    if (mySkipCharacters > 0) {
        --mySkipCharacters;
        return;
    }
    myBytes.append(b);
}

// The one place where characters enter the result. Runs stay in order and without gaps, each
// starting where the string ended, counted in UTF-16 units. Two bold letters arriving singly make
// a run at 0 of length 1, which then grows to length 2.
void RtfReader::text(const QString &characters)
{
    if (characters.isEmpty())
        return;
    GroupState &s = state();
    if (s.destination == Destination::FontTable) {
        myFontName += characters;
        return;
    }
    if (s.destination != Destination::Text)
        return;
    QVariantMap run = attributes();
    // Set after attributes() and taken out again for the comparison below, since position and
    // length say nothing about the look.
    run.insert(QStringLiteral("location"), qint64(myText.string.size()));
    run.insert(QStringLiteral("length"), qint64(characters.size()));
    // Neighbouring pieces of the same look join here, so the runs stay few.
    if (!myText.runs.isEmpty()) {
        QVariantMap last = myText.runs.last().toMap();
        const qint64 end = last.value(QStringLiteral("location")).toLongLong() + last.value(QStringLiteral("length")).toLongLong();
        QVariantMap a = last, b = run;
        for (QVariantMap *m : {&a, &b}) {
            m->remove(QStringLiteral("location"));
            m->remove(QStringLiteral("length"));
        }
        if (a == b && end == myText.string.size()) {
            last.insert(QStringLiteral("length"), last.value(QStringLiteral("length")).toLongLong() + characters.size());
            myText.runs.last() = last;
            myText.string += characters;
            return;
        }
    }
    // Checked after the joining above, so text in the last allowed look may still grow. The flag
    // is turned into an error by read(), which discards the whole result.
    if (myText.runs.size() >= kMostRuns) {
        myTooManyRuns = true;
        return;
    }
    myText.runs.append(run);
    myText.string += characters;
}

// Ends one font table entry, at its semicolon or at the closing brace of a group that left one
// out. A name without a number is dropped. Resetting the fields keeps an entry such as {\f0
// Arial;} from being stored again at its brace.
void RtfReader::commitFontEntry()
{
    GroupState &s = state();
    QString name = myFontName.trimmed();
    if (name.endsWith(QLatin1Char(';')))
        name.chop(1);
    if (s.fontEntry >= 0 && myFonts.size() < kMostTableEntries)
        myFonts.insert(s.fontEntry, Font{name.trimmed().left(kTQMaximumFontFamilyLength), s.fontCodePage});
    myFontName.clear();
    s.fontEntry = -1;
    s.fontCodePage = 0;
}

// Handles words that style characters and returns false for any other word, which controlWord()
// needs to recognise unknown destinations. Values out of range are ignored and leave the former
// setting.
bool RtfReader::characterWord(const QByteArray &word, bool hasParameter, qint64 p)
{
    GroupState &s = state();
    // A bare word or a nonzero parameter switches on, so \b and \b1 start bold and \b0 ends it.
    const bool on = !hasParameter || p != 0;
    if (word == "b") s.bold = on;
    else if (word == "i") s.italic = on;
    else if (word == "ul") s.underline = on;
    else if (word == "ulnone") s.underline = false;
    else if (word == "strike") s.strike = on;
    else if (word == "plain") {
        s.bold = s.italic = s.underline = s.strike = false;
        s.font = -1;
        s.halfPoints = kDefaultHalfPoints;
        s.foreground = s.background = 0;
    } else if (word == "f") {
        // Inside the font table \f numbers an entry; elsewhere only a font the table has counts.
        if (s.destination == Destination::FontTable) {
            if (p >= 0 && p <= kLargestTableIndex)
                s.fontEntry = int(p);
        } else if (myFonts.contains(int(p)) && p >= 0 && p <= kLargestTableIndex) {
            s.font = int(p);
        }
    } else if (word == "fcharset") {
        if (s.destination == Destination::FontTable && p >= 0 && p <= 255)
            s.fontCodePage = codePageOfCharset(int(p));
    } else if (word == "cpg") {
        // Clamping makes the cast to int harmless: a number out of range becomes 0 or 65535,
        // neither of which has a name, so it is refused.
        if (s.destination == Destination::FontTable && !codePageName(int(std::clamp<qint64>(p, 0, 65535))).isEmpty())
            s.fontCodePage = int(p);
    } else if (word == "fs") {
        // Kept in half points, so \fs25 is 12.5 points.
        if (p >= 2 && p <= kTQMaximumFontSize * 2)
            s.halfPoints = int(p);
    } else if (word == "cf") {
        if (p >= 0 && p < qint64(myColors.size()))
            s.foreground = int(p);
    } else if (word == "cb" || word == "highlight" || word == "chcbpat") {
        if (p >= 0 && p < qint64(myColors.size()))
            s.background = int(p);
    } else {
        return false;
    }
    return true;
}

bool RtfReader::paragraphWord(const QByteArray &word, bool hasParameter, qint64 p)
{
    GroupState &s = state();
    // Converts twips to points, \sb240 to 12. A missing parameter, a value beyond the limit or a
    // forbidden negative leaves the field as it was; only the first line indent may be negative,
    // for hanging indents.
    const auto points = [&](double &field, bool mayBeNegative) {
        const double v = double(p) / kTwipsPerPoint;
        if (hasParameter && std::fabs(v) <= kTQMaximumTextSpacing && (mayBeNegative || v >= 0))
            field = v;
    };
    if (word == "pard") {
        s.alignment.clear();
        s.spaceBefore = s.spaceAfter = s.lineSpacing = s.firstIndent = s.leftIndent = s.rightIndent = 0;
    } else if (word == "ql") s.alignment = QStringLiteral("left");
    else if (word == "qc") s.alignment = QStringLiteral("center");
    else if (word == "qr") s.alignment = QStringLiteral("right");
    else if (word == "qj") s.alignment = QStringLiteral("justified");
    else if (word == "sb") points(s.spaceBefore, false);
    else if (word == "sa") points(s.spaceAfter, false);
    else if (word == "fi") points(s.firstIndent, true);
    else if (word == "li") points(s.leftIndent, false);
    else if (word == "ri") points(s.rightIndent, false);
    else if (word == "sl") {
        // A line height (negative: exactly); what it adds beyond the font's own is kept.
        const double height = std::fabs(double(p)) / kTwipsPerPoint;
        // At 12 points, \sl360 is a height of 18 and keeps 6; \sl-240 is 12 and keeps 0. The font
        // size is the one in force when \sl is read.
        if (hasParameter && height <= kTQMaximumTextSpacing)
            s.lineSpacing = std::max(0.0, height - s.halfPoints / 2.0);
    } else {
        return false;
    }
    return true;
}

// Tries symbols first, then words that need the parser's position or counters, then destinations
// and tables, and last the style words. It also runs inside skipped groups, where text() discards
// what is emitted.
bool RtfReader::controlWord(const QByteArray &word, bool hasParameter, qint64 p)
{
    GroupState &s = state();
    // The mark set by \* holds for a single control word, so it is taken and cleared here before
    // any early return.
    const bool ignorable = std::exchange(myIgnorableNext, false);
    static const QHash<QByteArray, QString> symbols{
        {"par", "\n"}, {"line", QString(QChar(0x2028))}, {"tab", "\t"}, {"emdash", QString(QChar(0x2014))},
        {"endash", QString(QChar(0x2013))}, {"bullet", QString(QChar(0x2022))}, {"lquote", QString(QChar(0x2018))},
        {"rquote", QString(QChar(0x2019))}, {"ldblquote", QString(QChar(0x201C))}, {"rdblquote", QString(QChar(0x201D))},
        {"emspace", QString(QChar(0x2003))}, {"enspace", QString(QChar(0x2002))}, {"sect", "\n"}, {"page", "\n"}};
    if (const auto it = symbols.find(word); it != symbols.end()) {
        if (mySkipCharacters > 0) {
            --mySkipCharacters;
            return true;
        }
        text(*it);
        return true;
    }
    if (word == "u") {
        const bool inRange = hasParameter && p >= -32768 && p <= 65535;
        text(QString(inRange ? QChar(char16_t(p < 0 ? p + 65536 : p)) : QChar(QChar::ReplacementCharacter)));
        mySkipCharacters = s.unicodeSkip;
        return true;
    }
    if (word == "uc") {
        if (p >= 0 && p <= kLargestUnicodeSkip)
            s.unicodeSkip = int(p);
        return true;
    }
    if (word == "bin") {
        // Binary data is never text: skipped, and it must lie inside the file.
        if (!hasParameter || p < 0 || p > myData.size() - myAt)
            return fail(kTQTextReaderMalformedError, QStringLiteral("Binary data in the RTF runs past its end."));
        // readControl() has already passed the one delimiting space, so the count starts at the
        // first data byte. Jumping keeps braces and backslashes in the data from being read as
        // RTF.
        myAt += qsizetype(p);
        return true;
    }
    if (word == "fonttbl") s.destination = Destination::FontTable;
    else if (word == "colortbl") {
        s.destination = Destination::ColorTable;
        // The table's first semicolon must make entry 0. In {\colortbl;\red255\green0\blue0;} it
        // pushes the empty automatic colour, and the second pushes "1 0 0 1" as entry 1, which
        // \cf1 selects.
        myColors.clear();
    } else if (word == "field" || word == "fldrslt" || word == "object" || word == "result") {
        // A field or an object shows its last result; a field's instruction (fldinst) and an
        // object's data are skipped, never carried out or loaded.
    } else if (isSkippedDestination(word)) s.destination = Destination::Skip;
    else if (word == "ansicpg") {
        if (!codePageName(int(std::clamp<qint64>(p, 0, 65535))).isEmpty())
            myDocumentCodePage = int(p);
    } else if (word == "mac") myDocumentCodePage = 10000;
    else if (word == "pc") myDocumentCodePage = 437;
    else if (word == "pca") myDocumentCodePage = 850;
    else if (word == "deff") {
        if (p >= 0 && p <= kLargestTableIndex)
            myDefaultFont = int(p);
    } else if (word == "red" || word == "green" || word == "blue") {
        const int v = int(std::clamp<qint64>(p, 0, 255));
        (word == "red" ? myRed : word == "green" ? myGreen : myBlue) = v;
        myColorGiven = true;
    } else if (!characterWord(word, hasParameter, p) && !paragraphWord(word, hasParameter, p) && ignorable)
        s.destination = Destination::Skip; // an unknown destination marked ignorable
    // Other unknown words, \rtf itself among them, are passed over and the text after them is
    // kept.
    return true;
}

// Reads one backslash construct and leaves myAt behind it. Returns false only after setting the
// error.
bool RtfReader::readControl()
{
    // At the backslash.
    ++myAt;
    // A lone backslash at the end of the data ends the reading without an error.
    if (myAt >= myData.size())
        return true;
    const char c = myData[myAt];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
        ++myAt;
        switch (c) {
        case '\'': {
            if (myAt + 2 > myData.size())
                return fail(kTQTextReaderMalformedError, QStringLiteral("The RTF ends inside a character."));
            bool ok = false;
            const int value = QByteArray(myData.constData() + myAt, 2).toInt(&ok, 16);
            myAt += 2;
            // Two characters that are no hex number are consumed and show nothing. A good byte
            // only waits here, without a flush, so that its neighbours can join it.
            if (ok)
                byte(char(value));
            return true;
        }
        case '*': myIgnorableNext = true; return true;
        case '\\': case '{': case '}': flushBytes(); if (mySkipCharacters > 0) --mySkipCharacters; else text(QString(QLatin1Char(c))); return true;
        case '~': flushBytes(); text(QString(QChar(0x00A0))); return true;
        case '_': flushBytes(); text(QString(QChar(0x2011))); return true;
        // Of an escaped CR LF only the CR is taken here; read() then ignores the raw LF, so one
        // line break results.
        case '\n': case '\r': flushBytes(); text(QStringLiteral("\n")); return true;
        default: return true; // \- optional hyphens, \: index entries and the like show nothing
        }
    }
    const qsizetype wordStart = myAt;
    while (myAt < myData.size() && std::isalpha(static_cast<unsigned char>(myData[myAt])))
        if (myAt++ - wordStart >= kLongestControlWord)
            return fail(kTQTextReaderMalformedError, QStringLiteral("The RTF has a control word longer than %1 letters.").arg(kLongestControlWord));
    const QByteArray word = myData.mid(wordStart, myAt - wordStart);
    bool negative = false, hasParameter = false;
    qint64 parameter = 0;
    if (myAt < myData.size() && myData[myAt] == '-') {
        negative = true;
        ++myAt;
    }
    const qsizetype digitsStart = myAt;
    while (myAt < myData.size() && std::isdigit(static_cast<unsigned char>(myData[myAt]))) {
        if (myAt - digitsStart >= kLongestParameter)
            return fail(kTQTextReaderMalformedError, QStringLiteral("The RTF has a parameter of more than %1 digits.").arg(kLongestParameter));
        parameter = parameter * 10 + (myData[myAt++] - '0');
        hasParameter = true;
    }
    if (negative)
        parameter = -parameter;
    // One space belongs to the control word as its delimiter: \b bold gives "bold", and a second
    // space would be text.
    if (myAt < myData.size() && myData[myAt] == ' ')
        ++myAt;
    // Before the word takes effect, since it may change the font that the waiting bytes are to be
    // decoded with.
    flushBytes();
    return controlWord(word, hasParameter, parameter);
}

// Runs the main loop and gives nothing after an error. Data that ends with groups still open is no
// error: the text read so far is returned.
std::optional<TQAttributedString> RtfReader::read(Error *error)
{
    myError = error;
    if (myData.size() > kTQMaximumTextFileBytes)
        return tqSetTextReaderError(error, kTQTextReaderTooLargeError, QStringLiteral("The RTF is larger than %1 bytes.").arg(kTQMaximumTextFileBytes));
    if (!myData.trimmed().startsWith("{\\rtf"))
        return tqSetTextReaderError(error, kTQTextReaderMalformedError, QStringLiteral("The data is no RTF."));
    myStack.emplace_back();
    // This bottom entry stays on the stack to the end, as the loop stops when only it is left.
    // That keeps state() valid for the last flushBytes(), and leading white space is skipped by
    // it.
    myStack.back().destination = Destination::Skip; // outside the outermost group
    while (myAt < myData.size() && !myStack.empty()) {
        const char c = myData[myAt];
        if (c == '{') {
            flushBytes();
            // The size counts the bottom entry too, so exactly kTQMaximumTextNesting groups can be
            // open and the next one fails.
            if (int(myStack.size()) > kTQMaximumTextNesting)
                return tqSetTextReaderError(error, kTQTextReaderTooLargeError,
                                            QStringLiteral("The RTF nests groups more than %1 deep.").arg(kTQMaximumTextNesting));
            GroupState inner = myStack.back();
            // Only the document's own group starts as text; deeper ones inherit the destination,
            // so whatever is nested in a skipped group is skipped with it.
            if (myStack.size() == 1)
                inner.destination = Destination::Text;
            myStack.push_back(inner);
            ++myAt;
        } else if (c == '}') {
            // Before the pop, as both the waiting bytes and an unfinished font entry need the
            // closing group's state.
            flushBytes();
            if (state().destination == Destination::FontTable && (state().fontEntry >= 0 || !myFontName.trimmed().isEmpty()))
                commitFontEntry();
            myStack.pop_back();
            ++myAt;
            if (myStack.size() == 1)
                break; // the document's group is closed
        } else if (c == '\\') {
            if (!readControl())
                return std::nullopt;
            if (myTooManyRuns)
                return tqSetTextReaderError(error, kTQTextReaderTooLargeError,
                                            QStringLiteral("The RTF changes its style more than %1 times.").arg(kMostRuns));
        } else {
            ++myAt;
            // Raw line ends and control characters are layout of the file, not text; paragraphs
            // come from \par. A raw tab is kept.
            if (c == '\r' || c == '\n' || (c != '\t' && static_cast<unsigned char>(c) < 0x20))
                continue;
            if (state().destination == Destination::ColorTable) {
                if (c == ';') {
                    // Components are scaled from 0..255 to 0..1 with an alpha of 1. Entries past
                    // the limit are dropped, and \cf refuses their indexes.
                    if (int(myColors.size()) < kMostTableEntries)
                        myColors.push_back(myColorGiven ? QStringLiteral("%1 %2 %3 1").arg(myRed / 255.0).arg(myGreen / 255.0).arg(myBlue / 255.0)
                                                        : QString());
                    myRed = myGreen = myBlue = 0;
                    myColorGiven = false;
                }
                continue;
            }
            if (state().destination == Destination::FontTable && c == ';') {
                flushBytes();
                commitFontEntry();
                continue;
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                byte(c);
                continue;
            }
            flushBytes();
            if (mySkipCharacters > 0) {
                --mySkipCharacters;
                continue;
            }
            text(QString(QLatin1Char(c)));
        }
    }
    flushBytes();
    // The check in the loop follows control words only, so a limit passed in the last plain text
    // or flush is caught here.
    if (myTooManyRuns)
        return tqSetTextReaderError(error, kTQTextReaderTooLargeError, QStringLiteral("The RTF changes its style more than %1 times.").arg(kMostRuns));
    return tqNormalizedAttributedString(myText);
}

} // namespace

// Reads the data and repairs its surrogates; an empty optional means the read failed.
std::optional<TQAttributedString> tqReadRtf(const QByteArray &data, Error *error)
{
    RtfReader reader(data);
    std::optional<TQAttributedString> text = reader.read(error);
    if (text) {
        // Unpaired halves of surrogate pairs (from \u) become replacement characters.
        QString &s = text->string;
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
                ++i;
            else if (s[i].isSurrogate())
                s[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

} // namespace tq
