#pragma once
// Owns the persistent store of a model and its live contexts: a private-queue root context on
// the store, a main-queue child of it, and private-queue children made on request that follow
// the root's saves. Saves of any child reach the file through the root without passing the
// main-queue context, so they never wait for the main queue.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/store/Context.h"

namespace store {

class Model;

class ManagedObjectStore {
public:
    explicit ManagedObjectStore(std::shared_ptr<const Model> model);

    const std::shared_ptr<const Model>& model() const { return model_; }

    // Opens the SQLite file (copying `seed` there first when the file is absent).
    [[nodiscard]] std::optional<foundation::Error> addSQLitePersistentStore(
        const std::filesystem::path& path, const std::optional<std::filesystem::path>& seed = {});
    bool hasPersistentStore() const;
    std::shared_ptr<PersistentStore> persistentStore() const;

    // Makes the root and main-queue contexts over the persistent store (replacing earlier ones).
    void createManagedObjectContexts();
    ContextPtr persistentStoreContext() const;
    ContextPtr mainQueueContext() const;
    // A new private-queue child of the root; with `tracksChanges` the root's saves are merged into it.
    ContextPtr newChildContext(bool tracksChanges) const;

    // Empties the store file, keeps it usable and makes new contexts; objects of the old ones
    // lose their context.
    [[nodiscard]] std::optional<foundation::Error> resetPersistentStores();
    // Closes the store and forgets the contexts.
    void removePersistentStore();

private:
    std::shared_ptr<const Model> model_;
    mutable std::mutex mutex_;
    std::shared_ptr<PersistentStore> store_;
    ContextPtr root_;
    ContextPtr main_;
};

}  // namespace store
