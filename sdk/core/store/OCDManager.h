#pragma once
// The session's local store: one SQLite file of the data model in the host's data folder, with
// a root context (saveContext), a main-queue context (mainContext) and a background context for
// creation (syncContext). BG operations work in private-queue contexts, UI operations in the
// main-queue context; completions run on the queue of the context used.
//
// While no store could be loaded (an unwritable folder, say) every operation completes at once,
// on the caller's thread, with a kStoreNotLoaded error instead of never completing.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/store/Context.h"
#include "platform/store/ManagedObjectStore.h"
#include "sdk/core/store/OCDRequestBuilder.h"

using OCDObjects = std::vector<store::ManagedObjectPtr>;
using OCDError = std::optional<foundation::Error>;

class OCDManager : public std::enable_shared_from_this<OCDManager> {
public:
    using SelectCompletion = std::function<void(const OCDObjects&, const OCDError&)>;
    using UpdateBlock = std::function<void(const OCDObjects&)>;
    using CreateBlock = std::function<void(const store::ManagedObjectPtr&)>;
    using CreateManyBlock = std::function<void(const store::ManagedObjectPtr&, int index)>;
    using CreateCompletion = std::function<void(const store::ManagedObjectPtr&, const OCDError&)>;
    using CreateManyCompletion = std::function<void(const OCDObjects&, const OCDError&)>;
    using RemoveCompletion = std::function<void(const OCDError&)>;

    // The store file is `<folder>/<modelName>.sqlite`; no context exists until loadStoredData().
    static std::shared_ptr<OCDManager> initWithMappingStoreForModelName(
        const std::string& modelName, std::shared_ptr<const store::Model> model, const std::filesystem::path& folder,
        std::optional<std::filesystem::path> seedDatabaseURL = {});

    // Adds the SQLite store and takes its contexts; the error of the addition otherwise.
    OCDError loadStoredData();
    // Empties the store and leaves it ready; a store that cannot be loaded is replaced by an
    // empty file (and when even that fails the manager stays unloaded).
    void clearStoredDataAndReload();
    bool isLoaded() const;

    // Runs once per loaded store, on the calling thread, when a read or write fails as damaged
    // and the integrity check confirms it; it must only queue its work. Without a handler the damage is
    // reported and the store stays in use until the next load sets it aside.
    void setOnStoreDamaged(std::function<void(const foundation::Error&)> handler);
    // The store in use is damaged: its file is closed (the old contexts keep their objects in
    // memory, and their loads and saves fail: none reaches the file), set aside as at loading,
    // reported with `lost` (what could not be carried over), and an empty store is loaded with
    // new contexts.
    OCDError setAsideAndReload(const foundation::Error& error, const std::string& lost);

    const std::shared_ptr<store::ManagedObjectStore>& mappingStore() const { return mappingStore_; }
    const std::filesystem::path& databaseURL() const { return databaseURL_; }

    store::ContextPtr saveContext() const;
    store::ContextPtr mainContext() const;
    store::ContextPtr syncContext() const;

    // Fetch on saveContext (waiting when the builder is synchronous).
    void selectBG(const OCDRequestBuilder& builder, SelectCompletion completion);
    // Fetch in a new child of saveContext; with a block and no fetch error: block(objects),
    // then save the chain; completion(objects, error). Waits when the builder is synchronous.
    void updateBG(const OCDRequestBuilder& builder, UpdateBlock block, SelectCompletion completion);
    void createBG(const std::string& entityName, CreateBlock block, CreateCompletion completion);
    void createBG(const std::string& entityName, int count, CreateManyBlock block, CreateManyCompletion completion);
    void createUI(const std::string& entityName, CreateBlock block, CreateCompletion completion);
    void createUI(const std::string& entityName, int count, CreateManyBlock block, CreateManyCompletion completion);
    // Looks the IDs up in mainContext, on the main queue; IDs without an object are left out.
    void selectUIByIDs(const std::vector<store::ObjectID>& ids, std::function<void(const OCDObjects&)> completion);
    // Deletes the builder's objects in a new child of saveContext and saves the chain.
    void removeEntities(const OCDRequestBuilder& builder, RemoveCompletion completion);

    // Saves `context` and then each parent, waiting on each queue in turn; nothing when the
    // context has no changes. The first failing save ends the walk.
    OCDError saveContextChanges(const store::ContextPtr& context);
    OCDError saveManagedObjectToStore(const store::ManagedObjectPtr& object);

private:
    OCDManager() = default;
    void takeLiveContexts();
    // Renames the store's files to "<name>.sqlite.damaged..." and reports `message`.
    void setAsideDamagedStore(const foundation::Error& error, const std::string& message);
    void storeDamaged(const foundation::Error& error);
    store::ContextPtr newBackgroundContext() const;
    static foundation::Error notLoadedError();

    std::shared_ptr<store::ManagedObjectStore> mappingStore_;
    std::filesystem::path databaseURL_;
    std::optional<std::filesystem::path> seedDatabaseURL_;

    mutable std::mutex mutex_;
    std::function<void(const foundation::Error&)> onStoreDamaged_;
    store::ContextPtr saveContext_;
    store::ContextPtr mainContext_;
    store::ContextPtr syncContext_;
    // Contexts of stores set aside in the session, kept so that their objects stay readable.
    std::vector<store::ContextPtr> setAsideContexts_;
};

// Runs `work` on the object's context: at once when that is the main-queue context and the
// caller is on the main thread, otherwise queued (or waited for). Nothing without a context.
void performBlock(const store::ManagedObjectPtr& object, std::function<void()> work);
void performBlockAndWait(const store::ManagedObjectPtr& object, const std::function<void()>& work);
// The same for a context; nothing without a context or without work.
void safePerformBlock(const store::ContextPtr& context, std::function<void()> work);
void safePerformBlockAndWait(const store::ContextPtr& context, const std::function<void()>& work);
