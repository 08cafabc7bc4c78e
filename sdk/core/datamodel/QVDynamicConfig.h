#pragma once
// The configuration of the login information: the interface-text table under
// "MOBILE_INTERFACE_MESSAGES" and the picker tables under their names.
#include "sdk/core/datamodel/QVBaseEntity.h"

class QVDynamicConfig : public QVBaseEntity {
public:
    static std::string entityName() { return "QVDynamicConfig"; }
    static std::vector<std::string> identificationAttribute() { return {"configKey"}; }
    static void addMappingMembers(store::EntityMapping& m);

    // Always a JSON object (empty without a configuration).
    nlohmann::json configDictionary() const;
    void setConfigDictionary(const nlohmann::json& v) { setValue("configDictionary", v); }
    // The applicant id the configuration belongs to.
    std::string configKey() const { return stringValue("configKey"); }
    void setConfigKey(const std::string& v) { setValue("configKey", v); }
};
