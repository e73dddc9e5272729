#pragma once
// What the layer compositor draws with. LayerPainter is the little of QPainter that compositing
// uses; DirectLayerPainter draws straight onto a QPainter (offscreen layer images, small repaints),
// DisplayListRecorder records flat, immutable operations instead, which a DisplayList replays
// onto a painter or, for a large area, in horizontal bands on compositing threads of its own.
//
// An operation holds everything it draws with: its transform, opacity, composition mode, a clip
// shared with the operations under the same clip, its device bounds and its data (a QImage, or a
// path with a brush or pen), as implicitly shared handles taken on the main thread. Replaying
// reads only those, so bands may run elsewhere while the main thread waits: the layers, their
// caches and text are made before the list is, on the main thread.
#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRegion>
#include <QTransform>
#include <memory>
#include <optional>
#include <vector>

namespace tq {

class LayerPainter {
public:
    virtual ~LayerPainter();
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(double dx, double dy) = 0;
    virtual void scale(double sx, double sy) = 0;
    // The opacity of what is drawn next (not multiplied with the current one, as QPainter's).
    virtual void setOpacity(double opacity) = 0;
    virtual void setCompositionMode(QPainter::CompositionMode mode) = 0;
    // Intersects the clip with `path`, in the current coordinates.
    virtual void clipToPath(const QPainterPath &path) = 0;
    virtual void drawImage(const QRectF &target, const QImage &image) = 0;
    virtual void fillPath(const QPainterPath &path, const QBrush &brush) = 0;
    virtual void strokePath(const QPainterPath &path, const QPen &pen) = 0;
    // The current coordinates to device pixels.
    virtual QTransform deviceTransform() const = 0;
};

class DirectLayerPainter final : public LayerPainter {
public:
    explicit DirectLayerPainter(QPainter &painter) : myPainter(painter) {}
    void save() override { myPainter.save(); }
    void restore() override { myPainter.restore(); }
    void translate(double dx, double dy) override { myPainter.translate(dx, dy); }
    void scale(double sx, double sy) override { myPainter.scale(sx, sy); }
    void setOpacity(double opacity) override { myPainter.setOpacity(opacity); }
    void setCompositionMode(QPainter::CompositionMode mode) override { myPainter.setCompositionMode(mode); }
    void clipToPath(const QPainterPath &path) override { myPainter.setClipPath(path, Qt::IntersectClip); }
    void drawImage(const QRectF &target, const QImage &image) override;
    void fillPath(const QPainterPath &path, const QBrush &brush) override { myPainter.fillPath(path, brush); }
    void strokePath(const QPainterPath &path, const QPen &pen) override { myPainter.strokePath(path, pen); }
    QTransform deviceTransform() const override { return myPainter.deviceTransform(); }

private:
    QPainter &myPainter;
};

// A clip path (in its coordinates, which `transform` maps to the list's base), within its parent's.
struct DisplayClip {
    std::shared_ptr<const DisplayClip> parent;
    QTransform transform;
    QPainterPath path;
    QRect deviceBounds; // device pixels the clip may let through (within the parent's)
};

struct DisplayOperation {
    enum class Kind { Image, Fill, Stroke };
    Kind kind = Kind::Image;
    QTransform transform; // from the operation's coordinates to the list's base coordinates
    double opacity = 1;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    std::shared_ptr<const DisplayClip> clip;
    QRect deviceBounds; // device pixels the operation may change
    QRectF target;      // Image: where the whole image lands
    QImage image;
    QPainterPath path; // Fill, Stroke
    // Only fills and strokes have one: most operations are images, and a frame makes a thousand.
    std::optional<QBrush> brush;
    std::optional<QPen> pen;
};

// Where a display list may replay in bands: the rows of the image a painter draws into.
struct BandTarget {
    QImage *device = nullptr;
    QTransform deviceBase;            // the base coordinates to device pixels
    QRegion systemClip;               // device pixels; empty: the whole device
    QRectF clipRect;                  // the painter's own clip, in base coordinates
    QPainter::RenderHints hints;
    QRect area;                       // the device pixels that may change
    qint64 pixels = 0;                // how many of them
};

// Repaints up to this many bands at once, each at least this many device rows high; fewer
// operations or pixels than these replay on the calling thread.
inline constexpr int kCompositeBandsMax = 8;
inline constexpr int kCompositeBandMinHeight = 64;
inline constexpr size_t kCompositeBandsMinOperations = 32;
inline constexpr qint64 kCompositeBandsMinPixels = 128 * 1024;

// The bands worth using for `pixels` device pixels within `area` and `operations` operations,
// with `threads` compositing threads beside the caller; 1 replays on the caller.
int compositeBandCount(const QRect &area, qint64 pixels, size_t operations, int threads);
// The compositing threads (a pool of their own, neither the tiles' nor Qt's global one).
int compositingThreadCount();

// The target of `painter` for replay in bands, when it paints a QImage with the raster engine,
// translates and scales only, draws plainly (opaque, source-over, no clip of its own but
// `clipRect`) and `clipRect` covers enough pixels; nullopt: draw straight onto the painter.
std::optional<BandTarget> bandTargetOf(QPainter &painter, const QRectF &clipRect);

class DisplayList {
public:
    const std::vector<DisplayOperation> &operations() const { return myOperations; }
    bool isEmpty() const { return myOperations.empty(); }
    // Replays onto `painter`, whose world transform is the list's base, on this thread.
    void replay(QPainter &painter) const;
    // Replays into `target` in bands (compositeBandCount), on this thread and the compositing
    // threads, each band taken by whichever is free, and returns when all are done: how many
    // bands ran (0: none, replay on this thread). Bands no thread took run here.
    int replayInBands(const BandTarget &target) const;

private:
    friend class DisplayListRecorder;
    std::vector<DisplayOperation> myOperations;
};

// Records what is drawn into a DisplayList; coordinates start at the list's base, which
// `deviceBase` maps to device pixels. Operations outside `deviceArea` are left out. Room for
// `expectedOperations` (the last frame's count) is made at once.
class DisplayListRecorder final : public LayerPainter {
public:
    DisplayListRecorder(const QTransform &deviceBase, const QRect &deviceArea, size_t expectedOperations = 0);
    void save() override;
    void restore() override;
    void translate(double dx, double dy) override;
    void scale(double sx, double sy) override;
    void setOpacity(double opacity) override { myState.opacity = opacity; }
    void setCompositionMode(QPainter::CompositionMode mode) override { myState.mode = mode; }
    void clipToPath(const QPainterPath &path) override;
    void drawImage(const QRectF &target, const QImage &image) override;
    void fillPath(const QPainterPath &path, const QBrush &brush) override;
    void strokePath(const QPainterPath &path, const QPen &pen) override;
    QTransform deviceTransform() const override { return myState.transform * myDeviceBase; }

    DisplayList takeList();

private:
    struct State {
        QTransform transform;
        double opacity = 1;
        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
        std::shared_ptr<const DisplayClip> clip;
    };
    // Adds an operation of `kind` reaching `localBounds` (current coordinates); null when it
    // cannot show.
    DisplayOperation *add(DisplayOperation::Kind kind, const QRectF &localBounds);
    QTransform myDeviceBase;
    QRect myDeviceArea;
    State myState;
    std::vector<State> myStack;
    DisplayList myList;
};

} // namespace tq
