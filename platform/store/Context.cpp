/*
 * Holds the in-memory side of the store: objects are built from snapshots, registered by id,
 * edited, and pushed one level up on save. Registered objects are shared by fetches, look-ups and
 * relationship reads, while three further containers track unsaved inserts, updates and deletes.
 * Saving turns those containers into a ChangeSet, which goes to the parent's absorb or to the
 * store's apply, and only then clears them. A root save afterwards posts the same ChangeSet to its
 * merge targets. The object containers have no lock and rely on the context's queue; only the
 * merge target list has a mutex.
 */
#include "platform/store/Context.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/store/Model.h"
#include "platform/store/StoreError.h"
#include "platform/store/Values.h"

namespace store {

// Common path of both factories. An explicit store wins over the parent's, a missing one is taken
// from the parent, and having neither throws, so store_ and queue_ are set in every context
// returned.
std::shared_ptr<Context> Context::make(std::shared_ptr<PersistentStore> store, std::shared_ptr<Context> parent,
                                       std::shared_ptr<dispatch::Queue> queue, ConcurrencyType type, std::string name) {
    if (!queue) throw std::invalid_argument("a context needs a queue");
    if (!store && parent) store = parent->store_;
    if (!store) throw std::invalid_argument("a context needs a store or a parent");
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<Context> c(new Context());
    c->type_ = type;
    c->store_ = std::move(store);
    c->parent_ = std::move(parent);
    c->queue_ = std::move(queue);
    c->name_ = std::move(name);
    return c;
}

std::shared_ptr<Context> Context::makeRoot(std::shared_ptr<PersistentStore> store, std::string name) {
    // The label is built here because name is moved away in the next statement.
    auto queue = dispatch::SerialQueue::create("store." + name);
    return make(std::move(store), nullptr, std::move(queue), ConcurrencyType::PrivateQueue, std::move(name));
}

std::shared_ptr<Context> Context::makeChild(const std::shared_ptr<Context>& parent, ConcurrencyType type,
                                            std::string name) {
    if (!parent) throw std::invalid_argument("a child context needs a parent");
    std::shared_ptr<dispatch::Queue> queue;
    if (type == ConcurrencyType::MainQueue)
        queue = dispatch::mainQueue();
    else
        queue = dispatch::SerialQueue::create("store." + name);
    return make(parent->store_, parent, std::move(queue), type, std::move(name));
}

// Objects may outlive the context through pointers handed out earlier. They keep their values, but
// their relationship getters then yield nothing and setToOne throws.
Context::~Context() {
    for (auto& [id, o] : registered_) o->context_.reset();
    for (auto& [id, o] : deleted_) o->context_.reset();
}

void Context::perform(std::function<void()> work) {
    if (!work) return;
    // The block keeps the context alive until it has run.
    queue_->async([self = shared_from_this(), work = std::move(work)] { work(); });
}

// Takes the work by reference, so lambdas passed here may capture the caller's locals, as
// existingObject and save do.
void Context::performAndWait(const std::function<void()>& work) {
    if (!work) return;
    queue_->sync(work);
}

bool Context::isCurrent() const { return queue_->isCurrent(); }

// The id is drawn from the store right away, before any save, so other objects can refer to the
// new one at once. The snapshot has no attributes, so each reads as null until it is set.
ManagedObjectPtr Context::insert(std::string_view entityName) {
    const auto* entity = store_->model().find(entityName);
    if (!entity) throw std::invalid_argument("unknown entity " + std::string(entityName));
    if (entity->isAbstract()) throw std::invalid_argument("entity " + entity->name() + " is base only");
    ObjectSnapshot snap;
    snap.entity = entity;
    snap.id = store_->newObjectID(*entity);
    auto o = materialize(snap);
    o->inserted_ = true;
    inserted_.insert(o->id_);
    return o;
}

// Builds an object from a snapshot and registers it under its id, replacing an earlier entry with
// that id. Callers therefore look in registered_ first, otherwise two objects would stand for one
// row. A plain ManagedObject is used when the entity has no factory or the factory returns null.
// Change flags start out false; insert and absorb set them afterwards.
ManagedObjectPtr Context::materialize(const ObjectSnapshot& snapshot) {
    const auto& f = snapshot.entity->factory();
    ManagedObjectPtr o = f ? f() : std::make_shared<ManagedObject>();
    if (!o) o = std::make_shared<ManagedObject>();
    o->entity_ = snapshot.entity;
    o->id_ = ObjectID(snapshot.entity, snapshot.id.pk(), snapshot.id.storeId());
    o->context_ = weak_from_this();
    o->values_ = snapshot.attributes;
    o->toOnes_ = snapshot.toOnes;
    registered_[o->id_] = o;
    return o;
}

// Overwrites only keys present in the snapshot; others keep their old value. With keepChangedKeys,
// locally edited keys are skipped: if changedKeys_ holds "a" and the snapshot has a and b, only b
// is copied. It sets no change flags itself.
void Context::refresh(ManagedObject& o, const ObjectSnapshot& snap, bool keepChangedKeys) {
    for (const auto& [k, v] : snap.attributes)
        if (!keepChangedKeys || !o.changedKeys_.count(k)) o.values_[k] = v;
    for (const auto& [k, v] : snap.toOnes)
        if (!keepChangedKeys || !o.changedKeys_.count(k)) o.toOnes_[k] = v;
}

void Context::noteUpdated(ManagedObject& o) {
    // An inserted object stays in inserted_ alone, so later edits travel as part of its insert
    // instead of a second update entry. Edits to a deleted object are not tracked.
    if (o.inserted_ || o.deleted_) return;
    o.updated_ = true;
    updated_.insert(o.id_);
}

ManagedObjectPtr Context::registeredObject(const ObjectID& id) const {
    auto it = registered_.find(id);
    return it == registered_.end() ? nullptr : it->second;
}

std::vector<ManagedObjectPtr> Context::registeredObjects() const {
    std::vector<ManagedObjectPtr> out;
    out.reserve(registered_.size());
    for (const auto& [id, o] : registered_) out.push_back(o);
    return out;
}

// Searches from nearest to farthest: own objects, own deletes, the parent, then the store. An id
// deleted here or in the parent returns nullptr without an error, even though its row may still be
// in the store.
ManagedObjectPtr Context::existingObject(const ObjectID& id, std::optional<foundation::Error>& error) {
    error.reset();
    if (auto o = registeredObject(id)) return o;
    if (deleted_.count(id)) return nullptr;
    // An object the parent holds unsaved (a sibling's save on its way to the file) is found
    // there: its id may already have been handed out.
    if (parent_) {
        std::optional<ObjectSnapshot> held;
        bool gone = false;
        // The values are copied while on the parent's queue, and the new object is built after
        // returning. No parent object is then read from this context's queue.
        parent_->performAndWait([&] {
            gone = parent_->deleted_.count(id) > 0;
            if (auto o = parent_->registeredObject(id); o && !o->deleted_) {
                held.emplace();
                held->id = o->id_;
                held->entity = o->entity_;
                held->attributes = o->values_;
                held->toOnes = o->toOnes_;
            }
        });
        if (gone) return nullptr;
        if (held) return materialize(*held);
    }
    // A null result can mean a missing row or a failed read; the caller tells them apart by error.
    auto snap = store_->row(id, error);
    if (!snap) return nullptr;
    return materialize(*snap);
}

bool Context::hasChanges() const { return !inserted_.empty() || !updated_.empty() || !deleted_.empty(); }

// Compares root entities, so a change to any entity under the same root counts, even one a
// particular fetch would not match. That only costs execute an extra in-memory pass.
bool Context::hasChangesIn(const EntityDescription& root) const {
    auto in = [&](const ObjectID& id) { return id.rootEntity() == &root; };
    return std::any_of(inserted_.begin(), inserted_.end(), in) || std::any_of(updated_.begin(), updated_.end(), in) ||
           std::any_of(deleted_.begin(), deleted_.end(), [&](const auto& p) { return in(p.first); });
}

// Derives a to-many side from the inverse to-one references. It starts with the ids the store
// reports, drops those deleted or moved away here, and adds changed objects that now point to the
// owner. If the store gives 3, 5 and 8, object 5 was moved elsewhere and new object 9 points here,
// the result is 3, 8, 9.
std::vector<ObjectID> Context::membersOf(const ManagedObject& owner, const RelationshipDescription& rel,
                                         std::optional<foundation::Error>& error) const {
    const auto& inv = rel.inverse->name;
    auto ids = store_->referencing(*rel.destination, inv, owner.id_, error);
    std::vector<ObjectID> out;
    auto pointsHere = [&](const ManagedObject& o) {
        auto it = o.toOnes_.find(inv);
        return it != o.toOnes_.end() && it->second == owner.id_;
    };
    for (const auto& id : ids) {
        if (deleted_.count(id)) continue;
        auto o = registeredObject(id);
        // Only an object with unsaved changes can disagree with the store's answer through local
        // edits, so unchanged ones are kept without a check.
        if (o && o->hasChanges() && !pointsHere(*o)) continue;
        out.push_back(id);
    }
    auto addChanged = [&](const ObjectID& id) {
        auto o = registeredObject(id);
        if (!o || !o->entity().isKindOf(*rel.destination) || !pointsHere(*o)) return;
        // An updated object that already pointed here is in the store's list too, so it must not
        // be added twice.
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    };
    for (const auto& id : inserted_) addChanged(id);
    for (const auto& id : updated_) addChanged(id);
    std::sort(out.begin(), out.end(), [](const ObjectID& a, const ObjectID& b) { return a.pk() < b.pk(); });
    return out;
}

void Context::deleteObject(const ManagedObjectPtr& object) {
    // Ignores null, already deleted objects and objects of another context. The deleted check also
    // ends the recursion when cascades form a cycle.
    if (!object || object->deleted_ || object->context_.lock().get() != this) return;
    // Collect the partners before the object leaves the derived relationships.
    std::vector<std::pair<const RelationshipDescription*, std::vector<ManagedObjectPtr>>> members;
    for (const auto* rel : object->entity().allRelationships()) {
        if (rel->toMany) {
            members.emplace_back(rel, object->toMany(rel->name));
        } else if (auto target = object->toOne(rel->name)) {
            members.emplace_back(rel, std::vector<ManagedObjectPtr>{target});
        }
    }
    // Set before the partners are handled, so a cascade that leads back to this object returns at
    // once.
    object->deleted_ = true;
    // An object that was never saved from here needs no delete entry: it just leaves inserted_.
    // Otherwise it moves from updated_ to deleted_, so that a save reports it once, as a delete.
    if (object->inserted_) {
        inserted_.erase(object->id_);
        object->inserted_ = false;
    } else {
        updated_.erase(object->id_);
        object->updated_ = false;
        deleted_[object->id_] = object;
    }
    registered_.erase(object->id_);
    for (auto& [rel, partners] : members) {
        for (auto& p : partners) {
            if (rel->deleteRule == DeleteRule::Cascade) {
                deleteObject(p);
            } else if (!rel->inverse->toMany) {
                auto back = p->toOnes_.find(rel->inverse->name);
                // The partner is cleared only if it still refers to this object. Where the inverse
                // is to-many there is nothing to clear, since that side is computed from
                // references.
                if (back != p->toOnes_.end() && back->second == object->id_)
                    p->setRawToOne(rel->inverse->name, std::nullopt);
            }
        }
    }
}

// Runs the request against the store, then corrects the rows with this context's unsaved changes.
// Unknown entities and invalid predicates are reported through error with an empty result, not
// thrown.
std::vector<ManagedObjectPtr> Context::execute(const FetchRequest& request, std::optional<foundation::Error>& error) {
    error.reset();
    const auto* entity = store_->model().find(request.entityName);
    if (!entity) {
        error = storeError(kStoreInvalidRequest, "unknown entity " + request.entityName);
        return {};
    }
    if (request.predicate) {
        if (auto e = request.predicate->validate(*entity)) {
            error = storeError(kStoreInvalidRequest, *e);
            return {};
        }
    }
    bool pending = hasChangesIn(entity->root());
    auto rows = store_->fetch(request, pending, error);
    if (error) return {};
    auto kindMatches = [&](const ManagedObject& o) {
        return request.includesSubentities ? o.entity().isKindOf(*entity) : &o.entity() == entity;
    };
    auto matches = [&](const ManagedObject& o) {
        return kindMatches(o) && !o.deleted_ && (!request.predicate || request.predicate->evaluate(o));
    };
    std::vector<ManagedObjectPtr> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        if (deleted_.count(row.id)) continue;
        if (auto o = registeredObject(row.id)) {
            // The row shows the saved state, so an edited object is tested again with its current
            // values and keeps them. An unchanged object takes the row's values instead.
            if (o->hasChanges()) {
                if (matches(*o)) out.push_back(o);
            } else {
                refresh(*o, row, false);
                out.push_back(o);
            }
        } else {
            out.push_back(materialize(row));
        }
    }
    // Without pending changes the store's order and limit stand as they are.
    if (!pending) return out;
    // Adds objects that match only because of unsaved edits, such as new ones the store has no row
    // for. Those already found through a row are skipped.
    for (const auto* set : {&inserted_, &updated_}) {
        for (const auto& id : *set) {
            auto o = registeredObject(id);
            if (!o || !matches(*o)) continue;
            if (std::none_of(out.begin(), out.end(), [&](const auto& x) { return x->id_ == id; })) out.push_back(o);
        }
    }
    // Added objects sit at the end, so the whole list is sorted again. Descriptors are tried in
    // order and the row key breaks ties: with equal sort values, key 4 comes before key 9.
    std::stable_sort(out.begin(), out.end(), [&](const ManagedObjectPtr& a, const ManagedObjectPtr& b) {
        for (const auto& s : request.sortDescriptors) {
            int c = compareValues(a->value(s.key), b->value(s.key));
            if (c != 0) return s.ascending ? c < 0 : c > 0;
        }
        return a->id_.pk() < b->id_.pk();
    });
    constexpr auto kNoLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The limit is applied again after merging and sorting: with a limit of 2 and three matches,
    // the first two in sort order remain. Zero, or a value of at least the int64 maximum, means no
    // limit.
    if (request.fetchLimit > 0 && request.fetchLimit < kNoLimit && out.size() > request.fetchLimit)
        out.resize(request.fetchLimit);
    return out;
}

// Goes through execute, so the matching objects get registered as a side effect. On an error the
// list is empty.
std::vector<ObjectID> Context::executeForIDs(const FetchRequest& request, std::optional<foundation::Error>& error) {
    std::vector<ObjectID> ids;
    for (const auto& o : execute(request, error)) ids.push_back(o->id_);
    return ids;
}

// Copies whole objects, not just their changed keys, so the result no longer depends on the live
// objects and can cross to another queue. Deletes carry only the id.
ChangeSet Context::collectChanges() const {
    ChangeSet cs;
    auto snapshot = [](const ManagedObject& o) {
        ObjectSnapshot s;
        s.id = o.id_;
        s.entity = o.entity_;
        s.attributes = o.values_;
        s.toOnes = o.toOnes_;
        return s;
    };
    for (const auto& id : inserted_)
        if (auto o = registeredObject(id)) cs.inserted.push_back(snapshot(*o));
    for (const auto& id : updated_)
        if (auto o = registeredObject(id)) cs.updated.push_back(snapshot(*o));
    for (const auto& [id, o] : deleted_) cs.deleted.push_back(id);
    // Deterministic order keeps saves reproducible.
    auto byKey = [](const ObjectSnapshot& a, const ObjectSnapshot& b) { return a.id.pk() < b.id.pk(); };
    std::sort(cs.inserted.begin(), cs.inserted.end(), byKey);
    std::sort(cs.updated.begin(), cs.updated.end(), byKey);
    return cs;
}

// Runs after the changes have been handed on. Deleted objects lose their context here, and the
// registered ones count as unchanged again.
void Context::clearChangeFlags(const ChangeSet&) {
    for (auto& [id, o] : registered_) {
        o->inserted_ = o->updated_ = false;
        o->changedKeys_.clear();
    }
    for (auto& [id, o] : deleted_) o->context_.reset();
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
}

// On a store error it returns before any flag is cleared, so the changes remain and a later save
// can send them again. A damaged store keeps its own error code; other failures are reported as
// kStoreSaveFailed.
std::optional<foundation::Error> Context::save() {
    if (!hasChanges()) return std::nullopt;
    auto changes = collectChanges();
    if (parent_) {
        auto parent = parent_;
        parent->performAndWait([&] { parent->absorb(changes); });
    } else {
        if (auto e = store_->apply(changes))
            return storeError(e->code() == kStoreDamaged ? kStoreDamaged : kStoreSaveFailed, e->localizedDescription());
    }
    clearChangeFlags(changes);
    if (!parent_) {
        std::vector<std::shared_ptr<Context>> targets;
        {
            // The lock covers only the copying of live targets, not the posting of work. Targets
            // that no longer exist are skipped.
            std::lock_guard lock(targetsMutex_);
            for (auto& w : mergeTargets_)
                if (auto t = w.lock()) targets.push_back(std::move(t));
        }
        // One immutable copy is shared by all targets, each reading it on its own queue.
        auto shared = std::make_shared<const ChangeSet>(std::move(changes));
        for (auto& t : targets) t->perform([t, shared] { t->merge(*shared); });
    }
    return std::nullopt;
}

// Takes in a child's save on this context's queue. The changes become this context's own unsaved
// changes, and the child's values replace those held here.
void Context::absorb(const ChangeSet& changes) {
    for (const auto& s : changes.inserted) {
        auto o = registeredObject(s.id);
        if (!o)
            o = materialize(s);
        else
            refresh(*o, s, false);
        o->inserted_ = true;
        inserted_.insert(s.id);
    }
    for (const auto& s : changes.updated) {
        auto o = registeredObject(s.id);
        if (!o) {
            // A delete made here wins over a child's later update of the same object.
            if (deleted_.count(s.id)) continue;
            o = materialize(s);
        } else {
            refresh(*o, s, false);
        }
        // Snapshots do not say which keys were edited, so every key is marked as changed. A later
        // merge then leaves all of them alone.
        for (const auto& [k, v] : s.attributes) o->changedKeys_.insert(k);
        for (const auto& [k, v] : s.toOnes) o->changedKeys_.insert(k);
        noteUpdated(*o);
    }
    for (const auto& id : changes.deleted) {
        auto o = registeredObject(id);
        // The object was still unsaved here, so insert and delete cancel out and nothing about it
        // goes further up.
        if (o && o->inserted_) {
            inserted_.erase(id);
            registered_.erase(id);
            o->context_.reset();
            continue;
        }
        if (o) {
            updated_.erase(id);
            registered_.erase(id);
            o->updated_ = false;
            o->deleted_ = true;
            deleted_[id] = o;
        } else {
            // The object was not loaded here, so a bare one with just entity and id stands in. It
            // keeps the delete in deleted_ for the next save.
            auto d = std::make_shared<ManagedObject>();
            d->entity_ = id.entity();
            d->id_ = id;
            d->deleted_ = true;
            deleted_[id] = d;
        }
    }
}

// Applies a root's saved changes to objects already registered here; other ids are ignored and get
// loaded when asked for. Locally edited keys survive an update, but a delete discards the object
// along with its unsaved edits.
void Context::merge(const ChangeSet& changes) {
    for (const auto* list : {&changes.inserted, &changes.updated})
        for (const auto& s : *list)
            if (auto o = registeredObject(s.id)) refresh(*o, s, true);
    for (const auto& id : changes.deleted) {
        auto o = registeredObject(id);
        if (!o) continue;
        registered_.erase(id);
        inserted_.erase(id);
        updated_.erase(id);
        o->deleted_ = true;
        o->context_.reset();
    }
}

// Unsaved changes are dropped, not written. The context can be used again afterwards, loading
// fresh objects.
void Context::reset() {
    for (auto& [id, o] : registered_) o->context_.reset();
    for (auto& [id, o] : deleted_) o->context_.reset();
    registered_.clear();
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
}

void Context::addMergeTarget(const std::shared_ptr<Context>& target) {
    if (!target) return;
    std::lock_guard lock(targetsMutex_);
    mergeTargets_.push_back(target);
}

}  // namespace store
