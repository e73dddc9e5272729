#pragma once
// A table view with the two questions a table asks its controller: whether a drop may go onto a
// row (and then the drop itself), and whether a cell's editing may start.
//
// Drops: only onto a row, never between or below rows. A drag offering none of the registered
// pasteboard types never reaches the validator. The validator is asked once per drag and row
// (moving within a row asks nothing new), with the drag's pasteboard read only; its operation
// holds while the drag stays on that row, and a drop on a row it refused does nothing.
#include "Platform/Kit/DragDestination.h"

#include <QStringList>
#include <QTableView>
#include <functional>

namespace tq {

class TableView : public QTableView {
    Q_OBJECT
public:
    explicit TableView(QWidget *parent = nullptr);

    // Pasteboard types (Pasteboard.h) the table takes.
    void registerForDraggedTypes(const QStringList &pasteboardTypes);
    QStringList registeredDraggedTypes() const { return myDraggedTypes; }

    using DropValidator = std::function<unsigned(int row, const DraggingInfo &info)>;
    using DropAcceptor = std::function<bool(int row, const DraggingInfo &info)>;
    void setDropHandlers(DropValidator validate, DropAcceptor accept);

    // Asked before a cell's editing starts (by the user or the program), editable or not; false
    // keeps the cell as it is, true leaves it to the model's editable flag.
    using EditQuestion = std::function<bool(const QModelIndex &index)>;
    void setShouldEditHandler(EditQuestion question) { myShouldEdit = std::move(question); }
    using QTableView::edit;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;

private:
    bool offersRegisteredType(const QMimeData *data) const;
    // The operation for the row under the pointer, asking the validator when the row changed.
    unsigned operationAt(const QDropEvent *event);
    void forgetDrag();

    QStringList myDraggedTypes;
    DropValidator myValidate;
    DropAcceptor myAccept;
    EditQuestion myShouldEdit;
    int myDragRow = -1;
    unsigned myDragOperation = kDragOperationNone;
};

} // namespace tq
