/*
 * Keeps the shown attribute behind a lock, so that it can be read and replaced from different
 * threads, and finds its row through the superlayer.
 */
#include "Classes/timeline/TQTimelineAttributeLayer.h"

#include "Classes/timeline/TQTimelineTrackLayer.h"

namespace tq {

TQTimelineAttributeLayer::TQTimelineAttributeLayer()
{
    setNeedsDisplayOnBoundsChange(true);
    setBackgroundColor(Qt::white);
}

TQTimelineAttributeRef TQTimelineAttributeLayer::timelineAttribute() const
{
    std::lock_guard<std::mutex> lock(myLock);
    return myAttribute;
}

void TQTimelineAttributeLayer::setTimelineAttribute(const TQTimelineAttributeRef &attribute)
{
    std::lock_guard<std::mutex> lock(myLock);
    myAttribute = attribute;
}

// Null while the layer is in no superlayer, or in one that is not a row.
TQTimelineTrackLayer *TQTimelineAttributeLayer::trackLayer() const { return dynamic_cast<TQTimelineTrackLayer *>(superlayer()); }

} // namespace tq
