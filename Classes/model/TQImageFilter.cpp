#include "Classes/model/TQImageFilter.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Log.h"
#include "Platform/Imaging/Filter.h"

#include <algorithm>

namespace tq {

namespace {

const QString kFilterName = QStringLiteral("filterName");
const QString kFilterPrefix = QStringLiteral("ciFilter.");
const QString kInputImageAttribute = QStringLiteral("ciFilter.inputImage");
const QString kInputTargetImageAttribute = QStringLiteral("ciFilter.inputTargetImage");
const QString kInputBackgroundImageAttribute = QStringLiteral("ciFilter.inputBackgroundImage");

TQImageFilter *fi(Object *o) { return static_cast<TQImageFilter *>(o); }
const TQImageFilter *fi(const Object *o) { return static_cast<const TQImageFilter *>(o); }

const bool registered = [] {
    const QMetaObject *cls = &TQImageFilter::staticMetaObject;
    Object::registerAccessor(cls, kFilterName, [](const Object *o) { return QVariant(fi(o)->filterName()); },
                             [](Object *o, const QVariant &v) { fi(o)->setFilterName(v.toString()); });
    Object::registerAccessor(cls, QStringLiteral("sourceGraphic"), [](const Object *o) { return toVariant(fi(o)->sourceGraphic()); },
                             [](Object *o, const QVariant &v) { fi(o)->setSourceGraphic(tqGraphicFromVariant(v)); });
    Object::registerAccessor(cls, QStringLiteral("targetGraphic"), [](const Object *o) { return toVariant(fi(o)->targetGraphic()); },
                             [](Object *o, const QVariant &v) { fi(o)->setTargetGraphic(tqGraphicFromVariant(v)); });
    return true;
}();

} // namespace

TQImageFilter::TQImageFilter() = default;
TQImageFilter::~TQImageFilter() = default;

QString TQImageFilter::filterName() const
{
    const QVariant v = primitiveValueForKey(kFilterName);
    return v.isValid() ? v.toString() : QString();
}

void TQImageFilter::makeFilter()
{
    const QString name = filterName();
    myFilter = name.isEmpty() ? nullptr : Filter::filterWithNameAndDefaults(name);
    if (!myFilter && !name.isEmpty())
        logWarning(QStringLiteral("There is no filter named %1").arg(name));
    // Whether the graphic is a transition follows its filter.
    if (TQGraphicsTrack *track = storedTrack())
        track->transitionsMayHaveChanged();
}

void TQImageFilter::setFilterName(const QString &name)
{
    if (name == filterName() && myFilter)
        return;
    willChangeValueForKey(kFilterName);
    setPrimitiveValueForKey(name.isEmpty() ? QVariant() : QVariant(name), kFilterName);
    didChangeValueForKey(kFilterName);
    makeFilter();
    if (!myFilter)
        return;
    ManagedObjectContext *context = managedObjectContext();
    const QVariantMap attributes = myFilter->attributes();
    for (const QString &input : myFilter->inputKeys()) {
        const QVariantMap description = attributes.value(input).toMap();
        const QString key = kFilterPrefix + input;
        if (TQGraphicAttribute *existing = graphicAttributeForKey(key)) {
            if (existing->isCompatibleWithCIFilterAttributes(description))
                continue;
            removeObjectForKey(existing, QStringLiteral("graphicAttributes"));
            if (context)
                context->deleteObject(existing);
        }
        const int type = TQGraphicAttribute::typeFromCIAttributeClassName(description.value(kCIAttributeClass).toString());
        if (TQGraphicAttribute *a = addNewGraphicAttributeWithKey(key, type))
            a->takeSettingsFromCIFilterAttributes(description);
    }
}

bool TQImageFilter::isTransition() const
{
    return myFilter && myFilter->categories().contains(kCICategoryTransition);
}

bool TQImageFilter::canBeFilterRootGraphic() const
{
    if (!myFilter)
        return false;
    if (isTransition())
        return true;
    const QStringList inputs = myFilter->inputKeys();
    return !inputs.contains(kCIInputImageKey) && !inputs.contains(kCIInputBackgroundImageKey);
}

QString TQImageFilter::mainInputAttributeKey() const
{
    if (!myFilter || isTransition())
        return {};
    const QStringList inputs = myFilter->inputKeys();
    if (inputs.contains(kCIInputBackgroundImageKey))
        return kInputBackgroundImageAttribute;
    if (inputs.contains(kCIInputImageKey))
        return kInputImageAttribute;
    return {};
}

TQGraphic *TQImageFilter::graphicOfInput(const QString &attributeKey) const
{
    const TQGraphicAttribute *a = attributeKey.isEmpty() ? nullptr : graphicAttributeForKey(attributeKey);
    if (!a)
        return nullptr;
    for (TQTimedValue *k : a->timedValues())
        if (TQGraphic *g = k->graphicValue())
            return g;
    return nullptr;
}

void TQImageFilter::setGraphicOfInput(const QString &attributeKey, TQGraphic *graphic)
{
    TQGraphicAttribute *a = graphicAttributeForKey(attributeKey);
    if (!a) {
        logWarning(QStringLiteral("%1 has no attribute for %2").arg(name(), attributeKey));
        return;
    }
    TQTimedValue *k = a->closestEarlierTimedValueAtTime(startTime());
    if (!k) {
        ManagedObjectContext *context = managedObjectContext();
        k = context ? qobject_cast<TQTimedValue *>(context->insertNewObject(QStringLiteral("TimedValue"))) : nullptr;
        if (!k)
            return;
        a->addTimedValuesObject(k);
    }
    k->setGraphicValue(graphic);
}

TQGraphic *TQImageFilter::filterParentGraphic() const
{
    return graphicOfInput(mainInputAttributeKey());
}

void TQImageFilter::setFilterParentGraphic(TQGraphic *graphic)
{
    const QString key = mainInputAttributeKey();
    if (!key.isEmpty())
        setGraphicOfInput(key, graphic);
}

TQGraphic *TQImageFilter::sourceGraphic() const
{
    return isTransition() ? graphicOfInput(kInputImageAttribute) : nullptr;
}

TQGraphic *TQImageFilter::targetGraphic() const
{
    return isTransition() ? graphicOfInput(kInputTargetImageAttribute) : nullptr;
}

void TQImageFilter::setSourceGraphic(TQGraphic *graphic)
{
    if (graphic == sourceGraphic())
        return;
    willChangeValueForKey(QStringLiteral("sourceGraphic"));
    setGraphicOfInput(kInputImageAttribute, graphic);
    didChangeValueForKey(QStringLiteral("sourceGraphic"));
    if (graphic)
        setStartTime(graphic->stopTime() - duration(), 0);
}

void TQImageFilter::setTargetGraphic(TQGraphic *graphic)
{
    if (graphic == targetGraphic())
        return;
    willChangeValueForKey(QStringLiteral("targetGraphic"));
    setGraphicOfInput(kInputTargetImageAttribute, graphic);
    didChangeValueForKey(QStringLiteral("targetGraphic"));
    if (TQGraphic *source = graphic ? sourceGraphic() : nullptr) {
        const double overlap = source->stopTime() - graphic->startTime();
        if (overlap > 0)
            setDuration(overlap);
    }
}

void TQImageFilter::takeTimingFromSourceAndTargetGraphic()
{
    TQGraphic *source = sourceGraphic(), *target = targetGraphic();
    if (source && target) {
        setStartTime(target->startTime(), 0);
        setDuration(source->stopTime() - target->startTime());
    } else if (source) {
        setStartTime(source->stopTime() - duration(), 0);
    } else if (target) {
        setStartTime(target->startTime(), 0);
    }
}

void TQImageFilter::setStartTime(double sceneTime, int mode)
{
    if (isTransition())
        if (TQGraphic *source = sourceGraphic())
            sceneTime = std::max(source->startTime(), sceneTime);
    TQGraphic::setStartTime(sceneTime, mode);
}

void TQImageFilter::setDuration(double d)
{
    if (isTransition()) {
        if (TQGraphic *source = sourceGraphic())
            d = std::min(d, source->duration());
        if (TQGraphic *target = targetGraphic())
            d = std::min(d, target->duration());
        d = std::max(std::max(d, minimumTransitionDuration()), 0.0);
    }
    TQGraphic::setDuration(d);
}

Image TQImageFilter::outputCIImage()
{
    prepareForRendering();
    return myFilter ? myFilter->outputImage() : Image();
}

AffineTransform TQImageFilter::affineTransformForAttribute(const TQGraphicAttribute *attribute) const
{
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

int TQImageFilter::imageTransformationModeForAttribute(const TQGraphicAttribute *attribute) const
{
    int imageInputs = 0;
    for (TQGraphicAttribute *a : graphicAttributes())
        if (a->type() == TQImageAttributeType)
            ++imageInputs;
    if (imageInputs == 1)
        return 0;
    if (isTransition())
        return 1;
    TQGraphic *root = filterRootGraphic();
    if (root == this)
        return 0;
    TQGraphic *input = nullptr;
    if (attribute)
        for (TQTimedValue *k : attribute->timedValues())
            if ((input = k->graphicValue()))
                break;
    if (input && input->filterRootGraphic() == root)
        return 0;
    if (input && input->track() == track())
        return 1;
    return root ? root->imageTransformationModeForAttribute(attribute) : 1;
}

QVariant TQImageFilter::valueForAttributeKeyPath(const QString &keyPath) const
{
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
    if (!myFilter)
        return;
    Error error;
    if (!myFilter->setValue(keyPath.mid(kFilterPrefix.size()), value, &error))
        logWarning(error.localizedDescription());
}

void TQImageFilter::awakeFromFetch()
{
    TQGraphic::awakeFromFetch();
    makeFilter();
}

} // namespace tq
