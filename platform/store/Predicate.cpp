/*
 * Turns a tree of conditions into one of three results: an error text when a key does not fit the
 * entity, an SQL condition with bound values, or a yes or no for one object in memory. Builders
 * wrap one node each, and the operators put a new parent over the operands' shared nodes. toSql
 * runs check over the whole tree before sql writes anything, while evaluate goes straight to eval.
 * sql and eval read the same kinds and share storedForm, so a change of meaning in one needs its
 * twin in the other.
 */
#include "platform/store/Predicate.h"

#include <algorithm>

#include "platform/store/ManagedObject.h"
#include "platform/store/Model.h"
#include "platform/store/Values.h"
#include "platform/store/detail/SqlText.h"

namespace store {

// The kind decides which other fields are read: key with value, object or values for the
// comparisons, ids alone for ObjectIn, children for And, Or and Not. Unused fields keep their
// defaults.
struct Predicate::Node {
    enum class Kind { Constant, Equal, NotEqual, EqualObject, In, ObjectIn, And, Or, Not } kind;
    bool constant = true;
    std::string key;
    nlohmann::json value;
    ObjectID object;
    std::vector<nlohmann::json> values;
    std::vector<ObjectID> ids;
    std::vector<std::shared_ptr<const Node>> children;
};

namespace {

using Node = Predicate::Node;
using Kind = Node::Kind;

std::shared_ptr<Node> make(Kind k) {
    auto n = std::make_shared<Node>();
    n->kind = k;
    return n;
}

using detail::sqlIdent;

// Checks a key and tells whether it names an attribute (type set) or a to-one relationship.
std::optional<std::string> resolveKey(const EntityDescription& entity, const std::string& key, bool wantObject,
                                      const AttributeDescription** attribute) {
    *attribute = nullptr;
    if (const auto* a = entity.attribute(key)) {
        if (wantObject) return "key " + key + " of " + entity.name() + " is not a relationship";
        *attribute = a;
        return std::nullopt;
    }
    // A to-one key passes whatever wantObject says, so that a NULL test can name a relationship; a
    // plain value against it is dealt with later by storedForm.
    if (const auto* r = entity.relationship(key)) {
        if (r->toMany) return "to-many key " + key + " of " + entity.name() + " cannot be compared";
        return std::nullopt;
    }
    return "key " + key + " is not a member of " + entity.name();
}

// Walks depth first and stops at the first bad key, so one error is reported even when several
// keys are wrong.
std::optional<std::string> check(const Node& n, const EntityDescription& entity) {
    const AttributeDescription* attr = nullptr;
    switch (n.kind) {
        case Kind::Constant:
        case Kind::ObjectIn:
            return std::nullopt;
        case Kind::Equal:
        case Kind::NotEqual:
        case Kind::In:
            return resolveKey(entity, n.key, false, &attr);
        case Kind::EqualObject:
            return resolveKey(entity, n.key, true, &attr);
        case Kind::And:
        case Kind::Or:
        case Kind::Not:
            for (const auto& c : n.children)
                if (auto e = check(*c, entity)) return e;
            return std::nullopt;
    }
    return std::nullopt;
}

// The comparison value in the stored form of the key: for an attribute its coerced value,
// for a to-one relationship only null is meaningful here. `ok` is false when a non-null
// value has no form in the key's type, so the comparison can never hold.
nlohmann::json storedForm(const EntityDescription& entity, const std::string& key, const nlohmann::json& v, bool& ok) {
    ok = true;
    if (v.is_null()) return nullptr;
    if (const auto* a = entity.attribute(key)) {
        // Coercing first lets loosely typed input match: "12" against an Int32 attribute becomes
        // 12, while "abc" becomes null and clears ok.
        auto c = coerce(v, a->type);
        ok = !c.is_null();
        return c;
    }
    ok = false;  // a to-one key compared with a plain value
    return nullptr;
}

// Booleans bind as 1 or 0 and JSON values as their dumped text, so two JSON values are equal when
// their texts are, which is also how compareValues treats them.
nlohmann::json bindable(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_object() || v.is_array()) return v.dump();
    return v;
}

// Appends the condition for n to out and its values to b. Each ? must be written in the same
// left-to-right order as its value is pushed, because the placeholders carry no numbers. Expects
// keys that passed check, as they go into the text as they stand.
void sql(const Node& n, const EntityDescription& entity, std::string& out, std::vector<nlohmann::json>& b) {
    switch (n.kind) {
        case Kind::Constant:
            out += n.constant ? "1" : "0";
            return;
        case Kind::Equal:
        case Kind::NotEqual: {
            bool ok = true;
            auto v = storedForm(entity, n.key, n.value, ok);
            bool eq = n.kind == Kind::Equal;
            // A value with no stored form equals no row, so == becomes a constant 0 and != a
            // constant 1, with nothing bound; rows holding NULL count as different too.
            if (!ok) {
                out += eq ? "0" : "1";
                return;
            }
            if (v.is_null()) {
                out += sqlIdent(n.key) + (eq ? " IS NULL" : " IS NOT NULL");
                return;
            }
            // IS / IS NOT never yield NULL, so NOT and OR above keep two-valued logic.
            out += sqlIdent(n.key) + (eq ? " IS ?" : " IS NOT ?");
            b.push_back(bindable(v));
            return;
        }
        case Kind::EqualObject:
            if (!n.object.valid()) {
                out += sqlIdent(n.key) + " IS NULL";
            } else {
                out += sqlIdent(n.key) + " IS ?";
                b.push_back(n.object.pk());
            }
            return;
        case Kind::In: {
            // Nulls and values that do not convert are dropped, since they can match nothing: for
            // an Int32 key, [1, null, "x", 2] leaves 1 and 2 and gives COALESCE("key" IN (?,?),
            // 0).
            std::vector<nlohmann::json> vs;
            for (const auto& raw : n.values) {
                bool ok = true;
                auto v = storedForm(entity, n.key, raw, ok);
                if (ok && !v.is_null()) vs.push_back(bindable(v));
            }
            if (vs.empty()) {
                out += "0";
                return;
            }
            // NULL IN (...) yields NULL in SQL, and NOT of that is still NULL, which would lose
            // the row; COALESCE turns it into 0, so NOT gives 1 as eval does.
            out += "COALESCE(" + sqlIdent(n.key) + " IN (";
            for (std::size_t i = 0; i < vs.size(); ++i) {
                out += i ? ",?" : "?";
                b.push_back(vs[i]);
            }
            out += "), 0)";
            return;
        }
        case Kind::ObjectIn: {
            // A pk alone does not say which entity tree it belongs to, so ids of another root are
            // left out before only the numbers remain. Roots are compared by address, not by name.
            std::vector<std::int64_t> pks;
            for (const auto& id : n.ids)
                if (id.valid() && id.rootEntity() == &entity.root()) pks.push_back(id.pk());
            if (pks.empty()) {
                out += "0";
                return;
            }
            out += std::string(sqlIdent(kPrimaryKeyColumn)) + " IN (";
            for (std::size_t i = 0; i < pks.size(); ++i) {
                out += i ? ",?" : "?";
                b.push_back(pks[i]);
            }
            out += ")";
            return;
        }
        case Kind::And:
        case Kind::Or: {
            // An empty And holds and an empty Or does not, the same answers all_of and any_of give
            // in eval.
            if (n.children.empty()) {
                out += n.kind == Kind::And ? "1" : "0";
                return;
            }
            // AND binds tighter than OR in SQL, so without brackets (a OR b) AND c would read as a
            // OR (b AND c).
            out += "(";
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                if (i) out += n.kind == Kind::And ? " AND " : " OR ";
                sql(*n.children[i], entity, out, b);
            }
            out += ")";
            return;
        }
        case Kind::Not:
            out += "NOT (";
            sql(*n.children.front(), entity, out, b);
            out += ")";
            return;
    }
}

// Answers the same question as sql, but from the values the object holds now. And and Or stop at
// the first child that settles them.
bool eval(const Node& n, const ManagedObject& o) {
    const auto& entity = o.entity();
    switch (n.kind) {
        case Kind::Constant:
            return n.constant;
        case Kind::Equal:
        case Kind::NotEqual: {
            bool ok = true;
            auto v = storedForm(entity, n.key, n.value, ok);
            bool eq = n.kind == Kind::Equal;
            if (!ok) return !eq;
            bool same;
            // For a to-one key only null gets this far, since storedForm clears ok for other
            // values, so the test there is just whether a target is set.
            if (entity.attribute(n.key)) {
                auto cur = o.value(n.key);
                same = v.is_null() ? cur.is_null() : (!cur.is_null() && compareValues(cur, v) == 0);
            } else {
                same = v.is_null() && !o.toOneID(n.key).has_value();
            }
            return eq ? same : !same;
        }
        case Kind::EqualObject: {
            auto cur = o.toOneID(n.key);
            if (!n.object.valid()) return !cur.has_value();
            return cur.has_value() && *cur == n.object;
        }
        case Kind::In: {
            auto cur = o.value(n.key);
            if (cur.is_null()) return false;
            for (const auto& raw : n.values) {
                bool ok = true;
                auto v = storedForm(entity, n.key, raw, ok);
                if (ok && !v.is_null() && compareValues(cur, v) == 0) return true;
            }
            return false;
        }
        case Kind::ObjectIn:
            return std::find(n.ids.begin(), n.ids.end(), o.objectID()) != n.ids.end();
        case Kind::And:
            return std::all_of(n.children.begin(), n.children.end(), [&](const auto& c) { return eval(*c, o); });
        case Kind::Or:
            return std::any_of(n.children.begin(), n.children.end(), [&](const auto& c) { return eval(*c, o); });
        case Kind::Not:
            return !eval(*n.children.front(), o);
    }
    return false;
}

// Follows the same recursion but writes the values inline. And and Or bracket themselves, so a
// negated group reads NOT (a == 1 OR b == NULL).
std::string describe(const Node& n) {
    switch (n.kind) {
        case Kind::Constant:
            return n.constant ? "TRUEPREDICATE" : "FALSEPREDICATE";
        case Kind::Equal:
            return n.key + " == " + (n.value.is_null() ? std::string("NULL") : n.value.dump());
        case Kind::NotEqual:
            return n.key + " != " + (n.value.is_null() ? std::string("NULL") : n.value.dump());
        case Kind::EqualObject:
            return n.key + " == " + (n.object.valid() ? n.object.uriRepresentation() : std::string("NULL"));
        case Kind::In:
            return n.key + " IN " + nlohmann::json(n.values).dump();
        case Kind::ObjectIn: {
            std::string s = "SELF IN {";
            for (std::size_t i = 0; i < n.ids.size(); ++i) s += (i ? ", " : "") + n.ids[i].uriRepresentation();
            return s + "}";
        }
        case Kind::And:
        case Kind::Or: {
            std::string s = "(";
            for (std::size_t i = 0; i < n.children.size(); ++i)
                s += (i ? (n.kind == Kind::And ? " AND " : " OR ") : "") + describe(*n.children[i]);
            return s + ")";
        }
        case Kind::Not:
            return "NOT " + describe(*n.children.front());
    }
    return {};
}

}  // namespace

Predicate::Predicate() : node_(make(Kind::Constant)) {}

Predicate Predicate::equal(std::string key, nlohmann::json value) {
    auto n = make(Kind::Equal);
    n->key = std::move(key);
    n->value = std::move(value);
    return Predicate(n);
}

Predicate Predicate::notEqual(std::string key, nlohmann::json value) {
    auto n = make(Kind::NotEqual);
    n->key = std::move(key);
    n->value = std::move(value);
    return Predicate(n);
}

Predicate Predicate::equal(std::string key, const ObjectID& object) {
    auto n = make(Kind::EqualObject);
    n->key = std::move(key);
    n->object = object;
    return Predicate(n);
}

// A null value passes check for attributes and to-one keys alike, so these two work on both.
Predicate Predicate::isNull(std::string key) { return equal(std::move(key), nullptr); }
Predicate Predicate::isNotNull(std::string key) { return notEqual(std::move(key), nullptr); }

Predicate Predicate::in(std::string key, std::vector<nlohmann::json> values) {
    auto n = make(Kind::In);
    n->key = std::move(key);
    n->values = std::move(values);
    return Predicate(n);
}

Predicate Predicate::objectIn(std::vector<ObjectID> ids) {
    auto n = make(Kind::ObjectIn);
    n->ids = std::move(ids);
    return Predicate(n);
}

Predicate Predicate::constant(bool value) {
    auto n = make(Kind::Constant);
    n->constant = value;
    return Predicate(n);
}

// Both operands are built before this runs, as with any overloaded &&. The new node shares
// ownership of theirs, so a and b may go away afterwards.
Predicate operator&&(const Predicate& a, const Predicate& b) {
    auto n = make(Kind::And);
    n->children = {a.node_, b.node_};
    return Predicate(n);
}

Predicate operator||(const Predicate& a, const Predicate& b) {
    auto n = make(Kind::Or);
    n->children = {a.node_, b.node_};
    return Predicate(n);
}

Predicate operator!(const Predicate& a) {
    auto n = make(Kind::Not);
    n->children = {a.node_};
    return Predicate(n);
}

std::optional<std::string> Predicate::validate(const EntityDescription& entity) const { return check(*node_, entity); }

std::optional<std::string> Predicate::toSql(const EntityDescription& entity, std::string& out,
                                            std::vector<nlohmann::json>& bindings) const {
    // Returning before sql runs leaves out and bindings as they were, so a failed call adds no
    // half-written condition.
    if (auto e = check(*node_, entity)) return e;
    sql(*node_, entity, out, bindings);
    return std::nullopt;
}

bool Predicate::evaluate(const ManagedObject& object) const { return eval(*node_, object); }

std::string Predicate::description() const { return describe(*node_); }

}  // namespace store
