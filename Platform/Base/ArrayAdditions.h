#pragma once
// List edits that keep observers' work small, and a sorted-insertion index.
#include "Platform/Base/Exception.h"

#include <QList>
#include <algorithm>

namespace tq {

// The index `object` would have if it were added and the list then sorted with `less`:
// the first index of an element equal to it in the sorted copy.
template <class T, class Less>
qsizetype tqIndexForObjectSortedBy(const QList<T> &list, const T &object, Less less)
{
    QList<T> copy = list;
    copy.append(object);
    std::stable_sort(copy.begin(), copy.end(), less);
    return copy.indexOf(object);
}

// Makes `receiver` hold the elements of `given` with the fewest changes: elements `given`
// lacks are removed (every occurrence), then elements of `given` not held before are appended
// in `given`'s order. Elements held before keep their relative order.
template <class T>
void tqSetArray(QList<T> &receiver, const QList<T> &given)
{
    const QList<T> before = receiver;
    receiver.removeIf([&](const T &e) { return !given.contains(e); });
    for (const T &e : given)
        if (!before.contains(e) && !receiver.contains(e))
            receiver.append(e);
}

// New lists with one element inserted at, or removed from, the index; an index outside the
// list is a range exception.
template <class T>
QList<T> tq_arrayByInsertingObjectAtIndex(const QList<T> &list, const T &object, qsizetype index)
{
    if (index < 0 || index > list.size())
        throw Exception(kRangeException, QStringLiteral("tq_arrayByInsertingObjectAtIndex: index %1 beyond bounds [0 .. %2]").arg(index).arg(list.size()));
    QList<T> copy = list;
    copy.insert(index, object);
    return copy;
}

template <class T>
QList<T> tq_arrayByRemovingObjectAtIndex(const QList<T> &list, qsizetype index)
{
    if (index < 0 || index >= list.size())
        throw Exception(kRangeException, QStringLiteral("tq_arrayByRemovingObjectAtIndex: index %1 beyond bounds [0 .. %2)").arg(index).arg(list.size()));
    QList<T> copy = list;
    copy.removeAt(index);
    return copy;
}

} // namespace tq
