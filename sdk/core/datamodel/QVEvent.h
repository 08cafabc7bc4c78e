#pragma once
// A chat event, incoming or outgoing. Concrete kinds are chosen by "eventType".
#include <optional>

#include "sdk/core/datamodel/QVBaseEntity.h"
#include "sdk/core/datamodel/QVEnumerations.h"

class QVScenario;

class QVEvent : public QVBaseEntity {
public:
    static std::string entityName() { return "QVEvent"; }
    static std::vector<std::string> identificationAttribute() { return {"clientUUID"}; }
    static void addMappingMembers(store::EntityMapping& m);
    // Discriminated subclasses (QVMappableToSubclass).
    static std::string discriminatorKey() { return "eventType"; }
    static std::vector<QVSubclassMapping> subclassesToMap();
    // The discriminator value of a concrete event entity; none for base-only ones.
    static std::optional<std::string> subclassTypeDiscriminatorValue(const std::string& entityName);
    // The outgoing JSON object of a reply, by the event's own class. Call on its context's queue.
    static nlohmann::json requestJSON(const store::ManagedObject& event);

    // Queries and orderings.
    static store::Predicate unsent() { return store::Predicate::isNull("eventId"); }
    static store::Predicate outcoming() { return store::Predicate::isTrue("isOutgoing"); }
    static store::SortDescriptor byCreation(bool ascending) { return {"createdAt", ascending}; }

    std::string clientUUID() const { return stringValue("clientUUID"); }
    void setClientUUID(const std::string& v) { setValue("clientUUID", v); }
    std::int64_t createdAt() const { return integerValue("createdAt"); }
    void setCreatedAt(std::int64_t v) { setValue("createdAt", v); }
    std::string eventId() const { return stringValue("eventId"); }
    void setEventId(const std::optional<std::string>& v) { setValue("eventId", v ? nlohmann::json(*v) : nullptr); }
    bool isOutgoing() const { return boolValue("isOutgoing"); }
    void setIsOutgoing(bool v) { setValue("isOutgoing", v); }
    std::shared_ptr<QVScenario> requestScenario() const;
    void setRequestScenario(const std::shared_ptr<QVScenario>& scenario);

    // Read once the service gave the event an id, sending before.
    QVDeliveryStatus deliveryStatus() const {
        return eventId().empty() ? QVDeliveryStatusSending : QVDeliveryStatusRead;
    }
};
