/*
 * An attachment step without members of its own, so only its entity name marks the kind.
 */
#pragma once
#include "sdk/core/datamodel/QVAttachmentStepScenario.h"

class QVTurnDocumentStep : public QVAttachmentStepScenario {
public:
    static std::string entityName() { return "QVTurnDocumentStep"; }
    static void addMappingMembers(store::EntityMapping& m) { QVAttachmentStepScenario::addMappingMembers(m); }
};
