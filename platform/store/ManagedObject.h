#pragma once
// A stored object as seen by one context: attribute values, to-one references and to-many
// relationships derived from the inverse references. Touch it only on its context's queue
// (Context::perform / performAndWait, or the helpers below).
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/ObjectID.h"

namespace store {

class Context;
class EntityDescription;

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    ManagedObject() = default;
    virtual ~ManagedObject() = default;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const EntityDescription& entity() const { return *entity_; }
    const ObjectID& objectID() const { return id_; }
    // Empty once the context is gone or was reset, or the object was deleted and saved.
    std::shared_ptr<Context> managedObjectContext() const { return context_.lock(); }

    bool isInserted() const { return inserted_; }
    bool isDeleted() const { return deleted_; }
    bool hasChanges() const { return inserted_ || updated_ || deleted_; }

    // Attribute access. Unknown keys throw std::invalid_argument (a programming error).
    nlohmann::json value(std::string_view key) const;
    // Stores the value converted to the attribute's type (null when it has no such form).
    void setValue(std::string_view key, const nlohmann::json& value);
    std::string stringValue(std::string_view key) const;  // "" for no value
    std::optional<std::string> optionalString(std::string_view key) const;
    std::int64_t integerValue(std::string_view key) const;  // 0 for no value
    bool boolValue(std::string_view key) const;             // false for no value

    // Relationships. A target must belong to the same context.
    std::optional<ObjectID> toOneID(std::string_view key) const;
    std::shared_ptr<ManagedObject> toOne(std::string_view key) const;
    void setToOne(std::string_view key, const std::shared_ptr<ManagedObject>& target);
    // In key order (ascending row key); callers sort by their own attribute.
    std::vector<std::shared_ptr<ManagedObject>> toMany(std::string_view key) const;
    void setToMany(std::string_view key, const std::vector<std::shared_ptr<ManagedObject>>& targets);
    void addToMany(std::string_view key, const std::shared_ptr<ManagedObject>& target);
    void removeFromMany(std::string_view key, const std::shared_ptr<ManagedObject>& target);

    // Reads a dotted path through to-one relationships ending in an attribute
    // ("requestScenario.action.eventId"); null when any step has no value or is unknown.
    nlohmann::json valueForKeyPath(std::string_view path) const;

    // Runs `work` on the object's context queue; does nothing when the object has no context.
    void perform(std::function<void()> work) const;
    void performAndWait(const std::function<void()>& work) const;

    template <class T>
    std::shared_ptr<T> as() {
        return std::dynamic_pointer_cast<T>(shared_from_this());
    }

private:
    friend class Context;
    void setRawToOne(const std::string& key, std::optional<ObjectID> value);
    void markUpdated(const std::string& key);
    std::shared_ptr<Context> requireContext(const char* operation) const;

    const EntityDescription* entity_ = nullptr;
    ObjectID id_;
    std::weak_ptr<Context> context_;
    std::map<std::string, nlohmann::json, std::less<>> values_;
    std::map<std::string, std::optional<ObjectID>, std::less<>> toOnes_;
    std::set<std::string, std::less<>> changedKeys_;
    bool inserted_ = false;
    bool updated_ = false;
    bool deleted_ = false;
};

using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

}  // namespace store
