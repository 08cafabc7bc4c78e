/*
 * Maps the members that reply options share and ties each scenario type of the wire to its
 * concrete class.
 */
#include "sdk/core/datamodel/QVScenario.h"

#include "sdk/core/datamodel/QVActionEvent.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVMessageScenario.h"
#include "sdk/core/datamodel/QVPickerScenario.h"

void QVScenario::addMappingMembers(store::EntityMapping& m) {
    QVBaseEntity::addMappingMembers(m);
    // The wire's "scenarioCode" lands in scenarioId, the attribute that identifies a stored
    // scenario.
    m.addAttribute("displayText", "displayText").addAttribute("scenarioCode", "scenarioId");
}

// Defined here because the message and picker headers themselves include QVScenario.h.
std::vector<QVSubclassMapping> QVScenario::subclassesToMap() {
    return {qv_subclass<QVMessageScenario>("MESSAGE_SCENARIO"), qv_subclass<QVPickerScenario>("PICK_SCENARIO"),
            qv_subclass<QVAttachmentScenario>("FILE_SCENARIO")};
}

std::shared_ptr<QVActionEvent> QVScenario::action() const { return qv_cast<QVActionEvent>(toOne("action")); }

std::shared_ptr<QVEvent> QVScenario::repliedBy() const { return qv_cast<QVEvent>(toOne("repliedBy")); }
