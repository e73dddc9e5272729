#pragma once
// Dragging out of a view: the pasteboard's content goes with an image placed against the
// pointer, offering one operation mask to destinations in this process and another to
// outside ones. The source view is kept until the drag ends: while it runs it is the active
// drag source, which views that remove subviews leave alone, and which a destination of this
// process sees as DraggingInfo::draggingSource(). A refused drag does not slide back (X11 has
// no such thing).
#include "Platform/Base/Geometry.h"
#include "Platform/Kit/Events.h"

#include <QImage>
#include <QPoint>
#include <functional>

class QMimeData;

namespace tq {

class Pasteboard;
class View;

struct DragRequest {
    View *source = nullptr;
    QMimeData *data = nullptr;   // the runner takes it
    QImage image;
    QPoint hotSpot;              // the pointer, in pixels from the image's top-left
    unsigned localOperationMask = 0;
    unsigned outsideOperationMask = 0;
};

// Runs the drag from the press `event` and answers the operation the destination took (none
// when it was refused). `imageOrigin` is the image's origin in the source's coordinates (its
// lower-left in a y-up view). The pasteboard's content moves into the drag.
unsigned dragImageFromView(View &source, const QImage &image, Point imageOrigin, const MouseEvent &event, Pasteboard &pasteboard,
                           unsigned localOperationMask, unsigned outsideOperationMask);

// The view whose drag runs now, the mask it offers inside this process and the data it
// carries (by which a destination knows the drag for one of this process).
View *activeDragSourceView();
unsigned activeDragLocalOperationMask();
const QMimeData *activeDragMimeData();

// What runs a drag: QDrag's own loop by default; tests put in a runner that answers at once.
// An empty runner restores the default.
using DragRunner = std::function<unsigned(DragRequest &request)>;
void setDragRunner(DragRunner runner);

} // namespace tq
