#pragma once
// What a view that takes drops sees of a drag: its pasteboard (read only, outside input), the
// pointer in the view's own coordinates and the operations the source allows. A view
// registers the pasteboard types it takes (View::registerForDraggedTypes); a drag offering
// none of them never reaches it.
//
// Qt reports a drag only when it moves; a destination that changes what it offers while the
// pointer rests (a row opening after a pause, the playhead following) keeps hearing
// draggingUpdated at kDraggingUpdateIntervalMilliseconds, with the modifiers held then.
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

// The interval of the updates sent while a drag rests over a view.
inline constexpr int kDraggingUpdateIntervalMilliseconds = 50;

class DraggingInfo {
public:
    DraggingInfo(const QMimeData *data, Point location, unsigned sourceOperationMask, View *source = nullptr,
                 unsigned modifierFlags = 0)
        : myPasteboard(data), myLocation(location), mySourceOperationMask(sourceOperationMask), mySource(source),
          myModifierFlags(modifierFlags)
    {
    }

    const Pasteboard &draggingPasteboard() const { return myPasteboard; }
    // In the destination view's own (bounds) coordinates.
    Point draggingLocation() const { return myLocation; }
    unsigned draggingSourceOperationMask() const { return mySourceOperationMask; }
    // The view the drag comes from when it is one of this process, else null.
    View *draggingSource() const { return mySource; }
    // The modifier keys held at the moment of the report (ModifierFlags of Events.h).
    unsigned modifierFlags() const { return myModifierFlags; }

private:
    Pasteboard myPasteboard;
    Point myLocation;
    unsigned mySourceOperationMask;
    View *mySource;
    unsigned myModifierFlags;
};

} // namespace tq
