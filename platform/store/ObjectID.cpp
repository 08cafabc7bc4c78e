/*
 * Derives an ID's hierarchy root and log text from its entity pointer, using null and a question
 * mark when there is none.
 */
#include "platform/store/ObjectID.h"

#include "platform/store/Model.h"

namespace store {

const EntityDescription* ObjectID::rootEntity() const { return entity_ ? &entity_->root() : nullptr; }

std::string ObjectID::uriRepresentation() const {
    const auto* root = rootEntity();
    return "x-store://" + std::to_string(storeId_) + "/" + (root ? root->name() : std::string("?")) + "/p" +
           std::to_string(pk_);
}

}  // namespace store
