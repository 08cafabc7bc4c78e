/*
 * An event that carries images and videos; it adds only the "files" relationship to the mapping it
 * inherits.
 */
#pragma once
#include "sdk/core/datamodel/QVFileEvent.h"

class QVMediaFile;

class QVMediaFileEvent : public QVFileEvent {
public:
    static std::string entityName() { return "QVMediaFileEvent"; }
    static void addMappingMembers(store::EntityMapping& m);

    // The event's files in server order.
    std::vector<std::shared_ptr<QVMediaFile>> images() const;
};
