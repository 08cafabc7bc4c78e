/*
 * An attachment step told apart by its entity name alone; the inherited mapping is unchanged.
 */
#pragma once
#include "sdk/core/datamodel/QVAttachmentStepScenario.h"

class QVTakeVideoStep : public QVAttachmentStepScenario {
public:
    static std::string entityName() { return "QVTakeVideoStep"; }
    static void addMappingMembers(store::EntityMapping& m) { QVAttachmentStepScenario::addMappingMembers(m); }
};
