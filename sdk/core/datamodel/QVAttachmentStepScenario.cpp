/*
 * Maps the members shared by the capture steps, pairs the values of "type" with the concrete step
 * classes, and derives the mask id from the document fields.
 */
#include "sdk/core/datamodel/QVAttachmentStepScenario.h"

#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVAttributeMapping.h"
#include "sdk/core/datamodel/QVTakePhotoStep.h"
#include "sdk/core/datamodel/QVTakeVideoStep.h"
#include "sdk/core/datamodel/QVTurnDocumentStep.h"

void QVAttachmentStepScenario::addMappingMembers(store::EntityMapping& m) {
    QVStep::addMappingMembers(m);
    // Only "text" changes its name on the way in, to displayText; the other three attributes are
    // named like their JSON keys.
    m.addAttribute("text", "displayText")
        .addAttribute("documentType", "documentType")
        .addAttribute("documentSubtype", "documentSubtype")
        .addAttribute("instructionType", "instructionType");
    // A string outside the table is stored as portrait, through the default entry.
    qv_attr::enumDictionary(m, "orientation", "orientation",
                            {{"PORTRAIT", QVStepOrientationPortrait},
                             {"LANDSCAPE", QVStepOrientationLandscape},
                             {kEnumDefaultKey, QVStepOrientationPortrait}});
}

std::vector<QVSubclassMapping> QVAttachmentStepScenario::subclassesToMap() {
    return {qv_subclass<QVTakePhotoStep>("IMAGE"), qv_subclass<QVTurnDocumentStep>("INSTRUCTION"),
            qv_subclass<QVTakeVideoStep>("VIDEO")};
}

std::shared_ptr<QVAttachmentScenario> QVAttachmentStepScenario::scenario() const {
    return qv_cast<QVAttachmentScenario>(toOne("scenario"));
}

std::string QVAttachmentStepScenario::maskId() const {
    auto type = optionalString("documentType");
    auto subtype = optionalString("documentSubtype");
    // The two are joined without a separator: "PASSPORT" and "FRONT" give "PASSPORTFRONT".
    if (type && subtype) return *type + *subtype;
    if (type) return *type;
    if (subtype) return *subtype;
    return instructionType();
}
