#pragma once
// Classes by name. A module registers its classes when it is loaded (a static Registrar in the
// library); lookups load the plug-ins of the plug-in directory first (once per directory).
//
//   // in a plug-in
//   static const runtime::Registrar kAdaptor{std::make_shared<runtime::ClassOf<QVZoomAdaptor>>("QVZoomAdaptor")};
//   // in the host
//   auto adaptor = runtime::createInstance<QVZoomAdaptorProtocol>("QVZoomAdaptor");   // empty when absent
//   auto tracker = runtime::classConformingTo<QVDocumentTrackerProtocolClass>("QVDocumentTracker");
#include "platform/runtime/Object.h"

#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace runtime {

class Registry {
public:
    static Registry& shared();

    // Adds `cls` under its name, replacing a class of the same name.
    void registerClass(std::shared_ptr<Class> cls);
    void unregisterClass(std::string_view name);
    // The class of that name among those registered so far (no plug-in loading).
    std::shared_ptr<Class> find(std::string_view name) const;
    std::vector<std::string> classNames() const;

private:
    Registry() = default;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Class>> classes_;
};

// Registers a class when constructed; one static instance per class in the defining library.
struct Registrar {
    explicit Registrar(std::shared_ptr<Class> cls) { Registry::shared().registerClass(std::move(cls)); }
};

// The class of that name, after loading the plug-ins; empty when no module defines it.
std::shared_ptr<Class> classNamed(std::string_view name);

// The class object of that name when it implements the class-side contract P.
template <class P>
std::shared_ptr<P> classConformingTo(std::string_view name) {
    return std::dynamic_pointer_cast<P>(classNamed(name));
}

// A new instance of that class when the class exists and the instance implements P.
template <class P>
std::shared_ptr<P> createInstance(std::string_view name) {
    auto cls = classNamed(name);
    if (!cls) return nullptr;
    return std::dynamic_pointer_cast<P>(cls->create());
}

}  // namespace runtime
