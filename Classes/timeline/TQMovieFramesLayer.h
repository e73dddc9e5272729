#pragma once
// The film strip of a movie clip: its width divided into equal slots of the movie's aspect at
// the strip's height, one thumbnail layer per slot, each fetched from the frame tool on the
// process-wide film-strip queue (two fetches at a time, those being drawn first). Frames come
// from the movie cache's small preview movie when its file exists, else from the movie itself
// while a preview is requested; the cache's notice for this movie switches the source.
//
// Tiling runs on the main thread, once per run-loop turn however many changes asked for it, and
// reuses thumbnails whose time moved by little. Only the slots within the visible area and a
// margin get thumbnail layers and fetches (a one-hour clip zoomed in is hundreds of thousands
// of points wide); those scrolled far away are cancelled and dropped. No slots without a
// positive duration and a movie size with two positive sides.
//
// A fetch reads its thumbnail's time and size under that thumbnail's lock when it runs, and
// drops its result when the thumbnail or the strip went meanwhile.
#include "Classes/timeline/TQMovieVisualizer.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/OperationQueue.h"
#include "Platform/Base/Timer.h"

#include <QColor>
#include <QImage>
#include <memory>
#include <mutex>
#include <vector>

namespace tq {

class TQMovieCacheDB;
class TQMiniMovieHold;
class TQMovieFrameLayer;
class TQMovieFramesLayer;
class TQMovieReference;
class TQStillcutterManager;

inline const QString kTQMovieFramesVisualizerKind = QStringLiteral("movieFrames");
// The slot size before the first tiling, and the movie size when the cache does not know it.
inline constexpr Size kTQMovieFramesInitialFrameSize{160, 90};
inline constexpr Size kTQMovieFramesDefaultMovieSize{600, 400};
// How many fetches run at once for the whole process.
inline constexpr int kTQMovieFramesConcurrentFetches = 2;
// Smaller changes of start time, duration, scale or a thumbnail's time are no change.
inline constexpr double kTQMovieFramesTimeTolerance = 0.0001;
// A time's slot is found this much earlier, so a slot's own time falls inside it; a candidate
// thumbnail is reused only when it lies no later than this after the slot's time.
inline constexpr double kTQMovieFramesSlotBias = 0.001;
// The first and last thumbnails are fetched again when they move by more than this.
inline constexpr double kTQMovieFramesEdgeRefresh = 0.01;
// An image is fetched again when the slot's width or height leaves [x / factor, x × factor] of
// the size it was fetched for.
inline constexpr double kTQMovieFramesHeightFactor = 2;
// A fetch that brings no picture is made this many times in all before the slot shows red.
inline constexpr int kTQMovieFramesFetchAttempts = 3;
// Thumbnail looks.
inline constexpr double kTQMovieFrameBorderWidth = 1;
inline constexpr double kTQMovieFrameCornerRadius = 3;
inline const QColor kTQMovieFrameBorderColor = QColor::fromRgbF(0, 0, 0, 0.1f);
inline const QColor kTQMovieFramePlaceholderColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.5f);
inline const QColor kTQMovieFrameFailedColor = QColor::fromRgbF(1, 0, 0, 0.5f);
// Slots within this distance of the visible area get thumbnails; thumbnails beyond the larger
// distance are dropped. Between the two, thumbnails that exist are kept.
inline constexpr double kTQMovieFramesSlotMargin = 512;
inline constexpr double kTQMovieFramesKeepMargin = 1024;

// What a thumbnail and its fetch share, under its lock: the time and size the fetch reads, the
// image it brings, the strip's source (null once the thumbnail left its strip) and the fetch
// that is linked to the thumbnail.
struct TQMovieFramesSource {
    std::mutex lock;
    QUrl miniMovieURL;
};
struct TQMovieFrameState {
    std::mutex lock;
    double time = 0;
    Size size;
    QImage image;
    Size imageSize;   // the size `image` was fetched for
    std::shared_ptr<TQMovieFramesSource> strip;
    std::shared_ptr<Operation> operation;
};

// How a fetch ended: with a picture, without one (the tool failed or had none), or before it
// asked (no source to ask).
enum class TQMovieFrameFetch { Fetched, Failed, Dropped };

// One fetch of one thumbnail, on the film-strip queue.
class TQMovieFrameOperation : public Operation {
public:
    TQMovieFrameOperation(std::shared_ptr<TQMovieFrameState> layer, std::weak_ptr<TQMovieFrameLayer> owner);
    Error error() const;
    // The thumbnail it fills; null once the thumbnail let go of it.
    std::shared_ptr<TQMovieFrameState> layer() const;
    void setLayer(std::shared_ptr<TQMovieFrameState> layer);

protected:
    void main() override;

private:
    mutable std::mutex myLock;
    std::shared_ptr<TQMovieFrameState> myLayer;
    std::weak_ptr<TQMovieFrameLayer> myOwner;
    Error myError;
};

class TQMovieFrameLayer : public Layer {
    Q_OBJECT
public:
    explicit TQMovieFrameLayer(TQMovieFramesLayer *strip);
    ~TQMovieFrameLayer() override;

    double time() const;
    // Changes of kTQMovieFramesTimeTolerance or less are ignored.
    void setTime(double seconds);
    QImage image() const;
    void setImage(const QImage &image);
    // Whether it has a picture fetched for about that slot size.
    bool hasImageFitting(Size slot) const;
    std::shared_ptr<TQMovieFrameOperation> operation() const;
    TQMovieFramesLayer *movieFramesLayer() const { return myMovieFramesLayer; }
    const std::shared_ptr<TQMovieFrameState> &state() const { return myState; }
    // Whether its fetches failed (the slot shows translucent red).
    bool hasFailed() const { return myHasFailed; }
    // The slot it stands in (main thread).
    long slot() const { return mySlot; }
    void setSlot(long index) { mySlot = index; }

    static bool compareTime(const std::shared_ptr<TQMovieFrameLayer> &a, const std::shared_ptr<TQMovieFrameLayer> &b);

    // Main thread: links a new fetch unless one is linked; answers whether it made one. The
    // fetch runs on the film-strip queue, or at once on the calling thread.
    enum class FetchOn { Queue, CallingThread };
    bool fetch(FetchOn where = FetchOn::Queue);
    // Main thread: unlinks and cancels the fetch and leaves the strip.
    void discard();

protected:
    void boundsDidChange(const Rect &oldBounds) override;

private:
    friend class TQMovieFrameOperation;
    // Main thread: a fetch of `fetchedTime` ended.
    void fetchDidEnd(const QImage &image, TQMovieFrameFetch outcome, double fetchedTime, Size fetchedSize);
    TQMovieFramesLayer *myMovieFramesLayer;
    std::shared_ptr<TQMovieFrameState> myState = std::make_shared<TQMovieFrameState>();
    bool myHasFailed = false;
    int myFailedFetches = 0;   // in a row, for the same time
    long mySlot = 0;
};

class TQMovieFramesLayer : public TQMovieVisualizer {
    Q_OBJECT
public:
    TQMovieFramesLayer();
    ~TQMovieFramesLayer() override;
    static std::shared_ptr<TQMovieFramesLayer> layer() { return std::make_shared<TQMovieFramesLayer>(); }
    QString visualizerKind() const override { return kTQMovieFramesVisualizerKind; }

    // The cache and the frame tools the strips use (null: the shared ones); tests set their own.
    static void setMovieCache(TQMovieCacheDB *cache);
    static void setStillcutterManager(TQStillcutterManager *manager);
    static TQMovieCacheDB &movieCache();
    static TQStillcutterManager &stillcutterManager();
    // The process-wide queue of fetches.
    static OperationQueue &movieFramesOperationsQueue();

    void setMovieURL(const QUrl &url) override;
    // The strip never opens a movie itself.
    void setMovie(std::shared_ptr<const Movie> movie) override;
    void setStartTime(double seconds) override;
    void setMovieDuration(double seconds) override;
    void setSecondsPerPoint(double seconds) override;
    void setBounds(const Rect &bounds) override;
    void removeFromSuperlayer() override;
    void layoutSublayers() override;

    // The cache's record of the movie: its size and duration, and the preview movie when its
    // file exists (else the movie itself, a preview requested and its notice awaited).
    void updateFromMovieReference(TQMovieReference *record);
    // The cache's notice for the movie with this URL string.
    void miniMovieLoaded(const QString &urlString);
    // When the preview movie's file is gone (a clean of the cache deleted it): frames come from
    // the movie itself again, and a new preview is asked for, once for the strip's movie.
    // Answers whether it was gone.
    bool replaceMissingMiniMovie();

    void setNeedsTile();
    void tileIfNeeded();
    bool isTilePending() const { return myTilingTimer.isValid(); }
    void tile();
    Rect rectForFrameAtTime(double seconds) const;
    // Where the slot of that index stands (the slots form a row centred in the strip).
    Rect rectForSlot(long index) const;

    Size frameSize();
    unsigned numberOfFrames();
    double frameDuration();
    // Bring the thumbnail of the first (last) slot to the start time (start time + duration)
    // when it is off by kTQMovieFramesEdgeRefresh or more, the last one laid out again, and
    // fetch its picture on the calling thread unless a fetch is linked. Nothing without one.
    void updateFirstFrame();
    void updateLastFrame();
    Size movieSize() const { return myMovieSize; }
    QUrl miniMovieURL() const;
    const std::vector<std::shared_ptr<TQMovieFrameLayer>> &frameLayers() const { return myFrameLayers; }

protected:
    friend class TQMovieFrameLayer;
    void drawContent(LayerPainter &painter, RenderContext &context, const Rect &visibleLocal, double opacity) override;
    void prefetchContent(RenderContext &context, const Rect &prefetchLocal) override;
    bool hasCaches() const override;
    void dropCaches() override;

private:
    void setMiniMovieURL(const QUrl &url);
    void observeMiniMovies(bool on);
    void discardAllFrames();
    void updateEdgeFrame(long slot, double time, bool layOut);
    // The strip's part of the view's visible area (all of it without a view).
    Rect visibleBounds() const;
    // Retiles when the area about to show is not within the slots tiled last.
    void tileIfUncovered(const Rect &needed);

    unsigned myNumberOfFrames = 0;
    Size myFrameSize = kTQMovieFramesInitialFrameSize;
    Size myMovieSize = kTQMovieFramesDefaultMovieSize;
    Timer myTilingTimer;
    std::vector<std::shared_ptr<TQMovieFrameLayer>> myFrameLayers;
    std::shared_ptr<TQMovieFramesSource> mySource = std::make_shared<TQMovieFramesSource>();
    // Keeps the cache from deleting the mini movie the strip shows.
    std::shared_ptr<TQMiniMovieHold> myMiniMovieHold;
    bool myObservesMiniMovies = false;
    bool myRebuiltMiniMovie = false;   // a gone preview of this movie was asked for again
    // The x range whose slots the last tiling gave thumbnails (empty: none).
    double myCoveredMinX = 0, myCoveredMaxX = 0;
};

} // namespace tq
