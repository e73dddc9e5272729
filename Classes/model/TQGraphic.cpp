/*
 * Implements the timing, naming, attributes, relations and effect chains that graphics share,
 * tracks included. The filters stacked on a graphic are found through the keyframes that hold it
 * as their value, and the walks to a chain's root and leaf rest on that. Stored start times are
 * relative to the root or the track, so start, duration, track and scene depend on these walks.
 * The setters store a value, send its change notices and post a value notification; a new start or
 * duration of a chain's root also reaches the track's transitions and the scene.
 */
#include "Classes/model/TQGraphic.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Assert.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace tq {

namespace {

const QString kName = QStringLiteral("name");
const QString kStartTime = QStringLiteral("startTime");
const QString kDuration = QStringLiteral("duration");
const QString kShownDuration = QStringLiteral("shownDuration");
const QString kStopTime = QStringLiteral("stopTime");
const QString kTrack = QStringLiteral("track");
const QString kScene = QStringLiteral("scene");
const QString kOffset = QStringLiteral("offset");
const QString kScale = QStringLiteral("scale");
const QString kAngle = QStringLiteral("angle");
const QString kGraphicAttributes = QStringLiteral("graphicAttributes");
const QString kUsers = QStringLiteral("timedValuesThatHaveMeAsGraphicValue");

TQGraphic *gr(Object *o) { return static_cast<TQGraphic *>(o); }
const TQGraphic *gr(const Object *o) { return static_cast<const TQGraphic *>(o); }

// Runs during static initialisation and needs the key constants above, which are set first because
// they stand earlier in the file. Keys without a setter can only be read. The keys registered with
// a final true are the ones for which setNilValueForKey has a value. The affecting paths let
// observers of stopTime, shownDuration and scene hear of changes in what these are computed from.
const bool registered = [] {
    const QMetaObject *cls = &TQGraphic::staticMetaObject;
    Object::registerAccessor(cls, kName, [](const Object *o) { return QVariant(gr(o)->name()); },
                             [](Object *o, const QVariant &v) { gr(o)->setName(v.isNull() ? QString() : v.toString()); });
    Object::registerAccessor(cls, kStartTime, [](const Object *o) { return QVariant(gr(o)->startTime()); },
                             [](Object *o, const QVariant &v) { gr(o)->setStartTime(v.toDouble(), 0); }, true);
    Object::registerAccessor(cls, kDuration, [](const Object *o) { return QVariant(gr(o)->duration()); },
                             [](Object *o, const QVariant &v) { gr(o)->setDuration(v.toDouble()); }, true);
    Object::registerAccessor(cls, kShownDuration, [](const Object *o) { return QVariant(gr(o)->shownDuration()); });
    Object::registerAccessor(cls, kStopTime, [](const Object *o) { return QVariant(gr(o)->stopTime()); },
                             [](Object *o, const QVariant &v) { gr(o)->setStopTime(v.toDouble()); }, true);
    Object::registerAccessor(cls, kTrack, [](const Object *o) { return toVariant(gr(o)->track()); },
                             [](Object *o, const QVariant &v) { gr(o)->setTrack(qobject_cast<TQGraphicsTrack *>(objectFromVariant(v))); });
    Object::registerAccessor(cls, kScene, [](const Object *o) { return toVariant(gr(o)->scene()); });
    Object::registerAccessor(cls, kOffset, [](const Object *o) { return QVariant::fromValue(gr(o)->offset()); },
                             [](Object *o, const QVariant &v) { gr(o)->setOffset(v.value<Point>()); }, true);
    Object::registerAccessor(cls, kScale, [](const Object *o) { return QVariant::fromValue(gr(o)->scale()); },
                             [](Object *o, const QVariant &v) { gr(o)->setScale(v.value<Size>()); }, true);
    Object::registerAccessor(cls, kAngle, [](const Object *o) { return QVariant(gr(o)->angle()); },
                             [](Object *o, const QVariant &v) { gr(o)->setAngle(v.toFloat()); }, true);
    Object::registerAccessor(cls, QStringLiteral("filterRootGraphic"), [](const Object *o) { return toVariant(gr(o)->filterRootGraphic()); });
    Object::registerAccessor(cls, QStringLiteral("isTransition"), [](const Object *o) { return QVariant(gr(o)->isTransition()); });
    Object::registerAffectingKeyPaths(cls, kStopTime, {kStartTime, kDuration});
    Object::registerAffectingKeyPaths(cls, kShownDuration, {kStartTime, kDuration});
    Object::registerAffectingKeyPaths(cls, kScene, {QStringLiteral("track.scene")});
    return true;
}();

// Walks over the effect graph keep the graphics they are inside of, per kind of walk, and stop
// when they meet one again: a damaged document may hold a cycle of references.
class WalkGuard {
public:
    WalkGuard(std::vector<const TQGraphic *> &stack, const TQGraphic *graphic) : myStack(stack)
    {
        myCycle = std::find(stack.begin(), stack.end(), graphic) != stack.end();
        if (myCycle)
            logRateLimited(QStringLiteral("Warning: the effects of %1 refer to each other in a circle; the circle is ignored")
                               .arg(graphic->name()), __FILE__, __LINE__);
        else
            stack.push_back(graphic);
    }
    // Only a guard that pushed its graphic pops one, so the stack is back at its earlier depth
    // after each walk, whether or not it met a circle.
    ~WalkGuard()
    {
        if (!myCycle)
            myStack.pop_back();
    }
    bool isCycle() const { return myCycle; }

private:
    std::vector<const TQGraphic *> &myStack;
    bool myCycle = false;
};

// Each kind of walk has its own stack because the walks call one another: duration() asks
// filterRootGraphic() of the same graphic, which on a common stack would look like a circle.
thread_local std::vector<const TQGraphic *> gRootWalk, gLeafWalk, gCurrentLeafWalk, gTrackWalk, gStartWalk, gDurationWalk;

// Per thread, so that work on other threads never reads the main thread's kept answers.
thread_local int gStillDepth = 0;
thread_local quint64 gStillGeneration = 0;

// Gives null for a missing keyframe, a keyframe without an attribute and an attribute without a
// graphic, so callers test one result.
TQGraphic *ownerOf(const TQTimedValue *keyframe)
{
    const TQGraphicAttribute *a = keyframe ? keyframe->graphicAttribute() : nullptr;
    return a ? a->graphic() : nullptr;
}

// A dot that starts the name or its last path part does not begin an extension: "Sky.png" gives
// "Sky", while ".png", "dir/.x" and "a.b/c" stay as they are.
QString deletingPathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (dot <= 0 || dot < slash || dot == slash + 1)
        return name;
    return name.left(dot);
}

QString pathExtension(const QString &name)
{
    const QString base = deletingPathExtension(name);
    // The extra 1 skips the dot: for "Sky.3" the base has 3 characters and the extension starts at
    // index 4.
    return base.size() == name.size() ? QString() : name.mid(base.size() + 1);
}

} // namespace

// Only the outermost scope starts a new generation, so nested scopes share one. The counters
// belong to the thread, so a scope must end on the thread that opened it.
TQGraphicStillScope::TQGraphicStillScope()
{
    if (gStillDepth++ == 0)
        ++gStillGeneration;
}

TQGraphicStillScope::~TQGraphicStillScope() { --gStillDepth; }

bool TQGraphicStillScope::isOpen() { return gStillDepth > 0; }

quint64 TQGraphicStillScope::generation() { return gStillGeneration; }

TQGraphic *tqGraphicFromVariant(const QVariant &value)
{
    return qobject_cast<TQGraphic *>(objectFromVariant(value));
}

TQGraphic::TQGraphic() = default;

// Delayed calls to this object would otherwise reach it after it is gone.
TQGraphic::~TQGraphic()
{
    RunLoop::main().cancelPreviousPerformRequests(this);
}

void TQGraphic::registerDefaults()
{
    UserDefaults::standard().registerDefaults({{kTQDefaultImageDurationKey, 5.0},
                                               {kTQDefaultTransitionDurationKey, 2.0},
                                               {kTQMinimumTransitionDurationKey, 0.1}});
}

namespace {
// Both awakenings and the functions that read these settings call this, so the defaults are in
// place whichever of them comes first.
void registerDefaultsOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { TQGraphic::registerDefaults(); });
}
} // namespace

// The setters for these keys send the change notices themselves, and none when the value stays the
// same. Automatic notices on top would report one change twice.
bool TQGraphic::automaticallyNotifiesObserversForKey(const QString &key) const
{
    if (key == kName || key == kStartTime || key == kDuration || key == kStopTime || key == kOffset || key == kScale || key == kAngle)
        return false;
    return TQManagedObject::automaticallyNotifiesObserversForKey(key);
}

// --- timing -----------------------------------------------------------------------------------

double TQGraphic::storedStartTime() const
{
    return primitiveValueForKey(kStartTime).toDouble();
}

// Finds what the stored start is relative to: the root of the effect chain, or the track when
// there is no root. A graphic that is its own root gets 0, so its stored start is already a scene
// time.
double TQGraphic::parentStartTime() const
{
    WalkGuard guard(gStartWalk, this);
    if (guard.isCycle())
        return 0.0;
    const TQGraphic *parent = filterRootGraphic();
    if (!parent)
        parent = track();
    if (!parent || parent == this)
        return 0.0;
    return parent->startTime();
}

double TQGraphic::startTime() const
{
    return parentStartTime() + storedStartTime();
}

// Takes a scene time and stores it relative to the parent. Modes 1 and 2 keep the stop in place by
// changing the duration: a root that starts at 2 and lasts 5, moved to 3, lasts 4 and still ends
// at 7. Other modes move the graphic with its duration unchanged.
void TQGraphic::setStartTime(double sceneTime, int mode)
{
    // Times that are not finite are none: documents never hold one.
    if (!std::isfinite(sceneTime))
        return;
    const double relative = sceneTime - parentStartTime();
    const double delta = relative - storedStartTime();
    if (!(std::fabs(delta) >= TQTimeTolerance))
        return;
    // Read before the new start is stored, because the scene is later told both the old and the
    // new stop.
    const double oldStop = stopTime();
    willChangeValueForKey(kStartTime);
    setPrimitiveValueForKey(relative, kStartTime);
    didChangeValueForKey(kStartTime);
    // The duration does not fall below the tolerance, even when the new start lies past the old
    // stop.
    if (mode == 1 || mode == 2)
        setDuration(std::max(TQTimeTolerance, duration() - delta));
    postAttributedValueChangedForKey(kStartTime);
    if (filterRootGraphic() == this)
        chainTimingDidChange(oldStop);
}

// Called only for the root of a chain, after the new value is stored. A transition does not ask
// the track to update transitions, so moving one during such an update does not start another. The
// scene is told only about graphics that hold a track themselves.
void TQGraphic::chainTimingDidChange(double oldStopTime)
{
    if (!isTransition())
        if (TQGraphicsTrack *t = track(); t && t != this)
            t->updateTransitions();
    if (TQScene *s = scene(); s && storedTrack())
        s->graphicStopTimeDidChange(oldStopTime, stopTime());
}

double TQGraphic::nonClippedDuration() const
{
    return primitiveValueForKey(kDuration).toDouble();
}

// A filter without a duration of its own is shown until its root stops: starting at 2 on a root
// that stops at 5, it shows 3. For a root, or without one, the plain duration is the answer.
double TQGraphic::shownDuration() const
{
    const double d = duration();
    if (d >= TQTimeTolerance)
        return d;
    const TQGraphic *root = filterRootGraphic();
    return root && root != this ? std::max(0.0, root->stopTime() - startTime()) : d;
}

// A setting below the tolerance is replaced by 5 seconds, for transitions as well as images.
double TQGraphic::defaultDuration() const
{
    registerDefaultsOnce();
    const QString key = isTransition() ? kTQDefaultTransitionDurationKey : kTQDefaultImageDurationKey;
    const double d = UserDefaults::standard().objectForKey(key).toDouble();
    return d < TQTimeTolerance ? 5.0 : d;
}

double TQGraphic::minimumTransitionDuration()
{
    registerDefaultsOnce();
    return UserDefaults::standard().doubleForKey(kTQMinimumTransitionDurationKey);
}

// The stored duration, cut off where the root ends. With a root lasting 5, a filter stored at
// start 2 with duration 4 gets min(5 - 2, 4) = 3. A filter stored to start after the root's end
// gets a negative result, so callers must expect one.
double TQGraphic::duration() const
{
    WalkGuard guard(gDurationWalk, this);
    TQGraphic *root = guard.isCycle() ? nullptr : filterRootGraphic();
    const TQGraphic *chainRoot = root == this ? nullptr : root;
    const double rootDuration = chainRoot ? chainRoot->duration() : 0.0;
    double d = nonClippedDuration();
    // The default fills in only where no root was found. A filter on a chain keeps its near-zero
    // duration, which shownDuration() reads as lasting to the root's end.
    if (d < TQTimeTolerance && !root)
        d = defaultDuration();
    if (rootDuration >= TQTimeTolerance)
        d = std::min(rootDuration - storedStartTime(), d);
    return d;
}

void TQGraphic::setDuration(double d)
{
    if (!std::isfinite(d))
        return;
    // The comparison is with the clipped duration that duration() reports, not with the stored
    // one.
    const double old = duration();
    if (!(std::fabs(old - d) >= TQTimeTolerance))
        return;
    if (d < 0.0)
        logMessage(QStringLiteral("%1 duration: %2").arg(name(), QString::asprintf("%.2f", d)));
    const double oldStop = stopTime();
    willChangeValueForKey(kDuration);
    setPrimitiveValueForKey(d, kDuration);
    didChangeValueForKey(kDuration);
    if (old > TQTimeTolerance && d > TQTimeTolerance) {
        // Keyframes at the end stay at the end.
        for (TQGraphicAttribute *a : graphicAttributes()) {
            const auto &sorted = a->timedValuesSortedByTime();
            if (sorted.empty())
                continue;
            TQTimedValue *last = sorted.back();
            // Only the last keyframe of each attribute can follow the end. When the duration goes
            // from 5 to 8, a last keyframe at 5 moves to 8 and one at 4 stays.
            if (std::fabs(last->attributeTime() - old) <= TQTimeTolerance)
                last->setAttributeTime(d);
        }
    }
    postAttributedValueChangedForKey(kDuration);
    if (filterRootGraphic() == this)
        chainTimingDidChange(oldStop);
}

// A duration below the tolerance counts as open-ended, so each time from the start on is inside.
// Otherwise both ends count: a graphic from 2 to 5 includes 2 and 5.
bool TQGraphic::isTimeInDuration(double t) const
{
    const double start = startTime();
    const double d = duration();
    return t > start - TQTimeTolerance && (d < TQTimeTolerance || t <= start + d + TQTimeTolerance);
}

bool TQGraphic::isCurrentTimeInDuration() const
{
    const TQScene *s = scene();
    return s && isTimeInDuration(s->time());
}

// The times are compared exactly. With a tolerance, equality would not carry over from one pair to
// the next, and sorting needs that. Equal starts are ordered by duration, shorter first.
int TQGraphic::compareStartTime(const TQGraphic *other) const
{
    const double a = startTime(), b = other->startTime();
    if (a != b)
        return a > b ? 1 : -1;
    const double da = duration(), db = other->duration();
    return da > db ? 1 : da < db ? -1 : 0;
}

int TQGraphic::compareStopTime(const TQGraphic *other) const
{
    const double a = stopTime(), b = other->stopTime();
    if (a != b)
        return a > b ? 1 : -1;
    return compareStartTime(other);
}

int TQGraphic::compareCenterTime(const TQGraphic *other) const
{
    const double a = startTime() + duration() / 2, b = other->startTime() + other->duration() / 2;
    if (a != b)
        return a > b ? 1 : -1;
    return compareStartTime(other);
}

// Takes a time from the graphic's own start. Both halves must be longer than the tolerance, and a
// time that is not a number fails the test.
bool TQGraphic::canSplitAtAttributeTime(double t) const
{
    const double d = duration();
    if (!(t > TQTimeTolerance && t < d - TQTimeTolerance && d > 2 * TQTimeTolerance))
        return false;
    // A transition blends this graphic with its neighbour over their overlap: split there, one
    // half would be left shorter than the blend it carries.
    TQGraphicsTrack *t0 = track();
    if (!t0 || t0 == this)
        return true;
    const double splitTime = startTime() + t;
    for (TQGraphic *g : t0->graphics()) {
        const auto *transition = g->isTransition() ? qobject_cast<const TQImageFilter *>(g) : nullptr;
        // The ends of the transition count as inside: with a blend from 4 to 6, splits at 4, 5 and
        // 6 are refused.
        if (transition && (transition->sourceGraphic() == this || transition->targetGraphic() == this)
            && splitTime >= transition->startTime() - TQTimeTolerance && splitTime <= transition->stopTime() + TQTimeTolerance)
            return false;
    }
    return true;
}

// Makes a second graphic of the same entity for the part after t and shortens this one to t. A
// graphic from 10 to 16 split at 2 becomes one from 10 to 12 and one from 12 to 16. Gives null,
// with nothing changed, when the split is not allowed or there is no context.
TQGraphic *TQGraphic::splitAtAttributeTime(double t)
{
    if (!canSplitAtAttributeTime(t))
        return nullptr;
    ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return nullptr;
    // The transitions take their neighbours from the result, not from the halves on the way.
    TQGraphicsTrack *owner = track();
    TQGraphicsTrack::TransitionUpdateHold hold(owner != this ? owner : nullptr);
    const double start = startTime();
    const double newDuration = std::max(0.0, duration() - t);
    auto *second = qobject_cast<TQGraphic *>(context->insertNewObject(entity()->name()));
    if (!second)
        return nullptr;
    // The track comes first because the start set next is stored relative to the parent, which can
    // be the track.
    if (owner && owner != this)
        second->setTrack(owner);
    second->setStartTime(start + t, 0);
    second->setDuration(newDuration);
    second->setUniqueNameFromName(name(), scene());

    const double splitTime = start + t;
    for (TQGraphicAttribute *a : graphicAttributes()) {
        TQGraphicAttribute *b = second->graphicAttributeForKey(a->key());
        if (!b) {
            // The second half gets the attribute before any keyframe moves to it.
            b = second->addNewGraphicAttributeWithKey(a->key(), a->type());
            b->takeSettingsFromAttribute(a);
        }
        const std::vector<TQTimedValue *> keyframes = a->timedValues();   // a copy, before any move
        std::vector<TQTimedValue *> moved;
        // A keyframe exactly at t stays in the first half. A later one moves and is counted from
        // the new start: split at 3, a keyframe at 4 ends up at 1.
        for (TQTimedValue *k : keyframes)
            if (k->attributeTime() > t) {
                b->addTimedValuesObject(k);
                k->setAttributeTime(k->attributeTime() - t);
                moved.push_back(k);
            }
        // Keyframes the second half made for itself give way to moved ones at the same time.
        for (TQTimedValue *own : b->timedValues()) {
            if (std::find(moved.begin(), moved.end(), own) != moved.end())
                continue;
            for (TQTimedValue *k : moved)
                if (TQKeyframeTimesCoincide(k->attributeTime(), own->attributeTime())) {
                    b->removeTimedValuesObject(own);
                    context->deleteObject(own);
                    break;
                }
        }
        // The second half needs a value at its start. The last keyframe at or before the split
        // gives it: with keyframes at 1 and 4 split at 3, a keyframe at 0 takes the stored value
        // of the one at 1. Without an earlier keyframe nothing is added.
        TQTimedValue *e = a->closestEarlierTimedValueAtTime(splitTime);
        if (!e || e->attributeTime() > t)
            continue;
        TQTimedValue *f = nullptr;
        // A keyframe that the new attribute already has at 0 is reused, so that there are not two
        // at the same time.
        for (TQTimedValue *k : b->timedValues())
            if (TQKeyframeTimesCoincide(k->attributeTime(), 0.0)) {
                f = k;
                break;
            }
        if (f && std::find(moved.begin(), moved.end(), f) != moved.end())
            continue;   // a keyframe that moved there already holds the value at the split
        if (!f) {
            f = qobject_cast<TQTimedValue *>(context->insertNewObject(QStringLiteral("TimedValue")));
            if (!f)
                continue;
            b->addTimedValuesObject(f);
        }
        f->setAttributeTime(0.0);
        f->takeStoredValueFrom(e);
    }
    // This must come after the keyframes have moved. setDuration pulls a last keyframe at the old
    // end along, so shortening first would drag it to t instead of leaving it for the second half.
    setDuration(t);
    return second;
}

// --- names ------------------------------------------------------------------------------------

QString TQGraphic::name() const
{
    const QVariant v = primitiveValueForKey(kName);
    return v.isValid() ? v.toString() : QString();
}

void TQGraphic::setName(const QString &name)
{
    const QString current = name.isNull() ? QString() : name;
    // Qt treats a null and an empty string as equal, so the second test is what notices a change
    // between no name and an empty one.
    if (this->name() == current && this->name().isNull() == current.isNull())
        return;
    willChangeValueForKey(kName);
    setPrimitiveValueForKey(current.isNull() ? QVariant() : QVariant(current), kName);
    didChangeValueForKey(kName);
    postAttributedValueChangedForKey(kName);
}

// With a scene, the scene picks the name; otherwise the names in the context decide. The name is
// kept as given if it is free, else a number replaces its extension.
void TQGraphic::setUniqueNameFromName(const QString &n, TQScene *scene)
{
    const QString base = deletingPathExtension(n);
    QString result = n;
    if (scene) {
        result = scene->uniqueGraphicName(n, base);
    } else if (ManagedObjectContext *context = managedObjectContext()) {
        // One fetch of the names that could clash, then the search in memory.
        Error error;
        QSet<QString> taken;
        for (ManagedObject *o : context->executeFetchRequest(
                 FetchRequest(QStringLiteral("Graphic"), Predicate::withFormat(QStringLiteral("name BEGINSWITH %@"), base)), &error))
            taken.insert(o->valueForKey(kName).toString());
        if (!error.isNull())
            logMessage(error.localizedDescription());
        int counter = -1;
        while (taken.contains(result)) {
            if (counter < 0) {
                bool ok = false;
                const int number = pathExtension(n).toInt(&ok);
                // A number from 1 to 99 at the end is counted on from, so a taken "Sky.3" tries
                // "Sky.4". For "Sky.png" the counter starts at 0 and the first try is "Sky.1".
                counter = ok && number >= 1 && number <= 99 ? number : 0;
            }
            ++counter;
            result = QStringLiteral("%1.%2").arg(base).arg(counter);
        }
    }
    setName(result);
}

// --- attributes -------------------------------------------------------------------------------

std::vector<TQGraphicAttribute *> TQGraphic::graphicAttributes() const
{
    std::vector<TQGraphicAttribute *> list;
    for (ManagedObject *o : objectsForKey(kGraphicAttributes))
        if (auto *a = qobject_cast<TQGraphicAttribute *>(o))
            list.push_back(a);
    return list;
}

// The first attribute with the key is the answer; a null key matches none.
TQGraphicAttribute *TQGraphic::graphicAttributeForKey(const QString &key) const
{
    if (key.isNull())
        return nullptr;
    // Asked for every input of every node each time the effect graph tiles: no list is built.
    for (ManagedObject *o : objectsForKey(kGraphicAttributes))
        if (auto *a = qobject_cast<TQGraphicAttribute *>(o); a && a->key() == key)
            return a;
    return nullptr;
}

// Also checks that a key occurs only once, a rule that graphicAttributeForKey relies on, since it
// stops at the first match.
QSet<QString> TQGraphic::graphicAttributeKeys() const
{
    QSet<QString> keys;
    for (TQGraphicAttribute *a : graphicAttributes()) {
        const QString k = a->key();
        TQ_ASSERT_MSG(!keys.contains(k), QStringLiteral("Graphic %1 has multiple values for key '%2'").arg(QString::fromLatin1(metaObject()->className()), k));
        keys.insert(k);
    }
    return keys;
}

TQGraphicAttribute *TQGraphic::addNewGraphicAttributeWithKey(const QString &key, int type)
{
    ManagedObjectContext *context = managedObjectContext();
    auto *a = context ? qobject_cast<TQGraphicAttribute *>(context->insertNewObject(QStringLiteral("GraphicAttribute"))) : nullptr;
    if (!a)
        return nullptr;
    // Type and key are set before the attribute joins the graphic, so whoever hears of the new
    // member can already look it up by key.
    a->setType(type);
    a->setKey(key);
    addObjectForKey(a, kGraphicAttributes);
    return a;
}

// Takes a scene time, not a time from the graphic's start. A missing attribute is made first,
// whatever the create flag says; the flag is only passed on with the value.
void TQGraphic::setGraphicAttributeValueForKey(const QVariant &value, const QString &key, double sceneTime, bool create)
{
    TQGraphicAttribute *a = graphicAttributeForKey(key);
    if (!a) {
        ManagedObjectContext *context = managedObjectContext();
        a = context ? qobject_cast<TQGraphicAttribute *>(context->insertNewObject(QStringLiteral("GraphicAttribute"))) : nullptr;
        if (!a)
            return;
        a->setKey(key);
        addObjectForKey(a, kGraphicAttributes);
    }
    a->setValueAtTime(value, sceneTime, create);
}

void TQGraphic::prepareForRendering()
{
    TQScene *s = scene();
    if (!s || s->isGraphicPreparedForRendering(this))
        return;
    // Marked before the work starts, so a call that comes back to this graphic during the update
    // returns at once instead of recursing.
    s->setIsPreparedForRenderingForGraphic(true, this);
    // The start and the frame rate are walks over the effect chain and the track: found once
    // for all the attributes.
    const double attributeTime = s->time() - startTime();
    const TQGraphicsTrack *t = track();
    const TQScene *rateScene = t ? t->scene() : nullptr;
    const double framesPerSecond = rateScene ? rateScene->framesPerSecond() : 0.0;
    try {
        // For a scene time of 12 and a start of 10, the attributes are asked for time 2. An
        // exception ends the loop: it is logged, the attributes after it are not updated by this
        // call, and the graphic stays marked as prepared.
        for (TQGraphicAttribute *a : graphicAttributes())
            a->updateGraphicAtAttributeTime(this, attributeTime, framesPerSecond);
    } catch (const std::exception &e) {
        logMessage(QString::fromUtf8(e.what()));
    }
}

void TQGraphic::postAttributedValueChangedForKey(const QString &key)
{
    NotificationCenter::defaultCenter().postNotificationName(kTQGraphicAttributedValueChangedNotification, this, {{QStringLiteral("key"), key}});
}

bool TQGraphic::usesFilteredImagesForAttribute(const TQGraphicAttribute *) const { return true; }

int TQGraphic::imageTransformationModeForAttribute(const TQGraphicAttribute *) const { return 1; }

// --- relations --------------------------------------------------------------------------------

TQGraphicsTrack *TQGraphic::storedTrack() const
{
    return qobject_cast<TQGraphicsTrack *>(objectForKey(kTrack));
}

void TQGraphic::setTrack(TQGraphicsTrack *track)
{
    // The stored relationship, past the accessor that answers the track found through effects.
    setValueForUndefinedKey(toVariant(track), kTrack);
}

// Tries the sources in a fixed order: the track of the chain's root, the track stored here, the
// root reached through the leaf, and last the graphics that use this one as an input. A filter
// thus reports its root's track even when it holds another itself.
TQGraphicsTrack *TQGraphic::track() const
{
    WalkGuard guard(gTrackWalk, this);
    if (guard.isCycle())
        return nullptr;
    TQGraphic *root = filterRootGraphic();
    // The walk down to the leaf and up to its root only where the answer needs it: most
    // graphics find their track through their root or hold it themselves.
    std::optional<std::pair<TQGraphic *, TQGraphic *>> leafAndRoot;
    // Kept after the first use, since two of the branches below may ask for the same pair. A
    // graphic with no leaf is remembered too.
    const auto leafPair = [&] {
        if (!leafAndRoot) {
            TQGraphic *leaf = leafFilter();
            leafAndRoot.emplace(leaf, leaf ? leaf->filterRootGraphic() : nullptr);
        }
        return *leafAndRoot;
    };
    if (root && root != this) {
        if (TQGraphicsTrack *t = root->track())
            return t;
        const auto [leaf, leafRoot] = leafPair();
        // The leaf can lead to a different root than the walk up from here did. That root is worth
        // asking only if it is neither this graphic nor the root that just had no track.
        if (leaf && leaf != this && leafRoot != this && leafRoot != root && leafRoot)
            if (TQGraphicsTrack *t = leafRoot->track())
                return t;
    }
    if (TQGraphicsTrack *t = storedTrack())
        return t;
    // When the chain above this graphic belongs to another root, that root's answer is final, even
    // if it is null, and the users below are not asked.
    if (const auto [leaf, leafRoot] = leafPair(); leaf && leaf != this && leafRoot != this)
        return leafRoot ? leafRoot->track() : nullptr;
    for (TQTimedValue *k : timedValuesThatHaveMeAsGraphicValue()) {
        TQGraphic *g = ownerOf(k);
        if (!g)
            continue;
        TQGraphicsTrack *t = nullptr;
        // A user on another graphic's chain, such as a filter that takes this one as a further
        // input, can answer itself. A user whose root is this graphic would lead straight back
        // here, so the users of its leaf are asked instead.
        if (g->filterRootGraphic() != this) {
            t = g->track();
        } else if (TQGraphic *gLeaf = g->leafFilter()) {
            for (TQTimedValue *u : gLeaf->timedValuesThatHaveMeAsGraphicValue())
                if (TQGraphic *user = ownerOf(u); user && (t = user->track()))
                    break;
        }
        if (t)
            return t;
    }
    return nullptr;
}

// A graphic that is its own track gets null here, which keeps the call from repeating itself
// without end.
TQScene *TQGraphic::scene() const
{
    TQGraphicsTrack *t = track();
    return t && t != static_cast<const TQGraphic *>(this) ? t->scene() : nullptr;
}

std::vector<TQTimedValue *> TQGraphic::timedValuesThatHaveMeAsGraphicValue() const
{
    std::vector<TQTimedValue *> list;
    for (ManagedObject *o : objectsForKey(kUsers))
        if (auto *k = qobject_cast<TQTimedValue *>(o))
            list.push_back(k);
    return list;
}

bool TQGraphic::isOrphan(QHash<qint64, bool> &cache) const
{
    const qint64 id = objectID().number();
    if (auto it = cache.constFind(id); it != cache.constEnd())
        return *it;
    // The provisional answer is stored before the recursion, so a walk that comes back to this
    // graphic stops here. True replaces it only at the very end.
    cache.insert(id, false);
    if (TQGraphic *root = filterRootGraphic()) {
        if (!root->isOrphan(cache))
            return false;
    } else if (storedTrack()) {
        return false;
    }
    for (TQTimedValue *k : timedValuesThatHaveMeAsGraphicValue())
        if (TQGraphic *g = ownerOf(k); g && !g->isOrphan(cache))
            return false;
    cache.insert(id, true);
    return true;
}

// --- effect tree ------------------------------------------------------------------------------

TQGraphic *TQGraphic::filterRootGraphic() const
{
    WalkGuard guard(gRootWalk, this);
    if (guard.isCycle())
        return nullptr;
    if (TQGraphic *parent = filterParentGraphic())
        return parent->filterRootGraphic();
    return canBeFilterRootGraphic() ? const_cast<TQGraphic *>(this) : nullptr;
}

// With filters stacked on it, a graphic is the main root only if the walk up from the leaf ends
// here. Without them, being able to be a root is enough.
bool TQGraphic::isMainPathFilterRootGraphic() const
{
    if (TQGraphic *leaf = leafFilter())
        return leaf->filterRootGraphic() == this;
    return canBeFilterRootGraphic();
}

std::vector<TQGraphic *> TQGraphic::childFilters() const
{
    std::vector<TQGraphic *> children;
    // A filter may hold this graphic in several keyframes, so it is added only if it is not yet in
    // the list. Users that have it as a side input have another parent and are left out.
    for (TQTimedValue *k : timedValuesThatHaveMeAsGraphicValue())
        if (TQGraphic *g = ownerOf(k); g && g->filterParentGraphic() == this && std::find(children.begin(), children.end(), g) == children.end())
            children.push_back(g);
    return children;
}

// Follows the first filter that has this graphic as its parent, down to the end of the stack. With
// B on image A and C on B, A gives C and C gives null. Transitions end the walk, since they join
// graphics rather than belong to one stack.
TQGraphic *TQGraphic::leafFilter() const
{
    WalkGuard guard(gLeafWalk, this);
    if (guard.isCycle())
        return nullptr;
    for (TQTimedValue *k : timedValuesThatHaveMeAsGraphicValue()) {
        TQGraphic *g = ownerOf(k);
        if (!g || g == this || g->filterParentGraphic() != this || g->isTransition())
            continue;
        TQGraphic *below = g->leafFilter();
        return below ? below : g;
    }
    return nullptr;
}

// Finds the deepest filter that is active at the scene's time, looking below a filter before
// testing the filter itself. With B lasting to 2 and C on B lasting to 5, time 3 gives C although
// B is over, and time 6 gives null.
TQGraphic *TQGraphic::currentLeafFilter() const
{
    WalkGuard guard(gCurrentLeafWalk, this);
    if (guard.isCycle())
        return nullptr;
    TQGraphic *root = filterRootGraphic();
    for (TQTimedValue *k : timedValuesThatHaveMeAsGraphicValue()) {
        TQGraphic *g = ownerOf(k);
        if (!g || g == this)
            continue;
        // Unlike leafFilter, this also accepts a user that has another parent, as long as both
        // share the same root.
        if (g->filterParentGraphic() != this && !(root && root == g->filterRootGraphic()))
            continue;
        if (g->isTransition())
            continue;
        if (TQGraphic *below = g->currentLeafFilter())
            return below;
        if (g->isCurrentTimeInDuration())
            return g;
    }
    return nullptr;
}

// --- geometry fields --------------------------------------------------------------------------

void TQGraphic::setOffset(Point offset)
{
    if (offset == myOffset)
        return;
    willChangeValueForKey(kOffset);
    // Offset, scale and angle live in fields of the object, not among its stored values like name
    // and times, so no primitive value is set.
    myOffset = offset;
    didChangeValueForKey(kOffset);
    postAttributedValueChangedForKey(kOffset);
}

void TQGraphic::setScale(Size scale)
{
    if (scale == myScale)
        return;
    willChangeValueForKey(kScale);
    myScale = scale;
    didChangeValueForKey(kScale);
    postAttributedValueChangedForKey(kScale);
}

void TQGraphic::setAngle(float radians)
{
    // Written as a negated comparison so that an angle that is not a number is ignored, along with
    // changes too small to matter.
    if (!(std::fabs(radians - myAngle) > 1e-7f))
        return;
    willChangeValueForKey(kAngle);
    myAngle = radians;
    didChangeValueForKey(kAngle);
    postAttributedValueChangedForKey(kAngle);
}

// Supplies the values used when one of these keys is set to nothing. Scale falls back to 1, not 0,
// which would shrink the graphic away. Clearing the stop time clears the duration and leaves the
// start alone.
void TQGraphic::setNilValueForKey(const QString &key)
{
    if (key == kAngle)
        setAngle(0.0f);
    else if (key == kScale)
        setScale({1.0, 1.0});
    else if (key == kOffset)
        setOffset({});
    else if (key == kStartTime)
        setStartTime(0.0, 0);
    else if (key == kDuration || key == kStopTime)
        setDuration(0.0);
    else
        TQManagedObject::setNilValueForKey(key);
}

// --- life -------------------------------------------------------------------------------------

void TQGraphic::ownValueWillChange(const QString &key)
{
    TQManagedObject::ownValueWillChange(key);
    // Before a change of the stored track: remember the one left; after it: tell both.
    if (myReactsToTrackChanges && key == kTrack)
        myTrackBeforeChange = storedTrack();
}

void TQGraphic::ownValueDidChange(const QString &key)
{
    TQManagedObject::ownValueDidChange(key);
    if (!myReactsToTrackChanges || key != kTrack)
        return;
    // Taking the pointer also clears it, so no reference to the old track is left behind. The
    // track left is told before the one joined, and by then the stored track is already the new
    // one.
    TQGraphicsTrack *left = std::exchange(myTrackBeforeChange, nullptr);
    TQGraphicsTrack *joined = storedTrack();
    if (left == joined)
        return;
    if (left)
        left->graphicDidJoinOrLeave(this, true);
    if (joined)
        joined->graphicDidJoinOrLeave(this, false);
}

void TQGraphic::startReactingToTrackChanges()
{
    // Tracks are graphics too but join no track.
    myReactsToTrackChanges = !qobject_cast<TQGraphicsTrack *>(this);
}

// Track changes are reported only from the last step on, so values set while the object awakens do
// not reach the tracks. The scale needs setting here because it is not a stored value.
void TQGraphic::awakeFromInsert()
{
    TQManagedObject::awakeFromInsert();
    registerDefaultsOnce();
    myScale = {1.0, 1.0};
    startReactingToTrackChanges();
}

// The scale starts at 1 again after each fetch, for the same reason as on insertion.
void TQGraphic::awakeFromFetch()
{
    TQManagedObject::awakeFromFetch();
    registerDefaultsOnce();
    myScale = {1.0, 1.0};
    startReactingToTrackChanges();
}

void TQGraphic::prepareForDeletion()
{
    TQManagedObject::prepareForDeletion();
    // The filters and transitions that take this graphic as an input go with it.
    ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    // The list is a copy, so deletions do not disturb the loop. The test for deleted graphics
    // keeps two that use each other, or one that uses this graphic through several keyframes, from
    // being deleted again.
    for (TQTimedValue *k : timedValuesThatHaveMeAsGraphicValue())
        if (TQGraphic *g = ownerOf(k); g && g != this && !g->isDeleted())
            context->deleteObject(g);
}

// Drops what should not outlast the loaded values: delayed calls, the poster image and the
// remembered track. Reporting stays off until the object awakens again.
void TQGraphic::didTurnIntoFault()
{
    RunLoop::main().cancelPreviousPerformRequests(this);
    myPosterImage = QImage();
    myReactsToTrackChanges = false;
    myTrackBeforeChange = nullptr;
    TQManagedObject::didTurnIntoFault();
}

void TQGraphic::encodeWithCoder(ArchiveEncoder &coder) const
{
    TQManagedObject::encodeWithCoder(coder);
    QVariantList list;
    for (TQGraphicAttribute *a : graphicAttributes())
        list.append(QVariant::fromValue(CodingRef(std::shared_ptr<Coding>(), static_cast<Coding *>(a))));
    coder.encodeValue(list, kGraphicAttributes);
}

void TQGraphic::initWithCoder(ArchiveDecoder &coder)
{
    TQManagedObject::initWithCoder(coder);
    // An archive without the key leaves the present attributes as they are, while one with an
    // empty list removes them.
    if (!coder.containsValueForKey(kGraphicAttributes))
        return;
    const QVariant decoded = coder.decodeValue(kGraphicAttributes);
    if (decoded.metaType().id() != QMetaType::QVariantList)
        ArchiveDecoder::fail(QStringLiteral("the attributes of an archived graphic are not a list"));
    // The whole list is checked before anything is deleted, so a malformed archive fails while the
    // old attributes are still there.
    std::vector<TQGraphicAttribute *> attributes;
    for (const QVariant &v : decoded.toList()) {
        auto *a = v.metaType() == QMetaType::fromType<CodingRef>() ? dynamic_cast<TQGraphicAttribute *>(v.value<CodingRef>().get()) : nullptr;
        if (!a)
            ArchiveDecoder::fail(QStringLiteral("an archived graphic holds something that is not an attribute"));
        attributes.push_back(a);
    }
    ManagedObjectContext *context = managedObjectContext();
    // Attributes the graphic already has are removed first; otherwise a key could occur twice,
    // which graphicAttributeKeys asserts against.
    for (TQGraphicAttribute *old : graphicAttributes())
        if (context)
            context->deleteObject(old);
    for (TQGraphicAttribute *a : attributes)
        addObjectForKey(a, kGraphicAttributes);
}

} // namespace tq
