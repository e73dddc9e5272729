#pragma once
// Rendering: a Context turns a rectangle of an image recipe into pixels, in tiles spread over a
// thread pool sized to the machine. Output rows are top-down (the first row is the top of the
// rectangle), as bitmaps and QImage store them.
//
// An ImageAccumulator materialises a recipe into a buffer of its own, so that later frames
// read pixels instead of re-running the recipe. A DrawingLayer is an offscreen QImage with a
// QPainter in y-up space whose content becomes an image.
//
// Every surface the engine allocates for a caller (accumulators, drawing layers, QImages of a
// render, PDF pages) is held to one budget, so that a size from a document or a file can never
// ask for more memory than a frame could use. A render that fails inside a tile (an exception
// from a kernel, a plug-in or an allocation) fails as a whole: the caller gets false and an
// imaging error, and the pixels of the request are cleared rather than left unwritten.
#include "Platform/Base/Error.h"
#include "Platform/Imaging/Image.h"

#include <QColorSpace>
#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>

namespace tq {

enum class PixelFormat {
    RGBA8, // bytes R, G, B, A, premultiplied
    ARGB8, // bytes A, R, G, B, premultiplied
    BGRA8, // bytes B, G, R, A, premultiplied (QImage::Format_ARGB32_Premultiplied)
    RGBAf, // floats R, G, B, A, premultiplied
};
int bytesPerPixel(PixelFormat format);

// Bytes one surface may hold: 64 Mi pixels of 8-bit RGBA (8192 x 8192), a quarter as many
// float pixels.
constexpr qint64 kSurfaceByteBudget = qint64(256) << 20;
// And at most this many pixels a side, as painters and QImage handle well.
constexpr int kMaxSurfaceSide = 16384;
qint64 surfacePixelBudget(PixelFormat format);
// Whether a size in pixels is finite, at least one pixel each way and within the budget for the
// format (and the side limit) once truncated to whole pixels; on success the whole pixels are stored.
bool fitsSurfaceBudget(double width, double height, PixelFormat format, int *wholeWidth = nullptr,
                       int *wholeHeight = nullptr);
// The error a refused surface reports.
Error surfaceTooLargeError(double width, double height);

struct ContextOptions {
    // The space the engine computes in; an invalid colour space means "none": the math then
    // works on the encoded values. Default: linear sRGB.
    QColorSpace workingColorSpace = QColorSpace(QColorSpace::SRgbLinear);
    // The space 8-bit output and QImages are encoded in (sRGB unless set).
    QColorSpace outputColorSpace = QColorSpace(QColorSpace::SRgb);
    // Accepted for compatibility; the engine always renders on the CPU.
    bool useSoftwareRenderer = false;
    // 0: one thread per processor.
    int threadCount = 0;
    // The largest tile side; a render takes smaller tiles where that keeps every thread busy.
    int tileSize = 256;
};

// The side of the square tiles a render of `width` x `height` pixels on `threads` threads
// takes: at most `maxSide`, small enough for at least kTilesPerThread tiles per thread (an
// uneven share of a few large tiles leaves threads idle), never below kMinTileSide.
constexpr int kTilesPerThread = 4;
constexpr int kMinTileSide = 32;
int tileSideFor(int width, int height, int maxSide, int threads);

// Runs n tasks over at most `threads` threads (the calling thread takes part); returns when
// all are done. Safe to call from inside a task. When a task throws, the tasks not yet started
// are skipped and the first exception is rethrown to the caller once the running ones end.
void parallelFor(int n, int threads, const std::function<void(int)> &task);
int machineThreadCount();

class Context {
public:
    explicit Context(ContextOptions options = {});

    const ContextOptions &options() const { return myOptions; }
    int threadCount() const;
    void setThreadCount(int count) { myOptions.threadCount = count; }
    bool isLinear() const { return myLinear; }

    // Renders `bounds` (pixel-aligned: its integral rect is used) into memory with rowBytes
    // per row, rows top-down. Pixels outside the image are transparent. False with `error` set
    // when a tile fails; the memory of the request is then transparent.
    [[nodiscard]] bool render(const Image &image, const Rect &bounds, void *data, std::ptrdiff_t rowBytes, PixelFormat format,
                Error *error = nullptr) const;
    // A QImage of `bounds` (ARGB32 premultiplied, or RGBA32FPx4 premultiplied for float),
    // tagged with the output colour space; null for a null or empty request, and null with
    // `error` set for bounds beyond the surface budget or a failed render.
    QImage createQImage(const Image &image, const Rect &bounds, QImage::Format format = QImage::Format_ARGB32_Premultiplied,
                        Error *error = nullptr) const;

    // The shared default context (linear working space, sRGB output, all processors).
    static const Context &shared();

private:
    // The render proper; tiles may throw.
    void renderInto(const ImageNode &node, const PixelRect &r, unsigned char *topRow, std::ptrdiff_t rowBytes,
                    PixelFormat format) const;
    ContextOptions myOptions;
    bool myLinear = true;
    bool myOutputSrgb = true;
};

class ImageAccumulator {
public:
    // extent is made integral; format decides the precision kept (8-bit or float). An extent
    // beyond the surface budget (or infinite) makes an invalid accumulator that holds nothing.
    ImageAccumulator(const Rect &extent, PixelFormat format);

    bool isValid() const { return myValid; }
    Rect extent() const { return myExtent; }
    PixelFormat format() const { return myFormat; }
    // Renders the image over the whole extent (replacing the content) with the given context.
    // False with `error` set for an invalid accumulator or a failed render (whose rectangle is
    // then transparent).
    [[nodiscard]] bool setImage(const Image &image, const Context &context = Context::shared(), Error *error = nullptr);
    // Renders only `dirtyRect` of it.
    [[nodiscard]] bool setImage(const Image &image, const Rect &dirtyRect, const Context &context = Context::shared(),
                  Error *error = nullptr);
    void clear();
    // The content as an image; later changes do not alter images already handed out.
    Image image() const;
    // Writes `rect` of an 8-bit accumulator into `target` (QImage::Format_RGBA8888_Premultiplied,
    // rows top-down, of the extent's size) as a render of image() into it would, but straight from
    // the stored bytes instead of through the working space. False (nothing written) for a float
    // accumulator or a target of another size or format.
    bool copyPremultipliedInto(QImage &target, const Rect &rect) const;

private:
    void detach();
    bool myValid = false;
    Rect myAskedExtent; // what the caller asked for, named in the refusal
    Rect myExtent;
    PixelRect myPixels;
    PixelFormat myFormat;
    std::shared_ptr<std::vector<float>> myFloat;       // float formats: working values, rows bottom-up
    std::shared_ptr<std::vector<unsigned char>> myBytes; // 8-bit: straight encoded RGBA, rows bottom-up
};

// An offscreen drawing surface of whole pixels at (0, 0); the painter draws in y-up space.
// A size that is not finite, under one pixel or beyond the surface budget makes an invalid
// layer (no pixels, no painter, an empty image) whose error() says why.
class DrawingLayer {
public:
    explicit DrawingLayer(Size size);

    Size size() const { return mySize; }
    bool isValid() const { return !myImage.isNull(); }
    const Error &error() const { return myError; }
    // Fills with transparent pixels.
    void clear();
    // A painter whose coordinates are y-up, origin at the lower left; end it before image().
    QPainter *beginPainting();
    void endPainting();
    QImage &qImage() { return myImage; }
    // The layer's pixels as an image with extent (0, 0, width, height).
    Image image() const;

private:
    Size mySize;
    QImage myImage;
    Error myError;
    std::unique_ptr<QPainter> myPainter;
};

} // namespace tq
