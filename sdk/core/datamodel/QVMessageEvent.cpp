/*
 * Maps a message's text, title, flow step and style on top of the members it inherits from the
 * event.
 */
#include "sdk/core/datamodel/QVMessageEvent.h"

#include "sdk/core/datamodel/QVAttributeMapping.h"

void QVMessageEvent::addMappingMembers(store::EntityMapping& m) {
    QVEvent::addMappingMembers(m);
    m.addAttribute(messageKey(), "message").addAttribute("title", "title").addAttribute("flowStep", "flowStep");
    // A style name outside the table is stored as normal through kEnumDefaultKey.
    qv_attr::enumDictionary(m, "style", "style",
                            {{"NORMAL", QVMessageStyleNormal},
                             {"DECLINED", QVMessageStyleDeclined},
                             {"ACCEPTED", QVMessageStyleAccepted},
                             {kEnumDefaultKey, QVMessageStyleNormal}});
}
