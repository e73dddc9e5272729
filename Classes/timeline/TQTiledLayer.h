#pragma once
// The base of every timeline layer: the kit's tiled layer, whose new tiles fade in over one
// second.
#include "Platform/Kit/TiledLayer.h"

namespace tq {

inline constexpr double kTQTiledLayerFadeDuration = 1.0;

class TQTiledLayer : public TiledLayer {
    Q_OBJECT
public:
    static std::shared_ptr<TQTiledLayer> layer() { return std::make_shared<TQTiledLayer>(); }
    double fadeDuration() const override { return kTQTiledLayerFadeDuration; }
};

// What a timeline layer answers for the pointer in one of the tracking areas it added.
class TQTimelineTrackingOwner {
public:
    virtual ~TQTimelineTrackingOwner();
    // The cursor for a point in the timeline view's coordinates.
    virtual Qt::CursorShape cursorForPoint(Point point) const = 0;
};

} // namespace tq
