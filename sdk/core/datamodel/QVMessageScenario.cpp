/*
 * Stores the wire's "messageCommand" as message, after the shared scenario members.
 */
#include "sdk/core/datamodel/QVMessageScenario.h"

void QVMessageScenario::addMappingMembers(store::EntityMapping& m) {
    QVScenario::addMappingMembers(m);
    m.addAttribute("messageCommand", "message");
}
