/*
 * Opens a SQLite store, keeps the contexts over it and runs fetches, updates, inserts and deletes
 * on them. loadStoredData() has to succeed first: until then the context pointers are null and
 * requests complete with a not-loaded error, or with an empty list where the completion takes no
 * error. Changes made in a context travel up through its parents in saveContextChanges(). The live
 * context pointers and the damage handler are guarded by mutex_, which is held while they are
 * copied, moved or cleared but not while a caller's block runs.
 */
#include "sdk/core/store/OCDManager.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/FileLocations.h"
#include "platform/store/StoreError.h"
#include "sdk/core/extensions/QVErrorReport.h"

// Only records the model and paths; nothing is opened until loadStoredData(). A model named "Chat"
// gives "Chat.sqlite" in the folder. The manager must be owned by a shared_ptr, because the
// asynchronous methods rely on weak_from_this().
std::shared_ptr<OCDManager> OCDManager::initWithMappingStoreForModelName(
    const std::string& modelName, std::shared_ptr<const store::Model> model, const std::filesystem::path& folder,
    std::optional<std::filesystem::path> seedDatabaseURL) {
    std::shared_ptr<OCDManager> m(new OCDManager());
    m->mappingStore_ = std::make_shared<store::ManagedObjectStore>(std::move(model));
    m->databaseURL_ = folder / (modelName + ".sqlite");
    m->seedDatabaseURL_ = std::move(seedDatabaseURL);
    return m;
}

foundation::Error OCDManager::notLoadedError() {
    return store::storeError(store::kStoreNotLoaded, "the local store is not loaded");
}

OCDError OCDManager::loadStoredData() {
    // The chat is the applicant's: a folder made here and the store file are readable by the
    // user only (the store's journals take the file's mode).
    std::error_code ec;
    (void)foundation::FileLocations::ensureDirectory(databaseURL_.parent_path());  // the open then fails
    const auto userOnly = [&] {
        // These are the names SQLite gives its side files, which can hold the same rows as the
        // database. Files that do not exist are passed over, and a failure to change a mode lands
        // in ec without stopping the load.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            if (const std::filesystem::path file = databaseURL_.string() + suffix; std::filesystem::exists(file, ec))
                std::filesystem::permissions(file,
                                             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                             std::filesystem::perm_options::replace, ec);
    };
    userOnly();
    auto error = mappingStore_->addSQLitePersistentStore(databaseURL_, seedDatabaseURL_);
    userOnly();  // a new file and the journals made while opening it
    if (error && error->code() == store::kStoreDamaged)
        setAsideDamagedStore(*error,
                             "The local store is damaged: it is set aside and rebuilt empty; what it held and had "
                             "not been sent is lost");
    if (error) {
        // isLoaded() and the request methods look at these pointers, so clearing them is what
        // makes later calls see that there is no store.
        std::lock_guard lock(mutex_);
        saveContext_.reset();
        mainContext_.reset();
        syncContext_.reset();
        return error;
    }
    if (auto store = mappingStore_->persistentStore()) {
        // The manager owns the store through mappingStore_, so a strong pointer in the handler
        // would form a cycle and neither would be freed.
        std::weak_ptr<OCDManager> weak = weak_from_this();
        store->setDamageHandler([weak](const foundation::Error& e) {
            if (auto self = weak.lock()) self->storeDamaged(e);
        });
    }
    // The contexts must be created before takeLiveContexts(), which fetches them from
    // mappingStore_.
    mappingStore_->createManagedObjectContexts();
    takeLiveContexts();
    return std::nullopt;
}

void OCDManager::setOnStoreDamaged(std::function<void(const foundation::Error&)> handler) {
    std::lock_guard lock(mutex_);
    onStoreDamaged_ = std::move(handler);
}

void OCDManager::storeDamaged(const foundation::Error& error) {
    std::function<void(const foundation::Error&)> handler;
    {
        // The handler is copied out and called after the lock is released, since it may call back
        // into methods that take mutex_, such as setOnStoreDamaged() or setAsideAndReload().
        std::lock_guard lock(mutex_);
        handler = onStoreDamaged_;
    }
    if (handler)
        handler(error);
    else
        qv_reportError(error,
                       "The local store is damaged: writes fail until it is set aside and rebuilt at the "
                       "next start");
}

// Replaces a damaged store during the session. The order matters: the store is closed and detached
// before its files are renamed, and the files are out of the way before loadStoredData() opens the
// same path again. The returned error is that of the reload, not the damage passed in.
OCDError OCDManager::setAsideAndReload(const foundation::Error& error, const std::string& lost) {
    // The old contexts keep what they hold in memory (an open screen still reads its objects);
    // their saves and loads fail from now on.
    if (auto store = mappingStore_->persistentStore()) store->close();
    mappingStore_->removePersistentStore();
    {
        std::lock_guard lock(mutex_);
        // Moving the pointers out leaves the live ones null, so requests that arrive before the
        // reload finishes get the not-loaded error instead of a context over the closed store.
        for (auto* c : {&saveContext_, &mainContext_, &syncContext_})
            if (*c) setAsideContexts_.push_back(std::move(*c));
    }
    setAsideDamagedStore(error, "The local store is damaged: it is set aside and rebuilt in the session" +
                                    (lost.empty() ? std::string() : "; " + lost));
    return loadStoredData();
}

void OCDManager::setAsideDamagedStore(const foundation::Error& error, const std::string& message) {
    // Kept beside the new store (the last one only) for a look at what was lost; the caller's
    // reload then starts from an empty store, as for a missing one.
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::filesystem::path file = databaseURL_.string() + suffix;
        // The suffix goes after ".damaged", so "Chat.sqlite-wal" becomes
        // "Chat.sqlite.damaged-wal", the name SQLite looks for beside "Chat.sqlite.damaged".
        const std::filesystem::path aside = databaseURL_.string() + ".damaged" + suffix;
        // Removed even when there is no current file with this suffix; otherwise a journal from an
        // earlier damage could end up beside a newer database it does not belong to.
        std::filesystem::remove(aside, ec);
        if (std::filesystem::exists(file, ec)) std::filesystem::rename(file, aside, ec);
    }
    qv_reportError(error, message);
}

// Calls into mappingStore_ are made before locking, and the three pointers are then replaced in
// one locked step.
void OCDManager::takeLiveContexts() {
    auto save = mappingStore_->persistentStoreContext();
    auto main = mappingStore_->mainQueueContext();
    auto sync = mappingStore_->newChildContext(true);
    std::lock_guard lock(mutex_);
    saveContext_ = std::move(save);
    mainContext_ = std::move(main);
    syncContext_ = std::move(sync);
}

bool OCDManager::isLoaded() const { return saveContext() != nullptr; }

store::ContextPtr OCDManager::saveContext() const {
    std::lock_guard lock(mutex_);
    return saveContext_;
}

store::ContextPtr OCDManager::mainContext() const {
    std::lock_guard lock(mutex_);
    return mainContext_;
}

store::ContextPtr OCDManager::syncContext() const {
    std::lock_guard lock(mutex_);
    return syncContext_;
}

// Empties the contexts first, then the store. If the store can be reset in place, fresh contexts
// are enough; otherwise it is detached, its files are deleted and everything is loaded anew.
void OCDManager::clearStoredDataAndReload() {
    if (auto main = mainContext()) {
        // Never wait for the main queue here: set-up may be blocking it.
        if (main->isCurrent())
            main->reset();
        else
            main->perform([main] { main->reset(); });
    }
    for (const auto& c : {syncContext(), saveContext()})
        if (c) c->performAndWait([c] { c->reset(); });
    if (mappingStore_->hasPersistentStore()) {
        // The call returns an error on failure, so a negated result means the reset worked.
        if (!mappingStore_->resetPersistentStores()) {
            takeLiveContexts();
            return;
        }
        mappingStore_->removePersistentStore();
    }
    {
        std::lock_guard lock(mutex_);
        saveContext_.reset();
        mainContext_.reset();
        syncContext_.reset();
    }
    std::error_code ec;
    // Only the live database and its side files go; a copy set aside as ".damaged" stays.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(databaseURL_.string() + suffix, ec);
    loadStoredData();
}

store::ContextPtr OCDManager::newBackgroundContext() const { return mappingStore_->newChildContext(false); }

void OCDManager::selectBG(const OCDRequestBuilder& builder, SelectCompletion completion) {
    auto ctx = saveContext();
    if (!ctx) {
        if (completion) completion({}, notLoadedError());
        return;
    }
    // The request is built now, so the builder need not outlive the call. The completion runs
    // inside the context's block, on a failed fetch with an empty list, and in the synchronous
    // case it has finished before selectBG returns.
    auto work = [ctx, request = builder.fetchRequest(), completion] {
        OCDError error;
        auto objects = ctx->execute(request, error);
        if (completion) completion(error ? OCDObjects{} : objects, error);
    };
    if (builder.callSynchronously())
        ctx->performAndWait(work);
    else
        ctx->perform(work);
}

void OCDManager::updateBG(const OCDRequestBuilder& builder, UpdateBlock block, SelectCompletion completion) {
    // saveContext() serves only as the test for a loaded store; the update works in a new context
    // of its own.
    auto ctx = saveContext() ? newBackgroundContext() : nullptr;
    if (!ctx) {
        if (completion) completion({}, notLoadedError());
        return;
    }
    // Held weakly so that queued work does not prolong the manager's life; once the manager is
    // gone the save step is skipped.
    std::weak_ptr<OCDManager> weak = weak_from_this();
    auto work = [weak, ctx, request = builder.fetchRequest(), block, completion] {
        OCDError error;
        auto objects = ctx->execute(request, error);
        if (!error && block) {
            block(objects);
            if (auto self = weak.lock()) error = self->saveContextChanges(ctx);
        }
        if (completion) completion(objects, error);
    };
    if (builder.callSynchronously())
        ctx->performAndWait(work);
    else
        ctx->perform(work);
}

void OCDManager::createBG(const std::string& entityName, CreateBlock block, CreateCompletion completion) {
    createBG(
        entityName, 1,
        [block](const store::ManagedObjectPtr& o, int) {
            if (block) block(o);
        },
        [completion](const OCDObjects& objects, const OCDError& error) {
            // A failure before the first object was kept gives an empty list, which becomes a null
            // object here.
            if (completion) completion(objects.empty() ? nullptr : objects.front(), error);
        });
}

namespace {

// Inserts and fills the objects in one block on ctx, then saves. An exception from the insert or
// the caller's block ends the loop and skips the save, and the completion gets the error with the
// objects finished so far: with count 3 and a throw at i = 1, that is one object.
void createIn(const std::weak_ptr<OCDManager>& weak, const store::ContextPtr& ctx, const std::string& entityName,
              int count, OCDManager::CreateManyBlock block, OCDManager::CreateManyCompletion completion) {
    ctx->perform([weak, ctx, entityName, count, block, completion] {
        OCDObjects objects;
        OCDError error;
        try {
            for (int i = 0; i < count; ++i) {
                auto o = ctx->insert(entityName);
                if (block) block(o, i);
                objects.push_back(std::move(o));
            }
        } catch (const std::exception& e) {
            error = store::storeError(store::kStoreInvalidRequest, e.what());
        }
        if (!error) {
            if (auto self = weak.lock()) error = self->saveContextChanges(ctx);
        }
        if (completion) completion(objects, error);
    });
}

}  // namespace

void OCDManager::createBG(const std::string& entityName, int count, CreateManyBlock block,
                          CreateManyCompletion completion) {
    auto ctx = syncContext();
    if (!ctx) {
        if (completion) completion({}, notLoadedError());
        return;
    }
    createIn(weak_from_this(), ctx, entityName, count, std::move(block), std::move(completion));
}

void OCDManager::createUI(const std::string& entityName, CreateBlock block, CreateCompletion completion) {
    createUI(
        entityName, 1,
        [block](const store::ManagedObjectPtr& o, int) {
            if (block) block(o);
        },
        [completion](const OCDObjects& objects, const OCDError& error) {
            if (completion) completion(objects.empty() ? nullptr : objects.front(), error);
        });
}

// Works on the main context, so the objects passed to the completion belong to it, unlike those
// from createBG, which belong to the sync context.
void OCDManager::createUI(const std::string& entityName, int count, CreateManyBlock block,
                          CreateManyCompletion completion) {
    auto ctx = mainContext();
    if (!ctx) {
        if (completion) completion({}, notLoadedError());
        return;
    }
    createIn(weak_from_this(), ctx, entityName, count, std::move(block), std::move(completion));
}

// An ID that cannot be resolved is left out without an error, and the others keep their order.
// Three IDs with the second missing give two objects, so results must not be matched to IDs by
// position.
void OCDManager::selectUIByIDs(const std::vector<store::ObjectID>& ids,
                               std::function<void(const OCDObjects&)> completion) {
    auto ctx = mainContext();
    if (!ctx) {
        if (completion) completion({});
        return;
    }
    ctx->perform([ctx, ids, completion] {
        OCDObjects out;
        for (const auto& id : ids) {
            OCDError error;
            if (auto o = ctx->existingObject(id, error)) out.push_back(std::move(o));
        }
        if (completion) completion(out);
    });
}

void OCDManager::removeEntities(const OCDRequestBuilder& builder, RemoveCompletion completion) {
    auto ctx = saveContext() ? newBackgroundContext() : nullptr;
    if (!ctx) {
        if (completion) completion(notLoadedError());
        return;
    }
    std::weak_ptr<OCDManager> weak = weak_from_this();
    // The deletions are made in a context created for this call and reach the others only through
    // the save that follows.
    ctx->perform([weak, ctx, request = builder.fetchRequest(), completion] {
        OCDError error;
        for (const auto& o : ctx->execute(request, error)) ctx->deleteObject(o);
        OCDError saveError;
        if (auto self = weak.lock()) saveError = self->saveContextChanges(ctx);
        if (completion) completion(saveError);
    });
}

// Saves the context and then each parent in turn until one has no parent; the first error ends the
// walk, leaving the contexts above it unsaved. The block-based methods call this from a block
// already running on the same context, so performAndWait has to work when nested.
OCDError OCDManager::saveContextChanges(const store::ContextPtr& context) {
    if (!context) return std::nullopt;
    bool changes = false;
    context->performAndWait([&] { changes = context->hasChanges(); });
    if (!changes) return std::nullopt;
    OCDError error;
    // A failure found damaged reaches storeDamaged() from the store itself.
    for (auto c = context; c && !error; c = c->parent()) c->performAndWait([&] { error = c->save(); });
    return error;
}

OCDError OCDManager::saveManagedObjectToStore(const store::ManagedObjectPtr& object) {
    if (!object) return std::nullopt;
    return saveContextChanges(object->managedObjectContext());
}

// Runs at once when the object's context is the main one and the caller is on the main thread, and
// otherwise queues the work. Callers cannot count on it having run on return, nor on it running
// later.
void performBlock(const store::ManagedObjectPtr& object, std::function<void()> work) {
    if (!object || !work) return;
    auto ctx = object->managedObjectContext();
    if (!ctx) return;
    if (ctx->concurrencyType() == store::ConcurrencyType::MainQueue && dispatch::isMainThread())
        work();
    else
        ctx->perform(std::move(work));
}

// Returns after the work has run, or without running it if the object, its context or the work is
// missing.
void performBlockAndWait(const store::ManagedObjectPtr& object, const std::function<void()>& work) {
    if (!object || !work) return;
    if (auto ctx = object->managedObjectContext()) ctx->performAndWait(work);
}

// With a null context the work is dropped without notice, so nothing essential should depend on it
// being called.
void safePerformBlock(const store::ContextPtr& context, std::function<void()> work) {
    if (context && work) context->perform(std::move(work));
}

void safePerformBlockAndWait(const store::ContextPtr& context, const std::function<void()>& work) {
    if (context && work) context->performAndWait(work);
}
