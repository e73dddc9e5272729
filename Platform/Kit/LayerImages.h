#pragma once
// The images layers render into: backings, shadows, contents placed by gravity.
#include "Platform/Base/Geometry.h"
#include "Platform/Kit/Layer.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <optional>
#include <vector>

namespace tq {

// The largest side of an image a layer renders (backing, tile, shadow); larger layers draw tiled.
inline constexpr int kMaximumLayerImageSide = 8192;

// Whether an image of `size` points at `devicePixelRatio` stays within the limit.
bool fitsLayerImage(Size size, double devicePixelRatio);
// A transparent premultiplied image of `size` points at `devicePixelRatio`, whose fonts
// measure one point to a point (72 dots per inch); null when empty or beyond the limit.
QImage newLayerImage(Size size, double devicePixelRatio);
// The same, its pixels left as the allocator gave them (for a thread that clears them itself).
QImage newUnclearedLayerImage(Size size, double devicePixelRatio);
// Maps `painter`, on an image of `bounds` (points) at `devicePixelRatio`, to y-up layer
// coordinates, as every layer image is drawn.
void mapPainterToLayerImage(QPainter &painter, const Rect &bounds, double devicePixelRatio);
// A device whose font metrics measure in points, as the layer images do.
QPaintDevice *pointMetricsDevice();
// Where contents of `imageSize` land in `bounds` under `gravity`.
Rect contentsRect(ContentsGravity gravity, const Rect &bounds, Size imageSize);
// A layer's prepared images (shadow, rounded shapes, masked contents) up to this many device
// pixels wide are made whole, and shared by the layers of one size; wider ones (a body zoomed far
// in) in tiles of columns, only those in view: it shows at most its own width of them, a zoom
// makes every image anew at each step, and a scroll makes only the tiles it brings into view.
inline constexpr int kWholeLayerImageColumns = 2048;
inline constexpr int kLayerImageTileColumns = 512;
// The columns of its image that a layer of `bounds` prepares while `visible` (its own
// coordinates) shows: all of them up to kWholeLayerImageColumns, else the tiles in view.
ImageColumns preparedColumns(const Rect &bounds, const Rect &visible, double devicePixelRatio);
// `columns` cut where the tiles of kLayerImageTileColumns meet (whole columns stay as they are
// when `tiled` is false).
std::vector<ImageColumns> columnTiles(const ImageColumns &columns, bool tiled = true);
// All the columns of an image of `size` points.
ImageColumns wholeColumns(Size size, double devicePixelRatio);
// Where `columns` of a layer image of `bounds` land (`bounds` itself for all of them).
Rect columnsRect(const Rect &bounds, const ImageColumns &columns, double devicePixelRatio);
// Wide shadows blur a copy at most this many times smaller.
inline constexpr int kShadowDownscaleLimit = 4;
// How many shadows of plain rounded bodies are kept for sharing.
inline constexpr int kSharedShadowCacheEntries = 256;
// The shadow of a rounded body (its background's rounded rect blurred, as makeShadowImage
// blurs it), shared by every body of the same size and look; null beyond the limit. Only its
// `columns` (of the shadow's image, `pad` points wider on each side than the body) where given.
// Main thread only.
QImage sharedRoundedShadow(Size size, double cornerRadius, const QColor &color, double radius, double pad, double devicePixelRatio,
                           std::optional<ImageColumns> columns = std::nullopt);
// `image` smoothly scaled to `pixels`, shared by every layer showing the same image at that
// size (posters of one file); null beyond the limit. Main thread only.
QImage sharedScaledImage(const QImage &image, QSize pixels);
inline constexpr int kSharedScaledImageEntries = 256;
// The pixels within `part` of `image` smoothly scaled to `pixels` (sharedScaledImage's, cut):
// an enlargement computes only that part, so that a poster filling a body zoomed far in costs
// what shows of it, not the square of the zoom. Pixel for pixel Qt's for opaque and
// premultiplied images; straight alpha, 24-bit and grey ones are painted as Qt paints them,
// a few pixels a level or two apart. Shared like the scaled images; null beyond the limit.
// Main thread only.
QImage sharedScaledImagePart(const QImage &image, QSize pixels, QRect part);
// The same, not kept.
QImage scaledImagePart(const QImage &image, QSize pixels, QRect part);
// Contents scaled to `pixels` and drawn into `target`: the pixels that reach `area` (with room
// for the painter's filtering at the cut), and the rect they are drawn into so that each lands
// where it does in the whole (`target` itself when the part is the whole).
struct ScaledContentsPart {
    QRect pixels;
    Rect rect;
};
ScaledContentsPart scaledContentsPart(const Rect &target, QSize pixels, const Rect &area);
// A rounded rect of `size` points filled with `color` (borderWidth 0), or its outline stroked
// `borderWidth` wide inside the bounds, as drawn straight onto a painter; shared by every body
// of the same size and look, so that a body costs one image blend instead of a path fill.
// Main thread only.
// Only its `columns` where given.
QImage sharedRoundedShape(Size size, double cornerRadius, const QColor &color, double borderWidth, double devicePixelRatio,
                          std::optional<ImageColumns> columns = std::nullopt);
inline constexpr int kSharedRoundedShapeEntries = 256;
// `contents` placed by `gravity` in a layer of `size` points and cut to its rounded bounds, as
// a rounded clip would cut it; shared like the scaled images; only its `columns` where given.
// Main thread only.
QImage sharedMaskedContents(const QImage &contents, ContentsGravity gravity, Size size, double cornerRadius, double devicePixelRatio,
                            std::optional<ImageColumns> columns = std::nullopt);
// The rounded rect a layer fills, strokes and masks with (radius clamped to half the shorter side).
QPainterPath roundedLayerPath(const Rect &r, double radius);

// Cuts `image`, drawn 1:1 into `target` (y-up points), down to its pixels that are not fully
// transparent, and answers where the rest lands; drawing it there shows the same. Images that
// would be scaled, and images with nothing to cut, stay as they are.
Rect trimTransparentMargins(QImage &image, const Rect &target, double devicePixelRatio);

// A premultiplied image enlarged to `size` with the very pixels of Qt's smooth scaling (which
// its shadows were blurred with); `alphaOnly` when every colour channel is zero, which mixes
// only the alpha.
QImage smoothlyEnlarged(const QImage &image, QSize size, bool alphaOnly = false);
// The pixels within `part` of smoothlyEnlarged(image, size, alphaOnly), at the cost of the part;
// also of an opaque or premultiplied image in another byte order, as Qt's smooth scaling gives
// them (in the image's format).
QImage smoothlyEnlargedPart(const QImage &image, QSize size, QRect part, bool alphaOnly = false);

// The shape's alpha in `color`, blurred by `radius` points, with `pad` points of room around.
QImage makeShadowImage(const QImage &shape, const QColor &color, double radius, double pad, double devicePixelRatio);

} // namespace tq
