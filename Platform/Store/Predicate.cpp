/*
 * Turns a format string and its arguments into a read-only tree of nodes, evaluates that tree on a
 * value, and writes it back as text. Predicate::parse runs a Parser, which reads one token at a
 * time and builds the tree by recursive descent; on failure the predicate has no root.
 * Predicate::evaluate walks the tree in evaluateNode, which looks up key paths with
 * predicateValueForKeyPath and passes both sides to compare. isNil and isNumber are shared by
 * comparing, formatting and sorting, so a change to either shows in all three.
 */
#include "Platform/Store/Predicate.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/Object.h"
#include "Platform/Store/Model.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace tq {

// One struct serves every kind of node. Not uses left alone, And and Or use both children, and
// Compare uses op, the two option flags and the operands. The parser hands nodes on as const, so
// copies of a Predicate can share one tree.
struct Predicate::Node {
    enum Kind { And, Or, Not, Compare, True, False } kind = True;
    // nodeFormat uses these values as indexes into its table of operator texts, so a change of
    // order here must be made there too.
    enum Op { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Like, Contains, BeginsWith, EndsWith, In } op = Equal;
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;
    std::shared_ptr<const Node> left, right;
    // Operands: a key path, or a constant.
    QString leftKeyPath, rightKeyPath;
    // Read when the key path on the same side is empty; the parser fills one of the two per side.
    QVariant leftValue, rightValue;
};

namespace {

using Node = Predicate::Node;

// Bool counts as a number, so a stored true equals 1 and a bool may be passed for %d. Code that
// must tell the two apart has to test for Bool first, as valueFormat does.
bool isNumber(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Bool: case QMetaType::Short:
    case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// A string or byte array that is empty but not null is a value, not nil.
bool isNil(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return true;
    // Accessors answer an unset value as a null QByteArray or QString, which a QVariant does
    // not count as null.
    if (v.metaType() == QMetaType::fromType<QByteArray>())
        return v.toByteArray().isNull();
    if (v.metaType() == QMetaType::fromType<QString>())
        return v.toString().isNull();
    if (v.metaType() == QMetaType::fromType<Object *>())
        return v.value<Object *>() == nullptr;
    return false;
}

// Both sides of a comparison must go through here with the same flags, or equal texts would
// differ. With both flags set, "Café" becomes "cafe".
QString folded(const QString &s, bool caseInsensitive, bool diacriticInsensitive)
{
    QString r = s;
    if (diacriticInsensitive) {
        // Canonical decomposition splits "é" into "e" and a combining accent, which the loop then
        // drops as a mark. A letter with no such decomposition, like "ø", stays as it is.
        const QString decomposed = s.normalized(QString::NormalizationForm_D);
        r.clear();
        r.reserve(decomposed.size());
        for (QChar c : decomposed)
            if (!c.isMark())
                r.append(c);
    }
    if (caseInsensitive)
        r = r.toCaseFolded();
    return r;
}

// '*' matches any run, '?' one character; linear in practice, quadratic at worst.
bool wildcardMatch(const QString &text, const QString &pattern)
{
    // t and p walk the text and the pattern. starP is the last '*' passed, or -1, and starT is
    // where the text after that star's run is currently assumed to begin.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        // A '*' in the pattern is kept out of the literal match; otherwise a '*' in the text would
        // use it up as a plain character.
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || (pattern[p] != QLatin1Char('*') && pattern[p] == text[t]))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            // The star first takes an empty run; the branch below lengthens it when the rest does
            // not fit.
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            // Gives the last star one more character and tries again behind it. For "abcbd" and
            // "a*bd", the first try matches "b" and fails on "c"; the star then grows to "b" and
            // to "bc", after which "bd" matches to the end. Earlier stars need no second try.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern must be stars, which can match nothing.
    // "ab" matches "ab**" but not "ab?".
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// Equality for ==, != and list membership. The nil test comes first so that nil equals nil and
// nothing else, whatever types the two variants carry.
bool valuesEqual(const QVariant &a, const QVariant &b, bool ci, bool di)
{
    const bool an = isNil(a), bn = isNil(b);
    if (an || bn)
        return an && bn;
    // Numbers of different types meet as doubles, so an integer 3 equals 3.0.
    if (isNumber(a) && isNumber(b))
        return a.toDouble() == b.toDouble();
    const int at = a.metaType().id(), bt = b.metaType().id();
    if (at == QMetaType::QString && bt == QMetaType::QString)
        return (ci || di) ? folded(a.toString(), ci, di) == folded(b.toString(), ci, di) : a.toString() == b.toString();
    // Objects are equal by identity: two objects with the same contents are different.
    if (a.metaType() == QMetaType::fromType<Object *>() && b.metaType() == QMetaType::fromType<Object *>())
        return a.value<Object *>() == b.value<Object *>();
    if (at == QMetaType::QByteArray && bt == QMetaType::QByteArray)
        return a.toByteArray() == b.toByteArray();
    if (at == QMetaType::QDateTime && bt == QMetaType::QDateTime)
        return a.toDateTime() == b.toDateTime();
    return a == b;
}

// Applies a Compare node's operator to operands already looked up. Types that an ordering or
// string operator cannot handle give false rather than an error.
bool compare(const Node &n, const QVariant &l, const QVariant &r)
{
    const bool ci = n.caseInsensitive, di = n.diacriticInsensitive;
    switch (n.op) {
    case Node::Equal: return valuesEqual(l, r, ci, di);
    case Node::NotEqual: return !valuesEqual(l, r, ci, di);
    case Node::Less: case Node::LessEqual: case Node::Greater: case Node::GreaterEqual: {
        // Nil has no order here, so both "a < 5" and "a >= 5" are false for an unset a, while "NOT
        // a < 5" is true. compareValues differs: it sorts nil first.
        if (isNil(l) || isNil(r))
            return false;
        int c = 0;
        if (isNumber(l) && isNumber(r)) {
            const double a = l.toDouble(), b = r.toDouble();
            // Without this test NaN would leave c at 0, and <= and >= would hold.
            if (std::isnan(a) || std::isnan(b))
                return false;
            c = a < b ? -1 : (a > b ? 1 : 0);
        } else if (l.metaType().id() == QMetaType::QString && r.metaType().id() == QMetaType::QString) {
            // Just the sign of c is used below, so the size of QString's answer does not matter.
            c = folded(l.toString(), ci, di).compare(folded(r.toString(), ci, di));
        } else if (l.metaType().id() == QMetaType::QDateTime && r.metaType().id() == QMetaType::QDateTime) {
            c = l.toDateTime() < r.toDateTime() ? -1 : (r.toDateTime() < l.toDateTime() ? 1 : 0);
        } else {
            return false;
        }
        switch (n.op) {
        case Node::Less: return c < 0;
        case Node::LessEqual: return c <= 0;
        case Node::Greater: return c > 0;
        // GreaterEqual is the one operator left for the default.
        default: return c >= 0;
        }
    }
    case Node::Like: case Node::BeginsWith: case Node::EndsWith: {
        // A number is not turned into text here: LIKE on an integer is false.
        if (l.metaType().id() != QMetaType::QString || r.metaType().id() != QMetaType::QString)
            return false;
        const QString a = folded(l.toString(), ci, di), b = folded(r.toString(), ci, di);
        // LIKE must match the whole text, so finding "cat" inside a longer one takes "*cat*". The
        // other two operators treat '*' and '?' as plain characters.
        if (n.op == Node::Like)
            return wildcardMatch(a, b);
        return n.op == Node::BeginsWith ? a.startsWith(b) : a.endsWith(b);
    }
    case Node::Contains: case Node::In: {
        // "a CONTAINS b" and "b IN a" are the same test with the sides swapped. Between two
        // strings it looks for a substring, so "a IN b" also works on text.
        const QVariant &container = n.op == Node::Contains ? l : r;
        const QVariant &item = n.op == Node::Contains ? r : l;
        if (container.metaType().id() == QMetaType::QString && item.metaType().id() == QMetaType::QString)
            return folded(container.toString(), ci, di).contains(folded(item.toString(), ci, di));
        // Elements are compared by valuesEqual, so the options apply to strings in the list, and a
        // nil item is found if the list holds a nil.
        if (container.metaType().id() == QMetaType::QVariantList) {
            for (const QVariant &element : container.toList())
                if (valuesEqual(element, item, ci, di))
                    return true;
        }
        return false;
    }
    }
    return false;
}

// Children are used without a null test: the parser makes a Not, And or Or node only once its
// operands have parsed.
bool evaluateNode(const Node &n, const QVariant &object)
{
    switch (n.kind) {
    case Node::True: return true;
    case Node::False: return false;
    case Node::Not: return !evaluateNode(*n.left, object);
    // And and Or stop at the left side when it decides the result; the key paths on the right are
    // then not read.
    case Node::And: return evaluateNode(*n.left, object) && evaluateNode(*n.right, object);
    case Node::Or: return evaluateNode(*n.left, object) || evaluateNode(*n.right, object);
    case Node::Compare: {
        // An empty key path marks a constant. Key paths are looked up anew at each evaluation, so
        // the result follows the object's present values.
        const QVariant l = n.leftKeyPath.isEmpty() ? n.leftValue : predicateValueForKeyPath(object, n.leftKeyPath);
        const QVariant r = n.rightKeyPath.isEmpty() ? n.rightValue : predicateValueForKeyPath(object, n.rightKeyPath);
        return compare(n, l, r);
    }
    }
    return false;
}

// --- parsing ---------------------------------------------------------------------------------

struct Token {
    // End is the default kind, so a fresh Token already means the end of the text.
    enum Kind { End, Identifier, String, Number, Argument, Operator, LParen, RParen, Options } kind = End;
    QString text;
    QVariant value;
};

// Recursive descent with one token of lookahead. Each parse method starts with myToken on its
// first token and leaves it on the first token after its part; a null or false result ends the
// whole parse. Precedence comes from the call order: parseOr calls parseAnd, which calls parseNot,
// which calls parsePrimary.
class Parser {
public:
    Parser(const QString &format, const QVariantList &arguments) : myText(format), myArguments(arguments) {}

    // Loads the first token, which the parse methods expect, then parses the whole text. *problem
    // is written on failure alone.
    std::shared_ptr<const Node> run(QString *problem)
    {
        if (!advance())
            return fail(problem);
        auto root = parseOr();
        if (!root)
            return fail(problem);
        // parseOr stops at the first token it cannot use, so leftover text such as the "b" in "a
        // == 1 b" has to be refused here.
        if (myToken.kind != Token::End) {
            myProblem = QStringLiteral("unexpected \"%1\"").arg(myToken.text);
            return fail(problem);
        }
        // Too few arguments already failed in takeArgument; this catches too many. A %@ inside
        // quotes is plain text and takes no argument, so its argument is counted as left over
        // here.
        if (myNextArgument != myArguments.size()) {
            myProblem = QStringLiteral("%1 arguments given for %2 placeholders").arg(myArguments.size()).arg(myNextArgument);
            return fail(problem);
        }
        return root;
    }

private:
    std::shared_ptr<const Node> fail(QString *problem)
    {
        *problem = myProblem.isEmpty() ? QStringLiteral("cannot parse") : myProblem;
        return nullptr;
    }

    // Keywords match in any letter case: "and" and "AND" are the same.
    bool isKeyword(const char *word) const
    {
        return myToken.kind == Token::Identifier && myToken.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    // Reads the next token into myToken. The end of the text is a success with an End token; false
    // means bad input, with myProblem set.
    bool advance()
    {
        const QString &s = myText;
        while (myPos < s.size() && s[myPos].isSpace())
            ++myPos;
        myToken = Token();
        if (myPos >= s.size())
            return true;
        const QChar c = s[myPos];
        const qsizetype start = myPos;
        // '@' is allowed for keys such as @count, and dots are taken in below, so a whole key path
        // is one token.
        if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@')) {
            ++myPos;
            while (myPos < s.size() && (s[myPos].isLetterOrNumber() || s[myPos] == QLatin1Char('_') || s[myPos] == QLatin1Char('@')
                                        || s[myPos] == QLatin1Char('.')))
                ++myPos;
            myToken = {Token::Identifier, s.mid(start, myPos - start), {}};
            return true;
        }
        // A minus belongs to a number only directly before a digit; there is no arithmetic, so it
        // has no other use.
        if (c.isDigit() || (c == QLatin1Char('-') && myPos + 1 < s.size() && s[myPos + 1].isDigit())) {
            ++myPos;
            // A sign inside the number is taken only right after an exponent letter: "1e-5" is one
            // token, but "1-5" splits into "1" and "-5".
            while (myPos < s.size() && (s[myPos].isDigit() || s[myPos] == QLatin1Char('.') || s[myPos] == QLatin1Char('e')
                                        || s[myPos] == QLatin1Char('E')
                                        || ((s[myPos] == QLatin1Char('-') || s[myPos] == QLatin1Char('+')) && (s[myPos - 1] == QLatin1Char('e') || s[myPos - 1] == QLatin1Char('E')))))
                ++myPos;
            const QString text = s.mid(start, myPos - start);
            bool ok = false;
            // Integers are tried first to keep them exact. "1.5", "1e3" or an integer beyond 64
            // bits falls through to double, and "1.2.3" fails both. ok is reused, so afterwards it
            // tells whether either conversion worked.
            const qint64 i = text.toLongLong(&ok);
            QVariant value = ok ? QVariant(i) : QVariant(QLocale::c().toDouble(text, &ok));
            if (!ok) {
                myProblem = QStringLiteral("bad number \"%1\"").arg(text);
                return false;
            }
            myToken = {Token::Number, text, value};
            return true;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            QString value;
            ++myPos;
            while (myPos < s.size() && s[myPos] != c) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the string. There are no special escapes: \n gives the letter n.
                if (s[myPos] == QLatin1Char('\\') && myPos + 1 < s.size())
                    ++myPos;
                value.append(s[myPos++]);
            }
            if (myPos >= s.size()) {
                myProblem = QStringLiteral("unterminated string");
                return false;
            }
            ++myPos;
            myToken = {Token::String, value, value};
            return true;
        }
        if (c == QLatin1Char('%')) {
            ++myPos;
            qsizetype conversionStart = myPos;
            // Length modifiers are skipped, since integer arguments are all brought to 64 bits
            // anyway.
            while (myPos < s.size() && s[myPos] == QLatin1Char('l'))
                ++myPos;
            if (myPos >= s.size()) {
                myProblem = QStringLiteral("incomplete placeholder");
                return false;
            }
            const QChar conversion = s[myPos++];
            const QString text = s.mid(start, myPos - start);
            // A distance of 1 means no 'l' stood before the conversion letter. So %ld and %lld
            // pass, while %l@ and %lf are refused.
            if (conversion == QLatin1Char('@') && myPos - conversionStart == 1)
                return takeArgument(text, 0);
            if (conversion == QLatin1Char('d') || conversion == QLatin1Char('i') || conversion == QLatin1Char('u'))
                return takeArgument(text, 1);
            if ((conversion == QLatin1Char('f') || conversion == QLatin1Char('g')) && myPos - conversionStart == 1)
                return takeArgument(text, 2);
            myProblem = QStringLiteral("unsupported placeholder \"%1\"").arg(text);
            return false;
        }
        if (c == QLatin1Char('(') || c == QLatin1Char(')')) {
            ++myPos;
            myToken = {c == QLatin1Char('(') ? Token::LParen : Token::RParen, QString(c), {}};
            return true;
        }
        if (c == QLatin1Char('[')) {
            // Takes everything up to the bracket as one token; parseOperator checks the letters.
            const qsizetype close = s.indexOf(QLatin1Char(']'), myPos);
            if (close < 0) {
                myProblem = QStringLiteral("unterminated options");
                return false;
            }
            myToken = {Token::Options, s.mid(myPos + 1, close - myPos - 1), {}};
            myPos = close + 1;
            return true;
        }
        // The first match wins, so longer operators must stand before their own beginnings. With
        // "<" ahead of "<=", the text "a <= 1" would be read as "<" followed by a stray "=".
        static const char *const operators[] = {"==", "!=", "<>", "<=", ">=", "=<", "=>", "&&", "||", "=", "<", ">", "!"};
        for (const char *op : operators) {
            const QLatin1String o(op);
            if (QStringView(s).mid(myPos).startsWith(o)) {
                myPos += o.size();
                myToken = {Token::Operator, o, {}};
                return true;
            }
        }
        myProblem = QStringLiteral("unexpected character '%1'").arg(c);
        return false;
    }

    // kind 0: any value, 1: integer, 2: number.
    bool takeArgument(const QString &text, int kind)
    {
        // Arguments are taken in the order the placeholders are scanned. The parser never steps
        // back, so each placeholder takes exactly one.
        if (myNextArgument >= myArguments.size()) {
            myProblem = QStringLiteral("no argument for %1").arg(text);
            return false;
        }
        QVariant value = myArguments[myNextArgument++];
        if (kind != 0) {
            if (!isNumber(value)) {
                myProblem = QStringLiteral("%1 needs a number").arg(text);
                return false;
            }
            value = kind == 1 ? QVariant(value.toLongLong()) : QVariant(value.toDouble());
        }
        myToken = {Token::Argument, text, value};
        return true;
    }

    // Operands come from parseAnd, so AND binds tighter: "a == 1 OR b == 2 AND c == 3" groups the
    // last two. The loop makes each result the new left side, so a chain of ORs groups from the
    // left.
    std::shared_ptr<const Node> parseOr()
    {
        auto left = parseAnd();
        while (left && (isKeyword("OR") || (myToken.kind == Token::Operator && myToken.text == QLatin1String("||")))) {
            if (!advance())
                return nullptr;
            auto right = parseAnd();
            if (!right)
                return nullptr;
            auto n = std::make_shared<Node>();
            n->kind = Node::Or;
            n->left = left;
            n->right = right;
            left = n;
        }
        return left;
    }

    std::shared_ptr<const Node> parseAnd()
    {
        auto left = parseNot();
        while (left && (isKeyword("AND") || (myToken.kind == Token::Operator && myToken.text == QLatin1String("&&")))) {
            if (!advance())
                return nullptr;
            auto right = parseNot();
            if (!right)
                return nullptr;
            auto n = std::make_shared<Node>();
            n->kind = Node::And;
            n->left = left;
            n->right = right;
            left = n;
        }
        return left;
    }

    // NOT applies to what parsePrimary reads, a whole comparison or a group: "NOT a == 1 AND b ==
    // 2" negates the first comparison alone.
    std::shared_ptr<const Node> parseNot()
    {
        if (isKeyword("NOT") || (myToken.kind == Token::Operator && myToken.text == QLatin1String("!"))) {
            // Limits the recursion, so a long run of NOTs or parentheses cannot exhaust the stack.
            // Levels open at the same time are counted, both sorts together: 200 pass and the
            // 201st fails. Groups side by side do not add up.
            if (++myDepth > 200) {
                myProblem = QStringLiteral("too deeply nested");
                return nullptr;
            }
            if (!advance())
                return nullptr;
            auto inner = parseNot();
            --myDepth;
            if (!inner)
                return nullptr;
            auto n = std::make_shared<Node>();
            n->kind = Node::Not;
            n->left = inner;
            return n;
        }
        return parsePrimary();
    }

    std::shared_ptr<const Node> parsePrimary()
    {
        // A parenthesis opens a predicate, not an operand, so "(a) == 1" does not parse.
        if (myToken.kind == Token::LParen) {
            if (++myDepth > 200) {
                myProblem = QStringLiteral("too deeply nested");
                return nullptr;
            }
            if (!advance())
                return nullptr;
            auto inner = parseOr();
            --myDepth;
            if (!inner)
                return nullptr;
            if (myToken.kind != Token::RParen) {
                myProblem = QStringLiteral("missing \")\"");
                return nullptr;
            }
            if (!advance())
                return nullptr;
            return inner;
        }
        if (isKeyword("TRUEPREDICATE") || isKeyword("FALSEPREDICATE")) {
            auto n = std::make_shared<Node>();
            // The kind must be read before advance() replaces the token.
            n->kind = isKeyword("TRUEPREDICATE") ? Node::True : Node::False;
            if (!advance())
                return nullptr;
            return n;
        }
        auto n = std::make_shared<Node>();
        n->kind = Node::Compare;
        if (!parseOperand(&n->leftKeyPath, &n->leftValue))
            return nullptr;
        if (!parseOperator(n.get()))
            return nullptr;
        if (!parseOperand(&n->rightKeyPath, &n->rightValue))
            return nullptr;
        return n;
    }

    // Fills one of the two outputs: a key path, or a constant with the path left empty, which is
    // how evaluateNode tells them apart. Both sides of a comparison use it, so "5 < age" is valid.
    bool parseOperand(QString *keyPath, QVariant *value)
    {
        switch (myToken.kind) {
        case Token::Argument: case Token::String: case Token::Number:
            *value = myToken.value;
            return advance();
        case Token::Identifier:
            // These words are reserved in any letter case, so a key called "no" cannot be read
            // alone; in a longer path such as "no.name" it can.
            if (isKeyword("nil") || isKeyword("NULL")) {
                *value = QVariant();
                return advance();
            }
            if (isKeyword("YES") || isKeyword("TRUE") || isKeyword("NO") || isKeyword("FALSE")) {
                *value = isKeyword("YES") || isKeyword("TRUE");
                return advance();
            }
            // An identifier cannot start with a dot, so these two tests are enough to keep empty
            // keys out of the later split.
            if (myToken.text.endsWith(QLatin1Char('.')) || myToken.text.contains(QLatin1String(".."))) {
                myProblem = QStringLiteral("bad key path \"%1\"").arg(myToken.text);
                return false;
            }
            *keyPath = myToken.text;
            return advance();
        default:
            myProblem = myToken.kind == Token::End ? QStringLiteral("unexpected end") : QStringLiteral("unexpected \"%1\"").arg(myToken.text);
            return false;
        }
    }

    // Sets the operator and its options on the node and moves on to the right operand.
    bool parseOperator(Node *n)
    {
        if (myToken.kind == Token::Operator) {
            const QString &t = myToken.text;
            if (t == QLatin1String("==") || t == QLatin1String("="))
                n->op = Node::Equal;
            else if (t == QLatin1String("!=") || t == QLatin1String("<>"))
                n->op = Node::NotEqual;
            else if (t == QLatin1String("<"))
                n->op = Node::Less;
            else if (t == QLatin1String("<=") || t == QLatin1String("=<"))
                n->op = Node::LessEqual;
            else if (t == QLatin1String(">"))
                n->op = Node::Greater;
            else if (t == QLatin1String(">=") || t == QLatin1String("=>"))
                n->op = Node::GreaterEqual;
            else {
                myProblem = QStringLiteral("unexpected \"%1\"").arg(t);
                return false;
            }
        } else if (isKeyword("LIKE")) {
            n->op = Node::Like;
        } else if (isKeyword("CONTAINS")) {
            n->op = Node::Contains;
        } else if (isKeyword("BEGINSWITH")) {
            n->op = Node::BeginsWith;
        } else if (isKeyword("ENDSWITH")) {
            n->op = Node::EndsWith;
        } else if (isKeyword("IN")) {
            n->op = Node::In;
        } else {
            myProblem = myToken.kind == Token::End ? QStringLiteral("missing operator") : QStringLiteral("unknown operator \"%1\"").arg(myToken.text);
            return false;
        }
        if (!advance())
            return false;
        // Options stand directly after the operator, as in "name ==[c] %@", and are accepted after
        // any of them.
        if (myToken.kind == Token::Options) {
            for (QChar c : myToken.text) {
                if (c == QLatin1Char('c'))
                    n->caseInsensitive = true;
                else if (c == QLatin1Char('d'))
                    n->diacriticInsensitive = true;
                else {
                    myProblem = QStringLiteral("unknown option \"%1\"").arg(c);
                    return false;
                }
            }
            return advance();
        }
        return true;
    }

    // The parser refers to the caller's text and arguments without copying them, so both must
    // outlive it; Predicate::parse keeps it within one call.
    const QString &myText;
    const QVariantList &myArguments;
    qsizetype myPos = 0;
    // Index of the next unused argument, and so also the number used, which run() compares with
    // the number given.
    qsizetype myNextArgument = 0;
    int myDepth = 0;
    Token myToken;
    QString myProblem;
};

// Nil is tested first so that a null string prints as nil rather than as a pair of quotes.
QString valueFormat(const QVariant &v)
{
    if (isNil(v))
        return QStringLiteral("nil");
    // Backslashes must be doubled before quotes are escaped; the other way round, the backslash
    // added before a quote would be doubled as well. The parser's string reading undoes this.
    if (v.metaType().id() == QMetaType::QString)
        return QLatin1Char('"') + v.toString().replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\"")) + QLatin1Char('"');
    // Must come before the number test, which accepts Bool and would print 1 or 0.
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
    // 17 significant digits are enough to give back the same double when read again.
    if (isNumber(v))
        return v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float ? QString::number(v.toDouble(), 'g', 17)
                                                                                            : QString::number(v.toLongLong());
    // Dates, lists and objects show their type name alone, which the parser does not accept as a
    // value.
    return QStringLiteral("<%1>").arg(QString::fromLatin1(v.typeName()));
}

// Children are put in parentheses whether needed or not, so the text shows the grouping without
// relying on precedence: "a == 1 OR b == 2 AND c == 3" prints as "(a == 1) OR ((b == 2) AND (c ==
// 3))".
QString nodeFormat(const Node &n)
{
    static const char *const ops[] = {"==", "!=", "<", "<=", ">", ">=", "LIKE", "CONTAINS", "BEGINSWITH", "ENDSWITH", "IN"};
    switch (n.kind) {
    case Node::True: return QStringLiteral("TRUEPREDICATE");
    case Node::False: return QStringLiteral("FALSEPREDICATE");
    case Node::Not: return QStringLiteral("NOT (%1)").arg(nodeFormat(*n.left));
    // Passing both texts to one arg() call fills them in together, so a "%2" inside the left text
    // is not taken for a place marker.
    case Node::And: return QStringLiteral("(%1) AND (%2)").arg(nodeFormat(*n.left), nodeFormat(*n.right));
    case Node::Or: return QStringLiteral("(%1) OR (%2)").arg(nodeFormat(*n.left), nodeFormat(*n.right));
    case Node::Compare: {
        QString options;
        if (n.caseInsensitive || n.diacriticInsensitive)
            options = QStringLiteral("[%1%2]").arg(n.caseInsensitive ? "c" : "", n.diacriticInsensitive ? "d" : "");
        return QStringLiteral("%1 %2%3 %4")
            .arg(n.leftKeyPath.isEmpty() ? valueFormat(n.leftValue) : n.leftKeyPath, QLatin1String(ops[n.op]), options,
                 n.rightKeyPath.isEmpty() ? valueFormat(n.rightValue) : n.rightKeyPath);
    }
    }
    return {};
}

} // namespace

// On failure the result is a null predicate, which matches everything, so a caller must look at
// the error or at isNull() before using it as a filter. *error is left alone on success.
Predicate Predicate::parse(const QString &format, const QVariantList &arguments, Error *error)
{
    Parser parser(format, arguments);
    QString problem;
    Predicate p;
    p.myRoot = parser.run(&problem);
    if (!p.myRoot && error)
        *error = Error(kStoreErrorDomain, kStoreModelInvalidError,
                       {{kLocalizedDescriptionKey, QStringLiteral("Cannot parse the predicate \"%1\": %2").arg(format, problem)}});
    return p;
}

bool Predicate::evaluate(const QVariant &object) const
{
    return !myRoot || evaluateNode(*myRoot, object);
}

QString Predicate::format() const
{
    return myRoot ? nodeFormat(*myRoot) : QStringLiteral("TRUEPREDICATE");
}

// Walks the path one key at a time, each step replacing current with what the key gives. On a list
// of two maps, "name" gives a list of two names and "@count" gives 2.
QVariant predicateValueForKeyPath(const QVariant &root, const QString &keyPath)
{
    QVariant current = root;
    for (const QString &key : keyPath.split(QLatin1Char('.'))) {
        // Tested before the key is looked at, so @count of nil is nil, not 0.
        if (isNil(current))
            return {};
        if (current.metaType().id() == QMetaType::QVariantList) {
            const QVariantList list = current.toList();
            // Counts the list as it stands at this step. In "images.tags.@count" the step before
            // has made one entry per image, so the answer is the number of images, not of tags.
            if (key == QLatin1String("@count")) {
                current = qint64(list.size());
                continue;
            }
            QVariantList mapped;
            mapped.reserve(list.size());
            // An element that lacks the key adds a nil entry, so the mapped list keeps its length
            // and order.
            for (const QVariant &element : list)
                mapped.append(predicateValueForKeyPath(element, key));
            current = mapped;
        } else if (Object *object = objectFromVariant(current)) {
            // A failed read must not end the evaluation with an exception. The nil returned
            // instead is compared like any unset value, so "key == nil" holds for it.
            try {
                current = object->valueForKey(key);
            } catch (const Exception &x) {
                // An unknown key matches nothing; any other failure is said, then matches nothing.
                if (x.name() != kUnknownKeyException)
                    logWarning(QStringLiteral("Warning: a predicate could not read \"%1\": %2 %3").arg(key, x.name(), x.reason()));
                return {};
            } catch (const std::exception &x) {
                logWarning(QStringLiteral("Warning: a predicate could not read \"%1\": %2").arg(key, QString::fromUtf8(x.what())));
                return {};
            }
        } else if (current.metaType().id() == QMetaType::QVariantMap) {
            // A missing entry gives an invalid variant, which is nil.
            current = current.toMap().value(key);
        } else {
            // A plain value such as a number or a string has no keys, so a path that goes on past
            // it gives nil.
            return {};
        }
    }
    return current;
}

// The order used for sorting. Unlike compare, it gives nil a place and takes no options, so case
// and accents count.
int compareValues(const QVariant &a, const QVariant &b)
{
    const bool an = isNil(a), bn = isNil(b);
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    if (isNumber(a) && isNumber(b)) {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Compares code units, so capitals come before small letters: "Zebra" sorts ahead of "apple".
    if (a.metaType().id() == QMetaType::QString && b.metaType().id() == QMetaType::QString)
        return a.toString().compare(b.toString());
    if (a.metaType().id() == QMetaType::QDateTime && b.metaType().id() == QMetaType::QDateTime)
        return a.toDateTime() < b.toDateTime() ? -1 : (b.toDateTime() < a.toDateTime() ? 1 : 0);
    // Values of different types, or of a type not handled above, count as equal.
    return 0;
}

} // namespace tq
