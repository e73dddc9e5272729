/*
 * Fills a clip with a row of equally wide thumbnails and fetches their pictures in the background.
 * Changes of bounds, zoom or time ask for a tiling, which a timer runs once for several requests:
 * tile() works out the slots, reuses thumbnails of nearby times, makes missing ones near the
 * visible area and discards the rest. A thumbnail and its fetch share a locked state, and a result
 * counts while that state still links to the fetch. Results reach fetchDidEnd(), which shows them,
 * asks again or gives up. Pictures come from a preview movie while a hold on one exists, otherwise
 * from the movie itself.
 */
#include "Classes/timeline/TQMovieFramesLayer.h"

#include "Classes/clipwright/TQClipwrightProtocol.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Classes/preview/TQStillcutterManager.h"
#include "Platform/Base/BackgroundWork.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Kit/LayerHostingView.h"
#include "Platform/Media/MediaTime.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace tq {

namespace {

// Replacements for the shared instances, used by every strip; null means the shared one. They are
// not owned, so whoever sets one must keep it alive until it is set back.
TQMovieCacheDB *gMovieCache = nullptr;
TQStillcutterManager *gStillcutterManager = nullptr;

bool differs(double a, double b) { return std::abs(a - b) > kTQMovieFramesTimeTolerance; }

// Whether a picture fetched for one slot size still looks right in a slot of the other: a
// thumbnail made a point wide at the hour view is a smear in a slot a hundred points wide.
bool fitsSlot(Size fetched, Size slot)
{
    // Width and height are each compared by ratio, so a slot may shrink or grow by up to the
    // factor before its picture is fetched again.
    const auto within = [](double a, double b) { return a >= b / kTQMovieFramesHeightFactor && a <= b * kTQMovieFramesHeightFactor; };
    return within(fetched.width, slot.width) && within(fetched.height, slot.height);
}

} // namespace

// Fetches ------------------------------------------------------------------------------------------

TQMovieFrameOperation::TQMovieFrameOperation(std::shared_ptr<TQMovieFrameState> layer, std::weak_ptr<TQMovieFrameLayer> owner)
    : myLayer(std::move(layer)), myOwner(std::move(owner))
{
}

Error TQMovieFrameOperation::error() const
{
    std::lock_guard lock(myLock);
    return myError;
}

std::shared_ptr<TQMovieFrameState> TQMovieFrameOperation::layer() const
{
    std::lock_guard lock(myLock);
    return myLayer;
}

void TQMovieFrameOperation::setLayer(std::shared_ptr<TQMovieFrameState> layer)
{
    std::lock_guard lock(myLock);
    myLayer = std::move(layer);
}

void TQMovieFrameOperation::main()
{
    // The local reference keeps the state alive for the whole run, even when discard() takes the
    // operation's own reference away meanwhile.
    const std::shared_ptr<TQMovieFrameState> state = layer();
    if (!state)
        return;
    // However the fetch ends without a picture, the thumbnail must not stay linked to it: a
    // linked thumbnail is never asked for again.
    const auto unlink = [&] {
        std::lock_guard lock(state->lock);
        // A newer fetch may have taken this one's place; its link must stay. The result tells
        // whether the thumbnail was still waiting for this fetch.
        if (state->operation.get() != this)
            return false;
        state->operation.reset();
        return true;
    };
    const auto dropped = [&](double seconds) {
        // A replaced or cancelled fetch reports nothing, so it does not count as a failed attempt
        // of the thumbnail.
        if (unlink() && !isCancelled())
            background::deliver(myOwner, [seconds](TQMovieFrameLayer &layer) { layer.fetchDidEnd(QImage(), TQMovieFrameFetch::Dropped, seconds, Size()); });
    };
    if (isCancelled()) {
        unlink();
        return;
    }
    double seconds = 0;
    Size size;
    std::shared_ptr<TQMovieFramesSource> source;
    {
        // Time, size and strip are copied together, as the thumbnail may change them during the
        // fetch. The copied time and size travel with the result, so that fetchDidEnd() can tell
        // whether the slot has changed since.
        std::lock_guard lock(state->lock);
        seconds = state->time;
        size = state->size;
        source = state->strip;
    }
    if (!source) {
        unlink();
        return;   // the thumbnail or its strip went
    }
    QUrl url;
    {
        // The state's lock has been released by now: the two locks are taken one after the other,
        // not nested.
        std::lock_guard lock(source->lock);
        url = source->miniMovieURL;
    }
    if (url.isEmpty()) {
        dropped(seconds);
        return;
    }
    Error error;
    QImage image;
    try {
        image = TQMovieFramesLayer::stillcutterManager().frameImage(url, seconds, QSizeF(size.width, size.height), &error);
    } catch (...) {
        dropped(seconds);
        throw;   // the queue logs it
    }
    {
        std::lock_guard lock(myLock);
        myError = error;
    }
    {
        std::lock_guard lock(state->lock);
        // Tested under the same lock under which discard() unlinks, so a discarded thumbnail
        // cannot get a picture afterwards. A cancelled fetch may stay linked here; fetch()
        // replaces such a link.
        if (state->operation.get() != this || !state->strip || isCancelled())
            return;   // unlinked meanwhile: the result is dropped
        state->image = image;
        // The size asked for is kept, not the size of the picture that came, because
        // hasImageFitting() compares it with slot sizes.
        state->imageSize = size;
        state->operation.reset();
    }
    // A null picture counts as a failure even when no error was reported.
    const TQMovieFrameFetch outcome = !error.isNull() || image.isNull() ? TQMovieFrameFetch::Failed : TQMovieFrameFetch::Fetched;
    background::deliver(myOwner, [image, outcome, seconds, size](TQMovieFrameLayer &layer) { layer.fetchDidEnd(image, outcome, seconds, size); });
}

// Thumbnails -----------------------------------------------------------------------------------------

TQMovieFrameLayer::TQMovieFrameLayer(TQMovieFramesLayer *strip) : myMovieFramesLayer(strip)
{
    setBorderWidth(kTQMovieFrameBorderWidth);
    setCornerRadius(kTQMovieFrameCornerRadius);
    setBorderColor(kTQMovieFrameBorderColor);
    setContentsGravity(ContentsGravity::ResizeAspectFill);
    setMasksToBounds(true);
    setNeedsDisplayOnBoundsChange(false);
    setBackgroundColor(kTQMovieFramePlaceholderColor);
    std::lock_guard lock(myState->lock);
    // The source is shared with the strip and its fetches, so a fetch can read the preview's
    // address without touching the strip itself. Without a strip, fetch() refuses.
    myState->strip = strip ? strip->mySource : nullptr;
}

TQMovieFrameLayer::~TQMovieFrameLayer() { discard(); }

double TQMovieFrameLayer::time() const
{
    std::lock_guard lock(myState->lock);
    return myState->time;
}

void TQMovieFrameLayer::setTime(double seconds)
{
    {
        std::lock_guard lock(myState->lock);
        if (!differs(seconds, myState->time))
            return;
        myState->time = seconds;
    }
    // Outside the block above, so the state's lock is not held while the strip is told.
    if (myMovieFramesLayer)
        myMovieFramesLayer->setNeedsLayout();
}

QImage TQMovieFrameLayer::image() const
{
    std::lock_guard lock(myState->lock);
    return myState->image;
}

void TQMovieFrameLayer::setImage(const QImage &image)
{
    {
        std::lock_guard lock(myState->lock);
        myState->image = image;
        myState->imageSize = Size(image.width(), image.height());
    }
    setContents(image);
    setNeedsDisplay();
}

bool TQMovieFrameLayer::hasImageFitting(Size slot) const
{
    std::lock_guard lock(myState->lock);
    return !myState->image.isNull() && fitsSlot(myState->imageSize, slot);
}

std::shared_ptr<TQMovieFrameOperation> TQMovieFrameLayer::operation() const
{
    std::lock_guard lock(myState->lock);
    // The cast holds because fetch() is what puts operations here, and it makes them of this type.
    return std::static_pointer_cast<TQMovieFrameOperation>(myState->operation);
}

bool TQMovieFrameLayer::compareTime(const std::shared_ptr<TQMovieFrameLayer> &a, const std::shared_ptr<TQMovieFrameLayer> &b)
{
    return a->time() < b->time();
}

void TQMovieFrameLayer::boundsDidChange(const Rect &oldBounds)
{
    Layer::boundsDidChange(oldBounds);
    std::lock_guard lock(myState->lock);
    // Copied into the shared state so that a background fetch can read the size under the lock
    // instead of asking the layer.
    myState->size = bounds().size;
}

// Starts a fetch for the thumbnail's present time and size, and returns whether it did. While an
// earlier fetch is waiting or running it starts none; if the time changed meanwhile, fetchDidEnd()
// notices and asks again.
bool TQMovieFrameLayer::fetch(FetchOn where)
{
    std::shared_ptr<TQMovieFrameOperation> operation;
    {
        std::lock_guard lock(myState->lock);
        if (!myState->strip)
            return false;
        // A fetch that ended or was cancelled without unlinking itself (a queue that let it go
        // unrun) brings nothing: it is replaced.
        if (myState->operation && !myState->operation->isFinished() && !myState->operation->isCancelled())
            return false;
        operation = std::make_shared<TQMovieFrameOperation>(myState, std::static_pointer_cast<TQMovieFrameLayer>(shared_from_this()));
        operation->setQueuePriority(OperationQueuePriority::Normal);
        // Linked before it starts, since main() drops the result of an operation that is not
        // linked. The lock has to be released before the start: on the calling thread main() runs
        // inside start() and takes the same lock.
        myState->operation = operation;
    }
    setNeedsDisplay();
    if (where == FetchOn::CallingThread)
        operation->start();
    else
        TQMovieFramesLayer::movieFramesOperationsQueue().addOperation(operation);
    return true;
}

// Cuts the thumbnail off from its fetch and its strip; a second call finds nothing left to do.
// Without a strip in the state, later calls of fetch() return false.
void TQMovieFrameLayer::discard()
{
    std::shared_ptr<Operation> operation;
    {
        std::lock_guard lock(myState->lock);
        // State and operation hold each other strongly; taking the link out breaks that cycle. It
        // is cancelled further down, outside the lock.
        operation = std::move(myState->operation);
        myState->operation.reset();
        myState->strip.reset();
        myState->image = QImage();
    }
    if (operation) {
        operation->cancel();
        static_cast<TQMovieFrameOperation &>(*operation).setLayer(nullptr);
    }
    // A result already on its way finds no strip here and is ignored by fetchDidEnd(). The plain
    // pointer must not outlive the strip either.
    myMovieFramesLayer = nullptr;
    setDelegate(nullptr);
}

void TQMovieFrameLayer::fetchDidEnd(const QImage &image, TQMovieFrameFetch outcome, double fetchedTime, Size fetchedSize)
{
    // The thumbnail was discarded while the result was on its way.
    if (!myMovieFramesLayer)
        return;
    // The slot moved on while its fetch ran: its picture is of another time.
    const bool moved = differs(time(), fetchedTime);
    if (outcome == TQMovieFrameFetch::Fetched) {
        myFailedFetches = 0;
        myHasFailed = false;
        setContents(image);
        setBackgroundColor(QColor(Qt::transparent));
        // Shown until its replacement comes; a zoom while it was made may want another size.
        if (moved || !fitsSlot(fetchedSize, bounds().size))
            fetch();
        return;
    }
    // A fetch that brought nothing is asked again (a tool that went away, a request it dropped),
    // a few times before the slot shows that it failed; from the movie itself at once when the
    // preview movie it asked went away.
    myFailedFetches = moved || myMovieFramesLayer->replaceMissingMiniMovie() ? 0 : myFailedFetches + 1;
    // Counts failures in a row, dropped requests included. With a limit of 3, say, the first two
    // ask again and the third shows the failure; a moved slot or a replaced preview starts again
    // from 0.
    if (myFailedFetches < kTQMovieFramesFetchAttempts) {
        fetch();
        return;
    }
    // Starts from 0 again, so a later tiling that asks for this slot gets the full number of
    // attempts.
    myFailedFetches = 0;
    myHasFailed = true;
    setContents(QImage());
    setBackgroundColor(kTQMovieFrameFailedColor);
}

// The strip --------------------------------------------------------------------------------------------

TQMovieFramesLayer::TQMovieFramesLayer() { myFrameLayers.reserve(10); }

TQMovieFramesLayer::~TQMovieFramesLayer()
{
    observeMiniMovies(false);
    // A thumbnail may be held elsewhere for longer than the strip lives, and it has a plain
    // pointer to the strip, which discard() clears.
    for (const auto &frame : myFrameLayers)
        frame->discard();
}

void TQMovieFramesLayer::setMovieCache(TQMovieCacheDB *cache) { gMovieCache = cache; }
void TQMovieFramesLayer::setStillcutterManager(TQStillcutterManager *manager) { gStillcutterManager = manager; }
TQMovieCacheDB &TQMovieFramesLayer::movieCache() { return gMovieCache ? *gMovieCache : TQMovieCacheDB::sharedMovieCacheDB(); }
TQStillcutterManager &TQMovieFramesLayer::stillcutterManager()
{
    return gStillcutterManager ? *gStillcutterManager : TQStillcutterManager::defaultManager();
}

OperationQueue &TQMovieFramesLayer::movieFramesOperationsQueue()
{
    OperationQueue &queue = background::queue(BackgroundWorkKind::FilmStrips);
    Q_ASSERT(queue.maxConcurrentOperationCount() == kTQMovieFramesConcurrentFetches);
    return queue;
}

QUrl TQMovieFramesLayer::miniMovieURL() const
{
    std::lock_guard lock(mySource->lock);
    return mySource->miniMovieURL;
}

void TQMovieFramesLayer::setMiniMovieURL(const QUrl &url)
{
    std::lock_guard lock(mySource->lock);
    mySource->miniMovieURL = url;
}

void TQMovieFramesLayer::setMovieURL(const QUrl &url)
{
    if (url == movieURL())
        return;
    storeMovieURL(url);
    // The hold and the one permitted rebuild belong to the old movie, so both start afresh for the
    // new one.
    myMiniMovieHold.reset();
    myRebuiltMiniMovie = false;
    if (url.isEmpty())
        return;
    updateFromMovieReference(movieCache().movieReferenceWithURL(url));
}

// The movie object is not kept here, since the pictures are fetched by address; a new one merely
// asks for a tiling.
void TQMovieFramesLayer::setMovie(std::shared_ptr<const Movie>) { setNeedsTile(); }

void TQMovieFramesLayer::setStartTime(double seconds)
{
    const double old = startTime();
    TQMovieVisualizer::setStartTime(seconds);
    if (differs(old, seconds))
        setNeedsTile();
}

void TQMovieFramesLayer::setMovieDuration(double seconds)
{
    const double old = movieDuration();
    TQMovieVisualizer::setMovieDuration(seconds);
    if (differs(old, seconds)) {
        setNeedsLayout();
        setNeedsTile();
    }
}

void TQMovieFramesLayer::setSecondsPerPoint(double seconds)
{
    const double old = secondsPerPoint();
    TQMovieVisualizer::setSecondsPerPoint(seconds);
    if (differs(old, seconds)) {
        setNeedsLayout();
        setNeedsTile();
    }
}

void TQMovieFramesLayer::setBounds(const Rect &rect)
{
    if (rect == bounds())
        return;
    TQMovieVisualizer::setBounds(rect);
    setNeedsTile();
}

void TQMovieFramesLayer::discardAllFrames()
{
    for (const auto &frame : myFrameLayers) {
        frame->discard();
        frame->removeFromSuperlayer();
    }
    myFrameLayers.clear();
    // Nothing is covered any more, so the next draw cannot take the old range for filled.
    myCoveredMinX = myCoveredMaxX = 0;
}

void TQMovieFramesLayer::removeFromSuperlayer()
{
    discardAllFrames();
    // A tiling still waiting would otherwise fill the removed strip with thumbnails again.
    myTilingTimer.invalidate();
    TQMovieVisualizer::removeFromSuperlayer();
}

void TQMovieFramesLayer::layoutSublayers()
{
    // Places thumbnails by slot and not by time, because a reused one may show a time slightly off
    // its slot's.
    for (const auto &frame : myFrameLayers)
        frame->setFrame(rectForSlot(frame->slot()));
}

void TQMovieFramesLayer::observeMiniMovies(bool on)
{
    // Several paths turn observing on without knowing whether it is on already; the flag keeps the
    // strip from being registered twice.
    if (on == myObservesMiniMovies)
        return;
    myObservesMiniMovies = on;
    if (on)
        NotificationCenter::defaultCenter().addObserver(kMovieCacheLoadedMiniMovieImageNotification, nullptr, [this](const Notification &n) {
            miniMovieLoaded(n.userInfo.value(kMovieCacheURLStringKey).toString());
        }, this);
    else
        NotificationCenter::defaultCenter().removeObserver(this, kMovieCacheLoadedMiniMovieImageNotification, nullptr);
}

// Takes size and duration from the cache's record and chooses where pictures come from: the
// preview movie if a hold on it can be taken, else the movie itself. Without a record the
// attributes are empty, which gives the default size and leaves the duration as it was.
void TQMovieFramesLayer::updateFromMovieReference(TQMovieReference *record)
{
    const QVariantMap attributes = record ? record->movieAttributes() : QVariantMap();
    const QVariant size = attributes.value(clipwright::kNaturalSizeAttribute);
    myMovieSize = size.canConvert<Size>() ? size.value<Size>() : kTQMovieFramesDefaultMovieSize;
    const QVariant duration = attributes.value(clipwright::kDurationAttribute);
    if (duration.canConvert<MediaTime>() && attributes.value(clipwright::kHasDurationAttribute).toBool())
        setMovieDuration(duration.value<MediaTime>().seconds());
    TQMovieCacheDB &cache = movieCache();
    const QString name = record ? record->miniMovieFileName() : QString();
    if (const QString folder = cache.miniMoviesDirPath(); isPlainFileName(name) && !folder.isEmpty()) {
        const QString path = QDir(folder).filePath(name);
        // The hold is taken before the address is published, so fetches are not pointed at a
        // preview that could not be held.
        if (auto hold = TQMiniMovieHold::take(path)) {
            myMiniMovieHold = std::move(hold);
            setMiniMovieURL(QUrl::fromLocalFile(path));
            return;
        }
    }
    myMiniMovieHold.reset();
    setMiniMovieURL(movieURL());
    const QVariant hasVideo = attributes.value(clipwright::kHasVideoAttribute);
    // A movie whose attributes do not say whether it has video is treated as having some; a
    // preview is left out just for a definite no.
    if (!hasVideo.isValid() || hasVideo.toBool())
        cache.generateMiniMovieForURLString(movieURL().toString(QUrl::FullyEncoded));
    observeMiniMovies(true);
}

// Returns true when the held preview's file has gone and the strip has switched to the movie
// itself. fetchDidEnd() then forgets the failures so far, as they came from the missing file.
bool TQMovieFramesLayer::replaceMissingMiniMovie()
{
    if (!myMiniMovieHold || isRegularFileAtPath(myMiniMovieHold->path()))
        return false;
    myMiniMovieHold.reset();
    setMiniMovieURL(movieURL());
    // One rebuild per movie address: if the preview vanishes again, the strip stays with the movie
    // itself instead of making previews over and over.
    if (!std::exchange(myRebuiltMiniMovie, true))
        movieCache().generateMiniMovieForURLString(movieURL().toString(QUrl::FullyEncoded));
    observeMiniMovies(true);
    return true;
}

void TQMovieFramesLayer::miniMovieLoaded(const QString &urlString)
{
    // The notification comes for previews of other movies too.
    if (movieURL().isEmpty() || QUrl(urlString) != movieURL())
        return;
    TQMovieReference *record = movieCache().movieReferenceWithURL(movieURL());
    // Turned off first, because the update below turns observing on again if the new preview
    // cannot be held.
    observeMiniMovies(false);
    updateFromMovieReference(record);
    setNeedsTile();
}

void TQMovieFramesLayer::setNeedsTile()
{
    // Requests made while one is waiting are merged into it, so setting start, duration and zoom
    // in a row costs one tiling. The event tracking mode lets it run during a drag as well.
    if (myTilingTimer.isValid())
        return;
    myTilingTimer.schedule(0, false, [this] { tile(); }, RunLoopModes{RunLoopMode::Default, RunLoopMode::EventTracking});
}

void TQMovieFramesLayer::tileIfNeeded()
{
    // The slot count and size are worked out in tile(), so the getters run a waiting tiling at
    // once rather than return old numbers.
    if (myTilingTimer.isValid())
        tile();
}

Size TQMovieFramesLayer::frameSize()
{
    tileIfNeeded();
    return myFrameSize;
}

unsigned TQMovieFramesLayer::numberOfFrames()
{
    tileIfNeeded();
    return myNumberOfFrames;
}

double TQMovieFramesLayer::frameDuration()
{
    tileIfNeeded();
    // The share of the movie one slot's width stands for: 12 s in 4 slots give 3 s. The times
    // shown in the slots lie further apart, 12 / (4 - 1) = 4 s, since the last slot shows the end.
    return myNumberOfFrames ? movieDuration() / myNumberOfFrames : 0;
}

void TQMovieFramesLayer::updateEdgeFrame(long slot, double time, bool layOut)
{
    // Only the thumbnail that stands in that slot: the slots away from view have none.
    const auto found = std::find_if(myFrameLayers.begin(), myFrameLayers.end(), [&](const auto &f) { return f->slot() == slot; });
    if (found == myFrameLayers.end())
        return;
    const std::shared_ptr<TQMovieFrameLayer> frame = *found;
    if (std::abs(frame->time() - time) < kTQMovieFramesEdgeRefresh)
        return;
    frame->setTime(time);
    if (layOut)
        frame->setFrame(rectForSlot(slot));
    // Runs the fetch before returning instead of queueing it. If another is still under way none
    // starts, and its end brings a new one because the time has moved.
    frame->fetch(TQMovieFrameLayer::FetchOn::CallingThread);
}

void TQMovieFramesLayer::updateFirstFrame() { updateEdgeFrame(0, startTime(), false); }

void TQMovieFramesLayer::updateLastFrame()
{
    // The last slot shows the end of the span, as in tile(), where the last index gives S + D.
    if (myNumberOfFrames > 0)
        updateEdgeFrame(long(myNumberOfFrames) - 1, startTime() + movieDuration(), true);
}

Rect TQMovieFramesLayer::rectForFrameAtTime(double seconds) const
{
    const Rect b = bounds();
    const double n = myNumberOfFrames, D = movieDuration();
    // The slot whose share of the width contains the time: from a start of 0, with 12 s in 4
    // slots, 7 s gives trunc(7 * 4 / 12) = 2, leaving the bias aside.
    const double i = n > 0 && D > 0 ? std::trunc((seconds - startTime() - kTQMovieFramesSlotBias) * n / D) : 0;
    return Rect(i * myFrameSize.width + 0.5 * (b.width() - n * myFrameSize.width), 0.5 * (b.height() - myFrameSize.height),
                myFrameSize.width, myFrameSize.height);
}

Rect TQMovieFramesLayer::rectForSlot(long index) const
{
    const Rect b = bounds();
    const double n = myNumberOfFrames;
    // The row is centred. After a tiling it fills the width and the offset is 0; until the next
    // one, 4 slots of 90 in a width of 400 start at 20.
    return Rect(double(index) * myFrameSize.width + 0.5 * (b.width() - n * myFrameSize.width), 0.5 * (b.height() - myFrameSize.height),
                myFrameSize.width, myFrameSize.height);
}

Rect TQMovieFramesLayer::visibleBounds() const
{
    LayerHost *h = host();
    // Without a host nothing limits the view, so the whole strip counts as visible.
    if (!h)
        return bounds();
    return convertRectFromLayer(h->view().visibleRect(), nullptr);
}

// Matches the thumbnails to the slots near the visible area. It first fixes slot count and size,
// then the range to fill and the wider range to keep, then walks the kept slots reusing, making
// and refreshing thumbnails, and finally discards what no slot took.
void TQMovieFramesLayer::tile()
{
    // Cleared first, so that a request made during this tiling schedules another one.
    myTilingTimer.invalidate();
    const QUrl url = movieURL();
    if (url.isEmpty())
        return;
    // Comes before the error check, which looks at the preview's address that this may change.
    replaceMissingMiniMovie();
    TQStillcutterManager &manager = stillcutterManager();
    if (!manager.lastErrorForURL(url).isNull() || !manager.lastErrorForURL(miniMovieURL()).isNull())
        return;   // its frame tool failed: no more fetches in this process
    const Rect b = bounds();
    const double W = b.width(), H = b.height();
    if (W < 1 || H < 1)
        return;
    const double S = startTime(), D = movieDuration();
    // Without a positive duration and two positive sides there is no slot (and no division by
    // zero); a slot is at least a point wide, so n stays within the width.
    const bool usable = std::isfinite(D) && D > 0 && myMovieSize.width > 0 && myMovieSize.height > 0 && std::isfinite(W);
    const double slotWidth = usable ? H * myMovieSize.width / myMovieSize.height : 0;
    // Rounding up makes the slots slightly narrower than the movie's shape, and together they fill
    // the width exactly. A 16:9 movie in a strip 1000 by 90 has a natural slot of 160; 1000 / 160
    // = 6.25 gives 7 slots of about 142.9.
    const double n = usable ? std::min(std::ceil(W / slotWidth), std::ceil(W)) : 0;
    myNumberOfFrames = unsigned(n);
    if (n > 0)
        myFrameSize = Size(W / n, H);
    const double fw = myFrameSize.width;
    // The seconds one slot covers at this zoom, the measure below for how far off a thumbnail may
    // be.
    const double span = fw * secondsPerPoint();

    // Only slots near the visible area get thumbnails; those farther than the keep margin go.
    const Rect visible = visibleBounds();
    // Both ranges start out empty: with no slots, or far from view, the loop does nothing and the
    // existing thumbnails are discarded.
    long first = 0, last = -1, keepFirst = 0, keepLast = -1;
    const bool near = !visible.isEmpty() && visible.maxX() + kTQMovieFramesKeepMargin >= 0 && visible.minX() - kTQMovieFramesKeepMargin <= W;
    if (n > 0 && near) {
        // The slot at a position, held within the row: with slots 142.9 wide, x = 500 gives 3. A
        // position left of the strip gives 0, so a range wholly outside has to be caught
        // separately below.
        auto index = [&](double x) { return long(std::clamp(std::floor(x / fw), 0.0, n - 1)); };
        first = index(visible.minX() - kTQMovieFramesSlotMargin);
        last = index(visible.maxX() + kTQMovieFramesSlotMargin);
        keepFirst = index(visible.minX() - kTQMovieFramesKeepMargin);
        keepLast = index(visible.maxX() + kTQMovieFramesKeepMargin);
        if (visible.maxX() + kTQMovieFramesSlotMargin < 0 || visible.minX() - kTQMovieFramesSlotMargin > W)
            last = first - 1;   // near enough to keep thumbnails, too far to make new ones
        myCoveredMinX = std::max(0.0, visible.minX() - kTQMovieFramesSlotMargin);
        myCoveredMaxX = std::min(W, visible.maxX() + kTQMovieFramesSlotMargin);
    } else {
        myCoveredMinX = myCoveredMaxX = 0;
    }

    OperationQueue &queue = movieFramesOperationsQueue();
    // Thumbnails get their frames after their fetches are queued, and a fetch reads its size when
    // it runs; holding the queue lets it see the new size. There must be no early return before
    // the queue is resumed at the end.
    queue.setSuspended(true);
    std::vector<std::shared_ptr<TQMovieFrameLayer>> candidates = myFrameLayers;
    std::vector<std::shared_ptr<TQMovieFrameLayer>> kept;
    bool changed = false;
    Transaction::begin();
    for (long i = keepFirst; i <= keepLast; ++i) {
        // The first slot shows the start and the last one the end: S = 10, D = 12 and 4 slots give
        // 10, 14, 18 and 22 s. A single slot shows the start.
        const double t = n > 1 ? S + i * D / (n - 1) : S;
        const bool edge = i == 0 || i == long(n) - 1;
        std::shared_ptr<TQMovieFrameLayer> frame;
        bool refresh = false;
        if (!candidates.empty()) {
            // A binary search that relies on the order by time. With candidates at 10, 14, 18 and
            // 22 s and t = 14, lo moves to 1, hi to 2, and the one at 14 s is tested.
            size_t lo = 0, hi = candidates.size() - 1;
            while (hi - lo > 1) {
                const size_t mid = (lo + hi) / 2;
                if (candidates[mid]->time() <= t)
                    lo = mid;
                else
                    hi = mid;
            }
            const double time = candidates[lo]->time();
            // A candidate is reused if it is no later than t, give or take the bias, and less than
            // one slot's span away.
            if (t + kTQMovieFramesSlotBias > time && std::abs(time - t) < span) {
                frame = candidates[lo];
                // Taken out of the list, so one thumbnail cannot stand in two slots.
                candidates.erase(candidates.begin() + long(lo));
                // Inner slots may be off by half a span before they are fetched again: with a span
                // of 3 s, that is up to 1.5 s. The first and last slots have their own limit.
                refresh = std::abs(time - t) > (edge ? kTQMovieFramesEdgeRefresh : span / 2);
            }
        }
        if (!frame) {
            if (i < first || i > last)
                continue;   // beyond the slot margin: only existing thumbnails are kept
            frame = std::make_shared<TQMovieFrameLayer>(this);
            frame->setDelegate(delegate());
            addSublayer(frame);
            refresh = true;
        }
        kept.push_back(frame);
        // A reused thumbnail stands in its slot, whatever the time it shows: placed by its
        // time, one a little early would land in the slot before and leave its own blank.
        frame->setSlot(i);
        // Also true of a thumbnail whose first picture is still being fetched; fetch() then leaves
        // the running request alone.
        if (!frame->hasImageFitting(myFrameSize))
            refresh = true;
        if (refresh) {
            // The time is set before the fetch, which reads it from the shared state.
            frame->setTime(t);
            changed = true;
            frame->fetch();
        }
        frame->setFrame(rectForSlot(i));
    }
    // What is left matched no slot in the kept range.
    for (const auto &frame : candidates) {
        frame->discard();
        frame->removeFromSuperlayer();
        changed = true;
    }
    if (changed) {
        // Puts the thumbnails in order of time for the binary search of the next tiling.
        std::sort(kept.begin(), kept.end(), TQMovieFrameLayer::compareTime);
        setNeedsDisplay();
    }
    myFrameLayers = std::move(kept);
    Transaction::commit();
    queue.setSuspended(false);
}

void TQMovieFramesLayer::tileIfUncovered(const Rect &needed)
{
    const Rect area = needed.intersection(bounds());
    // A waiting tiling will cover the area anyway, and without slots there is nothing to cover.
    if (myNumberOfFrames == 0 || area.isEmpty() || isTilePending())
        return;
    // Half a point of slack absorbs rounding: with 0 to 900 covered, an area ending at 900.4 asks
    // for nothing, one ending at 901 does.
    if (area.minX() < myCoveredMinX - 0.5 || area.maxX() > myCoveredMaxX + 0.5)
        setNeedsTile();
}

void TQMovieFramesLayer::drawContent(LayerPainter &painter, RenderContext &context, const Rect &visibleLocal, double opacity)
{
    TQMovieVisualizer::drawContent(painter, context, visibleLocal, opacity);
    // The thumbnails being drawn are fetched first.
    for (const auto &frame : myFrameLayers)
        if (const auto operation = frame->operation(); operation && !operation->isExecuting())
            operation->setQueuePriority(frame->frame().intersects(visibleLocal) ? OperationQueuePriority::High : OperationQueuePriority::Normal);
    // Asks for a tiling on a later turn at most, so layers are not added or removed in the middle
    // of drawing.
    tileIfUncovered(context.prefetch);
}

void TQMovieFramesLayer::prefetchContent(RenderContext &context, const Rect &prefetchLocal)
{
    TQMovieVisualizer::prefetchContent(context, prefetchLocal);
    tileIfUncovered(prefetchLocal);
}

// Thumbnails count as caches here, since dropCaches() can lead to their being discarded.
bool TQMovieFramesLayer::hasCaches() const { return !myFrameLayers.empty() || TQMovieVisualizer::hasCaches(); }

void TQMovieFramesLayer::dropCaches()
{
    TQMovieVisualizer::dropCaches();
    // Far from view: the next turn's tiling drops the thumbnails (never while compositing).
    if (!myFrameLayers.empty())
        setNeedsTile();
}

} // namespace tq
