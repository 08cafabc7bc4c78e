/*
 * Lists and looks up field states by name. Names come out in the map's sorted order, and looking
 * up an unknown name throws instead of adding an entry.
 */
#include "engine/trellid/SessionState.h"

#include <stdexcept>

namespace nq::trellid {

std::vector<std::string> SessionState::GetIntegratedFieldStateNames() const {
    std::vector<std::string> names;
    names.reserve(integrated_field_states_.size());
    for (const auto& [name, state] : integrated_field_states_) names.push_back(name);
    return names;
}

const IntegratedFieldState& SessionState::GetStringFieldState(const std::string& name) const {
    const auto it = integrated_field_states_.find(name);
    if (it == integrated_field_states_.end()) {
        throw std::invalid_argument("SessionState: no such integrated field state '" + name + "'");
    }
    // Refers into this snapshot, so it must not be used after the snapshot is deleted.
    return it->second;
}

}  // namespace nq::trellid
