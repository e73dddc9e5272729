/*
 * Makes and caches what is needed to show filters and start them with sensible inputs: configured
 * shared instances, default images, icons, descriptions and descriptors. A request for a shared
 * filter sets its defaults, then finds a path for each image input and loads the image, filling a
 * cache at each step. Icons are drawn from a clone of that shared filter and end in one of two
 * caches, one for scaled and one for unscaled pictures. Unknown filters, unreadable images and
 * failed renders are not cached, so a later request tries again. A filter's icon lock is taken
 * before the locks of the caches.
 */
#include "Classes/model/TQFilterCatalogue.h"

#include "Classes/model/TQFilterInfo.h"
#include "Classes/model/TQKeyframeCurves.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/PropertyList.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/ImageIO.h"

namespace tq {

namespace {

constexpr int kIconSide = 256;
const QString kImageClass = QStringLiteral("CIImage");

} // namespace

TQFilterCatalogue &TQFilterCatalogue::shared()
{
    static TQFilterCatalogue catalogue(Bundle::main());
    return catalogue;
}

TQFilterCatalogue::TQFilterCatalogue(Bundle bundle) : myBundle(std::move(bundle)) {}

TQFilterCatalogue::~TQFilterCatalogue() = default;

// The order of the types decides between files of the same name: a png is taken before a jpg.
QString TQFilterCatalogue::imageResourcePath(const QString &name) const
{
    for (const char *type : {"png", "tiff", "tif", "jpg", "jpeg", "jp2"}) {
        const QString path = myBundle.pathForResource(name, QString::fromLatin1(type));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

// The lock is held while the filter is made, so two threads asking for one name get the same
// instance. It is recursive, so a request made on the same thread during that work does not block
// itself.
ConstFilterPtr TQFilterCatalogue::sharedFilterWithName(const QString &name)
{
    std::lock_guard lock(mySharedFiltersLock);
    const auto it = mySharedFilters.constFind(name);
    if (it != mySharedFilters.constEnd())
        return it.value();
    FilterPtr filter;
    try {
        filter = Filter::filterWithName(name);
        if (filter) {
            filter->setDefaults();
            // Not yet visible to anyone else: no lock of its own is needed while it is set up.
            setDefaultImages(*filter);
        }
    } catch (const Exception &e) {
        logMessage(QStringLiteral("Exception %1 when creating shared filter for %2").arg(e.reason(), name));
        return nullptr;
    }
    if (filter)
        mySharedFilters.insert(name, filter);
    return filter;
}

// Counting stops at the first missing number: with files 0, 1 and 3 the list holds only 0 and 1.
QStringList TQFilterCatalogue::defaultInputImagePaths()
{
    std::lock_guard lock(myDefaultPathsLock);
    if (!myDefaultPaths) {
        QStringList paths;
        for (int n = 0;; ++n) {
            const QString path = imageResourcePath(QStringLiteral("CIFilter_inputImage_%1").arg(n));
            if (path.isEmpty())
                break;
            paths << path;
        }
        myDefaultPaths = paths;
    }
    return *myDefaultPaths;
}

// Loading happens under the lock, so a second request for the same path waits and then finds the
// image instead of reading the file again.
Image TQFilterCatalogue::defaultImageForPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    std::lock_guard lock(myDefaultImagesLock);
    const auto it = myDefaultImages.constFind(path);
    if (it != myDefaultImages.constEnd())
        return it.value();
    const Image image = imageFromFile(path);
    if (!image) {
        logMessage(QStringLiteral("Internal error: Could not load image resource %1").arg(path));
        return {};
    }
    myDefaultImages.insert(path, image);
    return image;
}

// A miss rebuilds the whole table of the filter, because which numbered default a key gets depends
// on the keys before it. If neither of two image inputs has a file of its own, they get defaults 0
// and 1; if the first has one, the second gets default 0.
QString TQFilterCatalogue::defaultImagePathForKey(const Filter &filter, const QString &key)
{
    const QString filterName = filter.attributes().value(kCIAttributeFilterName).toString();
    // Read before taking the table's lock: the default list has a lock of its own.
    const QStringList defaults = defaultInputImagePaths();
    std::lock_guard lock(myImagePathsLock);
    // This reference points into the hash and stays valid only while nothing else inserts into it,
    // so the lock is kept until the function returns.
    QHash<QString, QString> &table = myImagePathsByFilter[filterName];
    const auto hit = table.constFind(key);
    if (hit != table.constEnd())
        return hit.value();

    table.clear();
    int nextDefault = 0;
    for (const QString &k : tqImageInputKeys(filter)) {
        QString path = imageResourcePath(QStringLiteral("%1_%2").arg(filterName, k));
        if (path.isEmpty())
            path = imageResourcePath(QStringLiteral("CIFilter_%1").arg(k));
        if (path.isEmpty() && nextDefault < defaults.size())
            path = defaults.at(nextDefault++);
        if (!path.isEmpty())
            table.insert(k, path);
    }
    return table.value(key);
}

void TQFilterCatalogue::setDefaultImages(Filter &filter)
{
    for (const QString &key : tqImageInputKeys(filter)) {
        const Image image = defaultImageForPath(defaultImagePathForKey(filter, key));
        // An image input takes any image: a refusal leaves the input empty, as no default would.
        if (image)
            (void)filter.setValue(key, QVariant::fromValue(image));
    }
}

// The mutex is held through a shared pointer, so the caller can lock it after the registry's lock
// is released, even if other names are added to the hash meanwhile.
std::shared_ptr<std::mutex> TQFilterCatalogue::filterLock(const QString &filterName)
{
    std::lock_guard lock(myFilterLocksLock);
    std::shared_ptr<std::mutex> &m = myFilterLocks[filterName];
    if (!m)
        m = std::make_shared<std::mutex>();
    return m;
}

QImage TQFilterCatalogue::renderIcon(const QString &filterName, bool scaledToFit)
{
    const ConstFilterPtr shared = sharedFilterWithName(filterName);
    if (!shared)
        return {};
    // The shared instance stays untouched: a transition's time is set on a clone, and the
    // output (which may fill in computed defaults) is made from the clone too.
    const FilterPtr filter = shared->clone();
    Image output;
    try {
        // A time its transition refuses only draws the icon at the default time.
        if (tqFilterCategories(*filter).contains(kCICategoryTransition))
            (void)filter->setValue(kCIInputTimeKey, 0.5);
        output = filter->outputImage();
    } catch (const Exception &e) {
        logMessage(e.reason());
        return {};
    }
    if (!output)
        return {};
    const Rect square(0, 0, kIconSide, kIconSide);
    if (scaledToFit) {
        // The output's corner is moved to (0, 0) before scaling, so that scaling leaves it there.
        // An extent at (10, 20) of 512 x 128 is scaled by 0.5 and 2: it fills the square and does
        // not keep its proportions. An extent that is not usable is cropped to the square instead.
        const Rect e = output.extent();
        if (!tqIsUsableExtent(e))
            output = output.cropped(square);
        else
            output = output.transformed(AffineMatrix::translation(-e.origin.x, -e.origin.y)
                                            .concat(AffineMatrix::scale(kIconSide / e.size.width, kIconSide / e.size.height)));
    }
    return Context::shared().createQImage(output, square, QImage::Format_ARGB32_Premultiplied);
}

QImage TQFilterCatalogue::namedImage(const QString &name)
{
    {
        std::lock_guard lock(myNamedImagesLock);
        const auto it = myNamedImages.constFind(name);
        if (it != myNamedImages.constEnd())
            return it.value();
    }
    // The file is read without the lock, so a slow read does not hold up other names. Two threads
    // may read the same file at once; the later insert then replaces an equal image.
    const QString path = imageResourcePath(name);
    if (path.isEmpty())
        return {};
    const QImage image = readImageFile(path);
    if (image.isNull())
        return {};
    std::lock_guard lock(myNamedImagesLock);
    return *myNamedImages.insert(name, image);
}

// The lock of the filter's name makes a second request wait and then find the finished icon rather
// than render it again. The registry's lock must not be held when namedImage is called, since that
// takes it too and it is not recursive.
QImage TQFilterCatalogue::icon(const QString &filterName)
{
    const std::shared_ptr<std::mutex> guard = filterLock(filterName);
    std::lock_guard lock(*guard);
    QImage image = namedImage(filterName);
    if (!image.isNull())
        return image;
    image = renderIcon(filterName, true);
    if (image.isNull())
        return {};
    std::lock_guard registry(myNamedImagesLock);
    myNamedImages.insert(filterName, image);
    return image;
}

QImage TQFilterCatalogue::cgIcon(const QString &filterName)
{
    const std::shared_ptr<std::mutex> guard = filterLock(filterName);
    std::lock_guard lock(*guard);
    {
        std::lock_guard cache(myCGIconsLock);
        const auto it = myCGIcons.constFind(filterName);
        if (it != myCGIcons.constEnd())
            return it.value();
    }
    QImage image;
    // The resource is read directly and not through namedImage, whose registry may already hold
    // the scaled icon that icon() made for this name.
    const QString path = imageResourcePath(filterName);
    if (!path.isEmpty())
        image = readImageFile(path);
    if (image.isNull())
        image = renderIcon(filterName, false);
    if (image.isNull())
        return {};
    std::lock_guard cache(myCGIconsLock);
    myCGIcons.insert(filterName, image);
    return image;
}

// Only a file that was read is kept, including one whose top level is not a dictionary, which
// counts as having no entries. A name without an entry gives an empty text.
QString TQFilterCatalogue::descriptionForFilterName(const QString &name)
{
    std::lock_guard lock(myDescriptionsLock);
    if (!myDescriptions) {
        const QString path = myBundle.pathForResource(QStringLiteral("filterDescriptions"), QStringLiteral("xml"));
        if (path.isEmpty())
            return {};
        Error error;
        const std::optional<QVariant> plist = propertyListFromFile(path, &error);
        if (!plist) {
            logWarning(QStringLiteral("Could not read file %1. %2").arg(path, error.localizedDescription()));
            return {};
        }
        myDescriptions = plist->toMap();
    }
    return myDescriptions->value(name).toString();
}

// Descriptors are held by unique pointers, so a returned pointer stays valid when the map grows,
// for as long as the catalogue lives.
TQFilterInfo *TQFilterCatalogue::filterInfoWithName(const QString &name)
{
    std::lock_guard lock(myFilterInfosLock);
    std::unique_ptr<TQFilterInfo> &info = myFilterInfos[name];
    if (!info)
        info = std::make_unique<TQFilterInfo>(name, this);
    return info.get();
}

// --- Plain functions --------------------------------------------------------------------------

ConstFilterPtr tqSharedFilterWithName(const QString &name) { return TQFilterCatalogue::shared().sharedFilterWithName(name); }

QStringList tqImageInputKeys(const Filter &filter)
{
    const QVariantMap attributes = filter.attributes();
    QStringList keys;
    for (const QString &key : filter.inputKeys())
        if (attributes.value(key).toMap().value(kCIAttributeClass).toString() == kImageClass)
            keys << key;
    return keys;
}

QStringList tqFilterCategories(const Filter &filter) { return filter.attributes().value(kCIAttributeFilterCategories).toStringList(); }

// Transitions do take images, so they are accepted by category before the test for image inputs,
// which would turn them down.
bool tqCanBeEffectsStackRoot(const Filter &filter)
{
    const QStringList categories = tqFilterCategories(filter);
    if (categories.contains(kCICategoryGenerator) || categories.contains(kCICategoryGradient) || categories.contains(kCICategoryTransition))
        return true;
    return tqImageInputKeys(filter).isEmpty();
}

QString TQLocalizedNameForCategory(const QString &category)
{
    const QString name = Filter::localizedNameForCategory(category);
    // Getting the category back unchanged is taken to mean that the registry has no display name
    // for it.
    if (name != category)
        return name;
    return localized(category);
}

} // namespace tq
