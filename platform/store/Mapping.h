#pragma once
// Object mapping between JSON and stored objects.
//
// An EntityMapping maps members of a JSON object (by dotted key path) onto attributes, with
// optional value transformers, and nested objects onto relationships. Identification
// attributes make mapping an upsert: an object whose identifying values match a stored one
// updates it. The position of an object in its JSON array can be kept in an attribute.
// A DynamicMapping picks the mapping of each JSON object by the value of one member.
// A RequestMapping turns a stored object back into a JSON object.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/store/ManagedObject.h"

namespace store {

class Context;

// Converts one JSON value; an empty result means "no value: leave the attribute alone".
using ValueTransformer = std::function<std::optional<nlohmann::json>(const nlohmann::json&)>;

// A transformer through a table of strings; any input not in the table gives `fallback`.
ValueTransformer enumTransformer(std::vector<std::pair<std::string, nlohmann::json>> table, nlohmann::json fallback);

enum class AssignmentPolicy {
    Set,      // the relationship holds exactly the mapped objects; the others stay stored
    Union,    // the mapped objects are added to those already related
    Replace,  // as Set, and objects no longer related are deleted
};

class Mapping {
public:
    virtual ~Mapping() = default;
};
using MappingPtr = std::shared_ptr<const Mapping>;

class EntityMapping final : public Mapping {
public:
    struct Attribute {
        std::string keyPath;
        std::string attribute;
        ValueTransformer transformer;
    };
    struct Relationship {
        std::string keyPath;
        std::string relationship;
        MappingPtr mapping;
        AssignmentPolicy policy = AssignmentPolicy::Set;
    };

    explicit EntityMapping(std::string entityName) : entityName_(std::move(entityName)) {}
    static std::shared_ptr<EntityMapping> make(std::string entityName) {
        return std::make_shared<EntityMapping>(std::move(entityName));
    }

    EntityMapping& addAttribute(std::string keyPath, std::string attribute, ValueTransformer transformer = {});
    EntityMapping& addRelationship(std::string keyPath, std::string relationship, MappingPtr mapping,
                                   AssignmentPolicy policy = AssignmentPolicy::Set);
    EntityMapping& setIdentificationAttributes(std::vector<std::string> attributes);
    // The attribute that receives the object's index within its JSON array.
    EntityMapping& setCollectionIndexAttribute(std::string attribute);

    const std::string& entityName() const { return entityName_; }
    const std::vector<Attribute>& attributes() const { return attributes_; }
    const std::vector<Relationship>& relationships() const { return relationships_; }
    const std::vector<std::string>& identificationAttributes() const { return identification_; }
    const std::string& collectionIndexAttribute() const { return collectionIndex_; }

private:
    std::string entityName_;
    std::vector<Attribute> attributes_;
    std::vector<Relationship> relationships_;
    std::vector<std::string> identification_;
    std::string collectionIndex_;
};

class DynamicMapping final : public Mapping {
public:
    static std::shared_ptr<DynamicMapping> make() { return std::make_shared<DynamicMapping>(); }
    // Objects whose member at `keyPath` equals `expected` use `mapping`; matchers are tried in order.
    DynamicMapping& addMatcher(std::string keyPath, nlohmann::json expected, MappingPtr mapping);
    // The mapping for one JSON object; nullptr when no matcher applies (the object is skipped).
    MappingPtr mappingFor(const nlohmann::json& representation) const;

private:
    struct Matcher {
        std::string keyPath;
        nlohmann::json expected;
        MappingPtr mapping;
    };
    std::vector<Matcher> matchers_;
};

// Maps onto a plain JSON object instead of a stored one (values that are not kept).
class PlainMapping final : public Mapping {
public:
    static std::shared_ptr<PlainMapping> make() { return std::make_shared<PlainMapping>(); }
    PlainMapping& addAttribute(std::string keyPath, std::string destinationKey, ValueTransformer transformer = {});
    // The mapped members of one JSON object; other inputs give nothing.
    std::optional<nlohmann::json> map(const nlohmann::json& representation) const;

private:
    std::vector<EntityMapping::Attribute> attributes_;
};

class RequestMapping {
public:
    using Getter = std::function<nlohmann::json(const ManagedObject&)>;
    // The value at a key path of the object (through to-one relationships) goes to `destinationKey`.
    RequestMapping& addAttribute(std::string sourceKeyPath, std::string destinationKey);
    // A computed value goes to `destinationKey`.
    RequestMapping& addComputed(Getter getter, std::string destinationKey);
    // The JSON object for `object`; members whose value is null are left out. Call on the
    // object's context queue.
    nlohmann::json map(const ManagedObject& object) const;

private:
    struct Entry {
        std::string destinationKey;
        Getter getter;
    };
    std::vector<Entry> entries_;
};

// The member at a dotted key path, or nullptr when a step is missing or not an object.
const nlohmann::json* valueAtKeyPath(const nlohmann::json& object, std::string_view keyPath);

// Maps a JSON object, or an array of them, into `context`; call on the context's queue.
// Returns the top-level objects in their JSON order (elements no mapping applies to are
// skipped). Fails for a value that is neither an object nor an array, or when a mapping names
// an unknown entity or member. Nothing is saved.
std::vector<ManagedObjectPtr> mapRepresentation(const nlohmann::json& representation, const MappingPtr& mapping,
                                                Context& context, std::optional<foundation::Error>& error);

}  // namespace store
