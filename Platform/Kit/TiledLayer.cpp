#include "Platform/Kit/TiledLayer.h"

#include "Platform/Kit/LayerHostingView.h"
#include "Platform/Kit/LayerImages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <cmath>
#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace tq {

TileDrawing::~TileDrawing() = default;

namespace {

// The tile threads: a pool of their own, so that tiles never wait behind the image engine.
QThreadPool &tilePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
        p->setObjectName(QStringLiteral("tiles"));
        return p;
    }();
    return *pool;
}

thread_local bool onTileThread = false;
std::atomic<int> pendingJobs{0};

// Tile jobs wait in one queue that at most the pool's thread count of runners drain: a frame
// that asks for hundreds of tiles wakes a few threads, not one per tile. The main thread wakes
// one; each runner wakes the next while jobs wait, so waking costs the main thread one call.
struct TileQueue {
    std::mutex lock;
    std::deque<std::unique_ptr<QRunnable>> jobs;
    int runners = 0;
};

TileQueue &tileQueue()
{
    static TileQueue queue;
    return queue;
}

void runQueuedTiles()
{
    TileQueue &q = tileQueue();
    for (;;) {
        std::unique_ptr<QRunnable> job;
        bool wakeAnother = false;
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.jobs.empty()) {
                --q.runners;
                return;
            }
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
            wakeAnother = !q.jobs.empty() && q.runners < tilePool().maxThreadCount();
            if (wakeAnother)
                ++q.runners;
        }
        if (wakeAnother)
            tilePool().start(runQueuedTiles);
        job->run();
    }
}

// Jobs a frame asks for gather on the main thread and go to the queue together.
std::vector<std::unique_ptr<QRunnable>> &gatheredTiles()
{
    static std::vector<std::unique_ptr<QRunnable>> jobs;
    return jobs;
}

void enqueueTile(std::unique_ptr<QRunnable> job)
{
    auto &gathered = gatheredTiles();
    gathered.push_back(std::move(job));
    if (gathered.size() >= kTileJobsPerHandOver)
        TiledLayer::startGatheredTiles();
}

// Lives on the main thread; finished tiles are handed to it.
QObject &deliveryTarget()
{
    static QObject *target = [] {
        auto *o = new QObject;
        if (QCoreApplication *app = QCoreApplication::instance())
            o->moveToThread(app->thread());
        return o;
    }();
    return *target;
}

quint64 tileKey(int ix, int iy) { return (quint64(quint32(ix)) << 32) | quint32(iy); }

} // namespace

struct TiledLayer::Store {
    struct Tile {
        QImage image;
        double arrivedAt = -1;
        bool stale = true;
        bool pending = false;
        std::uint64_t wanted = 1; // the drawing the tile must show
    };
    TiledLayer *layer = nullptr;
    QHash<quint64, Tile> tiles;
    bool drawsNothing = false;
    bool drawsNothingKnown = false;
    // The area whose tiles were all fresh or under way after the last request: asking for it
    // again finds nothing to do. Null once a tile in it may need drawing again.
    Rect served = Rect::null();
};

namespace {

class TileJob : public QRunnable {
public:
    // `pixels` are allocated on the main thread, which frees them: memory given back by dropped
    // tiles returns to its heap and is used again, where tile threads' heaps would keep it. They
    // are cleared here, off the main thread.
    TileJob(std::weak_ptr<TiledLayer::Store> store, std::shared_ptr<const TileDrawing> drawing, quint64 key,
            std::uint64_t generation, Rect rect, double dpr, QImage pixels)
        : myStore(std::move(store)), myDrawing(std::move(drawing)), myKey(key), myGeneration(generation), myRect(rect), myDpr(dpr),
          myPixels(std::move(pixels))
    {
    }

    void run() override
    {
        onTileThread = true;
        QImage image = std::move(myPixels);
        if (!myStore.expired() && !image.isNull()) {
            // Drawn through a second image over the same pixels: the painter's engine stays with
            // it and goes here, where the tile itself would keep it until the main thread frees it.
            QImage canvas(image.bits(), image.width(), image.height(), image.bytesPerLine(), image.format());
            canvas.setDotsPerMeterX(image.dotsPerMeterX());
            canvas.setDotsPerMeterY(image.dotsPerMeterY());
            canvas.fill(Qt::transparent);
            QPainter p(&canvas);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            mapPainterToLayerImage(p, myRect, myDpr);
            p.setClipRect(myRect.toQRectF());
            myDrawing->draw(p);
        }
        myDrawing.reset(); // the snapshot goes with the job, on this thread
        QMetaObject::invokeMethod(
            &deliveryTarget(),
            [store = myStore, key = myKey, generation = myGeneration, image = std::move(image)]() mutable {
                deliverTile(store, key, generation, std::move(image));
                --pendingJobs;
            },
            Qt::QueuedConnection);
    }

    static void deliverTile(const std::weak_ptr<TiledLayer::Store> &weak, quint64 key, std::uint64_t generation, QImage image);

private:
    std::weak_ptr<TiledLayer::Store> myStore;
    std::shared_ptr<const TileDrawing> myDrawing;
    quint64 myKey;
    std::uint64_t myGeneration;
    Rect myRect;
    double myDpr;
    QImage myPixels;
};

} // namespace

void TileJob::deliverTile(const std::weak_ptr<TiledLayer::Store> &weak, quint64 key, std::uint64_t generation, QImage image)
{
    const auto store = weak.lock();
    if (!store || !store->layer)
        return; // the layer went
    const auto it = store->tiles.find(key);
    if (it == store->tiles.end())
        return; // dropped meanwhile
    it->pending = false;
    if (it->wanted == generation) {
        if (it->image.isNull())
            it->arrivedAt = layerClockNow();
        it->image = std::move(image);
        it->stale = false;
    } else {
        store->served = Rect::null();
    }
    // Either the new pixels show, or the tile changed again and is asked for anew.
    const Rect b = store->layer->bounds();
    const int ix = int(qint32(quint32(key >> 32))), iy = int(qint32(quint32(key)));
    store->layer->markTileDelivered(Rect(b.minX() + ix * kTileSide, b.minY() + iy * kTileSide, kTileSide, kTileSide).intersection(b));
}

void TiledLayer::markTileDelivered(const Rect &tile)
{
    if (tile.isEmpty())
        return;
    if (LayerHost *h = host())
        h->layerNeedsCompositeInRect(*this, tile);
}

TiledLayer::TiledLayer() : myStore(std::make_shared<Store>())
{
    myStore->layer = this;
    deliveryTarget();
}

TiledLayer::~TiledLayer() { myStore->layer = nullptr; }

std::shared_ptr<const TileDrawing> TiledLayer::makeTileDrawing() const { return nullptr; }

void TiledLayer::setNeedsDisplay()
{
    myStore->drawsNothingKnown = false;
    myStore->served = Rect::null();
    if (!myStore->tiles.isEmpty()) // an empty hash would allocate to iterate
        for (auto &tile : myStore->tiles) {
            tile.stale = true;
            ++tile.wanted;
        }
    Layer::setNeedsDisplay();
}

void TiledLayer::setNeedsDisplayInRect(const Rect &rect)
{
    myStore->drawsNothingKnown = false;
    myStore->served = Rect::null();
    const Rect b = bounds();
    if (myStore->tiles.isEmpty()) { // an empty hash would allocate to iterate
        Layer::setNeedsDisplay();
        return;
    }
    for (auto it = myStore->tiles.begin(); it != myStore->tiles.end(); ++it) {
        const int ix = int(qint32(quint32(it.key() >> 32))), iy = int(qint32(quint32(it.key())));
        const Rect tile(b.minX() + ix * kTileSide, b.minY() + iy * kTileSide, kTileSide, kTileSide);
        if (tile.intersects(rect)) {
            it->stale = true;
            ++it->wanted;
        }
    }
    Layer::setNeedsDisplay();
}

void TiledLayer::boundsDidChange(const Rect &oldBounds)
{
    myStore->served = Rect::null();
    const Rect b = bounds();
    // A layer redrawn on bounds changes that only grew keeps every tile within it (marked below).
    const bool onlyGrew = needsDisplayOnBoundsChange() && b.containsRect(oldBounds);
    if (oldBounds.size != b.size && !onlyGrew && !myStore->tiles.isEmpty()) { // an empty hash would allocate to iterate
        // Tiles cut by the old edge, and those now outside, are wrong; the rest keep their pixels
        // (unless every tile redraws for the new bounds: then the layer marks them below).
        for (auto it = myStore->tiles.begin(); it != myStore->tiles.end();) {
            const int ix = int(qint32(quint32(it.key() >> 32))), iy = int(qint32(quint32(it.key())));
            const Rect tile(b.minX() + ix * kTileSide, b.minY() + iy * kTileSide, kTileSide, kTileSide);
            if (!tile.intersects(b)) {
                it = myStore->tiles.erase(it);
                continue;
            }
            if (!needsDisplayOnBoundsChange() && (!Rect(oldBounds.origin, oldBounds.size).containsRect(tile) || !b.containsRect(tile))) {
                it->stale = true;
                ++it->wanted;
            }
            ++it;
        }
    }
    Layer::boundsDidChange(oldBounds);
}

int TiledLayer::tileCount() const
{
    int n = 0;
    for (const auto &tile : myStore->tiles)
        n += tile.image.isNull() ? 0 : 1;
    return n;
}

bool TiledLayer::hasCaches() const { return !myStore->tiles.isEmpty() || Layer::hasCaches(); }

void TiledLayer::dropCaches()
{
    myStore->tiles.clear(); // jobs under way find no tile and are dropped
    myStore->served = Rect::null();
    Layer::dropCaches();
}

void TiledLayer::requestTiles(const Rect &region, double dpr)
{
    const Rect b = bounds();
    const Rect area = region.intersection(b);
    if (area.isEmpty())
        return;
    if (myStore->drawsNothingKnown && myStore->drawsNothing)
        return;
    if (myStore->served.containsRect(area))
        return;
    const int x0 = int(std::floor((area.minX() - b.minX()) / kTileSide)), x1 = int(std::ceil((area.maxX() - b.minX()) / kTileSide));
    const int y0 = int(std::floor((area.minY() - b.minY()) / kTileSide)), y1 = int(std::ceil((area.maxY() - b.minY()) / kTileSide));
    std::shared_ptr<const TileDrawing> drawing;
    for (int iy = y0; iy < y1; ++iy) {
        for (int ix = x0; ix < x1; ++ix) {
            Store::Tile &tile = myStore->tiles[tileKey(ix, iy)];
            if (!tile.stale || tile.pending)
                continue;
            if (!myStore->drawsNothingKnown) {
                drawing = makeTileDrawing();
                myStore->drawsNothingKnown = true;
                myStore->drawsNothing = !drawing;
            } else if (!drawing && !myStore->drawsNothing) {
                drawing = makeTileDrawing();
            }
            if (!drawing) {
                myStore->tiles.clear();
                return;
            }
            const Rect rect = Rect(b.minX() + ix * kTileSide, b.minY() + iy * kTileSide, kTileSide, kTileSide).intersection(b);
            tile.pending = true;
            ++pendingJobs;
            enqueueTile(std::make_unique<TileJob>(myStore, drawing, tileKey(ix, iy), tile.wanted, rect, dpr, newUnclearedLayerImage(rect.size, dpr)));
        }
    }
    myStore->served = area;
}

void TiledLayer::prefetchContent(RenderContext &context, const Rect &prefetchLocal)
{
    requestTiles(prefetchLocal, context.devicePixelRatio);
}

void TiledLayer::drawContent(LayerPainter &painter, RenderContext &context, const Rect &visibleLocal, double opacity)
{
    requestTiles(context.prefetch, context.devicePixelRatio);
    const Rect b = bounds();
    const double fade = fadeDuration();
    for (auto it = myStore->tiles.begin(); it != myStore->tiles.end();) {
        const int ix = int(qint32(quint32(it.key() >> 32))), iy = int(qint32(quint32(it.key())));
        const Rect rect = Rect(b.minX() + ix * kTileSide, b.minY() + iy * kTileSide, kTileSide, kTileSide).intersection(b);
        if (!rect.intersects(context.keep) && !it->pending) {
            myStore->served = Rect::null();
            it = myStore->tiles.erase(it); // far from view
            continue;
        }
        if (!it->image.isNull() && rect.intersects(visibleLocal)) {
            double alpha = 1;
            if (fade > 0) {
                alpha = std::clamp((context.now - it->arrivedAt) / fade, 0.0, 1.0);
                if (alpha < 1) {
                    context.needsAnotherFrame = true;
                    context.addAnimating(rect);
                }
            }
            drawImageInRect(painter, rect, it->image, opacity * alpha);
        }
        ++it;
    }
}

bool TiledLayer::waitUntilAllTilesDrawn(double timeoutSeconds)
{
    startGatheredTiles();
    QElapsedTimer timer;
    timer.start();
    while (pendingJobs.load() > 0) {
        if (timer.elapsed() > timeoutSeconds * 1000)
            return false;
        tilePool().waitForDone(10);
        QCoreApplication::sendPostedEvents(&deliveryTarget());
    }
    return true;
}

int TiledLayer::pendingTileJobs() { return pendingJobs.load(); }

void TiledLayer::startGatheredTiles()
{
    auto &gathered = gatheredTiles();
    if (gathered.empty())
        return;
    TileQueue &q = tileQueue();
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        for (auto &job : gathered)
            q.jobs.push_back(std::move(job));
        start = q.runners == 0;
        if (start)
            ++q.runners;
    }
    gathered.clear();
    if (start)
        tilePool().start(runQueuedTiles);
}

bool TiledLayer::isTileThread() { return onTileThread; }

namespace {

class OffMainThreadJob : public QRunnable {
public:
    explicit OffMainThreadJob(std::function<std::function<void()>()> work) : myWork(std::move(work)) {}
    void run() override
    {
        onTileThread = true;
        std::function<void()> deliver = myWork();
        myWork = nullptr; // what the work held goes on this thread
        QMetaObject::invokeMethod(
            &deliveryTarget(),
            [deliver = std::move(deliver)] {
                if (deliver)
                    deliver();
                --pendingJobs;
            },
            Qt::QueuedConnection);
    }

private:
    std::function<std::function<void()>()> myWork;
};

} // namespace

void TiledLayer::drawOffMainThread(std::function<std::function<void()>()> work)
{
    ++pendingJobs;
    enqueueTile(std::make_unique<OffMainThreadJob>(std::move(work)));
}

} // namespace tq
