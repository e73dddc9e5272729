#pragma once
// The filter catalogue: one shared, preconfigured filter per name, the filters' image inputs
// and their default images, categories, whether a filter can start an effects stack, and its
// icon. Pickers, the library panel and timeline layers ask for these from background threads,
// so every cache sits behind a lock of its own, and icons are rendered from a clone of the
// shared filter: the shared instance is never changed after it was made.
//
// Resources read from the bundle (image resources are found with any of the image extensions
// below):
//   "CIFilter_inputImage_<n>"      the numbered default input images, from 0 without gaps
//   "<filter>_<input key>"         the image for one input of one filter
//   "CIFilter_<input key>"         the image for an input key of any filter
//   "<filter>"                     a filter's icon
//   "filterDescriptions.xml"       property list: filter name -> description text
#include "Platform/Base/Bundle.h"
#include "Platform/Imaging/Filter.h"

#include <QHash>
#include <QImage>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tq {

class TQFilterInfo;

class TQFilterCatalogue {
public:
    // The catalogue of the main bundle, made on first use.
    static TQFilterCatalogue &shared();
    // A catalogue on another bundle's resources (tests).
    explicit TQFilterCatalogue(Bundle bundle);
    ~TQFilterCatalogue();
    TQFilterCatalogue(const TQFilterCatalogue &) = delete;
    TQFilterCatalogue &operator=(const TQFilterCatalogue &) = delete;

    const Bundle &bundle() const { return myBundle; }

    // The shared instance for a name: made with its defaults and default images on first
    // request; null for a name the registry does not know (asked afresh each time). It is
    // const: anything that needs other inputs works on a clone.
    ConstFilterPtr sharedFilterWithName(const QString &name);

    // The numbered default input image paths, read once.
    QStringList defaultInputImagePaths();
    // The image at a path, loaded once; a file that cannot be read is logged and not cached.
    Image defaultImageForPath(const QString &path);
    // The default image file of one image input of a filter, or empty.
    QString defaultImagePathForKey(const Filter &filter, const QString &key);
    // Sets every image input that has a default image.
    void setDefaultImages(Filter &filter);

    // The icon of the shared filter of that name, 256 x 256: an image resource named after the
    // filter, else its output (a transition's at time 0.5) scaled into the square. Kept in the
    // named-image registry under the filter's name once made. Null when nothing renders.
    QImage icon(const QString &filterName);
    // The icon as a 256 x 256 bitmap of the output's (0, 0, 256, 256), premultiplied ARGB in
    // 32-bit words; the resource named after the filter wins. Cached once made.
    QImage cgIcon(const QString &filterName);
    // An image registered under a name (icons made earlier), or a null image.
    QImage namedImage(const QString &name);

    // The "filterDescriptions" entry for a name, or empty; a missing file is tried again later.
    QString descriptionForFilterName(const QString &name);

    // The descriptor of a filter name, made on first request and kept by the catalogue.
    TQFilterInfo *filterInfoWithName(const QString &name);

    // The path of an image resource by name, or empty.
    QString imageResourcePath(const QString &name) const;

private:
    QImage renderIcon(const QString &filterName, bool scaledToFit);
    std::shared_ptr<std::mutex> filterLock(const QString &filterName);

    Bundle myBundle;

    std::recursive_mutex mySharedFiltersLock;
    QHash<QString, ConstFilterPtr> mySharedFilters;

    std::mutex myDefaultPathsLock;
    std::optional<QStringList> myDefaultPaths;

    std::mutex myDefaultImagesLock;
    QHash<QString, Image> myDefaultImages;

    std::mutex myImagePathsLock;
    QHash<QString, QHash<QString, QString>> myImagePathsByFilter;

    std::mutex myFilterLocksLock;
    QHash<QString, std::shared_ptr<std::mutex>> myFilterLocks;

    std::mutex myNamedImagesLock;
    QHash<QString, QImage> myNamedImages;

    std::mutex myCGIconsLock;
    QHash<QString, QImage> myCGIcons;

    std::mutex myDescriptionsLock;
    std::optional<QVariantMap> myDescriptions;

    std::mutex myFilterInfosLock;
    std::unordered_map<QString, std::unique_ptr<TQFilterInfo>> myFilterInfos;
};

// The same as plain functions on the shared catalogue and on filters.
ConstFilterPtr tqSharedFilterWithName(const QString &name);
// The inputs whose class is "CIImage", in the filter's input order.
QStringList tqImageInputKeys(const Filter &filter);
QStringList tqFilterCategories(const Filter &filter);
// Generators, gradients, transitions and filters without an image input need no graphic below.
bool tqCanBeEffectsStackRoot(const Filter &filter);
// The display name of a category, through the main bundle's strings when the registry has none.
QString TQLocalizedNameForCategory(const QString &category);

} // namespace tq
