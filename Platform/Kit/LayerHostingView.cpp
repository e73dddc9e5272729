#include "Platform/Kit/LayerHostingView.h"

#include "Platform/Kit/TiledLayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tq {

namespace {

// Caches dropped far from view free many small images; the allocator keeps their pages unless
// asked, so once enough layers dropped theirs the free pages go back to the system. Handing
// them back costs milliseconds on a large heap (every page given back is unmapped on every
// core), so it waits for a pause in painting; while the view keeps moving it happens at most
// every kLayerMemoryReleaseLongestWaitMs, in a paint that dropped caches.
void releaseDroppedMemory(int dropped)
{
#ifdef __GLIBC__
    static int since = 0;
    static QTimer *pause = nullptr;
    static QElapsedTimer lastRelease;
    since += dropped;
    if (dropped == 0 || since < kLayerDropsBeforeMemoryRelease)
        return; // a paint that dropped nothing (an edit, a drag) never waits for the release
    const auto release = [] {
        since = 0;
        lastRelease.start();
        malloc_trim(0);
    };
    if (lastRelease.isValid() && lastRelease.elapsed() >= kLayerMemoryReleaseLongestWaitMs) {
        pause->stop();
        release();
        return;
    }
    if (!pause) {
        pause = new QTimer(QCoreApplication::instance());
        pause->setSingleShot(true);
        pause->setInterval(kLayerMemoryReleasePauseMs);
        QObject::connect(pause, &QTimer::timeout, release);
        lastRelease.start();
    }
    pause->start();
#else
    (void)dropped;
#endif
}

} // namespace

void DirtyRects::add(const Rect &rect)
{
    if (rect.isEmpty())
        return;
    const auto area = [](const Rect &r) { return r.width() * r.height(); };
    for (Rect &kept : myRects) {
        const Rect both = kept.unionWith(rect);
        // Overlapping or near: one rectangle covers both for little more area (clip bodies
        // a gap apart in a row, a column of them in rows one above the other).
        if (area(both) <= kLayerDirtyRectsMergeFactor * (area(kept) + area(rect))) {
            kept = both;
            return;
        }
    }
    if (int(myRects.size()) < kLayerDirtyRectsMax) {
        myRects.push_back(rect);
        return;
    }
    Rect all = rect;
    for (const Rect &kept : myRects)
        all = all.unionWith(kept);
    myRects.assign(1, all);
}

LayerHost::LayerHost(View &view) : myView(view)
{
    myFrameTimer.setSingleShot(true);
    myFrameTimer.setInterval(kLayerFrameIntervalMs);
    connect(&myFrameTimer, &QTimer::timeout, this, [this] {
        // Only what animates is painted again; a layer that asked for a frame without saying
        // where gets the whole view.
        if (myAnimatesAnywhere || myAnimating.empty()) {
            myView.setNeedsDisplay();
            return;
        }
        for (const Rect &r : myAnimating)
            myView.setNeedsDisplayInRect(r.integral());
    });
}

LayerHost::~LayerHost()
{
    Transaction::forgetHost(*this);
    if (myRoot)
        myRoot->myHost = nullptr;
}

void LayerHost::setRootLayer(LayerPtr root)
{
    if (root == myRoot)
        return;
    if (myRoot)
        myRoot->myHost = nullptr;
    myRoot = std::move(root);
    if (myRoot) {
        myRoot->removeFromSuperlayer();
        myRoot->myHost = this;
        viewGeometryDidChange();
    }
    myView.setNeedsDisplay();
}

void LayerHost::viewGeometryDidChange()
{
    if (!myRoot)
        return;
    TransactionScope scope(true);
    myRoot->setFrame(myView.bounds());
}

void LayerHost::layerNeedsComposite(Layer &layer)
{
    if (myDirtyCoversView)
        return; // the whole view repaints at the commit (a zoom marks thousands of layers after the root)
    // The layer's area with room for its shadow.
    const double reach = 2 * layer.shadowRadius() + 8;
    addDirty(layer.convertRectToLayer(layer.bounds(), nullptr).insetBy(-reach, -reach));
}

void LayerHost::addDirty(const Rect &rect)
{
    // Only what shows: the view paints what scrolls into view anyway, and a far row laid out
    // or a tile drawn ahead would otherwise widen what paints now.
    const Rect visible = myView.visibleRect();
    const Rect shown = visible.isEmpty() ? rect : rect.intersection(visible);
    myDirty.add(shown);
    myDirtyCoversView = myDirtyCoversView || (!shown.isEmpty() && shown.containsRect(visible.isEmpty() ? myView.bounds() : visible));
    Transaction::hostNeedsDisplay(*this);
}

void LayerHost::layerNeedsCompositeInRect(Layer &layer, const Rect &rect)
{
    if (myDirtyCoversView)
        return;
    // A pixel more for edges that antialiasing spreads.
    addDirty(layer.convertRectToLayer(rect, nullptr).insetBy(-1, -1));
}

void LayerHost::displayAfterCommit()
{
    if (myDirty.isEmpty())
        return;
    // Covering the visible part, the marks cover it wherever it went since.
    const Rect bounds = myView.bounds();
    if (myDirtyCoversView) {
        const Rect visible = myView.visibleRect();
        myDirty.clear();
        myDirty.add(visible.isEmpty() ? bounds : visible);
        myDirtyCoversView = false;
    }
    for (const Rect &r : myDirty.rects())
        if (const Rect dirty = r.intersection(bounds); !dirty.isEmpty())
            myView.setNeedsDisplayInRect(dirty.integral());
    myDirty.clear();
}

void LayerHost::paint(QPainter &painter, const Rect &dirty)
{
    myLastPaintBands = 0;
    if (!myRoot)
        return;
    Transaction::flush();
    myRoot->layoutIfNeeded();
    Layer::RenderContext context;
    const Rect visible = myView.visibleRect();
    context.visible = visible.isEmpty() ? dirty : dirty.intersection(visible);
    if (context.visible.isEmpty())
        return;
    const Rect seen = visible.isEmpty() ? myView.bounds() : visible;
    context.keep = seen.insetBy(-kLayerCacheKeepMargin, -kLayerCacheKeepMargin);
    context.prefetch = seen.insetBy(-kLayerPrefetchMargin, -kLayerPrefetchMargin);
    context.devicePixelRatio = myView.devicePixelRatioF();
    context.now = layerClockNow();
    std::vector<Rect> animating;
    context.animating = &animating;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A large area of an image is recorded and replayed in bands on the compositing threads;
    // anything else (a scrub step's strips, an offscreen device) is drawn straight on.
    const QRectF clip = context.visible.toQRectF();
    const std::optional<BandTarget> target = bandTargetOf(painter, clip);
    painter.setClipRect(clip, Qt::IntersectClip);
    if (target) {
        DisplayListRecorder recorder(target->deviceBase, target->area, myLastOperationCount);
        myRoot->composite(recorder, context);
        const DisplayList list = recorder.takeList();
        myLastOperationCount = list.operations().size();
        myLastPaintBands = list.replayInBands(*target);
        if (myLastPaintBands == 0)
            list.replay(painter);
    } else {
        DirectLayerPainter direct(painter);
        myRoot->composite(direct, context);
    }
    painter.restore();
    TiledLayer::startGatheredTiles();
    myDirty.clear();
    myDirtyCoversView = false;
    releaseDroppedMemory(context.droppedCaches);
    // What fades in within the part just painted replaces what faded there before; what
    // fades elsewhere has not been looked at, and stays. An animation may move anywhere: the
    // whole view paints again until a paint of all of it finds none.
    const bool paintedAll = context.visible.containsRect(seen);
    const bool animates = std::any_of(animating.begin(), animating.end(), [](const Rect &r) { return r.isInfinite(); });
    myAnimatesAnywhere = animates || (myAnimatesAnywhere && !paintedAll);
    std::erase_if(myAnimating, [&](const Rect &r) {
        const Rect shown = r.intersection(seen); // scrolled out of view: nothing to paint there
        return shown.isEmpty() || context.visible.containsRect(shown);
    });
    for (const Rect &r : animating)
        if (const Rect shown = r.isInfinite() ? Rect::null() : r.intersection(context.visible); !shown.isEmpty())
            myAnimating.push_back(shown);
    if (myAnimating.size() > size_t(kLayerDirtyRectsMax)) {
        Rect all = Rect::null();
        for (const Rect &r : myAnimating)
            all = all.unionWith(r);
        myAnimating.assign(1, all);
    }
    if ((context.needsAnotherFrame || myAnimatesAnywhere || !myAnimating.empty()) && !myFrameTimer.isActive())
        myFrameTimer.start();
}

Layer *LayerHost::hitTest(Point point) const { return myRoot ? myRoot->hitTest(point) : nullptr; }

LayerHostingView::LayerHostingView(QWidget *parent) : View(parent), myHost(*this) {}

void LayerHostingView::drawRect(QPainter &painter, const Rect &dirty) { myHost.paint(painter, dirty); }

} // namespace tq
