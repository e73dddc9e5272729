#pragma once
// Strings tables: Qt Linguist sources compiled to "<Table>.qm" in a bundle's resources, one
// context per table, the English text as the key. "Localizable" is the default table.
#include "Platform/Base/Bundle.h"

#include <QString>
#include <optional>

namespace tq {

inline const QString kDefaultStringsTable = QStringLiteral("Localizable");

// The entry for `key` in `table` of `bundle`, or nothing when the table or the entry is missing.
std::optional<QString> lookUpLocalizedString(const Bundle &bundle, const QString &key, const QString &table = kDefaultStringsTable);

// The entry, else `value` when it is not empty, else the key itself.
QString localizedString(const Bundle &bundle, const QString &key, const QString &value = {}, const QString &table = kDefaultStringsTable);

// The main bundle's default table: the user-visible text for an English text.
QString localized(const QString &english);

// Loaded tables are cached per bundle path and table; tests that rewrite a table drop the cache.
void forgetLoadedStringsTables();

} // namespace tq
