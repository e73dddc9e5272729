#pragma once
// Where an image of a given size lies inside a frame, as an image view places it.
#include "Platform/Base/Geometry.h"

namespace tq {

enum ImageScaling {
    kImageScaleProportionallyDown = 0,
    kImageScaleAxesIndependently = 1,   // to fit
    kImageScaleNone = 2,
    kImageScaleProportionallyUpOrDown = 3,
};

enum ImageAlignment {
    kImageAlignCenter = 0,
    kImageAlignTop = 1,
    kImageAlignTopLeft = 2,
    kImageAlignTopRight = 3,
    kImageAlignLeft = 4,
    kImageAlignBottom = 5,
    kImageAlignBottomLeft = 6,
    kImageAlignBottomRight = 7,
    kImageAlignRight = 8,
};

// The rect a source of `source`'s size occupies inside `destination` (y-up: top is max y).
// Any other scaling or alignment value is an invalid-argument exception.
Rect TQScaleImageRectToRect(const Rect &source, const Rect &destination, int scaling, int alignment);

} // namespace tq
