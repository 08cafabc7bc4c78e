/*
 * The base of the message, picker and attachment scenarios. Because it offers subclassesToMap,
 * QVMappingHelper builds a dynamic mapping over those classes, keyed by discriminatorKey.
 */
#pragma once
// A reply option of an action event; its code identifies it across all action events.
#include <optional>

#include "sdk/core/datamodel/QVBaseEntity.h"

class QVActionEvent;
class QVEvent;

class QVScenario : public QVBaseEntity {
public:
    static std::string entityName() { return "QVScenario"; }
    // Mapping a known code again updates the stored scenario, which moves to the later action that
    // offers it.
    static std::vector<std::string> identificationAttribute() { return {"scenarioId"}; }
    static void addMappingMembers(store::EntityMapping& m);
    static std::string discriminatorKey() { return "scenarioType"; }
    static std::vector<QVSubclassMapping> subclassesToMap();

    std::string displayText() const { return stringValue("displayText"); }
    void setDisplayText(const std::string& v) { setValue("displayText", v); }
    std::string iconLink() const { return stringValue("iconLink"); }
    std::string scenarioId() const { return stringValue("scenarioId"); }
    void setScenarioId(const std::string& v) { setValue("scenarioId", v); }
    std::shared_ptr<QVActionEvent> action() const;
    // Follows from the reply's side: setting this scenario as a reply's request scenario makes
    // that reply the answer here.
    std::shared_ptr<QVEvent> repliedBy() const;
};
