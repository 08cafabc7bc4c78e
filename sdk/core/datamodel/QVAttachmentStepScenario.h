/*
 * The common base of the photo, video and turn-document steps. The accessors reach the store's
 * attributes by name, so each name used here has to match one declared for the entity in the data
 * model. While mapping, the value under the discriminator key selects the subclass; afterwards
 * scenario() leads from the step back to its owner.
 */
#pragma once
// One capture step of an attachment scenario; the kind comes from "type".
#include "sdk/core/datamodel/QVEnumerations.h"
#include "sdk/core/datamodel/QVStep.h"

class QVAttachmentScenario;

class QVAttachmentStepScenario : public QVStep {
public:
    static std::string entityName() { return "QVAttachmentStepScenario"; }
    static void addMappingMembers(store::EntityMapping& m);
    static std::string discriminatorKey() { return "type"; }
    static std::vector<QVSubclassMapping> subclassesToMap();

    std::string displayText() const { return stringValue("displayText"); }
    void setDisplayText(const std::string& v) { setValue("displayText", v); }
    std::string documentType() const { return stringValue("documentType"); }
    void setDocumentType(const std::string& v) { setValue("documentType", v); }
    std::string documentSubtype() const { return stringValue("documentSubtype"); }
    void setDocumentSubtype(const std::string& v) { setValue("documentSubtype", v); }
    std::string instructionType() const { return stringValue("instructionType"); }
    void setInstructionType(const std::string& v) { setValue("instructionType", v); }
    // The attribute is a plain integer and the cast checks no range: 0 is portrait, 1 is
    // landscape.
    QVStepOrientation orientation() const { return static_cast<QVStepOrientation>(integerValue("orientation")); }
    void setOrientation(QVStepOrientation v) { setValue("orientation", static_cast<int>(v)); }
    // Null when the related object is absent or is not a QVAttachmentScenario.
    std::shared_ptr<QVAttachmentScenario> scenario() const;

    // documentType followed by documentSubtype when present, else the one present, else
    // instructionType.
    std::string maskId() const;
};
