/*
 * Drives a table model that shows an array controller's arranged objects, and checks that changes
 * cross it in both directions. The fixture puts three items behind a controller, a two-column
 * model and a visible table. A test then acts at one end, through an item, the controller, an edit
 * or a mouse click, and reads the result at the other.
 */
#include "KitTestSupport.h"

#include "Platform/Kit/ArrayController.h"
#include "Platform/Kit/ArrayTableModel.h"

#include <QHeaderView>
#include <QTableView>
#include <QTest>

using namespace tq;
using tq::test::Item;

namespace {

// Members are destroyed in reverse order, so the view goes before its model, the model before the
// controller, and the controller before the items it points to.
struct Table {
    Item a{QStringLiteral("a"), 1}, b{QStringLiteral("b"), 2}, c{QStringLiteral("c"), 3};
    ArrayController controller;
    ArrayTableModel model{&controller, {{QStringLiteral("Name"), QStringLiteral("name"), true}, {QStringLiteral("Opacity"), QStringLiteral("opacity")}}};
    QTableView view;
    Table()
    {
        controller.setContent(QVariantList{toVariant(&a), toVariant(&b), toVariant(&c)});
        view.setModel(&model);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        // Has to follow setModel(), which gives the view the selection model that is bound here.
        model.bindSelection(view.selectionModel());
        view.resize(400, 300);
        view.show();
        // Clicks are aimed at row rectangles, so the window must be up before a test sends one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, view.visualRect(model.index(row, 0)).center());
    }
    QList<int> viewRows()
    {
        QList<int> rows;
        for (const QModelIndex &i : view.selectionModel()->selectedRows())
            rows << i.row();
        // selectedRows() promises no order, so the rows are sorted to compare with a fixed list.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

} // namespace

TEST(ArrayTableModel, RowsAndCellsFollowTheControllerAndTheObjects)
{
    Table t;
    EXPECT_EQ(t.model.rowCount(), 3);
    EXPECT_EQ(t.model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Opacity"));
    EXPECT_EQ(t.model.data(t.model.index(2, 1)), QVariant(3.0));
    QList<QModelIndex> changed;
    QObject::connect(&t.model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &i) { changed << i; });
    t.b.setValueForKey(QStringLiteral("bee"), QStringLiteral("name"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first(), t.model.index(1, 0));
    EXPECT_EQ(t.model.data(t.model.index(1, 0)), QVariant(QStringLiteral("bee")));

    t.controller.setSortDescriptors({{QStringLiteral("opacity"), false}});
    // Descending opacity arranges 3, 2, 1, so c is row 0; once it is removed, b moves up into that
    // row.
    EXPECT_EQ(t.model.objectAtRow(0), &t.c);
    t.controller.removeObject(toVariant(&t.c));
    EXPECT_EQ(t.model.rowCount(), 2);
    EXPECT_EQ(t.model.objectAtRow(0), &t.b);

    // Editing: the name column takes text; the opacity column is not editable.
    EXPECT_TRUE(t.model.setData(t.model.index(0, 0), QStringLiteral("edited")));
    EXPECT_EQ(t.b.name(), QStringLiteral("edited"));
    EXPECT_FALSE(t.model.flags(t.model.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(t.model.setData(t.model.index(0, 1), 7.0));
}

TEST(ArrayTableModel, TableSelectionAndControllerSelectionFollowEachOther)
{
    Table t;
    t.click(1);
    EXPECT_EQ(t.controller.selectionIndexes(), QList<int>{1});
    t.click(2, Qt::ControlModifier);
    EXPECT_EQ(t.controller.selectionIndexes(), (QList<int>{1, 2}));

    t.controller.setSelectionIndexes({0});
    EXPECT_EQ(t.viewRows(), QList<int>{0});
    t.controller.setSortDescriptors({{QStringLiteral("name"), false}});   // c, b, a: a is row 2
    EXPECT_EQ(t.viewRows(), QList<int>{2});

    // A controller that never selects nothing puts its own choice back into the table.
    t.controller.setAvoidsEmptySelection(true);
    t.view.clearSelection();
    EXPECT_EQ(t.controller.selectionIndexes(), QList<int>{2});
    EXPECT_EQ(t.viewRows(), QList<int>{2});
}
