#pragma once
// A light, cached descriptor of one filter (name, display name, icon, description) for pickers,
// the image browser and the media browser. Descriptors are asked for from background threads
// (the library panel loads thumbnails off the main thread), so each guards its own state.
#include <QImage>
#include <QString>
#include <QVariant>
#include <mutex>

namespace tq {

class TQFilterCatalogue;

inline const QString IKImageBrowserNSImageRepresentationType = QStringLiteral("IKImageBrowserNSImageRepresentationType");

class TQFilterInfo {
public:
    // The descriptor of the shared catalogue for a name (not null), made on a miss; the
    // catalogue keeps it.
    static TQFilterInfo *filterInfoWithName(const QString &aName);
    // The "filterDescriptions" entry for a name, or empty.
    static QString descriptionForFilterName(const QString &name);

    explicit TQFilterInfo(const QString &name, TQFilterCatalogue *catalogue = nullptr);
    TQFilterInfo(const TQFilterInfo &) = delete;
    TQFilterInfo &operator=(const TQFilterInfo &) = delete;

    QString name() const { return myName; }
    // The registry's display name of the filter.
    QString localizedName() const;
    // The shared filter's icon, fetched once it exists and kept.
    QImage image();
    // The filter's own description, else the "filterDescriptions" entry; plug-in texts
    // ("TQ…") are translated through their bundle's "Description" table.
    QString filterDescription();
    // Orders by display name (plain string comparison): -1, 0 or 1.
    int compareLocalizedName(const TQFilterInfo &other) const;
    // Media-browser item metadata: "ImagePath", "CachedThumb", "Caption", "Rating", "Comment",
    // or the value of the descriptor's own property of that name; invalid for anything else.
    QVariant objectForKey(const QString &key);

    // Image browser item.
    QString imageUID() const { return myName; }
    QString imageRepresentationType() const { return IKImageBrowserNSImageRepresentationType; }
    QImage imageRepresentation() { return image(); }
    QString imageTitle() const { return localizedName(); }
    QString imageSubtitle() { return filterDescription(); }

private:
    TQFilterCatalogue &catalogue() const;

    std::mutex myLock;
    QImage myImage;
    QString myName;
    TQFilterCatalogue *myCatalogue;
};

} // namespace tq
