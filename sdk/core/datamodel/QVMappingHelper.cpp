/*
 * Builds a dynamic mapping that selects a subclass's mapping by comparing the member at `key` with
 * that class's discriminator value.
 */
#include "sdk/core/datamodel/QVMappingHelper.h"

store::MappingPtr QVMappingHelper::responseMappingToSubclasses(const std::vector<QVSubclassMapping>& classes,
                                                               const std::string& key) {
    auto dynamic = store::DynamicMapping::make();
    for (const auto& c : classes) dynamic->addMatcher(key, c.discriminatorValue, c.mapping());
    return dynamic;
}
