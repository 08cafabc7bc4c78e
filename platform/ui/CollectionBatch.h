#pragma once
// The replay of a collection view's ordered batch of changes over plain values: each index is
// taken against the list as the earlier changes of the batch left it.
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/CollectionViewLayout.h"

namespace ui {

struct CollectionChange {
    enum class Kind { Insert, Delete, Reload };
    Kind kind;
    size_t index;
};

struct CollectionBatch {
    size_t newCount = 0;
    std::vector<std::optional<size_t>> newIndexOf;  // by index before the batch; none once deleted
    std::set<size_t> reloaded;                      // indexes before the batch of reloaded rows
    // Deletions by their old index first, then insertions and reloads by their new index.
    std::vector<CollectionUpdateItem> updateItems;
    std::vector<std::string> skipped;  // why each out-of-range change was left out, in order
};

CollectionBatch replayCollectionChanges(size_t oldCount, std::span<const CollectionChange> changes);

}  // namespace ui
