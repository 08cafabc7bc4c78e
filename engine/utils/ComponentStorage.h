#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nq::utils {

// The registry of named components that each engine creates and its paths point to.
// Nothing registers into it yet.
class ComponentStorage {
public:
    class StoredComponentInterface {
    public:
        virtual ~StoredComponentInterface() = default;
    };

    static std::shared_ptr<ComponentStorage> Create();

    ComponentStorage(const ComponentStorage&) = delete;
    ComponentStorage& operator=(const ComponentStorage&) = delete;

    bool Empty() const;

private:
    ComponentStorage() = default;

    mutable std::recursive_mutex mutex_;
    std::map<std::string, std::shared_ptr<StoredComponentInterface>> components_;
};

}  // namespace nq::utils
