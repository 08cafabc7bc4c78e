#pragma once
#include "sdk/core/datamodel/QVAttachmentStepScenario.h"

class QVTakePhotoStep : public QVAttachmentStepScenario {
public:
    static std::string entityName() { return "QVTakePhotoStep"; }
    static void addMappingMembers(store::EntityMapping& m);

    // The mask of the document to photograph, for the document tracker.
    std::string documentMask() const { return stringValue("documentMask"); }
    void setDocumentMask(const std::string& v) { setValue("documentMask", v); }
};
