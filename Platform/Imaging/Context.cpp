/*
 * Turns image nodes into pixels by cutting a rectangle into tiles and rendering them on a
 * process-wide thread pool into premultiplied working floats. A tile is then kept as floats or
 * encoded to bytes. Context writes into a caller's top-down memory or a new QImage, while
 * ImageAccumulator keeps its own bottom-up buffer, shares it with the images it hands out and
 * replaces or copies it before writing again. DrawingLayer supplies a QPainter surface in the same
 * y-up space. An exception in a tile comes back to the calling thread, where it becomes false and
 * an Error, and the affected pixels are cleared.
 */
#include "Platform/Imaging/Context.h"

#include "Platform/Imaging/Bitmap.h"
#include "Platform/Imaging/ColorConversion.h"
#include "Platform/Imaging/ImagingError.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tq {

// ---- thread pool --------------------------------------------------------------------------

namespace {

// The state of one parallelFor call, shared by the caller and its helpers. It is held by
// shared_ptr because a worker may take it from the queue after the caller has returned; such a
// latecomer finds no index left and leaves without touching `task`.
struct ParallelJob {
    // Borrowed from the caller of parallelFor, so it may be used only for a claimed index below
    // `count`, while the caller still waits.
    const std::function<void(int)> *task = nullptr;
    int count = 0;
    // Runs past `count`, since each thread in work() leaves on a claim that overshoots.
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure; // the first task's exception, written once under `mutex`
    std::mutex mutex;
    std::condition_variable finished;

    // Claims indices until they run out. With count 3 and two threads, 0, 1 and 2 are handed out
    // once each, then 3 and 4 send the threads home.
    void work()
    {
        for (;;) {
            const int i = next.fetch_add(1);
            if (i >= count)
                return;
            // After a failure the remaining tasks only count themselves done: the caller
            // rethrows, and its result is void anyway.
            if (!failed.load(std::memory_order_relaxed)) {
                try {
                    (*task)(i);
                } catch (...) {
                    // Never lets a worker thread die; the exception travels to the caller.
                    std::lock_guard<std::mutex> lock(mutex);
                    // Several tasks may fail at the same time; the first to get the lock is the
                    // one reported.
                    if (!failure)
                        failure = std::current_exception();
                    failed.store(true, std::memory_order_relaxed);
                }
            }
            // Failed and skipped tasks count too, otherwise the caller would wait for ever. The
            // lock keeps the notification from falling between the caller's check of `done` and
            // its going to sleep.
            if (done.fetch_add(1) + 1 == count) {
                std::lock_guard<std::mutex> lock(mutex);
                finished.notify_all();
            }
        }
    }
};

// Detached workers fed from one queue. An entry is an invitation for one worker to join a job, not
// a single task: the worker stays until the job has no index left.
class ThreadPool {
public:
    // One thread fewer than wanted, because the caller of parallelFor works too. The floor of 8
    // gives 7 workers on a 4-thread machine, so a request for up to 8 threads can be met there.
    static ThreadPool &instance()
    {
        // Leaked on purpose: workers may still be parked when static destructors run.
        static ThreadPool *pool = new ThreadPool(std::max(machineThreadCount(), 8) - 1);
        return *pool;
    }

    int workerCount() const { return int(myWorkers.size()); }

    // Queues the job once per helper wanted. The count rises under the same lock as the pushes, so
    // it matches the queue's length whenever the lock is free.
    void post(const std::shared_ptr<ParallelJob> &job, int helpers)
    {
        {
            std::lock_guard<std::mutex> lock(myMutex);
            for (int i = 0; i < helpers; ++i)
                myQueue.push_back(job);
            myPending.fetch_add(helpers, std::memory_order_release);
        }
        if (helpers == 1)
            myWake.notify_one();
        else
            myWake.notify_all();
    }

private:
    explicit ThreadPool(int workers)
    {
        // The threads start in the constructor's body, when the queue, mutex and condition they
        // use already exist.
        for (int i = 0; i < workers; ++i)
            myWorkers.emplace_back([this] { run(); });
        for (auto &t : myWorkers)
            t.detach();
    }

    void run()
    {
        for (;;) {
            // Frames come one after another: a worker that just finished looks for the next
            // job for a moment before it sleeps, so that a new frame need not wait for wake-ups.
            for (int i = 0; i < kSpins && myPending.load(std::memory_order_acquire) == 0; ++i)
                relax();
            std::shared_ptr<ParallelJob> job;
            {
                std::unique_lock<std::mutex> lock(myMutex);
                // The spin above is only a hint: another worker may have emptied the queue since,
                // so the decision is made here under the lock.
                myWake.wait(lock, [this] { return !myQueue.empty(); });
                job = std::move(myQueue.front());
                myQueue.pop_front();
                myPending.fetch_sub(1, std::memory_order_relaxed);
            }
            // Runs outside the lock, so that other workers can join this job or take another.
            job->work();
        }
    }

    static void relax()
    {
#if defined(__SSE2__)
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }

    static constexpr int kSpins = 4000; // some tens of microseconds
    // The queue's length, readable without the lock by spinning workers.
    std::atomic<int> myPending{0};

    std::vector<std::thread> myWorkers;
    std::mutex myMutex;
    std::condition_variable myWake;
    std::deque<std::shared_ptr<ParallelJob>> myQueue;
};

// Scratch memory owned by the thread and kept between tiles, so tiles on different threads need no
// locking for it.
TileArena &threadArena()
{
    thread_local TileArena arena;
    return arena;
}

} // namespace

// Picks a tile side so that the area splits into about kTilesPerThread tiles per thread. For 1920
// x 1080 and 32 tiles wanted, the root of 64800 is 254, rounded down to 240, the next lower
// multiple of 16.
int tileSideFor(int width, int height, int maxSide, int threads)
{
    constexpr int kStep = 16; // sides stay multiples of a cache-friendly width
    const int largest = std::max(kStep, maxSide);
    const double wanted = double(kTilesPerThread) * std::max(1, threads);
    const double area = double(std::max(1, width)) * std::max(1, height);
    const int side = int(std::sqrt(area / wanted)) / kStep * kStep;
    // The lower bound is capped by `largest`, as std::clamp is undefined when its bounds cross.
    return std::clamp(side, std::min(kMinTileSide, largest), largest);
}

namespace {

// Renders `r` of a node in tiles, handing each finished float tile to `sink`.
void renderTiles(const ImageNode &node, const PixelRect &r, int tileSize, int threads, bool linear,
                 const std::function<void(const PixelRect &tile, RenderContext &rc)> &body)
{
    tileSize = tileSideFor(r.w, r.h, tileSize, threads);
    // Square tiles keep the margins of neighbourhood kernels small; pointwise recipes take
    // strips of the same area across the whole width instead (at least four per thread).
    int tileW = tileSize, tileH = tileSize;
    if (node.isPointwise() && r.w > tileSize) {
        tileW = r.w;
        // Height of a strip when the rectangle is cut into four per thread, rounded up; it caps
        // the strips so that a low, wide image still feeds all threads.
        const int perThread = (r.h + 4 * std::max(1, threads) - 1) / (4 * std::max(1, threads));
        // With side 240, width 1920, height 1080 and 8 threads, 57600 / 1920 gives 30 rows, under
        // the cap of 34. A very wide image would come to 0 rows, hence the minimum of 1.
        tileH = std::clamp(int(std::min<long long>(tileSize, (long long)tileSize * tileSize / r.w)), 1, std::max(1, perThread));
    }
    // Rounded up, so the last column and row may be partial; the intersection below trims them. A
    // width of 1000 in tiles of 240 gives 5 columns, the last 40 wide.
    const int nx = (r.w + tileW - 1) / tileW, ny = (r.h + tileH - 1) / tileH;
    parallelFor(nx * ny, threads, [&](int i) {
        // Tiles are numbered row by row: with 5 columns, index 7 is column 2 of row 1.
        const int tx = i % nx, ty = i / nx;
        const PixelRect tile = PixelRect{r.x + tx * tileW, r.y + ty * tileH, tileW, tileH}.intersected(r);
        // The scratch memory goes back also when the tile throws.
        struct ArenaMark {
            TileArena &arena;
            std::size_t mark;
            // Going back to the mark, rather than emptying the arena, leaves alone whatever this
            // thread had allocated before the tile.
            ~ArenaMark() { arena.release(mark); }
        } scope{threadArena(), threadArena().mark()};
        RenderContext rc{scope.arena, linear};
        body(tile, rc);
    });
}

// Runs a render; an exception from any tile becomes false and an imaging error.
template <class Render>
[[nodiscard]] bool guardedRender(const Render &render, Error *error)
{
    try {
        // parallelFor rethrows a worker's exception on this thread once all tiles have ended, so
        // catching here is enough, and nothing is still writing when the caller clears the pixels.
        render();
        return true;
    } catch (const std::exception &e) {
        return setImagingError(error, kImagingRenderError,
                               QStringLiteral("The image could not be rendered: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        return setImagingError(error, kImagingRenderError,
                               QStringLiteral("The image could not be rendered: a part of it failed for an unknown reason."));
    }
}

// Copies floats to memory that will not be read soon, bypassing the cache where the
// destination is aligned for it.
void streamRow(float *dst, const float *src, std::size_t floats)
{
#if defined(__SSE2__)
    // The streaming store faults on an address that is not a multiple of 16. The source has no
    // such demand, as it is read with an unaligned load.
    if ((reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
        std::size_t i = 0;
        for (; i + 4 <= floats; i += 4)
            _mm_stream_ps(dst + i, _mm_loadu_ps(src + i));
        for (; i < floats; ++i)
            dst[i] = src[i];
        return;
    }
#endif
    std::memcpy(dst, src, floats * sizeof(float));
}

// 16 MiB, which a float output of 1024 x 1024 pixels just reaches.
constexpr std::int64_t kStreamBytes = std::int64_t(16) << 20;

// Streamed stores are weakly ordered. The fence puts them before whatever the thread stores next,
// such as the count that tells the caller its tiles are done.
void streamFence()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Indexed by channel R, G, B, A, holding the byte position in the pixel: in the ARGB table red
// sits at byte 1 and alpha at byte 0.
const int kOrderRGBA[4] = {0, 1, 2, 3};
const int kOrderARGB[4] = {1, 2, 3, 0};
const int kOrderBGRA[4] = {2, 1, 0, 3};

// RGBAf has no byte order and would fall into the default, but renderInto returns before asking
// for it.
const int *orderFor(PixelFormat f)
{
    switch (f) {
    case PixelFormat::ARGB8: return kOrderARGB;
    case PixelFormat::BGRA8: return kOrderBGRA;
    default: return kOrderRGBA;
    }
}

// An invalid colour space counts as not linear, so the context then treats its values as encoded.
bool isLinearSpace(const QColorSpace &cs)
{
    return cs.isValid() && cs.transferFunction() == QColorSpace::TransferFunction::Linear;
}

} // namespace

// The library may report 0 when it does not know the number of threads.
int machineThreadCount() { return std::max(1, int(std::thread::hardware_concurrency())); }

// Runs task(0) to task(n - 1), in no fixed order, and returns when all have ended. `threads`
// counts the caller; 0 or less means the machine's count. The caller works as well, so the job
// finishes even if no worker is free.
void parallelFor(int n, int threads, const std::function<void(int)> &task)
{
    if (n <= 0)
        return;
    if (threads <= 0)
        threads = machineThreadCount();
    ThreadPool &pool = ThreadPool::instance();
    // Never more helpers than tasks left over for them: 8 threads and 3 tasks give 2 helpers.
    const int helpers = std::min({threads - 1, n - 1, pool.workerCount()});
    // Without helpers an exception leaves at once and the remaining tasks do not run.
    if (helpers <= 0) {
        for (int i = 0; i < n; ++i)
            task(i);
        return;
    }
    auto job = std::make_shared<ParallelJob>();
    job->task = &task;
    job->count = n;
    pool.post(job, helpers);
    job->work();
    std::unique_lock<std::mutex> lock(job->mutex);
    // The caller's own work() ends when no index is left to claim, but helpers may still be busy
    // with theirs, and they use `task` and whatever it refers to.
    job->finished.wait(lock, [&] { return job->done.load() == n; });
    if (job->failure)
        std::rethrow_exception(job->failure);
}

int bytesPerPixel(PixelFormat format) { return format == PixelFormat::RGBAf ? 16 : 4; }

// The budget is in bytes, so a float surface may have a quarter of the pixels of an 8-bit one.
qint64 surfacePixelBudget(PixelFormat format) { return kSurfaceByteBudget / bytesPerPixel(format); }

// Sizes are rounded down: 99.9 counts as 99, and 0.9 as 0, which is refused. The whole sizes are
// written only on success, when they are known to fit an int.
bool fitsSurfaceBudget(double width, double height, PixelFormat format, int *wholeWidth, int *wholeHeight)
{
    // Checked as doubles first: a size from a document may be anything, and converting one
    // beyond int's range is undefined.
    if (!std::isfinite(width) || !std::isfinite(height))
        return false;
    const double w = std::floor(width), h = std::floor(height);
    if (!(w >= 1 && h >= 1) || w > kMaxSurfaceSide || h > kMaxSurfaceSide || w * h > double(surfacePixelBudget(format)))
        return false;
    if (wholeWidth)
        *wholeWidth = int(w);
    if (wholeHeight)
        *wholeHeight = int(h);
    return true;
}

// Takes doubles, so that a size too large for an int can still be reported as it was asked for.
Error surfaceTooLargeError(double width, double height)
{
    return imagingError(kImagingTooLargeError, QStringLiteral("An image of %1 x %2 pixels is too large to make (at most %3 pixels).")
                                                   .arg(width, 0, 'g', 6)
                                                   .arg(height, 0, 'g', 6)
                                                   .arg(surfacePixelBudget(PixelFormat::RGBA8)));
}

// ---- context ------------------------------------------------------------------------------

Context::Context(ContextOptions options) : myOptions(std::move(options))
{
    // Any output space that is not linear counts as sRGB here; createQImage converts from sRGB to
    // the real one afterwards.
    myLinear = isLinearSpace(myOptions.workingColorSpace);
    myOutputSrgb = !isLinearSpace(myOptions.outputColorSpace);
}

int Context::threadCount() const { return myOptions.threadCount > 0 ? myOptions.threadCount : machineThreadCount(); }

const Context &Context::shared()
{
    static const Context context;
    return context;
}

// Empty bounds or null memory are a success that writes nothing. A null image clears the area, and
// so does a failure, so that no half-rendered tiles are left.
bool Context::render(const Image &image, const Rect &bounds, void *data, std::ptrdiff_t rowBytes, PixelFormat format,
                     Error *error) const
{
    const PixelRect r = PixelRect::covering(bounds.integral());
    if (r.isEmpty() || !data)
        return true;
    auto *bytes = static_cast<unsigned char *>(data);
    // Row k of the output (top-down) is image row r.maxY() - 1 - k.
    auto outRow = [&](int y) { return bytes + std::ptrdiff_t(r.maxY() - 1 - y) * rowBytes; };
    auto clearAll = [&] {
        // Cleared row by row, because rowBytes may be larger than a row and the bytes between rows
        // are the caller's.
        for (int y = r.y; y < r.maxY(); ++y)
            std::memset(outRow(y), 0, std::size_t(r.w) * bytesPerPixel(format));
    };
    if (!image) {
        clearAll();
        return true;
    }
    if (!guardedRender([&] { renderInto(*image.node(), r, bytes, rowBytes, format); }, error)) {
        clearAll();
        return false;
    }
    return true;
}

// Tiles cover separate pixels, so they write to the output without locking.
void Context::renderInto(const ImageNode &node, const PixelRect &r, unsigned char *topRow, std::ptrdiff_t rowBytes,
                         PixelFormat format) const
{
    // Image rows count upwards and output rows downwards: with r.y 0 and height 4, image row 3
    // goes to output row 0.
    auto outRow = [&](int y) { return topRow + std::ptrdiff_t(r.maxY() - 1 - y) * rowBytes; };
    const bool encode = myLinear && myOutputSrgb; // working values must be encoded for output
    if (format == PixelFormat::RGBAf) {
        // The view starts at the lowest image row, which is the last in memory, and steps
        // backwards. For rowBytes of 1600 the stride is -400 floats.
        const MutablePixelView dst{reinterpret_cast<float *>(outRow(r.y)), -rowBytes / std::ptrdiff_t(sizeof(float)), r};
        // Outputs larger than the caches would hold are streamed past them; smaller ones,
        // likely read again soon, are written in place.
        const bool stream = std::int64_t(r.w) * r.h * 16 >= kStreamBytes;
        renderTiles(node, r, myOptions.tileSize, threadCount(), myLinear, [&](const PixelRect &tile, RenderContext &rc) {
            const MutablePixelView out = dst.sub(tile);
            if (!encode && stream) {
                // Rendered in cache and streamed out: the caller's memory is written once and
                // never read first.
                const MutablePixelView buf = rc.arena.allocateView(tile);
                renderNode(node, tile, buf, rc);
                for (int y = tile.y; y < tile.maxY(); ++y)
                    streamRow(out.row(y), buf.row(y), std::size_t(tile.w) * 4);
                streamFence();
                return;
            }
            renderNode(node, tile, out, rc);
            if (!encode)
                return;
            for (int y = tile.y; y < tile.maxY(); ++y) {
                float *p = out.row(y);
                for (int i = 0; i < tile.w; ++i, p += 4) {
                    // The transfer curve applies to straight colour, so alpha is divided out and
                    // multiplied back in. A value of 0.25 at alpha 0.5 is straight 0.5, encodes to
                    // about 0.735 and is stored as about 0.368; encoding 0.25 directly would give
                    // about 0.537.
                    const float a = std::clamp(p[3], 0.0f, 1.0f);
                    // Also keeps the division below from dividing by zero.
                    if (a <= 0) {
                        p[0] = p[1] = p[2] = p[3] = 0;
                        continue;
                    }
                    for (int c = 0; c < 3; ++c)
                        p[c] = color::encodeFast(std::clamp(p[c] / a, 0.0f, 1.0f)) * a;
                    p[3] = a;
                }
            }
        });
        return;
    }
    const int *order = orderFor(format);
    renderTiles(node, r, myOptions.tileSize, threadCount(), myLinear, [&](const PixelRect &tile, RenderContext &rc) {
        // Bytes cannot hold the working floats, so the tile is rendered into scratch memory and
        // encoded from there row by row.
        const MutablePixelView buf = rc.arena.allocateView(tile);
        renderNode(node, tile, buf, rc);
        for (int y = tile.y; y < tile.maxY(); ++y)
            color::encodeRow8(buf.row(y), outRow(y) + std::ptrdiff_t(tile.x - r.x) * 4, tile.w, encode, order);
    });
}

// Returns a null QImage on failure. A null image or empty bounds give one too, but without setting
// an error.
QImage Context::createQImage(const Image &image, const Rect &bounds, QImage::Format format, Error *error) const
{
    const Rect whole = bounds.integral();
    if (!image || whole.isNull() || whole.isEmpty())
        return {};
    const bool isFloat = format == QImage::Format_RGBA32FPx4_Premultiplied || format == QImage::Format_RGBA32FPx4;
    // Just two float formats are rendered as floats; any other is rendered as 8-bit premultiplied
    // BGRA and converted at the end.
    const PixelFormat pixels = isFloat ? PixelFormat::RGBAf : PixelFormat::BGRA8;
    if (whole.isInfinite() || !fitsSurfaceBudget(whole.size.width, whole.size.height, pixels)) {
        if (error)
            *error = surfaceTooLargeError(whole.size.width, whole.size.height);
        return {};
    }
    const PixelRect r = PixelRect::covering(whole);
    QImage out(r.w, r.h, isFloat ? QImage::Format_RGBA32FPx4_Premultiplied : QImage::Format_ARGB32_Premultiplied);
    // The allocation can fail even for a size within the budget.
    if (out.isNull()) {
        if (error)
            *error = surfaceTooLargeError(r.w, r.h);
        return {};
    }
    if (!render(image, r.toRect(), out.bits(), out.bytesPerLine(), pixels, error))
        return {};
    // The pixels are encoded for the output space when it is sRGB or linear; anything else is
    // reached by converting from sRGB.
    const QColorSpace &ocs = myOptions.outputColorSpace;
    if (ocs.isValid() && myOutputSrgb && ocs != QColorSpace(QColorSpace::SRgb)) {
        // The tag has to come first: the conversion starts from the space the image says it is in.
        out.setColorSpace(QColorSpace(QColorSpace::SRgb));
        out.convertToColorSpace(ocs);
    } else {
        out.setColorSpace(ocs.isValid() ? ocs : QColorSpace(QColorSpace::SRgb));
    }
    // Comes last, so that rendering and colour conversion work on the premultiplied format chosen
    // above; a straight format is reached only here.
    if (format != out.format())
        out = out.convertToFormat(format);
    return out;
}

// ---- accumulator --------------------------------------------------------------------------

ImageAccumulator::ImageAccumulator(const Rect &extent, PixelFormat format)
    : myAskedExtent(extent), myExtent(extent.integral()), myFormat(format)
{
    // The budget is checked on the rect's own doubles, before anything becomes an int.
    myValid = !myExtent.isInfinite() && !myExtent.isNull()
        && fitsSurfaceBudget(myExtent.size.width, myExtent.size.height, format);
    if (myValid) {
        myPixels = PixelRect::covering(myExtent);
    } else {
        myPixels = {};
        myExtent = Rect::null();
    }
    // Allocates the buffer, with no elements when the extent was refused.
    clear();
}

// Makes a new zeroed buffer instead of overwriting the old one, so images handed out earlier keep
// their pixels. Afterwards exactly one of the two buffers is set, according to the format.
void ImageAccumulator::clear()
{
    const std::size_t n = std::size_t(std::max(0, myPixels.w)) * std::size_t(std::max(0, myPixels.h)) * 4;
    if (myFormat == PixelFormat::RGBAf) {
        myFloat = std::make_shared<std::vector<float>>(n, 0.0f);
        myBytes.reset();
    } else {
        myBytes = std::make_shared<std::vector<unsigned char>>(n, 0);
        myFloat.reset();
    }
}

void ImageAccumulator::detach()
{
    // Images handed out keep the old buffer; writing goes to a copy.
    if (myFloat && myFloat.use_count() > 1)
        myFloat = std::make_shared<std::vector<float>>(*myFloat);
    if (myBytes && myBytes.use_count() > 1)
        myBytes = std::make_shared<std::vector<unsigned char>>(*myBytes);
}

bool ImageAccumulator::setImage(const Image &image, const Context &context, Error *error)
{
    return setImage(image, myExtent, context, error);
}

// Redraws just the part of the extent under dirtyRect, widened to whole pixels; pixels outside it
// keep their values. A rectangle that misses the extent is a success.
bool ImageAccumulator::setImage(const Image &image, const Rect &dirtyRect, const Context &context, Error *error)
{
    if (!myValid) {
        if (error)
            *error = surfaceTooLargeError(myAskedExtent.size.width, myAskedExtent.size.height);
        return false;
    }
    const PixelRect r = PixelRect::covering(dirtyRect.intersection(myExtent).integral()).intersected(myPixels);
    if (r.isEmpty())
        return true;
    // Only a buffer no image refers to can be overwritten in place.
    if ((myFloat && myFloat.use_count() > 1) || (myBytes && myBytes.use_count() > 1)) {
        // When everything is redrawn the old pixels need not be copied, so a fresh buffer will do.
        // A partial redraw needs them for the area outside `r`.
        if (r == myPixels)
            clear();
        else
            detach();
    }
    // Drawing the empty image for a null one gives the code below a node to work with.
    const Image src = image ? image : Image::empty();
    const ImageNode &node = *src.node();
    const bool linear = context.isLinear();
    if (myFloat) {
        // A positive stride: unlike a caller's memory in render(), this buffer stores its lowest
        // image row first.
        const MutablePixelView all{myFloat->data(), std::ptrdiff_t(myPixels.w) * 4, myPixels};
        if (guardedRender([&] {
                renderTiles(node, r, context.options().tileSize, context.threadCount(), linear,
                            [&](const PixelRect &tile, RenderContext &rc) { renderNode(node, tile, all.sub(tile), rc); });
            }, error))
            return true;
        // Only the part being redrawn is lost on failure.
        all.sub(r).clear();
        return false;
    }
    unsigned char *base = myBytes->data();
    // Address of pixel (r.x, y). For a buffer at (10, 20) that is 100 wide, with r.x 15 and y 22,
    // the offset is (2 * 100 + 5) * 4 = 820 bytes.
    auto row = [&](int y) { return base + (std::ptrdiff_t(y - myPixels.y) * myPixels.w + (r.x - myPixels.x)) * 4; };
    if (guardedRender([&] {
            renderTiles(node, r, context.options().tileSize, context.threadCount(), linear, [&](const PixelRect &tile, RenderContext &rc) {
                const MutablePixelView buf = rc.arena.allocateView(tile);
                renderNode(node, tile, buf, rc);
                // Bytes are stored straight, and encoded whenever the working space is linear; the
                // context's output space plays no part here.
                for (int y = tile.y; y < tile.maxY(); ++y)
                    color::encodeRowStraight8(buf.row(y), row(y) + std::ptrdiff_t(tile.x - r.x) * 4, tile.w, linear);
            });
        }, error))
        return true;
    for (int y = r.y; y < r.maxY(); ++y)
        std::memset(row(y), 0, std::size_t(r.w) * 4);
    return false;
}

// Wraps the buffer without copying it. The node's share in `owner` keeps the memory alive and
// raises the use count, by which setImage knows not to write in place.
Image ImageAccumulator::image() const
{
    if (myPixels.isEmpty())
        return Image::empty();
    BitmapData d;
    d.width = myPixels.w;
    d.height = myPixels.h;
    d.topDown = false;
    if (myFloat) {
        d.layout = BitmapLayout::RGBAf;
        d.bytes = reinterpret_cast<const unsigned char *>(myFloat->data());
        d.rowBytes = std::ptrdiff_t(myPixels.w) * 16;
        d.owner = myFloat;
    } else {
        // Straight encoded bytes, matching what setImage stores through encodeRowStraight8.
        d.layout = BitmapLayout::RGBA8;
        d.bytes = myBytes->data();
        d.rowBytes = std::ptrdiff_t(myPixels.w) * 4;
        d.owner = myBytes;
    }
    return Image(std::make_shared<BitmapNode>(std::move(d), myPixels.x, myPixels.y));
}

// Returns false, with the target untouched, when the accumulator holds floats or the target
// differs in format or size. The target must cover the whole extent even if `rect` is small.
bool ImageAccumulator::copyPremultipliedInto(QImage &target, const Rect &rect) const
{
    if (!myBytes || target.format() != QImage::Format_RGBA8888_Premultiplied || target.width() != myPixels.w
        || target.height() != myPixels.h)
        return false;
    const PixelRect r = PixelRect::covering(rect.intersection(myExtent).integral()).intersected(myPixels);
    if (r.isEmpty())
        return true;
    const unsigned char *base = myBytes->data();
    // Taken once, before the tasks start: bits() may detach a shared QImage, which must not happen
    // on several threads at once.
    unsigned char *out = target.bits();
    const std::ptrdiff_t outRowBytes = target.bytesPerLine();
    constexpr int kRowsPerTask = 32;
    // Rows are handed out in groups of 32: 100 rows make 4 tasks, the last with 4 rows.
    parallelFor((r.h + kRowsPerTask - 1) / kRowsPerTask, machineThreadCount(), [&](int task) {
        const int y0 = r.y + task * kRowsPerTask, y1 = std::min(r.maxY(), y0 + kRowsPerTask);
        for (int y = y0; y < y1; ++y) {
            // Stored rows run bottom-up, the target's top-down.
            const unsigned char *src = base + (std::ptrdiff_t(y - myPixels.y) * myPixels.w + (r.x - myPixels.x)) * 4;
            // With the extent starting at y 0 and 1080 high, image row 0 goes to target row 1079.
            unsigned char *dst = out + std::ptrdiff_t(myPixels.maxY() - 1 - y) * outRowBytes + std::ptrdiff_t(r.x - myPixels.x) * 4;
            for (int i = 0; i < r.w * 4; i += 4) {
                const unsigned a = src[i + 3];
                if (a == 255) {
                    std::memcpy(dst + i, src + i, 4);
                    continue;
                }
                // Adding 127 rounds to nearest: at alpha 128, 200 becomes 100 (from 100.39) and
                // 201 becomes 101 (from 100.89). Alpha 0 gives 0.
                for (int c = 0; c < 3; ++c)
                    dst[i + c] = static_cast<unsigned char>((src[i + c] * a + 127) / 255);
                dst[i + 3] = static_cast<unsigned char>(a);
            }
        }
    });
    return true;
}

// ---- drawing layer ------------------------------------------------------------------------

DrawingLayer::DrawingLayer(Size size) : mySize(size)
{
    // A positive size under one pixel still gets one pixel each way.
    const double w = size.width > 0 ? std::max(1.0, size.width) : size.width;
    const double h = size.height > 0 ? std::max(1.0, size.height) : size.height;
    int pixelsWide = 0, pixelsHigh = 0;
    // 0.4 was raised to 1 above and 10.7 becomes 10 here, while zero, negative and NaN sizes pass
    // through unchanged and are refused. On refusal myImage stays null, which the other methods
    // check for.
    if (!fitsSurfaceBudget(w, h, PixelFormat::BGRA8, &pixelsWide, &pixelsHigh)) {
        myError = surfaceTooLargeError(size.width, size.height);
        return;
    }
    myImage = QImage(pixelsWide, pixelsHigh, QImage::Format_ARGB32_Premultiplied);
    if (myImage.isNull()) {
        myError = surfaceTooLargeError(size.width, size.height);
        return;
    }
    myImage.setColorSpace(QColorSpace(QColorSpace::SRgb));
    // From here on the size is that of the real pixels, not the one asked for.
    mySize = Size(pixelsWide, pixelsHigh);
    // A new QImage's memory is uninitialised.
    clear();
}

void DrawingLayer::clear()
{
    if (!myImage.isNull())
        myImage.fill(Qt::transparent);
}

QPainter *DrawingLayer::beginPainting()
{
    if (myImage.isNull())
        return nullptr;
    myPainter = std::make_unique<QPainter>(&myImage);
    myPainter->setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the bottom left and turns y upwards: in a layer 100 high, y 0 lands on
    // the bottom edge and y 100 on the top one.
    myPainter->translate(0, myImage.height());
    myPainter->scale(1, -1);
    return myPainter.get();
}

// Destroys the painter, so the pointer from beginPainting must not be used afterwards. Without a
// painter it does nothing.
void DrawingLayer::endPainting()
{
    if (myPainter)
        myPainter->end();
    myPainter.reset();
}

Image DrawingLayer::image() const
{
    if (myImage.isNull())
        return Image::empty();
    return Image::fromQImage(myImage);
}

} // namespace tq
