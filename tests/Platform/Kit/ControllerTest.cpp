/*
 * Checks how the array and object controllers arrange their content and carry the selection
 * through sorting, filtering, insertion and removal. Selection is kept by object, and its indexes
 * are worked out anew for each arrangement. Its proxy gives one value where the selected objects
 * agree, a marker where they differ, and writes back to them all. The last tests take objects away
 * from outside, by a managed object context or by destruction, and expect both controllers to let
 * go of them.
 */
#include "KitTestSupport.h"

#include "Platform/Kit/ArrayController.h"
#include "Platform/Kit/Binding.h"

using namespace tq;
using tq::test::Item;

namespace {

// Reads names in the order given, so a comparison checks order as well as membership. Each variant
// must hold an object, as the result of the conversion is used directly.
QStringList names(const QVariantList &objects)
{
    QStringList list;
    for (const QVariant &v : objects)
        list << objectFromVariant(v)->valueForKey(QStringLiteral("name")).toString();
    return list;
}

// The content order c, a, b differs from the name order, so a sort has a visible effect. The list
// holds pointers to these members, so the struct must outlive the controllers that use it.
struct Items {
    Item c{QStringLiteral("c"), 1}, a{QStringLiteral("a"), 3}, b{QStringLiteral("b"), 2};
    QVariantList list() { return {toVariant(&c), toVariant(&a), toVariant(&b)}; }
};

} // namespace

TEST(ArrayController, ArrangesBySortAndFilterAndKeepsTheSelectedObjects)
{
    Items items;
    ArrayController controller;
    controller.setContent(items.list());
    EXPECT_EQ(names(controller.arrangedObjects()), (QStringList{"c", "a", "b"}));
    controller.setSelectedObjects({toVariant(&items.b), toVariant(&items.c)});
    // b is given first, but the indexes come back in ascending order: c is at 0 and b at 2.
    EXPECT_EQ(controller.selectionIndexes(), (QList<int>{0, 2}));
    EXPECT_EQ(names(controller.selectedObjects()), (QStringList{"c", "b"}));   // arranged order

    controller.setSortDescriptors({{QStringLiteral("name"), true}});
    EXPECT_EQ(names(controller.arrangedObjects()), (QStringList{"a", "b", "c"}));
    // The same two objects are still selected; sorting by name has moved b to 1 and c to 2.
    EXPECT_EQ(controller.selectionIndexes(), (QList<int>{1, 2}));
    controller.setSortDescriptors({{QStringLiteral("opacity"), false}});
    // Opacities 3, 2, 1 belong to a, b, c, so descending opacity gives the same order as the
    // names.
    EXPECT_EQ(names(controller.arrangedObjects()), (QStringList{"a", "b", "c"}));

    controller.setFilterPredicate(Predicate::parse(QStringLiteral("opacity < %@"), {2.5}));
    // The limit 2.5 drops a with its 3. The sort order still holds, so b with 2 comes before c
    // with 1.
    EXPECT_EQ(names(controller.arrangedObjects()), (QStringList{"b", "c"}));
    EXPECT_EQ(names(controller.selectedObjects()), (QStringList{"b", "c"}));
    controller.setFilterPredicate(Predicate::parse(QStringLiteral("name == %@"), {QStringLiteral("a")}));
    // b and c are filtered out and so leave the selection, but they remain in the content.
    EXPECT_TRUE(controller.selectedObjects().isEmpty());
    EXPECT_EQ(controller.contentArray().size(), 3);

    // Indexes outside the arrangement are ignored; the same selection changes nothing.
    controller.setFilterPredicate({});
    // Both indexes are dropped and the selection was empty already, so the answer is false:
    // nothing changed.
    EXPECT_FALSE(controller.setSelectionIndexes({7, -1}));
    // The duplicate counts once, so this selects just index 2, and the next call with {2} finds no
    // change.
    EXPECT_TRUE(controller.setSelectionIndexes({2, 2}));
    EXPECT_FALSE(controller.setSelectionIndexes({2}));
}

TEST(ArrayController, SelectionPolicies)
{
    // One row for each policy setting, with the selected names expected after new content, after
    // adding d and after the removals.
    struct Case {
        const char *name;
        bool avoidsEmpty, preserves, selectsInserted;
        QStringList afterContent, afterAdd, afterRemove;
    };
    const std::vector<Case> cases = {
        {"defaults", false, true, true, {"a"}, {"d"}, {}},
        {"avoids empty", true, true, true, {"a"}, {"d"}, {"c"}},   // the last one left
        {"no preserving", false, false, true, {}, {"d"}, {}},
        {"no selecting inserted", false, true, false, {"a"}, {"a"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Items items;
        Item d(QStringLiteral("d"));
        ArrayController controller;
        controller.setAvoidsEmptySelection(c.avoidsEmpty);
        controller.setPreservesSelection(c.preserves);
        controller.setSelectsInsertedObjects(c.selectsInserted);
        controller.setContent(QVariantList{toVariant(&items.a), toVariant(&items.b)});
        // With empty selections avoided, the controller has already picked the first object, a, by
        // itself; the next check covers both ways.
        if (!c.avoidsEmpty)
            controller.setSelectedObjects({toVariant(&items.a)});
        EXPECT_EQ(names(controller.selectedObjects()), QStringList{"a"});
        // The new list still contains a, so a preserving controller keeps it, while the other one
        // ends up with nothing selected.
        controller.setContent(items.list());
        EXPECT_EQ(names(controller.selectedObjects()), c.afterContent) << "new content";
        // Puts a back, so the add step starts from the same selection in each row.
        if (!c.preserves)
            controller.setSelectedObjects({toVariant(&items.a)});
        controller.addObject(toVariant(&d));
        EXPECT_EQ(names(controller.selectedObjects()), c.afterAdd) << "add";
        // Chooses what remove() will take: d where inserted objects get selected, and a in the
        // last row.
        controller.setSelectedObjects({toVariant(c.selectsInserted ? &d : &items.a)});
        controller.setSortDescriptors({{QStringLiteral("name"), true}});
        controller.remove();   // the selected one goes
        // In these rows a goes too, which leaves b and c. Only the row that avoids an empty
        // selection still has one then, c.
        if (c.selectsInserted)
            controller.removeObject(toVariant(&items.a));
        EXPECT_EQ(names(controller.selectedObjects()), c.afterRemove) << "remove";
    }
}

TEST(ArrayController, InsertsAtArrangedIndexes)
{
    Items items;
    Item d(QStringLiteral("d"));
    ArrayController controller;
    controller.setContent(items.list());
    controller.insertObjectAtArrangedObjectIndex(toVariant(&d), 1);
    EXPECT_EQ(names(controller.arrangedObjects()), (QStringList{"c", "d", "a", "b"}));
    EXPECT_EQ(names(controller.selectedObjects()), QStringList{"d"});
    // Takes c away from index 0. The call after it, for index 9, is out of range with three
    // objects left and does nothing.
    controller.removeObjectAtArrangedObjectIndex(0);
    controller.removeObjectAtArrangedObjectIndex(9);
    EXPECT_EQ(names(controller.arrangedObjects()), (QStringList{"d", "a", "b"}));
    // An index past the end appends, so c comes back as the last object.
    controller.insertObjectAtArrangedObjectIndex(toVariant(&items.c), 99);
    EXPECT_EQ(names(controller.arrangedObjects()), (QStringList{"d", "a", "b", "c"}));
}

TEST(ArrayController, SelectionProxyAnswersSharedValuesAndSetsThemAll)
{
    Items items;
    // Now a and b share a name but have opacities 3 and 2, which gives one common key and one
    // mixed key.
    items.b.setName(QStringLiteral("a"));
    ArrayController controller;
    controller.setContent(items.list());
    // Fetched before anything is selected and used again after the selection changes, so the proxy
    // is expected to stay the same object.
    Object *selection = controller.selection();
    EXPECT_FALSE(controller.valueForKeyPath(QStringLiteral("selection.name")).isValid());   // nothing selected
    controller.setSelectionIndexes({1, 2});
    EXPECT_EQ(controller.valueForKeyPath(QStringLiteral("selection.name")), QVariant(QStringLiteral("a")));
    EXPECT_TRUE(isMultipleValuesMarker(selection->valueForKey(QStringLiteral("opacity"))));

    int notices = 0;
    FunctionObserver observer([&](const QString &, Object *, const KeyValueChange &) { ++notices; });
    controller.addObserver(&observer, QStringLiteral("selection.opacity"), 0);
    // Takes a from 3 to 2, the opacity of b, so the marker gives way to a shared value.
    items.a.setValueForKey(2.0, QStringLiteral("opacity"));   // a selected object's change
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(controller.valueForKeyPath(QStringLiteral("selection.opacity")), QVariant(2.0));
    items.c.setValueForKey(9.0, QStringLiteral("opacity"));   // not selected: no notice
    EXPECT_EQ(notices, 1);
    controller.setValueForKeyPath(5.0, QStringLiteral("selection.opacity"));   // one notice for all
    EXPECT_EQ(notices, 2);
    EXPECT_DOUBLE_EQ(items.a.opacity(), 5.0);
    EXPECT_DOUBLE_EQ(items.b.opacity(), 5.0);
    EXPECT_DOUBLE_EQ(items.c.opacity(), 9.0);
    controller.setSelectionIndexes({0});
    // Selecting another object counts as a change of the proxy's value, even though no object was
    // modified.
    EXPECT_EQ(notices, 3);
    EXPECT_EQ(controller.valueForKeyPath(QStringLiteral("selection.opacity")), QVariant(9.0));
    // The observer is destroyed before the controller, so it is taken off while both exist.
    controller.removeObserver(&observer, QStringLiteral("selection.opacity"));

    ObjectController single;
    EXPECT_TRUE(single.selectedObjects().isEmpty());
    single.setContent(toVariant(&items.c));
    // An object controller needs no indexes: its content is its selection.
    EXPECT_EQ(single.valueForKeyPath(QStringLiteral("selection.name")), QVariant(QStringLiteral("c")));
    EXPECT_TRUE(single.valueForKey(kCanRemoveKey).toBool());
}

TEST(ArrayController, DropsObjectsThatTheContextDeletesOrResets)
{
    test::NoteStore store;
    ManagedObject *one = store.note(QStringLiteral("one")), *two = store.note(QStringLiteral("two")), *three = store.note(QStringLiteral("three"));
    Item plain(QStringLiteral("plain"));
    ArrayController controller;
    ObjectController single;
    controller.setManagedObjectContext(store.context.get());
    single.setManagedObjectContext(store.context.get());
    controller.setPreservesSelection(false);   // dropping keeps the rest selected all the same
    controller.setContent(QVariantList{toVariant(one), toVariant(two), toVariant(three), toVariant(&plain)});
    controller.setSelectionIndexes({1, 2});
    single.setContent(toVariant(two));
    // Handles what the set-up left pending, so the next call deals with the deletion alone.
    store.context->processPendingChanges();

    store.context->deleteObject(two);
    // deleteObject() by itself leaves the controller as it was, so the deleted object can still be
    // among its contents for a while.
    EXPECT_EQ(controller.contentArray().size(), 4);   // until the change is processed
    store.context->processPendingChanges();
    EXPECT_EQ(controller.arrangedObjects(), (QVariantList{toVariant(one), toVariant(three), toVariant(&plain)}));
    // two and three were selected; two drops out and three stays selected, although its index went
    // from 2 to 1.
    EXPECT_EQ(controller.selectedObjects(), QVariantList{toVariant(three)});
    EXPECT_FALSE(single.content().isValid());

    single.setContent(toVariant(one));
    store.context->reset();
    // A reset takes out the context's objects at once, with no processing call. The plain item
    // does not belong to the context and stays.
    EXPECT_EQ(controller.arrangedObjects(), QVariantList{toVariant(&plain)});
    EXPECT_TRUE(controller.selectedObjects().isEmpty());
    EXPECT_FALSE(single.content().isValid());
}

TEST(ArrayController, AnObjectDestroyedWhileHeldLeavesAtOnce)
{
    Item kept(QStringLiteral("kept"));
    // Held by a pointer so that the test can destroy it while both controllers still refer to it.
    auto doomed = std::make_unique<Item>(QStringLiteral("doomed"));
    ArrayController controller;
    ObjectController single;
    controller.setContent(QVariantList{toVariant(&kept), toVariant(doomed.get())});
    controller.setSelectionIndexes({0, 1});
    single.setContent(toVariant(doomed.get()));
    int notices = 0;
    FunctionObserver observer([&](const QString &, Object *, const KeyValueChange &) { ++notices; });
    controller.addObserver(&observer, QStringLiteral("selection.name"), 0);
    EXPECT_TRUE(isMultipleValuesMarker(controller.valueForKeyPath(QStringLiteral("selection.name"))));
    // No context is involved here: the destruction alone must take the object out of content and
    // selection before the next line runs.
    doomed.reset();
    EXPECT_EQ(controller.arrangedObjects(), QVariantList{toVariant(&kept)});
    EXPECT_EQ(controller.selectedObjects(), QVariantList{toVariant(&kept)});
    // With one object left there is nothing to disagree with, so its name replaces the marker.
    EXPECT_EQ(controller.valueForKeyPath(QStringLiteral("selection.name")), QVariant(QStringLiteral("kept")));
    // Leaving the content and leaving the selection reach the observer as a single notice.
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(single.content().isValid());
    controller.removeObserver(&observer, QStringLiteral("selection.name"));
}
