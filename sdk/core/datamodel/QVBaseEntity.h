#pragma once
// The root of the mapped entities: every object remembers its position in the JSON array it
// arrived in (sortIndex); server order is ascending sortIndex.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectStore.h"
#include "platform/store/Mapping.h"
#include "platform/store/Predicate.h"

class QVBaseEntity : public store::ManagedObject {
public:
    static std::string entityName() { return "QVBaseEntity"; }
    static std::vector<std::string> identificationAttribute() { return {}; }
    static store::SortDescriptor serverOrder() { return {"sortIndex", true}; }
    static void addMappingMembers(store::EntityMapping& m) { m.setCollectionIndexAttribute("sortIndex"); }

    std::int32_t sortIndex() const { return static_cast<std::int32_t>(integerValue("sortIndex")); }
    void setSortIndex(std::int32_t v) { setValue("sortIndex", v); }
};

// The response mapping of an entity class: its members and its parents', its identification.
template <class T>
std::shared_ptr<store::EntityMapping> qv_responseMapping() {
    auto m = store::EntityMapping::make(T::entityName());
    T::addMappingMembers(*m);
    m->setIdentificationAttributes(T::identificationAttribute());
    return m;
}

// One concrete class of a hierarchy mapped by a discriminator member.
struct QVSubclassMapping {
    std::string entityName;
    std::string discriminatorValue;
    std::function<store::MappingPtr()> mapping;
};

template <class T>
QVSubclassMapping qv_subclass(std::string discriminatorValue) {
    return {T::entityName(), std::move(discriminatorValue), [] { return qv_responseMapping<T>(); }};
}

// Entities of `objects` sorted by server order (ascending sortIndex, then key).
std::vector<store::ManagedObjectPtr> qv_serverOrder(std::vector<store::ManagedObjectPtr> objects);

// Entity classes are looked up with T::entityName(); a cast helper that checks the kind.
template <class T>
std::shared_ptr<T> qv_cast(const store::ManagedObjectPtr& object) {
    return std::dynamic_pointer_cast<T>(object);
}
