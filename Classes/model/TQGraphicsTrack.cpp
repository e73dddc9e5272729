/*
 * Models one track of a scene: a graphic that holds other graphics and shows whichever of them is
 * current at the scene's time. Its image is the current graphic's filtered image in track
 * coordinates, and the inherited transform and effect code then treats that image like any other
 * graphic's. Graphics that join or leave pass through graphicDidJoinOrLeave, which keeps the
 * cached transition count, refits the transitions to their neighbours and then tells the scene.
 * The refit can be held back during a larger edit and is skipped during undo and redo. Layers
 * order the tracks among themselves, and moving a track gives it a layer value between those of
 * its new neighbours.
 */
#include "Classes/model/TQGraphicsTrack.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQSceneView.h"
#include "Platform/Base/Assert.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/UndoManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tq {

namespace {

const QString kGraphics = QStringLiteral("graphics");
const QString kGraphicsSortedByTime = QStringLiteral("graphicsSortedByTime");
const QString kScene = QStringLiteral("scene");
const QString kLayer = QStringLiteral("layer");
const QString kSortedGraphicTracks = QStringLiteral("sortedGraphicTracks");
const QString kCompositeFilterName = QStringLiteral("compositeFilterName");
const QString kVisible = QStringLiteral("visible");
const QString kOrigin = QStringLiteral("origin");
const QString kBoundsInGlobalCoordinates = QStringLiteral("boundsInGlobalCoordinates");

TQGraphicsTrack *tr(Object *o) { return static_cast<TQGraphicsTrack *>(o); }
const TQGraphicsTrack *tr(const Object *o) { return static_cast<const TQGraphicsTrack *>(o); }

const bool registered = [] {
    const QMetaObject *cls = &TQGraphicsTrack::staticMetaObject;
    Object::registerAccessor(cls, kLayer, [](const Object *o) { return QVariant(tr(o)->layer()); },
                             [](Object *o, const QVariant &v) { tr(o)->setLayer(v.toFloat()); }, true);
    Object::registerAccessor(cls, kCompositeFilterName, [](const Object *o) { return QVariant(tr(o)->compositeFilterName()); },
                             [](Object *o, const QVariant &v) { tr(o)->setCompositeFilterName(v.isNull() ? QString() : v.toString()); });
    Object::registerAccessor(cls, kVisible, [](const Object *o) { return QVariant(tr(o)->visible()); },
                             [](Object *o, const QVariant &v) { tr(o)->setVisible(v.toBool()); }, true);
    Object::registerAccessor(cls, kOrigin, [](const Object *o) { return QVariant::fromValue(tr(o)->origin()); },
                             [](Object *o, const QVariant &v) { tr(o)->setOrigin(v.value<Point>()); }, true);
    Object::registerAccessor(cls, kScene, [](const Object *o) { return toVariant(tr(o)->scene()); },
                             [](Object *o, const QVariant &v) { tr(o)->setScene(qobject_cast<TQScene *>(objectFromVariant(v))); });
    // A track answers itself as its track. The empty setter lets generic code write this key
    // without effect.
    Object::registerAccessor(cls, QStringLiteral("track"), [](const Object *o) { return toVariant(const_cast<TQGraphicsTrack *>(tr(o))); },
                             [](Object *, const QVariant &) {});
    Object::registerAccessor(cls, kGraphicsSortedByTime, [](const Object *o) {
        QVariantList list;
        for (TQGraphic *g : tr(o)->graphicsSortedByTime())
            list.append(toVariant(g));
        return QVariant(list);
    });
    Object::registerAffectingKeyPaths(cls, kGraphicsSortedByTime, {kGraphics});
    Object::registerAccessor(cls, QStringLiteral("currentGraphic"), [](const Object *o) {
        return toVariant(const_cast<TQGraphicsTrack *>(tr(o))->currentGraphic());
    });
    Object::registerAccessor(cls, kBoundsInGlobalCoordinates, [](const Object *o) {
        return QVariant::fromValue(const_cast<TQGraphicsTrack *>(tr(o))->boundsInGlobalCoordinates());
    });
    // The canvas draws and hit-tests the tracks through these.
    Object::registerAffectingKeyPaths(cls, QStringLiteral("outputCIImage"), {QStringLiteral("currentGraphic.outputCIImage"), QStringLiteral("scene.time")});
    Object::registerAffectingKeyPaths(cls, kBoundsInGlobalCoordinates, {QStringLiteral("filteredAndTransformedToGlobalOutputCIImage")});
    return true;
}();

// Sorts by the given comparison and settles ties by object ID number, so that graphics with equal
// times come out in the same order whatever order the relationship lists them in.
void sortStable(std::vector<TQGraphic *> &list, int (TQGraphic::*compare)(const TQGraphic *) const)
{
    std::stable_sort(list.begin(), list.end(), [compare](const TQGraphic *a, const TQGraphic *b) {
        const int c = (a->*compare)(b);
        if (c != 0)
            return c < 0;
        return a->objectID().number() < b->objectID().number();
    });
}

} // namespace

TQGraphicsTrack::TQGraphicsTrack() = default;

TQGraphicsTrack::~TQGraphicsTrack() = default;

// The setters of these keys send their own will and did notices. Automatic ones on top would tell
// observers of each change twice.
bool TQGraphicsTrack::automaticallyNotifiesObserversForKey(const QString &key) const
{
    if (key == kLayer || key == kCompositeFilterName || key == kVisible || key == kOrigin)
        return false;
    return TQGraphic::automaticallyNotifiesObserversForKey(key);
}

// The order is that of the relationship and carries no meaning in time; code that needs one must
// use a sorted variant.
std::vector<TQGraphic *> TQGraphicsTrack::graphics() const
{
    std::vector<TQGraphic *> list;
    for (ManagedObject *o : objectsForKey(kGraphics))
        if (auto *g = qobject_cast<TQGraphic *>(o))
            list.push_back(g);
    return list;
}

// A track is itself a TQGraphic, so the type alone would let it be put into itself. That case and
// null are ignored.
void TQGraphicsTrack::addGraphicsObject(TQGraphic *graphic)
{
    if (graphic && graphic != this)
        addObjectForKey(graphic, kGraphics);
}

void TQGraphicsTrack::removeGraphicsObject(TQGraphic *graphic)
{
    if (graphic)
        removeObjectForKey(graphic, kGraphics);
}

std::vector<TQGraphic *> TQGraphicsTrack::graphicsSortedByTime() const
{
    std::vector<TQGraphic *> list = graphics();
    sortStable(list, &TQGraphic::compareStartTime);
    return list;
}

// Reduces the track's graphics to the heads of their effect chains, so that a clip with three
// filters counts once. Without transitions, a transition is replaced by the clips it joins,
// provided they can be roots.
std::vector<TQGraphic *> TQGraphicsTrack::rootGraphicsSortedByTimeIncludeTransitions(bool include) const
{
    std::vector<TQGraphic *> heads;
    // Several filters lead to the same root, and a clip may also be reached through a transition,
    // hence the test for duplicates.
    auto add = [&](TQGraphic *g) {
        if (g && std::find(heads.begin(), heads.end(), g) == heads.end())
            heads.push_back(g);
    };
    for (TQGraphic *g : graphics()) {
        if (g->isTransition() && !include) {
            auto *transition = qobject_cast<TQImageFilter *>(g);
            TQGraphic *source = transition ? transition->sourceGraphic() : nullptr;
            TQGraphic *target = transition ? transition->targetGraphic() : nullptr;
            if (source && source->canBeFilterRootGraphic())
                add(source);
            if (target && target->canBeFilterRootGraphic())
                add(target);
            continue;
        }
        // A graphic without a root stands for itself. A deleted root is left out, and so is a
        // chain that hangs on a transition when transitions are not wanted.
        TQGraphic *root = g->filterRootGraphic();
        if ((!root || !root->isTransition() || include) && !(root && root->isDeleted()))
            add(root ? root : g);
    }
    // Sorting by centre puts a transition between its clips. With clips at 0 to 10 and 8 to 20 and
    // a transition at 8 to 10, the centres are 5, 14 and 9, whereas by start time the transition
    // and the second clip would tie at 8.
    sortStable(heads, &TQGraphic::compareCenterTime);
    return heads;
}

void TQGraphicsTrack::insertObjectInGraphicsSortedByTimeAtIndex(TQGraphic *graphic, int index)
{
    if (!graphic)
        return;
    // Taken before the graphic is added, so that `index` counts positions among the graphics
    // already there. It is then clamped, and an index past the end appends.
    const std::vector<TQGraphic *> sorted = graphicsSortedByTime();
    index = std::clamp(index, 0, int(sorted.size()));
    addGraphicsObject(graphic);
    willChangeValuesAtIndexes(KeyValueChangeKind::Insertion, {index}, kGraphicsSortedByTime);
    // The position is expressed purely as a start time: 0 for the first place, otherwise the end
    // of the predecessor. Later graphics are not pushed back here.
    if (index == 0) {
        graphic->setStartTime(0.0, 0);
    } else {
        TQGraphic *previous = sorted[size_t(index - 1)];
        double d = previous->nonClippedDuration();
        // A predecessor of practically no length would give the new graphic the same start and
        // leave their order to chance. It gets its default duration first: with start 4, duration
        // 0 and default 5, the new graphic starts at 9.
        if (d < TQTimeTolerance) {
            d = previous->defaultDuration();
            previous->setDuration(d);
        }
        graphic->setStartTime(previous->startTime() + d, 0);
    }
    didChangeValuesAtIndexes(KeyValueChangeKind::Insertion, {index}, kGraphicsSortedByTime);
    if (TQScene *s = scene())
        s->graphicsOfTrackDidChange({graphic}, false);
}

void TQGraphicsTrack::removeObjectFromGraphicsSortedByTimeAtIndex(int index)
{
    // This copy is also what names the removed graphic to the scene afterwards, when the track no
    // longer lists it.
    const std::vector<TQGraphic *> sorted = graphicsSortedByTime();
    if (index < 0 || index >= int(sorted.size())) {
        logWarning(QStringLiteral("No graphic at index %1 to remove").arg(index));
        return;
    }
    willChangeValuesAtIndexes(KeyValueChangeKind::Removal, {index}, kGraphicsSortedByTime);
    removeGraphicsObject(sorted[size_t(index)]);
    didChangeValuesAtIndexes(KeyValueChangeKind::Removal, {index}, kGraphicsSortedByTime);
    if (TQScene *s = scene())
        s->graphicsOfTrackDidChange({sorted[size_t(index)]}, true);
}

// Looks at the chain heads whose time range contains `t` and answers the one to show, or null in a
// gap. A transition beats a clip, and of two overlapping clips the later start wins.
TQGraphic *TQGraphicsTrack::graphicAtTime(double t) const
{
    TQGraphic *best = nullptr;
    for (TQGraphic *g : graphics()) {
        TQGraphic *root = g->filterRootGraphic();
        if (!root || !root->isTimeInDuration(t))
            continue;
        // For clips at 0 to 10 and 8 to 20 with t = 9, the second clip replaces the first in
        // either order of the loop. A transition at 8 to 10 replaces both, and no clip replaces it
        // afterwards.
        if (best && !root->isTransition() && !(root->startTime() > best->startTime() && !best->isTransition()))
            continue;
        if (root->isMainPathFilterRootGraphic())
            best = root;
    }
    return best;
}

TQGraphic *TQGraphicsTrack::currentGraphic()
{
    // A track outside a scene has no clock and is taken to be at time 0.
    const TQScene *s = scene();
    return graphicAtTime(s ? s->time() : 0.0);
}

Image TQGraphicsTrack::outputCIImage()
{
    prepareForRendering();
    // The graphic is asked for its track coordinates, not global ones, because the track's own
    // transform is still to be applied to this image.
    TQGraphic *g = currentGraphic();
    return g ? g->filteredAndTransformedToTrackOutputCIImage() : Image();
}

Rect TQGraphicsTrack::boundsInGlobalCoordinates()
{
    const Image image = filteredAndTransformedToGlobalOutputCIImage();
    if (!image)
        return Rect();
    const Rect extent = image.extent();
    constexpr double kLargestFloat = std::numeric_limits<float>::max();
    // The comparisons are negated so that a NaN origin, which fails `<=`, also counts as
    // unbounded. Such an image is given the scene's rectangle, or an empty one without a scene.
    if (extent.isInfinite() || !(std::fabs(extent.origin.x) <= kLargestFloat) || !(std::fabs(extent.origin.y) <= kLargestFloat)) {
        const TQScene *s = scene();
        return s ? Rect(0, 0, s->width(), s->height()) : Rect();
    }
    return extent.standardized();
}

QImage TQGraphicsTrack::posterImage()
{
    // A track keeps no poster of its own here: the answer follows the current graphic and is null
    // in a gap.
    TQGraphic *g = currentGraphic();
    return g ? g->posterImage() : QImage();
}

// Finds the two neighbouring clips whose cut lies nearest to `t` and answers whether a transition
// fits between them. Either out pointer may be null. They are filled on a false answer too, with
// nulls when no pair was found.
bool TQGraphicsTrack::getTransitionSourceGraphicTargetGraphicForTime(TQGraphic **source, TQGraphic **target, double t) const
{
    const std::vector<TQGraphic *> heads = rootGraphicsSortedByTimeIncludeTransitions(false);
    TQGraphic *src = nullptr, *tgt = nullptr;
    auto answer = [&](bool result) {
        if (source)
            *source = src;
        if (target)
            *target = tgt;
        return result;
    };
    // Starts at 1 so that heads[j - 1] exists. The loop stops at the first later clip that has not
    // ended before `t`; with fewer than two clips, or `t` past the last end, there is no pair.
    size_t j = 1;
    while (j < heads.size() && !(heads[j]->stopTime() >= t))
        ++j;
    if (j >= heads.size())
        return answer(false);
    TQGraphic *previous = heads[j - 1], *current = heads[j];
    if (j + 1 == heads.size()) {
        src = previous;
        tgt = current;
    } else {
        TQGraphic *next = heads[j + 1];
        // `a` and `b` are the middles of the cuts before and after the current clip. For clips 0
        // to 4, 4 to 10 and 10 to 15 they are 4 and 10: t = 6 is nearer to 4 and picks the first
        // pair, t = 8 picks the second, and the tie at 7 goes to the second.
        const double a = (previous->stopTime() + current->startTime()) / 2;
        const double b = (current->stopTime() + next->startTime()) / 2;
        if (b - t > t - a) {
            src = previous;
            tgt = current;
        } else {
            src = current;
            tgt = next;
        }
    }
    // The clips must touch or overlap, within the time tolerance, and `t` must lie after the
    // source's start.
    return answer(t > src->startTime() && src->stopTime() > tgt->startTime() - TQTimeTolerance);
}

// While a hold lives, updateTransitions only notes that it was asked for. Holds are counted, so
// they may be nested; one on a null track does nothing.
TQGraphicsTrack::TransitionUpdateHold::TransitionUpdateHold(TQGraphicsTrack *track) : myTrack(track)
{
    if (myTrack)
        ++myTrack->myTransitionHolds;
}

TQGraphicsTrack::TransitionUpdateHold::~TransitionUpdateHold()
{
    // The decrement must come before the last test, so that each hold is given back. Only the last
    // one out runs the update, once, however many requests were held back, and none when there was
    // no request.
    if (!myTrack || --myTrack->myTransitionHolds > 0 || !myTrack->myTransitionUpdateHeldBack)
        return;
    myTrack->myTransitionUpdateHeldBack = false;
    myTrack->updateTransitions();
}

void TQGraphicsTrack::updateTransitions()
{
    // Static, so it is shared by all tracks of the thread: timing changes made by one track's
    // update do not start one in another track either.
    static thread_local int updating = 0;
    if (updating)
        return;   // the transitions' own timing changes call back here
    if (myTransitionHolds > 0) {
        myTransitionUpdateHeldBack = true;
        return;
    }
    // Undo and redo set back every value the edit changed, the transitions' own among them;
    // refitting them to the states on the way would move them (and their targets) again.
    if (const ManagedObjectContext *context = managedObjectContext())
        if (const UndoManager *undo = context->undoManager(); undo && (undo->isUndoing() || undo->isRedoing()))
            return;
    // The count is cached, which keeps this cheap for tracks without transitions; they call here
    // each time a graphic joins or leaves.
    if (transitionCount() == 0)
        return;
    ++updating;
    std::vector<TQGraphic *> heads = rootGraphicsSortedByTimeIncludeTransitions(true);
    // A transition follows the two clips it joins while they meet: it goes just before the
    // later of them, not where its own old times would sort it, so that a clip moved past its
    // partner takes the transition along (with source and target changing places).
    std::vector<TQImageFilter *> following;
    for (TQGraphic *g : heads)
        if (auto *transition = g->isTransition() ? qobject_cast<TQImageFilter *>(g) : nullptr; transition && transition->joinsClipsThatMeet())
            following.push_back(transition);
    // All of them are taken out before any is put back, so that each new place is worked out among
    // the heads that stay.
    for (TQImageFilter *transition : following)
        heads.erase(std::find(heads.begin(), heads.end(), transition));
    for (TQImageFilter *transition : following) {
        const auto source = std::find(heads.begin(), heads.end(), transition->sourceGraphic());
        const auto target = std::find(heads.begin(), heads.end(), transition->targetGraphic());
        // The larger iterator is the clip that comes later. If B has moved ahead of A, the
        // remaining heads are B, A, and the transition goes in before A, which makes B its source
        // and A its target.
        heads.insert(std::max(source, target), transition);
    }
    for (size_t i = 0; i < heads.size(); ++i) {
        auto *transition = heads[i]->isTransition() ? qobject_cast<TQImageFilter *>(heads[i]) : nullptr;
        if (!transition)
            continue;
        // Both neighbours are set before the timing is taken, since the timing is derived from the
        // pair. At either end of the track the absent neighbour is null.
        transition->setSourceGraphic(i > 0 ? heads[i - 1] : nullptr);
        transition->setTargetGraphic(i + 1 < heads.size() ? heads[i + 1] : nullptr);
        transition->takeTimingFromSourceAndTargetGraphic();
    }
    --updating;
}

std::vector<TQImageFilter *> TQGraphicsTrack::transitionsJoiningClipsThatMeet() const
{
    std::vector<TQImageFilter *> joining;
    for (TQGraphic *g : graphics())
        if (auto *transition = g->isTransition() ? qobject_cast<TQImageFilter *>(g) : nullptr; transition && transition->joinsClipsThatMeet())
            joining.push_back(transition);
    return joining;
}

// The latest stop time, not the sum of the lengths, so gaps count. An empty track lasts 0.
double TQGraphicsTrack::duration() const
{
    double longest = 0.0;
    for (TQGraphic *g : graphics())
        longest = std::max(longest, g->stopTime());
    return longest;
}

float TQGraphicsTrack::layer() const
{
    return primitiveValueForKey(kLayer).toFloat();
}

void TQGraphicsTrack::setLayer(float layer)
{
    // A missing layer also reads as 0, so an equal value is skipped only when one is already
    // stored; otherwise a first setLayer(0) would never be written. NaN and infinities are refused
    // because they would spoil the comparison of layers.
    if (!std::isfinite(layer) || (primitiveValueForKey(kLayer).isValid() && layer == this->layer()))
        return;
    TQScene *s = scene();
    // The layer decides the order of the scene's tracks, so the scene's sorted list is announced
    // as changing around the track's own notice.
    if (s)
        s->willChangeValueForKey(kSortedGraphicTracks);
    willChangeValueForKey(kLayer);
    setPrimitiveValueForKey(double(layer), kLayer);
    didChangeValueForKey(kLayer);
    if (s)
        s->didChangeValueForKey(kSortedGraphicTracks);
}

int TQGraphicsTrack::compareLayer(const TQGraphicsTrack *other) const
{
    const float a = layer(), b = other->layer();
    return a > b ? 1 : a < b ? -1 : 0;
}

// Moves the track past one neighbour by giving it a new layer and leaves the other tracks' layers
// alone where possible. `step` is 1 or -1, and a move beyond either end does nothing.
void TQGraphicsTrack::moveBy(int step)
{
    TQScene *s = scene();
    std::vector<TQGraphicsTrack *> tracks;
    if (s)
        for (ManagedObject *o : s->sortedGraphicTracks())
            if (auto *t = qobject_cast<TQGraphicsTrack *>(o))
                tracks.push_back(t);
    const auto it = std::find(tracks.begin(), tracks.end(), this);
    // A track without a scene fails here as well, because the list is then empty.
    TQ_ASSERT_MSG(it != tracks.end(), QStringLiteral("Can't move track when it's not one of the scene's tracks"));
    const int i = int(it - tracks.begin());
    const int n = int(tracks.size());
    const int neighbour = i + step;
    if (neighbour < 0 || neighbour >= n)
        return;
    // Past the outermost track the new layer lies one step beyond it; elsewhere it is the middle
    // of the next two. With layers 0, 1, 2, 3, moving the first up gives (1 + 2) / 2 = 1.5, and
    // moving the third up gives 3 + 1 = 4.
    auto newLayer = [&]() -> float {
        if (neighbour == 0 || neighbour == n - 1)
            return tracks[size_t(neighbour)]->layer() + float(step);
        return (tracks[size_t(neighbour)]->layer() + tracks[size_t(neighbour + step)]->layer()) / 2;
    };
    float value = newLayer();
    // Checks that the value really lies strictly past the neighbour and short of the track beyond.
    // With three layers all at 0 the middle is 0 as well, and the move would change nothing.
    auto lies = [&](float v) {
        const float near = tracks[size_t(neighbour)]->layer();
        if (neighbour == 0 || neighbour == n - 1)
            return step > 0 ? v > near : v < near;
        const float far = tracks[size_t(neighbour + step)]->layer();
        return step > 0 ? near < v && v < far : far < v && v < near;
    };
    if (!lies(value)) {
        // Layers that have collapsed to equal values (or used up the float's precision) are
        // numbered 0, 1, 2, ... in their order first.
        for (int k = 0; k < n; ++k)
            tracks[size_t(k)]->setLayer(float(k));
        // Worked out again from the new numbers: three equal layers become 0, 1, 2, and the first
        // track moving up now gets 1.5.
        value = newLayer();
    }
    s->willChangeValueForKey(kSortedGraphicTracks);
    setLayer(value);
    s->didChangeValueForKey(kSortedGraphicTracks);
}

void TQGraphicsTrack::moveUp() { moveBy(1); }
void TQGraphicsTrack::moveDown() { moveBy(-1); }

// A null string means that no name is stored, which is different from a stored empty one.
QString TQGraphicsTrack::compositeFilterName() const
{
    const QVariant v = primitiveValueForKey(kCompositeFilterName);
    return v.isValid() ? v.toString() : QString();
}

void TQGraphicsTrack::setCompositeFilterName(const QString &name)
{
    const QString current = compositeFilterName();
    // QString's == treats null and empty as equal, so the null state is compared separately;
    // otherwise changing from an empty name to none would be lost.
    if (current == name && current.isNull() == name.isNull())
        return;
    willChangeValueForKey(kCompositeFilterName);
    setPrimitiveValueForKey(name.isNull() ? QVariant() : QVariant(name), kCompositeFilterName);
    didChangeValueForKey(kCompositeFilterName);
    postAttributedValueChangedForKey(kCompositeFilterName);
    if (TQScene *s = scene())
        if (TQSceneView *canvas = s->canvas())
            canvas->setNeedsDisplay();
}

void TQGraphicsTrack::setVisible(bool visible)
{
    if (visible == myVisible)
        return;
    willChangeValueForKey(kVisible);
    // Held in a plain field, as the origin is, whereas the layer and the composite filter name are
    // stored as primitive values of the managed object.
    myVisible = visible;
    didChangeValueForKey(kVisible);
    postAttributedValueChangedForKey(kVisible);
}

void TQGraphicsTrack::setOrigin(Point origin)
{
    if (origin == myOrigin)
        return;
    willChangeValueForKey(kOrigin);
    myOrigin = origin;
    didChangeValueForKey(kOrigin);
    postAttributedValueChangedForKey(kOrigin);
}

TQScene *TQGraphicsTrack::scene() const
{
    return qobject_cast<TQScene *>(objectForKey(kScene));
}

void TQGraphicsTrack::setScene(TQScene *scene)
{
    setValueForUndefinedKey(toVariant(scene), kScene);
}

// These two have no null state, so clearing them by key means the zero point and visible. Other
// keys are left to the base class.
void TQGraphicsTrack::setNilValueForKey(const QString &key)
{
    if (key == kOrigin)
        setOrigin({});
    else if (key == kVisible)
        setVisible(true);
    else
        TQGraphic::setNilValueForKey(key);
}

void TQGraphicsTrack::graphicDidJoinOrLeave(TQGraphic *graphic, bool left)
{
    // A known count is carried forward when a graphic joins. When one leaves, or the count is not
    // known, it is dropped and the next transitionCount() counts afresh.
    if (myTransitionCount && !left)
        *myTransitionCount += graphic->isTransition() ? 1 : 0;
    else
        myTransitionCount.reset();
    // Refitting comes before the scene is told, so that the scene finds the transitions' new
    // timing, unless a hold has put the update off.
    updateTransitions();
    if (TQScene *s = scene())
        s->graphicsOfTrackDidChange({graphic}, left);
    postAttributedValueChangedForKey(kGraphics);
}

// To be called when a graphic already in the track may have become a transition or stopped being
// one, which the joining and leaving count cannot notice.
void TQGraphicsTrack::transitionsMayHaveChanged()
{
    myTransitionCount.reset();
}

int TQGraphicsTrack::transitionCount()
{
    if (!myTransitionCount) {
        const std::vector<ManagedObject *> &all = objectsForKey(kGraphics);
        myTransitionCount = int(std::count_if(all.begin(), all.end(), [](const ManagedObject *o) {
            const auto *g = qobject_cast<const TQGraphic *>(o);
            return g && g->isTransition();
        }));
    }
    return *myTransitionCount;
}

void TQGraphicsTrack::awakeFromInsert()
{
    // The base class sets up its part before the track adds its own attributes. Their defaults
    // place a new track at the origin, visible and at scale 1.
    TQGraphic::awakeFromInsert();
    myVisible = true;
    if (TQGraphicAttribute *origin = addNewGraphicAttributeWithKey(kOrigin, TQPointAttributeType))
        origin->setDefaultValue(QVariant::fromValue(Point()));
    if (TQGraphicAttribute *visible = addNewGraphicAttributeWithKey(kVisible, TQBooleanAttributeType))
        visible->setDefaultValue(true);   // its first keyframe, at 0.0, holds YES
    if (TQGraphicAttribute *scale = addNewGraphicAttributeWithKey(QStringLiteral("scale"), TQScaleAttributeType))
        scale->setDefaultValue(QVariant::fromValue(Size(1.0, 1.0)));
}

void TQGraphicsTrack::awakeFromFetch()
{
    TQGraphic::awakeFromFetch();
    myVisible = true;
    // A count from before the fetch may not match the relationship as it is now, so it is taken
    // again on demand.
    myTransitionCount.reset();
}

void TQGraphicsTrack::willTurnIntoFault()
{
    myTransitionCount.reset();
    TQGraphic::willTurnIntoFault();
}

void TQGraphicsTrack::encodeWithCoder(ArchiveEncoder &coder) const
{
    TQGraphic::encodeWithCoder(coder);
    QVariantList list;
    // The empty shared_ptr makes a reference that points at the graphic without owning it, so that
    // releasing the list never deletes a graphic.
    for (TQGraphic *g : graphics())
        list.append(QVariant::fromValue(CodingRef(std::shared_ptr<Coding>(), static_cast<Coding *>(g))));
    coder.encodeValue(list, kGraphics);
}

void TQGraphicsTrack::initWithCoder(ArchiveDecoder &coder)
{
    TQGraphic::initWithCoder(coder);
    // An archive without this key gives a track without graphics and is not an error. A value of
    // the wrong kind is one.
    if (!coder.containsValueForKey(kGraphics))
        return;
    const QVariant decoded = coder.decodeValue(kGraphics);
    if (decoded.metaType().id() != QMetaType::QVariantList)
        ArchiveDecoder::fail(QStringLiteral("the graphics of an archived track are not a list"));
    for (const QVariant &v : decoded.toList()) {
        // The metatype is checked before the value is unpacked, so a foreign entry yields null and
        // is reported as a damaged archive. A track that lists itself is rejected in the same way.
        auto *g = v.metaType() == QMetaType::fromType<CodingRef>() ? dynamic_cast<TQGraphic *>(v.value<CodingRef>().get()) : nullptr;
        if (!g || g == this)
            ArchiveDecoder::fail(QStringLiteral("an archived track holds something that is not a graphic"));
        addGraphicsObject(g);
    }
}

} // namespace tq
