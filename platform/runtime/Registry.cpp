/*
 * Keeps one process-wide map from class name to class object behind a mutex. Plug-in registrations
 * take that mutex too, so classNamed finishes loading before its lookup locks it.
 */
#include "platform/runtime/Registry.h"

#include "platform/runtime/PluginLoader.h"

#include <algorithm>

namespace runtime {

Object::~Object() = default;
Class::~Class() = default;

Registry& Registry::shared() {
    // Never destroyed: plug-ins' class objects may outlive static destruction order.
    static Registry* registry = new Registry;
    return *registry;
}

void Registry::registerClass(std::shared_ptr<Class> cls) {
    if (!cls) return;
    std::lock_guard lock(mutex_);
    classes_[cls->name()] = std::move(cls);
}

void Registry::unregisterClass(std::string_view name) {
    // Declared before the lock so that it is destroyed after the unlock: if this was the last
    // reference, the class object's destructor runs without the mutex and may use the registry
    // itself.
    std::shared_ptr<Class> removed;
    std::lock_guard lock(mutex_);
    const auto it = classes_.find(std::string(name));
    if (it == classes_.end()) return;
    removed = std::move(it->second);
    classes_.erase(it);
}

std::shared_ptr<Class> Registry::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto it = classes_.find(std::string(name));
    return it == classes_.end() ? nullptr : it->second;
}

std::vector<std::string> Registry::classNames() const {
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, cls] : classes_) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::shared_ptr<Class> classNamed(std::string_view name) {
    PluginLoader::ensureLoaded();
    return Registry::shared().find(name);
}

}  // namespace runtime
