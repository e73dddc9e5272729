#pragma once
// A table bound to an array controller: one row per arranged object, one column per key path.
// Rows follow the arranged objects, cells follow their objects' keys, and a selection model
// given to bindSelection and the controller's selection indexes follow each other (a change
// on one side reaches the other once). Edits go to the object through key-value coding; a
// value the object refuses is logged and the cell keeps its value.
//
// Cells are observed per object of the controller's content and column, not per row: a new
// arrangement (a filter, a sort) moves rows without observing anything again, and a change
// finds its object's current row.
#include "Platform/Base/Object.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <memory>
#include <unordered_map>
#include <vector>

class QItemSelectionModel;

namespace tq {

class ArrayController;

struct TableColumn {
    QString title;
    QString keyPath;
    bool editable = false;
};

class ArrayTableModel : public QAbstractTableModel, public KeyValueObserver {
    Q_OBJECT
public:
    ArrayTableModel(ArrayController *controller, std::vector<TableColumn> columns, QObject *parent = nullptr);
    ~ArrayTableModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // The object of a row, or null.
    Object *objectAtRow(int row) const;
    void bindSelection(QItemSelectionModel *selection);

    void observeValueForKeyPath(const QString &keyPath, Object *object, const KeyValueChange &change, void *context) override;

private:
    void watchRows();
    void showControllerSelection();
    void takeViewSelection();

    QPointer<ArrayController> myController;
    std::vector<TableColumn> myColumns;
    QVariantList myRows;
    struct CellObservers {
        QPointer<Object> object;
        std::vector<std::unique_ptr<KeyValueObserver>> columns;
    };
    std::unordered_map<Object *, CellObservers> myCellObservers;
    QHash<Object *, int> myRowOfObject;
    QPointer<QItemSelectionModel> mySelection;
    bool myShowingSelection = false;
    bool myTakingSelection = false;
};

} // namespace tq
