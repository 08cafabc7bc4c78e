/*
 * Reads and edits the values and to-one references of one object, checking each key against its
 * entity. Edits end in markUpdated, which records the key and reports the object to its context,
 * so that the next save includes it. To-many relationships have no storage of their own: reads ask
 * the context which objects point here, and edits become setToOne calls on the members. Without a
 * context, attributes still work while relationship reads come back empty.
 */
#include "platform/store/ManagedObject.h"

#include <algorithm>
#include <stdexcept>

#include "platform/dispatch/Queue.h"
#include "platform/store/Context.h"
#include "platform/store/Model.h"
#include "platform/store/Values.h"

namespace store {
namespace {

const AttributeDescription& attributeOf(const EntityDescription& e, std::string_view key) {
    const auto* a = e.attribute(key);
    if (!a) throw std::invalid_argument("no attribute " + std::string(key) + " in " + e.name());
    return *a;
}

// A relationship of the other kind counts as missing, so reading a to-many key through toOne
// throws just like an unknown key.
const RelationshipDescription& relationshipOf(const EntityDescription& e, std::string_view key, bool toMany) {
    const auto* r = e.relationship(key);
    if (!r || r->toMany != toMany)
        throw std::invalid_argument(std::string("no ") + (toMany ? "to-many" : "to-one") + " relationship " +
                                    std::string(key) + " in " + e.name());
    return *r;
}

}  // namespace

nlohmann::json ManagedObject::value(std::string_view key) const {
    // Called only for its check: an unknown key throws, while a known key without a value gives
    // null.
    attributeOf(*entity_, key);
    auto it = values_.find(key);
    return it == values_.end() ? nlohmann::json() : it->second;
}

// The value is coerced before it is compared, so writing something that converts to the current
// value does not mark the object changed. Setting null where nothing is stored is also no change.
// A deleted object ignores the write, but an unknown key still throws.
void ManagedObject::setValue(std::string_view key, const nlohmann::json& v) {
    const auto& a = attributeOf(*entity_, key);
    if (deleted_) return;
    auto c = coerce(v, a.type);
    auto it = values_.find(key);
    if (it != values_.end() && it->second == c) return;
    if (it == values_.end() && c.is_null()) return;
    values_[std::string(key)] = std::move(c);
    markUpdated(std::string(key));
}

// Does not convert: a number or any other non-string value gives an empty string. Use
// optionalString to tell that from a stored empty string.
std::string ManagedObject::stringValue(std::string_view key) const {
    auto v = value(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> ManagedObject::optionalString(std::string_view key) const {
    auto v = value(key);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Booleans count as 1 or 0. A fractional number is not rounded: 2.5 gives 0, the same as no value.
std::int64_t ManagedObject::integerValue(std::string_view key) const {
    auto v = value(key);
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

bool ManagedObject::boolValue(std::string_view key) const {
    auto v = value(key);
    if (v.is_boolean()) return v.get<bool>();
    return v.is_number_integer() && v.get<std::int64_t>() != 0;
}

std::optional<ObjectID> ManagedObject::toOneID(std::string_view key) const {
    relationshipOf(*entity_, key, false);
    auto it = toOnes_.find(key);
    // A missing entry and an entry that was cleared both read as no reference.
    return it == toOnes_.end() ? std::nullopt : it->second;
}

std::shared_ptr<Context> ManagedObject::requireContext(const char* operation) const {
    auto ctx = context_.lock();
    if (!ctx) throw std::logic_error(std::string(operation) + " on an object without a context");
    return ctx;
}

// Load errors are dropped, so nullptr may mean no reference, no context, a deleted target or a
// failed read. Use toOneID when only the reference matters.
ManagedObjectPtr ManagedObject::toOne(std::string_view key) const {
    auto id = toOneID(key);
    if (!id) return nullptr;
    auto ctx = context_.lock();
    if (!ctx) return nullptr;
    std::optional<foundation::Error> error;
    return ctx->existingObject(*id, error);
}

void ManagedObject::markUpdated(const std::string& key) {
    changedKeys_.insert(key);
    if (auto ctx = context_.lock()) ctx->noteUpdated(*this);
}

// Changes this side only; keeping the inverse in step is up to the caller, here setToOne and
// Context::deleteObject.
void ManagedObject::setRawToOne(const std::string& key, std::optional<ObjectID> v) {
    auto it = toOnes_.find(key);
    std::optional<ObjectID> cur = it == toOnes_.end() ? std::nullopt : it->second;
    if (cur == v) return;
    // A cleared reference stays as an empty entry instead of being erased. Context::refresh copies
    // only the keys a snapshot has, so an erased key would leave the old reference in the parent.
    toOnes_[key] = v;
    markUpdated(key);
}

// Sets the reference and, for one-to-one relationships, repairs up to three other objects. If A
// points to X and B to Y, setting A to Y clears X's reference to A, clears B's reference to Y, and
// makes Y point back to A. The target is checked before anything changes, so a rejected one leaves
// all references as they were.
void ManagedObject::setToOne(std::string_view key, const ManagedObjectPtr& target) {
    const auto& rel = relationshipOf(*entity_, key, false);
    if (deleted_) return;
    auto ctx = requireContext("setToOne");
    if (target) {
        if (target->context_.lock() != ctx) throw std::invalid_argument("relationship target from another context");
        if (!target->entity().isKindOf(*rel.destination))
            throw std::invalid_argument("target of " + rel.name + " must be a " + rel.destination->name());
    }
    auto old = toOneID(key);
    std::optional<ObjectID> next = target ? std::optional<ObjectID>(target->id_) : std::nullopt;
    if (old == next) return;
    setRawToOne(rel.name, next);
    if (rel.inverse->toMany) return;  // the to-many side is derived from this reference
    const auto& inv = rel.inverse->name;
    std::optional<foundation::Error> error;
    if (old) {
        if (auto previous = ctx->existingObject(*old, error)) {
            auto back = previous->toOnes_.find(inv);
            // The former partner is cleared only if it still points here, so a newer link of its
            // own is kept.
            if (back != previous->toOnes_.end() && back->second == id_) previous->setRawToOne(inv, std::nullopt);
        }
    }
    if (target) {
        auto back = target->toOnes_.find(inv);
        // The target may already have another partner, which must let go before the target points
        // here. Otherwise two objects would refer to the same one.
        if (back != target->toOnes_.end() && back->second && *back->second != id_) {
            if (auto other = ctx->existingObject(*back->second, error)) other->setRawToOne(rel.name, std::nullopt);
        }
        target->setRawToOne(inv, id_);
    }
}

// Computed anew on each call from the context's current state, so keep the result if it is needed
// repeatedly. Errors are dropped, and members that cannot be loaded are left out.
std::vector<ManagedObjectPtr> ManagedObject::toMany(std::string_view key) const {
    const auto& rel = relationshipOf(*entity_, key, true);
    auto ctx = context_.lock();
    if (!ctx) return {};
    std::optional<foundation::Error> error;
    std::vector<ManagedObjectPtr> out;
    for (const auto& id : ctx->membersOf(*this, rel, error))
        if (auto o = ctx->existingObject(id, error)) out.push_back(std::move(o));
    return out;
}

// Releases members not listed, then points the listed ones here. With members 1 and 2 and targets
// 2 and 3, object 1 is cleared, 2 stays unchanged and 3 is added. Null targets are skipped, and
// the order of the list is not kept. The inverse must be to-one, since setToOne throws for a
// to-many key.
void ManagedObject::setToMany(std::string_view key, const std::vector<ManagedObjectPtr>& targets) {
    const auto& rel = relationshipOf(*entity_, key, true);
    if (deleted_) return;
    auto current = toMany(key);
    auto self = std::const_pointer_cast<ManagedObject>(shared_from_this());
    for (const auto& c : current) {
        bool kept = std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return t && t->id_ == c->id_; });
        if (!kept) c->setToOne(rel.inverse->name, nullptr);
    }
    for (const auto& t : targets)
        if (t) t->setToOne(rel.inverse->name, self);
}

void ManagedObject::addToMany(std::string_view key, const ManagedObjectPtr& target) {
    const auto& rel = relationshipOf(*entity_, key, true);
    // A target that belongs to another owner moves here, as it holds just one reference.
    if (target && !deleted_) target->setToOne(rel.inverse->name, shared_from_this());
}

void ManagedObject::removeFromMany(std::string_view key, const ManagedObjectPtr& target) {
    const auto& rel = relationshipOf(*entity_, key, true);
    if (!target || deleted_) return;
    // Checked first so that removing an object that is not a member does not take it from its real
    // owner.
    if (target->toOneID(rel.inverse->name) == std::optional<ObjectID>(id_))
        target->setToOne(rel.inverse->name, nullptr);
}

// Follows one relationship per dot and reads the attribute at the end: "a.b.c" goes through a and
// b, then reads c. Unlike value, an unknown key gives null instead of throwing, and so does a
// to-many step.
nlohmann::json ManagedObject::valueForKeyPath(std::string_view path) const {
    const ManagedObject* cur = this;
    ManagedObjectPtr hold;
    while (true) {
        auto dot = path.find('.');
        auto head = path.substr(0, dot);
        if (dot == std::string_view::npos) {
            if (!cur->entity_->attribute(head)) return nullptr;
            return cur->value(head);
        }
        const auto* rel = cur->entity_->relationship(head);
        if (!rel || rel->toMany) return nullptr;
        // Keeps the object of the current step alive, since cur is only a raw pointer into it.
        hold = cur->toOne(head);
        if (!hold) return nullptr;
        cur = hold.get();
        path = path.substr(dot + 1);
    }
}

void ManagedObject::perform(std::function<void()> work) const {
    if (auto ctx = context_.lock()) ctx->perform(std::move(work));
}

// Without a context the work is skipped and the call returns at once, so results the work should
// fill in stay as the caller set them.
void ManagedObject::performAndWait(const std::function<void()>& work) const {
    if (auto ctx = context_.lock()) ctx->performAndWait(work);
}

}  // namespace store
