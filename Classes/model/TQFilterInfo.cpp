/*
 * Answers the name, icon and description of one filter by asking a catalogue, and gives the same
 * values under the keys that browsers use. The icon is kept after the first successful request,
 * while names and descriptions are looked up each time. The catalogue is held by a plain pointer,
 * so it must outlive the descriptor.
 */
#include "Classes/model/TQFilterInfo.h"

#include "Classes/model/TQFilterCatalogue.h"
#include "Platform/Base/Assert.h"
#include "Platform/Base/StringsTable.h"

namespace tq {

TQFilterInfo *TQFilterInfo::filterInfoWithName(const QString &aName)
{
    // Only a null name is refused; an empty one that is not null passes.
    TQ_ASSERT_MSG(!aName.isNull(), QStringLiteral("Invalid parameter not satisfying: %1").arg(QStringLiteral("aName != nil")));
    return TQFilterCatalogue::shared().filterInfoWithName(aName);
}

QString TQFilterInfo::descriptionForFilterName(const QString &name) { return TQFilterCatalogue::shared().descriptionForFilterName(name); }

TQFilterInfo::TQFilterInfo(const QString &name, TQFilterCatalogue *catalogue) : myName(name), myCatalogue(catalogue) {}

TQFilterCatalogue &TQFilterInfo::catalogue() const { return myCatalogue ? *myCatalogue : TQFilterCatalogue::shared(); }

QString TQFilterInfo::localizedName() const { return Filter::localizedNameForFilterName(myName); }

// The lock is held while the icon is made, so a second caller waits for it. A null icon leaves the
// field null, and the next call asks again.
QImage TQFilterInfo::image()
{
    std::lock_guard lock(myLock);
    if (myImage.isNull())
        myImage = catalogue().icon(myName);
    return myImage;
}

QString TQFilterInfo::filterDescription()
{
    ConstFilterPtr filter;
    QString text;
    {
        std::lock_guard lock(myLock);
        filter = catalogue().sharedFilterWithName(myName);
        if (filter)
            text = filter->attributes().value(kCIAttributeDescription).toString();
        if (text.isEmpty())
            text = catalogue().descriptionForFilterName(myName);
    }
    // A text starting with "TQ" is used as a key into the plug-in's strings, and is its own
    // fallback. This runs after the lock is released, so reading the bundle does not block
    // image().
    if (text.startsWith(QLatin1String("TQ")) && filter && !filter->plugInPath().isEmpty())
        text = localizedString(Bundle(filter->plugInPath(), {}), text, text, QStringLiteral("Description"));
    return text;
}

// QString's comparison promises only a sign, so the result is reduced to -1, 0 or 1.
int TQFilterInfo::compareLocalizedName(const TQFilterInfo &other) const
{
    const int c = localizedName().compare(other.localizedName());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QVariant TQFilterInfo::objectForKey(const QString &key)
{
    if (key == QLatin1String("ImagePath"))
        return QStringLiteral("CIFilter/%1").arg(myName);
    if (key == QLatin1String("CachedThumb") || key == QLatin1String("image") || key == QLatin1String("imageRepresentation"))
        return image();
    if (key == QLatin1String("Caption") || key == QLatin1String("localizedName") || key == QLatin1String("imageTitle"))
        return localizedName();
    if (key == QLatin1String("Rating"))
        return 0;
    if (key == QLatin1String("Comment") || key == QLatin1String("filterDescription") || key == QLatin1String("imageSubtitle"))
        return filterDescription();
    if (key == QLatin1String("name") || key == QLatin1String("imageUID"))
        return myName;
    if (key == QLatin1String("imageRepresentationType"))
        return imageRepresentationType();
    return {};
}

} // namespace tq
