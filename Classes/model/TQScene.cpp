/*
 * Keeps a scene's size, frame rate, duration, current time and background color, along with its
 * tracks in layer order. Track order is not stored as a list: it is worked out from the tracks'
 * layer numbers, and inserting a track adjusts those numbers. The duration follows the graphics,
 * growing directly when one ends later and being rescanned when one that may have set the end
 * shrinks or leaves. Two caches, the graphic names and the graphics marked as prepared, are filled
 * on demand and emptied by calls queued on the main run loop. The self observer must be started on
 * insert and on fetch, because it ties changes in the track set to the duration.
 */
#include "Classes/model/TQScene.h"

#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQSceneView.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/StringsTable.h"

#include <cmath>

namespace tq {

namespace {

const QString kWidth = QStringLiteral("width");
const QString kHeight = QStringLiteral("height");
const QString kDuration = QStringLiteral("duration");
const QString kFramesPerSecond = QStringLiteral("framesPerSecond");
const QString kTime = QStringLiteral("time");
const QString kBackgroundColor = QStringLiteral("backgroundColor");
const QString kBackgroundColorData = QStringLiteral("backgroundColorData");
const QString kGraphicTracks = QStringLiteral("graphicTracks");
const QString kSortedGraphicTracks = QStringLiteral("sortedGraphicTracks");
const QString kLayer = QStringLiteral("layer");

// In seconds, and shared by time and duration: changes smaller than this are dropped, and a stop
// time this close to the duration counts as reaching it.
const double kTimeTolerance = 0.01;

// Where a graphic on a track stops, when it counts for the scene's duration: graphics that
// only feed a filter chain without a root do not. Before the effect graph knows roots, a
// graphic on a track is its own.
std::optional<double> countedStopTime(ManagedObject *graphic)
{
    QVariant root;
    try {
        root = graphic->valueForKey(QStringLiteral("filterRootGraphic"));
    } catch (const std::exception &) {
        // A graphic whose lookup throws is treated as its own root, so it still counts. A lookup
        // that succeeds but holds no object makes the function return nothing.
        root = toVariant(graphic);
    }
    if (!objectFromVariant(root))
        return std::nullopt;
    // With a start of 2 and a duration of 3, the stop is 5.
    return graphic->valueForKey(QStringLiteral("startTime")).toDouble() + graphic->valueForKey(QStringLiteral("duration")).toDouble();
}

float layerOf(const ManagedObject *track)
{
    return track->valueForKey(kLayer).toFloat();
}

TQScene *scene(Object *o) { return static_cast<TQScene *>(o); }
const TQScene *scene(const Object *o) { return static_cast<const TQScene *>(o); }

// Accessors reached by key-value coding; their setters send their own change notices.
const bool registered = [] {
    const QMetaObject *cls = &TQScene::staticMetaObject;
    Object::registerAccessor(cls, kTime, [](const Object *o) { return QVariant(scene(o)->time()); },
                             [](Object *o, const QVariant &v) { scene(o)->setTime(v.toDouble()); }, true);
    Object::registerAccessor(cls, kWidth, [](const Object *o) { return QVariant(scene(o)->width()); },
                             [](Object *o, const QVariant &v) { scene(o)->setWidth(v.toFloat()); }, true);
    Object::registerAccessor(cls, kHeight, [](const Object *o) { return QVariant(scene(o)->height()); },
                             [](Object *o, const QVariant &v) { scene(o)->setHeight(v.toFloat()); }, true);
    Object::registerAccessor(cls, kFramesPerSecond, [](const Object *o) { return QVariant(scene(o)->framesPerSecond()); },
                             [](Object *o, const QVariant &v) { scene(o)->setFramesPerSecond(v.toDouble()); }, true);
    Object::registerAccessor(cls, kDuration, [](const Object *o) { return QVariant(scene(o)->duration()); },
                             [](Object *o, const QVariant &v) { scene(o)->setDuration(v.toDouble()); }, true);
    Object::registerAccessor(cls, kBackgroundColor, [](const Object *o) { return scene(o)->backgroundColor(); },
                             [](Object *o, const QVariant &v) { scene(o)->setBackgroundColor(v); });
    // Registered without a setter, since the list is derived; it is changed through the indexed
    // insert and remove methods below.
    Object::registerAccessor(cls, kSortedGraphicTracks, [](const Object *o) {
        QVariantList list;
        for (ManagedObject *t : scene(o)->sortedGraphicTracks())
            list.append(toVariant(t));
        return QVariant(list);
    });
    // A change to the unordered track set also counts as a change to the sorted list, so observers
    // of the list need no notice of their own for it.
    Object::registerAffectingKeyPaths(cls, kSortedGraphicTracks, {kGraphicTracks});
    return true;
}();

} // namespace

// The inverse of tqColorFromArchivedData, which accepts this archive kind and no other; change the
// two together or saved colors stop loading.
QByteArray tqArchivedColorData(const Color &color)
{
    ArchiveEncoder encoder(ArchiveKind::Classic);
    encoder.encodeValue(QVariant::fromValue(color));
    return encoder.encodedData();
}

// Returns nothing for data that is not a valid classic archive, that throws while decoding, or
// that holds a value of another type, so callers handle one kind of failure.
std::optional<Color> tqColorFromArchivedData(const QByteArray &data)
{
    ArchiveDecoder decoder(data);
    if (!decoder.isValid() || decoder.kind() != ArchiveKind::Classic)
        return std::nullopt;
    // Must come before decodeValue, so that the restriction is in force when the value is read.
    decoder.setAllowsObjects(false);
    try {
        const QVariant value = decoder.decodeValue();
        if (value.metaType() == QMetaType::fromType<Color>())
            return value.value<Color>();
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

TQScene::TQScene() = default;

TQScene::~TQScene()
{
    // Takes this scene out of the canvas's list while it is still a whole TQScene.
    setCanvas(nullptr);
    // The queued cache clears capture this, so they must not run after the scene is gone.
    RunLoop::main().cancelPreviousPerformRequests(this);
}

// These keys have setters that call willChange and didChange themselves; automatic notices on top
// would tell observers twice. A new setter written that way needs its key added here.
bool TQScene::automaticallyNotifiesObserversForKey(const QString &key) const
{
    if (key == kTime || key == kWidth || key == kHeight || key == kFramesPerSecond || key == kDuration || key == kBackgroundColor)
        return false;
    return TQManagedObject::automaticallyNotifiesObserversForKey(key);
}

// Moves the playhead, capped at the duration. With a time of 5 and a duration of 10, 5.005 is
// ignored and 12 is stored as 10. The negated comparison also rejects NaN, for which any
// comparison is false.
void TQScene::setTime(double t)
{
    const double old = myTime;
    const double d = duration();
    // The difference is taken with the requested time, before the upper bound applies.
    if (!(std::fabs(t - old) > kTimeTolerance))
        return;
    willChangeValueForKey(kTime);
    myTime = std::min(t, d);
    didChangeValueForKey(kTime);
    // Marks made for the old time are dropped before the notification goes out, so a listener that
    // asks during it finds none of them.
    clearPreparedGraphics();
    NotificationCenter::defaultCenter().postNotificationName(kTQSceneTimeDidChangeNotification, this);
}

float TQScene::width() const
{
    const QVariant v = primitiveValueForKey(kWidth);
    // The default applies when nothing is stored; a stored 0 is returned as 0.
    return v.isValid() ? v.toFloat() : 1280.0f;
}

float TQScene::height() const
{
    const QVariant v = primitiveValueForKey(kHeight);
    return v.isValid() ? v.toFloat() : 720.0f;
}

void TQScene::setWidth(float width)
{
    // Sizes, rates and durations that are not finite are none: documents never hold one.
    if (!std::isfinite(width))
        return;
    willChangeValueForKey(kWidth);
    setPrimitiveValueForKey(double(width), kWidth);
    didChangeValueForKey(kWidth);
}

void TQScene::setHeight(float height)
{
    if (!std::isfinite(height))
        return;
    willChangeValueForKey(kHeight);
    setPrimitiveValueForKey(double(height), kHeight);
    didChangeValueForKey(kHeight);
}

// Reads 0 when no rate has been stored, so check before dividing by it.
double TQScene::framesPerSecond() const
{
    return primitiveValueForKey(kFramesPerSecond).toDouble();
}

void TQScene::setFramesPerSecond(double rate)
{
    if (!std::isfinite(rate))
        return;
    willChangeValueForKey(kFramesPerSecond);
    setPrimitiveValueForKey(rate, kFramesPerSecond);
    didChangeValueForKey(kFramesPerSecond);
}

double TQScene::duration() const
{
    return primitiveValueForKey(kDuration).toDouble();
}

// Ignores non-finite values and changes below the tolerance: with 10 stored, 10.005 does nothing
// and 10.5 is written. Observers are therefore not notified when a rescan arrives at practically
// the same length.
void TQScene::setDuration(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    const double stored = double(float(duration()));
    if (!(std::fabs(seconds - stored) >= kTimeTolerance))
        return;
    willChangeValueForKey(kDuration);
    setPrimitiveValueForKey(seconds, kDuration);
    didChangeValueForKey(kDuration);
}

// Full rescan over every graphic of every track. A scene with no counted graphics gets a duration
// of 0.
void TQScene::updateDuration()
{
    double longest = 0;
    for (ManagedObject *track : objectsForKey(kGraphicTracks))
        for (ManagedObject *graphic : track->objectsForKey(QStringLiteral("graphics")))
            if (std::optional<double> stop = countedStopTime(graphic))
                longest = std::max(longest, *stop);
    setDuration(longest);
}

// Avoids the full scan where it can. With a duration of 10, a stop moving from 8 to 12 sets 12 at
// once; one moving from 5 to 3 changes nothing, since something else reaches 10; one moving from
// 10 to 7 forces a rescan, because another graphic may still end at 9.
void TQScene::graphicStopTimeDidChange(double oldStop, double newStop)
{
    const double current = duration();
    if (newStop > current)
        setDuration(newStop);
    else if (newStop < oldStop && oldStop > current - kTimeTolerance)
        updateDuration();   // it may have been the longest
}

// Reduces a batch of graphics to its latest stop and reports it as one change. Added graphics go
// from 0 to that stop, so they can only lengthen the scene; removed ones go from that stop to 0,
// which rescans only if they reached the end.
void TQScene::graphicsOfTrackDidChange(const std::vector<ManagedObject *> &graphics, bool removed)
{
    double longest = 0;
    for (ManagedObject *graphic : graphics) {
        // A graphic that has left its track is timed from 0 there: its stored start and
        // duration stand for where it was.
        std::optional<double> stop = removed ? std::optional<double>(graphic->primitiveValueForKey(QStringLiteral("startTime")).toDouble()
                                                                     + graphic->primitiveValueForKey(kDuration).toDouble())
                                             : countedStopTime(graphic);
        if (stop)
            longest = std::max(longest, *stop);
    }
    if (removed)
        graphicStopTimeDidChange(longest, 0.0);
    else
        graphicStopTimeDidChange(0.0, longest);
}

QVariant TQScene::backgroundColor() const
{
    return primitiveValueForKey(kBackgroundColor);
}

void TQScene::setBackgroundColor(const QVariant &color)
{
    willChangeValueForKey(kBackgroundColor);
    setPrimitiveValueForKey(color, kBackgroundColor);
    didChangeValueForKey(kBackgroundColor);
    // The canvas is asked to redraw after the value is stored, so it paints the new color.
    if (myCanvas)
        myCanvas->setNeedsDisplay();
}

// Lowest layer first. Tracks that share a layer are ordered by object ID number, so repeated calls
// agree whatever order the set yields. Each layer is read once, before sorting.
std::vector<ManagedObject *> TQScene::sortedGraphicTracks() const
{
    std::vector<std::pair<float, ManagedObject *>> keyed;
    for (ManagedObject *t : objectsForKey(kGraphicTracks))
        keyed.emplace_back(layerOf(t), t);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second->objectID().number() < b.second->objectID().number();
    });
    std::vector<ManagedObject *> sorted;
    sorted.reserve(keyed.size());
    for (auto &[layer, t] : keyed)
        sorted.push_back(t);
    return sorted;
}

// Places the track by giving it a layer between its neighbors' layers. Index 0 is the lowest
// layer, and an index out of range is clamped to the nearest end. A layer that already fits is
// kept, and in an empty scene the track keeps whatever layer it has.
void TQScene::insertObjectInSortedGraphicTracksAtIndex(ManagedObject *track, int index)
{
    if (!track)
        return;
    std::vector<ManagedObject *> sorted = sortedGraphicTracks();
    // The index counts positions among the other tracks, so the track itself must not be one of
    // its own neighbors.
    sorted.erase(std::remove(sorted.begin(), sorted.end(), track), sorted.end());
    const int count = int(sorted.size());
    index = std::clamp(index, 0, count);
    willChangeValuesAtIndexes(KeyValueChangeKind::Insertion, {index}, kSortedGraphicTracks);
    const float layer = layerOf(track);
    if (index > 0 && index < count) {
        float previous = layerOf(sorted[size_t(index - 1)]);
        float next = layerOf(sorted[size_t(index)]);
        if (!(previous < layer && layer < next)) {
            // Between layers 1 and 2 the track gets 1.5, and the next one put just before it gets
            // 1.25, so the neighbors need no change.
            float mean = (previous + next) / 2;
            if (!(previous < mean && mean < next)) {
                // Halving has used up the float's precision (or two tracks share a layer):
                // number the tracks 0, 1, 2, ... in their order first.
                for (int i = 0; i < count; ++i)
                    sorted[size_t(i)]->setValueForKey(float(i), kLayer);
                // After renumbering, the neighbors' layers equal their positions: at index 2 they
                // are 1 and 2, and the mean is 1.5.
                previous = float(index - 1);
                next = float(index);
                mean = (previous + next) / 2;
            }
            track->setValueForKey(mean, kLayer);
        }
    } else if (index > 0) {
        const float previous = layerOf(sorted[size_t(index - 1)]);
        if (!(previous < layer))
            track->setValueForKey(previous + 1.0f, kLayer);
    } else if (index < count) {
        const float next = layerOf(sorted[size_t(index)]);
        if (!(layer < next))
            track->setValueForKey(next - 1.0f, kLayer);
    }
    // Added once its layer is settled, so observers of the track set find it in its final place.
    addObjectForKey(track, kGraphicTracks);
    didChangeValuesAtIndexes(KeyValueChangeKind::Insertion, {index}, kSortedGraphicTracks);
}

// The index refers to the order sortedGraphicTracks gives. Unlike insertion, an index out of range
// is refused with a warning. The remaining layers are left alone, so gaps are normal: removing the
// middle of 0, 1, 2 leaves 0 and 2.
void TQScene::removeObjectFromSortedGraphicTracksAtIndex(int index)
{
    const std::vector<ManagedObject *> sorted = sortedGraphicTracks();
    if (index < 0 || index >= int(sorted.size())) {
        logWarning(QStringLiteral("No track at index %1 to remove").arg(index));
        return;
    }
    willChangeValuesAtIndexes(KeyValueChangeKind::Removal, {index}, kSortedGraphicTracks);
    removeObjectForKey(sorted[size_t(index)], kGraphicTracks);
    didChangeValuesAtIndexes(KeyValueChangeKind::Removal, {index}, kSortedGraphicTracks);
}

// Adopts the movie's size and, separately, its frame rate. Each is left as it was if the movie
// gives no usable value, and a clip without a loaded movie changes nothing.
void TQScene::sizeToMovieClip(const TQMovieClip *clip)
{
    const Movie *movie = clip ? clip->qtMovie() : nullptr;
    if (!movie || !movie->isLoaded())
        return;
    const QSizeF size = movie->naturalSize();
    // Width and height are taken together or not at all, so the scene never mixes one of the
    // movie's with one of its own.
    if (size.width() > 0 && size.height() > 0) {
        setWidth(float(size.width()));
        setHeight(float(size.height()));
    }
    const MovieTrack *video = nullptr;
    int videoTracks = 0;
    for (const MovieTrack &track : movie->tracks()) {
        // Cover art is stored as a video track but is a still picture; counting it would make an
        // ordinary song or film look as if it had an extra video track.
        if (track.kind == MovieTrackKind::Video && !track.isCoverArt) {
            ++videoTracks;
            video = &track;
        }
    }
    // With several video tracks the frame count could not be tied to one of them. The track's own
    // frame rate serves only as a check that it has one.
    if (videoTracks != 1 || !(video->frameRate > 0))
        return;
    const int64_t samples = movie->frameCount();   // the one video track's
    const double seconds = video->duration > 0 ? video->duration : movie->duration().seconds();
    if (samples <= 0 || !std::isfinite(seconds) || !(seconds > 0))
        return;
    // The average over the whole track: 240 frames in 10 seconds give 24. Rates outside 1 to 40
    // are not adopted, so 600 frames in 10 seconds, a rate of 60, leave the scene's rate alone.
    const double rate = double(samples) / seconds;
    if (rate >= 1.0 && rate <= 40.0)
        setFramesPerSecond(rate);
}

// Keeps both sides of the link in step: the scene leaves the old canvas's list before it joins the
// new one's. Null detaches it. Entries for scenes already destroyed are swept out along the way.
void TQScene::setCanvas(TQSceneView *canvas)
{
    if (canvas == myCanvas)
        return;
    if (myCanvas) {
        auto &scenes = myCanvas->myScenes;
        scenes.erase(std::remove_if(scenes.begin(), scenes.end(), [this](const QPointer<TQScene> &s) { return !s || s == this; }),
                     scenes.end());
    }
    myCanvas = canvas;
    if (myCanvas)
        myCanvas->myScenes.emplace_back(this);
}

// Builds the set of names in use on first call and then reuses it. The reference dies with the
// cache in clearGraphicNames, so don't hold it across a return to the run loop.
QSet<QString> &TQScene::graphicNames()
{
    if (!myGraphicNames) {
        myGraphicNames = std::make_unique<QSet<QString>>();
        myGraphicNames->reserve(100);
        for (ManagedObject *track : objectsForKey(kGraphicTracks))
            for (ManagedObject *graphic : track->objectsForKey(QStringLiteral("graphics"))) {
                const QString name = graphic->valueForKey(QStringLiteral("name")).toString();
                if (!name.isEmpty())
                    myGraphicNames->insert(name);
            }
        // Default mode only: during a drag or a modal panel the cache lasts until the loop
        // ends, so that names given out meanwhile stay unique.
        RunLoop::main().performAfterDelay(this, QStringLiteral("clearGraphicNames"), {}, 0, [this] { clearGraphicNames(); },
                                          RunLoopMode::Default);
    }
    return *myGraphicNames;
}

// Returns null without a context or if the new object is not a TQGraphicsTrack. Top means index 0,
// the lowest layer.
TQGraphicsTrack *TQScene::insertNewTopTrack()
{
    ManagedObjectContext *context = managedObjectContext();
    auto *track = context ? qobject_cast<TQGraphicsTrack *>(context->insertNewObject(QStringLiteral("GraphicsTrack"))) : nullptr;
    if (!track)
        return nullptr;
    insertObjectInSortedGraphicTracksAtIndex(track, 0);
    // Translated first, numbered after: the key is the format itself.
    const QString name = localized(kTQNewTrackNameFormat).replace(QStringLiteral("%d"), QString::number(sortedGraphicTracks().size()));
    track->setUniqueNameFromName(name, this);
    return track;
}

// Returns the name itself if it is free, otherwise the base with a number. If "Text" is taken,
// base "Text" gives "Text.1", then "Text.2" on the next clash. The result is recorded at once, so
// a second call in the same loop turn cannot return it again.
QString TQScene::uniqueGraphicName(const QString &name, const QString &base)
{
    QSet<QString> &names = graphicNames();
    QString result = name;
    if (names.contains(result)) {
        // The names only grow while the cache lives, so every suffix below the one the last
        // search for this base ended on stays taken: each search starts there.
        int &suffix = myGraphicNameSuffixes[base];
        do
            result = QStringLiteral("%1.%2").arg(base).arg(++suffix);
        while (names.contains(result));
    }
    names.insert(result);
    return result;
}

// The suffixes must go together with the names: they are valid only for the set they were searched
// against.
void TQScene::clearGraphicNames()
{
    myGraphicNames.reset();
    myGraphicNameSuffixes.clear();
}

bool TQScene::isGraphicPreparedForRendering(const ManagedObject *graphic) const
{
    return graphic && myPreparedGraphics && myPreparedGraphics->contains(graphic->objectID().number());
}

// Marks last until the time changes or the queued clear runs, so a graphic has to be marked again
// after that. They are kept by object ID number, so the set holds no pointers to graphics.
void TQScene::setIsPreparedForRenderingForGraphic(bool prepared, const ManagedObject *graphic)
{
    if (!graphic)
        return;
    if (!prepared) {
        if (myPreparedGraphics)
            myPreparedGraphics->remove(graphic->objectID().number());
        return;
    }
    if (!myPreparedGraphics) {
        myPreparedGraphics = std::make_unique<QSet<qint64>>();
        myPreparedGraphics->reserve(100);
    }
    myPreparedGraphics->insert(graphic->objectID().number());
    // One queued clear serves all marks made before it runs. A time change empties the set but
    // leaves the call pending, and that call also covers marks made afterwards.
    if (!myPreparedClearPending) {
        myPreparedClearPending = true;
        RunLoop::main().performAfterDelay(this, QStringLiteral("clearPreparedGraphics"), {}, 0,
                                          [this] {
                                              // Lowered when the call runs, so the next mark
                                              // queues a new clear.
                                              myPreparedClearPending = false;
                                              clearPreparedGraphics();
                                          },
                                          RunLoopModes::common());
    }
}

void TQScene::clearPreparedGraphics()
{
    // The set may be gone by the time the queued call arrives, since turning into a fault resets
    // it.
    if (myPreparedGraphics)
        myPreparedGraphics->clear();
}

// Called from both awake methods; the guard keeps a second call from registering another observer.
void TQScene::startObservingSelf()
{
    if (mySelfObserver)
        return;
    // Tracks that join or leave (a deleted track has left the scene before its graphics leave
    // it) change what the duration spans.
    mySelfObserver = std::make_unique<FunctionObserver>([this](const QString &, Object *, const KeyValueChange &change) {
        // The prior notice comes before the change, when a scan would still see the old set of
        // tracks.
        if (!change.isPrior)
            updateDuration();
    });
    addObserver(mySelfObserver.get(), kGraphicTracks, 0);
}

// Sets up what a new scene needs and a fetched one already has: an audio mixer and a background
// color with all components 0.
void TQScene::awakeFromInsert()
{
    TQManagedObject::awakeFromInsert();
    startObservingSelf();
    if (ManagedObjectContext *context = managedObjectContext())
        if (ManagedObject *mixer = context->insertNewObject(QStringLiteral("AudioMixer")))
            setValueForKey(toVariant(mixer), QStringLiteral("audioMixer"));
    setBackgroundColor(QVariant::fromValue(Color(0, 0, 0, 0)));
}

// Restores the color from its archived form. Empty data leaves it unset without a warning;
// unreadable data leaves it unset with one.
void TQScene::awakeFromFetch()
{
    TQManagedObject::awakeFromFetch();
    startObservingSelf();
    const QByteArray data = primitiveValueForKey(kBackgroundColorData).toByteArray();
    if (data.isEmpty())
        return;
    if (std::optional<Color> color = tqColorFromArchivedData(data))
        setPrimitiveValueForKey(QVariant::fromValue(*color), kBackgroundColor);
    else
        logWarning(QStringLiteral("The scene's background colour cannot be read; it stays unset"));
}

// Archives the color into the attribute that awakeFromFetch reads. The primitive setter is used
// here too, without change notices around it.
void TQScene::willSave()
{
    TQManagedObject::willSave();
    const QVariant color = backgroundColor();
    if (color.metaType() == QMetaType::fromType<Color>())
        setPrimitiveValueForKey(tqArchivedColorData(color.value<Color>()), kBackgroundColorData);
}

void TQScene::willTurnIntoFault()
{
    // Dropped before the base class does its part. The empty pointer also lets startObservingSelf
    // register again if the scene is fetched once more.
    mySelfObserver.reset();
    TQManagedObject::willTurnIntoFault();
    myPreparedGraphics.reset();
}

void TQScene::didTurnIntoFault()
{
    TQManagedObject::didTurnIntoFault();
    // Reset again in case marks were made while the base class was turning the scene into a fault.
    myPreparedGraphics.reset();
}

} // namespace tq
