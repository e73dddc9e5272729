/*
 * Looks interface text up in a strings table, after sorting out texts that need no lookup.
 */
#include "Platform/Base/Translate.h"

#include "Platform/Base/StringsTable.h"

namespace tq {

QString tq_translateString(const QString &text, const Bundle &bundle)
{
    if (text.isNull())
        return {};
    if (text.isEmpty())
        return text;
    // Only the first character counts: "3 items" stays, "-3" is looked up.
    if (text.at(0).isDigit())
        return text;
    return localizedString(bundle, text);
}

} // namespace tq
