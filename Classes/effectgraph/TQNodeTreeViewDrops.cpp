// Dropping new nodes into the graph. The node is made when the drag enters, inside an undo
// group of the delegate's undo manager; while the drag moves, the target under the pointer (a
// box, a connection, the empty graph) is asked whether the node fits and the graph is laid
// out to show where it would go; the drop puts it there. A drag that leaves, or a drop that
// fails, takes the group back with no redo step, so the document is as before the drag.
//
// Whatever opened the group must hear the drag end: the graph stays the drag's target from
// its enter on, also where the node fits nowhere yet (Qt sends moves, the leave and the drop
// only to a widget that took the enter), and a drop it refuses ends the drag as a leave does.
#include "Classes/effectgraph/TQNodeConnectionView.h"
#include "Classes/effectgraph/TQNodeItemView.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/UndoManager.h"

#include <QDropEvent>
#include <cmath>

namespace tq {

bool TQNodeTreeView::dragIsRefused(const DraggingInfo &info) const
{
    // A box dragged out of this graph, and any drag while the graph shows nothing.
    View *source = info.draggingSource();
    return (source && isAncestorOf(source)) || myRootNodes.empty();
}

void TQNodeTreeView::closeUndoGroup(bool undo)
{
    if (!myIsGroupingUndo)
        return;
    myIsGroupingUndo = false;
    UndoManager *undoManager = myDragUndoManager;
    myDragUndoManager = nullptr;
    // Gone, or closed already by the dispatch after a fault: nothing of it is open any more.
    if (!undoManager || undoManager->groupingLevel() < myDragUndoLevel)
        return;
    while (undoManager->groupingLevel() > myDragUndoLevel)
        undoManager->endUndoGrouping();
    if (undo)
        undoManager->endUndoGroupingAndDiscard();
    else
        undoManager->endUndoGrouping();
}

void TQNodeTreeView::dragEnterEvent(QDragEnterEvent *event)
{
    TQView::dragEnterEvent(event);
    if (!event->isAccepted() && myIsGroupingUndo) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }
}

void TQNodeTreeView::dropEvent(QDropEvent *event)
{
    TQView::dropEvent(event);
    // Refused before performDragOperation was asked: the drag ends as if it had left.
    if (myIsGroupingUndo || myDraggedNode)
        draggingExited();
}

unsigned TQNodeTreeView::draggingEntered(const DraggingInfo &info)
{
    if (dragIsRefused(info) || !myDelegate)
        return kDragOperationNone;
    UndoManager *undoManager = myDelegate->undoManagerForNodeTreeView(*this);
    holdFactsDuringDrag(false);
    if (myIsGroupingUndo)
        closeUndoGroup(true);
    if (undoManager) {
        undoManager->beginUndoGrouping();
        myIsGroupingUndo = true;
        myDragUndoManager = undoManager;
        myDragUndoLevel = undoManager->groupingLevel();
    }
    if (myDraggedNode) {
        logMessage(QStringLiteral("Warning: myDraggedNodeItem already set when draggingEntered"));
        myDraggedNode.reset();
    }
    myDraggedNode = myDelegate->nodeTreeViewCreateNodeForPasteboard(*this, info.draggingPasteboard());
    if (!myDraggedNode) {
        closeUndoGroup(true); // whatever the pasteboard made on the way goes again
        return kDragOperationNone;
    }
    // While the drag only hovers the document stays as it is: the nodes are asked once.
    holdFactsDuringDrag(true);
    return draggingUpdated(info);
}

View *TQNodeTreeView::dropTargetAt(Point p) const
{
    // The hit view's chain up to the first drop target: a knob leads to its box.
    View *target = nullptr;
    for (QWidget *w = const_cast<TQNodeTreeView *>(this)->hitTest(convertPointToSuperview(p)); w; w = w->parentWidget()) {
        auto *view = qobject_cast<View *>(w);
        if (view && dynamic_cast<TQNodeItemDraggingTarget *>(view) && !isObsolete(view)) {
            target = view;
            break;
        }
        if (w == this)
            break;
    }
    if (target && target != this)
        return target;
    // The nearest connection whose frame spans the pointer's height.
    double best = std::max(myNodeSize.width, myNodeSize.height);
    target = const_cast<TQNodeTreeView *>(this);
    for (TQNodeConnectionView *c : nodeConnectionViews()) {
        const Rect f = c->frame();
        if (!c->sourceNodeItemView() || f.minY() > p.y || p.y > f.maxY())
            continue;
        const double d = std::hypot(p.x - f.midX(), p.y - f.midY());
        if (d < best) {
            best = d;
            target = c;
        }
    }
    if (target != this)
        return target;
    // Just below a box: the box.
    if (TQNodeItemView *box = nodeItemViewAtPoint(Point(p.x, p.y - mySpacing.height)))
        return box;
    if (TQNodeItemView *box = nodeItemViewAtPoint(Point(p.x, p.y - myNodeSize.height)))
        return box;
    return const_cast<TQNodeTreeView *>(this);
}

unsigned TQNodeTreeView::draggingUpdated(const DraggingInfo &info)
{
    if (dragIsRefused(info))
        return kDragOperationNone;
    // The old and the new target show the drop's preview: both are drawn again.
    const QPointer<View> previousTarget = myDropTarget;
    const auto redrawTargets = [&] {
        for (View *v : {previousTarget.data(), myDropTarget.data()})
            if (v && v != this)
                v->setNeedsDisplay();
    };
    myDropTarget = nullptr;
    myLastDragLocation = info.draggingLocation();
    unsigned operation = kDragOperationNone;
    if (myDraggedNode) {
        View *target = dropTargetAt(info.draggingLocation());
        auto *dropTarget = dynamic_cast<TQNodeItemDraggingTarget *>(target);
        if (dropTarget) {
            if (!dropTarget->canInsertDraggedNodeItem(myDraggedNode, info)) {
                redrawTargets();
                return kDragOperationNone;
            }
            myDropTarget = target;
            operation = myDelegate ? myDelegate->nodeTreeViewDragOperationForNodeItem(*this, myDraggedNode, info) : 0;
            if (!operation)
                myDropTarget = nullptr;
        }
    }
    layoutSubviews();
    redrawTargets();
    displayIfNeeded();
    return operation;
}

void TQNodeTreeView::holdFactsDuringDrag(bool hold)
{
    if (hold == myHoldsDragFacts)
        return;
    myHoldsDragFacts = hold;
    myBoxesUpdatedInDrag.clear();
    myNeighbours.clear();
    if (hold) {
        ++myFactsDepth;
    } else if (--myFactsDepth == 0) {
        myFacts.clear();
    }
}

bool TQNodeTreeView::performDragOperation(const DraggingInfo &info)
{
    holdFactsDuringDrag(false);
    auto *target = dynamic_cast<TQNodeItemDraggingTarget *>(myDropTarget.data());
    const bool placed = target && myDraggedNode && target->insertDraggedNodeItem(myDraggedNode, info);
    if (!myIsGroupingUndo)
        logMessage(QStringLiteral("Warning myIsGroupingUndo == NO in performDragOperation"));
    closeUndoGroup(!placed);
    if (placed && myDelegate)
        myDelegate->nodeTreeViewDidInsertNodeItem(*this, myDraggedNode);
    myDraggedNode.reset();
    myDropTarget = nullptr;
    setNeedsTile(true);
    enableAnimations();
    return placed;
}

void TQNodeTreeView::draggingExited()
{
    holdFactsDuringDrag(false);
    if (myRootNodes.empty() && !myIsGroupingUndo && !myDraggedNode)
        return;
    myDraggedNode.reset();
    myDropTarget = nullptr;
    closeUndoGroup(true);
    layoutSubviews();
}

bool TQNodeTreeView::canInsertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &)
{
    return node && node->nodeCanBeRoot();
}

bool TQNodeTreeView::insertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &)
{
    if (!node)
        return false;
    insertObjectInRootNodesAtIndex(node, qsizetype(myRootNodes.size()));
    enableAnimations();
    return true;
}

} // namespace tq
