/*
 * Turns an engine text field into plain platform values: the text as a UTF-8 string, the
 * confidence as a float. Getters ask the held field on each call, so a change made through the
 * mutable getUnwrapped shows in the next read.
 */
#pragma once
// Platform wrapper of a recognised text field; owns its copy.
#include "engine/trellid/values/StringField.h"

#include <map>
#include <string>

class TrellidStringField {
public:
    TrellidStringField() = default;
    explicit TrellidStringField(const nq::trellid::StringField& field) : string_field_(field) {}
    // std::invalid_argument for a confidence outside [0, 1].
    TrellidStringField(const std::string& name, const std::string& value, bool acceptance, float confidence,
                       const std::map<std::string, std::string>& attributes)
        : string_field_(name, value, acceptance, static_cast<double>(confidence), attributes) {}

    nq::trellid::StringField& getUnwrapped() { return string_field_; }
    const nq::trellid::StringField& getUnwrapped() const { return string_field_; }

    std::string getName() const { return string_field_.GetName(); }
    // std::out_of_range for a character without candidates.
    std::string getValue() const { return string_field_.GetValue().GetUtf8String(); }
    bool isAccepted() const { return string_field_.IsAccepted(); }
    // Narrowing may round: a double 0.9 comes back as a float close to 0.9, so an equality test
    // against the engine's own value can fail.
    float getConfidence() const { return static_cast<float>(string_field_.GetConfidence()); }
    // std::invalid_argument for an unknown attribute.
    std::string getAttributeFor(const std::string& name) const { return string_field_.GetAttribute(name); }
    std::map<std::string, std::string> getAttributes() const { return string_field_.GetAttributes(); }

private:
    nq::trellid::StringField string_field_;
};
