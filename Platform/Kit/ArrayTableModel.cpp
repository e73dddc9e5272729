/*
 * Keeps a snapshot of the controller's arranged objects and serves cells from it by key path. A
 * change of the arrangement replaces the snapshot inside a model reset and then rebuilds the
 * object-to-row map, so myRows must be set before watchRows runs. A change of one object's key
 * takes a shorter path: its cell observer looks up the current row and emits dataChanged.
 * Selection travels between view and controller through showControllerSelection and
 * takeViewSelection, and two flags stop each from answering the other.
 */
#include "Platform/Kit/ArrayTableModel.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Kit/ArrayController.h"

#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <algorithm>

namespace tq {

namespace {
// Contexts that tell the controller's two observed keys apart.
int kArrangedContext, kSelectionContext;
} // namespace

ArrayTableModel::ArrayTableModel(ArrayController *controller, std::vector<TableColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), myController(controller), myColumns(std::move(columns))
{
    if (!controller)
        return;
    // The rows are read here directly, and watchRows needs them to map objects to rows. Without a
    // controller the model has its columns but no rows.
    myRows = controller->arrangedObjects();
    controller->addObserver(this, kArrangedObjectsKey, 0, &kArrangedContext);
    controller->addObserver(this, kSelectionIndexesKey, 0, &kSelectionContext);
    watchRows();
}

// The cell observers capture this and read myRowOfObject, which is destroyed before
// myCellObservers because it is declared later. Clearing them first means no callback can meet a
// half-destroyed model.
ArrayTableModel::~ArrayTableModel() { myCellObservers.clear(); }

// The table is flat: a valid parent is a cell, and cells have no children.
int ArrayTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(myRows.size()); }

int ArrayTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(myColumns.size()); }

Object *ArrayTableModel::objectAtRow(int row) const { return row >= 0 && row < myRows.size() ? objectFromVariant(myRows.at(row)) : nullptr; }

// Display and edit roles get the same untouched value, so an editor starts from what the cell
// shows. A key path that throws leaves an empty cell and a log line instead of letting the
// exception escape into the view.
QVariant ArrayTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    if (!index.isValid() || index.row() >= myRows.size() || index.column() >= int(myColumns.size()))
        return {};
    try {
        return tq::valueForKeyPath(myRows.at(index.row()), myColumns[size_t(index.column())].keyPath);
    } catch (const Exception &e) {
        logWarning(QStringLiteral("Table column %1: %2").arg(myColumns[size_t(index.column())].keyPath, e.reason()));
        return {};
    }
}

QVariant ArrayTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < int(myColumns.size()))
        return myColumns[size_t(section)].title;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags ArrayTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() < int(myColumns.size()) && myColumns[size_t(index.column())].editable)
        f |= Qt::ItemIsEditable;
    return f;
}

bool ArrayTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Object *object = index.isValid() && role == Qt::EditRole ? objectAtRow(index.row()) : nullptr;
    // Editability is checked again because setData can be called directly, without a view having
    // asked for the flags. A row that holds no object is refused too.
    if (!object || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const QString &keyPath = myColumns[size_t(index.column())].keyPath;
    try {
        object->setValueForKeyPath(value, keyPath);
    } catch (const Exception &e) {
        logWarning(QStringLiteral("Table column %1 refused the value: %2").arg(keyPath, e.reason()));
        return false;
    }
    // Nothing is stored or signalled here: the row refers to the object itself, and the object's
    // change notification reaches the cell's observer, which emits dataChanged.
    return true;
}

void ArrayTableModel::watchRows()
{
    myRowOfObject.clear();
    for (int row = 0; row < myRows.size(); ++row)
        if (Object *o = objectFromVariant(myRows.at(row)))
            myRowOfObject.insert(o, row);
    // Observers follow the content; objects that left it (or died) let theirs go.
    QHash<Object *, bool> inContent;
    // Content includes objects the filter hides, so they stay observed and need no new observers
    // when they reappear.
    const QVariantList content = myController ? myController->contentArray() : QVariantList();
    for (const QVariant &v : content)
        if (Object *o = objectFromVariant(v))
            inContent.insert(o, true);
    // Arranged objects are added as well, so that each object with a row is watched even if the
    // content list lacks it.
    for (Object *o : myRowOfObject.keys())
        inContent.insert(o, true);
    for (auto it = myCellObservers.begin(); it != myCellObservers.end();) {
        // The pointer test matters apart from the lookup: a new object may sit at a dead one's
        // address and so be found in inContent. The null QPointer reveals the stale entry, which
        // is erased here and built afresh below.
        if (!it->second.object || !inContent.contains(it->first))
            it = myCellObservers.erase(it);
        else
            ++it;
    }
    for (auto it = inContent.constBegin(); it != inContent.constEnd(); ++it) {
        if (myCellObservers.count(it.key()))
            continue;
        Object *o = it.key();
        CellObservers &cells = myCellObservers[o];
        cells.object = o;
        for (int column = 0; column < int(myColumns.size()); ++column) {
            auto observer = std::make_unique<FunctionObserver>([this, o, column](const QString &, Object *, const KeyValueChange &) {
                // The row is looked up when the change arrives, since a sort may have moved the
                // object. An object that is filtered out gives -1 and emits nothing.
                const int row = myRowOfObject.value(o, -1);
                if (row >= 0)
                    emit dataChanged(index(row, column), index(row, column));
            });
            o->addObserver(observer.get(), myColumns[size_t(column)].keyPath, 0);
            // Moving the unique_ptr leaves the observer at the same address, so the pointer
            // registered above stays valid.
            cells.columns.push_back(std::move(observer));
        }
    }
}

void ArrayTableModel::observeValueForKeyPath(const QString &, Object *, const KeyValueChange &change, void *context)
{
    if (change.isPrior || !myController)
        return;
    if (context == &kArrangedContext) {
        beginResetModel();
        myRows = myController->arrangedObjects();
        watchRows();
        endResetModel();
        showControllerSelection();   // a reset model forgets its selection
    } else if (context == &kSelectionContext) {
        showControllerSelection();
    }
}

void ArrayTableModel::bindSelection(QItemSelectionModel *selection)
{
    // The old selection model is disconnected first, or it would go on driving the controller.
    // Passing null only unbinds.
    if (mySelection)
        disconnect(mySelection, nullptr, this, nullptr);
    mySelection = selection;
    if (!selection)
        return;
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { takeViewSelection(); });
    // On binding, the controller's selection wins and replaces what the view had selected.
    showControllerSelection();
}

void ArrayTableModel::showControllerSelection()
{
    if (!mySelection || !myController || myTakingSelection)
        return;
    // The select call below emits selectionChanged at once; the flag makes takeViewSelection
    // ignore that echo.
    const QScopedValueRollback guard(myShowingSelection, true);
    QItemSelection rows;
    for (int row : myController->selectionIndexes())
        rows.select(index(row, 0), index(row, columnCount() - 1));
    mySelection->select(rows, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current cell without touching the selection just made.
    if (!rows.isEmpty())
        mySelection->setCurrentIndex(rows.first().topLeft(), QItemSelectionModel::NoUpdate);
}

void ArrayTableModel::takeViewSelection()
{
    if (!mySelection || !myController || myShowingSelection)
        return;
    QList<int> rows;
    // The list holds cells, not rows: with two columns, selecting rows 4 and 1 can give 4, 4, 1,
    // 1, which becomes 1, 4 after removing repeats and sorting.
    for (const QModelIndex &i : mySelection->selectedIndexes())
        if (!rows.contains(i.row()))
            rows << i.row();
    std::sort(rows.begin(), rows.end());
    {
        // The inner block ends the guard before the comparison below, because
        // showControllerSelection returns at once while the flag is set.
        const QScopedValueRollback guard(myTakingSelection, true);
        myController->setSelectionIndexes(rows);
    }
    // The controller's policies may have chosen otherwise (never an empty selection, say).
    if (myController->selectionIndexes() != rows)
        showControllerSelection();
}

} // namespace tq
