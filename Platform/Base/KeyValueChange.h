#pragma once
// What an observer of a key path is told about one change.
#include <QList>
#include <QVariant>

namespace tq {

enum class KeyValueChangeKind { Setting = 1, Insertion = 2, Removal = 3, Replacement = 4 };

// Options of an observation.
enum KeyValueObservingOption : unsigned {
    kObserveNew = 1,      // the change carries the new value
    kObserveOld = 2,      // the change carries the old value
    kObserveInitial = 4,  // a first notice is sent at once, when the observation is added
    kObservePrior = 8,    // a notice is sent before the change too (isPrior set)
};

// Mutations of an unordered to-many key.
enum class SetMutationKind { Union = 1, Minus = 2, Intersect = 3, Set = 4 };

struct KeyValueChange {
    KeyValueChangeKind kind = KeyValueChangeKind::Setting;
    // Setting: the whole values. Insertion, removal and replacement of a to-many key: the
    // objects inserted (new) and removed (old) only.
    QVariant oldValue;
    QVariant newValue;
    // The positions changed in an ordered to-many key; empty otherwise.
    QList<int> indexes;
    bool isPrior = false;
};

} // namespace tq
