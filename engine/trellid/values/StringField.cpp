/*
 * Builds a named text value with its confidence and attributes, and answers attribute queries by
 * name. Both constructors end in the OcrString one, so the confidence check exists once.
 */
#include "engine/trellid/values/StringField.h"

#include <stdexcept>

namespace nq::trellid {

StringField::StringField(const std::string& name, const OcrString& value, bool is_accepted, double confidence,
                         const std::map<std::string, std::string>& attributes)
    : name_(name), value_(value), is_accepted_(is_accepted), confidence_(confidence), attributes_(attributes) {
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    if (!(confidence >= 0.0 && confidence <= 1.0))
        throw std::invalid_argument("StringField ctor: confidence is not in range [0..1]");
}

// The text becomes one character per byte, each with confidence 1; the field's own confidence, say
// 0.5, is not passed down to them.
StringField::StringField(const std::string& name, const std::string& value, bool is_accepted, double confidence,
                         const std::map<std::string, std::string>& attributes)
    : StringField(name, OcrString(value), is_accepted, confidence, attributes) {}

std::vector<std::string> StringField::GetAttributeNames() const {
    std::vector<std::string> names;
    names.reserve(attributes_.size());
    for (const auto& [key, value] : attributes_) names.push_back(key);
    return names;
}

const std::string& StringField::GetAttribute(const std::string& name) const {
    const auto it = attributes_.find(name);
    if (it == attributes_.end()) throw std::invalid_argument("No such attribute: " + name);
    return it->second;
}

}  // namespace nq::trellid
