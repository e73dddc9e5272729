#include "Platform/Base/StringAdditions.h"

namespace tq {

namespace {
QString capitalized(const QString &word)
{
    QString w;
    for (QChar c : word)
        if (!c.isSpace())
            w += c;
    if (w.isEmpty())
        return w;
    return w.left(1).toUpper() + w.mid(1).toLower();
}
} // namespace

QString tqStringBySeparatingCapitalizedWords(const QString &identifier)
{
    // Alternate: the run up to the next lower-case letter, then the run up to the next
    // upper-case letter; the two together are one word.
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = identifier.size();
    while (i < n) {
        const qsizetype start = i;
        while (i < n && !identifier.at(i).isLower())
            ++i;
        while (i < n && !identifier.at(i).isUpper())
            ++i;
        const QString word = capitalized(identifier.mid(start, i - start));
        if (!word.isEmpty())
            words << word;
    }
    return words.join(QLatin1Char(' '));
}

QStringList keyPathComponents(const QString &keyPath) { return keyPath.split(QLatin1Char('.')); }

QString lastKeyPathComponent(const QString &keyPath)
{
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? keyPath : keyPath.mid(dot + 1);
}

} // namespace tq
