/*
 * An entity with its own name that adds no members to the base mapping.
 */
#pragma once
#include "sdk/core/datamodel/QVBaseEntity.h"

// Base only.
class QVStep : public QVBaseEntity {
public:
    static std::string entityName() { return "QVStep"; }
    static void addMappingMembers(store::EntityMapping& m) { QVBaseEntity::addMappingMembers(m); }
};
