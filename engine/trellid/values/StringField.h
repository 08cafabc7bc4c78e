/*
 * Describes one recognized text field: its name, its value as OCR characters, whether it was
 * accepted, a confidence and free-form string attributes. There are no setters, so a change means
 * assigning a new field over the old one.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/trellid/values/OcrString.h"

namespace nq::trellid {

class StringField {
public:
    // Leaves the name, value and attributes empty, with the field not accepted and confidence 0.
    StringField() = default;
    // Throw std::invalid_argument for a confidence outside [0, 1] (NaN included).
    StringField(const std::string& name, const OcrString& value, bool is_accepted, double confidence,
                const std::map<std::string, std::string>& attributes);
    StringField(const std::string& name, const std::string& value, bool is_accepted, double confidence,
                const std::map<std::string, std::string>& attributes);

    const std::string& GetName() const { return name_; }
    const OcrString& GetValue() const { return value_; }
    // Builds a new string on each call from the characters' first variants, and throws
    // std::out_of_range if a character has none.
    std::string GetUtf8Value() const { return value_.GetUtf8String(); }
    bool IsAccepted() const { return is_accepted_; }
    double GetConfidence() const { return confidence_; }
    const std::map<std::string, std::string>& GetAttributes() const { return attributes_; }
    // In byte order.
    std::vector<std::string> GetAttributeNames() const;
    bool HasAttribute(const std::string& name) const { return attributes_.count(name) != 0; }
    // std::invalid_argument "No such attribute: <name>".
    const std::string& GetAttribute(const std::string& name) const;

private:
    std::string name_;
    OcrString value_;
    bool is_accepted_ = false;
    double confidence_ = 0;
    std::map<std::string, std::string> attributes_;
};

}  // namespace nq::trellid
