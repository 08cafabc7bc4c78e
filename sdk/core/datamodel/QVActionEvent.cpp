/*
 * Maps the scenarios an action event offers into the store, on top of what a message event maps,
 * and reads them back as typed objects.
 */
#include "sdk/core/datamodel/QVActionEvent.h"

#include "sdk/core/datamodel/QVMappingHelper.h"
#include "sdk/core/datamodel/QVScenario.h"

void QVActionEvent::addMappingMembers(store::EntityMapping& m) {
    QVMessageEvent::addMappingMembers(m);
    // The relationship takes exactly the latest array; scenarios no longer offered stay stored.
    m.addRelationship("scenarios", "scenarios", QVMappingHelper::properMappingForClass<QVScenario>(),
                      store::AssignmentPolicy::Set);
}

std::vector<std::shared_ptr<QVScenario>> QVActionEvent::scenarios() const {
    std::vector<std::shared_ptr<QVScenario>> out;
    // An object that fails the cast to QVScenario is skipped, so the result holds no null
    // pointers.
    for (const auto& o : qv_serverOrder(toMany("scenarios")))
        if (auto s = qv_cast<QVScenario>(o)) out.push_back(std::move(s));
    return out;
}
