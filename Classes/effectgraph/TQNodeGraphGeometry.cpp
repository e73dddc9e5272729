/*
 * Works out where the parts of a graph box lie, which zone a press falls in and how far a box may
 * grow or shrink, from the arguments alone with no shared state. Title, picture and the knobs' x
 * places follow from the layout rectangle, while the press zones are cut from the full bounds.
 */
#include "Classes/effectgraph/TQNodeGraphGeometry.h"

#include <algorithm>
#include <cmath>

namespace tq {

Rect tqNodeLayoutRect(const Rect &b)
{
    // A 64 x 64 box at the origin gives (0, 5, 61, 54).
    return Rect(b.minX(), b.minY() + kTQNodeLayoutBottomMargin, b.width() - kTQNodeLayoutRightMargin, b.height() - 2 * kTQNodeLayoutBottomMargin);
}

namespace {

Rect insetLayout(const Rect &l)
{
    return Rect(l.minX(), l.minY() + kTQNodePictureVerticalInset, l.width(), l.height() - 2 * kTQNodePictureVerticalInset);
}

} // namespace

Rect tqNodeTitleFrame(const Rect &layout)
{
    const Rect inner = insetLayout(layout);
    return Rect(inner.minX() - kTQNodeTitleWidening, inner.minY(), inner.width() + 2 * kTQNodeTitleWidening, kTQNodeTitleHeight);
}

Rect tqNodePictureFrame(const Rect &layout)
{
    const Rect inner = insetLayout(layout);
    // A side of 30 leaves the picture 30 - 10 - 6 - 13 = 1 high; anything lower would go negative
    // without the max.
    return Rect(inner.minX(), inner.minY() + kTQNodeTitleHeight, inner.width(), std::max(0.0, inner.height() - kTQNodeTitleHeight));
}

Rect tqNodeOutputKnobFrame(const Rect &layout)
{
    return Rect(layout.minX() + layout.width() / 2 - kTQNodeOutputKnobCentreOffset, 0, kTQNodeOutputKnobSize.width, kTQNodeOutputKnobSize.height);
}

std::vector<double> tqNodeInputKnobXs(const Rect &l, int count, double knobWidth)
{
    std::vector<double> xs;
    const double centre = l.minX() + l.width() / 2;
    if (count == 1)
        xs.push_back(centre - knobWidth / 2);
    else
        for (int i = 0; i < count; ++i)
            xs.push_back(centre + l.width() * (i - count / 2.0) / (count + 2));
    return xs;
}

double tqNodeInputKnobY(const Rect &bounds) { return bounds.maxY() - kTQNodeInputKnobSize.height; }

Rect tqNodeBoxZoneRect(const Rect &b, TQNodeBoxZone zone)
{
    const double ew = std::min(b.width() / 4, kTQNodeEdgeZoneMaximum);
    const double eh = std::min(b.height() / 4, kTQNodeEdgeZoneMaximum);
    switch (zone) {
    case TQNodeBoxZone::Corner: return Rect(b.maxX() - ew, b.minY(), ew, eh);
    // Stops eh short of the top: that last piece lies in no zone's rectangle, and
    // tqNodeBoxZoneAtPoint answers Body for it.
    case TQNodeBoxZone::RightEdge: return Rect(b.maxX() - ew, b.minY() + eh, ew, b.height() - 2 * eh);
    case TQNodeBoxZone::BottomEdge: return Rect(b.minX(), b.minY(), b.width() - ew, eh);
    case TQNodeBoxZone::Body: return Rect(b.minX(), b.minY() + eh, b.width() - ew, b.height() - eh);
    }
    return b;
}

TQNodeBoxZone tqNodeBoxZoneAtPoint(const Rect &b, Point p)
{
    for (const TQNodeBoxZone zone : {TQNodeBoxZone::Corner, TQNodeBoxZone::RightEdge, TQNodeBoxZone::BottomEdge})
        if (tqNodeBoxZoneRect(b, zone).containsPoint(p))
            return zone;
    return TQNodeBoxZone::Body;
}

unsigned tqNodeResizeMaskForZone(TQNodeBoxZone zone)
{
    switch (zone) {
    case TQNodeBoxZone::RightEdge: return kTQNodeResizeWidth;
    case TQNodeBoxZone::BottomEdge: return kTQNodeResizeHeight;
    case TQNodeBoxZone::Corner: return kTQNodeResizeWidth | kTQNodeResizeHeight;
    case TQNodeBoxZone::Body: return 0;
    }
    return 0;
}

Size tqNodeResizedSize(Size start, Point press, Point now, unsigned mask)
{
    const double w = mask & kTQNodeResizeWidth ? now.x - press.x + start.width : start.width;
    const double h = mask & kTQNodeResizeHeight ? now.y - press.y + start.height : start.height;
    // Both sides are clamped, also the one not dragged. From 64, a pointer 50 to the left asks for
    // 14 and gets 30.
    const auto clamp = [](double side) { return std::clamp(side, kTQNodeBoxSmallestResizedSide, kTQNodeBoxLargestSide); };
    return Size(clamp(w), clamp(h));
}

std::optional<double> tqNodeZoomedOutSide(double side)
{
    // 64 goes to 43, then 29; the next step would be 19, so there is none.
    const double next = std::round(side / kTQNodeZoomFactor);
    return next > kTQNodeZoomOutFloor ? std::optional<double>(next) : std::nullopt;
}

std::optional<double> tqNodeZoomedInSide(double side)
{
    const double next = std::round(side * kTQNodeZoomFactor);
    return next < kTQNodeBoxSideLimit ? std::optional<double>(next) : std::nullopt;
}

Rect tqConnectionFrame(Point a, Point b, double marginX, double marginY)
{
    // Taking the smaller coordinates and absolute distances makes the order of the two ends
    // irrelevant.
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return Rect(x0 - marginX, y0 - marginY, std::abs(b.x - a.x) + 2 * marginX, std::abs(b.y - a.y) + 2 * marginY);
}

} // namespace tq
