#pragma once
// A layer that draws in tiles of kTileSide × kTileSide points on a pool of threads of its
// own, only where it lies within the visible area and a margin; tiles far from view are
// dropped, so memory follows the window rather than the layer's size.
//
// A tile job draws from a snapshot that the layer makes on the main thread when the job is
// queued (makeTileDrawing): the bounds and whatever state its drawing reads, nothing that the
// main thread may change meanwhile. A job whose layer went, or that changed again before the
// job ended, is dropped. New tiles fade in over fadeDuration(); a tile being redrawn keeps its
// old pixels until the new ones are ready.
#include "Platform/Kit/Layer.h"

#include <QHash>
#include <atomic>
#include <functional>
#include <memory>

namespace tq {

inline constexpr double kTileSide = 256;
// Tile jobs gathered on the main thread go to the tile threads at the end of each frame, or as
// soon as this many are waiting.
inline constexpr size_t kTileJobsPerHandOver = 64;
// How long a new tile takes to fade in.
inline constexpr double kTiledLayerFadeDuration = 1.0;

// What one tile job draws: the painter is in the layer's (y-up) coordinates, clipped to the tile.
class TileDrawing {
public:
    virtual ~TileDrawing();
    virtual void draw(QPainter &painter) const = 0;
};

class TiledLayer : public Layer {
    Q_OBJECT
public:
    TiledLayer();
    ~TiledLayer() override;
    static std::shared_ptr<TiledLayer> layer() { return std::make_shared<TiledLayer>(); }

    virtual double fadeDuration() const { return kTiledLayerFadeDuration; }
    void setNeedsDisplay() override;
    void setNeedsDisplayInRect(const Rect &rect) override;
    // Tiles with pixels, and whether any is still being drawn.
    int tileCount() const;
    bool hasCaches() const override;
    void dropCaches() override;

    // Until every queued tile is drawn and delivered (tests); false after the time-out.
    static bool waitUntilAllTilesDrawn(double timeoutSeconds = 30);
    static int pendingTileJobs();
    // Hands the tile jobs gathered so far to the tile threads (the host does at each frame's end).
    static void startGatheredTiles();
    // Whether the calling thread is one of the tile threads.
    static bool isTileThread();
    // Other drawing done on the tile threads (a text layer's): `work` runs there and answers
    // what to do with its result on the main thread; waitUntilAllTilesDrawn() waits for it too.
    static void drawOffMainThread(std::function<std::function<void()>()> work);

    // The tiles and their state; main thread only (tile jobs hold it weakly).
    struct Store;
    // A tile arrived: composite again.
    // Only the tile's part of the layer paints again.
    void markTileDelivered(const Rect &tile);

protected:
    // Main thread: the snapshot that the jobs queued now draw from; null draws nothing, so the
    // layer shows only its background, contents and border. Default: null.
    virtual std::shared_ptr<const TileDrawing> makeTileDrawing() const;
    void drawContent(LayerPainter &painter, RenderContext &context, const Rect &visibleLocal, double opacity) override;
    void prefetchContent(RenderContext &context, const Rect &prefetchLocal) override;
    void boundsDidChange(const Rect &oldBounds) override;
    bool drawsOnlyContents() const override { return false; }

private:
    void requestTiles(const Rect &region, double devicePixelRatio);
    std::shared_ptr<Store> myStore;
};

} // namespace tq
