#pragma once
// The schema of a store: entities with typed attributes and relationships with inverses,
// arranged in inheritance hierarchies. Every hierarchy is kept in one table named after
// its root entity, with a kind column naming each row's concrete entity.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace store {

class ManagedObject;
class EntityDescription;

enum class AttributeType { Int32, Int64, Bool, String, Json };

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::String;
};

enum class DeleteRule { Nullify, Cascade };

struct RelationshipDescription {
    std::string name;
    std::string destinationName;
    std::string inverseName;
    bool toMany = false;
    DeleteRule deleteRule = DeleteRule::Nullify;
    // Resolved by Model::finalize().
    const EntityDescription* destination = nullptr;
    const RelationshipDescription* inverse = nullptr;
};

// Creates the C++ object for a row of an entity (a typed subclass of ManagedObject).
using ObjectFactory = std::function<std::shared_ptr<ManagedObject>()>;

class EntityDescription {
public:
    const std::string& name() const { return name_; }
    const EntityDescription* parent() const { return parent_; }
    const EntityDescription& root() const;
    // A base-only entity is never instantiated on its own.
    bool isAbstract() const { return abstract_; }

    // Own or inherited members; nullptr when the entity has none of that name.
    const AttributeDescription* attribute(std::string_view name) const;
    const RelationshipDescription* relationship(std::string_view name) const;
    std::vector<const AttributeDescription*> allAttributes() const;
    std::vector<const RelationshipDescription*> allRelationships() const;

    // True for this entity and every entity below it.
    bool isKindOf(const EntityDescription& other) const;
    // This entity followed by every entity below it, depth first.
    std::vector<const EntityDescription*> selfAndDescendants() const;

    const ObjectFactory& factory() const { return factory_; }

    // Building (before Model::finalize()).
    EntityDescription& abstract(bool value = true);
    EntityDescription& attribute(std::string name, AttributeType type);
    EntityDescription& toOne(std::string name, std::string destination, std::string inverse,
                             DeleteRule rule = DeleteRule::Nullify);
    EntityDescription& toMany(std::string name, std::string destination, std::string inverse,
                              DeleteRule rule = DeleteRule::Nullify);
    EntityDescription& factory(ObjectFactory f);

private:
    friend class Model;
    std::string name_;
    std::string parentName_;
    const EntityDescription* parent_ = nullptr;
    std::vector<const EntityDescription*> children_;
    bool abstract_ = false;
    std::vector<AttributeDescription> attributes_;
    std::vector<RelationshipDescription> relationships_;
    ObjectFactory factory_;
};

// A column of a hierarchy table: an attribute or the foreign key of a to-one relationship.
struct Column {
    std::string name;
    AttributeType type;  // Int64 for foreign keys
    bool foreignKey = false;
};

class Model {
public:
    explicit Model(int version = 1) : version_(version) {}
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Adds an entity; `parent` is empty for a root. The reference stays valid.
    EntityDescription& entity(std::string name, std::string parent = {});

    // Resolves parents, destinations and inverses and lays out the tables. Throws
    // std::invalid_argument on an inconsistent model (unknown names, clashing columns,
    // names that are not plain identifiers, a to-many without a to-one inverse).
    void finalize();

    int version() const { return version_; }
    const EntityDescription* find(std::string_view name) const;
    std::vector<const EntityDescription*> roots() const;
    // The columns of the table of a root entity, in table order (after the key and kind).
    const std::vector<Column>& columns(const EntityDescription& root) const;
    bool finalized() const { return finalized_; }

private:
    int version_;
    bool finalized_ = false;
    std::vector<std::unique_ptr<EntityDescription>> entities_;
    std::vector<std::pair<const EntityDescription*, std::vector<Column>>> tables_;
};

// Names of the two fixed columns of every table.
inline constexpr const char* kPrimaryKeyColumn = "Z_PK";
inline constexpr const char* kKindColumn = "Z_KIND";

}  // namespace store
