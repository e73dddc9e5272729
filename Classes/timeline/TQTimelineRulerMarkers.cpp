// The timeline controller's markers on the time ruler: one per keyframe of the one selected
// attribute and one per chapter marker of the scene, tied to the model by object IDs only, so
// that a rebuild moves the markers it already has. The view passes the ruler's reports of them on.
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Classes/selection/TQSelectionManaging.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/ImageAdditions.h"
#include "Platform/Kit/ArrayController.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Kit/VanishingAnimation.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QCursor>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace tq {

namespace {

// Scheduling and cancelling both use this key with the same argument, so a cancel finds the
// request that an earlier call left pending.
const QString kUpdateRulerViewKey = QStringLiteral("updateRulerView:");

// Tells the controller's markers from the ruler's own: only a represented object whose type is
// exactly ManagedObjectID counts. A value merely convertible to an ID gives nullopt, and
// updateRulerView then leaves that marker alone.
std::optional<ManagedObjectID> markerObjectID(const RulerMarker &marker)
{
    const QVariant object = marker.representedObject();
    if (!object.canConvert<ManagedObjectID>() || object.typeId() != qMetaTypeId<ManagedObjectID>())
        return std::nullopt;
    return object.value<ManagedObjectID>();
}

// The image is loaded at the first call and shared by all later keyframe markers.
const QImage &keyFrameKnob()
{
    static const QImage image = CreateCGImageForImageResource(kTQKeyFrameKnobImageName);
    return image;
}

const QImage &chapterMarkerImage()
{
    static const QImage image = CreateCGImageForImageResource(kTQChapterMarkerImageName);
    return image;
}

} // namespace

// Cancels the pending request before making a new one, so a burst of model changes ends in one
// rebuild: five calls before the loop gets to it leave one request.
void TQTimelineController::delayedUpdateRulerView()
{
    RunLoop &loop = RunLoop::main();
    loop.cancelPreviousPerformRequests(this, kUpdateRulerViewKey, toVariant(this));
    // The request may run after the controller is gone; the weak pointer then reads null and the
    // update is skipped.
    QPointer<TQTimelineController> self(this);
    loop.performAfterDelay(this, kUpdateRulerViewKey, toVariant(this), 0, [self] {
        if (self)
            self->updateRulerView();
    }, RunLoopModes::common());
}

void TQTimelineController::updateRulerView()
{
    // A direct call does the work of a pending request, which would otherwise rebuild the markers
    // a second time.
    RunLoop::main().cancelPreviousPerformRequests(this, kUpdateRulerViewKey, toVariant(this));
    TQTimelineView *view = myTimelineView;
    if (!view)
        return;
    ++myRulerUpdateCount;
    view->updateTimeRulerUnits();
    RulerView *ruler = view->timeRuler();
    if (!ruler)
        return;

    // The keyframes of exactly one attribute of the editing mode, in time order.
    std::vector<TQTimedValue *> keyframes;
    TQSelectionManaging *manager = selectionManager();
    // Without a main controller the mode is -1, which matches neither clips nor tracks, so no
    // keyframes are shown while chapters still are.
    const int mode = myMainController ? myMainController->attributeMode() : -1;
    if (manager && (mode == 0 || mode == 1)) {
        const QVariantList attributes = mode == 0 ? manager->selectedGraphicClipAttributes() : manager->selectedGraphicTrackAttributes();
        // With two or more attributes selected, or none, the keyframe list stays empty and their
        // markers go in the rebuild below.
        if (attributes.size() == 1)
            if (auto *attribute = qobject_cast<TQGraphicAttribute *>(objectFromVariant(attributes.front())))
                keyframes = attribute->timedValuesSortedByTime();
    }
    std::vector<TQChapterMarker *> chapters;
    if (myScene)
        for (ManagedObject *o : myScene->objectsForKey(QStringLiteral("chapterMarkers")))
            if (auto *chapter = qobject_cast<TQChapterMarker *>(o); chapter && !chapter->isDeleted())
                chapters.push_back(chapter);
    // Chapters that compare equal keep the order in which the scene gave them.
    std::stable_sort(chapters.begin(), chapters.end(), [](const TQChapterMarker *a, const TQChapterMarker *b) { return a->compare(b) < 0; });

    // The IDs that may keep a marker. The reserve only sets aside room and puts no limit on their
    // number.
    QSet<ManagedObjectID> wanted;
    wanted.reserve(kTQRulerMarkerIDCapacity);
    for (const TQTimedValue *k : keyframes)
        wanted.insert(k->objectID());
    for (const TQChapterMarker *c : chapters)
        wanted.insert(c->objectID());

    // The ruler's own markers stay; ours are kept by ID while their objects are still shown.
    const QList<RulerMarkerRef> current = ruler->markers();
    // Starts as the current list in its order, minus those of our markers whose ID is no longer
    // wanted; place() appends the new ones after it.
    QList<RulerMarkerRef> markers;
    markers.reserve(current.size());
    QHash<ManagedObjectID, RulerMarkerRef> kept;
    for (const RulerMarkerRef &marker : current) {
        const std::optional<ManagedObjectID> id = markerObjectID(*marker);
        if (!id) {
            markers << marker;
        } else if (wanted.contains(*id)) {
            markers << marker;
            kept.insert(*id, marker);
        }
    }
    // Reuses the marker already kept for this ID, so its identity, image and place in the list
    // survive and only its position and removability are refreshed. Otherwise it makes a movable
    // marker and ties it to the object by ID, which is how the next rebuild and the ruler's
    // reports find it again.
    const auto place = [&](const ManagedObjectID &id, double x, const QImage &image, Point origin, bool removable) {
        if (const RulerMarkerRef marker = kept.value(id)) {
            marker->setMarkerLocation(x);
            marker->setRemovable(removable);
            return;
        }
        auto marker = std::make_shared<RulerMarker>(ruler, x, image, origin);
        marker->setMovable(true);
        marker->setRemovable(removable);
        marker->setRepresentedObject(QVariant::fromValue(id));
        markers << marker;
    };
    // The last keyframe of an attribute can't be pulled off the ruler: two keyframes are both
    // removable, but after one is deleted the next rebuild sets this to false on the one that
    // stays.
    const bool keyframesRemovable = keyframes.size() > 1;
    for (TQTimedValue *k : keyframes)
        if (k->graphicForGlobalTime())
            place(k->objectID(), view->xForTime(k->globalTime()), keyFrameKnob(), kTQKeyFrameKnobImageOrigin, keyframesRemovable);
    for (TQChapterMarker *c : chapters)
        place(c->objectID(), view->xForTime(c->time()), chapterMarkerImage(), kTQChapterMarkerImageOrigin, true);

    // The lists compare by marker pointer, so markers that only moved leave them equal and the
    // ruler keeps its list.
    if (markers != current)
        ruler->setMarkers(markers);
    // Needed even when the list was not replaced, since kept markers may have new positions.
    ruler->setNeedsDisplay();
}

// Looks the object up afresh from the marker's ID. Null stands for a marker that isn't ours, no
// context, a failed lookup or a deleted object, and the ruler callbacks then do nothing.
ManagedObject *TQTimelineController::rulerMarkerObject(const RulerMarker &marker) const
{
    const std::optional<ManagedObjectID> id = markerObjectID(marker);
    ManagedObjectContext *context = managedObjectContext();
    if (!id || !context)
        return nullptr;
    ManagedObject *object = context->objectWithID(*id);
    return object && !object->isDeleted() ? object : nullptr;
}

// The keyframe selection that goes with the attribute mode: 1 gives the tracks' controller, 0 the
// clips', and anything else null, so callers must check.
ArrayController *TQTimelineController::timedValuesArrayController() const
{
    TQSelectionManaging *manager = selectionManager();
    const int mode = myMainController ? myMainController->attributeMode() : -1;
    if (!manager)
        return nullptr;
    return mode == 1 ? manager->trackTimedValuesArrayController() : mode == 0 ? manager->clipTimedValuesArrayController() : nullptr;
}

void TQTimelineController::showChapterMarkerEditor(TQChapterMarker *marker, QPoint screenPoint)
{
    if (!myChapterMarkerEditor)
        return;
    // The editor gets its chapter before its panel is shown, so it doesn't come up with the
    // previous one.
    myChapterMarkerEditor->setRepresentedObject(marker);
    if (Panel *panel = myChapterMarkerEditor->window()) {
        panel->move(screenPoint);
        panel->show();
        panel->raise();
        panel->activateWindow();
    }
}

void TQTimelineController::rulerViewDidMoveMarker(RulerView &, RulerMarker &marker)
{
    ManagedObject *object = rulerMarkerObject(marker);
    if (!object || !myTimelineView)
        return;
    // The ruler has already moved the marker; its new x is turned back into a time, the reverse of
    // what updateRulerView does.
    const double t = myTimelineView->timeForX(marker.markerLocation());
    // The context can't be null here, because rulerMarkerObject finds an object only through one.
    UndoManager *undo = managedObjectContext()->undoManager();
    if (auto *keyframe = qobject_cast<TQTimedValue *>(object)) {
        // Converting time to x and back may be slightly off, so a difference within the tolerance
        // is no move and leaves neither an edit nor an undo name.
        if (std::abs(t - keyframe->globalTime()) > kTQTimeTolerance) {
            keyframe->setGlobalTime(t);
            if (undo)
                undo->setActionName(tq_translateString(QStringLiteral("Change keyframe time")));
        }
    } else if (auto *chapter = qobject_cast<TQChapterMarker *>(object)) {
        if (std::abs(t - chapter->time()) > kTQTimeTolerance) {
            chapter->setTime(t);
            if (undo)
                undo->setActionName(tq_translateString(QStringLiteral("Change Chapter time")));
        } else {
            showChapterMarkerEditor(chapter, QCursor::pos()); // only clicked
        }
    }
}

void TQTimelineController::rulerViewDidRemoveMarker(RulerView &, RulerMarker &marker)
{
    // The marker still carries its ID after leaving the ruler, so its object can still be found
    // and deleted.
    ManagedObject *object = rulerMarkerObject(marker);
    ManagedObjectContext *context = managedObjectContext();
    if (!object || !context)
        return;
    QString name;
    if (auto *keyframe = qobject_cast<TQTimedValue *>(object)) {
        // As the window's "Delete values": the keyframe alone selected, then deleted.
        if (ArrayController *keyframes = timedValuesArrayController())
            keyframes->setSelectedObjects({toVariant(keyframe)});
        name = tq_translateString(QStringLiteral("Delete keyframe"));
    } else if (qobject_cast<TQChapterMarker *>(object)) {
        name = tq_translateString(QStringLiteral("Delete Chapter"));
    } else {
        return;
    }
    // The deletion is processed before the undo name is set, so the name is given once the change
    // has been taken in.
    context->deleteObject(object);
    context->processPendingChanges();
    if (UndoManager *undo = context->undoManager())
        undo->setActionName(name);
    VanishingAnimation::show(QCursor::pos());
}

// A press on empty ruler, or on a marker that isn't ours, leaves the object null; both casts then
// fail and nothing happens. A chapter opens its editor at the pressed point, and a keyframe
// becomes the only one selected.
void TQTimelineController::rulerViewHandleMouseDown(RulerView &ruler, const MouseEvent &event)
{
    const Point p = ruler.locationOfEvent(event);
    const RulerMarkerRef hit = TQTimelineView::rulerMarkerAtPoint(ruler, p);
    ManagedObject *object = hit ? rulerMarkerObject(*hit) : nullptr;
    if (auto *chapter = qobject_cast<TQChapterMarker *>(object)) {
        showChapterMarkerEditor(chapter, ruler.convertPointToScreen(p).toPoint());
    } else if (auto *keyframe = qobject_cast<TQTimedValue *>(object)) {
        if (ArrayController *keyframes = timedValuesArrayController())
            keyframes->setSelectedObjects({toVariant(keyframe)});
    }
}

} // namespace tq
