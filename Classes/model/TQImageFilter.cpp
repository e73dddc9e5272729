// The filter graphic: its filter by name, the attributes that mirror the filter's inputs, the
// output blended by intensity, default input graphics, the main input and side inputs, and the
// space its image inputs arrive in.
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQGraphicsTrack.h"

#include "Classes/model/TQFilterCatalogue.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Store/FetchRequest.h"
#include "Platform/Store/Predicate.h"

#include <QFileInfo>
#include <QUrl>
#include <cmath>

namespace tq {

namespace {

const QString kFilterName = QStringLiteral("filterName");
const QString kCIFilter = QStringLiteral("ciFilter");
const QString kIntensity = QStringLiteral("intensity");
const QString kGraphicAttributes = QStringLiteral("graphicAttributes");
// An attribute key is this prefix plus the filter's own input key: cutting the 9 characters off
// "ciFilter.inputScale" leaves "inputScale". Keys without it, such as "offset", belong to the
// graphic and not to the filter.
const QString kFilterPrefix = QStringLiteral("ciFilter.");
const QString kInputImageAttribute = QStringLiteral("ciFilter.inputImage");
const QString kInputBackgroundImageAttribute = QStringLiteral("ciFilter.inputBackgroundImage");
const QString kInputBacksideImageAttribute = QStringLiteral("ciFilter.inputBacksideImage");
const QString kInputScaleAttribute = QStringLiteral("ciFilter.inputScale");
const QString kInputAngleAttribute = QStringLiteral("ciFilter.inputAngle");
const QString kInputIntensityKey = QStringLiteral("inputIntensity");
const QString kOffset = QStringLiteral("offset");
const QString kScale = QStringLiteral("scale");
const QString kAngle = QStringLiteral("angle");

// The filter that blends an effect with its unfiltered input by the intensity.
const QString kIntensityFilterName = QStringLiteral("CIDissolveTransition");
// From this intensity on the effect shows unblended.
constexpr float kFullIntensity = 0.999f;
// Intensity changes smaller than this are no change.
constexpr float kIntensityTolerance = 1e-7f;
// The intensity attribute's display name, spelt as the interface has always shown it.
const QString kIntensityDisplayName = QStringLiteral("Filter Intesity");
constexpr float kIntensityMaxSliderValue = 1.0f;

// The casts are unchecked. They serve the accessors below, which are registered for this class
// alone.
TQImageFilter *fi(Object *o) { return static_cast<TQImageFilter *>(o); }
const TQImageFilter *fi(const Object *o) { return static_cast<const TQImageFilter *>(o); }

const bool registered = [] {
    const QMetaObject *cls = &TQImageFilter::staticMetaObject;
    Object::registerAccessor(cls, kFilterName, [](const Object *o) { return QVariant(fi(o)->filterName()); },
                             [](Object *o, const QVariant &v) { fi(o)->setFilterName(v.toString()); });
    Object::registerAccessor(cls, kIntensity, [](const Object *o) { return QVariant(fi(o)->intensity()); },
                             [](Object *o, const QVariant &v) { fi(o)->setIntensity(v.toFloat()); }, true);
    Object::registerAccessor(cls, QStringLiteral("sourceGraphic"), [](const Object *o) { return toVariant(fi(o)->sourceGraphic()); },
                             [](Object *o, const QVariant &v) { fi(o)->setSourceGraphic(tqGraphicFromVariant(v)); });
    Object::registerAccessor(cls, QStringLiteral("targetGraphic"), [](const Object *o) { return toVariant(fi(o)->targetGraphic()); },
                             [](Object *o, const QVariant &v) { fi(o)->setTargetGraphic(tqGraphicFromVariant(v)); });
    // The output depends on the live filter object as well as the intensity, which is why each
    // swap of myFilter is wrapped in change notices for "ciFilter".
    Object::registerAffectingKeyPaths(cls, QStringLiteral("outputCIImage"), {kIntensity, kCIFilter});
    Object::registerAffectingKeyPaths(cls, QStringLiteral("graphicAndRelatedGraphics"), {QStringLiteral("sourceGraphic"), QStringLiteral("targetGraphic")});
    return true;
}();

QString displayNameOf(const Filter &filter)
{
    const QString name = filter.attributes().value(kCIAttributeFilterDisplayName).toString();
    return name.isEmpty() ? Filter::localizedNameForFilterName(filter.name()) : name;
}

// Gives "inputImage" for "ciFilter.inputImage", and the whole key when it has no dot.
QString lastComponent(const QString &key)
{
    return key.section(QLatin1Char('.'), -1);
}

// Cuts at the last dot only, so "a.b.png" becomes "a.b". A name whose only dot comes first, such
// as ".png", stays whole rather than becoming empty.
QString deletingPathExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

} // namespace

TQImageFilter::TQImageFilter() = default;
TQImageFilter::~TQImageFilter() = default;

// --- the filter -------------------------------------------------------------------------------

QString TQImageFilter::filterName() const
{
    const QVariant v = primitiveValueForKey(kFilterName);
    return v.isValid() ? v.toString() : QString();
}

void TQImageFilter::filterKindMayHaveChanged()
{
    // Whether the graphic is a transition follows its filter.
    if (TQGraphicsTrack *track = storedTrack())
        track->transitionsMayHaveChanged();
}

// Stores the name, then makes the live filter match it. The counter is raised around the stored
// change so that the self observer does not build the filter first through
// makeFilterFromStoredName, which would skip the attribute update. The second step runs even for
// an unchanged name, so a filter that could not be found earlier is looked up again.
void TQImageFilter::setFilterName(const QString &name)
{
    if (name != filterName()) {
        ++myIsSettingFilter;
        willChangeValueForKey(kFilterName);
        // An empty name is stored as no value, which filterName reads back as an empty string.
        setPrimitiveValueForKey(name.isEmpty() ? QVariant() : QVariant(name), kFilterName);
        didChangeValueForKey(kFilterName);
        --myIsSettingFilter;
    }
    setFilterWithName(name);
}

// Swaps the live filter and brings everything that depends on it into line: the track's
// transitions, the attributes, the stored name and the display name. An unknown name is logged and
// leaves no filter.
void TQImageFilter::setFilterWithName(const QString &name)
{
    if (myFilter && myFilter->name() == name)
        return;
    // Has to be read before myFilter is replaced; the renaming at the end compares against it.
    const QString oldDisplayName = myFilter ? displayNameOf(*myFilter) : QString();
    const ConstFilterPtr shared = name.isEmpty() ? nullptr : tqSharedFilterWithName(name);
    if (!shared && !name.isEmpty())
        logMessage(QStringLiteral("Could not find filter %1").arg(name));
    // Keeps the previous filter alive past the swap, because ciFilterDidChange still asks for its
    // name.
    const std::shared_ptr<Filter> old = myFilter;
    willChangeValueForKey(kCIFilter);
    myFilter = shared ? shared->clone() : nullptr;   // the shared one has its defaults and default images
    didChangeValueForKey(kCIFilter);
    filterKindMayHaveChanged();
    ciFilterDidChange(old);
    if (!myFilter)
        return;
    const QString current = this->name();
    // Only a name that looks automatic is replaced: an empty one, or one ending in the old
    // filter's display name. With an old display name of "Blur", both "Blur" and "Soft Blur" are
    // renamed, while "Blur for titles" is kept.
    if (current.isEmpty() || (!oldDisplayName.isEmpty() && current.endsWith(oldDisplayName)))
        setUniqueNameFromName(displayNameOf(*myFilter), scene());
}

void TQImageFilter::ciFilterDidChange(const std::shared_ptr<Filter> &old)
{
    valuesNeedPushing();
    // Without a filter there is nothing to mirror: the attributes and their keyframes stay for
    // when a filter of that name is there again.
    if (!myFilter)
        return;
    updateAttributesForCurrentFilter();
    // The stored name follows the live filter only if it was in step with the old one, or if there
    // was no named old filter. After setFilterName the two normally agree already; this matters
    // when setFilterWithName is called directly. The counter again keeps the self observer from
    // reacting.
    if ((!old || old->name().isEmpty() || old->name() == filterName()) && filterName() != myFilter->name()) {
        ++myIsSettingFilter;
        willChangeValueForKey(kFilterName);
        setPrimitiveValueForKey(myFilter->name(), kFilterName);
        didChangeValueForKey(kFilterName);
        --myIsSettingFilter;
    }
    // A filter that has just become able to head a chain may still have no length of its own, so a
    // duration below the time tolerance is replaced by the default. A longer one is kept.
    if (canBeFilterRootGraphic() && duration() < TQTimeTolerance)
        setDuration(defaultDuration());
}

// Rebuilds the live filter from the stored name for fetches and for undo and redo. Unlike
// setFilterWithName it does not call ciFilterDidChange, so the attributes, the display name and
// the duration are left as the store has them. The track is still told, and the values are marked
// for pushing, since the clone holds only defaults.
void TQImageFilter::makeFilterFromStoredName()
{
    const QString name = filterName();
    if (myFilter && myFilter->name() == name)
        return;
    const ConstFilterPtr shared = name.isEmpty() ? nullptr : tqSharedFilterWithName(name);
    if (!shared && !name.isEmpty())
        logMessage(QStringLiteral("Could not find filter %1").arg(name));
    willChangeValueForKey(kCIFilter);
    myFilter = shared ? shared->clone() : nullptr;
    didChangeValueForKey(kCIFilter);
    filterKindMayHaveChanged();
    valuesNeedPushing();
}

void TQImageFilter::valuesNeedPushing()
{
    // A new filter holds its defaults until the attributes push their values into it again.
    if (TQScene *s = scene())
        s->setIsPreparedForRenderingForGraphic(false, this);
}

// Fits the attributes to the inputs of the live filter, which must not be null here. Compatible
// attributes stay with their keyframes, incompatible ones are replaced, and those of inputs the
// filter lacks are deleted. The intensity and placement attributes follow for filters that
// qualify.
void TQImageFilter::updateAttributesForCurrentFilter()
{
    ManagedObjectContext *context = managedObjectContext();
    // Takes the attribute out of the relationship before deleting it, and does not delete one that
    // is already marked as deleted.
    const auto remove = [&](TQGraphicAttribute *a) {
        removeObjectForKey(a, kGraphicAttributes);
        if (context && !a->isDeleted())
            context->deleteObject(a);
    };
    const QVariantMap attributes = myFilter->attributes();
    const QStringList inputs = myFilter->inputKeys();
    for (const QString &input : inputs) {
        const QVariantMap description = attributes.value(input).toMap();
        const QString key = kFilterPrefix + input;
        if (TQGraphicAttribute *existing = graphicAttributeForKey(key)) {
            // Keeping the existing attribute is what lets keyframes survive a change between
            // filters that share an input.
            if (existing->isCompatibleWithCIFilterAttributes(description))
                continue;
            remove(existing);
        }
        const int type = TQGraphicAttribute::typeFromCIAttributeClassName(description.value(kCIAttributeClass).toString());
        if (TQGraphicAttribute *a = addNewGraphicAttributeWithKey(key, type))
            a->takeSettingsFromCIFilterAttributes(description);
    }
    // Inputs of an earlier filter that this one lacks.
    for (TQGraphicAttribute *a : graphicAttributes()) {
        // Only keys of the form "ciFilter.x" are candidates: "offset" splits into one part and is
        // left alone.
        const QStringList parts = a->key().split(QLatin1Char('.'));
        if (parts.size() == 2 && parts[0] == kCIFilter && !inputs.contains(parts[1]))
            remove(a);
    }

    const QStringList categories = myFilter->categories();
    // Intensity and placement are handled only for filters with exactly one image input that are
    // neither distortions nor geometry adjustments. For the rest, the attributes already there are
    // neither added to nor removed from here on.
    if (categories.contains(kCICategoryDistortionEffect) || categories.contains(kCICategoryGeometryAdjustment)
        || tqImageInputKeys(*myFilter).size() != 1)
        return;
    // A filter with an intensity input of its own gets no second control for the blending
    // intensity.
    if (!inputs.contains(kInputIntensityKey) && !graphicAttributeForKey(kIntensity)) {
        if (TQGraphicAttribute *a = addNewGraphicAttributeWithKey(kIntensity, TQNumberAttributeType)) {
            a->setName(localized(kIntensityDisplayName));
            a->setMinSliderValue(0.0f);
            a->setMaxSliderValue(kIntensityMaxSliderValue);
            a->setDefaultValue(1.0);
        }
    }
    if (canBeFilterRootGraphic()) {
        if (!graphicAttributeForKey(kOffset))
            tqAddOffsetAttribute(this);
        // A scale input of the filter takes the place of the graphic's scale attribute, and
        // likewise the angle below. The offset has no such counterpart.
        if (!graphicAttributeForKey(kScale) && !graphicAttributeForKey(kInputScaleAttribute))
            tqAddScaleAttribute(this);
        if (!graphicAttributeForKey(kAngle) && !graphicAttributeForKey(kInputAngleAttribute))
            tqAddAngleAttribute(this);
    } else {
        // A filter that cannot head a chain takes its placement from the chain's head, so
        // placement attributes left from an earlier filter are removed.
        for (const QString &key : {kScale, kAngle, kOffset})
            if (TQGraphicAttribute *a = graphicAttributeForKey(key))
                remove(a);
    }
}

void TQImageFilter::setIntensity(float intensity)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, is turned
    // away as well.
    if (!(std::fabs(intensity - myIntensity) > kIntensityTolerance))
        return;
    willChangeValueForKey(kIntensity);
    myIntensity = intensity;
    didChangeValueForKey(kIntensity);
    postAttributedValueChangedForKey(kIntensity);
}

bool TQImageFilter::canBeFilterRootGraphic() const
{
    return myFilter && tqCanBeEffectsStackRoot(*myFilter);
}

// --- inputs -----------------------------------------------------------------------------------

QString TQImageFilter::filterParentGraphicKey() const
{
    // A transition has no parent in a chain: it joins two clips instead of continuing one.
    if (!myFilter || isTransition())
        return {};
    const QStringList inputs = myFilter->inputKeys();
    // The background is tested first because a compositing filter has both inputs: its background
    // then continues the chain, and inputImage becomes a side input.
    if (inputs.contains(kCIInputBackgroundImageKey))
        return kInputBackgroundImageAttribute;
    if (inputs.contains(kCIInputImageKey))
        return kInputImageAttribute;
    return {};
}

TQGraphicAttribute *TQImageFilter::filterParentGraphicAttribute() const
{
    const QString key = filterParentGraphicKey();
    return key.isEmpty() ? nullptr : graphicAttributeForKey(key);
}

TQGraphic *TQImageFilter::graphicOfInput(const QString &attributeKey) const
{
    const TQGraphicAttribute *a = attributeKey.isEmpty() ? nullptr : graphicAttributeForKey(attributeKey);
    if (!a)
        return nullptr;
    // Takes the first keyframe that holds a graphic, whatever the current time, and passes over
    // empty ones.
    for (TQTimedValue *k : a->timedValues())
        if (TQGraphic *g = k->graphicValue())
            return g;
    return nullptr;
}

// Puts the graphic into the keyframe in force at this filter's start, adding one if there is none.
// The result tells only whether the input has an attribute: it is also true when no keyframe could
// be created.
bool TQImageFilter::setGraphicOfInput(const QString &attributeKey, TQGraphic *graphic)
{
    TQGraphicAttribute *a = graphicAttributeForKey(attributeKey);
    if (!a)
        return false;
    TQTimedValue *k = a->closestEarlierTimedValueAtTime(startTime());
    if (!k) {
        ManagedObjectContext *context = managedObjectContext();
        k = context ? qobject_cast<TQTimedValue *>(context->insertNewObject(QStringLiteral("TimedValue"))) : nullptr;
        if (!k)
            return true;
        a->addTimedValuesObject(k);
    }
    k->setGraphicValue(graphic);
    return true;
}

TQGraphic *TQImageFilter::filterParentGraphic() const
{
    // Every walk up or down an effect chain asks each filter on its way.
    static TQGraphicStillMemo<TQGraphic *> parents;
    return parents.value(this, [this] { return graphicOfInput(filterParentGraphicKey()); });
}

void TQImageFilter::setFilterParentGraphic(TQGraphic *graphic)
{
    TQGraphicAttribute *a = filterParentGraphicAttribute();
    if (!a)
        return;
    TQTimedValue *k = a->currentTimedValue();
    // A null graphic never creates a keyframe; it only clears the current one. Without a current
    // keyframe, a single existing one is used wherever it lies, and an empty attribute gets a new
    // one. With several keyframes and none current, nothing changes, as there is no telling which
    // is meant.
    if (!k && graphic) {
        const std::vector<TQTimedValue *> keyframes = a->timedValues();
        if (keyframes.size() == 1) {
            k = keyframes.front();
        } else if (keyframes.empty()) {
            ManagedObjectContext *context = managedObjectContext();
            k = context ? qobject_cast<TQTimedValue *>(context->insertNewObject(QStringLiteral("TimedValue"))) : nullptr;
            if (k)
                a->addTimedValuesObject(k);
        }
    }
    if (k)
        k->setGraphicValue(graphic);
}

// Fills image inputs that show no graphic now, either with the page's own image for a back side or
// with the catalogue's default image. Needs a live filter and a context to insert into; inputs
// without a default stay empty.
void TQImageFilter::setDefaultGraphicsForMissingAttributeValues()
{
    ManagedObjectContext *context = managedObjectContext();
    if (!myFilter || !context)
        return;
    for (TQGraphicAttribute *a : graphicAttributes()) {
        if (a->type() != TQImageAttributeType)
            continue;
        TQTimedValue *current = a->currentTimedValue();
        if (current && current->graphicValue())
            continue;
        if (a->key() == kInputBacksideImageAttribute) {
            // The back of a page shows the page's own image.
            const TQGraphicAttribute *front = graphicAttributeForKey(kInputImageAttribute);
            const TQTimedValue *frontKey = front ? front->currentTimedValue() : nullptr;
            TQGraphic *page = frontKey ? frontKey->graphicValue() : nullptr;
            if (!page)
                continue;
            // An existing empty keyframe is filled in place; only without a current one is the
            // page set as the attribute's default.
            if (current)
                current->setGraphicValue(page);
            else
                a->setDefaultValue(toVariant(page));
            continue;
        }
        const QString path = TQFilterCatalogue::shared().defaultImagePathForKey(*myFilter, lastComponent(a->key()));
        if (path.isEmpty())
            continue;
        auto *image = qobject_cast<TQImage *>(context->insertNewObject(QStringLiteral("Image")));
        if (!image)
            continue;
        // A bare file name: the media are found among the program's resources wherever it runs.
        const QString fileName = QFileInfo(path).fileName();
        // Encoding makes the file name valid as a URL string: "Paper 1.png" becomes
        // "Paper%201.png".
        image->setMediaData(TQImageMediaData::imageMediaDataWithURLString(QString::fromUtf8(QUrl::toPercentEncoding(fileName)), context));
        image->setUniqueNameFromName(deletingPathExtension(fileName), scene());
        a->setDefaultValue(toVariant(image));
    }
}

// --- output -----------------------------------------------------------------------------------

Image TQImageFilter::outputCIImage()
{
    // Normally started on insertion or fetch; this covers a graphic whose observer was dropped
    // when it turned into a fault.
    if (!mySelfObserver)
        startObservingSelf();
    // Must come before the inputs are read, since a fresh clone holds only its defaults until the
    // attributes have been pushed into it.
    prepareForRendering();
    if (!myFilter)
        return {};
    Image output;
    try {
        // One input without a value is enough for a null image, so the filter is never asked to
        // render half set up.
        for (const QString &key : myFilter->inputKeys())
            if (!myFilter->value(key).isValid())
                return {};
        try {
            output = myFilter->outputImage();
        } catch (const std::exception &e) {
            logExceptionIn(QStringLiteral("image unit %1 outputImage").arg(myFilter->name()), e);
            return {};
        }
        const QVariant unfiltered = myFilter->value(kCIInputImageKey);
        // The dissolve runs from the unfiltered image to the effect with the intensity as its
        // time: at 0.25 the result is a quarter effect and three quarters original. A filter
        // without an input image value has nothing to blend with and shows its plain output.
        if (myIntensity < kFullIntensity && unfiltered.isValid()) {
            if (!myIntensityFilter)
                myIntensityFilter = Filter::filterWithNameAndDefaults(kIntensityFilterName);
            Error error;
            // The chain stops at the first value refused, and the effect is then shown unblended.
            // A null blend below also keeps the unblended output.
            if (myIntensityFilter && myIntensityFilter->setValue(kCIInputImageKey, unfiltered, &error)
                && myIntensityFilter->setValue(kCIInputTargetImageKey, QVariant::fromValue(output), &error)
                && myIntensityFilter->setValue(kCIInputTimeKey, double(myIntensity), &error)) {
                if (const Image blended = myIntensityFilter->outputImage())
                    output = blended;
            } else if (!error.isNull()) {
                logWarning(error.localizedDescription());
            }
        }
    } catch (const std::exception &e) {
        // The output keeps what it had when the exception came: the unblended effect if the
        // blending threw, null if it happened earlier.
        logCaughtException(name(), e);
    }
    return output;
}

QImage TQImageFilter::posterImage()
{
    // Uses the stored name, so the icon does not depend on whether the live filter could be made.
    const QString name = filterName();
    return name.isEmpty() ? QImage() : TQFilterCatalogue::shared().cgIcon(name);
}

// --- placement --------------------------------------------------------------------------------

void TQImageFilter::setStartTime(double sceneTime, int mode)
{
    // A transition cannot start before its source clip: with the source at 4.0, a request for 2.5
    // becomes 4.0. The clamp comes before the comparison below, so a request that ends at the
    // present start does nothing.
    if (isTransition())
        if (TQGraphic *source = sourceGraphic())
            sceneTime = std::max(source->startTime(), sceneTime);
    // Read before the base class moves the graphic; side inputs are recognised by this old start.
    const double oldStart = startTime();
    if (!(std::fabs(sceneTime - oldStart) >= TQTimeTolerance))
        return;
    TQGraphic::setStartTime(sceneTime, mode);
    if (mode == 0)
        moveSideInputsFrom(oldStart);
}

// Carries along the clips that feed the other image inputs, provided they started together with
// the filter. When it moves from 2.0 to 5.0, a side clip at 2.0 goes to 5.0 and one at 3.0 stays.
void TQImageFilter::moveSideInputsFrom(double oldStart)
{
    const double newStart = startTime();
    const QString mainKey = filterParentGraphicKey();
    // The chain's head carries this filter's start: moving it too would move the filter twice.
    // A transition's source and target are the clips it joins, not side inputs: a new
    // transition starts where the track's first clip does, and placing it must leave that clip
    // alone; one that follows its clips to their new overlap must not push them on.
    const TQGraphic *root = filterRootGraphic();
    const TQGraphic *source = sourceGraphic();
    const TQGraphic *target = targetGraphic();
    for (TQGraphicAttribute *a : graphicAttributes()) {
        if (a->type() != TQImageAttributeType || a->key() == mainKey)
            continue;
        const TQTimedValue *k = a->closestEarlierTimedValueAtTime(newStart);
        TQGraphic *side = k ? k->graphicValue() : nullptr;
        if (!side || side == this || side == root || side == source || side == target)
            continue;
        if (std::fabs(side->startTime() - oldStart) < TQTimeTolerance)
            side->setStartTime(newStart, 0);
    }
}

AffineTransform TQImageFilter::affineTransformForAttribute(const TQGraphicAttribute *attribute) const
{
    // Placement belongs to the head of the chain, so every other filter asks it. The test against
    // this keeps a head from calling itself without end.
    const TQGraphic *root = filterRootGraphic();
    return root && root != this ? root->affineTransformForAttribute(attribute) : TQGraphic::affineTransformForAttribute(attribute);
}

AffineTransform TQImageFilter::affineTransformToGlobalForAttribute(const TQGraphicAttribute *attribute) const
{
    const TQGraphic *root = filterRootGraphic();
    return root && root != this ? root->affineTransformToGlobalForAttribute(attribute)
                                : TQGraphic::affineTransformToGlobalForAttribute(attribute);
}

bool TQImageFilter::usesFilteredImagesForAttribute(const TQGraphicAttribute *) const { return isTransition(); }

// The cases are tried in order and the first match decides. Filters with one image input answer 0
// and transitions 1, before the chain is looked at; a filter that heads its own chain answers 0.
// What remains depends on the graphic in the input.
int TQImageFilter::imageTransformationModeForAttribute(const TQGraphicAttribute *attribute) const
{
    if (myFilter && tqImageInputKeys(*myFilter).size() == 1)
        return 0;
    if (isTransition())
        return 1;
    TQGraphic *root = filterRootGraphic();
    if (root == this)
        return 0;
    TQGraphic *input = nullptr;
    // As in graphicOfInput, the first keyframe holding a graphic stands for the whole attribute.
    if (attribute)
        for (TQTimedValue *k : attribute->timedValues())
            if ((input = k->graphicValue()))
                break;
    // An input from the same chain answers 0, and another clip on the same track 1. Otherwise the
    // head decides: when that is a track, the answer is 2.
    if (input && input->filterRootGraphic() == root)
        return 0;
    if (input && input->track() == track())
        return 1;
    return root ? root->imageTransformationModeForAttribute(attribute) : 1;
}

// --- values -----------------------------------------------------------------------------------

QVariant TQImageFilter::valueForAttributeKeyPath(const QString &keyPath) const
{
    // Prefixed keys are read from the live filter itself, and give an invalid value when there is
    // none.
    if (keyPath.startsWith(kFilterPrefix))
        return myFilter ? myFilter->value(keyPath.mid(kFilterPrefix.size())) : QVariant();
    return TQGraphic::valueForAttributeKeyPath(keyPath);
}

void TQImageFilter::setValueForAttributeKeyPath(const QVariant &value, const QString &keyPath)
{
    if (!keyPath.startsWith(kFilterPrefix)) {
        TQGraphic::setValueForAttributeKeyPath(value, keyPath);
        return;
    }
    // Without a filter the value is dropped and no change is posted; the attribute still has it
    // for a later filter.
    if (!myFilter)
        return;
    Error error;
    if (!myFilter->setValue(keyPath.mid(kFilterPrefix.size()), value, &error))
        logWarning(error.localizedDescription());
    postAttributedValueChangedForKey(keyPath);
}

void TQImageFilter::setNilValueForKey(const QString &key)
{
    if (key.startsWith(kFilterPrefix)) {
        const TQGraphicAttribute *a = graphicAttributeForKey(key);
        const bool image = a && a->type() == TQImageAttributeType;
        // An image input gets an empty image instead of no value, because outputCIImage returns
        // null as soon as one input is invalid.
        setValueForAttributeKeyPath(image ? QVariant::fromValue(Image::empty()) : QVariant(), key);
    } else if (key == kIntensity) {
        // No value means the full effect, the same as on insertion and fetch.
        setIntensity(1.0f);
    } else {
        TQGraphic::setNilValueForKey(key);
    }
}

// --- life -------------------------------------------------------------------------------------

void TQImageFilter::startObservingSelf()
{
    // Undo and redo put a stored name back without the setter: the live filter follows it,
    // and the attributes come back with the same undo step.
    mySelfObserver = std::make_unique<FunctionObserver>([this](const QString &, Object *, const KeyValueChange &change) {
        // Acts only after the change, when the new name can be read, and only if the change did
        // not come from this class's own setters.
        if (!change.isPrior && myIsSettingFilter == 0)
            makeFilterFromStoredName();
    });
    addObserver(mySelfObserver.get(), kFilterName, 0);
}

void TQImageFilter::awakeFromInsert()
{
    TQGraphic::awakeFromInsert();
    myIntensity = 1.0f;
    startObservingSelf();
}

void TQImageFilter::awakeFromFetch()
{
    TQGraphic::awakeFromFetch();
    // Made before observing starts: the stored attributes stay exactly as they were saved.
    makeFilterFromStoredName();
    // Set directly, without change notices: the graphic is only just waking, and the attribute
    // pushes its own value before rendering.
    myIntensity = 1.0f;
    startObservingSelf();
}

void TQImageFilter::didTurnIntoFault()
{
    // The observer's function holds a bare pointer to this graphic, so it goes before the base
    // class finishes the turn into a fault. The next outputCIImage starts a new one.
    mySelfObserver.reset();
    TQGraphic::didTurnIntoFault();
}

} // namespace tq
