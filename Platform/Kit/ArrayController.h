#pragma once
// The array controller: a list of objects (its content), arranged by a filter predicate and
// sort descriptors (the arranged objects), with a selection of indexes into the arranged
// objects. Selected objects are always listed in arranged order.
//
// Policies, as their names say: avoidsEmptySelection (off: selecting nothing is allowed),
// preservesSelection (on: after new content or a new arrangement the same objects stay
// selected), selectsInsertedObjects (on: added and inserted objects become the selection).
// Adding, inserting and removing change the content; a content bound with "contentArray"
// hands the new list back to the bound key path.
#include "Platform/Kit/ObjectController.h"
#include "Platform/Store/FetchRequest.h"
#include "Platform/Store/Predicate.h"

#include <QList>

namespace tq {

inline const QString kArrangedObjectsKey = QStringLiteral("arrangedObjects");
inline const QString kSelectionIndexesKey = QStringLiteral("selectionIndexes");

class ArrayController : public ObjectController {
    Q_OBJECT
public:
    explicit ArrayController(QObject *parent = nullptr);

    QVariantList contentArray() const { return myContent.toList(); }
    void setContent(const QVariant &content) override;
    QVariantList arrangedObjects() const { return myArranged; }

    std::vector<SortDescriptor> sortDescriptors() const { return mySortDescriptors; }
    void setSortDescriptors(std::vector<SortDescriptor> descriptors);
    Predicate filterPredicate() const { return myFilter; }
    void setFilterPredicate(Predicate predicate);
    // Arranges the content again (after a change of a sorted key, say).
    void rearrangeObjects();

    QList<int> selectionIndexes() const { return mySelection; }
    // Indexes outside the arranged objects are ignored. Answers whether the selection changed.
    bool setSelectionIndexes(const QList<int> &indexes);
    bool setSelectionIndex(int index) { return setSelectionIndexes({index}); }
    QVariantList selectedObjects() const override;
    // Objects that are not arranged are ignored.
    bool setSelectedObjects(const QVariantList &objects);
    bool addSelectedObjects(const QVariantList &objects);
    bool removeSelectedObjects(const QVariantList &objects);

    void addObject(const QVariant &object);
    void addObjects(const QVariantList &objects);
    // At an index of the arranged objects (clamped to their count).
    void insertObjectAtArrangedObjectIndex(const QVariant &object, int index);
    void removeObject(const QVariant &object);
    void removeObjects(const QVariantList &objects);
    void removeObjectAtArrangedObjectIndex(int index);
    // Removes the selected objects (the remove action of a button).
    void remove();

    bool avoidsEmptySelection() const { return myAvoidsEmptySelection; }
    void setAvoidsEmptySelection(bool on) { myAvoidsEmptySelection = on; }
    bool preservesSelection() const { return myPreservesSelection; }
    void setPreservesSelection(bool on) { myPreservesSelection = on; }
    bool selectsInsertedObjects() const { return mySelectsInsertedObjects; }
    void setSelectsInsertedObjects(bool on) { mySelectsInsertedObjects = on; }

protected:
    void dropObjects(const QVariantList &gone) override;

private:
    QVariantList arrange(const QVariantList &content) const;
    // New content: arranged again, with the selection kept (or the given objects selected).
    void adoptContent(const QVariantList &content, const QVariantList *selectObjects);
    QList<int> indexesOf(const QVariantList &objects) const;
    QList<int> applyEmptySelectionPolicy(QList<int> indexes, int preferred = 0) const;

    QVariantList myArranged;
    QList<int> mySelection;
    std::vector<SortDescriptor> mySortDescriptors;
    Predicate myFilter;
    bool myAvoidsEmptySelection = false;
    bool myPreservesSelection = true;
    bool mySelectsInsertedObjects = true;
};

} // namespace tq
