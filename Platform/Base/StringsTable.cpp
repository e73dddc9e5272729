/*
 * Finds user-visible text in compiled translation tables. localized goes through localizedString
 * to lookUpLocalizedString, which gets its table from tableFor. Tables sit in one cache shared by
 * all threads under a mutex.
 */
#include "Platform/Base/StringsTable.h"

#include <QFileInfo>
#include <QHash>
#include <QTranslator>
#include <memory>
#include <mutex>

namespace tq {

namespace {
struct Cache {
    std::mutex mutex;
    // A null translator records a table that is not there, so it is not searched again.
    QHash<QString, std::shared_ptr<QTranslator>> tables;
};

Cache &cache()
{
    static Cache c;
    return c;
}

std::shared_ptr<QTranslator> tableFor(const Bundle &bundle, const QString &table)
{
    // The null character keeps the two parts apart, so path "a" with table "bc" and path "ab" with
    // table "c" get different keys.
    const QString cacheKey = bundle.bundlePath() + QChar(0) + table;
    Cache &c = cache();
    // Held while loading too, so threads asking for the same table do not load it twice.
    std::lock_guard lock(c.mutex);
    const auto it = c.tables.constFind(cacheKey);
    if (it != c.tables.constEnd())
        return it.value();
    std::shared_ptr<QTranslator> translator;
    const QString path = bundle.pathForResource(table, QStringLiteral("qm"));
    if (!path.isEmpty()) {
        auto loaded = std::make_shared<QTranslator>();
        // A file that fails to load is remembered as missing, until forgetLoadedStringsTables.
        if (loaded->load(path))
            translator = std::move(loaded);
    }
    c.tables.insert(cacheKey, translator);
    return translator;
}
} // namespace

std::optional<QString> lookUpLocalizedString(const Bundle &bundle, const QString &key, const QString &table)
{
    if (key.isEmpty())
        return std::nullopt;
    const auto translator = tableFor(bundle, table.isEmpty() ? kDefaultStringsTable : table);
    if (!translator)
        return std::nullopt;
    // QTranslator answers a null string for a missing entry.
    const QString text = translator->translate(table.isEmpty() ? "Localizable" : table.toUtf8().constData(), key.toUtf8().constData());
    if (text.isNull())
        return std::nullopt;
    return text;
}

QString localizedString(const Bundle &bundle, const QString &key, const QString &value, const QString &table)
{
    if (auto found = lookUpLocalizedString(bundle, key, table))
        return *found;
    return value.isEmpty() ? key : value;
}

QString localized(const QString &english) { return localizedString(Bundle::main(), english); }

void forgetLoadedStringsTables()
{
    Cache &c = cache();
    std::lock_guard lock(c.mutex);
    // Lookups in progress hold their own shared pointer, so their translator outlives the
    // clearing.
    c.tables.clear();
}

} // namespace tq
