/*
 * Keeps a process-wide table of filter descriptions by name and builds filters from it, checks and
 * stores their input values, and offers a fluent builder for describing new ones. A FilterBuilder
 * collects attributes and ends in output(), which hands the description to the registry. Looking
 * up a name finds that description and calls its make function, so the filter and the table share
 * one immutable description. Values enter a filter through setValue(), which tests them against
 * the attributes of their input. The typed readers then fall back to the declared default where
 * nothing is stored. Lookups and registrations first make sure the built-in filters are present.
 */
#include "Platform/Imaging/Filter.h"

#include "Platform/Base/StringsTable.h"
#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <QHash>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace tq {

namespace {

// Largest magnitude of a vector component, inclusive and for either sign; isUsableValue() swaps in
// a wider limit for rectangles.
constexpr float kMaxVectorComponent = 1e8f;

// The mutex guards byName only. The descriptions are const once stored, so a pointer copied out
// under the lock can be read after it is released.
struct Registry {
    std::mutex mutex;
    std::map<QString, FilterDescriptionPtr> byName;
};

Registry &registry()
{
    static Registry *r = new Registry; // never destroyed, like the thread pool
    return *r;
}

// The engine's own filters register on first use of the registry, outside its lock, so that
// any filter registered later (a plug-in's) replaces a built-in of its name.
thread_local bool tRegisteringBuiltIns = false;

// Call this before taking the registry mutex: registering the built-ins takes that same
// non-recursive mutex through registerFilter().
void ensureBuiltIns()
{
    // registerAll() comes back here through registerFilter() on the same thread. Entering
    // call_once again from inside its own callable would deadlock, so the flag cuts the recursion.
    // It is per thread, so other threads still wait in call_once until the built-ins are complete.
    if (tRegisteringBuiltIns)
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        tRegisteringBuiltIns = true;
        filters::registerAll();
        tRegisteringBuiltIns = false;
    });
}

// Lists the accepted types explicitly instead of asking QVariant whether it can convert, since a
// string such as "3" converts to double too and must not pass for a number.
bool isNumberType(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Whether a value fits an attribute class; numbers are kept as doubles.
bool acceptsClass(const QString &cls, const QVariant &v, QVariant *normalized)
{
    *normalized = v;
    if (cls == QLatin1String("NSNumber")) {
        // Any accepted number type ends up as a double, so true is stored as 1.0 and an int 3 as
        // 3.0.
        if (!isNumberType(v))
            return false;
        *normalized = v.toDouble();
        return true;
    }
    // This and the classes below need the exact type; nothing is converted, and the value is kept
    // as given.
    if (cls == QLatin1String("CIVector"))
        return v.metaType() == QMetaType::fromType<Vector>();
    if (cls == QLatin1String("CIColor"))
        return v.metaType() == QMetaType::fromType<Color>();
    if (cls == QLatin1String("CIImage"))
        return v.metaType() == QMetaType::fromType<Image>();
    if (cls == QLatin1String("NSAffineTransform"))
        return v.metaType() == QMetaType::fromType<AffineTransform>();
    if (cls == QLatin1String("NSString"))
        return v.metaType() == QMetaType::fromType<QString>();
    return true; // classes the engine does not check
}

// Gives a null string for a category not in the table, which localizedNameForCategory() takes as
// the sign to show the identifier itself.
QString categoryEnglishName(const QString &category)
{
    static const QHash<QString, QString> names = {
        {kCICategoryDistortionEffect, QStringLiteral("Distortion")},
        {kCICategoryGeometryAdjustment, QStringLiteral("Geometry Adjustment")},
        {kCICategoryCompositeOperation, QStringLiteral("Composite Operation")},
        {kCICategoryHalftoneEffect, QStringLiteral("Halftone Effect")},
        {kCICategoryColorAdjustment, QStringLiteral("Color Adjustment")},
        {kCICategoryColorEffect, QStringLiteral("Color Effect")},
        {kCICategoryTransition, QStringLiteral("Transition")},
        {kCICategoryTileEffect, QStringLiteral("Tile Effect")},
        {kCICategoryGenerator, QStringLiteral("Generator")},
        {kCICategoryGradient, QStringLiteral("Gradient")},
        {kCICategoryStylize, QStringLiteral("Stylize")},
        {kCICategorySharpen, QStringLiteral("Sharpen")},
        {kCICategoryBlur, QStringLiteral("Blur")},
        {kCICategoryVideo, QStringLiteral("Video")},
        {kCICategoryStillImage, QStringLiteral("Still Image")},
        {kCICategoryBuiltIn, QStringLiteral("Built-In")},
    };
    return names.value(category);
}

} // namespace

// Makes a label from an input key: "inputTargetImage" loses its prefix and becomes "Target Image",
// and "radius" becomes "Radius".
QString displayNameForInputKey(const QString &key)
{
    QString k = key;
    // The prefix goes only when a capital follows, so a key like "inputs" stays whole. The size
    // test comes first because it keeps k[5] in range.
    if (k.startsWith(QLatin1String("input")) && k.size() > 5 && k[5].isUpper())
        k = k.mid(5);
    QString out;
    for (int i = 0; i < k.size(); ++i) {
        // A space goes in only where a capital follows a character that is not one, so a run of
        // capitals stays together: "RVector" is left as it is.
        if (i > 0 && k[i].isUpper() && !k[i - 1].isUpper())
            out += QLatin1Char(' ');
        out += (i == 0) ? k[i].toUpper() : k[i];
    }
    return out;
}

// ---- registry -----------------------------------------------------------------------------

void Filter::registerFilter(FilterDescription description)
{
    // Incomplete descriptions are dropped silently. This is what lets filterWithName() call make
    // without testing it.
    if (description.name.isEmpty() || !description.make)
        return;
    ensureBuiltIns();
    auto ptr = std::make_shared<const FilterDescription>(std::move(description));
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // std::move is only a cast here, and the pointer is emptied by the assignment itself, after
    // its name has served as the key. Filters already made from a replaced description keep the
    // old one alive through their own pointer.
    r.byName[ptr->name] = std::move(ptr);
}

FilterDescriptionPtr Filter::descriptionForName(const QString &name)
{
    ensureBuiltIns();
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second;
}

// The lock is released again inside descriptionForName(), so make runs without it and may itself
// use the registry. The description is passed in so that the new filter can hold on to it.
FilterPtr Filter::filterWithName(const QString &name)
{
    const FilterDescriptionPtr d = descriptionForName(name);
    if (!d)
        return nullptr;
    return d->make(d);
}

FilterPtr Filter::filterWithNameAndDefaults(const QString &name)
{
    FilterPtr f = filterWithName(name);
    if (f)
        f->setDefaults();
    return f;
}

// A filter must carry all the given categories, not just one of them; an empty list therefore
// matches every registered filter.
QStringList Filter::filterNamesInCategories(const QStringList &categories)
{
    ensureBuiltIns();
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    QStringList names;
    for (const auto &[name, d] : r.byName) {
        const QStringList cats = d->attributes.value(kCIAttributeFilterCategories).toStringList();
        bool all = true;
        for (const QString &c : categories)
            all = all && cats.contains(c);
        if (all)
            names << name;
    }
    return names; // the map keeps them sorted
}

QStringList Filter::filterNamesInCategory(const QString &category)
{
    // An empty category means no restriction. Passed on as a list holding one empty string, it
    // would instead ask for filters that carry an empty category name.
    return filterNamesInCategories(category.isEmpty() ? QStringList{} : QStringList{category});
}

// Falls back to the registered name when the filter is unknown or has no display name, so the
// caller gets something to show either way. A filter with a plug-in path has its name looked up in
// the bundle at that path.
QString Filter::localizedNameForFilterName(const QString &name)
{
    const FilterDescriptionPtr d = descriptionForName(name);
    if (!d)
        return name;
    const QString display = d->attributes.value(kCIAttributeFilterDisplayName).toString();
    if (display.isEmpty())
        return name;
    if (!d->plugInPath.isEmpty())
        return localizedString(Bundle(d->plugInPath, {}), display, display, QStringLiteral("Description"));
    return localized(display);
}

QString Filter::localizedNameForCategory(const QString &category)
{
    const QString english = categoryEnglishName(category);
    return english.isEmpty() ? category : localized(english);
}

// ---- filter objects -----------------------------------------------------------------------

Filter::~Filter() = default;

QVariantMap Filter::attributes() const { return myDescription->attributes; }

QStringList Filter::categories() const { return myDescription->attributes.value(kCIAttributeFilterCategories).toStringList(); }

// Brings each input back to its declared state, discarding what was set before. Defaults pass
// through setValue(), so they meet the same checks and number conversion as a caller's value.
void Filter::setDefaults()
{
    for (const QString &key : myDescription->inputKeys) {
        const QVariantMap a = myDescription->attributes.value(key).toMap();
        const auto it = a.constFind(kCIAttributeDefault);
        // A default its own filter refuses (of the wrong class) leaves the input unset, as
        // one without a default: never an earlier value kept in its place.
        if (it == a.constEnd() || !setValue(key, it.value()))
            myValues.remove(key);
    }
}

namespace {

Error filterError(int code, const QString &description)
{
    return Error(kFilterErrorDomain, code, {{kLocalizedDescriptionKey, description}});
}

// Whether a value of an input's class is one the kernels can use; explains why not.
bool isUsableValue(const QString &cls, const QString &type, const QVariant &v, QString *why)
{
    // Kernels turn numbers into sizes, counts, positions and pixel values: NaN or infinity is
    // no amount, and no image reaches a position a hundred million pixels away (rectangles
    // alone may span everything, the largest float standing for no bound).
    if (cls == QLatin1String("NSNumber") && !std::isfinite(v.toDouble())) {
        *why = QStringLiteral("takes a finite number");
        return false;
    }
    if (cls == QLatin1String("CIVector")) {
        const Vector vec = v.value<Vector>();
        const float limit = type == kCIAttributeTypeRectangle ? std::numeric_limits<float>::max() : kMaxVectorComponent;
        for (int i = 0; i < vec.count(); ++i) {
            // The comparison is negated so that NaN, for which every comparison is false, is
            // refused along with values that are too large. Infinity fails even the rectangle
            // limit, as it exceeds the largest float.
            if (!(std::fabs(vec.valueAtIndex(i)) <= limit)) {
                *why = QStringLiteral("takes finite components of at most %1").arg(kMaxVectorComponent);
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Tests run from cheap to specific: the key must exist, then the class must match, the value must
// be usable, and finally acceptValue() has its say. The new value is stored only after all of them
// pass, so a refusal returns false without overwriting the stored one.
bool Filter::setValue(const QString &key, const QVariant &value, Error *error)
{
    if (!myDescription->inputKeys.contains(key)) {
        // The multi-argument arg() fills all markers in one pass, so a key that itself contains
        // "%1" is not expanded again.
        if (error)
            *error = filterError(kFilterNoSuchInputError, QStringLiteral("The filter %1 has no input %2.").arg(name(), key));
        return false;
    }
    // An invalid QVariant unsets the input without consulting acceptValue(). Afterwards value()
    // returns an invalid QVariant, while the typed readers see the default.
    if (!value.isValid()) {
        myValues.remove(key);
        return true;
    }
    const QVariantMap input = myDescription->attributes.value(key).toMap();
    const QString cls = input.value(kCIAttributeClass).toString();
    QVariant normalized;
    if (!acceptsClass(cls, value, &normalized)) {
        if (error)
            *error = filterError(kFilterWrongClassError,
                                 QStringLiteral("The input %1 of %2 takes a %3, not a %4.").arg(key, name(), cls, QString::fromLatin1(value.typeName())));
        return false;
    }
    QString why;
    if (!isUsableValue(cls, input.value(kCIAttributeType).toString(), normalized, &why)) {
        if (error)
            *error = filterError(kFilterValueOutOfRangeError, QStringLiteral("The input %1 of %2 %3.").arg(key, name(), why));
        return false;
    }
    // Gets the normalized value, a double for numbers, while myValues still holds the previous
    // one. The error is passed along for it to fill in.
    if (!acceptValue(key, normalized, error))
        return false;
    myValues.insert(key, normalized);
    return true;
}

// For an input this reports only what was stored, not its default. The output key is computed anew
// on each call, and an empty result comes back as an invalid QVariant.
QVariant Filter::value(const QString &key) const
{
    if (key == kCIOutputImageKey) {
        const Image img = outputImage();
        return img ? QVariant::fromValue(img) : QVariant();
    }
    return myValues.value(key);
}

Image Filter::outputImage() const { return computeOutput(); }

FilterPtr Filter::clone() const { return copy(); }

void Filter::setClassWideSwitch(const QString &, bool) {}

// The default comes straight from the attributes and has not been through setValue(), so it may be
// of another type, such as an int. The typed readers below therefore check the type again.
QVariant Filter::valueOrDefault(const QString &key) const
{
    const auto it = myValues.constFind(key);
    if (it != myValues.constEnd())
        return it.value();
    return myDescription->attributes.value(key).toMap().value(kCIAttributeDefault);
}

// Gives an empty Image when the input is unset without a default or holds another type; the vector
// and color readers do likewise with a default-constructed value.
Image Filter::imageValue(const QString &key) const
{
    const QVariant v = valueOrDefault(key);
    return v.metaType() == QMetaType::fromType<Image>() ? v.value<Image>() : Image();
}

// Unset inputs without a numeric default read as 0. Testing for any number type, not just double,
// lets an int default through.
double Filter::numberValue(const QString &key) const
{
    const QVariant v = valueOrDefault(key);
    return isNumberType(v) ? v.toDouble() : 0.0;
}

Vector Filter::vectorValue(const QString &key) const
{
    const QVariant v = valueOrDefault(key);
    return v.metaType() == QMetaType::fromType<Vector>() ? v.value<Vector>() : Vector();
}

Color Filter::colorValue(const QString &key) const
{
    const QVariant v = valueOrDefault(key);
    return v.metaType() == QMetaType::fromType<Color>() ? v.value<Color>() : Color();
}

// ---- builder ------------------------------------------------------------------------------

FilterBuilder::FilterBuilder(const QString &name, const QString &displayName, const QStringList &categories)
{
    myDescription.name = name;
    myDescription.attributes.insert(kCIAttributeFilterName, name);
    myDescription.attributes.insert(kCIAttributeFilterDisplayName, displayName);
    QStringList cats = categories;
    // Every filter made with the builder is listed as built-in, once, whether or not its caller
    // asked for it.
    if (!cats.contains(kCICategoryBuiltIn))
        cats << kCICategoryBuiltIn;
    myDescription.attributes.insert(kCIAttributeFilterCategories, cats);
    // The output is described among the attributes but not added to inputKeys, so describing it
    // does not make it settable.
    myDescription.attributes.insert(kCIOutputImageKey, QVariantMap{{kCIAttributeClass, QStringLiteral("CIImage")}, {kCIAttributeType, kCIAttributeTypeImage}});
}

FilterBuilder &FilterBuilder::description(const QString &text)
{
    myDescription.attributes.insert(kCIAttributeDescription, text);
    return *this;
}

// An input needs both entries: setValue() looks for the key in inputKeys and reads its class from
// the attribute map. Add each key once, since a repeat lists it twice and replaces the attributes
// gathered so far.
FilterBuilder &FilterBuilder::add(const QString &key, const QString &cls, const QString &type, const QString &displayName)
{
    QVariantMap a;
    a.insert(kCIAttributeName, key);
    a.insert(kCIAttributeClass, cls);
    if (!type.isEmpty())
        a.insert(kCIAttributeType, type);
    a.insert(kCIAttributeDisplayName, displayName.isEmpty() ? displayNameForInputKey(key) : displayName);
    myDescription.inputKeys << key;
    myDescription.attributes.insert(key, a);
    myLastKey = key;
    return *this;
}

// Applies to the input added last, so an add must come first. toMap() returns a copy, which is why
// the changed map is inserted again.
FilterBuilder &FilterBuilder::attribute(const QString &key, const QVariant &value)
{
    QVariantMap a = myDescription.attributes.value(myLastKey).toMap();
    a.insert(key, value);
    myDescription.attributes.insert(myLastKey, a);
    return *this;
}

FilterBuilder &FilterBuilder::identity(const QVariant &value) { return attribute(kCIAttributeIdentity, value); }

FilterBuilder &FilterBuilder::image(const QString &key, const QString &displayName)
{
    return add(key, QStringLiteral("CIImage"), kCIAttributeTypeImage, displayName);
}

FilterBuilder &FilterBuilder::number(const QString &key, double def, double min, double max, const QString &type, const QString &displayName)
{
    return numberSlider(key, def, min, max, min, max, type, displayName);
}

// The limits and slider range are recorded as attributes for readers of the description;
// setValue() itself does not compare a value with them.
FilterBuilder &FilterBuilder::numberSlider(const QString &key, double def, double min, double max, double sliderMin, double sliderMax,
                                           const QString &type, const QString &displayName)
{
    add(key, QStringLiteral("NSNumber"), type, displayName);
    attribute(kCIAttributeDefault, def);
    attribute(kCIAttributeMin, min);
    attribute(kCIAttributeMax, max);
    attribute(kCIAttributeSliderMin, sliderMin);
    return attribute(kCIAttributeSliderMax, sliderMax);
}

FilterBuilder &FilterBuilder::vector(const QString &key, const Vector &def, const QString &type, const QString &displayName)
{
    add(key, QStringLiteral("CIVector"), type, displayName);
    return attribute(kCIAttributeDefault, QVariant::fromValue(def));
}

FilterBuilder &FilterBuilder::color(const QString &key, const Color &def, const QString &displayName)
{
    add(key, QStringLiteral("CIColor"), kCIAttributeTypeColor, displayName);
    return attribute(kCIAttributeDefault, QVariant::fromValue(def));
}

FilterBuilder &FilterBuilder::transform(const QString &key, const AffineTransform &def, const QString &displayName)
{
    add(key, QStringLiteral("NSAffineTransform"), kCIAttributeTypeTransform, displayName);
    return attribute(kCIAttributeDefault, QVariant::fromValue(def));
}

FilterBuilder &FilterBuilder::string(const QString &key, const QString &def, const QString &displayName)
{
    add(key, QStringLiteral("NSString"), {}, displayName);
    return attribute(kCIAttributeDefault, def);
}

// Ends the chain: the description is moved out and registered, so the builder is spent afterwards.
void FilterBuilder::output(FunctionFilter::OutputFn fn)
{
    FilterDescription d = std::move(myDescription);
    // The description arrives as an argument instead of being captured; a captured pointer would
    // make the description own itself through make and never be freed. The function stays in the
    // lambda, ready for the next filter made.
    d.make = [fn = std::move(fn)](const FilterDescriptionPtr &desc) -> FilterPtr { return std::make_shared<FunctionFilter>(desc, fn); };
    Filter::registerFilter(std::move(d));
}

} // namespace tq
