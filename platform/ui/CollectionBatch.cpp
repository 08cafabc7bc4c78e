/*
 * Replays an ordered batch on a vector with one token per row and reads the result off the tokens
 * that remain. A token's position is the row's new index and its value tells where the row came
 * from, so shifting indexes need no arithmetic. A change that is out of range leaves the tokens
 * untouched and the replay goes on.
 */
#include "platform/ui/CollectionBatch.h"

namespace ui {

CollectionBatch replayCollectionChanges(size_t oldCount, std::span<const CollectionChange> changes) {
    CollectionBatch batch;
    // Replay on tokens: originals keep their old index, insertions get negative ids.
    std::vector<long> tokens(oldCount);
    for (size_t i = 0; i < oldCount; ++i) tokens[i] = static_cast<long>(i);
    long nextNew = -1;
    for (const CollectionChange& c : changes) {
        switch (c.kind) {
            case CollectionChange::Kind::Insert:
                // An index equal to the size is valid here and appends; deletions and reloads need
                // an existing row.
                if (c.index > tokens.size()) {
                    batch.skipped.push_back("insertion at " + std::to_string(c.index) + " beyond " +
                                            std::to_string(tokens.size()) + " rows skipped");
                    continue;
                }
                tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(c.index), nextNew--);
                break;
            case CollectionChange::Kind::Delete:
                if (c.index >= tokens.size()) {
                    batch.skipped.push_back("deletion at " + std::to_string(c.index) + " of " +
                                            std::to_string(tokens.size()) + " rows skipped");
                    continue;
                }
                tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(c.index));
                break;
            case CollectionChange::Kind::Reload:
                if (c.index >= tokens.size()) {
                    batch.skipped.push_back("reload at " + std::to_string(c.index) + " of " +
                                            std::to_string(tokens.size()) + " rows skipped");
                    continue;
                }
                // A row inserted by this same batch has no old index to record, and it is reported
                // as an insertion anyway.
                if (tokens[c.index] >= 0) batch.reloaded.insert(static_cast<size_t>(tokens[c.index]));
                break;
        }
    }
    batch.newCount = tokens.size();
    batch.newIndexOf.assign(oldCount, std::nullopt);
    // Three rows with 0 deleted and then one inserted at 1 leave the tokens 1, -1, 2: old row 1
    // moves to 0, old row 2 stays at 2 and old row 0 gets no new index.
    for (size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i] >= 0) batch.newIndexOf[static_cast<size_t>(tokens[i])] = i;
    // A row reloaded and later deleted stays in the reloaded set but is listed only as a deletion,
    // since its token is gone.
    for (size_t o = 0; o < oldCount; ++o)
        if (!batch.newIndexOf[o]) batch.updateItems.push_back({CollectionUpdateItem::Action::Delete, o, std::nullopt});
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] < 0)
            batch.updateItems.push_back({CollectionUpdateItem::Action::Insert, std::nullopt, i});
        else if (batch.reloaded.count(static_cast<size_t>(tokens[i])))
            batch.updateItems.push_back({CollectionUpdateItem::Action::Reload, static_cast<size_t>(tokens[i]), i});
    }
    return batch;
}

}  // namespace ui
