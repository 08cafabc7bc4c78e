#pragma once
// Chooses the response mapping of an entity class: a dynamic mapping over its concrete
// subclasses for a discriminated hierarchy, else its own entity mapping.
#include <string>
#include <vector>

#include "sdk/core/datamodel/QVBaseEntity.h"

class QVMappingHelper {
public:
    template <class T>
    static store::MappingPtr properMappingForClass() {
        if constexpr (requires { T::subclassesToMap(); })
            return responseMappingToSubclasses(T::subclassesToMap(), T::discriminatorKey());
        else
            return qv_responseMapping<T>();
    }

    // One matcher per class, in order: the member at `key` equal to the class's value.
    static store::MappingPtr responseMappingToSubclasses(const std::vector<QVSubclassMapping>& classes,
                                                         const std::string& key);
};
