#pragma once
// The road tests' side of the service: the server's events as JSON and the echo that confirms a
// client's reply, read back from the engine's store.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class QVEngine;

namespace refservice {
class ReferenceService;
}

namespace qvtest {

// A server ACTION event offering `scenarios`.
nlohmann::json serverAction(const std::string& id, const std::string& clientId, std::int64_t createdAt,
                            const std::string& message, nlohmann::json scenarios);

// A file scenario of one step.
nlohmann::json fileScenario(const std::string& code, const std::string& displayText, const std::string& stepType,
                            const std::string& stepText, const std::string& documentType);

// An "updateEvents" frame; `events` as the service sends it (an array, or one event).
nlohmann::json updateEvents(nlohmann::json events);

// The service echoes the client's `reply` with the server id `serverId` (and `createdAt` when
// given), as it confirms a reply. Answers the reply's client id.
std::string echoReply(refservice::ReferenceService& service, const nlohmann::json& reply, const std::string& serverId,
                      std::optional<std::int64_t> createdAt = std::nullopt);

// Whether the engine's store holds the event of `clientId` under the server id `serverId`.
bool storedAsConfirmed(QVEngine& engine, const std::string& clientId, const std::string& serverId);

}  // namespace qvtest
