/*
 * Takes drops on table rows and lets a callback veto editing. Each drag move checks for a
 * registered type, then asks operationAt() for the operation allowed on the row under the pointer.
 * A drop goes the same way, then clears the drag state and calls the acceptor. Nothing can be
 * dropped until types are registered and both handlers are set.
 */
#include "Platform/Kit/TableView.h"

#include <QDragEnterEvent>
#include <QMimeData>

namespace tq {

TableView::TableView(QWidget *parent) : QTableView(parent) {}

void TableView::registerForDraggedTypes(const QStringList &pasteboardTypes)
{
    myDraggedTypes = pasteboardTypes;
    setAcceptDrops(!pasteboardTypes.isEmpty());
    // Drag events of an item view arrive through its viewport, so both widgets are switched
    // together; an empty list turns drops off.
    viewport()->setAcceptDrops(!pasteboardTypes.isEmpty());
}

void TableView::setDropHandlers(DropValidator validate, DropAcceptor accept)
{
    myValidate = std::move(validate);
    myAccept = std::move(accept);
}

bool TableView::offersRegisteredType(const QMimeData *data) const
{
    if (!data)
        return false;
    for (const QString &type : myDraggedTypes) {
        const QString mime = mimeTypeForPasteboardType(type);
        if (!mime.isEmpty() && data->hasFormat(mime))
            return true;
    }
    return false;
}

unsigned TableView::operationAt(const QDropEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    const int row = index.isValid() ? index.row() : -1;
    // The validator is asked once on entering a row: going from row 3 to row 4 asks again, moving
    // within row 4 reuses the answer. Outside the rows the row is -1 and the operation is none.
    if (row != myDragRow) {
        myDragRow = row;
        myDragOperation = kDragOperationNone;
        if (row >= 0 && myValidate) {
            const DraggingInfo info(event->mimeData(), Point(pos.x(), pos.y()), dragOperationsFromDropActions(event->possibleActions()));
            myDragOperation = myValidate(row, info);
        }
    }
    return myDragOperation;
}

void TableView::forgetDrag()
{
    myDragRow = -1;
    myDragOperation = kDragOperationNone;
}

void TableView::dragEnterEvent(QDragEnterEvent *event)
{
    // Without this, a new drag entering on the last remembered row would get the previous drag's
    // answer.
    forgetDrag();
    if (!offersRegisteredType(event->mimeData())) {
        event->ignore();
        return;
    }
    // Accepted for the whole view, so that moves reach every row; each row answers for itself.
    event->accept();
    dragMoveEvent(event);
    // Repeated because dragMoveEvent() ignores the event when the first row refuses.
    event->accept();
}

void TableView::dragMoveEvent(QDragMoveEvent *event)
{
    const unsigned operation = offersRegisteredType(event->mimeData()) ? operationAt(event) : kDragOperationNone;
    if (operation == kDragOperationNone) {
        // The rectangle tells Qt that the refusal holds for this whole cell.
        event->ignore(visualRect(indexAt(event->position().toPoint())));
        return;
    }
    event->setDropAction(dropActionForDragOperation(operation));
    event->accept();
}

void TableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    forgetDrag();
    event->accept();
}

void TableView::dropEvent(QDropEvent *event)
{
    const unsigned operation = offersRegisteredType(event->mimeData()) ? operationAt(event) : kDragOperationNone;
    // Read after operationAt() has updated it and before forgetDrag() resets it to -1.
    const int row = myDragRow;
    forgetDrag();
    if (operation == kDragOperationNone || row < 0 || !myAccept) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    const DraggingInfo info(event->mimeData(), Point(pos.x(), pos.y()), dragOperationsFromDropActions(event->possibleActions()));
    if (!myAccept(row, info)) {
        event->ignore();
        return;
    }
    event->setDropAction(dropActionForDragOperation(operation));
    event->accept();
}

bool TableView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Only a trigger that would start editing is a question; clicks that select are not.
    const bool wouldStart = trigger == AllEditTriggers || (editTriggers() & trigger);
    // The one-argument edit() passes AllEditTriggers, so editing started from code is asked about
    // too.
    if (wouldStart && index.isValid() && myShouldEdit && !myShouldEdit(index))
        return false;
    return QTableView::edit(index, trigger, event);
}

} // namespace tq
