/*
 * Turns a plug-in bundle's Description.plist into the attributes and input keys of a filter, then
 * registers that filter with a factory. readPlugInFilterInfo looks up the entry by class name,
 * translates its texts and merges in the caller's defaults. Its result is meant for
 * registerPlugInFilter, which adds the bundle path and the factory.
 */
#include "Platform/Imaging/PlugIn.h"

#include "Platform/Base/Assert.h"
#include "Platform/Base/PropertyList.h"
#include "Platform/Base/StringsTable.h"

namespace tq {

namespace {
const QString kDescriptionTable = QStringLiteral("Description");

QString translated(const Bundle &bundle, const QString &text)
{
    return localizedString(bundle, text, text, kDescriptionTable);
}
} // namespace

PlugInFilterInfo readPlugInFilterInfo(const Bundle &bundle, const QString &className, const QVariantMap &inputDefaults)
{
    const QString path = bundle.pathForResource(QStringLiteral("Description"), QStringLiteral("plist"));
    TQ_ASSERT_MSG(!path.isEmpty(), QStringLiteral("Could not find Description.plist"));
    Error error;
    const std::optional<QVariant> plist = propertyListFromFile(path, &error);
    TQ_ASSERT_MSG(plist.has_value(), QStringLiteral("Could not read file %1. %2").arg(path, error.localizedDescription()));
    // A missing level gives an empty map instead of failing, so the assertion below covers an
    // absent list and an absent class alike.
    const QVariantMap entry = plist->toMap().value(QStringLiteral("CIPlugInFilterList")).toMap().value(className).toMap();
    TQ_ASSERT_MSG(!entry.isEmpty(), QStringLiteral("Description.plist has no entry for %1").arg(className));
    const QVariantMap filterAttributes = entry.value(QStringLiteral("CIFilterAttributes")).toMap();

    PlugInFilterInfo info;
    // An entry without a filter name is registered under its class name.
    info.filterName = entry.value(QStringLiteral("CIFilterName"), className).toString();
    info.attributes.insert(kCIAttributeFilterName, info.filterName);
    for (const QString &key : {kCIAttributeFilterDisplayName, kCIAttributeDescription}) {
        const QString text = filterAttributes.value(key).toString();
        // Empty texts are left out, so the attribute is absent rather than blank.
        if (!text.isEmpty())
            info.attributes.insert(key, translated(bundle, text));
    }
    info.attributes.insert(kCIAttributeFilterCategories, filterAttributes.value(kCIAttributeFilterCategories).toStringList());
    info.attributes.insert(kCIOutputImageKey, QVariantMap{{kCIAttributeClass, QStringLiteral("CIImage")}});

    for (const QVariant &v : filterAttributes.value(QStringLiteral("CIInputs")).toList()) {
        QVariantMap input = v.toMap();
        const QString name = input.value(kCIAttributeName).toString();
        // The name is the key of the input's attributes, so an entry without one cannot be stored.
        if (name.isEmpty())
            continue;
        for (const QString &key : {kCIAttributeDisplayName, kCIAttributeDescription}) {
            const auto it = input.constFind(key);
            if (it != input.constEnd())
                input.insert(key, translated(bundle, it.value().toString()));
        }
        const auto def = inputDefaults.constFind(name);
        // The caller's default replaces one given in the plist; an input with no default from the
        // caller keeps the plist's value.
        if (def != inputDefaults.constEnd())
            input.insert(kCIAttributeDefault, def.value());
        // The list keeps the order of the plist, which the attributes lose because QVariantMap
        // sorts by key.
        info.inputKeys << name;
        info.attributes.insert(name, input);
    }
    return info;
}

void registerPlugInFilter(const Bundle &bundle, const PlugInFilterInfo &info, std::function<FilterPtr(const FilterDescriptionPtr &)> make)
{
    FilterDescription d;
    d.name = info.filterName;
    d.inputKeys = info.inputKeys;
    d.attributes = info.attributes;
    d.plugInPath = bundle.bundlePath();
    d.make = std::move(make);
    Filter::registerFilter(std::move(d));
}

} // namespace tq
