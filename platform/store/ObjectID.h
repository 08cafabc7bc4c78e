#pragma once
// The identity of a stored object: its hierarchy, its row key and the store instance it
// came from. IDs are permanent from insertion on, so they survive saves between contexts;
// an ID from a store that was reset no longer resolves.
#include <cstdint>
#include <functional>
#include <string>

namespace store {

class EntityDescription;

class ObjectID {
public:
    ObjectID() = default;
    ObjectID(const EntityDescription* entity, std::int64_t pk, std::uint64_t storeId)
        : entity_(entity), pk_(pk), storeId_(storeId) {}

    bool valid() const { return entity_ != nullptr && pk_ > 0; }
    // The concrete entity when known (rows reached through a foreign key know only their root).
    const EntityDescription* entity() const { return entity_; }
    std::int64_t pk() const { return pk_; }
    std::uint64_t storeId() const { return storeId_; }
    const EntityDescription* rootEntity() const;

    // A readable form for logs: "x-store://<store>/<root>/p<pk>".
    std::string uriRepresentation() const;

    friend bool operator==(const ObjectID& a, const ObjectID& b) {
        return a.pk_ == b.pk_ && a.storeId_ == b.storeId_ && a.rootEntity() == b.rootEntity();
    }
    friend bool operator!=(const ObjectID& a, const ObjectID& b) { return !(a == b); }

private:
    const EntityDescription* entity_ = nullptr;
    std::int64_t pk_ = 0;
    std::uint64_t storeId_ = 0;
};

struct ObjectIDHash {
    std::size_t operator()(const ObjectID& id) const {
        return std::hash<std::int64_t>()(id.pk()) ^ (std::hash<const void*>()(id.rootEntity()) << 1) ^
               (std::hash<std::uint64_t>()(id.storeId()) << 2);
    }
};

}  // namespace store
