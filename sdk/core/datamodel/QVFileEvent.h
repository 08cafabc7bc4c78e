#pragma once
#include "sdk/core/datamodel/QVMessageEvent.h"

// Base only: events that carry files.
class QVFileEvent : public QVMessageEvent {
public:
    static std::string entityName() { return "QVFileEvent"; }
    static void addMappingMembers(store::EntityMapping& m) { QVMessageEvent::addMappingMembers(m); }
};
