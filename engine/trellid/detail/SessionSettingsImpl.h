#pragma once

#include <string>
#include <vector>

#include "engine/trellid/SessionSettings.h"

namespace nq::trellid {

// The engine's concrete settings, with the two operations that fill its template.
class SessionSettingsImpl : public SessionSettings {
public:
    SessionSettingsImpl() = default;
    SessionSettingsImpl(const SessionSettingsImpl&) = default;
    SessionSettingsImpl& operator=(const SessionSettingsImpl&) = default;

    SessionSettingsImpl* Clone() const override { return new SessionSettingsImpl(*this); }

    // Makes an empty entry for every listed mode in each per-mode map where it has none; keeps
    // existing entries (also of modes no longer listed) and the current mode.
    void SetAvailableModes(const std::vector<std::string>& modes);
    // Appends one group; throws std::out_of_range for a mode without an entry.
    void AddSupportedDocumentTypes(const std::string& mode, const std::vector<std::string>& group);
};

}  // namespace nq::trellid
