/*
 * A stored event with a text, title, flow step and style, and the base of file events and picker
 * replies. The accessors find values by attribute name, so these names must match the targets in
 * addMappingMembers.
 */
#pragma once
#include "sdk/core/datamodel/QVEvent.h"

class QVMessageEvent : public QVEvent {
public:
    static std::string entityName() { return "QVMessageEvent"; }
    static void addMappingMembers(store::EntityMapping& m);
    // The JSON member of the message text in both directions.
    static std::string messageKey() { return "message"; }

    std::string flowStep() const { return stringValue("flowStep"); }
    void setFlowStep(const std::string& v) { setValue("flowStep", v); }
    std::string message() const { return stringValue("message"); }
    void setMessage(const std::string& v) { setValue("message", v); }
    std::string title() const { return stringValue("title"); }
    void setTitle(const std::string& v) { setValue("title", v); }
    // Stored as an integer, so the numbers behind QVMessageStyle are part of the stored data.
    QVMessageStyle style() const { return static_cast<QVMessageStyle>(integerValue("style")); }
    void setStyle(QVMessageStyle v) { setValue("style", static_cast<int>(v)); }
};
