#include "Classes/timeline/TQTimelineItems.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <exception>

namespace tq {

TQTimelineAttributeProtocol::~TQTimelineAttributeProtocol() = default;
TQTimelineClipProtocol::~TQTimelineClipProtocol() = default;
TQTimelineTrackProtocol::~TQTimelineTrackProtocol() = default;
TQTimelineAttributeLayerProtocol::~TQTimelineAttributeLayerProtocol() = default;
TQTimelineViewDataSource::~TQTimelineViewDataSource() = default;

TQTimelineMediaType timelineMediaTypeOfGraphic(const TQGraphic *graphic)
{
    if (!graphic)
        return kTQTimelineStillMediaType;
    if (qobject_cast<const TQMovieClip *>(graphic))
        return graphic->isAudio() ? kTQTimelineSoundMediaType : kTQTimelineMovieMediaType;
    if (qobject_cast<const TQImageFilter *>(graphic) && graphic->isTransition())
        return kTQTimelineTransitionMediaType;
    return kTQTimelineStillMediaType;
}

// The content controller ----------------------------------------------------------------------

TQTimelineContentController::TQTimelineContentController(const ManagedObjectID &objectID, TQTimelineController *controller)
    : myDataObjectID(objectID), myTimelineController(controller)
{
}

TQTimelineContentController::~TQTimelineContentController() = default;

void TQTimelineContentController::cleanUp() { myTimelineController = nullptr; }

ManagedObject *TQTimelineContentController::dataObject() const
{
    if (myDataObjectID.isNull() || !myTimelineController)
        return nullptr;
    ManagedObjectContext *context = myTimelineController->managedObjectContext();
    if (!context)
        return nullptr;
    try {
        return context->objectWithID(myDataObjectID);
    } catch (const std::exception &e) {
        logMessage(QStringLiteral("%1 Exception %2 when getting object id %3")
                       .arg(description(), QString::fromUtf8(e.what()), myDataObjectID.uriRepresentation().toString()));
    }
    return nullptr;
}

void TQTimelineContentController::setDataObject(ManagedObject *object)
{
    const ManagedObjectID id = object ? object->objectID() : ManagedObjectID();
    if (id == myDataObjectID)
        return;
    myDataObjectID = id;
}

void TQTimelineContentController::dataObjectValueChangedForKey(const QString &) {}

QString TQTimelineContentController::description() const
{
    return QStringLiteral("<%1 %2>").arg(QString::fromLatin1(metaObject()->className()), myDataObjectID.uriRepresentation().toString());
}

// Clip items ------------------------------------------------------------------------------------

TQGraphic *TQTimelineClip::clip() const { return qobject_cast<TQGraphic *>(dataObject()); }

TQTimelineMediaType TQTimelineClip::mediaType() const { return timelineMediaTypeOfGraphic(clip()); }

QImage TQTimelineClip::posterImage() const
{
    TQGraphic *g = clip();
    return g ? g->posterImage() : QImage();
}

QUrl TQTimelineClip::movieURL() const
{
    const TQTimelineMediaType type = mediaType();
    if (type != kTQTimelineMovieMediaType && type != kTQTimelineSoundMediaType)
        return {};
    auto *movie = qobject_cast<TQMovieClip *>(clip());
    TQMovieMediaData *media = movie ? movie->mediaData() : nullptr;
    return media ? media->url() : QUrl();
}

double TQTimelineClip::movieStartTime() const
{
    auto *movie = qobject_cast<TQMovieClip *>(clip());
    return movie ? movie->movieStartTime() : 0;
}

TQTimelineClipRef TQTimelineClip::sourceClip() const
{
    auto *filter = qobject_cast<TQImageFilter *>(clip());
    TQTimelineController *c = timelineController();
    if (!c || !filter || !filter->isTransition() || !filter->sourceGraphic())
        return nullptr;
    return c->timelineClipWithDataObjectID(filter->sourceGraphic()->objectID());
}

TQTimelineClipRef TQTimelineClip::targetClip() const
{
    auto *filter = qobject_cast<TQImageFilter *>(clip());
    TQTimelineController *c = timelineController();
    if (!c || !filter || !filter->isTransition() || !filter->targetGraphic())
        return nullptr;
    return c->timelineClipWithDataObjectID(filter->targetGraphic()->objectID());
}

QString TQTimelineClip::title() const
{
    TQGraphic *g = clip();
    return g ? g->name() : QString();
}

void TQTimelineClip::setTitle(const QString &title)
{
    TQGraphic *g = clip();
    if (!g)
        return;
    g->setName(title);
    if (UndoManager *undo = g->managedObjectContext() ? g->managedObjectContext()->undoManager() : nullptr)
        undo->setActionName(tq_translateString(QStringLiteral("Change clip name")));
}

TQTimelineTrackRef TQTimelineClip::track() const
{
    TQGraphic *g = clip();
    TQTimelineController *c = timelineController();
    TQGraphicsTrack *t = g ? g->track() : nullptr;
    // A graphic on no track has no track item: no lookup takes a nil ID.
    if (!c || !t)
        return nullptr;
    return c->timelineTrackWithDataObjectID(t->objectID());
}

void TQTimelineClip::setTrack(const TQTimelineTrackRef &track)
{
    TQGraphic *g = clip();
    auto *item = dynamic_cast<TQTimelineTrack *>(track.get());
    TQGraphicsTrack *t = item ? item->graphicsTrack() : nullptr;
    if (g && t && g->track() != t)
        g->setTrack(t);
}

double TQTimelineClip::startTime() const
{
    TQGraphic *g = clip();
    return g ? g->startTime() : 0;
}

void TQTimelineClip::setStartTime(double seconds)
{
    if (TQGraphic *g = clip(); g && std::isfinite(seconds))
        g->setStartTime(seconds);
}

void TQTimelineClip::moveEdge(TQTimelineClipEdge edge, double seconds)
{
    TQGraphic *g = clip();
    if (!g || !std::isfinite(seconds))
        return;
    if (edge == kTQTimelineStartEdge) {
        const double stop = g->stopTime();
        g->setStartTime(g->startTime() + seconds);
        g->setStopTime(stop);
    } else if (edge == kTQTimelineEndEdge) {
        g->setDuration(g->duration() + seconds);
    } else {
        g->setStartTime(g->startTime() + seconds);
    }
}

double TQTimelineClip::duration() const
{
    TQGraphic *g = clip();
    return g ? g->duration() : 0;
}

void TQTimelineClip::setDuration(double seconds)
{
    if (TQGraphic *g = clip(); g && std::isfinite(seconds))
        g->setDuration(seconds);
}

double TQTimelineClip::timeOffsetForClipsAfterThis() const
{
    const double d = duration();
    return mediaType() == kTQTimelineTransitionMediaType ? -d : d;
}

namespace {

// The number attributes of a graphic and its related graphics, as items.
std::vector<TQTimelineAttributeRef> numberAttributeItems(const TQGraphic *graphic, TQTimelineController *controller)
{
    std::vector<TQTimelineAttributeRef> items;
    if (!graphic || !controller)
        return items;
    for (const TQGraphic *g : graphic->graphicAndRelatedGraphics())
        for (TQGraphicAttribute *a : g->graphicAttributes())
            if (a && a->type() == 0)
                if (auto item = controller->timelineAttributeWithDataObjectID(a->objectID()))
                    items.push_back(item);
    return items;
}

} // namespace

std::vector<TQTimelineAttributeRef> TQTimelineClip::attributes() const { return numberAttributeItems(clip(), timelineController()); }

void TQTimelineClip::dataObjectValueChangedForKey(const QString &key)
{
    TQTimelineController *c = timelineController();
    TQTimelineView *view = c ? c->timelineView() : nullptr;
    if (!view)
        return;
    const auto self = std::dynamic_pointer_cast<TQTimelineClipProtocol>(c->cachedItemForID(dataObjectID()));
    if (!self)
        return;
    static const QStringList layoutKeys = {QStringLiteral("startTime"), QStringLiteral("duration")};
    static const QStringList updateKeys = {QStringLiteral("name"), QStringLiteral("posterImage"), QStringLiteral("movieStartTime"),
                                           QStringLiteral("url")};
    if (layoutKeys.contains(key)) {
        if (auto layer = view->clipLayerWithClip(self)) {
            layer->setNeedsLayout();
            if (Layer *row = layer->superlayer())
                row->setNeedsLayout();
        }
    } else if (updateKeys.contains(key)) {
        view->updateLayerWithClip(self);
    }
}

// Track items -----------------------------------------------------------------------------------

TQGraphicsTrack *TQTimelineTrack::graphicsTrack() const { return qobject_cast<TQGraphicsTrack *>(dataObject()); }

std::vector<TQTimelineClipRef> TQTimelineTrack::clips() const
{
    std::vector<TQTimelineClipRef> items;
    TQGraphicsTrack *t = graphicsTrack();
    TQTimelineController *c = timelineController();
    if (!t || !c)
        return items;
    const std::vector<TQGraphic *> graphics = t->rootGraphicsSortedByTimeIncludeTransitions(true);
    items.reserve(graphics.size());
    for (TQGraphic *g : graphics)
        if (g && !g->isDeleted())
            if (auto item = c->timelineClipWithDataObjectID(g->objectID()))
                items.push_back(item);
    return items;
}

void TQTimelineTrack::insertObjectInClipsAtIndex(const TQTimelineClipRef &clip, unsigned)
{
    auto *item = dynamic_cast<TQTimelineClip *>(clip.get());
    TQGraphic *g = item ? item->clip() : nullptr;
    if (TQGraphicsTrack *t = graphicsTrack(); t && g)
        t->addGraphicsObject(g);
}

void TQTimelineTrack::removeObjectFromClipsAtIndex(unsigned index)
{
    TQGraphicsTrack *t = graphicsTrack();
    if (!t)
        return;
    const std::vector<TQGraphic *> graphics = t->graphicsSortedByTime();
    if (index < graphics.size())
        t->removeGraphicsObject(graphics[index]);
}

float TQTimelineTrack::layer() const
{
    TQGraphicsTrack *t = graphicsTrack();
    return t ? t->layer() : 0;
}

void TQTimelineTrack::setLayer(float layer)
{
    if (TQGraphicsTrack *t = graphicsTrack())
        t->setLayer(layer);
}

int TQTimelineTrack::compareLayer(const TQTimelineTrackProtocol &other) const
{
    const auto *o = dynamic_cast<const TQTimelineTrack *>(&other);
    TQGraphicsTrack *a = graphicsTrack(), *b = o ? o->graphicsTrack() : nullptr;
    if (a && b)
        return a->compareLayer(b);
    const float la = layer(), lb = other.layer();
    return la < lb ? -1 : la > lb ? 1 : 0;
}

QString TQTimelineTrack::title() const
{
    TQGraphicsTrack *t = graphicsTrack();
    return t ? t->name() : QString();
}

void TQTimelineTrack::setTitle(const QString &title)
{
    if (TQGraphicsTrack *t = graphicsTrack())
        t->setName(QString(title)); // a copy of the string is stored
}

QString TQTimelineTrack::compositeFilterName() const
{
    TQGraphicsTrack *t = graphicsTrack();
    return t ? t->compositeFilterName() : QString();
}

void TQTimelineTrack::setCompositeFilterName(const QString &name)
{
    if (TQGraphicsTrack *t = graphicsTrack())
        t->setCompositeFilterName(name);
}

std::vector<TQTimelineAttributeRef> TQTimelineTrack::attributes() const
{
    return numberAttributeItems(graphicsTrack(), timelineController());
}

void TQTimelineTrack::dataObjectValueChangedForKey(const QString &key)
{
    TQTimelineController *c = timelineController();
    TQTimelineView *view = c ? c->timelineView() : nullptr;
    if (!view)
        return;
    if (key == QLatin1String("layer")) {
        view->update();
        return;
    }
    static const QStringList rowKeys = {QStringLiteral("name"), QStringLiteral("compositeFilterName"), QStringLiteral("graphics")};
    if (rowKeys.contains(key))
        if (auto self = std::dynamic_pointer_cast<TQTimelineTrackProtocol>(c->cachedItemForID(dataObjectID())))
            view->updateLayerWithTrack(self);
}

// Attribute items -------------------------------------------------------------------------------

TQGraphicAttribute *TQTimelineAttribute::graphicAttribute() const { return qobject_cast<TQGraphicAttribute *>(dataObject()); }

QString TQTimelineAttribute::localizedName() const
{
    TQGraphicAttribute *a = graphicAttribute();
    return a ? a->localizedName() : QString();
}

QString TQTimelineAttribute::key() const
{
    TQGraphicAttribute *a = graphicAttribute();
    return a ? a->key() : QString();
}

} // namespace tq
