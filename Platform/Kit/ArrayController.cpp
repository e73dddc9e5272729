/*
 * Holds a content list, the arranged list made from it by filtering and sorting, and the selection
 * as ascending indexes into the arranged list. New content goes through adoptContent, a new filter
 * or sort order through rearrangeObjects. Both note the selected objects, rebuild the arranged
 * list and look the objects up again, because old indexes mean nothing in a new arrangement.
 * Changes to this state run inside changeSelection, which is handed the keys they affect.
 * Accessors for the same values are registered by key during static initialization.
 */
#include "Platform/Kit/ArrayController.h"

#include "Platform/Kit/Binding.h"
#include "Platform/Kit/ValueTransformer.h"

#include <algorithm>
#include <numeric>

namespace tq {

namespace {


// Takes out one match for each item listed: [A, B, A] without [A] leaves [B, A], and without [A,
// A] leaves [B]. The answer tells callers whether there is a change to adopt at all.
bool removeItems(QVariantList &list, const QVariantList &items)
{
    bool removed = false;
    for (const QVariant &o : items) {
        if (const qsizetype i = indexOfItem(list, o); i >= 0) {
            list.removeAt(i);
            removed = true;
        }
    }
    return removed;
}

// The casts are unchecked. They hold because the accessors below are registered for
// ArrayController's own meta-object.
ArrayController *array(Object *o) { return static_cast<ArrayController *>(o); }
const ArrayController *array(const Object *o) { return static_cast<const ArrayController *>(o); }

QVariantList toIndexList(const QList<int> &indexes)
{
    QVariantList out;
    for (int i : indexes)
        out << i;
    return out;
}

// The constant exists only so that its initializer runs. The two content keys share one getter and
// one setter and so give the same value.
const bool registered = [] {
    const QMetaObject *cls = &ArrayController::staticMetaObject;
    auto getContent = [](const Object *o) { return QVariant(array(o)->contentArray()); };
    auto setContent = [](Object *o, const QVariant &v) { array(o)->setContent(v); };
    Object::registerAccessor(cls, kContentKey, getContent, setContent);
    Object::registerAccessor(cls, kContentArrayBinding, getContent, setContent);
    Object::registerAccessor(cls, kArrangedObjectsKey, [](const Object *o) { return QVariant(array(o)->arrangedObjects()); });
    Object::registerAccessor(cls, kSelectionIndexesKey, [](const Object *o) { return QVariant(toIndexList(array(o)->selectionIndexes())); },
                             [](Object *o, const QVariant &v) {
                                 QList<int> indexes;
                                 for (const QVariant &i : v.toList())
                                     indexes << i.toInt();
                                 // The indexes come from outside unchecked; setSelectionIndexes
                                 // drops those out of range or repeated.
                                 array(o)->setSelectionIndexes(indexes);
                             });
    Object::registerAccessor(cls, kSelectedObjectsKey, [](const Object *o) { return QVariant(array(o)->selectedObjects()); },
                             [](Object *o, const QVariant &v) { array(o)->setSelectedObjects(v.toList()); });
    return true;
}();

} // namespace

// An empty list and not a null value, so the content reads as a list before the first setContent.
ArrayController::ArrayController(QObject *parent) : ObjectController(parent) { myContent = QVariantList(); }

QVariantList ArrayController::arrange(const QVariantList &content) const
{
    QVariantList arranged;
    for (const QVariant &v : content)
        if (myFilter.evaluate(v))
            arranged << v;
    if (!mySortDescriptors.empty()) {
        // The first descriptor that tells two objects apart decides; later ones only break ties.
        // Sorted by name, then age, both ascending, (Bob, 2), (Ann, 5), (Ann, 3) becomes (Ann, 3),
        // (Ann, 5), (Bob, 2). Objects equal under every descriptor keep their content order, since
        // the sort is stable.
        std::stable_sort(arranged.begin(), arranged.end(), [this](const QVariant &a, const QVariant &b) {
            for (const SortDescriptor &d : mySortDescriptors) {
                const int order = compareValues(predicateValueForKeyPath(a, d.keyPath), predicateValueForKeyPath(b, d.keyPath));
                if (order != 0)
                    return d.ascending ? order < 0 : order > 0;
            }
            return false;
        });
    }
    return arranged;
}

// Objects that are not arranged, for instance because the filter hides them, are left out. With
// [A, B, C] arranged, [C, A, C] gives [0, 2]; callers rely on the result being sorted and without
// repeats.
QList<int> ArrayController::indexesOf(const QVariantList &objects) const
{
    QList<int> indexes;
    for (const QVariant &o : objects)
        if (const qsizetype i = indexOfItem(myArranged, o); i >= 0 && !indexes.contains(int(i)))
            indexes << int(i);
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

// Fills in an index only if the selection would be empty, the policy forbids that and something is
// arranged. The preferred index is held within the list: 4 among three objects selects 2.
QList<int> ArrayController::applyEmptySelectionPolicy(QList<int> indexes, int preferred) const
{
    if (indexes.isEmpty() && myAvoidsEmptySelection && !myArranged.isEmpty())
        indexes << std::clamp(preferred, 0, int(myArranged.size()) - 1);
    return indexes;
}

// A given selectObjects decides the selection, whatever myPreservesSelection says. With null, that
// flag chooses between the objects selected before and none; the empty-selection policy has the
// last word in each case.
void ArrayController::adoptContent(const QVariantList &content, const QVariantList *selectObjects)
{
    // Both must be read before the change, as selectedObjects() looks the old indexes up in the
    // old arranged list. The first index lets the selection stay in place: if B is selected in [A,
    // B, C] and removed, a controller that avoids an empty selection selects C, now at index 1.
    const QVariantList previous = selectedObjects();
    const int firstSelected = mySelection.isEmpty() ? 0 : mySelection.first();
    changeSelection([&] {
        myContent = content;
        myArranged = arrange(content);
        QList<int> indexes;
        if (selectObjects)
            indexes = indexesOf(*selectObjects);
        else if (myPreservesSelection)
            indexes = indexesOf(previous);
        mySelection = applyEmptySelectionPolicy(indexes, firstSelected);
    }, {kContentKey, kContentArrayBinding, kArrangedObjectsKey, kSelectionIndexesKey});
    watchLifetimes(content);
}

// Nil content becomes an empty list.
void ArrayController::setContent(const QVariant &content)
{
    QVariantList list;
    if (content.metaType().id() == QMetaType::QVariantList || content.metaType().id() == QMetaType::QStringList)
        list = content.toList();
    else if (!isNilValue(content))
        list = {content};   // one object stands for a list of one
    adoptContent(list, nullptr);
}

void ArrayController::setSortDescriptors(std::vector<SortDescriptor> descriptors)
{
    mySortDescriptors = std::move(descriptors);
    rearrangeObjects();
}

void ArrayController::setFilterPredicate(Predicate predicate)
{
    myFilter = std::move(predicate);
    rearrangeObjects();
}

void ArrayController::rearrangeObjects()
{
    const QVariantList previous = selectedObjects();
    const int firstSelected = mySelection.isEmpty() ? 0 : mySelection.first();
    changeSelection([&] {
        myArranged = arrange(myContent.toList());
        // A new arrangement keeps the objects selected that are still arranged.
        mySelection = applyEmptySelectionPolicy(indexesOf(previous), firstSelected);
    }, {kArrangedObjectsKey, kSelectionIndexesKey});
}

// Stores the indexes sorted, without repeats or ones out of range: for three arranged objects, [2,
// 0, 2, 7] becomes [0, 2]. If the result equals the present selection, it answers false and
// changeSelection is not run. Where an empty selection is avoided, clearing keeps the first
// selected index.
bool ArrayController::setSelectionIndexes(const QList<int> &indexes)
{
    QList<int> valid;
    for (int i : indexes)
        if (i >= 0 && i < myArranged.size() && !valid.contains(i))
            valid << i;
    std::sort(valid.begin(), valid.end());
    valid = applyEmptySelectionPolicy(valid, mySelection.isEmpty() ? 0 : mySelection.first());
    if (valid == mySelection)
        return false;
    changeSelection([&] { mySelection = valid; }, {kSelectionIndexesKey});
    return true;
}

QVariantList ArrayController::selectedObjects() const
{
    QVariantList objects;
    for (int i : mySelection)
        objects << myArranged.at(i);
    return objects;
}

bool ArrayController::setSelectedObjects(const QVariantList &objects) { return setSelectionIndexes(indexesOf(objects)); }

// The joined list may repeat indexes and be out of order; setSelectionIndexes puts that right.
bool ArrayController::addSelectedObjects(const QVariantList &objects) { return setSelectionIndexes(mySelection + indexesOf(objects)); }

bool ArrayController::removeSelectedObjects(const QVariantList &objects)
{
    QList<int> kept = mySelection;
    for (int i : indexesOf(objects))
        kept.removeAll(i);
    return setSelectionIndexes(kept);
}

void ArrayController::addObject(const QVariant &object) { addObjects({object}); }

void ArrayController::addObjects(const QVariantList &objects)
{
    if (objects.isEmpty())
        return;
    QVariantList content = myContent.toList();
    content += objects;
    if (mySelectsInsertedObjects)
        adoptContent(content, &objects);
    else
        adoptContent(content, nullptr);
}

// The index counts arranged objects, not content. With content [C, A, B] arranged as A, B, C,
// index 1 means B, so X gives [C, A, X, B]. Where X then shows, if at all, is up to the filter and
// the sort order.
void ArrayController::insertObjectAtArrangedObjectIndex(const QVariant &object, int index)
{
    QVariantList content = myContent.toList();
    // In the content just before the object now at that arranged index, else at the end.
    const qsizetype before = index >= 0 && index < myArranged.size() ? indexOfItem(content, myArranged.at(index)) : -1;
    content.insert(before >= 0 ? before : content.size(), object);
    const QVariantList inserted{object};
    adoptContent(content, mySelectsInsertedObjects ? &inserted : nullptr);
}

void ArrayController::removeObject(const QVariant &object) { removeObjects({object}); }

void ArrayController::removeObjects(const QVariantList &objects)
{
    QVariantList content = myContent.toList();
    // When no item is found, nothing is adopted and the arrangement and selection stay as they
    // are.
    if (removeItems(content, objects))
        adoptContent(content, nullptr);
}

void ArrayController::removeObjectAtArrangedObjectIndex(int index)
{
    if (index >= 0 && index < myArranged.size())
        removeObject(myArranged.at(index));
}

void ArrayController::remove() { removeObjects(selectedObjects()); }

void ArrayController::dropObjects(const QVariantList &gone)
{
    // Whatever the policies, the objects still there stay selected.
    QVariantList content = myContent.toList();
    if (!removeItems(content, gone))
        return;
    // Read while the old arrangement still stands, then handed over as the explicit selection,
    // which overrides myPreservesSelection. If none of the selected objects is left, the
    // empty-selection policy still applies.
    QVariantList kept = selectedObjects();
    removeItems(kept, gone);
    adoptContent(content, &kept);
}

} // namespace tq
