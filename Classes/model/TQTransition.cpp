// The transition half of the filter graphic: a filter of the transition category blends from
// the graphic of its "ciFilter.inputImage" (the source) to that of "ciFilter.inputTargetImage"
// (the target) over the time the two overlap. It keeps no links of its own; this file gives it
// its source and target, its timing from them, its progress keyframes and the default extent
// and centre of its effect.
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Log.h"
#include "Platform/Imaging/Filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tq {

namespace {

const QString kSourceGraphic = QStringLiteral("sourceGraphic");
const QString kTargetGraphic = QStringLiteral("targetGraphic");
const QString kInputImageAttribute = QStringLiteral("ciFilter.inputImage");
const QString kInputTargetImageAttribute = QStringLiteral("ciFilter.inputTargetImage");
const QString kProgressAttribute = QStringLiteral("ciFilter.inputTime");
const QString kExtentAttribute = QStringLiteral("ciFilter.inputExtent");
const QString kCenterAttribute = QStringLiteral("ciFilter.inputCenter");
// The progress at the transition's start and end.
constexpr double kProgressAtStart = 0.0;
constexpr double kProgressAtEnd = 1.0;

// What a graphic's rectangle in track coordinates is for the default extent.
enum class RectKind { None, NotFinite, Finite };

bool isFiniteRect(const Rect &r)
{
    constexpr double largest = double(std::numeric_limits<float>::max());
    for (double v : {r.origin.x, r.origin.y, r.size.width, r.size.height})
        if (!std::isfinite(v) || std::fabs(v) > largest)
            return false;
    return true;
}

// The graphic's clipping rect mapped into track coordinates and bounded. A generator's is
// endless: it stands for no finite area, and a union with it would make the extent endless.
RectKind rectInTrack(TQGraphic *graphic, Rect &result)
{
    const Rect clip = graphic->clippingRect();
    if (!isFiniteRect(clip))
        return RectKind::NotFinite;
    if (clip.isEmpty())
        return RectKind::None;
    result = graphic->affineTransformToTrack().toEngineMatrix().mapRect(clip).standardized();
    return isFiniteRect(result) ? RectKind::Finite : RectKind::NotFinite;
}

} // namespace

bool TQImageFilter::isTransition() const
{
    return myFilter && myFilter->categories().contains(kCICategoryTransition);
}

TQGraphic *TQImageFilter::sourceGraphic() const
{
    return isTransition() ? graphicOfInput(kInputImageAttribute) : nullptr;
}

TQGraphic *TQImageFilter::targetGraphic() const
{
    return isTransition() ? graphicOfInput(kInputTargetImageAttribute) : nullptr;
}

void TQImageFilter::setTransitionInput(const QString &attributeKey, const QString &changeKey, TQGraphic *graphic)
{
    if (!graphicAttributeForKey(attributeKey)) {
        logWarning(QStringLiteral("%1 has no attribute for %2").arg(name(), attributeKey));
        return;
    }
    willChangeValueForKey(changeKey);
    setGraphicOfInput(attributeKey, graphic);
    didChangeValueForKey(changeKey);
}

void TQImageFilter::setSourceGraphic(TQGraphic *graphic)
{
    if (graphic == sourceGraphic())
        return;
    setTransitionInput(kInputImageAttribute, kSourceGraphic, graphic);
    if (graphic)
        setStartTime(graphic->stopTime() - duration(), 0);
}

void TQImageFilter::setTargetGraphic(TQGraphic *graphic)
{
    if (graphic == targetGraphic())
        return;
    setTransitionInput(kInputTargetImageAttribute, kTargetGraphic, graphic);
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

bool TQImageFilter::joinsClipsThatMeet() const
{
    TQGraphic *source = sourceGraphic(), *target = targetGraphic();
    if (!source || !target || source == target || source->isDeleted() || target->isDeleted() || !track() || source->track() != track()
        || target->track() != track())
        return false;
    const double start = std::max(source->startTime(), target->startTime());
    const double stop = std::min(source->stopTime(), target->stopTime());
    return stop > start - TQTimeTolerance;
}

void TQImageFilter::setDuration(double d)
{
    if (std::isnan(d))
        return;
    const bool transition = isTransition();
    if (transition) {
        if (TQGraphic *source = sourceGraphic())
            d = std::min(d, source->duration());
        if (TQGraphic *target = targetGraphic())
            d = std::min(d, target->duration());
        d = std::max(d, minimumTransitionDuration());
    }
    d = std::max(d, 0.0);
    TQGraphic::setDuration(d);
    if (transition)
        updateProgressKeyframes(d);
}

void TQImageFilter::updateProgressKeyframes(double d)
{
    TQGraphicAttribute *progress = graphicAttributeForKey(kProgressAttribute);
    if (!progress)
        return;
    if (d >= TQTimeTolerance) {
        // Two or more keyframes are the user's: the duration change moved the last one along.
        const double start = startTime();
        if (progress->timedValues().empty())
            progress->setValueAtTime(kProgressAtStart, start, true);
        if (progress->timedValues().size() == 1)
            progress->setValueAtTime(kProgressAtEnd, start + d, true);
        return;
    }
    ManagedObjectContext *context = managedObjectContext();
    for (TQTimedValue *k : progress->timedValues()) {
        progress->removeTimedValuesObject(k);
        if (context)
            context->deleteObject(k);
    }
}

void TQImageFilter::setDefaultAttributeValuesFromSourceAndTargetGraphic()
{
    TQGraphic *source = sourceGraphic(), *target = targetGraphic();
    if (!source || !target)
        return;
    Rect sourceRect = kTQTransitionDefaultRect;
    if (rectInTrack(source, sourceRect) != RectKind::Finite)
        sourceRect = kTQTransitionDefaultRect;
    Rect targetRect;
    switch (rectInTrack(target, targetRect)) {
    case RectKind::Finite: break;
    case RectKind::None: targetRect = sourceRect; break;
    case RectKind::NotFinite: targetRect = kTQTransitionDefaultRect; break;
    }
    const Rect both = sourceRect.unionWith(targetRect).standardized();
    if (const TQGraphicAttribute *extent = graphicAttributeForKey(kExtentAttribute); extent && !extent->timedValuesSortedByTime().empty()) {
        TQTimedValue *last = extent->timedValuesSortedByTime().back();
        last->setX(float(both.minX()));
        last->setY(float(both.minY()));
        last->setWidth(float(both.width()));
        last->setHeight(float(both.height()));
    }
    if (const TQGraphicAttribute *center = graphicAttributeForKey(kCenterAttribute); center && !center->timedValuesSortedByTime().empty()) {
        TQTimedValue *last = center->timedValuesSortedByTime().back();
        last->setX(float(both.midX()));
        last->setY(float(both.midY()));
    }
}

} // namespace tq
