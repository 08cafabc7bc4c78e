#pragma once
// A scratch pad of stored objects bound to one queue. A root context writes into the
// persistent store; a child context saves into its parent, so a chain of saves from a child
// up to the root reaches the file. Every operation on a context or its objects runs on the
// context's queue: use perform() or performAndWait(); the latter runs at once when the caller
// is already on that queue.
//
// Fetches see the saved state of the store plus the context's own unsaved changes (not those of
// its parents), which is why a save is carried through the whole chain at once. A look-up by id
// also finds what the parents hold unsaved.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ObjectID.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/Predicate.h"

namespace dispatch {
class Queue;
}

namespace store {

struct RelationshipDescription;
class EntityDescription;

enum class ConcurrencyType { PrivateQueue, MainQueue };

class Context : public std::enable_shared_from_this<Context> {
public:
    // A root context over `store` on a new private serial queue.
    static std::shared_ptr<Context> makeRoot(std::shared_ptr<PersistentStore> store, std::string name = "root");
    // A child of `parent`: on the main queue, or on a new private serial queue.
    static std::shared_ptr<Context> makeChild(const std::shared_ptr<Context>& parent, ConcurrencyType type,
                                              std::string name = "child");
    // Either kind on a queue of the caller's choice.
    static std::shared_ptr<Context> make(std::shared_ptr<PersistentStore> store, std::shared_ptr<Context> parent,
                                         std::shared_ptr<dispatch::Queue> queue, ConcurrencyType type,
                                         std::string name);
    ~Context();

    ConcurrencyType concurrencyType() const { return type_; }
    const std::shared_ptr<Context>& parent() const { return parent_; }
    const std::shared_ptr<PersistentStore>& persistentStore() const { return store_; }
    const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }
    const std::string& name() const { return name_; }

    void perform(std::function<void()> work);
    void performAndWait(const std::function<void()>& work);
    bool isCurrent() const;

    // ---- on the context's queue ----

    // A new object of a concrete entity; throws std::invalid_argument for an unknown or
    // base-only entity.
    ManagedObjectPtr insert(std::string_view entityName);
    // Marks the object deleted: to-one partners lose their reference to it, to-many
    // members are released or, for cascading relationships, deleted too.
    void deleteObject(const ManagedObjectPtr& object);

    std::vector<ManagedObjectPtr> execute(const FetchRequest& request, std::optional<foundation::Error>& error);
    std::vector<ObjectID> executeForIDs(const FetchRequest& request, std::optional<foundation::Error>& error);
    // The object with that ID, loaded when not registered; nullptr when it does not exist.
    ManagedObjectPtr existingObject(const ObjectID& id, std::optional<foundation::Error>& error);
    ManagedObjectPtr registeredObject(const ObjectID& id) const;
    // Every object the context holds (unsaved ones included), on the context's queue.
    std::vector<ManagedObjectPtr> registeredObjects() const;

    bool hasChanges() const;
    // Pushes the unsaved changes one level up: into the parent (waiting on its queue) or,
    // for a root, into the store file. Does nothing when there are no changes.
    [[nodiscard]] std::optional<foundation::Error> save();
    // Forgets every object; objects handed out before lose their context.
    void reset();

    // Root contexts: after each successful save the changes are merged into these contexts
    // on their own queues (objects with unsaved changes keep their own values).
    void addMergeTarget(const std::shared_ptr<Context>& target);

private:
    friend class ManagedObject;
    Context() = default;

    ManagedObjectPtr materialize(const ObjectSnapshot& snapshot);
    void refresh(ManagedObject& object, const ObjectSnapshot& snapshot, bool keepChangedKeys);
    void noteUpdated(ManagedObject& object);
    ChangeSet collectChanges() const;
    void absorb(const ChangeSet& changes);
    void merge(const ChangeSet& changes);
    void clearChangeFlags(const ChangeSet& changes);
    std::vector<ObjectID> membersOf(const ManagedObject& owner, const RelationshipDescription& relationship,
                                    std::optional<foundation::Error>& error) const;
    bool hasChangesIn(const EntityDescription& root) const;

    ConcurrencyType type_ = ConcurrencyType::PrivateQueue;
    std::shared_ptr<PersistentStore> store_;
    std::shared_ptr<Context> parent_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::string name_;

    std::unordered_map<ObjectID, ManagedObjectPtr, ObjectIDHash> registered_;
    std::unordered_set<ObjectID, ObjectIDHash> inserted_;
    std::unordered_set<ObjectID, ObjectIDHash> updated_;
    std::unordered_map<ObjectID, ManagedObjectPtr, ObjectIDHash> deleted_;

    mutable std::mutex targetsMutex_;
    std::vector<std::weak_ptr<Context>> mergeTargets_;
};

using ContextPtr = std::shared_ptr<Context>;

}  // namespace store
