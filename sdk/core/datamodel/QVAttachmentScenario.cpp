#include "sdk/core/datamodel/QVAttachmentScenario.h"

#include "sdk/core/datamodel/QVAttachmentStepScenario.h"
#include "sdk/core/datamodel/QVMappingHelper.h"

void QVAttachmentScenario::addMappingMembers(store::EntityMapping& m) {
    QVScenario::addMappingMembers(m);
    // Steps have no identity, so each mapping makes new ones: replace the old set and delete
    // it, or a scenario offered again would walk its steps twice.
    m.addRelationship("steps", "steps", QVMappingHelper::properMappingForClass<QVAttachmentStepScenario>(),
                      store::AssignmentPolicy::Replace);
}

std::vector<std::shared_ptr<QVAttachmentStepScenario>> QVAttachmentScenario::orderedSteps() const {
    std::vector<std::shared_ptr<QVAttachmentStepScenario>> out;
    for (const auto& o : qv_serverOrder(toMany("steps")))
        if (auto s = qv_cast<QVAttachmentStepScenario>(o)) out.push_back(std::move(s));
    return out;
}

void QVAttachmentScenario::setSteps(const std::vector<std::shared_ptr<QVAttachmentStepScenario>>& steps) {
    std::vector<store::ManagedObjectPtr> objects(steps.begin(), steps.end());
    setToMany("steps", objects);
}
