/*
 * Maps the picker's table name and reply template under their wire names.
 */
#include "sdk/core/datamodel/QVPickerScenario.h"

void QVPickerScenario::addMappingMembers(store::EntityMapping& m) {
    QVScenario::addMappingMembers(m);
    m.addAttribute("mapId", "mapId").addAttribute("messageTemplate", "messageTemplate");
}
