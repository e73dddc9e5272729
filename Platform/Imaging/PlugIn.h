#pragma once
// What a filter plug-in bundle uses to register its filter. A bundle is a folder
// "<Name>.plugin" holding "<Name>.so" (which exports TQ_FILTER_PLUGIN_ENTRY) and, under
// Resources, "Description.plist" and the "Description" strings table. The description list
// declares the filter: CIPlugInFilterList -> <class name> -> CIFilterAttributes (filter-level
// keys and CIInputs, an array of input dictionaries) and optionally CIFilterName, the name the
// filter is created by (the class name when absent).
#include "Platform/Base/Bundle.h"
#include "Platform/Imaging/Filter.h"

#include <functional>

// The entry point each plug-in library defines; answers whether it registered its filters.
#define TQ_FILTER_PLUGIN_ENTRY extern "C" __attribute__((visibility("default"))) bool sceniraLoadFilterPlugIn(const char *bundlePath)
// The name the loader looks the entry point up by.
#define TQ_FILTER_PLUGIN_ENTRY_NAME "sceniraLoadFilterPlugIn"

namespace tq {

struct PlugInFilterInfo {
    QString filterName;
    QStringList inputKeys;
    QVariantMap attributes; // filter-level keys plus one dictionary per input
};

// Reads the class's entry of the bundle's description list, with display names and
// descriptions translated through the bundle's "Description" table. `inputDefaults` are the
// class's own defaults laid over the list's. Missing or unreadable resources are assertions.
PlugInFilterInfo readPlugInFilterInfo(const Bundle &bundle, const QString &className, const QVariantMap &inputDefaults = {});

// Registers a plug-in filter; `make` creates an instance for the registered description.
void registerPlugInFilter(const Bundle &bundle, const PlugInFilterInfo &info,
                          std::function<FilterPtr(const FilterDescriptionPtr &)> make);

// The whole registration of a bundle's one filter class T, listed as `className` in the
// description list; the bundle's identifier is "org.scenira.<className>".
template <class T>
bool registerPlugInFilterClass(const char *bundlePath, const QString &className, const QVariantMap &inputDefaults = {})
{
    const Bundle bundle(QString::fromUtf8(bundlePath), QStringLiteral("org.scenira.") + className);
    registerPlugInFilter(bundle, readPlugInFilterInfo(bundle, className, inputDefaults),
                         [](const FilterDescriptionPtr &d) { return std::make_shared<T>(d); });
    return true;
}

} // namespace tq
