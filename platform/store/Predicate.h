#pragma once
// A filter for fetches: a small expression tree of comparisons on an entity's attributes
// and to-one relationships, combined with and/or/not. It becomes SQL in which every value
// is a bound parameter and every key is checked against the entity's own columns, and it
// can be evaluated in memory on objects with unsaved changes.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/ObjectID.h"

namespace store {

class ManagedObject;
class EntityDescription;

class Predicate {
public:
    // Always true.
    Predicate();

    // key == value; a null value is the NULL test. For a to-one key use the ObjectID forms.
    static Predicate equal(std::string key, nlohmann::json value);
    static Predicate notEqual(std::string key, nlohmann::json value);
    static Predicate equal(std::string key, const ObjectID& object);
    static Predicate isNull(std::string key);
    static Predicate isNotNull(std::string key);
    // key == true / key == false on a boolean attribute.
    static Predicate isTrue(std::string key) { return equal(std::move(key), true); }
    static Predicate isFalse(std::string key) { return equal(std::move(key), false); }
    // key IN values.
    static Predicate in(std::string key, std::vector<nlohmann::json> values);
    // SELF IN ids.
    static Predicate objectIn(std::vector<ObjectID> ids);
    static Predicate constant(bool value);

    friend Predicate operator&&(const Predicate& a, const Predicate& b);
    friend Predicate operator||(const Predicate& a, const Predicate& b);
    friend Predicate operator!(const Predicate& a);

    // Appends the SQL condition for rows of `entity`'s table and its bound values. Returns an
    // error text when a key is not a column of the entity.
    std::optional<std::string> toSql(const EntityDescription& entity, std::string& sql,
                                     std::vector<nlohmann::json>& bindings) const;
    // Same check without building SQL.
    std::optional<std::string> validate(const EntityDescription& entity) const;

    bool evaluate(const ManagedObject& object) const;

    // A readable form for logs, e.g. (eventId == NULL AND isOutgoing == true).
    std::string description() const;

    struct Node;

private:
    explicit Predicate(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
    std::shared_ptr<const Node> node_;
};

struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

enum class ResultType { Objects, ObjectIDs };

struct FetchRequest {
    FetchRequest() = default;
    explicit FetchRequest(std::string entity) : entityName(std::move(entity)) {}

    std::string entityName;
    std::optional<Predicate> predicate;
    std::vector<SortDescriptor> sortDescriptors;
    // 0 means no limit.
    std::uint64_t fetchLimit = 0;
    bool includesSubentities = true;
    bool returnsObjectsAsFaults = true;  // objects are always fully loaded; kept for callers
    ResultType resultType = ResultType::Objects;
};

}  // namespace store
