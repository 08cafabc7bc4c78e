/*
 * A reply option that carries a message text; the scenario type "MESSAGE_SCENARIO" on the wire
 * selects this class.
 */
#pragma once
#include "sdk/core/datamodel/QVScenario.h"

class QVMessageScenario : public QVScenario {
public:
    static std::string entityName() { return "QVMessageScenario"; }
    static void addMappingMembers(store::EntityMapping& m);

    std::string message() const { return stringValue("message"); }
    void setMessage(const std::string& v) { setValue("message", v); }
};
