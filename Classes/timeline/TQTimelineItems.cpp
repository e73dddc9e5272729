/*
 * Adapts model objects (graphics, tracks and attributes) to items that a timeline view can show
 * and edit. An item holds an object ID and its controller rather than the object, and looks the
 * object up again on each access, so a vanished object gives empty or zero answers. Related items,
 * such as a clip's track or a transition's two clips, are fetched from the controller by ID. Edits
 * go straight to the model, and clip edits then name the undo action. Changes in the model come
 * back through dataObjectValueChangedForKey, which refreshes the matching layer. Commands are
 * listed in per-class tables, and deletion covers the whole selection.
 */
#include "Classes/timeline/TQTimelineItems.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicPasteboard.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQScene.h"
#include "Classes/selection/TQSelectionManaging.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <algorithm>

#include <exception>

namespace tq {

TQTimelineAttributeProtocol::~TQTimelineAttributeProtocol() = default;
TQTimelineClipProtocol::~TQTimelineClipProtocol() = default;
TQTimelineTrackProtocol::~TQTimelineTrackProtocol() = default;
TQTimelineAttributeLayerProtocol::~TQTimelineAttributeLayerProtocol() = default;
TQTimelineViewDataSource::~TQTimelineViewDataSource() = default;

// The order of the casts decides: movie clips are split into sound and movie first, then image
// filters that are transitions are picked out. Everything else counts as still, including null and
// an image filter that is not a transition.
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

// Cuts the item off from its controller. From then on dataObject() gives null, so the accessors
// built on it fall back to their empty values instead of reaching a controller that may be gone.
void TQTimelineContentController::cleanUp() { myTimelineController = nullptr; }

// Resolves the stored ID in the controller's context on each call; nothing is cached. Callers must
// be ready for null, which stands for a null ID, a missing controller or context, or a failed
// lookup.
ManagedObject *TQTimelineContentController::dataObject() const
{
    if (myDataObjectID.isNull() || !myTimelineController)
        return nullptr;
    ManagedObjectContext *context = myTimelineController->managedObjectContext();
    if (!context)
        return nullptr;
    // A lookup that throws is logged and treated as a missing object, so a single bad ID does not
    // let an exception escape into the getters that call this.
    try {
        return context->objectWithID(myDataObjectID);
    } catch (const std::exception &e) {
        logMessage(QStringLiteral("%1 Exception %2 when getting object id %3")
                       .arg(description(), QString::fromUtf8(e.what()), myDataObjectID.uriRepresentation().toString()));
    }
    return nullptr;
}

// Keeps just the object's ID, not the pointer. Passing null stores a default ID, and setting the
// same object again changes nothing.
void TQTimelineContentController::setDataObject(ManagedObject *object)
{
    const ManagedObjectID id = object ? object->objectID() : ManagedObjectID();
    if (id == myDataObjectID)
        return;
    myDataObjectID = id;
}

// The base item reacts to no key. Clip and track items override this to refresh their layers.
void TQTimelineContentController::dataObjectValueChangedForKey(const QString &) {}

QString TQTimelineContentController::description() const
{
    // metaObject() is virtual, so a log line can name the subclass of the item and not just this
    // base.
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

// Empty unless the graphic is a movie or sound clip that has media data. Each of those steps may
// be missing, so callers test the URL before using it.
QUrl TQTimelineClip::movieURL() const
{
    const TQTimelineMediaType type = mediaType();
    if (type != kTQTimelineMovieMediaType && type != kTQTimelineSoundMediaType)
        return {};
    auto *movie = qobject_cast<TQMovieClip *>(clip());
    TQMovieMediaData *media = movie ? movie->mediaData() : nullptr;
    return media ? media->url() : QUrl();
}

// Prefers the controller's own movie cache and falls back to the shared one when there is no
// controller or it has no cache. A clip without a URL gives null and touches neither cache.
TQMovieReference *TQTimelineClip::movieRef() const
{
    const QUrl url = movieURL();
    if (url.isEmpty())
        return nullptr;
    TQTimelineController *c = timelineController();
    TQMovieCacheDB *cache = c ? c->movieCache() : nullptr;
    return (cache ? *cache : TQMovieCacheDB::sharedMovieCacheDB()).movieReferenceWithURL(url);
}

// Hands the caller a movie it owns. The small preview is preferred; until one exists the record's
// full movie is returned, and the item waits for the notice that a preview was loaded so its layer
// can be refreshed.
std::unique_ptr<Movie> TQTimelineClip::qtMovie()
{
    TQMovieReference *record = movieRef();
    if (!record)
        return nullptr;
    if (std::unique_ptr<Movie> preview = record->miniMovie())
        return preview;
    // The notice names no sender: the item listens to every one (and goes with the item).
    if (!myWaitsForMiniMovie) {
        // The flag keeps repeated calls from adding a second observer while the first is still
        // waiting. Passing this as the owner is what lets miniMovieLoaded remove the observer
        // again.
        myWaitsForMiniMovie = true;
        NotificationCenter::defaultCenter().addObserver(kMovieCacheLoadedMiniMovieImageNotification, nullptr,
                                                        [this](const Notification &n) { miniMovieLoaded(n); }, this);
    }
    return record->movie();
}

// The first notice ends the wait, whichever movie it was about. If this clip's preview is still
// not there, a later qtMovie() call registers again.
void TQTimelineClip::miniMovieLoaded(const Notification &)
{
    TQTimelineController *c = timelineController();
    if (TQTimelineView *view = c ? c->timelineView() : nullptr)
        view->updateLayerWithClip(c->timelineClipWithDataObjectID(dataObjectID()));
    NotificationCenter::defaultCenter().removeObserver(this, kMovieCacheLoadedMiniMovieImageNotification, nullptr);
    myWaitsForMiniMovie = false;
}

double TQTimelineClip::movieStartTime() const
{
    auto *movie = qobject_cast<TQMovieClip *>(clip());
    return movie ? movie->movieStartTime() : 0;
}

// Only a transition has a source and a target; for other graphics, or when that end is not set,
// the result is null. The neighbour is returned as the controller's item for its ID, not as a
// model object.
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

namespace {

// Action names are set last, on the undo manager of the edited graphic's context.
void nameUndoAction(const TQGraphic *graphic, const QString &name)
{
    ManagedObjectContext *context = graphic ? graphic->managedObjectContext() : nullptr;
    if (UndoManager *undo = context ? context->undoManager() : nullptr)
        undo->setActionName(name);
}

QString translated(const char *english) { return tq_translateString(QString::fromUtf8(english)); }

// The selection manager's list of one kind, as model objects of type T.
template <typename T>
std::vector<T *> selectedObjects(const TQTimelineController *controller, QVariantList (TQSelectionManaging::*list)() const)
{
    // The list is chosen by a member pointer, so one helper serves both clips and tracks. Entries
    // of another type and objects already deleted are dropped, which means the size used in titles
    // and checks counts live objects of type T.
    std::vector<T *> objects;
    TQSelectionManaging *manager = controller ? controller->selectionManager() : nullptr;
    if (!manager)
        return objects;
    for (const QVariant &value : (manager->*list)())
        if (auto *object = qobject_cast<T *>(objectFromVariant(value)); object && !object->isDeleted())
            objects.push_back(object);
    return objects;
}

// "Delete <title>" for one, else "Delete <n> <plural>".
QString deleteTitle(size_t count, const QString &title, const char *pluralFormat)
{
    // The plural format carries %1 for the count: three clips give "Delete 3 clips", while one
    // clip named Intro gives "Delete Intro".
    return count == 1 ? translated("Delete %1").arg(title) : translated(pluralFormat).arg(count);
}

// Deletes the whole selection, but only when the item asked to do so belongs to it; an unselected
// item does nothing. That is also why its own title fits the singular name: with one object
// selected, that object is self.
template <typename T>
void deleteSelected(T *self, const std::vector<T *> &selected, const QString &title, const char *pluralFormat)
{
    if (!self || std::find(selected.begin(), selected.end(), self) == selected.end())
        return;
    ManagedObjectContext *context = self->managedObjectContext();
    if (!context)
        return;
    for (T *object : selected)
        context->deleteObject(object);
    nameUndoAction(self, deleteTitle(selected.size(), title, pluralFormat));
}

// Offers the pasteboard the types the graphic says it can write and fetches the data for a type
// through the callback. A refusal is logged and not reported to the caller, so cut goes on to
// delete even then.
void copyGraphic(TQGraphic *graphic)
{
    if (!graphic)
        return;
    if (!tqWriteFlavoursToPasteboard(graphic->writablePasteboardTypes(), Pasteboard::generalPasteboard(),
                                     [graphic](const QString &type) { return graphic->pasteboardFlavourForType(type); }))
        logWarning(QStringLiteral("“%1” could not be copied: the clipboard refused it.").arg(graphic->name()));
}

} // namespace

void TQTimelineClip::setTitle(const QString &title)
{
    TQGraphic *g = clip();
    if (!g)
        return;
    g->setName(title);
    nameUndoAction(g, translated("Change clip name"));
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

// Accepts only a TQTimelineTrack item whose model track still exists. Moving a clip to the track
// it is already on returns early, so no undo name is set for a change that did not happen.
void TQTimelineClip::setTrack(const TQTimelineTrackRef &track)
{
    TQGraphic *g = clip();
    auto *item = dynamic_cast<TQTimelineTrack *>(track.get());
    TQGraphicsTrack *t = item ? item->graphicsTrack() : nullptr;
    if (!g || !t || g->track() == t)
        return;
    g->setTrack(t);
    nameUndoAction(g, translated("Change clip track"));
}

double TQTimelineClip::startTime() const
{
    TQGraphic *g = clip();
    return g ? g->startTime() : 0;
}

void TQTimelineClip::setStartTime(double seconds)
{
    TQGraphic *g = clip();
    // NaN and infinity are refused here so they cannot get into the model, where later time
    // arithmetic would carry them on.
    if (!g || !std::isfinite(seconds))
        return;
    g->setStartTime(seconds, 0);
    nameUndoAction(g, translated("Change clip start time"));
}

// Here seconds is a step relative to the present position, while setStartTime and setDuration take
// absolute values. A plain clip is edited itself. A transition has its neighbours edited instead:
// its start is the target's start, and its end is the source's end.
void TQTimelineClip::moveEdge(TQTimelineClipEdge edge, double seconds)
{
    TQGraphic *g = clip();
    // A damaged document can hand a drag a non-finite step: it changes nothing.
    if (!g || !std::isfinite(seconds))
        return;
    // Start and duration are read before any edit, because changing a neighbour of a transition
    // may change what the transition itself reports.
    const double start = g->startTime(), duration = g->duration();
    auto *filter = g->isTransition() ? qobject_cast<TQImageFilter *>(g) : nullptr;
    TQGraphic *source = filter ? filter->sourceGraphic() : nullptr;
    TQGraphic *target = filter ? filter->targetGraphic() : nullptr;
    // A transition spans the overlap of its clips and keeps at least the minimum duration.
    const double clamped = duration + seconds < kTQTimelineMinimumClipDuration ? kTQTimelineMinimumClipDuration - duration : seconds;
    QString name;
    switch (edge) {
    case kTQTimelineStartEdge: {
        // A step as long as the clip or longer would put the start at or past the end, so it stops
        // the minimum duration before the end. With start 10 and duration 4, a step of 1 gives 11,
        // and a step of 6 gives 14 less the minimum.
        const double newStart = seconds < duration ? start + seconds : start + duration - kTQTimelineMinimumClipDuration;
        if (TQGraphic *edited = filter ? target : g)
            edited->setStartTime(newStart, 1);
        name = translated("Change clip start time");
        break;
    }
    case kTQTimelineEndEdge:
        if (filter) {
            // The source's end is the transition's end, so lengthening the source by 1 second
            // lengthens the overlap by 1 second. The clamped step keeps a shrinking overlap from
            // falling below the minimum.
            if (source)
                source->setDuration(source->duration() + clamped);
        } else {
            // Duration 4 with a step of -10 would come to -6; the maximum turns that into the
            // minimum duration.
            g->setDuration(std::max(kTQTimelineMinimumClipDuration, duration + seconds));
            name = translated("Change clip duration");
        }
        break;
    case kTQTimelineWholeClip:
        // Moving a transition shifts both ends of the overlap by the same step. For one from 10 to
        // 12 moved by 1, the source grows to end at 13 and the target starts at 11, so the overlap
        // is still 2 seconds long.
        if (filter) {
            if (source)
                source->setDuration(source->duration() + clamped);
            if (target)
                target->setStartTime(start + clamped, 0);
        } else {
            g->setStartTime(start + seconds, 0);
        }
        name = translated("Change clip start time");
        break;
    }
    nameUndoAction(g, name);
}

double TQTimelineClip::duration() const
{
    TQGraphic *g = clip();
    return g ? g->duration() : 0;
}

// Looks the graphic up once for all three values, where separate calls to startTime(), duration()
// and mediaType() would each resolve the ID again. Without a graphic it gives 0, 0 and the still
// type.
TQTimelineClipProtocol::Placement TQTimelineClip::placement() const
{
    TQGraphic *g = clip();
    return {g ? g->startTime() : 0, g ? g->duration() : 0, timelineMediaTypeOfGraphic(g)};
}

void TQTimelineClip::setDuration(double seconds)
{
    TQGraphic *g = clip();
    if (!g || !std::isfinite(seconds))
        return;
    g->setDuration(seconds);
    nameUndoAction(g, translated("Change clip duration"));
}

// Clip commands ---------------------------------------------------------------------------------

const CommandTable &TQTimelineClip::commandTable() const
{
    // Built on first use and shared by all clip items, since it holds member pointers and not
    // objects. The three delete selectors lead to the same method and check, so menu and keyboard
    // deletion act alike.
    static const CommandTable table = CommandTable::of<TQTimelineClip>({
        {"splitCurrentClipAtCurrentTime:", &TQTimelineClip::splitCurrentClipAtCurrentTime, &TQTimelineClip::validateSplit},
        {"copy:", &TQTimelineClip::copy, &TQTimelineClip::validateCopy},
        {"cut:", &TQTimelineClip::cut, &TQTimelineClip::validateCopy},
        {"delete:", &TQTimelineClip::deleteSelection, &TQTimelineClip::validateDelete},
        {"deleteBackward:", &TQTimelineClip::deleteSelection, &TQTimelineClip::validateDelete},
        {"deleteForward:", &TQTimelineClip::deleteSelection, &TQTimelineClip::validateDelete},
    });
    return table;
}

void TQTimelineClip::splitCurrentClipAtCurrentTime(QObject *)
{
    TQGraphic *g = clip();
    TQTimelineController *c = timelineController();
    const TQScene *scene = g ? g->scene() : nullptr;
    // The split point is given relative to the clip's start: scene time 12 in a clip starting at
    // 10 splits at 2. The undo name is set only if the split succeeded.
    if (g && scene && g->splitAtAttributeTime(scene->time() - g->startTime()))
        nameUndoAction(g, translated("Split Clip"));
    // The rows are refreshed whether or not a split took place.
    if (TQTimelineView *view = c ? c->timelineView() : nullptr)
        view->updateTrackLayers();
}

// Uses the same relative time as the split itself, so both judge the same point. The scene's
// current time must also lie within the clip.
bool TQTimelineClip::validateSplit(CommandItem &)
{
    TQGraphic *g = clip();
    const TQScene *scene = g ? g->scene() : nullptr;
    return g && scene && g->isCurrentTimeInDuration() && g->canSplitAtAttributeTime(scene->time() - g->startTime());
}

void TQTimelineClip::copy(QObject *) { copyGraphic(clip()); }

void TQTimelineClip::cut(QObject *)
{
    TQGraphic *g = clip();
    ManagedObjectContext *context = g ? g->managedObjectContext() : nullptr;
    if (!context)
        return;
    // The copy has to come before the deletion, as it reads its data from the graphic. The context
    // was checked first, so a graphic that cannot be deleted is not copied either.
    copyGraphic(g);
    context->deleteObject(g);
    nameUndoAction(g, translated("Cut"));
}

bool TQTimelineClip::validateCopy(CommandItem &)
{
    // Copy and cut handle a single graphic, so they are offered only while exactly one clip is
    // selected.
    return selectedObjects<TQGraphic>(timelineController(), &TQSelectionManaging::selectedGraphicClips).size() == 1;
}

void TQTimelineClip::deleteSelection(QObject *)
{
    const auto selected = selectedObjects<TQGraphic>(timelineController(), &TQSelectionManaging::selectedGraphicClips);
    deleteSelected(clip(), selected, title(), "Delete %1 clips");
}

// Applies the same membership test as deleteSelected and builds the title with the same function,
// so the menu text matches the undo name. The item's title is left alone when the command is
// disabled.
bool TQTimelineClip::validateDelete(CommandItem &item)
{
    const auto selected = selectedObjects<TQGraphic>(timelineController(), &TQSelectionManaging::selectedGraphicClips);
    TQGraphic *g = clip();
    const bool enabled = g && std::find(selected.begin(), selected.end(), g) != selected.end();
    if (enabled)
        item.title = deleteTitle(selected.size(), title(), "Delete %1 clips");
    return enabled;
}

// A transition overlaps its neighbours, so it pulls later clips back instead of pushing them on. A
// 5 second clip followed by a 1 second transition gives 5 - 1 = 4, the offset at which the next
// clip starts.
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
    // Walks the related graphics as well, so their attributes appear under the same item.
    // Attributes of a type other than 0, and those for which the controller gives no item, are
    // left out.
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
    // The view works with shared items, so the controller's cached one is looked up instead of
    // passing this. With no cached item there is nothing to refresh.
    const auto self = std::dynamic_pointer_cast<TQTimelineClipProtocol>(c->cachedItemForID(dataObjectID()));
    if (!self)
        return;
    static const QStringList layoutKeys = {QStringLiteral("startTime"), QStringLiteral("duration")};
    static const QStringList updateKeys = {QStringLiteral("name"), QStringLiteral("posterImage"), QStringLiteral("movieStartTime"),
                                           QStringLiteral("url")};
    // Timing changes only need a new layout, of the clip's layer and of the row that holds it.
    // Changes to name, image or media refresh the layer's content through the view, and other keys
    // are ignored.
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

// Items come in time order with transitions included. Deleted graphics and those without an item
// are skipped, so the result can be shorter than the model's list.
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

// The index is ignored: clips() sorts by time, so a clip's place in the row follows from its start
// time and not from where it was inserted.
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
    // An index past the end is ignored. The model's list is read afresh, so the index must be
    // current when this is called.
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

// The model compares the tracks when both can be resolved. Otherwise the layer numbers decide,
// with 0 for a track whose object is gone: layers 1 and 2 give -1, equal layers give 0.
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
    // Unlike the clip's setTitle, this sets no undo action name.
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
    // The layer number takes part in how tracks compare, so a change can concern more than this
    // row and the whole view is updated.
    if (key == QLatin1String("layer")) {
        view->update();
        return;
    }
    static const QStringList rowKeys = {QStringLiteral("name"), QStringLiteral("compositeFilterName"), QStringLiteral("graphics")};
    // These keys concern one row. It is refreshed through the cached shared item, and nothing
    // happens if the controller holds none.
    if (rowKeys.contains(key))
        if (auto self = std::dynamic_pointer_cast<TQTimelineTrackProtocol>(c->cachedItemForID(dataObjectID())))
            view->updateLayerWithTrack(self);
}

// Track commands --------------------------------------------------------------------------------

const CommandTable &TQTimelineTrack::commandTable() const
{
    static const CommandTable table = CommandTable::of<TQTimelineTrack>({
        {"copy:", &TQTimelineTrack::copy, &TQTimelineTrack::validateCopy},
        {"paste:", &TQTimelineTrack::paste, &TQTimelineTrack::validatePaste},
        {"delete:", &TQTimelineTrack::deleteSelection, &TQTimelineTrack::validateDelete},
        {"deleteBackward:", &TQTimelineTrack::deleteSelection, &TQTimelineTrack::validateDelete},
        {"deleteForward:", &TQTimelineTrack::deleteSelection, &TQTimelineTrack::validateDelete},
    });
    return table;
}

// Never offered in the menus (validateCopy), but a sender that asks gets the track on the pasteboard.
void TQTimelineTrack::copy(QObject *) { copyGraphic(graphicsTrack()); }

// Keeps copy: disabled wherever the check is consulted, while the table entry still lets a direct
// sender reach copy().
bool TQTimelineTrack::validateCopy(CommandItem &) { return false; }

// Deletes all selected tracks, provided this one is among them, and names the undo action after
// the track or the count.
void TQTimelineTrack::deleteSelection(QObject *)
{
    const auto selected = selectedObjects<TQGraphicsTrack>(timelineController(), &TQSelectionManaging::selectedGraphicsTracks);
    deleteSelected(graphicsTrack(), selected, title(), "Delete %1 tracks");
}

// Mirrors the condition in deleteSelected, so the command is enabled exactly when this track is
// part of the selection. The title is rewritten only in that case.
bool TQTimelineTrack::validateDelete(CommandItem &item)
{
    const auto selected = selectedObjects<TQGraphicsTrack>(timelineController(), &TQSelectionManaging::selectedGraphicsTracks);
    TQGraphicsTrack *t = graphicsTrack();
    const bool enabled = t && std::find(selected.begin(), selected.end(), t) != selected.end();
    if (enabled)
        item.title = deleteTitle(selected.size(), title(), "Delete %1 tracks");
    return enabled;
}

// Attribute items -------------------------------------------------------------------------------

TQGraphicAttribute *TQTimelineAttribute::graphicAttribute() const { return qobject_cast<TQGraphicAttribute *>(dataObject()); }

// Attribute items follow the same pattern as the others: the object is resolved for each call, and
// a missing one gives a null string.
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
