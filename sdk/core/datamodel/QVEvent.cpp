/*
 * Converts chat events in both directions. For incoming JSON it supplies the common members and
 * the table that pairs "eventType" values with entity classes; for outgoing replies requestJSON()
 * searches the same table by entity name to write that member. A new kind of event therefore needs
 * an entry in subclassesToMap() as well as in the data model.
 */
#include "sdk/core/datamodel/QVEvent.h"

#include "platform/store/Model.h"
#include "sdk/core/datamodel/QVActionEvent.h"
#include "sdk/core/datamodel/QVAttributeMapping.h"
#include "sdk/core/datamodel/QVMediaFileEvent.h"
#include "sdk/core/datamodel/QVMessageEvent.h"
#include "sdk/core/datamodel/QVPickerReplyEvent.h"
#include "sdk/core/datamodel/QVScenario.h"

void QVEvent::addMappingMembers(store::EntityMapping& m) {
    QVBaseEntity::addMappingMembers(m);
    m.addAttribute("id", "eventId").addAttribute("clientId", "clientUUID").addAttribute("createdAt", "createdAt");
    // The source string becomes a boolean: "SERVER" gives false, while "CLIENT" and strings not in
    // the table give true.
    qv_attr::enumDictionary(m, "source", "isOutgoing", {{"SERVER", false}, {"CLIENT", true}, {kEnumDefaultKey, true}});
}

std::vector<QVSubclassMapping> QVEvent::subclassesToMap() {
    return {qv_subclass<QVMessageEvent>("MESSAGE"), qv_subclass<QVActionEvent>("ACTION"),
            qv_subclass<QVPickerReplyEvent>("REPLY_PICKER"), qv_subclass<QVMediaFileEvent>("FILE")};
}

// Matches the exact entity name, not its parents, so the abstract QVFileEvent gives nullopt.
std::optional<std::string> QVEvent::subclassTypeDiscriminatorValue(const std::string& entityName) {
    for (const auto& c : subclassesToMap())
        if (c.entityName == entityName) return c.discriminatorValue;
    return std::nullopt;
}

nlohmann::json QVEvent::requestJSON(const store::ManagedObject& event) {
    store::RequestMapping mapping;
    // The kind is the entity itself and not a stored attribute, so it has to be computed; an
    // entity outside the table gives null.
    mapping.addComputed(
        [](const store::ManagedObject& o) -> nlohmann::json {
            auto v = subclassTypeDiscriminatorValue(o.entity().name());
            return v ? nlohmann::json(*v) : nlohmann::json();
        },
        "eventType");
    // The dotted paths walk relationships: from the reply to the scenario it answers, then to the
    // action event that offered it, whose eventId is sent as requestEventId.
    mapping.addAttribute("clientUUID", "clientId")
        .addAttribute("requestScenario.action.eventId", "requestEventId")
        .addAttribute("requestScenario.scenarioId", "requestScenarioCode");
    const auto& entity = event.entity();
    // Message events and their kinds send their text.
    if (entity.attribute("message")) mapping.addAttribute("message", QVMessageEvent::messageKey());
    if (entity.name() == QVPickerReplyEvent::entityName()) {
        mapping.addComputed(
            [](const store::ManagedObject& o) -> nlohmann::json {
                // A picked value "A7" is sent as ["A7"]; with nothing picked the result is null,
                // not an empty array.
                auto picked = o.value("picked");
                return picked.is_null() ? nlohmann::json() : nlohmann::json::array({picked});
            },
            "selectedItems");
    }
    return mapping.map(event);
}

std::shared_ptr<QVScenario> QVEvent::requestScenario() const { return qv_cast<QVScenario>(toOne("requestScenario")); }

void QVEvent::setRequestScenario(const std::shared_ptr<QVScenario>& scenario) { setToOne("requestScenario", scenario); }
