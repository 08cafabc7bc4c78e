/*
 * A scenario made of capture steps, kept in a to-many relationship whose other end is the step's
 * scenario().
 */
#pragma once
#include "sdk/core/datamodel/QVScenario.h"

class QVAttachmentStepScenario;

class QVAttachmentScenario : public QVScenario {
public:
    static std::string entityName() { return "QVAttachmentScenario"; }
    static void addMappingMembers(store::EntityMapping& m);

    // The capture steps in server order.
    std::vector<std::shared_ptr<QVAttachmentStepScenario>> orderedSteps() const;
    void setSteps(const std::vector<std::shared_ptr<QVAttachmentStepScenario>>& steps);
};
