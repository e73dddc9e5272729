#pragma once
// What to fetch: objects of an entity (and, unless told otherwise, of its sub-entities) that
// satisfy a predicate, in the order of the sort descriptors; ties keep insertion order.
#include "Platform/Store/Predicate.h"

#include <QString>
#include <vector>

namespace tq {

struct SortDescriptor {
    QString keyPath;
    bool ascending = true;
};

struct FetchRequest {
    FetchRequest() = default;
    explicit FetchRequest(QString entity, Predicate where = {}) : entityName(std::move(entity)), predicate(std::move(where)) {}

    QString entityName;
    Predicate predicate;
    std::vector<SortDescriptor> sortDescriptors;
    bool includesSubentities = true;
    int fetchLimit = 0;   // 0: no limit
};

} // namespace tq
