/*
 * Converts between the "selectedItems" array of the wire and the single value stored as picked.
 */
#include "sdk/core/datamodel/QVPickerReplyEvent.h"

#include "sdk/core/datamodel/QVAttributeMapping.h"

namespace {

// The first element of an array; no value for anything else.
bool firstElement(const nlohmann::json& in, nlohmann::json& out) {
    if (!in.is_array()) return false;
    out = in.empty() ? nlohmann::json() : in.front();
    return true;
}

}  // namespace

void QVPickerReplyEvent::addMappingMembers(store::EntityMapping& m) {
    QVMessageEvent::addMappingMembers(m);
    qv_attr::transforming(m, "selectedItems", "picked", firstElement);
}

nlohmann::json QVPickerReplyEvent::picked_crunch() const {
    auto p = value("picked");
    // "k3" gives ["k3"], while no picked value gives [] and not [null].
    return p.is_null() ? nlohmann::json::array() : nlohmann::json::array({p});
}

void QVPickerReplyEvent::setPicked_crunch(const nlohmann::json& items) {
    // An empty array stores null and so clears picked; anything that is not an array leaves it
    // unchanged.
    nlohmann::json first;
    if (firstElement(items, first)) setValue("picked", first);
}
