#pragma once
#include "sdk/core/datamodel/QVBaseEntity.h"

// Base only: a file at the service.
class QVFile : public QVBaseEntity {
public:
    static std::string entityName() { return "QVFile"; }
    static void addMappingMembers(store::EntityMapping& m);

    std::string fileId() const { return stringValue("fileId"); }
    void setFileId(const std::string& v) { setValue("fileId", v); }
    // The absolute address to download it from.
    std::string link() const { return stringValue("link"); }
    void setLink(const std::string& v) { setValue("link", v); }
};
