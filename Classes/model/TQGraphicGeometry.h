#pragma once
// The arithmetic of a graphic's placement, as plain functions: its own transform from offset,
// scale and angle, the step into scene coordinates through its track, the rotated-with-effects
// test and the poster's size. The graphic classes call these with their current values.
//
// Transforms are composed as transform objects (appendTransform) and reach the image engine
// only through toEngineMatrix(), the one conversion of the conventions; the rotation is
// composed in the engine's terms and stored back through fromEngineMatrix().
#include "Platform/Base/AffineTransform.h"
#include "Platform/Imaging/Image.h"

#include <QString>
#include <functional>
#include <optional>

namespace tq {

// Whether an extent can be rendered or measured: not null, not infinite, origin within the
// float range. (Empty extents pass; callers that need area test that themselves.)
bool tqIsFiniteExtent(const Rect &extent);

// The graphic's own transform for its image (key empty, forImage true) or for the values of
// the attribute with `key`. "offset", "origin", "frame" and "startPoint" values are already in
// the parent's coordinates (identity); a scale other than (1, 1) applies except to "scale"
// itself; the angle rotates only the image, about the centre of the scaled `filteredExtent`
// (the scene's centre for an infinite or missing extent); the offset moves everything.
// `filteredExtent` is asked only when the image is rotated.
AffineTransform tqGraphicTransform(const QString &key, bool forImage, Size scale, float angle, Point offset,
                                   const std::function<Rect()> &filteredExtent, Size sceneSize);

// The step from track to scene coordinates appended to `toTrack`: the track's own transform
// (when the graphic is not the track itself), then the track's origin unless the attribute's
// key is "origin".
AffineTransform tqAppendTrackTransform(AffineTransform toTrack, const AffineTransform *trackTransform, Point trackOrigin,
                                       const QString &key);

// A rotated graphic with an active effect renders its filtered image once, unrotated, into an
// accumulator before the rotation applies.
bool tqNeedsAccumulator(float angle, bool hasCurrentLeafFilter, const Image &filtered);

// The poster of an image: the rect to render and the factor to scale the image by first (1
// for full size). Nothing for an image under 10 pixels wide or high; an infinite image gives
// its (0, 0, 512, 512).
struct TQPosterGeometry {
    Rect rect;
    double scale = 1.0;
};
std::optional<TQPosterGeometry> tqPosterGeometry(const Rect &extent);

} // namespace tq
