#pragma once
// The lower half of a row that shows one attribute: white, taking no clicks. The row hosts it;
// the controller makes it for number attributes only.
#include "Classes/timeline/TQTiledLayer.h"
#include "Classes/timeline/TQTimelineProtocols.h"

#include <mutex>

namespace tq {

class TQTimelineTrackLayer;

class TQTimelineAttributeLayer : public TQTiledLayer, public TQTimelineAttributeLayerProtocol {
    Q_OBJECT
public:
    TQTimelineAttributeLayer();
    static std::shared_ptr<TQTimelineAttributeLayer> layer() { return std::make_shared<TQTimelineAttributeLayer>(); }
    TQTimelineAttributeRef timelineAttribute() const override;
    void setTimelineAttribute(const TQTimelineAttributeRef &attribute) override;
    bool trackMouseDownEvent(const QPointF &, TQTimelineView &) override { return false; }
    TQTimelineTrackLayer *trackLayer() const;

private:
    mutable std::mutex myLock;
    TQTimelineAttributeRef myAttribute;
};

} // namespace tq
