/*
 * Fills the per-mode maps of the settings. A mode must get its entries before groups are appended
 * to it, because the append looks the mode up with at() and does not create it.
 */
#include "engine/trellid/detail/SessionSettingsImpl.h"

namespace nq::trellid {

void SessionSettingsImpl::SetAvailableModes(const std::vector<std::string>& modes) {
    available_modes_ = modes;
    for (const auto& mode : modes) {
        // try_emplace keeps an existing entry as it is.
        supported_document_types_.try_emplace(mode);
        enabled_document_types_.try_emplace(mode);
        supported_field_names_.try_emplace(mode);
        enabled_field_names_.try_emplace(mode);
    }
}

void SessionSettingsImpl::AddSupportedDocumentTypes(const std::string& mode, const std::vector<std::string>& group) {
    supported_document_types_.at(mode).push_back(group);
}

}  // namespace nq::trellid
