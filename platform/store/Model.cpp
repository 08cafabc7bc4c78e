/*
 * Describes entities by name first and links them later. Entities and members are added through
 * the builder calls; finalize then turns the names into pointers, checks the result and lays out
 * one column list per root entity. Lookups climb the parent links, so inherited members are found
 * only once those links are set. The model owns the entities, and the pointers it gives out last
 * as long as it does.
 */
#include "platform/store/Model.h"

#include <algorithm>
#include <stdexcept>

namespace store {
namespace {

// Accepts ASCII letters, digits and underscores, up to 64 characters, not starting with a digit:
// "a1" passes, "1a" does not.
bool isIdentifier(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(s[0])) return false;
    return std::all_of(s.begin(), s.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// Being noreturn lets columns() end in a call to it without a return value.
[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("store model: " + what); }

}  // namespace

const EntityDescription& EntityDescription::root() const {
    const EntityDescription* e = this;
    while (e->parent_) e = e->parent_;
    return *e;
}

// The search goes from this entity upwards, so an own attribute is found before an inherited one
// of the same name.
const AttributeDescription* EntityDescription::attribute(std::string_view name) const {
    for (const EntityDescription* e = this; e; e = e->parent_)
        for (const auto& a : e->attributes_)
            if (a.name == name) return &a;
    return nullptr;
}

const RelationshipDescription* EntityDescription::relationship(std::string_view name) const {
    for (const EntityDescription* e = this; e; e = e->parent_)
        for (const auto& r : e->relationships_)
            if (r.name == name) return &r;
    return nullptr;
}

// The chain is collected from this entity up to the root and then walked backwards, so for C below
// B below A the order is A, B, C.
std::vector<const AttributeDescription*> EntityDescription::allAttributes() const {
    std::vector<const EntityDescription*> chain;
    for (const EntityDescription* e = this; e; e = e->parent_) chain.push_back(e);
    std::vector<const AttributeDescription*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const auto& a : (*it)->attributes_) out.push_back(&a);
    return out;
}

std::vector<const RelationshipDescription*> EntityDescription::allRelationships() const {
    std::vector<const EntityDescription*> chain;
    for (const EntityDescription* e = this; e; e = e->parent_) chain.push_back(e);
    std::vector<const RelationshipDescription*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const auto& r : (*it)->relationships_) out.push_back(&r);
    return out;
}

// Entities are compared by address, so both must come from the same Model.
bool EntityDescription::isKindOf(const EntityDescription& other) const {
    for (const EntityDescription* e = this; e; e = e->parent_)
        if (e == &other) return true;
    return false;
}

// Children follow in the order they were declared, which also fixes the column order that finalize
// gives a table.
std::vector<const EntityDescription*> EntityDescription::selfAndDescendants() const {
    std::vector<const EntityDescription*> out{this};
    for (const auto* c : children_) {
        auto sub = c->selfAndDescendants();
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

EntityDescription& EntityDescription::abstract(bool value) {
    abstract_ = value;
    return *this;
}

EntityDescription& EntityDescription::attribute(std::string name, AttributeType type) {
    attributes_.push_back({std::move(name), type});
    return *this;
}

EntityDescription& EntityDescription::toOne(std::string name, std::string destination, std::string inverse,
                                            DeleteRule rule) {
    relationships_.push_back({std::move(name), std::move(destination), std::move(inverse), false, rule});
    return *this;
}

EntityDescription& EntityDescription::toMany(std::string name, std::string destination, std::string inverse,
                                             DeleteRule rule) {
    relationships_.push_back({std::move(name), std::move(destination), std::move(inverse), true, rule});
    return *this;
}

EntityDescription& EntityDescription::factory(ObjectFactory f) {
    factory_ = std::move(f);
    return *this;
}

EntityDescription& Model::entity(std::string name, std::string parent) {
    if (finalized_) fail("entity added after finalize: " + name);
    auto e = std::make_unique<EntityDescription>();
    e->name_ = std::move(name);
    e->parentName_ = std::move(parent);
    // Each entity has its own allocation, so the returned reference survives growth of the vector.
    entities_.push_back(std::move(e));
    return *entities_.back();
}

const EntityDescription* Model::find(std::string_view name) const {
    for (const auto& e : entities_)
        if (e->name_ == name) return e.get();
    return nullptr;
}

std::vector<const EntityDescription*> Model::roots() const {
    std::vector<const EntityDescription*> out;
    for (const auto& [root, cols] : tables_) out.push_back(root);
    return out;
}

// Only roots own a table; for an entity lower down, pass its root().
const std::vector<Column>& Model::columns(const EntityDescription& root) const {
    for (const auto& [r, cols] : tables_)
        if (r == &root) return cols;
    fail("not a root entity: " + root.name());
}

// The steps depend on each other: names must be unique before they are looked up, parents linked
// before inherited members can be found, and cycles ruled out before any code climbs the parent
// links without a limit.
void Model::finalize() {
    if (finalized_) return;
    for (const auto& e : entities_) {
        // rfind from position 0 tests for a prefix. Names starting with Z_ are kept for the fixed
        // columns.
        if (!isIdentifier(e->name_) || e->name_.rfind("Z_", 0) == 0) fail("bad entity name: " + e->name_);
        // An entity counts itself, so only a count above 1 is a duplicate.
        if (std::count_if(entities_.begin(), entities_.end(), [&](const auto& o) { return o->name_ == e->name_; }) > 1)
            fail("duplicate entity: " + e->name_);
    }
    for (auto& e : entities_) {
        if (e->parentName_.empty()) continue;
        auto* p = const_cast<EntityDescription*>(find(e->parentName_));
        if (!p) fail("unknown parent " + e->parentName_ + " of " + e->name_);
        e->parent_ = p;
        p->children_.push_back(e.get());
    }
    for (auto& e : entities_) {
        int depth = 0;
        // A chain without a cycle has fewer steps than there are entities. With two entities that
        // name each other as parent, the third step exceeds 2 and fails.
        for (const EntityDescription* p = e->parent_; p; p = p->parent_)
            if (++depth > static_cast<int>(entities_.size())) fail("inheritance cycle at " + e->name_);
    }
    for (auto& e : entities_) {
        for (auto& r : e->relationships_) {
            r.destination = find(r.destinationName);
            if (!r.destination) fail("unknown destination " + r.destinationName + " of " + e->name_ + "." + r.name);
            // This points into the relationship list of the destination or one of its ancestors,
            // so adding relationships later could leave it dangling.
            r.inverse = r.destination->relationship(r.inverseName);
            if (!r.inverse) fail("missing inverse " + r.inverseName + " of " + e->name_ + "." + r.name);
            // A to-many side has no column and relies on the foreign key of its inverse, so at
            // least one side must be to-one.
            if (r.toMany && r.inverse->toMany) fail("many-to-many is not supported: " + e->name_ + "." + r.name);
        }
    }
    for (auto& e : entities_) {
        if (e->parent_) continue;
        std::vector<Column> cols;
        // Adds a column once per hierarchy: two siblings with a String "title" share one, while a
        // String and an Int32 of that name fail. The foreign key flag must match too, so an Int64
        // attribute cannot share with a to-one relationship.
        auto add = [&](const std::string& name, AttributeType type, bool fk) {
            if (!isIdentifier(name) || name.rfind("Z_", 0) == 0) fail("bad member name: " + name);
            auto it = std::find_if(cols.begin(), cols.end(), [&](const Column& c) { return c.name == name; });
            if (it == cols.end()) {
                cols.push_back({name, type, fk});
            } else if (it->type != type || it->foreignKey != fk) {
                // Siblings may share a column only when it holds the same kind of value.
                fail("clashing column " + name + " in hierarchy " + e->name_);
            }
        };
        for (const auto* d : e->selfAndDescendants()) {
            for (const auto& a : d->attributes_) add(a.name, a.type, false);
            for (const auto& r : d->relationships_)
                if (!r.toMany) add(r.name, AttributeType::Int64, true);
        }
        // To-many relationships add no column, so the check above does not see their names; this
        // pass catches an attribute that shares its name with one.
        for (const auto* d : e->selfAndDescendants()) {
            for (const auto& a : d->attributes_)
                if (d->relationship(a.name)) fail("attribute and relationship share a name: " + a.name);
        }
        tables_.emplace_back(e.get(), std::move(cols));
    }
    finalized_ = true;
}

}  // namespace store
