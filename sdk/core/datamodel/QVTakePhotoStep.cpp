#include "sdk/core/datamodel/QVTakePhotoStep.h"

#include "sdk/core/datamodel/QVAttributeMapping.h"

void QVTakePhotoStep::addMappingMembers(store::EntityMapping& m) {
    QVAttachmentStepScenario::addMappingMembers(m);
    // The first mask of the array; a value that is not an array gives no mask.
    qv_attr::transforming(m, "documentMask", "documentMask", [](const nlohmann::json& in, nlohmann::json& out) {
        out = in.is_array() && !in.empty() ? in.front() : nlohmann::json();
        return true;
    });
}
