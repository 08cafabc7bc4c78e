/*
 * Holds integrated field states by name next to a count of processed snapshots. The count is fixed
 * at construction, while the states start empty and are filled in place or replaced as a whole
 * afterwards.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/trellid/values/IntegratedFieldState.h"

namespace nq::trellid {

// A snapshot of a session's progress, owned by whoever asked for it.
class SessionState {
public:
    using FieldStates = std::map<std::string, IntegratedFieldState>;

    // The count is stored unchecked; InternalDetectionSession passes -1 to its own state class.
    explicit SessionState(int snapshots_processed) : snapshots_processed_(snapshots_processed) {}
    // Virtual because callers own and delete derived states through a SessionState pointer.
    virtual ~SessionState() = default;

    std::vector<std::string> GetIntegratedFieldStateNames() const;
    bool HasIntegratedFieldState(const std::string& name) const { return integrated_field_states_.count(name) != 0; }
    // Throws std::invalid_argument for an unknown name.
    const IntegratedFieldState& GetStringFieldState(const std::string& name) const;
    const FieldStates& GetIntegratedFieldStates() const { return integrated_field_states_; }
    FieldStates& GetIntegratedFieldStates() { return integrated_field_states_; }
    void SetIntegratedFieldStates(const FieldStates& states) { integrated_field_states_ = states; }
    int GetSnapshotsProcessed() const { return snapshots_processed_; }

private:
    FieldStates integrated_field_states_;
    int snapshots_processed_;
};

}  // namespace nq::trellid
