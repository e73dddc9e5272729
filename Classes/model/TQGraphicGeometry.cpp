/*
 * Composes a graphic's placement from the values passed in and keeps no state between calls.
 * tqGraphicTransform() applies scale, then rotation, then offset, and tqAppendTrackTransform()
 * carries such a result on into scene coordinates. The rotation, the accumulator test and the
 * poster size all ask tqIsFiniteExtent() whether an extent can be measured before they rely on its
 * numbers.
 */
#include "Classes/model/TQGraphicGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tq {

namespace {
constexpr double kLargestFloat = double(std::numeric_limits<float>::max());
}

bool tqIsFiniteExtent(const Rect &e)
{
    return !e.isNull() && !e.isInfinite() && e.origin.x <= kLargestFloat && e.origin.y <= kLargestFloat;
}

AffineTransform tqGraphicTransform(const QString &key, bool forImage, Size scale, float angle, Point offset,
                                   const std::function<Rect()> &filteredExtent, Size sceneSize)
{
    AffineTransform t;
    if (key == QLatin1String("offset") || key == QLatin1String("origin") || key == QLatin1String("frame")
        || key == QLatin1String("startPoint"))
        return t;
    if (!(scale == Size(1.0, 1.0)) && key != QLatin1String("scale"))
        t.scaleBy(scale.width, scale.height);
    if (angle != 0.0f && forImage) {
        const Rect e = filteredExtent ? filteredExtent() : Rect();
        Point m;
        if (e.isNull())
            m = Point(0, 0); // the zero rect's centre
        else if (!tqIsFiniteExtent(e))
            m = Point(sceneSize.width / 2, sceneSize.height / 2);
        else
            m = Point(e.midX(), e.midY());
        // The centre is scaled before the rotation is built around it: with scale (2, 2) and an
        // extent centred on (50, 30) the pivot c is (100, 60). Turning about m itself would shift
        // the scaled image.
        const Point c = t.transformPoint(m);
        const AffineMatrix rotated = t.toEngineMatrix()
                                         .concat(AffineMatrix::translation(-c.x, -c.y))
                                         .concat(AffineMatrix::rotation(-double(angle)))
                                         .concat(AffineMatrix::translation(c.x, c.y));
        t = AffineTransform::fromEngineMatrix(rotated);
    }
    // Appended last, so the offset is neither scaled nor rotated.
    if (!(offset == Point(0, 0)))
        t.appendTransform(AffineTransform(1, 0, 0, 1, offset.x, offset.y));
    return t;
}

AffineTransform tqAppendTrackTransform(AffineTransform t, const AffineTransform *trackTransform, Point trackOrigin, const QString &key)
{
    if (trackTransform)
        t.appendTransform(*trackTransform);
    if (key != QLatin1String("origin"))
        t.appendTransform(AffineTransform(1, 0, 0, 1, trackOrigin.x, trackOrigin.y));
    return t;
}

bool tqNeedsAccumulator(float angle, bool hasCurrentLeafFilter, const Image &filtered)
{
    return std::fabs(angle) > 0.01f && hasCurrentLeafFilter && filtered && tqIsFiniteExtent(filtered.extent());
}

std::optional<TQPosterGeometry> tqPosterGeometry(const Rect &extent)
{
    TQPosterGeometry g;
    if (extent.isNull())
        return std::nullopt;
    if (!tqIsFiniteExtent(extent)) {
        g.rect = Rect(0, 0, 512, 512);
    } else {
        if (extent.width() < 10 || extent.height() < 10)
            return std::nullopt;
        g.rect = extent;
    }
    // Only a reduction below one half is applied: 1600 by 900 gives min(0.25, 0.333), so scale
    // 0.25 and a rect of 400 by 225, while 600 by 400 gives 0.667 and stays at full size.
    const double s = std::min(400.0 / g.rect.width(), 300.0 / g.rect.height());
    if (s < 0.5) {
        g.scale = s;
        g.rect = AffineMatrix::scale(s, s).mapRect(g.rect);
    }
    return g;
}

} // namespace tq
