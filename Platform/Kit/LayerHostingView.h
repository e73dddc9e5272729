#pragma once
// A kit view that shows a layer tree: the root layer fills the view's bounds and is
// composited with QPainter on the CPU whenever the view paints. LayerHost is the part that
// any kit view can carry (the program's own views do); LayerHostingView is a plain view with one.
//
// Compositing covers the dirty part of the view (a large part is recorded into a display list
// and replayed in bands on threads of its own: DisplayList.h); layers outside the visible area are skipped,
// tiled layers draw only the tiles within the visible area and a margin, and the caches of
// layers far beyond it (tiles, text, shadows) are dropped, so memory follows the window.
// While animations run or tiles fade in, the host paints again at the next frame.
#include "Platform/Kit/Layer.h"
#include "Platform/Kit/View.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace tq {

// How far beyond the visible area tiles are drawn ahead, and beyond which caches are dropped.
inline constexpr double kLayerPrefetchMargin = 256;
inline constexpr double kLayerCacheKeepMargin = 512;
// How many layers drop their caches before the freed memory is handed back to the system, which
// waits for a pause in painting this long, or at most the longest wait while painting goes on.
inline constexpr int kLayerDropsBeforeMemoryRelease = 256;
inline constexpr int kLayerMemoryReleasePauseMs = 250;
inline constexpr int kLayerMemoryReleaseLongestWaitMs = 2000;
// The pause between frames while something animates.
inline constexpr int kLayerFrameIntervalMs = 16;
// How many separate rectangles a host keeps to paint again before it paints their union.
inline constexpr int kLayerDirtyRectsMax = 16;
// Two of them become one when their union is at most this much larger than both together.
inline constexpr double kLayerDirtyRectsMergeFactor = 1.5;

// The parts of a view to paint again, kept apart while they are few: one rectangle around
// tiles arriving at both edges of a scrolled view would cover all of it.
class DirtyRects {
public:
    void add(const Rect &rect);
    bool isEmpty() const { return myRects.empty(); }
    const std::vector<Rect> &rects() const { return myRects; }
    void clear() { myRects.clear(); }

private:
    std::vector<Rect> myRects;
};

class LayerHost : public QObject {
    Q_OBJECT
public:
    explicit LayerHost(View &view);
    ~LayerHost() override;

    View &view() const { return myView; }
    const LayerPtr &rootLayer() const { return myRoot; }
    // The root's frame follows the view's bounds from now on.
    void setRootLayer(LayerPtr root);
    // Call when the view's bounds changed (the root follows without animation).
    void viewGeometryDidChange();

    // Lays out and composites the tree into a painter already mapped into the view's bounds.
    void paint(QPainter &painter, const Rect &dirty);
    // How many bands the last paint replayed in on the compositing threads (0: drawn on the
    // painting thread alone).
    int lastPaintBands() const { return myLastPaintBands; }
    // The deepest layer under a point in the view's bounds coordinates.
    Layer *hitTest(Point point) const;

    // Used by layers: all of a layer (with room for its shadow), or a part of it in its own
    // coordinates (a tile that arrived).
    void layerNeedsComposite(Layer &layer);
    void layerNeedsCompositeInRect(Layer &layer, const Rect &rect);
    void displayAfterCommit();

private:
    void addDirty(const Rect &rect);
    View &myView;
    LayerPtr myRoot;
    DirtyRects myDirty;
    bool myDirtyCoversView = false; // the visible part is all marked: further marks change nothing
    // What animates or fades in, in the view's bounds: the next frame paints only that.
    std::vector<Rect> myAnimating;
    bool myAnimatesAnywhere = false;
    QTimer myFrameTimer;
    int myLastPaintBands = 0;
    size_t myLastOperationCount = 0; // room the next recording starts with
};

class LayerHostingView : public View {
    Q_OBJECT
public:
    explicit LayerHostingView(QWidget *parent = nullptr);
    LayerHost &layerHost() { return myHost; }
    void setRootLayer(LayerPtr root) { myHost.setRootLayer(std::move(root)); }
    const LayerPtr &rootLayer() const { return myHost.rootLayer(); }
    void drawRect(QPainter &painter, const Rect &dirty) override;

protected:
    void geometryDidChange() override { myHost.viewGeometryDidChange(); }

private:
    LayerHost myHost;
};

// The view's "base" coordinates are its bounds scaled by kUserSpaceScaleFactor.
inline Rect convertRectToBase(const Rect &r)
{
    return Rect(r.minX() * kUserSpaceScaleFactor, r.minY() * kUserSpaceScaleFactor, r.width() * kUserSpaceScaleFactor,
                r.height() * kUserSpaceScaleFactor);
}
inline Rect convertRectFromBase(const Rect &r)
{
    return Rect(r.minX() / kUserSpaceScaleFactor, r.minY() / kUserSpaceScaleFactor, r.width() / kUserSpaceScaleFactor,
                r.height() / kUserSpaceScaleFactor);
}
inline Point convertPointToBase(Point p) { return Point(p.x * kUserSpaceScaleFactor, p.y * kUserSpaceScaleFactor); }
inline Point convertPointFromBase(Point p) { return Point(p.x / kUserSpaceScaleFactor, p.y / kUserSpaceScaleFactor); }

} // namespace tq
