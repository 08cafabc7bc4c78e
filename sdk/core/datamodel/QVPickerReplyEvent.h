/*
 * A message event that reports one picked item, stored as a single value though the wire uses an
 * array.
 */
#pragma once
#include "sdk/core/datamodel/QVMessageEvent.h"

class QVPickerReplyEvent : public QVMessageEvent {
public:
    static std::string entityName() { return "QVPickerReplyEvent"; }
    static void addMappingMembers(store::EntityMapping& m);

    std::string picked() const { return stringValue("picked"); }
    void setPicked(const std::string& v) { setValue("picked", v); }
    // "selectedItems" on the wire: a one-element array around picked.
    nlohmann::json picked_crunch() const;
    // Keeps the first element and drops the others.
    void setPicked_crunch(const nlohmann::json& items);
};
