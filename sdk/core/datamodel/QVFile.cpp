/*
 * Stores the wire's "clientId" as fileId, after the inherited base members.
 */
#include "sdk/core/datamodel/QVFile.h"

void QVFile::addMappingMembers(store::EntityMapping& m) {
    QVBaseEntity::addMappingMembers(m);
    m.addAttribute("clientId", "fileId").addAttribute("link", "link");
}
