/*
 * Sorts its own copy of the list by sortIndex, with the store key breaking ties: indexes 2, 0, 0
 * with keys 5, 9, 7 come out as keys 7, 9, 5.
 */
#include "sdk/core/datamodel/QVBaseEntity.h"

#include <algorithm>

std::vector<store::ManagedObjectPtr> qv_serverOrder(std::vector<store::ManagedObjectPtr> objects) {
    std::stable_sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) {
        auto x = a->integerValue("sortIndex"), y = b->integerValue("sortIndex");
        return x != y ? x < y : a->objectID().pk() < b->objectID().pk();
    });
    return objects;
}
