/*
 * Computes an image's placement in two independent steps: the scaling mode fixes the size, then
 * the alignment fixes the position of that size in the standardized destination. Only the source's
 * size is used, not its origin.
 */
#include "Platform/Base/ImageScaling.h"

#include "Platform/Base/Exception.h"

#include <algorithm>

namespace tq {

Rect TQScaleImageRectToRect(const Rect &source, const Rect &destination, int scaling, int alignment)
{
    if (alignment < kImageAlignCenter || alignment > kImageAlignRight)
        Exception::raiseInvalidArgument(QStringLiteral("TQScaleImageRectToRect():Unexpected image alignment %1").arg(alignment));
    const Rect dst = destination.standardized();
    double w = source.width(), h = source.height();
    const auto proportional = [&](bool upToo) {
        if (w <= 0 || h <= 0)
            return; // nothing to scale
        if (!upToo && w <= dst.size.width && h <= dst.size.height)
            return;
        // The tighter axis decides, so the whole image fits: 200 by 100 into 100 by 100 scales by
        // 0.5 to 100 by 50.
        const double scale = std::min(dst.size.width / w, dst.size.height / h);
        w *= scale;
        h *= scale;
    };
    switch (scaling) {
    case kImageScaleProportionallyDown: proportional(false); break;
    case kImageScaleAxesIndependently: w = dst.size.width; h = dst.size.height; break;
    case kImageScaleNone: break;
    case kImageScaleProportionallyUpOrDown: proportional(true); break;
    default:
        Exception::raiseInvalidArgument(QStringLiteral("TQScaleImageRectToRect():Unexpected image scaling %1").arg(scaling));
    }
    // Centred is the default on both axes, and the switches below override one axis each. The 100
    // by 50 image gets y = 25, or y = 50 when aligned to the top. An unscaled image larger than
    // the frame overhangs it equally on both sides when centred.
    double x = dst.origin.x + (dst.size.width - w) / 2;
    double y = dst.origin.y + (dst.size.height - h) / 2;
    switch (alignment) {
    case kImageAlignTop: case kImageAlignTopLeft: case kImageAlignTopRight: y = dst.maxY() - h; break;
    case kImageAlignBottom: case kImageAlignBottomLeft: case kImageAlignBottomRight: y = dst.origin.y; break;
    default: break;
    }
    switch (alignment) {
    case kImageAlignLeft: case kImageAlignTopLeft: case kImageAlignBottomLeft: x = dst.origin.x; break;
    case kImageAlignRight: case kImageAlignTopRight: case kImageAlignBottomRight: x = dst.maxX() - w; break;
    default: break;
    }
    return {x, y, w, h};
}

} // namespace tq
