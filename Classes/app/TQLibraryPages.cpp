/*
 * Offers the engine's filters in the library, through parsers that build a tree of categories and
 * pages that present it. A parser takes the filter names of its categories, leaves out those that
 * cannot be offered, and makes one object per remaining name, with the name as its location. That
 * location then serves for the thumbnail lookup and for drags, which end in one shared pasteboard
 * writer. The subclasses mainly replace the category list, the media type and the labels, and the
 * base's virtual calls pick these up. Registration ties the parsers and pages to their media types
 * through factories.
 */
#include "Classes/app/TQLibraryPages.h"

#include "Classes/model/TQFilterCatalogue.h"
#include "Classes/model/TQFilterInfo.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Imaging/ImageAdditions.h"

#include <QCollator>

#include <algorithm>

namespace tq {

namespace {

// Never offered: it needs a set-up the library cannot give it.
const QString kExcludedFilterName = QStringLiteral("FCThresholdFilter");
// Filters with an input of these classes cannot be made from a drag.
const QStringList kUnofferedInputClasses = {QStringLiteral("NSAffineTransform"), QStringLiteral("NSData")};

// The root's name is a key for localization, while its identifier below stays the same in every
// language.
const QString kRootNodeName = QStringLiteral("Image Units");
const QString kRootNodeIcon = QStringLiteral("ImageUnits");
const QString kRootNodeIdentifier = QStringLiteral("FilterRoot");

// Built on the first call, so it does not depend on the order in which static objects of other
// files are initialized.
const QVariantMap &defaultPageSettings()
{
    static const QVariantMap settings{{QStringLiteral("viewType"), 0}, {QStringLiteral("iconSize"), 0.5}};
    return settings;
}

// Localized, case-insensitive order by name, for nodes and objects alike.
template <typename T>
void sortByName(QList<std::shared_ptr<T>> &items)
{
    // Names that differ only in case compare as equal, and the stable sort then keeps them in the
    // order they were added.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(items.begin(), items.end(), [&](const auto &a, const auto &b) { return collator.compare(a->name, b->name) < 0; });
}

QImage applicationImage(const QString &name)
{
    return CreateCGImageForImageResource(name);
}

} // namespace

// An empty list returns before the pasteboard is touched. The type is declared before its data is
// set, and a refusal at either step gives 0, so a result above 0 means that all the names were
// written.
int TQWriteFilterNamesToPasteboard(const QStringList &names, Pasteboard &pasteboard)
{
    if (names.isEmpty() || !pasteboard.declareTypes({TQFilterNamesPboardType}))
        return 0;
    if (!pasteboard.setPropertyList(QVariant(names), TQFilterNamesPboardType))
        return 0;
    return int(names.size());
}

// Sources -----------------------------------------------------------------------------------------

QStringList TQFiltersParser::supportedCategories() const
{
    // This order does not reach the user: nodeWithOldNode sorts the category nodes by their
    // localized names.
    return {kCICategoryDistortionEffect, kCICategoryGeometryAdjustment, kCICategoryHalftoneEffect,
            kCICategoryColorAdjustment, kCICategoryColorEffect, kCICategoryTileEffect, kCICategoryStylize,
            kCICategorySharpen, kCICategoryBlur, kTQCategoryFeldmoor, kTQCategoryTransparency};
}

QStringList TQPictureGeneratorsParser::supportedCategories() const { return {kCICategoryGenerator, kCICategoryGradient}; }

QStringList TQTransitionsParser::supportedCategories() const { return {kCICategoryTransition}; }

// Keeps a filter only if the catalogue can supply it and every input names a class that a drag can
// serve. A filter without inputs passes, since the loop over its keys finds nothing against it.
QStringList TQFiltersParser::filterNamesInCategory(const QString &category) const
{
    QStringList names;
    for (const QString &name : Filter::filterNamesInCategory(category)) {
        if (name == kExcludedFilterName)
            continue;
        ConstFilterPtr filter = TQFilterCatalogue::shared().sharedFilterWithName(name);
        if (!filter)
            continue;
        const QVariantMap attributes = filter->attributes();
        bool offered = true;
        for (const QString &key : filter->inputKeys()) {
            // A missing key, a value that is not a map and a map without a class all end as an
            // empty string here, so one test covers them.
            const QString inputClass = attributes.value(key).toMap().value(kCIAttributeClass).toString();
            if (inputClass.isEmpty()) {
                // A filter that does not say what an input takes cannot be offered; the rest
                // of the library goes on.
                logWarning(QStringLiteral("Attribute class is nil for [%1 %2]").arg(name, key));
                offered = false;
                break;
            }
            // One such input is enough to drop the whole filter, so the remaining keys need no
            // look.
            if (kUnofferedInputClasses.contains(inputClass)) {
                offered = false;
                break;
            }
        }
        if (offered)
            names.append(name);
    }
    return names;
}

// Builds the whole tree afresh, using neither the old node nor the error. The categories come from
// a virtual call, which is how the subclasses get their own trees from this code.
LibraryNodePtr TQFiltersParser::nodeWithOldNode(const LibraryNodePtr &, Error *)
{
    auto root = std::make_shared<LibraryNode>();
    root->name = localized(kRootNodeName);
    root->icon = applicationImage(kRootNodeIcon);
    root->identifier = kRootNodeIdentifier;
    root->parser = this;

    // One object per filter, shared by every category that lists it.
    QHash<QString, LibraryObjectPtr> objectsByName;
    QList<LibraryObjectPtr> allObjects;
    for (const QString &category : supportedCategories()) {
        auto node = std::make_shared<LibraryNode>();
        node->name = Filter::localizedNameForCategory(category);
        node->icon = root->icon;
        node->identifier = category;
        node->parser = this;
        for (const QString &name : filterNamesInCategory(category)) {
            // A filter listed under both blur and stylize is made in the first of the two and
            // found here in the second: both nodes hold the same object, and allObjects gets it
            // once.
            LibraryObjectPtr object = objectsByName.value(name);
            if (!object) {
                object = std::make_shared<LibraryObject>();
                // The location keeps the engine's own name, which lookups and drags need; the
                // localized name is for display and sorting.
                object->location = name;
                TQFilterInfo *info = TQFilterInfo::filterInfoWithName(name);
                object->name = info->localizedName();
                object->metadataDescription = info->filterDescription();
                object->parser = this;
                objectsByName.insert(name, object);
                allObjects.append(object);
            }
            node->objects.append(object);
        }
        sortByName(node->objects);
        node->isLeaf = true;
        // A category is added even when none of its filters is offered, so a leaf may be empty.
        root->subnodes.append(node);
    }
    sortByName(root->subnodes);
    sortByName(allObjects);
    // The root lists each filter once, so its count can be smaller than the sum of its categories'
    // counts.
    root->objects = allObjects;
    return root;
}

QImage TQFiltersParser::thumbnailForObject(const LibraryObject &object)
{
    return TQFilterInfo::filterInfoWithName(object.location)->image();
}

// The base already builds the tree from this class's generator and gradient categories; only the
// root's group type has to be set afterwards.
LibraryNodePtr TQPictureGeneratorsParser::nodeWithOldNode(const LibraryNodePtr &oldNode, Error *error)
{
    LibraryNodePtr root = TQFiltersParser::nodeWithOldNode(oldNode, error);
    root->groupType = 0;
    return root;
}

// Passes on the locations, not the display names, in the order of the objects given.
int TQPictureGeneratorsParser::writeObjectsToPasteboard(const QList<LibraryObjectPtr> &objects, Pasteboard &pasteboard)
{
    QStringList names;
    for (const auto &object : objects)
        names.append(object->location);
    return TQWriteFilterNamesToPasteboard(names, pasteboard);
}

// Pages ------------------------------------------------------------------------------------------

TQFilterViewController::TQFilterViewController(QWidget *parent) : LibraryPage(parent)
{
    registerPageDefaults();
}

void TQFilterViewController::registerPageDefaults()
{
    // Registered for the class the page is; the transitions page gets its own entry too.
    registerDefaultPageSettings(pageClassName(), defaultPageSettings());
}

QImage TQFilterViewController::icon() const { return applicationImage(QStringLiteral("filters")); }
QString TQFilterViewController::displayName() const { return localized(QStringLiteral("Filters")); }
QString TQFilterViewController::objectCountFormatSingular() const { return localized(QStringLiteral("%d filter")); }
QString TQFilterViewController::objectCountFormatPlural() const { return localized(QStringLiteral("%d filters")); }

// The indexes count in the arranged order that the page shows, not in the parser's list. Those out
// of range are dropped: 0, 2 and 9 on a page of three objects write two names. If none is left,
// the pasteboard stays untouched and the result is 0.
int TQFilterViewController::writeItemsAtIndexesToPasteboard(const QList<int> &indexes, Pasteboard &pasteboard)
{
    const QList<LibraryObjectPtr> arranged = arrangedObjects();
    QStringList names;
    for (int index : indexes)
        if (index >= 0 && index < arranged.size())
            names.append(arranged[index]->location);
    return TQWriteFilterNamesToPasteboard(names, pasteboard);
}

TQTransitionsViewController::TQTransitionsViewController(QWidget *parent) : TQFilterViewController(parent)
{
    // The base's constructor registered under its own class name (virtual calls do not reach
    // a subclass there).
    registerPageDefaults();
}

QImage TQTransitionsViewController::icon() const { return applicationImage(QStringLiteral("transition")); }
QString TQTransitionsViewController::displayName() const { return localized(QStringLiteral("Transitions")); }
QString TQTransitionsViewController::objectCountFormatSingular() const { return localized(QStringLiteral("%d transition")); }
QString TQTransitionsViewController::objectCountFormatPlural() const { return localized(QStringLiteral("%d transitions")); }

void TQRegisterLibraryPages()
{
    LibraryRegistry::registerBuiltInPages();
    // The registry gets a factory for each parser, and each call of one makes a new parser.
    LibraryRegistry::registerParserClass(kTQFilterMediaType, QStringLiteral("TQFiltersParser"),
                                         [] { return std::make_shared<TQFiltersParser>(); });
    // This source goes under the kit's image media type, so no page of ours is registered for it
    // below.
    LibraryRegistry::registerParserClass(kLibraryImageMediaType, QStringLiteral("TQPictureGeneratorsParser"),
                                         [] { return std::make_shared<TQPictureGeneratorsParser>(); });
    LibraryRegistry::registerParserClass(kTQTransitionMediaType, QStringLiteral("TQTransitionsParser"),
                                         [] { return std::make_shared<TQTransitionsParser>(); });
    // The pages are made without a parent, so whoever calls the factory has to place or delete
    // them.
    LibraryRegistry::registerPageClass(kTQFilterMediaType, [] { return new TQFilterViewController; });
    LibraryRegistry::registerPageClass(kTQTransitionMediaType, [] { return new TQTransitionsViewController; });
}

} // namespace tq
