#pragma once
// The effect graph's two protocols beside the node (Classes/model/TQNodeItem.h): the drop
// target that the graph view, its boxes and its connections answer, and the delegate that
// the graph view's controller answers.
#include "Classes/model/TQNodeItem.h"
#include "Platform/Kit/DragDestination.h"

#include <optional>

namespace tq {

class Pasteboard;
class TQNodeTreeView;
class UndoManager;

class TQNodeItemDraggingTarget {
public:
    virtual ~TQNodeItemDraggingTarget() = default;
    // Places the node made for the drag; answers whether it was placed.
    virtual bool insertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &info) = 0;
    // Whether the insert would succeed at the drag's current place.
    virtual bool canInsertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &info) = 0;
};

class TQNodeTreeViewDelegate {
public:
    virtual ~TQNodeTreeViewDelegate() = default;
    // A new node made from the pasteboard's content, or null.
    virtual TQNodeItemPtr nodeTreeViewCreateNodeForPasteboard(TQNodeTreeView &view, const Pasteboard &pasteboard) = 0;
    virtual void nodeTreeViewDidInsertNodeItem(TQNodeTreeView &view, const TQNodeItemPtr &node) = 0;
    virtual void nodeTreeViewDidConnectItem(TQNodeTreeView &view, const TQNodeItemPtr &source, const QString &key,
                                            const TQNodeItemPtr &target) = 0;
    // The drag operation to offer; 0 refuses.
    virtual unsigned nodeTreeViewDragOperationForNodeItem(TQNodeTreeView &view, const TQNodeItemPtr &node, const DraggingInfo &info) = 0;
    virtual bool nodeTreeViewDeleteNodes(TQNodeTreeView &view, const TQNodeItemList &nodes) = 0;
    virtual UndoManager *undoManagerForNodeTreeView(TQNodeTreeView &view) = 0;
    // Menu validation of the graph's commands other than copy: whether the item is enabled,
    // with its title possibly changed; none leaves the item enabled as it is.
    virtual std::optional<bool> nodeTreeViewValidateCommand(TQNodeTreeView &, const QString &, QString *) { return std::nullopt; }
};

} // namespace tq
