// Drops and pastes onto the timeline, the controller's side: which pasteboard types it takes
// and in which order, how a pasteboard becomes temporary clips, how a drag in progress snaps
// transitions between clips and effects onto a clip, how a drop enters the document with its
// undo names, and how a paste onto a track places its clips.
//
// Pasteboards are outside input: copied clips are recreated only through the model's checked
// unarchiver, only names that make a filter count, only local files (a music library's
// "Location" must be a file URL), no list longer than kTQMaximumDroppedItems, pictures decoded
// within the imaging layer's limits and texts capped by the project's own readers.
#include "Classes/timeline/TQTemporaryClips.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineView.h"

#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQScene.h"
#include "Classes/selection/TQSelectionManaging.h"
#include "Classes/views/TQPastedGraphics.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Base/UrlAdditions.h"
#include "Platform/Kit/DragDestination.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <algorithm>
#include <utility>

namespace tq {

namespace {

const QString kMusicLibraryTracksKey = QStringLiteral("Tracks");
const QString kMusicLibraryLocationKey = QStringLiteral("Location");

// Looks up the main bundle's strings with the English text itself as the key, so changing an
// English literal below also changes the key that translations are found under.
QString text(const QString &english) { return localizedString(Bundle::main(), english); }

// Gives null for an empty reference as well as for an item of another kind, since dynamic_cast
// passes null through. Callers must test the result before using it.
TQGraphicsTrack *graphicsTrackOf(const TQTimelineTrackRef &track)
{
    auto *item = dynamic_cast<TQTimelineTrack *>(track.get());
    return item ? item->graphicsTrack() : nullptr;
}

TQGraphic *graphicOf(const TQTimelineClipRef &clip)
{
    auto *item = dynamic_cast<TQTimelineClip *>(clip.get());
    return item ? item->clip() : nullptr;
}

// Accepts null and answers false, because qobject_cast of null is null. Callers rely on this when
// they pass graphicAtTime's result straight in, and may use the graphic without a further test
// once this is true.
bool isTransitionGraphic(const TQGraphic *graphic) { return qobject_cast<const TQImageFilter *>(graphic) && graphic->isTransition(); }

} // namespace

// The order decides what is read when several types are offered: a pasteboard with both file names
// and text is read as files, and a copied clip wins over any picture or text offered beside it.
// Each type listed here needs a branch in temporaryClipsFromPasteboard.
QStringList TQTimelineController::pasteboardTypes()
{
    QStringList types{TQGraphicClipDictionaryPboardType, TQFilterNamesPboardType, NSFilenamesPboardType, NSURLPboardType,
                      MusicLibraryPboardType};
    types << imagePasteboardTypes() << textPasteboardTypes();
    return types;
}

std::shared_ptr<TQTimelineTemporaryClip> TQTimelineController::tempClipFromURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return nullptr;
    // Aliases are resolved for the type tests only; the clip keeps the URL as given.
    const std::optional<QString> resolved = resolveAliasesInPath(url.toLocalFile());
    // When resolving fails, the type tests fall back to the given URL instead of refusing the
    // file. For an alias to a picture, the tests see the picture while the clip is made with the
    // alias's own URL.
    const QUrl typed = resolved ? QUrl::fromLocalFile(*resolved) : url;
    if (conformsToUTI(typed, kImageTypeIdentifier))
        return std::make_shared<TQTimelineImageClip>(url);
    // Movies and sounds share one clip kind, which is handed the controller's movie cache; that
    // pointer may be null here.
    if (conformsToUTI(typed, kMovieTypeIdentifier) || conformsToUTI(typed, kAudioTypeIdentifier))
        return std::make_shared<TQTimelineMovieClip>(url, myMovieCache);
    if (conformsToUTI(typed, kTextTypeIdentifier))
        return std::make_shared<TQTimelineTextClip>(url);
    return nullptr;
}

// Reads a single type, the first match from pasteboardTypes(), and does not try the next one if
// that yields nothing. Entries that make no clip are dropped one by one, so the result may be
// shorter than the pasteboard's list, or empty.
std::vector<std::shared_ptr<TQTimelineTemporaryClip>> TQTimelineController::temporaryClipsFromPasteboard(const Pasteboard &pasteboard)
{
    std::vector<std::shared_ptr<TQTimelineTemporaryClip>> clips;
    const QString type = pasteboard.availableTypeFromArray(pasteboardTypes());
    if (type.isEmpty())
        return clips;
    // An overlong list is refused whole, not cut short: 256 entries are taken, 257 give no clips
    // and a warning.
    const auto tooMany = [&](qsizetype count) {
        if (count <= kTQMaximumDroppedItems)
            return false;
        logWarning(QStringLiteral("Warning: %1 items on the pasteboard, more than %2: none taken").arg(count).arg(kTQMaximumDroppedItems));
        return true;
    };
    if (type == TQGraphicClipDictionaryPboardType) {
        // The list must be a map to be read at all; a dictionary that the unarchiver turns down
        // gives null and leaves the result empty.
        const std::optional<QVariant> list = pasteboard.propertyListForType(type, QMetaType::fromType<QVariantMap>());
        if (list)
            if (auto clip = TQTimelineTemporaryClip::clipWithArchiveDictionary(list->toMap()))
                clips.push_back(clip);
    } else if (type == TQFilterNamesPboardType) {
        const std::optional<QStringList> names = pasteboard.stringListForType(type);
        if (names && !tooMany(names->size()))
            for (const QString &name : *names)
                if (auto clip = TQTimelineCIFilterClip::clipWithFilterName(name))
                    clips.push_back(clip);
    } else if (type == NSURLPboardType) {
        const std::optional<QUrl> url = pasteboard.url();
        if (!url) {
            logMessage(QStringLiteral("No URL found on dragging pasteboard"));
            return clips;
        }
        // A URL that is not a local file, such as a web address, gets null from tempClipFromURL
        // and adds no clip.
        if (auto clip = tempClipFromURL(*url))
            clips.push_back(clip);
    } else if (type == NSFilenamesPboardType) {
        const QStringList paths = pasteboard.filenames();
        if (!tooMany(paths.size()))
            for (const QString &path : paths)
                if (auto clip = tempClipFromURL(QUrl::fromLocalFile(path)))
                    clips.push_back(clip);
    } else if (type == MusicLibraryPboardType) {
        // A missing library, a missing "Tracks" entry or one of another type all end as an empty
        // map, so the loop below simply does not run.
        const std::optional<QVariant> library = pasteboard.propertyListForType(type, QMetaType::fromType<QVariantMap>());
        const QVariantMap tracks = library ? library->toMap().value(kMusicLibraryTracksKey).toMap() : QVariantMap();
        // A QVariantMap is walked in the order of its keys as strings, so the clips come out in
        // that order too: key "10" comes before key "9".
        if (!tooMany(tracks.size()))
            for (const QVariant &entry : tracks) {
                const QVariant location = entry.toMap().value(kMusicLibraryLocationKey);
                // The type is tested first because toString would also turn a number or another
                // convertible value into text.
                if (location.metaType() != QMetaType::fromType<QString>())
                    continue;
                const QUrl url(location.toString(), QUrl::StrictMode);
                // These entries skip tempClipFromURL and its type tests: any valid local URL
                // becomes a movie clip.
                if (url.isValid() && url.isLocalFile())
                    clips.push_back(std::make_shared<TQTimelineMovieClip>(url, myMovieCache));
            }
    } else if (imagePasteboardTypes().contains(type)) {
        if (const std::optional<TQPastedPicture> picture = tqReadPastedPicture(pasteboard, type))
            clips.push_back(std::make_shared<TQTimelineImageClip>(picture->bytes, picture->image));
    } else if (textPasteboardTypes().contains(type)) {
        if (const std::optional<TQAttributedString> string = tqReadPastedText(pasteboard, type))
            clips.push_back(std::make_shared<TQTimelineTextClip>(*string));
    } else {
        // Reached only if pasteboardTypes() gains a type that has no branch above.
        logWarning(QStringLiteral("Warning: -[%1 %2] Ignoring unexpected type %3 in pasteboard")
                       .arg(QStringLiteral("TQTimelineController"), QStringLiteral("temporaryClipsFromPasteboard:"), type));
    }
    return clips;
}

// Copies the pointers into a vector of the view's reference type, since a vector of the derived
// pointers does not convert to it. The clips themselves are shared, not duplicated.
std::vector<TQTimelineClipRef> TQTimelineController::timelineViewClipsInPasteboard(TQTimelineView &, const Pasteboard &pasteboard)
{
    std::vector<TQTimelineClipRef> clips;
    for (const auto &clip : temporaryClipsFromPasteboard(pasteboard))
        clips.push_back(clip);
    return clips;
}

// Runs for each movement of the drag and answers with the operation to show. The first dropped
// clip alone decides the case: ordinary clip, transition, filter that can stand as a clip of its
// own, or effect. The times and targets it stores in the view and in that clip outlast the call,
// and the drop reads some of them back.
unsigned TQTimelineController::timelineViewDraggingUpdated(TQTimelineView &view, const DraggingInfo &info)
{
    const std::vector<TQTimelineClipRef> &dropped = view.droppedClips();
    if (dropped.empty()) {
        view.setTimeOffsetAfterDropTime(0);
        return kDragOperationNone;
    }
    // Clips that are not filters need no snapping, so they are accepted wherever the view places
    // them.
    auto *first = dynamic_cast<TQTimelineCIFilterClip *>(dropped.front().get());
    if (!first)
        return kDragOperationCopy;
    TQGraphicsTrack *track = graphicsTrackOf(view.dropTrack());
    if (first->isTransition()) {
        // A transition fills one place between two clips, so several at once are refused if the
        // first is a transition.
        if (dropped.size() > 1)
            return kDragOperationNone;
        if (!track) {
            view.setTimeOffsetAfterDropTime(0);
            return kDragOperationNone;
        }
        const double t = view.timeForX(info.draggingLocation().x);
        TQGraphic *source = nullptr, *target = nullptr;
        // Both neighbours are required. Without them the offset, the targets and the later-clips
        // flag are reset, because an earlier update of the same drag may have set them at a spot
        // that did fit.
        if (!track->getTransitionSourceGraphicTargetGraphicForTime(&source, &target, t) || !source || !target) {
            first->setShouldOffsetLaterClips(false);
            view.setTimeOffsetAfterDropTime(0);
            view.setDropTargetClips({});
            return kDragOperationNone;
        }
        // With a source stopping at 12 and a target starting at 10, the overlap is 2 and the
        // middle is looked up at 11. A transition found there becomes the drop target, as the one
        // this drop would replace.
        const double overlap = source->stopTime() - target->startTime();
        TQGraphic *middle = track->graphicAtTime(target->startTime() + overlap * 0.5);
        if (isTransitionGraphic(middle))
            view.setDropTargetClips({timelineClipWithDataObjectID(middle->objectID())});
        else
            view.setDropTargetClips({});
        // Clips that already overlap give the transition exactly that span, so nothing later has
        // to move: from 12 and 10 it starts at 10 and lasts 2.
        if (overlap > kTQTimeTolerance) {
            first->setDuration(overlap);
            first->setStartTime(target->startTime());
            first->setShouldOffsetLaterClips(false);
            view.setDropTime(target->startTime());
            view.setTimeOffsetAfterDropTime(0);
        } else {
            // Clips that merely meet have no shared span, so room is made by shifting what
            // follows. The duration is read back from the clip after the call: if it reports 1 and
            // the source stops at 10, the drop time is 9 and the offset is -1.
            first->setShouldOffsetLaterClips(true);
            first->setDuration(0);
            view.setDropTime(source->stopTime() - first->duration());
            view.setTimeOffsetAfterDropTime(-first->duration());
        }
        return kDragOperationCopy;
    }
    if (first->canBeEffectsStackRoot())
        return kDragOperationCopy;
    // An effect goes onto the clip under the pointer. Not the one at the drop time: that is
    // moved to the start of the clip found (below), where a transition into the clip lies,
    // and the next update, without horizontal travel, would find the transition instead.
    const double pointed = std::max(0.0, view.timeForX(info.draggingLocation().x * kUserSpaceScaleFactor));
    // No track under the drag and no clip at the pointed time are treated alike: the target is
    // cleared and the effect refused.
    TQGraphic *graphic = track ? track->graphicAtTime(pointed) : nullptr;
    if (!graphic) {
        view.setDropTargetClips({});
        return kDragOperationNone;
    }
    view.setDropTargetClips({timelineClipWithDataObjectID(graphic->objectID())});
    // The dragged effect takes on the clip's own span: over a clip starting at 5 and lasting 3, it
    // is shown from 5 for 3.
    first->setStartTime(graphic->startTime());
    first->setDuration(graphic->duration());
    view.setDropTime(graphic->startTime());
    return kDragOperationCopy;
}

// Imports the dragged clips into the scene and gives the view the resulting items in place of the
// temporary ones. Ordinary clips and effects are gathered over the whole loop, whereas a
// transition finishes the drop at once with its own return. False means that nothing was accepted.
bool TQTimelineController::timelineViewWillPerformDrop(TQTimelineView &view, const DraggingInfo &info)
{
    TQScene *scene = myScene;
    ManagedObjectContext *context = managedObjectContext();
    if (!scene || !context)
        return false;
    // May be null, hence the tests before each action name.
    UndoManager *undo = context->undoManager();
    myDroppedEffects.clear();
    std::vector<TQTimelineClipRef> items;
    QVariantList effects;
    // A copy, so that the loop does not depend on the view's own list while the imports change the
    // scene.
    const std::vector<TQTimelineClipRef> dragged = view.droppedClips();
    for (const auto &clip : dragged) {
        auto *temporary = dynamic_cast<TQTimelineTemporaryClip *>(clip.get());
        if (!temporary)
            continue;
        if (temporary->mediaType() != kTQTimelineTransitionMediaType) {
            TQGraphic *graphic = temporary->importGraphicToScene(*scene);
            if (!graphic)
                continue;
            auto *filter = qobject_cast<TQImageFilter *>(graphic);
            // A filter that cannot be a root is an effect: it has no place of its own on a track
            // and is attached to the target clip instead, with its own times set to zero.
            if (filter && !graphic->canBeFilterRootGraphic()) {
                filter->setStartTime(0, 0);
                filter->setDuration(0);
                // Set by the last drag update. If there are several, the last one receives the
                // effect.
                const std::vector<TQTimelineClipRef> &targets = view.dropTargetClips();
                if (TQGraphic *target = targets.empty() ? nullptr : graphicOf(targets.back())) {
                    target->addFiltersObject(filter);
                    filter->setDefaultGraphicsForMissingAttributeValues();
                    // Brings the playhead to the start of the clip when it lies outside it, so
                    // that the frame shown is one the effect applies to.
                    if (!target->isCurrentTimeInDuration())
                        scene->setTime(target->startTime());
                    effects << toVariant(filter);
                }
            } else {
                // Every dropped graphic starts where the row showed it (imports of copied
                // graphics and texts bring times of their own).
                graphic->setStartTime(temporary->startTime());
            }
            // Asking the cache by object ID returns the same item the view gets for this graphic
            // elsewhere, which keeps item comparisons by pointer valid.
            if (auto item = timelineClipWithDataObjectID(graphic->objectID()))
                items.push_back(item);
            continue;
        }

        // A transition goes between the two clips around the pointer, or replaces one there.
        TQGraphicsTrack *track = graphicsTrackOf(view.dropTrack());
        auto *filterClip = dynamic_cast<TQTimelineCIFilterClip *>(temporary);
        // Looks at the middle of the dragged transition's span, as the drag update did, because
        // its edges also touch the neighbouring clips.
        TQGraphic *existing = track ? track->graphicAtTime(temporary->startTime() + temporary->duration() * 0.5) : nullptr;
        if (isTransitionGraphic(existing) && filterClip && filterClip->filter()) {
            auto *transition = qobject_cast<TQImageFilter *>(existing);
            // Only the filter's name changes on the existing transition: it keeps its times and
            // its two clips, and the dragged one is not imported. Defaults are filled in
            // afterwards because the new filter may have attributes the old one lacked.
            transition->setFilterName(filterClip->filter()->name());
            transition->setDefaultGraphicsForMissingAttributeValues();
            if (undo)
                undo->setActionName(text(QStringLiteral("Replace Transition")));
            view.setDroppedClips({timelineClipWithDataObjectID(transition->objectID())}, true);
            view.setTimeOffsetAfterDropTime(0);
            return true;
        }
        TQGraphic *source = nullptr, *target = nullptr;
        // The neighbours are looked up afresh from the pointer's time instead of being kept from
        // the drag. If either is missing, the view's dropped clips are emptied and the drop is
        // refused.
        if (!track || !track->getTransitionSourceGraphicTargetGraphicForTime(&source, &target, view.timeForX(info.draggingLocation().x))
            || !source || !target) {
            view.setDroppedClips({}, false);
            return false;
        }
        double overlap = source->stopTime() - target->startTime();
        // Clips that only meet get the transition's own duration as their overlap, made by pulling
        // the target back. An overlap that exists already sets the duration instead.
        if (overlap < kTQTimeTolerance) {
            overlap = temporary->duration();
            view.setTimeOffsetAfterDropTime(-overlap);
        } else {
            temporary->setDuration(overlap);
            view.setTimeOffsetAfterDropTime(0);
        }
        auto *transition = qobject_cast<TQImageFilter *>(temporary->importGraphicToScene(*scene));
        if (!transition)
            return false;
        items.push_back(timelineClipWithDataObjectID(transition->objectID()));
        // The target must move first, because the transition takes its start from it. With a
        // source stopping at 10 and an overlap of 1, the target starts at 9 and the transition
        // runs from 9 to 10. With an existing overlap the target's start comes out unchanged: 12 -
        // 2 is the 10 it had.
        target->setStartTime(source->stopTime() - overlap);
        transition->setStartTime(target->startTime(), 0);
        transition->setDuration(overlap);
        // Both clips must be set before the two calls below, which derive attribute values from
        // them.
        transition->setSourceGraphic(source);
        transition->setTargetGraphic(target);
        transition->setDefaultAttributeValuesFromSourceAndTargetGraphic();
        transition->setDefaultGraphicsForMissingAttributeValues();
        view.setDroppedClips(items, true);
        view.setDropTime(transition->stopTime());
        if (undo)
            undo->setActionName(text(QStringLiteral("Add Transition")));
        return true;
    }
    view.setDroppedClips(items, true);
    // Kept for timelineViewDidPerformDrop, which selects the effects once the view has finished.
    // Earlier returns leave the list empty, as it was cleared at the start.
    myDroppedEffects = effects;
    return !items.empty() || !effects.isEmpty();
}

void TQTimelineController::timelineViewDidPerformDrop(TQTimelineView &view)
{
    ManagedObjectContext *context = managedObjectContext();
    // The count is of the items the view now holds, so entries that failed to import do not make
    // the name plural.
    if (UndoManager *undo = context ? context->undoManager() : nullptr)
        undo->setActionName(text(view.droppedClips().size() >= 2 ? QStringLiteral("Add Graphics") : QStringLiteral("Add Graphic")));
    // An effect dropped onto a clip is selected among that clip's effects; the clip stays the
    // selected clip (selecting the effect as a clip of its own made the graph show it as a
    // root, and deleting it emptied the graph).
    const QVariantList effects = std::exchange(myDroppedEffects, {});
    if (effects.isEmpty())
        return;
    std::vector<TQTimelineClipRef> targets;
    // Collects the clips that own the effects, each once: two effects dropped onto one clip select
    // that clip a single time. The search compares pointers, which works because the cache keeps
    // one item per object ID.
    for (const QVariant &v : effects)
        if (auto *effect = qobject_cast<TQGraphic *>(objectFromVariant(v)))
            if (TQGraphic *root = effect->filterRootGraphic())
                if (auto item = timelineClipWithDataObjectID(root->objectID()); item && std::find(targets.begin(), targets.end(), item) == targets.end())
                    targets.push_back(item);
    // The clip selection is passed on before the effects are selected, since the effects belong to
    // the clips that must be selected at that point.
    view.setSelectedClips(targets);
    timelineViewSelectedClipsChanged(view);
    if (TQSelectionManaging *manager = selectionManager())
        manager->setSelectedGraphicClipEffects(effects);
}

// Tests the offered types without reading any data, so a paste may still add nothing, for example
// when the files named are of no usable kind.
bool TQTimelineController::canPasteOntoTrack() const
{
    return !Pasteboard::generalPasteboard().availableTypeFromArray(pasteboardTypes()).isEmpty();
}

// Imports the general pasteboard's clips in order. An index stands for inserting after an existing
// clip; without one the clips are laid end to end from the current time.
void TQTimelineController::pasteOntoTrack(TQGraphicsTrack *track)
{
    TQScene *scene = myScene;
    ManagedObjectContext *context = managedObjectContext();
    if (!track || !scene || !context)
        return;
    const auto clips = temporaryClipsFromPasteboard(Pasteboard::generalPasteboard());
    if (clips.empty())
        return;
    double t = scene->time();
    const std::vector<TQGraphic *> sorted = track->graphicsSortedByTime();
    // Stays empty when no clip lies at the current time, which chooses placement by time below.
    std::optional<int> index;
    if (TQGraphic *current = track->graphicAtTime(t)) {
        const auto at = std::find(sorted.begin(), sorted.end(), current);
        if (at != sorted.end()) {
            index = int(at - sorted.begin());
            std::vector<TQGraphic *> selected;
            bool currentIsSelected = false;
            if (TQSelectionManaging *manager = selectionManager())
                for (const QVariant &v : manager->selectedGraphicClips())
                    if (auto *g = qobject_cast<TQGraphic *>(objectFromVariant(v))) {
                        selected.push_back(g);
                        currentIsSelected = currentIsSelected || g == current;
                    }
            // The selection counts only if the clip at the current time is part of it; otherwise
            // the paste goes right after that clip.
            if (currentIsSelected) {
                std::stable_sort(selected.begin(), selected.end(), [](TQGraphic *a, TQGraphic *b) { return a->compareStopTime(b) < 0; });
                // The selection may reach into other tracks. If its last-stopping clip is not on
                // this one, the index stays at the clip under the current time.
                const auto last = std::find(sorted.begin(), sorted.end(), selected.back());
                if (last != sorted.end())
                    index = int(last - sorted.begin());
            }
        }
    }
    // One undo step, or none when nothing was pasted.
    UndoManager *undo = context->undoManager();
    UndoGroupScope group(undo);
    std::vector<TQGraphic *> pasted;
    for (const auto &clip : clips) {
        TQGraphic *graphic = clip->importGraphicToScene(*scene);
        if (!graphic)
            continue;
        // An effect needs a clip to belong to, so it is not pasted onto a track. The import has
        // already created its object, which must be deleted or it would stay behind in the
        // document.
        if (!graphic->canBeFilterRootGraphic()) {
            context->deleteObject(graphic);
            continue;
        }
        pasted.push_back(graphic);
        if (index) {
            // Raised before the insertion, so each clip lands after the previous one: with the
            // current clip at index 1, two pasted clips go to 2 and 3.
            ++*index;
            track->insertObjectInGraphicsSortedByTimeAtIndex(graphic, *index);
        } else {
            // Each start follows the last stop: from time 4, clips lasting 3 and 2 start at 4 and
            // 7.
            graphic->setStartTime(t);
            track->addGraphicsObject(graphic);
            t += graphic->duration();
        }
    }
    if (undo && !pasted.empty()) {
        // One clip is named by its own name, more by their number, as in "Paste 3 clips". The
        // placeholders are filled after the lookup, so a translation can put them where its
        // grammar needs.
        const QString what = pasted.size() == 1 ? pasted.front()->name()
                                                : text(QStringLiteral("%d clips")).replace(QStringLiteral("%d"), QString::number(pasted.size()));
        undo->setActionName(text(QStringLiteral("Paste %@")).replace(QStringLiteral("%@"), what));
    }
    // Reports failure when nothing was pasted, which also covers imports that were deleted again
    // above.
    group.setSucceeded(!pasted.empty());
}

void TQTimelineTrack::paste(QObject *)
{
    if (TQTimelineController *controller = timelineController())
        controller->pasteOntoTrack(graphicsTrack());
}

// Enables the command under the conditions that can be checked cheaply; pasteOntoTrack tests for
// the scene and context itself.
bool TQTimelineTrack::validatePaste(CommandItem &)
{
    TQTimelineController *controller = timelineController();
    return controller && graphicsTrack() && controller->canPasteOntoTrack();
}

} // namespace tq
