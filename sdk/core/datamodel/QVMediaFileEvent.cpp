/*
 * Maps the wire's "files" onto the images relationship and reads them back as typed objects.
 */
#include "sdk/core/datamodel/QVMediaFileEvent.h"

#include "sdk/core/datamodel/QVMediaFile.h"

void QVMediaFileEvent::addMappingMembers(store::EntityMapping& m) {
    QVFileEvent::addMappingMembers(m);
    m.addRelationship("files", "images", qv_responseMapping<QVMediaFile>(), store::AssignmentPolicy::Set);
}

std::vector<std::shared_ptr<QVMediaFile>> QVMediaFileEvent::images() const {
    std::vector<std::shared_ptr<QVMediaFile>> out;
    // An object that does not cast to QVMediaFile is left out, so the result holds no null
    // pointers.
    for (const auto& o : qv_serverOrder(toMany("images")))
        if (auto f = qv_cast<QVMediaFile>(o)) out.push_back(std::move(f));
    return out;
}
