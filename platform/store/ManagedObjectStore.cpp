/*
 * Keeps one store and its two long-lived contexts behind a mutex and hands out shared copies of
 * the pointers. A store is opened first and the contexts are made afterwards; until then the
 * context getters and newChildContext return null. Reset and removal replace or drop the pointers,
 * while callers may still hold earlier ones.
 */
#include "platform/store/ManagedObjectStore.h"

#include "platform/store/Model.h"
#include "platform/store/StoreError.h"

namespace store {

ManagedObjectStore::ManagedObjectStore(std::shared_ptr<const Model> model) : model_(std::move(model)) {}

std::optional<foundation::Error> ManagedObjectStore::addSQLitePersistentStore(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& seed) {
    std::error_code ec;
    if (seed && !std::filesystem::exists(path, ec)) std::filesystem::copy_file(*seed, path, ec);
    std::optional<foundation::Error> error;
    // Opening runs before the lock is taken, so a failure leaves the current store_ untouched and
    // other callers do not wait for file work.
    auto s = PersistentStore::open(path, model_, error);
    if (!s) return error;
    std::lock_guard lock(mutex_);
    store_ = std::move(s);
    return std::nullopt;
}

bool ManagedObjectStore::hasPersistentStore() const {
    std::lock_guard lock(mutex_);
    return store_ != nullptr;
}

std::shared_ptr<PersistentStore> ManagedObjectStore::persistentStore() const {
    std::lock_guard lock(mutex_);
    return store_;
}

void ManagedObjectStore::createManagedObjectContexts() {
    std::lock_guard lock(mutex_);
    if (!store_) return;
    root_ = Context::makeRoot(store_, "persistentStoreContext");
    main_ = Context::makeChild(root_, ConcurrencyType::MainQueue, "mainQueueContext");
    root_->addMergeTarget(main_);
}

ContextPtr ManagedObjectStore::persistentStoreContext() const {
    std::lock_guard lock(mutex_);
    return root_;
}

ContextPtr ManagedObjectStore::mainQueueContext() const {
    std::lock_guard lock(mutex_);
    return main_;
}

ContextPtr ManagedObjectStore::newChildContext(bool tracksChanges) const {
    auto root = persistentStoreContext();
    if (!root) return nullptr;
    auto child = Context::makeChild(root, ConcurrencyType::PrivateQueue, "child");
    if (tracksChanges) root->addMergeTarget(child);
    return child;
}

// mutex_ must not be held here: persistentStore and createManagedObjectContexts each lock it, and
// std::mutex is not recursive. New contexts are made even when removeAll reports an error, which
// is returned afterwards.
std::optional<foundation::Error> ManagedObjectStore::resetPersistentStores() {
    auto s = persistentStore();
    if (!s) return storeError(kStoreNotLoaded, "no persistent store");
    auto error = s->removeAll();
    createManagedObjectContexts();
    return error;
}

void ManagedObjectStore::removePersistentStore() {
    std::lock_guard lock(mutex_);
    store_.reset();
    root_.reset();
    main_.reset();
}

}  // namespace store
