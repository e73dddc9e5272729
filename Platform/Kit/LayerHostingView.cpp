#include "Platform/Kit/LayerHostingView.h"

#include "Platform/Kit/TiledLayer.h"

#include <QPainter>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tq {

namespace {

// Caches dropped far from view free many small images; the allocator keeps their pages unless
// asked, so every so many dropped layers the free pages go back to the system.
void releaseDroppedMemory(int dropped)
{
    static int since = 0;
    since += dropped;
    if (since < kLayerDropsBeforeMemoryRelease)
        return;
    since = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

LayerHost::LayerHost(View &view) : myView(view)
{
    myFrameTimer.setSingleShot(true);
    myFrameTimer.setInterval(kLayerFrameIntervalMs);
    connect(&myFrameTimer, &QTimer::timeout, this, [this] { myView.setNeedsDisplay(); });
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
    // The layer's area with room for shadows; the whole view when that is not cheaper.
    const double reach = 2 * layer.shadowRadius() + 8;
    const Rect r = layer.convertRectToLayer(layer.bounds(), nullptr).insetBy(-reach, -reach);
    myDirty = myDirty.isNull() ? r : myDirty.unionWith(r);
    Transaction::hostNeedsDisplay(*this);
}

void LayerHost::displayAfterCommit()
{
    if (myDirty.isNull())
        return;
    const Rect dirty = myDirty.intersection(myView.bounds());
    myDirty = Rect::null();
    if (!dirty.isEmpty())
        myView.setNeedsDisplayInRect(dirty.integral());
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
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A large area of an image is recorded and replayed in bands on the compositing threads;
    // anything else (a scrub step's strips, an offscreen device) is drawn straight on.
    const QRectF clip = context.visible.toQRectF();
    const std::optional<BandTarget> target = bandTargetOf(painter, clip);
    painter.setClipRect(clip, Qt::IntersectClip);
    if (target) {
        DisplayListRecorder recorder(target->deviceBase, target->area);
        myRoot->composite(recorder, context);
        const DisplayList list = recorder.takeList();
        myLastPaintBands = list.replayInBands(*target);
        if (myLastPaintBands == 0)
            list.replay(painter);
    } else {
        DirectLayerPainter direct(painter);
        myRoot->composite(direct, context);
    }
    painter.restore();
    TiledLayer::startGatheredTiles();
    myDirty = Rect::null();
    releaseDroppedMemory(context.droppedCaches);
    if (context.needsAnotherFrame && !myFrameTimer.isActive())
        myFrameTimer.start();
}

Layer *LayerHost::hitTest(Point point) const { return myRoot ? myRoot->hitTest(point) : nullptr; }

LayerHostingView::LayerHostingView(QWidget *parent) : View(parent), myHost(*this) {}

void LayerHostingView::drawRect(QPainter &painter, const Rect &dirty) { myHost.paint(painter, dirty); }

} // namespace tq
