#include "Platform/Kit/DisplayList.h"

#include "Platform/Kit/DarkenBlend.h"

#include <QPaintEngine>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tq {

LayerPainter::~LayerPainter() = default;

namespace {

// Qt's darken is slow: a whole-pixel darkened image blends by a loop of our own.
void drawImageOn(QPainter &painter, const QRectF &target, const QImage &image)
{
    if (!blendDarkenOntoRasterImage(painter, target, image))
        painter.drawImage(target, image);
}

QThreadPool &compositingPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, kCompositeBandsMax - 1));
        p->setExpiryTimeout(-1); // a frame's bands start at once: no thread start on the way
        p->setObjectName(QStringLiteral("compositing"));
        return p;
    }();
    return *pool;
}

// Qt converts a path for drawing once and keeps the conversion in the path's shared data: a
// path that two threads draw at once is copied element by element first.
QPainterPath detachedCopy(const QPainterPath &path)
{
    QPainterPath copy;
    copy.setFillRule(path.fillRule());
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            copy.moveTo(e);
        } else if (e.isLineTo()) {
            copy.lineTo(e);
        } else if (e.isCurveTo() && i + 2 < count) {
            copy.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
            i += 2;
        }
    }
    return copy;
}

// Replays the operations reaching `bounds` (device pixels) onto `p`, whose world transform is
// the list's base `base`; clips are set once for a run of operations sharing them.
void replayOperations(QPainter &p, const QTransform &base, const std::vector<DisplayOperation> &operations, const QRect &bounds,
                      bool copyPaths)
{
    auto own = [copyPaths](const QPainterPath &path) { return copyPaths ? detachedCopy(path) : path; };
    auto applyClip = [&](const DisplayClip *clip, auto &self) -> void {
        if (!clip)
            return;
        self(clip->parent.get(), self);
        p.setWorldTransform(clip->transform * base);
        p.setClipPath(own(clip->path), Qt::IntersectClip);
    };
    p.save();
    const DisplayClip *applied = nullptr;
    bool clipped = false;
    for (const DisplayOperation &op : operations) {
        if (!op.deviceBounds.intersects(bounds))
            continue;
        if (op.clip.get() != applied) {
            if (clipped)
                p.restore();
            clipped = op.clip != nullptr;
            if (clipped) {
                p.save();
                applyClip(op.clip.get(), applyClip);
            }
            applied = op.clip.get();
        }
        p.setWorldTransform(op.transform * base);
        p.setOpacity(op.opacity);
        p.setCompositionMode(op.mode);
        switch (op.kind) {
        case DisplayOperation::Kind::Image:
            drawImageOn(p, op.target, op.image);
            break;
        case DisplayOperation::Kind::Fill:
            p.fillPath(own(op.path), *op.brush);
            break;
        case DisplayOperation::Kind::Stroke:
            p.strokePath(own(op.path), *op.pen);
            break;
        }
    }
    if (clipped)
        p.restore();
    p.restore();
}

// Replays device rows [top, bottom) of `target` with a painter of their own.
void replayBand(const std::vector<DisplayOperation> &operations, const BandTarget &target, int top, int bottom)
{
    QImage &device = *target.device;
    // The rows only, without detaching the image the caller's painter draws into.
    uchar *bits = const_cast<uchar *>(std::as_const(device).constBits()) + qsizetype(top) * device.bytesPerLine();
    QImage rows(bits, device.width(), bottom - top, device.bytesPerLine(), device.format());
    QPainter p(&rows);
    p.setRenderHints(target.hints);
    const QRect band(0, top, device.width(), bottom - top);
    const QRegion clip = target.systemClip.isEmpty() ? QRegion(band) : target.systemClip.intersected(band);
    p.setClipRegion(clip.translated(0, -top));
    const QTransform base = target.deviceBase * QTransform::fromTranslate(0, -top);
    p.setWorldTransform(base);
    p.setClipRect(target.clipRect, Qt::IntersectClip);
    replayOperations(p, base, operations, band, true);
}

} // namespace

int compositingThreadCount() { return compositingPool().maxThreadCount(); }

int compositeBandCount(const QRect &area, qint64 pixels, size_t operations, int threads)
{
    if (operations < kCompositeBandsMinOperations || pixels < kCompositeBandsMinPixels || threads < 1)
        return 1;
    return std::clamp(std::min(area.height() / kCompositeBandMinHeight, threads + 1), 1, kCompositeBandsMax);
}

std::optional<BandTarget> bandTargetOf(QPainter &painter, const QRectF &clipRect)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || painter.hasClipping() || painter.opacity() != 1
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    QPaintDevice *device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return std::nullopt;
    BandTarget target;
    target.device = static_cast<QImage *>(device);
    target.deviceBase = painter.deviceTransform();
    if (target.deviceBase.type() > QTransform::TxScale || target.device->isNull())
        return std::nullopt;
    target.clipRect = clipRect;
    target.hints = painter.renderHints();
    target.area = target.deviceBase.mapRect(clipRect).toAlignedRect() & target.device->rect();
    target.systemClip = engine->systemClip();
    if (!target.systemClip.isEmpty()) {
        const QRegion shown = target.systemClip & target.area;
        target.area = shown.boundingRect();
        for (const QRect &r : shown)
            target.pixels += qint64(r.width()) * r.height();
    } else {
        target.pixels = qint64(target.area.width()) * target.area.height();
    }
    if (target.pixels < kCompositeBandsMinPixels)
        return std::nullopt;
    return target;
}

void DirectLayerPainter::drawImage(const QRectF &target, const QImage &image) { drawImageOn(myPainter, target, image); }

// Display lists ---------------------------------------------------------------------------------

void DisplayList::replay(QPainter &painter) const
{
    replayOperations(painter, painter.worldTransform(), myOperations, QRect(INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX), false);
}

namespace {

// The bands of one replay, taken one at a time by whichever thread is free: the caller and the
// compositing threads that started. A thread that starts late (or never) finds none left; only
// bands already taken are waited for, so no thread start can hold the frame up. The caller
// wakes one thread and each woken thread the next: waking a thread costs a system call, which
// the caller would otherwise make for every band.
struct BandWork : std::enable_shared_from_this<BandWork> {
    const std::vector<DisplayOperation> *operations = nullptr;
    const BandTarget *target = nullptr;
    int count = 0, top = 0, height = 0;
    std::atomic<int> next{0};
    std::mutex lock;
    std::condition_variable allDone;
    int done = 0;

    std::atomic<int> helpersToWake{0};

    int rowOf(int band) const { return top + int(qint64(height) * band / count); }
    // Wakes a compositing thread to take bands, while helpers are wanted and bands are left.
    void wakeHelper()
    {
        if (helpersToWake.fetch_sub(1) <= 0 || next.load() >= count)
            return;
        if (!compositingPool().tryStart([work = shared_from_this()] {
                work->wakeHelper();
                work->run();
            }))
            helpersToWake = 0;
    }
    void run()
    {
        for (int band = next.fetch_add(1); band < count; band = next.fetch_add(1)) {
            replayBand(*operations, *target, rowOf(band), rowOf(band + 1));
            std::lock_guard<std::mutex> guard(lock);
            if (++done == count)
                allDone.notify_all();
        }
    }
};

} // namespace

int DisplayList::replayInBands(const BandTarget &target) const
{
    const int count = compositeBandCount(target.area, target.pixels, myOperations.size(), compositingThreadCount());
    if (count <= 1 || !target.device)
        return 0;
    // Shared with the threads' jobs, which may outlive this call without a band to run.
    auto work = std::make_shared<BandWork>();
    work->operations = &myOperations;
    work->target = &target;
    work->count = count;
    work->top = target.area.top();
    work->height = target.area.height();
    work->helpersToWake = count - 1;
    work->wakeHelper();
    work->run();
    std::unique_lock<std::mutex> guard(work->lock);
    work->allDone.wait(guard, [&] { return work->done == count; });
    return count;
}

// Recording -------------------------------------------------------------------------------------

DisplayListRecorder::DisplayListRecorder(const QTransform &deviceBase, const QRect &deviceArea, size_t expectedOperations)
    : myDeviceBase(deviceBase), myDeviceArea(deviceArea)
{
    // A little more than last time: a frame rarely records many more than the one before.
    myList.myOperations.reserve(expectedOperations + expectedOperations / 4);
}

void DisplayListRecorder::save() { myStack.push_back(myState); }

void DisplayListRecorder::restore()
{
    if (myStack.empty())
        return;
    myState = std::move(myStack.back());
    myStack.pop_back();
}

// The same steps as QPainter's, so that the transforms come out the same.
void DisplayListRecorder::translate(double dx, double dy) { myState.transform.translate(dx, dy); }

void DisplayListRecorder::scale(double sx, double sy) { myState.transform.scale(sx, sy); }

namespace {

// The device pixels that drawing within `local` may touch (a pixel more for antialiasing).
QRect reachInDevice(const QTransform &device, const QRectF &local)
{
    return device.mapRect(local).toAlignedRect().adjusted(-1, -1, 1, 1);
}

} // namespace

void DisplayListRecorder::clipToPath(const QPainterPath &path)
{
    auto clip = std::make_shared<DisplayClip>();
    clip->parent = myState.clip;
    clip->transform = myState.transform;
    clip->path = path;
    clip->deviceBounds = reachInDevice(deviceTransform(), path.controlPointRect()) & (myState.clip ? myState.clip->deviceBounds : myDeviceArea);
    myState.clip = std::move(clip);
}

DisplayOperation *DisplayListRecorder::add(DisplayOperation::Kind kind, const QRectF &localBounds)
{
    const QRect reach = reachInDevice(deviceTransform(), localBounds) & (myState.clip ? myState.clip->deviceBounds : myDeviceArea);
    if (reach.isEmpty())
        return nullptr;
    DisplayOperation &op = myList.myOperations.emplace_back();
    op.kind = kind;
    op.transform = myState.transform;
    op.opacity = myState.opacity;
    op.mode = myState.mode;
    op.clip = myState.clip;
    op.deviceBounds = reach;
    return &op;
}

void DisplayListRecorder::drawImage(const QRectF &target, const QImage &image)
{
    if (image.isNull())
        return;
    if (DisplayOperation *op = add(DisplayOperation::Kind::Image, target)) {
        op->target = target;
        op->image = image;
    }
}

void DisplayListRecorder::fillPath(const QPainterPath &path, const QBrush &brush)
{
    if (brush.style() == Qt::NoBrush || path.isEmpty())
        return;
    if (DisplayOperation *op = add(DisplayOperation::Kind::Fill, path.controlPointRect())) {
        op->path = path;
        op->brush = brush;
    }
}

void DisplayListRecorder::strokePath(const QPainterPath &path, const QPen &pen)
{
    if (pen.style() == Qt::NoPen || path.isEmpty())
        return;
    // Miter joins reach out by up to the miter limit times half the width.
    const double out = std::max(1.0, pen.widthF()) * std::max(1.0, pen.miterLimit());
    if (DisplayOperation *op = add(DisplayOperation::Kind::Stroke, path.controlPointRect().adjusted(-out, -out, out, out))) {
        op->path = path;
        op->pen = pen;
    }
}

DisplayList DisplayListRecorder::takeList()
{
    DisplayList list = std::move(myList);
    myList = {};
    return list;
}

} // namespace tq
