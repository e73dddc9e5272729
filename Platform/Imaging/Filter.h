#pragma once
// Filters by name. A filter has ordered input keys, each described by an attribute dictionary
// (class, type, default, range, display name ...), values set by key as QVariants (a value of
// the wrong class is refused), and an output image built as a recipe from its inputs.
//
// Value classes: "NSNumber" (double, int, bool), "CIVector" (tq::Vector), "CIColor"
// (tq::Color), "CIImage" (tq::Image), "NSAffineTransform" (tq::AffineTransform), "NSString"
// (QString). An invalid QVariant unsets an input.
//
// An input's default is written once, in the filter's description: a filter reads an unset
// input as that default (numberValue and the other readers), so no read repeats it.
//
// The registry is one per process (this library is shared by the programs and the plug-ins).
// Filter objects are cheap to clone; making an output never changes the filter. A filter
// shared between users is handed out as a ConstFilterPtr; a caller that must set inputs, or
// hands a filter to another thread while changing it, works on a clone.
#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/Vector.h"
#include "Platform/Imaging/Image.h"

#include <QMetaType>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

Q_DECLARE_METATYPE(tq::Image)

namespace tq {

// Attribute keys.
inline const QString kCIAttributeFilterName = QStringLiteral("CIAttributeFilterName");
inline const QString kCIAttributeFilterDisplayName = QStringLiteral("CIAttributeFilterDisplayName");
inline const QString kCIAttributeFilterCategories = QStringLiteral("CIAttributeFilterCategories");
inline const QString kCIAttributeDescription = QStringLiteral("CIAttributeDescription");
inline const QString kCIAttributeName = QStringLiteral("CIAttributeName");
inline const QString kCIAttributeClass = QStringLiteral("CIAttributeClass");
inline const QString kCIAttributeType = QStringLiteral("CIAttributeType");
inline const QString kCIAttributeDefault = QStringLiteral("CIAttributeDefault");
inline const QString kCIAttributeIdentity = QStringLiteral("CIAttributeIdentity");
inline const QString kCIAttributeMin = QStringLiteral("CIAttributeMin");
inline const QString kCIAttributeMax = QStringLiteral("CIAttributeMax");
inline const QString kCIAttributeSliderMin = QStringLiteral("CIAttributeSliderMin");
inline const QString kCIAttributeSliderMax = QStringLiteral("CIAttributeSliderMax");
inline const QString kCIAttributeDisplayName = QStringLiteral("CIAttributeDisplayName");

// Attribute types.
inline const QString kCIAttributeTypeTime = QStringLiteral("CIAttributeTypeTime");
inline const QString kCIAttributeTypeScalar = QStringLiteral("CIAttributeTypeScalar");
inline const QString kCIAttributeTypeDistance = QStringLiteral("CIAttributeTypeDistance");
inline const QString kCIAttributeTypeAngle = QStringLiteral("CIAttributeTypeAngle");
inline const QString kCIAttributeTypeBoolean = QStringLiteral("CIAttributeTypeBoolean");
inline const QString kCIAttributeTypeInteger = QStringLiteral("CIAttributeTypeInteger");
inline const QString kCIAttributeTypeCount = QStringLiteral("CIAttributeTypeCount");
inline const QString kCIAttributeTypePosition = QStringLiteral("CIAttributeTypePosition");
inline const QString kCIAttributeTypeOffset = QStringLiteral("CIAttributeTypeOffset");
inline const QString kCIAttributeTypeRectangle = QStringLiteral("CIAttributeTypeRectangle");
inline const QString kCIAttributeTypeColor = QStringLiteral("CIAttributeTypeColor");
inline const QString kCIAttributeTypeOpaqueColor = QStringLiteral("CIAttributeTypeOpaqueColor");
inline const QString kCIAttributeTypeImage = QStringLiteral("CIAttributeTypeImage");
inline const QString kCIAttributeTypeTransform = QStringLiteral("CIAttributeTypeTransform");

// Categories.
inline const QString kCICategoryDistortionEffect = QStringLiteral("CICategoryDistortionEffect");
inline const QString kCICategoryGeometryAdjustment = QStringLiteral("CICategoryGeometryAdjustment");
inline const QString kCICategoryCompositeOperation = QStringLiteral("CICategoryCompositeOperation");
inline const QString kCICategoryHalftoneEffect = QStringLiteral("CICategoryHalftoneEffect");
inline const QString kCICategoryColorAdjustment = QStringLiteral("CICategoryColorAdjustment");
inline const QString kCICategoryColorEffect = QStringLiteral("CICategoryColorEffect");
inline const QString kCICategoryTransition = QStringLiteral("CICategoryTransition");
inline const QString kCICategoryTileEffect = QStringLiteral("CICategoryTileEffect");
inline const QString kCICategoryGenerator = QStringLiteral("CICategoryGenerator");
inline const QString kCICategoryGradient = QStringLiteral("CICategoryGradient");
inline const QString kCICategoryStylize = QStringLiteral("CICategoryStylize");
inline const QString kCICategorySharpen = QStringLiteral("CICategorySharpen");
inline const QString kCICategoryBlur = QStringLiteral("CICategoryBlur");
inline const QString kCICategoryVideo = QStringLiteral("CICategoryVideo");
inline const QString kCICategoryStillImage = QStringLiteral("CICategoryStillImage");
inline const QString kCICategoryBuiltIn = QStringLiteral("CICategoryBuiltIn");

// Common input keys.
inline const QString kCIInputImageKey = QStringLiteral("inputImage");
inline const QString kCIInputBackgroundImageKey = QStringLiteral("inputBackgroundImage");
inline const QString kCIInputTargetImageKey = QStringLiteral("inputTargetImage");
inline const QString kCIInputTimeKey = QStringLiteral("inputTime");
inline const QString kCIOutputImageKey = QStringLiteral("outputImage");

// Errors of setting an input; the description names the filter, the input and what is wrong.
inline const QString kFilterErrorDomain = QStringLiteral("org.scenira.FilterErrorDomain");
enum FilterErrorCode {
    kFilterNoSuchInputError = 1,     // the filter has no input of that name
    kFilterWrongClassError = 2,      // a value of another class than the input takes
    kFilterValueOutOfRangeError = 3, // a number that is not finite, a position beyond any image
};

class Filter;
using FilterPtr = std::shared_ptr<Filter>;
using ConstFilterPtr = std::shared_ptr<const Filter>;
struct FilterDescription;
using FilterDescriptionPtr = std::shared_ptr<const FilterDescription>;

// What the registry knows of a filter: its attributes, input order and how to make one.
struct FilterDescription {
    QString name;
    QStringList inputKeys;
    QVariantMap attributes; // filter-level keys plus one dictionary per input key
    std::function<FilterPtr(const FilterDescriptionPtr &)> make;
    QString plugInPath;     // the bundle it came from; empty for the engine's own
};

class Filter {
public:
    virtual ~Filter();

    // A new filter of that name with no input set, or null when no filter has that name.
    static FilterPtr filterWithName(const QString &name);
    // filterWithName followed by setDefaults.
    static FilterPtr filterWithNameAndDefaults(const QString &name);
    // Every registered name in one of the categories (all names for an empty list), sorted.
    static QStringList filterNamesInCategory(const QString &category);
    // The names in all of the given categories.
    static QStringList filterNamesInCategories(const QStringList &categories);
    static QString localizedNameForFilterName(const QString &name);
    static QString localizedNameForCategory(const QString &category);
    // The description registered for a name, or null.
    static FilterDescriptionPtr descriptionForName(const QString &name);
    // Registers (or replaces) a filter; plug-ins call this while they load.
    static void registerFilter(FilterDescription description);

    QString name() const { return myDescription->name; }
    // The filter's attributes: filter name, display name, categories, and per input its
    // dictionary.
    virtual QVariantMap attributes() const;
    QStringList inputKeys() const { return myDescription->inputKeys; }
    QStringList outputKeys() const { return {kCIOutputImageKey}; }
    QStringList categories() const;
    QString plugInPath() const { return myDescription->plugInPath; }

    // Every input with a default takes it; other inputs are unset.
    virtual void setDefaults();
    // Sets an input; a value of the wrong class is refused (answers false, explains in error).
    [[nodiscard]] bool setValue(const QString &key, const QVariant &value, Error *error = nullptr);
    // An input's value, or "outputImage" (a tq::Image, invalid when there is none). Kinds
    // whose inputs have computed defaults answer those for unset inputs.
    virtual QVariant value(const QString &key) const;
    bool hasValue(const QString &key) const { return myValues.contains(key); }
    // The output recipe, or the null image when inputs are missing.
    Image outputImage() const;

    // A copy with the same values (images are shared recipes, nothing is rendered).
    FilterPtr clone() const;

    // A switch that holds for every instance of the filter's kind (the key filter's median
    // smoothing); kinds without switches ignore it.
    virtual void setClassWideSwitch(const QString &name, bool on);

    // An input's value, else the default its description declares; invalid without either.
    QVariant valueOrDefault(const QString &key) const;
    // valueOrDefault in the input's class, for the filter kinds' outputs: the null image, 0,
    // the empty vector or the clear colour when the input has neither value nor default.
    Image imageValue(const QString &key) const;
    double numberValue(const QString &key) const;
    Vector vectorValue(const QString &key) const;
    Color colorValue(const QString &key) const;

protected:
    explicit Filter(FilterDescriptionPtr description) : myDescription(std::move(description)) {}
    Filter(const Filter &) = default;
    virtual Image computeOutput() const = 0;
    virtual FilterPtr copy() const = 0;
    // Lets a subclass see or reject a value after the class check.
    [[nodiscard]] virtual bool acceptValue(const QString &, const QVariant &, Error *) { return true; }

    FilterDescriptionPtr myDescription;
    QVariantMap myValues;
};

// The engine's own filters: a description plus a function from the filter to its output.
class FunctionFilter final : public Filter {
public:
    using OutputFn = std::function<Image(const Filter &)>;
    FunctionFilter(FilterDescriptionPtr description, OutputFn fn) : Filter(std::move(description)), myFn(std::move(fn)) {}

protected:
    Image computeOutput() const override { return myFn ? myFn(*this) : Image(); }
    FilterPtr copy() const override { return std::make_shared<FunctionFilter>(*this); }

private:
    OutputFn myFn;
};

// Builds a FilterDescription input by input, in order.
class FilterBuilder {
public:
    FilterBuilder(const QString &name, const QString &displayName, const QStringList &categories);

    FilterBuilder &description(const QString &text);
    FilterBuilder &image(const QString &key, const QString &displayName = {});
    FilterBuilder &number(const QString &key, double def, double min, double max, const QString &type = kCIAttributeTypeScalar,
                          const QString &displayName = {});
    // Sliders narrower than the hard range.
    FilterBuilder &numberSlider(const QString &key, double def, double min, double max, double sliderMin, double sliderMax,
                                const QString &type = kCIAttributeTypeScalar, const QString &displayName = {});
    FilterBuilder &vector(const QString &key, const Vector &def, const QString &type = {}, const QString &displayName = {});
    FilterBuilder &color(const QString &key, const Color &def, const QString &displayName = {});
    FilterBuilder &transform(const QString &key, const AffineTransform &def, const QString &displayName = {});
    FilterBuilder &string(const QString &key, const QString &def, const QString &displayName = {});
    // Sets the identity value of the last input added.
    FilterBuilder &identity(const QVariant &value);
    // Any extra attribute on the last input.
    FilterBuilder &attribute(const QString &key, const QVariant &value);

    // Registers the filter with its output function.
    void output(FunctionFilter::OutputFn fn);

private:
    FilterBuilder &add(const QString &key, const QString &cls, const QString &type, const QString &displayName);
    FilterDescription myDescription;
    QString myLastKey;
};

// "inputRadius" -> "Radius", as the display name of inputs that do not give one.
QString displayNameForInputKey(const QString &key);

} // namespace tq
