#include "Platform/Kit/DisplayList.h"

#include "Platform/Kit/DarkenBlend.h"

#include <QPaintEngine>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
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

// Replays operations reaching `bounds` (device pixels) onto `p`, whose world transform is the
// list's base `base`, one at a time; clips are set once for a run of operations sharing them.
class OperationReplayer {
public:
    OperationReplayer(QPainter &p, const QTransform &base, const QRect &bounds, bool copyPaths)
        : myPainter(p), myBase(base), myBounds(bounds), myCopyPaths(copyPaths)
    {
        myPainter.save();
    }
    OperationReplayer(const OperationReplayer &) = delete;
    OperationReplayer &operator=(const OperationReplayer &) = delete;
    ~OperationReplayer()
    {
        if (myClipped)
            myPainter.restore();
        myPainter.restore();
    }

    void replay(const DisplayOperation &op)
    {
        if (!op.deviceBounds.intersects(myBounds))
            return;
        QPainter &p = myPainter;
        if (op.clip.get() != myApplied) {
            if (myClipped)
                p.restore();
            myClipped = op.clip != nullptr;
            if (myClipped) {
                p.save();
                applyClip(op.clip.get());
            }
            myApplied = op.clip.get();
        }
        p.setWorldTransform(op.transform * myBase);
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

private:
    QPainterPath own(const QPainterPath &path) const { return myCopyPaths ? detachedCopy(path) : path; }
    void applyClip(const DisplayClip *clip)
    {
        if (!clip)
            return;
        applyClip(clip->parent.get());
        myPainter.setWorldTransform(clip->transform * myBase);
        myPainter.setClipPath(own(clip->path), Qt::IntersectClip);
    }
    QPainter &myPainter;
    QTransform myBase;
    QRect myBounds;
    bool myCopyPaths;
    const DisplayClip *myApplied = nullptr;
    bool myClipped = false;
};

void replayOperations(QPainter &p, const QTransform &base, const DisplayOperations &operations, const QRect &bounds, bool copyPaths)
{
    OperationReplayer replayer(p, base, bounds, copyPaths);
    for (size_t i = 0, n = operations.size(); i < n; ++i)
        replayer.replay(operations[i]);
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

// The bands of one replay, taken one at a time by whichever thread is free: the compositing
// threads that started, and the caller once it has nothing else to do. A thread that starts late
// (or never) finds none left; only bands already taken are waited for, so no thread start can
// hold the frame up. The caller wakes one thread and each woken thread the next: waking a thread
// costs a system call, which the caller would otherwise make for every band.
//
// The operations may still be being recorded: a band replays those published so far and waits
// for more until the recording is finished.
struct StreamedReplay : std::enable_shared_from_this<StreamedReplay> {
    const DisplayOperations *operations = nullptr;
    BandTarget target;
    int count = 0, top = 0, height = 0;
    std::atomic<int> next{0};
    std::atomic<int> helpersToWake{0};
    std::atomic<size_t> published{0};
    std::atomic<bool> finished{false};
    std::atomic<int> waiting{0};
    bool relay = false; // under the lock: the band the recorder woke wakes the others
    std::mutex lock;
    std::condition_variable more;
    std::condition_variable allDone;
    int done = 0;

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
            replayBand(rowOf(band), rowOf(band + 1));
            std::lock_guard<std::mutex> guard(lock);
            if (++done == count)
                allDone.notify_all();
        }
    }

    void waitUntilDone()
    {
        std::unique_lock<std::mutex> guard(lock);
        allDone.wait(guard, [&] { return done == count; });
    }

    // Called by the recorder: operations [0, `n`) are complete; `last`: no more will come.
    void publish(size_t n, bool last)
    {
        published.store(n);
        if (last)
            finished.store(true);
        // Sequentially consistent with the waiting count: a band either sees the new count before
        // it sleeps or is counted here and woken. One is woken, and wakes the others (waking a
        // thread is a system call: the recording makes one, not one for every band).
        if (waiting.load() > 0) {
            std::lock_guard<std::mutex> guard(lock);
            relay = true;
            more.notify_one();
        }
    }

    // Replays device rows [top, bottom) of the target with a painter of their own.
    void replayBand(int bandTop, int bandBottom)
    {
        QImage &device = *target.device;
        // The rows only, without detaching the image the caller's painter draws into.
        uchar *bits = const_cast<uchar *>(std::as_const(device).constBits()) + qsizetype(bandTop) * device.bytesPerLine();
        QImage rows(bits, device.width(), bandBottom - bandTop, device.bytesPerLine(), device.format());
        QPainter p(&rows);
        p.setRenderHints(target.hints);
        const QRect band(0, bandTop, device.width(), bandBottom - bandTop);
        const QRegion clip = target.systemClip.isEmpty() ? QRegion(band) : target.systemClip.intersected(band);
        p.setClipRegion(clip.translated(0, -bandTop));
        const QTransform base = target.deviceBase * QTransform::fromTranslate(0, -bandTop);
        p.setWorldTransform(base);
        p.setClipRect(target.clipRect, Qt::IntersectClip);
        OperationReplayer replayer(p, base, band, true);
        size_t i = 0;
        for (;;) {
            for (const size_t n = published.load(); i < n; ++i)
                replayer.replay((*operations)[i]);
            if (finished.load() && i == published.load())
                return;
            std::unique_lock<std::mutex> guard(lock);
            ++waiting;
            more.wait(guard, [&] { return published.load() > i || finished.load(); });
            --waiting;
            if (relay && waiting.load() > 0)
                more.notify_all(); // woken by the recorder: the others too
            relay = false;
        }
    }
};

int DisplayList::replayInBands(const BandTarget &target) const
{
    const int count = compositeBandCount(target.area, target.pixels, myOperations.size(), compositingThreadCount());
    if (count <= 1 || !target.device)
        return 0;
    // Shared with the threads' jobs, which may outlive this call without a band to run.
    auto work = std::make_shared<StreamedReplay>();
    work->operations = &myOperations;
    work->target = target;
    work->count = count;
    work->top = target.area.top();
    work->height = target.area.height();
    work->published = myOperations.size();
    work->finished = true;
    work->helpersToWake = count - 1;
    work->wakeHelper();
    work->run();
    work->waitUntilDone();
    return count;
}

// Operations ------------------------------------------------------------------------------------

DisplayOperations::DisplayOperations(DisplayOperations &&other) noexcept : mySize(other.mySize)
{
    std::copy(std::begin(other.myChunks), std::end(other.myChunks), std::begin(myChunks));
    std::fill(std::begin(other.myChunks), std::end(other.myChunks), nullptr);
    other.mySize = 0;
}

DisplayOperations &DisplayOperations::operator=(DisplayOperations &&other) noexcept
{
    if (this != &other) {
        clear();
        std::copy(std::begin(other.myChunks), std::end(other.myChunks), std::begin(myChunks));
        std::fill(std::begin(other.myChunks), std::end(other.myChunks), nullptr);
        mySize = other.mySize;
        other.mySize = 0;
    }
    return *this;
}

DisplayOperations::~DisplayOperations() { clear(); }

namespace {

// Chunk k holds kFirstChunk << k operations, after the kFirstChunk × (2^k − 1) of those before.
struct ChunkPlace {
    int chunk;
    size_t offset;
};

ChunkPlace placeOf(size_t i, size_t first)
{
    const size_t j = i / first + 1;
    const int k = int(std::bit_width(j)) - 1;
    return {k, i - first * ((size_t(1) << k) - 1)};
}

} // namespace

const DisplayOperation &DisplayOperations::operator[](size_t i) const
{
    const ChunkPlace at = placeOf(i, kFirstChunk);
    return myChunks[at.chunk][at.offset];
}

DisplayOperation &DisplayOperations::emplace_back()
{
    const ChunkPlace at = placeOf(mySize, kFirstChunk);
    if (at.chunk >= kChunks)
        throw std::length_error("display list too long");
    if (!myChunks[at.chunk])
        myChunks[at.chunk] = static_cast<DisplayOperation *>(
            ::operator new(sizeof(DisplayOperation) * (kFirstChunk << at.chunk), std::align_val_t(alignof(DisplayOperation))));
    DisplayOperation *op = new (myChunks[at.chunk] + at.offset) DisplayOperation();
    ++mySize;
    return *op;
}

void DisplayOperations::clear()
{
    for (size_t i = 0; i < mySize; ++i) {
        const ChunkPlace at = placeOf(i, kFirstChunk);
        myChunks[at.chunk][at.offset].~DisplayOperation();
    }
    for (DisplayOperation *&chunk : myChunks) {
        if (chunk)
            ::operator delete(chunk, std::align_val_t(alignof(DisplayOperation)));
        chunk = nullptr;
    }
    mySize = 0;
}

// Recording -------------------------------------------------------------------------------------

DisplayListRecorder::DisplayListRecorder(const QTransform &deviceBase, const QRect &deviceArea)
    : myDeviceBase(deviceBase), myDeviceArea(deviceArea)
{
}

DisplayListRecorder::~DisplayListRecorder() { finishReplay(); }

void DisplayListRecorder::replayWhileRecording(const BandTarget &target, size_t expectedOperations)
{
    if (!target.device || myStream)
        return;
    myStreamTarget = target;
    // About eight batches a frame: each wakes the bands waiting for it.
    myStreamBatch = std::clamp<size_t>(expectedOperations / kStreamedBatchesPerFrame, kStreamedBatchMin, kStreamedBatchMax);
}

void DisplayListRecorder::publish(bool all)
{
    const size_t n = myList.myOperations.size();
    if (!myStream) {
        if (n < kCompositeBandsMinOperations)
            return;
        // Every band to a compositing thread: the caller goes on recording.
        const int threads = compositingThreadCount();
        const int count = std::min(compositeBandCount(myStreamTarget->area, myStreamTarget->pixels, n, threads), threads);
        if (count <= 1) {
            myStreamTarget.reset();
            return;
        }
        myStream = std::make_shared<StreamedReplay>();
        myStream->operations = &myList.myOperations;
        myStream->target = *myStreamTarget;
        myStream->count = count;
        myStream->top = myStreamTarget->area.top();
        myStream->height = myStreamTarget->area.height();
        myStream->helpersToWake = count;
        myStream->publish(n, all);
        myStream->wakeHelper();
        return;
    }
    if (all || n - myStream->published.load() >= myStreamBatch)
        myStream->publish(n, all);
}

int DisplayListRecorder::finishReplay()
{
    if (!myStream) {
        myStreamTarget.reset();
        return 0;
    }
    myStream->publish(myList.myOperations.size(), true);
    myStream->run(); // bands no thread took
    myStream->waitUntilDone();
    const int count = myStream->count;
    myStream.reset();
    myStreamTarget.reset();
    return count;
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
    if (myStreamTarget)
        publish(false); // the operations so far are complete: the bands may have them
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
    finishReplay();
    DisplayList list = std::move(myList);
    myList = {};
    return list;
}

} // namespace tq
