#pragma once
// The translation of one interface text through the main bundle's default strings table.
#include "Platform/Base/Bundle.h"

#include <QString>

namespace tq {

// A null string stays null; an empty text, or one beginning with a decimal digit (numbers,
// times, sizes), stays as it is; any other text becomes its table entry, or itself without one.
QString tq_translateString(const QString &text, const Bundle &bundle = Bundle::main());

} // namespace tq
