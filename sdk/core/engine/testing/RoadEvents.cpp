/*
 * Builds the JSON frames a scripted server sends and checks what became of them in the engine's
 * store. A test wraps events from serverAction in updateEvents, takes the engine's reply as the
 * service received it, hands it to echoReply, and then asks storedAsConfirmed until the echo has
 * been mapped. The client id ties these steps together, since it stays the same while the server
 * id is added.
 */
#include "sdk/core/engine/testing/RoadEvents.h"

#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/store/OCDManager.h"
#include "sdk/core/store/OCDRequestBuilder.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace qvtest {

using nlohmann::json;

json serverAction(const std::string& id, const std::string& clientId, std::int64_t createdAt,
                  const std::string& message, json scenarios) {
    return {{"eventType", "ACTION"},
            {"id", id},
            {"clientId", clientId},
            {"createdAt", createdAt},
            {"source", "SERVER"},
            {"message", message},
            {"scenarios", std::move(scenarios)}};
}

json fileScenario(const std::string& code, const std::string& displayText, const std::string& stepType,
                  const std::string& stepText, const std::string& documentType) {
    return {{"scenarioType", "FILE_SCENARIO"},
            {"scenarioCode", code},
            {"displayText", displayText},
            {"steps", json::array({{{"type", stepType}, {"text", stepText}, {"documentType", documentType}}})}};
}

json updateEvents(json events) { return {{"method", "updateEvents"}, {"result", std::move(events)}}; }

std::string echoReply(refservice::ReferenceService& service, const json& reply, const std::string& serverId,
                      std::optional<std::int64_t> createdAt) {
    // The echo starts as a full copy, so the client id and the content stay as sent; only the id,
    // the source and, when given, the creation time are replaced.
    json echo = reply;
    echo["id"] = serverId;
    echo["source"] = "CLIENT";
    if (createdAt) echo["createdAt"] = *createdAt;
    service.webSocket().sendText(updateEvents(json::array({echo})).dump());
    return echo.value("clientId", "");
}

bool storedAsConfirmed(QVEngine& engine, const std::string& clientId, const std::string& serverId) {
    bool found = false;
    auto builder = OCDRequestBuilder::builderWithEntityClass<QVEvent>();
    builder.setIncludesSubentities(true);  // replies with files are file events
    // The callback has to finish before selectBG returns, because it writes to the local found.
    builder.synchronously(true);
    engine.manager()->selectBG(builder, [&](const OCDObjects& objects, const OCDError&) {
        // Both ids must match on one event: a reply stored as C-1 with an empty server id does not
        // count until it carries E-9.
        for (const auto& o : objects)
            if (auto e = qv_cast<QVEvent>(o))
                found = found || (e->clientUUID() == clientId && e->eventId() == serverId);
    });
    return found;
}

}  // namespace qvtest
