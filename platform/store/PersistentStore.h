#pragma once
// One SQLite file holding every hierarchy of a model, one table per root entity. Values
// reach SQL only as bound parameters; identifiers only from the model. All calls are
// serialised by the store's own lock, so contexts on any queue may use it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/store/ObjectID.h"
#include "platform/store/Predicate.h"

struct sqlite3;

namespace store {

class Model;
class EntityDescription;

// The saved state of one object: its attributes and its to-one relationships.
struct ObjectSnapshot {
    ObjectID id;
    const EntityDescription* entity = nullptr;
    std::map<std::string, nlohmann::json, std::less<>> attributes;
    std::map<std::string, std::optional<ObjectID>, std::less<>> toOnes;
};

// What one save carries from a context to its parent or into the file.
struct ChangeSet {
    std::vector<ObjectSnapshot> inserted;
    std::vector<ObjectSnapshot> updated;
    std::vector<ObjectID> deleted;
    bool empty() const { return inserted.empty() && updated.empty() && deleted.empty(); }
};

class PersistentStore {
public:
    // Opens (creating when absent) the store file for the model, creates missing tables and
    // columns and records the model version in PRAGMA user_version. Fails for a file that is
    // not a store, a store written by a newer version, or a folder that cannot be written.
    static std::shared_ptr<PersistentStore> open(const std::filesystem::path& path, std::shared_ptr<const Model> model,
                                                 std::optional<foundation::Error>& error);
    ~PersistentStore();
    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;

    const Model& model() const { return *model_; }
    const std::shared_ptr<const Model>& sharedModel() const { return model_; }
    const std::filesystem::path& path() const { return path_; }
    // Changes when the store is emptied, so IDs handed out before no longer resolve.
    std::uint64_t identifier() const;

    // A new permanent key for an object of the hierarchy of `entity`.
    ObjectID newObjectID(const EntityDescription& entity);

    // Rows matching the request; ignoreLimit fetches every match (the caller merges
    // unsaved changes and applies the limit itself).
    std::vector<ObjectSnapshot> fetch(const FetchRequest& request, bool ignoreLimit,
                                      std::optional<foundation::Error>& error);
    std::optional<ObjectSnapshot> row(const ObjectID& id, std::optional<foundation::Error>& error);
    // Keys of objects whose to-one `relationship` points at `target`.
    std::vector<ObjectID> referencing(const EntityDescription& entity, const std::string& relationship,
                                      const ObjectID& target, std::optional<foundation::Error>& error);

    // Writes a change set in one transaction; nothing is written when any part fails.
    [[nodiscard]] std::optional<foundation::Error> apply(const ChangeSet& changes);
    // Deletes every row; the schema stays and the store remains usable.
    [[nodiscard]] std::optional<foundation::Error> removeAll();

    // Runs once, on the calling thread, for the first read or write that fails as damaged and
    // that the integrity check confirms (after the store's lock is released).
    void setDamageHandler(std::function<void(const foundation::Error&)> handler);
    // Closes the file: every later read and write fails with kStoreNotLoaded, so nothing reads
    // a file that was set aside.
    void close();

private:
    PersistentStore(std::filesystem::path path, std::shared_ptr<const Model> model);
    [[nodiscard]] std::optional<foundation::Error> prepareSchema();
    [[nodiscard]] std::optional<foundation::Error> applyLocked(const ChangeSet& changes);
    // A failure that says the file is damaged is checked (else told as a failed query) and, the
    // first time, handed to the damage handler. Called without the lock held.
    void confirmDamage(std::optional<foundation::Error>& error);
    struct DamageCheck {
        PersistentStore& store;
        std::optional<foundation::Error>& error;
        ~DamageCheck() { store.confirmDamage(error); }
    };
    ObjectSnapshot readRow(void* stmt, const EntityDescription& root, bool& known) const;

    mutable std::mutex mutex_;
    std::filesystem::path path_;
    std::shared_ptr<const Model> model_;
    sqlite3* db_ = nullptr;
    std::uint64_t identifier_ = 0;
    std::map<const EntityDescription*, std::int64_t> nextKey_;
    std::function<void(const foundation::Error&)> damageHandler_;
    bool damageSeen_ = false;
};

}  // namespace store
