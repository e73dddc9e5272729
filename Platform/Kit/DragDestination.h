#pragma once
// What a view that takes drops sees of a drag: its pasteboard (read only, outside input), the
// pointer in the view's own coordinates and the operations the source allows. A view
// registers the pasteboard types it takes (View::registerForDraggedTypes); a drag offering
// none of them never reaches it.
#include "Platform/Base/Geometry.h"
#include "Platform/Kit/Pasteboard.h"

#include <Qt>

class QMimeData;

namespace tq {

class View;

enum DragOperation : unsigned {
    kDragOperationNone = 0,
    kDragOperationCopy = 1,
    kDragOperationLink = 2,
    kDragOperationGeneric = 4,
    kDragOperationMove = 16,
    kDragOperationEvery = 0xffffffffu,
};

// The operations a source allows, from Qt's actions, and the Qt action for an operation.
unsigned dragOperationsFromDropActions(Qt::DropActions actions);
Qt::DropAction dropActionForDragOperation(unsigned operation);

class DraggingInfo {
public:
    DraggingInfo(const QMimeData *data, Point location, unsigned sourceOperationMask, View *source = nullptr)
        : myPasteboard(data), myLocation(location), mySourceOperationMask(sourceOperationMask), mySource(source)
    {
    }

    const Pasteboard &draggingPasteboard() const { return myPasteboard; }
    // In the destination view's own (bounds) coordinates.
    Point draggingLocation() const { return myLocation; }
    unsigned draggingSourceOperationMask() const { return mySourceOperationMask; }
    // The view the drag comes from when it is one of this process, else null.
    View *draggingSource() const { return mySource; }

private:
    Pasteboard myPasteboard;
    Point myLocation;
    unsigned mySourceOperationMask;
    View *mySource;
};

} // namespace tq
