/*
 * Maps the configuration and its key, the applicant's id, and reads it back; a stored value that
 * is not an object, null included, reads as {}.
 */
#include "sdk/core/datamodel/QVDynamicConfig.h"

void QVDynamicConfig::addMappingMembers(store::EntityMapping& m) {
    QVBaseEntity::addMappingMembers(m);
    m.addAttribute("config", "configDictionary").addAttribute("applicant.id", "configKey");
}

nlohmann::json QVDynamicConfig::configDictionary() const {
    auto v = value("configDictionary");
    return v.is_object() ? v : nlohmann::json::object();
}
