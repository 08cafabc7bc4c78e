#pragma once
#include "sdk/core/datamodel/QVScenario.h"

class QVPickerScenario : public QVScenario {
public:
    static std::string entityName() { return "QVPickerScenario"; }
    static void addMappingMembers(store::EntityMapping& m);

    // The name of a picker table in the dynamic configuration.
    std::string mapId() const { return stringValue("mapId"); }
    void setMapId(const std::string& v) { setValue("mapId", v); }
    // A format with one placeholder that makes the reply text from the picked name.
    std::string messageTemplate() const { return stringValue("messageTemplate"); }
    void setMessageTemplate(const std::string& v) { setValue("messageTemplate", v); }
};
