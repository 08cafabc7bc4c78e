/*
 * A message event that also offers scenarios; each of them points back to it through its action
 * relationship.
 */
#pragma once
#include "sdk/core/datamodel/QVMessageEvent.h"

class QVActionEvent : public QVMessageEvent {
public:
    static std::string entityName() { return "QVActionEvent"; }
    static void addMappingMembers(store::EntityMapping& m);
    static std::string messageKey() { return "message"; }

    // The offered scenarios in server order.
    std::vector<std::shared_ptr<QVScenario>> scenarios() const;
};
